// What the contract cases share: small fixed-size holders for bytes, notes
// and listed names, and helpers that use the platform interface only.
//
// The cases are written in the vocabulary of the core (its texts and DOS
// types, std::array, std::span) plus the GoogleTest assertions, and never
// in std::string, std::vector or std::function, so that the same case
// files can be built for DOS (see implementations.h).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>

#include "core/platform/platform.h"

namespace velk {

// Texts print as text in the failure messages.
template <std::size_t C, std::size_t B>
void PrintTo(const BasicText<C, B>& text, std::ostream* out) {
  *out << '"';
  out->write(text.Data(), static_cast<std::streamsize>(text.ByteSize()));
  *out << '"';
}

inline void PrintTo(const PackedTime& stamp, std::ostream* out) {
  const DateTime t = UnpackTime(stamp);
  *out << t.year << '-' << t.month << '-' << t.day << ' ' << t.hour << ':'
       << t.minute << ':' << t.second;
}

}  // namespace velk

namespace velk::contract {

// Rules of the interface that an implementation does not meet yet. Its
// adapter names each one with the reason (DepartsFrom), and the case that
// states the rule is skipped with that reason, so that the departure shows
// in every run until it is mended and the adapter's entry removed.
enum class Departure {
  kCountedWriteOnAFullDisk,  // a counted short write is no error
};

// A few bytes of a file.
struct Contents {
  static constexpr std::size_t kCapacity = 64;
  std::array<std::uint8_t, kCapacity> bytes{};
  std::size_t size = 0;

  Contents() = default;
  Contents(std::initializer_list<std::uint8_t> list) {
    for (const std::uint8_t b : list) Add(b);
  }
  // The characters of a string literal ("abc").
  static Contents Of(const char* text) {
    Contents c;
    while (*text != '\0') c.Add(static_cast<std::uint8_t>(*text++));
    return c;
  }
  void Add(std::uint8_t b) {
    if (size < kCapacity) bytes[size++] = b;
  }
  [[nodiscard]] std::span<const std::uint8_t> Span() const {
    return std::span<const std::uint8_t>(bytes).first(size);
  }
  friend bool operator==(const Contents& a, const Contents& b) {
    if (a.size != b.size) return false;
    for (std::size_t i = 0; i < a.size; ++i) {
      if (a.bytes[i] != b.bytes[i]) return false;
    }
    return true;
  }
  friend void PrintTo(const Contents& c, std::ostream* out) {
    *out << '{';
    for (std::size_t i = 0; i < c.size; ++i) {
      *out << (i == 0 ? "" : " ") << static_cast<int>(c.bytes[i]);
    }
    *out << '}';
  }
};

// What a program wrote down for the test (see the adapters' Note).
struct NoteLog {
  static constexpr std::size_t kCapacity = 32;
  std::array<std::uint16_t, kCapacity> values{};
  std::size_t size = 0;

  NoteLog() = default;
  NoteLog(std::initializer_list<std::uint16_t> list) {
    for (const std::uint16_t v : list) Add(v);
  }
  void Add(std::uint16_t v) {
    if (size < kCapacity) values[size++] = v;
  }
  friend bool operator==(const NoteLog& a, const NoteLog& b) {
    if (a.size != b.size) return false;
    for (std::size_t i = 0; i < a.size; ++i) {
      if (a.values[i] != b.values[i]) return false;
    }
    return true;
  }
  friend void PrintTo(const NoteLog& log, std::ostream* out) {
    *out << '[';
    for (std::size_t i = 0; i < log.size; ++i) {
      *out << (i == 0 ? "" : " ") << log.values[i];
    }
    *out << ']';
  }
};

// The entries one listing delivered, in the order it delivered them.
struct Listed {
  static constexpr std::size_t kCapacity = 12;
  std::array<SearchRec, kCapacity> entries{};
  std::size_t size = 0;
  std::uint16_t end_error = 0;  // the DosError that ended it

  [[nodiscard]] const SearchRec* Find(const char* name) const {
    for (std::size_t i = 0; i < size; ++i) {
      if (entries[i].name == name) return &entries[i];
    }
    return nullptr;
  }
  [[nodiscard]] bool Has(const char* name) const {
    return Find(name) != nullptr;
  }
  // The names other than "." and "..".
  [[nodiscard]] std::size_t Named() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (!(entries[i].name == ".") && !(entries[i].name == "..")) ++n;
    }
    return n;
  }
};

// Lists a pattern to its end and closes the listing.
inline Listed ListAll(DosFiles& files, const PathText& pattern,
                      std::uint8_t mask) {
  Listed listed;
  SearchRec rec;
  files.FindFirst(pattern, mask, rec);
  while (files.DosError() == 0 && listed.size < Listed::kCapacity) {
    listed.entries[listed.size++] = rec;
    files.FindNext(rec);
  }
  listed.end_error = files.DosError();
  files.FindClose(rec);
  return listed;
}

// `dir` and `name` joined by the platform's separator.
inline PathText Join(const DosFiles& files, const PathText& dir,
                     const char* name) {
  PathText joined = dir;
  joined.AppendByte(files.Rules().separator);
  return joined.Append(name);
}

// Stamps in the order of time.
[[nodiscard]] inline std::uint32_t Order(PackedTime t) {
  return (static_cast<std::uint32_t>(t.date) << 16) | t.time;
}
[[nodiscard]] inline bool StampWithin(PackedTime t, PackedTime from,
                                      PackedTime to) {
  return Order(from) <= Order(t) && Order(t) <= Order(to);
}

}  // namespace velk::contract
