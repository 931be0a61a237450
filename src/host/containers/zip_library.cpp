// libzip through dlopen and dlsym.
#include "host/containers/zip_library.h"

#include "host/containers/loaded_library.h"

namespace velk::containers {
namespace {

bool ResolveAll(void* handle, ZipApi& api) {
  // The member and the symbol share one spelling, so they cannot drift.
#define VELK_ZIP_RESOLVE(function) \
  if (!Resolve(handle, #function, api.function)) return false;
  VELK_ZIP_FUNCTIONS(VELK_ZIP_RESOLVE)
#undef VELK_ZIP_RESOLVE
  return true;
}

}  // namespace

const ZipApi* ZipLibrary::Api() {
  std::call_once(once_, [this] { Load(); });
  return usable_ ? &api_ : nullptr;
}

void ZipLibrary::Load() { usable_ = LoadTable(name_, api_, ResolveAll); }

ZipLibrary& SharedZipLibrary() {
  static ZipLibrary library(kZipLibraryName);
  return library;
}

}  // namespace velk::containers
