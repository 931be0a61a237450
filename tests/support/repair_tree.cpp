// Trees of infected programs and the checks that nothing was lost.
#include "support/repair_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "sample_builder.h"

namespace velk::testing {
namespace {

// Recovery records begin with this too (see RecordBeside), so Leftovers lists them as well.
constexpr const char* kLeftoverPrefix = ".velkscan-";

bool IsLeftover(const std::string& name) {
  return name.rfind(kLeftoverPrefix, 0) == 0;
}

// Walks the tree depth first. `root` stays fixed while `relative` grows, so what is found is named
// relative to the root. lstat keeps the walk from following a symbolic link to a directory, and a
// name that is gone by the time it is looked at is skipped. A directory is entered, never
// reported, whatever its name.
void Collect(const std::string& root, const std::string& relative,
             std::vector<std::string>& found) {
  const std::string here = relative.empty() ? root : root + "/" + relative;
  for (const std::string& name : NamesIn(here)) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    if (::lstat((root + "/" + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Collect(root, path, found);
    } else if (IsLeftover(name)) {
      found.push_back(path);
    }
  }
}

std::string RecordBeside(const std::string& root, const std::string& name) {
  const std::size_t slash = name.rfind('/');
  // The slash stays with the directory: "sub/a.exe" gives "sub/" and "a.exe", so the record is
  // "sub/.velkscan-record-a.exe" under the root. A name without a slash has an empty directory
  // part.
  const std::string dir =
      slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string leaf =
      slash == std::string::npos ? name : name.substr(slash + 1);
  return root + "/" + dir + ".velkscan-record-" + leaf;
}

// The program as a repair in place leaves it between its two writes:
// the next state's head (the header fields), the old body still on.
FileBytes HalfDone(const FileBytes& from, const FileBytes& to) {
  FileBytes half = from;
  // Only the first 24 bytes change and the length stays that of `from`. Both states must hold at
  // least 24 bytes.
  std::copy_n(to.begin(), 24, half.begin());
  return half;
}

void MakeParents(const std::string& root, const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return;
  // The error is not looked at here; a directory that could not be made shows in the write or link
  // that follows.
  std::error_code error;
  std::filesystem::create_directories(root + "/" + name.substr(0, slash),
                                      error);
}

}  // namespace

// Both paths are built from `dir_`, so it must stay declared before them in the class.
RepairTree::RepairTree()
    : root_(dir_.Path() + "/tree"), work_(dir_.Path() + "/work") {
  dir_.MakeDir("tree");
  dir_.MakeDir("work");
}

void RepairTree::Add(const std::string& name, std::size_t host_size,
                     const std::vector<std::size_t>& layers,
                     const std::vector<std::string>& links, mode_t mode) {
  Program p{name, {}, links, mode};
  p.states.push_back(samples::CleanMz(host_size));
  for (const std::size_t length : layers) {
    // Each layer goes around the newest state, which is always in front. Layers {a, b} give three
    // states: b around a around the host, then a around the host, then the host. Removing one
    // layer thus moves the index up by one.
    p.states.insert(p.states.begin(),
                    samples::InfectMz(p.states.front(), length));
  }
  MakeParents(root_, name);
  // A failed ASSERT returns from Add, so the program is not entered in `programs_` and later
  // checks do not look for it.
  ASSERT_TRUE(WriteFileBytes(root_ + "/" + name, p.states.front())) << name;
  // The mode is set after the write, since it may forbid writing, and by chmod, which the umask
  // does not alter.
  ASSERT_EQ(::chmod((root_ + "/" + name).c_str(), mode), 0);
  for (const std::string& link : links) {
    MakeParents(root_, link);
    ASSERT_EQ(
        ::link((root_ + "/" + name).c_str(), (root_ + "/" + link).c_str()), 0)
        << link;
  }
  programs_.push_back(std::move(p));
}

std::vector<std::string> RepairTree::Leftovers() const {
  std::vector<std::string> found;
  Collect(root_, "", found);
  return found;
}

int RepairTree::StateOf(const Program& program) const {
  const FileBytes now = ReadFileBytes(root_ + "/" + program.name);
  // Index 0 is the program as written and the last index the clean host.
  for (std::size_t i = 0; i < program.states.size(); ++i) {
    if (now == program.states[i]) return static_cast<int>(i);
  }
  return -1;
}

void RepairTree::ExpectEachOldOrNew(bool half_done_with_record) const {
  for (const Program& p : programs_) {
    SCOPED_TRACE(p.name);
    const std::string path = root_ + "/" + p.name;
    const FileBytes now = ReadFileBytes(path);
    bool good = StateOf(p) >= 0;
    if (!good && half_done_with_record &&
        ::access(RecordBeside(root_, p.name).c_str(), F_OK) == 0) {
      // Each state is paired with the one that follows it, so a program with no layers has no
      // half-done form. The record must exist as well, because without it such a mix could not be
      // told from damage.
      for (std::size_t i = 0; i + 1 < p.states.size(); ++i) {
        good = good || now == HalfDone(p.states[i], p.states[i + 1]);
      }
    }
    EXPECT_TRUE(good) << "size " << now.size();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    for (const std::string& link : p.links) {
      struct stat other {};
      ASSERT_EQ(::lstat((root_ + "/" + link).c_str(), &other), 0) << link;
      // The inode number alone is enough within one tree. A repair that put a new file under the
      // first name would leave the links on the old inode and fail here.
      EXPECT_EQ(other.st_ino, st.st_ino)
          << link << " is no longer the same file";
    }
  }
}

void RepairTree::ExpectAllRepaired() const {
  for (const Program& p : programs_) {
    SCOPED_TRACE(p.name);
    // With two layers there are three states, so index 2 is expected.
    EXPECT_EQ(StateOf(p), static_cast<int>(p.states.size()) - 1);
    struct stat st {};
    ASSERT_EQ(::lstat((root_ + "/" + p.name).c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // compares as 0644.
    EXPECT_EQ(st.st_mode & 07777, p.mode);
  }
  EXPECT_TRUE(Leftovers().empty());
}

std::string VelkscanBinary() { return test::BuiltBinary("velkscan"); }

test::RunResult Velkscan(const std::string& work,
                         const std::vector<std::string>& args,
                         test::RunOptions options) {
  // `options` is a copy, and its directory and `separate_error` are overwritten whatever the
  // caller put there. Relative paths in `args` are resolved from `work`.
  options.working_directory = work;
  std::vector<std::string> argv = {VelkscanBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  options.separate_error = true;
  return test::RunProgram(argv, options);
}

}  // namespace velk::testing
