/*
 * Calls the audio engine's entry points as a host program would and checks result codes, cleared
 * out values and handle checks. Systems are created through the fixture, which releases them
 * afterwards and then demands that the engine pool, the init count and the live object table are
 * back where they began. Handles are refused by looking them up and not by reading the memory
 * behind them, which is why the tests may pass released, forged or wrongly typed pointers. Channel
 * handles are numbers instead, built from system index, channel index and reuse count.
 */
#include "audio/engine/AudioEngineApi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "system/RecordingOutput.h"

namespace orrery::audio_engine_api_tests {
namespace {

// Default flags of InitialisedSystem. Tests that create DSP nodes pass kAudioInitStreamsInUpdate
// alone, which leaves software mixing on.
constexpr uint32_t kNoGraph = kAudioInitNoSoftwareMixing | kAudioInitStreamsInUpdate;

// Owns the systems a test makes and turns a leak into a failure of the test that caused it.
class AudioEngineApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRecordingScript();
    // The baseline is taken before any system exists, so TearDown compares totals without needing
    // to know what the pool already held.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
  }
  // Releasing must succeed for each system still listed. A test that releases one itself has to
  // call Forget, or the second release here answers kAudioInvalidHandle and fails. The three
  // totals are read only after the releases, since a living system still holds memory.
  void TearDown() override {
    for (AudioSystem* s : systems_) EXPECT_EQ(AudioSystemRelease(s), kAudioOk);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
    EXPECT_EQ(GetAudioEngineGlobals().GetInitCount(), 0);
    EXPECT_EQ(LiveObjectCount(), 0u);
  }
  // The system is created but not initialised. It is recorded for TearDown only if creation gave
  // one, so a failed create does not lead to a release of null.
  AudioSystem* NewSystem() {
    AudioSystem* s = nullptr;
    EXPECT_EQ(AudioSystemCreate(&s), kAudioOk);
    if (s != nullptr) systems_.push_back(s);
    return s;
  }
  // A system on the recording output, initialised with that many channels.
  AudioSystem* InitialisedSystem(int32_t channels, uint32_t flags = kNoGraph) {
    AudioSystem* s = NewSystem();
    PluginRegistry* registry = nullptr;
    EXPECT_EQ(s->GetPluginRegistry(&registry), kAudioOk);
    // Order matters: the output type must be registered before it can be selected, and selected
    // before Init starts the system on it.
    AudioOutputDescription d = RecordingOutputDescription();
    EXPECT_EQ(registry->RegisterOutput(&d, nullptr), kAudioOk);
    EXPECT_EQ(AudioSystemSetOutput(s, kRecordingOutputType), kAudioOk);
    EXPECT_EQ(AudioSystemInit(s, channels, flags, nullptr), kAudioOk);
    return s;
  }
  // Only takes the pointer off the list and does not release it. A system is listed once, so
  // stepping on after the erase misses nothing.
  void Forget(AudioSystem* s) {
    for (size_t i = 0; i < systems_.size(); ++i) {
      if (systems_[i] == s) systems_.erase(systems_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  uint64_t poolBefore_ = 0;
  std::vector<AudioSystem*> systems_;
};

// Fifteen systems fit, with indices 1 to 15; index 0 is never handed out, which lets a channel
// handle of 0 mean no system.
TEST_F(AudioEngineApiTest, SixteenthSystemGives43AndCreatesNothing) {
  std::vector<int32_t> indices;
  for (int i = 0; i < 15; ++i) indices.push_back(NewSystem()->systemIndex);
  std::vector<int32_t> expected;
  for (int i = 1; i <= 15; ++i) expected.push_back(i);
  EXPECT_EQ(indices, expected);
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  AudioSystem* extra = nullptr;
  EXPECT_EQ(AudioSystemCreate(&extra), kAudioOutOfMemory);
  EXPECT_EQ(extra, nullptr);
  // The refused create must not keep any pool memory behind.
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
  // A released index is the lowest free one again.
  AudioSystem* third = systems_[2];
  // The third system has index 3. With 1, 2 and 4 to 15 still taken, 3 is the only free index, and
  // the next system must get it.
  ASSERT_EQ(AudioSystemRelease(third), kAudioOk);
  Forget(third);
  EXPECT_EQ(NewSystem()->systemIndex, 3);
  // All fifteen indices are taken again here, yet the answer is the invalid argument: the null
  // destination is tested before a free index is looked for.
  EXPECT_EQ(AudioSystemCreate(nullptr), kAudioInvalidArgument);
}

TEST_F(AudioEngineApiTest, SystemsAreLinkedIntoTheEngineList) {
  AudioSystem* a = NewSystem();
  AudioSystem* b = NewSystem();
  // The list is circular with this node as its head and no system of its own, so after two systems
  // the third step arrives back at the head.
  AudioListNode& list = GetAudioEngineGlobals().GetSystemList();
  EXPECT_EQ(list.next, &b->systemLink);  // newest at the head
  EXPECT_EQ(list.next->next, &a->systemLink);
  EXPECT_EQ(list.next->next->next, &list);
}

struct StubCase {
  const char* name;
  void* argument;
};
class SetupStubTest : public ::testing::TestWithParam<StubCase> {};
TEST_P(SetupStubTest, AlwaysGives80) { EXPECT_EQ(AudioEngineSetupStub(GetParam().argument), kAudioNotSupported); }
// Gives the non-null case a real address; the result must be the same as for null.
int gStubArgument = 0;
INSTANTIATE_TEST_SUITE_P(Arguments, SetupStubTest,
                         ::testing::Values(StubCase{"Null", nullptr}, StubCase{"Pointer", &gStubArgument}),
                         [](const ::testing::TestParamInfo<StubCase>& info) { return std::string(info.param.name); });

TEST_F(AudioEngineApiTest, SystemHandleMustBeALinkedSystem) {
  AudioSystem* s = NewSystem();
  int32_t driver = -1;
  EXPECT_EQ(AudioSystemGetDriver(nullptr, &driver), kAudioInvalidHandle);
  // Zeroed storage of the right size and alignment, but never linked into the engine's list. It
  // must be refused for that reason alone, whatever its bytes say.
  alignas(AudioSystem) char forged[sizeof(AudioSystem)] = {};
  EXPECT_EQ(AudioSystemGetDriver(reinterpret_cast<AudioSystem*>(forged), &driver), kAudioInvalidHandle);
  // Even with a good handle, a null destination is an error.
  EXPECT_EQ(AudioCheckSystem(s, nullptr), kAudioInvalidArgument);
  ASSERT_EQ(AudioSystemGetDriver(s, &driver), kAudioOk);
  // A system answers this before it is initialised, with driver 0.
  EXPECT_EQ(driver, 0);
  ASSERT_EQ(AudioSystemRelease(s), kAudioOk);
  Forget(s);
  // The released system is never read through its old handle.
  EXPECT_EQ(AudioSystemGetDriver(s, &driver), kAudioInvalidHandle);
  EXPECT_EQ(AudioSystemUpdate(s), kAudioInvalidHandle);
  EXPECT_EQ(AudioSystemRelease(s), kAudioInvalidHandle);
}

TEST_F(AudioEngineApiTest, EngineRunsThroughTheEntryPoints) {
  AudioSystem* s = InitialisedSystem(8);
  EXPECT_EQ(AudioSystemUpdate(s), kAudioOk);
  uint32_t high = 1, low = 1;
  EXPECT_EQ(AudioSystemGetDspClock(s, &high, &low), kAudioOk);
  AudioChannelGroup* master = nullptr;
  EXPECT_EQ(AudioSystemGetMasterChannelGroup(s, &master), kAudioOk);
  EXPECT_NE(master, nullptr);
  EXPECT_EQ(AudioChannelGroupRelease(master), kAudioInvalidHandle);  // the system's own
  // The mixing buffer can no longer be changed once the system is initialised.
  EXPECT_EQ(AudioSystemSetDspBufferSize(s, 512, 2), kAudioAlreadyInitialised);
  // Close ends the initialised state but not the system: the handle stays valid, later calls
  // answer kAudioNotInitialised instead of kAudioInvalidHandle, and TearDown still has to release
  // it.
  EXPECT_EQ(AudioSystemClose(s), kAudioOk);
  EXPECT_EQ(AudioSystemGetMasterChannelGroup(s, &master), kAudioNotInitialised);
  // master held a real group from the call above, so null here shows that the failed call cleared
  // it.
  EXPECT_EQ(master, nullptr);
  EXPECT_EQ(AudioSystemUpdate(s), kAudioNotInitialised);
}

// The speaker and 3D entry points answer with the system's own checks.
TEST_F(AudioEngineApiTest, SpeakerAndListenerEntriesCheckWhatTheyAreGiven) {
  AudioSystem* s = NewSystem();
  // The refused mode must leave the setting as it was, which the read below finds to be 2. Mode 6
  // is then accepted.
  EXPECT_EQ(AudioSystemSetSpeakerMode(s, 7), kAudioNotSupported);
  int32_t mode = -1;
  ASSERT_EQ(s->GetSpeakerMode(&mode), kAudioOk);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(AudioSystemSetSpeakerMode(s, 6), kAudioOk);
  // The three settings are not checked alike: 0 is refused as the second value but accepted as the
  // first.
  EXPECT_EQ(AudioSystemSet3DSettings(s, 1.0f, 0.0f, 1.0f), kAudioInvalidArgument);
  EXPECT_EQ(AudioSystemSet3DSettings(s, 0.0f, 1.0f, 1.0f), kAudioOk);
  const float p[3] = {1, 2, 3};
  // Listeners are numbered 0 to 3, so 4 is the first index refused. The null vectors in these
  // calls are optional.
  EXPECT_EQ(AudioSystemSet3DListenerAttributes(s, 4, p, nullptr, nullptr, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(AudioSystemSet3DListenerAttributes(s, 3, p, p, nullptr, nullptr), kAudioOk);
  EXPECT_TRUE(s->GetListener(3).moved);
  EXPECT_EQ(AudioSystemSet3DListenerAttributes(nullptr, 0, p, nullptr, nullptr, nullptr), kAudioInvalidHandle);
}

// The out values start with something recognisable, such as address 1 or channel 5, so that
// clearing them on failure can be seen. The fake pointers are never followed.
TEST_F(AudioEngineApiTest, OperationsOfObjectsStillToComeAnswerNotAvailable) {
  AudioSystem* s = InitialisedSystem(2);
  // Sounds and channels exist: a missing file and a null sound are refused
  // for what they are, and the out values are cleared.
  AudioSound* sound = reinterpret_cast<AudioSound*>(1);
  EXPECT_EQ(AudioSystemCreateSound(s, "a.wav", 0, nullptr, &sound), kAudioFileNotFound);
  EXPECT_EQ(sound, nullptr);
  AudioZone* zone = reinterpret_cast<AudioZone*>(1);
  EXPECT_EQ(AudioSystemCreateZone(s, nullptr), kAudioInvalidArgument);
  // Zones are here: a made one is a live handle until released.
  ASSERT_EQ(AudioSystemCreateZone(s, &zone), kAudioOk);
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(AudioZoneSetActive(zone, false), kAudioOk);
  EXPECT_EQ(AudioZoneRelease(zone), kAudioOk);
  EXPECT_EQ(AudioZoneSetActive(zone, true), kAudioInvalidHandle);
  AudioChannelHandle channel = 5;
  EXPECT_EQ(AudioSystemPlaySound(s, -1, nullptr, false, &channel), kAudioInvalidArgument);
  EXPECT_EQ(channel, 0u);
  // An output without record drivers lists none.
  int32_t count = -1;
  EXPECT_EQ(AudioSystemGetRecordNumDrivers(s, &count), kAudioOk);
  EXPECT_EQ(count, 0);
}

// ---- channel handles ----

struct ChannelCase {
  // The slot tested is always index 3 of a system with 6 channels; the handle may name another
  // index or another reuse count.
  const char* name;
  uint32_t slotReuse;    // the reuse count the slot is at
  int32_t index;         // channel index in the handle
  uint32_t handleReuse;  // reuse count in the handle
  AudioResult result;
};

// The base is already a gtest Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class ChannelHandleTest : public AudioEngineApiTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelHandleTest, HandleLayoutAndReuseCounts) {
  const ChannelCase& c = GetParam();
  // Takes index 1, so the system under test gets 2 and a handle whose system part were ignored or
  // fixed at 1 would fail.
  AudioSystem* other = NewSystem();  // index 1, never initialised
  (void)other;
  AudioSystem* s = InitialisedSystem(6);  // index 2
  ASSERT_EQ(s->systemIndex, 2);
  // The slot's own counting belongs to the channel; set it where a number of
  // plays would have left it.
  AudioChannel& slot = s->GetChannels()[3];
  slot.handle = MakeChannelHandle(2, 3, c.slotReuse);
  int marker = 0;
  // Index 6 lies one past the channel array, so nothing may be written there. For the other cases
  // the marker shows which slot the handle reached.
  if (c.index < s->GetChannelCount()) s->GetChannels()[c.index].userData = &marker;
  AudioChannelHandle handle = MakeChannelHandle(2, c.index, c.handleReuse);
  void* userData = &handle;
  EXPECT_EQ(AudioChannelGetUserData(handle, &userData), c.result);
  if (c.result == kAudioOk) {
    EXPECT_EQ(userData, &marker);
  } else {
    EXPECT_EQ(userData, nullptr);  // cleared by the failed check
  }
  AudioChannelGroup* group = reinterpret_cast<AudioChannelGroup*>(&handle);
  EXPECT_EQ(AudioChannelGetChannelGroup(handle, &group), c.result);
  if (c.result != kAudioOk) {
    EXPECT_EQ(group, nullptr);
  }
  uint32_t position = 77;
  AudioResult positionResult = AudioChannelGetPosition(handle, &position, 1);
  // A failed check zeroes the out value, while a handle that passes leaves the 77 alone because
  // the silent slot then has nothing to report.
  EXPECT_EQ(position, c.result == kAudioOk ? 77u : 0u);
  // A slot that plays nothing has no voice to ask.
  EXPECT_EQ(positionResult, c.result == kAudioOk ? kAudioInvalidHandle : c.result);
}

// Against a slot at reuse 5, a handle with 5 matches and 0 skips the comparison. Exactly one
// behind, 4, is merely invalid, while 3 and 6 are stale. The index is tested against the channel
// count: 5 is the last good one of six, and 6 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelHandleTest,
    ::testing::Values(ChannelCase{"CurrentHandle", 5, 3, 5, kAudioOk},
                      ChannelCase{"ReuseZeroAddressesTheSlot", 5, 3, 0, kAudioOk},
                      ChannelCase{"OneUseBehind", 5, 3, 4, kAudioInvalidHandle},
                      ChannelCase{"TwoUsesBehind", 5, 3, 3, kAudioStaleChannelHandle},
                      ChannelCase{"ManyUsesBehind", 300, 3, 1, kAudioStaleChannelHandle},
                      ChannelCase{"AheadOfTheSlot", 5, 3, 6, kAudioStaleChannelHandle},
                      ChannelCase{"IndexAtTheCount", 5, 6, 0, kAudioInvalidHandle},
                      ChannelCase{"LastIndex", 5, 5, 0, kAudioOk}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

TEST_F(AudioEngineApiTest, ChannelHandleOfNoSystemOrNoChannels) {
  bool paused = true;
  EXPECT_EQ(AudioChannelGetPaused(0, &paused), kAudioInvalidHandle);  // no system has index 0
  EXPECT_FALSE(paused);
  AudioSystem* s = NewSystem();  // index 1, not initialised
  paused = true;
  // The answer depends on how far the lookup gets: index 1 exists but is not initialised, while
  // index 9 names no system at all.
  EXPECT_EQ(AudioChannelGetPaused(MakeChannelHandle(1, 0, 0), &paused), kAudioNotInitialised);
  EXPECT_FALSE(paused);
  EXPECT_EQ(AudioChannelGetPaused(MakeChannelHandle(9, 0, 0), &paused), kAudioInvalidHandle);
  // The destination is tested first; otherwise this handle would give kAudioNotInitialised as
  // above.
  EXPECT_EQ(AudioCheckChannel(MakeChannelHandle(1, 0, 0), nullptr), kAudioInvalidArgument);
  (void)s;
  AudioSystem* noChannels = InitialisedSystem(0);  // index 2: initialised without channels
  // An initialised system without channels answers like one that was not initialised, and not with
  // an invalid handle.
  EXPECT_EQ(AudioChannelStop(MakeChannelHandle(noChannels->systemIndex, 0, 0)), kAudioNotInitialised);
}

TEST_F(AudioEngineApiTest, ChannelSlotStateThroughTheEntryPoints) {
  AudioSystem* s = InitialisedSystem(4, kAudioInitStreamsInUpdate);
  // Reuse count 0 addresses the slot itself, so its state can be tested without playing a sound.
  AudioChannelHandle h = MakeChannelHandle(s->systemIndex, 2, 0);
  ASSERT_EQ(AudioChannelSetPaused(h, true), kAudioOk);
  bool paused = false;
  ASSERT_EQ(AudioChannelGetPaused(h, &paused), kAudioOk);
  EXPECT_TRUE(paused);
  AudioChannelGroup* group = nullptr;
  ASSERT_EQ(AudioSystemCreateChannelGroup(s, "music", &group), kAudioOk);
  ASSERT_EQ(AudioChannelSetChannelGroup(h, group), kAudioOk);
  AudioChannelGroup* got = nullptr;
  ASSERT_EQ(AudioChannelGetChannelGroup(h, &got), kAudioOk);
  EXPECT_EQ(got, group);
  ASSERT_EQ(AudioChannelGroupRelease(group), kAudioOk);
  // The channel went back to the master group; the released group is refused.
  AudioChannelGroup* master = nullptr;
  ASSERT_EQ(AudioSystemGetMasterChannelGroup(s, &master), kAudioOk);
  ASSERT_EQ(AudioChannelGetChannelGroup(h, &got), kAudioOk);
  EXPECT_EQ(got, master);
  EXPECT_EQ(AudioChannelGroupSetVolume(group, 0.5f), kAudioInvalidHandle);
  EXPECT_EQ(AudioChannelGroupRelease(group), kAudioInvalidHandle);
  // The channel handle is still good; it is the released group that gets the call refused.
  EXPECT_EQ(AudioChannelSetChannelGroup(h, group), kAudioInvalidHandle);
  EXPECT_EQ(AudioSystemClose(s), kAudioOk);
}

// ---- sound, DSP, zone and group handles ----

int gSetCalls = 0;
// Kept at file scope because the parameter callback is a plain function and cannot capture
// anything from the test.
float gLastValue = 0.0f;
AudioResult RecordParameter(DspNode*, int32_t, float value) {
  ++gSetCalls;
  gLastValue = value;
  return kAudioOk;
}

TEST_F(AudioEngineApiTest, ReleasedOrForgedDspHandlesAreRefused) {
  AudioSystem* s = InitialisedSystem(2, kAudioInitStreamsInUpdate);
  DspNode* dsp = nullptr;
  ASSERT_EQ(AudioSystemCreateDspByType(s, 6, &dsp), kAudioOk);
  void* user = nullptr;
  EXPECT_EQ(AudioDspGetUserData(dsp, &user), kAudioOk);
  EXPECT_EQ(AudioDspSetBypass(dsp, true), kAudioOk);
  // The flag is read from the node directly, so the test sees the effect of the call and not only
  // its result code.
  EXPECT_NE(dsp->flags & kDspNodeBypass, 0u);
  EXPECT_EQ(AudioDspSetBypass(dsp, false), kAudioOk);
  EXPECT_EQ(dsp->flags & kDspNodeBypass, 0u);
  ASSERT_EQ(AudioDspRelease(dsp), kAudioOk);
  // The node's memory is back in the pool: the old handle must not be read.
  EXPECT_EQ(AudioDspSetBypass(dsp, true), kAudioInvalidHandle);
  EXPECT_EQ(AudioDspGetUserData(dsp, &user), kAudioInvalidHandle);
  EXPECT_EQ(AudioDspSetParameter(dsp, 0, 1.0f), kAudioInvalidHandle);
  EXPECT_EQ(AudioDspRelease(dsp), kAudioInvalidHandle);
  // A properly constructed node that the engine did not create is refused just like a released
  // one.
  DspNode forged;
  EXPECT_EQ(AudioDspRemove(&forged), kAudioInvalidHandle);
  EXPECT_EQ(AudioDspRemove(nullptr), kAudioInvalidHandle);
  EXPECT_EQ(AudioCheckDsp(nullptr, nullptr), kAudioInvalidArgument);  // the destination is tested first
  EXPECT_EQ(AudioSystemClose(s), kAudioOk);
}

TEST_F(AudioEngineApiTest, DspParametersAreClampedToTheirRange) {
  AudioSystem* s = InitialisedSystem(2, kAudioInitStreamsInUpdate);
  // The description only points at this table. Static storage keeps it in place even if a failing
  // ASSERT ends the test before the node is released.
  static const DspParameterDescriptor kParameters[2] = {{0.0f, 10.0f, 2.0f, "gain", "dB", nullptr},
                                                        {-1.0f, 1.0f, 0.0f, "pan", "", nullptr}};
  AudioDspPublicDescription d;
  d.parameterCount = 2;
  d.parameters = kParameters;
  d.setParameter = RecordParameter;
  int token = 0;
  d.userData = &token;
  DspNode* dsp = nullptr;
  ASSERT_EQ(AudioSystemCreateDsp(s, &d, &dsp), kAudioOk);
  void* user = nullptr;
  ASSERT_EQ(AudioDspGetUserData(dsp, &user), kAudioOk);
  EXPECT_EQ(user, &token);
  gSetCalls = 0;
  // 25 lies above the range of 0 to 10, so the callback must receive 10; the next call brings -3
  // up to -1 in the same way.
  ASSERT_EQ(AudioDspSetParameter(dsp, 0, 25.0f), kAudioOk);
  EXPECT_EQ(gLastValue, 10.0f);
  ASSERT_EQ(AudioDspSetParameter(dsp, 1, -3.0f), kAudioOk);
  EXPECT_EQ(gLastValue, -1.0f);
  // NaN compares false with both bounds, so plain clamping would let it through. The parameter's
  // default, 2, is passed on instead.
  ASSERT_EQ(AudioDspSetParameter(dsp, 0, std::nanf("")), kAudioOk);
  EXPECT_EQ(gLastValue, 2.0f);
  EXPECT_EQ(AudioDspSetParameter(dsp, 2, 0.0f), kAudioInvalidArgument);
  EXPECT_EQ(AudioDspSetParameter(dsp, -1, 0.0f), kAudioInvalidArgument);
  // Three accepted values, three calls: the two bad indices, 2 and -1, must never reach the
  // callback.
  EXPECT_EQ(gSetCalls, 3);
  ASSERT_EQ(AudioDspRelease(dsp), kAudioOk);
  EXPECT_EQ(AudioSystemClose(s), kAudioOk);
}

TEST_F(AudioEngineApiTest, SoundChecksAndReadiness) {
  // Any non-null start value would do; its own address is at hand.
  void* user = &user;
  EXPECT_EQ(AudioSoundGetUserData(nullptr, &user), kAudioInvalidHandle);
  EXPECT_EQ(AudioCheckSound(nullptr, nullptr), kAudioInvalidArgument);  // the destination is tested first
  AudioSound forged;
  EXPECT_EQ(AudioSoundGetUserData(&forged, &user), kAudioInvalidHandle);
  // A sound still loading, entered as sound creation enters its sounds.
  AudioSound loading;
  loading.openState = 1;
  int token = 0;
  loading.userData = &token;
  // The object lives on the stack, so it has to leave the live table before the test ends.
  // TearDown also expects that table to be empty.
  ASSERT_TRUE(LiveObjectAdd(AudioObjectKind::kSound, &loading));
  EXPECT_EQ(AudioSoundGetUserData(&loading, &user), kAudioOk);
  EXPECT_EQ(user, &token);
  uint32_t length = 0;
  // The handle itself is accepted, as the user data above shows, but length and mode need a sound
  // that has finished opening.
  EXPECT_EQ(AudioSoundGetLength(&loading, &length, 1), kAudioNotReady);
  EXPECT_EQ(AudioSoundSetMode(&loading, 2), kAudioNotReady);
  // In this state the sound still counts as opening, but the mode may already be changed.
  loading.openState = kAudioSoundPlayableWhileOpening;
  EXPECT_EQ(AudioSoundSetMode(&loading, 2), kAudioOk);
  uint32_t mode = 0;
  EXPECT_EQ(AudioSoundGetMode(&loading, &mode), kAudioOk);
  EXPECT_EQ(mode, 2u);
  LiveObjectRemove(AudioObjectKind::kSound, &loading);
  EXPECT_EQ(AudioSoundGetMode(&loading, &mode), kAudioInvalidHandle);
  // A live object of another kind is no sound.
  AudioSystem* s = InitialisedSystem(2, kAudioInitStreamsInUpdate);
  DspNode* dsp = nullptr;
  ASSERT_EQ(AudioSystemCreateDspByType(s, 3, &dsp), kAudioOk);
  // The pointer is live, but as a DSP node. The lookup goes by kind as well as address, so the
  // cast does not get it through, and the node can still be released normally below.
  EXPECT_EQ(AudioSoundRelease(reinterpret_cast<AudioSound*>(dsp)), kAudioInvalidHandle);
  ASSERT_EQ(AudioDspRelease(dsp), kAudioOk);
  EXPECT_EQ(AudioSystemClose(s), kAudioOk);
}

TEST_F(AudioEngineApiTest, ZoneAndGroupChecks) {
  AudioZone forged;
  EXPECT_EQ(AudioZoneSetActive(nullptr, true), kAudioInvalidHandle);
  EXPECT_EQ(AudioZoneSetActive(&forged, false), kAudioInvalidHandle);
  EXPECT_TRUE(forged.active);  // a forged handle writes nothing
  EXPECT_EQ(AudioCheckZone(nullptr, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(AudioCheckChannelGroup(nullptr, nullptr), kAudioInvalidHandle);  // the handle is tested first
  AudioChannelGroup fakeGroup;
  EXPECT_EQ(AudioChannelGroupSetVolume(&fakeGroup, 1.0f), kAudioInvalidHandle);
  AudioSystem* s = InitialisedSystem(2);
  AudioChannelGroup* a = nullptr;
  AudioChannelGroup* b = nullptr;
  ASSERT_EQ(AudioSystemCreateChannelGroup(s, "a", &a), kAudioOk);
  // A group may be created without a name.
  ASSERT_EQ(AudioSystemCreateChannelGroup(s, nullptr, &b), kAudioOk);
  ASSERT_EQ(AudioChannelGroupAddGroup(a, b), kAudioOk);
  AudioChannelGroup* parent = nullptr;
  ASSERT_EQ(AudioChannelGroupGetParentGroup(b, &parent), kAudioOk);
  EXPECT_EQ(parent, a);
  // b already sits under a, so putting a under b would close a loop.
  EXPECT_EQ(AudioChannelGroupAddGroup(b, a), kAudioInvalidArgument);  // would make a cycle
  EXPECT_EQ(AudioChannelGroupAddDsp(a, nullptr, nullptr), kAudioNoSuchConnection);  // no software mixer
  ASSERT_EQ(AudioChannelGroupRelease(a), kAudioOk);
  ASSERT_EQ(AudioChannelGroupGetParentGroup(b, &parent), kAudioOk);
  AudioChannelGroup* master = nullptr;
  ASSERT_EQ(AudioSystemGetMasterChannelGroup(s, &master), kAudioOk);
  EXPECT_EQ(parent, master);  // the released group's children move to the master group
  // Group b is never released by the test. The memory and live object checks in TearDown therefore
  // also show that the system takes its remaining groups with it.
  EXPECT_EQ(AudioSystemClose(s), kAudioOk);
}

}  // namespace
}  // namespace orrery::audio_engine_api_tests
