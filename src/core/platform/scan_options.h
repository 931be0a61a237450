// The three switches of a scan, read once from the command line.
#pragma once

namespace velk {

struct ScanOptions {
  bool Remove = false;    // repair infected files
  bool Delete = false;    // wipe and erase infected files
  bool AllFiles = false;  // check every file, not only EXE, COM, OV?
};

}  // namespace velk
