// DOS path spelling for the fake machine.
#include "fake/fake_paths.h"

namespace velk::fake {

namespace {

// Cuts DOS path text into drive and segments, brings names into 8.3 form and matches them against
// wildcards. SplitDosPath only divides the text; NormalName then checks and shortens a single
// segment, with an empty result for a refused one. WildMatch compares through FcbForm, which lays
// a name out in eleven fixed columns. No drive or directory is consulted, and NormalName refuses
// "." and "..", so callers must handle these themselves.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters DOS refuses in a directory entry name.
bool ForbiddenInName(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  const std::string_view bad = "\"*+,/:;<=>?[\\]| ";
  return bad.find(static_cast<char>(c)) != std::string_view::npos;
}

// Cuts `text` to at most `count` bytes without splitting a UTF-8 sequence.
std::string CutTo(std::string text, std::size_t count) {
  if (text.size() <= count) return text;
  std::size_t end = count;
  // Backs up to the start of a character: seven letters and a two-byte character, cut to 8, leave
  // 7 bytes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  text.resize(end);
  return text;
}

bool ValidField(std::string_view field, bool wild) {
  for (const char ch : field) {
    const auto c = static_cast<unsigned char>(ch);
    if (wild && (c == '*' || c == '?')) continue;
    if (ForbiddenInName(c)) return false;
  }
  return true;
}

std::string FcbField(std::string_view field, std::size_t width) {
  std::string out;
  for (const char c : field) {
    if (out.size() == width) break;
    if (c == '*') {
      out.append(width - out.size(), '?');
      break;
    }
    out.push_back(c);
  }
  out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

SplitPath SplitDosPath(std::string_view path) {
  SplitPath split;
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = UpperAscii(path.substr(0, 1))[0];
    if (letter < 'A' || letter > 'Z') {
      split.bad_drive = true;
      return split;
    }
    split.drive = letter - 'A';
    path.remove_prefix(2);
  }
  // Tested after the drive is gone, so "C:X" is relative and "C:\X" absolute.
  if (!path.empty() && IsSeparator(path.front())) {
    split.absolute = true;
    path.remove_prefix(1);
  }
  // The leading separator is already removed, so "C:\" counts as absolute but not as trailing.
  if (!path.empty() && IsSeparator(path.back())) {
    split.trailing = true;
    path.remove_suffix(1);
  }
  if (path.empty()) return split;
  std::size_t start = 0;
  // Running one step past the end stores the last segment too. Doubled separators give an empty
  // segment, which NormalName refuses.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      split.segments.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return split;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string NormalName(std::string_view segment, bool wild) {
  const std::size_t dot = segment.find('.');
  std::string_view base = segment.substr(0, dot);
  std::string_view ext;
  if (dot != std::string_view::npos) {
    ext = segment.substr(dot + 1);
    if (ext.find('.') != std::string_view::npos) return {};
  }
  // Checked before cutting, so a forbidden character beyond the eighth still refuses the name.
  if (base.empty() || !ValidField(base, wild) || !ValidField(ext, wild)) {
    return {};
  }
  // "longfilename.text" becomes "LONGFILE.TEX"; "X." loses its dot.
  std::string name = CutTo(UpperAscii(base), 8);
  const std::string extension = CutTo(UpperAscii(ext), 3);
  if (!extension.empty()) name += "." + extension;
  return name;
}

std::string FcbForm(std::string_view name) {
  // "." and ".." are names of their own, not a name and an extension.
  if (name == "." || name == "..") {
    // Split at the dot, both would come out as eleven blanks.
    return std::string(name) + std::string(11 - name.size(), ' ');
  }
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  return FcbField(base, 8) + FcbField(ext, 3);
}

// Only the pattern is upper-cased; the name must be already. "*.*" becomes eleven question marks
// and matches names without an extension too, while "*" leaves the extension blank and matches
// only those.
bool WildMatch(std::string_view pattern, std::string_view name) {
  const std::string p = FcbForm(UpperAscii(pattern));
  const std::string n = FcbForm(name);
  for (std::size_t i = 0; i < 11; ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

}  // namespace velk::fake
