// The generic virus test on the fake DOS machine: skips, bait names and
// bytes for a fixed clock, infectors that grow, remove or shadow the
// baits, and names that other programs take.
#include "core/resident/generic_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/guards/critical_error.h"
#include "core/resident/bait_image.h"
#include "fake/fake_machine.h"
#include "support/forwarding_files.h"
#include "support/text_string.h"

namespace velk {
namespace {

using fake::CriticalFault;
using fake::FakeFiles;
using fake::FileOp;
using Bytes = std::vector<std::uint8_t>;

using testing::Str;

// What the clock 12:34:56.78 makes of the two baits (draws worked out by
// hand from the generator's definition).
struct ExpectedBait {
  // Names the drive but no directory, so it means a file in that drive's current directory. The
  // fixture makes that C:\WORK, which leads to the full path in the next field.
  const char* run_name;  // as passed to the run
  const char* file;      // where it lies
  // Length of the whole file, with header, stub and last filler byte. The last two characters of
  // the expected names match its low byte in hexadecimal: 16416 is 4020h and the name ends in 20,
  // 16869 is 41E5h and the name ends in E5.
  std::int32_t size;
  std::uint8_t filler;
  std::size_t filler_count;
  // DOS keeps file times in steps of two seconds, so the seconds have to be even to survive
  // packing and unpacking, as 12 and 52 do.
  DateTime stamp;
};
constexpr TimeOfDay kClock{12, 34, 56, 78};
const ExpectedBait kCom{
    "C:IOTC4U20.COM",       "C:\\WORK\\IOTC4U20.COM", 16416, 0xFC, 1,
    {1991, 1, 26, 2, 3, 12}};
const ExpectedBait kExe{
    "C:LRCC41E5.EXE",         "C:\\WORK\\LRCC41E5.EXE", 16869, 0xFA, 5,
    {1992, 7, 18, 10, 51, 52}};

// Rebuilds a bait from its parts: the MZ header if wanted, the filler bytes, the stub, zeros, and
// one more filler as the last byte. Header, stub and size fields come from the program's own
// functions, so the comparison is about how the parts are put together.
Bytes ExpectedBytes(const ExpectedBait& bait, bool with_header) {
  Bytes bytes;
  if (with_header) {
    const auto header = BaitHeader();
    bytes.assign(header.begin(), header.end());
    const MzSizeFields fields = SizeFieldsFor(bait.size);
    // The two size fields lie at offsets 2 and 4, low byte first. The MZ format counts pages of
    // 512 bytes: 16869 bytes make 32 full pages and 485 more, so 33 pages with 485 bytes in the
    // last.
    bytes[2] = static_cast<std::uint8_t>(fields.last_page_bytes);
    bytes[3] = static_cast<std::uint8_t>(fields.last_page_bytes >> 8);
    bytes[4] = static_cast<std::uint8_t>(fields.pages);
    bytes[5] = static_cast<std::uint8_t>(fields.pages >> 8);
  }
  bytes.insert(bytes.end(), bait.filler_count, bait.filler);
  const auto stub = BaitStub();
  bytes.insert(bytes.end(), stub.begin(), stub.end());
  bytes.resize(static_cast<std::size_t>(bait.size) - 1, 0);  // the fake's gap
  bytes.push_back(bait.filler);
  return bytes;
}

// A device error of one operation on one path; times -1: lasting.
CriticalFault Fault(FileOp op, const std::string& path, int times) {
  CriticalFault fault;
  fault.op = op;
  fault.path = path;
  fault.times = times;
  return fault;
}

struct SeenRun {
  std::string program;
  std::string params;
  // A copy taken while the bait exists, since the bait is erased before RunGenericTest returns.
  Bytes bytes;
  PackedTime stamp;
  bool vectors_swapped;
};

// Public: the case tables arrange the machine through the fixture.
class GenericTestTest : public ::testing::Test {
 public:
  // The program's own file stands outside the baits' directory and has no .COM beside it, so a
  // companion is found just when a test puts one there. The fixed clock makes the drawn names
  // repeatable.
  GenericTestTest() {
    machine.system.clock = kClock;
    machine.shared.OwnPath = "C:\\TOOLS\\VELKSCAN.EXE";
    files.AddFile("C:\\TOOLS\\VELKSCAN.EXE", std::string(100, 'v'));
    files.AddDirectory("C:\\WORK");
    files.SetCurrentDirectory("C:\\WORK");
    machine.system.on_exec = [this](const std::string& program,
                                    const std::string& params) {
      // Recorded before the infector acts, so the bytes and the stamp are those that the generic
      // test wrote.
      runs.push_back({program, params, files.FileBytes(program),
                      files.StampOf(program), machine.system.vectors_swapped});
      const bool exe = program.ends_with(".EXE");
      if (exe && on_exe) on_exe(program);
      if (!exe && on_com) on_com(program);
    };
  }

  ShortText Run(bool skip_on_floppy_boot = false) {
    GenericTestState state;
    state.SkipTestOnFloppyBoot = skip_on_floppy_boot;
    Platform p = platform;
    return RunGenericTest(p, state);
  }

  // Appends `count` bytes to the program, as an infector does.
  std::function<void(const std::string&)> Grow(std::size_t count) {
    return [this, count](const std::string& program) {
      files.AppendToFile(program, count, 0x90);
    };
  }
  // Puts a ".COM" file of `count` bytes beside the program.
  std::function<void(const std::string&)> Companion(std::size_t count) {
    return [this, count](const std::string& program) {
      // Cuts the last four characters, so the program must end in a dot and three letters:
      // "C:LRCC41E5.EXE" gives "C:LRCC41E5.COM". Used on the .COM bait it would replace the bait
      // itself.
      files.AddFile(program.substr(0, program.size() - 4) + ".COM",
                    std::string(count, 'c'));
    };
  }

  fake::FakeMachine machine;
  FakeFiles& files = machine.files;
  Platform platform = machine.AsPlatform();
  std::vector<SeenRun> runs;
  std::function<void(const std::string&)> on_com;
  std::function<void(const std::string&)> on_exe;
};

TEST_F(GenericTestTest, WritesRunsAndErasesBothBaitsForAFixedClock) {
  EXPECT_EQ(Str(Run()), "-- OK! --");
  ASSERT_EQ(runs.size(), 2u);
  const struct {
    const ExpectedBait& bait;
    bool header;
  } cases[] = {{kCom, false}, {kExe, true}};
  for (std::size_t i = 0; i < 2; ++i) {
    const ExpectedBait& bait = cases[i].bait;
    SCOPED_TRACE(bait.run_name);
    EXPECT_EQ(runs[i].program, bait.run_name);
    EXPECT_EQ(runs[i].params, "-?");
    EXPECT_TRUE(runs[i].vectors_swapped);
    const Bytes expected = ExpectedBytes(bait, cases[i].header);
    ASSERT_EQ(runs[i].bytes.size(), expected.size());
    EXPECT_EQ(runs[i].bytes, expected);
    EXPECT_EQ(UnpackTime(runs[i].stamp), bait.stamp);
  }
  // Two calls a run: one hands the vectors back to the system before the bait starts, the other
  // takes them again. After an even number the program's own vectors are in force.
  EXPECT_EQ(machine.system.swap_vectors_calls, 4);
  EXPECT_FALSE(machine.system.vectors_swapped);
  EXPECT_TRUE(files.List("C:\\WORK").empty());
  EXPECT_EQ(files.OpenHandleCount(), 0);
  EXPECT_EQ(files.ActiveListingCount(), 0);
  EXPECT_EQ(files.IoResult(), 0);
}

TEST_F(GenericTestTest, SkipsWithoutSeventyFiveThousandBytesOnDriveC) {
  struct Case {
    const char* name;
    std::int64_t free_c;  // -1: no drive C:
    const char* expected;
    std::size_t runs;
  };
  // The limit is inclusive: 75000 free bytes are enough, 74999 are not. The case of the letters
  // tells the outcomes apart, "-- ok! --" for a test that was skipped and "-- OK! --" for one that
  // found nothing.
  const Case cases[] = {
      {"74999", 74999, "-- ok! --", 0},
      {"75000", 75000, "-- OK! --", 2},
      {"none", 0, "-- ok! --", 0},
      {"no drive C:", -1, "-- ok! --", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeMachine m;
    m.files.AddDrive('D');
    m.files.SetCurrentDrive('D');
    std::size_t count = 0;
    m.system.on_exec = [&count](const std::string&, const std::string&) {
      ++count;
    };
    if (c.free_c < 0) {
      m.files.RemoveDrive('C');
    } else {
      m.files.SetFreeSpace('C', c.free_c);
    }
    Platform p = m.AsPlatform();
    EXPECT_EQ(Str(RunGenericTest(p, GenericTestState{false})), c.expected);
    EXPECT_EQ(count, c.runs);
    // D: is the current drive, so a bait made there and left behind would show up here.
    EXPECT_TRUE(m.files.List("D:\\").empty());
  }
}

TEST_F(GenericTestTest, FloppyBoot) {
  struct Case {
    const char* name;
    std::uint8_t boot_drive;
    bool skip_switch;
    std::int64_t free_c;
    const char* expected;
    const char* first_run;  // empty: no run
  };
  // With the switch off, a boot from A: puts the baits on A:, but the room is still measured on
  // C:. The fourth case has 1,000,000 bytes free on A: and is skipped for the 74999 on C:.
  const Case cases[] = {
      {"A: switch on", 1, true, 1'000'000, "-- ok! --", ""},
      {"B: switch on, C: full", 2, true, 0, "-- ok! --", ""},
      {"A: switch off", 1, false, 1'000'000, "-- OK! --", "A:IOTC4U20.COM"},
      {"A: switch off, C: full", 1, false, 74999, "-- ok! --", ""},
      {"C: switch on", 3, true, 1'000'000, "-- OK! --", "C:IOTC4U20.COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runs.clear();
    files.AddDrive('A');
    files.SetCurrentDrive('A');
    files.SetFreeSpace('A', 1'000'000);
    files.SetFreeSpace('C', c.free_c);
    machine.system.boot_drive = c.boot_drive;
    EXPECT_EQ(Str(Run(c.skip_switch)), c.expected);
    if (*c.first_run == '\0') {
      EXPECT_TRUE(runs.empty());
    } else {
      ASSERT_EQ(runs.size(), 2u);
      EXPECT_EQ(runs[0].program, c.first_run);
      EXPECT_EQ(runs[1].program.substr(0, 2), std::string(c.first_run, 2));
    }
    EXPECT_TRUE(files.List("A:\\").empty());
    EXPECT_TRUE(files.List("C:\\WORK").empty());
  }
}

TEST_F(GenericTestTest, TakenNameIsRedrawnWhateverTheEntry) {
  struct Case {
    const char* name;
    std::uint8_t attributes;  // of the entry in the way
  };
  const Case cases[] = {
      {"file", kAttrArchive},
      {"hidden file", kAttrHidden},
      {"read-only system file", kAttrSystem | kAttrReadOnly},
      {"directory", kAttrDirectory},
      {"hidden directory", kAttrDirectory | kAttrHidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runs.clear();
    files.Remove(kCom.file);
    if ((c.attributes & kAttrDirectory) != 0) {
      files.AddDirectory(kCom.file, c.attributes);
    } else {
      files.AddFile(kCom.file, "theirs", c.attributes);
    }
    EXPECT_EQ(Str(Run()), "-- OK! --");
    ASSERT_EQ(runs.size(), 2u);
    // The number runs on across the draws: 16416 first, then 16416 + 7407 = 23823 because the
    // first name is taken. The EXE bait gets the third draw, which adds 1078 and gives 24901.
    EXPECT_EQ(runs[0].program, "C:JDTXCD0F.COM");  // the second draw: 23823
    EXPECT_EQ(runs[0].bytes.size(), 23823u);
    EXPECT_EQ(runs[1].program, "C:CIZNGJ45.EXE");
    EXPECT_EQ(runs[1].bytes.size(), 24901u);
    // The entry in the way has to come through the test as it was, so the cleanup must not erase
    // by a name that was drawn but refused.
    EXPECT_EQ(files.AttributesOf(kCom.file), c.attributes);
    if ((c.attributes & kAttrDirectory) == 0) {
      const Bytes theirs = files.FileBytes(kCom.file);
      EXPECT_EQ(std::string(theirs.begin(), theirs.end()), "theirs");
    }
    EXPECT_EQ(files.List("C:\\WORK").size(), 1u);
  }
}

TEST_F(GenericTestTest, TakenExeNameRaisesTheNumberFurther) {
  // Leaves the COM bait its first draw. The refused EXE name uses up the second, so the accepted
  // one comes from the third draw, with the same letters CIZNGJ and the same step of 1078 as in
  // the test above.
  files.AddFile(kExe.file, "theirs");
  EXPECT_EQ(Str(Run()), "-- OK! --");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].program, kCom.run_name);
  EXPECT_EQ(runs[1].program, "C:CIZNGJ1B.EXE");  // 16869 + 1078
  EXPECT_EQ(runs[1].bytes.size(), 17947u);
}

TEST_F(GenericTestTest, FindingsOfInfectors) {
  struct Case {
    const char* name;
    std::function<void(GenericTestTest&)> arrange;
    const char* expected;
  };
  // Growth is the size after the run less the size written, shown when it is above zero, with dots
  // between the thousands. The parts follow the order COM, EXE, Companion.
  const Case cases[] = {
      {"both grew by 438",
       [](GenericTestTest& t) {
         t.on_com = t.Grow(438), t.on_exe = t.Grow(438);
       },
       "Type: COM=438/EXE=438 Virus"},
      {"EXE grew by 5", [](GenericTestTest& t) { t.on_exe = t.Grow(5); },
       "Type: EXE=5 Virus"},
      {"COM grew by 5", [](GenericTestTest& t) { t.on_com = t.Grow(5); },
       "Type: COM=5 Virus"},
      {"EXE grew by 1000", [](GenericTestTest& t) { t.on_exe = t.Grow(1000); },
       "Type: EXE=1.000 Virus"},
      {"COM 1234 and an empty companion",
       [](GenericTestTest& t) {
         t.on_com = t.Grow(1234), t.on_exe = t.Companion(0);
       },
       "Type: COM=1.234/Companion Virus"},
      {"companion of 1234",
       [](GenericTestTest& t) { t.on_exe = t.Companion(1234); },
       "Type: Companion=1.234 Virus"},
      {"EXE 438 and a companion of 438",
       [](GenericTestTest& t) {
         t.on_exe = [&t](const std::string& p) {
           t.Grow(438)(p), t.Companion(438)(p);
         };
       },
       "Type: EXE=438/Companion=438 Virus"},
      {"twin of the program's own file",
       [](GenericTestTest& t) {
         t.files.AddFile("C:\\TOOLS\\VELKSCAN.COM", std::string(1234, 'c'));
       },
       "Type: Companion=1.234 Virus"},
      {"empty bait twin, the own twin's size",
       [](GenericTestTest& t) {
         // The empty twin of the bait gives no size, so the 777 bytes of the program's own twin
         // are shown instead.
         t.files.AddFile("C:\\TOOLS\\VELKSCAN.COM", std::string(777, 'c'));
         t.on_exe = t.Companion(0);
       },
       "Type: Companion=777 Virus"},
      {"both twins empty",
       [](GenericTestTest& t) {
         t.files.AddFile("C:\\TOOLS\\VELKSCAN.COM", "");
         t.on_exe = t.Companion(0);
       },
       "Type: Companion Virus"},
      {"bait removed by its run",
       [](GenericTestTest& t) {
         // A missing file measures 0, which makes the growth 0 - 16416 = -16416; a negative growth
         // is no finding.
         t.on_com = [&t](const std::string& p) { t.files.Remove(p); };
       },
       "-- OK! --"},
      {"bait cut short",
       [](GenericTestTest& t) {
         t.on_exe = [&t](const std::string& p) { t.files.AddFile(p, "short"); };
       },
       "-- OK! --"},
      {"bait unreadable after its run",
       [](GenericTestTest& t) {
         t.on_com = [&t](const std::string&) {
           // Arranged during the run, so the single fault waits for the first open after it, which
           // is the measurement. An open that fails there counts as no growth.
           t.files.ArrangeCriticalError(Fault(FileOp::kOpen, kCom.file, 1));
         };
       },
       "-- OK! --"},
      {"run fails",
       [](GenericTestTest& t) {
         t.on_com = [&t](const std::string&) {
           t.machine.system.exec_error = 8;
         };
       },
       "-- OK! --"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runs.clear();
    on_com = nullptr;
    on_exe = nullptr;
    files.Remove("C:\\TOOLS\\VELKSCAN.COM");
    // The drawn names repeat with the fixed clock, so a companion left in C:\WORK would be found
    // again beside the EXE bait of the next case.
    for (const std::string& name : files.List("C:\\WORK"))
      files.Remove("C:\\WORK\\" + name);
    files.ClearCriticalErrors();
    c.arrange(*this);
    EXPECT_EQ(Str(Run()), c.expected);
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_FALSE(files.Exists(kCom.file));
    EXPECT_FALSE(files.Exists(kExe.file));
    EXPECT_EQ(files.OpenHandleCount(), 0);
    EXPECT_EQ(files.IoResult(), 0);
  }
  // One entry for the whole table: clearing the arranged faults does not empty the log, and the
  // other cases must not raise a device error.
  EXPECT_EQ(files.critical_log.size(), 1u) << "the unreadable bait's open";
}

TEST_F(GenericTestTest, UnsavedOwnPathHasNoTwin) {
  // Expanded, the empty path would name C:\WORK, whose twin is C:\WORK.COM.
  machine.shared.OwnPath = PathText();
  files.AddFile("C:\\WORK.COM", "x");
  EXPECT_EQ(Str(Run()), "-- OK! --");
}

TEST_F(GenericTestTest, BaitThatSurvivesItsErasureIsReportedWithItsSize) {
  on_com = [this](const std::string&) {
    files.ArrangeCriticalError(Fault(FileOp::kErase, kCom.file, -1));
  };
  // The number is the 16416 bytes that were written, not what is on the disk: the file has been
  // emptied by then, but its erasure keeps failing.
  EXPECT_EQ(Str(Run()), "Type: COM=16.416 Virus");
  EXPECT_TRUE(files.Exists(kCom.file));
  EXPECT_TRUE(files.FileBytes(kCom.file).empty()) << "emptied before the erase";
  EXPECT_EQ(files.IoResult(), 0) << "the failed erase stays pending";
}

TEST_F(GenericTestTest, BaitThatCannotBeCreatedCountsAsClean) {
  files.SetWriteProtected('C', true);
  EXPECT_EQ(Str(Run()), "-- OK! --");
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(files.List("C:\\WORK").empty());
  EXPECT_EQ(files.IoResult(), 0);
}

// A machine in C:\WORK whose critical-error prompt is answered Q (the
// program ends with 1) at the first `op` of the generic test's COM bait.
void QuitAtErrorPromptIn(fake::FakeMachine& m, FileOp op) {
  m.system.clock = kClock;
  m.files.AddDirectory("C:\\WORK");
  m.files.SetCurrentDirectory("C:\\WORK");
  // The lambda captures nothing, as the routine is set together with a separate pointer, and the
  // system comes back through that pointer. Exit has to leave the routine by itself, since no
  // answer is returned after it.
  m.system.SetCriticalErrorRoutine(
      [](void* system, const Registers&) -> std::uint8_t {
        static_cast<fake::FakeSystem*>(system)->Exit(1);
      },
      &m.system);
  m.files.ArrangeCriticalError(Fault(op, kCom.file, 1));
}

TEST_F(GenericTestTest, ProgramEndedAtAnErrorPromptLeavesNoBait) {
  // The critical-error prompt answered Q ends the program inside a write
  // of the bait, or of the measure after the run.
  const FileOp ops[] = {FileOp::kWrite, FileOp::kSetTimeStamp, FileOp::kOpen};
  // The write and the time stamp fail while the bait is being made, the open when it is measured
  // after the run. So the removal has to work for a half-made bait as well as for a finished one.
  for (const FileOp op : ops) {
    SCOPED_TRACE(static_cast<int>(op));
    fake::FakeMachine m;
    QuitAtErrorPromptIn(m, op);
    // Exit leaves RunGenericTest in the middle, so the bait has to be removed on the program's way
    // out; Run gives the exit code.
    EXPECT_EQ(m.Run([](Platform& p) {
      (void)RunGenericTest(p, GenericTestState{false});
    }),
              1);
    EXPECT_TRUE(m.files.List("C:\\WORK").empty());
    EXPECT_EQ(m.files.OpenHandleCount(), 0);
  }
}

// The calls that concern the baits' place, in order, among the creates
// and erases of the baits; a place can be refused. The place is the fake's
// current directory, as a platform's own place would be once entered.
class PlaceLog final : public testing::ForwardingFiles {
 public:
  PlaceLog(FakeFiles& fake, bool place)
      : ForwardingFiles(fake), place_(place) {}
  // The platform of `base` with these files and this place.
  Platform On(const Platform& base) {
    Platform platform = InPlatform(base);
    // Stores a bare pointer, so this object has to outlive the platform it returns.
    platform.bait_place = this;
    return platform;
  }
  bool EnterBaitPlace() override {
    log.push_back("enter");
    return place_;
  }
  void LeaveBaitPlace() override { log.push_back("leave"); }
  std::int32_t FreeSpace(std::uint8_t drive) override {
    log.push_back("free space");
    return inner_.FreeSpace(drive);
  }
  FileHandle CreateNew(const PathText& path) override {
    log.push_back("create");
    return inner_.CreateNew(path);
  }
  std::vector<std::string> log;

 private:
  bool place_;
};

// The baits are made, run and erased inside their place, whose free space
// is the one measured; a platform that has no place skips the test; a
// program that ends inside the test leaves the place on its way out.
TEST_F(GenericTestTest, BaitsLiveInTheirPlaceFromEnterToLeave) {
  {
    PlaceLog place(files, true);
    Platform p = place.On(machine.AsPlatform());
    EXPECT_EQ(Str(RunGenericTest(p, GenericTestState{false})), "-- OK! --");
    // Entering comes before the room is measured, since the space that counts is that of the
    // place. Both creates, one for each bait, lie between enter and leave.
    EXPECT_EQ(place.log,
              (std::vector<std::string>{"enter", "free space", "create",
                                        "create", "leave"}));
  }
  {
    PlaceLog place(files, false);
    Platform p = place.On(machine.AsPlatform());
    EXPECT_EQ(Str(RunGenericTest(p, GenericTestState{false})), "-- ok! --");
    // A refused place ends the test at once: no space is measured, nothing is created, and there
    // is no leave for a place that was not entered.
    EXPECT_EQ(place.log, std::vector<std::string>{"enter"});
    EXPECT_EQ(runs.size(), 2u) << "only the first test ran its baits";
  }
  {
    fake::FakeMachine m;
    QuitAtErrorPromptIn(m, FileOp::kWrite);
    PlaceLog place(m.files, true);
    EXPECT_EQ(m.Run([&](Platform& base) {
      Platform p = place.On(base);
      (void)RunGenericTest(p, GenericTestState{false});
    }),
              1);
    EXPECT_EQ(place.log, (std::vector<std::string>{"enter", "free space",
                                                   "create", "leave"}));
  }
}

// Q at the prompt during the bait test ends the program; the exit
// procedure that removes the bait then runs with the program's handler
// already out of the way: a drive that keeps failing gives no further
// prompt, however many operations the removal tries.
TEST_F(GenericTestTest, AfterQAtAPromptNoFurtherPromptWhileTheBaitGoes) {
  fake::FakeMachine m;
  m.system.clock = kClock;
  m.files.AddDirectory("C:\\WORK");
  m.files.SetCurrentDirectory("C:\\WORK");
  CriticalErrorState critical;
  m.files.ArrangeCriticalError(Fault(FileOp::kWrite, kCom.file, 1));
  // The erase keeps failing so that the cleanup has a reason to prompt again. The N waits in the
  // queue for such a prompt: one key left at the end means that Q was the only one taken.
  m.files.ArrangeCriticalError(Fault(FileOp::kErase, kCom.file, -1));
  m.console.PressKey('Q');
  m.console.PressKey('N');
  EXPECT_EQ(m.Run([&critical](Platform& p) {
    InitCriticalErrors(p, critical);
    (void)RunGenericTest(p, GenericTestState{false});
  }),
            1);
  EXPECT_EQ(m.console.keys.size(), 1u) << "a prompt after Q took a key";
  // One beep: 470 Hz, a pause, 940 Hz, a pause, the stop.
  EXPECT_EQ(m.console.tone_log.size(), 5u) << "a prompt after Q beeped";
  EXPECT_FALSE(m.system.HasCriticalErrorRoutine());
  EXPECT_EQ(m.files.OpenHandleCount(), 0);
}

// While a bait runs the vectors are handed back: a device error that the
// child meets goes to DOS's own handler, never to the program's pop-up.
TEST_F(GenericTestTest, ChildsDeviceErrorGoesToTheSystemsHandler) {
  CriticalErrorState critical;
  files.AddFile("C:\\WORK\\DATA.DAT", "data");
  files.ArrangeCriticalError(Fault(FileOp::kOpen, "C:\\WORK\\DATA.DAT", 1));
  // Offered to the program's own prompt, which must not come up; the key is still in the queue at
  // the end.
  machine.console.PressKey('Y');
  on_com = [this](const std::string&) {
    (void)files.Open("C:\\WORK\\DATA.DAT", kOpenReadOnly);
  };
  ShortText result;
  EXPECT_EQ(machine.Run([&](Platform& p) {
    InitCriticalErrors(p, critical);
    result = RunGenericTest(p, GenericTestState{false});
  }),
            -1);
  EXPECT_EQ(Str(result), "-- OK! --");
  EXPECT_EQ(machine.system.system_handler_calls, 1);
  ASSERT_EQ(files.critical_log.size(), 1u);
  EXPECT_EQ(files.critical_log[0].answer, 3);
  EXPECT_TRUE(machine.console.tone_log.empty())
      << "the program's pop-up beeped";
  EXPECT_EQ(machine.console.keys.size(), 1u);
}

// Another program creates each name just after the existence check.
class RacingFiles final : public testing::ForwardingFiles {
 public:
  RacingFiles(FakeFiles& fake, int races)
      : ForwardingFiles(fake), fake_(fake), races_(races) {}
  FileHandle CreateNew(const PathText& path) override {
    const std::string name(path.Data(), path.ByteSize());
    // A positive count is used up one name at a time; a negative one stays below zero and takes
    // names without end. At zero the create is just forwarded.
    if (races_ != 0) {
      if (races_ > 0) --races_;
      // Placed right before the forwarded create, so the name was still free when the caller
      // checked it. CreateNew has to refuse it; a create that overwrites would destroy the other
      // program's file.
      fake_.AddFile(name, "theirs");
      taken.push_back(name);
    }
    return inner_.CreateNew(path);
  }
  std::vector<std::string> taken;

 private:
  FakeFiles& fake_;
  int races_;
};

TEST_F(GenericTestTest, NameTakenBeforeTheCreateIsRedrawnAndLeftAlone) {
  RacingFiles racing(files, 1);
  Platform p{racing, machine.system, machine.console, machine.hardware,
             machine.shared};
  EXPECT_EQ(Str(RunGenericTest(p, GenericTestState{false})), "-- OK! --");
  ASSERT_EQ(racing.taken.size(), 1u);
  EXPECT_EQ(racing.taken[0], kCom.run_name);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].program, kCom.run_name);
  const Bytes theirs = files.FileBytes(kCom.file);
  EXPECT_EQ(std::string(theirs.begin(), theirs.end()), "theirs");
  EXPECT_EQ(files.List("C:\\WORK"), std::vector<std::string>{"IOTC4U20.COM"});
}

TEST_F(GenericTestTest, DirectoryThatTakesEveryNameEndsTheDrawing) {
  RacingFiles racing(files, -1);
  Platform p{racing, machine.system, machine.console, machine.hardware,
             machine.shared};
  EXPECT_EQ(Str(RunGenericTest(p, GenericTestState{false})), "-- OK! --");
  EXPECT_TRUE(runs.empty());
  // Without a limit the drawing would go on for ever, as no name stays free. Running out of names
  // for both baits gives the clean result, with no run.
  EXPECT_EQ(racing.taken.size(), 200u);  // 100 names a bait
  for (const std::string& name : racing.taken) {
    const Bytes theirs = files.FileBytes(name);
    EXPECT_EQ(std::string(theirs.begin(), theirs.end()), "theirs") << name;
  }
}

// A platform whose paths carry no drive letter, as on the host.
class DrivelessFiles final : public testing::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  PathRules Rules() const override {
    // Changes one rule and keeps the fake's others, so nothing but the drive part of the names
    // should differ.
    PathRules rules = inner_.Rules();
    rules.drives = false;
    return rules;
  }
};

TEST_F(GenericTestTest, BaitNamesWithoutDriveWherePathsHaveNone) {
  // With drive letters these boots would give names that begin with "C:" and "A:"; here both must
  // give the bare name. The size stays 16416, so dropping the drive does not disturb the draws.
  for (const std::uint8_t boot_drive : {std::uint8_t{3}, std::uint8_t{1}}) {
    SCOPED_TRACE(int{boot_drive});
    runs.clear();
    machine.system.boot_drive = boot_drive;
    DrivelessFiles driveless(files);
    Platform p{driveless, machine.system, machine.console, machine.hardware,
               machine.shared};
    EXPECT_EQ(Str(RunGenericTest(p, GenericTestState{false})), "-- OK! --");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].program, "IOTC4U20.COM");
    EXPECT_EQ(runs[1].program, "LRCC41E5.EXE");
    EXPECT_EQ(runs[0].bytes.size(), 16416u);
    EXPECT_TRUE(files.List("C:\\WORK").empty());
  }
}

TEST(GenericTestTextTest, PartsAndSeparators) {
  struct Case {
    BaitFindings findings;
    const char* expected;
  };
  // The fields are the COM growth, the EXE growth, whether a companion was found, and its size.
  // The flag is separate because a companion of size 0 still has to be named. Dots start at four
  // digits: 999 stays as it is, 1000 becomes 1.000 and 1234567 becomes 1.234.567.
  const Case cases[] = {
      {{0, 0, false, 0}, "-- OK! --"},
      {{-16416, -100, false, 0}, "-- OK! --"},
      {{438, 438, false, 0}, "Type: COM=438/EXE=438 Virus"},
      {{0, 5, false, 0}, "Type: EXE=5 Virus"},
      {{5, 0, false, 0}, "Type: COM=5 Virus"},
      {{1234, 0, true, 0}, "Type: COM=1.234/Companion Virus"},
      {{0, 0, true, 1234}, "Type: Companion=1.234 Virus"},
      {{0, 0, true, 0}, "Type: Companion Virus"},
      {{0, 999, true, 1000}, "Type: EXE=999/Companion=1.000 Virus"},
      {{-5, 12, true, 0}, "Type: EXE=12/Companion Virus"},
      {{1'234'567, 1000, true, 999},
       "Type: COM=1.234.567/EXE=1.000/Companion=999 Virus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Str(GenericTestText(c.findings)), c.expected);
  }
}

}  // namespace
}  // namespace velk
