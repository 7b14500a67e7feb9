/*
 * Ties a component to one agent in the crowd simulation and mirrors that agent onto the entity's
 * transform. AttachToManager adds the agent and keeps its index in crowdAgentIndex_, where -1
 * means not in the crowd. Setters that affect the agent store the value, then PushParameters sends
 * the crowd a whole record from BuildParams. Update reads the crowd's result: it settles braking,
 * then replanning, then writes position and heading to the transform. Moves made elsewhere travel
 * the other way through OnTransformChanged, so the component mutes that message while it writes
 * the transform itself.
 */
#include "navigation/components/NavAgentComponent.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/math/MathUtilities.h"
#include "core/math/RotationConversions.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "navigation/NavAreaTableManager.h"
#include "navigation/NavigationMeshManager.h"
#include "physics/ColliderBase.h"

namespace orrery {

using namespace nav;

namespace {

int32_t HandleTransformChanged(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  if (argument == nullptr) return 0;
  static_cast<NavAgentComponent*>(receiver)->OnTransformChanged(argument->GetInt());
  return 1;
}

// A NaN fails the comparison and so gets the substitute too, as does a value exactly at the
// minimum, which CheckConsistency would reject.
float SizeOrSubstitute(float value) { return value > kAgentMinSize ? value : kAgentSubstituteSize; }

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(NavAgentComponent)

void NavAgentComponent::RegisterClass() { RegisterConcreteClass<NavAgentComponent>(); }

void NavAgentComponent::InitClass() {
  // The int argument kind has to match the GetInt call in HandleTransformChanged, which reads the
  // change mask from it.
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleTransformChanged, kMessageArgumentInt);
}

NavAgentComponent::NavAgentComponent(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {}

NavAgentComponent::~NavAgentComponent() {
  // A component destroyed while still in the crowd leaves it.
  if (crowdAgentIndex_ != -1) DetachFromManager();
}

void NavAgentComponent::Reset() {
  Super::Reset();
  radius_ = kAgentDefaultRadius;
  height_ = kAgentDefaultHeight;
  speed_ = kAgentDefaultSpeed;
  angularSpeed_ = kAgentDefaultAngularSpeed;
  acceleration_ = kAgentDefaultAcceleration;
  baseOffset_ = 0.0f;
  stoppingDistance_ = 0.0f;
  avoidanceQuality_ = kAgentDefaultAvoidanceQuality;
  walkableAreaMask_ = 0xFFFFFFFFu;
  avoidancePriority_ = kAgentDefaultPriority;
  autoTraverseLinks_ = 1;
  autoRepath_ = 1;
  // Keeps the two stop bits, so a reset does not set a halted agent walking, and turns both update
  // bits on; the suspended bit is dropped. For example 0x1D is masked to 0x0C and becomes 0x0F.
  stateFlags_ = static_cast<uint8_t>((stateFlags_ & (kWithinStoppingDistance | kStoppedByCommand)) | kUpdatePosition |
                                     kUpdateRotation);
}

void NavAgentComponent::AfterReset() {
  // The entity's box in its own frame: a box in world space would grow the
  // radius with the entity's distance from the world's origin.
  Vector3 center;
  Vector3 extents;
  EntityObject* entity = GetEntity();
  if (entity != nullptr && GetEntityLocalBounds(entity, center, extents)) {
    // The setters are used so that an agent already in the crowd is resized at once. A box centred
    // on the origin with extents (0.5, 1, 0.4) gives radius 0.5, height 2 and offset 1, which puts
    // the feet on the box's bottom.
    SetRadius(std::max(center.x + extents.x, center.z + extents.z));
    SetHeight(2.0f * (center.y + extents.y));
    SetBaseOffset(center.y + extents.y);
    return;
  }
  SetRadius(kAgentDefaultRadius);
  SetHeight(kAgentDefaultHeight);
  baseOffset_ = 0.0f;
  if (crowdAgentIndex_ != -1 && GetUpdatePosition()) MoveTransformOntoAgent();
}

void NavAgentComponent::AfterLoad(int32_t mode) {
  // Clamping comes first so that the base class step and the push below both work on values within
  // their limits.
  ApplyLimits();
  Super::AfterLoad(mode);
  if (crowdAgentIndex_ != -1) PushParameters();
}

bool NavAgentComponent::CheckConsistency() const {
  // A NaN makes its comparison false, so it counts as inconsistent without a separate test.
  return avoidancePriority_ >= 0 && avoidancePriority_ <= kAgentMaxPriority && speed_ >= 0.0f &&
         speed_ <= kAgentMaxSpeed && stoppingDistance_ >= 0.0f && acceleration_ >= 0.0f && angularSpeed_ >= 0.0f &&
         height_ > kAgentMinSize && radius_ > kAgentMinSize && avoidanceQuality_ >= 0 &&
         avoidanceQuality_ < kAvoidanceParamSets;
}

void NavAgentComponent::ApplyLimits() {
  avoidancePriority_ = std::clamp(avoidancePriority_, 0, kAgentMaxPriority);
  // The negated form also catches NaN, which "speed_ < 0" would let through: both -3 and NaN
  // become 0.
  if (!(speed_ >= 0.0f)) speed_ = 0.0f;
  if (speed_ > kAgentMaxSpeed) speed_ = kAgentMaxSpeed;
  if (!(stoppingDistance_ >= 0.0f)) stoppingDistance_ = 0.0f;
  if (!(acceleration_ >= 0.0f)) acceleration_ = 0.0f;
  if (!(angularSpeed_ >= 0.0f)) angularSpeed_ = 0.0f;
  height_ = SizeOrSubstitute(height_);
  radius_ = SizeOrSubstitute(radius_);
  if (avoidanceQuality_ < 0 || avoidanceQuality_ >= kAvoidanceParamSets) {
    const int32_t repaired = std::clamp(avoidanceQuality_, 0, kAvoidanceParamSets - 1);
    // Reported before the overwrite so that the text can carry both values: a stored 12 is
    // reported as repaired to 7, and -1 to 0.
    ReportError(FormatString(kNavAgentAvoidanceRepairedText, GetInstanceId(), avoidanceQuality_, repaired).CStr(), 0,
                __FILE__, __LINE__, kReportWarning, GetInstanceId());
    avoidanceQuality_ = repaired;
  }
}

// Replaces only NaN and infinities; a finite value out of range, such as a speed of -3, is left to
// ApplyLimits. RepairStored therefore calls this first: a NaN speed gets its default here, while
// ApplyLimits alone would turn it into 0.
void NavAgentComponent::RepairNonFinite(float& value, float fallback, const char* field, bool report) {
  if (std::isfinite(value)) return;
  value = fallback;
  if (report)
    ReportError(FormatString(kNavAgentFieldRepairedText, GetInstanceId(), field).CStr(), 0, __FILE__, __LINE__,
                kReportWarning, GetInstanceId());
}

// --- The crowd ---

TransformComponent* NavAgentComponent::GetTransformComponent() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))
                           : nullptr;
}

CrowdSimulation* NavAgentComponent::Crowd() const {
  NavigationMeshManager* manager = GetNavigationMeshManager();
  return manager != nullptr ? manager->GetCrowd() : nullptr;
}

// Null means either no agent or no crowd, so one test covers both. The pointer belongs to the
// crowd; fetch it again after calls that may change the agent, as Update does after replanning.
const CrowdAgent* NavAgentComponent::Agent() const {
  if (crowdAgentIndex_ == -1) return nullptr;
  CrowdSimulation* crowd = Crowd();
  return crowd != nullptr ? crowd->GetAgent(crowdAgentIndex_) : nullptr;
}

void NavAgentComponent::ReportNotInCrowd(const char* operation) const {
  ReportError(FormatString(kNavAgentNotInCrowdText, operation).CStr(), 0, __FILE__, __LINE__, kReportError,
              GetInstanceId());
}

Vector3 NavAgentComponent::FeetPoint() const {
  TransformComponent* transform = GetTransformComponent();
  if (transform == nullptr) return Vector3::Zero();
  // With an offset of 1, an unrotated and unscaled transform at (3, 5, 2) has its feet at (3, 4,
  // 2).
  return transform->TransformPoint(Vector3(0.0f, -baseOffset_, 0.0f));
}

CrowdAgentParams NavAgentComponent::BuildParams() const {
  Vector3 scale(1.0f, 1.0f, 1.0f);
  if (TransformComponent* transform = GetTransformComponent(); transform != nullptr)
    scale = transform->GetApproximateWorldScale();
  // An agent has one radius, so the wider horizontal axis decides it, and fabs lets mirrored
  // scales work. Scale (2, 1.5, -3) with radius 0.5 and height 2 gives 1.5 and 3.
  const float horizontal = std::max(std::fabs(scale.x), std::fabs(scale.z));
  const float vertical = std::fabs(scale.y);
  CrowdAgentParams params{};
  // The limit is applied again because scaling can shrink a valid stored size below the minimum; a
  // zero scale ends up at the substitute size.
  params.radius = SizeOrSubstitute(radius_ * horizontal);
  params.height = SizeOrSubstitute(height_ * vertical);
  params.maxAcceleration = acceleration_;
  params.maxSpeed = speed_;
  // The crowd's scale runs opposite to the stored one: 0 is sent as 99, and 99 as 0.
  params.avoidancePriority = kAgentMaxPriority - avoidancePriority_;
  params.updateFlags = Separation | OptimizeVisibility | OptimizeTopology;
  if (avoidanceQuality_ != 0) params.updateFlags |= ObstacleAvoidance;
  if (autoTraverseLinks_ != 0) params.updateFlags |= TraverseOffMeshLinks;
  params.obstacleAvoidanceType = static_cast<uint8_t>(avoidanceQuality_ & 0xFF);
  params.walkableMask = walkableAreaMask_;
  // The crowd holds this component's address as a plain integer, so the agent must be removed
  // before the component dies; the destructor sees to that.
  params.owner = reinterpret_cast<uintptr_t>(this);
  return params;
}

void NavAgentComponent::PushParameters() {
  CrowdSimulation* crowd = Crowd();
  // Outside the crowd this does nothing, so setters can be called at any time; AttachToManager
  // builds a fresh record from the stored values later.
  if (crowd == nullptr || crowdAgentIndex_ == -1) return;
  crowd->UpdateAgentParameters(crowdAgentIndex_, BuildParams());
}

void NavAgentComponent::AttachToManager() {
  if (!IsRuntimePlaying() || crowdAgentIndex_ != -1) return;
  NavigationMeshManager* manager = GetNavigationMeshManager();
  CrowdSimulation* crowd = manager != nullptr ? manager->GetCrowd() : nullptr;
  // A null manager leaves crowd null, so the first test ends the condition before the manager is
  // dereferenced.
  if (crowd == nullptr || manager->GetCrowdQuery() == nullptr) {
    ReportError(kNavNoMeshForAgentText, 0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
    return;
  }
  const Vector3 feet = FeetPoint();
  // Passes the address of x as an array of three floats, which relies on x, y and z lying next to
  // each other in Vector3.
  const int index = crowd->AddAgent(&feet.x, BuildParams());
  if (index == -1) {
    ReportError(FormatString(kNavAgentNotPlacedText, GetInstanceId()).CStr(), 0, __FILE__, __LINE__, kReportWarning,
                GetInstanceId());
    return;
  }
  crowdAgentIndex_ = index;
  const CrowdAgent* agent = crowd->GetAgent(index);
  // The target starts as the spot where the crowd placed the agent, so the component holds a valid
  // polygon and a finite destination before any destination is set.
  targetPolygon_ = agent->corridor.GetFirstPoly();
  const float* pos = agent->corridor.GetPos();
  destination_ = Vector3(pos[0], pos[1], pos[2]);
  if (const NavAreaTableManager* areas = GetNavAreaTable(); areas != nullptr) {
    // The filter belongs to this agent but is handed out as const, hence the cast. Without an area
    // table it keeps the costs it already has.
    NavQueryFilter* filter = const_cast<NavQueryFilter*>(crowd->GetAgentFilter(agent));
    for (int i = 0; i < kAreaCount; ++i) filter->areaCost[i] = areas->GetEntry(i).cost;
  }
  // Infinity marks the heading as unknown; Turn then reads it from the transform.
  facingYaw_ = kInfinity;
}

void NavAgentComponent::DetachFromManager() {
  if (crowdAgentIndex_ == -1) return;
  if (CrowdSimulation* crowd = Crowd(); crowd != nullptr) crowd->RemoveAgent(crowdAgentIndex_);
  // Cleared even when the crowd is already gone, so that a stale index is not used on a later
  // crowd. A second call returns at the top.
  crowdAgentIndex_ = -1;
  targetPolygon_ = kNoPolygon;
}

// --- Per frame ---

float NavAgentComponent::RemainingDistanceOf(const CrowdAgent& agent) const {
  auto distance = [&](const float* p) {
    const float dx = p[0] - agent.npos[0];
    const float dy = p[1] - agent.npos[1];
    const float dz = p[2] - agent.npos[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  if (agent.cornerCount > 0) {
    // Corners are packed as three floats each: with 3 corners the last is number 2 and starts at
    // index 6. Unless that corner is flagged as the path's end, the distance is unknown and
    // reported as infinity.
    const int last = agent.cornerCount - 1;
    if ((agent.cornerFlags[last] & StraightPathEnd) != 0) return distance(&agent.cornerVerts[last * 3]);
    return kInfinity;
  }
  // With no corners but a single polygon in the corridor, the target lies in the agent's own
  // polygon, so the straight line to it is the answer.
  if (agent.corridor.GetPathCount() == 1) return distance(agent.corridor.GetTarget());
  return kInfinity;
}

bool NavAgentComponent::HasPathOf(const CrowdAgent& agent) const {
  return targetPolygon_ != kNoPolygon && (agent.cornerCount > 0 || agent.corridor.GetPathCount() > 1);
}

void NavAgentComponent::Update(float dt) {
  CrowdSimulation* crowd = Crowd();
  const CrowdAgent* agent = Agent();
  if (crowd == nullptr || agent == nullptr) return;
  const float remaining = RemainingDistanceOf(*agent);

  // Decided anew on each update, so the agent walks on when its target moves away. A stopping
  // distance of 2 brakes at 1.5 remaining; an unknown distance is infinity and cannot brake.
  if (stoppingDistance_ > remaining && HasPathOf(*agent)) {
    stateFlags_ |= kWithinStoppingDistance;
  } else {
    stateFlags_ &= static_cast<uint8_t>(~kWithinStoppingDistance);
  }
  // Suspension lasts only as long as the commanded stop; once that bit is gone, turning is allowed
  // again below.
  if ((stateFlags_ & kStoppedByCommand) == 0) stateFlags_ &= static_cast<uint8_t>(~kUpdatesSuspended);
  if ((stateFlags_ & (kWithinStoppingDistance | kStoppedByCommand)) != 0) {
    crowd->StopAgent(crowdAgentIndex_);
  } else {
    crowd->ResumeAgent(crowdAgentIndex_);
  }

  if (autoRepath_ != 0) {
    const NavPathCorridor& corridor = agent->corridor;
    const uint32_t flags = corridor.GetFlags();
    const bool passable = (flags & CorridorPassable) != 0;
    const bool partial = (flags & CorridorPartial) != 0;
    const bool stale = corridor.IsStale();
    const bool onLink = agent->state == OnOffMeshLink;
    // A plan asked for (an area cost or mask change marks the corridor)
    // is made for a walking agent even when its path is complete.
    const bool asked = corridor.GetMeshChangeStamp() == 0 && HasPathOf(*agent) && agent->requestPending == 0;
    // An impassable corridor is replanned even on a link; the other reasons wait until the agent
    // has left it. A partial, stale path is retried only near its end: with radius 0.5, a
    // remaining 0.3 replans and 0.8 does not. The pending test in asked avoids a new request while
    // one is under way.
    if (!passable || (!onLink && ((partial && stale && agent->params.radius >= remaining) || asked))) {
      // Copied first because SetDestination takes a reference, and passing destination_ itself
      // would let the calls change their own input.
      const Vector3 destination = destination_;
      ResetPath();
      SetDestination(destination);
      agent = Agent();
      if (agent == nullptr) return;
    }
  }

  TransformComponent* transform = GetTransformComponent();
  if (transform == nullptr) return;
  MessageHandlerTable& table = GetMessageHandlerTable();
  const bool hearing = table.ClassHandlesBit(kClassId, kTransformChangedMessage.id);
  // The bit belongs to the class, not this object, so it silences every agent component and must
  // be put back on each way out; do not add a return before that. Left on, the writes below would
  // come back through OnTransformChanged, repositioning the agent and forgetting the heading.
  // Restoring the saved value, not true, keeps an outer mute in force.
  table.SetClassHandlesBit(kClassId, kTransformChangedMessage.id, false);
  if (GetUpdatePosition()) {
    transform->AlignLocalPointToWorld(Vector3(agent->npos[0], agent->npos[1], agent->npos[2]),
                                      Vector3(0.0f, -baseOffset_, 0.0f));
  }
  if (GetUpdateRotation() && (stateFlags_ & kUpdatesSuspended) == 0) Turn(dt, *transform);
  table.SetClassHandlesBit(kClassId, kTransformChangedMessage.id, hearing);
}

void NavAgentComponent::Turn(float dt, TransformComponent& transform) {
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) return;
  if (std::isinf(facingYaw_) || !std::isfinite(facingYaw_)) facingYaw_ = QuaternionToEuler(transform.GetWorldRotation()).y;
  const float vx = agent->vel[0];
  const float vz = agent->vel[2];
  const float speedSq = vx * vx + vz * vz;
  // At very low speed the velocity's direction means little, so the heading is held; the rotation
  // is still written below.
  if (speedSq > kAgentTurnSpeedThresholdSq) {
    // With x first, yaw 0 faces +z, and a velocity along +x gives a quarter turn, about 1.57.
    const float target = std::atan2(vx, vz);
    const float delta = AngleDelta(facingYaw_, target);
    // Degrees per second become radians per second: 180 gives about 3.14. The catch-up rate
    // shrinks with the angle left, so the turn eases out as it nears the target.
    const float maxStep = angularSpeed_ / 360.0f * kTwoPi;
    const float catchUp = (std::sqrt(speedSq) + kAgentTurnCatchUpOffset) * std::fabs(delta);
    float step = std::min(maxStep, catchUp) * dt;
    // Stops a long frame from turning past the target: with 0.1 radians left, a step of 0.3 is cut
    // to 0.1.
    step = std::min(step, std::fabs(delta));
    facingYaw_ += (delta < 0.0f ? -1.0f : 1.0f) * step;
  }
  // A quaternion holds half the angle. Only y and w are filled, so pitch and roll are removed; a
  // yaw of pi gives about (0, 1, 0, 0).
  const float half = facingYaw_ * 0.5f;
  transform.SetWorldRotation(Quaternion(0.0f, std::sin(half), 0.0f, std::cos(half)));
}

void NavAgentComponent::MoveTransformOntoAgent() {
  const CrowdAgent* agent = Agent();
  TransformComponent* transform = GetTransformComponent();
  if (agent == nullptr || transform == nullptr) return;
  MessageHandlerTable& table = GetMessageHandlerTable();
  const bool hearing = table.ClassHandlesBit(kClassId, kTransformChangedMessage.id);
  // Muted as in Update, since this also runs from SetBaseOffset and AfterReset, where the move
  // would otherwise be taken for an outside one.
  table.SetClassHandlesBit(kClassId, kTransformChangedMessage.id, false);
  transform->AlignLocalPointToWorld(Vector3(agent->npos[0], agent->npos[1], agent->npos[2]),
                                    Vector3(0.0f, -baseOffset_, 0.0f));
  table.SetClassHandlesBit(kClassId, kTransformChangedMessage.id, hearing);
}

void NavAgentComponent::OnTransformChanged(int32_t mask) {
  if (crowdAgentIndex_ == -1) return;
  CrowdSimulation* crowd = Crowd();
  if (crowd == nullptr) return;
  if ((mask & kTransformChangedPosition) != 0) {
    const Vector3 feet = FeetPoint();
    crowd->SetAgentPosition(crowdAgentIndex_, &feet.x);
  }
  // Forgetting the heading makes the next Turn start from the new rotation instead of snapping
  // back to the old yaw.
  if ((mask & kTransformChangedRotation) != 0) facingYaw_ = kInfinity;
  // BuildParams multiplies the sizes by the world scale, so the crowd needs a new record although
  // no stored property changed.
  if ((mask & kTransformChangedScale) != 0) PushParameters();
}

// --- Property setters ---

void NavAgentComponent::SetRadius(float value) {
  radius_ = SizeOrSubstitute(value);
  PushParameters();
}

void NavAgentComponent::SetHeight(float value) {
  height_ = SizeOrSubstitute(value);
  PushParameters();
}

void NavAgentComponent::SetSpeed(float value) {
  // NaN and negative values fail the test and become 0; larger ones are capped at the maximum.
  speed_ = value > 0.0f ? std::min(value, kAgentMaxSpeed) : 0.0f;
  PushParameters();
}

void NavAgentComponent::SetAvoidancePriority(int32_t value) {
  avoidancePriority_ = value;
  PushParameters();
}

void NavAgentComponent::SetAngularSpeed(float value) {
  angularSpeed_ = value;
  PushParameters();
}

void NavAgentComponent::SetAcceleration(float value) {
  acceleration_ = value;
  PushParameters();
}

void NavAgentComponent::SetAvoidanceQuality(int32_t value) {
  avoidanceQuality_ = value;
  if (avoidanceQuality_ < 0 || avoidanceQuality_ >= kAvoidanceParamSets) {
    const int32_t repaired = std::clamp(value, 0, kAvoidanceParamSets - 1);
    ReportError(FormatString(kNavAgentAvoidanceRepairedText, GetInstanceId(), value, repaired).CStr(), 0, __FILE__,
                __LINE__, kReportWarning, GetInstanceId());
    // Repaired before the push because BuildParams sends just the low 8 bits: 256 would otherwise
    // reach the crowd as preset 0.
    avoidanceQuality_ = repaired;
  }
  PushParameters();
}

void NavAgentComponent::SetAutoTraverseLinks(bool value) {
  autoTraverseLinks_ = value ? 1 : 0;
  PushParameters();
}

void NavAgentComponent::SetWalkableAreaMask(uint32_t mask) {
  // Setting the same mask again must not cost a new plan.
  if (mask == walkableAreaMask_) return;
  walkableAreaMask_ = mask;
  const CrowdAgent* agent = Agent();
  // A partial corridor counts as well, because the new mask may open the rest of its route. A
  // non-null agent implies a crowd, so Crowd() needs no test of its own.
  if (agent != nullptr && (HasPathOf(*agent) || (agent->corridor.GetFlags() & CorridorPartial) != 0))
    Crowd()->RequestReplan(crowdAgentIndex_);
  PushParameters();
}

void NavAgentComponent::SetBaseOffset(float value) {
  // A non-finite offset would spoil the feet point and with it the transform, so the old value
  // stays.
  if (!std::isfinite(value)) return;
  baseOffset_ = value;
  // The offset is not part of the crowd's record, so the transform is moved instead of pushing
  // parameters.
  if (crowdAgentIndex_ != -1 && GetUpdatePosition()) MoveTransformOntoAgent();
}

}  // namespace orrery
