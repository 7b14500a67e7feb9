/*
 * Drives one AudioSystem through setup, Init, Update and Close against an output that records each
 * call and can be scripted to fail or to answer with another format. Settings are made before
 * Init, which refuses later changes; Init then opens the output and, with software mixing, builds
 * the graph and starts the output. A clock and a device count supplied by the tests take the place
 * of the real ones, so elapsed time and device changes are exact. These two and the recording
 * script are shared by the whole process, so the fixture resets them around every test. It also
 * checks that all pool memory and the engine's init count return to where they began.
 */
#include "audio/engine/system/AudioSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingOutput.h"
#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/io/AudioPlatform.h"

namespace orrery::audio_system_tests {
namespace {

// With these flags Init neither builds the graph nor starts the output, and it needs no stream
// thread.
constexpr uint32_t kNoGraph = kAudioInitNoSoftwareMixing | kAudioInitStreamsInUpdate;

// The time in microseconds as the engine sees it. It moves only when a test adds to it, so the
// results do not depend on how fast the test runs.
uint64_t gNowUs = 0;
uint64_t TestClock() { return gNowUs; }
int32_t gOutputDevices = 2;
int32_t gProbeCalls = 0;
// One device check calls this twice, for playback and for capture, so gProbeCalls rises by two.
// The engine compares the sum, which is gOutputDevices + 1.
int32_t CountDevices(bool capture) {
  ++gProbeCalls;
  return capture ? 1 : gOutputDevices;
}
int32_t gCallbacks = 0;
int32_t gCallbackKind = -1;
// A changed device list has nothing to pass along, so both pointers must be null. The kind is kept
// for the test to check.
AudioResult SystemCallback(AudioSystem*, int32_t kind, void* first, void* second) {
  ++gCallbacks;
  gCallbackKind = kind;
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  return kAudioOk;
}

class AudioSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRecordingScript();
    gNowUs = 5'000'000;
    // The clock is installed before Create so that the system never reads the real time.
    SetAudioMicrosecondSource(&TestClock);
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
    ASSERT_EQ(SelectRecordingOutput(system_), kAudioOk);
  }
  void TearDown() override {
    // The system is released while the test clock is still in place; the real sources come back
    // only afterwards.
    EXPECT_EQ(system_->Release(), kAudioOk);
    SetAudioMicrosecondSource(nullptr);
    SetAudioDeviceCountProbe(nullptr);
    // The last device sum is kept outside the system object. Left as it is, it would make the next
    // test see a change that did not happen.
    ResetDeviceCountMemory();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
    EXPECT_EQ(GetAudioEngineGlobals().GetInitCount(), 0);
  }
  // Joins the two halves of the sample clock. The cast must come before the shift, because
  // shifting a 32-bit value by 32 is undefined.
  uint64_t Clock() const {
    uint32_t high = 0, low = 0;
    system_->GetDspClock(&high, &low);
    return (static_cast<uint64_t>(high) << 32) | low;
  }
  uint64_t poolBefore_ = 0;
  AudioSystem* system_ = nullptr;
};

struct FormatCase {
  const char* name;
  int32_t rate;
  int32_t outputChannels;
  int32_t inputChannels;
  AudioResult result;
};

class SoftwareFormatTest : public AudioSystemTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SoftwareFormatTest, BoundsOfTheSoftwareFormat) {
  const FormatCase& c = GetParam();
  // Format 5 and resampler 2 are the same in all cases. Format 5 differs from the default of 2, so
  // a refused call that stored part of its arguments would be noticed.
  EXPECT_EQ(system_->SetSoftwareFormat(c.rate, 5, c.outputChannels, c.inputChannels, 2), c.result);
  int32_t rate = 0, format = 0, outputs = 0, inputs = 0, resampler = 0, bits = 0;
  ASSERT_EQ(system_->GetSoftwareFormat(&rate, &format, &outputs, &inputs, &resampler, &bits), kAudioOk);
  if (c.result == kAudioOk) {
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(format, 5);
    // The bits follow from the format and are not set separately: format 5 gives 32, the default
    // format 2 gives 16.
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(resampler, 2);
    // A stated output count selects raw mode, as the channels then belong to no speaker layout.
    // With zero the speaker mode keeps deciding the count, so there is nothing to compare.
    if (c.outputChannels != 0) {
      int32_t mode = -1;
      system_->GetSpeakerMode(&mode);
      EXPECT_EQ(mode, 0);  // raw
      EXPECT_EQ(outputs, c.outputChannels);
    }
  } else {
    // A refused call leaves the defaults of a new system whole, including the fields whose
    // arguments were valid.
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(format, 2);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(outputs, 2);
    EXPECT_EQ(inputs, 6);
  }
}

// Both rate limits are inclusive, and 16 is the most channels on either side. A channel count that
// is too high has its own error code, apart from the one for a bad rate.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoftwareFormatTest,
    ::testing::Values(FormatCase{"Lowest", 8000, 0, 0, kAudioOk}, FormatCase{"Highest", 192000, 0, 0, kAudioOk},
                      FormatCase{"BelowLowest", 7999, 0, 0, kAudioInvalidArgument},
                      FormatCase{"AboveHighest", 192001, 0, 0, kAudioInvalidArgument},
                      FormatCase{"SixteenOutputs", 44100, 16, 16, kAudioOk},
                      FormatCase{"SeventeenOutputs", 44100, 17, 0, kAudioTooManyChannels},
                      FormatCase{"SeventeenInputs", 44100, 0, 17, kAudioTooManyChannels}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(AudioSystemTest, DspBufferSizeBoundsAndBlockCount) {
  // Each refused call has one bad value: a single block is too few, and a length of zero is no
  // block. The defaults read back below show that neither call stored its good half.
  EXPECT_EQ(system_->SetDspBufferSize(512, 1), kAudioInvalidArgument);
  EXPECT_EQ(system_->SetDspBufferSize(0, 4), kAudioInvalidArgument);
  uint32_t length = 0;
  int32_t count = 0;
  ASSERT_EQ(system_->GetDspBufferSize(&length, &count), kAudioOk);
  EXPECT_EQ(length, 1024u);
  EXPECT_EQ(count, 4);
  ASSERT_EQ(system_->SetDspBufferSize(512, 3), kAudioOk);
  ASSERT_EQ(system_->GetDspBufferSize(&length, &count), kAudioOk);
  EXPECT_EQ(length, 512u);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(system_->Init(8, kNoGraph, nullptr), kAudioOk);
  EXPECT_EQ(RecordingScript().lastBlockLength, 512);
  EXPECT_EQ(RecordingScript().lastBlockCount, 3);
  // The output was opened with blocks of 512, so the format is fixed until the system closes. This
  // test ends with the system still running, so TearDown also covers a Release without a Close
  // before it.
  EXPECT_EQ(system_->SetDspBufferSize(256, 4), kAudioAlreadyInitialised);
  EXPECT_EQ(system_->SetSoftwareFormat(44100, 2, 0, 0, 1), kAudioAlreadyInitialised);
  EXPECT_EQ(system_->SetSpeakerMode(1), kAudioAlreadyInitialised);
}

TEST_F(AudioSystemTest, StreamBufferSizeTakesOnlyKnownUnits) {
  EXPECT_EQ(system_->SetStreamBufferSize(0, 8), kAudioInvalidArgument);
  EXPECT_EQ(system_->SetStreamBufferSize(100, 3), kAudioInvalidArgument);
  // Size and unit are kept as given, with no conversion to bytes, so 400 and 1 come back
  // unchanged.
  EXPECT_EQ(system_->SetStreamBufferSize(400, 1), kAudioOk);
  uint32_t size = 0, unit = 0;
  ASSERT_EQ(system_->GetStreamBufferSize(&size, &unit), kAudioOk);
  EXPECT_EQ(size, 400u);
  EXPECT_EQ(unit, 1u);
}

TEST_F(AudioSystemTest, ChannelCountBoundsAndTheChannelArray) {
  // The largest channel count is 4095, so 4096 is the first one refused. Zero is valid and gives a
  // running system with no channel array.
  EXPECT_EQ(system_->Init(4096, kNoGraph, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(system_->Init(-1, kNoGraph, nullptr), kAudioInvalidArgument);
  EXPECT_FALSE(system_->IsInitialised());
  ASSERT_EQ(system_->Init(0, kNoGraph, nullptr), kAudioOk);
  EXPECT_EQ(system_->GetChannels(), nullptr);
  EXPECT_EQ(system_->GetChannelCount(), 0);
  EXPECT_EQ(GetAudioEngineGlobals().GetInitCount(), 1);
  EXPECT_EQ(system_->Init(0, kNoGraph, nullptr), kAudioAlreadyInitialised);
  EXPECT_TRUE(system_->IsInitialised());  // a second init leaves it running
  ASSERT_EQ(system_->Close(true), kAudioOk);
  EXPECT_EQ(GetAudioEngineGlobals().GetInitCount(), 0);
  ASSERT_EQ(system_->Init(4095, kNoGraph, nullptr), kAudioOk);  // closed systems initialise again
  ASSERT_NE(system_->GetChannels(), nullptr);
  EXPECT_EQ(system_->GetChannelCount(), 4095);
  // Each channel carries its own position in the array. The last of 4095 is number 4094.
  EXPECT_EQ(system_->GetChannels()[4094].index, 4094);
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(AudioSystemTest, InitOpensTheOutputWithTheFormatAndStartsItWithSoftwareMixing) {
  int token = 0;
  ASSERT_EQ(system_->SetDriver(1), kAudioOk);
  // Cleared after the driver has been chosen, so the list below holds only the calls that Init
  // makes.
  RecordingScript().calls.clear();
  ASSERT_EQ(system_->Init(16, kAudioInitStreamsInUpdate, &token), kAudioOk);
  EXPECT_EQ(RecordingScript().calls, (std::vector<std::string>{"init 1", "start"}));
  // The driver data is handed to the output as the same pointer. The system does not look inside
  // it.
  EXPECT_EQ(RecordingScript().lastDriverData, &token);
  EXPECT_EQ(RecordingScript().lastInitFlags, kAudioInitStreamsInUpdate);
  EXPECT_EQ(RecordingScript().lastInitChannels, 2);
  EXPECT_TRUE(system_->GetOutput()->started);
  DspNode* head = nullptr;
  ASSERT_EQ(system_->GetDspHead(&head), kAudioOk);
  EXPECT_EQ(head->nodeClass, kDspNodeHead);
  EXPECT_EQ(head->description.channels, 2);
  EXPECT_NE(head->flags & kDspNodeActive, 0u);
  EXPECT_NE(system_->GetMixBuffer(), nullptr);
  // The mix buffer must start on a 16-byte boundary, so an allocation that ignores the alignment
  // fails here.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(system_->GetMixBuffer()) % 16, 0u);
  AudioChannelGroup* master = nullptr;
  ASSERT_EQ(system_->GetMasterChannelGroup(&master), kAudioOk);
  EXPECT_NE(master->unit, nullptr);
  RecordingScript().calls.clear();
  ASSERT_EQ(system_->Close(false), kAudioOk);
  // Close still updates the output twice before it stops and closes it. An output must therefore
  // accept updates until its stop call.
  EXPECT_EQ(RecordingScript().calls, (std::vector<std::string>{"update", "update", "stop", "close"}));
  EXPECT_EQ(system_->GetOutput(), nullptr);
  EXPECT_FALSE(system_->ArePluginsLoaded());
  // After a close the getter both returns an error and writes null, so the caller does not keep
  // the pointer to the freed group.
  EXPECT_EQ(system_->GetMasterChannelGroup(&master), kAudioNotInitialised);
  EXPECT_EQ(master, nullptr);
}

TEST_F(AudioSystemTest, WithoutSoftwareMixingNoGraphIsBuiltAndDspsAreRefused) {
  RecordingScript().calls.clear();
  ASSERT_EQ(system_->Init(4, kNoGraph, nullptr), kAudioOk);
  EXPECT_EQ(RecordingScript().calls, (std::vector<std::string>{"init 0"}));  // not started
  // The pointer starts as a value that is not null, so the null found below must have been written
  // by the failing call.
  DspNode* head = reinterpret_cast<DspNode*>(1);
  EXPECT_EQ(system_->GetDspHead(&head), kAudioExhausted);
  EXPECT_EQ(head, nullptr);
  AudioDspPublicDescription d;
  DspNode* node = nullptr;
  EXPECT_EQ(system_->CreateDsp(&d, &node), kAudioNotInThisConfiguration);
  // The arguments are checked before the configuration: a null description gives the argument
  // error even where no DSP could be created.
  EXPECT_EQ(system_->CreateDsp(nullptr, &node), kAudioInvalidArgument);
  AudioChannelGroup* master = nullptr;
  ASSERT_EQ(system_->GetMasterChannelGroup(&master), kAudioOk);
  // The master group exists without a graph too, but it has no unit. Code that uses the unit must
  // allow for null.
  EXPECT_EQ(master->unit, nullptr);
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(AudioSystemTest, FailedInitRestoresTheFormatAndClosesEverything) {
  ASSERT_EQ(system_->SetSoftwareFormat(44100, 3, 0, 0, 1), kAudioOk);
  ASSERT_EQ(system_->SetSpeakerMode(5), kAudioOk);
  // The output answers with another rate and another speaker mode and fails only at the start. By
  // then Init has taken over both values, so it has something to put back.
  RecordingScript().initRate = 96000;
  RecordingScript().initSpeakerMode = 1;
  RecordingScript().startResult = kAudioFileFailed;  // the step after the output opened
  EXPECT_EQ(system_->Init(8, kAudioInitStreamsInUpdate, nullptr), kAudioFileFailed);
  EXPECT_FALSE(system_->IsInitialised());
  int32_t rate = 0, format = 0, outputs = 0, mode = 0;
  system_->GetSoftwareFormat(&rate, &format, &outputs, nullptr, nullptr, nullptr);
  system_->GetSpeakerMode(&mode);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(format, 3);
  EXPECT_EQ(mode, 5);
  // Six channels belong to mode 5. The one channel of the output's mode 1 must not remain.
  EXPECT_EQ(outputs, 6);
  EXPECT_EQ(system_->GetOutput(), nullptr);
  EXPECT_FALSE(system_->ArePluginsLoaded());
  EXPECT_EQ(system_->GetChannels(), nullptr);
  EXPECT_EQ(GetAudioEngineGlobals().GetInitCount(), 0);
  // The pool holds the system object and 16 bytes more, as it did before Init. Anything Init
  // allocated and did not free makes the sum larger.
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_ + sizeof(AudioSystem) + 16);
}

TEST_F(AudioSystemTest, OutputThatChangesTheSpeakerModeAtInitIsFollowed) {
  // The system asks for stereo by default. The output's answer wins, and the channel count follows
  // it from two to six.
  RecordingScript().initSpeakerMode = 5;
  ASSERT_EQ(system_->Init(2, kNoGraph, nullptr), kAudioOk);
  int32_t mode = 0, outputs = 0;
  system_->GetSpeakerMode(&mode);
  system_->GetSoftwareFormat(nullptr, nullptr, &outputs, nullptr, nullptr, nullptr);
  EXPECT_EQ(mode, 5);
  EXPECT_EQ(outputs, 6);
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(AudioSystemTest, UpdateWithoutMixerAdvancesTheClockByRateTimesElapsed) {
  EXPECT_EQ(system_->Update(), kAudioNotInitialised);
  ASSERT_EQ(system_->SetSoftwareFormat(44100, 2, 0, 0, 1), kAudioOk);
  ASSERT_EQ(system_->Init(4, kNoGraph, nullptr), kAudioOk);
  ASSERT_EQ(system_->Update(), kAudioOk);  // the first update only starts the count
  EXPECT_EQ(Clock(), 0u);
  // Ten milliseconds at 44100 samples a second are 441 samples, and the 250 milliseconds further
  // down add 11025, which makes 11466.
  gNowUs += 10'000;
  ASSERT_EQ(system_->Update(), kAudioOk);
  EXPECT_EQ(Clock(), 441u);
  gNowUs += 250'000;
  ASSERT_EQ(system_->Update(), kAudioOk);
  EXPECT_EQ(Clock(), 441u + 11025u);
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(AudioSystemTest, UpdateCallsTheOutputAndStopsAtItsError) {
  ASSERT_EQ(system_->Init(4, kNoGraph, nullptr), kAudioOk);
  RecordingScript().calls.clear();
  ASSERT_EQ(system_->Update(), kAudioOk);
  // The output's error must reach the caller of Update. The call is recorded all the same, so two
  // updates are listed.
  RecordingScript().updateResult = kAudioFileFailed;
  EXPECT_EQ(system_->Update(), kAudioFileFailed);
  EXPECT_EQ(RecordingScript().calls, (std::vector<std::string>{"update", "update"}));
  // Close updates the output as well, so the scripted error has to be taken away first.
  RecordingScript().updateResult = kAudioOk;
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(AudioSystemTest, ListenerFlagsAreClearedByUpdate) {
  ASSERT_EQ(system_->Init(4, kNoGraph, nullptr), kAudioOk);
  const float p[3] = {1, 2, 3};
  // The vector p serves as position and as forward, while velocity and up are null. One vector of
  // each pair is enough to raise its flag.
  ASSERT_EQ(system_->Set3DListenerAttributes(1, p, nullptr, p, nullptr), kAudioOk);
  EXPECT_TRUE(system_->GetListener(1).moved);
  EXPECT_TRUE(system_->GetListener(1).turned);
  ASSERT_EQ(system_->Update(), kAudioOk);
  EXPECT_FALSE(system_->GetListener(1).moved);
  EXPECT_FALSE(system_->GetListener(1).turned);
  EXPECT_EQ(system_->Set3DListenerAttributes(4, p, nullptr, nullptr, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(AudioSystemTest, DeviceCheckRunsAtMostOnceASecondAndOnlyWithACallback) {
  ResetDeviceCountMemory();
  SetAudioDeviceCountProbe(&CountDevices);
  gProbeCalls = 0;
  gCallbacks = 0;
  gOutputDevices = 2;
  ASSERT_EQ(system_->Init(4, kNoGraph, nullptr), kAudioOk);
  // Five seconds is well past the interval of one second, so only the missing callback can hold
  // the check back.
  gNowUs += 5'000'000;
  ASSERT_EQ(system_->Update(), kAudioOk);
  EXPECT_EQ(gProbeCalls, 0);  // no callback: no check
  ASSERT_EQ(system_->SetCallback(&SystemCallback), kAudioOk);
  ASSERT_EQ(system_->Update(), kAudioOk);  // the first check only records the sum
  // Two probe calls make one check. Two playback devices and one capture device give the recorded
  // sum of 3.
  EXPECT_EQ(gProbeCalls, 2);
  EXPECT_EQ(gCallbacks, 0);
  gOutputDevices = 3;
  gNowUs += 999'000;
  ASSERT_EQ(system_->Update(), kAudioOk);  // under a second
  EXPECT_EQ(gProbeCalls, 2);
  // This brings the time since the last check to 999'000 + 1'000 microseconds. Exactly one second
  // is enough: the check runs, finds 4 instead of 3 and calls back.
  gNowUs += 1'000;
  ASSERT_EQ(system_->Update(), kAudioOk);
  EXPECT_EQ(gProbeCalls, 4);
  EXPECT_EQ(gCallbacks, 1);
  EXPECT_EQ(gCallbackKind, 0);
  // The flag is cleared once the callback has been told, so the next update does not report the
  // same change again.
  EXPECT_FALSE(system_->HasDeviceListChanged());
  gNowUs += 1'000'000;
  ASSERT_EQ(system_->Update(), kAudioOk);  // no change: no call
  EXPECT_EQ(gCallbacks, 1);
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(AudioSystemTest, ForcedDeviceCheckFromTheDriverCountKeepsTheFlagForTheUpdate) {
  ResetDeviceCountMemory();
  SetAudioDeviceCountProbe(&CountDevices);
  gOutputDevices = 2;
  gCallbacks = 0;
  int32_t count = 0;
  ASSERT_EQ(system_->GetNumDrivers(&count), kAudioOk);
  gOutputDevices = 4;
  // The clock has not moved since the first call, so asking for the driver count is not held to
  // one check a second. The sum goes from 3 to 5 and sets the flag.
  ASSERT_EQ(system_->GetNumDrivers(&count), kAudioOk);
  EXPECT_TRUE(system_->HasDeviceListChanged());
  // The probe counts four playback devices, yet the result is 3: the number of drivers does not
  // come from the probe.
  EXPECT_EQ(count, 3);
  ASSERT_EQ(system_->SetCallback(&SystemCallback), kAudioOk);
  ASSERT_EQ(system_->Init(4, kNoGraph, nullptr), kAudioOk);
  // The change was found before a callback was set and before Init. The flag must outlast both so
  // that this update can deliver it.
  ASSERT_EQ(system_->Update(), kAudioOk);
  EXPECT_EQ(gCallbacks, 1);
  EXPECT_FALSE(system_->HasDeviceListChanged());
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(AudioSystemTest, RequestPoolHolds512GraphRequests) {
  ASSERT_EQ(system_->Init(4, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  // All 512 requests are free right after Init, so those used to build the graph have already gone
  // back.
  EXPECT_EQ(system_->CountFreeDspRequests(), 512);
  std::vector<DspGraphRequest*> taken;
  for (int i = 0; i < 512; ++i) {
    DspGraphRequest* r = system_->AcquireDspRequest();
    ASSERT_NE(r, nullptr);
    taken.push_back(r);
  }
  // An empty pool gives null instead of growing, so callers must check the result.
  EXPECT_EQ(system_->AcquireDspRequest(), nullptr);
  DspNode* head = nullptr;
  ASSERT_EQ(system_->GetDspHead(&head), kAudioOk);
  // Only this one request names the head; the test sets no target on the others.
  taken[0]->target = head;
  for (DspGraphRequest* r : taken) system_->QueueDspRequest(r);
  EXPECT_EQ(system_->CountPendingDspRequests(), 512);
  int otherNode = 0;
  // A flush for a node that no request names leaves the queue alone.
  ASSERT_EQ(system_->FlushDspRequests(true, reinterpret_cast<DspNode*>(&otherNode)), kAudioOk);
  EXPECT_EQ(system_->CountPendingDspRequests(), 512);
  // One request that names the node is enough to carry out the whole queue, not just that request.
  // All 512 are then free again.
  ASSERT_EQ(system_->FlushDspRequests(true, head), kAudioOk);
  EXPECT_EQ(system_->CountPendingDspRequests(), 0);
  EXPECT_EQ(system_->CountFreeDspRequests(), 512);
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(AudioSystemTest, DspCreationByType) {
  DspNode* node = nullptr;
  ASSERT_EQ(system_->Init(4, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  ASSERT_EQ(system_->CreateDspByType(12, &node), kAudioOk);
  EXPECT_EQ(node->description.builtinType, 12);
  EXPECT_EQ(node->system, system_);
  EXPECT_EQ(DestroyDspInstance(node), kAudioOk);
  ASSERT_EQ(system_->CreateDspByType(1, &node), kAudioOk);
  EXPECT_EQ(node->description.builtinType, 1);
  EXPECT_EQ(DestroyDspInstance(node), kAudioOk);
  // An unknown type also clears the output pointer, which still held the address of the node
  // destroyed above.
  EXPECT_EQ(system_->CreateDspByType(99, &node), kAudioNotFound);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(system_->CreateDspByType(3, nullptr), kAudioInvalidArgument);
  AudioDspPublicDescription d;
  d.userData = &node;
  ASSERT_EQ(system_->CreateDsp(&d, &node), kAudioOk);
  // The description was left at its defaults apart from the user data, so the system filled in
  // sample format 5, and the head as owner further down.
  EXPECT_EQ(node->description.sampleFormat, 5);
  EXPECT_EQ(node->description.userData, &node);
  DspNode* head = nullptr;
  system_->GetDspHead(&head);
  EXPECT_EQ(node->description.owner, head);
  EXPECT_EQ(DestroyDspInstance(node), kAudioOk);
  EXPECT_EQ(system_->Close(false), kAudioOk);
  // Type 3 would be looked up in the registry. With the registry gone the error is "not
  // initialised" and not "not found".
  EXPECT_EQ(system_->CreateDspByType(3, &node), kAudioNotInitialised);  // the registry went with the close
}

TEST_F(AudioSystemTest, StreamThreadRunsUnlessUpdateServicesTheStreams) {
  // Leaving out kAudioInitStreamsInUpdate makes Init start the stream thread. Close has to stop it
  // before the memory check in TearDown.
  ASSERT_EQ(system_->Init(4, kAudioInitNoSoftwareMixing, nullptr), kAudioOk);
  ASSERT_EQ(system_->Update(), kAudioOk);
  EXPECT_EQ(system_->Close(false), kAudioOk);  // stops and frees the stream thread
}

TEST_F(AudioSystemTest, NamedChannelGroupsKeepTheirName) {
  ASSERT_EQ(system_->Init(4, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  AudioChannelGroup* group = nullptr;
  ASSERT_EQ(system_->CreateChannelGroup("a rather long group name here", &group), kAudioOk);
  EXPECT_STREQ(group->name, "a rather long group name here");
  ASSERT_NE(group->unit, nullptr);
  // The group keeps its full name, but the name of its unit is cut. "group: " takes 7 characters
  // and 18 of the group name follow, 25 in all.
  EXPECT_STREQ(group->unit->description.name, "group: a rather long grou");
  EXPECT_EQ(system_->CreateChannelGroup(nullptr, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(system_->Close(false), kAudioOk);  // frees the group
}


TEST_F(AudioSystemTest, OlderInitFormIsUsedWhenTheNewerIsAbsent) {
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);
  // Passing false leaves the newer init entry out of the description. The type number is raised by
  // one so that it does not clash with the recording output the fixture selected.
  AudioOutputDescription d = RecordingOutputDescription(false);
  d.typeId = kRecordingOutputType + 1;
  ASSERT_EQ(registry->RegisterOutput(&d, nullptr), kAudioOk);
  ASSERT_EQ(system_->SetOutput(kRecordingOutputType + 1), kAudioOk);
  RecordingScript().calls.clear();
  ASSERT_EQ(system_->Init(2, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  EXPECT_EQ(RecordingScript().calls, (std::vector<std::string>{"init (older) 0", "start"}));
  int32_t hardware = -1;
  ASSERT_EQ(system_->GetHardwareChannels(&hardware), kAudioOk);
  EXPECT_EQ(hardware, 0);  // no hardware voice pool
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(AudioSystemTest, PollingOutputIsStartedByTheEngineNotByItsCallback) {
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);
  AudioOutputDescription d = RecordingOutputDescription();
  d.typeId = kRecordingOutputType + 2;
  // A polling output is marked as started without its start callback being called, and on close
  // its stop callback is left out too. The recorded calls therefore hold neither.
  d.polling = 1;
  ASSERT_EQ(registry->RegisterOutput(&d, nullptr), kAudioOk);
  ASSERT_EQ(system_->SetOutput(kRecordingOutputType + 2), kAudioOk);
  RecordingScript().calls.clear();
  ASSERT_EQ(system_->Init(2, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  EXPECT_EQ(RecordingScript().calls, (std::vector<std::string>{"init 0"}));
  EXPECT_TRUE(system_->GetOutput()->started);
  RecordingScript().calls.clear();
  EXPECT_EQ(system_->Close(false), kAudioOk);
  EXPECT_EQ(RecordingScript().calls, (std::vector<std::string>{"update", "update", "close"}));
}

TEST_F(AudioSystemTest, InitOnAnOutputTypeNoPluginHasLeavesTheSystemClosed) {
  ASSERT_EQ(system_->SetOutput(kRecordingOutputType), kAudioOk);
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);
  // The plugin is removed by the handle of the output in use, so the type is still selected but
  // can no longer be found.
  ASSERT_EQ(registry->Unregister(system_->GetOutputHandle()), kAudioOk);
  // The instance still exists; a full close drops it, and the next init
  // looks the type up again.
  ASSERT_EQ(system_->Close(false), kAudioOk);
  // Init fails at the lookup, before an output exists. It must still undo its earlier steps, so
  // the plugins are unloaded again.
  EXPECT_EQ(system_->Init(2, kNoGraph, nullptr), kAudioNotFound);
  EXPECT_FALSE(system_->IsInitialised());
  EXPECT_EQ(system_->GetOutput(), nullptr);
  EXPECT_FALSE(system_->ArePluginsLoaded());
}

}  // namespace
}  // namespace orrery::audio_system_tests
