// The messages physics sends to entities and the ones it handles besides
// the transform's: trigger overlaps and collisions as they begin, continue
// and end, broken joints and body velocities after each fixed step (the
// world's dispatch), a rigid body attached to an entity (its colliders then
// make their shapes), and animation root motion handed to a rigid body.
//
// The overlap, contact and joint messages reach script behaviours by name
// (script/EngineScriptContract.h): trigger messages carry the other
// collider, contact messages a ContactEventRecord (PhysicsEvents.h), the
// joint message the breaking force.
#pragma once

#include <cstdint>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/objects/MessageIdentifier.h"
#include "core/objects/RootMotionMessage.h"

namespace orrery {

// Argument kinds of the physics messages.
inline constexpr int32_t kMessageArgumentFloatFromInt = 100002;
inline constexpr int32_t kMessageArgumentContactRecord = 100004;
inline constexpr int32_t kMessageArgumentVector3 = 100005;
// The collider class: trigger messages carry the other collider.
inline constexpr int32_t kMessageArgumentCollider = 56;

extern MessageIdentifier kTriggerEnterMessage;
extern MessageIdentifier kTriggerStayMessage;
extern MessageIdentifier kTriggerExitMessage;
extern MessageIdentifier kCollisionEnterMessage;
extern MessageIdentifier kCollisionStayMessage;
extern MessageIdentifier kCollisionExitMessage;
extern MessageIdentifier kJointBreakMessage;
// The body's linear velocity after a step (argument: a Vector3), to entities
// whose event mask has kBodyVelocityEventBit.
extern MessageIdentifier kBodyVelocityMessage;
// Sent by a rigid body that was attached to an active entity to the entity
// and all its descendants.
extern MessageIdentifier kRigidBodyAttachedMessage;
// kRootMotionMessage (core/objects/RootMotionMessage.h) comes from the pose
// driver with a RootMotionRecord.

// The entity event-mask bits physics reads: a collision-stay handler (1),
// collision-enter or -exit handlers (2), wants the body velocity (0x20).
inline constexpr uint32_t kContactStayEventBit = 0x1;
inline constexpr uint32_t kContactEnterExitEventBit = 0x2;
inline constexpr uint32_t kBodyVelocityEventBit = 0x20;

// The actor group of an entity's bodies and static colliders: 2 when a
// collision-stay handler exists, else 1 with enter or exit handlers, else 0.
inline uint16_t ActorGroupForEventMask(uint32_t eventMask) {
  if ((eventMask & kContactStayEventBit) != 0) return 2;
  return (eventMask & kContactEnterExitEventBit) != 0 ? 1 : 0;
}

}  // namespace orrery
