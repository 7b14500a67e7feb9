// The evaluation of keyframe curves, inline so that callers that evaluate
// many curves per frame pay no call for a cache hit (declared inline: the
// curve kinds are instantiated once, in KeyframeCurve.cpp, and the compiler
// inlines only what it may instantiate here). Included by KeyframeCurve.h
// only.
#pragma once

#include <algorithm>
#include <cmath>

namespace orrery {

// Halves the range from low until count is 0, which leaves the index of the first key not earlier
// than `time`, or the key count when all are earlier. With keys at 0, 1, 2, 3 and time 1.5,
// keys[2] fails the test and count becomes 2, then keys[1] passes and low becomes 2, the result.
// The keys must be in ascending time order.
template <class Key>
inline uint32_t CurveOf<Key>::LowerBound(float time) const {
  const Key* keys = keys_.Data();
  uint32_t low = 0;
  uint32_t count = keys_.Size();
  while (count > 0) {
    const uint32_t half = count / 2;
    if (keys[low + half].time < time) {
      low += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return low;
}

// Returns the indices of the keys on either side of `time`, trying the keys near the hint before
// the full search. A hint outside the keys is ignored, so -1 asks for the search alone. The curve
// must hold at least one key, because the search ends by reading base->time.
template <class Key>
inline std::pair<int32_t, int32_t> CurveOf<Key>::FindSegmentForEvaluation(float time, int32_t hint) const {
  const Key* keys = keys_.Data();
  const int32_t count = static_cast<int32_t>(keys_.Size());
  const int32_t last = count - 1;
  if (hint >= 0 && hint < count) {
    // Steps forward from the hint until a key is later than `time`. If none of the next three is,
    // or the keys run out, the full search below decides.
    if (time > keys[hint].time) {
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t next = hint + k + 1;
        if (next < count && time < keys[next].time) return {hint + k, std::min(next, last)};
      }
    } else {
      for (int32_t j = 0; j < 3; ++j) {
        const int32_t at = hint - j;
        if (at >= 0 && time >= keys[at].time) return {at, std::min(at + 1, last)};
      }
    }
  }
  // The first key whose time is greater than t. The keys of a short curve
  // are fetched all at once, so that the search waits for memory once, not
  // once per step.
  if (count <= 64) {
    const char* bytes = reinterpret_cast<const char*>(keys);
    for (size_t offset = 0, end = static_cast<size_t>(count) * sizeof(Key); offset < end; offset += 64)
      __builtin_prefetch(bytes + offset);
  }
  // Without branches on the comparisons (a conditional move per step):
  // random times make a branching search guess wrong about every other
  // step. The result is std::upper_bound's, a NaN time included (no key
  // compares greater, so every step moves right).
  const Key* base = keys;
  // With keys at 0, 1, 2, 3, 4 and time 2.5, n goes 5, 3, 2, 1 while base moves to key 2 and stays
  // there; key 2 is not later than 2.5, so upper is 3 and the result {2, 3}.
  for (int32_t n = count; n > 1;) {
    const int32_t half = n / 2;
    base = time < base[half].time ? base : base + half;
    n -= half;
  }
  const int32_t upper = static_cast<int32_t>(base - keys) + (time < base->time ? 0 : 1);
  // The clamps keep both indices valid at the ends: a time before the first key gives {0, 0}, and
  // one that no key exceeds gives the last index twice.
  const int32_t left = std::max(upper - 1, 0);
  return {left, std::min(upper, last)};
}

// Turns two keys into cubic coefficients per component, in time measured from the left key.
// `offset` moves only the segment's bounds, so a repeated curve can be cached at the caller's own
// time: a time of 5 wrapped to 1 passes offset 4, and keys at 0 and 2 become a segment from 4 to
// 6.
template <class Key>
inline typename CurveOf<Key>::Segment CurveOf<Key>::BuildSegment(int32_t left, int32_t right, float offset) const {
  const Key& l = keys_[static_cast<uint32_t>(left)];
  const Key& r = keys_[static_cast<uint32_t>(right)];
  Segment segment;
  segment.index = left;
  segment.left = l.time + offset;
  segment.right = r.time + offset;
  float dt = r.time - l.time;
  // The negated test also catches a NaN duration. Keys at the same time, or one key passed as both
  // ends, would otherwise divide by zero below.
  if (!(dt >= kMinimumSegmentDuration)) dt = kSubstituteSegmentDuration;
  const float inverse = 1.0f / dt;
  const float inverse2 = inverse * inverse;
  const float inverse3 = inverse2 * inverse;
  bool stepAll = false;
  if constexpr (kComponents == 4) {
    // A rotation never mixes stepped and smooth components.
    for (int k = 0; k < kComponents; ++k)
      stepAll = stepAll || OutSlopeComponent(l, k) == kFloatInfinity || InSlopeComponent(r, k) == kFloatInfinity;
  }
  for (int k = 0; k < kComponents; ++k) {
    const float outSlope = OutSlopeComponent(l, k);
    const float inSlope = InSlopeComponent(r, k);
    const float startValue = ValueComponent(l, k);
    // An infinite slope marks a stepped key: the left value holds until the next key. It must not
    // reach the formulas below, where it would turn the coefficients into infinities or NaN.
    if (stepAll || outSlope == kFloatInfinity || inSlope == kFloatInfinity) {
      segment.a[k] = 0.0f;
      segment.b[k] = 0.0f;
      segment.c[k] = 0.0f;
      segment.d[k] = startValue;
      continue;
    }
    const float dv = ValueComponent(r, k) - startValue;
    const float m0 = dt * outSlope;
    const float m1 = dt * inSlope;
    // Hermite interpolation expanded into powers of time. For dt 2, values 1 and 5 and zero
    // slopes, dv is 4, a is -1, b is 3, c is 0 and d is 1, which gives 1 + 3 - 1 = 3 halfway and 1
    // + 12 - 8 = 5 at the right key.
    segment.a[k] = (m0 + m1 - 2.0f * dv) * inverse3;
    segment.b[k] = (3.0f * dv - 2.0f * m0 - m1) * inverse2;
    segment.c[k] = outSlope;
    segment.d[k] = startValue;
  }
  return segment;
}

// Writes only d, so the segment is constant only as long as a new Segment starts with a, b and c
// at zero.
template <class Key>
inline typename CurveOf<Key>::Segment CurveOf<Key>::ConstantSegment(int32_t index, float left, float right) const {
  Segment segment;
  segment.index = index;
  segment.left = left;
  segment.right = right;
  for (int k = 0; k < kComponents; ++k) segment.d[k] = ValueComponent(keys_[static_cast<uint32_t>(index)], k);
  return segment;
}

template <class Key>
inline typename CurveOf<Key>::Value CurveOf<Key>::ValueOfSegment(const Segment& segment, float time) {
  Value value = Traits::Zero();
  for (int k = 0; k < kComponents; ++k) Traits::Set(value, k, segment.Component(k, time));
  return value;
}

// Applies the wrap modes and keeps the last segment in wrapCache_. Only curves of one component
// are evaluated; the others get 0.
template <class Key>
inline float CurveOf<Key>::Evaluate(float time) const {
  if constexpr (kComponents != 1) {
    (void)time;
    return 0.0f;
  } else {
    Segment segment;
    const bool cached = wrapCache_.Load(segment);
    if (cached && segment.Contains(time)) return segment.Component(0, time);
    wrapCache_.PrepareStore();
    const uint32_t count = keys_.Size();
    if (count == 0) return 0.0f;
    if (count == 1) return keys_[0].value;
    // A cached segment that misses still tells where the last evaluation was, so it serves as the
    // starting point of the search.
    const int32_t hint = cached ? NearbyHint(segment, time) : -1;
    const float first = keys_[0].time;
    const float last = keys_[count - 1].time;
    if (time >= last) {
      if (postWrap_ == kCurveWrapClamp) {
        // The segment has no right end, so once a clamped curve has run out, later times are
        // answered from the cache.
        segment = ConstantSegment(static_cast<int32_t>(count - 1), last, kFloatInfinity);
      } else if (postWrap_ == kCurveWrapRepeat) {
        const float wrapped = RepeatTime(time, first, last);
        const auto [l, r] = FindSegmentForEvaluation(wrapped, hint);
        segment = BuildSegment(l, r, time - wrapped);
      } else {
        // Every second ping-pong pass runs backwards, which a segment that is merely shifted in
        // time cannot express, so the result is computed directly and not stored.
        return EvaluatePingPongUncached(time, hint);
      }
    } else if (time < first) {
      if (preWrap_ == kCurveWrapClamp) {
        segment = ConstantSegment(0, time - kClampedSegmentMargin, first);
      } else if (preWrap_ == kCurveWrapRepeat) {
        const float wrapped = RepeatTime(time, first, last);
        const auto [l, r] = FindSegmentForEvaluation(wrapped, hint);
        segment = BuildSegment(l, r, time - wrapped);
      } else {
        return EvaluatePingPongUncached(time, hint);
      }
    } else {
      const auto [l, r] = FindSegmentForEvaluation(time, hint);
      segment = BuildSegment(l, r, 0.0f);
    }
    wrapCache_.Store(segment);
    return segment.Component(0, time);
  }
}

// Maps the time into the key range first, then blends the two keys with the Hermite basis. At u =
// 0.5 the weights are 0.5 and 0.5 for the values, 0.125 and -0.125 for the tangents.
template <class Key>
float CurveOf<Key>::EvaluatePingPongUncached(float time, int32_t hint) const {
  if constexpr (kComponents != 1) {
    (void)time;
    (void)hint;
    return 0.0f;
  } else {
    const float wrapped = WrapTime(time);
    const auto [l, r] = FindSegmentForEvaluation(wrapped, hint);
    const Key& left = keys_[static_cast<uint32_t>(l)];
    const Key& right = keys_[static_cast<uint32_t>(r)];
    if (left.outSlope == kFloatInfinity || right.inSlope == kFloatInfinity) return left.value;
    const float dt = right.time - left.time;
    float u = 0.0f;
    float m0 = 0.0f;
    float m1 = 0.0f;
    // With no time between the keys u stays 0, which makes h00 1 and the other weights 0: the left
    // value is returned without a division.
    if (dt != 0.0f) {
      u = (wrapped - left.time) / dt;
      m0 = dt * left.outSlope;
      m1 = dt * right.inSlope;
    }
    const float u2 = u * u;
    const float u3 = u2 * u;
    const float h00 = 2.0f * u3 - 3.0f * u2 + 1.0f;
    const float h10 = u3 - 2.0f * u2 + u;
    const float h01 = -2.0f * u3 + 3.0f * u2;
    const float h11 = u3 - u2;
    return h00 * left.value + h10 * m0 + h01 * right.value + h11 * m1;
  }
}

// Holds the end values outside the keys whatever the wrap modes say. It needs a cache of its own,
// since for the same time outside the range Evaluate may build a different segment.
template <class Key>
inline typename CurveOf<Key>::Value CurveOf<Key>::EvaluateClamped(float time) const {
  Segment segment;
  const bool cached = clampCache_.Load(segment);
  if (cached && segment.Contains(time)) return ValueOfSegment(segment, time);
  const uint32_t count = keys_.Size();
  if (count == 0) return Traits::Zero();
  const float first = keys_[0].time;
  const float last = keys_[count - 1].time;
  if (time > last) {
    segment = ConstantSegment(static_cast<int32_t>(count - 1), last, kFloatInfinity);
  } else if (time < first) {
    segment = ConstantSegment(0, time - kClampedSegmentMargin, first);
  } else {
    const auto [l, r] = FindSegmentForEvaluation(time, cached ? NearbyHint(segment, time) : -1);
    segment = BuildSegment(l, r, 0.0f);
  }
  clampCache_.Store(segment);
  return ValueOfSegment(segment, time);
}

// Times from the first to the last key, both included, come back unchanged, as does any time on an
// empty curve. Modes other than clamp and ping-pong repeat.
template <class Key>
inline float CurveOf<Key>::WrapTime(float time) const {
  const uint32_t count = keys_.Size();
  if (count == 0) return time;
  const float first = keys_[0].time;
  const float last = keys_[count - 1].time;
  if (time < first) {
    if (preWrap_ == kCurveWrapClamp) return first;
    if (preWrap_ == kCurveWrapPingPong) return PingPongTime(time, first, last);
    return RepeatTime(time, first, last);
  }
  if (time > last) {
    if (postWrap_ == kCurveWrapClamp) return last;
    if (postWrap_ == kCurveWrapPingPong) return PingPongTime(time, first, last);
    return RepeatTime(time, first, last);
  }
  return time;
}

template <class Key>
inline std::pair<float, float> CurveOf<Key>::GetRange() const {
  const uint32_t count = keys_.Size();
  // An inverted range, so that merging it with another by minimum and maximum leaves the other as
  // it is.
  if (count == 0) return {kFloatInfinity, -kFloatInfinity};
  return {keys_[0].time, keys_[count - 1].time};
}

// Must follow any change to the keys or wrap modes: a cached segment holds its own copy of the
// coefficients and answers without looking at the keys again.
template <class Key>
inline void CurveOf<Key>::InvalidateCache() const {
  wrapCache_.Invalidate();
  clampCache_.Invalidate();
}

}  // namespace orrery
