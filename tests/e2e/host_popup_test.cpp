// The real velkscan-faults program (its files made faulty) on a
// pseudo-terminal and on pipes: the critical-error pop-up drawn on the
// bottom row and answered by key, and no prompt without a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk::posix {
namespace {

namespace fs = std::filesystem;

// The cells the program drew straight on the terminal, in order.
struct DrawnCell {
  int row, column;
  std::string sgr;
  std::string character;
};

std::vector<DrawnCell> DrawnCells(const std::string& output) {
  static const std::regex kCell(
      "\x1B"
      "7\x1B\\[([0-9]+);([0-9]+)H(\x1B\\[[0-9;]*m)([^\x1B]+)\x1B\\[0m\x1B"
      "8");
  std::vector<DrawnCell> cells;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), kCell);
       it != std::sregex_iterator(); ++it) {
    cells.push_back(
        {std::stoi((*it)[1]), std::stoi((*it)[2]), (*it)[3], (*it)[4]});
  }
  return cells;
}

class HostPopup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(temp_.Path()) / "tree";
    fs::create_directory(root_);
    std::ofstream(root_ / "GAME.EXE", std::ios::binary)
        << std::string(1000, 'x');
  }

  test::RunResult Scan(const std::string& faults, bool terminal,
                       const std::string& keys = "") {
    test::RunOptions options;
    options.working_directory = temp_.Path();
    options.environment = {{"VELK_HOST_FAULTS", faults}};
    options.terminal = terminal;
    // Typed once the prompt's last cell is drawn.
    options.type_after = "\x1B[25;73H\x1B[0;31;47m?";
    options.keys = keys;
    options.timeout = std::chrono::seconds{30};
    return test::RunProgram(
        {test::BuiltBinary("tests/velkscan-faults"), root_.string()}, options);
  }

  testing::TempDir temp_;
  fs::path root_;
};

TEST_F(HostPopup, ShownOnTheBottomRowAndAnsweredByKey) {
  const struct {
    const char* keys;
    int exit_code;
  } cases[] = {{"y", 0}, {"n", 0}, {"q", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const test::RunResult r = Scan("read:EIO:1:GAME", true, c.keys);
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    const std::vector<DrawnCell> cells = DrawnCells(r.output);
    // The line (80 cells), the prompt (14), then the row put back (80).
    ASSERT_EQ(cells.size(), 80u + 14u + 80u) << r.output;
    std::string line, prompt;
    for (std::size_t i = 0; i < 80; ++i) {
      EXPECT_EQ(cells[i].row, 25);
      EXPECT_EQ(cells[i].column, static_cast<int>(i) + 1);
      EXPECT_EQ(cells[i].sgr, "\x1B[0;30;47m");
      line += cells[i].character;
    }
    for (std::size_t i = 80; i < 94; ++i) {
      EXPECT_EQ(cells[i].sgr, "\x1B[0;31;47m");
      prompt += cells[i].character;
    }
    EXPECT_EQ(line.substr(0, 18), "Error: read fault!");
    EXPECT_EQ(line.find_first_not_of(' ', 18), std::string::npos);
    EXPECT_EQ(cells[80].column, 60);
    EXPECT_EQ(prompt, "Retry (Y/N/Q)?");
    // Nothing was known of the row before: it is cleared.
    for (std::size_t i = 94; i < cells.size(); ++i) {
      EXPECT_EQ(cells[i].character, " ");
      EXPECT_EQ(cells[i].sgr, "\x1B[0m");
    }
    if (c.exit_code == 0) {
      EXPECT_NE(r.output.find("1 files checked."), std::string::npos)
          << r.output;
    } else {
      EXPECT_EQ(r.output.find("files checked."), std::string::npos);
    }
  }
}

TEST_F(HostPopup, WithoutATerminalFailsAtOnceAndTheScanGoesOn) {
  // A lasting fault: a prompt would wait for ever.
  const test::RunResult r = Scan("read:EIO:-1:GAME", false);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find('\x1B'), std::string::npos);
  EXPECT_EQ(r.output.find("Retry"), std::string::npos);
  EXPECT_NE(r.output.find("1 files checked."), std::string::npos) << r.output;
}

}  // namespace
}  // namespace velk::posix
