// A DosFiles that hands every call to another one, for tests that change
// one service of the fake machine (another program taking a name between
// two calls, a platform whose paths carry no drive).
#pragma once

#include "core/platform/platform.h"

namespace velk::testing {

class ForwardingFiles : public DosFiles {
 public:
  explicit ForwardingFiles(DosFiles& inner) : inner_(inner) {}
  virtual ~ForwardingFiles() = default;

  PathRules Rules() const override { return inner_.Rules(); }
  std::uint16_t IoResult() override { return inner_.IoResult(); }
  std::uint16_t DosError() const override { return inner_.DosError(); }
  FileHandle Open(const PathText& path, std::uint8_t mode) override {
    return inner_.Open(path, mode);
  }
  FileHandle Create(const PathText& path) override {
    return inner_.Create(path);
  }
  FileHandle CreateNew(const PathText& path) override {
    return inner_.CreateNew(path);
  }
  std::uint16_t Read(FileHandle file, std::span<std::uint8_t> buffer,
                     std::uint16_t* moved) override {
    return inner_.Read(file, buffer, moved);
  }
  std::uint16_t Write(FileHandle file, std::span<const std::uint8_t> buffer,
                      std::uint16_t* moved) override {
    return inner_.Write(file, buffer, moved);
  }
  void Seek(FileHandle file, std::int32_t position) override {
    inner_.Seek(file, position);
  }
  void Truncate(FileHandle file) override { inner_.Truncate(file); }
  std::int32_t FileSize(FileHandle file) override {
    return inner_.FileSize(file);
  }
  void Close(FileHandle file) override { inner_.Close(file); }
  void Erase(const PathText& path) override { inner_.Erase(path); }
  StepResult StartRepair(FileHandle file) override {
    return inner_.StartRepair(file);
  }
  StepResult FinishRepair(FileHandle file) override {
    return inner_.FinishRepair(file);
  }
  StepResult EraseChecked(FileHandle file) override {
    return inner_.EraseChecked(file);
  }
  Leftover ResolveLeftover(const PathText& path, bool remove) override {
    return inner_.ResolveLeftover(path, remove);
  }
  Leftover ResolveRecordOf(const PathText& path, bool remove,
                           PathText& record) override {
    return inner_.ResolveRecordOf(path, remove, record);
  }
  bool RecordLeftOf(const PathText& path, PathText& record) override {
    return inner_.RecordLeftOf(path, record);
  }
  std::uint16_t GetAttributes(const PathText& path) override {
    return inner_.GetAttributes(path);
  }
  void SetAttributes(const PathText& path, std::uint16_t attr) override {
    inner_.SetAttributes(path, attr);
  }
  PackedTime GetTimeStamp(FileHandle file) override {
    return inner_.GetTimeStamp(file);
  }
  void SetTimeStamp(FileHandle file, PackedTime stamp) override {
    inner_.SetTimeStamp(file, stamp);
  }
  void FindFirst(const PathText& pattern, std::uint8_t mask,
                 SearchRec& rec) override {
    inner_.FindFirst(pattern, mask, rec);
  }
  void FindNext(SearchRec& rec) override { inner_.FindNext(rec); }
  void FindClose(SearchRec& rec) override { inner_.FindClose(rec); }
  PathText GetCurrentDirectory(std::uint8_t drive) override {
    return inner_.GetCurrentDirectory(drive);
  }
  void ChangeDirectory(const PathText& path) override {
    inner_.ChangeDirectory(path);
  }
  PathText ExpandPath(const PathText& path) override {
    return inner_.ExpandPath(path);
  }
  std::int32_t FreeSpace(std::uint8_t drive) override {
    return inner_.FreeSpace(drive);
  }
  bool EnterBaitPlace() override { return inner_.EnterBaitPlace(); }
  void LeaveBaitPlace() override { inner_.LeaveBaitPlace(); }
  bool OutOfHandles() const override { return inner_.OutOfHandles(); }

 protected:
  DosFiles& inner_;
};

}  // namespace velk::testing
