// Containers examined ahead of the walk.
#include "host/containers/examine_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "host/containers/archive_library.h"
#include "host/containers/byte_source.h"
#include "host/containers/container_scanner.h"
#include "host/containers/dos_names.h"

namespace velk::containers {
namespace {

// Directory levels the lister goes down; deeper ones are left to the walk.
constexpr std::size_t kMaxListerDepth = 256;
// Files the lister queues under one lock: a tree of small files would
// otherwise cost a lock and a wake-up a file.
constexpr std::size_t kListBatch = 64;
// Files a worker claims under one lock at most; it claims one at a time
// after an examination that took long (a container), so that the others
// share the containers, and twice as many after each quick batch.
constexpr std::size_t kMostClaimed = 16;
// An examination this quick (ns) is of a file that is no container.
constexpr std::int64_t kQuickExaminationNs = 50'000;

std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t Ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool Settled(const struct stat& st, std::int64_t settled_ns) {
  if (settled_ns <= 0) return true;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Ns(st.st_ctim) + settled_ns < Ns(now) &&
         Ns(st.st_mtim) + settled_ns < Ns(now);
}

// Opens the whole path `path` (canonical, the host's root as the empty
// text) through no link at any step: the tree may be another user's, who
// could put a link in place of a directory after it was listed and steer
// an open to a device. The kernel's resolution where it has one, else a
// step at a time from the root.
int OpenThroughNoLink(const std::string& path, int flags) {
  open_how how{};
  how.flags =
      static_cast<__u64>(static_cast<unsigned>(flags | O_NOFOLLOW | O_CLOEXEC));
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* whole = path.empty() ? "/" : path.c_str();
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, whole, &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = 1;
  while (at >= 0 && start < path.size()) {
    std::size_t end = path.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = path.size();
    const std::string name = path.substr(start, end - start);
    const int next =
        ::openat(at, name.c_str(),
                 last ? flags | O_NOFOLLOW | O_CLOEXEC
                      : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(at);
    at = next;
    start = end + 1;
  }
  return at;
}

struct ListedName {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // as the listing tells it
};

std::size_t LinkBytes(const std::vector<MemberLink>& links) {
  std::size_t bytes = 0;
  for (const MemberLink& link : links) {
    bytes += sizeof(MemberLink) + link.path.size() + link.short_path.size();
  }
  return bytes;
}

// The names of the directory `path` (the host's root as the empty text)
// in its listing order, with the type the listing gives each, never
// through a link; false when it cannot be read or holds more than `most`.
bool ReadNames(const std::string& path, std::size_t most,
               std::vector<ListedName>& names) {
  const int fd = OpenThroughNoLink(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (names.size() >= most) {
      ok = false;
      break;
    }
    names.push_back({std::string(name), entry->d_type});
  }
  ::closedir(dir);
  return ok;
}

}  // namespace

struct ExamineAhead::Item {
  using State = ItemState;
  std::string path;
  // Set by the worker without the lock once the record is made, so that
  // the walk sees each file done at once, not at the end of a batch.
  std::atomic<State> state{State::kListed};
  bool dropped = false;  // passed by the walk while at work
  ExaminedAhead record;
};

// The events of one examination, kept in order with the links noted for
// them, within the pool's bound of bytes.
class ExamineAhead::Recorder final : public MemberEvents {
 public:
  Recorder(ExaminedAhead& record, MemberChainNote& note,
           std::atomic<std::size_t>& pool_bytes, std::size_t most)
      : record_(record), note_(note), pool_bytes_(pool_bytes), most_(most) {}

  void Member(std::int64_t size) override {
    RecordedEvent event;
    event.size = size;
    Add(std::move(event));
  }
  void Infected(const PathText& chain, const Verdict& verdict) override {
    RecordedEvent event;
    event.kind = RecordedEvent::Kind::kInfected;
    event.verdict = verdict;
    Named(event, chain);
  }
  void NotExamined(const PathText& chain, NotExaminedReason reason) override {
    RecordedEvent event;
    event.kind = RecordedEvent::Kind::kNotExamined;
    event.reason = reason;
    Named(event, chain);
  }

  [[nodiscard]] bool GaveUp() const { return gave_up_; }

  // Gives the record's bytes back to the pool.
  void Release() {
    pool_bytes_.fetch_sub(record_.bytes);
    record_.bytes = 0;
    record_.events.clear();
  }

 private:
  void Named(RecordedEvent& event, const PathText& chain) {
    event.chain.assign(chain.Data(), chain.ByteSize());
    event.links = note_.Take(chain);
    Add(std::move(event));
  }

  void Add(RecordedEvent event) {
    if (gave_up_) return;
    const std::size_t bytes =
        sizeof(RecordedEvent) + event.chain.size() +
        (event.links ? LinkBytes(*event.links) : std::size_t{0});
    if (pool_bytes_.fetch_add(bytes) + bytes > most_) {
      pool_bytes_.fetch_sub(bytes);
      Release();
      gave_up_ = true;
      return;
    }
    record_.bytes += bytes;
    record_.events.push_back(std::move(event));
  }

  ExaminedAhead& record_;
  MemberChainNote& note_;
  std::atomic<std::size_t>& pool_bytes_;
  std::size_t most_;
  bool gave_up_ = false;
};

void Replay(const ExaminedAhead& record, MemberEvents& events,
            MemberChainNote* chains) {
  for (const RecordedEvent& event : record.events) {
    if (event.kind == RecordedEvent::Kind::kMember) {
      events.Member(event.size);
      continue;
    }
    const PathText shown =
        PathText::FromBytes({event.chain.data(), event.chain.size()});
    if (chains != nullptr && event.links) chains->Set(shown, *event.links);
    if (event.kind == RecordedEvent::Kind::kInfected) {
      events.Infected(shown, event.verdict);
    } else {
      events.NotExamined(shown, event.reason);
    }
  }
}

bool SameExaminedFile(const struct stat& examined, const struct stat& now) {
  return examined.st_dev == now.st_dev && examined.st_ino == now.st_ino &&
         examined.st_mode == now.st_mode && examined.st_size == now.st_size &&
         Ns(examined.st_mtim) == Ns(now.st_mtim) &&
         Ns(examined.st_ctim) == Ns(now.st_ctim);
}

ExamineAhead::ExamineAhead(const AheadConfig& config,
                           std::vector<AheadRoot> roots,
                           const AheadBounds& bounds)
    : config_(config), roots_(std::move(roots)), bounds_(bounds) {
  const unsigned workers = std::max(1u, config_.threads);
  threads_.emplace_back([this] { List(); });
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this] { Work(); });
  }
}

ExamineAhead::~ExamineAhead() { Stop(); }

void ExamineAhead::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  room_.notify_all();
  changed_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void ExamineAhead::Note() {
  counts_.files = queue_.size();
  counts_.examined = examined_;
  counts_.event_bytes = event_bytes_.load();
  counts_.most_files = std::max(counts_.most_files, counts_.files);
  counts_.most_examined = std::max(counts_.most_examined, examined_);
  counts_.most_event_bytes =
      std::max(counts_.most_event_bytes, counts_.event_bytes);
}

ExamineAhead::Counts ExamineAhead::CountsNow() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

// ---- the lister -----------------------------------------------------------

void ExamineAhead::List() {
  for (const AheadRoot& root : roots_) {
    ListRoot(root);
    if (!Flush()) break;
  }
  {
    const std::lock_guard lock(mutex_);
    counts_.listing_done = true;
  }
  changed_.notify_all();
}

bool ExamineAhead::Excluded(const std::string& root, const std::string& below,
                            bool directory) const {
  return config_.exclude != nullptr &&
         config_.exclude->Excluded({root.data(), root.size()},
                                   {below.data(), below.size()}, directory);
}

void ExamineAhead::ListRoot(const AheadRoot& root) {
  struct stat st {};
  if (root.one_file) {
    if (::lstat(root.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      (void)Queue(root.path);
    }
    return;
  }
  struct Level {
    std::string path;
    std::vector<ListedName> names;
    std::size_t next = 0;
  };
  std::vector<Level> levels(1, Level{root.path, {}, 0});
  std::size_t held = 0;
  if (!ReadNames(root.path, bounds_.listed_names, levels[0].names)) return;
  held += levels[0].names.size();
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      held -= level.names.size();
      levels.pop_back();
      continue;
    }
    const ListedName& listed = level.names[level.next++];
    const std::string path = level.path + "/" + listed.name;
    const std::string below = path.substr(root.path.size() + 1);
    // The listing's type stands for a look where it has one: a file
    // replaced since is refused by the worker's open or its status.
    unsigned char type = listed.type;
    if (type == DT_UNKNOWN) {
      if (::lstat(path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (Excluded(root.path, below, true)) continue;
      if (levels.size() >= kMaxListerDepth) return;
      if (watchers_.load() > 0 && !Flush()) return;
      Level deeper{path, {}, 0};
      if (!ReadNames(path, bounds_.listed_names - held, deeper.names)) {
        if (deeper.names.size() >= bounds_.listed_names - held) return;
        continue;  // unreadable: the walk names it
      }
      held += deeper.names.size();
      levels.push_back(std::move(deeper));
    } else if (type == DT_REG && !Excluded(root.path, below, false)) {
      if (!Queue(path)) return;
    }
  }
}

bool ExamineAhead::Queue(const std::string& path) {
  pending_.push_back(path);
  // The walk waiting for a file gets what is listed at once.
  return (pending_.size() < kListBatch && watchers_.load() == 0) || Flush();
}

bool ExamineAhead::Flush() {
  if (pending_.empty()) return true;
  std::size_t next = 0;
  std::unique_lock lock(mutex_);
  while (next < pending_.size()) {
    lister_waiting_ = true;
    room_.wait(lock,
               [&] { return stopping_ || queue_.size() < bounds_.files; });
    lister_waiting_ = false;
    if (stopping_) return false;
    for (; next < pending_.size() && queue_.size() < bounds_.files; ++next) {
      auto item = std::make_shared<Item>();
      item->path = std::move(pending_[next]);
      queue_.push_back(std::move(item));
    }
    Note();
    if (idle_workers_ > 0 && examined_ < bounds_.examined) work_.notify_all();
    if (watchers_ > 0) changed_.notify_all();
  }
  pending_.clear();
  return true;
}

// Wakes who waits for room, once there is enough of it: the lister and
// the workers sleep until the walk has taken a part of the window, not at
// each file it takes, so that a tree of many small files costs few
// wake-ups. Lock held.
void ExamineAhead::WakeForRoom() {
  if (lister_waiting_ && queue_.size() <= bounds_.files * 3 / 4) {
    room_.notify_one();
  }
  if (idle_workers_ > 0 && examined_ <= bounds_.examined / 2 &&
      event_bytes_.load() < bounds_.event_bytes / 4) {
    work_.notify_all();
  }
}

template <typename Ready>
void ExamineAhead::WaitChanged(std::unique_lock<std::mutex>& lock,
                               Ready ready) {
  ++watchers_;
  changed_.wait(lock, ready);
  --watchers_;
}

// ---- the workers ------------------------------------------------------------

// Claims up to `most` listed files in walk order, within the bounds;
// false when none. Lock held.
bool ExamineAhead::Claim(std::size_t most,
                         std::vector<std::shared_ptr<Item>>& batch) {
  if (examined_ >= bounds_.examined ||
      event_bytes_.load() >= bounds_.event_bytes / 2) {
    return false;
  }
  for (const std::shared_ptr<Item>& queued : queue_) {
    if (batch.size() >= most || examined_ >= bounds_.examined) break;
    if (queued->state.load() != Item::State::kListed) continue;
    queued->state.store(Item::State::kAtWork);
    ++examined_;
    batch.push_back(queued);
  }
  return !batch.empty();
}

void ExamineAhead::Work() {
  std::size_t claim = 1;
  std::vector<std::shared_ptr<Item>> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    batch.clear();
    ++idle_workers_;
    work_.wait(lock, [&] { return stopping_ || Claim(claim, batch); });
    --idle_workers_;
    if (stopping_) return;
    Note();
    lock.unlock();
    const std::int64_t start = MonotonicNs();
    std::size_t given_up = 0;
    for (const std::shared_ptr<Item>& item : batch) {
      item->state.store(Examine(*item, given_up));
      // The walk (or a test) waiting for it is woken; nobody else is.
      if (watchers_.load() > 0) {
        const std::lock_guard wake(mutex_);
        changed_.notify_all();
      }
    }
    const bool quick =
        MonotonicNs() - start <
        kQuickExaminationNs * static_cast<std::int64_t>(batch.size());
    claim = quick ? std::min(claim * 2, kMostClaimed) : 1;
    lock.lock();
    counts_.given_up += given_up;
    for (const std::shared_ptr<Item>& item : batch) {
      if (item->state.load() != Item::State::kDone || item->dropped) {
        --examined_;
        event_bytes_.fetch_sub(item->record.bytes);
        item->record = {};
      }
    }
    Note();
    WakeForRoom();
  }
}

// Examines the item's file as the walk's examiner would, recording the
// events; the state it ends in says whether the record stands.
ExamineAhead::Item::State ExamineAhead::Examine(Item& item,
                                                std::size_t& given_up) {
  Item::State outcome = Item::State::kRedo;
  const int fd = OpenThroughNoLink(item.path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  ExaminedAhead record;
  if (fd >= 0) {
    if (::fstat(fd, &record.st) == 0 && S_ISREG(record.st.st_mode) &&
        Settled(record.st, config_.settled_ns)) {
      MemberChainNote note;
      Recorder recorder(record, note, event_bytes_, bounds_.event_bytes);
      if (record.st.st_size > 0) {
        FdSource source(fd, static_cast<std::uint64_t>(record.st.st_size));
        ContainerScanner scanner(recorder, config_.all_files, config_.limits,
                                 SharedArchiveLibrary(), &note);
        scanner.Scan(source, item.path, BaseName(item.path), 1);
      }
      struct stat after {};
      const bool same =
          ::fstat(fd, &after) == 0 && SameExaminedFile(record.st, after);
      if (same && !recorder.GaveUp()) {
        outcome = Item::State::kDone;
      } else {
        if (recorder.GaveUp()) ++given_up;
        recorder.Release();
      }
    }
    ::close(fd);
  }
  item.record = std::move(record);
  return outcome;
}

// ---- the walk's side --------------------------------------------------------

std::optional<ExaminedAhead> ExamineAhead::Take(const std::string& path) {
  std::unique_lock lock(mutex_);
  // The walk does not run ahead of the lister: a file not listed yet is
  // waited for until the lister has listed it, has filled its room or is
  // done (a file it never lists is the walk's to examine).
  std::size_t searched = 0;
  bool listed = false;
  WaitChanged(lock, [&] {
    for (; searched < queue_.size() && !listed; ++searched) {
      listed = queue_[searched]->path == path;
    }
    return listed || stopping_ || counts_.listing_done ||
           queue_.size() >= bounds_.files;
  });
  if (!listed) return std::nullopt;
  const auto found = queue_.begin() + static_cast<std::ptrdiff_t>(searched - 1);
  // What the walk passed over is of no more use.
  for (auto it = queue_.begin(); it != found; ++it) {
    Item& passed = **it;
    const Item::State state = passed.state.load();
    if (state == Item::State::kAtWork) {
      passed.dropped = true;
    } else if (state == Item::State::kDone) {
      --examined_;
      event_bytes_.fetch_sub(passed.record.bytes);
    }
  }
  queue_.erase(queue_.begin(), found);
  const std::shared_ptr<Item> item = queue_.front();
  queue_.pop_front();
  WaitChanged(lock, [&] { return item->state != Item::State::kAtWork; });
  std::optional<ExaminedAhead> taken;
  if (item->state == Item::State::kDone) {
    --examined_;
    event_bytes_.fetch_sub(item->record.bytes);
    ++counts_.replayed;
    taken = std::move(item->record);
  }
  Note();
  WakeForRoom();
  return taken;
}

bool ExamineAhead::WaitExamined(const std::string& path) {
  std::unique_lock lock(mutex_);
  bool examined = false;
  WaitChanged(lock, [&] {
    for (const std::shared_ptr<Item>& item : queue_) {
      if (item->path != path) continue;
      if (item->state == Item::State::kDone) {
        examined = true;
        return true;
      }
      return item->state == Item::State::kRedo;
    }
    return stopping_ || counts_.listing_done;
  });
  return examined;
}

bool ExamineAhead::WaitListed(const std::string& path) {
  std::unique_lock lock(mutex_);
  bool listed = false;
  WaitChanged(lock, [&] {
    listed = std::any_of(
        queue_.begin(), queue_.end(),
        [&](const std::shared_ptr<Item>& item) { return item->path == path; });
    return listed || stopping_ || counts_.listing_done;
  });
  return listed;
}

}  // namespace velk::containers
