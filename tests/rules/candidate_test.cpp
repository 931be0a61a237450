// Which directory entries the walk hands to the infection check.
#include "core/rules/candidate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/console/text_format.h"

namespace velk {
namespace {

struct CandidateCase {
  const char* name;
  std::int32_t size;
  bool all_files;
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
      // The first occurrence decides: one at the start hides a later one.
      {".EXE.EXE", 1000, false, false},
      {".COM.EXE", 1000, false, true},
      // Characters of several bytes, and bytes that are no UTF-8, before
      // the mark: it is still past the first character.
      {"\xC3\xA9.exe", 1000, false, true},
      {"\xFF.COM", 1000, false, true},
      {"\xC3\xA9.TXT", 1000, false, false},
  };
  for (const CandidateCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.name << " " << c.size << (c.all_files ? " -a" : ""));
    EXPECT_EQ(IsCandidate(ShortText(c.name), c.size, c.all_files), c.expected);
  }
}

// The test as it reads in words: upper-case the name, then look for the
// first occurrence of each mark at character 1 or later.
bool ReadsAsProgram(const ShortText& name) {
  const ShortText upper = UpperCaseText(name);
  for (const char* mark : {".OV", ".COM", ".EXE"}) {
    if (upper.Find(mark) >= 1) return true;
  }
  return false;
}

// The byte-wise test gives what the upper-cased copy gives, on names of
// marks, letters of both cases, dots and bytes of several-byte characters.
TEST(IsCandidate, ByteTestAgreesWithTheUpperCasedName) {
  const char* wanted = std::getenv("VELK_TEST_SEED");
  const unsigned seed =
      wanted != nullptr
          ? static_cast<unsigned>(std::strtoul(wanted, nullptr, 10))
          : 12u;
  std::printf("seed %u (VELK_TEST_SEED)\n", seed);
  std::mt19937 random(seed);
  const char* pieces[] = {
      ".",    "e",    "E",        "x",    "X",        "c",   "O",
      "o",    "m",    "M",        "v",    "V",        ".ov", ".Com",
      ".eXe", ".EXE", "\xC3\xA9", "\xFF", "\xE2\x80", "a",   "\x80"};
  for (int i = 0; i < 20000; ++i) {
    ShortText name;
    const int count = static_cast<int>(random() % 8);
    for (int k = 0; k < count; ++k) {
      name.Append(pieces[random() % (sizeof pieces / sizeof pieces[0])]);
    }
    SCOPED_TRACE(testing::Message()
                 << "seed " << seed << " name "
                 << std::string(name.Data(), name.ByteSize()));
    ASSERT_EQ(IsCandidate(name, 1000, false), ReadsAsProgram(name));
  }
}

}  // namespace
}  // namespace velk
