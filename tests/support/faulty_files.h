// The host's file service with chosen calls failing as a failing device
// makes them fail: a decorator of the real layer, for the test build only.
// A fault meets the installed critical-error routine exactly as a device
// error of the host does: the routine is asked with the registers the host
// gives for that error (when a prompt can be answered), Retry repeats the
// call, and Fail leaves the DOS error code that the host would leave.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix/posix_files.h"
#include "host/posix/posix_system.h"
#include "support/forwarding_files.h"
#include "support/host_faults.h"

namespace velk::testing {

class FaultyFiles final : public ForwardingFiles {
 public:
  // `inner` is the host's file service; the routine is the one installed
  // on `system`; `can_prompt` is the host gate's own answer to whether
  // anybody can answer the routine.
  FaultyFiles(posix::PosixFiles& inner, const posix::PosixSystem& system,
              bool can_prompt, std::vector<HostFault> faults = {});

  void Add(HostFault fault) { faults_.push_back(std::move(fault)); }
  // Faulty calls made so far, each retry one more.
  [[nodiscard]] int Raised() const { return raised_; }

  std::uint16_t IoResult() override;
  FileHandle Open(const PathText& path, std::uint8_t mode) override;
  FileHandle Create(const PathText& path) override;
  FileHandle CreateNew(const PathText& path) override;
  std::uint16_t Read(FileHandle file, std::span<std::uint8_t> buffer,
                     std::uint16_t* moved) override;
  std::uint16_t Write(FileHandle file, std::span<const std::uint8_t> buffer,
                      std::uint16_t* moved) override;
  void Truncate(FileHandle file) override;
  void Close(FileHandle file) override;
  void Erase(const PathText& path) override;
  StepResult StartRepair(FileHandle file) override;
  StepResult FinishRepair(FileHandle file) override;
  StepResult EraseChecked(FileHandle file) override;

 private:
  // What the host keeps of an open file that decides whether a call of it
  // reaches the device: its name, its access, and whether a repair holds
  // its writes in memory.
  struct Held {
    std::string name;
    std::uint8_t access = kOpenReadWrite;
    bool repairing = false;
  };

  // The error a faulty call ends with, after the routine had its say; none
  // when the call goes on to the real layer.
  std::optional<int> Failure(posix::HostOperation op, std::string_view name);
  bool TakeFault(posix::HostOperation op, std::string_view name, int& error);
  // Leaves the DOS code of a failed call pending, as the host does.
  void Fail(int error, posix::HostOperation op);
  FileHandle Opened(const PathText& path, std::uint8_t access, FileHandle file);
  // The file of a transfer that reaches the device, or null.
  Held* Transferring(FileHandle file, std::uint8_t refused_access);

  const posix::PosixSystem& system_;
  bool can_prompt_;
  std::vector<HostFault> faults_;
  int raised_ = 0;
  std::uint16_t pending_ = 0;  // the I/O result of a failed faulty call
  std::map<FileHandle, Held> held_;
};

}  // namespace velk::testing
