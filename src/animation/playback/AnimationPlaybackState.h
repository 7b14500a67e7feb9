// AnimationPlaybackState: the per-clip playback record of a clip player.
// It owns the clip's playback time, speed, blend weight and weight fade,
// wrap mode, layer and blend mode, the optional set of mask transforms and
// the table that links each bound target of the player to the curve that
// drives it. It advances its own time once per update, fires the clip's
// events over the time it passed (ClipEvents.cpp) and reports when it has
// stopped by itself. A plain native record, not a registered object.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>

#include "animation/AnimationSourceBase.h"
#include "core/CoreTypes.h"
#include "core/text/LabeledString.h"

namespace orrery {

class ComponentBase;
class KeyframeClipAsset;
class TransformComponent;

class AnimationPlaybackState;

// A state's link into the list of the states playing a clip.
struct PlaybackStateLink : IntrusiveListNode {
  AnimationPlaybackState* state = nullptr;
};

class AnimationPlaybackState {
 public:
  // Flag bits.
  static constexpr uint32_t kFading = 0x1;
  static constexpr uint32_t kEnabled = 0x2;
  static constexpr uint32_t kStopWhenFaded = 0x4;
  static constexpr uint32_t kQueuedCopy = 0x8;
  static constexpr uint32_t kOwnsCurveTable = 0x10;
  static constexpr uint32_t kAutoFadeStarted = 0x20;
  static constexpr uint32_t kDestroyAtNextUpdate = 0x40;
  static constexpr uint32_t kClipHasEvents = 0x80;
  static constexpr uint32_t kHasSourceName = 0x100;
  static constexpr uint32_t kCursorSearch = 0x200;   // alone: search the event cursor again
  static constexpr uint32_t kCursorExhausted = 0x400;  // alone: no event left in this direction
  static constexpr uint32_t kCursorBits = kCursorSearch | kCursorExhausted;
  // Taken out of its player while something up the stack still runs it
  // (its own event walk, or the player's update pass); the player frees it
  // when that is over.
  static constexpr uint32_t kRetired = 0x800;
  // Dirty bits the player collects.
  static constexpr uint32_t kDirtyBindings = 1;
  static constexpr uint32_t kDirtyLayers = 2;
  // Blend modes.
  static constexpr int32_t kBlendWeighted = 0;
  static constexpr int32_t kBlendAdditive = 1;

  // Constants of fades and of the final sample.
  static constexpr double kInstantFadeLength = 1e-6;
  static constexpr float kInstantFadeMultiplier = 100000.0f;
  static constexpr float kWeightEpsilon = 1e-5f;
  static constexpr float kStalledFadeSpeed = 0.0f;
  static constexpr float kFallbackFadeSpeed = 1e-5f;
  static constexpr float kFinalSampleWeight = 1.0f;

  AnimationPlaybackState();
  ~AnimationPlaybackState() { Destroy(); }
  AnimationPlaybackState(const AnimationPlaybackState&) = delete;
  AnimationPlaybackState& operator=(const AnimationPlaybackState&) = delete;

  // Sets every field for a clip (null allowed) at a frame time.
  void Init(const LabeledString& name, KeyframeClipAsset* clip, double frameTime, int32_t wrapMode, bool queuedCopy);
  // Releases the clip link, the curve table (when owned), the names, the
  // mask and the script wrapper.
  void Destroy();
  // Destroy, for a state whose player drops it while it may still be
  // running (see kRetired): an event walk in progress ends after the method
  // it called, and the state is never sampled or updated again.
  void Retire();
  bool IsRetired() const { return (flags_ & kRetired) != 0; }
  bool IsWalkingEvents() const { return walkingEvents_; }

  // --- Time ---
  void SetTime(float time);
  void SetEnabled(bool enabled);
  void SetSpeed(float speed);
  void SetWrapMode(int32_t mode);
  // Advances by one update; true when the state stopped by itself.
  // `player` is the clip player whose entity receives the clip's events.
  bool UpdateTime(double frameTime, ComponentBase* player);
  // The playback time mapped into the clip range by a wrap mode.
  float WrapClipTime(float time) const;

  // --- Weight ---
  void FadeTo(float target, float length, bool stopWhenDone);
  void SetWeightNow(float weight, bool stopWhenDone);
  void SetFadeLength(float length) { fadeLength_ = length; }
  void Stop();
  // The final sample of a state that stopped during this update.
  void BeginFinalSample();
  void EndFinalSample();

  // --- Mask transforms ---
  void AddMaskTransform(TransformComponent* transform, bool recursive);
  void RemoveMaskTransform(TransformComponent* transform);
  bool IsTransformInMask(TransformComponent* transform) const;

  // --- Curve table (the bound targets' curves) ---
  void AllocateCurveTable(uint32_t count);
  void FreeCurveTable();
  void ShareCurveTable(const AnimationPlaybackState& other);
  const void** CurveTable() const { return curveTable_; }

  // --- Events (ClipEvents.cpp) ---
  // Fires the events passed on the way to `limit`; false when a method
  // moved the state (set its time, or reversed it).
  bool FireEvents(float limit, bool forward, ComponentBase* player, float rangeStart, double rangeBase, bool reverse);

  // --- Fields the player and the bindings read and write ---
  KeyframeClipAsset* GetClip() const { return clip_; }
  const LabeledString& GetName() const { return name_; }
  void SetName(const LabeledString& name) { name_ = name; }
  LabeledString& MutableSourceName() { return sourceName_; }
  float GetWeight() const { return weight_; }
  void SetWeight(float weight) { weight_ = weight; }
  float GetTargetWeight() const { return targetWeight_; }
  float GetFadeSpeed() const { return fadeSpeed_; }
  float GetFadeLength() const { return fadeLength_; }
  float GetWrappedTime() const { return wrappedTime_; }
  double GetTime() const { return time_; }
  float GetSpeed() const { return speed_; }
  float GetEffectiveSpeed() const { return effectiveSpeed_; }
  void SetEffectiveSpeed(float speed) { effectiveSpeed_ = speed; }
  // The normalised speed: both speeds become clipEnd x value, nothing else
  // changes.
  void SetNormalizedSpeed(float value);
  float GetNormalizedTime() const;
  void SetNormalizedTime(float value) { SetTime(clipEnd_ * value); }
  float GetStopTime() const { return stopTime_; }
  int32_t GetLayer() const { return layer_; }
  void SetLayer(int32_t layer) {
    layer_ = layer;
    dirtyBits_ |= kDirtyLayers;
  }
  int32_t GetWrapMode() const { return wrapMode_; }
  int32_t GetBlendMode() const { return blendMode_; }
  void SetBlendMode(int32_t mode) { blendMode_ = mode; }
  uint32_t GetFlags() const { return flags_; }
  bool IsEnabled() const { return (flags_ & kEnabled) != 0; }
  bool IsFading() const { return (flags_ & kFading) != 0; }
  int32_t GetEventCursor() const { return eventCursor_; }
  uint32_t TakeDirtyBits() {
    const uint32_t bits = dirtyBits_;
    dirtyBits_ = 0;
    return bits;
  }
  uint32_t GetDirtyBits() const { return dirtyBits_; }
  float GetClipStart() const { return clipStart_; }
  float GetClipEnd() const { return clipEnd_; }
  void MarkForDestruction() { flags_ |= kDestroyAtNextUpdate; }
  // The player marks the states it makes for queued plays.
  void SetQueuedCopy(bool queued) { flags_ = queued ? (flags_ | kQueuedCopy) : (flags_ & ~kQueuedCopy); }
  uintptr_t GetScriptHandle() const { return scriptHandle_; }
  void SetScriptHandle(uintptr_t handle) { scriptHandle_ = handle; }

  // The clip's change notification (installed at start-up): copies its new
  // range and event flag, or drops a clip that goes away.
  static void OnClipChanged(KeyframeClipAsset* clip, IntrusiveList& links);
  static void InstallClipHook();
  // The bindings' release of a state's script wrapper (clears its native
  // word and frees the handle); none installed until the bindings exist.
  using ScriptWrapperRelease = void (*)(uintptr_t handle);
  static void SetScriptWrapperRelease(ScriptWrapperRelease release);

 private:
  void UpdateStopTime();
  bool UpdateFade(float dt);
  bool AdvanceFade(float amount, bool force);
  void LinkClip(KeyframeClipAsset* clip);
  void RefreshFromClip();

  uintptr_t scriptHandle_ = 0;
  const void** curveTable_ = nullptr;
  float weight_ = 0.0f;
  float wrappedTime_ = 0.0f;
  double time_ = 0.0;
  double lastFrameTime_ = 0.0;
  int32_t layer_ = 0;
  float speed_ = 1.0f;
  float effectiveSpeed_ = 1.0f;
  float stopTime_ = 0.0f;
  float fadeLength_ = 0.0f;
  float targetWeight_ = 0.0f;
  uint32_t flags_ = 0;
  int32_t eventCursor_ = -1;
  uint32_t dirtyBits_ = 0;
  int32_t wrapMode_ = 0;
  int32_t blendMode_ = kBlendWeighted;
  float fadeSpeed_ = 0.0f;
  float savedWrappedTime_ = 0.0f;
  float savedWeight_ = 0.0f;
  float clipStart_ = 0.0f;
  float clipEnd_ = 0.0f;
  KeyframeClipAsset* clip_ = nullptr;
  PlaybackStateLink clipUserLink_;
  LabeledString name_{kLabelString};
  LabeledString sourceName_{kLabelString};
  std::map<InstanceId, bool> maskTransforms_;
  bool walkingEvents_ = false;
};

}  // namespace orrery
