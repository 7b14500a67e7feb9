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

namespace orrery {

// Field-layout meta flag of a 32-bit word used as a yes/no flag.
inline constexpr uint32_t kJointFlagMetaFlags = 0x100;

// Joints: the fields every kind stores (each kind stores those it has).
inline constexpr const char* kJointConnectedBodyField = "linkedBody";
inline constexpr const char* kJointAnchorField = "pivot";
inline constexpr const char* kJointAxisField = "mainAxis";
inline constexpr const char* kJointBreakForceField = "breakingForce";
inline constexpr const char* kJointBreakTorqueField = "breakingTorque";
// Hinges.
inline constexpr const char* kHingeUseSpringField = "springOn";
inline constexpr const char* kHingeSpringField = "angularSpring";
inline constexpr const char* kHingeUseMotorField = "motorOn";
inline constexpr const char* kHingeMotorField = "angularMotor";
inline constexpr const char* kHingeUseLimitsField = "limitsOn";
inline constexpr const char* kHingeLimitsField = "angleRange";
// Spring joints.
inline constexpr const char* kSpringJointStiffnessField = "stiffness";
inline constexpr const char* kSpringJointDampingField = "damping";
inline constexpr const char* kSpringJointMinDistanceField = "shortestDistance";
inline constexpr const char* kSpringJointMaxDistanceField = "longestDistance";
// Swing-twist joints.
inline constexpr const char* kSwingTwistSecondAxisField = "secondAxis";
inline constexpr const char* kSwingTwistLowTwistField = "twistMin";
inline constexpr const char* kSwingTwistHighTwistField = "twistMax";
inline constexpr const char* kSwingTwistSwing1Field = "swingLimitY";
inline constexpr const char* kSwingTwistSwing2Field = "swingLimitZ";
// Six-axis joints.
inline constexpr const char* kSixAxisSecondAxisField = "secondAxis";
inline constexpr const char* kSixAxisMotionXField = "motionX";
inline constexpr const char* kSixAxisMotionYField = "motionY";
inline constexpr const char* kSixAxisMotionZField = "motionZ";
inline constexpr const char* kSixAxisTurnMotionXField = "turnMotionX";
inline constexpr const char* kSixAxisTurnMotionYField = "turnMotionY";
inline constexpr const char* kSixAxisTurnMotionZField = "turnMotionZ";
inline constexpr const char* kSixAxisLinearLimitField = "linearRange";
inline constexpr const char* kSixAxisLowTurnXLimitField = "turnXMin";
inline constexpr const char* kSixAxisHighTurnXLimitField = "turnXMax";
inline constexpr const char* kSixAxisTurnYLimitField = "turnYRange";
inline constexpr const char* kSixAxisTurnZLimitField = "turnZRange";
inline constexpr const char* kSixAxisTargetPositionField = "positionTarget";
inline constexpr const char* kSixAxisTargetVelocityField = "velocityTarget";
inline constexpr const char* kSixAxisDriveXField = "driveX";
inline constexpr const char* kSixAxisDriveYField = "driveY";
inline constexpr const char* kSixAxisDriveZField = "driveZ";
inline constexpr const char* kSixAxisTargetRotationField = "rotationTarget";
inline constexpr const char* kSixAxisTargetAngularVelocityField = "turnVelocityTarget";
inline constexpr const char* kSixAxisRotationDriveModeField = "turnDriveMode";
inline constexpr const char* kSixAxisTurnXDriveField = "turnXDrive";
inline constexpr const char* kSixAxisTurnYZDriveField = "turnYZDrive";
inline constexpr const char* kSixAxisOrientationDriveField = "orientationDrive";
inline constexpr const char* kSixAxisProjectionModeField = "correctionMode";
inline constexpr const char* kSixAxisProjectionDistanceField = "correctionDistance";
inline constexpr const char* kSixAxisProjectionAngleField = "correctionAngle";
inline constexpr const char* kSixAxisWorldSpaceField = "frameInWorld";
inline constexpr const char* kSixAxisSwapBodiesField = "reverseEnds";
// The records joints store, their type names and members.
inline constexpr const char* kJointSpringTypeName = "AngularSpringSettings";
inline constexpr const char* kJointSpringStiffnessField = "stiffness";
inline constexpr const char* kJointSpringDampingField = "damping";
inline constexpr const char* kJointSpringTargetField = "restAngle";
inline constexpr const char* kJointMotorTypeName = "AngularMotorSettings";
inline constexpr const char* kJointMotorSpeedField = "speed";
inline constexpr const char* kJointMotorForceField = "maxForce";
inline constexpr const char* kJointMotorCoastField = "coastFree";
inline constexpr const char* kJointLimitsTypeName = "AngleRangeSettings";
inline constexpr const char* kJointLimitsLowField = "lowest";
inline constexpr const char* kJointLimitsHighField = "highest";
inline constexpr const char* kJointLimitsLowBounceField = "lowBounce";
inline constexpr const char* kJointLimitsHighBounceField = "highBounce";
inline constexpr const char* kSoftLimitTypeName = "SoftLimitSettings";
inline constexpr const char* kSoftLimitExtentField = "extent";
inline constexpr const char* kSoftLimitBounceField = "bounce";
inline constexpr const char* kSoftLimitStiffnessField = "stiffness";
inline constexpr const char* kSoftLimitDampingField = "damping";
inline constexpr const char* kJointDriveTypeName = "AxisDriveSettings";
inline constexpr const char* kJointDriveModeField = "driveKind";
inline constexpr const char* kJointDriveStiffnessField = "stiffness";
inline constexpr const char* kJointDriveDampingField = "damping";
inline constexpr const char* kJointDriveForceLimitField = "forceLimit";

}  // namespace orrery
