// The host's terminal (or pipe) behind the console services: ANSI colours
// and key-at-a-time input on a terminal, plain text elsewhere; Ctrl-C as
// the DOS Ctrl-Break; the terminal's settings given back on every way out.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/platform/platform.h"
#include "host/posix/posix_system.h"

namespace velk::posix {

// When the output is coloured: on a terminal whose TERM is not "dumb"
// and without NO_COLOR (auto), always, or never.
enum class ColourChoice : std::uint8_t { kAuto, kAlways, kNever };

struct ConsoleSettings {
  ColourChoice colour = ColourChoice::kAuto;
  // The output is a record stream for a program: no terminal is seen on
  // either side, so no colour, progress line, key stop or pop-up.
  bool records = false;
};

class PosixConsole final : public ConsoleIo {
 public:
  // Binds the console to `out_fd` and `in_fd`. A terminal on the input
  // that is the output's own (in the foreground) is put into
  // key-at-a-time mode without echo; any other input is no keyboard; the
  // signals are kept. An exit procedure registered with `system` puts the
  // settings back; so do SIGTERM, SIGHUP and a stop (Ctrl-Z). The signals
  // are the console's until it is destroyed, which gives them back as it
  // found them; one console at a time. Output that cannot be written is
  // dropped; unless the reader closed its pipe (which ends the walk as a
  // key does), the system is told, for the run's exit code.
  explicit PosixConsole(PosixSystem& system, int out_fd = 1, int in_fd = 0,
                        const ConsoleSettings& settings = {});
  ~PosixConsole();
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  using ConsoleIo::Write;
  void Write(std::span<const char> text) override;
  void WriteLine() override;
  void SetForeground(std::uint8_t colour) override;
  std::uint8_t CurrentAttribute() const override { return attribute_; }
  void ClearToLineEnd() override;
  void MoveCursor(std::uint8_t column, std::uint8_t row) override;
  std::uint8_t CursorColumn() const override { return column_; }
  std::uint8_t CursorRow() const override { return row_; }
  ConsoleWindowRect ConsoleWindow() const override;
  bool KeyWaiting() override;
  char WaitKey() override;
  void StartTone(std::uint16_t hertz) override;
  void StopTone() override;
  void PauseFor(std::uint16_t milliseconds) override;
  bool ProgressWanted() override;
  void SetBreakRoutine(BreakRoutine routine, void* context) override {
    break_routine_ = routine;
    break_context_ = context;
  }
  void HoldBreak() override { break_held_ = true; }
  void ReleaseBreak() override {
    break_held_ = false;
    CheckBreak();
  }

  // Writes out what the layer holds; for anyone else who writes to the
  // same terminal or file.
  void Flush();
  // For a run that writes nothing: when the output is a regular file, whole
  // lines are held and written 8 KB at a time instead of one by one (a
  // write each was a few per cent of a scan). SIGTERM, SIGHUP and SIGQUIT
  // write them out before the program ends, as every way out through the
  // exit procedures does; only SIGKILL or a crash loses them, and a run
  // that writes nothing can be run again. A run that repairs or erases has
  // each line in the file before it touches the next one.
  void HoldLines();
  // Writes out the lines held for a file, and nothing of the line at hand:
  // for a writer to another stream that may be the same file.
  void FlushHeldLines();
  // Resets the colour and gives the terminal its settings back. Safe to
  // call more than once; output after it is written at once.
  void Restore();

  [[nodiscard]] bool TerminalOutput() const { return terminal_out_; }
  // The output terminal takes control sequences (its TERM is not "dumb"):
  // line clearing, cursor moves, cells drawn in place.
  [[nodiscard]] bool ControlSequences() const { return sequences_; }
  [[nodiscard]] bool TerminalInput() const { return terminal_in_; }
  [[nodiscard]] bool Colours() const { return colours_; }

 private:
  struct SignalUse {
    int number;
    void (*handler)(int);
    unsigned flags;
  };
  static constexpr std::size_t kSignalCount = 8;
  static const SignalUse kSignals[kSignalCount];

  static void RestoreAtExit(void* context);
  void TakeSignals();
  void GiveSignalsBack();

  // Honours a pending Ctrl-C: "^C" through the break routine, exit code
  // 255. While the break is held only a key wait does.
  void CheckBreak(bool key_wait = false);
  [[nodiscard]] bool Writable() const { return !pipe_closed_ && !output_lost_; }
  void EndLine();
  void WriteOut(std::span<const char> bytes);
  void WriteHeld();
  void ShowColour();
  void Advance();
  void AdvanceBy(std::size_t count);
  void NewRow();
  int ReadByte(int timeout_ms);
  char ReadKey();
  char ReadEscapeSequence();

  PosixSystem& system_;
  BreakRoutine break_routine_ = nullptr;
  void* break_context_ = nullptr;
  bool break_held_ = false;
  int out_fd_;
  int in_fd_;
  bool terminal_out_ = false;
  bool sequences_ = false;  // a terminal that is not TERM=dumb
  bool terminal_in_ = false;
  bool colours_ = false;
  bool restored_ = false;
  bool holding_ = false;      // lines are held for a regular file
  bool pipe_closed_ = false;  // the reader of the output pipe went away
  bool output_lost_ = false;  // any other write failed: output is dropped
  termios saved_{};           // the input terminal's settings at start
  struct sigaction found_[kSignalCount] {};  // the signals' actions at start
  bool taken_[kSignalCount]{};

  std::string buffer_;
  std::uint8_t attribute_ = 0x07;
  int shown_colour_ = 7;  // colour last sent to the terminal
  std::uint8_t column_ = 1;
  std::uint8_t reach_ = 1;  // column past the last one written on this row
  std::uint8_t row_ = 1;
  mutable ConsoleWindowRect window_{};
  mutable bool window_known_ = false;

  int pending_key_ = -1;  // second code of an extended key, or a byte
  int pushed_back_ = -1;  // read ahead while decoding a sequence
  bool sounding_ = false;
  std::int64_t last_progress_ns_ = -1;
  std::int64_t last_key_poll_ns_ = -1;  // -1: ask the terminal at once
};

}  // namespace velk::posix
