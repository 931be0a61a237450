// Read-ahead of the walk on the host: what the window answers equals the
// direct calls on trees that change while they are walked, a stop drops
// the work ahead without leaking a descriptor, and the window keeps to
// its bounds, also under a low descriptor limit.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/rules/entry_point.h"
#include "posix/posix_fixture.h"
#include "sample_builder.h"
#include "support/host_probe.h"

namespace velk::posix {
namespace {

namespace samples = velk::samples;

// What a check asks of a file, as the core's check asks it: open (read and
// write, else read-only), the header, the block at the entry point, the
// size. Every answer is kept, failures included.
struct CheckAnswers {
  bool opened = false;
  std::vector<std::uint8_t> header;
  std::int32_t entry = 0;
  std::vector<std::uint8_t> block;
  std::int32_t size = 0;
  std::uint16_t io_result = 0;
  bool operator==(const CheckAnswers&) const = default;
};

CheckAnswers Check(PosixFiles& files, const std::string& path) {
  CheckAnswers a;
  (void)files.IoResult();
  FileHandle handle = files.Open(P(path), kOpenReadWrite);
  if (handle == kNoFile) handle = files.Open(P(path), kOpenReadOnly);
  a.io_result = files.IoResult();
  a.opened = handle != kNoFile;
  if (!a.opened) return a;
  a.header.resize(30);
  std::uint16_t moved = 0;
  files.Read(handle, a.header, &moved);
  a.header.resize(moved);
  a.entry = FindEntryPoint(a.header);
  if (HasEntryPoint(a.entry)) {
    files.Seek(handle, a.entry);
    a.block.resize(5001);
    files.Read(handle, a.block, &moved);
    a.block.resize(moved);
  }
  a.size = files.FileSize(handle);
  a.io_result = files.IoResult();
  files.Close(handle);
  return a;
}

samples::Bytes Sample(std::size_t size, std::size_t body) {
  const samples::Bytes host = samples::CleanMz(size);
  return body == 0 ? host : samples::InfectMz(host, body);
}

// Files whose change time is this old are read ahead (see WindowContent).
void LetSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(80)); }

class ReadAheadTest : public HostFilesTest {
 protected:
  // A directory of candidates (clean and infected), files the check never
  // opens, a subdirectory and a link.
  void MakeTree(const std::string& dir, int programs) {
    tmp_.MakeDir(dir);
    for (int i = 0; i < programs; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/PROG%04d.EXE", i);
      tmp_.Write(dir + name, Sample(1000 + 37 * static_cast<std::size_t>(i),
                                    i % 3 == 0 ? 438 : 0));
    }
    tmp_.Write(dir + "/NOTE.TXT", std::string(600, 'n'));
    tmp_.Write(dir + "/TINY.COM", std::string(100, 't'));
    tmp_.MakeDir(dir + "/SUB");
    tmp_.Write(dir + "/SUB/INNER.EXE", Sample(3000, 511));
    tmp_.Symlink("PROG0000.EXE", dir + "/LINK.EXE");
  }

  static ReadAheadConfig Config(unsigned threads = 4) {
    ReadAheadConfig config;
    config.threads = threads;
    return config;
  }

  // The whole listing of the current directory of `files`, after `first`.
  static std::vector<SearchRec> ListRest(PosixFiles& files, SearchRec& rec) {
    std::vector<SearchRec> list;
    while (files.DosError() == 0) {
      list.push_back(rec);
      files.FindNext(rec);
    }
    EXPECT_EQ(files.DosError(), kErrNoMoreFiles);
    files.FindClose(rec);
    return list;
  }
};

// Every answer of a listing read ahead, and of every check made while it
// is walked, equals the direct call on the same tree.
TEST_F(ReadAheadTest, ListingsAndChecksEqualTheDirectCalls) {
  MakeTree("d", 300);
  LetSettle();
  const std::string d = tmp_ / "d";
  PosixFiles ahead;
  ahead.UseReadAhead(Config());
  ahead.ChangeDirectory(P(d));
  PosixFiles direct;
  direct.ChangeDirectory(P(d));
  const std::map<std::string, SearchRec> want = [&] {
    std::map<std::string, SearchRec> all;
    SearchRec rec;
    direct.FindFirst(P("*.*"), 0x37, rec);
    for (const SearchRec& r : ListRest(direct, rec)) all[S(r.name)] = r;
    return all;
  }();
  SearchRec rec;
  ahead.FindFirst(P("*.*"), 0x37, rec);
  ASSERT_NE(HostProbe::ReadAheadOf(ahead), nullptr);
  HostProbe::WaitIdle(ahead);  // so that every check can be answered
  std::size_t checked = 0;
  while (ahead.DosError() == 0) {
    const std::string name = S(rec.name);
    ASSERT_EQ(want.count(name), 1u) << name;
    const SearchRec& w = want.at(name);
    EXPECT_EQ(rec.attribute, w.attribute) << name;
    EXPECT_EQ(rec.size, w.size) << name;
    EXPECT_EQ(static_cast<PackedTime>(rec.time),
              static_cast<PackedTime>(w.time))
        << name;
    if ((rec.attribute & kAttrDirectory) == 0) {
      EXPECT_EQ(Check(ahead, d + "/" + name), Check(direct, d + "/" + name))
          << name;
      ++checked;
    }
    ahead.FindNext(rec);
  }
  EXPECT_EQ(ahead.DosError(), kErrNoMoreFiles);
  EXPECT_EQ(checked + 1, want.size());  // all but SUB; the link is not listed
  // The checks were answered from the window, not by opening the files.
  EXPECT_GE(HostProbe::CountsOf(ahead).read_ahead, 270u);
}

// The tree changes after the window has read it and before the walk gets
// there: a listing looks at an entry when the window reaches it (the
// records are those of the tree as it was), but a check of bytes read
// longer ago than the window's moment (none here) sees the file as it is
// when the walk checks it, exactly as a direct check does.
TEST_F(ReadAheadTest, ChecksOfFilesChangedAfterTheWindowReadThemAreDirect) {
  MakeTree("d", 40);
  LetSettle();
  const std::string d = tmp_ / "d";
  PosixFiles ahead;
  ReadAheadConfig config = Config();
  config.fresh_ns = 0;
  ahead.UseReadAhead(config);
  ahead.ChangeDirectory(P(d));
  PosixFiles direct;
  direct.ChangeDirectory(P(d));
  std::map<std::string, SearchRec> before;
  {
    SearchRec rec;
    direct.FindFirst(P("*.*"), 0x37, rec);
    for (const SearchRec& r : ListRest(direct, rec)) before[S(r.name)] = r;
  }

  SearchRec rec;
  ahead.FindFirst(P("*.*"), 0x37, rec);
  HostProbe::WaitIdle(ahead);  // every entry looked at and read
  ASSERT_GE(HostProbe::CountsOf(ahead).read_ahead, 30u);

  // Replaced by a rename (another file, another inode), grown, shrunk,
  // renamed away, rewritten in place at the same size, a directory
  // swapped for a link to another one.
  tmp_.Write("d/NEW.TMP", Sample(2500, 666));
  ASSERT_EQ(::rename((d + "/NEW.TMP").c_str(), (d + "/PROG0001.EXE").c_str()),
            0);
  {
    samples::Bytes grown = tmp_.Read("d/PROG0002.EXE");
    grown.resize(grown.size() + 513, 0x90);
    tmp_.Write("d/PROG0002.EXE", grown);
  }
  ASSERT_EQ(::truncate((d + "/PROG0003.EXE").c_str(), 700), 0);
  ASSERT_EQ(::rename((d + "/PROG0004.EXE").c_str(), (d + "/GONE.BIN").c_str()),
            0);
  {
    // PROG0006 was infected: the same length, now clean bytes.
    const samples::Bytes clean = Sample(1000 + 37 * 6 + 438, 0);
    const int fd = ::open((d + "/PROG0006.EXE").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, clean.data(), clean.size(), 0),
              static_cast<ssize_t>(clean.size()));
    ::close(fd);
  }
  tmp_.MakeDir("elsewhere");
  tmp_.Write("elsewhere/OTHER.EXE", Sample(2000, 434));
  ASSERT_EQ(::rename((d + "/SUB").c_str(), (d + "/SUB.OLD").c_str()), 0);
  tmp_.Symlink(tmp_ / "elsewhere", "d/SUB");

  std::size_t checks = 0;
  for (const SearchRec& r : ListRest(ahead, rec)) {
    const std::string name = S(r.name);
    ASSERT_EQ(before.count(name), 1u) << name;
    EXPECT_EQ(r.size, before.at(name).size) << name;
    EXPECT_EQ(r.attribute, before.at(name).attribute) << name;
    if ((r.attribute & kAttrDirectory) != 0) {
      // The listing saw a directory; entering it now is the direct call,
      // which never follows the link put in its place.
      ahead.ChangeDirectory(P(d + "/" + name));
      direct.ChangeDirectory(P(d + "/" + name));
      EXPECT_EQ(ahead.IoResult(), direct.IoResult()) << name;
      EXPECT_EQ(S(ahead.GetCurrentDirectory(0)), d);
      continue;
    }
    EXPECT_EQ(Check(ahead, d + "/" + name), Check(direct, d + "/" + name))
        << name;
    ++checks;
  }
  EXPECT_GE(checks, 40u);
}

// Bytes read a moment before the walk takes them are its check, with no
// look at the file, in a run that writes nothing: a change after that
// moment is seen by the next run, as a change just after a direct check
// would be. A run that writes always looks, since its own repair of one
// link changes what was read under another.
TEST_F(ReadAheadTest, BytesReadAMomentAgoStandForTheCheckOfARunThatReads) {
  for (const bool writes : {false, true}) {
    SCOPED_TRACE(writes ? "a run that writes" : "a run that reads");
    const std::string leaf = writes ? "w" : "r";
    MakeTree(leaf, 10);
    LetSettle();
    const std::string d = tmp_ / leaf;
    PosixFiles direct;
    direct.ChangeDirectory(P(d));
    const CheckAnswers before = Check(direct, d + "/PROG0006.EXE");
    PosixFiles ahead;
    if (!writes) ahead.KeepChecksReadOnly();
    ReadAheadConfig config = Config();
    config.fresh_ns = std::int64_t{3600} * 1'000'000'000;  // all the test long
    ahead.UseReadAhead(config);
    ahead.ChangeDirectory(P(d));
    SearchRec rec;
    ahead.FindFirst(P("*.*"), 0x37, rec);
    HostProbe::WaitIdle(ahead);
    ASSERT_EQ(::truncate((d + "/PROG0006.EXE").c_str(), 100), 0);
    const CheckAnswers after = Check(direct, d + "/PROG0006.EXE");
    EXPECT_NE(after, before);
    bool seen = false;
    while (ahead.DosError() == 0) {
      if (S(rec.name) == "PROG0006.EXE") {
        seen = true;
        EXPECT_EQ(Check(ahead, d + "/PROG0006.EXE"), writes ? after : before);
      }
      ahead.FindNext(rec);
    }
    EXPECT_TRUE(seen);
  }
}

// A check of a run that may write, answered from the window and kept
// open: the header and the block at the entry point read, as the core's
// check reads them.
struct WindowCheck {
  FileHandle handle = kNoFile;
  bool from_window = false;  // no descriptor was opened for it
};

WindowCheck OpenAndRead(PosixFiles& files, const std::string& path) {
  WindowCheck c;
  const std::size_t before = testing::OpenDescriptorCount();
  c.handle = files.Open(P(path), kOpenReadWrite);
  if (c.handle == kNoFile) return c;
  c.from_window = testing::OpenDescriptorCount() == before;
  std::vector<std::uint8_t> header(30), block(5001);
  std::uint16_t moved = 0;
  files.Read(c.handle, header, &moved);
  const std::int32_t entry = FindEntryPoint(std::span(header).first(moved));
  if (HasEntryPoint(entry)) {
    files.Seek(c.handle, entry);
    files.Read(c.handle, block, &moved);
  }
  return c;
}

// Walks the listing of `files`' current directory up to `name`, so that
// what the window holds for it is the walk's to take.
void WalkTo(PosixFiles& files, const std::string& name) {
  SearchRec rec;
  files.FindFirst(P("*.*"), 0x37, rec);
  HostProbe::WaitIdle(files);
  while (files.DosError() == 0 && S(rec.name) != name) files.FindNext(rec);
  ASSERT_EQ(S(rec.name), name);
}

// In a run that may write, a check is answered from the window like any
// other, and the file itself is opened, with its lock, only when a repair
// or an erase begins: both then reach the file.
TEST_F(ReadAheadTest, ARepairOrAnEraseOpensAFileReadAhead) {
  MakeTree("d", 12);
  LetSettle();
  const std::string d = tmp_ / "d";
  const samples::Bytes infected = tmp_.Read("d/PROG0003.EXE");
  PosixFiles ahead;
  ahead.UseReadAhead(Config());
  ahead.ChangeDirectory(P(d));
  for (const std::string name : {"PROG0003.EXE", "PROG0006.EXE"}) {
    SCOPED_TRACE(name);
    WalkTo(ahead, name);
    const WindowCheck c = OpenAndRead(ahead, d + "/" + name);
    ASSERT_NE(c.handle, kNoFile);
    EXPECT_TRUE(c.from_window);
    if (name == "PROG0003.EXE") {
      // The infection cut off: the first 200 bytes stay.
      ASSERT_EQ(ahead.StartRepair(c.handle), StepResult::kDone);
      ahead.Seek(c.handle, 200);
      ahead.Truncate(c.handle);
      EXPECT_EQ(ahead.FinishRepair(c.handle), StepResult::kDone);
      ahead.Close(c.handle);
      EXPECT_EQ(tmp_.Read("d/" + name),
                samples::Bytes(infected.begin(), infected.begin() + 200));
    } else {
      EXPECT_EQ(ahead.EraseChecked(c.handle), StepResult::kDone);
      ahead.Close(c.handle);
      EXPECT_FALSE(tmp_.Exists("d/" + name));
    }
  }
}

// The file changes after the window read it and before the repair or the
// erase: neither is made, and the file is to be looked at again, whatever
// the change (the bytes, the size, the time stamp, another file under the
// name, a link, a FIFO, no file).
TEST_F(ReadAheadTest, AFileChangedSinceTheWindowReadItIsLookedAtAgain) {
  struct Change {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  const auto rewrite = [](const std::string& path, std::size_t at) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::uint8_t byte = 0x5A;
    ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(at)), 1);
    ::close(fd);
  };
  const std::vector<Change> changes = {
      {"a header byte", [&](const std::string& p) { rewrite(p, 10); }},
      {"a byte no check read", [&](const std::string& p) { rewrite(p, 100); }},
      {"cut",
       [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 900), 0); }},
      {"time stamp",
       [](const std::string& p) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"another file with the same bytes",
       [&](const std::string& p) {
         tmp_.Write("other.tmp", testing::ReadFileBytes(p));
         ASSERT_EQ(::rename((tmp_ / "other.tmp").c_str(), p.c_str()), 0);
       }},
      {"a link now",
       [](const std::string& p) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         ASSERT_EQ(::symlink("PROG0000.EXE", p.c_str()), 0);
       }},
      {"a FIFO now",
       [](const std::string& p) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
       }},
      {"gone", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }},
  };
  int n = 0;
  for (const Change& change : changes) {
    for (const bool erase : {false, true}) {
      SCOPED_TRACE(std::string(change.name) + (erase ? ", erase" : ", repair"));
      const std::string dir = "d" + std::to_string(n++);
      MakeTree(dir, 4);
      LetSettle();
      const std::string d = tmp_ / dir;
      const std::string path = d + "/PROG0003.EXE";
      PosixFiles ahead;
      ahead.UseReadAhead(Config());
      ahead.ChangeDirectory(P(d));
      WalkTo(ahead, "PROG0003.EXE");
      const WindowCheck c = OpenAndRead(ahead, path);
      ASSERT_TRUE(c.from_window);
      change.make(path);
      struct stat before {};
      const bool there = ::lstat(path.c_str(), &before) == 0;
      const samples::Bytes bytes = there && S_ISREG(before.st_mode)
                                       ? testing::ReadFileBytes(path)
                                       : samples::Bytes{};
      EXPECT_EQ(
          erase ? ahead.EraseChecked(c.handle) : ahead.StartRepair(c.handle),
          StepResult::kChanged);
      ahead.Close(c.handle);
      struct stat after {};
      EXPECT_EQ(::lstat(path.c_str(), &after) == 0, there);
      if (there) {
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (S_ISREG(after.st_mode)) {
          EXPECT_EQ(testing::ReadFileBytes(path), bytes);
        }
      }
    }
  }
}

// In a run that may write, a file that another run holds alone (it is
// changing it in place) is not read ahead: the check opens it itself,
// and waits for it.
TEST_F(ReadAheadTest, AFileAnotherRunChangesIsNotReadAhead) {
  MakeTree("d", 12);
  LetSettle();
  const std::string d = tmp_ / "d";
  const int held = ::open((d + "/PROG0005.EXE").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
  PosixFiles ahead;
  ReadAheadConfig config = Config();
  config.shared_lock = true;
  ahead.UseReadAhead(config);
  ahead.ChangeDirectory(P(d));
  WalkTo(ahead, "PROG0005.EXE");
  // The other run is done; the check now reads the file as it is.
  ::close(held);
  const WindowCheck c = OpenAndRead(ahead, d + "/PROG0005.EXE");
  ASSERT_NE(c.handle, kNoFile);
  EXPECT_FALSE(c.from_window);
  ahead.Close(c.handle);
  // The others were read ahead: 12 programs and SUB/INNER.EXE is not
  // listed yet, LINK.EXE is no regular file.
  EXPECT_GE(HostProbe::CountsOf(ahead).read_ahead, 11u);
}

// A check reads the file without marking it as used: its access time
// stays as it was, however the check is made.
TEST_F(ReadAheadTest, ChecksLeaveTheAccessTimeAsItWas) {
  int n = 0;
  for (const bool ahead : {false, true}) {
    for (const bool writes : {false, true}) {
      SCOPED_TRACE(std::string(ahead ? "read ahead" : "direct") +
                   (writes ? ", a run that writes" : ", a run that reads"));
      const std::string dir = "t" + std::to_string(n++);
      MakeTree(dir, 6);
      const std::string path = tmp_ / (dir + "/PROG0003.EXE");
      // Older than the change time: a read would make it now.
      const timespec times[2] = {{1'000'000'000, 0}, {0, UTIME_OMIT}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      LetSettle();
      PosixFiles files;
      if (!writes) files.KeepChecksReadOnly();
      if (ahead) files.UseReadAhead(Config());
      files.ChangeDirectory(P(tmp_ / dir));
      if (ahead) WalkTo(files, "PROG0003.EXE");
      EXPECT_TRUE(Check(files, path).opened);
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'000);
    }
  }
}

// A stop of the walk (the listings given back) and the end of the program
// (the work ahead dropped) leave no descriptor behind and no worker busy.
TEST_F(ReadAheadTest, StopAndProgramEndDropTheWorkAheadWithoutLeaks) {
  MakeTree("d", 400);
  MakeTree("d/SUB/deeper", 50);
  LetSettle();
  const std::size_t at_start = testing::OpenDescriptorCount();
  // What the walk itself holds down there: its chain of directories.
  std::size_t chain = 0;
  {
    PosixFiles plain;
    plain.ChangeDirectory(P(tmp_ / "d/SUB/deeper"));
    chain = testing::OpenDescriptorCount() - at_start;
  }
  {
    PosixFiles ahead;
    ahead.UseReadAhead(Config(8));
    ahead.ChangeDirectory(P(tmp_ / "d"));
    SearchRec outer;
    ahead.FindFirst(P("*.*"), 0x37, outer);
    ahead.ChangeDirectory(P(tmp_ / "d/SUB/deeper"));
    SearchRec inner;
    ahead.FindFirst(P("*.*"), 0x37, inner);
    for (int i = 0; i < 10 && ahead.DosError() == 0; ++i) ahead.FindNext(inner);
    // A key stop: every listing is given back, the deepest first.
    ahead.FindClose(inner);
    ahead.FindClose(outer);
    HostProbe::WaitIdle(ahead);
    const ReadAhead::Counts counts = HostProbe::CountsOf(ahead);
    EXPECT_EQ(counts.entries, 0u);
    EXPECT_EQ(counts.contents, 0u);
    EXPECT_EQ(counts.descriptors, 0u);
    EXPECT_EQ(testing::OpenDescriptorCount() - at_start, chain);
  }
  EXPECT_EQ(testing::OpenDescriptorCount(), at_start);

  {
    // Ctrl-C, Q at a prompt, any end of the program: the exit procedure
    // drops the work ahead while a listing is open and read ahead.
    PosixFiles ahead;
    ahead.UseReadAhead(Config(8));
    ahead.ChangeDirectory(P(tmp_ / "d"));
    SearchRec rec;
    ahead.FindFirst(P("*.*"), 0x37, rec);
    ahead.DropReadAhead();
    EXPECT_EQ(HostProbe::CountsOf(ahead).descriptors, 0u);
    // The listing goes on, read by the walk itself, to its end.
    const std::size_t rest = ListRest(ahead, rec).size();
    EXPECT_EQ(rest, 400u + 4u);  // the programs, NOTE, TINY, SUB, LINK
    EXPECT_EQ(testing::OpenDescriptorCount() - at_start, chain - 2);
  }
  EXPECT_EQ(testing::OpenDescriptorCount(), at_start);
}

// What a walk of the tree below the current directory sees: every entry
// as listed, every check's answers, every directory it could not enter.
struct Seen {
  std::vector<std::string> lines;
  int entered = 0;
  int refused = 0;
};

// A walk with read-ahead lets the window read the first listing (the
// root's) to its end before it takes a step: whatever the listing's order,
// its candidates are read ahead before the walk may go down a chain and
// run out of descriptors, after which nothing is read ahead any more.
Seen WalkAndCheck(PosixFiles& files, const std::string& root) {
  Seen seen;
  const TreeWalk walk =
      WalkTree(files, root, [&](const std::string& path, const SearchRec& rec) {
        if (seen.lines.empty() && HostProbe::ReadAheadOf(files) != nullptr) {
          HostProbe::WaitIdle(files);
        }
        seen.lines.push_back(path + " " + std::to_string(rec.attribute) + " " +
                             std::to_string(rec.size));
        if ((rec.attribute & kAttrDirectory) != 0) return;
        const CheckAnswers a = Check(files, path);
        seen.lines.back() += " " + std::to_string(a.opened) + " " +
                             std::to_string(a.entry) + " " +
                             std::to_string(a.block.size()) + " " +
                             std::to_string(a.block.empty() ? 0 : a.block[3]);
      });
  seen.entered = walk.entered;
  seen.refused = walk.refused;
  return seen;
}

// Under a descriptor limit low enough to matter, the workers hold no more
// descriptors than their share of it, the window keeps to its bounds, and
// the walk sees exactly what a walk without read-ahead sees, down to the
// level where both run out of descriptors in a deep chain.
TEST_F(ReadAheadTest, WindowKeepsItsBoundsUnderALowDescriptorLimit) {
  MakeTree("wide", 500);
  MakeTree("wide/SUB/a", 200);
  MakeTree("wide/SUB/a/b", 200);
  int fd = ::open((tmp_ / "wide").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 300; ++i) {  // a chain deeper than the limit allows
    ASSERT_EQ(::mkdirat(fd, "c", 0755), 0);
    const int next = ::openat(fd, "c", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  LetSettle();
  const std::string root = tmp_ / "wide";
  const auto walk = [&](unsigned threads, ReadAhead::Counts* counts) {
    const rlimit low{160, 160};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return Seen{};
    PosixFiles child;
    child.UseReadAhead(Config(threads));
    child.ChangeDirectory(P(root));
    Seen seen = WalkAndCheck(child, root);
    if (counts != nullptr && HostProbe::ReadAheadOf(child) != nullptr) {
      *counts = HostProbe::CountsOf(child);
    }
    return seen;
  };
  // Each walk in a child of its own, which reports what it saw in a file.
  const auto in_child = [&](unsigned threads, const std::string& report) {
    return RunInChild(root, false, [&] {
      ReadAhead::Counts counts;
      const Seen seen = walk(threads, &counts);
      if (seen.lines.empty()) return kChildCannot;
      std::FILE* out = std::fopen(report.c_str(), "w");
      if (out == nullptr) return 10;
      std::fprintf(out, "entered %d refused %d\n", seen.entered, seen.refused);
      for (const std::string& line : seen.lines) {
        std::fprintf(out, "%s\n", line.c_str());
      }
      std::fclose(out);
      // (160 - 64) / 16 = 6 descriptors for the workers at most.
      if (threads > 1 && counts.most_descriptors > 6) return 11;
      if (counts.most_entries > ReadAheadBounds{}.entries + 64 * 310) {
        return 12;
      }
      if (counts.most_contents > ReadAheadBounds{}.contents) return 13;
      if (threads > 1 && counts.read_ahead == 0) return 14;
      return 0;
    });
  };
  const std::string direct = tmp_ / "direct.txt";
  const std::string ahead = tmp_ / "ahead.txt";
  const int code = in_child(1, direct);
  if (code == kChildCannot) GTEST_SKIP() << "cannot lower the descriptor limit";
  ASSERT_EQ(code, 0);
  ASSERT_EQ(in_child(8, ahead), 0);
  const auto direct_text = tmp_.Read("direct.txt");
  const auto ahead_text = tmp_.Read("ahead.txt");
  EXPECT_GT(direct_text.size(), 1000u);
  // The limit was reached: the chain was not walked to its bottom.
  int entered = 0, refused = 0;
  ASSERT_EQ(std::sscanf(reinterpret_cast<const char*>(direct_text.data()),
                        "entered %d refused %d", &entered, &refused),
            2);
  EXPECT_LT(entered, 300);
  EXPECT_GT(entered, 10);
  EXPECT_TRUE(direct_text == ahead_text)
      << std::string(direct_text.begin(), direct_text.begin() + 40) << " / "
      << std::string(ahead_text.begin(), ahead_text.begin() + 40);
}

// A directory listed ahead, then replaced under its name before the walk
// enters it (by another user who may write the tree): the walk's own
// open shows another directory, a link it does not follow, or nothing,
// and the listing made ahead is dropped. The walk sees what is there now,
// exactly as a walk without read-ahead does; unchanged, it takes the
// listing made ahead.
TEST_F(ReadAheadTest, AListingMadeAheadOfADirectoryReplacedSinceIsDropped) {
  ASSERT_EQ(::chmod(tmp_.Path().c_str(), 0755), 0);  // for the other user
  struct Swap {
    const char* name;
    std::function<int(const std::string& d)> make;  // 0 when done
  };
  const auto moved = [](const std::string& d) {
    return ::rename((d + "/SUB").c_str(), (d + "/SUB.OLD").c_str());
  };
  const std::vector<Swap> swaps = {
      {"unchanged", [](const std::string&) { return 0; }},
      {"another directory",
       [&](const std::string& d) {
         return moved(d) != 0
                    ? 1
                    : ::rename((d + "/OTHER").c_str(), (d + "/SUB").c_str());
       }},
      {"a link to another directory",
       [&](const std::string& d) {
         return moved(d) != 0 ? 1 : ::symlink("OTHER", (d + "/SUB").c_str());
       }},
      {"gone", moved},
  };
  int n = 0;
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.name);
    const std::string dir = "s" + std::to_string(n++);
    MakeTree(dir, 20);
    tmp_.MakeDir(dir + "/OTHER");
    tmp_.Write(dir + "/OTHER/OTHER.EXE", Sample(2000, 434));
    LetSettle();
    const std::string d = tmp_ / dir;
    PosixFiles ahead;
    ahead.UseReadAhead(Config());
    ahead.ChangeDirectory(P(d));
    SearchRec rec;
    ahead.FindFirst(P("*.*"), 0x37, rec);
    HostProbe::WaitIdle(ahead);  // SUB and OTHER listed ahead
    ASSERT_EQ(HostProbe::CountsOf(ahead).directories, 2u);
    ASSERT_EQ(RunInChild(d, true, [&] { return swap.make(d); }), 0);
    while (ahead.DosError() == 0 && S(rec.name) != "SUB") ahead.FindNext(rec);
    ASSERT_EQ(ahead.DosError(), 0);
    ahead.ChangeDirectory(P(d + "/SUB"));
    // The direct walk's step into the directory, from its listing of d.
    PosixFiles direct;
    direct.ChangeDirectory(P(d));
    SearchRec outer;
    direct.FindFirst(P("*.*"), 0x37, outer);
    direct.ChangeDirectory(P(d + "/SUB"));
    const std::uint16_t entered = direct.IoResult();
    ASSERT_EQ(ahead.IoResult(), entered);
    if (entered == 0) {
      SearchRec a, b;
      ahead.FindFirst(P("*.*"), 0x37, a);
      direct.FindFirst(P("*.*"), 0x37, b);
      std::vector<std::string> seen, want;
      for (const SearchRec& r : ListRest(ahead, a)) seen.push_back(S(r.name));
      for (const SearchRec& r : ListRest(direct, b)) want.push_back(S(r.name));
      EXPECT_EQ(seen, want);
      EXPECT_EQ(seen.size(), 1u);
      ahead.ChangeDirectory(P(".."));
    }
    const ReadAhead::Counts counts = HostProbe::CountsOf(ahead);
    EXPECT_EQ(counts.adopted, std::string(swap.name) == "unchanged" ? 1u : 0u);
    EXPECT_EQ(counts.prelisted, 2u);
    (void)ListRest(ahead, rec);
    EXPECT_EQ(HostProbe::CountsOf(ahead).directories, 0u);
  }
}

// On a wide tree (hundreds of small directories) and a deep one (a chain
// far longer than the directories that may be listed ahead), the work
// ahead lists directories ahead of the walk, which takes them, and keeps
// to its bounds: directories open ahead, descriptors, entries, contents.
// The walk sees exactly what a walk without read-ahead sees.
TEST_F(ReadAheadTest, ListingsMadeAheadKeepToTheirBoundsOnWideAndDeepTrees) {
  MakeTree("wide", 4);
  for (int i = 0; i < 300; ++i) MakeTree("wide/D" + std::to_string(i), 6);
  tmp_.MakeDir("deep");
  constexpr int kLevels = 1500;
  {
    int fd = ::open((tmp_ / "deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kLevels; ++i) {
      ASSERT_EQ(::mkdirat(fd, "c", 0755), 0);
      const int file = ::openat(fd, "PROG.EXE", O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(file, 0);
      const samples::Bytes bytes = Sample(1200, i % 7 == 0 ? 511 : 0);
      ASSERT_EQ(::write(file, bytes.data(), bytes.size()),
                static_cast<ssize_t>(bytes.size()));
      ::close(file);
      const int next = ::openat(fd, "c", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      ASSERT_GE(next, 0);
      fd = next;
    }
    ::close(fd);
  }
  LetSettle();
  for (const char* tree : {"wide", "deep"}) {
    SCOPED_TRACE(tree);
    const std::string root = tmp_ / tree;
    PosixFiles direct;
    direct.ChangeDirectory(P(root));
    const Seen want = WalkAndCheck(direct, root);
    const std::size_t at_start = testing::OpenDescriptorCount();
    PosixFiles ahead;
    ahead.UseReadAhead(Config(8));
    ahead.ChangeDirectory(P(root));
    // Descriptors held beyond the walk's own (two a level), at each
    // directory the walk meets.
    std::size_t most_beyond = 0;
    Seen seen;
    const TreeWalk walk =
        WalkTree(ahead, root, [&](const std::string& path, const SearchRec& r) {
          if (seen.lines.empty()) HostProbe::WaitIdle(ahead);
          seen.lines.push_back(path + " " + std::to_string(r.attribute) + " " +
                               std::to_string(r.size));
          if ((r.attribute & kAttrDirectory) != 0) {
            const std::size_t levels =
                static_cast<std::size_t>(
                    std::count(path.begin() + static_cast<long>(root.size()),
                               path.end(), '/')) +
                1;
            const std::size_t open = testing::OpenDescriptorCount() - at_start;
            if (open > 2 * levels) {
              most_beyond = std::max(most_beyond, open - 2 * levels);
            }
            return;
          }
          const CheckAnswers a = Check(ahead, path);
          seen.lines.back() += " " + std::to_string(a.opened) + " " +
                               std::to_string(a.entry) + " " +
                               std::to_string(a.block.size()) + " " +
                               std::to_string(a.block.empty() ? 0 : a.block[3]);
        });
    seen.entered = walk.entered;
    seen.refused = walk.refused;
    EXPECT_EQ(seen.lines, want.lines);
    EXPECT_EQ(seen.entered, want.entered);
    EXPECT_EQ(seen.refused, 0);
    const ReadAhead::Counts counts = HostProbe::CountsOf(ahead);
    EXPECT_LE(counts.most_directories, kMostListedAhead);
    EXPECT_GT(counts.adopted, std::string(tree) == "wide" ? 250u : 1000u);
    EXPECT_LE(most_beyond, kMostListedAhead + 8 + 2);
    EXPECT_LE(counts.most_contents, ReadAheadBounds{}.contents);
    // The listings the walk went down from keep theirs (a few each).
    EXPECT_LE(counts.most_entries,
              ReadAheadBounds{}.entries + 64 * (kLevels + 10));
    EXPECT_EQ(counts.directories, 0u);
  }
}

}  // namespace
}  // namespace velk::posix
