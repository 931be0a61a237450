// The real velkscan binary on real directories: colours on a terminal,
// hostile first parameters, and a reader that goes away. Whole outputs
// (usage, the FATAL ERROR exit, scan titles, plain output on a pipe) are
// compared in velkscan_golden_test.cpp.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::BuiltBinary;
using test::RunOptions;
using test::RunProgram;

test::RunResult Velkscan(std::vector<std::string> args,
                         RunOptions options = {}) {
  args.insert(args.begin(), BuiltBinary("velkscan"));
  return RunProgram(args, options);
}

TEST(VelkscanBinary, TerminalOutputIsColoured) {
  testing::TempDir dir;
  RunOptions on_terminal;
  on_terminal.terminal = true;
  on_terminal.unset_environment = {"NO_COLOR"};
  const auto coloured = Velkscan({dir.Path()}, on_terminal);
  EXPECT_EQ(coloured.exit_code, 0);
  EXPECT_NE(coloured.output.find("\x1b["), std::string::npos);

  on_terminal.environment = {{"NO_COLOR", "1"}};
  const auto plain = Velkscan({dir.Path()}, on_terminal);
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.output.find("\x1b[3"), std::string::npos);
}

TEST(VelkscanBinary, HostileFirstParameterNeverCrashes) {
  const std::vector<std::string> params = {
      "",
      std::string(10000, 'x'),
      // Cut to the path capacity this would read "/////...": the root.
      std::string(5000, '/') + "nonexistent",
      std::string(4096, '/'),
      "dir\x1b[2Jname",
      "\xff\xfe\x80 bad utf-8",
      "line\nbreak",
      "\x7f\x01",
  };
  for (const auto& p : params) {
    SCOPED_TRACE(p.substr(0, 40));
    const auto r = Velkscan({p});
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.exit_code;
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.output.find("Statistics"), std::string::npos);
  }
}

// A reader that goes away ends the walk after the entry at hand, as a key
// would: the scan does not go on repairing where nobody sees it.
TEST(VelkscanBinary, ClosedOutputPipeEndsTheWalk) {
  testing::TempDir dir;
  constexpr int kFiles = 400;
  const auto samples = RunProgram(
      {BuiltBinary("tools/velkscan-samples/velkscan-samples"), "tree",
       dir.Path() + "/tree", "--files", std::to_string(kFiles),
       "--infected-every", "1", "--manifest", dir.Path() + "/MANIFEST"});
  ASSERT_EQ(samples.exit_code, 0) << samples.output;
  const std::string command =
      BuiltBinary("velkscan") + " '" + dir.Path() + "/tree' -r 2>/dev/null";
  FILE* scan = ::popen(command.c_str(), "r");
  ASSERT_NE(scan, nullptr);
  char line[4096];
  bool reported = false;
  while (!reported && std::fgets(line, sizeof line, scan) != nullptr) {
    reported = std::strstr(line, " removed!") != nullptr;
  }
  ASSERT_TRUE(reported);
  const int status = ::pclose(scan);  // closes the pipe, waits for the end
  EXPECT_TRUE(WIFEXITED(status)) << status;

  const auto rescan = Velkscan({dir.Path() + "/tree"});
  const auto infected = rescan.output.find(" infected, ");
  ASSERT_NE(infected, std::string::npos) << rescan.output;
  // A full repair run leaves about half of these (unknown variants and
  // failed repairs); here only the first few were repaired.
  const std::size_t start = rescan.output.rfind(". ", infected) + 2;
  const int still = std::stoi(rescan.output.substr(start, infected - start));
  EXPECT_GT(still, kFiles * 3 / 4) << rescan.output;
}

}  // namespace
}  // namespace velk
