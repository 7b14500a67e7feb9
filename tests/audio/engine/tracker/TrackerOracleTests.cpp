// The players against libopenmpt: after every tick the order and row our
// player is at equal libopenmpt's while both render the same frames at the
// same rate; the song length agrees within one tick; the parsed metadata
// (channel count, sample names, order count) agrees.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "TrackerHarness.h"
#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/tracker/TrackerNames.h"

namespace orrery::testing::tracker_oracle_tests {
namespace {

using namespace trackerfixtures;

struct SongCase {
  std::string name;
  std::function<Bytes()> make;
  // Where the player's order index differs from libopenmpt's: the S3M skip
  // markers stay in libopenmpt's order list and are removed by the player,
  // so each marker before an order shifts libopenmpt's index by one.
  std::vector<int> oracleOrderOf = {};
};
void PrintTo(const SongCase& c, std::ostream* out) { *out << c.name; }

Module WithEffect(Module m, int pattern, int row, int channel, int effect, int parameter) {
  Cell& c = At(m.patterns[static_cast<size_t>(pattern)], m.channels, row, channel);
  c.effect = effect;
  c.parameter = parameter;
  return m;
}

std::vector<SongCase> Songs() {
  std::vector<SongCase> cases;
  cases.push_back({"Mod4Plain", [] { return WriteMod(BusySong(4, false, 3, 4)); }});
  cases.push_back({"Mod6SpeedAndTempo", [] {
                     Module m = BusySong(6, false, 2, 3);
                     m = WithEffect(m, 0, 0, 5, 0xF, 3);
                     m = WithEffect(m, 0, 20, 5, 0xF, 150);
                     m = WithEffect(m, 1, 10, 4, 0xF, 100);
                     m = WithEffect(m, 1, 30, 4, 0xF, 9);
                     return WriteMod(m);
                   }});
  cases.push_back({"Mod8BreakAndJumpBack", [] {
                     Module m = BusySong(8, false, 3, 3);
                     m = WithEffect(m, 0, 40, 7, 0xD, 0x16);  // to row 16 of the next order
                     m = WithEffect(m, 2, 30, 6, 0xB, 1);     // back to order 1: the song ends there
                     return WriteMod(m);
                   }});
  cases.push_back({"Mod10LoopAndDelay", [] {
                     Module m = BusySong(10, false, 2, 2);
                     m = WithEffect(m, 0, 8, 9, 0xE, 0x60);
                     m = WithEffect(m, 0, 11, 9, 0xE, 0x62);
                     m = WithEffect(m, 1, 5, 8, 0xE, 0xE3);
                     m = WithEffect(m, 1, 6, 8, 0xF, 120);
                     return WriteMod(m);
                   }});
  // A pattern delay on the first channel and a speed change on a later one
  // of the same row: the row lasts (1 + delay) rows at the new speed, the
  // delay being counted once every channel of the row is read.
  cases.push_back({"ModDelayBeforeSpeedChangeInTheRow", [] {
                     Module m = BusySong(4, false, 2, 2);
                     m = WithEffect(m, 0, 5, 0, 0xE, 0xE7);
                     m = WithEffect(m, 0, 5, 3, 0xF, 31);
                     m = WithEffect(m, 1, 9, 1, 0xE, 0xE2);
                     m = WithEffect(m, 1, 9, 2, 0xF, 4);
                     return WriteMod(m);
                   }});
  cases.push_back({"S3m8Plain", [] { return WriteS3m(BusySong(8, true, 3, 4)); }});
  cases.push_back({"S3m16SpeedTempoJumps", [] {
                     Module m = BusySong(16, true, 3, 4);
                     m.speed = 4;
                     m.tempo = 150;
                     m = WithEffect(m, 0, 3, 15, 1, 5);
                     m = WithEffect(m, 0, 12, 15, 20, 100);
                     m = WithEffect(m, 1, 20, 14, 3, 0x08);
                     m = WithEffect(m, 2, 50, 13, 2, 1);
                     return WriteS3m(m);
                   }});
  cases.push_back({"S3mMonoLoopAndDelay", [] {
                     Module m = BusySong(8, true, 2, 2);
                     m.stereo = false;
                     m = WithEffect(m, 0, 4, 7, 19, 0xB0);
                     m = WithEffect(m, 0, 9, 7, 19, 0xB2);
                     m = WithEffect(m, 1, 2, 6, 19, 0xE2);
                     m = WithEffect(m, 1, 3, 6, 20, 200);
                     return WriteS3m(m);
                   }});
  cases.push_back({"S3mDelayBeforeSpeedChangeInTheRow", [] {
                     Module m = BusySong(8, true, 2, 2);
                     m = WithEffect(m, 0, 5, 0, 19, 0xE7);  // SE7
                     m = WithEffect(m, 0, 5, 6, 1, 21);     // A15
                     m = WithEffect(m, 1, 9, 1, 19, 0xE2);
                     m = WithEffect(m, 1, 9, 5, 1, 3);
                     return WriteS3m(m);
                   }});
  cases.push_back({"S3mSkipMarker", [] {
                     Module m = BusySong(4, true, 3, 0);
                     m.orders = {0, 254, 2, 1};
                     return WriteS3m(m);
                   },
                   {0, 2, 3}});
  cases.push_back({"Xm4LinearPlain", [] { return WriteXm(BusySong(4, false, 3, 4)); }});
  cases.push_back({"Xm8AmigaSpeedAndTempo", [] {
                     Module m = BusySong(8, false, 2, 3);
                     m.linear = false;
                     m = WithEffect(m, 0, 0, 7, 0xF, 3);
                     m = WithEffect(m, 0, 20, 7, 0xF, 150);
                     m = WithEffect(m, 1, 10, 6, 0xF, 100);
                     m = WithEffect(m, 1, 30, 6, 0xF, 9);
                     return WriteXm(m);
                   }});
  cases.push_back({"Xm6BreakAndJumpBack", [] {
                     Module m = BusySong(6, false, 3, 3);
                     m = WithEffect(m, 0, 40, 5, 0xD, 0x16);
                     m = WithEffect(m, 2, 30, 4, 0xB, 1);
                     return WriteXm(m);
                   }});
  cases.push_back({"Xm10LoopAndDelay", [] {
                     // The loop starts at row 0: see the rule cases for one
                     // that does not.
                     Module m = BusySong(10, false, 2, 2);
                     m = WithEffect(m, 0, 0, 9, 0xE, 0x60);
                     m = WithEffect(m, 0, 11, 9, 0xE, 0x62);
                     m = WithEffect(m, 1, 5, 8, 0xE, 0xE3);
                     m = WithEffect(m, 1, 6, 8, 0xF, 120);
                     return WriteXm(m);
                   }});
  cases.push_back({"XmDelayBeforeSpeedChangeInTheRow", [] {
                     Module m = BusySong(6, false, 2, 2);
                     m = WithEffect(m, 0, 5, 0, 0xE, 0xE7);
                     m = WithEffect(m, 0, 5, 5, 0xF, 29);
                     m = WithEffect(m, 1, 9, 1, 0xE, 0xE2);
                     m = WithEffect(m, 1, 9, 3, 0xF, 4);
                     return WriteXm(m);
                   }});
  cases.push_back({"XmRowCountsAndEmptyPattern", [] {
                     Module m = BusySong(4, false, 3, 0);
                     m.patterns[0].resize(32 * 4);
                     m.patterns[1] = std::vector<Cell>(48 * 4);  // stored without data
                     std::vector<Cell> longer = m.patterns[2];
                     longer.insert(longer.end(), m.patterns[2].begin(), m.patterns[2].begin() + 36 * 4);
                     m.patterns[2] = longer;  // 100 rows
                     m.orders = {0, 1, 2, 1, 0};
                     m.restart = 2;
                     return WriteXm(m);
                   }});
  cases.push_back({"Xm16EnvelopesAndKeyOff", [] { return WriteXm(EnvelopeSong(16, true, 2, 3)); }});
  cases.push_back({"Xm12AmigaEnvelopes", [] { return WriteXm(EnvelopeSong(12, false, 2, 2)); }});
  cases.push_back({"It8SampleModeLinear", [] { return WriteIt(BusySong(8, true, 3, 4)); }});
  cases.push_back({"It6SampleModeAmigaCompressed", [] {
                     Module m = BusySong(6, true, 2, 3);
                     m.linear = false;
                     for (Sample& s : m.samples) {
                       s.stereo = false;
                       s.compressed = true;
                     }
                     m.samples[1].secondDelta = true;
                     m.itCompatible = 0x0215;
                     return WriteIt(m);
                   }});
  cases.push_back({"It8MarkersBreakAndJumpBack", [] {
                     Module m = BusySong(8, true, 3, 0);
                     m.orders = {0, 254, 1, 254, 2};
                     m = WithEffect(m, 0, 40, 7, 3, 16);   // C10: row 16 of the next order
                     m = WithEffect(m, 1, 20, 6, 3, 70);   // C70: beyond the rows, row 0
                     m = WithEffect(m, 2, 30, 5, 2, 2);    // B02: back to order 2 (pattern 1)
                     m = WithEffect(m, 1, 8, 4, 1, 3);     // A03
                     m = WithEffect(m, 1, 12, 4, 20, 150); // T96
                     m = WithEffect(m, 1, 2, 3, 19, 0xE2); // SE2
                     m = WithEffect(m, 1, 3, 3, 19, 0x62); // S62
                     return WriteIt(m);
                   }});
  cases.push_back({"ItDelayBeforeSpeedChangeInTheRow", [] {
                     Module m = BusySong(8, true, 2, 2);
                     m = WithEffect(m, 0, 5, 0, 19, 0xE7);  // SE7
                     m = WithEffect(m, 0, 5, 6, 1, 21);     // A15
                     m = WithEffect(m, 1, 9, 1, 19, 0xE2);
                     m = WithEffect(m, 1, 9, 5, 1, 3);
                     return WriteIt(m);
                   }});
  cases.push_back({"ItEndMarkerGoesToTheRestartPosition", [] {
                     Module m = BusySong(4, true, 2, 0);
                     m.orders = {0, 255, 1};
                     return WriteIt(m);
                   }});
  cases.push_back({"It16InstrumentMode", [] { return WriteIt(ItInstrumentSong(16, true, 2, 3)); }});
  cases.push_back({"It10InstrumentModeAmiga", [] { return WriteIt(ItInstrumentSong(10, false, 2, 2)); }});
  return cases;
}

class TrackerOracle : public ::testing::TestWithParam<SongCase> {
 protected:
  void SetUp() override { system_.Init(); }
  PlaybackSystem system_;
};

TEST_P(TrackerOracle, OrderAndRowFollowTheOracleTickByTick) {
  const Bytes bytes = GetParam().make();
  OracleModule oracle(bytes);
  ASSERT_TRUE(oracle.ok());
  OpenedModule ours;
  ASSERT_EQ(ours.Open(system_.get(), bytes), kAudioOk);
  // Compared up to the song's end: past it libopenmpt plays out the row
  // that ends the song before it stops.
  const double end = oracle.Duration() * kPlaybackRate;
  int ticks = 0;
  for (; ticks < 20000; ++ticks) {
    ours.Render(1);
    const uint32_t rest = static_cast<uint32_t>(ours.player()->samplesLeftInTick);
    if (rest > 0) ours.Render(rest);
    const size_t got = oracle.Render(1 + rest);
    // The oracle's last tick ends the song part way.
    if (got < 1 + rest || ours.Position(kTimeUnitSamples) > end) break;
    int32_t order = static_cast<int32_t>(ours.Position(kTrackerUnitOrder));
    const auto& map = GetParam().oracleOrderOf;
    if (order < static_cast<int32_t>(map.size())) order = map[static_cast<size_t>(order)];
    ASSERT_EQ(order, oracle.Order()) << "tick " << ticks;
    ASSERT_EQ(static_cast<int32_t>(ours.Position(kTrackerUnitRow)), oracle.Row()) << "tick " << ticks;
  }
  EXPECT_GT(ticks, 64) << "the song ended before its first pattern";
}

TEST_P(TrackerOracle, LengthMatchesTheOracleWithinOneTick) {
  const Bytes bytes = GetParam().make();
  OracleModule oracle(bytes);
  ASSERT_TRUE(oracle.ok());
  OpenedModule ours;
  ASSERT_EQ(ours.Open(system_.get(), bytes, kModeCreateStream | kModeSoftware | kModeAccurateTime), kAudioOk);
  uint32_t length = 0;
  ASSERT_EQ(ours.codec()->GetLength(&length, kTimeUnitSamples), kAudioOk);
  const double expected = oracle.Duration() * kPlaybackRate;
  // The length counts the tick that finds the revisited row: at most one
  // tick (the longest of these songs, at tempo 100) past the oracle's.
  EXPECT_NEAR(static_cast<double>(length), expected, 1200.0);
}

TEST_P(TrackerOracle, MetadataMatchesTheOracle) {
  const Bytes bytes = GetParam().make();
  OracleModule oracle(bytes);
  ASSERT_TRUE(oracle.ok());
  OpenedModule ours;
  ASSERT_EQ(ours.Open(system_.get(), bytes), kAudioOk);
  SoundTagInfo tag;
  ASSERT_EQ(ours.sound()->GetTag(kTrackerChannelCountTag, 0, &tag), kAudioOk);
  int32_t channels = 0;
  ASSERT_EQ(tag.dataSize, 4u);
  std::memcpy(&channels, tag.data, 4);
  // The IT player always has its 64 channels; libopenmpt counts the ones
  // the song uses.
  const bool it = GetParam().name.rfind("It", 0) == 0;
  EXPECT_EQ(channels, it ? 64 : openmpt_module_get_num_channels(oracle.get()));
  const int32_t samples = openmpt_module_get_num_samples(oracle.get());
  for (int32_t i = 0; i < samples; ++i) {
    char tagName[32];
    std::snprintf(tagName, sizeof(tagName), kTrackerSampleNameTagFormat, i);
    ASSERT_EQ(ours.sound()->GetTag(tagName, 0, &tag), kAudioOk) << tagName;
    const std::string name(static_cast<const char*>(tag.data), strnlen(static_cast<const char*>(tag.data), tag.dataSize));
    EXPECT_EQ(name, oracle.SampleName(i)) << tagName;
  }
  uint32_t orders = 0;
  ASSERT_EQ(ours.codec()->GetLength(&orders, kTrackerUnitOrder), kAudioOk);
  // libopenmpt keeps the skip markers of an S3M order list in its count;
  // the player removes them.
  int32_t oracleOrders = openmpt_module_get_num_orders(oracle.get());
  if (GetParam().name == "S3mSkipMarker") --oracleOrders;
  EXPECT_EQ(static_cast<int32_t>(orders), oracleOrders);
}

// Where the players' rules differ from libopenmpt's, the rule holds: each
// case gives the length by the rule and libopenmpt's, both checked.
struct RuleCase {
  std::string name;
  std::function<Bytes()> make;
  double ruleSeconds;    // the players' length (including the tick that finds the revisit)
  double oracleSeconds;  // libopenmpt's duration
};
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

class TrackerRuleDiffers : public ::testing::TestWithParam<RuleCase> {
 protected:
  void SetUp() override { system_.Init(); }
  PlaybackSystem system_;
};

TEST_P(TrackerRuleDiffers, LengthFollowsTheRule) {
  const Bytes bytes = GetParam().make();
  OracleModule oracle(bytes);
  ASSERT_TRUE(oracle.ok());
  EXPECT_NEAR(oracle.Duration(), GetParam().oracleSeconds, 1e-3);
  OpenedModule ours;
  ASSERT_EQ(ours.Open(system_.get(), bytes, kModeCreateStream | kModeSoftware | kModeAccurateTime), kAudioOk);
  uint32_t length = 0;
  ASSERT_EQ(ours.codec()->GetLength(&length, kTimeUnitSamples), kAudioOk);
  EXPECT_NEAR(length / static_cast<double>(kPlaybackRate), GetParam().ruleSeconds, 1e-6);
}

constexpr double kPatternSeconds = 64 * 6 * 960 / 48000.0;  // 7.68 s at speed 6, tempo 125
constexpr double kTickSeconds = 960 / 48000.0;

INSTANTIATE_TEST_SUITE_P(
    Songs, TrackerRuleDiffers,
    ::testing::Values(
        // The end marker 255 in an S3M order list is removed like the skip
        // marker 254; libopenmpt ends the song there.
        RuleCase{"S3mEndMarkerRemoved",
                 [] {
                   Module m = BusySong(4, true, 2, 0);
                   m.orders = {0, 255, 1};
                   return WriteS3m(m);
                 },
                 2 * kPatternSeconds + kTickSeconds, kPatternSeconds},
        // After an XM pattern loop from row 8, libopenmpt starts the next
        // pattern at row 8 as the tracker that made the format did; the
        // rule starts it at row 0 (72 + 64 rows, against 72 + 56).
        RuleCase{"XmLoopRowNotCarriedIntoTheNextPattern",
                 [] {
                   Module m = BusySong(4, false, 2, 2);
                   m = WithEffect(m, 0, 8, 3, 0xE, 0x60);
                   m = WithEffect(m, 0, 11, 3, 0xE, 0x62);
                   return WriteXm(m);
                 },
                 (136 * 6 + 1) * kTickSeconds, 128 * 6 * kTickSeconds}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Songs, TrackerOracle, ::testing::ValuesIn(Songs()),
                         [](const ::testing::TestParamInfo<SongCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::testing::tracker_oracle_tests
