/*
 * Keeps one crowd obstacle slot in step with an entity's transform, size and velocity. The shared
 * state is obstacleIndex_, where -1 means no slot and turns the push methods into no-ops.
 * Attaching registers with the manager and then tries to take a slot; detaching gives the slot
 * back before leaving the manager. Two message handlers forward transform and body velocity
 * changes to the component, which passes them on to the crowd.
 */
#include "navigation/components/NavObstacleComponent.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "navigation/NavigationMeshManager.h"
#include "physics/ColliderBase.h"
#include "physics/PhysicsMessages.h"

namespace orrery {

using namespace nav;

namespace {

int32_t HandleTransformChanged(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  if (argument == nullptr) return 0;
  static_cast<NavObstacleComponent*>(receiver)->OnTransformChanged(argument->GetInt());
  return 1;
}

int32_t HandleBodyVelocity(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  // The message carries the vector's address as an integer, so zero means there is no vector to
  // read.
  if (argument == nullptr || argument->value == 0) return 0;
  static_cast<NavObstacleComponent*>(receiver)->OnBodyVelocity(*reinterpret_cast<const Vector3*>(argument->value));
  return 1;
}

// The comparison is false for NaN, so NaN takes the substitute as well as values at or below the
// minimum.
float SizeOrSubstitute(float value) { return value > kAgentMinSize ? value : kAgentSubstituteSize; }

CrowdSimulation* ManagerCrowd() {
  NavigationMeshManager* manager = GetNavigationMeshManager();
  return manager != nullptr ? manager->GetCrowd() : nullptr;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(NavObstacleComponent)

void NavObstacleComponent::RegisterClass() { RegisterConcreteClass<NavObstacleComponent>(); }

void NavObstacleComponent::InitClass() {
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleTransformChanged, kMessageArgumentInt);
  RegisterMessageHandler(kClassId, kBodyVelocityMessage, &HandleBodyVelocity, kMessageArgumentVector3);
}

NavObstacleComponent::NavObstacleComponent(AllocationLabel label, ObjectCreationMode mode)
    : BehaviourBase(label, mode) {}

NavObstacleComponent::~NavObstacleComponent() {
  // A component destroyed while the manager knows it leaves first.
  if (registered_ || obstacleIndex_ != -1) DetachFromManager();
}

void NavObstacleComponent::Reset() {
  Super::Reset();
  // The slot stays: a component reset while it holds one (a component made
  // at run time joins when its entity takes it, before its last reset)
  // would otherwise leave the slot taken for good.
  radius_ = kAgentDefaultRadius;
  height_ = kAgentDefaultHeight;
  velocity_ = Vector3::Zero();
}

void NavObstacleComponent::AfterReset() {
  // The entity's box in its own frame, as for agents: a world-space box
  // would grow the radius with the distance from the world's origin.
  Vector3 center;
  Vector3 extents;
  EntityObject* entity = GetEntity();
  if (entity != nullptr && GetEntityLocalBounds(entity, center, extents)) {
    // The radius is the larger reach from the entity's origin along x or z. Centre (0.5, 0, 0)
    // with extents (0.5, 1, 0.25) gives max(1.0, 0.25) = 1.0, and a height of 2 * (0 + 1) = 2.
    SetRadius(std::max(center.x + extents.x, center.z + extents.z));
    SetHeight(2.0f * (center.y + extents.y));
    return;
  }
  // Without bounds both defaults are set directly, so one push covers the pair.
  radius_ = kAgentDefaultRadius;
  height_ = kAgentDefaultHeight;
  PushSize();
}

void NavObstacleComponent::AfterLoad(int32_t mode) {
  // The limits come first so that a slot taken during the base class's load already receives
  // corrected sizes. The pushes below then refresh a slot that was held before this load.
  ApplyLimits();
  Super::AfterLoad(mode);
  if (obstacleIndex_ != -1) {
    PushPosition();
    PushSize();
  }
}

// The test is strict, as in SizeOrSubstitute: a size exactly equal to the minimum is inconsistent.
bool NavObstacleComponent::CheckConsistency() const { return radius_ > kAgentMinSize && height_ > kAgentMinSize; }

void NavObstacleComponent::ApplyLimits() {
  radius_ = SizeOrSubstitute(radius_);
  height_ = SizeOrSubstitute(height_);
}

// Handles only NaN and infinities. Finite sizes that are too small are left to ApplyLimits, which
// would let positive infinity pass because it exceeds the minimum.
void NavObstacleComponent::RepairSize(float& value, const char* field) {
  if (std::isfinite(value)) return;
  value = kAgentSubstituteSize;
  ReportError(FormatString(kNavObstacleFieldRepairedText, GetInstanceId(), field).CStr(), 0, __FILE__, __LINE__,
              kReportWarning, GetInstanceId());
}

uint32_t NavObstacleComponent::GetEventMask() const { return kBodyVelocityEventBit; }

TransformComponent* NavObstacleComponent::GetTransformComponent() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))
                           : nullptr;
}

// Absolute values keep a mirrored entity's size positive. Radius 0.5 and height 2 under scale (-2,
// 3, 1) become 0.5 * max(2, 1) = 1 and 2 * 3 = 6. Without a transform the stored sizes are used
// unscaled.
void NavObstacleComponent::ScaledSize(float& radius, float& height) const {
  Vector3 scale(1.0f, 1.0f, 1.0f);
  if (TransformComponent* transform = GetTransformComponent(); transform != nullptr)
    scale = transform->GetApproximateWorldScale();
  radius = radius_ * std::max(std::fabs(scale.x), std::fabs(scale.z));
  height = height_ * std::fabs(scale.y);
}

void NavObstacleComponent::PushPosition() {
  CrowdSimulation* crowd = ManagerCrowd();
  TransformComponent* transform = GetTransformComponent();
  if (crowd == nullptr || obstacleIndex_ == -1 || transform == nullptr) return;
  const Vector3 position = transform->GetWorldPosition();
  // The crowd reads three consecutive floats starting at x.
  crowd->SetObstaclePosition(obstacleIndex_, &position.x);
}

void NavObstacleComponent::PushSize() {
  CrowdSimulation* crowd = ManagerCrowd();
  if (crowd == nullptr || obstacleIndex_ == -1) return;
  float radius = 0.0f;
  float height = 0.0f;
  ScaledSize(radius, height);
  crowd->SetObstacleSize(obstacleIndex_, radius, height);
}

void NavObstacleComponent::AttachToManager() {
  if (!IsRuntimePlaying()) return;
  NavigationMeshManager* manager = GetNavigationMeshManager();
  if (manager == nullptr) return;
  manager->AddObstacleComponent(this);
  // Registration does not depend on a crowd being there, so the manager knows the component even
  // when JoinCrowd finds nothing to join yet.
  registered_ = true;
  JoinCrowd();
}

void NavObstacleComponent::JoinCrowd() {
  // Holding a slot already makes this a no-op; a second AddObstacle would lose the index of the
  // first.
  if (obstacleIndex_ != -1) return;
  NavigationMeshManager* manager = GetNavigationMeshManager();
  CrowdSimulation* crowd = manager != nullptr ? manager->GetCrowd() : nullptr;
  if (crowd == nullptr || manager->GetCrowdQuery() == nullptr) return;
  // A full table leaves the obstacle out; that is no fault of the content.
  const int index = crowd->AddObstacle();
  if (index == -1) return;
  // The index must be stored before the pushes, since both return early while it is -1.
  obstacleIndex_ = index;
  PushPosition();
  PushSize();
}

// Can be called repeatedly: the index and the flag are cleared, so a second call releases nothing.
// The component's own state is cleared even when the manager or its crowd is gone.
void NavObstacleComponent::DetachFromManager() {
  NavigationMeshManager* manager = GetNavigationMeshManager();
  if (obstacleIndex_ != -1) {
    if (CrowdSimulation* crowd = ManagerCrowd(); crowd != nullptr) crowd->RemoveObstacle(obstacleIndex_);
    obstacleIndex_ = -1;
  }
  if (registered_ && manager != nullptr) manager->RemoveObstacleComponent(this);
  registered_ = false;
}

// Position and size are the only values the slot derives from the transform, so a mask with
// neither bit pushes nothing.
void NavObstacleComponent::OnTransformChanged(int32_t mask) {
  if (obstacleIndex_ == -1) return;
  if ((mask & kTransformChangedPosition) != 0) PushPosition();
  if ((mask & kTransformChangedScale) != 0) PushSize();
}

// Stores the unscaled radius; PushSize applies the world scale on the way to the crowd.
void NavObstacleComponent::SetRadius(float value) {
  radius_ = SizeOrSubstitute(value);
  PushSize();
}

void NavObstacleComponent::SetHeight(float value) {
  height_ = SizeOrSubstitute(value);
  PushSize();
}

void NavObstacleComponent::SetVelocity(const Vector3& velocity) {
  // The member is updated even without a slot. The crowd ignores a velocity with a non-finite
  // component, and the slot then keeps its previous one.
  velocity_ = velocity;
  CrowdSimulation* crowd = ManagerCrowd();
  if (crowd != nullptr && obstacleIndex_ != -1) crowd->SetObstacleVelocity(obstacleIndex_, &velocity_.x);
}

}  // namespace orrery
