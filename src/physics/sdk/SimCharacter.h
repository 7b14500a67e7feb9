// Character controllers of the simulation layer: a capsule that is moved by
// displacements through a scene instead of being simulated. Each controller
// owns a kinematic actor with one capsule shape (so bodies, rays and sweeps
// meet it); a move sweeps that capsule through the scene with Bullet's
// convex sweeps (SimActor::LinearSweep) in three passes:
//
//  1. up: by the upward part of the displacement, plus the step offset when
//     the displacement goes sideways (the character lifts to climb steps);
//  2. sideways: along the horizontal part, sliding along what it meets;
//     walkable surfaces (normal at most the slope limit from up) are slid
//     along their plane, steeper ones and walls only sideways, so they
//     stop the climb;
//  3. down: by the downward part plus the lift of the up pass; a walkable
//     surface met here stops the pass and marks the move grounded (flag
//     kSimCharacterCollisionDown), a steep one is slid down.
// A move that lifted and ends higher than it started on a surface that is
// not walkable is made again without the lift, so steep slopes and steps
// higher than the offset cannot be climbed by stepping.
//
// The capsule keeps `skinWidth` between itself and every surface it stops
// at (measured along the surface's normal). Triggers never block. Shapes
// the capsule touches are reported through the hit report, each once per
// move, except other controllers' capsules. Collision flags: 1 sides, 2 up,
// 4 down.
//
// Main thread only (a controller's scene must not be stepping).
#pragma once

#include <cstdint>
#include <vector>

#include "physics/sdk/SimulationLayer.h"

namespace orrery {

class SimCharacter;
class SimCharacterManager;

enum SimCharacterCollisionFlag : uint32_t {
  kSimCharacterCollisionSides = 0x1,
  kSimCharacterCollisionUp = 0x2,
  kSimCharacterCollisionDown = 0x4,
};

// A shape touched by a move.
struct SimCharacterShapeHit {
  SimCharacter* controller = nullptr;
  SimShape* shape = nullptr;
  double worldPosition[3] = {0.0, 0.0, 0.0};  // the point of contact
  Vector3 worldNormal = Vector3::Zero();
  Vector3 direction = Vector3::Zero();  // of the attempted move (unit)
  float length = 0.0f;                  // of the attempted move
};

class SimCharacterHitReport {
 public:
  virtual ~SimCharacterHitReport() = default;
  // Called during SimCharacter::Move; the answer asks for nothing further
  // (0).
  virtual int32_t OnShapeHit(const SimCharacterShapeHit& hit) = 0;
};

struct SimCharacterDesc {
  double position[3] = {0.0, 0.0, 0.0};  // the capsule's centre
  // Cosine of the steepest walkable slope (0: every slope up to vertical).
  float slopeLimit = 0.7071f;
  float skinWidth = 0.1f;
  float stepOffset = 0.5f;
  float radius = 0.5f;
  float height = 1.0f;  // between the centres of the capsule's end spheres
  SimCharacterHitReport* hitReport = nullptr;
  int32_t interactionFlag = 0;  // kept; the capsule never pushes bodies
  uint16_t group = 0;           // the capsule shape's collision group
  void* userData = nullptr;
  // Negative skin width or step offset, radius or height not above 0, a
  // slope value outside [0, 1] or anything not finite.
  bool IsValid() const;
};

class SimCharacter {
 public:
  // Moves by the displacement (groups whose bit is clear in activeGroups
  // are passed through); moves shorter than minDistance leave the capsule
  // where it is. Returns the collision flags.
  uint32_t Move(const Vector3& displacement, uint32_t activeGroups, float minDistance, float sharpness,
                uint32_t* collisionFlags = nullptr);
  void GetPosition(double (&position)[3]) const;
  // False (nothing changes) for values that are not finite.
  bool SetPosition(const double (&position)[3]);
  void SetRadius(float radius);
  void SetHeight(float height);
  void SetStepOffset(float offset);
  float GetRadius() const { return radius_; }
  float GetHeight() const { return height_; }
  float GetStepOffset() const { return stepOffset_; }
  float GetSkinWidth() const { return skinWidth_; }
  float GetSlopeLimit() const { return slopeLimit_; }
  // Off: moves pass through everything and other shapes pass through the
  // capsule.
  void SetCollision(bool on);
  bool GetCollision() const { return collision_; }
  // The scene may have changed under the capsule (queries always look at
  // the scene as it is now, so nothing is cached).
  void ReportSceneChanged() {}
  SimActor* GetActor() const { return actor_; }
  SimScene& GetScene() const { return *scene_; }
  void* userData = nullptr;

 private:
  friend class SimCharacterManager;
  SimCharacter(SimCharacterManager* manager, SimScene* scene, SimActor* actor, const SimCharacterDesc& desc);

  enum class Pass { kUp, kSide, kDown };
  // One pass; returns the normal's y of the surface it stopped on (2 when
  // it stopped on nothing) and the height of its last contact.
  float SweepPass(Vector3& position, Vector3 motion, Pass pass, uint32_t activeGroups, uint32_t& flags,
                  float* contactHeight = nullptr);
  bool NearestBlockingHit(const Vector3& position, const Vector3& motion, uint32_t activeGroups, SimSweepHit& hit);
  void ReportHit(const SimSweepHit& hit);
  void PlaceActor(const Vector3& position);

  SimCharacterManager* manager_;
  SimScene* scene_;
  SimActor* actor_;
  float slopeLimit_;
  float skinWidth_;
  float stepOffset_;
  float radius_;
  float height_;
  bool collision_ = true;
  SimCharacterHitReport* hitReport_;
  // Per move: the attempted move and the shapes reported so far.
  Vector3 moveDirection_ = Vector3::Zero();
  float moveLength_ = 0.0f;
  std::vector<SimShape*> reported_;
  std::vector<SimSweepHit> sweepHits_;
};

// Makes and releases controllers; knows which actors are controllers'.
class SimCharacterManager {
 public:
  SimCharacterManager() = default;
  ~SimCharacterManager();
  SimCharacterManager(const SimCharacterManager&) = delete;
  SimCharacterManager& operator=(const SimCharacterManager&) = delete;

  // Null (reported through the scene's engine) for an invalid descriptor
  // or when the scene refuses the capsule.
  SimCharacter* CreateController(SimScene* scene, const SimCharacterDesc& desc);
  void ReleaseController(SimCharacter* controller);
  // Controllers of a scene that is going away are released with it.
  void ReleaseControllersOf(SimScene* scene);
  uint32_t GetControllerCount() const { return static_cast<uint32_t>(controllers_.size()); }
  bool IsControllerActor(const SimActor* actor) const;

 private:
  std::vector<SimCharacter*> controllers_;
};

}  // namespace orrery
