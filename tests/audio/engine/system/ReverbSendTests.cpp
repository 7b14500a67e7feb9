// Channels send into the system's reverb: a WAV file played through the
// entry points while listener 0 stands inside a reverb zone leaves the
// reverb's tail in the WAV writer's output after the sound has ended;
// outside every zone, or with the channel's reverb path occluded, nothing
// follows the sound.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../channel/PlaybackHarness.h"
#include "../codec/CodecHarness.h"
#include "../output/WavFileReaders.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/system/AudioZone.h"

namespace orrery::reverb_send_tests {
namespace {

constexpr uint32_t kBlock = 1024;
constexpr uint32_t kSoundFrames = 3000;  // not whole blocks
constexpr int kUpdates = 24;

struct SendCase {
  const char* name;
  float listenerX;          // the zone is at the origin, 2 to 10 units
  bool playBeforeTheUnit;   // the channel starts before the first update makes the reverb unit
  bool threeD;              // a 3D sound at the listener
  float directOcclusion;
  float reverbOcclusion;
  bool tail;
};

class ReverbSend : public ::testing::TestWithParam<SendCase> {
 protected:
  void SetUp() override {
    folder_ = TestFolder("reverb-send");
    poolBefore_ = GetEnginePool().GetCurrentBytes();
  }
  void TearDown() override {
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
  uint64_t poolBefore_ = 0;
};

double EnergyOf(const std::vector<float>& stereo, size_t firstFrame, size_t endFrame) {
  double e = 0.0;
  for (size_t i = firstFrame * 2; i < endFrame * 2 && i < stereo.size(); ++i) e += double(stereo[i]) * stereo[i];
  return e;
}

TEST_P(ReverbSend, TheTailFollowsTheSoundOnlyWhereTheReverbHearsIt) {
  const SendCase& k = GetParam();
  fixtures::WaveRecipe r;
  r.channels = 1;
  r.rate = 48000;
  r.data = fixtures::PcmFrames(kSoundFrames, 1, 16, false);
  WriteBytes(folder_ / "burst.wav", fixtures::WriteWave(r));
  const std::string out = (folder_ / "mix.wav").string();

  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystemCreate(&system), kAudioOk);
  ASSERT_EQ(system->SetSoftwareFormat(48000, kSampleFormatFloat, 0, 0, 1), kAudioOk);
  ASSERT_EQ(system->SetDspBufferSize(kBlock, 4), kAudioOk);
  ASSERT_EQ(system->SetOutput(kOutputTypeWavWriter), kAudioOk);
  ASSERT_EQ(AudioSystemInit(system, 8, kAudioInitStreamsInUpdate, const_cast<char*>(out.c_str())), kAudioOk);

  AudioZone* zone = nullptr;
  ASSERT_EQ(AudioSystemCreateZone(system, &zone), kAudioOk);
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  ASSERT_EQ(AudioZoneSet3DAttributes(zone, origin, 2.0f, 10.0f), kAudioOk);
  AudioReverbProperties hall = ReverbOffRecord(0);
  hall.environment = 0;
  hall.room = 0;
  hall.reverb = 0;
  hall.reflections = -10000;
  hall.decayTime = 1.5f;
  hall.diffusion = 100.0f;
  hall.density = 100.0f;
  ASSERT_EQ(AudioZoneSetProperties(zone, &hall), kAudioOk);
  const float listener[3] = {k.listenerX, 0.0f, 0.0f};
  ASSERT_EQ(AudioSystemSet3DListenerAttributes(system, 0, listener, nullptr, nullptr, nullptr), kAudioOk);

  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system, (folder_ / "burst.wav").c_str(), k.threeD ? kMode3D : kMode2D, nullptr,
                                   &sound),
            kAudioOk);
  auto play = [&]() {
    AudioChannelHandle handle = 0;
    ASSERT_EQ(AudioSystemPlaySound(system, -1, sound, true, &handle), kAudioOk);
    AudioChannel* channel = nullptr;
    ASSERT_EQ(AudioCheckChannel(handle, &channel), kAudioOk);
    if (k.threeD) {
      ASSERT_EQ(AudioChannelSet3DAttributes(handle, listener, nullptr), kAudioOk);
      ASSERT_EQ(channel->Set3DOcclusion(k.directOcclusion, k.reverbOcclusion), kAudioOk);
    }
    ASSERT_EQ(AudioChannelSetPaused(handle, false), kAudioOk);
  };
  if (k.playBeforeTheUnit) {
    play();
  } else {
    // The first update blends the zone into the ambient reverb and makes
    // its unit; then an update of silence.
    ASSERT_EQ(AudioSystemUpdate(system), kAudioOk);
    ASSERT_NE(system->GetAmbientReverb()->instances[0].unit, nullptr);
    play();
  }
  for (int u = k.playBeforeTheUnit ? 0 : 1; u < kUpdates; ++u) ASSERT_EQ(AudioSystemUpdate(system), kAudioOk);
  ASSERT_EQ(AudioSystemRelease(system), kAudioOk);

  const ParsedWav w = ParseWav(out);
  ASSERT_TRUE(w.ok) << w.error;
  ASSERT_EQ(w.channels, 2u);
  ASSERT_EQ(w.bits, 32u);
  std::vector<float> mixed(w.dataBytes / 4);
  std::memcpy(mixed.data(), w.data.data(), mixed.size() * 4);
  const size_t start = k.playBeforeTheUnit ? 0 : kBlock;
  ASSERT_GE(mixed.size() / 2, start + kSoundFrames + 8 * kBlock);
  // The sound itself is heard unless its direct path is occluded.
  const double soundEnergy = EnergyOf(mixed, start, start + kSoundFrames);
  if (k.directOcclusion < 1.0f) {
    EXPECT_GT(soundEnergy, 10.0);
  } else if (!k.tail) {
    // No direct path and a reverb switched off: what is left is the reverb
    // unit's own dry path, 80 dB down.
    EXPECT_LT(soundEnergy, 1e-3);
  }
  // After it (and after the reverb's pre-delay), only the reverb remains.
  const double tail = EnergyOf(mixed, start + kSoundFrames + 64, mixed.size() / 2);
  if (k.tail) {
    EXPECT_GT(tail, 1.0) << soundEnergy;
  } else {
    EXPECT_LT(tail, 1e-6) << soundEnergy;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, ReverbSend,
    ::testing::Values(SendCase{"InsideTheZone", 1.0f, false, false, 0.0f, 0.0f, true},
                      SendCase{"InsideTheZoneChannelStartedBeforeTheUnit", 1.0f, true, false, 0.0f, 0.0f, true},
                      SendCase{"InsideTheZone3D", 1.0f, false, true, 0.0f, 0.0f, true},
                      SendCase{"InsideTheZone3DDirectPathOccluded", 1.0f, false, true, 1.0f, 0.0f, true},
                      SendCase{"InsideTheZone3DReverbPathOccluded", 1.0f, false, true, 0.0f, 1.0f, false},
                      SendCase{"OutsideTheZone", 30.0f, false, false, 0.0f, 0.0f, false},
                      SendCase{"OutsideTheZoneChannelStartedBeforeTheUnit", 30.0f, true, false, 0.0f, 0.0f, false},
                      SendCase{"OutsideTheZone3DDirectPathOccluded", 30.0f, false, true, 1.0f, 0.0f, false}),
    [](const ::testing::TestParamInfo<SendCase>& i) { return std::string(i.param.name); });

// Under the audibility option a channel whose direct path is silent keeps its
// voice while its reverb path is open: the reverb still hears it.
struct OcclusionCase {
  const char* name;
  float direct;
  float reverb;
  bool isVirtual;
};

class OccludedChannel : public ::testing::TestWithParam<OcclusionCase> {};

TEST_P(OccludedChannel, GoesVirtualOnlyWhenNeitherPathIsHeard) {
  const OcclusionCase& k = GetParam();
  testing::PlaybackSystem system;
  system.Init(testing::PlaybackOptions{8, 1, 32, kAudioInitStreamsInUpdate | kAudioInitAudibilityVirtual});
  system->SetVirtualVolume(0.2f);
  const fixtures::Bytes bytes = testing::Wave16(testing::Constant(4800, 8000), 1);
  AudioSound* sound = system.SoundFromBytes(bytes, kMode3D);
  ASSERT_NE(sound, nullptr);
  AudioChannelHandle handle = 0;
  ASSERT_EQ(AudioSystemPlaySound(system.get(), -1, sound, false, &handle), kAudioOk);
  AudioChannel* channel = nullptr;
  ASSERT_EQ(AudioCheckChannel(handle, &channel), kAudioOk);
  ASSERT_EQ(channel->Set3DOcclusion(k.direct, k.reverb), kAudioOk);
  bool isVirtual = false;
  ASSERT_EQ(channel->IsVirtual(&isVirtual), kAudioOk);
  EXPECT_EQ(isVirtual, k.isVirtual);
  system.MixBlock();
  ASSERT_EQ(channel->IsVirtual(&isVirtual), kAudioOk);
  EXPECT_EQ(isVirtual, k.isVirtual);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(Paths, OccludedChannel,
                         ::testing::Values(OcclusionCase{"DirectSilentReverbOpen", 1.0f, 0.0f, false},
                                           OcclusionCase{"DirectSilentReverbHalf", 1.0f, 0.5f, false},
                                           OcclusionCase{"BothSilent", 1.0f, 1.0f, true},
                                           OcclusionCase{"DirectQuietReverbOpen", 0.9f, 0.0f, true}),
                         [](const ::testing::TestParamInfo<OcclusionCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace orrery::reverb_send_tests
