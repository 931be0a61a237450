// A DosFiles that hands every call to another one, and every call of the
// platform's capabilities to those the other comes with, for tests that
// change one service of a machine (another program taking a name between
// two calls, a platform whose paths carry no drive).
#pragma once

#include "core/platform/platform.h"

namespace velk::testing {

class ForwardingFiles : public DosFiles,
                        public RepairTransaction,
                        public Leftovers,
                        public BaitPlace,
                        public HandleLimit {
 public:
  // Files without capabilities (the fake DOS machine's).
  explicit ForwardingFiles(DosFiles& inner) : inner_(inner) {}
  // Files and the capabilities that come with them (null: none).
  ForwardingFiles(DosFiles& inner, RepairTransaction* repair,
                  Leftovers* leftovers, BaitPlace* bait_place,
                  HandleLimit* handles)
      : inner_(inner),
        repair_(repair),
        leftovers_(leftovers),
        bait_place_(bait_place),
        handles_(handles) {}
  // A platform's files and capabilities.
  explicit ForwardingFiles(const Platform& inner)
      : ForwardingFiles(inner.files, inner.repair, inner.leftovers,
                        inner.bait_place, inner.handles) {}
  virtual ~ForwardingFiles() = default;

  // `base` with these files in place of its own, and with each capability
  // that came with the inner files.
  Platform InPlatform(const Platform& base) {
    Platform platform{*this, base.system, base.console, base.hardware,
                      base.shared};
    platform.containers = base.containers;
    if (repair_ != nullptr) platform.repair = this;
    if (leftovers_ != nullptr) platform.leftovers = this;
    if (bait_place_ != nullptr) platform.bait_place = this;
    if (handles_ != nullptr) platform.handles = this;
    return platform;
  }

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

  // The capabilities, each called only where the inner files came with it.
  StepResult StartRepair(FileHandle file) override {
    return repair_->StartRepair(file);
  }
  StepResult FinishRepair(FileHandle file) override {
    return repair_->FinishRepair(file);
  }
  StepResult EraseChecked(FileHandle file) override {
    return repair_->EraseChecked(file);
  }
  Leftover ResolveLeftover(const PathText& path, bool remove) override {
    return leftovers_->ResolveLeftover(path, remove);
  }
  Leftover ResolveRecordOf(const PathText& path, bool remove,
                           PathText& record) override {
    return leftovers_->ResolveRecordOf(path, remove, record);
  }
  bool RecordLeftOf(const PathText& path, PathText& record) override {
    return leftovers_->RecordLeftOf(path, record);
  }
  bool EnterBaitPlace() override { return bait_place_->EnterBaitPlace(); }
  void LeaveBaitPlace() override { bait_place_->LeaveBaitPlace(); }
  bool OutOfHandles() const override { return handles_->OutOfHandles(); }

 protected:
  // Open to derived classes so that they can reach the real service directly, without passing
  // through their own overrides.
  DosFiles& inner_;

 private:
  RepairTransaction* repair_ = nullptr;
  Leftovers* leftovers_ = nullptr;
  BaitPlace* bait_place_ = nullptr;
  HandleLimit* handles_ = nullptr;
};

}  // namespace velk::testing
