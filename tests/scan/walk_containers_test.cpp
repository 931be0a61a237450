// The walk's seam for the host's look inside containers, on the fake DOS
// machine with an examiner of the test's own: members count as files and
// their sizes as bytes, a detection inside a container is reported as the
// examiner says (cleaned where it repaired the member), and the walk
// never changes the container itself.
#include <gtest/gtest.h>

#include <string>

#include "core/scan/directory_walk.h"
#include "fake/fake_machine.h"
#include "support/text_string.h"

namespace velk {
namespace {

// Sees GAMES.ZIP as a container of two members, one infected, and one
// member it cannot decode.
class TwoMemberExaminer final : public ContainerExaminer {
 public:
  void Examine(const PathText& path, bool all_files, MemberChangeAsked change,
               MemberEvents& events) override {
    seen += testing::Str(path) + (all_files ? " all\n" : "\n");
    if (testing::Str(path) != "C:\\GAMES.ZIP") return;
    events.Member(1000);
    // A container not rewritten: -r and -d change nothing in it.
    events.Infected(PathText(path) + "!PACMAN.EXE",
                    change.Any() ? Verdict{Outcome::kInContainer,
                                           438,
                                           {},
                                           {},
                                           {},
                                           false,
                                           MemberNote::kNotRewritten}
                                 : Verdict{Outcome::kFound, 438});
    events.Member(2000);
    events.Member(300);
    events.NotExamined(PathText(path) + "!OLD.EXE",
                       NotExaminedReason::kUndecodable);
  }
  std::string seen;
};

class WalkContainers : public ::testing::Test {
 protected:
  void Walk(ScanOptions options, ContainerExaminer* containers) {
    ASSERT_TRUE(machine_.files.SetCurrentDirectory("C:\\"));
    machine_.Run([&](Platform& p) {
      p.containers = containers;
      ScanDirectory(p, machine_.reporter, PathText("C:"), options, counters_);
    });
  }

  fake::FakeMachine machine_;
  ScanCounters counters_;
  TwoMemberExaminer examiner_;
};

TEST_F(WalkContainers, MembersCountAsFilesAndTheirDetectionsAsInfections) {
  ASSERT_TRUE(machine_.files.AddFile("C:\\GAMES.ZIP", std::string(500, 'z')));
  ASSERT_TRUE(machine_.files.AddFile("C:\\README.TXT", std::string(10, 't')));
  const struct {
    ScanOptions options;
    const char* result;
  } cases[] = {{{}, "Velkor.438"},
               {{true, false, false}, "Velkor.438 nothing changed!"},
               {{false, true, false}, "Velkor.438 nothing changed!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    counters_ = {};
    machine_.console.transcript.clear();
    examiner_.seen.clear();
    Walk(c.options, &examiner_);
    EXPECT_EQ(examiner_.seen, "C:\\GAMES.ZIP\nC:\\README.TXT\n");
    EXPECT_EQ(counters_.FilesChecked, 2 + 3);
    EXPECT_EQ(counters_.BytesScanned, 510 + 3300);
    EXPECT_EQ(counters_.Infected, 1);
    EXPECT_EQ(counters_.Cleaned, 0);
    EXPECT_NE(machine_.console.transcript.find(
                  "C:\\GAMES.ZIP!PACMAN.EXE                            " +
                  std::string(c.result) + "\r\n"),
              std::string::npos)
        << machine_.console.transcript;
    // -d erases no container.
    EXPECT_TRUE(machine_.files.Exists("C:\\GAMES.ZIP"));
  }
}

// An examiner that rewrote its container: a member it repaired counts as
// cleaned, and the line is the one a file would get.
class RepairingExaminer final : public ContainerExaminer {
 public:
  void Examine(const PathText& path, bool, MemberChangeAsked change,
               MemberEvents& events) override {
    asked = change;
    if (testing::Str(path) != "C:\\GAMES.ZIP") return;
    events.Member(1000);
    events.Infected(PathText(path) + "!PACMAN.EXE", {Outcome::kRemoved, 438});
    events.Infected(PathText(path) + "!ODD.EXE",
                    {Outcome::kFound, 777, {}, Erasure::kFailed});
  }
  MemberChangeAsked asked;
};

TEST_F(WalkContainers, AMemberRepairedInsideCountsAsCleaned) {
  ASSERT_TRUE(machine_.files.AddFile("C:\\GAMES.ZIP", std::string(500, 'z')));
  RepairingExaminer examiner;
  Walk({true, true, false}, &examiner);
  EXPECT_TRUE(examiner.asked.repair);
  EXPECT_TRUE(examiner.asked.erase);
  EXPECT_EQ(counters_.Infected, 2);
  EXPECT_EQ(counters_.Cleaned, 1);
  const std::string& screen = machine_.console.transcript;
  EXPECT_NE(screen.find("C:\\GAMES.ZIP!PACMAN.EXE                            "
                        "Velkor.438 removed!\r\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("C:\\GAMES.ZIP!ODD.EXE                               "
                        "Velkor.777 delete failed!\r\n"),
            std::string::npos)
      << screen;
}

TEST_F(WalkContainers, WithoutAnExaminerNothingIsLookedInto) {
  ASSERT_TRUE(machine_.files.AddFile("C:\\GAMES.ZIP", std::string(500, 'z')));
  Walk({}, nullptr);
  EXPECT_EQ(counters_.FilesChecked, 1);
  EXPECT_EQ(counters_.Infected, 0);
  EXPECT_EQ(machine_.console.transcript.find("!"), std::string::npos);
}

TEST_F(WalkContainers, TheExaminerIsToldOfTheAllFilesSwitch) {
  ASSERT_TRUE(machine_.files.AddFile("C:\\A.BIN", std::string(5, 'a')));
  Walk({false, false, true}, &examiner_);
  EXPECT_EQ(examiner_.seen, "C:\\A.BIN all\n");
}

}  // namespace
}  // namespace velk
