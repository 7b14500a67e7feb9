// What the object-store fuzz targets and their seed tools share: a seed file
// written from a JSON description with the content tool's builder, and the
// fuzzed bytes opened as an object-store file (again with the option that
// skips the version-text check when the file is refused for it, so that
// files without layouts reach the raw reader too). Include from one source
// file per program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentFiles.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ObjectStoreFile.h"

namespace orrery::fuzz {

inline bool WriteDescribedSeed(const std::string& path, const char* description,
                               const ContentBuildOverrides& overrides) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  if (!BuildObjectStoreBytesFromText(description, overrides, bytes, error) ||
      !WriteContentFile(path.c_str(), bytes.data(), bytes.size(), error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.CStr());
    return false;
  }
  return true;
}

inline bool OpenFuzzedFile(ObjectStoreFile& file, const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return false;
  std::vector<const uint8_t*> blocks;
  for (size_t offset = 0; offset < size; offset += kObjectStoreMemoryBlockSize) blocks.push_back(data + offset);
  return file.OpenFromMemory("fuzz.assets", blocks, static_cast<uint32_t>(size), 0, 0) ||
         file.OpenFromMemory("fuzz.assets", blocks, static_cast<uint32_t>(size), 0, kArchiveBuiltinResources);
}

}  // namespace orrery::fuzz
