// Directory listings for find-first/find-next: the entries of a directory
// in the order the file system gives them, classified without following a
// link, with the table of listings that are still open.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/dos_types.h"
#include "host/posix/posix_entry.h"
#include "host/posix/posix_read_ahead.h"

namespace velk::posix {

// DOS wildcard test of one name: "*" and "*.*" take every name, "?" one
// character, "*" any run of characters. Case-sensitive, as host names are.
[[nodiscard]] bool NameMatches(std::string_view pattern, std::string_view name);
[[nodiscard]] bool HasWildcard(std::string_view pattern);

// The DOS attribute of a host entry: directory 10h, archive 20h for a
// regular file, read-only 01h without the owner's write permission, hidden
// 02h for a name that begins with ".".
[[nodiscard]] std::uint8_t HostAttributes(const struct stat& st,
                                          std::string_view name);

// The record of an entry that was looked at.
void FillRecord(const EntryLook& look, std::string_view name, SearchRec& rec);
// The record of an entry that the listing named and that was gone or
// another when it was looked at (EntryLook::vanished).
void FillVanished(std::string_view name, SearchRec& rec);
// Whether a listing of `pattern` under `mask` delivers every entry (the
// walk's): only such a listing delivers entries that vanished.
[[nodiscard]] bool ListsEveryEntry(std::string_view pattern, std::uint8_t mask);

// The entry `name` of the directory `dir_fd`, filled into `rec`; false when
// it does not exist, or cannot be delivered (a link, unless `links_count`).
[[nodiscard]] bool DescribeEntry(int dir_fd, const char* name, bool links_count,
                                 SearchRec& rec);

class ListingTable {
 public:
  ListingTable() = default;
  ~ListingTable();
  // Listings of every name ("*.*", "*") started from now on are read
  // ahead by `read_ahead` (borrowed; null: none).
  void UseReadAhead(ReadAhead* read_ahead) {
    read_ahead_ = read_ahead;
    start_ahead_ = read_ahead != nullptr;
  }
  // Listings started from now on are direct; those read ahead go on.
  void StopReadingAhead() { start_ahead_ = false; }
  ListingTable(const ListingTable&) = delete;
  ListingTable& operator=(const ListingTable&) = delete;

  // What Start and Next give at the end of the listing; otherwise 0 with
  // the entry in `rec`, or the host error (errno) that ended it.
  static constexpr int kEnd = -1;

  // The device and inode of a directory whose descriptor is at hand.
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
  };
  // Starts listing `dir_fd` (borrowed); without `files` only its
  // directories are delivered (a shard's listing of another's directory).
  // `known`: the identity of `dir_fd` when the caller holds it already
  // (the listing's own descriptor is of that same directory), saving a
  // status call.
  [[nodiscard]] int Start(int dir_fd, std::string pattern, std::uint8_t mask,
                          SearchRec& rec, bool files = true,
                          std::optional<Identity> known = std::nullopt);
  // What StartAhead gives when no listing was made ahead of the directory.
  static constexpr int kNotAhead = -2;
  // Starts the walk's listing of every name of the directory it has just
  // entered, (dev, ino) by its own open, from the listing a worker made
  // of that same directory ahead of the walk; kNotAhead, with nothing
  // started, when there is none.
  [[nodiscard]] int StartAhead(dev_t dev, ino_t ino, std::uint8_t mask,
                               SearchRec& rec);
  [[nodiscard]] int Next(SearchRec& rec);
  void Close(SearchRec& rec);
  // Whether a listing is open: a walk is under way.
  [[nodiscard]] bool AnyOpen() const;

  // The bytes read ahead for the entry `name` that a listing of the
  // directory (dev, ino) delivered last; null when there are none. They
  // are handed over: a second ask gives null.
  [[nodiscard]] WindowContentPtr TakeContent(dev_t dev, ino_t ino,
                                             std::string_view name);
  // The look at the entry `name` that a listing of the directory (dev,
  // ino) delivered last, or null: an open that follows it at once need
  // not look again.
  [[nodiscard]] const struct stat* LastLook(dev_t dev, ino_t ino,
                                            std::string_view name) const;

 private:
  struct Listing {
    DIR* dir = nullptr;                   // a direct listing
    ReadAhead::Stream* stream = nullptr;  // a listing read ahead
    std::string pattern;
    std::uint8_t mask = 0;
    bool files = true;  // false: directories only
    dev_t dev = 0;      // the directory listed
    ino_t ino = 0;
    std::string name;          // the entry delivered last
    struct stat look {};       // the status of it that was delivered
    WindowContentPtr content;  // its bytes, when read ahead
    [[nodiscard]] bool Open() const {
      return dir != nullptr || stream != nullptr;
    }
  };
  [[nodiscard]] Listing* Find(std::uint32_t id);
  [[nodiscard]] Listing& FreeListing(SearchRec& rec);
  [[nodiscard]] int Deliver(Listing& listing, SearchRec& rec);
  [[nodiscard]] int DeliverAhead(Listing& listing, SearchRec& rec);
  void CloseListing(Listing& listing);
  ReadAhead* read_ahead_ = nullptr;
  bool start_ahead_ = false;
  std::vector<Listing> slots_;  // SearchRec.listing is the index + 1
};

}  // namespace velk::posix
