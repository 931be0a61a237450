// DOS file semantics of the fake machine that every other test leans on,
// beyond the contract that it shares with the host layer
// (tests/contract): drives, labels, DOS names and wildcards, locks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_machine.h"

namespace velk::fake {
namespace {

// The length comes from the span, so no terminating zero is needed.
std::string Text(std::span<const char> bytes) {
  return {bytes.data(), bytes.size()};
}

// Two helpers carry most tests: `Listing` drives a whole find sequence and `Opens` probes whether
// a path leads to a readable file. Both leave the error state behind for the caller, `Listing`
// through `last_find_error_` and `Opens` through an IoResult that it does not fetch.
class FakeFilesTest : public ::testing::Test {
 protected:
  // Names a listing delivers, in order.
  std::vector<std::string> Listing(const std::string& pattern,
                                   std::uint8_t mask) {
    std::vector<std::string> names;
    SearchRec rec;
    files_.FindFirst(PathText(pattern.c_str()), mask, rec);
    // DosError is tested before `rec` is read, since a failed find delivers no entry. The limit of
    // 100 names stops a listing that never reports its end, and the comparison in the test then
    // fails instead of hanging.
    for (int guard = 0; files_.DosError() == 0 && guard < 100; ++guard) {
      names.push_back(Text(rec.name.Bytes()));
      files_.FindNext(rec);
    }
    // Saved so that a test can tell how the listing ended after the names have been compared.
    last_find_error_ = files_.DosError();
    return names;
  }

  // Opens the file for reading and closes it again.
  bool Opens(const std::string& path) {
    const FileHandle f = files_.Open(PathText(path.c_str()), kOpenReadOnly);
    // A failed open leaves nothing to close.
    if (f == kNoFile) return false;
    files_.Close(f);
    return true;
  }

  FakeMachine machine_;
  FakeFiles& files_ = machine_.files;
  std::uint16_t last_find_error_ = 0;
};

TEST_F(FakeFilesTest, WildcardAndMaskMatching) {
  files_.AddFile("C:\\DATA\\PLAIN.EXE", "x");
  files_.AddFile("C:\\DATA\\READ.COM", "x", kAttrReadOnly);
  files_.AddFile("C:\\DATA\\HIDDEN.EXE", "x", kAttrHidden);
  files_.AddFile("C:\\DATA\\SYS", "x", kAttrSystem);
  files_.AddDirectory("C:\\DATA\\SUB");
  files_.AddFile("C:\\DATA\\A.B", "x");
  struct Case {
    const char* pattern;
    std::uint8_t mask;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"C:\\DATA\\*.*", 0x00, {"PLAIN.EXE", "READ.COM", "A.B"}},
      {"C:\\DATA\\*.*",
       0x37,
       {".", "..", "PLAIN.EXE", "READ.COM", "HIDDEN.EXE", "SYS", "SUB", "A.B"}},
      {"C:\\DATA\\*.*",
       kAttrHidden,
       {"PLAIN.EXE", "READ.COM", "HIDDEN.EXE", "A.B"}},
      {"C:\\DATA\\*.*",
       kAttrDirectory,
       {".", "..", "PLAIN.EXE", "READ.COM", "SUB", "A.B"}},
      {"C:\\DATA\\*.EXE", 0x37, {"PLAIN.EXE", "HIDDEN.EXE"}},
      {"C:\\DATA\\*.exe", 0x00, {"PLAIN.EXE"}},
      // "*" alone is the name field only: entries without an extension.
      {"C:\\DATA\\*", 0x37, {".", "..", "SYS", "SUB"}},
      {"C:\\DATA\\?.?", 0x00, {"A.B"}},
      {"C:\\DATA\\????.*", 0x00, {"READ.COM", "A.B"}},
      {"C:\\DATA\\P*.E?E", 0x00, {"PLAIN.EXE"}},
      {"C:\\DATA\\PLAIN.EXE", 0x00, {"PLAIN.EXE"}},
      {"C:\\DATA\\SUB", 0x00, {}},
      {"C:\\DATA\\SUB", kAttrDirectory, {"SUB"}},
      {"C:\\DATA\\NONE.*", 0x3F, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " mask " + std::to_string(c.mask));
    EXPECT_EQ(Listing(c.pattern, c.mask), c.expected);
    // Even a pattern that matches nothing from the start ends with this code, the same as a
    // listing that ran out.
    EXPECT_EQ(last_find_error_, kErrNoMoreFiles);
  }
}

TEST_F(FakeFilesTest, RootHasNoDotsAndLabelOnlyWithItsBit) {
  files_.AddFile("C:\\A.EXE", "x");
  // The label's 11 characters are listed like a file name, 8 before the dot and 3 after it:
  // SYSTEMDI.SK1.
  files_.SetVolumeLabel('C', "SYSTEMDISK1");
  EXPECT_EQ(Listing("C:\\*.*", 0x37), std::vector<std::string>{"A.EXE"});
  // 0x3F is 0x37 plus the label bit. The label is delivered first although the file was added
  // before it.
  EXPECT_EQ(Listing("C:\\*.*", 0x3F),
            (std::vector<std::string>{"SYSTEMDI.SK1", "A.EXE"}));
  // The label bit alone is exclusive: ordinary files, which other masks always deliver, are left
  // out.
  EXPECT_EQ(Listing("C:\\*.*", kAttrVolumeLabel),
            std::vector<std::string>{"SYSTEMDI.SK1"});
}

TEST_F(FakeFilesTest, FindOnAMissingDriveIsAnInvalidDrive) {
  SearchRec rec;
  // Distinct from a pattern without a match, which would end in `kErrNoMoreFiles`.
  files_.FindFirst("Q:\\*.*", 0x37, rec);
  EXPECT_EQ(files_.DosError(), kErrInvalidDrive);
  EXPECT_EQ(files_.IoResult(), 0) << "find errors go to DosError only";
}

TEST_F(FakeFilesTest, ListingSurvivesChangesDuringIt) {
  files_.AddFile("C:\\D\\ONE", "1");
  files_.AddFile("C:\\D\\TWO", "2");
  files_.AddFile("C:\\D\\THREE", "3");
  SearchRec rec;
  files_.FindFirst("C:\\D\\*.*", 0x00, rec);
  ASSERT_EQ(Text(rec.name.Bytes()), "ONE");
  // FindNext works on the directory as it stands at each call, not on a snapshot. Erasing the
  // entry just delivered must not lose the place, TWO is gone before it is reached, and FOUR is
  // found although it was added after FindFirst.
  files_.Erase("C:\\D\\ONE");
  files_.Erase("C:\\D\\TWO");
  files_.AddFile("C:\\D\\FOUR", "4");
  std::vector<std::string> rest;
  // FindNext is both the start and the step, because FindFirst has already delivered ONE.
  for (files_.FindNext(rec); files_.DosError() == 0; files_.FindNext(rec)) {
    rest.push_back(Text(rec.name.Bytes()));
  }
  EXPECT_EQ(rest, (std::vector<std::string>{"THREE", "FOUR"}));
  // Reaching the end of the listing does not release it.
  EXPECT_EQ(files_.ActiveListingCount(), 1) << "held until FindClose";
  files_.FindClose(rec);
  EXPECT_EQ(files_.ActiveListingCount(), 0);
}

// A full disk takes what fits (the short write itself is in the contract)
// and has nothing left.
TEST_F(FakeFilesTest, AFullDiskIsUsedUp) {
  files_.SetFreeSpace('C', 2);
  const FileHandle g = files_.Create("C:\\FULL.BIN");
  const std::uint8_t four[4] = {1, 2, 3, 4};
  EXPECT_EQ(files_.Write(g, four, nullptr), 2);
  EXPECT_EQ(files_.IoResult(), kErrDiskWrite);
  files_.Close(g);
  // Drive numbers count from 1 for A:, so 3 is C:; 0 stands for the current drive.
  EXPECT_EQ(files_.FreeSpace(3), 0);
}

// The refusals of DOS's own: labels, the root, drives, wildcards, and a
// read-only file that is not erased (the host erases one; the rest of the
// table is in the contract).
TEST_F(FakeFilesTest, AccessRefusals) {
  files_.AddFile("C:\\RO.EXE", "x", kAttrReadOnly);
  files_.SetVolumeLabel('C', "LABEL");
  struct Case {
    const char* name;
    // Return values are dropped; the table compares IoResult alone.
    std::function<void()> op;
    std::uint16_t expected;
  };
  const std::vector<Case> cases = {
      {"open label", [&] { files_.Open("C:\\LABEL", kOpenReadOnly); },
       kErrFileNotFound},
      {"open root", [&] { files_.Open("C:\\", kOpenReadOnly); },
       kErrAccessDenied},
      {"erase read-only", [&] { files_.Erase("C:\\RO.EXE"); },
       kErrAccessDenied},
      {"open on missing drive", [&] { files_.Open("Q:\\X", kOpenReadOnly); },
       kErrInvalidDrive},
      {"create with a wildcard", [&] { files_.Create("C:\\A*.EXE"); },
       kErrPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fetching clears, so an error left by an earlier step cannot be taken for this case's own.
    files_.IoResult();
    c.op();
    EXPECT_EQ(files_.IoResult(), c.expected);
  }
  // A refused call must not leave a handle behind.
  EXPECT_EQ(files_.OpenHandleCount(), 0);
  EXPECT_TRUE(files_.Exists("C:\\RO.EXE"));
}

TEST_F(FakeFilesTest, CreateCutsAndGivesNormalAttributes) {
  // An old stamp unlike the clock set below, so that a stamp which Create failed to renew would
  // show.
  const PackedTime old{0x1234, 0x5678};
  files_.AddFile("C:\\F", "abcdef", kAttrArchive, old);
  machine_.system.date = {2001, 2, 3};
  machine_.system.clock = {4, 5, 6, 0};
  // The lower-case path must reach the existing F. The listing at the end proves it by holding a
  // single entry.
  const FileHandle f = files_.Create("c:\\f");
  EXPECT_EQ(files_.FileSize(f), 0);
  files_.Close(f);
  EXPECT_EQ(files_.AttributesOf("C:\\F"), kAttrArchive);
  // Create followed by Close stamps the file from the machine's own date and clock, which
  // therefore have to be set beforehand.
  EXPECT_EQ(files_.StampOf("C:\\F"), PackTime({2001, 2, 3, 4, 5, 6}));
  EXPECT_EQ(files_.List("C:\\"), std::vector<std::string>{"F"});
}

TEST_F(FakeFilesTest, Attributes) {
  files_.AddFile("C:\\F", "x");
  files_.AddDirectory("C:\\D");
  // The new value replaces the old one as a whole: the archive bit that a file is added with is
  // gone in the check below.
  files_.SetAttributes("C:\\F", kAttrReadOnly | kAttrHidden);
  EXPECT_EQ(files_.DosError(), 0);
  EXPECT_EQ(files_.GetAttributes("C:\\F"), kAttrReadOnly | kAttrHidden);
  // A file cannot be turned into a directory or a label. Both refusals leave the earlier
  // attributes in force.
  files_.SetAttributes("C:\\F", kAttrDirectory);
  EXPECT_EQ(files_.DosError(), kErrAccessDenied);
  files_.SetAttributes("C:\\F", kAttrVolumeLabel);
  EXPECT_EQ(files_.DosError(), kErrAccessDenied);
  EXPECT_EQ(files_.GetAttributes("C:\\F"), kAttrReadOnly | kAttrHidden);
  // A directory's attributes can change as long as the directory bit is passed along; the value 0
  // below lacks it and is refused.
  files_.SetAttributes("C:\\D", kAttrDirectory | kAttrHidden);
  EXPECT_EQ(files_.DosError(), 0);
  EXPECT_EQ(files_.GetAttributes("C:\\D"), kAttrDirectory | kAttrHidden);
  files_.SetAttributes("C:\\D", 0);
  EXPECT_EQ(files_.DosError(), kErrAccessDenied);
  // The result 0 is also what a file without attributes would give, so a caller has to look at
  // DosError to tell the two apart.
  EXPECT_EQ(files_.GetAttributes("C:\\NONE"), 0);
  EXPECT_EQ(files_.DosError(), kErrFileNotFound);
  EXPECT_EQ(files_.IoResult(), 0);
}

TEST_F(FakeFilesTest, PathsAndCurrentDirectories) {
  files_.AddDrive('A');
  files_.AddDirectory("C:\\DOS\\TOOLS");
  files_.AddDirectory("A:\\GAMES");
  files_.AddFile("C:\\DOS\\TOOLS\\T.EXE", "t");
  files_.AddFile("A:\\GAMES\\G.EXE", "g");

  EXPECT_EQ(Text(files_.GetCurrentDirectory(0).Bytes()), "C:\\");
  // Without a drive letter the leading backslash starts at the root of the current drive.
  files_.ChangeDirectory("\\dos\\tools");
  EXPECT_EQ(files_.IoResult(), 0);
  EXPECT_EQ(Text(files_.GetCurrentDirectory(0).Bytes()), "C:\\DOS\\TOOLS");
  EXPECT_TRUE(Opens("T.EXE"));
  // From C:\DOS\TOOLS this goes up to C:\DOS, down into TOOLS again, stays there for the single
  // dot and finds T.EXE.
  EXPECT_TRUE(Opens("..\\TOOLS\\.\\T.EXE"));

  files_.ChangeDirectory("A:GAMES");  // drive-relative, selects A:
  EXPECT_EQ(files_.IoResult(), 0);
  EXPECT_EQ(files_.CurrentDrive(), 'A');
  EXPECT_EQ(Text(files_.GetCurrentDirectory(0).Bytes()), "A:\\GAMES");
  // Each drive keeps its own current directory: C: still has its old one while A: is current, and
  // "C:T.EXE" below resolves against it.
  EXPECT_EQ(Text(files_.GetCurrentDirectory(3).Bytes()), "C:\\DOS\\TOOLS");
  EXPECT_TRUE(Opens("C:T.EXE"));
  EXPECT_TRUE(Opens("G.EXE"));

  files_.ChangeDirectory("C:");  // the drive's own current directory
  EXPECT_EQ(files_.CurrentDrive(), 'C');
  EXPECT_EQ(Text(files_.GetCurrentDirectory(0).Bytes()), "C:\\DOS\\TOOLS");
  files_.ChangeDirectory("..");
  EXPECT_EQ(Text(files_.GetCurrentDirectory(0).Bytes()), "C:\\DOS");
  // This step goes from C:\DOS to the root. The next one has no parent to go to, so the error
  // fetched afterwards is its own, and the directory stays at the root.
  files_.ChangeDirectory("..");
  files_.ChangeDirectory("..");  // in the root
  EXPECT_EQ(files_.IoResult(), kErrPathNotFound);
  EXPECT_EQ(Text(files_.GetCurrentDirectory(0).Bytes()), "C:\\");
  // A failed change leaves the current drive alone, as the last check of the test confirms.
  files_.ChangeDirectory("Q:\\");
  EXPECT_EQ(files_.IoResult(), kErrInvalidDrive);
  files_.ChangeDirectory("C:\\DOS\\TOOLS\\T.EXE");
  EXPECT_EQ(files_.IoResult(), kErrPathNotFound);
  EXPECT_EQ(files_.CurrentDrive(), 'C');
}

TEST_F(FakeFilesTest, CurrentDirectoryLengthLimit) {
  // "C:\" + 63 characters is the longest current directory DOS holds.
  const std::string fits =
      "C:"
      "\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGG\\"
      "I";
  ASSERT_EQ(fits.size(), 66u);
  // Creates the parents too. The level below the limit really exists, so the refusal further down
  // comes from the length and not from a missing directory.
  files_.AddDirectory(fits + "\\H");
  files_.ChangeDirectory(PathText(fits.c_str()));
  EXPECT_EQ(files_.IoResult(), 0);
  // Would give 66 + 2 = 68 characters, past the limit of 66, and the current directory stays as it
  // was.
  files_.ChangeDirectory("H");
  EXPECT_EQ(files_.IoResult(), kErrPathNotFound);
  EXPECT_EQ(Text(files_.GetCurrentDirectory(0).Bytes()), fits);
}

TEST_F(FakeFilesTest, LockedFileRefusesEveryOpen) {
  files_.AddFile("C:\\BUSY.EXE", "x");
  // The second argument is the error that an open then reports; 0 lifts the lock.
  files_.LockFile("C:\\BUSY.EXE", 32);
  files_.Open("C:\\BUSY.EXE", kOpenReadOnly);
  EXPECT_EQ(files_.IoResult(), 32);
  files_.LockFile("C:\\BUSY.EXE", 0);
  EXPECT_TRUE(Opens("C:\\BUSY.EXE"));
}

TEST_F(FakeFilesTest, ExpandPath) {
  files_.AddDirectory("C:\\DOS\\TOOLS");
  files_.SetCurrentDirectory("C:\\DOS\\TOOLS");
  files_.AddDrive('D');
  struct Case {
    const char* in;
    const char* out;
  };
  // Expansion works on the text and does not ask whether the names exist. In "c:..\..\..\y" two
  // steps up from C:\DOS\TOOLS reach the root and the third stays there, giving C:\Y, whereas an
  // open refuses to climb above the root. "A.B.EXE" likewise passes here although an open rejects
  // a name with two dots.
  const std::vector<Case> cases = {
      {"abc.exe", "C:\\DOS\\TOOLS\\ABC.EXE"},
      {"..\\x", "C:\\DOS\\X"},
      {"c:..\\..\\..\\y", "C:\\Y"},
      {"\\a\\.\\b", "C:\\A\\B"},
      {"d:z", "D:\\Z"},
      {"q:z", "Q:\\Z"},  // a missing drive expands from its root
      {"C:A.B.EXE", "C:\\DOS\\TOOLS\\A.B.EXE"},
      {"C:\\", "C:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Text(files_.ExpandPath(c.in).Bytes()), c.out);
  }
}

TEST_F(FakeFilesTest, NamesAreStoredAsDosStoresThem) {
  // Each field is cut to its length: "longfilename" to 8 characters and "text" to 3. Lookups cut
  // in the same way, so the long spelling finds the file again.
  files_.AddFile("c:\\longfilename.text", "x");
  EXPECT_EQ(files_.List("C:\\"), std::vector<std::string>{"LONGFILE.TEX"});
  EXPECT_TRUE(files_.Exists("C:\\LONGFILENAME.TEXT"));
  // A forward slash is accepted as a separator.
  EXPECT_TRUE(Opens("c:/longfile.tex"));
  files_.Open("C:\\A.B.C", kOpenReadOnly);
  EXPECT_EQ(files_.IoResult(), kErrPathNotFound);
}

TEST_F(FakeFilesTest, InvalidPaths) {
  files_.AddFile("C:\\DIR\\F.EXE", "x");
  struct Case {
    const char* path;
    std::uint16_t expected;
  };
  // Apart from the drive that is not a letter, each malformed path gives the same error as a
  // missing directory, even where F.EXE could be guessed from the rest.
  const std::vector<Case> cases = {
      {"C:\\DIR\\\\F.EXE", kErrPathNotFound},  // empty component
      {"C:\\DIR\\A.B.C", kErrPathNotFound},
      {"C:\\...\\F.EXE", kErrPathNotFound},
      {"C:\\DIR\\.EXE", kErrPathNotFound},
      {"C:\\DIR\\F EXE", kErrPathNotFound},
      {"C:\\DIR\\F\x01.EXE", kErrPathNotFound},
      {"C:\\DIR\\F.EXE\\", kErrPathNotFound},
      {"C:\\DIR\\F.EXE\\X", kErrPathNotFound},  // a file as a directory
      {"C:\\..\\DIR\\F.EXE", kErrPathNotFound},
      {"1:\\F.EXE", kErrInvalidDrive},
      {"", kErrPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files_.Open(c.path, kOpenReadOnly), kNoFile);
    EXPECT_EQ(files_.IoResult(), c.expected);
    EXPECT_FALSE(files_.Exists(c.path));
  }
  // Dot components are fine as long as they do not climb above the root.
  EXPECT_TRUE(Opens("C:\\DIR\\.\\F.EXE"));
  EXPECT_TRUE(Opens("C:\\DIR\\..\\DIR\\f.exe"));
}

TEST_F(FakeFilesTest, FreeSpaceAndDrives) {
  files_.SetFreeSpace('C', 100000);
  EXPECT_EQ(files_.FreeSpace(3), 100000);
  EXPECT_EQ(files_.FreeSpace(0), 100000);
  // A missing drive reports -1, which cannot be mistaken for a full disk's 0.
  EXPECT_EQ(files_.FreeSpace(1), -1);
  files_.AddFile("C:\\F", std::vector<std::uint8_t>(1000, 0));
  // The count is exact to the byte, 100000 - 1000, with no rounding to clusters.
  EXPECT_EQ(files_.FreeSpace(3), 99000);
  files_.Erase("C:\\F");
  EXPECT_EQ(files_.FreeSpace(3), 100000);
}

}  // namespace
}  // namespace velk::fake
