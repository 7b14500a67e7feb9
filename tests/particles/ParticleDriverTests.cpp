// The per-frame driver: the update pass and the sync on the job queue, the
// end pass, the world-collision budget, a frame whose results came late,
// many effects on several workers, and parking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParticleSimulationSupport.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/RuntimePlayState.h"
#include "core/threads/JobQueue.h"
#include "particles/ParticleNames.h"

namespace orrery::particle_driver_tests {
namespace {

using particle_test::SimulationFixture;
using particle_test::TestClock;

class Driver : public SimulationFixture {
 protected:
  // The base teardown runs while the queue still exists, and the queue is destroyed only if this
  // test created it. The playing flag is global, so it is cleared for the next test.
  void TearDown() override {
    SimulationFixture::TearDown();
    if (ownsQueue_) DestroyJobQueue();
    SetRuntimePlaying(false);
  }
  // An existing queue is reused and the processor count is then ignored. EXPECT is used because a
  // gtest ASSERT cannot stand in a function that returns a value.
  JobQueue* UseWorkers(int32_t processors) {
    if (GetJobQueue() == nullptr) {
      EXPECT_TRUE(CreateJobQueueForProcessors(processors));
      ownsQueue_ = true;
    }
    return GetJobQueue();
  }
  ParticleEffectComponent* Emitting(const char* name, float rate = 50.0f) {
    ParticleEffectComponent* effect = NewEffect(name);
    effect->emission.rate.SetFactor(rate);
    effect->Play(false);
    return effect;
  }
  bool ownsQueue_ = false;
};

TEST_F(Driver, AFrameDeltaBelowTheEpsilonDoesNothingAndReservesNoGroup) {
  JobQueue* queue = UseWorkers(4);
  ParticleEffectComponent* effect = Emitting("A");
  TestClock::Delta() = 0.0f;
  ParticleUpdatePass();
  EXPECT_FALSE(ParticleUpdatesPending());
  // A group still reserved at this point would mean that the pass had prepared work before it
  // looked at the delta.
  for (int32_t g = 0; g < queue->GetGroupCount(); ++g) EXPECT_TRUE(queue->IsGroupFree(g));
  EXPECT_EQ(effect->GetTime(), 0.0f);
  // Half the epsilon is not zero, so this checks the threshold and not just a test for zero.
  TestClock::Delta() = kFrameDeltaEpsilon * 0.5f;
  ParticleUpdatePass();
  EXPECT_FALSE(ParticleUpdatesPending());
  EXPECT_EQ(effect->GetTime(), 0.0f);
}

TEST_F(Driver, AnEffectWhoseEntityWentInactiveLeavesAndTheEffectMovedIntoItsSlotStillSteps) {
  ParticleEffectComponent* a = Emitting("A");
  ParticleEffectComponent* b = Emitting("B");
  ParticleEffectComponent* c = Emitting("C");
  a->GetEntity()->Deactivate(0);
  // Listed again while inactive, first of the three.
  RemoveLiveEffect(b);
  RemoveLiveEffect(c);
  a->state.playing = true;
  AddLiveEffect(a);
  AddLiveEffect(b);
  AddLiveEffect(c);
  ASSERT_EQ(a->liveIndex, 0);
  // The pass drops a from slot 0 and moves c, the last, into it. It has to look at slot 0 again,
  // or c would miss this frame's step.
  Frame();
  EXPECT_EQ(a->liveIndex, -1);
  EXPECT_EQ(c->liveIndex, 0);
  EXPECT_EQ(a->GetTime(), 0.0f);
  EXPECT_NEAR(b->GetTime(), 0.02f, 1e-7f);
  EXPECT_NEAR(c->GetTime(), 0.02f, 1e-7f) << "the effect moved into the freed slot is stepped";
}

using ParticleJobs = Driver;

TEST_F(ParticleJobs, CollisionJobsFinishInTheUpdatePassAndPlainJobsByTheFirstSync) {
  UseWorkers(4);
  ParticleEffectComponent* colliding = Emitting("Colliding");
  colliding->collision.enabled = true;
  colliding->collision.collisionType = SurfaceCollisionModule::kCollidesWithWorld;
  colliding->collision.testQuality = 0;
  colliding->Emit(4);
  // Emit halts the effect's own emission, so the flag is cleared to let it go on emitting.
  colliding->state.emissionHalted = false;
  std::vector<ParticleEffectComponent*> plain;
  for (int i = 0; i < 8; ++i) plain.push_back(Emitting("Plain"));
  ParticleUpdatePass();
  // At quality 0 the budget equals the particle count, here the four just emitted.
  EXPECT_EQ(colliding->collisionBudget, 4);
  EXPECT_NEAR(colliding->GetTime(), 0.02f, 1e-7f) << "waited for before the pass returns";
  EXPECT_TRUE(ParticleUpdatesPending());
  ParticleEffectComponent::SyncPendingUpdates();
  EXPECT_FALSE(ParticleUpdatesPending());
  for (ParticleEffectComponent* effect : plain) EXPECT_NEAR(effect->GetTime(), 0.02f, 1e-7f);
  ParticleEndPass();
}

TEST_F(Driver, TheEndPassRetiresAnEffectThatStoppedEmittingAndLostItsLastParticle) {
  ParticleEffectComponent* effect = NewEffect();
  // With steps of 0.02 the remaining lifetime goes 0.05, 0.03, 0.01 and then below zero, so the
  // particles die in the third frame.
  effect->startValues.startLifetime.SetFactor(0.05f);
  effect->Emit(2);
  ASSERT_TRUE(effect->IsPlaying());
  ASSERT_GE(effect->liveIndex, 0);
  int frames = 0;
  // The cap of ten frames ends the loop should the particles fail to die.
  while (effect->particles.Count() > 0 && frames < 10) {
    Frame();
    ++frames;
  }
  EXPECT_EQ(frames, 3);
  EXPECT_FALSE(effect->IsPlaying());
  EXPECT_EQ(effect->liveIndex, -1);
}

// The budget pass over listed effects with world collision.
struct BudgetEffect {
  int32_t quality;
  uint32_t particles;
};
struct BudgetCase {
  const char* name;
  int32_t budget;
  std::vector<BudgetEffect> effects;
  // Indexed by frame first, then by effect in listing order.
  std::vector<std::vector<int32_t>> framesOfBudgets;
};

class CollisionBudget : public Driver, public ::testing::WithParamInterface<BudgetCase> {};

// The lambda given as budget source captures nothing, so the number it reads lives in a function
// static that the test can set.
int32_t& BudgetWord() {
  static int32_t word = 0;
  return word;
}

TEST_P(CollisionBudget, SharesTheQualityLevelsTestsAsTheTableSays) {
  const BudgetCase& c = GetParam();
  BudgetWord() = c.budget;
  SetParticleCollisionBudgetSource([] { return BudgetWord(); });
  std::vector<ParticleEffectComponent*> listed;
  for (const BudgetEffect& e : c.effects) {
    ParticleEffectComponent* effect = NewEffect();
    std::vector<ParticleAttributeRecord> records(e.particles);
    for (ParticleAttributeRecord& r : records) r = ParticleAttributeRecord{{}, {}, {}, {}, 0, 0, 1, {}, 1, 9.0f, 9.0f, {}};
    effect->SetParticles(records.data(), e.particles);
    effect->collision.enabled = true;
    effect->collision.collisionType = SurfaceCollisionModule::kCollidesWithWorld;
    effect->collision.testQuality = e.quality;
    AddLiveEffect(effect);
    listed.push_back(effect);
  }
  for (size_t frame = 0; frame < c.framesOfBudgets.size(); ++frame) {
    // The budget pass runs alone, without simulation, so the particle counts stay the same from
    // frame to frame and only the waiting changes.
    CollisionBudgetPass();
    for (size_t i = 0; i < listed.size(); ++i)
      EXPECT_EQ(listed[i]->collisionBudget, c.framesOfBudgets[frame][i]) << "frame " << frame << ", effect " << i;
  }
}

// In the first case an even split of 10 would be 5 each, but the first effect has just 3
// particles, so the second gets the other 7. Quality 2 gets nothing for four frames, shares 5 and
// 5 in the fifth and then waits again. Quality 0 takes its 500 outside the budget, which leaves
// the full 10 to quality 1. A negative budget counts as nothing to share.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollisionBudget,
    ::testing::Values(
        BudgetCase{"TwoOfQualityOneShareTenThenTheRest", 10, {{1, 3}, {1, 100}}, {{3, 7}, {3, 7}}},
        BudgetCase{"QualityTwoWaitsFourFramesThenCompetes",
                   10,
                   {{2, 50}, {1, 50}},
                   {{0, 10}, {0, 10}, {0, 10}, {0, 10}, {5, 5}, {0, 10}}},
        BudgetCase{"QualityTwoAloneWaitsToo", 10, {{2, 50}}, {{0}, {0}, {0}, {0}, {10}, {0}}},
        BudgetCase{"QualityZeroTestsEveryParticle", 10, {{0, 500}, {1, 50}}, {{500, 10}}},
        BudgetCase{"ANegativeBudgetSharesNothing", -40, {{1, 5}, {1, 7}}, {{0, 0}}}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

TEST_F(ParticleJobs, AFrameWhoseResultsWereNotAppliedIsAppliedLateBeforeTheNextPreparation) {
  UseWorkers(3);
  ParticleEffectComponent* effect = Emitting("Late");
  ParticleUpdatePass();
  TestClock::Delta() = 0.0f;  // the delta fell below the epsilon between the passes
  ParticleEndPass();
  EXPECT_TRUE(ParticleUpdatesPending());
  // The frame's request queue, as a sub-effect parent's preparation makes it.
  effect->state.spawnRequests = static_cast<ParticleSpawnRequest*>(
      LabeledAlloc(sizeof(ParticleSpawnRequest) * 8, kLabelParticles, __FILE__, __LINE__));
  // The capacity has to go with the block allocated above. The effect owns that block from here on
  // and releases it, so the test does not free it.
  effect->state.spawnRequestCapacity = 8;
  effect->pendingParticles.Resize(0);
  TestClock::Delta() = 0.02f;
  // The late results are applied and the old request queue is released first; then the new frame
  // is prepared.
  ParticleUpdatePass();
  EXPECT_EQ(effect->state.spawnRequests, nullptr) << "released before the new frame's preparation";
  EXPECT_EQ(effect->state.spawnRequestCapacity, 0);
  ParticleEndPass();
  EXPECT_FALSE(ParticleUpdatesPending());
  // Two steps of 0.02: the late frame is neither lost nor counted twice.
  EXPECT_NEAR(effect->GetTime(), 0.04f, 1e-6f);
}

// A hundred effects stepped by several workers end exactly where the same
// effects stepped on the main thread end.
TEST_F(ParticleJobs, AHundredEffectsOnSeveralWorkersMatchTheSameEffectsSteppedInline) {
  UseGravity(Vector3(0.0f, -9.81f, 0.0f));
  auto makeSet = [&](int base) {
    std::vector<ParticleEffectComponent*> set;
    for (int i = 0; i < 100; ++i) {
      ParticleEffectComponent* effect = NewEffect("Many");
      // The seeds depend on base and i alone, so two sets made with the same base start out
      // identical.
      effect->settings.randomSeed = base + i;
      effect->startValues.Seed(static_cast<uint32_t>(base + i));
      effect->emission.rate.SetFactor(50.0f + static_cast<float>(i));
      effect->startValues.gravityModifier = 1.0f;
      // Lifetimes run from 0.3 to 1.29 while thirty frames cover 0.6, so some effects lose
      // particles during the run and others do not.
      effect->startValues.startLifetime.SetFactor(0.3f + 0.01f * static_cast<float>(i));
      effect->Play(false);
      set.push_back(effect);
    }
    return set;
  };
  std::vector<ParticleEffectComponent*> inline_ = makeSet(1000);
  // This run has to come before UseWorkers, which would give the test a queue.
  for (int frame = 0; frame < 30; ++frame) Frame();
  std::vector<uint32_t> counts;
  std::vector<float> heights;
  for (ParticleEffectComponent* effect : inline_) {
    counts.push_back(effect->particles.Count());
    float sum = 0.0f;
    for (uint32_t i = 0; i < effect->particles.Count(); ++i) sum += effect->particles.position[i].y;
    heights.push_back(sum);
    // The results are copied by now, and pausing keeps this set out of the threaded run.
    effect->Pause();
  }
  UseWorkers(5);
  std::vector<ParticleEffectComponent*> threaded = makeSet(1000);
  for (int frame = 0; frame < 30; ++frame) Frame();
  for (size_t e = 0; e < threaded.size(); ++e) {
    // The counts must agree before the heights are summed, since each sum runs over its own
    // effect's count.
    ASSERT_EQ(threaded[e]->particles.Count(), counts[e]) << "effect " << e;
    float sum = 0.0f;
    for (uint32_t i = 0; i < threaded[e]->particles.Count(); ++i) sum += threaded[e]->particles.position[i].y;
    // Equality is exact on purpose. Float sums depend on the order of the terms, so even particles
    // stored in a different order could show here.
    EXPECT_EQ(sum, heights[e]) << "effect " << e;
  }
}

using Parking = Driver;

TEST_F(Parking, ParksOnlyWhileTheRuntimePlays) {
  ParticleEffectComponent* effect = Emitting("Parked");
  // Set by hand, so that the playing flag is the one thing left to prevent parking.
  effect->state.closedFormCapable = true;
  SetRuntimePlaying(false);
  ParkIfPossible(*effect);
  EXPECT_FALSE(effect->state.parked);
  EXPECT_GE(effect->liveIndex, 0);
}

TEST_F(Parking, EmptiesTheBuffersLeavesTheListAndStopsAHaltedEffect) {
  SetRuntimePlaying(true);
  ParticleEffectComponent* effect = Emitting("Parked");
  effect->state.closedFormCapable = true;
  effect->Emit(5);  // halts the effect's own emission
  // A batch and a pending particle are planted so that there is something to empty in each place.
  effect->state.batches.PushBack(EmissionBatch{});
  const ParticleAttributeRecord pending{{}, {}, {}, {}, 0, 0, 1, {}, 1, 1.0f, 1.0f, {}};
  ASSERT_TRUE(effect->pendingParticles.AppendOne(pending));
  TestClock::Now() = 12.5;
  ParkIfPossible(*effect);
  EXPECT_TRUE(effect->state.parked);
  EXPECT_EQ(effect->particles.Count(), 0u);
  EXPECT_EQ(effect->pendingParticles.Count(), 0u);
  EXPECT_EQ(effect->state.batches.Size(), 0u);
  // The effect stops because Emit had halted its emission; the round-trip test below parks one
  // that is still emitting, and that one plays on.
  EXPECT_FALSE(effect->IsPlaying());
  EXPECT_EQ(effect->liveIndex, -1);
  EXPECT_EQ(effect->state.parkedAt, 12.5);
}

TEST_F(Parking, AnEffectWithBrokenClosedFormIsNotParked) {
  SetRuntimePlaying(true);
  ParticleEffectComponent* effect = Emitting("Broken");
  // The runtime is playing here, so the refusal has to come from the effect's own state.
  effect->SetEmissionRate(10.0f);
  ParkIfPossible(*effect);
  EXPECT_FALSE(effect->state.parked);
}

// Unpark's catch-up is the synchronous simulation, which is not built: the
// round trip lists the effect again and plays it (this one was never paused,
// so its play restarts the cycle).
TEST_F(Parking, UnparkListsAPlayingEffectAgainAndPlayOnAParkedEffectParksItAgain) {
  SetRuntimePlaying(true);
  ParticleEffectComponent* effect = Emitting("RoundTrip");
  effect->state.closedFormCapable = true;
  Frame();
  ParkIfPossible(*effect);
  ASSERT_TRUE(effect->state.parked);
  TestClock::Now() = 3.0;
  // Play on a parked effect leaves it parked and off the list but renews the parking time, which
  // is now 3.
  effect->Play(false);
  EXPECT_TRUE(effect->state.parked);
  EXPECT_EQ(effect->liveIndex, -1);
  EXPECT_EQ(effect->state.parkedAt, 3.0);
  Unpark(*effect);
  EXPECT_FALSE(effect->state.parked);
  EXPECT_TRUE(effect->IsPlaying());
  EXPECT_GE(effect->liveIndex, 0);
  Frame();
  // The frame before parking had already brought the time to 0.02. Reading 0.02 again, not 0.04,
  // shows that the cycle started over.
  EXPECT_NEAR(effect->GetTime(), 0.02f, 1e-7f);
}

}  // namespace
}  // namespace orrery::particle_driver_tests
