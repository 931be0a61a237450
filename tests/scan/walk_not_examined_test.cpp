// What the walk could not examine, on the fake DOS machine: a file gone or
// replaced between the listing and its check, a file whose open or read
// meets a device error, a directory gone, refused or unreadable. Each is
// counted as the walk counts it and named once beside the screen; the
// screen shows nothing of it, as on DOS.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/scan/directory_walk.h"
#include "fake/fake_machine.h"
#include "sample_builder.h"
#include "support/forwarding_files.h"
#include "support/text_string.h"

namespace velk {
namespace {

namespace samples = velk::samples;

// The fake's files, with a test's hand in them just before an open or a
// change of directory.
class MeddledFiles final : public testing::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  std::function<void(const std::string&)> before_open;
  std::function<void(const std::string&)> before_change;

  FileHandle Open(const PathText& path, std::uint8_t mode) override {
    if (before_open) before_open(testing::Str(path));
    return ForwardingFiles::Open(path, mode);
  }
  void ChangeDirectory(const PathText& path) override {
    if (before_change) before_change(testing::Str(path));
    ForwardingFiles::ChangeDirectory(path);
  }
  // The host's mark on an entry it listed and found gone at its look.
  std::string vanished_name;
  void FindFirst(const PathText& pattern, std::uint8_t mask,
                 SearchRec& rec) override {
    ForwardingFiles::FindFirst(pattern, mask, rec);
    MarkVanished(rec);
  }
  void FindNext(SearchRec& rec) override {
    ForwardingFiles::FindNext(rec);
    MarkVanished(rec);
  }

 private:
  void MarkVanished(SearchRec& rec) {
    if (DosError() != 0) return;
    // Each find fills the whole record, as the host's does.
    rec.vanished = testing::Str(rec.name) == vanished_name;
    if (!rec.vanished) return;
    rec.attribute = 0;
    rec.size = 0;
  }
};

// A tree of four infected programs, one in a subdirectory, walked from
// C:\GAMES on the fake machine through MeddledFiles.
struct Scene {
  Scene() {
    for (const char* path :
         {"C:\\GAMES\\FIRST.EXE", "C:\\GAMES\\GAME.EXE",
          "C:\\GAMES\\SUB\\INNER.EXE", "C:\\GAMES\\LAST.EXE"}) {
      EXPECT_TRUE(machine.files.AddFile(
          path, samples::InfectMz(samples::CleanMz(2000), 438)));
    }
  }
  // A lasting critical error of one path's operations; no routine is
  // installed, so each fails at once.
  void Fault(fake::FileOp op, const std::string& path) {
    fake::CriticalFault fault;
    fault.op = op;
    fault.path = path;
    fault.times = -1;
    machine.files.ArrangeCriticalError(fault);
  }
  void Walk(ScanOptions options = {}) {
    EXPECT_TRUE(machine.files.SetCurrentDirectory("C:\\GAMES"));
    Platform p{files, machine.system, machine.console, machine.hardware,
               machine.shared};
    EXPECT_EQ(machine.Run([&](Platform&) {
      ScanDirectory(p, machine.reporter, PathText("C:\\GAMES"), options,
                    counters);
    }),
              -1);
  }
  // The paths of the result lines on the screen.
  [[nodiscard]] std::vector<std::string> Reported() const {
    std::vector<std::string> paths;
    const std::string& t = machine.console.transcript;
    for (std::size_t end = t.find("\r\n"); end != std::string::npos;
         end = t.find("\r\n", end + 2)) {
      const std::size_t start = t.rfind('\r', end - 1) + 1;
      paths.push_back(t.substr(start, t.find(' ', start) - start));
    }
    return paths;
  }

  fake::FakeMachine machine;
  MeddledFiles files{machine.files};
  ScanCounters counters;
};

constexpr const char* kGame = "C:\\GAMES\\GAME.EXE";
constexpr const char* kSub = "C:\\GAMES\\SUB";
constexpr const char* kVanished =
    ": changed or vanished before the check, not examined";
constexpr const char* kUnreadable = ": cannot be read, not examined";

TEST(WalkNotExamined, NamesEachEntryItCouldNotExamineOnce) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> arrange;
    std::string line;
    const char* missing;  // the program without a result line
    std::int32_t files_checked;
  };
  const std::string game = kGame;
  const std::string sub = kSub;
  const Case cases[] = {
      {"a file gone before its check",
       [&](Scene& s) {
         s.files.before_open = [&s, game](const std::string& path) {
           if (path == game) s.machine.files.Remove(game);
         };
       },
       game + kVanished, "GAME.EXE", 4},
      {"a directory in a file's place",
       [&](Scene& s) {
         s.files.before_open = [&s, game](const std::string& path) {
           if (path != game || s.machine.files.IsDirectory(game)) return;
           s.machine.files.Remove(game);
           s.machine.files.AddDirectory(game);
         };
       },
       game + kVanished, "GAME.EXE", 4},
      {"a file the host found gone at its look",
       [](Scene& s) { s.files.vanished_name = "GAME.EXE"; }, game + kVanished,
       "GAME.EXE", 3},
      {"a directory the host found gone at its look",
       [](Scene& s) { s.files.vanished_name = "SUB"; }, sub + kVanished,
       "INNER.EXE", 3},
      {"an open that meets a device error",
       [&](Scene& s) { s.Fault(fake::FileOp::kOpen, game); },
       game + kUnreadable, "GAME.EXE", 4},
      {"a read that meets a device error",
       [&](Scene& s) { s.Fault(fake::FileOp::kRead, game); },
       game + kUnreadable, "GAME.EXE", 4},
      {"a directory gone before it is entered",
       [&](Scene& s) {
         s.files.before_change = [&s, sub](const std::string& path) {
           if (path == sub) s.machine.files.Remove(sub);
         };
       },
       sub + kVanished, "INNER.EXE", 3},
      {"a directory that cannot be entered",
       [&](Scene& s) { s.Fault(fake::FileOp::kChangeDirectory, sub); },
       sub + kUnreadable, "INNER.EXE", 3},
      {"a directory that cannot be listed",
       [&](Scene& s) { s.Fault(fake::FileOp::kFind, sub); }, sub + kUnreadable,
       "INNER.EXE", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.arrange(s);
    s.Walk();
    EXPECT_EQ(s.machine.diagnostics.lines,
              std::vector<std::string>{"velkscan: " + c.line});
    EXPECT_EQ(s.counters.FilesChecked, c.files_checked);
    // The screen shows the other three and nothing of the one missed.
    const std::vector<std::string> reported = s.Reported();
    EXPECT_EQ(reported.size(), 3u);
    for (const std::string& path : reported) {
      EXPECT_EQ(path.find(c.missing), std::string::npos) << path;
    }
  }
}

// An erase takes the file away by design: the check that follows a repair
// and an erase finds nothing and has nothing to say.
TEST(WalkNotExamined, AnErasedFileIsNotMissed) {
  Scene s;
  ScanOptions options;
  options.Remove = true;
  options.Delete = true;
  s.Walk(options);
  EXPECT_EQ(s.Reported().size(), 4u);
  EXPECT_EQ(s.counters.Cleaned, 4);
  EXPECT_EQ(s.machine.diagnostics.lines, std::vector<std::string>{});
}

}  // namespace
}  // namespace velk
