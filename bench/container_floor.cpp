// The containers' floor: for every ZIP below a tree, every member decoded
// with libarchive, and every file of the members that are FAT floppy
// images read through the project's FAT reader; nothing checked, nothing
// reported. N threads take the ZIPs from one shared list.
//
//   velk-container-floor TREE THREADS
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/containers/byte_source.h"
#include "host/containers/fat_volume.h"
#include "host/containers/member_visitor.h"

namespace {

namespace fs = std::filesystem;
using velk::containers::MemberInfo;
using velk::containers::MemberStream;
using velk::containers::StreamStatus;
using velk::containers::Visit;

// Reads every byte of every file of a volume.
class ReadAll final : public velk::containers::MemberVisitor {
 public:
  // Reads into the one buffer until the status is something other than kOk, so the end of a file
  // and a failed read both end the loop. Going on either way lets the walk reach the volume's
  // remaining files.
  Visit File(const MemberInfo&, MemberStream& stream) override {
    std::size_t got = 0;
    while (stream.Read(buffer_, got) == StreamStatus::kOk) {
    }
    return Visit::kGoOn;
  }
  Visit Other() override { return Visit::kGoOn; }
  Visit Decoded(std::uint64_t) override { return Visit::kGoOn; }
  void Problem(const std::string&, velk::NotExaminedReason) override {}

 private:
  std::array<std::uint8_t, 64 * 1024> buffer_{};
};

// Tells a ZIP by its first four bytes, not by its name. A file that cannot be opened, or that
// yields fewer than four bytes, counts as no ZIP.
bool IsZip(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::array<char, 4> magic{};
  const bool zip = ::read(fd, magic.data(), magic.size()) == 4 &&
                   magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 &&
                   magic[3] == 4;
  ::close(fd);
  return zip;
}

// Each call opens its own archive handle and buffers, so threads can run it at once without a
// lock.
void ReadZip(const std::string& path) {
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, path.c_str(), 64 * 1024) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    std::vector<std::uint8_t> member;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      // Clearing keeps the capacity, so later members reuse the memory of the largest one so far.
      member.clear();
      for (;;) {
        const la_ssize_t n = archive_read_data(a, chunk.data(), chunk.size());
        // Zero is the member's end and a negative value an error; in both cases the bytes gathered
        // so far are still tried as a floppy image.
        if (n <= 0) break;
        member.insert(member.end(), chunk.begin(),
                      chunk.begin() + static_cast<std::ptrdiff_t>(n));
      }
      velk::containers::MemorySource image(member);
      if (const auto geometry = velk::containers::ReadFatGeometry(image)) {
        ReadAll visitor;
        velk::containers::WalkFatVolume(image, *geometry, "", visitor);
      }
    }
  }
  archive_read_free(a);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velk-container-floor TREE THREADS\n");
    return 2;
  }
  // atoi gives 0 for text that is no number, so such an argument, like zero or a negative one,
  // means one thread.
  const int threads = std::max(1, std::atoi(argv[2]));
  std::vector<std::string> zips;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(argv[1], ec), end; it != end;
       it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && IsZip(it->path())) {
      zips.push_back(it->path().string());
    }
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // The atomic increment hands out each index once. With 3 ZIPs and 2 threads, 0 to 2 are
      // read, then 3 and 4 end the threads. The list no longer changes here, so it needs no lock.
      for (std::size_t i; (i = next++) < zips.size();) ReadZip(zips[i]);
    });
  }
  // The threads hold references to this function's locals, so they must end before it returns.
  for (std::thread& thread : pool) thread.join();
  return 0;
}
