// The particle effect bindings from C# (tests/bindings/managed/
// ParticlesBindingTests.cs): every entry, the arrays in and out, emitting
// on active and inactive entities, the play states through frames of the
// particle passes, the wait for pending particle results, the record's
// bytes, misuse, and values no effect can take.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "mesh/MeshAsset.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/render/ParticleRenderComponent.h"
#include "script/ScriptObjectBinding.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::particles_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;
using test::TextOf;

float gDelta = 0.02f;
float FrameDelta() { return gDelta; }
float FixedDelta() { return 0.02f; }
double Now() { return 0.0; }

class ParticlesBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    ScriptTestRuntime::ClearReports();
    gDelta = 0.02f;
    SetParticleFrameClock(ParticleFrameClock{&FrameDelta, &FixedDelta, &Now});
  }
  void TearDown() override {
    SyncParticleUpdates();
    for (EntityObject* entity : entities_) ScriptTestWorld::Destroy(entity);
    ResetParticleFrameClock();
  }

  ParticleEffectComponent* MakeEffect(const char* name, bool active = true) {
    EntityObject* entity = ScriptTestWorld::MakeEntity(name, active);
    entities_.push_back(entity);
    auto* effect = static_cast<ParticleEffectComponent*>(ProduceObject(ProduceObjectRequest{198, 0}));
    effect->Reset();
    entity->AttachComponent(effect);
    effect->shape.enabled = false;
    effect->emission.rate.SetFactor(0.0f);
    effect->emission.burstCount = 0;
    // Activation started it playing (the runtime plays): each test starts
    // from a stopped, empty effect.
    effect->Stop();
    effect->Clear(true);
    return effect;
  }

  static std::string Call(const char* method, ParticleEffectComponent* effect, std::vector<void*> more = {}) {
    std::vector<void*> arguments = {GetOrCreateScriptObject(effect)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return TextOf(CallTestStatic("ParticleChecks", method, std::move(arguments)));
  }

  static void Frame() {
    ParticleUpdatePass();
    ParticleEndPass();
  }

  std::vector<EntityObject*> entities_;
};

TEST_F(ParticlesBindingTest, EveryTunedValueReadsBackAndTheStartColourIsClampedIntoBytes) {
  ParticleEffectComponent* effect = MakeEffect("Tuned");
  EXPECT_EQ(Call("Values", effect), "0.25 F F 1.5 77 0.125 2 3 0.75 1.25 0.5 F 12 5 | 0.502 1 0 0.251");
  EXPECT_EQ(effect->settings.startDelay, 0.25f);
  EXPECT_EQ(effect->startValues.startSpeed.multiplier, 3.0f);
  EXPECT_EQ(effect->startValues.startColor.maxColor.g, 255);
  // Speed, rate, lifetime, gravity and the switch mark the closed form
  // broken.
  EXPECT_TRUE(effect->state.closedFormBroken);
}

TEST_F(ParticlesBindingTest, PlayPauseStopAndClearChangeTheStatesAsTheyShould) {
  ParticleEffectComponent* effect = MakeEffect("States");
  // Playing, stopped, paused, alive after each step (a stopped effect
  // still plays its particles out).
  EXPECT_EQ(Call("PlayStates", effect), "FTFF TFFT FFTT TFFT FTFF");
}

TEST_F(ParticlesBindingTest, SetParticlesTakesTheArrayOrItsCountAndGetParticlesCopiesWhatFits) {
  ParticleEffectComponent* effect = MakeEffect("Arrays");
  EXPECT_EQ(Call("Arrays", effect), "4 2 4 0 3 2 4 5 5");
}

TEST_F(ParticlesBindingTest, MoreParticlesThanAnEffectHoldsRaiseAndChangeNothing) {
  ParticleEffectComponent* effect = MakeEffect("Huge");
  EXPECT_EQ(Call("TooMany", effect), "ArgumentException none 3");
}

TEST_F(ParticlesBindingTest, EmittingZeroDoesNothingAndAnInactiveEffectGetsParticlesWithoutPlaying) {
  ParticleEffectComponent* active = MakeEffect("Active");
  active->startValues.startLifetime.SetFactor(5.0f);
  EXPECT_EQ(Call("Emitting", active), "0 F 4 T 4 5");
  ParticleEffectComponent* idle = MakeEffect("Idle", false);
  idle->startValues.startLifetime.SetFactor(5.0f);
  EXPECT_EQ(Call("Emitting", idle), "0 F 4 F 4 5");
}

// The script record and the native one are the same 84 bytes.
TEST_F(ParticlesBindingTest, TheScriptRecordIsTheNativeRecordWordForWord) {
  ParticleEffectComponent* effect = MakeEffect("Record");
  ASSERT_TRUE(effect->particles.EnableRotationAxis());
  ASSERT_TRUE(effect->particles.EnableAngularVelocity());
  ASSERT_TRUE(effect->particles.SetCustomCount(2));
  ASSERT_EQ(Call("EmitRecord", effect), "1");
  ParticleAttributeRecord back;
  ASSERT_EQ(effect->GetParticles(&back, 1), 1u);
  const float expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const float* words = reinterpret_cast<const float*>(&back);
  for (int i = 0; i < 15; ++i) {
    // An emitted particle starts without added velocity and carries; the
    // rest is as written.
    if (i >= 6 && i < 9) continue;
    EXPECT_EQ(words[i], expected[i]) << "word " << i;
  }
  EXPECT_EQ(back.color.r, 16);
  EXPECT_EQ(back.color.g, 17);
  EXPECT_EQ(back.color.b, 18);
  EXPECT_EQ(back.color.a, 19);
  EXPECT_EQ(back.randomSeed, 20u);
  EXPECT_EQ(back.lifetime, 21.0f);
  EXPECT_EQ(back.startLifetime, 22.0f);
  // And the other way: records the native side sets, read by the script.
  ParticleAttributeRecord records[2] = {};
  for (int i = 0; i < 2; ++i) {
    records[i].position[0] = 1.5f + i;
    records[i].velocity[1] = -2.0f;
    records[i].size = 0.25f;
    records[i].color = ColorRGBA32(1, 2 + i, 3, 4);
    records[i].randomSeed = 900u + i;
    records[i].lifetime = 0.5f;
    records[i].startLifetime = 1.0f;
  }
  effect->SetParticles(records, 2);
  EXPECT_EQ(Call("ReadRecords", effect), "2 (1.5 -2 0.25 2 900 0.5) (2.5 -2 0.25 3 901 0.5)");
}

// A script that reads right after the update pass sees the applied frame.
TEST_F(ParticlesBindingTest, EveryEntryAppliesThePendingParticleResultsFirst) {
  ParticleEffectComponent* effect = MakeEffect("Pending");
  effect->emission.rate.SetFactor(100.0f);
  effect->startValues.startLifetime.SetFactor(5.0f);
  effect->Play(false);
  ParticleUpdatePass();
  ASSERT_TRUE(ParticleUpdatesPending());
  const std::string seen = Call("Count", effect);
  EXPECT_FALSE(ParticleUpdatesPending());
  EXPECT_EQ(seen, std::to_string(effect->GetParticleCount()));
  EXPECT_GE(effect->GetParticleCount(), 1);
  ParticleEndPass();
}

TEST_F(ParticlesBindingTest, AfterStopTheEffectIsAliveUntilItsLastParticleDies) {
  ParticleEffectComponent* effect = MakeEffect("Dying");
  effect->emission.rate.SetFactor(50.0f);
  effect->startValues.startLifetime.SetFactor(0.1f);
  effect->Play(false);
  for (int frame = 0; frame < 5; ++frame) Frame();
  EXPECT_EQ(Call("Stop", effect), "TFFT");
  Frame();
  EXPECT_EQ(Call("Alive", effect), "T");
  for (int frame = 0; frame < 10; ++frame) Frame();
  EXPECT_EQ(Call("Alive", effect), "F");
}

TEST_F(ParticlesBindingTest, PlayingAPrewarmedEffectThatDoesNotLoopNeitherPrewarmsNorCountsTheDelayDown) {
  ParticleEffectComponent* effect = MakeEffect("Once");
  effect->settings.prewarm = true;
  effect->settings.loop = false;
  effect->settings.startDelay = 0.5f;
  effect->state.delayLeft = 0.125f;
  effect->emission.rate.SetFactor(50.0f);
  EXPECT_EQ(Call("Play", effect), "TFFT 0");
  EXPECT_EQ(effect->GetParticleCount(), 0);
  EXPECT_EQ(effect->state.delayLeft, 0.125f);
}

TEST_F(ParticlesBindingTest, SimulateLeavesTheEffectPausedWithItsParticles) {
  ParticleEffectComponent* effect = MakeEffect("Simulated");
  effect->emission.rate.SetFactor(50.0f);
  effect->startValues.startLifetime.SetFactor(1.0f);
  float seconds = 0.5f;
  bool restart = true;
  // 50 per second for 0.5 s; then a billion seconds with and without a
  // restart: the last second's particles, about 50.
  EXPECT_EQ(Call("SimulateFor", effect, {&seconds, &restart}), "FFTT 25");
  seconds = 1e9f;
  for (const bool again : {true, false}) {
    restart = again;
    const std::string seen = Call("SimulateFor", effect, {&seconds, &restart});
    ASSERT_EQ(seen.substr(0, 5), "FFTT ") << again;
    const int count = std::stoi(seen.substr(5));
    EXPECT_GE(count, 49) << again;
    EXPECT_LE(count, 51) << again;
  }
}

TEST_F(ParticlesBindingTest, ANullOrDestroyedEffectRaisesTheNullReferenceException) {
  ParticleEffectComponent* effect = MakeEffect("Gone");
  ScriptObject* wrapper = GetOrCreateScriptObject(effect);
  EntityObject* entity = effect->GetEntity();
  ScriptTestWorld::Destroy(effect);
  (void)entity;
  const std::string expected = "NullReferenceException NullReferenceException NullReferenceException "
                               "NullReferenceException NullReferenceException NullReferenceException "
                               "NullReferenceException NullReferenceException NullReferenceException";
  EXPECT_EQ(TextOf(CallTestStatic("ParticleChecks", "Misuse", {wrapper})), expected);
}

// The renderer's entries: the mode and the four floats as given, the copy
// mesh through the index lists (rebuilt on every change), misuse.
// Values no effect can take, through every entry that takes a time, a
// speed or a particle: the engine's argument exception for what is not a
// finite number, stated bounds for what is too large; afterwards the effect
// plays on (its time inside the cycle, its loop count whole) and emits.
struct HostileCase {
  const char* name;
  int32_t entry;  // as ParticleChecks.Hostile numbers them
  float value;
  bool loop;
  const char* expected;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileParticleValues : public ParticlesBindingTest, public ::testing::WithParamInterface<HostileCase> {};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST_P(HostileParticleValues, AreRefusedOrBoundedAndTheEffectPlaysOn) {
  const HostileCase& c = GetParam();
  ParticleEffectComponent* effect = MakeEffect(c.name);
  effect->settings.loop = c.loop;
  effect->settings.cycleLength = 1.0f;
  effect->emission.rate.SetFactor(20.0f);
  effect->startValues.startLifetime.SetFactor(0.5f);
  effect->Play(true);
  for (int frame = 0; frame < 5; ++frame) Frame();
  int32_t entry = c.entry;
  float value = c.value;
  EXPECT_EQ(Call("Hostile", effect, {&entry, &value}), c.expected);
  // At the fastest speed a frame of 0.02 s outlives every particle: the
  // rest plays at the usual speed.
  effect->settings.playbackSpeed = 1.0f;
  // The effect from the start again where the value ended it, and a
  // second of frames.
  if (!c.loop && effect->state.stopped) {
    effect->Stop();
    effect->Play(true);
  }
  effect->Play(true);
  uint32_t most = 0;
  for (int frame = 0; frame < 50; ++frame) {
    Frame();
    most = std::max(most, effect->particles.Count());
    ASSERT_TRUE(effect->GetTime() >= 0.0f && effect->GetTime() <= 1.0f) << "frame " << frame;
    ASSERT_GE(effect->state.loopCount, 0) << "frame " << frame;
    for (uint32_t i = 0; i < effect->particles.Count(); ++i)
      ASSERT_TRUE(effect->particles.lifetime[i] >= 0.0f && effect->particles.lifetime[i] <= kMaxGivenParticleLifetime);
  }
  EXPECT_GT(most, 0u);
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HostileParticleValues,
    ::testing::Values(
        HostileCase{"SimulateHugeLooping", 0, 1e30f, true, "none 0.1"},
        // A billion seconds from the start: the phase of that time in the
        // cycle.
        HostileCase{"SimulateHugeFromTheStart", 1, 1e30f, true, "none 0.988"},
        HostileCase{"SimulateInfinity", 0, kInf, true, "ArgumentException 0.1"},
        HostileCase{"SimulateInfinityFromTheStart", 1, kInf, true, "ArgumentException 0.1"},
        HostileCase{"SimulateNaN", 0, kNaN, false, "ArgumentException 0.1"},
        HostileCase{"TimeHugeLooping", 2, 1e30f, true, "none 1"},
        HostileCase{"TimeNaN", 2, kNaN, false, "ArgumentException 0.1"},
        HostileCase{"TimeMinusInfinity", 2, -kInf, true, "ArgumentException 0.1"},
        HostileCase{"TimeNegative", 2, -3.0f, false, "none 0"},
        HostileCase{"SpeedHuge", 3, 1e30f, true, "none 1000"},
        HostileCase{"SpeedNaN", 3, kNaN, true, "ArgumentException 1"},
        HostileCase{"SpeedInfinity", 3, kInf, true, "ArgumentException 1"},
        HostileCase{"DelayHuge", 4, 1e30f, true, "none 1E+09"},
        HostileCase{"DelayNaN", 4, kNaN, true, "ArgumentException 0"},
        HostileCase{"ParticleLifetimeNaN", 5, kNaN, true, "ArgumentException 1 0.45"},
        HostileCase{"ParticleLifetimeHuge", 5, 1e30f, true, "none 2 1 10000"},
        HostileCase{"ParticleLifetimeInfinity", 5, kInf, true, "ArgumentException 1 0.45"},
        HostileCase{"EmittedPositionNaN", 6, kNaN, true, "ArgumentException 1 0.45"},
        HostileCase{"EmittedVelocityInfinity", 7, -kInf, true, "ArgumentException 1 0.45"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(ParticlesBindingTest, TheRendererTakesItsModeFloatsAndCopyMesh) {
  ParticleEffectComponent* effect = MakeEffect("Drawn");
  auto* renderer = static_cast<ParticleRenderComponent*>(
      ProduceObject(ProduceObjectRequest{ParticleRenderComponent::kClassId, 0}));
  renderer->Reset();
  effect->GetEntity()->AttachComponent(renderer);
  auto* mesh = ProduceObjectOfClass<MeshAsset>();
  const Vector3 corners[3] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)};
  const uint16_t triangle[3] = {0, 1, 2};
  mesh->SetVertices(corners, 3);
  mesh->SetSubMeshCount(1);
  ASSERT_TRUE(mesh->SetIndices(triangle, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
  EXPECT_EQ(TextOf(CallTestStatic("ParticleChecks", "Renderer",
                                  {GetOrCreateScriptObject(renderer), GetOrCreateScriptObject(mesh)})),
            "3 0.25 0.5 1.5 2.75 mesh 9");
  EXPECT_EQ(renderer->speedStretch, 1.5f);
  EXPECT_EQ(renderer->resolvedMeshes[0], mesh);
  EXPECT_EQ(renderer->meshIndexLists[0].Size(), 3u);
  // A mode outside the known ones is never merged by the render queue.
  EXPECT_EQ(renderer->GetNode().particleRenderMode, kParticleModeUnbatchable);
  EXPECT_EQ(TextOf(CallTestStatic("ParticleChecks", "ClearRendererMesh", {GetOrCreateScriptObject(renderer)})),
            "none");
  EXPECT_EQ(renderer->resolvedMeshes[0], nullptr);
  ScriptObject* wrapper = GetOrCreateScriptObject(renderer);
  ScriptTestWorld::Destroy(renderer);
  EXPECT_EQ(TextOf(CallTestStatic("ParticleChecks", "RendererMisuse", {wrapper})),
            "NullReferenceException NullReferenceException NullReferenceException");
  DestroyObjectAndFree(mesh);
}

}  // namespace
}  // namespace orrery::particles_binding_runtime_tests
