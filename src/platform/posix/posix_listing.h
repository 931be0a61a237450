// Directory listings for find-first/find-next: the entries of a directory
// in the order the file system gives them, classified without following a
// link, with the table of listings that are still open.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_types.h"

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

// What one status call on a listed entry tells: its status (never through
// a link) and its DOS attribute.
struct EntryLook {
  struct stat st {};
  std::uint8_t attribute = 0;
};

// Looks at the entry `name` of `dir_fd`; false when it does not exist, or
// cannot be delivered (a link, unless `links_count`; a name past 255 bytes).
[[nodiscard]] bool LookAtEntry(int dir_fd, const char* name, bool links_count,
                               EntryLook& look);

// The record of an entry that was looked at.
void FillRecord(const EntryLook& look, std::string_view name, SearchRec& rec);

// The entry `name` of the directory `dir_fd`, filled into `rec`; false when
// it does not exist, or cannot be delivered (a link, unless `links_count`).
[[nodiscard]] bool DescribeEntry(int dir_fd, const char* name, bool links_count,
                                 SearchRec& rec);

class ListingTable {
 public:
  ListingTable() = default;
  ~ListingTable();
  ListingTable(const ListingTable&) = delete;
  ListingTable& operator=(const ListingTable&) = delete;

  // What Start and Next give at the end of the listing; otherwise 0 with
  // the entry in `rec`, or the host error (errno) that ended it.
  static constexpr int kEnd = -1;

  // Starts listing `dir_fd` (borrowed).
  [[nodiscard]] int Start(int dir_fd, std::string pattern, std::uint8_t mask,
                          SearchRec& rec);
  [[nodiscard]] int Next(SearchRec& rec);
  void Close(SearchRec& rec);

 private:
  struct Listing {
    DIR* dir = nullptr;
    std::string pattern;
    std::uint8_t mask = 0;
  };
  [[nodiscard]] Listing* Find(std::uint32_t id);
  [[nodiscard]] int Deliver(Listing& listing, SearchRec& rec);

  std::vector<Listing> slots_;  // SearchRec.listing is the index + 1
};

}  // namespace velk::posix
