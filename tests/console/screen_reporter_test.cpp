// The screen reporter's texts that no whole-screen test shows: the result
// text of every outcome, and the diagnostics lines beside the screen.
#include "core/console/screen_reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console/result_texts.h"
#include "fake/fake_machine.h"
#include "support/text_string.h"

namespace velk {
namespace {

// Works on its own copy and returns it, so a verdict with an erasure can be written straight into
// a table row; the outcome and the variant length stay as given.
Verdict WithErasure(Verdict verdict, Erasure erasure) {
  verdict.erasure = erasure;
  return verdict;
}

// A clean file and a lack of memory give no text at all, and a failed erase does not change that
// for a clean one. A length of 0 is printed like any other, as "Velkor.0". An erase that worked
// adds nothing, so kErased and kByName read the same as a plain find.
TEST(DetectionText, EveryOutcome) {
  const struct {
    Verdict verdict;
    const char* text;
  } cases[] = {
      {{Outcome::kClean, 0}, ""},
      {{Outcome::kNoMemory, 0}, ""},
      {{Outcome::kFound, 438}, "Velkor.438"},
      {{Outcome::kRemoved, 434}, "Velkor.434 removed!"},
      {{Outcome::kUnknownVariant, 5001}, "Velkor.5001 unknown variant!"},
      {{Outcome::kRepairFailed, 666}, "Velkor.666 repair failed!"},
      {{Outcome::kFound, 0}, "Velkor.0"},
      // An erase asked for: said only when it failed, after what the
      // repair came to; a failure counts as infected, never as cleaned.
      {WithErasure({Outcome::kFound, 438}, Erasure::kErased), "Velkor.438"},
      {WithErasure({Outcome::kFound, 438}, Erasure::kByName), "Velkor.438"},
      {WithErasure({Outcome::kFound, 438}, Erasure::kFailed),
       "Velkor.438 delete failed!"},
      {WithErasure({Outcome::kRemoved, 434}, Erasure::kFailed),
       "Velkor.434 removed! delete failed!"},
      {WithErasure({Outcome::kUnknownVariant, 500}, Erasure::kFailed),
       "Velkor.500 unknown variant! delete failed!"},
      {WithErasure({Outcome::kClean, 0}, Erasure::kFailed), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(testing::Str(DetectionText(c.verdict)), c.text);
  }
}

TEST(ScreenReporter, NotExaminedGoesBesideTheScreenWithASafeName) {
  fake::FakeMachine m;
  // Only the escape byte becomes a question mark; the "[2J" after it is harmless text without it
  // and stays, so the name can still be recognised.
  m.reporter.NotExamined(PathText("C:\\A\x1B[2J.EXE"),
                         NotExaminedReason::kUnreadable);
  EXPECT_EQ(m.console.transcript, "");
  EXPECT_EQ(m.diagnostics.lines,
            (std::vector<std::string>{
                "velkscan: C:\\A?[2J.EXE: cannot be read, not examined"}));
}

// A path that fills the whole path capacity keeps its reason: the line is
// not cut at the capacity of a path.
TEST(ScreenReporter, NotExaminedLineHoldsAWholePath) {
  fake::FakeMachine m;
  // One slash and kPathCapacity - 1 letters make exactly kPathCapacity characters. With the ten
  // characters of "velkscan: " in front and the reason behind, the line is longer than a path can
  // be, so it needs a larger buffer than PathText.
  const std::string path = "/" + std::string(kPathCapacity - 1, 'p');
  m.reporter.NotExamined(PathText::FromBytes({path.data(), path.size()}),
                         NotExaminedReason::kPathTooLong);
  EXPECT_EQ(m.diagnostics.lines,
            (std::vector<std::string>{"velkscan: " + path +
                                      ": path too long, not examined"}));
}

TEST(ScreenReporter, AFailedEraseIsAlsoSaidBesideTheScreen) {
  fake::FakeMachine m;
  m.reporter.Detection(PathText("C:\\A\x07.EXE"),
                       WithErasure({Outcome::kFound, 513}, Erasure::kFailed));
  // The second file was erased, so it adds no diagnostics line; the exact comparison below would
  // show one.
  m.reporter.Detection(PathText("C:\\B.EXE"),
                       WithErasure({Outcome::kFound, 513}, Erasure::kErased));
  EXPECT_NE(m.console.transcript.find("Velkor.513 delete failed!"),
            std::string::npos);
  // The bell character in the name is replaced here as well, as for an entry not examined.
  EXPECT_EQ(
      m.diagnostics.lines,
      (std::vector<std::string>{"velkscan: C:\\A?.EXE: could not be erased"}));
}

// What stood in the way of a repair or an erase is said beside the
// screen, whose result line stays what it always was.
TEST(ScreenReporter, WhatKeptAFileAsItWasIsSaidBesideTheScreen) {
  struct Row {
    Verdict verdict;
    const char* result;
    const char* line;  // null: none
  };
  // Sets both fields on a copy. The hindrance picks the reason in the line on standard error, the
  // erasure decides whether a repair or an erase is what did not happen.
  const auto with = [](Verdict v, Hindrance h, Erasure e) {
    v.hindrance = h;
    v.erasure = e;
    return v;
  };
  // The same hindrance, kLockedElsewhere, ends in "not repaired" for a failed repair and in "not
  // erased" for a failed erase. With kNone there is no reason to give, so the line only says that
  // the file could not be repaired. The result text does not depend on the hindrance: three rows
  // share one.
  const Row rows[] = {
      {with({Outcome::kRepairFailed, 666}, Hindrance::kLockedElsewhere,
            Erasure::kNotAsked),
       "Velkor.666 repair failed!",
       "velkscan: /t/A.EXE: locked by another process, not repaired"},
      {with({Outcome::kRepairFailed, 666}, Hindrance::kRecordNameTaken,
            Erasure::kNotAsked),
       "Velkor.666 repair failed!",
       "velkscan: /t/A.EXE: another entry in the way of the repair's record, "
       "not repaired"},
      {with({Outcome::kFound, 666}, Hindrance::kLockedElsewhere,
            Erasure::kFailed),
       "Velkor.666 delete failed!",
       "velkscan: /t/A.EXE: locked by another process, not erased"},
      {with({Outcome::kRepairFailed, 666}, Hindrance::kNone,
            Erasure::kNotAsked),
       "Velkor.666 repair failed!",
       "velkscan: /t/A.EXE: could not be repaired"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    // A new machine for each row, since the diagnostics are compared as a whole and lines of an
    // earlier row would fail the next.
    fake::FakeMachine m;
    m.reporter.Detection(PathText("/t/A.EXE"), row.verdict);
    // The result only has to appear somewhere in the transcript, which may hold more than this
    // text.
    EXPECT_NE(m.console.transcript.find(row.result), std::string::npos);
    EXPECT_EQ(m.diagnostics.lines, row.line == nullptr
                                       ? std::vector<std::string>{}
                                       : std::vector<std::string>{row.line});
  }
}

// The two events name the same path and differ only in the reason: one leftover was kept, the
// other cleared up. Each gives a line of its own, in the order of the calls.
TEST(ScreenReporter, LeftoversOfInterruptedRepairsAreNamed) {
  fake::FakeMachine m;
  m.reporter.NotExamined(PathText("/t/.velkscan-record-A.EXE"),
                         NotExaminedReason::kRepairLeftover);
  m.reporter.NotExamined(PathText("/t/.velkscan-record-A.EXE"),
                         NotExaminedReason::kRepairLeftoverCleared);
  EXPECT_EQ(m.diagnostics.lines,
            (std::vector<std::string>{
                "velkscan: /t/.velkscan-record-A.EXE: left by an interrupted "
                "repair, kept",
                "velkscan: /t/.velkscan-record-A.EXE: left by an interrupted "
                "repair, cleared up"}));
}

TEST(ScreenReporter, WithoutASinkNotExaminedShowsNothing) {
  fake::FakeMachine m;
  // Built without a diagnostics sink but on the console of `m`. A text that fell back to the
  // screen for want of a sink would therefore show up in the transcript.
  ScreenReporter bare(m.console, m.files.Rules());
  bare.NotExamined(PathText("C:\\X.EXE"), NotExaminedReason::kLocked);
  EXPECT_EQ(m.console.transcript, "");
  EXPECT_TRUE(m.diagnostics.lines.empty());
}

}  // namespace
}  // namespace velk
