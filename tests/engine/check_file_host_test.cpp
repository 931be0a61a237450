// CheckFile, the repair and WipeAndDelete on real files through the host
// platform: exact bytes, mode, stamp, hard links, read-only media, links
// swapped in. The repairs killed at any instant are in
// tests/e2e/repair_files_kill_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/engine/check_file.h"
#include "host/posix/posix_machine.h"
#include "sample_builder.h"
#include "support/check_text.h"
#include "support/forwarding_files.h"
#include "support/open_descriptors.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using samples::Bytes;

Bytes ReadAll(const fs::path& p) { return testing::ReadFileBytes(p); }
// The write's result is dropped, so a file that could not be written shows up only when a later
// check or compare fails.
void WriteAll(const fs::path& p, const Bytes& bytes) {
  (void)testing::WriteFileBytes(p, bytes);
}

// Uses lstat, so a symbolic link is described itself and not the file it points at. A failed call
// is reported but does not end the test, and the zeroed struct is returned.
struct stat Stat(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Local time of day, as the DOS stamp holds it.
std::time_t LocalTime(int year, int month, int day, int h, int m, int s) {
  std::tm tm{};
  // The C library counts years from 1900 and months from 0: June 1994 goes in as year 94, month 5.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether summer time holds on that date. A fixed 0 would
  // shift a June stamp by an hour in zones that have it.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Sets access and modification time alike, and on a link stamps the link itself. The assertion
// leaves only this helper when it fails; the calling test runs on.
void SetMtime(const fs::path& p, std::time_t t, long nanoseconds = 0) {
  const timespec times[2] = {{t, nanoseconds}, {t, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class HostCheckTest : public ::testing::Test {
 protected:
  // Gives the verdict as text, with an empty string for nothing found. Counts add up in counters_
  // over all checks of one test.
  std::string Check(const fs::path& p, bool remove) {
    return testing::CheckText(platform_, PathText(p.c_str()), remove,
                              counters_);
  }

  // The order of these members matters, as each is initialised from those above it: the path from
  // temp_, the machine from argv_, the platform from the machine. The descriptor count comes last,
  // so that whatever the machine keeps open is already in it. Destruction runs backwards, and the
  // directory goes after its users.
  testing::TempDir temp_;
  fs::path dir_{temp_.Path()};
  // A writable array, because argv holds pointers to non-const char. The list ends in a null
  // pointer as main's does, and the count of 1 passed to machine_ leaves that null out.
  char arg0_[16] = "velk_tests";
  char* argv_[2] = {arg0_, nullptr};
  posix::PosixMachine machine_{1, argv_};
  Platform platform_ = machine_.AsPlatform();
  ScanCounters counters_;
  // Every check gives back the descriptors it took.
  const std::size_t descriptors_at_start_ = testing::OpenDescriptorCount();
};

TEST_F(HostCheckTest, RepairKeepsBytesModeAndStamp) {
  const Bytes host = samples::CleanMz(2000);
  const Bytes infected = samples::InfectMz(host, 438);
  const fs::path file = dir_ / "PROG.EXE";
  WriteAll(file, infected);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  // A stamp in 2094 must come out of the repair as 1994, exactly a hundred years back. The even
  // second fits the two-second steps of a DOS stamp, and the nanoseconds show that a check without
  // removal does not touch the time at all.
  SetMtime(file, LocalTime(2094, 6, 1, 12, 34, 56), 123456789);
  const struct stat before = Stat(file);

  EXPECT_EQ(Check(file, false), "Velkor.438");
  EXPECT_EQ(ReadAll(file), infected);
  EXPECT_EQ(Stat(file).st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(Stat(file).st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  EXPECT_EQ(Check(file, true), "Velkor.438 removed!");
  EXPECT_EQ(ReadAll(file), host);
  const struct stat after = Stat(file);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mtim.tv_sec, LocalTime(1994, 6, 1, 12, 34, 56));
  EXPECT_EQ(counters_.Cleaned, 1);
  // A second removal run on the repaired file must find nothing and so report nothing.
  EXPECT_EQ(Check(file, true), "");
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors_at_start_);
  // A working copy made for the repair must not outlive it: the program is the only name allowed
  // in the directory.
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename(), "PROG.EXE") << "left behind";
  }
}

// A DOS stamp holds seconds in steps of two; the host keeps the second
// itself. Disabled until the host layer carries the odd second through
// GetTimeStamp/SetTimeStamp: it comes back one second early.
TEST_F(HostCheckTest, RepairKeepsAnOddSecond) {
  const fs::path file = dir_ / "ODD.EXE";
  WriteAll(file, samples::InfectMz(samples::CleanMz(2000), 434));
  // Both years must end in 1994: the later one is moved back a century, the other is left where it
  // is. The file is infected anew each round because the round before has repaired it.
  for (const int year : {2094, 1994}) {
    SCOPED_TRACE(year);
    WriteAll(file, samples::InfectMz(samples::CleanMz(2000), 434));
    // Second 57 is the test: in steps of two it would be stored as 28 and read back as 56.
    SetMtime(file, LocalTime(year, 6, 1, 12, 34, 57));
    EXPECT_EQ(Check(file, true), "Velkor.434 removed!");
    EXPECT_EQ(Stat(file).st_mtim.tv_sec, LocalTime(1994, 6, 1, 12, 34, 57));
  }
}

TEST_F(HostCheckTest, EveryHardLinkSeesTheRepair) {
  const Bytes host = samples::CleanMz(3000);
  const fs::path a = dir_ / "A.EXE";
  const fs::path b = dir_ / "B.EXE";
  // Two layers, 513 inside and 434 outside. One check takes off only the outermost, so it needs
  // two calls, which report the layers from the outside in.
  WriteAll(a, samples::InfectMz(samples::InfectMz(host, 513), 434));
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  const ino_t inode = Stat(a).st_ino;
  EXPECT_EQ(Check(a, true), "Velkor.434 removed!");
  EXPECT_EQ(Check(a, true), "Velkor.513 removed!");
  EXPECT_EQ(ReadAll(b), host);
  // The same inode and a link count of 2 show that the file was rewritten in place. A new file
  // renamed over A would leave B holding the infected bytes.
  EXPECT_EQ(Stat(b).st_ino, inode);
  EXPECT_EQ(Stat(a).st_ino, inode);
  EXPECT_EQ(Stat(a).st_nlink, 2u);
}

TEST_F(HostCheckTest, ReadOnlyFileIsReportedRepairedAndKeptReadOnly) {
  const Bytes host = samples::CleanMz(2000);
  const Bytes infected = samples::InfectMz(host, 666);
  const fs::path file = dir_ / "RO.EXE";
  WriteAll(file, infected);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(Check(file, false), "Velkor.666");
  EXPECT_EQ(Check(file, true), "Velkor.666 removed!");
  EXPECT_EQ(ReadAll(file), host);
  // The repair has to get past the read-only mode to write, and then put the same mode back.
  EXPECT_EQ(Stat(file).st_mode & 07777, 0444u);
}

// A file the repair cannot change: reported, " repair failed!", unchanged.
TEST_F(HostCheckTest, ImmutableFileReportsRepairFailed) {
  const Bytes infected = samples::InfectMz(samples::CleanMz(2000), 438);
  const fs::path file = dir_ / "LOCKED.EXE";
  WriteAll(file, infected);
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // Reads the present flags first and adds the immutable one, so that the others are kept. The
  // comma expression makes the second call run only after the first succeeded, and set is true
  // only if both did.
  const bool set =
      ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!set) {
    ::close(fd);
    GTEST_SKIP()
        << "cannot make a file immutable here (needs CAP_LINUX_IMMUTABLE "
           "and a file system with the flag)";
  }
  // Verdict and bytes are collected while the flag is on and judged after it is off. An immutable
  // file left behind could not be deleted with the temporary directory.
  const std::string result = Check(file, true);
  const Bytes bytes = ReadAll(file);
  flags &= ~FS_IMMUTABLE_FL;
  (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(result, "Velkor.438 repair failed!");
  EXPECT_EQ(bytes, infected);
  EXPECT_EQ(counters_.Cleaned, 0);
}

TEST_F(HostCheckTest, ReadOnlyMountReportsRepairFailed) {
  const Bytes infected = samples::InfectMz(samples::CleanMz(2000), 511);
  const fs::path mount_point = dir_ / "ro";
  fs::create_directory(mount_point);
  const fs::path file = mount_point / "PROG.EXE";
  WriteAll(file, infected);
  // Binding the directory onto itself gives it a mount of its own, which can be made read-only
  // without touching the rest of the file system. The sample is written before that, while writing
  // is still possible.
  if (::mount(mount_point.c_str(), mount_point.c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here (needs CAP_SYS_ADMIN)";
  }
  // A second call is needed because Linux ignores the read-only flag when a bind mount is first
  // made; only a remount applies it.
  if (::mount(nullptr, mount_point.c_str(), nullptr,
              MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    ::umount2(mount_point.c_str(), MNT_DETACH);
    GTEST_SKIP() << "cannot make the bind mount read-only here";
  }
  // Both verdicts are taken before the unmount and compared after it, so no failed expectation can
  // leave the mount in place. Detection still works on read-only media; only the removal fails.
  const std::string plain = Check(file, false);
  const std::string removal = Check(file, true);
  ::umount2(mount_point.c_str(), MNT_DETACH);
  EXPECT_EQ(plain, "Velkor.511");
  EXPECT_EQ(removal, "Velkor.511 repair failed!");
  EXPECT_EQ(ReadAll(file), infected);
}

TEST_F(HostCheckTest, LinksAreNeverFollowed) {
  const Bytes infected = samples::InfectMz(samples::CleanMz(2000), 438);
  const fs::path target = dir_ / "TARGET.EXE";
  const fs::path link = dir_ / "LINK.EXE";
  WriteAll(target, infected);
  fs::create_symlink(target, link);
  // The target is infected, so an empty verdict proves that the link was not opened through. The
  // wipe by name must likewise leave the target's bytes alone.
  EXPECT_EQ(Check(link, true), "");
  WipeAndDelete(platform_, PathText(link.c_str()));
  EXPECT_EQ(ReadAll(target), infected);
  EXPECT_TRUE(fs::exists(target));
}

// Forwards every file service and capability to the host, and runs a hook
// first on the one that a test names: a way to change the file between
// two steps.
class HookedFiles final : public testing::ForwardingFiles {
 public:
  explicit HookedFiles(const Platform& real) : ForwardingFiles(real) {}
  std::function<void()> before_set_attributes, before_start_repair,
      before_create;

  FileHandle Create(const PathText& p) override {
    Run(before_create);
    return ForwardingFiles::Create(p);
  }
  StepResult StartRepair(FileHandle f) override {
    Run(before_start_repair);
    return ForwardingFiles::StartRepair(f);
  }
  StepResult EraseChecked(FileHandle f) override {
    Run(before_create);
    return ForwardingFiles::EraseChecked(f);
  }
  void SetAttributes(const PathText& p, std::uint16_t a) override {
    if (a == 0) Run(before_set_attributes);
    ForwardingFiles::SetAttributes(p, a);
  }

 private:
  static void Run(std::function<void()>& hook) {
    if (!hook) return;
    auto h = std::move(hook);
    hook = nullptr;
    h();
  }
};

// A link put in the file's place after the check opened it is not
// followed: the file it points at is never written or erased.
TEST_F(HostCheckTest, LinkSwappedInAfterTheCheckIsRefused) {
  const Bytes infected = samples::InfectMz(samples::CleanMz(2000), 438);
  const fs::path file = dir_ / "PROG.EXE";
  const fs::path moved = dir_ / "MOVED.EXE";
  const fs::path victim = dir_ / "VICTIM.EXE";
  HookedFiles hooked(platform_);
  Platform p = hooked.InPlatform(platform_);
  auto swap = [&] {
    fs::rename(file, moved);
    fs::create_symlink(victim, file);
  };
  struct Case {
    const char* name;
    std::function<void()> HookedFiles::*hook;
    mode_t mode;
  };
  for (const Case c :
       {Case{"before the attributes", &HookedFiles::before_set_attributes,
             0444},
        Case{"before the repair", &HookedFiles::before_start_repair, 0644}}) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    fs::remove(moved);
    WriteAll(file, infected);
    WriteAll(victim, infected);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    hooked.*c.hook = swap;
    const std::string result =
        testing::CheckText(p, PathText(file.c_str()), true, counters_);
    EXPECT_EQ(result, "Velkor.438 repair failed!");
    EXPECT_EQ(ReadAll(victim), infected);
    EXPECT_EQ(Stat(victim).st_nlink, 1u);
    EXPECT_TRUE(fs::is_symlink(file));
  }
  // The same for the erase by name: a link swapped in before the file is
  // cut.
  fs::remove(file);
  fs::remove(moved);
  WriteAll(file, infected);
  hooked.before_create = swap;
  WipeAndDelete(p, PathText(file.c_str()));
  EXPECT_EQ(ReadAll(victim), infected);
  // And for the erase of the checked file, which the host makes: the link
  // is left alone, the moved file too, and the erase is said to have
  // failed.
  fs::remove(file);
  fs::remove(moved);
  WriteAll(file, infected);
  hooked.before_create = swap;
  const Verdict erased = CheckFile(p, PathText(file.c_str()), false, true);
  EXPECT_EQ(erased.outcome, Outcome::kFound);
  EXPECT_EQ(erased.erasure, Erasure::kFailed);
  EXPECT_EQ(ReadAll(victim), infected);
  EXPECT_EQ(ReadAll(moved), infected);
  EXPECT_TRUE(fs::is_symlink(file));
}

}  // namespace
}  // namespace velk
