// The generic virus test on the host's real files: baits written,
// measured and erased in a private directory under $TMPDIR, never in the
// current directory; links that are never written through, and places or
// file systems that refuse the baits. The clock and the program runner
// are the fake machine's, so the names are known and a test can play the
// infector.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/resident/generic_check.h"
#include "fake/fake_console.h"
#include "fake/fake_hardware.h"
#include "fake/fake_system.h"
#include "posix/posix_fixture.h"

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
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr) saved_tmpdir_ = tmpdir;
    ::setenv("TMPDIR", baits_.Path().c_str(), 1);
    system_.clock = {12, 34, 56, 78};
    shared_.OwnPath = P(outside_ / "velkscan");
    system_.on_exec = [this](const std::string& program, const std::string&) {
      struct stat st {};
      sizes_.push_back(::lstat(program.c_str(), &st) == 0 ? st.st_size : -1);
      ran_.push_back(program);
      char here[4096];
      places_.push_back(::getcwd(here, sizeof here) ? here : "");
      struct stat place {};
      place_modes_.push_back(::stat(".", &place) == 0 ? place.st_mode & 0777
                                                      : 0);
      user_entries_.push_back(Entries(tmp_.Path()));
      if (infect_) infect_(program);
    };
  }
  void TearDown() override {
    if (saved_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    }
  }

  std::string RunTest() {
    Platform platform{files_, system_, console_, hardware_, shared_};
    GiveFileCapabilities(platform, files_);
    return S(RunGenericTest(platform, GenericTestState{false}));
  }

  void ExpectOutsideUntouched() {
    EXPECT_EQ(outside_.Read("TARGET"),
              (std::vector<std::uint8_t>{'o', 'u', 't', 's', 'i', 'd', 'e'}));
    EXPECT_EQ(ModeOf(outside_ / "TARGET"), 0644u);
  }

  // The baits ran in one private directory below $TMPDIR, which is gone,
  // and the current directory is the one the test began in.
  void ExpectPrivatePlaceGone() {
    for (const std::string& place : places_) {
      EXPECT_EQ(place.rfind(baits_.Path() + "/velkscan-baits-", 0), 0u)
          << place;
    }
    for (const mode_t mode : place_modes_) EXPECT_EQ(mode, 0700u);
    EXPECT_TRUE(Entries(baits_.Path()).empty());
    EXPECT_EQ(S(files_.GetCurrentDirectory(0)), tmp_.Path());
    char here[4096];
    EXPECT_EQ(std::string(::getcwd(here, sizeof here)), tmp_.Path());
  }

  testing::TempDir outside_;
  testing::TempDir baits_;  // $TMPDIR of the test
  fake::FakeSystem system_;
  fake::FakeConsole console_{system_};
  fake::FakeHardware hardware_{console_};
  SharedState shared_;
  std::vector<std::string> ran_;
  std::vector<long> sizes_;
  std::vector<std::string> places_;  // the current directory of each run
  std::vector<mode_t> place_modes_;
  std::vector<std::set<std::string>> user_entries_;  // the test's own
  std::function<void(const std::string&)> infect_;

 private:
  std::string saved_tmpdir_;
};

TEST_F(HostGenericTest, BaitsAreWrittenInAPrivateDirectoryAndErased) {
  EXPECT_EQ(RunTest(), "-- OK! --");
  EXPECT_EQ(ran_, (std::vector<std::string>{kComName, kExeName}));
  EXPECT_EQ(sizes_, (std::vector<long>{16416, 16869}));
  ASSERT_EQ(places_.size(), 2u);
  EXPECT_EQ(places_[0], places_[1]);
  ExpectPrivatePlaceGone();
  // The user's directory never held a bait, not even while one ran.
  EXPECT_EQ(user_entries_, (std::vector<std::set<std::string>>{{}, {}}));
  EXPECT_TRUE(Entries(tmp_.Path()).empty());
  EXPECT_EQ(DescriptorsTaken(), 0);
  EXPECT_EQ(files_.IoResult(), 0);
}

TEST_F(HostGenericTest, GrowthIsMeasuredOnTheHost) {
  infect_ = [](const std::string& program) {
    std::ofstream(program, std::ios::app | std::ios::binary)
        << std::string(438, '\x90');
  };
  EXPECT_EQ(RunTest(), "Type: COM=438/EXE=438 Virus");
  ExpectPrivatePlaceGone();
  EXPECT_TRUE(Entries(tmp_.Path()).empty());
}

// Links at the bait names in the user's directory are never met: the
// baits take those names in their own place.
TEST_F(HostGenericTest, LinksAtTheBaitNamesInTheUsersDirectoryAreNeverMet) {
  outside_.Write("TARGET", std::string("outside"), 0644);
  tmp_.Symlink(outside_ / "TARGET", kComName);
  tmp_.Symlink(outside_ / "ABSENT", kExeName);
  EXPECT_EQ(RunTest(), "-- OK! --");
  EXPECT_EQ(ran_, (std::vector<std::string>{kComName, kExeName}));
  EXPECT_EQ(Entries(tmp_.Path()), (std::set<std::string>{kComName, kExeName}));
  ExpectOutsideUntouched();
  EXPECT_FALSE(outside_.Exists("ABSENT"));
  ExpectPrivatePlaceGone();
}

TEST_F(HostGenericTest, BaitSwappedForALinkDuringItsRunIsNotFollowed) {
  outside_.Write("TARGET", std::string("outside"), 0644);
  infect_ = [this](const std::string& program) {
    ::unlink(program.c_str());
    ASSERT_EQ(::symlink((outside_ / "TARGET").c_str(), program.c_str()), 0);
  };
  EXPECT_EQ(RunTest(), "-- OK! --");
  ExpectOutsideUntouched();
  ExpectPrivatePlaceGone();  // the links are erased
  EXPECT_TRUE(Entries(tmp_.Path()).empty());
}

// As an unprivileged user, so that the permissions hold under root too. A
// current directory that cannot be written does not matter; a $TMPDIR in
// which no private directory can be made skips the test, as a drive
// without room does.
TEST_F(HostGenericTest, PlacesThatCannotBeWrittenKeepNothing) {
  struct Case {
    const char* name;
    bool user_directory_writable;
    bool tmpdir_writable;
    const char* result;
    std::size_t runs;
  };
  const Case cases[] = {
      {"current directory", false, true, "-- OK! --", 2},
      {"$TMPDIR", true, false, "-- ok! --", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testing::ChownTree(baits_.Path(), 65534, 65534) ||
                ::geteuid() != 0);
    ASSERT_EQ(
        ::chmod(tmp_.Path().c_str(), c.user_directory_writable ? 0755 : 0555),
        0);
    ASSERT_EQ(::chmod(baits_.Path().c_str(), c.tmpdir_writable ? 0755 : 0555),
              0);
    const int code = RunInChild(tmp_.Path(), true, [this, &c] {
      const std::string result = RunTest();
      if (result != c.result) return 1;
      if (ran_.size() != c.runs) return 2;
      if (!Entries(tmp_.Path()).empty() || !Entries(baits_.Path()).empty()) {
        return 3;
      }
      return 0;
    });
    ::chmod(tmp_.Path().c_str(), 0755);
    ::chmod(baits_.Path().c_str(), 0755);
    if (code == kChildCannot) GTEST_SKIP() << "no unprivileged user here";
    EXPECT_EQ(code, 0);
  }
}

TEST_F(HostGenericTest, FileSystemThatFillsUpPassesAndKeepsNothing) {
  // A file size limit below the baits' sizes makes every write past it
  // fail, as on a file system that fills up while the bait is written.
  const int code = RunInChild(tmp_.Path(), false, [this] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{10000, 10000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kChildCannot;
    const std::string result = RunTest();
    if (result != "-- OK! --") return 1;
    if (!Entries(tmp_.Path()).empty()) return 2;
    if (!Entries(baits_.Path()).empty()) return 3;
    return 0;
  });
  if (code == kChildCannot) GTEST_SKIP() << "no file size limit here";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace velk::posix
