// Walking deep and circular trees through the host's current directory.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/posix_fixture.h"

namespace velk::posix {
namespace {

// The walk's own moves (WalkTree), counting the directories entered.
TreeWalk Walk(PosixFiles& files, const std::string& root) {
  return WalkTree(files, root, [](const std::string&, const SearchRec&) {});
}

void MakeChain(const std::string& root, int depth) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

std::string ParentOf(const std::string& path) {
  const std::string parent = path.substr(0, path.rfind('/'));
  return parent.empty() ? "/" : parent;
}

constexpr int kDepth = 2000;

TEST_F(HostFilesTest, WalkOfTwoThousandLevels) {
  MakeChain(tmp_.Path(), kDepth);
  const TreeWalk result = Walk(files_, tmp_.Path());
  EXPECT_EQ(result.entered, kDepth);
  EXPECT_EQ(result.deepest, kDepth);
  EXPECT_EQ(result.refused, 0);
  EXPECT_EQ(S(files_.GetCurrentDirectory(0)), ParentOf(tmp_.Path()));
  // Back where it started, every descriptor the walk took is given back.
  files_.ChangeDirectory(P(tmp_.Path()));
  EXPECT_EQ(DescriptorsTaken(), 0);
}

TEST_F(HostFilesTest, WalkOutOfDescriptorsLeavesTheRestOut) {
  MakeChain(tmp_.Path(), kDepth);
  const std::string root = tmp_.Path();
  const int code = RunInChild(root, false, [&] {
    const rlimit low{256, 256};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return kChildCannot;
    PosixFiles child;
    child.ChangeDirectory(P(root));
    const TreeWalk result = Walk(child, root);
    if (result.entered == 0 || result.entered >= kDepth) return 10;
    // The level that could not be opened, or the listing that could not
    // be started, ends the descent; nothing else is lost.
    if (result.refused > 1) return 11;
    if (S(child.GetCurrentDirectory(0)) != ParentOf(root)) return 12;
    return 0;
  });
  if (code == kChildCannot) GTEST_SKIP() << "cannot lower the descriptor limit";
  EXPECT_EQ(code, 0);
}

TEST_F(HostFilesTest, WalkSkipsLinkedDirectories) {
  tmp_.MakeDir("a");
  tmp_.MakeDir("a/b");
  tmp_.Symlink(tmp_.Path(), "a/b/up");
  tmp_.Symlink("/", "a/root");
  tmp_.Symlink("b", "a/again");
  const TreeWalk result = Walk(files_, tmp_.Path());
  EXPECT_EQ(result.entered, 2);
  EXPECT_EQ(result.refused, 0);  // links are not even listed
}

// A directory mounted below itself makes a real cycle. Mounting needs a
// private mount namespace, which an unprivileged test run does not have.
TEST_F(HostFilesTest, DirectoryAlreadyOnTheWalkIsNotEnteredAgain) {
  tmp_.MakeDir("a");
  tmp_.MakeDir("a/b");
  tmp_.MakeDir("a/b/loop");
  tmp_.Write("a/b/F.EXE", std::string("x"));
  const std::string a = tmp_ / "a";
  const int code = RunInChild(tmp_.Path(), false, [&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(a.c_str(), (a + "/b/loop").c_str(), nullptr, MS_BIND,
                nullptr) != 0) {
      return kChildCannot;
    }
    PosixFiles child;
    child.ChangeDirectory(P(a));
    const TreeWalk result = Walk(child, a);
    // b, then loop (which is a itself) is refused.
    if (result.entered != 1) return 20 + result.entered;
    if (result.refused != 1) return 40 + result.refused;
    return 0;
  });
  if (code == kChildCannot) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(code, 0);
}

TEST_F(HostFilesTest, UnreadableDirectoryIsEnteredButListsNothing) {
  tmp_.MakeDir("a");
  tmp_.MakeDir("a/locked");
  tmp_.Write("a/locked/F.EXE", std::string("x"));
  const std::string a = tmp_ / "a";
  const int code = RunInChild(tmp_.Path(), true, [&] {
    if (::chmod((a + "/locked").c_str(), 0111) != 0) return 10;
    PosixFiles child;
    child.ChangeDirectory(P(a));
    const TreeWalk result = Walk(child, a);
    if (result.entered != 1) return 11;
    // The file is still reachable by name: the directory can be searched.
    const FileHandle f = child.Open(P(a + "/locked/F.EXE"), kOpenReadOnly);
    if (f == kNoFile) return 12;
    child.Close(f);
    return 0;
  });
  if (code == kChildCannot)
    GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace velk::posix
