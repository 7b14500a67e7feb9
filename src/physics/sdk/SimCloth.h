// Cloth of the simulation layer: a triangle mesh whose vertices are
// particles held together by stretching links (its edges) and bending links
// (between the far corners of every pair of triangles sharing an edge),
// simulated by Bullet's soft-body solver. A cloth lives in a scene and is
// stepped at the start of each of the scene's internal steps, with the
// scene's gravity when it uses gravity. Pinned vertices (mass 0) stay where
// they are put.
//
// Beyond what Bullet's soft body does on its own, the layer adds:
// - collision of the vertices with the scene's shapes (spheres, boxes,
//   capsules and planes exactly; convex and triangle meshes by a ray along
//   each vertex's motion), with friction, and with a push back on moving
//   bodies when two-way collision is on. The shapes tried are every one
//   whose bounds meet the cloth's, as the scene's broadphase finds them;
// - attachments: vertices on or inside a shape follow it, and may tear off
//   when their links stretch past the attachment tear factor;
// - tearing: a stretching link longer than the tear factor times its rest
//   length splits its first vertex in two, the triangles on the far side of
//   the split taking the new vertex. New vertices name their parent, and
//   no more vertices are made than the capacity given at creation;
// - pressure inside a closed cloth (Bullet's pressure term).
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
  kSimClothPressure = 1,          // the pressure acts
  kSimClothStatic = 2,            // not simulated
  kSimClothDisableCollision = 4,  // the vertices pass through the scene's shapes
  kSimClothSelfCollision = 8,     // kept; the cloth does not collide with itself
  kSimClothGravity = 0x20,        // the scene's gravity acts
  kSimClothBending = 0x40,        // bending links act
  kSimClothDamping = 0x100,       // velocities are damped
  kSimClothCollisionTwoWay = 0x200,  // collisions push moving bodies back
  kSimClothTearable = 0x1000,     // links tear past the tear factor
};

// Attachment flags (SimCloth::AttachToShape).
enum SimClothAttachmentFlag : uint32_t {
  kSimClothAttachTwoWay = 1,   // kept; the shape's body feels nothing
  kSimClothAttachTearable = 2,  // the vertices tear off past the attachment tear factor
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
  float friction = 0.5f;             // [0, 1]
  float pressure = 1.0f;             // >= 0; acts with kSimClothPressure
  float collisionResponse = 0.2f;    // >= 0; acts with kSimClothCollisionTwoWay
  float tearFactor = 1.5f;           // > 1; acts with kSimClothTearable
  float attachmentTearFactor = 1.5f; // > 1
  float attachmentResponse = 0.2f;   // [0, 1]
  uint16_t collisionGroup = 0;       // 0..31
  // The most vertices tearing may leave (at least the mesh's; at most
  // kSimClothMaxVertices); 0 means the mesh's own count.
  uint32_t vertexCapacity = 0;
  void* userData = nullptr;
};

// How far a constrained vertex may leave its target (skinned cloth): within
// `maxDistance` of the target moved `maxDistanceBias` along its normal, and
// outside a sphere of `collisionSphereRadius` centred
// `collisionSphereDistance` behind the target along its normal (a radius or
// distance of 0: no sphere). A maxDistance of 0 holds the vertex on its
// target.
struct SimClothConstraint {
  float maxDistance = 0.0f;
  float maxDistanceBias = 0.0f;
  float collisionSphereRadius = 0.0f;
  float collisionSphereDistance = 0.0f;
};

class SimCloth;
// Called at the end of every step of a cloth (on the thread that steps its
// scene).
using SimClothStepListener = void (*)(SimCloth& cloth, void* context);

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
  // Per vertex, the vertex it was split from by tearing (itself for the
  // mesh's own vertices).
  const std::vector<uint16_t>& GetParentIndices() const { return parents_; }
  uint32_t GetVertexCapacity() const { return vertexCapacity_; }
  // Links torn so far.
  uint32_t GetTearCount() const { return tearCount_; }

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

  // Values that are not finite are ignored; the others are clamped to the
  // ranges of SimClothDesc.
  void SetFriction(float value);
  float GetFriction() const { return friction_; }
  void SetPressure(float value);
  float GetPressure() const { return pressure_; }
  void SetCollisionResponse(float value);
  float GetCollisionResponse() const { return collisionResponse_; }
  void SetTearFactor(float value);
  float GetTearFactor() const { return tearFactor_; }
  void SetAttachmentTearFactor(float value);
  float GetAttachmentTearFactor() const { return attachmentTearFactor_; }
  void SetAttachmentResponse(float value);
  float GetAttachmentResponse() const { return attachmentResponse_; }
  void SetCollisionGroup(uint16_t group) { collisionGroup_ = group < 32 ? group : 0; }

  // Every vertex on or within the cloth's thickness of the shape's surface
  // (or inside it) follows the shape from now on; returns how many. A shape
  // of another scene, a trigger or a released shape attaches nothing.
  uint32_t AttachToShape(SimShape* shape, uint32_t flags);
  // The vertices attached to the shape are free again.
  void DetachFromShape(const SimShape* shape);
  uint32_t GetAttachedVertexCount() const;
  bool IsAttached(uint32_t vertex) const { return vertex < attachments_.size() && attachments_[vertex].shape; }

  // Acceleration added to every free vertex at each step (not finite:
  // ignored).
  void SetExternalAcceleration(const Vector3& acceleration);
  Vector3 GetExternalAcceleration() const { return externalAcceleration_; }
  // A force spread over the vertices within `radius` of `position`,
  // falling off linearly with distance, applied at the next step as an
  // acceleration (force / vertex mass). Values that are not finite or a
  // radius not above 0 are ignored.
  void AddForceAtPosition(const Vector3& force, const Vector3& position, float radius);

  // Skinned cloth. Positions for every vertex at once (velocities cleared);
  // constraint targets, their normals and their limits, one per vertex
  // (shorter spans leave the rest unconstrained; values that are not finite
  // are skipped). Limits without targets do nothing.
  void SetParticlePositions(std::span<const Vector3> positions);
  void SetConstraintPositions(std::span<const Vector3> positions);
  void SetConstraintNormals(std::span<const Vector3> normals);
  void SetConstraintCoefficients(std::span<const SimClothConstraint> constraints);

  void SetStepListener(SimClothStepListener listener, void* context) {
    stepListener_ = listener;
    stepListenerContext_ = context;
  }

  bool IsSleeping() const { return sleeping_; }
  void PutToSleep() { sleeping_ = true; }
  void WakeUp() { sleeping_ = false; }

  void* userData = nullptr;

 private:
  SimCloth(SimScene* scene, const SimClothDesc& desc);
  ~SimCloth();
  bool Build(const SimClothMeshDesc& mesh);
  // Makes the Bullet body from the triangles, the rest positions and the
  // given current positions and velocities.
  void MakeBody(const std::vector<Vector3>& positions, const std::vector<Vector3>& velocities);
  void ApplyMaterials();
  void ApplyAttachments(float timeStep, bool snap);
  void Collide(float timeStep);
  void Constrain(float timeStep);
  void TearAttachments();
  void Tear();
  bool SplitVertex(uint16_t a, uint16_t b, std::vector<Vector3>& positions, std::vector<Vector3>& velocities);

  SimScene* scene_;
  struct Body;
  Body* body_ = nullptr;
  SimClothStepper* stepper_ = nullptr;
  std::vector<uint16_t> indices_;
  std::vector<uint16_t> parents_;
  std::vector<Vector3> restPositions_;
  struct Attachment {
    const SimShape* shape = nullptr;
    Vector3 local = Vector3::Zero();  // in the shape's frame
    uint32_t flags = 0;
  };
  std::vector<Attachment> attachments_;
  std::vector<Vector3> pendingAcceleration_;
  std::vector<Vector3> constraintPositions_;
  std::vector<Vector3> constraintNormals_;
  std::vector<SimClothConstraint> constraints_;  // per vertex, until the next step
  std::vector<float> freeMass_;               // the mass each vertex has when not pinned
  std::vector<SimShape*> nearShapes_;         // the shapes near the cloth, found anew each step
  float stretchingStiffness_ = 1.0f;
  float bendingStiffness_ = 1.0f;
  float damping_ = 0.5f;
  float thickness_ = 0.01f;
  float density_ = 1.0f;
  uint32_t flags_ = kSimClothGravity;
  float friction_ = 0.5f;
  float pressure_ = 1.0f;
  float collisionResponse_ = 0.2f;
  float tearFactor_ = 1.5f;
  float attachmentTearFactor_ = 1.5f;
  float attachmentResponse_ = 0.2f;
  uint16_t collisionGroup_ = 0;
  uint32_t vertexCapacity_ = 0;
  uint32_t solverIterations_ = 5;
  uint32_t tearCount_ = 0;
  Vector3 externalAcceleration_ = Vector3::Zero();
  bool sleeping_ = false;
  bool hasPending_ = false;
  SimClothStepListener stepListener_ = nullptr;
  void* stepListenerContext_ = nullptr;
};

}  // namespace orrery
