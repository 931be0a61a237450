// The contract cases' adapter for the fake DOS machine: a scratch
// directory C:\WORK, made current, on a machine with DOS's own rules.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "contract/contract_support.h"
#include "fake/fake_machine.h"

namespace velk::contract {

class FakeEnv {
 public:
  static constexpr const char* kName = "FakeDos";
  // Where the platforms differ by design.
  static constexpr bool kDrives = true;           // "C:\WORK\X.EXE"
  static constexpr bool kNamesIgnoreCase = true;  // DOS keeps names upper case
  static constexpr bool kListsDots = true;  // "." and ".." in a subdirectory
  static constexpr bool kRepairsHeldBack =
      false;                                   // writes reach the file at once
  static constexpr bool kRunsPrograms = true;  // Exec runs what exists
  // Erases go by name, after the result line (WipeAndDelete).
  // A file that cannot be written, opened for writing: refused at the open.
  static constexpr bool kWriteAccessAtFirstWrite = false;
  static constexpr bool kErasesCheckedFiles = false;

  FakeEnv() {
    machine_.files.AddDirectory("C:\\WORK");
    machine_.files.SetCurrentDirectory("C:\\WORK");
    machine_.system.params = {"FIRST", "-r"};
  }

  DosFiles& Files() { return machine_.files; }
  // DOS has none of the host's file capabilities.
  RepairTransaction* Repair() { return nullptr; }
  Leftovers* LeftoverRecords() { return nullptr; }
  HandleLimit* Handles() { return nullptr; }
  DosSystem& System() { return machine_.system; }
  ConsoleIo& Console() { return machine_.console; }

  // The scratch directory, and the root of its drive.
  [[nodiscard]] PathText Scratch() const { return "C:\\WORK"; }
  [[nodiscard]] PathText Root() const { return "C:\\"; }
  // A name below the scratch directory; "/" separates its components.
  [[nodiscard]] PathText PathOf(const char* relative) const {
    return PathText::FromBytes(Dos(relative));
  }

  // The tree, built and read beside the interface.
  void PutFile(const char* relative, const Contents& bytes,
               PackedTime stamp = kOldStamp) {
    machine_.files.AddFile(
        Dos(relative),
        std::vector<std::uint8_t>(bytes.Span().begin(), bytes.Span().end()),
        kAttrArchive, stamp);
  }
  void PutFileOfSize(const char* relative, std::size_t size) {
    machine_.files.AddFile(Dos(relative), std::vector<std::uint8_t>(size, 0));
  }
  void PutDirectory(const char* relative) {
    machine_.files.AddDirectory(Dos(relative));
  }
  // A file that the platform lists as hidden; its name.
  const char* PutHiddenFile(const Contents& bytes) {
    PutFile("SECRET.EXE", bytes);
    machine_.files.SetAttributesOf(Dos("SECRET.EXE"),
                                   kAttrHidden | kAttrArchive);
    return "SECRET.EXE";
  }
  void MakeReadOnly(const char* relative) {
    machine_.files.SetAttributesOf(
        Dos(relative),
        static_cast<std::uint8_t>(machine_.files.AttributesOf(Dos(relative)) |
                                  kAttrReadOnly));
  }
  [[nodiscard]] Contents FileBytes(const char* relative) const {
    Contents c;
    for (const std::uint8_t b : machine_.files.FileBytes(Dos(relative))) {
      c.Add(b);
    }
    return c;
  }
  [[nodiscard]] bool Exists(const char* relative) const {
    return machine_.files.Exists(Dos(relative));
  }
  [[nodiscard]] bool IsReadOnly(const char* relative) const {
    return (machine_.files.AttributesOf(Dos(relative)) & kAttrReadOnly) != 0;
  }
  [[nodiscard]] PackedTime StampOf(const char* relative) const {
    return machine_.files.StampOf(Dos(relative));
  }
  // The stamp a write gets now.
  // The fake's clock stands still: no slack is needed.
  [[nodiscard]] PackedTime Now(int = 0) const {
    return machine_.system.StampNow();
  }
  [[nodiscard]] int OpenHandles() const {
    return machine_.files.OpenHandleCount();
  }
  [[nodiscard]] int OpenListings() const {
    return machine_.files.ActiveListingCount();
  }

  // The machine around the program.
  void SetEnvironment(const char* name, const char* value) {
    machine_.system.environment.emplace_back(name, value);
  }
  // A DOS older than 4.0 knows no 3305h.
  void WithoutBootDriveFunction() {
    machine_.system.answers_boot_drive = false;
  }
  [[nodiscard]] static bool CanExhaustHeap() { return true; }
  // Makes the heap run out; the size of a block to ask for.
  std::size_t ExhaustHeap() {
    machine_.system.heap_exhausted = true;
    return 5001;
  }
  // Inside a program: a new file takes `bytes` and no more, as on a full
  // disk.
  void LimitSpace(std::size_t bytes) {
    machine_.files.SetFreeSpace('C', static_cast<std::int64_t>(bytes));
  }

  // Runs `body` as a program: -1 when it returns, else its exit code.
  template <typename Body>
  int RunProgram(Body body) {
    return machine_.Run([&](Platform&) { body(); });
  }
  // The same as a user whom file permissions bind (DOS knows no other).
  template <typename Body>
  int RunAsUser(Body body) {
    return RunProgram(body);
  }

  // What the fake does not do yet as the interface says: nothing.
  static const char* DepartsFrom(Departure) { return nullptr; }
  // What a program writes down for the test to read after its end.
  void Note(std::uint16_t value) { notes_.Add(value); }
  [[nodiscard]] const NoteLog& Notes() const { return notes_; }
  // What the console shows of the programs' text.
  [[nodiscard]] ShortText Output() const {
    return ShortText::FromBytes(machine_.console.transcript);
  }
  // Inside a program: Ctrl-Break is pressed.
  void PressCtrlBreak() { machine_.console.break_pending = true; }

  // The machine itself, for the fake's own assertions.
  fake::FakeMachine& Machine() { return machine_; }

  static constexpr PackedTime kOldStamp = PackTime({1994, 3, 9, 10, 20, 30});

 private:
  [[nodiscard]] static std::string Dos(const char* relative) {
    std::string path = "C:\\WORK\\";
    path += relative;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }

  fake::FakeMachine machine_;
  NoteLog notes_;
};

}  // namespace velk::contract
