// The backup store's parts: SHA-256 against the standard's examples, the
// base64 that the index carries exact bytes in, the checks of the
// directory, and the records a backup leaves.
#include "host/posix/posix_backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/velkscan/command_line.h"
#include "host/posix/base64.h"
#include "host/posix/posix_restore.h"
#include "support/temp_dir.h"

namespace velk::posix {
namespace {

// Copies by the string's own length, so an empty text gives an empty vector and no terminating
// zero gets into a digest or a comparison.
std::vector<std::uint8_t> BytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(Sha256, MatchesTheStandardsExamples) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The message shows the length alone, since one of the inputs is a million characters long.
    EXPECT_EQ(Sha256Hex(BytesOf(c.input)), c.digest) << c.input.size();
  }
}

TEST(Sha256, FedInPiecesGivesTheSameDigest) {
  std::vector<std::uint8_t> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The values wrap at 256, and as 7 is odd they repeat only after 256 bytes. The 64-byte blocks
    // therefore start with 0, 192, 128 and 64 in turn, and a neighbouring block swapped or hashed
    // twice would change the digest.
    bytes[i] = static_cast<std::uint8_t>(i * 7);
  }
  const std::string whole = Sha256Hex(bytes);
  // SHA-256 works on 64-byte blocks, so the cuts lie around that edge. 64 ends a block exactly, 65
  // leaves one byte over, and 999 leaves 39 (999 - 15 * 64) to be joined with the last byte. 55 is
  // the longest message whose padding still fits one block: 55 + 1 + 8 = 64.
  for (const std::size_t cut : {1u, 55u, 63u, 64u, 65u, 999u}) {
    Sha256 sha;
    sha.Add(std::span(bytes).first(cut));
    sha.Add(std::span(bytes).subspan(cut));
    EXPECT_EQ(sha.HexDigest(), whole) << cut;
  }
}

TEST(Unbase64, UndoesBase64AndRefusesOtherText) {
  std::string bytes;
  // Lengths 0 to 6 meet each remainder of a division by 3 at least twice, and base64's padding
  // depends on that remainder. The bytes from 0xF0 up are not valid UTF-8, so they cannot pass as
  // plain text.
  for (int n = 0; n < 7; ++n) {
    const std::string text = Base64(std::span(bytes.data(), bytes.size()));
    EXPECT_EQ(Unbase64(text), bytes) << text;
    bytes += static_cast<char>(0xF0 + n);
  }
  // In turn: a length that is no multiple of four, a character after the padding, too few bits for
  // one byte, a character outside the alphabet, padding in front, and padding before the last
  // group.
  for (const char* bad : {"A", "AB=C", "A===", "AB*D", "=AAA", "AA==AAAA"}) {
    EXPECT_FALSE(Unbase64(bad).has_value()) << bad;
  }
}

class BackupStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Built from dir_, so both paths must stay declared after it: members are initialised in the
  // order of declaration.
  std::string tree_ = dir_ / "tree";
  std::string store_ = dir_ / "store";
  // Only the tree is made here. The store's directory does not exist until a test opens it.
  void SetUp() override { dir_.MakeDir("tree"); }
};

TEST_F(BackupStoreTest, MakesTheDirectoryForItsOwnerAlone) {
  std::string error;
  ASSERT_TRUE(BackupStore::Open(store_, tree_, false, error)) << error;
  struct stat st {};
  // lstat does not follow links, so a link to a directory would fail the next check.
  ASSERT_EQ(::lstat(store_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask takes in the set-user, set-group and sticky bits too, so these must be clear as well.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(BackupStoreTest, RefusesALinkAndAPlaceInTheTree) {
  ASSERT_EQ(::symlink(tree_.c_str(), (dir_ / "link").c_str()), 0);
  // Leads to the directory above the tree, so up/tree/x is really tree/x although its text does
  // not start with the tree's path.
  ASSERT_EQ(::symlink(dir_.Path().c_str(), (dir_ / "up").c_str()), 0);
  const struct {
    std::string dir;
    const char* says;
  } cases[] = {
      {dir_ / "link", "a symbolic link"},
      {tree_, "inside the tree"},
      {tree_ + "/deeper", "inside the tree"},
      // Through a link: where it really is counts.
      {dir_ / "up/tree/x", "inside the tree"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(BackupStore::Open(c.dir, tree_, false, error)) << c.dir;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  struct stat st {};
  // The refusal must come before anything is created, or a directory would be left in the tree.
  EXPECT_NE(::lstat((tree_ + "/deeper").c_str(), &st), 0);
  // A tree beside it whose name starts the same is another tree.
  std::string error;
  // Comparing bare prefixes would refuse this one, as "tree2" begins with "tree".
  EXPECT_TRUE(BackupStore::Open(tree_ + "2", tree_, false, error)) << error;
}

// What another user can write, a restore would write anywhere as root.
TEST_F(BackupStoreTest, RefusesADirectoryAnotherUserCouldWrite) {
  dir_.MakeDir("shared", 0700);
  // A mode given at creation is cut by the umask, which often drops the group's write bit; chmod
  // sets it regardless.
  ASSERT_EQ(::chmod((dir_ / "shared").c_str(), 0770), 0);
  dir_.MakeDir("theirs", 0700);
  // Giving a directory away takes root's rights, so the test needs them. The mode stays 0700,
  // which leaves the owner as the one thing to object to.
  ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 65534, 65534), 0);
  for (const char* name : {"shared", "theirs"}) {
    std::string error;
    EXPECT_FALSE(BackupStore::Open(dir_ / name, tree_, false, error)) << name;
    EXPECT_NE(error.find("nothing was done"), std::string::npos) << error;
  }
}

TEST_F(BackupStoreTest, ABackupIsCopiedThroughTheDescriptorAndIndexed) {
  std::string error;
  std::optional<BackupStore> store =
      BackupStore::Open(store_, tree_, false, error);
  ASSERT_TRUE(store) << error;
  dir_.Write("tree/A.EXE", std::string("MZ original"));
  const int dir_fd = ::open(tree_.c_str(), O_RDONLY | O_DIRECTORY);
  const int fd = ::open((tree_ + "/A.EXE").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The name leads elsewhere now: the descriptor's file is what is kept.
  ASSERT_EQ(::rename((tree_ + "/A.EXE").c_str(), (tree_ + "/B.EXE").c_str()),
            0);
  dir_.Write("tree/A.EXE", std::string("planted"));
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  // The descriptor and its stat give the content, the name gives the path to record. After the
  // rename the two no longer belong together: A.EXE holds "planted" while fd still reads "MZ
  // original".
  ASSERT_TRUE(store->Before(fd, st, st.st_mode, dir_fd, "A.EXE",
                            BackupAction::kErase, std::nullopt, std::nullopt));
  store->After(true);
  ::close(fd);
  ::close(dir_fd);

  const std::vector<std::uint8_t> index =
      testing::ReadFileBytes(store_ + "/index.ndjson");
  const std::string text(index.begin(), index.end());
  const std::size_t end = text.find('\n');
  const auto record = nlohmann::json::parse(text.substr(0, end));
  // The rest must be a single JSON value, as parse throws on anything but white space after it.
  // The index thus holds exactly two records, one from Before and one from After.
  const auto after = nlohmann::json::parse(text.substr(end + 1));
  EXPECT_EQ(record["action"], "erase");
  EXPECT_EQ(record["path"], tree_ + "/A.EXE");
  // The length of "MZ original"; the planted file has 7 bytes.
  EXPECT_EQ(record["size"], 11);
  EXPECT_EQ(record["sha256"], Sha256Hex(BytesOf("MZ original")));
  EXPECT_TRUE(record["result_sha256"].is_null());
  // The backup's name is what ties the second record to the first.
  EXPECT_EQ(after["backup"], record["backup"]);
  EXPECT_EQ(after["left"], "absent");
  // The index names the backup relative to the store.
  const std::string backup = store_ + "/" + record["backup"].get<std::string>();
  EXPECT_EQ(testing::ReadFileBytes(backup), BytesOf("MZ original"));
  ASSERT_EQ(::lstat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  const std::optional<BackupNote> note = store->TakeNote();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->backup, record["backup"]);
  // A note is handed out once; taking it leaves nothing for the next call.
  EXPECT_FALSE(store->TakeNote());
}

// Puts a program name in front, as main would receive it. The insertion must come before the
// pointers are collected, because it can move the strings. They die on return, so the result must
// not point into them.
CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "velkscan");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(BackupOptions, TakeADirectoryAfterAnEqualsSign) {
  const CommandLine backup = Parse({"--backup=/keep", "GAMES", "-r"});
  EXPECT_EQ(backup.action, CommandAction::kRun);
  EXPECT_EQ(backup.options.backup_dir, "/keep");
  EXPECT_FALSE(backup.options.move);
  EXPECT_FALSE(backup.switches.Delete);

  // --move stands in for -d.
  const CommandLine move = Parse({"GAMES", "--move=/q"});
  // Both options fill backup_dir; the move flag tells them apart.
  EXPECT_EQ(move.options.backup_dir, "/q");
  EXPECT_TRUE(move.options.move);
  EXPECT_TRUE(move.switches.Delete);

  const CommandLine restore = Parse({"--restore=/keep", "/dos/A", "/dos/B"});
  EXPECT_EQ(restore.action, CommandAction::kRestore);
  EXPECT_EQ(restore.options.restore_dir, "/keep");
  // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(restore.paths, (std::vector<std::string>{"/dos/A", "/dos/B"}));
}

TEST(BackupOptions, RefuseWhatCannotBeMeant) {
  // Each row needs at least two arguments, since the failure message prints the first two.
  const std::vector<std::vector<std::string>> refused = {
      {"GAMES", "--backup"},                  // no directory
      {"--backup=", "GAMES"},                 // an empty one
      {"--backup=/a", "--move=/b", "GAMES"},  // two places
      {"--restore=/a", "--repair"},           // a restore scans nothing
      {"--restore=/a", "--backup=/a"},
      {"--restore=/a", "--move=/a"},
  };
  for (const auto& args : refused) {
    const CommandLine line = Parse(args);
    EXPECT_EQ(line.action, CommandAction::kRefuse) << args[0] << " " << args[1];
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the program's name.
    EXPECT_EQ(line.error.rfind("velkscan: ", 0), 0u) << line.error;
  }
}

}  // namespace
}  // namespace velk::posix
