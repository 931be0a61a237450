// Names of members as the host shows them: UTF-8. DOS wrote its names in
// code page 437, in FAT directory entries and in the archives of its day.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk::containers {

// A FAT directory entry's 8.3 name ("PACMAN  EXE" -> "PACMAN.EXE"), its
// bytes read as code page 437 (a first byte 05h stands for E5h).
[[nodiscard]] std::string ShortNameText(
    const std::array<std::uint8_t, 11>& raw);

// A name as an archive stores it: kept when it is UTF-8, else read as
// code page 437.
[[nodiscard]] std::string ArchiveNameText(std::string_view raw);

// The last component of a member path ("GAMES/PACMAN.EXE" -> "PACMAN.EXE").
[[nodiscard]] std::string_view BaseName(std::string_view path);

}  // namespace velk::containers
