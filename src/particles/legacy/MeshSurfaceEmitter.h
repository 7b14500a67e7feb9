// The older family's mesh-surface emitter (class 87): new particles start
// at the vertices of a mesh (at random or in order) or at random points of
// its triangles, pushed along the surface normal. The entity's mesh holder
// pushes its mesh in (MeshSurfaceEmitterHooks). All draws come from the
// shared MeshEmitterRandom stream, in a fixed order.
//
// Every index is checked against the vertex count and the strip search is
// bounded; a triangle it cannot use leaves its record with zero energy, so
// the next animation step removes it; a strip without a usable triangle
// emits from vertex 0.
#pragma once

#include "core/objects/ObjectRef.h"
#include "particles/legacy/LegacyEmitter.h"

namespace orrery {

class MeshAsset;

// Redraws of the strip search before it takes the first usable triangle.
inline constexpr int32_t kMaxStripRedraws = 16;

class MeshSurfaceEmitter : public EmitterBase {
  ORRERY_DECLARE_OBJECT_CLASS(MeshSurfaceEmitter, EmitterBase, 87)
  ORRERY_DECLARE_TRANSFER(MeshSurfaceEmitter)
 public:
  MeshSurfaceEmitter(AllocationLabel label, ObjectCreationMode mode);
  void Reset() override;

  void SetMesh(InstanceId mesh) { sourceMesh.instanceId = mesh; }
  InstanceId GetMesh() const { return sourceMesh.instanceId; }

  void InitNewParticles(LegacyParticleArray& particles, const Vector3& velocity, const Matrix3x3& rotation,
                        uint32_t first) override;

  bool interpolateTriangles = false;
  bool systematic = false;
  float minNormalVelocity = 0.0f;
  float maxNormalVelocity = 0.0f;
  int32_t nextVertex = 0;
  ObjectRef sourceMesh;

  // The mesh in the form the initialisers read.
  struct Surface {
    const uint8_t* positions = nullptr;
    uint32_t positionStride = 0;
    const uint8_t* normals = nullptr;
    uint32_t normalStride = 0;
    const uint16_t* indices = nullptr;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
  };

 private:
  struct Frame {
    Vector3 velocity;
    Matrix3x3 rotation;
    Matrix3x3 scale;
    Matrix3x3 normalMatrix;
    float dt;
  };
  void Finish(LegacyParticle& p, const Frame& frame, const Vector3& pm, const Vector3& nm);
  void InitParticleAtVertex(LegacyParticle& p, const Frame& frame, const Surface& s, uint32_t vertex);
  void InitParticleOnTriangleList(LegacyParticle& p, const Frame& frame, const Surface& s, uint32_t triangles);
  void InitParticleOnTriangleStrip(LegacyParticle& p, const Frame& frame, const Surface& s);
  void InitOnCorners(LegacyParticle& p, const Frame& frame, const Surface& s, uint32_t i0, uint32_t i1, uint32_t i2);
  // No usable record: zero energy.
  static void LeaveUnused(LegacyParticle& p);
};

// Installs the mesh holder's hooks for class 87.
void InstallMeshSurfaceEmitterHooks();

template <class TransferFunction>
void MeshSurfaceEmitter::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  // The base's fields end with bytes: a subclass starts aligned.
  transfer.Align();
  transfer.Transfer(interpolateTriangles, kLegacyInterpolateField, 0);
  transfer.Transfer(systematic, kLegacySystematicField, 0);
  transfer.Align();
  transfer.Transfer(minNormalVelocity, kLegacyMinNormalSpeedField, 0);
  transfer.Transfer(maxNormalVelocity, kLegacyMaxNormalSpeedField, 0);
  transfer.Transfer(sourceMesh, kLegacySourceMeshField, 0);
  if constexpr (TransferFunction::kIsReading) {
    for (float* v : {&minNormalVelocity, &maxNormalVelocity}) {
      if (!std::isfinite(*v)) {
        *v = 0.0f;
        NoteRepair(v == &minNormalVelocity ? kLegacyMinNormalSpeedField : kLegacyMaxNormalSpeedField);
      }
    }
  }
}

}  // namespace orrery
