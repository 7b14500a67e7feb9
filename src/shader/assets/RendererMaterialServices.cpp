#include "shader/assets/RendererMaterialServices.h"

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "render/RenderNodeData.h"
#include "shader/assets/MaterialAsset.h"

namespace orrery {

namespace {

// Anything in the slot that is not a material counts as none: the copy is
// then made from the built-in default material.
ObjectBase* InstantiateMaterialFor(ObjectBase* shared, ObjectBase* renderer, bool allowOutsidePlay) {
  return MaterialAsset::CreateInstanceCopy(ObjectCast<MaterialAsset>(shared), renderer, allowOutsidePlay);
}

void DestroyOwnMaterial(InstanceId materialId, InstanceId rendererId) {
  if (materialId == 0 || rendererId == 0) return;
  // Never loads: a copy lives only in memory.
  auto* material = ObjectCast<MaterialAsset>(FindObjectByIdLocked(materialId));
  if (material == nullptr || material->GetInstanceOwner() != rendererId) return;
  DestroyObjectAndFree(material);
}

}  // namespace

void InstallRendererMaterialServices() {
  RendererShaderServices services = GetRendererShaderServices();
  services.instantiateMaterialFor = &InstantiateMaterialFor;
  services.destroyOwnMaterial = &DestroyOwnMaterial;
  SetRendererShaderServices(services);
}

}  // namespace orrery
