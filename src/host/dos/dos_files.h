// The file, directory and disk services on DOS: interrupt 21h. Each
// listing keeps its own find state (disk transfer area) in a table, one
// per walk level, which FindClose gives back.
#pragma once

#include <array>
#include <cstdint>

#include "core/platform/platform.h"

namespace velk::dos {

// DOS's find state: 21 reserved bytes, attribute, time, date, size, name.
struct FindArea {
  std::uint8_t reserved[21];
  std::uint8_t attribute;
  std::uint16_t time;
  std::uint16_t date;
  std::uint32_t size;
  char name[13];
} __attribute__((packed));
static_assert(sizeof(FindArea) == 43);

class DosFileServices final : public DosFiles {
 public:
  // A 64-character current directory holds at most 32 levels below a
  // root; two more for the tests of names that run meanwhile.
  static constexpr std::size_t kListings = 36;

  [[nodiscard]] PathRules Rules() const override { return {}; }
  std::uint16_t IoResult() override;
  [[nodiscard]] std::uint16_t DosError() const override { return dos_error_; }
  void SetDosError(std::uint16_t code) { dos_error_ = code; }

  FileHandle Open(const PathText& path, std::uint8_t mode) override;
  FileHandle Create(const PathText& path) override;
  FileHandle CreateNew(const PathText& path) override;
  std::uint16_t Read(FileHandle file, std::span<std::uint8_t> buffer,
                     std::uint16_t* moved) override;
  std::uint16_t Write(FileHandle file, std::span<const std::uint8_t> buffer,
                      std::uint16_t* moved) override;
  void Seek(FileHandle file, std::int32_t position) override;
  void Truncate(FileHandle file) override;
  std::int32_t FileSize(FileHandle file) override;
  void Close(FileHandle file) override;
  void Erase(const PathText& path) override;

  std::uint16_t GetAttributes(const PathText& path) override;
  void SetAttributes(const PathText& path, std::uint16_t attr) override;
  PackedTime GetTimeStamp(FileHandle file) override;
  void SetTimeStamp(FileHandle file, PackedTime stamp) override;

  void FindFirst(const PathText& pattern, std::uint8_t mask,
                 SearchRec& rec) override;
  void FindNext(SearchRec& rec) override;
  void FindClose(SearchRec& rec) override;

  PathText GetCurrentDirectory(std::uint8_t drive) override;
  void ChangeDirectory(const PathText& path) override;
  PathText ExpandPath(const PathText& path) override;
  std::int32_t FreeSpace(std::uint8_t drive) override;

 private:
  // A path as DOS takes it: the bytes and a terminating zero.
  struct AsciiZ {
    explicit AsciiZ(const PathText& path);
    std::array<char, PathText::kMaxBytes + 1> bytes{};
  };

  void SetIo(std::uint16_t code) { io_result_ = code; }
  // A call of the first group: the error code as the pending I/O result.
  bool IoCall(Registers& regs);
  std::uint16_t Transfer(std::uint16_t function, FileHandle file,
                         const void* buffer, std::size_t size,
                         std::uint16_t* moved, std::uint16_t short_error);
  FileHandle OpenCall(std::uint16_t ax, const PathText& path, std::uint16_t cx);
  void FillRecord(const FindArea& area, SearchRec& rec);
  void SetTransferArea(FindArea& area);
  [[nodiscard]] std::uint8_t CurrentDrive();
  bool SelectDrive(std::uint8_t index);

  std::uint16_t io_result_ = 0;
  std::uint16_t dos_error_ = 0;
  std::array<FindArea, kListings> areas_{};
  std::array<bool, kListings> in_use_{};
};

}  // namespace velk::dos
