/*
 * Chooses the sky material a camera shows: FindCameraSkyMaterial walks the entity's components in
 * order, asks each enabled sky behaviour for its material, and falls back to the level's when none
 * supplies one.
 */
#include "visibility/SkyMaterialBehaviour.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "shader/assets/MaterialAsset.h"
#include "visibility/LevelRenderEnvironment.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(SkyMaterialBehaviour)

void SkyMaterialBehaviour::RegisterClass() { RegisterConcreteClass<SkyMaterialBehaviour>(); }

// The class is checked at each read as well as in SetMaterial, because Transfer fills the
// reference without a check.
ObjectBase* SkyMaterialBehaviour::GetMaterial() const {
  ObjectBase* object = material_.Resolve();
  return object != nullptr && IsObjectOfClass(object, MaterialAsset::kClassId) ? object : nullptr;
}

void SkyMaterialBehaviour::SetMaterial(ObjectBase* material) {
  const bool isMaterial = material != nullptr && IsObjectOfClass(material, MaterialAsset::kClassId);
  material_ = ObjectRef(isMaterial ? material->GetInstanceId() : 0);
}

ObjectBase* FindCameraSkyMaterial(EntityObject* entity) {
  if (entity != nullptr) {
    const int32_t count = entity->GetComponentCount();
    for (int32_t i = 0; i < count; ++i) {
      ComponentBase* component = entity->GetComponentAt(i);
      if (component == nullptr || !IsObjectOfClass(component, SkyMaterialBehaviour::kClassId)) continue;
      auto* behaviour = static_cast<SkyMaterialBehaviour*>(component);
      if (!behaviour->IsEnabled()) continue;
      // An enabled behaviour without a usable material does not end the search; a later one may
      // still supply it.
      if (ObjectBase* material = behaviour->GetMaterial()) return material;
    }
  }
  return GetLevelRenderEnvironment().GetSkyboxMaterial();
}

bool GetSkyMaterialBehaviourClassEntry(ClassInitEntry& entry) {
  entry = ClassInitEntry{&SkyMaterialBehaviour::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

}  // namespace orrery
