#include "physics/sdk/SimWheel.h"

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include <algorithm>
#include <cmath>

#include "physics/sdk/SimBullet.h"

namespace orrery {

namespace {

bool Finite(float v) { return std::isfinite(v); }

// A smooth rise from (0, 0) to (x1, y1) with zero slope at x1.
float SmoothRise(float x, float x1, float y1) {
  const float t = std::clamp(x / x1, 0.0f, 1.0f);
  return y1 * t * (2.0f - t);
}

// The nearest shape under the wheel that is not the wheel's own actor's,
// not a trigger and in a group the wheel meets.
class GroundRay final : public btCollisionWorld::ClosestRayResultCallback {
 public:
  GroundRay(const btVector3& from, const btVector3& to, const SimActor& self, uint16_t group)
      : ClosestRayResultCallback(from, to), self_(self), group_(group) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (SimInternals::SensorShapeOf(object) != nullptr) return false;
    SimActor* actor = SimInternals::ActorOf(object);
    return actor != nullptr && actor != &self_;
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& ray, bool normalInWorldSpace) override {
    SimActor* actor = SimInternals::ActorOf(ray.m_collisionObject);
    if (actor == nullptr) return m_closestHitFraction;
    const int child = ray.m_localShapeInfo != nullptr && SimInternals::SolidShapes(*actor).size() > 1
                          ? ray.m_localShapeInfo->m_shapePart
                          : 0;
    SimShape* shape = SimInternals::SolidShapeAt(*actor, child);
    if (shape == nullptr || shape->IsTrigger()) return m_closestHitFraction;
    if ((SimInternals::ShapeFlags(*shape) & kSimShapeDisableCollision) != 0) return m_closestHitFraction;
    if (!SimInternals::SceneOf(*shape).GetGroupCollisionFlag(group_, shape->GetGroup())) return m_closestHitFraction;
    hitShape = shape;
    return ClosestRayResultCallback::addSingleResult(ray, normalInWorldSpace);
  }
  SimShape* hitShape = nullptr;

 private:
  const SimActor& self_;
  uint16_t group_;
};

}  // namespace

bool SimTireFunction::IsValid() const {
  return Finite(extremumSlip) && Finite(extremumValue) && Finite(asymptoteSlip) && Finite(asymptoteValue) &&
         Finite(stiffness) && extremumSlip > 0.0f && extremumSlip < asymptoteSlip && extremumValue > 0.0f &&
         asymptoteValue > 0.0f && stiffness >= 0.0f;
}

float SimTireFunction::Evaluate(float slip) const {
  const float s = std::fabs(slip);
  if (!Finite(s)) return asymptoteValue;
  if (s <= extremumSlip) return SmoothRise(s, extremumSlip, extremumValue);
  if (s >= asymptoteSlip) return asymptoteValue;
  const float t = (s - extremumSlip) / (asymptoteSlip - extremumSlip);
  const float smooth = t * t * (3.0f - 2.0f * t);
  return extremumValue + (asymptoteValue - extremumValue) * smooth;
}

float SimTireFunction::ForceAt(float slip, float load) const {
  return std::copysign(Evaluate(slip) * stiffness * load, slip);
}

float SimTireFunction::SlipForShare(float share) const {
  if (!(share > 0.0f)) return 0.0f;
  if (share >= extremumValue) return extremumSlip;
  // The rising part is y1 t (2 - t) with t = slip / extremum slip.
  return extremumSlip * (1.0f - std::sqrt(1.0f - share / extremumValue));
}

SimTireFunction SimTireFunction::Clamped() const {
  // Slips below a millimetre per second or values below a thousandth would
  // make a tire without grip; beyond a million the products overflow.
  static constexpr float kSmallest = 1e-3f;
  static constexpr float kLargest = 1e6f;
  const auto within = [](float v, float fallback) {
    if (std::isnan(v)) return fallback;
    return std::clamp(v, kSmallest, kLargest);
  };
  SimTireFunction out;
  out.extremumSlip = within(extremumSlip, 1.0f);
  out.extremumValue = within(extremumValue, 1.0f);
  out.asymptoteValue = within(asymptoteValue, out.extremumValue);
  out.asymptoteSlip = within(asymptoteSlip, 2.0f * out.extremumSlip);
  if (!(out.asymptoteSlip > out.extremumSlip)) out.asymptoteSlip = 2.0f * out.extremumSlip;
  out.stiffness = std::isnan(stiffness) ? 1.0f : std::clamp(stiffness, 0.0f, kLargest);
  if (IsValid()) return *this;
  return out;
}

bool SimWheelDesc::IsValid() const {
  return IsUsablePose(localPose) && Finite(radius) && radius > 0.0f && Finite(suspensionTravel) &&
         suspensionTravel > 0.0f && Finite(spring) && spring >= 0.0f && Finite(damper) && damper >= 0.0f &&
         Finite(targetValue) && Finite(inverseWheelMass) && inverseWheelMass > 0.0f && longitudinal.IsValid() &&
         lateral.IsValid() && group < kSimGroupCount;
}

void SimScene::AddStepHook(SimStepHook* hook) {
  if (hook != nullptr && std::find(stepHooks_.begin(), stepHooks_.end(), hook) == stepHooks_.end())
    stepHooks_.push_back(hook);
}

void SimScene::RemoveStepHook(SimStepHook* hook) {
  stepHooks_.erase(std::remove(stepHooks_.begin(), stepHooks_.end(), hook), stepHooks_.end());
}

// The wheel's part in the scene's internal steps: before the bodies move,
// so its impulses and gravity meet in the same step.
class SimWheelAction final : public SimStepHook {
 public:
  explicit SimWheelAction(SimWheel* wheel) : wheel_(wheel) {}
  void BeforeStep(float timeStep) override { wheel_->StepSuspension(timeStep); }
  void BeforeStepLate(int pass, float timeStep) override {
    if (pass == 0)
      wheel_->StepForward(timeStep);
    else
      wheel_->StepSideways(timeStep);
  }

 private:
  SimWheel* wheel_;
};

SimWheel* SimWheel::Create(SimActor* actor, const SimWheelDesc& desc) {
  if (actor == nullptr) return nullptr;
  if (!actor->IsDynamic() || !desc.IsValid()) {
    actor->GetScene().GetEngine().ReportError(kSimErrorInvalidParameter,
                                              actor->IsDynamic() ? "wheel refused: invalid descriptor"
                                                                 : "wheel refused: its actor is not dynamic",
                                              __FILE__, __LINE__);
    return nullptr;
  }
  return new SimWheel(actor, desc);
}

void SimWheel::Release(SimWheel* wheel) { delete wheel; }

SimWheel::SimWheel(SimActor* actor, const SimWheelDesc& desc) : userData(desc.userData), actor_(actor), desc_(desc) {
  desc_.localPose.rotation = NormalizedRotation(desc_.localPose.rotation);
  action_ = new SimWheelAction(this);
  actor_->GetScene().AddStepHook(action_);
}

SimWheel::~SimWheel() {
  actor_->GetScene().RemoveStepHook(action_);
  delete action_;
}

void SimWheel::SetLocalPose(const SimPose& pose) {
  if (!IsUsablePose(pose)) return;
  desc_.localPose = SimPose{NormalizedRotation(pose.rotation), pose.position};
}

void SimWheel::SetRadius(float radius) {
  if (Finite(radius) && radius > 0.0f) desc_.radius = radius;
}

void SimWheel::SetSuspensionTravel(float travel) {
  if (Finite(travel) && travel > 0.0f) desc_.suspensionTravel = travel;
}

void SimWheel::SetSuspension(float spring, float damper, float targetValue) {
  if (!Finite(spring) || !Finite(damper) || !Finite(targetValue) || spring < 0.0f || damper < 0.0f) return;
  desc_.spring = spring;
  desc_.damper = damper;
  desc_.targetValue = targetValue;
}

void SimWheel::SetInverseWheelMass(float inverseMass) {
  if (Finite(inverseMass) && inverseMass > 0.0f) desc_.inverseWheelMass = inverseMass;
}

void SimWheel::SetLongitudinalTireForceFunction(const SimTireFunction& function) {
  if (!function.IsValid()) {
    actor_->GetScene().GetEngine().ReportError(kSimErrorInvalidParameter, "tire force function refused", __FILE__,
                                               __LINE__);
    return;
  }
  desc_.longitudinal = function;
}

void SimWheel::SetLateralTireForceFunction(const SimTireFunction& function) {
  if (!function.IsValid()) {
    actor_->GetScene().GetEngine().ReportError(kSimErrorInvalidParameter, "tire force function refused", __FILE__,
                                               __LINE__);
    return;
  }
  desc_.lateral = function;
}

void SimWheel::SetMotorTorque(float torque) { motorTorque_ = Finite(torque) ? torque : 0.0f; }
void SimWheel::SetBrakeTorque(float torque) { brakeTorque_ = Finite(torque) ? std::fabs(torque) : 0.0f; }
void SimWheel::SetSteerAngle(float radians) { steerAngle_ = Finite(radians) ? radians : 0.0f; }

SimShape* SimWheel::GetContact(SimWheelContact& contact) const {
  if (!hasContact_) return nullptr;
  contact = contact_;
  return contact_.other;
}

void SimWheel::StepSuspension(float timeStep) {
  grounded_ = false;
  btRigidBody* body = SimInternals::BodyOf(*actor_);
  if (body == nullptr || !(timeStep > 0.0f)) return;
  hasContact_ = false;
  const SimPose pose = actor_->GetGlobalPose();
  const btTransform actorFrame = ToBullet(pose);
  const btTransform wheelFrame = actorFrame * ToBullet(desc_.localPose);
  const btVector3 top = wheelFrame.getOrigin();
  const btVector3 down = wheelFrame.getBasis() * btVector3(0, -1, 0);
  const float reach = desc_.suspensionTravel + desc_.radius;
  const btVector3 bottom = top + down * reach;
  GroundRay ray(top, bottom, *actor_, desc_.group);
  // Bullet's default convex ray test lands up to centimetres off on large
  // boxes, which the damper would turn into noise.
  ray.m_flags |= btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
  actor_->GetScene().GetBulletWorld()->rayTest(top, bottom, ray);
  if (!ray.hasHit() || ray.hitShape == nullptr) {
    lastCompression_ = -1.0f;
    // In the air the wheel keeps turning at its speed.
    return;
  }
  const float distance = static_cast<float>(ray.m_closestHitFraction) * reach;
  const float compression = std::clamp(reach - distance, 0.0f, desc_.suspensionTravel);
  // How fast the suspension's top moves down its axis (the ground is taken
  // as still).
  const float compressionSpeed =
      static_cast<float>(body->getVelocityInLocalPoint(top - body->getCenterOfMassPosition()).dot(down));
  lastCompression_ = compression;
  btVector3 normal = ray.m_hitNormalWorld;
  if (normal.fuzzyZero()) normal = -down;
  normal.normalize();
  const btVector3 point = ray.m_hitPointWorld;
  const btVector3 relative = point - body->getCenterOfMassPosition();

  // Suspension.
  const float load = std::max(
      0.0f, desc_.spring * (compression - desc_.targetValue * desc_.suspensionTravel) + desc_.damper * compressionSpeed);
  body->applyImpulse(-down * (load * timeStep), relative);
  grounded_ = true;
  ground_.point = FromBullet(point);
  ground_.normal = FromBullet(normal);
  ground_.down = FromBullet(down);
  ground_.heading = FromBullet(wheelFrame.getBasis() * btVector3(0, 0, 1));
  ground_.load = load;
  ground_.other = ray.hitShape;
}

// The tire's forces come after every wheel's suspension has pushed, so the
// speeds they answer are the body's, not a moment between two springs; and
// every wheel's forward force comes before any sideways one, so no wheel
// answers the turn another's push gives only until its partner pushes too.
void SimWheel::StepForward(float timeStep) {
  ground_.ready = false;
  if (!grounded_) return;
  btRigidBody* body = SimInternals::BodyOf(*actor_);
  if (body == nullptr || !(timeStep > 0.0f)) return;
  const btVector3 point = ToBullet(ground_.point);
  const btVector3 normal = ToBullet(ground_.normal);
  const btVector3 down = ToBullet(ground_.down);
  const float load = ground_.load;
  const btVector3 relative = point - body->getCenterOfMassPosition();

  // The wheel's directions on the ground.
  const btVector3 steerAxis = -down;
  const btVector3 heading = ToBullet(ground_.heading);
  btVector3 forward = heading.rotate(steerAxis.normalized(), steerAngle_);
  forward -= normal * forward.dot(normal);
  if (forward.fuzzyZero()) return;
  forward.normalize();
  const btVector3 sideways = normal.cross(forward).normalized();

  // Forward: what the axle asks of the tire while the wheel rolls with the
  // ground (the motor's push, the brake's hold never past standstill).
  const SimTireFunction& along = desc_.longitudinal;
  const btVector3 velocity = body->getVelocityInLocalPoint(relative);
  const float forwardSpeed = static_cast<float>(velocity.dot(forward));
  const float forwardMass = 1.0f / std::max(body->computeImpulseDenominator(point, forward), btScalar(1e-9));
  const float forwardScale = along.stiffness * load;  // newtons per share of the function
  const float peak = along.extremumValue * forwardScale;
  const float brakeForce = brakeTorque_ / desc_.radius;
  const float stopping = -forwardSpeed * forwardMass / timeStep;  // force that stops the contact this step
  float asked = motorTorque_ / desc_.radius;
  if (brakeTorque_ > 0.0f) asked += std::clamp(stopping, -brakeForce, brakeForce);
  const bool held = brakeTorque_ > 0.0f && std::fabs(stopping) <= brakeForce;
  float forwardForce = 0.0f;
  float forwardSlip = 0.0f;
  if (!spinning_ && std::fabs(asked) <= peak) {
    forwardForce = asked;
    forwardSlip = forwardScale > 0.0f ? std::copysign(along.SlipForShare(std::fabs(asked) / forwardScale), asked) : 0.0f;
    axleSpeed_ = held ? 0.0f : (forwardSpeed + forwardSlip) / desc_.radius;
  } else {
    if (!spinning_) {
      // It breaks loose at the top of the function.
      spinning_ = true;
      axleSpeed_ = (forwardSpeed + std::copysign(along.extremumSlip, asked)) / desc_.radius;
    }
    forwardSlip = axleSpeed_ * desc_.radius - forwardSpeed;
    // Never more than brings the contact to the rim's speed in this step.
    const float settle = std::fabs(forwardSlip) * forwardMass / timeStep;
    forwardForce = std::clamp(along.ForceAt(forwardSlip, load), -settle, settle);
    // The axle turns by the motor and the tire's reaction on its inertia;
    // the brake slows it, never past standstill.
    const float inertia = 0.5f * desc_.radius * desc_.radius / desc_.inverseWheelMass;
    float axle = axleSpeed_ + (motorTorque_ - forwardForce * desc_.radius) * timeStep / inertia;
    const float braking = brakeTorque_ * timeStep / inertia;
    axle = std::fabs(axle) <= braking ? 0.0f : axle - std::copysign(braking, axle);
    const float nextSlip = axle * desc_.radius - forwardSpeed;
    if ((nextSlip * forwardSlip <= 0.0f || std::fabs(nextSlip) <= along.extremumSlip) && std::fabs(asked) <= peak) {
      // It grips again: the next step rolls.
      spinning_ = false;
    }
    axleSpeed_ = Finite(axle) ? axle : 0.0f;
  }
  body->applyImpulse(forward * (forwardForce * timeStep), relative);
  body->activate();
  ground_.forward = FromBullet(forward);
  ground_.sideways = FromBullet(sideways);
  hasContact_ = true;
  contact_.point = FromBullet(point);
  contact_.normal = FromBullet(normal);
  contact_.forward = ground_.forward;
  contact_.sideways = ground_.sideways;
  contact_.force = load;
  contact_.forwardSlip = forwardSlip;
  contact_.sidewaysSlip = 0.0f;
  contact_.other = ground_.other;
  ground_.ready = true;
}

void SimWheel::StepSideways(float timeStep) {
  if (!grounded_) return;
  grounded_ = false;
  btRigidBody* body = SimInternals::BodyOf(*actor_);
  if (body == nullptr || !ground_.ready) return;
  const btVector3 point = ToBullet(ground_.point);
  const btVector3 relative = point - body->getCenterOfMassPosition();
  const btVector3 sideways = ToBullet(ground_.sideways);
  const float load = ground_.load;

  // Sideways: the function pushes against the sliding, never past it.
  const SimTireFunction& across = desc_.lateral;
  const btVector3 velocity = body->getVelocityInLocalPoint(relative);
  const float sideSpeed = static_cast<float>(velocity.dot(sideways));
  const float sideMass = 1.0f / std::max(body->computeImpulseDenominator(point, sideways), btScalar(1e-9));
  const float sideImpulse =
      -std::copysign(std::min(across.Evaluate(sideSpeed) * across.stiffness * load * timeStep,
                              std::fabs(sideSpeed) * sideMass),
                     sideSpeed);
  body->applyImpulse(sideways * sideImpulse, relative);
  body->activate();
  contact_.sidewaysSlip = sideSpeed;
}

}  // namespace orrery
