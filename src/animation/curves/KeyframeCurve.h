// Keyframe curves: KeyframeCurve (one float), Vector3Curve (three floats)
// and QuaternionCurve (a rotation's four floats). Keys carry a time, a value
// and the slopes entering and leaving the key; between two keys the value
// follows a cubic Hermite segment. A curve extends itself before its first
// and after its last key by its wrap modes and caches the polynomial of the
// segment it last evaluated (one cache for wrapping evaluation, one for
// clamped evaluation; vector and quaternion curves are only evaluated
// clamped).
//
// Evaluation only writes the caches, which are safe to share between
// threads (CurveSegmentCache.h): any number of threads may evaluate one
// curve at once. Changing keys or wrap modes is not: the curve's owner
// keeps edits apart from evaluations.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "animation/AnimationNames.h"
#include "animation/curves/CurveSegmentCache.h"
#include "core/archive/ArchiveFlags.h"
#include "core/math/CurveKeys.h"
#include "core/math/MathConstants.h"
#include "core/memory/GrowableArray.h"

namespace orrery {

// How a curve extends itself before its first or after its last key (the
// stored value). Any other stored value behaves as repeat.
enum CurveWrapMode : int32_t {
  kCurveWrapPingPong = 0,
  kCurveWrapRepeat = 1,
  kCurveWrapClamp = 2,
};

// The script-facing wrap codes shared by curves, clips and playback states.
inline constexpr int32_t kClipWrapDefault = 0;        // stops at the end, as play once
inline constexpr int32_t kClipWrapOnce = 1;
inline constexpr int32_t kClipWrapLoop = 2;
inline constexpr int32_t kClipWrapPingPong = 4;
inline constexpr int32_t kClipWrapClampForever = 8;

// Script code of a stored curve wrap mode: repeat 2, ping-pong 4, anything
// else 8; and back: 2 repeat, 4 ping-pong, every other code clamp.
int32_t CurveWrapModeToClipWrap(int32_t mode);
int32_t ClipWrapToCurveWrapMode(int32_t code);

// first + (x - len floor(x / len)) with x = t - first, len = last - first.
float RepeatTime(float t, float first, float last);
// first + (len - |y - 2 len floor(y / (2 len)) - len|) with y = t - first:
// first -> last -> first over a period of 2 len.
float PingPongTime(float t, float first, float last);
// The repeat in double precision (playback states).
double RepeatTimeDouble(double t, double first, double last);

// Tolerances of evaluation.
inline constexpr float kMinimumSegmentDuration = 1e-4f;   // shorter segments take the substitute
inline constexpr float kSubstituteSegmentDuration = 1e-4f;
inline constexpr float kClampedSegmentMargin = 0.01f;     // the constant segment before the first key

// What a key type means to a curve.
template <class Key>
struct CurveKeyTraits;
template <>
struct CurveKeyTraits<FloatCurveKey> {
  using Value = float;
  static constexpr int kComponents = 1;
  static constexpr const char* kCurveTypeName = kFloatCurveTypeName;
  static float Get(const Value& value, int) { return value; }
  static void Set(Value& value, int, float component) { value = component; }
  static constexpr Value Zero() { return 0.0f; }
};
template <>
struct CurveKeyTraits<Vector3Key> {
  using Value = Vector3;
  static constexpr int kComponents = 3;
  static constexpr const char* kCurveTypeName = kVector3CurveTypeName;
  static float Get(const Value& value, int k) { return value[k]; }
  static void Set(Value& value, int k, float component) { value[k] = component; }
  static constexpr Value Zero() { return Vector3(0.0f, 0.0f, 0.0f); }
};
template <>
struct CurveKeyTraits<QuaternionKey> {
  using Value = Quaternion;
  static constexpr int kComponents = 4;
  static constexpr const char* kCurveTypeName = kQuaternionCurveTypeName;
  static float Get(const Value& value, int k) { return value[k]; }
  static void Set(Value& value, int k, float component) { value[k] = component; }
  static constexpr Value Zero() { return Quaternion(0.0f, 0.0f, 0.0f, 0.0f); }
};

template <class Key>
class CurveOf {
 public:
  using Traits = CurveKeyTraits<Key>;
  using Value = typename Traits::Value;
  using Segment = CurveSegment<Traits::kComponents>;
  static constexpr int kComponents = Traits::kComponents;
  static constexpr const char* kStoredTypeName = Traits::kCurveTypeName;
  static constexpr int32_t kStoredVersion = 2;
  static constexpr uint32_t kMinimumStoredBytes = 12;

  // Empty, both wrap modes clamp, keys under the given label.
  explicit CurveOf(AllocationLabel label = kLabelCurveKeys) : keys_(label) {}
  // Copies the caches, the keys (into storage of the copy's own, under the
  // source's label) and the wrap modes.
  CurveOf(const CurveOf& other);
  CurveOf& operator=(const CurveOf& other);
  CurveOf(CurveOf&& other) noexcept;
  CurveOf& operator=(CurveOf&& other) noexcept;

  // --- Evaluation ---
  // Wrapping evaluation through the first cache (float curves; 0 for the
  // others, which are only evaluated clamped).
  float Evaluate(float time) const;
  // Clamped evaluation through the second cache: the first key's value
  // before it, the last key's after it; zero for an empty curve. A
  // quaternion comes back as evaluated, not normalised.
  Value EvaluateClamped(float time) const;
  // The time mapped into [first, last] by the wrap modes.
  float WrapTime(float time) const;
  // (first, last) key times; (+inf, -inf) for an empty curve.
  std::pair<float, float> GetRange() const;

  // --- Keys ---
  uint32_t KeyCount() const { return keys_.Size(); }
  const Key& KeyAt(uint32_t index) const { return keys_[index]; }
  const Key* Keys() const { return keys_.Data(); }
  // Inserts in time order; the new index, or -1 (nothing changes) when a
  // key has exactly that time.
  int32_t AddKey(const Key& key);
  // Removes keys [first, last).
  void EraseKeys(int32_t first, int32_t last);
  // Replaces every key (taken as they come: not sorted).
  bool AssignKeys(const Key* keys, uint32_t count);
  // Changes key `index` in place; the caller keeps the keys in order.
  void SetKeyAt(uint32_t index, const Key& key);
  void ClearKeys();
  void InvalidateCache() const;
  // The key array itself (the editing operations); the caller invalidates
  // the caches after changing it.
  GrowableArray<Key>& MutableKeys() { return keys_; }
  const GrowableArray<Key>& GetKeys() const { return keys_; }

  // --- Wrap modes ---
  int32_t GetPreWrap() const { return preWrap_; }
  int32_t GetPostWrap() const { return postWrap_; }
  // Stored values (0, 1, 2); both caches are invalidated.
  void SetPreWrap(int32_t mode);
  void SetPostWrap(int32_t mode);
  // Script codes (ClipWrap*).
  int32_t GetPreWrapMode() const { return CurveWrapModeToClipWrap(preWrap_); }
  int32_t GetPostWrapMode() const { return CurveWrapModeToClipWrap(postWrap_); }
  void SetPreWrapMode(int32_t code) { SetPreWrap(ClipWrapToCurveWrapMode(code)); }
  void SetPostWrapMode(int32_t code) { SetPostWrap(ClipWrapToCurveWrapMode(code)); }

  // --- Searches (shared with the editing operations) ---
  // The segment (left, right) around t for the evaluation: from the hint
  // (up to three keys forward or back), else by binary search.
  std::pair<int32_t, int32_t> FindSegmentForEvaluation(float time, int32_t hint) const;
  // Index of the first key whose time is not less than t (count when none).
  uint32_t LowerBound(float time) const;
  // Builds the segment from keys l and r, shifted by offset.
  Segment BuildSegment(int32_t left, int32_t right, float offset) const;
  // The constant segment [left, right) at a key's value.
  Segment ConstantSegment(int32_t index, float left, float right) const;

  // --- Editing (CurveEditing.cpp) ---
  // The segment's left key of a time strictly inside the key range, else -1.
  int32_t FindSegmentStrict(float time) const;
  // A segment's left key near the hint, always in [0, count - 2].
  int32_t FindSegmentNear(int32_t hint, float time) const;
  int32_t FindNearestKey(float time) const;
  // Automatic tangents (weight -1 .. 1; 0 averages the two secants).
  void SmoothTangent(int32_t index, float weight);
  void SmoothTangentLooped(int32_t index, float weight);
  // A key at time T repeating the first key, then looped tangents on the
  // first and last keys.
  void CloseLoop(float endTime);
  // The part [start, end] of the curve into destination, starting at 0.
  bool ExtractRange(CurveOf& destination, float start, float end) const;
  // The key on the curve at a time strictly inside the key range.
  Key KeyAtTime(float time) const;
  // Float curves (the other kinds do nothing and give -1).
  int32_t AddKeySmoothed(float time, float value);
  int32_t MoveKey(int32_t index, const Key& key);
  void ScaleTime(float factor);
  // Vector and quaternion curves: a float curve into one component
  // (nothing for float curves).
  void MergeComponent(const CurveOf<FloatCurveKey>& source, int32_t component);
  // Quaternion curves (nothing for the others).
  void AlignLastKey();
  void EnsureContinuity();

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.SetVersion(kStoredVersion);
    transfer.Transfer(keys_, kCurveKeysField, kMetaPlain);
    transfer.Transfer(preWrap_, kCurvePreWrapField, kMetaPlain);
    transfer.Transfer(postWrap_, kCurvePostWrapField, kMetaPlain);
    if constexpr (TransferFunction::kIsReading) InvalidateCache();
  }

 private:
  float EvaluatePingPongUncached(float time, int32_t hint) const;
  static float ValueComponent(const Key& key, int k) { return Traits::Get(key.value, k); }
  static float InSlopeComponent(const Key& key, int k) { return Traits::Get(key.inSlope, k); }
  static float OutSlopeComponent(const Key& key, int k) { return Traits::Get(key.outSlope, k); }
  static Value ValueOfSegment(const Segment& segment, float time);
  // The cached segment's index as a search hint when the time lies within
  // one segment length of it (where playback goes next: the hinted search
  // then finds the segment at its first or second key), else none: a time
  // further away (random access) is found by the binary search at once,
  // without a guessing walk around a stale hint.
  static int32_t NearbyHint(const Segment& segment, float time) {
    const float span = segment.right - segment.left;
    return time >= segment.left - span && time < segment.right + span ? segment.index : -1;
  }

  // The cache of wrapping evaluation, then everything that evaluation
  // reads (so that a float curve's evaluation stays within the curve's
  // first 64 bytes), then the cache of clamped evaluation.
  mutable CurveSegmentCache<kComponents> wrapCache_;
  GrowableArray<Key> keys_;
  int32_t preWrap_ = kCurveWrapClamp;
  int32_t postWrap_ = kCurveWrapClamp;
  mutable CurveSegmentCache<kComponents> clampCache_;
};

using KeyframeCurve = CurveOf<FloatCurveKey>;
using Vector3Curve = CurveOf<Vector3Key>;
using QuaternionCurve = CurveOf<QuaternionKey>;

extern template class CurveOf<FloatCurveKey>;
extern template class CurveOf<Vector3Key>;
extern template class CurveOf<QuaternionKey>;

// The key between two keys at a time (the value and slope of the Hermite
// segment; flat copies of the end keys outside them).
FloatCurveKey InterpolateFloatKey(const FloatCurveKey& left, const FloatCurveKey& right, float time);
Vector3Key InterpolateVector3Key(const Vector3Key& left, const Vector3Key& right, float time);
QuaternionKey InterpolateQuaternionKey(const QuaternionKey& left, const QuaternionKey& right, float time);

}  // namespace orrery

#include "animation/curves/KeyframeCurveInline.h"
