#include "physics/sdk/SimCharacter.h"

#include <algorithm>
#include <cmath>

#include "physics/sdk/SimBullet.h"

namespace orrery {

namespace {

// Passes slide along at most this many surfaces.
constexpr int kMaxSlides = 4;
// Motions shorter than this are not swept.
constexpr float kTinyMotion = 1e-6f;
// How far a sweep may be asked to go at most (a hostile displacement must
// not make Bullet walk the whole broadphase in one enormous sweep).
constexpr float kLongestMove = 1.0e4f;
// The most shapes one sweep keeps (the nearest blocking one is looked for
// among them).
constexpr uint32_t kSweepHitLimit = 32;

bool FiniteDouble3(const double (&v)[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

bool SimCharacterDesc::IsValid() const {
  if (!FiniteDouble3(position)) return false;
  if (!IsFinite(slopeLimit) || slopeLimit < 0.0f || slopeLimit > 1.0f) return false;
  if (!IsFinite(skinWidth) || skinWidth < 0.0f) return false;
  if (!IsFinite(stepOffset) || stepOffset < 0.0f) return false;
  if (!IsFinite(radius) || radius <= 0.0f) return false;
  if (!IsFinite(height) || height <= 0.0f) return false;
  return true;
}

// ---------------------------------------------------------------------------

SimCharacter::SimCharacter(SimCharacterManager* manager, SimScene* scene, SimActor* actor, const SimCharacterDesc& desc)
    : userData(desc.userData),
      manager_(manager),
      scene_(scene),
      actor_(actor),
      slopeLimit_(desc.slopeLimit),
      skinWidth_(desc.skinWidth),
      stepOffset_(desc.stepOffset),
      radius_(desc.radius),
      height_(desc.height),
      hitReport_(desc.hitReport) {}

void SimCharacter::GetPosition(double (&position)[3]) const {
  const Vector3 p = actor_->GetGlobalPosition();
  position[0] = p.x;
  position[1] = p.y;
  position[2] = p.z;
}

bool SimCharacter::SetPosition(const double (&position)[3]) {
  if (!FiniteDouble3(position)) return false;
  PlaceActor(Vector3(static_cast<float>(position[0]), static_cast<float>(position[1]), static_cast<float>(position[2])));
  return true;
}

void SimCharacter::PlaceActor(const Vector3& position) {
  SimPose pose;
  pose.position = position;
  actor_->SetGlobalPose(pose);
}

void SimCharacter::SetRadius(float radius) {
  if (!IsFinite(radius) || radius <= 0.0f) return;
  radius_ = radius;
  if (actor_->GetShapeCount() > 0) actor_->GetShapes()[0]->SetRadius(radius);
}

void SimCharacter::SetHeight(float height) {
  if (!IsFinite(height) || height <= 0.0f) return;
  height_ = height;
  if (actor_->GetShapeCount() > 0) actor_->GetShapes()[0]->SetHeight(height);
}

void SimCharacter::SetStepOffset(float offset) {
  if (IsFinite(offset) && offset >= 0.0f) stepOffset_ = offset;
}

void SimCharacter::SetCollision(bool on) {
  collision_ = on;
  if (actor_->GetShapeCount() > 0) actor_->GetShapes()[0]->SetFlag(kSimShapeDisableCollision, !on);
}

bool SimCharacter::NearestBlockingHit(const Vector3& position, const Vector3& motion, uint32_t activeGroups,
                                      SimSweepHit& hit) {
  if (!(position == actor_->GetGlobalPosition())) PlaceActor(position);
  actor_->LinearSweep(motion, kSweepHitLimit, sweepHits_);
  for (const SimSweepHit& candidate : sweepHits_) {
    if (candidate.shape == nullptr || candidate.shape->IsTrigger()) continue;
    const uint16_t group = candidate.shape->GetGroup();
    if (group < 32 && (activeGroups & (1u << group)) == 0) continue;
    // A surface the motion runs along or leaves does not block it.
    if (Dot(candidate.normal, motion) >= 0.0f) continue;
    hit = candidate;  // the hits come nearest first
    return true;
  }
  return false;
}

void SimCharacter::ReportHit(const SimSweepHit& hit) {
  if (hitReport_ == nullptr) return;
  if (std::find(reported_.begin(), reported_.end(), hit.shape) != reported_.end()) return;
  reported_.push_back(hit.shape);
  if (manager_->IsControllerActor(&hit.shape->GetActor())) return;
  SimCharacterShapeHit report;
  report.controller = this;
  report.shape = hit.shape;
  report.worldPosition[0] = hit.point.x;
  report.worldPosition[1] = hit.point.y;
  report.worldPosition[2] = hit.point.z;
  report.worldNormal = hit.normal;
  report.direction = moveDirection_;
  report.length = moveLength_;
  hitReport_->OnShapeHit(report);
}

float SimCharacter::SweepPass(Vector3& position, Vector3 motion, Pass pass, uint32_t activeGroups, uint32_t& flags,
                              float* contactHeight) {
  float support = 2.0f;
  for (int slide = 0; slide < kMaxSlides; ++slide) {
    const float length = Magnitude(motion);
    if (!(length > kTinyMotion)) break;
    const Vector3 direction = motion / length;
    // The sweep looks a skin further, so that surfaces the capsule hovers
    // over at its skin distance still count as touched.
    const float probe = length + skinWidth_;
    SimSweepHit hit;
    if (!NearestBlockingHit(position, direction * probe, activeGroups, hit)) {
      position = position + motion;
      break;
    }
    ReportHit(hit);
    if (contactHeight != nullptr) *contactHeight = hit.point.y;
    Vector3 normal = hit.normal;
    const float normalLength = Magnitude(normal);
    normal = normalLength > 1e-6f ? normal / normalLength : direction * -1.0f;
    // Walkable ground is judged by the face under the contact (a capsule
    // resting on an edge touches it at a slant).
    float groundY = normal.y;
    if (pass == Pass::kDown && !(groundY >= slopeLimit_ && groundY > 0.0f)) {
      SimRayHit face;
      const Vector3 above = hit.point + Vector3(0.0f, skinWidth_ + 0.01f, 0.0f);
      const Vector3 below = hit.point - Vector3(0.0f, skinWidth_ + 0.01f, 0.0f);
      if (hit.shape->Raycast(above, below, face) && face.normal.y > groundY) groundY = face.normal.y;
    }
    const bool walkable = groundY >= slopeLimit_ && groundY > 0.0f;
    // Towards the surface, at most the motion's length, keeping the skin
    // between them along its normal. What is too steep to walk on never
    // lifts the capsule while it pushes it off.
    const float travel = hit.fraction * probe;
    const float moved = std::min(travel, length);
    const float approach = std::max(-Dot(direction, normal), 0.0f);
    const float gap = (travel - moved) * approach;
    Vector3 pushOff = normal * std::max(0.0f, skinWidth_ - gap);
    if (!walkable && pushOff.y > 0.0f) pushOff.y = 0.0f;
    position = position + direction * moved + pushOff;
    Vector3 remaining = direction * (length - moved);
    if (normal.y < -0.5f) flags |= kSimCharacterCollisionUp;
    else if (pass == Pass::kDown && walkable) flags |= kSimCharacterCollisionDown;
    else if (!walkable) flags |= kSimCharacterCollisionSides;
    switch (pass) {
      case Pass::kUp:
        return support;
      case Pass::kDown:
        support = groundY;
        if (walkable) return support;
        // Down a steep slope: slide along it.
        remaining = remaining - normal * Dot(remaining, normal);
        break;
      case Pass::kSide: {
        // Walkable: along the surface's plane. Steep or wall: only along
        // its horizontal trace, so the slide never climbs.
        Vector3 blocking = normal;
        if (!walkable) {
          blocking.y = 0.0f;
          const float horizontal = Magnitude(blocking);
          if (horizontal < 1e-6f) break;
          blocking = blocking / horizontal;
        }
        const float into = Dot(remaining, blocking);
        if (into < 0.0f) remaining = remaining - blocking * into;
        break;
      }
    }
    motion = remaining;
  }
  if (pass == Pass::kDown && !(support >= slopeLimit_ && support > 0.0f && support <= 1.0f)) {
    // Wedged against something steep, or stopped just short: walkable
    // ground within a skin below carries the capsule (it settles onto it).
    SimSweepHit ground;
    const float reach = 2.0f * skinWidth_ + 1e-3f;
    if (NearestBlockingHit(position, Vector3(0.0f, -reach, 0.0f), activeGroups, ground) &&
        ground.normal.y >= slopeLimit_ && ground.normal.y > 0.0f) {
      ReportHit(ground);
      flags |= kSimCharacterCollisionDown;
      support = ground.normal.y;
      const float gap = ground.fraction * reach * ground.normal.y;
      if (gap > skinWidth_) position.y -= gap - skinWidth_;
    }
  }
  return support;
}

uint32_t SimCharacter::Move(const Vector3& displacement, uint32_t activeGroups, float minDistance, float sharpness,
                            uint32_t* collisionFlags) {
  (void)sharpness;  // no smoothing of the vertical motion
  uint32_t flags = 0;
  reported_.clear();
  const float length = Magnitude(displacement);
  if (!IsFinite(displacement) || !(length >= minDistance) || length > kLongestMove) {
    if (collisionFlags != nullptr) *collisionFlags = 0;
    return 0;
  }
  const Vector3 start = actor_->GetGlobalPosition();
  if (!collision_) {
    PlaceActor(start + displacement);
    if (collisionFlags != nullptr) *collisionFlags = 0;
    return 0;
  }
  moveDirection_ = length > 0.0f ? displacement / length : Vector3::Zero();
  moveLength_ = length;
  const Vector3 up(0.0f, 1.0f, 0.0f);
  const Vector3 sideways(displacement.x, 0.0f, displacement.z);
  const bool movesSideways = Magnitude(sideways) > kTinyMotion;
  const float rise = std::max(displacement.y, 0.0f);
  const float fall = std::max(-displacement.y, 0.0f);

  for (int attempt = 0; attempt < 2; ++attempt) {
    const float lift = (movesSideways && attempt == 0) ? stepOffset_ : 0.0f;
    flags = 0;
    Vector3 position = start;
    // Up: what the capsule can rise of the displacement and the lift.
    const float before = position.y;
    SweepPass(position, up * (rise + lift), Pass::kUp, activeGroups, flags);
    const float lifted = std::max(0.0f, position.y - before - rise);
    SweepPass(position, sideways, Pass::kSide, activeGroups, flags);
    float landing = -1e30f;
    const float support =
        SweepPass(position, up * -(fall + std::min(lifted, lift)), Pass::kDown, activeGroups, flags, &landing);
    // A lifted move may only end higher on walkable ground, and only on
    // ground no higher than the step offset above the capsule's bottom
    // where it started.
    const float climb = position.y - start.y - rise;
    const bool onWalkable = support <= 1.0f && support >= slopeLimit_ && support > 0.0f;
    const float startBottom = start.y - 0.5f * height_ - radius_ - skinWidth_;
    if (lift > 0.0f && climb > 1e-4f && (!onWalkable || landing > startBottom + lift + 1e-4f))
      continue;  // again, without the lift
    PlaceActor(position);
    if (collisionFlags != nullptr) *collisionFlags = flags;
    return flags;
  }
  if (collisionFlags != nullptr) *collisionFlags = flags;
  return flags;
}

// ---------------------------------------------------------------------------

SimCharacterManager::~SimCharacterManager() {
  while (!controllers_.empty()) ReleaseController(controllers_.back());
}

SimCharacter* SimCharacterManager::CreateController(SimScene* scene, const SimCharacterDesc& desc) {
  if (scene == nullptr) return nullptr;
  if (!desc.IsValid()) {
    scene->GetEngine().ReportError(kSimErrorInvalidParameter, "character controller refused: invalid descriptor",
                                   __FILE__, __LINE__);
    return nullptr;
  }
  SimBodyDesc body;
  body.mass = 1.0f;
  body.flags = kSimBodyDefaultFlags | kSimBodyKinematic;
  SimActorDesc actorDesc;
  actorDesc.globalPose.position = Vector3(static_cast<float>(desc.position[0]), static_cast<float>(desc.position[1]),
                                          static_cast<float>(desc.position[2]));
  actorDesc.body = &body;
  SimShapeDesc capsule;
  capsule.kind = SimShapeKind::kCapsule;
  capsule.radius = desc.radius;
  capsule.height = desc.height;
  capsule.group = desc.group;
  actorDesc.shapes.push_back(capsule);
  SimActor* actor = scene->CreateActor(actorDesc);
  if (actor == nullptr) return nullptr;
  if (actor->GetShapeCount() == 0) {
    scene->ReleaseActor(actor);
    return nullptr;
  }
  auto* controller = new SimCharacter(this, scene, actor, desc);
  controllers_.push_back(controller);
  return controller;
}

void SimCharacterManager::ReleaseController(SimCharacter* controller) {
  auto found = std::find(controllers_.begin(), controllers_.end(), controller);
  if (found == controllers_.end()) return;
  controllers_.erase(found);
  controller->scene_->ReleaseActor(controller->actor_);
  delete controller;
}

void SimCharacterManager::ReleaseControllersOf(SimScene* scene) {
  for (size_t i = controllers_.size(); i-- > 0;)
    if (controllers_[i]->scene_ == scene) ReleaseController(controllers_[i]);
}

bool SimCharacterManager::IsControllerActor(const SimActor* actor) const {
  for (const SimCharacter* controller : controllers_)
    if (controller->actor_ == actor) return true;
  return false;
}

}  // namespace orrery
