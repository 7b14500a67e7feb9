/*
 * Finds an entity's box by asking two sources in turn, a counting renderer and then the held mesh,
 * and the first one that answers wins. The local and the world query share the same two lookups,
 * so they agree on which source an entity has. Both reset the output box before anything else, so
 * a false return leaves the default box and not the caller's old values. The physics hook narrows
 * the local query further, and the end of the code hands out the registration entry of the
 * dataless component.
 */
#include "particles/legacy/EntityBounds.h"

#include "core/math/Matrix4x4.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "render/CullingGeometry.h"
#include "render/RendererBase.h"

namespace orrery {

namespace {

TransformComponent* TransformOf(EntityObject* entity) {
  return static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
}

RendererBase* CountingRenderer(EntityObject* entity) {
  auto* renderer = static_cast<RendererBase*>(entity->FindComponentOfClass(RendererBase::kClassId));
  // A renderer that fails one of these tests is treated as absent, so the callers go on to the
  // mesh instead of giving up.
  if (renderer == nullptr || renderer->GetEntity() == nullptr || !renderer->GetEntity()->IsActiveInHierarchy() ||
      !renderer->IsShown())
    return nullptr;
  return renderer;
}

MeshAsset* HeldMesh(EntityObject* entity) {
  auto* holder = static_cast<MeshHolderComponent*>(entity->FindComponentOfClass(MeshHolderComponent::kClassId));
  if (holder == nullptr) return nullptr;
  // A reference of another class counts as no mesh.
  return dynamic_cast<MeshAsset*>(ResolveHandle(holder->GetMeshRef()));
}

}  // namespace

bool GetEntityLocalBounds(EntityObject* entity, CenterExtentBox& box) {
  box = CenterExtentBox();
  if (entity == nullptr) return false;
  if (RendererBase* renderer = CountingRenderer(entity)) {
    RenderNodeData& node = renderer->GetNode();
    // The node's matrix and local box are used below, so pending changes are applied first.
    // Clearing both flags afterwards lets the next query skip the refresh.
    if (node.transformDirty != 0 || node.boundsDirty != 0) {
      renderer->UpdateTransformAndBounds();
      node.transformDirty = 0;
      node.boundsDirty = 0;
    }
    Matrix4x4 worldToLocal = Matrix4x4::Identity();
    if (TransformComponent* transform = TransformOf(entity)) transform->GetWorldToLocalMatrix(worldToLocal);
    Matrix4x4 m;
    // The box goes from the node's space to the world and from there into the entity's frame. When
    // the two matrices undo each other the box comes out unchanged. Without a transform the
    // identity stays and the result is in world space.
    MultiplyMatrix4x4(worldToLocal, node.worldMatrix, m);
    TransformCenterExtentBox(node.localBounds, m, box);
    return true;
  }
  if (MeshAsset* mesh = HeldMesh(entity)) {
    box = mesh->GetLocalBounds();
    return true;
  }
  return false;
}

bool ComputeEntityWorldBox(EntityObject* entity, CenterExtentBox& box) {
  box = CenterExtentBox();
  if (entity == nullptr) return false;
  if (RendererBase* renderer = CountingRenderer(entity)) {
    box = renderer->GetNode().GetWorldBounds();
    return true;
  }
  if (MeshAsset* mesh = HeldMesh(entity)) {
    // The mesh box is in the mesh's own space, so it needs the entity's world matrix; without a
    // transform it passes through unchanged.
    Matrix4x4 world = Matrix4x4::Identity();
    if (TransformComponent* transform = TransformOf(entity)) transform->GetWorldMatrix(world);
    TransformCenterExtentBox(mesh->GetLocalBounds(), world, box);
    return true;
  }
  return false;
}

void GetEntityWorldBoxOrZero(CenterExtentBox& box, EntityObject* entity) {
  box = CenterExtentBox();
  ComputeEntityWorldBox(entity, box);
}

bool EntityLocalBoundsForPhysics(EntityObject* entity, Vector3& center, Vector3& extents) {
  CenterExtentBox box;
  const bool found = GetEntityLocalBounds(entity, box);
  // A collider is never fitted to a box of no size (a renderer with nothing
  // to show yet): it keeps its own defaults.
  const bool empty = !(box.extent.x > 0.0f || box.extent.y > 0.0f || box.extent.z > 0.0f);
  // One positive extent is enough, so a flat box with extents (2, 0, 2) is passed on, while (0, 0,
  // 0) gives zeros and false. NaN extents fail the comparisons and count as empty too.
  center = found && !empty ? box.center : Vector3::Zero();
  extents = found && !empty ? box.extent : Vector3::Zero();
  return found && !empty;
}

ORRERY_IMPLEMENT_TRANSFER(DatalessParticleComponent)

void DatalessParticleComponent::RegisterClass() { RegisterConcreteClass<DatalessParticleComponent>(); }

bool GetDatalessParticleClassEntry(int32_t classId, ClassInitEntry& entry) {
  // For another class id the entry is left untouched.
  if (classId != DatalessParticleComponent::kClassId) return false;
  entry = ClassInitEntry{&DatalessParticleComponent::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

}  // namespace orrery
