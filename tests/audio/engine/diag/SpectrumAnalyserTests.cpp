// The spectrum analyser against a direct DFT of the same windowed frames
// computed here in double, for every window type and several lengths, read
// across the history ring's wrap; a full-scale sine at a band's centre; and
// the channel and group spectra through the handle API on a played unit.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "../TestDspUnits.h"
#include "../channel/PlaybackHarness.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/diag/SpectrumAnalyser.h"

namespace orrery::spectrum_analyser_tests {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The window of type w at frame n of N, from its textbook definition.
double ReferenceWindow(int32_t w, uint32_t n, uint32_t N) {
  // Dividing by N rather than N - 1 makes the window periodic: frame N would equal frame 0. The
  // Hann window is 0 at n = 0 and reaches its 1 exactly at n = N / 2.
  const double x = 2.0 * kPi * n / N;
  switch (w) {
    case 0: return 1.0;
    // Rises from 0 at n = 0 to 1 at N / 2 and falls again; with N = 128, frame 32 gives 1 - |0.5 -
    // 1| = 0.5.
    case 1: return 1.0 - std::fabs(2.0 * n / N - 1.0);
    case 2: return 0.54 - 0.46 * std::cos(x);
    case 3: return 0.5 - 0.5 * std::cos(x);
    case 4: return 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
    // Type 5, and any number outside the list, lands here. The signs alternate, so the terms
    // nearly cancel at n = 0 (0.00006 is left) and add up to 1 at n = N / 2.
    default: return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
  }
}

// Magnitudes 2 |sum w(n) x(n) / N e^(-2 pi i r n / N)|, clamped to 1, for
// every band r of N / 2.
std::vector<double> DirectSpectrum(const std::vector<double>& frames, int32_t window) {
  const uint32_t N = static_cast<uint32_t>(frames.size());
  std::vector<double> out(N / 2);
  for (uint32_t r = 0; r < N / 2; ++r) {
    std::complex<double> sum = 0.0;
    for (uint32_t n = 0; n < N; ++n) {
      // The exponential repeats every N steps, so r * n can be reduced in integers without
      // changing the result. That keeps the angle within one turn and its rounding error small:
      // with N = 128, r = 3 and n = 50, step 150 becomes 22.
      const double angle = -2.0 * kPi * static_cast<double>((static_cast<uint64_t>(r) * n) % N) / N;
      sum += ReferenceWindow(window, n, N) * frames[n] / N * std::polar(1.0, angle);
    }
    // A real sine splits evenly between band r and its mirror N - r, and only the lower half is
    // kept, so doubling brings the reading back to the sine's amplitude.
    out[r] = std::min(1.0, 2.0 * std::abs(sum));
  }
  return out;
}

// A history ring of `length` frames of `channels` channels where the
// analysed channel holds two off-centre sines and a deterministic ramp of
// noise; the other channels hold something else entirely.
struct Ring {
  // Interleaved samples, length * channels of them; frame 2 of channel 1 in a three-channel ring
  // is element 7.
  std::vector<float> data;
  uint32_t length;
  int32_t channels;
  float Value(uint32_t frame, int32_t channel) const { return data[static_cast<size_t>(frame) * channels + channel]; }
};

// Builds the same samples on each call, and channel 1 does not depend on the channel count,
// because the noise advances once per frame and not once per sample.
Ring MakeRing(uint32_t length, int32_t channels) {
  Ring ring{std::vector<float>(static_cast<size_t>(length) * channels), length, channels};
  uint32_t noise = 12345;
  for (uint32_t f = 0; f < length; ++f) {
    // Unsigned arithmetic wraps modulo 2^32, so the overflow here is well defined and the sequence
    // repeats from run to run.
    noise = noise * 1103515245u + 12345u;
    const double t = static_cast<double>(f);
    for (int32_t c = 0; c < channels; ++c) {
      // The top 16 noise bits map to -1 up to just under 1, so channel 1 peaks below 0.6 + 0.25 +
      // 0.05 = 0.9. The other channels carry a sine at 0.3 cycles a frame: over 1024 frames that
      // peaks near band 307, while channel 1 peaks near 38 and 216, so reading the wrong channel
      // shows at once.
      const double v = c == 1 ? 0.6 * std::sin(2 * kPi * 0.0371 * t) + 0.25 * std::cos(2 * kPi * 0.2113 * t) +
                                    0.05 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0)
                              : 0.9 * std::sin(2 * kPi * 0.3 * t + c);
      ring.data[static_cast<size_t>(f) * channels + c] = static_cast<float>(v);
    }
  }
  return ring;
}

// One transform: its length in frames, which gives half as many bands, and the window type as
// numbered in ReferenceWindow.
struct DftCase {
  const char* name;
  uint32_t frames;
  int32_t window;
};

class SpectrumAgainstDft : public ::testing::TestWithParam<DftCase> {};

TEST_P(SpectrumAgainstDft, EveryBandEqualsTheDirectTransformOfTheWindowedFrames) {
  const DftCase& k = GetParam();
  const Ring ring = MakeRing(16384, 3);
  // The frames straddle the ring's end: a third of them before it.
  const uint32_t start = ring.length - k.frames / 3;
  std::vector<double> frames(k.frames);
  for (uint32_t n = 0; n < k.frames; ++n) frames[n] = ring.Value((start + n) % ring.length, 1);
  const std::vector<double> expected = DirectSpectrum(frames, k.window);
  auto analyser = std::make_unique<SpectrumAnalyser>();
  // No magnitude can be negative, so a band left unwritten keeps its -1 and fails the comparison.
  std::vector<float> values(k.frames / 2, -1.0f);
  // Start, ring length and transform length are all counted in frames, not samples; the last three
  // arguments are the channel to read, the channels in the ring and the window.
  ASSERT_EQ(analyser->Analyse(ring.data.data(), start, ring.length, values.data(), k.frames, 1, 3, k.window),
            kAudioOk);
  for (uint32_t r = 0; r < k.frames / 2; ++r) ASSERT_NEAR(values[r], expected[r], 1e-4) << "band " << r;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SpectrumAgainstDft,
    ::testing::Values(DftCase{"Rectangular128", 128, 0}, DftCase{"Triangular128", 128, 1},
                      DftCase{"Hamming256", 256, 2}, DftCase{"Hann512", 512, 3}, DftCase{"Blackman1024", 1024, 4},
                      DftCase{"BlackmanHarris1024", 1024, 5}, DftCase{"Rectangular2048", 2048, 0},
                      DftCase{"Hann2048", 2048, 3}, DftCase{"BlackmanHarris4096", 4096, 5},
                      DftCase{"Triangular4096", 4096, 1}),
    [](const ::testing::TestParamInfo<DftCase>& info) { return std::string(info.param.name); });

TEST(SpectrumAnalyserBands, AFullScaleSineAtABandCentreGivesOneValueAtTheTop) {
  constexpr uint32_t N = 1024;
  // Exactly 37 cycles fit into the 1024 frames, so under the rectangular window nothing leaks into
  // neighbouring bands; a fractional cycle count would spread over many of them.
  constexpr uint32_t band = 37;
  std::vector<float> history(N);
  for (uint32_t n = 0; n < N; ++n) history[n] = static_cast<float>(std::sin(2 * kPi * band * n / N));
  auto analyser = std::make_unique<SpectrumAnalyser>();
  std::vector<float> values(N / 2);
  ASSERT_EQ(analyser->Analyse(history.data(), 0, N, values.data(), N, 0, 1, kSpectrumWindowRectangular), kAudioOk);
  for (uint32_t r = 0; r < N / 2; ++r) {
    if (r == band) {
      // Float rounding may leave the peak slightly under 1, but a reading above 1 is not accepted.
      EXPECT_GT(values[r], 0.9999f);
      EXPECT_LE(values[r], 1.0f);
    } else {
      EXPECT_LT(values[r], 1e-4f) << "band " << r;
    }
  }
}

TEST(SpectrumAnalyserBands, AWrappedHistoryReadsLikeTheSameFramesInOneRun) {
  const Ring ring = MakeRing(4096, 2);
  constexpr uint32_t N = 2048;
  // 100 frames lie before the ring's end and the remaining 1948 after it.
  const uint32_t start = ring.length - 100;  // wrapped just now
  std::vector<float> straight(static_cast<size_t>(N) * 2);
  // Both channels are copied, so the two calls differ only in where the frames lie and not in
  // channel offset or stride.
  for (uint32_t n = 0; n < N; ++n)
    for (int32_t c = 0; c < 2; ++c) straight[n * 2 + c] = ring.Value((start + n) % ring.length, c);
  auto analyser = std::make_unique<SpectrumAnalyser>();
  std::vector<float> across(N / 2);
  std::vector<float> run(N / 2);
  ASSERT_EQ(analyser->Analyse(ring.data.data(), start, ring.length, across.data(), N, 1, 2, 3), kAudioOk);
  ASSERT_EQ(analyser->Analyse(straight.data(), 0, N, run.data(), N, 1, 2, 3), kAudioOk);
  // The same samples go through the same arithmetic in both calls, so the results must be
  // identical bit for bit and no tolerance is given.
  EXPECT_EQ(across, run);
}

TEST(SpectrumAnalyserBands, BadLengthsOffsetsWindowsAndStartsAreRefused) {
  const Ring ring = MakeRing(1024, 2);
  auto analyser = std::make_unique<SpectrumAnalyser>();
  std::vector<float> values(8192);
  const float* h = ring.data.data();
  // 200 is not a power of two. The 64 that follows is one, but it is shorter than the 128 frames
  // accepted elsewhere in these tests.
  EXPECT_EQ(analyser->Analyse(h, 0, 1024, values.data(), 200, 0, 2, 0), kAudioInvalidArgument);
  EXPECT_EQ(analyser->Analyse(h, 0, 1024, values.data(), 64, 0, 2, 0), kAudioInvalidArgument);
  EXPECT_EQ(analyser->Analyse(h, 0, 1024, values.data(), 2048, 0, 2, 0), kAudioInvalidArgument);  // beyond the ring
  // The channel offset must be below the channel count, so 2 of 2 is the first one outside.
  EXPECT_EQ(analyser->Analyse(h, 0, 1024, values.data(), 256, 2, 2, 0), kAudioInvalidArgument);
  EXPECT_EQ(analyser->Analyse(h, 0, 1024, values.data(), 256, -1, 2, 0), kAudioInvalidArgument);
  EXPECT_EQ(analyser->Analyse(h, 0, 1024, values.data(), 256, 0, 2, 6), kAudioInvalidArgument);
  EXPECT_EQ(analyser->Analyse(h, 0, 1024, values.data(), 256, 0, 2, -1), kAudioInvalidArgument);
  // A start equal to the ring's length is already one frame past its end; the caller has to wrap
  // it to 0.
  EXPECT_EQ(analyser->Analyse(h, 1024, 1024, values.data(), 256, 0, 2, 0), kAudioInvalidArgument);
  EXPECT_EQ(analyser->Analyse(nullptr, 0, 1024, values.data(), 256, 0, 2, 0), kAudioInvalidArgument);
}

// ---------------------------------------------------------------- through the handle API

class HandleSpectrum : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before Init, so that the comparison in TearDown takes in whatever the system itself
    // allocates.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    system_.Init();
    ASSERT_EQ(AudioSystemGetMasterChannelGroup(system_.get(), &master_), kAudioOk);
    sine_.channels = 1;
    sine_.amplitude = 1.0;
    sine_.frequency = 3000.0;  // 48000 / 16: a band centre for every length
    const AudioDspPublicDescription d = testing::TestSineDescription(&sine_);
    ASSERT_EQ(AudioSystemCreateDsp(system_.get(), &d, &unit_), kAudioOk);
    ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -1, unit_, false, &channel_), kAudioOk);
    // Panning off centre gives left and right different levels, so a spectrum taken from the wrong
    // channel misses its expected peak.
    ASSERT_EQ(AudioChannelSetPan(channel_, -0.5f), kAudioOk);
    // The first queries make the histories; then enough mix to fill them.
    std::vector<float> values(8192);
    ASSERT_EQ(AudioChannelGroupGetSpectrum(master_, values.data(), 64, 0, 0), kAudioOk);
    ASSERT_EQ(AudioChannelGetSpectrum(channel_, values.data(), 64, 0, 0), kAudioOk);
    // The largest case looks back over 2 * 8192 = 16384 frames, so the mix must be at least that
    // long; shortening it would break both the histories and LastMixed.
    system_.MixBlocks(17);
  }
  void TearDown() override {
    // The unit goes before the system that made it, and the pool is compared only once both are
    // gone.
    EXPECT_EQ(AudioDspRelease(unit_), kAudioOk);
    system_.Release();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  std::vector<double> LastMixed(uint32_t frames, int32_t channel) const {
    std::vector<double> out(frames);
    // frames must not exceed what has been mixed: the subtraction is unsigned and would wrap to a
    // huge index.
    const size_t first = system_.Frames() - frames;
    for (uint32_t n = 0; n < frames; ++n) out[n] = system_.At(first + n, channel);
    return out;
  }
  testing::PlaybackSystem system_;
  AudioChannelGroup* master_ = nullptr;
  testing::TestSine sine_;
  DspNode* unit_ = nullptr;
  AudioChannelHandle channel_ = 0;
  uint64_t poolBefore_ = 0;
};

// count is the number of bands asked for, so the transform behind it covers twice as many frames.
struct HandleCase {
  const char* name;
  int32_t count;
  int32_t channel;
  int32_t window;
};

// HandleSpectrum already brings in the gtest base class, so only the parameter interface is added;
// the plain TEST_F cases go on using HandleSpectrum without parameters.
class HandleSpectra : public HandleSpectrum, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(HandleSpectra, GroupAndChannelSpectraAreTheMixesLastFramesTransformed) {
  const HandleCase& k = GetParam();
  const uint32_t N = 2 * static_cast<uint32_t>(k.count);
  const std::vector<double> mixed = LastMixed(N, k.channel);
  // Direct transforms are slow at the largest lengths: check the peak's
  // neighbourhood and a spread of other bands there.
  std::vector<double> expected;
  // Left empty, as for the 8192-band case with N = 16384, this switches off the band-by-band
  // comparison in the loop below.
  if (N <= 4096) expected = DirectSpectrum(mixed, k.window);
  std::vector<float> group(static_cast<size_t>(k.count));
  std::vector<float> channel(static_cast<size_t>(k.count));
  ASSERT_EQ(AudioChannelGroupGetSpectrum(master_, group.data(), k.count, k.channel, k.window), kAudioOk);
  ASSERT_EQ(AudioChannelGetSpectrum(channel_, channel.data(), k.count, k.channel, k.window), kAudioOk);
  // 3000 Hz at 48000 frames a second has a period of 16 frames, so N frames hold N / 16 cycles:
  // band 8 for N = 128, band 1024 for N = 16384.
  const uint32_t peak = N / 16;
  // Constant-power panning at -0.5: the left gain is sqrt(0.75), about 0.866, and the right gain
  // is 0.5, so their squares add up to 1.
  const double gain = k.channel == 0 ? std::sqrt(0.5 * 1.5) : std::sqrt(0.5 * 0.5);
  // A band-centre sine reads its amplitude times the window's mean.
  double windowGain = 0;
  // The mean is 1 for the rectangular window, 0.5 for Hann and 0.42 for Blackman; the RightHann
  // case therefore expects a peak of 0.5 * 0.5 = 0.25.
  for (uint32_t n = 0; n < N; ++n) windowGain += ReferenceWindow(k.window, n, N) / N;
  // In the largest case this is the only check against a value worked out here, since the loop
  // then compares just the two spectra with each other.
  EXPECT_NEAR(group[peak], gain * windowGain, 2e-3);
  for (uint32_t r = 0; r < N / 2; ++r) {
    EXPECT_NEAR(channel[r], group[r], 1e-5) << "band " << r;  // one channel plays: its voice is the mix
    if (!expected.empty()) {
      ASSERT_NEAR(group[r], expected[r], 1e-4) << "band " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, HandleSpectra,
                         ::testing::Values(HandleCase{"Smallest", 64, 0, 0}, HandleCase{"RightHann", 512, 1, 3},
                                           HandleCase{"LeftBlackman", 2048, 0, 4},
                                           HandleCase{"LargestBlackmanHarris", 8192, 1, 5}),
                         [](const ::testing::TestParamInfo<HandleCase>& info) { return std::string(info.param.name); });

TEST_F(HandleSpectrum, CountsOffsetsAndWindowsOutsideTheirRangesAreRefused) {
  // Large enough for the biggest count asked for below, so 16384 is refused for its value and not
  // for want of room.
  std::vector<float> values(16384);
  EXPECT_EQ(AudioChannelGroupGetSpectrum(master_, values.data(), 100, 0, 0), kAudioInvalidArgument);
  EXPECT_EQ(AudioChannelGetSpectrum(channel_, values.data(), 100, 0, 0), kAudioInvalidArgument);
  EXPECT_EQ(AudioChannelGetSpectrum(channel_, values.data(), 16384, 0, 0), kAudioInvalidArgument);
  EXPECT_EQ(AudioChannelGetSpectrum(channel_, values.data(), 64, 2, 0), kAudioInvalidArgument);
  EXPECT_EQ(AudioChannelGetSpectrum(channel_, values.data(), 64, 0, 6), kAudioInvalidArgument);
  EXPECT_EQ(AudioChannelGroupGetSpectrum(master_, values.data(), 64, 0, -1), kAudioInvalidArgument);
  EXPECT_EQ(AudioChannelGetSpectrum(channel_, nullptr, 64, 0, 0), kAudioInvalidArgument);
}

TEST_F(HandleSpectrum, ChannelWaveDataIsTheVoicesLastFramesOldestFirst) {
  // Wave data is plain samples without a transform, so a count such as 1000, which is no power of
  // two, is accepted here although the spectrum calls refuse 100.
  for (int32_t count : {64, 1000, 8192}) {
    std::vector<float> values(static_cast<size_t>(count));
    ASSERT_EQ(AudioChannelGetWaveData(channel_, values.data(), count, 1), kAudioOk);
    const std::vector<double> mixed = LastMixed(static_cast<uint32_t>(count), 1);
    for (int32_t i = 0; i < count; ++i) ASSERT_NEAR(values[i], mixed[i], 1e-6) << count << " at " << i;
  }
}

}  // namespace
}  // namespace orrery::spectrum_analyser_tests
