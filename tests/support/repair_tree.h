// A tree of infected programs for tests of the real program's repairs and
// erases: every program with each state a repair may leave it in, hard
// links, modes, and the checks that nothing was lost (each program
// exactly as before or exactly repaired, no name left beside it).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk::testing {

using FileBytes = std::vector<std::uint8_t>;

struct Program {
  std::string name;  // relative to the tree
  // What it holds as written, then after each layer is removed; the last
  // is the clean host.
  std::vector<FileBytes> states;
  std::vector<std::string> links;  // further names of the same file
  mode_t mode = 0644;
};

class RepairTree {
 public:
  RepairTree();

  [[nodiscard]] const std::string& Root() const { return root_; }
  // A directory outside the tree for the runs to start in: a run's bait
  // files go there, apart from another run's.
  [[nodiscard]] const std::string& Work() const { return work_; }
  [[nodiscard]] std::string operator/(const std::string& name) const {
    return root_ + "/" + name;
  }
  [[nodiscard]] const std::vector<Program>& Programs() const {
    return programs_;
  }

  // A program of `host_size` bytes infected by `layers` (innermost first),
  // with further names and a mode.
  void Add(const std::string& name, std::size_t host_size,
           const std::vector<std::size_t>& layers,
           const std::vector<std::string>& links = {}, mode_t mode = 0644);

  // The names that repairs leave beside programs, relative to the tree.
  [[nodiscard]] std::vector<std::string> Leftovers() const;
  // Failures of the test unless every name of every program holds one of
  // its states (the same file for all its names) and has its mode;
  // `half_done_with_record` also takes a program whose new head is in and
  // whose body is not yet cut, when its recovery record lies beside it.
  void ExpectEachOldOrNew(bool half_done_with_record = false) const;
  // Failures unless every program is its clean host, mode kept.
  void ExpectAllRepaired() const;
  // Index of the state a program is in now; -1 for none.
  [[nodiscard]] int StateOf(const Program& program) const;

 private:
  TempDir dir_;
  std::string root_;
  std::string work_;
  std::vector<Program> programs_;
};

// The real program on `args`, started in `work`, standard error kept
// apart.
test::RunResult Velkscan(const std::string& work,
                         const std::vector<std::string>& args,
                         test::RunOptions options = {});

// The path of the program the tests run.
std::string VelkscanBinary();

}  // namespace velk::testing
