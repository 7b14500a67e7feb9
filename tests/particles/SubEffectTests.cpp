// Sub-effects: the per-frame copies, the request queue and its capacity,
// requests executed late or skipped, the start of an empty sub-effect, the
// catch-up of a late request, death bursts, birth delays and spans, the
// custom carry streams, deleted slots, synchronous execution into pending
// particles, the world and local places of spawned particles, and cycles
// of sub-effects that must stop.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "ParticleSimulationSupport.h"
#include "particles/ParticleSubEffects.h"

namespace orrery::sub_effect_tests {
namespace {

using particle_test::SimulationFixture;
using particle_test::TestClock;

class SubEffects : public SimulationFixture {
 protected:
  // A sub-effect that emits only bursts (at the given times and counts),
  // with long-lived particles moving at `speed`.
  ParticleEffectComponent* NewSub(const char* name, std::initializer_list<std::pair<float, uint16_t>> bursts,
                                  float speed = 1.0f, float lifetime = 10.0f, float rate = 0.0f) {
    ParticleEffectComponent* sub = NewEffect(name);
    sub->emission.rate.SetFactor(rate);
    sub->emission.burstCount = 0;
    for (const auto& burst : bursts) {
      sub->emission.burstTimes[sub->emission.burstCount] = burst.first;
      sub->emission.burstCounts[sub->emission.burstCount] = burst.second;
      ++sub->emission.burstCount;
    }
    sub->startValues.startSpeed.SetFactor(speed);
    sub->startValues.startLifetime.SetFactor(lifetime);
    sub->settings.localSpace = false;
    return sub;
  }
  // A parent that emits `n` particles at once at time 0 and then nothing.
  ParticleEffectComponent* NewParent(const char* name, uint16_t n, float lifetime, float speed = 2.0f) {
    ParticleEffectComponent* parent = NewEffect(name);
    parent->emission.rate.SetFactor(0.0f);
    parent->emission.burstCount = 1;
    parent->emission.burstTimes[0] = 0.0f;
    parent->emission.burstCounts[0] = n;
    parent->startValues.startLifetime.SetFactor(lifetime);
    parent->startValues.startSpeed.SetFactor(speed);
    parent->settings.loop = false;
    parent->settings.cycleLength = 5.0f;
    parent->subEffects.enabled = true;
    return parent;
  }
  static void Name(ParticleEffectComponent* parent, int32_t kind, int32_t slot, ParticleEffectComponent* sub) {
    parent->subEffects.references[kind][slot] = ObjectRef(sub != nullptr ? sub->GetInstanceId() : 0);
  }
};

TEST_F(SubEffects, TheFrameCopiesTheThreeKindsAndMarksEverySubEffect) {
  ParticleEffectComponent* birth = NewSub("Birth", {});
  birth->settings.startDelay = 0.25f;
  birth->settings.cycleLength = 3.0f;
  birth->settings.loop = false;
  birth->startValues.startLifetime.SetFactor(7.0f);
  ParticleEffectComponent* looping = NewSub("Looping", {});
  looping->settings.loop = true;
  ParticleEffectComponent* hit = NewSub("Hit", {{0.0f, 3}});
  ParticleEffectComponent* death = NewSub("Death", {{0.0f, 5}});
  ParticleEffectComponent* parent = NewParent("Parent", 2, 1.0f);
  Name(parent, kSubEffectBirth, 0, birth);
  Name(parent, kSubEffectBirth, 1, looping);
  Name(parent, kSubEffectCollision, 1, hit);
  Name(parent, kSubEffectDeath, 0, death);
  parent->state.inFramePass = true;
  PrepareEffect(*parent, 0.02f, false);
  const EffectRuntimeState& s = parent->state;
  ASSERT_EQ(s.birthCopyCount, 2);
  ASSERT_EQ(s.collisionCopyCount, 1);
  ASSERT_EQ(s.deathCopyCount, 1);
  EXPECT_EQ(s.birthCopies[0].target, birth);
  EXPECT_EQ(s.birthCopies[0].startLifetimeConstant, 7.0f);
  EXPECT_EQ(s.birthCopies[0].startDelay, 0.25f);
  EXPECT_EQ(s.birthCopies[0].activeSpan, 3.0f);
  EXPECT_EQ(s.birthCopies[1].activeSpan, kEndlessActiveSpan);
  EXPECT_EQ(s.collisionCopies[0].target, hit);
  EXPECT_EQ(s.collisionCopies[0].slot, 1);
  EXPECT_EQ(s.collisionCopies[0].emission.burstCounts[0], 3);
  EXPECT_EQ(s.deathCopies[0].target, death);
  for (ParticleEffectComponent* sub : {birth, looping, hit, death}) {
    EXPECT_TRUE(sub->state.isSubEffect);
    EXPECT_TRUE(sub->state.emissionHalted);
    EXPECT_TRUE(sub->state.closedFormBroken);
  }
  EXPECT_FALSE(parent->state.isSubEffect);
  // Two birth slots resolve: two carry streams in both buffers.
  EXPECT_EQ(parent->particles.customCount, 2);
  EXPECT_EQ(parent->pendingParticles.customCount, 2);
  // Capacity: copies x the estimate, at most 1024; the estimate of the
  // playing-free parent is its particles plus the slack.
  EXPECT_EQ(s.spawnRequestCapacity, 4 * EstimateEmission(*parent, 0.02f, false));
  parent->ApplyResults(false);
  EXPECT_EQ(parent->state.birthCopyCount, 0);
  EXPECT_EQ(parent->state.spawnRequestCapacity, 0);
  // A sub-effect ignores play requests.
  birth->Play(false);
  EXPECT_FALSE(birth->IsPlaying());
}

TEST_F(SubEffects, TheQueueCapacityIsCappedAtTheMaximum) {
  ParticleEffectComponent* death = NewSub("Death", {{0.0f, 1}});
  ParticleEffectComponent* parent = NewParent("Parent", 1, 1.0f);
  parent->emission.rate.SetFactor(100000.0f);
  parent->settings.loop = true;
  Name(parent, kSubEffectDeath, 0, death);
  Name(parent, kSubEffectDeath, 1, NewSub("Death2", {{0.0f, 1}}));
  parent->Play(false);
  parent->state.inFramePass = true;
  PrepareEffect(*parent, 0.1f, false);
  EXPECT_EQ(parent->state.spawnRequestCapacity, kMaxSpawnRequests);
  parent->ApplyResults(false);
}

TEST_F(SubEffects, ADeathOnAFullQueueIsDroppedWithoutEffectOnTheParent) {
  ParticleEffectComponent* death = NewSub("Death", {{0.0f, 4}});
  ParticleEffectComponent* parent = NewParent("Parent", 3, 1.0f);
  Name(parent, kSubEffectDeath, 0, death);
  parent->Emit(3);
  parent->state.inFramePass = true;
  PrepareEffect(*parent, 0.02f, false);
  ASSERT_GT(parent->state.spawnRequestCapacity, 0);
  const Vector3 survivor = parent->particles.position[2];
  parent->state.spawnRequestCount = parent->state.spawnRequestCapacity;
  uint32_t count = parent->particles.Count();
  KillParticle(parent->settings, parent->state, parent->particles, 0, count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(parent->particles.position[0], survivor);
  EXPECT_EQ(parent->state.spawnRequestCount, parent->state.spawnRequestCapacity);
  // With room the same death is queued once, with its four particles.
  parent->state.spawnRequestCount = 0;
  KillParticle(parent->settings, parent->state, parent->particles, 0, count);
  ASSERT_EQ(parent->state.spawnRequestCount, 1);
  EXPECT_EQ(parent->state.spawnRequests[0].kind, kSubEffectDeath);
  EXPECT_EQ(parent->state.spawnRequests[0].count, 4);
  EXPECT_EQ(parent->state.spawnRequests[0].stepLength, kDeathEventStep);
  EXPECT_EQ(parent->state.spawnRequests[0].emissionTime, 0.0f);
  // A queued request is executed when the results are applied.
  parent->ApplyResults(false);
  EXPECT_EQ(death->GetParticleCount(), 4);
}

TEST_F(SubEffects, ARequestWhoseSlotWasClearedMeanwhileIsSkipped) {
  ParticleEffectComponent* death = NewSub("Death", {{0.0f, 4}});
  ParticleEffectComponent* parent = NewParent("Parent", 1, 1.0f);
  Name(parent, kSubEffectDeath, 0, death);
  parent->Emit(1);
  parent->state.inFramePass = true;
  PrepareEffect(*parent, 0.02f, false);
  uint32_t count = parent->particles.Count();
  KillParticle(parent->settings, parent->state, parent->particles, 0, count);
  ASSERT_EQ(parent->state.spawnRequestCount, 1);
  Name(parent, kSubEffectDeath, 0, nullptr);
  parent->ApplyResults(false);
  EXPECT_EQ(death->GetParticleCount(), 0);
}

TEST_F(SubEffects, TheFirstRequestStartsAnEmptySubEffectWhichNeverEmitsOnItsOwn) {
  ParticleEffectComponent* sub = NewSub("Sub", {{0.0f, 3}}, 1.0f, 10.0f, 50.0f);
  sub->state.isSubEffect = true;
  ASSERT_FALSE(sub->IsPlaying());
  ParticleSpawnRequest request{};
  request.position = Vector3(1, 2, 3);
  request.velocity = Vector3(0, 0, 1);
  request.count = 3;
  request.stepLength = kDeathEventStep;
  ExecuteSpawnRequest(*sub, request, false);
  EXPECT_TRUE(sub->IsPlaying());
  EXPECT_TRUE(sub->state.emissionHalted);
  EXPECT_GE(sub->liveIndex, 0);
  EXPECT_EQ(sub->GetParticleCount(), 3);
  for (int frame = 0; frame < 20; ++frame) Frame();
  // Its rate of 50 per second would have added 8 particles in 0.4 s.
  EXPECT_EQ(sub->GetParticleCount(), 3);
}

// Five fixed steps of 0.02 s: the new particles moved 0.1 s at speed 3 and
// aged 0.1 s.
TEST_F(SubEffects, ARequestExecutedATenthAfterItsEventAdvancesTheParticlesByFiveSteps) {
  TestClock::Fixed() = 0.02f;
  ParticleEffectComponent* sub = NewSub("Sub", {}, 3.0f, 2.0f);
  ParticleSpawnRequest request{};
  request.position = Vector3(5, 0, 0);
  request.velocity = Vector3(0, 4, 0);
  request.count = 2;
  request.stepLength = kDeathEventStep;
  request.elapsed = 0.1f;
  ExecuteSpawnRequest(*sub, request, false);
  ASSERT_EQ(sub->GetParticleCount(), 2);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(sub->particles.position[i].x, 5.0f, 1e-5f);
    EXPECT_NEAR(sub->particles.position[i].y, 0.3f, 1e-5f);
    EXPECT_NEAR(sub->particles.lifetime[i], 1.9f, 1e-5f);
  }
}

// A parent of 4 particles that die after 0.05 s; the death sub-effect emits
// bursts of 3 at time 0 and of 7 at 0.5: only the first count per death.
TEST_F(SubEffects, ADeathCopyEmitsExactlyItsTimeZeroBurstsPerKilledParticle) {
  ParticleEffectComponent* death = NewSub("Death", {{0.0f, 3}, {0.5f, 7}});
  ParticleEffectComponent* parent = NewParent("Parent", 4, 0.05f);
  Name(parent, kSubEffectDeath, 0, death);
  parent->Play(false);
  for (int frame = 0; frame < 10; ++frame) Frame();
  EXPECT_EQ(parent->GetParticleCount(), 0);
  EXPECT_EQ(death->GetParticleCount(), 12);
}

// Spawned particles sit at the dying particle's world place and move along
// its direction; a local-space sub-effect holds them in its own frame.
TEST_F(SubEffects, SpawnedParticlesSitAtTheEventsWorldPlaceInBothSpaces) {
  for (const bool subLocal : {false, true}) {
    ParticleEffectComponent* death = NewSub(subLocal ? "LocalDeath" : "WorldDeath", {{0.0f, 1}}, 1.0f);
    death->settings.localSpace = subLocal;
    TransformOf(death)->SetLocalPosition(Vector3(10, 0, 0));
    ParticleEffectComponent* parent = NewParent("Parent", 1, 0.1f, 2.0f);
    parent->settings.localSpace = true;
    TransformOf(parent)->SetLocalPosition(Vector3(0, 3, 0));
    Name(parent, kSubEffectDeath, 0, death);
    parent->Play(false);
    death->AfterLoad(1);
    PrepareEffect(*death, 0.02f, false);
    // The parent's particle leaves its origin along +z at 2 per second.
    for (int frame = 0; frame < 8; ++frame) Frame();
    ASSERT_EQ(death->GetParticleCount(), 1) << subLocal;
    // It died in the sub-step that took it past 0.1 s: at z = 2 x 0.1 in the
    // parent's frame, i.e. (0, 3, 0.2) in the world, minus at most the death
    // particle's own motion since (it moved on after the death).
    const Vector3 p = death->particles.position[0];
    const Vector3 v = death->particles.velocity[0];
    EXPECT_NEAR(v.x, 0.0f, 1e-5f) << subLocal;
    EXPECT_NEAR(v.y, 0.0f, 1e-5f) << subLocal;
    EXPECT_NEAR(v.z, 1.0f, 1e-5f) << subLocal;
    const float age = death->particles.startLifetime[0] - death->particles.lifetime[0];
    const Vector3 expectedWorld = Vector3(0, 3, 0.1f * 2.0f) + Vector3(0, 0, 1) * age;
    const Vector3 expected = subLocal ? expectedWorld - Vector3(10, 0, 0) : expectedWorld;
    EXPECT_NEAR(p.x, expected.x, 1e-4f) << subLocal;
    EXPECT_NEAR(p.y, expected.y, 1e-4f) << subLocal;
    EXPECT_NEAR(p.z, expected.z, 0.021f) << subLocal;  // the death falls inside one sub-step
  }
}

struct BirthCase {
  const char* name;
  float delay;
  bool loop;
  float firstAge;  // the sub-effect emits from this age of the parent particle
  float lastAge;   // until this one
};

void PrintTo(const BirthCase& c, std::ostream* out) { *out << c.name; }

class BirthWindows : public SubEffects, public ::testing::WithParamInterface<BirthCase> {};

// One parent particle of life 1 s; a birth sub-effect with a rate of 100 per
// second of its span, a cycle of 0.2 s: emits only while the parent's age
// is in [delay, delay + 0.2), or for the whole life when it loops.
TEST_P(BirthWindows, BirthSubEffectsEmitOnlyInsideTheirWindow) {
  const BirthCase& c = GetParam();
  ParticleEffectComponent* birth = NewSub("Birth", {}, 0.0f, 100.0f, 0.0f);
  birth->emission.rate.SetFactor(100.0f);
  birth->settings.cycleLength = 0.2f;
  birth->settings.startDelay = c.delay;
  birth->settings.loop = c.loop;
  ParticleEffectComponent* parent = NewParent("Parent", 1, 1.0f);
  Name(parent, kSubEffectBirth, 0, birth);
  parent->Play(false);
  int32_t last = 0;
  float firstSeen = -1.0f, lastSeen = -1.0f;
  for (int frame = 1; frame <= 60; ++frame) {
    Frame();
    const int32_t now = birth->GetParticleCount();
    const float age = frame * 0.02f;
    if (now > last) {
      if (firstSeen < 0) firstSeen = age;
      lastSeen = age;
    }
    last = now;
  }
  ASSERT_GE(firstSeen, 0.0f) << c.name;
  EXPECT_NEAR(firstSeen, c.firstAge, 0.041f) << c.name;
  EXPECT_NEAR(lastSeen, c.lastAge, 0.041f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, BirthWindows,
                         ::testing::Values(BirthCase{"NoDelay", 0.0f, false, 0.02f, 0.2f},
                                           BirthCase{"DelayedByATenth", 0.1f, false, 0.12f, 0.3f},
                                           BirthCase{"LoopingEmitsForTheWholeLife", 0.0f, true, 0.02f, 1.0f}),
                         [](const ::testing::TestParamInfo<BirthCase>& info) { return std::string(info.param.name); });

TEST_F(SubEffects, WithTheRecordOffNoCustomStreamsAreAddedAndNothingIsTriggered) {
  ParticleEffectComponent* birth = NewSub("Birth", {}, 0.0f, 10.0f, 100.0f);
  ParticleEffectComponent* parent = NewParent("Parent", 2, 1.0f);
  Name(parent, kSubEffectBirth, 0, birth);
  parent->subEffects.enabled = false;
  parent->Play(false);
  for (int frame = 0; frame < 10; ++frame) Frame();
  EXPECT_EQ(parent->particles.customCount, 0);
  EXPECT_EQ(birth->GetParticleCount(), 0);
  EXPECT_FALSE(birth->state.isSubEffect);
}

TEST_F(SubEffects, ADeletedSlotIsSkippedAndItsPartnerKeepsItsPlace) {
  ParticleEffectComponent* gone = NewSub("Gone", {{0.0f, 1}});
  ParticleEffectComponent* kept = NewSub("Kept", {{0.0f, 2}});
  ParticleEffectComponent* parent = NewParent("Parent", 1, 1.0f);
  Name(parent, kSubEffectDeath, 0, gone);
  Name(parent, kSubEffectDeath, 1, kept);
  particle_test::DestroyEffectEntity(gone);
  effects_.erase(std::find(effects_.begin(), effects_.end(), gone));
  const SubEffectList list = parent->subEffects.CollectDeath(parent);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.effects[0], kept);
  EXPECT_EQ(list.slots[0], 1);
  parent->Emit(1);
  parent->state.inFramePass = true;
  PrepareEffect(*parent, 0.02f, false);
  uint32_t count = parent->particles.Count();
  KillParticle(parent->settings, parent->state, parent->particles, 0, count);
  ASSERT_EQ(parent->state.spawnRequestCount, 1);
  EXPECT_EQ(parent->state.spawnRequests[0].slot, 1);
  parent->ApplyResults(false);
  EXPECT_EQ(kept->GetParticleCount(), 2);
}

TEST_F(SubEffects, OutsideTheFramePassAnEventIsExecutedAtOnceIntoThePendingParticles) {
  ParticleEffectComponent* death = NewSub("Death", {{0.0f, 5}});
  ParticleEffectComponent* parent = NewParent("Parent", 1, 1.0f);
  Name(parent, kSubEffectDeath, 0, death);
  parent->Emit(1);
  parent->state.inFramePass = false;
  PrepareEffect(*parent, 0.02f, true);
  EXPECT_EQ(parent->state.spawnRequestCapacity, 0);
  uint32_t count = parent->particles.Count();
  KillParticle(parent->settings, parent->state, parent->particles, 0, count);
  EXPECT_EQ(death->pendingParticles.Count(), 5u);
  EXPECT_EQ(death->particles.Count(), 0u);
  parent->ApplyResults(true);
}

// Effects whose births feed each other: executed at once (outside the frame
// pass) every birth would spawn the other's particles for ever; the work
// list stops, and the frames go on.
TEST_F(SubEffects, ACycleOfBirthSubEffectsStopsAndFramesGoOn) {
  ParticleEffectComponent* a = NewParent("A", 5, 1.0f);
  ParticleEffectComponent* b = NewParent("B", 5, 1.0f);
  a->emission.rate.SetFactor(500.0f);
  b->emission.rate.SetFactor(500.0f);
  Name(a, kSubEffectBirth, 0, b);
  Name(b, kSubEffectBirth, 0, a);
  Name(a, kSubEffectBirth, 1, a);  // itself: counts as empty
  a->Play(false);
  b->Play(false);
  PrepareEffect(*a, 0.02f, true);
  PrepareEffect(*b, 0.02f, true);
  EXPECT_EQ(a->state.birthCopyCount, 1);
  a->Emit(50);
  EXPECT_LE(b->pendingParticles.Count(), b->startValues.ParticleLimit());
  a->ApplyResults(true);
  b->ApplyResults(true);
  for (int frame = 0; frame < 30; ++frame) Frame();
  SUCCEED();
}

}  // namespace
}  // namespace orrery::sub_effect_tests
