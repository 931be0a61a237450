// The critical-error handler: error number and drive, the two silent cases,
// the message table, the pop-up with its beep, and the answer to DOS.
#include "core/guards/critical_error.h"

#include "core/console/text_format.h"

namespace velk {
namespace {

constexpr std::uint8_t kCriticalVector = 0x24;
constexpr std::uint8_t kOutOfPaper = 9;
// Tested against DOS's raw code, whereas kSilentRetry, also 12, is tested against the derived
// error number. The two differ when AH bit 7 is set, so they are not interchangeable.
constexpr std::uint8_t kInvalidAccess = 12;
constexpr std::uint16_t kSharingViolation = 13;
constexpr std::uint16_t kLockViolation = 14;
constexpr std::uint16_t kSilentRetry = 12;  // answered without a prompt
constexpr std::uint16_t kSilentFail = 32;
// The replies are the prompt's own numbering, not DOS's: 0 here means Retry, but 0 in AL means
// Ignore. CriticalErrorEntry translates them.
constexpr std::uint16_t kReplyRetry = 0;
constexpr std::uint16_t kReplyFail = 1;
constexpr std::uint16_t kReplyFailSilent = 3;
constexpr std::size_t kLongestLine = 81;
constexpr std::uint16_t kDeviceAttributeOffset = 4;

ShortText DriveText(std::uint8_t drive) {
  ShortText text("Laufwerk ");
  // Drive 0 gives A, drive 2 gives C. The causes that carry kNoDrive are numbers 9 and 14, whose
  // texts name no drive, so 0xFF is not turned into a letter.
  text.AppendByte(static_cast<char>(static_cast<std::uint8_t>(drive + 0x41)));
  return text;
}

ShortText MessageText(std::uint16_t number, std::uint8_t drive) {
  switch (number) {
    case 0:
      return ShortText("write-protection violation attempted in ") +
             DriveText(drive);
    case 1:
    case 3:
    case 5:
      return ShortText("critical disc error in ") + DriveText(drive);
    case 2:
      return DriveText(drive) + " ist nicht betriebsbereit";
    case 4:
      return "data error (bad CRC)";
    case 6:
      return "seek error";
    case 7:
      return "unknown media type";
    case 8:
      return "sector not found";
    case 9:
      return "printer out of paper";
    case 10:
      return "write fault";
    case 11:
      return "read fault";
    case 13:
      return "(DOS 3+) sharing violation";
    case 14:
      return "(DOS 3+) lock violation";
    case 15:
      return "(DOS 3+) invalid disk change";
    case 16:
      return "(DOS 3+) FCB unavailable";
    case 17:
      return "(DOS 3+) sharing buffer overflow";
    case 18:
      return "(DOS 4.0+) code page mismatch";
    case 19:
      return "(DOS 4.0+) out of input";
    case 20:
      return "(DOS 4.0+) insufficient disk space";
    default:
      return ShortText("Unknown Critical Error: 0x") + HexText(number, 2);
  }
}

std::uint16_t DeviceAttribute(PcHardware& hardware, const Registers& regs) {
  // BP:SI points to the device driver's header. The attribute word is put together low byte first:
  // 0x00 at offset 4 and 0x80 at offset 5 give 0x8000, a character device.
  const FarPointer header{regs.bp, regs.si};
  const auto at = [&](std::uint16_t delta) {
    return hardware.ReadMemory(
        {header.segment, static_cast<std::uint16_t>(header.offset + delta)});
  };
  return static_cast<std::uint16_t>(at(kDeviceAttributeOffset) |
                                    (at(kDeviceAttributeOffset + 1) << 8));
}

// There is one save area, good for one row: the same base must go to RestoreRow before another row
// is saved.
void SaveRow(CriticalErrorState& state, std::uint16_t base) {
  for (std::uint16_t i = 0; i < kBytesPerRow; ++i) {
    state.save_area[i] = state.hardware->ReadMemory(
        {state.video.VideoSegment, static_cast<std::uint16_t>(base + i)});
  }
}

void RestoreRow(CriticalErrorState& state, std::uint16_t base) {
  for (std::uint16_t i = 0; i < kBytesPerRow; ++i) {
    state.hardware->WriteMemory(
        {state.video.VideoSegment, static_cast<std::uint16_t>(base + i)},
        state.save_area[i]);
  }
}

void Beep(ConsoleIo& console) {
  console.StartTone(470);
  console.PauseFor(500);
  console.StartTone(940);
  console.PauseFor(750);
  // A tone sounds until it is stopped, so without this the second one would go on while the prompt
  // waits for its key.
  console.StopTone();
}

char UpperLetter(char key) {
  return key >= 'a' && key <= 'z' ? static_cast<char>(key - 'a' + 'A') : key;
}

// The line padded to the screen's columns. Cut to the saved row's 80
// cells too: an 81st character would land in the next row, which the save
// area does not cover, and stay there after the pop-up.
ShortText PopupLine(const ShortText& message, std::uint16_t columns) {
  // 80 columns give 80; 132 columns give 81 here and 80 after the next test. Padding to that width
  // blanks what the row showed before.
  std::size_t width = columns < kLongestLine ? columns : kLongestLine;
  if (width > kCellsPerRow) width = kCellsPerRow;
  ShortText line = message;
  while (line.Length() < width) line.AppendByte(' ');
  line.Truncate(width);
  return line;
}

}  // namespace

CriticalCause DeriveCriticalCause(const Registers& regs,
                                  std::uint16_t device_attribute) {
  const auto code = static_cast<std::uint8_t>(regs.di);
  // Comes before the AH test, so that a printer out of paper keeps its own number and message even
  // with bit 7 set.
  if (code == kOutOfPaper) return {kOutOfPaper, kNoDrive};
  if ((regs.Ah() & kCriticalNotDisk) != 0) {
    if ((device_attribute & kDeviceIsCharacter) != 0) {
      return {kLockViolation, kNoDrive};
    }
    return {kSharingViolation, regs.Al()};
  }
  return {code, regs.Al()};
}

ShortText CriticalMessageLine(std::uint16_t error_number, std::uint8_t drive) {
  ShortText line("Error: ");
  line.Append(MessageText(error_number, drive));
  line.Append("!");
  line.Truncate(kLongestLine);
  return line;
}

void InitCriticalErrors(Platform& platform, CriticalErrorState& state) {
  state.system = &platform.system;
  state.console = &platform.console;
  state.hardware = &platform.hardware;
  state.retried_invalid_access = false;
  // The handler can run as soon as it is installed, so the pointers and the video segment that
  // SaveRow uses are filled in first. The old vector too must be read before the new routine
  // replaces it.
  DetectVideo(platform.system, platform.hardware, state.video);
  state.SavedCriticalVector = platform.system.GetIntVec(kCriticalVector);
  platform.system.SetCriticalErrorRoutine(&CriticalErrorEntry, &state);
  platform.system.RegisterExitProc(&RestoreCriticalVector, &state);
}

void RestoreCriticalVector(void* context) {
  auto& state = *static_cast<CriticalErrorState*>(context);
  state.system->SetCriticalErrorRoutine(nullptr, nullptr);
  // Last, so that the saved vector is what stays in place, whatever taking the routine out does to
  // the vector.
  state.system->SetIntVec(kCriticalVector, state.SavedCriticalVector);
}

std::uint8_t CriticalErrorEntry(void* context, const Registers& regs) {
  auto& state = *static_cast<CriticalErrorState*>(context);
  const auto code = static_cast<std::uint8_t>(regs.di);
  const std::uint8_t flags = regs.Ah();
  const bool fail_allowed = (flags & kCriticalFailAllowed) != 0;
  const CriticalCause cause =
      DeriveCriticalCause(regs, DeviceAttribute(*state.hardware, regs));
  const std::uint16_t reply =
      CriticalErrorPrompt(state, cause.ErrorNumber, cause.drive);
  // Both fail replies, 1 and 3, become Fail. The lines below may still overrule the user: a raw
  // code above 12 gets Ignore whichever of Retry or Fail was chosen.
  std::uint8_t answer = reply == kReplyRetry ? kAnswerRetry : kAnswerFail;
  if (code > kInvalidAccess) answer = kAnswerIgnore;
  if (code == kInvalidAccess && fail_allowed) answer = kAnswerFail;
  // Code 12 on a disk without Fail: the silent Retry is given once; should
  // DOS come back with it in the same call, Ignore ends the repetition. A
  // later call starts afresh.
  const bool silent_retry = cause.ErrorNumber == kSilentRetry && !fail_allowed;
  const std::uint32_t call = state.system->CallNumber();
  // Code 12 twice in call 7, on a disk without Fail: the first time the flag is off and Retry goes
  // out; the second time flag and call number match and Ignore goes out. Had the second come in
  // call 8, it would get Retry again.
  if (silent_retry && state.retried_invalid_access &&
      state.retried_call == call) {
    answer = kAnswerIgnore;
  }
  // Set only when Retry really goes out, so an Ignore clears it. The call number is stored every
  // time but counts only while the flag is set.
  state.retried_invalid_access = silent_retry && answer == kAnswerRetry;
  state.retried_call = call;
  return answer;
}

std::uint16_t CriticalErrorPrompt(CriticalErrorState& state,
                                  std::uint16_t error_number,
                                  std::uint8_t drive) {
  // Both silent cases return before the screen, the cursor or the speaker is touched.
  if (error_number == kSilentRetry) return kReplyRetry;
  if (error_number == kSilentFail) return kReplyFailSilent;
  PcHardware& hardware = *state.hardware;
  ConsoleIo& console = *state.console;
  const ShortText message = CriticalMessageLine(error_number, drive);

  // The BIOS keeps the row count less one, which is the bottom row counted from 0: 24 on a 25-line
  // screen.
  const std::uint8_t row = hardware.BiosByte(kBiosScreenRowsLess1);
  const auto base = static_cast<std::uint16_t>(row * kBytesPerRow);
  SaveRow(state, base);
  const std::uint8_t cursor_column = console.CursorColumn();
  const std::uint8_t cursor_row = console.CursorRow();

  WriteDirect(hardware, 0, row, kPopupAttribute,
              PopupLine(message, hardware.BiosWord(kBiosScreenColumns)));
  // Written after the message, over its padding, in columns 59 to 72. The write-protection text
  // with its drive letter takes 58 characters, columns 0 to 57, and so stays whole.
  WriteDirect(hardware, kPromptColumn, row, kPromptAttribute, "Retry (Y/N/Q)?");
  Beep(console);
  const char key = UpperLetter(console.WaitKey());
  // J is taken as well as Y, in either case. Any other key, N and Q included, counts as fail.
  const std::uint16_t reply =
      key == 'J' || key == 'Y' ? kReplyRetry : kReplyFail;

  console.MoveCursor(cursor_column, cursor_row);
  RestoreRow(state, base);
  // Only after cursor and row are put back, since the program ends here and the pop-up would
  // otherwise stay on the screen.
  if (key == 'Q') state.system->Exit(1);
  return reply;
}

}  // namespace velk
