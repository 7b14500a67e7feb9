/*
 * Builds, rebuilds and drops the collision shape of a collider whose form comes from a mesh asset.
 * CreateShape is the hub: it resolves the mesh, picks the asset's shared cooked mesh or a private
 * cook with the scale baked in, and hands the result to AttachMeshShape. Loads, transform changes
 * and the setters lead back to it. The sharedMesh flag describes the engine mesh under the current
 * shape, and DestroyShape reads it to decide on release, so an old shape must go before the flag
 * changes.
 */
#include "physics/MeshColliderComponent.h"

#include "core/math/RotationConversions.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshRendererComponent.h"
#include "physics/MeshCollisionData.h"
#include "physics/PhysicsQueries.h"
#include "physics/PhysicsWorld.h"
#include "physics/RigidBodyComponent.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// Only the shape and the place in the users list go; the mesh reference and currentMeshId keep
// their values.
int32_t HandleMeshDestroyed(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<MeshColliderComponent*>(receiver)->DestroyShape();
  return 1;
}

bool HitTextureCoordOfMeshCollider(ComponentBase* collider, float u, float v, int32_t faceIndex, int32_t channel,
                                   Vector2& out) {
  // The cast gives null for another kind of collider, and the answer is then false with out
  // untouched.
  auto* meshCollider = dynamic_cast<MeshColliderComponent*>(collider);
  return meshCollider != nullptr && meshCollider->HitTextureCoord(faceIndex, u, v, channel, out);
}

bool ActiveEntity(const ComponentBase& component) {
  EntityObject* entity = component.GetEntity();
  return entity != nullptr && entity->IsActiveInHierarchy();
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(MeshColliderComponent)

void MeshColliderComponent::RegisterClass() { RegisterConcreteClass<MeshColliderComponent>(); }

void MeshColliderComponent::InitClass() {
  RegisterMessageHandler(kClassId, kMeshDestroyedMessage, &HandleMeshDestroyed, kMessageArgumentNone);
  SetMeshHitTextureCoordHook(&HitTextureCoordOfMeshCollider);
  InstallMeshCollisionHooks();
}

MeshColliderComponent::MeshColliderComponent(AllocationLabel label, ObjectCreationMode mode)
    : ColliderBase(label, mode) {
  meshUserNode.owner = this;
}

MeshColliderComponent::~MeshColliderComponent() {
  // Once the base destructor runs, this class's override is out of reach, so a private mesh has to
  // be released here.
  DestroyShape();
  meshUserNode.Unlink();
}

void MeshColliderComponent::Reset() {
  ColliderBase::Reset();
  smoothSphereContacts = 0;
  convex = 0;
}

void MeshColliderComponent::ApplyDefaults() {
  EntityObject* entity = GetEntity();
  // Only an unset reference is filled, so a mesh that was already chosen stays.
  if (entity != nullptr && mesh.instanceId == 0) {
    if (auto* holder = static_cast<MeshHolderComponent*>(entity->FindComponentOfClass(MeshHolderComponent::kClassId))) {
      const InstanceId held = holder->GetMeshRef();
      if (held != 0 && held != mesh.instanceId) {
        mesh.instanceId = held;
        if (ActiveEntity(*this) && enabled != 0) CreateShape(nullptr);
      }
    }
  }
  smoothSphereContacts = 0;
  convex = 0;
}

MeshAsset* MeshColliderComponent::GetMesh() { return mesh.ResolveAs<MeshAsset>(ReferenceSite{this, kMeshColliderMeshField}); }

void MeshColliderComponent::AfterLoad(int32_t mode) {
  // Loading writes the fields underneath a living shape, so the shape's real kind and flags are
  // compared with them. The mesh test below reads shape_ again because this rebuild may have left
  // none.
  if (shape_ != nullptr) {
    const bool shapeConvex = shape_->GetKind() == SimShapeKind::kConvexMesh;
    const bool shapeSmooth = (shape_->GetMeshFlags() & kSimMeshSmoothSphereContacts) != 0;
    if (shapeConvex != (convex != 0) || shapeSmooth != (smoothSphereContacts != 0)) CreateShape(nullptr);
  }
  if (shape_ != nullptr && mesh.instanceId != currentMeshId && ActiveEntity(*this)) CreateShape(nullptr);
  ColliderBase::AfterLoad(mode);
}

void MeshColliderComponent::CreateShape(RigidBodyComponent* excluded) {
  if (shape_ != nullptr) DestroyShape();
  MeshAsset* asset = GetMesh();
  if (asset == nullptr) {
    currentMeshId = 0;
    return;
  }
  // Recorded before the remaining checks, so a nonzero id does not prove that a shape exists.
  currentMeshId = asset->GetInstanceId();
  if (asset->GetVertexCount() == 0) return;
  TransformComponent* transform = GetTransform();
  if (transform == nullptr) return;
  Vector3 position;
  Quaternion rotation;
  const uint8_t scaleKind = transform->GetWorldPositionRotationAndScaleKind(position, rotation);
  SimConvexMesh* convexMesh = nullptr;
  SimTriangleMesh* triangleMesh = nullptr;
  // The shared cook holds unscaled points, so it fits only a unit scale; a dynamic mesh gets a
  // private cook at any scale.
  if (scaleKind == kScaleKindUnit && !asset->IsDynamic()) {
    sharedMesh = 1;
    if (convex != 0) convexMesh = GetSharedConvexMesh(*asset);
    else triangleMesh = GetSharedTriangleMesh(*asset);
  } else {
    sharedMesh = 0;
    // The world matrix without its rotation: the scale (and shear) that the
    // private cook bakes into the points.
    Matrix3x3 inverseRotation = QuaternionToMatrix3x3(NormalizeQuaternionSafe(rotation));
    inverseRotation.Transpose();
    // With a world matrix of rotation times scale, the transposed rotation cancels the first
    // factor. A quarter turn with scale (2, 1, 1) leaves the diagonal matrix (2, 1, 1).
    const Matrix3x3 scale = MultiplyMatrix3x3(inverseRotation, transform->GetWorldRotationScaleMatrix());
    const bool mirrored = (scaleKind & kScaleKindMirrored) != 0;
    if (convex != 0) convexMesh = CreateScaledConvexMesh(*asset, scale, mirrored);
    else triangleMesh = CreateScaledTriangleMesh(*asset, scale, mirrored);
  }
  if (convexMesh == nullptr && triangleMesh == nullptr) return;
  // An earlier try whose attach failed leaves the node linked, and without a shape DestroyShape
  // was skipped above.
  meshUserNode.Unlink();
  asset->AddUser(meshUserNode);
  AttachMeshShape(convexMesh, triangleMesh, excluded);
  // Without a shape DestroyShape returns early and would never release this private cook.
  if (shape_ == nullptr && sharedMesh == 0) ReleasePrivateMesh(convexMesh, triangleMesh);
}

void MeshColliderComponent::AttachMeshShape(SimConvexMesh* convexMesh, SimTriangleMesh* triangleMesh,
                                            RigidBodyComponent* excluded) {
  SimShapeDesc desc;
  // Callers pass one mesh and leave the other null; the convex one decides the kind.
  desc.kind = convexMesh != nullptr ? SimShapeKind::kConvexMesh : SimShapeKind::kTriangleMesh;
  desc.convexMesh = convexMesh;
  desc.triangleMesh = triangleMesh;
  desc.meshFlags = smoothSphereContacts != 0 ? kSimMeshSmoothSphereContacts : 0;
  desc.density = 1.0f;
  AttachShape(desc, true, excluded);
}

void MeshColliderComponent::ReleasePrivateMesh(SimConvexMesh* convexMesh, SimTriangleMesh* triangleMesh) {
  SimEngine* engine = GetPhysicsSdk();
  if (engine == nullptr) return;
  // The engine is asked whether it still holds the pointer before anything is read through it, and
  // a mesh with a shape on it stays.
  if (convexMesh != nullptr && engine->HoldsConvexMesh(convexMesh) && convexMesh->GetShapeCount() == 0)
    engine->ReleaseConvexMesh(convexMesh);
  if (triangleMesh != nullptr && engine->HoldsTriangleMesh(triangleMesh) && triangleMesh->GetShapeCount() == 0)
    engine->ReleaseTriangleMesh(triangleMesh);
}

void MeshColliderComponent::DestroyShape() {
  meshUserNode.Unlink();
  if (shape_ == nullptr) return;
  // Both pointers are read now because the base call below takes the shape away.
  SimConvexMesh* convexMesh = shape_->GetConvexMesh();
  SimTriangleMesh* triangleMesh = shape_->GetTriangleMesh();
  ColliderBase::DestroyShape();
  // Shared meshes belong to the mesh asset.
  if (sharedMesh == 0) ReleasePrivateMesh(convexMesh, triangleMesh);
}

// Calls the base DestroyShape directly, since this class's own version would leave the users list
// and release the private cook that is about to be used again.
void MeshColliderComponent::ReattachShape() {
  if (shape_ == nullptr) return;
  SimConvexMesh* convexMesh = shape_->GetConvexMesh();
  SimTriangleMesh* triangleMesh = shape_->GetTriangleMesh();
  // The engine mesh stays: the shape's release does not free it.
  ColliderBase::DestroyShape();
  AttachMeshShape(convexMesh, triangleMesh, nullptr);
  if (shape_ == nullptr && sharedMesh == 0) ReleasePrivateMesh(convexMesh, triangleMesh);
}

void MeshColliderComponent::OnTransformChanged(int32_t flags) {
  OnParentChanged(flags);
  if (shape_ == nullptr) {
    // Every change tries again while there is no shape.
    if (ActiveEntity(*this) && enabled != 0) CreateShape(nullptr);
    return;
  }
  if ((flags & kTransformChangedScale) != 0) {
    // Scale is baked into the points and also decides between shared and private, so moving the
    // shape is not enough.
    ApplyScale();
    return;
  }
  ColliderBase::OnTransformChanged(flags);
}

void MeshColliderComponent::SetMesh(InstanceId meshId) {
  // The same id with no shape still goes on, which gives a failed mesh another try.
  if (meshId == currentMeshId && shape_ != nullptr) return;
  mesh.instanceId = meshId;
  if (ActiveEntity(*this) && enabled != 0) CreateShape(nullptr);
}

void MeshColliderComponent::SetConvex(bool on) {
  convex = on ? 1 : 0;
  // Triangles and hull are different engine meshes, so a living shape is rebuilt; otherwise the
  // flag waits for the next CreateShape.
  if (shape_ != nullptr) CreateShape(nullptr);
}

void MeshColliderComponent::SetSmoothSphereContacts(bool on) {
  smoothSphereContacts = on ? 1 : 0;
  if (shape_ != nullptr) CreateShape(nullptr);
}

bool MeshColliderComponent::HitTextureCoord(int32_t faceIndex, float u, float v, int32_t channel, Vector2& out) {
  MeshAsset* asset = GetMesh();
  return asset != nullptr && MeshTextureCoordAt(*asset, faceIndex, u, v, channel, out);
}

}  // namespace orrery
