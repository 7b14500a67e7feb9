// Sampling the streamed and dense curve forms of rig clips against values
// worked out independently, including damaged curve data.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "animation/RigTestAllocator.h"
#include "animation/rig/RigClipCurveSampling.h"

namespace orrery::rig_clip_curve_sampling_tests {
namespace {

struct Key {
  uint32_t curve;
  float c3, c2, c1, c0;
};
struct Frame {
  float time;
  std::vector<Key> keys;
};

int32_t FloatWord(float f) {
  int32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// A clip whose curve data lives in the test.
struct TestClip {
  std::vector<int32_t> stream;
  std::vector<float> samples;
  RigClipCurves clip;

  void SetStream(const std::vector<Frame>& frames, int32_t curveCount) {
    stream.clear();
    for (const Frame& f : frames) {
      stream.push_back(FloatWord(f.time));
      stream.push_back(static_cast<int32_t>(f.keys.size()));
      for (const Key& k : f.keys) {
        stream.push_back(static_cast<int32_t>(k.curve));
        for (float c : {k.c3, k.c2, k.c1, k.c0}) stream.push_back(FloatWord(c));
      }
    }
    clip.streamed.values.count = static_cast<uint32_t>(stream.size());
    clip.streamed.values.elements.Set(stream.data());
    clip.streamed.count = curveCount;
  }
  void SetDense(int32_t frames, int32_t curves, float rate, float begin, std::vector<float> values) {
    samples = std::move(values);
    clip.dense.frameCount = frames;
    clip.dense.curveCount = curves;
    clip.dense.sampleRate = rate;
    clip.dense.beginTime = begin;
    clip.dense.samples.count = static_cast<uint32_t>(samples.size());
    clip.dense.samples.elements.Set(samples.data());
  }
};

// The reference: the last key of the curve in a frame whose time is below
// x, evaluated in double precision.
double ReferenceStreamed(const std::vector<Frame>& frames, uint32_t curve, double x) {
  const Key* key = nullptr;
  double start = 0.0;
  for (const Frame& f : frames) {
    if (!(x > f.time)) break;
    for (const Key& k : f.keys) {
      if (k.curve == curve) {
        key = &k;
        start = f.time;
      }
    }
  }
  if (key == nullptr) return 0.0;
  const double t = x - start;
  return key->c3 * t * t * t + key->c2 * t * t + key->c1 * t + key->c0;
}

std::vector<Frame> RandomFrames(std::mt19937& random, uint32_t curves) {
  std::uniform_real_distribution<float> c(-2.0f, 2.0f);
  std::vector<Frame> frames;
  for (int f = 0; f < 6; ++f) {
    Frame frame{0.25f * f, {}};
    for (uint32_t k = 0; k < curves; ++k) {
      // Every curve has a key in the first frame; later, only some do.
      if (f == 0 || (k + f) % 3 != 0) frame.keys.push_back({k, c(random), c(random), c(random), c(random)});
    }
    frames.push_back(frame);
  }
  frames.push_back({1e6f, {}});  // the terminating frame
  return frames;
}

struct RigClipSampling : ::testing::Test {
  RecordingRigAllocator allocator;
  void TearDown() override {
    EXPECT_EQ(allocator.Live(), 0u);
    EXPECT_EQ(allocator.Unannounced(), 0u);
  }
};

TEST_F(RigClipSampling, StreamedCurvesMatchTheReferenceForwardsBackwardsAndAtFrameTimes) {
  std::mt19937 random(41);
  TestClip t;
  const std::vector<Frame> frames = RandomFrames(random, 7);
  t.SetStream(frames, 7);
  ClipSampleCache* cache = ClipSampleCacheCreate(t.clip, allocator);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->curveBindingCount, 7u);
  EXPECT_EQ(cache->curveBindings[13], -1);
  // Forwards, at frame times exactly, then backwards.
  const float times[] = {0.01f, 0.1f, 0.25f, 0.3f, 0.74f, 0.75f, 1.2f, 1.3f, 0.5f, 0.02f, 0.9f};
  float out[7];
  for (float x : times) {
    ASSERT_EQ(SampleClipCurves(t.clip, x, *cache, out, 7), 7u);
    for (uint32_t k = 0; k < 7; ++k) {
      EXPECT_NEAR(out[k], ReferenceStreamed(frames, k, x), 1e-5) << "time " << x << " curve " << k;
      EXPECT_NEAR(SampleClipCurve(t.clip, x, *cache, k), out[k], 0.0);
    }
  }
  ClipSampleCacheFree(cache, allocator);
}

TEST_F(RigClipSampling, TheSameTimeTwiceLeavesTheCursorAndAnEarlierTimeRewinds) {
  std::mt19937 random(42);
  TestClip t;
  const std::vector<Frame> frames = RandomFrames(random, 3);
  t.SetStream(frames, 3);
  ClipSampleCache* cache = ClipSampleCacheCreate(t.clip, allocator);
  ClipSampleCache* fresh = ClipSampleCacheCreate(t.clip, allocator);
  SampleClipCurve(t.clip, 1.1f, *cache, 0);
  const uint32_t cursor = cache->streamed.cursor;
  EXPECT_GT(cursor, 0u);
  SampleClipCurve(t.clip, 1.1f, *cache, 2);
  EXPECT_EQ(cache->streamed.cursor, cursor);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(SampleClipCurve(t.clip, 0.3f, *cache, k), SampleClipCurve(t.clip, 0.3f, *fresh, k));
  }
  EXPECT_LT(cache->streamed.cursor, cursor);
  ClipSampleCacheFree(cache, allocator);
  ClipSampleCacheFree(fresh, allocator);
}

TEST_F(RigClipSampling, DamagedStreamsStopAtTheirEndAndSkipUnknownCurves) {
  TestClip t;
  t.SetStream({{0.0f, {{0, 0, 0, 1, 2}, {9, 0, 0, 0, 5}}}, {0.5f, {{0, 0, 0, 0, 7}}}}, 1);
  // The second frame claims far more keys than the stream holds.
  t.stream[2 + 10 + 1] = 0x7FFFFFFF;
  ClipSampleCache* cache = ClipSampleCacheCreate(t.clip, allocator);
  EXPECT_NEAR(SampleClipCurve(t.clip, 0.25f, *cache, 0), 2.25f, 1e-6);
  EXPECT_NEAR(SampleClipCurve(t.clip, 3.0f, *cache, 0), 5.0f, 1e-6);  // still the first segment
  EXPECT_EQ(SampleClipCurve(t.clip, 3.0f, *cache, 9), 0.0f);
  // A stream cut inside a frame header.
  t.clip.streamed.values.count = 13;
  ClipSampleCache* cut = ClipSampleCacheCreate(t.clip, allocator);
  EXPECT_NEAR(SampleClipCurve(t.clip, 3.0f, *cut, 0), 5.0f, 1e-6);
  ClipSampleCacheFree(cache, allocator);
  ClipSampleCacheFree(cut, allocator);
}

TEST_F(RigClipSampling, DenseCurvesInterpolateClampAndExtrapolateBeforeTheFirstFrame) {
  TestClip t;
  // 3 frames of 5 curves at 10 frames per second from time 1.0: curve k at
  // frame f holds 10 f + k.
  std::vector<float> values;
  for (int f = 0; f < 3; ++f)
    for (int k = 0; k < 5; ++k) values.push_back(10.0f * f + k);
  t.SetDense(3, 5, 10.0f, 1.0f, values);
  ClipSampleCache* cache = ClipSampleCacheCreate(t.clip, allocator);
  struct Case {
    float time;
    float curve4;
  } cases[] = {
      {1.0f, 4.0f},    // frame 0
      {1.05f, 9.0f},   // half way to frame 1
      {1.15f, 19.0f},  // half way to frame 2
      {1.2f, 24.0f},   // the last frame
      {5.0f, 24.0f},   // beyond: the last frame
      {0.95f, -1.0f},  // s = -0.5: extrapolated from frame 0 towards 1
      {0.9f, 4.0f},    // s = -1: frame 0
      {-100.0f, 4.0f},
  };
  float out[5];
  for (const Case& c : cases) {
    ASSERT_EQ(SampleClipCurves(t.clip, c.time, *cache, out, 5), 5u);
    EXPECT_NEAR(out[4], c.curve4, 1e-4) << c.time;
    EXPECT_NEAR(out[1], c.curve4 - 3.0f, 1e-4) << c.time;
    EXPECT_NEAR(SampleClipCurve(t.clip, c.time, *cache, 4), c.curve4, 1e-4) << c.time;
  }
  EXPECT_EQ(SampleClipCurve(t.clip, 1.0f, *cache, 5), 0.0f);
  // Fewer samples than frames x curves: only the whole frames present count.
  t.clip.dense.samples.count = 12;
  EXPECT_EQ(DenseFrameCount(t.clip), 2u);
  EXPECT_NEAR(SampleClipCurve(t.clip, 5.0f, *cache, 4), 14.0f, 1e-5);
  ClipSampleCacheFree(cache, allocator);
}

TEST_F(RigClipSampling, SampledValueRecordsAreSizedFromTheClipTable) {
  TestClip t;
  std::vector<IntQuartet> entries = {{1, 0, kRigValueFloat, 0}, {2, 0, kRigValueFloat, 1}, {3, 0, kRigValueInt, 0}};
  RigValueDescriptorTable table;
  table.descriptors.count = 3;
  table.descriptors.elements.Set(entries.data());
  t.clip.valueTable.Set(&table);
  ClipSampledValues* values = ClipSampledValuesCreate(t.clip, allocator);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->values->floats.count, 2u);
  EXPECT_EQ(values->values->ints.count, 1u);
  ClipSampledValuesFree(values, allocator);
}

}  // namespace
}  // namespace orrery::rig_clip_curve_sampling_tests
