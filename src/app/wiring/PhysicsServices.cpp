#include "app/wiring/PhysicsServices.h"

#include "core/math/Matrix4x4.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "physics/ColliderBase.h"
#include "render/CullingGeometry.h"
#include "render/RendererBase.h"
#include "bindings/PhysicsContactObjects.h"
#include "bindings/MoverTouchObjects.h"

namespace orrery {

namespace {

bool IsEmptyBox(const CenterExtentBox& box) {
  return !(box.extent.x > 0.0f || box.extent.y > 0.0f || box.extent.z > 0.0f);
}

}  // namespace

bool GetEntityVisibleBounds(EntityObject* entity, Vector3& center, Vector3& extents) {
  center = Vector3::Zero();
  extents = Vector3::Zero();
  if (entity == nullptr) return false;
  const int32_t count = entity->GetComponentCount();
  if (entity->IsActiveInHierarchy()) {
    for (int32_t i = 0; i < count; ++i) {
      auto* renderer = dynamic_cast<RendererBase*>(entity->GetComponentAt(i));
      if (renderer == nullptr || !renderer->IsEnabled()) continue;
      const CenterExtentBox world = renderer->GetNode().GetWorldBounds();
      // A renderer with nothing to show yet (no mesh) has no bounds to fit.
      if (IsEmptyBox(world)) continue;
      auto* transform = dynamic_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
      CenterExtentBox local = world;
      if (transform != nullptr) {
        Matrix4x4 worldToLocal;
        transform->GetWorldToLocalMatrix(worldToLocal);
        TransformCenterExtentBox(world, worldToLocal, local);
      }
      center = local.center;
      extents = local.extent;
      return true;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    auto* holder = dynamic_cast<MeshHolderComponent*>(entity->GetComponentAt(i));
    if (holder == nullptr) continue;
    auto* mesh = dynamic_cast<MeshAsset*>(ResolveHandle(holder->GetMeshRef()));
    if (mesh == nullptr || IsEmptyBox(mesh->GetLocalBounds())) return false;
    center = mesh->GetLocalBounds().center;
    extents = mesh->GetLocalBounds().extent;
    return true;
  }
  return false;
}

void InstallPhysicsServices() {
  SetEntityBoundsHook(&GetEntityVisibleBounds);
  InstallContactScriptObjects();
  InstallMoverTouchScriptObjects();
}

}  // namespace orrery
