// velk-repair-files DIR: runs CheckFile with Remove on every regular file
// of DIR through the host platform, layer by layer as the walk does, and
// prints each result. Only the tests use it (the kill test).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/console/result_texts.h"
#include "core/engine/check_file.h"
#include "host/posix/posix_machine.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velk-repair-files DIR\n");
    return 2;
  }
  velk::posix::PosixMachine machine(argc, argv);
  velk::Platform platform = machine.AsPlatform();
  int cleaned = 0;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  for (const auto& file : files) {
    for (;;) {
      const velk::Verdict verdict = velk::CheckFile(
          platform, velk::PathText(file.string().c_str()), true);
      const velk::ShortText result = velk::DetectionText(verdict);
      std::printf("%s\t%.*s\n", file.filename().string().c_str(),
                  static_cast<int>(result.ByteSize()), result.Data());
      if (verdict.outcome != velk::Outcome::kRemoved) break;
      ++cleaned;
    }
  }
  std::printf("cleaned %d\n", cleaned);
  return 0;
}
