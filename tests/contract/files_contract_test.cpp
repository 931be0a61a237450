// The contract of DosFiles, on every implementation (see implementations.h
// for how the suites work and how the DOS layer is held to them).
#include <array>
#include <cstdint>

#include "contract/contract_support.h"
#include "contract/implementations.h"

namespace velk::contract {
namespace {

// Builds files through an adapter, works on them through DosFiles, and compares what DosFiles
// reports with the bytes, attributes and stamps that the adapter reads back. Two error channels
// run through the cases: IoResult keeps the latest failure of a file or directory operation until
// it is read, while DosError is set anew by attribute, stamp and find calls, to 0 on success. A
// case therefore has to read an expected IoResult away before the next check can mean anything.
// Where platforms differ by design, constants of the adapter or a null capability pointer choose
// the expectation. GoogleTest makes a new fixture for each test, so no file or pending error
// passes from one to the next.
template <typename Env>
class DosFilesContract : public ::testing::Test {
 protected:
  [[nodiscard]] PathText PathOf(const char* relative) const {
    return env_.PathOf(relative);
  }
  // Opens the file for reading and closes it again.
  bool Opens(const PathText& path) {
    // A failed open leaves its error pending, so a caller that expects false has to read IoResult
    // afterwards.
    const FileHandle f = files_.Open(path, kOpenReadOnly);
    if (f == kNoFile) return false;
    files_.Close(f);
    return true;
  }

  // Must stay declared before files_: members are initialised in the order of declaration, and
  // files_ is bound to what env_.Files() returns.
  Env env_;
  DosFiles& files_ = env_.Files();
};

TYPED_TEST_SUITE(DosFilesContract, Implementations, ImplementationNames);

// Written where a case needs some write to happen; its value differs from the bytes the files
// start with, so a write that wrongly got through would show.
constexpr std::array<std::uint8_t, 1> kOneByte = {'Z'};

// ---- The pending I/O result and DosError.

TYPED_TEST(DosFilesContract, PendingIoResultRules) {
  DosFiles& files = this->files_;
  this->env_.PutFile("F.TXT", Contents::Of("abc"));
  // The failure comes first on purpose: its code has to outlast the successful open and close that
  // follow, and is read only after them.
  EXPECT_EQ(files.Open(this->PathOf("NONE.TXT"), kOpenReadOnly), kNoFile);
  const FileHandle ok = files.Open(this->PathOf("F.TXT"), kOpenReadOnly);
  ASSERT_NE(ok, kNoFile);
  files.Close(ok);  // a success does not clear it
  EXPECT_EQ(files.IoResult(), kErrFileNotFound);
  EXPECT_EQ(files.IoResult(), 0) << "reading clears it";
  // Two failures with no read between them leave the later code. A missing name in an existing
  // directory is "file not found"; a missing directory on the way is "path not found".
  files.Open(this->PathOf("NONE.TXT"), kOpenReadOnly);
  files.Open(this->PathOf("NODIR/X"), kOpenReadOnly);  // replaces it
  EXPECT_EQ(files.IoResult(), kErrPathNotFound);
  files.Close(ok);  // closed twice
  EXPECT_EQ(files.IoResult(), kErrInvalidHandle);
  // The value of a failed open is no handle either, so closing it is an error and not a silent
  // no-op.
  files.Close(kNoFile);
  EXPECT_EQ(files.IoResult(), kErrInvalidHandle);

  // Attribute and find errors go to DosError only.
  files.GetAttributes(this->PathOf("NONE.TXT"));
  EXPECT_EQ(files.DosError(), kErrFileNotFound);
  SearchRec rec;
  files.FindFirst(this->PathOf("NODIR/*.*"), 0x37, rec);
  EXPECT_EQ(files.DosError(), kErrPathNotFound);
  files.FindClose(rec);
  // The read just after the last Close emptied the pending result, so a 0 here shows that neither
  // GetAttributes nor FindFirst put anything there.
  EXPECT_EQ(files.IoResult(), 0) << "attribute and find errors do not pend";
  // A success resets DosError, whereas a success leaves IoResult as it was. Reading does not clear
  // DosError: ListAll reads it in its loop condition and again for end_error.
  files.GetAttributes(this->PathOf("F.TXT"));
  EXPECT_EQ(files.DosError(), 0);
}

TYPED_TEST(DosFilesContract, DosErrorIsZeroAfterEachSuccess) {
  DosFiles& files = this->files_;
  this->env_.PutFile("F.EXE", Contents::Of("abc"));
  // The second file gives the FindNext case a second entry on platforms that list no dots.
  this->env_.PutFile("G.EXE", Contents::Of("abc"));
  const PathText absent = this->PathOf("ABSENT.EXE");
  const FileHandle f = files.Open(this->PathOf("F.EXE"), kOpenReadWrite);
  ASSERT_NE(f, kNoFile);
  enum class Op {
    kGetAttributes,
    kSetAttributes,
    kGetStamp,
    kSetStamp,
    kFindFirst,
    kFindNext
  };
  const struct {
    const char* name;
    Op op;
  } cases[] = {
      {"GetAttributes", Op::kGetAttributes},
      {"SetAttributes", Op::kSetAttributes},
      {"GetTimeStamp", Op::kGetStamp},
      {"SetTimeStamp", Op::kSetStamp},
      {"FindFirst", Op::kFindFirst},
      {"FindNext", Op::kFindNext},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts an error into DosError first, so that the 0 checked after the switch must have been set
    // by the operation under test.
    files.GetAttributes(absent);
    ASSERT_NE(files.DosError(), 0);
    // A new record for each case. The operations that start no listing still reach the FindClose
    // below, which has to accept a record that was never used.
    SearchRec rec;
    switch (c.op) {
      case Op::kGetAttributes:
        EXPECT_EQ(files.GetAttributes(this->PathOf("F.EXE")), kAttrArchive);
        break;
      case Op::kSetAttributes:
        files.SetAttributes(this->PathOf("F.EXE"), kAttrArchive);
        break;
      case Op::kGetStamp:
        (void)files.GetTimeStamp(f);
        break;
      case Op::kSetStamp:
        files.SetTimeStamp(f, TypeParam::kOldStamp);
        break;
      case Op::kFindFirst:
        files.FindFirst(this->PathOf("F.EXE"), 0x37, rec);
        break;
      case Op::kFindNext:
        files.FindFirst(this->PathOf("*.*"), 0x37, rec);
        ASSERT_EQ(files.DosError(), 0);
        // FindFirst has just set DosError to 0 itself, so the error is planted again; otherwise a
        // FindNext that left DosError alone would pass.
        files.GetAttributes(absent);
        files.FindNext(rec);  // the second entry
        break;
    }
    EXPECT_EQ(files.DosError(), 0);
    files.FindClose(rec);
  }
  files.Close(f);
  // Covers the planted errors too: none of the failed GetAttributes calls may have become a
  // pending I/O result.
  EXPECT_EQ(files.IoResult(), 0);
}

// ---- Moving bytes.

TYPED_TEST(DosFilesContract, OpenReadSeekSizeClose) {
  DosFiles& files = this->files_;
  this->env_.PutFile("PROG.EXE", Contents::Of("MZ0123456789"));
  const FileHandle f = files.Open(this->PathOf("PROG.EXE"), kOpenReadWrite);
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(files.FileSize(f), 12);

  std::array<std::uint8_t, 4> buffer{};
  // Offsets count from 0: the file is "MZ" and ten digits, 12 bytes, so offset 2 is the '0' and
  // four bytes from there are "0123".
  files.Seek(f, 2);
  EXPECT_EQ(files.Read(f, buffer, nullptr), 4);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{'0', '1', '2', '3'}));
  EXPECT_EQ(files.IoResult(), 0);

  // A short transfer without a count is error 100; with one it is none.
  files.Seek(f, 10);
  // From offset 10 two of the 12 bytes remain, so a buffer of four is filled halfway. The return
  // value is 2 whether or not a count is passed; the count decides whether the shortfall is an
  // error.
  EXPECT_EQ(files.Read(f, buffer, nullptr), 2);
  EXPECT_EQ(files.IoResult(), kErrDiskRead);
  // Starts at a value the read cannot give, so that the 2 below proves the count was stored.
  std::uint16_t moved = 99;
  files.Seek(f, 10);
  EXPECT_EQ(files.Read(f, buffer, &moved), 2);
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(files.IoResult(), 0);

  files.Close(f);
  EXPECT_EQ(files.IoResult(), 0);
  // Checked before the second Close, so it shows that the first one gave the handle back.
  EXPECT_EQ(this->env_.OpenHandles(), 0);
  files.Close(f);  // a closed handle is no longer a file
  EXPECT_EQ(files.IoResult(), kErrInvalidHandle);
}

TYPED_TEST(DosFilesContract, ShortTransfersTruncateAndWritesPastTheEnd) {
  DosFiles& files = this->files_;
  this->env_.PutFile("F.BIN", Contents::Of("12345"));
  const FileHandle f = files.Open(this->PathOf("F.BIN"), kOpenReadWrite);
  ASSERT_NE(f, kNoFile);
  std::array<std::uint8_t, 8> buffer{};
  std::uint16_t moved = 99;
  EXPECT_EQ(files.Read(f, buffer, &moved), 5);
  EXPECT_EQ(moved, 5);
  EXPECT_EQ(files.IoResult(), 0) << "a counted short read is no error";
  files.Seek(f, 0);
  // The same short read as before, five bytes into a buffer of eight, now without a count: the
  // data still arrives, but the error is left pending.
  EXPECT_EQ(files.Read(f, buffer, nullptr), 5);
  EXPECT_EQ(files.IoResult(), kErrDiskRead);
  // Seeking past the end is no error and does not lengthen the file by itself. The write of one
  // byte at offset 8 does, to 8 + 1 = 9.
  files.Seek(f, 8);  // beyond the end
  EXPECT_EQ(files.Write(f, kOneByte, nullptr), 1);
  EXPECT_EQ(files.FileSize(f), 9);
  // Truncate cuts at the current position and takes no length, so the Seek decides what remains:
  // the three bytes before offset 3.
  files.Seek(f, 3);
  files.Truncate(f);
  EXPECT_EQ(files.FileSize(f), 3);
  files.Close(f);
  // IoResult was last read before the seek past the end, so this one 0 answers for the seeks, the
  // write, the truncation and the close together.
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_EQ(this->env_.FileBytes("F.BIN"), Contents::Of("123"));

  // The gap that a write past the end leaves reads as zeros.
  const FileHandle g = files.Create(this->PathOf("GAP.BIN"));
  // The new file is empty, so the seek to 3 and a single byte give four bytes, of which the first
  // three were never written.
  ASSERT_NE(g, kNoFile);
  files.Seek(g, 3);
  const std::array<std::uint8_t, 1> seven = {7};
  files.Write(g, seven, nullptr);
  files.Close(g);
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_EQ(this->env_.FileBytes("GAP.BIN"), (Contents{0, 0, 0, 7}));
}

TYPED_TEST(DosFilesContract, AFullDiskTakesPartOfAWrite) {
  TypeParam& env = this->env_;
  const int code = env.RunProgram([&] {
    DosFiles& files = env.Files();
    // The limit applies inside a program, which is why the body runs through RunProgram. What it
    // finds goes out through Note and is compared after the program's end.
    env.LimitSpace(2);
    const FileHandle f = files.Create(env.PathOf("FULL.BIN"));
    const std::array<std::uint8_t, 4> four = {1, 2, 3, 4};
    // Two of the four bytes fit: the write returns 2 and, having no count to report the shortfall
    // in, leaves a write error pending. The note of the return value must come before the one of
    // IoResult, as the log is compared in order.
    env.Note(files.Write(f, four, nullptr));
    env.Note(files.IoResult());
    files.Close(f);
  });
  // RunProgram gives -1 when the body returned by itself, so this rules out that the full disk
  // ended the program.
  EXPECT_EQ(code, -1);
  EXPECT_EQ(env.Notes(), (NoteLog{2, kErrDiskWrite}));
  EXPECT_EQ(env.FileBytes("FULL.BIN"), (Contents{1, 2}));
}

TYPED_TEST(DosFilesContract, ACountedWriteOnAFullDiskIsNoError) {
  if (const char* why =
          TypeParam::DepartsFrom(Departure::kCountedWriteOnAFullDisk)) {
    // DepartsFrom gives null when the adapter's platform keeps the rule, and otherwise the reason,
    // which becomes the text of the skip.
    GTEST_SKIP() << why;
  }
  TypeParam& env = this->env_;
  const int code = env.RunProgram([&] {
    DosFiles& files = env.Files();
    env.LimitSpace(2);
    const FileHandle f = files.Create(env.PathOf("FULL.BIN"));
    const std::array<std::uint8_t, 4> four = {1, 2, 3, 4};
    std::uint16_t moved = 99;
    // The same full disk as in the case before, but with a count: the shortfall shows as 2 in both
    // the return value and moved, and IoResult stays 0.
    env.Note(files.Write(f, four, &moved));
    env.Note(moved);
    env.Note(files.IoResult());
    files.Close(f);
  });
  EXPECT_EQ(code, -1);
  EXPECT_EQ(env.Notes(), (NoteLog{2, 2, 0}));
}

TYPED_TEST(DosFilesContract, AccessModeOfAHandleIsKept) {
  DosFiles& files = this->files_;
  this->env_.PutFile("A.COM", Contents::Of("abc"));
  const FileHandle r = files.Open(this->PathOf("A.COM"), kOpenReadOnly);
  ASSERT_NE(r, kNoFile);
  // The file itself can be written; it is the mode given to Open that forbids it. Truncate counts
  // as writing and is refused in the same way.
  files.Write(r, kOneByte, nullptr);
  EXPECT_EQ(files.IoResult(), kErrAccessDenied);
  files.Truncate(r);
  EXPECT_EQ(files.IoResult(), kErrAccessDenied);
  files.Close(r);
  EXPECT_EQ(this->env_.FileBytes("A.COM"), Contents::Of("abc"));

  const FileHandle w = files.Open(this->PathOf("A.COM"), kOpenWriteOnly);
  ASSERT_NE(w, kNoFile);
  std::array<std::uint8_t, 1> buffer{};
  files.Read(w, buffer, nullptr);
  EXPECT_EQ(files.IoResult(), kErrAccessDenied);
  files.Close(w);

  EXPECT_EQ(files.Open(this->PathOf("A.COM"), 7), kNoFile);  // no such access
  // Which error an invalid access mode gives is left open; it must give one, and must not leave a
  // handle behind.
  EXPECT_NE(files.IoResult(), 0);
  EXPECT_EQ(this->env_.OpenHandles(), 0);
}

TYPED_TEST(DosFilesContract, CreateCutsAndCreateNewRefusesAnExistingName) {
  DosFiles& files = this->files_;
  const FileHandle f = files.Create(this->PathOf("NEW.COM"));
  ASSERT_NE(f, kNoFile);
  const std::array<std::uint8_t, 5> bytes = {1, 2, 3, 4, 5};
  EXPECT_EQ(files.Write(f, bytes, nullptr), 5);
  files.Seek(f, 3);
  files.Truncate(f);
  EXPECT_EQ(files.FileSize(f), 3);
  files.Close(f);
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_EQ(this->env_.FileBytes("NEW.COM"), (Contents{1, 2, 3}));
  // A file made by Create gets the archive attribute and no other, without a SetAttributes call.
  EXPECT_EQ(files.GetAttributes(this->PathOf("NEW.COM")), kAttrArchive);

  // Create cuts an existing file to nothing.
  const FileHandle again = files.Create(this->PathOf("NEW.COM"));
  ASSERT_NE(again, kNoFile);
  // The name held three bytes until now. Create succeeds on it and the size is 0 at once, before
  // anything is written or closed.
  EXPECT_EQ(files.FileSize(again), 0);
  files.Close(again);
  EXPECT_EQ(this->env_.FileBytes("NEW.COM"), Contents{});

  // CreateNew never takes a name that exists.
  EXPECT_EQ(files.CreateNew(this->PathOf("NEW.COM")), kNoFile);
  // The refusal depends on the name alone: the file is empty by now, and still counts as existing.
  EXPECT_EQ(files.IoResult(), kErrFileExists);
  const FileHandle fresh = files.CreateNew(this->PathOf("FRESH.COM"));
  EXPECT_NE(fresh, kNoFile);
  files.Close(fresh);
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_TRUE(this->env_.Exists("FRESH.COM"));
}

// A file that cannot be written: DOS refuses to open it for writing; the
// host opens it for reading whatever access is asked (a check must not
// look like a write to those who watch the tree) and refuses the first
// write. Either way the refusal leaves "access denied".
// The refusal stays pending for the caller to read.
template <typename Env>
void ExpectNoWritingOf(DosFiles& files, FileHandle f) {
  // Takes the result of an Open for writing. On either path the refusal is left unread, so the
  // caller has to check IoResult next. A failed ASSERT here returns from this helper only; the
  // caller goes on.
  if (!Env::kWriteAccessAtFirstWrite) {
    EXPECT_EQ(f, kNoFile);
    return;
  }
  ASSERT_NE(f, kNoFile);
  const std::array<std::uint8_t, 1> byte = {'y'};
  // The write is what fails on such a platform. The Close after it succeeds and so leaves the
  // pending "access denied" in place.
  files.Write(f, byte, nullptr);
  files.Close(f);
}

TYPED_TEST(DosFilesContract, NamedOperationsThatAreRefused) {
  TypeParam& env = this->env_;
  env.PutFile("RO.EXE", Contents::Of("x"));
  env.MakeReadOnly("RO.EXE");
  // The adapter picks a name that its platform lists as hidden and returns it; the rows with a
  // null name use it.
  const char* hidden = env.PutHiddenFile(Contents::Of("x"));
  env.PutDirectory("DIR");
  enum class Op {
    kOpenWrite,
    kOpenReadWrite,
    kOpenRead,
    kCreate,
    kCreateNew,
    kErase
  };
  // The codes follow a pattern. A missing last name is "file not found" and a missing directory
  // before it "path not found". Something that exists but may not be opened, replaced or erased is
  // "access denied", except for CreateNew, which answers "file exists" for a hidden file, a
  // directory and a read-only file alike.
  const struct {
    const char* what;
    Op op;
    const char* name;  // null: the hidden file
    std::uint16_t expected;
  } cases[] = {
      {"open read-only file for writing", Op::kOpenWrite, "RO.EXE",
       kErrAccessDenied},
      {"open read-only file read/write", Op::kOpenReadWrite, "RO.EXE",
       kErrAccessDenied},
      {"open directory", Op::kOpenRead, "DIR", kErrAccessDenied},
      {"open missing", Op::kOpenRead, "NONE.EXE", kErrFileNotFound},
      {"open in missing directory", Op::kOpenRead, "NONE/X.EXE",
       kErrPathNotFound},
      {"create over read-only", Op::kCreate, "RO.EXE", kErrAccessDenied},
      {"create over directory", Op::kCreate, "DIR", kErrAccessDenied},
      {"create in missing directory", Op::kCreate, "NONE/X.EXE",
       kErrPathNotFound},
      {"create new over hidden", Op::kCreateNew, nullptr, kErrFileExists},
      {"create new over directory", Op::kCreateNew, "DIR", kErrFileExists},
      {"create new over read-only", Op::kCreateNew, "RO.EXE", kErrFileExists},
      {"erase directory", Op::kErase, "DIR", kErrAccessDenied},
      {"erase missing", Op::kErase, "NONE.EXE", kErrFileNotFound},
      {"erase in missing directory", Op::kErase, "NONE/X.EXE",
       kErrPathNotFound},
  };
  // Read-only binds an ordinary user; a superuser writes anything.
  const int code = env.RunAsUser([&] {
    DosFiles& files = env.Files();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const PathText path = env.PathOf(c.name != nullptr ? c.name : hidden);
      (void)files.IoResult();
      // Any earlier result has been read away by now, so the code checked after the switch comes
      // from this row's operation alone.
      switch (c.op) {
        case Op::kOpenWrite:
          ExpectNoWritingOf<TypeParam>(files, files.Open(path, kOpenWriteOnly));
          break;
        case Op::kOpenReadWrite:
          ExpectNoWritingOf<TypeParam>(files, files.Open(path, kOpenReadWrite));
          break;
        case Op::kOpenRead:
          EXPECT_EQ(files.Open(path, kOpenReadOnly), kNoFile);
          break;
        case Op::kCreate:
          EXPECT_EQ(files.Create(path), kNoFile);
          break;
        case Op::kCreateNew:
          EXPECT_EQ(files.CreateNew(path), kNoFile);
          break;
        case Op::kErase:
          files.Erase(path);
          break;
      }
      EXPECT_EQ(files.IoResult(), c.expected);
    }
    EXPECT_EQ(env.OpenHandles(), 0);
    // A refusal must leave no trace. Create over the read-only file, for one, must be refused
    // before the file is cut to nothing, and the hidden file must keep both its byte and its
    // attributes.
    EXPECT_EQ(env.FileBytes("RO.EXE"), Contents::Of("x"));
    EXPECT_TRUE(env.IsReadOnly("RO.EXE"));
    EXPECT_EQ(env.FileBytes(hidden), Contents::Of("x"));
    EXPECT_EQ(files.GetAttributes(env.PathOf(hidden)),
              kAttrHidden | kAttrArchive);
  });
  EXPECT_EQ(code, -1);
  // The erase and both kinds of create were tried on the directory, and it has to outlast them
  // all.
  EXPECT_TRUE(env.Exists("DIR"));
}

TYPED_TEST(DosFilesContract, NamesInOtherDirectoriesFullOrRelative) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  env.PutDirectory("SUB");
  env.PutFile("SUB/A.EXE", Contents::Of("abc"));
  // A full path into the current directory's subdirectory, and a relative
  // one into it.
  const PathText full = env.PathOf("SUB/A.EXE");
  // A relative name works here because the scratch directory is the current one when a test
  // starts.
  const PathText relative = Join(files, "SUB", "A.EXE");
  for (const bool use_full : {true, false}) {
    SCOPED_TRACE(use_full ? "full" : "relative");
    const FileHandle f = files.Open(use_full ? full : relative, kOpenReadOnly);
    ASSERT_NE(f, kNoFile);
    EXPECT_EQ(files.FileSize(f), 3);
    files.Close(f);
  }
  files.ChangeDirectory(env.PathOf("SUB"));
  // The full path has to mean the same file after the current directory has changed; the relative
  // one would now look for SUB inside SUB.
  EXPECT_TRUE(this->Opens(full));
  files.Erase(full);
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_FALSE(env.Exists("SUB/A.EXE"));
  // The bare name is now looked up in SUB. The directory exists and the file has just been erased,
  // so the code is "file not found", not "path not found".
  files.Erase("A.EXE");
  EXPECT_EQ(files.IoResult(), kErrFileNotFound);
  files.Open(env.PathOf("NOWHERE/A.EXE"), kOpenReadOnly);
  EXPECT_EQ(files.IoResult(), kErrPathNotFound);
}

TYPED_TEST(DosFilesContract, NamesMatchInUpperCaseWhereThePlatformSaysSo) {
  this->env_.PutFile("UPPER.EXE", Contents::Of("x"));
  EXPECT_TRUE(this->Opens(this->PathOf("UPPER.EXE")));
  // The two spellings differ in case only, so whether this open succeeds is exactly what
  // kNamesIgnoreCase states. Where it fails, the error it leaves is read away below.
  EXPECT_EQ(this->Opens(this->PathOf("upper.exe")),
            TypeParam::kNamesIgnoreCase);
  (void)this->files_.IoResult();
}

// ---- Attributes and time stamps.

TYPED_TEST(DosFilesContract, AttributesOfEachKindOfEntry) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  env.PutFile("PLAIN.EXE", Contents::Of("x"));
  env.PutFile("RO.EXE", Contents::Of("x"));
  env.MakeReadOnly("RO.EXE");
  const char* hidden = env.PutHiddenFile(Contents::Of("x"));
  env.PutDirectory("DIR");
  const struct {
    const char* name;
    std::uint16_t attributes;
  } rows[] = {{"PLAIN.EXE", kAttrArchive},
              {hidden, kAttrArchive | kAttrHidden},
              {"RO.EXE", kAttrArchive | kAttrReadOnly},
              {"DIR", kAttrDirectory}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Asked by the bare name, which is resolved in the current directory, and then by the full
    // path; both must give the same bits.
    EXPECT_EQ(files.GetAttributes(row.name), row.attributes);
    EXPECT_EQ(files.DosError(), 0);
    EXPECT_EQ(files.GetAttributes(env.PathOf(row.name)), row.attributes);
  }
  // The 0 for a missing name looks like an entry without attributes, so a caller has to read
  // DosError to tell the two apart.
  EXPECT_EQ(files.GetAttributes(env.PathOf("ABSENT")), 0);
  EXPECT_EQ(files.DosError(), kErrFileNotFound);
  files.SetAttributes(env.PathOf("ABSENT"), 0);
  EXPECT_EQ(files.DosError(), kErrFileNotFound);
  EXPECT_EQ(files.IoResult(), 0);
}

TYPED_TEST(DosFilesContract, ReadOnlyAttributeIsSetAndCleared) {
  TypeParam& env = this->env_;
  env.PutFile("F.EXE", Contents::Of("x"));
  // Read-only binds an ordinary user; a superuser writes anything.
  const int code = env.RunAsUser([&] {
    DosFiles& files = env.Files();
    const PathText path = env.PathOf("F.EXE");
    files.SetAttributes(path, kAttrReadOnly | kAttrArchive);
    EXPECT_EQ(files.DosError(), 0);
    EXPECT_EQ(files.GetAttributes(path), kAttrReadOnly | kAttrArchive);
    EXPECT_TRUE(env.IsReadOnly("F.EXE"));
    // The attribute set through the interface has to bind later opens, not merely be reported
    // back.
    ExpectNoWritingOf<TypeParam>(files, files.Open(path, kOpenReadWrite));
    EXPECT_EQ(files.IoResult(), kErrAccessDenied);
    EXPECT_EQ(env.FileBytes("F.EXE"), Contents::Of("x"));
    // SetAttributes replaces the whole set of bits: naming the archive bit alone is what clears
    // read-only.
    files.SetAttributes(path, kAttrArchive);
    EXPECT_EQ(files.DosError(), 0);
    EXPECT_EQ(files.GetAttributes(path), kAttrArchive);
    EXPECT_FALSE(env.IsReadOnly("F.EXE"));
    const FileHandle f = files.Open(path, kOpenReadWrite);
    EXPECT_NE(f, kNoFile);
    files.Close(f);
    EXPECT_EQ(files.IoResult(), 0);
  });
  EXPECT_EQ(code, -1);
}

// A stamp that is set holds until the next real write. Each row chooses which of the three steps
// happen around one open handle, and the stamp after the close must be the mark, the time of the
// write or the old stamp.
TYPED_TEST(DosFilesContract,
           StampSurvivesTheCloseOnlyWhenSetAfterTheLastWrite) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  // The second is even because DOS stamps store seconds in steps of two; an odd one would not come
  // back equal.
  const PackedTime mark = PackTime({2075, 1, 2, 3, 4, 6});
  const PackedTime original = TypeParam::kOldStamp;
  const struct {
    const char* name;
    bool write_before, set_stamp, write_after;
    bool marked;  // false: the time of the write
  } cases[] = {
      {"untouched", false, false, false, false},
      {"written", true, false, false, false},
      {"written then stamped", true, true, false, true},
      {"stamped then written", false, true, true, false},
      {"stamped only", false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the file afresh for each row, so that neither the bytes nor the stamp of the row
    // before carry over.
    env.PutFile("F.EXE", Contents::Of("abc"), original);
    // The lower end of the window for the time of a write, taken before the open; the upper end is
    // taken after the close. The argument widens the window on both sides, and an adapter whose
    // clock stands still may ignore it.
    const PackedTime before = env.Now(-2);
    const FileHandle f = files.Open(env.PathOf("F.EXE"), kOpenReadWrite);
    ASSERT_NE(f, kNoFile);
    if (c.write_before) files.Write(f, kOneByte, nullptr);
    if (c.set_stamp) {
      files.SetTimeStamp(f, mark);
      EXPECT_EQ(files.DosError(), 0);
      // The open handle must report the new stamp at once, before the close.
      EXPECT_EQ(files.GetTimeStamp(f), mark);
      // If an empty write counted as a write, it would undo the mark, and the rows "written then
      // stamped" and "stamped only" would fail.
      files.Write(f, std::span<const std::uint8_t>{},
                  nullptr);  // no bytes: no write
    }
    // For "stamped then written" this write comes after the mark, so the file must end with a
    // stamp inside the window and not with the mark.
    if (c.write_after) files.Write(f, kOneByte, nullptr);
    files.Close(f);
    const PackedTime after = env.Now(2);
    const PackedTime stamp = env.StampOf("F.EXE");
    if (c.marked) {
      EXPECT_EQ(stamp, mark);
    } else if (c.write_before || c.write_after) {
      EXPECT_TRUE(StampWithin(stamp, before, after)) << Order(stamp);
    } else {
      EXPECT_EQ(stamp, original);
    }
    // The same through the interface: a new handle and a listing.
    const FileHandle g = files.Open(env.PathOf("F.EXE"), kOpenReadOnly);
    // The adapter read the stamp beside the interface; DosFiles has to give the same one through a
    // handle and in a listing.
    EXPECT_EQ(files.GetTimeStamp(g), stamp);
    files.Close(g);
    const Listed listed = ListAll(files, env.PathOf("F.EXE"), 0x37);
    ASSERT_EQ(listed.size, 1u);
    EXPECT_EQ(listed.entries[0].time, stamp);
    EXPECT_EQ(files.IoResult(), 0);
  }
}

TYPED_TEST(DosFilesContract, TimeStampOfABadHandle) {
  DosFiles& files = this->files_;
  // Nothing has been opened in this test, so 42 belongs to no file. Stamp calls report a bad
  // handle through DosError, unlike Close, which leaves it in IoResult.
  files.SetTimeStamp(42, PackedTime{});
  EXPECT_EQ(files.DosError(), kErrInvalidHandle);
  EXPECT_EQ(files.GetTimeStamp(kNoFile), PackedTime{});
  EXPECT_EQ(files.DosError(), kErrInvalidHandle);
}

// ---- Listings.

TYPED_TEST(DosFilesContract, ListingEndsWithNoMoreFiles) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  // The scratch directory is empty: nothing but what the platform lists
  // in every subdirectory.
  const Listed empty = ListAll(files, env.PathOf("*.*"), 0x37);
  // Named leaves out "." and "..", so it is 0 on every platform, while size is 2 where the dots
  // are listed.
  EXPECT_EQ(empty.Named(), 0u);
  EXPECT_EQ(empty.size, TypeParam::kListsDots ? 2u : 0u);
  EXPECT_EQ(empty.end_error, kErrNoMoreFiles);
  SearchRec rec;
  // The dots are directories and drop out as well, so nothing matches and FindFirst itself reports
  // the end. A FindNext after that repeats the same code.
  files.FindFirst(env.PathOf("*.*"), 0x27, rec);  // no directories
  EXPECT_EQ(files.DosError(), kErrNoMoreFiles);
  files.FindNext(rec);
  EXPECT_EQ(files.DosError(), kErrNoMoreFiles);
  files.FindClose(rec);
  files.FindClose(rec);  // twice is harmless

  SearchRec never;
  files.FindNext(never);  // never started
  EXPECT_EQ(files.DosError(), kErrNoMoreFiles);
  files.FindClose(never);

  env.PutFile("A.EXE", Contents::Of("x"));
  // The record was closed above and may be used for a new listing. An exact name matches one
  // entry, so the first FindNext is already past the end.
  files.FindFirst(env.PathOf("A.EXE"), 0x37, rec);
  EXPECT_EQ(files.DosError(), 0);
  EXPECT_EQ(rec.name, "A.EXE");
  files.FindNext(rec);
  EXPECT_EQ(files.DosError(), kErrNoMoreFiles);
  files.FindNext(rec);  // after the end
  EXPECT_EQ(files.DosError(), kErrNoMoreFiles);
  files.FindClose(rec);
  EXPECT_EQ(env.OpenListings(), 0);
  EXPECT_EQ(files.IoResult(), 0) << "find errors go to DosError only";
}

TYPED_TEST(DosFilesContract, ListingMaskAndPattern) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  env.PutFile("A.EXE", Contents::Of("x"));
  env.PutFile("B.COM", Contents::Of("x"));
  const char* hidden = env.PutHiddenFile(Contents::Of("x"));
  env.PutDirectory("C");
  // The mask adds kinds to the ordinary files, which are listed under any mask: "*.*" gives A.EXE
  // and B.COM with 0x00, a third name with 0x02 (the hidden file) or 0x10 (the directory), and all
  // four with 0x37. It has to match C although that name has no dot. "*.EXE" with 0x37 gives two
  // names, so the adapter's hidden file must end in .EXE.
  const struct {
    const char* pattern;
    std::uint8_t mask;
    std::size_t named;
    bool has_hidden, has_directory;
  } cases[] = {
      {"*.*", 0x00, 2, false, false},   {"*.*", 0x21, 2, false, false},
      {"*.*", 0x02, 3, true, false},    {"*.*", 0x10, 3, false, true},
      {"*.*", 0x37, 4, true, true},     {"*.EXE", 0x37, 2, true, false},
      {"*.EXE", 0x00, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    SCOPED_TRACE(c.mask);
    const Listed listed = ListAll(files, env.PathOf(c.pattern), c.mask);
    EXPECT_EQ(listed.Named(), c.named);
    EXPECT_EQ(listed.Has(hidden), c.has_hidden);
    EXPECT_EQ(listed.Has("C"), c.has_directory);
    EXPECT_EQ(listed.end_error, kErrNoMoreFiles);
  }
}

TYPED_TEST(DosFilesContract, DotsLeadASubdirectoryListingWhereListed) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  env.PutDirectory("SUB");
  env.PutFile("SUB/A.EXE", Contents::Of("x"));
  const Listed listed = ListAll(files, env.PathOf("SUB/*.*"), 0x37);
  EXPECT_EQ(listed.Named(), 1u);
  EXPECT_TRUE(listed.Has("A.EXE"));
  if (TypeParam::kListsDots) {
    // Two dots and A.EXE. Their places are fixed, "." first and ".." second.
    ASSERT_EQ(listed.size, 3u);
    EXPECT_EQ(listed.entries[0].name, ".");
    EXPECT_EQ(listed.entries[1].name, "..");
    EXPECT_EQ(listed.entries[0].attribute, kAttrDirectory);
  } else {
    EXPECT_EQ(listed.size, 1u);
  }
  // Without the directory bit they are never listed.
  const Listed plain = ListAll(files, env.PathOf("SUB/*.*"), 0x00);
  EXPECT_EQ(plain.size, 1u);
}

TYPED_TEST(DosFilesContract, ListingClassifiesEntries) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  env.PutFileOfSize("PROG.EXE", 1000);
  env.PutFile("READONLY.COM", Contents::Of("abc"));
  env.MakeReadOnly("READONLY.COM");
  const char* hidden = env.PutHiddenFile(Contents::Of("123456"));
  // A directory with a program's extension: the attribute has to tell it from a file, not the
  // name.
  env.PutDirectory("DIR.EXE");
  const Listed listed = ListAll(files, env.PathOf("*.*"), 0x37);
  EXPECT_EQ(listed.Named(), 4u);
  const struct {
    const char* name;
    std::uint8_t attribute;
    std::int32_t size;
  } rows[] = {
      {"PROG.EXE", kAttrArchive, 1000},
      {"READONLY.COM", kAttrReadOnly | kAttrArchive, 3},
      {hidden, kAttrHidden | kAttrArchive, 6},
      {"DIR.EXE", kAttrDirectory, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const SearchRec* rec = listed.Find(row.name);
    // Has to stop the test, as rec is dereferenced next. The lookup of READONLY.COM after the loop
    // also relies on it.
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->attribute, row.attribute);
    EXPECT_EQ(rec->size, row.size);
    EXPECT_EQ(rec->size_beyond_cap, 0);
  }
  // PutFile gave the old stamp, and making the file read-only afterwards must not have changed it.
  EXPECT_EQ(listed.Find("READONLY.COM")->time, TypeParam::kOldStamp);
  EXPECT_EQ(env.OpenListings(), 0);
}

TYPED_TEST(DosFilesContract, AbandonedListingIsGivenBack) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  env.PutFile("A", Contents::Of("x"));
  // With two files the listing still has an entry to give when it is closed, so it is FindClose
  // and not reaching the end that frees it.
  env.PutFile("B", Contents::Of("x"));
  SearchRec rec;
  files.FindFirst(env.PathOf("*.*"), 0x37, rec);
  ASSERT_EQ(files.DosError(), 0);
  EXPECT_EQ(env.OpenListings(), 1);
  files.FindClose(rec);
  EXPECT_EQ(env.OpenListings(), 0);
  // A closed record does not go on with its listing, even though an entry was left: it answers
  // like one that has ended.
  files.FindNext(rec);
  EXPECT_EQ(files.DosError(), kErrNoMoreFiles);
}

// The existence test of the resident checks: every attribute bit (3Fh)
// and an exact name.
TYPED_TEST(DosFilesContract, ExistenceTestSeesEveryKindOfName) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  const char* hidden = env.PutHiddenFile(Contents::Of("x"));
  env.PutDirectory("DIR");
  env.PutFile("FILE", Contents::Of("x"));
  env.PutFile("RO", Contents::Of("x"));
  env.MakeReadOnly("RO");
  for (const char* name : {hidden, "DIR", "FILE", "RO"}) {
    SCOPED_TRACE(name);
    SearchRec rec;
    files.FindFirst(name, 0x3F, rec);
    EXPECT_EQ(files.DosError(), 0);
    // The record holds the bare name, which is also what was asked for here. The second search
    // uses the full path and the same record, closed in between so that no listing stays open.
    EXPECT_EQ(rec.name, name);
    files.FindClose(rec);
    files.FindFirst(env.PathOf(name), 0x3F, rec);
    EXPECT_EQ(files.DosError(), 0);
    files.FindClose(rec);
  }
  SearchRec rec;
  files.FindFirst(env.PathOf("ABSENT"), 0x3F, rec);
  // The case asks for some error and leaves open which one.
  EXPECT_NE(files.DosError(), 0);
  files.FindClose(rec);
  EXPECT_EQ(env.OpenListings(), 0);
}

// ---- Directories and disks.

TYPED_TEST(DosFilesContract, CurrentDirectory) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  env.PutDirectory("SUB");
  env.PutFile("SUB/T.EXE", Contents::Of("t"));
  // Drive 0 means the current drive.
  EXPECT_EQ(files.GetCurrentDirectory(0), env.Scratch());
  files.ChangeDirectory(env.PathOf("SUB"));
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_EQ(files.GetCurrentDirectory(0), Join(files, env.Scratch(), "SUB"));
  EXPECT_TRUE(this->Opens("T.EXE"));
  files.ChangeDirectory("..");
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_EQ(files.GetCurrentDirectory(0), env.Scratch());
  files.ChangeDirectory("SUB");  // relative
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_EQ(files.GetCurrentDirectory(0), Join(files, env.Scratch(), "SUB"));
  // Back to the scratch directory, which the failing changes below must leave current.
  files.ChangeDirectory("..");

  // What is no directory is not entered.
  for (const char* name : {"MISSING", "SUB/T.EXE"}) {
    SCOPED_TRACE(name);
    // A missing name and an existing file give the same "path not found", and a failed change
    // leaves the current directory as it was.
    files.ChangeDirectory(env.PathOf(name));
    EXPECT_EQ(files.IoResult(), kErrPathNotFound);
    EXPECT_EQ(files.GetCurrentDirectory(0), env.Scratch());
  }

  // ".." of the root fails, harmlessly.
  files.ChangeDirectory(env.Root());
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_EQ(files.GetCurrentDirectory(0), env.Root());
  // The root has no parent, so this is an error and not a success that stays in place.
  files.ChangeDirectory("..");
  EXPECT_EQ(files.IoResult(), kErrPathNotFound);
  EXPECT_EQ(files.GetCurrentDirectory(0), env.Root());
}

TYPED_TEST(DosFilesContract, PathsOfThePlatform) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  const PathRules rules = files.Rules();
  EXPECT_EQ(rules.drives, TypeParam::kDrives);
  const PathText scratch = env.Scratch();
  // The length is tested first, so that a path shorter than two bytes is not read past its end.
  const bool lettered = scratch.ByteSize() >= 2 && scratch.Bytes()[1] == ':';
  EXPECT_EQ(lettered, TypeParam::kDrives);
  // Join puts in the separator from Rules, while PathOf translates "/" in its own way; the
  // equality shows that the two agree, one level down and two.
  EXPECT_EQ(Join(files, scratch, "X.EXE"), env.PathOf("X.EXE"));
  EXPECT_EQ(Join(files, Join(files, scratch, "SUB"), "X.EXE"),
            env.PathOf("SUB/X.EXE"));
}

TYPED_TEST(DosFilesContract, ExpandPathResolvesTheCurrentDirectoryAndDots) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  const PathText expected = env.PathOf("X.EXE");
  // Neither X.EXE nor SUB is created in this test, so the expansion must work on names that do not
  // exist.
  EXPECT_EQ(files.ExpandPath("X.EXE"), expected);
  EXPECT_EQ(files.ExpandPath(Join(files, ".", "X.EXE")), expected);
  // "SUB" followed by ".." cancels out, which leaves X.EXE in the scratch directory.
  EXPECT_EQ(files.ExpandPath(Join(files, Join(files, "SUB", ".."), "X.EXE")),
            expected);
  // Expanding a full path changes nothing, and the root comes back just as the adapter writes it.
  EXPECT_EQ(files.ExpandPath(expected), expected);
  EXPECT_EQ(files.ExpandPath(env.Root()), env.Root());
}

TYPED_TEST(DosFilesContract, FreeSpaceAndHandlesInNormalUse) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  EXPECT_GE(files.FreeSpace(0), 0);
  env.PutFile("A.EXE", Contents::Of("x"));
  // Repeats a good open, a failing one and a whole listing, so that a handle lost in any of them
  // would add up and show in the count at the end.
  for (int i = 0; i < 20; ++i) {
    const FileHandle f = files.Open(env.PathOf("A.EXE"), kOpenReadOnly);
    files.Close(f);
    files.Open(env.PathOf("NONE.EXE"), kOpenReadOnly);
    (void)ListAll(files, env.PathOf("*.*"), 0x37);
  }
  (void)files.IoResult();
  // Null where the platform keeps no such limit. Where there is one, the twenty opens that failed
  // for a missing file must not be taken for a lack of handles.
  if (HandleLimit* handles = env.Handles()) {
    EXPECT_FALSE(handles->OutOfHandles());
  }
  EXPECT_EQ(env.OpenHandles(), 0);
}

// ---- Repairs.

// A platform that holds repairs back has a repair transaction; without one
// the writes reach the file at once.
TYPED_TEST(DosFilesContract, RepairTakesEffectByItsFinish) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  RepairTransaction* repair = env.Repair();
  // The adapter's constant and the pointer must agree, since the expectations below use both.
  ASSERT_EQ(repair != nullptr, TypeParam::kRepairsHeldBack);
  env.PutFile("R.EXE", Contents::Of("abcdef"));
  const FileHandle f = files.Open(env.PathOf("R.EXE"), kOpenReadWrite);
  ASSERT_NE(f, kNoFile);
  if (repair != nullptr) {
    ASSERT_EQ(repair->StartRepair(f), StepResult::kDone);
  }
  files.Seek(f, 0);
  const std::array<std::uint8_t, 2> xy = {'X', 'Y'};
  files.Write(f, xy, nullptr);
  files.Seek(f, 4);
  files.Truncate(f);
  // The handle sees its own changes at once: "XY" over "abcdef" gives "XYcdef", and the cut at 4
  // leaves "XYcd". The file read by name still holds "abcdef" where repairs are held back.
  EXPECT_EQ(files.FileSize(f), 4);
  EXPECT_EQ(env.FileBytes("R.EXE"),
            Contents::Of(TypeParam::kRepairsHeldBack ? "abcdef" : "XYcd"));
  if (repair != nullptr) {
    // The repair is finished while the handle is still open, and the close comes after it.
    EXPECT_EQ(repair->FinishRepair(f), StepResult::kDone);
  }
  files.Close(f);
  EXPECT_EQ(files.IoResult(), 0);
  EXPECT_EQ(env.FileBytes("R.EXE"), Contents::Of("XYcd"));
}

// ---- Erases and what repairs leave.

// The host erases the file a check holds open; DOS has no such erase (the
// walk's WipeAndDelete erases by name, after the result line), and holding
// the file open changes nothing of it.
TYPED_TEST(DosFilesContract, EraseOfACheckedFile) {
  DosFiles& files = this->files_;
  TypeParam& env = this->env_;
  RepairTransaction* repair = env.Repair();
  ASSERT_EQ(repair != nullptr, TypeParam::kErasesCheckedFiles);
  env.PutFile("E.EXE", Contents::Of("abc"));
  const FileHandle f = files.Open(env.PathOf("E.EXE"), kOpenReadWrite);
  ASSERT_NE(f, kNoFile);
  if (repair != nullptr) {
    // The erase takes the open handle, not a name. The handle still has to be closed afterwards,
    // and that close must leave no error.
    EXPECT_EQ(repair->EraseChecked(f), StepResult::kDone);
  }
  files.Close(f);
  EXPECT_EQ(files.IoResult(), 0);
  // Without a transaction nothing has asked for an erase, so the file must still be there after
  // the close.
  EXPECT_EQ(env.Exists("E.EXE"), repair == nullptr);
}

TYPED_TEST(DosFilesContract, OrdinaryNamesAreNoLeftovers) {
  TypeParam& env = this->env_;
  env.PutFile("L.EXE", Contents::Of("abc"));
  if (Leftovers* leftovers = env.LeftoverRecords()) {
    for (const bool remove : {false, true}) {
      // An ordinary file is not a leftover, and must stay in place even when removal is asked for;
      // the check after the loop confirms that it does.
      EXPECT_EQ(leftovers->ResolveLeftover(env.PathOf("L.EXE"), remove),
                Leftover::kNone);
    }
  }
  EXPECT_TRUE(env.Exists("L.EXE"));
}

}  // namespace
}  // namespace velk::contract
