// The host console: standard output (a terminal gets ANSI colours, line
// clearing and progress lines; a dumb terminal progress lines of carriage
// returns and spaces; a pipe plain text), standard input as the keyboard
// when it is the output's terminal, Ctrl-C as Ctrl-Break, and the terminal
// given back on every way out.
#include "host/posix/posix_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "core/platform/display_name.h"
#include "core/platform/encoding.h"

namespace velk::posix {
namespace {

constexpr std::size_t kBufferLimit = 8192;
constexpr std::size_t kHeldLimit = 8192;
constexpr std::int64_t kProgressIntervalNs = 40'000'000;  // 25 lines a second
// A walk asks for a key after every entry; the terminal is asked at most
// 200 times a second, which no typist can tell from at once.
constexpr std::int64_t kKeyPollIntervalNs = 5'000'000;
constexpr int kSequenceWaitMs = 30;  // the rest of a key's escape sequence
constexpr char kEscape = '\x1B';
constexpr std::uint8_t kRestingColour = 7;

// State the signal handlers read or set: only flags and what giving the
// terminal back needs.
volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_colour_lost = 0;
struct TerminalState {
  volatile std::sig_atomic_t keyed = 0;     // input in key-at-a-time mode
  volatile std::sig_atomic_t coloured = 0;  // a colour other than 7 shows
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  termios key_mode{};
};
TerminalState g_terminal;

// Lines held back for a regular file (HoldLines), in a fixed array
// so that the handlers of the ending signals can write them out: `length`
// grows only once a line's bytes are in place, and a flush keeps those
// signals blocked while it writes, so no line is written twice.
struct HeldLines {
  char bytes[kHeldLimit];
  volatile std::sig_atomic_t length = 0;
  int fd = -1;
};
HeldLines g_held;

// The signals whose handlers write the held lines out.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
  return set;
}

// Async-signal-safe: the held lines, written as far as the file takes
// them; the program ends right after.
void WriteHeldLines() {
  std::size_t done = 0;
  const auto length = static_cast<std::size_t>(g_held.length);
  while (done < length) {
    const ssize_t n = ::write(g_held.fd, g_held.bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  g_held.length = 0;
}

// Async-signal-safe: puts the terminal as it was at start.
void PutTerminalBack() {
  if (g_terminal.coloured) {
    const char reset[] = "\x1B[0m";
    (void)!::write(g_terminal.out_fd, reset, sizeof reset - 1);
    g_terminal.coloured = 0;
    g_colour_lost = 1;
  }
  if (g_terminal.keyed)
    ::tcsetattr(g_terminal.in_fd, TCSANOW, &g_terminal.saved);
}

void OnInterrupt(int) { g_interrupted = 1; }
void OnResize(int) { g_resized = 1; }

// SIGTERM, SIGHUP, SIGQUIT: installed with SA_RESETHAND, so raising the
// signal again ends the process the default way once the handler returns.
void OnTerminate(int signal_number) {
  const int saved_errno = errno;
  WriteHeldLines();
  PutTerminalBack();
  g_terminal.keyed = 0;
  ::raise(signal_number);
  errno = saved_errno;
}

// Ctrl-Z: the shell gets its terminal settings while the program is
// stopped, the program its key mode again when it goes on.
void OnStop(int) {
  const int saved_errno = errno;
  const bool was_keyed = g_terminal.keyed != 0;
  PutTerminalBack();
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);  // stops here until SIGCONT
  ::signal(SIGTSTP, OnStop);
  if (was_keyed) {
    ::tcsetattr(g_terminal.in_fd, TCSANOW, &g_terminal.key_mode);
  }
  errno = saved_errno;
}

// Installs `handler` for a signal; true when done.
bool Catch(int signal_number, void (*handler)(int), unsigned flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(flags);
  return ::sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

// The signals the console takes over, and how.
const PosixConsole::SignalUse PosixConsole::kSignals[kSignalCount] = {
    // A closed output pipe must not end the program in the middle of a
    // repair: the write fails with EPIPE instead and output is dropped.
    {SIGPIPE, SIG_IGN, 0},
    // A file past the size limit (ulimit -f) must not end the program in
    // the middle of a repair or the bait test: the write fails with EFBIG,
    // which is a full disk.
    {SIGXFSZ, SIG_IGN, 0},
    // Key waits use poll(), which SA_RESTART does not restart, so Ctrl-C
    // still wakes them.
    {SIGINT, OnInterrupt, SA_RESTART},
    {SIGTERM, OnTerminate, SA_RESETHAND},
    {SIGHUP, OnTerminate, SA_RESETHAND},
    {SIGQUIT, OnTerminate, SA_RESETHAND},
    {SIGTSTP, OnStop, SA_RESTART},
    {SIGWINCH, OnResize, SA_RESTART},
};

// Every console takes the signals over for its lifetime and gives them
// back as it found them, so that nothing of one console (a flag, a
// handler, an ignored SIGPIPE) outlives it.
void PosixConsole::TakeSignals() {
  g_interrupted = 0;
  g_resized = 0;
  g_colour_lost = 0;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    const SignalUse& use = kSignals[i];
    taken_[i] = false;
    if (::sigaction(use.number, nullptr, &found_[i]) != 0) continue;
    // A signal ignored at start (nohup, a background job of a shell
    // without job control) stays ignored; SIGPIPE is ignored anyway.
    if (found_[i].sa_handler == SIG_IGN) continue;
    taken_[i] = Catch(use.number, use.handler, use.flags);
  }
}

void PosixConsole::GiveSignalsBack() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (taken_[i]) ::sigaction(kSignals[i].number, &found_[i], nullptr);
    taken_[i] = false;
  }
}

namespace {

// Waits until `fd` can be read, like poll(). SIGINT is let through only
// inside ppoll(), so a Ctrl-C that comes just before the wait still ends
// it (EINTR) instead of being noticed only after the next key.
int WaitReadable(int fd, int timeout_ms) {
  sigset_t interrupt, old;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::sigprocmask(SIG_BLOCK, &interrupt, &old);
  int n = -1;
  if (g_interrupted != 0) {
    errno = EINTR;
  } else {
    pollfd ready{fd, POLLIN, 0};
    const timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
    n = ::ppoll(&ready, 1, timeout_ms < 0 ? nullptr : &limit, &old);
  }
  const int saved_errno = errno;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = saved_errno;
  return n;
}

// The clock of the two rate limits below, which the walk asks after every
// entry: the coarse clock (a tick of a few milliseconds, fine enough for
// them) answers in a third of the time of the exact one, which on a
// terminal was most of what progress and key polling cost.
std::int64_t CoarseNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// SGR sequence of a DOS colour: 0-7 the normal ANSI colours in DOS order
// (blue and red swapped), 8-15 the bright ones. Light grey, the resting
// colour, is the terminal's own foreground, as text before any colour is.
std::string ColourSequence(std::uint8_t colour) {
  static constexpr int kAnsiOfDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (colour == kRestingColour) return "\x1B[39m";
  const int code =
      colour < 8 ? 30 + kAnsiOfDos[colour] : 90 + kAnsiOfDos[colour - 8];
  return "\x1B[" + std::to_string(code) + "m";
}

// The DOS second code of a key's escape sequence, 0 when unknown.
// `final` is the sequence's last byte, `number` its first parameter.
std::uint8_t SecondCodeOf(char intro, char final, int number) {
  switch (final) {
    case 'A':
      return 0x48;  // up
    case 'B':
      return 0x50;  // down
    case 'C':
      return 0x4D;  // right
    case 'D':
      return 0x4B;  // left
    case 'H':
      return 0x47;  // home
    case 'F':
      return 0x4F;  // end
    default:
      break;
  }
  if (intro == 'O' && final >= 'P' && final <= 'S') {
    return static_cast<std::uint8_t>(0x3B + (final - 'P'));  // F1-F4
  }
  if (final != '~') return 0;
  switch (number) {
    case 1:
    case 7:
      return 0x47;
    case 2:
      return 0x52;  // insert
    case 3:
      return 0x53;  // delete
    case 4:
    case 8:
      return 0x4F;
    case 5:
      return 0x49;  // page up
    case 6:
      return 0x51;  // page down
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<std::uint8_t>(0x3B + (number - 11));  // F1-F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<std::uint8_t>(0x40 + (number - 17));  // F6-F10
    case 23:
      return 0x85;  // F11
    case 24:
      return 0x86;  // F12
    default:
      return 0;
  }
}

// TERM=dumb: a terminal that moves its cursor only by a carriage return
// and a new line, and takes no control sequence.
bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

// Colours by choice; by default on a terminal that can show them, unless
// the user turned them off (NO_COLOR set and not empty).
bool WantsColour(ColourChoice choice, bool terminal) {
  if (choice != ColourChoice::kAuto) return choice == ColourChoice::kAlways;
  const char* no_colour = std::getenv("NO_COLOR");
  return terminal && (no_colour == nullptr || *no_colour == '\0') &&
         !DumbTerminal();
}

// The keyboard is the user's only when standard input is the very terminal
// the output goes to: in `velkscan DIR | less` the keys are the pager's,
// and so are the terminal's settings.
bool SameTerminal(int in_fd, int out_fd) {
  struct stat in {};
  struct stat out {};
  return ::isatty(in_fd) == 1 && ::isatty(out_fd) == 1 &&
         ::fstat(in_fd, &in) == 0 && ::fstat(out_fd, &out) == 0 &&
         S_ISCHR(in.st_mode) && S_ISCHR(out.st_mode) &&
         in.st_rdev == out.st_rdev;
}

}  // namespace

PosixConsole::PosixConsole(PosixSystem& system, int out_fd, int in_fd,
                           const ConsoleSettings& settings)
    : system_(system), out_fd_(out_fd), in_fd_(in_fd) {
  terminal_out_ = !settings.records && ::isatty(out_fd) == 1;
  sequences_ = terminal_out_ && !DumbTerminal();
  colours_ = !settings.records && WantsColour(settings.colour, terminal_out_);
  TakeSignals();
  g_terminal.out_fd = out_fd;
  // Only the output's own terminal in the foreground is a keyboard:
  // touching the settings of one in the background would stop the program.
  if (!settings.records && SameTerminal(in_fd, out_fd) &&
      ::tcgetpgrp(in_fd) == ::getpgrp() && ::tcgetattr(in_fd, &saved_) == 0) {
    termios key_mode = saved_;
    key_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    key_mode.c_lflag |= ISIG;
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;
    g_terminal.in_fd = in_fd;
    g_terminal.saved = saved_;
    g_terminal.key_mode = key_mode;
    if (::tcsetattr(in_fd, TCSANOW, &key_mode) == 0) {
      terminal_in_ = true;
      g_terminal.keyed = 1;
    }
  }
  system.RegisterExitProc(RestoreAtExit, this);
}

PosixConsole::~PosixConsole() {
  Restore();
  holding_ = false;
  g_held.fd = -1;
  GiveSignalsBack();
}

void PosixConsole::RestoreAtExit(void* context) {
  static_cast<PosixConsole*>(context)->Restore();
}

void PosixConsole::Restore() {
  Flush();
  if (colours_ && shown_colour_ != kRestingColour) {
    buffer_ = "\x1B[0m";
    Flush();
    shown_colour_ = kRestingColour;
  }
  g_terminal.coloured = 0;
  colours_ = false;  // what an exit procedure writes later stays plain
  if (terminal_in_ && g_terminal.keyed) {
    g_terminal.keyed = 0;
    ::tcsetattr(in_fd_, TCSANOW, &saved_);
  }
  restored_ = true;
}

// A closed pipe means nobody reads the scan any more. Any other failure
// (a full disk, a closed or broken descriptor) loses the output but not
// the work: the scan and its repairs go on, unseen, and the run's exit
// code says so. Either way nothing more is written, so that no later line
// lands in the middle of what was lost.
void PosixConsole::Flush() {
  FlushHeldLines();
  WriteOut(std::span<const char>(buffer_.data(), buffer_.size()));
  buffer_.clear();
}

void PosixConsole::WriteOut(std::span<const char> bytes) {
  std::size_t done = 0;
  while (Writable() && done < bytes.size()) {
    const ssize_t n =
        ::write(out_fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{out_fd_, POLLOUT, 0};
      (void)::poll(&ready, 1, -1);
    } else if (n < 0 && errno == EPIPE) {
      pipe_closed_ = true;
    } else {
      output_lost_ = true;
      system_.NoteOutputLost();
    }
  }
}

// With the ending signals blocked: their handler, writing the same lines,
// would write them twice.
void PosixConsole::WriteHeld() {
  const sigset_t ending = EndingSignals();
  sigset_t saved;
  ::pthread_sigmask(SIG_BLOCK, &ending, &saved);
  WriteOut(std::span<const char>(g_held.bytes,
                                 static_cast<std::size_t>(g_held.length)));
  g_held.length = 0;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void PosixConsole::FlushHeldLines() {
  if (g_held.length > 0) WriteHeld();
}

void PosixConsole::HoldLines() {
  struct stat status {};
  if (terminal_out_ || ::fstat(out_fd_, &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return;
  }
  g_held.fd = out_fd_;
  g_held.length = 0;
  holding_ = true;
}

// A line ends: written at once, or held until the held lines would pass
// the array. What is held is what would have been written now.
void PosixConsole::EndLine() {
  const auto length = static_cast<std::size_t>(g_held.length);
  if (!holding_ || restored_ || !Writable() ||
      length + buffer_.size() > kHeldLimit) {
    Flush();
    return;
  }
  std::memcpy(g_held.bytes + length, buffer_.data(), buffer_.size());
  // The bytes are in place before the length that lets a handler see them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_held.length = static_cast<std::sig_atomic_t>(length + buffer_.size());
  buffer_.clear();
}

void PosixConsole::CheckBreak(bool key_wait) {
  if (g_interrupted == 0 || (break_held_ && !key_wait)) return;
  g_interrupted = 0;
  pending_key_ = pushed_back_ = -1;
  if (terminal_in_) ::tcflush(in_fd_, TCIFLUSH);  // the keys typed ahead
  if (break_routine_ != nullptr) break_routine_(break_context_);
  Flush();
  system_.Exit(255);
}

void PosixConsole::ShowColour() {
  if (!colours_) return;
  if (g_colour_lost != 0) {
    g_colour_lost = 0;
    shown_colour_ = kRestingColour;
  }
  const auto colour = static_cast<std::uint8_t>(attribute_ & 0x0F);
  if (colour == shown_colour_) return;
  buffer_ += ColourSequence(colour);
  shown_colour_ = colour;
  g_terminal.coloured = colour != kRestingColour ? 1 : 0;
}

void PosixConsole::Write(std::span<const char> text) {
  CheckBreak();
  if (text.empty()) return;
  ShowColour();
  bool line_end = false;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t run_end = PrintableAsciiRunEnd(text, offset);
    if (run_end != offset) {
      buffer_.append(text.data() + offset, run_end - offset);
      AdvanceBy(run_end - offset);
      offset = run_end;
      continue;
    }
    const DecodedChar c = DecodeChar(text, offset);
    const auto piece = text.subspan(offset, c.length);
    offset += c.length;
    switch (c.code) {
      case 7:
        if (terminal_out_) buffer_ += '\a';
        break;
      case 8:
        buffer_ += '\b';
        if (column_ > 1) --column_;
        break;
      case 10:
        buffer_ += '\n';
        column_ = 1;
        reach_ = 1;
        NewRow();
        line_end = true;
        break;
      case 13:
        buffer_ += '\r';
        column_ = 1;
        line_end = true;
        break;
      default:
        // No text, however it got here, may start an escape sequence or
        // switch the terminal's character set.
        if (IsUnsafeForDisplay(c)) {
          buffer_ += '?';
        } else {
          buffer_.append(piece.data(), piece.size());
        }
        Advance();
        break;
    }
  }
  if (restored_ || buffer_.size() >= kBufferLimit) {
    Flush();
  } else if (line_end) {
    EndLine();
  }
}

void PosixConsole::WriteLine() {
  CheckBreak();
  buffer_ += '\n';
  column_ = 1;
  reach_ = 1;
  NewRow();
  EndLine();
}

void PosixConsole::Advance() {
  if (column_ < 255) ++column_;
  reach_ = std::max(reach_, column_);
  if (!terminal_out_) return;  // a pipe has no right edge
  const ConsoleWindowRect w = ConsoleWindow();
  if (column_ > w.right - w.left + 1) {
    column_ = 1;
    reach_ = 1;
    NewRow();
  }
}

// Advance for `count` characters of one column each: at once where no
// right edge wraps the row.
void PosixConsole::AdvanceBy(std::size_t count) {
  if (terminal_out_) {
    for (std::size_t i = 0; i < count; ++i) Advance();
    return;
  }
  const std::size_t column = std::min<std::size_t>(255, column_ + count);
  column_ = static_cast<std::uint8_t>(column);
  reach_ = std::max(reach_, column_);
}

void PosixConsole::NewRow() {
  const ConsoleWindowRect w = ConsoleWindow();
  if (row_ < w.bottom - w.top + 1) ++row_;
}

void PosixConsole::SetForeground(std::uint8_t colour) {
  CheckBreak();
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x0F));
}

// A dumb terminal has no erase: spaces cover what the row holds past the
// cursor, which they leave at the end of that text. Every caller ends the
// line or goes back to column 1 right after, so nothing lands there.
void PosixConsole::ClearToLineEnd() {
  CheckBreak();
  if (sequences_) {
    buffer_ += "\x1B[K";
    return;
  }
  if (!terminal_out_) return;
  for (; column_ < reach_; ++column_) buffer_ += ' ';
}

void PosixConsole::MoveCursor(std::uint8_t column, std::uint8_t row) {
  CheckBreak();
  const ConsoleWindowRect w = ConsoleWindow();
  if (column < 1 || row < 1 || column > w.right - w.left + 1 ||
      row > w.bottom - w.top + 1) {
    return;
  }
  if (!sequences_) return;  // nothing on a pipe or a dumb terminal moves
  // The row the program started on is not known, so rows move relative to
  // the row that the writes have reached; the column is absolute.
  buffer_ += "\x1B[" + std::to_string(column) + "G";
  if (row < row_) buffer_ += "\x1B[" + std::to_string(row_ - row) + "A";
  if (row > row_) buffer_ += "\x1B[" + std::to_string(row - row_) + "B";
  column_ = column;
  row_ = row;
}

ConsoleWindowRect PosixConsole::ConsoleWindow() const {
  if (window_known_ && g_resized == 0) return window_;
  g_resized = 0;
  window_ = ConsoleWindowRect{};  // 80 by 25
  winsize size{};
  if (terminal_out_ && ::ioctl(out_fd_, TIOCGWINSZ, &size) == 0) {
    // A size of 0 means the terminal does not know its own.
    if (size.ws_col > 0) {
      window_.right =
          static_cast<std::uint8_t>(std::min<unsigned>(size.ws_col, 256) - 1);
    }
    if (size.ws_row > 0) {
      window_.bottom =
          static_cast<std::uint8_t>(std::min<unsigned>(size.ws_row, 256) - 1);
    }
  }
  window_known_ = true;
  return window_;
}

bool PosixConsole::KeyWaiting() {
  CheckBreak();
  // Nobody reads the scan any more (`velkscan ... | head`): the walk ends
  // after the entry at hand, as after a key, rather than going on unseen.
  // Output lost otherwise never stops it.
  if (pipe_closed_) return true;
  if (!terminal_in_) return false;  // a pipe or a file never stops the walk
  if (pending_key_ >= 0 || pushed_back_ >= 0) return true;
  const std::int64_t now = CoarseNs();
  if (last_key_poll_ns_ >= 0 && now - last_key_poll_ns_ < kKeyPollIntervalNs) {
    return false;
  }
  pollfd ready{in_fd_, POLLIN, 0};
  const bool waiting =
      ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
  // Once a key waits it is answered at every call until it is read.
  last_key_poll_ns_ = waiting ? -1 : now;
  return waiting;
}

int PosixConsole::ReadByte(int timeout_ms) {
  if (pushed_back_ >= 0) {
    const int byte = pushed_back_;
    pushed_back_ = -1;
    return byte;
  }
  for (;;) {
    const int n = WaitReadable(in_fd_, timeout_ms);
    if (n < 0 && errno == EINTR) {
      CheckBreak(/*key_wait=*/true);
      continue;
    }
    if (n <= 0) return -1;
    unsigned char byte = 0;
    const ssize_t got = ::read(in_fd_, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return -1;  // end of input or a hung-up terminal
  }
}

char PosixConsole::ReadEscapeSequence() {
  const int intro = ReadByte(kSequenceWaitMs);
  if (intro < 0) return kEscape;  // the Esc key alone
  if (intro != '[' && intro != 'O') {
    pushed_back_ = intro;  // Alt and a key: Esc, then the key
    return kEscape;
  }
  int number = 0;
  bool first_parameter = true;
  for (int length = 0; length < 16; ++length) {
    const int byte = ReadByte(kSequenceWaitMs);
    if (byte < 0) return kEscape;
    if (byte >= '0' && byte <= '9' && first_parameter) {
      number = std::min(number * 10 + (byte - '0'), 1000);
    } else if (byte == ';') {
      first_parameter = false;
    } else if (byte >= 0x40 && byte <= 0x7E) {
      const std::uint8_t code = SecondCodeOf(static_cast<char>(intro),
                                             static_cast<char>(byte), number);
      if (code == 0) return kEscape;
      pending_key_ = code;
      return '\0';
    }
  }
  return kEscape;
}

char PosixConsole::ReadKey() {
  const int byte = ReadByte(-1);
  if (byte < 0) return kEscape;
  if (byte == kEscape) return ReadEscapeSequence();
  if (byte == '\n') return '\r';  // Enter, after the driver's CR to NL
  if (byte == 0x7F) return '\b';  // the backspace key
  if (byte < 0x80) return static_cast<char>(byte);
  // A character of several bytes: one key, by its code page 437 byte.
  char bytes[4] = {static_cast<char>(byte), 0, 0, 0};
  std::size_t size = 1;
  while (size < 4) {
    const int next = ReadByte(kSequenceWaitMs);
    if (next < 0) break;
    if ((next & 0xC0) != 0x80) {
      pushed_back_ = next;
      break;
    }
    bytes[size++] = static_cast<char>(next);
    if (DecodeChar(std::span<const char>(bytes, size), 0).length == size) {
      break;
    }
  }
  const DecodedChar c = DecodeChar(std::span<const char>(bytes, size), 0);
  if (c.length != size || c.code == 0xFFFD) return '?';
  return static_cast<char>(Cp437Of(c.code));
}

char PosixConsole::WaitKey() {
  CheckBreak(/*key_wait=*/true);
  Flush();
  last_key_poll_ns_ = -1;  // a key typed ahead is seen at the next ask
  if (pending_key_ >= 0) {
    const int key = pending_key_;
    pending_key_ = -1;
    return static_cast<char>(key);
  }
  // Without a keyboard nothing can answer: Esc, which no prompt takes for
  // a yes or a quit.
  if (!terminal_in_) return kEscape;
  return ReadKey();
}

void PosixConsole::StartTone(std::uint16_t) {
  // No speaker: one bell per sound, on a terminal only.
  if (terminal_out_ && !sounding_ && Writable()) {
    buffer_ += '\a';
    Flush();
  }
  sounding_ = true;
}

void PosixConsole::StopTone() { sounding_ = false; }

void PosixConsole::PauseFor(std::uint16_t milliseconds) {
  Flush();
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool PosixConsole::ProgressWanted() {
  CheckBreak();
  if (!terminal_out_) return false;
  const std::int64_t now = CoarseNs();
  if (last_progress_ns_ >= 0 && now - last_progress_ns_ < kProgressIntervalNs) {
    return false;
  }
  last_progress_ns_ = now;
  Flush();
  return true;
}

}  // namespace velk::posix
