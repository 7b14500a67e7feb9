// Joints over Bullet.
//
// Six-axis joints are btGeneric6DofSpring2Constraint with rotation order
// XYZ, built with end 1 as Bullet's body A and end 0 as its body B: its
// linear coordinates are those of end 0 in end 1's frame, while its angles
// turn the other way, so angular limits, targets and angles change sign on
// the way to and from Bullet. Axis
// mapping: the joint frame's x, y, z are Bullet's linear axes 0-2; twist,
// swing 1 and swing 2 are its angular axes 3-5 (rotations about x, y, z).
//   - locked: limit [0, 0]; limited: [-l, l] (linear, swings) or
//     [low, high] (twist); free: Bullet's "lower above upper";
//   - position drives are Bullet's axis springs (stiffness, damping,
//     equilibrium at the target); velocity drives its axis motors (target
//     velocity, largest force);
//   - the slerp drive, which Bullet has no form of, is the three angular
//     springs aimed at the target orientation's XYZ angles;
//   - limit restitution is Bullet's bounce; soft-limit springs are kept only.
// Distance joints have no Bullet constraint: before every internal step the
// layer pushes the two anchors back into [minimum, maximum] with the spring
// and damper, as equal and opposite forces.
// Breaking: Bullet's own breaking threshold is one impulse for every row of
// a constraint, so a torque limit would cut the rows that carry a weight
// (and a force limit the rows that hold an angle). Its threshold stays
// infinite instead, and the scene's solver measures each six-axis joint
// after every solve: the vector sum of its linear rows' impulses over the
// step is the force it carried, that of its angular rows the torque. A
// joint whose force passes its max force, or whose torque passes its max
// torque, is switched off for the rest of the step and reports what broke
// it (the force when that passed its limit, else the torque). A distance
// joint breaks when its spring force passes the max force and reports that
// force. Broken joints leave the world and are reported after the step.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>

#include "physics/sdk/SimBullet.h"

namespace orrery {

namespace {

constexpr float kLargeValue = 3.4e38f;

bool FiniteLimit(const SimJointLimit& limit) {
  return IsFinite(limit.value) && IsFinite(limit.restitution) && IsFinite(limit.spring) && IsFinite(limit.damper);
}

bool FiniteDrive(const SimJointDrive& drive) {
  return IsFinite(drive.spring) && IsFinite(drive.damping) && !std::isnan(drive.forceLimit) && drive.forceLimit >= 0.0f;
}

const char* RefuseJointDesc(const SimJointDesc& desc, const SimScene& scene) {
  if (desc.actors[0] == nullptr && desc.actors[1] == nullptr) return "a joint needs at least one actor";
  if (desc.actors[0] == desc.actors[1]) return "a joint needs two different actors";
  for (SimActor* actor : desc.actors)
    if (actor != nullptr && &actor->GetScene() != &scene) return "a joint's actor belongs to another scene";
  if ((desc.actors[0] == nullptr || !desc.actors[0]->IsDynamic()) &&
      (desc.actors[1] == nullptr || !desc.actors[1]->IsDynamic()))
    return "a joint needs a moving actor";
  for (const SimPose& frame : desc.localFrames)
    if (!IsUsablePose(frame)) return "joint frame not finite";
  if (!FiniteLimit(desc.linearLimit) || !FiniteLimit(desc.twistLow) || !FiniteLimit(desc.twistHigh) ||
      !FiniteLimit(desc.swing1) || !FiniteLimit(desc.swing2))
    return "joint limit not finite";
  if (desc.twistLow.value > desc.twistHigh.value) return "joint twist limits out of order";
  for (const SimJointDrive& drive : desc.drives)
    if (!FiniteDrive(drive)) return "joint drive not finite";
  if (!FiniteDrive(desc.slerpDrive)) return "joint drive not finite";
  if (!IsFinite(desc.drivePosition) || !IsUsableRotation(desc.driveOrientation) ||
      !IsFinite(desc.driveLinearVelocity) || !IsFinite(desc.driveAngularVelocity))
    return "joint drive target not finite";
  if (!IsFinite(desc.minDistance) || !IsFinite(desc.maxDistance) || desc.minDistance > desc.maxDistance ||
      desc.minDistance < 0.0f || !IsFinite(desc.spring) || !IsFinite(desc.damper))
    return "joint distance range or spring out of range";
  if (!(desc.maxForce > 0.0f) || !(desc.maxTorque > 0.0f)) return "joint break limits not above 0";
  for (int axis = 0; axis < kSimJointAxisCount; ++axis)
    if (desc.motions[axis] < kSimMotionLocked || desc.motions[axis] > kSimMotionFree) return "joint motion unknown";
  return nullptr;
}

// The XYZ angles Bullet's six-axis joint measures for a rotation.
btVector3 AnglesXYZ(const btQuaternion& rotation) {
  const btMatrix3x3 m(rotation);
  const btScalar y = std::asin(std::clamp(m[0][2], btScalar(-1), btScalar(1)));
  return btVector3(std::atan2(-m[1][2], m[2][2]), y, std::atan2(-m[0][1], m[0][0]));
}

}  // namespace

SimJoint::SimJoint(SimScene* scene, const SimJointDesc& desc) : userData(desc.userData), scene_(scene), desc_(desc) {
  desc_.driveOrientation = NormalizedRotation(desc_.driveOrientation);
}

SimJoint::~SimJoint() { Detach(); }

// The Bullet body of an end and the frame in that body's (centre of mass)
// frame; static actors and the world are Bullet's fixed body.
static btRigidBody& EndBody(SimActor* actor, const SimPose& localFrame, btTransform& frame) {
  if (actor != nullptr && actor->IsDynamic()) {
    frame = ToBullet(actor->GetMassLocalPose()).inverse() * ToBullet(localFrame);
    return *SimInternals::BodyOf(*actor);
  }
  frame = actor != nullptr ? ToBullet(actor->GetGlobalPose()) * ToBullet(localFrame) : ToBullet(localFrame);
  return btTypedConstraint::getFixedBody();
}

void SimJoint::Build() {
  Detach();
  if (desc_.kind != SimJointKind::kSixAxis) return;
  btTransform frame0;
  btTransform frame1;
  btRigidBody& body0 = EndBody(desc_.actors[0], desc_.localFrames[0], frame0);
  btRigidBody& body1 = EndBody(desc_.actors[1], desc_.localFrames[1], frame1);
  auto* constraint = new btGeneric6DofSpring2Constraint(body1, body0, frame1, frame0, RO_XYZ);
  constraint->setUserConstraintType(kSimJointConstraintTag);
  constraint->setUserConstraintPtr(this);
  // The scene's solver breaks it (see the top of this file).
  constraint->setBreakingImpulseThreshold(SIMD_INFINITY);
  constraint_ = constraint;
  Apply();
  scene_->world_->addConstraint(constraint_, true);
  for (SimActor* actor : desc_.actors)
    if (actor != nullptr) actor->WakeUp();
}

void SimJoint::WakeActors() {
  if (state_ != kSimJointActive) return;
  for (SimActor* actor : desc_.actors)
    if (actor != nullptr) actor->WakeUp();
}

void SimJoint::Detach() {
  if (constraint_ == nullptr) return;
  scene_->world_->removeConstraint(constraint_);
  delete constraint_;
  constraint_ = nullptr;
}

void SimJoint::Apply() {
  auto* c = static_cast<btGeneric6DofSpring2Constraint*>(constraint_);
  if (c == nullptr) return;
  for (int axis = 0; axis < kSimJointAxisCount; ++axis) {
    btScalar low = 1;
    btScalar high = -1;  // free
    if (desc_.motions[axis] == kSimMotionLocked) {
      low = high = 0;
    } else if (desc_.motions[axis] == kSimMotionLimited) {
      if (axis < 3) {
        low = -desc_.linearLimit.value;
        high = desc_.linearLimit.value;
      } else if (axis == kSimAxisTwist) {
        // Bullet measures the angle the other way round.
        low = -desc_.twistHigh.value;
        high = -desc_.twistLow.value;
      } else {
        const float swing = axis == kSimAxisSwing1 ? desc_.swing1.value : desc_.swing2.value;
        low = -std::abs(swing);
        high = std::abs(swing);
      }
    }
    c->setLimit(axis, low, high);
    const float bounce = axis < 3                     ? desc_.linearLimit.restitution
                         : axis == kSimAxisTwist     ? std::max(desc_.twistLow.restitution, desc_.twistHigh.restitution)
                         : axis == kSimAxisSwing1    ? desc_.swing1.restitution
                                                     : desc_.swing2.restitution;
    c->setBounce(axis, std::clamp(bounce, 0.0f, 1.0f));
  }
  const btVector3 angles = AnglesXYZ(ToBullet(desc_.driveOrientation));
  for (int axis = 0; axis < kSimJointAxisCount; ++axis) {
    // The swing drive serves both swing axes; the slerp drive all three
    // angular ones.
    const SimJointDrive& own = desc_.drives[axis == kSimAxisSwing2 ? kSimAxisSwing1 : axis];
    const SimJointDrive& drive = axis >= 3 && desc_.useSlerpDrive ? desc_.slerpDrive : own;
    const bool position = (drive.type & kSimDrivePosition) != 0 && drive.spring > 0.0f;
    c->enableSpring(axis, position);
    if (position) {
      c->setStiffness(axis, drive.spring);
      c->setDamping(axis, drive.damping);
      c->setEquilibriumPoint(axis, axis < 3 ? desc_.drivePosition[axis] : -angles[axis - 3]);
    }
    const bool velocity = (drive.type & kSimDriveVelocity) != 0;
    c->enableMotor(axis, velocity);
    if (velocity) {
      c->setTargetVelocity(axis, axis < 3 ? desc_.driveLinearVelocity[axis] : -desc_.driveAngularVelocity[axis - 3]);
      c->setMaxMotorForce(axis, std::min(drive.forceLimit, kLargeValue));
    }
  }
}

bool SimJoint::LoadFromDesc(const SimJointDesc& desc) {
  if (const char* problem = RefuseJointDesc(desc, *scene_)) {
    scene_->GetEngine().ReportError(kSimErrorInvalidParameter, problem, __FILE__, __LINE__);
    return false;
  }
  if (desc.kind != desc_.kind || desc.actors[0] != desc_.actors[0] || desc.actors[1] != desc_.actors[1]) {
    scene_->GetEngine().ReportError(kSimErrorInvalidOperation, "a joint's kind and actors cannot change", __FILE__,
                                    __LINE__);
    return false;
  }
  const bool framesChanged = std::memcmp(&desc.localFrames, &desc_.localFrames, sizeof(desc_.localFrames)) != 0;
  desc_ = desc;
  desc_.driveOrientation = NormalizedRotation(desc_.driveOrientation);
  userData = desc.userData;
  if (state_ != kSimJointActive) return true;
  if (framesChanged) Build();
  else Apply();
  for (SimActor* actor : desc_.actors)
    if (actor != nullptr) actor->WakeUp();
  return true;
}

void SimJoint::SetBreakLimits(float maxForce, float maxTorque) {
  if (!(maxForce > 0.0f) || !(maxTorque > 0.0f)) {
    scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "joint break limits not above 0", __FILE__, __LINE__);
    return;
  }
  desc_.maxForce = maxForce;
  desc_.maxTorque = maxTorque;
  // A resting joint is not solved: woken, it is measured against the new
  // limits at the next step.
  WakeActors();
}

void SimJoint::SetDriveOrientation(const Quaternion& orientation) {
  if (!IsUsableRotation(orientation)) return;
  desc_.driveOrientation = NormalizedRotation(orientation);
  Apply();
  WakeActors();
}

void SimJoint::SetDriveAngularVelocity(const Vector3& velocity) {
  if (!IsFinite(velocity)) return;
  desc_.driveAngularVelocity = velocity;
  Apply();
  WakeActors();
}

void SimJoint::SetDrivePosition(const Vector3& position) {
  if (!IsFinite(position)) return;
  desc_.drivePosition = position;
  Apply();
  WakeActors();
}

void SimJoint::SetDriveLinearVelocity(const Vector3& velocity) {
  if (!IsFinite(velocity)) return;
  desc_.driveLinearVelocity = velocity;
  Apply();
  WakeActors();
}

float SimJoint::GetTwistAngle() const {
  auto* c = static_cast<btGeneric6DofSpring2Constraint*>(constraint_);
  if (c == nullptr) return 0.0f;
  c->calculateTransforms();
  // Bullet measures end 1 against end 0.
  return -static_cast<float>(c->getAngle(0));
}

float SimJoint::GetTwistVelocity() const {
  auto* c = static_cast<btGeneric6DofSpring2Constraint*>(constraint_);
  if (c == nullptr) return 0.0f;
  c->calculateTransforms();
  const btVector3 axis = c->getCalculatedTransformA().getBasis().getColumn(0);
  // End 0 is Bullet's body B, end 1 its body A.
  return static_cast<float>((c->getRigidBodyB().getAngularVelocity() - c->getRigidBodyA().getAngularVelocity()).dot(axis));
}

Vector3 SimJoint::GetWorldAxis() const {
  SimPose world = desc_.localFrames[0];
  if (desc_.actors[0] != nullptr) world = FromBullet(ToBullet(desc_.actors[0]->GetGlobalPose()) * ToBullet(world));
  return FromBullet(btMatrix3x3(ToBullet(world.rotation)).getColumn(0));
}

Vector3 SimJoint::GetWorldAnchor(int end) const {
  const int e = end != 0 ? 1 : 0;
  if (desc_.actors[e] == nullptr) return desc_.localFrames[e].position;
  return FromBullet(ToBullet(desc_.actors[e]->GetGlobalPose()) * ToBullet(desc_.localFrames[e].position));
}

// ---------------------------------------------------------------------------
// The scene's joints

SimJoint* SimScene::CreateJoint(const SimJointDesc& desc) {
  if (const char* problem = RefuseJointDesc(desc, *this)) {
    engine_->ReportError(kSimErrorInvalidParameter, problem, __FILE__, __LINE__);
    return nullptr;
  }
  auto* joint = new SimJoint(this, desc);
  joint->Build();
  joints_.push_back(joint);
  if (joints_.size() == 1) UpdateSolverIterations();
  return joint;
}

void SimScene::ReleaseJoint(SimJoint* joint) {
  auto it = std::find(joints_.begin(), joints_.end(), joint);
  if (it == joints_.end()) return;
  joints_.erase(it);
  delete joint;
  if (joints_.empty()) UpdateSolverIterations();
}

bool SimScene::HoldsJoint(const SimJoint* joint) const {
  return joint != nullptr && std::find(joints_.begin(), joints_.end(), joint) != joints_.end();
}

void SimScene::DetachJoints(SimActor* actor) {
  for (SimJoint* joint : joints_) {
    if (joint->desc_.actors[0] != actor && joint->desc_.actors[1] != actor) continue;
    joint->Detach();
    joint->state_ = kSimJointBroken;
    joint->breakReported_ = true;  // a release, not a break
    for (SimActor*& end : joint->desc_.actors)
      if (end == actor) end = nullptr;
  }
}

void SimScene::BeforeJointsStep() {
  for (SimJoint* joint : joints_) {
    if (joint->state_ != kSimJointActive) continue;
    const SimJointDesc& desc = joint->desc_;
    if (joint->constraint_ != nullptr || desc.kind != SimJointKind::kDistance) continue;
    // Anchors and their velocities.
    btVector3 anchor[2];
    btVector3 velocity[2];
    btRigidBody* bodies[2] = {nullptr, nullptr};
    for (int e = 0; e < 2; ++e) {
      anchor[e] = ToBullet(joint->GetWorldAnchor(e));
      velocity[e] = btVector3(0, 0, 0);
      SimActor* actor = desc.actors[e];
      if (actor != nullptr && actor->IsDynamic() && (actor->bodyFlags_ & kSimBodyKinematic) == 0) {
        bodies[e] = actor->body_;
        velocity[e] = bodies[e]->getVelocityInLocalPoint(anchor[e] - bodies[e]->getCenterOfMassPosition());
      }
    }
    btVector3 delta = anchor[1] - anchor[0];
    const btScalar distance = delta.length();
    if (distance < btScalar(1e-6)) continue;
    const btVector3 direction = delta / distance;
    btScalar excess = 0;
    if (distance > desc.maxDistance) excess = distance - desc.maxDistance;
    else if (distance < desc.minDistance) excess = distance - desc.minDistance;
    if (excess == 0) continue;
    const btScalar closing = (velocity[1] - velocity[0]).dot(direction);
    // Pulls end 0 towards end 1 when too far, pushes when too near.
    const btScalar magnitude = desc.spring * excess + desc.damper * closing;
    if (std::abs(magnitude) > desc.maxForce) {
      joint->state_ = kSimJointBroken;
      joint->breakValue_ = static_cast<float>(std::abs(magnitude));
      continue;
    }
    const btVector3 force = direction * magnitude;
    for (int e = 0; e < 2; ++e) {
      if (bodies[e] == nullptr) continue;
      bodies[e]->activate();
      bodies[e]->applyForce(e == 0 ? force : -force, anchor[e] - bodies[e]->getCenterOfMassPosition());
    }
  }
}

void SimScene::ReportBrokenJoints() {
  std::vector<SimJoint*> broken;
  for (SimJoint* joint : joints_) {
    if (joint->state_ == kSimJointActive && joint->constraint_ != nullptr && !joint->constraint_->isEnabled())
      joint->state_ = kSimJointBroken;
    if (joint->state_ == kSimJointBroken && !joint->breakReported_) {
      joint->breakReported_ = true;
      joint->Detach();
      broken.push_back(joint);
    }
  }
  for (SimJoint* joint : broken) {
    if (jointBreakReport_ != nullptr && jointBreakReport_->OnJointBreak(joint->breakValue_, joint->userData))
      ReleaseJoint(joint);
  }
}

// ---------------------------------------------------------------------------
// Breaking

void SimInternals::BreakIfOverloaded(SimJoint& joint, float force, float torque) {
  if (joint.state_ != kSimJointActive || joint.constraint_ == nullptr) return;
  const SimJointDesc& desc = joint.desc_;
  // The large constant stands for "unbreakable".
  const bool forceBreaks = desc.maxForce < kLargeValue && force > desc.maxForce;
  const bool torqueBreaks = desc.maxTorque < kLargeValue && torque > desc.maxTorque;
  if (!forceBreaks && !torqueBreaks) return;
  joint.breakValue_ = forceBreaks ? force : torque;
  joint.state_ = kSimJointBroken;
  // Switched off at once: the step's later sub-steps no longer solve it.
  joint.constraint_->setEnabled(false);
}

namespace {

class SceneSolver final : public btSequentialImpulseConstraintSolver {
 protected:
  btScalar solveGroupCacheFriendlyFinish(btCollisionObject** bodies, int numBodies,
                                         const btContactSolverInfo& info) override {
    MeasureJoints(info.m_timeStep);
    return btSequentialImpulseConstraintSolver::solveGroupCacheFriendlyFinish(bodies, numBodies, info);
  }

 private:
  // The rows of one constraint sit together in the pool. A linear row has
  // a linear axis (its angular part is only the lever of that force); an
  // angular row has none.
  void MeasureJoints(btScalar timeStep) {
    if (!(timeStep > 0)) return;
    const int rowCount = m_tmpSolverNonContactConstraintPool.size();
    int row = 0;
    while (row < rowCount) {
      auto* constraint = static_cast<btTypedConstraint*>(m_tmpSolverNonContactConstraintPool[row].m_originalContactPoint);
      btVector3 linear(0, 0, 0);
      btVector3 angular(0, 0, 0);
      for (; row < rowCount && m_tmpSolverNonContactConstraintPool[row].m_originalContactPoint == constraint; ++row) {
        const btSolverConstraint& solved = m_tmpSolverNonContactConstraintPool[row];
        const btScalar impulse = solved.m_appliedImpulse;
        if (solved.m_contactNormal1.length2() > 0) {
          linear += solved.m_contactNormal1 * impulse;
        } else {
          angular += solved.m_relpos1CrossNormal * impulse;
        }
      }
      if (constraint == nullptr || constraint->getUserConstraintType() != kSimJointConstraintTag) continue;
      auto* joint = static_cast<SimJoint*>(constraint->getUserConstraintPtr());
      if (joint == nullptr) continue;
      SimInternals::BreakIfOverloaded(*joint, static_cast<float>(linear.length() / timeStep),
                                      static_cast<float>(angular.length() / timeStep));
    }
  }
};

}  // namespace

btSequentialImpulseConstraintSolver* CreateSceneSolver() { return new SceneSolver(); }

}  // namespace orrery
