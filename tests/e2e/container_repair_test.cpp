// The real program with --archives and -r or -d on ZIP archives made by
// zip: each infected member gets the result a file of the tree would get,
// the archive is rewritten once and stays whole (unzip -t, a second look,
// every other member's stored bytes and CRC as they were), a backup covers
// it, another user's swap of the archive during the rewrite leaves the
// swapped-in file alone, and a kill at any step of the exchange leaves the
// old archive or the new one.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sample_builder.h"
#include "support/other_user.h"
#include "support/process_runner.h"
#include "support/repair_tree.h"
#include "support/syscall_stop.h"
#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using samples::Bytes;
using test::StopAction;
using test::StopRule;
using test::SyscallEntry;

using test::AsNobody;
using test::kNobody;
constexpr const char* kArchive = "GAMES.ZIP";
constexpr const char* kComment = "GAMES of 1995";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A line that names `chain` (its end, should the path be shortened) and
// ends in `result`.
bool HasLine(const std::string& output, const std::string& chain,
             const std::string& result) {
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = output.substr(start, end - start);
    if (line.size() > 51 && Contains(line.substr(0, 51), chain) &&
        line.substr(51) == result) {
      return true;
    }
  }
  return false;
}

// One member of the archive and what each run makes of it; an empty
// result: no line.
struct MemberCase {
  std::string name;
  Bytes bytes;
  Bytes repaired;  // what -r leaves; empty: left as it is
  const char* remove_result;
  const char* delete_result;
  int year = 1995;  // of its stamp; a year past 2079 is the infection's
};

std::vector<MemberCase> Members() {
  const Bytes host = samples::CleanMz(2000);
  const Bytes big_host = samples::CleanMz(3100);
  const Bytes com = samples::CleanCom(1500);
  std::vector<MemberCase> m;
  m.push_back({"CLEAN.EXE", host, {}, "", ""});
  m.push_back({"GAMES/PACMAN.EXE", samples::InfectMz(host, 438), host,
               "Velkor.438 removed!", "Velkor.438", 2093});
  m.push_back({"README.TXT", Bytes(700, 'r'), {}, "", ""});
  for (const std::size_t length : {434u, 511u, 513u, 666u}) {
    m.push_back({"V" + std::to_string(length) + ".EXE",
                 samples::InfectMz(big_host, length), big_host, "", ""});
  }
  m[3].remove_result = "Velkor.434 removed!";
  m[4].remove_result = "Velkor.511 removed!";
  m[5].remove_result = "Velkor.513 removed!";
  m[6].remove_result = "Velkor.666 removed!";
  m[3].delete_result = "Velkor.434";
  m[4].delete_result = "Velkor.511";
  m[5].delete_result = "Velkor.513";
  m[6].delete_result = "Velkor.666";
  m.push_back({"ODD.EXE",
               samples::InfectMz(host, 777),
               {},
               "Velkor.777 unknown variant!",
               "Velkor.777"});
  m.push_back({"EDIT.COM",
               samples::InfectCom(com, 438),
               {},
               "Velkor.438 repair failed!",
               "Velkor.438"});
  return m;
}

time_t LocalTime(int year) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 6;
  tm.tm_hour = 7;
  tm.tm_min = 8;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// An entry as the archive stores it.
struct Stored {
  Bytes raw;  // the compressed bytes
  zip_uint32_t crc = 0;
  zip_uint64_t size = 0;
  time_t mtime = 0;
  zip_uint32_t attributes = 0;
  std::string comment;
};

struct Listing {
  bool opened = false;
  std::map<std::string, Stored> entries;
  std::string comment;
};

Listing List(const std::string& path) {
  Listing listing;
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (za == nullptr) return listing;
  listing.opened = true;
  int length = 0;
  if (const char* c = zip_get_archive_comment(za, &length, ZIP_FL_ENC_RAW)) {
    listing.comment.assign(c, static_cast<std::size_t>(length));
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    if (zip_stat_index(za, index, 0, &st) != 0) continue;
    Stored s;
    s.crc = st.crc;
    s.size = st.size;
    s.mtime = st.mtime;
    zip_uint8_t os = 0;
    (void)zip_file_get_external_attributes(za, index, 0, &os, &s.attributes);
    zip_uint32_t note_length = 0;
    if (const char* c =
            zip_file_get_comment(za, index, &note_length, ZIP_FL_ENC_RAW)) {
      s.comment.assign(c, note_length);
    }
    s.raw.resize(static_cast<std::size_t>(st.comp_size));
    if (zip_file_t* f = zip_fopen_index(za, index, ZIP_FL_COMPRESSED)) {
      (void)zip_fread(f, s.raw.data(), s.raw.size());
      zip_fclose(f);
    }
    listing.entries[st.name] = std::move(s);
  }
  zip_discard(za);
  return listing;
}

Bytes Unpacked(const std::string& path, const std::string& name) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (za == nullptr) return {};
  Bytes out;
  zip_stat_t st;
  if (zip_stat(za, name.c_str(), 0, &st) == 0) {
    out.resize(static_cast<std::size_t>(st.size));
    if (zip_file_t* f = zip_fopen(za, name.c_str(), 0)) {
      (void)zip_fread(f, out.data(), out.size());
      zip_fclose(f);
    }
  }
  zip_discard(za);
  return out;
}

class ContainerRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    dir_.MakeDir("TREE");
    // Another user's to write in.
    ASSERT_EQ(::chmod((dir_ / "TREE").c_str(), 0777), 0);
    dir_.MakeDir("SRC");
    members_ = Members();
    std::vector<std::string> names;
    for (const MemberCase& m : members_) {
      if (m.name.find('/') != std::string::npos) dir_.MakeDir("SRC/GAMES");
      dir_.Write("SRC/" + m.name, m.bytes);
      const timespec times[2] = {{LocalTime(m.year), 0},
                                 {LocalTime(m.year), 0}};
      ASSERT_EQ(
          ::utimensat(AT_FDCWD, (dir_ / ("SRC/" + m.name)).c_str(), times, 0),
          0);
      names.push_back(m.name);
    }
    MakeZip(names, dir_ / "ORIGINAL.ZIP");
    // Comments on a member that is repaired and one that is not.
    std::string notes;
    for (const std::string& n : names) {
      notes += "@ " + n + "\n";
      if (n == "GAMES/PACMAN.EXE" || n == "CLEAN.EXE") notes += n + " note\n";
      notes += "@ (comment above this line)\n";
    }
    notes += "@ (zip file comment below this line)\n" + std::string(kComment);
    dir_.Write("NOTES.TXT", notes);
    const test::RunResult noted =
        test::RunProgram({"/bin/sh", "-c",
                          "/usr/bin/zipnote -w '" + (dir_ / "ORIGINAL.ZIP") +
                              "' < '" + (dir_ / "NOTES.TXT") + "'"});
    ASSERT_EQ(noted.exit_code, 0) << noted.output;
    original_ = dir_.Read("ORIGINAL.ZIP");
    dir_.Write(std::string("TREE/") + kArchive, original_);
  }

  // A ZIP by zip itself, of the files of SRC, with the archive comment.
  void MakeZip(const std::vector<std::string>& names, const std::string& out) {
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "cd '" + dir_.Path() +
                                         "/SRC' && printf '%s' '" + kComment +
                                         "' | zip -q -z '" + out + "'"};
    for (const std::string& n : names) argv[2] += " '" + n + "'";
    const test::RunResult made = test::RunProgram(argv);
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }

  test::RunResult Scan(std::vector<std::string> args) {
    args.insert(args.begin(), {dir_ / "TREE", "--archives"});
    return testing::Velkscan(dir_.Path(), args);
  }

  std::string ArchivePath() const {
    return dir_ / (std::string("TREE/") + kArchive);
  }

  // The result lines of the archive's members, in order.
  std::vector<std::string> MemberLines(const std::string& output) const {
    std::vector<std::string> lines;
    const std::string mark = std::string(kArchive) + "!";
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = output.substr(start, end - start);
      const std::size_t at = line.find(mark);
      if (at == std::string::npos || line.size() <= 51) continue;
      std::string name = line.substr(at + mark.size(), 51 - at - mark.size());
      name.erase(name.find_last_not_of(' ') + 1);
      lines.push_back(name + " " + line.substr(51));
    }
    return lines;
  }

  void ExpectWholeZip() {
    const test::RunResult t =
        test::RunProgram({"/usr/bin/unzip", "-tqq", ArchivePath()});
    EXPECT_EQ(t.exit_code, 0) << t.output;
  }

  testing::TempDir dir_;
  std::vector<MemberCase> members_;
  Bytes original_;
};

TEST_F(ContainerRepair, EachMemberGetsTheResultOfAFileAndTheArchiveStaysWhole) {
  const Listing before = List(ArchivePath());
  ASSERT_TRUE(before.opened);
  ASSERT_EQ(before.entries.at("GAMES/PACMAN.EXE").comment,
            "GAMES/PACMAN.EXE note");
  for (const bool erase : {false, true}) {
    SCOPED_TRACE(erase ? "-d" : "-r");
    dir_.Write(std::string("TREE/") + kArchive, original_);
    const test::RunResult r = Scan({erase ? "-d" : "-r"});
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> expected;
    int changed = 0;
    for (const MemberCase& m : members_) {
      const char* result = erase ? m.delete_result : m.remove_result;
      if (*result != '\0') expected.push_back(m.name + " " + result);
      changed += !m.repaired.empty() && !erase;
    }
    EXPECT_EQ(MemberLines(r.output), expected) << r.output;
    EXPECT_TRUE(Contains(r.output, std::to_string(changed) + " cleaned."))
        << r.output;
    EXPECT_EQ(r.error_output, erase ? ""
                                    : "velkscan: " + ArchivePath() +
                                          "!EDIT.COM: could not be repaired\n");
    ExpectWholeZip();
    const Listing after = List(ArchivePath());
    ASSERT_TRUE(after.opened);
    EXPECT_EQ(after.comment, kComment);
    for (const MemberCase& m : members_) {
      SCOPED_TRACE(m.name);
      const Stored& old = before.entries.at(m.name);
      const bool infected = *m.delete_result != '\0';
      const auto it = after.entries.find(m.name);
      if (erase && infected) {
        EXPECT_EQ(it, after.entries.end());
        continue;
      }
      ASSERT_NE(it, after.entries.end());
      const Stored& now = it->second;
      EXPECT_EQ(now.attributes, old.attributes);
      EXPECT_EQ(now.comment, old.comment);
      if (erase || m.repaired.empty()) {
        // Untouched: copied as it was stored.
        EXPECT_EQ(now.raw, old.raw);
        EXPECT_EQ(now.crc, old.crc);
        EXPECT_EQ(now.mtime, old.mtime);
        continue;
      }
      EXPECT_EQ(Unpacked(ArchivePath(), m.name), m.repaired);
      // The infection's mark on the stamp is gone; other stamps stay.
      const int year = m.year > 2079 ? m.year - 100 : m.year;
      EXPECT_EQ(now.mtime, LocalTime(year));
    }
    // A second look finds only what -r could not repair.
    const test::RunResult again = Scan({});
    std::vector<std::string> left;
    if (!erase) left = {"ODD.EXE Velkor.777", "EDIT.COM Velkor.438"};
    EXPECT_EQ(MemberLines(again.output), left) << again.output;
  }
}

// -r -d erases and reports the repair it would have made, as for a file.
TEST_F(ContainerRepair, RepairAndEraseTogether) {
  const test::RunResult r = Scan({"-r", "-d"});
  const std::vector<std::string> lines = MemberLines(r.output);
  ASSERT_EQ(lines.size(), 7u) << r.output;
  EXPECT_EQ(lines[0], "GAMES/PACMAN.EXE Velkor.438 removed!");
  EXPECT_EQ(lines[5], "ODD.EXE Velkor.777 unknown variant!");
  EXPECT_EQ(lines[6], "EDIT.COM Velkor.438 repair failed!");
  ExpectWholeZip();
  const Listing after = List(ArchivePath());
  EXPECT_EQ(after.entries.size(), 2u);
  EXPECT_TRUE(after.entries.count("CLEAN.EXE"));
  EXPECT_TRUE(after.entries.count("README.TXT"));
}

// Every infected member erased: what is left is an empty archive with
// its comment, never no file.
TEST_F(ContainerRepair, AnArchiveLeftEmptyStaysAnArchive) {
  MakeZip({"GAMES/PACMAN.EXE", "ODD.EXE"}, dir_ / "TWO.ZIP");
  dir_.Write(std::string("TREE/") + kArchive, dir_.Read("TWO.ZIP"));
  const test::RunResult r = Scan({"-d"});
  EXPECT_EQ(MemberLines(r.output).size(), 2u) << r.output;
  const Listing after = List(ArchivePath());
  ASSERT_TRUE(after.opened);
  EXPECT_TRUE(after.entries.empty());
  EXPECT_EQ(after.comment, kComment);
}

// A program with the archive after it (self-extracting), or any bytes
// before the first entry: libzip would not keep them, so nothing changes.
TEST_F(ContainerRepair, BytesBeforeTheArchiveKeepItAsItIs) {
  Bytes sfx = samples::CleanMz(3000);
  sfx.insert(sfx.end(), original_.begin(), original_.end());
  dir_.Write("TREE/SETUP.EXE", sfx);
  ASSERT_EQ(test::RunProgram({"/usr/bin/zip", "-qA", dir_ / "TREE/SETUP.EXE"})
                .exit_code,
            0);
  const Bytes adjusted = dir_.Read("TREE/SETUP.EXE");
  fs::remove(ArchivePath());
  const test::RunResult r = Scan({"-r"});
  EXPECT_TRUE(Contains(r.output, "SETUP.EXE!GAMES/PACMAN.EXE")) << r.output;
  EXPECT_TRUE(Contains(r.output, "Velkor.438 nothing changed!")) << r.output;
  EXPECT_TRUE(Contains(r.error_output,
                       "SETUP.EXE!GAMES/PACMAN.EXE: the bytes before the "
                       "archive would not be kept, nothing changed\n"))
      << r.error_output;
  EXPECT_EQ(dir_.Read("TREE/SETUP.EXE"), adjusted);
}

// An archive with another name (outside the tree here): an exchange would
// give the new archive to one name only, so nothing changes.
TEST_F(ContainerRepair, AHardLinkedArchiveIsLeftAsItIs) {
  ASSERT_EQ(::link(ArchivePath().c_str(), (dir_ / "LINK.ZIP").c_str()), 0);
  const test::RunResult r = Scan({"-r"});
  EXPECT_TRUE(Contains(r.output, "Velkor.438 nothing changed!")) << r.output;
  EXPECT_TRUE(Contains(r.error_output,
                       "PACMAN.EXE: the container has other hard links, "
                       "nothing changed\n"))
      << r.error_output;
  EXPECT_EQ(dir_.Read(std::string("TREE/") + kArchive), original_);
}

// --backup: the archive's bytes before the rewrite are in the backup
// directory, named on the first member's record.
TEST_F(ContainerRepair, TheBackupCoversTheArchive) {
  const test::RunResult r = Scan({"-r", "--json", "--backup", dir_ / "BACK"});
  EXPECT_EQ(r.exit_code, 0) << r.error_output;
  EXPECT_TRUE(Contains(r.output, "\"backup\":")) << r.output;
  bool found = false;
  for (const auto& entry : fs::directory_iterator(dir_ / "BACK")) {
    found = found || testing::ReadFileBytes(entry.path()) == original_;
  }
  EXPECT_TRUE(found);
  EXPECT_NE(dir_.Read(std::string("TREE/") + kArchive), original_);
}

// FAT images: a floppy made by mtools, a hard-disk image of one
// partition, and the floppy as a member of a ZIP archive. Each member
// gets the result a file would, and the volumes stay whole (fsck.fat,
// mdir, unzip -t, a second look).
class FatRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDir("SRC");
    dir_.MakeDir("TREE");
    const Bytes host = samples::CleanMz(2000);
    dir_.Write("SRC/PACMAN.EXE", samples::InfectMz(host, 438));
    dir_.Write("SRC/CLEAN.EXE", host);
    dir_.Write("SRC/ODD.EXE", samples::InfectMz(host, 777));
    const std::string image = dir_ / "DISK1.IMA";
    Run({"/bin/dd", "if=/dev/zero", "of=" + image, "bs=1024", "count=1440"});
    Run({"/usr/bin/mformat", "-i", image, "-f", "1440", "::"});
    Run({"/usr/bin/mmd", "-i", image, "::GAMES"});
    Run({"/usr/bin/mcopy", "-i", image, dir_ / "SRC/PACMAN.EXE",
         "::GAMES/PACMAN.EXE"});
    Run({"/usr/bin/mcopy", "-i", image, dir_ / "SRC/CLEAN.EXE", "::CLEAN.EXE"});
    Run({"/usr/bin/mcopy", "-i", image, dir_ / "SRC/ODD.EXE",
         "::GAMES/ODD.EXE"});
    floppy_ = dir_.Read("DISK1.IMA");
    Run({"/usr/bin/zip", "-qj", dir_ / "NEST.ZIP", image});
    Run({test::BuiltBinary("tools/velkscan-samples/velkscan-samples"),
         "container", "hdd", dir_ / "HD.IMG", "DOS/PACMAN.EXE=velkor-438",
         "DOS/CLEAN.EXE=clean-mz", "DOS/ODD.EXE=velkor-777"});
  }

  void Run(const std::vector<std::string>& argv) {
    const test::RunResult r = test::RunProgram(argv);
    ASSERT_EQ(r.exit_code, 0) << argv[0] << "\n" << r.output;
  }

  testing::TempDir dir_;
  Bytes floppy_;
};

TEST_F(FatRepair, MembersOfImagesAreRepairedAndErasedAsFiles) {
  const struct {
    const char* file;  // in TREE
    const char* source;
    const char* pacman;  // the chain below the file
    const char* odd;
  } images[] = {
      {"DISK1.IMA", "DISK1.IMA", "!GAMES/PACMAN.EXE", "!GAMES/ODD.EXE"},
      {"HD.IMG", "HD.IMG", "!PART1/DOS/PACMAN.EXE", "!PART1/DOS/ODD.EXE"},
      {"NEST.ZIP", "NEST.ZIP", "!DISK1.IMA!GAMES/PACMAN.EXE",
       "!DISK1.IMA!GAMES/ODD.EXE"},
  };
  for (const bool erase : {false, true}) {
    SCOPED_TRACE(erase ? "-d" : "-r");
    for (const auto& image : images) {
      dir_.Write(std::string("TREE/") + image.file, dir_.Read(image.source));
    }
    const test::RunResult r = testing::Velkscan(
        dir_.Path(), {dir_ / "TREE", "--archives", erase ? "-d" : "-r"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.error_output, "");
    for (const auto& image : images) {
      SCOPED_TRACE(image.file);
      const std::string file = std::string(image.file);
      EXPECT_TRUE(HasLine(r.output, file + image.pacman,
                          erase ? "Velkor.438" : "Velkor.438 removed!"))
          << r.output;
      EXPECT_TRUE(HasLine(r.output, file + image.odd,
                          erase ? "Velkor.777" : "Velkor.777 unknown variant!"))
          << r.output;
    }
    EXPECT_TRUE(Contains(r.output, erase ? " 6 infected, 0 cleaned."
                                         : " 6 infected, 3 cleaned."))
        << r.output;
    // The volumes are whole: the floppy, and the one in the archive.
    const std::string floppy = dir_ / "TREE/DISK1.IMA";
    const test::RunResult fsck =
        test::RunProgram({"/usr/sbin/fsck.fat", "-n", floppy});
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
    EXPECT_EQ(
        test::RunProgram({"/usr/bin/unzip", "-tqq", dir_ / "TREE/NEST.ZIP"})
            .exit_code,
        0);
    Run({"/bin/sh", "-c",
         "/usr/bin/unzip -p '" + dir_ / "TREE/NEST.ZIP" + "' DISK1.IMA > '" +
             dir_ / "INNER.IMA" + "'"});
    EXPECT_EQ(test::RunProgram({"/usr/sbin/fsck.fat", "-n", dir_ / "INNER.IMA"})
                  .exit_code,
              0);
    for (const std::string& volume : {floppy, dir_ / "INNER.IMA"}) {
      const test::RunResult listed =
          test::RunProgram({"/usr/bin/mdir", "-b", "-i", volume, "::GAMES"});
      EXPECT_EQ(Contains(listed.output, "PACMAN.EXE"), !erase) << listed.output;
      EXPECT_TRUE(Contains(listed.output, "ODD.EXE") != erase) << listed.output;
    }
    // A second look: the unknown length alone is left, where not erased.
    const test::RunResult again =
        testing::Velkscan(dir_.Path(), {dir_ / "TREE", "--archives"});
    EXPECT_FALSE(Contains(again.output, "PACMAN.EXE")) << again.output;
    EXPECT_EQ(Contains(again.output, "ODD.EXE"), !erase) << again.output;
  }
}

// The copy's name, as an *at call's name argument `index`.
std::function<bool(const SyscallEntry&)> CopyName(
    std::size_t index, const std::string& file = kArchive) {
  return [index, file](const SyscallEntry& e) {
    const std::string name = e.Text(index);
    return name.rfind(".velkscan-repair-", 0) == 0 &&
           EndsWith(name, "-" + file);
  };
}
// A write into the private copy of `file` (no name of it yet), the
// `occurrence`-th.
StopRule OnCopyOf(const std::string& file, int occurrence) {
  StopRule r;
  r.syscall = SYS_pwrite64;
  r.match = [file](const SyscallEntry& e) {
    return !EndsWith(e.FdPath(0), "/" + file) &&
           Contains(e.FdPath(0), "(deleted)");
  };
  r.action = StopAction::kKillBefore;
  r.occurrence = occurrence;
  return r;
}
// The new archive written into its copy.
std::function<bool(const SyscallEntry&)> OnCopy() {
  return [](const SyscallEntry& e) {
    const std::vector<std::uint8_t> head = e.Bytes(1, 4);
    return !EndsWith(e.FdPath(0), std::string("/") + kArchive) &&
           head == std::vector<std::uint8_t>{'P', 'K', 3, 4};
  };
}

StopRule Rule(long call, std::function<bool(const SyscallEntry&)> match,
              StopAction action) {
  StopRule r;
  r.syscall = call;
  r.match = std::move(match);
  r.action = action;
  return r;
}

// Another user puts another archive in the name's place while the run is
// held at a step of the exchange: the run leaves it as it is.
TEST_F(ContainerRepair, AnArchiveSwappedInDuringTheRewriteIsLeftAlone) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  MakeZip({"CLEAN.EXE", "GAMES/PACMAN.EXE"}, dir_ / "OTHER.ZIP");
  const Bytes other = dir_.Read("OTHER.ZIP");
  const struct {
    const char* name;
    StopRule rule;
  } points[] = {
      {"before the copy is named",
       Rule(SYS_linkat, CopyName(3), StopAction::kHold)},
      {"at the exchange", Rule(SYS_renameat2, CopyName(1), StopAction::kHold)},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    dir_.Write(std::string("TREE/") + kArchive, original_);
    dir_.Write("TREE/SWAP.ZIP", other);
    ASSERT_EQ(::chown((dir_ / "TREE/SWAP.ZIP").c_str(), kNobody, kNobody), 0);
    StopRule rule = point.rule;
    bool swapped = false;
    rule.while_held = [&] {
      swapped = AsNobody([&] {
        return ::rename((dir_ / "TREE/SWAP.ZIP").c_str(),
                        ArchivePath().c_str()) == 0;
      });
    };
    const test::StoppedRun run = test::RunStopped(
        {testing::VelkscanBinary(), dir_ / "TREE", "--archives", "-r"}, rule,
        {{}, dir_.Path()});
    ASSERT_TRUE(run.stopped) << run.output;
    ASSERT_TRUE(swapped);
    EXPECT_EQ(dir_.Read(std::string("TREE/") + kArchive), other);
    EXPECT_TRUE(Contains(run.output, "Velkor.438 repair failed!"))
        << run.output;
    EXPECT_TRUE(Contains(run.error_output,
                         "PACMAN.EXE: the container changed since it was "
                         "checked, not repaired"))
        << run.error_output;
    EXPECT_EQ(testing::NamesIn(dir_ / "TREE"),
              std::vector<std::string>{kArchive});
  }
}

// Killed at each step of the rewrite: the archive is the old one or the
// new one, whole; what the kill left is named by the next run, and a
// run with -r then repairs what is still infected.
TEST_F(ContainerRepair, AKillAtAnyStepLeavesTheOldArchiveOrTheNew) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  // The new archive, from a run that was not stopped (libzip writes the
  // same bytes from the same archive).
  ASSERT_EQ(Scan({"-r"}).exit_code, 0);
  const Bytes rewritten = dir_.Read(std::string("TREE/") + kArchive);
  ASSERT_NE(rewritten, original_);
  const struct {
    const char* name;
    StopRule rule;
  } points[] = {
      {"while the copy is written",
       Rule(SYS_pwrite64, OnCopy(), StopAction::kKillBefore)},
      {"before the copy is named",
       Rule(SYS_linkat, CopyName(3), StopAction::kKillBefore)},
      {"once the copy is named",
       Rule(SYS_linkat, CopyName(3), StopAction::kKillAfter)},
      {"before the exchange",
       Rule(SYS_renameat2, CopyName(1), StopAction::kKillBefore)},
      {"after the exchange",
       Rule(SYS_renameat2, CopyName(1), StopAction::kKillAfter)},
      {"before the old archive goes",
       Rule(SYS_unlinkat, CopyName(1), StopAction::kKillBefore)},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    for (const std::string& name : testing::NamesIn(dir_ / "TREE")) {
      fs::remove(dir_ / ("TREE/" + name));
    }
    dir_.Write(std::string("TREE/") + kArchive, original_);
    const test::StoppedRun run = test::RunStopped(
        {testing::VelkscanBinary(), dir_ / "TREE", "--archives", "-r"},
        point.rule, {{}, dir_.Path()});
    ASSERT_TRUE(run.stopped) << run.output;
    const Bytes now = dir_.Read(std::string("TREE/") + kArchive);
    EXPECT_TRUE(now == original_ || now == rewritten);
    ExpectWholeZip();
    // Whatever the kill left beside it is named, and kept as it is: never
    // looked into, nor rewritten.
    const test::RunResult plain = Scan({});
    std::map<std::string, Bytes> left;
    for (const std::string& name : testing::NamesIn(dir_ / "TREE")) {
      if (name == kArchive) continue;
      left[name] = dir_.Read("TREE/" + name);
      EXPECT_TRUE(Contains(plain.error_output,
                           name + ": left by an interrupted repair, kept"))
          << plain.error_output;
    }
    const test::RunResult repair = Scan({"-r"});
    // The archive's own members alone: seven infected in the old one, two
    // that -r cannot repair in the new.
    EXPECT_EQ(MemberLines(repair.output).size(), now == original_ ? 7u : 2u)
        << repair.output;
    EXPECT_EQ(dir_.Read(std::string("TREE/") + kArchive), rewritten);
    for (const auto& [name, bytes] : left) {
      // A copy of what the rewrite made the archive again goes, once met
      // after it (the order of the listing decides).
      if (dir_.Exists("TREE/" + name)) {
        EXPECT_EQ(dir_.Read("TREE/" + name), bytes) << name;
      } else {
        EXPECT_EQ(bytes, rewritten) << name;
        EXPECT_TRUE(
            Contains(repair.error_output,
                     name + ": left by an interrupted repair, cleared up"))
            << repair.error_output;
      }
    }
  }
}

// A floppy image of the tree killed at each step of its rewrite: the
// image is the old one or the new one, and whole to fsck.fat.
TEST_F(FatRepair, AKillAtAnyStepLeavesTheOldImageOrTheNew) {
  if (!test::CanStopAtCalls()) GTEST_SKIP() << "cannot trace a child here";
  const std::string image = dir_ / "TREE/DISK1.IMA";
  const std::vector<std::string> argv = {testing::VelkscanBinary(),
                                         dir_ / "TREE", "--archives", "-r"};
  dir_.Write("TREE/DISK1.IMA", floppy_);
  ASSERT_EQ(test::RunProgram(argv).exit_code, 0);
  const Bytes rewritten = dir_.Read("TREE/DISK1.IMA");
  ASSERT_NE(rewritten, floppy_);
  const struct {
    const char* name;
    StopRule rule;
  } points[] = {
      {"while the image is copied", OnCopyOf("DISK1.IMA", 1)},
      {"while the member is changed on the copy", OnCopyOf("DISK1.IMA", 3)},
      {"before the copy is named",
       Rule(SYS_linkat, CopyName(3, "DISK1.IMA"), StopAction::kKillBefore)},
      {"before the exchange",
       Rule(SYS_renameat2, CopyName(1, "DISK1.IMA"), StopAction::kKillBefore)},
      {"after the exchange",
       Rule(SYS_renameat2, CopyName(1, "DISK1.IMA"), StopAction::kKillAfter)},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    for (const std::string& name : testing::NamesIn(dir_ / "TREE")) {
      fs::remove(dir_ / ("TREE/" + name));
    }
    dir_.Write("TREE/DISK1.IMA", floppy_);
    const test::StoppedRun run =
        test::RunStopped(argv, point.rule, {{}, dir_.Path()});
    ASSERT_TRUE(run.stopped) << run.output;
    const Bytes now = dir_.Read("TREE/DISK1.IMA");
    EXPECT_TRUE(now == floppy_ || now == rewritten);
    EXPECT_EQ(test::RunProgram({"/usr/sbin/fsck.fat", "-n", image}).exit_code,
              0);
    (void)testing::Velkscan(dir_.Path(), {dir_ / "TREE", "--archives", "-r"});
    EXPECT_EQ(dir_.Read("TREE/DISK1.IMA"), rewritten);
  }
}

}  // namespace
}  // namespace velk
