// The repair transaction on the host: held back until it is finished, then
// put in place all at once, or not at all.
#include "host/posix/posix_repair.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <random>

#include "host/posix/posix_leftovers.h"
#include "host/posix/posix_recovery.h"
#include "posix/posix_fixture.h"
#include "support/test_seed.h"

namespace velk::posix {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  return bytes;
}

// The old file: 2,438 bytes. The repair: new words at 14 and 20, cut at
// 2,000 bytes, new size fields at 2.
const std::vector<std::uint8_t> kOld = Pattern(2438, 1);

std::vector<std::uint8_t> Repaired() {
  std::vector<std::uint8_t> bytes(kOld.begin(), kOld.begin() + 2000);
  for (std::size_t i = 14; i < 18; ++i) bytes[i] = 0xAA;
  for (std::size_t i = 20; i < 24; ++i) bytes[i] = 0xBB;
  bytes[2] = 0xD0, bytes[3] = 0x01, bytes[4] = 0x04, bytes[5] = 0x00;
  return bytes;
}

// Carries out the repair steps through the service, as the engine does.
void RepairSteps(PosixFiles& files, FileHandle f, PackedTime stamp) {
  const std::uint8_t ss_sp[] = {0xAA, 0xAA, 0xAA, 0xAA};
  const std::uint8_t ip_cs[] = {0xBB, 0xBB, 0xBB, 0xBB};
  const std::uint8_t sizes[] = {0xD0, 0x01, 0x04, 0x00};
  files.Seek(f, 14);
  files.Write(f, ss_sp, nullptr);
  files.Seek(f, 20);
  files.Write(f, ip_cs, nullptr);
  files.Seek(f, 2000);
  files.Truncate(f);
  EXPECT_EQ(files.FileSize(f), 2000);
  files.Seek(f, 2);
  files.Write(f, sizes, nullptr);
  files.SetTimeStamp(f, stamp);
}

using testing::NamesIn;

// F0.EXE ... as the old file; every second one has a second link, so that
// it is repaired in place.
void WriteOldFiles(const testing::TempDir& tmp, int count) {
  for (int i = 0; i < count; ++i) {
    tmp.Write("F" + std::to_string(i) + ".EXE", kOld);
  }
  for (int i = 0; i < count; i += 2) {
    const std::string name = tmp / ("F" + std::to_string(i) + ".EXE");
    ::unlink((name + ".LINK").c_str());
    ASSERT_EQ(::link(name.c_str(), (name + ".LINK").c_str()), 0);
  }
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

const PackedTime kStamp = PackTime({1995, 7, 14, 12, 30, 10});

TEST_F(HostFilesTest, RepairIsHeldBackUntilFinished) {
  tmp_.Write("V.EXE", kOld, 0640);
  const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
  ASSERT_NE(f, kNoFile);
  ASSERT_EQ(files_.StartRepair(f), StepResult::kDone);
  RepairSteps(files_, f, kStamp);
  EXPECT_EQ(files_.IoResult(), 0);
  // Nothing has reached the file yet; reads see the repaired image.
  EXPECT_EQ(tmp_.Read("V.EXE"), kOld);
  EXPECT_EQ(ReadWhole(f), Repaired());
  EXPECT_EQ(files_.GetTimeStamp(f), kStamp);
  // A repair left unfinished changes nothing.
  files_.Close(f);
  EXPECT_EQ(tmp_.Read("V.EXE"), kOld);
  EXPECT_EQ(NamesIn(tmp_.Path()), std::vector<std::string>{"V.EXE"});
}

TEST_F(HostFilesTest, SingleLinkIsReplacedWithModeOwnerAndStampKept) {
  tmp_.Write("V.EXE", kOld, 0750);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((tmp_ / "V.EXE").c_str(), 1234, 5678), 0);
  }
  const struct stat before = StatOf(tmp_ / "V.EXE");

  const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
  ASSERT_NE(f, kNoFile);
  ASSERT_EQ(files_.StartRepair(f), StepResult::kDone);
  RepairSteps(files_, f, kStamp);
  ASSERT_EQ(files_.FinishRepair(f), StepResult::kDone);
  // The handle now works on the repaired file.
  EXPECT_EQ(files_.FileSize(f), 2000);
  EXPECT_EQ(ReadWhole(f), Repaired());
  files_.Close(f);
  EXPECT_EQ(files_.IoResult(), 0);

  EXPECT_EQ(tmp_.Read("V.EXE"), Repaired());
  const struct stat after = StatOf(tmp_ / "V.EXE");
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  const FileHandle again = files_.Open(P("V.EXE"), kOpenReadOnly);
  EXPECT_EQ(files_.GetTimeStamp(again), kStamp);
  files_.Close(again);
  EXPECT_EQ(NamesIn(tmp_.Path()), std::vector<std::string>{"V.EXE"});
}

TEST_F(HostFilesTest, StampIsKeptWhenTheRepairSetsNone) {
  tmp_.Write("V.EXE", kOld);
  const timespec old_times[2] = {{1000000000, 0}, {800000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp_ / "V.EXE").c_str(), old_times, 0), 0);
  const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
  ASSERT_EQ(files_.StartRepair(f), StepResult::kDone);
  const std::uint8_t byte = 0;
  files_.Write(f, std::span(&byte, 1), nullptr);
  ASSERT_EQ(files_.FinishRepair(f), StepResult::kDone);
  files_.Close(f);
  const struct stat after = StatOf(tmp_ / "V.EXE");
  EXPECT_EQ(after.st_mtim.tv_sec, 800000000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 123456789);
}

TEST_F(HostFilesTest, HardLinkedFileIsRepairedInPlaceForEveryLink) {
  tmp_.MakeDir("other");
  tmp_.Write("V.EXE", kOld, 0640);
  ASSERT_EQ(::link((tmp_ / "V.EXE").c_str(), (tmp_ / "other/TWIN.EXE").c_str()),
            0);
  const ino_t inode = StatOf(tmp_ / "V.EXE").st_ino;

  const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
  ASSERT_EQ(files_.StartRepair(f), StepResult::kDone);
  RepairSteps(files_, f, kStamp);
  ASSERT_EQ(files_.FinishRepair(f), StepResult::kDone);
  files_.Close(f);

  for (const char* name : {"V.EXE", "other/TWIN.EXE"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tmp_.Read(name), Repaired());
    EXPECT_EQ(StatOf(tmp_ / name).st_ino, inode);
    EXPECT_EQ(ModeOf(tmp_ / name), 0640u);
  }
  const FileHandle again = files_.Open(P("other/TWIN.EXE"), kOpenReadOnly);
  EXPECT_EQ(files_.GetTimeStamp(again), kStamp);
  files_.Close(again);
  EXPECT_EQ(NamesIn(tmp_.Path()), (std::vector<std::string>{"V.EXE", "other"}));
}

TEST_F(HostFilesTest, SwappedInEntryIsNeverReplaced) {
  testing::TempDir outside;
  outside.Write("KEEP.EXE", std::string("keep"));
  struct Row {
    const char* what;
    std::function<void()> swap;
  };
  const Row rows[] = {
      {"a link", [&] { tmp_.Symlink(outside / "KEEP.EXE", "V.EXE"); }},
      {"another file", [&] { tmp_.Write("V.EXE", std::string("other")); }},
      {"a directory", [&] { tmp_.MakeDir("V.EXE"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tmp_.Write("V.EXE", kOld);
    const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
    ASSERT_EQ(files_.StartRepair(f), StepResult::kDone);
    RepairSteps(files_, f, kStamp);
    ASSERT_EQ(::rename((tmp_ / "V.EXE").c_str(), (tmp_ / "MOVED").c_str()), 0);
    row.swap();
    EXPECT_NE(files_.FinishRepair(f), StepResult::kDone);
    files_.Close(f);
    EXPECT_EQ(tmp_.Read("MOVED"), kOld);
    EXPECT_EQ(outside.Read("KEEP.EXE"),
              (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(NamesIn(tmp_.Path()),
              (std::vector<std::string>{"MOVED", "V.EXE"}));
    ASSERT_TRUE(testing::RemoveTree(tmp_ / "V.EXE"));
    ASSERT_TRUE(testing::RemoveTree(tmp_ / "MOVED"));
  }
}

TEST_F(HostFilesTest, ReadOnlyFileRepairedThroughClearAndRestore) {
  // The engine's sequence for a read-only file: open read-only for the
  // check, clear the attribute, reopen read/write, repair, put it back.
  tmp_.Write("V.EXE", kOld, 0464);
  const FileHandle check = files_.Open(P("V.EXE"), kOpenReadOnly);
  ASSERT_NE(check, kNoFile);
  const std::uint16_t attr = files_.GetAttributes(P("V.EXE"));
  EXPECT_EQ(attr, kAttrArchive | kAttrReadOnly);
  files_.SetAttributes(P("V.EXE"), 0);
  const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
  ASSERT_NE(f, kNoFile);
  ASSERT_EQ(files_.StartRepair(f), StepResult::kDone);
  RepairSteps(files_, f, kStamp);
  ASSERT_EQ(files_.FinishRepair(f), StepResult::kDone);
  files_.Close(f);
  files_.SetAttributes(P("V.EXE"), attr);
  EXPECT_EQ(files_.DosError(), 0);
  files_.Close(check);
  EXPECT_EQ(tmp_.Read("V.EXE"), Repaired());
  EXPECT_EQ(ModeOf(tmp_ / "V.EXE"), 0464u);
}

TEST_F(HostFilesTest, RepairThroughAReadOnlyHandleWritesNothing) {
  tmp_.Write("V.EXE", kOld);
  const FileHandle f = files_.Open(P("V.EXE"), kOpenReadOnly);
  ASSERT_EQ(files_.StartRepair(f), StepResult::kDone);
  const std::uint8_t byte = 0;
  files_.Write(f, std::span(&byte, 1), nullptr);
  EXPECT_EQ(files_.IoResult(), kErrAccessDenied);
  files_.Seek(f, 100);
  files_.Truncate(f);
  EXPECT_EQ(files_.IoResult(), kErrAccessDenied);
  EXPECT_EQ(files_.FileSize(f), 2438);
  EXPECT_EQ(files_.FinishRepair(f),
            StepResult::kDone);  // nothing changed: nothing to put
  files_.Close(f);
  EXPECT_EQ(tmp_.Read("V.EXE"), kOld);
  EXPECT_NE(files_.FinishRepair(f),
            StepResult::kDone);  // closed: nothing to finish
}

// Permissions only hold for a user that is not root: the child drops to
// "nobody" when the tests run as root. A directory that takes no new file
// takes no recovery record either, and a change in place without one
// could be left half made: the file stays as it was.
TEST_F(HostFilesTest, DirectoryWithoutWritePermissionIsNotRepaired) {
  tmp_.MakeDir("locked");
  tmp_.Write("locked/V.EXE", kOld, 0644);
  const std::string dir = tmp_ / "locked";
  const int code = RunInChild(tmp_.Path(), true, [&] {
    if (::chmod(dir.c_str(), 0555) != 0) return 10;
    PosixFiles child;
    child.ChangeDirectory(P(dir));
    const FileHandle f = child.Open(P("V.EXE"), kOpenReadWrite);
    if (f == kNoFile) return 11;
    if (child.StartRepair(f) != StepResult::kDone) return 12;
    RepairSteps(child, f, kStamp);
    if (child.FinishRepair(f) != StepResult::kFailed) return 13;
    child.Close(f);
    if (NamesIn(dir).size() != 1) return 15;
    return 0;
  });
  if (code == kChildCannot)
    GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(tmp_.Read("locked/V.EXE"), kOld);
}

TEST_F(HostFilesTest, FileRemovedMeanwhileIsNotBroughtBack) {
  tmp_.Write("V.EXE", kOld);
  const FileHandle f = files_.Open(P("V.EXE"), kOpenReadWrite);
  ASSERT_EQ(files_.StartRepair(f), StepResult::kDone);
  RepairSteps(files_, f, kStamp);
  ASSERT_EQ(::unlink((tmp_ / "V.EXE").c_str()), 0);
  EXPECT_NE(files_.FinishRepair(f), StepResult::kDone);
  files_.Close(f);
  EXPECT_TRUE(NamesIn(tmp_.Path()).empty());
}

// Killed at any instant, a file is exactly as before or exactly repaired.
TEST_F(HostFilesTest, KilledRepairLeavesOldOrNew) {
  constexpr int kFiles = 20;
  constexpr int kRounds = 40;
  const std::vector<std::uint8_t> repaired = Repaired();
  std::vector<std::uint8_t> head_only = kOld;
  std::copy_n(repaired.begin(), 24, head_only.begin());
  // The pauses before the kills come from the seed; where in the repair
  // each kill lands still depends on the machine's load.
  const testing::TestSeed seed = testing::ChooseTestSeed(20261223);
  SCOPED_TRACE(seed.trace);
  std::mt19937 rng(seed.value);
  int seen_new = 0, seen_old = 0, seen_half = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_NO_FATAL_FAILURE(WriteOldFiles(tmp_, kFiles));
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      PosixFiles child;
      child.ChangeDirectory(P(tmp_.Path()));
      for (int i = 0; i < kFiles; ++i) {
        const FileHandle f =
            child.Open(P("F" + std::to_string(i) + ".EXE"), kOpenReadWrite);
        if (child.StartRepair(f) != StepResult::kDone) ::_exit(1);
        RepairSteps(child, f, kStamp);
        if (child.FinishRepair(f) != StepResult::kDone) ::_exit(2);
        child.Close(f);
      }
      ::_exit(0);
    }
    const timespec pause{0, static_cast<long>(rng() % 15000) * 1000L};
    ::nanosleep(&pause, nullptr);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // In place, the new header goes in one write before the cut; a file
    // left between the two has its record beside it.
    for (int i = 0; i < kFiles; i += 2) {
      const std::string name = "F" + std::to_string(i) + ".EXE";
      if (tmp_.Read(name) == head_only) {
        EXPECT_TRUE(tmp_.Exists(RecordName(name))) << name;
        ++seen_half;
      }
    }
    // A leftover never takes a program's name, and the next run clears
    // every one up.
    const int dir_fd = ::open(tmp_.Path().c_str(), O_RDONLY | O_DIRECTORY);
    for (const std::string& name : NamesIn(tmp_.Path())) {
      if (name[0] != '.') continue;
      EXPECT_EQ(name.rfind(kLeftoverPrefix, 0), 0u) << name;
      EXPECT_EQ(ResolveLeftoverAt(dir_fd, name, true), Leftover::kCleared)
          << name;
    }
    ::close(dir_fd);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "F" + std::to_string(i) + ".EXE";
      SCOPED_TRACE(name);
      const std::vector<std::uint8_t> bytes = tmp_.Read(name);
      const bool is_new = bytes == repaired;
      EXPECT_TRUE(is_new || bytes == kOld) << "size " << bytes.size();
      (is_new ? seen_new : seen_old) += 1;
    }
    EXPECT_EQ(NamesIn(tmp_.Path()).size(), std::size_t{kFiles + kFiles / 2});
  }
  EXPECT_GT(seen_new + seen_old, 0);
  std::printf("killed repairs: %d files left half done in place, cleared\n",
              seen_half);
}

// A termination request (a service stop, a closed terminal, Ctrl-C where
// nothing catches it) waits until the repair at hand is complete: no file
// is left half repaired in place, and no temporary file stays behind.
TEST_F(HostFilesTest, TerminationWaitsForTheRepairAtHand) {
  constexpr int kFiles = 20;
  constexpr int kRounds = 15;
  const std::vector<std::uint8_t> repaired = Repaired();
  const testing::TestSeed seed = testing::ChooseTestSeed(20261224);
  SCOPED_TRACE(seed.trace);
  std::mt19937 rng(seed.value);
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal_number));
    int leftovers = 0;
    for (int round = 0; round < kRounds; ++round) {
      ASSERT_NO_FATAL_FAILURE(WriteOldFiles(tmp_, kFiles));
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::signal(signal_number, SIG_DFL);
        PosixFiles child;
        child.ChangeDirectory(P(tmp_.Path()));
        for (int i = 0;; i = (i + 1) % kFiles) {
          const FileHandle f =
              child.Open(P("F" + std::to_string(i) + ".EXE"), kOpenReadWrite);
          if (child.StartRepair(f) != StepResult::kDone) ::_exit(1);
          RepairSteps(child, f, kStamp);
          // The repaired file is put back into its old form outside the
          // repair, so the next round repairs it again.
          if (child.FinishRepair(f) != StepResult::kDone) ::_exit(2);
          child.Seek(f, 0);
          child.Write(f, kOld, nullptr);
          child.Close(f);
        }
      }
      const timespec pause{0, static_cast<long>(2000 + rng() % 20000) * 1000L};
      ::nanosleep(&pause, nullptr);
      ::kill(pid, signal_number);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status));
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "F" + std::to_string(i) + ".EXE";
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = tmp_.Read(name);
        EXPECT_TRUE(bytes == repaired || bytes == kOld)
            << "size " << bytes.size();
      }
      for (const std::string& name : NamesIn(tmp_.Path())) {
        if (name.rfind(kLeftoverPrefix, 0) != 0) continue;
        ++leftovers;
        ::unlink((tmp_ / name).c_str());
      }
    }
    EXPECT_EQ(leftovers, 0);
  }
}

}  // namespace
}  // namespace velk::posix
