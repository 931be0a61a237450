// The fake machine's process side.
#include "fake/fake_system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>

#include "fake/fake_console.h"
#include "fake/fake_files.h"
#include "fake/fake_hardware.h"
#include "fake/fake_paths.h"
#include "fake/fake_program.h"

namespace velk::fake {

namespace {

// Answers a program's DOS and BIOS calls from plain fields that a test sets beforehand, and keeps
// logs and counters for the test to read afterwards. An interrupt goes to the test's hook or else
// to the built-in answers. Swapping the vectors decides who answers a critical error, so Exec
// records that state with each run. Heap blocks are tracked by address and size, which lets the
// program end free what is still held before control leaves the program's stack for good.
constexpr std::size_t kDeviceHeaderSize = 18;
constexpr std::uint16_t kCarry = 0x0001;

// Keeps AH: AX 3305h with AL set to FFh becomes 33FFh.
void SetAl(Registers& regs, std::uint8_t al) {
  regs.ax = static_cast<std::uint16_t>((regs.ax & 0xFF00) | al);
}

std::string ToString(std::span<const char> bytes) {
  return std::string(bytes.data(), bytes.size());
}

}  // namespace

std::uint16_t FakeSystem::ParamCount() const {
  return static_cast<std::uint16_t>(params.size());
}

// With two parameters, index 2 reads params[1] and index 3 gives an empty text; index 0 is the
// program's own path.
PathText FakeSystem::ParamStr(std::uint16_t index) const {
  if (index == 0) return PathText::FromBytes(own_path);
  if (index > params.size()) return {};
  return PathText::FromBytes(params[index - 1u]);
}

// Both names are upper-cased, so a test may spell a key in either case. Of duplicate keys the
// first one wins.
ShortText FakeSystem::Environment(const ShortText& name) const {
  const std::string wanted = UpperAscii(ToString(name.Bytes()));
  for (const auto& [key, value] : environment) {
    if (UpperAscii(key) == wanted) return ShortText::FromBytes(value);
  }
  return {};
}

void FakeSystem::Intr(std::uint8_t number, Registers& regs) {
  // The answer changes `regs` in place, so the call's input has to be copied first.
  const Registers before = regs;
  if (on_interrupt) {
    on_interrupt(number, regs);
  } else {
    DefaultInterrupt(number, regs);
  }
  // Logged once the answer is in, so a hook that ends the program leaves no entry. A hook that
  // passes the call on to DefaultInterrupt still makes just one.
  interrupt_log.push_back({number, before, regs});
}

// Calls that match no case leave the registers as they came.
void FakeSystem::DefaultInterrupt(std::uint8_t number, Registers& regs) {
  const std::uint8_t ah = regs.Ah();
  if (number == 0x21) {
    if (ah == 0x30) {  // version: AL major, AH minor
      // Version 5.0 gives AX 0005h, and 3.30 gives 1E03h.
      regs.ax =
          static_cast<std::uint16_t>((version.minor << 8) | version.major);
    } else if (regs.ax == 0x3305) {  // boot drive in DL, AL kept
      if (answers_boot_drive && version.major >= 4) {
        regs.dx = static_cast<std::uint16_t>((regs.dx & 0xFF00) | boot_drive);
      } else {
        SetAl(regs, 0xFF);  // invalid subfunction
      }
    } else if (regs.ax == 0x440B) {  // sharing retries: accepted
      regs.flags = static_cast<std::uint16_t>(regs.flags & ~kCarry);
    } else if (ah == 0x7B) {  // no such function: AL changed
      SetAl(regs, 0);
    }
    return;
  }
  if (number == 0x10 && ah == 0x0F) {  // video mode, columns, page
    const std::uint8_t mode =
        hardware_ != nullptr ? hardware_->BiosByte(0x49) : std::uint8_t{3};
    const std::uint16_t columns =
        hardware_ != nullptr ? hardware_->BiosWord(0x4A) : std::uint16_t{80};
    // With no hardware attached this is 5003h: 80 columns in AH, mode 3 in AL. BH is then cleared
    // for page 0 and BL is kept.
    regs.ax = static_cast<std::uint16_t>(((columns & 0xFF) << 8) | mode);
    regs.bx = static_cast<std::uint16_t>(regs.bx & 0x00FF);
    return;
  }
  if (number == 0x33 && regs.ax == 0) {  // mouse reset: no driver
    regs.ax = 0;
    regs.bx = 0;
  }
}

FarPointer FakeSystem::GetIntVec(std::uint8_t number) {
  return vectors_[number];
}

void FakeSystem::SetIntVec(std::uint8_t number, FarPointer vector) {
  vectors_[number] = vector;
}

void FakeSystem::SetCriticalErrorRoutine(CriticalErrorRoutine routine,
                                         void* context) {
  critical_routine_ = routine;
  critical_context_ = context;
}

std::uint8_t FakeSystem::RaiseCriticalError(const Registers& regs) {
  // While the vectors are handed back (a child runs) DOS's own handler
  // holds interrupt 24h; unattended, it answers Fail.
  if (vectors_swapped) ++system_handler_calls;
  // With the vectors swapped even an installed routine is passed over.
  if (critical_routine_ == nullptr || vectors_swapped) return 3;
  return critical_routine_(critical_context_, regs);
}

void FakeSystem::SwapVectors() {
  ++swap_vectors_calls;
  vectors_swapped = !vectors_swapped;
}

void FakeSystem::Exec(const PathText& program, const ShortText& params_text) {
  const std::string path = ToString(program.Bytes());
  const std::string args = ToString(params_text.Bytes());
  // Logged before the file check, so a run that fails for want of the file is recorded too.
  exec_log.push_back({path, args, vectors_swapped});
  std::uint16_t error = 0;
  if (files_ != nullptr &&
      (!files_->Exists(path) || files_->IsDirectory(path))) {
    error = kErrFileNotFound;
  } else {
    // Clears the code of an earlier run. A value set before Exec is therefore lost; the hook
    // itself must set it.
    exec_error = 0;
    if (on_exec) on_exec(path, args);
    error = exec_error;
  }
  if (files_ != nullptr) files_->SetDosError(error);
}

void* FakeSystem::TakeBlock(std::size_t size) {
  if (heap_exhausted) return nullptr;
  void* block = ::operator new(size);
  blocks_[block] = size;
  return block;
}

// The size must be exactly the one taken. Null is never a key of the map, so releasing it counts
// as a bad release.
void FakeSystem::ReleaseBlock(void* block, std::size_t size) {
  const auto it = blocks_.find(block);
  if (it == blocks_.end() || it->second != size) {
    ++bad_releases;  // not ours, or the wrong size: leave it alone
    return;
  }
  blocks_.erase(it);
  ::operator delete(block);
}

void FakeSystem::EndProgram(int code) {
  if (files_ != nullptr) files_->CloseProgramFiles();
  // Counted before the map is cleared, and all of the clean-up comes before EndRunningProgram,
  // which does not return.
  blocks_held_at_end = static_cast<int>(blocks_.size());
  for (const auto& [block, size] : blocks_) ::operator delete(block);
  blocks_.clear();
  if (ProgramRunning(this)) EndRunningProgram(code);
  ADD_FAILURE() << "the program ended with exit code " << code
                << " outside FakeMachine::Run; run it inside";
  // The function must not return, so outside a program of this system an exception has to carry
  // the code out.
  throw ProgramExit{code};
}

// An attribute already in the table gives its old address again. The second distinct one gets
// index 1 and so offset 18.
FarPointer FakeSystem::AddDeviceHeader(std::uint16_t attribute) {
  std::size_t index = 0;
  while (index < device_headers_.size() &&
         device_headers_[index] != attribute) {
    ++index;
  }
  if (index == device_headers_.size()) device_headers_.push_back(attribute);
  return {kDeviceHeaderSegment,
          static_cast<std::uint16_t>(index * kDeviceHeaderSize)};
}

// Offset 23 is byte 5 of header 1, the high half of its attribute word. When the answer is false,
// `value` is left untouched.
bool FakeSystem::DeviceHeaderByte(FarPointer address,
                                  std::uint8_t& value) const {
  if (address.segment != kDeviceHeaderSegment) return false;
  const std::size_t index = address.offset / kDeviceHeaderSize;
  const std::size_t at = address.offset % kDeviceHeaderSize;
  if (index >= device_headers_.size()) return false;
  const std::uint16_t attribute = device_headers_[index];
  const bool character = (attribute & 0x8000) != 0;
  // Next-driver pointer FFFF:FFFF, the attribute word, two entry offsets
  // of zero, then the name (a character device) or the unit count.
  const char* name = character ? "PRN     " : "\x01\0\0\0\0\0\0\0";
  if (at < 4) {
    value = 0xFF;
  } else if (at == 4) {
    value = static_cast<std::uint8_t>(attribute & 0xFF);
  } else if (at == 5) {
    value = static_cast<std::uint8_t>(attribute >> 8);
  } else if (at < 10) {
    value = 0;
  } else {
    // `at` is 10 to 17 here, so the index stays within the eight bytes of either literal.
    value = static_cast<std::uint8_t>(name[at - 10]);
  }
  return true;
}

// The clock's fourth field is not passed on, so times that differ only there give the same stamp.
PackedTime FakeSystem::StampNow() const {
  DateTime t;
  t.year = date.year;
  t.month = date.month;
  t.day = date.day;
  t.hour = clock.hour;
  t.minute = clock.minute;
  t.second = clock.second;
  return PackTime(t);
}

}  // namespace velk::fake
