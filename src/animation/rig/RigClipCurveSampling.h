// Sampling the curves of a rig clip: the streamed form (cubic segments in
// frames of ascending start time, read forward through a per-instance
// cache) and the dense form (every curve sampled at a fixed rate, read
// with linear interpolation).
//
// The curve data comes from a clip file. Sampling checks what it reads
// against the data it was given: a frame that would run past the end of
// the stream ends the stream, a key of a curve beyond the streamed curve
// count is skipped, and a dense part counts only the frames its samples
// hold. Nothing is read outside the clip's arrays.
#pragma once

#include <cstdint>

#include "animation/clips/ClipRigData.h"
#include "animation/rig/RigParameters.h"

namespace orrery {

using RigClipCurves = ClipRigCurveData;

// The cubic segment a streamed curve is on: its start time and the
// coefficients of c3 t^3 + c2 t^2 + c1 t + c0 in the time since the start.
struct StreamedSegment {
  float start = 0.0f;
  float c3 = 0.0f;
  float c2 = 0.0f;
  float c1 = 0.0f;
  float c0 = 0.0f;
};

// Where one clip instance is in the frame stream.
struct StreamedClipCache {
  StreamedSegment* segments = nullptr;
  uint32_t curveCount = 0;
  float time = 0.0f;
  uint32_t cursor = 0;  // byte offset of the next unread frame
};
// The cached time of a fresh or rewound cache: before every frame.
inline constexpr float kStreamedCacheStartTime = -1e30f;

// The sampling cache of a clip memory: (dense + streamed curve count)
// pairs of words, each (-1, -1) until the clip evaluation fills it, then
// the streamed cache.
struct ClipSampleCache {
  int32_t* curveBindings = nullptr;
  uint32_t curveBindingCount = 0;
  StreamedClipCache streamed;
};

// The sampled values of a clip output: a value set from the clip's table.
struct ClipSampledValues {
  ParameterValueSet* values = nullptr;
};

// The curve count of the form in use (streamed when the stream is not
// empty, else dense).
uint32_t ClipCurveCount(const RigClipCurves& clip);
bool ClipUsesStream(const RigClipCurves& clip);

ClipSampleCache* ClipSampleCacheCreate(const RigClipCurves& clip, RigAllocator& allocator);
void ClipSampleCacheFree(ClipSampleCache* cache, RigAllocator& allocator);
ClipSampledValues* ClipSampledValuesCreate(const RigClipCurves& clip, RigAllocator& allocator);
void ClipSampledValuesFree(ClipSampledValues* values, RigAllocator& allocator);

// Reads every frame whose time is below x into the segments, then caches
// x. Frames are read from the cursor on; a backwards time is the caller's
// to rewind.
void StreamedCacheAdvance(const RigClipCurves& clip, float x, StreamedClipCache& cache);
// The two frames around time x and the fraction between them (negative
// before the first frame, so that values extrapolate towards frame 1).
struct DenseFramePair {
  uint32_t frameA = 0;
  uint32_t frameB = 0;
  float fraction = 0.0f;
};
DenseFramePair DenseFramesAt(const RigClipCurves& clip, float x);
// The frames the dense part really holds (its frame count, cut to the
// samples present).
uint32_t DenseFrameCount(const RigClipCurves& clip);

// One curve's value at time x (0 for a curve the form does not have).
float SampleClipCurve(const RigClipCurves& clip, float x, ClipSampleCache& cache, uint32_t curve);
// Every curve of the form in use, in curve order, into out (at most
// outCount of them); returns the number written.
uint32_t SampleClipCurves(const RigClipCurves& clip, float x, ClipSampleCache& cache, float* out, uint32_t outCount);

}  // namespace orrery
