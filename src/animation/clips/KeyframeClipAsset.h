// KeyframeClipAsset (class 74): the stored animation clip. It holds
// keyframe curves bound to transform paths (rotation, position, scale) and
// to float properties of components, timed events, the clip's sample rate,
// wrap mode and bounds, and a block of character-rig data for the pose
// driver. Clip players play it through playback states; state graphs
// reference it as an animation source. Scripts edit clips at run time.
//
// Loaded on the background loader thread (transfer only); everything else,
// run-time edits and notifications included, on the main thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "animation/AnimationNames.h"
#include "animation/AnimationSourceBase.h"
#include "animation/clips/ClipEventRecord.h"
#include "animation/clips/ClipRigData.h"
#include "animation/clips/CurveBindings.h"
#include "animation/rig/BlobArena.h"
#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Bounds.h"
#include "core/memory/LabeledAllocator.h"
#include "mesh/CompressedRotationCurve.h"

namespace orrery {

struct ClassInitEntry;
class EntityObject;
class KeyframeClipAsset;

// The function the playback states install (once, at start-up) to hear of
// their clips: called as (clip, links) after every change of the clip and
// as (null, links) while the clip is being destroyed; `links` is the list
// of the states playing it.
using ClipUserHook = void (*)(KeyframeClipAsset* clip, IntrusiveList& stateLinks);
void RegisterClipUserHook(ClipUserHook hook);

// The stored centre-and-extent box of a clip.
struct StoredClipBounds {
  static constexpr const char* kStoredTypeName = kCenterExtentBoxTypeName;
  CenterExtentBox* box;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    StoredVector3Record center{&box->center};
    StoredVector3Record extent{&box->extent};
    transfer.Transfer(center, "center");
    transfer.Transfer(extent, "extent");
  }
};

class KeyframeClipAsset final : public AnimationSourceBase {
  ORRERY_DECLARE_OBJECT_CLASS(KeyframeClipAsset, AnimationSourceBase, 74)
  ORRERY_DECLARE_TRANSFER(KeyframeClipAsset)
 public:
  static constexpr int32_t kStoredVersion = 3;
  static constexpr float kDefaultSampleRate = 60.0f;
  // Clips driven through their rig data.
  static constexpr int32_t kRigAnimationType = 3;

  KeyframeClipAsset(AllocationLabel label, ObjectCreationMode mode);
  ~KeyframeClipAsset() override;

  void AfterLoad(int32_t mode) override;

  // --- Contents ---
  float GetSampleRate() const { return sampleRate_; }
  void SetSampleRate(float rate) { sampleRate_ = rate; }
  int32_t GetWrapMode() const { return wrapMode_; }
  void SetWrapMode(int32_t mode) { wrapMode_ = mode; }
  bool IsCompressed() const { return compressed_ != 0; }
  void SetCompressed(bool compressed) { compressed_ = compressed ? 1 : 0; }
  int32_t GetAnimationType() const { return animationType_; }
  void SetAnimationType(int32_t type) { animationType_ = type; }
  const CenterExtentBox& GetBounds() const { return bounds_; }
  void SetBounds(const CenterExtentBox& bounds) { bounds_ = bounds; }

  LabeledVector<QuaternionCurveBinding>& RotationCurves() { return rotationCurves_; }
  LabeledVector<Vector3CurveBinding>& PositionCurves() { return positionCurves_; }
  LabeledVector<Vector3CurveBinding>& ScaleCurves() { return scaleCurves_; }
  LabeledVector<FloatCurveBinding>& FloatCurves() { return floatCurves_; }
  const LabeledVector<ClipEventRecord>& GetEvents() const { return events_; }
  // Grows by one whenever the event list changes (added, replaced or
  // cleared events): a walk over the events notices edits made by the
  // methods it calls.
  uint32_t GetEventsRevision() const { return eventsRevision_; }
  // The list of the playback states playing the clip.
  IntrusiveList& StateLinks() { return stateLinks_; }

  // --- Operations ---
  // (start, end) over every curve and event, cached until the next change;
  // (0, 1) for a clip with nothing in it; (0, 0) for a clip never changed or
  // loaded.
  std::pair<float, float> GetTimeRange();
  // Adds, replaces (curve given) or removes (null) the curve of a property.
  void SetCurve(std::string_view path, int32_t classId, InstanceId script, std::string_view property,
                const KeyframeCurve* curve);
  // Inserts before the first event whose time is not less than its own, so
  // an event added later fires before those already there at its time.
  void AddEvent(const ClipEventRecord& event);
  // Replaces the whole event list, sorted by time; events of one time keep
  // the order the list gives them.
  void SetEvents(const ClipEventRecord* events, size_t count);
  void ClearEvents();
  // Removes every rotation, position, scale and float curve (events stay).
  void ClearCurves();
  void EnsureQuaternionContinuity();
  // Tells users and playing states that the clip changed.
  void MarkChanged();
  // Copies [a, b] of every curve into destination (a new binding per curve
  // with at least 2 keys and a non-empty clamped range), starting at 0;
  // with `loop`, each curve gets a key one frame after the range's end that
  // repeats its first key.
  void ExtractRangeInto(KeyframeClipAsset& destination, float a, float b, bool loop);
  // One packed record per rotation binding (warns once about keys before
  // 0); the rotation list rebuilt from packed records (a record that is not
  // sound is refused: what is wrong, else null).
  void CompressRotationCurves(LabeledVector<CompressedRotationCurve>& out);
  const char* DecompressRotationCurves(const LabeledVector<CompressedRotationCurve>& records);

  // Poses `target`'s hierarchy as the clip stands at `time`: the time is
  // first brought into the clip's range by `wrapMode` (once and clamp
  // forever clamp, loop repeats, ping-pong runs back and forth, any other
  // mode keeps it), then every curve of at least two keys is written
  // through the curve-to-property binding (paths below the target's
  // transform) and its owner told of the change. Curves whose path,
  // component or property binds nothing are skipped.
  static void SampleOntoObject(EntityObject* target, KeyframeClipAsset& clip, float time, int32_t wrapMode);
  // The time SampleOntoObject samples at.
  static float WrapSampleTime(float time, std::pair<float, float> range, int32_t wrapMode);

  bool IsRigClip() const { return animationType_ == kRigAnimationType; }
  // The rig settings when they exist and their curve data holds rig curves.
  const ClipRigSettings* GetRigSettings() const;
  // The rig settings (created in the arena when missing).
  ClipRigSettings* MutableRigSettings();
  const BlobArena& GetRigArena() const { return rigArena_; }
  // The arena that rig data made at run time is allocated from.
  RigAllocator* GetRigAllocator() { return &rigArena_; }

  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);
  static void InitializeClass();

 private:
  // After a read: refuses (one report naming the clip, everything emptied)
  // a clip whose stored data cannot be right.
  template <class TransferFunction>
  void FinishRead(TransferFunction& transfer, const char* problem);
  void ResetContents();
  template <class TransferFunction>
  void TransferRigSettings(TransferFunction& transfer);
  void WidenRange(std::pair<float, float> range);
  // The bytes a reader of the rig data will take from its arena (the data
  // read back into a scratch arena that starts as the reader's does).
  uint32_t MeasureRigDataSize() const;

  IntrusiveList stateLinks_;
  float sampleRate_ = kDefaultSampleRate;
  uint8_t compressed_ = 0;
  int32_t wrapMode_ = 0;
  LabeledVector<QuaternionCurveBinding> rotationCurves_;
  LabeledVector<Vector3CurveBinding> positionCurves_;
  LabeledVector<Vector3CurveBinding> scaleCurves_;
  LabeledVector<FloatCurveBinding> floatCurves_;
  LabeledVector<ClipEventRecord> events_;
  uint32_t eventsRevision_ = 0;
  int32_t animationType_ = 1;
  BlobArena rigArena_{4096};
  ClipRigSettings* rigSettings_ = nullptr;
  uint32_t rigDataSize_ = 0;
  std::pair<float, float> cachedRange_{0.0f, 0.0f};
  CenterExtentBox bounds_;
};

// Adds the class entry source (before RegisterAllClasses).
void InstallAnimationClassEntries();

}  // namespace orrery
