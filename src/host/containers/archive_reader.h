// The members of an archive, read through libarchive: ZIP (with its
// self-extracting form), 7z, RAR, CAB, LHA, TAR and compressed TAR,
// ISO 9660, and a lone compressed file. Nothing is ever written: members
// stream into the visitor from memory.
#pragma once

#include <string>

#include "host/containers/archive_library.h"
#include "host/containers/byte_source.h"
#include "host/containers/container_sniff.h"
#include "host/containers/member_visitor.h"

namespace velk::containers {

enum class ArchiveRead : std::uint8_t {
  kRead,        // the archive was read (its problems raised on the visitor)
  kNotArchive,  // no reader knew it (only asked for kMaybeSfx)
};

// `api`: the loaded library; `kind`: what the sniff found (kArchive,
// kCompressed or kMaybeSfx); `raw_name`: the name of a compressed file's
// content when it holds no archive.
[[nodiscard]] ArchiveRead ReadArchive(const ArchiveApi& api, ByteSource& source,
                                      ContainerKind kind,
                                      const std::string& raw_name,
                                      MemberVisitor& visitor);

}  // namespace velk::containers
