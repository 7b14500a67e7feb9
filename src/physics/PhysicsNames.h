// The texts physics content carries: stored field names of the world's
// settings (and the former name still read), and the labels and constants
// every physics source shares. Readers, the content tool and tests take
// them from here.
#pragma once

#include "core/archive/ArchiveFlags.h"
#include "core/memory/AllocationLabel.h"

namespace orrery {

// Memory of the physics engine and of Bullet below it.
inline constexpr AllocationLabel kLabelPhysics = 14;
// Cooked mesh streams (the label the archive and download streams use).
inline constexpr AllocationLabel kLabelPhysicsStream = kLabelArchiveBlocks;
// Scratch lists of the particle collision service (temporary memory of the
// calling thread).
inline constexpr AllocationLabel kLabelParticleScratch = kLabelTempScratch;

// PhysicsWorld's stored fields, in stored order.
inline constexpr const char* kWorldGravityField = "gravity";
inline constexpr const char* kWorldDefaultMaterialField = "defaultMaterial";
inline constexpr const char* kWorldBounceThresholdField = "bounceThreshold";
inline constexpr const char* kWorldSleepVelocityField = "sleepVelocity";
inline constexpr const char* kWorldSleepAngularVelocityField = "sleepAngularVelocity";
inline constexpr const char* kWorldMaxAngularVelocityField = "maxAngularVelocity";
inline constexpr const char* kWorldContactOffsetField = "defaultContactOffset";
inline constexpr const char* kWorldSolverIterationsField = "solverIterationCount";
inline constexpr const char* kWorldQueriesHitTriggersField = "queriesHitTriggers";
inline constexpr const char* kWorldLayerMatrixField = "layerCollisionMasks";
// Content written before the bounce threshold got its name stores it so.
inline constexpr const char* kWorldFormerBounceThresholdField = "bounceSpeedLimit";

}  // namespace orrery

namespace orrery {

// Field-layout meta flag of the stored sizes, masses and frictions that an
// inspector shows as plain numbers.
inline constexpr uint32_t kPhysicsValueMetaFlags = 0x800;

// SurfaceMaterial's stored fields, in stored order.
inline constexpr const char* kMaterialDynamicFrictionField = "dynamicFriction";
inline constexpr const char* kMaterialStaticFrictionField = "staticFriction";
inline constexpr const char* kMaterialBouncinessField = "bounciness";
inline constexpr const char* kMaterialFrictionCombineField = "frictionCombineMode";
inline constexpr const char* kMaterialBounceCombineField = "bounceCombineMode";
inline constexpr const char* kMaterialAnisotropyField = "anisotropyDirection";
inline constexpr const char* kMaterialDynamicFrictionAlongField = "dynamicFrictionAlongDirection";
inline constexpr const char* kMaterialStaticFrictionAlongField = "staticFrictionAlongDirection";
// Content written before the bounciness got its name stores it so.
inline constexpr const char* kMaterialFormerBouncinessField = "restitution";
// A collider's own copy of a shared material is named after it with this.
inline constexpr const char* kMaterialColliderCopySuffix = " (collider copy)";
// The name of a material made for a collider that had none.
inline constexpr const char* kMaterialUnnamedName = "Surface material";

// RigidBodyComponent's stored fields, in stored order (layout version 2;
// version 1 stored freezeRotation in place of constraints).
inline constexpr const char* kBodyMassField = "mass";
inline constexpr const char* kBodyDragField = "linearDamping";
inline constexpr const char* kBodyAngularDragField = "angularDamping";
inline constexpr const char* kBodyUseGravityField = "useGravity";
inline constexpr const char* kBodyIsKinematicField = "isKinematic";
inline constexpr const char* kBodyInterpolationField = "interpolation";
inline constexpr const char* kBodyConstraintsField = "constraints";
inline constexpr const char* kBodyCollisionDetectionField = "collisionDetectionMode";
inline constexpr const char* kBodyFormerFreezeRotationField = "freezeRotation";

// ColliderBase's stored fields.
inline constexpr const char* kColliderMaterialField = "material";
inline constexpr const char* kColliderIsTriggerField = "isTrigger";
inline constexpr const char* kColliderEnabledField = "enabled";
// Shared by every collider of the subsystem: centre; radius (sphere, capsule,
// character mover, wheel); height (capsule, character mover).
inline constexpr const char* kColliderCenterField = "center";
inline constexpr const char* kColliderRadiusField = "radius";
inline constexpr const char* kColliderHeightField = "height";
// Box, capsule and ray colliders.
inline constexpr const char* kBoxSizeField = "size";
// Box content of layout version 1 stores half the size under this name.
inline constexpr const char* kBoxFormerHalfSizeField = "halfSize";
inline constexpr const char* kCapsuleDirectionField = "direction";
inline constexpr const char* kRayLengthField = "length";

// MeshColliderComponent's stored fields (layout version 2).
inline constexpr const char* kMeshColliderSmoothSphereContactsField = "smoothSphereContacts";
inline constexpr const char* kMeshColliderConvexField = "convex";
inline constexpr const char* kMeshColliderMeshField = "mesh";

}  // namespace orrery
