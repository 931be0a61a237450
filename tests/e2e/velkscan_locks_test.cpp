// The real program, run by root over a tree that an unprivileged user
// writes and races: locks the user holds on his programs, names he plants
// where a repair puts its record, and entries he renames or removes
// between the listing and the look at them. None of it hides an
// infection, none of it is blamed on another run, and nothing listed is
// passed over without a line on standard error.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/other_user.h"
#include "support/repair_tree.h"
#include "support/syscall_stop.h"

namespace velk {
namespace {

using test::StopAction;
using test::StopRule;
using test::SyscallEntry;
using testing::RepairTree;

using test::AsNobody;
using test::kNobody;
constexpr const char* kInUse = "in use by another run";
constexpr const char* kVanished =
    ": changed or vanished before the check, not examined";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

void ExpectLine(const std::string& output, const std::string& text) {
  EXPECT_TRUE(Contains(output, text)) << "no \"" << text << "\" in\n" << output;
}

void DropToNobody() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
      ::setuid(kNobody) != 0) {
    ::_exit(126);
  }
}

// The tree given to the unprivileged user: every directory and file his,
// the directories above it open to him.
void GiveToNobody(const RepairTree& tree) {
  const std::string top = tree.Root().substr(0, tree.Root().rfind('/'));
  ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
  const std::string command = "chown -R 65534:65534 '" + tree.Root() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The unprivileged user holds an open file description write lock on each
// of `paths` from the constructor on, until the holder is destroyed.
class LockHolder {
 public:
  explicit LockHolder(const std::vector<std::string>& paths) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      DropToNobody();
      for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) ::_exit(1);
      }
      (void)!::write(ready[1], "x", 1);
      char c = 0;
      (void)!::read(release[0], &c, 1);  // until the holder goes
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    held_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (release_ >= 0) ::close(release_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  [[nodiscard]] bool Held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

struct RunForm {
  const char* name;
  std::vector<std::string> switches;
};

const RunForm kThreadForms[] = {{"one thread", {"--threads=1"}},
                                {"default threads", {}}};

std::vector<std::string> Args(const RepairTree& tree,
                              const std::vector<std::string>& switches) {
  std::vector<std::string> args{tree.Root()};
  args.insert(args.end(), switches.begin(), switches.end());
  return args;
}

// Locks the user holds on eight infected programs: a run that repairs or
// erases still reads and reports every one, changes none, says what it
// saw, and does not wait for each in turn (the run finishes).
TEST(VelkscanLocks, ForeignLocksNeverHideAnInfection) {
  struct Mode {
    const char* name;
    const char* mode_switch;
    const char* result;      // the end of each result line
    const char* diagnostic;  // on standard error for each, or null
  };
  const Mode modes[] = {
      {"repair", "-r", "Velkor.666 repair failed!",
       ": locked by another process, not repaired"},
      {"erase", "-d", "Velkor.666 delete failed!",
       ": locked by another process, not erased"},
      {"read only", nullptr, "Velkor.666", nullptr},
  };
  constexpr int kPrograms = 8;
  for (const Mode& mode : modes) {
    for (const RunForm& form : kThreadForms) {
      SCOPED_TRACE(std::string(mode.name) + ", " + form.name);
      RepairTree tree;
      std::vector<std::string> paths;
      for (int i = 0; i < kPrograms; ++i) {
        const std::string name = "P" + std::to_string(i) + ".EXE";
        tree.Add(name, 2000, {666});
        paths.push_back(tree / name);
      }
      tree.Add("CLEAN.EXE", 3000, {});
      ASSERT_NO_FATAL_FAILURE(GiveToNobody(tree));
      const LockHolder holder(paths);
      ASSERT_TRUE(holder.Held());
      std::vector<std::string> switches = form.switches;
      if (mode.mode_switch != nullptr) switches.emplace_back(mode.mode_switch);
      const test::RunResult run =
          testing::Velkscan(tree.Work(), Args(tree, switches));
      ASSERT_FALSE(run.timed_out);
      EXPECT_EQ(Count(run.output, mode.result), kPrograms) << run.output;
      EXPECT_EQ(Count(run.output, "Velkor."), kPrograms) << run.output;
      ExpectLine(run.output, "8 infected, 0 cleaned.");
      for (const std::string& path : paths) {
        if (mode.diagnostic != nullptr) {
          ExpectLine(run.error_output, path + mode.diagnostic);
        }
      }
      EXPECT_FALSE(Contains(run.error_output, kInUse)) << run.error_output;
      for (const testing::Program& program : tree.Programs()) {
        EXPECT_EQ(tree.StateOf(program), 0) << program.name;
      }
      EXPECT_TRUE(tree.Leftovers().empty());
    }
  }
}

// A FIFO or a directory that the user puts under the name a repair gives
// its record: never waited for, never taken for another run; the program
// is reported infected and left as it was, and why is said.
TEST(VelkscanLocks, ANamePlantedForTheRecordNeverHidesAnInfection) {
  struct Plant {
    const char* name;
    std::function<bool(const std::string&)> make;
  };
  const Plant plants[] = {
      {"FIFO",
       [](const std::string& path) {
         return ::mkfifo(path.c_str(), 0666) == 0;
       }},
      {"directory",
       [](const std::string& path) {
         return ::mkdir(path.c_str(), 0777) == 0;
       }},
  };
  for (const Plant& plant : plants) {
    for (const RunForm& form : kThreadForms) {
      for (const bool linked : {false, true}) {
        SCOPED_TRACE(std::string(plant.name) + ", " + form.name +
                     (linked ? ", changed in place" : ", replaced"));
        RepairTree tree;
        tree.Add("GAME.EXE", 2000, {666},
                 linked ? std::vector<std::string>{"LINK.EXE"}
                        : std::vector<std::string>{});
        ASSERT_NO_FATAL_FAILURE(GiveToNobody(tree));
        // Under every name's record: a change in place takes the record
        // of the name it met first.
        std::vector<std::string> names{"GAME.EXE"};
        if (linked) names.emplace_back("LINK.EXE");
        for (const std::string& name : names) {
          ASSERT_TRUE(AsNobody(
              [&] { return plant.make(tree / (".velkscan-record-" + name)); }));
        }
        std::vector<std::string> switches = form.switches;
        switches.emplace_back("-r");
        const test::RunResult run =
            testing::Velkscan(tree.Work(), Args(tree, switches));
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(Count(run.output, "Velkor.666 repair failed!"),
                  static_cast<int>(names.size()))
            << run.output;
        for (const std::string& name : names) {
          ExpectLine(run.error_output,
                     tree / name +
                         ": another entry in the way of the repair's record, "
                         "not repaired");
          struct stat st {};
          EXPECT_EQ(::lstat((tree / (".velkscan-record-" + name)).c_str(), &st),
                    0);
        }
        EXPECT_FALSE(Contains(run.error_output, kInUse)) << run.error_output;
        EXPECT_EQ(tree.StateOf(tree.Programs()[0]), 0);
      }
    }
  }
}

// Entries taken away between the listing and the look at them (the
// program held at that look, a status call on the name): gone, moved out
// of the tree, or a link put in their place. Each is named on standard
// error, a file as a directory of programs, in every run form; the
// read-ahead's workers, which look at entries in their threads, are held
// as the walk would be.
TEST(VelkscanLocks, AnEntryGoneBeforeItsLookIsNamed) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  enum class Change { kRemoved, kMovedAway, kLinkInPlace };
  struct Entry {
    const char* name;
    bool directory;
  };
  const Entry entries[] = {{"GONE.EXE", false}, {"GONEDIR", true}};
  const Change changes[] = {Change::kRemoved, Change::kMovedAway,
                            Change::kLinkInPlace};
  const RunForm forms[] = {
      {"read only, one thread", {"--threads=1"}},
      {"read only, threads", {"--threads=4"}},
      {"-r, one thread", {"--threads=1", "-r"}},
      {"-r, threads", {"--threads=4", "-r"}},
  };
  for (const Entry& entry : entries) {
    for (const Change change : changes) {
      for (const RunForm& form : forms) {
        SCOPED_TRACE(std::string(entry.name) + ", " + form.name + ", change " +
                     std::to_string(static_cast<int>(change)));
        RepairTree tree;
        tree.Add("KEPT.EXE", 2000, {438});
        if (entry.directory) {
          for (int i = 0; i < 5; ++i) {
            tree.Add(
                std::string(entry.name) + "/P" + std::to_string(i) + ".EXE",
                2000, {666});
          }
        } else {
          tree.Add(entry.name, 2000, {666});
        }
        ASSERT_NO_FATAL_FAILURE(GiveToNobody(tree));
        const std::string path = tree / entry.name;
        const std::string away = tree.Work() + "/" + entry.name;
        ASSERT_EQ(::chmod(tree.Work().c_str(), 0777), 0);

        StopRule rule;
        rule.syscall = SYS_newfstatat;
        rule.match = [name = std::string(entry.name)](const SyscallEntry& e) {
          return e.Text(1) == name;
        };
        rule.action = StopAction::kHold;
        bool changed = false;
        rule.while_held = [&] {
          changed = AsNobody([&] {
            switch (change) {
              case Change::kRemoved:
                return std::system(("rm -rf '" + path + "'").c_str()) == 0;
              case Change::kMovedAway:
                return ::rename(path.c_str(), away.c_str()) == 0;
              case Change::kLinkInPlace:
                return ::rename(path.c_str(), away.c_str()) == 0 &&
                       ::symlink(away.c_str(), path.c_str()) == 0;
            }
            return false;
          });
        };
        std::vector<std::string> argv{testing::VelkscanBinary()};
        for (const std::string& a : Args(tree, form.switches)) {
          argv.push_back(a);
        }
        test::StopOptions options;
        options.working_directory = tree.Work();
        options.follow_threads = true;
        const test::StoppedRun run = test::RunStopped(argv, rule, options);
        ASSERT_TRUE(run.stopped) << "no look at the entry\n" << run.output;
        ASSERT_FALSE(run.timed_out);
        ASSERT_TRUE(changed);
        EXPECT_EQ(Count(run.error_output, kVanished), 1) << run.error_output;
        ExpectLine(run.error_output, path + kVanished);
        // The rest of the tree as ever.
        EXPECT_EQ(Count(run.output, "Velkor.438"), 1) << run.output;
        EXPECT_FALSE(Contains(run.output, "Velkor.666")) << run.output;
      }
    }
  }
}

}  // namespace
}  // namespace velk
