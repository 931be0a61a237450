// Containers examined ahead of the walk: the record replayed at the walk's
// turn gives what an examination there gives, event by event with the
// chains noted for them; the pool keeps its bounds; a file changed after
// it was examined ahead, or not settled, is examined again in walk order.
#include "host/containers/examine_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/velkscan/ahead_examiner.h"
#include "app/velkscan/host_examiner.h"
#include "containers/container_test_support.h"
#include "host/containers/byte_source.h"
#include "host/containers/container_scanner.h"
#include "host/containers/dos_names.h"
#include "host/posix/posix_files.h"
#include "support/temp_dir.h"

namespace velk::testing {
namespace {

using containers::AheadBounds;
using containers::AheadConfig;
using containers::ExamineAhead;
using containers::MemberChainNote;
using samples::ContainerFormat;

// Every event as a line, with the links noted for it.
class EventLog final : public MemberEvents {
 public:
  void Member(std::int64_t size) override {
    lines.push_back("member " + std::to_string(size));
  }
  void Infected(const PathText& chain, const Verdict& verdict) override {
    Named("infected " + std::to_string(verdict.VariantLength), chain);
  }
  void NotExamined(const PathText& chain, NotExaminedReason reason) override {
    Named("not examined " + std::to_string(static_cast<int>(reason)), chain);
  }

  MemberChainNote note;
  std::vector<std::string> lines;

 private:
  void Named(std::string line, const PathText& chain) {
    line += " " + std::string(chain.Data(), chain.ByteSize());
    if (auto links = note.Take(chain)) {
      for (const containers::MemberLink& link : *links) {
        line += " [" + link.path + "|" + link.short_path + "]";
      }
    } else {
      line += " unnoted";
    }
    lines.push_back(line);
  }
};

// The examination the walk makes in its turn, on the file at `path`.
std::vector<std::string> InOrder(const std::string& path,
                                 const containers::ContainerLimits& limits) {
  EventLog log;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
    containers::FdSource source(fd, static_cast<std::uint64_t>(st.st_size));
    containers::ContainerScanner scanner(
        log, false, limits, containers::SharedArchiveLibrary(), &log.note);
    scanner.Scan(source, path, containers::BaseName(path), 1);
  }
  if (fd >= 0) ::close(fd);
  return log.lines;
}

std::vector<std::string> Replayed(const containers::ExaminedAhead& record) {
  EventLog log;
  containers::Replay(record, log, &log.note);
  return log.lines;
}

// The regular files below `dir`, depth first in listing order: the walk's.
void WalkOrder(const std::string& dir, std::vector<std::string>& out) {
  DIR* listing = ::opendir(dir.c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) WalkOrder(path, out);
    if (S_ISREG(st.st_mode)) out.push_back(path);
  }
  ::closedir(listing);
}

class ExamineAheadTest : public ::testing::Test {
 protected:
  AheadConfig Config(unsigned threads = 3) const {
    AheadConfig config;
    config.threads = threads;
    config.settled_ns = 0;  // files just written stand
    config.limits = limits_;
    return config;
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    WalkOrder(dir_.Path(), files);
    return files;
  }

  // Containers of every outcome, some in a subdirectory.
  void WriteMixedTree() {
    const Bytes floppy = MakeContainer(
        ContainerFormat::kFloppy, {Sample("TOOLS/EDIT.COM", "velkor-666"),
                                   Sample("Long Name Tool.EXE", "clean-mz")});
    const Bytes zip = MakeContainer(
        ContainerFormat::kZip,
        {Sample("PACMAN.EXE", "velkor-438"), {"DISK1.IMA", floppy}});
    dir_.Write("GAMES.ZIP", zip);
    dir_.Write("CLEAN.ZIP", MakeContainer(ContainerFormat::kZip,
                                          {Sample("A.EXE", "clean-mz")}));
    dir_.Write("CUT.ZIP",
               Bytes(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(
                                                    zip.size() / 2)));
    dir_.Write("LOOSE.EXE", Sample("", "velkor-434").bytes);
    dir_.MakeDir("SUB");
    dir_.Write("SUB/DEEP.ZIP",
               MakeContainer(ContainerFormat::kZip,
                             {{"IN.ZIP", MakeContainer(ContainerFormat::kZip,
                                                       {{"IN2.ZIP", zip}})}}));
    dir_.Write("SUB/DISK.IMA", floppy);
    dir_.Write("SUB/TINY", std::string("x"));
  }

  containers::ContainerLimits limits_ = [] {
    containers::ContainerLimits limits;
    limits.nesting_depth = 3;  // SUB/DEEP.ZIP goes past it
    return limits;
  }();
  TempDir dir_;
};

TEST_F(ExamineAheadTest, ReplayGivesTheWalksOwnEventsForEveryFile) {
  WriteMixedTree();
  ExamineAhead ahead(Config(), {{dir_.Path(), false}});
  std::size_t listed = 0;
  for (const std::string& path : Files()) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(ahead.WaitExamined(path));
    const auto record = ahead.Take(path);
    ++listed;
    ASSERT_TRUE(record);
    EXPECT_EQ(Replayed(*record), InOrder(path, limits_));
  }
  EXPECT_EQ(ahead.CountsNow().replayed, listed);
}

TEST_F(ExamineAheadTest, OneFileRootAndEntriesPassedOverAreDropped) {
  WriteMixedTree();
  const std::vector<std::string> files = Files();
  {
    ExamineAhead ahead(Config(), {{dir_ / "GAMES.ZIP", true}});
    ASSERT_TRUE(ahead.WaitExamined(dir_ / "GAMES.ZIP"));
    const auto record = ahead.Take(dir_ / "GAMES.ZIP");
    ASSERT_TRUE(record);
    EXPECT_EQ(Replayed(*record), InOrder(dir_ / "GAMES.ZIP", limits_));
  }
  ExamineAhead ahead(Config(), {{dir_.Path(), false}});
  // The walk leaves out all but the last file (excluded, say).
  ASSERT_TRUE(ahead.WaitExamined(files.back()));
  const auto record = ahead.Take(files.back());
  ASSERT_TRUE(record);
  EXPECT_EQ(Replayed(*record), InOrder(files.back(), limits_));
  ahead.Stop();  // what was at work when dropped is given back
  const ExamineAhead::Counts counts = ahead.CountsNow();
  EXPECT_EQ(counts.files, 0u);
  EXPECT_EQ(counts.event_bytes, 0u);
  // A path it never listed is the walk's to examine.
  EXPECT_FALSE(ahead.Take(dir_ / "ELSEWHERE.ZIP"));
}

TEST_F(ExamineAheadTest, TheBoundsHold) {
  const Bytes zip = MakeContainer(ContainerFormat::kZip,
                                  {Sample("PACMAN.EXE", "velkor-438")});
  for (int i = 0; i < 30; ++i)
    dir_.Write("P" + std::to_string(i) + ".ZIP", zip);
  std::vector<samples::ContainerEntry> many;
  for (int i = 0; i < 60; ++i) {
    many.push_back(Sample("M" + std::to_string(i) + ".EXE", "velkor-438"));
  }
  const Bytes big = MakeContainer(ContainerFormat::kZipStored, many);
  dir_.Write("BIG.ZIP", big);
  AheadBounds bounds;
  bounds.files = 5;
  bounds.examined = 2;
  // Room for a small archive's events, not for BIG.ZIP's.
  bounds.event_bytes = 4000;
  ExamineAhead ahead(Config(4), {{dir_.Path(), false}}, bounds);
  for (const std::string& path : Files()) {
    SCOPED_TRACE(path);
    const bool is_big = path.ends_with("BIG.ZIP");
    EXPECT_EQ(ahead.WaitExamined(path), !is_big);
    const auto record = ahead.Take(path);
    if (is_big) {
      EXPECT_FALSE(record) << "past the bytes' bound: the walk's to examine";
    } else {
      ASSERT_TRUE(record);
      EXPECT_EQ(Replayed(*record), InOrder(path, limits_));
    }
  }
  const ExamineAhead::Counts counts = ahead.CountsNow();
  EXPECT_LE(counts.most_files, 5u);
  EXPECT_LE(counts.most_examined, 2u);
  EXPECT_LE(counts.most_event_bytes, 4000u);
  EXPECT_GE(counts.most_examined, 1u);
  EXPECT_EQ(counts.given_up, 1u);
  EXPECT_EQ(counts.replayed, 30u);
}

// Through the walk's examiner: a file changed after its examination ahead
// is examined again at the walk's turn, whatever the change.
TEST_F(ExamineAheadTest, AFileChangedAfterItsExaminationIsExaminedAgain) {
  const Bytes clean =
      MakeContainer(ContainerFormat::kZip, {Sample("A.EXE", "clean-mz")});
  // Of another size: a rewrite within the tick of the first write's
  // change time shows by its size alone.
  const Bytes infected = MakeContainer(ContainerFormat::kZip,
                                       {Sample("A.EXE", "velkor-513", 3000)});
  struct Case {
    const char* name;
    void (*change)(const TempDir& dir, const Bytes& bytes);
  };
  const Case cases[] = {
      {"swapped by a rename",
       [](const TempDir& dir, const Bytes& bytes) {
         dir.Write("NEW", bytes);
         ASSERT_EQ(::rename((dir / "NEW").c_str(), (dir / "A.ZIP").c_str()), 0);
       }},
      {"rewritten in place", [](const TempDir& dir, const Bytes& bytes) {
         ASSERT_TRUE(WriteFileBytes(dir / "A.ZIP", bytes));
       }}};
  // The walk's own check of the file just before (the status it opened
  // the file under is the one compared), or none (the file is opened).
  for (const Case& c : cases) {
    for (const bool checked : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (checked ? ", checked" : ""));
      dir_.Write("A.ZIP", clean);
      ExamineAhead ahead(Config(), {{dir_.Path(), false}});
      ASSERT_TRUE(ahead.WaitExamined(dir_ / "A.ZIP"));
      c.change(dir_, infected);
      posix::PosixFiles files;
      const PathText path = PathText::FromBytes(dir_ / "A.ZIP");
      containers::HostExaminer in_order(files);
      containers::AheadExaminer examiner(files, ahead, in_order, nullptr);
      if (checked) {
        const FileHandle check = files.Open(path, kOpenReadOnly);
        ASSERT_NE(check, kNoFile);
        files.Close(check);
      }
      EventRecorder events;
      examiner.Examine(path, false, {}, events);
      ASSERT_EQ(events.found.size(), 1u);
      EXPECT_EQ(events.found[0].chain, dir_ / "A.ZIP!A.EXE");
      EXPECT_EQ(events.members, 1);
    }
  }
}

// Another user puts a link in place of a directory after it was listed:
// the file is not opened through it.
TEST_F(ExamineAheadTest, NoFileIsOpenedThroughALinkPutInPlaceOfADirectory) {
  const Bytes clean =
      MakeContainer(ContainerFormat::kZip, {Sample("A.EXE", "clean-mz")});
  dir_.Write("X.ZIP", clean);
  dir_.MakeDir("SUB");
  dir_.Write("SUB/A.ZIP", clean);
  dir_.MakeDir("OTHER");
  dir_.Write("OTHER/A.ZIP", MakeContainer(ContainerFormat::kZip,
                                          {Sample("A.EXE", "velkor-513")}));
  AheadBounds bounds;
  bounds.examined = 1;  // SUB/A.ZIP waits until X.ZIP is taken
  ExamineAhead ahead(Config(1), {{dir_ / "X.ZIP", true}, {dir_ / "SUB", false}},
                     bounds);
  ASSERT_TRUE(ahead.WaitExamined(dir_ / "X.ZIP"));
  ASSERT_TRUE(ahead.WaitListed(dir_ / "SUB/A.ZIP"));
  ASSERT_EQ(::rename((dir_ / "SUB").c_str(), (dir_ / "SUB.OLD").c_str()), 0);
  dir_.Symlink("OTHER", "SUB");
  ASSERT_TRUE(ahead.Take(dir_ / "X.ZIP"));
  EXPECT_FALSE(ahead.WaitExamined(dir_ / "SUB/A.ZIP"));
  EXPECT_FALSE(ahead.Take(dir_ / "SUB/A.ZIP"));
}

TEST_F(ExamineAheadTest, AFileChangedTooRecentlyIsLeftToTheWalk) {
  dir_.Write("A.ZIP", MakeContainer(ContainerFormat::kZip,
                                    {Sample("A.EXE", "velkor-513")}));
  AheadConfig config = Config();
  config.settled_ns = 3600'000'000'000;  // an hour
  ExamineAhead ahead(config, {{dir_.Path(), false}});
  EXPECT_FALSE(ahead.WaitExamined(dir_ / "A.ZIP"));
  EXPECT_FALSE(ahead.Take(dir_ / "A.ZIP"));
}

TEST(AheadRootsTest, PathsAreMadeCanonicalAsTheWalkMakesThem) {
  TempDir dir;
  dir.MakeDir("D");
  dir.Write("D/F.ZIP", std::string("zip"));
  dir.Symlink("D", "L");
  dir.Symlink("F.ZIP", "D/LINK.ZIP");
  char* real = ::realpath(dir.Path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string base(real);
  std::free(real);
  const auto roots = containers::AheadRoots(
      {"D/", "./L/../L/F.ZIP", "NONE", "/", "L", "D/LINK.ZIP"}, dir.Path());
  ASSERT_EQ(roots.size(), 5u);
  EXPECT_EQ(roots[0].path, base + "/D");
  EXPECT_FALSE(roots[0].one_file);
  EXPECT_EQ(roots[1].path, base + "/D/F.ZIP");
  EXPECT_TRUE(roots[1].one_file);
  EXPECT_EQ(roots[2].path, "");  // the host's root, as the walk names it
  EXPECT_EQ(roots[3].path, base + "/D");  // through the link
  // A link named as the scan path, which the walk passes over: named by
  // its own name, and the lister never follows a link.
  EXPECT_EQ(roots[4].path, base + "/D/LINK.ZIP");
  EXPECT_TRUE(roots[4].one_file);
}

}  // namespace
}  // namespace velk::testing
