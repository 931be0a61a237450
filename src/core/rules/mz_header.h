// Field offsets of the DOS MZ executable header that the detector and the
// repair read and write. Values are 16-bit little-endian words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk::mz {

inline constexpr std::size_t e_magic = 0;    // "MZ" (or "ZM", "MM", "ZZ")
inline constexpr std::size_t e_cblp = 2;     // bytes in the last 512-byte page
inline constexpr std::size_t e_cp = 4;       // 512-byte pages in the file
inline constexpr std::size_t e_crlc = 6;     // relocation entries
inline constexpr std::size_t e_cparhdr = 8;  // header size in paragraphs
inline constexpr std::size_t e_minalloc = 10;  // extra paragraphs needed
inline constexpr std::size_t e_maxalloc = 12;  // extra paragraphs wanted
inline constexpr std::size_t e_ss = 14;        // initial SS, load-relative
inline constexpr std::size_t e_sp = 16;        // initial SP
inline constexpr std::size_t e_csum = 18;      // checksum
inline constexpr std::size_t e_ip = 20;        // initial IP
inline constexpr std::size_t e_cs = 22;        // initial CS, load-relative
inline constexpr std::size_t e_lfarlc = 24;    // offset of the relocation table
inline constexpr std::size_t e_ovno = 26;      // overlay number

// The formatted part of the header: every field above.
inline constexpr std::size_t kFormattedSize = 28;
// The bytes of the file that the check reads before it looks for the entry.
inline constexpr std::size_t kHeaderReadSize = 30;
// The header words that a repair rewrites lie in offsets 2 to 23.
inline constexpr std::size_t kRepairFirst = e_cblp;
inline constexpr std::size_t kRepairEnd = e_cs + 2;

inline constexpr std::uint32_t kPageSize = 512;
inline constexpr std::uint32_t kParagraph = 16;

static_assert(e_cblp == 0x02 && e_cp == 0x04 && e_cparhdr == 0x08);
static_assert(e_ss == 0x0E && e_sp == 0x10 && e_ip == 0x14 && e_cs == 0x16);
static_assert(e_ovno + 2 == kFormattedSize);
static_assert(kRepairEnd <= kHeaderReadSize);

}  // namespace velk::mz
