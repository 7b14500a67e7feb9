// The reverb unit: its parameter layer exactly (clamps, millibels to gain,
// the absorber and shelf coefficients, decay gains from the 60 dB
// definition, the late-gain normalisation, the deferred path) and its core
// on an impulse (decay time, the high band's faster decay, levels, echo
// density, the dry path, masking every channel).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "EffectUnitHarness.h"
#include "audio/engine/dsp/DspReverb.h"

namespace orrery::dsp_reverb_tests {
namespace {

using testing::EffectUnitFixture;
using testing::kTestPi;

// The values are the unit's own parameter indices, so the order matters: 0 to 13 are valid and 14
// is the first one refused. kDry is in decibels, while the room, reflections and reverb levels are
// in millibels, a hundredth of that.
enum Parameter {
  kDry = 0, kRoom, kRoomHF, kDecay, kRatio, kReflections, kReflectionsDelay, kReverb, kReverbDelay,
  kDiffusion, kDensity, kHfRef, kRoomLF, kLfRef
};

class ReverbTest : public EffectUnitFixture {
 protected:
  // Null comes back only when creation failed, which MakeUnit has already recorded as a failure,
  // so callers stop on it with an ASSERT.
  DspNode* MakeReverb() {
    DspNode* unit = MakeUnit(kDspTypeReverb);
    if (unit != nullptr) Flush();
    return unit;
  }
  // Several settings, applied as the mixer applies them.
  void SetAll(DspNode* unit, std::initializer_list<std::pair<int32_t, float>> settings) {
    // Each Set only queues its change; the single Flush afterwards applies them together.
    for (const auto& s : settings) Set(unit, s.first, s.second);
    Flush();
  }
  // Only the late sound: no dry, no reflections, nothing filtered.
  DspNode* MakeLateOnly(float decay) {
    DspNode* unit = MakeReverb();
    if (unit == nullptr) return nullptr;
    // The two delays of 10 ms add up, so the late sound starts at 20 ms, frame 960 at 48 kHz, and
    // the windows further down rely on that. A ratio of 1 makes the highs decay as slowly as the
    // rest, so one decay time describes the whole tail.
    SetAll(unit, {{kDry, -80.0f}, {kRoom, 0.0f}, {kRoomHF, 0.0f}, {kRoomLF, 0.0f}, {kDecay, decay},
                  {kRatio, 1.0f}, {kReflections, -10000.0f}, {kReverb, 0.0f}, {kReflectionsDelay, 0.01f},
                  {kReverbDelay, 0.01f}, {kDiffusion, 100.0f}, {kDensity, 100.0f}});
    return unit;
  }
  // This is the unit's live state, so a pointer held across a Flush shows the new values without
  // being fetched again.
  ReverbFields* Fields(DspNode* unit) { return FieldsOf<ReverbFields>(unit); }
};

// Energy (both channels) in windows of `window` frames, in dB.
std::vector<double> WindowEnergyDb(const std::vector<float>& out, size_t window) {
  std::vector<double> db;
  // Half the sample count is the frame count, the output being stereo. A last window that would be
  // cut short is dropped, since its lower energy would look like decay.
  for (size_t start = 0; start + window <= out.size() / 2; start += window) {
    double e = 0;
    for (size_t f = start; f < start + window; ++f) e += double(out[f * 2]) * out[f * 2] + double(out[f * 2 + 1]) * out[f * 2 + 1];
    // The tiny offset keeps a silent window finite, at -3000 dB, where the logarithm of zero would
    // spoil the fit.
    db.push_back(10 * std::log10(e + 1e-300));
  }
  return db;
}

// The time to fall by 60 dB from a straight-line fit of the windowed energy
// between `from` seconds and the point `span` dB below it.
double DecayTimeOf(const std::vector<float>& out, double from, double span) {
  const size_t window = 480;  // 10 ms
  const std::vector<double> db = WindowEnergyDb(out, window);
  // There are 100 windows in a second, so 0.1 s is window 10.
  const size_t first = static_cast<size_t>(from * 100);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 0;
  // The fit ends at the first window that has fallen `span` dB below the starting one, which keeps
  // the quiet floor at the end out of the slope.
  for (size_t i = first; i < db.size() && db[i] > db[first] - span; ++i, ++n) {
    const double t = i * 0.01;
    sx += t;
    sy += db[i];
    sxx += t * t;
    sxy += t * db[i];
  }
  // Fewer than five points make no usable line; the 0 returned then fails the caller's tolerance
  // check.
  if (n < 5) return 0;
  // The least-squares slope in dB per second: -40 dB/s, for example, gives 60 / 40 = 1.5 s.
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return -60.0 / slope;
}

// ---------------------------------------------------------------- the parameter layer

TEST_F(ReverbTest, LevelsOutsideTheirRangesAreStoredAtTheEdges) {
  DspNode* unit = MakeReverb();
  ASSERT_NE(unit, nullptr);
  struct Case {
    int32_t index;
    float value;
    float stored;
  };
  // Besides the range ends, NAN must be stored as 0, and a level loses its fraction towards zero,
  // -1234.9 becoming -1234 and not -1235.
  const Case cases[] = {{kRoom, 500, 0},          {kRoom, -20000, -10000},      {kReflections, 1500, 1000},
                        {kReflections, -1e9f, -10000}, {kReverb, 2500, 2000},   {kReverb, -20000, -10000},
                        {kRoomHF, 30, 0},         {kRoomLF, 1e30f, 0},          {kDecay, 0, kReverbDecayTimeMin},
                        {kDecay, 1e6f, kReverbDecayTimeMax}, {kRatio, 9, kReverbDecayRatioMax},
                        {kReflectionsDelay, 1, 0.3f}, {kReverbDelay, -1, 0},    {kDiffusion, 250, 100},
                        {kDensity, NAN, 0},       {kHfRef, 1e6f, kReverbFrequencyMax},
                        {kLfRef, 5000, kReverbLowFrequencyMax}, {kRoom, -1234.9f, -1234}};
  for (const Case& c : cases) {
    // Straight to the unit's callback, past the engine's clamp.
    ASSERT_EQ(unit->description.setParameter(unit, c.index, c.value), kAudioOk);
    Flush();
    EXPECT_EQ(Get(unit, c.index), c.stored) << c.index << " " << c.value;
  }
  // Index 14 is refused both by the engine's entry point and by the unit's callback, which has to
  // check for itself when called directly.
  EXPECT_EQ(unit->SetParameter(14, 0.0f), kAudioInvalidArgument);
  EXPECT_EQ(unit->description.setParameter(unit, 14, 0.0f), kAudioInvalidArgument);
  EXPECT_EQ(unit->description.setParameter(unit, -1, 0.0f), kAudioInvalidArgument);
  float value = 0;
  EXPECT_EQ(unit->description.getParameter(unit, 14, &value, nullptr), kAudioInvalidArgument);
}

TEST_F(ReverbTest, MillibelsBecomeTheEarlyAndNormalisedLateGains) {
  DspNode* unit = MakeReverb();
  ASSERT_NE(unit, nullptr);
  // Room is added to both levels: -600 - 400 = -1000 mB for the early sound, a gain of about
  // 0.316, and -600 + 300 = -300 mB for the late sound.
  SetAll(unit, {{kRoom, -600.0f}, {kReflections, -400.0f}, {kReverb, 300.0f}, {kDecay, 2.0f}});
  const ReverbFields* f = Fields(unit);
  EXPECT_FLOAT_EQ(f->values.earlyGain, static_cast<float>(std::pow(10.0, -1000.0 / 2000.0)));
  double m = 0;
  for (int i = 0; i < 8; ++i) {
    // Each pass through a line costs the share of 60 dB that its length takes of the 2 s decay: a
    // 0.05 s line would lose 1.5 dB, a gain of about 0.841.
    const double expected = std::pow(10.0, -60.0 * f->core.lateSeconds[i] / 2.0 / 20.0);
    EXPECT_FLOAT_EQ(f->values.lineGain[i], static_cast<float>(expected)) << i;
    m += expected * expected / 8;
  }
  // With m the mean squared line gain, m / (1 - m) + 1 is the sum of the energy over all passes.
  // Dividing by its root keeps a longer decay from also being louder; m = 0.75 would give a sum of
  // 4 and halve the gain.
  const double late = std::pow(10.0, -300.0 / 2000.0) / std::sqrt(m / (1 - m) + 1);
  EXPECT_FLOAT_EQ(f->values.lateGain, static_cast<float>(late));
}

TEST(ReverbFormulas, TheAbsorberCoefficientGivesTheAskedGainAtItsFrequency) {
  for (double gain : {0.9, 0.5, 0.1, 0.01})
    for (double frequency : {1000.0, 5000.0, 12000.0}) {
      const double a = ReverbHFCoefficient(static_cast<float>(gain), static_cast<float>(frequency), 48000);
      const std::complex<double> z1 = std::polar(1.0, -2 * kTestPi * frequency / 48000);
      // The response of the one-pole y = (1 - a) x + a y1, evaluated on the unit circle at the
      // asked frequency.
      const double magnitude = std::abs((1 - a) / (1.0 - a * z1));
      // At the 0.99 limit the pole can no longer reach the asked gain, so only the range is
      // checked there.
      if (a < 0.99) {
        EXPECT_NEAR(magnitude, gain, 1e-5) << gain << " " << frequency;
      }
      EXPECT_GE(a, 0.0);
      // The slack is needed because 0.99f is slightly larger than 0.99 as a double.
      EXPECT_LE(a, 0.99 + 1e-7);
    }
  // A gain of 1 or more asks for no damping, and the coefficient is then exactly 0, which passes
  // the signal unfiltered.
  EXPECT_EQ(ReverbHFCoefficient(1.0f, 5000.0f, 48000), 0.0f);
  EXPECT_EQ(ReverbHFCoefficient(3.0f, 5000.0f, 48000), 0.0f);
  // A gain too small for a one-pole to reach at that frequency takes the largest pole.
  EXPECT_FLOAT_EQ(ReverbHFCoefficient(1e-4f, 5000.0f, 48000), 0.99f);
}

TEST(ReverbFormulas, TheLowShelfFollowsItsFormulaAndAttenuatesOnlyTheLows) {
  for (double db : {-20.0, -6.0, 0.0})
    for (double frequency : {100.0, 250.0, 800.0}) {
      const ReverbShelfCoefficients k =
          ReverbLowShelfCoefficients(static_cast<float>(db), static_cast<float>(frequency), 48000);
      // The shelf is worked out again here in double precision. r is the square root of the
      // shelf's linear gain, hence db / 40, and the gain at 0 Hz comes to (t / s)^2 = r^2, the
      // full shelf level.
      const double t = std::tan(kTestPi * frequency / 48000), r = std::pow(10.0, db / 40), s = t / r,
                   q = std::sqrt(2.0), h = 1 / (s * (s + q) + 1);
      EXPECT_FLOAT_EQ(k.b0, static_cast<float>(h * (t * (t + q) + 1)));
      EXPECT_FLOAT_EQ(k.b1, static_cast<float>(2 * h * (t * t - 1)));
      EXPECT_FLOAT_EQ(k.b2, static_cast<float>(h * (t * (t - q) + 1)));
      EXPECT_FLOAT_EQ(k.a1, static_cast<float>(-2 * h * (s * s - 1)));
      EXPECT_FLOAT_EQ(k.a2, static_cast<float>(-h * (s * (s - q) + 1)));
      auto magnitude = [&](double f) {
        const std::complex<double> z1 = std::polar(1.0, -2 * kTestPi * f / 48000);
        // a1 and a2 are stored with the sign of feedback terms that are added, so the denominator
        // subtracts them.
        return std::abs((double(k.b0) + double(k.b1) * z1 + double(k.b2) * z1 * z1) /
                        (1.0 - double(k.a1) * z1 - double(k.a2) * z1 * z1));
      };
      // 1 Hz and 20 kHz lie far to either side of the corner frequencies, so they show the shelf's
      // full level and its untouched top.
      EXPECT_NEAR(20 * std::log10(magnitude(1.0)), db, 0.05);
      EXPECT_NEAR(20 * std::log10(magnitude(20000.0)), 0.0, 0.1);
    }
}

TEST_F(ReverbTest, TheAbsorberShelfDiffusionAndReflectionsDelayFollowTheirUpdates) {
  DspNode* unit = MakeReverb();
  ASSERT_NE(unit, nullptr);
  SetAll(unit, {{kRoomHF, -600.0f}, {kHfRef, 4000.0f}, {kRoomLF, -900.0f}, {kLfRef, 300.0f}, {kDiffusion, 60.0f},
                {kReflectionsDelay, 0.0f}});
  const ReverbFields* f = Fields(unit);
  // The stored value is one minus the pole, the weight of the new input sample, not the
  // coefficient the formula returns.
  EXPECT_FLOAT_EQ(f->values.inputHFCoefficient,
                  1.0f - ReverbHFCoefficient(static_cast<float>(std::pow(10.0, -600.0 / 2000)), 4000.0f, 48000));
  // -900 mB is -9 dB, the unit the shelf formula takes.
  const ReverbShelfCoefficients k = ReverbLowShelfCoefficients(-9.0f, 300.0f, 48000);
  EXPECT_EQ(f->values.lowShelfGainDb, -9.0f);
  EXPECT_EQ(f->values.shelfB0, k.b0);
  EXPECT_EQ(f->values.shelfA2, k.a2);
  // Diffusion scales an angle up to pi / 4, so 60 percent gives about 0.471 radians, and 100
  // percent would give a tangent of 1.
  const double theta = 0.6 * kTestPi / 4;
  EXPECT_FLOAT_EQ(f->values.diffusionTangent, static_cast<float>(std::tan(theta)));
  EXPECT_EQ(f->allpassPower, 4);
  EXPECT_FLOAT_EQ(f->values.diffusionCosinePower, static_cast<float>(std::pow(std::cos(theta), 4)));
  // A reflections delay of 0 is one sample.
  EXPECT_EQ(f->values.reflectionsDelaySamples, 1);
  SetAll(unit, {{kReflectionsDelay, 0.1f}});
  EXPECT_EQ(f->values.reflectionsDelaySamples, 4800);
}

TEST_F(ReverbTest, AllButTheDryLevelWaitForTheDeferredUpdate) {
  DspNode* unit = MakeReverb();
  ASSERT_NE(unit, nullptr);
  ReverbFields* f = Fields(unit);
  SetAll(unit, {{kRoom, -1000.0f}, {kDecay, 1.0f}});
  const float early = f->values.earlyGain;
  // No Flush follows these three sets, so the checks below see the state between the caller's
  // change and the mixer's update.
  Set(unit, kRoom, -2000.0f);
  Set(unit, kDecay, 3.0f);
  Set(unit, kDry, -6.0f);
  // The dry level at once; the rest reads back as applied until the mixer runs.
  EXPECT_FLOAT_EQ(f->dryGain.load(), static_cast<float>(std::pow(10.0, -6.0 / 20)));
  EXPECT_EQ(Get(unit, kDry), -6.0f);
  EXPECT_EQ(Get(unit, kRoom), -1000.0f);
  EXPECT_EQ(Get(unit, kDecay), 1.0f);
  EXPECT_EQ(f->values.earlyGain, early);
  // The count is 3, not 2: the dry set is queued as well, although its gain has already moved.
  EXPECT_EQ(system_->GetDspGraph()->CountPending(), 3);
  Flush();
  EXPECT_EQ(Get(unit, kRoom), -2000.0f);
  EXPECT_EQ(Get(unit, kDecay), 3.0f);
  // Only the room's drop of 1000 mB affects the early gain, so the old value is multiplied by
  // about 0.316.
  EXPECT_FLOAT_EQ(f->values.earlyGain, early * static_cast<float>(std::pow(10.0, -1000.0 / 2000)));
}

TEST_F(ReverbTest, TheSecondIdenticalSetQueuesAgainButChangesNothing) {
  DspNode* unit = MakeReverb();
  ASSERT_NE(unit, nullptr);
  ReverbFields* f = Fields(unit);
  Set(unit, kDensity, 40.0f);
  Flush();
  // The count is taken after the first set has been applied, so any further update must come from
  // the repeated one.
  const uint32_t updates = f->updatesRun;
  const ReverbCoreValues before = f->values;
  Set(unit, kDensity, 40.0f);
  EXPECT_EQ(system_->GetDspGraph()->CountPending(), 1);
  Flush();
  EXPECT_EQ(f->updatesRun, updates);
  EXPECT_EQ(std::memcmp(&before, &f->values, sizeof(before)), 0);
  // Defaults at creation count as applied too.
  DspNode* other = MakeReverb();
  ASSERT_NE(other, nullptr);
  const uint32_t fresh = Fields(other)->updatesRun;
  // Writing back the value just read from a new unit must not trigger an update.
  Set(other, kRoom, Get(other, kRoom));
  Flush();
  EXPECT_EQ(Fields(other)->updatesRun, fresh);
}

// ---------------------------------------------------------------- the core on an impulse

class ReverbDecayTest : public ReverbTest, public ::testing::WithParamInterface<float> {};

TEST_P(ReverbDecayTest, TheLateTailFalls60DecibelsInTheDecayTime) {
  const float decay = GetParam();
  DspNode* unit = MakeLateOnly(decay);
  ASSERT_NE(unit, nullptr);
  // A fall of 40 dB takes two thirds of the decay time. For 1.5 s the fit needs 0.1 + 1.0 s, and
  // the run lasts 1.325 s.
  const double seconds = std::min(4.0, 0.2 + decay * 0.75);
  const std::vector<float> out = Run(unit, testing::Impulse(static_cast<size_t>(seconds * 48000), 2), 2);
  // Starting at 0.1 s skips the 20 ms before the late sound and its first build-up.
  const double measured = DecayTimeOf(out, 0.1, 40.0);
  EXPECT_NEAR(measured, decay, 0.1 * decay);
}

INSTANTIATE_TEST_SUITE_P(Seconds, ReverbDecayTest, ::testing::Values(0.5f, 1.5f, 5.0f),
                         [](const ::testing::TestParamInfo<float>& info) {
                           // Test names may not hold a decimal point, so 0.5 s becomes
                           // "Decay5Tenths".
                           return "Decay" + std::to_string(static_cast<int>(info.param * 10)) + "Tenths";
                         });

// A band of the output through a cookbook band-pass worked out here.
std::vector<float> Band(const std::vector<float>& in, double centre, double q) {
  const double w = 2 * kTestPi * centre / 48000, alpha = std::sin(w) / (2 * q), cw = std::cos(w);
  // The middle input coefficient of this band-pass is 0, so x1 has no term in the sum below. The
  // gain at the centre is 1.
  const double b0 = alpha, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
  std::vector<float> out(in.size());
  for (int c = 0; c < 2; ++c) {
    // The filter memory is declared inside the channel loop so that each channel starts from
    // silence.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t f = 0; f < in.size() / 2; ++f) {
      const double x = in[f * 2 + c];
      const double y = (b0 * x + b2 * x2 - a1 * y1 - a2 * y2) / a0;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      out[f * 2 + c] = static_cast<float>(y);
    }
  }
  return out;
}

TEST_F(ReverbTest, ADecayHFRatioOfAHalfMakesTheHighBandDecayAboutTwiceAsFast) {
  DspNode* unit = MakeLateOnly(1.5f);
  ASSERT_NE(unit, nullptr);
  // Half of 1.5 s is 0.75 s at the 5 kHz reference, so the bands below are taken well under it and
  // right on it.
  SetAll(unit, {{kRatio, 0.5f}, {kHfRef, 5000.0f}});
  const std::vector<float> out = Run(unit, testing::Impulse(static_cast<size_t>(1.6 * 48000), 2), 2);
  const double low = DecayTimeOf(Band(out, 250.0, 2.0), 0.15, 30.0);
  const double high = DecayTimeOf(Band(out, 5000.0, 4.0), 0.15, 30.0);
  EXPECT_NEAR(low, 1.5, 0.2);
  EXPECT_NEAR(high / low, 0.5, 0.1) << high << " against " << low;
}

double EnergyDb(const std::vector<float>& out, size_t from, size_t to) {
  double e = 0;
  // Frame bounds are doubled to cover both interleaved channels, and a range running past the end
  // is cut to the output.
  for (size_t i = from * 2; i < to * 2 && i < out.size(); ++i) e += double(out[i]) * out[i];
  return 10 * std::log10(e + 1e-300);
}

TEST_F(ReverbTest, ReflectionsAndReverbLevelsMoveTheEarlyAndLateEnergyByTheirDifference) {
  // Early sound alone: the late level at its floor.
  auto early = [&](float reflections) {
    // Every call makes a new unit, so no tail from an earlier level leaks into the next
    // measurement.
    DspNode* unit = MakeLateOnly(1.0f);
    // With a 20 ms reflections delay the early sound starts at frame 960, where the measured range
    // begins, leaving out the dry impulse at frame 0.
    SetAll(unit, {{kReverb, -10000.0f}, {kReflections, reflections}, {kReflectionsDelay, 0.02f}});
    const std::vector<float> out = Run(unit, testing::Impulse(4800, 2), 2);
    return EnergyDb(out, 960, 4800);
  };
  auto late = [&](float reverb) {
    DspNode* unit = MakeLateOnly(1.0f);
    SetAll(unit, {{kReverb, reverb}});
    const std::vector<float> out = Run(unit, testing::Impulse(48000, 2), 2);
    return EnergyDb(out, 960, 48000);
  };
  // Comparing two levels cancels every gain they share: 1200 mB between them must show as 12 dB.
  EXPECT_NEAR(early(-300.0f) - early(-1500.0f), 12.0, 1.0);
  EXPECT_NEAR(early(800.0f) - early(0.0f), 8.0, 1.0);
  EXPECT_NEAR(late(-200.0f) - late(-1000.0f), 8.0, 1.0);
  EXPECT_NEAR(late(1500.0f) - late(-500.0f), 20.0, 1.0);
}

// Local peaks of channel 0's magnitude above a thousandth of the loudest,
// in the first 100 ms after the late sound starts.
int32_t PeakCount(const std::vector<float>& out) {
  const size_t from = 960, to = 960 + 4800;
  float loudest = 0;
  for (size_t f = from; f < to; ++f) loudest = std::max(loudest, std::fabs(out[f * 2]));
  int32_t peaks = 0;
  for (size_t f = from + 1; f + 1 < to; ++f) {
    const float a = std::fabs(out[(f - 1) * 2]), b = std::fabs(out[f * 2]), c = std::fabs(out[(f + 1) * 2]);
    // Strictly above the left neighbour but only level with the right one, a flat top of two
    // samples counts once.
    if (b > a && b >= c && b > loudest * 1e-3f) ++peaks;
  }
  return peaks;
}

TEST_F(ReverbTest, DensityAndDiffusionRaiseTheEchoDensity) {
  auto peaks = [&](float diffusion, float density) {
    DspNode* unit = MakeLateOnly(2.0f);
    SetAll(unit, {{kDiffusion, diffusion}, {kDensity, density}});
    return PeakCount(Run(unit, testing::Impulse(8192, 2), 2));
  };
  const int32_t sparse = peaks(0.0f, 0.0f);
  const int32_t dense = peaks(0.0f, 100.0f);
  const int32_t diffused = peaks(100.0f, 0.0f);
  // A few peaks must exist even in the sparsest setting, or the ratios below would compare against
  // next to nothing.
  EXPECT_GT(sparse, 5);
  // The margin is whole-number arithmetic: a sparse count of 10 gives 50 / 4 = 12, so at least 13
  // peaks are needed.
  EXPECT_GT(dense, sparse * 5 / 4) << sparse << " " << dense;
  EXPECT_GT(diffused, sparse * 2) << sparse << " " << diffused;
}

TEST_F(ReverbTest, TheDryPathPassesAtTheDryLevel) {
  DspNode* unit = MakeReverb();
  ASSERT_NE(unit, nullptr);
  // The room level adds to each wet level, so both wet paths drop to -20000 mB, a gain of 1e-10,
  // far below the tolerance of 1e-6.
  SetAll(unit, {{kRoom, -10000.0f}, {kReverb, -10000.0f}, {kReflections, -10000.0f}, {kDry, -6.0f}});
  const std::vector<float> in = testing::Noise(4096, 2, 0.5f, 31);
  const std::vector<float> out = Run(unit, in, 2);
  const float gain = static_cast<float>(std::pow(10.0, -6.0 / 20));
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i] * gain, 1e-6) << i;
}

TEST_F(ReverbTest, MaskingEveryChannelPassesTheInputAndClearsTheTailOnce) {
  DspNode* unit = MakeLateOnly(2.0f);
  ASSERT_NE(unit, nullptr);
  Run(unit, testing::Impulse(2048, 2), 2);
  ReverbFields* f = Fields(unit);
  float held = 0;
  for (uint32_t i = 0; i < f->core.late[0].capacity; ++i) held = std::max(held, std::fabs(f->core.late[0].samples[i]));
  // The line must hold some tail first, or finding it zero after masking would prove nothing.
  ASSERT_GT(held, 0.0f);
  ASSERT_EQ(unit->SetChannelMask(0), kAudioOk);
  const std::vector<float> in = testing::Noise(1024, 2, 0.5f, 3);
  // The comparison is exact: with every channel masked the input comes through bit for bit,
  // without even the dry gain.
  EXPECT_EQ(Run(unit, in, 2), in);
  for (uint32_t i = 0; i < f->core.late[0].capacity; ++i) ASSERT_EQ(f->core.late[0].samples[i], 0.0f);
  // Only once: a later quiet read leaves the lines alone.
  f->core.late[0].samples[3] = 0.25f;
  EXPECT_EQ(Run(unit, in, 2), in);
  EXPECT_EQ(f->core.late[0].samples[3], 0.25f);
  // The planted sample is removed, or it could sound in the silent read below.
  f->core.late[0].samples[3] = 0.0f;
  // On again: the tail starts afresh.
  ASSERT_EQ(unit->SetChannelMask(0xFFFF), kAudioOk);
  // The input is silent, so a nonzero output could only come from the old tail or from noise that
  // entered the lines while masked.
  const std::vector<float> out = Run(unit, std::vector<float>(2 * 1024, 0.0f), 2);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST_F(ReverbTest, ItsMemoryIsTheCoresBuffers) {
  DspNode* unit = MakeReverb();
  ASSERT_NE(unit, nullptr);
  MemoryUsageTracker tracker;
  ASSERT_EQ(unit->description.getMemoryUsed(unit, &tracker), kAudioOk);
  const ReverbCore& core = Fields(unit)->core;
  // Each buffer counts its capacity times 4 bytes per float; one block of 256 floats adds 1024
  // bytes, and a fixed 16 bytes complete the sum before the late lines are added.
  int64_t expected = static_cast<int64_t>(core.preDelay.capacity) * 4 + core.diffuser[0].capacity * 4 +
                     core.diffuser[1].capacity * 4 + int64_t{kBlock} * 4 + 16;
  for (const ReverbDelayLine& line : core.late) expected += int64_t{line.capacity} * 4;
  EXPECT_EQ(tracker.Sum(kMemoryTypeDsp, 0), expected);
}

}  // namespace
}  // namespace orrery::dsp_reverb_tests
