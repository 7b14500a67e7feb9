// A shape of an actor (SimulationLayer.h describes the layer).
#pragma once

#include <cstdint>
#include <vector>

#include "physics/sdk/SimDeclarations.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

class SimShape {
 public:
  SimActor& GetActor() const { return *actor_; }
  SimShapeKind GetKind() const { return kind_; }
  void* userData = nullptr;

  SimPose GetLocalPose() const { return localPose_; }
  void SetLocalPose(const SimPose& pose);
  // The shape's world placement (actor pose x local pose).
  SimPose GetGlobalPose() const;

  uint32_t GetFlags() const { return flags_; }
  void SetFlag(uint32_t flag, bool on);
  bool IsTrigger() const { return (flags_ & kSimShapeTriggerMask) != 0; }

  // Casts the ray from `from` to `to` against this shape alone (at its world
  // pose); false when it misses or the points are not finite. The engine's
  // usual cast against a convex shape lands on rounded surfaces but answers
  // nothing for a ray that starts within about a centimetre of the shape
  // (it takes the start as touching and finds no normal); with
  // `fromNearSurface` its other convex cast is used, which answers there
  // too (and may stop short of a rounded surface). Other kinds ignore it.
  bool Raycast(const Vector3& from, const Vector3& to, SimRayHit& hit, bool fromNearSurface = false) const;

  uint16_t GetGroup() const { return group_; }
  // Groups 32 and above are refused (reported).
  void SetGroup(uint16_t group);
  uint16_t GetMaterial() const { return material_; }
  // An index without a material counts as 0.
  void SetMaterial(uint16_t index);

  // World axis-aligned bounds.
  void GetWorldBounds(Vector3& minimum, Vector3& maximum) const;

  // Sizes; values not finite or not above 0 are refused (reported).
  Vector3 GetHalfExtents() const { return halfExtents_; }
  void SetHalfExtents(const Vector3& halfExtents);
  float GetRadius() const { return radius_; }
  void SetRadius(float radius);
  float GetHeight() const { return height_; }
  void SetHeight(float height);
  float GetDensity() const { return density_; }
  // Mesh shapes: their mesh (null for other kinds) and flag word.
  SimConvexMesh* GetConvexMesh() const { return convexMesh_; }
  SimTriangleMesh* GetTriangleMesh() const { return triangleMesh_; }
  uint32_t GetMeshFlags() const { return meshFlags_; }
  // Heightfield shapes: their heightfield (null for other kinds) and the
  // values of their description.
  SimHeightfield* GetHeightfield() const { return heightfield_; }
  float GetHeightScale() const { return heightScale_; }
  float GetRowScale() const { return rowScale_; }
  float GetColumnScale() const { return columnScale_; }
  uint16_t GetMaterialIndexHighBits() const { return materialIndexHighBits_; }
  uint16_t GetHoleMaterial() const { return holeMaterial_; }
  // The scene material a contact on heightfield cell (row, column) uses:
  // the shape's own material when it has one (not 0), else the high bits
  // with the material the cell's sample word carries for its `second` or
  // first triangle. Other kinds: the shape's material.
  uint16_t ContactMaterial(uint32_t row, uint32_t column, bool second) const;

 private:
  friend class SimActor;
  friend class SimScene;
  friend struct SimInternals;
  friend class SimHeightfield;
  SimShape(SimActor* actor, const SimShapeDesc& desc);
  ~SimShape();
  bool BuildGeometry();

  SimActor* actor_;
  SimShapeKind kind_;
  SimPose localPose_;
  uint32_t flags_;
  uint16_t group_;
  uint16_t material_;
  float density_;
  float mass_;
  Vector3 halfExtents_;
  float radius_;
  float height_;
  Vector3 planeNormal_;
  float planeDistance_;
  SimConvexMesh* convexMesh_ = nullptr;
  SimTriangleMesh* triangleMesh_ = nullptr;
  uint32_t meshFlags_ = 0;
  SimHeightfield* heightfield_ = nullptr;
  float heightScale_ = 1.0f;
  float rowScale_ = 1.0f;
  float columnScale_ = 1.0f;
  uint16_t materialIndexHighBits_ = 0;
  uint16_t holeMaterial_ = 0;
  btCollisionShape* geometry_ = nullptr;
  // A heightfield's Bullet shape inside geometry_ (a one-child compound
  // that places it; SimulationLayer.h).
  btCollisionShape* innerGeometry_ = nullptr;
  // Where innerGeometry_ stands in the shape's frame.
  SimPose innerPlacement_;
  // Trigger shapes: their own collision object.
  btCollisionObject* sensor_ = nullptr;
  // Pair-flag entries in the scene that name this shape.
  uint32_t pairFlagEntries_ = 0;
};

}  // namespace orrery
