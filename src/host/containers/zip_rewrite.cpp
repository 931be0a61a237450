// The rewrite of a ZIP archive through libzip, in memory.
#include "host/containers/zip_rewrite.h"

#include <algorithm>
#include <ctime>
#include <list>

#include "core/platform/dos_types.h"
#include "core/rules/repair_plan.h"
#include "host/containers/dos_names.h"
#include "host/containers/zip_library.h"

namespace velk::containers {
namespace {

constexpr std::uint8_t kLocalHeader[] = {'P', 'K', 3, 4};
// The extended time stamp (Unix seconds) and the old Unix extra field:
// both would give a reader the infected time again.
constexpr zip_uint16_t kExtendedTime = 0x5455;
constexpr zip_uint16_t kUnixTimes = 0x5855;
constexpr std::size_t kEndRecordSize = 22;

// A time as a DOS stamp in local time, as ZIP keeps it.
PackedTime PackedLocal(std::time_t when) {
  std::tm tm{};
  if (::localtime_r(&when, &tm) == nullptr) return {};
  DateTime t;
  t.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  t.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
  t.day = static_cast<std::uint16_t>(tm.tm_mday);
  t.hour = static_cast<std::uint16_t>(tm.tm_hour);
  t.minute = static_cast<std::uint16_t>(tm.tm_min);
  t.second = static_cast<std::uint16_t>(tm.tm_sec);
  return PackTime(t);
}

// What an entry left alone must still be after the rewrite.
struct Kept {
  std::string name;
  zip_uint64_t size = 0;
  zip_uint32_t crc = 0;
};

}  // namespace

struct ZipEditor::State {
  explicit State(const ZipApi& loaded) : api(loaded) {}
  const ZipApi& api;
  zip_source_t* source = nullptr;
  zip_t* archive = nullptr;
  std::span<const std::uint8_t> original;
  std::list<std::vector<std::uint8_t>> held;  // replacements, until the close
  std::vector<bool> touched;
  std::size_t replaced = 0;

  ~State() {
    if (archive != nullptr) api.zip_discard(archive);
    if (source != nullptr) api.zip_source_free(source);
  }
};

ZipEditor::ZipEditor() = default;
ZipEditor::~ZipEditor() = default;

ZipStep ZipEditor::Open(std::span<const std::uint8_t> archive) {
  const ZipApi* loaded = SharedZipLibrary().Api();
  if (loaded == nullptr) return ZipStep::kRefused;
  const ZipApi& api = *loaded;
  state_ = std::make_unique<State>(api);
  state_->original = archive;
  // libzip writes the first entry at offset 0: whatever came before it
  // (a self-extracting program, other data) would be lost.
  if (archive.size() < sizeof kLocalHeader ||
      !std::equal(std::begin(kLocalHeader), std::end(kLocalHeader),
                  archive.begin())) {
    return ZipStep::kPrefixNotKept;
  }
  zip_error_t error;
  api.zip_error_init(&error);
  state_->source =
      api.zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (state_->source == nullptr) {
    api.zip_error_fini(&error);
    return ZipStep::kRefused;
  }
  // Not ZIP_CHECKCONS: it refuses the local headers of entries written
  // with a data descriptor, which are common; each entry changed is
  // checked by its bytes, and the new archive by every entry kept.
  state_->archive = api.zip_open_from_source(state_->source, 0, &error);
  api.zip_error_fini(&error);
  if (state_->archive == nullptr) return ZipStep::kRefused;
  // The source outlives the archive: the new archive is read from it.
  api.zip_source_keep(state_->source);
  const zip_int64_t entries = api.zip_get_num_entries(state_->archive, 0);
  if (entries < 0) return ZipStep::kRefused;
  state_->touched.assign(static_cast<std::size_t>(entries), false);
  return ZipStep::kDone;
}

std::optional<std::uint64_t> ZipEditor::Find(const std::string& path) {
  if (!state_ || state_->archive == nullptr) return std::nullopt;
  const ZipApi& api = state_->api;
  std::optional<std::uint64_t> found;
  for (std::uint64_t i = 0; i < state_->touched.size(); ++i) {
    const char* raw = api.zip_get_name(state_->archive, i, ZIP_FL_ENC_RAW);
    if (raw == nullptr || ArchiveNameText(raw) != path) continue;
    if (found) return std::nullopt;  // two entries of one name
    found = i;
  }
  return found;
}

ZipStep ZipEditor::Read(std::uint64_t index, std::size_t limit,
                        std::vector<std::uint8_t>& out) {
  const ZipApi& api = state_->api;
  zip_stat_t st;
  api.zip_stat_init(&st);
  if (api.zip_stat_index(state_->archive, index, 0, &st) != 0) {
    return ZipStep::kRefused;
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
      st.encryption_method != ZIP_EM_NONE) {
    return ZipStep::kEncrypted;
  }
  if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > limit) {
    return ZipStep::kRefused;
  }
  zip_file_t* file = api.zip_fopen_index(state_->archive, index, 0);
  if (file == nullptr) return ZipStep::kRefused;
  out.assign(static_cast<std::size_t>(st.size) + 1, 0);
  std::size_t done = 0;
  for (;;) {
    const zip_int64_t got =
        api.zip_fread(file, out.data() + done, out.size() - done);
    if (got < 0) {
      api.zip_fclose(file);
      return ZipStep::kRefused;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    if (done == out.size()) break;  // longer than it says
  }
  // A CRC that does not match shows at the close.
  const bool whole = api.zip_fclose(file) == 0 && done == st.size;
  out.resize(done);
  return whole ? ZipStep::kDone : ZipStep::kRefused;
}

ZipStep ZipEditor::Replace(std::uint64_t index,
                           std::span<const std::uint8_t> bytes,
                           bool lower_stamp) {
  const ZipApi& api = state_->api;
  zip_t* za = state_->archive;
  zip_stat_t st;
  api.zip_stat_init(&st);
  if (api.zip_stat_index(za, index, ZIP_FL_UNCHANGED, &st) != 0 ||
      (st.valid & ZIP_STAT_MTIME) == 0) {
    return ZipStep::kRefused;
  }
  PackedTime stamp = PackedLocal(st.mtime);
  if (lower_stamp) stamp = RestoreStampYear(stamp);
  std::vector<std::uint8_t>& kept =
      state_->held.emplace_back(bytes.begin(), bytes.end());
  zip_source_t* data = api.zip_source_buffer(za, kept.data(), kept.size(), 0);
  if (data == nullptr) return ZipStep::kWriteFailed;
  if (api.zip_file_replace(za, index, data, 0) != 0) {
    api.zip_source_free(data);
    return ZipStep::kWriteFailed;
  }
  if (lower_stamp) {
    for (const zip_uint16_t id : {kExtendedTime, kUnixTimes}) {
      (void)api.zip_file_extra_field_delete_by_id(
          za, index, id, ZIP_EXTRA_FIELD_ALL, ZIP_FL_CENTRAL | ZIP_FL_LOCAL);
    }
  }
  if (api.zip_set_file_compression(za, index, ZIP_CM_DEFLATE, 9) != 0 ||
      api.zip_file_set_dostime(za, index, stamp.time, stamp.date, 0) != 0) {
    return ZipStep::kWriteFailed;
  }
  state_->touched[index] = true;
  ++state_->replaced;
  return ZipStep::kDone;
}

ZipStep ZipEditor::Erase(std::uint64_t index) {
  const ZipApi& api = state_->api;
  if (api.zip_delete(state_->archive, index) != 0) return ZipStep::kWriteFailed;
  state_->touched[index] = true;
  return ZipStep::kDone;
}

namespace {

// The entries left alone, as the archive holds them before the rewrite.
bool ListKept(const ZipApi& api, zip_t* za, const std::vector<bool>& touched,
              std::vector<Kept>& kept) {
  for (std::uint64_t i = 0; i < touched.size(); ++i) {
    if (touched[i]) continue;
    zip_stat_t st;
    api.zip_stat_init(&st);
    if (api.zip_stat_index(za, i, ZIP_FL_UNCHANGED, &st) != 0) return false;
    const char* raw =
        api.zip_get_name(za, i, ZIP_FL_ENC_RAW | ZIP_FL_UNCHANGED);
    if (raw == nullptr) return false;
    kept.push_back({raw, st.size, st.crc});
  }
  return true;
}

// Whether `bytes` is a ZIP that holds every entry of `kept` alike.
bool HoldsKept(const ZipApi& api, std::span<const std::uint8_t> bytes,
               const std::vector<Kept>& kept, std::size_t replaced) {
  zip_error_t error;
  api.zip_error_init(&error);
  zip_source_t* source =
      api.zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = source == nullptr
                  ? nullptr
                  : api.zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY,
                                             &error);
  api.zip_error_fini(&error);
  if (za == nullptr) {
    if (source != nullptr) api.zip_source_free(source);
    return false;
  }
  bool all = api.zip_get_num_entries(za, 0) ==
             static_cast<zip_int64_t>(kept.size() + replaced);
  for (const Kept& k : kept) {
    zip_stat_t st;
    api.zip_stat_init(&st);
    const zip_int64_t at =
        api.zip_name_locate(za, k.name.c_str(), ZIP_FL_ENC_RAW);
    all = all && at >= 0 &&
          api.zip_stat_index(za, static_cast<zip_uint64_t>(at), 0, &st) == 0 &&
          st.size == k.size && st.crc == k.crc;
  }
  api.zip_discard(za);
  return all;
}

// An archive of no entries: the end record alone, with the comment.
std::vector<std::uint8_t> EmptyArchive(const ZipApi& api, zip_t* za) {
  int length = 0;
  const char* comment =
      api.zip_get_archive_comment(za, &length, ZIP_FL_ENC_RAW);
  std::vector<std::uint8_t> out(kEndRecordSize, 0);
  out[0] = 'P';
  out[1] = 'K';
  out[2] = 5;
  out[3] = 6;
  const auto n = static_cast<std::uint16_t>(
      comment == nullptr || length < 0 ? 0 : std::min(length, 0xFFFF));
  out[20] = static_cast<std::uint8_t>(n & 0xFF);
  out[21] = static_cast<std::uint8_t>(n >> 8);
  if (n > 0) out.insert(out.end(), comment, comment + n);
  return out;
}

}  // namespace

ZipStep ZipEditor::Finish(std::vector<std::uint8_t>& out) {
  const ZipApi& api = state_->api;
  zip_t* za = state_->archive;
  std::vector<Kept> kept;
  if (!ListKept(api, za, state_->touched, kept)) return ZipStep::kRefused;
  if (kept.empty() && state_->replaced == 0) {
    // libzip would remove an archive left empty: the end record stays.
    out = EmptyArchive(api, za);
  } else {
    if (api.zip_close(za) != 0) return ZipStep::kWriteFailed;
    state_->archive = nullptr;
    zip_stat_t st;
    api.zip_stat_init(&st);
    if (api.zip_source_open(state_->source) != 0) return ZipStep::kWriteFailed;
    if (api.zip_source_stat(state_->source, &st) != 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0) {
      (void)api.zip_source_close(state_->source);
      return ZipStep::kWriteFailed;
    }
    out.assign(static_cast<std::size_t>(st.size), 0);
    const zip_int64_t got =
        api.zip_source_read(state_->source, out.data(), out.size());
    (void)api.zip_source_close(state_->source);
    if (got < 0 || static_cast<std::size_t>(got) != out.size()) {
      return ZipStep::kWriteFailed;
    }
  }
  return HoldsKept(api, out, kept, state_->replaced) ? ZipStep::kDone
                                                     : ZipStep::kWriteFailed;
}

}  // namespace velk::containers
