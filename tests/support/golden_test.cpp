// The golden comparison itself: result lines put in a walk's order without
// losing or merging any, the cases it must refuse rather than guess, and a
// diff that shows what differs.
#include "support/golden.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::testing {
namespace {

// Feeds small hand-made outputs and walks to OrderResultLines, and short texts to LineDiff and
// Visible, without running the program or touching the disk. Output puts result lines between kTop
// and kBottom, so each sample has the title and the empty line by which the result block is found.
// Result pads a path in the way ShownPathOf has to undo. The ordering tests check the error as
// well as the text, because a refusal is a result of its own.
const std::string kTop =
    "\n\u2500\u2500-\u2500\u2550[ /r (EXE, COM, OV?) ]\u2550-\u2500\n";
// The leading "\n" is the empty line that ends the result block; without it the statistics would
// be read as result lines.
const std::string kBottom =
    "\n\u2500\u2500-\u2500\u2550[ Statistics ]\u2550-\u2500\n"
    "3 files checked.\n";

std::string Output(const std::vector<std::string>& results) {
  std::string text = kTop;
  for (const std::string& line : results) text += line + "\n";
  return text + kBottom;
}

// "/r/A.EXE" padded as the program pads a result line.
std::string Result(const std::string& path, const std::string& verdict) {
  // The path must be shorter than 51 characters: at 51 no blank is left before the verdict, and
  // beyond that the unsigned subtraction wraps.
  return path + std::string(51 - path.size(), ' ') + verdict;
}

TEST(GoldenOrder, PutsFilesInWalkOrderAndKeepsEachFilesLayers) {
  const std::string output = Output({
      Result("/r/A.EXE", "Velkor.434 removed!"),
      Result("/r/A.EXE", "Velkor.666 removed!"),
      Result("/r/D/B.EXE", "Velkor.438 removed!"),
      Result("/r/C.EXE", "Velkor.500 unknown variant!"),
  });
  // A.EXE is printed first but comes last here, so both of its lines must move together, 434 still
  // before 666. "/r/D" has no lines of its own and must not disturb the order.
  const std::vector<std::string> walk = {"/r", "/r/C.EXE", "/r/D", "/r/D/B.EXE",
                                         "/r/A.EXE"};
  const OrderedOutput ordered = OrderResultLines(output, walk);
  EXPECT_EQ(ordered.error, "");
  EXPECT_EQ(ordered.text, Output({
                              Result("/r/C.EXE", "Velkor.500 unknown variant!"),
                              Result("/r/D/B.EXE", "Velkor.438 removed!"),
                              Result("/r/A.EXE", "Velkor.434 removed!"),
                              Result("/r/A.EXE", "Velkor.666 removed!"),
                          }));
}

// A name shown with "?" belongs to its directory, which must hold no
// other file with result lines.
TEST(GoldenOrder, PlacesAnAlteredNameByItsOwnDirectory) {
  const std::string output = Output({
      Result("/r/X/?.EXE", "Velkor.438"),
      Result("/r/B.EXE", "Velkor.438"),
  });
  // "/r/X/?.EXE" equals no entry, so it is placed at "/r/X", index 2, behind B.EXE at index 1.
  const OrderedOutput ordered =
      OrderResultLines(output, {"/r", "/r/B.EXE", "/r/X", "/r/X/\x1b.EXE"});
  EXPECT_EQ(ordered.error, "");
  EXPECT_EQ(ordered.text, Output({
                              Result("/r/B.EXE", "Velkor.438"),
                              Result("/r/X/?.EXE", "Velkor.438"),
                          }));
}

TEST(GoldenOrder, RefusesAnOrderItCannotTell) {
  struct Row {
    const char* name;
    std::vector<std::string> results;
    std::vector<std::string> walk;
  };
  // The first two rows fail because an altered name shares "/r/X" with another file. In the third,
  // "/r..LONG/A.EXE" lies below no entry at all, and in the fourth B.EXE splits the lines of A.EXE
  // into two groups.
  const Row rows[] = {
      {"two altered names in one directory",
       {Result("/r/X/?.EXE", "Velkor.438"),
        Result("/r/X/??.EXE", "Velkor.438")},
       {"/r", "/r/X", "/r/X/\x01.EXE", "/r/X/\x02\x03.EXE"}},
      {"an altered name beside a plain one",
       {Result("/r/X/?.EXE", "Velkor.438"), Result("/r/X/B.EXE", "Velkor.438")},
       {"/r", "/r/X", "/r/X/B.EXE", "/r/X/\x01.EXE"}},
      {"a shortened path among others",
       {Result("/r..LONG/A.EXE", "Velkor.438"),
        Result("/r/B.EXE", "Velkor.438")},
       {"/r", "/r/B.EXE"}},
      {"one file in two places",
       {Result("/r/A.EXE", "Velkor.438"), Result("/r/B.EXE", "Velkor.438"),
        Result("/r/A.EXE", "Velkor.438")},
       {"/r", "/r/A.EXE", "/r/B.EXE"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(OrderResultLines(Output(row.results), row.walk).error, "");
  }
}

TEST(GoldenOrder, LeavesOutputsWithoutSeveralFilesAsTheyAre) {
  // This path fits no entry of the walk, yet it must pass, since a lone group needs no placing.
  // The other two samples have no title and an empty result block.
  const std::string single = Output({Result("/r..LONG/A.EXE", "Velkor.438")});
  const std::string usage = "\nusage: Velkscan\n";
  for (const std::string& output : {single, usage, Output({})}) {
    const OrderedOutput ordered = OrderResultLines(output, {"/r"});
    EXPECT_EQ(ordered.error, "");
    EXPECT_EQ(ordered.text, output);
  }
}

TEST(GoldenDiff, EqualTextsGiveNoDiff) {
  EXPECT_EQ(LineDiff("a\nb\n", "a\nb\n"), "");
}

TEST(GoldenDiff, ShowsLineNumbersAndTheFirstDifferentCharacter) {
  // The frame characters take three bytes each, so the lines part at byte offset 3 but at
  // character 2, which is what the note must say.
  const std::string diff =
      LineDiff("one\n\u2500\u2550[ x ]\nthree\n", "one\n\u2500=[ x ]\nthree\n");
  EXPECT_NE(diff.find("-    2      |\u2500\u2550[ x ]|\n"), std::string::npos)
      << diff;
  EXPECT_NE(diff.find("+         2 |\u2500=[ x ]|\n"), std::string::npos)
      << diff;
  EXPECT_NE(diff.find("first difference at character 2: expected U+2550 "
                      "'\u2550', actual U+003D '='"),
            std::string::npos)
      << diff;
  EXPECT_NE(diff.find("     1    1 |one|\n"), std::string::npos) << diff;
}

TEST(GoldenDiff, ShowsAMissingLineAndAMissingLineEnd) {
  // A pure removal: "b" has no added line to pair with, and "c" must still be matched although its
  // line number differs.
  const std::string missing = LineDiff("a\nb\nc\n", "a\nc\n");
  EXPECT_NE(missing.find("-    2      |b|\n"), std::string::npos) << missing;
  const std::string unended = LineDiff("a\n", "a");
  EXPECT_NE(unended.find("|a| (no line end)"), std::string::npos) << unended;
}

TEST(GoldenDiff, ShowsInvisibleCharactersVisibly) {
  // The first \xc3 is followed by a blank and so is an incomplete sequence to escape, while
  // \xc3\x9c is a valid character and stays.
  EXPECT_EQ(Visible("a\tb\x1b[2J\\ \x7f\xff\xc3 \xc3\x9c \u2500"),
            "a\\tb\\x1b[2J\\\\ \\x7f\\xff\\xc3 \xc3\x9c \u2500");
  EXPECT_EQ(Visible("\xc2\x85"), "\\u0085");
  // The literal is split after \xff because a hex escape takes in all hex digits that follow, and
  // "b" is one.
  const std::string diff = LineDiff("a b\n",
                                    "a\xff"
                                    "b\n");
  EXPECT_NE(diff.find("expected U+0020 ' ', actual byte 0xff (not UTF-8)"),
            std::string::npos)
      << diff;
  const std::string control = LineDiff("ab\n", "a\x1b\n");
  EXPECT_NE(control.find("actual U+001B (control)"), std::string::npos)
      << control;
}

}  // namespace
}  // namespace velk::testing
