// What repairs leave beside a file: the names that say which file they
// belong to, the recovery record of a change in place and the states it
// tells apart, and files that appear whole or not at all.
#include "platform/posix/posix_recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/posix/posix_lock.h"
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

}  // namespace
}  // namespace velk::posix
