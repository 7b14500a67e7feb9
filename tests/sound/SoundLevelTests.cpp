// Sound in stored levels: a clip, emitters on entities and a receiver on
// the camera entity are read from a level as a level load reads them; the
// emitters start on their own when the level awakes, and the manager's
// updates mix them into the engine's WAV writer. The written mix holds the
// clip at the amplitude the logarithmic rolloff gives at the emitter's
// distance (min / distance), through the equal-power centre pan.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/engine/channel/PlaybackHarness.h"
#include "SoundLevelSupport.h"
#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundReceiverComponent.h"
#include "audio/SoundZoneComponent.h"
#include "core/log/Log.h"

namespace orrery::sound_level_tests {
namespace {

using physics_test::LevelDescription;
using physics_test::Num;
using physics_test::Ref;
using sound_test::Hex;
using sound_test::SoundLevel;

// Frames per engine block. The tests count on each manager update adding at least this many frames
// to the written mix, so the number of updates bounds how far they may read.
constexpr uint32_t kBlock = 1024;
// Half of full scale: 16384 / 32768 = 0.5. A constant level lets every frame be compared with one
// number, whatever its position in the clip.
constexpr int16_t kLevel = 16384;
// One step of a 16-bit sample on the float scale, about 0.00003. It serves as the absolute
// tolerance when mixed samples are compared.
constexpr float kSampleStep = 1.0f / 32768.0f;

// A clip object of the level: a mono 16-bit WAV of a constant level.
int32_t Clip(LevelDescription& level, size_t frames, int32_t loadType = 0, bool threeD = true) {
  // The id is taken before the object is written, because emitters refer to the clip by it.
  const int32_t id = level.next();
  level.Other({{"localId", id},
               {"class", "SoundAsset"},
               {"fields",
                {{"name", "Hum"},
                 {"soundType", kClipTypeWave},
                 {"threeD", threeD ? 1 : 0},
                 {"loadType", loadType},
                 {"audioBytes", Hex(testing::Wave16(testing::Constant(frames, kLevel), 1))}}}});
  return id;
}

// Adds an emitter that refers to the clip by local id and returns the emitter's own local id,
// which Get takes after the load. The defaults make it enabled, with distances from 1 to 500.
int32_t Emitter(LevelDescription& level, int32_t transform, int32_t clip, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json fields = {{"clip", Ref(clip)}, {"enabled", 1}, {"minDistance", 1.0}, {"maxDistance", 500.0}};
  // Runs after the defaults are set, so a key in extra replaces a default of the same name: a
  // minDistance of NaN overrides the 1.0, while loop is simply added.
  for (auto& [key, value] : extra.items()) fields[key] = value;
  return level.Component(transform, SoundEmitterComponent::kClassId, "SoundEmitterComponent", fields);
}

int32_t Receiver(LevelDescription& level, int32_t transform) {
  return level.Component(transform, SoundReceiverComponent::kClassId, "SoundReceiverComponent", {{"enabled", 1}});
}

// The name becomes the suffix of the test's name, so it must be unique and alphanumeric. The
// distance divides the expected level and must not be zero; the cases stay between the emitter's
// default minimum of 1 and maximum of 500, so min / distance is simply 1 / distance.
struct DistanceCase {
  const char* name;
  float distance;
};

class EmitterDistance : public SoundLevel, public ::testing::WithParamInterface<DistanceCase> {};

TEST_P(EmitterDistance, TheMixHoldsTheClipAtMinOverDistance) {
  const float distance = GetParam().distance;
  LevelDescription level;
  const int32_t clip = Clip(level, 4000);
  const int32_t camera = level.Entity("Camera", Vector3(0.0f, 0.0f, 0.0f));
  Receiver(level, camera);
  // Straight ahead of the listener (its forward is +z): the centre of the pan.
  const int32_t source = level.Entity("Source", Vector3(0.0f, 0.0f, distance));
  const int32_t emitter = Emitter(level, source, clip);
  Load(level);
  ASSERT_NE(Get<SoundEmitterComponent>(emitter), nullptr);
  // Checked before the first update: a nonzero channel here shows that the load itself started the
  // emitter.
  EXPECT_NE(Get<SoundEmitterComponent>(emitter)->GetChannel(), 0u);
  // Four updates give at least 4096 frames, which covers the 3000 compared below. The clip has
  // 4000 frames, so it is still sounding at the last compared one.
  for (int u = 0; u < 4; ++u) manager_->Update();
  const std::vector<float> mixed = FinishOutput();
  // Guards the indexing below: the samples are interleaved in stereo, and the highest index read
  // is 2999 * 2 + 1 = 5999.
  ASSERT_GE(mixed.size(), 4u * kBlock * 2);
  // The centre pan gives each speaker sqrt(0.5), so the level is 0.7071 * 0.5 / distance: 0.3536
  // at distance 1, 0.0707 at 5 and 0.0354 at 10.
  const float expected = std::sqrt(0.5f) * (static_cast<float>(kLevel) / 32768.0f) / distance;
  // Past the first block, where the engine's level ramp has settled.
  for (size_t f = kBlock; f < 3000; ++f)
    for (int s = 0; s < 2; ++s)
      ASSERT_NEAR(mixed[f * 2 + s], expected, 1e-3f * expected + kSampleStep) << "frame " << f << " speaker " << s;
}

INSTANTIATE_TEST_SUITE_P(Distances, EmitterDistance,
                         ::testing::Values(DistanceCase{"One", 1.0f}, DistanceCase{"Two", 2.0f},
                                           DistanceCase{"Five", 5.0f}, DistanceCase{"Ten", 10.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundLevel, ADelayedPlayStartsExactlyThatManySamplesLater) {
  LevelDescription level;
  // Not a 3D clip, so the expected level has no distance term.
  const int32_t clip = Clip(level, 2000, 0, false);
  const int32_t source = level.Entity("Source", Vector3(0.0f, 0.0f, 0.0f));
  // With playOnActivation off the load leaves the emitter without a channel, so the Play call
  // below is the only start.
  const int32_t emitter = Emitter(level, source, clip, {{"playOnActivation", 0}});
  Load(level);
  SoundEmitterComponent* e = Get<SoundEmitterComponent>(emitter);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetChannel(), 0u);
  // The delay is no multiple of the block: 4800 = 4 * 1024 + 704. The start therefore falls inside
  // the fifth block, and a start rounded to a block edge would fail the comparison.
  e->Play(4800, 0);
  // Nine blocks are at least 9216 frames, enough for the 4800 of delay, the 2000 of the clip and
  // 1000 of silence after it.
  for (int u = 0; u < 9; ++u) manager_->Update();
  const std::vector<float> mixed = FinishOutput();
  ASSERT_GE(mixed.size(), 7800u * 2);
  const float level2d = std::sqrt(0.5f) * (static_cast<float>(kLevel) / 32768.0f);
  for (size_t f = 0; f < 7800; ++f) {
    // The end is exclusive: 4800 + 2000 = 6800 is the first silent frame again.
    const bool sounding = f >= 4800 && f < 6800;
    ASSERT_NEAR(mixed[f * 2], sounding ? level2d : 0.0f, kSampleStep) << "frame " << f;
  }
}

TEST_F(SoundLevel, SeveralEmittersAReceiverOnTheCameraAndTwoZonesPlayTogether) {
  LevelDescription level;
  // Long enough that the emitter without a loop does not run out during the few updates of this
  // test.
  const int32_t clip = Clip(level, 48000);
  const int32_t camera = level.Entity("Camera", Vector3(1.0f, 0.0f, 0.0f));
  const int32_t receiver = Receiver(level, camera);
  const int32_t near = Emitter(level, level.Entity("Near", Vector3(1.0f, 0.0f, 2.0f)), clip, {{"loop", 1}});
  const int32_t far = Emitter(level, level.Entity("Far", Vector3(1.0f, 0.0f, 8.0f)), clip);
  // The camera at x = 1 is 1 from this zone's centre, inside its minDistance of 2.
  const int32_t hall = level.Component(level.Entity("Hall", Vector3(0.0f, 0.0f, 0.0f)), SoundZoneComponent::kClassId,
                                       "SoundZoneComponent", {{"enabled", 1}, {"preset", 9}, {"minDistance", 2.0}, {"maxDistance", 6.0}});
  // The camera is 19 away, well beyond this zone's maxDistance of 3. The zone must still have its
  // engine object, as the checks below require of both.
  const int32_t cave = level.Component(level.Entity("Cave", Vector3(20.0f, 0.0f, 0.0f)), SoundZoneComponent::kClassId,
                                       "SoundZoneComponent", {{"enabled", 1}, {"preset", 10}, {"minDistance", 1.0}, {"maxDistance", 3.0}});
  Load(level);
  manager_->Update();
  EXPECT_EQ(manager_->GetFirstReceiver(), Get<SoundReceiverComponent>(receiver));
  EXPECT_EQ(manager_->GetPlayingEmitterCount(), 2u);
  EXPECT_TRUE(Get<SoundEmitterComponent>(near)->IsPlaying());
  EXPECT_TRUE(Get<SoundEmitterComponent>(far)->IsPlaying());
  EXPECT_NE(Get<SoundZoneComponent>(hall)->GetZone(), nullptr);
  EXPECT_NE(Get<SoundZoneComponent>(cave)->GetZone(), nullptr);
  EXPECT_EQ(Get<SoundReceiverComponent>(receiver)->GetLastPosition(), Vector3(1.0f, 0.0f, 0.0f));

  // Pausing all sound, stopping one meanwhile: only the other resumes.
  manager_->SetPaused(true);
  EXPECT_EQ(manager_->GetPausedEmitterCount(), 2u);
  // Stopped while paused, the emitter must also leave the set that is resumed; otherwise unpausing
  // would bring it back and the playing count would be 2.
  Get<SoundEmitterComponent>(far)->Stop();
  manager_->SetPaused(false);
  manager_->Update();
  EXPECT_TRUE(Get<SoundEmitterComponent>(near)->IsPlaying());
  EXPECT_FALSE(Get<SoundEmitterComponent>(far)->IsPlaying());
  EXPECT_EQ(manager_->GetPlayingEmitterCount(), 1u);

  // A restart re-creates the clip's sound and starts the looping emitter
  // again.
  manager_->Restart();
  manager_->Update();
  EXPECT_NE(Get<SoundAsset>(clip)->GetSound(), nullptr);
  EXPECT_TRUE(Get<SoundEmitterComponent>(near)->IsPlaying());
}

// Damaged stored values: each gives one report and the level plays on.
struct ReportCatcher {
  // The report hook is a plain function pointer that cannot carry a test's state, so the texts
  // live in a static. They outlast a test, and a user has to clear them first.
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }
  static void Listen(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
    Texts().push_back(text.CStr());
  }
};

TEST_F(SoundLevel, BadStoredValuesGiveOneReportEachAndTheLevelPlaysOn) {
  ReportCatcher::Texts().clear();
  // Installed before the load so that the reports made while reading are caught, and removed
  // before the update, so only the load's reports are counted.
  SetReportListenerHook(&ReportCatcher::Listen);
  LevelDescription level;
  const int32_t good = Clip(level, 4000);
  const int32_t noise = level.next();
  level.Other({{"localId", noise},
               {"class", "SoundAsset"},
               {"fields", {{"name", "Noise"}, {"soundType", 0}, {"audioBytes", "00112233445566778899aabbccddeeff"}}}});
  // An entity, not a clip: its id is used below as a clip reference of the wrong class.
  const int32_t wrongClass = level.Entity("Holder", Vector3(0.0f, 0.0f, 0.0f));
  // The NaN must come out as 1, and the maximum of -4 must end at least kMinimumDistanceGap above
  // that corrected minimum.
  const int32_t nanEmitter = Emitter(level, level.Entity("NaN", Vector3(0.0f, 0.0f, 1.0f)), good,
                                     {{"minDistance", Num(std::nanf(""))}, {"maxDistance", -4.0}});
  const int32_t misreferenced = Emitter(level, level.Entity("Wrong", Vector3(0.0f, 0.0f, 2.0f)), wrongClass);
  // A curve of a single key with value 2; the check below expects the key to read 1 after the
  // load.
  const int32_t oneKey = Emitter(level, level.Entity("OneKey", Vector3(0.0f, 0.0f, 3.0f)), good,
                                 {{"rolloffKind", 2},
                                  {"rolloffCurve",
                                   {{"keys", nlohmann::json::array({{{"time", 0.0}, {"value", 2.0}, {"inSlope", 0.0}, {"outSlope", 0.0}}})}}}});
  const int32_t fine = Emitter(level, level.Entity("Fine", Vector3(0.0f, 0.0f, 4.0f)), good);
  Load(level, false);
  SetReportListenerHook(nullptr);
  manager_->Update();
  const std::vector<std::string> texts = ReportCatcher::Texts();
  // Counts the reports that hold the part, each at most once. The match is by case-sensitive
  // substring, so a count of 1 also demands that no other report mentions the word.
  auto count = [&](const std::string& part) {
    int n = 0;
    for (const std::string& t : texts) n += t.find(part) != std::string::npos ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count("'Noise'"), 1) << ::testing::PrintToString(texts);
  EXPECT_EQ(count("audioBytes"), 1);
  EXPECT_EQ(count("minDistance"), 1);
  EXPECT_EQ(count("rolloffCurve"), 1);
  EXPECT_EQ(count("clip"), 1);
  EXPECT_EQ(Get<SoundAsset>(noise)->GetSound(), nullptr);
  SoundEmitterComponent* n = Get<SoundEmitterComponent>(nanEmitter);
  EXPECT_EQ(n->minDistance, 1.0f);
  EXPECT_GE(n->maxDistance, n->minDistance + SoundEmitterComponent::kMinimumDistanceGap);
  EXPECT_EQ(Get<SoundEmitterComponent>(misreferenced)->GetClip(), nullptr);
  EXPECT_EQ(Get<SoundEmitterComponent>(oneKey)->rolloffCurve.KeyAt(0).value, 1.0f);
  // The intact emitter plays although its neighbours and one clip were damaged.
  EXPECT_TRUE(Get<SoundEmitterComponent>(fine)->IsPlaying());
}

}  // namespace
}  // namespace orrery::sound_level_tests
