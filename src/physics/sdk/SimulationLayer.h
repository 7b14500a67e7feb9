// The simulation layer: the rigid-body engine the physics components are
// written against (an engine object with numbered parameters, scenes,
// actors, shapes, materials and reports), built on Bullet 3. Only the
// layer's own sources include Bullet; components, the physics world and the
// tests see the classes below.
//
// How the layer maps onto Bullet
// ------------------------------
// | Here                                | Bullet                                                        |
// |-------------------------------------|---------------------------------------------------------------|
// | SimEngine (version word, allocator, | no engine object: the engine owns the scenes, the numbered    |
// |  output stream, descriptor)         | parameters and the process-wide hooks; the allocator becomes  |
// |                                     | btAlignedAllocSetCustom(Aligned) (first engine of the         |
// |                                     | process); the descriptor's words size a hardware accelerator  |
// |                                     | and are only kept                                              |
// | SimScene                            | btDiscreteDynamicsWorld over btDbvtBroadphase,                 |
// |                                     | btCollisionDispatcher, btSequentialImpulseConstraintSolver     |
// | scene gravity                       | btDiscreteDynamicsWorld::setGravity                            |
// | timing kVariable / kFixed           | stepSimulation(dt, 0) / stepSimulation(dt, maxSubSteps,        |
// |                                     | maxTimestep)                                                   |
// | Simulate(0)                         | no step: the collision pass alone refreshes contacts and      |
// |                                     | reports, so a zero (or refused: NaN, infinite, negative) time  |
// |                                     | step never reaches Bullet's solver                             |
// | Simulate + FetchResults             | Bullet steps synchronously inside FetchResults; the reports   |
// |                                     | run there, after the step                                      |
// | actor, static                       | btCollisionObject (CF_STATIC_OBJECT)                           |
// | actor, dynamic / kinematic          | btRigidBody (kinematic: CF_KINEMATIC_OBJECT, mass 0 for       |
// |                                     | Bullet, moved by setting its transform)                        |
// | actor's shapes                      | one shape at the mass frame is the body's shape; several, or  |
// |                                     | one at an offset, a btCompoundShape; none, btEmptyShape       |
// | actor pose vs mass frame            | Bullet bodies sit at their centre of mass: body transform =   |
// |                                     | actor pose x mass local pose, children are placed relative to |
// |                                     | the mass frame                                                 |
// | trigger shape                       | a btCollisionObject of its own with CF_NO_CONTACT_RESPONSE,   |
// |                                     | following its actor before every internal step               |
// | shape kinds box / sphere / capsule  | btBoxShape / btSphereShape / btCapsuleShape (y axis) /        |
// |  / plane                            | btStaticPlaneShape (static actors only)                        |
// | shape group (0..31) and the group   | broadphase proxy group = bits of the object's layers, mask =  |
// |  collision flags                    | their rows of the scene's 32 x 32 matrix; a filter callback   |
// |                                     | adds the rules below; compound children are filtered one by   |
// |                                     | one (gCompound(Compound)ChildShapePairCallback). A matrix      |
// |                                     | change refreshes every proxy                                   |
// | static vs static, kinematic vs      | filtered out (no pair); trigger vs trigger too                 |
// |  static, an actor vs itself         |                                                               |
// | shape pair flag 1 (ignore)          | the same filter, per shape pair                               |
// | actor flag: disable collision /     | no proxy pairs / CF_NO_CONTACT_RESPONSE                        |
// |  disable response                   |                                                               |
// | materials (per scene, index 0 the   | cp.m_combinedFriction / m_combinedRestitution written by      |
// |  default) and combine modes         | gContactAddedCallback for objects with a shape of another     |
// |                                     | material (CF_CUSTOM_MATERIAL_CALLBACK); the larger mode of    |
// |                                     | the two wins. Objects all of material 0 carry the square root |
// |                                     | of material 0 combined with itself as their own friction and  |
// |                                     | restitution, so Bullet's product gives the same value without |
// |                                     | the callback                                                   |
// | static and dynamic friction         | Bullet has one friction coefficient per contact: the          |
// |                                     | combined dynamic friction. Static friction is kept and read   |
// |                                     | back but does not act                                          |
// | anisotropic friction                | kept and read back; not applied (Bullet's anisotropic        |
// |                                     | friction scales per object, not per material direction)        |
// | restitution                         | clamped to [0, 1]; Bullet's solver bounces by it (at the     |
// |                                     | player's 20 ms step a drop rebounds to e^2 of its height;     |
// |                                     | much shorter steps bounce lower: Bullet's speculative         |
// |                                     | contacts take the last gap off the bounce)                     |
// | a material without friction         | Bullet lets boxes resting on it jitter and sink slowly: the   |
// |                                     | scenes' default material has friction                          |
// | parameter 1, contact offset         | distance up to which a manifold point counts as touching for  |
// |                                     | contact reports; collision margins stay Bullet's (inside the  |
// |                                     | shapes, they change no size)                                   |
// | parameters 2 and 3, sleep speeds    | btRigidBody::setSleepingThresholds(sqrt(p2), sqrt(p3)) of    |
// |  (squared)                          | bodies that follow the defaults, also when changed later      |
// | parameter 4, bounce threshold       | btContactSolverInfo::m_restitutionVelocityThreshold = -p4     |
// |  (negated)                          | (at least 0), in every scene                                   |
// | parameter 7, max angular speed      | Bullet has none: the layer clamps angular velocities before  |
// |                                     | every internal step                                            |
// | parameter 8, continuous collision   | btRigidBody::setCcdMotionThreshold / setCcdSweptSphereRadius  |
// |                                     | for bodies that ask for it; 73 and 98 are only kept            |
// | linear and angular damping          | Bullet's damping is a per-second factor clamped to [0, 1]:   |
// |                                     | the layer keeps Bullet's at 0 and applies                     |
// |                                     | v *= max(0, 1 - damping x dt) before every internal step       |
// | solver iterations (per actor)       | Bullet has one count per world: the largest count of the      |
// |                                     | scene's dynamic actors                                         |
// | body flags: gravity off, frozen     | BT_DISABLE_WORLD_GRAVITY with zero body gravity; linear and   |
// |  axes, kinematic                    | angular factors; CF_KINEMATIC_OBJECT + DISABLE_DEACTIVATION   |
// | sleeping, wake up                   | activation states ISLAND_SLEEPING / ACTIVE_TAG; the delay     |
// |                                     | before sleep is Bullet's process-wide gDeactivationTime, set  |
// |                                     | once to kSimSleepDelaySeconds                                  |
// | force modes                         | applyCentralForce/Impulse (at a point: applyForce/Impulse);   |
// |                                     | velocity changes and accelerations are scaled by the mass     |
// |                                     | (torques by the inertia tensor); the smooth forms act at once |
// | contact report (per actor pair)     | the dispatcher's manifolds after the step, grouped by actor   |
// |                                     | pair; started / ended by comparing with the previous step;    |
// |                                     | forces = applied impulses / dt. Pairs whose bodies all sleep  |
// |                                     | keep their state without reports                               |
// | trigger report                      | manifolds of the trigger objects (points at separation <= 0), |
// |                                     | compared with the previous step                                |
// | actor groups and their pair flags   | the layer's own table: which contact events a pair reports   |
// | an actor's linear sweep             | btCollisionWorld::convexSweepTest per solid shape (its world  |
// |                                     | pose moved by the motion); hits filtered by the layer's rules |
// |                                     | and merged per shape hit                                       |
// | joint break limits                  | Bullet's breaking threshold left infinite; the scene's solver |
// |                                     | (a btSequentialImpulseConstraintSolver) sums each joint's     |
// |                                     | linear and angular row impulses after every solve and breaks  |
// |                                     | it past its max force or max torque (SimJoint.cpp)            |
// | counts of a scene                   | actors, joints and cloths the layer holds                      |
// | cloth                               | btSoftBody stepped by the layer (SimCloth.h), with collision,  |
// |                                     | attachments and tearing of its own                             |
//
// Threads: a scene is used by one thread at a time (scenes are
// independent, so several scenes may step on several threads); the engine's
// parameters and scene list belong to the main thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "physics/sdk/SimTypes.h"

// Bullet's classes, used by pointer only.
class btCollisionObject;
class btCollisionShape;
class btCompoundShape;
class btRigidBody;
class btDiscreteDynamicsWorld;
class btDefaultCollisionConfiguration;
class btCollisionDispatcher;
class btBroadphaseInterface;
class btSequentialImpulseConstraintSolver;
class btTriangleIndexVertexArray;
class btTypedConstraint;
class btOptimizedBvh;
struct btOverlapFilterCallback;

namespace orrery {

class SimEngine;
class SimScene;
class SimActor;
class SimShape;
class SimMaterial;
class SimCloth;

// How long a body stays below its sleep speeds before it sleeps.
inline constexpr float kSimSleepDelaySeconds = 0.4f;
// The fewest solver passes of a scene that holds joints.
inline constexpr int32_t kSimJointSolverIterations = 20;
// The margin by which Bullet grows convex mesh shapes.
inline constexpr float kSimConvexMeshMargin = 0.004f;
// The index CreateMaterial gives when it refuses.
inline constexpr uint16_t kSimNoMaterial = 0xFFFF;
// Collision groups (shape groups) and actor groups the layer keeps tables for.
inline constexpr uint16_t kSimGroupCount = 32;

// ---------------------------------------------------------------------------

class SimEngine {
 public:
  // Null when the version word is not kSimVersionWord or either object is
  // missing.
  static SimEngine* Create(uint32_t versionWord, SimAllocator* allocator, SimOutputStream* output,
                           const SimEngineDesc& desc);
  // Releases every scene still alive, then the engine.
  void Release();

  SimScene* CreateScene(const SimSceneDesc& desc);
  void ReleaseScene(SimScene* scene);
  const std::vector<SimScene*>& GetScenes() const { return scenes_; }

  // False (reported) for numbers outside 0..127 and for values the
  // parameter cannot take (not finite; offsets and speeds not above 0;
  // sleep speeds below 0); the parameter then keeps its value.
  bool SetParameter(int32_t number, float value);
  // 0 for numbers outside 0..127.
  float GetParameter(int32_t number) const;

  // --- Meshes (SimMesh.cpp) ---
  // Cooking: the mesh written into `out` as Bullet's serialised shape (a
  // ".bullet" image: header, the shape's chunk, its arrays and Bullet's type
  // description), docs/cooked-collision-meshes.md. False (reported) for
  // points that are not finite, indices past the points, no triangles, or a
  // hull without volume.
  bool CookTriangleMesh(const SimTriangleMeshDesc& desc, SimStream& out);
  bool CookConvexMesh(const SimConvexMeshDesc& desc, SimStream& out);
  // Reads a cooked mesh from the stream's readable bytes; null (reported)
  // when they do not parse as a cooked mesh of that kind or describe an
  // unusable one.
  SimTriangleMesh* CreateTriangleMesh(SimStream& in);
  SimConvexMesh* CreateConvexMesh(SimStream& in);
  // Refused (reported) while shapes use the mesh.
  bool ReleaseTriangleMesh(SimTriangleMesh* mesh);
  bool ReleaseConvexMesh(SimConvexMesh* mesh);
  // Whether the mesh is one of this engine's (not released).
  bool HoldsTriangleMesh(const void* mesh) const;
  bool HoldsConvexMesh(const void* mesh) const;
  uint32_t GetTriangleMeshCount() const { return static_cast<uint32_t>(triangleMeshes_.size()); }
  uint32_t GetConvexMeshCount() const { return static_cast<uint32_t>(convexMeshes_.size()); }

  const SimEngineDesc& GetDesc() const { return desc_; }
  SimAllocator& GetAllocator() const { return *allocator_; }
  SimOutputStream& Output() const { return *output_; }
  void ReportError(int32_t code, const char* message, const char* file, int32_t line) const;

 private:
  SimEngine(SimAllocator* allocator, SimOutputStream* output, const SimEngineDesc& desc);
  ~SimEngine();

  SimAllocator* allocator_;
  SimOutputStream* output_;
  SimEngineDesc desc_;
  float parameters_[kSimParameterCount] = {};
  std::vector<SimScene*> scenes_;
  std::vector<SimTriangleMesh*> triangleMeshes_;
  std::vector<SimConvexMesh*> convexMeshes_;
};

// ---------------------------------------------------------------------------

// A triangle mesh the engine made from a cooked stream: its points and
// triangles, and Bullet's mesh and bounding-volume tree that every shape
// made from it shares.
class SimJoint;

// A joint between two actors (or an actor and the world). Built on Bullet's
// btGeneric6DofSpring2Constraint (six-axis joints: each axis locked,
// limited or free; position drives are its springs, velocity drives its
// motors; the slerp drive, which Bullet lacks, is the three angular springs
// aimed at the drive orientation's angles) or on forces the layer applies
// before every internal step (distance joints). Breaking: after each
// internal step's solve, the force the joint's linear rows carried is
// measured against its max force and the torque its angular rows carried
// against its max torque; a joint past either breaks, and is reported after
// the step with the force (or, when only the torque was too much, the
// torque) that broke it.
class SimJoint {
 public:
  SimScene& GetScene() const { return *scene_; }
  SimJointKind GetKind() const { return desc_.kind; }
  // kSimJointActive, or kSimJointBroken (also once an actor is released).
  int32_t GetState() const { return state_; }
  void* userData = nullptr;

  // The joint's current settings (actors, frames, limits, drives, targets).
  void SaveToDesc(SimJointDesc& desc) const { desc = desc_; }
  // Applies a descriptor of the same kind and actors; false (reported) when
  // it is not valid (its frames or values not finite, limits out of order).
  bool LoadFromDesc(const SimJointDesc& desc);
  void SetBreakLimits(float maxForce, float maxTorque);
  void SetDriveOrientation(const Quaternion& orientation);
  void SetDriveAngularVelocity(const Vector3& velocity);
  void SetDrivePosition(const Vector3& position);
  void SetDriveLinearVelocity(const Vector3& velocity);
  // The rotation of end 0 relative to end 1 about the joint's axis
  // (radians), and the relative angular speed about it.
  float GetTwistAngle() const;
  float GetTwistVelocity() const;
  // The joint frame's x axis and origin in the world, as end 0 sees them.
  Vector3 GetWorldAxis() const;
  Vector3 GetWorldAnchor(int end) const;

 private:
  friend class SimScene;
  friend struct SimInternals;
  SimJoint(SimScene* scene, const SimJointDesc& desc);
  ~SimJoint();
  void Build();
  void Apply();
  void Detach();
  void WakeActors();

  SimScene* scene_;
  SimJointDesc desc_;
  int32_t state_ = kSimJointActive;
  bool breakReported_ = false;
  float breakValue_ = 0.0f;  // the force or torque that broke it
  btTypedConstraint* constraint_ = nullptr;
};

class SimTriangleMesh {
 public:
  uint32_t GetPointCount() const { return static_cast<uint32_t>(points_.size()); }
  uint32_t GetTriangleCount() const { return static_cast<uint32_t>(indices_.size() / 3); }
  const std::vector<Vector3>& GetPoints() const { return points_; }
  const std::vector<int32_t>& GetIndices() const { return indices_; }
  // Shapes made from the mesh and not yet released.
  uint32_t GetShapeCount() const { return shapeCount_; }
  // Hits on the mesh name triangles and barycentric weights of the mesh
  // its points came from: `sourceTriangles[k]` is the number there of
  // triangle k (an empty list, or one of another length: the same
  // numbers), and with `reversedWinding` the triangles here turn the other
  // way (their second and third corners exchanged).
  void SetSourceTriangles(std::vector<uint32_t> sourceTriangles, bool reversedWinding);
  uint32_t GetSourceTriangle(uint32_t triangle) const {
    return triangle < sourceTriangles_.size() ? sourceTriangles_[triangle] : triangle;
  }
  bool HasReversedWinding() const { return reversedWinding_; }

 private:
  friend class SimEngine;
  friend class SimShape;
  friend struct SimInternals;
  SimTriangleMesh() = default;
  ~SimTriangleMesh();
  std::vector<Vector3> points_;
  std::vector<int32_t> indices_;
  std::vector<uint32_t> sourceTriangles_;
  bool reversedWinding_ = false;
  btTriangleIndexVertexArray* array_ = nullptr;
  btOptimizedBvh* tree_ = nullptr;
  uint32_t shapeCount_ = 0;
};

// A convex mesh the engine made from a cooked stream: the hull's points,
// and its volume, centroid and inertia (for a mass of 1, about the
// centroid, on the mesh's axes).
class SimConvexMesh {
 public:
  uint32_t GetPointCount() const { return static_cast<uint32_t>(points_.size()); }
  const std::vector<Vector3>& GetPoints() const { return points_; }
  float GetVolume() const { return volume_; }
  Vector3 GetCentroid() const { return centroid_; }
  Vector3 GetUnitInertia() const { return unitInertia_; }
  uint32_t GetShapeCount() const { return shapeCount_; }

 private:
  friend class SimEngine;
  friend class SimShape;
  friend struct SimInternals;
  SimConvexMesh() = default;
  std::vector<Vector3> points_;
  float volume_ = 0.0f;
  Vector3 centroid_ = Vector3::Zero();
  Vector3 unitInertia_ = Vector3::Zero();
  uint32_t shapeCount_ = 0;
};

// ---------------------------------------------------------------------------

class SimMaterial {
 public:
  uint16_t GetIndex() const { return index_; }
  // False (reported, nothing changes) for a descriptor with values that are
  // not finite, negative frictions or combine modes outside 0..3.
  bool LoadFromDesc(const SimMaterialDesc& desc);
  void SaveToDesc(SimMaterialDesc& desc) const { desc = desc_; }

  void SetDynamicFriction(float value);
  float GetDynamicFriction() const { return desc_.dynamicFriction; }
  void SetStaticFriction(float value);
  float GetStaticFriction() const { return desc_.staticFriction; }
  // Clamped to [0, 1].
  void SetRestitution(float value);
  float GetRestitution() const { return desc_.restitution; }
  void SetDynamicFrictionV(float value);
  float GetDynamicFrictionV() const { return desc_.dynamicFrictionV; }
  void SetStaticFrictionV(float value);
  float GetStaticFrictionV() const { return desc_.staticFrictionV; }
  void SetAnisotropyDirection(const Vector3& direction);
  Vector3 GetAnisotropyDirection() const { return desc_.anisotropyDirection; }
  void SetFlags(uint32_t flags);
  uint32_t GetFlags() const { return desc_.flags; }
  void SetFrictionCombineMode(int32_t mode);
  int32_t GetFrictionCombineMode() const { return desc_.frictionCombineMode; }
  void SetRestitutionCombineMode(int32_t mode);
  int32_t GetRestitutionCombineMode() const { return desc_.restitutionCombineMode; }

 private:
  friend class SimScene;
  SimMaterial(SimScene* scene, uint16_t index) : scene_(scene), index_(index) {}
  SimScene* scene_;
  uint16_t index_;
  SimMaterialDesc desc_;
};

// ---------------------------------------------------------------------------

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
  // pose); false when it misses or the points are not finite.
  bool Raycast(const Vector3& from, const Vector3& to, SimRayHit& hit) const;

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

 private:
  friend class SimActor;
  friend class SimScene;
  friend struct SimInternals;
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
  btCollisionShape* geometry_ = nullptr;
  // Trigger shapes: their own collision object.
  btCollisionObject* sensor_ = nullptr;
  // Pair-flag entries in the scene that name this shape.
  uint32_t pairFlagEntries_ = 0;
};

// ---------------------------------------------------------------------------

class SimActor {
 public:
  SimScene& GetScene() const { return *scene_; }
  bool IsDynamic() const { return body_ != nullptr; }
  void* userData = nullptr;

  // Pose (of the actor's frame, not of its mass frame).
  SimPose GetGlobalPose() const;
  Vector3 GetGlobalPosition() const { return GetGlobalPose().position; }
  Quaternion GetGlobalOrientation() const { return GetGlobalPose().rotation; }
  // Teleports: no velocity results. Non-finite values are refused.
  void SetGlobalPose(const SimPose& pose);
  void SetGlobalPosition(const Vector3& position);
  void SetGlobalOrientation(const Quaternion& rotation);
  // Kinematic bodies: move there during the next step (their velocity
  // follows); others: as SetGlobalPose.
  void MoveGlobalPose(const SimPose& pose);
  void MoveGlobalPosition(const Vector3& position);
  void MoveGlobalOrientation(const Quaternion& rotation);

  // Null (reported) for an invalid descriptor or a plane on a dynamic actor.
  SimShape* CreateShape(const SimShapeDesc& desc);
  void ReleaseShape(SimShape* shape);
  uint32_t GetShapeCount() const { return static_cast<uint32_t>(shapes_.size()); }
  SimShape* const* GetShapes() const { return shapes_.data(); }

  uint16_t GetGroup() const { return group_; }
  void SetGroup(uint16_t group);

  void RaiseActorFlag(uint32_t flag) { SetActorFlags(actorFlags_ | flag); }
  void ClearActorFlag(uint32_t flag) { SetActorFlags(actorFlags_ & ~flag); }
  bool ReadActorFlag(uint32_t flag) const { return (actorFlags_ & flag) != 0; }
  // Static actors have no body flags (nothing happens, reads give false).
  void RaiseBodyFlag(uint32_t flag) { SetBodyFlags(bodyFlags_ | flag); }
  void ClearBodyFlag(uint32_t flag) { SetBodyFlags(bodyFlags_ & ~flag); }
  bool ReadBodyFlag(uint32_t flag) const { return IsDynamic() && (bodyFlags_ & flag) != 0; }

  // Mass properties (dynamic actors; static ones answer 0 / identity).
  void SetMass(float mass);
  float GetMass() const { return mass_; }
  void SetMassSpaceInertiaTensor(const Vector3& inertia);
  Vector3 GetMassSpaceInertiaTensor() const { return inertia_; }
  void SetMassLocalPose(const SimPose& pose);
  SimPose GetMassLocalPose() const { return massLocalPose_; }
  Vector3 GetMassGlobalPosition() const;
  // Mass, centre and inertia from the non-trigger shapes: with totalMass
  // above 0 the shapes share it by volume (or their own mass); otherwise
  // each weighs its volume x its own density (1 when it has none) x the
  // argument (when above 0). False, and nothing changes, when no shape has
  // volume.
  bool UpdateMassFromShapes(float density, float totalMass);

  void SetLinearDamping(float damping);
  float GetLinearDamping() const { return linearDamping_; }
  void SetAngularDamping(float damping);
  float GetAngularDamping() const { return angularDamping_; }

  void SetLinearVelocity(const Vector3& velocity);
  Vector3 GetLinearVelocity() const;
  void SetAngularVelocity(const Vector3& velocity);
  Vector3 GetAngularVelocity() const;
  Vector3 GetPointVelocity(const Vector3& worldPoint) const;
  Vector3 GetLocalPointVelocity(const Vector3& localPoint) const;

  // Forces wake the body; kinematic and static actors ignore them.
  void AddForce(const Vector3& force, int32_t mode);
  void AddLocalForce(const Vector3& force, int32_t mode);
  void AddForceAtPosition(const Vector3& force, const Vector3& worldPoint, int32_t mode);
  void AddTorque(const Vector3& torque, int32_t mode);
  void AddLocalTorque(const Vector3& torque, int32_t mode);

  // Negative values follow the engine's defaults.
  void SetSleepLinearVelocity(float speed);
  float GetSleepLinearVelocity() const;
  void SetSleepAngularVelocity(float speed);
  float GetSleepAngularVelocity() const;
  void SetMaxAngularVelocity(float speed);
  float GetMaxAngularVelocity() const;
  void WakeUp();
  void PutToSleep();
  bool IsSleeping() const;

  // Clamped to 1..255.
  void SetSolverIterationCount(int32_t count);
  int32_t GetSolverIterationCount() const { return solverIterations_; }
  void SetContinuousMotionThreshold(float speed);

  // Moves every solid shape of the actor by `motion` through its scene
  // (the actor itself stays) and collects what they would touch: shapes of
  // other actors their groups collide with (the group matrix and the shape
  // pair flags), trigger shapes only without kSimShapeDisableRaycasting.
  // One hit per shape touched (the nearest), nearest first, at most
  // maxHits; the count is returned. Not finite motions sweep nothing.
  uint32_t LinearSweep(const Vector3& motion, uint32_t maxHits, std::vector<SimSweepHit>& hits) const;

  // The body's state as a descriptor (false for static actors).
  bool SaveBodyToDesc(SimBodyDesc& desc) const;

 private:
  friend class SimJoint;
  friend class SimScene;
  friend class SimShape;
  friend struct SimInternals;
  SimActor(SimScene* scene, const SimActorDesc& desc);
  ~SimActor();
  void SetActorFlags(uint32_t flags);
  void SetBodyFlags(uint32_t flags);
  // Puts the Bullet object in step with the shapes (after any change of
  // the solid shapes, their poses or the mass frame).
  void RebuildCollisionShape();
  // The broadphase group and mask of the actor's object from its solid
  // shapes; a changed filter refreshes the object's proxy.
  void ComputeFilter(int& group, int& mask) const;
  void UpdateBroadphase();
  void ApplySleepThresholds();
  void ApplyContinuousCollision();
  bool RefuseShapeDesc(const SimShapeDesc& desc) const;
  void CreateSensor(SimShape* shape);
  void RemoveSensor(SimShape* shape);
  void ApplyMassToBody();
  void SyncSensors();
  // Whether contacts need the material callback, and the values Bullet
  // combines itself when they do not.
  void ApplyMaterials();

  SimScene* scene_;
  uint16_t group_;
  uint32_t actorFlags_;
  uint32_t bodyFlags_ = 0;
  std::vector<SimShape*> shapes_;
  // The non-trigger shapes, in the order of the compound's children.
  std::vector<SimShape*> solidShapes_;
  btCollisionObject* object_ = nullptr;
  btRigidBody* body_ = nullptr;  // the same object, for dynamic actors
  btCompoundShape* compound_ = nullptr;
  SimPose massLocalPose_;
  bool massPoseIsIdentity_ = true;
  float mass_ = 0.0f;
  Vector3 inertia_ = Vector3::Zero();
  float linearDamping_ = 0.0f;
  float angularDamping_ = 0.0f;
  float sleepLinearVelocity_ = -1.0f;
  float sleepAngularVelocity_ = -1.0f;
  float maxAngularVelocity_ = -1.0f;
  int32_t solverIterations_ = 4;
  float continuousMotionThreshold_ = 0.0f;
  bool inWorld_ = false;
  int32_t dynamicIndex_ = -1;   // place in the scene's list of dynamic actors
  uint32_t trackedPairs_ = 0;   // contact pairs the scene tracks for this actor
  uint32_t sensorCount_ = 0;
};

// ---------------------------------------------------------------------------

// Work a scene runs at the start of every internal step (after the layer's
// own damping): the vehicle wheels (SimWheel.h).
class SimStepHook {
 public:
  virtual ~SimStepHook() = default;
  virtual void BeforeStep(float timeStep) = 0;
  // After every hook's BeforeStep, for work that answers what all of
  // them did: pass 0 for every hook, then pass 1 for every hook.
  static constexpr int kLatePasses = 2;
  virtual void BeforeStepLate(int /*pass*/, float /*timeStep*/) {}
};

class SimScene {
 public:
  SimEngine& GetEngine() const { return *engine_; }
  uint32_t GetFlags() const { return flags_; }

  // Non-finite gravity is refused (reported).
  void SetGravity(const Vector3& gravity);
  Vector3 GetGravity() const { return gravity_; }
  void SetTiming(float maxTimestep, int32_t maxSubSteps, SimTimingMode mode);
  void GetTiming(float& maxTimestep, int32_t& maxSubSteps, SimTimingMode& mode) const;

  // Null (reported) for an invalid descriptor.
  SimActor* CreateActor(const SimActorDesc& desc);
  void ReleaseActor(SimActor* actor);
  uint32_t GetActorCount() const { return static_cast<uint32_t>(actors_.size()); }
  uint32_t GetJointCount() const { return static_cast<uint32_t>(joints_.size()); }
  // Whether the joint is one of this scene's (not released).
  bool HoldsJoint(const SimJoint* joint) const;
  // --- Joints (SimJoint.cpp) ---
  // Null (reported) for an invalid descriptor: two equal actors or none,
  // actors of another scene, frames or values that are not finite, limits
  // out of order, break limits not above 0.
  SimJoint* CreateJoint(const SimJointDesc& desc);
  void ReleaseJoint(SimJoint* joint);
  uint32_t GetClothCount() const { return static_cast<uint32_t>(cloths_.size()); }
  // The scene's cloths, in the order made (SimCloth.h).
  const std::vector<SimCloth*>& GetCloths() const { return cloths_; }

  // Materials: index 0 always exists (the default); CreateMaterial gives
  // the lowest free index, kSimNoMaterial when it refuses.
  uint16_t CreateMaterial(const SimMaterialDesc& desc);
  void ReleaseMaterial(uint16_t index);
  // Null for an index without a material.
  SimMaterial* GetMaterial(uint16_t index) const;
  uint32_t GetMaterialCount() const;

  // Whether shapes of groups a and b collide (symmetric; all do at first).
  void SetGroupCollisionFlag(uint16_t a, uint16_t b, bool collide);
  bool GetGroupCollisionFlag(uint16_t a, uint16_t b) const;
  // All 32 rows at once (bit b of row a: groups a and b collide), made
  // symmetric from their upper halves (row a, groups a and above); the
  // proxies are refreshed once when anything changed.
  void SetGroupCollisionRows(const uint32_t (&rows)[kSimGroupCount]);
  // Which SimContactEvent bits pairs of actors of groups a and b report.
  void SetActorGroupPairFlags(uint16_t a, uint16_t b, uint32_t flags);
  uint32_t GetActorGroupPairFlags(uint16_t a, uint16_t b) const;
  // Flag 1: the two shapes never collide.
  void SetShapePairFlags(SimShape* a, SimShape* b, uint32_t flags);
  uint32_t GetShapePairFlags(SimShape* a, SimShape* b) const;

  void SetTriggerReport(SimTriggerReport* report) { triggerReport_ = report; }
  SimTriggerReport* GetTriggerReport() const { return triggerReport_; }
  void SetContactReport(SimContactReport* report) { contactReport_ = report; }
  SimContactReport* GetContactReport() const { return contactReport_; }
  void SetJointBreakReport(SimJointBreakReport* report) { jointBreakReport_ = report; }
  SimJointBreakReport* GetJointBreakReport() const { return jointBreakReport_; }

  // Starts a step of `elapsed` seconds. A time that is not finite or is
  // negative is reported and taken as 0; 0 refreshes contacts without
  // moving anything. False while a step is pending.
  bool Simulate(float elapsed);
  void FlushStream() {}
  // Runs the pending step and the reports; false when none is pending.
  bool FetchResults(uint32_t status, bool block);
  void FlushCaches() {}
  // Seconds simulated by the last step (0 for a zero-length one).
  float GetLastStepTime() const { return lastStepTime_; }

  // The Bullet world, for the layer's own tests and the benchmark's peer.
  btDiscreteDynamicsWorld* GetBulletWorld() const { return world_; }
  // Step hooks run in the order added (SimWheel.cpp).
  void AddStepHook(SimStepHook* hook);
  void RemoveStepHook(SimStepHook* hook);

  // --- Scene queries (SimQuery.cpp) ---
  // Queries may run on several threads at once while the scene is not
  // stepping or changing: they take the scene's query lock around Bullet's
  // broadphase, whose ray walk keeps scratch in the broadphase. Rays go
  // from `from` to `to`; points that are not finite find nothing.
  // The nearest hit.
  bool RaycastClosest(const Vector3& from, const Vector3& to, const SimQueryFilter& filter, SimRayHit& hit) const;
  // Whether anything is hit (stops at the first hit found).
  bool RaycastAny(const Vector3& from, const Vector3& to, const SimQueryFilter& filter) const;
  // Every shape the ray strikes, one hit per shape (its nearest), in the
  // order Bullet finds them; the count is returned.
  uint32_t RaycastAll(const Vector3& from, const Vector3& to, const SimQueryFilter& filter,
                      std::vector<SimRayHit>& hits) const;
  // Whether any shape overlaps the volume.
  bool CheckOverlap(const SimQueryVolume& volume, const SimQueryFilter& filter) const;
  // The shapes that overlap the volume, each once.
  uint32_t OverlapShapes(const SimQueryVolume& volume, const SimQueryFilter& filter,
                         std::vector<SimShape*>& shapes) const;
  // Moves the volume by `motion`: one hit per shape touched (its nearest),
  // nearest first, at most maxHits. Not finite motions sweep nothing.
  uint32_t SweepVolume(const SimQueryVolume& volume, const Vector3& motion, const SimQueryFilter& filter,
                       uint32_t maxHits, std::vector<SimSweepHit>& hits) const;
  // Shapes whose world bounds overlap the box [minimum, maximum]: at most
  // `capacity` written to `shapes`; the count written is returned.
  uint32_t ShapesInBounds(const Vector3& minimum, const Vector3& maximum, const SimQueryFilter& filter,
                          SimShape** shapes, uint32_t capacity) const;
  // The same search without a cap: `shapes` is emptied, then takes every
  // shape found (Bullet's broadphase finds them; their bounds are checked).
  void ShapesInBounds(const Vector3& minimum, const Vector3& maximum, const SimQueryFilter& filter,
                      std::vector<SimShape*>& shapes) const;

 private:
  friend class SimJoint;
  friend class SimEngine;
  friend class SimActor;
  friend class SimShape;
  friend class SimMaterial;
  friend struct SimInternals;
  SimScene(SimEngine* engine, const SimSceneDesc& desc);
  ~SimScene();

  // Contact and trigger states carried from one step to the next, the
  // shape pair flags and the report scratch (SimScene.cpp).
  struct Tables;

  void ApplyEngineParameter(int32_t number);
  // Material 0 changed: the objects that carry its values take them again.
  void ApplyDefaultMaterialToObjects();
  // Whether any two actors of the scene are in groups whose pair reports
  // contacts.
  bool AnyContactReportsWanted() const;
  void UpdateSolverIterations();
  void AddDynamicActor(SimActor* actor);
  void RemoveDynamicActor(SimActor* actor);
  void RefreshAllProxies();
  void ForgetActorPairs(SimActor* actor);
  void ForgetShape(SimShape* shape);
  void BeforeInternalStep(float timeStep);
  void ReportContacts();
  void ReportTriggers();

  SimEngine* engine_;
  uint32_t flags_;
  Vector3 gravity_;
  float maxTimestep_;
  int32_t maxSubSteps_;
  SimTimingMode timingMode_;
  int32_t defaultSolverIterations_;

  btDefaultCollisionConfiguration* configuration_ = nullptr;
  btCollisionDispatcher* dispatcher_ = nullptr;
  btBroadphaseInterface* broadphase_ = nullptr;
  btSequentialImpulseConstraintSolver* solver_ = nullptr;
  btDiscreteDynamicsWorld* world_ = nullptr;
  btOverlapFilterCallback* filter_ = nullptr;

  std::vector<SimActor*> actors_;
  std::vector<SimActor*> dynamicActors_;
  std::vector<SimJoint*> joints_;
  void BeforeJointsStep();
  void ReportBrokenJoints();
  void DetachJoints(SimActor* actor);
  std::vector<SimMaterial*> materials_;  // by index; null = free
  uint32_t groupCollisionRows_[kSimGroupCount];
  uint32_t actorGroupPairFlags_[kSimGroupCount][kSimGroupCount] = {};
  int32_t solverIterationCounts_[256] = {};
  int32_t groupActorCounts_[kSimGroupCount] = {};
  uint32_t sensorCount_ = 0;

  SimTriggerReport* triggerReport_ = nullptr;
  SimContactReport* contactReport_ = nullptr;
  SimJointBreakReport* jointBreakReport_ = nullptr;

  bool stepPending_ = false;
  float pendingTime_ = 0.0f;
  float lastStepTime_ = 0.0f;
  uint32_t stepSerial_ = 0;
  Tables* tables_ = nullptr;
  // Serialises the queries' walks of the broadphase (SimQuery.cpp).
  mutable std::mutex queryLock_;
  std::vector<SimStepHook*> stepHooks_;
  friend class SimCloth;
  std::vector<SimCloth*> cloths_;
};

}  // namespace orrery
