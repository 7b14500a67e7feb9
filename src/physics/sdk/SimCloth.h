// Cloth of the simulation layer: a triangle mesh whose vertices are
// particles held together by stretching links (its edges) and bending links
// (between the far corners of every pair of triangles sharing an edge),
// simulated by Bullet's soft-body solver. A cloth lives in a scene and is
// stepped at the start of each of the scene's internal steps, with the
// scene's gravity when it uses gravity. Pinned vertices (mass 0) stay where
// they are put. Collision with the scene's shapes is not simulated yet.
//
// The mesh comes from content, so every count and index is checked before
// it sizes or indexes anything; a refused mesh gives one report and no
// cloth. Parameters outside their range are clamped with one report.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "physics/sdk/SimulationLayer.h"

namespace orrery {

class SimClothStepper;

// Cloth flag word bits.
enum SimClothFlag : uint32_t {
  kSimClothStatic = 2,          // not simulated
  kSimClothGravity = 0x20,      // the scene's gravity acts
  kSimClothBending = 0x40,      // bending links act
  kSimClothDamping = 0x100,     // velocities are damped
};

// The most vertices a cloth may have (its indices are 16-bit).
inline constexpr uint32_t kSimClothMaxVertices = 65536;

struct SimClothMeshDesc {
  // The vertex positions the cloth uses are the first `vertexCount` entries
  // of `points`; its triangles the first `triangleCount` x 3 entries of
  // `indices`.
  std::span<const Vector3> points;
  std::span<const uint16_t> indices;
  uint32_t vertexCount = 0;
  uint32_t triangleCount = 0;
};

struct SimClothDesc {
  SimClothMeshDesc mesh;
  float stretchingStiffness = 1.0f;  // (0, 1]
  float bendingStiffness = 1.0f;     // [0, 1]; acts with kSimClothBending
  float damping = 0.5f;              // [0, 1]; acts with kSimClothDamping
  float thickness = 0.01f;           // > 0
  float density = 1.0f;              // > 0; mass per unit of area
  uint32_t solverIterations = 5;     // 1..100
  uint32_t flags = kSimClothGravity;
  void* userData = nullptr;
};

class SimCloth {
 public:
  // Null with one report when the mesh is refused: no vertices or more than
  // kSimClothMaxVertices, fewer points or indices than the counts name, an
  // index past the vertex count, a point that is not finite, or a density,
  // thickness or iteration count out of range. Stiffness and damping outside
  // their ranges are clamped with one report each.
  static SimCloth* Create(SimScene* scene, const SimClothDesc& desc);
  // Before its scene is released (the cloth leaves the scene's step list).
  static void Release(SimCloth* cloth);

  SimScene& GetScene() const { return *scene_; }

  // Advances the cloth by `timeStep` seconds (the scene does this at each
  // internal step). Nothing happens for a step that is not above 0 and
  // finite, or while the cloth is static or asleep.
  void Step(float timeStep);

  uint32_t GetVertexCount() const;
  Vector3 GetPosition(uint32_t vertex) const;  // zero past the vertex count
  Vector3 GetNormal(uint32_t vertex) const;
  // Copies up to out.size() positions (normals); returns how many.
  size_t ReadPositions(std::span<Vector3> out) const;
  size_t ReadNormals(std::span<Vector3> out) const;
  // The welded simulation mesh's triangles (three indices each).
  const std::vector<uint16_t>& GetIndices() const { return indices_; }

  // A pinned vertex keeps its place (and can be moved by SetPosition).
  // Out-of-range vertices are ignored.
  void SetPinned(uint32_t vertex, bool pinned);
  bool IsPinned(uint32_t vertex) const;
  void SetPosition(uint32_t vertex, const Vector3& position);

  // Setters clamp (with one report) like Create.
  void SetStretchingStiffness(float value);
  float GetStretchingStiffness() const { return stretchingStiffness_; }
  void SetBendingStiffness(float value);
  float GetBendingStiffness() const { return bendingStiffness_; }
  void SetDamping(float value);
  float GetDamping() const { return damping_; }
  void SetThickness(float value);  // refused (reported) unless above 0 and finite
  float GetThickness() const { return thickness_; }
  float GetDensity() const { return density_; }

  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags);

  // Acceleration added to every free vertex at each step (not finite:
  // ignored).
  void SetExternalAcceleration(const Vector3& acceleration);
  Vector3 GetExternalAcceleration() const { return externalAcceleration_; }
  // A force spread over the vertices within `radius` of `position`,
  // falling off linearly with distance, applied at the next step as an
  // acceleration (force / vertex mass). Values that are not finite or a
  // radius not above 0 are ignored.
  void AddForceAtPosition(const Vector3& force, const Vector3& position, float radius);

  bool IsSleeping() const { return sleeping_; }
  void PutToSleep() { sleeping_ = true; }
  void WakeUp() { sleeping_ = false; }

  void* userData = nullptr;

 private:
  SimCloth(SimScene* scene, const SimClothDesc& desc);
  ~SimCloth();
  bool Build(const SimClothMeshDesc& mesh);
  void ApplyMaterials();

  SimScene* scene_;
  struct Body;
  Body* body_ = nullptr;
  SimClothStepper* stepper_ = nullptr;
  std::vector<uint16_t> indices_;
  std::vector<Vector3> pendingAcceleration_;  // per vertex, until the next step
  std::vector<float> freeMass_;               // the mass each vertex has when not pinned
  float stretchingStiffness_ = 1.0f;
  float bendingStiffness_ = 1.0f;
  float damping_ = 0.5f;
  float thickness_ = 0.01f;
  float density_ = 1.0f;
  uint32_t flags_ = kSimClothGravity;
  Vector3 externalAcceleration_ = Vector3::Zero();
  bool sleeping_ = false;
  bool hasPending_ = false;
};

}  // namespace orrery
