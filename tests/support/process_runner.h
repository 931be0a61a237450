// Runs a built program as a child process for end-to-end tests: on pipes
// (plain output) or on a pseudo-terminal (the program sees a terminal),
// with the exit code and everything it wrote.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velk::test {

struct RunOptions {
  std::string working_directory;  // empty: the test's own
  std::vector<std::pair<std::string, std::string>> environment;  // added
  std::vector<std::string> unset_environment;
  bool terminal = false;        // run on a pseudo-terminal
  int columns = 80, rows = 25;  // its size
  // Written to standard input (pipe), or typed ahead on the terminal: the
  // program starts only once the terminal has echoed these keys, so they
  // wait for it in the terminal's input as keys a user typed before it
  // started. Printable keys and line ends only (no Ctrl-C: it would end
  // the program before it starts); their echo is not in the output.
  std::string input;
  // On pipes: standard error kept apart in RunResult::error_output rather
  // than mixed into the output.
  bool separate_error = false;
  // Typed on the terminal once the output contains `after`.
  std::string type_after;
  std::string keys;
  std::chrono::milliseconds timeout{60000};
};

struct RunResult {
  int exit_code = -1;  // -1: killed by a signal or timed out
  int signal = 0;
  bool timed_out = false;
  std::string output;        // standard output (and error, unless kept apart)
  std::string error_output;  // standard error when RunOptions::separate_error
};

RunResult RunProgram(const std::vector<std::string>& argv,
                     const RunOptions& options = {});

// Runs a tool found on PATH with the test's own standard streams and
// environment; true when it exits with 0.
bool RunTool(std::vector<std::string> args);

// The path of a binary built by the project ("velkscan", ...).
std::string BuiltBinary(const std::string& name);

}  // namespace velk::test
