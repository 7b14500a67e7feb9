// Streams end to end: WAV files written by the test are opened as streams
// through the system's entry, played on channels at their own rate and
// mixed block by block; the mix holds the file's samples at the positions
// the loops, loop counts, sentences and seeks imply, to the last bit. The
// rings are small (two refills of 2048 frames) so that every test refills
// many times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PlaybackHarness.h"
#include "audio/engine/channel/StreamChannel.h"
#include "audio/engine/sound/StreamSound.h"
#include "audio/engine/system/AudioSystemParts.h"

namespace orrery::stream_playback_tests {
namespace {

using testing::PlaybackSystem;

// Plays streams and sentences through a whole system and compares the recorded mix with the file,
// frame by frame. A test builds a file with MakeFile, opens it, starts a channel and mixes blocks;
// it then writes the expected play order as a list of file frames, which ExpectMix checks, or
// works out each frame in a loop. Each block runs a system update before it is mixed, so refills,
// positions and callbacks move on only with the block count. The fixture also checks that
// releasing the system returns the engine pool to its starting size.
constexpr uint32_t kChunk = 2048;

// Keeps the encoded file beside its decoded samples, so the expected output comes from the test's
// own data and not from the engine's decoder. The samples are interleaved, and frames counts
// frames, not samples.
struct StreamFile {
  fixtures::Bytes wav;
  std::vector<int16_t> samples;
  uint16_t channels = 2;
  uint32_t frames = 0;
};

// A 16-bit file of frames whose samples differ from frame to frame and
// channel to channel.
StreamFile MakeFile(uint32_t frames, uint16_t channels, uint32_t rate = 48000) {
  StreamFile f;
  fixtures::WaveRecipe r;
  r.channels = channels;
  r.rate = rate;
  r.bits = 16;
  r.data = fixtures::PcmFrames(frames, channels, 16, false);
  f.samples.resize(r.data.size() / 2);
  // Copies the PCM bytes straight into 16-bit integers, which relies on a little-endian host
  // because WAV data is little-endian.
  std::memcpy(f.samples.data(), r.data.data(), r.data.size());
  f.wav = fixtures::WriteWave(r);
  f.channels = channels;
  f.frames = frames;
  return f;
}

// What reaches speaker s from frame i of the file.
float Expected(const StreamFile& f, uint32_t frame, int speaker) {
  // A mono file reaches both speakers at a gain of the square root of one half, a stereo file
  // sends each channel to its own speaker unchanged. A sample of 16384 therefore gives 0.5 from
  // stereo and about 0.354 from mono. Dividing by 32768 is exact in float, so results can be
  // compared for equality.
  if (f.channels == 1) return std::sqrt(0.5f) * static_cast<float>(f.samples[frame]) * (1.0f / 32768.0f);
  return static_cast<float>(f.samples[static_cast<size_t>(frame) * 2 + static_cast<size_t>(speaker)]) *
         (1.0f / 32768.0f);
}

AudioSound* CreateStream(PlaybackSystem& system, const StreamFile& f, uint32_t mode = 0, uint32_t chunk = kChunk) {
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(f.wav.size());
  // Sets the size of one refill in frames. The ring holds two, so with the default chunk a file of
  // more than 4096 frames cannot fit and has to be refilled while it plays.
  info.decodeBufferSize = chunk;
  AudioSound* sound = nullptr;
  // EXPECT is used because ASSERT can only return from a void function. Execution goes on after a
  // failure, which is why tests check the returned pointer themselves.
  EXPECT_EQ(AudioSystemCreateSound(system.get(), reinterpret_cast<const char*>(f.wav.data()),
                                   mode | kModeCreateStream | kModeOpenMemory, &info, &sound),
            kAudioOk);
  return sound;
}

AudioChannel* ChannelOf(AudioChannelHandle handle) {
  AudioChannel* c = nullptr;
  EXPECT_EQ(AudioCheckChannel(handle, &c), kAudioOk);
  return c;
}

// The mix against the file frames the play order names (-1: silence).
void ExpectMix(const PlaybackSystem& system, const StreamFile& f, const std::vector<int64_t>& order) {
  // Stops before At can index past the recorded frames. A failed ASSERT leaves only this helper;
  // the calling test carries on.
  ASSERT_GE(system.Frames(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    for (int s = 0; s < 2; ++s) {
      const float expected = order[i] < 0 ? 0.0f : Expected(f, static_cast<uint32_t>(order[i]), s);
      ASSERT_EQ(system.At(i, s), expected) << "output frame " << i << " speaker " << s << " file frame " << order[i];
    }
  }
}

// The end is exclusive, so Append(0, 9000) followed by Append(3000, 9000) describes a jump from
// frame 8999 back to 3000.
void Append(std::vector<int64_t>* order, int64_t first, int64_t end) {
  for (int64_t i = first; i < end; ++i) order->push_back(i);
}

class StreamPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before Init, so the figure excludes everything the system allocates.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    system_.Init();
  }
  void TearDown() override {
    // The system has to go before the pool is compared, since its own memory comes off the count
    // only then. Release clears the pointer, so the harness destructor's second call does nothing.
    system_.Release();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  PlaybackSystem system_;
  uint64_t poolBefore_ = 0;
};

// Both channel counts run on the same system, so the second pass also shows that a finished stream
// leaves nothing behind that disturbs the next one.
TEST_F(StreamPlayback, ALongStreamPlaysTheFileThroughRefillsThenSilenceAndMarksItselfFinished) {
  for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
    SCOPED_TRACE(channels);
    // Drops the frames of the previous pass, so output frame 0 is file frame 0 again.
    system_.ClearMixed();
    const StreamFile f = MakeFile(20000, channels);
    AudioSound* sound = CreateStream(system_, f);
    ASSERT_NE(sound, nullptr);
    AudioChannelHandle handle = 0;
    ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &handle), kAudioOk);
    AudioChannel* channel = ChannelOf(handle);
    ASSERT_NE(channel->stream, nullptr);
    EXPECT_FALSE(channel->stream->fromRing);
    system_.MixBlocks(8);
    // Refills happened while it played: the ring holds 4096 frames only.
    EXPECT_GT(channel->stream->decodedTotal, 0u);
    system_.MixBlocks(18);
    std::vector<int64_t> order;
    Append(&order, 0, f.frames);
    // The 26 blocks make 26624 frames: 20000 from the file and 6624 that must be exact silence.
    // Stale ring contents played after the end would show up here.
    order.resize(26 * 1024, -1);
    ExpectMix(system_, f, order);
    EXPECT_NE(sound->stateFlags & kSoundStreamFinished, 0u);
    bool busy = true;
    // Passes either when the handle is no longer accepted or when the channel answers that it is
    // not busy; only a valid, busy channel fails.
    EXPECT_NE(AudioChannelIsBusy(handle, &busy) == kAudioOk && busy, true);
    ASSERT_EQ(AudioSoundRelease(sound), kAudioOk);
  }
}

TEST_F(StreamPlayback, LoopCountTwoPlaysTheLoopRegionThreeTimesThenRunsToTheEnd) {
  const StreamFile f = MakeFile(12000, 2);
  AudioSound* sound = CreateStream(system_, f, kModeLoopNormal);
  ASSERT_NE(sound, nullptr);
  // The end point is inclusive: 3000 to 8999 is a region of 6000 frames. That is longer than the
  // ring, so the jump back has to happen while decoding and cannot be left to the ring's own
  // looping.
  ASSERT_EQ(sound->SetLoopPoints(3000, kTimeUnitSamples, 8999, kTimeUnitSamples), kAudioOk);
  // Two counts the jumps back, not the passes, so the region is heard three times: 9000 + 6000 +
  // 6000 + 3000 = 24000 frames, then silence up to 28672.
  ASSERT_EQ(sound->SetLoopCount(2), kAudioOk);
  AudioChannelHandle handle = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &handle), kAudioOk);
  system_.MixBlocks(28);
  std::vector<int64_t> order;
  Append(&order, 0, 9000);
  Append(&order, 3000, 9000);
  Append(&order, 3000, 9000);
  Append(&order, 9000, 12000);
  order.resize(28 * 1024, -1);
  ExpectMix(system_, f, order);
  ASSERT_EQ(AudioSoundRelease(sound), kAudioOk);
}

struct ShortCase {
  const char* name;
  bool loop;
};

class ShortStream : public StreamPlayback, public ::testing::WithParamInterface<ShortCase> {};

// With 3000 frames the whole file fits into the 4096-frame ring, so the first fill is enough and
// the voice can play, or loop, from the ring alone.
TEST_P(ShortStream, PlaysFromItsRingWithoutRefills) {
  const StreamFile f = MakeFile(3000, 2);
  AudioSound* sound = CreateStream(system_, f, GetParam().loop ? static_cast<uint32_t>(kModeLoopNormal) : 0u);
  ASSERT_NE(sound, nullptr);
  AudioChannelHandle handle = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &handle), kAudioOk);
  AudioChannel* channel = ChannelOf(handle);
  ASSERT_NE(channel->stream, nullptr);
  EXPECT_TRUE(channel->stream->fromRing);
  // Taken after the play call, which does the first fill, and before any block is mixed. Any later
  // decoding would move the cursor.
  const uint32_t cursorAfterFill = sound->readCursor;
  system_.MixBlocks(10);
  std::vector<int64_t> order;
  if (GetParam().loop) {
    while (order.size() < 10 * 1024) Append(&order, 0, f.frames);
  } else {
    Append(&order, 0, f.frames);
  }
  // Cuts or pads to the mixed length. Looping, four passes of 3000 are cut to 10240, which ends
  // 1240 frames into the fourth; played once, 7240 frames of silence are added.
  order.resize(10 * 1024, -1);
  ExpectMix(system_, f, order);
  // Nothing was decoded after the first fill.
  EXPECT_EQ(sound->readCursor, cursorAfterFill);
  // The channel may have given up its stream after the sound ended, and that counts as nothing
  // decoded.
  EXPECT_EQ(channel->stream != nullptr ? channel->stream->decodedTotal : 0u, 0u);
  ASSERT_EQ(AudioSoundRelease(sound), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(Rings, ShortStream,
                         ::testing::Values(ShortCase{"Once", false}, ShortCase{"Looping", true}),
                         [](const ::testing::TestParamInfo<ShortCase>& info) { return std::string(info.param.name); });

// Asks the same question twice, first of the sound's own stream and then of a channel playing it,
// so both conversions must use the file's 44100 Hz and not the 48000 Hz of the mix, which would
// give 918 ms.
TEST_F(StreamPlayback, PositionsInMillisecondsOfA44100HzStreamAtSample44100Are1000) {
  const StreamFile f = MakeFile(100000, 1, 44100);
  AudioSound* sound = CreateStream(system_, f);
  ASSERT_NE(sound, nullptr);
  ASSERT_NE(sound->stream, nullptr);
  ASSERT_EQ(sound->stream->SetPosition(44100, kTimeUnitSamples), kAudioOk);
  uint32_t ms = 0;
  ASSERT_EQ(sound->stream->GetPosition(&ms, kTimeUnitMilliseconds), kAudioOk);
  EXPECT_EQ(ms, 1000u);
  AudioChannelHandle handle = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, true, &handle), kAudioOk);
  ASSERT_EQ(AudioChannelSetPosition(handle, 44100, kTimeUnitSamples), kAudioOk);
  // No block is mixed between the seek and these queries, so the position must be the target
  // itself, not something near it.
  ASSERT_EQ(AudioChannelGetPosition(handle, &ms, kTimeUnitMilliseconds), kAudioOk);
  EXPECT_EQ(ms, 1000u);
  uint32_t samples = 0;
  ASSERT_EQ(AudioChannelGetPosition(handle, &samples, kTimeUnitSamples), kAudioOk);
  EXPECT_EQ(samples, 44100u);
  // The last frame is 99999; a position equal to the length is already out of range.
  EXPECT_EQ(AudioChannelSetPosition(handle, 100000, kTimeUnitSamples), kAudioPositionOutOfRange);
  ASSERT_EQ(AudioSoundRelease(sound), kAudioOk);
}

TEST_F(StreamPlayback, ASeekWhilePlayingGivesTheFileFromTheTarget) {
  const StreamFile f = MakeFile(40000, 2);
  AudioSound* sound = CreateStream(system_, f);
  ASSERT_NE(sound, nullptr);
  AudioChannelHandle handle = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &handle), kAudioOk);
  system_.MixBlocks(5);
  // Frame 30001 is a multiple of neither the refill nor the block size, so a seek rounded to
  // either would show. The ring still holds frames decoded for the old position, and none of them
  // may be heard.
  ASSERT_EQ(AudioChannelSetPosition(handle, 30001, kTimeUnitSamples), kAudioOk);
  system_.MixBlocks(12);
  std::vector<int64_t> order;
  Append(&order, 0, 5 * 1024);
  // The target onwards gives 9999 frames, directly after the 5120 played before the seek. The
  // remaining 2289 of the 17408 mixed frames are silence.
  Append(&order, 30001, 40000);
  order.resize(17 * 1024, -1);
  ExpectMix(system_, f, order);
  ASSERT_EQ(AudioSoundRelease(sound), kAudioOk);
}

// ---- sentences ----

TEST_F(StreamPlayback, ASentenceWhoseSecondEntryHasNoSubSoundPlaysEntriesOneThenThree) {
  const StreamFile a = MakeFile(5000, 1);
  const StreamFile c = MakeFile(7000, 1);
  AudioExtendedInfo info;
  info.format = kSampleFormatPcm16;
  info.channels = 1;
  info.defaultFrequency = 48000;
  info.subSoundCount = 3;
  info.decodeBufferSize = kChunk;
  AudioSound* parent = nullptr;
  // The parent has no data of its own: it is opened without a name and only supplies the format
  // and three slots for the sentence to refer to.
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), nullptr, kModeOpenUser | kModeCreateStream, &info, &parent),
            kAudioOk);
  AudioSound* first = CreateStream(system_, a);
  AudioSound* third = CreateStream(system_, c);
  ASSERT_EQ(parent->SetSubSound(0, first), kAudioOk);
  ASSERT_EQ(parent->SetSubSound(2, third), kAudioOk);
  // Slot 1 is left unset but still named in the sentence. It must add neither frames nor a gap, so
  // the length is 5000 + 7000 = 12000.
  const int32_t order3[3] = {0, 1, 2};
  ASSERT_EQ(parent->SetSubSoundSentence(order3, 3), kAudioOk);
  EXPECT_EQ(parent->length, 12000u);
  AudioChannelHandle handle = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, parent, false, &handle), kAudioOk);
  // Four blocks end at frame 4096, still inside the first entry's 5000.
  system_.MixBlocks(4);
  uint32_t entry = 99;
  ASSERT_EQ(AudioChannelGetPosition(handle, &entry, kTimeUnitSentenceSubSound), kAudioOk);
  EXPECT_EQ(entry, 0u);
  system_.MixBlocks(3);
  ASSERT_EQ(AudioChannelGetPosition(handle, &entry, kTimeUnitSentenceSubSound), kAudioOk);
  // The skipped entry keeps its number, so the second sound heard is reported as entry 2, not 1.
  EXPECT_EQ(entry, 2u);
  uint32_t within = 0;
  ASSERT_EQ(AudioChannelGetPosition(handle, &within, kTimeUnitSentenceSamples), kAudioOk);
  // The channel's position is the one its last update saw: before the
  // seventh block was mixed.
  EXPECT_EQ(within, 6u * 1024u - 5000u);
  system_.MixBlocks(9);
  // Entry 1's frames, then entry 3's, then silence: both files are mono.
  for (size_t i = 0; i < 16 * 1024; ++i) {
    float expected = 0.0f;
    if (i < 5000) {
      expected = Expected(a, static_cast<uint32_t>(i), 0);
    } else if (i < 12000) {
      expected = Expected(c, static_cast<uint32_t>(i - 5000), 0);
    }
    ASSERT_EQ(system_.At(i, 0), expected) << "output frame " << i;
    ASSERT_EQ(system_.At(i, 1), expected) << "output frame " << i;
  }
  ASSERT_EQ(AudioSoundRelease(parent), kAudioOk);
}

TEST_F(StreamPlayback, ASentenceWithoutAnyPlayableEntryGives75) {
  AudioExtendedInfo info;
  info.format = kSampleFormatPcm16;
  info.channels = 1;
  info.defaultFrequency = 48000;
  info.subSoundCount = 2;
  AudioSound* parent = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), nullptr, kModeOpenUser | kModeCreateStream, &info, &parent),
            kAudioOk);
  ASSERT_NE(parent->stream, nullptr);
  const int32_t order2[2] = {0, 1};
  // Setting the sentence succeeds even with every slot unset; the error comes only when frames are
  // asked for, first from a direct Fill and then from the play call.
  ASSERT_EQ(parent->SetSubSoundSentence(order2, 2), kAudioOk);
  uint32_t produced = 0;
  EXPECT_EQ(parent->stream->Fill(0, 100, &produced, false), kAudioNoPlayableSubSounds);
  EXPECT_EQ(produced, 0u);
  AudioChannelHandle handle = 0;
  EXPECT_EQ(AudioSystemPlaySound(system_.get(), -1, parent, false, &handle), kAudioNoPlayableSubSounds);
  ASSERT_EQ(AudioSoundRelease(parent), kAudioOk);
}

// ---- a decode error mid-play ----

struct FailingFile {
  // A file in memory that breaks at a chosen point. The bytes are borrowed from the test, and both
  // position and failAt are byte offsets, not frames.
  const fixtures::Bytes* bytes = nullptr;
  uint32_t position = 0;
  uint32_t failAt = 0;
};
// Global because the open callback hands out its address as the file handle. There is one read
// position, so only one open file at a time can use it.
FailingFile gFailing;

AudioResult FailingOpen(const char*, int32_t, uint32_t* size, void** handle, void**) {
  *size = static_cast<uint32_t>(gFailing.bytes->size());
  *handle = &gFailing;
  gFailing.position = 0;
  return kAudioOk;
}
AudioResult FailingClose(void*, void*) { return kAudioOk; }
AudioResult FailingRead(void*, void* buffer, uint32_t bytes, uint32_t* got, void*) {
  *got = 0;
  // A read that would cross failAt fails as a whole: it delivers no bytes and leaves the position
  // alone. One that ends exactly on failAt still succeeds.
  if (gFailing.position + bytes > gFailing.failAt) return kAudioFileFailed;
  std::memcpy(buffer, gFailing.bytes->data() + gFailing.position, bytes);
  gFailing.position += bytes;
  *got = bytes;
  return kAudioOk;
}
// Moves freely, even beyond failAt; the failure appears at the next read.
AudioResult FailingSeek(void*, uint32_t position, void*) {
  gFailing.position = position;
  return kAudioOk;
}

TEST_F(StreamPlayback, ADecodeErrorMidPlayPausesTheVoiceAndLaterQueriesReportIt) {
  const StreamFile f = MakeFile(60000, 2);
  // At four bytes per stereo frame, 100000 bytes are 25000 frames less the header, well into a
  // file of 60000 frames, so opening and the first fills succeed.
  gFailing = FailingFile{&f.wav, 0, 100000};  // some 25,000 frames in
  AudioExtendedInfo info;
  info.decodeBufferSize = kChunk;
  info.fileOpen = &FailingOpen;
  info.fileClose = &FailingClose;
  info.fileRead = &FailingRead;
  info.fileSeek = &FailingSeek;
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), "failing.wav", kModeCreateStream, &info, &sound), kAudioOk);
  AudioChannelHandle handle = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &handle), kAudioOk);
  // Mixes 40960 frames, enough to play out everything decoded before the failure and go on into
  // silence.
  system_.MixBlocks(40);
  EXPECT_EQ(sound->stream->error, kAudioFileFailed);
  int32_t state = 0;
  ASSERT_EQ(sound->GetOpenState(&state, nullptr, nullptr, nullptr), kAudioOk);
  EXPECT_EQ(state, kAudioSoundFailed);
  uint32_t position = 0;
  const AudioResult queried = AudioChannelGetPosition(handle, &position, kTimeUnitSamples);
  // The channel may still exist and report the read error, or may already have been given up, in
  // which case its handle is refused. Each of the three answers is accepted.
  EXPECT_TRUE(queried == kAudioFileFailed || queried == kAudioStaleChannelHandle || queried == kAudioInvalidHandle)
      << queried;
  // What played is the file up to where decoding stopped, then silence.
  size_t last = 0;
  // Finds where sound stops instead of assuming an exact frame, since that depends on how decoding
  // splits its reads. The limits below only require that it stops after several refills and before
  // the file could have continued past the broken point.
  for (size_t i = 0; i < system_.Frames(); ++i) {
    if (system_.At(i, 0) != 0.0f || system_.At(i, 1) != 0.0f) last = i;
  }
  ASSERT_GT(last, 10000u);
  ASSERT_LT(last, 30000u);
  for (size_t i = 0; i <= last; ++i) {
    ASSERT_EQ(system_.At(i, 0), Expected(f, static_cast<uint32_t>(i), 0)) << i;
  }
  ASSERT_EQ(AudioSoundRelease(sound), kAudioOk);
}

}  // namespace
}  // namespace orrery::stream_playback_tests

namespace orrery::stream_playback_tests {
namespace {

// Points to the running test's local vector, because the callback has no other way to reach it. It
// is null while no test records, and must be cleared before that vector goes away.
std::vector<int32_t>* gPassed = nullptr;
AudioResult RecordSync(uint32_t, int32_t kind, int32_t value, void*) {
  // Keeps only callbacks of kind 2, whose value here is the index of the sync point passed; other
  // kinds are ignored.
  if (kind == 2 && gPassed != nullptr) gPassed->push_back(value);
  return kAudioOk;
}

// A ring of 4096 frames would mislead in two ways: its cursor passes 3000 again on each lap, which
// would fire the first point repeatedly, and it never reaches 9000, so the second would never
// fire.
TEST_F(StreamPlayback, SyncPointsOfAStreamFireAtTheStreamsPositionNotTheRings) {
  const StreamFile f = MakeFile(20000, 2);
  AudioSound* sound = CreateStream(system_, f);
  ASSERT_NE(sound, nullptr);
  ASSERT_EQ(sound->AddSyncPointPublic(3000, kTimeUnitSamples, "a", nullptr), kAudioOk);
  ASSERT_EQ(sound->AddSyncPointPublic(9000, kTimeUnitSamples, "b", nullptr), kAudioOk);
  std::vector<int32_t> passed;
  gPassed = &passed;
  AudioChannelHandle handle = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &handle), kAudioOk);
  // Set after the play call, which returns the channel, but before the first block, so the point
  // at 3000 cannot be missed.
  ChannelOf(handle)->callback = &RecordSync;
  // An update's channel step sees the position the stream pass of the
  // update before left: after five blocks that is 3072.
  system_.MixBlocks(5);
  EXPECT_EQ(passed, (std::vector<int32_t>{0}));
  system_.MixBlocks(5);  // 8192: b not yet, though the ring's cursor wrapped past 4096 twice
  EXPECT_EQ(passed, (std::vector<int32_t>{0}));
  system_.MixBlocks(2);  // 10240
  // The position seen goes from 8192 to 10240 during these two blocks, passing 9000 once, and the
  // first point has not fired again.
  EXPECT_EQ(passed, (std::vector<int32_t>{0, 1}));
  gPassed = nullptr;
  ASSERT_EQ(AudioSoundRelease(sound), kAudioOk);
}

// A sentence of samples plays the same way: the entries' frames are copied
// into the parent's ring one after another.
TEST_F(StreamPlayback, ASentenceOfSamplesPlaysItsEntriesInOrderAndSkipsAnEmptySlot) {
  const StreamFile a = MakeFile(3000, 1);
  const StreamFile b = MakeFile(6000, 1);
  AudioExtendedInfo info;
  info.format = kSampleFormatPcm16;
  info.channels = 1;
  info.defaultFrequency = 48000;
  info.subSoundCount = 3;
  // A nominal length for a parent that is a sample and not a stream; setting the sentence replaces
  // it with the entries' total.
  info.length = 200;
  AudioSound* parent = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), nullptr, kModeOpenUser, &info, &parent), kAudioOk);
  // The slots the creation made are emptied; what they held is the
  // caller's to release.
  for (int32_t i = 0; i < 3; ++i) {
    AudioSound* made = nullptr;
    // The pointer is fetched before the slot is emptied, as the parent no longer leads to the
    // sound afterwards.
    ASSERT_EQ(parent->GetSubSound(i, &made), kAudioOk);
    ASSERT_EQ(parent->SetSubSound(i, nullptr), kAudioOk);
    if (made != nullptr) {
      ASSERT_EQ(AudioSoundRelease(made), kAudioOk);
    }
  }
  AudioSound* first = system_.SoundFromBytes(a.wav);
  AudioSound* second = system_.SoundFromBytes(b.wav);
  // The sounds go in against their names, the longer file in slot 0 and the shorter in slot 2, so
  // playing by slot order instead of sentence order would be noticed.
  ASSERT_EQ(parent->SetSubSound(0, second), kAudioOk);
  ASSERT_EQ(parent->SetSubSound(2, first), kAudioOk);
  // Slot 2 is used twice and slot 1 is empty: 3000 + 0 + 6000 + 3000 = 12000 frames. The second
  // use must start again from that sound's first frame.
  const int32_t order[4] = {2, 1, 0, 2};
  ASSERT_EQ(parent->SetSubSoundSentence(order, 4), kAudioOk);
  EXPECT_EQ(parent->length, 12000u);
  AudioChannelHandle handle = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, parent, false, &handle), kAudioOk);
  system_.MixBlocks(14);
  for (size_t i = 0; i < 14 * 1024; ++i) {
    float expected = 0.0f;
    if (i < 3000) {
      expected = Expected(a, static_cast<uint32_t>(i), 0);
    } else if (i < 9000) {
      expected = Expected(b, static_cast<uint32_t>(i - 3000), 0);
    } else if (i < 12000) {
      expected = Expected(a, static_cast<uint32_t>(i - 9000), 0);
    }
    ASSERT_EQ(system_.At(i, 0), expected) << "output frame " << i;
  }
  // Played again, it starts over at its first entry.
  system_.ClearMixed();
  // The first play left the parent at the end of its sentence. One block is enough to show that
  // the new play refills the ring from entry 0 and does not carry on from there.
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, parent, false, &handle), kAudioOk);
  system_.MixBlock();
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(system_.At(i, 1), Expected(a, static_cast<uint32_t>(i), 1)) << i;
  ASSERT_EQ(AudioSoundRelease(parent), kAudioOk);
}

}  // namespace
}  // namespace orrery::stream_playback_tests
