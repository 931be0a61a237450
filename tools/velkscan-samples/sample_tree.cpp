// Writes a tree of clean and infected samples, chosen by a seeded
// generator, and its manifest.
#include "sample_tree.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "sample_builder.h"
#include "sample_containers.h"

namespace velk::samples {
namespace {

namespace fs = std::filesystem;

// Writes a reproducible tree of clean and infected samples and a manifest of the infected ones.
// WriteTree makes the directories, opens the manifest, then for each index draws a directory, a
// kind and a size, builds the bytes, writes them and adds a line if the sample is infected.
// WriteContainers then does the same for archives, numbering on from the loose files. One Picker
// runs through it all and its draws come in a fixed order, so a draw added, dropped or moved
// changes everything chosen after it for the same seed.
class Picker {
 public:
  explicit Picker(std::uint64_t seed) : engine_(seed) {}
  // A bound of 0 gives 0 and draws nothing from the engine. The engine's sequence is fixed by the
  // C++ standard and plain modulo adds nothing that depends on the library, unlike the standard
  // distributions.
  std::size_t Below(std::size_t bound) {
    return bound == 0 ? 0 : static_cast<std::size_t>(engine_() % bound);
  }
  // Both ends are included: Between(40, 438) has 399 possible results. `low` must not exceed
  // `high`, as the unsigned difference would wrap.
  std::size_t Between(std::size_t low, std::size_t high) {
    return low + Below(high - low + 1);
  }

 private:
  std::mt19937_64 engine_;
};

// The directories: the root and three chains of `depth` levels below it.
std::vector<fs::path> Directories(const fs::path& root, std::size_t depth) {
  // The empty path stands for the root itself, since all entries are relative. A depth of 0 leaves
  // it as the only one, so the caller has a directory to pick from.
  std::vector<fs::path> dirs = {fs::path()};
  for (char branch = 'A'; branch <= 'C'; ++branch) {
    fs::path p;
    for (std::size_t level = 1; level <= depth; ++level) {
      // `p` grows with each level, so branch A gives DIRA1, DIRA1/DIRA2, DIRA1/DIRA2/DIRA3. Depth
      // 3 makes ten entries with the root.
      p /= std::string("DIR") + branch + std::to_string(level);
      dirs.push_back(p);
    }
  }
  (void)root;
  return dirs;
}

// "APP00042": five digits at least, the stem shorter for each digit more,
// so the name keeps to eight characters.
std::string PackageDirName(std::size_t index) {
  const std::string digits = std::to_string(index);
  const std::size_t width = digits.size() < 5 ? 5 : digits.size();
  // The test for 8 keeps the unsigned subtraction from wrapping. Index 123456 has width 6, keeps
  // two letters and becomes "AP123456".
  const std::size_t keep = width >= 8 ? 0 : 8 - width;
  return std::string("APP").substr(0, keep > 3 ? 3 : keep) +
         std::string(width - digits.size(), '0') + digits;
}

// The directories of the other shape: enough of them below the root for
// about `per_dir` files each.
std::vector<fs::path> PackageDirectories(std::size_t files,
                                         std::size_t per_dir) {
  // Rounds up: 250 files at 100 each need 3 directories. No files still give one, so the list is
  // never empty. `per_dir` must not be 0; WriteTree calls this only when it isn't.
  const std::size_t count = files == 0 ? 1 : (files + per_dir - 1) / per_dir;
  std::vector<fs::path> dirs;
  dirs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) dirs.emplace_back(PackageDirName(i));
  return dirs;
}

// Draws the size first, then a one in twelve chance of the COM kind, which has the single layer
// 438. Otherwise one of the eleven layer lists is drawn evenly, two of them with two layers.
// `layers` is never empty on return.
WantedSample PickInfected(Picker& pick) {
  static const std::vector<std::vector<std::size_t>> kChoices = {
      {434},      {438}, {511}, {513},  {666},  {438, 434},
      {666, 511}, {500}, {437}, {5001}, {6000},
  };
  WantedSample wanted;
  wanted.kind = WantedSample::Kind::kInfectedMz;
  wanted.size = pick.Between(1000, 20000);
  if (pick.Below(12) == 0) {
    wanted.kind = WantedSample::Kind::kInfectedCom;
    wanted.layers = {438};
    return wanted;
  }
  wanted.layers = kChoices[pick.Below(kChoices.size())];
  return wanted;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : " | ") + l;
  return out;
}

// An existing file is cut to nothing on opening. If the open fails, the stream stays failed, the
// write does nothing and the result is false.
bool WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The formats of the containers of a tree, in turn, with their file
// extensions; the last is a ZIP holding a floppy image.
struct TreeContainer {
  ContainerFormat format;
  const char* ext;
  // The members go into a floppy image first, and that image becomes the container's only entry.
  bool nested;
  bool rewritten;  // -r changes its members as it changes files
};
// Chosen by container index modulo the ten rows, so a row's position decides which PACK numbers
// get it. ZIP may stand here twice because the index keeps the file names apart.
constexpr TreeContainer kTreeContainers[] = {
    {ContainerFormat::kZip, "ZIP", false, true},
    {ContainerFormat::k7z, "7Z", false, false},
    {ContainerFormat::kTarGz, "TGZ", false, false},
    {ContainerFormat::kLha, "LZH", false, false},
    {ContainerFormat::kRar, "RAR", false, false},
    {ContainerFormat::kCab, "CAB", false, false},
    {ContainerFormat::kIso, "ISO", false, false},
    {ContainerFormat::kTarBz2, "TBZ", false, false},
    {ContainerFormat::kFloppy, "IMA", false, true},
    {ContainerFormat::kZip, "ZIP", true, true},
};

bool WriteContainerFile(const TreeContainer& kind,
                        const std::vector<ContainerEntry>& members,
                        const fs::path& path, std::string& error) {
  if (!kind.nested)
    return WriteContainer(kind.format, members, path.string(), error);
  // The image lies beside the target for a moment, as PACK0009.ZIP.image, because WriteContainer
  // writes to a path and the outer container needs bytes.
  const fs::path image = path.string() + ".image";
  if (!WriteContainer(ContainerFormat::kFloppy, members, image.string(),
                      error)) {
    return false;
  }
  std::ifstream in(image, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  fs::remove(image);
  return WriteContainer(kind.format, {{"DISK1.IMA", bytes}}, path.string(),
                        error);
}

// DIR/ARCHIVES with `count` containers; their infected members go to the
// manifest.
bool WriteContainers(const fs::path& root, std::size_t count,
                     std::size_t first_index, Picker& pick,
                     std::ofstream& manifest, TreeResult& result) {
  const fs::path dir = root / "ARCHIVES";
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (std::size_t c = 0; c < count; ++c) {
    const TreeContainer& kind = kTreeContainers[c % std::size(kTreeContainers)];
    const WantedSample wanted = PickInfected(pick);
    // `first_index` is the count of loose files, so member numbers don't repeat theirs: after 100
    // files, container 1 holds PROG0101.
    const std::string member =
        "GAMES/" +
        SampleFileName(
            "PROG", first_index + c,
            wanted.kind == WantedSample::Kind::kInfectedCom ? "COM" : "EXE");
    WantedSample clean;
    clean.size = pick.Between(439, 20000);
    const std::vector<ContainerEntry> members = {
        {member, Build(wanted)}, {"GAMES/CLEAN.EXE", Build(clean)}};
    const std::string name = SampleFileName("PACK", c, kind.ext);
    std::string error;
    if (!WriteContainerFile(kind, members, dir / name, error)) {
      result.error = error;
      return false;
    }
    const std::string found = ExpectedDetection(wanted);
    // A member is repaired one layer a run: the outermost.
    const std::string removal = kind.rewritten ? ExpectedRemoval(wanted).front()
                                               : found + " nothing changed!";
    // A nested container adds a link to the chain:
    // ARCHIVES/PACK0009.ZIP!DISK1.IMA!GAMES/PROG0109.EXE.
    manifest << "ARCHIVES/" << name << (kind.nested ? "!DISK1.IMA!" : "!")
             << member << '\t' << found << '\t' << removal << '\n';
    ++result.infected;
  }
  return true;
}

}  // namespace

std::string SampleFileName(const char* stem, std::size_t index,
                           const char* ext) {
  // At least four digits; the stem gives up a letter for each digit more,
  // so the base name keeps to eight characters up to index 99,999,999.
  // The stems are letters, so the digits of a name are its index alone and
  // two indices never give one name.
  const std::string digits = std::to_string(index);
  const std::size_t width = digits.size() < 4 ? 4 : digits.size();
  const std::string stem_text(stem);
  // With eight digits or more nothing of the stem is left, and the subtraction can't wrap. "PROG"
  // with index 123456 gives "PR123456".
  const std::size_t keep = width >= 8 ? 0 : 8 - width;
  return stem_text.substr(0, keep) + std::string(width - digits.size(), '0') +
         digits + "." + ext;
}

// `ok` stays false until the very last step, so each early return reports failure, with files
// already written left in place.
TreeResult WriteTree(const TreeOptions& options) {
  TreeResult result;
  const fs::path root(options.dir);
  std::error_code ec;
  const std::vector<fs::path> dirs =
      options.files_per_dir != 0
          ? PackageDirectories(options.files, options.files_per_dir)
          : Directories(root, options.depth);
  // A failure here shows up in the loop below, which creates the root again along with each
  // directory and tests the error.
  fs::create_directories(root, ec);
  for (const fs::path& d : dirs) {
    fs::create_directories(root / d, ec);
    if (ec) {
      result.error =
          "cannot create " + (root / d).string() + ": " + ec.message();
      return result;
    }
  }
  // The default manifest lies inside the root, so it can be opened only once the directories
  // exist.
  const fs::path manifest_path = options.manifest.empty()
                                     ? root / "MANIFEST.TXT"
                                     : fs::path(options.manifest);
  std::ofstream manifest(manifest_path, std::ios::trunc);
  if (!manifest) {
    result.error = "cannot write " + manifest_path.string();
    return result;
  }
  Picker pick(options.seed);
  for (std::size_t i = 0; i < options.files; ++i) {
    const fs::path dir = dirs[pick.Below(dirs.size())];
    // Marks the last of each group: with 10, indices 9, 19, 29 and so on. The test for 0 must come
    // first, as it guards the modulo.
    const bool infected =
        options.infected_every != 0 &&
        i % options.infected_every == options.infected_every - 1;
    WantedSample wanted;
    std::string name;
    if (infected) {
      wanted = PickInfected(pick);
      name = SampleFileName(
          "PROG", i,
          wanted.kind == WantedSample::Kind::kInfectedCom ? "COM" : "EXE");
    } else {
      // Five equal chances. Only case 0 sets the kind; the others keep the default of WantedSample
      // and differ in size range and name.
      switch (pick.Below(5)) {
        case 0:
          wanted.kind = WantedSample::Kind::kCleanCom;
          wanted.size = pick.Between(439, 30000);
          name = SampleFileName("TOOL", i, "COM");
          break;
        case 1:  // too small to be checked
          wanted.size = pick.Between(40, 438);
          name = SampleFileName("TINY", i, "EXE");
          break;
        case 2:
          wanted.size = pick.Between(439, 40000);
          name = SampleFileName("OVER", i, "OVL");
          break;
        case 3:
          wanted.size = pick.Between(439, 8000);
          name = SampleFileName("NOTE", i, "TXT");
          break;
        default:
          wanted.size = pick.Between(439, 60000);
          name = SampleFileName("PROG", i, "EXE");
          break;
      }
    }
    const Bytes bytes = Build(wanted);
    const fs::path rel = dir / name;
    if (!WriteFile(root / rel, bytes)) {
      result.error = "cannot write " + (root / rel).string();
      return result;
    }
    // Comes after the write, so the manifest names no file whose write was reported as failed.
    if (infected) {
      ++result.infected;
      manifest << rel.generic_string() << '\t' << ExpectedDetection(wanted)
               << '\t' << Join(ExpectedRemoval(wanted)) << '\n';
    }
  }
  // Containers draw last, so changing their number leaves the loose files of a seed as they were.
  if (options.containers > 0 &&
      !WriteContainers(root, options.containers, options.files, pick, manifest,
                       result)) {
    return result;
  }
  // A stream error sticks, so this one test covers every manifest line written above as well as
  // the flush itself.
  if (!manifest.flush()) {
    result.error = "cannot write " + manifest_path.string();
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace velk::samples
