// A library loaded at its first use (dlopen) rather than linked, its
// functions looked up into a table by their own names: a run that never
// needs it never maps it, nor what it pulls in.
#pragma once

#include <dlfcn.h>

namespace velk::containers {

// Looks up `symbol` into `slot`; false when the library has no such name.
template <typename Function>
bool Resolve(void* handle, const char* symbol, Function& slot) {
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr) return false;
  slot = reinterpret_cast<Function>(address);
  return true;
}

// Loads the library `name` (a fixed name, found by the loader's own
// search) and fills `table` through `resolve_all(handle, table)`; false,
// and the library closed again, when it is missing or lacks a function.
// Its symbols stay its own (RTLD_LOCAL), and every one is bound now
// (RTLD_NOW): a library that cannot be used fails here, not midway.
template <typename Table, typename ResolveAll>
bool LoadTable(const char* name, Table& table, ResolveAll resolve_all) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  Table loaded;
  if (!resolve_all(handle, loaded)) {
    ::dlclose(handle);
    return false;
  }
  table = loaded;
  return true;
}

}  // namespace velk::containers
