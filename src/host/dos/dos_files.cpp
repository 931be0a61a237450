// The file, directory and disk services on DOS.
#include "host/dos/dos_files.h"

#include <limits>

#include "host/dos/dos_low.h"

namespace velk::dos {
namespace {

constexpr std::uint16_t kMaxTransfer = 0xFFFF;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::uint16_t Low(std::int32_t value) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value));
}

std::uint16_t High(std::int32_t value) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) >> 16);
}

std::int32_t Join(std::uint16_t high, std::uint16_t low) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16) |
                                   low);
}

}  // namespace

DosFileServices::AsciiZ::AsciiZ(const PathText& path) {
  const auto source = path.Bytes();
  for (std::size_t i = 0; i < source.size(); ++i) bytes[i] = source[i];
  bytes[source.size()] = '\0';
}

std::uint16_t DosFileServices::IoResult() {
  const std::uint16_t code = io_result_;
  io_result_ = 0;
  return code;
}

bool DosFileServices::IoCall(Registers& regs) {
  regs = Dos(regs);
  if (!Failed(regs)) return true;
  SetIo(regs.ax);
  return false;
}

FileHandle DosFileServices::OpenCall(std::uint16_t ax, const PathText& path,
                                     std::uint16_t cx) {
  const AsciiZ name(path);
  Registers regs;
  regs.ax = ax;
  regs.cx = cx;
  regs.dx = Near(name.bytes.data());
  if (!IoCall(regs)) return kNoFile;
  return regs.ax;
}

FileHandle DosFileServices::Open(const PathText& path, std::uint8_t mode) {
  return OpenCall(static_cast<std::uint16_t>(0x3D00 | mode), path, 0);
}

FileHandle DosFileServices::Create(const PathText& path) {
  return OpenCall(0x3C00, path, 0);
}

FileHandle DosFileServices::CreateNew(const PathText& path) {
  return OpenCall(0x5B00, path, 0);
}

// A block transfer through function 3Fh or 40h: with a count out the
// count is the answer; without one, a short transfer leaves `short_error`.
std::uint16_t DosFileServices::Transfer(std::uint16_t function, FileHandle file,
                                        const void* buffer, std::size_t size,
                                        std::uint16_t* moved,
                                        std::uint16_t short_error) {
  const auto wanted =
      static_cast<std::uint16_t>(size < kMaxTransfer ? size : kMaxTransfer);
  Registers regs;
  regs.ax = function;
  regs.bx = static_cast<std::uint16_t>(file);
  regs.cx = wanted;
  regs.dx = Near(buffer);
  const std::uint16_t count = IoCall(regs) ? regs.ax : 0;
  if (moved != nullptr) {
    *moved = count;
  } else if (count < wanted) {
    SetIo(short_error);
  }
  return count;
}

std::uint16_t DosFileServices::Read(FileHandle file,
                                    std::span<std::uint8_t> buffer,
                                    std::uint16_t* moved) {
  return Transfer(0x3F00, file, buffer.data(), buffer.size(), moved,
                  kErrDiskRead);
}

std::uint16_t DosFileServices::Write(FileHandle file,
                                     std::span<const std::uint8_t> buffer,
                                     std::uint16_t* moved) {
  // A write of no bytes would cut the file at its position.
  if (buffer.empty()) {
    if (moved != nullptr) *moved = 0;
    return 0;
  }
  return Transfer(0x4000, file, buffer.data(), buffer.size(), moved,
                  kErrDiskWrite);
}

void DosFileServices::Seek(FileHandle file, std::int32_t position) {
  Registers regs;
  regs.ax = 0x4200;
  regs.bx = static_cast<std::uint16_t>(file);
  regs.cx = High(position);
  regs.dx = Low(position);
  (void)IoCall(regs);
}

void DosFileServices::Truncate(FileHandle file) {
  Registers regs;
  regs.ax = 0x4000;
  regs.bx = static_cast<std::uint16_t>(file);
  regs.cx = 0;
  (void)IoCall(regs);
}

// The size from a move to the end, and the position put back.
std::int32_t DosFileServices::FileSize(FileHandle file) {
  Registers here;
  here.ax = 0x4201;
  here.bx = static_cast<std::uint16_t>(file);
  if (!IoCall(here)) return 0;
  Registers end;
  end.ax = 0x4202;
  end.bx = static_cast<std::uint16_t>(file);
  if (!IoCall(end)) return 0;
  Registers back;
  back.ax = 0x4200;
  back.bx = static_cast<std::uint16_t>(file);
  back.cx = here.dx;
  back.dx = here.ax;
  (void)IoCall(back);
  return Join(end.dx, end.ax);
}

void DosFileServices::Close(FileHandle file) {
  Registers regs;
  regs.ax = 0x3E00;
  regs.bx = static_cast<std::uint16_t>(file);
  (void)IoCall(regs);
}

void DosFileServices::Erase(const PathText& path) {
  const AsciiZ name(path);
  Registers regs;
  regs.ax = 0x4100;
  regs.dx = Near(name.bytes.data());
  (void)IoCall(regs);
}

std::uint16_t DosFileServices::GetAttributes(const PathText& path) {
  const AsciiZ name(path);
  Registers regs;
  regs.ax = 0x4300;
  regs.dx = Near(name.bytes.data());
  regs = Dos(regs);
  dos_error_ = Failed(regs) ? regs.ax : 0;
  return Failed(regs) ? 0 : regs.cx;
}

void DosFileServices::SetAttributes(const PathText& path, std::uint16_t attr) {
  const AsciiZ name(path);
  Registers regs;
  regs.ax = 0x4301;
  regs.cx = attr;
  regs.dx = Near(name.bytes.data());
  regs = Dos(regs);
  dos_error_ = Failed(regs) ? regs.ax : 0;
}

PackedTime DosFileServices::GetTimeStamp(FileHandle file) {
  Registers regs;
  regs.ax = 0x5700;
  regs.bx = static_cast<std::uint16_t>(file);
  regs = Dos(regs);
  dos_error_ = Failed(regs) ? regs.ax : 0;
  if (Failed(regs)) return {};
  return PackedTime{regs.cx, regs.dx};
}

void DosFileServices::SetTimeStamp(FileHandle file, PackedTime stamp) {
  Registers regs;
  regs.ax = 0x5701;
  regs.bx = static_cast<std::uint16_t>(file);
  regs.cx = stamp.time;
  regs.dx = stamp.date;
  regs = Dos(regs);
  dos_error_ = Failed(regs) ? regs.ax : 0;
}

void DosFileServices::SetTransferArea(FindArea& area) {
  Registers regs;
  regs.ax = 0x1A00;
  regs.dx = Near(&area);
  (void)Dos(regs);
}

void DosFileServices::FillRecord(const FindArea& area, SearchRec& rec) {
  rec.attribute = area.attribute;
  rec.size = static_cast<std::int32_t>(area.size);
  rec.size_beyond_cap = 0;
  rec.time = PackedTime{area.time, area.date};
  rec.name.Clear();
  for (std::size_t i = 0; i < sizeof(area.name) && area.name[i] != '\0'; ++i) {
    rec.name.AppendByte(area.name[i]);
  }
}

// rec.listing is the slot's index plus one; 0 names no listing.
void DosFileServices::FindFirst(const PathText& pattern, std::uint8_t mask,
                                SearchRec& rec) {
  rec.listing = 0;
  std::size_t slot = 0;
  while (slot < kListings && in_use_[slot]) ++slot;
  if (slot == kListings) {
    dos_error_ = kErrNoMoreFiles;
    return;
  }
  SetTransferArea(areas_[slot]);
  const AsciiZ name(pattern);
  Registers regs;
  regs.ax = 0x4E00;
  regs.cx = mask;
  regs.dx = Near(name.bytes.data());
  regs = Dos(regs);
  if (Failed(regs)) {
    dos_error_ = regs.ax;
    return;
  }
  dos_error_ = 0;
  in_use_[slot] = true;
  rec.listing = static_cast<std::uint32_t>(slot + 1);
  FillRecord(areas_[slot], rec);
}

void DosFileServices::FindNext(SearchRec& rec) {
  const std::size_t slot = rec.listing - 1;
  if (rec.listing == 0 || slot >= kListings || !in_use_[slot]) {
    dos_error_ = kErrNoMoreFiles;
    return;
  }
  SetTransferArea(areas_[slot]);
  Registers regs;
  regs.ax = 0x4F00;
  regs = Dos(regs);
  if (Failed(regs)) {
    dos_error_ = regs.ax;
    return;
  }
  dos_error_ = 0;
  FillRecord(areas_[slot], rec);
}

void DosFileServices::FindClose(SearchRec& rec) {
  const std::size_t slot = rec.listing - 1;
  if (rec.listing != 0 && slot < kListings) in_use_[slot] = false;
  rec.listing = 0;
}

std::uint8_t DosFileServices::CurrentDrive() {
  Registers regs;
  regs.ax = 0x1900;
  return Dos(regs).Al();
}

// True when DOS took the drive (0 = A:).
bool DosFileServices::SelectDrive(std::uint8_t index) {
  Registers regs;
  regs.ax = 0x0E00;
  regs.dx = index;
  (void)Dos(regs);
  return CurrentDrive() == index;
}

PathText DosFileServices::GetCurrentDirectory(std::uint8_t drive) {
  const std::uint8_t index =
      drive == 0 ? CurrentDrive() : static_cast<std::uint8_t>(drive - 1);
  std::array<char, 68> buffer{};
  Registers regs;
  regs.ax = 0x4700;
  regs.dx = static_cast<std::uint16_t>(index + 1);
  regs.si = Near(buffer.data());
  regs = Dos(regs);
  PathText path;
  path.AppendByte(static_cast<char>('A' + index));
  path.Append(":\\");
  if (!Failed(regs)) path.Append(buffer.data());
  return path;
}

// A path with a drive selects the drive first; when the change fails the
// drive before it is current again.
void DosFileServices::ChangeDirectory(const PathText& path) {
  const std::uint8_t before = CurrentDrive();
  const bool has_drive = path.Length() >= 2 && path.ByteAt(1) == ':';
  if (has_drive) {
    const char letter = UpperAscii(path.ByteAt(0));
    if (letter < 'A' || letter > 'Z' ||
        !SelectDrive(static_cast<std::uint8_t>(letter - 'A'))) {
      SelectDrive(before);
      SetIo(kErrInvalidDrive);
      return;
    }
    if (path.Length() == 2) return;
  }
  const AsciiZ name(path);
  Registers regs;
  regs.ax = 0x3B00;
  regs.dx = Near(name.bytes.data());
  if (!IoCall(regs) && has_drive) SelectDrive(before);
}

// The drive, the root, the drive's current directory for a relative
// path, "." and ".." resolved, a-z raised.
PathText DosFileServices::ExpandPath(const PathText& path) {
  const auto bytes = path.Bytes();
  std::size_t at = 0;
  char letter = static_cast<char>('A' + CurrentDrive());
  if (bytes.size() >= 2 && bytes[1] == ':') {
    letter = UpperAscii(bytes[0]);
    at = 2;
  }
  PathText full;
  if (at < bytes.size() && IsSeparator(bytes[at])) {
    full.AppendByte(letter);
    full.Append(":\\");
  } else {
    const bool known = letter >= 'A' && letter <= 'Z';
    full =
        known ? GetCurrentDirectory(static_cast<std::uint8_t>(letter - 'A' + 1))
              : PathText();
    if (!known) {
      full.AppendByte(letter);
      full.Append(":\\");
    }
  }
  const std::size_t root = 3;
  while (at < bytes.size()) {
    while (at < bytes.size() && IsSeparator(bytes[at])) ++at;
    std::size_t end = at;
    while (end < bytes.size() && !IsSeparator(bytes[end])) ++end;
    const std::size_t length = end - at;
    const bool dot = length == 1 && bytes[at] == '.';
    const bool dots = length == 2 && bytes[at] == '.' && bytes[at + 1] == '.';
    if (dots) {
      std::size_t cut = full.ByteSize();
      while (cut > root && full.ByteAt(cut - 1) != '\\') --cut;
      full.Truncate(cut > root ? cut - 1 : root);
    } else if (length > 0 && !dot) {
      if (full.ByteSize() > root) full.AppendByte('\\');
      for (std::size_t i = at; i < end; ++i)
        full.AppendByte(UpperAscii(bytes[i]));
    }
    at = end;
  }
  return full;
}

std::int32_t DosFileServices::FreeSpace(std::uint8_t drive) {
  Registers regs;
  regs.ax = 0x3600;
  regs.dx = drive;
  regs = Dos(regs);
  if (regs.ax == 0xFFFF) return -1;
  const std::uint64_t bytes = static_cast<std::uint64_t>(regs.ax) * regs.bx *
                              static_cast<std::uint64_t>(regs.cx);
  constexpr auto kMost =
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(bytes < kMost ? bytes : kMost);
}

}  // namespace velk::dos
