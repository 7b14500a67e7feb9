/*
 * Holds the playback side of one clip: its time, speed, blend weight, fades and event cursor.
 * UpdateTime drives it: it turns the frame time into a step, moves both the unwrapped and the
 * wrapped time, walks the clip's events across that step, then runs the fade, which may stop the
 * state. The state sits in its clip's list through an intrusive link, so a change or loss of the
 * clip reaches it through OnClipChanged. Changes to clip or mask raise dirty bits for whoever
 * builds the bindings. A state stopped by a fade can be sampled once more between BeginFinalSample
 * and EndFinalSample.
 */
#include "animation/playback/AnimationPlaybackState.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "animation/AnimationNames.h"
#include "animation/clips/KeyframeClipAsset.h"
#include "animation/curves/KeyframeCurve.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/InstanceIdTable.h"
#include "core/text/FormatString.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"

namespace orrery {

namespace {

std::atomic<AnimationPlaybackState::ScriptWrapperRelease> gWrapperRelease{nullptr};

double CurrentFrameTime() {
  const FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetActiveTime() : 0.0;
}

// Returns 0 for zero and also for NaN, since both comparisons then fail.
int32_t Sign(float value) { return value > 0.0f ? 1 : (value < 0.0f ? -1 : 0); }

}  // namespace

// The link's back pointer is how OnClipChanged gets from a list node to its state, so it must be
// set before the first LinkClip.
AnimationPlaybackState::AnimationPlaybackState() { clipUserLink_.state = this; }

void AnimationPlaybackState::SetScriptWrapperRelease(ScriptWrapperRelease release) {
  gWrapperRelease.store(release, std::memory_order_release);
}

void AnimationPlaybackState::InstallClipHook() { RegisterClipUserHook(&AnimationPlaybackState::OnClipChanged); }

// Called with a null clip when the clip goes away, and otherwise when its contents changed. The
// second case rereads the range and events but leaves the play time and cursor alone.
void AnimationPlaybackState::OnClipChanged(KeyframeClipAsset* clip, IntrusiveList& links) {
  if (clip == nullptr) {
    // The clip goes away: every state drops it and the list is emptied.
    while (IntrusiveListNode* node = links.Front()) {
      AnimationPlaybackState* state = static_cast<PlaybackStateLink*>(node)->state;
      // Unlinking takes the node off the front, which is what lets the loop end.
      node->Unlink();
      state->flags_ &= ~kClipHasEvents;
      state->clip_ = nullptr;
      state->dirtyBits_ |= kDirtyBindings;
    }
    return;
  }
  links.ForEach([](IntrusiveListNode& node) {
    AnimationPlaybackState* state = static_cast<PlaybackStateLink&>(node).state;
    state->RefreshFromClip();
    state->dirtyBits_ |= kDirtyBindings;
  });
}

void AnimationPlaybackState::RefreshFromClip() {
  if (clip_ == nullptr) {
    clipStart_ = 0.0f;
    clipEnd_ = 0.0f;
    flags_ &= ~kClipHasEvents;
    return;
  }
  const auto [start, end] = clip_->GetTimeRange();
  clipStart_ = start;
  clipEnd_ = end;
  if (clip_->GetEvents().empty()) {
    flags_ &= ~kClipHasEvents;
  } else {
    flags_ |= kClipHasEvents;
  }
}

// The state has a single link node, so it must leave the old clip's list before it enters the new
// one. A null clip leaves it in no list.
void AnimationPlaybackState::LinkClip(KeyframeClipAsset* clip) {
  clipUserLink_.Unlink();
  clip_ = clip;
  if (clip != nullptr) clip->StateLinks().PushBack(clipUserLink_);
}

// Resets the state to a stopped one at time 0, weight 0 and speed 1. The range must be read and
// the wrap mode set before WrapClipTime and UpdateStopTime run, as both depend on them. Without a
// clip the name is left as it was.
void AnimationPlaybackState::Init(const LabeledString& name, KeyframeClipAsset* clip, double frameTime,
                                  int32_t wrapMode, bool queuedCopy) {
  flags_ = queuedCopy ? (flags_ | kHasSourceName) : (flags_ & ~kHasSourceName);
  flags_ &= ~kClipHasEvents;
  LinkClip(clip);
  if (clip != nullptr) {
    RefreshFromClip();
    name_ = name;
  }
  weight_ = 0.0f;
  fadeLength_ = 0.0f;
  wrappedTime_ = 0.0f;
  flags_ &= ~(kFading | kEnabled | kStopWhenFaded | kQueuedCopy | kAutoFadeStarted | kDestroyAtNextUpdate |
              kCursorExhausted);
  flags_ |= kCursorSearch;
  time_ = 0.0;
  blendMode_ = kBlendWeighted;
  layer_ = 0;
  lastFrameTime_ = frameTime;
  speed_ = 1.0f;
  effectiveSpeed_ = 1.0f;
  eventCursor_ = -1;
  wrapMode_ = wrapMode;
  wrappedTime_ = WrapClipTime(0.0f);
  UpdateStopTime();
  time_ = 0.0;
  wrappedTime_ = WrapClipTime(0.0f);
  flags_ &= ~kCursorExhausted;
  flags_ |= kCursorSearch;
  dirtyBits_ = kDirtyBindings | kDirtyLayers;
}

void AnimationPlaybackState::Retire() {
  Destroy();
  flags_ = (flags_ & ~kEnabled) | kRetired;
}

// Lets go of the clip, mask, names, curve table and script wrapper. The event marks are cleared
// first because that needs clip_, which is nulled right after. Pointers and the handle are reset
// as they are released, so a second call releases nothing twice.
void AnimationPlaybackState::Destroy() {
  if (walkingEvents_ && clip_ != nullptr) {
    // The walk marks the event it fires; the clip outlives this state, so
    // the mark must not be left behind pointing at it.
    for (const ClipEventRecord& event : clip_->GetEvents()) {
      if (event.firingState == this) const_cast<ClipEventRecord&>(event).firingState = nullptr;
    }
  }
  clip_ = nullptr;
  maskTransforms_.clear();
  name_.Clear();
  FreeCurveTable();
  clipUserLink_.Unlink();
  sourceName_.Clear();
  if (scriptHandle_ != 0) {
    if (ScriptWrapperRelease release = gWrapperRelease.load(std::memory_order_acquire)) release(scriptHandle_);
    scriptHandle_ = 0;
  }
}

// Maps an unwrapped time into the clip's range, whose end is exclusive for the early return. For a
// clip from 1 to 3, time 2 comes back as it is, while 5 gives 3 and 0.5 gives 1 in the once and
// clamp modes. Other modes outside the switch return the time unwrapped.
float AnimationPlaybackState::WrapClipTime(float time) const {
  if (clipStart_ <= time && time < clipEnd_) return time;
  switch (wrapMode_) {
    case kClipWrapOnce:
    case kClipWrapClampForever:
      return time >= clipEnd_ ? clipEnd_ : clipStart_;
    case kClipWrapLoop:
      return RepeatTime(time, clipStart_, clipEnd_);
    case kClipWrapPingPong:
      return PingPongTime(time, clipStart_, clipEnd_);
    default:
      return time;
  }
}

// Finds the time at which play runs out, which is the end going forward and the start going
// backward. Modes that go on for ever get an infinity. It depends on speed_, wrapMode_ and the
// clip range, so those must be set first.
void AnimationPlaybackState::UpdateStopTime() {
  if (wrapMode_ == kClipWrapDefault || wrapMode_ == kClipWrapOnce) {
    stopTime_ = speed_ >= 0.0f ? clipEnd_ : clipStart_;
  } else {
    stopTime_ = speed_ >= 0.0f ? kFloatInfinity : -kFloatInfinity;
  }
}

// Keeps the time unwrapped in time_ and asks for a new cursor search, because the old cursor
// position says nothing about events near the new time.
void AnimationPlaybackState::SetTime(float time) {
  time_ = time;
  wrappedTime_ = WrapClipTime(time);
  flags_ |= kCursorSearch;
  flags_ &= ~kCursorExhausted;
}

void AnimationPlaybackState::SetEnabled(bool enabled) {
  // The clock restarts only on a change from disabled to enabled. A state enabled at 15 and
  // updated at 15.02 then steps by 0.02, not by the whole time it was off.
  if (enabled && !IsEnabled()) lastFrameTime_ = CurrentFrameTime();
  if (enabled) {
    flags_ |= kEnabled;
  } else {
    flags_ &= ~kEnabled;
  }
}

void AnimationPlaybackState::SetSpeed(float speed) {
  if ((flags_ & kCursorBits) == kCursorBits && speed != 0.0f) {
    // The cursor was placed by a change of direction: it moves one event
    // in the new direction of play.
    int32_t direction = speed > 0.0f ? 1 : -1;
    if (wrapMode_ == kClipWrapPingPong) {
      const double length = static_cast<double>(clipEnd_) - clipStart_;
      const double cycle = std::floor((time_ - clipStart_) / length);
      // Odd ping-pong cycles run against the speed's sign. With a clip from 0 to 2 and time 3 the
      // cycle is floor(1.5) = 1, so a positive speed moves the cursor back one event. The test is
      // against 0 because fmod gives -1 for odd negative cycles.
      if (std::fmod(cycle, 2.0) != 0.0) direction = -direction;
    }
    flags_ &= ~kCursorBits;
    eventCursor_ += direction;
  } else if (Sign(speed) != Sign(speed_)) {
    // A change of sign, including to or from zero, makes the cursor's place stale, so it is
    // searched again.
    flags_ |= kCursorSearch;
    flags_ &= ~kCursorExhausted;
  }
  speed_ = speed;
  effectiveSpeed_ = speed;
  UpdateStopTime();
}

void AnimationPlaybackState::SetNormalizedSpeed(float value) {
  speed_ = clipEnd_ * value;
  effectiveSpeed_ = speed_;
}

// Uses the unwrapped time, so the result goes past 1 as a clip loops: time 6 with a clip end of 4
// gives 1.5.
float AnimationPlaybackState::GetNormalizedTime() const { return static_cast<float>(time_) / clipEnd_; }

void AnimationPlaybackState::SetWrapMode(int32_t mode) {
  wrapMode_ = mode;
  wrappedTime_ = WrapClipTime(static_cast<float>(time_));
  UpdateStopTime();
}

void AnimationPlaybackState::FadeTo(float target, float length, bool stopWhenDone) {
  float speed = static_cast<double>(length) > kInstantFadeLength ? (target - weight_) / length
                                                                  : (target - weight_) * kInstantFadeMultiplier;
  const bool keepRunning = (flags_ & kFading) != 0 && std::fabs(targetWeight_ - target) < kWeightEpsilon &&
                           std::fabs(fadeSpeed_) > std::fabs(speed);
  if (!keepRunning) fadeSpeed_ = speed;
  // A fade that would never move reaches its target on the next update.
  if (std::fabs(fadeSpeed_ - kStalledFadeSpeed) < kWeightEpsilon) fadeSpeed_ = kFallbackFadeSpeed;
  targetWeight_ = target;
  flags_ |= kFading;
  flags_ &= ~kAutoFadeStarted;
  if (stopWhenDone) {
    flags_ |= kStopWhenFaded;
  } else {
    flags_ &= ~kStopWhenFaded;
  }
}

void AnimationPlaybackState::SetWeightNow(float weight, bool stopWhenDone) {
  weight_ = weight;
  flags_ &= ~(kFading | kStopWhenFaded | kAutoFadeStarted);
  if (stopWhenDone) flags_ |= kStopWhenFaded;
}

void AnimationPlaybackState::Stop() {
  // This test has to come before kEnabled is cleared below, or a running queued copy would never
  // be marked for destruction.
  if ((flags_ & (kEnabled | kQueuedCopy)) == (kEnabled | kQueuedCopy)) flags_ |= kDestroyAtNextUpdate;
  flags_ &= ~(kFading | kEnabled | kStopWhenFaded | kCursorExhausted);
  flags_ |= kCursorSearch;
  time_ = 0.0;
  wrappedTime_ = WrapClipTime(0.0f);
}

// Moves the weight and returns true only if the fade's end stopped the state. A weight that passes
// the target is set onto it: 0.9 at speed 2 for 0.1 seconds gives 1.1, which becomes 1.
bool AnimationPlaybackState::AdvanceFade(float amount, bool force) {
  weight_ += fadeSpeed_ * amount;
  const bool arrived =
      force || (fadeSpeed_ > 0.0f && weight_ > targetWeight_) || (fadeSpeed_ <= 0.0f && weight_ < targetWeight_);
  if (!arrived) return false;
  weight_ = targetWeight_;
  flags_ &= ~(kFading | kAutoFadeStarted);
  if ((flags_ & kStopWhenFaded) != 0) {
    // Stop rewinds the wrapped time, so the last one is kept here first for BeginFinalSample to
    // bring back.
    savedWrappedTime_ = wrappedTime_;
    Stop();
    return true;
  }
  return false;
}

// Starts the fade-out by itself once play comes within fadeLength_ of the stop time. With an end
// of 2, a fade length of 0.5 and time 1.6, the overshoot is 0.1, so a weight of 1 drops to 0.8 at
// once. A zero length forces arrival, which stops the state in the same call.
bool AnimationPlaybackState::UpdateFade(float dt) {
  if ((flags_ & kAutoFadeStarted) == 0 && (wrapMode_ == kClipWrapDefault || wrapMode_ == kClipWrapOnce)) {
    const double overshoot = speed_ >= 0.0f ? time_ - (static_cast<double>(stopTime_) - fadeLength_)
                                            : (static_cast<double>(stopTime_) + fadeLength_) - time_;
    if (overshoot > 0.0) {
      FadeTo(0.0f, fadeLength_, true);
      // Set after FadeTo, which clears this flag; otherwise the fade-out would be started anew on
      // each update.
      flags_ |= kAutoFadeStarted;
      // The fade-out began `overshoot` seconds ago, inside this update: it
      // advances by that much now, and not by the whole update again below.
      return AdvanceFade(static_cast<float>(overshoot), fadeLength_ == 0.0f);
    }
  }
  if ((flags_ & kFading) == 0) return false;
  return AdvanceFade(dt, false);
}

// Advances time, fires the events passed and then runs the fade. Returns true when the fade
// stopped the state in this update.
bool AnimationPlaybackState::UpdateTime(double frameTime, ComponentBase* player) {
  const float dt = static_cast<float>(frameTime - lastFrameTime_);
  lastFrameTime_ = frameTime;
  const float delta = effectiveSpeed_ * dt;
  // A state at speed 0 doesn't move or fire events, but its fade still runs on frame time.
  if (delta == 0.0f) return UpdateFade(dt);

  const double oldTime = time_;
  time_ += delta;
  const float oldWrapped = wrappedTime_;
  const float candidate = oldWrapped + delta;
  const bool forward = effectiveSpeed_ >= 0.0f;
  const bool events = (flags_ & kClipHasEvents) != 0 && clip_ != nullptr;
  const double t = time_;
  const double start = clipStart_;
  const double end = clipEnd_;
  const double length = end - start;
  float wrapped = candidate;

  switch (wrapMode_) {
    case kClipWrapLoop:
      if (candidate >= clipEnd_) {
        wrapped = static_cast<float>(RepeatTimeDouble(candidate, start, end));
        // A step over the end is walked in two parts: up to the end, then from the first event to
        // the wrapped time. The long argument is the unwrapped start of the cycle being walked:
        // for a clip from 0 to 2, t = 4.3 and wrapped = 0.3 give 2 here and 4 for the second walk.
        // The second walk depends on the first returning true.
        if (events && FireEvents(clipEnd_, forward, player, clipStart_, t - (wrapped - start) - length, false)) {
          eventCursor_ = 0;
          flags_ &= ~kCursorBits;
          FireEvents(wrapped, forward, player, clipStart_, t - (wrapped - start), false);
        }
      } else if (candidate < clipStart_) {
        wrapped = static_cast<float>(RepeatTimeDouble(candidate, start, end));
        // The same going backward: for a clip from 0 to 2 and t = -0.2, wrapped is 1.8, so the
        // cycle starts passed are 0 and then -2. The cursor restarts at the last event.
        if (events && FireEvents(clipStart_, forward, player, clipStart_, t + (end - wrapped), false)) {
          eventCursor_ = clip_ != nullptr ? static_cast<int32_t>(clip_->GetEvents().size()) - 1 : -1;
          flags_ &= ~kCursorBits;
          FireEvents(wrapped, forward, player, clipStart_, t + (end - wrapped) - length, false);
        }
      } else if (events) {
        FireEvents(wrapped, forward, player, clipStart_, t - (wrapped - start), false);
      }
      break;
    case kClipWrapOnce:
    case kClipWrapClampForever:
      wrapped = static_cast<float>(std::fmin(std::fmax(t, start), end));
      // The walk gets the unclamped time, while wrapped stays at the clip's edge; time_ itself
      // keeps growing past the end.
      if (events) FireEvents(static_cast<float>(t), forward, player, clipStart_, start, false);
      break;
    case kClipWrapDefault:
      if (events) FireEvents(candidate, forward, player, clipStart_, start, false);
      break;
    case kClipWrapPingPong: {
      wrapped = PingPongTime(static_cast<float>(t), clipStart_, clipEnd_);
      const double oldCycle = std::floor((oldTime - start) / length);
      const double newCycle = std::floor((t - start) / length);
      // Rising tells whether the clip time grows in the new cycle, which flips on odd cycles
      // whichever way play runs.
      bool rising = forward;
      if (std::fmod(newCycle, 2.0) != 0.0) rising = !rising;
      if (!events) break;
      if (oldCycle == newCycle) {
        FireEvents(wrapped, rising, player, clipStart_, t - (wrapped - start), false);
      } else if (rising) {
        // Unwrapped time of the turn at the clip start: for a clip from 0 to 2, going from 3.8 to
        // t = 4.3 gives wrapped 0.3 and a base of 4. The walk first goes down to the start, then
        // up to wrapped.
        const double base = forward ? t - (wrapped - start) : t + (wrapped - start);
        if (FireEvents(clipStart_, false, player, clipStart_, base, forward)) {
          const bool firstAtStart =
              clip_ != nullptr && !clip_->GetEvents().empty() && clip_->GetEvents().front().time == clipStart_;
          // An event lying exactly on the start belongs to the downward walk, so the upward one
          // begins after it and doesn't fire it twice.
          eventCursor_ = firstAtStart ? 1 : 0;
          flags_ &= ~kCursorBits;
          FireEvents(wrapped, true, player, clipEnd_, base, !forward);
        }
      } else {
        const double base = forward ? t - (end - wrapped) : t + (end - wrapped);
        if (FireEvents(clipEnd_, true, player, clipEnd_, base, !forward)) {
          const int32_t count = clip_ != nullptr ? static_cast<int32_t>(clip_->GetEvents().size()) : 0;
          // The mirror case at the end: with three events and the last one on the end, the
          // downward walk begins at index 1.
          eventCursor_ = count > 0 && clip_->GetEvents().back().time == clipEnd_ ? count - 2 : count - 1;
          flags_ &= ~kCursorBits;
          FireEvents(wrapped, false, player, clipStart_, base, forward);
        }
      }
      break;
    }
    default:
      ReportError(FormatString(kUnknownWrapModeText, name_.CStr(), wrapMode_).CStr(), 0, __FILE__, __LINE__,
                  kReportError);
      break;
  }
  // A method that set the state's time during the walk wins.
  if (wrappedTime_ == oldWrapped) wrappedTime_ = wrapped;
  return UpdateFade(dt);
}

// Brings back the time and a fixed weight for one last sample of a state that a fade has just
// stopped. Must be paired with EndFinalSample, whose second swap restores the rewound time. The
// flag is set directly, so lastFrameTime_ stays untouched.
void AnimationPlaybackState::BeginFinalSample() {
  std::swap(wrappedTime_, savedWrappedTime_);
  flags_ |= kEnabled;
  savedWeight_ = weight_;
  weight_ = kFinalSampleWeight;
}

void AnimationPlaybackState::EndFinalSample() {
  std::swap(wrappedTime_, savedWrappedTime_);
  flags_ &= ~kEnabled;
  weight_ = savedWeight_;
}

void AnimationPlaybackState::AddMaskTransform(TransformComponent* transform, bool recursive) {
  if (transform != nullptr) maskTransforms_.emplace(transform->GetInstanceId(), recursive);
  dirtyBits_ |= kDirtyBindings;
}

void AnimationPlaybackState::RemoveMaskTransform(TransformComponent* transform) {
  // A null transform is looked up as id 0, which AddMaskTransform doesn't add for null, so it ends
  // in the error report.
  const InstanceId id = transform != nullptr ? transform->GetInstanceId() : 0;
  if (maskTransforms_.erase(id) == 0) {
    ReportError(FormatString(kMaskTransformMissingText, name_.CStr(), id).CStr(), 0, __FILE__, __LINE__, kReportError);
  }
  dirtyBits_ |= kDirtyBindings;
}

// An empty mask lets every transform through, so removing the last entry widens the state to the
// whole hierarchy. Otherwise a transform passes if it is listed itself or lies below a recursive
// entry. Entries are ids, and one that no longer resolves to a transform is passed over.
bool AnimationPlaybackState::IsTransformInMask(TransformComponent* transform) const {
  if (maskTransforms_.empty()) return true;
  if (transform == nullptr) return false;
  if (maskTransforms_.count(transform->GetInstanceId()) != 0) return true;
  for (const auto& [id, recursive] : maskTransforms_) {
    if (!recursive) continue;
    auto* ancestor = dynamic_cast<TransformComponent*>(ResolveHandle(id));
    if (ancestor != nullptr && TransformComponent::IsChildOf(transform, ancestor)) return true;
  }
  return false;
}

// Drops the old table and owns a zeroed new one, with at least one slot even for a count of 0.
void AnimationPlaybackState::AllocateCurveTable(uint32_t count) {
  FreeCurveTable();
  curveTable_ = static_cast<const void**>(
      LabeledAllocZeroed(count == 0 ? 1 : count, sizeof(void*), alignof(void*), kLabelClipData, 0, __FILE__, __LINE__));
  flags_ |= kOwnsCurveTable;
}

// Frees the table only if this state owns it; a shared one is just forgotten. The null pointer
// left behind makes a repeated call harmless even with the ownership flag still set.
void AnimationPlaybackState::FreeCurveTable() {
  if ((flags_ & kOwnsCurveTable) != 0 && curveTable_ != nullptr) LabeledFree(curveTable_, kLabelClipData);
  curveTable_ = nullptr;
}

void AnimationPlaybackState::ShareCurveTable(const AnimationPlaybackState& other) {
  // Must run before the flag is cleared below, since the flag still tells whether the old table is
  // this state's to free. The new table is borrowed, so it has to outlive its use here.
  FreeCurveTable();
  curveTable_ = other.curveTable_;
  flags_ &= ~kOwnsCurveTable;
}

}  // namespace orrery
