// libzip, loaded when the first ZIP archive is to be rewritten rather
// than linked into the program: only a run that repairs or erases inside
// an archive needs it, and linking it maps it and the cryptography
// library it pulls in at every start, which makes a run of one thread
// half again as large. <zip.h> still gives the types and the constants;
// the functions are called through a table resolved at the load.
#pragma once

#include <zip.h>

#include <mutex>

namespace velk::containers {

// A fixed name, found by the dynamic loader's own search; never taken from
// the environment or the command line.
inline constexpr const char* kZipLibraryName = "libzip.so.4";

// The functions of libzip that the rewrite calls, each under its own name.
#define VELK_ZIP_FUNCTIONS(X)          \
  X(zip_close)                         \
  X(zip_delete)                        \
  X(zip_discard)                       \
  X(zip_error_fini)                    \
  X(zip_error_init)                    \
  X(zip_fclose)                        \
  X(zip_file_extra_field_delete_by_id) \
  X(zip_file_replace)                  \
  X(zip_file_set_dostime)              \
  X(zip_fopen_index)                   \
  X(zip_fread)                         \
  X(zip_get_archive_comment)           \
  X(zip_get_name)                      \
  X(zip_get_num_entries)               \
  X(zip_name_locate)                   \
  X(zip_open_from_source)              \
  X(zip_set_file_compression)          \
  X(zip_source_buffer)                 \
  X(zip_source_buffer_create)          \
  X(zip_source_close)                  \
  X(zip_source_free)                   \
  X(zip_source_keep)                   \
  X(zip_source_open)                   \
  X(zip_source_read)                   \
  X(zip_source_stat)                   \
  X(zip_stat_index)                    \
  X(zip_stat_init)

struct ZipApi {
#define VELK_ZIP_SLOT(function) decltype(&::function) function = nullptr;
  VELK_ZIP_FUNCTIONS(VELK_ZIP_SLOT)
#undef VELK_ZIP_SLOT
};

class ZipLibrary {
 public:
  explicit ZipLibrary(const char* name) : name_(name) {}
  ZipLibrary(const ZipLibrary&) = delete;
  ZipLibrary& operator=(const ZipLibrary&) = delete;

  // The table, loaded at the first call (once, whatever the threads);
  // nullptr when the library or one of its functions is missing.
  [[nodiscard]] const ZipApi* Api();

 private:
  void Load();

  const char* name_;
  std::once_flag once_;
  bool usable_ = false;
  ZipApi api_;
};

// The one library of the process.
[[nodiscard]] ZipLibrary& SharedZipLibrary();

}  // namespace velk::containers
