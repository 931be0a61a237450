// Read-ahead for the walk: a pool of threads that works a bounded window
// ahead of the serial walk. For each listing the walk starts it reads the
// names in the directory's own order, looks at each entry (one status
// call, never through a link) and, for a candidate, reads the 30 header
// bytes and the block at its entry point. A subdirectory it meets it opens
// (below the listing's descriptor, never through a link) and lists the
// same way, ahead of the walk, anywhere in the tree, the work nearest in
// the walk's order first; the walk takes such a listing when it enters
// that same directory (see Adopt). Caught up with the workers, the walk
// does that work for the next few entries itself rather than wait, with
// the descriptor its own check would hold. The walk takes the entries in
// order; the file service answers a check from the window only while the
// file is still the one that was read (see WindowContent), and makes the
// direct call for everything else, so every decision, prompt and message
// comes at the walk's own position. Workers never prompt: any failure of
// theirs leaves the entry to the direct call.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/posix/posix_entry.h"

namespace velk::posix {

class HostProbe;  // tests/support

struct ReadAheadConfig {
  unsigned threads = 1;    // workers; 1 or less: no read-ahead
  bool all_files = false;  // every file of candidate size is a candidate
  // Whether the candidates' bytes are read under a shared lock, as a check that
  // may repair or erase reads them: another run's change in place is never read
  // half made (the check opens the file itself then, and waits).
  bool shared_lock = false;
  // How long bytes read ahead stand for a check without another look at
  // the file (see WindowContent). The walk takes them a few milliseconds
  // after a worker read them, unless it stopped meanwhile (a prompt, a
  // terminal that does not keep up).
  std::int64_t fresh_ns = 20'000'000;
  // Whether subdirectories are listed ahead of the walk. Off for a shard,
  // which examines the files of only some directories.
  bool prelist = true;
};

// What the window may hold, in bytes: the candidates' bytes (three
// quarters) and the entries looked at (a quarter, at kEntryBytes each).
inline constexpr std::size_t kWindowBytes = std::size_t{8} << 20;
// What an entry looked at costs the window: its name, its status, the
// slot around them.
inline constexpr std::size_t kEntryBytes = 256;
// Directories listed ahead and not yet entered, at most, whatever the
// descriptor limit: each holds a descriptor and a listing's window.
// Enough for a few dozen directories of a tree of small ones, the nearest
// to the walk.
inline constexpr std::size_t kMostListedAhead = 32;

// The bytes a worker read of a candidate, and the status of the descriptor
// they came from. Taken by the walk within a moment of the read
// (ReadAheadConfig::fresh_ns), they stand for its check of the file, as if
// the walk had been there a little earlier; later, only while a status
// call on its name
// gives the same device, inode, type, size, modification and change time.
// A file whose change time was too recent to tell a later write from it is
// never read ahead.
struct WindowContent {
  struct stat st {};
  std::int64_t looked_ns = 0;  // monotonic, just before that status call
  std::array<std::uint8_t, 30> header{};
  std::size_t header_length = 0;
  std::int32_t entry = 0;  // where the block was read from (NextRead)
  std::array<std::uint8_t, 5001> block{};
  std::size_t block_length = 0;
  std::size_t pool_index = 0;
};

// How far the window may reach. The defaults keep the whole window within
// a few megabytes, whatever the tree.
struct ReadAheadBounds {
  // Entries looked at and not yet taken, in every listing: the listings
  // the walk has gone down from keep theirs.
  std::size_t entries = kWindowBytes / 4 / kEntryBytes;
  std::size_t stream_entries = 768;  // of them, in one listing
  // Candidates' bytes held (about 5 KB each): more than one listing's
  // entries, so the listing at hand never runs short.
  std::size_t contents = kWindowBytes / 4 * 3 / sizeof(WindowContent);
  std::size_t descriptors = 0;  // files open at once; 0: from the limit
  // Directories listed ahead and not yet entered by the walk, each open;
  // 0: from the limit.
  std::size_t directories = 0;
};

class ReadAhead;

// Gives a content back to its pool.
struct WindowContentReturn {
  ReadAhead* owner = nullptr;
  void operator()(WindowContent* content) const;
};
using WindowContentPtr = std::unique_ptr<WindowContent, WindowContentReturn>;

// The number of threads the read-ahead has by default, from the cores
// this process may run on (its affinity, not the machine's total).
[[nodiscard]] unsigned DefaultReadAheadThreads();
// The same for so many cores: one worker fewer than the cores, at most 6,
// and 1 (no read-ahead) on one or two cores.
[[nodiscard]] unsigned DefaultReadAheadThreadsFor(unsigned cores);

// Whether `now` (a status call on the name) shows the file as it was read.
[[nodiscard]] bool SameFile(const struct stat& read, const struct stat& now);

// Whether the content was read less than `fresh_ns` ago (0: never).
[[nodiscard]] bool FreshEnough(const WindowContent& content,
                               std::int64_t fresh_ns);

class ReadAhead {
 public:
  explicit ReadAhead(const ReadAheadConfig& config,
                     const ReadAheadBounds& bounds = {});
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  struct Stream;

  // Starts the window of a listing of `dir` (taken over; closed by Close).
  [[nodiscard]] Stream* Start(DIR* dir);
  // The listing a worker made ahead of the directory the walk has just
  // entered from the entry its listing delivered last, when it is that
  // same directory: `dev` and `ino` are the status of the walk's own open
  // of it. Null (and the listing made ahead dropped) otherwise: the walk
  // lists the directory itself.
  [[nodiscard]] Stream* Adopt(dev_t dev, ino_t ino);
  // The next entry of the listing, as ListingTable delivers it: 0 with the
  // entry's look and name (and, for a candidate read ahead, its content),
  // ListingTable::kEnd at the end, or the error (errno) that ended it.
  [[nodiscard]] int Next(Stream* stream, std::uint8_t mask, EntryLook& look,
                         std::string& name, WindowContentPtr& content);
  // Drops the rest of the listing's window and closes its directory.
  void Close(Stream* stream);

  // Ends the work ahead: every worker finishes what it does and stops, and
  // gives back the descriptors it held. The listings go on, read by the
  // walk itself.
  void Stop();

  // Stops every worker's use of descriptors and waits until the files they
  // hold are closed: the walk itself ran out of them. True when any were
  // held, so that the walk's call is worth making again.
  bool GiveBackDescriptors();

  // What the work ahead holds and has held; the tests of the bounds read
  // it (HostProbe).
  struct Counts {
    std::size_t entries = 0;      // looked at or named, not yet taken
    std::size_t contents = 0;     // contents held, taken ones included
    std::size_t descriptors = 0;  // files open in workers now
    std::size_t most_entries = 0, most_contents = 0, most_descriptors = 0;
    std::size_t read_ahead = 0;        // candidates whose bytes were read ahead
    std::size_t directories = 0;       // listed ahead, open, not entered
    std::size_t most_directories = 0;  // of them at once
    std::size_t prelisted = 0;         // directories listed ahead ever
    std::size_t adopted = 0;           // of them, taken by the walk
  };
  [[nodiscard]] const ReadAheadConfig& Config() const { return config_; }

 private:
  friend struct WindowContentReturn;
  friend class HostProbe;
  struct Slot;

  // A piece of work of one listing, at its position in the listing.
  enum class Task { kNone, kLook, kOpen, kRead, kFill };
  struct Pick {
    Stream* stream = nullptr;
    Task task = Task::kNone;
    std::uint64_t position = 0;
    bool deepest = false;
  };
  using Later = std::vector<std::unique_ptr<Stream>>;

  [[nodiscard]] Counts CountsNow() const;
  // Waits until the workers have nothing left to do.
  void WaitIdle();
  void Work();
  [[nodiscard]] bool FindWork(std::unique_lock<std::mutex>& lock);
  [[nodiscard]] Pick PickWork() const;
  [[nodiscard]] bool MayListAhead() const;
  [[nodiscard]] Task TaskOf(const Stream& stream, bool deepest, bool least,
                            std::uint64_t& position) const;
  [[nodiscard]] bool OpenBatch(Stream& stream,
                               std::unique_lock<std::mutex>& lock);
  void Drop(std::unique_ptr<Stream> stream, Later& later);
  void DropChildren(Stream& stream, Later& later);
  void DropAllAhead(Later& later);
  void DropPassed(std::unique_ptr<Stream> stream);
  void LookBatch(Stream& stream, bool deepest, bool walk,
                 std::unique_lock<std::mutex>& lock);
  [[nodiscard]] bool ReadBatch(Stream& stream, bool deepest,
                               std::unique_lock<std::mutex>& lock);
  void ReadContents(Stream& stream, std::vector<Slot*>& batch,
                    std::unique_lock<std::mutex>& lock);
  void Fill(Stream& stream, std::size_t most,
            std::unique_lock<std::mutex>& lock);
  [[nodiscard]] bool LookAt(const Stream& stream, Slot& slot) const;
  [[nodiscard]] bool ReadCandidate(int dir_fd, const Slot& slot,
                                   WindowContent& content);
  [[nodiscard]] static bool MayHoldBytes(bool deepest, std::size_t position);
  [[nodiscard]] WindowContentPtr TakeContent();
  void ReturnContentLocked(WindowContentPtr& content);
  void ReturnContent(WindowContent* content);
  void Shed(Stream& stream);
  void Finish(Stream& stream, std::unique_lock<std::mutex>& lock);
  void WakeWalk();
  [[nodiscard]] int TakeReady(Stream& stream);
  void Release(std::unique_ptr<Stream> stream);
  void Note();  // updates the high-water marks; lock held

  const ReadAheadConfig config_;
  ReadAheadBounds bounds_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // workers: there may be work
  std::condition_variable done_;  // the walk: a slot is done
  bool stopping_ = false;
  bool walk_waiting_ = false;
  std::size_t idle_ = 0;  // workers waiting for work
  // Open listings, the walk's deepest last.
  std::vector<std::unique_ptr<Stream>> streams_;
  // Listings made ahead, owned by the entries that name their
  // directories (each below a listing of streams_ or of another here).
  std::vector<Stream*> ahead_;
  std::size_t opening_ = 0;  // directories being opened by workers
  // Closed, with work still in flight; an empty place is one being let go.
  std::vector<std::unique_ptr<Stream>> closed_;
  std::size_t entries_ = 0;
  std::size_t wanted_ = 0;  // candidates whose bytes wait for room
  std::size_t busy_ = 0;    // workers at work
  std::size_t descriptors_ = 0;
  bool descriptors_refused_ = false;
  // The contents: taken by workers, given back from any thread, without a
  // lock (each place is taken by setting its flag).
  struct PoolPlace {
    std::unique_ptr<WindowContent> content;
    std::atomic<bool> taken{false};
  };
  std::unique_ptr<PoolPlace[]> pool_;
  std::atomic<std::size_t> pool_hint_{0};
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> most_held_{0};
  Counts counts_;
  std::vector<std::thread> workers_;
};

}  // namespace velk::posix
