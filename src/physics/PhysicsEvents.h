// The records the scene reports leave in the physics world's queues during
// a step (trigger overlaps, contacts, broken joints), and the node through
// which a rigid body takes part in pose interpolation. The world empties the
// queues within the step that filled them, except that begin and end
// records made while time stands still wait for the next real step.
#pragma once

#include <cstdint>
#include <vector>

#include "core/CoreTypes.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "objectstore/IntrusiveList.h"

namespace orrery {

class ComponentBase;

// Trigger status: 1 entered, 2 left, anything else still inside.
inline constexpr int32_t kTriggerEntered = 1;
inline constexpr int32_t kTriggerLeft = 2;
inline constexpr int32_t kTriggerInside = 4;

struct TriggerEventRecord {
  int32_t status = 0;
  ComponentBase* trigger = nullptr;  // the trigger shape's collider
  ComponentBase* other = nullptr;    // the other shape's collider
  // A record that waits across paused frames keeps the ids its components
  // had: they may go before it is delivered, and the pointers are checked
  // against the ids first.
  bool waiting = false;
  InstanceId triggerId = 0;
  InstanceId otherId = 0;
};

struct ContactPointRecord {
  ComponentBase* colliderA = nullptr;  // null when the shape was released
  ComponentBase* colliderB = nullptr;
  Vector3 point = Vector3::Zero();
  Vector3 normal = Vector3::Zero();    // from B towards A
  InstanceId colliderAId = 0;          // kept while the record waits (see below)
  InstanceId colliderBId = 0;
};

// Contact event flags (the scene's contact events).
inline constexpr int32_t kContactBegan = 2;
inline constexpr int32_t kContactEnded = 4;
inline constexpr int32_t kContactTouching = 8;

struct ContactEventRecord {
  int32_t eventFlags = 0;
  uint8_t side = 0;                     // 0 or 1 while delivered to side A or B
  ComponentBase* rigidBodyA = nullptr;  // null for a static actor
  ComponentBase* rigidBodyB = nullptr;
  ComponentBase* colliderA = nullptr;   // each actor's first shape's collider
  ComponentBase* colliderB = nullptr;
  Vector3 sumNormalForce = Vector3::Zero();
  Vector3 sumFrictionForce = Vector3::Zero();
  Vector3 relativeVelocity = Vector3::Zero();  // A's minus B's
  std::vector<ContactPointRecord> points;
  // As for triggers: the ids of a record waiting across paused frames.
  bool waiting = false;
  InstanceId rigidBodyAId = 0;
  InstanceId rigidBodyBId = 0;
  InstanceId colliderAId = 0;
  InstanceId colliderBId = 0;
};

struct JointBreakRecord {
  float breakForce = 0.0f;
  InstanceId joint = 0;
};

// A rigid body's place in the world's interpolation list.
struct InterpolationNode : IntrusiveListNode {
  Vector3 previousPosition = Vector3::Zero();
  Quaternion previousRotation = Quaternion::Identity();
  ComponentBase* body = nullptr;
  uint8_t teleported = 1;
};

}  // namespace orrery
