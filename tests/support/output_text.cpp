// Reading what a program wrote, for the tests.
#include "support/output_text.h"

#include <regex>

namespace velk::testing {
namespace {

// Characters of a UTF-8 text: every byte that does not continue one.
std::size_t CodePoints(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Continuation bytes have the form 10xxxxxx and are the ones that give 0x80 under this mask.
    // "─" (E2 94 80) therefore counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

long Undotted(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c != '.') digits += c;
  }
  // "1.234" becomes 1234. std::stol throws when no digit is left.
  return std::stol(digits);
}

}  // namespace

std::vector<std::string> SplitLines(const std::string& text,
                                    const std::string& end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // `end` must not be empty, or `start` would never move. "a\r\n\r\nb" gives "a", "" and "b".
  for (std::size_t at; (at = text.find(end, start)) != std::string::npos;
       start = at + end.size()) {
    lines.push_back(text.substr(start, at - start));
  }
  // A text that closes with `end` leaves `start` at its size, so no empty line is added.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string TitleBarText(const std::string& text, std::size_t width) {
  std::string bar = "\u2500\u2500-\u2500\u2550[ " + text + " ]\u2550-\u2500";
  // The fixed frame is 12 characters, 7 before the text and 5 after it. A text of 10 at width 78
  // starts at 22 and gets 56 more; one longer than 66 gets none and is not cut.
  for (std::size_t chars = 12 + CodePoints(text); chars < width; ++chars) {
    bar += "\u2500";
  }
  return bar;
}

Totals ReadTotals(const std::string& output) {
  static const std::regex kLine(
      R"(([0-9.]+) files checked\. ([0-9.]+) MB scanned\. ([0-9.]+) infected, ([0-9.]+) cleaned\.)");
  std::smatch m;
  Totals t;
  if (std::regex_search(output, m, kLine)) {
    t = {Undotted(m[1]), Undotted(m[2]), Undotted(m[3]), Undotted(m[4])};
  }
  return t;
}

std::string StripAnsi(const std::string& output) {
  return std::regex_replace(output, std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "");
}

}  // namespace velk::testing
