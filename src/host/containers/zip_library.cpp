// libzip through dlopen and dlsym.
#include "host/containers/zip_library.h"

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

void ZipLibrary::Load() {
  // As libarchive: its symbols stay its own, and all are bound now.
  void* handle = ::dlopen(name_, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return;
  ZipApi api;
  if (!ResolveAll(handle, api)) {
    ::dlclose(handle);
    return;
  }
  api_ = api;
  usable_ = true;
}

ZipLibrary& SharedZipLibrary() {
  static ZipLibrary library(kZipLibraryName);
  return library;
}

}  // namespace velk::containers
