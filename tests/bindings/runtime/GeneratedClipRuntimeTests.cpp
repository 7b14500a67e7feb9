// Clips whose samples a script generates (GeneratedClipChecks.cs): the
// engine reads a whole clip from the script's reader at creation, in pieces
// no longer than the kept arrays, and a streamed one while it plays (on the
// engine's own thread when the output runs one, attached to the runtime for
// each call while the main thread forces collections); a seek is told to
// the script; an exception is logged and leaves the engine's samples as
// they were; the shapes a clip cannot have are refused.
#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MixFile.h"
#include "TestSoundOutput.h"
#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "bindings/SoundHelpers.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::generated_clip_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;
using test::TextOf;

constexpr uint32_t kBlock = 1024;

// The ramp of GeneratedClipChecks.RampValue.
float RampValue(int64_t n) { return static_cast<float>((n * 7) % 2001 - 1000) / 1024.0f; }

std::string Check(const char* name) { return TextOf(CallTestStatic("GeneratedClipChecks", name)); }

class GeneratedClip : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    InstallScriptAudioFilterServices();
    ScriptTestRuntime::ClearReports();
    sound_.MakeFolder("orrery_generated_clip_");
  }
  void Start(bool writer) { sound_.Start(writer); }
  void TearDown() override {
    for (EntityObject* entity : entities_) ScriptTestWorld::Destroy(entity);
    sound_.Stop();
  }
  SoundAsset* RampClip(int32_t frames, int32_t channels, bool stream) {
    std::vector<void*> arguments = {&frames, &channels};
    int32_t streamed = stream ? 1 : 0;
    arguments.push_back(&streamed);
    const std::string id = TextOf(CallTestStatic("GeneratedClipChecks", "MakeRampClip", arguments));
    return dynamic_cast<SoundAsset*>(FindObjectByIdLocked(std::stoi(id)));
  }
  SoundEmitterComponent* Play(SoundAsset* clip) {
    EntityObject* entity = ScriptTestWorld::MakeEntity("Source");
    entities_.push_back(entity);
    LabeledString message;
    auto* emitter = dynamic_cast<SoundEmitterComponent*>(
        AddComponentChecked(*entity, SoundEmitterComponent::kClassId, nullptr, &message));
    EXPECT_NE(emitter, nullptr) << message.CStr();
    if (emitter == nullptr) return nullptr;
    emitter->SetClip(clip);
    emitter->Play(0, 0);
    return emitter;
  }

  test::TestSoundOutput sound_;
  std::vector<EntityObject*> entities_;
};

TEST_F(GeneratedClip, AWholeClipHoldsTheScriptsSamplesReadInPieces) {
  Start(true);
  SoundAsset* clip = RampClip(3000, 2, false);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->GetSound(), nullptr);
  EXPECT_FALSE(clip->IsStreamed());
  EXPECT_EQ(clip->GetChannelCount(), 2);
  EXPECT_EQ(clip->GetFrequency(), 48000);
  ASSERT_EQ(clip->GetLengthSamples(), 3000u);
  // 6,000 floats: more than one array carries.
  EXPECT_EQ(Check("Longest"), std::to_string(kScriptSampleArrayCapacity));
  std::vector<float> back(6000);
  clip->GetData(back.data(), 3000, 0);
  for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], RampValue(static_cast<int64_t>(i))) << "sample " << i;
}

TEST_F(GeneratedClip, AnExceptionIsLoggedAndLeavesTheEnginesSamplesAsTheyWere) {
  Start(true);
  int32_t frames = 6000;
  const std::string id = TextOf(CallTestStatic("GeneratedClipChecks", "MakeFailingClip", {&frames}));
  auto* clip = dynamic_cast<SoundAsset*>(FindObjectByIdLocked(std::stoi(id)));
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->GetSound(), nullptr);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("the generator gave up").size(), 1u);
  std::vector<float> back(6000, -7.0f);
  clip->GetData(back.data(), 6000, 0);
  // The first array arrived; what the raising call filled never did.
  for (size_t i = 0; i < kScriptSampleArrayCapacity; ++i) ASSERT_EQ(back[i], 0.5f) << "sample " << i;
  for (size_t i = kScriptSampleArrayCapacity; i < back.size(); ++i) ASSERT_EQ(back[i], 0.0f) << "sample " << i;
}

TEST_F(GeneratedClip, AStreamedClipIsHeardThroughAnEmitter) {
  Start(true);
  SoundAsset* clip = RampClip(48000, 1, true);
  ASSERT_NE(clip, nullptr);
  EXPECT_TRUE(clip->IsStreamed());
  SoundEmitterComponent* emitter = Play(clip);
  ASSERT_NE(emitter, nullptr);
  ASSERT_NE(emitter->GetChannel(), 0u);
  for (int u = 0; u < 7; ++u) sound_.manager->Update();
  sound_.manager->ShutdownEngine();
  const std::vector<float> mixed = ReadMix(sound_.output);
  ASSERT_GE(mixed.size(), 6u * kBlock * 2);
  const float pan = std::sqrt(0.5f);
  for (size_t f = kBlock; f < 6 * kBlock; ++f) {
    const float expected = pan * RampValue(static_cast<int64_t>(f));
    for (int s = 0; s < 2; ++s)
      ASSERT_NEAR(mixed[f * 2 + s], expected, 1e-3f * std::fabs(expected) + 1.5f / 32768.0f)
          << "frame " << f << " speaker " << s;
  }
}

TEST_F(GeneratedClip, ASeekIsToldToTheScript) {
  Start(true);
  SoundAsset* clip = RampClip(48000, 1, true);
  ASSERT_NE(clip, nullptr);
  SoundEmitterComponent* emitter = Play(clip);
  ASSERT_NE(emitter, nullptr);
  sound_.manager->Update();
  const int before = std::stoi(Check("PositionCalls"));
  emitter->SetTimeSamples(12000);
  sound_.manager->Update();
  EXPECT_GT(std::stoi(Check("PositionCalls")), before);
  EXPECT_EQ(Check("LastPosition"), "12000");
}

// The engine's stream thread runs the reader (which makes garbage) while
// the main thread forces collections: each one completes and the reader
// keeps being called off the main thread.
TEST_F(GeneratedClip, OnTheEnginesThreadTheReaderRunsWhileCollectionsComplete) {
  Start(false);
  SoundAsset* clip = RampClip(48000 * 4, 2, true);
  ASSERT_NE(clip, nullptr);
  SoundEmitterComponent* emitter = Play(clip);
  ASSERT_NE(emitter, nullptr);
  emitter->SetLoop(true);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(Check("Collect"), "collected") << i;
    sound_.manager->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int wait = 0; wait < 400 && std::stoi(Check("OffMainCalls")) == 0; ++wait) {
    sound_.manager->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(std::stoi(Check("OffMainCalls")), 0);
}

TEST_F(GeneratedClip, ShapesAClipCannotHaveAreRefused) {
  Start(true);
  EXPECT_EQ(Check("RefusedShapes"), "ok");
}

}  // namespace
}  // namespace orrery::generated_clip_runtime_tests
