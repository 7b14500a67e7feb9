// The value types of the simulation layer (SimulationLayer.h): poses,
// descriptors, flag words, numbered parameters, and the report interfaces
// through which a scene hands contacts, trigger overlaps and broken joints
// to its user. Nothing here includes Bullet: the physics components see
// only these types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"

namespace orrery {

class SimActor;
class SimShape;
class SimConvexMesh;
class SimTriangleMesh;
class SimHeightfield;

// The version word every engine is created with; any other is refused.
inline constexpr uint32_t kSimVersionWord = 0x02080300;

// A rigid placement: rotation, then translation.
struct SimPose {
  Quaternion rotation = Quaternion::Identity();
  Vector3 position = Vector3::Zero();
};

// ---------------------------------------------------------------------------
// Numbered engine parameters (SimEngine::SetParameter). Values are floats;
// numbers without a meaning here are kept and read back unchanged.

inline constexpr int32_t kSimParameterCount = 128;
enum SimParameter : int32_t {
  // Distance within which shapes count as touching and that convex shapes
  // keep as their collision margin (new shapes).
  kSimParamContactOffset = 1,
  // Squared linear and angular speeds below which a body may fall asleep,
  // for bodies that do not set their own.
  kSimParamSleepLinearVelocitySquared = 2,
  kSimParamSleepAngularVelocitySquared = 3,
  // Negated relative normal speed below which contacts do not bounce.
  kSimParamBounceThresholdNegated = 4,
  // Largest angular speed of bodies that do not set their own.
  kSimParamMaxAngularVelocity = 7,
  // Non-zero: bodies that ask for continuous collision get it.
  kSimParamContinuousCollision = 8,
  // Distance by which continuous collision keeps shapes apart.
  kSimParamContinuousCollisionEpsilon = 73,
  // Kept for callers that set it; no effect.
  kSimParamLegacySolverSwitch = 98,
};

// ---------------------------------------------------------------------------
// Flag words.

// Actor flags (SimActor::RaiseActorFlag).
enum SimActorFlag : uint32_t {
  kSimActorDisableCollision = 0x1,  // the actor's shapes collide with nothing
  kSimActorDisableResponse = 0x2,   // contacts are found and reported but not resolved
  kSimActorSimpleFriction = 0x20,   // kept and read back; no effect
};

// Body flags (SimActor::RaiseBodyFlag); the frozen bits together are the
// constraint mask.
enum SimBodyFlag : uint32_t {
  kSimBodyDisableGravity = 0x1,
  kSimBodyFrozenPositionX = 0x2,
  kSimBodyFrozenPositionY = 0x4,
  kSimBodyFrozenPositionZ = 0x8,
  kSimBodyFrozenRotationX = 0x10,
  kSimBodyFrozenRotationY = 0x20,
  kSimBodyFrozenRotationZ = 0x40,
  kSimBodyKinematic = 0x80,
  kSimBodyVisualization = 0x100,     // kept; no effect
  kSimBodyEnergySleepTest = 0x800,   // kept; sleep is always tested on speeds
};
inline constexpr uint32_t kSimBodyFrozenMask = 0x7E;
inline constexpr uint32_t kSimBodyDefaultFlags = kSimBodyVisualization | kSimBodyEnergySleepTest;

// Shape flags (SimShape::SetFlag).
enum SimShapeFlag : uint32_t {
  kSimShapeTriggerOnEnter = 0x1,
  kSimShapeTriggerOnLeave = 0x2,
  kSimShapeTriggerOnStay = 0x4,
  kSimShapeVisualization = 0x8,        // kept; no effect
  kSimShapeDisableCollision = 0x10,    // the shape collides with nothing
  kSimShapeDisableRaycasting = 0x40,   // scene ray casts pass through it
  kSimShapeDynamicDynamicCcd = 0x2000, // continuous collision also against moving bodies
};
inline constexpr uint32_t kSimShapeTriggerMask = 0x7;
inline constexpr uint32_t kSimShapeDefaultFlags = kSimShapeVisualization;

// Material flags.
enum SimMaterialFlag : uint32_t {
  kSimMaterialAnisotropic = 0x1,
  kSimMaterialDisableFriction = 0x10,
};

// How two materials' values combine at a contact; the larger mode of the
// two materials wins.
enum SimCombineMode : int32_t {
  kSimCombineAverage = 0,
  kSimCombineMinimum = 1,
  kSimCombineMultiply = 2,
  kSimCombineMaximum = 3,
};
inline constexpr int32_t kSimCombineModeCount = 4;

// Force modes of SimActor::AddForce and the torque operations.
enum SimForceMode : int32_t {
  kSimForce = 0,               // mass x acceleration, over the next step
  kSimImpulse = 1,             // mass x velocity change, at once
  kSimVelocityChange = 2,      // velocity change, at once, whatever the mass
  kSimSmoothImpulse = 3,       // as kSimImpulse
  kSimSmoothVelocityChange = 4,// as kSimVelocityChange
  kSimAcceleration = 5,        // acceleration over the next step, whatever the mass
};

// Contact report events (bits of a pair's event word).
enum SimContactEvent : uint32_t {
  kSimContactStarted = 0x2,
  kSimContactEnded = 0x4,
  kSimContactTouching = 0x8,
};
inline constexpr uint32_t kSimContactEventMask = 0xE;

// Trigger report status.
enum SimTriggerStatus : uint32_t {
  kSimTriggerEnter = 0x1,
  kSimTriggerLeave = 0x2,
  kSimTriggerStay = 0x4,
};

// Shape kinds.
enum class SimShapeKind : int32_t {
  kPlane = 0,
  kSphere = 1,
  kBox = 2,
  kCapsule = 3,
  kConvexMesh = 4,    // a SimConvexMesh (static or moving actors)
  kTriangleMesh = 5,  // a SimTriangleMesh (static actors and kinematic bodies)
  kHeightfield = 6,   // a SimHeightfield (static actors and kinematic bodies)
};

// The hole material a heightfield shape is usually given: kept and read
// back; no sample makes a hole (SimulationLayer.h, "heightfield shape").
inline constexpr uint16_t kSimHeightfieldHoleMaterial = 1;
// The low bits of a heightfield shape's material index that the samples
// carry; the shape's own high bits must leave them clear.
inline constexpr uint16_t kSimHeightfieldSampleMaterialBits = 0x7F;

// Mesh-shape flag word (SimShapeDesc::meshFlags): bit 0 asks for smooth
// sphere contacts against a triangle mesh (kept and read back; Bullet's
// contacts are used as they come).
inline constexpr uint32_t kSimMeshSmoothSphereContacts = 0x1;

// Scene timing: kVariable advances exactly the time given to each
// Simulate; kFixed cuts it into steps of maxTimestep (at most maxSubSteps).
enum class SimTimingMode : int32_t {
  kFixed = 0,
  kVariable = 1,
};

// The result Simulate waits for in FetchResults.
inline constexpr uint32_t kSimRigidBodyFinished = 0x1;

// Error codes handed to the output stream.
enum SimErrorCode : int32_t {
  kSimErrorInvalidParameter = 1,
  kSimErrorInvalidOperation = 2,
  kSimErrorOutOfMemory = 3,
  // Notes about repairs the layer made on its own; callers may ignore them.
  kSimNoteRepaired = 206,
};

// ---------------------------------------------------------------------------
// Descriptors.

// The engine descriptor: seven words that size a hardware accelerator and
// its threads. The layer keeps them for callers that read them back.
struct SimEngineDesc {
  uint32_t words[7] = {0x10000, 0x100, 0x800, 0, 0x80000000u, 0x80, 0xFFFFFFFFu};
};

struct SimSceneDesc {
  Vector3 gravity = Vector3::Zero();
  SimTimingMode timingMode = SimTimingMode::kFixed;
  float maxTimestep = 1.0f / 60.0f;
  int32_t maxSubSteps = 8;
  // Scene flags: kept and read back (SimScene::GetFlags).
  uint32_t flags = 0;
  // Solver iterations of bodies created without a count of their own.
  int32_t defaultSolverIterationCount = 4;
};

struct SimMaterialDesc {
  float dynamicFriction = 0.0f;
  float staticFriction = 0.0f;
  float restitution = 0.0f;
  // Along the anisotropy direction, when the material is anisotropic.
  float dynamicFrictionV = 0.0f;
  float staticFrictionV = 0.0f;
  Vector3 anisotropyDirection = Vector3(1.0f, 0.0f, 0.0f);
  uint32_t flags = 0;
  int32_t frictionCombineMode = kSimCombineAverage;
  int32_t restitutionCombineMode = kSimCombineAverage;
};

struct SimShapeDesc {
  SimShapeKind kind = SimShapeKind::kBox;
  SimPose localPose;
  uint32_t flags = kSimShapeDefaultFlags;
  uint16_t group = 0;           // collision group, 0..31
  uint16_t materialIndex = 0;
  void* userData = nullptr;
  float density = 1.0f;         // for SimActor::UpdateMassFromShapes
  float mass = -1.0f;           // > 0: the shape's mass, taking precedence over density
  // Box: half extents. Sphere and capsule: radius; capsule: the distance
  // between its two end spheres' centres, along local y. Plane: the
  // plane normal x = d in world space (static actors only).
  Vector3 halfExtents = Vector3(1.0f, 1.0f, 1.0f);
  float radius = 1.0f;
  float height = 1.0f;
  Vector3 planeNormal = Vector3(0.0f, 1.0f, 0.0f);
  float planeDistance = 0.0f;
  // Mesh shapes: the engine's mesh (it must outlive the shape) and the
  // mesh-shape flag word.
  SimConvexMesh* convexMesh = nullptr;
  SimTriangleMesh* triangleMesh = nullptr;
  uint32_t meshFlags = 0;
  // Heightfield shapes: the engine's heightfield (it must outlive the
  // shape); sample (row r, column c) with height h lies at
  // (r x rowScale, h x heightScale, c x columnScale) in the shape's frame.
  // The material index high bits complete the samples' low 7 bits (their
  // own low 7 bits must be 0); the hole material is kept and read back.
  SimHeightfield* heightfield = nullptr;
  float heightScale = 1.0f;
  float rowScale = 1.0f;
  float columnScale = 1.0f;
  uint16_t materialIndexHighBits = 0;
  uint16_t holeMaterial = 0;
};

// One hit of an actor's sweep: the shape hit, the world point and normal
// (towards the sweeping shape), and the fraction of the motion travelled.
struct SimSweepHit {
  SimShape* shape = nullptr;
  Vector3 point = Vector3::Zero();
  Vector3 normal = Vector3::Zero();
  float fraction = 0.0f;
  uint32_t faceId = 0;
};

// A ray's hit on one shape: the world point and normal, and the fraction of
// the ray's length where it struck.
struct SimRayHit {
  Vector3 point = Vector3::Zero();
  Vector3 normal = Vector3::Zero();
  float fraction = 0.0f;
  uint32_t faceId = 0;
  // Scene queries: the shape struck, and where on a mesh triangle
  // (point = (1 - u - v) p0 + u p1 + v p2; 0 on other shapes).
  SimShape* shape = nullptr;
  float u = 0.0f;
  float v = 0.0f;
};

// Which shapes a scene query looks at: those whose collision group is in
// the mask; trigger shapes only when asked (and never those that refuse ray
// casts); static actors only when asked.
struct SimQueryFilter {
  uint32_t groupMask = 0xFFFFFFFFu;
  bool hitTriggers = true;
  bool staticOnly = false;
};

// The volume of an overlap test or a sweep: a sphere (radius), a capsule
// (radius, and the distance between its end spheres' centres along the
// pose's y axis) or a box (half extents), placed by a pose.
struct SimQueryVolume {
  enum class Kind : int32_t { kSphere, kCapsule, kBox };
  Kind kind = Kind::kSphere;
  float radius = 0.5f;
  float height = 0.0f;
  Vector3 halfExtents = Vector3(0.5f, 0.5f, 0.5f);
  SimPose pose;
};

struct SimBodyDesc {
  // The mass frame: centre of mass and principal inertia axes, in the
  // actor's frame.
  SimPose massLocalPose;
  Vector3 massSpaceInertia = Vector3::Zero();  // zero: computed from the shapes
  float mass = 0.0f;                         // zero: computed from the shapes
  Vector3 linearVelocity = Vector3::Zero();
  Vector3 angularVelocity = Vector3::Zero();
  float linearDamping = 0.0f;
  float angularDamping = 0.05f;
  // Negative: follow the engine's defaults (parameters 2, 3 and 7).
  float sleepLinearVelocity = -1.0f;
  float sleepAngularVelocity = -1.0f;
  float maxAngularVelocity = -1.0f;
  uint32_t flags = kSimBodyDefaultFlags;
  int32_t solverIterationCount = 4;
  // Speed above which continuous collision runs for the body (0: never).
  float continuousMotionThreshold = 0.0f;
  bool sleeping = false;
};

struct SimActorDesc {
  SimPose globalPose;
  // Null: a static actor. Otherwise the body's initial state.
  const SimBodyDesc* body = nullptr;
  std::vector<SimShapeDesc> shapes;
  float density = 0.0f;  // when the body gives no mass: mass from the shapes' volumes
  uint32_t flags = 0;
  uint16_t group = 0;    // actor group: which contact reports it takes part in
  void* userData = nullptr;
};

// ---------------------------------------------------------------------------
// Reports. A scene calls them inside FetchResults, on the calling thread,
// after the step: triggers first, then contacts, then broken joints.

struct SimContactPoint {
  SimShape* shapeA = nullptr;  // null when the shape was released
  SimShape* shapeB = nullptr;
  Vector3 position = Vector3::Zero();
  // Points from actor B towards actor A.
  Vector3 normal = Vector3::Zero();
  float separation = 0.0f;     // negative while the shapes overlap
  float normalImpulse = 0.0f;
};

// The points a contact between two convex shapes holds at most (the
// engine's manifold size); a pair of compound or mesh shapes may have more.
inline constexpr size_t kSimPointsPerManifold = 4;
// The touching pairs a scene's reports make room for per moving actor: a
// body resting on the ground and on a few others, or struck by them.
inline constexpr size_t kSimContactPairsPerMovingActor = 4;

struct SimContactPair {
  SimActor* actors[2] = {nullptr, nullptr};
  // Over the pair's points, divided by the step's duration (0 for a
  // zero-length step).
  Vector3 sumNormalForce = Vector3::Zero();
  Vector3 sumFrictionForce = Vector3::Zero();
  std::vector<SimContactPoint> points;
};

class SimContactReport {
 public:
  virtual ~SimContactReport() = default;
  // `events`: the SimContactEvent bits of this step that the two actors'
  // groups asked for.
  virtual void OnContactNotify(const SimContactPair& pair, uint32_t events) = 0;
  // The scene's moving population grew: one step may now report up to
  // `pairCount` touching pairs of up to kSimPointsPerManifold points each.
  // A report that queues them sizes its queues here, so that steps take no
  // heap blocks while the population stays.
  virtual void ReserveContactPairs(size_t pairCount) { (void)pairCount; }
};

class SimTriggerReport {
 public:
  virtual ~SimTriggerReport() = default;
  // One SimTriggerStatus bit.
  virtual void OnTrigger(SimShape& triggerShape, SimShape& otherShape, uint32_t status) = 0;
};

class SimJointBreakReport {
 public:
  virtual ~SimJointBreakReport() = default;
  // True: the layer releases the joint itself.
  virtual bool OnJointBreak(float breakingForce, void* jointUserData) = 0;
};

// ---------------------------------------------------------------------------
// Joints: one kind, the six-axis joint, serves every joint of the program
// (fixed, hinge, swing-twist and six-axis joints set its motions, limits and
// drives), and the distance joint keeps two anchors within a range.

enum class SimJointKind : int32_t {
  kSixAxis = 0,
  kDistance = 1,
};

// Motion of one degree of freedom.
enum SimJointMotion : int32_t {
  kSimMotionLocked = 0,
  kSimMotionLimited = 1,
  kSimMotionFree = 2,
};

// Axis numbers of the motions and drives: the three linear axes of the
// joint frame, then the rotation about its x axis (twist), its y axis
// (swing 1) and its z axis (swing 2).
enum SimJointAxis : int32_t {
  kSimAxisX = 0,
  kSimAxisY = 1,
  kSimAxisZ = 2,
  kSimAxisTwist = 3,
  kSimAxisSwing1 = 4,
  kSimAxisSwing2 = 5,
};
inline constexpr int32_t kSimJointAxisCount = 6;

// A limit: where it is (distance, or radians), how much it bounces, and
// (kept) a spring and damper that make it soft.
struct SimJointLimit {
  float value = 0.0f;
  float restitution = 0.0f;
  float spring = 0.0f;
  float damper = 0.0f;
};

// Drive type bits.
inline constexpr int32_t kSimDrivePosition = 0x1;
inline constexpr int32_t kSimDriveVelocity = 0x2;

struct SimJointDrive {
  int32_t type = 0;
  float spring = 0.0f;
  float damping = 0.0f;
  float forceLimit = 3.4e38f;
};

// The joint's states.
inline constexpr int32_t kSimJointActive = 1;
inline constexpr int32_t kSimJointBroken = 2;

struct SimJointDesc {
  SimJointKind kind = SimJointKind::kSixAxis;
  // Null: the world. The frames place the joint in each actor's frame (in
  // the world for a null actor); the joint's axis is the frame's x axis and
  // its normal the y axis.
  SimActor* actors[2] = {nullptr, nullptr};
  SimPose localFrames[2];
  int32_t motions[kSimJointAxisCount] = {kSimMotionFree, kSimMotionFree, kSimMotionFree,
                                         kSimMotionFree, kSimMotionFree, kSimMotionFree};
  SimJointLimit linearLimit;     // distance from the anchor on limited linear axes
  SimJointLimit twistLow;        // radians
  SimJointLimit twistHigh;
  SimJointLimit swing1;          // radians, both ways
  SimJointLimit swing2;
  // Drives of the six axes (the swing drive serves both swing axes); the
  // slerp drive turns towards driveOrientation on all three at once when
  // useSlerpDrive is set.
  SimJointDrive drives[kSimJointAxisCount];
  SimJointDrive slerpDrive;
  bool useSlerpDrive = false;
  Vector3 drivePosition = Vector3::Zero();
  Quaternion driveOrientation = Quaternion::Identity();
  Vector3 driveLinearVelocity = Vector3::Zero();
  Vector3 driveAngularVelocity = Vector3::Zero();  // about twist, swing 1, swing 2
  // Distance joints: the allowed range of the anchors' distance and the
  // spring that acts outside it.
  float minDistance = 0.0f;
  float maxDistance = 0.0f;
  float spring = 0.0f;
  float damper = 0.0f;
  // The joint breaks when holding it takes more than this.
  float maxForce = 3.4e38f;
  float maxTorque = 3.4e38f;
  void* userData = nullptr;
};

// ---------------------------------------------------------------------------
// Meshes: what is cooked, and the stream cooking writes to and mesh
// creation reads from.

// A triangle mesh to cook: points and three indices per triangle.
struct SimTriangleMeshDesc {
  const Vector3* points = nullptr;
  uint32_t pointCount = 0;
  const uint32_t* indices = nullptr;
  uint32_t triangleCount = 0;
};

// A heightfield's grid: rows x columns sample words, each 32 bits (height
// in bits 0-15 as a signed sample, a material index in bits 16-22, the
// tessellation bit 23, a second material index in bits 24-30), row after row
// with `sampleStride` bytes from one word to the next. Sample format 1 is
// the only one (32-bit words). The vertical extent, thickness, convex-edge
// threshold and flags are kept for the shapes made from it.
struct SimHeightfieldDesc {
  uint32_t rows = 0;
  uint32_t columns = 0;
  uint32_t sampleFormat = 1;
  uint32_t sampleStride = 4;
  const void* samples = nullptr;
  float verticalExtent = 0.0f;
  float thickness = 0.0f;
  float convexEdgeThreshold = 0.0f;
  uint32_t flags = 0;
};
inline constexpr uint32_t kSimHeightfieldSampleWords = 1;
// The largest side a heightfield takes (rows and columns alike).
inline constexpr uint32_t kSimHeightfieldMaxSide = 16385;

// A convex mesh to cook: the hull of the points.
struct SimConvexMeshDesc {
  const Vector3* points = nullptr;
  uint32_t pointCount = 0;
};

// The byte stream of cooked meshes (PhysicsMemoryStream is the program's).
class SimStream {
 public:
  virtual ~SimStream() = default;
  // Copies n bytes to `target` and moves on; a read that does not fit
  // leaves the target untouched and the position where it was.
  virtual void ReadBlock(void* target, uint32_t n) = 0;
  virtual void StoreBlock(const void* source, uint32_t n) = 0;
  // The bytes a reader may still read.
  virtual uint32_t GetReadableBytes() const = 0;
};

// ---------------------------------------------------------------------------
// What the engine's creator hands it.

// Every allocation of the engine and of Bullet goes through the first
// allocator given to any engine of the process (Bullet's allocation hook is
// process-wide and must not change while Bullet holds memory).
class SimAllocator {
 public:
  virtual ~SimAllocator() = default;
  virtual void* Allocate(size_t size, size_t alignment) = 0;
  virtual void Free(void* block) = 0;
};

class SimOutputStream {
 public:
  virtual ~SimOutputStream() = default;
  virtual void ReportError(int32_t code, const char* message, const char* file, int32_t line) = 0;
  // Answer 0 to carry on.
  virtual int32_t ReportAssertViolation(const char* message, const char* file, int32_t line) = 0;
  virtual void Print(const char* message) = 0;
};

}  // namespace orrery
