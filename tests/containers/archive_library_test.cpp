// libarchive loaded at the first archive: the program's library has every
// function the reader calls, one load serves every thread, and without the
// library each archive is named as not examined while disk images, read
// by our own readers, are examined as ever.
#include "host/containers/archive_library.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "containers/container_test_support.h"
#include "sample_builder.h"

namespace velk::testing {
namespace {

using containers::ArchiveApi;
using containers::ArchiveLibrary;
using containers::ContainerLimits;
using samples::ContainerFormat;
using R = NotExaminedReason;

constexpr const char* kMissingLibrary = "libvelk-no-such-archive-library.so.0";

// What each of `threads` threads got from one library's first Api() call,
// all made at once.
std::vector<const ArchiveApi*> ApiFromThreads(ArchiveLibrary& library,
                                              int threads) {
  std::vector<const ArchiveApi*> got(static_cast<std::size_t>(threads));
  std::vector<std::thread> running;
  for (std::size_t i = 0; i < got.size(); ++i) {
    running.emplace_back([&library, &got, i] { got[i] = library.Api(); });
  }
  for (std::thread& t : running) t.join();
  return got;
}

TEST(ArchiveLibrary, LoadsOnceForEveryThread) {
  ArchiveLibrary real(containers::kArchiveLibraryName);
  const std::vector<const ArchiveApi*> loaded = ApiFromThreads(real, 8);
  ASSERT_NE(loaded[0], nullptr) << "every function of the table resolves";
  for (const ArchiveApi* api : loaded) EXPECT_EQ(api, loaded[0]);
  EXPECT_EQ(real.Api(), loaded[0]);

  ArchiveLibrary missing(kMissingLibrary);
  for (const ArchiveApi* api : ApiFromThreads(missing, 8)) {
    EXPECT_EQ(api, nullptr);
  }
  EXPECT_EQ(missing.Api(), nullptr);
}

// A ZIP behind a DOS program's image: an archive that extracts itself.
Bytes SelfExtractingZip() {
  Bytes sfx = samples::CleanMz(2000);
  const Bytes zip =
      MakeContainer(ContainerFormat::kZip, {Sample("INF.EXE", "velkor-438")});
  sfx.insert(sfx.end(), zip.begin(), zip.end());
  return sfx;
}

TEST(WithoutTheArchiveLibrary, EveryArchiveIsNamedNotExamined) {
  ArchiveLibrary missing(kMissingLibrary);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"zip",
       MakeContainer(ContainerFormat::kZip, {Sample("INF.EXE", "velkor-438")})},
      {"7z",
       MakeContainer(ContainerFormat::k7z, {Sample("INF.EXE", "velkor-438")})},
      {"tgz", MakeContainer(ContainerFormat::kTarGz,
                            {Sample("INF.EXE", "velkor-438")})},
      {"iso",
       MakeContainer(ContainerFormat::kIso, {Sample("INF.EXE", "velkor-438")})},
      {"gz", MakeContainer(ContainerFormat::kGzip,
                           {Sample("INF.EXE", "velkor-438")})},
      // Without a reader to tell, a program with bytes past its image may
      // be an archive all the same.
      {"sfx", SelfExtractingZip()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    const EventRecorder r = ScanBytes(c.bytes, "C", {}, false, missing);
    EXPECT_EQ(r.problems, (std::vector<Problem>{{"C", R::kNoLibrary}}));
    EXPECT_EQ(r.found, std::vector<Found>{});
    EXPECT_EQ(r.members, 0);
  }
}

TEST(WithoutTheArchiveLibrary, DiskImagesAreStillExamined) {
  ArchiveLibrary missing(kMissingLibrary);
  for (const auto format :
       {ContainerFormat::kFloppy, ContainerFormat::kHardDisk}) {
    SCOPED_TRACE(static_cast<int>(format));
    const EventRecorder r =
        ScanBytes(MakeContainer(format, {Sample("GAMES/INF.EXE", "velkor-438"),
                                         Sample("CLEAN.COM", "clean-com")}),
                  "C", {}, false, missing);
    EXPECT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.problems, std::vector<Problem>{});
    EXPECT_EQ(r.members, 2);
  }
  // A ZIP on a floppy: the floppy's program is found, the ZIP named.
  const Bytes zip =
      MakeContainer(ContainerFormat::kZip, {Sample("A.EXE", "velkor-666")});
  const Bytes floppy =
      MakeContainer(ContainerFormat::kFloppy,
                    {{"PACK/A.ZIP", zip}, Sample("PACK/B.EXE", "velkor-511")});
  const EventRecorder r = ScanBytes(floppy, "C", {}, false, missing);
  EXPECT_EQ(r.found, (std::vector<Found>{{"C!PACK/B.EXE", 511}}));
  EXPECT_EQ(r.problems,
            (std::vector<Problem>{{"C!PACK/A.ZIP", R::kNoLibrary}}));
  EXPECT_EQ(r.members, 2);
}

}  // namespace
}  // namespace velk::testing
