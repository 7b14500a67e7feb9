// HeightfieldCollider (class 154, a collider): makes a terrain solid. Its
// shape is the physics engine's heightfield shape over the engine copy of
// the terrain data's Heightfield (sample (x, y) with value s at
// (x scale.x, s scale.y / kHeightSampleDivisor, y scale.z) from the entity's
// world position; no rotation, no scale). While it has a shape it is linked
// at the front of the heightfield's users, which rebuild it after every
// edit, resize or rescale and make it drop its shapes before the engine
// heightfield goes. While the runtime plays it can also give every placed
// tree whose prefab carries a capsule collider a static upright capsule of
// its own (made once per build: moving the terrain later moves the
// heightfield, not the capsules, until the shape is made again).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Vector3.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "physics/ColliderBase.h"
#include "core/archive/StoredNames.h"
#include "terrain/Heightfield.h"
#include "terrain/TerrainDataAsset.h"
#include "terrain/TerrainNames.h"

namespace orrery {

class SimActor;
struct ClassInitEntry;

class HeightfieldCollider : public ColliderBase, public HeightfieldUser {
  ORRERY_DECLARE_OBJECT_CLASS(HeightfieldCollider, ColliderBase, 154)
  ORRERY_DECLARE_TRANSFER(HeightfieldCollider)
 public:
  // The shape flags handed to the engine with every heightfield shape (the
  // engine keeps and reads back the bits it does not know).
  static constexpr uint32_t kShapeFlags = 0x120008;
  // The mesh-shape flag word of the shape.
  static constexpr uint32_t kMeshFlags = 1;

  HeightfieldCollider(AllocationLabel label, ObjectCreationMode mode);
  // Releases the shapes and leaves the heightfield's users.
  ~HeightfieldCollider() override;

  static void InitClass();
  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);

  // The terrain data the reference names (null when it names none or
  // another class).
  TerrainDataAsset* GetTerrainData();
  // Another reference than the one held: stored, then the shape is made
  // again. The same one: nothing.
  void SetTerrainData(const ObjectRef& reference);

  // Drops the shapes, then makes the heightfield shape (not on `excluded`),
  // links into the heightfield's users and, while the runtime plays and
  // createTreeColliders is set, makes the tree capsules.
  void Rebuild(RigidBodyComponent* excluded);
  void CreateShape(RigidBodyComponent* excluded) override { Rebuild(excluded); }
  // Releases the heightfield shape and every tree actor, empties the list
  // and leaves the heightfield's users.
  void DestroyShapes();
  void DestroyShape() override { DestroyShapes(); }
  // The base's reaction, then the pose update when a shape exists.
  void OnTransformChanged(int32_t flags) override;
  // The pose update: the heightfield shape to the entity's world position.
  void UpdateShapePose() { ColliderBase::ApplyWorldPose(); }
  // The entity's world position, with no rotation.
  SimPose ComputeWorldPose(TransformComponent& transform) const override;

  // The heightfield's calls.
  void RebuildFromHeightfield(int32_t argument) override;
  void DropHeightfieldShapes() override { DestroyShapes(); }

  const std::vector<SimActor*>& GetTreeActors() const { return instanceActors_; }
  // How many heightfield shapes the collider has made.
  uint32_t GetBuildCount() const { return buildCount_; }
  // 1 / ((width - 1) scale.x), 1 / scale.y, 1 / ((height - 1) scale.z) of
  // the heightfield at the last build ((1, 1, 1) before); each finite.
  const Vector3& GetInverseSize() const { return inverseSize_; }

  ObjectRef terrainData;
  uint8_t createTreeColliders = 1;

 private:
  // One static capsule actor per placed tree whose prototype's prefab has
  // a capsule collider.
  void CreateTreeColliders(TerrainDataAsset& terrain);
  void ReleaseTreeActors();

  std::vector<SimActor*> instanceActors_;
  Vector3 inverseSize_ = Vector3(1.0f, 1.0f, 1.0f);
  uint32_t buildCount_ = 0;
};

template <class TransferFunction>
void HeightfieldCollider::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Align();
  if constexpr (requires { transfer.TransferReferenceAs(terrainData, "", ""); }) {
    transfer.TransferReferenceAs(terrainData, kHeightfieldColliderTerrainDataField, TerrainDataRefTypeName());
  } else {
    transfer.Transfer(terrainData, kHeightfieldColliderTerrainDataField);
  }
  if constexpr (requires { transfer.TransferByteField(nullptr, "", ""); }) {
    // A flag stored under another one-byte type still reads as the byte.
    transfer.TransferByteField(&createTreeColliders, kHeightfieldColliderTreeCollidersField, kUInt8TypeName);
  } else {
    transfer.Transfer(createTreeColliders, kHeightfieldColliderTreeCollidersField);
  }
}

}  // namespace orrery
