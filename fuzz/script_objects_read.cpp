// Feeds arbitrary bytes to the readers of the script bridge's stored
// classes, the text asset (TextDataAssetBase), the script asset, the script
// behaviour component and the script manager, as an object-store file (the
// manager's assembly list loads nothing without a script runtime): every
// object of the table (up to a limit per input) that is of one of these
// classes is read every way (as the object store reads it, then through
// AfterLoad without a script runtime, raw whatever the layouts say, by name
// with the stored layout, where the older forms are converted and the
// behaviour's script fields are skipped); the bytes of every object are
// also read raw as each of the four classes; the file is finally decoded
// the way the content tool's dump shows it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ObjectStoreFuzzReading.h"
#include "content/ContentDumper.h"
#include <nlohmann/json.hpp>

#include "content/ContentJson.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ObjectStoreFile.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptManager.h"

using namespace orrery;

namespace {

constexpr size_t kMaxObjectsPerInput = 64;
constexpr int32_t kScriptClassIds[] = {TextDataAssetBase::kClassId, ScriptAsset::kClassId,
                                       ScriptBehaviourComponent::kClassId, ScriptManager::kClassId};

bool Start() {
  // The reader reports every damaged file; the reports are not the point here.
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  return true;
}

bool IsScriptClass(int32_t classId) {
  for (int32_t id : kScriptClassIds)
    if (id == classId) return true;
  return false;
}

// What the object store does with a read object next.
void AfterRead(ObjectBase& object) { object.AfterLoad(kAfterLoadDefault); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  ObjectStoreFile file;
  if (!fuzz::OpenFuzzedFile(file, data, size)) return 0;
  const std::vector<ObjectTableEntry> table = file.ObjectTable();
  for (size_t i = 0; i < table.size() && i < kMaxObjectsPerInput; ++i) {
    if (IsScriptClass(table[i].classId)) fuzz::ReadEveryWay(file, table[i], &AfterRead);
    for (int32_t classId : kScriptClassIds)
      if (classId != table[i].classId) fuzz::ReadRawAs(file, table[i], classId);
  }

  ContentJson dump;
  LabeledString error;
  DumpObjectStore(file, dump, error);
  return 0;
}
