// Stepping the physics world: the fixed step, writing the bodies' poses
// back (deepest bodies last) and interpolating or extrapolating the poses
// of bodies that ask for it between fixed steps.
#include "physics/PhysicsWorld.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/math/RotationConversions.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/text/FormatString.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "physics/PhysicsMessages.h"
#include "physics/RigidBodyComponent.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// The smallest angular speed extrapolation turns a body by.
constexpr float kExtrapolationMinAngularSpeed = 1e-5f;

// The two lists link different node types, and the casts are unchecked: depthList has to say which
// list the node really came from.
RigidBodyComponent* BodyOf(IntrusiveListNode* node, bool depthList) {
  if (depthList) return static_cast<RigidBodyComponent::DepthNode*>(node)->body;
  return static_cast<RigidBodyComponent*>(static_cast<InterpolationNode*>(node)->body);
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers for the components

void PhysicsWorld::AddBodyByDepth(int32_t depth, IntrusiveListNode& node) {
  if (depth >= kDepthListCount - 1) {
    ReportErrorString(FormatString("A rigid body %d levels deep in its hierarchy is written back with the deepest (%d)",
                                   static_cast<int>(depth), static_cast<int>(kDepthListCount - 1)),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
  }
  // Negative depths go to list 0. The last list takes all depths from kDepthListCount - 1 on, so a
  // parent and its child can share it, and there only the order of insertion decides which is
  // written first.
  const int32_t index = std::clamp(depth, 0, kDepthListCount - 1);
  // Unlinking first lets a body that is already listed move to its new depth. Inserting before the
  // head puts the node at the end of the list.
  node.Unlink();
  IntrusiveList::InsertBefore(bodiesByDepth[index].Head(), node);
}

// Marks the collider classes as handling or not handling the transform-changed message. The two
// pose writers below switch it off around their own writes and must switch it on again before they
// return.
void PhysicsWorld::SetColliderTransformTracking(bool on) {
  MessageHandlerTable& table = GetMessageHandlerTable();
  for (int32_t classId : colliderClassIds) table.SetClassHandlesBit(classId, kTransformChangedMessage.id, on);
  colliderTransformTracking = on ? 1 : 0;
}

// Puts the engine's poses back into the transforms of interpolated bodies, which may still hold
// the in-between poses InterpolatePoses wrote. Sleeping bodies are left alone, as they are there.
void PhysicsWorld::BeginFixedSteps() {
  if (GetPhysicsSdk() == nullptr) return;
  for (IntrusiveListNode* node = interpolatedBodies.Front(); node != nullptr && node != &interpolatedBodies.Head();
       node = node->next) {
    RigidBodyComponent* body = BodyOf(node, false);
    SimActor* actor = body->GetActor();
    TransformComponent* transform = body->GetTransform();
    if (actor == nullptr || transform == nullptr || actor->IsSleeping()) continue;
    const SimPose pose = actor->GetGlobalPose();
    transform->SetWorldPositionAndRotationNormalizedNoNotify(pose.position, pose.rotation);
    // The setter used here is the quiet one, so the world matrices are invalidated explicitly;
    // matrices cached from the in-between pose must not be used again.
    transform->InvalidateWorldMatrices();
  }
}

// The order matters: starting poses are saved before the simulation moves the actors, transforms
// are written after the results are fetched, and events go out last, when their handlers can read
// the new poses.
void PhysicsWorld::FixedStep() {
  SimScene* main = GetMainScene();
  if (GetPhysicsSdk() == nullptr || main == nullptr) return;
  // 1. The poses interpolation starts from.
  for (IntrusiveListNode* node = interpolatedBodies.Front(); node != nullptr && node != &interpolatedBodies.Head();
       node = node->next) {
    auto* interpolation = static_cast<InterpolationNode*>(node);
    // A body flagged as teleported is skipped by InterpolatePoses until this next step, which
    // records a fresh starting pose for it.
    interpolation->teleported = 0;
    RigidBodyComponent* body = BodyOf(node, false);
    // Only interpolation needs a starting pose; extrapolation works from the current pose and the
    // velocities.
    if (body->interpolation == kInterpolationInterpolate && body->GetActor() != nullptr) {
      const SimPose pose = body->GetActor()->GetGlobalPose();
      interpolation->previousPosition = pose.position;
      interpolation->previousRotation = pose.rotation;
    }
  }
  if (SimScene* parking = GetParkingScene()) parking->FlushCaches();
  const FrameTimeManager* time = GetFrameTimeManager();
  main->Simulate(time != nullptr ? time->GetFixedDelta() : FrameTimeManager::kDefaultDelta);
  main->FlushStream();
  main->FetchResults(kSimRigidBodyFinished, true);
  WritePosesBack();
  DispatchEvents();
}

// Has to be called while the node is still linked, because it reads node.next. If the walk stands
// on A with B next and a handler destroys B, the walk goes on with B's successor. Clearing
// writeBackCurrent_ tells the walk that the body it is working on has left.
void PhysicsWorld::ForgetBodyDepthNode(IntrusiveListNode& node) {
  if (writeBackNext_ == &node) writeBackNext_ = node.next;
  if (writeBackCurrent_ == &node) writeBackCurrent_ = nullptr;
}

// Goes through the depth lists from index 0 upwards, so a parent is placed before its children and
// moving it cannot drag along a child whose world pose was already written.
void PhysicsWorld::WritePosesBack() {
  SetColliderTransformTracking(false);
  // Handlers of the transform and velocity messages may destroy or park
  // bodies (their own or others): a body leaving the lists moves the walk
  // past its node, and a body that left is not touched again.
  for (IntrusiveList& list : bodiesByDepth) {
    writeBackNext_ = list.Front();
    while (writeBackNext_ != nullptr && writeBackNext_ != &list.Head()) {
      IntrusiveListNode* node = writeBackNext_;
      // Advanced before anything is sent, so ForgetBodyDepthNode can correct it while handlers
      // run.
      writeBackNext_ = node->next;
      auto* depth = static_cast<RigidBodyComponent::DepthNode*>(node);
      const RigidBodyComponent* body = depth->body;
      SimActor* actor = body->GetActor();
      if (actor == nullptr || body->kinematicTarget != 0 || depth->transform == nullptr || actor->IsSleeping()) continue;
      // Set before the transform write, since that write can already run handlers that remove this
      // body.
      writeBackCurrent_ = node;
      const SimPose pose = actor->GetGlobalPose();
      depth->transform->SetWorldPositionAndRotationNormalized(pose.position, pose.rotation);
      // The first test must stay first: if the body left during the transform write, its node may
      // be gone, and neither depth nor actor may be used.
      if (writeBackCurrent_ != nullptr && depth->entity != nullptr &&
          (depth->entity->GetEventMask() & kBodyVelocityEventBit) != 0) {
        // The message carries the address of this local, so receivers may read it only during the
        // call.
        const Vector3 velocity = actor->GetLinearVelocity();
        MessageArgument argument{kMessageArgumentVector3, reinterpret_cast<uintptr_t>(&velocity), 0};
        depth->entity->SendMessageToComponents(kBodyVelocityMessage, &argument);
      }
      writeBackCurrent_ = nullptr;
    }
  }
  // With both walk pointers null, ForgetBodyDepthNode has no effect between walks.
  writeBackNext_ = nullptr;
  SetColliderTransformTracking(true);
}

void PhysicsWorld::InterpolatePoses() {
  if (GetPhysicsSdk() == nullptr || interpolatedBodies.Empty()) return;
  const FrameTimeManager* time = GetFrameTimeManager();
  if (time == nullptr) return;
  const float fixedDelta = time->GetFixedDelta();
  // The time since the last fixed step. With a fixed delta of 0.02, a frame at 1.03 and a step at
  // 1.02, elapsed is 0.01 and t is 0.5. A frame time behind the step counts as 0, and a fixed
  // delta of 0 gives t = 1, the current pose.
  const double elapsedSeconds = time->GetFrame().time - time->GetFixedStep().time;
  const float elapsed = static_cast<float>(std::max(0.0, elapsedSeconds));
  const float t = fixedDelta > 0.0f ? std::clamp(elapsed / fixedDelta, 0.0f, 1.0f) : 1.0f;
  SetColliderTransformTracking(false);
  MessageHandlerTable& table = GetMessageHandlerTable();
  // Rigid bodies are muted as well as colliders, so the in-between poses do not reach them as
  // transform changes. The early returns all lie above the muting, so both marks are restored
  // below.
  table.SetClassHandlesBit(RigidBodyComponent::kClassId, kTransformChangedMessage.id, false);
  for (IntrusiveListNode* node = interpolatedBodies.Front(); node != nullptr && node != &interpolatedBodies.Head();
       node = node->next) {
    auto* interpolation = static_cast<InterpolationNode*>(node);
    RigidBodyComponent* body = BodyOf(node, false);
    SimActor* actor = body->GetActor();
    TransformComponent* transform = body->GetTransform();
    if (interpolation->teleported != 0 || actor == nullptr || transform == nullptr || actor->IsSleeping()) continue;
    const SimPose pose = actor->GetGlobalPose();
    Vector3 position = pose.position;
    Quaternion rotation = pose.rotation;
    if (body->interpolation == kInterpolationInterpolate) {
      position = LerpVector3(interpolation->previousPosition, pose.position, t);
      // A quaternion and its negative are the same rotation; flipping the target when the dot
      // product is negative makes the turn take the shorter way.
      rotation = SlerpQuaternion(interpolation->previousRotation,
                                 Dot(interpolation->previousRotation, pose.rotation) < 0.0f ? -pose.rotation
                                                                                            : pose.rotation,
                                 t);
    } else if (body->interpolation == kInterpolationExtrapolate) {
      position = pose.position + actor->GetLinearVelocity() * elapsed;
      const Vector3 spin = actor->GetAngularVelocity();
      const float speed = Magnitude(spin);
      // The limit keeps the division by speed away from zero. A spin of 2 radians per second over
      // 0.01 seconds adds a turn of 0.02 radians, multiplied on the left so that it acts about
      // world axes.
      if (speed > kExtrapolationMinAngularSpeed)
        rotation = MultiplyQuaternion(AxisAngleToQuaternion(spin / speed, speed * elapsed), pose.rotation);
    }
    transform->SetWorldPositionAndRotationNormalized(position, NormalizeQuaternionSafe(rotation));
  }
  table.SetClassHandlesBit(RigidBodyComponent::kClassId, kTransformChangedMessage.id, true);
  SetColliderTransformTracking(true);
}

}  // namespace orrery
