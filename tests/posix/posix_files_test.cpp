// The host file services on real directories beyond the contract that
// they share with the fake machine (tests/contract): links, FIFOs and
// sockets, names of any bytes, files past 2 GB, the walk's descriptors
// and the host's path limit.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "posix/posix_fixture.h"

namespace velk::posix {
namespace {

TEST_F(HostFilesTest, ListingClassifiesEntries) {
  tmp_.Write("PROG.EXE", std::vector<std::uint8_t>(1000, 0));
  tmp_.Write(".hidden.com", std::vector<std::uint8_t>(600, 0));
  tmp_.Write("READONLY.COM", std::string("abc"), 0444);
  tmp_.MakeDir("DIR.EXE");
  tmp_.Symlink("PROG.EXE", "LINK.EXE");
  tmp_.Symlink("DIR.EXE", "LINKDIR");
  tmp_.Symlink("nowhere", "DANGLING.EXE");
  ASSERT_EQ(::mkfifo((tmp_ / "FIFO.EXE").c_str(), 0644), 0);

  const auto entries = ListAll();
  std::vector<std::string> names;
  for (const auto& [name, rec] : entries) names.push_back(name);
  // The walk's listing delivers links too, marked as links and never
  // looked through: neither a directory nor a file of any size.
  EXPECT_EQ(names, (std::vector<std::string>{
                       ".hidden.com", "DANGLING.EXE", "DIR.EXE", "FIFO.EXE",
                       "LINK.EXE", "LINKDIR", "PROG.EXE", "READONLY.COM"}));
  struct Row {
    const char* name;
    std::uint8_t attribute;
    std::int32_t size;
    bool link;
  };
  const Row rows[] = {
      {".hidden.com", kAttrHidden | kAttrArchive, 600, false},
      {"DANGLING.EXE", 0, 0, true},
      {"DIR.EXE", kAttrDirectory, 0, false},
      {"FIFO.EXE", 0, 0, false},
      {"LINK.EXE", 0, 0, true},
      {"LINKDIR", 0, 0, true},
      {"PROG.EXE", kAttrArchive, 1000, false},
      {"READONLY.COM", kAttrReadOnly | kAttrArchive, 3, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SearchRec& rec = entries.at(row.name);
    EXPECT_EQ(rec.attribute, row.attribute);
    EXPECT_EQ(rec.size, row.size);
    EXPECT_EQ(rec.link, row.link);
    EXPECT_FALSE(rec.vanished);
  }
  // Any other listing (a pattern, a mask without directories) leaves
  // links out, as it always did.
  for (const auto& [pattern, mask] :
       {std::pair<std::string, std::uint8_t>{"*.EXE", 0x37},
        std::pair<std::string, std::uint8_t>{"*.*", 0x27}}) {
    SCOPED_TRACE(pattern);
    for (const auto& [name, rec] : ListAll(pattern, mask)) {
      EXPECT_FALSE(rec.link) << name;
    }
  }
  EXPECT_EQ(DescriptorsTaken(), 0);
}

TEST_F(HostFilesTest, FilesPastTwoGigabytesAreCappedAndNeverCandidates) {
  const std::string path = tmp_ / "BIG.EXE";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const bool sparse = ::ftruncate(fd, off_t{3} << 30) == 0;  // 3 GB, no blocks
  ::close(fd);
  if (!sparse) GTEST_SKIP() << "no sparse files here";
  const SearchRec big = ListAll().at("BIG.EXE");
  EXPECT_EQ(big.size, INT32_MAX);
  EXPECT_EQ(big.size + big.size_beyond_cap,
            std::int64_t{3} << 30);  // what the totals count
  const FileHandle f = files_.Open(P("BIG.EXE"), kOpenReadOnly);
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(files_.FileSize(f), INT32_MAX);
  EXPECT_EQ(files_.StartRepair(f), StepResult::kFailed);  // far too big
  files_.Close(f);
}

TEST_F(HostFilesTest, NamesWithAnyBytesAreDeliveredAsTheyAre) {
  const std::string odd = std::string("a\x1b[2J\x01\xff\xfe.EXE");
  tmp_.Write(odd, std::string("x"));
  const auto entries = ListAll();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, odd);
  const FileHandle f = files_.Open(P(odd), kOpenReadOnly);
  EXPECT_NE(f, kNoFile);
  files_.Close(f);
}

// The existence test (mask 3Fh) sees a dangling link by name; the walk's
// mask does not deliver it.
TEST_F(HostFilesTest, ExistenceTestSeesADanglingLink) {
  tmp_.Symlink("nowhere", "DANGLING");
  SearchRec rec;
  files_.FindFirst(P("DANGLING"), 0x3F, rec);
  EXPECT_EQ(files_.DosError(), 0);
  files_.FindClose(rec);
  files_.FindFirst(P(tmp_ / "DANGLING"), 0x3F, rec);
  EXPECT_EQ(files_.DosError(), 0);
  files_.FindClose(rec);
  files_.FindFirst(P("DANGLING"), 0x37, rec);
  EXPECT_NE(files_.DosError(), 0);
  EXPECT_EQ(DescriptorsTaken(), 0);
}

// The status the last check opened stands on is kept for its path alone:
// the file the check reads, even after its name is given to another.
TEST_F(HostFilesTest, TheLastCheckKeepsTheStatusItWasOpenedUnder) {
  tmp_.Write("A.EXE", std::string("first"));
  tmp_.Write("B.EXE", std::string("other file"));
  tmp_.Write("NEW", std::string("replacement"));
  struct stat a {};
  ASSERT_EQ(::stat((tmp_ / "A.EXE").c_str(), &a), 0);
  struct stat seen {};
  files_.KeepLastCheckStatus();
  EXPECT_FALSE(files_.LastCheckStatus(P("A.EXE"), seen));  // none yet
  const FileHandle check = files_.Open(P("A.EXE"), kOpenReadOnly);
  ASSERT_NE(check, kNoFile);
  ASSERT_EQ(::rename((tmp_ / "NEW").c_str(), (tmp_ / "A.EXE").c_str()), 0);
  ASSERT_TRUE(files_.LastCheckStatus(P("A.EXE"), seen));
  EXPECT_EQ(seen.st_ino, a.st_ino);
  EXPECT_EQ(seen.st_size, a.st_size);
  EXPECT_FALSE(files_.LastCheckStatus(P("B.EXE"), seen));
  files_.Close(check);
  // Another check, and one that fails, leave none for A.EXE.
  files_.Close(files_.Open(P("B.EXE"), kOpenReadOnly));
  EXPECT_FALSE(files_.LastCheckStatus(P("A.EXE"), seen));
  EXPECT_TRUE(files_.LastCheckStatus(P("B.EXE"), seen));
  EXPECT_EQ(files_.Open(P("GONE.EXE"), kOpenReadOnly), kNoFile);
  (void)files_.IoResult();
  EXPECT_FALSE(files_.LastCheckStatus(P("B.EXE"), seen));
  EXPECT_FALSE(files_.LastCheckStatus(P("GONE.EXE"), seen));
}

TEST_F(HostFilesTest, NonRegularEntriesAreNeverOpened) {
  ASSERT_EQ(::mkfifo((tmp_ / "FIFO.EXE").c_str(), 0644), 0);
  tmp_.MakeDir("DIR.EXE");
  // A socket too.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = tmp_ / "SOCK.EXE";
  if (socket_path.size() < sizeof address.sun_path) {
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(
        ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ::close(sock);
  for (const char* name : {"FIFO.EXE", "DIR.EXE", "SOCK.EXE"}) {
    if (!tmp_.Exists(name)) continue;
    SCOPED_TRACE(name);
    for (const std::uint8_t mode :
         {kOpenReadOnly, kOpenWriteOnly, kOpenReadWrite}) {
      EXPECT_EQ(files_.Open(P(name), mode),
                kNoFile);  // and no hang on the FIFO
      EXPECT_EQ(files_.IoResult(), kErrAccessDenied);
    }
    EXPECT_EQ(files_.Create(P(name)), kNoFile);
    EXPECT_NE(files_.IoResult(), 0);
  }
  EXPECT_EQ(DescriptorsTaken(), 0);
}

TEST_F(HostFilesTest, CurrentDirectoryIsCanonical) {
  EXPECT_EQ(S(files_.GetCurrentDirectory(0)), tmp_.Path());
  tmp_.MakeDir("a");
  tmp_.MakeDir("a/b");
  tmp_.Symlink("a", "via");
  files_.ChangeDirectory(
      P(tmp_ / "via/b/../b"));  // the user's path may use links
  EXPECT_EQ(files_.IoResult(), 0);
  EXPECT_EQ(S(files_.GetCurrentDirectory(0)), tmp_ / "a/b");
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(std::string(here), tmp_ / "a/b");  // the process follows

  files_.ChangeDirectory(P("/"));
  EXPECT_EQ(S(files_.GetCurrentDirectory(0)), "/");
  files_.ChangeDirectory(P(".."));  // ".." of the root fails, harmlessly
  EXPECT_EQ(files_.IoResult(), kErrPathNotFound);
  EXPECT_EQ(S(files_.GetCurrentDirectory(0)), "/");
}

TEST_F(HostFilesTest, WalkEntersAndLeavesByDescriptor) {
  tmp_.MakeDir("a");
  tmp_.MakeDir("a/b");
  (void)ListAll();  // from here on, changes take the walk's form
  files_.ChangeDirectory(P(tmp_ / "a"));
  files_.ChangeDirectory(P(tmp_ / "a/b"));
  EXPECT_EQ(files_.IoResult(), 0);
  EXPECT_EQ(S(files_.GetCurrentDirectory(0)), tmp_ / "a/b");
  // Renamed meanwhile: ".." still goes back to the directory it came from.
  ASSERT_EQ(::rename((tmp_ / "a").c_str(), (tmp_ / "renamed").c_str()), 0);
  tmp_.MakeDir("a");  // an impostor under the old name
  files_.ChangeDirectory(P(".."));
  EXPECT_EQ(files_.IoResult(), 0);
  EXPECT_EQ(S(files_.GetCurrentDirectory(0)), tmp_ / "a");
  struct stat here {
  }, renamed{};
  ASSERT_EQ(::stat(".", &here), 0);
  ASSERT_EQ(::stat((tmp_ / "renamed").c_str(), &renamed), 0);
  EXPECT_EQ(here.st_ino, renamed.st_ino);
  files_.ChangeDirectory(P(".."));
  files_.ChangeDirectory(
      P(".."));  // above the scan path, through its ancestors
  EXPECT_EQ(files_.IoResult(), 0);
  std::string parent = tmp_.Path().substr(0, tmp_.Path().rfind('/'));
  if (parent.empty()) parent = "/";
  EXPECT_EQ(S(files_.GetCurrentDirectory(0)), parent);
}

TEST_F(HostFilesTest, WalkNeverChangesIntoALink) {
  tmp_.MakeDir("a");
  tmp_.Symlink(tmp_.Path(), "a/up");  // a loop through a link
  tmp_.Symlink("/", "a/root");
  tmp_.Write("a/file", std::string("x"));
  files_.ChangeDirectory(P(tmp_ / "a"));
  (void)ListAll();  // the walk lists before it enters
  for (const char* name : {"up", "root", "file", "missing"}) {
    SCOPED_TRACE(name);
    files_.ChangeDirectory(P(tmp_ / "a/" + name));
    EXPECT_EQ(files_.IoResult(), kErrPathNotFound);
    EXPECT_EQ(S(files_.GetCurrentDirectory(0)), tmp_ / "a");
  }
}

TEST_F(HostFilesTest, UsersOwnPathMayEndInALink) {
  // Before any listing, a change is to a path the user typed, even when it
  // reads like the walk's "current/name".
  tmp_.MakeDir("real");
  tmp_.Symlink("real", "link");
  files_.ChangeDirectory(P(tmp_ / "link"));
  EXPECT_EQ(files_.IoResult(), 0);
  EXPECT_EQ(S(files_.GetCurrentDirectory(0)), tmp_ / "real");
  files_.ChangeDirectory(P(".."));
  EXPECT_EQ(S(files_.GetCurrentDirectory(0)), tmp_.Path());
}

TEST_F(HostFilesTest, PathsPastTheHostLimitAreNotEntered) {
  // Build a chain whose path passes 4,096 bytes, one short name at a time.
  const std::string name(200, 'd');
  std::string path = tmp_.Path();
  int fd = ::open(tmp_.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  while (path.size() + 1 + name.size() <= 4095) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
    path += "/" + name;
  }
  ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);  // the one too deep
  ::close(fd);

  // Walk down by the walk's form: every level but the last is entered.
  std::string walked = tmp_.Path();
  files_.ChangeDirectory(P(walked));
  (void)ListAll();
  while (walked.size() + 1 + name.size() <= 4095) {
    walked += "/" + name;
    files_.ChangeDirectory(P(walked));
    ASSERT_EQ(files_.IoResult(), 0) << walked.size();
  }
  EXPECT_EQ(S(files_.GetCurrentDirectory(0)), path);
  const PathText too_long = P(walked + "/" + name);
  files_.ChangeDirectory(too_long);
  EXPECT_EQ(files_.IoResult(), kErrPathNotFound);
  EXPECT_EQ(S(files_.GetCurrentDirectory(0)), path);
  // The listing still shows it, and files here still open.
  EXPECT_EQ(ListAll().size(), 1u);
}

TEST_F(HostFilesTest, ExpandPathIsLexical) {
  const std::string cwd = tmp_.Path();
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"A.EXE", cwd + "/A.EXE"},
      {"./x/../B.Exe", cwd + "/B.Exe"},
      {"/usr/./bin/../lib", "/usr/lib"},
      {"/..", "/"},
      {"/", "/"},
      {"a//b/", cwd + "/a/b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(S(files_.ExpandPath(P(row.in))), row.out);
  }
}

}  // namespace
}  // namespace velk::posix
