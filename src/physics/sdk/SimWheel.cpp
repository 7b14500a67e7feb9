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
  if (s <= extremumSlip) return SmoothRise(s, extremumSlip, extremumValue);
  if (s >= asymptoteSlip) return asymptoteValue;
  const float t = (s - extremumSlip) / (asymptoteSlip - extremumSlip);
  const float smooth = t * t * (3.0f - 2.0f * t);
  return extremumValue + (asymptoteValue - extremumValue) * smooth;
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
  void BeforeStep(float timeStep) override { wheel_->Step(timeStep); }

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

void SimWheel::Step(float timeStep) {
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

  // The wheel's directions on the ground.
  const btVector3 steerAxis = -down;
  const btVector3 heading = wheelFrame.getBasis() * btVector3(0, 0, 1);
  btVector3 forward = heading.rotate(steerAxis.normalized(), steerAngle_);
  forward -= normal * forward.dot(normal);
  if (forward.fuzzyZero()) return;
  forward.normalize();
  const btVector3 sideways = normal.cross(forward).normalized();

  // Forward: motor drives, brake holds (never past standstill).
  btVector3 velocity = body->getVelocityInLocalPoint(relative);
  const float forwardSpeed = static_cast<float>(velocity.dot(forward));
  const float forwardMass = 1.0f / std::max(body->computeImpulseDenominator(point, forward), btScalar(1e-9));
  float forwardImpulse = motorTorque_ / desc_.radius * timeStep;
  if (brakeTorque_ > 0.0f) {
    const float stopping = -forwardSpeed * forwardMass;  // impulse that stops the contact
    const float brake = brakeTorque_ / desc_.radius * timeStep;
    forwardImpulse += std::clamp(stopping, -brake, brake);
  }
  const float forwardGrip = desc_.longitudinal.extremumValue * desc_.longitudinal.stiffness * load * timeStep;
  forwardImpulse = std::clamp(forwardImpulse, -forwardGrip, forwardGrip);
  body->applyImpulse(forward * forwardImpulse, relative);

  // Sideways: cancel the sliding, within the grip.
  velocity = body->getVelocityInLocalPoint(relative);
  const float sideSpeed = static_cast<float>(velocity.dot(sideways));
  const float sideMass = 1.0f / std::max(body->computeImpulseDenominator(point, sideways), btScalar(1e-9));
  const float sideGrip = desc_.lateral.extremumValue * desc_.lateral.stiffness * load * timeStep;
  const float sideImpulse = std::clamp(-sideSpeed * sideMass, -sideGrip, sideGrip);
  body->applyImpulse(sideways * sideImpulse, relative);
  body->activate();

  const float rolling = forwardSpeed / desc_.radius;
  const bool held = brakeTorque_ > 0.0f && std::fabs(forwardSpeed) * forwardMass <= brakeTorque_ / desc_.radius * timeStep;
  axleSpeed_ = held ? 0.0f : rolling;
  hasContact_ = true;
  contact_.point = FromBullet(point);
  contact_.normal = FromBullet(normal);
  contact_.forward = FromBullet(forward);
  contact_.sideways = FromBullet(sideways);
  contact_.force = load;
  const float groundSpeed = std::max(std::fabs(forwardSpeed), 1e-3f);
  contact_.forwardSlip = (axleSpeed_ * desc_.radius - forwardSpeed) / groundSpeed;
  contact_.sidewaysSlip = std::atan2(sideSpeed, std::fabs(forwardSpeed));
  contact_.other = ray.hitShape;
}

}  // namespace orrery
