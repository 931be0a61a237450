// The containers' benchmark tree. Each image is formatted and filled by
// two runs of mtools (all its programs copied at once), as a program at a
// time would cost a process per program.
#include "sample_zips.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "sample_builder.h"
#include "sample_containers.h"
#include "sample_tree.h"

// Builds ZIP archives of floppy images filled with synthetic programs. WriteZips shares the
// programs out over the images and has ZipWriter::Image make each one: it writes the programs to a
// scratch directory, lets mtools format and fill an image there, and reads that back into memory.
// The images of one ZIP are collected and passed to WriteContainer. The mtools settings go into
// the process environment first, as Run hands `environ` to its children.
extern char** environ;

namespace velk::samples {
namespace {

namespace fs = std::filesystem;

// Runs a program without a shell, so each argument arrives whole. The pointers in `argv` refer to
// the strings in `args`, which must be non-empty and outlive the call.
bool Run(const std::vector<std::string>& args, std::string& error) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  // The order matters: `pid` is valid only after a successful spawn, and `status` only after the
  // wait. A child ended by a signal counts as failed, like a non-zero exit code.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) !=
          0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    error = args[0] + " failed (is mtools installed?)";
    return false;
  }
  return true;
}

bool WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Programs `first`.. `first + count - 1` as the image's GAMES directory.
struct ImagePrograms {
  std::size_t first = 0;
  std::size_t count = 0;
};

class ZipWriter {
 public:
  // Keeps a reference to `options`, which must outlive the writer. The process id separates the
  // scratch directories of parallel runs, but two writers in one process would share one.
  explicit ZipWriter(const ZipsOptions& options)
      : options_(options),
        engine_(options.seed),
        scratch_(fs::temp_directory_path() /
                 ("velkscan-zips-" + std::to_string(::getpid()))) {}
  ~ZipWriter() {
    // The error code overload reports no failure by exception, which must not leave a destructor.
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }

  bool Image(const ImagePrograms& programs, Bytes& image, std::string& error) {
    std::error_code ec;
    // Clears the programs and the disk.ima of the previous image, since mcopy takes the whole
    // GAMES directory.
    fs::remove_all(scratch_, ec);
    fs::create_directories(scratch_ / "GAMES", ec);
    for (std::size_t i = 0; i < programs.count; ++i) {
      const std::size_t index = programs.first + i;
      WantedSample wanted;
      wanted.size = 1000 + engine_() % 19000;
      // Counts over the whole tree, not per image: with 20, programs 0, 20, 40 and so on are
      // infected, 500 of 10,000.
      const bool infected =
          options_.infected_every != 0 && index % options_.infected_every == 0;
      if (infected) {
        static constexpr std::size_t kBodies[] = {434, 438, 511, 513, 666};
        wanted.kind = WantedSample::Kind::kInfectedMz;
        wanted.layers = {kBodies[engine_() % std::size(kBodies)]};
        ++infected_;
      }
      const fs::path file =
          scratch_ / "GAMES" / SampleFileName("PROG", index, "EXE");
      if (!WriteBytes(file, Build(wanted))) {
        error = "cannot write " + file.string();
        return false;
      }
    }
    const std::string path = (scratch_ / "disk.ima").string();
    // mformat -C creates the image file, so it must run before mcopy, which copies GAMES with all
    // it holds into the image's root.
    if (!Run({"mformat", "-C", "-f", "1440", "-i", path, "::"}, error) ||
        !Run({"mcopy", "-s", "-i", path, (scratch_ / "GAMES").string(), "::/"},
             error)) {
      return false;
    }
    std::ifstream in(path, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
    return !image.empty();
  }

  [[nodiscard]] std::size_t Infected() const { return infected_; }

 private:
  const ZipsOptions& options_;
  std::mt19937_64 engine_;
  fs::path scratch_;
  std::size_t infected_ = 0;
};

}  // namespace

ZipsResult WriteZips(const ZipsOptions& options) {
  ZipsResult result;
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  ::setenv("MTOOLSRC", "/dev/null", 1);
  std::error_code ec;
  fs::create_directories(options.dir, ec);
  // Zero is taken as one here and for the images, so `slots` can't be 0 in the divisions below.
  const std::size_t zips = options.zips == 0 ? 1 : options.zips;
  const std::size_t images =
      options.images_per_zip == 0 ? 1 : options.images_per_zip;
  const std::size_t slots = zips * images;
  // One writer serves all ZIPs, so the random sequence and the infected count carry on from image
  // to image.
  ZipWriter writer(options);
  std::size_t next = 0;
  for (std::size_t z = 0; z < zips; ++z) {
    std::vector<ContainerEntry> entries;
    for (std::size_t i = 0; i < images; ++i) {
      // Numbers the images across all ZIPs. Ten programs over four slots give 3, 3, 2 and 2, which
      // adds up to ten again.
      const std::size_t slot = z * images + i;
      // Programs shared out evenly, the first slots one more.
      const std::size_t count =
          options.programs / slots + (slot < options.programs % slots ? 1 : 0);
      ContainerEntry entry;
      entry.name = "DISK" + std::to_string(i + 1) + ".IMA";
      if (!writer.Image({next, count}, entry.bytes, result.error)) {
        return result;
      }
      // The next image starts where this one ended, so no program index, and so no PROG name,
      // comes twice in the tree.
      next += count;
      entries.push_back(std::move(entry));
    }
    const fs::path zip =
        fs::path(options.dir) / SampleFileName("PACK", z, "ZIP");
    if (!WriteContainer(ContainerFormat::kZip, entries, zip.string(),
                        result.error)) {
      return result;
    }
  }
  result.infected = writer.Infected();
  result.ok = true;
  return result;
}

}  // namespace velk::samples
