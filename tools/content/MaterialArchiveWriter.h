// Writes '7z' archives of material packages and companion texts through
// libarchive's 7z writer (solid, LZMA2 or LZMA1), for the archive intake's
// tests, fuzz seeds and sample content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery::content {

struct ArchiveEntryDescription {
  std::string name;  // UTF-8, folders separated by '/'
  std::vector<uint8_t> bytes;
};

enum class ArchiveCompression { kLzma2, kLzma1, kStore };

// False with `error` when libarchive refuses an entry or the archive.
bool BuildMaterialArchive(const std::vector<ArchiveEntryDescription>& entries, ArchiveCompression compression,
                          std::vector<uint8_t>& archive, std::string& error);

}  // namespace orrery::content
