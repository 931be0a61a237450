// libarchive through dlopen and dlsym.
#include "host/containers/archive_library.h"

#include <dlfcn.h>

namespace velk::containers {
namespace {

template <typename Function>
bool Resolve(void* handle, const char* symbol, Function& slot) {
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr) return false;
  slot = reinterpret_cast<Function>(address);
  return true;
}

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

void ArchiveLibrary::Load() {
  // Its symbols stay its own (RTLD_LOCAL), and every one is bound now
  // (RTLD_NOW): a library that cannot be used fails here, not mid-archive.
  void* handle = ::dlopen(name_, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return;
  ArchiveApi api;
  if (!ResolveAll(handle, api)) {
    ::dlclose(handle);
    return;
  }
  api_ = api;
  usable_ = true;
}

ArchiveLibrary& SharedArchiveLibrary() {
  static ArchiveLibrary library(kArchiveLibraryName);
  return library;
}

}  // namespace velk::containers
