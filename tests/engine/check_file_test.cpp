// CheckFile and WipeAndDelete on the fake DOS machine: detection, naming,
// the repair byte for byte, and every way a repair can fail.
#include "core/engine/check_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/guards/critical_error.h"
#include "fake/fake_machine.h"
#include "sample_builder.h"
#include "support/check_text.h"
#include "support/forwarding_files.h"
#include "support/text_string.h"

namespace velk {
namespace {

using samples::Bytes;
using samples::PutWord;
using samples::Word;

const char* const kPath = "C:\\GAMES\\PROG.EXE";
const PackedTime kStamp = PackTime({1994, 3, 15, 10, 20, 30});
const PackedTime kMarked = PackTime({2094, 3, 15, 10, 20, 30});

fake::CriticalFault Fault(fake::FileOp op, int times) {
  fake::CriticalFault f;
  f.op = op;
  f.times = times;
  return f;
}

class CheckFileTest : public ::testing::Test {
 protected:
  void SetUp() override { m_.shared.DefaultOpenMode = 0x80; }

  void Add(const Bytes& bytes, std::uint8_t attributes = kAttrArchive,
           PackedTime stamp = kStamp, const char* path = kPath) {
    ASSERT_TRUE(m_.files.AddFile(path, bytes, attributes, stamp));
  }
  std::string Check(bool remove, const char* path = kPath) {
    return testing::CheckText(p_, PathText(path), remove, counters_);
  }
  // Nothing of the check may outlive it.
  void ExpectEverythingGivenBack() {
    EXPECT_EQ(m_.system.OutstandingBlocks(), 0);
    EXPECT_EQ(m_.system.bad_releases, 0);
    EXPECT_EQ(m_.shared.DefaultOpenMode, 0x80);
    EXPECT_EQ(m_.files.OpenHandleCount(), 0);
  }

  fake::FakeMachine m_;
  Platform p_ = m_.AsPlatform();
  ScanCounters counters_;
};

TEST_F(CheckFileTest, Host2000With438ByteForByte) {
  const Bytes host = samples::CleanMz(2000);
  const Bytes infected = samples::InfectMz(host, 438);
  ASSERT_EQ(infected.size(), 2438u);
  Add(infected);

  EXPECT_EQ(Check(false), "Velkor.438");
  EXPECT_EQ(m_.files.FileBytes(kPath), infected);
  EXPECT_EQ(m_.files.StampOf(kPath), kStamp);
  EXPECT_EQ(counters_.Cleaned, 0);

  EXPECT_EQ(Check(true), "Velkor.438 removed!");
  const Bytes repaired = m_.files.FileBytes(kPath);
  EXPECT_EQ(repaired, host);
  ASSERT_EQ(repaired.size(), 2000u);
  EXPECT_EQ(Word(repaired, 2), 464);
  EXPECT_EQ(Word(repaired, 4), 4);
  EXPECT_EQ(Word(repaired, 14), Word(infected, 2428));
  EXPECT_EQ(Word(repaired, 16), Word(infected, 2430));
  EXPECT_EQ(Word(repaired, 20), Word(infected, 2434));
  EXPECT_EQ(Word(repaired, 22), Word(infected, 2436));
  EXPECT_EQ(m_.files.StampOf(kPath), kStamp);
  EXPECT_EQ(m_.files.AttributesOf(kPath), kAttrArchive);
  EXPECT_EQ(counters_.Cleaned, 1);
  EXPECT_EQ(Check(true), "");
  ExpectEverythingGivenBack();
}

TEST_F(CheckFileTest, EveryRemovableLengthIsRepaired) {
  for (const std::size_t length : {434u, 438u, 511u, 513u, 666u}) {
    SCOPED_TRACE(length);
    const Bytes host = samples::CleanMz(1024);
    Add(samples::InfectMz(host, length));
    EXPECT_EQ(Check(true), "Velkor." + std::to_string(length) + " removed!");
    const Bytes repaired = m_.files.FileBytes(kPath);
    EXPECT_EQ(repaired, host);
    EXPECT_EQ(Word(repaired, 2), 0) << "1,024 bytes fill the last page";
    EXPECT_EQ(Word(repaired, 4), 2);
  }
  EXPECT_EQ(counters_.Cleaned, 5);
}

TEST_F(CheckFileTest, LengthsThatAreNotRemovableStayUntouched) {
  struct Case {
    std::size_t length;
    const char* name;
  };
  for (const Case c : {Case{500, "Velkor.500"}, Case{437, "Velkor.437"},
                       Case{5001, "Velkor.5001"}, Case{9000, "Velkor.5001"}}) {
    SCOPED_TRACE(c.length);
    const Bytes infected = samples::InfectMz(samples::CleanMz(2000), c.length);
    Add(infected, kAttrArchive, kMarked);
    EXPECT_EQ(Check(false), c.name);
    EXPECT_EQ(Check(true), std::string(c.name) + " unknown variant!");
    EXPECT_EQ(m_.files.FileBytes(kPath), infected);
    EXPECT_EQ(m_.files.StampOf(kPath), kMarked);
  }
  EXPECT_EQ(counters_.Cleaned, 0);
  ExpectEverythingGivenBack();
}

TEST_F(CheckFileTest, StampYear) {
  struct Case {
    std::uint16_t year, expected;
  };
  for (const Case c : {Case{2095, 1995}, Case{2070, 2070}, Case{2075, 2075},
                       Case{2080, 1980}, Case{1999, 1999}}) {
    SCOPED_TRACE(c.year);
    const DateTime before{c.year, 12, 31, 23, 58, 44};
    Add(samples::InfectMz(samples::CleanMz(2000), 513), kAttrArchive,
        PackTime(before));
    ASSERT_EQ(Check(true), "Velkor.513 removed!");
    DateTime after = before;
    after.year = c.expected;
    EXPECT_EQ(UnpackTime(m_.files.StampOf(kPath)), after);
  }
}

TEST_F(CheckFileTest, DoubleInfectionRepairedLayerByLayer) {
  const Bytes host = samples::CleanMz(3000);
  const Bytes inner = samples::InfectMz(host, 434);
  Add(samples::InfectMz(inner, 666), kAttrArchive | kAttrHidden, kMarked);
  EXPECT_EQ(Check(true), "Velkor.666 removed!");
  EXPECT_EQ(m_.files.FileBytes(kPath), inner);
  EXPECT_EQ(Check(true), "Velkor.434 removed!");
  EXPECT_EQ(m_.files.FileBytes(kPath), host);
  EXPECT_EQ(Check(true), "");
  EXPECT_EQ(counters_.Cleaned, 2);
  EXPECT_EQ(m_.files.AttributesOf(kPath), kAttrArchive | kAttrHidden);
  EXPECT_EQ(UnpackTime(m_.files.StampOf(kPath)).year, 1994);
}

TEST_F(CheckFileTest, CleanFilesAndNearMisses) {
  using samples::NearMiss;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"clean MZ", samples::CleanMz(2000)},
      {"clean COM", samples::CleanCom(2000)},
      {"alloc past its window",
       samples::NearMissSample(NearMiss::kAllocWindow)},
      {"delta past its window",
       samples::NearMissSample(NearMiss::kDeltaWindow)},
      {"mcb past its window", samples::NearMissSample(NearMiss::kMcbWindow)},
      {"mcb on the skipped byte",
       samples::NearMissSample(NearMiss::kMcbSkipped)},
      {"entry 0", samples::NearMissSample(NearMiss::kEntry0)},
      {"entry 1", samples::NearMissSample(NearMiss::kEntry1)},
      {"entry 2", samples::NearMissSample(NearMiss::kEntry2)},
      {"jump to 2", samples::NearMissSample(NearMiss::kJumpEntry2)},
      {"entry at the end", samples::NearMissSample(NearMiss::kEntryAtEnd)},
      {"entry past the end", samples::NearMissSample(NearMiss::kEntryPastEnd)},
      {"text", Bytes(600, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Add(c.bytes);
    EXPECT_EQ(Check(true), "");
    EXPECT_EQ(m_.files.FileBytes(kPath), c.bytes);
    EXPECT_EQ(m_.files.StampOf(kPath), kStamp);
  }
  EXPECT_EQ(counters_.Cleaned, 0);
  ExpectEverythingGivenBack();
}

// With an entry point of 2 or less nothing past the header is read: a
// seek would raise the arranged error.
TEST_F(CheckFileTest, SmallEntryReadsOnlyTheHeader) {
  for (const auto kind :
       {samples::NearMiss::kEntry0, samples::NearMiss::kEntry1,
        samples::NearMiss::kEntry2, samples::NearMiss::kJumpEntry2}) {
    Add(samples::NearMissSample(kind));
    m_.files.ArrangeCriticalError(Fault(fake::FileOp::kSeek, -1));
    EXPECT_EQ(Check(false), "");
    EXPECT_TRUE(m_.files.critical_log.empty());
    m_.files.ClearCriticalErrors();
  }
}

TEST_F(CheckFileTest, FileWithoutTheMzMarkIsNamedButNotRepaired) {
  const Bytes infected = samples::InfectCom(samples::CleanCom(2000), 438);
  Add(infected);
  EXPECT_EQ(Check(false), "Velkor.438");
  EXPECT_EQ(Check(true), "Velkor.438 repair failed!");
  EXPECT_EQ(m_.files.FileBytes(kPath), infected);
  const Bytes unknown = samples::InfectCom(samples::CleanCom(2000), 700);
  Add(unknown);
  EXPECT_EQ(Check(true), "Velkor.700 unknown variant!");
  EXPECT_EQ(m_.files.FileBytes(kPath), unknown);
  EXPECT_EQ(counters_.Cleaned, 0);
}

TEST_F(CheckFileTest, RepairThatWouldBreakTheProgramIsNotWritten) {
  // The saved CS points far past the repaired file.
  Bytes outside = samples::InfectMz(samples::CleanMz(2000), 438);
  PutWord(outside, outside.size() - 2, 0x1000);
  // Entry at 24, inside the formatted header: the cut would leave 24 bytes.
  Bytes header(24, 0);
  header[0] = 'M';
  header[1] = 'Z';
  PutWord(header, 20, 24);
  const Bytes body = samples::Body(438, {}, 0, 0, 0, 0);
  Bytes into_header = header;
  into_header.insert(into_header.end(), body.begin(), body.end());

  for (const Bytes* bytes : {&outside, &into_header}) {
    Add(*bytes, kAttrArchive | kAttrReadOnly, kMarked);
    EXPECT_EQ(Check(true), "Velkor.438 repair failed!");
    EXPECT_EQ(m_.files.FileBytes(kPath), *bytes);
    EXPECT_EQ(m_.files.StampOf(kPath), kMarked);
    EXPECT_EQ(m_.files.AttributesOf(kPath), kAttrArchive | kAttrReadOnly);
  }
  EXPECT_EQ(counters_.Cleaned, 0);
  ExpectEverythingGivenBack();
}

TEST_F(CheckFileTest, ReadOnlyFileIsReportedAndRepairedWithItsAttributeBack) {
  const Bytes host = samples::CleanMz(2000);
  const Bytes infected = samples::InfectMz(host, 511);
  const std::uint8_t attributes = kAttrReadOnly | kAttrSystem | kAttrArchive;
  Add(infected, attributes, kMarked);
  EXPECT_EQ(Check(false), "Velkor.511");
  EXPECT_EQ(m_.files.FileBytes(kPath), infected);
  EXPECT_EQ(m_.files.AttributesOf(kPath), attributes);

  EXPECT_EQ(Check(true), "Velkor.511 removed!");
  EXPECT_EQ(m_.files.FileBytes(kPath), host);
  EXPECT_EQ(m_.files.AttributesOf(kPath), attributes);
  EXPECT_EQ(UnpackTime(m_.files.StampOf(kPath)).year, 1994);
  EXPECT_EQ(counters_.Cleaned, 1);
  ExpectEverythingGivenBack();
}

TEST_F(CheckFileTest, WriteProtectedMediumReportsRepairFailed) {
  m_.files.AddDrive('A');
  for (const std::uint8_t attributes :
       {kAttrArchive, std::uint8_t(kAttrArchive | kAttrReadOnly)}) {
    SCOPED_TRACE(int{attributes});
    const Bytes infected = samples::InfectMz(samples::CleanMz(2000), 438);
    m_.files.SetWriteProtected('A', false);
    Add(infected, attributes, kMarked, "A:\\PROG.EXE");
    m_.files.SetWriteProtected('A', true);
    EXPECT_EQ(Check(false, "A:\\PROG.EXE"), "Velkor.438");
    EXPECT_EQ(Check(true, "A:\\PROG.EXE"), "Velkor.438 repair failed!");
    EXPECT_EQ(m_.files.FileBytes("A:\\PROG.EXE"), infected);
    EXPECT_EQ(m_.files.StampOf("A:\\PROG.EXE"), kMarked);
    EXPECT_EQ(m_.files.AttributesOf("A:\\PROG.EXE"), attributes);
  }
  EXPECT_EQ(counters_.Cleaned, 0);
  ExpectEverythingGivenBack();
}

// Ignore on a write-protected disk makes DOS report a write as done that
// never reached the disk; the protection may be gone by the next step (the
// user moved the tab). Whichever steps were ignored, " removed!" stands
// only for a file that really is the host again.
struct IgnoreThenLift {
  fake::FakeFiles* files = nullptr;
  int ignores_left = 0;
  static std::uint8_t Answer(void* context, const Registers&) {
    auto* self = static_cast<IgnoreThenLift*>(context);
    if (--self->ignores_left <= 0) self->files->SetWriteProtected('A', false);
    return 0;  // Ignore
  }
};

TEST_F(CheckFileTest, IgnoredWritesNeverReportRemoved) {
  m_.files.AddDrive('A');
  const Bytes host = samples::CleanMz(2000);
  const Bytes infected = samples::InfectMz(host, 438);
  IgnoreThenLift routine{&m_.files, 0};
  m_.system.SetCriticalErrorRoutine(IgnoreThenLift::Answer, &routine);
  for (int ignores = 1; ignores <= 6; ++ignores) {
    SCOPED_TRACE(ignores);
    m_.files.SetWriteProtected('A', false);
    Add(infected, kAttrArchive, kMarked, "A:\\PROG.EXE");
    m_.files.SetWriteProtected('A', true);
    routine.ignores_left = ignores;
    const int cleaned_before = counters_.Cleaned;
    const std::string result = Check(true, "A:\\PROG.EXE");
    m_.files.SetWriteProtected('A', false);
    if (result == "Velkor.438 removed!") {
      EXPECT_EQ(m_.files.FileBytes("A:\\PROG.EXE"), host);
      EXPECT_EQ(counters_.Cleaned, cleaned_before + 1);
    } else {
      EXPECT_EQ(result, "Velkor.438 repair failed!");
      EXPECT_EQ(counters_.Cleaned, cleaned_before);
    }
  }
  m_.system.SetCriticalErrorRoutine(nullptr, nullptr);
  ExpectEverythingGivenBack();
}

// The program can end inside a repair: Q at a device-error prompt ends it
// at once, and no destructor runs at a program end. The read-only
// attribute lifted for the repair is put back by an exit procedure.
TEST_F(CheckFileTest, QDuringARepairPutsTheAttributesBack) {
  const Bytes infected = samples::InfectMz(samples::CleanMz(2000), 438);
  const std::uint8_t attributes = kAttrReadOnly | kAttrHidden | kAttrArchive;
  Add(infected, attributes, kMarked);
  CriticalErrorState critical;
  m_.files.ArrangeCriticalError(Fault(fake::FileOp::kWrite, 1));
  m_.console.PressKey('Q');
  const int code = m_.Run([&](Platform& platform) {
    InitCriticalErrors(platform, critical);
    (void)CheckFile(platform, PathText(kPath), true);
    ADD_FAILURE() << "the check went on after Q";
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(m_.files.AttributesOf(kPath), attributes);
  EXPECT_EQ(m_.files.FileBytes(kPath), infected);
}

// Once a repair has put the attributes back, its exit procedure is gone:
// the program's end does not set them again.
TEST_F(CheckFileTest, AFinishedRepairLeavesNoExitProcedure) {
  Add(samples::InfectMz(samples::CleanMz(2000), 438), kAttrReadOnly);
  const int code = m_.Run([&](Platform& platform) {
    ASSERT_EQ(CheckFile(platform, PathText(kPath), true).outcome,
              Outcome::kRemoved);
    platform.files.SetAttributes(PathText(kPath), kAttrArchive);
    platform.system.Exit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(m_.files.AttributesOf(kPath), kAttrArchive);
}

// Another run at work on the file (the host says so at the commit): its
// repair is that run's to report. This run never says "repair failed!"
// for it, neither when the other keeps the file past the wait nor when
// the file changes under every look; on DOS no commit says either. The
// fake's writes reach the file at once, as a transaction that holds
// nothing back would leave them.
class OtherRunAtWork final : public testing::ForwardingFiles {
 public:
  OtherRunAtWork(DosFiles& inner, StepResult answer,
                 std::function<void()> other_run)
      : ForwardingFiles(inner),
        answer_(answer),
        other_run_(std::move(other_run)) {}
  // The platform of `base` with these files and this transaction.
  Platform On(const Platform& base) {
    Platform platform = InPlatform(base);
    platform.repair = this;
    return platform;
  }
  StepResult StartRepair(FileHandle) override { return StepResult::kDone; }
  StepResult EraseChecked(FileHandle) override { return StepResult::kByName; }
  StepResult FinishRepair(FileHandle) override {
    other_run_();
    ++commits;
    return answer_;
  }
  int commits = 0;

 private:
  StepResult answer_;
  std::function<void()> other_run_;
};

TEST_F(CheckFileTest, AFileAnotherRunIsRepairingIsLeftToIt) {
  const Bytes infected = samples::InfectMz(samples::CleanMz(2000), 438);
  // The other run puts a layer back as fast as this one takes it off: the
  // file is infected again at every look.
  const auto put_back = [&] { m_.files.AddFile(kPath, infected); };
  for (const StepResult answer : {StepResult::kBusy, StepResult::kChanged}) {
    SCOPED_TRACE(static_cast<int>(answer));
    Add(infected);
    OtherRunAtWork files(m_.files, answer, put_back);
    Platform other = files.On(p_);
    const Verdict verdict = CheckFile(other, PathText(kPath), true);
    EXPECT_EQ(verdict.outcome, Outcome::kNotExamined);
    EXPECT_EQ(verdict.reason, NotExaminedReason::kLocked);
    // A busy file is left at once; a changing one is looked at a bounded
    // number of times.
    EXPECT_EQ(files.commits > 1, answer == StepResult::kChanged);
    EXPECT_LE(files.commits, 16);
  }
  ExpectEverythingGivenBack();
}

// Something the host saw in the way of the commit (a lock of another
// process, a name under the record's): the infection is reported, the
// repair failed, with what stood in its way; the file is not looked at
// again.
TEST_F(CheckFileTest, WhatStoodInTheWayOfARepairIsKept) {
  const Bytes infected = samples::InfectMz(samples::CleanMz(2000), 438);
  struct Row {
    StepResult answer;
    Hindrance hindrance;
  };
  for (const Row row :
       {Row{StepResult::kLockedElsewhere, Hindrance::kLockedElsewhere},
        Row{StepResult::kRecordNameTaken, Hindrance::kRecordNameTaken},
        Row{StepResult::kFailed, Hindrance::kNone}}) {
    SCOPED_TRACE(static_cast<int>(row.answer));
    Add(infected);
    OtherRunAtWork files(m_.files, row.answer, [] {});
    Platform other = files.On(p_);
    const Verdict verdict = CheckFile(other, PathText(kPath), true);
    EXPECT_EQ(verdict.outcome, Outcome::kRepairFailed);
    EXPECT_EQ(verdict.VariantLength, 438);
    EXPECT_EQ(verdict.hindrance, row.hindrance);
    EXPECT_EQ(files.commits, 1);
  }
  ExpectEverythingGivenBack();
}

// A device error in any step of the repair: never " removed!", the file
// as it was.
TEST_F(CheckFileTest, FailingStepNeverReportsRemoved) {
  using fake::FileOp;
  const Bytes infected = samples::InfectMz(samples::CleanMz(2000), 666);
  for (const FileOp op :
       {FileOp::kGetAttributes, FileOp::kSetAttributes, FileOp::kGetTimeStamp,
        FileOp::kWrite, FileOp::kTruncate, FileOp::kFileSize,
        FileOp::kSetTimeStamp}) {
    SCOPED_TRACE(static_cast<int>(op));
    Add(infected, kAttrArchive | kAttrReadOnly, kMarked);
    m_.files.ArrangeCriticalError(Fault(op, 1));
    EXPECT_EQ(Check(true), "Velkor.666 repair failed!");
    m_.files.ClearCriticalErrors();
    EXPECT_EQ(m_.files.FileBytes(kPath), infected);
    EXPECT_EQ(m_.files.StampOf(kPath), kMarked);
    EXPECT_EQ(m_.files.AttributesOf(kPath), kAttrArchive | kAttrReadOnly);
  }
  EXPECT_EQ(counters_.Cleaned, 0);
  ExpectEverythingGivenBack();
}

TEST_F(CheckFileTest, FilesThatCannotBeOpened) {
  EXPECT_EQ(Check(true, "C:\\NONE.EXE"), "");
  EXPECT_EQ(Check(true, "Q:\\NONE.EXE"), "");
  ASSERT_TRUE(m_.files.AddDirectory("C:\\DIR.EXE"));
  EXPECT_EQ(Check(true, "C:\\DIR.EXE"), "");
  Add(samples::InfectMz(samples::CleanMz(2000), 438));
  m_.files.ArrangeCriticalError(Fault(fake::FileOp::kOpen, 2));
  EXPECT_EQ(Check(true), "");
  ExpectEverythingGivenBack();
}

// A device error on the open, answered N: one pop-up for the file. The
// read-only second open is for a file refused for writing, not for a
// drive that fails; it would meet the same error and ask again.
TEST_F(CheckFileTest, DeviceErrorAtTheOpenAnsweredFailAsksOnce) {
  Add(samples::InfectMz(samples::CleanMz(2000), 438));
  CriticalErrorState critical;
  // The drive fails whatever is asked of it.
  m_.files.ArrangeCriticalError(Fault(fake::FileOp::kAny, -1));
  m_.console.PressKey('N');
  m_.console.PressKey('N');
  std::string result = "unset";
  const int code = m_.Run([&](Platform& platform) {
    InitCriticalErrors(platform, critical);
    result = Check(false);
  });
  EXPECT_EQ(code, -1);
  EXPECT_EQ(result, "");
  EXPECT_EQ(m_.files.critical_log.size(), 1u);
  EXPECT_EQ(m_.console.keys.size(), 1u) << "a second pop-up took a key";
  ExpectEverythingGivenBack();
}

// Refused for access (a read-only file, DOS error 5): checked read-only.
TEST_F(CheckFileTest, FileRefusedForWritingIsCheckedReadOnly) {
  Add(samples::InfectMz(samples::CleanMz(2000), 438),
      kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(Check(false), "Velkor.438");
  EXPECT_TRUE(m_.files.critical_log.empty());
  ExpectEverythingGivenBack();
}

TEST_F(CheckFileTest, ShortReadsFindNothingPastTheFile) {
  // The body is cut just before the end of the body signature.
  const Bytes full = samples::InfectMz(samples::CleanMz(2000), 438);
  Bytes cut(full.begin(), full.begin() + 2000 + samples::kMcbAt + 11);
  Add(cut);
  EXPECT_EQ(Check(true), "");
  EXPECT_EQ(m_.files.FileBytes(kPath), cut);
  for (std::size_t n : {0u, 1u, 2u, 23u, 29u, 30u}) {
    SCOPED_TRACE(n);
    Add(Bytes(full.begin(), full.begin() + static_cast<long>(n)));
    EXPECT_EQ(Check(true), "");
  }
  ExpectEverythingGivenBack();
}

TEST_F(CheckFileTest, ExhaustedHeapOpensNothing) {
  Add(samples::InfectMz(samples::CleanMz(2000), 438));
  m_.system.heap_exhausted = true;
  EXPECT_EQ(CheckFile(p_, PathText(kPath), true),
            (Verdict{Outcome::kNoMemory, 0}));
  EXPECT_EQ(m_.files.OpenHandleCount(), 0);
  EXPECT_EQ(m_.files.FileBytes(kPath),
            samples::InfectMz(samples::CleanMz(2000), 438));
}

TEST_F(CheckFileTest, WipeAndDeleteErasesEvenReadOnlyFiles) {
  for (const std::uint8_t attributes :
       {kAttrArchive,
        std::uint8_t(kAttrReadOnly | kAttrHidden | kAttrSystem)}) {
    Add(samples::InfectMz(samples::CleanMz(2000), 438), attributes);
    WipeAndDelete(p_, PathText(kPath));
    EXPECT_FALSE(m_.files.Exists(kPath));
  }
  WipeAndDelete(p_, PathText("C:\\GAMES\\NONE.EXE"));
  EXPECT_FALSE(m_.files.Exists("C:\\GAMES\\NONE.EXE"));
  EXPECT_EQ(m_.files.OpenHandleCount(), 0);
}

}  // namespace
}  // namespace velk
