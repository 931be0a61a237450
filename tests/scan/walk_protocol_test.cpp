// The walk's dealings with the DOS directory services: the order of the
// listings and directory changes, the I/O result, the listings given back,
// and the depth the walk reaches. A small scripted file layer records
// every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/scan/directory_walk.h"
#include "fake/fake_machine.h"
#include "support/text_string.h"

namespace velk {
namespace {

using testing::Str;

struct Entry {
  std::string name;
  std::uint8_t attribute = 0;
  std::int32_t size = 0;
};

// Directories by full path ("C:" is the root), each with its entries in
// listing order. Subdirectories list "." and ".." first, as DOS does.
class ScriptedFiles final : public DosFiles, public Leftovers {
 public:
  std::map<std::string, std::vector<Entry>> tree;
  std::vector<std::string> refused;  // ChangeDirectory fails for these
  std::string current = "C:";
  std::vector<std::string> log;
  // What a host repair left, by full path.
  std::map<std::string, Leftover> leftovers;
  int open_listings = 0;
  std::size_t deepest_listings = 0;
  std::uint16_t io_result = 0;
  // Called after each FindNext (a test presses a key there).
  std::function<void(const std::string& dir, int next_index)> after_next;

  void AddDirectory(const std::string& path) {
    tree[path] = {{".", kAttrDirectory, 0}, {"..", kAttrDirectory, 0}};
    const auto cut = path.rfind('\\');
    tree[path.substr(0, cut)].push_back(
        {path.substr(cut + 1), kAttrDirectory, 0});
  }
  void AddFile(const std::string& dir, const std::string& name,
               std::int32_t size, std::uint8_t attribute = kAttrArchive) {
    tree[dir].push_back({name, attribute, size});
  }

  PathRules Rules() const override { return {}; }
  std::uint16_t IoResult() override {
    log.push_back("IoResult " + std::to_string(io_result));
    const auto r = io_result;
    io_result = 0;
    return r;
  }
  std::uint16_t DosError() const override { return dos_error_; }

  void FindFirst(const PathText& pattern, std::uint8_t mask,
                 SearchRec& rec) override {
    log.push_back("FindFirst " + Str(pattern) + " " + std::to_string(mask) +
                  " in " + current);
    listings_.push_back({current, 0});
    rec.listing = static_cast<std::uint32_t>(listings_.size() - 1);
    ++open_listings;
    deepest_listings =
        std::max(deepest_listings, static_cast<std::size_t>(open_listings));
    Deliver(rec);
  }
  void FindNext(SearchRec& rec) override {
    Listing& l = listings_.at(rec.listing);
    // The record must come back as the listing left it.
    const auto& entries = tree[l.dir];
    EXPECT_LT(l.next - 1, entries.size());
    if (l.next >= 1 && l.next - 1 < entries.size()) {
      EXPECT_EQ(Str(rec.name), entries[l.next - 1].name);
      EXPECT_EQ(rec.size, entries[l.next - 1].size);
    }
    Deliver(rec);
    if (after_next) after_next(l.dir, static_cast<int>(l.next));
  }
  void FindClose(SearchRec& rec) override {
    Listing& l = listings_.at(rec.listing);
    log.push_back("FindClose " + l.dir);
    EXPECT_FALSE(l.closed) << "listing of " << l.dir << " closed twice";
    l.closed = true;
    --open_listings;
  }
  void ChangeDirectory(const PathText& path) override {
    const std::string p = Str(path);
    log.push_back("ChangeDirectory " + p);
    std::string target = p;
    if (p == "..") {
      const auto cut = current.rfind('\\');
      if (cut == std::string::npos) {
        io_result = kErrPathNotFound;  // the root has no parent
        return;
      }
      target = current.substr(0, cut);
    }
    if (!tree.contains(target) ||
        std::find(refused.begin(), refused.end(), target) != refused.end()) {
      io_result = kErrPathNotFound;
      return;
    }
    current = target;
  }

  // Not used by the walk itself (CheckFile on the engine's side may).
  FileHandle Open(const PathText& path, std::uint8_t) override {
    log.push_back("Open " + Str(path));
    io_result = kErrAccessDenied;
    return kNoFile;
  }
  FileHandle Create(const PathText&) override { return kNoFile; }
  FileHandle CreateNew(const PathText&) override { return kNoFile; }
  std::uint16_t Read(FileHandle, std::span<std::uint8_t>,
                     std::uint16_t* moved) override {
    if (moved != nullptr) *moved = 0;
    return 0;
  }
  std::uint16_t Write(FileHandle, std::span<const std::uint8_t>,
                      std::uint16_t* moved) override {
    if (moved != nullptr) *moved = 0;
    return 0;
  }
  void Seek(FileHandle, std::int32_t) override {}
  void Truncate(FileHandle) override {}
  std::int32_t FileSize(FileHandle) override { return 0; }
  void Close(FileHandle) override {}
  void Erase(const PathText&) override {}
  std::uint16_t GetAttributes(const PathText&) override { return 0; }
  void SetAttributes(const PathText&, std::uint16_t) override {}
  PackedTime GetTimeStamp(FileHandle) override { return {}; }
  void SetTimeStamp(FileHandle, PackedTime) override {}
  PathText GetCurrentDirectory(std::uint8_t) override {
    return PathText(current.c_str());
  }
  PathText ExpandPath(const PathText& path) override { return path; }
  std::int32_t FreeSpace(std::uint8_t) override { return 0; }
  Leftover ResolveLeftover(const PathText& path, bool remove) override {
    const auto it = leftovers.find(Str(path));
    if (it == leftovers.end()) return Leftover::kNone;
    log.push_back(std::string("ResolveLeftover ") + Str(path) +
                  (remove ? " remove" : ""));
    return it->second;
  }
  Leftover ResolveRecordOf(const PathText&, bool, PathText&) override {
    return Leftover::kNone;
  }
  bool RecordLeftOf(const PathText&, PathText&) override { return false; }

 private:
  struct Listing {
    std::string dir;
    std::size_t next;
    bool closed = false;
  };

  void Deliver(SearchRec& rec) {
    Listing& l = listings_.at(rec.listing);
    const auto& entries = tree[l.dir];
    // Volume labels are never part of a walk's listing (mask 37h).
    while (l.next < entries.size() &&
           (entries[l.next].attribute & kAttrVolumeLabel) != 0) {
      ++l.next;
    }
    if (l.next >= entries.size()) {
      dos_error_ = kErrNoMoreFiles;
      return;
    }
    const Entry& e = entries[l.next++];
    dos_error_ = 0;
    rec.name = ShortText(e.name.c_str());
    rec.attribute = e.attribute;
    rec.size = e.size;
  }

  std::vector<Listing> listings_;
  std::uint16_t dos_error_ = 0;
};

class WalkProtocol : public ::testing::Test {
 protected:
  // The scripted leftovers stand for the host's.
  Platform AsPlatform() {
    Platform platform{files_, machine_.system, machine_.console,
                      machine_.hardware, machine_.shared};
    platform.leftovers = &files_;
    return platform;
  }
  void Walk(const char* root = "C:", ScanOptions options = {}) {
    Platform p = AsPlatform();
    ScanDirectory(p, machine_.reporter, PathText(root), options, counters_);
  }
  std::vector<std::string> DirectoryCalls() const {
    std::vector<std::string> calls;
    for (const auto& line : files_.log) {
      if (line.rfind("FindFirst", 0) == 0 || line.rfind("Change", 0) == 0 ||
          line.rfind("FindClose", 0) == 0) {
        calls.push_back(line);
      }
    }
    return calls;
  }

  fake::FakeMachine machine_;
  ScriptedFiles files_;
  ScanCounters counters_;
};

// Depth first in listing order; each level changes to ".." at its end,
// the root's ".." failing silently.
TEST_F(WalkProtocol, WalksEachSubdirectoryWhenItIsMet) {
  files_.tree["C:"] = {};
  files_.AddFile("C:", "A.EXE", 1000);
  files_.AddDirectory("C:\\ONE");
  files_.AddDirectory("C:\\ONE\\DEEP");
  files_.AddFile("C:\\ONE\\DEEP", "B.COM", 10);
  files_.AddFile("C:\\ONE", "C.TXT", 20);
  files_.AddFile("C:", "D.EXE", 30);
  files_.AddDirectory("C:\\TWO");

  Walk();
  EXPECT_EQ(DirectoryCalls(), (std::vector<std::string>{
                                  "FindFirst *.* 55 in C:",
                                  "ChangeDirectory C:\\ONE",
                                  "FindFirst *.* 55 in C:\\ONE",
                                  "ChangeDirectory C:\\ONE\\DEEP",
                                  "FindFirst *.* 55 in C:\\ONE\\DEEP",
                                  "FindClose C:\\ONE\\DEEP",
                                  "ChangeDirectory ..",
                                  "FindClose C:\\ONE",
                                  "ChangeDirectory ..",
                                  "ChangeDirectory C:\\TWO",
                                  "FindFirst *.* 55 in C:\\TWO",
                                  "FindClose C:\\TWO",
                                  "ChangeDirectory ..",
                                  "FindClose C:",
                                  "ChangeDirectory ..",
                              }));
  EXPECT_EQ(files_.current, "C:");
  EXPECT_EQ(files_.open_listings, 0);
  EXPECT_EQ(counters_.FilesChecked, 4);
  EXPECT_EQ(counters_.BytesScanned, 1060);
  // The failure of ".." in the root is fetched and dropped.
  EXPECT_EQ(files_.log.back(), "IoResult 3");
}

TEST_F(WalkProtocol, ASubdirectoryWalkEndsAtTheParentOfTheStart) {
  files_.tree["C:"] = {};
  files_.AddDirectory("C:\\GAMES");
  files_.AddFile("C:\\GAMES", "X.EXE", 500);
  files_.current = "C:\\GAMES";
  Walk("C:\\GAMES");
  EXPECT_EQ(files_.current, "C:");
  EXPECT_EQ(counters_.FilesChecked, 1);
}

// A directory that cannot be made current is passed over: listing the
// unchanged directory under its name would walk the parent again.
TEST_F(WalkProtocol, PassesOverASubdirectoryItCannotEnter) {
  files_.tree["C:"] = {};
  files_.AddDirectory("C:\\LOCKED");
  files_.AddFile("C:\\LOCKED", "IN.EXE", 1000);
  files_.AddFile("C:", "AFTER.EXE", 1000);
  files_.refused = {"C:\\LOCKED"};
  files_.io_result = kErrAccessDenied;  // left pending by earlier work

  Walk();
  EXPECT_EQ(counters_.FilesChecked, 1);
  EXPECT_EQ(files_.open_listings, 0);
  EXPECT_EQ(DirectoryCalls(), (std::vector<std::string>{
                                  "FindFirst *.* 55 in C:",
                                  "ChangeDirectory C:\\LOCKED",
                                  "FindClose C:",
                                  "ChangeDirectory ..",
                              }));
  EXPECT_EQ(files_.io_result, 0);
}

// A key ends every level at once, without "..": the directory where it was
// seen stays current and the key stays waiting. Every listing is given
// back.
TEST_F(WalkProtocol, AKeyInASubdirectoryEndsTheWholeWalk) {
  files_.tree["C:"] = {};
  files_.AddDirectory("C:\\A");
  files_.AddDirectory("C:\\A\\B");
  files_.AddFile("C:\\A\\B", "ONE.EXE", 1);
  files_.AddFile("C:\\A\\B", "TWO.EXE", 2);
  files_.AddFile("C:\\A\\B", "THREE.EXE", 4);
  files_.AddFile("C:\\A", "LATER.EXE", 8);
  files_.AddFile("C:", "LAST.EXE", 16);
  files_.after_next = [this](const std::string& dir, int next) {
    // The key comes once ONE.EXE has been handled.
    if (dir == "C:\\A\\B" && next == 4) machine_.console.keys.push_back('x');
  };

  Walk();
  EXPECT_EQ(counters_.FilesChecked, 1);
  EXPECT_EQ(counters_.BytesScanned, 1);
  EXPECT_EQ(files_.current, "C:\\A\\B");
  EXPECT_EQ(files_.open_listings, 0);
  EXPECT_EQ(machine_.console.keys.size(), 1u);
  for (const auto& line : files_.log) EXPECT_NE(line, "ChangeDirectory ..");
}

// What an interrupted repair left is counted like any file and named
// beside the screen, with the remove switch handed on, and never checked:
// its name may say .EXE, its bytes are a program's.
TEST_F(WalkProtocol, LeftoversOfRepairsAreNamedAndNeverChecked) {
  files_.tree["C:"] = {};
  files_.AddFile("C:", "KEPT.EXE", 1000);
  files_.AddFile("C:", "CLEARED.EXE", 2000);
  files_.AddFile("C:", "BUSY.EXE", 4000);
  files_.AddFile("C:", "PLAIN.EXE", 8000);
  files_.leftovers = {{"C:\\KEPT.EXE", Leftover::kKept},
                      {"C:\\CLEARED.EXE", Leftover::kCleared},
                      {"C:\\BUSY.EXE", Leftover::kInUse}};
  ScanOptions remove;
  remove.Remove = true;
  Walk("C:", remove);
  EXPECT_EQ(counters_.FilesChecked, 4);
  EXPECT_EQ(counters_.BytesScanned, 15000);
  std::vector<std::string> opened;
  for (const auto& line : files_.log) {
    if (line.rfind("Open ", 0) == 0 || line.rfind("ResolveLeftover", 0) == 0) {
      opened.push_back(line);
    }
  }
  EXPECT_EQ(opened, (std::vector<std::string>{
                        "ResolveLeftover C:\\KEPT.EXE remove",
                        "ResolveLeftover C:\\CLEARED.EXE remove",
                        "ResolveLeftover C:\\BUSY.EXE remove",
                        // read/write, then read-only
                        "Open C:\\PLAIN.EXE",
                        "Open C:\\PLAIN.EXE",
                    }));
  EXPECT_EQ(machine_.diagnostics.lines,
            (std::vector<std::string>{
                "velkscan: C:\\KEPT.EXE: left by an interrupted repair, kept",
                "velkscan: C:\\CLEARED.EXE: left by an interrupted repair, "
                "cleared up",
                // This file layer opens nothing.
                "velkscan: C:\\PLAIN.EXE: cannot be read, not examined"}));
}

// The walk keeps its levels on its own stack: a tree as deep as the path
// capacity allows is walked to its bottom. A file whose full path passes
// the capacity is counted and named beside the screen, its directory's
// middle left out; a directory with no room left for a name is named and
// not entered.
TEST_F(WalkProtocol, WalksToThePathCapacityAndNamesWhatLiesBeyond) {
  files_.tree["C:"] = {};
  std::string dir = "C:";
  while (dir.size() + 2 <= kPathCapacity) {
    dir += "\\D";
    files_.AddDirectory(dir);
  }
  files_.AddFile(dir, "X", 1);  // "\X" passes the capacity
  files_.AddDirectory(dir + "\\E");
  const std::string fit = dir.substr(0, dir.size() - 2);
  files_.AddFile(fit, "Y", 2);       // fits exactly
  files_.AddFile(fit, "ZZ.EXE", 3);  // passes it

  Walk();
  EXPECT_EQ(counters_.FilesChecked, 2);
  EXPECT_EQ(counters_.BytesScanned, 5);
  EXPECT_EQ(files_.deepest_listings, (kPathCapacity - 4) / 2 + 1);
  EXPECT_EQ(files_.open_listings, 0);
  EXPECT_EQ(files_.current, "C:");
  for (const auto& line : files_.log) {
    EXPECT_NE(line, "ChangeDirectory " + dir);
  }
  const std::size_t half = (kPathCapacity - 10) / 2;
  const std::string shown =
      fit.substr(0, half) + "..." + fit.substr(fit.size() - half) + "\\ZZ.EXE";
  EXPECT_EQ(shown.size(), kPathCapacity);
  EXPECT_EQ(machine_.diagnostics.lines,
            (std::vector<std::string>{
                "velkscan: " + dir + ": path too long, not examined",
                "velkscan: " + shown + ": path too long, not examined"}));
}

}  // namespace
}  // namespace velk
