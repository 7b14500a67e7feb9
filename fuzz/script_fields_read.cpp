// Feeds arbitrary bytes, as an object-store file, to the reading of stored
// script behaviours with fields of their scripts after their own: every
// behaviour of the table (up to a limit per input) is read every way the
// object store reads it (raw, swapped, by name with the stored layout),
// where, without a script runtime to bind the script, the stored fields are
// kept for the script (the bytes after the behaviour's own, or the object's
// data with its stored layout); each read behaviour is then copied in memory
// (the kept fields are written again as they were read) and given back its
// after-load step. The stored layout's script field nodes are also rebuilt
// from their type names as the content tool does, and the file is decoded
// the way the content tool's dump shows it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "ObjectStoreFuzzReading.h"
#include "content/ContentDumper.h"
#include "content/ContentJson.h"
#include "content/ContentToolStartup.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/objects/ProduceObject.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptFieldTransfer.h"

using namespace orrery;

namespace {

constexpr size_t kMaxObjectsPerInput = 64;
constexpr size_t kMaxNodesRebuilt = 256;

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  return true;
}

void AfterRead(ObjectBase& object) {
  // A copy made in memory carries the kept fields with it.
  ObjectBase* copy = ProduceObject(ProduceObjectRequest{object.GetClassId(), 0, kLabelStoredObjects});
  if (copy != nullptr) {
    ArchiveByteArray bytes(kLabelTempScratch);
    if (WriteObjectToMemory(object, bytes, kArchiveSkipHierarchy)) ReadObjectFromMemory(*copy, bytes, kArchiveSkipHierarchy);
    bytes.Release();
    copy->AfterLoad(kAfterLoadDefault);
    DestroyObjectAndFree(copy);
  }
  object.AfterLoad(kAfterLoadDefault);
}

// The script field nodes of a stored layout, rebuilt from their type names.
void RebuildScriptNodes(const FieldLayoutNode& stored) {
  FieldLayoutNode rebuilt;
  for (size_t i = 0; i < stored.ChildCount() && i < kMaxNodesRebuilt; ++i) {
    const FieldLayoutNode& child = stored.Child(i);
    if ((child.metaFlags & kMetaScriptField) == 0) continue;
    if (child.typeName.View() == kVectorTypeName && child.ChildCount() == 1 && child.Child(0).ChildCount() != 0) {
      LabeledString element(child.Child(0).LastChild()->typeName.View());
      element += "[]";
      AppendStoredScriptFieldNode(rebuilt, child.fieldName.CStr(), element.View());
    } else {
      AppendStoredScriptFieldNode(rebuilt, child.fieldName.CStr(), child.typeName.View());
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
  for (size_t i = 0; i < table.size() && i < kMaxObjectsPerInput; ++i) {
    if (table[i].classId == ScriptBehaviourComponent::kClassId) {
      fuzz::ReadEveryWay(file, table[i], &AfterRead);
    } else {
      fuzz::ReadRawAs(file, table[i], ScriptBehaviourComponent::kClassId);
    }
  }
  for (const auto& [typeId, record] : file.LayoutRecords()) {
    (void)typeId;
    if (record.Stored() != nullptr) RebuildScriptNodes(*record.Stored());
  }
  ContentJson dump;
  LabeledString error;
  DumpObjectStore(file, dump, error);
  return 0;
}
