// What the object-store fuzz targets share beyond FuzzContentSupport.h: one
// object of a file read every way the program can read it (as the object store does, through the raw
// binary reader of the file's byte order, and by name with the stored
// layout), with a look at each object the readers made before it goes.
#pragma once

#include <cstdint>
#include <vector>

#include "FuzzContentSupport.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ProduceObject.h"

namespace orrery::fuzz {

inline ObjectBase* Produce(int32_t classId) {
  const ClassInfo* info = FindClassInfo(classId);
  if (info == nullptr || info->factory == nullptr) return nullptr;
  return ProduceObject(ProduceObjectRequest{classId, 0, kLabelStoredObjects});
}

inline void IgnoreObject(ObjectBase&) {}

inline uint32_t ReadFlags(const ObjectStoreFile& file) {
  return file.ReadOptions() | kArchiveFileReferences | (file.IsSwapped() ? kArchiveSwapped : 0);
}

// The entry's bytes read by the raw binary reader of the file's byte order
// into a new object of `classId`, whatever the entry's class and the layouts
// say. `visit` sees the object before it is destroyed.
template <class Visit = void (*)(ObjectBase&)>
void ReadRawAs(ObjectStoreFile& file, const ObjectTableEntry& entry, int32_t classId, Visit visit = &IgnoreObject) {
  if (entry.skip != 0) return;
  ObjectBase* raw = Produce(classId);
  if (raw == nullptr) return;
  const uint32_t start = file.SourceOffset() + entry.start;
  if (file.IsSwapped()) {
    SwappedBinaryObjectReader reader(ReadFlags(file));
    reader.Open(*file.PageSource(), start, entry.size);
    raw->TransferReadSwapped(reader);
    reader.Close();
  } else {
    BinaryObjectReader reader(ReadFlags(file));
    reader.Open(*file.PageSource(), start, entry.size);
    raw->TransferRead(reader);
    reader.Close();
  }
  visit(*raw);
  DestroyObjectAndFree(raw);
}

// `visit` sees every object that a reader made, before it is destroyed.
template <class Visit = void (*)(ObjectBase&)>
void ReadEveryWay(ObjectStoreFile& file, const ObjectTableEntry& entry, Visit visit = &IgnoreObject) {
  // As the object store reads it.
  ObjectBase* object = nullptr;
  const FieldLayoutNode* layout = nullptr;
  bool converted = false;
  if (file.ReadObject(entry.localId, 0, false, true, layout, converted, object) && object != nullptr) {
    visit(*object);
    DestroyObjectAndFree(object);
  }
  if (entry.skip != 0) return;
  const uint32_t start = file.SourceOffset() + entry.start;
  const uint32_t flags = ReadFlags(file);

  // Raw, whatever the layouts say.
  ReadRawAs(file, entry, entry.classId, visit);

  // By name with the stored layout, whatever the class's own layout is.
  auto record = file.LayoutRecords().find(entry.typeId);
  if (record != file.LayoutRecords().end() && record->second.Stored() != nullptr) {
    if (ObjectBase* named = Produce(entry.classId)) {
      NamedFieldReader reader;
      reader.Init(record->second.Stored(), start, entry.size, flags);
      reader.Open(*file.PageSource());
      named->Reset();
      ReadObjectByName(*named, reader);
      reader.Close();
      visit(*named);
      DestroyObjectAndFree(named);
    }
  }
}

// Opens the input as a file and reads up to `maxObjects` of its objects
// every way; false when the input is no file.
template <class Visit = void (*)(ObjectBase&)>
bool ReadStoredObjects(ObjectStoreFile& file, const uint8_t* data, size_t size, size_t maxObjects,
                       Visit visit = &IgnoreObject) {
  if (!OpenFuzzedFile(file, data, size)) return false;
  const std::vector<ObjectTableEntry> table = file.ObjectTable();
  for (size_t i = 0; i < table.size() && i < maxObjects; ++i) ReadEveryWay(file, table[i], visit);
  return true;
}

}  // namespace orrery::fuzz
