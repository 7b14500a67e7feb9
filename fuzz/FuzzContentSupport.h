// What the object-store fuzz targets and their seed tools share: the seed
// tools' start, seed files written from a JSON description with the content
// tool's builder in every byte order and stored form, and the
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
#include "content/ContentToolStartup.h"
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

// Writes the description once per byte order and stored form, as
// <folder>/<stem> + _little or _big + _plain or _layouts. Big-endian files
// are read back (verified) only when `verifyBigEndian` is set.
inline bool WriteSeedInEveryForm(const std::string& folder, const std::string& stem, const char* description,
                                 int32_t format = 0, bool verifyBigEndian = true) {
  bool ok = true;
  for (int32_t big = 0; big <= 1; ++big) {
    for (int32_t layouts = 0; layouts <= 1; ++layouts) {
      const std::string path = folder + "/" + stem + (big ? "_big" : "_little") + (layouts ? "_layouts" : "_plain");
      ok &= WriteDescribedSeed(path, description, ContentBuildOverrides{format, big, layouts, big == 0 || verifyBigEndian});
    }
  }
  return ok;
}

// The seed tools' start: one argument, the output folder, and the content
// tool's object model. Empty (after the usage line) without the argument.
inline std::string StartSeedTool(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return {};
  }
  EnsureContentObjectModel();
  return argv[1];
}

inline bool OpenFuzzedFile(ObjectStoreFile& file, const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return false;
  std::vector<const uint8_t*> blocks;
  for (size_t offset = 0; offset < size; offset += kObjectStoreMemoryBlockSize) blocks.push_back(data + offset);
  return file.OpenFromMemory("fuzz.assets", blocks, static_cast<uint32_t>(size), 0, 0) ||
         file.OpenFromMemory("fuzz.assets", blocks, static_cast<uint32_t>(size), 0, kArchiveBuiltinResources);
}

}  // namespace orrery::fuzz
