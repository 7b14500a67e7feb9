// Particle effects of a level the content tool built, played by the frame
// tick with the player's own particle entries (the update pass after the
// per-frame behaviours, the end pass before rendering) on the harness's
// fixed clock: after a fixed number of frames a looping and a non-looping
// effect hold the particles and the cycle time the step's rules give, and
// the non-looping one leaves the live list once its last particle died.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/FrameTickTestSupport.h"
#include "app/FrameTickServices.h"
#include "content/ContentToolStartup.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleEffectTestSupport.h"
#include "particles/ParticleLiveList.h"
#include "particles/ParticleStepOracle.h"
#include "particles/ParticleUpdateDriver.h"
#include "physics/PhysicsLevelSupport.h"

namespace orrery::particle_frame_tick_tests {
namespace {

constexpr float kDelta = 0.02f;

float HarnessDelta() { return kDelta; }
double HarnessNow() { return 0.0; }

nlohmann::json EffectFields(int32_t seed, float cycle, bool loop, float rate, float lifetime) {
  return {{"playback", {{"cycleSeconds", cycle}, {"seed", seed}, {"repeats", loop ? 1 : 0}}},
          {"startValues", {{"lifeSeconds", {{"factor", lifetime}}}, {"launchSpeed", {{"factor", 2.0}}}}},
          {"emitShape", {{"switchedOn", 0}}},
          {"emissionCounter", {{"amount", {{"factor", rate}}}}}};
}

TEST(ParticleFrameTick, ALoopingAndANonLoopingEffectPlayAsTheRulesSayAndTheFinishedOneLeavesTheList) {
  EnsureContentObjectModel();
  testing::FrameTickFixture fixture;
  FrameTickServices services = GetFrameTickServices();
  const FrameTickServices player = MakeDefaultFrameTickServices();
  ASSERT_EQ(player.particles.updateSystems, &ParticleUpdatePass);
  ASSERT_EQ(player.particles.updateVisibility, &ParticleEndPass);
  services.particles = player.particles;
  SetFrameTickServices(services);
  SetParticleFrameClock(ParticleFrameClock{&HarnessDelta, &HarnessDelta, &HarnessNow});
  SetFileReferenceHooks(&physics_test::ResolveForTest, nullptr);

  physics_test::LevelDescription level;
  const int32_t loopingTransform = level.Entity("Looping", Vector3(1.0f, 2.0f, 3.0f));
  const int32_t looping = level.Component(loopingTransform, ParticleEffectComponent::kClassId, "ParticleEffectComponent",
                                          EffectFields(42, 1.0f, true, 20.0f, 0.5f));
  const int32_t onceTransform = level.Entity("Once", Vector3(-4.0f, 0.0f, 0.0f));
  const int32_t once = level.Component(onceTransform, ParticleEffectComponent::kClassId, "ParticleEffectComponent",
                                       EffectFields(7, 0.2f, false, 50.0f, 0.3f));
  std::vector<uint8_t> bytes;
  std::vector<ObjectBase*> objects;
  physics_test::LoadLevelObjects(level, false, bytes, objects);
  auto* loopingEffect = dynamic_cast<ParticleEffectComponent*>(FindObjectByIdLocked(physics_test::IdOf(looping)));
  auto* onceEffect = dynamic_cast<ParticleEffectComponent*>(FindObjectByIdLocked(physics_test::IdOf(once)));
  ASSERT_NE(loopingEffect, nullptr);
  ASSERT_NE(onceEffect, nullptr);
  ASSERT_TRUE(loopingEffect->IsPlaying());
  ASSERT_TRUE(onceEffect->IsPlaying());
  ASSERT_EQ(GetLiveEffectCount(), 2);

  const Vector3 none = Vector3::Zero();
  particle_test::Oracle loopingOracle(42, 20.0f, 2.0f, 0.5f, 1.0f, none, true, 1.0f, true);
  particle_test::Oracle onceOracle(7, 50.0f, 2.0f, 0.3f, 1.0f, none, true, 0.2f, false);
  int32_t onceLeftAt = -1;
  for (int32_t frame = 1; frame <= 60; ++frame) {
    fixture.Tick(true, 1);
    loopingOracle.Frame(none, none, kDelta);
    onceOracle.Frame(none, none, kDelta);
    ASSERT_EQ(loopingEffect->particles.Count(), loopingOracle.Count()) << "frame " << frame;
    ASSERT_EQ(onceEffect->particles.Count(), onceOracle.Count()) << "frame " << frame;
    if (onceLeftAt < 0 && onceEffect->liveIndex < 0) onceLeftAt = frame;
  }
  EXPECT_FLOAT_EQ(loopingEffect->GetTime(), loopingOracle.Time());
  EXPECT_FLOAT_EQ(onceEffect->GetTime(), 0.2f);
  EXPECT_TRUE(loopingEffect->IsPlaying());
  EXPECT_GE(loopingEffect->liveIndex, 0);
  // The non-looping cycle ends at 0.2 s; its last particle lives 0.3 s more.
  EXPECT_FALSE(onceEffect->IsPlaying());
  EXPECT_EQ(onceEffect->liveIndex, -1);
  EXPECT_GE(onceLeftAt, 23);
  EXPECT_LE(onceLeftAt, 27);

  particle_test::DestroyLevelObjects(objects);
  SetFileReferenceHooks(nullptr, nullptr);
  ResetParticleFrameClock();
  EXPECT_EQ(GetLiveEffectCount(), 0);
}

}  // namespace
}  // namespace orrery::particle_frame_tick_tests

#include "particles/legacy/LegacyVolumeEmitter.h"

namespace orrery::particle_frame_tick_tests {
namespace {

// The older emitter family through the frame tick: a stored volume emitter
// without an animation component makes its particles at 10 per second on
// the harness's clock (one every fifth frame of 0.02 s) and keeps them.
TEST(ParticleFrameTick, TheOlderEmittersAreUpdatedByThePlayersOwnEntry) {
  EnsureContentObjectModel();
  testing::FrameTickFixture fixture;
  FrameTickServices services = GetFrameTickServices();
  const FrameTickServices player = MakeDefaultFrameTickServices();
  ASSERT_EQ(player.particles.updateLegacyEmitters, &UpdateLegacyEmitters);
  services.particles = player.particles;
  SetFrameTickServices(services);
  SetParticleFrameClock(ParticleFrameClock{&HarnessDelta, &HarnessDelta, &HarnessNow});
  SetFileReferenceHooks(&physics_test::ResolveForTest, nullptr);

  physics_test::LevelDescription level;
  const int32_t t = level.Entity("Fountain", Vector3(1.0f, 2.0f, 3.0f));
  const int32_t id = level.Component(t, LegacyVolumeEmitterComponent::kClassId, "LegacyVolumeEmitterComponent",
                                     {{kLegacyMinEmissionField, 10.0}, {kLegacyMaxEmissionField, 10.0},
                                      {kLegacyMinEnergyField, 5.0}, {kLegacyMaxEnergyField, 5.0}});
  std::vector<uint8_t> bytes;
  std::vector<ObjectBase*> objects;
  physics_test::LoadLevelObjects(level, false, bytes, objects);
  auto* emitter = dynamic_cast<LegacyVolumeEmitterComponent*>(FindObjectByIdLocked(physics_test::IdOf(id)));
  ASSERT_NE(emitter, nullptr);
  ASSERT_TRUE(emitter->IsListed());
  float remainder = 0.0f;
  int32_t expected = 0;
  for (int32_t frame = 1; frame <= 30; ++frame) {
    fixture.Tick(true, 1);
    const float a = 10.0f * kDelta + remainder;
    expected += static_cast<int32_t>(a);
    remainder = a - static_cast<float>(static_cast<int32_t>(a));
    ASSERT_EQ(emitter->GetParticleCount(), expected) << "frame " << frame;
  }
  EXPECT_GE(expected, 5);

  particle_test::DestroyLevelObjects(objects);
  SetFileReferenceHooks(nullptr, nullptr);
  ResetParticleFrameClock();
  EXPECT_EQ(ActiveEmitterCount(), 0);
}

}  // namespace
}  // namespace orrery::particle_frame_tick_tests

#include <algorithm>
#include <cmath>

#include "core/objects/ManagerTable.h"
#include "core/objects/TimerScheduler.h"
#include "core/time/FrameTimeManager.h"
#include "objectstore/ObjectDestruction.h"
#include "particles/legacy/LegacyParticleAnimation.h"

namespace orrery::particle_frame_tick_tests {
namespace {

// Autodestruct through the frame tick with the player's own entries for the
// older emitters, the scheduled calls and the frame time (a frame time
// manager stepping 1/50 s a frame): a one-shot burst of short-lived
// particles whose animation component removes its entity when spent is
// destroyed once the fixed delay has passed after its last particle died,
// not before; an emitter with the same flag that never made a particle and
// still emits keeps its entity.
TEST(ParticleFrameTick, ASpentBurstRemovesItsEntityAfterTheDelayAndAnEmitterThatNeverEmittedStays) {
  EnsureContentObjectModel();
  testing::FrameTickFixture fixture;
  FrameTickServices services = GetFrameTickServices();
  const FrameTickServices player = MakeDefaultFrameTickServices();
  services.particles = player.particles;
  services.timers = player.timers;
  services.time.update = player.time.update;
  SetFrameTickServices(services);
  SetParticleFrameClock(ParticleFrameClock{&HarnessDelta, &HarnessDelta, &HarnessNow});
  SetFileReferenceHooks(&physics_test::ResolveForTest, nullptr);
  InstallDestructionHooks();
  auto* clock = ProduceObjectOfClass<FrameTimeManager>();
  clock->SetCaptureFrameRate(50);
  SetManagerByIndex(kManagerSlotFrameTime, clock);
  auto* timers = ProduceObjectOfClass<TimerScheduler>();
  SetManagerByIndex(kManagerSlotTimers, timers);

  physics_test::LevelDescription level;
  const int32_t burst = level.Entity("Burst", Vector3(0.0f, 1.0f, 0.0f));
  const int32_t burstEmitter = level.Component(
      burst, LegacyVolumeEmitterComponent::kClassId, "LegacyVolumeEmitterComponent",
      {{kLegacyMinEmissionField, 5.0}, {kLegacyMaxEmissionField, 5.0}, {kLegacyMinEnergyField, 0.1},
       {kLegacyMaxEnergyField, 0.1}, {kLegacyOneShotField, 1}});
  level.Component(burst, LegacyParticleAnimationComponent::kClassId, "LegacyParticleAnimationComponent",
                  {{kLegacyAutodestructField, 1}});
  const int32_t idle = level.Entity("Idle", Vector3(3.0f, 1.0f, 0.0f));
  const int32_t idleEmitter = level.Component(
      idle, LegacyVolumeEmitterComponent::kClassId, "LegacyVolumeEmitterComponent",
      {{kLegacyMinEmissionField, 0.0}, {kLegacyMaxEmissionField, 0.0}, {kLegacyMinEnergyField, 1.0},
       {kLegacyMaxEnergyField, 1.0}});
  level.Component(idle, LegacyParticleAnimationComponent::kClassId, "LegacyParticleAnimationComponent",
                  {{kLegacyAutodestructField, 1}});
  std::vector<uint8_t> bytes;
  std::vector<ObjectBase*> objects;
  physics_test::LoadLevelObjects(level, false, bytes, objects);
  auto* emitter = dynamic_cast<LegacyVolumeEmitterComponent*>(FindObjectByIdLocked(physics_test::IdOf(burstEmitter)));
  auto* idleOne = dynamic_cast<LegacyVolumeEmitterComponent*>(FindObjectByIdLocked(physics_test::IdOf(idleEmitter)));
  ASSERT_NE(emitter, nullptr);
  ASSERT_NE(idleOne, nullptr);
  const InstanceId burstEntity = emitter->GetEntity()->GetInstanceId();
  const InstanceId idleEntity = idleOne->GetEntity()->GetInstanceId();
  // The burst's entity and components leave with it: the level's clean-up
  // must not touch them afterwards.
  std::vector<ObjectBase*> burstObjects = {emitter->GetEntity()};
  for (int32_t i = 0; i < emitter->GetEntity()->GetComponentCount(); ++i)
    burstObjects.push_back(emitter->GetEntity()->GetComponentAt(i));
  std::erase_if(objects, [&](ObjectBase* object) {
    return std::find(burstObjects.begin(), burstObjects.end(), object) != burstObjects.end();
  });

  // The burst: its particles live 0.1 s (and the first step's delta), so
  // they are gone within eight frames of 0.02 s.
  int32_t lastLit = -1;
  int32_t frame = 0;
  for (; frame < 12 && FindObjectByIdLocked(burstEntity) != nullptr; ++frame) {
    fixture.Tick(true, 1);
    if (emitter->GetParticleCount() > 0) lastLit = frame;
    if (frame == 0) {
      ASSERT_EQ(emitter->GetParticleCount(), 5);
    }
    if (emitter->GetParticleCount() == 0 && lastLit >= 0) break;
  }
  ASSERT_GE(lastLit, 0);
  ASSERT_NE(FindObjectByIdLocked(burstEntity), nullptr) << "destroyed before its delay";
  const int32_t emptied = frame;
  // The next frame's step finds the emitter spent and asks for the
  // destruction kLegacyDestroyDelay later: at 0.02 s a frame it is still
  // there two frames after that and gone by the third.
  const int32_t framesOfDelay = static_cast<int32_t>(std::ceil(kLegacyDestroyDelay / kDelta - 1e-4));
  ASSERT_EQ(framesOfDelay, 3);
  for (int32_t k = 1; k <= framesOfDelay; ++k) {
    fixture.Tick(true, 1);
    ASSERT_NE(FindObjectByIdLocked(burstEntity), nullptr) << k << " frames after frame " << emptied;
    EXPECT_EQ(emitter->GetParticleCount(), 0) << "a spent one-shot emitter emits no more";
  }
  fixture.Tick(true, 1);
  EXPECT_EQ(FindObjectByIdLocked(burstEntity), nullptr) << "still there " << framesOfDelay + 1 << " frames later";
  fixture.Tick(true, 20);
  EXPECT_NE(FindObjectByIdLocked(idleEntity), nullptr);
  EXPECT_EQ(idleOne->GetParticleCount(), 0);

  if (auto* left = dynamic_cast<EntityObject*>(FindObjectByIdLocked(burstEntity)))
    particle_test::DestroyEntityWithComponents(left);
  particle_test::DestroyLevelObjects(objects);
  SetManagerByIndex(kManagerSlotTimers, nullptr);
  DestroyObjectAndFree(timers);
  SetManagerByIndex(kManagerSlotFrameTime, nullptr);
  DestroyObjectAndFree(clock);
  SetDestroyObjectNowHook(nullptr);
  SetFileReferenceHooks(nullptr, nullptr);
  ResetParticleFrameClock();
  EXPECT_EQ(ActiveEmitterCount(), 0);
}

}  // namespace
}  // namespace orrery::particle_frame_tick_tests
