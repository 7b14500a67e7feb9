// The per-tick effects of the MOD and S3M tables, read from the voice a
// channel sounds through after each tick; expected values come from the
// tables' amounts and the published period series.
#include <functional>
#include <string>

#include "TrackerHarness.h"

namespace orrery::testing::tracker_effect_tests {
namespace {

using namespace trackerfixtures;

// What a tick leaves in the voice.
enum class Field { kPeriod, kVolume, kPan, kStarted, kEffectiveVolume };

// Adding an effect check means adding one of these to a suite below; the single test body handles
// whichever format and field it asks for.
struct EffectCase {
  // Becomes the suffix of the test's name, so it must be unique within its suite and hold nothing
  // but letters, digits and underscores.
  std::string name;
  bool s3m;
  std::vector<Cell> rows;  // rows 0, 1, ... of channel 0
  Field field;
  // Its size decides how many ticks are rendered. At speed 6, entry 6 x r + t is tick t of row r,
  // so entry 6 is tick 0 of row 1.
  std::vector<int> expected;  // after each tick, from tick 0 of row 0 (speed 6)
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const EffectCase& c, std::ostream* out) { *out << c.name; }

Cell Note(int note, int effect, int parameter, int volume = -1) {
  Cell c;
  c.note = note;
  c.instrument = note >= 0 ? 1 : 0;
  c.effect = effect;
  c.parameter = parameter;
  c.volume = volume;
  return c;
}
// With no note and instrument 0, the row carries on the sounding note, so its first expected value
// continues from the row before.
Cell Effect(int effect, int parameter) { return Note(-1, effect, parameter); }

Bytes Make(const EffectCase& c) {
  Module m;
  m.channels = 1;
  Sample s;
  // The sample is unlooped, so its length bounds how long a case can sound; the longest here runs
  // 18 ticks.
  s.length = 20000;
  // Cases without a volume of their own start from this 64, which is also the ceiling the capped
  // slides are held to.
  s.volume = 64;
  s.loopStart = 0;
  s.loopLength = 0;
  m.samples = {s};
  auto pattern = EmptyPattern(1);
  for (size_t r = 0; r < c.rows.size(); ++r) At(pattern, 1, static_cast<int>(r), 0) = c.rows[r];
  m.patterns = {pattern};
  m.orders = {0};
  // The effect number is written as given and means different things in the two formats: 5 is a
  // tone portamento with volume slide in MOD, but E, a slide down, in S3M.
  return c.s3m ? WriteS3m(m) : WriteMod(m);
}

class TrackerEffect : public ::testing::TestWithParam<EffectCase> {
 protected:
  void SetUp() override { system_.Init(); }
  PlaybackSystem system_;
};

TEST_P(TrackerEffect, PerTick) {
  const EffectCase& c = GetParam();
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), Make(c)), kAudioOk);
  for (size_t t = 0; t < c.expected.size(); ++t) {
    // One frame takes the player into the next tick, so that samplesLeftInTick then describes that
    // tick; rendering the rest stops at its end. Read before this frame, the counter would still
    // belong to the tick just finished.
    m.Render(1);
    const int32_t rest = m.player()->samplesLeftInTick;
    if (rest > 0) m.Render(static_cast<uint32_t>(rest));
    const TrackerVoice* v = m.player()->channels[0]->voice;
    // The voice is dereferenced below, so a missing one ends the case. A cut note must therefore
    // keep its voice at volume 0.
    ASSERT_NE(v, nullptr) << "tick " << t;
    int value = 0;
    switch (c.field) {
      // The delta is kept apart from the base period, so the sum is what sounds in the tick.
      case Field::kPeriod: value = v->period + v->periodDelta; break;
      case Field::kVolume: value = v->volume; break;
      case Field::kEffectiveVolume: value = v->volume + v->volumeDelta; break;
      case Field::kPan: value = v->pan; break;
      // The flag is read after the tick has been rendered, so it must outlast the mixing and be
      // gone by the next tick that starts nothing.
      case Field::kStarted: value = (v->updateFlags & kVoiceStart) != 0 ? 1 : 0; break;
    }
    EXPECT_EQ(value, c.expected[t]) << "tick " << t;
  }
}

// C-2 in ProTracker's naming: Amiga period 428, held as 4 x 428.
constexpr int kC = 1712;

// Slides skip tick 0 of a row, while fine slides act there alone: 1 with 4 gives 1712, 1696, 1680,
// but E13 gives 1712 - 12 = 1700 throughout. In the stopping case, 1712 + 1020 = 2732, and another
// 1020 would pass 3424, so the period is held there.
INSTANTIATE_TEST_SUITE_P(
    Mod, TrackerEffect,
    ::testing::Values(
        // Arpeggio: + 3 semitones (D#, 360) and + 7 (G, 285) on ticks 1 and 2 of 3.
        EffectCase{"Arpeggio037", false, {Note(48, 0, 0x37)}, Field::kPeriod, {kC, 1440, 1140, kC, 1440, 1140}},
        EffectCase{"PortamentoUp", false, {Note(48, 1, 4)}, Field::kPeriod, {kC, kC - 16, kC - 32, kC - 48, kC - 64, kC - 80}},
        // B-3 (Amiga 113): one step of 4 x 255 reaches the floor of 56.
        EffectCase{"PortamentoUpStopsAt56", false, {Note(71, 1, 0xFF)}, Field::kPeriod, {453, 56, 56}},
        EffectCase{"PortamentoDown", false, {Note(48, 2, 5)}, Field::kPeriod, {kC, kC + 20, kC + 40, kC + 60, kC + 80, kC + 100}},
        // Tone portamento from C-2 towards C-1 (856 x 4) by 4 x 0x40 a tick.
        EffectCase{"TonePortamento",
                   false,
                   {Note(48, 0, 0), Note(36, 3, 0x40)},
                   Field::kPeriod,
                   {kC, kC, kC, kC, kC, kC, kC, kC + 256, kC + 512, kC + 768, kC + 1024, kC + 1280}},
        EffectCase{"TonePortamentoStopsAtTheTarget",
                   false,
                   {Note(48, 0, 0), Note(36, 3, 0xFF)},
                   Field::kPeriod,
                   {kC, kC, kC, kC, kC, kC, kC, kC + 1020, 3424, 3424}},
        EffectCase{"SetPan", false, {Note(48, 8, 0x40)}, Field::kPan, {128, 128}},
        EffectCase{"SetVolume", false, {Note(48, 0xC, 0x20)}, Field::kVolume, {32, 32, 32}},
        EffectCase{"FinePortamentoUp", false, {Note(48, 0xE, 0x13)}, Field::kPeriod, {kC - 12, kC - 12, kC - 12}},
        EffectCase{"FinePortamentoDown", false, {Note(48, 0xE, 0x23)}, Field::kPeriod, {kC + 12, kC + 12}},
        EffectCase{"SetPanE8", false, {Note(48, 0xE, 0x8C)}, Field::kPan, {192, 192}},
        EffectCase{"RetriggerE92", false, {Note(48, 0xE, 0x92)}, Field::kStarted, {1, 0, 1, 0, 1, 0}},
        EffectCase{"FineVolumeDown", false, {Note(48, 0xE, 0xB4)}, Field::kVolume, {60, 60, 60}},
        EffectCase{"FineVolumeUpCapped", false, {Note(48, 0xE, 0xA4)}, Field::kVolume, {64, 64}},
        EffectCase{"NoteCutEC2", false, {Note(48, 0xE, 0xC2)}, Field::kVolume, {64, 64, 0, 0, 0, 0}},
        EffectCase{"VolumeSlideUpCapped", false, {Note(48, 0xA, 0x30)}, Field::kVolume, {64, 64, 64}},
        EffectCase{"TonePortamentoWithSlide",
                   false,
                   {Note(48, 0, 0), Note(36, 3, 0x10), Note(-1, 5, 0x02)},
                   Field::kVolume,
                   {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 62, 60, 58, 56, 54}}),
    [](const ::testing::TestParamInfo<EffectCase>& info) { return info.param.name; });

// Effects are numbered by letter from A = 1, so 5 is E and 19 is S. E and F share a memory: F00
// reuses the 04 of E04 and climbs back 16 a tick from 1792. EF2 moves 2 x 4 = 8, EE3 just 3. S21
// affects the next note, whose period is 1712 x 8363 / 8413 = 1701 in integer division, so the
// multiplication must come first.
INSTANTIATE_TEST_SUITE_P(
    S3m, TrackerEffect,
    ::testing::Values(
        EffectCase{"PortamentoDownE", true, {Note(48, 5, 0x05)}, Field::kPeriod, {kC, kC + 20, kC + 40, kC + 60}},
        EffectCase{"FinePortamentoDownEF", true, {Note(48, 5, 0xF2)}, Field::kPeriod, {kC + 8, kC + 8, kC + 8}},
        EffectCase{"ExtraFinePortamentoDownEE", true, {Note(48, 5, 0xE3)}, Field::kPeriod, {kC + 3, kC + 3}},
        EffectCase{"PortamentoUpFSharesTheMemory",
                   true,
                   {Note(48, 5, 0x04), Effect(6, 0)},
                   Field::kPeriod,
                   {kC, kC + 16, kC + 32, kC + 48, kC + 64, kC + 80, kC + 80, kC + 64, kC + 48}},
        // Tremor I12: on for 2 ticks, off for 3.
        EffectCase{"Tremor", true, {Note(48, 9, 0x12)}, Field::kEffectiveVolume, {64, 64, 0, 0, 0, 64}},
        EffectCase{"ArpeggioJ", true, {Note(48, 10, 0x37)}, Field::kPeriod, {kC, 1440, 1140, kC, 1440, 1140}},
        EffectCase{"ToneportamentoG",
                   true,
                   {Note(48, 0, 0), Note(36, 7, 0x40)},
                   Field::kPeriod,
                   {kC, kC, kC, kC, kC, kC, kC, kC + 256, kC + 512}},
        EffectCase{"VolumeColumn", true, {Note(48, 0, 0, 20)}, Field::kVolume, {20, 20}},
        EffectCase{"NoteCutSC", true, {Note(48, 19, 0xC3)}, Field::kVolume, {64, 64, 64, 0, 0}},
        EffectCase{"VibratoAndSlideK",
                   true,
                   {Note(48, 8, 0x40), Effect(11, 0x02)},
                   Field::kVolume,
                   {64, 64, 64, 64, 64, 64, 64, 62, 60, 58}},
        EffectCase{"SetFinetuneS2", true, {Note(48, 19, 0x21), Note(48, 0, 0)}, Field::kPeriod,
                   {kC, kC, kC, kC, kC, kC, kC * 8363 / 8413}}),
    [](const ::testing::TestParamInfo<EffectCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::testing::tracker_effect_tests
