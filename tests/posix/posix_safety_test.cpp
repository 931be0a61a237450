// The host file services against hostile trees: links in place of files,
// modes that must come back exactly, and host time stamps (the DOS rules
// of attributes and stamps are in the contract, tests/contract).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix/posix_time.h"
#include "posix/posix_fixture.h"

namespace velk::posix {
namespace {

// A file outside the tree, and a link to it inside, in every role.
class LinkSafetyTest : public HostFilesTest {
 protected:
  // Two links cover two dangers: LINK.EXE leads to a file whose bytes and mode are known, so a
  // write or chmod through it would show. DANGLING.EXE leads to a name that does not exist, so a
  // create through it would leave a new file outside the tree.
  void SetUp() override {
    HostFilesTest::SetUp();
    outside_.Write("TARGET.EXE", std::string("outside"), 0644);
    tmp_.Symlink(outside_ / "TARGET.EXE", "LINK.EXE");
    tmp_.Symlink(outside_ / "ABSENT.EXE", "DANGLING.EXE");
  }
  // The bytes catch a write or truncation through a link, the mode catches a chmod, and the absent
  // name catches a create through the dangling link. The target must be back at 0644 before this
  // is called.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(outside_.Read("TARGET.EXE"),
              (std::vector<std::uint8_t>{'o', 'u', 't', 's', 'i', 'd', 'e'}));
    EXPECT_EQ(ModeOf(outside_ / "TARGET.EXE"), 0644u);
    EXPECT_FALSE(outside_.Exists("ABSENT.EXE"));
  }
  testing::TempDir outside_;
};

TEST_F(LinkSafetyTest, NoOpenGoesThroughALink) {
  for (const char* name : {"LINK.EXE", "DANGLING.EXE"}) {
    SCOPED_TRACE(name);
    // Each link is tried as a bare name and as a full path, since both forms must be refused
    // alike.
    for (const std::string& path : {std::string(name), tmp_ / name}) {
      EXPECT_EQ(files_.Open(P(path), kOpenReadWrite), kNoFile);
      EXPECT_EQ(files_.IoResult(), kErrAccessDenied);
      EXPECT_EQ(files_.Create(P(path)), kNoFile);
      EXPECT_EQ(files_.IoResult(), kErrAccessDenied);
      // CreateNew reports that the file exists, even for the dangling link: the link itself takes
      // the name, whether or not anything is behind it.
      EXPECT_EQ(files_.CreateNew(P(path)), kNoFile);
      EXPECT_EQ(files_.IoResult(), kErrFileExists);
    }
  }
  // A refused open or create must also give back any descriptor that it took on the way.
  EXPECT_EQ(DescriptorsTaken(), 0);
  ExpectOutsideUntouched();
}

TEST_F(LinkSafetyTest, EraseRemovesTheLinkOnly) {
  files_.Erase(P("LINK.EXE"));
  EXPECT_EQ(files_.IoResult(), 0);
  EXPECT_FALSE(tmp_.Exists("LINK.EXE"));
  files_.Erase(P(tmp_ / "DANGLING.EXE"));
  EXPECT_EQ(files_.IoResult(), 0);
  ExpectOutsideUntouched();
}

TEST_F(LinkSafetyTest, AttributesNeverGoThroughALink) {
  // The target starts read-only so that a change through the link would be seen: clearing the
  // attributes of a plain 0444 file makes it 0644, while a file already writable would look the
  // same either way.
  ASSERT_EQ(::chmod((outside_ / "TARGET.EXE").c_str(), 0444), 0);
  EXPECT_EQ(files_.GetAttributes(P("LINK.EXE")), 0);
  EXPECT_NE(files_.DosError(), 0);
  files_.SetAttributes(P("LINK.EXE"), 0);
  EXPECT_NE(files_.DosError(), 0);
  files_.SetAttributes(P("DANGLING.EXE"), 0);
  EXPECT_NE(files_.DosError(), 0);
  EXPECT_EQ(ModeOf(outside_ / "TARGET.EXE"), 0444u);
  // ExpectOutsideUntouched wants the mode that SetUp gave.
  ASSERT_EQ(::chmod((outside_ / "TARGET.EXE").c_str(), 0644), 0);
  ExpectOutsideUntouched();
}

TEST_F(LinkSafetyTest, DirectoryPartMayUseALinkTheLastNameNot) {
  // Links inside the directory part of a path are the user's own choice.
  tmp_.Symlink(outside_.Path(), "OUT");
  // Only OUT is a link here. The last name, TARGET.EXE, is a plain file in the directory behind
  // it, so the open succeeds.
  const FileHandle f = files_.Open(P(tmp_ / "OUT/TARGET.EXE"), kOpenReadOnly);
  EXPECT_NE(f, kNoFile);
  files_.Close(f);
  EXPECT_EQ(files_.Open(P(tmp_ / "OUT/../" + "LINK.EXE"), kOpenReadOnly),
            kNoFile);
}

TEST_F(HostFilesTest, ReadOnlyClearedAndRestoredKeepsTheExactMode) {
  struct Row {
    mode_t mode;
    mode_t cleared;  // after SetAttributes(0)
  };
  // Clearing read-only adds the owner's write bit and nothing more: 0464 becomes 0664, and 04555
  // becomes 04755 with its set-user-ID bit kept. The 0464 row also proves that the old mode is
  // remembered, because taking every write bit from 0664 would give 0444 instead.
  const Row rows[] = {
      {0444, 0644}, {0464, 0664}, {0400, 0600}, {04555, 04755}, {0000, 0200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    tmp_.Write("F.EXE", std::string("x"), row.mode);
    // The row proves nothing unless the file really starts with the mode it names.
    ASSERT_EQ(ModeOf(tmp_ / "F.EXE"), row.mode);
    files_.SetAttributes(P("F.EXE"), 0);
    EXPECT_EQ(files_.DosError(), 0);
    EXPECT_EQ(ModeOf(tmp_ / "F.EXE"), row.cleared);
    files_.SetAttributes(P("F.EXE"), kAttrReadOnly | kAttrArchive);
    EXPECT_EQ(files_.DosError(), 0);
    EXPECT_EQ(ModeOf(tmp_ / "F.EXE"), row.mode);
  }
}

TEST_F(HostFilesTest, SettingAttributesOfAWritableFile) {
  tmp_.Write("F.EXE", std::string("x"), 0664);
  // Nothing to clear, and hidden/system/archive have no host meaning.
  files_.SetAttributes(P("F.EXE"), kAttrArchive | kAttrHidden | kAttrSystem);
  EXPECT_EQ(ModeOf(tmp_ / "F.EXE"), 0664u);
  // Without a remembered mode, read-only takes every write bit away.
  files_.SetAttributes(P("F.EXE"), kAttrReadOnly);
  // Here 0664 loses both the owner's and the group's write bit, as no earlier clearing has left a
  // mode to go back to.
  EXPECT_EQ(ModeOf(tmp_ / "F.EXE"), 0444u);
  files_.SetAttributes(P("ABSENT"), 0);
  EXPECT_EQ(files_.DosError(), kErrFileNotFound);
}

TEST(HostTimeTest, PackedStampsInLocalTime) {
  struct Row {
    DateTime in;
    DateTime out;
  };
  // The seconds are all even because a packed stamp counts them in steps of two. The rows include
  // both ends of the range, 1980 and 2107.
  const Row rows[] = {
      {{1995, 6, 15, 13, 45, 30}, {1995, 6, 15, 13, 45, 30}},
      {{2095, 1, 2, 3, 4, 6}, {2095, 1, 2, 3, 4, 6}},
      {{1980, 1, 1, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}},
      {{2107, 12, 31, 23, 59, 58}, {2107, 12, 31, 23, 59, 58}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in.year);
    // Both conversions go through local time, so the round trip needs no fixed zone.
    const timespec t = HostTimeOf(PackTime(row.in));
    EXPECT_EQ(UnpackTime(PackHostTime(t.tv_sec)), row.out);
  }
  // Out of the DOS range: the nearest date that it can hold.
  EXPECT_EQ(UnpackTime(PackHostTime(0)), (DateTime{1980, 1, 1, 0, 0, 0}));
  tm far{};
  far.tm_year = 2200 - 1900;
  far.tm_mon = 5;
  far.tm_mday = 1;
  // A negative value lets mktime find out whether summer time applies on that date.
  far.tm_isdst = -1;
  EXPECT_EQ(UnpackTime(PackHostTime(::mktime(&far))),
            (DateTime{2107, 12, 31, 23, 59, 58}));
}

// A DOS stamp cannot hold second 57, so it reads as 56. Setting a stamp with the same time of day
// must bring back 57 and the nanoseconds, even when the year differs; any other time of day is
// taken literally, with a zero fraction.
TEST_F(HostFilesTest, StampKeepsTheOddSecondOfTheTimeOfDayItKeeps) {
  tm local{};
  local.tm_year = 2094 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 1;
  local.tm_hour = 12;
  local.tm_min = 34;
  local.tm_sec = 57;
  local.tm_isdst = -1;
  const time_t original = ::mktime(&local);
  struct Row {
    const char* what;
    DateTime stamp;
    bool keeps_odd;  // the odd second and the fraction survive
  };
  const Row rows[] = {
      {"the same stamp", {2094, 6, 1, 12, 34, 56}, true},
      {"another year", {1994, 6, 1, 12, 34, 56}, true},
      {"another time of day", {2094, 6, 1, 12, 35, 56}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tmp_.Write("F.EXE", std::string("x"));
    // The first entry is the access time, the second the modification time. Only the second
    // carries the fraction that is checked below.
    const timespec times[2] = {{original, 0}, {original, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp_ / "F.EXE").c_str(), times, 0), 0);
    const FileHandle f = files_.Open(P("F.EXE"), kOpenReadWrite);
    ASSERT_NE(f, kNoFile);
    EXPECT_EQ(UnpackTime(files_.GetTimeStamp(f)),
              (DateTime{2094, 6, 1, 12, 34, 56}));
    files_.SetTimeStamp(f, PackTime(row.stamp));
    files_.Close(f);
    // The time is read from the host after the close, so a close that disturbed the stamp would
    // fail the test too.
    struct stat st {};
    ASSERT_EQ(::stat((tmp_ / "F.EXE").c_str(), &st), 0);
    tm got{};
    ASSERT_NE(::localtime_r(&st.st_mtim.tv_sec, &got), nullptr);
    EXPECT_EQ(got.tm_year + 1900, row.stamp.year);
    EXPECT_EQ(got.tm_min, row.stamp.minute);
    EXPECT_EQ(got.tm_sec, row.keeps_odd ? 57 : 56);
    EXPECT_EQ(st.st_mtim.tv_nsec, row.keeps_odd ? 987654321 : 0);
  }
}

}  // namespace
}  // namespace velk::posix
