// The host's BIOS bytes, status port and video memory on the terminal.
#include "host/posix/posix_hardware.h"

#include <unistd.h>

#include <cerrno>

#include "core/platform/encoding.h"
#include "host/posix/posix_console.h"

namespace velk::posix {
namespace {

constexpr std::uint16_t kColourSegment = 0xB800;
constexpr std::uint16_t kMonoSegment = 0xB000;
constexpr std::uint16_t kStatusPort = 0x3DA;
constexpr std::uint8_t kTextMode = 3;
constexpr std::size_t kCellsPerRow = 80;
constexpr std::size_t kRows = 256;
constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kLightGrey = 0x07;

// ANSI colour number of a DOS colour 0-7 (blue and red swapped).
constexpr int kAnsiOfDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // a closed terminal: the pop-up is lost, nothing else
    }
  }
}

std::string Sgr(std::uint8_t attribute, bool colours) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  if (!colours) return background != 0 ? "\x1B[0;7m" : "\x1B[0m";
  if (attribute == kLightGrey) return "\x1B[0m";  // the terminal's own colours
  const int fg = foreground < 8 ? 30 + kAnsiOfDos[foreground]
                                : 90 + kAnsiOfDos[foreground - 8];
  const int bg = 40 + kAnsiOfDos[background];
  return "\x1B[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

}  // namespace

PosixHardware::PosixHardware(PosixConsole* console, int out_fd)
    : console_(console), out_fd_(out_fd), shadow_(kRows * kCellsPerRow * 2) {
  for (std::size_t i = 0; i < shadow_.size(); i += 2) {
    shadow_[i] = kBlank;
    shadow_[i + 1] = kLightGrey;
  }
}

ConsoleWindowRect PosixHardware::Window() const {
  return console_ != nullptr ? console_->ConsoleWindow() : ConsoleWindowRect{};
}

std::uint8_t PosixHardware::BiosByte(std::uint16_t offset) {
  const ConsoleWindowRect w = Window();
  const unsigned columns = w.right - w.left + 1u;
  switch (offset) {
    case 0x49:
      return kTextMode;
    case 0x4A:
      return static_cast<std::uint8_t>(columns);
    case 0x4B:
      return static_cast<std::uint8_t>(columns >> 8);
    case 0x84:
      return static_cast<std::uint8_t>(w.bottom - w.top);
    default:
      return 0;
  }
}

std::uint16_t PosixHardware::BiosWord(std::uint16_t offset) {
  return static_cast<std::uint16_t>(
      BiosByte(offset) |
      (BiosByte(static_cast<std::uint16_t>(offset + 1)) << 8));
}

std::uint8_t PosixHardware::ReadPort(std::uint16_t port) {
  if (port != kStatusPort) return 0xFF;
  retrace_ = !retrace_;
  return retrace_ ? 0x01 : 0x00;
}

std::uint8_t* PosixHardware::ShadowByte(FarPointer address) {
  if (address.segment != kColourSegment && address.segment != kMonoSegment) {
    return nullptr;
  }
  if (address.offset >= shadow_.size()) return nullptr;
  return &shadow_[address.offset];
}

std::uint8_t PosixHardware::ReadMemory(FarPointer address) {
  const std::uint8_t* byte = ShadowByte(address);
  return byte != nullptr ? *byte : std::uint8_t{0};
}

void PosixHardware::WriteMemory(FarPointer address, std::uint8_t value) {
  std::uint8_t* byte = ShadowByte(address);
  if (byte == nullptr) return;
  *byte = value;
  // A cell is drawn once its attribute, the second byte, is stored.
  if (address.offset % 2 == 1)
    Draw(static_cast<std::uint16_t>(address.offset / 2));
}

void PosixHardware::Draw(std::uint16_t cell) {
  // A pipe or a dumb terminal cannot draw a cell in place.
  if (console_ == nullptr || !console_->ControlSequences()) return;
  const int column = cell % static_cast<int>(kCellsPerRow);
  const int row = cell / static_cast<int>(kCellsPerRow);
  const ConsoleWindowRect w = Window();
  // A cell off the terminal is kept in the shadow only.
  if (column > w.right - w.left || row > w.bottom - w.top) return;
  console_->Flush();  // what the console holds goes first
  WriteAll(out_fd_, CellSequence(column, row, shadow_[cell * 2u],
                                 shadow_[cell * 2u + 1], console_->Colours()));
}

std::string PosixHardware::CellSequence(int column, int row,
                                        std::uint8_t character,
                                        std::uint8_t attribute, bool colours) {
  // Save the cursor (and its colour), go to the cell, draw, go back.
  std::string out =
      "\x1B"
      "7\x1B[" +
      std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
  out += Sgr(attribute, colours);
  std::uint32_t code = UnicodeOfCp437(character);
  // No stored byte may reach the terminal as a control character.
  if (character == 0) code = ' ';
  if (code < 0x20 || code == 0x7F) code = '?';
  std::array<char, 4> encoded{};
  out.append(encoded.data(), EncodeChar(code, encoded));
  out +=
      "\x1B[0m\x1B"
      "8";
  return out;
}

}  // namespace velk::posix
