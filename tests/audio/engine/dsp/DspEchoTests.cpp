// The echo and two-channel echo units on the graph: impulse responses with
// the 16-bit line's quantisation and saturation, the deferred update, which
// changes keep the tail, blocks wider than the line, the empty line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EffectUnitHarness.h"
#include "audio/engine/dsp/DspEcho.h"

namespace orrery::dsp_echo_tests {
namespace {

using testing::EffectUnitFixture;

class EchoTest : public EffectUnitFixture {
 protected:
  // Sets every parameter but index 2, the line's channel count, which stays at its default. The
  // settings are only pending when this returns, so a test that looks at the unit's fields must
  // call Flush first. A null unit goes back to the caller, whose ASSERT_NE ends the test.
  DspNode* MakeEcho(float delayMs, float decay, float dry, float wet) {
    DspNode* unit = MakeUnit(kDspTypeEcho);
    if (unit == nullptr) return nullptr;
    Set(unit, 0, delayMs);
    Set(unit, 1, decay);
    Set(unit, 3, dry);
    Set(unit, 4, wet);
    return unit;
  }
};

// The 16-bit form of the line, as this test reads the rule.
int16_t Stored(float v) {
  // Values beyond full scale clamp to the ends of the 16-bit range, because a plain cast would be
  // out of range. The ends differ: above 1 gives 32767, below -1 gives -32768, while exactly -1
  // goes through the scaling and gives -32767.
  if (v > 1.0f) return 32767;
  if (v < -1.0f) return -32768;
  // Truncation is towards zero, so a decaying tail shrinks to exact silence instead of sticking at
  // one step.
  return static_cast<int16_t>(std::trunc(v * 32767.0f));
}

// The echo worked out frame by frame on a line of `frames` frames.
std::vector<float> EchoReference(const std::vector<float>& in, int32_t channels, size_t frames, float decay,
                                 float dry, float wet) {
  // A ring of interleaved frames that starts silent. `frames` must be at least 1, since slot w is
  // read before the wrap is checked.
  std::vector<int16_t> line(frames * channels, 0);
  std::vector<float> out(in.size());
  size_t w = 0;
  for (size_t f = 0; f < in.size() / channels; ++f) {
    for (int32_t c = 0; c < channels; ++c) {
      const float x = in[f * channels + c];
      // Slot w still holds what was written `frames` frames ago, so it has to be read before the
      // store below replaces it. Writing scales by 32767 and reading by 32768, so a full-scale
      // sample comes back as 32767/32768.
      const float y = static_cast<float>(line[w * channels + c]) / 32768.0f;
      out[f * channels + c] = wet * y + dry * x;
      // Only the input and the decayed echo enter the line; the wet and dry levels shape the
      // output alone and do not build up from pass to pass.
      line[w * channels + c] = Stored(x + decay * y);
    }
    if (++w == frames) w = 0;
  }
  return out;
}

TEST_F(EchoTest, TheImpulseResponseEchoesAtTheDelayInFramesAndDecaysThroughTheSixteenBitLine) {
  DspNode* unit = MakeEcho(100.0f, 0.5f, 1.0f, 0.7f);
  ASSERT_NE(unit, nullptr);
  const size_t delay = EchoLineFrames(48000, 100.0f);
  ASSERT_EQ(delay, 4800u);
  // Long enough for four echoes, at frames 4800, 9600, 14400 and 19200.
  const std::vector<float> in = testing::Impulse(4 * delay + 10, 2);
  const std::vector<float> out = Run(unit, in, 2);
  ASSERT_EQ(out.size(), in.size());
  const std::vector<float> expected = EchoReference(in, 2, delay, 0.5f, 1.0f, 0.7f);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], expected[i]) << i;
  // The first echo: wet x the full-scale sample; the next: its decay, stored again.
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  for (size_t f = 1; f < delay; ++f) ASSERT_EQ(out[f * 2], 0.0f) << f;
  EXPECT_FLOAT_EQ(out[delay * 2], 0.7f * 32767.0f / 32768.0f);
  // The second echo has been through the 16-bit form twice: 0.5 * 32767/32768 scales to just over
  // 16383, is stored as 16383 and read back as 16383/32768, slightly under a half.
  const float second = static_cast<float>(Stored(0.5f * 32767.0f / 32768.0f)) / 32768.0f;
  EXPECT_FLOAT_EQ(out[2 * delay * 2], 0.7f * second);
  EXPECT_FLOAT_EQ(out[2 * delay * 2 + 1], 0.7f * second);
}

TEST_F(EchoTest, ALoudFeedbackSaturatesAtFullScaleAndNeverWraps) {
  DspNode* unit = MakeEcho(10.0f, 1.0f, 1.0f, 1.0f);
  ASSERT_NE(unit, nullptr);
  const size_t delay = EchoLineFrames(48000, 10.0f);
  // Four delays of stereo at a constant level, one per pass of the line. The first pass stores 0.9
  // as 29490; the second adds 0.9 to that echo, gets about 1.8 and clamps.
  std::vector<float> in(2 * delay * 4, 0.9f);
  // Channel 1 runs negative, so both ends of the clamp are reached.
  for (size_t i = 1; i < in.size(); i += 2) in[i] = -0.9f;
  const std::vector<float> out = Run(unit, in, 2);
  ASSERT_EQ(out.size(), in.size());
  const std::vector<float> expected = EchoReference(in, 2, delay, 1.0f, 1.0f, 1.0f);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], expected[i]) << i;
  // From the third pass the line holds full scale: 0.9 + 32767/32768 and
  // -0.9 - 1 (a wrapped line would flip their signs).
  EXPECT_FLOAT_EQ(out[(3 * delay) * 2], 0.9f + 32767.0f / 32768.0f);
  EXPECT_FLOAT_EQ(out[(3 * delay) * 2 + 1], -0.9f - 1.0f);
}

TEST_F(EchoTest, ChangesWaitForTheMixersDeferredUpdate) {
  DspNode* unit = MakeEcho(100.0f, 0.5f, 1.0f, 1.0f);
  ASSERT_NE(unit, nullptr);
  // Brings the four starting settings into effect, so that only the three changes below are
  // pending when they are counted.
  Flush();
  // Get answers with the pending value, so the fields are read directly to see what the unit is
  // working with.
  EchoFields* f = FieldsOf<EchoFields>(unit);
  ASSERT_EQ(f->delayMs, 100.0f);
  Set(unit, 0, 250.0f);
  Set(unit, 1, 0.25f);
  Set(unit, 4, 0.5f);
  // Stored as pending and read back so; what read uses is unchanged.
  EXPECT_EQ(Get(unit, 0), 250.0f);
  EXPECT_EQ(Get(unit, 1), 0.25f);
  EXPECT_EQ(f->delayMs, 100.0f);
  EXPECT_EQ(f->decay, 0.5f);
  EXPECT_EQ(f->wetMix, 1.0f);
  // Still the line of 100 ms; 250 ms needs 12000 frames, and the line is rebuilt only by the Flush
  // below.
  EXPECT_EQ(f->lineLength, 4800u);
  EXPECT_EQ(system_->GetDspGraph()->CountPending(), 3);
  Flush();
  EXPECT_EQ(f->delayMs, 250.0f);
  EXPECT_EQ(f->decay, 0.25f);
  EXPECT_EQ(f->wetMix, 0.5f);
  EXPECT_EQ(f->lineLength, 12000u);
}

struct TailCase {
  const char* name;
  int32_t index;
  float value;
  // Whether audio already in the line must still be heard after the change.
  bool keepsTail;
};

class EchoTailTest : public EchoTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(EchoTailTest, ADelayOrChannelChangeDropsTheTailWhileLevelsKeepIt) {
  DspNode* unit = MakeEcho(50.0f, 0.5f, 1.0f, 1.0f);
  ASSERT_NE(unit, nullptr);
  const size_t delay = EchoLineFrames(48000, 50.0f);
  // The impulse goes in; half the delay later the setting changes.
  std::vector<float> first = testing::Impulse(delay / 2, 2);
  Run(unit, first, 2);
  Set(unit, GetParam().index, GetParam().value);
  // 2 * delay counts samples, so this is one delay of stereo silence. With no input the dry level
  // adds nothing, and whatever is heard comes from the line.
  const std::vector<float> out = Run(unit, std::vector<float>(2 * delay, 0.0f), 2);
  ASSERT_EQ(out.size(), 2 * delay);
  // The echo of the impulse would come delay - delay/2 frames into this run.
  float loudest = 0.0f;
  for (float v : out) loudest = std::max(loudest, std::fabs(v));
  // A kept echo is about 0.8 at the lowest, in the Wet case, so 0.1 leaves wide room. A dropped
  // tail must be exactly zero.
  if (GetParam().keepsTail)
    EXPECT_GT(loudest, 0.1f);
  else
    EXPECT_EQ(loudest, 0.0f);
}

// LineChannels drops the tail even though stereo fits the new line as well, because the line is
// rebuilt. SameDelay sets the value already in use and must not rebuild anything.
INSTANTIATE_TEST_SUITE_P(Settings, EchoTailTest,
                         ::testing::Values(TailCase{"Delay", 0, 60.0f, false},
                                           TailCase{"LineChannels", 2, 4.0f, false},
                                           TailCase{"Decay", 1, 0.9f, true},
                                           TailCase{"Dry", 3, 0.2f, true},
                                           TailCase{"Wet", 4, 0.8f, true},
                                           TailCase{"SameDelay", 0, 50.0f, true}),
                         [](const ::testing::TestParamInfo<TailCase>& info) { return std::string(info.param.name); });

TEST_F(EchoTest, ABlockWiderThanTheLinePassesAndTheOverrideHoldsOverLaterSettings) {
  DspNode* unit = MakeEcho(20.0f, 0.5f, 1.0f, 1.0f);
  ASSERT_NE(unit, nullptr);
  Set(unit, 2, 2.0f);
  Set(unit, 1, 0.6f);  // a later setting keeps the two-channel line
  Flush();
  EXPECT_EQ(FieldsOf<EchoFields>(unit)->lineChannels, 2);
  EXPECT_EQ(Get(unit, 2), 2.0f);
  // The line has two channels and the block four. The block runs past 960 frames, the 20 ms delay,
  // so an echo would show up as a difference from the input.
  const std::vector<float> wide = testing::Impulse(4000, 4);
  EXPECT_EQ(Run(unit, wide, 4), wide);
  // Two channels fit and echo.
  const std::vector<float> out = Run(unit, testing::Impulse(4000, 2), 2);
  EXPECT_GT(out[960 * 2], 0.9f);
  // 0 goes back to the system's channel count (8 here).
  Set(unit, 2, 0.0f);
  Flush();
  EXPECT_EQ(FieldsOf<EchoFields>(unit)->lineChannels, 8);
}

TEST_F(EchoTest, ADelayShorterThanAFrameGivesAnEmptyLineThatHandsAudioThrough) {
  // 0.01 ms at 48 kHz is 0.48 of a frame, which comes to no whole frame.
  DspNode* unit = MakeEcho(0.01f, 0.5f, 1.0f, 1.0f);
  ASSERT_NE(unit, nullptr);
  Flush();
  EXPECT_EQ(FieldsOf<EchoFields>(unit)->lineLength, 0u);
  const std::vector<float> in = testing::Noise(1000, 2, 0.5f, 3);
  EXPECT_EQ(Run(unit, in, 2), in);
  Set(unit, 0, 0.0f);
  EXPECT_EQ(Run(unit, in, 2), in);
}

TEST_F(EchoTest, AChannelTurnedOffAndOnAgainRestartsFromASilentLine) {
  DspNode* unit = MakeEcho(20.0f, 0.5f, 1.0f, 1.0f);
  ASSERT_NE(unit, nullptr);
  // Runs are whole blocks of the graph (256 frames).
  Run(unit, testing::Impulse(256, 2), 2);
  // Channel 0 is off for one block, and turning it off is what costs it its history; channel 1
  // keeps running.
  ASSERT_EQ(unit->SetChannelMask(0b10), kAudioOk);
  Run(unit, std::vector<float>(2 * 256, 0.0f), 2);
  ASSERT_EQ(unit->SetChannelMask(0b11), kAudioOk);
  const std::vector<float> out = Run(unit, std::vector<float>(2 * 1024, 0.0f), 2);
  // The impulse's echo (frame 960) is gone from channel 0 only.
  EXPECT_EQ(out[(960 - 512) * 2], 0.0f);
  EXPECT_GT(out[(960 - 512) * 2 + 1], 0.9f);
}

TEST_F(EchoTest, IndicesOutsideTheTableAreRefused) {
  DspNode* unit = MakeUnit(kDspTypeEcho);
  ASSERT_NE(unit, nullptr);
  // The node and the unit's own callback are checked separately, since a caller can reach either.
  EXPECT_EQ(unit->SetParameter(5, 1.0f), kAudioInvalidArgument);
  EXPECT_EQ(unit->SetParameter(-1, 1.0f), kAudioInvalidArgument);
  EXPECT_EQ(unit->description.setParameter(unit, 9, 1.0f), kAudioInvalidArgument);
  EXPECT_EQ(unit->description.setParameter(unit, -3, 1.0f), kAudioInvalidArgument);
  float value = 5.0f;
  // Reading an unknown index is no error here: it returns kAudioOk and leaves the caller's value
  // alone, which the preset 5 shows.
  EXPECT_EQ(unit->description.getParameter(unit, 12, &value, nullptr), kAudioOk);
  EXPECT_EQ(value, 5.0f);
  // Hostile values are kept to the table's ranges.
  Set(unit, 0, INFINITY);
  Set(unit, 2, 1.0e9f);
  Set(unit, 1, NAN);
  Flush();
  EXPECT_EQ(Get(unit, 0), 5000.0f);
  EXPECT_EQ(Get(unit, 2), 16.0f);
  EXPECT_EQ(Get(unit, 1), 0.0f);
  EXPECT_EQ(FieldsOf<EchoFields>(unit)->lineChannels, 16);
}

// ---------------------------------------------------------------- two-channel echo

TEST_F(EchoTest, TheTwoChannelEchoProcessesChannelsZeroAndOneAndCopiesTheRest) {
  DspNode* unit = MakeUnit(kDspTypeTwoChannelEcho);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, 40.0f);  // wet %
  Set(unit, 1, 50.0f);  // feedback %
  Set(unit, 2, 10.0f);  // left ms
  Set(unit, 3, 25.0f);  // right ms
  EXPECT_EQ(Get(unit, 0), 40.0f);
  EXPECT_EQ(Get(unit, 3), 25.0f);
  const std::vector<float> in = testing::Noise(3000, 6, 0.5f, 13);
  const std::vector<float> out = Run(unit, in, 6);
  ASSERT_EQ(out.size(), in.size());
  // 480 and 1200 frames. The unequal lengths would expose a swap of the two delays, and 3000
  // frames take each line round more than once.
  const size_t lengths[2] = {EchoLineFrames(48000, 10.0f), EchoLineFrames(48000, 25.0f)};
  ASSERT_EQ(lengths[0], 480u);
  ASSERT_EQ(lengths[1], 1200u);
  for (int32_t c = 0; c < 2; ++c) {
    // This unit's line is checked as plain float, with no 16-bit rounding and no clamp, unlike the
    // echo above.
    std::vector<float> line(lengths[c], 0.0f);
    size_t w = 0;
    for (size_t f = 0; f < 3000; ++f) {
      const float x = in[f * 6 + c];
      // Wet is a crossfade: at 40 % the input keeps 0.6 and the echo gets 0.4. The line must be
      // read here before the next statement overwrites the slot.
      const float expected = x * (1.0f - 0.4f) + 0.4f * line[w];
      line[w] = x + line[w] * 0.5f;
      if (++w == line.size()) w = 0;
      ASSERT_FLOAT_EQ(out[f * 6 + c], expected) << c << " " << f;
    }
  }
  for (size_t f = 0; f < 3000; ++f)
    for (int32_t c = 2; c < 6; ++c) ASSERT_EQ(out[f * 6 + c], in[f * 6 + c]);
}

TEST_F(EchoTest, TheTwoChannelEchoRebuildsBothLinesWhenEitherDelayChangesAndKeepsItsSwitch) {
  DspNode* unit = MakeUnit(kDspTypeTwoChannelEcho);
  ASSERT_NE(unit, nullptr);
  Set(unit, 2, 10.0f);
  Set(unit, 3, 10.0f);
  Run(unit, testing::Impulse(100, 2), 2);
  // Only the right delay changes, yet the left echo, due 480 frames after the impulse, must be
  // gone as well.
  Set(unit, 3, 12.0f);
  const std::vector<float> out = Run(unit, std::vector<float>(2 * 1000, 0.0f), 2);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  // The switch reads back as 0 or 1, whatever fraction was set.
  Set(unit, 4, 0.7f);
  EXPECT_EQ(Get(unit, 4), 1.0f);
  Set(unit, 4, 0.2f);
  EXPECT_EQ(Get(unit, 4), 0.0f);
  // Here the callback accepts an unknown index without effect, where the echo unit's callback
  // refuses it.
  EXPECT_EQ(unit->description.setParameter(unit, 40, 3.0f), kAudioOk);  // ignored
  EXPECT_EQ(Get(unit, 2), 10.0f);
}

}  // namespace
}  // namespace orrery::dsp_echo_tests
