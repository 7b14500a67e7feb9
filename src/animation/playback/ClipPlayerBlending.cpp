// The clip player's bindings and blending: the targets its clips' curves
// bind to (watched, so that a destroyed target drops the bindings), the
// sampling of the states and the weighted blend written into the targets,
// additive states on top.
#include "animation/playback/ClipPlayerComponent.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "animation/curves/KeyframeCurve.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipPlayerShared.h"
#include "core/math/Quaternion.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/transform/TransformComponent.h"
#include "render/RendererBase.h"

namespace orrery {

namespace {

// --- Destruction of bound objects ---------------------------------------
// Objects a player writes into, by id, with the players that bound them.
// Destruction may be reported from any thread that destroys objects, so the
// table has its own lock; bound objects themselves live on the main thread.
std::mutex gWatchLock;
// Callers hold gWatchLock while they use the returned map. The map is allocated once and never
// freed, so a destruction reported during static teardown still finds a live table.
std::unordered_map<InstanceId, std::vector<ClipPlayerComponent*>>& WatchTable() {
  static auto* table = new std::unordered_map<InstanceId, std::vector<ClipPlayerComponent*>>();
  return *table;
}

}  // namespace

// Takes the id's whole entry out of the table under the lock, then clears each player with the
// lock released. ClearBindings reaches UnwatchTargets, which locks gWatchLock itself; calling it
// inside the scope would lock a non-recursive mutex twice.
void clipplayer::OnBoundObjectDestroyed(InstanceId id) {
  std::vector<ClipPlayerComponent*> players;
  {
    std::lock_guard<std::mutex> lock(gWatchLock);
    auto& table = WatchTable();
    if (table.empty()) return;
    const auto found = table.find(id);
    if (found == table.end()) return;
    players = std::move(found->second);
    table.erase(found);
  }
  for (ClipPlayerComponent* player : players) player->ClearBindings();
}

// --- Binding and blending --------------------------------------------------

void ClipPlayerComponent::ClearBindings() {
  // Drops every raw pointer into bound objects at once, not just those of the destroyed one. The
  // states keep their old curve tables, but with no bound targets left nothing indexes them until
  // SampleAndApply sees the flag and rebuilds.
  UnwatchTargets();
  boundTargets_.clear();
  materialTargets_.clear();
  animatedTransforms_.clear();
  transformChangeMask_ = 0;
  fastPathCount_ = 0;
  updateFlags_ |= kRebuildBindings;
}

// Expects watchedTargets_ to be empty or still registered, which RebuildBindings ensures by
// unwatching first.
void ClipPlayerComponent::WatchTargets() {
  std::lock_guard<std::mutex> lock(gWatchLock);
  auto& table = WatchTable();
  for (const BoundTarget& target : boundTargets_) {
    if (target.target == nullptr) continue;
    const InstanceId id = target.target->GetInstanceId();
    // Several targets can share one object, such as the position and rotation of one transform.
    // The id is registered once, so the player appears once in that object's list.
    if (std::find(watchedTargets_.begin(), watchedTargets_.end(), id) != watchedTargets_.end()) continue;
    watchedTargets_.push_back(id);
    table[id].push_back(this);
  }
}

void ClipPlayerComponent::UnwatchTargets() {
  if (watchedTargets_.empty()) return;
  std::lock_guard<std::mutex> lock(gWatchLock);
  auto& table = WatchTable();
  for (InstanceId id : watchedTargets_) {
    const auto found = table.find(id);
    // The entry is already gone when this runs because the object was destroyed:
    // OnBoundObjectDestroyed erased it before calling back.
    if (found == table.end()) continue;
    auto& players = found->second;
    players.erase(std::remove(players.begin(), players.end(), this), players.end());
    if (players.empty()) table.erase(found);
  }
  watchedTargets_.clear();
}

// Builds one target list shared by all states: slot t of every state's curve table belongs to
// boundTargets_[t]. That is why the tables are freed and allocated again together whenever the
// list changes, and why their size is the target count, not the clip's curve count.
void ClipPlayerComponent::RebuildBindings() {
  UnwatchTargets();
  // Cleared before the root check, so an entity without a transform is not retried on each update;
  // something has to set the flag again.
  updateFlags_ &= ~kRebuildBindings;
  // The fast path masks lived in the old targets. A zero count makes the next selection compute
  // them for the new ones.
  fastPathCount_ = 0;
  EntityObject* entity = GetEntity();
  TransformComponent* root =
      entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentOfClass(kBindTransformClassId)) : nullptr;
  if (root == nullptr) {
    boundTargets_.clear();
    materialTargets_.clear();
    animatedTransforms_.clear();
    transformChangeMask_ = 0;
    for (AnimationPlaybackState* state : states_) state->FreeCurveTable();
    return;
  }
  CurveKeyMap map;
  map.reserve(1024);
  int32_t counter = 0;
  // Disabled and weightless states are collected too, so enabling a state or fading it in needs no
  // rebuild.
  for (AnimationPlaybackState* state : states_) {
    if (state->GetClip() != nullptr) CollectCurveKeys(map, *state->GetClip(), counter);
  }
  GetCurveBindingContext().BindKeys(map, root, boundTargets_, materialTargets_, animatedTransforms_,
                                    transformChangeMask_);
  WatchTargets();
  for (AnimationPlaybackState* state : states_) {
    state->FreeCurveTable();
    state->AllocateCurveTable(static_cast<uint32_t>(boundTargets_.size()));
    if (state->GetClip() != nullptr) LinkStateCurves(map, *state->GetClip(), boundTargets_, *state);
  }
}

// The order matters: bindings must exist before states are selected, the weighted blend must be
// written before additive states read the transforms back, and the notification comes after the
// last write.
void ClipPlayerComponent::SampleAndApply() {
  if ((updateFlags_ & kRebuildBindings) != 0) RebuildBindings();
  if ((updateFlags_ & kResortStates) != 0) {
    std::stable_sort(states_.begin(), states_.end(), [](const AnimationPlaybackState* a,
                                                        const AnimationPlaybackState* b) {
      // Higher layers come first, and names ascend within a layer: layer 1 "b" precedes layer 0
      // "a".
      if (a->GetLayer() != b->GetLayer()) return a->GetLayer() > b->GetLayer();
      return a->GetName().View() < b->GetName().View();
    });
    updateFlags_ &= ~kResortStates;
    fastPathCount_ = 0;
  }
  if (boundTargets_.empty()) return;
  if (SelectFastPathStates()) {
    // A successful selection with no states means nothing weighted is playing; the blend is
    // skipped but additive states still run.
    if (fastPathCount_ > 0) BlendTargets(true);
  } else {
    BlendTargets(false);
  }
  ApplyAdditiveStates();
  NotifyTransformsChanged();
}

// Gathers the sampled weighted states in states_ order. Returns false when they exceed
// kMaxFastPathStates; the cached list and masks are then left as they were, still matching each
// other, and the caller blends over all states instead.
bool ClipPlayerComponent::SelectFastPathStates() {
  AnimationPlaybackState* chosen[kMaxFastPathStates];
  int32_t count = 0;
  for (AnimationPlaybackState* state : states_) {
    if (!clipplayer::IsSampled(*state) || state->GetBlendMode() != AnimationPlaybackState::kBlendWeighted) continue;
    if (count == kMaxFastPathStates) return false;
    chosen[count++] = state;
  }
  // Same states in the same order: the masks on the targets still hold. Weights are not cached
  // here, so fades need no new selection.
  if (count == fastPathCount_ && std::equal(chosen, chosen + count, fastPathStates_)) return true;
  std::copy(chosen, chosen + count, fastPathStates_);
  fastPathCount_ = count;
  for (size_t t = 0; t < boundTargets_.size(); ++t) {
    uint32_t mask = 0;
    for (int32_t m = 0; m < count; ++m) {
      const void** table = chosen[m]->CurveTable();
      // Bit m stands for chosen[m]. If states 0 and 2 drive this target and state 1 does not, the
      // mask is 1 + 4 = 5.
      if (table != nullptr && table[t] != nullptr) mask |= 1u << m;
    }
    boundTargets_[t].fastPathMask = mask;
  }
  return true;
}

// Both paths give the same kind of result: for each target, the states with a curve for it are
// eligible, their layer weights are computed, and the weighted samples are summed. The fast path
// reads eligibility from the masks, the other from the curve tables.
void ClipPlayerComponent::BlendTargets(bool fastPath) {
  AnimationPlaybackState* const* list = fastPath ? fastPathStates_ : states_.data();
  const int32_t count = fastPath ? fastPathCount_ : static_cast<int32_t>(states_.size());
  weights_.resize(static_cast<size_t>(count));
  eligible_.resize(static_cast<size_t>(count));
  std::vector<uint8_t> baseEligible;
  if (!fastPath) {
    baseEligible.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      baseEligible[static_cast<size_t>(i)] =
          clipplayer::IsSampled(*list[i]) && list[i]->GetBlendMode() == AnimationPlaybackState::kBlendWeighted;
    }
  }
  uint32_t previousMask = 0;
  bool haveWeights = false;
  ObjectBase* lastObject = nullptr;
  for (size_t t = 0; t < boundTargets_.size(); ++t) {
    const BoundTarget& target = boundTargets_[t];
    if (fastPath) {
      if (target.fastPathMask == 0) continue;
      // Weights depend only on which states are eligible, so neighbouring targets with equal masks
      // reuse them. haveWeights covers the first target, when previousMask means nothing yet.
      if (!haveWeights || target.fastPathMask != previousMask) {
        for (int32_t i = 0; i < count; ++i) eligible_[static_cast<size_t>(i)] = (target.fastPathMask >> i) & 1u;
        // The bytes are read as bool, so eligible_ may hold only 0 or 1.
        ComputeLayerWeights(list, count, reinterpret_cast<const bool*>(eligible_.data()), weights_.data());
        previousMask = target.fastPathMask;
        haveWeights = true;
      }
    } else {
      bool any = false;
      for (int32_t i = 0; i < count; ++i) {
        const void** table = list[i]->CurveTable();
        const bool yes = baseEligible[static_cast<size_t>(i)] && table != nullptr && table[t] != nullptr;
        eligible_[static_cast<size_t>(i)] = yes;
        any = any || yes;
      }
      if (!any) continue;
      ComputeLayerWeights(list, count, reinterpret_cast<const bool*>(eligible_.data()), weights_.data());
    }
    float sum[4] = {0, 0, 0, 0};
    bool contributed = false;
    for (int32_t i = 0; i < count; ++i) {
      const float w = weights_[static_cast<size_t>(i)];
      // Eligible implies a non-null curve at slot t, which the lookup below relies on. If every
      // weight is zero, contributed stays false and the target keeps its current value.
      if (!eligible_[static_cast<size_t>(i)] || w == 0.0f) continue;
      const void* curve = list[i]->CurveTable()[t];
      const float time = list[i]->GetWrappedTime();
      contributed = true;
      switch (target.kind) {
        case kTargetRotation: {
          const Quaternion q = static_cast<const QuaternionCurve*>(curve)->EvaluateClamped(time);
          // q and -q are the same rotation, so a sample pointing away from the sum is added
          // negated. With sum w = 0.5, q = (0, 0, 0, -1) and w = 0.5, the dot is -0.5 and the sum
          // becomes 1; unflipped, the two would cancel to 0.
          const float dot = sum[0] * q.x + sum[1] * q.y + sum[2] * q.z + sum[3] * q.w;
          const float signedWeight = dot < 0.0f ? -w : w;
          sum[0] += signedWeight * q.x;
          sum[1] += signedWeight * q.y;
          sum[2] += signedWeight * q.z;
          sum[3] += signedWeight * q.w;
          break;
        }
        case kTargetPosition:
        case kTargetScale: {
          const Vector3 v = static_cast<const Vector3Curve*>(curve)->EvaluateClamped(time);
          sum[0] += w * v.x;
          sum[1] += w * v.y;
          sum[2] += w * v.z;
          break;
        }
        default:
          sum[0] += w * static_cast<const KeyframeCurve*>(curve)->EvaluateClamped(time);
          break;
      }
    }
    WriteTarget(target, target.kind, sum, contributed, lastObject);
  }
  // The last component whose fields were written hears of it.
  if (lastObject != nullptr) lastObject->AfterLoad(0);
}

void ClipPlayerComponent::WriteTarget(const BoundTarget& target, int32_t kind, const float* sum, bool contributed,
                                      ObjectBase*& lastObject) {
  if (!contributed) return;
  const MaterialTarget* material = nullptr;
  // An index out of range, including a negative one, leaves the material null.
  if (target.materialTarget >= 0 && static_cast<size_t>(target.materialTarget) < materialTargets_.size()) {
    material = &materialTargets_[static_cast<size_t>(target.materialTarget)];
  }
  BoundTarget written = target;
  written.kind = kind;
  WriteBoundTarget(written, material, sum, lastObject);
}

// Adds each state's change since its first key to the transform's current local value. Layers play
// no part here; each state counts by its own clamped weight.
void ClipPlayerComponent::ApplyAdditiveStates() {
  std::vector<AnimationPlaybackState*> additive;
  for (AnimationPlaybackState* state : states_) {
    if (clipplayer::IsSampled(*state) && state->GetBlendMode() == AnimationPlaybackState::kBlendAdditive) {
      additive.push_back(state);
    }
  }
  if (additive.empty()) return;
  for (size_t t = 0; t < boundTargets_.size(); ++t) {
    const BoundTarget& target = boundTargets_[t];
    // Only transform targets take additive motion; for them location is the TransformComponent
    // cast below.
    if (target.kind != kTargetRotation && target.kind != kTargetPosition && target.kind != kTargetScale) continue;
    auto* transform = static_cast<TransformComponent*>(target.location);
    Quaternion rotation = transform->GetLocalRotation();
    Vector3 vector = target.kind == kTargetPosition ? transform->GetLocalPosition() : transform->GetLocalScale();
    bool contributed = false;
    for (AnimationPlaybackState* state : additive) {
      const void** table = state->CurveTable();
      if (table == nullptr || table[t] == nullptr) continue;
      const float w = std::clamp(state->GetWeight(), 0.0f, 1.0f);
      const float time = state->GetWrappedTime();
      contributed = true;
      if (target.kind == kTargetRotation) {
        const auto* curve = static_cast<const QuaternionCurve*>(table[t]);
        const Quaternion first = curve->KeyAt(0).value;
        // The delta is the rotation from the first key to the current sample. It is scaled by
        // blending from identity and multiplied on the right, so it applies in the already rotated
        // local frame.
        const Quaternion delta = MultiplyQuaternion(Conjugate(first), curve->EvaluateClamped(time));
        rotation = MultiplyQuaternion(rotation, LerpQuaternionShortest(Quaternion(0, 0, 0, 1), delta, w));
      } else {
        const auto* curve = static_cast<const Vector3Curve*>(table[t]);
        // With a first key of 2, a sample of 5 and a weight of 0.5, this adds 1.5.
        vector = vector + (curve->EvaluateClamped(time) - curve->KeyAt(0).value) * w;
      }
    }
    if (!contributed) continue;
    if (target.kind == kTargetRotation) {
      // Blending and repeated products drift from unit length, hence the normalisation. These
      // setters do not notify; NotifyTransformsChanged does so once per transform afterwards.
      transform->SetLocalRotationNoNotify(NormalizeQuaternionSafe(rotation));
    } else if (target.kind == kTargetPosition) {
      transform->SetLocalPositionNoNotify(vector);
    } else {
      transform->SetLocalScaleNoNotify(vector);
    }
  }
}

void ClipPlayerComponent::NotifyTransformsChanged() {
  const int32_t mask = static_cast<int32_t>(transformChangeMask_) | (animatePhysics_ != 0 ? kTransformChangedByAnimation : 0);
  for (TransformComponent* transform : animatedTransforms_) transform->NotifyChanged(mask);
}

}  // namespace orrery
