// The editing operations of keyframe curves on tables of cases: keys made
// on a curve, automatic tangents (plain and looped), moved and scaled
// keys, closed loops, continuous quaternion signs, merged components and
// extracted ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "CurveKeyMaking.h"
#include "animation/curves/KeyframeCurve.h"

namespace orrery::curve_editing_tests {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

using test::CurveOfKeys;

std::vector<float> Times(const KeyframeCurve& curve) {
  std::vector<float> times;
  for (uint32_t i = 0; i < curve.KeyCount(); ++i) times.push_back(curve.KeyAt(i).time);
  return times;
}

TEST(InterpolateKey, TableOfCases) {
  const FloatCurveKey left{0.0f, 0.0f, 0.0f, 0.0f};
  const FloatCurveKey right{2.0f, 4.0f, 0.0f, 0.0f};
  struct Case {
    const char* name;
    FloatCurveKey left;
    FloatCurveKey right;
    float time;
    FloatCurveKey expected;
  };
  // Middle: smooth step 4 (3u^2 - 2u^3) over dt = 2; value 2, slope
  // 4 (6u - 6u^2) / 2 = 3 at u = 0.5.
  const Case cases[] = {
      {"Middle", left, right, 1.0f, {1.0f, 2.0f, 3.0f, 3.0f}},
      {"BeforeTheLeftKeyIsAFlatCopy", {0.0f, 1.0f, 5.0f, 6.0f}, right, -1.0f, {-1.0f, 1.0f, 0.0f, 0.0f}},
      {"AfterTheRightKeyIsAFlatCopy", left, {2.0f, 4.0f, 7.0f, 8.0f}, 3.0f, {3.0f, 4.0f, 0.0f, 0.0f}},
      {"SteppedTakesTheLeftValue", {0.0f, 1.0f, 0.0f, kInf}, right, 1.0f, {1.0f, 1.0f, kInf, kInf}},
      {"ZeroLengthSegmentTakesTheFallbackSlope", {1.0f, 1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f, 0.0f}, 1.0f,
       {1.0f, 1.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FloatCurveKey key = InterpolateFloatKey(c.left, c.right, c.time);
    EXPECT_EQ(key.time, c.expected.time);
    EXPECT_NEAR(key.value, c.expected.value, 1e-5f);
    EXPECT_FLOAT_EQ(key.inSlope, c.expected.inSlope);
    EXPECT_FLOAT_EQ(key.outSlope, c.expected.outSlope);
  }
}

TEST(InterpolateKey, QuaternionWithOneSteppedComponentKeepsTheLeftRotation) {
  QuaternionKey left;
  left.value = Quaternion(0, 0, 0, 1);
  left.outSlope = Quaternion(0, kInf, 0, 0);
  QuaternionKey right;
  right.time = 1.0f;
  right.value = Quaternion(0, 1, 0, 0);
  const QuaternionKey key = InterpolateQuaternionKey(left, right, 0.5f);
  EXPECT_EQ(key.value, Quaternion(0, 0, 0, 1));
  EXPECT_EQ(key.inSlope.y, kInf);
  EXPECT_NE(key.inSlope.w, kInf);
  Vector3Key a;
  a.outSlope = Vector3(0, kInf, 0);
  Vector3Key b;
  b.time = 2.0f;
  b.value = Vector3(4, 4, 4);
  const Vector3Key v = InterpolateVector3Key(a, b, 1.0f);
  EXPECT_NEAR(v.value.x, 2.0f, 1e-5f);
  EXPECT_EQ(v.value.y, 0.0f);
  EXPECT_EQ(v.outSlope.y, kInf);
}

TEST(KeyLookup, StrictNearAndNearest) {
  const KeyframeCurve curve = CurveOfKeys({FloatCurveKey::Init(0, 0), FloatCurveKey::Init(1, 0),
                                           FloatCurveKey::Init(2, 0), FloatCurveKey::Init(3, 0),
                                           FloatCurveKey::Init(4, 0), FloatCurveKey::Init(5, 0)});
  struct Case {
    float time;
    int32_t strict;
    int32_t nearest;
  };
  const Case cases[] = {{-1.0f, -1, 0}, {0.0f, -1, 0}, {0.4f, 0, 0}, {0.5f, 0, 0},
                        {0.6f, 0, 1},   {2.0f, 1, 2},  {4.9f, 4, 5}, {5.0f, -1, 5}, {7.0f, -1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(curve.FindSegmentStrict(c.time), c.strict);
    EXPECT_EQ(curve.FindNearestKey(c.time), c.nearest);
  }
  // Near a hint, with room for three keys on the searched side.
  EXPECT_EQ(curve.FindSegmentNear(1, 2.5f), 2);
  EXPECT_EQ(curve.FindSegmentNear(4, 1.5f), 1);
  // Without a hint, or without room, as the strict search but clamped.
  EXPECT_EQ(curve.FindSegmentNear(-1, -3.0f), 0);
  EXPECT_EQ(curve.FindSegmentNear(4, 9.0f), 4);
  EXPECT_EQ(curve.FindSegmentNear(-1, 3.5f), 3);
}

TEST(SmoothTangent, TableOfCases) {
  struct Case {
    const char* name;
    int32_t index;
    float weight;
    bool looped;
    float expected;
  };
  // Keys (0, 0), (1, 1), (2, 0).
  const Case cases[] = {
      {"InnerMean", 1, 0.0f, false, 0.0f},      {"InnerLeftWeight", 1, 1.0f, false, 1.0f},
      {"InnerRightWeight", 1, -1.0f, false, -1.0f}, {"InnerQuarter", 1, 0.5f, false, 0.5f},
      {"FirstKey", 0, 0.0f, false, 1.0f},       {"LastKey", 2, 0.0f, false, -1.0f},
      // Looped: the first key's previous key is key count - 2 one period
      // (2) earlier, the last key's next key is key 1 one period later; the
      // secants -1 and 1 meet at a flat seam.
      {"LoopedFirstKey", 0, 0.0f, true, 0.0f},  {"LoopedLastKey", 2, 0.0f, true, 0.0f},
      {"LoopedFirstKeyLeftWeight", 0, 1.0f, true, -1.0f}, {"LoopedLastKeyRightWeight", 2, -1.0f, true, 1.0f},
      {"LoopedInner", 1, 0.0f, true, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyframeCurve curve =
        CurveOfKeys({FloatCurveKey::Init(0, 0), FloatCurveKey::Init(1, 1), FloatCurveKey::Init(2, 0)});
    if (c.looped) {
      curve.SmoothTangentLooped(c.index, c.weight);
    } else {
      curve.SmoothTangent(c.index, c.weight);
    }
    EXPECT_FLOAT_EQ(curve.KeyAt(static_cast<uint32_t>(c.index)).inSlope, c.expected);
    EXPECT_FLOAT_EQ(curve.KeyAt(static_cast<uint32_t>(c.index)).outSlope, c.expected);
  }
  // Keys closer than the division tolerance give 0 for an inner key.
  KeyframeCurve close = CurveOfKeys({FloatCurveKey::Init(0, 0), FloatCurveKey::Init(1e-8f, 5),
                                     FloatCurveKey::Init(1, 6)});
  close.SmoothTangent(1, 1.0f);
  EXPECT_EQ(close.KeyAt(1).outSlope, 0.0f);
}

TEST(AddKeySmoothed, SmoothsTheNewKeyAndItsNeighbours) {
  KeyframeCurve curve = CurveOfKeys({FloatCurveKey::Init(0, 0), FloatCurveKey::Init(2, 0)});
  EXPECT_EQ(curve.AddKeySmoothed(1.0f, 1.0f), 1);
  EXPECT_FLOAT_EQ(curve.KeyAt(0).outSlope, 1.0f);
  EXPECT_FLOAT_EQ(curve.KeyAt(1).outSlope, 0.0f);
  EXPECT_FLOAT_EQ(curve.KeyAt(2).inSlope, -1.0f);
  EXPECT_EQ(curve.AddKeySmoothed(1.0f, 7.0f), -1);
  EXPECT_EQ(curve.KeyAt(1).value, 1.0f);
}

TEST(MoveKey, TableOfCases) {
  struct Case {
    const char* name;
    int32_t index;
    float newTime;
    int32_t expectedIndex;
    std::vector<float> expectedTimes;
  };
  // Keys at 0, 1, 2, 3.
  const Case cases[] = {
      {"ToAFreeTime", 1, 2.5f, 2, {0, 2, 2.5f, 3}},
      {"PastTheEnd", 0, 5.0f, 3, {1, 2, 3, 5}},
      {"NearANeighbourKeepsItsTime", 1, 2.0000001f, 1, {0, 1, 2, 3}},
      {"OntoTheFirstKeyKeepsItsTime", 2, 0.0f, 2, {0, 1, 2, 3}},
      {"OntoAnInnerKeyKeepsItsTime", 3, 1.0f, 3, {0, 1, 2, 3}},
      {"OutOfRange", 9, 1.5f, -1, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyframeCurve curve = CurveOfKeys({FloatCurveKey::Init(0, 0), FloatCurveKey::Init(1, 10),
                                       FloatCurveKey::Init(2, 20), FloatCurveKey::Init(3, 30)});
    const float movedValue = c.index >= 0 && c.index < 4 ? curve.KeyAt(static_cast<uint32_t>(c.index)).value : 0.0f;
    FloatCurveKey key = FloatCurveKey::Init(c.newTime, movedValue);
    EXPECT_EQ(curve.MoveKey(c.index, key), c.expectedIndex);
    EXPECT_EQ(Times(curve), c.expectedTimes);
    if (c.expectedIndex >= 0) {
      EXPECT_EQ(curve.KeyAt(static_cast<uint32_t>(c.expectedIndex)).value, movedValue);
    }
  }
}

TEST(ScaleTime, StretchesTimesAndFlattensSlopes) {
  KeyframeCurve curve = CurveOfKeys({FloatCurveKey{1.0f, 2.0f, 4.0f, 8.0f}, FloatCurveKey{3.0f, 0.0f, -2.0f, 0.0f}});
  const float before = curve.Evaluate(2.0f);
  curve.ScaleTime(2.0f);
  EXPECT_EQ(Times(curve), (std::vector<float>{2.0f, 6.0f}));
  EXPECT_EQ(curve.KeyAt(0).inSlope, 2.0f);
  EXPECT_EQ(curve.KeyAt(0).outSlope, 4.0f);
  EXPECT_EQ(curve.KeyAt(1).inSlope, -1.0f);
  EXPECT_NEAR(curve.Evaluate(4.0f), before, 1e-5f);
}

// The slope of a curve just after and just before a time, measured from
// its values (a one-sided difference over a small step).
float SlopeAfter(const KeyframeCurve& curve, float time) {
  constexpr float h = 1e-4f;
  return (curve.Evaluate(time + h) - curve.Evaluate(time)) / h;
}
float SlopeBefore(const KeyframeCurve& curve, float time) {
  constexpr float h = 1e-4f;
  return (curve.Evaluate(time) - curve.Evaluate(time - h)) / h;
}

// Closing a loop repeats the first key one period on and gives both ends
// the slope of the loop across the seam: the curve leaves its first key
// with the slope it arrives at the last one.
TEST(CloseLoop, RepeatsTheFirstKeyAndSmoothsBothEnds) {
  struct Case {
    const char* name;
    std::vector<FloatCurveKey> keys;
    float endTime;
    float seamSlope;
  };
  const Case cases[] = {
      // 0 -> 2 -> 0: the seam is a trough, flat on both sides.
      {"SymmetricHill", {FloatCurveKey{0.0f, 0.0f, 0.0f, 1.0f}, FloatCurveKey::Init(1.0f, 2.0f)}, 2.0f, 0.0f},
      // Seam secants: from (2, 1) to (3, 0) is -1, from (3, 0) to (3.5, 3)
      // is 6: the mean 2.5 on both sides.
      {"UnevenKeys",
       {FloatCurveKey::Init(0.0f, 0.0f), FloatCurveKey::Init(0.5f, 3.0f), FloatCurveKey::Init(2.0f, 1.0f)},
       3.0f,
       2.5f},
      // A range that starts late: the period is the key span, not the end
      // time. Seam secants -2 / 1 and 1 / 1: mean -0.5.
      {"StartsLate",
       {FloatCurveKey::Init(1.0f, 4.0f), FloatCurveKey::Init(2.0f, 5.0f), FloatCurveKey::Init(3.0f, 6.0f)},
       4.0f,
       -0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyframeCurve curve = CurveOfKeys(c.keys);
    const float start = c.keys.front().time;
    curve.CloseLoop(c.endTime);
    ASSERT_EQ(curve.KeyCount(), c.keys.size() + 1);
    const FloatCurveKey& first = curve.KeyAt(0);
    const FloatCurveKey& last = curve.KeyAt(curve.KeyCount() - 1);
    EXPECT_EQ(last.time, c.endTime);
    EXPECT_EQ(last.value, first.value);
    EXPECT_FLOAT_EQ(first.inSlope, c.seamSlope);
    EXPECT_FLOAT_EQ(first.outSlope, c.seamSlope);
    EXPECT_FLOAT_EQ(last.inSlope, c.seamSlope);
    EXPECT_FLOAT_EQ(last.outSlope, c.seamSlope);
    // Measured from the values: no kink where the loop joins.
    EXPECT_NEAR(SlopeAfter(curve, start), c.seamSlope, 0.02f);
    EXPECT_NEAR(SlopeBefore(curve, c.endTime), c.seamSlope, 0.02f);
    EXPECT_NEAR(SlopeAfter(curve, start), SlopeBefore(curve, c.endTime), 0.02f);
  }
  KeyframeCurve single = CurveOfKeys({FloatCurveKey::Init(0, 1)});
  single.CloseLoop(1.0f);
  EXPECT_EQ(single.KeyCount(), 1u);
}

TEST(QuaternionSigns, EnsureContinuityAndAlignLastKey) {
  const Quaternion q(0.0f, 0.6f, 0.0f, 0.8f);
  struct Case {
    const char* name;
    std::vector<Quaternion> values;
    std::vector<Quaternion> expected;
  };
  const Case cases[] = {
      {"FlipsTheMiddleKey", {q, -q, q}, {q, q, q}},
      // The first key is compared with the last key as it was.
      {"ComparesTheFirstKeyWithTheLast", {-q, q, q}, {q, q, q}},
      {"AlreadyContinuous", {q, q}, {q, q}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuaternionCurve curve;
    for (size_t i = 0; i < c.values.size(); ++i) {
      QuaternionKey key;
      key.time = static_cast<float>(i);
      key.value = c.values[i];
      curve.AddKey(key);
    }
    curve.EnsureContinuity();
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(curve.KeyAt(static_cast<uint32_t>(i)).value, c.expected[i]);
    // Equal values everywhere: every smoothed slope is 0.
    EXPECT_EQ(curve.KeyAt(0).outSlope, Quaternion(0, 0, 0, 0));
  }
  QuaternionCurve curve;
  for (int i = 0; i < 3; ++i) {
    QuaternionKey key;
    key.time = static_cast<float>(i);
    key.value = i == 2 ? -q : q;
    curve.AddKey(key);
  }
  curve.AlignLastKey();
  EXPECT_EQ(curve.KeyAt(2).value, q);
}

// Merging the x, y and z float curves of a position into an empty vector
// curve gives keys at the union of their times, each component evaluating
// as its float curve (a Hermite segment split at an inner point with that
// point's value and slope is the same cubic).
TEST(MergeComponent, ThreeFloatCurvesBecomeOneVectorCurve) {
  const KeyframeCurve x = CurveOfKeys({FloatCurveKey{0.0f, 0.0f, 1.0f, 1.0f}, FloatCurveKey{2.0f, 2.0f, 0.0f, 0.0f}});
  const KeyframeCurve y = CurveOfKeys({FloatCurveKey{0.0f, 5.0f, 0.0f, 0.0f}, FloatCurveKey{1.0f, 3.0f, -1.0f, -1.0f},
                                       FloatCurveKey{2.0f, 4.0f, 0.0f, 0.0f}});
  const KeyframeCurve z = CurveOfKeys({FloatCurveKey{0.0f, 0.0f, 0.0f, 0.0f}, FloatCurveKey{0.5f, -1.0f, 2.0f, 2.0f},
                                       FloatCurveKey{1.5f, 1.0f, 0.0f, 0.0f}, FloatCurveKey{2.0f, 0.5f, -1.0f, -1.0f}});
  Vector3Curve merged;
  merged.MergeComponent(x, 0);
  merged.MergeComponent(y, 1);
  merged.MergeComponent(z, 2);
  std::vector<float> times;
  for (uint32_t i = 0; i < merged.KeyCount(); ++i) times.push_back(merged.KeyAt(i).time);
  EXPECT_EQ(times, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f, 2.0f}));
  for (float t = 0.0f; t <= 2.0f; t += 0.05f) {
    SCOPED_TRACE(t);
    const Vector3 value = merged.EvaluateClamped(t);
    EXPECT_NEAR(value.x, x.EvaluateClamped(t), 1e-4f);
    EXPECT_NEAR(value.y, y.EvaluateClamped(t), 1e-4f);
    EXPECT_NEAR(value.z, z.EvaluateClamped(t), 1e-4f);
  }
  // The x curve's wrap modes came along.
  EXPECT_EQ(merged.GetPostWrap(), x.GetPostWrap());
}

TEST(MergeComponent, QuaternionWComponentAndOneKeyCurves) {
  const KeyframeCurve w = CurveOfKeys({FloatCurveKey::Init(0.0f, 1.0f)});
  QuaternionCurve merged;
  merged.MergeComponent(w, 3);
  ASSERT_EQ(merged.KeyCount(), 1u);
  EXPECT_EQ(merged.KeyAt(0).value, Quaternion(0, 0, 0, 1));
  const KeyframeCurve y = CurveOfKeys({FloatCurveKey::Init(0.0f, 0.5f), FloatCurveKey::Init(1.0f, 0.25f)});
  merged.MergeComponent(y, 1);
  ASSERT_EQ(merged.KeyCount(), 2u);
  EXPECT_EQ(merged.KeyAt(1).value, Quaternion(0, 0.25f, 0, 1));
}

TEST(ExtractRange, TableOfCases) {
  struct Case {
    const char* name;
    float start;
    float end;
    bool extracted;
    std::vector<float> times;
    std::vector<float> values;
  };
  // Keys (0, 0), (1, 10), (2, 20) with flat slopes: between keys the value
  // is the smooth step, 5 at a segment's middle.
  const Case cases[] = {
      {"InterpolatedEnds", 0.5f, 1.5f, true, {0.0f, 0.5f, 1.0f}, {5.0f, 10.0f, 15.0f}},
      {"OnKeys", 1.0f, 2.0f, true, {0.0f, 1.0f}, {10.0f, 20.0f}},
      {"StartBeforeTheFirstKey", -0.5f, 1.0f, true, {0.5f, 1.5f}, {0.0f, 10.0f}},
      {"EndAfterTheLastKey", 1.5f, 9.0f, true, {0.0f, 0.5f}, {15.0f, 20.0f}},
      {"EmptyRange", 1.0f, 1.0f, false, {}, {}},
      {"RangeOutsideTheKeys", 3.0f, 4.0f, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyframeCurve curve =
        CurveOfKeys({FloatCurveKey::Init(0, 0), FloatCurveKey::Init(1, 10), FloatCurveKey::Init(2, 20)});
    KeyframeCurve destination = CurveOfKeys({FloatCurveKey::Init(7, 7)});
    destination.SetPostWrap(kCurveWrapRepeat);
    EXPECT_EQ(curve.ExtractRange(destination, c.start, c.end), c.extracted);
    if (!c.extracted) {
      EXPECT_EQ(destination.KeyCount(), 1u);
      continue;
    }
    EXPECT_EQ(Times(destination), c.times);
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_NEAR(destination.KeyAt(static_cast<uint32_t>(i)).value, c.values[i], 1e-4f);
    EXPECT_EQ(destination.GetPostWrap(), kCurveWrapRepeat);
  }
  KeyframeCurve one = CurveOfKeys({FloatCurveKey::Init(0, 0)});
  KeyframeCurve out;
  EXPECT_FALSE(one.ExtractRange(out, 0.0f, 1.0f));
}

}  // namespace
}  // namespace orrery::curve_editing_tests
