// The system object's speaker mode, speaker positions, listeners and 3D
// settings, through its own entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "RecordingOutput.h"
#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::audio_system_speakers_tests {
namespace {

// Init builds no mixing graph and leaves the streams to Update with these two flags, which is
// enough for tests that look only at speakers and listeners.
constexpr uint32_t kNoGraph = kAudioInitNoSoftwareMixing | kAudioInitStreamsInUpdate;

// Each test gets its own system with the recording output selected but not yet initialised.
// Speaker modes can only be set in that state, so tests choose the mode first and call Init
// afterwards. A test whose Init succeeds closes the system itself before TearDown releases it.
class AudioSystemSpeakers : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRecordingScript();
    // The pool level is read before Create, so the memory of the system object itself is part of
    // what TearDown expects back.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
    ASSERT_EQ(SelectRecordingOutput(system_), kAudioOk);
  }
  // Release has to come first: the pool level and the init count are compared after it, so a block
  // that any test leaves behind fails here.
  void TearDown() override {
    EXPECT_EQ(system_->Release(), kAudioOk);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
    EXPECT_EQ(GetAudioEngineGlobals().GetInitCount(), 0);
  }
  // The start value of -1 keeps an output that was never written from passing as mode 0, which is
  // a real mode.
  int32_t Mode() const {
    int32_t mode = -1;
    EXPECT_EQ(system_->GetSpeakerMode(&mode), kAudioOk);
    return mode;
  }
  int32_t OutputChannels() const {
    int32_t outputs = -1;
    system_->GetSoftwareFormat(nullptr, nullptr, &outputs, nullptr, nullptr, nullptr);
    return outputs;
  }
  // The layout lists only active speakers, in rising pseudo-angle, so the list can be shorter than
  // the channel count.
  std::vector<int32_t> Order() const {
    std::vector<int32_t> order;
    const AudioSpeakerLayout& layout = system_->GetSpeakerLayout();
    for (int32_t k = 0; k < layout.OrderCount(); ++k) order.push_back(layout.OrderAt(k));
    return order;
  }
  // This refers to the live layout. A test that compares before and after must copy the speaker
  // first, as the raw mode test does with its vector.
  const AudioSpeaker& Speaker(int32_t s) const { return system_->GetSpeakerLayout().Speaker(s); }

  uint64_t poolBefore_ = 0;
  AudioSystem* system_ = nullptr;
};

class RefusedSpeakerModes : public AudioSystemSpeakers, public ::testing::WithParamInterface<int32_t> {};

// Modes an output may report, and modes that exist nowhere, give 80 and
// leave stereo in force: two channels, speakers 0 and 1 at the sides.
TEST_P(RefusedSpeakerModes, Give80AndLeaveStereo) {
  // Starting from eight channels makes the fall to stereo visible. A new system already has two
  // channels, so without this step a call that changed nothing would pass as well.
  ASSERT_EQ(system_->SetSpeakerMode(6), kAudioOk);
  ASSERT_EQ(OutputChannels(), 8);
  // The refused call is not without effect: it returns the error and still replaces mode 6 with
  // mode 2.
  EXPECT_EQ(system_->SetSpeakerMode(GetParam()), kAudioNotSupported);
  EXPECT_EQ(Mode(), 2);
  EXPECT_EQ(OutputChannels(), 2);
  EXPECT_EQ(Speaker(0).x, -1.0f);
  EXPECT_EQ(Speaker(0).z, 0.0f);
  EXPECT_EQ(Speaker(1).x, 1.0f);
  EXPECT_EQ(Speaker(1).z, 0.0f);
  EXPECT_TRUE(Speaker(0).active);
  EXPECT_TRUE(Speaker(1).active);
  // Speaker 1 on the right comes before speaker 0 on the left, since the pseudo-angle grows from
  // the front towards the right and on round the back.
  EXPECT_EQ(Order(), (std::vector<int32_t>{1, 0}));
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedSpeakerModes, ::testing::Values(7, 8, 1000, 9, -1),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a case
                           // name, so the minus sign has to be spelled out.
                           return info.param < 0 ? std::string("Minus1") : "Mode" + std::to_string(info.param);
                         });

TEST_F(AudioSystemSpeakers, RawModeChangesOnlyTheStoredMode) {
  ASSERT_EQ(system_->SetSpeakerMode(5), kAudioOk);
  // Speaker 7 is moved and switched off so that the layout differs from what mode 5 sets. If mode
  // 0 rebuilt the layout, the comparison below would show it.
  ASSERT_EQ(system_->SetSpeakerPosition(7, 0.25f, -3.0f, false), kAudioOk);
  std::vector<AudioSpeaker> before;
  for (int32_t s = 0; s < 8; ++s) before.push_back(Speaker(s));
  const std::vector<int32_t> orderBefore = Order();
  ASSERT_EQ(system_->SetSpeakerMode(0), kAudioOk);
  EXPECT_EQ(Mode(), 0);
  // Mode 0 brings no channel count of its own, so the six channels of mode 5 stay.
  EXPECT_EQ(OutputChannels(), 6);
  EXPECT_EQ(Order(), orderBefore);
  for (int32_t s = 0; s < 8; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(Speaker(s).x, before[s].x);
    EXPECT_EQ(Speaker(s).z, before[s].z);
    EXPECT_EQ(Speaker(s).active, before[s].active);
    EXPECT_EQ(Speaker(s).pseudoAngle, before[s].pseudoAngle);
    EXPECT_EQ(Speaker(s).direction[0], before[s].direction[0]);
    EXPECT_EQ(Speaker(s).pairFlag, before[s].pairFlag);
  }
}

// One speaker mode with the output channels and the speaker order it must give. The two sizes may
// differ: mode 5 has six channels but orders five speakers, because speaker 3 is in none of the
// lists.
struct ModeOrder {
  int32_t mode;
  int32_t channels;
  std::vector<int32_t> order;
};

// GoogleTest finds this by argument-dependent lookup and prints the mode in a failure message
// instead of the raw bytes of the struct.
void PrintTo(const ModeOrder& m, std::ostream* os) { *os << "mode " << m.mode; }

class SpeakerModeOrder : public AudioSystemSpeakers, public ::testing::WithParamInterface<ModeOrder> {};

TEST_P(SpeakerModeOrder, SetsTheChannelsAndOrdersTheSpeakers) {
  const ModeOrder& m = GetParam();
  ASSERT_EQ(system_->SetSpeakerMode(m.mode), kAudioOk);
  EXPECT_EQ(Mode(), m.mode);
  EXPECT_EQ(OutputChannels(), m.channels);
  EXPECT_EQ(Order(), m.order);
  // The pseudo-angles rise along the list.
  for (size_t k = 1; k < m.order.size(); ++k)
    EXPECT_LT(Speaker(m.order[k - 1]).pseudoAngle, Speaker(m.order[k]).pseudoAngle);
}

// The lists run from the left front across to the right and back round to the left. In mode 6 that
// gives 0, 2, 1 in front, then 7, 5, 4, 6 behind them.
INSTANTIATE_TEST_SUITE_P(EveryMode, SpeakerModeOrder,
                         ::testing::Values(ModeOrder{1, 1, {0}}, ModeOrder{2, 2, {1, 0}}, ModeOrder{3, 4, {0, 1, 5, 4}},
                                         ModeOrder{4, 5, {0, 2, 1, 5, 4}}, ModeOrder{5, 6, {0, 2, 1, 5, 4}},
                                         ModeOrder{6, 8, {0, 2, 1, 7, 5, 4, 6}}),
                         [](const ::testing::TestParamInfo<ModeOrder>& info) {
                           return "Mode" + std::to_string(info.param.mode);
                         });

TEST_F(AudioSystemSpeakers, SpeakerPositionStoresAndReorders) {
  ASSERT_EQ(system_->SetSpeakerMode(5), kAudioOk);
  // The surround right moves round to the left side, past the surround left.
  ASSERT_EQ(system_->SetSpeakerPosition(5, -1.0f, 0.5f, true), kAudioOk);
  EXPECT_EQ(Speaker(5).x, -1.0f);
  EXPECT_EQ(Speaker(5).z, 0.5f);
  // Speaker 5 stood between 1 and 4. At x -1 and z 0.5 it has the largest pseudo-angle, so it goes
  // to the end of the list.
  EXPECT_EQ(Order(), (std::vector<int32_t>{0, 2, 1, 4, 5}));
  // An inactive speaker drops out of the order even though its position is valid, so the list
  // shrinks from five entries to four.
  ASSERT_EQ(system_->SetSpeakerPosition(2, 0.0f, 1.0f, false), kAudioOk);
  EXPECT_EQ(Order(), (std::vector<int32_t>{0, 1, 4, 5}));
  EXPECT_EQ(system_->SetSpeakerPosition(8, 0.0f, 1.0f, true), kAudioInvalidArgument);
  EXPECT_EQ(system_->SetSpeakerPosition(-1, 0.0f, 1.0f, true), kAudioInvalidArgument);
  // A NaN compares false with every number, so a speaker placed there could not be sorted. The
  // call is refused before anything is stored, and speaker 1 and the order below are as they were.
  EXPECT_EQ(system_->SetSpeakerPosition(1, std::numeric_limits<float>::quiet_NaN(), 1.0f, true),
            kAudioInvalidArgument);
  EXPECT_EQ(Speaker(1).x, 1.0f);
  EXPECT_EQ(Order(), (std::vector<int32_t>{0, 1, 4, 5}));
}

// The output answers its init with a mode of its own: 7 is no layout of
// ours, so the system goes on in stereo.
TEST_F(AudioSystemSpeakers, AnOutputAnsweringMode7AtInitLeavesStereo) {
  // Asking for six channels first shows that the two channels after Init come from the output's
  // answer and not from the default.
  ASSERT_EQ(system_->SetSpeakerMode(5), kAudioOk);
  RecordingScript().initSpeakerMode = 7;
  ASSERT_EQ(system_->Init(2, kNoGraph, nullptr), kAudioOk);
  EXPECT_EQ(Mode(), 2);
  EXPECT_EQ(OutputChannels(), 2);
  EXPECT_EQ(Order(), (std::vector<int32_t>{1, 0}));
  // Mode 5 was accepted before Init. The same call is refused now because the system is running,
  // not because of the mode.
  EXPECT_EQ(system_->SetSpeakerMode(5), kAudioAlreadyInitialised);
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(AudioSystemSpeakers, AFailedInitPutsTheSpeakersBack) {
  ASSERT_EQ(system_->SetSpeakerMode(5), kAudioOk);
  // The output answers with stereo and only then fails to start, so the layout has already been
  // changed when Init has to undo it.
  RecordingScript().initSpeakerMode = 2;
  RecordingScript().startResult = kAudioFileFailed;
  // The software mixing flag is left out on purpose: without mixing the output is not started at
  // all, and the scripted start failure would never happen.
  EXPECT_EQ(system_->Init(8, kAudioInitStreamsInUpdate, nullptr), kAudioFileFailed);
  EXPECT_EQ(Mode(), 5);
  // In stereo speaker 0 has z 0, so 1 shows that the positions came back along with the mode
  // number.
  EXPECT_EQ(Speaker(0).z, 1.0f);
  EXPECT_EQ(Order(), (std::vector<int32_t>{0, 2, 1, 5, 4}));
}

struct SettingsCase {
  const char* name;
  float doppler, distance, rolloff;
  AudioResult result;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class ThreeDSettings : public AudioSystemSpeakers, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(ThreeDSettings, AreCheckedBeforeAnyIsStored) {
  const SettingsCase& c = GetParam();
  // These three values appear in the same place in no refused case, so a partial store would show.
  // With NaNRolloff, for example, storing the doppler scale before checking the rolloff would
  // leave 1 instead of 2.
  ASSERT_EQ(system_->Set3DSettings(2.0f, 3.0f, 4.0f), kAudioOk);
  EXPECT_EQ(system_->Set3DSettings(c.doppler, c.distance, c.rolloff), c.result);
  float doppler = -1, distance = -1, rolloff = -1;
  ASSERT_EQ(system_->Get3DSettings(&doppler, &distance, &rolloff), kAudioOk);
  if (c.result == kAudioOk) {
    EXPECT_EQ(doppler, c.doppler);
    EXPECT_EQ(distance, c.distance);
    EXPECT_EQ(rolloff, c.rolloff);
  } else {
    EXPECT_EQ(doppler, 2.0f);
    EXPECT_EQ(distance, 3.0f);
    EXPECT_EQ(rolloff, 4.0f);
  }
}

// NaN has its own cases because a plain test such as "less than zero" is false for it and would
// let it through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity passes a test for positive values, so the setter needs a check for finite numbers too.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Zero is allowed for the doppler and rolloff scales but not for the distance factor, which must
// be above zero. Each refused case has one bad value beside two good ones, so every argument is
// checked by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreeDSettings,
    ::testing::Values(SettingsCase{"Plain", 1.5f, 0.5f, 2.0f, kAudioOk},
                    SettingsCase{"NoDoppler", 0.0f, 1.0f, 1.0f, kAudioOk},
                    SettingsCase{"NoRolloff", 1.0f, 1.0f, 0.0f, kAudioOk},
                    SettingsCase{"NoDistanceFactor", 1.0f, 0.0f, 1.0f, kAudioInvalidArgument},
                    SettingsCase{"NegativeDistanceFactor", 1.0f, -1.0f, 1.0f, kAudioInvalidArgument},
                    SettingsCase{"NegativeDoppler", -0.5f, 1.0f, 1.0f, kAudioInvalidArgument},
                    SettingsCase{"NegativeRolloff", 1.0f, 1.0f, -0.5f, kAudioInvalidArgument},
                    SettingsCase{"NaNDoppler", kNaN, 1.0f, 1.0f, kAudioInvalidArgument},
                    SettingsCase{"NaNDistanceFactor", 1.0f, kNaN, 1.0f, kAudioInvalidArgument},
                    SettingsCase{"NaNRolloff", 1.0f, 1.0f, kNaN, kAudioInvalidArgument},
                    SettingsCase{"InfiniteDoppler", kInf, 1.0f, 1.0f, kAudioInvalidArgument},
                    SettingsCase{"InfiniteDistanceFactor", 1.0f, kInf, 1.0f, kAudioInvalidArgument},
                    SettingsCase{"InfiniteRolloff", 1.0f, 1.0f, kInf, kAudioInvalidArgument}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// Only the address of this function matters to the test that uses it.
float Rolloff(float distance) { return 1.0f / distance; }

TEST_F(AudioSystemSpeakers, TheSettingsRecordStartsAtOneAndFollowsTheSetters) {
  EXPECT_EQ(system_->Get3DSettingsRecord(nullptr), kAudioInvalidArgument);
  // The record is fetched once, before the setters run. The later checks read through the same
  // pointer, so it must refer to the system's live settings and not to a snapshot.
  const Audio3DSettings* record = nullptr;
  ASSERT_EQ(system_->Get3DSettingsRecord(&record), kAudioOk);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->listenerCount, 1);
  EXPECT_EQ(record->distanceFactor, 1.0f);
  EXPECT_EQ(record->rolloffScale, 1.0f);
  EXPECT_EQ(record->dopplerScale, 1.0f);
  EXPECT_EQ(record->rolloffCallback, nullptr);
  ASSERT_EQ(system_->Set3DSettings(0.5f, 3.28f, 2.0f), kAudioOk);
  ASSERT_EQ(system_->Set3DRolloffCallback(reinterpret_cast<void*>(&Rolloff)), kAudioOk);
  EXPECT_EQ(record->dopplerScale, 0.5f);
  EXPECT_EQ(record->distanceFactor, 3.28f);
  EXPECT_EQ(record->rolloffScale, 2.0f);
  EXPECT_EQ(record->rolloffCallback, reinterpret_cast<void*>(&Rolloff));
  // Each output is optional.
  float distance = 0;
  EXPECT_EQ(system_->Get3DSettings(nullptr, &distance, nullptr), kAudioOk);
  EXPECT_EQ(distance, 3.28f);
}

TEST_F(AudioSystemSpeakers, GetListenerRefusesIndicesOutsideTheListenerCount) {
  const float p[3] = {1, 2, 3};
  ASSERT_EQ(system_->Set3DListenerAttributes(0, p, nullptr, nullptr, nullptr), kAudioOk);
  AudioListener out;
  EXPECT_EQ(system_->GetListener(0, nullptr), kAudioInvalidArgument);
  // The getter with an output argument is bounded by the listener count of 1, while the setter
  // takes indices 0 to 3. Listener 1 can therefore be set but not read this way.
  EXPECT_EQ(system_->GetListener(1, &out), kAudioInvalidArgument);  // one listener in use
  EXPECT_EQ(system_->GetListener(-1, &out), kAudioInvalidArgument);
  EXPECT_EQ(system_->GetListener(4, &out), kAudioInvalidArgument);
  ASSERT_EQ(system_->GetListener(0, &out), kAudioOk);
  EXPECT_EQ(out.position.z, 3.0f);
  EXPECT_EQ(out.lastPosition.y, 2.0f);
  EXPECT_TRUE(out.moved);
  // 1 << 30 catches an index that is multiplied before it is checked: even at four bytes an
  // element the offset would no longer fit in 32 bits.
  for (int32_t bad : {4, -1, 1 << 30})
    EXPECT_EQ(system_->Set3DListenerAttributes(bad, p, nullptr, nullptr, nullptr), kAudioInvalidArgument) << bad;
  const float nan[3] = {0, kNaN, 0};
  EXPECT_EQ(system_->Set3DListenerAttributes(2, nullptr, nan, nullptr, nullptr), kAudioInvalidArgument);
  // The form that returns the listener itself does not apply the listener count, so listener 2 can
  // be read here. Its velocity is still zero, so the refused call stored nothing.
  EXPECT_EQ(system_->GetListener(2).velocity.y, 0.0f);
}

// Flags report the changes since the previous update: set once by a change,
// not again by the same values, cleared at the end of every update.
TEST_F(AudioSystemSpeakers, ListenerFlagsReportChangesSinceTheLastUpdate) {
  ASSERT_EQ(system_->Init(2, kNoGraph, nullptr), kAudioOk);
  const float p[3] = {1, 0, 2}, v[3] = {0, 0, 3}, f[3] = {1, 0, 0}, u[3] = {0, 1, 0};
  for (int32_t listener = 0; listener < kListenerCount; ++listener) {
    SCOPED_TRACE(listener);
    ASSERT_EQ(system_->Set3DListenerAttributes(listener, p, v, nullptr, nullptr), kAudioOk);
    EXPECT_TRUE(system_->GetListener(listener).moved);
    EXPECT_FALSE(system_->GetListener(listener).turned);
    // This update is needed between the two calls. Without it the moved flag of the first call
    // would still be set and would hide whether the second call raised it again.
    ASSERT_EQ(system_->Update(), kAudioOk);
    EXPECT_FALSE(system_->GetListener(listener).moved);
    ASSERT_EQ(system_->Set3DListenerAttributes(listener, p, v, f, u), kAudioOk);
    EXPECT_FALSE(system_->GetListener(listener).moved);  // the same place and speed
    EXPECT_TRUE(system_->GetListener(listener).turned);  // a new forward
    ASSERT_EQ(system_->Update(), kAudioOk);
    ASSERT_EQ(system_->Set3DListenerAttributes(listener, p, v, f, u), kAudioOk);
    EXPECT_FALSE(system_->GetListener(listener).moved);
    EXPECT_FALSE(system_->GetListener(listener).turned);
    // Facing +x with +y up, the right is -z.
    EXPECT_EQ(system_->GetListener(listener).right.x, 0.0f);
    // The right vector is up times forward. With up (0, 1, 0) and forward (1, 0, 0) its z is 0 * 0
    // - 1 * 1 = -1.
    EXPECT_EQ(system_->GetListener(listener).right.z, -1.0f);
  }
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

// Init flag 2 (left-handed coordinates) negates the z of up and forward
// before the product.
TEST_F(AudioSystemSpeakers, TheLeftHandedFlagNegatesZBeforeTheProduct) {
  const float f[3] = {0, 0, 1}, u[3] = {0, 1, 0};
  // No init flag is in force yet, so the product of up (0, 1, 0) and forward (0, 0, 1) has x = 1 *
  // 1 - 0 * 0 = 1.
  ASSERT_EQ(system_->Set3DListenerAttributes(0, nullptr, nullptr, f, u), kAudioOk);
  EXPECT_EQ(system_->GetListener(0).right.x, 1.0f);
  ASSERT_EQ(system_->Init(2, kNoGraph | kAudioInitNegateListenerZ, nullptr), kAudioOk);
  // The same vectors are passed again because the product is formed in the setter. Forward z now
  // counts as -1, which turns the x of the right vector into -1.
  ASSERT_EQ(system_->Set3DListenerAttributes(0, nullptr, nullptr, f, u), kAudioOk);
  EXPECT_EQ(system_->GetListener(0).right.x, -1.0f);
  EXPECT_EQ(system_->GetListener(0).forward.z, 1.0f);  // the stored vector keeps its value
  EXPECT_EQ(system_->Close(false), kAudioOk);
}

// The system lends one level matrix per channel, maximum input channels by
// output channels, and takes them all back when it closes.
TEST_F(AudioSystemSpeakers, LevelMatricesOnePerChannelSizedByTheFormat) {
  // Zero output channels leaves the count to the speaker mode, since any other number would select
  // raw mode. Four inputs and the six outputs of mode 5 make matrices of 24 levels.
  ASSERT_EQ(system_->SetSoftwareFormat(48000, 2, 0, 4, 1), kAudioOk);
  ASSERT_EQ(system_->SetSpeakerMode(5), kAudioOk);
  ASSERT_EQ(system_->Init(3, kNoGraph, nullptr), kAudioOk);
  LevelMatrixPool* pool = system_->GetLevelMatrixPool();
  float* m[3] = {};
  for (float*& matrix : m) {
    ASSERT_EQ(pool->Acquire(&matrix), kAudioOk);
    // Filling all 24 levels with values other than zero lets the check after the second Acquire
    // prove that a reused matrix is cleared.
    for (int k = 0; k < 4 * 6; ++k) matrix[k] = 1.0f + k;
  }
  EXPECT_NE(m[0], m[1]);
  EXPECT_NE(m[1], m[2]);
  float* extra = nullptr;
  EXPECT_EQ(pool->Acquire(&extra), kAudioExhausted);
  ASSERT_EQ(pool->Release(m[1]), kAudioOk);
  ASSERT_EQ(pool->Acquire(&extra), kAudioOk);
  // The released matrix is the only free one of the three, so the pool must hand out the same
  // address again.
  EXPECT_EQ(extra, m[1]);
  for (int k = 0; k < 4 * 6; ++k) EXPECT_EQ(extra[k], 0.0f);
  MemoryUsageTracker used;
  pool->GetMemoryUsed(&used);
  // The lower bound is 3 * 24 levels of four bytes, 288, plus eight bytes for each matrix, 312 in
  // all.
  EXPECT_GE(used.GetTotal(), 3 * 8 + 3 * 4 * 6 * 4);
  // All three matrices are still lent out here. Close frees them regardless, so the pointers must
  // not be used after this line.
  EXPECT_EQ(system_->Close(false), kAudioOk);
  MemoryUsageTracker after;
  pool->GetMemoryUsed(&after);
  EXPECT_EQ(after.GetTotal(), 0);
}

}  // namespace
}  // namespace orrery::audio_system_speakers_tests
