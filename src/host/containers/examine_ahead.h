// Containers examined ahead of the walk, on a pool of threads, when the
// run changes nothing. A lister goes over the scan paths in the walk's own
// order (depth first, each directory in its listing order, a subdirectory
// at the place it is met) and queues every regular file (the walk hands
// every file to its examiner, and one never listed would be waited for);
// workers take the queue's files in order, examine each and
// record what it gave (the events and the chains noted for them). When
// the walk reaches a file it takes the record, which stands for the
// examination only while the file is still the one examined (device,
// inode, type, size, modification and change time, compared by the
// caller); anything else is examined in walk order, as without the pool.
// The lister learns nothing from the walk but its position: an entry the
// walk passed over (left out, gone, beyond a limit) is dropped when the
// walk takes a later one.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/container_examiner.h"
#include "core/platform/entry_filter.h"
#include "host/containers/container_limits.h"
#include "host/containers/member_chain.h"

namespace velk::containers {

// Files listed ahead of the walk and not yet reached by it.
inline constexpr std::size_t kMaxFilesAhead = 4096;
// Files examined ahead (or at work) and not yet reached by the walk.
inline constexpr std::size_t kMaxExaminedAhead = 64;
// Bytes of recorded events held at once, all records together; an
// examination that would pass it is given up, and the walk makes it.
inline constexpr std::size_t kMaxBufferedEventBytes = 16u << 20;
// Names of listings held by the lister, all its levels together; a tree
// past it is listed no further (the rest is examined in walk order).
inline constexpr std::size_t kMaxListedNames = 1u << 18;

struct RecordedEvent {
  enum class Kind : std::uint8_t { kMember, kInfected, kNotExamined };
  Kind kind = Kind::kMember;
  NotExaminedReason reason{};
  Verdict verdict{};  // kInfected
  std::int64_t size = 0;
  std::string chain;  // the event's chain text (none for kMember)
  // The links noted for the event, when they were.
  std::optional<std::vector<MemberLink>> links;
};

// What an examination ahead gave: the file's status before it (and after
// it, unchanged), and the events in their order.
struct ExaminedAhead {
  struct stat st {};
  std::vector<RecordedEvent> events;
  std::size_t bytes = 0;  // what the events hold, against the bound
};

// Replays `record` to `events`, noting each event's links in `chains`
// (none: not noted) just before it, as the scanner does.
void Replay(const ExaminedAhead& record, MemberEvents& events,
            MemberChainNote* chains);

// Whether the status `now` shows the file as it was when examined.
[[nodiscard]] bool SameExaminedFile(const struct stat& examined,
                                    const struct stat& now);

struct AheadConfig {
  unsigned threads = 1;
  bool all_files = false;
  ContainerLimits limits{};
  // A file changed this recently (in ns) may change again within a tick
  // of the file system's clock, unseen: it is left to the walk (0: every
  // file stands, for tests that change a file by its size or inode).
  std::int64_t settled_ns = 50'000'000;
  // What the walk leaves out, or null.
  const EntryFilter* exclude = nullptr;
};

struct AheadBounds {
  std::size_t files = kMaxFilesAhead;
  std::size_t examined = kMaxExaminedAhead;
  std::size_t event_bytes = kMaxBufferedEventBytes;
  std::size_t listed_names = kMaxListedNames;
};

// A scan path as the walk names it: a directory's full path (the host's
// root as the empty text) walked whole, or one file.
struct AheadRoot {
  std::string path;
  bool one_file = false;
};

class ExamineAhead {
 public:
  ExamineAhead(const AheadConfig& config, std::vector<AheadRoot> roots,
               const AheadBounds& bounds = {});
  ~ExamineAhead();
  ExamineAhead(const ExamineAhead&) = delete;
  ExamineAhead& operator=(const ExamineAhead&) = delete;

  // The walk's turn at the file `path`: its record, waited for while it is
  // listed or at work, or nullopt when the walk is to examine it itself
  // (never listed, not claimed by a worker yet, given up, changed while
  // examined). Entries listed before it are dropped.
  [[nodiscard]] std::optional<ExaminedAhead> Take(const std::string& path);

  // Ends the work: the lister and the workers stop after what they do.
  void Stop();

  [[nodiscard]] bool AllFiles() const { return config_.all_files; }

  // What the pool holds and has held (tests).
  struct Counts {
    std::size_t files = 0;        // listed, not yet reached
    std::size_t examined = 0;     // examined or at work, not yet reached
    std::size_t event_bytes = 0;  // held in records
    std::size_t most_files = 0, most_examined = 0, most_event_bytes = 0;
    std::size_t replayed = 0;   // records handed to the walk
    std::size_t given_up = 0;   // examinations past the bytes' bound
    bool listing_done = false;  // the lister reached the end
  };
  [[nodiscard]] Counts CountsNow() const;
  // Waits until `path` is listed and examined ahead (true), or until it
  // can no longer be (false): for tests that change a file in between.
  [[nodiscard]] bool WaitExamined(const std::string& path);
  // Waits until `path` is listed (true) or the listing ends without it.
  [[nodiscard]] bool WaitListed(const std::string& path);

 private:
  enum class ItemState : std::uint8_t { kListed, kAtWork, kDone, kRedo };
  struct Item;
  class Recorder;

  void List();
  void ListRoot(const AheadRoot& root);
  // Queues `path` with the files listed before it, a batch at a time;
  // false once stopping.
  [[nodiscard]] bool Queue(const std::string& path);
  [[nodiscard]] bool Flush();
  [[nodiscard]] bool Claim(std::size_t most,
                           std::vector<std::shared_ptr<Item>>& batch);
  void Work();
  [[nodiscard]] ItemState Examine(Item& item, std::size_t& given_up);
  void WakeForRoom();
  template <typename Ready>
  void WaitChanged(std::unique_lock<std::mutex>& lock, Ready ready);
  void Note();  // the high-water marks; lock held
  [[nodiscard]] bool Excluded(const std::string& root, const std::string& below,
                              bool directory) const;

  const AheadConfig config_;
  const std::vector<AheadRoot> roots_;
  const AheadBounds bounds_;
  mutable std::mutex mutex_;
  std::condition_variable work_;     // workers: work, room to examine
  std::condition_variable room_;     // the lister: room to list
  std::condition_variable changed_;  // the walk and the tests: an item done
  bool stopping_ = false;
  std::size_t idle_workers_ = 0;
  bool lister_waiting_ = false;
  // Threads waiting on changed_: a worker that finishes a file wakes them.
  std::atomic<std::size_t> watchers_{0};
  std::vector<std::string> pending_;  // listed, not yet queued (the lister)
  std::deque<std::shared_ptr<Item>> queue_;
  std::size_t examined_ = 0;
  std::atomic<std::size_t> event_bytes_{0};
  Counts counts_;
  std::vector<std::thread> threads_;
};

}  // namespace velk::containers
