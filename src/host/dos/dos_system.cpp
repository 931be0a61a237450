// The process side on DOS.
#include "host/dos/dos_system.h"

#include "host/dos/dos_low.h"

namespace velk::dos {
namespace {

constexpr std::uint16_t kTailOffset = 0x80;
constexpr std::uint16_t kEnvironmentOffset = 0x2C;
constexpr std::uint16_t kFirstFcb = 0x5C;
constexpr std::uint16_t kSecondFcb = 0x6C;
constexpr std::uint8_t kBreakVector = 0x1B;
constexpr std::uint8_t kControlCVector = 0x23;
constexpr std::uint8_t kCriticalVector = 0x24;
constexpr std::uint8_t kFail = 3;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// EXEC's parameter block.
struct ExecBlock {
  std::uint16_t environment;
  std::uint16_t tail_offset, tail_segment;
  std::uint16_t fcb1_offset, fcb1_segment;
  std::uint16_t fcb2_offset, fcb2_segment;
} __attribute__((packed));

FarPointer EntryAddress(void (*entry)()) {
  return {CodeSegment(),
          static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(entry))};
}

// The environment block: NAME=value strings, an empty one, a word count,
// then the program's own path. Calls `each` with every string's offset.
template <typename Each>
std::uint16_t WalkEnvironment(std::uint16_t segment, Each each) {
  std::uint16_t at = 0;
  while (at < 0x7FFF && PeekByte(segment, at) != 0) {
    if (each(at)) return at;
    while (PeekByte(segment, at) != 0) ++at;
    ++at;
  }
  return at;
}

}  // namespace

void DosSystemServices::Start() {
  const std::uint16_t psp = velk_psp_segment;
  tail_length_ = PeekByte(psp, kTailOffset);
  if (tail_length_ > 127) tail_length_ = 127;
  for (std::size_t i = 0; i < tail_length_; ++i) {
    tail_[i] = static_cast<char>(
        PeekByte(psp, static_cast<std::uint16_t>(kTailOffset + 1 + i)));
  }
  // Own path: behind the environment's strings and the count word (DOS 3).
  const std::uint16_t environment = PeekWord(psp, kEnvironmentOffset);
  if (environment != 0) {
    std::uint16_t at =
        WalkEnvironment(environment, [](std::uint16_t) { return false; });
    at = static_cast<std::uint16_t>(at + 3);
    while (PeekByte(environment, at) != 0 &&
           own_path_.ByteSize() < PathText::kMaxBytes) {
      own_path_.AppendByte(static_cast<char>(PeekByte(environment, at)));
      ++at;
    }
  }
  TakeVector(0, kBreakVector, &VelkBreakStub);
  TakeVector(1, kControlCVector, &VelkBreakStub);
  taken_[2] = {kCriticalVector, GetIntVec(kCriticalVector), {}};
}

void DosSystemServices::TakeVector(std::size_t slot, std::uint8_t number,
                                   void (*entry)()) {
  taken_[slot] = {number, GetIntVec(number), {}};
  SetIntVec(number, EntryAddress(entry));
}

std::uint16_t DosSystemServices::ParamCount() const {
  std::uint16_t count = 0;
  for (std::size_t i = 0; i < tail_length_; ++i) {
    if (!IsBlank(tail_[i]) && (i == 0 || IsBlank(tail_[i - 1]))) ++count;
  }
  return count;
}

PathText DosSystemServices::ParamStr(std::uint16_t index) const {
  if (index == 0) return own_path_;
  std::uint16_t count = 0;
  PathText param;
  for (std::size_t i = 0; i < tail_length_; ++i) {
    if (IsBlank(tail_[i])) continue;
    if (i == 0 || IsBlank(tail_[i - 1])) ++count;
    if (count == index) param.AppendByte(tail_[i]);
    if (count > index) break;
  }
  return param;
}

ShortText DosSystemServices::Environment(const ShortText& name) const {
  const std::uint16_t segment = PeekWord(velk_psp_segment, kEnvironmentOffset);
  ShortText value;
  if (segment == 0) return value;
  const auto bytes = name.Bytes();
  (void)WalkEnvironment(segment, [&](std::uint16_t at) {
    std::size_t i = 0;
    for (; i < bytes.size(); ++i) {
      const char c = static_cast<char>(
          PeekByte(segment, static_cast<std::uint16_t>(at + i)));
      if (UpperAscii(c) != UpperAscii(bytes[i])) return false;
    }
    auto p = static_cast<std::uint16_t>(at + i);
    if (PeekByte(segment, p) != '=') return false;
    for (++p;
         PeekByte(segment, p) != 0 && value.ByteSize() < ShortText::kMaxBytes;
         ++p) {
      value.AppendByte(static_cast<char>(PeekByte(segment, p)));
    }
    return true;
  });
  return value;
}

DosVersion DosSystemServices::Version() {
  Registers regs;
  regs.ax = 0x3000;
  regs = Dos(regs);
  return {regs.Al(), regs.Ah()};
}

TimeOfDay DosSystemServices::GetTime() {
  Registers regs;
  regs.ax = 0x2C00;
  regs = Dos(regs);
  return {static_cast<std::uint16_t>(regs.cx >> 8),
          static_cast<std::uint16_t>(regs.cx & 0xFF),
          static_cast<std::uint16_t>(regs.dx >> 8),
          static_cast<std::uint16_t>(regs.dx & 0xFF)};
}

void DosSystemServices::Intr(std::uint8_t number, Registers& regs) {
  Interrupt(number, regs);
}

FarPointer DosSystemServices::GetIntVec(std::uint8_t number) {
  Registers regs;
  regs.ax = static_cast<std::uint16_t>(0x3500 | number);
  regs.ds = regs.es = DataSegment();
  Interrupt(0x21, regs);
  return {regs.es, regs.bx};
}

void DosSystemServices::SetIntVec(std::uint8_t number, FarPointer vector) {
  Registers regs;
  regs.ax = static_cast<std::uint16_t>(0x2500 | number);
  regs.ds = vector.segment;
  regs.dx = vector.offset;
  regs.es = DataSegment();
  Interrupt(0x21, regs);
}

// The routine is called from the program's own interrupt 24h entry; with
// none, the entry answers Fail.
void DosSystemServices::SetCriticalErrorRoutine(CriticalErrorRoutine routine,
                                                void* context) {
  routine_ = routine;
  routine_context_ = context;
  if (routine != nullptr) {
    SetIntVec(kCriticalVector, EntryAddress(&VelkCriticalEntryStub));
  }
}

std::uint8_t DosSystemServices::CriticalError(const Registers& regs) {
  if (routine_ == nullptr) return kFail;
  return routine_(routine_context_, regs);
}

std::uint32_t DosSystemServices::CallNumber() const { return velk_call_number; }

// The first call hands back the start values of every vector the program
// took (interrupt 24h among them), the second takes the program's again.
void DosSystemServices::SwapVectors() {
  for (TakenVector& vector : taken_) {
    if (!swapped_) {
      vector.held = GetIntVec(vector.number);
      SetIntVec(vector.number, vector.start);
    } else {
      SetIntVec(vector.number, vector.held);
    }
  }
  swapped_ = !swapped_;
}

// The child gets the program's environment and the tail "-?" as DOS
// lays a tail out: a count, the characters, a carriage return.
void DosSystemServices::Exec(const PathText& program, const ShortText& params) {
  std::array<char, PathText::kMaxBytes + 1> name{};
  const auto path = program.Bytes();
  for (std::size_t i = 0; i < path.size(); ++i) name[i] = path[i];
  std::array<char, 128> tail{};
  const auto text = params.Bytes();
  const std::size_t length = text.size() < 126 ? text.size() : 126;
  tail[0] = static_cast<char>(length);
  for (std::size_t i = 0; i < length; ++i) tail[1 + i] = text[i];
  tail[1 + length] = '\r';
  const std::uint16_t psp = velk_psp_segment;
  ExecBlock block{
      0, Near(tail.data()), DataSegment(), kFirstFcb, psp, kSecondFcb, psp};
  Registers regs;
  regs.ax = 0x4B00;
  regs.dx = Near(name.data());
  regs.bx = Near(&block);
  regs = Dos(regs);
  files_.SetDosError(Failed(regs) ? regs.ax : 0);
}

// The heap lies above the stack in the data segment, as far as the
// memory block that DOS gave reaches.
std::size_t DosSystemServices::HeapSize() const {
  const std::uint32_t data_paragraph =
      static_cast<std::uint32_t>(DataSegment() - velk_psp_segment);
  const std::uint32_t block = velk_block_paragraphs;
  if (block <= data_paragraph) return 0;
  std::uint32_t reach = (block - data_paragraph) * 16;
  const auto end = static_cast<std::uint32_t>(Near(velk_heap_end));
  if (reach > end) reach = end;
  const auto start = static_cast<std::uint32_t>(Near(velk_heap_start));
  return reach > start ? reach - start : 0;
}

void* DosSystemServices::TakeBlock(std::size_t size) {
  if (block_taken_ || size > HeapSize()) {
    const auto caller = reinterpret_cast<std::uintptr_t>(
        __builtin_extract_return_addr(__builtin_return_address(0)));
    failure_ = {0, static_cast<std::uint16_t>(caller)};
    return nullptr;
  }
  block_taken_ = true;
  return velk_heap_start;
}

void DosSystemServices::ReleaseBlock(void* block, std::size_t) {
  if (block == velk_heap_start) block_taken_ = false;
}

#if defined(VELK_DOS_STACK_REPORT)
namespace {

// The test build's last act: how deep the stack went, from the paint that
// the start-up file laid (5AA5h words), as "STACK n" in STACK.TXT.
void ReportStackDepth(DosFileServices& files) {
  const auto* word = reinterpret_cast<const std::uint16_t*>(velk_stack_bottom);
  const auto* top = reinterpret_cast<const std::uint16_t*>(velk_stack_top);
  while (word < top && *word == 0x5AA5) ++word;
  auto depth = static_cast<std::uint32_t>(Near(velk_stack_top) - Near(word));
  std::array<std::uint8_t, 16> line{'S', 'T', 'A', 'C', 'K', ' '};
  std::size_t length = 6;
  std::array<std::uint8_t, 6> digits{};
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<std::uint8_t>('0' + depth % 10);
    depth /= 10;
  } while (depth != 0);
  while (count > 0) line[length++] = digits[--count];
  line[length++] = '\r';
  line[length++] = '\n';
  const FileHandle file = files.Create("STACK.TXT");
  if (file == kNoFile) return;
  (void)files.Write(file, std::span<const std::uint8_t>(line.data(), length),
                    nullptr);
  files.Close(file);
}

}  // namespace
#endif

void DosSystemServices::EndProgram(int code) {
#if defined(VELK_DOS_STACK_REPORT)
  ReportStackDepth(files_);
#endif
  if (swapped_) SwapVectors();
  // The vectors the run-time took at start; 24h is the core's to restore.
  for (std::size_t i = 0; i < 2; ++i) {
    SetIntVec(taken_[i].number, taken_[i].start);
  }
  Registers regs;
  regs.ax = static_cast<std::uint16_t>(0x4C00 | (code & 0xFF));
  for (;;) (void)Dos(regs);
}

}  // namespace velk::dos
