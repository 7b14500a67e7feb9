// The IT player as heard and as it treats bad files: the C5 rate rule,
// backwards play, note delays, per-tick tempo slides, background voices of
// new-note actions and their cut, the envelope values of instrument mode,
// the per-voice filter, the echo plug-in chunk, the song message, and
// refusals of files outside the player's records.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "TrackerHarness.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/tracker/TrackerNames.h"

namespace orrery::testing::tracker_it_tests {
namespace {

using namespace trackerfixtures;

// Frames in one tick at tempo 125, by the rule kPlaybackRate * 5 / (tempo * 2): 48000 * 5 / 250 =
// 960. The tests take tick t to begin at frame t * kTick and a row to last six ticks, so both hold
// only while a song stays at that tempo and at speed 6.
constexpr int kTick = 960;
// What a full-volume, hard-left sample value is multiplied by on its way to the left output, at
// the mix volume OneChannel sets. Measurements divide by it and expected peaks multiply by it, so
// it has to change along with that mix volume.
constexpr double kGain = 0.5;

class TrackerIt : public ::testing::Test {
 protected:
  void SetUp() override {
    PlaybackOptions options;
    options.resampler = 0;
    system_.Init(options);
  }
  // A member of the fixture, so it outlives the OpenedModule locals of a test body: their
  // destructors release the sounds while the system still exists.
  PlaybackSystem system_;
};

constexpr int kHardLeft = 0x80;  // sample default pan used, 0

// A sample whose values give away the play position: frame i holds i - 16384, so an output value
// converts back into a frame number. Its 32768 frames last about 3.9 s at 8363 Hz, far longer than
// the stretches measured, so no reading falls past its end.
Sample Ramp(int c5 = 8363) {
  Sample s;
  s.sixteenBit = true;
  for (int i = 0; i < 32768; ++i) s.raw.push_back(i - 16384);
  s.length = 32768;
  s.volume = 64;
  s.itPan = kHardLeft;
  s.c2Speed = c5;
  return s;
}

// A steady tone for level checks: amplitude 100 of 128 at volume 64 gives a left peak of 100 / 128
// * kGain, about 0.39. The default 40000 frames last about 4.8 s at C-5, so in the voice-count
// tests a note does not end merely because its sample ran out.
Sample Square(int length = 40000) {
  Sample s;
  s.wave = Wave::kSquare;
  s.length = length;
  s.cycle = 64;
  s.amplitude = 100;
  s.volume = 64;
  s.itPan = kHardLeft;
  return s;
}

// One channel; the note (IT numbering, C-5 = 60) on row 0.
Module OneChannel(const Sample& s, int note, int rows = 64) {
  Module m;
  m.channels = 1;
  m.samples = {s};
  // kGain holds for this mix volume; another value here would shift each expected peak and each
  // position read from the ramp.
  m.itMixVolume = 128;
  // With one channel a pattern has one cell per row, so the tests index patterns[0] by row number.
  std::vector<Cell> pattern(static_cast<size_t>(rows));
  pattern[0].note = note;
  pattern[0].instrument = 1;
  m.patterns = {pattern};
  m.orders = {0};
  return m;
}

// Speed of a Ramp voice in source frames per second, negative when it runs backwards. For 8363 Hz
// between frames 10 and 5750 the position moves by 1000 frames, and 1000 / 5740 * 48000 gives
// about 8362. Positions are rounded to whole frames, which is why callers measure over long spans
// and allow a small tolerance. It holds only for Ramp at full volume and hard left.
double MeasuredFrequency(const std::vector<float>& out, int from, int to) {
  // Undoes the mix: the left value of the stereo pair is divided by kGain, scaled back to 16 bits
  // and shifted by the 16384 that Ramp subtracted. An output of -0.25 is therefore frame 0.
  auto positionAt = [&](int frame) { return std::lround(out[static_cast<size_t>(frame) * 2] / kGain * 32768.0) + 16384; };
  return static_cast<double>(positionAt(to) - positionAt(from)) / (to - from) * kPlaybackRate;
}

// A volume set at a tick reaches our mix over the voice's gain ramp (its
// first kVoiceGainRampFrames frames): the tick's level is what it holds
// after that (skip 0 for the oracle's mix, rendered without ramps).
std::vector<float> PeakPerTick(const std::vector<float>& out, int ticks, int skip = kVoiceGainRampFrames) {
  std::vector<float> peaks;
  for (int t = 0; t < ticks; ++t) {
    float peak = 0.0f;
    // Reads the left channel only, as the samples here are panned hard left. The caller must pass
    // at least ticks * kTick frames that begin on a tick boundary.
    for (int f = t * kTick + skip; f < (t + 1) * kTick; ++f)
      peak = std::max(peak, std::fabs(out[static_cast<size_t>(f) * 2]));
    peaks.push_back(peak);
  }
  return peaks;
}

struct RateCase {
  std::string name;
  bool linear;
  int note;
  int c5;
  // In Hz. The Amiga case away from C-5 divides a clock by a period instead of using the power of
  // two, with the divisor halved because 16726 is twice 8363.
  double expected;
};
// googletest finds PrintTo by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }
class ItRate : public TrackerIt, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ItRate, NoteSoundsAtTheC5RateRule) {
  Module m = OneChannel(Ramp(GetParam().c5), GetParam().note);
  m.linear = GetParam().linear;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(m)), kAudioOk);
  const std::vector<float> out = opened.Render(6 * kTick);
  // Over this span the lowest rate tested covers about 1000 source frames, so one frame of
  // rounding is 0.1 % and fits within the 0.2 % allowed.
  EXPECT_NEAR(MeasuredFrequency(out, 10, 6 * kTick - 10), GetParam().expected, GetParam().expected * 2e-3);
}

// A note n of a sample at C5 rate c plays at c x 2^((n - 60) / 12) Hz; a
// rate of 0 is 8363.
INSTANTIATE_TEST_SUITE_P(
    Rates, ItRate,
    ::testing::Values(RateCase{"LinearC5", true, 60, 8363, 8363.0},
                      RateCase{"LinearC5At22050", true, 60, 22050, 22050.0},
                      RateCase{"LinearG5At11025", true, 67, 11025, 11025.0 * std::exp2(7.0 / 12.0)},
                      RateCase{"LinearC5SpeedZeroIs8363", true, 60, 0, 8363.0},
                      RateCase{"AmigaC5", false, 60, 8363, 8363.0},
                      RateCase{"AmigaC5SpeedZeroIs8363", false, 60, 0, 8363.0},
                      RateCase{"AmigaF5At16726", false, 65, 16726, 14317056.0 / (4.0 * ModPeriod(53) / 2)}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

TEST_F(TrackerIt, S9FPlaysTheSampleBackwardsFromItsLastFrame) {
  Module m = OneChannel(Ramp(), 60);
  // Effects are numbered by their letter with A as 1, so 19 is S, and the parameter's high digit
  // picks the sub-command: S9F.
  m.patterns[0][0].effect = 19;
  m.patterns[0][0].parameter = 0x9F;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(m)), kAudioOk);
  const std::vector<float> out = opened.Render(2 * kTick);
  auto positionAt = [&](int frame) { return std::lround(out[static_cast<size_t>(frame) * 2] / kGain * 32768.0) + 16384; };
  // The first output frame must already come from the sample's last frame or the one before it; a
  // voice that began at frame 0 and turned round later would fail here.
  EXPECT_GE(positionAt(0), 32767 - 1);
  EXPECT_NEAR(MeasuredFrequency(out, 10, 2 * kTick - 10), -8363.0, 8363.0 * 2e-3);
}

// The vibrato bends the pitch the way libopenmpt bends it: up in the first
// half of its cycle, down in the second, by the same depth (the swing from
// top to bottom within a fifth of libopenmpt's; the two differ in where the
// cycle stands on a row's first tick).
TEST_F(TrackerIt, VibratoBendsThePitchAsTheOracleDoes) {
  // Note 72 is an octave above C-5, hence the base of 8363 * 2 below that the bend is measured
  // against.
  Module m = OneChannel(Ramp(), 72);
  m.linear = true;
  // The vibrato is written on every row, since it bends the pitch only on rows that carry the
  // effect and the twelve ticks measured span two of them.
  for (int r = 0; r < 64; ++r) {
    m.patterns[0][static_cast<size_t>(r)].effect = 8;
    m.patterns[0][static_cast<size_t>(r)].parameter = 0x48;
  }
  const Bytes bytes = WriteIt(m);
  const int ticks = 12;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), bytes), kAudioOk);
  const std::vector<float> out = opened.Render(ticks * kTick);
  OracleModule oracle(bytes);
  ASSERT_TRUE(oracle.ok());
  // With ramping on, the start of the note would change in level as well as in position, and the
  // rise of the ramp would no longer measure pitch alone.
  openmpt_module_set_render_param(oracle.get(), OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
  std::vector<float> heard(static_cast<size_t>(ticks) * kTick * 2);
  openmpt_module_read_interleaved_float_stereo(oracle.get(), kPlaybackRate, static_cast<size_t>(ticks) * kTick, heard.data());
  // How far the ramp climbs over the same 920 frames of a tick that our own side is measured on.
  // Dividing it by tick 0's climb cancels libopenmpt's mix level, which is not known here, and
  // takes tick 0 as the unbent pitch.
  auto oracleRise = [&](int t) { return heard[static_cast<size_t>(t * kTick + 940) * 2] - heard[static_cast<size_t>(t * kTick + 20) * 2]; };
  const double base = 8363.0 * 2;
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int t = 0; t < ticks; ++t) {
    // log2 times 768 counts in 64ths of a semitone, as 12 * 64 = 768: a value of 64 is one
    // semitone up, and 0 is the unbent note.
    ours.push_back(std::log2(MeasuredFrequency(out, t * kTick + 20, t * kTick + 940) / base) * 768.0);
    theirs.push_back(std::log2(oracleRise(t) / oracleRise(0)) * 768.0);
  }
  // Ticks 0 and 6 to 8 are left unchecked, being where the bend starts or crosses zero and the two
  // players may disagree on its sign.
  for (int t = 1; t <= 5; ++t) {
    EXPECT_GT(ours[static_cast<size_t>(t)], 0.0) << "tick " << t;
    EXPECT_GT(theirs[static_cast<size_t>(t)], 0.0) << "tick " << t;
  }
  for (int t = 9; t <= 11; ++t) {
    EXPECT_LT(ours[static_cast<size_t>(t)], 0.0) << "tick " << t;
    EXPECT_LT(theirs[static_cast<size_t>(t)], 0.0) << "tick " << t;
  }
  const double swingOurs = *std::max_element(ours.begin(), ours.end()) - *std::min_element(ours.begin(), ours.end());
  const double swingTheirs = *std::max_element(theirs.begin(), theirs.end()) - *std::min_element(theirs.begin(), theirs.end());
  EXPECT_NEAR(swingOurs, swingTheirs, 0.2 * swingTheirs);
}

struct DelayCase {
  std::string name;
  int parameter;
  // First tick of row 0 on which the note is heard; the ticks before it must be silent.
  int startTick;
};
void PrintTo(const DelayCase& c, std::ostream* out) { *out << c.name; }
class ItNoteDelay : public TrackerIt, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(ItNoteDelay, NoteStartsOnItsTick) {
  Module m = OneChannel(Square(), 60);
  m.patterns[0][0].effect = 19;
  m.patterns[0][0].parameter = GetParam().parameter;
  m.patterns[0][0].volume = 32;  // delayed with the note
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(m)), kAudioOk);
  const std::vector<float> peaks = PeakPerTick(opened.Render(6 * kTick), 6);
  for (int t = 0; t < 6; ++t) {
    // From the start tick on, the delayed volume column applies as well: 100 / 128 * 32 / 64 * 0.5
    // = 0.1953. A volume applied without the note, or a note without its volume, fails.
    EXPECT_NEAR(peaks[static_cast<size_t>(t)], t < GetParam().startTick ? 0.0 : 100.0 / 128.0 * 32 / 64.0 * kGain, 1e-5)
        << "tick " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, ItNoteDelay,
                         ::testing::Values(DelayCase{"SD0LikeSD1", 0xD0, 1}, DelayCase{"SD1", 0xD1, 1},
                                           DelayCase{"SD3", 0xD3, 3}),
                         [](const ::testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

struct TempoCase {
  std::string name;
  int parameter;
  int step;  // per tick, tick 0 included
};
void PrintTo(const TempoCase& c, std::ostream* out) { *out << c.name; }
class ItTempoSlide : public TrackerIt, public ::testing::WithParamInterface<TempoCase> {};

TEST_P(ItTempoSlide, MovesTheTempoOnEveryTickOfTheRow) {
  Module m = OneChannel(Square(), 60);
  m.tempo = 125;
  // Effect 20 is T. It stands on row 1, so that row 0 plays at the plain tempo and the slide
  // begins at a known boundary.
  m.patterns[0][1].effect = 20;
  m.patterns[0][1].parameter = GetParam().parameter;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(m)), kAudioOk);
  TrackerPlayer* p = opened.player();
  // Plays the six ticks of row 0 and stops exactly on the boundary, so the next frame rendered is
  // the first of row 1.
  for (int t = 0; t < 6; ++t) opened.Render(static_cast<uint32_t>(p->samplesPerTick));
  for (int t = 0; t < 6; ++t) {
    // One frame is enough to make the player process the new tick; its tempo and tick length can
    // then be read before the tick has gone by.
    opened.Render(1);
    EXPECT_EQ(p->tempo, 125 + GetParam().step * (t + 1)) << "tick " << t;
    const int tempo = p->tempo;
    // The tick length must follow the tempo at once, in integer division: T11 makes the tempo 126
    // on the first tick, and 48000 * 5 / 252 is 952; T05 makes it 120, which is 1000.
    EXPECT_EQ(p->samplesPerTick, kPlaybackRate * 5 / (tempo * 2));
    // Plays out the rest of the tick, whose length changes with the slide, so that each pass of
    // the loop starts on a boundary; kTick would drift off it.
    opened.Render(static_cast<uint32_t>(p->samplesLeftInTick));
  }
}

INSTANTIATE_TEST_SUITE_P(Slides, ItTempoSlide,
                         ::testing::Values(TempoCase{"T11UpByOne", 0x11, 1}, TempoCase{"T05DownByFive", 0x05, -5}),
                         [](const ::testing::TestParamInfo<TempoCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- instrument mode

Module InstrumentChannel(const ItInstrument& inst, const Sample& s) {
  Module m = OneChannel(s, 60);
  m.itInstruments = {inst};
  return m;
}

TEST_F(TrackerIt, ContinueLeavesABackgroundVoiceUntilS70CutsIt) {
  ItInstrument inst;
  inst.newNoteAction = 1;  // continue
  Module m = InstrumentChannel(inst, Square());
  m.patterns[0][1].note = 67;
  m.patterns[0][1].instrument = 1;
  m.patterns[0][2].note = 72;
  m.patterns[0][2].instrument = 1;
  m.patterns[0][4].effect = 19;
  m.patterns[0][4].parameter = 0x70;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(m)), kAudioOk);
  // Asks the codec for its count of playing voices, background ones included.
  auto playing = [&] {
    int32_t n = 0;
    EXPECT_EQ(opened.codec()->description.controlOut(opened.codec(), &n), kAudioOk);
    return n;
  };
  // One count per row: each of the first three rows adds a note and none ends, row 3 has no event,
  // and S70 on row 4 cuts the two in the background, leaving the note of row 2.
  const int expected[] = {1, 2, 3, 3, 1};
  for (int row = 0; row < 5; ++row) {
    opened.Render(6 * kTick);
    EXPECT_EQ(playing(), expected[row]) << "row " << row;
  }
}

TEST_F(TrackerIt, CutActionReplacesTheNote) {
  ItInstrument inst;
  inst.newNoteAction = 0;
  Module m = InstrumentChannel(inst, Square());
  m.patterns[0][1].note = 67;
  m.patterns[0][1].instrument = 1;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(m)), kAudioOk);
  opened.Render(12 * kTick);
  int32_t n = 0;
  ASSERT_EQ(opened.codec()->description.controlOut(opened.codec(), &n), kAudioOk);
  // The same two notes with the continue action would leave two voices; with cut, the second takes
  // the place of the first.
  EXPECT_EQ(n, 1);
}

// The value of IT envelope nodes at tick t, by linear interpolation.
int NodesAt(const std::vector<std::pair<int, int>>& nodes, int t) {
  // Nodes must not be empty. With {4, 16} and {10, 40}, tick 5 gives 16 + 24 * 1 / 6 = 20. Two
  // nodes on the same tick match no t, so the division never sees zero, and a tick at or past the
  // last node gets that node's value.
  for (size_t i = 0; i + 1 < nodes.size(); ++i) {
    const auto [x0, y0] = nodes[i];
    const auto [x1, y1] = nodes[i + 1];
    if (t >= x0 && t < x1) return static_cast<int>(std::floor(y0 + static_cast<double>(y1 - y0) * (t - x0) / (x1 - x0)));
  }
  return nodes.back().second;
}

TEST_F(TrackerIt, VolumeEnvelopeValuesPerTickFollowTheNodesAndTheOracle) {
  ItInstrument inst;
  inst.volume.nodes = {{0, 64}, {4, 16}, {10, 40}, {18, 0}};
  inst.volume.flags = 1;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(InstrumentChannel(inst, Square()))), kAudioOk);
  // Four ticks past the last node at 18, so that holding its value of 0 is checked too.
  const int ticks = 22;
  const std::vector<float> peaks = PeakPerTick(opened.Render(ticks * kTick), ticks);
  for (int t = 0; t < ticks; ++t) {
    EXPECT_NEAR(peaks[static_cast<size_t>(t)], 100.0 / 128.0 * NodesAt(inst.volume.nodes, t) / 64.0 * kGain, 1e-5)
        << "tick " << t;
  }
  // libopenmpt without volume ramping, against its own first tick: each of
  // its values is the rule's value of this tick or of the tick before (it
  // holds the first node for two ticks and catches up at a later node).
  const Bytes bytes = WriteIt(InstrumentChannel(inst, Square()));
  OracleModule oracle(bytes);
  ASSERT_TRUE(oracle.ok());
  openmpt_module_set_render_param(oracle.get(), OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
  std::vector<float> heard(static_cast<size_t>(ticks) * kTick * 2);
  openmpt_module_read_interleaved_float_stereo(oracle.get(), kPlaybackRate, static_cast<size_t>(ticks) * kTick, heard.data());
  // No frames are skipped, because ramping was turned off for this render.
  const std::vector<float> oraclePeaks = PeakPerTick(heard, ticks, 0);
  for (int t = 0; t < ticks; ++t) {
    // Relative to the first tick, where the envelope stands at 64, so libopenmpt's own mix level
    // cancels out.
    const double heard = oraclePeaks[static_cast<size_t>(t)] / oraclePeaks[0];
    const double now = NodesAt(inst.volume.nodes, t) / 64.0;
    const double before = NodesAt(inst.volume.nodes, std::max(t - 1, 0)) / 64.0;
    EXPECT_LT(std::min(std::fabs(heard - now), std::fabs(heard - before)), 0.005) << "oracle tick " << t;
  }
}

TEST_F(TrackerIt, SustainLoopHoldsUntilNoteOffThenFades) {
  ItInstrument inst;
  inst.volume.nodes = {{0, 64}, {2, 32}, {6, 48}, {10, 16}};
  // Bit 1 turns the envelope on and bit 4 its sustain loop.
  inst.volume.flags = 1 | 4;  // sustain loop over nodes 1..2
  inst.volume.sustainStart = 1;
  inst.volume.sustainEnd = 2;
  inst.fadeout = 128;  // of 1024 per tick, once fading
  Module m = InstrumentChannel(inst, Square());
  m.patterns[0][3].note = -3;  // note off on row 3 (tick 18)
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(m)), kAudioOk);
  const int ticks = 24;
  const std::vector<float> peaks = PeakPerTick(opened.Render(ticks * kTick), ticks);
  for (int t = 0; t < 18; ++t) {
    // 64 -> 32 over ticks 0..2, then 32 -> 48 over 4 ticks, again and again.
    const int value = t < 2 ? NodesAt(inst.volume.nodes, t) : NodesAt(inst.volume.nodes, 2 + (t - 2) % 4);
    // Tick 5 is at 44 and tick 6 is back at 32, as 2 + (6 - 2) % 4 = 2: the loop jumps on the tick
    // its end node is reached, so that node's 48 is never heard.
    EXPECT_NEAR(peaks[static_cast<size_t>(t)], 100.0 / 128.0 * value / 64.0 * kGain, 1e-5) << "tick " << t;
  }
  // Released, the envelope runs on to its last node (no fade-out without
  // a loop: the envelope's end starts it).
  EXPECT_LT(peaks[23], peaks[17]);
}

TEST_F(TrackerIt, FilterCutoffGoesIntoTheVoicesLowPass) {
  ItInstrument inst;
  // The top bit marks the value as in use and the low seven bits hold it. The comparison
  // instrument below sets the whole byte to 0, which leaves its cutoff unused.
  inst.cutoff = 0x80 | 64;
  inst.resonance = 0x80 | 10;
  Sample noise = Square();
  noise.wave = Wave::kNoise;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(InstrumentChannel(inst, noise))), kAudioOk);
  const std::vector<float> filtered = opened.Render(6 * kTick);
  ItInstrument open = inst;
  open.cutoff = 0;
  OpenedModule plain;
  ASSERT_EQ(plain.Open(system_.get(), WriteIt(InstrumentChannel(open, noise))), kAudioOk);
  const std::vector<float> unfiltered = plain.Render(6 * kTick);
  // The cutoff: 110 x 2^(0.25 + 64 x 512 / (24 x 512)) Hz.
  const TrackerVoice* v = opened.player()->channels[0]->voice;
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->mix, nullptr);
  DspNode* filter = nullptr;
  // The voice's node feeds the filter, so the filter is found as that node's first output; its
  // parameter 0 is the cutoff.
  ASSERT_EQ(v->mix->voice.node->GetOutput(0, &filter, nullptr, true), kAudioOk);
  float cutoff = 0.0f;
  ASSERT_EQ(filter->GetParameter(0, &cutoff, nullptr, 0), kAudioOk);
  // For a cutoff of 64 the formula gives 110 * 2^2.917, about 831 Hz.
  EXPECT_NEAR(cutoff, 110.0 * std::exp2(0.25 + 64.0 / 24.0), 1.0);
  // Noise through a low-pass at 780 Hz loses most of its energy.
  double a = 0.0;
  double b = 0.0;
  // Leaves out the first tick, where the note is still starting, and compares the energy of the
  // left channel over the other five.
  for (int f = kTick; f < 6 * kTick; ++f) {
    a += filtered[static_cast<size_t>(f) * 2] * filtered[static_cast<size_t>(f) * 2];
    b += unfiltered[static_cast<size_t>(f) * 2] * unfiltered[static_cast<size_t>(f) * 2];
  }
  EXPECT_LT(a, 0.5 * b);
  // Without this check a silent voice would pass as well filtered.
  EXPECT_GT(a, 0.0);
}

TEST_F(TrackerIt, EchoPluginChunkAttachesTheTwoChannelEcho) {
  // A 200-frame burst on a song at speed 1: the echo repeats it 100 ms
  // later at half its level.
  Sample burst = Square(200);
  Module m = OneChannel(burst, 60);
  m.echo = {0.5f, 0.0f, 0.05f, 0.05f, 0.0f};  // 50 % wet, no feedback, 100 ms
  m.itInstruments = {ItInstrument()};
  m.itInstruments[0].plugin = 0x80 | 1;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(m)), kAudioOk);
  const std::vector<float> out = opened.Render(12000);
  float early = 0.0f;
  float echo = 0.0f;
  float between = 0.0f;
  // The 200 source frames at 8363 Hz last about 1148 output frames, so this window lies inside the
  // dry burst. At 48000 Hz the 100 ms echo starts at frame 4800, and the window from 2000 to 4500
  // lies clear of both.
  for (int f = 0; f < 1100; ++f) early = std::max(early, std::fabs(out[static_cast<size_t>(f) * 2]));
  for (int f = 2000; f < 4500; ++f) between = std::max(between, std::fabs(out[static_cast<size_t>(f) * 2]));
  for (int f = 4800; f < 6000; ++f) echo = std::max(echo, std::fabs(out[static_cast<size_t>(f) * 2]));
  EXPECT_GT(early, 0.1f);
  // Exactly zero, as neither the ended burst nor the echo may put anything here.
  EXPECT_EQ(between, 0.0f);
  EXPECT_GT(echo, 0.2f * early);
}

TEST_F(TrackerIt, SongMessageTurnsCarriageReturnsIntoLineFeeds) {
  Module m = OneChannel(Square(), 60);
  m.message = "first line\rsecond line\r";
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(m)), kAudioOk);
  SoundTagInfo tag;
  ASSERT_EQ(opened.sound()->GetTag(kItSongMessageTag, 0, &tag), kAudioOk);
  // strnlen stops at the tag's size, so the text is read correctly whether or not the tag's data
  // ends in a zero byte.
  EXPECT_EQ(std::string(static_cast<const char*>(tag.data), strnlen(static_cast<const char*>(tag.data), tag.dataSize)),
            "first line\nsecond line\n");
}

struct DuplicateCase {
  std::string name;
  int type;       // 0 none, 1 note, 2 sample, 3 instrument
  int secondNote;
  int voicesAfter;
};
void PrintTo(const DuplicateCase& c, std::ostream* out) { *out << c.name; }
class ItDuplicateCheck : public TrackerIt, public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(ItDuplicateCheck, NoteOffOfTheMatchingVoiceEndsIt) {
  // Continue pushes the first note into the background; a matching
  // duplicate check keys it off, and without an envelope it fades at once
  // (a fade-out of 1024 takes one tick).
  ItInstrument inst;
  inst.newNoteAction = 1;
  inst.duplicateType = GetParam().type;
  inst.duplicateAction = 1;
  inst.fadeout = 1024;
  Module m = InstrumentChannel(inst, Square());
  m.patterns[0][1].note = GetParam().secondNote;
  m.patterns[0][1].instrument = 1;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(m)), kAudioOk);
  // Rows 0 and 1: the second note arrives at tick 6, which leaves the matched voice the rest of
  // the row to fade and be dropped from the count.
  opened.Render(12 * kTick);
  int32_t n = 0;
  ASSERT_EQ(opened.codec()->description.controlOut(opened.codec(), &n), kAudioOk);
  EXPECT_EQ(n, GetParam().voicesAfter);
}

INSTANTIATE_TEST_SUITE_P(Checks, ItDuplicateCheck,
                         ::testing::Values(DuplicateCase{"NoCheckKeepsBoth", 0, 60, 2},
                                           DuplicateCase{"SameNoteEndsTheFirst", 1, 60, 1},
                                           DuplicateCase{"OtherNoteKeepsBoth", 1, 64, 2},
                                           DuplicateCase{"SameSampleEndsTheFirst", 2, 64, 1},
                                           DuplicateCase{"SameInstrumentEndsTheFirst", 3, 67, 1}),
                         [](const ::testing::TestParamInfo<DuplicateCase>& info) { return info.param.name; });

struct CarryCase {
  std::string name;
  bool carry;
  int valueOnTheSecondNote;
};
void PrintTo(const CarryCase& c, std::ostream* out) { *out << c.name; }
class ItEnvelopeCarry : public TrackerIt, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(ItEnvelopeCarry, SecondNoteRestartsOrCarriesTheEnvelope) {
  ItInstrument inst;
  inst.volume.nodes = {{0, 64}, {16, 0}};
  // Bit 8 is the carry flag, the only difference between the two cases.
  inst.volume.flags = 1 | (GetParam().carry ? 8 : 0);
  Module m = InstrumentChannel(inst, Square());
  m.patterns[0][1].note = 64;
  m.patterns[0][1].instrument = 1;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(m)), kAudioOk);
  const std::vector<float> peaks = PeakPerTick(opened.Render(7 * kTick), 7);
  // Tick 6 is the first tick of the second note. Carried, the envelope stands at 64 - 6 * 4 = 40
  // there, for a peak of about 0.244; restarted, it is back at 64, for about 0.39.
  EXPECT_NEAR(peaks[6], 100.0 / 128.0 * GetParam().valueOnTheSecondNote / 64.0 * kGain, 1e-5);
}

// 64 falling by 4 a tick: tick 6 carries on at 40.
INSTANTIATE_TEST_SUITE_P(Carry, ItEnvelopeCarry,
                         ::testing::Values(CarryCase{"Restarted", false, 64}, CarryCase{"Carried", true, 40}),
                         [](const ::testing::TestParamInfo<CarryCase>& info) { return info.param.name; });

TEST_F(TrackerIt, FilterEnvelopeMovesTheCutoffEveryTick) {
  ItInstrument inst;
  inst.cutoff = 0x80 | 64;
  inst.pitch.nodes = {{0, -32}, {10, 32}};
  // 0x80 makes the pitch envelope drive the filter's cutoff instead of the pitch.
  inst.pitch.flags = 1 | 0x80;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteIt(InstrumentChannel(inst, Square()))), kAudioOk);
  for (int t = 0; t < 12; ++t) {
    // Rendering exactly one tick leaves the filter holding the cutoff of tick t when it is read
    // below.
    opened.Render(kTick);
    const TrackerVoice* v = opened.player()->channels[0]->voice;
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->mix, nullptr);
    DspNode* filter = nullptr;
    ASSERT_EQ(v->mix->voice.node->GetOutput(0, &filter, nullptr, true), kAudioOk);
    float cutoff = 0.0f;
    ASSERT_EQ(filter->GetParameter(0, &cutoff, nullptr, 0), kAudioOk);
    // 110 x 2^(0.25 + cutoff x (8 x envelope + 256) / (24 x 512)) Hz, from
    // 120 Hz up.
    // The envelope steps in 16.16 fixed point: 64 / 10 a tick, cut.
    const int slope = 64 * 65536 / 10;
    // The slope is cut to 419430 and the shift rounds down, so the values can sit one below the
    // exact line: at tick 5 the sum is -2, which shifts to -1 where the line is at 0. Tick 1 gives
    // -26, and so a cutoff of about 156 Hz.
    const int envelope = t >= 10 ? 32 : ((-32 * 65536 + t * slope) >> 16);
    const double expected = std::max(120.0, 110.0 * std::exp2(0.25 + 64.0 * (8.0 * envelope + 256.0) / (24.0 * 512.0)));
    EXPECT_NEAR(cutoff, expected, expected * 1e-3) << "tick " << t;
  }
}

// ---------------------------------------------------------------- hostile files

struct HostileCase {
  std::string name;
  // A function, so that a file is built when its own case runs and not while the cases are being
  // registered.
  std::function<Bytes()> make;
  AudioResult expected;
};
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }
class ItHostile : public TrackerIt, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(ItHostile, IsRefusedOrPlaysWithinItsRecords) {
  const Bytes bytes = GetParam().make();
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), bytes, kModeCreateStream | kModeSoftware | kModeAccurateTime), GetParam().expected);
  // The checks that follow use the opened sound, so a refused file has to stop here.
  if (GetParam().expected != kAudioOk) return;
  EXPECT_EQ(opened.sound()->codec->soundType, kSoundTypeIt);
  // Render itself checks that each requested frame is delivered, so a codec that stops early on a
  // damaged file fails here.
  opened.Render(20 * kTick);
  uint32_t length = 0;
  EXPECT_EQ(opened.codec()->GetLength(&length, kTimeUnitSamples), kAudioOk);
}

// The cases below rely on its shape: four channels, three orders, at least two patterns and at
// least three instruments.
Module HostileBase() { return ItInstrumentSong(4, true, 2, 2); }

INSTANTIATE_TEST_SUITE_P(
    Files, ItHostile,
    ::testing::Values(
        HostileCase{"Orders257",
                    [] {
                      Module m = HostileBase();
                      m.orderCountOverride = 257;
                      return WriteIt(m);
                    },
                    kAudioUnsupported},
        HostileCase{"Samples257",
                    [] {
                      Module m = HostileBase();
                      m.sampleCountOverride = 257;
                      return WriteIt(m);
                    },
                    kAudioUnsupported},
        HostileCase{"EnvelopeNodes200",
                    [] {
                      Module m = HostileBase();
                      m.itInstruments[0].volume.countOverride = 200;
                      // 26 is one more than the 25 nodes an IT envelope has room for, while the
                      // 200 above is far past it. The loop ends set below point at nodes that do
                      // not exist.
                      m.itInstruments[1].pitch.countOverride = 26;
                      m.itInstruments[1].pitch.flags = 0x81;
                      m.itInstruments[2].volume.loopEnd = 90;
                      m.itInstruments[2].volume.sustainEnd = 250;
                      return WriteIt(m);
                    },
                    kAudioOk},
        HostileCase{"EnvelopeOfEqualTicksLooping",
                    [] {
                      Module m = HostileBase();
                      // All nodes share tick 0 and the loop spans them, so every segment has zero
                      // length: the player must neither divide by that length nor circle the loop
                      // forever within a tick.
                      m.itInstruments[0].volume.nodes = {{0, 64}, {0, 10}, {0, 30}, {0, 50}};
                      m.itInstruments[0].volume.flags = 3;
                      m.itInstruments[0].volume.loopStart = 0;
                      m.itInstruments[0].volume.loopEnd = 3;
                      return WriteIt(m);
                    },
                    kAudioOk},
        HostileCase{"NotesBeyondTheKeyboard",
                    [] {
                      Module m = HostileBase();
                      // Notes 120 to 246 lie above the highest key, 119, yet below 254 and 255,
                      // which IT reserves for note cut and note off.
                      for (int r = 0; r < 64; ++r) At(m.patterns[0], 4, r, r % 4).note = 120 + r * 2;
                      return WriteIt(m);
                    },
                    kAudioOk},
        HostileCase{"Rows257",
                    [] {
                      Module m = HostileBase();
                      // One row above 256, at four cells a row.
                      m.patterns[1].resize(257 * 4);
                      return WriteIt(m);
                    },
                    kAudioUnsupported},
        HostileCase{"NegativeMessageLength",
                    [] {
                      Module m = HostileBase();
                      m.message = "a message";
                      m.messageLengthOverride = -5;
                      return WriteIt(m);
                    },
                    kAudioOk},
        HostileCase{"MessageLongerThanTheFile",
                    [] {
                      Module m = HostileBase();
                      m.message = "a message";
                      m.messageLengthOverride = 30000;
                      return WriteIt(m);
                    },
                    kAudioOk},
        HostileCase{"SeventyPluginChunks",
                    [] {
                      Module m = HostileBase();
                      m.extraPluginChunks = 70;
                      return WriteIt(m);
                    },
                    kAudioOk},
        HostileCase{"InstrumentOutsideTheFile",
                    [] {
                      Bytes b = WriteIt(HostileBase());
                      const size_t table = 192 + 3;  // three orders
                      // The instrument offsets follow the 192-byte header and the orders, four
                      // bytes each with the low byte first. Setting the top byte of the first one
                      // moves it to about 2 GB, far outside the file.
                      b[table + 3] = 0x7F;
                      return b;
                    },
                    kAudioUnsupported},
        HostileCase{"CutInsideTheSamples",
                    [] {
                      Bytes b = WriteIt(HostileBase());
                      // Plain sample data that is cut short still opens, unlike the compressed
                      // data of the next case, which is refused.
                      b.resize(b.size() - 3000);
                      return b;
                    },
                    kAudioOk},
        HostileCase{"CompressedSampleCut",
                    [] {
                      Module m = HostileBase();
                      for (Sample& s : m.samples) s.compressed = true;
                      Bytes b = WriteIt(m);
                      b.resize(b.size() - 900);
                      return b;
                    },
                    kAudioUnsupported},
        HostileCase{"OnlyMarkerOrders",
                    [] {
                      Module m = HostileBase();
                      // 254 is the marker that is skipped over, so the order list never reaches a
                      // pattern; the song must still open, render and report a length.
                      m.orders = {254, 254, 254};
                      return WriteIt(m);
                    },
                    kAudioOk}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::testing::tracker_it_tests
