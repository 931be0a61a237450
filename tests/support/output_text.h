// Reading what a program wrote: its lines, the title bars it frames them
// with, its statistics totals, and its output without colour sequences.
#pragma once

#include <string>
#include <vector>

namespace velk::testing {

// The text cut at every `end` ("\r\n" on the fake console, "\n" from the
// host binary); a last piece without an end is a line too.
std::vector<std::string> SplitLines(const std::string& text,
                                    const std::string& end = "\r\n");

// A title bar as the program draws it: "──-─═[ text ]═-─" followed by "─"
// up to `width` characters (78 on an 80-column screen).
std::string TitleBarText(const std::string& text, std::size_t width = 78);

// The totals of the statistics line "N files checked. N MB scanned. N
// infected, N cleaned.", dots of the thousands taken out; -1 where the
// output holds no such line.
struct Totals {
  long files = -1, megabytes = -1, infected = -1, cleaned = -1;
};
Totals ReadTotals(const std::string& output);

// The output without its ANSI control sequences (ESC [ ... letter).
std::string StripAnsi(const std::string& output);

}  // namespace velk::testing
