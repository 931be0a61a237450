// The host's files as a check holds them: opened for reading only, shared
// with other runs' checks and waited for while another run changes them,
// compared with what was read before a repair is put in place, never
// extended, erased only through the checked file, and a read-only state
// that a replacement never needs to lift.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <string>

#include "host/posix/posix_lock.h"
#include "posix/posix_fixture.h"

namespace velk::posix {
namespace {

std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  }
  return bytes;
}

// The access mode of every descriptor of this process on `path`.
std::vector<int> AccessModesOn(const std::string& path) {
  std::vector<int> modes;
  for (const std::string& fd : testing::NamesIn("/proc/self/fd")) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + fd;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != path) {
      continue;
    }
    std::ifstream info("/proc/self/fdinfo/" + fd);
    std::string key;
    std::string value;
    while (info >> key >> value) {
      if (key == "flags:")
        modes.push_back(std::stoi(value, nullptr, 8) & O_ACCMODE);
    }
  }
  return modes;
}

TEST_F(HostFilesTest, ACheckOpensForReadingOnly) {
  tmp_.Write("V.EXE", Bytes(3000, 1));
  const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(AccessModesOn(tmp_ / "V.EXE"), std::vector<int>{O_RDONLY});
  // What a DOS program may do with a read/write handle still works: the
  // write access is taken when it writes, on the same file.
  const std::uint8_t byte = 9;
  files_.Seek(f, 5);
  files_.Write(f, std::span(&byte, 1), nullptr);
  EXPECT_EQ(files_.IoResult(), 0);
  EXPECT_EQ(AccessModesOn(tmp_ / "V.EXE"), std::vector<int>{O_RDWR});
  files_.Close(f);
  EXPECT_EQ(tmp_.Read("V.EXE")[5], 9);
  EXPECT_TRUE(AccessModesOn(tmp_ / "V.EXE").empty());
}

// A run that repairs and erases nothing: its checks only read. They take
// no lock that a run changing the file in place would wait for, hold no
// descriptor of the directory, and whatever would write through them is
// refused, leaving the file and its stamp exactly as they were.
TEST_F(HostFilesTest, ChecksOfARunThatWritesNothingOnlyRead) {
  const std::vector<std::uint8_t> bytes = Bytes(3000, 1);
  tmp_.Write("V.EXE", bytes);
  struct stat before {};
  ASSERT_EQ(::stat((tmp_ / "V.EXE").c_str(), &before), 0);
  files_.KeepChecksReadOnly();
  const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(AccessModesOn(tmp_ / "V.EXE"), std::vector<int>{O_RDONLY});
  EXPECT_EQ(DescriptorsTaken(), 1);  // the file, no directory beside it
  const int other = ::open((tmp_ / "V.EXE").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  EXPECT_EQ(TakeLock(other, LockKind::kExclusive, std::chrono::milliseconds(0)),
            LockResult::kTaken);
  ::close(other);
  EXPECT_EQ(ReadWhole(f), bytes);

  const std::uint8_t byte = 9;
  files_.Seek(f, 5);
  EXPECT_EQ(files_.Write(f, std::span(&byte, 1), nullptr), 0);
  EXPECT_EQ(files_.IoResult(), kErrAccessDenied);
  files_.Truncate(f);
  EXPECT_EQ(files_.IoResult(), kErrAccessDenied);
  files_.SetTimeStamp(f, PackedTime{0x1234, 0x5678});
  EXPECT_EQ(files_.DosError(), kErrAccessDenied);
  EXPECT_EQ(files_.StartRepair(f), StepResult::kFailed);
  EXPECT_EQ(files_.EraseChecked(f), StepResult::kFailed);
  files_.Close(f);
  EXPECT_EQ(tmp_.Read("V.EXE"), bytes);
  struct stat after {};
  ASSERT_EQ(::stat((tmp_ / "V.EXE").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(DescriptorsTaken(), 0);
}

// A check right after the listing delivered the entry takes the listing's
// look for it. Should the name lead to something else by then, a run that
// writes nothing reads that (a FIFO refuses the reads, at once, without a
// prompt) and a run that may write refuses it at the open.
TEST_F(HostFilesTest, AnEntrySwappedAfterTheListingLookedIsNeverWaitedFor) {
  for (const bool writes_nothing : {true, false}) {
    SCOPED_TRACE(writes_nothing);
    PosixFiles files;
    files.ChangeDirectory(P(tmp_.Path()));
    if (writes_nothing) files.KeepChecksReadOnly();
    tmp_.Write("V.EXE", Bytes(3000, 1));
    SearchRec rec;
    files.FindFirst(P("*.*"), 0x37, rec);
    ASSERT_EQ(files.DosError(), 0);
    ASSERT_EQ(S(rec.name), "V.EXE");
    ASSERT_EQ(::unlink((tmp_ / "V.EXE").c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp_ / "V.EXE").c_str(), 0644), 0);
    const FileHandle f = files.Open(P("V.EXE"), kOpenReadWrite);
    if (writes_nothing) {
      ASSERT_NE(f, kNoFile);
      std::array<std::uint8_t, 30> header{};
      std::uint16_t moved = 99;
      files.Read(f, header, &moved);
      EXPECT_EQ(moved, 0);
      EXPECT_NE(files.IoResult(), 0);
      files.Close(f);
    } else {
      EXPECT_EQ(f, kNoFile);
      EXPECT_EQ(files.IoResult(), kErrAccessDenied);
    }
    files.FindClose(rec);
    ASSERT_EQ(::unlink((tmp_ / "V.EXE").c_str()), 0);
  }
  EXPECT_EQ(DescriptorsTaken(), 0);
}

// Another process holds the file alone for `hold`: with `record`, as a
// run's change in place does, its recovery record beside the file and
// locked; without, a process that shows nothing of a run.
pid_t HoldAlone(const std::string& path, std::chrono::milliseconds hold,
                int ready, bool record = true) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || TakeLock(fd, LockKind::kExclusive) != LockResult::kTaken) {
      ::_exit(1);
    }
    if (record) {
      const std::size_t slash = path.rfind('/');
      const std::string record_path = path.substr(0, slash + 1) +
                                      ".velkscan-record-" +
                                      path.substr(slash + 1);
      const int rec = ::open(record_path.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (rec < 0 ||
          TakeLock(rec, LockKind::kExclusive) != LockResult::kTaken) {
        ::_exit(1);
      }
      (void)!::write(ready, "x", 1);
      ::usleep(static_cast<useconds_t>(hold.count() * 1000));
      ::unlink(record_path.c_str());
      ::_exit(0);
    }
    (void)!::write(ready, "x", 1);
    ::usleep(static_cast<useconds_t>(hold.count() * 1000));
    ::_exit(0);
  }
  char c = 0;
  (void)!::read(ready - 1, &c, 1);
  return pid;
}

TEST_F(HostFilesTest, AFileAnotherRunChangesIsWaitedForBriefly) {
  tmp_.Write("V.EXE", Bytes(3000, 1));
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(pipe_fds[1], pipe_fds[0] + 1);
  struct Row {
    std::chrono::milliseconds hold;
    bool opened;
  };
  for (const Row row :
       {Row{std::chrono::milliseconds(300), true},
        Row{kLockWait + std::chrono::milliseconds(1500), false}}) {
    SCOPED_TRACE(row.hold.count());
    const pid_t other = HoldAlone(tmp_ / "V.EXE", row.hold, pipe_fds[1]);
    const auto start = std::chrono::steady_clock::now();
    const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    if (row.opened) {
      EXPECT_NE(f, kNoFile);
      files_.Close(f);
    } else {
      EXPECT_EQ(f, kNoFile);
      EXPECT_EQ(files_.IoResult(), kErrLockViolation);
      EXPECT_LT(waited, kLockWait + std::chrono::milliseconds(1000));
    }
    int status = 0;
    ::waitpid(other, &status, 0);
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// A lock that no record of a run stands beside is not taken for a run at
// work: the check reads the file at once, and nothing is written to it.
TEST_F(HostFilesTest, ALockOfAnotherProcessIsNotWaitedForAndKeepsTheFile) {
  const std::vector<std::uint8_t> bytes = Bytes(3000, 1);
  tmp_.Write("V.EXE", bytes);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(pipe_fds[1], pipe_fds[0] + 1);
  const pid_t other =
      HoldAlone(tmp_ / "V.EXE", kLockWait + kLockWait, pipe_fds[1], false);
  const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(ReadWhole(f), bytes);
  EXPECT_EQ(files_.StartRepair(f), StepResult::kLockedElsewhere);
  EXPECT_EQ(files_.EraseChecked(f), StepResult::kLockedElsewhere);
  const std::uint8_t byte = 9;
  files_.Seek(f, 5);
  EXPECT_EQ(files_.Write(f, std::span(&byte, 1), nullptr), 0);
  EXPECT_NE(files_.IoResult(), 0);
  files_.Close(f);
  EXPECT_EQ(tmp_.Read("V.EXE"), bytes);
  ::kill(other, SIGKILL);
  int status = 0;
  ::waitpid(other, &status, 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// The file's image with a byte changed, as a repair makes it.
void ChangeOneByte(PosixFiles& files, FileHandle f, std::int32_t at) {
  const std::uint8_t byte = 0xEE;
  files.Seek(f, at);
  files.Write(f, std::span(&byte, 1), nullptr);
}

TEST_F(HostFilesTest, AFileChangedSinceTheCheckReadItIsNotRepaired) {
  const std::vector<std::uint8_t> old = Bytes(3000, 1);
  struct Row {
    const char* what;
    std::function<void()> change;  // by another program, after the read
  };
  const Row rows[] = {
      {"a byte that was read",
       [&] {
         std::vector<std::uint8_t> other = old;
         other[2990] ^= 1;
         testing::WriteFileBytes(tmp_ / "V.EXE", other);
       }},
      {"grown",
       [&] {
         std::vector<std::uint8_t> other = old;
         other.push_back(0);
         testing::WriteFileBytes(tmp_ / "V.EXE", other);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tmp_.Write("V.EXE", old);
    const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
    std::vector<std::uint8_t> head(30), tail(100);
    files_.Read(f, head, nullptr);
    files_.Seek(f, 2900);
    std::uint16_t moved = 0;
    files_.Read(f, tail, &moved);
    row.change();
    const std::vector<std::uint8_t> now = tmp_.Read("V.EXE");
    ASSERT_EQ(files_.StartRepair(f), StepResult::kDone);
    ChangeOneByte(files_, f, 14);
    EXPECT_EQ(files_.FinishRepair(f), StepResult::kChanged);
    files_.Close(f);
    EXPECT_EQ(tmp_.Read("V.EXE"), now);
    EXPECT_EQ(testing::NamesIn(tmp_.Path()), std::vector<std::string>{"V.EXE"});
  }
}

TEST_F(HostFilesTest, ARepairNeverExtendsAFile) {
  const std::vector<std::uint8_t> old = Bytes(3000, 1);
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "in place" : "replaced");
    tmp_.Write("V.EXE", old);
    if (linked) {
      ASSERT_EQ(::link((tmp_ / "V.EXE").c_str(), (tmp_ / "L").c_str()), 0);
    }
    const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
    ASSERT_EQ(files_.StartRepair(f), StepResult::kDone);
    ChangeOneByte(files_, f, 3000);
    EXPECT_EQ(files_.FinishRepair(f), StepResult::kFailed);
    files_.Close(f);
    EXPECT_EQ(tmp_.Read("V.EXE"), old);
    ::unlink((tmp_ / "L").c_str());
    EXPECT_EQ(testing::NamesIn(tmp_.Path()), std::vector<std::string>{"V.EXE"});
  }
}

TEST_F(HostFilesTest, EraseActsOnlyOnTheCheckedFile) {
  testing::TempDir outside;
  const std::vector<std::uint8_t> mine = Bytes(2000, 1);
  const std::vector<std::uint8_t> theirs = Bytes(2000, 2);
  struct Row {
    const char* what;
    std::function<void()> before;  // after the check, before the erase
    StepResult result;
    bool name_gone;
  };
  const Row rows[] = {
      {"the file itself", [] {}, StepResult::kDone, true},
      // A link to a file outside the tree loses its name in the tree only.
      {"a link to a file outside",
       [&] {
         outside.Write("O.EXE", theirs);
         ASSERT_EQ(::unlink((tmp_ / "V.EXE").c_str()), 0);
         ASSERT_EQ(
             ::link((outside / "O.EXE").c_str(), (tmp_ / "V.EXE").c_str()), 0);
       },
       StepResult::kChanged, false},
      // The checked file moved away: left alone, and said.
      {"moved away",
       [&] {
         ASSERT_EQ(::rename((tmp_ / "V.EXE").c_str(), (tmp_ / "MOVED").c_str()),
                   0);
       },
       StepResult::kFailed, true},
      // Erased by another run meanwhile: what was wanted.
      {"erased meanwhile",
       [&] { ASSERT_EQ(::unlink((tmp_ / "V.EXE").c_str()), 0); },
       StepResult::kDone, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tmp_.Write("V.EXE", mine);
    const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
    ASSERT_NE(f, kNoFile);
    row.before();
    EXPECT_EQ(files_.EraseChecked(f), row.result);
    files_.Close(f);
    EXPECT_EQ(tmp_.Exists("V.EXE"), !row.name_gone);
    if (outside.Exists("O.EXE")) {
      EXPECT_EQ(outside.Read("O.EXE"), theirs);
    }
    if (tmp_.Exists("MOVED")) {
      EXPECT_EQ(tmp_.Read("MOVED"), mine);
    }
    ::unlink((tmp_ / "V.EXE").c_str());
    ::unlink((tmp_ / "MOVED").c_str());
    ::unlink((outside / "O.EXE").c_str());
  }
  // A file with a second name outside keeps its content: only the name in
  // the tree goes, and nothing is wiped.
  outside.Write("O.EXE", theirs);
  ASSERT_EQ(::link((outside / "O.EXE").c_str(), (tmp_ / "V.EXE").c_str()), 0);
  const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
  EXPECT_EQ(files_.EraseChecked(f), StepResult::kDone);
  files_.Close(f);
  EXPECT_FALSE(tmp_.Exists("V.EXE"));
  EXPECT_EQ(outside.Read("O.EXE"), theirs);
}

TEST_F(HostFilesTest, AReplacementNeedsNoReadOnlyStateLifted) {
  const std::vector<std::uint8_t> old = Bytes(3000, 1);
  tmp_.Write("V.EXE", old, 0444);
  const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
  ASSERT_NE(f, kNoFile);
  // The check clears the read-only state: the file is not changed for it.
  files_.SetAttributes(P("V.EXE"), 0);
  EXPECT_EQ(files_.DosError(), 0);
  EXPECT_EQ(ModeOf(tmp_ / "V.EXE"), 0444u);
  ASSERT_EQ(files_.StartRepair(f), StepResult::kDone);
  ChangeOneByte(files_, f, 14);
  ASSERT_EQ(files_.FinishRepair(f), StepResult::kDone);
  EXPECT_EQ(ModeOf(tmp_ / "V.EXE"), 0444u);  // the replacement's own mode
  files_.SetAttributes(P("V.EXE"), kAttrReadOnly | kAttrArchive);
  EXPECT_EQ(files_.DosError(), 0);
  files_.Close(f);
  EXPECT_EQ(ModeOf(tmp_ / "V.EXE"), 0444u);
  EXPECT_EQ(tmp_.Read("V.EXE")[14], 0xEE);
}

}  // namespace
}  // namespace velk::posix
