// What a module sounds like, measured from the rendered output with the
// nearest-frame resampler: the sample data at 14317056 / period Hz and the
// format's volume expression, and the per-tick amounts of volume slides,
// tremolo and vibrato.
#include <algorithm>
#include <cmath>

#include "TrackerHarness.h"
#include "audio/engine/channel/SoftwareVoice.h"

namespace orrery::testing::tracker_sound_tests {
namespace {

using namespace trackerfixtures;

constexpr int kTick = 960;  // frames per tick at tempo 125 and 48 kHz
constexpr double kClock = 14317056.0;
const uint8_t kSineTable[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                                255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

class TrackerSound : public ::testing::Test {
 protected:
  void SetUp() override {
    PlaybackOptions options;
    options.resampler = 0;  // nearest frame: the output is the sample data itself
    system_.Init(options);
  }
  PlaybackSystem system_;
};

// A one-channel MOD playing sample 1 at a note from row 0.
Module OneChannelMod(const Sample& sample, int note, int effect, int parameter) {
  Module m;
  m.channels = 1;
  m.samples = {sample};
  auto pattern = EmptyPattern(1);
  Cell& c = At(pattern, 1, 0, 0);
  c.note = note;
  c.instrument = 1;
  c.effect = effect;
  c.parameter = parameter;
  for (int r = 1; r < 64; ++r) {
    At(pattern, 1, r, 0).effect = effect;
    At(pattern, 1, r, 0).parameter = parameter;
  }
  m.patterns = {pattern};
  m.orders = {0};
  return m;
}

Sample Square(int volume) {
  Sample s;
  s.wave = Wave::kSquare;
  s.length = 20000;
  s.cycle = 64;
  s.amplitude = 100;
  s.volume = volume;
  return s;
}

// The largest magnitude of the left channel over each tick.
// A volume set at a tick reaches the mix over the voice's gain ramp (its
// first kVoiceGainRampFrames frames): the tick's level is what it holds
// after that.
std::vector<float> PeakPerTick(const std::vector<float>& out, int ticks) {
  std::vector<float> peaks;
  for (int t = 0; t < ticks; ++t) {
    float peak = 0.0f;
    for (int f = t * kTick + kVoiceGainRampFrames; f < (t + 1) * kTick; ++f)
      peak = std::max(peak, std::fabs(out[static_cast<size_t>(f) * 2]));
    peaks.push_back(peak);
  }
  return peaks;
}

TEST_F(TrackerSound, SquareSampleComesOutAtTheNoteFrequencyAndVolume) {
  const Sample sample = Square(40);
  const int note = 48;  // ProTracker C-2: period 428, four times that in the player
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), WriteMod(OneChannelMod(sample, note, 0, 0))), kAudioOk);
  const std::vector<float> out = m.Render(4 * kTick);
  const double step = kClock / (4.0 * ModPeriod(note)) / kPlaybackRate;
  // Volume 40 of 64, the mix level 1/2; channel 0 is panned hard left.
  const double gain = 40.0 / 64.0 * 0.5;
  const std::vector<int> values = SampleValues(sample);
  int mismatches = 0;
  for (int n = 0; n < 4 * kTick; ++n) {
    // The nearest frame: the one the position rounds to.
    const double at = n * step + 0.5;
    const auto index = static_cast<size_t>(std::floor(at));
    const double expected = values[index] / 128.0 * gain;
    const double left = out[static_cast<size_t>(n) * 2];
    // Fixed-point stepping may land on the other side of a half frame.
    const bool nearBoundary = at - std::floor(at) < 1e-4 || std::ceil(at) - at < 1e-4;
    if (std::fabs(left - expected) > 1e-6 && !nearBoundary) ++mismatches;
    EXPECT_NEAR(out[static_cast<size_t>(n) * 2 + 1], 0.0, 1e-7);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(TrackerSound, VolumeSlideLowersTheAmplitudeEachTickButTheFirst) {
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), WriteMod(OneChannelMod(Square(64), 48, 0xA, 0x03))), kAudioOk);
  const std::vector<float> peaks = PeakPerTick(m.Render(12 * kTick), 12);
  for (int t = 0; t < 12; ++t) {
    const int row = t / 6;
    const int tickInRow = t % 6;
    const int volume = std::max(64 - 3 * (row * 5 + tickInRow), 0);
    EXPECT_NEAR(peaks[static_cast<size_t>(t)], 100.0 / 128.0 * volume / 64.0 * 0.5, 1e-5) << "tick " << t;
  }
}

TEST_F(TrackerSound, TremoloMovesTheAmplitudeBySineSteps) {
  const int speed = 4;
  const int depth = 8;
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), WriteMod(OneChannelMod(Square(32), 48, 7, speed * 16 + depth))), kAudioOk);
  const std::vector<float> peaks = PeakPerTick(m.Render(6 * kTick), 6);
  // Tick 0 plays the volume; tick t > 0 takes the position (t - 1) x speed.
  EXPECT_NEAR(peaks[0], 100.0 / 128.0 * 32 / 64.0 * 0.5, 1e-5);
  for (int t = 1; t < 6; ++t) {
    int p = (t - 1) * speed;
    while (p > 31) p -= 64;
    const int delta = depth * kSineTable[p & 31] / 64;
    const int volume = p >= 0 ? std::min(32 + delta, 64) : 32 - std::min(delta, 32);
    EXPECT_NEAR(peaks[static_cast<size_t>(t)], 100.0 / 128.0 * volume / 64.0 * 0.5, 1e-5) << "tick " << t;
  }
}

TEST_F(TrackerSound, VibratoMovesThePeriodBySineSteps) {
  // A 16-bit S3M ramp: each output value names the frame it came from, so
  // the frames a tick advances give the tick's frequency.
  Sample ramp;
  ramp.sixteenBit = true;
  ramp.length = 30000;
  ramp.volume = 64;
  for (int i = 0; i < ramp.length; ++i) ramp.raw.push_back(i - 15000);
  Module m;
  m.channels = 1;
  m.samples = {ramp};
  auto pattern = EmptyPattern(1);
  const int speed = 6;
  const int depth = 12;
  for (int r = 0; r < 64; ++r) {
    At(pattern, 1, r, 0).effect = 8;  // H
    At(pattern, 1, r, 0).parameter = speed * 16 + depth;
  }
  At(pattern, 1, 0, 0).note = 36;  // C-3
  At(pattern, 1, 0, 0).instrument = 1;
  m.patterns = {pattern};
  m.orders = {0};
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteS3m(m)), kAudioOk);
  const std::vector<float> out = opened.Render(6 * kTick);
  // Volume 64 at global volume 64, mix level 1/2, channel 0 on the left.
  auto frameAt = [&](int n) { return std::lround(out[static_cast<size_t>(n) * 2] / 0.5 * 32768.0) + 15000; };
  const int basePeriod = 1712 * 2;  // four times the Amiga period of C-3 at 8363 Hz
  for (int t = 1; t < 6; ++t) {
    int p = (t - 1) * speed;
    while (p > 31) p -= 64;
    int delta = depth * kSineTable[p & 31] / 128 * 4;
    if (p < 0) delta = -delta;
    const double step = kClock / (basePeriod + delta) / kPlaybackRate;
    const long advanced = frameAt((t + 1) * kTick - 1) - frameAt(t * kTick);
    EXPECT_NEAR(static_cast<double>(advanced), step * (kTick - 1), 1.01) << "tick " << t;
  }
}

}  // namespace
}  // namespace orrery::testing::tracker_sound_tests

namespace orrery::testing::tracker_sound_tests {
namespace {

// A module streamed on a channel of the system: its codec renders inside
// the system's own graph pull, on the mixer's side, and what the system
// mixes is what the codec renders.
TEST(TrackerStream, PlaysOnASystemChannelAsItsCodecRenders) {
  PlaybackSystem system;
  system.Init();
  const Bytes bytes = WriteMod(BusySong(4, false, 2, 2));
  OpenedModule played;
  ASSERT_EQ(played.Open(system.get(), bytes), kAudioOk);
  uint32_t handle = 0;
  ASSERT_EQ(system->PlaySound(-1, played.sound(), false, &handle), kAudioOk);
  system.MixBlocks(20);
  OpenedModule reference;
  ASSERT_EQ(reference.Open(system.get(), bytes), kAudioOk);
  const std::vector<float> expected = reference.Render(static_cast<uint32_t>(system.Frames()));
  ASSERT_EQ(system.Mixed().size(), expected.size());
  float peak = 0.0f;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_NEAR(system.Mixed()[i], expected[i], 1e-5f) << "value " << i;
    peak = std::max(peak, std::fabs(expected[i]));
  }
  EXPECT_GT(peak, 0.05f);
}

}  // namespace
}  // namespace orrery::testing::tracker_sound_tests
