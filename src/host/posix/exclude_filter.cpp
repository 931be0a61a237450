// The patterns of --exclude, matched by a table over pattern and text
// positions, so no pattern and no name can make the match take more than
// their lengths multiplied.
#include "host/posix/exclude_filter.h"

#include <cstdint>

namespace velk::posix {
namespace {

// The length of the class that begins at `at` ("[...]"), or 0 when it is
// not closed (the "[" is then a plain character).
std::size_t ClassLength(std::string_view glob, std::size_t at) {
  std::size_t i = at + 1;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) ++i;
  if (i < glob.size() && glob[i] == ']') ++i;  // a "]" first is a member
  for (; i < glob.size(); ++i) {
    if (glob[i] == '\\' && i + 1 < glob.size()) {
      ++i;
    } else if (glob[i] == ']') {
      return i - at + 1;
    }
  }
  return 0;
}

// Whether byte `c` is a member of the class `glob[at, at + length)`.
bool InClass(std::string_view glob, std::size_t at, std::size_t length,
             char c) {
  std::size_t i = at + 1;
  const std::size_t end = at + length - 1;
  const bool negated = glob[i] == '!' || glob[i] == '^';
  if (negated) ++i;
  bool member = false;
  for (bool first = true; i < end; first = false) {
    if (glob[i] == ']' && !first) break;
    char low = glob[i];
    if (low == '\\' && i + 1 < end) low = glob[++i];
    ++i;
    char high = low;
    if (i + 1 < end && glob[i] == '-') {
      high = glob[i + 1];
      if (high == '\\' && i + 2 < end) high = glob[++i + 1];
      i += 2;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u >= static_cast<unsigned char>(low) &&
        u <= static_cast<unsigned char>(high)) {
      member = true;
    }
  }
  return member != negated;
}

class Matcher {
 public:
  Matcher(std::string_view glob, std::string_view text)
      : glob_(glob),
        text_(text),
        memo_((glob.size() + 1) * (text.size() + 1), kUnknown) {}

  bool Match(std::size_t g, std::size_t t) {
    std::uint8_t& known = memo_[g * (text_.size() + 1) + t];
    if (known == kUnknown) known = Compute(g, t) ? kYes : kNo;
    return known == kYes;
  }

 private:
  static constexpr std::uint8_t kUnknown = 0, kYes = 1, kNo = 2;

  bool Compute(std::size_t g, std::size_t t) {
    if (g == glob_.size()) return t == text_.size();
    const char p = glob_[g];
    if (p == '*' && g + 1 < glob_.size() && glob_[g + 1] == '*') {
      return AnyDepth(g + 2, t);
    }
    if (p == '*') {
      // Nothing, or one more character that is no "/".
      return Match(g + 1, t) ||
             (t < text_.size() && text_[t] != '/' && Match(g, t + 1));
    }
    if (t == text_.size()) return false;
    if (p == '?') return text_[t] != '/' && Match(g + 1, t + CharLength(t));
    if (p == '[') {
      const std::size_t length = ClassLength(glob_, g);
      if (length != 0) {
        return text_[t] != '/' && InClass(glob_, g, length, text_[t]) &&
               Match(g + length, t + 1);
      }
    }
    if (p == '\\' && g + 1 < glob_.size()) {
      return text_[t] == glob_[g + 1] && Match(g + 2, t + 1);
    }
    return text_[t] == p && Match(g + 1, t + 1);
  }

  // "**" at `g` done: "**/" matches no directory or any run of them;
  // "**" otherwise matches anything, "/" included.
  bool AnyDepth(std::size_t g, std::size_t t) {
    if (g < glob_.size() && glob_[g] == '/') {
      if (Match(g + 1, t)) return true;
      for (std::size_t i = t; i < text_.size(); ++i) {
        if (text_[i] == '/' && Match(g + 1, i + 1)) return true;
      }
      return false;
    }
    for (std::size_t i = t; i <= text_.size(); ++i) {
      if (Match(g, i)) return true;
    }
    return false;
  }

  // One character of UTF-8 text for "?"; a stray byte alone.
  std::size_t CharLength(std::size_t t) const {
    std::size_t n = 1;
    if ((static_cast<unsigned char>(text_[t]) & 0xC0) != 0xC0) return n;
    while (t + n < text_.size() &&
           (static_cast<unsigned char>(text_[t + n]) & 0xC0) == 0x80) {
      ++n;
    }
    return n;
  }

  std::string_view glob_;
  std::string_view text_;
  std::vector<std::uint8_t> memo_;
};

std::string_view LastPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool GlobMatches(std::string_view glob, std::string_view text) {
  return Matcher(glob, text).Match(0, 0);
}

ExcludeFilter::ExcludeFilter(const std::vector<std::string>& patterns) {
  for (std::string glob : patterns) {
    Pattern pattern{};
    if (glob.size() > 1 && glob.back() == '/') {
      pattern.directory_only = true;
      glob.pop_back();
    }
    pattern.anchored = glob.find('/') != std::string::npos;
    if (glob.starts_with('/')) glob.erase(0, 1);
    pattern.glob = std::move(glob);
    patterns_.push_back(std::move(pattern));
  }
}

bool ExcludeFilter::Excluded(std::string_view path, bool directory) const {
  for (const Pattern& pattern : patterns_) {
    if (pattern.directory_only && !directory) continue;
    if (GlobMatches(pattern.glob, pattern.anchored ? path : LastPart(path))) {
      return true;
    }
  }
  return false;
}

}  // namespace velk::posix
