// libarchive through dlopen and dlsym.
#include "host/containers/archive_library.h"

#include "host/containers/loaded_library.h"

namespace velk::containers {
namespace {

// Every function of the table, looked up under its own name; false when
// one is missing.
bool ResolveAll(void* handle, ArchiveApi& api) {
  // The member and the symbol share one spelling, so they cannot drift.
#define VELK_RESOLVE(function) Resolve(handle, #function, api.function)
  return VELK_RESOLVE(archive_read_new) && VELK_RESOLVE(archive_read_free) &&
         VELK_RESOLVE(archive_read_support_format_zip) &&
         VELK_RESOLVE(archive_read_support_format_7zip) &&
         VELK_RESOLVE(archive_read_support_format_rar) &&
         VELK_RESOLVE(archive_read_support_format_rar5) &&
         VELK_RESOLVE(archive_read_support_format_cab) &&
         VELK_RESOLVE(archive_read_support_format_lha) &&
         VELK_RESOLVE(archive_read_support_format_tar) &&
         VELK_RESOLVE(archive_read_support_format_iso9660) &&
         VELK_RESOLVE(archive_read_support_format_raw) &&
         VELK_RESOLVE(archive_read_support_filter_gzip) &&
         VELK_RESOLVE(archive_read_support_filter_bzip2) &&
         VELK_RESOLVE(archive_read_support_filter_xz) &&
         VELK_RESOLVE(archive_read_support_filter_lzip) &&
         VELK_RESOLVE(archive_read_support_filter_zstd) &&
         VELK_RESOLVE(archive_read_support_filter_compress) &&
         VELK_RESOLVE(archive_read_set_read_callback) &&
         VELK_RESOLVE(archive_read_set_seek_callback) &&
         VELK_RESOLVE(archive_read_set_skip_callback) &&
         VELK_RESOLVE(archive_read_set_callback_data) &&
         VELK_RESOLVE(archive_read_open1) &&
         VELK_RESOLVE(archive_read_next_header) &&
         VELK_RESOLVE(archive_read_data) &&
         VELK_RESOLVE(archive_read_has_encrypted_entries) &&
         VELK_RESOLVE(archive_set_error) &&
         VELK_RESOLVE(archive_filter_count) && VELK_RESOLVE(archive_format) &&
         VELK_RESOLVE(archive_entry_filetype) &&
         VELK_RESOLVE(archive_entry_pathname) &&
         VELK_RESOLVE(archive_entry_size) &&
         VELK_RESOLVE(archive_entry_size_is_set) &&
         VELK_RESOLVE(archive_entry_is_encrypted);
#undef VELK_RESOLVE
}

}  // namespace

const ArchiveApi* ArchiveLibrary::Api() {
  std::call_once(once_, [this] { Load(); });
  return usable_ ? &api_ : nullptr;
}

void ArchiveLibrary::Load() { usable_ = LoadTable(name_, api_, ResolveAll); }

ArchiveLibrary& SharedArchiveLibrary() {
  static ArchiveLibrary library(kArchiveLibraryName);
  return library;
}

}  // namespace velk::containers
