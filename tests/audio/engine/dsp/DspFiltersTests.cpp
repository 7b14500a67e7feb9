// The four filter units on the graph: their coefficients against the
// design formulas, the gain a sine measures through them against the
// magnitude response of those coefficients, the glide of the 1%-plus-10-Hz
// rule, the edge settings, masked channels and the anti-denormal offset.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "EffectUnitHarness.h"
#include "audio/engine/dsp/DspFilters.h"

namespace orrery::dsp_filters_tests {
namespace {

using testing::EffectUnitFixture;
using testing::kTestPi;
using Complex = std::complex<double>;

// Shared base of the tests that need a unit on the graph. Design functions that need no unit are
// tested under FilterDesign without this fixture.
class FilterUnitTest : public EffectUnitFixture {};

// ---------------------------------------------------------------- responses computed here from the formulas

// A biquad b0 + b1 z^-1 + b2 z^-2 over a0 + a1 z^-1 + a2 z^-2 at f.
double BiquadMagnitude(double b0, double b1, double b2, double a0, double a1, double a2, double f,
                       double rate = 48000.0) {
  // z^-1 on the unit circle at f: 12 kHz at a rate of 48 kHz is a quarter turn, so z1 is -i.
  const Complex z1 = std::polar(1.0, -2.0 * kTestPi * f / rate);
  // A factor common to all six coefficients cancels in the quotient, so callers may pass them
  // without dividing by a0 first.
  return std::abs((b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1));
}

// Here q is a plain factor, not decibels: the gain at fc equals q. The numerator sums to zero at 0
// Hz, and at half the rate the gain is 1.
double HighPassMagnitude(double q, double fc, double f) {
  const double w = 2.0 * kTestPi * fc / 48000.0;
  const double alpha = std::sin(w) / (2.0 * q), cw = std::cos(w);
  return BiquadMagnitude((1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha, f);
}

// Two sections of 1 / (s^2 + (p / q) s + 1), pre-warped to fc and carried
// over by the bilinear transform.
double LowPass24Magnitude(double q, double fc, double f) {
  // T holds the sample rate, not the sample period.
  const double T = 48000.0;
  // Pre-warping makes the digital response meet the analogue one exactly at fc. For 1000 Hz it
  // gives about 6292 rad/s where 2 pi fc is 6283.
  const double wp = 2.0 * T * std::tan(kTestPi * fc / T);
  double magnitude = 1.0;
  // The dampings are about 0.765 and 1.848, the pair of a fourth-order Butterworth filter. Each
  // section's gain at fc is q / p, so the total there is q * q / 1.414: 0.707 for q = 1 and 6.36
  // for q = 3.
  for (double p : {2.0 * std::cos(3.0 * kTestPi / 8.0), 2.0 * std::cos(kTestPi / 8.0)}) {
    const double den2 = 1.0 / (wp * wp), den1 = p / q / wp;
    // s = 2T (1 - z^-1) / (1 + z^-1): numerator (1 + z^-1)^2, denominator
    // den2 4T^2 (1 - z^-1)^2 + den1 2T (1 - z^-1)(1 + z^-1) + (1 + z^-1)^2.
    const double a0 = 4 * den2 * T * T + 2 * den1 * T + 1;
    const double a1 = -8 * den2 * T * T + 2;
    const double a2 = 4 * den2 * T * T - 2 * den1 * T + 1;
    magnitude *= BiquadMagnitude(1, 2, 1, a0, a1, a2, f);
  }
  return magnitude;
}

double OnePoleMagnitude(double fc, double f) {
  const double fs = 48000.0;
  double a;
  // Up to 4800 Hz this is the RC smoothing factor, period / (period + RC). At 800 Hz it is about
  // 0.095.
  if (fc <= fs * 0.1) {
    a = (1 / fs) / (1 / fs + 1 / (2 * kTestPi * fc));
  } else {
    // k2 is the RC factor at exactly a tenth of the rate, about 0.386. Starting the line there
    // keeps the two branches continuous.
    const double k2 = 2 * kTestPi * 0.1 / (1 + 2 * kTestPi * 0.1);
    // Rises evenly from k2 at 4800 Hz to 1 at 22000 Hz; 9000 Hz gives about 0.536.
    a = (fc - fs * 0.1) / ((22000.0 - fs * 0.1) / (1 - k2)) + k2;
  }
  // The recursion is y = a x + (1 - a) y1, so the feedback moves to the denominator with its sign
  // turned.
  const double one = BiquadMagnitude(a, 0, 0, 1, -(1 - a), 0, f);
  // The unit runs two equal stages in series, so their gains multiply.
  return one * one;
}

// Writes the coefficients of y = a x + b y1 + c y2. The three sum to 1, so the gain at 0 Hz is 1
// whatever the resonance and cutoff.
void TwoPoleReference(double resonanceDb, double fc, double* a, double* b, double* c) {
  const double w = 2 * kTestPi * fc / 48000.0;
  // Resonance in decibels becomes a damping factor: 0 dB gives 1, 6 dB about 0.5, 24 dB about
  // 0.063.
  const double damp = std::pow(10.0, -resonanceDb / 20.0);
  double d = (1 - 2 * damp) * w;
  // This cap lies above the settings compared in these tests: 24 dB at 15000 Hz, the highest,
  // gives about 1.72.
  if (d > 2) d = 2;
  const double D = (2 * damp - d) / w, E = 1 / (w * w);
  *a = 1 / (1 + D + E);
  *b = (2 * E + D) * *a;
  *c = -E * *a;
}

double TwoPoleMagnitude(double resonanceDb, double fc, double f) {
  double a, b, c;
  TwoPoleReference(resonanceDb, fc, &a, &b, &c);
  // b and c are added in the recursion, so they enter the denominator negated.
  return BiquadMagnitude(a, 0, 0, 1, -b, -c, f);
}

// ---------------------------------------------------------------- coefficients

TEST(FilterDesign, HighPassCoefficientsFollowTheCookbookFormulas) {
  // At 18000 Hz the cosine is negative, so a1 changes sign within the range tested.
  for (double q : {1.0, 2.5, 10.0})
    for (double fc : {20.0, 440.0, 5000.0, 18000.0}) {
      const HighPassCoefficients k = HighPassDesign(static_cast<float>(q), static_cast<float>(fc), 48000);
      const double w = 2 * kTestPi * fc / 48000.0, alpha = std::sin(w) / (2 * q), cw = std::cos(w);
      EXPECT_FLOAT_EQ(k.b0, static_cast<float>((1 + cw) / 2));
      EXPECT_FLOAT_EQ(k.b1, static_cast<float>(-(1 + cw)));
      EXPECT_FLOAT_EQ(k.b2, static_cast<float>((1 + cw) / 2));
      // a0 is expected as 1 + alpha: the design returns its coefficients without dividing them by
      // a0.
      EXPECT_FLOAT_EQ(k.a0, static_cast<float>(1 + alpha));
      EXPECT_FLOAT_EQ(k.a1, static_cast<float>(-2 * cw));
      EXPECT_FLOAT_EQ(k.a2, static_cast<float>(1 - alpha));
    }
}

TEST_F(FilterUnitTest, LowPass24CoefficientsFollowThePrewarpedBilinearDesign) {
  DspNode* unit = MakeUnit(kDspTypeLowPass24);
  ASSERT_NE(unit, nullptr);
  // The design is called on the fields of a real unit, which bring their own rate and prototype
  // sections; the next test has to fill these by hand.
  LowPass24Fields* f = FieldsOf<LowPass24Fields>(unit);
  for (double q : {1.0, 3.0})
    for (double fc : {100.0, 1000.0, 12000.0}) {
      LowPass24Design(f, static_cast<float>(q), static_cast<float>(fc));
      const double T = 48000.0, wp = 2 * T * std::tan(kTestPi * fc / T);
      double total = 1.0;
      const double damping[2] = {2 * std::cos(3 * kTestPi / 8), 2 * std::cos(kTestPi / 8)};
      // c0 and c1 are the feedback terms divided by the section's leading denominator term, while
      // c2 and c3 are the numerator 2 and 1, left undivided. The division they lack is gathered in
      // the gains, one per section and their product in totalGain.
      for (int s = 0; s < 2; ++s) {
        const double den2 = 1 / (wp * wp), den1 = damping[s] / q / wp;
        const double denD = 4 * den2 * T * T + 2 * den1 * T + 1;
        total *= 1 / denD;
        EXPECT_FLOAT_EQ(f->section[s].c0, static_cast<float>((2 - 8 * den2 * T * T) / denD));
        EXPECT_FLOAT_EQ(f->section[s].c1, static_cast<float>((4 * den2 * T * T - 2 * den1 * T + 1) / denD));
        EXPECT_FLOAT_EQ(f->section[s].c2, 2.0f);
        EXPECT_FLOAT_EQ(f->section[s].c3, 1.0f);
        EXPECT_FLOAT_EQ(f->sectionGain[s], static_cast<float>(1 / denD));
      }
      EXPECT_FLOAT_EQ(f->totalGain, static_cast<float>(total));
    }
}

TEST(FilterDesign, LowPass24BelowResonance1KeepsThePresentCoefficients) {
  // No unit stands behind these fields, so the rate and both prototype sections must be filled in
  // before the design is called.
  LowPass24Fields f{};
  f.rate = 48000;
  f.prototype[0] = {1, 0, 0, 1, static_cast<float>(kLowPass24DampingFirst), 1};
  f.prototype[1] = {1, 0, 0, 1, static_cast<float>(kLowPass24DampingSecond), 1};
  // A valid design first, to give the refused calls something to keep.
  LowPass24Design(&f, 2.0f, 800.0f);
  const LowPass24Fields before = {};
  (void)before;
  const LowPass24Section s0 = f.section[0], s1 = f.section[1];
  const float gain = f.totalGain;
  // NaN is in the list because it compares false with everything, so a bare test for q < 1 would
  // let it through.
  for (float q : {0.99f, 0.5f, 0.0f, -3.0f, NAN}) {
    // The cutoff differs from the 800 Hz above; with the same one, a recalculation could go
    // unnoticed in part.
    LowPass24Design(&f, q, 3000.0f);
    EXPECT_EQ(f.section[0].c0, s0.c0);
    EXPECT_EQ(f.section[0].c1, s0.c1);
    EXPECT_EQ(f.section[1].c0, s1.c0);
    EXPECT_EQ(f.section[1].c1, s1.c1);
    EXPECT_EQ(f.totalGain, gain);
  }
}

TEST(FilterDesign, OnePoleCoefficientIsTheRcFormUpToATenthOfTheRateThenAStraightLineToOne) {
  // The ends are exact: 0 lets nothing in, and 1 makes each stage copy its input. A cutoff above
  // the maximum stays at 1.
  EXPECT_EQ(OnePoleLowPassCoefficient(0.0f, 48000), 0.0f);
  EXPECT_EQ(OnePoleLowPassCoefficient(kOnePoleMaxHz, 48000), 1.0f);
  EXPECT_EQ(OnePoleLowPassCoefficient(30000.0f, 48000), 1.0f);
  const double fs = 48000;
  for (double fc : {10.0, 1000.0, 4800.0}) {
    const double expected = (1 / fs) / (1 / fs + 1 / (2 * kTestPi * fc));
    EXPECT_FLOAT_EQ(OnePoleLowPassCoefficient(static_cast<float>(fc), 48000), static_cast<float>(expected));
  }
  // The line meets the RC form at a tenth of the rate and rises evenly.
  const float at = OnePoleLowPassCoefficient(4800.0f, 48000);
  const float justAbove = OnePoleLowPassCoefficient(4800.5f, 48000);
  // The line climbs about 3.6e-5 per Hz, so half a hertz moves the coefficient by about 1.8e-5,
  // well inside the tolerance; a jump between the two forms would not fit.
  EXPECT_NEAR(justAbove, at, 1e-4);
  // 13400 Hz is halfway between 4800 and 22000, so the coefficient must be halfway between its end
  // values.
  const float mid = OnePoleLowPassCoefficient(13400.0f, 48000);
  EXPECT_NEAR(mid, (at + 1.0f) / 2.0f, 1e-5);
}

TEST(FilterDesign, TwoPoleCoefficientsFollowTheResonantDesignAndZeroHertzIsTheSilentCase) {
  for (double r : {0.0, 6.0, 24.0})
    for (double fc : {200.0, 2000.0, 15000.0}) {
      double a, b, c;
      TwoPoleReference(r, fc, &a, &b, &c);
      const TwoPoleCoefficients k = TwoPoleLowPassDesign(static_cast<float>(r), static_cast<float>(fc), 48000);
      EXPECT_FLOAT_EQ(k.a, static_cast<float>(a));
      EXPECT_FLOAT_EQ(k.b, static_cast<float>(b));
      EXPECT_FLOAT_EQ(k.c, static_cast<float>(c));
    }
  // With a = 0 no input enters, but b = 2 and c = -1 would carry old history on as a straight
  // line. The case is silent only with the history at zero, which the edge tests below check.
  const TwoPoleCoefficients silent = TwoPoleLowPassDesign(0.0f, 0.0f, 48000);
  EXPECT_EQ(silent.a, 0.0f);
  EXPECT_EQ(silent.b, 2.0f);
  EXPECT_EQ(silent.c, -1.0f);
  // A cutoff so low that the gain is below the threshold gives the same.
  const TwoPoleCoefficients tiny = TwoPoleLowPassDesign(0.0f, 0.05f, 48000);
  EXPECT_EQ(tiny.a, 0.0f);
  EXPECT_EQ(tiny.b, 2.0f);
  EXPECT_EQ(tiny.c, -1.0f);
}

// ---------------------------------------------------------------- measured gain

struct ResponseCase {
  const char* name;
  int32_t type;
  float cutoff;
  // The unit depends on the type: a plain q for the high-pass and the 24 dB low-pass, decibels for
  // the two-pole. The one-pole ignores it.
  float resonance;
};

class FilterResponseTest : public FilterUnitTest, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(FilterResponseTest, ASinesSteadyGainMatchesTheMagnitudeResponseWithinATenthOfADecibel) {
  const ResponseCase& rc = GetParam();
  DspNode* unit = MakeUnit(rc.type);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, rc.cutoff);
  // The one-pole is given its cutoff alone.
  if (rc.type != kDspTypeOnePoleLowPass) Set(unit, 1, rc.resonance);
  const double frequencies[] = {50, 100, 200, 500, 1000, 2000, 4000, 8000, 12000, 16000};
  constexpr size_t kFrames = 12000;
  // One unit serves all the frequencies, so each run starts with the history of the previous tone.
  // Only the end of each run is measured, by when that has died away.
  for (double f : frequencies) {
    double expected = 0;
    // The reference takes the case's settings, not the unit's coefficients, so a wrong design
    // shows up here as well as a wrong recursion.
    switch (rc.type) {
      case kDspTypeHighPass: expected = HighPassMagnitude(rc.resonance, rc.cutoff, f); break;
      case kDspTypeLowPass24: expected = LowPass24Magnitude(rc.resonance, rc.cutoff, f); break;
      case kDspTypeOnePoleLowPass: expected = OnePoleMagnitude(rc.cutoff, f); break;
      default: expected = TwoPoleMagnitude(rc.resonance, rc.cutoff, f); break;
    }
    if (expected < 1e-3) continue;  // below -60 dB the tone sinks into float rounding
    const std::vector<float> out = Run(unit, testing::Sine(f, 0.5, kFrames, 2), 2);
    ASSERT_EQ(out.size(), kFrames * 2);
    for (int32_t c = 0; c < 2; ++c) {
      // The last quarter: long after the glide and the start transient.
      const double measured = testing::ToneAmplitude(out, 2, c, f, kFrames * 3 / 4, kFrames) / 0.5;
      // Compared in decibels, so that the error allowed is relative, about 1.2 %, at loud and
      // quiet frequencies alike.
      EXPECT_NEAR(20 * std::log10(measured), 20 * std::log10(expected), 0.1) << f << " Hz, channel " << c;
    }
  }
}

// The one-pole appears at 800 Hz and at 9 kHz because its coefficient has two forms that meet at
// 4800 Hz; the other units appear plain and resonant.
INSTANTIATE_TEST_SUITE_P(
    Units, FilterResponseTest,
    ::testing::Values(ResponseCase{"HighPassAt1kHz", kDspTypeHighPass, 1000.0f, 1.0f},
                      ResponseCase{"HighPassResonantAt300Hz", kDspTypeHighPass, 300.0f, 4.0f},
                      ResponseCase{"LowPass24At2kHz", kDspTypeLowPass24, 2000.0f, 1.0f},
                      ResponseCase{"LowPass24ResonantAt6kHz", kDspTypeLowPass24, 6000.0f, 3.0f},
                      ResponseCase{"OnePoleAt800Hz", kDspTypeOnePoleLowPass, 800.0f, 0.0f},
                      ResponseCase{"OnePoleOnTheLineAt9kHz", kDspTypeOnePoleLowPass, 9000.0f, 0.0f},
                      ResponseCase{"TwoPoleAt1500Hz", kDspTypeTwoPoleLowPass, 1500.0f, 0.0f},
                      ResponseCase{"TwoPoleResonantAt5kHz", kDspTypeTwoPoleLowPass, 5000.0f, 12.0f}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the glide

struct GlideCase {
  const char* name;
  int32_t type;
};

class FilterGlideTest : public FilterUnitTest, public ::testing::WithParamInterface<GlideCase> {};

TEST_P(FilterGlideTest, AJumpFrom100HzTo10kHzTakesTheSamplesOfTheOnePercentPlus10HzRule) {
  DspNode* unit = MakeUnit(GetParam().type);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, 100.0f);
  std::vector<float> out;
  const std::vector<float> quiet(2 * 4000, 0.0f);
  // The glide must have ended before the jump, or the count would start from the wrong cutoff.
  ASSERT_EQ(ReadDirect(unit, quiet, &out, 2), kAudioOk);  // settles at 100 Hz
  // Looks the field up afresh on each call, because every read moves it.
  auto current = [&] {
    return GetParam().type == kDspTypeHighPass ? FieldsOf<HighPassFields>(unit)->cutoffCurrent
                                               : FieldsOf<LowPass24Fields>(unit)->cutoffCurrent;
  };
  ASSERT_EQ(current(), 100.0f);
  // The rule, step by step in the unit's float arithmetic.
  int32_t expected = 0;
  // Each step adds 1 % of the present cutoff plus 10 Hz: 100, 111, 122.11 and so on, some 232
  // steps to 10 kHz. The grouping of the float operations matters, since another order could round
  // differently and change the count.
  for (float c = 100.0f; c != 10000.0f; ++expected) {
    const float next = c + (c * 0.01f + 10.0f);
    // The last step lands on the target itself, which is what lets the loop end on an exact
    // comparison.
    c = next >= 10000.0f ? 10000.0f : next;
  }
  EXPECT_GT(expected, 200);
  Set(unit, 0, 10000.0f);
  // One stereo frame per read, so the number of reads is the number of samples the glide takes.
  // Run works in whole blocks and could not count this finely.
  const std::vector<float> frame(2, 0.25f);
  int32_t taken = 0;
  // The cap ends the test with a wrong count, instead of a hang, if the cutoff never arrives.
  while (current() != 10000.0f && taken < 100000) {
    ASSERT_EQ(ReadDirect(unit, frame, &out, 2), kAudioOk);
    ++taken;
  }
  EXPECT_EQ(taken, expected);
  // Get gives the target; the gliding value is visible only in the fields.
  EXPECT_EQ(Get(unit, 0), 10000.0f);
}

INSTANTIATE_TEST_SUITE_P(Units, FilterGlideTest,
                         ::testing::Values(GlideCase{"HighPass", kDspTypeHighPass},
                                           GlideCase{"LowPass24", kDspTypeLowPass24}),
                         [](const ::testing::TestParamInfo<GlideCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- edge settings

enum class Expect { Passes, Silent };

// Passes means bit-exact output, Silent means exact zeros with the history cleared as well.
struct EdgeCase {
  const char* name;
  int32_t type;
  float cutoff;
  Expect expect;
};

class FilterEdgeTest : public FilterUnitTest, public ::testing::WithParamInterface<EdgeCase> {};

// Looks at channels 0 and 1 only, so it suits stereo runs. Each unit keeps different state: the
// high-pass its past inputs and outputs, the 24 dB low-pass four values, the one-pole its two
// stages, the two-pole its past outputs. A new unit type needs its own case, as the default reads
// the fields of the two-pole.
bool HistoryIsClear(DspNode* unit, int32_t type) {
  bool clear = true;
  for (int32_t c = 0; c < 2; ++c) {
    switch (type) {
      case kDspTypeHighPass: {
        const HighPassFields* f = DspUnitFieldsOf<HighPassFields>(unit);
        clear = clear && f->x1[c] == 0 && f->x2[c] == 0 && f->y1[c] == 0 && f->y2[c] == 0;
        break;
      }
      case kDspTypeLowPass24: {
        const LowPass24Fields* f = DspUnitFieldsOf<LowPass24Fields>(unit);
        for (int i = 0; i < 4; ++i) clear = clear && f->history[c][i] == 0;
        break;
      }
      case kDspTypeOnePoleLowPass: {
        const OnePoleFields* f = DspUnitFieldsOf<OnePoleFields>(unit);
        clear = clear && f->stage1[c] == 0 && f->stage2[c] == 0;
        break;
      }
      default: {
        const TwoPoleFields* f = DspUnitFieldsOf<TwoPoleFields>(unit);
        clear = clear && f->y1[c] == 0 && f->y2[c] == 0;
        break;
      }
    }
  }
  return clear;
}

TEST_P(FilterEdgeTest, TheSettledUnitPassesOrFallsSilentAndClearsItsHistory) {
  const EdgeCase& ec = GetParam();
  DspNode* unit = MakeUnit(ec.type);
  ASSERT_NE(unit, nullptr);
  // History from a loud block at the default setting first.
  Run(unit, testing::Noise(2048, 2, 0.8f, 7), 2);
  // Without this, a history that was never filled would pass the check for clearing at the end.
  ASSERT_FALSE(HistoryIsClear(unit, ec.type));
  Set(unit, 0, ec.cutoff);
  // Long enough for any glide to end inside the first blocks.
  Run(unit, testing::Noise(8192, 2, 0.8f, 8), 2);
  // A third run, with fresh noise, is the one judged; during the second the output may still be
  // gliding.
  const std::vector<float> in = testing::Noise(4096, 2, 0.8f, 9);
  const std::vector<float> out = Run(unit, in, 2);
  ASSERT_EQ(out.size(), in.size());
  if (ec.expect == Expect::Passes) {
    EXPECT_EQ(out, in);
  } else {
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(HistoryIsClear(unit, ec.type));
  }
}

// The same upper limit has opposite results: a high-pass there has nothing left to let through, a
// low-pass nothing left to remove. At the bottom of the range the roles swap.
INSTANTIATE_TEST_SUITE_P(
    Settings, FilterEdgeTest,
    ::testing::Values(EdgeCase{"HighPassBelow2Hz", kDspTypeHighPass, 1.5f, Expect::Passes},
                      EdgeCase{"HighPassAtItsLimit", kDspTypeHighPass, 23990.0f, Expect::Silent},
                      EdgeCase{"HighPassAboveItsLimit", kDspTypeHighPass, 30000.0f, Expect::Silent},
                      EdgeCase{"LowPass24Below10Hz", kDspTypeLowPass24, 5.0f, Expect::Silent},
                      EdgeCase{"LowPass24AtItsLimit", kDspTypeLowPass24, 23990.0f, Expect::Passes},
                      EdgeCase{"LowPass24AboveItsLimit", kDspTypeLowPass24, 1.0e6f, Expect::Passes},
                      EdgeCase{"OnePoleAtItsMaximum", kDspTypeOnePoleLowPass, kOnePoleMaxHz, Expect::Passes},
                      EdgeCase{"OnePoleAtZero", kDspTypeOnePoleLowPass, 0.0f, Expect::Silent},
                      EdgeCase{"OnePoleBelowZero", kDspTypeOnePoleLowPass, -50.0f, Expect::Silent},
                      EdgeCase{"TwoPoleAtZero", kDspTypeTwoPoleLowPass, 0.0f, Expect::Silent}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST_F(FilterUnitTest, ACutoffAboveTheLimitIsStoredAsTheLimit) {
  for (int32_t type : {kDspTypeHighPass, kDspTypeLowPass24}) {
    DspNode* unit = MakeUnit(type);
    ASSERT_NE(unit, nullptr);
    // Just under the limit, to show that the value is clamped and not rounded or scaled.
    Set(unit, 0, 22000.0f);
    EXPECT_EQ(Get(unit, 0), 22000.0f);
    // The limit of a 48 kHz system: 23990 Hz.
    Set(unit, 0, 23990.0f);
    EXPECT_EQ(Get(unit, 0), 23990.0f);
    Set(unit, 0, 30000.0f);
    EXPECT_EQ(Get(unit, 0), 23990.0f);
    Set(unit, 0, INFINITY);
    EXPECT_EQ(Get(unit, 0), 23990.0f);
    // Calls the unit's callback directly, so the clamp has to hold without the node's SetParameter
    // in front of it.
    ASSERT_EQ(unit->description.setParameter(unit, 0, 1.0e30f), kAudioOk);
    EXPECT_EQ(Get(unit, 0), 23990.0f);
  }
}

// ---------------------------------------------------------------- channels and denormals

struct UnitCase {
  const char* name;
  int32_t type;
};

class FilterChannelsTest : public FilterUnitTest, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(FilterChannelsTest, MaskedChannelsAreCopiedAndTheOthersFiltered) {
  DspNode* unit = MakeUnit(GetParam().type);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, 800.0f);
  // Bits 0 and 2 are set, so the masked channel lies between two filtered ones and a slip in the
  // interleaving would show.
  ASSERT_EQ(unit->SetChannelMask(0b101), kAudioOk);
  const std::vector<float> in = testing::Noise(2048, 3, 0.5f, 3);
  const std::vector<float> out = Run(unit, in, 3);
  ASSERT_EQ(out.size(), in.size());
  size_t differs0 = 0, differs2 = 0;
  for (size_t f = 0; f < 2048; ++f) {
    EXPECT_EQ(out[f * 3 + 1], in[f * 3 + 1]);
    // Counts samples that differ from the input. Filtered noise may match its input by chance now
    // and then, hence a limit of 2000 out of 2048 and not every frame.
    differs0 += out[f * 3] != in[f * 3];
    differs2 += out[f * 3 + 2] != in[f * 3 + 2];
  }
  EXPECT_GT(differs0, 2000u);
  EXPECT_GT(differs2, 2000u);
  // Every channel masked: the block passes whole.
  ASSERT_EQ(unit->SetChannelMask(0), kAudioOk);
  EXPECT_EQ(Run(unit, in, 3), in);
}

TEST_P(FilterChannelsTest, SilenceAfterALoudBurstLeavesNoDenormalInTheHistory) {
  DspNode* unit = MakeUnit(GetParam().type);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, 200.0f);
  std::vector<float> in = testing::Noise(4800, 2, 1.0f, 11);
  // The one-pole at 200 Hz keeps about 0.974 of its state per sample, so without an offset a
  // full-scale value would drop below the smallest normal float, about 1.2e-38, after some 3400
  // samples. 48000 leave ample time.
  in.resize(in.size() + 2 * 48000, 0.0f);  // a second of silence
  Run(unit, in, 2);
  std::vector<float> history;
  switch (GetParam().type) {
    case kDspTypeHighPass: {
      const HighPassFields* f = FieldsOf<HighPassFields>(unit);
      history = {f->x1[0], f->x2[0], f->y1[0], f->y2[0], f->x1[1], f->x2[1], f->y1[1], f->y2[1]};
      break;
    }
    case kDspTypeLowPass24: {
      const LowPass24Fields* f = FieldsOf<LowPass24Fields>(unit);
      for (int c = 0; c < 2; ++c) history.insert(history.end(), f->history[c], f->history[c] + 4);
      break;
    }
    case kDspTypeOnePoleLowPass: {
      const OnePoleFields* f = FieldsOf<OnePoleFields>(unit);
      history = {f->stage1[0], f->stage2[0], f->stage1[1], f->stage2[1]};
      break;
    }
    default: {
      const TwoPoleFields* f = FieldsOf<TwoPoleFields>(unit);
      history = {f->y1[0], f->y2[0], f->y1[1], f->y2[1]};
      break;
    }
  }
  // Zero is accepted here; only subnormal values fail.
  for (float v : history) EXPECT_NE(std::fpclassify(v), FP_SUBNORMAL) << v;
}

TEST_P(FilterChannelsTest, BlocksWiderThanSixteenChannelsPassAndANullInputLeavesTheOutput) {
  DspNode* unit = MakeUnit(GetParam().type);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, 800.0f);
  // Twenty channels are more than the sixteen a unit filters, so the block must come out unchanged
  // and with kAudioOk, even with every filter set to 800 Hz.
  const std::vector<float> in = testing::Noise(64, 20, 0.5f, 5);
  std::vector<float> out;
  ASSERT_EQ(ReadDirect(unit, in, &out, 20), kAudioOk);
  EXPECT_EQ(out, in);
  std::vector<float> untouched(8, 3.0f);
  // Four stereo frames with no input: the call succeeds and the eight preset values must survive.
  EXPECT_EQ(unit->description.read(unit, nullptr, untouched.data(), 4, 2, 2), kAudioOk);
  EXPECT_EQ(untouched, std::vector<float>(8, 3.0f));
}

INSTANTIATE_TEST_SUITE_P(Units, FilterChannelsTest,
                         ::testing::Values(UnitCase{"HighPass", kDspTypeHighPass},
                                           UnitCase{"LowPass24", kDspTypeLowPass24},
                                           UnitCase{"OnePole", kDspTypeOnePoleLowPass},
                                           UnitCase{"TwoPole", kDspTypeTwoPoleLowPass}),
                         [](const ::testing::TestParamInfo<UnitCase>& info) { return std::string(info.param.name); });

TEST_F(FilterUnitTest, ATwoPoleDesignOnTheEdgeOfStabilityFallsSilentInsteadOfIntegrating) {
  // 3 Hz with 24 dB of resonance: b and c land on 2 and -1 while the gain
  // is still above its threshold; kept, a steady input would be summed
  // twice without end.
  const TwoPoleCoefficients k = TwoPoleLowPassDesign(24.0f, 3.0f, 48000);
  EXPECT_EQ(k.a, 0.0f);
  EXPECT_EQ(k.b, 2.0f);
  EXPECT_EQ(k.c, -1.0f);
  DspNode* unit = MakeUnit(kDspTypeTwoPoleLowPass);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, 3.0f);
  Set(unit, 1, 24.0f);
  // One second of steady input. With b = 2, c = -1 and a gain of about 1.5e-7 the output would
  // grow with the square of time, to roughly 89 by the end, so exact zeros are a clear sign of the
  // silent case.
  const std::vector<float> out = Run(unit, std::vector<float>(2 * 48000, 0.5f), 2);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

// ---------------------------------------------------------------- sample by sample

TEST_F(FilterUnitTest, TheTwoPoleRecursionIsFollowedSampleBySampleWithItsAlternatingOffset) {
  DspNode* unit = MakeUnit(kDspTypeTwoPoleLowPass);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, 3000.0f);
  Set(unit, 1, 6.0f);
  const std::vector<float> in = testing::Noise(1024, 2, 0.7f, 21);
  const std::vector<float> out = Run(unit, in, 2);
  const TwoPoleCoefficients k = TwoPoleLowPassDesign(6.0f, 3000.0f, 48000);
  // The reference starts from zero history and a positive offset, so it matches only the first run
  // of a new unit.
  float y1[2] = {}, y2[2] = {};
  float offset = kFilterDenormalOffset;
  for (size_t f = 0; f < 1024; ++f) {
    for (int c = 0; c < 2; ++c) {
      // The offset is added to the input before the gain, so it reaches the output scaled by a.
      const float y = k.a * (in[f * 2 + c] + offset) + k.b * y1[c] + k.c * y2[c];
      // y2 must take the old y1 before y1 is replaced, or both would hold the newest output.
      y2[c] = y1[c];
      y1[c] = y;
      ASSERT_FLOAT_EQ(out[f * 2 + c], y) << f;
    }
    // Flips once per frame, after both channels, so the two channels of a frame share one sign and
    // the offset averages out over time.
    offset = -offset;
  }
}

}  // namespace
}  // namespace orrery::dsp_filters_tests
