// The editing operations of keyframe curves (automatic tangents, moved and
// scaled keys, closed loops, continuous quaternion signs, merged
// components, extracted ranges). Included only by KeyframeCurve.cpp, which
// instantiates the three curve kinds.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "animation/curves/KeyframeCurve.h"

namespace orrery {

// Tolerances of the editing operations.
inline constexpr float kSmoothingDivisionTolerance = 1e-6f;
// MergeComponent treats times closer than this as the same key, which keeps it from inserting
// nearly coincident keys.
inline constexpr float kMergeTimeTolerance = 1e-5f;
// Serves ExtractRange twice: as the shortest range it accepts, and as the distance within which an
// existing key is taken instead of an interpolated one.
inline constexpr float kExtractTimeTolerance = 1e-5f;
inline constexpr float kMinimumInterpolatedSegment = 1e-6f;
inline constexpr float kFallbackInterpolatedSlope = 0.0f;

namespace curve_detail {

// Coincident keys give a secant of 0 instead of an infinite or NaN slope.
inline float SafeDivide(float x, float y) { return std::fabs(y) > kSmoothingDivisionTolerance ? x / y : 0.0f; }

// The key between two keys at a time t, for any key type.
template <class Key>
Key InterpolateKey(const Key& left, const Key& right, float time) {
  using Traits = CurveKeyTraits<Key>;
  constexpr int kComponents = Traits::kComponents;
  const float dt = right.time - left.time;
  // Keys at one time make no segment: the left key's value.
  const float u = std::fabs(dt) > kMinimumInterpolatedSegment ? (time - left.time) / dt : 0.0f;
  Key result;
  // Keys at one time arrive here with u = 0 and pass on to the Hermite sum, where h00 is 1 and the
  // other value weights are 0.
  if (u < 0.0f || u > 1.0f) {
    result = u < 0.0f ? left : right;
    result.time = time;
    result.inSlope = Traits::Zero();
    result.outSlope = Traits::Zero();
    return result;
  }
  const float u2 = u * u;
  const float u3 = u2 * u;
  // The h weights give the value and the d weights its derivative by u. At u = 0.5 they are 0.5,
  // 0.125, 0.5, -0.125 and -1.5, -0.25, 1.5, -0.25. Values 0 and 10 with flat slopes over dt = 2
  // then give 5 and a slope of 15 / 2 = 7.5.
  const float h00 = 2.0f * u3 - 3.0f * u2 + 1.0f;
  const float h10 = u3 - 2.0f * u2 + u;
  const float h01 = -2.0f * u3 + 3.0f * u2;
  const float h11 = u3 - u2;
  const float d00 = 6.0f * u2 - 6.0f * u;
  const float d10 = 3.0f * u2 - 4.0f * u + 1.0f;
  const float d01 = -6.0f * u2 + 6.0f * u;
  const float d11 = 3.0f * u2 - 2.0f * u;
  bool anyStepped = false;
  typename Traits::Value value = Traits::Zero();
  typename Traits::Value slope = Traits::Zero();
  for (int k = 0; k < kComponents; ++k) {
    const float outSlope = Traits::Get(left.outSlope, k);
    const float inSlope = Traits::Get(right.inSlope, k);
    const float v0 = Traits::Get(left.value, k);
    const float v1 = Traits::Get(right.value, k);
    // An infinite slope on either side of the segment marks it as stepped: the left value holds.
    // It has to bypass the sum, where infinity times a zero weight would be NaN. The infinite
    // slope is handed on so that both halves of a split segment stay stepped.
    if (outSlope == kFloatInfinity || inSlope == kFloatInfinity) {
      anyStepped = true;
      Traits::Set(value, k, v0);
      Traits::Set(slope, k, kFloatInfinity);
      continue;
    }
    // Slopes are per unit of time while the weights work in u, so they are scaled by dt here and
    // the derivative is divided by dt again below.
    const float m0 = dt * outSlope;
    const float m1 = dt * inSlope;
    Traits::Set(value, k, h00 * v0 + h10 * m0 + h01 * v1 + h11 * m1);
    Traits::Set(slope, k, dt > kMinimumInterpolatedSegment ? (d00 * v0 + d10 * m0 + d01 * v1 + d11 * m1) / dt
                                                           : kFallbackInterpolatedSlope);
  }
  // A rotation with any stepped component keeps the left value whole.
  if (kComponents == 4 && anyStepped) value = left.value;
  result.time = time;
  result.value = value;
  // The same slope on both sides means that inserting this key into an unstepped segment leaves
  // the shape of the curve unchanged, apart from rounding.
  result.inSlope = slope;
  result.outSlope = slope;
  return result;
}

}  // namespace curve_detail

// A time exactly on an inner key gives the segment that ends there: with keys at 0, 1, 2, time 1
// has lower bound 1 and returns 0. A single key has no inside, so the result is -1.
template <class Key>
int32_t CurveOf<Key>::FindSegmentStrict(float time) const {
  const int32_t count = static_cast<int32_t>(keys_.Size());
  if (count == 0 || time <= keys_[0].time || time >= keys_[static_cast<uint32_t>(count - 1)].time) return -1;
  return std::clamp(static_cast<int32_t>(LowerBound(time)) - 1, 0, count - 2);
}

template <class Key>
int32_t CurveOf<Key>::FindSegmentNear(int32_t hint, float time) const {
  const int32_t count = static_cast<int32_t>(keys_.Size());
  if (hint >= 0 && hint < count) {
    if (keys_[static_cast<uint32_t>(hint)].time < time) {
      if (hint + 3 < count) {
        for (int32_t i = 0; i < 3; ++i)
          if (time < keys_[static_cast<uint32_t>(hint + i + 1)].time) return hint + i;
      }
    } else if (hint - 3 >= 0) {
      for (int32_t i = 0; i < 3; ++i)
        if (keys_[static_cast<uint32_t>(hint - i - 1)].time < time) return hint - i - 1;
    }
  }
  return std::clamp(static_cast<int32_t>(LowerBound(time)) - 1, 0, std::max(count - 2, 0));
}

// A tie goes to the earlier key: with keys at 0 and 4, time 2 returns 0. Times after the last key
// give the last index, which is -1 for an empty curve.
template <class Key>
int32_t CurveOf<Key>::FindNearestKey(float time) const {
  const int32_t count = static_cast<int32_t>(keys_.Size());
  const int32_t i = static_cast<int32_t>(LowerBound(time));
  if (i >= count) return count - 1;
  const int32_t p = std::max(i - 1, 0);
  return std::fabs(keys_[static_cast<uint32_t>(i)].time - time) < std::fabs(keys_[static_cast<uint32_t>(p)].time - time)
             ? i
             : p;
}

template <class Key>
Key CurveOf<Key>::KeyAtTime(float time) const {
  const int32_t s = FindSegmentStrict(time);
  if (s < 0) {
    // Outside (or at the ends of) the key range: the nearest end key, flat.
    if (keys_.Size() == 0) return Key{};
    // The copy keeps the end key's value and slopes; only its time is replaced.
    Key key = time <= keys_[0].time ? keys_[0] : keys_[keys_.Size() - 1];
    key.time = time;
    return key;
  }
  return curve_detail::InterpolateKey(keys_[static_cast<uint32_t>(s)], keys_[static_cast<uint32_t>(s + 1)], time);
}

template <class Key>
void CurveOf<Key>::SmoothTangent(int32_t index, float weight) {
  const int32_t count = static_cast<int32_t>(keys_.Size());
  if (count < 2 || index < 0 || index >= count) return;
  // Slopes are written in place below, so an array that does not own its storage must first get
  // through Reserve; if that fails, no slope changes.
  if (!keys_.OwnsStorage() && !keys_.Reserve(keys_.Size())) return;
  InvalidateCache();
  Key* keys = keys_.Data();
  Value slope = Traits::Zero();
  for (int k = 0; k < kComponents; ++k) {
    float s;
    // An end key has one neighbour, so it takes that single secant and the weight has no effect.
    if (index == 0) {
      s = (ValueComponent(keys[1], k) - ValueComponent(keys[0], k)) / (keys[1].time - keys[0].time);
    } else if (index == count - 1) {
      const Key& a = keys[count - 2];
      const Key& b = keys[count - 1];
      s = (ValueComponent(b, k) - ValueComponent(a, k)) / (b.time - a.time);
    } else {
      const Key& previous = keys[index - 1];
      const Key& current = keys[index];
      const Key& next = keys[index + 1];
      const float a = curve_detail::SafeDivide(ValueComponent(current, k) - ValueComponent(previous, k),
                                               current.time - previous.time);
      const float b =
          curve_detail::SafeDivide(ValueComponent(next, k) - ValueComponent(current, k), next.time - current.time);
      // Weight 1 takes only the secant from the previous key, -1 only the one to the next. Keys
      // (0, 0), (1, 2), (3, 4) have secants 2 and 1 around the middle key: weight 0 gives 1.5,
      // weight 1 gives 2.
      s = 0.5f * (1.0f + weight) * a + 0.5f * (1.0f - weight) * b;
    }
    Traits::Set(slope, k, s);
  }
  // Equal slopes on both sides make the key smooth and replace any stepped slope it had.
  keys[index].inSlope = slope;
  keys[index].outSlope = slope;
}

template <class Key>
void CurveOf<Key>::SmoothTangentLooped(int32_t index, float weight) {
  const int32_t count = static_cast<int32_t>(keys_.Size());
  if (count < 2 || index < 0 || index >= count) return;
  if (!keys_.OwnsStorage() && !keys_.Reserve(keys_.Size())) return;
  InvalidateCache();
  Key* keys = keys_.Data();
  // The last key repeats the first one lap later: the first key's previous
  // neighbour is key count - 2 one period earlier, the last key's next
  // neighbour key 1 one period later. Without the period the wrapped time
  // difference is negative and the seam kinks.
  const int32_t previous = index == 0 ? count - 2 : index - 1;
  // With just two keys, the first is its own previous neighbour and the last its own next one; the
  // value difference is then 0 and that secant adds nothing.
  const int32_t next = index == count - 1 ? 1 : index + 1;
  const float period = keys[count - 1].time - keys[0].time;
  // For key times 0, 1, 4 and index 0, the previous key is key 1 and the difference is 0 - 1 + 4 =
  // 3, the same as from key 1 to the last key.
  const float before = keys[index].time - keys[previous].time + (index == 0 ? period : 0.0f);
  const float after = keys[next].time - keys[index].time + (index == count - 1 ? period : 0.0f);
  Value slope = Traits::Zero();
  for (int k = 0; k < kComponents; ++k) {
    const float a =
        curve_detail::SafeDivide(ValueComponent(keys[index], k) - ValueComponent(keys[previous], k), before);
    const float b = curve_detail::SafeDivide(ValueComponent(keys[next], k) - ValueComponent(keys[index], k), after);
    Traits::Set(slope, k, 0.5f * (1.0f + weight) * a + 0.5f * (1.0f - weight) * b);
  }
  keys[index].inSlope = slope;
  keys[index].outSlope = slope;
}

// Relies on endTime lying after the current last key, because the looped tangents take the last
// key for the repeat of the first. As both hold the same value and see the same neighbours, they
// get matching slopes and the seam is smooth. If a key already has that exact time, AddKey adds
// nothing and only the tangents change.
template <class Key>
void CurveOf<Key>::CloseLoop(float endTime) {
  if (keys_.Size() < 2) return;
  Key key = keys_[0];
  key.time = endTime;
  key.inSlope = keys_[0].outSlope;
  key.outSlope = keys_[0].outSlope;
  AddKey(key);
  SmoothTangentLooped(0, 0.0f);
  SmoothTangentLooped(static_cast<int32_t>(keys_.Size()) - 1, 0.0f);
}

template <class Key>
bool CurveOf<Key>::ExtractRange(CurveOf& destination, float start, float end) const {
  const int32_t count = static_cast<int32_t>(keys_.Size());
  if (count < 2) return false;
  const float first = keys_[0].time;
  const float last = keys_[static_cast<uint32_t>(count - 1)].time;
  const float s = std::clamp(start, first, last);
  const float e = std::clamp(end, first, last);
  // A range wholly outside the keys clamps to a single point and fails here: with keys from 0 to
  // 4, a request for 6 to 8 becomes 4 to 4. The negated test also rejects NaN.
  if (!(std::fabs(s - e) >= kExtractTimeTolerance)) return false;
  int32_t b = FindNearestKey(s);
  int32_t c = FindNearestKey(e);
  // The result is gathered here before the destination is touched, so the destination may be this
  // very curve.
  std::vector<Key> keys;
  // Three extra slots cover the largest case: the two boundary keys, plus one inner key when c
  // moves up by one below.
  keys.reserve(static_cast<size_t>(std::max(c - b, 0)) + 3);
  const Key* data = keys_.Data();
  if (std::fabs(s - data[b].time) < kExtractTimeTolerance) {
    keys.push_back(data[b]);
    ++b;
  } else {
    const int32_t segment = std::max(FindSegmentStrict(s), 0);
    keys.push_back(curve_detail::InterpolateKey(data[segment], data[segment + 1], s));
    // The nearest key can lie on either side of the boundary. Stepping b here and c below leaves
    // [b, c) as just the keys inside the range. With keys at 0, 1, 2, 3 and a range from 0.4 to
    // 2.6, b goes from 0 to 1, c stays 3, and keys 1 and 2 are copied between the two interpolated
    // ends.
    if (data[b].time < s) ++b;
  }
  Key endKey;
  if (std::fabs(e - data[c].time) < kExtractTimeTolerance) {
    endKey = data[c];
  } else {
    const int32_t segment = std::max(FindSegmentStrict(e), 0);
    endKey = curve_detail::InterpolateKey(data[segment], data[segment + 1], e);
    if (data[c].time < e) ++c;
  }
  for (int32_t i = b; i < c; ++i) keys.push_back(data[i]);
  keys.push_back(endKey);
  for (Key& key : keys) key.time -= start;
  // Only the keys are replaced; the destination keeps its own wrap modes. A failure here leaves it
  // empty, whereas the earlier returns do not touch it.
  if (!destination.AssignKeys(keys.data(), static_cast<uint32_t>(keys.size()))) return false;
  destination.InvalidateCache();
  return true;
}

template <class Key>
int32_t CurveOf<Key>::AddKeySmoothed(float time, float value) {
  if constexpr (kComponents != 1) {
    (void)time;
    (void)value;
    return -1;
  } else {
    const int32_t index = AddKey(FloatCurveKey{time, value, 0.0f, 0.0f});
    if (index < 0) return -1;
    // The new key changes the secants of both neighbours, so their tangents are recomputed too,
    // overwriting any slopes set by hand.
    if (index > 0) SmoothTangent(index - 1, 0.0f);
    SmoothTangent(index, 0.0f);
    if (index + 1 < static_cast<int32_t>(keys_.Size())) SmoothTangent(index + 1, 0.0f);
    return index;
  }
}

// The key is erased and inserted again, so the returned index can differ from the one passed in:
// with keys at 0, 1, 2, moving key 0 to time 1.5 returns 1. The slopes in key are stored as given,
// and neighbouring tangents are not recomputed.
template <class Key>
int32_t CurveOf<Key>::MoveKey(int32_t index, const Key& key) {
  if constexpr (kComponents != 1) {
    (void)index;
    (void)key;
    return -1;
  } else {
    const int32_t count = static_cast<int32_t>(keys_.Size());
    if (index < 0 || index >= count) return -1;
    const float oldTime = keys_[static_cast<uint32_t>(index)].time;
    // Erasing first keeps the key from colliding with its own old position, and leaves the old
    // time free for the fallbacks below.
    EraseKeys(index, index + 1);
    Key moved = key;
    const int32_t s = FindSegmentStrict(key.time);
    if (s >= 0) {
      const int32_t remaining = static_cast<int32_t>(keys_.Size());
      auto near = [&](int32_t at) {
        return at >= 0 && at < remaining &&
               std::fabs(keys_[static_cast<uint32_t>(at)].time - key.time) <= kSmoothingDivisionTolerance;
      };
      // A new time almost on top of another key would make a segment too short to use, so the key
      // takes its new value and slopes but stays at its old time.
      if (near(s - 1) || near(s) || near(s + 1) || near(remaining - 1)) moved.time = oldTime;
    }
    int32_t result = AddKey(moved);
    // Outside the range of the remaining keys the closeness test is skipped, so an exact match
    // with an end key shows up only here, as a refused insertion.
    if (result < 0) {
      moved.time = oldTime;
      result = AddKey(moved);
    }
    return result;
  }
}

// Slopes are value over time, so they shrink as time stretches: factor 2 turns a key at time 3
// with slope 4 into one at time 6 with slope 2. The factor must be above zero, since a negative
// one would reverse the key order and zero would divide the slopes by zero.
template <class Key>
void CurveOf<Key>::ScaleTime(float factor) {
  if constexpr (kComponents != 1) {
    (void)factor;
    return;
  } else {
    if (!keys_.OwnsStorage() && !keys_.Reserve(keys_.Size())) return;
    InvalidateCache();
    for (Key& key : keys_) {
      key.time *= factor;
      key.inSlope /= factor;
      key.outSlope /= factor;
    }
  }
}

// Builds a vector or quaternion curve from separate float curves, one call per component. The keys
// end up at the union of all source times: if x has keys at 0 and 2 and y at 0 and 1, merging y
// inserts a key at 1 that carries the interpolated x. The first pass adds the missing times, the
// second writes the component into every key.
template <class Key>
void CurveOf<Key>::MergeComponent(const CurveOf<FloatCurveKey>& source, int32_t component) {
  if constexpr (kComponents == 1) {
    (void)source;
    (void)component;
    return;
  } else {
    if (component < 0 || component >= kComponents) return;
    // The wrap modes come from component 0 alone; merging the others leaves them as they are.
    if (component == 0) {
      SetPreWrapMode(source.GetPreWrapMode());
      SetPostWrapMode(source.GetPostWrapMode());
    }
    const uint32_t sourceCount = source.KeyCount();
    if (keys_.Size() > 0) {
      // Keys where the source has them, without changing this curve's shape.
      int32_t hint = 0;
      for (uint32_t i = 0; i < sourceCount; ++i) {
        const float t = source.KeyAt(i).time;
        // A lone key has no segment to interpolate, so it is copied to the source's time with its
        // value. If the time is the same, AddKey refuses it and nothing changes.
        if (keys_.Size() < 2) {
          Key copy = keys_[0];
          copy.time = t;
          AddKey(copy);
          continue;
        }
        const int32_t s = FindSegmentNear(hint, t);
        hint = s;
        const Key& left = keys_[static_cast<uint32_t>(s)];
        const Key& right = keys_[static_cast<uint32_t>(s + 1)];
        if (std::fabs(t - left.time) >= kMergeTimeTolerance && std::fabs(t - right.time) >= kMergeTimeTolerance) {
          // The new key is built as a separate value because left and right refer into the array
          // that AddKey may reallocate. A time beyond either end yields a flat copy of the end
          // key.
          const Key inserted = curve_detail::InterpolateKey(left, right, t);
          AddKey(inserted);
          hint = 0;
        }
      }
      // The source's value and slopes at each key's time.
      int32_t sourceHint = 0;
      // Keys that came from other components are visited as well, so the source is interpolated
      // where it has no key of its own. An empty source writes zeros, and a single key writes its
      // value with flat slopes.
      for (Key& key : keys_) {
        float value = 0.0f;
        float inSlope = 0.0f;
        float outSlope = 0.0f;
        if (sourceCount == 1) {
          value = source.KeyAt(0).value;
        } else if (sourceCount > 1) {
          const int32_t s = source.FindSegmentNear(sourceHint, key.time);
          sourceHint = s;
          const FloatCurveKey& left = source.KeyAt(static_cast<uint32_t>(s));
          const FloatCurveKey& right = source.KeyAt(static_cast<uint32_t>(s + 1));
          FloatCurveKey taken;
          // A matching source key is taken whole, since its two slopes may differ and
          // interpolation would give one slope for both sides.
          if (std::fabs(key.time - left.time) < kMergeTimeTolerance) {
            taken = left;
          } else if (std::fabs(key.time - right.time) < kMergeTimeTolerance) {
            taken = right;
          } else {
            taken = curve_detail::InterpolateKey(left, right, key.time);
          }
          value = taken.value;
          inSlope = taken.inSlope;
          outSlope = taken.outSlope;
        }
        Traits::Set(key.value, component, value);
        Traits::Set(key.inSlope, component, inSlope);
        Traits::Set(key.outSlope, component, outSlope);
      }
    } else if (sourceCount > 0) {
      if (!keys_.Reserve(sourceCount)) return;
      keys_.Resize(sourceCount);
      for (uint32_t i = 0; i < sourceCount; ++i) {
        const FloatCurveKey& from = source.KeyAt(i);
        Key key{};
        key.time = from.time;
        // Set explicitly so that the components not merged yet, w included, are zero whatever a
        // default Quaternion holds.
        if constexpr (kComponents == 4) {
          key.value = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
          key.inSlope = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
          key.outSlope = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
        }
        Traits::Set(key.value, component, from.value);
        Traits::Set(key.inSlope, component, from.inSlope);
        Traits::Set(key.outSlope, component, from.outSlope);
        keys_[i] = key;
      }
    }
    // The keys were written directly rather than through SetKeyAt, so the caches must be dropped
    // here.
    InvalidateCache();
  }
}

// A quaternion and its negation are the same rotation, but blending between opposite signs takes
// the long way round. After (0, 0, 0, 1), a last key of (0, 0, 0, -1) has dot product -1 and is
// negated. Its tangent is then rebuilt, because the old slope belonged to the old sign.
template <class Key>
void CurveOf<Key>::AlignLastKey() {
  if constexpr (kComponents != 4) {
    return;
  } else {
    const uint32_t count = keys_.Size();
    if (count < 2) return;
    if (!keys_.OwnsStorage() && !keys_.Reserve(count)) return;
    InvalidateCache();
    Quaternion& last = keys_[count - 1].value;
    if (Dot(last, keys_[count - 2].value) < 0.0f) last = -last;
    SmoothTangentLooped(static_cast<int32_t>(count) - 1, 0.0f);
  }
}

template <class Key>
void CurveOf<Key>::EnsureContinuity() {
  if constexpr (kComponents != 4) {
    return;
  } else {
    const uint32_t count = keys_.Size();
    if (count < 2) return;
    if (!keys_.OwnsStorage() && !keys_.Reserve(count)) return;
    InvalidateCache();
    // Starting from the last key lines the first one up with the end of the curve. From there each
    // key is compared with its predecessor as already corrected, so one flip carries through the
    // rest.
    Quaternion reference = keys_[count - 1].value;
    for (Key& key : keys_) {
      if (Dot(reference, key.value) < 0.0f) key.value = -key.value;
      reference = key.value;
    }
    // A separate pass, because each tangent reads both neighbours and needs their final signs. It
    // replaces the existing slopes of every key.
    for (uint32_t i = 0; i < count; ++i) SmoothTangent(static_cast<int32_t>(i), 0.0f);
  }
}

}  // namespace orrery
