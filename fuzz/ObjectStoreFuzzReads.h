// The object-store reads the fuzz targets share: opening arbitrary bytes as
// a whole object-store file, and reading one object of its table every way
// the readers allow. Include from one source file per program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ProduceObject.h"

namespace orrery::fuzz {

// Opens the bytes as a file; a file refused for its version text is opened
// again with the option that skips that check, so that files without
// layouts reach the raw reader too. `blocks` keeps the file's pages.
inline bool OpenFuzzObjectStore(const uint8_t* data, size_t size, std::vector<const uint8_t*>& blocks,
                                ObjectStoreFile& file) {
  if (size > UINT32_MAX) return false;
  for (size_t offset = 0; offset < size; offset += kObjectStoreMemoryBlockSize) blocks.push_back(data + offset);
  return file.OpenFromMemory("fuzz.assets", blocks, static_cast<uint32_t>(size), 0, 0) ||
         file.OpenFromMemory("fuzz.assets", blocks, static_cast<uint32_t>(size), 0, kArchiveBuiltinResources);
}

inline ObjectBase* ProduceFuzzObject(int32_t classId) {
  const ClassInfo* info = FindClassInfo(classId);
  if (info == nullptr || info->factory == nullptr) return nullptr;
  return ProduceObject(ProduceObjectRequest{classId, 0, kLabelStoredObjects});
}

// The entry's bytes read by the raw binary reader of the file's byte order
// into a new object of `classId`, whatever the entry's class and the
// layouts say.
inline void ReadRawAs(ObjectStoreFile& file, const ObjectTableEntry& entry, int32_t classId) {
  if (entry.skip != 0) return;
  ObjectBase* raw = ProduceFuzzObject(classId);
  if (raw == nullptr) return;
  const uint32_t start = file.SourceOffset() + entry.start;
  const uint32_t flags = file.ReadOptions() | kArchiveFileReferences | (file.IsSwapped() ? kArchiveSwapped : 0);
  if (file.IsSwapped()) {
    SwappedBinaryObjectReader reader(flags);
    reader.Open(*file.PageSource(), start, entry.size);
    raw->TransferReadSwapped(reader);
    reader.Close();
  } else {
    BinaryObjectReader reader(flags);
    reader.Open(*file.PageSource(), start, entry.size);
    raw->TransferRead(reader);
    reader.Close();
  }
  DestroyObjectAndFree(raw);
}

// The entry read as the object store reads it (then `afterRead` on the
// object, when given, before it is freed), raw whatever the layouts say,
// and by name with the stored layout whatever the class's own layout is.
inline void ReadEveryWay(ObjectStoreFile& file, const ObjectTableEntry& entry,
                         void (*afterRead)(ObjectBase* object) = nullptr) {
  ObjectBase* object = nullptr;
  const FieldLayoutNode* layout = nullptr;
  bool converted = false;
  if (file.ReadObject(entry.localId, 0, false, true, layout, converted, object) && object != nullptr) {
    if (afterRead != nullptr) afterRead(object);
    DestroyObjectAndFree(object);
  }
  if (entry.skip != 0) return;
  ReadRawAs(file, entry, entry.classId);

  auto record = file.LayoutRecords().find(entry.typeId);
  if (record != file.LayoutRecords().end() && record->second.Stored() != nullptr) {
    if (ObjectBase* named = ProduceFuzzObject(entry.classId)) {
      const uint32_t flags = file.ReadOptions() | kArchiveFileReferences | (file.IsSwapped() ? kArchiveSwapped : 0);
      NamedFieldReader reader;
      reader.Init(record->second.Stored(), file.SourceOffset() + entry.start, entry.size, flags);
      reader.Open(*file.PageSource());
      named->Reset();
      ReadObjectByName(*named, reader);
      reader.Close();
      DestroyObjectAndFree(named);
    }
  }
}

}  // namespace orrery::fuzz
