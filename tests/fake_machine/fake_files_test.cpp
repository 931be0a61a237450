// DOS file semantics of the fake machine that every other test leans on,
// beyond the contract that it shares with the host layer
// (tests/contract): drives, labels, DOS names and wildcards, locks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_machine.h"

namespace velk::fake {
namespace {

std::string Text(std::span<const char> bytes) {
  return {bytes.data(), bytes.size()};
}

class FakeFilesTest : public ::testing::Test {
 protected:
  // Names a listing delivers, in order.
  std::vector<std::string> Listing(const std::string& pattern,
                                   std::uint8_t mask) {
    std::vector<std::string> names;
    SearchRec rec;
    files.FindFirst(PathText(pattern.c_str()), mask, rec);
    for (int guard = 0; files.DosError() == 0 && guard < 100; ++guard) {
      names.push_back(Text(rec.name.Bytes()));
      files.FindNext(rec);
    }
    last_find_error = files.DosError();
    return names;
  }

  // Opens the file for reading and closes it again.
  bool Opens(const std::string& path) {
    const FileHandle f = files.Open(PathText(path.c_str()), kOpenReadOnly);
    if (f == kNoFile) return false;
    files.Close(f);
    return true;
  }

  FakeMachine machine;
  FakeFiles& files = machine.files;
  std::uint16_t last_find_error = 0;
};

TEST_F(FakeFilesTest, WildcardAndMaskMatching) {
  files.AddFile("C:\\DATA\\PLAIN.EXE", "x");
  files.AddFile("C:\\DATA\\READ.COM", "x", kAttrReadOnly);
  files.AddFile("C:\\DATA\\HIDDEN.EXE", "x", kAttrHidden);
  files.AddFile("C:\\DATA\\SYS", "x", kAttrSystem);
  files.AddDirectory("C:\\DATA\\SUB");
  files.AddFile("C:\\DATA\\A.B", "x");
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
    EXPECT_EQ(last_find_error, kErrNoMoreFiles);
  }
}

TEST_F(FakeFilesTest, RootHasNoDotsAndLabelOnlyWithItsBit) {
  files.AddFile("C:\\A.EXE", "x");
  files.SetVolumeLabel('C', "SYSTEMDISK1");
  EXPECT_EQ(Listing("C:\\*.*", 0x37), std::vector<std::string>{"A.EXE"});
  EXPECT_EQ(Listing("C:\\*.*", 0x3F),
            (std::vector<std::string>{"SYSTEMDI.SK1", "A.EXE"}));
  EXPECT_EQ(Listing("C:\\*.*", kAttrVolumeLabel),
            std::vector<std::string>{"SYSTEMDI.SK1"});
}

TEST_F(FakeFilesTest, FindOnAMissingDriveIsAnInvalidDrive) {
  SearchRec rec;
  files.FindFirst("Q:\\*.*", 0x37, rec);
  EXPECT_EQ(files.DosError(), kErrInvalidDrive);
  EXPECT_EQ(files.IoResult(), 0) << "find errors go to DosError only";
}

TEST_F(FakeFilesTest, ListingSurvivesChangesDuringIt) {
  files.AddFile("C:\\D\\ONE", "1");
  files.AddFile("C:\\D\\TWO", "2");
  files.AddFile("C:\\D\\THREE", "3");
  SearchRec rec;
  files.FindFirst("C:\\D\\*.*", 0x00, rec);
  ASSERT_EQ(Text(rec.name.Bytes()), "ONE");
  files.Erase("C:\\D\\ONE");
  files.Erase("C:\\D\\TWO");
  files.AddFile("C:\\D\\FOUR", "4");
  std::vector<std::string> rest;
  for (files.FindNext(rec); files.DosError() == 0; files.FindNext(rec)) {
    rest.push_back(Text(rec.name.Bytes()));
  }
  EXPECT_EQ(rest, (std::vector<std::string>{"THREE", "FOUR"}));
  EXPECT_EQ(files.ActiveListingCount(), 1) << "held until FindClose";
  files.FindClose(rec);
  EXPECT_EQ(files.ActiveListingCount(), 0);
}

// A full disk takes what fits (the short write itself is in the contract)
// and has nothing left.
TEST_F(FakeFilesTest, AFullDiskIsUsedUp) {
  files.SetFreeSpace('C', 2);
  const FileHandle g = files.Create("C:\\FULL.BIN");
  const std::uint8_t four[4] = {1, 2, 3, 4};
  EXPECT_EQ(files.Write(g, four, nullptr), 2);
  EXPECT_EQ(files.IoResult(), kErrDiskWrite);
  files.Close(g);
  EXPECT_EQ(files.FreeSpace(3), 0);
}

// The refusals of DOS's own: labels, the root, drives, wildcards, and a
// read-only file that is not erased (the host erases one; the rest of the
// table is in the contract).
TEST_F(FakeFilesTest, AccessRefusals) {
  files.AddFile("C:\\RO.EXE", "x", kAttrReadOnly);
  files.SetVolumeLabel('C', "LABEL");
  struct Case {
    const char* name;
    std::function<void()> op;
    std::uint16_t expected;
  };
  const std::vector<Case> cases = {
      {"open label", [&] { files.Open("C:\\LABEL", kOpenReadOnly); },
       kErrFileNotFound},
      {"open root", [&] { files.Open("C:\\", kOpenReadOnly); },
       kErrAccessDenied},
      {"erase read-only", [&] { files.Erase("C:\\RO.EXE"); }, kErrAccessDenied},
      {"open on missing drive", [&] { files.Open("Q:\\X", kOpenReadOnly); },
       kErrInvalidDrive},
      {"create with a wildcard", [&] { files.Create("C:\\A*.EXE"); },
       kErrPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.IoResult();
    c.op();
    EXPECT_EQ(files.IoResult(), c.expected);
  }
  EXPECT_EQ(files.OpenHandleCount(), 0);
  EXPECT_TRUE(files.Exists("C:\\RO.EXE"));
}

TEST_F(FakeFilesTest, CreateCutsAndGivesNormalAttributes) {
  const PackedTime old{0x1234, 0x5678};
  files.AddFile("C:\\F", "abcdef", kAttrArchive, old);
  machine.system.date = {2001, 2, 3};
  machine.system.clock = {4, 5, 6, 0};
  const FileHandle f = files.Create("c:\\f");
  EXPECT_EQ(files.FileSize(f), 0);
  files.Close(f);
  EXPECT_EQ(files.AttributesOf("C:\\F"), kAttrArchive);
  EXPECT_EQ(files.StampOf("C:\\F"), PackTime({2001, 2, 3, 4, 5, 6}));
  EXPECT_EQ(files.List("C:\\"), std::vector<std::string>{"F"});
}

TEST_F(FakeFilesTest, Attributes) {
  files.AddFile("C:\\F", "x");
  files.AddDirectory("C:\\D");
  files.SetAttributes("C:\\F", kAttrReadOnly | kAttrHidden);
  EXPECT_EQ(files.DosError(), 0);
  EXPECT_EQ(files.GetAttributes("C:\\F"), kAttrReadOnly | kAttrHidden);
  files.SetAttributes("C:\\F", kAttrDirectory);
  EXPECT_EQ(files.DosError(), kErrAccessDenied);
  files.SetAttributes("C:\\F", kAttrVolumeLabel);
  EXPECT_EQ(files.DosError(), kErrAccessDenied);
  EXPECT_EQ(files.GetAttributes("C:\\F"), kAttrReadOnly | kAttrHidden);
  files.SetAttributes("C:\\D", kAttrDirectory | kAttrHidden);
  EXPECT_EQ(files.DosError(), 0);
  EXPECT_EQ(files.GetAttributes("C:\\D"), kAttrDirectory | kAttrHidden);
  files.SetAttributes("C:\\D", 0);
  EXPECT_EQ(files.DosError(), kErrAccessDenied);
  EXPECT_EQ(files.GetAttributes("C:\\NONE"), 0);
  EXPECT_EQ(files.DosError(), kErrFileNotFound);
  EXPECT_EQ(files.IoResult(), 0);
}

TEST_F(FakeFilesTest, PathsAndCurrentDirectories) {
  files.AddDrive('A');
  files.AddDirectory("C:\\DOS\\TOOLS");
  files.AddDirectory("A:\\GAMES");
  files.AddFile("C:\\DOS\\TOOLS\\T.EXE", "t");
  files.AddFile("A:\\GAMES\\G.EXE", "g");

  EXPECT_EQ(Text(files.GetCurrentDirectory(0).Bytes()), "C:\\");
  files.ChangeDirectory("\\dos\\tools");
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_EQ(Text(files.GetCurrentDirectory(0).Bytes()), "C:\\DOS\\TOOLS");
  EXPECT_TRUE(Opens("T.EXE"));
  EXPECT_TRUE(Opens("..\\TOOLS\\.\\T.EXE"));

  files.ChangeDirectory("A:GAMES");  // drive-relative, selects A:
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_EQ(files.CurrentDrive(), 'A');
  EXPECT_EQ(Text(files.GetCurrentDirectory(0).Bytes()), "A:\\GAMES");
  EXPECT_EQ(Text(files.GetCurrentDirectory(3).Bytes()), "C:\\DOS\\TOOLS");
  EXPECT_TRUE(Opens("C:T.EXE"));
  EXPECT_TRUE(Opens("G.EXE"));

  files.ChangeDirectory("C:");  // the drive's own current directory
  EXPECT_EQ(files.CurrentDrive(), 'C');
  EXPECT_EQ(Text(files.GetCurrentDirectory(0).Bytes()), "C:\\DOS\\TOOLS");
  files.ChangeDirectory("..");
  EXPECT_EQ(Text(files.GetCurrentDirectory(0).Bytes()), "C:\\DOS");
  files.ChangeDirectory("..");
  files.ChangeDirectory("..");  // in the root
  EXPECT_EQ(files.IoResult(), kErrPathNotFound);
  EXPECT_EQ(Text(files.GetCurrentDirectory(0).Bytes()), "C:\\");
  files.ChangeDirectory("Q:\\");
  EXPECT_EQ(files.IoResult(), kErrInvalidDrive);
  files.ChangeDirectory("C:\\DOS\\TOOLS\\T.EXE");
  EXPECT_EQ(files.IoResult(), kErrPathNotFound);
  EXPECT_EQ(files.CurrentDrive(), 'C');
}

TEST_F(FakeFilesTest, CurrentDirectoryLengthLimit) {
  // "C:\" + 63 characters is the longest current directory DOS holds.
  const std::string fits =
      "C:"
      "\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGG\\"
      "I";
  ASSERT_EQ(fits.size(), 66u);
  files.AddDirectory(fits + "\\H");
  files.ChangeDirectory(PathText(fits.c_str()));
  EXPECT_EQ(files.IoResult(), 0);
  files.ChangeDirectory("H");
  EXPECT_EQ(files.IoResult(), kErrPathNotFound);
  EXPECT_EQ(Text(files.GetCurrentDirectory(0).Bytes()), fits);
}

TEST_F(FakeFilesTest, LockedFileRefusesEveryOpen) {
  files.AddFile("C:\\BUSY.EXE", "x");
  files.LockFile("C:\\BUSY.EXE", 32);
  files.Open("C:\\BUSY.EXE", kOpenReadOnly);
  EXPECT_EQ(files.IoResult(), 32);
  files.LockFile("C:\\BUSY.EXE", 0);
  EXPECT_TRUE(Opens("C:\\BUSY.EXE"));
}

TEST_F(FakeFilesTest, ExpandPath) {
  files.AddDirectory("C:\\DOS\\TOOLS");
  files.SetCurrentDirectory("C:\\DOS\\TOOLS");
  files.AddDrive('D');
  struct Case {
    const char* in;
    const char* out;
  };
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
    EXPECT_EQ(Text(files.ExpandPath(c.in).Bytes()), c.out);
  }
}

TEST_F(FakeFilesTest, NamesAreStoredAsDosStoresThem) {
  files.AddFile("c:\\longfilename.text", "x");
  EXPECT_EQ(files.List("C:\\"), std::vector<std::string>{"LONGFILE.TEX"});
  EXPECT_TRUE(files.Exists("C:\\LONGFILENAME.TEXT"));
  EXPECT_TRUE(Opens("c:/longfile.tex"));
  files.Open("C:\\A.B.C", kOpenReadOnly);
  EXPECT_EQ(files.IoResult(), kErrPathNotFound);
}

TEST_F(FakeFilesTest, InvalidPaths) {
  files.AddFile("C:\\DIR\\F.EXE", "x");
  struct Case {
    const char* path;
    std::uint16_t expected;
  };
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
    EXPECT_EQ(files.Open(c.path, kOpenReadOnly), kNoFile);
    EXPECT_EQ(files.IoResult(), c.expected);
    EXPECT_FALSE(files.Exists(c.path));
  }
  EXPECT_TRUE(Opens("C:\\DIR\\.\\F.EXE"));
  EXPECT_TRUE(Opens("C:\\DIR\\..\\DIR\\f.exe"));
}

TEST_F(FakeFilesTest, FreeSpaceAndDrives) {
  files.SetFreeSpace('C', 100000);
  EXPECT_EQ(files.FreeSpace(3), 100000);
  EXPECT_EQ(files.FreeSpace(0), 100000);
  EXPECT_EQ(files.FreeSpace(1), -1);
  files.AddFile("C:\\F", std::vector<std::uint8_t>(1000, 0));
  EXPECT_EQ(files.FreeSpace(3), 99000);
  files.Erase("C:\\F");
  EXPECT_EQ(files.FreeSpace(3), 100000);
}

}  // namespace
}  // namespace velk::fake
