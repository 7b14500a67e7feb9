// Keyframe curves evaluated against Hermite values worked out by hand, at
// keys, between keys and outside the key range under every wrap mode; the
// segment caches (also shared by two threads); keys added and erased; the
// stored form in every archive kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "animation/curves/KeyframeCurve.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/CompanionDataFile.h"
#include "core/archive/PageProviders.h"

namespace orrery::keyframe_curve_tests {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Keys (0, 1), (2, 3), (4, 2) with slopes chosen so that the segment
// values below are easy to work out by hand: A-B has m0 = 0, m1 = 2; B-C
// has m0 = 2, m1 = 0 (dt = 2 for both).
KeyframeCurve ThreeKeyCurve(int32_t preWrap, int32_t postWrap) {
  KeyframeCurve curve;
  curve.AddKey(FloatCurveKey{0.0f, 1.0f, 0.0f, 0.0f});
  curve.AddKey(FloatCurveKey{2.0f, 3.0f, 1.0f, 1.0f});
  curve.AddKey(FloatCurveKey{4.0f, 2.0f, 0.0f, -1.0f});
  curve.SetPreWrap(preWrap);
  curve.SetPostWrap(postWrap);
  return curve;
}

struct EvaluateCase {
  const char* name;
  int32_t preWrap;
  int32_t postWrap;
  float time;
  float expected;
};

// Hermite: h00 = 2u^3 - 3u^2 + 1, h10 = u^3 - 2u^2 + u, h01 = -2u^3 + 3u^2,
// h11 = u^3 - u^2. u = 0.5: (0.5, 0.125, 0.5, -0.125); u = 0.25:
// (0.84375, 0.140625, 0.15625, -0.046875); u = 0.75: (0.15625, 0.046875,
// 0.84375, -0.140625).
//   A-B at u = 0.5: 0.5 + 1.5 - 0.25 = 1.75; at u = 0.25: 0.84375 +
//   0.46875 - 0.09375 = 1.21875.
//   B-C at u = 0.5: 1.5 + 0.25 + 1 = 2.75; at u = 0.25: 2.53125 + 0.28125 +
//   0.3125 = 3.125; at u = 0.75: 0.46875 + 0.09375 + 1.6875 = 2.25.
std::vector<EvaluateCase> EvaluateCases() {
  constexpr int32_t kPing = kCurveWrapPingPong;
  constexpr int32_t kRepeat = kCurveWrapRepeat;
  constexpr int32_t kClamp = kCurveWrapClamp;
  return {
      {"AtFirstKey", kClamp, kClamp, 0.0f, 1.0f},
      {"AtMiddleKey", kClamp, kClamp, 2.0f, 3.0f},
      {"AtLastKeyClamped", kClamp, kClamp, 4.0f, 2.0f},
      {"HalfwayFirstSegment", kClamp, kClamp, 1.0f, 1.75f},
      {"QuarterFirstSegment", kClamp, kClamp, 0.5f, 1.21875f},
      {"HalfwaySecondSegment", kClamp, kClamp, 3.0f, 2.75f},
      {"ClampAfter", kClamp, kClamp, 5.0f, 2.0f},
      {"ClampBefore", kClamp, kClamp, -1.0f, 1.0f},
      {"ClampFarBefore", kClamp, kClamp, -100.0f, 1.0f},
      {"RepeatAtLastKeyGivesFirstValue", kClamp, kRepeat, 4.0f, 1.0f},
      {"RepeatAfter", kClamp, kRepeat, 5.0f, 1.75f},
      {"RepeatSecondLap", kClamp, kRepeat, 6.5f, 3.125f},
      {"RepeatManyLaps", kClamp, kRepeat, 43.0f, 2.75f},
      {"RepeatBefore", kRepeat, kClamp, -1.0f, 2.75f},
      {"RepeatBeforeFirstSegment", kRepeat, kClamp, -3.5f, 1.21875f},
      {"PingPongAtLastKeyGivesLastValue", kClamp, kPing, 4.0f, 2.0f},
      {"PingPongComingBack", kClamp, kPing, 5.0f, 2.75f},
      {"PingPongFurtherBack", kClamp, kPing, 7.0f, 1.75f},
      {"PingPongSecondPeriod", kClamp, kPing, 13.0f, 2.75f},
      {"PingPongBefore", kPing, kClamp, -1.0f, 1.75f},
      {"PingPongBeforeFolded", kPing, kClamp, -3.5f, 2.25f},
      {"UnknownStoredModeRepeats", kClamp, 7, 5.0f, 1.75f},
  };
}

class CurveEvaluate : public ::testing::TestWithParam<EvaluateCase> {};

TEST_P(CurveEvaluate, GivesTheHermiteValue) {
  const EvaluateCase& c = GetParam();
  KeyframeCurve curve = ThreeKeyCurve(c.preWrap, c.postWrap);
  EXPECT_NEAR(curve.Evaluate(c.time), c.expected, 1e-5f);
  // Again through the cache the first call filled.
  EXPECT_NEAR(curve.Evaluate(c.time), c.expected, 1e-5f);
  // A fresh copy of the curve (cache copied too) agrees.
  KeyframeCurve copy = curve;
  EXPECT_NEAR(copy.Evaluate(c.time), c.expected, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Cases, CurveEvaluate, ::testing::ValuesIn(EvaluateCases()),
                         [](const ::testing::TestParamInfo<EvaluateCase>& info) { return info.param.name; });

TEST(KeyframeCurve, EvaluateClampedIgnoresTheWrapModes) {
  KeyframeCurve curve = ThreeKeyCurve(kCurveWrapRepeat, kCurveWrapPingPong);
  EXPECT_NEAR(curve.EvaluateClamped(1.0f), 1.75f, 1e-5f);
  EXPECT_NEAR(curve.EvaluateClamped(5.0f), 2.0f, 1e-6f);
  EXPECT_NEAR(curve.EvaluateClamped(-1.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(curve.EvaluateClamped(4.0f), 2.0f, 1e-6f);
}

TEST(KeyframeCurve, TwoKeysWithFlatSlopesGiveASmoothStep) {
  KeyframeCurve curve;
  curve.AddKey(FloatCurveKey::Init(0.0f, 0.0f));
  curve.AddKey(FloatCurveKey::Init(1.0f, 1.0f));
  EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(curve.Evaluate(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(curve.Evaluate(1.0f), 1.0f);
  EXPECT_NEAR(curve.Evaluate(0.25f), 0.15625f, 1e-6f);
}

TEST(KeyframeCurve, EmptyAndSingleKeyCurves) {
  KeyframeCurve empty;
  EXPECT_EQ(empty.Evaluate(3.0f), 0.0f);
  EXPECT_EQ(empty.EvaluateClamped(3.0f), 0.0f);
  const auto range = empty.GetRange();
  EXPECT_EQ(range.first, kInf);
  EXPECT_EQ(range.second, -kInf);
  KeyframeCurve single;
  single.AddKey(FloatCurveKey::Init(2.0f, 7.0f));
  EXPECT_EQ(single.Evaluate(-5.0f), 7.0f);
  EXPECT_EQ(single.Evaluate(9.0f), 7.0f);
  Vector3Curve vectors;
  EXPECT_EQ(vectors.EvaluateClamped(1.0f), Vector3(0, 0, 0));
  QuaternionCurve rotations;
  EXPECT_EQ(rotations.EvaluateClamped(1.0f), Quaternion(0, 0, 0, 0));
}

TEST(KeyframeCurve, AnInfiniteSlopeMakesTheSegmentAStep) {
  KeyframeCurve curve;
  curve.AddKey(FloatCurveKey{0.0f, 5.0f, 0.0f, kInf});
  curve.AddKey(FloatCurveKey{1.0f, 9.0f, 0.0f, 0.0f});
  curve.AddKey(FloatCurveKey{2.0f, 1.0f, kInf, 0.0f});
  EXPECT_EQ(curve.Evaluate(0.3f), 5.0f);
  EXPECT_EQ(curve.Evaluate(0.99f), 5.0f);
  EXPECT_EQ(curve.Evaluate(1.5f), 9.0f);
  EXPECT_EQ(curve.Evaluate(2.0f), 1.0f);
  // The uncached ping-pong path steps the same way.
  curve.SetPostWrap(kCurveWrapPingPong);
  EXPECT_EQ(curve.Evaluate(2.5f), 9.0f);
}

TEST(Vector3Curve, EachComponentFollowsItsOwnHermiteSegment) {
  Vector3Curve curve;
  Vector3Key first;
  first.time = 0.0f;
  first.value = Vector3(1, 0, -1);
  first.outSlope = Vector3(0, 2, 1);
  Vector3Key second;
  second.time = 2.0f;
  second.value = Vector3(3, 4, 1);
  second.inSlope = Vector3(1, 0, -1);
  curve.AddKey(first);
  curve.AddKey(second);
  // dt = 2: x (m0 0, m1 2) 0.5 + 1.5 - 0.25; y (m0 4, m1 0) 0.5 + 2;
  // z (m0 2, m1 -2) -0.5 + 0.25 + 0.5 + 0.25.
  const Vector3 middle = curve.EvaluateClamped(1.0f);
  EXPECT_NEAR(middle.x, 1.75f, 1e-5f);
  EXPECT_NEAR(middle.y, 2.5f, 1e-5f);
  EXPECT_NEAR(middle.z, 0.5f, 1e-5f);
  EXPECT_EQ(curve.EvaluateClamped(-1.0f), Vector3(1, 0, -1));
  EXPECT_EQ(curve.EvaluateClamped(3.0f), Vector3(3, 4, 1));
  // A stepped component is constant on its own.
  Vector3Key stepped = first;
  stepped.outSlope.y = kInf;
  curve.SetKeyAt(0, stepped);
  const Vector3 partly = curve.EvaluateClamped(1.0f);
  EXPECT_NEAR(partly.x, 1.75f, 1e-5f);
  EXPECT_EQ(partly.y, 0.0f);
  EXPECT_NEAR(partly.z, 0.5f, 1e-5f);
}

TEST(QuaternionCurve, EvaluatesComponentwiseAndStepsAsAWhole) {
  QuaternionCurve curve;
  QuaternionKey first;
  first.time = 0.0f;
  first.value = Quaternion(0, 0, 0, 1);
  first.outSlope = Quaternion(0, 0.5f, 0, 0);
  QuaternionKey second;
  second.time = 1.0f;
  second.value = Quaternion(0, 0.7071068f, 0, 0.7071068f);
  curve.AddKey(first);
  curve.AddKey(second);
  // y: 0.125 x 0.5 + 0.5 x 0.7071068; w: 0.5 + 0.5 x 0.7071068; not
  // normalised.
  const Quaternion middle = curve.EvaluateClamped(0.5f);
  EXPECT_NEAR(middle.y, 0.4160534f, 1e-5f);
  EXPECT_NEAR(middle.w, 0.8535534f, 1e-5f);
  EXPECT_EQ(middle.x, 0.0f);
  // Only y stepped: the whole rotation stays at the first key.
  first.outSlope.y = kInf;
  curve.SetKeyAt(0, first);
  EXPECT_EQ(curve.EvaluateClamped(0.5f), Quaternion(0, 0, 0, 1));
}

TEST(KeyframeCurve, AddKeyKeepsTimeOrderAndRefusesADuplicateTime) {
  KeyframeCurve curve;
  EXPECT_EQ(curve.AddKey(FloatCurveKey::Init(1.0f, 1.0f)), 0);
  EXPECT_EQ(curve.AddKey(FloatCurveKey::Init(3.0f, 3.0f)), 1);
  EXPECT_EQ(curve.AddKey(FloatCurveKey::Init(2.0f, 2.0f)), 1);
  EXPECT_EQ(curve.AddKey(FloatCurveKey::Init(0.0f, 0.0f)), 0);
  EXPECT_EQ(curve.AddKey(FloatCurveKey::Init(2.0f, 99.0f)), -1);
  ASSERT_EQ(curve.KeyCount(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(curve.KeyAt(i).time, static_cast<float>(i));
  EXPECT_EQ(curve.KeyAt(2).value, 2.0f);
  curve.EraseKeys(1, 3);
  ASSERT_EQ(curve.KeyCount(), 2u);
  EXPECT_EQ(curve.KeyAt(1).time, 3.0f);
  const auto range = curve.GetRange();
  EXPECT_EQ(range.first, 0.0f);
  EXPECT_EQ(range.second, 3.0f);
}

// Every change of keys or wrap modes drops the cached segment, so the next
// evaluation sees the change even at a time the cache covered.
TEST(KeyframeCurve, ChangesInvalidateTheCachedSegment) {
  KeyframeCurve curve;
  curve.AddKey(FloatCurveKey::Init(0.0f, 0.0f));
  curve.AddKey(FloatCurveKey::Init(1.0f, 1.0f));
  EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 0.5f);
  curve.AddKey(FloatCurveKey::Init(0.5f, 10.0f));
  EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 10.0f);
  curve.EraseKeys(1, 2);
  EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(curve.Evaluate(1.5f), 1.0f);
  curve.SetPostWrap(kCurveWrapRepeat);
  EXPECT_FLOAT_EQ(curve.Evaluate(1.5f), 0.5f);
}

TEST(KeyframeCurve, ScriptWrapCodes) {
  struct Case {
    int32_t code;
    int32_t stored;
    int32_t readBack;
  };
  const Case cases[] = {{kClipWrapLoop, kCurveWrapRepeat, 2},    {kClipWrapPingPong, kCurveWrapPingPong, 4},
                        {kClipWrapOnce, kCurveWrapClamp, 8},     {kClipWrapDefault, kCurveWrapClamp, 8},
                        {kClipWrapClampForever, kCurveWrapClamp, 8}, {-3, kCurveWrapClamp, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    KeyframeCurve curve;
    curve.SetPreWrapMode(c.code);
    curve.SetPostWrapMode(c.code);
    EXPECT_EQ(curve.GetPreWrap(), c.stored);
    EXPECT_EQ(curve.GetPostWrap(), c.stored);
    EXPECT_EQ(curve.GetPreWrapMode(), c.readBack);
    EXPECT_EQ(curve.GetPostWrapMode(), c.readBack);
  }
}

// Evaluating at steadily advancing times stays inside the cached segment;
// a new segment is built when the time leaves it, and results match a
// curve evaluated from a cold cache each time.
TEST(KeyframeCurve, SequentialEvaluationAgreesWithColdEvaluation) {
  KeyframeCurve curve = ThreeKeyCurve(kCurveWrapRepeat, kCurveWrapPingPong);
  for (float t = -6.0f; t < 14.0f; t += 0.0137f) {
    KeyframeCurve cold = ThreeKeyCurve(kCurveWrapRepeat, kCurveWrapPingPong);
    ASSERT_NEAR(curve.Evaluate(t), cold.Evaluate(t), 1e-4f) << t;
    ASSERT_NEAR(curve.EvaluateClamped(t), cold.EvaluateClamped(t), 1e-4f) << t;
  }
}

// Stored keys are taken as they come: with two keys at one time the search
// finds the segment after the first key whose time exceeds t (so the later
// of the two equal keys starts the segment), for every key count the
// search halves differently.
TEST(KeyframeCurve, TheSearchOnEqualKeyTimesTakesTheLaterKey) {
  for (uint32_t count = 3; count <= 9; ++count) {
    std::vector<FloatCurveKey> keys;
    for (uint32_t k = 0; k < count; ++k) keys.push_back(FloatCurveKey{static_cast<float>(k), 10.0f * k, 0.0f, 0.0f});
    const uint32_t twin = count / 2;  // keys twin - 1 and twin share a time
    keys[twin].time = keys[twin - 1].time;
    KeyframeCurve curve;
    ASSERT_TRUE(curve.AssignKeys(keys.data(), count));
    const float at = keys[twin].time;
    // At the shared time and halfway to the next key: the segment from key
    // twin (its value, flat slopes) towards key twin + 1.
    EXPECT_FLOAT_EQ(curve.EvaluateClamped(at), keys[twin].value) << count;
    KeyframeCurve cold;
    ASSERT_TRUE(cold.AssignKeys(keys.data(), count));
    const float halfway = 0.5f * (at + keys[twin + 1].time);
    EXPECT_FLOAT_EQ(cold.Evaluate(halfway), 0.5f * (keys[twin].value + keys[twin + 1].value)) << count;
  }
}

// Two threads evaluate one curve at once (the cache is written by both):
// every result equals that of a private copy evaluated on its own.
TEST(KeyframeCurve, TwoThreadsEvaluatingOneCurveGetTheRightValues) {
  KeyframeCurve shared;
  for (int i = 0; i < 40; ++i) {
    const float t = static_cast<float>(i) * 0.25f;
    shared.AddKey(FloatCurveKey{t, std::sin(t * 1.3f) * 4.0f, std::cos(t) * 2.0f, std::cos(t * 1.1f) * 2.0f});
  }
  shared.SetPostWrap(kCurveWrapRepeat);
  shared.SetPreWrap(kCurveWrapPingPong);
  const KeyframeCurve& reader = shared;
  std::atomic<int> mismatches{0};
  auto work = [&](uint32_t seed) {
    KeyframeCurve own = shared;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> times(-12.0f, 22.0f);
    for (int i = 0; i < 200000; ++i) {
      // Runs of nearby times (cache hits) mixed with jumps (rebuilds).
      const float t = (i % 8 == 0) ? times(random) : times(random) * 0.001f + static_cast<float>(i % 8) * 0.01f;
      if (reader.Evaluate(t) != own.Evaluate(t)) mismatches.fetch_add(1);
      if (reader.EvaluateClamped(t) != own.EvaluateClamped(t)) mismatches.fetch_add(1);
    }
  };
  std::thread first(work, 1u);
  std::thread second(work, 2u);
  first.join();
  second.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ---- Stored form ----

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

template <class Curve>
std::vector<uint8_t> WriteCurve(Curve& curve) {
  ArchiveByteArray bytes(kLabelTempScratch);
  ByteArrayPageSink sink(bytes);
  BinaryObjectWriter writer(kFlags);
  EXPECT_TRUE(writer.Open(sink));
  curve.Transfer(writer);
  EXPECT_TRUE(writer.Close());
  return std::vector<uint8_t>(bytes.Data(), bytes.Data() + bytes.Size());
}

template <class Curve, class Reader>
void ReadCurve(Curve& curve, const std::vector<uint8_t>& data, Reader& reader, CompanionDataFile* image = nullptr) {
  ArchiveByteArray bytes(kLabelTempScratch);
  bytes.Reserve(static_cast<uint32_t>(data.size()));
  bytes.Resize(static_cast<uint32_t>(data.size()));
  std::memcpy(bytes.Data(), data.data(), data.size());
  ByteArrayPageSource source(bytes);
  reader.Open(source, 0, bytes.Size());
  if (image != nullptr) {
    reader.Stream().AttachDataImages(image, nullptr, nullptr);
    reader.Stream().SelectDataImage(0);
  }
  curve.Transfer(reader);
  EXPECT_EQ(reader.Close(), data.size());
}

std::vector<uint8_t> SwapWords(std::vector<uint8_t> bytes) {
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) std::swap(bytes[i], bytes[i + 3]), std::swap(bytes[i + 1], bytes[i + 2]);
  return bytes;
}

TEST(CurveStoredForm, KeysAndWrapModesAsWordsAndTheReadDropsTheCache) {
  KeyframeCurve curve = ThreeKeyCurve(kCurveWrapPingPong, kCurveWrapRepeat);
  const std::vector<uint8_t> bytes = WriteCurve(curve);
  // Count, three keys of four words, two wrap modes.
  ASSERT_EQ(bytes.size(), 4u + 3 * 16 + 8);
  uint32_t count;
  std::memcpy(&count, bytes.data(), 4);
  EXPECT_EQ(count, 3u);
  float secondValue;
  std::memcpy(&secondValue, bytes.data() + 4 + 16 + 4, 4);
  EXPECT_EQ(secondValue, 3.0f);

  // A curve whose cache covers t = 1 reads other keys: the cache is gone.
  KeyframeCurve read;
  read.AddKey(FloatCurveKey::Init(0.0f, 100.0f));
  read.AddKey(FloatCurveKey::Init(2.0f, 100.0f));
  EXPECT_EQ(read.Evaluate(1.0f), 100.0f);
  BinaryObjectReader reader(kFlags);
  ReadCurve(read, bytes, reader);
  EXPECT_NEAR(read.Evaluate(1.0f), 1.75f, 1e-5f);
  EXPECT_EQ(read.GetPreWrap(), kCurveWrapPingPong);
  EXPECT_EQ(read.GetPostWrap(), kCurveWrapRepeat);

  KeyframeCurve swapped;
  SwappedBinaryObjectReader swappedReader;
  ReadCurve(swapped, SwapWords(bytes), swappedReader);
  ASSERT_EQ(swapped.KeyCount(), 3u);
  EXPECT_NEAR(swapped.Evaluate(5.0f), 1.75f, 1e-5f);
}

TEST(CurveStoredForm, QuaternionKeysKeepEveryBitPattern) {
  QuaternionCurve curve;
  QuaternionKey key;
  const uint32_t signalling = 0x7FA00001u;
  std::memcpy(&key.value.x, &signalling, 4);
  key.value.w = 1.0f;
  curve.AddKey(key);
  const std::vector<uint8_t> bytes = WriteCurve(curve);
  QuaternionCurve read;
  BinaryObjectReader reader(kFlags);
  ReadCurve(read, bytes, reader);
  ASSERT_EQ(read.KeyCount(), 1u);
  uint32_t bits;
  std::memcpy(&bits, &read.KeyAt(0).value.x, 4);
  EXPECT_EQ(bits, signalling);
  QuaternionCurve swapped;
  SwappedBinaryObjectReader swappedReader;
  ReadCurve(swapped, SwapWords(bytes), swappedReader);
  std::memcpy(&bits, &swapped.KeyAt(0).value.x, 4);
  EXPECT_EQ(bits, signalling);
}

// In a data image the keys are borrowed, not copied; the first key added
// afterwards copies them into storage of the curve's own and leaves the
// image untouched.
TEST(CurveStoredForm, KeysInADataImageAreBorrowedUntilTheCurveGrows) {
  const Vector3Key keys[2] = {{0.0f, Vector3(1, 2, 3), Vector3(), Vector3()},
                              {1.0f, Vector3(4, 5, 6), Vector3(), Vector3()}};
  CompanionDataFile image;
  ASSERT_TRUE(image.BuildFromBytes("image", keys, sizeof(keys)));
  // Count 2 at image offset 0, then both wrap modes.
  const uint32_t words[4] = {2, 0, kCurveWrapClamp, kCurveWrapRepeat};
  std::vector<uint8_t> bytes(sizeof(words));
  std::memcpy(bytes.data(), words, sizeof(words));
  Vector3Curve curve;
  BinaryObjectReader reader(kFlags);
  ReadCurve(curve, bytes, reader, &image);
  ASSERT_EQ(curve.KeyCount(), 2u);
  EXPECT_FALSE(curve.GetKeys().OwnsStorage());
  EXPECT_EQ(curve.Keys(), reinterpret_cast<const Vector3Key*>(image.Data()));
  EXPECT_EQ(curve.GetPostWrap(), kCurveWrapRepeat);
  EXPECT_EQ(curve.EvaluateClamped(1.0f), Vector3(4, 5, 6));

  Vector3Key third = keys[1];
  third.time = 2.0f;
  EXPECT_EQ(curve.AddKey(third), 2);
  EXPECT_TRUE(curve.GetKeys().OwnsStorage());
  EXPECT_EQ(curve.KeyCount(), 3u);
  EXPECT_EQ(std::memcmp(image.Data(), keys, sizeof(keys)), 0);
}

}  // namespace
}  // namespace orrery::keyframe_curve_tests
