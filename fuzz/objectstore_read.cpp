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
#include "content/ContentDumper.h"
#include <nlohmann/json.hpp>

#include "content/ContentJson.h"
#include "FuzzContentSupport.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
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

ObjectBase* Produce(int32_t classId) {
  const ClassInfo* info = FindClassInfo(classId);
  if (info == nullptr || info->factory == nullptr) return nullptr;
  return ProduceObject(ProduceObjectRequest{classId, 0, kLabelStoredObjects});
}

void ReadEveryWay(ObjectStoreFile& file, const ObjectTableEntry& entry) {
  // As the object store reads it.
  ObjectBase* object = nullptr;
  const FieldLayoutNode* layout = nullptr;
  bool converted = false;
  if (file.ReadObject(entry.localId, 0, false, true, layout, converted, object) && object != nullptr) {
    DestroyObjectAndFree(object);
  }
  if (entry.skip != 0) return;
  const uint32_t start = file.SourceOffset() + entry.start;
  const uint32_t flags = file.ReadOptions() | kArchiveFileReferences | (file.IsSwapped() ? kArchiveSwapped : 0);

  // Raw, whatever the layouts say.
  if (ObjectBase* raw = Produce(entry.classId)) {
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
      DestroyObjectAndFree(named);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  ObjectStoreFile file;
  if (!fuzz::OpenFuzzedFile(file, data, size)) return 0;
  const std::vector<ObjectTableEntry> table = file.ObjectTable();
  for (size_t i = 0; i < table.size() && i < kMaxObjectsPerInput; ++i) ReadEveryWay(file, table[i]);

  ContentJson dump;
  LabeledString error;
  DumpObjectStore(file, dump, error);
  return 0;
}
