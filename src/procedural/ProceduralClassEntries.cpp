#include "procedural/ProceduralClassEntries.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/GeneratorPackageAsset.h"
#include "procedural/JobManager.h"

namespace orrery {

namespace {

// Only the player makes the job manager (and its worker): the content tool
// and the tests that register the same classes link and generate nothing
// unless a test makes a manager itself.
bool withJobManager = false;

}  // namespace

void EnableGenerationJobManager() { withJobManager = true; }

bool GetProceduralClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case GeneratorPackageAsset::kClassId:
      // The job manager's singleton lives from this class's init hook to its
      // clean-up hook.
      entry = ClassInitEntry{&GeneratorPackageAsset::RegisterClass,
                             withJobManager ? &JobManager::CreateSingleton : nullptr, nullptr,
                             withJobManager ? &JobManager::DestroySingleton : nullptr};
      return true;
    case GeneratedMaterial::kClassId:
      entry = ClassInitEntry{&GeneratedMaterial::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case GeneratedTexture::kClassId:
      entry = ClassInitEntry{&GeneratedTexture::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    default:
      return false;
  }
}

void InstallProceduralClassEntries() { AddClassEntrySource(&GetProceduralClassEntry); }

}  // namespace orrery
