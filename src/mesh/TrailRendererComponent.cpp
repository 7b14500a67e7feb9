/*
 * Records the positions an entity has passed through and draws them as a ribbon. A transform
 * change only sets flags; PreRenderUpdate then drops expired points, records a new one if the
 * entity has moved far enough, and grows the bounds. The points and their times are parallel
 * queues with the newest at the front, so they must be pushed and popped together. RenderSubset
 * draws the points and replaces the grown bounds with the box of what was actually drawn.
 */
#include "mesh/TrailRendererComponent.h"

#include <vector>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "core/objects/TimerScheduler.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "mesh/StripRendering.h"
#include "render/CullingGeometry.h"

namespace orrery {

namespace {

int32_t HandleTrailTransformChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<TrailRendererComponent*>(receiver)->OnTransformChanged();
  return 1;
}

// Without a frame time manager the clock stands at 0.
float CurrentTime() {
  const FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? static_cast<float>(time->GetFrame().time) : 0.0f;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(TrailRendererComponent)

void TrailRendererComponent::RegisterClass() { RegisterConcreteClass<TrailRendererComponent>(); }

void TrailRendererComponent::InitClass() {
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleTrailTransformChanged, kMessageArgumentInt);
}

bool GetTrailRendererClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != TrailRendererComponent::kClassId) return false;
  entry = ClassInitEntry{&TrailRendererComponent::RegisterClass, &TrailRendererComponent::InitClass, nullptr, nullptr};
  return true;
}

TrailRendererComponent::TrailRendererComponent(AllocationLabel label, ObjectCreationMode mode)
    : RendererBase(label, mode, kRenderNodeTrailRenderer) {}

void TrailRendererComponent::Reset() {
  RendererBase::Reset();
  for (int i = 0; i < kStripGradientKeys - 1; ++i) colorKeys_[i] = ColorRGBA32::White();
  colorKeys_[kStripGradientKeys - 1] = ColorRGBA32(255, 255, 255, 0);
  time_ = kDefaultTime;
  minVertexDistance_ = kDefaultMinVertexDistance;
  moved_ = 1;
  armed_ = 0;
  points_.clear();
  pointTimes_.clear();
}

void TrailRendererComponent::AfterLoad(int32_t mode) {
  // Makes the first update record a starting point even if no transform message has arrived.
  moved_ = 1;
  RendererBase::AfterLoad(mode);
  EntityObject* entity = GetEntity();
  if (entity != nullptr && entity->IsActiveInHierarchy()) SetPendingSceneAdd(true);
}

void TrailRendererComponent::OnTransformChanged() {
  GetNode().transformDirty = 1;
  MarkBoundsDirty();
  moved_ = 1;
}

void TrailRendererComponent::PreRenderUpdate() {
  RefreshSceneMembership();
  const float now = CurrentTime();
  // The oldest point is at the back, so the loop can stop at the first one still alive. With a
  // time_ of 5, a point stamped 10 goes once the clock passes 15.
  while (!pointTimes_.empty() && pointTimes_.back() + time_ < now) {
    points_.pop_back();
    pointTimes_.pop_back();
  }
  if (moved_ != 0) {
    TransformComponent* transform = GetRenderTransform();
    const Vector3 p = transform != nullptr ? transform->GetWorldPosition() : Vector3::Zero();
    bool add = points_.empty();
    if (!add) {
      const Vector3 d = p - points_.front();
      // Squared lengths are compared, which saves a square root: a minimum of 0.5 is tested as
      // 0.25. A move of exactly the minimum adds nothing.
      add = d.x * d.x + d.y * d.y + d.z * d.z > minVertexDistance_ * minVertexDistance_;
    }
    // A trail keeps at most as many points as a strip draws: the oldest go.
    if (add) {
      points_.push_front(p);
      pointTimes_.push_front(now);
      if (points_.size() > static_cast<size_t>(kMaxStripPoints)) {
        points_.pop_back();
        pointTimes_.pop_back();
      }
    }
    if (!points_.empty()) {
      const Vector3 margin = StripWidthMargin(strip_);
      // The box can only grow here, and expired points do not shrink it; that waits for the next
      // successful draw.
      trailBounds_.Encapsulate(points_.front() - margin);
      trailBounds_.Encapsulate(points_.front() + margin);
    }
    MarkBoundsDirty();
  }
  if (points_.size() > 1) {
    // Arming needs two recorded points, so an entity that has not moved yet is not destroyed for
    // having a short trail. Once armed, falling back to one point or none triggers the
    // destruction.
    armed_ = 1;
  } else if (autodestruct_ != 0 && armed_ != 0 && IsRuntimePlaying()) {
    if (EntityObject* entity = GetEntity()) DestroyObjectDelayed(entity, kDestroyDelay);
  }
  SetPendingSceneAdd(true);
  moved_ = 0;
}

// Empty because the local box is derived from the world box in UpdateTransformAndBounds.
void TrailRendererComponent::UpdateLocalBounds() {}

void TrailRendererComponent::UpdateTransformAndBounds() {
  RenderNodeData& node = GetNode();
  TransformComponent* transform = GetRenderTransform();
  PlaceStripNode(node, transform);
  Vector3 position = Vector3::Zero();
  Quaternion rotation = Quaternion::Identity();
  if (transform != nullptr) transform->GetWorldPositionAndRotation(position, rotation);
  // The points are in world space, so the world box is the source and does not follow the entity.
  // The local box is worked back from it through position and rotation, without scale.
  node.worldBounds = CenterExtentBoxFromMinMax(trailBounds_);
  InverseTransformCenterExtentBox(node.worldBounds, position, rotation, node.localBounds);
}

void TrailRendererComponent::RenderSubset(int32_t, const PassChannelSet* channels) {
  const int32_t n = static_cast<int32_t>(points_.size());
  if (n < 2) return;
  // The copy provides the contiguous array the draw needs, and lets the first point be moved
  // without altering the recorded one.
  std::vector<Vector3> points(points_.begin(), points_.end());
  // The trail always starts exactly at the entity.
  if (TransformComponent* transform = GetRenderTransform()) points[0] = transform->GetWorldPosition();
  // The strip borrows the colour keys for this draw only.
  strip_.gradient = colorKeys_;
  MinMaxBox drawn;
  drawn.InitEmpty();
  DrawStripNow(strip_, points.data(), n, channels, GetNode(), &drawn);
  strip_.gradient = nullptr;
  if (!drawn.IsValid()) return;  // nothing was drawn
  const Vector3 margin = StripWidthMargin(strip_);
  drawn.min = drawn.min - margin;
  drawn.max = drawn.max + margin;
  // The box is stored and marked dirty only when it differs, so an unchanged trail does not cause
  // another bounds update after each draw.
  if (!(drawn.min == trailBounds_.min) || !(drawn.max == trailBounds_.max)) {
    trailBounds_ = drawn;
    MarkBoundsDirty();
  }
}

}  // namespace orrery
