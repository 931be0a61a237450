// A host file service on a fresh temporary directory, made current.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/posix/posix_files.h"
#include "support/open_descriptors.h"
#include "support/temp_dir.h"

namespace velk::posix {

inline PathText P(const std::string& text) { return PathText::FromBytes(text); }
inline std::string S(const PathText& text) {
  return {text.Data(), text.ByteSize()};
}
inline std::string S(const ShortText& text) {
  return {text.Data(), text.ByteSize()};
}

// Exit code of a child that gives up because it cannot take the role.
inline constexpr int kChildCannot = 77;

// Runs `body` in a child process and returns its exit code (or -1 when it
// died). With `unprivileged`, a root parent hands the tree to "nobody" and
// the child becomes that user, so that permissions hold again.
inline int RunInChild(const std::string& tree, bool unprivileged,
                      const std::function<int()>& body) {
  constexpr uid_t kNobody = 65534;
  if (unprivileged && ::geteuid() == 0) {
    if (!testing::ChownTree(tree, kNobody, kNobody)) return kChildCannot;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
         ::setuid(kNobody) != 0)) {
      ::_exit(kChildCannot);
    }
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The walk's own moves over the tree below `root`, the current directory
// of `files`: list every entry, enter each directory by "path/name", leave
// by ".."; never recursive itself. `on_entry(path, rec)` sees every entry
// as listed, before a directory is entered.
struct TreeWalk {
  int entered = 0;  // directories entered
  int refused = 0;  // directories that could not be entered
  int deepest = 0;  // levels below the root
};

inline TreeWalk WalkTree(
    PosixFiles& files, const std::string& root,
    const std::function<void(const std::string&, const SearchRec&)>& on_entry) {
  TreeWalk walk;
  struct Level {
    std::string path;
    SearchRec rec;
    bool started = false;
  };
  std::vector<Level> levels;
  levels.push_back({root, {}, false});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.started) {
      files.FindFirst(P("*.*"), 0x37, level.rec);
      level.started = true;
    } else {
      files.FindNext(level.rec);
    }
    if (files.DosError() != 0) {
      files.FindClose(level.rec);
      levels.pop_back();
      files.ChangeDirectory(P(".."));
      (void)files.IoResult();
      continue;
    }
    const std::string path = (level.path == "/" ? std::string() : level.path) +
                             "/" + S(level.rec.name);
    on_entry(path, level.rec);
    if ((level.rec.attribute & kAttrDirectory) == 0) continue;
    files.ChangeDirectory(P(path));
    if (files.IoResult() != 0) {
      ++walk.refused;
      continue;
    }
    ++walk.entered;
    levels.push_back({path, {}, false});
    walk.deepest = std::max(walk.deepest, static_cast<int>(levels.size()) - 1);
  }
  return walk;
}

class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.ChangeDirectory(P(tmp_.Path()));
    ASSERT_EQ(files_.IoResult(), 0);
    descriptors_at_start_ = testing::OpenDescriptorCount();
  }

  // Descriptors held beyond those of the start in the temporary directory
  // (an open file, a listing).
  long DescriptorsTaken() const {
    return static_cast<long>(testing::OpenDescriptorCount()) -
           static_cast<long>(descriptors_at_start_);
  }

  // Every entry a listing of the current directory delivers, by name.
  std::map<std::string, SearchRec> ListAll(const std::string& pattern = "*.*",
                                           std::uint8_t mask = 0x37) {
    std::map<std::string, SearchRec> entries;
    SearchRec rec;
    files_.FindFirst(P(pattern), mask, rec);
    while (files_.DosError() == 0) {
      entries[S(rec.name)] = rec;
      files_.FindNext(rec);
    }
    EXPECT_EQ(files_.DosError(), kErrNoMoreFiles);
    files_.FindClose(rec);
    return entries;
  }

  std::vector<std::uint8_t> ReadWhole(FileHandle handle) {
    std::vector<std::uint8_t> bytes(70000);
    std::uint16_t moved = 0;
    files_.Seek(handle, 0);
    files_.Read(handle, bytes, &moved);
    bytes.resize(moved);
    return bytes;
  }

  testing::CurrentDirectoryGuard cwd_guard_;
  testing::TempDir tmp_;
  PosixFiles files_;
  std::size_t descriptors_at_start_ = 0;
};

}  // namespace velk::posix
