// The texts physics content carries: stored field names of the world's
// settings (and the former name still read), and the labels and constants
// every physics source shares. Readers, the content tool and tests take
// them from here.
#pragma once

#include "core/memory/AllocationLabel.h"

namespace orrery {

// Memory of the physics engine and of Bullet below it.
inline constexpr AllocationLabel kLabelPhysics = 14;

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
