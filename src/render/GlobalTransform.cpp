#include "render/GlobalTransform.h"

#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"

namespace orrery {

namespace {

// Kept as an id: engine clean-up destroys the transform with every other
// object, and a stored pointer would outlive it.
InstanceId gGlobalTransformId = 0;

}  // namespace

TransformComponent* CreateGlobalTransform() {
  if (TransformComponent* existing = GetGlobalTransform()) return existing;
  auto* transform = ProduceObjectOfClass<TransformComponent>();
  if (transform == nullptr) {
    ORRERY_ERROR("The global transform could not be created");
    return nullptr;
  }
  transform->Reset();
  transform->AfterLoad(kAfterLoadCreatedAtRuntime);
  gGlobalTransformId = transform->GetInstanceId();
  return transform;
}

TransformComponent* GetGlobalTransform() {
  if (gGlobalTransformId == 0) return nullptr;
  return ObjectCast<TransformComponent>(FindObjectByIdLocked(gGlobalTransformId));
}

InstanceId GetGlobalTransformId() { return gGlobalTransformId; }

}  // namespace orrery
