/*
 * Places new particles on the surface of a mesh and sends them off along its normals.
 * InitNewParticles gathers the transform into a Frame and the mesh data into a Surface, then picks
 * a vertex or triangle initialiser per particle; these set the energy, choose a surface point and
 * end in Finish, which does the rest. The draws come from one shared stream, so their order
 * decides the result. Only nextVertex carries over between calls, for in-order emission.
 */
#include "particles/legacy/MeshSurfaceEmitter.h"

#include <cstring>

#include "core/math/Matrix4x4.h"
#include "core/objects/ClassRegistration.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "particles/ParticleRandom.h"
#include "particles/ParticleUpdateDriver.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(MeshSurfaceEmitter)

void MeshSurfaceEmitter::RegisterClass() { RegisterConcreteClass<MeshSurfaceEmitter>(); }

MeshSurfaceEmitter::MeshSurfaceEmitter(AllocationLabel label, ObjectCreationMode mode) : EmitterBase(label, mode) {}

void MeshSurfaceEmitter::Reset() {
  EmitterBase::Reset();
  interpolateTriangles = false;
  systematic = false;
  minNormalVelocity = 0.0f;
  maxNormalVelocity = 0.0f;
}

namespace {

float Draw() { return RandomUnitOfWord(XorShiftNext(MeshEmitterRandom())); }

// Copies bytes, so the channel data needs no alignment, and widens the offset before multiplying
// so that it cannot wrap at 32 bits. Nothing is checked here: the index must be below the vertex
// count and the stride must hold a whole vector.
Vector3 ReadVector(const uint8_t* base, uint32_t stride, uint32_t index) {
  Vector3 v;
  std::memcpy(&v, base + static_cast<size_t>(stride) * index, sizeof(v));
  return v;
}

// The cast is unchecked: both hooks must be given a MeshSurfaceEmitter.
InstanceId HookGetMesh(ComponentBase* emitter) { return static_cast<MeshSurfaceEmitter*>(emitter)->GetMesh(); }
void HookSetMesh(ComponentBase* emitter, InstanceId mesh) { static_cast<MeshSurfaceEmitter*>(emitter)->SetMesh(mesh); }

}  // namespace

void InstallMeshSurfaceEmitterHooks() { SetMeshSurfaceEmitterHooks(MeshSurfaceEmitterHooks{&HookGetMesh, &HookSetMesh}); }

// Also overrides the energy an initialiser has already set. Position and velocity are not written.
void MeshSurfaceEmitter::LeaveUnused(LegacyParticle& p) {
  p.energy = 0.0f;
  p.startEnergy = 0.0f;
  p.size = 0.0f;
  p.rotation = 0.0f;
  p.angularVelocity = 0.0f;
  p.color = ColorRGBA32::White();
}

// Takes a point and normal in mesh space. The point is scaled here and rotated further down, while
// the normal matrix already contains the rotation, so n must not be rotated again.
void MeshSurfaceEmitter::Finish(LegacyParticle& p, const Frame& f, const Vector3& pm, const Vector3& nm) {
  const Vector3 w = f.scale.MultiplyVector3(pm);
  const Vector3 n = NormalizeVector3Safe(f.normalMatrix.MultiplyVector3(nm));
  p.position = previousPosition;
  float r = Draw();
  p.position += f.velocity * ((1.0f - r) * f.dt);
  r = Draw();
  p.position += (currentPosition - previousPosition) * r;
  p.position += f.rotation.MultiplyVector3(w);
  r = Draw();
  const float speed = (1.0f - r) * maxNormalVelocity + r * minNormalVelocity;
  p.velocity = n * speed + f.velocity;
  const Vector3 q = RandomInsideUnitSphere(MeshEmitterRandom());
  p.velocity += f.rotation.MultiplyVector3(Vector3(q.x * randomVelocity.x, q.y * randomVelocity.y, q.z * randomVelocity.z));
  if (randomRotation) {
    r = Draw();
    p.rotation = (1.0f - r) * 6.28318530717958647692f;
  } else {
    p.rotation = 0.0f;
  }
  r = Draw();
  p.angularVelocity =
      ((1.0f - r) * randomAngularVelocity - r * randomAngularVelocity + startAngularVelocity) * kDegreesToRadians;
  p.color = ColorRGBA32::White();
  r = Draw();
  p.size = (1.0f - r) * maxSize + r * minSize;
}

void MeshSurfaceEmitter::InitParticleAtVertex(LegacyParticle& p, const Frame& f, const Surface& s, uint32_t vertex) {
  InitParticleEnergy(p, MeshEmitterRandom(), f.dt);
  const Vector3 pm = ReadVector(s.positions, s.positionStride, vertex);
  const Vector3 nm = s.normals != nullptr ? ReadVector(s.normals, s.normalStride, vertex) : Vector3::Zero();
  Finish(p, f, pm, nm);
}

void MeshSurfaceEmitter::InitOnCorners(LegacyParticle& p, const Frame& f, const Surface& s, uint32_t i0, uint32_t i1,
                                       uint32_t i2) {
  // One set of weights serves both position and normal, so the normal belongs to the chosen point.
  // The blended normal can be shorter than its corners; Finish normalises it.
  const Vector3 b = RandomBarycentric(MeshEmitterRandom());
  const Vector3 pm = ReadVector(s.positions, s.positionStride, i0) * b.x +
                     ReadVector(s.positions, s.positionStride, i1) * b.y +
                     ReadVector(s.positions, s.positionStride, i2) * b.z;
  Vector3 nm = Vector3::Zero();
  if (s.normals != nullptr)
    nm = ReadVector(s.normals, s.normalStride, i0) * b.x + ReadVector(s.normals, s.normalStride, i1) * b.y +
         ReadVector(s.normals, s.normalStride, i2) * b.z;
  Finish(p, f, pm, nm);
}

void MeshSurfaceEmitter::InitParticleOnTriangleList(LegacyParticle& p, const Frame& f, const Surface& s,
                                                    uint32_t triangles) {
  InitParticleEnergy(p, MeshEmitterRandom(), f.dt);
  // Triangles are equally likely whatever their area, so finely divided parts of a mesh emit more
  // densely. Triangle 4 reads indices 12, 13 and 14.
  const uint32_t t = static_cast<uint32_t>(RandomRangeInt(MeshEmitterRandom(), 0, static_cast<int32_t>(triangles)));
  const uint32_t i0 = s.indices[3 * t], i1 = s.indices[3 * t + 1], i2 = s.indices[3 * t + 2];
  if (i0 >= s.vertexCount || i1 >= s.vertexCount || i2 >= s.vertexCount) {
    LeaveUnused(p);
    return;
  }
  InitOnCorners(p, f, s, i0, i1, i2);
}

namespace {

// k is the position of the triangle's last corner, so it must be at least 2. A repeated index
// marks the zero-area triangles that join strip sections.
bool UsableStripTriangle(const MeshSurfaceEmitter::Surface& s, uint32_t k) {
  const uint32_t a = s.indices[k - 2], b = s.indices[k - 1], c = s.indices[k];
  return a != b && b != c && a != c && a < s.vertexCount && b < s.vertexCount && c < s.vertexCount;
}

}  // namespace

// A strip of 5 indices holds 3 triangles, ending at k 2, 3 and 4. The caller must ensure at least
// 3 indices and a vertex count above 0. Corner order alternates along a strip, but that does not
// matter here, since the normals come from the vertices.
void MeshSurfaceEmitter::InitParticleOnTriangleStrip(LegacyParticle& p, const Frame& f, const Surface& s) {
  InitParticleEnergy(p, MeshEmitterRandom(), f.dt);
  const int32_t count = static_cast<int32_t>(s.indexCount);
  uint32_t chosen = static_cast<uint32_t>(RandomRangeInt(MeshEmitterRandom(), 2, count));
  bool found = UsableStripTriangle(s, chosen);
  // A degenerate pick: a new draw and a walk forward, at most so many times
  // (a strip of degenerate triangles only would draw for ever).
  for (int32_t attempt = 0; !found && attempt < kMaxStripRedraws; ++attempt) {
    // The walk does not wrap round: a draw behind the last usable triangle finds nothing and costs
    // one attempt.
    for (uint32_t k = static_cast<uint32_t>(RandomRangeInt(MeshEmitterRandom(), 2, count)); k < s.indexCount; ++k) {
      if (UsableStripTriangle(s, k)) {
        chosen = k;
        found = true;
        break;
      }
    }
  }
  // Past the redraws: the first usable triangle, or none at all.
  for (uint32_t k = 2; !found && k < s.indexCount; ++k) {
    if (UsableStripTriangle(s, k)) {
      chosen = k;
      found = true;
    }
  }
  if (!found) {
    // No usable triangle at all: the strip's vertex 0.
    const Vector3 pm = ReadVector(s.positions, s.positionStride, 0);
    Finish(p, f, pm, s.normals != nullptr ? ReadVector(s.normals, s.normalStride, 0) : Vector3::Zero());
    return;
  }
  InitOnCorners(p, f, s, s.indices[chosen - 2], s.indices[chosen - 1], s.indices[chosen]);
}

void MeshSurfaceEmitter::InitNewParticles(LegacyParticleArray& array, const Vector3& velocity,
                                          const Matrix3x3& rotation, uint32_t first) {
  auto* mesh = dynamic_cast<MeshAsset*>(sourceMesh.Resolve());  // another class counts as no mesh
  Frame f;
  f.velocity = velocity;
  f.rotation = rotation;
  f.scale = Matrix3x3::Identity();
  if (TransformComponent* transform = GetTransform()) {
    Matrix4x4 scale;
    transform->GetWorldScaleShearMatrix(scale);
    f.scale.FromMatrix4x4(scale);
  }
  f.normalMatrix = rotation;
  f.normalMatrix.MultiplyInPlace(f.scale);
  // The inverse transpose keeps normals at right angles to an unevenly scaled surface. Scaling x
  // by 2 turns the normal (1, 1, 0) into the direction (0.5, 1, 0), not (2, 1, 0).
  f.normalMatrix.InvertTranspose();
  f.dt = ParticleFrameDelta();

  if (mesh != nullptr && mesh->GetSubMeshCount() > 0 && mesh->GetSubMesh(0).indexCount > 0) {
    LabeledVector<uint16_t> indices{LabeledAllocator<uint16_t>(kLabelTempScratch)};
    mesh->GetSubMeshIndices(indices, 0);
    Surface s;
    // A vertex count of 0 stands for unusable positions; the loop then leaves each record unused
    // instead of reading through the pointer. Missing normals are no obstacle, as the initialisers
    // use a zero normal.
    s.vertexCount = mesh->HasChannel(0) && mesh->GetChannelStride(0) >= sizeof(Vector3) ? mesh->GetVertexCount() : 0;
    s.positions = mesh->GetChannelPointer(0);
    s.positionStride = mesh->GetChannelStride(0);
    if (s.positions == nullptr) s.vertexCount = 0;
    if (mesh->HasChannel(1) && mesh->GetChannelStride(1) >= sizeof(Vector3)) {
      s.normals = mesh->GetChannelPointer(1);
      s.normalStride = mesh->GetChannelStride(1);
    }
    // Borrowed from the scratch vector, so the Surface is valid only within this block.
    s.indices = indices.data();
    s.indexCount = static_cast<uint32_t>(indices.size());
    const MeshTopology topology = mesh->GetSubMesh(0).topology;
    const uint32_t v = s.vertexCount;
    for (uint32_t i = first; i < array.Size(); ++i) {
      LegacyParticle& p = array[i];
      if (v == 0) {
        LeaveUnused(p);
      } else if (systematic) {
        // SetMesh does not reset nextVertex, so it can lie past the end of a smaller mesh. With 3
        // vertices the order is 0, 1, 2, 0, continuing across calls.
        if (nextVertex < 0 || static_cast<uint32_t>(nextVertex) >= v) nextVertex = 0;
        InitParticleAtVertex(p, f, s, static_cast<uint32_t>(nextVertex));
        nextVertex = static_cast<uint32_t>(nextVertex) + 1 >= v ? 0 : nextVertex + 1;
      } else if (interpolateTriangles) {
        if (topology == kMeshTriangleStrip && s.indexCount >= 3)
          InitParticleOnTriangleStrip(p, f, s);
        else if (topology == kMeshTriangles && s.indexCount >= 3)
          InitParticleOnTriangleList(p, f, s, s.indexCount / 3);
        else
          LeaveUnused(p);
      } else {
        // Picks among all vertices, including those no triangle uses, and works for any topology,
        // unlike the triangle modes.
        const uint32_t vertex = static_cast<uint32_t>(RandomRangeInt(MeshEmitterRandom(), 0, static_cast<int32_t>(v)));
        InitParticleAtVertex(p, f, s, vertex);
      }
      info.particleBounds.Encapsulate(p.position);
    }
    return;
  }
  // No mesh or no indices: the emitter's origin, no normal.
  const Vector3 origin = Vector3::Zero();
  // A one-vertex surface lets the usual initialiser run, so these particles still get energy,
  // size, spin and random velocity.
  Surface s;
  s.positions = reinterpret_cast<const uint8_t*>(&origin);
  s.positionStride = sizeof(Vector3);
  s.vertexCount = 1;
  for (uint32_t i = first; i < array.Size(); ++i) {
    InitParticleAtVertex(array[i], f, s, 0);
    info.particleBounds.Encapsulate(array[i].position);
  }
}

}  // namespace orrery
