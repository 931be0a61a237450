// Which directory entries the walk hands to the infection check.
#include "scan/candidate.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velk {
namespace {

struct CandidateCase {
  const char* name;
  std::int32_t size;
  bool allFiles;
  bool expected;
};

TEST(IsCandidate, TakesProgramsOfCandidateSize) {
  const CandidateCase cases[] = {
      {"GAME.EXE", 438, false, false},
      {"GAME.EXE", 439, false, true},
      {"GAME.EXE", 65534, false, true},
      {"GAME.EXE", 65535, false, false},
      {"GAME.EXE", -1, false, false},  // a size past 2 GB, as DOS lists it
      {"GAME.COM", 1000, false, true},
      {"GAME.OVL", 1000, false, true},
      {"GAME.OVR", 1000, false, true},
      {"GAME.OV", 1000, false, true},
      {"GAME.TXT", 1000, false, false},
      {"GAME.DLL", 1000, false, false},
      {"GAME", 1000, false, false},
      {"GAME.TXT", 1000, true, true},
      {"GAME.TXT", 438, true, false},
      {"GAME.TXT", 65535, true, false},
      // The mark must follow the first character: a name that only starts
      // with it is a dot-file, not a program.
      {".EXE", 1000, false, false},
      {"X.EXE", 1000, false, true},
      // A plain substring search: the mark may stand inside the name.
      {"A.EXE.BAK", 1000, false, true},
      {"A.COMMENT", 1000, false, true},
      // Host names keep their case; the test is made on an upper-cased copy.
      {"game.exe", 1000, false, true},
      {"Setup.Com", 1000, false, true},
      {"notes.txt", 1000, false, false},
  };
  for (const CandidateCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.name << " " << c.size << (c.allFiles ? " -a" : ""));
    EXPECT_EQ(IsCandidate(ShortText(c.name), c.size, c.allFiles), c.expected);
  }
}

}  // namespace
}  // namespace velk
