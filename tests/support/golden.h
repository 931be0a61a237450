// Golden whole-output tests of the real program: a scan root whose path has
// the same length in every run, the order in which a walk meets a tree,
// the program's result lines put in that order, and the comparison of a
// whole output with a file under tests/golden/ that prints a line diff.
//
// A golden file holds exactly the bytes velkscan writes to a pipe ("\n"
// line ends, no colours), with two liberties that make it the same on
// every machine:
// - the scan root, made by FixedLengthRoot, is written as
//   kRootPlaceholder, a text of the same length, so every column, every
//   shortened path and every title bar's padding is what the run printed;
// - the result lines (the block below the scan title) stand in the order a
//   walk would meet the files if every directory listed its names sorted.
//   A directory's listing order is the file system's own (ext4 hashes the
//   names, tmpfs keeps the order of creation, overlayfs merges layers), so
//   the test reads the tree's real listing before the run and puts the
//   golden file's result lines in that order before comparing. The
//   comparison stays byte for byte, the walk's order included; the lines
//   of one file (one per layer removed) keep their order.
//
// Rewriting: VELK_UPDATE_GOLDEN=1 in the environment of a test run, for
// example
//   VELK_UPDATE_GOLDEN=1 build/release/tests/velk_e2e_tests
//       --gtest_filter='Velkscan/Golden*'
// writes what the program printed into the golden files (in the sorted
// order above) instead of comparing; review the change with git diff. A
// normal run never writes them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velk::testing {

// What a golden file writes for the scan root.
inline constexpr std::string_view kRootPlaceholder = "/tmp/vXXXXXX";

// A fresh directory made from the template "/tmp/vXXXXXX": twelve
// characters in every run, so that it can be written as kRootPlaceholder.
// Removed with everything in it at the end.
class FixedLengthRoot {
 public:
  FixedLengthRoot();
  ~FixedLengthRoot();
  FixedLengthRoot(const FixedLengthRoot&) = delete;
  FixedLengthRoot& operator=(const FixedLengthRoot&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }
  // path() + "/" + relative.
  [[nodiscard]] std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// `text` with every `from` replaced by `to`.
[[nodiscard]] std::string ReplaceAll(std::string text, std::string_view from,
                                     std::string_view to);

// The entries below `root` in the order of a depth-first walk that enters
// each subdirectory where the listing meets it, as velkscan walks: `root`
// first, then every entry (directories too, links not followed), each
// written as `shown_root` + "/" + its path below the root. `sorted`: each
// directory's names in byte order instead of the file system's order.
[[nodiscard]] std::vector<std::string> WalkOrder(const std::string& root,
                                                 const std::string& shown_root,
                                                 bool sorted);

// An output with its result lines in the order of a walk, or why they
// cannot be put in it.
struct OrderedOutput {
  std::string text;
  std::string error;  // empty when `text` holds the output
};

// `output` with the block of result lines below its scan title (up to the
// first empty line) put in the order of `walk`, the lines of one file
// together in their own order. A result line belongs to the longest
// entry of `walk` that its shown path equals or lies below, so a file
// whose name is shown altered ("?" for a control character, a shortened
// path) belongs to its directory; such a file must then be the only one
// with result lines below that directory, or the only one of the block.
// An output without a scan title comes back as it is.
[[nodiscard]] OrderedOutput OrderResultLines(
    const std::string& output, const std::vector<std::string>& walk);

// A line as a diff shows it: control characters, bytes that are not
// UTF-8 and backslashes escaped ("\x1b", "\t", "\xff", "\\"), every other
// character (the frame's "─", "═", "■" too) as itself.
[[nodiscard]] std::string Visible(std::string_view line);

// A line diff of two texts, empty when they are equal: hunks with line
// numbers on both sides, "-" for expected and "+" for actual lines, each
// shown between "|" by Visible, a line without a line end marked, and for
// each changed line the first character that differs, by code point.
[[nodiscard]] std::string LineDiff(const std::string& expected,
                                   const std::string& actual);

// True when VELK_UPDATE_GOLDEN=1: the golden files are rewritten.
[[nodiscard]] bool UpdatingGolden();

// The path of tests/golden/`name` in the source tree.
[[nodiscard]] std::string GoldenPath(const std::string& name);

// Compares `actual` with the golden file `name`, after putting the golden
// file's result lines in the order of `listing` (WalkOrder of the tree as
// it is); a failure carries the line diff. When UpdatingGolden(), writes
// `actual` with its result lines in the order of `sorted` (WalkOrder
// sorted) instead. Outputs without result lines may pass empty walks.
[[nodiscard]] ::testing::AssertionResult MatchesGolden(
    const std::string& name, const std::string& actual,
    const std::vector<std::string>& listing,
    const std::vector<std::string>& sorted);

}  // namespace velk::testing
