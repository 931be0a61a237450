// velkscan-samples: writes synthetic, inert samples, one file or a tree.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sample_builder.h"
#include "sample_containers.h"
#include "sample_tree.h"
#include "sample_zips.h"

namespace {

using velk::samples::Bytes;

// The usage text: on standard output when asked for (--help), exit code
// 0; on standard error after a bad command line, exit code 2.
int Usage(std::FILE* stream = stderr) {
  std::fprintf(
      stream,
      "usage: velkscan-samples file KIND OUT [--size N]\n"
      "       velkscan-samples tree DIR [--files N] [--infected-every K]\n"
      "                             [--depth D | --files-per-dir N] [--seed "
      "S]\n"
      "                             [--manifest FILE] [--containers C]\n"
      "       velkscan-samples container FORMAT OUT NAME=KIND[:SIZE]...\n"
      "                                  NAME=@FILE...\n"
      "       velkscan-samples zips DIR [--zips N] [--programs P]\n"
      "                             [--images-per-zip I] [--infected-every "
      "K] [--seed S]\n"
      "       velkscan-samples kinds\n"
      "       velkscan-samples formats\n"
      "       velkscan-samples --help\n");
  // The commands hand this value straight back as the exit code: 2 means the command line was at
  // fault, 1 is kept for samples that could not be written.
  return stream == stdout ? 0 : 2;
}

// Accepts plain decimal digits, without a sign or spaces; on failure `out` keeps its value.
bool ParseNumber(const std::string& text, std::uint64_t& out) {
  // Eighteen digits come to at most 999999999999999999, below 2^64, so std::stoull cannot throw
  // for range, and the digit check keeps it from throwing on other text.
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  out = std::stoull(text);
  return true;
}

// Reads "--name value" pairs from argv[first...].
bool Options(int argc, char** argv, int first,
             const std::vector<std::string>& known,
             std::vector<std::pair<std::string, std::string>>& out) {
  // Names sit at first, first + 2 and so on, each followed by its value. A name at the very end
  // has no value and is refused by the bound check below. Repeated options are all kept in order,
  // so in the callers' loops the last one wins.
  for (int i = first; i < argc; i += 2) {
    const std::string name = argv[i];
    bool ok = false;
    for (const std::string& k : known) ok = ok || name == k;
    if (!ok || i + 1 >= argc) {
      std::fprintf(stderr, "velkscan-samples: bad option %s\n", name.c_str());
      return false;
    }
    out.emplace_back(name, argv[i + 1]);
  }
  return true;
}

// Checks the options, the kind and the built bytes before it opens OUT, so a bad command line
// leaves an existing file as it was.
int WriteOne(int argc, char** argv) {
  if (argc < 4) return Usage();
  std::vector<std::pair<std::string, std::string>> opts;
  if (!Options(argc, argv, 4, {"--size"}, opts)) return Usage();
  // The host size used when --size is not given.
  std::uint64_t size = 2000;
  for (const auto& [name, value] : opts) {
    // The limit is checked inside the loop, so each --size given has to pass, even one that a
    // later --size would replace.
    if (!ParseNumber(value, size) || size > 65535) {
      std::fprintf(stderr, "velkscan-samples: bad size %s\n", value.c_str());
      return 2;
    }
  }
  const auto wanted = velk::samples::ParseKind(argv[2], size);
  if (!wanted) {
    std::fprintf(stderr, "velkscan-samples: unknown kind %s (try: kinds)\n",
                 argv[2]);
    return 2;
  }
  const Bytes bytes = velk::samples::Build(*wanted);
  // Build answers with no bytes when the kind cannot be made at this size. That counts as a bad
  // command line, hence 2 and not 1.
  if (bytes.empty()) {
    std::fprintf(stderr, "velkscan-samples: cannot build %s with size %llu\n",
                 argv[2], static_cast<unsigned long long>(size));
    return 2;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // One test covers the open, the write and the flush, since a failed open leaves the stream
  // failed through the later calls. Flushing here brings out errors on buffered bytes while they
  // can still change the exit code.
  if (!out.flush()) {
    std::fprintf(stderr, "velkscan-samples: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

// Fills a TreeOptions from the command line; an option that is not given keeps the default of that
// struct.
int WriteTree(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::vector<std::pair<std::string, std::string>> opts;
  if (!Options(argc, argv, 3,
               {"--files", "--infected-every", "--depth", "--files-per-dir",
                "--seed", "--manifest", "--containers"},
               opts)) {
    return Usage();
  }
  velk::samples::TreeOptions tree;
  tree.dir = argv[2];
  for (const auto& [name, value] : opts) {
    // The manifest is the one option whose value is a path, so it is taken before the number
    // check, which would refuse it.
    if (name == "--manifest") {
      tree.manifest = value;
      continue;
    }
    std::uint64_t n = 0;
    if (!ParseNumber(value, n)) {
      std::fprintf(stderr, "velkscan-samples: bad number %s\n", value.c_str());
      return 2;
    }
    if (name == "--files") tree.files = n;
    if (name == "--infected-every") tree.infected_every = n;
    // Depth and containers are lowered to their limits without a message: --depth 100 gives 40.
    if (name == "--depth") tree.depth = n > 40 ? 40 : n;
    if (name == "--files-per-dir") tree.files_per_dir = n;
    if (name == "--seed") tree.seed = n;
    if (name == "--containers") tree.containers = n > 10000 ? 10000 : n;
  }
  const auto result = velk::samples::WriteTree(tree);
  if (!result.ok) {
    std::fprintf(stderr, "velkscan-samples: %s\n", result.error.c_str());
    return 1;
  }
  // The first number is the count asked for; the infected count comes from the writer's result.
  std::printf("%zu files, %zu infected, in %s\n", tree.files, result.infected,
              tree.dir.c_str());
  return 0;
}

// DIR/PACKnnnn.ZIP: ZIPs of floppy images of programs, for the
// containers' benchmark.
int WriteZipTree(int argc, char** argv) {
  // DIR is required; the options begin at argv[3].
  if (argc < 3) return Usage();
  std::vector<std::pair<std::string, std::string>> opts;
  if (!Options(argc, argv, 3,
               {"--zips", "--programs", "--images-per-zip", "--infected-every",
                "--seed"},
               opts)) {
    return Usage();
  }
  velk::samples::ZipsOptions zips;
  zips.dir = argv[2];
  for (const auto& [name, value] : opts) {
    std::uint64_t n = 0;
    // Numbers above 1000000 are refused here, and that goes for --seed as well, unlike in the tree
    // command.
    if (!ParseNumber(value, n) || n > 1000000) {
      std::fprintf(stderr, "velkscan-samples: bad number %s\n", value.c_str());
      return 2;
    }
    if (name == "--zips") zips.zips = n;
    if (name == "--programs") zips.programs = n;
    // Images per ZIP are lowered to 16 without a message, so --images-per-zip 20 gives 16.
    if (name == "--images-per-zip") zips.images_per_zip = n > 16 ? 16 : n;
    if (name == "--infected-every") zips.infected_every = n;
    if (name == "--seed") zips.seed = n;
  }
  const auto result = velk::samples::WriteZips(zips);
  if (!result.ok) {
    std::fprintf(stderr, "velkscan-samples: %s\n", result.error.c_str());
    return 1;
  }
  std::printf("%zu zips, %zu programs, %zu infected, in %s\n", zips.zips,
              zips.programs, result.infected, zips.dir.c_str());
  return 0;
}

// A member of a container: NAME=KIND, NAME=KIND:SIZE (the host's size)
// or NAME=@FILE (a file's bytes, such as another container).
bool ParseMember(const std::string& member_text,
                 velk::samples::ContainerEntry& entry) {
  // The first '=' ends the name, so a name cannot hold one, while a path after '@' can. An '=' in
  // front leaves no name and is refused.
  const std::size_t equals = member_text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  entry.name = member_text.substr(0, equals);
  std::string what = member_text.substr(equals + 1);
  // The text after '@' is a path as a whole: a colon in it is not read as a size. An empty file is
  // accepted as an empty member, whereas a kind that builds no bytes is refused below.
  if (!what.empty() && what[0] == '@') {
    std::ifstream in(what.substr(1), std::ios::binary);
    if (!in) return false;
    entry.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return true;
  }
  std::uint64_t size = 2000;
  // For "A.EXE=clean-mz:4000" the text here is "clean-mz:4000": the colon is at 8, the size
  // becomes 4000 and the text is cut to "clean-mz". The size has to be read before the cut, which
  // drops it.
  const std::size_t colon = what.find(':');
  if (colon != std::string::npos) {
    if (!ParseNumber(what.substr(colon + 1), size) || size > 65535)
      return false;
    what.resize(colon);
  }
  const auto wanted = velk::samples::ParseKind(what, size);
  if (!wanted) return false;
  entry.bytes = velk::samples::Build(*wanted);
  return !entry.bytes.empty();
}

// All members are read or built before the container is written, so a bad member leaves OUT
// untouched.
int WriteContainer(int argc, char** argv) {
  if (argc < 4) return Usage();
  const auto format = velk::samples::ParseContainerFormat(argv[2]);
  if (!format) {
    std::fprintf(stderr, "velkscan-samples: unknown format %s (try: formats)\n",
                 argv[2]);
    return 2;
  }
  std::vector<velk::samples::ContainerEntry> entries;
  // Members keep the order of the command line. With none given the loop does not run and the
  // writer gets an empty list.
  for (int i = 4; i < argc; ++i) {
    velk::samples::ContainerEntry entry;
    if (!ParseMember(argv[i], entry)) {
      std::fprintf(stderr, "velkscan-samples: bad member %s\n", argv[i]);
      return 2;
    }
    entries.push_back(std::move(entry));
  }
  std::string error;
  if (!velk::samples::WriteContainer(*format, entries, argv[3], error)) {
    std::fprintf(stderr, "velkscan-samples: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Each command checks its own argument count; an unknown command falls through to the usage text
// and exit code 2.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") return Usage(stdout);
  if (command == "file") return WriteOne(argc, argv);
  if (command == "tree") return WriteTree(argc, argv);
  if (command == "container") return WriteContainer(argc, argv);
  if (command == "zips") return WriteZipTree(argc, argv);
  if (command == "formats") {
    for (const std::string& f : velk::samples::ContainerFormatNames()) {
      std::printf("%s\n", f.c_str());
    }
    return 0;
  }
  if (command == "kinds") {
    for (const std::string& k : velk::samples::KindNames()) {
      std::printf("%s\n", k.c_str());
    }
    return 0;
  }
  return Usage();
}
