// libarchive, loaded when the first archive is to be read rather than
// linked into the program: a run that reads no archive (every run without
// --archives) never maps it nor the dozen libraries it pulls in, and so
// starts smaller and faster. <archive.h> still gives the types and the
// constants; the functions are called through a table resolved at the load.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <mutex>

namespace velk::containers {

// A fixed name, found by the dynamic loader's own search; never taken from
// the environment or the command line.
inline constexpr const char* kArchiveLibraryName = "libarchive.so.13";

// The library's functions that the archive reader calls, typed as
// <archive.h> declares them and named as the library names them.
struct ArchiveApi {
  decltype(&::archive_read_new) archive_read_new = nullptr;
  decltype(&::archive_read_free) archive_read_free = nullptr;
  decltype(&::archive_read_support_format_zip) archive_read_support_format_zip =
      nullptr;
  decltype(&::archive_read_support_format_7zip)
      archive_read_support_format_7zip = nullptr;
  decltype(&::archive_read_support_format_rar) archive_read_support_format_rar =
      nullptr;
  decltype(&::archive_read_support_format_rar5)
      archive_read_support_format_rar5 = nullptr;
  decltype(&::archive_read_support_format_cab) archive_read_support_format_cab =
      nullptr;
  decltype(&::archive_read_support_format_lha) archive_read_support_format_lha =
      nullptr;
  decltype(&::archive_read_support_format_tar) archive_read_support_format_tar =
      nullptr;
  decltype(&::archive_read_support_format_iso9660)
      archive_read_support_format_iso9660 = nullptr;
  decltype(&::archive_read_support_format_raw) archive_read_support_format_raw =
      nullptr;
  decltype(&::archive_read_support_filter_gzip)
      archive_read_support_filter_gzip = nullptr;
  decltype(&::archive_read_support_filter_bzip2)
      archive_read_support_filter_bzip2 = nullptr;
  decltype(&::archive_read_support_filter_xz) archive_read_support_filter_xz =
      nullptr;
  decltype(&::archive_read_support_filter_lzip)
      archive_read_support_filter_lzip = nullptr;
  decltype(&::archive_read_support_filter_zstd)
      archive_read_support_filter_zstd = nullptr;
  decltype(&::archive_read_support_filter_compress)
      archive_read_support_filter_compress = nullptr;
  decltype(&::archive_read_set_read_callback) archive_read_set_read_callback =
      nullptr;
  decltype(&::archive_read_set_seek_callback) archive_read_set_seek_callback =
      nullptr;
  decltype(&::archive_read_set_skip_callback) archive_read_set_skip_callback =
      nullptr;
  decltype(&::archive_read_set_callback_data) archive_read_set_callback_data =
      nullptr;
  decltype(&::archive_read_open1) archive_read_open1 = nullptr;
  decltype(&::archive_read_next_header) archive_read_next_header = nullptr;
  decltype(&::archive_read_data) archive_read_data = nullptr;
  decltype(&::archive_read_has_encrypted_entries)
      archive_read_has_encrypted_entries = nullptr;
  decltype(&::archive_set_error) archive_set_error = nullptr;
  decltype(&::archive_filter_count) archive_filter_count = nullptr;
  decltype(&::archive_format) archive_format = nullptr;
  decltype(&::archive_entry_filetype) archive_entry_filetype = nullptr;
  decltype(&::archive_entry_pathname) archive_entry_pathname = nullptr;
  decltype(&::archive_entry_size) archive_entry_size = nullptr;
  decltype(&::archive_entry_size_is_set) archive_entry_size_is_set = nullptr;
  decltype(&::archive_entry_is_encrypted) archive_entry_is_encrypted = nullptr;
};

// One library, loaded at most once, at the first call of Api(), whichever
// thread makes it. Once loaded it stays loaded until the process ends (the
// table points into it).
class ArchiveLibrary {
 public:
  // `name`: handed to dlopen as it is (the program's is
  // kArchiveLibraryName; tests give one that does not exist).
  explicit ArchiveLibrary(const char* name) : name_(name) {}
  ArchiveLibrary(const ArchiveLibrary&) = delete;
  ArchiveLibrary& operator=(const ArchiveLibrary&) = delete;

  // The table; nullptr when the library cannot be loaded or lacks one of
  // the functions (then nothing of it is used).
  [[nodiscard]] const ArchiveApi* Api();

 private:
  void Load();

  const char* name_;
  std::once_flag once_;
  ArchiveApi api_{};
  bool usable_ = false;
};

// The program's library (kArchiveLibraryName), shared by every reader.
[[nodiscard]] ArchiveLibrary& SharedArchiveLibrary();

}  // namespace velk::containers
