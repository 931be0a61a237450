// The fake DOS machine of the tests: the four platform services and the
// shared program state, and a way to run the program on them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/console/screen_reporter.h"
#include "fake/fake_console.h"
#include "fake/fake_files.h"
#include "fake/fake_hardware.h"
#include "fake/fake_system.h"

namespace velk::fake {

// The diagnostics lines a run wrote, as the host's standard error shows
// them; DOS has no such stream, but the tests look at what would go there.
struct RecordedLines final : LineSink {
  void WriteLine(std::span<const char> text) override {
    lines.emplace_back(text.data(), text.size());
  }
  std::vector<std::string> lines;
};

struct FakeMachine {
  FakeSystem system;
  FakeFiles files{system};
  FakeConsole console{system};  // a Ctrl-Break ends the program
  FakeHardware hardware{console, &system};
  SharedState shared;
  RecordedLines diagnostics;
  // The screen of the program, as the DOS program shows it.
  ScreenReporter reporter{console, files.Rules(), &diagnostics};

  FakeMachine() { system.Attach(&files, &console, &hardware); }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  Platform AsPlatform() { return {files, system, console, hardware, shared}; }

  // Runs `body` as a program until it returns (exit code -1) or ends (its
  // exit code). A program end runs the exit procedures, closes the
  // program's handles and gives its memory back, then comes back here
  // without unwinding the program: no destructor of its frames runs, as
  // on DOS and on the host. Every call that may end the program belongs
  // inside Run.
  int Run(const std::function<void(Platform&)>& body);

  // The command line: parameters 1..n ({"C:\\", "-r"}).
  void SetParams(std::vector<std::string> params) {
    system.params = std::move(params);
  }
};

}  // namespace velk::fake
