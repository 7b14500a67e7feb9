/*
 * Tells the class start-up table how to set up five object classes. The table is given one
 * callback, which receives a class id and fills in the registration function plus the start-up and
 * clean-up hooks that class needs. The hooks do their work only when the table's owner calls them,
 * not when the callback is installed.
 */
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistration.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ProgramTextDataAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/compute/ShaderProgramSet.h"

namespace orrery {

void ProgramTextDataAsset::RegisterClass() { RegisterConcreteClass<ProgramTextDataAsset>(); }

namespace {

// The material's clean-up hook: no sheet outlives the shaders.
void ReleaseMaterialSheetsForShutdown() {
  std::vector<ObjectBase*> materials;
  FindObjectsOfClass(MaterialAsset::kClassId, &materials, false);
  // The loop walks a list gathered beforehand, so releasing sheets does not disturb the search.
  for (ObjectBase* object : materials) static_cast<MaterialAsset*>(object)->ReleaseForShutdown();
}

// An id not listed here returns false and leaves entry untouched.
bool GetShaderAssetClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case MaterialAsset::kClassId:
      entry = ClassInitEntry{&MaterialAsset::RegisterClass, nullptr, nullptr, &ReleaseMaterialSheetsForShutdown};
      return true;
    case ShaderAsset::kClassId:
      // The one class here with a start-up hook; ShutdownShaderGlobals is its clean-up
      // counterpart.
      entry = ClassInitEntry{&ShaderAsset::RegisterClass, nullptr, &InitializeDefaultShaders, &ShutdownShaderGlobals};
      return true;
    case ShaderNameRegistry::kClassId:
      entry = ClassInitEntry{&ShaderNameRegistry::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case ProgramTextDataAsset::kClassId:
      entry = ClassInitEntry{&ProgramTextDataAsset::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case ShaderProgramSet::kClassId:
      entry = ClassInitEntry{&ShaderProgramSet::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    default:
      return false;
  }
}

}  // namespace

void InstallShaderAssetClassEntries() { AddClassEntrySource(&GetShaderAssetClassEntry); }

}  // namespace orrery
