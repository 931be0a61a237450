// The host's process side.
#include "host/posix/posix_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

namespace velk::posix {
namespace {

// The program's own file: the kernel knows it even when argv[0] is a bare
// name found through PATH.
std::string OwnPath(const char* argv0) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
    return std::string(buffer, static_cast<std::size_t>(n));
  }
  return argv0 != nullptr ? std::string(argv0) : std::string();
}

}  // namespace

void OccupyClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Read-only: a write to it fails (EBADF), as one to the closed
    // descriptor would have.
    int held = ::open("/dev/null", O_RDONLY);
    if (held < 0) held = ::open("/", O_RDONLY | O_DIRECTORY);
    if (held < 0) return;
    if (held != fd) {
      (void)::dup2(held, fd);
      ::close(held);
    }
  }
}

PosixSystem::PosixSystem(int argc, char** argv, DosErrorCell& dos_error)
    : dos_error_(dos_error) {
  // Before the console and the files take their first descriptors.
  OccupyClosedStandardStreams();
  args_.push_back(OwnPath(argc > 0 ? argv[0] : nullptr));
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

std::uint16_t PosixSystem::ParamCount() const {
  const std::size_t count = args_.size() - 1;
  return count > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count);
}

PathText PosixSystem::ParamStr(std::uint16_t index) const {
  if (index >= args_.size()) return {};
  return PathText::FromBytes(args_[index]);
}

ShortText PosixSystem::Environment(const ShortText& name) const {
  const std::string key(name.Data(), name.ByteSize());
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return {};
  return ShortText::FromBytes(std::span<const char>(value, std::strlen(value)));
}

TimeOfDay PosixSystem::GetTime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return {static_cast<std::uint16_t>(local.tm_hour),
          static_cast<std::uint16_t>(local.tm_min),
          static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec),
          static_cast<std::uint16_t>(now.tv_nsec / 10000000)};
}

void PosixSystem::Intr(std::uint8_t number, Registers& regs) {
  switch (number) {
    case 0x21: {
      // No DOS here: answer like a DOS without the function, which changes
      // AL (no install check sees its value come back; 3305h falls back).
      const auto al = static_cast<std::uint8_t>(regs.ax & 0xFF);
      regs.ax = static_cast<std::uint16_t>((regs.ax & 0xFF00) | (al ^ 0xFFu));
      break;
    }
    case 0x10:
      // Get video mode: the terminal stands for an 80-column colour text
      // screen (mode 3, page 0).
      if (regs.Ah() == 0x0F) {
        regs.ax = 0x5003;
        regs.bx = static_cast<std::uint16_t>(regs.bx & 0x00FF);
      }
      break;
    default:
      // No handler: a bare interrupt return leaves every register as it
      // was (a mouse reset keeps AX 0: no driver).
      break;
  }
}

FarPointer PosixSystem::GetIntVec(std::uint8_t number) {
  return vectors_[number];
}

void PosixSystem::SetIntVec(std::uint8_t number, FarPointer vector) {
  vectors_[number] = vector;
}

void PosixSystem::SetCriticalErrorRoutine(CriticalErrorRoutine routine,
                                          void* context) {
  critical_routine_ = routine;
  critical_context_ = context;
}

void PosixSystem::Exec(const PathText&, const ShortText&) {
  // A DOS program cannot run here: the file is left alone, as when DOS
  // cannot find the program.
  dos_error_.code = kErrFileNotFound;
}

PosixSystem::~PosixSystem() = default;

void* PosixSystem::TakeBlock(std::size_t size) {
  if (spare_block_ != nullptr && spare_size_ == size) {
    return spare_block_.release();
  }
  return ::operator new(size, std::nothrow);
}

void PosixSystem::ReleaseBlock(void* block, std::size_t size) {
  if (block == nullptr) return;
  spare_block_.reset(block);
  spare_size_ = size;
}

void PosixSystem::EndProgram(int code) {
  // Taken first: an end that the hook itself brings about (a Ctrl-C while
  // it writes) ends the program at once.
  const EndHook hook = std::exchange(end_hook_, nullptr);
  if (hook != nullptr) code = hook(end_context_, code);
  // After the hook, so that --exit-code keeps what it found: only a run
  // that would end with 0 says that its output was lost.
  if (code == 0 && output_lost_) code = kExitOutputLost;
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace velk::posix
