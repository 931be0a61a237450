// --exclude's patterns: the glob rules and which part of an entry's path
// each pattern is matched against.
#include "host/posix/exclude_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::posix {
namespace {

TEST(GlobMatches, TheRulesOfIgnoreFiles) {
  struct Case {
    const char* glob;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"GAME.EXE", "GAME.EXE", true},
      {"GAME.EXE", "game.exe", false},  // names keep their case
      {"GAME.EXE", "GAME.EXEX", false},
      {"*.EXE", "GAME.EXE", true},
      {"*.EXE", ".EXE", true},
      {"*.EXE", "GAME.COM", false},
      {"*", "", true},
      {"*", "A/B", false},  // "*" stops at "/"
      {"A/*", "A/B", true},
      {"A/*", "A/B/C", false},
      {"A/**", "A/B/C", true},
      {"A/**", "A", false},
      {"**/C", "C", true},
      {"**/C", "A/B/C", true},
      {"**/C", "A/BC", false},
      {"A/**/C", "A/C", true},
      {"A/**/C", "A/X/Y/C", true},
      {"A/**/C", "AB/C", false},
      {"?.EXE", "A.EXE", true},
      {"?.EXE", "AB.EXE", false},
      {"?.EXE", "\xc3\x84.EXE", true},  // one character, two bytes
      {"?", "/", false},
      {"[AB]*.EXE", "BOOM.EXE", true},
      {"[AB]*.EXE", "COOL.EXE", false},
      {"[!AB]*", "COOL", true},
      {"[^AB]*", "ACE", false},
      {"[A-C]X", "BX", true},
      {"[A-C]X", "DX", false},
      {"[]]", "]", true},
      {"[", "[", true},  // not closed: a plain character
      {"\\*", "*", true},
      {"\\*", "A", false},
      {"*A*A*A*A*A*A*A*A*B", std::string(200, 'A'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.glob) + " / " + c.text.substr(0, 20));
    EXPECT_EQ(GlobMatches(c.glob, c.text), c.matches);
  }
}

TEST(ExcludeFilter, NameOrPathBelowTheRoot) {
  struct Case {
    std::vector<std::string> patterns;
    const char* below_root;
    bool directory;
    bool excluded;
  };
  const Case cases[] = {
      // No "/": the name, at any depth.
      {{"*.OVL"}, "TOOLS/OVERLAY.OVL", false, true},
      {{"*.OVL"}, "OVERLAY.OVL", false, true},
      {{"TOOLS"}, "TOOLS", true, true},
      {{"TOOLS"}, "GAMES/TOOLS", true, true},
      {{"TOOLS"}, "GAMES/TOOLS.EXE", false, false},
      // A "/" inside: the path below the root; a leading one anchors only.
      {{"GAMES/*.EXE"}, "GAMES/DOOM.EXE", false, true},
      {{"GAMES/*.EXE"}, "OLD/GAMES/DOOM.EXE", false, false},
      {{"/SETUP.EXE"}, "SETUP.EXE", false, true},
      {{"/SETUP.EXE"}, "DISK/SETUP.EXE", false, false},
      {{"**/CACHE"}, "A/B/CACHE", true, true},
      // A "/" at the end: directories only.
      {{"CACHE/"}, "CACHE", true, true},
      {{"CACHE/"}, "CACHE", false, false},
      {{"CACHE/"}, "X/CACHE", true, true},
      // Several: any of them.
      {{"*.TXT", "*.OVL"}, "A.OVL", false, true},
      {{"*.TXT", "*.OVL"}, "A.EXE", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns.front() + " / " + c.below_root);
    const ExcludeFilter filter(c.patterns);
    const std::string path = c.below_root;
    EXPECT_EQ(filter.Excluded(path, c.directory), c.excluded);
  }
}

}  // namespace
}  // namespace velk::posix
