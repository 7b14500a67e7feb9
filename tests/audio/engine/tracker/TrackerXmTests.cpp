// The XM player as heard and as it treats bad files: frequencies of both
// period tables, the per-tick envelope values measured on a one-channel
// module's output (against the interpolation of the envelope points and
// against libopenmpt's rendering of the same module), key off, fade-out,
// the volume column, finetune, loops, song end, and refusals of files
// outside the player's records.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "../codec/CompressedFixtures.h"
#include "TrackerHarness.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/tracker/TrackerNames.h"

namespace orrery::testing::tracker_xm_tests {
namespace {

using namespace trackerfixtures;

constexpr int kTick = 960;  // frames per tick at tempo 125 and 48 kHz
constexpr double kGain = 0.5;  // the mix level of a voice at full volume

class TrackerXm : public ::testing::Test {
 protected:
  void SetUp() override {
    PlaybackOptions options;
    options.resampler = 0;  // nearest frame: the output is the sample data itself
    system_.Init(options);
  }
  PlaybackSystem system_;
};

// A 16-bit sample whose value names its frame: the output tells the
// position the voice has reached.
Sample Ramp() {
  Sample s;
  s.sixteenBit = true;
  for (int i = 0; i < 32768; ++i) s.raw.push_back(i - 16384);
  s.length = 32768;
  s.volume = 64;
  s.pan = 0;  // hard left
  return s;
}

Sample Square(int length = 40000) {
  Sample s;
  s.wave = Wave::kSquare;
  s.length = length;
  s.cycle = 64;
  s.amplitude = 100;
  s.volume = 64;
  s.pan = 0;
  return s;
}

// One channel, rows rows, the note on row 0 (the writer's numbering).
Module OneChannel(const XmInstrument& inst, int note, int rows = 64) {
  Module m;
  m.channels = 1;
  m.instruments = {inst};
  auto pattern = std::vector<Cell>(static_cast<size_t>(rows));
  pattern[0].note = note;
  pattern[0].instrument = 1;
  m.patterns = {pattern};
  m.orders = {0};
  return m;
}

XmInstrument Holding(const Sample& s) {
  XmInstrument inst;
  inst.name = "held";
  inst.samples = {s};
  return inst;
}

// The frequency a ramp sample plays at between two output frames.
double MeasuredFrequency(const std::vector<float>& out, int from, int to) {
  auto positionAt = [&](int frame) {
    return std::lround(out[static_cast<size_t>(frame) * 2] / kGain * 32768.0) + 16384;
  };
  return static_cast<double>(positionAt(to) - positionAt(from)) / (to - from) * kPlaybackRate;
}

// A volume set at a tick reaches our mix over the voice's gain ramp (its
// first kVoiceGainRampFrames frames): the tick's level is what it holds
// from then on (from 0 for the oracle's mix, rendered without ramps).
std::vector<float> PeakPerTick(const std::vector<float>& out, int ticks, int from = kVoiceGainRampFrames) {
  std::vector<float> peaks;
  for (int t = 0; t < ticks; ++t) {
    float peak = 0.0f;
    for (int f = t * kTick + from; f < (t + 1) * kTick; ++f)
      peak = std::max(peak, std::fabs(out[static_cast<size_t>(f) * 2]));
    peaks.push_back(peak);
  }
  return peaks;
}

// ---------------------------------------------------------------- frequencies

struct FrequencyCase {
  std::string name;
  bool linear;
  int note;  // C-4 = 48
  int relativeNote;
  int finetune;
  double expected;  // Hz
};
void PrintTo(const FrequencyCase& c, std::ostream* out) { *out << c.name; }

class XmFrequency : public TrackerXm, public ::testing::WithParamInterface<FrequencyCase> {};

TEST_P(XmFrequency, NoteSoundsAtTheTableFrequency) {
  const FrequencyCase& c = GetParam();
  Sample s = Ramp();
  s.relativeNote = c.relativeNote;
  s.xmFinetune = c.finetune;
  Module m = OneChannel(Holding(s), c.note);
  m.linear = c.linear;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteXm(m)), kAudioOk);
  const std::vector<float> out = opened.Render(8 * kTick);
  // The ramp's positions over 8 ticks: one position in about 1300.
  EXPECT_NEAR(MeasuredFrequency(out, 10, 8 * kTick - 10), c.expected, c.expected * 1.5e-3);
}

// Expected values: the published rules, 8363 x 2^((note - 48 + finetune /
// 128) / 12) Hz for the linear table and 14317056 / (4 x ProTracker period)
// for the Amiga one.
double LinearHz(double semitones) { return 8363.0 * std::exp2(semitones / 12.0); }
INSTANTIATE_TEST_SUITE_P(
    Tables, XmFrequency,
    ::testing::Values(FrequencyCase{"LinearC4", true, 48, 0, 0, LinearHz(0)},
                      FrequencyCase{"LinearA4", true, 57, 0, 0, LinearHz(9)},
                      FrequencyCase{"LinearRelativeNoteUpAFifth", true, 48, 7, 0, LinearHz(7)},
                      FrequencyCase{"LinearRelativeNoteDownAnOctave", true, 60, -12, 0, LinearHz(0)},
                      FrequencyCase{"LinearFinetuneHalfUp", true, 48, 0, 64, LinearHz(0.5)},
                      FrequencyCase{"LinearFinetuneDown", true, 50, 0, -96, LinearHz(2 - 0.75)},
                      FrequencyCase{"AmigaC4", false, 48, 0, 0, 14317056.0 / (4 * ModPeriod(48))},
                      FrequencyCase{"AmigaG4", false, 55, 0, 0, 14317056.0 / (4 * ModPeriod(55))},
                      FrequencyCase{"AmigaRelativeNote", false, 46, 7, 0, 14317056.0 / (4 * ModPeriod(53))},
                      // A finetune of 64 is half way to the next note's period.
                      FrequencyCase{"AmigaFinetuneHalfUp", false, 48, 0, 64,
                                    14317056.0 / (2.0 * (ModPeriod(48) + ModPeriod(49)))}),
    [](const ::testing::TestParamInfo<FrequencyCase>& info) { return info.param.name; });

TEST_F(TrackerXm, SetFinetuneEightSetsEightNotZero) {
  // E58 on row 0, the note on row 1: finetune 8 is 1/16 of a semitone up
  // (the tracker's own rule would map 8 to 0).
  Module m = OneChannel(Holding(Ramp()), 48, 64);
  m.patterns[0][0].note = -1;
  m.patterns[0][0].instrument = 0;
  m.patterns[0][0].effect = 0xE;
  m.patterns[0][0].parameter = 0x58;
  m.patterns[0][1].note = 48;
  m.patterns[0][1].instrument = 1;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteXm(m)), kAudioOk);
  const std::vector<float> out = opened.Render(14 * kTick);
  // Row 1 starts at tick 6.
  EXPECT_NEAR(MeasuredFrequency(out, 6 * kTick + 10, 14 * kTick - 10), LinearHz(8.0 / 128.0), 1.5e-3 * 8363);
  EXPECT_GT(MeasuredFrequency(out, 6 * kTick + 10, 14 * kTick - 10), 8363.0 * 1.002);
}

TEST_F(TrackerXm, ExtraFinePortamentoMovesTheLinearPeriodByItsParameter) {
  // X1F on rows 0..7: each row 15 periods up, a period being 1/64 semitone.
  Module m = OneChannel(Holding(Ramp()), 36);
  for (int r = 0; r < 8; ++r) {
    m.patterns[0][static_cast<size_t>(r)].effect = 33;
    m.patterns[0][static_cast<size_t>(r)].parameter = 0x1F;
  }
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteXm(m)), kAudioOk);
  const std::vector<float> out = opened.Render(48 * kTick);
  for (int row : {0, 3, 7}) {
    EXPECT_NEAR(MeasuredFrequency(out, row * 6 * kTick + 10, (row + 1) * 6 * kTick - 10),
                LinearHz(-12 + 15.0 * (row + 1) / 64.0), 2e-3 * 4200)
        << "row " << row;
  }
}

// ---------------------------------------------------------------- effects per tick

struct PitchCase {
  std::string name;
  bool linear;
  int note;
  int effect;
  int parameter;
  int vibratoType;   // automatic vibrato of the instrument
  int vibratoDepth;  // 0: none
  int vibratoRate;
  std::function<double(int)> expected;  // Hz at global tick t (speed 6)
};
void PrintTo(const PitchCase& c, std::ostream* out) { *out << c.name; }
class XmPitch : public TrackerXm, public ::testing::WithParamInterface<PitchCase> {};

constexpr double kC6 = 8363.0 * 4;  // linear C-6
constexpr int kSine32[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                             255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
// The vibrato position used at tick t (speed 6): advanced by the speed on
// every tick after a row's first before t.
int VibratoPositionAt(int t, int speed) {
  int p = 0;
  for (int k = 1; k < t; ++k) {
    if (k % 6 == 0) continue;
    p += speed;
    if (p > 31) p -= 64;
  }
  return p;
}
// Ticks after the first of their row up to (and with) tick t.
int SlideTicks(int t) { return (t / 6) * 5 + t % 6; }

TEST_P(XmPitch, FrequencyOfEachTickFollowsTheEffect) {
  const PitchCase& c = GetParam();
  XmInstrument inst = Holding(Ramp());
  inst.vibratoType = c.vibratoType;
  inst.vibratoDepth = c.vibratoDepth;
  inst.vibratoRate = c.vibratoRate;
  Module m = OneChannel(inst, c.note);
  m.linear = c.linear;
  for (int r = 0; r < 64; ++r) {
    m.patterns[0][static_cast<size_t>(r)].effect = c.effect;
    m.patterns[0][static_cast<size_t>(r)].parameter = c.parameter;
  }
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteXm(m)), kAudioOk);
  const int ticks = 14;
  const std::vector<float> out = opened.Render(ticks * kTick);
  for (int t = 0; t < ticks; ++t) {
    const double expected = c.expected(t);
    // About 600 positions a tick: 0.3 % of resolution.
    EXPECT_NEAR(MeasuredFrequency(out, t * kTick + 20, (t + 1) * kTick - 20), expected, expected * 4e-3) << "tick " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Effects, XmPitch,
    ::testing::Values(
        PitchCase{"Arpeggio47", true, 72, 0, 0x47, 0, 0, 0,
                  [](int t) { return kC6 * std::exp2((t % 3 == 1 ? 4 : (t % 3 == 2 ? 7 : 0)) / 12.0); }},
        PitchCase{"PortamentoUp04Linear", true, 72, 1, 0x04, 0, 0, 0,
                  [](int t) { return kC6 * std::exp2(16.0 * SlideTicks(t) / 768.0); }},
        PitchCase{"PortamentoDown04Linear", true, 72, 2, 0x04, 0, 0, 0,
                  [](int t) { return kC6 * std::exp2(-16.0 * SlideTicks(t) / 768.0); }},
        PitchCase{"PortamentoUp04Amiga", false, 60, 1, 0x04, 0, 0, 0,
                  [](int t) { return 14317056.0 / (4.0 * ModPeriod(60) - 16.0 * SlideTicks(t)); }},
        PitchCase{"Vibrato48", true, 72, 4, 0x48, 0, 0, 0,
                  [](int t) {
                    // The position used at tick t: advanced by 4 on every
                    // tick after a row's first before t; the period rises
                    // (the pitch falls) in the half of positions >= 0.
                    const int p = VibratoPositionAt(t, 4);
                    const int magnitude = 8 * kSine32[p & 31] / 128 * 4;
                    const int periodDelta = p >= 0 ? magnitude : -magnitude;
                    return kC6 * std::exp2(-periodDelta / 768.0);
                  }},
        PitchCase{"AutomaticVibratoSquare", true, 72, 0, 0, 1, 15, 128,
                  [](int t) { return kC6 * std::exp2((t % 2 == 0 ? -15.0 : 15.0) / 768.0); }}),
    [](const ::testing::TestParamInfo<PitchCase>& info) { return info.param.name; });

// The vibrato bends the pitch the way libopenmpt bends it: the per-tick
// frequency ratios of both, against the ramp's rate of the first tick,
// agree within a few periods (1/768 octave each).
TEST_F(TrackerXm, VibratoBendsThePitchAsTheOracleDoes) {
  Module m = OneChannel(Holding(Ramp()), 72);
  for (int r = 0; r < 64; ++r) {
    m.patterns[0][static_cast<size_t>(r)].effect = 4;
    m.patterns[0][static_cast<size_t>(r)].parameter = 0x48;
  }
  const Bytes bytes = WriteXm(m);
  const int ticks = 12;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), bytes), kAudioOk);
  const std::vector<float> out = opened.Render(ticks * kTick);
  OracleModule oracle(bytes);
  ASSERT_TRUE(oracle.ok());
  openmpt_module_set_render_param(oracle.get(), OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
  std::vector<float> heard(static_cast<size_t>(ticks) * kTick * 2);
  openmpt_module_read_interleaved_float_stereo(oracle.get(), kPlaybackRate, static_cast<size_t>(ticks) * kTick, heard.data());
  auto oracleRise = [&](int t) { return heard[static_cast<size_t>(t * kTick + 940) * 2] - heard[static_cast<size_t>(t * kTick + 20) * 2]; };
  const double base = MeasuredFrequency(out, 20, kTick - 20);
  for (int t = 1; t < ticks; ++t) {
    const double ours = std::log2(MeasuredFrequency(out, t * kTick + 20, t * kTick + 940) / base) * 768.0;
    const double theirs = std::log2(oracleRise(t) / oracleRise(0)) * 768.0;
    EXPECT_NEAR(ours, theirs, 8.0) << "tick " << t;
  }
}

// ---------------------------------------------------------------- envelopes

// The envelope value of the points at tick t, by linear interpolation.
int EnvelopeAt(const std::vector<std::pair<int, int>>& points, int t) {
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const auto [x0, y0] = points[i];
    const auto [x1, y1] = points[i + 1];
    if (t >= x0 && t < x1) return static_cast<int>(std::floor(y0 + static_cast<double>(y1 - y0) * (t - x0) / (x1 - x0)));
  }
  return points.back().second;
}

TEST_F(TrackerXm, VolumeEnvelopeValuesPerTickFollowThePointsAndTheOracle) {
  XmInstrument inst = Holding(Square());
  inst.volume.points = {{0, 64}, {4, 16}, {10, 40}, {18, 0}};
  inst.volume.type = 1;
  const Bytes bytes = WriteXm(OneChannel(inst, 48));
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), bytes), kAudioOk);
  const int ticks = 22;
  const std::vector<float> peaks = PeakPerTick(opened.Render(ticks * kTick), ticks);
  // libopenmpt without volume ramping: each tick holds one level.
  OracleModule oracle(bytes);
  ASSERT_TRUE(oracle.ok());
  openmpt_module_set_render_param(oracle.get(), OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
  std::vector<float> oracleOut(static_cast<size_t>(ticks) * kTick * 2);
  openmpt_module_read_interleaved_float_stereo(oracle.get(), kPlaybackRate, static_cast<size_t>(ticks) * kTick, oracleOut.data());
  const std::vector<float> oraclePeaks = PeakPerTick(oracleOut, ticks, 0);
  for (int t = 0; t < ticks; ++t) {
    const int envelope = EnvelopeAt(inst.volume.points, t);
    EXPECT_NEAR(peaks[static_cast<size_t>(t)], 100.0 / 128.0 * envelope / 64.0 * kGain, 1e-5) << "tick " << t;
    // libopenmpt holds the first point for two ticks, as the tracker that
    // made the format does, and catches up at the next point: each of its
    // values is the rule's value of this tick or of the tick before.
    const double heard = oraclePeaks[static_cast<size_t>(t)] / oraclePeaks[0];
    const double now = envelope / 64.0;
    const double before = EnvelopeAt(inst.volume.points, std::max(t - 1, 0)) / 64.0;
    EXPECT_LT(std::min(std::fabs(heard - now), std::fabs(heard - before)), 0.005) << "oracle tick " << t;
  }
}

TEST_F(TrackerXm, KeyOffLeavesTheSustainPointAndStartsTheFade) {
  XmInstrument inst = Holding(Square());
  inst.volume.points = {{0, 64}, {4, 32}, {8, 0}};
  inst.volume.type = 1 | 2;
  inst.volume.sustain = 1;
  inst.fadeout = 1024;  // 2048 of 65536 per tick
  Module m = OneChannel(inst, 48);
  m.patterns[0][2].note = -3;  // key off on row 2 (tick 12)
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteXm(m)), kAudioOk);
  const std::vector<float> peaks = PeakPerTick(opened.Render(20 * kTick), 20);
  for (int t = 0; t < 20; ++t) {
    // Up to the sustain point, held there; from the key off on, one tick
    // of the envelope per tick from the sustain point, and the fade.
    const int envelope = t < 12 ? EnvelopeAt(inst.volume.points, std::min(t, 4)) : EnvelopeAt(inst.volume.points, 4 + (t - 12));
    const double fade = t < 12 ? 1.0 : std::max(0.0, 65536.0 - 2048.0 * (t - 11)) / 65536.0;
    EXPECT_NEAR(peaks[static_cast<size_t>(t)], 100.0 / 128.0 * envelope / 64.0 * fade * kGain, 1e-5) << "tick " << t;
  }
}

TEST_F(TrackerXm, KeyOffWithoutVolumeEnvelopeSilencesAtOnce) {
  Module m = OneChannel(Holding(Square()), 48);
  m.patterns[0][1].note = -3;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteXm(m)), kAudioOk);
  const std::vector<float> peaks = PeakPerTick(opened.Render(12 * kTick), 12);
  for (int t = 0; t < 12; ++t) EXPECT_NEAR(peaks[static_cast<size_t>(t)], t < 6 ? 100.0 / 128.0 * kGain : 0.0, 1e-5) << t;
}

TEST_F(TrackerXm, EnvelopeLoopRepeatsItsPoints) {
  XmInstrument inst = Holding(Square());
  inst.volume.points = {{0, 64}, {2, 32}, {6, 48}};
  inst.volume.type = 1 | 4;
  inst.volume.loopStart = 1;
  inst.volume.loopEnd = 2;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteXm(OneChannel(inst, 48))), kAudioOk);
  const std::vector<float> peaks = PeakPerTick(opened.Render(16 * kTick), 16);
  for (int t = 0; t < 16; ++t) {
    // 64 -> 32 over ticks 0..2, then 32 -> 48 over 4 ticks, again and again.
    const int envelope = t < 2 ? EnvelopeAt(inst.volume.points, t) : EnvelopeAt(inst.volume.points, 2 + (t - 2) % 4);
    EXPECT_NEAR(peaks[static_cast<size_t>(t)], 100.0 / 128.0 * envelope / 64.0 * kGain, 1e-5) << "tick " << t;
  }
}

TEST_F(TrackerXm, EnvelopePositionCommandJumpsIntoTheEnvelope) {
  XmInstrument inst = Holding(Square());
  inst.volume.points = {{0, 64}, {4, 16}, {10, 40}};
  inst.volume.type = 1;
  Module m = OneChannel(inst, 48);
  m.patterns[0][0].effect = 21;  // L06
  m.patterns[0][0].parameter = 6;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteXm(m)), kAudioOk);
  const std::vector<float> peaks = PeakPerTick(opened.Render(8 * kTick), 8);
  for (int t = 0; t < 8; ++t) {
    const int envelope = EnvelopeAt(inst.volume.points, 6 + t);
    EXPECT_NEAR(peaks[static_cast<size_t>(t)], 100.0 / 128.0 * envelope / 64.0 * kGain, 1e-5) << "tick " << t;
  }
}

// ---------------------------------------------------------------- volume column, loops, song end

TEST_F(TrackerXm, VolumeColumnSlideDownActsOnEveryTickIncludingTheFirst) {
  Module m = OneChannel(Holding(Square()), 48);
  for (int r = 0; r < 3; ++r) m.patterns[0][static_cast<size_t>(r)].volume = 0x62;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteXm(m)), kAudioOk);
  const std::vector<float> peaks = PeakPerTick(opened.Render(20 * kTick), 20);
  for (int t = 0; t < 20; ++t) {
    const int volume = 64 - 2 * (std::min(t, 17) + 1);
    EXPECT_NEAR(peaks[static_cast<size_t>(t)], 100.0 / 128.0 * volume / 64.0 * kGain, 1e-5) << "tick " << t;
  }
}

struct LoopCase {
  std::string name;
  int loopLength;
  bool pingPong;
  bool soundsAfterTheEnd;
};
void PrintTo(const LoopCase& c, std::ostream* out) { *out << c.name; }
class XmLoop : public TrackerXm, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(XmLoop, LoopKindDecidesWhetherTheSampleGoesOn) {
  Sample s = Square(1000);
  s.loopStart = 200;
  s.loopLength = GetParam().loopLength;
  s.pingPong = GetParam().pingPong;
  Module m = OneChannel(Holding(s), 48);
  Bytes bytes = WriteXm(m);
  if (GetParam().loopLength == 0) {
    // The writer stores no loop kind for an empty loop: ask for one.
    const size_t typeAt = bytes.size() - 1000 - 40 + 14;
    bytes[typeAt] = static_cast<uint8_t>(bytes[typeAt] | 1);
  }
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), bytes), kAudioOk);
  // 1000 frames at 8363 Hz last 5740 output frames.
  const std::vector<float> out = opened.Render(9000);
  float early = 0.0f;
  float late = 0.0f;
  for (int f = 0; f < 5000; ++f) early = std::max(early, std::fabs(out[static_cast<size_t>(f) * 2]));
  for (int f = 6500; f < 9000; ++f) late = std::max(late, std::fabs(out[static_cast<size_t>(f) * 2]));
  EXPECT_GT(early, 0.3f);
  if (GetParam().soundsAfterTheEnd) {
    EXPECT_GT(late, 0.3f);
  } else {
    EXPECT_EQ(late, 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, XmLoop,
                         ::testing::Values(LoopCase{"EmptyLoopPlaysOnce", 0, false, false},
                                           LoopCase{"ForwardLoop", 320, false, true},
                                           LoopCase{"PingPongLoop", 320, true, true}),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

TEST_F(TrackerXm, JumpPastTheSongEndsItAndGoesBackToTheFirstOrder) {
  Module m = BusySong(4, false, 2, 2);
  At(m.patterns[1], 4, 10, 2).effect = 0xB;
  At(m.patterns[1], 4, 10, 2).parameter = 5;
  const Bytes bytes = WriteXm(m);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), bytes, kModeCreateStream | kModeSoftware | kModeAccurateTime), kAudioOk);
  uint32_t length = 0;
  ASSERT_EQ(opened.codec()->GetLength(&length, kTimeUnitSamples), kAudioOk);
  // Up to the tick of order 1's row 10 that ends the song.
  EXPECT_EQ(length, static_cast<uint32_t>((74 * 6 + 1) * kTick));
  opened.Render(75 * 6 * kTick);
  EXPECT_EQ(opened.player()->finished, 1);
  EXPECT_EQ(opened.player()->nextOrder, 0) << "the jump names order 0";
  const std::vector<float> after = opened.Render(2 * kTick);
  EXPECT_EQ(*std::max_element(after.begin(), after.end()), 0.0f) << "the song is silent once it ended";
}

TEST_F(TrackerXm, EmptyStoredPatternPlaysItsDeclaredRows) {
  Module m = BusySong(4, false, 2, 2);
  m.patterns[0] = std::vector<Cell>(20 * 4);  // stored with packed size 0
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteXm(m), kModeCreateStream | kModeSoftware | kModeAccurateTime), kAudioOk);
  uint32_t length = 0;
  ASSERT_EQ(opened.codec()->GetLength(&length, kTimeUnitSamples), kAudioOk);
  EXPECT_EQ(length, static_cast<uint32_t>(((20 + 64) * 6 + 1) * kTick));
  uint32_t rows = 0;
  ASSERT_EQ(opened.codec()->GetLength(&rows, kTrackerUnitRow), kAudioOk);
  EXPECT_EQ(rows, 20u) << "the rows of the pattern playing";
}

// ---------------------------------------------------------------- embedded streams

TEST_F(TrackerXm, EmbeddedVorbisSampleIsDecodedAndPlays) {
  Sample s = Square(16);
  const Bytes ogg = fixtures::EncodeVorbis(1, 44100, 8000, {});
  s.storedBytes = {0, 0, 0, 0};
  s.storedBytes.insert(s.storedBytes.end(), ogg.begin(), ogg.end());
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteXm(OneChannel(Holding(s), 48))), kAudioOk);
  ASSERT_NE(opened.player()->instruments[0].samples[0].sound, nullptr);
  const std::vector<float> out = opened.Render(4 * kTick);
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.05f);
}

TEST_F(TrackerXm, EmbeddedStreamIsNeverProbedAsAnotherModule) {
  // The data claims the stream signature but holds a module: only the Ogg
  // Vorbis codec may take it, so the sample stays silent and the module
  // plays on.
  Sample s = Square(16);
  const Bytes inner = WriteXm(OneChannel(Holding(Square(2000)), 48));
  s.storedBytes = {0, 0, 0, 0, 'O', 'g', 'g', 'S'};
  s.storedBytes.insert(s.storedBytes.end(), inner.begin(), inner.end());
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteXm(OneChannel(Holding(s), 48))), kAudioOk);
  EXPECT_EQ(opened.player()->instruments[0].samples[0].sound, nullptr);
  const std::vector<float> out = opened.Render(2 * kTick);
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
}

// ---------------------------------------------------------------- hostile files

struct HostileCase {
  std::string name;
  std::function<Bytes()> make;
  AudioResult expected;
};
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }
class XmHostile : public TrackerXm, public ::testing::WithParamInterface<HostileCase> {};

Module HostileBase() {
  Module m = EnvelopeSong(4, true, 2, 2);
  return m;
}
void Poke16(Bytes& b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

TEST_P(XmHostile, IsRefusedOrPlaysWithinItsRecords) {
  const Bytes bytes = GetParam().make();
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), bytes, kModeCreateStream | kModeSoftware | kModeAccurateTime), GetParam().expected);
  if (GetParam().expected != kAudioOk) return;
  EXPECT_EQ(opened.sound()->codec->soundType, kSoundTypeXm);
  opened.Render(20 * kTick);
  uint32_t length = 0;
  EXPECT_EQ(opened.codec()->GetLength(&length, kTimeUnitSamples), kAudioOk);
  // Whatever the file claims, its samples hold at most its own bytes
  // (8-bit data held as 16-bit: twice that).
  uint64_t held = 0;
  TrackerPlayer* p = opened.player();
  for (int32_t i = 0; i < p->instrumentCount; ++i) {
    for (const TrackerSample& s : p->instruments[i].samples) held += s.sound != nullptr ? static_cast<uint64_t>(s.length) * 2 : 0;
  }
  EXPECT_LE(held, 2 * bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Files, XmHostile,
    ::testing::Values(
        HostileCase{"SixtyFiveChannels",
                    [] {
                      Module m = HostileBase();
                      m.xmChannelsOverride = 65;
                      return WriteXm(m);
                    },
                    kAudioUnsupported},
        HostileCase{"NoChannels",
                    [] {
                      Module m = HostileBase();
                      m.xmChannelsOverride = 0;
                      return WriteXm(m);
                    },
                    kAudioUnsupported},
        HostileCase{"SongLength257",
                    [] {
                      Module m = HostileBase();
                      m.songLength = 257;
                      return WriteXm(m);
                    },
                    kAudioUnsupported},
        HostileCase{"Rows257",
                    [] {
                      Module m = HostileBase();
                      m.patterns[1].resize(257 * 4);
                      return WriteXm(m);
                    },
                    kAudioUnsupported},
        HostileCase{"Rows256Play",
                    [] {
                      Module m = HostileBase();
                      m.patterns[1].resize(256 * 4);
                      return WriteXm(m);
                    },
                    kAudioOk},
        HostileCase{"Instruments129",
                    [] {
                      Bytes b = WriteXm(HostileBase());
                      Poke16(b, 72, 129);
                      return b;
                    },
                    kAudioUnsupported},
        HostileCase{"SeventeenSamplesInAnInstrument",
                    [] {
                      Module m = HostileBase();
                      m.instruments[1].samples.resize(17, m.instruments[1].samples[0]);
                      return WriteXm(m);
                    },
                    kAudioUnsupported},
        HostileCase{"ThirteenEnvelopePointsCut",
                    [] {
                      Module m = HostileBase();
                      m.instruments[0].volume.countOverride = 200;
                      m.instruments[0].pan.countOverride = 13;
                      return WriteXm(m);
                    },
                    kAudioOk},
        HostileCase{"SustainAndLoopBeyondThePoints",
                    [] {
                      Module m = HostileBase();
                      m.instruments[0].volume.sustain = 40;
                      m.instruments[0].volume.loopStart = 3;
                      m.instruments[0].volume.loopEnd = 250;
                      m.instruments[2].pan.type = 7;
                      m.instruments[2].pan.sustain = 12;
                      m.instruments[2].pan.loopEnd = 11;
                      return WriteXm(m);
                    },
                    kAudioOk},
        HostileCase{"EnvelopeLoopOfEqualTicks",
                    [] {
                      Module m = HostileBase();
                      m.instruments[0].volume.points = {{0, 64}, {0, 10}, {0, 30}, {0, 50}};
                      m.instruments[0].volume.type = 5;
                      m.instruments[0].volume.loopStart = 0;
                      m.instruments[0].volume.loopEnd = 2;
                      m.instruments[1].volume.points = {{30, 64}, {5, 10}, {2, 64}};
                      m.instruments[1].volume.type = 1;
                      return WriteXm(m);
                    },
                    kAudioOk},
        HostileCase{"InstrumentHeaderSizeOutsideTheFile",
                    [] {
                      Module m = HostileBase();
                      m.instruments[1].headerSizeOverride = 0x7FFFFFF0;
                      Bytes b = WriteXm(m);
                      return b;
                    },
                    kAudioOk},
        HostileCase{"InstrumentHeaderSizeZero",
                    [] {
                      Module m = HostileBase();
                      m.instruments[2].headerSizeOverride = 0;
                      return WriteXm(m);
                    },
                    kAudioOk},
        HostileCase{"SampleLengthsBeyondTheFile",
                    [] {
                      Bytes b = WriteXm(HostileBase());
                      // Every sample header's length says 256 MB.
                      for (size_t at = 0; at + 22 < b.size(); ++at) {
                        if (std::memcmp(&b[at], "tone ", 5) == 0 && at >= 18) {
                          b[at - 18 + 3] = 0x10;
                        }
                      }
                      return b;
                    },
                    kAudioOk},
        HostileCase{"HeaderSizePastTheFile",
                    [] {
                      Bytes b = WriteXm(HostileBase());
                      b[60] = 0xFF;
                      b[61] = 0xFF;
                      b[62] = 0xFF;
                      return b;
                    },
                    kAudioOk},
        HostileCase{"CutInsideThePatterns",
                    [] {
                      Bytes b = WriteXm(HostileBase());
                      b.resize(400);
                      return b;
                    },
                    kAudioOk},
        HostileCase{"TooShortForTheHeader",
                    [] {
                      Bytes b = WriteXm(HostileBase());
                      b.resize(70);
                      return b;
                    },
                    kAudioUnsupported},
        HostileCase{"WrongIdentification",
                    [] {
                      Bytes b = WriteXm(HostileBase());
                      b[9] = 'X';
                      return b;
                    },
                    kAudioUnsupported}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::testing::tracker_xm_tests
