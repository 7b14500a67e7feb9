// The shared player core seen through the codec: reads that stop inside a
// tick, playback speed 0, positioning by order and by PCM samples, the
// length rule and tempo, and the MOD and S3M readers' rules and effects.
#include <algorithm>
#include <cstring>

#include "TrackerHarness.h"
#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/tracker/TrackerNames.h"

namespace orrery::testing::tracker_player_tests {
namespace {

using namespace trackerfixtures;

// Samples in one tick at the default tempo: 48000 x 5 / (125 x 2) = 960. Tests that compare
// positions or lengths with this value depend on the song staying at tempo 125.
constexpr uint32_t kTick = 960;
// Tests that need a finite length add kModeAccurateTime to this; without that flag a stream
// reports an open-ended length.
constexpr uint32_t kStreamFloat = kModeCreateStream | kModeSoftware;

// Shared base of the suites below. Each test gets its own initialised playback system, so no
// module or setting carries over from one test to the next.
class TrackerPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { system_.Init(); }
  // Renders whole ticks: one frame starts a tick, the rest finish it.
  void Ticks(OpenedModule& m, int count) {
    // Call this only with the player at a tick boundary. If part of a tick is left, the first pass
    // merely finishes that tick and the count comes out one short. The remainder is read after the
    // first frame because that frame steps the player, and a tempo command in the new row may have
    // changed the length of the tick.
    for (int i = 0; i < count; ++i) {
      m.Render(1);
      const int32_t rest = m.player()->samplesLeftInTick;
      if (rest > 0) m.Render(static_cast<uint32_t>(rest));
    }
  }
  // Uses EXPECT because an ASSERT needs a function that returns void. On failure the test is
  // marked failed, the value stays 0 and the caller's comparison still runs.
  uint32_t Length(OpenedModule& m, uint32_t unit = kTimeUnitSamples) {
    uint32_t v = 0;
    EXPECT_EQ(m.codec()->GetLength(&v, unit), kAudioOk);
    return v;
  }
  PlaybackSystem system_;
};

// Module for the MOD writer, with the second argument of BusySong false as in the other MOD and XM
// songs; the S3M and IT songs pass true.
Module Plain(int channels, int patterns, int orders) {
  Module m = BusySong(channels, false, patterns, orders);
  return m;
}

// Module without any notes, for tests that add a few cells of their own. There is one pattern and
// every order plays it, so a cell put into pattern 0 takes effect in each order, not just the
// first.
Module Silent(int channels, int orders) {
  Module m;
  m.channels = channels;
  Sample s;
  s.length = 1000;
  m.samples = {s};
  m.patterns = {EmptyPattern(channels)};
  for (int i = 0; i < orders; ++i) m.orders.push_back(0);
  return m;
}

// Replaces the whole cell, so a note, its instrument and its effect have to be set on one Cell
// before the call. A second Put at the same place drops what the first one wrote.
void Put(Module& m, int pattern, int row, int channel, const Cell& cell) {
  At(m.patterns[static_cast<size_t>(pattern)], m.channels, row, channel) = cell;
}

// ---------------------------------------------------------------- read loop

TEST_F(TrackerPlayerTest, ReadOfFewerFramesThanTheTickLeavesTheRestForTheNextRead) {
  // The sample position counts the ticks stepped, not the frames handed out. It reads 960 after
  // 100 frames and still 960 after 400, while samplesLeftInTick goes from 860 to 560.
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), WriteMod(Plain(4, 1, 1))), kAudioOk);
  m.Render(100);
  EXPECT_EQ(m.player()->samplesLeftInTick, static_cast<int32_t>(kTick - 100));
  EXPECT_EQ(m.Position(kTimeUnitSamples), kTick);  // one tick stepped
  m.Render(300);
  EXPECT_EQ(m.player()->samplesLeftInTick, static_cast<int32_t>(kTick - 400));
  EXPECT_EQ(m.Position(kTimeUnitSamples), kTick);
  // These 561 frames are the 560 left over plus one. That single extra frame is enough to step the
  // second tick and move the position to 1920.
  m.Render(kTick - 400 + 1);  // the rest, and one frame of the next tick
  EXPECT_EQ(m.Position(kTimeUnitSamples), 2 * kTick);
}

// At speed 0 a read succeeds and claims the full byte count, yet leaves the caller's buffer
// untouched. The 0xAB fill is what tells untouched memory from silence written as zeros, and the
// position of 0 shows that no tick was stepped.
TEST_F(TrackerPlayerTest, PlaybackSpeedZeroWritesNothingAndReportsTheBytes) {
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), WriteMod(Plain(4, 1, 1))), kAudioOk);
  ASSERT_EQ(m.sound()->CodecControlFloat(0.0f), kAudioOk);
  std::vector<uint8_t> buffer(4000, 0xAB);
  uint32_t got = 0;
  ASSERT_EQ(m.codec()->Read(buffer.data(), 4000, &got), kAudioOk);
  EXPECT_EQ(got, 4000u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAB; }));
  EXPECT_EQ(m.Position(kTimeUnitSamples), 0u);
}

// ---------------------------------------------------------------- positions

TEST_F(TrackerPlayerTest, PositionBySamplesStepsForwardRestartsBehindAndIgnoresTheCurrent) {
  // Covers the three ways a sample position can lie relative to the player: ahead of it, equal to
  // it and behind it.
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), WriteMod(Plain(4, 2, 3))), kAudioOk);
  // 420 ticks are stepped: the last is tick 5 of row 69 (order 1, row 5).
  ASSERT_EQ(m.codec()->SetPosition(0, 70 * 6 * kTick, kTimeUnitSamples), kAudioOk);
  // The position names the row of the last tick stepped, not the one to come. Rows 0 to 63 belong
  // to order 0, so row 69 counted from the start is row 5 of order 1.
  EXPECT_EQ(m.Position(kTrackerUnitOrder), 1u);
  EXPECT_EQ(m.Position(kTrackerUnitRow), 5u);
  const uint32_t at = m.Position(kTimeUnitSamples);
  // Moves 2880 samples on, so that the earlier position now lies behind the player and the last
  // call has to start over.
  Ticks(m, 3);
  const uint32_t later = m.Position(kTimeUnitSamples);
  ASSERT_EQ(m.codec()->SetPosition(0, later, kTimeUnitSamples), kAudioOk);  // the current: nothing happens
  EXPECT_EQ(m.Position(kTimeUnitSamples), later);
  // Stepping again from the start must land on the same sample, order and row as the first time.
  // State left over from the earlier run would show up here as a different row.
  ASSERT_EQ(m.codec()->SetPosition(0, at, kTimeUnitSamples), kAudioOk);  // behind: restart and step
  EXPECT_EQ(m.Position(kTimeUnitSamples), at);
  EXPECT_EQ(m.Position(kTrackerUnitOrder), 1u);
  EXPECT_EQ(m.Position(kTrackerUnitRow), 5u);
}

TEST_F(TrackerPlayerTest, PositionByOrderStartsThatOrderAndOtherUnitsAreRefused) {
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), WriteMod(Plain(4, 3, 3))), kAudioOk);
  // The position is read after one more tick, because that tick is the one that plays row 0 of the
  // chosen order.
  ASSERT_EQ(m.codec()->SetPosition(0, 2, kTrackerUnitOrder), kAudioOk);
  Ticks(m, 1);
  EXPECT_EQ(m.Position(kTrackerUnitOrder), 2u);
  EXPECT_EQ(m.Position(kTrackerUnitRow), 0u);
  EXPECT_EQ(m.Position(kTrackerUnitPattern), 2u);
  // Three orders are numbered 0 to 2, so 3 is the first value out of range.
  EXPECT_EQ(m.codec()->SetPosition(0, 3, kTrackerUnitOrder), kAudioPositionOutOfRange);
  // Calls the callback in the codec's description directly instead of going through SetPosition,
  // so the refusal checked is the player's own answer to the unit.
  EXPECT_EQ(m.codec()->description.setPosition(m.codec(), 0, 5, kTrackerUnitRow), kAudioUnsupported);
  EXPECT_EQ(m.codec()->description.setPosition(m.codec(), 0, 5, kTimeUnitRawBytes), kAudioUnsupported);
}

// ---------------------------------------------------------------- length

TEST_F(TrackerPlayerTest, StreamWithoutExactTimeIsOpenEnded) {
  // In samples the length is the open-ended value 0xFFFFFFFF, since the stream was opened without
  // exact time. The number of orders does not depend on playing the song through, so it is still
  // given.
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), WriteMod(Plain(4, 1, 2))), kAudioOk);
  EXPECT_EQ(Length(m), 0xFFFFFFFFu);
  EXPECT_EQ(Length(m, kTrackerUnitOrder), 2u);
}

TEST_F(TrackerPlayerTest, OrderListThatJumpsBackEndsAtTheFirstRevisitedRow) {
  // All three orders play the same pattern, so the jump in row 63 is met in order 0 and again in
  // order 1. The second time it leads to row 0 of order 1, already visited, and order 2 is never
  // reached. That makes 128 x 6 + 1 = 769 ticks.
  Module m = Silent(4, 3);
  Cell jump;
  jump.effect = 0xB;
  jump.parameter = 1;
  Put(m, 0, 63, 2, jump);  // the last row of every order jumps to order 1
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteMod(m), kStreamFloat | kModeAccurateTime), kAudioOk);
  // Orders 0 and 1 once (128 rows), then the first row of order 1 again:
  // the tick that finds it is counted.
  EXPECT_EQ(Length(opened), (128u * 6u + 1u) * kTick);
}

// Rows replayed by a pattern loop must not count as revisited. If they did, the song would end on
// coming back to row 2, after 6 rows. Instead the four rows 2 to 5 run twice more, giving 64 + 8 =
// 72 rows and 433 ticks.
TEST_F(TrackerPlayerTest, PatternLoopDoesNotEndTheSong) {
  Module m = Silent(4, 1);
  Cell start;
  start.effect = 0xE;
  start.parameter = 0x60;
  Cell loop;
  loop.effect = 0xE;
  loop.parameter = 0x62;
  Put(m, 0, 2, 1, start);
  Put(m, 0, 5, 1, loop);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteMod(m), kStreamFloat | kModeAccurateTime), kAudioOk);
  // Rows 2..5 play three times: 64 + 8 rows, then the revisit of row 0.
  EXPECT_EQ(Length(opened), (72u * 6u + 1u) * kTick);
}

// With a jump in every row the song never gets through a pattern. The bound is each of the 4 x 64
// rows once at six ticks, which must hold whichever order the jumps lead to.
TEST_F(TrackerPlayerTest, SongWhoseEveryRowJumpsStillEnds) {
  Module m = Silent(4, 4);
  for (int r = 0; r < 64; ++r) {
    Cell c;
    c.effect = 0xB;
    // Spreads the targets over the orders: rows 0, 1, 2 and 3 jump to orders 1, 0, 3 and 2, and
    // the series repeats every four rows.
    c.parameter = (r * 3 + 1) % 4;
    Put(m, 0, r, 0, c);
  }
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteMod(m), kStreamFloat | kModeAccurateTime), kAudioOk);
  EXPECT_LE(Length(opened), 4u * 64u * 6u * kTick);
}

// Channel c loops from row c to row 63 - c, so the eight loops nest: 0 to 63 outermost, 7 to 56
// innermost. Each repeats 15 times, and nested passes could multiply with every level, so the
// length has to be held by a limit on rows instead of by the loops running out.
TEST_F(TrackerPlayerTest, CrossChannelPatternLoopsStayWithinTheRowBudget) {
  Module m = Silent(8, 1);
  for (int c = 0; c < 8; ++c) {
    Cell start;
    start.effect = 0xE;
    start.parameter = 0x60;
    Cell loop;
    loop.effect = 0xE;
    loop.parameter = 0x6F;
    Put(m, 0, c, c, start);
    Put(m, 0, 63 - c, c, loop);
  }
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteMod(m), kStreamFloat | kModeAccurateTime), kAudioOk);
  // The limit is 1024 rows of six ticks, with one more row allowed for the end: 6150 ticks, or 123
  // seconds.
  EXPECT_LE(Length(opened), 1024u * 6u * kTick + 6u * kTick);
}

// A module opened as a sample has its exact length without kModeAccurateTime. One pattern gives 64
// x 6 = 384 ticks, and the tick that finds row 0 again makes 385.
TEST_F(TrackerPlayerTest, DecodedSampleHoldsTheWholeSong) {
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), WriteMod(Plain(4, 1, 1)), kModeCreateSample | kModeSoftware), kAudioOk);
  uint32_t length = 0;
  ASSERT_EQ(m.sound()->GetLength(&length, kTimeUnitSamples), kAudioOk);
  EXPECT_EQ(length, (64u * 6u + 1u) * kTick);
}

// ---------------------------------------------------------------- tempo and speed

struct SpeedCase {
  const char* name;
  // Parameter of MOD effect F. Values from 1 to 31 set the speed, values from 32 set the tempo and
  // 0 changes nothing.
  int parameter;
  // Ticks per row expected afterwards; 6 where the command leaves the speed alone.
  int speed;
  int tempo;
};

// The parameter comes in through WithParamInterface because TrackerPlayerTest is already a test
// class. TestWithParam would bring in a second ::testing::Test base.
class TrackerSpeedCommand : public TrackerPlayerTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(TrackerSpeedCommand, SetsSpeedOrTempo) {
  Module m = Silent(4, 1);
  Cell c;
  c.effect = 0xF;
  c.parameter = GetParam().parameter;
  Put(m, 0, 0, 3, c);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteMod(m)), kAudioOk);
  // One tick is enough, as the command acts on the first tick of its row. Tempo 32 gives 48000 x 5
  // / 64 = 3750 samples a tick, tempo 125 gives 960.
  Ticks(opened, 1);
  EXPECT_EQ(opened.player()->speed, GetParam().speed);
  EXPECT_EQ(opened.player()->tempo, GetParam().tempo);
  // A tick lasts 2.5 / tempo seconds.
  EXPECT_EQ(opened.player()->samplesPerTick, kPlaybackRate * 5 / (GetParam().tempo * 2));
}

// The values 0x1F and 0x20 sit on either side of the border between speed and tempo. F00 must
// leave the speed at 6, as a speed of 0 would leave a row without ticks.
INSTANTIATE_TEST_SUITE_P(Mod, TrackerSpeedCommand,
                         ::testing::Values(SpeedCase{"F20TempoThirtyTwo", 0x20, 6, 32},
                                           SpeedCase{"F1FSpeedThirtyOne", 0x1F, 31, 125},
                                           SpeedCase{"F00Nothing", 0x00, 6, 125},
                                           SpeedCase{"FFFTempo255", 0xFF, 6, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// SetTempo clamps to 32 to 255 instead of refusing. The S3M tempo command behaves differently
// below 32: it is ignored and the old tempo stays, as TBelow32Ignored checks further down.
TEST_F(TrackerPlayerTest, TempoIsKeptInItsRange) {
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), WriteMod(Plain(4, 1, 1))), kAudioOk);
  m.player()->SetTempo(10);
  EXPECT_EQ(m.player()->tempo, 32);
  m.player()->SetTempo(1000);
  EXPECT_EQ(m.player()->tempo, 255);
}

// ---------------------------------------------------------------- MOD reader

struct SignatureCase {
  const char* name;
  const char* signature;
  int channels;  // 0: refused
};

class TrackerModSignature : public TrackerPlayerTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(TrackerModSignature, NamesTheChannelCount) {
  // A refused signature has no channel count of its own, so the file is built with four channels.
  // Everything but the signature is then ordinary, and the refusal can only come from those four
  // characters.
  const int channels = GetParam().channels > 0 ? GetParam().channels : 4;
  Module m = Silent(channels, 1);
  m.signature = GetParam().signature;
  OpenedModule opened;
  const AudioResult r = opened.Open(system_.get(), WriteMod(m));
  // A refused file ends the test here, because the checks below need an opened player.
  if (GetParam().channels == 0) {
    EXPECT_EQ(r, kAudioUnsupported);
    return;
  }
  ASSERT_EQ(r, kAudioOk);
  EXPECT_EQ(opened.player()->channelCount, GetParam().channels);
  SoundTagInfo tag;
  ASSERT_EQ(opened.sound()->GetTag(kTrackerChannelCountTag, 0, &tag), kAudioOk);
  int32_t value = 0;
  // The tag holds the count as a raw 32-bit integer, not as text. Copying it out avoids relying on
  // how the tag's memory is aligned.
  std::memcpy(&value, tag.data, 4);
  EXPECT_EQ(value, GetParam().channels);
}

// The numbers accepted run up to 32, so 32CH and 33CH test the upper border and 0CHN the lower
// one. A signature with two digits is read as a whole number: 10CH means ten channels, not one.
INSTANTIATE_TEST_SUITE_P(Mod, TrackerModSignature,
                         ::testing::Values(SignatureCase{"FourA", "M.K.", 4}, SignatureCase{"FourB", "FLT4", 4},
                                           SignatureCase{"Six", "6CHN", 6}, SignatureCase{"Eight", "8CHN", 8},
                                           SignatureCase{"OneDigit", "2CHN", 2},
                                           SignatureCase{"TwoDigitsTen", "10CH", 10},
                                           SignatureCase{"TwoDigitsThirtyTwo", "32CH", 32},
                                           SignatureCase{"ThirtyThreeRefused", "33CH", 0},
                                           SignatureCase{"ZeroRefused", "0CHN", 0},
                                           SignatureCase{"FifthFormOnlyCounted", "M!K!", 0},
                                           SignatureCase{"Unknown", "ABCD", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// One MOD sample header and the loop expected from it. Lengths and loop points count frames of an
// 8-bit sample, where a frame is one byte.
struct LoopCase {
  const char* name;
  int length;
  int loopStart;
  // Whether the header's start field is written in bytes. Otherwise it is written in words of two
  // bytes, as the format has it.
  bool startInBytes;
  int loopLength;
  bool loops;
  uint32_t start;
  // The last frame inside the loop, not the one after it: start 1000 and length 2000 end at 2999.
  uint32_t end;
};

class TrackerModLoop : public TrackerPlayerTest, public ::testing::WithParamInterface<LoopCase> {};

// A loop is recognised by the mode flag of the sound. The points are compared only when a loop is
// expected, since the cases without one give 0 for both merely as filler.
TEST_P(TrackerModLoop, LoopPointsFollowTheWordOrByteRule) {
  const LoopCase& c = GetParam();
  Module m = Silent(4, 1);
  m.samples[0].length = c.length;
  m.samples[0].loopStart = c.loopStart;
  m.samples[0].loopStartInBytes = c.startInBytes;
  m.samples[0].loopLength = c.loopLength;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteMod(m)), kAudioOk);
  AudioSound* sound = opened.player()->samples[0].sound;
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ((sound->mode & kModeLoopNormal) != 0, c.loops);
  if (c.loops) {
    uint32_t start = 0;
    uint32_t end = 0;
    ASSERT_EQ(sound->GetLoopPoints(&start, kTimeUnitSamples, &end, kTimeUnitSamples), kAudioOk);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
}

// The reader doubles the start field, and takes it as bytes when the doubled value would not lie
// inside the sample. A loop running past the end is shortened: 4000 + 4000 exceeds 6000, so it
// ends at frame 5999. A loop of 2 bytes is the format's way of writing no loop.
INSTANTIATE_TEST_SUITE_P(
    Mod, TrackerModLoop,
    ::testing::Values(LoopCase{"StartInWords", 6000, 1000, false, 2000, true, 1000, 2999},
                      // 5000 words would be 10000 bytes, not below 6000: taken as bytes.
                      LoopCase{"FiveThousandWordsTakenAsBytes", 6000, 5000, true, 1000, true, 5000, 5999},
                      LoopCase{"LengthCutToTheEnd", 6000, 4000, false, 4000, true, 4000, 5999},
                      LoopCase{"OneWordDoesNotLoop", 6000, 100, false, 2, false, 0, 0},
                      // Past the end the clamp would leave a negative length: no loop.
                      LoopCase{"StartPastTheEndDoesNotLoop", 6000, 7000, true, 200, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The number of patterns is the highest entry among all 128 orders plus one, here 63 + 1 = 64.
// Looking only at the orders that are played would give 1, and the reader would then place the
// sample data too early in the file.
TEST_F(TrackerPlayerTest, ModPatternCountComesFromAllOrders) {
  Module m = Silent(4, 2);
  m.orders.resize(128, 0);
  m.orders[100] = 63;  // past the song length
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteMod(m)), kAudioOk);
  EXPECT_EQ(Length(opened, kTrackerUnitPattern), 64u);
  EXPECT_EQ(opened.player()->patternSlotCount, 64);
}

// Removes 1500 of the 4000 sample bytes. A file cut short like this is still opened, and its
// sample still gets a sound.
TEST_F(TrackerPlayerTest, ModCutInsideItsSampleDataStillOpens) {
  Module m = Silent(4, 1);
  m.samples[0].length = 4000;
  m.samples[0].wave = Wave::kNoise;
  Bytes bytes = WriteMod(m);
  bytes.resize(bytes.size() - 1500);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), bytes), kAudioOk);
  EXPECT_NE(opened.player()->samples[0].sound, nullptr);
}

TEST_F(TrackerPlayerTest, ModSampleDataIsTakenFromTheFileEndWhenTheFileIsShort) {
  // The file stops 100 bytes short of its sample data: the samples are
  // read from the last bytes of the file.
  Module m = Silent(4, 1);
  // This is the only sample with data, so the total the reader expects after the patterns is 2000
  // bytes.
  m.samples[0].length = 2000;
  m.samples[0].wave = Wave::kNoise;
  Bytes bytes = WriteMod(m);
  bytes.resize(bytes.size() - 100);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), bytes), kAudioOk);
  AudioSound* sound = opened.player()->samples[0].sound;
  ASSERT_NE(sound, nullptr);
  void* data = nullptr;
  uint32_t n = 0;
  // The 2000 frames were 8-bit in the file but are held as 16-bit values, hence 4000 bytes.
  ASSERT_EQ(sound->Lock(0, 4000, &data, nullptr, &n, nullptr), kAudioOk);
  ASSERT_EQ(n, 4000u);  // held as 16-bit values
  const auto* values = static_cast<const int16_t*>(data);
  const uint8_t* file = bytes.data() + bytes.size() - 2000;
  // File bytes are signed, so the cast has to come before the scaling: 0xFF is -1 and becomes
  // -256, not 65280.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(values[i], static_cast<int8_t>(file[i]) * 256) << i;
}

// With ED0 the note is dropped altogether, not started at once on tick 0. All six ticks of the row
// are checked so that a late start would be noticed too.
TEST_F(TrackerPlayerTest, ModNoteDelayOfZeroStartsNothing) {
  Module m = Silent(4, 1);
  Cell c;
  c.note = 48;
  c.instrument = 1;
  c.effect = 0xE;
  c.parameter = 0xD0;
  Put(m, 0, 0, 0, c);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteMod(m)), kAudioOk);
  for (int t = 0; t < 6; ++t) {
    Ticks(opened, 1);
    // Starts at -1 so that a call that succeeds without storing a count cannot pass for zero
    // voices.
    int32_t playing = -1;
    ASSERT_EQ(opened.sound()->CodecControlOut(&playing), kAudioOk);
    EXPECT_EQ(playing, 0) << "tick " << t;
  }
}

// ED3 holds the note back for ticks 0 to 2 and starts it on tick 3. The count of playing voices
// over the row is therefore 0, 0, 0, 1, 1, 1.
TEST_F(TrackerPlayerTest, ModNoteDelayStartsOnItsTick) {
  Module m = Silent(4, 1);
  Cell c;
  c.note = 48;
  c.instrument = 1;
  c.effect = 0xE;
  c.parameter = 0xD3;
  Put(m, 0, 0, 0, c);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteMod(m)), kAudioOk);
  for (int t = 0; t < 6; ++t) {
    Ticks(opened, 1);
    int32_t playing = -1;
    ASSERT_EQ(opened.sound()->CodecControlOut(&playing), kAudioOk);
    EXPECT_EQ(playing, t >= 3 ? 1 : 0) << "tick " << t;
  }
}

// Instrument 200 lies beyond the samples a MOD file can name. The real sample is given an
// amplitude of 100, so playing it by mistake would be audible in the output and break the
// comparison with exact zeros.
TEST_F(TrackerPlayerTest, ModInstrumentOutsideTheModulePlaysTheDummySilently) {
  Module m = Silent(4, 1);
  m.samples[0].amplitude = 100;
  Cell c;
  c.note = 48;
  c.instrument = 200;
  Put(m, 0, 0, 0, c);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteMod(m)), kAudioOk);
  const std::vector<float> out = opened.Render(3 * kTick);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}

// E5x changes the rate stored in the sample, not just the pitch of one channel. The cell needs the
// instrument number to say which sample is meant, but no note. The value before the first tick
// shows that opening the file does not apply the command.
TEST_F(TrackerPlayerTest, ModFinetuneCommandSetsTheSampleRate) {
  Module m = Silent(4, 1);
  Cell c;
  c.effect = 0xE;
  c.parameter = 0x53;
  c.instrument = 1;
  Put(m, 0, 0, 0, c);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteMod(m)), kAudioOk);
  EXPECT_EQ(opened.player()->samples[0].c2Speed, 8363);
  Ticks(opened, 1);
  EXPECT_EQ(opened.player()->samples[0].c2Speed, 8529);  // three eighths of a semitone up
}

TEST_F(TrackerPlayerTest, ModKeepsSteppingRowsAfterTheSongEndsAndS3mStops) {
  // With the visited rows kept (exact time), the revisit of order 0 row 0
  // ends the song: the MOD player goes on through the rows, the S3M player
  // stays where the song ended.
  OpenedModule mod;
  ASSERT_EQ(mod.Open(system_.get(), WriteMod(Silent(4, 1)), kStreamFloat | kModeAccurateTime), kAudioOk);
  // The pattern takes 384 ticks and the next 30 are five more rows. The MOD player has gone on
  // through rows 0 to 4, while the S3M player below, given the same number of ticks, still stands
  // at row 0.
  Ticks(mod, 64 * 6 + 6 * 5);
  EXPECT_EQ(mod.player()->finished, 1);
  EXPECT_EQ(mod.Position(kTrackerUnitRow), 4u);
  Module s3m = BusySong(4, true, 1, 1);
  s3m.patterns = {EmptyPattern(4)};
  OpenedModule other;
  ASSERT_EQ(other.Open(system_.get(), WriteS3m(s3m), kStreamFloat | kModeAccurateTime), kAudioOk);
  Ticks(other, 64 * 6 + 6 * 5);
  EXPECT_EQ(other.player()->finished, 1);
  EXPECT_EQ(other.Position(kTrackerUnitRow), 0u);
}

// ---------------------------------------------------------------- S3M reader

TEST_F(TrackerPlayerTest, S3mHeaderFieldsChannelMapAndPans) {
  Module m = BusySong(4, true, 1, 1);
  m.name = "header song";
  m.speed = 5;
  m.tempo = 150;
  m.globalVolume = 48;
  // File channels marked 255 are unused and left out, and the others close up. File channels 0, 1,
  // 3 and 5 become player channels 0 to 3, which is why the pans below are checked at consecutive
  // indices.
  m.channelSettings.assign(32, 255);
  m.channelSettings[0] = 0;   // left
  m.channelSettings[1] = 9;   // right
  m.channelSettings[3] = 2;   // left (file channel 2 unmapped)
  m.channelSettings[5] = 12;  // right
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteS3m(m)), kAudioOk);
  TrackerPlayer* p = opened.player();
  EXPECT_STREQ(p->songName, "header song");
  EXPECT_EQ(p->channelCount, 4);
  EXPECT_EQ(p->initialSpeed, 5);
  EXPECT_EQ(p->initialTempo, 150);
  EXPECT_EQ(p->initialGlobalVolume, 48);
  EXPECT_EQ(p->defaultPan[0], 0);
  EXPECT_EQ(p->defaultPan[1], 255);
  EXPECT_EQ(p->defaultPan[2], 0);
  EXPECT_EQ(p->defaultPan[3], 255);
}

// An entry of the pan table counts only when bit 4 is set, and its low four bits are then
// multiplied by 16: 0x13 gives 48 and 0x1F gives 240. Channel 1 has the bit clear and keeps its
// default of 255.
TEST_F(TrackerPlayerTest, S3mPanTableAndMonoFiles) {
  Module m = BusySong(4, true, 1, 1);
  m.panTable.assign(32, 0);
  m.panTable[0] = 0x13;  // bit 4 set: 3 x 16
  m.panTable[1] = 0x0C;  // bit 4 clear: ignored
  m.panTable[2] = 0x1F;
  OpenedModule stereo;
  ASSERT_EQ(stereo.Open(system_.get(), WriteS3m(m)), kAudioOk);
  EXPECT_EQ(stereo.player()->defaultPan[0], 48);
  EXPECT_EQ(stereo.player()->defaultPan[1], 255);
  EXPECT_EQ(stereo.player()->defaultPan[2], 240);
  // The pan table is still in the file, but a mono file ignores it and puts all channels in the
  // centre.
  m.stereo = false;
  OpenedModule mono;
  ASSERT_EQ(mono.Open(system_.get(), WriteS3m(m)), kAudioOk);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(mono.player()->defaultPan[c], 128);
}

// Both 254 and 255 are taken out of the list when it is read, so five entries leave three. Order
// positions in the player count the shortened list and no longer match the indices in the file.
TEST_F(TrackerPlayerTest, S3mOrderMarkersAreRemoved) {
  Module m = BusySong(4, true, 3, 0);
  m.orders = {0, 254, 1, 255, 2};
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteS3m(m)), kAudioOk);
  EXPECT_EQ(Length(opened, kTrackerUnitOrder), 3u);
  EXPECT_EQ(opened.player()->orderList[0], 0);
  EXPECT_EQ(opened.player()->orderList[1], 1);
  EXPECT_EQ(opened.player()->orderList[2], 2);
}

struct FastSlideCase {
  const char* name;
  uint16_t flags;
  uint16_t version;
  // True when either the flag bit 0x40 or the file version 0x1300 asks for fast volume slides.
  bool fast;
};

class TrackerS3mFastSlides : public TrackerPlayerTest, public ::testing::WithParamInterface<FastSlideCase> {};

TEST_P(TrackerS3mFastSlides, FromFlagOrVersion) {
  Module m = BusySong(4, true, 1, 1);
  m.flags = GetParam().flags;
  m.version = GetParam().version;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteS3m(m)), kAudioOk);
  // Tests the whole field for non-zero, not one bit. Any further flag the reader came to set for
  // these files would make the Neither case fail.
  EXPECT_EQ(opened.player()->formatFlags != 0, GetParam().fast);
}

INSTANTIATE_TEST_SUITE_P(S3m, TrackerS3mFastSlides,
                         ::testing::Values(FastSlideCase{"Neither", 0, 0x1320, false},
                                           FastSlideCase{"FlagSix", 0x40, 0x1320, true},
                                           FastSlideCase{"Version1300", 0, 0x1300, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file holds all left values followed by all right values, while the sound wants them in
// pairs. The two ramps run in opposite directions at different slopes, so swapped channels or a
// shifted block would not compare equal.
TEST_F(TrackerPlayerTest, S3mStereoSixteenBitSampleIsInterleavedFromItsBlocks) {
  Module m = BusySong(4, true, 1, 1);
  Sample s;
  s.length = 1000;
  s.sixteenBit = true;
  s.stereo = true;
  for (int i = 0; i < 1000; ++i) {
    s.raw.push_back(i * 7 - 3000);
    s.rawRight.push_back(2000 - i * 3);
  }
  m.samples[0] = s;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteS3m(m)), kAudioOk);
  AudioSound* sound = opened.player()->samples[0].sound;
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->channels, 2);
  EXPECT_EQ(sound->length, 1000u);
  void* data = nullptr;
  uint32_t n = 0;
  // 1000 frames of two 16-bit values take 4000 bytes.
  ASSERT_EQ(sound->Lock(0, 4000, &data, nullptr, &n, nullptr), kAudioOk);
  ASSERT_EQ(n, 4000u);
  const auto* v = static_cast<const int16_t*>(data);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(v[2 * i], i * 7 - 3000) << i;
    ASSERT_EQ(v[2 * i + 1], 2000 - i * 3) << i;
  }
}

struct SlideCase {
  const char* name;
  int parameter;
  // Volume written in the cell itself, so the slide starts from a known value and not from the
  // sample's default.
  int startVolume;
  std::vector<int> volumes;  // after each tick of the row
};

class TrackerS3mVolumeSlide : public TrackerPlayerTest, public ::testing::WithParamInterface<SlideCase> {};

// Plays one row with a note and effect D, and reads the voice's volume after each of its ticks.
// The note is needed because without one the channel has no voice to look at.
TEST_P(TrackerS3mVolumeSlide, PerTick) {
  Module m = BusySong(1, true, 1, 1);
  m.patterns = {EmptyPattern(1)};
  Cell c;
  c.note = 48;
  c.instrument = 1;
  c.volume = GetParam().startVolume;
  c.effect = 4;
  c.parameter = GetParam().parameter;
  Put(m, 0, 0, 0, c);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteS3m(m)), kAudioOk);
  for (size_t t = 0; t < GetParam().volumes.size(); ++t) {
    Ticks(opened, 1);
    ASSERT_NE(opened.player()->channels[0]->voice, nullptr);
    EXPECT_EQ(opened.player()->channels[0]->voice->volume, GetParam().volumes[t]) << "tick " << t;
  }
}

// With one nibble zero the slide runs on every tick but the first and stops at the limits: 60, 45,
// 30, 15, 0, 0 downwards, and 55 + 15 is held at 64 upwards. With F as the other nibble it is a
// fine slide, applied once on the first tick: F3 takes 3 off and 3F adds 3. FF counts as up by 15.
INSTANTIATE_TEST_SUITE_P(S3m, TrackerS3mVolumeSlide,
                         ::testing::Values(SlideCase{"D0FDownOnLaterTicks", 0x0F, 60, {60, 45, 30, 15, 0, 0}},
                                           SlideCase{"DF0UpOnLaterTicks", 0xF0, 10, {10, 25, 40, 55, 64, 64}},
                                           SlideCase{"DFFFineUpOnce", 0xFF, 10, {25, 25, 25, 25, 25, 25}},
                                           SlideCase{"DF3FineDownOnce", 0xF3, 10, {7, 7, 7, 7, 7, 7}},
                                           SlideCase{"D31FineUpOnce", 0x3F, 10, {13, 13, 13, 13, 13, 13}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The offset is 4 x 256 = 1024 frames in a sample of 1000 without a loop, and the S3M player stops
// the voice. The MOD player starts at the last frame instead, which the sample offset cases at the
// end check.
TEST_F(TrackerPlayerTest, S3mSampleOffsetBeyondTheSampleStopsTheVoice) {
  Module m = BusySong(1, true, 1, 1);
  m.patterns = {EmptyPattern(1)};
  m.samples[0].length = 1000;
  m.samples[0].loopLength = 0;
  Cell c;
  c.note = 48;
  c.instrument = 1;
  c.effect = 15;
  c.parameter = 4;  // 1024 frames: past the end
  Put(m, 0, 0, 0, c);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteS3m(m)), kAudioOk);
  Ticks(opened, 1);
  int32_t playing = -1;
  ASSERT_EQ(opened.sound()->CodecControlOut(&playing), kAudioOk);
  EXPECT_EQ(playing, 0);
}

TEST_F(TrackerPlayerTest, S3mPortamentoUpToZeroStopsTheVoice) {
  Module m = BusySong(1, true, 1, 1);
  m.patterns = {EmptyPattern(1)};
  Cell c;
  c.note = 96;  // a short period
  c.instrument = 1;
  c.effect = 6;
  // Parameters from 0xE0 are fine slides done on the first tick; 0xDF is the largest that slides
  // on the later ones. The note therefore still plays after tick 0, and the first slide on tick 1
  // brings its short period down to zero or below.
  c.parameter = 0xDF;
  Put(m, 0, 0, 0, c);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteS3m(m)), kAudioOk);
  Ticks(opened, 1);
  int32_t playing = -1;
  opened.sound()->CodecControlOut(&playing);
  EXPECT_EQ(playing, 1);
  Ticks(opened, 1);
  opened.sound()->CodecControlOut(&playing);
  EXPECT_EQ(playing, 0);
}

struct CommandCase {
  const char* name;
  int effect;
  int parameter;
  // Called with the player after two ticks of the row. It can use channel 0's voice directly,
  // because the test puts a note in that channel.
  std::function<void(TrackerPlayer*)> check;
};

class TrackerS3mCommand : public TrackerPlayerTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(TrackerS3mCommand, RowEffect) {
  Module m = BusySong(2, true, 1, 1);
  m.patterns = {EmptyPattern(2)};
  Cell c;
  c.note = 48;
  c.instrument = 1;
  c.effect = GetParam().effect;
  c.parameter = GetParam().parameter;
  Put(m, 0, 0, 0, c);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteS3m(m)), kAudioOk);
  // The first tick reads the row and the second runs the effects that act only on later ticks,
  // such as the vibrato step.
  Ticks(opened, 2);
  GetParam().check(opened.player());
}

// Worked values: V50 is 80 and held at 64; X30 is doubled to 0x60; S8C is 12 x 16 = 192; SA3 is (3
// + 8) x 16 = 176; SE2 waits 2 rows x 6 ticks = 12 ticks. The vibrato wave sits in the low four
// bits of waveControl and the tremolo wave in the high ones, so S32 gives 2 and S41 gives 0x10.
INSTANTIATE_TEST_SUITE_P(
    S3m, TrackerS3mCommand,
    ::testing::Values(
        CommandCase{"TSetsTempo", 20, 0x50, [](TrackerPlayer* p) { EXPECT_EQ(p->tempo, 80); }},
        CommandCase{"TBelow32Ignored", 20, 0x10, [](TrackerPlayer* p) { EXPECT_EQ(p->tempo, 125); }},
        CommandCase{"VGlobalVolume", 22, 0x50, [](TrackerPlayer* p) { EXPECT_EQ(p->globalVolume, 64); }},
        CommandCase{"VGlobalVolumeSmall", 22, 0x20, [](TrackerPlayer* p) { EXPECT_EQ(p->globalVolume, 32); }},
        CommandCase{"XPan", 24, 0x30, [](TrackerPlayer* p) { EXPECT_EQ(p->channels[0]->voice->pan, 0x60); }},
        CommandCase{"S8Pan", 19, 0x8C, [](TrackerPlayer* p) { EXPECT_EQ(p->channels[0]->voice->pan, 192); }},
        CommandCase{"SAStereoControl", 19, 0xA3, [](TrackerPlayer* p) { EXPECT_EQ(p->channels[0]->voice->pan, 176); }},
        CommandCase{"S3VibratoWave", 19, 0x32, [](TrackerPlayer* p) { EXPECT_EQ(p->channels[0]->waveControl, 2); }},
        CommandCase{"S4TremoloWave", 19, 0x41, [](TrackerPlayer* p) { EXPECT_EQ(p->channels[0]->waveControl, 0x10); }},
        CommandCase{"SEPatternDelay", 19, 0xE2, [](TrackerPlayer* p) { EXPECT_EQ(p->patternDelayTicks, 12); }},
        CommandCase{"ASpeed", 1, 3, [](TrackerPlayer* p) { EXPECT_EQ(p->speed, 3); }},
        CommandCase{"UFineVibrato", 21, 0x48,
                    [](TrackerPlayer* p) {
                      // Tick 1 at position 0 gives no delta; the position moves by the speed.
                      EXPECT_EQ(p->channels[0]->vibratoPosition, 4);
                      EXPECT_EQ(p->channels[0]->vibratoDepth, 8);
                    }},
        CommandCase{"QRetriggerMemories", 17, 0x23,
                    [](TrackerPlayer* p) {
                      // The parameter is split into its two halves. The first selects the volume
                      // change at a retrigger and the second is the number of ticks between
                      // retriggers.
                      EXPECT_EQ(p->channels[0]->retriggerX, 2);
                      EXPECT_EQ(p->channels[0]->retriggerY, 3);
                    }},
        CommandCase{"RTremoloMemories", 18, 0x45,
                    [](TrackerPlayer* p) {
                      EXPECT_EQ(p->channels[0]->tremoloSpeed, 4);
                      EXPECT_EQ(p->channels[0]->tremoloDepth, 5);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackerPlayerTest, S3mRetriggerChangesTheVolumeOnItsTicks) {
  Module m = BusySong(1, true, 1, 1);
  m.patterns = {EmptyPattern(1)};
  Cell c;
  c.note = 48;
  c.instrument = 1;
  c.volume = 40;
  c.effect = 17;
  c.parameter = 0x22;  // -2 every 2 ticks
  Put(m, 0, 0, 0, c);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system_.get(), WriteS3m(m)), kAudioOk);
  // The retrigger falls on ticks 2 and 4 but not on tick 0, so the note's own volume of 40 lasts
  // for two ticks before the first reduction.
  const int expected[6] = {40, 40, 38, 38, 36, 36};
  for (int t = 0; t < 6; ++t) {
    Ticks(opened, 1);
    EXPECT_EQ(opened.player()->channels[0]->voice->volume, expected[t]) << "tick " << t;
  }
}

}  // namespace
}  // namespace orrery::testing::tracker_player_tests

namespace orrery::testing::tracker_player_tests {
namespace {

// A factor set from outside belongs to the player and not to the song's state, so starting the
// song over must not reset it to full volume.
TEST(TrackerControls, ChannelVolumeScalesTheChannelAndOutlivesARestart) {
  PlaybackSystem system;
  system.Init();
  Module m;
  m.channels = 4;
  Sample s;
  s.length = 20000;
  s.amplitude = 100;
  m.samples = {s};
  m.patterns = {EmptyPattern(4)};
  m.orders = {0};
  Cell c;
  c.note = 48;
  c.instrument = 1;
  At(m.patterns[0], 4, 0, 0) = c;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system.get(), WriteMod(m)), kAudioOk);
  ASSERT_EQ(opened.sound()->CodecControlIntFloat(0, 0.25f), kAudioOk);
  // Four channels are numbered 0 to 3, so index 4 is refused.
  EXPECT_EQ(opened.sound()->CodecControlIntFloat(4, 0.5f), kAudioInvalidArgument);
  // This restart is the point of the test: the factor was set before it and has to hold in the
  // tick rendered after it.
  ASSERT_EQ(opened.codec()->SetPosition(0, 0, kTrackerUnitOrder), kAudioOk);
  std::vector<float> out = opened.Render(960);
  float peak = 0.0f;
  // Looks at the left value of each stereo pair only.
  for (size_t f = 0; f < 960; ++f) peak = std::max(peak, std::fabs(out[f * 2]));
  // Volume 64 of 64, the mix level 1/2, the channel's factor 1/4.
  EXPECT_NEAR(peak, 100.0 / 128.0 * 0.5 * 0.25, 1e-5);
}

}  // namespace
}  // namespace orrery::testing::tracker_player_tests

namespace orrery::testing::tracker_player_tests {
namespace {

// The system releases its sounds in the order they were made: the module's
// samples come first, and must still be there when the module closes.
TEST(TrackerLifetime, SystemReleasedWithModulesOpenFreesSamplesThroughTheirModule) {
  PlaybackSystem system;
  system.Init();
  // Counted before any module is made, so the later check does not depend on the system owning no
  // sounds of its own after Init.
  const int before = system->CountSounds();
  const Bytes mod = WriteMod(BusySong(4, false, 1, 1));
  const Bytes s3m = WriteS3m(BusySong(8, true, 1, 1));
  const Bytes xm = WriteXm(EnvelopeSong(6, true, 1, 1));
  Module itSong = ItInstrumentSong(6, true, 1, 1);
  // The echo settings and the plug-in number on the first instrument make the IT song use a
  // plug-in, so releasing the system has to take that down as well.
  itSong.echo = {0.4f, 0.2f, 0.1f, 0.1f, 0.0f};
  itSong.itInstruments[0].plugin = 0x81;
  const Bytes it = WriteIt(itSong);
  AudioSound* sounds[4] = {};
  const Bytes* files[4] = {&mod, &s3m, &xm, &it};
  for (int i = 0; i < 4; ++i) {
    AudioExtendedInfo info;
    // The module is read from memory, where the pointer alone does not tell the size, so the size
    // must be passed in here.
    info.length = static_cast<uint32_t>(files[i]->size());
    ASSERT_EQ(AudioSystemCreateSound(system.get(), reinterpret_cast<const char*>(files[i]->data()),
                                     kModeOpenMemory | kModeCreateStream | kModeSoftware, &info, &sounds[i]),
              kAudioOk);
  }
  // Played a little: the voices, filters and the plug-in are in use.
  std::vector<uint8_t> buffer(8 * 4800);
  for (AudioSound* sound : sounds) {
    uint32_t got = 0;
    ASSERT_EQ(sound->codec->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got), kAudioOk);
  }
  // Only the modules are the system's sounds.
  EXPECT_EQ(system->CountSounds(), before + 4);
  // Called by hand with all four modules still open. The file bytes are declared after the system
  // and so are destroyed before it; leaving the release to the destructor would take the modules
  // down after their bytes were gone.
  system.Release();
}

}  // namespace
}  // namespace orrery::testing::tracker_player_tests

namespace orrery::testing::tracker_player_tests {
namespace {

struct OffsetCase {
  const char* name;
  // Selects the writer and with it the effect numbering: the sample offset is effect 9 in a MOD
  // file and 15, the letter O, in an S3M file.
  bool s3m;
  int effect;
  int parameter;
  uint32_t frame;  // where the voice starts
};

class TrackerSampleOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(TrackerSampleOffset, NoteStartsAtTheOffset) {
  PlaybackSystem system;
  system.Init();
  Module m;
  m.channels = 1;
  Sample s;
  s.length = 8000;
  s.volume = 64;
  m.samples = {s};
  m.patterns = {EmptyPattern(1)};
  m.orders = {0};
  Cell c;
  c.note = 48;
  c.instrument = 1;
  c.effect = GetParam().effect;
  c.parameter = GetParam().parameter;
  At(m.patterns[0], 1, 0, 0) = c;
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system.get(), GetParam().s3m ? WriteS3m(m) : WriteMod(m)), kAudioOk);
  opened.Render(1);  // the row starts the note; one output frame moves it less than one sample frame
  const TrackerVoice* v = opened.player()->channels[0]->voice;
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->mix, nullptr);
  // Reads the position from the mixer's voice itself, so the test covers the offset reaching the
  // mixer and not merely being noted in the channel.
  EXPECT_EQ(v->mix->voice.Frame(), GetParam().frame);
}

// The offset is the parameter times 256: 2 gives 512 and 5 gives 1280. 0x40 would be 16384 in a
// sample of 8000 frames, and the MOD player then starts at the last one, 7999.
INSTANTIATE_TEST_SUITE_P(Offsets, TrackerSampleOffset,
                         ::testing::Values(OffsetCase{"ModNoOffset", false, 0, 0, 0},
                                           OffsetCase{"Mod902", false, 9, 0x02, 512},
                                           OffsetCase{"Mod9PastTheEndTakesTheLastFrame", false, 9, 0x40, 7999},
                                           OffsetCase{"S3mO05", true, 15, 0x05, 1280}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::testing::tracker_player_tests
