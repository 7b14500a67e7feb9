// ClipPlayerComponent (class 111): plays keyframe clips on the transforms and
// properties of its entity and the entity's descendants. It holds the clip
// list, one playback state per clip (plus one copy per queued play), the
// queue of pending plays, the bound targets of the clips' curves
// (CurveBinding.h) and a culling type deciding whether it animates while
// unseen. The ClipPlayerRegistry advances it once per animation pass while
// it is linked; scripts drive the rest.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "animation/AnimationNames.h"
#include "animation/clips/KeyframeClipAsset.h"
#include "animation/playback/CurveBinding.h"
#include "core/math/Bounds.h"
#include "core/memory/LabeledAllocator.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectRef.h"
#include "core/text/LabeledString.h"
#include "objectstore/IntrusiveList.h"
#include "render/RendererScene.h"

namespace orrery {

struct ClassInitEntry;
class AnimationPlaybackState;
class KeyframeClipAsset;
class RendererBase;

class ClipPlayerComponent;

// A component's link into one list of the registry.
struct ClipPlayerLink : IntrusiveListNode {
  ClipPlayerComponent* owner = nullptr;
};

// A bounds-culled player's record in the renderer scene's culling list:
// each camera pass tests the player's world bounds and tells it whether it
// is seen.
class ClipPlayerCullingRecord final : public CullingListener {
 public:
  ClipPlayerComponent* owner = nullptr;
  EntityObject* GetListenerEntity() override;
  CenterExtentBox GetCullingBounds() override;
  void SetVisibleByCulling(bool visible) override;
};

class ClipPlayerComponent final : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(ClipPlayerComponent, BehaviourBase, 111)
  ORRERY_DECLARE_TRANSFER(ClipPlayerComponent)
 public:
  static constexpr int32_t kStoredVersion = 3;
  // Play modes: bit 4 affects every layer; 1 queues behind the playing
  // clips (PlayDefault, PlayNamed).
  static constexpr int32_t kPlayStopSameLayer = 0;
  static constexpr int32_t kPlayQueued = 1;
  static constexpr int32_t kPlayAllLayers = 4;
  // Culling types.
  static constexpr int32_t kCullNever = 0;
  static constexpr int32_t kCullByRenderers = 1;
  static constexpr int32_t kCullByClipBounds = 2;
  static constexpr int32_t kCullByUserBounds = 3;
  // Update flags.
  static constexpr uint32_t kRebuildBindings = 1;
  static constexpr uint32_t kResortStates = 2;
  static constexpr int32_t kMaxFastPathStates = 32;
  // Fades at or below this length are instant.
  static constexpr float kInstantFadeThreshold = 1e-5f;
  // Frames passed to AddClip when none is given.
  static constexpr int32_t kNoFirstFrame = INT32_MIN;
  static constexpr int32_t kNoLastFrame = INT32_MAX;

  ClipPlayerComponent(AllocationLabel label, ObjectCreationMode mode);
  ~ClipPlayerComponent() override;

  // --- The animation pass ---
  void Update(double time);
  void UpdateStates(double time);

  // --- Playing ---
  bool PlayDefault(int32_t playMode);
  bool PlayNamed(std::string_view name, int32_t playMode);
  void CrossFadeNamed(std::string_view name, float fadeLength, int32_t playMode);
  void CrossFade(AnimationPlaybackState* target, float fadeLength, int32_t playMode, bool dropQueued);
  void BlendNamed(std::string_view name, float targetWeight, float fadeLength);
  void Blend(AnimationPlaybackState* state, float targetWeight, float fadeLength);
  AnimationPlaybackState* EnqueuePlayNamed(std::string_view name, float fadeLength, int32_t queueMode,
                                           int32_t playMode);
  AnimationPlaybackState* EnqueuePlay(AnimationPlaybackState* state, float fadeLength, int32_t queueMode,
                                      int32_t playMode);
  void StopAll();
  void StopNamed(std::string_view name);
  void RewindAll();
  void RewindNamed(std::string_view name);
  bool IsPlaying() const;
  bool IsPlayingNamed(std::string_view name);
  AnimationPlaybackState* FindState(std::string_view name);
  int32_t GetStateCount();
  AnimationPlaybackState* GetStateAt(int32_t index) { return states_[static_cast<size_t>(index)]; }
  void Sample();
  void AddSynchronizedLayer(int32_t layer);

  // --- Clips ---
  void AddClip(KeyframeClipAsset* clip, std::string_view name, int32_t firstFrame, int32_t lastFrame, bool addLoopFrame);
  void RemoveClip(KeyframeClipAsset* clip);
  void RemoveClipNamed(std::string_view name);
  int32_t GetClipCount() const { return static_cast<int32_t>(clips_.size()); }
  const LabeledVector<ObjectRef>& GetClips() const { return clips_; }

  // --- Settings ---
  int32_t GetWrapMode() const { return wrapMode_; }
  void SetWrapMode(int32_t mode);
  bool GetPlayAutomatically() const { return playAutomatically_ != 0; }
  void SetPlayAutomatically(bool value) { playAutomatically_ = value ? 1 : 0; }
  InstanceId GetDefaultClipId() const { return defaultClip_.instanceId; }
  void SetDefaultClip(InstanceId clip) { defaultClip_.instanceId = clip; }
  bool GetAnimatePhysics() const { return animatePhysics_ != 0; }
  void SetAnimatePhysics(bool value);

  // --- Culling and activation ---
  int32_t GetCullingType() const { return cullingType_; }
  void SetCullingType(int32_t type);
  bool IsVisible() const { return visible_ != 0; }
  void SetVisible(bool visible);
  void UpdateVisibility();
  CenterExtentBox GetLocalBounds() const;
  void SetUserBounds(const CenterExtentBox& bounds);
  CenterExtentBox GetWorldBounds();
  CenterExtentBox ComputeClipBounds();
  void UpdateClipBounds() { clipBounds_ = ComputeClipBounds(); }
  void AttachToManager() override;
  void DetachFromManager() override;
  void AfterLoad(int32_t mode) override;
  void Deactivate(int32_t mode) override;
  void ClearBindings();
  bool IsInRegistry() const { return registryLink_.IsLinked(); }
  ClipPlayerLink& RegistryLink() { return registryLink_; }
  int32_t GetObservedRendererCount() const { return static_cast<int32_t>(observedRenderers_.size()); }
  // Whether the player waits in the renderer scene's list of bounds-culled
  // components (culling types 2 and 3).
  bool IsBoundsCulled() const { return boundsCulling_.IsLinked(); }

  // --- Bound targets (tests and the benchmark read them) ---
  const std::vector<BoundTarget>& GetBoundTargets() const { return boundTargets_; }
  const std::vector<TransformComponent*>& GetAnimatedTransforms() const { return animatedTransforms_; }
  uint32_t GetTransformChangeMask() const { return transformChangeMask_; }

  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);
  static void InitializeClass();

 private:
  struct QueuedPlay {
    int32_t playMode;
    float fadeLength;
    AnimationPlaybackState* copy;
  };

  void RebuildPlaybackStates();
  KeyframeClipAsset* CheckClipUsable(ObjectRef& reference, bool report);
  AnimationPlaybackState* NewState(KeyframeClipAsset* clip, const LabeledString& name);
  AnimationPlaybackState* CloneStateForQueue(AnimationPlaybackState* state);
  void DestroyState(size_t index);
  void VisitStateInUpdate(AnimationPlaybackState* state, double time, LabeledVector<AnimationPlaybackState*>& stopped,
                          bool& needSample);
  void FreeRetiredStates();
  bool ProcessQueue();
  void SynchronizeLayerNow(int32_t layer);
  void SampleAndApply();
  void RebuildBindings();
  bool SelectFastPathStates();
  void BlendTargets(bool fastPath);
  void ApplyAdditiveStates();
  void NotifyTransformsChanged();
  void WriteTarget(const BoundTarget& target, int32_t kind, const float* sum, bool contributed,
                   ObjectBase*& lastObject);
  bool HasState(const AnimationPlaybackState* state) const;
  void RegisterRenderers();
  void UnregisterRenderers();
  void RefreshRendererCulling();
  void LinkBoundsCulling();
  void UnlinkBoundsCulling();
  friend class ClipPlayerCullingRecord;
  void WatchTargets();
  void UnwatchTargets();
  static void OnRendererVisibility(void* argument, RendererBase* renderer, int32_t event);

  int32_t wrapMode_ = 0;
  uint8_t playAutomatically_ = 1;
  uint8_t animatePhysics_ = 0;
  uint8_t visible_ = 0;
  int32_t cullingType_ = kCullNever;
  std::vector<TransformComponent*> animatedTransforms_;
  uint32_t transformChangeMask_ = 0;
  std::vector<RendererBase*> observedRenderers_;
  std::vector<BoundTarget> boundTargets_;
  std::vector<MaterialTarget> materialTargets_;
  std::vector<AnimationPlaybackState*> states_;
  // States dropped while an update pass ran (a clip event's method may drop,
  // replace or re-add the clip whose events are being fired): out of
  // states_, freed when the outermost pass is over.
  std::vector<AnimationPlaybackState*> retiredStates_;
  int32_t updateDepth_ = 0;
  AnimationPlaybackState* fastPathStates_[kMaxFastPathStates] = {};
  int32_t fastPathCount_ = 0;
  uint32_t updateFlags_ = 0;
  ClipPlayerLink registryLink_;
  std::vector<int32_t> syncedLayers_;
  ObjectRef defaultClip_;
  LabeledVector<ObjectRef> clips_;
  std::vector<QueuedPlay> queuedPlays_;
  CenterExtentBox clipBounds_;
  CenterExtentBox userBounds_;
  ClipPlayerCullingRecord boundsCulling_;
  // Ids of clip references already reported as missing or unusable: each
  // is reported once.
  std::vector<InstanceId> reportedClips_;
  // Ids of the objects whose destruction clears the bindings.
  std::vector<InstanceId> watchedTargets_;
  // Scratch of the apply (kept to avoid allocating per frame).
  std::vector<float> weights_;
  std::vector<uint8_t> eligible_;
};

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void ClipPlayerComponent::Transfer(TransferFunction& transfer) {
  using TF = TransferFunction;
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(defaultClip_, kPlayerDefaultClipField, 0x800);
  transfer.Transfer(clips_, kPlayerClipsField, 0x800);
  transfer.Transfer(wrapMode_, kPlayerWrapModeField);
  if constexpr (TF::kIsNamedReading) {
    // Version 2 stored a cull-when-unseen switch before playAutomatically;
    // a stored culling type (read below) overrides it.
    if (transfer.StoredVersionEquals(2)) {
      uint8_t cullWhenUnseen = 0;
      transfer.Transfer(cullWhenUnseen, kPlayerFormerCullField);
      cullingType_ = cullWhenUnseen != 0 ? kCullByRenderers : kCullNever;
    }
  }
  transfer.Transfer(playAutomatically_, kPlayerPlayAutomaticallyField, 0x800);
  transfer.Transfer(animatePhysics_, kPlayerAnimatePhysicsField);
  transfer.Align();
  transfer.Transfer(cullingType_, kPlayerCullingTypeField);
  StoredClipBounds bounds{&userBounds_};
  transfer.Transfer(bounds, kPlayerUserBoundsField);
}

}  // namespace orrery
