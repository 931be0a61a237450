// libarchive over a byte source, called through the loaded library's table.
#include "host/containers/archive_reader.h"

#include <locale.h>

#include <array>
#include <memory>
#include <vector>

#include "host/containers/container_limits.h"
#include "host/containers/dos_names.h"

namespace velk::containers {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
// The name of a member whose stored name cannot be read.
constexpr const char* kUnreadName = "?";

// libarchive hands names over in the character set of the thread's
// locale, converting those that an archive declares (UTF-8 in ZIP,
// UTF-16 in 7z) and dropping a name it cannot convert: in the C locale
// every name beyond ASCII. Its readers run in a UTF-8 locale of their
// own thread, set for the read and put back after it; names that carry
// no character set come as their stored bytes in any locale.
class Utf8Names {
 public:
  Utf8Names() : previous_(Utf8() != nullptr ? ::uselocale(Utf8()) : nullptr) {}
  ~Utf8Names() {
    if (previous_ != nullptr) ::uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  // Made once, kept to the end; null where the system has no such locale.
  static locale_t Utf8() {
    static const locale_t kLocale =
        ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return kLocale;
  }

  locale_t previous_;
};

// The source as libarchive's callbacks see it.
struct SourceCursor {
  const ArchiveApi& api;
  ByteSource& source;
  std::uint64_t position = 0;
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kReadBlock);
};

la_ssize_t ReadCallback(struct archive* a, void* data, const void** buffer) {
  auto& cursor = *static_cast<SourceCursor*>(data);
  const std::int64_t got = cursor.source.ReadAt(cursor.position, cursor.block);
  if (got < 0) {
    cursor.api.archive_set_error(a, EIO, "read error");
    return -1;
  }
  cursor.position += static_cast<std::uint64_t>(got);
  *buffer = cursor.block.data();
  return static_cast<la_ssize_t>(got);
}

la_int64_t SeekCallback(struct archive*, void* data, la_int64_t offset,
                        int whence) {
  auto& cursor = *static_cast<SourceCursor*>(data);
  const auto size = static_cast<la_int64_t>(cursor.source.Size());
  la_int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<la_int64_t>(cursor.position);
  if (whence == SEEK_END) base = size;
  la_int64_t target = base + offset;
  if (target < 0) return ARCHIVE_FATAL;
  if (target > size) target = size;
  cursor.position = static_cast<std::uint64_t>(target);
  return target;
}

la_int64_t SkipCallback(struct archive*, void* data, la_int64_t request) {
  auto& cursor = *static_cast<SourceCursor*>(data);
  const std::uint64_t size = cursor.source.Size();
  if (request <= 0 || cursor.position >= size) return 0;
  const std::uint64_t room = size - cursor.position;
  const auto skip = static_cast<std::uint64_t>(request) < room
                        ? static_cast<std::uint64_t>(request)
                        : room;
  cursor.position += skip;
  return static_cast<la_int64_t>(skip);
}

struct ArchiveFree {
  decltype(&::archive_read_free) read_free;
  void operator()(struct archive* a) const { read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

// Formats and filters decoded in-process; none that calls a program.
ArchivePtr NewReader(const ArchiveApi& api, ContainerKind kind) {
  ArchivePtr a(api.archive_read_new(), ArchiveFree{api.archive_read_free});
  if (!a) return a;
  api.archive_read_support_format_zip(a.get());
  api.archive_read_support_format_7zip(a.get());
  api.archive_read_support_format_rar(a.get());
  api.archive_read_support_format_rar5(a.get());
  api.archive_read_support_format_cab(a.get());
  api.archive_read_support_format_lha(a.get());
  api.archive_read_support_format_tar(a.get());
  api.archive_read_support_format_iso9660(a.get());
  api.archive_read_support_filter_gzip(a.get());
  api.archive_read_support_filter_bzip2(a.get());
  api.archive_read_support_filter_xz(a.get());
  // Not the .lzma of LZMA Utils: libarchive lets its decoder allocate
  // whatever dictionary the stream's header names, with no limit, and
  // nothing marks such a stream to check the header first.
  api.archive_read_support_filter_lzip(a.get());
  api.archive_read_support_filter_zstd(a.get());
  api.archive_read_support_filter_compress(a.get());
  if (kind == ContainerKind::kCompressed)
    api.archive_read_support_format_raw(a.get());
  return a;
}

// Formats in which passing over a member's data means decoding it (solid
// blocks, whole-stream compression): what is passed over counts as
// inflated too.
bool SkipDecodes(const ArchiveApi& api, struct archive* a) {
  if (api.archive_filter_count(a) > 1) return true;
  switch (api.archive_format(a)) {
    case ARCHIVE_FORMAT_7ZIP:
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
    case ARCHIVE_FORMAT_CAB:
      return true;
    default:
      return false;
  }
}

class EntryStream final : public MemberStream {
 public:
  EntryStream(const ArchiveApi& api, struct archive* a, bool encrypted)
      : api_(api), a_(a), encrypted_(encrypted) {}

  StreamStatus Read(std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    if (ended_) return StreamStatus::kEnd;
    if (encrypted_) return Fail(StreamStatus::kEncrypted);
    const la_ssize_t n = api_.archive_read_data(a_, out.data(), out.size());
    if (n < 0) {
      fatal_ = n == ARCHIVE_FATAL;
      return Fail(StreamStatus::kUndecodable);
    }
    if (n == 0) {
      ended_ = true;
      return StreamStatus::kEnd;
    }
    got = static_cast<std::size_t>(n);
    return StreamStatus::kOk;
  }

  [[nodiscard]] bool Ended() const { return ended_; }
  [[nodiscard]] bool Fatal() const { return fatal_; }

 private:
  StreamStatus Fail(StreamStatus status) {
    ended_ = true;
    return status;
  }

  const ArchiveApi& api_;
  struct archive* a_;
  bool encrypted_;
  bool ended_ = false;
  bool fatal_ = false;
};

// Reads what the visitor left of a member, counting it; false when the
// reading must stop.
bool Drain(EntryStream& stream, MemberVisitor& visitor) {
  std::array<std::uint8_t, 16 * 1024> scratch{};
  for (;;) {
    std::size_t got = 0;
    if (stream.Read(scratch, got) != StreamStatus::kOk) return !stream.Fatal();
    if (visitor.Decoded(got) == Visit::kStop) return false;
  }
}

// The dictionary size an lzip stream's header asks for ("LZIP", a
// version, a coded size: a power of two less sixteenths of it), or 0
// when the source does not begin with one.
std::uint64_t LzipDictionary(ByteSource& source) {
  std::array<std::uint8_t, 6> h{};
  if (!source.ReadExactly(0, h)) return 0;
  if (h[0] != 'L' || h[1] != 'Z' || h[2] != 'I' || h[3] != 'P') return 0;
  const std::uint64_t base = 1ull << (h[5] & 0x1F);
  return base - base / 16 * (h[5] >> 5);
}

}  // namespace

ArchiveRead ReadArchive(const ArchiveApi& api, ByteSource& source,
                        ContainerKind kind, const std::string& raw_name,
                        MemberVisitor& visitor) {
  // The decoder would allocate the dictionary whole before reading on.
  if (LzipDictionary(source) > kMaxLzipDictionaryBytes) {
    visitor.Problem("", NotExaminedReason::kInflatesTooFar);
    return ArchiveRead::kRead;
  }
  const Utf8Names utf8_names;
  ArchivePtr a = NewReader(api, kind);
  if (!a) return ArchiveRead::kNotArchive;
  SourceCursor cursor{api, source};
  api.archive_read_set_read_callback(a.get(), ReadCallback);
  api.archive_read_set_seek_callback(a.get(), SeekCallback);
  api.archive_read_set_skip_callback(a.get(), SkipCallback);
  api.archive_read_set_callback_data(a.get(), &cursor);
  const bool maybe = kind == ContainerKind::kMaybeSfx;
  if (api.archive_read_open1(a.get()) != ARCHIVE_OK) {
    if (!maybe) visitor.Problem("", NotExaminedReason::kDamaged);
    return maybe ? ArchiveRead::kNotArchive : ArchiveRead::kRead;
  }
  bool first = true;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = api.archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      if (first && maybe) return ArchiveRead::kNotArchive;
      visitor.Problem("", api.archive_read_has_encrypted_entries(a.get()) > 0
                              ? NotExaminedReason::kEncrypted
                              : NotExaminedReason::kDamaged);
      break;
    }
    if (first && (api.archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) ==
                     ARCHIVE_FORMAT_ZIP) {
      visitor.IsZip();
    }
    first = false;
    if (api.archive_entry_filetype(entry) != AE_IFREG) {
      if (visitor.Other() == Visit::kStop) break;
      continue;
    }
    MemberInfo member;
    const char* name = api.archive_entry_pathname(entry);
    if (api.archive_format(a.get()) == ARCHIVE_FORMAT_RAW) {
      member.path = raw_name;
    } else if (name == nullptr || BaseName(name).empty()) {
      // A name that could not be converted, or none: the member is still
      // checked, under a stand-in, never under the container's own path.
      member.path = name != nullptr ? ArchiveNameText(name) : "";
      member.path += kUnreadName;
      member.name_known = false;
    } else {
      member.path = ArchiveNameText(name);
    }
    const la_int64_t size = api.archive_entry_size(entry);
    member.size_known = api.archive_entry_size_is_set(entry) != 0 && size >= 0;
    member.size = member.size_known ? static_cast<std::uint64_t>(size) : 0;
    EntryStream stream(api, a.get(),
                       api.archive_entry_is_encrypted(entry) != 0);
    if (visitor.File(member, stream) == Visit::kStop) break;
    if (stream.Fatal()) {
      visitor.Problem("", NotExaminedReason::kDamaged);
      break;
    }
    if (!stream.Ended() && SkipDecodes(api, a.get()) &&
        !Drain(stream, visitor)) {
      break;
    }
  }
  return ArchiveRead::kRead;
}

}  // namespace velk::containers
