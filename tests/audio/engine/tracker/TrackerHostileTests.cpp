// Modules made to break the readers, opened through the engine's sound
// creation: counts above the player's arrays are refused, references
// outside the file and data that runs past it are cut to what the file
// holds, and nothing is read or written out of bounds.
#include <algorithm>
#include <cstring>

#include "TrackerHarness.h"

namespace orrery::testing::tracker_hostile_tests {
namespace {

using namespace trackerfixtures;

constexpr uint32_t kStream = kModeCreateStream | kModeSoftware;

class TrackerHostile : public ::testing::Test {
 protected:
  void SetUp() override { system_.Init(); }
  PlaybackSystem system_;
};

void SetLe16(Bytes& b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
int Le16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }

Module Song() {
  Module m = BusySong(4, true, 2, 2);
  return m;
}

struct CountCase {
  const char* name;
  size_t offset;
  int value;
};

class TrackerS3mCounts : public TrackerHostile, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TrackerS3mCounts, AboveThePlayersArraysAreRefused) {
  Bytes bytes = WriteS3m(Song());
  SetLe16(bytes, GetParam().offset, GetParam().value);
  OpenedModule m;
  EXPECT_EQ(m.Open(system_.get(), bytes, kStream), kAudioUnsupported);
}

INSTANTIATE_TEST_SUITE_P(S3m, TrackerS3mCounts,
                         ::testing::Values(CountCase{"Orders257", 32, 257}, CountCase{"Instruments100", 34, 100},
                                           CountCase{"InstrumentsNegative", 34, 0x8000},
                                           CountCase{"PointersPast484", 36, 481}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackerHostile, S3mInstrumentPointerOutsideTheFileIsAnEmptySample) {
  Module song = Song();
  Bytes bytes = WriteS3m(song);
  const size_t pointers = 96 + song.orders.size();
  SetLe16(bytes, pointers, 0xFFFF);
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), bytes, kStream), kAudioOk);
  EXPECT_EQ(m.player()->samples[0].sound, nullptr);
  EXPECT_NE(m.player()->samples[1].sound, nullptr);
  m.Render(4096);
}

TEST_F(TrackerHostile, S3mPatternPointerOutsideTheFileGivesEmptyRows) {
  Module song = Song();
  Bytes bytes = WriteS3m(song);
  const size_t pointers = 96 + song.orders.size() + 2 * song.samples.size();
  SetLe16(bytes, pointers, 0xFFF0);
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), bytes, kStream), kAudioOk);
  const TrackerPattern& p = m.player()->patterns[0];
  const size_t cells = 64 * 4;
  EXPECT_TRUE(std::all_of(p.cells, p.cells + cells, [](const PatternCell& c) {
    return c.note == 0 && c.instrument == 0 && c.volume == 0 && c.effect == 0;
  }));
}

TEST_F(TrackerHostile, S3mPackedPatternRunningPastTheFileKeepsWhatIsThere) {
  Module song = Song();
  song.samples.clear();  // the last pattern ends the file
  song.patterns.resize(1);
  song.orders = {0};
  Bytes bytes = WriteS3m(song);
  const size_t pointers = 96 + song.orders.size();
  const size_t at = static_cast<size_t>(Le16(bytes, pointers)) * 16;
  const int stored = Le16(bytes, at);
  SetLe16(bytes, at, 60000);  // claims far more than the file holds
  bytes.resize(at + 2 + static_cast<size_t>(stored) / 2);
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), bytes, kStream | kModeAccurateTime), kAudioOk);
  // The first row was written whole and survives.
  const PatternCell& first = m.player()->patterns[0].cells[0];
  EXPECT_EQ(first.note, 36 + 1);
  m.Render(4096);
}

TEST_F(TrackerHostile, S3mCellsOfUnmappedChannelsAreDropped) {
  Module song = Song();
  song.channelSettings.assign(32, 255);
  song.channelSettings[0] = 0;
  song.channelSettings[2] = 8;  // file channel 1 is off
  song.channelSettings[3] = 1;
  song.channelSettings[1] = 255;
  song.channels = 4;  // the writer writes cells for file channels 0..3
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), WriteS3m(song), kStream), kAudioOk);
  ASSERT_EQ(m.player()->channelCount, 3);
  // File channels 0, 2 and 3 become 0, 1 and 2; file channel 1's notes
  // (rows 3, 7, ...) appear nowhere.
  const PatternCell* cells = m.player()->patterns[0].cells;
  EXPECT_NE(cells[0 * 3 + 0].note, 0);      // row 0, file channel 0
  EXPECT_NE(cells[2 * 3 + 1].note, 0);      // row 2, file channel 2
  EXPECT_NE(cells[1 * 3 + 2].note, 0);      // row 1, file channel 3
  for (int c = 0; c < 3; ++c) EXPECT_EQ(cells[3 * 3 + c].note, 0);
}

TEST_F(TrackerHostile, S3mSampleLongerThanTheFileIsCutToIt) {
  Module song = Song();
  Bytes bytes = WriteS3m(song);
  const size_t pointers = 96 + song.orders.size();
  const size_t header = static_cast<size_t>(Le16(bytes, pointers + 6)) * 16;  // the last sample
  const uint32_t data = ((static_cast<uint32_t>(bytes[header + 13]) << 16) | static_cast<uint32_t>(Le16(bytes, header + 14))) * 16;
  bytes[header + 16] = 0xFF;
  bytes[header + 17] = 0xFF;
  bytes[header + 18] = 0xFF;
  bytes[header + 19] = 0x0F;
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), bytes, kStream), kAudioOk);
  EXPECT_EQ(m.player()->samples[3].length, static_cast<int32_t>((bytes.size() - data) / 2));  // 16-bit frames
  m.Render(4096);
}

TEST_F(TrackerHostile, ModCutInsideItsPatternsIsRefused) {
  Bytes bytes = WriteMod(BusySong(4, false, 2, 2));
  bytes.resize(1084 + 1500);
  OpenedModule m;
  EXPECT_NE(m.Open(system_.get(), bytes, kStream), kAudioOk);
}

TEST_F(TrackerHostile, ModWithEveryPatternAnd32ChannelsOpensWithinItsBudget) {
  Module song = BusySong(32, false, 1, 1);
  song.orders.assign(128, 0);
  song.orders[127] = 127;
  Bytes bytes = WriteMod(song);
  OpenedModule m;
  ASSERT_EQ(m.Open(system_.get(), bytes, kStream | kModeAccurateTime), kAudioOk);
  EXPECT_EQ(m.player()->patternSlotCount, 128);
}

TEST_F(TrackerHostile, TooShortFilesAreRefused) {
  for (size_t size : {size_t{0}, size_t{10}, size_t{60}, size_t{1083}}) {
    Bytes bytes(size, 0x20);
    OpenedModule m;
    EXPECT_NE(m.Open(system_.get(), bytes.empty() ? Bytes{0} : bytes, kStream), kAudioOk) << size;
  }
}

}  // namespace
}  // namespace orrery::testing::tracker_hostile_tests

namespace orrery::testing::tracker_hostile_tests {
namespace {

TEST(TrackerBudget, ModSamplesTogetherHoldAtMostTheFile) {
  PlaybackSystem system;
  system.Init();
  // 31 samples each claiming the largest length (128 KB) in a file of a few
  // KB: the data cannot be there, and the sounds made stay within the file.
  Module m;
  m.channels = 4;
  for (int i = 0; i < 31; ++i) {
    Sample s;
    s.length = 131070;
    m.samples.push_back(s);
  }
  m.patterns = {EmptyPattern(4)};
  m.orders = {0};
  Bytes bytes = WriteMod(m);
  bytes.resize(1084 + 1024 + 3000);
  OpenedModule opened;
  ASSERT_EQ(opened.Open(system.get(), bytes, kModeCreateStream | kModeSoftware), kAudioOk);
  uint64_t total = 0;
  for (int i = 0; i < 31; ++i) total += static_cast<uint64_t>(opened.player()->samples[i].length);
  EXPECT_LE(total, bytes.size());
}

}  // namespace
}  // namespace orrery::testing::tracker_hostile_tests
