// Golden whole-output tests of the real program.
#include "support/golden.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace velk::testing {
namespace {

// Checks a program's whole output against a stored text in which only the order of the result
// lines may depend on the file system. MatchesGolden reads the stored text, OrderResultLines
// regroups its result lines by their positions in a walk, and LineDiff explains what still
// differs. In update mode the run's own output takes the same path through OrderResultLines and is
// then written out instead. The walks come from WalkOrder and are plain lists of paths, so the
// ordering code itself never touches the disk. Reasons for refusing an order travel as text in
// OrderedOutput and end in a failed assertion.
constexpr char kRootTemplate[] = "/tmp/vXXXXXX";
// sizeof counts the terminating zero, hence the - 1. If the two lengths ever differed, swapping
// the root for the placeholder would shift every column after it.
static_assert(sizeof kRootTemplate - 1 == kRootPlaceholder.size());

// Lines of a text, each with its "\n" (a last piece may have none), so
// that joining them gives the text back byte for byte.
std::vector<std::string> LinesWithEnds(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Takes the line end into the piece: "a\nb" gives "a\n" and "b", "a\n" gives one piece, and an
    // empty text gives none.
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// Drops one "\n" at most. The result still points into the caller's text, which must outlive it.
std::string_view WithoutEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// --- The walk ------------------------------------------------------------

// The names of a directory in the order its listing gives them.
std::vector<std::string> ListedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    // ADD_FAILURE marks the test as failed but does not leave it, so the walk goes on as if this
    // directory were empty.
    ADD_FAILURE() << "opendir " << dir << ": " << std::strerror(errno);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    // WalkBelow enters every directory it is given, so "." would make it recurse into itself and
    // ".." would lead it out of the tree.
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  return names;
}

// Carries two paths side by side: `dir` is the real one for system calls, `shown` the one that is
// recorded. An entry is recorded before it is entered, so a directory stands directly before its
// contents: "/r/D", then "/r/D/B.EXE".
void WalkBelow(const std::string& dir, const std::string& shown, bool sorted,
               std::vector<std::string>& walk) {
  for (const std::string& name : sorted ? NamesIn(dir) : ListedNames(dir)) {
    const std::string path = dir + "/" + name;
    walk.push_back(shown + "/" + name);
    struct stat st {};
    // lstat reports a link as a link, so a link to a directory is listed but not entered and a
    // circle of links cannot trap the walk. An entry that lstat fails on stays in the list too.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      WalkBelow(path, shown + "/" + name, sorted, walk);
    }
  }
}

// --- Result lines --------------------------------------------------------

bool IsScanTitle(std::string_view line) {
  // The frame alone does not decide, since other title bars can begin with it, as the "Statistics"
  // one in the tests does. The file selection after the path is what marks a scan title.
  const std::string_view frame = "\u2500\u2500-\u2500\u2550[ ";
  return line.substr(0, frame.size()) == frame &&
         (line.find(" (EXE, COM, OV?) ]\u2550") != std::string_view::npos ||
          line.find(" (All files) ]\u2550") != std::string_view::npos);
}

// The path field of a result line ("path   Velkor.438 removed!") without
// its padding; the whole line when it is no result line.
std::string ShownPathOf(std::string_view line) {
  line = WithoutEnd(line);
  // Searches from the right, so a path that itself contains " Velkor." is not cut short. For
  // "/r/A.EXE" padded to column 51 the match is at index 50, and trimming the remaining blanks
  // leaves the 8 characters of the path.
  const std::size_t detection = line.rfind(" Velkor.");
  if (detection == std::string_view::npos) return std::string(line);
  std::string_view field = line.substr(0, detection);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return std::string(field);
}

// A common prefix is not enough; the path must end there or go on with "/". So "/r/X/A" is below
// "/r/X", but "/r/XY" is not.
bool IsAtOrBelow(const std::string& shown, const std::string& entry) {
  return shown.compare(0, entry.size(), entry) == 0 &&
         (shown.size() == entry.size() || shown[entry.size()] == '/');
}

// A run of neighbouring result lines with one shown path. Groups move as a whole, which keeps the
// lines of one file in their order.
struct ResultGroup {
  std::string shown;
  std::vector<std::string> lines;
  // Means nothing until Place has returned true for the group.
  std::size_t position = 0;  // in the walk
};

// The walk position a group belongs to: its longest entry of the walk.
bool Place(ResultGroup& group, const std::vector<std::string>& walk) {
  std::size_t longest = 0;
  bool found = false;
  for (std::size_t i = 0; i < walk.size(); ++i) {
    // For "/r/X/?.EXE" both "/r" and "/r/X" match, and the longer one wins, so an altered name
    // ends up at its directory. A shortened path such as "/r..LONG/A.EXE" does not match "/r", as
    // "." follows it.
    if (IsAtOrBelow(group.shown, walk[i]) && walk[i].size() >= longest) {
      longest = walk[i].size();
      group.position = i;
      found = true;
    }
  }
  return found;
}

// Needs the positions set by Place, which it uses as indexes into `walk`. An empty result means
// that the positions alone settle the order.
std::string PlacementError(const std::vector<ResultGroup>& groups,
                           const std::vector<std::string>& walk) {
  for (const ResultGroup& group : groups) {
    for (const ResultGroup& other : groups) {
      // Neighbouring lines of one path are already in one group, so two groups with the same path
      // were separated by another file's lines. Groups are told apart by address, because their
      // paths may be equal.
      if (&other != &group && other.shown == group.shown) {
        return "the result lines of \"" + Visible(group.shown) +
               "\" stand in two places";
      }
    }
    const std::string& entry = walk[group.position];
    // A group shown by its exact name has a position of its own; only the ones placed at a parent
    // directory can be ambiguous.
    if (group.shown == entry) continue;
    for (const ResultGroup& other : groups) {
      // Suppose "/r/X/?.EXE" was placed at "/r/X" and "/r/X/B.EXE" has lines too. Nothing tells
      // which of the two the listing gives first, so the order is refused instead of guessed.
      if (&other != &group && IsAtOrBelow(other.shown, entry)) {
        return "the result lines of \"" + Visible(group.shown) + "\" and \"" +
               Visible(other.shown) + "\" lie below " + Visible(entry) +
               ", and one of them is not shown by its own name, so their "
               "order depends on the file system: give such a file a "
               "directory of its own";
      }
    }
  }
  return "";
}

// --- Showing lines -------------------------------------------------------

// The length of the well-formed UTF-8 sequence at `at` and its code point;
// 0 when the byte there starts none.
std::size_t SequenceAt(std::string_view s, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t i) {
    // Plain char may be signed, and then 0xC3 would be negative and fail the range checks below.
    return static_cast<unsigned char>(s[i]);
  };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // The mask keeps the payload bits of the lead byte, and `smallest` is the lowest code point
    // that needs this many bytes. 0xC0 and 0xC1 are left out above because they could only start
    // overlong forms.
    length = 2, code = lead & 0x1Fu, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, smallest = 0x10000;
  } else {
    return 0;
  }
  // The text ends inside the sequence. `at` must lie within the text, otherwise this subtraction
  // would wrap.
  if (s.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    // Each following byte has the form 10xxxxxx and adds six bits. For E2 94 80 the code grows
    // from 0x2 to 0x94 to 0x2500.
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  // Rejects overlong forms (E0 80 80 would decode to 0), surrogates and values past the end of
  // Unicode. `code` has been written by then, so callers must look at the length first.
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

// Upper-case digits name code points (U+2500), lower-case ones escape
// bytes (\x1b).
std::string Hex(unsigned value, int digits, bool upper = true) {
  char buffer[16];
  // The width is a minimum: U+1F600 keeps its five digits although Describe asks for four.
  std::snprintf(buffer, sizeof buffer, upper ? "%0*X" : "%0*x", digits, value);
  return buffer;
}

// One character of a line, as a note names it.
std::string Describe(std::string_view s, std::size_t at) {
  // Reached when one line is a beginning of the other, so that one side has run out.
  if (at >= s.size()) return "end of line";
  char32_t code = 0;
  const std::size_t length = SequenceAt(s, at, code);
  if (length == 0) {
    return "byte 0x" + Hex(static_cast<unsigned char>(s[at]), 2, false) +
           " (not UTF-8)";
  }
  const std::string name = "U+" + Hex(static_cast<unsigned>(code), 4);
  const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
  if (control) return name + " (control)";
  return name + " '" + std::string(s.substr(at, length)) + "'";
}

// The first character at which two lines differ, counted from 1.
std::string FirstDifference(std::string_view expected,
                            std::string_view actual) {
  std::size_t at = 0;
  std::size_t character = 1;
  for (;;) {
    char32_t code = 0;
    // Steps by whole characters of the expected line, so a difference within a multi-byte
    // character is reported at its start. A byte that starts no valid sequence counts as one
    // character, and 0 means the expected line is used up.
    const std::size_t length =
        at < expected.size()
            ? std::max<std::size_t>(SequenceAt(expected, at, code), 1)
            : 0;
    // `at` only moves past bytes that were equal on both sides, so it never exceeds the length of
    // `actual` and substr cannot throw.
    if (length == 0 || expected.substr(at, length) != actual.substr(at, length))
      break;
    at += length;
    ++character;
  }
  return "first difference at character " + std::to_string(character) +
         ": expected " + Describe(expected, at) + ", actual " +
         Describe(actual, at);
}

// Line numbers start at 1, so 0 stands for "not on this side" and leaves the column blank. Mark
// '-', 2, 0 and "b\n" give "-    2      |b|".
std::string Numbered(char mark, std::size_t left, std::size_t right,
                     const std::string& line) {
  const auto number = [](std::size_t n) {
    std::string text = n == 0 ? "" : std::to_string(n);
    return std::string(text.size() < 5 ? 5 - text.size() : 0, ' ') + text;
  };
  std::string shown = std::string(1, mark) + number(left) + number(right) +
                      " |" + Visible(WithoutEnd(line)) + "|";
  if (line.empty() || line.back() != '\n') shown += " (no line end)";
  return shown + "\n";
}

// kSame uses up a line of both lists, kExpected one of the first only, kActual one of the second
// only.
enum class Step { kSame, kExpected, kActual };

// The shortest edit script between two line lists (longest common
// subsequence); outputs are a few hundred lines at most.
std::vector<Step> EditScript(const std::vector<std::string>& a,
                             const std::vector<std::string>& b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // common[i][j] is the length of the longest common subsequence of a from line i and b from line
  // j. The extra row and column stand for empty rests and stay 0, which is why the table is filled
  // from the end.
  std::vector<std::vector<std::size_t>> common(
      n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      common[i][j] = a[i] == b[j]
                         ? common[i + 1][j + 1] + 1
                         : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<Step> steps;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n || j < m) {
    // Checks both bounds first, as either list may already be used up. Taking equal lines at once
    // never makes the script longer.
    if (i < n && j < m && a[i] == b[j]) {
      steps.push_back(Step::kSame), ++i, ++j;
    } else if (j == m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
      // A tie is decided for the expected side, so a changed line comes out as "-" before "+", the
      // order in which LineDiff pairs them. For a, b, c against a, c the steps are same, expected,
      // same.
      steps.push_back(Step::kExpected), ++i;
    } else {
      steps.push_back(Step::kActual), ++j;
    }
  }
  return steps;
}

// Lines of a diff past which a hunk is cut, and the kept context.
constexpr std::size_t kContext = 2;
// Holds for each side by itself. EditScript's table grows with the product of both line counts,
// about 25 million cells at this limit.
constexpr std::size_t kLargestDiff = 5000;

}  // namespace

FixedLengthRoot::FixedLengthRoot() {
  // mkdtemp writes the chosen name into its argument, so it needs a writable array of its own. On
  // failure path_ stays empty, which tells the destructor that there is nothing to remove.
  char pattern[] = "/tmp/vXXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << kRootTemplate << ": "
                  << std::strerror(errno);
    return;
  }
  // Set before the check below, so the directory is removed even when that check fails.
  path_ = pattern;
  // The program shows the canonical path in the scan title: /tmp must be
  // no link for it to be this one.
  char* real = ::realpath(pattern, nullptr);
  if (real == nullptr || path_ != real) {
    ADD_FAILURE() << path_ << " is known as " << (real ? real : "nothing")
                  << "; the golden tests need /tmp to be a directory";
  }
  // realpath allocated this buffer because it was given a null one; free accepts the null of a
  // failed call.
  std::free(real);
}

FixedLengthRoot::~FixedLengthRoot() {
  if (!path_.empty() && !RemoveTree(path_)) {
    ADD_FAILURE() << "could not remove " << path_;
  }
}

std::string FixedLengthRoot::operator/(const std::string& relative) const {
  return path_ + "/" + relative;
}

std::string ReplaceAll(std::string text, std::string_view from,
                       std::string_view to) {
  // An empty pattern is found at every position, so the loop below would never end.
  if (from.empty()) return text;
  // Goes on after the inserted text, so a `to` that contains `from` is not replaced again: "a" to
  // "aa" turns "aba" into "aabaa".
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> WalkOrder(const std::string& root,
                                   const std::string& shown_root, bool sorted) {
  // WalkBelow records only what lies below the root. The root's own entry is what an altered name
  // directly inside it gets placed at.
  std::vector<std::string> walk{shown_root};
  WalkBelow(root, shown_root, sorted, walk);
  return walk;
}

// Splits the lines into the part up to the title, the result block and the rest. Only the block is
// regrouped, the other two are copied as they are.
OrderedOutput OrderResultLines(const std::string& output,
                               const std::vector<std::string>& walk) {
  std::vector<std::string> lines = LinesWithEnds(output);
  const auto title = std::find_if(
      lines.begin(), lines.end(),
      [](const std::string& line) { return IsScanTitle(WithoutEnd(line)); });
  // Returns before `walk` is looked at, which is why empty walks will do for such outputs.
  if (title == lines.end()) return {output, ""};
  const auto first = title + 1;
  const auto last = std::find_if(first, lines.end(), [](const std::string& l) {
    return WithoutEnd(l).empty();
  });
  std::vector<ResultGroup> groups;
  for (auto line = first; line != last; ++line) {
    const std::string shown = ShownPathOf(*line);
    // Compares with the last group only. A path that comes back later starts a second group, which
    // PlacementError then refuses.
    if (groups.empty() || groups.back().shown != shown) {
      groups.push_back({shown, {}, 0});
    }
    groups.back().lines.push_back(*line);
  }
  // A single group cannot be out of order, so it passes even when its path is shortened and Place
  // would find no entry for it.
  if (groups.size() < 2) return {output, ""};
  for (ResultGroup& group : groups) {
    if (!Place(group, walk)) {
      return {"", "the result line of \"" + Visible(group.shown) +
                      "\" names no entry of the tree"};
    }
  }
  if (std::string error = PlacementError(groups, walk); !error.empty()) {
    return {"", error};
  }
  // PlacementError has ruled out two groups at one position, so the sort has exactly one result.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const ResultGroup& a, const ResultGroup& b) {
                     return a.position < b.position;
                   });
  std::vector<std::string> ordered(lines.begin(), first);
  for (const ResultGroup& group : groups) {
    ordered.insert(ordered.end(), group.lines.begin(), group.lines.end());
  }
  ordered.insert(ordered.end(), last, lines.end());
  return {Join(ordered), ""};
}

std::string Visible(std::string_view line) {
  std::string shown;
  for (std::size_t at = 0; at < line.size();) {
    char32_t code = 0;
    const std::size_t length = SequenceAt(line, at, code);
    if (length == 0) {
      // Skips one byte only, so decoding resumes at the next one. Such bytes are 0x80 or above and
      // escaped control characters are below it, so the two uses of \x cannot be confused.
      shown += "\\x" + Hex(static_cast<unsigned char>(line[at]), 2, false);
      ++at;
      continue;
    }
    // Doubled, so that a backslash in the text cannot be taken for the start of an escape.
    if (code == '\\') {
      shown += "\\\\";
    } else if (code == '\t') {
      shown += "\\t";
    } else if (code < 0x20 || code == 0x7F) {
      shown += "\\x" + Hex(static_cast<unsigned>(code), 2, false);
    } else if (code >= 0x80 && code <= 0x9F) {
      shown += "\\u" + Hex(static_cast<unsigned>(code), 4, false);
    } else {
      shown += line.substr(at, length);
    }
    at += length;
  }
  return shown;
}

std::string LineDiff(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  const std::vector<std::string> a = LinesWithEnds(expected);
  const std::vector<std::string> b = LinesWithEnds(actual);
  std::string diff = "--- expected\n+++ actual\n";
  if (a.size() > kLargestDiff || b.size() > kLargestDiff) {
    // Equal beginnings are skipped; if one text is the start of the other, the number is that of
    // the first extra line.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    diff += "(too long for a diff; the first difference is on line " +
            std::to_string(i + 1) + ")\n";
    return diff;
  }
  const std::vector<Step> steps = EditScript(a, b);
  // Which steps a hunk shows: the changes and their context.
  std::vector<bool> shown(steps.size(), false);
  for (std::size_t s = 0; s < steps.size(); ++s) {
    if (steps[s] == Step::kSame) continue;
    // Guards against wrapping below zero. A change at step 5 shows steps 3 to 7, and overlapping
    // ranges merge into one hunk because each step has a single flag.
    const std::size_t from = s >= kContext ? s - kContext : 0;
    const std::size_t to = std::min(steps.size(), s + kContext + 1);
    for (std::size_t k = from; k < to; ++k) shown[k] = true;
  }
  // The next unread line of each side. They advance over hidden steps too, or the numbers in later
  // hunks would be wrong.
  std::size_t i = 0;
  std::size_t j = 0;
  std::vector<std::size_t> removed;  // the '-' lines of the run at hand
  std::vector<std::size_t> added;
  // Pairs the first removed line with the first added one, the second with the second, and so on.
  // Lines left over on the longer side get no note.
  const auto close_run = [&] {
    for (std::size_t k = 0; k < removed.size() && k < added.size(); ++k) {
      diff +=
          "             " +
          FirstDifference(WithoutEnd(a[removed[k]]), WithoutEnd(b[added[k]])) +
          "\n";
    }
    removed.clear();
    added.clear();
  };
  for (std::size_t s = 0; s < steps.size(); ++s) {
    if (shown[s] && (s == 0 || !shown[s - 1])) {
      diff += "@@ expected line " + std::to_string(i + 1) + ", actual line " +
              std::to_string(j + 1) + "\n";
    }
    if (steps[s] == Step::kSame) {
      // Comes before the context line is printed, so the notes stand directly below the lines they
      // explain.
      close_run();
      if (shown[s]) diff += Numbered(' ', i + 1, j + 1, a[i]);
      ++i, ++j;
    } else if (steps[s] == Step::kExpected) {
      // A removal after additions begins a new run; without this its line could be paired with an
      // addition from a later change.
      if (!added.empty()) close_run();
      diff += Numbered('-', i + 1, 0, a[i]);
      removed.push_back(i++);
    } else {
      diff += Numbered('+', 0, j + 1, b[j]);
      added.push_back(j++);
    }
  }
  // A change at the very end has no unchanged line after it that would close its run.
  close_run();
  return diff;
}

bool UpdatingGolden() {
  const char* value = std::getenv("VELK_UPDATE_GOLDEN");
  return value != nullptr && std::string_view(value) == "1";
}

std::string GoldenPath(const std::string& name) {
  return std::string(VELK_SOURCE_DIR) + "/tests/golden/" + name;
}

::testing::AssertionResult MatchesGolden(
    const std::string& name, const std::string& actual,
    const std::vector<std::string>& listing,
    const std::vector<std::string>& sorted) {
  // Replaces nothing in `actual`: the caller must already have put the placeholder where the
  // root's path stood.
  const std::string path = GoldenPath(name);
  if (UpdatingGolden()) {
    const OrderedOutput golden = OrderResultLines(actual, sorted);
    // Checked before the file is opened, since opening truncates it and a refused order would cost
    // the old contents.
    if (!golden.error.empty()) {
      return ::testing::AssertionFailure() << name << ": " << golden.error;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << golden.text;
    if (!out.good()) {
      return ::testing::AssertionFailure() << "could not write " << path;
    }
    std::printf("[ golden  ] wrote %s\n", path.c_str());
    return ::testing::AssertionSuccess();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return ::testing::AssertionFailure()
           << "no golden file " << path
           << " (VELK_UPDATE_GOLDEN=1 writes it from this run)";
  }
  const std::string golden((std::istreambuf_iterator<char>(in)), {});
  // Only the stored text is reordered. `actual` is compared as printed, so a run that does not
  // follow the listing fails.
  const OrderedOutput expected = OrderResultLines(golden, listing);
  if (!expected.error.empty()) {
    return ::testing::AssertionFailure() << name << ": " << expected.error;
  }
  const std::string diff = LineDiff(expected.text, actual);
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the output differs from " << path
         << " (its result lines put in this tree's listing order):\n"
         << diff
         << "If the change is meant, VELK_UPDATE_GOLDEN=1 rewrites the file.";
}

}  // namespace velk::testing
