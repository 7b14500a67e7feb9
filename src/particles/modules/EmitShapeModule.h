// EmitShapeModule: where a new particle starts relative to the emitter and
// which way it leaves: from a ball or sphere, a half ball or half sphere
// (z >= 0), the base disc or rim of a cone (facing +z), a cone's volume or
// the volume's rim, a box, or a mesh's vertices, edges or triangles. It runs
// right after the start values put every new particle at the emitter's
// origin with the forward direction, and it widens the settings bounds by
// every place a new particle can reach.
//
// Stored form (layout version 2): the module base, the kind, radius, angle,
// length, the box's three edge lengths, the mesh sampling mode, the mesh
// reference and the random-direction byte, then alignment to 4. A
// version-1 cone read by name gets random direction set.
//
// The record draws from its own stream, never stored, reseeded with the
// start values. While it names a mesh it is on that mesh's users list: the
// effect rebuilds the cache when the mesh changes and forgets the mesh when
// it goes away.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Vector3.h"
#include "core/objects/ObjectRef.h"
#include "mesh/MeshAsset.h"
#include "particles/ParticleRandom.h"
#include "particles/modules/MeshEmissionCache.h"
#include "particles/modules/ParticleModule.h"

namespace orrery {

class Matrix4x4;
class ObjectBase;
class ParticleBuffer;
struct EffectPlaybackSettings;
struct EffectRuntimeState;

enum EmitShapeKind : int32_t {
  kShapeSphere = 0,
  kShapeSphereSurface = 1,
  kShapeHemisphere = 2,
  kShapeHemisphereSurface = 3,
  kShapeCone = 4,
  kShapeBox = 5,
  kShapeMesh = 6,
  kShapeConeRim = 7,
  kShapeConeVolume = 8,
  kShapeConeVolumeRim = 9,
  kShapeKindCount = 10,
};

enum MeshEmitMode : int32_t {
  kMeshEmitVertex = 0,
  kMeshEmitEdge = 1,
  kMeshEmitTriangle = 2,
};

inline constexpr int32_t kEmitShapeVersion = 2;
inline constexpr float kDefaultShapeAngle = 25.0f;
inline constexpr float kDefaultShapeLength = 5.0f;
inline constexpr float kMaxShapeHalfAngle = 90.0f;
// A radius not above the threshold becomes the minimum radius.
inline constexpr float kShapeRadiusThreshold = 1e-4f;
inline constexpr float kMinShapeRadius = 0.01f;
// The lowest z a cone's volume reaches: its base plane.
inline constexpr float kConeVolumeLowestZ = 0.0f;
// A rim point or rotation axis not longer than this takes its fallback.
inline constexpr float kShapeTinyLength = 1e-6f;
inline constexpr Vector2 kRimFallbackPoint = Vector2(1.0f, 0.0f);
// The axis new particles turn about when neither the direction nor the
// position gives one: the up axis.
inline constexpr Vector3 kRotationAxisFallback = Vector3(0.0f, 1.0f, 0.0f);

class EmitShapeModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kEmitShapeTypeName;
  EmitShapeModule() : ParticleModule(true) {}
  ~EmitShapeModule() override;
  // The mesh link and cache are the record's own: a copy starts without.
  EmitShapeModule(const EmitShapeModule& other);
  EmitShapeModule& operator=(const EmitShapeModule& other);

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer);

  // Kind and mode into range, the angle into [0, 90], a radius not above
  // the threshold raised to the minimum, lengths and box sizes not above 0
  // (or not numbers) made 0.
  void Validate();
  // Leaves the previous mesh's users, resolves the mesh (another class
  // counts as none) and joins its users, rebuilds the cache and reseeds.
  void Prepare(ObjectBase* owner, const EffectPlaybackSettings& settings);
  void Seed(const EffectPlaybackSettings& settings);
  void ForgetMesh();
  // The cache from the resolved mesh; a mesh without readable vertex data
  // or with refused indices is reported once per record.
  void RebuildMeshCache();
  // Moves and turns the particles [first, count).
  void Spawn(const EffectRuntimeState& state, ParticleBuffer& buffer, const Matrix4x4& spawnMatrix, uint32_t first);
  // Widens the box by every place a new particle reaches.
  void ComputeEmissionBounds(MinMaxBox& box, const Vector3& scale, float nearDistance, float farDistance) const;

  const MeshAsset* GetMeshObject() const { return meshObject_; }
  const MeshEmissionCache& GetMeshCache() const { return cache_; }

  int32_t kind = kShapeCone;
  float radius = 1.0f;
  float angle = kDefaultShapeAngle;
  float length = kDefaultShapeLength;
  Vector3 boxSize = Vector3(1.0f, 1.0f, 1.0f);
  int32_t meshMode = kMeshEmitVertex;
  ObjectRef mesh;
  bool randomDirection = false;
  XorShiftRandom random;

 private:
  void Place(const EffectRuntimeState& state, ParticleBuffer& buffer, const Matrix4x4& m, uint32_t i, Vector3 p,
             Vector3 d, bool randomize);
  void Report(const char* text);

  MeshAsset* meshObject_ = nullptr;
  MeshEmissionCache cache_;
  MeshUserNode userNode_;
  bool reported_ = false;
};

template <class TransferFunction>
void EmitShapeModule::Transfer(TransferFunction& transfer) {
  transfer.SetVersion(kEmitShapeVersion);
  TransferBase(transfer);
  transfer.Transfer(kind, kShapeKindField);
  transfer.Transfer(radius, kShapeRadiusField);
  transfer.Transfer(angle, kShapeAngleField);
  transfer.Transfer(length, kShapeLengthField);
  transfer.Transfer(boxSize.x, kShapeBoxFields[0]);
  transfer.Transfer(boxSize.y, kShapeBoxFields[1]);
  transfer.Transfer(boxSize.z, kShapeBoxFields[2]);
  transfer.Transfer(meshMode, kShapeMeshModeField);
  transfer.Transfer(mesh, kShapeMeshField);
  transfer.Transfer(randomDirection, kShapeRandomDirectionField);
  transfer.Align();
  if constexpr (TransferFunction::kIsNamedReading) {
    if (transfer.StoredVersionEquals(1) && kind == kShapeCone) randomDirection = true;
  }
}

}  // namespace orrery
