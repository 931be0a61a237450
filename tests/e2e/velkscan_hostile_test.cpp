// The hostile scenarios of repairs and erases, run against the real
// program with a time limit: parallel runs on the same programs, files
// that carry ACLs, extended attributes and inode flags, an erase of a
// hard link to a file outside the tree, an erase that cannot be made, a
// killed run's leftover, a file size limit, watchers of the tree, and time
// stamps that a DOS date cannot hold. (The kill and fault points of one
// repair are in velkscan_kill_points_test.cpp.)
#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/acl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sample_builder.h"
#include "support/repair_tree.h"
#include "support/syscall_stop.h"

namespace velk {
namespace {

using testing::RepairTree;
using testing::Velkscan;

// Limit on one start of the program; a run that hangs then fails its test instead of blocking the
// suite.
constexpr std::chrono::milliseconds kRunLimit{30000};

// Puts the tree's root before the given options and sets the time limit itself, overriding one the
// caller passed; other options, such as an environment, go through. A timeout is recorded with
// EXPECT, so the caller still gets a result to print. ParallelRuns calls this from several threads
// at once on one tree.
test::RunResult Run(const RepairTree& tree, std::vector<std::string> args,
                    test::RunOptions options = {}) {
  options.timeout = kRunLimit;
  args.insert(args.begin(), tree.Root());
  test::RunResult r = Velkscan(tree.Work(), args, options);
  EXPECT_FALSE(r.timed_out);
  return r;
}

// Moves on by one character after each hit, so overlapping matches count too. `part` must not be
// empty.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The access ACL as long text with commas between the entries, such as "group::r-x"; an empty
// string when the ACL cannot be read.
std::string AclText(const std::string& path) {
  acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "";
  char* text = ::acl_to_any_text(acl, nullptr, ',', 0);
  std::string result = text != nullptr ? text : "";
  ::acl_free(text);
  ::acl_free(acl);
  return result;
}

// Every extended attribute that can be listed, as pairs of name and raw value, for comparing a
// file before and after a run. A failed listing gives an empty result, since a count of -1 never
// enters the loop.
std::vector<std::pair<std::string, std::string>> Xattrs(
    const std::string& path) {
  std::vector<std::pair<std::string, std::string>> all;
  char names[4096];
  const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < n;) {
    const std::string name(names + at);
    // The names come as one block of null-terminated strings, so the step is the length plus the
    // terminator: "user.origin" has 11 characters and moves on by 12.
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t v =
        ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    // The length is passed explicitly because a value may hold zero bytes. An attribute whose
    // value cannot be read stays in the list with an empty value.
    all.emplace_back(
        name, std::string(value, v > 0 ? static_cast<std::size_t>(v) : 0));
  }
  // The file system promises no order for the list, and a replaced file may give another one;
  // sorting makes two lists comparable with ==.
  std::sort(all.begin(), all.end());
  return all;
}

// The inode flags, or -1 when the file cannot be opened or its file system does not have them.
// O_NONBLOCK keeps the open from waiting.
int Flags(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = -1;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) ::close(fd);
  return flags;
}

// Reads the flags first and writes them back with `add` included, since the set call replaces the
// whole word. False means that the file system or missing privilege refused, which callers use to
// skip a check or a scenario.
bool SetFlags(const std::string& path, int add) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = 0;
  bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags |= add;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

bool ClearFlags(const std::string& path, int remove) {
  // Opening for reading is required here: an immutable file refuses every open for writing, but
  // its flags can still be changed through a read-only descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = 0;
  bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags &= ~remove;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// Uses lstat, so a symbolic link would be described itself and not followed. On failure the test
// is marked as failed and a zeroed structure is returned.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Three runs with -r at once, in rounds, on programs of two and three
// layers: every layer is removed exactly once, by one of the runs, no run
// says "repair failed!", and every name ends as the clean host.
void ParallelRuns(bool linked) {
  constexpr int kPrograms = 40;
  constexpr int kRounds = 3;
  constexpr std::size_t kRuns = 3;
  for (int round = 0; round < kRounds; ++round) {
    RepairTree tree;
    int layers = 0;
    for (int i = 0; i < kPrograms; ++i) {
      // Even programs get two layers and odd ones three, so 40 programs hold 20 * 2 + 20 * 3 = 100
      // layers, the number of "removed!" lines that the three runs together must print in a round.
      const std::vector<std::size_t> bodies =
          i % 2 == 0 ? std::vector<std::size_t>{434, 666}
                     : std::vector<std::size_t>{511, 438, 513};
      layers += static_cast<int>(bodies.size());
      const std::string name = "P" + std::to_string(i) + ".EXE";
      tree.Add(name, 1500 + 31 * static_cast<std::size_t>(i), bodies,
               linked ? std::vector<std::string>{"B/" + name}
                      : std::vector<std::string>{});
    }
    // Sized before the threads start: each thread writes only its own element, and the vector
    // never reallocates under them. `r` is captured by value for the same reason, as the loop
    // variable changes.
    std::vector<test::RunResult> results(kRuns);
    std::vector<std::thread> runs;
    for (std::size_t r = 0; r < kRuns; ++r) {
      runs.emplace_back([&, r] { results[r] = Run(tree, {"-r"}); });
    }
    for (std::thread& t : runs) t.join();
    std::string all;
    for (const test::RunResult& r : results) {
      EXPECT_EQ(r.exit_code, 0) << r.output << r.error_output;
      all += r.output;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    // Counted over the joined output of all runs, because which run removes which layer depends on
    // timing. More than `layers` would mean one removed twice, fewer that one was missed or not
    // reported.
    EXPECT_EQ(Count(all, " removed!"), layers) << all;
    EXPECT_EQ(Count(all, "repair failed!"), 0) << all;
    EXPECT_EQ(Count(all, "unknown variant!"), 0) << all;
    tree.ExpectAllRepaired();
    tree.ExpectEachOldOrNew();
  }
}

// One test case: its name becomes part of the test's name, and `run` does the work. As `run`
// returns void, ASSERT and GTEST_SKIP may be used in it; they leave only the scenario's function.
struct Scenario {
  const char* name;
  std::function<void()> run;
};

const Scenario kScenarios[] = {
    {"ParallelRunsOnHardLinkedLayeredPrograms", [] { ParallelRuns(true); }},
    {"ParallelRunsOnLayeredPrograms", [] { ParallelRuns(false); }},

    {"AclsAttributesFlagsAndModeAreCarried",
     [] {
       RepairTree tree;
       tree.Add("F.EXE", 2000, {438}, {}, 04775);
       const std::string f = tree / "F.EXE";
       // The mask is wider than the owning group's entry on purpose. With an ACL the group bits of
       // the mode show the mask, so the mode reads 775 while group:: is only r-x.
       acl_t acl = ::acl_from_text("u::rwx,u:nobody:rw-,g::r-x,m::rwx,o::r-x");
       ASSERT_NE(acl, nullptr);
       ASSERT_EQ(::acl_set_file(f.c_str(), ACL_TYPE_ACCESS, acl), 0);
       ::acl_free(acl);
       ASSERT_EQ(::setxattr(f.c_str(), "user.origin", "x", 1, 0), 0);
       // On a file with an ACL, chmod writes the group bits to the mask, so this keeps m::rwx and
       // leaves group::r-x alone, while setting the set-user-ID bit.
       ASSERT_EQ(::chmod(f.c_str(), 04775), 0);
       // Not every file system takes these flags; the result decides whether they are compared
       // after the repair.
       const bool flags = SetFlags(f, FS_NODUMP_FL | FS_NOATIME_FL);
       const std::string acl_before = AclText(f);
       const auto xattrs_before = Xattrs(f);
       const int flags_before = Flags(f);
       const ino_t inode = StatOf(f).st_ino;

       const test::RunResult r = Run(tree, {"-r"});
       EXPECT_TRUE(Contains(r.output, "F.EXE")) << r.output;
       EXPECT_TRUE(Contains(r.output, "Velkor.438 removed!")) << r.output;
       tree.ExpectAllRepaired();
       const struct stat after = StatOf(f);
       EXPECT_NE(after.st_ino, inode);  // replaced, with everything carried
       EXPECT_EQ(after.st_mode & 07777, 04775u);
       EXPECT_EQ(AclText(f), acl_before);
       // A replacement built from the mode bits alone would have turned the mask's rwx into the
       // group's own rights.
       EXPECT_TRUE(Contains(AclText(f), "group::r-x"));  // not the mask's rwx
       EXPECT_EQ(Xattrs(f), xattrs_before);
       if (flags) {
         EXPECT_EQ(Flags(f), flags_before);
       }
     }},

    {"SambaShareAttributesAreCarried",
     [] {
       RepairTree tree;
       tree.Add("S.EXE", 2000, {666});
       const std::string f = tree / "S.EXE";
       ASSERT_EQ(::setxattr(f.c_str(), "user.DOSATTRIB", "0x20", 4, 0), 0);
       // The length 7 is given by hand because the second byte is zero. Setting a security
       // attribute can be refused; the snapshot below is taken afterwards, so the comparison holds
       // either way, and the skip comes only after user.DOSATTRIB has been checked.
       const bool ntacl =
           ::setxattr(f.c_str(), "security.NTACL", "\x04\x00ntacl", 7, 0) == 0;
       const auto before = Xattrs(f);
       (void)Run(tree, {"-r"});
       tree.ExpectAllRepaired();
       EXPECT_EQ(Xattrs(f), before);
       if (!ntacl) GTEST_SKIP() << "security.* needs privilege here";
     }},

    {"EraseOfAHardLinkToAFileOutsideTheTree",
     [] {
       RepairTree tree;
       testing::TempDir outside;
       const samples::Bytes infected =
           samples::InfectMz(samples::CleanMz(2000), 438);
       outside.Write("KEEP.EXE", infected);
       // Both names now lead to one inode, so anything written through IN.EXE would show in
       // KEEP.EXE. Hard links cannot cross file systems, so both directories must be on the same
       // one.
       ASSERT_EQ(
           ::link((outside / "KEEP.EXE").c_str(), (tree / "IN.EXE").c_str()),
           0);
       const test::RunResult r = Run(tree, {"-d"});
       EXPECT_TRUE(Contains(r.output, "IN.EXE")) << r.output;
       EXPECT_FALSE(Contains(r.output, "delete failed!")) << r.output;
       EXPECT_FALSE(tree.Leftovers().size());
       EXPECT_NE(::access((tree / "IN.EXE").c_str(), F_OK),
                 0);                                   // its name goes
       EXPECT_EQ(outside.Read("KEEP.EXE"), infected);  // its content stays
       // Down from two links to one: the erase took away a name and nothing else.
       EXPECT_EQ(StatOf(outside / "KEEP.EXE").st_nlink, 1u);
     }},

    {"EraseThatCannotBeDoneIsSaid",
     [] {
       RepairTree tree;
       tree.Add("STUCK.EXE", 2000, {434});
       tree.Add("GONE.EXE", 2000, {511});
       const std::string stuck = tree / "STUCK.EXE";
       // An immutable file cannot be unlinked, even by root, which makes the erase fail
       // dependably. Setting the flag needs privilege, hence the skip.
       if (!SetFlags(stuck, FS_IMMUTABLE_FL)) {
         GTEST_SKIP() << "no immutable files here";
       }
       const test::RunResult r = Run(tree, {"-d"});
       // Cleared before any other check, since the file could not be removed with its tree while
       // the flag is set.
       ASSERT_TRUE(ClearFlags(stuck, FS_IMMUTABLE_FL));
       EXPECT_TRUE(Contains(r.output, "Velkor.434 delete failed!")) << r.output;
       EXPECT_TRUE(Contains(r.error_output,
                            "velkscan: " + stuck + ": could not be erased"))
           << r.error_output;
       // Both detections count as infected, and the successful erase of GONE.EXE does not count as
       // cleaned.
       EXPECT_TRUE(Contains(r.output, "2 infected, 0 cleaned.")) << r.output;
       EXPECT_EQ(tree.StateOf(tree.Programs()[0]), 0);
       EXPECT_NE(::access((tree / "GONE.EXE").c_str(), F_OK), 0);
     }},

    {"LeftoverOfAKilledRunIsReportedAndRemoved",
     [] {
       if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child";
       RepairTree tree;
       tree.Add("K.EXE", 2000, {438});
       // Stops the repair at its first unlinkat whose name, the call's second argument, begins
       // with the prefix. The kill comes before the call takes effect, so the file that was about
       // to be removed stays behind.
       test::StopRule rule;
       rule.syscall = SYS_unlinkat;
       rule.match = [](const test::SyscallEntry& e) {
         return e.Text(1).rfind(".velkscan-repair-", 0) == 0;
       };
       rule.action = test::StopAction::kKillBefore;  // the kill -9
       const test::StoppedRun killed =
           test::RunStopped({testing::VelkscanBinary(), tree.Root(), "-r"},
                            rule, {{}, tree.Work()});
       ASSERT_TRUE(killed.stopped);
       // The infected original under its copy's name, and the record.
       const std::vector<std::string> left = tree.Leftovers();
       ASSERT_EQ(left.size(), 2u);
       const auto line = [&](const std::string& name) {
         return "velkscan: " + (tree / name) +
                ": left by an interrupted repair";
       };
       // Without -r the leftovers are only reported. The second pass shows that the first left
       // them in place, and the list must be the same after each.
       for (const char* all : {"", "-a"}) {
         const test::RunResult r =
             all[0] != '\0' ? Run(tree, {all}) : Run(tree, {});
         for (const std::string& name : left) {
           EXPECT_TRUE(Contains(r.error_output, line(name) + ", kept"))
               << r.error_output;
         }
         EXPECT_EQ(tree.Leftovers(), left);
       }
       const test::RunResult clear = Run(tree, {"-r"});
       for (const std::string& name : left) {
         EXPECT_TRUE(Contains(clear.error_output, line(name) + ", cleared up"))
             << clear.error_output;
       }
       tree.ExpectAllRepaired();
     }},

    {"FileSizeLimitNeitherEndsTheRunNorLosesAFile",
     [] {
       RepairTree tree;
       // Six programs with two layers each give the 12 infected and 12 cleaned expected below.
       for (int i = 0; i < 6; ++i) {
         tree.Add("F" + std::to_string(i) + ".EXE", 2000, {434, 666});
       }
       // 1,024 bytes: no copy of a program fits, a recovery record does.
       test::RunOptions options;
       options.working_directory = tree.Work();
       options.separate_error = true;
       options.timeout = kRunLimit;
       // The words after the command string become $0, the program, and $1, the tree. With exec
       // the program replaces the shell under the same limit, so the signal in the result is the
       // program's own.
       const test::RunResult r = test::RunProgram(
           {"/bin/bash", "-c", "ulimit -f 1 && exec \"$0\" \"$1\" -r",
            testing::VelkscanBinary(), tree.Root()},
           options);
       // Writing past the limit raises SIGXFSZ, which ends a process by default; zero shows that
       // the run got through it.
       EXPECT_EQ(r.signal, 0) << r.output;
       EXPECT_TRUE(Contains(r.output, "Statistics")) << r.output;
       EXPECT_TRUE(Contains(r.output, "12 infected, 12 cleaned.")) << r.output;
       tree.ExpectAllRepaired();
     }},

    {"ChecksNeverOpenForWriting",
     [] {
       RepairTree tree;
       tree.Add("A.EXE", 2000, {438});
       tree.Add("SUB/B.EXE", 2500, {434});
       ASSERT_TRUE(
           testing::WriteFileBytes(tree / "CLEAN.EXE", samples::CleanMz(3000)));
       // Created after the sample files are written, so that their own events are not counted.
       // Non-blocking, so reading an empty queue returns an error at once and ends the loop in
       // `events`.
       const int watch = ::inotify_init1(IN_NONBLOCK);
       ASSERT_GE(watch, 0);
       const std::uint32_t changes = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;
       ASSERT_GE(::inotify_add_watch(watch, tree.Root().c_str(), changes), 0);
       // A watch on a directory does not cover its subdirectories, so SUB needs one of its own.
       ASSERT_GE(::inotify_add_watch(watch, (tree / "SUB").c_str(), changes),
                 0);
       // Empties the queue and returns the number of events in it. Each call therefore covers only
       // what happened since the last one; the call after the repair throws away that run's own
       // writes.
       const auto events = [&] {
         int n = 0;
         char buffer[8192];
         for (;;) {
           const ssize_t got = ::read(watch, buffer, sizeof buffer);
           if (got <= 0) break;
           for (ssize_t at = 0; at < got;) {
             const auto* e =
                 reinterpret_cast<const inotify_event*>(buffer + at);
             // Events vary in length: a fixed header, then `len` bytes of name with its padding.
             at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
             ++n;
           }
         }
         return n;
       };
       (void)Run(tree, {});
       (void)Run(tree, {"-a"});
       EXPECT_EQ(events(), 0) << "a plain scan was seen writing";
       (void)Run(tree, {"-r"});
       tree.ExpectAllRepaired();
       (void)events();
       (void)Run(tree, {"-r"});  // nothing left to repair
       EXPECT_EQ(events(), 0) << "a scan of clean files was seen writing";
       ::close(watch);
     }},

    {"TimeStampsAreKeptExactly",
     [] {
       // Without the zone file the TZ setting would fall back to UTC, and the expected local dates
       // would not hold.
       if (::access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) {
         GTEST_SKIP() << "no zone data";
       }
       RepairTree tree;
       struct Stamp {
         const char* name;
         timespec was;
         timespec wanted;
       };
       // 2021-10-31 00:30 UTC and 01:30 UTC are both 02:30 in Berlin, the
       // hour the change back to winter time repeats.
       const std::vector<Stamp> stamps = {
           {"OLD.EXE", {170000000, 123456789}, {170000000, 123456789}},
           {"FIRST.EXE", {1635640200, 1}, {1635640200, 1}},
           {"SECOND.EXE", {1635643800, 999999999}, {1635643800, 999999999}},
           // 2150-09-11 13:34:56.5 in Berlin, the virus's mark: 2050-09-11
           // 13:34:56.5; 2080-06-27 12:40 becomes 1980-06-27 12:40.
           {"MARKED.EXE", {5702182496, 500000000}, {2546508896, 500000000}},
           {"MARK2080.EXE", {3486710400, 7}, {330950400, 7}},
       };
       for (const Stamp& s : stamps) {
         tree.Add(s.name, 2000, {438});
         // Access and modification time are both set; only the modification time is compared
         // afterwards.
         const timespec times[2] = {s.was, s.was};
         ASSERT_EQ(::utimensat(AT_FDCWD, (tree / s.name).c_str(), times, 0), 0);
       }
       test::RunOptions berlin;
       berlin.environment = {{"TZ", "Europe/Berlin"}};
       (void)Run(tree, {"-r"}, berlin);
       tree.ExpectAllRepaired();
       for (const Stamp& s : stamps) {
         SCOPED_TRACE(s.name);
         const struct stat st = StatOf(tree / s.name);
         EXPECT_EQ(st.st_mtim.tv_sec, s.wanted.tv_sec);
         EXPECT_EQ(st.st_mtim.tv_nsec, s.wanted.tv_nsec);
       }
     }},
};

class Hostile : public ::testing::TestWithParam<Scenario> {};

TEST_P(Hostile, NothingIsLost) {
  const auto start = std::chrono::steady_clock::now();
  GetParam().run();
  // Bounds the scenario as a whole, where several runs could each stay within their own limit. It
  // is judged only after the scenario returns and does not interrupt it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

INSTANTIATE_TEST_SUITE_P(Velkscan, Hostile, ::testing::ValuesIn(kScenarios),
                         [](const auto& test_info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name must be unique, so a new scenario's name has to follow
                           // that.
                           return std::string(test_info.param.name);
                         });

}  // namespace
}  // namespace velk
