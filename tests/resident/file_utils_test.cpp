// The boot drive, entry existence, ".COM" twins, the own path and file
// sizes on the fake DOS machine.
#include "core/resident/file_utils.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake/fake_machine.h"
#include "support/text_string.h"

namespace velk {
namespace {

using testing::Str;

// Checks the resident file helpers against a simulated DOS machine. A test first arranges drives,
// files, environment or shared settings on machine_, then calls a helper through platform_ and
// compares its answer. platform_ works on the same machine, so what a test arranges after
// construction is seen by the helper. Several tests also look at what a call leaves behind: logged
// interrupts, active listings, open handles or a pending I/O error.
class FileUtilsTest : public ::testing::Test {
 protected:
  // A DOS without subfunction 3305h: it changes AL, as for every unknown
  // call.
  void WithoutBootDriveCall() {
    machine_.system.on_interrupt = [this](std::uint8_t number,
                                          Registers& regs) {
      if (number == 0x21 && regs.ax == 0x3305) {
        // 0x3305 becomes 0x33FF: AH keeps 33h while AL turns from 05h to FFh. No drive number is
        // set, so BootDrive has to turn to COMSPEC.
        regs.ax = 0x33FF;
        return;
      }
      machine_.system.DefaultInterrupt(number, regs);
    };
  }

  fake::FakeMachine machine_;
  Platform platform_ = machine_.AsPlatform();
};

TEST_F(FileUtilsTest, BootDriveAnsweredByDosWinsOverComspec) {
  machine_.system.boot_drive = 1;
  machine_.system.environment = {{"COMSPEC", "C:\\COMMAND.COM"}};
  EXPECT_EQ(BootDrive(platform_), 1);
  ASSERT_EQ(machine_.system.interrupt_log.size(), 1u);
  EXPECT_EQ(machine_.system.interrupt_log[0].number, 0x21);
  EXPECT_EQ(machine_.system.interrupt_log[0].before.ax, 0x3305);
}

TEST_F(FileUtilsTest, BootDriveFallsBackOnComspec) {
  WithoutBootDriveCall();
  struct Case {
    std::optional<std::string> comspec;
    int expected;
  };
  // The letter before the colon counts from A = 1 in either case, so "D:\DOS\COMMAND.COM" gives 4.
  // Without such a letter the answer is 3, drive C:; in "\COMMAND.COM" the second character is a
  // C, not a colon.
  const Case cases[] = {
      {"a:\\command.com", 1},
      {"C:\\COMMAND.COM", 3},
      {"D:\\DOS\\COMMAND.COM", 4},
      {"", 3},
      {std::nullopt, 3},
      {"\\COMMAND.COM", 3},
      {"C", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comspec.value_or("(none)"));
    machine_.system.environment.clear();
    if (c.comspec) machine_.system.environment = {{"COMSPEC", *c.comspec}};
    EXPECT_EQ(BootDrive(platform_), c.expected);
  }
}

TEST_F(FileUtilsTest, FileExistsCountsEveryKindOfEntryButNoPattern) {
  machine_.files.AddFile("C:\\PLAIN.EXE", "x");
  machine_.files.AddFile("C:\\HIDDEN.COM", "x", kAttrHidden);
  machine_.files.AddFile("C:\\SYSTEM.SYS", "x", kAttrSystem | kAttrReadOnly);
  machine_.files.AddDirectory("C:\\TOOLS");
  machine_.files.SetVolumeLabel('C', "DISK1");
  machine_.files.SetCurrentDirectory("C:\\TOOLS");
  struct Case {
    const char* name;
    bool expected;
  };
  // From C:\TOOLS, "..\PLAIN.EXE" is C:\PLAIN.EXE. "C:\PLAIN.EX?" would match that same file in a
  // directory search, yet a name with wildcards has to count as missing.
  const Case cases[] = {
      {"C:\\PLAIN.EXE", true},
      {"c:\\plain.exe", true},
      {"C:\\HIDDEN.COM", true},
      {"C:\\SYSTEM.SYS", true},
      {"C:\\TOOLS", true},
      {"C:\\MISSING.EXE", false},
      {"C:\\NODIR\\PLAIN.EXE", false},
      {"Q:\\PLAIN.EXE", false},
      {"C:*.*", false},
      {"C:\\*.*", false},
      {"C:\\PLAIN.EX?", false},
      {"..\\PLAIN.EXE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists(platform_, c.name), c.expected);
  }
  EXPECT_EQ(machine_.files.ActiveListingCount(), 0);
}

TEST_F(FileUtilsTest, ComTwinOfExpandsAndDropsTheExtension) {
  machine_.files.AddDirectory("C:\\TOOLS");
  machine_.files.SetCurrentDirectory("C:\\TOOLS");
  machine_.files.AddDrive('A');
  struct Case {
    const char* path;
    const char* expected;
  };
  // "A.B.EXE" gives A.COM because the name ends at its first dot, and LONGERNAME is cut to its
  // first eight characters, LONGERNA.
  const Case cases[] = {
      {"C:ABC.EXE", "C:\\TOOLS\\ABC.COM"},
      {"ABC", "C:\\TOOLS\\ABC.COM"},
      {"A.B.EXE", "C:\\TOOLS\\A.COM"},
      {"c:\\dos\\prog.exe", "C:\\DOS\\PROG.COM"},
      {"..\\X.EXE", "C:\\X.COM"},
      {"A:GAME.EXE", "A:\\GAME.COM"},
      {"C:\\TOOLS\\LONGERNAME.EXE", "C:\\TOOLS\\LONGERNA.COM"},
      {"C:\\TOOLS\\COMMAND.COM", "C:\\TOOLS\\COMMAND.COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Str(ComTwinOf(platform_, c.path)), c.expected);
  }
}

TEST_F(FileUtilsTest, ComTwinOfKeepsToDosLengths) {
  // 70 characters of directories: the directory part is cut to 67.
  std::string deep = "C:";
  while (deep.size() < 70) deep += "\\DIRNAME";
  // The loop ends at 74 characters, 2 for the drive and 9 times 8. The cut at 67 falls just behind
  // the ninth backslash, so A.COM still follows a separator: 67 + 5 = 72 characters, within the 79
  // allowed.
  const PathText twin =
      ComTwinOf(platform_, PathText((deep + "\\A.EXE").c_str()));
  EXPECT_LE(twin.Length(), 79u);
  EXPECT_EQ(Str(twin), deep.substr(0, 67) + "A.COM");
}

TEST_F(FileUtilsTest, ParamOrOwnPath) {
  machine_.shared.OwnPath = "C:\\TOOLS\\VELKSCAN.EXE";
  machine_.SetParams({"C:\\", "-r"});
  // Numbers below 1 select the own path; parameters count from 1, and a number past the last one
  // gives an empty string.
  EXPECT_EQ(Str(ParamOrOwnPath(platform_, 0)), "C:\\TOOLS\\VELKSCAN.EXE");
  EXPECT_EQ(Str(ParamOrOwnPath(platform_, -1)), "C:\\TOOLS\\VELKSCAN.EXE");
  EXPECT_EQ(Str(ParamOrOwnPath(platform_, 1)), "C:\\");
  EXPECT_EQ(Str(ParamOrOwnPath(platform_, 2)), "-r");
  EXPECT_EQ(Str(ParamOrOwnPath(platform_, 3)), "");
}

TEST_F(FileUtilsTest, FileSizeOfMissingThenExistingFile) {
  machine_.files.AddFile("C:\\TEN.BIN", std::string(10, 'x'));
  machine_.files.AddFile("C:\\EMPTY.BIN", "");
  // A missing file and an empty one both give 0, so the result alone cannot tell them apart.
  EXPECT_EQ(FileSizeOf(platform_, "C:\\MISSING.BIN"), 0);
  EXPECT_EQ(machine_.files.IoResult(), 0) << "the failed open stays pending";
  EXPECT_EQ(FileSizeOf(platform_, "C:\\TEN.BIN"), 10);
  EXPECT_EQ(FileSizeOf(platform_, "C:\\EMPTY.BIN"), 0);
  EXPECT_EQ(machine_.files.OpenHandleCount(), 0);
}

TEST_F(FileUtilsTest, FileSizeOfOpensWithTheDefaultMode) {
  // Read/write access (the mode at load) cannot open a read-only file.
  machine_.files.AddFile("C:\\LOCKED.BIN", std::string(7, 'x'), kAttrReadOnly);
  machine_.shared.DefaultOpenMode = kOpenReadWrite;
  EXPECT_EQ(FileSizeOf(platform_, "C:\\LOCKED.BIN"), 0);
  machine_.shared.DefaultOpenMode = 0x80;
  EXPECT_EQ(FileSizeOf(platform_, "C:\\LOCKED.BIN"), 7);
}

}  // namespace
}  // namespace velk
