// Read-ahead for the walk: the window of listings and candidates' bytes.
#include "host/posix/posix_read_ahead.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

#include "core/platform/assert.h"
#include "core/rules/candidate.h"
#include "core/rules/detect.h"
#include "host/posix/posix_check_open.h"
#include "host/posix/posix_listing.h"
#include "host/posix/posix_lock.h"

namespace velk::posix {
namespace {

// Names a filler reads from a directory at a time.
constexpr std::size_t kFillChunk = 64;
// A file changed this recently may be written again within the same tick
// of the file system's clock, which would leave its change time as it was:
// its bytes are not read ahead. Generous against coarse clocks.
constexpr std::int64_t kSettledNs = 50'000'000;
// Descriptors left to the walk whatever the limit: a level of the walk
// holds two, a check one, a repair a few more.
constexpr rlim_t kWalkReserve = 64;

std::int64_t Ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Coarse (a tick of a few milliseconds) is fine enough for the window's
// moment and costs the walk less, which asks it for every candidate.
std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return Ns(now);
}

bool Settled(const struct stat& st) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Ns(st.st_ctim) + kSettledNs < Ns(now) &&
         Ns(st.st_mtim) + kSettledNs < Ns(now);
}

// Reads all of `buffer` from `offset` unless the end of the file comes
// first; -1 on an error.
long ReadFully(int fd, std::span<std::uint8_t> buffer, off_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
                              offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

// Workers take no signal: Ctrl-C and the terminal's signals stay with the
// thread that waits for keys and prompts.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_{};
};

std::size_t DescriptorBound(unsigned threads) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return threads;
  if (limit.rlim_cur <= kWalkReserve * 2) return 0;
  // A sixteenth of what the walk does not need, and never more than one
  // a worker.
  const rlim_t spare = (limit.rlim_cur - kWalkReserve) / 16;
  return spare < threads ? static_cast<std::size_t>(spare) : threads;
}

// As many directories listed ahead as the walk can spare: a sixteenth of
// what it does not need, like the files.
std::size_t DirectoryBound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return kMostListedAhead;
  if (limit.rlim_cur <= kWalkReserve * 2) return 0;
  const rlim_t spare = (limit.rlim_cur - kWalkReserve) / 16;
  return spare < kMostListedAhead ? static_cast<std::size_t>(spare)
                                  : kMostListedAhead;
}

// Whether the work at `a_at` of the listing whose place in the walk's
// order is `a` comes before the work at `b_at` of `b`: the places are the
// positions of the entries that lead from the first listing to each, so
// the walk's order (depth first, in listing order) is their order as
// sequences, each followed by its position.
bool Before(const std::vector<std::uint64_t>& a, std::uint64_t a_at,
            const std::vector<std::uint64_t>& b, std::uint64_t b_at) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  if (a.size() == b.size()) return a_at < b_at;
  // One lies below an entry of the other: the walk reaches that entry,
  // then what lies below it.
  if (a.size() < b.size()) return a_at <= b[common];
  return a[common] < b_at;
}

}  // namespace

unsigned DefaultReadAheadThreadsFor(unsigned cores) {
  // The walk keeps a core of its own: a worker that takes it away makes
  // the walk wait longer than the worker saves it (on two cores one
  // thread is faster). Past a few workers more only add system time:
  // the walk itself, one entry after the other, is then what the run
  // waits for, however far ahead they list the tree.
  constexpr unsigned kMostWorkers = 6;
  if (cores <= 2) return 1;
  return cores - 1 < kMostWorkers ? cores - 1 : kMostWorkers;
}

unsigned DefaultReadAheadThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return DefaultReadAheadThreadsFor(static_cast<unsigned>(count));
    }
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return DefaultReadAheadThreadsFor(online > 0 ? static_cast<unsigned>(online)
                                               : 1);
}

bool FreshEnough(const WindowContent& content, std::int64_t fresh_ns) {
  return MonotonicNs() - content.looked_ns < fresh_ns;  // 0: never
}

bool SameFile(const struct stat& read, const struct stat& now) {
  return read.st_dev == now.st_dev && read.st_ino == now.st_ino &&
         read.st_mode == now.st_mode && read.st_size == now.st_size &&
         Ns(read.st_mtim) == Ns(now.st_mtim) &&
         Ns(read.st_ctim) == Ns(now.st_ctim);
}

void WindowContentReturn::operator()(WindowContent* content) const {
  if (owner != nullptr && content != nullptr) owner->ReturnContent(content);
}

struct ReadAhead::Slot {
  enum class State { kNamed, kClaimed, kLooked };
  // The bytes of a candidate: none to read, waiting for room in the
  // window, being read, read.
  enum class Bytes { kNone, kWanted, kReading, kReady };
  // The listing of a subdirectory: none to make, waiting for room, being
  // opened, made (child).
  enum class Dir { kNone, kWanted, kOpening, kOpen };
  Slot() = default;
  Slot(Slot&&) noexcept;
  Slot& operator=(Slot&&) noexcept;
  ~Slot();
  State state = State::kNamed;
  Bytes bytes = Bytes::kNone;
  Dir dir = Dir::kNone;
  std::uint64_t index = 0;  // the position in the listing
  std::string name;
  unsigned char listed_type = kTypeUnknown;  // what the listing said it is
  bool ok = false;  // the look found an entry to deliver
  EntryLook look;
  WindowContentPtr content;
  std::unique_ptr<Stream> child;  // the subdirectory's listing, made ahead
};

struct ReadAhead::Stream {
  Stream() = default;
  ~Stream() {
    if (dir != nullptr) ::closedir(dir);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  DIR* dir = nullptr;
  int fd = -1;
  // The place in the walk's order (see Before).
  std::vector<std::uint64_t> key;
  // A listing made ahead by a worker: of the directory (dev, ino) its
  // descriptor shows.
  dev_t dev = 0;
  ino_t ino = 0;
  std::size_t dirs_wanted = 0;         // subdirectories to list ahead
  std::uint64_t dirs_wanted_from = 0;  // none of them lies below this index
  std::uint64_t delivered = 0;         // 1 + the index delivered last
  // The listing made ahead of the directory delivered last, which the
  // walk may enter next (Adopt); the walk's alone.
  std::unique_ptr<Stream> entered;
  std::deque<Slot> slots;  // slots.front() is the next to deliver
  // Looked-at entries the walk took in one go and delivers one by one;
  // the walk's alone, so it needs no lock.
  std::deque<Slot> ready;
  std::uint64_t base = 0;         // the index of slots.front() in the listing
  std::uint64_t claimed = 0;      // the slots below this index are claimed
  std::size_t wanted = 0;         // slots whose bytes wait for room
  std::uint64_t wanted_from = 0;  // none of them lies below this index
  bool filling = false;
  bool at_end = false;
  int end_error = 0;
  bool closed = false;
  std::size_t in_flight = 0;  // workers at work on this listing
};

ReadAhead::Slot::Slot(Slot&&) noexcept = default;
ReadAhead::Slot& ReadAhead::Slot::operator=(Slot&&) noexcept = default;
ReadAhead::Slot::~Slot() = default;

namespace {

// Slots a worker takes at a time, so that the lock is taken a few times
// for several entries.
constexpr std::size_t kBatch = 16;
// Slots the walk takes when it looks at entries itself, waiting for the
// head: few, so that it is back soon once the head is done.
constexpr std::size_t kWalkBatch = 4;
// Entries the walk takes out of the window at a time, for the same reason.
constexpr std::size_t kTakeAtOnce = 128;
// An idle worker looks for work by itself this often, should a wake-up
// have been missed. Rarely: in a run whose walk waits on the disk (a
// repair run) the workers are idle most of the time, and 15 of them
// waking 50 times a second each made it slower than one thread.
constexpr std::chrono::milliseconds kIdleCheck(1000);
constexpr std::uint8_t kMaskedBits = kAttrHidden | kAttrSystem | kAttrDirectory;
// A listing the walk is not in (it walks a subdirectory) keeps the bytes
// of this many entries ahead, so it goes on at once when the walk comes
// back; the rest is read again then.
constexpr std::size_t kParkedBytes = 64;
// Names not yet claimed by a worker below which a listing's next names
// are read before any more are looked at.
constexpr std::size_t kNamesAhead = 2 * kFillChunk;
// Entries the deepest listing may have ahead even when the window is full.
constexpr std::size_t kLeastWindow = 64;

}  // namespace

ReadAhead::ReadAhead(const ReadAheadConfig& config,
                     const ReadAheadBounds& bounds)
    : config_(config),
      bounds_(bounds),
      pool_(std::make_unique<PoolPlace[]>(bounds.contents)) {
  if (bounds_.descriptors == 0) {
    bounds_.descriptors = DescriptorBound(config_.threads);
  }
  if (bounds_.directories == 0) bounds_.directories = DirectoryBound();
  const SignalsBlocked blocked;
  for (unsigned i = 0; i < config_.threads; ++i) {
    workers_.emplace_back([this] { Work(); });
  }
}

ReadAhead::~ReadAhead() {
  Stop();
  for (std::unique_ptr<Stream>& stream : streams_) Release(std::move(stream));
}

void ReadAhead::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  // Streams closed while a worker was at work on them are let go now, and
  // the listings made ahead with them.
  Later closed;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed.swap(closed_);
    DropAllAhead(closed);
  }
  for (std::unique_ptr<Stream>& stream : closed) Release(std::move(stream));
}

void ReadAhead::Release(std::unique_ptr<Stream> stream) {
  // Its directory is closed; slots give their contents back to the pool.
  // What was listed ahead below it was dropped before (Drop), or no
  // worker is left (Stop).
  stream.reset();
}

ReadAhead::Stream* ReadAhead::Start(DIR* dir) {
  auto stream = std::make_unique<Stream>();
  stream->dir = dir;
  stream->fd = ::dirfd(dir);
  Stream* const handle = stream.get();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!streams_.empty()) {
      // Below the entry the walk's listing delivered last.
      const Stream& parent = *streams_.back();
      stream->key = parent.key;
      stream->key.push_back(parent.delivered == 0 ? 0 : parent.delivered - 1);
    }
    // The walk goes down: what the others hold ahead makes room for it.
    for (const std::unique_ptr<Stream>& parked : streams_) Shed(*parked);
    streams_.push_back(std::move(stream));
  }
  work_.notify_all();
  return handle;
}

ReadAhead::Stream* ReadAhead::Adopt(dev_t dev, ino_t ino) {
  Later later;
  Stream* adopted = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (streams_.empty()) return nullptr;
    std::unique_ptr<Stream> made = std::move(streams_.back()->entered);
    if (made == nullptr) return nullptr;
    if (made->dev != dev || made->ino != ino) {
      // Another directory is under the name now: what was listed of the
      // one that was there is of no use.
      Drop(std::move(made), later);
    } else {
      const auto place = std::find(ahead_.begin(), ahead_.end(), made.get());
      if (place != ahead_.end()) ahead_.erase(place);
      for (const std::unique_ptr<Stream>& parked : streams_) Shed(*parked);
      adopted = made.get();
      streams_.push_back(std::move(made));
      ++counts_.adopted;
    }
  }
  later.clear();  // closed outside the lock
  if (adopted != nullptr) work_.notify_all();
  return adopted;
}

// Drops a listing made ahead, and everything made ahead below it: its
// directory is closed once no worker is at work on it. Lock held.
void ReadAhead::Drop(std::unique_ptr<Stream> stream, Later& later) {
  stream->closed = true;
  const auto place = std::find(ahead_.begin(), ahead_.end(), stream.get());
  if (place != ahead_.end()) ahead_.erase(place);
  DropChildren(*stream, later);
  entries_ -= stream->slots.size();
  wanted_ -= stream->wanted;
  stream->wanted = 0;
  if (stream->in_flight != 0) {
    closed_.push_back(std::move(stream));  // the last worker lets it go
  } else {
    later.push_back(std::move(stream));
  }
}

// Drops what was listed ahead below the entries of `stream`. Lock held;
// its ready entries and `entered` are the walk's, so only the walk's
// thread calls this on a listing of the walk.
void ReadAhead::DropChildren(Stream& stream, Later& later) {
  const auto drop_of = [&](Slot& slot) {
    if (slot.child != nullptr) Drop(std::move(slot.child), later);
    if (slot.dir == Slot::Dir::kOpen) slot.dir = Slot::Dir::kNone;
  };
  for (Slot& slot : stream.slots) drop_of(slot);
  for (Slot& slot : stream.ready) drop_of(slot);
  if (stream.entered != nullptr) Drop(std::move(stream.entered), later);
}

// Every listing made ahead, dropped. Lock held, called by the walk.
void ReadAhead::DropAllAhead(Later& later) {
  for (const std::unique_ptr<Stream>& stream : streams_) {
    DropChildren(*stream, later);
  }
  VELK_ASSERT(ahead_.empty());
}

// Drops one listing made ahead that the walk passed by.
void ReadAhead::DropPassed(std::unique_ptr<Stream> stream) {
  Later later;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Drop(std::move(stream), later);
  }
}

// Gives back the bytes a listing holds past its first entries ahead; they
// are read again when it is the walk's once more. Lock held.
void ReadAhead::Shed(Stream& stream) {
  for (std::size_t i = kParkedBytes; i < stream.slots.size(); ++i) {
    Slot& slot = stream.slots[i];
    // A slot a worker has claimed is its own until it is looked at.
    if (slot.state != Slot::State::kLooked ||
        slot.bytes != Slot::Bytes::kReady) {
      continue;
    }
    ReturnContentLocked(slot.content);
    slot.bytes = Slot::Bytes::kWanted;
    if (stream.wanted++ == 0 || stream.base + i < stream.wanted_from) {
      stream.wanted_from = stream.base + i;
    }
    ++wanted_;
  }
}

void ReadAhead::Close(Stream* stream) {
  std::unique_ptr<Stream> owned;
  Later later;
  std::deque<Slot> ready;  // the walk's own; gives contents back below
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    DropChildren(*stream, later);
    ready.swap(stream->ready);
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      if (streams_[i].get() == stream) {
        owned = std::move(streams_[i]);
        streams_.erase(streams_.begin() + static_cast<long>(i));
        break;
      }
    }
    stream->closed = true;
    entries_ -= stream->slots.size();
    wanted_ -= stream->wanted;
    stream->wanted = 0;
    if (stream->in_flight != 0) {
      closed_.push_back(std::move(owned));  // the last worker on it lets it go
    }
  }
  ready.clear();
  later.clear();
  Release(std::move(owned));
  work_.notify_all();
}

// ---- the workers ------------------------------------------------------------

void ReadAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (FindWork(lock)) continue;
    ++idle_;
    // Woken by whoever makes work: a fill, a worker that leaves some
    // behind, the walk once a listing has room for a fill again.
    work_.wait_for(lock, kIdleCheck);
    --idle_;
  }
}

bool ReadAhead::MayHoldBytes(bool deepest, std::size_t position) {
  return deepest || position < kParkedBytes;
}

// The work of `stream` nearest in the walk's order that its bounds let a
// worker do (looking at entries, opening a subdirectory to list ahead,
// reading candidates' bytes that wait for room, reading more names), and
// its position; kNone when there is none. Lock held. `deepest`: the
// listing may hold every candidate's bytes; `least`: it may read names
// past the window's bound (the walk's deepest listing).
ReadAhead::Task ReadAhead::TaskOf(const Stream& stream, bool deepest,
                                  bool least, std::uint64_t& position) const {
  const std::uint64_t end = stream.base + stream.slots.size();
  Task task = Task::kNone;
  const auto offer = [&](Task what, std::uint64_t at) {
    if (task == Task::kNone || at < position) {
      task = what;
      position = at;
    }
  };
  const bool may_fill =
      !stream.at_end && !stream.filling &&
      stream.slots.size() + kFillChunk <= bounds_.stream_entries &&
      (entries_ + kFillChunk <= bounds_.entries ||
       (least && stream.slots.size() < kLeastWindow));
  // Names running short: reading more comes first, so that the workers
  // behind the one reading them have entries to look at meanwhile.
  if (may_fill && end - stream.claimed < kNamesAhead) {
    offer(Task::kFill, stream.claimed);
  }
  if (stream.claimed < end) offer(Task::kLook, stream.claimed);
  if (stream.dirs_wanted > 0 && MayListAhead()) {
    offer(Task::kOpen, std::max(stream.dirs_wanted_from, stream.base));
  }
  const std::uint64_t wanted_from = std::max(stream.wanted_from, stream.base);
  if (stream.wanted > 0 &&
      held_.load(std::memory_order_relaxed) < bounds_.contents &&
      !descriptors_refused_ && descriptors_ < bounds_.descriptors &&
      (deepest || wanted_from < stream.base + kParkedBytes)) {
    offer(Task::kRead, wanted_from);
  }
  if (may_fill) offer(Task::kFill, end);
  return task;
}

// Whether a worker may open one more directory to list it ahead. Lock
// held.
bool ReadAhead::MayListAhead() const {
  return config_.prelist && !descriptors_refused_ && !stopping_ &&
         ahead_.size() + opening_ < bounds_.directories;
}

// The work nearest in the walk's order: in the walk's deepest listing with
// work (the listings above it come after what lies below), or in a
// listing made ahead that comes before it. Lock held.
ReadAhead::Pick ReadAhead::PickWork() const {
  Pick best;
  for (std::size_t i = streams_.size(); i-- > 0;) {
    const bool deepest = i + 1 == streams_.size();
    std::uint64_t at = 0;
    const Task task = TaskOf(*streams_[i], deepest, deepest, at);
    if (task != Task::kNone) {
      best = Pick{streams_[i].get(), task, at, deepest};
      break;
    }
  }
  for (Stream* stream : ahead_) {
    std::uint64_t at = 0;
    const Task task = TaskOf(*stream, true, false, at);
    if (task == Task::kNone) continue;
    if (best.stream == nullptr ||
        Before(stream->key, at, best.stream->key, best.position)) {
      best = Pick{stream, task, at, true};
    }
  }
  return best;
}

// One piece of work for a worker, lock held (and released while working),
// the nearest in the walk's order first.
bool ReadAhead::FindWork(std::unique_lock<std::mutex>& lock) {
  const Pick pick = PickWork();
  if (pick.stream == nullptr) return false;
  Stream& stream = *pick.stream;
  switch (pick.task) {
    case Task::kLook:
      LookBatch(stream, pick.deepest, false, lock);
      break;
    case Task::kOpen:
      if (!OpenBatch(stream, lock)) return true;
      break;
    case Task::kRead:
      // None it may read: the position it looked from has moved on.
      if (!ReadBatch(stream, pick.deepest, lock)) return true;
      break;
    case Task::kFill:
      ++stream.in_flight;
      ++busy_;
      Fill(stream, kFillChunk, lock);
      break;
    case Task::kNone:
      return false;
  }
  Finish(stream, lock);
  return true;
}

// Opens the next subdirectory of the listing that waits to be listed
// ahead (the lock is released while it is opened), below the listing's
// own descriptor and never through a link, and makes its listing, placed
// below that entry. False when there was none to open.
bool ReadAhead::OpenBatch(Stream& stream, std::unique_lock<std::mutex>& lock) {
  std::size_t i = static_cast<std::size_t>(
      std::max(stream.dirs_wanted_from, stream.base) - stream.base);
  while (i < stream.slots.size() &&
         (stream.slots[i].state != Slot::State::kLooked ||
          stream.slots[i].dir != Slot::Dir::kWanted)) {
    ++i;
  }
  stream.dirs_wanted_from = stream.base + i + 1;
  if (i == stream.slots.size()) {
    stream.dirs_wanted = 0;  // taken by the walk meanwhile
    return false;
  }
  Slot& slot = stream.slots[i];
  slot.dir = Slot::Dir::kOpening;
  --stream.dirs_wanted;
  ++opening_;
  ++stream.in_flight;
  ++busy_;
  lock.unlock();
  DIR* dir = nullptr;
  struct stat st {};
  const int fd = ::openat(stream.fd, slot.name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int error = fd < 0 ? errno : 0;
  // Still the directory the look saw: another one under the name is the
  // walk's to meet.
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_dev == slot.look.st.st_dev && st.st_ino == slot.look.st.st_ino) {
    dir = ::fdopendir(fd);
  }
  if (dir == nullptr && fd >= 0) ::close(fd);
  lock.lock();
  --opening_;
  if (error == EMFILE || error == ENFILE) descriptors_refused_ = true;
  if (dir != nullptr && (stream.closed || descriptors_refused_ || stopping_)) {
    ::closedir(dir);
    dir = nullptr;
  }
  slot.dir = Slot::Dir::kNone;
  if (dir == nullptr) return true;
  auto child = std::make_unique<Stream>();
  child->dir = dir;
  child->fd = ::dirfd(dir);
  child->dev = st.st_dev;
  child->ino = st.st_ino;
  child->key = stream.key;
  child->key.push_back(slot.index);
  ahead_.push_back(child.get());
  slot.child = std::move(child);
  slot.dir = Slot::Dir::kOpen;
  ++counts_.prelisted;
  Note();
  if (idle_ > 0) work_.notify_one();  // its names to read
  return true;
}

// The end of a piece of work on `stream`, lock held.
void ReadAhead::Finish(Stream& stream, std::unique_lock<std::mutex>& lock) {
  --busy_;
  // Work left behind goes to a worker that waits, who may wake the next.
  if (idle_ > 0 && stream.claimed < stream.base + stream.slots.size()) {
    work_.notify_one();
  }
  if (--stream.in_flight == 0 && stream.closed) {
    // Let go outside the lock; its empty place counts as closed work
    // until it is gone, descriptor and contents given back.
    std::unique_ptr<Stream> gone;
    for (std::unique_ptr<Stream>& place : closed_) {
      if (place.get() == &stream) {
        gone = std::move(place);
        break;
      }
    }
    lock.unlock();
    Release(std::move(gone));
    lock.lock();
    for (std::size_t k = 0; k < closed_.size(); ++k) {
      if (closed_[k] == nullptr) {
        closed_.erase(closed_.begin() + static_cast<long>(k));
        break;
      }
    }
  }
  WakeWalk();
}

void ReadAhead::WakeWalk() {
  if (walk_waiting_) done_.notify_all();
}

// Looks at the next entries of the listing, then reads the bytes of the
// candidates among them that the window has room for.
void ReadAhead::LookBatch(Stream& stream, bool deepest, bool walk,
                          std::unique_lock<std::mutex>& lock) {
  std::array<Slot*, kBatch> batch{};
  std::size_t count = 0;
  const std::size_t most = walk ? kWalkBatch : kBatch;
  const std::uint64_t end = stream.base + stream.slots.size();
  // Positions only fall as the walk takes entries, so these are bounds.
  const auto first = static_cast<std::size_t>(stream.claimed - stream.base);
  while (stream.claimed < end && count < most) {
    Slot& slot = stream.slots[stream.claimed - stream.base];
    slot.state = Slot::State::kClaimed;
    ++stream.claimed;
    batch[count++] = &slot;
  }
  // One descriptor for the batch's candidates, one after the other. The
  // walk's is the one its own check would hold (kWalkReserve), not one of
  // the workers'.
  const bool counted =
      !walk && !descriptors_refused_ && descriptors_ < bounds_.descriptors;
  const bool descriptor = counted || (walk && !descriptors_refused_);
  if (counted) {
    ++descriptors_;
    Note();
  }
  ++stream.in_flight;
  ++busy_;
  lock.unlock();
  // Only the name and the look of a claimed slot are written here; its
  // state, bytes and content are set under the lock below.
  std::array<Slot::Bytes, kBatch> bytes{};
  std::array<WindowContentPtr, kBatch> contents;
  std::size_t read = 0;
  bool dirs = false;
  bool full = false;  // the pool had no room: none for the rest either
  for (std::size_t k = 0; k < count; ++k) {
    Slot& slot = *batch[k];
    bytes[k] = Slot::Bytes::kNone;
    if (!LookAt(stream, slot)) continue;
    if (!full && descriptor && MayHoldBytes(deepest, first + k)) {
      contents[k] = TakeContent();
      full = !contents[k];
    }
    if (!contents[k]) {
      // Read once there is room: a descriptor, a place in the pool, or
      // the walk back in this listing (a parked one holds few bytes).
      bytes[k] = Slot::Bytes::kWanted;
    } else if (ReadCandidate(stream.fd, slot, *contents[k])) {
      bytes[k] = Slot::Bytes::kReady;
      ++read;
    } else {
      contents[k].reset();  // the check opens the file
    }
  }
  lock.lock();
  if (counted && --descriptors_ == 0) done_.notify_all();
  counts_.read_ahead += read;
  for (std::size_t k = 0; k < count; ++k) {
    Slot& slot = *batch[k];
    slot.state = Slot::State::kLooked;
    if (stream.closed) continue;
    slot.bytes = bytes[k];
    slot.content = std::move(contents[k]);
    if (slot.ok && S_ISDIR(slot.look.st.st_mode) && config_.prelist) {
      // A subdirectory: listed ahead once there is room.
      slot.dir = Slot::Dir::kWanted;
      dirs = true;
      if (stream.dirs_wanted++ == 0 || slot.index < stream.dirs_wanted_from) {
        stream.dirs_wanted_from = slot.index;
      }
    }
    if (bytes[k] != Slot::Bytes::kWanted) continue;
    ++stream.wanted;
    ++wanted_;
    stream.wanted_from = stream.base;  // searched from the front
  }
  if (dirs && idle_ > 0) work_.notify_one();  // to be listed ahead
  // Contents of a listing closed meanwhile go back once the lock is let go.
  lock.unlock();
  for (WindowContentPtr& content : contents) content.reset();
  lock.lock();
}

// Reads the bytes of candidates that waited for room; false when there
// are none it may read.
bool ReadAhead::ReadBatch(Stream& stream, bool deepest,
                          std::unique_lock<std::mutex>& lock) {
  std::vector<Slot*> reads;
  const std::size_t limit = deepest
                                ? stream.slots.size()
                                : std::min(stream.slots.size(), kParkedBytes);
  std::size_t i =
      stream.wanted_from > stream.base
          ? static_cast<std::size_t>(stream.wanted_from - stream.base)
          : 0;
  for (; i < limit && reads.size() < kBatch; ++i) {
    Slot& slot = stream.slots[i];
    if (slot.state != Slot::State::kLooked ||
        slot.bytes != Slot::Bytes::kWanted) {
      continue;
    }
    slot.content = TakeContent();
    if (!slot.content) break;
    --stream.wanted;
    --wanted_;
    slot.bytes = Slot::Bytes::kReading;
    reads.push_back(&slot);
  }
  stream.wanted_from = stream.base + i;
  // Wanted ones past a parked listing's reach stay for later.
  if (reads.empty()) return false;
  ++stream.in_flight;
  ++busy_;
  ReadContents(stream, reads, lock);
  return true;
}

// Reads the bytes of `batch` (contents taken, lock held and released
// while reading) with one descriptor at a time.
void ReadAhead::ReadContents(Stream& stream, std::vector<Slot*>& batch,
                             std::unique_lock<std::mutex>& lock) {
  const bool descriptor =
      !descriptors_refused_ && descriptors_ < bounds_.descriptors;
  if (descriptor) {
    ++descriptors_;
    Note();
  }
  lock.unlock();
  std::vector<bool> read(batch.size(), false);
  for (std::size_t k = 0; k < batch.size() && descriptor; ++k) {
    read[k] = ReadCandidate(stream.fd, *batch[k], *batch[k]->content);
  }
  lock.lock();
  if (descriptor) --descriptors_;
  for (std::size_t k = 0; k < batch.size(); ++k) {
    Slot& slot = *batch[k];
    if (read[k]) {
      slot.bytes = Slot::Bytes::kReady;
      ++counts_.read_ahead;
    } else {
      ReturnContentLocked(slot.content);
      slot.bytes = Slot::Bytes::kNone;  // the check opens the file
    }
  }
  if (descriptors_ == 0) done_.notify_all();  // one giving back may wait
}

// Reads up to `most` names of the listing (the lock is released while the
// directory is read) and adds them as slots to look at.
void ReadAhead::Fill(Stream& stream, std::size_t most,
                     std::unique_lock<std::mutex>& lock) {
  stream.filling = true;
  lock.unlock();
  std::vector<std::pair<std::string, unsigned char>> names;
  names.reserve(most);
  bool at_end = false;
  int error = 0;
  while (names.size() < most) {
    errno = 0;
    const dirent* entry = ::readdir(stream.dir);
    if (entry == nullptr) {
      at_end = true;
      error = errno;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name, entry->d_type);
  }
  lock.lock();
  stream.filling = false;
  if (!stream.closed) {
    for (auto& [name, type] : names) {
      stream.slots.emplace_back();
      stream.slots.back().index = stream.base + stream.slots.size() - 1;
      stream.slots.back().name = std::move(name);
      stream.slots.back().listed_type = type;
    }
    entries_ += names.size();
    stream.at_end = at_end;
    stream.end_error = error;
    Note();
  }
  // A worker for each batch of the new names.
  for (std::size_t n = 0; n < names.size() && n / kBatch < idle_; n += kBatch) {
    work_.notify_one();
  }
}

// The look of one entry (no lock held); true for a candidate, whose bytes
// are worth reading ahead.
bool ReadAhead::LookAt(const Stream& stream, Slot& slot) const {
  slot.ok = LookAtEntry(stream.fd, slot.name.c_str(), true, slot.look,
                        slot.listed_type);
  if (!slot.ok || !S_ISREG(slot.look.st.st_mode)) {
    return false;
  }
  if (!Settled(slot.look.st)) return false;
  const off_t size = slot.look.st.st_size;
  const auto capped =
      static_cast<std::int32_t>(size > INT32_MAX ? INT32_MAX : size);
  const ShortText name = ShortText::FromBytes(
      std::span<const char>(slot.name.data(), slot.name.size()));
  return IsCandidate(name, capped, config_.all_files);
}

// Reads a candidate's header and the block at its entry point into its
// content (the window's mutex not held); false when anything stands in
// the way.
bool ReadAhead::ReadCandidate(int dir_fd, const Slot& slot, WindowContent& c) {
  const int fd = OpenForCheck(dir_fd, slot.name.c_str(), slot.look.st.st_uid);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) {
      const std::lock_guard<std::mutex> lock(mutex_);
      descriptors_refused_ = true;
    }
    return false;
  }
  c.looked_ns = MonotonicNs();
  bool ok = ::fstat(fd, &c.st) == 0 && S_ISREG(c.st.st_mode) &&
            c.st.st_dev == slot.look.st.st_dev &&
            c.st.st_ino == slot.look.st.st_ino &&
            c.st.st_size == slot.look.st.st_size && Settled(c.st);
  if (ok && config_.shared_lock) {
    ok = TakeLock(fd, LockKind::kShared, std::chrono::milliseconds{0}) !=
         LockResult::kBusy;
  }
  if (ok) {
    const long header = ReadFully(fd, c.header, 0);
    ok = header >= 0;
    if (ok) {
      c.header_length = static_cast<std::size_t>(header);
      // What the check reads next, as the rules say.
      const EntryRead next = NextRead(
          std::span<const std::uint8_t>(c.header).first(c.header_length),
          c.st.st_size < kSizeUnknown ? static_cast<std::int32_t>(c.st.st_size)
                                      : kSizeUnknown);
      c.entry = next.offset;
      c.block_length = 0;
      if (next.length > 0) {
        VELK_ASSERT(next.length <= c.block.size());
        const long block =
            ReadFully(fd, std::span(c.block).first(next.length), next.offset);
        ok = block >= 0;
        if (ok) c.block_length = static_cast<std::size_t>(block);
      }
    }
  }
  ::close(fd);
  return ok;
}

WindowContentPtr ReadAhead::TakeContent() {
  const std::size_t places = bounds_.contents;
  // A full pool is the usual case once the window reaches far ahead: it
  // is not searched place by place for every candidate.
  if (held_.load(std::memory_order_relaxed) >= places) return {};
  const std::size_t hint = pool_hint_.load(std::memory_order_relaxed);
  for (std::size_t n = 0; n < places; ++n) {
    const std::size_t i = (hint + n) % places;
    bool taken = false;
    if (!pool_[i].taken.compare_exchange_strong(taken, true,
                                                std::memory_order_acquire)) {
      continue;
    }
    if (!pool_[i].content) {
      pool_[i].content = std::make_unique<WindowContent>();
      pool_[i].content->pool_index = i;
    }
    pool_hint_.store(i + 1, std::memory_order_relaxed);
    const std::size_t held = held_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::size_t most = most_held_.load(std::memory_order_relaxed);
    while (held > most && !most_held_.compare_exchange_weak(most, held)) {
    }
    return WindowContentPtr(pool_[i].content.get(), WindowContentReturn{this});
  }
  return {};
}

void ReadAhead::ReturnContentLocked(WindowContentPtr& content) {
  WindowContent* raw = content.release();
  if (raw != nullptr) ReturnContent(raw);
}

void ReadAhead::ReturnContent(WindowContent* content) {
  held_.fetch_sub(1, std::memory_order_relaxed);
  pool_[content->pool_index].taken.store(false, std::memory_order_release);
}

bool ReadAhead::GiveBackDescriptors() {
  Later later;
  std::unique_lock<std::mutex> lock(mutex_);
  const bool held =
      descriptors_ > 0 || !descriptors_refused_ || !ahead_.empty();
  descriptors_refused_ = true;
  DropAllAhead(later);
  lock.unlock();
  later.clear();
  lock.lock();
  // Files being read, directories being opened, listings a worker is at
  // work on: all closed before the walk tries again.
  while (descriptors_ > 0 || opening_ > 0 || !closed_.empty()) {
    walk_waiting_ = true;
    done_.wait_for(lock, std::chrono::milliseconds(10));
    walk_waiting_ = false;
  }
  return held;
}

void ReadAhead::Note() {
  if (ahead_.size() > counts_.most_directories) {
    counts_.most_directories = ahead_.size();
  }
  if (entries_ > counts_.most_entries) counts_.most_entries = entries_;
  if (descriptors_ > counts_.most_descriptors) {
    counts_.most_descriptors = descriptors_;
  }
}

ReadAhead::Counts ReadAhead::CountsNow() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  Counts c = counts_;
  c.entries = entries_;
  c.descriptors = descriptors_;
  c.directories = ahead_.size();
  c.contents = held_.load(std::memory_order_relaxed);
  c.most_contents = most_held_.load(std::memory_order_relaxed);
  return c;
}

void ReadAhead::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const bool work = busy_ > 0 || opening_ > 0 || !closed_.empty() ||
                      (!workers_.empty() && PickWork().stream != nullptr);
    if (!work) return;
    walk_waiting_ = true;
    done_.wait_for(lock, std::chrono::milliseconds(10));
    walk_waiting_ = false;
  }
}

// ---- the walk's side --------------------------------------------------------

namespace {

// Whether a listing under `mask` delivers the entry looked at. An entry
// gone at its look, and a link (never followed, but named by the walk),
// are delivered to a listing of every entry, never passed over in silence.
bool Delivered(bool looked, const EntryLook& look, std::uint8_t mask) {
  const bool every = (kMaskedBits & ~mask) == 0;
  if (look.vanished) return every;
  if (!looked) return false;
  if (S_ISLNK(look.st.st_mode)) return every;
  return (look.attribute & kMaskedBits & ~mask) == 0;
}

}  // namespace

int ReadAhead::Next(Stream* stream, std::uint8_t mask, EntryLook& look,
                    std::string& name, WindowContentPtr& content) {
  content.reset();
  // What was listed ahead of the directory delivered before is of no more
  // use once the walk asks for the next entry: dropped before the workers
  // spend more on it.
  if (stream->entered != nullptr) DropPassed(std::move(stream->entered));
  for (;;) {
    while (!stream->ready.empty()) {
      Slot& head = stream->ready.front();
      const bool deliver = Delivered(head.ok, head.look, mask);
      std::unique_ptr<Stream> passed;
      if (deliver) {
        look = head.look;
        name = std::move(head.name);
        content = std::move(head.content);
        stream->delivered = head.index + 1;
        stream->entered = std::move(head.child);
      } else {
        passed = std::move(head.child);
      }
      stream->ready.pop_front();  // an undelivered content goes back
      if (passed != nullptr) DropPassed(std::move(passed));
      if (deliver) return 0;
    }
    const int result = TakeReady(*stream);
    if (result != 0) return result;
  }
}

// Moves the entries at the front of the listing that are done into the
// walk's own queue, in one go; or, when there are none, gets the next one
// done (looking at it itself, or reading names, when nobody else does).
// 0, or the end of the listing (kEnd or its error).
int ReadAhead::TakeReady(Stream& stream) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::size_t moved = 0;
    while (!stream.slots.empty() && moved < kTakeAtOnce) {
      Slot& head = stream.slots.front();
      if (head.state != Slot::State::kLooked ||
          head.bytes == Slot::Bytes::kReading ||
          head.dir == Slot::Dir::kOpening) {
        break;
      }
      if (head.bytes == Slot::Bytes::kWanted) {
        --stream.wanted;  // too late: the check opens the file
        --wanted_;
        head.bytes = Slot::Bytes::kNone;
      }
      if (head.dir == Slot::Dir::kWanted) {
        // A subdirectory that a worker will list next, unless there is
        // no room: the walk then lists it itself. One further on stays
        // in the window, to be listed ahead meanwhile.
        if (moved > 0) break;
        if (MayListAhead()) {
          work_.notify_one();
          walk_waiting_ = true;
          done_.wait(lock);
          walk_waiting_ = false;
          continue;
        }
        --stream.dirs_wanted;
        head.dir = Slot::Dir::kNone;
      }
      stream.ready.push_back(std::move(head));
      stream.slots.pop_front();
      ++stream.base;
      --entries_;
      ++moved;
    }
    // Room for a fill again: once per crossing, so that the walk wakes a
    // worker only once for every few dozen entries it takes.
    if (moved > 0 && idle_ > 0 &&
        stream.slots.size() + kFillChunk <= bounds_.stream_entries &&
        stream.slots.size() + kFillChunk + moved > bounds_.stream_entries) {
      work_.notify_one();
    }
    // Bytes that waited for room may be read now.
    if (moved > 0 && idle_ > 0 && wanted_ > 0) work_.notify_one();
    if (moved > 0) return 0;
    if (!stream.slots.empty()) {
      Slot& head = stream.slots.front();
      if (head.state == Slot::State::kNamed) {
        // Nobody has it yet: the walk looks at it itself, and the check
        // then opens the file.
        ++stream.claimed;
        head.state = Slot::State::kClaimed;
        lock.unlock();
        (void)LookAt(stream, head);
        lock.lock();
        head.bytes = Slot::Bytes::kNone;
        head.state = Slot::State::kLooked;
        continue;
      }
      if (stream.claimed < stream.base + stream.slots.size()) {
        // A worker has the head in hand: the walk looks at the next
        // entries itself meanwhile, a thread more at the work, rather
        // than wait idle for the head.
        LookBatch(stream, true, true, lock);
        Finish(stream, lock);
        continue;
      }
      walk_waiting_ = true;
      done_.wait(lock);
      walk_waiting_ = false;
      continue;
    }
    if (stream.at_end) {
      return stream.end_error != 0 ? stream.end_error : ListingTable::kEnd;
    }
    if (stream.filling) {
      walk_waiting_ = true;
      done_.wait(lock);
      walk_waiting_ = false;
      continue;
    }
    // Nobody reads ahead here (the window is full elsewhere): the walk
    // reads the next names itself.
    ++stream.in_flight;
    Fill(stream, 8, lock);
    --stream.in_flight;
  }
}

}  // namespace velk::posix
