#include "procedural/GeneratorPackageAsset.h"

#include "core/objects/ClassRegistration.h"
#include "procedural/JobManager.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(GeneratorPackageAsset)

void GeneratorPackageAsset::RegisterClass() { RegisterConcreteClass<GeneratorPackageAsset>(); }

GeneratorPackageAsset::~GeneratorPackageAsset() {
  // The array frees its bytes under label 44 only when it owns them.
  JobManager::RemovePackage(this);
}

}  // namespace orrery
