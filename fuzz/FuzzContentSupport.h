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
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentFiles.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"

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

// Builds the description in one byte order and writes one seed per listed
// object and reader kind: `header(kind)`, then the object's stored bytes, as
// <folder>/<stem(localId)> + _little or _big + _kind<kind>. Native files
// seed the readers in `nativeKinds`; big-endian files seed the swapped
// reader (kind 1). A build error is printed after `context` when one is given.
inline bool WriteStoredObjectSeeds(const std::string& folder, const char* description, bool bigEndian,
                                   std::initializer_list<int32_t> localIds, const std::vector<uint8_t>& nativeKinds,
                                   const std::function<std::string(int32_t localId)>& stem,
                                   const std::function<std::vector<uint8_t>(uint8_t kind)>& header,
                                   const std::string& context = {}) {
  ContentBuildOverrides overrides;
  overrides.bigEndian = bigEndian ? 1 : 0;
  std::vector<uint8_t> file;
  LabeledString error;
  if (!BuildObjectStoreBytesFromText(description, overrides, file, error)) {
    if (context.empty()) {
      std::fprintf(stderr, "%s\n", error.CStr());
    } else {
      std::fprintf(stderr, "%s: %s\n", context.c_str(), error.CStr());
    }
    return false;
  }
  ObjectStoreFile store;
  if (!store.OpenFromMemory("seeds", ObjectStoreMemoryBlocks(file), static_cast<uint32_t>(file.size()), 0, 0)) return false;
  bool ok = true;
  for (int32_t localId : localIds) {
    const ObjectTableEntry* entry = store.FindEntry(localId);
    if (entry == nullptr) return false;
    const uint8_t* start = file.data() + store.SourceOffset() + entry->start;
    const std::vector<uint8_t> kinds = bigEndian ? std::vector<uint8_t>{1} : nativeKinds;
    for (uint8_t kind : kinds) {
      std::vector<uint8_t> seed = header(kind);
      seed.insert(seed.end(), start, start + entry->size);
      const std::string path =
          folder + "/" + stem(localId) + (bigEndian ? "_big" : "_little") + "_kind" + std::to_string(kind);
      ok &= WriteContentFile(path.c_str(), seed.data(), seed.size(), error);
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

// The whole of a seed tool for the targets that read the current stored
// form only: objects 1 and 2 of the description, named by `stem`, in both
// byte orders, after the two bytes that pick the native or named reader
// (native files) or the swapped one (big-endian files).
inline int WriteCurrentFormSeeds(int argc, char** argv, const std::string& description,
                                 const std::function<std::string(int32_t localId)>& stem) {
  const std::string folder = StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  bool ok = true;
  for (bool bigEndian : {false, true}) {
    ok &= WriteStoredObjectSeeds(folder, description.c_str(), bigEndian, {1, 2}, {0, 2}, stem,
                                 [](uint8_t kind) { return std::vector<uint8_t>{kind, 0}; });
  }
  return ok ? 0 : 1;
}

inline bool OpenFuzzedFile(ObjectStoreFile& file, const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return false;
  const std::vector<const uint8_t*> blocks = ObjectStoreMemoryBlocks(data, size);
  return file.OpenFromMemory("fuzz.assets", blocks, static_cast<uint32_t>(size), 0, 0) ||
         file.OpenFromMemory("fuzz.assets", blocks, static_cast<uint32_t>(size), 0, kArchiveBuiltinResources);
}

// Every object of the fuzzed file, up to `maxObjects`, read as the object
// store reads it, checked for consistency and handed to `visit` before it
// is destroyed.
template <class Visit>
void ReadEveryObject(const uint8_t* data, size_t size, size_t maxObjects, Visit visit) {
  ObjectStoreFile file;
  if (!OpenFuzzedFile(file, data, size)) return;
  size_t read = 0;
  for (const ObjectTableEntry& entry : file.ObjectTable()) {
    if (read++ >= maxObjects) break;
    ObjectBase* object = nullptr;
    const FieldLayoutNode* layout = nullptr;
    bool converted = false;
    if (!file.ReadObject(entry.localId, 0, false, true, layout, converted, object) || object == nullptr) continue;
    object->CheckConsistency();
    visit(*object);
    DestroyObjectAndFree(object);
  }
}

}  // namespace orrery::fuzz
