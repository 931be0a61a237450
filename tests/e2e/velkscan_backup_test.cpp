// Backups, quarantine and restore, with the real program: --backup and
// --move keep every original before a repair, an erase or a move, and
// --restore puts it back exactly (bytes, mode, owner, nanosecond times, an
// ACL, a user attribute) while the file is what the run left. A backup
// that cannot be made stops the change; a kill at any call of a backup or
// of a restore loses nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "sample_builder.h"
#include "support/repair_tree.h"
#include "support/syscall_stop.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

using Json = nlohmann::json;
using test::StopAction;
using test::StopRule;
using test::SyscallEntry;
using testing::RepairTree;

// Runs the real program over small trees of infected files, with the backup store beside the tree,
// and compares snapshots taken before the run, after it and after a restore. Decorate gives a file
// metadata that no new file would get, and Take records it, so a restore that loses any of it
// shows up as a difference. Failures and kills are injected through a StopRule, which picks a
// system call by its number and by the path it works on; those tests are skipped where a child
// cannot be traced. The trees change owners, so the tests need the right to give files away.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
// The sizes are compared first because the subtraction is unsigned: with a text shorter than the
// ending it would wrap round, and compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Everything of a file that a restore must give back.
struct Snapshot {
  // While this is false the other fields keep their defaults, so two snapshots of absent files are
  // equal.
  bool exists = false;
  std::vector<std::uint8_t> bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  timespec atime{};
  timespec mtime{};
  std::vector<std::pair<std::string, std::string>> xattrs;

  // timespec has no comparison of its own, so the times are compared part by part. The ACL is
  // covered by xattrs. A field added to the struct has to be added here too, or a difference in it
  // goes unnoticed.
  friend bool operator==(const Snapshot& a, const Snapshot& b) {
    return a.exists == b.exists && a.bytes == b.bytes && a.mode == b.mode &&
           a.uid == b.uid && a.gid == b.gid &&
           a.atime.tv_sec == b.atime.tv_sec &&
           a.atime.tv_nsec == b.atime.tv_nsec &&
           a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec && a.xattrs == b.xattrs;
  }
};

// Lets GoogleTest print a readable snapshot when a comparison fails. Contents are shown as a byte
// count and attributes by name only, so two snapshots can print alike and still differ.
std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
  out << (s.exists ? "file" : "absent") << " " << s.bytes.size()
      << " bytes, mode " << std::oct << s.mode << std::dec << ", " << s.uid
      << ":" << s.gid << ", atime " << s.atime.tv_sec << "." << s.atime.tv_nsec
      << ", mtime " << s.mtime.tv_sec << "." << s.mtime.tv_nsec << ",";
  for (const auto& [name, value] : s.xattrs) out << " " << name;
  return out;
}

// Taken without reading the file through its name first: its status and
// attributes, then its bytes through a descriptor opened O_NOATIME.
Snapshot Take(const std::string& path) {
  Snapshot s;
  struct stat st {};
  // lstat looks at the name itself and does not follow a link. A failure of any kind is reported
  // as an absent file.
  if (::lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  // Keeps the permission, set-id and sticky bits and drops the file type.
  s.mode = st.st_mode & 07777;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.atime = st.st_atim;
  s.mtime = st.st_mtim;
  char names[4096];
  // The kernel returns the names one after another, each ended by a zero byte. On failure the size
  // is -1 and the loop does not run.
  const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size;) {
    const std::string name(names + at);
    // Steps over the name and its zero byte: "user.origin" has 11 characters, so the next name
    // begins 12 further on.
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t n =
        ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    // An attribute that cannot be read, or whose value is longer than the buffer, is left out of
    // the snapshot.
    if (n >= 0) {
      s.xattrs.emplace_back(name,
                            std::string(value, static_cast<std::size_t>(n)));
    }
  }
  // The order in which a file system lists attributes means nothing, and a restored file may list
  // them differently; sorting makes the comparison independent of it.
  std::sort(s.xattrs.begin(), s.xattrs.end());
  // Linux grants O_NOATIME only to the file's owner or a privileged process. If the open fails,
  // the bytes stay empty while the status fields are still filled in.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  if (fd >= 0) {
    std::uint8_t buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      s.bytes.insert(s.bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
  }
  return s;
}

// Works on its own copy, for comparisons in which the access time may rightly have moved.
Snapshot WithoutAccessTime(Snapshot s) {
  s.atime = {};
  return s;
}

// An access ACL: the owner rw-, user 65534 r--, the group r--, mask r--,
// others nothing (the mode's bits 0640), as the kernel stores it.
std::string AclValue() {
  std::string value;
  // Appends the low byte first, as the attribute's format wants it on every machine: put(4, 2)
  // adds the bytes 04 00.
  auto put = [&value](std::uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      value += static_cast<char>((x >> (8 * i)) & 0xFF);
    }
  };
  put(2, 4);  // version
  // The id of the entries that name no particular user or group.
  const std::uint32_t none = 0xFFFFFFFF;
  const struct {
    std::uint16_t tag, perm;
    std::uint32_t id;
  } entries[] = {{0x01, 6, none},
                 {0x02, 4, 65534},
                 {0x04, 4, none},
                 {0x10, 4, none},
                 {0x20, 0, none}};
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  // 44 bytes: 4 for the version and five entries of 2 + 2 + 4.
  return value;
}

// Metadata a restore has to put back, none of it what a new file gets:
// an owner, a mode, an ACL, a user attribute, and times to the
// nanosecond. The access time lies ahead, so that no read under relatime
// moves it on.
void Decorate(const std::string& path) {
  // Giving a file to another owner takes privilege, so an ordinary user's run stops here.
  ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Setting an access ACL also rewrites the mode's group bits from the ACL's mask. The mask is
  // r--, so the mode stays at the 0640 just set, which the index is checked against later.
  const std::string acl = AclValue();
  ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", acl.data(),
                       acl.size(), 0),
            0)
      << std::strerror(errno);
  ASSERT_EQ(::setxattr(path.c_str(), "user.origin", "disk 3", 6, 0), 0)
      << std::strerror(errno);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The nanoseconds use all nine digits on purpose: a restore that kept only microseconds would
  // turn 123456789 into 123456000 and fail the comparison.
  const timespec times[2] = {{now.tv_sec + 3600, 987654321},
                             {981173106, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Reads the store's index, one JSON object to a line, in the order the records were written. A
// last line without a new line is still read. Json::parse throws on a damaged line, so this is for
// indexes that are expected to be whole.
std::vector<Json> IndexOf(const std::string& store) {
  std::vector<Json> records;
  const std::vector<std::uint8_t> bytes =
      testing::ReadFileBytes(store + "/index.ndjson");
  std::string text(bytes.begin(), bytes.end());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    records.push_back(Json::parse(text.substr(at, end - at)));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return records;
}

// The common start: GAME.EXE, infected and decorated, is the file whose full metadata is followed,
// and OTHER.EXE shows what happens to a neighbour. They are added in this order, so they are
// Programs()[0] and [1], and a file that a test adds itself is [2].
class Backups : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Add("GAME.EXE", 2000, {434});
    tree_.Add("OTHER.EXE", 3000, {438});
    // An ASSERT inside Decorate leaves only Decorate; this wrapper makes the set-up stop as well.
    ASSERT_NO_FATAL_FAILURE(Decorate(tree_ / "GAME.EXE"));
    // Taken after the decoration, since this is the state that a restore has to bring back.
    before_ = Take(tree_ / "GAME.EXE");
    other_ = Take(tree_ / "OTHER.EXE");
  }
  test::RunResult Run(const std::vector<std::string>& args) {
    return testing::Velkscan(tree_.Work(), args);
  }
  // Without paths the whole store is restored; with paths, only what they name or what lies below
  // them.
  test::RunResult Restore(const std::vector<std::string>& paths = {}) {
    std::vector<std::string> args{"--restore=" + store_};
    args.insert(args.end(), paths.begin(), paths.end());
    return Run(args);
  }

  RepairTree tree_;
  // Beside the scanned tree and not inside it, because a store within the tree is refused. It uses
  // tree_, which therefore has to be declared before it.
  std::string store_ = tree_.Work() + "/store";
  Snapshot before_;
  Snapshot other_;
};

struct RoundTrip {
  const char* name;
  std::vector<std::string> switches;  // beside the path
  bool move = false;                  // --move=store, else --backup=store
  bool repaired = false;              // the run leaves the clean host
};

// Backups already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BackupRoundTrips : public Backups,
                         public ::testing::WithParamInterface<RoundTrip> {};

// Where -r is joined by -d or --move the file is gone at the end, whatever the repair did on the
// way, so repaired is true for the plain repair alone.
const RoundTrip kRoundTrips[] = {
    {"Repair", {"-r"}, false, true},
    {"Erase", {"-d"}, false, false},
    {"Move", {}, true, false},
    {"RepairThenErase", {"-r", "-d"}, false, false},
    {"RepairThenMove", {"-r"}, true, false},
};

// Follows one file through the whole circle: the run changes it, the store and the JSON record
// must agree about its backup, a restore brings it back, and a second restore finds no work.
TEST_P(BackupRoundTrips, RestoreGivesBackEveryByteAndEveryTime) {
  const RoundTrip& trip = GetParam();
  std::vector<std::string> args{(trip.move ? "--move=" : "--backup=") + store_,
                                "--json", tree_.Root()};
  args.insert(args.end(), trip.switches.begin(), trip.switches.end());
  const test::RunResult run = Run(args);
  ASSERT_EQ(run.exit_code, 0) << run.output << run.error_output;
  EXPECT_EQ(run.error_output, "");

  // The run changed both programs; GAME.EXE's first backup holds it.
  const Snapshot after = Take(tree_ / "GAME.EXE");
  EXPECT_EQ(after.exists, trip.repaired);
  if (trip.repaired) {
    // The last of a program's states is the clean host, with every layer taken off.
    EXPECT_EQ(after.bytes, tree_.Programs()[0].states.back());
  }
  struct stat dir {};
  ASSERT_EQ(::lstat(store_.c_str(), &dir), 0);
  // The store holds people's originals, so nobody but its owner may list or enter it.
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  std::string backup;
  for (const Json& r : IndexOf(store_)) {
    // A file that is changed twice in one run can have several backup records. Only the first was
    // made from the untouched file, so later ones are passed over.
    if (r["type"] == "backup" && EndsWith(r["path"], "/GAME.EXE") &&
        backup.empty()) {
      backup = r["backup"];
      EXPECT_EQ(r["size"], before_.bytes.size());
      // The constant is octal; in the index the number reads 416.
      EXPECT_EQ(r["mode"], 0640);
    }
  }
  ASSERT_FALSE(backup.empty());
  const Snapshot kept = Take(store_ + "/" + backup);
  EXPECT_EQ(kept.bytes, before_.bytes);
  EXPECT_EQ(kept.mode, 0400u) << "never runnable from the store";

  // The record of the detection names the backup and what became of it.
  bool named = false;
  // With --json each line of the output is an object of its own, so the text is cut at the new
  // lines and parsed piece by piece.
  for (std::size_t at = 0; at < run.output.size();) {
    const std::size_t end = run.output.find('\n', at);
    const Json r = Json::parse(run.output.substr(at, end - at));
    at = end + 1;
    if (r["type"] != "detection" || !EndsWith(r["path"], "/GAME.EXE")) {
      continue;
    }
    named = true;
    EXPECT_EQ(r["backup"], backup);
    const bool erases = !trip.repaired;
    // The three fields about removal are there only when the file was to go; after a repair alone
    // the record has none of them.
    EXPECT_EQ(r.contains("erased"), erases) << r;
    if (erases) {
      // Erased and moved exclude each other: under --move the record says moved and not erased,
      // although the file has left the tree in both cases.
      EXPECT_EQ(r["erased"], !trip.move) << r;
      EXPECT_EQ(r["moved"], trip.move) << r;
      EXPECT_EQ(r["erase_failed"], false) << r;
    }
  }
  EXPECT_TRUE(named) << run.output;

  const test::RunResult restore = Restore();
  EXPECT_EQ(restore.exit_code, 0) << restore.output << restore.error_output;
  EXPECT_EQ(restore.error_output, "");
  // The division binds tighter than the plus, so the path is put together first and the message
  // added to it.
  EXPECT_TRUE(Contains(restore.output, tree_ / "GAME.EXE" + ": restored"))
      << restore.output;
  EXPECT_EQ(Take(tree_ / "GAME.EXE"), before_);
  EXPECT_EQ(Take(tree_ / "OTHER.EXE").bytes, other_.bytes);
  EXPECT_TRUE(tree_.Leftovers().empty());

  // Once more: nothing to do, and it says so.
  const test::RunResult again = Restore();
  EXPECT_EQ(again.exit_code, 0) << again.output << again.error_output;
  EXPECT_TRUE(Contains(again.output, "Nothing to restore")) << again.output;
  EXPECT_EQ(Take(tree_ / "GAME.EXE"), before_);
}

// The lambda names each case after its table entry. GoogleTest takes only letters, digits and
// underscores there, so the names in the table have to keep to that.
INSTANTIATE_TEST_SUITE_P(Velkscan, BackupRoundTrips,
                         ::testing::ValuesIn(kRoundTrips),
                         [](const auto& test_info) {
                           return std::string(test_info.param.name);
                         });

TEST_F(Backups, AFileRepairedTwiceComesBackAsItWasBeforeBoth) {
  tree_.Add("TWICE.EXE", 2000, {434, 666});
  // Two layers give three states: [0] carries both, [1] has one left and [2] is the clean host.
  const std::vector<std::uint8_t> infected = tree_.Programs()[2].states[0];
  ASSERT_EQ(Run({"--backup=" + store_, tree_.Root(), "-r"}).exit_code, 0);
  EXPECT_EQ(Take(tree_ / "TWICE.EXE").bytes, tree_.Programs()[2].states[2]);
  int backups = 0;
  for (const Json& r : IndexOf(store_)) {
    // The comparison counts as 0 or 1, so this adds up the matching records.
    backups += r["type"] == "backup" && EndsWith(r["path"], "/TWICE.EXE");
  }
  EXPECT_EQ(backups, 2) << "one for each layer removed";
  const test::RunResult restore = Restore({tree_.Root()});
  EXPECT_EQ(restore.exit_code, 0) << restore.error_output;
  // The two backups hold states [0] and [1]. Restoring the later one would bring back a
  // half-cleaned file, so the earliest has to win.
  EXPECT_EQ(Take(tree_ / "TWICE.EXE").bytes, infected);
  EXPECT_EQ(Take(tree_ / "GAME.EXE"), before_);
}

// Restored, then replaced by its user and repaired by a later run: the
// user's file comes back, not the first run's original.
TEST_F(Backups, ALaterRunsRestoreGivesBackWhatItFound) {
  ASSERT_EQ(Run({"--backup=" + store_, tree_.Root(), "-r"}).exit_code, 0);
  ASSERT_EQ(Restore().exit_code, 0);
  // A host of 2500 bytes instead of 2000, so that this file cannot be mistaken for the first run's
  // original.
  const std::vector<std::uint8_t> replacement =
      samples::InfectMz(samples::CleanMz(2500), 438);
  ASSERT_TRUE(testing::WriteFileBytes(tree_ / "GAME.EXE", replacement));
  ASSERT_EQ(Run({"--backup=" + store_, tree_.Root(), "-r"}).exit_code, 0);
  // Shows that the second run did change the file; otherwise the last check would pass without any
  // restore.
  ASSERT_NE(Take(tree_ / "GAME.EXE").bytes, replacement);
  const test::RunResult restore = Restore();
  EXPECT_EQ(restore.exit_code, 0) << restore.error_output;
  EXPECT_EQ(Take(tree_ / "GAME.EXE").bytes, replacement);
}

// A line cut short by a full disk is passed over; the records after it
// stand.
TEST_F(Backups, ABrokenIndexLineIsPassedOver) {
  // Both files are erased, so they can only come back through records that stand after the broken
  // line.
  ASSERT_EQ(Run({"--backup=" + store_, tree_.Root(), "-d"}).exit_code, 0);
  const std::string index = store_ + "/index.ndjson";
  std::vector<std::uint8_t> bytes = testing::ReadFileBytes(index);
  // The last string is never closed, so the line is no valid JSON. It goes to the front, where a
  // reader that gave up at the first error would restore nothing.
  const std::string broken = "{\"type\":\"backup\",\"backup\":\"x\n";
  bytes.insert(bytes.begin(), broken.begin(), broken.end());
  ASSERT_TRUE(testing::WriteFileBytes(index, bytes));
  // Keeps the rewritten index writable by its owner alone, whatever mode the rewrite gave it.
  ASSERT_EQ(::chmod(index.c_str(), 0600), 0);
  const test::RunResult restore = Restore();
  EXPECT_EQ(restore.exit_code, 0) << restore.error_output;
  EXPECT_EQ(Take(tree_ / "GAME.EXE"), before_);
  EXPECT_EQ(Take(tree_ / "OTHER.EXE").bytes, other_.bytes);
}

// A restore may only replace what the run left behind. One file that has changed since makes the
// exit code 1, but it does not keep the others from being restored.
TEST_F(Backups, RestoreRefusesAFileChangedSinceAndNamesIt) {
  ASSERT_EQ(Run({"--backup=" + store_, tree_.Root(), "-r"}).exit_code, 0);
  // A new version of GAME.EXE written since: it is the user's now.
  const std::vector<std::uint8_t> newer{'M', 'Z', 1, 2, 3};
  ASSERT_TRUE(testing::WriteFileBytes(tree_ / "GAME.EXE", newer));
  const test::RunResult restore = Restore();
  EXPECT_EQ(restore.exit_code, 1) << restore.output;
  EXPECT_TRUE(Contains(restore.error_output,
                       "velkscan: " + tree_ / "GAME.EXE" +
                           ": changed since the run, not restored"))
      << restore.error_output;
  EXPECT_EQ(Take(tree_ / "GAME.EXE").bytes, newer);
  // The other one, untouched since, is restored all the same.
  EXPECT_EQ(Take(tree_ / "OTHER.EXE").bytes, other_.bytes);
}

// Written to while the restore is about to rename: what the writer put
// there stays, and the restore says so.
TEST_F(Backups, RestoreKeepsWhatIsWrittenWhileItWorks) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  ASSERT_EQ(Run({"--backup=" + store_, tree_.Root(), "-r"}).exit_code, 0);
  const std::string game = tree_ / "GAME.EXE";
  std::vector<std::uint8_t> written = Take(game).bytes;
  // Turning over every bit makes the byte differ from the old one whatever it was.
  written[100] ^= 0xFF;
  StopRule rule;
  rule.syscall = SYS_renameat2;
  // Argument 3 of renameat2 is the new name. It may be given as a full path or as a bare name
  // relative to a directory descriptor, so both forms are accepted.
  rule.match = [](const SyscallEntry& e) {
    return EndsWith(e.Text(3), "/GAME.EXE") || e.Text(3) == "GAME.EXE";
  };
  // The child waits at the rename while while_held writes to the file, so the change falls after
  // the restore has prepared its new file and before that file takes the name.
  rule.action = StopAction::kHold;
  rule.while_held = [&] {
    // In place: the same file, other bytes.
    const int fd = ::open(game.c_str(), O_WRONLY);
    // Inside a lambda a failed ASSERT leaves only the lambda; the held run still goes on.
    ASSERT_GE(fd, 0);
    // One byte is replaced, so the size stays the same and cannot give the change away.
    ASSERT_EQ(::pwrite(fd, &written[100], 1, 100), 1);
    ::close(fd);
  };
  const test::StoppedRun run = test::RunStopped(
      {testing::VelkscanBinary(), "--restore=" + store_, tree_ / "GAME.EXE"},
      rule, {{}, tree_.Work()});
  // Without a matching call nothing would have been written in between, and the checks below would
  // prove nothing.
  ASSERT_TRUE(run.stopped);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_TRUE(Contains(run.error_output, "changed while it was restored"))
      << run.error_output;
  EXPECT_EQ(Take(game).bytes, written);
  EXPECT_TRUE(tree_.Leftovers().empty());
  // Exactly the two programs: the restore has cleared away its own temporary file although it gave
  // up.
  EXPECT_EQ(testing::NamesIn(tree_.Root()),
            (std::vector<std::string>{"GAME.EXE", "OTHER.EXE"}));
}

// After an erase the run left no file at all, so anything now under that name belongs to the user
// and must not be replaced.
TEST_F(Backups, RestoreRefusesAFileMadeAgainAfterAnErase) {
  ASSERT_EQ(Run({"--backup=" + store_, tree_.Root(), "-d"}).exit_code, 0);
  const std::vector<std::uint8_t> newer{'n', 'e', 'w'};
  ASSERT_TRUE(testing::WriteFileBytes(tree_ / "GAME.EXE", newer));
  const test::RunResult restore = Restore();
  EXPECT_EQ(restore.exit_code, 1);
  EXPECT_TRUE(Contains(restore.error_output, tree_ / "GAME.EXE"))
      << restore.error_output;
  EXPECT_EQ(Take(tree_ / "GAME.EXE").bytes, newer);
}

TEST_F(Backups, RestoreOfAPathTouchesNothingElse) {
  ASSERT_EQ(Run({"--backup=" + store_, tree_.Root(), "-d"}).exit_code, 0);
  const test::RunResult restore = Restore({tree_ / "OTHER.EXE"});
  EXPECT_EQ(restore.exit_code, 0) << restore.error_output;
  // Its backup is in the store as well, but the path given does not cover it.
  EXPECT_FALSE(Take(tree_ / "GAME.EXE").exists);
  EXPECT_EQ(Take(tree_ / "OTHER.EXE").bytes, other_.bytes);
}

TEST_F(Backups, ADirectoryInTheTreeOrALinkIsRefusedBeforeAnything) {
  // No run has made the store yet, so this link points at nothing; it is refused all the same.
  ASSERT_EQ(::symlink(store_.c_str(), (tree_.Work() + "/link").c_str()), 0);
  // In turn: a directory to be made inside the tree, the tree's own root, and a symbolic link in
  // the place of the store.
  for (const std::string& dir :
       {tree_ / "STORE", tree_.Root(), tree_.Work() + "/link"}) {
    SCOPED_TRACE(dir);
    const test::RunResult run = Run({"--backup=" + dir, tree_.Root(), "-r"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(Contains(run.error_output, "nothing was done"))
        << run.error_output;
    EXPECT_EQ(Take(tree_ / "GAME.EXE"), before_);
  }
  // The refusal comes before the store is created, so no directory is left in the tree.
  EXPECT_FALSE(Take(tree_ / "STORE").exists);
}

TEST_F(Backups, ARestoreTrustsNoIndexAnotherUserCouldWrite) {
  ASSERT_EQ(Run({"--backup=" + store_, tree_.Root(), "-d"}).exit_code, 0);
  // The directory and the index are given away one at a time and taken back at the end of each
  // round, so each has to cause the refusal by itself.
  for (const std::string& path : {store_, store_ + "/index.ndjson"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    const test::RunResult restore = Restore();
    EXPECT_EQ(restore.exit_code, 2) << restore.output;
    EXPECT_TRUE(Contains(restore.error_output, "not trusted"))
        << restore.error_output;
    EXPECT_FALSE(Take(tree_ / "GAME.EXE").exists);
    // User 0 is the owner the store had before, as the tests run with root's rights.
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  }
  // The same store works again once the owner is put back, so nothing but the owner was the reason
  // for the refusals.
  EXPECT_EQ(Restore().exit_code, 0);
  EXPECT_EQ(Take(tree_ / "GAME.EXE"), before_);
}

// On a read-only mount nothing in the tree opens for writing: every
// repair fails, and standard error names each file.
TEST_F(Backups, ARepairThatFailsIsNamedOnStandardError) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  const std::string root = tree_.Root();
  // Imitates the read-only mount by failing matching opens with EROFS. The store lies outside the
  // tree, so backups can still be made and it is the repair itself that fails.
  StopRule read_only;
  read_only.syscall = SYS_openat;
  read_only.action = StopAction::kFail;
  read_only.error = EROFS;
  // Each matching call has to fail; with a single failure another way of opening the file, or the
  // second program, would get through.
  read_only.every = true;
  read_only.match = [root](const SyscallEntry& e) {
    // O_RDONLY is 0 and cannot be tested as a bit, hence the mask. O_TMPFILE contains the bit of
    // O_DIRECTORY, so all its bits are compared; otherwise opening a directory for reading would
    // count as a write.
    const bool writes = (e.args[2] & O_ACCMODE) != O_RDONLY ||
                        (e.args[2] & O_TMPFILE) == O_TMPFILE ||
                        (e.args[2] & O_CREAT) != 0;
    const std::string name = e.Text(1);
    // The tree can be reached in three ways: by an absolute path, by reopening a descriptor
    // through /proc, and by a relative name such as GAME.EXE beside a descriptor of a directory in
    // the tree.
    const bool in_tree = name.rfind(root, 0) == 0 ||
                         name.rfind("/proc/self/fd/", 0) == 0 ||
                         (name[0] != '/' && e.FdPath(0).rfind(root, 0) == 0);
    return writes && in_tree;
  };
  const test::StoppedRun run = test::RunStopped(
      {testing::VelkscanBinary(), "--backup=" + store_, root, "-r"}, read_only,
      {{}, tree_.Work()});
  ASSERT_TRUE(run.stopped) << run.output;
  // A repair that fails does not make the scan itself fail, so the messages are the only sign of
  // it.
  EXPECT_EQ(run.exit_code, 0);
  for (const char* name : {"GAME.EXE", "OTHER.EXE"}) {
    EXPECT_TRUE(Contains(run.error_output, "velkscan: " + tree_ / name +
                                               ": could not be repaired"))
        << run.error_output;
  }
  EXPECT_TRUE(Contains(run.output, "repair failed!")) << run.output;
  EXPECT_EQ(Take(tree_ / "OTHER.EXE").bytes, other_.bytes);
  EXPECT_EQ(Take(tree_ / "GAME.EXE").bytes, before_.bytes);
}

// A plain scan tells of every detection whether -r could repair it.
TEST(JsonRepairable, AKnownLengthInAnMzProgramOnly) {
  testing::TempDir dir;
  // Each of the other two files differs from this one in a single respect: UNKNOWN.EXE has the
  // length 600 instead of 438, and PLAIN.COM has the same length in a COM program.
  dir.Write("KNOWN.EXE", samples::InfectMz(samples::CleanMz(2000), 438));
  dir.Write("UNKNOWN.EXE", samples::InfectMz(samples::CleanMz(2000), 600));
  dir.Write("PLAIN.COM", samples::InfectCom(samples::CleanCom(2000), 438));
  const test::RunResult run =
      testing::Velkscan(dir.Path(), {"--json", dir.Path()});
  std::map<std::string, bool> repairable;
  for (std::size_t at = 0; at < run.output.size();) {
    const std::size_t end = run.output.find('\n', at);
    const Json r = Json::parse(run.output.substr(at, end - at));
    at = end + 1;
    if (r["type"] == "detection") {
      const std::string path = r["path"];
      // Keeps what follows the last slash, so the keys do not depend on where the temporary
      // directory lies.
      repairable[path.substr(path.rfind('/') + 1)] = r["repairable"];
    }
  }
  // Comparing whole maps also fails if one of the files was not detected, or if something else
  // was.
  EXPECT_EQ(repairable, (std::map<std::string, bool>{{"KNOWN.EXE", true},
                                                     {"PLAIN.COM", false},
                                                     {"UNKNOWN.EXE", false}}))
      << run.output;
}

// ---- a backup that cannot be made --------------------------------------

std::function<bool(const SyscallEntry&)> OnBackupFile(std::size_t path_arg) {
  return [path_arg](const SyscallEntry& e) {
    return EndsWith(path_arg == 0 ? e.FdPath(0) : e.Text(path_arg), ".bak");
  };
}
// The same convention as OnBackupFile, for the store's index.
std::function<bool(const SyscallEntry&)> OnIndex(std::size_t path_arg) {
  return [path_arg](const SyscallEntry& e) {
    return EndsWith(path_arg == 0 ? e.FdPath(0) : e.Text(path_arg),
                    "index.ndjson");
  };
}

// Builds a rule in one expression for the tables below. A failure applies to every matching call,
// while a kill happens at the one match that occurrence counts to, starting from 1.
StopRule Rule(long call, std::function<bool(const SyscallEntry&)> match,
              StopAction action, int error = 0, int occurrence = 1) {
  StopRule r;
  r.syscall = call;
  r.match = std::move(match);
  r.action = action;
  r.error = error;
  r.occurrence = occurrence;
  // Both programs in the tree must meet the fault, as must a second try at the same call.
  r.every = action == StopAction::kFail;
  return r;
}

struct FailingBackup {
  const char* name;
  StopRule rule;
};

// The steps of a backup: create, write, sync, record. In CannotIndex the copy itself is complete,
// yet without a record no restore could find it, so it has to count as failed too.
const FailingBackup kFailingBackups[] = {
    {"CannotCreate",
     Rule(SYS_openat, OnBackupFile(1), StopAction::kFail, ENOSPC)},
    {"CannotWrite", Rule(SYS_write, OnBackupFile(0), StopAction::kFail, EIO)},
    {"CannotSync", Rule(SYS_fsync, OnBackupFile(0), StopAction::kFail, EIO)},
    {"CannotIndex", Rule(SYS_write, OnIndex(0), StopAction::kFail, EDQUOT)},
};

class FailingBackups : public Backups,
                       public ::testing::WithParamInterface<FailingBackup> {};

// Without a finished backup neither a repair nor an erase may go ahead, and the file has to be
// named on standard error.
TEST_P(FailingBackups, StopTheChangeAndNameTheFile) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  // Both modes use the same tree and store. That works because the first round must leave the two
  // programs infected and the store without a usable record.
  for (const char* mode : {"-r", "-d"}) {
    SCOPED_TRACE(mode);
    const test::StoppedRun run = test::RunStopped(
        {testing::VelkscanBinary(), "--backup=" + store_, tree_.Root(), mode},
        GetParam().rule, {{}, tree_.Work()});
    ASSERT_TRUE(run.stopped) << run.output;
    // As with other repairs that fail, the scan itself still ends with 0.
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, std::string(mode) == "-r"
                                         ? "repair failed!"
                                         : "delete failed!"))
        << run.output;
    EXPECT_TRUE(Contains(run.error_output,
                         "velkscan: " + tree_ / "GAME.EXE" + ": backup failed"))
        << run.error_output;
    // (The check's stamp, given back on close, sets the access time too,
    // as it does for any repair that fails.)
    EXPECT_EQ(WithoutAccessTime(Take(tree_ / "GAME.EXE")),
              WithoutAccessTime(before_));
    EXPECT_EQ(Take(tree_ / "OTHER.EXE").bytes, other_.bytes);
    // Nothing half made is left indexed, and a restore finds nothing.
    const test::RunResult restore = Restore();
    // This restore runs without the fault, so an empty result comes from the store and not from
    // the injected error.
    EXPECT_EQ(restore.exit_code, 0) << restore.error_output;
    EXPECT_TRUE(Contains(restore.output, "Nothing to restore"))
        << restore.output;
    EXPECT_EQ(Take(tree_ / "GAME.EXE").bytes, before_.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Velkscan, FailingBackups,
                         ::testing::ValuesIn(kFailingBackups),
                         [](const auto& test_info) {
                           return std::string(test_info.param.name);
                         });

// ---- kills -------------------------------------------------------------

// Each call of a backup (-r, -d or --move), or of a restore, at which a
// run is killed, before or after it.
struct KillPoint {
  const char* name;
  long call;
  std::function<bool(const SyscallEntry&)> match;
  // Which of the matching calls is meant, counted from 1.
  int occurrence = 1;
  bool repairs_only = false;  // a call of the repair's own commit
  bool erases_only = false;   // a call of the erase
};

// Looks only at the last part of a path, so it serves bare names and full paths alike. The prefix
// is 13 characters long; a change to it has to change the number as well.
bool RestoreTemp(const std::string& text) {
  const std::size_t slash = text.rfind('/');
  return text.compare(slash == std::string::npos ? 0 : slash + 1, 13,
                      ".velkrestore-") == 0;
}
// For calls that take the restore's temporary file as a descriptor.
std::function<bool(const SyscallEntry&)> OnRestoreFile() {
  return [](const SyscallEntry& e) { return RestoreTemp(e.FdPath(0)); };
}
// For calls that take a path; index is the position of that argument.
std::function<bool(const SyscallEntry&)> OnRestoreName(std::size_t index) {
  return [index](const SyscallEntry& e) { return RestoreTemp(e.Text(index)); };
}
// Relies on the tests calling their store directory "store".
std::function<bool(const SyscallEntry&)> OnStoreDir() {
  return [](const SyscallEntry& e) { return EndsWith(e.FdPath(0), "/store"); };
}
// Relies on the scanned tree's root directory being called "tree".
std::function<bool(const SyscallEntry&)> OnTreeDir() {
  return [](const SyscallEntry& e) { return EndsWith(e.FdPath(0), "/tree"); };
}

const std::vector<KillPoint>& BackupKillPoints() {
  // The index is written twice for a changed file: first the record of the backup, then the record
  // of what the run left. WriteWhatWasLeft therefore waits for the second write, which is the
  // right one only while the tree holds a single program with one layer.
  static const std::vector<KillPoint> kPoints = {
      {"CreateBackup", SYS_openat, OnBackupFile(1)},
      {"WriteBackup", SYS_write, OnBackupFile(0)},
      {"SyncBackup", SYS_fsync, OnBackupFile(0)},
      {"SyncStore", SYS_fsync, OnStoreDir()},
      {"OpenIndex", SYS_openat, OnIndex(1)},
      {"WriteIndex", SYS_write, OnIndex(0)},
      {"SyncIndex", SYS_fsync, OnIndex(0)},
      // The change itself, the backup made: then what it left is told.
      {"ExchangeTheRepair", SYS_renameat2,
       [](const SyscallEntry& e) {
         // Argument 1 is the old name: the repaired copy is recognised by its prefix just as it is
         // about to take the program's place.
         return e.Text(1).rfind(".velkscan-repair-", 0) == 0;
       },
       1, true, false},
      {"Erase", SYS_unlinkat,
       [](const SyscallEntry& e) { return e.Text(1) == "GAME.EXE"; }, 1, false,
       true},
      {"WriteWhatWasLeft", SYS_write, OnIndex(0), 2},
  };
  return kPoints;
}

const std::vector<KillPoint>& RestoreKillPoints() {
  // Each run is killed at one point only, so the test does not depend on the order of the table.
  // RenameIntoPlace matches the temporary file as the old name. RemoveOldFile matches the same
  // kind of name, since after an exchange the old program is what carries it.
  static const std::vector<KillPoint> kPoints = {
      {"CreateNewFile", SYS_openat, OnRestoreName(1)},
      {"WriteNewFile", SYS_write, OnRestoreFile()},
      {"GiveOwner", SYS_fchown, OnRestoreFile()},
      {"GiveAttribute", SYS_fsetxattr, OnRestoreFile()},
      {"GiveMode", SYS_fchmod, OnRestoreFile()},
      {"GiveTimes", SYS_utimensat, OnRestoreFile()},
      {"SyncNewFile", SYS_fsync, OnRestoreFile()},
      {"RenameIntoPlace", SYS_renameat2, OnRestoreName(1)},
      {"RemoveOldFile", SYS_unlinkat, OnRestoreName(1)},
      {"SyncDirectory", SYS_fsync, OnTreeDir()},
  };
  return kPoints;
}

// After a kill of the run: GAME.EXE unchanged, or its backup complete
// (every byte of it, by its size and SHA-256) and indexed.
void ExpectUnchangedOrBackedUp(const std::string& store, const Snapshot& was,
                               const Snapshot& now) {
  // Returns before the index is read, because a run killed early may not have written one yet.
  if (now == was) return;
  bool indexed = false;
  for (const Json& r : IndexOf(store)) {
    if (r["type"] != "backup" || !EndsWith(r["path"], "/GAME.EXE")) continue;
    const Snapshot kept = Take(store + "/" + r["backup"].get<std::string>());
    // The copy is compared byte for byte with the original, and the recorded size has to agree. A
    // record whose file is missing or cut short does not count as a backup.
    indexed = kept.bytes == was.bytes && r["size"] == was.bytes.size();
  }
  EXPECT_TRUE(indexed) << "changed without a complete, indexed backup";
}

// Has no members on purpose: each kill needs a tree and a store that no earlier kill has touched.
class BackupKills : public ::testing::Test {};

// The order that must hold is backup, record, change. Each kill cuts the run at one call and then
// asks whether the original can still be had, from the tree or from the store.
TEST_F(BackupKills, AfterAKillAtAnyCallTheFileIsUnchangedOrBackedUp) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  struct Way {
    const char* option;
    const char* mode;
  };
  for (const Way way : {Way{"--backup=", "-r"}, Way{"--backup=", "-d"},
                        Way{"--move=", nullptr}}) {
    // Every way uses nine of the ten points, because the exchange belongs to -r alone and the
    // erase to the other two. With a kill before and after each, that makes 3 * 9 * 2 = 54 runs.
    for (const KillPoint& point : BackupKillPoints()) {
      // The mode is null for --move, and a std::string must not be built from null, so that is
      // tested first.
      const bool repairs = way.mode != nullptr && std::string(way.mode) == "-r";
      if ((point.repairs_only && !repairs) || (point.erases_only && repairs)) {
        continue;
      }
      // Killed before, the call has had no effect; killed after, it has taken effect but the
      // program could not act on it. Both sides of each step are covered in this way.
      for (const StopAction action :
           {StopAction::kKillBefore, StopAction::kKillAfter}) {
        SCOPED_TRACE(
            std::string(way.option) + (way.mode ? way.mode : "") + " " +
            point.name +
            (action == StopAction::kKillBefore ? " before" : " after"));
        RepairTree tree;
        tree.Add("GAME.EXE", 2000, {434});
        ASSERT_NO_FATAL_FAILURE(Decorate(tree / "GAME.EXE"));
        const Snapshot was = Take(tree / "GAME.EXE");
        const std::string store = tree.Work() + "/store";
        std::vector<std::string> args{testing::VelkscanBinary(),
                                      way.option + store, tree.Root()};
        if (way.mode != nullptr) args.emplace_back(way.mode);
        const test::StoppedRun run = test::RunStopped(
            args, Rule(point.call, point.match, action, 0, point.occurrence),
            {{}, tree.Work()});
        // Keeps the table honest: a point whose call no longer happens would otherwise pass
        // without testing anything.
        ASSERT_TRUE(run.stopped) << "the call was never made";
        ASSERT_EQ(run.signal, SIGKILL);
        ExpectUnchangedOrBackedUp(store, was, Take(tree / "GAME.EXE"));
        // Whatever the point, a restore then gives back the original.
        const test::RunResult restore =
            testing::Velkscan(tree.Work(), {"--restore=" + store});
        // This also holds for a kill before the backup file was created, when the store has
        // nothing to give back and the file is still the original.
        EXPECT_EQ(restore.exit_code, 0) << restore.error_output;
        EXPECT_EQ(Take(tree / "GAME.EXE"), was);
      }
    }
  }
}

// A restore has to be repeatable: whatever a killed one leaves behind, a second one with the same
// store must reach the same end.
TEST_F(BackupKills, ARestoreKilledAtAnyCallEndsExactlyWhenRunAgain) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  for (const char* mode : {"-r", "-d"}) {
    for (const KillPoint& point : RestoreKillPoints()) {
      // The erase's restore exchanges nothing and leaves no old file.
      if (std::string(mode) == "-d" &&
          std::string(point.name) == "RemoveOldFile") {
        continue;
      }
      for (const StopAction action :
           {StopAction::kKillBefore, StopAction::kKillAfter}) {
        SCOPED_TRACE(
            std::string(mode) + " " + point.name +
            (action == StopAction::kKillBefore ? " before" : " after"));
        RepairTree tree;
        tree.Add("GAME.EXE", 2000, {434});
        ASSERT_NO_FATAL_FAILURE(Decorate(tree / "GAME.EXE"));
        const Snapshot was = Take(tree / "GAME.EXE");
        const std::string store = tree.Work() + "/store";
        // An undisturbed run first, so that the store is complete and only the restore is cut
        // short.
        ASSERT_EQ(testing::Velkscan(tree.Work(),
                                    {"--backup=" + store, tree.Root(), mode})
                      .exit_code,
                  0);
        // For -r this is the clean host; for -d the file is absent and the snapshot has no bytes.
        const Snapshot left = Take(tree / "GAME.EXE");
        const test::StoppedRun run = test::RunStopped(
            {testing::VelkscanBinary(), "--restore=" + store},
            Rule(point.call, point.match, action), {{}, tree.Work()});
        ASSERT_TRUE(run.stopped) << "the call was never made";
        ASSERT_EQ(run.signal, SIGKILL);
        // Killed: the file is as the run left it, or wholly restored.
        const Snapshot now = Take(tree / "GAME.EXE");
        // The left state is compared by its bytes, but a restored file has to match the whole
        // snapshot: original bytes under the name with the wrong owner, mode or times would mean
        // that it was put in place too early.
        EXPECT_TRUE(now.bytes == left.bytes || now == was) << now;
        const test::RunResult again =
            testing::Velkscan(tree.Work(), {"--restore=" + store});
        // Ends with 0 whether there was work left to do or the killed restore had already done all
        // of it.
        EXPECT_EQ(again.exit_code, 0) << again.error_output;
        EXPECT_EQ(Take(tree / "GAME.EXE"), was);
        // The second restore also has to remove the temporary file that the killed one could not
        // clear away.
        EXPECT_EQ(testing::NamesIn(tree.Root()),
                  std::vector<std::string>{"GAME.EXE"});
      }
    }
  }
}

}  // namespace
}  // namespace velk
