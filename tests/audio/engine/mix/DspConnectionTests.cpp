/*
 * Checks a connection's level matrix: how levels, scale and pan set its targets, how the current
 * levels ramp towards them, and how Mix adds the weighted input to the output. Each frame is
 * interleaved, and the mixing results for many shapes, lengths and alignments are compared with a
 * plain reference loop. A connection first needs rows assigned from outside storage, then a reset,
 * and most tests get both from a small fixture. Setting levels or a scale may start a 64-sample
 * ramp that only Mix or FinishRamp moves on, so tests that need settled levels finish the ramp
 * first.
 */
#include "audio/engine/mix/DspConnection.h"

#include "audio/engine/diag/MemoryUsageTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace orrery::dsp_connection_tests {
namespace {

// A connection with its own level storage, as the pool would give it.
struct TestConnection {
  // Sized for the largest matrix, three floats per level, whatever shape is asked for. The fill
  // value of -99 lets a test see a write just past the rows in use.
  std::vector<float> storage;
  DspConnection connection;
  // Only the nodes' addresses are used by the connection.
  alignas(16) unsigned char inputBytes[16] = {};
  alignas(16) unsigned char outputBytes[16] = {};
  // Both pointers lead into this object's own arrays, so a copy of the object would still point at
  // the original's bytes.
  DspNode* input = reinterpret_cast<DspNode*>(inputBytes);
  DspNode* output = reinterpret_cast<DspNode*>(outputBytes);

  TestConnection(int32_t rows, int32_t columns)
      : storage(3 * kMaxConnectionChannels * kMaxConnectionChannels, -99.0f) {
    float* cursor = storage.data();
    // A fatal assertion returns from its function with a value, which a constructor can't do,
    // hence the non-fatal check.
    EXPECT_EQ(connection.AssignRows(&cursor, rows, columns), kAudioOk);
    // Must follow AssignRows, as the rows start out holding the storage's fill value.
    connection.Reset();
    connection.SetNodes(input, output);
  }
};

// The plain loop every mixing path must agree with.
void ReferenceMix(const DspConnection& c, float* out, const float* in, int32_t o, int32_t i,
                  int32_t frames) {
  // Uses one fixed level for all frames, so it matches Mix only when no ramp is under way. Like
  // Mix, it adds to what the output already holds.
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t r = 0; r < o; ++r) {
      float sum = 0.0f;
      for (int32_t k = 0; k < i; ++k) {
        // Channels outside the connection's matrix count as zero, and the getters are not called
        // for them.
        const float level = (r < c.GetRows() && k < c.GetColumns()) ? c.GetCurrent(r, k) : 0.0f;
        sum += level * in[f * i + k];
      }
      out[f * o + r] += sum;
    }
  }
}

// Selects which matrix entries are non-zero; FrontOnly keeps just (0, 0) and (1, 1), so the
// outputs after the second get nothing.
enum class Levels { Full, Diagonal, Identity, FrontOnly };

struct ShapeCase {
  const char* name;
  int32_t outputs;
  int32_t inputs;
  Levels levels;
};

struct MixCase {
  ShapeCase shape;
  int32_t frames;
  int32_t outOffset;  // floats past a 16-byte boundary
  int32_t inOffset;
};

// GoogleTest finds this through the argument's namespace and uses it to describe a failing case
// instead of dumping its bytes.
void PrintTo(const MixCase& c, std::ostream* os) {
  *os << c.shape.name << " " << c.frames << " frames, offsets " << c.outOffset << "/" << c.inOffset;
}

std::vector<float> LevelsFor(const ShapeCase& s, std::mt19937& random) {
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  // Follows the connection's own rule that columns are never fewer than rows, so the row stride
  // here equals the one passed to SetLevels. Eight outputs from two inputs give 8 columns and 64
  // levels.
  const int32_t columns = s.inputs > s.outputs ? s.inputs : s.outputs;
  std::vector<float> levels(static_cast<size_t>(s.outputs) * columns, 0.0f);
  for (int32_t r = 0; r < s.outputs; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      float v = 0.0f;
      switch (s.levels) {
        case Levels::Full: v = level(random); break;
        case Levels::Diagonal: v = r == c ? level(random) : 0.0f; break;
        case Levels::Identity: v = r == c ? 1.0f : 0.0f; break;
        case Levels::FrontOnly: v = (r == c && r < 2) ? level(random) : 0.0f; break;
      }
      levels[r * columns + c] = v;
    }
  }
  return levels;
}

class ConnectionMixShapes : public ::testing::TestWithParam<MixCase> {};

TEST_P(ConnectionMixShapes, EqualsThePlainLoop) {
  const MixCase& p = GetParam();
  const ShapeCase& s = p.shape;
  // The seed depends only on the shape, so a failing case gets the same numbers when it is run
  // again.
  std::mt19937 random(1234 + s.outputs * 17 + s.inputs);
  TestConnection t(s.outputs, s.inputs);
  const int32_t columns = t.connection.GetColumns();
  const std::vector<float> levels = LevelsFor(s, random);
  ASSERT_EQ(t.connection.SetLevels(levels.data(), columns), kAudioOk);
  // The reference loop knows no ramp, so the current levels must reach their targets before the
  // two are compared.
  t.connection.FinishRamp();

  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  // The largest case needs 16 * 1024 samples, up to 3 floats of offset and one sentinel, which
  // fits in 16 * 1100 + 8. The 16-byte alignment makes an offset of 0 truly aligned and an offset
  // of 1 exactly 4 bytes off. Static storage keeps these large arrays off the stack.
  alignas(16) static float outStore[16 * 1100 + 8];
  alignas(16) static float refStore[16 * 1100 + 8];
  alignas(16) static float inStore[16 * 1100 + 8];
  float* out = outStore + p.outOffset;
  float* ref = refStore + p.outOffset;
  float* in = inStore + p.inOffset;
  // Both outputs begin with the same non-zero samples, so a Mix that overwrote instead of adding
  // would be caught.
  for (int32_t k = 0; k < s.outputs * p.frames; ++k) out[k] = ref[k] = sample(random);
  for (int32_t k = 0; k < s.inputs * p.frames; ++k) in[k] = sample(random);
  // A sentinel after the block must survive.
  out[s.outputs * p.frames] = 12345.0f;

  ASSERT_EQ(t.connection.Mix(out, in, s.outputs, s.inputs, p.frames), kAudioOk);
  ReferenceMix(t.connection, ref, in, s.outputs, s.inputs, p.frames);
  // Allows for rounding, since another way of doing the sums may round differently from the plain
  // loop.
  for (int32_t k = 0; k < s.outputs * p.frames; ++k)
    ASSERT_NEAR(out[k], ref[k], 1e-5f) << "sample " << k;
  EXPECT_EQ(out[s.outputs * p.frames], 12345.0f);
}

// The names go into test names, so they keep to letters, digits and underscores. Shapes with the
// same counts but different non-zero entries are listed separately, because Mix must give the
// right result for each pattern.
const ShapeCase kShapes[] = {
    {"Stereo_from_mono", 2, 1, Levels::Full},
    {"Stereo_from_stereo_cross", 2, 2, Levels::Full},
    {"Stereo_from_stereo_diagonal", 2, 2, Levels::Diagonal},
    {"Six_from_mono", 6, 1, Levels::Full},
    {"Eight_from_mono", 8, 1, Levels::Full},
    {"Six_from_stereo_full", 6, 2, Levels::Full},
    {"Six_from_stereo_two_gains", 6, 2, Levels::FrontOnly},
    {"Eight_from_stereo_full", 8, 2, Levels::Full},
    {"Eight_from_stereo_two_gains", 8, 2, Levels::FrontOnly},
    {"Six_from_six_identity", 6, 6, Levels::Identity},
    {"Six_from_six_diagonal", 6, 6, Levels::Diagonal},
    {"Six_from_six_full", 6, 6, Levels::Full},
    {"Eight_from_eight_identity", 8, 8, Levels::Identity},
    {"Eight_from_eight_full", 8, 8, Levels::Full},
    {"Three_from_five", 3, 5, Levels::Full},
    {"Mono_from_mono", 1, 1, Levels::Full},
    {"Sixteen_from_sixteen", 16, 16, Levels::Full},
};

std::vector<MixCase> AllMixCases() {
  std::vector<MixCase> cases;
  // 1023 and 7 leave a remainder after groups of two or four frames, and 2 and 1 are shorter than
  // a group of four.
  const int32_t frames[] = {1024, 1023, 7, 2, 1};
  // Output and input offsets in floats, so 1, 2 and 3 mean 4, 8 and 12 bytes past the boundary.
  // With 17 shapes and 5 lengths, the four pairs make 340 cases.
  const int32_t offsets[][2] = {{0, 0}, {1, 0}, {0, 3}, {2, 1}};
  for (const ShapeCase& s : kShapes)
    for (int32_t f : frames)
      for (const auto& o : offsets) cases.push_back(MixCase{s, f, o[0], o[1]});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryShape, ConnectionMixShapes, ::testing::ValuesIn(AllMixCases()),
                         [](const ::testing::TestParamInfo<MixCase>& info) {
                           const MixCase& c = info.param;
                           // Length and both offsets are part of the name because GoogleTest needs
                           // each case of a suite to have its own.
                           return std::string(c.shape.name) + "_" + std::to_string(c.frames) +
                                  "frames_out" + std::to_string(c.outOffset) + "_in" +
                                  std::to_string(c.inOffset);
                         });

TEST(DspConnection, IdentitySixFromSixMatchesFullProduct) {
  TestConnection identity(6, 6);
  identity.connection.SetIdentity();
  EXPECT_EQ(identity.connection.IsIdentity(6, 6), kAudioOk);
  std::vector<float> in(6 * 37), out(6 * 37, 0.0f), ref(6 * 37, 0.0f);
  for (size_t k = 0; k < in.size(); ++k) in[k] = std::sin(0.1f * k);
  ASSERT_EQ(identity.connection.Mix(out.data(), in.data(), 6, 6, 37), kAudioOk);
  ReferenceMix(identity.connection, ref.data(), in.data(), 6, 6, 37);
  EXPECT_EQ(out, ref);
  // The output began at zero and each input is multiplied by exactly 1, so the match must be
  // exact, with no tolerance.
  EXPECT_EQ(out, in);
}

TEST(DspConnection, NullInputAddsNothing) {
  TestConnection t(2, 2);
  float out[4] = {1, 2, 3, 4};
  // A null input is accepted as silence and returns kAudioOk; the output keeps its samples.
  EXPECT_EQ(t.connection.Mix(out, nullptr, 2, 2, 2), kAudioOk);
  EXPECT_EQ(out[0], 1.0f);
}

struct BadCountCase {
  const char* name;
  int32_t outputs;
  int32_t inputs;
  int32_t frames;
};

class ConnectionRefusesCounts : public ::testing::TestWithParam<BadCountCase> {};

TEST_P(ConnectionRefusesCounts, BeforeTouchingAnything) {
  const BadCountCase& c = GetParam();
  TestConnection t(2, 2);
  // With identity levels and inputs of 1, any mixing done before the refusal would change the 7s
  // in the output.
  t.connection.SetIdentity();
  std::vector<float> out(64, 7.0f), in(64, 1.0f);
  EXPECT_EQ(t.connection.Mix(out.data(), in.data(), c.outputs, c.inputs, c.frames), kAudioInvalidArgument);
  for (float v : out) EXPECT_EQ(v, 7.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ConnectionRefusesCounts,
    ::testing::Values(BadCountCase{"SeventeenOutputs", 17, 2, 1}, BadCountCase{"SeventeenInputs", 2, 17, 1},
                    BadCountCase{"NoOutputs", 0, 2, 1}, BadCountCase{"NegativeInputs", 2, -1, 1},
                    BadCountCase{"NegativeFrames", 2, 2, -4}),
    [](const ::testing::TestParamInfo<BadCountCase>& info) { return std::string(info.param.name); });

TEST(DspConnection, AssignRowsRefusesCountsAndRaisesColumns) {
  std::vector<float> storage(3 * 16 * 16);
  DspConnection c;
  float* cursor = storage.data();
  EXPECT_EQ(c.AssignRows(&cursor, 17, 2), kAudioInvalidArgument);
  EXPECT_EQ(c.AssignRows(&cursor, 0, 2), kAudioInvalidArgument);
  EXPECT_EQ(c.AssignRows(&cursor, 2, 17), kAudioInvalidArgument);
  // Refused calls must leave the cursor alone, since the caller goes on to cut the next matrix
  // from it.
  EXPECT_EQ(cursor, storage.data());
  EXPECT_EQ(c.AssignRows(&cursor, 6, 2), kAudioOk);
  // Six rows raise the two requested columns to 6, and the cursor moves on by three 6 by 6
  // matrices: 108 floats.
  EXPECT_EQ(c.GetColumns(), 6);
  EXPECT_EQ(cursor, storage.data() + 3 * 6 * 6);
}

TEST(DspConnection, ResetClearsEverything) {
  TestConnection t(3, 5);
  EXPECT_EQ(t.connection.GetScale(), 1.0f);
  EXPECT_FALSE(t.connection.AreLevelsSet());
  // The storage held -99 before, so each zero here was written while the fixture set up the
  // connection.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(t.connection.GetTarget(r, c), 0.0f);
      EXPECT_EQ(t.connection.GetCurrent(r, c), 0.0f);
      EXPECT_EQ(t.connection.GetDelta(r, c), 0.0f);
    }
}

TEST(DspConnection, SmallChangeStartsNoRampAndMovesNothing) {
  TestConnection t(2, 2);
  t.connection.SetIdentity();
  // A change of 0.0005 lies below the ramp threshold, so the current level stays at exactly 1 and
  // the mix goes on using it.
  const float levels[] = {1.0f, 0.0f, 0.0f, 1.0005f};
  ASSERT_EQ(t.connection.SetLevels(levels, 2), kAudioOk);
  EXPECT_EQ(t.connection.GetRampRemaining(), 0);
  EXPECT_EQ(t.connection.GetCurrent(1, 1), 1.0f);
  float in[8] = {1, 1, 1, 1, 1, 1, 1, 1}, out[8] = {};
  t.connection.Mix(out, in, 2, 2, 4);
  for (float v : out) EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(t.connection.GetCurrent(1, 1), 1.0f);

  // Small changes add up until they pass the threshold.
  const float more[] = {1.0f, 0.0f, 0.0f, 1.01f};
  ASSERT_EQ(t.connection.SetLevels(more, 2), kAudioOk);
  EXPECT_EQ(t.connection.GetRampRemaining(), kConnectionRampSamples);
}

// A mono connection ramping from 1 to 0.25 (target 0.5 at scale 0.5), fed
// with ones in blocks that do not line up with the ramp.
TEST(DspConnection, RampRunsExactly64SamplesAcrossBlocksAndEndsOnTarget) {
  TestConnection t(1, 1);
  t.connection.SetIdentity();
  const float half = 0.5f;
  ASSERT_EQ(t.connection.SetLevels(&half, 1), kAudioOk);
  // No Mix runs between the two setters, so the ramp still starts from 1 and has its full 64
  // samples. The scale multiplies the target: 0.5 * 0.5 = 0.25, which gives a step of -0.75 / 64 =
  // -0.01171875.
  ASSERT_EQ(t.connection.SetScale(0.5f), kAudioOk);
  ASSERT_EQ(t.connection.GetRampRemaining(), 64);
  const float delta = t.connection.GetDelta(0, 0);
  EXPECT_FLOAT_EQ(delta, (0.25f - 1.0f) / 64.0f);

  std::vector<float> out(100, 0.0f), in(100, 1.0f);
  // After 10 and 30 samples, 54 and then 24 are left. The block of 40 holds the last 24 ramp
  // samples and 16 at the final level, so the ramp has to end inside a block.
  const int32_t blocks[] = {10, 30, 40, 20};
  const int16_t remaining[] = {54, 24, 0, 0};
  int32_t at = 0;
  for (int b = 0; b < 4; ++b) {
    ASSERT_EQ(t.connection.Mix(out.data() + at, in.data() + at, 1, 1, blocks[b]), kAudioOk);
    at += blocks[b];
    EXPECT_EQ(t.connection.GetRampRemaining(), remaining[b]);
  }
  // The first sample is mixed at the old level and the step is added after it, so out[0] is 1 and
  // out[63] is one step short of 0.25.
  float level = 1.0f;
  for (int k = 0; k < 64; ++k) {
    EXPECT_NEAR(out[k], level, 1e-5f) << k;
    level += delta;
  }
  for (int k = 64; k < 100; ++k) EXPECT_EQ(out[k], 0.25f) << k;
  EXPECT_EQ(t.connection.GetCurrent(0, 0), 0.25f);
}

TEST(DspConnection, ChangeBelowThresholdDuringARampKeepsItsRemainingSamples) {
  TestConnection t(1, 1);
  t.connection.SetIdentity();
  const float target = 0.95f;
  ASSERT_EQ(t.connection.SetLevels(&target, 1), kAudioOk);
  ASSERT_EQ(t.connection.GetRampRemaining(), 64);
  std::vector<float> out(64, 0.0f), in(64, 1.0f);
  ASSERT_EQ(t.connection.Mix(out.data(), in.data(), 1, 1, 63), kAudioOk);
  // 63 steps of -0.05 / 64 leave about 0.0008 to go, with one sample remaining.
  ASSERT_EQ(t.connection.GetRampRemaining(), 1);
  // Near the end the distance left is below the threshold: the same ramp
  // goes on with the new delta and still ends on the target.
  ASSERT_EQ(t.connection.SetLevels(&target, 1), kAudioOk);
  EXPECT_EQ(t.connection.GetRampRemaining(), 1);
  // The step is always a 64th of the distance left, even though one sample remains. A single such
  // step can't cover that distance, so reaching the target exactly depends on the ramp's end
  // setting the level to it.
  EXPECT_NEAR(t.connection.GetDelta(0, 0), (0.95f - t.connection.GetCurrent(0, 0)) / 64.0f, 1e-9f);
  ASSERT_EQ(t.connection.Mix(out.data() + 63, in.data() + 63, 1, 1, 1), kAudioOk);
  EXPECT_EQ(t.connection.GetRampRemaining(), 0);
  EXPECT_EQ(t.connection.GetCurrent(0, 0), target);
}

TEST(DspConnection, ChangeAboveThresholdDuringARampStartsItAgain) {
  TestConnection t(1, 1);
  t.connection.SetIdentity();
  const float zero = 0.0f;
  ASSERT_EQ(t.connection.SetLevels(&zero, 1), kAudioOk);
  std::vector<float> out(80, 0.0f), in(80, 1.0f);
  // 16 steps of -1 / 64 bring the level to 0.75. The new target of 0.5 is 0.25 away, well above
  // the threshold, so the count goes back from 48 to 64 instead of running on.
  ASSERT_EQ(t.connection.Mix(out.data(), in.data(), 1, 1, 16), kAudioOk);
  ASSERT_EQ(t.connection.GetRampRemaining(), 48);
  const float half = 0.5f;
  ASSERT_EQ(t.connection.SetLevels(&half, 1), kAudioOk);
  EXPECT_EQ(t.connection.GetRampRemaining(), 64);
  ASSERT_EQ(t.connection.Mix(out.data() + 16, in.data() + 16, 1, 1, 64), kAudioOk);
  EXPECT_EQ(t.connection.GetCurrent(0, 0), half);
}

// Counts beyond the matrix the connection was given read and write nothing
// outside it: the extra outputs get nothing, the extra inputs count zero,
// during a ramp as after it.
TEST(DspConnection, ChannelsBeyondItsMatrixGetNothing) {
  TestConnection t(2, 2);
  // With all inputs at 1, each output settles at the sum of its row: 0.5 + 0.25 = 0.75 and 0.125 +
  // 1 = 1.125.
  const float levels[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  ASSERT_EQ(t.connection.SetLevels(levels, 2), kAudioOk);
  ASSERT_EQ(t.connection.GetRampRemaining(), 64);
  std::vector<float> in(16 * 100, 1.0f), out(4 * 100, 0.0f), ref(4 * 100, 0.0f);
  // Asks for 4 outputs and 16 inputs from a 2 by 2 matrix. The 100 frames cover the 64 ramp
  // samples and 36 settled ones, so both stages are checked.
  ASSERT_EQ(t.connection.Mix(out.data(), in.data(), 4, 16, 100), kAudioOk);
  EXPECT_EQ(t.connection.GetRampRemaining(), 0);
  for (int f = 0; f < 100; ++f) {
    EXPECT_EQ(out[f * 4 + 2], 0.0f);
    EXPECT_EQ(out[f * 4 + 3], 0.0f);
  }
  EXPECT_NEAR(out[99 * 4 + 0], 0.75f, 1e-6f);
  EXPECT_NEAR(out[99 * 4 + 1], 1.125f, 1e-6f);
}

TEST(DspConnection, SetScaleClampsAndIgnoresThePresentValue) {
  TestConnection t(2, 2);
  t.connection.SetIdentity();
  // The scale is already 1 after the reset, so setting it again must not start a ramp.
  EXPECT_EQ(t.connection.SetScale(1.0f), kAudioOk);
  EXPECT_EQ(t.connection.GetRampRemaining(), 0);
  EXPECT_EQ(t.connection.GetDelta(0, 0), 0.0f);
  EXPECT_EQ(t.connection.SetScale(3.0f), kAudioOk);
  EXPECT_EQ(t.connection.GetScale(), 1.0f);
  EXPECT_EQ(t.connection.SetScale(-2.0f), kAudioOk);
  EXPECT_EQ(t.connection.GetScale(), kConnectionMinimumScale);
  // A NaN is answered with kAudioOk and the scale still reads as the minimum, so the NaN does not
  // show up in it.
  EXPECT_EQ(t.connection.SetScale(std::nanf("")), kAudioOk);
  EXPECT_EQ(t.connection.GetScale(), kConnectionMinimumScale);
}

TEST(DspConnection, SilentScaleAddsNothingAfterTheRamp) {
  TestConnection t(2, 1);
  t.connection.SetIdentity();
  t.connection.SetScale(0.0f);
  // Without this the four frames would fall inside the ramp down from 1 and would still be heard.
  t.connection.FinishRamp();
  float in[4] = {1, 1, 1, 1}, out[8] = {};
  EXPECT_EQ(t.connection.Mix(out, in, 2, 1, 4), kAudioOk);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

// Expected levels for one pan call on two outputs. The second entry of each row belongs to the
// second input channel.
struct PanCase {
  const char* name;
  int32_t mode;
  int32_t columns;
  float pan;
  float row0[2];  // target[0][0], target[0][1]
  float row1[2];  // target[1][0], target[1][1]
};

class ConnectionPan : public ::testing::TestWithParam<PanCase> {};

TEST_P(ConnectionPan, GivesTheLevels) {
  const PanCase& c = GetParam();
  TestConnection t(2, c.columns);
  ASSERT_EQ(t.connection.SetLevelsFromPan(c.pan, 2, c.columns, c.mode), kAudioOk);
  EXPECT_TRUE(t.connection.AreLevelsSet());
  EXPECT_NEAR(t.connection.GetTarget(0, 0), c.row0[0], 1e-6f);
  EXPECT_NEAR(t.connection.GetTarget(1, 0), c.row1[0], 1e-6f);
  // Two rows raise the matrix to two columns even for a mono source, so the mono cases also check
  // that the second column stays at 0.
  if (t.connection.GetColumns() > 1) {
    EXPECT_NEAR(t.connection.GetTarget(0, 1), c.row0[1], 1e-6f);
    EXPECT_NEAR(t.connection.GetTarget(1, 1), c.row1[1], 1e-6f);
  }
}

// The left level of a centred mono source under the power law, where the right side's share is
// kPanCentre.
const float kSqrtHalf = std::sqrt(1.0f - kPanCentre);

// For a stereo source, only the side panned away from is lowered: -0.5 keeps left at 1 and brings
// right to 1 - 0.5 = 0.5. Mode 0 ignores the pan, and mode 1 adds both inputs into the first
// output. In mode 5, three columns give the identity even at a pan of 0.3. An unknown mode still
// returns kAudioOk but sets silence.
INSTANTIATE_TEST_SUITE_P(
    Modes, ConnectionPan,
    ::testing::Values(
        PanCase{"PowerMonoLeft", 2, 1, -1.0f, {1, 0}, {0, 0}},
        PanCase{"PowerMonoCentre", 2, 1, 0.0f, {kSqrtHalf, 0}, {std::sqrt(kPanCentre), 0}},
        PanCase{"PowerMonoRight", 2, 1, 1.0f, {0, 0}, {1, 0}},
        PanCase{"LinearMonoLeft", 1000, 1, -1.0f, {1, 0}, {0, 0}},
        PanCase{"LinearMonoCentre", 1000, 1, 0.0f, {1 - kPanCentre, 0}, {kPanCentre, 0}},
        PanCase{"StereoCentre", 2, 2, 0.0f, {1, 0}, {0, 1}},
        PanCase{"StereoHalfLeft", 2, 2, -0.5f, {1, 0}, {0, 0.5f}},
        PanCase{"StereoHalfRight", 1000, 2, 0.5f, {0.5f, 0}, {0, 1}},
        PanCase{"RawIsIdentity", 0, 2, -1.0f, {1, 0}, {0, 1}},
        PanCase{"SingleOutputSumsAll", 1, 2, 0.5f, {1, 1}, {0, 0}},
        PanCase{"QuadModeMono", 3, 1, -1.0f, {1, 0}, {0, 0}},
        PanCase{"SurroundModeStereo", 5, 2, 1.0f, {0, 0}, {0, 1}},
        PanCase{"SurroundModeThreeColumnsIdentity", 5, 3, 0.3f, {1, 0}, {0, 1}},
        PanCase{"UnknownModeSilent", 9, 2, 0.0f, {0, 0}, {0, 0}}),
    [](const ::testing::TestParamInfo<PanCase>& info) { return std::string(info.param.name); });

// A mono source panned across the whole range (and past its ends), against
// the pan laws written out here in double: the right side's share is
// (pan + 1) / 2; the power law of mode 2 takes square roots of the shares,
// the linear law of mode 1000 takes the shares themselves.
class ConnectionPanLaw : public ::testing::TestWithParam<int32_t> {};

TEST_P(ConnectionPanLaw, MonoFollowsTheClosedForm) {
  const int32_t mode = GetParam();
  // Runs from -1.2 to 1.2 in steps of 0.05, so four steps lie past each end and must give the same
  // levels as the end itself.
  for (int step = -4; step <= 44; ++step) {
    const double pan = -1.0 + step * 0.05;
    SCOPED_TRACE("pan " + std::to_string(pan));
    TestConnection t(2, 1);
    ASSERT_EQ(t.connection.SetLevelsFromPan(static_cast<float>(pan), 2, 1, mode), kAudioOk);
    const double clamped = pan < -1.0 ? -1.0 : pan > 1.0 ? 1.0 : pan;
    // A pan of 0.5 gives a right share of 0.75. The power law then has 0.5 on the left and about
    // 0.866 on the right, the linear law 0.25 and 0.75.
    const double rightShare = (clamped + 1.0) / 2.0;
    const double left = mode == 2 ? std::sqrt(1.0 - rightShare) : 1.0 - rightShare;
    const double right = mode == 2 ? std::sqrt(rightShare) : rightShare;
    EXPECT_NEAR(t.connection.GetTarget(0, 0), left, 1e-6);
    EXPECT_NEAR(t.connection.GetTarget(1, 0), right, 1e-6);
    // Checks the sum on the connection's own levels, apart from the closed form: the squares add
    // up to 1 in mode 2, the levels themselves in mode 1000.
    const double l = t.connection.GetTarget(0, 0), r = t.connection.GetTarget(1, 0);
    if (mode == 2)
      EXPECT_NEAR(l * l + r * r, 1.0, 1e-6);  // constant power
    else
      EXPECT_NEAR(l + r, 1.0, 1e-6);  // constant amplitude
  }
}

INSTANTIATE_TEST_SUITE_P(Laws, ConnectionPanLaw, ::testing::Values(2, 1000),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == 2 ? "PowerMode2" : "LinearMode1000");
                         });

TEST(DspConnection, PanDownMixesSixChannelsIntoStereo) {
  TestConnection t(2, 6);
  ASSERT_EQ(t.connection.SetLevelsFromPan(0.0f, 2, 6, 2), kAudioOk);
  // Channels 0 and 1 go straight to their own side, channel 2 goes to both sides at one level, and
  // channels 4 and 5 go to the left and right. Channel 3 is not checked here.
  EXPECT_EQ(t.connection.GetTarget(0, 0), 1.0f);
  EXPECT_EQ(t.connection.GetTarget(0, 1), 0.0f);
  EXPECT_EQ(t.connection.GetTarget(0, 2), kDownMixCentre);
  EXPECT_EQ(t.connection.GetTarget(1, 2), kDownMixCentre);
  EXPECT_EQ(t.connection.GetTarget(0, 4), kDownMixLeftOfLeft);
  EXPECT_EQ(t.connection.GetTarget(1, 5), kDownMixRightOfRight);
  EXPECT_EQ(t.connection.GetRampRemaining(), 64);
}

TEST(DspConnection, PanWithoutSystemGives33) {
  TestConnection t(2, 1);
  // The input node is the only thing changed from a setup that works, so the pan call must depend
  // on it and fail when it is null.
  t.connection.SetNodes(nullptr, t.output);
  EXPECT_EQ(t.connection.SetLevelsFromPan(0.0f, 2, 1, 2), kAudioExhausted);
}

TEST(DspConnection, PanNeverWritesBeyondItsRows) {
  TestConnection t(1, 1);
  // Asks for 16 by 16 on a connection of one row and one column. The call succeeds but must keep
  // to its own three floats, storage[0] to storage[2].
  ASSERT_EQ(t.connection.SetLevelsFromPan(0.0f, 16, 16, 2), kAudioOk);
  EXPECT_EQ(t.storage[3], -99.0f);  // the first float after the one row
}

TEST(DspConnection, SetLevelsAndSetRowCheckTheirArguments) {
  TestConnection t(2, 2);
  EXPECT_EQ(t.connection.SetLevels(nullptr, 2), kAudioInvalidArgument);
  const float v[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  // Zero columns is a valid request that does nothing: it returns kAudioOk, and the levels still
  // count as not set.
  EXPECT_EQ(t.connection.SetLevels(v, 0), kAudioOk);
  EXPECT_FALSE(t.connection.AreLevelsSet());
  // More columns than the matrix has are refused, not cut down to fit.
  EXPECT_EQ(t.connection.SetLevels(v, 3), kAudioInvalidArgument);
  EXPECT_EQ(t.connection.SetRow(0, nullptr, 2), kAudioInvalidArgument);
  // A row past the last one has its own code, apart from the one for bad arguments.
  EXPECT_EQ(t.connection.SetRow(2, v, 2), kAudioIndexOutOfRange);
  // One value sets only column 0 of the row; column 1 keeps the 0 from the reset. Setting a single
  // row is enough for the levels to count as set.
  EXPECT_EQ(t.connection.SetRow(1, v, 1), kAudioOk);
  EXPECT_EQ(t.connection.GetTarget(1, 0), 0.5f);
  EXPECT_EQ(t.connection.GetTarget(1, 1), 0.0f);
  EXPECT_TRUE(t.connection.AreLevelsSet());
}

TEST(DspConnection, SixRowsKeepTheirOtherColumnsWhenGivenOne) {
  TestConnection t(6, 6);
  t.connection.SetIdentity();
  const float mono[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  // The column count is also the stride through the array, so mono[3] goes to row 3. Only column 0
  // is replaced, and the ones on the diagonal stay.
  ASSERT_EQ(t.connection.SetLevels(mono, 1), kAudioOk);
  EXPECT_EQ(t.connection.GetTarget(3, 0), 0.5f);
  EXPECT_EQ(t.connection.GetTarget(3, 3), 1.0f);
}

TEST(DspConnection, IsIdentityAndOnlyFirstInput) {
  TestConnection t(2, 2);
  t.connection.SetIdentity();
  // An identity needs equal counts of outputs and inputs, so 2 from 1 is refused as an argument,
  // not answered with "not identity".
  EXPECT_EQ(t.connection.IsIdentity(2, 1), kAudioInvalidArgument);
  EXPECT_EQ(t.connection.IsIdentity(2, 2), kAudioOk);
  // The second output takes the second input, so the first input alone is not enough. Asked about
  // one input, the same matrix passes.
  EXPECT_EQ(t.connection.OnlyFirstInput(2, 2), kAudioTooManyChannels);
  EXPECT_EQ(t.connection.OnlyFirstInput(2, 1), kAudioOk);
  t.connection.SetScale(0.5f);
  // The targets are still 1 and 0, but a scale of 0.5 makes the connection change the signal.
  EXPECT_EQ(t.connection.IsIdentity(2, 2), kAudioNotIdentity);
  // Both rows take only column 0, so the second input now adds nothing.
  const float first[4] = {1, 0, 1, 0};
  t.connection.SetLevels(first, 2);
  EXPECT_EQ(t.connection.OnlyFirstInput(2, 2), kAudioOk);
}

TEST(DspConnection, CopyFromTakesLevelsRampAndScale) {
  TestConnection a(2, 2), b(2, 2);
  a.connection.SetIdentity();
  a.connection.SetScale(0.5f);
  ASSERT_EQ(b.connection.CopyFrom(a.connection), kAudioOk);
  EXPECT_EQ(b.connection.GetScale(), 0.5f);
  // Changing the scale from 1 to 0.5 started a ramp in a, and b takes it over with all 64 samples
  // left and the same step.
  EXPECT_EQ(b.connection.GetRampRemaining(), 64);
  EXPECT_EQ(b.connection.GetDelta(0, 0), a.connection.GetDelta(0, 0));
  // Targets are kept without the scale, so this one reads 1 although the level heading for it ends
  // at 0.5.
  EXPECT_EQ(b.connection.GetTarget(1, 1), 1.0f);
}

struct PassCase {
  const char* name;
  int32_t inputs;
  int32_t delivered;
  int32_t wanted;
  float scale;
  // When false, SetLevels is not called at all, which covers a connection whose levels were never
  // set.
  bool levels;  // an explicit identity set
  bool needsMix;
};

class ConnectionPassThrough : public ::testing::TestWithParam<PassCase> {};

TEST_P(ConnectionPassThrough, CopiesNothingOnlyWhenNothingChanges) {
  const PassCase& c = GetParam();
  TestConnection t(2, 2);
  if (c.levels) {
    const float identity[4] = {1, 0, 0, 1};
    t.connection.SetLevels(identity, 2);
    t.connection.FinishRamp();
  }
  // Comes after FinishRamp, so a scale other than 1 leaves a new ramp pending when NeedsMix is
  // asked.
  t.connection.SetScale(c.scale);
  EXPECT_EQ(t.connection.NeedsMix(c.inputs, c.delivered, c.wanted), c.needsMix);
}

// Mixing can be skipped only for a single input with matching channel counts, a scale of 1 and
// levels that are unset or the identity. Each of the last three cases breaks one of these
// conditions.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionPassThrough,
    ::testing::Values(PassCase{"SingleInputUnset", 1, 2, 2, 1.0f, false, false},
                    PassCase{"SingleInputIdentity", 1, 2, 2, 1.0f, true, false},
                    PassCase{"TwoInputs", 2, 2, 2, 1.0f, true, true},
                    PassCase{"HalfScale", 1, 2, 2, 0.5f, false, true},
                    PassCase{"ChannelsDiffer", 1, 1, 2, 1.0f, false, true}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST(DspConnection, ReportsItsSizeAsConnectionMemory) {
  MemoryUsageTracker tracker;
  DspConnection c;
  c.GetMemoryUsed(&tracker);
  // This connection has no rows assigned, so the report covers the object alone and no level
  // storage.
  EXPECT_EQ(tracker.Sum(kMemoryTypeConnections, 0), static_cast<int64_t>(sizeof(DspConnection)));
}

}  // namespace
}  // namespace orrery::dsp_connection_tests
