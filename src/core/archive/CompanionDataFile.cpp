/*
 * Loads a companion file's bytes into an owned buffer, either from disk or from a copy of memory.
 * Both ways first drop the old buffer and record the new path, so the path survives a failed load
 * while data and size stay empty.
 */
#include "core/archive/CompanionDataFile.h"

#include <cstdio>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchivePathHook.h"

namespace orrery {

CompanionDataFile::~CompanionDataFile() { Release(); }

void CompanionDataFile::Release() {
  ORRERY_FREE(data_, kLabelStoredObjectData);
  data_ = nullptr;
  size_ = 0;
}

bool CompanionDataFile::Build(const LabeledString& path, bool pathOnly) {
  Release();
  path_ = path;
  // False here means only that no data is in memory; nothing is reported as an error.
  if (pathOnly) return false;
  const LabeledString absolute = ResolveArchivePath(path);
  std::FILE* file = std::fopen(absolute.CStr(), "rb");
  bool ok = false;
  if (file != nullptr) {
    if (std::fseek(file, 0, SEEK_END) == 0) {
      const long length = std::ftell(file);
      // ftell returns a negative value on failure, and the upper bound keeps the length within the
      // int32_t size.
      if (length >= 0 && length <= 0x7FFFFFFF && std::fseek(file, 0, SEEK_SET) == 0) {
        // An empty file counts as success, with null data and size 0.
        if (length == 0) {
          ok = true;
        } else {
          data_ = static_cast<uint8_t*>(ORRERY_ALLOC_ALIGNED(static_cast<size_t>(length), 4, kLabelStoredObjectData));
          if (data_ != nullptr && std::fread(data_, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length)) {
            // Set only after a complete read, so a short read never leaves a size behind.
            size_ = static_cast<int32_t>(length);
            ok = true;
          } else {
            Release();
          }
        }
      }
    }
    std::fclose(file);
  }
  if (!ok) {
    ORRERY_ERROR(FormatString("Could not read the companion data file '%s'", absolute.CStr()).CStr());
  }
  return ok;
}

bool CompanionDataFile::BuildFromBytes(const LabeledString& path, const void* bytes, uint32_t size) {
  Release();
  path_ = path;
  if (size == 0) return true;
  if (size > 0x7FFFFFFF) return false;
  data_ = static_cast<uint8_t*>(ORRERY_ALLOC_ALIGNED(size, 4, kLabelStoredObjectData));
  if (data_ == nullptr) return false;
  std::memcpy(data_, bytes, size);
  size_ = static_cast<int32_t>(size);
  return true;
}

}  // namespace orrery
