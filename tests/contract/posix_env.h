// The contract cases' adapter for the host layer: a fresh temporary
// directory, made current. A program runs in a child process, as the
// host's program end ends the process; what it notes and what its console
// writes come back through pipes, and its console reads an empty pipe.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "contract/contract_support.h"
#include "host/posix/posix_console.h"
#include "host/posix/posix_critical.h"
#include "host/posix/posix_errors.h"
#include "host/posix/posix_files.h"
#include "host/posix/posix_system.h"
#include "host/posix/posix_time.h"
#include "support/open_descriptors.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELK_CONTRACT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_CONTRACT_ASAN 1
#endif
#endif

namespace velk::contract {

class PosixEnv {
 public:
  static constexpr const char* kName = "Host";
  // Where the platforms differ by design.
  static constexpr bool kDrives = false;           // "/tmp/.../X.EXE"
  static constexpr bool kNamesIgnoreCase = false;  // host names are exact
  static constexpr bool kListsDots = false;        // never "." or ".."
  static constexpr bool kRepairsHeldBack = true;   // all or nothing
  static constexpr bool kRunsPrograms = false;     // no DOS program runs here
  // The checked file itself is erased, through its handle.
  // A file that cannot be written, opened for writing: opened for reading.
  static constexpr bool kWriteAccessAtFirstWrite = true;
  static constexpr bool kErasesCheckedFiles = true;

  PosixEnv() {
    files_.ChangeDirectory(PathText::FromBytes(tmp_.Path()));
    EXPECT_EQ(files_.IoResult(), 0);
    descriptors_at_start_ = testing::OpenDescriptorCount();
  }
  ~PosixEnv() {
    for (const std::string& name : set_names_) ::unsetenv(name.c_str());
  }
  PosixEnv(const PosixEnv&) = delete;
  PosixEnv& operator=(const PosixEnv&) = delete;

  DosFiles& Files() { return files_; }
  // The host's file service is its own every capability.
  RepairTransaction* Repair() { return &files_; }
  Leftovers* LeftoverRecords() { return &files_; }
  HandleLimit* Handles() { return &files_; }
  DosSystem& System() { return system_; }
  // Inside a program only.
  ConsoleIo& Console() {
    if (!console_) {
      ADD_FAILURE() << "the host console exists inside a program only";
      std::abort();
    }
    return *console_;
  }

  // The scratch directory, and the root of the file system.
  [[nodiscard]] PathText Scratch() const {
    return PathText::FromBytes(tmp_.Path());
  }
  [[nodiscard]] PathText Root() const { return "/"; }
  // A name below the scratch directory; "/" separates its components.
  [[nodiscard]] PathText PathOf(const char* relative) const {
    return PathText::FromBytes(tmp_ / relative);
  }

  // The tree, built and read beside the interface.
  void PutFile(const char* relative, const Contents& bytes,
               PackedTime stamp = kOldStamp) {
    tmp_.Write(relative, std::vector<std::uint8_t>(bytes.Span().begin(),
                                                   bytes.Span().end()));
    const timespec t = posix::HostTimeOf(stamp);
    const timespec times[2] = {t, t};
    EXPECT_EQ(::utimensat(AT_FDCWD, (tmp_ / relative).c_str(), times, 0), 0);
  }
  void PutFileOfSize(const char* relative, std::size_t size) {
    tmp_.Write(relative, std::vector<std::uint8_t>(size, 0));
  }
  void PutDirectory(const char* relative) { tmp_.MakeDir(relative); }
  // A file that the platform lists as hidden; its name.
  const char* PutHiddenFile(const Contents& bytes) {
    PutFile(".SECRET.EXE", bytes);
    return ".SECRET.EXE";
  }
  void MakeReadOnly(const char* relative) {
    EXPECT_EQ(::chmod((tmp_ / relative).c_str(), 0444), 0);
  }
  [[nodiscard]] Contents FileBytes(const char* relative) const {
    Contents c;
    for (const std::uint8_t b : tmp_.Read(relative)) c.Add(b);
    return c;
  }
  [[nodiscard]] bool Exists(const char* relative) const {
    return tmp_.Exists(relative);
  }
  [[nodiscard]] bool IsReadOnly(const char* relative) const {
    struct stat st {};
    return ::lstat((tmp_ / relative).c_str(), &st) == 0 &&
           (st.st_mode & 0222) == 0;
  }
  [[nodiscard]] PackedTime StampOf(const char* relative) const {
    struct stat st {};
    if (::lstat((tmp_ / relative).c_str(), &st) != 0) return {};
    return posix::PackHostTime(st.st_mtim.tv_sec);
  }
  // The stamp a write gets now.
  // The file system's clock and the process's may be a tick apart at a
  // second's turn (coarse and fine clocks), so a stamp taken "between" two
  // readings is looked for with `slack_seconds` to spare on either side.
  [[nodiscard]] PackedTime Now(int slack_seconds = 0) const {
    return posix::PackHostTime(std::time(nullptr) + slack_seconds);
  }
  // The host holds a descriptor for each open file and each listing.
  [[nodiscard]] int OpenHandles() const { return DescriptorsTaken(); }
  [[nodiscard]] int OpenListings() const { return DescriptorsTaken(); }

  // The machine around the program.
  void SetEnvironment(const char* name, const char* value) {
    ::setenv(name, value, 1);
    set_names_.emplace_back(name);
  }
  // The host has no 3305h at all.
  void WithoutBootDriveFunction() {}
  // The sanitizer's allocator ends the process on a request it cannot
  // meet, instead of failing it.
  [[nodiscard]] static bool CanExhaustHeap() {
#if defined(VELK_CONTRACT_ASAN)
    return false;
#else
    return true;
#endif
  }
  // No heap holds this; the size of a block to ask for.
  std::size_t ExhaustHeap() { return SIZE_MAX / 2; }
  // Inside a program: a file grows to `bytes` and no more; a file too
  // large is a full disk to the host layer.
  void LimitSpace(std::size_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }

  // Runs `body` as a program in a child process: -1 when it returns, else
  // its exit code. An expectation that fails in the child fails the test.
  template <typename Body>
  int RunProgram(Body body) {
    return RunChild(body, false);
  }
  // The same as a user whom file permissions bind: a superuser's program
  // runs as "nobody", on a tree handed to that user.
  template <typename Body>
  int RunAsUser(Body body) {
    return RunChild(body, true);
  }

  // What the host layer does not do yet as the interface says.
  static const char* DepartsFrom(Departure) { return nullptr; }

  // What a program writes down for the test to read after its end.
  void Note(std::uint16_t value) {
    if (note_fd_ >= 0) {
      Send(kNote, value);
    } else {
      notes_.Add(value);
    }
  }
  [[nodiscard]] const NoteLog& Notes() const { return notes_; }
  // What the last program wrote to its console (plain text: no terminal).
  [[nodiscard]] ShortText Output() const {
    return ShortText::FromBytes(std::span<const char>(output_));
  }
  // Inside a program: Ctrl-C, the host's Ctrl-Break, is pressed.
  void PressCtrlBreak() { ::raise(SIGINT); }

  static constexpr PackedTime kOldStamp = PackTime({1994, 3, 9, 10, 20, 30});

 private:
  enum Kind : std::uint16_t { kNote = 1, kFailed = 2, kReturned = 3 };
  static constexpr uid_t kNobody = 65534;

  template <typename Body>
  int RunChild(Body& body, bool as_user) {
    const bool drop = as_user && ::geteuid() == 0;
    if (drop && !testing::ChownTree(tmp_.Path(), kNobody, kNobody)) {
      ADD_FAILURE() << "cannot hand the tree to nobody";
      return -2;
    }
    int note_fds[2];
    int out_fds[2];
    if (::pipe(note_fds) != 0 || ::pipe(out_fds) != 0) {
      ADD_FAILURE() << "no pipe";
      return -2;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(note_fds[0]);
      ::close(out_fds[0]);
      note_fd_ = note_fds[1];
      if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                   ::setuid(kNobody) != 0)) {
        ::_exit(121);
      }
      StartProgram(out_fds[1]);
      body();
      ReportEnd(this);
      Send(kReturned, 0);
      std::fflush(nullptr);
      ::_exit(0);
    }
    ::close(note_fds[1]);
    ::close(out_fds[1]);
    const Collected collected = Collect(note_fds[0], out_fds[0]);
    ::close(note_fds[0]);
    ::close(out_fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child ||
        !WIFEXITED(status)) {
      ADD_FAILURE() << "the program's process died (status " << status << ")";
      return -2;
    }
    EXPECT_FALSE(collected.failed)
        << "an expectation failed inside the program";
    return collected.returned ? -1 : WEXITSTATUS(status);
  }

  struct Collected {
    bool returned = false;
    bool failed = false;
  };
  // Reads the child's notes and its console output until both end.
  Collected Collect(int note_fd, int out_fd) {
    Collected collected;
    std::string notes;
    std::string* sinks[2] = {&notes, &output_};
    pollfd fds[2] = {{note_fd, POLLIN, 0}, {out_fd, POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (std::size_t i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
        if (n <= 0) {
          fds[i].fd = -1;
          --open_fds;
          continue;
        }
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      }
    }
    Record record{};
    for (std::size_t at = 0; at + sizeof record <= notes.size();
         at += sizeof record) {
      std::memcpy(&record, notes.data() + at, sizeof record);
      if (record.kind == kNote) notes_.Add(record.value);
      if (record.kind == kFailed) collected.failed = true;
      if (record.kind == kReturned) collected.returned = true;
    }
    return collected;
  }
  struct Record {
    std::uint16_t kind;
    std::uint16_t value;
  };

  static char** Argv() {
    static char program[] = "velkscan";
    static char first[] = "FIRST";
    static char second[] = "-r";
    static char* argv[] = {program, first, second, nullptr};
    return argv;
  }

  // In the child: the console on the output pipe and an empty pipe for
  // keys, and an exit procedure, registered first so that it runs last,
  // that reports expectations failed inside the program.
  void StartProgram(int output) {
    int input[2];
    if (::pipe(input) != 0) ::_exit(120);
    ::close(input[1]);
    system_.RegisterExitProc(&PosixEnv::ReportEnd, this);
    console_.emplace(system_, output, input[0]);
    descriptors_at_start_ = testing::OpenDescriptorCount();
  }
  static void ReportEnd(void* context) {
    auto* env = static_cast<PosixEnv*>(context);
    if (::testing::Test::HasFailure()) env->Send(kFailed, 0);
  }
  void Send(Kind kind, std::uint16_t value) const {
    const Record record{kind, value};
    (void)!::write(note_fd_, &record, sizeof record);
  }

  [[nodiscard]] int DescriptorsTaken() const {
    return static_cast<int>(testing::OpenDescriptorCount()) -
           static_cast<int>(descriptors_at_start_);
  }

  testing::CurrentDirectoryGuard cwd_guard_;
  testing::TempDir tmp_;
  // Built as the host's machine builds them: the system and the files
  // share DOS's one error code; no device error is put to the user.
  posix::DosErrorCell dos_error_;
  posix::PosixSystem system_{3, Argv(), dos_error_};
  posix::CriticalGate gate_{system_, false};
  posix::PosixFiles files_{gate_, dos_error_};
  std::optional<posix::PosixConsole> console_;
  std::vector<std::string> set_names_;
  std::string output_;
  int note_fd_ = -1;
  std::size_t descriptors_at_start_ = 0;
  NoteLog notes_;
};

}  // namespace velk::contract
