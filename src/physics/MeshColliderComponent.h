// MeshColliderComponent (class 64): a collision shape made from a mesh
// asset, either its triangles (static actors and kinematic bodies) or the
// convex hull of its vertices.
//
// On an unscaled entity the shape uses the mesh asset's shared cooked mesh
// (sharedMesh = 1; the asset keeps it, a collider never releases it); on a
// scaled or mirrored entity, or for a mesh marked dynamic, the collider
// cooks a private copy of the scaled mesh, released with its shape. The
// collider joins the mesh's users list while it has a shape, and loses the
// shape when the mesh is destroyed. Moving to another body re-attaches the
// same engine mesh.
//
// An unresolvable mesh, a mesh without vertices or triangles and a failed
// cook leave the collider without a shape and without a report of its own
// (the mesh's extraction reports bad mesh data once); every transform change
// and after-load tries again.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "mesh/MeshAsset.h"
#include "physics/ColliderBase.h"

namespace orrery {

class SimConvexMesh;
class SimTriangleMesh;

class MeshColliderComponent : public ColliderBase {
  ORRERY_DECLARE_OBJECT_CLASS(MeshColliderComponent, ColliderBase, 64)
  ORRERY_DECLARE_TRANSFER(MeshColliderComponent)
 public:
  static constexpr int32_t kStoredVersion = 2;

  MeshColliderComponent(AllocationLabel label, ObjectCreationMode mode);
  ~MeshColliderComponent() override;

  static void InitClass();

  void Reset() override;
  // A component made at run time takes its entity's mesh holder's mesh.
  void AfterReset() override { ApplyDefaults(); }
  void AfterLoad(int32_t mode) override;
  void CreateShape(RigidBodyComponent* excluded) override;
  void DestroyShape() override;
  void ReattachShape() override;
  void ApplyScale() override { CreateShape(nullptr); }
  void OnTransformChanged(int32_t flags) override;

  // Nothing when `meshId` is the mesh of the current shape; otherwise
  // stores it and, on an active entity, makes the shape again.
  void SetMesh(InstanceId meshId);
  void SetConvex(bool on);
  void SetSmoothSphereContacts(bool on);
  MeshAsset* GetMesh();
  bool IsConvex() const { return convex != 0; }
  bool UsesSharedMesh() const { return sharedMesh != 0; }
  InstanceId GetCurrentMeshId() const { return currentMeshId; }
  void ApplyDefaults();

  // The texture coordinate at a hit on this collider's mesh.
  bool HitTextureCoord(int32_t faceIndex, float u, float v, int32_t channel, Vector2& out);

  uint8_t smoothSphereContacts = 0;
  uint8_t convex = 0;
  uint8_t sharedMesh = 0;
  ObjectRef mesh;
  InstanceId currentMeshId = 0;
  MeshUserNode meshUserNode;

 private:
  // The convex or triangle mesh shape on the engine's mesh.
  void AttachMeshShape(SimConvexMesh* convexMesh, SimTriangleMesh* triangleMesh, RigidBodyComponent* excluded);
  void ReleasePrivateMesh(SimConvexMesh* convexMesh, SimTriangleMesh* triangleMesh);
};

template <class TransferFunction>
void MeshColliderComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(smoothSphereContacts, kMeshColliderSmoothSphereContactsField);
  transfer.Transfer(convex, kMeshColliderConvexField);
  transfer.Align();
  transfer.Transfer(mesh, kMeshColliderMeshField);
}

}  // namespace orrery
