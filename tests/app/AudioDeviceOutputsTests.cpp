// The engine's sound-device outputs over SDL2, with SDL's drivers that need
// no sound card: "disk" writes what the device plays into a raw file,
// "dummy" plays it nowhere.
#include "app/wiring/AudioDeviceOutputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/platform/AudioOutputDevice.h"
#include "app/wiring/AudioEngineServices.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/TestDspUnits.h"
#include "audio/engine/io/AudioFileAccess.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::audio_device_outputs_tests {
namespace {

using testing::TestSine;

// Plays two sine units through a real engine system and judges the device outputs by the samples
// written, the units' read counts and the mixer clock. A test first sets SDL's variables, because
// the driver is picked when StartOn initialises the system; Activate then makes the sines audible,
// and the test polls until the audio thread has done enough work. Close releases the units before
// the system. The sine states are shared with that thread, so they live in the fixture, which
// outlasts the units. Capture runs the other way, from a file into a user sound.
constexpr uint32_t kBlock = 1024;

// Sets an environment variable for the test and puts the old value back.
class ScopedVariable {
 public:
  // Keeps the name pointer without copying it, so the text must outlive this object; the tests
  // pass literals.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      // Copied at once, because the setenv below may invalidate the pointer getenv returned.
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    // The flag separates a variable that was unset from one that was set but empty; the first must
    // be removed again, not set to "".
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

class AudioDeviceOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random folder name keeps test processes running at the same time from sharing raw files.
    std::random_device random;
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("device-outputs-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    // Each test picks SDL's driver afresh.
    StopAudioDevices();
    InstallAudioEngineServices();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
  }
  void TearDown() override {
    // Close sets the pointer to null, so this releases only for tests that end without calling it,
    // including those stopped by a failed assertion.
    if (system_ != nullptr) {
      EXPECT_EQ(system_->Release(), kAudioOk);
    }
    StopAudioDevices();
    // These hooks are global to the process, so they are cleared once the system that uses them is
    // gone.
    SetAudioDeviceCountProbe(nullptr);
    SetAudioFileFunctions(nullptr);
    SetPlatformOutputDescriptions(nullptr, nullptr);
    ResetDeviceCountMemory();
    std::filesystem::remove_all(folder_);
  }
  // The system on an output type, float stereo at 48 kHz in 1024-frame
  // blocks, with two sines connected to its mixing target but not yet
  // active.
  void StartOn(int32_t type) {
    // Format, block size and output type are all chosen before Init, which starts the output with
    // them. One block of 1024 frames at 48000 Hz lasts about 21.3 ms.
    ASSERT_EQ(system_->SetSoftwareFormat(48000, kSampleFormatFloat, 0, 0, 1), kAudioOk);
    ASSERT_EQ(system_->SetDspBufferSize(kBlock, 4), kAudioOk);
    ASSERT_EQ(system_->SetOutput(type), kAudioOk);
    ASSERT_EQ(system_->Init(8, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
    // The amplitudes add up to at most 0.55, so the mix stays within full scale, and the differing
    // frequencies make a missing sine show in the samples.
    low_.frequency = 440.0;
    low_.amplitude = 0.3;
    high_.frequency = 1000.0;
    high_.amplitude = 0.25;
    DspNode* head = nullptr;
    DspNode* target = nullptr;
    ASSERT_EQ(system_->GetDspHead(&head), kAudioOk);
    // The mixing target is input 0 of the head unit; the sines are connected there, not to the
    // head itself.
    ASSERT_EQ(head->GetInput(0, &target, nullptr, true), kAudioOk);
    TestSine* states[2] = {&low_, &high_};
    for (int i = 0; i < 2; ++i) {
      const AudioDspPublicDescription d = testing::TestSineDescription(states[i]);
      ASSERT_EQ(system_->CreateDsp(&d, &units_[i]), kAudioOk);
      ASSERT_EQ(target->Connect(units_[i], true, nullptr, nullptr, true), kAudioOk);
    }
  }
  // Both sines start with the same block: the device's thread mixes under
  // the mixer lock.
  void Activate() {
    // The scope holds the lock across both calls, so no block can be mixed with only one sine
    // active.
    AudioLockScope mixer(system_->GetMixerLock());
    for (DspNode* unit : units_) ASSERT_EQ(unit->SetActive(true), kAudioOk);
  }
  // Watching one sine is enough, since both are activated under the same lock and feed the same
  // target.
  void WaitForReads(int32_t reads) {
    while (low_.reads.load() < reads) SleepMs(1);
  }
  uint64_t Clock() const {
    uint32_t high = 0, low = 0;
    system_->GetDspClock(&high, &low);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (static_cast<uint64_t>(high) << 32) | low;
  }
  // Units go before the system that made them. Null entries are skipped, and the pointers are
  // cleared so that TearDown does not release the system again.
  void Close() {
    for (DspNode* unit : units_) {
      if (unit != nullptr) {
        EXPECT_EQ(AudioDspRelease(unit), kAudioOk);
      }
    }
    units_[0] = units_[1] = nullptr;
    EXPECT_EQ(system_->Release(), kAudioOk);
    system_ = nullptr;
  }

  std::filesystem::path folder_;
  AudioSystem* system_ = nullptr;
  TestSine low_;
  TestSine high_;
  DspNode* units_[2] = {};
};

// The order of registration is part of the check: index 0 is the pull output with polling 0, index
// 1 the queue-fed one with polling 1. Comparing a function pointer shows that the entry is the
// expected description and not just one with the same type id.
TEST_F(AudioDeviceOutputs, TheShellInstallsBothDeviceOutputsIntoTheEngine) {
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);
  AudioOutputDescription* first = nullptr;
  AudioOutputDescription* second = nullptr;
  int32_t handle = 0;
  ASSERT_EQ(registry->GetOutputHandle(0, &handle), kAudioOk);
  ASSERT_EQ(registry->FindOutput(handle, &first), kAudioOk);
  ASSERT_EQ(registry->GetOutputHandle(1, &handle), kAudioOk);
  ASSERT_EQ(registry->FindOutput(handle, &second), kAudioOk);
  EXPECT_EQ(first->typeId, kOutputTypeDevice);
  EXPECT_EQ(first->init, GetDevicePullOutputDescription()->init);
  EXPECT_EQ(first->polling, 0);
  EXPECT_EQ(second->typeId, kOutputTypeSecondDevice);
  EXPECT_EQ(second->lock, GetDeviceQueueOutputDescription()->lock);
  EXPECT_EQ(second->polling, 1);
}

TEST_F(AudioDeviceOutputs, TheDiskDriversFileHoldsWhatTheAudioThreadMixed) {
  const std::string raw = (folder_ / "device.raw").string();
  ScopedVariable driver("SDL_AUDIODRIVER", "disk");
  ScopedVariable file("SDL_DISKAUDIOFILE", raw);
  // With no delay the disk driver writes as fast as it is fed, so the test need not wait in real
  // time.
  ScopedVariable delay("SDL_DISKAUDIODELAY", "0");
  StartOn(kOutputTypeDevice);
  Activate();
  // Eight blocks are read but only six compared, which leaves room for blocks mixed but not yet
  // written when the device closes.
  WaitForReads(8);
  // Closing comes before reading, so the file is no longer being written.
  Close();

  std::ifstream in(raw, std::ios::binary);
  ASSERT_TRUE(in.good());
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A frame is two floats, 8 bytes; the division drops an incomplete frame at the end, so 8196
  // bytes count as 1024 frames.
  const size_t frames = bytes.size() / (2 * sizeof(float));
  std::vector<float> samples(frames * 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  // Silence until the sines became active; both start at 0, so the sound
  // begins one frame before the first sample that is not 0.
  size_t first = 0;
  while (first < frames && samples[first * 2] == 0.0f) ++first;
  ASSERT_LT(first, frames);
  // Keeps the subtraction below from wrapping around, as size_t has no negative values.
  ASSERT_GE(first, 1u);
  const size_t start = first - 1;
  const size_t checked = 6 * kBlock;
  ASSERT_GE(frames, start + checked);
  // Compares 6144 frames, 128 ms, so a lost, repeated or reordered block would shift the phase and
  // fail.
  for (size_t n = 0; n < checked; ++n) {
    const double expected = low_.Expected(n) + high_.Expected(n);
    for (size_t c = 0; c < 2; ++c) {
      ASSERT_NEAR(samples[(start + n) * 2 + c], expected, 1e-6) << "frame " << n << " channel " << c;
    }
  }
}

TEST_F(AudioDeviceOutputs, OnTheDummyDriverTheAudioThreadMixesAndTheClockAdvances) {
  ScopedVariable driver("SDL_AUDIODRIVER", "dummy");
  StartOn(kOutputTypeDevice);
  Activate();
  while (Clock() < 4 * kBlock) SleepMs(1);
  // The clock can advance on silence alone; the reads prove that the sines were pulled as well.
  WaitForReads(2);
  Close();
}

TEST_F(AudioDeviceOutputs, TheQueueFedOutputIsFedByTheEnginesThread) {
  ScopedVariable driver("SDL_AUDIODRIVER", "dummy");
  StartOn(kOutputTypeSecondDevice);
  Activate();
  // The device takes the ring of silence first; the feed then refills
  // every block it has played.
  while (Clock() < 8 * kBlock) SleepMs(1);
  WaitForReads(2);
  // The engine's thread mixes whole blocks, so the clock stands on a multiple of 1024 whenever it
  // is read.
  EXPECT_EQ(Clock() % kBlock, 0u);
  Close();
}

TEST_F(AudioDeviceOutputs, ACallbackOutputRefusesBadLayoutsBeforeOpening) {
  ScopedVariable driver("SDL_AUDIODRIVER", "dummy");
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);
  AudioOutput* output = nullptr;
  // The instance is made straight from its description, and StartOn is not used, so init can be
  // called with values of the test's choosing.
  ASSERT_EQ(registry->CreateOutputInstance(GetDevicePullOutputDescription(), &output), kAudioOk);
  int32_t rate = 48000, mode = 2;
  int32_t format = kSampleFormatPcm16;
  // Captures by reference, so changing format between calls changes what the next init receives.
  auto init = [&](int32_t channels, int32_t block) {
    return output->description.init(&output->state, 0, 0, &rate, channels, &format, &mode, block, 4, 0, 0, nullptr);
  };
  EXPECT_EQ(init(17, 1024), kAudioInvalidArgument);
  EXPECT_EQ(init(0, 1024), kAudioInvalidArgument);
  EXPECT_EQ(init(2, 0), kAudioInvalidArgument);
  // 0x10000 is 65536, one more than SDL's 16-bit sample count can hold.
  EXPECT_EQ(init(2, 0x10000), kAudioInvalidArgument);
  // The layout is valid again, so only the format can cause this refusal, and it has its own
  // result code.
  format = kSampleFormatPcm24;
  EXPECT_EQ(init(2, 1024), kAudioUnsupported);
  format = kSampleFormatPcm16;
  // The same instance still opens after five refusals; only this successful init is paired with a
  // close.
  EXPECT_EQ(init(2, 1024), kAudioOk);
  output->description.closeOld(&output->state);
  DestroyOutputInstance(output);
}

// ---------------------------------------------------------------- capture

// A mono 16-bit user sound of `frames` frames at `rate`.
AudioSound* RecordableSound(AudioSystem* system, int32_t rate, uint32_t frames) {
  AudioExtendedInfo info;
  info.format = kSampleFormatPcm16;
  info.channels = 1;
  info.defaultFrequency = rate;
  // The length is in bytes: one channel of 2-byte samples, so 44100 frames make 88200.
  info.length = frames * 2;
  AudioSound* sound = nullptr;
  // A fatal assertion cannot be used in a function that returns a value; on failure the sound may
  // be null. The caller releases it.
  EXPECT_EQ(system->CreateSound(nullptr, kModeOpenUser, &info, &sound), kAudioOk);
  return sound;
}

// SDL's disk driver captures from a raw file: the test writes two seconds of
// a 16-bit sine into it, records one second through the device output's
// record driver while the same output plays, and the sound holds exactly the
// file's first second.
TEST_F(AudioDeviceOutputs, TheDiskDriversCaptureFileIsRecordedIntoASound) {
  constexpr int32_t kRate = 44100;
  const std::string in = (folder_ / "capture.raw").string();
  // Two seconds of input for one second of recording, so the file cannot run out before the sound
  // is full.
  std::vector<int16_t> sine(2 * kRate);
  for (size_t n = 0; n < sine.size(); ++n)
    sine[n] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2 * 3.14159265358979323846 * 440.0 * n / kRate)));
  {
    // The inner block ends the stream's life, which flushes and closes the file before the device
    // opens it.
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(sine.data()), static_cast<std::streamsize>(sine.size() * 2));
  }
  ScopedVariable driver("SDL_AUDIODRIVER", "disk");
  ScopedVariable file("SDL_DISKAUDIOFILE", (folder_ / "played.raw").string());
  ScopedVariable input("SDL_DISKAUDIOFILEIN", in);
  StartOn(kOutputTypeDevice);
  int32_t count = 0;
  ASSERT_EQ(system_->GetRecordNumDrivers(&count), kAudioOk);
  ASSERT_GE(count, 1);
  char name[256] = {};
  int32_t id[4] = {};
  ASSERT_EQ(system_->GetRecordDriverInfo(0, name, sizeof name, id), kAudioOk);
  EXPECT_NE(name[0], '\0');
  AudioSound* sound = RecordableSound(system_, kRate, kRate);
  ASSERT_NE(sound, nullptr);
  // Without looping, recording stops at the end of the sound, so the position settles at 44100
  // instead of wrapping to 0.
  ASSERT_EQ(system_->RecordStart(0, sound, false), kAudioOk);
  uint32_t position = 0;
  // Polls at most 1000 times with 10 ms sleeps, so a stalled capture fails after about ten seconds
  // instead of hanging.
  for (int i = 0; i < 1000 && position < static_cast<uint32_t>(kRate); ++i) {
    SleepMs(10);
    ASSERT_EQ(system_->GetRecordPosition(0, &position), kAudioOk);
  }
  ASSERT_EQ(position, static_cast<uint32_t>(kRate));
  ASSERT_EQ(system_->Update(), kAudioOk);
  // Starts as true, so the false expected below must have been written by the call.
  bool recording = true;
  ASSERT_EQ(system_->IsRecording(0, &recording), kAudioOk);
  EXPECT_FALSE(recording);
  void* first = nullptr;
  void* second = nullptr;
  uint32_t a = 0;
  uint32_t b = 0;
  // Offset and length are in bytes. Locking the whole sound from 0 does not wrap, so the first
  // piece holds all 88200 bytes.
  ASSERT_EQ(AudioSoundLock(sound, 0, kRate * 2, &first, &second, &a, &b), kAudioOk);
  ASSERT_EQ(a, static_cast<uint32_t>(kRate * 2));
  std::vector<int16_t> got(kRate);
  std::memcpy(got.data(), first, a);
  EXPECT_EQ(AudioSoundUnlock(sound, first, second, a, b), kAudioOk);
  // Exact equality holds because file and sound share rate, format and channel count, even though
  // playback runs at 48000 Hz.
  for (int32_t n = 0; n < kRate; ++n) ASSERT_EQ(got[n], sine[n]) << "frame " << n;
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
  Close();
}

TEST_F(AudioDeviceOutputs, CaptureIndicesBeyondTheDriversListAreRefused) {
  ScopedVariable driver("SDL_AUDIODRIVER", "dummy");
  StartOn(kOutputTypeDevice);
  int32_t count = 0;
  ASSERT_EQ(system_->GetRecordNumDrivers(&count), kAudioOk);
  AudioSound* sound = RecordableSound(system_, 44100, 4410);
  // Valid indices end at count - 1, so count is the first one refused, even when the list is
  // empty.
  EXPECT_EQ(system_->RecordStart(count, sound, false), kAudioInvalidArgument);
  EXPECT_EQ(system_->RecordStart(-1, sound, false), kAudioInvalidArgument);
  // Starts at 1 so that the 0 checked below shows the refused call clearing its output.
  uint32_t caps = 1;
  int32_t low = 0;
  int32_t high = 0;
  EXPECT_EQ(system_->GetRecordDriverCaps(count, &caps, &low, &high), kAudioInvalidArgument);
  EXPECT_EQ(caps, 0u);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
  Close();
}

}  // namespace
}  // namespace orrery::audio_device_outputs_tests
