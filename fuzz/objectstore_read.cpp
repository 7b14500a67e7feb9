// Feeds arbitrary bytes to the object-store reader as a whole file: the
// header and metadata are parsed, and every object of the table (up to a
// limit per input) is read through ObjectStoreFile::ReadObject, then again
// forced through the raw binary reader of the file's byte order and through
// the named reader with its stored layout, and finally decoded the way the
// content tool's dump shows it.
//
// A file refused for its version text is opened again with the option that
// skips that check, so that files without layouts reach the raw reader too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ObjectStoreFuzzClasses.h"
#include "ObjectStoreFuzzReading.h"
#include "content/ContentDumper.h"
#include <nlohmann/json.hpp>

#include "content/ContentJson.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ObjectStoreFile.h"

using namespace orrery;

namespace {

constexpr size_t kMaxObjectsPerInput = 64;

bool Start() {
  // The reader reports every damaged file; the reports are not the point here.
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  fuzz::RegisterObjectStoreFuzzClasses();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  ObjectStoreFile file;
  if (!fuzz::ReadStoredObjects(file, data, size, kMaxObjectsPerInput)) return 0;

  ContentJson dump;
  LabeledString error;
  DumpObjectStore(file, dump, error);
  return 0;
}
