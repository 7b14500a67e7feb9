#include "animation/playback/ClipPlayerComponent.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "animation/clips/KeyframeClipAsset.h"
#include "animation/curves/KeyframeCurve.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipPlayerRegistry.h"
#include "core/archive/NamedFieldReader.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "core/log/Log.h"
#include "core/math/Quaternion.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/FormatString.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "render/RendererBase.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptRuntimeApi.h"
#include "shader/assets/MaterialAsset.h"

namespace orrery {

namespace {

constexpr float kWeightEpsilon = AnimationPlaybackState::kWeightEpsilon;

double CurrentFrameTime() {
  const FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetActiveTime() : 0.0;
}

// --- Destruction of bound objects ---------------------------------------
// Objects a player writes into, by id, with the players that bound them.
// Destruction may be reported from any thread that destroys objects, so the
// table has its own lock; bound objects themselves live on the main thread.
std::mutex gWatchLock;
std::unordered_map<InstanceId, std::vector<ClipPlayerComponent*>>& WatchTable() {
  static auto* table = new std::unordered_map<InstanceId, std::vector<ClipPlayerComponent*>>();
  return *table;
}

void OnObjectDestroyed(InstanceId id) {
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

// The players linked for bounds culling (culling types 2 and 3).
const char* EntityNameOf(ClipPlayerComponent& player) {
  EntityObject* entity = player.GetEntity();
  return entity != nullptr ? entity->GetName() : "";
}

CenterExtentBox StoredEmptyBox() { return CenterExtentBox(Vector3(0, 0, 0), Vector3(0, 0, 0)); }

bool IsSampled(const AnimationPlaybackState& state) {
  return state.GetClip() != nullptr && state.IsEnabled() && state.GetWeight() > kWeightEpsilon;
}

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
  clipBounds_ = StoredEmptyBox();
  userBounds_ = StoredEmptyBox();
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
  if (IsSampled(*state)) needSample = true;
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

// --- States ----------------------------------------------------------------

KeyframeClipAsset* ClipPlayerComponent::CheckClipUsable(ObjectRef& reference, bool report) {
  if (reference.IsNull()) return nullptr;
  const InstanceId id = reference.instanceId;
  const bool reported = std::find(reportedClips_.begin(), reportedClips_.end(), id) != reportedClips_.end();
  ObjectBase* object = reference.Resolve();
  KeyframeClipAsset* clip = ObjectCast<KeyframeClipAsset>(object);
  if (clip == nullptr) {
    // Missing, or of another class: skipped, reported once per reference.
    if (report && !reported) {
      reportedClips_.push_back(id);
      if (object != nullptr) {
        ReportWrongClassReference(ReferenceSite{this, kPlayerClipsField}, object, KeyframeClipAsset::kClassId);
      } else {
        ReportError(FormatString(kPlayerClipMissingText, EntityNameOf(*this), id).CStr(), 0, __FILE__, __LINE__,
                    kReportError, GetInstanceId());
      }
    }
    return nullptr;
  }
  if (clip->GetAnimationType() != 1) {
    if (report && !reported) {
      reportedClips_.push_back(id);
      ReportError(FormatString(kPlayerClipUnusableText, EntityNameOf(*this), clip->GetName()).CStr(), 0, __FILE__,
                  __LINE__, kReportWarning, GetInstanceId());
    }
    return nullptr;
  }
  return clip;
}

AnimationPlaybackState* ClipPlayerComponent::NewState(KeyframeClipAsset* clip, const LabeledString& name) {
  auto* state = new AnimationPlaybackState();
  const int32_t wrap = clip->GetWrapMode() != 0 ? clip->GetWrapMode() : wrapMode_;
  state->Init(name, clip, CurrentFrameTime(), wrap, false);
  return state;
}

void ClipPlayerComponent::RebuildPlaybackStates() {
  if (!states_.empty() || clips_.empty()) return;
  for (ObjectRef& reference : clips_) {
    KeyframeClipAsset* clip = CheckClipUsable(reference, true);
    if (clip == nullptr) continue;
    states_.push_back(NewState(clip, LabeledString(clip->GetName())));
  }
  if (cullingType_ == kCullByRenderers) RefreshRendererCulling();
  updateFlags_ |= kRebuildBindings;
  AttachToManager();
}

void ClipPlayerComponent::DestroyState(size_t index) {
  AnimationPlaybackState* state = states_[index];
  queuedPlays_.erase(std::remove_if(queuedPlays_.begin(), queuedPlays_.end(),
                                    [state](const QueuedPlay& play) { return play.copy == state; }),
                     queuedPlays_.end());
  for (int32_t i = 0; i < fastPathCount_; ++i) {
    if (fastPathStates_[i] == state) fastPathCount_ = 0;
  }
  states_.erase(states_.begin() + static_cast<std::ptrdiff_t>(index));
  if (updateDepth_ > 0 || state->IsWalkingEvents()) {
    // Still on the stack of the update pass (a clip event's method is
    // dropping it, or one of its neighbours): freed when the pass is over.
    state->Retire();
    retiredStates_.push_back(state);
    return;
  }
  delete state;
}

bool ClipPlayerComponent::HasState(const AnimationPlaybackState* state) const {
  return std::find(states_.begin(), states_.end(), state) != states_.end();
}

AnimationPlaybackState* ClipPlayerComponent::FindState(std::string_view name) {
  RebuildPlaybackStates();
  for (AnimationPlaybackState* state : states_) {
    if (state->GetName().View() == name) return state;
  }
  return nullptr;
}

int32_t ClipPlayerComponent::GetStateCount() {
  RebuildPlaybackStates();
  return static_cast<int32_t>(states_.size());
}

bool ClipPlayerComponent::IsPlaying() const {
  return std::any_of(states_.begin(), states_.end(), [](const AnimationPlaybackState* s) { return s->IsEnabled(); });
}

bool ClipPlayerComponent::IsPlayingNamed(std::string_view name) {
  for (AnimationPlaybackState* state : states_) {
    if (!state->IsEnabled()) continue;
    if (state->GetName().View() == name) return true;
    if ((state->GetFlags() & AnimationPlaybackState::kQueuedCopy) != 0 && state->MutableSourceName().View() == name) {
      return true;
    }
  }
  return false;
}

// --- Playing ---------------------------------------------------------------

bool ClipPlayerComponent::PlayDefault(int32_t playMode) {
  KeyframeClipAsset* clip = ObjectCast<KeyframeClipAsset>(defaultClip_.Resolve());
  if (clip == nullptr) return false;
  RebuildPlaybackStates();
  AnimationPlaybackState* found = nullptr;
  for (AnimationPlaybackState* state : states_) {
    if (state->GetClip() == clip) {
      found = state;
      break;
    }
  }
  if (found == nullptr) {
    ReportError(FormatString(kPlayerNoDefaultStateText, EntityNameOf(*this), clip->GetName()).CStr(), 0, __FILE__,
                __LINE__, kReportLog, GetInstanceId());
    return false;
  }
  if (playMode == kPlayQueued) {
    EnqueuePlay(found, 0.0f, 0, 0);
  } else {
    CrossFade(found, 0.0f, playMode, true);
  }
  return true;
}

bool ClipPlayerComponent::PlayNamed(std::string_view name, int32_t playMode) {
  if (playMode == kPlayQueued) {
    EnqueuePlayNamed(name, 0.0f, 0, 0);
  } else {
    CrossFadeNamed(name, 0.0f, playMode);
  }
  return true;
}

void ClipPlayerComponent::CrossFadeNamed(std::string_view name, float fadeLength, int32_t playMode) {
  AnimationPlaybackState* state = FindState(name);
  if (state == nullptr) {
    const std::string text(name);
    ReportError(FormatString(kPlayerNoStateText, EntityNameOf(*this), text.c_str(), "cross-fade").CStr(), 0,
                __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  CrossFade(state, fadeLength, playMode, true);
}

void ClipPlayerComponent::CrossFade(AnimationPlaybackState* target, float fadeLength, int32_t playMode,
                                    bool dropQueued) {
  const bool allLayers = (playMode & kPlayAllLayers) != 0;
  const bool known = HasState(target);
  if (known) {
    const int32_t layer = target->GetLayer();
    for (AnimationPlaybackState* state : states_) {
      if (!allLayers && state->GetLayer() != layer) continue;
      if (state == target) {
        state->SetEnabled(true);
        if (fadeLength > kInstantFadeThreshold) {
          state->FadeTo(1.0f, fadeLength, false);
        } else {
          state->SetWeightNow(1.0f, false);
        }
        state->SetFadeLength(fadeLength);
      } else if (fadeLength > kInstantFadeThreshold) {
        state->FadeTo(0.0f, fadeLength, true);
      } else {
        state->Stop();
        state->SetWeight(0.0f);
      }
    }
    if (dropQueued) {
      for (size_t i = 0; i < queuedPlays_.size();) {
        AnimationPlaybackState* copy = queuedPlays_[i].copy;
        if (allLayers || copy->GetLayer() == layer) {
          copy->Stop();
          copy->SetQueuedCopy(true);
          copy->MarkForDestruction();
          queuedPlays_.erase(queuedPlays_.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        ++i;
      }
    }
    return;
  }
  ReportError(FormatString(kPlayerStateNotOwnedText, EntityNameOf(*this), target != nullptr ? target->GetName().CStr()
                                                                                            : "")
                  .CStr(),
              0, __FILE__, __LINE__, kReportError, GetInstanceId());
}

void ClipPlayerComponent::BlendNamed(std::string_view name, float targetWeight, float fadeLength) {
  AnimationPlaybackState* state = FindState(name);
  if (state == nullptr) {
    const std::string text(name);
    ReportError(FormatString(kPlayerNoStateText, EntityNameOf(*this), text.c_str(), "blend").CStr(), 0, __FILE__,
                __LINE__, kReportError, GetInstanceId());
    return;
  }
  Blend(state, targetWeight, fadeLength);
}

void ClipPlayerComponent::Blend(AnimationPlaybackState* state, float targetWeight, float fadeLength) {
  if (!HasState(state)) {
    ReportError(FormatString(kPlayerStateNotOwnedText, EntityNameOf(*this), state != nullptr ? state->GetName().CStr()
                                                                                             : "")
                    .CStr(),
                0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  state->SetEnabled(true);
  state->FadeTo(targetWeight, fadeLength, false);
  state->SetFadeLength(fadeLength);
}

AnimationPlaybackState* ClipPlayerComponent::EnqueuePlayNamed(std::string_view name, float fadeLength,
                                                              int32_t queueMode, int32_t playMode) {
  AnimationPlaybackState* state = FindState(name);
  if (state == nullptr) {
    const std::string text(name);
    ReportError(FormatString(kPlayerNoStateText, EntityNameOf(*this), text.c_str(), "queue").CStr(), 0, __FILE__,
                __LINE__, kReportError, GetInstanceId());
    return nullptr;
  }
  return EnqueuePlay(state, fadeLength, queueMode, playMode);
}

AnimationPlaybackState* ClipPlayerComponent::CloneStateForQueue(AnimationPlaybackState* state) {
  RebuildPlaybackStates();
  if (!HasState(state)) return nullptr;
  auto* copy = new AnimationPlaybackState();
  LabeledString name = state->GetName();
  name += kQueuedCopySuffix;
  copy->Init(name, state->GetClip(), CurrentFrameTime(), state->GetWrapMode(), true);
  copy->MutableSourceName() = state->GetName();
  copy->SetLayer(state->GetLayer());
  copy->ShareCurveTable(*state);
  copy->TakeDirtyBits();
  states_.push_back(copy);
  updateFlags_ |= kResortStates;
  return copy;
}

AnimationPlaybackState* ClipPlayerComponent::EnqueuePlay(AnimationPlaybackState* state, float fadeLength,
                                                         int32_t queueMode, int32_t playMode) {
  AnimationPlaybackState* copy = CloneStateForQueue(state);
  if (copy == nullptr) {
    ReportError(FormatString(kPlayerStateNotOwnedText, EntityNameOf(*this), state != nullptr ? state->GetName().CStr()
                                                                                             : "")
                    .CStr(),
                0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return nullptr;
  }
  copy->SetQueuedCopy(true);
  if (queueMode != 0) {
    CrossFade(copy, fadeLength, playMode, true);
  } else {
    queuedPlays_.push_back(QueuedPlay{playMode, fadeLength, copy});
  }
  return copy;
}

void ClipPlayerComponent::StopAll() {
  for (AnimationPlaybackState* state : states_) state->Stop();
  queuedPlays_.clear();
}

void ClipPlayerComponent::StopNamed(std::string_view name) {
  for (AnimationPlaybackState* state : states_) {
    const bool queued = (state->GetFlags() & AnimationPlaybackState::kQueuedCopy) != 0;
    if (state->GetName().View() == name || (queued && state->MutableSourceName().View() == name)) state->Stop();
  }
  queuedPlays_.erase(std::remove_if(queuedPlays_.begin(), queuedPlays_.end(),
                                    [name](const QueuedPlay& play) {
                                      return play.copy->MutableSourceName().View() == name;
                                    }),
                     queuedPlays_.end());
}

void ClipPlayerComponent::RewindAll() {
  for (AnimationPlaybackState* state : states_) state->SetTime(0.0f);
}

void ClipPlayerComponent::RewindNamed(std::string_view name) {
  if (AnimationPlaybackState* state = FindState(name)) state->SetTime(0.0f);
}

void ClipPlayerComponent::Sample() {
  bool any = false;
  for (AnimationPlaybackState* state : states_) {
    if (IsSampled(*state)) any = true;
    updateFlags_ |= state->TakeDirtyBits();
  }
  if (any) SampleAndApply();
}

void ClipPlayerComponent::AddSynchronizedLayer(int32_t layer) {
  const auto position = std::lower_bound(syncedLayers_.begin(), syncedLayers_.end(), layer);
  if (position == syncedLayers_.end() || *position != layer) syncedLayers_.insert(position, layer);
}

void ClipPlayerComponent::SetWrapMode(int32_t mode) {
  wrapMode_ = mode;
  for (AnimationPlaybackState* state : states_) state->SetWrapMode(mode);
}

void ClipPlayerComponent::SetAnimatePhysics(bool value) {
  animatePhysics_ = value ? 1 : 0;
  if (!registryLink_.IsLinked()) return;
  if (ClipPlayerRegistry* registry = GetClipPlayerRegistry()) registry->Link(*this);
}

// --- Clips -----------------------------------------------------------------

void ClipPlayerComponent::AddClip(KeyframeClipAsset* clip, std::string_view name, int32_t firstFrame,
                                  int32_t lastFrame, bool addLoopFrame) {
  if (clip == nullptr) return;
  ObjectRef reference(clip->GetInstanceId());
  if (CheckClipUsable(reference, true) == nullptr) return;
  const bool hasFrames = firstFrame != kNoFirstFrame || lastFrame != kNoLastFrame;
  KeyframeClipAsset* added = clip;
  if (addLoopFrame || hasFrames || name != clip->GetName()) {
    added = ProduceObjectOfClass<KeyframeClipAsset>();
    if (added == nullptr) return;
    CopyObjectData(*clip, *added);
    added->SetName(name);
    if (hasFrames || addLoopFrame) {
      const float rate = clip->GetSampleRate() > 0.0f ? clip->GetSampleRate() : KeyframeClipAsset::kDefaultSampleRate;
      const auto [start, end] = clip->GetTimeRange();
      const float a = firstFrame != kNoFirstFrame ? static_cast<float>(firstFrame) / rate : start;
      const float b = lastFrame != kNoLastFrame ? static_cast<float>(lastFrame) / rate : end;
      clip->ExtractRangeInto(*added, a, b, addLoopFrame);
    }
  }
  bool replaced = false;
  for (ObjectRef& entry : clips_) {
    KeyframeClipAsset* existing = ObjectCast<KeyframeClipAsset>(entry.Resolve());
    if (existing != nullptr && existing->GetName() == name) {
      entry.instanceId = added->GetInstanceId();
      replaced = true;
      break;
    }
  }
  if (!replaced) clips_.push_back(ObjectRef(added->GetInstanceId()));
  if (!states_.empty()) {
    updateFlags_ |= kRebuildBindings;
    for (size_t i = 0; i < states_.size(); ++i) {
      if (states_[i]->GetName().View() == name) {
        DestroyState(i);
        break;
      }
    }
    states_.push_back(NewState(added, LabeledString(name)));
    updateFlags_ |= kResortStates;
  }
  if (cullingType_ == kCullByClipBounds) UpdateClipBounds();
}

void ClipPlayerComponent::RemoveClip(KeyframeClipAsset* clip) {
  if (clip == nullptr) return;
  const InstanceId id = clip->GetInstanceId();
  bool removed = false;
  for (size_t i = clips_.size(); i-- > 0;) {
    if (clips_[i].instanceId == id) {
      clips_.erase(clips_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  if (!removed) return;
  for (size_t i = states_.size(); i-- > 0;) {
    if (states_[i]->GetClip() == clip) DestroyState(i);
  }
  if (cullingType_ == kCullByClipBounds) UpdateClipBounds();
  updateFlags_ |= kRebuildBindings;
}

void ClipPlayerComponent::RemoveClipNamed(std::string_view name) {
  bool removed = false;
  for (size_t i = clips_.size(); i-- > 0;) {
    KeyframeClipAsset* clip = ObjectCast<KeyframeClipAsset>(clips_[i].Resolve());
    if (clip != nullptr && clip->GetName() == name) {
      clips_.erase(clips_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  if (!removed) return;
  for (size_t i = states_.size(); i-- > 0;) {
    if (states_[i]->GetName().View() == name) DestroyState(i);
  }
  if (cullingType_ == kCullByClipBounds) UpdateClipBounds();
  updateFlags_ |= kRebuildBindings;
}

// --- Binding and blending --------------------------------------------------

void ClipPlayerComponent::ClearBindings() {
  UnwatchTargets();
  boundTargets_.clear();
  materialTargets_.clear();
  animatedTransforms_.clear();
  transformChangeMask_ = 0;
  fastPathCount_ = 0;
  updateFlags_ |= kRebuildBindings;
}

void ClipPlayerComponent::WatchTargets() {
  std::lock_guard<std::mutex> lock(gWatchLock);
  auto& table = WatchTable();
  for (const BoundTarget& target : boundTargets_) {
    if (target.target == nullptr) continue;
    const InstanceId id = target.target->GetInstanceId();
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
    if (found == table.end()) continue;
    auto& players = found->second;
    players.erase(std::remove(players.begin(), players.end(), this), players.end());
    if (players.empty()) table.erase(found);
  }
  watchedTargets_.clear();
}

void ClipPlayerComponent::RebuildBindings() {
  UnwatchTargets();
  updateFlags_ &= ~kRebuildBindings;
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

void ClipPlayerComponent::SampleAndApply() {
  if ((updateFlags_ & kRebuildBindings) != 0) RebuildBindings();
  if ((updateFlags_ & kResortStates) != 0) {
    std::stable_sort(states_.begin(), states_.end(), [](const AnimationPlaybackState* a,
                                                        const AnimationPlaybackState* b) {
      if (a->GetLayer() != b->GetLayer()) return a->GetLayer() > b->GetLayer();
      return a->GetName().View() < b->GetName().View();
    });
    updateFlags_ &= ~kResortStates;
    fastPathCount_ = 0;
  }
  if (boundTargets_.empty()) return;
  if (SelectFastPathStates()) {
    if (fastPathCount_ > 0) BlendTargets(true);
  } else {
    BlendTargets(false);
  }
  ApplyAdditiveStates();
  NotifyTransformsChanged();
}

bool ClipPlayerComponent::SelectFastPathStates() {
  AnimationPlaybackState* chosen[kMaxFastPathStates];
  int32_t count = 0;
  for (AnimationPlaybackState* state : states_) {
    if (!IsSampled(*state) || state->GetBlendMode() != AnimationPlaybackState::kBlendWeighted) continue;
    if (count == kMaxFastPathStates) return false;
    chosen[count++] = state;
  }
  if (count == fastPathCount_ && std::equal(chosen, chosen + count, fastPathStates_)) return true;
  std::copy(chosen, chosen + count, fastPathStates_);
  fastPathCount_ = count;
  for (size_t t = 0; t < boundTargets_.size(); ++t) {
    uint32_t mask = 0;
    for (int32_t m = 0; m < count; ++m) {
      const void** table = chosen[m]->CurveTable();
      if (table != nullptr && table[t] != nullptr) mask |= 1u << m;
    }
    boundTargets_[t].fastPathMask = mask;
  }
  return true;
}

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
          IsSampled(*list[i]) && list[i]->GetBlendMode() == AnimationPlaybackState::kBlendWeighted;
    }
  }
  uint32_t previousMask = 0;
  bool haveWeights = false;
  ObjectBase* lastObject = nullptr;
  for (size_t t = 0; t < boundTargets_.size(); ++t) {
    const BoundTarget& target = boundTargets_[t];
    if (fastPath) {
      if (target.fastPathMask == 0) continue;
      if (!haveWeights || target.fastPathMask != previousMask) {
        for (int32_t i = 0; i < count; ++i) eligible_[static_cast<size_t>(i)] = (target.fastPathMask >> i) & 1u;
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
      if (!eligible_[static_cast<size_t>(i)] || w == 0.0f) continue;
      const void* curve = list[i]->CurveTable()[t];
      const float time = list[i]->GetWrappedTime();
      contributed = true;
      switch (target.kind) {
        case kTargetRotation: {
          const Quaternion q = static_cast<const QuaternionCurve*>(curve)->EvaluateClamped(time);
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
  if (target.materialTarget >= 0 && static_cast<size_t>(target.materialTarget) < materialTargets_.size()) {
    material = &materialTargets_[static_cast<size_t>(target.materialTarget)];
  }
  BoundTarget written = target;
  written.kind = kind;
  WriteBoundTarget(written, material, sum, lastObject);
}

void ClipPlayerComponent::ApplyAdditiveStates() {
  std::vector<AnimationPlaybackState*> additive;
  for (AnimationPlaybackState* state : states_) {
    if (IsSampled(*state) && state->GetBlendMode() == AnimationPlaybackState::kBlendAdditive) {
      additive.push_back(state);
    }
  }
  if (additive.empty()) return;
  for (size_t t = 0; t < boundTargets_.size(); ++t) {
    const BoundTarget& target = boundTargets_[t];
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
        const Quaternion delta = MultiplyQuaternion(Conjugate(first), curve->EvaluateClamped(time));
        rotation = MultiplyQuaternion(rotation, LerpQuaternionShortest(Quaternion(0, 0, 0, 1), delta, w));
      } else {
        const auto* curve = static_cast<const Vector3Curve*>(table[t]);
        vector = vector + (curve->EvaluateClamped(time) - curve->KeyAt(0).value) * w;
      }
    }
    if (!contributed) continue;
    if (target.kind == kTargetRotation) {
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

// --- Culling and activation --------------------------------------------------

void ClipPlayerComponent::AttachToManager() {
  registryLink_.Unlink();
  EntityObject* entity = GetEntity();
  const bool active = entity != nullptr && entity->IsActiveInHierarchy();
  ClipPlayerRegistry* registry = GetClipPlayerRegistry();
  if (registry == nullptr || !active) return;
  if (IsRuntimePlaying()) {
    if (!IsEnabled()) return;
    if (visible_ == 0 && cullingType_ != kCullNever) return;
    if (states_.empty()) return;
    registry->Link(*this);
  } else {
    registry->LinkFrame(*this);
  }
}

void ClipPlayerComponent::DetachFromManager() { registryLink_.Unlink(); }

void ClipPlayerComponent::SetVisible(bool visible) {
  visible_ = visible ? 1 : 0;
  if (!IsRuntimePlaying()) return;
  const bool wasLinked = registryLink_.IsLinked();
  AttachToManager();
  if (!wasLinked && registryLink_.IsLinked()) UpdateStates(CurrentFrameTime());
}

void ClipPlayerComponent::UpdateVisibility() {
  bool visible = false;
  for (RendererBase* renderer : observedRenderers_) visible = visible || renderer->GetNode().visible != 0;
  SetVisible(visible);
}

void ClipPlayerComponent::OnRendererVisibility(void* argument, RendererBase* renderer, int32_t event) {
  auto* player = static_cast<ClipPlayerComponent*>(argument);
  if (event == kVisibilityBecameVisible) {
    player->SetVisible(true);
  } else if (event == kVisibilityBecameInvisible) {
    player->UpdateVisibility();
  } else if (event == kVisibilityRendererDestroyed) {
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
          renderer->AddVisibilityCallback(&ClipPlayerComponent::OnRendererVisibility, this);
        }
      }
      for (int32_t i = transform->GetChildCount(); i-- > 0;) {
        if (TransformComponent* child = transform->GetChild(i)) stack.push_back(child);
      }
    }
  }
  UpdateVisibility();
}

void ClipPlayerComponent::UnregisterRenderers() {
  for (RendererBase* renderer : observedRenderers_) {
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
  if (previous == kCullNever) DetachFromManager();
  if (previous == kCullByRenderers) UnregisterRenderers();
  if (previous == kCullByClipBounds || previous == kCullByUserBounds) UnlinkBoundsCulling();
  if (type == kCullByClipBounds) UpdateClipBounds();
  if (type == kCullByClipBounds || type == kCullByUserBounds) LinkBoundsCulling();
  if (type == kCullByRenderers && !states_.empty()) RegisterRenderers();
  if (type == kCullNever && !registryLink_.IsLinked()) AttachToManager();
}

CenterExtentBox ClipPlayerComponent::GetLocalBounds() const {
  if (cullingType_ == kCullByClipBounds) return clipBounds_;
  if (cullingType_ == kCullByUserBounds) return userBounds_;
  return StoredEmptyBox();
}

void ClipPlayerComponent::SetUserBounds(const CenterExtentBox& bounds) {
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
    if (!any) {
      box = other;
      any = true;
    } else {
      box.Encapsulate(other);
    }
  }
  return any ? CenterExtentBoxFromMinMax(box) : StoredEmptyBox();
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
  SetObjectDestroyedHook(&OnObjectDestroyed);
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
