// The real program stopped at chosen calls of its repairs and erases: a
// kill before or after each step that changes a file, a termination
// request in the middle, a failing call, and another run's work while
// one run waits at a chosen point. Whatever the point, every program is
// exactly as before or exactly repaired (or, in place, half done with
// its recovery record beside it), and the runs that follow report and
// clear up what was left, and finish the repair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/repair_tree.h"
#include "support/syscall_stop.h"

namespace velk {
namespace {

using test::StopAction;
using test::StopRule;
using test::SyscallEntry;
using testing::RepairTree;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Calls on the program GAME.EXE itself (its descriptor), by either name.
bool IsGame(const std::string& path) {
  return EndsWith(path, "/GAME.EXE") || EndsWith(path, "/LINK.EXE");
}
std::function<bool(const SyscallEntry&)> OnGame() {
  return [](const SyscallEntry& e) { return IsGame(e.FdPath(0)); };
}
// GAME.EXE's first repair (its 666-byte layer off) written into a copy:
// 2,434 bytes of a program.
constexpr std::uint64_t kGameRepairedOnce = 2000 + 434;
std::function<bool(const SyscallEntry&)> OnCopy() {
  return [](const SyscallEntry& e) {
    const std::vector<std::uint8_t> head = e.Bytes(1, 2);
    return e.args[2] == kGameRepairedOnce && head.size() == 2 &&
           head[0] == 'M' && head[1] == 'Z';
  };
}
// The recovery record of a change in place being written (a replacement's
// record, which changes nothing, is far shorter: it holds no body).
std::function<bool(const SyscallEntry&)> OnRecordWrite() {
  return [](const SyscallEntry& e) {
    const std::vector<std::uint8_t> magic = e.Bytes(1, 8);
    return std::string(magic.begin(), magic.end()) == "VELKREC2" &&
           e.args[2] > 400;
  };
}
// *at calls whose name argument `index` is GAME.EXE's copy, its record,
// or a given name.
std::function<bool(const SyscallEntry&)> CopyName(std::size_t index) {
  return [index](const SyscallEntry& e) {
    const std::string name = e.Text(index);
    return name.rfind(".velkscan-repair-", 0) == 0 &&
           EndsWith(name, "-GAME.EXE");
  };
}
std::function<bool(const SyscallEntry&)> Named(std::size_t index,
                                               std::string name) {
  return [index, name](const SyscallEntry& e) { return e.Text(index) == name; };
}
std::function<bool(const SyscallEntry&)> RecordName(std::size_t index) {
  return [index](const SyscallEntry& e) {
    const std::string name = e.Text(index);
    return name == ".velkscan-record-GAME.EXE" ||
           name == ".velkscan-record-LINK.EXE";
  };
}
// The exclusive lock of a change in place.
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

enum class Layout {
  kSingle,          // GAME.EXE, one link: replaced
  kLinked,          // GAME.EXE and SUB/LINK.EXE: changed in place
  kReadOnly,        // GAME.EXE 0444
  kReadOnlyLinked,  // both
  kWithXattr,       // GAME.EXE with user.origin
};

void Populate(RepairTree& tree, Layout layout) {
  const bool linked =
      layout == Layout::kLinked || layout == Layout::kReadOnlyLinked;
  const bool read_only =
      layout == Layout::kReadOnly || layout == Layout::kReadOnlyLinked;
  tree.Add("GAME.EXE", 2000, {434, 666},
           linked ? std::vector<std::string>{"SUB/LINK.EXE"}
                  : std::vector<std::string>{},
           read_only ? 0444 : 0644);
  tree.Add("OTHER.EXE", 3000, {438});
  if (layout == Layout::kWithXattr) {
    const char value[] = "x";
    ASSERT_EQ(
        ::setxattr((tree / "GAME.EXE").c_str(), "user.origin", value, 1, 0), 0);
  }
}

struct KillPoint {
  const char* name;
  Layout layout;
  const char* mode_switch;  // "-r" or "-d"
  std::vector<StopRule> rules;
  // Checks right after the stopped run, before any other run.
  std::function<void(const test::StoppedRun&, const RepairTree&)> after;
};

StopRule Rule(long call, std::function<bool(const SyscallEntry&)> match,
              StopAction action, int occurrence = 1) {
  StopRule r;
  r.syscall = call;
  r.match = std::move(match);
  r.action = action;
  r.occurrence = occurrence;
  return r;
}
StopRule Fail(long call, std::function<bool(const SyscallEntry&)> match,
              int error) {
  StopRule r = Rule(call, std::move(match), StopAction::kFail);
  r.error = error;
  return r;
}
StopRule Signal(long call, std::function<bool(const SyscallEntry&)> match,
                int sig) {
  StopRule r = Rule(call, std::move(match), StopAction::kSignal);
  r.signal = sig;
  return r;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void ExpectLine(const std::string& output, const std::string& text) {
  EXPECT_TRUE(Contains(output, text)) << "no \"" << text << "\" in\n" << output;
}

const auto kNothing = [](const test::StoppedRun&, const RepairTree&) {};

// A file system without unnamed files: every O_TMPFILE open is refused.
StopRule NoUnnamedFiles() {
  StopRule r = Fail(
      SYS_openat,
      [](const SyscallEntry& e) {
        return (e.args[2] & O_TMPFILE) == O_TMPFILE;
      },
      EOPNOTSUPP);
  r.every = true;
  return r;
}

// No directory can be made for an erase (a full disk, say).
StopRule NoPlaceOfItsOwn() {
  StopRule r = Fail(
      SYS_mkdirat,
      [](const SyscallEntry& e) {
        return e.Text(1).rfind(".velkscan-erase-", 0) == 0;
      },
      ENOSPC);
  r.every = true;
  return r;
}

const KillPoint kPoints[] = {
    // The replacement of a file with one link.
    {"KillWhileTheCopyIsWritten",
     Layout::kSingle,
     "-r",
     {Rule(SYS_pwrite64, OnCopy(), StopAction::kKillBefore)},
     kNothing},
    {"KillBeforeTheCopyIsNamed",
     Layout::kSingle,
     "-r",
     {Rule(SYS_linkat, CopyName(3), StopAction::kKillBefore)},
     [](const test::StoppedRun&, const RepairTree& tree) {
       // Unnamed until the end: only the replacement's record is there.
       EXPECT_EQ(tree.Leftovers(),
                 std::vector<std::string>{".velkscan-record-GAME.EXE"});
     }},
    {"KillOnceTheCopyIsNamed",
     Layout::kSingle,
     "-r",
     {Rule(SYS_linkat, CopyName(3), StopAction::kKillAfter)},
     [](const test::StoppedRun&, const RepairTree& tree) {
       EXPECT_EQ(tree.Leftovers().size(), 2u);  // the copy and the record
     }},
    {"KillBeforeTheExchange",
     Layout::kSingle,
     "-r",
     {Rule(SYS_renameat2, CopyName(1), StopAction::kKillBefore)},
     kNothing},
    {"KillAfterTheExchange",
     Layout::kSingle,
     "-r",
     {Rule(SYS_renameat2, CopyName(1), StopAction::kKillAfter)},
     [](const test::StoppedRun&, const RepairTree& tree) {
       // The infected original under the copy's name, the repair in place.
       EXPECT_EQ(tree.Leftovers().size(), 2u);
       EXPECT_EQ(tree.StateOf(tree.Programs()[0]), 1);
     }},
    {"KillBeforeTheOriginalGoes",
     Layout::kSingle,
     "-r",
     {Rule(SYS_unlinkat, CopyName(1), StopAction::kKillBefore)},
     kNothing},
    {"NoUnnamedFilesHere",
     Layout::kSingle,
     "-r",
     {NoUnnamedFiles()},
     [](const test::StoppedRun& run, const RepairTree&) {
       ExpectLine(run.output, "Velkor.666 removed!");
     }},
    {"NoUnnamedFilesAndAKillWhileTheCopyIsWritten",
     Layout::kSingle,
     "-r",
     {NoUnnamedFiles(), Rule(SYS_pwrite64, OnCopy(), StopAction::kKillBefore)},
     [](const test::StoppedRun&, const RepairTree& tree) {
       EXPECT_EQ(tree.Leftovers().size(), 2u);  // named for its file
     }},
    {"CopyPastTheSizeLimitIsRepairedInPlace",
     Layout::kSingle,
     "-r",
     {Fail(SYS_pwrite64, OnCopy(), EFBIG)},
     [](const test::StoppedRun& run, const RepairTree&) {
       ExpectLine(run.output, "Velkor.666 removed!");
     }},
    {"AttributeThatCannotBeCarriedIsRepairedInPlace",
     Layout::kWithXattr,
     "-r",
     {Fail(SYS_fsetxattr, nullptr, EPERM)},
     [](const test::StoppedRun& run, const RepairTree& tree) {
       ExpectLine(run.output, "Velkor.666 removed!");
       char value[8] = {};
       EXPECT_EQ(::getxattr((tree / "GAME.EXE").c_str(), "user.origin", value,
                            sizeof value),
                 1);
     }},
    // The change in place of a file with several links.
    {"KillOnceTheRecordIsNamed",
     Layout::kLinked,
     "-r",
     {Rule(SYS_linkat, RecordName(3), StopAction::kKillAfter)},
     kNothing},
    {"KillBeforeTheHeadIsWritten",
     Layout::kLinked,
     "-r",
     {Rule(SYS_pwrite64, OnGame(), StopAction::kKillBefore)},
     kNothing},
    {"KillBetweenTheHeadAndTheCut",
     Layout::kLinked,
     "-r",
     {Rule(SYS_ftruncate, OnGame(), StopAction::kKillBefore)},
     [](const test::StoppedRun&, const RepairTree& tree) {
       EXPECT_EQ(tree.Leftovers().size(), 1u);           // the record
       EXPECT_EQ(tree.StateOf(tree.Programs()[0]), -1);  // half done
     }},
    {"KillAfterTheCut",
     Layout::kLinked,
     "-r",
     {Rule(SYS_ftruncate, OnGame(), StopAction::kKillAfter)},
     kNothing},
    {"KillBeforeTheRecordGoes",
     Layout::kLinked,
     "-r",
     {Rule(SYS_unlinkat, RecordName(1), StopAction::kKillBefore)},
     kNothing},
    {"FailingCutIsPutBack",
     Layout::kLinked,
     "-r",
     {Fail(SYS_ftruncate, OnGame(), EIO)},
     [](const test::StoppedRun& run, const RepairTree& tree) {
       // Nothing changed; the file's other name is repaired after.
       ExpectLine(run.output, "Velkor.666 repair failed!");
       EXPECT_TRUE(tree.Leftovers().empty());
     }},
    {"RecordThatCannotBeWrittenChangesNothing",
     Layout::kLinked,
     "-r",
     {Fail(SYS_pwrite64, OnRecordWrite(), ENOSPC)},
     [](const test::StoppedRun& run, const RepairTree& tree) {
       // Nothing changed; the file's other name is repaired after.
       ExpectLine(run.output, "Velkor.666 repair failed!");
       EXPECT_TRUE(tree.Leftovers().empty());
     }},
    // Read-only files: the write permission a change in place needs is
    // put back on every way out.
    {"TerminationAtTheExchangeOfAReadOnlyFile",
     Layout::kReadOnly,
     "-r",
     {Signal(SYS_renameat2, CopyName(1), SIGTERM)},
     [](const test::StoppedRun& run, const RepairTree& tree) {
       EXPECT_EQ(run.signal, SIGTERM);
       EXPECT_EQ(tree.StateOf(tree.Programs()[0]), 1);  // finished first
       EXPECT_EQ(ModeOf(tree / "GAME.EXE"), 0444u);
       EXPECT_TRUE(tree.Leftovers().empty());
     }},
    {"TerminationInAChangeInPlaceOfAReadOnlyFile",
     Layout::kReadOnlyLinked,
     "-r",
     {Signal(SYS_pwrite64, OnGame(), SIGHUP)},
     [](const test::StoppedRun& run, const RepairTree& tree) {
       EXPECT_EQ(run.signal, SIGHUP);
       EXPECT_EQ(tree.StateOf(tree.Programs()[0]), 1);
       EXPECT_EQ(ModeOf(tree / "GAME.EXE"), 0444u);
       EXPECT_TRUE(tree.Leftovers().empty());
     }},
    {"KillWhileAReadOnlyFileIsWritable",
     Layout::kReadOnlyLinked,
     "-r",
     {Rule(SYS_pwrite64, OnGame(), StopAction::kKillBefore)},
     [](const test::StoppedRun&, const RepairTree& tree) {
       // The record holds the mode, and the next run puts it back.
       EXPECT_EQ(tree.Leftovers().size(), 1u);
     }},
    // Erases.
    {"EraseThatFailsIsSaid",
     Layout::kSingle,
     "-d",
     {Fail(SYS_unlinkat, Named(1, "GAME.EXE"), EPERM)},
     [](const test::StoppedRun& run, const RepairTree& tree) {
       ExpectLine(run.output, "Velkor.666 delete failed!");
       ExpectLine(run.error_output, "GAME.EXE: could not be erased");
       ExpectLine(run.output, "2 infected, 0 cleaned.");
       EXPECT_EQ(tree.StateOf(tree.Programs()[0]), 0);
     }},
    // An erase moves the name into a directory of its own beside it, and
    // unlinks it there.
    {"KillOnceTheErasedFileIsMovedOut",
     Layout::kSingle,
     "-d",
     {Rule(SYS_renameat2, Named(1, "GAME.EXE"), StopAction::kKillAfter)},
     [](const test::StoppedRun&, const RepairTree& tree) {
       // The infected file waits there, whole, for the next run to find.
       EXPECT_FALSE(::access((tree / "GAME.EXE").c_str(), F_OK) == 0);
       std::string place;
       for (const std::string& name : testing::NamesIn(tree.Root())) {
         if (name.rfind(".velkscan-erase-", 0) == 0) place = name;
       }
       ASSERT_FALSE(place.empty());
       EXPECT_EQ(testing::ReadFileBytes(tree / place + "/GAME.EXE"),
                 tree.Programs()[0].states.front());
     }},
    {"MoveOutThatFailsIsSaid",
     Layout::kSingle,
     "-d",
     {Fail(SYS_renameat2, Named(1, "GAME.EXE"), EPERM)},
     [](const test::StoppedRun& run, const RepairTree& tree) {
       ExpectLine(run.output, "Velkor.666 delete failed!");
       EXPECT_EQ(tree.StateOf(tree.Programs()[0]), 0);
       EXPECT_TRUE(tree.Leftovers().empty());
     }},
    {"NoDirectoryOfItsOwnErasesBeside",
     Layout::kSingle,
     "-d",
     {NoPlaceOfItsOwn()},
     [](const test::StoppedRun& run, const RepairTree& tree) {
       EXPECT_FALSE(Contains(run.output, "delete failed!")) << run.output;
       EXPECT_FALSE(::access((tree / "GAME.EXE").c_str(), F_OK) == 0);
       for (const std::string& name : testing::NamesIn(tree.Root())) {
         EXPECT_NE(name.rfind(".velkscan-", 0), 0u) << name;
       }
     }},
};

// How the stopped run checks the files: each by itself as the walk comes
// to it, or answered by the read-ahead, the file opened only once it is to
// be written. For the read-ahead to get ahead of the walk, clean programs
// fill the listing, and every file has been still for a moment.
struct CheckWay {
  const char* name;
  const char* threads;  // null: the default
  bool read_ahead;
};
const CheckWay kCheckWays[] = {{"checked as the walk comes", nullptr, false},
                               {"read ahead", "--threads=4", true}};

std::vector<std::string> StoppedArgs(const RepairTree& tree, const char* mode,
                                     const CheckWay& way) {
  std::vector<std::string> args{testing::VelkscanBinary(), tree.Root(), mode};
  if (way.threads != nullptr) args.emplace_back(way.threads);
  return args;
}

void Prepare(RepairTree& tree, Layout layout, const CheckWay& way) {
  Populate(tree, layout);
  if (!way.read_ahead) return;
  for (int i = 0; i < 40; ++i) {
    tree.Add("CLEAN" + std::to_string(i) + ".EXE", 1500, {});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
}

class KillPoints : public ::testing::TestWithParam<KillPoint> {};

void KillAndClearUp(const KillPoint& point, const CheckWay& way) {
  SCOPED_TRACE(way.name);
  RepairTree tree;
  ASSERT_NO_FATAL_FAILURE(Prepare(tree, point.layout, way));
  const test::StoppedRun run =
      test::RunStopped(StoppedArgs(tree, point.mode_switch, way), point.rules,
                       {{}, tree.Work()});
  ASSERT_TRUE(run.stopped) << "the call was never made\n" << run.output;
  ASSERT_FALSE(run.timed_out);
  point.after(run, tree);
  if (std::string(point.mode_switch) == "-d") return;
  tree.ExpectEachOldOrNew(true);

  // A plain run names every leftover and changes nothing.
  const std::vector<std::string> left = tree.Leftovers();
  const test::RunResult plain = testing::Velkscan(tree.Work(), {tree.Root()});
  for (const std::string& name : left) {
    ExpectLine(plain.error_output,
               tree / name + ": left by an interrupted repair, kept");
  }
  EXPECT_EQ(tree.Leftovers(), left);
  // A run with -r clears them up; the next finishes every repair.
  const test::RunResult clear =
      testing::Velkscan(tree.Work(), {tree.Root(), "-r"});
  for (const std::string& name : left) {
    ExpectLine(clear.error_output,
               tree / name + ": left by an interrupted repair, cleared up");
  }
  EXPECT_FALSE(Contains(clear.output, "repair failed!")) << clear.output;
  EXPECT_FALSE(Contains(clear.output, "unknown variant!")) << clear.output;
  (void)testing::Velkscan(tree.Work(), {tree.Root(), "-r"});
  tree.ExpectAllRepaired();
  tree.ExpectEachOldOrNew();
}

TEST_P(KillPoints, NothingIsLostAndTheNextRunsClearUp) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  for (const CheckWay& way : kCheckWays) KillAndClearUp(GetParam(), way);
}

INSTANTIATE_TEST_SUITE_P(Velkscan, KillPoints, ::testing::ValuesIn(kPoints),
                         [](const auto& test_info) {
                           return std::string(test_info.param.name);
                         });

// Two runs with -r on the same tree, the first held at a chosen call while
// the second works. Neither says "repair failed!" for a file the other
// repairs, each layer is removed once, and nothing is lost.
struct Race {
  const char* name;
  Layout layout;
  StopRule held_at;   // of the first run; the second runs while it is held
  bool second_waits;  // the second waits for the first: let go meanwhile
};

StopRule Held(long call, std::function<bool(const SyscallEntry&)> match) {
  return Rule(call, std::move(match), StopAction::kHold);
}

const Race kRaces[] = {
    {"OneWaitsForTheExclusiveLock", Layout::kLinked,
     Held(SYS_fcntl, ExclusiveLock()), false},
    {"OneWaitsToExchange", Layout::kSingle, Held(SYS_renameat2, CopyName(1)),
     true},
    {"OneIsStillReading", Layout::kSingle, Held(SYS_pread64, OnGame()), false},
    {"OneChangesInPlace", Layout::kLinked, Held(SYS_pwrite64, OnGame()), true},
};

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class Races : public ::testing::TestWithParam<Race> {};

void RaceTwoRuns(const Race& race, const CheckWay& way) {
  SCOPED_TRACE(way.name);
  RepairTree tree;
  ASSERT_NO_FATAL_FAILURE(Prepare(tree, race.layout, way));
  test::RunResult second;
  std::thread waiting;
  // The second run's first pause is its wait for a lock another run holds
  // (the only pause of a run without a critical error): the first is let
  // go once the second has met its lock and waits (or has ended).
  std::mutex mutex;
  std::condition_variable changed;
  bool second_waits = false;
  bool second_ended = false;
  StopRule rule = race.held_at;
  rule.while_held = [&] {
    if (!race.second_waits) {
      second = testing::Velkscan(tree.Work(), {tree.Root(), "-r"});
      return;
    }
    waiting = std::thread([&] {
      StopRule pause = Held(SYS_clock_nanosleep, nullptr);
      pause.while_held = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        second_waits = true;
        changed.notify_all();
      };
      test::StopOptions options;
      options.working_directory = tree.Work();
      const test::StoppedRun run = test::RunStopped(
          {testing::VelkscanBinary(), tree.Root(), "-r"}, pause, options);
      second.exit_code = run.exit_code;
      second.output = run.output;
      second.error_output = run.error_output;
      const std::lock_guard<std::mutex> lock(mutex);
      second_ended = true;
      changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return second_waits || second_ended; });
  };
  const test::StoppedRun first =
      test::RunStopped(StoppedArgs(tree, "-r", way), rule);
  if (waiting.joinable()) waiting.join();
  ASSERT_TRUE(first.stopped) << first.output;
  // The second met the first's lock while the first held it.
  EXPECT_EQ(second_waits, race.second_waits);
  EXPECT_EQ(first.exit_code, 0) << first.output << first.error_output;
  EXPECT_EQ(second.exit_code, 0) << second.output << second.error_output;
  const std::string both = first.output + second.output;
  EXPECT_EQ(Count(both, "repair failed!"), 0) << both;
  EXPECT_EQ(Count(both, "unknown variant!"), 0) << both;
  EXPECT_EQ(Count(both, "GAME.EXE"), 2) << both;
  EXPECT_EQ(Count(both, "Velkor.666 removed!"), 1) << both;
  EXPECT_EQ(Count(both, "Velkor.434 removed!"), 1) << both;
  EXPECT_EQ(Count(both, "OTHER.EXE"), 1) << both;
  tree.ExpectAllRepaired();
  tree.ExpectEachOldOrNew();
}

TEST_P(Races, NoRunFailsAndEachLayerGoesOnce) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  for (const CheckWay& way : kCheckWays) RaceTwoRuns(GetParam(), way);
}

INSTANTIATE_TEST_SUITE_P(Velkscan, Races, ::testing::ValuesIn(kRaces),
                         [](const auto& test_info) {
                           return std::string(test_info.param.name);
                         });

}  // namespace
}  // namespace velk
