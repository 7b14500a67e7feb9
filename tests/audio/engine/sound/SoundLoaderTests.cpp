// The non-blocking loader through the system's entry: sounds created
// non-blocking come back loading and are filled on a loader thread; seeks
// of non-blocking streams are carried out there in queue order; an engine
// shut down with queued sounds frees them without running them. And the
// streaming thread refilling a stream the main thread plays, seeks and
// releases. Every wait here is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "../channel/PlaybackHarness.h"
#include "audio/engine/sound/SoundLoader.h"
#include "audio/engine/sound/StreamSound.h"

namespace orrery::sound_loader_tests {
namespace {

using testing::PlaybackOptions;
using testing::PlaybackSystem;

// Counts sleeps of one millisecond, not clock time. sleep_for may sleep longer than asked, so a
// full wait lasts five seconds or more. The update loop and BlockingOpen use the same bound.
constexpr int kWaitLimitMs = 5000;

// Polls until done() or the limit; true when done.
template <typename Done>
bool WaitFor(Done done) {
  for (int waited = 0; waited < kWaitLimitMs; ++waited) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A last look after the final sleep, so a condition that came true during that sleep still
  // counts as met.
  return done();
}

// The query's own result is dropped: if it writes no state, -1 comes back, and the caller's
// comparison with a named state is what fails.
int32_t OpenStateOf(AudioSound* sound) {
  int32_t state = -1;
  sound->GetOpenState(&state, nullptr, nullptr, nullptr);
  return state;
}

// Builds a 16-bit stereo wave at 48000 Hz and hands back its PCM data as numbers too, so a test
// can compare the mix with what went into the file. The values stay interleaved: 9000 frames give
// 18000 values, with frame n at 2n and 2n + 1.
fixtures::Bytes StereoFile(uint32_t frames, std::vector<int16_t>* samples) {
  fixtures::WaveRecipe r;
  r.channels = 2;
  r.rate = 48000;
  r.bits = 16;
  r.data = fixtures::PcmFrames(frames, 2, 16, false);
  samples->resize(r.data.size() / 2);
  std::memcpy(samples->data(), r.data.data(), r.data.size());
  return fixtures::WriteWave(r);
}

// Gives the float the mix should hold for one value of the file: frame 3 of channel 1 is
// samples[7], and 16384 becomes 0.5. The factor is a power of two, so a 16-bit value converts
// without rounding and the tests can compare with ASSERT_EQ instead of a tolerance.
float At(const std::vector<int16_t>& samples, uint32_t frame, int channel) {
  return static_cast<float>(samples[static_cast<size_t>(frame) * 2 + static_cast<size_t>(channel)]) * (1.0f / 32768.0f);
}

// Written by the completion callback while the test thread polls it, hence the atomics.
struct Completion {
  std::atomic<int> calls{0};
  std::atomic<int32_t> result{-1};
  std::atomic<AudioSound*> sound{nullptr};
};
Completion gCompletion;

// The count is raised last. A test that waits for calls to become 1 is then sure to find the
// result and the sound of that call already stored; with the count first it could read the reset
// values.
AudioResult Completed(SoundLoaderRecord*, AudioSound* sound, AudioResult result) {
  gCompletion.result.store(result);
  gCompletion.sound.store(sound);
  gCompletion.calls.fetch_add(1);
  return kAudioOk;
}

class SoundLoaderEntry : public ::testing::Test {
 protected:
  // gCompletion is global and outlives a test, so it is reset here; a count left from an earlier
  // test would end the next wait at once. The pool is measured before Init, so the system's own
  // memory has to be given back as well.
  void SetUp() override {
    gCompletion.calls.store(0);
    gCompletion.result.store(-1);
    gCompletion.sound.store(nullptr);
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    system_.Init();
  }
  // The system goes first, because the loader count and the pool can be back at their starting
  // values only after that. The shutdown test has already released the system when it gets here,
  // so Release has to accept a second call.
  void TearDown() override {
    system_.Release();
    EXPECT_EQ(SoundLoader::CountLoaders(), 0);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  PlaybackSystem system_;
  uint64_t poolBefore_ = 0;
};

TEST_F(SoundLoaderEntry, ANonBlockingCreateOfAMissingFileEndsFailedWithTheResultStoredAndTheCallbackCalled) {
  AudioExtendedInfo info;
  info.loadCompleted = &Completed;
  AudioSound* sound = nullptr;
  // The create call itself succeeds although the file does not exist: the failure shows up later,
  // in the open state, the callback and the loader record.
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), "/nonexistent/folder/missing.wav", kModeNonBlocking, &info, &sound),
            kAudioOk);
  ASSERT_NE(sound, nullptr);
  // Waits for the callback instead of the state, as the checks below need the values that the
  // callback stores.
  ASSERT_TRUE(WaitFor([&] { return gCompletion.calls.load() == 1; }));
  EXPECT_EQ(OpenStateOf(sound), kAudioSoundFailed);
  EXPECT_EQ(gCompletion.result.load(), kAudioFileNotFound);
  EXPECT_EQ(gCompletion.sound.load(), sound);
  // The record is still attached after the load has ended, and it keeps the reason for the
  // failure, which the open state alone does not tell.
  ASSERT_NE(sound->loaderRecord, nullptr);
  EXPECT_EQ(sound->loaderRecord->result, kAudioFileNotFound);
  AudioChannelHandle handle = 0;
  // A failed sound is refused with the not-ready result, not with the file error. It remains the
  // caller's to release, as the next line does.
  EXPECT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &handle), kAudioNotReady);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

TEST_F(SoundLoaderEntry, ANonBlockingStreamBecomesReadyOnTheLoaderAndPlaysTheFile) {
  std::vector<int16_t> samples;
  fixtures::Bytes bytes = StereoFile(9000, &samples);
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(bytes.size());
  info.decodeBufferSize = 2048;
  info.loadCompleted = &Completed;
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), reinterpret_cast<const char*>(bytes.data()),
                                   kModeNonBlocking | kModeCreateStream | kModeOpenMemory, &info, &sound),
            kAudioOk);
  // The caller's block may go at once: the loader works on its own copy.
  std::memset(bytes.data(), 0, bytes.size());
  ASSERT_TRUE(WaitFor([&] { return gCompletion.calls.load() == 1; }));
  ASSERT_EQ(OpenStateOf(sound), kAudioSoundReady);
  EXPECT_EQ(gCompletion.result.load(), kAudioOk);
  AudioChannelHandle handle = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &handle), kAudioOk);
  // Ten blocks of 1024 are 10240 frames, 1240 more than the file has, so the end of the stream is
  // covered too: frame 8999 is the last from the file, and from 9000 on the mix must be silent.
  system_.MixBlocks(10);
  for (size_t i = 0; i < 10 * 1024; ++i) {
    for (int s = 0; s < 2; ++s) {
      const float expected = i < 9000 ? At(samples, static_cast<uint32_t>(i), s) : 0.0f;
      // An exact comparison: the file has to come through without any change of level or rate.
      ASSERT_EQ(system_.At(i, s), expected) << i;
    }
  }
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

// Guards gSeeks, which RecordSeek may extend on the loader thread while the test clears or reads
// it.
std::mutex gSeekMutex;
std::vector<uint32_t> gSeeks;

// Stands in as the sound's position callback and notes the targets in the order in which the seeks
// are carried out, which is how the test sees the queue order.
AudioResult RecordSeek(AudioSound*, int32_t, uint32_t position, uint32_t) {
  std::lock_guard<std::mutex> hold(gSeekMutex);
  gSeeks.push_back(position);
  return kAudioOk;
}

TEST_F(SoundLoaderEntry, TwoSeeksQueuedQuicklyRunInOrderAndPositionsGive54UntilTheLastFinished) {
  {
    std::lock_guard<std::mutex> hold(gSeekMutex);
    gSeeks.clear();
  }
  std::vector<int16_t> samples;
  const fixtures::Bytes bytes = StereoFile(40000, &samples);
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(bytes.size());
  info.decodeBufferSize = 2048;
  info.pcmSetPosition = &RecordSeek;
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), reinterpret_cast<const char*>(bytes.data()),
                                   kModeNonBlocking | kModeCreateStream | kModeOpenMemory, &info, &sound),
            kAudioOk);
  ASSERT_TRUE(WaitFor([&] { return OpenStateOf(sound) == kAudioSoundReady; }));
  AudioChannelHandle handle = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &handle), kAudioOk);
  system_.MixBlocks(2);
  // Both calls return at once with success; they queue the seeks and do not wait for them.
  ASSERT_EQ(AudioChannelSetPosition(handle, 10000, kTimeUnitSamples), kAudioOk);
  ASSERT_EQ(AudioChannelSetPosition(handle, 20000, kTimeUnitSamples), kAudioOk);
  uint32_t position = 0;
  // Asked before the test has called the system's update again, so the seeks must still be pending
  // and the query has to refuse instead of giving an old position.
  EXPECT_EQ(AudioChannelGetPosition(handle, &position, kTimeUnitSamples), kAudioNotReady);
  // The channel's updates let the loader go on; until the last seek is done
  // every position query gives 54.
  bool ready = false;
  for (int i = 0; i < kWaitLimitMs && !ready; ++i) {
    ASSERT_EQ(AudioSystemUpdate(system_.get()), kAudioOk);
    // A ready sound that plays reports state 6.
    ready = OpenStateOf(sound) == kAudioSoundPlaying;
    if (!ready) {
      const AudioResult r = AudioChannelGetPosition(handle, &position, kTimeUnitSamples);
      // The state is read after the query on purpose. If the sound is still seeking now, it was
      // seeking during the query as well, so the result must be not ready. If the last seek ended
      // in between, either answer is possible and nothing is checked.
      if (OpenStateOf(sound) == kAudioSoundSeeking) {
        EXPECT_EQ(r, kAudioNotReady);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_TRUE(ready) << "state " << OpenStateOf(sound) << " result "
                     << (sound->loaderRecord != nullptr ? sound->loaderRecord->result : -1);
  ASSERT_EQ(AudioChannelGetPosition(handle, &position, kTimeUnitSamples), kAudioOk);
  // Nothing was mixed since the seeks were queued, so the position is the second target itself,
  // with no frames added.
  EXPECT_EQ(position, 20000u);
  {
    std::lock_guard<std::mutex> hold(gSeekMutex);
    // The callback may also have been called before these two seeks, so the size has only a lower
    // bound and the last two entries are the ones compared.
    ASSERT_GE(gSeeks.size(), 2u);
    EXPECT_EQ(gSeeks[gSeeks.size() - 2], 10000u);
    EXPECT_EQ(gSeeks.back(), 20000u);
  }
  // From here the mix is the file from the last target.
  system_.ClearMixed();
  system_.MixBlocks(3);
  for (size_t i = 0; i < 3 * 1024; ++i) {
    ASSERT_EQ(system_.At(i, 0), At(samples, static_cast<uint32_t>(20000 + i), 0)) << i;
  }
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

TEST_F(SoundLoaderEntry, ANonBlockingStreamRestartsOnTheLoaderWhenItsSentenceChanges) {
  std::vector<int16_t> first;
  std::vector<int16_t> second;
  const fixtures::Bytes a = StereoFile(3000, &first);
  const fixtures::Bytes b = StereoFile(5000, &second);
  AudioExtendedInfo info;
  info.format = kSampleFormatPcm16;
  info.channels = 2;
  info.defaultFrequency = 48000;
  info.subSoundCount = 2;
  info.decodeBufferSize = 2048;
  AudioSound* parent = nullptr;
  // The parent has no file of its own: it is a user stream with two empty slots, and its format
  // must be given in info, matching the files that fill the slots.
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), nullptr, kModeNonBlocking | kModeOpenUser | kModeCreateStream, &info,
                                   &parent),
            kAudioOk);
  ASSERT_TRUE(WaitFor([&] { return OpenStateOf(parent) == kAudioSoundReady; }));
  AudioExtendedInfo memory;
  memory.decodeBufferSize = 2048;
  AudioSound* subs[2] = {};
  // The longer file goes into slot 0 and the shorter into slot 1. With the sentence {1, 0} the
  // 3000 frames must come first, so a stream that just followed the slot order would fail.
  const fixtures::Bytes* files[2] = {&b, &a};
  for (int i = 0; i < 2; ++i) {
    memory.length = static_cast<uint32_t>(files[i]->size());
    ASSERT_EQ(AudioSystemCreateSound(system_.get(), reinterpret_cast<const char*>(files[i]->data()),
                                     kModeCreateStream | kModeOpenMemory, &memory, &subs[i]),
              kAudioOk);
    ASSERT_EQ(parent->SetSubSound(i, subs[i]), kAudioOk);
  }
  const int32_t order[2] = {1, 0};
  ASSERT_EQ(parent->SetSubSoundSentence(order, 2), kAudioOk);
  // Changing the sentence sends the stream back to the loader, so it has to be ready again before
  // its ring may be looked at or played.
  ASSERT_TRUE(WaitFor([&] { return OpenStateOf(parent) == kAudioSoundReady; }));
  ASSERT_NE(parent->stream, nullptr);
  EXPECT_TRUE(parent->stream->pristine);  // the loader filled the ring from the first entry
  AudioChannelHandle handle = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, parent, false, &handle), kAudioOk);
  // Nine blocks are 9216 frames: 0 to 2999 come from the first file, 3000 to 7999 from the second
  // (frame 3000 is its frame 0), and the last 1216 are silent. The joint at 3000 falls inside a
  // block.
  system_.MixBlocks(9);
  for (size_t i = 0; i < 9 * 1024; ++i) {
    float expected = 0.0f;
    if (i < 3000) {
      expected = At(first, static_cast<uint32_t>(i), 0);
    } else if (i < 8000) {
      expected = At(second, static_cast<uint32_t>(i - 3000), 0);
    }
    ASSERT_EQ(system_.At(i, 0), expected) << i;
  }
  // The sub-sounds are not released here, yet TearDown demands that their memory is back in the
  // pool too.
  EXPECT_EQ(AudioSoundRelease(parent), kAudioOk);
}

// A file open that waits (bounded) until the test lets it go.
std::atomic<bool> gOpenRelease{false};
// gBlockingOpens tells the test that the loader has entered the blocker's open; gQueuedOpens must
// stay at zero, as a queued sound that is run would raise it.
std::atomic<int> gBlockingOpens{0};
std::atomic<int> gQueuedOpens{0};

// Takes the place of the file system and tells the two kinds of sound apart by name. Both end as
// not found, so a load never gets past its open.
AudioResult BlockingOpen(const char* name, int32_t, uint32_t*, void**, void**) {
  if (std::strcmp(name, "queued.wav") == 0) {
    gQueuedOpens.fetch_add(1);
    return kAudioFileNotFound;
  }
  // Counted before the wait, since the test needs to know that the loader is inside the open, not
  // that it has left it.
  gBlockingOpens.fetch_add(1);
  for (int i = 0; i < kWaitLimitMs && !gOpenRelease.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return kAudioFileNotFound;
}
// BlockingOpen never yields an open file, so this and the next two just complete the set of file
// callbacks.
AudioResult NoClose(void*, void*) { return kAudioOk; }
AudioResult NoRead(void*, void*, uint32_t, uint32_t* got, void*) {
  *got = 0;
  return kAudioFileFailed;
}
AudioResult NoSeek(void*, uint32_t, void*) { return kAudioOk; }

TEST_F(SoundLoaderEntry, AnEngineShutDownWithQueuedSoundsFreesThemWithoutRunningThem) {
  gOpenRelease.store(false);
  gBlockingOpens.store(0);
  gQueuedOpens.store(0);
  AudioExtendedInfo info;
  info.fileOpen = &BlockingOpen;
  info.fileClose = &NoClose;
  info.fileRead = &NoRead;
  info.fileSeek = &NoSeek;
  info.loadCompleted = &Completed;
  AudioSound* blocker = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), "blocker.wav", kModeNonBlocking, &info, &blocker), kAudioOk);
  // From here the loader is held inside the blocker's open, so the three sounds created next have
  // to stay in the queue. Without this wait they could be queued before the loader is busy.
  ASSERT_TRUE(WaitFor([&] { return gBlockingOpens.load() == 1; }));
  AudioSound* queued[3] = {};
  for (AudioSound*& q : queued) {
    ASSERT_EQ(AudioSystemCreateSound(system_.get(), "queued.wav", kModeNonBlocking, &info, &q), kAudioOk);
    EXPECT_EQ(OpenStateOf(q), kAudioSoundLoading);
  }
  // The blocked pass is let go only after the shutdown has begun.
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gOpenRelease.store(true);
  });
  system_.Release();
  releaser.join();
  EXPECT_EQ(gQueuedOpens.load(), 0);
  // Only the pass that was running finished.
  EXPECT_EQ(gCompletion.calls.load(), 1);
  // The pointer is compared and not followed: the sounds went with the system, so their fields
  // must not be read here.
  EXPECT_EQ(gCompletion.sound.load(), blocker);
}

TEST(StreamRefillThread, SeeksOnTheLoaderWhileTheStreamingThreadRefillsLandOnTheirTargets) {
  const uint64_t poolBefore = GetEnginePool().GetCurrentBytes();
  {
    // The inner scope ends the system's life before the pool is compared below.
    PlaybackSystem system;
    PlaybackOptions options;
    options.initFlags = 0;  // the streaming thread updates the channel
    system.Init(options);
    std::vector<int16_t> samples;
    const fixtures::Bytes bytes = StereoFile(30000, &samples);
    AudioExtendedInfo info;
    info.length = static_cast<uint32_t>(bytes.size());
    info.decodeBufferSize = 2048;
    AudioSound* sound = nullptr;
    ASSERT_EQ(AudioSystemCreateSound(system.get(), reinterpret_cast<const char*>(bytes.data()),
                                     kModeNonBlocking | kModeCreateStream | kModeOpenMemory, &info, &sound),
              kAudioOk);
    ASSERT_TRUE(WaitFor([&] { return OpenStateOf(sound) == kAudioSoundReady; }));
    AudioChannelHandle handle = 0;
    ASSERT_EQ(AudioSystemPlaySound(system.get(), -1, sound, false, &handle), kAudioOk);
    // A fixed seed, so each run uses the same targets and a failing round can be repeated. The
    // first step from 777 gives 2732865806; shifted right by 8 that is 10675257, and the remainder
    // by 25000 is 257.
    uint32_t state = 777;
    for (int round = 0; round < 60; ++round) {
      system.MixBlocks(2);
      state = state * 1103515245u + 12345u;
      const uint32_t first = (state >> 8) % 25000u;
      state = state * 1103515245u + 12345u;
      // The shift drops the low bits, which repeat after short periods in a generator of this
      // kind. The limit of 25000 keeps the stream off its end: a round mixes one block after the
      // seek and the next round two more, so the furthest frame is 24999 + 3071 = 28070 of 30000.
      const uint32_t target = (state >> 8) % 25000u;
      ASSERT_EQ(AudioChannelSetPosition(handle, first, kTimeUnitSamples), kAudioOk);
      ASSERT_EQ(AudioChannelSetPosition(handle, target, kTimeUnitSamples), kAudioOk);
      // No update is called in this loop, as the streaming thread does that. The wait ends when
      // neither seek is pending, so the position must be that of the second one.
      ASSERT_TRUE(WaitFor([&] { return OpenStateOf(sound) != kAudioSoundSeeking; })) << round;
      uint32_t position = 0;
      ASSERT_EQ(AudioChannelGetPosition(handle, &position, kTimeUnitSamples), kAudioOk);
      EXPECT_EQ(position, target);
      system.ClearMixed();
      system.MixBlock();
      for (size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(system.At(i, 0), At(samples, static_cast<uint32_t>(target + i), 0)) << "round " << round << " " << i;
      }
    }
    ASSERT_EQ(AudioSoundRelease(sound), kAudioOk);
  }
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore);
}

// Here the sound is created without the non-blocking mode, so calls take effect before they return
// and no waits are needed. What is tried is the main thread creating, seeking and releasing a
// stream while the streaming thread may be refilling it.
TEST(StreamRefillThread, PlayedSeekedAndReleasedWhileTheStreamingThreadRefillsAThousandTimes) {
  const uint64_t poolBefore = GetEnginePool().GetCurrentBytes();
  {
    PlaybackSystem system;
    PlaybackOptions options;
    options.initFlags = 0;  // the system's own streaming thread refills
    system.Init(options);
    std::vector<int16_t> samples;
    const fixtures::Bytes bytes = StereoFile(30000, &samples);
    AudioExtendedInfo info;
    info.length = static_cast<uint32_t>(bytes.size());
    info.decodeBufferSize = 2048;
    uint32_t state = 12345;
    for (int round = 0; round < 1000; ++round) {
      AudioSound* sound = nullptr;
      ASSERT_EQ(AudioSystemCreateSound(system.get(), reinterpret_cast<const char*>(bytes.data()),
                                       kModeCreateStream | kModeOpenMemory, &info, &sound),
                kAudioOk);
      AudioChannelHandle handle = 0;
      ASSERT_EQ(AudioSystemPlaySound(system.get(), -1, sound, false, &handle), kAudioOk);
      system.ClearMixed();
      system.MixBlock();
      for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(system.At(i, 1), At(samples, static_cast<uint32_t>(i), 1)) << i;
      // Give the streaming thread a chance to refill between the blocks.
      if (round % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      system.MixBlocks(2);
      state = state * 1103515245u + 12345u;
      const uint32_t target = (state >> 8) % 25000u;
      ASSERT_EQ(AudioChannelSetPosition(handle, target, kTimeUnitSamples), kAudioOk);
      // The seek has to be complete when its call returns: the very next block must start at the
      // target, with nothing left over from the ring's earlier contents.
      system.ClearMixed();
      system.MixBlock();
      for (size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(system.At(i, 0), At(samples, static_cast<uint32_t>(target + i), 0)) << "round " << round << " " << i;
      }
      // Released while its channel is still playing, which is the case where a refill could still
      // be using the stream.
      ASSERT_EQ(AudioSoundRelease(sound), kAudioOk);
    }
  }
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore);
}

}  // namespace
}  // namespace orrery::sound_loader_tests
