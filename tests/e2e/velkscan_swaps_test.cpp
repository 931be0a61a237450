// Another user's moves in the tree while root runs the real program with
// -r or -d over it, each made at one exact system call of the erase or
// the repair (the program held there under ptrace): names exchanged, a
// symbolic link or a FIFO put in the checked file's place, the erase's own
// directory exchanged, bytes appended at each step of both forms of the
// repair, and a run with -d erasing what a run with -r is repairing. The
// erase and the repair act only on the file that was checked, as it was
// read: every other file is left whole, appended bytes are kept, and no
// line says more than was done.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sample_builder.h"
#include "support/other_user.h"
#include "support/repair_tree.h"
#include "support/syscall_stop.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

using test::StopAction;
using test::StopRule;
using test::SyscallEntry;
using testing::FileBytes;
using testing::RepairTree;

using test::AsNobody;
using test::kNobody;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool Exchange(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
                     RENAME_EXCHANGE) == 0;
}

const std::vector<std::uint8_t> kAppended = {'A', 'P', 'P', 'E', 'N', 'D'};

bool Append(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  const bool ok = fd >= 0 && ::write(fd, kAppended.data(), kAppended.size()) ==
                                 static_cast<ssize_t>(kAppended.size());
  if (fd >= 0) ::close(fd);
  return ok;
}

FileBytes Plus(FileBytes bytes, const std::vector<std::uint8_t>& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

struct stat LookAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st = {};
  return st;
}

std::string ParentOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// The first entry of `dir` whose name starts with `prefix`; empty for none.
std::string EntryStartingWith(const std::string& dir,
                              const std::string& prefix) {
  for (const std::string& name : testing::NamesIn(dir)) {
    if (name.rfind(prefix, 0) == 0) return name;
  }
  return "";
}

// ---- the calls the program is held at --------------------------------------

bool IsGame(const std::string& path) {
  return EndsWith(path, "/GAME.EXE") || EndsWith(path, "/LINK.EXE");
}
// GAME.EXE with its 666-byte layer off, written into a copy.
constexpr std::uint64_t kGameRepaired = 2000;
std::function<bool(const SyscallEntry&)> OnCopy() {
  return [](const SyscallEntry& e) {
    const std::vector<std::uint8_t> head = e.Bytes(1, 2);
    return e.args[2] == kGameRepaired && head.size() == 2 && head[0] == 'M' &&
           head[1] == 'Z';
  };
}
std::function<bool(const SyscallEntry&)> OnGame() {
  return [](const SyscallEntry& e) { return IsGame(e.FdPath(0)); };
}
// The exchange of GAME.EXE's copy with it.
std::function<bool(const SyscallEntry&)> CopyExchanged() {
  return [](const SyscallEntry& e) {
    return e.Text(1).rfind(".velkscan-repair-", 0) == 0 &&
           (e.args[4] & RENAME_EXCHANGE) != 0;
  };
}
// The erase's move of GAME.EXE out of the tree's reach.
std::function<bool(const SyscallEntry&)> GameMovedOut() {
  return [](const SyscallEntry& e) { return e.Text(1) == "GAME.EXE"; };
}
// The unlink of GAME.EXE where the erase moved it.
std::function<bool(const SyscallEntry&)> UnlinkInPlace() {
  return [](const SyscallEntry& e) {
    return e.Text(1) == "GAME.EXE" && Contains(e.FdPath(0), ".velkscan-erase-");
  };
}
std::function<bool(const SyscallEntry&)> ExclusiveLock() {
  return [](const SyscallEntry& e) {
    if (e.args[1] != F_OFD_SETLK) return false;
    const std::vector<std::uint8_t> bytes = e.Bytes(2, sizeof(struct flock));
    if (bytes.size() != sizeof(struct flock)) return false;
    struct flock lock {};
    std::copy(bytes.begin(), bytes.end(),
              reinterpret_cast<std::uint8_t*>(&lock));
    return lock.l_type == F_WRLCK && IsGame(e.FdPath(0));
  };
}

StopRule Held(long call, std::function<bool(const SyscallEntry&)> match,
              std::function<void()> meanwhile) {
  StopRule r;
  r.syscall = call;
  r.match = std::move(match);
  r.action = StopAction::kHold;
  r.while_held = std::move(meanwhile);
  return r;
}

// ---- the scene
// ---------------------------------------------------------------

// GAME.EXE infected once (with a second name SUB/LINK.EXE for a change in
// place), CLEAN.EXE a clean program, the decoy; the tree is the other
// user's.
struct Scene {
  RepairTree tree;
  FileBytes infected;
  FileBytes repaired;
  FileBytes decoy;
  std::string game;
  std::string clean;

  explicit Scene(bool linked) {
    tree.Add("GAME.EXE", 2000, {666},
             linked ? std::vector<std::string>{"SUB/LINK.EXE"}
                    : std::vector<std::string>{});
    tree.Add("CLEAN.EXE", 2500, {});
    infected = tree.Programs()[0].states.front();
    repaired = tree.Programs()[0].states.back();
    decoy = tree.Programs()[1].states.front();
    game = tree / "GAME.EXE";
    clean = tree / "CLEAN.EXE";
    EXPECT_TRUE(testing::ChownTree(ParentOf(tree.Root()), kNobody, kNobody));
  }
  [[nodiscard]] FileBytes Bytes(const std::string& path) const {
    return testing::ReadFileBytes(path);
  }
};

struct HeldRun {
  test::StoppedRun run;
  std::string other_output;  // a second run's, made while the first waited
  std::string other_error;
};

HeldRun RunHeld(Scene& s, const char* mode_switch, const StopRule& rule) {
  HeldRun held;
  held.run =
      test::RunStopped({testing::VelkscanBinary(), s.tree.Root(), mode_switch},
                       rule, {{}, s.tree.Work()});
  EXPECT_TRUE(held.run.stopped) << "the call was never made\n"
                                << held.run.output << held.run.error_output;
  EXPECT_FALSE(held.run.timed_out);
  return held;
}

// ---- -d
// ------------------------------------------------------------------------

// The names exchanged once the erase has looked at GAME.EXE: the clean
// file under its name is left, never erased for it.
TEST(VelkscanSwaps, EraseOfExchangedNamesLeavesTheOtherFile) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  Scene s(false);
  bool swapped = false;
  const HeldRun h =
      RunHeld(s, "-d", Held(SYS_renameat2, GameMovedOut(), [&] {
                swapped = AsNobody([&] { return Exchange(s.game, s.clean); });
              }));
  ASSERT_TRUE(swapped);
  EXPECT_EQ(s.Bytes(s.game), s.decoy);
  // The infected file is under CLEAN.EXE: erased there, if the walk had
  // not passed that name yet.
  const FileBytes at_clean = s.Bytes(s.clean);
  EXPECT_TRUE(at_clean.empty() ? LookAt(s.clean).st_ino == 0
                               : at_clean == s.infected);
  EXPECT_FALSE(Contains(h.run.output, "delete failed!")) << h.run.output;
  EXPECT_TRUE(s.tree.Leftovers().empty());
}

// Something that is no regular file put in GAME.EXE's place: it stays
// there, as it was, and so does what it leads to; the erase is said to
// have failed (the infected file was moved away, not erased).
struct SwappedIn {
  const char* name;
  std::function<bool(const Scene&)> make;  // at GAME.EXE, as the other user
  std::function<bool(const Scene&)> still_there;
};

const SwappedIn kSwappedIn[] = {
    {"SymbolicLink",
     [](const Scene& s) { return ::symlink("CLEAN.EXE", s.game.c_str()) == 0; },
     [](const Scene& s) {
       char target[64] = {};
       return ::readlink(s.game.c_str(), target, sizeof target - 1) > 0 &&
              std::string(target) == "CLEAN.EXE";
     }},
    {"Fifo", [](const Scene& s) { return ::mkfifo(s.game.c_str(), 0644) == 0; },
     [](const Scene& s) { return S_ISFIFO(LookAt(s.game).st_mode); }},
};

class EraseSwappedIn : public ::testing::TestWithParam<SwappedIn> {};

TEST_P(EraseSwappedIn, IsLeftAsItIs) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  Scene s(false);
  const std::string away = s.tree / "AWAY.EXE";
  bool swapped = false;
  const HeldRun h =
      RunHeld(s, "-d", Held(SYS_renameat2, GameMovedOut(), [&] {
                swapped = AsNobody([&] {
                  return ::rename(s.game.c_str(), away.c_str()) == 0 &&
                         GetParam().make(s);
                });
              }));
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(GetParam().still_there(s));
  EXPECT_EQ(s.Bytes(s.clean), s.decoy);
  EXPECT_TRUE(Contains(h.run.output, "delete failed!")) << h.run.output;
  // The moved file is checked again where the walk finds it, if it does.
  const FileBytes at_away = s.Bytes(away);
  EXPECT_TRUE(at_away.empty() || at_away == s.infected);
  EXPECT_TRUE(s.tree.Leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(VelkscanSwaps, EraseSwappedIn,
                         ::testing::ValuesIn(kSwappedIn),
                         [](const auto& test_info) {
                           return std::string(test_info.param.name);
                         });

// The erase met another file under the name, and the name was taken
// once more before that file could go back: it is kept beside, under a
// name that says so, and named on standard error; nothing is lost.
TEST(VelkscanSwaps, EraseKeepsAsideWhatCannotGoBack) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  Scene s(false);
  const std::string away = s.tree / "AWAY.EXE";
  const FileBytes newest = samples::CleanMz(2700);
  bool swapped = false;
  bool taken = false;
  std::vector<StopRule> rules = {
      Held(SYS_renameat2, GameMovedOut(),
           [&] {
             swapped = AsNobody([&] {
               return ::rename(s.game.c_str(), away.c_str()) == 0 &&
                      ::link(s.clean.c_str(), s.game.c_str()) == 0;
             });
           }),
      Held(
          SYS_renameat2,
          [](const SyscallEntry& e) {
            return e.Text(1) == "GAME.EXE" &&
                   Contains(e.FdPath(0), ".velkscan-erase-");
          },
          [&] {
            taken = AsNobody(
                [&] { return testing::WriteFileBytes(s.game, newest); });
          })};
  const test::StoppedRun run =
      test::RunStopped({testing::VelkscanBinary(), s.tree.Root(), "-d"}, rules,
                       {{}, s.tree.Work()});
  ASSERT_TRUE(run.stopped) << run.output << run.error_output;
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(taken);
  EXPECT_EQ(s.Bytes(s.game), newest);
  EXPECT_EQ(s.Bytes(s.clean), s.decoy);
  const std::string kept = EntryStartingWith(s.tree.Root(), ".velkscan-kept-");
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(EndsWith(kept, "-GAME.EXE")) << kept;
  EXPECT_EQ(LookAt(s.tree / kept).st_ino, LookAt(s.clean).st_ino);
  EXPECT_TRUE(Contains(run.error_output, s.tree / kept + ": "))
      << run.error_output;
  EXPECT_TRUE(EntryStartingWith(s.tree.Root(), ".velkscan-erase-").empty());
}

// Where the erase moved GAME.EXE, the other user can neither reach it
// nor make anything else go in its stead: exchanging the erase's
// directory for one of their own, with a GAME.EXE in it, loses nothing of
// theirs.
TEST(VelkscanSwaps, EraseInItsOwnPlaceCannotBeRedirected) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  Scene s(false);
  const std::string decoy_dir = s.tree / "DECOY";
  bool reached_in = true;
  bool swapped = false;
  const HeldRun h = RunHeld(
      s, "-d", Held(SYS_unlinkat, UnlinkInPlace(), [&] {
        const std::string place =
            EntryStartingWith(s.tree.Root(), ".velkscan-erase-");
        const std::string inside = s.tree / place + "/GAME.EXE";
        reached_in = AsNobody([&] { return Exchange(inside, s.clean); });
        swapped = AsNobody([&] {
          return ::mkdir(decoy_dir.c_str(), 0755) == 0 &&
                 testing::WriteFileBytes(decoy_dir + "/GAME.EXE", s.decoy) &&
                 Exchange(s.tree / place, decoy_dir);
        });
      }));
  EXPECT_FALSE(reached_in);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(Contains(h.run.output, "Velkor.666")) << h.run.output;
  EXPECT_FALSE(Contains(h.run.output, "delete failed!")) << h.run.output;
  EXPECT_EQ(s.Bytes(s.clean), s.decoy);
  EXPECT_EQ(LookAt(s.game).st_ino, 0u);  // the checked file went
  // The other user's GAME.EXE, now under the name the erase made.
  const std::string theirs =
      EntryStartingWith(s.tree.Root(), ".velkscan-erase-");
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(s.Bytes(s.tree / theirs + "/GAME.EXE"), s.decoy);
}

// Another run that walks the tree while an erase is at work in its own
// directory leaves that directory to it, saying nothing of it.
TEST(VelkscanSwaps, AnotherRunLeavesTheErasesPlaceAlone) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  Scene s(false);
  test::RunResult other;
  std::string place;
  const HeldRun h =
      RunHeld(s, "-d", Held(SYS_unlinkat, UnlinkInPlace(), [&] {
                place = EntryStartingWith(s.tree.Root(), ".velkscan-erase-");
                other = testing::Velkscan(s.tree.Work(), {s.tree.Root()});
              }));
  ASSERT_FALSE(place.empty());
  EXPECT_EQ(other.exit_code, 0) << other.output << other.error_output;
  EXPECT_FALSE(Contains(other.output, place)) << other.output;
  EXPECT_FALSE(Contains(other.error_output, place)) << other.error_output;
  EXPECT_TRUE(Contains(h.run.output, "Velkor.666")) << h.run.output;
  EXPECT_EQ(LookAt(s.tree / place).st_ino, 0u);  // gone once done
}

// ---- -r
// ------------------------------------------------------------------------

// The names exchanged just before the repair's exchange: what came out
// is not the checked file, so it goes back, and the copy is dropped.
TEST(VelkscanSwaps, RepairOfExchangedNamesPutsTheOtherFileBack) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  Scene s(false);
  bool swapped = false;
  const HeldRun h =
      RunHeld(s, "-r", Held(SYS_renameat2, CopyExchanged(), [&] {
                swapped = AsNobody([&] { return Exchange(s.game, s.clean); });
              }));
  ASSERT_TRUE(swapped);
  EXPECT_EQ(s.Bytes(s.game), s.decoy);
  const FileBytes at_clean = s.Bytes(s.clean);
  EXPECT_TRUE(at_clean == s.infected || at_clean == s.repaired);
  EXPECT_FALSE(Contains(h.run.output, "repair failed!")) << h.run.output;
  EXPECT_TRUE(s.tree.Leftovers().empty());
}

// Bytes appended at a step of the repair are kept: the repair of what it
// read is dropped (its exchange undone, or its new head put back before
// the cut), and the file is looked at again as it is now.
struct AppendPoint {
  const char* name;
  bool linked;  // several links: the change in place
  long call;
  std::function<bool(const SyscallEntry&)> match;
};

const AppendPoint kAppendPoints[] = {
    {"WhileTheCopyIsWritten", false, SYS_pwrite64, OnCopy()},
    {"JustBeforeTheExchange", false, SYS_renameat2, CopyExchanged()},
    {"InPlaceBeforeTheHeadIsWritten", true, SYS_pwrite64, OnGame()},
    {"InPlaceBetweenTheHeadAndTheCut", true, SYS_fdatasync, OnGame()},
};

class AppendDuringRepair : public ::testing::TestWithParam<AppendPoint> {};

TEST_P(AppendDuringRepair, KeepsTheBytes) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  const AppendPoint& point = GetParam();
  Scene s(point.linked);
  bool appended = false;
  const HeldRun h = RunHeld(s, "-r", Held(point.call, point.match, [&] {
                              appended =
                                  AsNobody([&] { return Append(s.game); });
                            }));
  ASSERT_TRUE(appended);
  EXPECT_EQ(s.Bytes(s.game), Plus(s.infected, kAppended));
  if (point.linked) {
    EXPECT_EQ(LookAt(s.game).st_ino, LookAt(s.tree / "SUB/LINK.EXE").st_ino);
  }
  // The file as it is now ends in bytes no layer leaves: not removed.
  EXPECT_FALSE(Contains(h.run.output, "removed!")) << h.run.output;
  EXPECT_EQ(s.Bytes(s.clean), s.decoy);
  EXPECT_TRUE(s.tree.Leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(VelkscanSwaps, AppendDuringRepair,
                         ::testing::ValuesIn(kAppendPoints),
                         [](const auto& test_info) {
                           return std::string(test_info.param.name);
                         });

// ---- -r and -d at once
// ----------------------------------------------------------

// A run with -d erases GAME.EXE while a run with -r is held before its
// write: the file is gone, which the run with -r says as such, never as
// a failed repair.
struct EraseUnderRepair {
  const char* name;
  bool linked;
  long call;
  std::function<bool(const SyscallEntry&)> match;
};

const EraseUnderRepair kEraseUnderRepair[] = {
    {"BeforeTheCopyIsWritten", false, SYS_pwrite64, OnCopy()},
    {"BeforeTheExchange", false, SYS_renameat2, CopyExchanged()},
    {"BeforeTheChangeInPlace", true, SYS_fcntl, ExclusiveLock()},
};

class EraseWhileRepairing : public ::testing::TestWithParam<EraseUnderRepair> {
};

TEST_P(EraseWhileRepairing, IsNoFailedRepair) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  const EraseUnderRepair& point = GetParam();
  Scene s(point.linked);
  test::RunResult erase;
  const HeldRun h =
      RunHeld(s, "-r", Held(point.call, point.match, [&] {
                erase = testing::Velkscan(s.tree.Work(), {s.tree.Root(), "-d"});
              }));
  EXPECT_EQ(erase.exit_code, 0) << erase.output << erase.error_output;
  EXPECT_TRUE(Contains(erase.output, "Velkor.666")) << erase.output;
  EXPECT_FALSE(Contains(erase.output, "delete failed!")) << erase.output;
  EXPECT_EQ(h.run.exit_code, 0) << h.run.output << h.run.error_output;
  EXPECT_FALSE(Contains(h.run.output, "repair failed!")) << h.run.output;
  EXPECT_TRUE(Contains(h.run.error_output,
                       s.game + ": changed or vanished before the check, "
                                "not examined"))
      << h.run.error_output;
  EXPECT_EQ(LookAt(s.game).st_ino, 0u);
  EXPECT_EQ(s.Bytes(s.clean), s.decoy);
  EXPECT_TRUE(s.tree.Leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(VelkscanSwaps, EraseWhileRepairing,
                         ::testing::ValuesIn(kEraseUnderRepair),
                         [](const auto& test_info) {
                           return std::string(test_info.param.name);
                         });

}  // namespace
}  // namespace velk
