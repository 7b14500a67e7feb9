// The channel delay and the chorus on the graph: per-channel delays in
// samples and their clamp to the maximum, the rebuilt line of a new channel
// count, wide blocks; the chorus against the per-frame arithmetic worked
// out here (16-bit line, three taps from the cosine table, feedback,
// saturation).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EffectUnitHarness.h"
#include "audio/engine/dsp/DspChorus.h"
#include "audio/engine/dsp/DspMultiChannelDelay.h"

namespace orrery::dsp_delay_chorus_tests {
namespace {

using testing::EffectUnitFixture;

class ChannelDelayTest : public EffectUnitFixture {};

// Where the impulse of each channel came out (-1: nowhere).
std::vector<int64_t> ImpulseFrames(const std::vector<float>& out, int32_t channels) {
  std::vector<int64_t> at(channels, -1);
  for (size_t f = 0; f < out.size() / channels; ++f)
    for (int32_t c = 0; c < channels; ++c)
      if (out[f * channels + c] != 0.0f) {
        EXPECT_EQ(at[c], -1) << "a second sample on channel " << c;
        at[c] = static_cast<int64_t>(f);
      }
  return at;
}

TEST_F(ChannelDelayTest, EachChannelIsDelayedByItsOwnTimeInSamples) {
  DspNode* unit = MakeUnit(kDspTypeMultiChannelDelay);
  ASSERT_NE(unit, nullptr);
  // Parameter 16 is the maximum delay in milliseconds and 0 to 15 are the delays of the single
  // channels; 20 leaves room for the longest delay below.
  Set(unit, 16, 20.0f);
  const float delays[4] = {0.0f, 1.0f, 2.51f, 20.0f};
  for (int c = 0; c < 4; ++c) Set(unit, c, delays[c]);
  const std::vector<int64_t> at = ImpulseFrames(Run(unit, testing::Impulse(2048, 4), 4), 4);
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(at[c], static_cast<int64_t>(std::trunc(delays[c] * 48000.0 * 0.001 + 0.5))) << c;
  EXPECT_EQ(at[3], 960);
  // One frame more than the longest delay of 960, since the line must hold the current frame as
  // well; by the same count a maximum of 0 still needs one frame.
  EXPECT_EQ(MultiChannelDelayLineFrames(48000, 20.0f), 961);
}

TEST_F(ChannelDelayTest, ADelayAboveTheMaximumIsClampedAndReadsBackClamped) {
  DspNode* unit = MakeUnit(kDspTypeMultiChannelDelay);
  ASSERT_NE(unit, nullptr);
  Set(unit, 16, 10.0f);
  Set(unit, 0, 50.0f);
  Set(unit, 1, 4.0f);
  const std::vector<int64_t> at = ImpulseFrames(Run(unit, testing::Impulse(1024, 2), 2), 2);
  // The 50 ms asked for became the 10 ms maximum, 480 frames; the 4 ms on channel 1 are within it
  // and stay 192.
  EXPECT_EQ(at[0], 480);
  EXPECT_EQ(at[1], 192);
  EXPECT_EQ(Get(unit, 0), 10.0f);
  // A lower maximum takes a longer delay down with it (the reads stay
  // inside the new line).
  Set(unit, 16, 2.0f);
  // The first run lasted 1024 frames, well beyond the 480-frame delay, so its impulse has left the
  // line and cannot turn up as a second sample here.
  const std::vector<int64_t> after = ImpulseFrames(Run(unit, testing::Impulse(512, 2), 2), 2);
  EXPECT_EQ(after[0], 96);
  EXPECT_EQ(after[1], 96);
  EXPECT_EQ(Get(unit, 1), 2.0f);
}

TEST_F(ChannelDelayTest, AMaximumOfZeroGivesAOneFrameLineWithNoDelay) {
  DspNode* unit = MakeUnit(kDspTypeMultiChannelDelay);
  ASSERT_NE(unit, nullptr);
  Set(unit, 16, 0.0f);
  Set(unit, 0, 3.0f);
  const std::vector<float> in = testing::Noise(1024, 2, 0.5f, 2);
  EXPECT_EQ(Run(unit, in, 2), in);
  EXPECT_EQ(FieldsOf<MultiChannelDelayFields>(unit)->lineFrames, 1);
  EXPECT_EQ(Get(unit, 0), 0.0f);
}

TEST_F(ChannelDelayTest, AStereoToSixChannelChangeRebuildsTheLineWithSilenceForTheFirstDelay) {
  DspNode* unit = MakeUnit(kDspTypeMultiChannelDelay);
  ASSERT_NE(unit, nullptr);
  Set(unit, 16, 10.0f);
  // 5 ms are 240 frames. All six delays are set before the stereo run, so only the channel count
  // changes between the two runs.
  for (int c = 0; c < 6; ++c) Set(unit, c, 5.0f);
  Run(unit, testing::Noise(1024, 2, 0.5f, 6), 2);
  const std::vector<float> in = testing::Noise(1024, 6, 0.5f, 7);
  const std::vector<float> out = Run(unit, in, 6);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(FieldsOf<MultiChannelDelayFields>(unit)->lineChannels, 6);
  // Noise from the stereo run still in the line would come out in these 240 frames, so exact
  // silence shows that the line was cleared.
  for (size_t f = 0; f < 240; ++f)
    for (int c = 0; c < 6; ++c) ASSERT_EQ(out[f * 6 + c], 0.0f) << f;
  for (size_t f = 240; f < 1024; ++f)
    for (int c = 0; c < 6; ++c) ASSERT_EQ(out[f * 6 + c], in[(f - 240) * 6 + c]) << f;
}

TEST_F(ChannelDelayTest, BlocksOfMoreThanSixteenChannelsPassUnchanged) {
  DspNode* unit = MakeUnit(kDspTypeMultiChannelDelay);
  ASSERT_NE(unit, nullptr);
  // Each of the sixteen delays is non-zero, so an unchanged output cannot be the effect of a delay
  // of 0.
  for (int c = 0; c < 16; ++c) Set(unit, c, 1.0f);
  const std::vector<float> in = testing::Noise(128, 24, 0.5f, 8);
  std::vector<float> out;
  ASSERT_EQ(ReadDirect(unit, in, &out, 24), kAudioOk);
  EXPECT_EQ(out, in);
  // Indices beyond the table change nothing and read nothing.
  EXPECT_EQ(unit->description.setParameter(unit, 17, 4.0f), kAudioOk);
  EXPECT_EQ(unit->description.setParameter(unit, -2, 4.0f), kAudioOk);
  float value = 9.0f;
  EXPECT_EQ(unit->description.getParameter(unit, 30, &value, nullptr), kAudioOk);
  EXPECT_EQ(value, 9.0f);
}

TEST_F(ChannelDelayTest, AMaskedChannelIsStillDelayedWhileAnyBitIsSet) {
  DspNode* unit = MakeUnit(kDspTypeMultiChannelDelay);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, 2.0f);
  Set(unit, 1, 2.0f);
  // Only channel 0's bit is set, yet channel 1 must come out 2 ms, or 96 frames, late as well, so
  // the two stay aligned.
  ASSERT_EQ(unit->SetChannelMask(0b01), kAudioOk);
  const std::vector<int64_t> at = ImpulseFrames(Run(unit, testing::Impulse(512, 2), 2), 2);
  EXPECT_EQ(at[0], 96);
  EXPECT_EQ(at[1], 96);
}

// ---------------------------------------------------------------- chorus

struct ChorusSettings {
  float dry = 0.5f, wet1 = 0.3f, wet2 = 0.4f, wet3 = 0.5f;
  float delayMs = 10.0f, rateHz = 3.0f, depth = 0.4f, feedback = 0.3f;
};

// The per-frame arithmetic of the chorus, written out plainly.
std::vector<float> ChorusReference(const std::vector<float>& in, int32_t channels, const ChorusSettings& s) {
  std::vector<float> table(8192);
  // A quarter of a cosine cycle in 8192 steps, from 0 to just short of pi / 2; the other three
  // quarters follow by mirroring and changing sign.
  for (int i = 0; i < 8192; ++i) table[i] = static_cast<float>(std::cos(i * 3.14159265358979323846 / 16384.0));
  auto osc = [&](float x) {
    // x is in cycles and one cycle is 32768 steps. Cosine is even, so a negative x may drop its
    // sign, and the mask then folds whole cycles away: -0.2 and 0.2 both give step 6553.
    int32_t i = static_cast<int32_t>(x * 32768.0f);
    i = (i < 0 ? -i : i) & 0x7FFF;
    const int32_t q = i >> 13, j = i & 8191;
    // For x = 0.3 the step is 9830, quarter 1 at offset 1638, which reads -table[6553], about
    // -0.309. The mirrored quarters start at 8191 and not 8192, so they are one step off: x = 0.25
    // gives about -0.00019 instead of 0.
    return q == 0 ? table[j] : q == 1 ? -table[8191 - j] : q == 2 ? -table[j] : table[8191 - j];
  };
  // The line is twice the delay because the taps rest at its middle: 10 ms are 480 frames, so L is
  // 960. The minimum of 4 keeps the modulus and the half-line usable when the delay is 0.
  uint32_t L = 2u * static_cast<uint32_t>(48000.0f * s.delayMs / 1000.0f);
  if (L < 4) L = 4;
  // One frame beyond L holds a copy of frame 0, so that interpolating from p = L - 1 can read p +
  // 1 without wrapping.
  std::vector<int16_t> line((L + 1) * channels, 0);
  float tap[3] = {0, 0, 0};
  float phase = 0;
  const float step = s.rateHz / 48000.0f;
  uint32_t w = 0;
  std::vector<float> out(in.size());
  const float wet[3] = {s.wet1, s.wet2, s.wet3};
  for (size_t f = 0; f < in.size() / channels; ++f) {
    uint32_t p[3];
    float frac[3];
    for (int k = 0; k < 3; ++k) {
      const float whole = std::trunc(tap[k]);
      // The tap is added to the write position, so in this ring it reads a frame L - tap old; at
      // the resting point L / 2 both views agree. At full depth a tap reaches 1.5 * L, which the
      // modulus brings back into the line.
      p[k] = (static_cast<uint32_t>(whole) + w) % L;
      frac[k] = tap[k] - whole;
    }
    for (int32_t c = 0; c < channels; ++c) {
      const float x = in[f * channels + c];
      // The sum is kept on the 16-bit scale of the line, so the stored samples can be added
      // directly; the division by 32768 at the output undoes it.
      float d = s.dry * x * 32768.0f;
      for (int k = 0; k < 3; ++k) {
        const float t = static_cast<float>(line[p[k] * channels + c]) * (1.0f - frac[k]) +
                        static_cast<float>(line[(p[k] + 1) * channels + c]) * frac[k];
        d += wet[k] * t;
      }
      // The feedback takes the whole mix, dry part included, and not the delayed part alone.
      const float v = s.feedback * d + x * 32767.0f;
      // The limit must come before the cast, since converting a float outside the int16_t range is
      // undefined: 40000 is stored as 32767. Within the range the cast truncates toward zero.
      line[w * channels + c] = v < -32768.0f ? -32768 : v > 32767.0f ? 32767 : static_cast<int16_t>(v);
      out[f * channels + c] = d / 32768.0f;
    }
    // The copy at L is renewed whenever frame 0 is written, after all channels are stored and
    // before w moves on.
    if (w == 0)
      for (int32_t c = 0; c < channels; ++c) line[L * channels + c] = line[c];
    if (++w == L) w = 0;
    // The taps set here serve the next frame; the very first one runs with all three at 0. With L
    // = 960 and depth 0.4 the span is 192, so each tap moves between 480 and 864, the three of
    // them a quarter cycle apart.
    const float span = static_cast<float>(L) * (s.depth * 0.5f);
    const float half = static_cast<float>(L / 2);
    tap[0] = half + span * (1.0f + osc(phase - 0.25f));
    tap[1] = half + span * (1.0f + osc(phase));
    tap[2] = half + span * (1.0f + osc(phase + 0.5f - 0.25f));
    phase += step;
    if (phase >= 1.0f) phase -= std::floor(phase);
  }
  return out;
}

class ChorusTest : public EffectUnitFixture {
 protected:
  DspNode* MakeChorus(const ChorusSettings& s) {
    DspNode* unit = MakeUnit(kDspTypeChorus);
    if (unit == nullptr) return nullptr;
    // The order is the unit's parameter order, since the position in this array is the index
    // handed to Set.
    const float values[8] = {s.dry, s.wet1, s.wet2, s.wet3, s.delayMs, s.rateHz, s.depth, s.feedback};
    for (int i = 0; i < 8; ++i) Set(unit, i, values[i]);
    return unit;
  }
};

struct ChorusCase {
  const char* name;
  ChorusSettings settings;
  float amplitude;
};

class ChorusOutputTest : public ChorusTest, public ::testing::WithParamInterface<ChorusCase> {};

TEST_P(ChorusOutputTest, TheOutputEqualsThePerFrameArithmetic) {
  DspNode* unit = MakeChorus(GetParam().settings);
  ASSERT_NE(unit, nullptr);
  std::vector<float> in = testing::Sine(330.0, GetParam().amplitude, 12000, 2);
  const std::vector<float> noise = testing::Noise(12000, 2, GetParam().amplitude, 23);
  // Half sine and half noise keep the peak at the given amplitude; the saturating case passes 2.0
  // so that the input itself goes beyond full scale.
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * (in[i] + noise[i]);
  // 12000 frames take a 960-frame line round more than twelve times and, at 15 Hz, the oscillator
  // through 3.75 cycles, so both wraps are covered.
  const std::vector<float> out = Run(unit, in, 2);
  ASSERT_EQ(out.size(), in.size());
  const std::vector<float> expected = ChorusReference(in, 2, GetParam().settings);
  // ASSERT_FLOAT_EQ allows only 4 units in the last place, so the reference has to stay in float
  // with the same order of operations as the unit.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], expected[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ChorusOutputTest,
    ::testing::Values(ChorusCase{"Moving", ChorusSettings{}, 0.8f},
                      ChorusCase{"FastAndDeep", ChorusSettings{0.2f, 1.0f, 0.0f, 0.7f, 30.0f, 15.0f, 1.0f, 0.0f}, 0.8f},
                      ChorusCase{"SaturatingFeedback", ChorusSettings{1.0f, 1.0f, 1.0f, 1.0f, 5.0f, 1.0f, 0.2f, 1.0f}, 2.0f},
                      ChorusCase{"ZeroDelay", ChorusSettings{0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 2.0f, 0.5f, 0.5f}, 0.8f}),
    [](const ::testing::TestParamInfo<ChorusCase>& info) { return std::string(info.param.name); });

TEST_F(ChorusTest, ADelayOfZeroGivesAFourFrameLineAndDepthZeroKeepsTheTapsAtHalfTheLine) {
  ChorusSettings s;
  s.delayMs = 0.0f;
  s.depth = 0.0f;
  DspNode* unit = MakeChorus(s);
  ASSERT_NE(unit, nullptr);
  ChorusFields* f = FieldsOf<ChorusFields>(unit);
  EXPECT_EQ(f->lineLength, 4u);
  Set(unit, 4, 20.0f);
  // The new length, 2 * 960 frames for 20 ms, is already in force after Set, before any block has
  // been processed.
  EXPECT_EQ(f->lineLength, 1920u);
  Run(unit, testing::Noise(1024, 2, 0.5f, 3), 2);
  // With depth 0 the span is 0, so the oscillator drops out and each tap sits at exactly 1920 / 2.
  for (float tap : f->tapDelay) EXPECT_EQ(tap, 960.0f);
  EXPECT_GE(f->phase, 0.0f);
  EXPECT_LT(f->phase, 1.0f);
}

TEST_F(ChorusTest, TheOscillatorPhaseStaysWithinOneCycleAndMatchesTheCosine) {
  ChorusSettings s;
  s.rateHz = 20.0f;
  DspNode* unit = MakeChorus(s);
  ASSERT_NE(unit, nullptr);
  ChorusFields* f = FieldsOf<ChorusFields>(unit);
  for (float x : {0.0f, 0.1f, 0.25f, 0.3f, 0.5f, 0.77f, 0.99f, -0.2f})
    EXPECT_NEAR(ChorusOscillator(f, x), std::cos(2 * testing::kTestPi * x), 2e-4) << x;
  // 8 * 4096 frames at 20 Hz are more than 13 cycles, so the phase has to wrap many times.
  for (int i = 0; i < 8; ++i) {
    Run(unit, testing::Noise(4096, 2, 0.1f, i), 2);
    EXPECT_GE(f->phase, 0.0f);
    EXPECT_LT(f->phase, 1.0f);
  }
}

TEST_F(ChorusTest, AReEnabledChannelStartsFromASilentLine) {
  ChorusSettings s;
  // With no dry signal, no feedback and still taps, whatever comes out can only be what the line
  // holds.
  s.dry = 0.0f;
  s.depth = 0.0f;
  s.feedback = 0.0f;
  s.delayMs = 5.0f;  // the taps sit 240 frames back
  DspNode* unit = MakeChorus(s);
  ASSERT_NE(unit, nullptr);
  Run(unit, std::vector<float>(2 * 256, 0.5f), 2);
  ASSERT_EQ(unit->SetChannelMask(0b10), kAudioOk);
  Run(unit, std::vector<float>(2 * 256, 0.0f), 2);
  ASSERT_EQ(unit->SetChannelMask(0b11), kAudioOk);
  // Channel 1 still hears what went in before; channel 0's line was cleared.
  const std::vector<float> out = Run(unit, std::vector<float>(2 * 256, 0.0f), 2);
  float zeroLoudest = 0.0f;
  // By the reference's arithmetic this run starts at slot 32 of a 480-frame line, and from its
  // frame 208 on the taps cross slots 0 to 31. Those took 0.5 in the first run, so old input left
  // on channel 0 would be heard there.
  for (size_t f = 0; f < 256; ++f) zeroLoudest = std::max(zeroLoudest, std::fabs(out[f * 2]));
  EXPECT_EQ(zeroLoudest, 0.0f);
}

TEST_F(ChorusTest, IndicesOutsideTheTableChangeNothing) {
  DspNode* unit = MakeChorus(ChorusSettings{});
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->description.setParameter(unit, 8, 1.0f), kAudioOk);
  EXPECT_EQ(unit->description.setParameter(unit, -1, 1.0f), kAudioOk);
  float value = 4.0f;
  EXPECT_EQ(unit->description.getParameter(unit, 8, &value, nullptr), kAudioOk);
  EXPECT_EQ(value, 4.0f);
  Set(unit, 4, INFINITY);
  EXPECT_EQ(Get(unit, 4), kChorusMaxDelayMs);
  // The longest line of the widest block still fits the buffer.
  const ChorusFields* f = FieldsOf<ChorusFields>(unit);
  // Eight channels of two-byte samples, with the extra frame behind the line counted in.
  EXPECT_LE((f->lineLength + 1) * 8u * 2u, f->bufferBytes);
}

}  // namespace
}  // namespace orrery::dsp_delay_chorus_tests
