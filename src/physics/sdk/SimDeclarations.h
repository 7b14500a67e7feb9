// The simulation layer's shared declarations: Bullet's classes and the
// layer's own, declared for use by pointer, and the layer's constants. The
// layer as a whole is described in SimulationLayer.h.
#pragma once

#include <cstdint>

// Bullet's classes, used by pointer only.
class btCollisionObject;
class btCollisionShape;
class btCompoundShape;
class btRigidBody;
class btDiscreteDynamicsWorld;
class btDefaultCollisionConfiguration;
class btCollisionDispatcher;
class btDbvtBroadphase;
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
class SimJoint;
class SimTriangleMesh;
class SimConvexMesh;
class SimHeightfield;
class SimStepHook;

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

}  // namespace orrery
