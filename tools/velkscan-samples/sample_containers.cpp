// Writers of archives and disk images of samples.
#include "sample_containers.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

// Handed to the programs that Run starts, so they see the MTOOLS variables that FatImage sets in
// this process.
extern char** environ;

namespace velk::samples {
namespace {

namespace fs = std::filesystem;

// The one table behind both parsing and listing: a format added here is accepted and listed at
// once, but also needs a case in WriteContainer or WriteWithLibarchive. Built on the first call
// and shared after that; being a std::map, it lists the names sorted.
const std::map<std::string, ContainerFormat>& Formats() {
  static const std::map<std::string, ContainerFormat> kFormats = {
      {"zip", ContainerFormat::kZip},
      {"zip-stored", ContainerFormat::kZipStored},
      {"zip-encrypted", ContainerFormat::kZipEncrypted},
      {"7z", ContainerFormat::k7z},
      {"tar", ContainerFormat::kTar},
      {"tgz", ContainerFormat::kTarGz},
      {"tbz2", ContainerFormat::kTarBz2},
      {"txz", ContainerFormat::kTarXz},
      {"gz", ContainerFormat::kGzip},
      {"iso", ContainerFormat::kIso},
      {"lha", ContainerFormat::kLha},
      {"rar", ContainerFormat::kRar},
      {"cab", ContainerFormat::kCab},
      {"arj", ContainerFormat::kArj},
      {"floppy", ContainerFormat::kFloppy},
      {"hdd", ContainerFormat::kHardDisk},
      {"fat32", ContainerFormat::kFat32},
  };
  return kFormats;
}

// Appends the low 16 bits, low byte first: 0x1234 becomes 34 12. Higher bits are dropped, so
// callers pass values that fit.
void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, which together with Put16 gives four bytes in little-endian order.
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Adds the bare characters; a length or a closing zero is up to the caller, as the formats differ
// in this.
void PutText(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
}
// Overwrites bytes already there, for fields known only once the rest is laid out; `b` must hold
// at least at + 2 bytes.
void Set16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Needs at + 4 bytes in `b`.
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  Set16(b, at, v & 0xFFFF);
  Set16(b, at + 2, v >> 16);
}
// The CRC-32 of zlib over [from, to). The default `to` is cut to the size, meaning up to the end;
// `from` must not lie beyond it. An empty range gives 0.
std::uint32_t Crc32(const Bytes& b, std::size_t from = 0,
                    std::size_t to = SIZE_MAX) {
  if (to > b.size()) to = b.size();
  return static_cast<std::uint32_t>(
      crc32(0, b.data() + from, static_cast<uInt>(to - from)));
}
// CRC-16 of LHA (polynomial A001h, reflected).
std::uint32_t Crc16(const Bytes& b) {
  // Starts at 0 with no final inversion, so empty data gives 0. Each byte goes in at the low end
  // and is shifted out to the right: the single byte 01 gives C0C1h.
  std::uint32_t crc = 0;
  for (const std::uint8_t byte : b) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}
// 1 January 1995, noon, in DOS's packed date and time.
constexpr std::uint32_t kDosTime = 6u << 11;
// The year counts from 1980 in the top seven bits, then four bits of month and five of day: 15, 1
// and 1 give 1E21h.
constexpr std::uint32_t kDosDate = (15u << 9) | (1u << 5) | 1u;

// Replaces whatever the path held; `error` is touched only on failure.
bool WriteFile(const std::string& path, const Bytes& bytes,
               std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) error = "cannot write " + path;
  return static_cast<bool>(out);
}

// ---- libarchive's writers --------------------------------------------------

// Names are given in UTF-8, and libarchive's writers take them in the
// locale's character set: in a UTF-8 locale a ZIP marks a name beyond
// ASCII as UTF-8 and 7z stores it as UTF-16, as the archivers of today
// do. Set for the writing thread only, and put back.
class Utf8Locale {
 public:
  // The member order matters: locale_ is made first and previous_ is set from it. If the host has
  // no C.UTF-8, both stay null and the thread keeps its locale. Only LC_CTYPE is taken from it.
  Utf8Locale()
      : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8",
                            static_cast<locale_t>(nullptr))),
        previous_(locale_ != nullptr ? ::uselocale(locale_) : nullptr) {}
  // The thread has to leave the locale before it is freed, since freeing one still in use is
  // undefined.
  ~Utf8Locale() {
    if (previous_ != nullptr) ::uselocale(previous_);
    if (locale_ != nullptr) ::freelocale(locale_);
  }
  // A copy would free the same locale twice.
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_;
};

// `r` carries the state through all steps: once it is not ARCHIVE_OK, nothing more is added and
// the message is taken at the end. A libarchive warning differs from ARCHIVE_OK too, so it also
// counts as failure.
bool WriteWithLibarchive(ContainerFormat format,
                         const std::vector<ContainerEntry>& entries,
                         const std::string& path, std::string& error) {
  // Has to live until the archive is closed, as names may be converted as late as that.
  const Utf8Locale utf8;
  struct archive* a = archive_write_new();
  int r = ARCHIVE_OK;
  switch (format) {
    case ContainerFormat::kZip:
      r = archive_write_set_format_zip(a);
      break;
    case ContainerFormat::kZipStored:
      r = archive_write_set_format_zip(a);
      // Options are checked against the format in use, so the format must be set first.
      if (r == ARCHIVE_OK)
        r = archive_write_set_options(a, "zip:compression=store");
      break;
    case ContainerFormat::kZipEncrypted:
      r = archive_write_set_format_zip(a);
      if (r == ARCHIVE_OK)
        r = archive_write_set_options(a, "zip:encryption=zipcrypt");
      if (r == ARCHIVE_OK) r = archive_write_set_passphrase(a, "velk");
      break;
    case ContainerFormat::k7z:
      r = archive_write_set_format_7zip(a);
      break;
    case ContainerFormat::kTar:
      r = archive_write_set_format_ustar(a);
      // The tar kinds share the ustar format and differ only in the compression filter put on top.
      break;
    case ContainerFormat::kTarGz:
      r = archive_write_set_format_ustar(a);
      if (r == ARCHIVE_OK) r = archive_write_add_filter_gzip(a);
      break;
    case ContainerFormat::kTarBz2:
      r = archive_write_set_format_ustar(a);
      if (r == ARCHIVE_OK) r = archive_write_add_filter_bzip2(a);
      break;
    case ContainerFormat::kTarXz:
      r = archive_write_set_format_ustar(a);
      if (r == ARCHIVE_OK) r = archive_write_add_filter_xz(a);
      break;
    case ContainerFormat::kGzip:
      // The raw format stores bytes without a name or header, and libarchive takes just one member
      // in it; a second one makes the call fail.
      r = archive_write_set_format_raw(a);
      if (r == ARCHIVE_OK) r = archive_write_add_filter_gzip(a);
      break;
    case ContainerFormat::kIso:
      r = archive_write_set_format_iso9660(a);
      break;
    default:
      // Formats written elsewhere end here. libarchive has no message for this, so the general
      // text below is used.
      r = ARCHIVE_FATAL;
  }
  if (r == ARCHIVE_OK) r = archive_write_open_filename(a, path.c_str());
  std::set<std::string> directories;
  for (const ContainerEntry& e : entries) {
    if (r != ARCHIVE_OK) break;
    // Directories first, for the formats that want them listed.
    for (std::size_t slash = e.name.find('/');
         slash != std::string::npos && format != ContainerFormat::kGzip;
         slash = e.name.find('/', slash + 1)) {
      // For "A/B/C.EXE" this gives "A" and then "A/B", parents before children. Gzip skips the
      // loop, as it has no place for directories.
      const std::string dir = e.name.substr(0, slash);
      // Members sharing a directory must not list it twice.
      if (!directories.insert(dir).second) continue;
      struct archive_entry* d = archive_entry_new();
      archive_entry_set_pathname(d, dir.c_str());
      archive_entry_set_filetype(d, AE_IFDIR);
      archive_entry_set_perm(d, 0755);
      // Midnight UTC on 1 January 1995, in seconds since 1970. A fixed time keeps the clock of the
      // host out of the samples.
      archive_entry_set_mtime(d, 788918400, 0);
      r = archive_write_header(a, d);
      archive_entry_free(d);
      // Leaves only the loop over slashes; the checks of `r` below then skip this member's header
      // and data.
      if (r != ARCHIVE_OK) break;
    }
    struct archive_entry* f = archive_entry_new();
    archive_entry_set_pathname(f, e.name.c_str());
    archive_entry_set_filetype(f, AE_IFREG);
    archive_entry_set_perm(f, 0644);
    // The size must be known before the header is written, since formats such as tar store it
    // ahead of the data.
    archive_entry_set_size(f, static_cast<la_int64_t>(e.bytes.size()));
    archive_entry_set_mtime(f, 788918400, 0);
    if (r == ARCHIVE_OK) r = archive_write_header(a, f);
    archive_entry_free(f);
    // The call returns the number of bytes taken or a negative code, so a short write is turned
    // into a failure as well. An empty member writes 0 bytes and passes.
    if (r == ARCHIVE_OK &&
        archive_write_data(a, e.bytes.data(), e.bytes.size()) !=
            static_cast<la_ssize_t>(e.bytes.size())) {
      r = ARCHIVE_FATAL;
    }
  }
  // Closing writes what is still held back, such as a ZIP's central directory, so its result
  // decides as much as the earlier ones.
  if (r == ARCHIVE_OK) r = archive_write_close(a);
  if (r != ARCHIVE_OK) {
    // The text belongs to the archive object and has to be copied before the free below.
    const char* message = archive_error_string(a);
    error = path + ": " + (message != nullptr ? message : "cannot be written");
  }
  archive_write_free(a);
  return r == ARCHIVE_OK;
}

// ---- formats laid out by hand ----------------------------------------------

// LHA, level-0 headers, method -lh0- (stored).
Bytes Lha(const std::vector<ContainerEntry>& entries) {
  Bytes out;
  for (const ContainerEntry& e : entries) {
    std::string name = e.name;
    // LHA, RAR and cabinet members get DOS separators here; ARJ keeps '/' and says so in a flag.
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    Bytes h;
    h.push_back(0);  // header size, set below
    h.push_back(0);  // header checksum, set below
    PutText(h, "-lh0-");
    // Packed and original size are the same, as the data is stored.
    Put32(h, static_cast<std::uint32_t>(e.bytes.size()));
    Put32(h, static_cast<std::uint32_t>(e.bytes.size()));
    Put16(h, kDosTime);
    Put16(h, kDosDate);
    h.push_back(0x20);  // archive attribute
    h.push_back(0);     // level 0
    h.push_back(static_cast<std::uint8_t>(name.size()));
    PutText(h, name);
    // This checksum covers the member's data; the header has its own in its second byte.
    Put16(h, Crc16(e.bytes));
    // The size leaves out the first two bytes. The header is 24 bytes plus the name, so "A.EXE"
    // gives 29 in all and 27 here. The field is one byte, which limits names to 233 bytes.
    h[0] = static_cast<std::uint8_t>(h.size() - 2);
    // Summed last, when every other header byte is final; it covers all but the first two and
    // keeps the low eight bits.
    std::uint32_t sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) sum += h[i];
    h[1] = static_cast<std::uint8_t>(sum);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  out.push_back(0);  // the end of the archive
  return out;
}

// A RAR 1.5-4.x block: its CRC is the low half of the CRC-32 of the rest.
void RarBlock(Bytes& out, Bytes block) {
  // The block arrives with two bytes reserved in front for the CRC, which therefore starts at
  // offset 2. It is a copy, so the caller's bytes stay as they were.
  Set16(block, 0, Crc32(block, 2) & 0xFFFF);
  out.insert(out.end(), block.begin(), block.end());
}

// RAR 4, method "store".
Bytes Rar(const std::vector<ContainerEntry>& entries) {
  Bytes out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  // Two bytes for the CRC, the block type and two of flags. With the size, two bytes and four
  // more, the block comes to the 13 given next.
  Bytes main = {0, 0, 0x73, 0, 0};
  Put16(main, 13);
  Put16(main, 0);
  Put32(main, 0);
  RarBlock(out, main);
  for (const ContainerEntry& e : entries) {
    std::string name = e.name;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    Bytes file = {0, 0, 0x74};
    Put16(file, 0x8000);  // a data area follows
    // The fixed fields take 32 bytes, the CRC included, so "A.EXE" gives 37. A field added or
    // dropped here has to change this number, as readers find the data by it.
    Put16(file, static_cast<std::uint32_t>(32 + name.size()));
    Put32(file, static_cast<std::uint32_t>(e.bytes.size()));  // packed
    Put32(file, static_cast<std::uint32_t>(e.bytes.size()));  // unpacked
    file.push_back(0);                                        // MS-DOS
    Put32(file, Crc32(e.bytes));
    Put16(file, kDosTime);
    Put16(file, kDosDate);
    file.push_back(20);    // version needed
    file.push_back(0x30);  // stored
    Put16(file, static_cast<std::uint32_t>(name.size()));
    Put32(file, 0x20);
    PutText(file, name);
    RarBlock(out, file);
    // The data follows outside the block: the header CRC does not cover it, the CRC-32 stored in
    // the header does.
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  // Closes the archive with a block of just the seven common bytes.
  Bytes end = {0, 0, 0x7B};
  Put16(end, 0x4000);
  Put16(end, 7);
  RarBlock(out, end);
  return out;
}

// Microsoft cabinet, one folder, no compression, no checksums.
Bytes Cab(const std::vector<ContainerEntry>& entries) {
  // A folder's data is cut into blocks of at most 32768 bytes, and the block sizes are stored in
  // 16 bits.
  constexpr std::size_t kHeader = 36, kFolder = 8, kBlock = 32768;
  // The file list and the data grow side by side, because the header written first needs the final
  // size of both.
  Bytes files;
  std::uint32_t folder_offset = 0;
  Bytes data;
  for (const ContainerEntry& e : entries) {
    std::string name = e.name;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    Put32(files, static_cast<std::uint32_t>(e.bytes.size()));
    // Where the member starts in the folder's unpacked data, not in the cabinet: members of 2000
    // and 3000 bytes get 0 and 2000.
    Put32(files, folder_offset);
    Put16(files, 0);
    // Cabinets keep the date before the time, the other way round from LHA and RAR.
    Put16(files, kDosDate);
    Put16(files, kDosTime);
    Put16(files, 0x20);
    PutText(files, name);
    files.push_back(0);
    folder_offset += static_cast<std::uint32_t>(e.bytes.size());
    data.insert(data.end(), e.bytes.begin(), e.bytes.end());
  }
  Bytes blocks;
  std::uint32_t block_count = 0;
  // 70000 bytes give blocks of 32768, 32768 and 4464. The second condition lets the loop run once
  // without data, so there is one empty block even then.
  for (std::size_t at = 0; at < data.size() || block_count == 0; at += kBlock) {
    const std::size_t n = std::min(kBlock, data.size() - at);
    Put32(blocks, 0);
    Put16(blocks, static_cast<std::uint32_t>(n));
    Put16(blocks, static_cast<std::uint32_t>(n));
    blocks.insert(blocks.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                  data.begin() + static_cast<std::ptrdiff_t>(at + n));
    ++block_count;
    if (data.empty()) break;
  }
  const std::size_t files_at = kHeader + kFolder;
  // One member "A.EXE" of 2000 bytes has a list entry of 16 + 5 + 1 = 22 bytes, so the data starts
  // at 36 + 8 + 22 = 66. With its block of 8 + 2000 bytes the cabinet is 2074 bytes long.
  const std::size_t data_at = files_at + files.size();
  Bytes out;
  PutText(out, "MSCF");
  Put32(out, 0);
  Put32(out, static_cast<std::uint32_t>(data_at + blocks.size()));
  Put32(out, 0);
  Put32(out, static_cast<std::uint32_t>(files_at));
  Put32(out, 0);
  out.push_back(3);
  out.push_back(1);
  Put16(out, 1);
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 0);
  // The eight bytes of the folder record start here: where its first block lies, how many there
  // are, and the compression.
  Put32(out, static_cast<std::uint32_t>(data_at));
  Put16(out, block_count);
  Put16(out, 0);  // no compression
  out.insert(out.end(), files.begin(), files.end());
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// An ARJ header: its mark, size, the bytes and their CRC-32, and no
// extended header.
void PutArjHeader(Bytes& out, const Bytes& basic) {
  out.push_back(0x60);
  out.push_back(0xEA);
  // Counts the basic header alone, without the mark, this field or the CRC after it.
  Put16(out, static_cast<std::uint32_t>(basic.size()));
  out.insert(out.end(), basic.begin(), basic.end());
  Put32(out, Crc32(basic));
  Put16(out, 0);
}

// The fixed fields of an ARJ header (30 bytes) of `type`, then the name
// and an empty comment.
Bytes ArjBasic(std::uint8_t type, const std::string& name, std::uint32_t packed,
               std::uint32_t size, std::uint32_t crc) {
  Bytes basic;
  // Readers find the name by this size, so the fields up to it must come to exactly 30 bytes.
  basic.push_back(30);                    // first header size
  basic.push_back(11);                    // archiver version
  basic.push_back(1);                     // needed to extract
  basic.push_back(0);                     // MS-DOS
  basic.push_back(type == 2 ? 0 : 0x10);  // names with '/'
  basic.push_back(0);  // main header: security version; a file: stored
  basic.push_back(type);
  basic.push_back(0);
  Put32(basic, kDosDate << 16 | kDosTime);
  // The main header (type 2) has a second date here, where a member has its packed size; the
  // `packed`, `size` and `crc` passed for it are not used.
  Put32(basic, type == 2 ? kDosDate << 16 | kDosTime : packed);
  Put32(basic, type == 2 ? 0 : size);
  Put32(basic, type == 2 ? 0 : crc);
  Put16(basic, 0);
  Put16(basic, type == 2 ? 0 : 0x20);  // a file: the archive attribute
  Put16(basic, 0);
  while (basic.size() < 30) basic.push_back(0);
  PutText(basic, name);
  basic.push_back(0);
  basic.push_back(0);  // no comment
  return basic;
}

// An ARJ archive, its members stored.
Bytes Arj(const std::vector<ContainerEntry>& entries) {
  Bytes out;
  // The main header describes the archive itself and has to come before the members.
  PutArjHeader(out, ArjBasic(2, "SAMPLE.ARJ", 0, 0, 0));
  for (const ContainerEntry& e : entries) {
    const auto size = static_cast<std::uint32_t>(e.bytes.size());
    PutArjHeader(out, ArjBasic(0, e.name, size, size, Crc32(e.bytes)));
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  // The end of the archive: a header of size 0.
  out.push_back(0x60);
  out.push_back(0xEA);
  Put16(out, 0);
  return out;
}

// ---- FAT images through mtools ---------------------------------------------

bool Run(const std::vector<std::string>& args, std::string& error) {
  // The pointers lead into the strings of `args`, which outlive the call; the list has to end with
  // a null.
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) !=
      0) {
    error = "cannot run " + args[0] + " (is mtools installed?)";
    return false;
  }
  int status = 0;
  // Success is a normal exit with code 0; an end by a signal counts as failure.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    error = args[0] + " failed";
    return false;
  }
  return true;
}

// The master boot record of a disk of `sectors` sectors with one partition
// of type `type` from sector 63 to the end.
Bytes MasterBootRecord(std::uint32_t sectors, std::uint8_t type) {
  Bytes mbr(512, 0);
  // The first of the four partition entries; the others stay zero, which marks them unused.
  const std::size_t e = 446;
  mbr[e] = 0x80;   // active
  mbr[e + 1] = 1;  // CHS of the start: head 1, sector 1, cylinder 0
  mbr[e + 2] = 1;
  mbr[e + 4] = type;
  // The end as head 254, sector 63, cylinder 1023, the usual filler when the disk is addressed by
  // sector number.
  mbr[e + 5] = 0xFE;
  mbr[e + 6] = 0xFF;
  mbr[e + 7] = 0xFF;
  Set32(mbr, e + 8, 63);
  // The sectors before the partition do not belong to it. The start and this length must agree
  // with what FatImage tells mformat.
  Set32(mbr, e + 12, sectors - 63);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

// Makes an empty file system first, then adds directories and members with one mtools run each.
// `target` names the file system for all of them.
bool FatImage(ContainerFormat format,
              const std::vector<ContainerEntry>& entries,
              const std::string& path, std::string& error) {
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  ::setenv("MTOOLSRC", "/dev/null", 1);
  std::string target = path;
  if (format == ContainerFormat::kFloppy) {
    // Drops an old image so that mformat makes a new one; a missing file is no error.
    fs::remove(path);
    if (!Run({"mformat", "-C", "-f", "1440", "-i", path, "::"}, error))
      return false;
  } else {
    const bool fat32 = format == ContainerFormat::kFat32;
    // Shifting MiB by 11 gives sectors of 512 bytes: 65536 or 81920. FAT32 needs at least 65525
    // clusters, and the smaller disk has only 65473 sectors after the first 63.
    const std::uint32_t sectors = (fat32 ? 40u : 32u) << 11;
    Bytes disk = MasterBootRecord(sectors, fat32 ? 0x0C : 0x06);
    if (!WriteFile(path, disk, error)) return false;
    // Only the boot record was written; growing the file fills the rest with zeros.
    fs::resize_file(path, static_cast<std::uintmax_t>(sectors) * 512);
    // mtools takes a byte offset after "@@": 63 sectors of 512 bytes are 32256.
    target = path + "@@32256";
    std::vector<std::string> args = {
        "mformat", "-i", target, "-T", std::to_string(sectors - 63), "-h", "16",
        "-s",      "63", "-H",   "63"};
    if (fat32) {
      args.push_back("-F");
    } else {
      // Four sectors to a cluster give about 16000 clusters, within the range of FAT16.
      args.insert(args.end(), {"-c", "4"});
    }
    args.push_back("::");
    if (!Run(args, error)) return false;
  }
  // The process number keeps runs at the same time apart.
  const fs::path scratch = fs::temp_directory_path() /
                           ("velkscan-samples-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  std::set<std::string> directories;
  bool ok = true;
  for (const ContainerEntry& e : entries) {
    for (std::size_t slash = e.name.find('/'); ok && slash != std::string::npos;
         slash = e.name.find('/', slash + 1)) {
      const std::string dir = e.name.substr(0, slash);
      // mmd is run once per directory, parents first, since it makes one level at a time and an
      // existing directory would be a clash.
      if (directories.insert(dir).second) {
        ok = Run({"mmd", "-i", target, "::/" + dir}, error);
      }
    }
    // One host file is reused for every member; the name in the image comes from the mcopy target.
    // With -o a repeated name replaces the earlier member without a question.
    const std::string file = (scratch / "member").string();
    ok = ok && WriteFile(file, e.bytes, error) &&
         Run({"mcopy", "-o", "-i", target, file, "::/" + e.name}, error);
    if (!ok) break;
  }
  // Reached after a failed member too, so the scratch directory goes either way.
  fs::remove_all(scratch);
  return ok;
}

}  // namespace

// Names must match exactly, case included.
std::optional<ContainerFormat> ParseContainerFormat(const std::string& name) {
  const auto it = Formats().find(name);
  if (it == Formats().end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ContainerFormatNames() {
  std::vector<std::string> names;
  for (const auto& [name, format] : Formats()) names.push_back(name);
  return names;
}

// Formats not listed here go to libarchive, whose own switch turns down what it does not know.
bool WriteContainer(ContainerFormat format,
                    const std::vector<ContainerEntry>& entries,
                    const std::string& path, std::string& error) {
  switch (format) {
    case ContainerFormat::kLha:
      return WriteFile(path, Lha(entries), error);
    case ContainerFormat::kRar:
      return WriteFile(path, Rar(entries), error);
    case ContainerFormat::kCab:
      return WriteFile(path, Cab(entries), error);
    case ContainerFormat::kArj:
      return WriteFile(path, Arj(entries), error);
    case ContainerFormat::kFloppy:
    case ContainerFormat::kHardDisk:
    case ContainerFormat::kFat32:
      return FatImage(format, entries, path, error);
    default:
      return WriteWithLibarchive(format, entries, path, error);
  }
}

}  // namespace velk::samples
