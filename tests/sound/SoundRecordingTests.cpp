// Recording through the sound manager, on the engine tests' capture output
// (record drivers over a synthetic source): device names made unique,
// nothing without the user's audio-capture grant, the refused lengths and
// rates, and the recorded clip, a run-time clip whose samples are the
// device's.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "audio/SoundAsset.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/output/CaptureOutput.h"
#include "audio/engine/system/AudioSystem.h"
#include "content/ContentToolStartup.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/content/CaptureAuthorization.h"

namespace orrery::sound_recording_tests {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Frames captured, and then mixed, in one CaptureAndMix step.
constexpr uint32_t kBlock = 1024;

// Shared by all tests of the process, because the hook is a plain function without state; a test
// clears it before listening.
std::vector<std::string>& Reports() {
  static std::vector<std::string> texts;
  return texts;
}
void ListenReport(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
  Reports().push_back(text.CStr());
}

// A grant takes two steps: a request must be made before Answer can accept it. The request handed
// back is released here, and a null one is skipped.
void GrantAudioCapture() {
  bool alreadyPending = false;
  CaptureAccessRequest* request = GetCaptureAuthorization().Request(kCaptureAccessAudio, alreadyPending);
  GetCaptureAuthorization().Answer(true);
  if (request != nullptr) request->Release();
}

// The process-wide record back to nothing granted.
void ForgetCaptureGrants() {
  GetCaptureAuthorization().Reset();
  GetCaptureAuthorization() = CaptureAuthorization{};
}

// Gives each test its own manager and engine on the scripted capture output. The script, the
// output choice, the manager slot and the grants are process-wide, so SetUp and TearDown put them
// back around every test.
class SoundRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    ForgetCaptureGrants();
    // Drops what an earlier test scripted, such as its driver names, before the source is set.
    ResetCaptureOutputScript();
    // The same 440 Hz tone for every channel; its peak of 0.6 stays below full scale, so clipping
    // does not alter the samples that are compared later.
    CaptureOutputScript().source = [](uint64_t frame, int32_t) {
      return 0.6 * std::sin(2 * kPi * 440.0 * static_cast<double>(frame) / 48000.0);
    };
    SoundOutputChoice choice;
    choice.initFlags = kAudioInitStreamsInUpdate;
    choice.prepare = [](AudioSystem* system) {
      const AudioResult result = SelectCaptureOutput(system);
      if (result != kAudioOk) return result;
      return system->SetSoftwareFormat(48000, kSampleFormatFloat, 0, 0, 1);
    };
    // Set before the manager is produced and loaded, since the engine exists once AfterLoad has
    // run and is to use this output.
    SoundSystemManager::SetOutputChoice(choice);
    manager_ = ProduceObjectOfClass<SoundSystemManager>();
    SetManagerByIndex(kManagerSlotSoundSystem, manager_);
    manager_->AfterLoad(0);
    ASSERT_NE(manager_->GetSystem(), nullptr);
  }
  void TearDown() override {
    SetReportListenerHook(nullptr);
    // A clip still held is destroyed while the engine that owns its sound is running; the engine
    // goes next, and the manager last, after its slot has been cleared.
    if (clip_ != nullptr) DestroyObjectAndFree(clip_);
    manager_->ShutdownEngine();
    SetManagerByIndex(kManagerSlotSoundSystem, nullptr);
    DestroyObjectAndFree(manager_);
    SoundSystemManager::SetOutputChoice(SoundOutputChoice{});
    ForgetCaptureGrants();
  }
  // The device captures a block, then the output mixes one (the recording
  // copies what arrived).
  void CaptureAndMix() {
    // Produce must come first: the mix copies only what the device has already captured. Each call
    // therefore moves a recording on by kBlock frames.
    CaptureOutputScript().Produce(kBlock);
    std::vector<float> block(kBlock * 2);
    AudioOutput* output = manager_->GetSystem()->GetOutput();
    ASSERT_EQ(AudioOutput::Mix(&output->state, block.data(), kBlock), kAudioOk);
  }

  SoundSystemManager* manager_ = nullptr;
  // Owned by the fixture once set, and destroyed in TearDown. A test that destroys the clip itself
  // must set this back to null.
  SoundAsset* clip_ = nullptr;
};

// Both lists run in driver order and have the same length, so a name's place in listed is also the
// device index expected for it.
struct NamesCase {
  const char* name;
  std::vector<std::string> reported;
  std::vector<std::string> listed;
};

class RecordDeviceNames : public SoundRecording, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(RecordDeviceNames, ClashingNamesGetTheCountOfEarlierClashes) {
  const NamesCase& c = GetParam();
  // The driver count matches the reported names, which keeps the index passed to the callback
  // within the list.
  CaptureOutputScript().drivers = static_cast<int32_t>(c.reported.size());
  CaptureOutputScript().deviceName = [&c](int32_t index) { return c.reported[static_cast<size_t>(index)]; };
  GrantAudioCapture();
  EXPECT_EQ(manager_->GetRecordDevices(), c.listed);
  for (size_t i = 0; i < c.listed.size(); ++i) EXPECT_EQ(manager_->GetRecordDeviceIndex(c.listed[i]), static_cast<int32_t>(i));
  // An unknown name gives 0, which is also the index of the first device, and not a negative
  // value.
  EXPECT_EQ(manager_->GetRecordDeviceIndex("no such device"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RecordDeviceNames,
    ::testing::Values(NamesCase{"AllDifferent", {"Headset", "Line in"}, {"Headset", "Line in"}},
                      NamesCase{"ThreeAlike", {"USB mic", "USB mic", "USB mic"}, {"USB mic", "USB mic 1", "USB mic 2"}},
                      NamesCase{"ClashAfterAnother", {"Mic", "Camera", "Mic"}, {"Mic", "Camera", "Mic 1"}},
                      // The numbered name is itself taken: the count goes on.
                      NamesCase{"NumberedNameTaken", {"Mic", "Mic 1", "Mic"}, {"Mic", "Mic 1", "Mic 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundRecording, WithoutTheAudioCaptureGrantNothingIsListedOrRecorded) {
  // A video grant is not enough.
  bool alreadyPending = false;
  CaptureAccessRequest* request = GetCaptureAuthorization().Request(kCaptureAccessVideo, alreadyPending);
  GetCaptureAuthorization().Answer(true);
  if (request != nullptr) request->Release();
  EXPECT_TRUE(manager_->GetRecordDevices().empty());
  // The arguments are device, loop, seconds and rate. They are valid here, so the missing grant
  // alone accounts for the null clip.
  EXPECT_EQ(manager_->StartRecording(0, false, 1, 48000), nullptr);
  EXPECT_FALSE(manager_->IsRecording(0));
  // No start reached the device: the refusal comes before the driver is touched.
  EXPECT_EQ(CaptureOutputScript().starts, 0);
  GrantAudioCapture();
  EXPECT_EQ(manager_->GetRecordDevices().size(), 2u);
}

// The reportPart is a piece of the one expected report; it tells which argument was refused.
struct RefusalCase {
  const char* name;
  int32_t seconds;
  int32_t frequency;
  const char* reportPart;
};

class RecordingRefusals : public SoundRecording, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RecordingRefusals, GiveNoClipAndOneReport) {
  const RefusalCase& c = GetParam();
  GrantAudioCapture();
  Reports().clear();
  SetReportListenerHook(&ListenReport);
  EXPECT_EQ(manager_->StartRecording(0, false, c.seconds, c.frequency), nullptr);
  SetReportListenerHook(nullptr);
  // Fatal on purpose, because the next line reads the first report.
  ASSERT_EQ(Reports().size(), 1u) << ::testing::PrintToString(Reports());
  EXPECT_NE(Reports()[0].find(c.reportPart), std::string::npos) << Reports()[0];
  EXPECT_EQ(CaptureOutputScript().starts, 0);
  EXPECT_FALSE(manager_->IsRecording(0));
}

// At 48000 Hz a 16-bit mono second takes 96000 bytes. 44739 seconds make 4294944000, which still
// fits 32 bits; 44740 make 4295040000, past the limit of 4294967295. A 32-bit product would wrap
// to 72704 there, and to 4294871296 for INT_MAX seconds, and both would look acceptable, so the
// length has to be computed wider.
INSTANTIATE_TEST_SUITE_P(Arguments, RecordingRefusals,
                         ::testing::Values(RefusalCase{"ZeroSeconds", 0, 48000, "length"},
                                           RefusalCase{"NegativeSeconds", -3, 48000, "length"},
                                           RefusalCase{"ZeroRate", 1, 0, "rate"},
                                           RefusalCase{"NegativeRate", 2, -44100, "rate"},
                                           // 2 bytes x seconds x rate beyond the engine's 32-bit length.
                                           RefusalCase{"LongerThanTheEngineHolds", INT_MAX, 48000, "too long"},
                                           RefusalCase{"JustTooLong", 44740, 48000, "too long"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundRecording, TheRecordedClipHoldsTheDevicesSamples) {
  GrantAudioCapture();
  const std::vector<std::string> devices = manager_->GetRecordDevices();
  ASSERT_EQ(devices.size(), 2u);
  // The second device is used, so that device 0 can show below that only the chosen one is
  // recording.
  const int32_t device = manager_->GetRecordDeviceIndex(devices[1]);
  ASSERT_EQ(device, 1);
  int32_t minimum = 0;
  int32_t maximum = 0;
  ASSERT_TRUE(manager_->GetRecordDeviceCaps(device, &minimum, &maximum));
  EXPECT_EQ(minimum, CaptureOutputScript().minimumRate);
  EXPECT_EQ(maximum, CaptureOutputScript().maximumRate);
  clip_ = manager_->StartRecording(device, false, 1, 48000);
  ASSERT_NE(clip_, nullptr);
  EXPECT_NE(clip_->GetInstanceId(), 0);
  // The run-time clip is entered in the instance-id table and can be found by id like a loaded
  // object.
  EXPECT_EQ(FindObjectByIdLocked(clip_->GetInstanceId()), clip_);
  EXPECT_STREQ(clip_->GetName(), kRecordedClipName);
  EXPECT_EQ(clip_->loadState, 0);
  EXPECT_EQ(clip_->GetChannelCount(), 1);
  EXPECT_EQ(clip_->GetFrequency(), 48000);
  EXPECT_EQ(clip_->sampleFormat, 2);
  EXPECT_EQ(clip_->GetLengthSamples(), 48000u);
  void* owner = nullptr;
  // The engine sound carries a pointer back to its clip as user data.
  AudioSoundGetUserData(clip_->GetSound(), &owner);
  EXPECT_EQ(owner, clip_);
  EXPECT_TRUE(manager_->IsRecording(device));
  EXPECT_FALSE(manager_->IsRecording(0));
  // Ten blocks are 10240 frames, well within the clip's 48000, so the position has not reached the
  // end.
  for (int i = 0; i < 10; ++i) CaptureAndMix();
  const uint32_t position = manager_->GetRecordPosition(device);
  EXPECT_EQ(position, 10 * kBlock);
  // The clip is mono, so one float per frame is enough.
  std::vector<float> samples(position);
  clip_->GetData(samples.data(), position, 0);
  // Compared for exact equality: clip and source both run at 48000 Hz, and recording began before
  // the first Produce, so clip frame f is device frame f.
  for (uint32_t f = 0; f < position; ++f)
    ASSERT_EQ(samples[f], static_cast<float>(CaptureOutputScript().DeviceValue(f, 0))) << "frame " << f;
  manager_->StopRecording(device);
  EXPECT_FALSE(manager_->IsRecording(device));
  // The clip plays what it recorded.
  const AudioChannelHandle channel = clip_->CreateChannel(nullptr);
  EXPECT_NE(channel, 0u);
}

TEST_F(SoundRecording, ReleasingTheClipEndsItsRecording) {
  GrantAudioCapture();
  clip_ = manager_->StartRecording(0, true, 2, 16000);
  ASSERT_NE(clip_, nullptr);
  // Two seconds at 16000 Hz; the length follows the requested rate, not the 48000 of the output.
  EXPECT_EQ(clip_->GetLengthSamples(), 32000u);
  CaptureAndMix();
  EXPECT_TRUE(manager_->IsRecording(0));
  // Destroyed while still recording, with no StopRecording call: the clip's destruction has to end
  // the recording itself.
  DestroyObjectAndFree(clip_);
  // Keeps TearDown from destroying the clip a second time.
  clip_ = nullptr;
  EXPECT_FALSE(manager_->IsRecording(0));
  // Another block after the destruction: a recording still attached would now copy into a sound
  // that is gone.
  CaptureAndMix();
  EXPECT_EQ(manager_->GetRecordPosition(0), 0u);
}

}  // namespace
}  // namespace orrery::sound_recording_tests
