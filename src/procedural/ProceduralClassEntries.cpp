#include "procedural/ProceduralClassEntries.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/GeneratorPackageAsset.h"

namespace orrery {

bool GetProceduralClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case GeneratorPackageAsset::kClassId:
      // SEAM: the job manager's singleton is made and destroyed by this
      // class's init and clean-up hooks once the manager exists.
      entry = ClassInitEntry{&GeneratorPackageAsset::RegisterClass, nullptr, nullptr, nullptr};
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
