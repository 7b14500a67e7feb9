// Recording from the capture test output's record drivers into user sounds
// through the entry points: the sound holds the device's frames converted to
// its format, exactly when the rates match and within the linear kernel's
// bound when they differ; non-looping recordings stop at the sound's end,
// looping ones wrap; 8-bit devices are unsigned; the resampler leaves a
// block unread; positions beyond the ring are no data; bad arguments and
// bad device answers are refused before anything is sized.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../channel/PlaybackHarness.h"
#include "CaptureOutput.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/mix/SampleConversion.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/output/AudioRecording.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"

namespace orrery::recording_tests {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kBlock = 1024;

// Creates a system on the capture output but leaves it uninitialised, so that each test can first
// adjust the script and then call Init. Capturing is driven by hand: Produce fills the device's
// ring, and a mix moves the new frames into the sound.
class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the system exists, so that the comparison in TearDown covers the system, its
    // sounds and its recordings.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    // The script is global and would otherwise carry settings and counters over from the previous
    // test.
    ResetCaptureOutputScript();
    // The channel number is added as a phase in radians, so channels differ and a swapped pair
    // would be noticed.
    CaptureOutputScript().source = [](uint64_t frame, int32_t channel) {
      return 0.5 * std::sin(2 * kPi * 440.0 * static_cast<double>(frame) / 48000.0 + channel);
    };
    ASSERT_EQ(AudioSystemCreate(&system_), kAudioOk);
    ASSERT_EQ(SelectCaptureOutput(system_), kAudioOk);
    ASSERT_EQ(system_->SetSoftwareFormat(48000, kSampleFormatFloat, 0, 0, 1), kAudioOk);
    ASSERT_EQ(system_->SetDspBufferSize(kBlock, 4), kAudioOk);
  }
  void Init() { ASSERT_EQ(AudioSystemInit(system_, 8, kAudioInitStreamsInUpdate, nullptr), kAudioOk); }
  void TearDown() override {
    if (system_ != nullptr) AudioSystemRelease(system_);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  // The length is handed over in bytes, not frames: 4800 frames of 16-bit mono are 9600 bytes.
  AudioSound* UserSound(int32_t format, int32_t channels, int32_t rate, uint32_t frames, uint32_t mode = 0) {
    AudioExtendedInfo info;
    info.format = format;
    info.channels = channels;
    info.defaultFrequency = rate;
    info.length = static_cast<uint32_t>(BytesForSamples(format, frames, static_cast<uint32_t>(channels)));
    AudioSound* sound = nullptr;
    EXPECT_EQ(AudioSystemCreateSound(system_, nullptr, kModeOpenUser | mode, &info, &sound), kAudioOk);
    return sound;
  }
  // One block of the device's capture, then one mix of the output.
  void CaptureAndMix(uint32_t frames = kBlock) {
    // The order matters: the mix picks up only what the device position already covers, so frames
    // produced after it would wait for the next one.
    CaptureOutputScript().Produce(frames);
    Mix();
  }
  void Mix() {
    // Room for one stereo float block. The mixed output is thrown away, because the call is made
    // only for the recording work done along with it.
    std::vector<float> block(kBlock * 2);
    AudioOutput* output = system_->GetOutput();
    ASSERT_EQ(AudioOutput::Mix(&output->state, block.data(), kBlock), kAudioOk);
  }
  // The sound's samples as floats.
  static std::vector<float> Samples(AudioSound* sound) {
    // The sound's own length counts frames here, unlike the byte length given at creation, so it
    // is multiplied by the channels for samples and converted again for the lock.
    const uint32_t count = sound->length * static_cast<uint32_t>(sound->channels);
    std::vector<float> out(count);
    void* first = nullptr;
    void* second = nullptr;
    uint32_t a = 0;
    uint32_t b = 0;
    const uint32_t bytes = static_cast<uint32_t>(BytesForSamples(sound->format, sound->length,
                                                                 static_cast<uint32_t>(sound->channels)));
    EXPECT_EQ(sound->Lock(0, bytes, &first, &second, &a, &b), kAudioOk);
    // The lock starts at 0 and spans the whole sound, so the data lies in the first part and only
    // that part is converted.
    ConvertSamples(out.data(), first, kSampleFormatFloat, sound->format, count, 1, 1, 1.0f);
    EXPECT_EQ(sound->Unlock(first, second, a, b), kAudioOk);
    return out;
  }
  uint32_t Position(int32_t driver = 0) {
    // Starts from a value no test expects, so a call that reports success without writing the
    // position is caught.
    uint32_t position = 0xFFFFFFFFu;
    EXPECT_EQ(AudioSystemGetRecordPosition(system_, driver, &position), kAudioOk);
    return position;
  }
  // The trailing underscore keeps the name apart from the fixture class, whose own name can't be
  // used for an ordinary method.
  bool Recording_(int32_t driver = 0) {
    bool on = false;
    EXPECT_EQ(AudioSystemIsRecording(system_, driver, &on), kAudioOk);
    return on;
  }
  AudioSystem* system_ = nullptr;
  uint64_t poolBefore_ = 0;
};

TEST_F(Recording, BeforeInitOnlyTheDriverQueriesAnswer) {
  // A null sound would be a bad argument once the system is initialised. Here the answer is still
  // "not initialised", which shows that this check comes first.
  AudioSound* sound = reinterpret_cast<AudioSound*>(0);
  uint32_t position = 0;
  bool on = false;
  EXPECT_EQ(AudioSystemRecordStart(system_, 0, sound, false), kAudioNotInitialised);
  EXPECT_EQ(AudioSystemRecordStop(system_, 0), kAudioNotInitialised);
  EXPECT_EQ(AudioSystemGetRecordPosition(system_, 0, &position), kAudioNotInitialised);
  EXPECT_EQ(AudioSystemIsRecording(system_, 0, &on), kAudioNotInitialised);
  int32_t count = 0;
  EXPECT_EQ(AudioSystemGetRecordNumDrivers(system_, &count), kAudioOk);
  EXPECT_EQ(count, 2);
  char name[64] = {};
  int32_t id[4] = {};
  EXPECT_EQ(AudioSystemGetRecordDriverInfo(system_, 1, name, sizeof name, id), kAudioOk);
  EXPECT_STREQ(name, "capture device 1");
  // The device builds this word as 0x1234 plus the index, so 0x1235 proves that driver 1 was asked
  // and not driver 0.
  EXPECT_EQ(id[3], 0x1235);
  uint32_t caps = 0;
  int32_t low = 0;
  int32_t high = 0;
  EXPECT_EQ(AudioSystemGetRecordDriverCaps(system_, 0, &caps, &low, &high), kAudioOk);
  EXPECT_EQ(low, 8000);
  EXPECT_EQ(high, 96000);
}

TEST_F(Recording, DriverIndicesAndNullOutsAreRefused) {
  Init();
  AudioSound* sound = UserSound(kSampleFormatPcm16, 1, 48000, 4800);
  int32_t count = 0;
  EXPECT_EQ(AudioSystemGetRecordNumDrivers(system_, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(AudioSystemGetRecordNumDrivers(system_, &count), kAudioOk);
  // One below the range, the first index past the two drivers, and the largest int32_t.
  for (int32_t bad : {-1, 2, 0x7FFFFFFF}) {
    uint32_t position = 0;
    bool on = false;
    char name[8];
    // Starts non-zero so that the check for 0 below can tell a cleared value from an untouched
    // one.
    uint32_t caps = 7;
    EXPECT_EQ(AudioSystemRecordStart(system_, bad, sound, false), kAudioInvalidArgument) << bad;
    EXPECT_EQ(AudioSystemRecordStop(system_, bad), kAudioInvalidArgument) << bad;
    EXPECT_EQ(AudioSystemGetRecordPosition(system_, bad, &position), kAudioInvalidArgument) << bad;
    EXPECT_EQ(AudioSystemIsRecording(system_, bad, &on), kAudioInvalidArgument) << bad;
    EXPECT_EQ(AudioSystemGetRecordDriverInfo(system_, bad, name, sizeof name, nullptr), kAudioInvalidArgument);
    EXPECT_EQ(AudioSystemGetRecordDriverCaps(system_, bad, &caps, nullptr, nullptr), kAudioInvalidArgument);
    EXPECT_EQ(caps, 0u);  // cleared first
  }
  EXPECT_EQ(AudioSystemRecordStart(system_, 0, nullptr, false), kAudioInvalidArgument);
  EXPECT_EQ(AudioSystemGetRecordPosition(system_, 0, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(AudioSystemIsRecording(system_, 0, nullptr), kAudioInvalidArgument);
  // Start was refused for the bad indices and for the null sound, and none of those attempts may
  // have reached the device.
  EXPECT_EQ(CaptureOutputScript().starts, 0);
  // Not recording: position 0, result 0.
  EXPECT_EQ(Position(0), 0u);
  EXPECT_FALSE(Recording_(0));
  AudioSoundRelease(sound);
}

TEST_F(Recording, RecordingIntoAStreamIsRefused) {
  Init();
  std::vector<int16_t> samples(4800, 100);
  const fixtures::Bytes bytes = testing::Wave16(samples, 1);
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(bytes.size());
  AudioSound* stream = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_, reinterpret_cast<const char*>(bytes.data()),
                                   kModeOpenMemory | kModeCreateStream, &info, &stream),
            kAudioOk);
  EXPECT_EQ(AudioSystemRecordStart(system_, 0, stream, false), kAudioInvalidArgument);
  // The refusal has to come before the output is asked to start, so no device is left open.
  EXPECT_EQ(CaptureOutputScript().starts, 0);
  AudioSoundRelease(stream);
}

struct CopyCase {
  const char* name;
  int32_t deviceFormat;
  int32_t soundFormat;
  int32_t channels;
  bool ramp;
};

class RecordingCopies : public Recording, public ::testing::WithParamInterface<CopyCase> {};

// Matching rates: no resampler, and every frame of the one-second sound is
// the device's frame in the sound's format. The recording stops exactly at
// the sound's end, reports itself there, and the next update ends it.
TEST_P(RecordingCopies, AOneSecondSoundHoldsTheDevicesFramesAndStopsAtItsEnd) {
  const CopyCase& k = GetParam();
  CaptureScript& device = CaptureOutputScript();
  device.deviceFormat = k.deviceFormat;
  if (k.ramp) {
    // A ramp through the whole 16-bit range, a different one per channel.
    device.source = [](uint64_t frame, int32_t channel) {
      // Steps by 7 per frame and wraps within -32767 to 32767: frame 0 gives -32767 on channel 0
      // and -31767 on channel 1. Dividing by 32767 lets Produce, which multiplies by the same
      // number and rounds, recover exactly this integer.
      const int64_t v = static_cast<int64_t>((frame * 7 + static_cast<uint64_t>(channel) * 1000) % 65535) - 32767;
      return static_cast<double>(v) / 32767.0;
    };
  }
  Init();
  AudioSound* sound = UserSound(k.soundFormat, k.channels, 48000, 48000);
  // Uses driver 1 so that the checks on driver 0 can show the recording is tied to its own driver.
  ASSERT_EQ(AudioSystemRecordStart(system_, 1, sound, false), kAudioOk);
  EXPECT_TRUE(Recording_(1));
  EXPECT_FALSE(Recording_(0));
  EXPECT_EQ(device.starts, 1);
  uint32_t mixes = 0;
  // The limit of 100 mixes ends the loop if the position ever stops advancing, and the count check
  // below then fails.
  while (Position(1) < 48000 && mixes < 100) {
    CaptureAndMix();
    ++mixes;
  }
  // 48000 / 1024 is 46.875, so 47 mixes are needed, and the last one may take only 896 of its 1024
  // frames.
  EXPECT_EQ(mixes, (48000 + kBlock - 1) / kBlock);
  EXPECT_EQ(Position(1), 48000u);
  // Finished, still listed until the next update.
  EXPECT_TRUE(Recording_(1));
  // One more captured block must not move the position or write past the end of the sound.
  CaptureAndMix();
  EXPECT_EQ(Position(1), 48000u);
  // The mix only marks the end; it is the update that drops the recording and stops the device,
  // hence the stop count of 1 after it.
  ASSERT_EQ(AudioSystemUpdate(system_), kAudioOk);
  EXPECT_FALSE(Recording_(1));
  EXPECT_EQ(device.stops, 1);
  const std::vector<float> got = Samples(sound);
  for (uint32_t f = 0; f < 48000; ++f) {
    for (int32_t c = 0; c < k.channels; ++c) {
      // Compared for exact equality: with matching rates nothing is interpolated, and the 16-bit
      // and float conversions used here lose nothing on the way.
      ASSERT_EQ(got[f * k.channels + c], static_cast<float>(device.DeviceValue(f, c))) << "frame " << f << " channel " << c;
    }
  }
  AudioSoundRelease(sound);
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordingCopies,
                         ::testing::Values(CopyCase{"Sine16To16Mono", kSampleFormatPcm16, kSampleFormatPcm16, 1, false},
                                           CopyCase{"Ramp16ToFloatStereo", kSampleFormatPcm16, kSampleFormatFloat, 2, true},
                                           CopyCase{"SineFloatToFloatStereo", kSampleFormatFloat, kSampleFormatFloat, 2, false},
                                           CopyCase{"Ramp16To16Stereo", kSampleFormatPcm16, kSampleFormatPcm16, 2, true}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST_F(Recording, ALoopingRecordingWrapsAndKeepsWriting) {
  Init();
  AudioSound* sound = UserSound(kSampleFormatFloat, 1, 48000, 4800);
  ASSERT_EQ(AudioSystemRecordStart(system_, 0, sound, true), kAudioOk);
  // 10000 frames exceed both the sound's 4800 and the device ring's 8192, so the wrap is exercised
  // on the writing side and on the reading side.
  for (int i = 0; i < 10; ++i) CaptureAndMix(1000);  // 10000 frames
  ASSERT_EQ(AudioSystemUpdate(system_), kAudioOk);
  EXPECT_TRUE(Recording_(0));
  // Two full laps take 9600 frames, which leaves the position at 400.
  EXPECT_EQ(Position(0), 10000u % 4800u);
  const std::vector<float> got = Samples(sound);
  const CaptureScript& device = CaptureOutputScript();
  for (uint32_t f = 0; f < 4800; ++f) {
    // Frames 0 to 399 were overwritten on the third lap and hold device frames 9600 to 9999; the
    // rest still hold the second lap, device frames 5200 to 9599.
    const uint64_t written = f < 400 ? 9600 + f : 4800 + f;  // the last lap
    ASSERT_EQ(got[f], static_cast<float>(device.DeviceValue(written, 0))) << f;
  }
  AudioSoundRelease(sound);
}

TEST_F(Recording, EightBitDeviceBytesAreUnsignedAnd128IsSilence) {
  CaptureScript& device = CaptureOutputScript();
  device.deviceFormat = kSampleFormatPcm8;
  device.source8 = [](uint64_t frame, int32_t channel) {
    // 2000 frames of silence, then a sawtooth that wraps at 256 and so reaches every byte value;
    // frame 2000 of channel 0 is 6000 & 0xFF = 112.
    return static_cast<uint8_t>(frame < 2000 ? 128 : (frame * 3 + static_cast<uint64_t>(channel)) & 0xFF);
  };
  Init();
  AudioSound* sound = UserSound(kSampleFormatFloat, 2, 48000, 4000);
  ASSERT_EQ(AudioSystemRecordStart(system_, 0, sound, false), kAudioOk);
  // Four blocks of 1000 frames fill the 4000-frame sound exactly.
  for (int i = 0; i < 4; ++i) CaptureAndMix(1000);
  const std::vector<float> got = Samples(sound);
  for (uint32_t f = 0; f < 4000; ++f)
    for (int32_t c = 0; c < 2; ++c) {
      // Silence is also checked against a literal zero, so this part doesn't depend on DeviceValue
      // sharing the engine's idea of the midpoint.
      if (f < 2000) {
        ASSERT_EQ(got[f * 2 + c], 0.0f) << f;
      }
      ASSERT_EQ(got[f * 2 + c], static_cast<float>(device.DeviceValue(f, c))) << f;
    }
  AudioSoundRelease(sound);
}

TEST_F(Recording, WithAResamplerOfBlock1024NothingIsReadBefore3072FramesThen2048AreConsumed) {
  CaptureScript& device = CaptureOutputScript();
  device.deviceRate = 48000;
  // With a forced position the ring can be filled in advance and the reported position moved one
  // frame at a time across the threshold.
  device.forcePosition = true;
  Init();
  AudioSound* sound = UserSound(kSampleFormatPcm16, 1, 44100, 44100);
  ASSERT_EQ(AudioSystemRecordStart(system_, 0, sound, false), kAudioOk);
  device.Produce(4096);
  // One frame short of three blocks of 1024. The lock count below shows that the ring wasn't even
  // opened, not merely that nothing was delivered.
  device.forcedPosition = 3071;
  Mix();
  EXPECT_EQ(Position(0), 0u);
  EXPECT_EQ(device.locks, 0);
  // At exactly three blocks, two are consumed and one stays unread. 2048 x 44100 / 48000 is
  // 1881.6, and the integer division gives the expected position of 1881.
  device.forcedPosition = 3072;
  Mix();
  // 2048 device frames make 2048 x 44100 / 48000 sound frames.
  EXPECT_EQ(Position(0), 2048u * 44100u / 48000u);
  AudioSoundRelease(sound);
}

TEST_F(Recording, ADevicePositionBeyondItsRingIsNoNewData) {
  CaptureScript& device = CaptureOutputScript();
  device.forcePosition = true;
  Init();
  AudioSound* sound = UserSound(kSampleFormatPcm16, 1, 48000, 48000);
  ASSERT_EQ(AudioSystemRecordStart(system_, 0, sound, false), kAudioOk);
  device.Produce(3000);
  // Establishes a last good position of 1000, which the bad answers below must leave unchanged.
  device.forcedPosition = 1000;
  Mix();
  ASSERT_EQ(Position(0), 1000u);
  // The first value is 9193, which taken modulo the 8192-frame ring would be 1001 and look like
  // one new frame. It must be rejected for its size, not wrapped. The other two are the largest
  // 32-bit value and the one with only the top bit set.
  for (uint32_t beyond : {device.ringFrames + 1000u + 1u, 0xFFFFFFFFu, 0x80000000u}) {
    device.forcedPosition = beyond;
    Mix();
    EXPECT_EQ(Position(0), 1000u) << beyond;
  }
  // A valid answer resumes the recording from frame 1000, so the bad ones did no lasting harm.
  device.forcedPosition = 2500;
  Mix();
  EXPECT_EQ(Position(0), 2500u);
  AudioSoundRelease(sound);
}

TEST_F(Recording, ADifferentDeviceRateIsResampledToTheSoundsRate) {
  CaptureScript& device = CaptureOutputScript();
  device.deviceRate = 48000;
  device.deviceFormat = kSampleFormatFloat;
  constexpr double kFrequency = 1000.0;
  constexpr double kAmplitude = 0.5;
  device.source = [](uint64_t frame, int32_t channel) {
    return kAmplitude * std::sin(2 * kPi * kFrequency * static_cast<double>(frame) / 48000.0 + 0.3 * channel);
  };
  Init();
  // 48000 to 32000 means a step of 1.5 device frames per sound frame, so every other output frame
  // falls between two input frames.
  AudioSound* sound = UserSound(kSampleFormatFloat, 2, 32000, 32000);
  ASSERT_EQ(AudioSystemRecordStart(system_, 0, sound, false), kAudioOk);
  // The sound needs 48000 device frames, about 47 blocks. The resampler holds some back, so up to
  // 60 blocks are allowed before giving up.
  for (int i = 0; i < 60 && Position(0) < 32000; ++i) CaptureAndMix();
  ASSERT_EQ(Position(0), 32000u);
  const std::vector<float> got = Samples(sound);
  // The linear kernel's error on a sine: A (2 pi f / rate)^2 / 8, plus the
  // float rounding of the 32.32 step.
  const double step = 2 * kPi * kFrequency / 48000.0;
  // With these numbers the step is about 0.131 radians and the bound comes to roughly 0.00108.
  const double bound = kAmplitude * step * step / 8.0 + 1e-5;
  double worst = 0;
  for (uint32_t f = 0; f < 32000; ++f)
    for (int32_t c = 0; c < 2; ++c) {
      // The expected sine is evaluated at the sound's rate, with the same phase per channel as the
      // source. A start offset or a drift in the resampler would therefore push the error over the
      // bound.
      const double want = kAmplitude * std::sin(2 * kPi * kFrequency * f / 32000.0 + 0.3 * c);
      worst = std::max(worst, std::fabs(got[f * 2 + c] - want));
    }
  EXPECT_LT(worst, bound);
  EXPECT_GT(worst, 0.0);  // it did interpolate
  AudioSoundRelease(sound);
}

TEST_F(Recording, StartingOnARecordingDriverReplacesTheOldRecording) {
  Init();
  AudioSound* first = UserSound(kSampleFormatFloat, 1, 48000, 48000);
  AudioSound* second = UserSound(kSampleFormatFloat, 1, 48000, 48000);
  ASSERT_EQ(AudioSystemRecordStart(system_, 0, first, false), kAudioOk);
  CaptureAndMix();
  ASSERT_EQ(Position(0), kBlock);
  ASSERT_EQ(AudioSystemRecordStart(system_, 0, second, false), kAudioOk);
  CaptureOutputScript().produced = 0;
  // The second start closes the device for the old recording before opening it again: one stop,
  // two starts.
  EXPECT_EQ(CaptureOutputScript().stops, 1);
  EXPECT_EQ(CaptureOutputScript().starts, 2);
  EXPECT_EQ(Position(0), 0u);
  CaptureAndMix();
  CaptureAndMix();
  EXPECT_EQ(Position(0), 2 * kBlock);
  // Frame 1034 lies just past the one block the first sound received, so it must still be zero,
  // whereas the second sound has two blocks and holds signal there.
  EXPECT_EQ(Samples(first)[kBlock + 10], 0.0f);  // the first stopped where it was
  EXPECT_NE(Samples(second)[kBlock + 10], 0.0f);
  ASSERT_EQ(AudioSystemRecordStop(system_, 0), kAudioOk);
  EXPECT_FALSE(Recording_(0));
  EXPECT_EQ(AudioSystemRecordStop(system_, 0), kAudioOk);  // nothing to stop
  AudioSoundRelease(first);
  AudioSoundRelease(second);
}

TEST_F(Recording, WithoutDriverIdsOfTheOutputsOwnRecordingsOnTwoDriversStayApart) {
  CaptureOutputScript().driverInfo = false;
  Init();
  AudioSound* a = UserSound(kSampleFormatPcm16, 1, 48000, 4800);
  AudioSound* b = UserSound(kSampleFormatPcm16, 1, 48000, 4800);
  ASSERT_EQ(AudioSystemRecordStart(system_, 0, a, true), kAudioOk);
  ASSERT_EQ(AudioSystemRecordStart(system_, 1, b, true), kAudioOk);
  EXPECT_EQ(CaptureOutputScript().stops, 0);  // the second did not replace the first
  ASSERT_EQ(AudioSystemRecordStop(system_, 1), kAudioOk);
  EXPECT_TRUE(Recording_(0));
  EXPECT_FALSE(Recording_(1));
  AudioSoundRelease(a);
  AudioSoundRelease(b);
}

TEST_F(Recording, ReleasingTheSoundEndsItsRecording) {
  Init();
  AudioSound* sound = UserSound(kSampleFormatPcm16, 1, 48000, 48000);
  // Looping, so the recording would never finish by reaching the sound's end, and only the release
  // can have ended it.
  ASSERT_EQ(AudioSystemRecordStart(system_, 0, sound, true), kAudioOk);
  CaptureAndMix();
  ASSERT_EQ(AudioSoundRelease(sound), kAudioOk);
  EXPECT_FALSE(Recording_(0));
  CaptureAndMix();  // nothing writes into the freed sound
}

struct DeviceCase {
  const char* name;
  uint32_t ringFrames;
  int32_t rate;
  int32_t format;
};

// Feeds the engine device answers it must not use for sizing buffers or computing steps, one bad
// answer per case.
class HostileDevices : public Recording, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(HostileDevices, AnswersThatWouldSizeReadsWronglyAreRefusedAndNothingIsLeft) {
  const DeviceCase& k = GetParam();
  CaptureScript& device = CaptureOutputScript();
  device.ringFrames = k.ringFrames;
  device.deviceRate = k.rate;
  device.deviceFormat = k.format;
  Init();
  AudioSound* sound = UserSound(kSampleFormatPcm16, 1, 48000, 4800);
  EXPECT_EQ(AudioSystemRecordStart(system_, 0, sound, false), kAudioUnsupported);
  EXPECT_FALSE(Recording_(0));
  // The device's own start had already succeeded when the answers were examined, so the refusal
  // has to be paired with exactly one stop.
  EXPECT_EQ(device.stops, 1);  // what was opened was closed
  AudioSoundRelease(sound);
}

// Each row spoils one answer and leaves the others usable; the ring and the upper rate sit one
// past their limits. The low rate is negative because 0 in the script means the sound's own rate
// is kept.
INSTANTIATE_TEST_SUITE_P(Answers, HostileDevices,
                         ::testing::Values(DeviceCase{"RingTooLong", kRecordMaxDeviceFrames + 1, 0, kSampleFormatPcm16},
                                           DeviceCase{"RateBelowOne", 8192, -5, kSampleFormatPcm16},
                                           DeviceCase{"RateTooHigh", 8192, kRecordMaxRate + 1, kSampleFormatPcm16},
                                           DeviceCase{"NotPcm", 8192, 0, 7}),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

TEST_F(Recording, AFailedStartReturnsTheOutputsErrorAndLeavesNothing) {
  // This code differs from the engine's own refusals tested above, so getting it back shows that
  // the output's error is passed on unchanged.
  CaptureOutputScript().startResult = kAudioFileNotFound;
  Init();
  AudioSound* sound = UserSound(kSampleFormatPcm16, 1, 48000, 4800);
  EXPECT_EQ(AudioSystemRecordStart(system_, 0, sound, false), kAudioFileNotFound);
  EXPECT_FALSE(Recording_(0));
  AudioSoundRelease(sound);
}

TEST_F(Recording, ClosingTheSystemStopsEveryRecording) {
  Init();
  AudioSound* a = UserSound(kSampleFormatPcm16, 1, 48000, 4800);
  // This sound's rate differs from the 48000 set for the device below, so closing has to deal with
  // one recording that resamples and one that doesn't.
  AudioSound* b = UserSound(kSampleFormatPcm16, 1, 44100, 4800);
  ASSERT_EQ(AudioSystemRecordStart(system_, 0, a, true), kAudioOk);
  // Set after the first start, because the rate is read when a recording begins and so affects
  // only the second one.
  CaptureOutputScript().deviceRate = 48000;
  ASSERT_EQ(AudioSystemRecordStart(system_, 1, b, true), kAudioOk);
  CaptureAndMix();
  // Neither recording is stopped and neither sound is released by the test, so the close must do
  // the stopping, and the pool check in TearDown covers what remains.
  ASSERT_EQ(AudioSystemClose(system_), kAudioOk);
  EXPECT_EQ(CaptureOutputScript().stops, 2);
}

}  // namespace
}  // namespace orrery::recording_tests
