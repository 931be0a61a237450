// The fake DOS machine's drives, directories and files: an in-memory file
// system with DOS semantics for the tests.
#pragma once

#include "platform/platform.h"

namespace velk::fake {

class FakeSystem;

class FakeFiles final : public DosFiles {
 public:
  explicit FakeFiles(FakeSystem& system) : system_(system) {}

  PathRules Rules() const override { return PathRules{}; }
  std::uint16_t IoResult() override;
  std::uint16_t DosError() const override { return dos_error_; }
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
  bool StartRepair(FileHandle) override { return true; }
  bool FinishRepair(FileHandle) override { return true; }
  std::uint16_t GetAttributes(const PathText& path) override;
  void SetAttributes(const PathText& path, std::uint16_t attr) override;
  PackedTime GetTimeStamp(FileHandle file) override;
  void SetTimeStamp(FileHandle file, PackedTime stamp) override;
  void FindFirst(const PathText& pattern, std::uint8_t mask,
                 SearchRec& rec) override;
  void FindNext(SearchRec& rec) override;
  void FindClose(SearchRec&) override {}
  PathText GetCurrentDirectory(std::uint8_t drive) override;
  void ChangeDirectory(const PathText& path) override;
  PathText ExpandPath(const PathText& path) override;
  std::int32_t FreeSpace(std::uint8_t drive) override;

 private:
  [[maybe_unused]] FakeSystem& system_;  // critical errors reach its handler
  std::uint16_t io_result_ = 0;
  std::uint16_t dos_error_ = 0;
};

}  // namespace velk::fake
