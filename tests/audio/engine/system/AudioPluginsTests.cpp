/*
 * Drives the audio system's plugin registry, output selection and driver handling, and checks both
 * the results and the output callbacks they lead to. Each test gets a newly created system;
 * several then register a scripted recording output whose call list shows what was asked and in
 * what order. That script is shared state, so it is reset before each test and its call list is
 * cleared just before the step being watched. Output and driver are chosen first, and Init then
 * opens the output; after that a change of output is refused, while a change of driver reopens it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingOutput.h"
#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::audio_plugins_tests {
namespace {

// Brackets every test with a leak check: the pool's byte count is taken before Create and must be
// the same after Release, and the global init count must be back at 0.
class AudioPluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRecordingScript();
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
  }
  void TearDown() override {
    EXPECT_EQ(system_->Release(), kAudioOk);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
    EXPECT_EQ(GetAudioEngineGlobals().GetInitCount(), 0);
  }
  // Registers the recording output and selects it.
  void UseRecordingOutput(bool newerForms = true) {
    // These assertions return from this helper only; the calling test goes on even if registering
    // or selecting failed.
    PluginRegistry* registry = nullptr;
    ASSERT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);
    AudioOutputDescription d = RecordingOutputDescription(newerForms);
    ASSERT_EQ(registry->RegisterOutput(&d, nullptr), kAudioOk);
    ASSERT_EQ(system_->SetOutput(kRecordingOutputType), kAudioOk);
  }
  uint64_t poolBefore_ = 0;
  AudioSystem* system_ = nullptr;
};

// Handles come from one counter shared by all plugin kinds, so the three lists together pin the
// registration order: outputs 1 to 5, nine codecs 6 to 14, ten DSP units 15 to 24 and the last
// codec 25.
TEST_F(AudioPluginsTest, LoadPluginsRegistersTheBuiltinsInOrder) {
  ASSERT_EQ(system_->LoadPlugins(), kAudioOk);
  EXPECT_TRUE(system_->ArePluginsLoaded());
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);

  std::vector<int32_t> outputTypes, outputHandles, polling;
  int32_t count = 0;
  ASSERT_EQ(registry->GetNumOutputs(&count), kAudioOk);
  for (int32_t i = 0; i < count; ++i) {
    int32_t handle = 0;
    AudioOutputDescription* d = nullptr;
    ASSERT_EQ(registry->GetOutputHandle(i, &handle), kAudioOk);
    ASSERT_EQ(registry->FindOutput(handle, &d), kAudioOk);
    outputTypes.push_back(d->typeId);
    outputHandles.push_back(handle);
    polling.push_back(d->polling);
  }
  // Two device outputs first, then the writer, the clocked silent (polling)
  // and the silent output.
  EXPECT_EQ(outputTypes, (std::vector<int32_t>{6, 3, 5, 2, 4}));
  EXPECT_EQ(outputHandles, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(polling, (std::vector<int32_t>{0, 0, 0, 1, 0}));

  std::vector<int32_t> codecTypes, codecHandles;
  std::vector<uint32_t> priorities, units;
  ASSERT_EQ(registry->GetNumCodecs(&count), kAudioOk);
  for (int32_t i = 0; i < count; ++i) {
    int32_t handle = 0;
    AudioCodecDescription* d = nullptr;
    ASSERT_EQ(registry->GetCodecHandle(i, &handle), kAudioOk);
    ASSERT_EQ(registry->FindCodec(handle, &d), kAudioOk);
    codecTypes.push_back(d->typeId);
    codecHandles.push_back(handle);
    priorities.push_back(d->priority);
    units.push_back(d->timeUnits);
  }
  EXPECT_EQ(codecTypes, (std::vector<int32_t>{20, 14, 2, 12, 17, 21, 10, 13, 16, 19}));
  EXPECT_EQ(priorities, (std::vector<uint32_t>{600, 800, 1000, 1200, 1300, 1400, 1500, 2400, 2500, 2600}));
  EXPECT_EQ(units, (std::vector<uint32_t>{10, 2, 2, 0x702, 0x702, 0x702, 0x702, 10, 10, 2}));
  // The user-created codec is registered last, after the ten DSP units.
  EXPECT_EQ(codecHandles, (std::vector<int32_t>{6, 7, 8, 9, 10, 11, 12, 13, 14, 25}));
  EXPECT_EQ(system_->GetCodecHandleOfFirst(), 6);
  // Handle 13 is the eighth codec, at index 7, whose type is 13 and priority 2400.
  EXPECT_EQ(system_->GetCodecHandleOfMpeg(), 13);

  std::vector<int32_t> dspTypes, parameterCounts;
  ASSERT_EQ(registry->GetNumDsps(&count), kAudioOk);
  for (int32_t i = 0; i < count; ++i) {
    int32_t handle = 0;
    DspDescription* d = nullptr;
    ASSERT_EQ(registry->GetDspHandle(i, &handle), kAudioOk);
    ASSERT_EQ(registry->FindDsp(handle, &d), kAudioOk);
    EXPECT_EQ(handle, 15 + i);
    dspTypes.push_back(d->builtinType);
    parameterCounts.push_back(d->parameterCount);
  }
  EXPECT_EQ(dspTypes, (std::vector<int32_t>{3, 4, 18, 5, 6, 19, 8, 12, 15, 17}));
  EXPECT_EQ(parameterCounts, (std::vector<int32_t>{2, 2, 1, 2, 5, 17, 1, 8, 5, 14}));
}

// Type 0 resolves to the default, type 6. Asking for 6 or 0 again therefore keeps the same object,
// which the pointer comparison shows; type 4 replaces it.
TEST_F(AudioPluginsTest, DefaultOutputIsTypeSixAndTheSameTypeIsNotRecreated) {
  ASSERT_EQ(system_->SetOutput(0), kAudioOk);
  int32_t type = 0;
  ASSERT_EQ(system_->GetOutputType(&type), kAudioOk);
  EXPECT_EQ(type, 6);
  AudioOutput* first = system_->GetOutput();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(system_->SetOutput(6), kAudioOk);
  EXPECT_EQ(system_->GetOutput(), first);
  EXPECT_EQ(system_->SetOutput(0), kAudioOk);
  EXPECT_EQ(system_->GetOutput(), first);
  EXPECT_EQ(system_->SetOutput(4), kAudioOk);
  ASSERT_NE(system_->GetOutput(), nullptr);
  EXPECT_EQ(system_->GetOutput()->description.typeId, 4);
}

// A failed selection does not fall back to the earlier output: type 4 is set first so that the
// null pointer at the end shows it was given up.
TEST_F(AudioPluginsTest, UnknownOutputTypeGives66AndLeavesNoOutput) {
  ASSERT_EQ(system_->SetOutput(4), kAudioOk);
  EXPECT_EQ(system_->SetOutput(1234), kAudioNotFound);
  EXPECT_EQ(system_->GetOutput(), nullptr);
}

// Reports one driver, which makes 0 the only valid index; 1 and -1 both fall outside.
AudioResult OneDriverOnly(AudioOutputState*, int32_t* count) {
  *count = 1;
  return kAudioOk;
}

TEST_F(AudioPluginsTest, CapsOfAnOutputWithoutCapsCallbacksAreTheDefaults) {
  // An output with a driver count and nothing else (the engine's own
  // outputs all answer caps of their own).
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);
  AudioOutputDescription bare;
  bare.name = "bare output";
  bare.typeId = kRecordingOutputType + 5;
  bare.getDriverCount = OneDriverOnly;
  ASSERT_EQ(registry->RegisterOutput(&bare, nullptr), kAudioOk);
  ASSERT_EQ(system_->SetOutput(kRecordingOutputType + 5), kAudioOk);
  // Starts at a value other than the default, so the 0 checked below must have been written by the
  // call.
  uint32_t caps = 99;
  int32_t rate = 0, mode = 0, count = 0;
  ASSERT_EQ(system_->GetNumDrivers(&count), kAudioOk);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(system_->GetDriverCaps(0, &caps, &rate, &mode), kAudioOk);
  EXPECT_EQ(caps, 0u);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(system_->GetDriverCaps(1, &caps, &rate, &mode), kAudioInvalidArgument);
  EXPECT_EQ(system_->GetDriverCaps(-1, &caps, &rate, &mode), kAudioInvalidArgument);
  EXPECT_EQ(system_->GetDriverCaps(0, nullptr, nullptr, nullptr), kAudioOk);  // each out optional
}

// The driver count is asked first, to check the index, then the info callback and then the caps
// callback. The rate 44100 and mode 5 differ from the defaults 48000 and 2, so they must come from
// the output.
TEST_F(AudioPluginsTest, DriverCapsAskTheInfoCallbackFirstAndKeepTheHardwareCount) {
  UseRecordingOutput();
  RecordingScript().calls.clear();
  uint32_t caps = 0;
  int32_t rate = 0, mode = 0, hardware = 0;
  ASSERT_EQ(system_->GetDriverCaps(2, &caps, &rate, &mode), kAudioOk);
  EXPECT_EQ(RecordingScript().calls, (std::vector<std::string>{"driver count", "info 2", "caps 2"}));
  EXPECT_EQ(caps, 0x30u);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(mode, 5);
  // Takes no driver index: it returns the count kept from the caps query for driver 2 above.
  ASSERT_EQ(system_->GetHardwareChannels(&hardware), kAudioOk);
  EXPECT_EQ(hardware, 12);
}

// Without the newer callbacks the info step is skipped and the older caps callback follows the
// count directly. Caps still come from the output, while rate and mode end up at 48000 and 2.
TEST_F(AudioPluginsTest, OlderCapsFormIsUsedWhenTheNewerIsAbsent) {
  UseRecordingOutput(false);
  RecordingScript().calls.clear();
  uint32_t caps = 0;
  int32_t rate = 0, mode = 0;
  ASSERT_EQ(system_->GetDriverCaps(1, &caps, &rate, &mode), kAudioOk);
  EXPECT_EQ(RecordingScript().calls, (std::vector<std::string>{"driver count", "caps (older) 1"}));
  EXPECT_EQ(caps, 0x30u);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(mode, 2);
}

// With three drivers the valid indexes are 0 to 2, and -1 is taken as 0. A refused index must
// leave the stored one alone, so the driver still reads 0 after 3 and -2 fail.
TEST_F(AudioPluginsTest, SetDriverBeforeInitStoresTheIndex) {
  UseRecordingOutput();
  int32_t driver = -5;
  EXPECT_EQ(system_->SetDriver(2), kAudioOk);
  ASSERT_EQ(system_->GetDriver(&driver), kAudioOk);
  EXPECT_EQ(driver, 2);
  EXPECT_EQ(system_->SetDriver(-1), kAudioOk);  // -1 means the first
  ASSERT_EQ(system_->GetDriver(&driver), kAudioOk);
  EXPECT_EQ(driver, 0);
  EXPECT_EQ(system_->SetDriver(3), kAudioInvalidArgument);  // the count itself
  EXPECT_EQ(system_->SetDriver(-2), kAudioInvalidArgument);
  ASSERT_EQ(system_->GetDriver(&driver), kAudioOk);
  EXPECT_EQ(driver, 0);
  ASSERT_EQ(system_->SetDriver(1), kAudioOk);
  ASSERT_EQ(system_->Init(4, kAudioInitNoSoftwareMixing | kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  // Init opens the driver stored beforehand, not the first one.
  EXPECT_EQ(RecordingScript().lastInitDriver, 1);
  uint32_t caps = 0;
  EXPECT_EQ(system_->GetDriverCaps(0, &caps, nullptr, nullptr), kAudioAlreadyInitialised);
  EXPECT_EQ(system_->SetOutput(4), kAudioAlreadyInitialised);
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

// Once the output is open the change is carried out at once: the count is asked, the old driver is
// stopped and closed, and the new one is opened and started.
TEST_F(AudioPluginsTest, SetDriverAfterInitReopensTheOutput) {
  UseRecordingOutput();
  ASSERT_EQ(system_->Init(4, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  RecordingScript().calls.clear();
  ASSERT_EQ(system_->SetDriver(2), kAudioOk);
  EXPECT_EQ(RecordingScript().calls,
            (std::vector<std::string>{"driver count", "stop", "close", "init 2", "start"}));
  int32_t driver = 0;
  ASSERT_EQ(system_->GetDriver(&driver), kAudioOk);
  EXPECT_EQ(driver, 2);
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

// The new driver opens at 22050 while the mix runs at 48000, so the change is given up: the close
// after "init 1" undoes the opening, no start follows, and the driver index stays 0.
TEST_F(AudioPluginsTest, NewDriverWithAnotherFormatGives60AndLeavesTheOutputStopped) {
  UseRecordingOutput();
  ASSERT_EQ(system_->Init(4, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  // Set only after Init, so the first opening keeps the old rate and just the reopening sees the
  // new one.
  RecordingScript().initRate = 22050;
  RecordingScript().calls.clear();
  EXPECT_EQ(system_->SetDriver(1), kAudioDriverFormatChanged);
  EXPECT_EQ(RecordingScript().calls,
            (std::vector<std::string>{"driver count", "stop", "close", "init 1", "close"}));
  EXPECT_FALSE(system_->GetOutput()->started);
  int32_t rate = 0;
  system_->GetSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(rate, 48000);  // the mix keeps its format
  int32_t driver = -1;
  ASSERT_EQ(system_->GetDriver(&driver), kAudioOk);
  EXPECT_EQ(driver, 0);
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

// Once hardware sounds exist, the change is refused after the count is asked but before any stop
// or close, so the open output is left as it was.
TEST_F(AudioPluginsTest, DriverChangeAfterHardwareSoundsGives49) {
  UseRecordingOutput();
  ASSERT_EQ(system_->Init(4, kAudioInitNoSoftwareMixing | kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  system_->MarkHardwareSoundsCreated();
  RecordingScript().calls.clear();
  EXPECT_EQ(system_->SetDriver(1), kAudioNotInThisConfiguration);
  EXPECT_EQ(RecordingScript().calls, (std::vector<std::string>{"driver count"}));
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

// No output is selected and Init has not run, yet the code is the one for a bad argument and not
// one about the system's state.
TEST_F(AudioPluginsTest, NullOutsAreRefused) {
  EXPECT_EQ(system_->GetNumDrivers(nullptr), kAudioInvalidArgument);
  EXPECT_EQ(system_->GetDriver(nullptr), kAudioInvalidArgument);
  EXPECT_EQ(system_->GetHardwareChannels(nullptr), kAudioInvalidArgument);
  EXPECT_EQ(system_->GetPluginRegistry(nullptr), kAudioInvalidArgument);
}

}  // namespace
}  // namespace orrery::audio_plugins_tests
