// What repairs leave beside a file: the names that say which file they
// belong to, the recovery record of a change in place and the states it
// tells apart, and files that appear whole or not at all.
#include "host/posix/posix_recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix/posix_leftovers.h"
#include "host/posix/posix_lock.h"
#include "support/temp_dir.h"

namespace velk::posix {
namespace {

TEST(LeftoverNames, SayWhichFileTheyBelongTo) {
  using Kind = LeftoverName::Kind;
  struct Row {
    const char* name;
    bool leftover;
    Kind kind;
    const char* target;
  };
  const Row rows[] = {
      {".velkscan-repair-abcdef-GAME.EXE", true, Kind::kCopy, "GAME.EXE"},
      {".velkscan-repair-abcdef--x-", true, Kind::kCopy, "-x-"},
      {".velkscan-record-GAME.EXE", true, Kind::kRecord, "GAME.EXE"},
      {".velkscan-record-.velkscan-record-A", true, Kind::kRecord,
       ".velkscan-record-A"},
      // Names no repair makes.
      {".velkscan-repair-abcdef-", false, Kind::kCopy, ""},
      {".velkscan-repair-abcDef-GAME.EXE", false, Kind::kCopy, ""},
      {".velkscan-repair-abcdefGAME.EXE", false, Kind::kCopy, ""},
      {".velkscan-repair-abc-GAME.EXE", false, Kind::kCopy, ""},
      {".velkscan-record-", false, Kind::kCopy, ""},
      {".velkscan-other", false, Kind::kCopy, ""},
      {"GAME.EXE", false, Kind::kCopy, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<LeftoverName> parsed = ParseLeftoverName(row.name);
    ASSERT_EQ(parsed.has_value(), row.leftover);
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, row.kind);
    EXPECT_EQ(parsed->target, row.target);
  }
  EXPECT_EQ(CopyName("qwerty", "A.EXE"), ".velkscan-repair-qwerty-A.EXE");
  EXPECT_EQ(RecordName("A.EXE"), ".velkscan-record-A.EXE");
}

// Every name a file may have (up to 255 bytes) gets leftovers' names that
// fit too: whole as long as they fit, else shortened with a hash, so that
// two long names alike in their first 200 bytes still get names of their
// own, and each leftover's name fits its own file only.
TEST(LeftoverNames, FitEveryNameAndTellLongNamesApart) {
  for (std::size_t length = 1; length <= kNameLimit; ++length) {
    SCOPED_TRACE(length);
    const std::string target(length, 'n');
    std::string twin = target;
    twin.back() = 'm';
    const std::string record = RecordName(target);
    const std::string copy = CopyName("abcdef", target);
    EXPECT_LE(record.size(), kNameLimit);
    EXPECT_LE(copy.size(), kNameLimit);
    EXPECT_EQ(record == std::string(kRecordPrefix) + target,
              kRecordPrefix.size() + length <= kNameLimit);
    EXPECT_NE(record, RecordName(twin));
    EXPECT_NE(copy, CopyName("abcdef", twin));
    for (const std::string& name : {record, copy}) {
      const std::optional<LeftoverName> parsed = ParseLeftoverName(name);
      ASSERT_TRUE(parsed.has_value()) << name;
      EXPECT_TRUE(NameFits(*parsed, target));
      EXPECT_FALSE(NameFits(*parsed, twin));
    }
  }
  // A file named in the shortened form itself: its leftovers' names are
  // whole, and fit it.
  const std::string odd =
      std::string(kShortenedStem, 'o') + "~0123456789abcdef";
  const std::optional<LeftoverName> parsed = ParseLeftoverName(RecordName(odd));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->shortened);
  EXPECT_TRUE(NameFits(*parsed, odd));
}

// A 2,100-byte file cut to 2,000, its first 24 bytes rewritten.
struct Sample {
  std::vector<std::uint8_t> old_file, new_file;
  RepairRecord record;
};

Sample MakeSample() {
  Sample s;
  for (int i = 0; i < 2100; ++i) {
    s.old_file.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  }
  s.new_file.assign(s.old_file.begin(), s.old_file.begin() + 2000);
  for (int i = 0; i < 24; ++i) s.new_file[static_cast<std::size_t>(i)] ^= 0x5A;
  RepairRecord& r = s.record;
  r.name = "GAME.EXE";
  r.device = 0x0102030405060708ULL;
  r.inode = 77;
  r.old_size = 2100;
  r.new_size = 2000;
  r.mtime = {1234567890, 987654321};
  r.mode = 04755;
  r.old_head.assign(s.old_file.begin(), s.old_file.begin() + 24);
  r.new_head.assign(s.new_file.begin(), s.new_file.begin() + 24);
  r.cut.assign(s.old_file.begin() + 2000, s.old_file.end());
  return s;
}

TEST(RepairRecords, ReadBackWholeAndNeverDamaged) {
  const Sample s = MakeSample();
  const std::vector<std::uint8_t> bytes = EncodeRecord(s.record);
  const std::optional<RepairRecord> back = DecodeRecord(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->name, "GAME.EXE");
  EXPECT_EQ(back->device, s.record.device);
  EXPECT_EQ(back->inode, s.record.inode);
  EXPECT_EQ(back->old_size, 2100u);
  EXPECT_EQ(back->new_size, 2000u);
  EXPECT_EQ(back->mtime.tv_sec, s.record.mtime.tv_sec);
  EXPECT_EQ(back->mtime.tv_nsec, s.record.mtime.tv_nsec);
  EXPECT_EQ(back->mode, 04755u);
  EXPECT_EQ(back->old_head, s.record.old_head);
  EXPECT_EQ(back->new_head, s.record.new_head);
  EXPECT_EQ(back->cut, s.record.cut);
  // A record cut short at any length, or with any byte changed, is no
  // record: a kill while it was written left it.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(DecodeRecord(std::span(bytes).first(n)).has_value());
    std::vector<std::uint8_t> flipped = bytes;
    flipped[n] ^= 0x10;
    EXPECT_FALSE(DecodeRecord(flipped).has_value());
  }
  // A record that does not explain a cut of its file is refused too.
  RepairRecord odd = s.record;
  odd.cut.pop_back();
  EXPECT_FALSE(DecodeRecord(EncodeRecord(odd)).has_value());
}

// The first form of a record named no file: it is still read, and the
// record's own name then names its file. A record that names a file by
// anything but a name of a directory entry is no record.
TEST(RepairRecords, FirstFormIsReadAndNamesAreEntryNames) {
  const Sample s = MakeSample();
  std::vector<std::uint8_t> first = EncodeRecord(s.record);
  // The first form: its own magic, no name part, its own sum.
  const std::size_t name_part = 4 + s.record.name.size();
  first.resize(first.size() - 8 - name_part);
  first[7] = '1';
  std::uint64_t hash = 14695981039346656037ULL;
  for (const std::uint8_t b : first) {
    hash ^= b;
    hash *= 1099511628211ULL;
  }
  for (int i = 0; i < 8; ++i) {
    first.push_back(static_cast<std::uint8_t>(hash >> (8 * i)));
  }
  const std::optional<RepairRecord> back = DecodeRecord(first);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->name, "");
  EXPECT_EQ(back->cut, s.record.cut);
  for (const char* name : {"", "SUB/GAME.EXE"}) {
    RepairRecord bad = s.record;
    bad.name = name;
    EXPECT_FALSE(DecodeRecord(EncodeRecord(bad)).has_value()) << name;
  }
}

TEST(RepairRecords, TellTheStatesOfTheFileApart) {
  const Sample s = MakeSample();
  std::vector<std::uint8_t> head_written = s.old_file;
  std::copy_n(s.new_file.begin(), 24, head_written.begin());
  std::vector<std::uint8_t> other_tail = head_written;
  other_tail.back() ^= 1;
  std::vector<std::uint8_t> other_head = s.new_file;
  other_head[3] ^= 1;
  std::vector<std::uint8_t> cut_first = s.old_file;
  cut_first.resize(2000);
  struct Row {
    const char* what;
    std::vector<std::uint8_t> file;
    RecordState state;
  };
  const Row rows[] = {
      {"as before", s.old_file, RecordState::kUntouched},
      {"head written", head_written, RecordState::kHeadWritten},
      {"repaired", s.new_file, RecordState::kCut},
      {"another tail", other_tail, RecordState::kForeign},
      {"another head", other_head, RecordState::kForeign},
      {"cut without the head", cut_first, RecordState::kForeign},
      {"empty", {}, RecordState::kForeign},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(StateAgainst(s.record, row.file), row.state);
  }
}

TEST(NewFiles, AppearWholeAndLockedOrNotAtAll) {
  testing::TempDir tmp;
  const int dir = ::open(tmp.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
  const int fd = CreateWhole(dir, "R", bytes, true);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(tmp.Read("R"), bytes);
  // Another open file description sees it in use while it is held.
  const int other = ::open((tmp / "R").c_str(), O_RDONLY);
  EXPECT_TRUE(LockedElsewhere(other));
  // The name is taken; nothing else appears.
  EXPECT_EQ(CreateWhole(dir, "R", bytes, false), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testing::NamesIn(tmp.Path()), std::vector<std::string>{"R"});
  ::close(fd);
  EXPECT_FALSE(LockedElsewhere(other));
  ::close(other);
  ::close(dir);
}

// Records beside a file of the process's user, as a kill may leave them
// and as another user may plant them: only one that this program could
// have written for that very file is acted on, and through it the file's
// mode gains nothing but its owner's write permission.
TEST(RecordsMet, AreActedOnOnlyWhenProvablyThisProgramsOwn) {
  struct Row {
    const char* what;
    mode_t record_mode;
    bool second_link;
    bool other_owner;   // the record belongs to another user (needs root)
    const char* named;  // the file the record names
    Leftover result;
  };
  const Row rows[] = {
      {"its own", 0600, false, false, "A.EXE", Leftover::kCleared},
      {"readable by others", 0644, false, false, "A.EXE", Leftover::kKept},
      {"with a second link", 0600, true, false, "A.EXE", Leftover::kKept},
      {"of another user", 0600, false, true, "A.EXE", Leftover::kKept},
      {"naming another file", 0600, false, false, "B.EXE", Leftover::kKept},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.other_owner && ::geteuid() != 0) continue;
    testing::TempDir tmp;
    tmp.Write("A.EXE", std::vector<std::uint8_t>(600, 7), 0444);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "A.EXE").c_str(), &st), 0);
    // Claims the file untouched, to be made 6777 (set-ID bits and all).
    RepairRecord r;
    r.name = row.named;
    r.device = st.st_dev;
    r.inode = st.st_ino;
    r.old_size = r.new_size = 600;
    r.mode = 06777;
    const std::string record = RecordName("A.EXE");
    tmp.Write(record, EncodeRecord(r), row.record_mode);
    ASSERT_EQ(::chmod((tmp / record).c_str(), row.record_mode), 0);
    if (row.second_link) {
      ASSERT_EQ(::link((tmp / record).c_str(), (tmp / "other").c_str()), 0);
    }
    if (row.other_owner) {
      ASSERT_EQ(::chown((tmp / record).c_str(), 65534, 65534), 0);
    }
    const int dir = ::open(tmp.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(ResolveLeftoverAt(dir, record, true), row.result);
    ::close(dir);
    ASSERT_EQ(::stat((tmp / "A.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777,
              row.result == Leftover::kCleared ? 0644u : 0444u);
    EXPECT_EQ(tmp.Exists(record), row.result != Leftover::kCleared);
  }
}

}  // namespace
}  // namespace velk::posix
