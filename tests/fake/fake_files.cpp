// Stub of the fake file system: every operation fails.
#include "fake/fake_files.h"

namespace velk::fake {

std::uint16_t FakeFiles::IoResult() {
  const std::uint16_t r = io_result_;
  io_result_ = 0;
  return r;
}
FileHandle FakeFiles::Open(const PathText&, std::uint8_t) {
  io_result_ = kErrFileNotFound;
  return kNoFile;
}
FileHandle FakeFiles::Create(const PathText&) {
  io_result_ = kErrPathNotFound;
  return kNoFile;
}
std::uint16_t FakeFiles::Read(FileHandle, std::span<std::uint8_t>,
                              std::uint16_t* moved) {
  if (moved != nullptr) *moved = 0;
  io_result_ = kErrInvalidHandle;
  return 0;
}
std::uint16_t FakeFiles::Write(FileHandle, std::span<const std::uint8_t>,
                               std::uint16_t* moved) {
  if (moved != nullptr) *moved = 0;
  io_result_ = kErrInvalidHandle;
  return 0;
}
void FakeFiles::Seek(FileHandle, std::int32_t) { io_result_ = kErrInvalidHandle; }
void FakeFiles::Truncate(FileHandle) { io_result_ = kErrInvalidHandle; }
std::int32_t FakeFiles::FileSize(FileHandle) {
  io_result_ = kErrInvalidHandle;
  return 0;
}
void FakeFiles::Close(FileHandle) { io_result_ = kErrInvalidHandle; }
void FakeFiles::Erase(const PathText&) { io_result_ = kErrFileNotFound; }
std::uint16_t FakeFiles::GetAttributes(const PathText&) {
  dos_error_ = kErrFileNotFound;
  return 0;
}
void FakeFiles::SetAttributes(const PathText&, std::uint16_t) {
  dos_error_ = kErrFileNotFound;
}
PackedTime FakeFiles::GetTimeStamp(FileHandle) {
  dos_error_ = kErrInvalidHandle;
  return {};
}
void FakeFiles::SetTimeStamp(FileHandle, PackedTime) {
  dos_error_ = kErrInvalidHandle;
}
void FakeFiles::FindFirst(const PathText&, std::uint8_t, SearchRec&) {
  dos_error_ = kErrNoMoreFiles;
}
void FakeFiles::FindNext(SearchRec&) { dos_error_ = kErrNoMoreFiles; }
PathText FakeFiles::GetCurrentDirectory(std::uint8_t) { return "C:\\"; }
void FakeFiles::ChangeDirectory(const PathText&) {
  io_result_ = kErrPathNotFound;
}
PathText FakeFiles::ExpandPath(const PathText& path) { return path; }
std::int32_t FakeFiles::FreeSpace(std::uint8_t) { return -1; }

}  // namespace velk::fake

namespace velk::fake {
FileHandle FakeFiles::CreateNew(const PathText&) {
  io_result_ = kErrPathNotFound;
  return kNoFile;
}
}  // namespace velk::fake
