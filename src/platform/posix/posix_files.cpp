// Stub of the host file services.
#include "platform/posix/posix_files.h"

#include <unistd.h>

#include <climits>
#include <string>

namespace velk::posix {

PathRules PosixFiles::Rules() const {
  return PathRules{'/', false, false, kPathCapacity, 2};
}
std::uint16_t PosixFiles::IoResult() {
  const std::uint16_t r = io_result_;
  io_result_ = 0;
  return r;
}
FileHandle PosixFiles::Open(const PathText&, std::uint8_t) {
  io_result_ = kErrFileNotFound;
  return kNoFile;
}
FileHandle PosixFiles::Create(const PathText&) {
  io_result_ = kErrPathNotFound;
  return kNoFile;
}
std::uint16_t PosixFiles::Read(FileHandle, std::span<std::uint8_t>,
                               std::uint16_t* moved) {
  if (moved != nullptr) *moved = 0;
  io_result_ = kErrInvalidHandle;
  return 0;
}
std::uint16_t PosixFiles::Write(FileHandle, std::span<const std::uint8_t>,
                                std::uint16_t* moved) {
  if (moved != nullptr) *moved = 0;
  io_result_ = kErrInvalidHandle;
  return 0;
}
void PosixFiles::Seek(FileHandle, std::int32_t) { io_result_ = kErrInvalidHandle; }
void PosixFiles::Truncate(FileHandle) { io_result_ = kErrInvalidHandle; }
std::int32_t PosixFiles::FileSize(FileHandle) {
  io_result_ = kErrInvalidHandle;
  return 0;
}
void PosixFiles::Close(FileHandle) { io_result_ = kErrInvalidHandle; }
void PosixFiles::Erase(const PathText&) { io_result_ = kErrFileNotFound; }
bool PosixFiles::StartRepair(FileHandle) { return false; }
bool PosixFiles::FinishRepair(FileHandle) { return false; }
std::uint16_t PosixFiles::GetAttributes(const PathText&) {
  dos_error_ = kErrFileNotFound;
  return 0;
}
void PosixFiles::SetAttributes(const PathText&, std::uint16_t) {
  dos_error_ = kErrFileNotFound;
}
PackedTime PosixFiles::GetTimeStamp(FileHandle) {
  dos_error_ = kErrInvalidHandle;
  return {};
}
void PosixFiles::SetTimeStamp(FileHandle, PackedTime) {
  dos_error_ = kErrInvalidHandle;
}
void PosixFiles::FindFirst(const PathText&, std::uint8_t, SearchRec&) {
  dos_error_ = kErrNoMoreFiles;
}
void PosixFiles::FindNext(SearchRec&) { dos_error_ = kErrNoMoreFiles; }
void PosixFiles::FindClose(SearchRec&) {}
PathText PosixFiles::GetCurrentDirectory(std::uint8_t) {
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  buffer.resize(std::char_traits<char>::length(buffer.data()));
  return PathText::FromBytes(buffer);
}
void PosixFiles::ChangeDirectory(const PathText& path) {
  const std::string p(path.Data(), path.ByteSize());
  if (::chdir(p.c_str()) != 0) io_result_ = kErrPathNotFound;
}
PathText PosixFiles::ExpandPath(const PathText& path) { return path; }
std::int32_t PosixFiles::FreeSpace(std::uint8_t) { return -1; }

}  // namespace velk::posix

namespace velk::posix {
FileHandle PosixFiles::CreateNew(const PathText&) {
  io_result_ = kErrPathNotFound;
  return kNoFile;
}
}  // namespace velk::posix
