// The generic virus test on the host's real files: baits written,
// measured and erased in the current directory, links that are never
// written through, and directories or file systems that refuse the baits.
// The clock and the program runner are the fake machine's, so the names
// are known and a test can play the infector.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "fake/fake_console.h"
#include "fake/fake_hardware.h"
#include "fake/fake_system.h"
#include "posix/posix_fixture.h"
#include "resident/generic_test.h"

namespace velk::posix {
namespace {

// The names the clock 12:34:56.78 gives, with no drive part.
constexpr const char* kComName = "IOTC4U20.COM";
constexpr const char* kExeName = "LRCC41E5.EXE";

std::set<std::string> Entries(const std::string& dir) {
  const std::vector<std::string> names = testing::NamesIn(dir);
  return {names.begin(), names.end()};
}

class HostGenericTest : public HostFilesTest {
 protected:
  void SetUp() override {
    HostFilesTest::SetUp();
    system.clock = {12, 34, 56, 78};
    shared.ownPath = P(outside / "velkscan");
    system.on_exec = [this](const std::string& program, const std::string&) {
      struct stat st {};
      sizes.push_back(::lstat(program.c_str(), &st) == 0 ? st.st_size : -1);
      ran.push_back(program);
      if (infect) infect(program);
    };
  }

  std::string RunTest() {
    Platform platform{files, system, console, hardware, shared};
    return S(RunGenericTest(platform, GenericTestState{false}));
  }

  void ExpectOutsideUntouched() {
    EXPECT_EQ(outside.Read("TARGET"),
              (std::vector<std::uint8_t>{'o', 'u', 't', 's', 'i', 'd', 'e'}));
    EXPECT_EQ(ModeOf(outside / "TARGET"), 0644u);
  }

  testing::TempDir outside;
  fake::FakeSystem system;
  fake::FakeConsole console{system};
  fake::FakeHardware hardware{console};
  SharedState shared;
  std::vector<std::string> ran;
  std::vector<long> sizes;
  std::function<void(const std::string&)> infect;
};

TEST_F(HostGenericTest, BaitsAreWrittenInTheCurrentDirectoryAndErased) {
  EXPECT_EQ(RunTest(), "-- OK! --");
  EXPECT_EQ(ran, (std::vector<std::string>{kComName, kExeName}));
  EXPECT_EQ(sizes, (std::vector<long>{16416, 16869}));
  EXPECT_TRUE(Entries(tmp.path()).empty());
  EXPECT_EQ(DescriptorsTaken(), 0);
  EXPECT_EQ(files.IoResult(), 0);
}

TEST_F(HostGenericTest, GrowthIsMeasuredOnTheHost) {
  infect = [](const std::string& program) {
    std::ofstream(program, std::ios::app | std::ios::binary)
        << std::string(438, '\x90');
  };
  EXPECT_EQ(RunTest(), "Type: COM=438/EXE=438 Virus");
  EXPECT_TRUE(Entries(tmp.path()).empty());
}

TEST_F(HostGenericTest, LinksAtTheBaitNamesAreNeverWrittenThrough) {
  outside.Write("TARGET", std::string("outside"), 0644);
  tmp.Symlink(outside / "TARGET", kComName);
  tmp.Symlink(outside / "ABSENT", kExeName);
  EXPECT_EQ(RunTest(), "-- OK! --");
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_NE(ran[0], kComName);
  EXPECT_NE(ran[1], kExeName);
  EXPECT_EQ(Entries(tmp.path()), (std::set<std::string>{kComName, kExeName}));
  ExpectOutsideUntouched();
  EXPECT_FALSE(outside.Exists("ABSENT"));
}

TEST_F(HostGenericTest, BaitSwappedForALinkDuringItsRunIsNotFollowed) {
  outside.Write("TARGET", std::string("outside"), 0644);
  infect = [this](const std::string& program) {
    ::unlink(program.c_str());
    tmp.Symlink(outside / "TARGET", program);
  };
  EXPECT_EQ(RunTest(), "-- OK! --");
  EXPECT_TRUE(Entries(tmp.path()).empty()) << "the links are erased";
  ExpectOutsideUntouched();
}

TEST_F(HostGenericTest, DirectoryThatCannotBeWrittenPassesAndKeepsNothing) {
  // As an unprivileged user, so that the permissions hold under root too.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0555), 0);
  const int code = RunInChild(tmp.path(), true, [this] {
    const std::string result = RunTest();
    return result == "-- OK! --" && ran.empty() && Entries(tmp.path()).empty()
               ? 0
               : 1;
  });
  ::chmod(tmp.path().c_str(), 0755);
  if (code == kChildCannot) GTEST_SKIP() << "no unprivileged user here";
  EXPECT_EQ(code, 0);
}

TEST_F(HostGenericTest, FileSystemThatFillsUpPassesAndKeepsNothing) {
  // A file size limit below the baits' sizes makes every write past it
  // fail, as on a file system that fills up while the bait is written.
  const int code = RunInChild(tmp.path(), false, [this] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{10000, 10000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kChildCannot;
    const std::string result = RunTest();
    if (result != "-- OK! --") return 1;
    if (!Entries(tmp.path()).empty()) return 2;
    return 0;
  });
  if (code == kChildCannot) GTEST_SKIP() << "no file size limit here";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace velk::posix
