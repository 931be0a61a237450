// A host file service on a fresh temporary directory, made current.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/posix_files.h"
#include "support/temp_dir.h"

namespace velk::posix {

inline PathText P(const std::string& text) { return PathText::FromBytes(text); }
inline std::string S(const PathText& text) { return {text.Data(), text.ByteSize()}; }
inline std::string S(const ShortText& text) { return {text.Data(), text.ByteSize()}; }

class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files.ChangeDirectory(P(tmp.path()));
    ASSERT_EQ(files.IoResult(), 0);
  }

  // Every entry a listing of the current directory delivers, by name.
  std::map<std::string, SearchRec> ListAll(const std::string& pattern = "*.*",
                                           std::uint8_t mask = 0x37) {
    std::map<std::string, SearchRec> entries;
    SearchRec rec;
    files.FindFirst(P(pattern), mask, rec);
    while (files.DosError() == 0) {
      entries[S(rec.name)] = rec;
      files.FindNext(rec);
    }
    EXPECT_EQ(files.DosError(), kErrNoMoreFiles);
    files.FindClose(rec);
    return entries;
  }

  std::vector<std::uint8_t> ReadWhole(FileHandle handle) {
    std::vector<std::uint8_t> bytes(70000);
    std::uint16_t moved = 0;
    files.Seek(handle, 0);
    files.Read(handle, bytes, &moved);
    bytes.resize(moved);
    return bytes;
  }

  testing::CurrentDirectoryGuard cwd_guard;
  testing::TempDir tmp;
  PosixFiles files;
};

}  // namespace velk::posix
