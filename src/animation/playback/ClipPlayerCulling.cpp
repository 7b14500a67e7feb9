// The clip player's culling and activation: its link to the registry, its
// visibility through its renderers or through clip or user bounds, and the
// bounds themselves.
#include "animation/playback/ClipPlayerComponent.h"

#include <algorithm>
#include <cmath>

#include "animation/clips/KeyframeClipAsset.h"
#include "animation/playback/ClipPlayerRegistry.h"
#include "animation/playback/ClipPlayerShared.h"
#include "core/objects/EntityObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/transform/TransformComponent.h"
#include "render/RendererBase.h"

namespace orrery {

// --- Culling and activation --------------------------------------------------

void ClipPlayerComponent::AttachToManager() {
  // Unlinking first lets this run again whenever a condition changes: each early return below then
  // leaves the player out of the registry.
  registryLink_.Unlink();
  EntityObject* entity = GetEntity();
  const bool active = entity != nullptr && entity->IsActiveInHierarchy();
  ClipPlayerRegistry* registry = GetClipPlayerRegistry();
  if (registry == nullptr || !active) return;
  if (IsRuntimePlaying()) {
    if (!IsEnabled()) return;
    // A culled player stays out while unseen; SetVisible calls this method again when its
    // visibility is set.
    if (visible_ == 0 && cullingType_ != kCullNever) return;
    if (states_.empty()) return;
    registry->Link(*this);
  } else {
    // Outside runtime play the enabled, visibility and state checks above do not apply; an active
    // entity is enough.
    registry->LinkFrame(*this);
  }
}

void ClipPlayerComponent::DetachFromManager() { registryLink_.Unlink(); }

void ClipPlayerComponent::SetVisible(bool visible) {
  // Stored even when not playing, because a later AttachToManager reads it.
  visible_ = visible ? 1 : 0;
  if (!IsRuntimePlaying()) return;
  // Must be read before AttachToManager, which unlinks and relinks. Only a player that was out and
  // is now in gets the immediate update, so it does not wait for the next pass with its old pose.
  const bool wasLinked = registryLink_.IsLinked();
  AttachToManager();
  if (!wasLinked && registryLink_.IsLinked()) UpdateStates(clipplayer::CurrentFrameTime());
}

void ClipPlayerComponent::UpdateVisibility() {
  bool visible = false;
  // One visible renderer is enough. With no observed renderers the result is false, which keeps a
  // culled player out of the registry during play.
  for (RendererBase* renderer : observedRenderers_) visible = visible || renderer->GetNode().visible != 0;
  SetVisible(visible);
}

void ClipPlayerComponent::OnRendererVisibility(void* argument, RendererBase* renderer, int32_t event) {
  auto* player = static_cast<ClipPlayerComponent*>(argument);
  if (event == kVisibilityBecameVisible) {
    // One renderer coming into view settles the answer, while one going out of view needs the
    // others checked.
    player->SetVisible(true);
  } else if (event == kVisibilityBecameInvisible) {
    player->UpdateVisibility();
  } else if (event == kVisibilityRendererDestroyed) {
    // The destroyed renderer has to leave the list before UpdateVisibility reads the node of each
    // entry. List order carries no meaning, so the last entry fills the gap.
    auto& list = player->observedRenderers_;
    const auto found = std::find(list.begin(), list.end(), renderer);
    if (found != list.end()) {
      *found = list.back();
      list.pop_back();
    }
    player->UpdateVisibility();
  }
}

void ClipPlayerComponent::RegisterRenderers() {
  EntityObject* entity = GetEntity();
  TransformComponent* root =
      entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentOfClass(kBindTransformClassId)) : nullptr;
  if (root != nullptr) {
    // Explicit stack: hierarchies come from content.
    std::vector<TransformComponent*> stack{root};
    while (!stack.empty()) {
      TransformComponent* transform = stack.back();
      stack.pop_back();
      if (EntityObject* owner = transform->GetEntity()) {
        if (auto* renderer = ObjectCast<RendererBase>(owner->FindComponentOfClass(kBindRendererClassId))) {
          observedRenderers_.push_back(renderer);
          // The list and the callbacks are kept in step: UnregisterRenderers walks the list to
          // remove what was added here. Callers clear an earlier registration first, or renderers
          // would be entered twice.
          renderer->AddVisibilityCallback(&ClipPlayerComponent::OnRendererVisibility, this);
        }
      }
      // Pushed last to first, so the first child is popped first.
      for (int32_t i = transform->GetChildCount(); i-- > 0;) {
        if (TransformComponent* child = transform->GetChild(i)) stack.push_back(child);
      }
    }
  }
  UpdateVisibility();
}

void ClipPlayerComponent::UnregisterRenderers() {
  for (RendererBase* renderer : observedRenderers_) {
    // The callback holds a raw pointer to this player, so it must be removed before the player is
    // destroyed.
    renderer->RemoveVisibilityCallback(&ClipPlayerComponent::OnRendererVisibility, this);
  }
  observedRenderers_.clear();
}

void ClipPlayerComponent::RefreshRendererCulling() {
  UnregisterRenderers();
  RegisterRenderers();
}

void ClipPlayerComponent::LinkBoundsCulling() {
  if (boundsCulling_.IsLinked()) return;
  GetRendererScene().AddCullingListener(&boundsCulling_);
}

void ClipPlayerComponent::UnlinkBoundsCulling() { boundsCulling_.Unlink(); }

EntityObject* ClipPlayerCullingRecord::GetListenerEntity() { return owner->GetEntity(); }

CenterExtentBox ClipPlayerCullingRecord::GetCullingBounds() { return owner->GetWorldBounds(); }

void ClipPlayerCullingRecord::SetVisibleByCulling(bool visible) { owner->SetVisible(visible); }

void ClipPlayerComponent::SetCullingType(int32_t type) {
  if (type == cullingType_) return;
  const int32_t previous = cullingType_;
  cullingType_ = type;
  // An unculled player may be linked while unseen. It leaves the registry here and returns once
  // the new culling type reports it visible.
  if (previous == kCullNever) DetachFromManager();
  if (previous == kCullByRenderers) UnregisterRenderers();
  if (previous == kCullByClipBounds || previous == kCullByUserBounds) UnlinkBoundsCulling();
  // The box is computed before linking, so the culling list does not test an outdated one.
  if (type == kCullByClipBounds) UpdateClipBounds();
  if (type == kCullByClipBounds || type == kCullByUserBounds) LinkBoundsCulling();
  if (type == kCullByRenderers && !states_.empty()) RegisterRenderers();
  // cullingType_ is already kCullNever here, so AttachToManager ignores visible_.
  if (type == kCullNever && !registryLink_.IsLinked()) AttachToManager();
}

CenterExtentBox ClipPlayerComponent::GetLocalBounds() const {
  if (cullingType_ == kCullByClipBounds) return clipBounds_;
  if (cullingType_ == kCullByUserBounds) return userBounds_;
  return clipplayer::StoredEmptyBox();
}

void ClipPlayerComponent::SetUserBounds(const CenterExtentBox& bounds) {
  // Stored first because SetCullingType returns early when the type is already kCullByUserBounds;
  // GetWorldBounds reads the new box on its next call.
  userBounds_ = bounds;
  SetCullingType(kCullByUserBounds);
}

CenterExtentBox ClipPlayerComponent::GetWorldBounds() {
  const CenterExtentBox local = GetLocalBounds();
  EntityObject* entity = GetEntity();
  auto* transform =
      entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentOfClass(kBindTransformClassId)) : nullptr;
  if (transform == nullptr) return local;
  Matrix4x4 m;
  transform->GetWorldMatrix(m);
  const Vector3 c = local.center;
  const Vector3 e = local.extent;
  Vector3 center, extent;
  for (int r = 0; r < 3; ++r) {
    center[r] = m.Get(r, 0) * c.x + m.Get(r, 1) * c.y + m.Get(r, 2) * c.z + m.Get(r, 3);
    // Absolute values keep the box axis-aligned and its extent non-negative. For a quarter turn
    // about z, the row (0, -1, 0) with extent (1, 2, 3) gives 2 on x, not -2.
    extent[r] = std::fabs(m.Get(r, 0)) * e.x + std::fabs(m.Get(r, 1)) * e.y + std::fabs(m.Get(r, 2)) * e.z;
  }
  return CenterExtentBox(center, extent);
}

CenterExtentBox ClipPlayerComponent::ComputeClipBounds() {
  bool any = false;
  MinMaxBox box;
  for (ObjectRef& reference : clips_) {
    KeyframeClipAsset* clip = ObjectCast<KeyframeClipAsset>(reference.Resolve());
    if (clip == nullptr) continue;
    const MinMaxBox other = MinMaxBoxFromCenterExtent(clip->GetBounds());
    // The first usable clip replaces the box outright, so its initial value never enters the
    // union. Clips spanning -1 to 1 and 0 to 3 on x give -1 to 3.
    if (!any) {
      box = other;
      any = true;
    } else {
      box.Encapsulate(other);
    }
  }
  return any ? CenterExtentBoxFromMinMax(box) : clipplayer::StoredEmptyBox();
}

}  // namespace orrery
