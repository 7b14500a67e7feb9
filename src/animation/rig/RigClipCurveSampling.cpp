/*
 * Samples the curves of a clip at a time x from one of two stored forms. When the stream holds
 * bytes, a seek brings the per-instance cache to x by decoding frames into one cubic segment per
 * curve, and the values come from evaluating those segments; otherwise two neighbouring rows of
 * dense samples are mixed linearly. Forward playback resumes at the cursor, while an earlier time
 * starts again at the first frame. Because sampling writes to the cache, one cache must not serve
 * two threads at once.
 */
#include "animation/rig/RigClipCurveSampling.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orrery {

namespace {

constexpr uint32_t kFrameHeaderBytes = 8;
constexpr uint32_t kKeyBytes = 20;

// An array without elements counts as empty whatever its count says. This size also decides
// between the streamed and the dense form.
uint32_t StreamBytes(const RigClipCurves& clip) {
  return clip.streamed.values.Data() != nullptr ? clip.streamed.values.count * 4u : 0u;
}
uint32_t StreamedCurveCount(const RigClipCurves& clip) {
  return clip.streamed.count > 0 ? static_cast<uint32_t>(clip.streamed.count) : 0u;
}
uint32_t DenseCurveCount(const RigClipCurves& clip) {
  return clip.dense.curveCount > 0 ? static_cast<uint32_t>(clip.dense.curveCount) : 0u;
}

// Times and coefficients lie as raw float bits among integer words; memcpy reinterprets them
// without breaking the aliasing rules.
float WordAsFloat(const int32_t* words, uint32_t index) {
  float value;
  std::memcpy(&value, words + index, 4);
  return value;
}

// Cursor and time go back together: a cursor left behind would make the next advance skip the
// frames before it.
void RewindCache(StreamedClipCache& cache) {
  cache.cursor = 0;
  cache.time = kStreamedCacheStartTime;
}

// Brings the streamed cache to time x (rewinding for an earlier time).
void StreamedCacheSeek(const RigClipCurves& clip, float x, StreamedClipCache& cache) {
  // Sampling curve after curve at one time reads the stream once; the later calls return here.
  if (x == cache.time) return;
  if (cache.time > x) RewindCache(cache);
  StreamedCacheAdvance(clip, x, cache);
}

float EvaluateSegment(const StreamedSegment& s, float x) {
  // Horner form in the time since the segment began: with start 1, x 3 and c3 to c0 of 0, 1, 2, 3,
  // t is 2 and the value ((0 * 2 + 1) * 2 + 2) * 2 + 3 = 11.
  const float t = x - s.start;
  return ((s.c3 * t + s.c2) * t + s.c1) * t + s.c0;
}

}  // namespace

bool ClipUsesStream(const RigClipCurves& clip) { return StreamBytes(clip) != 0; }

uint32_t ClipCurveCount(const RigClipCurves& clip) {
  return ClipUsesStream(clip) ? StreamedCurveCount(clip) : DenseCurveCount(clip);
}

ClipSampleCache* ClipSampleCacheCreate(const RigClipCurves& clip, RigAllocator& allocator) {
  ClipSampleCache* cache = RigArrayCreate<ClipSampleCache>(allocator, 1, 8);
  if (cache == nullptr) return nullptr;
  // Summed in 64 bits so that two large counts cannot wrap. A binding is two 32-bit words, 8
  // bytes, hence the division by 8 in the limit.
  const uint64_t bindings = uint64_t{DenseCurveCount(clip)} + StreamedCurveCount(clip);
  const uint32_t streamed = StreamedCurveCount(clip);
  if (bindings > UINT32_MAX / 8) {
    allocator.Free(cache);
    return nullptr;
  }
  if (bindings != 0) {
    cache->curveBindings = RigIndexPairArrayCreate(allocator, static_cast<uint32_t>(bindings));
    if (cache->curveBindings == nullptr) {
      ClipSampleCacheFree(cache, allocator);
      return nullptr;
    }
    cache->curveBindingCount = static_cast<uint32_t>(bindings);
  }
  if (streamed != 0) {
    cache->streamed.segments = RigArrayCreate<StreamedSegment>(allocator, streamed, 4);
    if (cache->streamed.segments == nullptr) {
      ClipSampleCacheFree(cache, allocator);
      return nullptr;
    }
    // Set once the segments exist, so a non-zero curve count implies an array that keys can be
    // written to.
    cache->streamed.curveCount = streamed;
  }
  RewindCache(cache->streamed);
  return cache;
}

void ClipSampleCacheFree(ClipSampleCache* cache, RigAllocator& allocator) {
  if (cache == nullptr) return;
  RigFree(allocator, cache->curveBindings);
  RigFree(allocator, cache->streamed.segments);
  allocator.Free(cache);
}

ClipSampledValues* ClipSampledValuesCreate(const RigClipCurves& clip, RigAllocator& allocator) {
  ClipSampledValues* record = RigArrayCreate<ClipSampledValues>(allocator, 1, 8);
  if (record == nullptr) return nullptr;
  record->values = ParameterValueSetCreate(clip.valueTable.Get(), allocator);
  if (record->values == nullptr) {
    allocator.Free(record);
    return nullptr;
  }
  return record;
}

void ClipSampledValuesFree(ClipSampledValues* values, RigAllocator& allocator) {
  if (values == nullptr) return;
  ParameterValueSetFree(values->values, allocator);
  allocator.Free(values);
}

void StreamedCacheAdvance(const RigClipCurves& clip, float x, StreamedClipCache& cache) {
  const int32_t* words = clip.streamed.values.Data();
  const uint32_t size = StreamBytes(clip);
  // The cursor test comes before the subtraction, which is unsigned and would wrap for a cursor
  // beyond the size.
  while (words != nullptr && cache.cursor <= size && size - cache.cursor >= kFrameHeaderBytes) {
    const uint32_t at = cache.cursor / 4;
    const float frameTime = WordAsFloat(words, at);
    // A frame that starts exactly at x stays unread, so the previous segment still gives the value
    // there. The negated test also stops when either time is not a number.
    if (!(x > frameTime)) break;
    // The count is compared with a quotient, as multiplying it by 20 could overflow. With 48 bytes
    // left, (48 - 8) / 20 allows 2 keys.
    const uint32_t keys = static_cast<uint32_t>(words[at + 1]);
    // A frame that runs past the stream ends it.
    if (keys > (size - cache.cursor - kFrameHeaderBytes) / kKeyBytes) {
      cache.cursor = size;
      break;
    }
    for (uint32_t k = 0; k < keys; ++k) {
      // A key is five words, the curve index and then c3 to c0, after a header of two: key 1 of a
      // frame at word 0 starts at word 7.
      const uint32_t key = at + 2 + k * 5;
      const uint32_t curve = static_cast<uint32_t>(words[key]);
      if (curve >= cache.curveCount) continue;
      cache.segments[curve] = {frameTime, WordAsFloat(words, key + 1), WordAsFloat(words, key + 2),
                               WordAsFloat(words, key + 3), WordAsFloat(words, key + 4)};
    }
    cache.cursor += kFrameHeaderBytes + kKeyBytes * keys;
  }
  cache.time = x;
}

uint32_t DenseFrameCount(const RigClipCurves& clip) {
  const uint32_t curves = DenseCurveCount(clip);
  if (curves == 0 || clip.dense.frameCount <= 0 || clip.dense.samples.Data() == nullptr) return 0;
  // Integer division drops an incomplete last row: 10 samples of 4 curves hold 2 frames.
  return std::min(static_cast<uint32_t>(clip.dense.frameCount), clip.dense.samples.count / curves);
}

DenseFramePair DenseFramesAt(const RigClipCurves& clip, float x) {
  DenseFramePair pair;
  const uint32_t frames = DenseFrameCount(clip);
  if (frames == 0) return pair;
  float s = (x - clip.dense.beginTime) * clip.dense.sampleRate;
  // Far outside the clip (or not a number) the ends hold; the clamp keeps
  // the integer conversion defined.
  if (!(s > -2.0f)) s = -2.0f;
  if (s > 1e9f) s = 1e9f;
  // Truncation goes towards zero, so s = -0.5 gives frames 0 and 1 with fraction -0.5, an
  // extrapolation. From s = -1 downwards both indices clamp to frame 0, and past the last frame
  // both clamp to that one, so the fraction has no effect.
  const float whole = std::trunc(s);
  pair.fraction = s - whole;
  const int64_t i = static_cast<int64_t>(whole);
  const int64_t last = static_cast<int64_t>(frames) - 1;
  pair.frameA = static_cast<uint32_t>(std::clamp<int64_t>(i, 0, last));
  pair.frameB = static_cast<uint32_t>(std::clamp<int64_t>(i + 1, 0, last));
  return pair;
}

float SampleClipCurve(const RigClipCurves& clip, float x, ClipSampleCache& cache, uint32_t curve) {
  if (ClipUsesStream(clip)) {
    if (curve >= cache.streamed.curveCount) return 0.0f;
    StreamedCacheSeek(clip, x, cache.streamed);
    return EvaluateSegment(cache.streamed.segments[curve], x);
  }
  const uint32_t curves = DenseCurveCount(clip);
  // Without frames the pair would still name frame 0, so this must be ruled out before the samples
  // are indexed.
  if (curve >= curves || DenseFrameCount(clip) == 0) return 0.0f;
  const DenseFramePair pair = DenseFramesAt(clip, x);
  const float* samples = clip.dense.samples.Data();
  const float a = samples[size_t{pair.frameA} * curves + curve];
  const float b = samples[size_t{pair.frameB} * curves + curve];
  return a + (b - a) * pair.fraction;
}

uint32_t SampleClipCurves(const RigClipCurves& clip, float x, ClipSampleCache& cache, float* out, uint32_t outCount) {
  if (ClipUsesStream(clip)) {
    const uint32_t n = std::min(cache.streamed.curveCount, outCount);
    StreamedCacheSeek(clip, x, cache.streamed);
    const StreamedSegment* s = cache.streamed.segments;
    const __m128 vx = _mm_set1_ps(x);
    uint32_t i = 0;
    // Four curves at a time with the same Horner steps as EvaluateSegment; the loop after it takes
    // the remaining zero to three.
    for (; i + 4 <= n; i += 4) {
      const __m128 t = _mm_sub_ps(vx, _mm_setr_ps(s[i].start, s[i + 1].start, s[i + 2].start, s[i + 3].start));
      __m128 v = _mm_setr_ps(s[i].c3, s[i + 1].c3, s[i + 2].c3, s[i + 3].c3);
      v = _mm_add_ps(_mm_mul_ps(v, t), _mm_setr_ps(s[i].c2, s[i + 1].c2, s[i + 2].c2, s[i + 3].c2));
      v = _mm_add_ps(_mm_mul_ps(v, t), _mm_setr_ps(s[i].c1, s[i + 1].c1, s[i + 2].c1, s[i + 3].c1));
      v = _mm_add_ps(_mm_mul_ps(v, t), _mm_setr_ps(s[i].c0, s[i + 1].c0, s[i + 2].c0, s[i + 3].c0));
      _mm_storeu_ps(out + i, v);
    }
    for (; i < n; ++i) out[i] = EvaluateSegment(s[i], x);
    return n;
  }
  const uint32_t curves = DenseCurveCount(clip);
  const uint32_t n = std::min(curves, outCount);
  if (DenseFrameCount(clip) == 0) {
    std::fill(out, out + n, 0.0f);
    return n;
  }
  const DenseFramePair pair = DenseFramesAt(clip, x);
  // Rows are as wide as the full curve count, even when out takes fewer values.
  const float* a = clip.dense.samples.Data() + size_t{pair.frameA} * curves;
  const float* b = clip.dense.samples.Data() + size_t{pair.frameB} * curves;
  const __m128 f = _mm_set1_ps(pair.fraction);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 va = _mm_loadu_ps(a + i);
    _mm_storeu_ps(out + i, _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b + i), va), f)));
  }
  for (; i < n; ++i) out[i] = a[i] + (b[i] - a[i]) * pair.fraction;
  return n;
}

}  // namespace orrery
