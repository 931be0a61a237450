// Recovery records and the names of what a repair leaves, against the real
// program run as root: records that another user plants beside root's
// files (they never change a file), a kill between the cut and the stamp
// of a repair in place met by the next run in either listing order (the
// stamp is kept), names of up to 255 bytes repaired with their leftovers'
// names shortened, and records that a run could not remove (named by that
// run, cleared up at once by the next).
#include <dirent.h>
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

#include "host/posix/posix_recovery.h"
#include "sample_builder.h"
#include "support/repair_tree.h"
#include "support/syscall_stop.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

using posix::RecordName;
using posix::RepairRecord;
using test::StopAction;
using test::StopRule;
using test::SyscallEntry;
using testing::FileBytes;

constexpr uid_t kNobody = 65534;
constexpr std::chrono::milliseconds kRunLimit{30000};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void ExpectLine(const std::string& output, const std::string& text) {
  EXPECT_TRUE(Contains(output, text)) << "no \"" << text << "\" in\n" << output;
}

// A fresh directory under /tmp that another user can reach, removed with
// everything in it at the end.
class SharedDir {
 public:
  SharedDir() {
    char path[] = "/tmp/velk-records-XXXXXX";
    if (::mkdtemp(path) != nullptr) path_ = path;
    EXPECT_FALSE(path_.empty());
    EXPECT_EQ(::chmod(path_.c_str(), 0755), 0);
  }
  ~SharedDir() { (void)testing::RemoveTree(path_); }
  SharedDir(const SharedDir&) = delete;
  SharedDir& operator=(const SharedDir&) = delete;
  [[nodiscard]] std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

// Runs `body` as the unprivileged user; its exit code, -1 when it died.
int AsNobody(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
        ::setuid(kNobody) != 0) {
      ::_exit(77);
    }
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

void SetStamp(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

test::RunResult Scan(const std::string& root, const std::string& work,
                     std::vector<std::string> args = {"-r"}) {
  args.insert(args.begin(), root);
  test::RunOptions options;
  options.timeout = kRunLimit;
  test::RunResult r = testing::Velkscan(work, args, options);
  EXPECT_FALSE(r.timed_out);
  return r;
}

// ---- records planted by another user ---------------------------------------

// What a planted record claims about its file, F.EXE: 3,000 bytes, its
// first byte the head, in each of the states a record explains.
enum class Claim {
  kModeOnly,   // untouched: only the mode is to be put back (set-ID)
  kCut,        // head written: the body is to be cut to 1 byte, mode 0777
  kStampOnly,  // already cut: only the stamp and the mode are to be set
};

RepairRecord Forged(const FileBytes& file, const struct stat& st, Claim claim) {
  RepairRecord r;
  r.name = "F.EXE";
  r.device = st.st_dev;
  r.inode = st.st_ino;
  r.mtime = {1000000000, 0};
  r.old_size = r.new_size = file.size();
  r.mode = 04755;
  const std::uint8_t head = file[0];
  switch (claim) {
    case Claim::kModeOnly:
      break;
    case Claim::kCut:
      r.new_size = 1;
      r.mode = 06777;
      r.old_head = {static_cast<std::uint8_t>(head ^ 1)};
      r.new_head = {head};
      r.cut.assign(file.begin() + 1, file.end());
      break;
    case Claim::kStampOnly:
      r.old_size = file.size() + 1;
      r.cut = {0};
      r.old_head = {static_cast<std::uint8_t>(head ^ 1)};
      r.new_head = {head};
      break;
  }
  return r;
}

// Writes `bytes` as a new file of the calling user, owner-only.
int Plant(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return 1;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) ==
                  static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok ? 0 : 2;
}

struct PlantedRow {
  const char* name;
  Claim claim;
  bool own_file;  // F.EXE belongs to the planting user (else to root)
  bool infected = false;
};

class PlantedRecords : public ::testing::TestWithParam<PlantedRow> {};

// F.EXE in a shared directory with the sticky bit (as /tmp is): the other
// user can name it and stat it, never change it, but can plant a record
// of its device and inode beside it. Root's run with -r checks F.EXE and
// leaves it byte for byte, mode, owner and stamp as they were; the record
// is named as kept. A record of the planting user's own file is acted on,
// but gives no set-ID bit or any other than the owner's write permission.
TEST_P(PlantedRecords, NeverChangeAFileForItsWriter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const PlantedRow& row = GetParam();
  SharedDir shared;
  const std::string tree = shared / "tree";
  const std::string work = shared / "work";
  ASSERT_EQ(::mkdir(tree.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(tree.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  const std::string path = tree + "/F.EXE";
  const FileBytes bytes = row.infected
                              ? samples::InfectMz(samples::CleanMz(2562), 438)
                              : samples::CleanMz(3000);
  ASSERT_TRUE(testing::WriteFileBytes(path, bytes));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  if (row.own_file) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  }
  SetStamp(path, 1600000000);
  const struct stat before = StatOf(path);

  const std::string record = tree + "/" + RecordName("F.EXE");
  const std::vector<std::uint8_t> forged =
      posix::EncodeRecord(Forged(bytes, before, row.claim));
  ASSERT_EQ(AsNobody([&] { return Plant(record, forged); }), 0);

  const test::RunResult run = Scan(tree, work);
  EXPECT_EQ(run.exit_code, 0) << run.output << run.error_output;
  ExpectLine(run.output, "2 files checked.");  // F.EXE and the record
  // Still checked and reported: its repair needs the record's name.
  if (row.infected) ExpectLine(run.output, "Velkor.438 repair failed!");
  const struct stat after = StatOf(path);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  if (row.own_file) {
    // Acted on, as the writer could have acted itself; never a set-ID bit.
    ExpectLine(run.error_output,
               record + ": left by an interrupted repair, cleared up");
    return;
  }
  EXPECT_EQ(testing::ReadFileBytes(path), bytes);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ExpectLine(run.error_output,
             record + ": left by an interrupted repair, kept");
  EXPECT_EQ(testing::ReadFileBytes(record), forged);
}

const PlantedRow kPlanted[] = {
    {"ModeOfRootsFile", Claim::kModeOnly, false},
    {"CutOfRootsFile", Claim::kCut, false},
    {"StampOfRootsFile", Claim::kStampOnly, false},
    {"ModeOfAnInfectedRootsFile", Claim::kModeOnly, false, true},
    {"SetIdOnTheWritersOwnFile", Claim::kModeOnly, true},
    {"CutAndModeOfTheWritersOwnFile", Claim::kCut, true},
};

INSTANTIATE_TEST_SUITE_P(Velkscan, PlantedRecords,
                         ::testing::ValuesIn(kPlanted),
                         [](const auto& test_info) {
                           return std::string(test_info.param.name);
                         });

// A copy that another user plants beside root's file, alike with it as a
// stale copy of a killed replacement is: it is not this program's (not
// the file's owner's), so it is named and kept, never removed.
TEST(PlantedCopies, AreKeptBesideAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  SharedDir shared;
  const std::string tree = shared / "tree";
  const std::string work = shared / "work";
  ASSERT_EQ(::mkdir(tree.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(tree.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  const FileBytes bytes = samples::CleanMz(3000);
  ASSERT_TRUE(testing::WriteFileBytes(tree + "/F.EXE", bytes));
  const std::string copy = tree + "/" + posix::CopyName("abcdef", "F.EXE");
  ASSERT_EQ(AsNobody([&] { return Plant(copy, bytes); }), 0);

  const test::RunResult run = Scan(tree, work);
  EXPECT_EQ(run.exit_code, 0) << run.output << run.error_output;
  ExpectLine(run.error_output, copy + ": left by an interrupted repair, kept");
  EXPECT_EQ(testing::ReadFileBytes(copy), bytes);
  EXPECT_EQ(testing::ReadFileBytes(tree + "/F.EXE"), bytes);
}

// ---- the listing order ---------------------------------------------------

// Whether `first` comes before `second` in the listing of `dir`.
bool ListedBefore(const std::string& dir, const std::string& first,
                  const std::string& second) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  int seen = 0;  // 1: first met, 2: second met
  while (const dirent* e = ::readdir(d)) {
    if (seen == 0 && e->d_name == first) seen = 1;
    if (seen == 0 && e->d_name == second) seen = 2;
  }
  ::closedir(d);
  return seen == 1;
}

// A program name whose record the listing shows after it (or before it):
// the order of a directory that lists by a hash of the names depends on
// the names; one that lists in the order of creation shows the record
// after the program, whatever the name (see Reorder).
std::string NameListed(const std::string& scratch, bool program_first) {
  for (int i = 0; i < 64; ++i) {
    const std::string dir = scratch + "/try" + std::to_string(i);
    const std::string name = "G" + std::to_string(i) + ".EXE";
    EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0);
    EXPECT_TRUE(testing::WriteFileBytes(dir + "/" + name, {1}));
    EXPECT_TRUE(testing::WriteFileBytes(dir + "/" + RecordName(name), {1}));
    if (ListedBefore(dir, name, RecordName(name)) == program_first) return name;
  }
  return "G0.EXE";
}

// Makes the listing show `later` after `earlier` where the directory
// lists in the order of creation (or its reverse): `later` is made anew
// (its name moved away and back), or `earlier` when the order is the
// reverse.
void Reorder(const std::string& dir, const std::string& earlier,
             const std::string& later) {
  for (const std::string& name : {later, earlier}) {
    if (ListedBefore(dir, earlier, later)) return;
    const std::string moved = dir + "/moved";
    ASSERT_EQ(::rename((dir + "/" + name).c_str(), moved.c_str()), 0);
    ASSERT_EQ(::rename(moved.c_str(), (dir + "/" + name).c_str()), 0);
  }
  ASSERT_TRUE(ListedBefore(dir, earlier, later))
      << "cannot make the listing show " << earlier << " before " << later;
}

std::function<bool(const SyscallEntry&)> OnFileNamed(std::string name) {
  return [name](const SyscallEntry& e) {
    const std::string path = e.FdPath(0);
    return path.size() > name.size() &&
           path.compare(path.size() - name.size() - 1, name.size() + 1,
                        "/" + name) == 0;
  };
}

StopRule Rule(long call, std::function<bool(const SyscallEntry&)> match,
              StopAction action) {
  StopRule r;
  r.syscall = call;
  r.match = std::move(match);
  r.action = action;
  return r;
}

StopRule Fail(long call, std::function<bool(const SyscallEntry&)> match,
              int error) {
  StopRule r = Rule(call, std::move(match), StopAction::kFail);
  r.error = error;
  return r;
}

// A program of two layers, a name in the tree and one outside it (so its
// repair is made in place), stamped on an even second as DOS keeps it.
struct LinkedProgram {
  testing::RepairTree tree;
  std::string name;
  std::string outside;
  static constexpr time_t kStamp = 1500000000;

  explicit LinkedProgram(std::string program) : name(std::move(program)) {
    tree.Add(name, 2000, {434, 666});
    outside = tree.Work() + "/OUTSIDE.EXE";
    EXPECT_EQ(::link((tree / name).c_str(), outside.c_str()), 0);
    SetStamp(tree / name, kStamp);
  }
  void ExpectRepairedWithItsStamp() const {
    tree.ExpectAllRepaired();
    const struct stat st = StatOf(tree / name);
    EXPECT_EQ(st.st_mtim.tv_sec, kStamp);
    EXPECT_EQ(st.st_nlink, 2u);
  }
};

// A kill once a layer is cut off in place, before the stamp is put back.
// The next run with -r meets the program before its record, or after: in
// both orders the record's repair is completed first (its stamp kept), the
// record named as cleared up, and the rest repaired with the stamp.
TEST(KilledBetweenTheCutAndTheStamp, TheNextRunKeepsTheStampInEitherOrder) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  for (const bool program_first : {true, false}) {
    SCOPED_TRACE(program_first ? "program listed first"
                               : "record listed first");
    const testing::TempDir scratch;
    LinkedProgram p(NameListed(scratch.Path(), program_first));
    const test::StoppedRun run = test::RunStopped(
        {testing::VelkscanBinary(), p.tree.Root(), "-r"},
        Rule(SYS_ftruncate, OnFileNamed(p.name), StopAction::kKillAfter),
        {{}, p.tree.Work()});
    ASSERT_TRUE(run.stopped) << run.output;
    const std::string record = RecordName(p.name);
    ASSERT_EQ(p.tree.Leftovers(), std::vector<std::string>{record});
    ASSERT_NE(StatOf(p.tree / p.name).st_mtim.tv_sec, LinkedProgram::kStamp);
    if (program_first) {
      Reorder(p.tree.Root(), p.name, record);
    } else {
      Reorder(p.tree.Root(), record, p.name);
    }

    // One thread meets the record's name after it has gone; the count and
    // the lines are the same as when a worker looked at it first.
    const test::RunResult next =
        Scan(p.tree.Root(), p.tree.Work(), {"-r", "--threads=1"});
    ExpectLine(next.error_output,
               p.tree / record + ": left by an interrupted repair, cleared up");
    EXPECT_FALSE(Contains(next.error_output, "vanished")) << next.error_output;
    ExpectLine(next.output, "Velkor.434 removed!");
    ExpectLine(next.output, "2 files checked.");
    EXPECT_FALSE(Contains(next.output, "failed!")) << next.output;
    p.ExpectRepairedWithItsStamp();
  }
}

// ---- names of up to 255 bytes ---------------------------------------------

std::string LongName(std::size_t length, char fill) {
  return std::string(length - 4, fill) + ".EXE";
}

struct LongNameRow {
  const char* name;
  std::size_t length;
  bool linked;  // a second name outside the tree: repaired in place
};

class LongNames : public ::testing::TestWithParam<LongNameRow> {};

// Whatever the length of its name, a program is repaired, by replacement
// or in place, and nothing is left beside it.
TEST_P(LongNames, AreRepaired) {
  const LongNameRow& row = GetParam();
  testing::RepairTree tree;
  const std::string name = LongName(row.length, 'L');
  tree.Add(name, 2000, {434, 666});
  // Another name that shortens to the same first 200 bytes.
  tree.Add(std::string(row.length - 5, 'L') + "M.EXE", 3000, {438});
  if (row.linked) {
    ASSERT_EQ(::link((tree / name).c_str(), (tree.Work() + "/OUT.EXE").c_str()),
              0);
  }
  const test::RunResult run = Scan(tree.Root(), tree.Work());
  EXPECT_EQ(run.exit_code, 0) << run.output << run.error_output;
  ExpectLine(run.output, "Velkor.666 removed!");
  ExpectLine(run.output, "Velkor.434 removed!");
  ExpectLine(run.output, "Velkor.438 removed!");
  EXPECT_FALSE(Contains(run.output, "failed!")) << run.output;
  EXPECT_EQ(run.error_output, "");
  tree.ExpectAllRepaired();
}

const LongNameRow kLongNames[] = {
    {"Of238BytesOneLink", 238, false}, {"Of239BytesOneLink", 239, false},
    {"Of255BytesOneLink", 255, false}, {"Of238BytesTwoLinks", 238, true},
    {"Of239BytesTwoLinks", 239, true}, {"Of255BytesTwoLinks", 255, true},
};

INSTANTIATE_TEST_SUITE_P(Velkscan, LongNames, ::testing::ValuesIn(kLongNames),
                         [](const auto& test_info) {
                           return std::string(test_info.param.name);
                         });

// Calls on a leftover of the long-named program, by the prefix of its
// shortened name.
std::function<bool(const SyscallEntry&)> Leftover(std::size_t index,
                                                  std::string prefix) {
  return [index, prefix](const SyscallEntry& e) {
    const std::string name = e.Text(index);
    return name.rfind(prefix, 0) == 0 && name.size() > 200;
  };
}

struct LongKill {
  const char* name;
  bool linked;
  StopRule rule;
};

class LongNameKills : public ::testing::TestWithParam<LongKill> {};

// A kill that leaves a long-named program's copy or record under its
// shortened name: the next run names it, the run after with -r clears it
// up (the copy's file found by the hash, the record's by the name it
// holds) and every repair is finished.
TEST_P(LongNameKills, LeaveShortenedNamesThatAreClearedUp) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  const LongKill& row = GetParam();
  testing::RepairTree tree;
  const std::string name = LongName(255, 'K');
  tree.Add(name, 2000, {434, 666});
  if (row.linked) {
    ASSERT_EQ(::link((tree / name).c_str(), (tree.Work() + "/OUT.EXE").c_str()),
              0);
  }
  const test::StoppedRun run =
      test::RunStopped({testing::VelkscanBinary(), tree.Root(), "-r"}, row.rule,
                       {{}, tree.Work()});
  ASSERT_TRUE(run.stopped) << run.output;
  const std::vector<std::string> left = tree.Leftovers();
  ASSERT_FALSE(left.empty());
  for (const std::string& leftover : left) {
    EXPECT_LE(leftover.size(), posix::kNameLimit);
  }
  const test::RunResult plain = Scan(tree.Root(), tree.Work(), {});
  for (const std::string& leftover : left) {
    ExpectLine(plain.error_output,
               tree / leftover + ": left by an interrupted repair, kept");
  }
  const test::RunResult clear = Scan(tree.Root(), tree.Work());
  for (const std::string& leftover : left) {
    ExpectLine(clear.error_output,
               tree / leftover + ": left by an interrupted repair, cleared up");
  }
  EXPECT_FALSE(Contains(clear.output, "failed!")) << clear.output;
  (void)Scan(tree.Root(), tree.Work());
  tree.ExpectAllRepaired();
}

const LongKill kLongKills[] = {
    {"CopyNamed", false,
     Rule(SYS_renameat2, Leftover(1, ".velkscan-repair-"),
          StopAction::kKillBefore)},
    {"RecordBetweenTheHeadAndTheCut", true,
     Rule(SYS_ftruncate, OnFileNamed(LongName(255, 'K')),
          StopAction::kKillBefore)},
};

INSTANTIATE_TEST_SUITE_P(Velkscan, LongNameKills,
                         ::testing::ValuesIn(kLongKills),
                         [](const auto& test_info) {
                           return std::string(test_info.param.name);
                         });

// ---- records a run could not remove --------------------------------------

std::function<bool(const SyscallEntry&)> RecordOf(std::size_t index,
                                                  std::string program) {
  return [index, program](const SyscallEntry& e) {
    return e.Text(index) == RecordName(program);
  };
}

StopRule FailEvery(long call, std::function<bool(const SyscallEntry&)> match,
                   int error) {
  StopRule r = Fail(call, std::move(match), error);
  r.every = true;
  return r;
}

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

// The record of the change in place being written.
std::function<bool(const SyscallEntry&)> RecordWrite() {
  return [](const SyscallEntry& e) {
    const std::vector<std::uint8_t> magic = e.Bytes(1, 8);
    return std::string(magic.begin(), magic.end()) == "VELKREC2" &&
           e.args[2] > 400;
  };
}

struct StuckRecord {
  const char* name;
  std::vector<StopRule> rules;
  const char* first_result;  // of the run that met the errors
};

class StuckRecords : public ::testing::TestWithParam<StuckRecord> {};

// I/O errors keep a run from removing its record: that run names it on
// standard error, and the next run with -r, which finds nobody holding
// it, clears it up at once and finishes the repair.
TEST_P(StuckRecords, AreNamedAndClearedUpByTheNextRun) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  const StuckRecord& row = GetParam();
  LinkedProgram p("GAME.EXE");
  const test::StoppedRun run =
      test::RunStopped({testing::VelkscanBinary(), p.tree.Root(), "-r"},
                       row.rules, {{}, p.tree.Work()});
  ASSERT_TRUE(run.stopped) << run.output;
  const std::string record = p.tree / RecordName(p.name);
  ExpectLine(run.output, row.first_result);
  ExpectLine(run.error_output,
             record + ": left by an interrupted repair, kept");
  ASSERT_EQ(p.tree.Leftovers(), std::vector<std::string>{RecordName(p.name)});

  const test::RunResult next = Scan(p.tree.Root(), p.tree.Work());
  ExpectLine(next.error_output,
             record + ": left by an interrupted repair, cleared up");
  EXPECT_FALSE(Contains(next.output, "failed!")) << next.output;
  EXPECT_FALSE(Contains(next.error_output, "another run")) << next.error_output;
  (void)Scan(p.tree.Root(), p.tree.Work());
  p.ExpectRepairedWithItsStamp();
}

const StuckRecord kStuck[] = {
    // The repair is made; its record cannot be removed after it.
    {"AfterTheRepair",
     {FailEvery(SYS_unlinkat, RecordOf(1, "GAME.EXE"), EIO)},
     "Velkor.666 removed!"},
    // The record cannot be written, then not removed: a record cut short.
    {"CutShort",
     {NoUnnamedFiles(), Fail(SYS_pwrite64, RecordWrite(), EIO),
      Fail(SYS_unlinkat, RecordOf(1, "GAME.EXE"), EIO)},
     "Velkor.666 repair failed!"},
};

INSTANTIATE_TEST_SUITE_P(Velkscan, StuckRecords, ::testing::ValuesIn(kStuck),
                         [](const auto& test_info) {
                           return std::string(test_info.param.name);
                         });

}  // namespace
}  // namespace velk
