/*
 * Carries the wrap arithmetic and the key storage side of the curve template, then instantiates
 * the template for its three key types. The key and wrap mode setters here invalidate both caches,
 * because a cached segment polynomial would otherwise outlive the keys it was built from. Copying
 * goes through the same key assignment and therefore has to put the source's caches back
 * afterwards. The editing header must be included before the instantiations at the end, since they
 * also emit the editing methods defined there.
 */
#include "animation/curves/KeyframeCurve.h"

#include "animation/curves/KeyframeCurveEditing.h"

#include <cstring>

namespace orrery {

int32_t CurveWrapModeToClipWrap(int32_t mode) {
  if (mode == kCurveWrapRepeat) return kClipWrapLoop;
  if (mode == kCurveWrapPingPong) return kClipWrapPingPong;
  return kClipWrapClampForever;
}

// The two mappings are not exact inverses: code 1 (once) is stored as clamp and reads back as 8,
// clamp forever.
int32_t ClipWrapToCurveWrapMode(int32_t code) {
  if (code == kClipWrapLoop) return kCurveWrapRepeat;
  if (code == kClipWrapPingPong) return kCurveWrapPingPong;
  return kCurveWrapClamp;
}

// The floor also brings times before first into range: for t = -1 in [0, 4], x / length is -0.25,
// its floor -1, and the result 3. The negated test sends a NaN length to first as well as a zero
// or negative one.
float RepeatTime(float t, float first, float last) {
  const float length = last - first;
  if (!(length > 0.0f)) return first;
  const float x = t - first;
  return first + (x - length * std::floor(x / length));
}

// With t = 5 in [0, 4] the period is 8 and the distance from the turning point is |5 - 4| = 1, so
// the result is 4 - 1 = 3, on the way back.
float PingPongTime(float t, float first, float last) {
  const float length = last - first;
  if (!(length > 0.0f)) return first;
  const float y = t - first;
  const float period = 2.0f * length;
  return first + (length - std::fabs(y - period * std::floor(y / period) - length));
}

double RepeatTimeDouble(double t, double first, double last) {
  const double length = last - first;
  if (!(length > 0.0)) return first;
  const double d = t - first;
  return first + (d - std::floor(d / length) * length);
}

template <class Key>
CurveOf<Key>::CurveOf(const CurveOf& other)
    : wrapCache_(other.wrapCache_),
      keys_(other.keys_.Label()),
      preWrap_(other.preWrap_),
      postWrap_(other.postWrap_),
      clampCache_(other.clampCache_) {
  AssignKeys(other.keys_.Data(), other.keys_.Size());
  // AssignKeys invalidated the caches; the copy keeps the source's.
  wrapCache_ = other.wrapCache_;
  clampCache_ = other.clampCache_;
}

template <class Key>
CurveOf<Key>& CurveOf<Key>::operator=(const CurveOf& other) {
  if (this == &other) return *this;
  // An empty array under the source's label takes the place of the old one, whose keys go away
  // with the local at return.
  GrowableArray<Key> keys(other.keys_.Label());
  keys_.Swap(keys);
  AssignKeys(other.keys_.Data(), other.keys_.Size());
  preWrap_ = other.preWrap_;
  postWrap_ = other.postWrap_;
  wrapCache_ = other.wrapCache_;
  clampCache_ = other.clampCache_;
  return *this;
}

template <class Key>
CurveOf<Key>::CurveOf(CurveOf&& other) noexcept
    : wrapCache_(other.wrapCache_),
      keys_(std::move(other.keys_)),
      preWrap_(other.preWrap_),
      postWrap_(other.postWrap_),
      clampCache_(other.clampCache_) {
  // The source's keys have moved out, so its caches must not go on answering for them.
  other.InvalidateCache();
}

template <class Key>
CurveOf<Key>& CurveOf<Key>::operator=(CurveOf&& other) noexcept {
  if (this == &other) return *this;
  keys_.Swap(other.keys_);
  other.keys_.Release();
  preWrap_ = other.preWrap_;
  postWrap_ = other.postWrap_;
  wrapCache_ = other.wrapCache_;
  clampCache_ = other.clampCache_;
  other.InvalidateCache();
  return *this;
}

// Returns -1 for a failed Reserve as well as for a taken time, so a caller cannot tell the two
// apart.
template <class Key>
int32_t CurveOf<Key>::AddKey(const Key& key) {
  InvalidateCache();
  const uint32_t count = keys_.Size();
  const uint32_t at = LowerBound(key.time);
  if (at < count && keys_[at].time == key.time) return -1;
  // A full array at least doubles, which keeps repeated insertions cheap: 8 keys in a capacity of
  // 8 reserve 16, and an empty one reserves 1.
  if (!keys_.Reserve(count + 1 > keys_.Capacity() ? std::max(count + 1, count * 2) : count + 1)) return -1;
  keys_.Resize(count + 1);
  Key* data = keys_.Data();
  if (at < count) std::memmove(data + at + 1, data + at, static_cast<size_t>(count - at) * sizeof(Key));
  data[at] = key;
  return static_cast<int32_t>(at);
}

template <class Key>
void CurveOf<Key>::EraseKeys(int32_t first, int32_t last) {
  InvalidateCache();
  const int32_t count = static_cast<int32_t>(keys_.Size());
  // Clamping last against the clamped first makes a reversed or wholly outside range empty, so it
  // erases nothing.
  first = std::clamp(first, 0, count);
  last = std::clamp(last, first, count);
  if (first == last) return;
  if (!keys_.OwnsStorage() && !keys_.Reserve(keys_.Size())) return;
  Key* data = keys_.Data();
  std::memmove(data + first, data + last, static_cast<size_t>(count - last) * sizeof(Key));
  keys_.Resize(static_cast<uint32_t>(count - (last - first)));
}

// The source must not lie in this curve's own array, which is cleared or released before the copy.
// If Reserve fails the curve is left empty rather than with its old keys.
template <class Key>
bool CurveOf<Key>::AssignKeys(const Key* keys, uint32_t count) {
  InvalidateCache();
  if (count == 0) {
    keys_.Clear();
    return true;
  }
  if (!keys_.OwnsStorage()) keys_.Release();
  keys_.Clear();
  if (!keys_.Reserve(count)) return false;
  keys_.Resize(count);
  std::memcpy(keys_.Data(), keys, static_cast<size_t>(count) * sizeof(Key));
  return true;
}

template <class Key>
void CurveOf<Key>::SetKeyAt(uint32_t index, const Key& key) {
  InvalidateCache();
  if (index >= keys_.Size()) return;
  if (!keys_.OwnsStorage() && !keys_.Reserve(keys_.Size())) return;
  keys_[index] = key;
}

template <class Key>
void CurveOf<Key>::ClearKeys() {
  InvalidateCache();
  keys_.Release();
}

template <class Key>
void CurveOf<Key>::SetPreWrap(int32_t mode) {
  preWrap_ = mode;
  InvalidateCache();
}

template <class Key>
void CurveOf<Key>::SetPostWrap(int32_t mode) {
  postWrap_ = mode;
  InvalidateCache();
}

// The header declares these three instantiations extern, so other sources that use the curves link
// against the code emitted here.
template class CurveOf<FloatCurveKey>;
template class CurveOf<Vector3Key>;
template class CurveOf<QuaternionKey>;

FloatCurveKey InterpolateFloatKey(const FloatCurveKey& left, const FloatCurveKey& right, float time) {
  return curve_detail::InterpolateKey(left, right, time);
}
Vector3Key InterpolateVector3Key(const Vector3Key& left, const Vector3Key& right, float time) {
  return curve_detail::InterpolateKey(left, right, time);
}
QuaternionKey InterpolateQuaternionKey(const QuaternionKey& left, const QuaternionKey& right, float time) {
  return curve_detail::InterpolateKey(left, right, time);
}

}  // namespace orrery
