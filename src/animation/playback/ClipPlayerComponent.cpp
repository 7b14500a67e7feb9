// ClipPlayerComponent's life and its animation pass: construction and
// destruction, the per-pass update of states, fades, synchronised layers
// and the play queue, the after-load and deactivation steps, and the class
// entry. Its states and playing (ClipPlayerStates.cpp, ClipPlayerPlayback.cpp),
// bindings and blending (ClipPlayerBlending.cpp) and culling
// (ClipPlayerCulling.cpp) live beside it.
#include "animation/playback/ClipPlayerComponent.h"

#include <algorithm>
#include <cmath>

#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipPlayerRegistry.h"
#include "animation/playback/ClipPlayerShared.h"
#include "core/archive/NamedFieldReader.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/RuntimePlayState.h"

namespace orrery {

namespace {

constexpr float kWeightEpsilon = AnimationPlaybackState::kWeightEpsilon;

// Remaining playing time of a state for the queue.
float RemainingTime(const AnimationPlaybackState& state) {
  const int32_t mode = state.GetWrapMode();
  if (mode == kClipWrapDefault || mode == kClipWrapOnce) {
    return state.GetClipEnd() - static_cast<float>(state.GetTime());
  }
  return kFloatInfinity;
}

}  // namespace

// ---------------------------------------------------------------------------

ClipPlayerComponent::ClipPlayerComponent(AllocationLabel label, ObjectCreationMode mode)
    : BehaviourBase(label, mode), clips_(MakeLabeledVector<ObjectRef>(kLabelClipData)) {
  registryLink_.owner = this;
  boundsCulling_.owner = this;
  clipBounds_ = clipplayer::StoredEmptyBox();
  userBounds_ = clipplayer::StoredEmptyBox();
}

ClipPlayerComponent::~ClipPlayerComponent() {
  UnregisterRenderers();
  for (AnimationPlaybackState* state : states_) delete state;
  states_.clear();
  for (AnimationPlaybackState* state : retiredStates_) delete state;
  retiredStates_.clear();
  ClearBindings();
  UnlinkBoundsCulling();
  queuedPlays_.clear();
  registryLink_.Unlink();
}

// --- The animation pass ----------------------------------------------------

void ClipPlayerComponent::Update(double time) { UpdateStates(time); }

void ClipPlayerComponent::UpdateStates(double time) {
  ++updateDepth_;
  for (int32_t layer : syncedLayers_) SynchronizeLayerNow(layer);
  // The pass's lists live for the pass only, on the thread's frame stack.
  LabeledVector<AnimationPlaybackState*> stopped = MakeLabeledVector<AnimationPlaybackState*>(kLabelTempScratch);
  bool needSample = false;
  // The pass walks a copy of the list: the methods that clip events call
  // may drop states (the one firing included) or add new ones. Dropped
  // states are retired, not freed, until the pass is over, so every entry
  // of the copy stays readable; states added during the pass are visited
  // after the others, in the order they were added.
  LabeledVector<AnimationPlaybackState*> pass = MakeLabeledVector<AnimationPlaybackState*>(kLabelTempScratch);
  pass.assign(states_.begin(), states_.end());
  for (size_t k = 0; k < pass.size(); ++k) {
    VisitStateInUpdate(pass[k], time, stopped, needSample);
    if (k + 1 == pass.size()) {
      // states_ holds the live entries of the pass in order, then the
      // states added since.
      size_t live = 0;
      for (AnimationPlaybackState* state : pass) live += state->IsRetired() ? 0 : 1;
      for (size_t j = live; j < states_.size(); ++j) pass.push_back(states_[j]);
    }
  }
  stopped.erase(std::remove_if(stopped.begin(), stopped.end(),
                               [](AnimationPlaybackState* state) { return state->IsRetired(); }),
                stopped.end());
  if (ProcessQueue()) needSample = true;
  for (AnimationPlaybackState* state : stopped) state->BeginFinalSample();
  if (!stopped.empty() || needSample) SampleAndApply();
  for (AnimationPlaybackState* state : stopped) state->EndFinalSample();
  if (--updateDepth_ == 0) FreeRetiredStates();
}

void ClipPlayerComponent::VisitStateInUpdate(AnimationPlaybackState* state, double time,
                                             LabeledVector<AnimationPlaybackState*>& stopped,
                                             bool& needSample) {
  if (state->IsRetired()) return;
  if (state->IsEnabled() && state->UpdateTime(time, this) &&
      (state->GetFlags() & AnimationPlaybackState::kDestroyAtNextUpdate) == 0) {
    stopped.push_back(state);
  }
  // Dropped by a method its own events called.
  if (state->IsRetired()) return;
  if (clipplayer::IsSampled(*state)) needSample = true;
  updateFlags_ |= state->TakeDirtyBits();
  if ((state->GetFlags() & AnimationPlaybackState::kDestroyAtNextUpdate) != 0) {
    stopped.erase(std::remove(stopped.begin(), stopped.end(), state), stopped.end());
    const auto at = std::find(states_.begin(), states_.end(), state);
    if (at != states_.end()) DestroyState(static_cast<size_t>(at - states_.begin()));
    updateFlags_ |= kResortStates;
    fastPathCount_ = 0;
  }
}

void ClipPlayerComponent::FreeRetiredStates() {
  // Taken out first: freeing a state releases its script wrapper, which
  // must not find this list half walked.
  std::vector<AnimationPlaybackState*> retired;
  retired.swap(retiredStates_);
  for (AnimationPlaybackState* state : retired) delete state;
}

void ClipPlayerComponent::SynchronizeLayerNow(int32_t layer) {
  double total = 0.0, speed = 0.0, time = 0.0;
  for (AnimationPlaybackState* state : states_) {
    if (!state->IsEnabled() || state->GetLayer() != layer || state->GetClipEnd() == 0.0f) continue;
    const double w = std::max(state->GetWeight(), 0.0f);
    total += w;
    speed += w * state->GetSpeed() / state->GetClipEnd();
    time += w * state->GetTime() / state->GetClipEnd();
  }
  if (total <= kWeightEpsilon) return;
  speed /= total;
  time /= total;
  for (AnimationPlaybackState* state : states_) {
    if (!state->IsEnabled() || state->GetLayer() != layer) continue;
    state->SetEffectiveSpeed(static_cast<float>(state->GetClipEnd() * speed));
    state->SetTime(static_cast<float>(state->GetClipEnd() * time));
  }
}

bool ClipPlayerComponent::ProcessQueue() {
  bool started = false;
  bool cached = false;
  int32_t cachedLayer = 0;
  float allRemaining = 0.0f, layerRemaining = 0.0f;
  for (size_t i = 0; i < queuedPlays_.size();) {
    const QueuedPlay entry = queuedPlays_[i];
    const int32_t layer = entry.copy->GetLayer();
    if (!cached || layer != cachedLayer) {
      allRemaining = 0.0f;
      layerRemaining = 0.0f;
      for (AnimationPlaybackState* state : states_) {
        if (!state->IsEnabled()) continue;
        const float remaining = RemainingTime(*state);
        allRemaining = std::max(allRemaining, remaining);
        if (state->GetLayer() == layer) layerRemaining = std::max(layerRemaining, remaining);
      }
      cached = true;
      cachedLayer = layer;
    }
    const float remaining = entry.playMode == kPlayAllLayers ? allRemaining : layerRemaining;
    if (entry.fadeLength >= remaining) {
      queuedPlays_.erase(queuedPlays_.begin() + static_cast<std::ptrdiff_t>(i));
      CrossFade(entry.copy, entry.fadeLength, entry.playMode, false);
      cached = false;
      started = true;
      continue;
    }
    ++i;
  }
  return started;
}

void ClipPlayerComponent::AfterLoad(int32_t mode) {
  BehaviourBase::AfterLoad(mode);
  UnregisterRenderers();
  UnlinkBoundsCulling();
  if (cullingType_ == kCullByRenderers && !states_.empty()) RegisterRenderers();
  if (cullingType_ == kCullByClipBounds) UpdateClipBounds();
  if (cullingType_ == kCullByClipBounds || cullingType_ == kCullByUserBounds) LinkBoundsCulling();
  EntityObject* entity = GetEntity();
  if (playAutomatically_ != 0 && (mode & (1 | 4 | 8)) != 0 && entity != nullptr && entity->IsActiveInHierarchy() &&
      IsRuntimePlaying()) {
    PlayDefault(kPlayAllLayers);
  }
}

void ClipPlayerComponent::Deactivate(int32_t mode) {
  BehaviourBase::Deactivate(mode);
  if (mode == 1) return;
  StopAll();
  ClearBindings();
}

// --- Class -------------------------------------------------------------------

ORRERY_IMPLEMENT_TRANSFER(ClipPlayerComponent)

void ClipPlayerComponent::RegisterClass() { RegisterConcreteClass<ClipPlayerComponent>(); }

void ClipPlayerComponent::InitializeClass() {
  AnimationPlaybackState::InstallClipHook();
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kPlayerAnimatePhysicsFormerField,
                                           kPlayerAnimatePhysicsField);
  SetObjectDestroyedHook(&clipplayer::OnBoundObjectDestroyed);
}

bool ClipPlayerComponent::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId == ClipPlayerComponent::kClassId) {
    entry = ClassInitEntry{&ClipPlayerComponent::RegisterClass, &ClipPlayerComponent::InitializeClass, nullptr,
                           nullptr};
    return true;
  }
  return ClipPlayerRegistry::GetClassEntry(classId, entry);
}

}  // namespace orrery
