// The effect component: its class, its defaults, its destruction, AfterLoad,
// the play state with the live list, the values scripts tune, the particles
// scripts read and write, merging, and the closed-form test.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ParticleEffectTestSupport.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/RuntimePlayState.h"
#include "particles/ParticleLiveList.h"

namespace orrery::particle_effect_component_tests {
namespace {

using particle_test::DestroyEffectEntity;
using particle_test::EnsureParticleObjectModel;
using particle_test::MakeEffectEntity;

// LiveIndex is -1 exactly when the effect is not listed, and names its slot
// otherwise.
void ExpectListConsistent(const ParticleEffectComponent* effect, bool listed) {
  if (listed) {
    // ASSERT_GE returns from this helper alone, so a negative index is never passed to
    // GetLiveEffect, while the calling test carries on with its remaining checks.
    ASSERT_GE(effect->liveIndex, 0);
    EXPECT_EQ(GetLiveEffect(effect->liveIndex), effect);
  } else {
    EXPECT_EQ(effect->liveIndex, -1);
    // Checking liveIndex is not enough here: an effect could hold -1 while a slot still points to
    // it, so the whole list is scanned for a leftover entry.
    for (int32_t i = 0; i < GetLiveEffectCount(); ++i) EXPECT_NE(GetLiveEffect(i), effect);
  }
}

// Builds a record whose axis and first custom value are both non-zero, which gives SetParticles a
// reason to turn on the rotation axis and custom streams. The first argument is the lifetime left
// and the second the full one, so Record(5, 2) asks for more time than the particle may have.
ParticleAttributeRecord Record(float lifetime, float startLifetime, float size = 1.0f, uint32_t seed = 1) {
  ParticleAttributeRecord record{};
  record.position[0] = 1.0f;
  record.velocity[1] = 2.0f;
  record.rotationAxis[2] = 1.0f;
  record.size = size;
  record.color = ColorRGBA32(10, 20, 30, 255);
  record.randomSeed = seed;
  record.lifetime = lifetime;
  record.startLifetime = startLifetime;
  record.custom[0] = 3.0f;
  return record;
}

TEST(ParticleEffectComponent, IsClass198UnderTheComponentBaseWithAFactory) {
  EnsureParticleObjectModel();
  const ClassInfo* record = FindClassInfo(198);
  // The ASSERT forms stop the test before a null record, parent or factory would be used by the
  // lines after them.
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->parent, nullptr);
  EXPECT_EQ(record->parent->classId, 2);
  EXPECT_EQ(record->isAbstract, 0);
  ASSERT_NE(record->factory, nullptr);
  ParticleEffectComponent* effect = ProduceObjectOfClass<ParticleEffectComponent>();
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->GetClassId(), 198);
  // This effect was produced without an entity, so it is freed directly as an object and not
  // through DestroyEffectEntity.
  DestroyObjectAndFree(effect);
}

TEST(ParticleEffectComponent, AFreshEffectHoldsEveryDefault) {
  ParticleEffectComponent* effect = MakeEffectEntity("Fresh");
  EXPECT_EQ(effect->liveIndex, -1);
  EXPECT_TRUE(effect->IsStopped());
  EXPECT_FALSE(effect->IsPaused());
  EXPECT_FALSE(effect->IsPlaying());
  EXPECT_FALSE(effect->IsRunning());
  EXPECT_EQ(effect->particles.Count(), 0u);
  EXPECT_EQ(effect->pendingParticles.Count(), 0u);
  // Settings.
  EXPECT_EQ(effect->settings.cycleLength, kDefaultCycleLength);
  EXPECT_EQ(effect->settings.startDelay, 0.0f);
  EXPECT_EQ(effect->settings.playbackSpeed, 1.0f);
  EXPECT_EQ(effect->settings.randomSeed, 0);
  EXPECT_TRUE(effect->settings.loop);
  EXPECT_FALSE(effect->settings.prewarm);
  EXPECT_TRUE(effect->settings.playWhenActivated);
  EXPECT_TRUE(effect->settings.localSpace);
  // Runtime state.
  const EffectRuntimeState& state = effect->state;
  EXPECT_EQ(state.pendingTime, 0.0f);
  EXPECT_EQ(state.delayLeft, 0.0f);
  EXPECT_FALSE(state.playing);
  // stopped is true while playing is false, which is what makes IsStopped true above. The two
  // flags are not opposites: the play-state table has effects with both set and effects with
  // neither.
  EXPECT_TRUE(state.stopped);
  EXPECT_FALSE(state.emissionHalted);
  EXPECT_FALSE(state.isSubEffect);
  EXPECT_FALSE(state.inFramePass);
  EXPECT_TRUE(state.closedFormCapable);
  EXPECT_FALSE(state.closedFormBroken);
  EXPECT_FALSE(state.parked);
  EXPECT_EQ(state.loopCount, 0);
  EXPECT_EQ(state.largestSize, 0.0f);
  EXPECT_EQ(state.birthCopyCount + state.collisionCopyCount + state.deathCopyCount, 0);
  EXPECT_EQ(state.spawnRequestCapacity, 0);
  EXPECT_EQ(state.emissionCarry.spacing, 0.0f);
  // The component's own fields.
  EXPECT_EQ(effect->jobDeltaTime, 1.0f);
  EXPECT_EQ(effect->collisionQualitySeen, 0);
  EXPECT_EQ(effect->collisionInterval, 0);
  EXPECT_EQ(effect->collisionCountdown, 0);
  EXPECT_EQ(effect->collisionBudget, 0);
  // Records: the start values, shape and emission on, the rest off.
  EXPECT_TRUE(effect->startValues.enabled && effect->shape.enabled && effect->emission.enabled);
  // The list type is spelled out because the pointers have different module types; naming the
  // shared base lets one loop read the enabled flag of them all. A new module that is off by
  // default has to be added here by hand.
  for (const ParticleModule* module :
       std::initializer_list<const ParticleModule*>{&effect->lifetimeSize, &effect->lifetimeSpin, &effect->lifetimeColor,
                                                    &effect->tileAnimation, &effect->lifetimeVelocity,
                                                    &effect->lifetimeForce, &effect->forceZones, &effect->speedLimit,
                                                    &effect->speedSize, &effect->speedSpin, &effect->speedColor,
                                                    &effect->collision, &effect->subEffects})
    EXPECT_FALSE(module->enabled);
  EXPECT_EQ(effect->startValues.maxParticles, kDefaultParticleLimit);
  DestroyEffectEntity(effect);
}

// Runs one cycle and then a hundred, and compares the particle heap's allocation count around the
// second pass. A block lost once per cycle would show up there as a difference of 100.
TEST(ParticleEffectComponent, DestructionGivesBackEveryBlock) {
  if (kSystemMallocBuild) GTEST_SKIP() << "every block is the C runtime's in this build";
  EnsureParticleObjectModel();
  AllocatorBase* particleHeap = GetMemoryManager().GetAllocatorForLabel(kLabelParticles);
  ASSERT_NE(particleHeap, nullptr);
  // One warm-up cycle lets the live list take its storage for good.
  for (int warm = 0; warm < 2; ++warm) {
    // The count is taken again at the start of both passes, so whatever the warm-up leaves
    // allocated is already part of the second baseline.
    const int32_t before = particleHeap->GetAllocationCount();
    const int cycles = warm == 0 ? 1 : 100;
    for (int i = 0; i < cycles; ++i) {
      ParticleEffectComponent* effect = MakeEffectEntity("Cycle");
      // Playing puts the effect on the live list, so its destruction has to unlist it as well as
      // free its memory.
      effect->Play(false);
      const ParticleAttributeRecord records[3] = {Record(1, 2), Record(2, 2), Record(0.5f, 1)};
      // This line and the next two make separate owners hold storage before the destruction: the
      // live buffer, the pending buffer and the key array of a curve.
      effect->SetParticles(records, 3);
      ASSERT_TRUE(effect->pendingParticles.Resize(4));
      effect->emission.rate.maxCurve.AddKey(FloatCurveKey::Init(0.5f, 3.0f));
      DestroyEffectEntity(effect);
    }
    // The first pass is not compared, since the storage the live list keeps would count as a
    // difference.
    if (warm == 1) {
      EXPECT_EQ(particleHeap->GetAllocationCount(), before);
    }
  }
  EXPECT_EQ(GetLiveEffectCount(), 0);
}

// --- Play state ---

enum class Op { kPlay, kPlayWarm, kPause, kStop, kClear, kClearApply, kSetTime, kAddParticles };

// Gives the step names used in failure messages. The switch has no default, so a compiler can warn
// when a new Op lacks a case; the return after it covers values outside the enum. The label of
// kSetTime repeats the 0.7 that the test body passes to SetTime, so the two must change together.
const char* OpName(Op op) {
  switch (op) {
    case Op::kPlay: return "Play";
    case Op::kPlayWarm: return "Play(prewarm)";
    case Op::kPause: return "Pause";
    case Op::kStop: return "Stop";
    case Op::kClear: return "Clear";
    case Op::kClearApply: return "Clear(apply)";
    case Op::kSetTime: return "Time=0.7";
    case Op::kAddParticles: return "AddParticles";
  }
  return "?";
}

// One operation and the state expected right after it. playing and stopped are separate: a Play
// from the stopped state leaves both true, Pause clears both, and a Play after Pause sets playing
// but leaves stopped false.
struct PlayStep {
  Op op;
  bool playing;
  bool stopped;
  bool halted;
  bool listed;
  float time;
};

// Says what the effect hangs on: an active entity, an inactive one, none at all, or an active one
// with the isSubEffect flag set.
enum class Owner { kActive, kInactive, kMissing, kSubEffect };

struct PlayCase {
  // Serves as the test name as well as the entity name, so it must be unique in its table and use
  // only letters, digits and underscores, as GoogleTest requires of parameter names.
  const char* name;
  Owner owner;
  std::vector<PlayStep> steps;
};

// The parameterized cases are registered with the prefix Table/, so they form a suite apart from
// the plain PlayState tests below, and a filter on PlayState.* does not select them.
class PlayState : public ::testing::TestWithParam<PlayCase> {};

// Applies the steps in order to one effect and checks the whole visible state after each one.
// State carries over, so a row's expected values depend on all the rows before it.
TEST_P(PlayState, FollowsTheStateTable) {
  const PlayCase& c = GetParam();
  ParticleEffectComponent* effect = nullptr;
  if (c.owner == Owner::kMissing) {
    // This branch makes the component itself and bypasses MakeEffectEntity, so it asks for the
    // object model first.
    EnsureParticleObjectModel();
    effect = ProduceObjectOfClass<ParticleEffectComponent>();
  } else {
    // A sub-effect also gets an active entity, so the flag set below is the one thing left that
    // can keep Play from starting it.
    effect = MakeEffectEntity(c.name, c.owner != Owner::kInactive);
  }
  if (c.owner == Owner::kSubEffect) effect->state.isSubEffect = true;
  // With a start delay set, Play must still set the flags, list the effect and leave the time at
  // 0; the table expects no difference from the delay.
  effect->settings.startDelay = 0.3f;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const PlayStep& step = c.steps[i];
    switch (step.op) {
      case Op::kPlay: effect->Play(false); break;
      case Op::kPlayWarm: effect->Play(true); break;
      case Op::kPause: effect->Pause(); break;
      case Op::kStop: effect->Stop(); break;
      case Op::kClear: effect->Clear(false); break;
      case Op::kClearApply: effect->Clear(true); break;
      case Op::kSetTime: effect->SetTime(0.7f); break;
      case Op::kAddParticles: {
        // The buffers are sized directly, since SetParticles would also touch other state. Two
        // live particles and one pending give a later Clear something to remove from both buffers.
        ASSERT_TRUE(effect->particles.Resize(2));
        ASSERT_TRUE(effect->pendingParticles.Resize(1));
        break;
      }
    }
    const std::string where = std::string("step ") + std::to_string(i) + " " + OpName(step.op);
    EXPECT_EQ(effect->state.playing, step.playing) << where;
    EXPECT_EQ(effect->state.stopped, step.stopped) << where;
    EXPECT_EQ(effect->state.emissionHalted, step.halted) << where;
    // Exact comparison works because the time is either 0 or the same 0.7f literal that was handed
    // to SetTime; no step advances the simulation.
    EXPECT_EQ(effect->state.time, step.time) << where;
    // The three queries are recomputed from the flags. After Play both flags are true, so the
    // effect is neither stopped nor paused; after Pause both are false, so it is paused.
    EXPECT_EQ(effect->IsStopped(), !step.playing && step.stopped) << where;
    EXPECT_EQ(effect->IsPaused(), !step.playing && !step.stopped) << where;
    // A paused effect counts as running although it has left the live list, because a false
    // stopped flag is enough. Particles alone are enough too, even with playing false.
    EXPECT_EQ(effect->IsRunning(), step.playing || !step.stopped || effect->particles.Count() != 0) << where;
    // In this table an effect is listed exactly when it is playing. That is not a general rule:
    // AfterLoad can list an effect that has particles but does not play.
    ExpectListConsistent(effect, step.listed);
    if (step.op == Op::kClear || step.op == Op::kClearApply) {
      EXPECT_EQ(effect->particles.Count(), 0u) << where;
      EXPECT_EQ(effect->pendingParticles.Count(), 0u) << where;
    }
  }
  // Also reached with the entity-less component of kMissing, so DestroyEffectEntity has to accept
  // one.
  DestroyEffectEntity(effect);
}

// After the operation the columns are playing, stopped, halted, listed and time. Pause clears
// stopped, so the next Play resumes at 0.7; Stop leaves stopped set, so the next Play starts again
// at 0. Stop by itself does not end playing: it halts emission, and the effect stays listed until
// a Clear takes its particles away. The same Clear on an effect whose emission is not halted
// leaves it playing.
INSTANTIATE_TEST_SUITE_P(
    Table, PlayState,
    ::testing::Values(
        PlayCase{"PauseThenPlayResumes",
                 Owner::kActive,
                 {{Op::kPlay, true, true, false, true, 0.0f},
                  {Op::kSetTime, true, true, false, true, 0.7f},
                  {Op::kPause, false, false, false, false, 0.7f},
                  {Op::kPlay, true, false, false, true, 0.7f}}},
        PlayCase{"StopThenPlayRestarts",
                 Owner::kActive,
                 {{Op::kPlay, true, true, false, true, 0.0f},
                  {Op::kSetTime, true, true, false, true, 0.7f},
                  {Op::kStop, true, true, true, true, 0.7f},
                  {Op::kPlay, true, true, false, true, 0.0f}}},
        PlayCase{"StoppedEffectRunsWhileItHasParticles",
                 Owner::kActive,
                 {{Op::kPlay, true, true, false, true, 0.0f},
                  {Op::kAddParticles, true, true, false, true, 0.0f},
                  {Op::kStop, true, true, true, true, 0.0f},
                  {Op::kClear, false, true, true, false, 0.0f}}},
        PlayCase{"ClearWhilePlayingKeepsPlaying",
                 Owner::kActive,
                 {{Op::kPlay, true, true, false, true, 0.0f},
                  {Op::kAddParticles, true, true, false, true, 0.0f},
                  {Op::kClearApply, true, true, false, true, 0.0f},
                  {Op::kStop, true, true, true, true, 0.0f},
                  {Op::kClearApply, false, true, true, false, 0.0f}}},
        PlayCase{"PauseOfAFreshEffect", Owner::kActive, {{Op::kPause, false, false, false, false, 0.0f}}},
        PlayCase{"PlayOnAnInactiveEntityDoesNothing",
                 Owner::kInactive,
                 {{Op::kPlay, false, true, false, false, 0.0f}, {Op::kPlayWarm, false, true, false, false, 0.0f}}},
        PlayCase{"PlayWithoutEntityDoesNothing", Owner::kMissing, {{Op::kPlay, false, true, false, false, 0.0f}}},
        PlayCase{"PlayOnASubEffectDoesNothing", Owner::kSubEffect, {{Op::kPlay, false, true, false, false, 0.0f}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Tells a resume from a restart by planting values in the runtime state and looking at which of
// them survive a Play.
TEST(PlayState, ARestartSetsTheStartDelayAgainUnlessPrewarming) {
  ParticleEffectComponent* effect = MakeEffectEntity("Delay");
  effect->settings.startDelay = 0.4f;
  effect->Play(false);
  EXPECT_EQ(effect->state.delayLeft, 0.4f);
  // None of the values planted from here on is the one a restart gives, so a field that the
  // restart forgot to reset would be noticed.
  effect->state.delayLeft = 0.0f;
  effect->state.loopCount = 3;
  effect->state.pendingTime = 0.2f;
  effect->state.emissionCarry.fraction = 0.5f;
  effect->state.closedFormBroken = true;
  effect->Pause();
  effect->Play(false);  // a resume: nothing is reset
  // Still the planted 0 and not the 0.4 of the settings: a resume must not make the effect wait
  // out its delay a second time.
  EXPECT_EQ(effect->state.delayLeft, 0.0f);
  EXPECT_EQ(effect->state.loopCount, 3);
  effect->Stop();
  effect->Play(false);  // a restart
  EXPECT_EQ(effect->state.delayLeft, 0.4f);
  EXPECT_EQ(effect->state.loopCount, 0);
  EXPECT_EQ(effect->state.pendingTime, 0.0f);
  EXPECT_EQ(effect->state.emissionCarry.fraction, 0.0f);
  EXPECT_FALSE(effect->state.closedFormBroken);
  // Cleared by hand so that the last check can tell the cases apart: a restart that armed the
  // delay again would turn this 0 into 0.4.
  effect->state.delayLeft = 0.0f;
  effect->settings.prewarm = true;
  effect->Stop();
  effect->Play(true);
  EXPECT_EQ(effect->state.delayLeft, 0.0f);
  DestroyEffectEntity(effect);
}

// Takes effects out of the list by Pause and by destruction. Whichever entry fills the gap, its
// liveIndex must follow it, or a later removal would act on the wrong slot.
TEST(PlayState, RemovingOneListedEffectKeepsTheOthersIndicesTrue) {
  std::vector<ParticleEffectComponent*> effects;
  for (const char* name : {"A", "B", "C", "D"}) {
    effects.push_back(MakeEffectEntity(name));
    effects.back()->Play(false);
  }
  effects[1]->Pause();
  effects[0]->Play(false);  // already listed: stays where it is
  ExpectListConsistent(effects[0], true);
  // B has left the list but still exists, which is why it is among the effects destroyed at the
  // end while C is not.
  ExpectListConsistent(effects[1], false);
  ExpectListConsistent(effects[2], true);
  ExpectListConsistent(effects[3], true);
  DestroyEffectEntity(effects[2]);  // destruction leaves the list
  ExpectListConsistent(effects[3], true);
  // Four were listed, the pause took out B and the destruction took out C, which leaves A and D.
  // The second Play on A must not have added it twice.
  EXPECT_EQ(GetLiveEffectCount(), 2);
  for (ParticleEffectComponent* effect : {effects[0], effects[1], effects[3]}) DestroyEffectEntity(effect);
  EXPECT_EQ(GetLiveEffectCount(), 0);
}

// --- AfterLoad ---

struct LoadCase {
  // Up to withParticles the fields are the situation AfterLoad meets; the last two are what it
  // must lead to. mode is passed to AfterLoad unchanged, and 0 is the value that makes it end
  // early.
  const char* name;
  bool active;
  int32_t mode;
  bool runtimePlaying;
  bool playWhenActivated;
  bool withParticles;
  bool wantPlaying;
  bool wantListed;
};

class EffectAfterLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(EffectAfterLoad, PlaysAndListsInItsOrder) {
  const LoadCase& c = GetParam();
  ParticleEffectComponent* effect = MakeEffectEntity(c.name, c.active);
  effect->settings.playWhenActivated = c.playWhenActivated;
  // These two planted values show how far AfterLoad got: both are reset when it passes its early
  // exits and both survive when it does not.
  effect->state.largestSize = 5.0f;
  effect->state.closedFormBroken = true;
  if (c.withParticles) {
    ASSERT_TRUE(effect->particles.Resize(2));
  }
  // The runtime play state is shared by the whole program. It is put back right after the call,
  // with no assertion in between that could leave the test early and pass the changed value on to
  // later tests.
  const bool wasPlaying = IsRuntimePlaying();
  SetRuntimePlaying(c.runtimePlaying);
  effect->AfterLoad(c.mode);
  SetRuntimePlaying(wasPlaying);
  EXPECT_EQ(effect->IsPlaying(), c.wantPlaying);
  ExpectListConsistent(effect, c.wantListed);
  // Whether the runtime is playing and playWhenActivated have no part in this: the reset happens
  // for any active entity with a non-zero mode, even when the effect then does not start.
  const bool reachedStepThree = c.active && c.mode != 0;
  EXPECT_EQ(effect->state.largestSize, reachedStepThree ? 0.0f : 5.0f);
  EXPECT_EQ(effect->state.closedFormBroken, !reachedStepThree);
  DestroyEffectEntity(effect);
}

// The inactive and mode 0 cases have particles and every reason to play, yet must end unlisted.
// With the runtime not playing, the same particles get the effect listed without starting it. With
// the runtime playing but playWhenActivated off and no particles, there is nothing to list.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectAfterLoad,
    ::testing::Values(LoadCase{"PlayingActivePlayWhenActivated", true, 1, true, true, false, true, true},
                      LoadCase{"InactiveEntityStops", false, 1, true, true, true, false, false},
                      LoadCase{"ModeZeroStops", true, 0, true, true, true, false, false},
                      LoadCase{"NotPlayingRuntimeListsParticles", true, 1, false, true, true, false, true},
                      LoadCase{"NoPlayWhenActivatedNoParticles", true, 1, true, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The entities are inactive on purpose. Such an AfterLoad resets no runtime state in the cases
// above, so a changed generator here shows that seeding comes before the check for an active
// entity.
TEST(EffectAfterLoad, ReseedsTheStartValuesFromTheSeed) {
  ParticleEffectComponent* effect = MakeEffectEntity("Seeded", false);
  effect->settings.randomSeed = 12345;
  effect->AfterLoad(1);
  EXPECT_EQ(effect->startValues.random.words[0], 12345u);
  // Word 0 is the seed itself. Pinning a further word fixes how the rest of the state is derived
  // from it, so a change to the seeding that would alter the look of seeded effects fails here.
  EXPECT_EQ(effect->startValues.random.words[3], 0x28CB6134u);
  // Seed 0 takes the next value of the global counter: two effects differ.
  ParticleEffectComponent* other = MakeEffectEntity("Counted", false);
  effect->settings.randomSeed = 0;
  effect->AfterLoad(1);
  other->AfterLoad(1);
  // A zero here would mean that the seed setting had been used as it stands. The generator still
  // held the words made from 12345, so this second AfterLoad also has to overwrite them.
  EXPECT_NE(effect->startValues.random.words[0], 0u);
  EXPECT_NE(effect->startValues.random.words[0], other->startValues.random.words[0]);
  DestroyEffectEntity(effect);
  DestroyEffectEntity(other);
}

// --- Values scripts tune ---

struct SetterCase {
  const char* name;
  std::function<void(ParticleEffectComponent&)> set;
  bool breaksClosedForm;
};

class ScriptSetters : public ::testing::TestWithParam<SetterCase> {};

TEST_P(ScriptSetters, MarkTheClosedFormBrokenOrNot) {
  ParticleEffectComponent* effect = MakeEffectEntity(GetParam().name);
  // Cleared first, so a true flag afterwards can only come from the setter under test.
  effect->state.closedFormBroken = false;
  GetParam().set(*effect);
  EXPECT_EQ(effect->state.closedFormBroken, GetParam().breaksClosedForm);
  DestroyEffectEntity(effect);
}

// Speed, emission rate, lifetime, gravity and the emission switch must set the flag. Start size,
// start rotation and playback speed must leave it alone. A new setter needs a row here with its
// side chosen deliberately.
INSTANTIATE_TEST_SUITE_P(
    Setters, ScriptSetters,
    ::testing::Values(SetterCase{"StartSpeed", [](ParticleEffectComponent& e) { e.SetStartSpeed(4.0f); }, true},
                      SetterCase{"EmissionRate", [](ParticleEffectComponent& e) { e.SetEmissionRate(20.0f); }, true},
                      SetterCase{"StartLifetime", [](ParticleEffectComponent& e) { e.SetStartLifetime(2.0f); }, true},
                      SetterCase{"GravityFactor", [](ParticleEffectComponent& e) { e.SetGravityFactor(0.5f); }, true},
                      SetterCase{"EmissionOn", [](ParticleEffectComponent& e) { e.SetEmissionOn(false); }, true},
                      SetterCase{"StartSize", [](ParticleEffectComponent& e) { e.SetStartSize(3.0f); }, false},
                      SetterCase{"StartRotation", [](ParticleEffectComponent& e) { e.SetStartRotation(1.0f); }, false},
                      SetterCase{"PlaybackSpeed", [](ParticleEffectComponent& e) { e.SetPlaybackSpeed(2.0f); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptSetters, FactorSettersRebuildTheFastForm) {
  ParticleEffectComponent* effect = MakeEffectEntity("Factors");
  ParticleCurve& speed = effect->startValues.startSpeed;
  speed.valueKind = kValueCurve;
  // Builds the fast form before the setter runs, so there is an old one to go stale. Without a
  // rebuild in SetStartSpeed, the evaluation below would still give the value from before the
  // call.
  speed.fastFormValid = speed.RebuildFastForms();
  effect->SetStartSpeed(4.0f);
  EXPECT_EQ(effect->GetStartSpeed(), 4.0f);
  EXPECT_FLOAT_EQ(speed.Evaluate(0.5f, 0.0f), 4.0f);
  effect->SetEmissionRate(7.0f);
  EXPECT_EQ(effect->GetEmissionRate(), 7.0f);
  // Reads the fast form directly, and the test never rebuilds it for the rate, so SetEmissionRate
  // has to have done so.
  EXPECT_FLOAT_EQ(effect->emission.rate.maxFastForm.Evaluate(0.3f), 7.0f);
  DestroyEffectEntity(effect);
}

TEST(ScriptSetters, StartColourIsReadInUnitsAndWrittenClampedToBytes) {
  ParticleEffectComponent* effect = MakeEffectEntity("Colour");
  // Reading divides by 255: 51 gives 0.2 and 102 gives 0.4.
  effect->startValues.startColor.maxColor = ColorRGBA32(255, 51, 0, 102);
  const ColorRGBA read = effect->GetStartColor();
  EXPECT_FLOAT_EQ(read.r, 1.0f);
  EXPECT_FLOAT_EQ(read.g, 0.2f);
  EXPECT_FLOAT_EQ(read.b, 0.0f);
  EXPECT_FLOAT_EQ(read.a, 0.4f);
  effect->startValues.startColor.valueKind = kValueTwoCurves;
  // 2.0 and -1.0 are out of range and clamp to 255 and 0. The others fall on halves, 0.5 * 255 =
  // 127.5 and 0.1 * 255 = 25.5, and are stored as 128 and 26, so cutting off the fraction would
  // fail.
  effect->SetStartColor(ColorRGBA(2.0f, -1.0f, 0.5f, 0.1f));
  const ColorRGBA32 stored = effect->startValues.startColor.maxColor;
  EXPECT_EQ(stored.r, 255);
  EXPECT_EQ(stored.g, 0);
  EXPECT_EQ(stored.b, 128);
  EXPECT_EQ(stored.a, 26);
  EXPECT_EQ(effect->startValues.startColor.valueKind, kValueTwoCurves);  // the kind is left alone
  DestroyEffectEntity(effect);
}

// --- Particles scripts read and write ---

TEST(ScriptParticles, SetParticlesCutsLifetimesDropsTheDeadAndTracksTheLargestSize) {
  ParticleEffectComponent* effect = MakeEffectEntity("SetParticles");
  // The first record has 5 of 2 seconds left and is cut to 2. The second is below zero and is
  // dropped, although its size of 9 is the largest. The fourth sits at exactly 0 and stays, so
  // three remain.
  const ParticleAttributeRecord records[4] = {Record(5.0f, 2.0f, 1.5f, 1), Record(-0.5f, 2.0f, 9.0f, 2),
                                              Record(1.0f, 3.0f, 4.0f, 3), Record(0.0f, 1.0f, 0.5f, 4)};
  effect->SetParticles(records, 4);
  EXPECT_TRUE(effect->state.closedFormBroken);
  ASSERT_EQ(effect->particles.Count(), 3u);
  EXPECT_TRUE(effect->particles.hasRotationAxis);
  EXPECT_EQ(effect->particles.customCount, 2);
  EXPECT_EQ(effect->state.largestSize, 9.0f);  // the dropped one counts too
  std::vector<uint32_t> seeds;
  for (uint32_t i = 0; i < 3; ++i) {
    seeds.push_back(effect->particles.randomSeed[i]);
    EXPECT_LE(effect->particles.lifetime[i], effect->particles.startLifetime[i]);
  }
  // Sorted because dropping a particle may change the order of the others; the test fixes which
  // ones survive, not where they end up.
  std::sort(seeds.begin(), seeds.end());
  EXPECT_EQ(seeds, (std::vector<uint32_t>{1, 3, 4}));

  // GetParticles copies at most n and gives the count.
  std::vector<ParticleAttributeRecord> out(2);
  // The result is the number of live particles, not the number copied: 3 here, with room for 2. A
  // caller can compare it with its own capacity to see that some were left out.
  EXPECT_EQ(effect->GetParticles(out.data(), 2), 3u);
  EXPECT_EQ(out[0].randomSeed, effect->particles.randomSeed[0]);
  EXPECT_EQ(out[0].custom[0], 3.0f);
  DestroyEffectEntity(effect);
}

TEST(ScriptParticles, EmitOneStartsAnActiveEffectWithItsEmissionHalted) {
  ParticleEffectComponent* effect = MakeEffectEntity("EmitOne");
  // A lifetime of exactly 0 is refused here, unlike in SetParticles, which keeps such a particle.
  // A refused particle must not start or list the effect either.
  effect->EmitOne(Record(0.0f, 2.0f));
  effect->EmitOne(Record(-1.0f, 2.0f));
  EXPECT_EQ(effect->particles.Count(), 0u);
  EXPECT_FALSE(effect->IsPlaying());
  ExpectListConsistent(effect, false);
  // Four seconds left of two are cut to 2, while the size, the seed and the other values are taken
  // as given.
  effect->EmitOne(Record(4.0f, 2.0f, 6.0f, 77));
  ASSERT_EQ(effect->particles.Count(), 1u);
  EXPECT_EQ(effect->particles.lifetime[0], 2.0f);
  EXPECT_EQ(effect->particles.randomSeed[0], 77u);
  EXPECT_EQ(effect->particles.animatedVelocity[0].x, 0.0f);
  EXPECT_TRUE(effect->IsPlaying());
  // The effect runs so that the new particle is simulated, but with its emission halted it adds
  // none of its own.
  EXPECT_TRUE(effect->state.emissionHalted);
  EXPECT_EQ(effect->state.largestSize, 6.0f);
  ExpectListConsistent(effect, true);
  DestroyEffectEntity(effect);

  ParticleEffectComponent* inactive = MakeEffectEntity("EmitOneInactive", false);
  inactive->EmitOne(Record(1.0f, 2.0f));
  // The particle is stored even though the entity is inactive; just the start and the listing are
  // left out.
  EXPECT_EQ(inactive->particles.Count(), 1u);
  EXPECT_FALSE(inactive->IsPlaying());
  ExpectListConsistent(inactive, false);
  DestroyEffectEntity(inactive);
}

TEST(ScriptParticles, MergingCopiesOnlyTheStreamsTheLiveBufferHas) {
  ParticleEffectComponent* effect = MakeEffectEntity("Merge");
  ASSERT_TRUE(effect->particles.Resize(1));
  effect->particles.randomSeed[0] = 5;
  // A reference to the effect's own buffer, which the merge empties but leaves usable, so the
  // second half of the test fills it again through the same name.
  ParticleBuffer& pending = effect->pendingParticles;
  ASSERT_TRUE(pending.EnableRotationAxis());
  ASSERT_TRUE(pending.SetCustomCount(2));
  ASSERT_TRUE(pending.Resize(2));
  pending.randomSeed[0] = 6;
  pending.randomSeed[1] = 7;
  effect->MergePendingParticles();
  ASSERT_EQ(effect->particles.Count(), 3u);
  // The one live particle keeps index 0 and the pending ones follow in their order, so seed 7
  // lands at index 2.
  EXPECT_EQ(effect->particles.randomSeed[2], 7u);
  EXPECT_FALSE(effect->particles.hasRotationAxis);
  EXPECT_EQ(effect->particles.customCount, 0);
  EXPECT_EQ(pending.Count(), 0u);
  // With the axis and custom streams present, they are merged too.
  ASSERT_TRUE(effect->particles.EnableRotationAxis());
  // The live buffer now has one custom stream and the pending one still has two, so just the first
  // has a place to go.
  ASSERT_TRUE(effect->particles.SetCustomCount(1));
  ASSERT_TRUE(pending.Resize(1));
  pending.rotationAxis[0] = Vector3(1, 0, 0);
  pending.custom[0][0] = 8.0f;
  effect->MergePendingParticles();
  ASSERT_EQ(effect->particles.Count(), 4u);
  EXPECT_EQ(effect->particles.rotationAxis[3].x, 1.0f);
  // Custom values are indexed by stream and then by particle. Three particles were live before
  // this merge, so the new one is at index 3.
  EXPECT_EQ(effect->particles.custom[0][3], 8.0f);
  DestroyEffectEntity(effect);
}

// --- The closed-form test ---

struct ClosedFormCase {
  const char* name;
  std::function<void(ParticleEffectComponent&)> change;
  bool passes;
};

class ClosedFormTest : public ::testing::TestWithParam<ClosedFormCase> {};

TEST_P(ClosedFormTest, HoldsOnlyWhenEveryConditionHolds) {
  ParticleEffectComponent* effect = MakeEffectEntity(GetParam().name);
  // The effect starts from its defaults, which pass the test according to the Defaults case, so a
  // failure in any other case comes from its own change.
  GetParam().change(*effect);
  EXPECT_EQ(effect->PassesClosedFormTest(), GetParam().passes);
  DestroyEffectEntity(effect);
}

// The pairs show where the limits lie: a lifetime from one curve passes but one drawn between two
// constants does not, and the velocity, force and spin modules pass with their short default
// curves but not with long ones.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ClosedFormTest,
    ::testing::Values(
        ClosedFormCase{"Defaults", [](ParticleEffectComponent&) {}, true},
        ClosedFormCase{"WorldSpace", [](ParticleEffectComponent& e) { e.settings.localSpace = false; }, false},
        ClosedFormCase{"LifetimeOfOneCurve",
                       [](ParticleEffectComponent& e) { e.startValues.startLifetime.valueKind = kValueCurve; }, true},
        ClosedFormCase{"RandomLifetime",
                       [](ParticleEffectComponent& e) { e.startValues.startLifetime.valueKind = kValueTwoConstants; },
                       false},
        ClosedFormCase{"EmissionByDistance", [](ParticleEffectComponent& e) { e.emission.rateMode = 1; }, false},
        ClosedFormCase{"ForceZones", [](ParticleEffectComponent& e) { e.forceZones.enabled = true; }, false},
        ClosedFormCase{"SpeedLimit", [](ParticleEffectComponent& e) { e.speedLimit.enabled = true; }, false},
        ClosedFormCase{"SpeedSpin", [](ParticleEffectComponent& e) { e.speedSpin.enabled = true; }, false},
        ClosedFormCase{"Collision", [](ParticleEffectComponent& e) { e.collision.enabled = true; }, false},
        ClosedFormCase{"SubEffects", [](ParticleEffectComponent& e) { e.subEffects.enabled = true; }, false},
        ClosedFormCase{"AddedVelocityOfShortCurves", [](ParticleEffectComponent& e) { e.lifetimeVelocity.enabled = true; },
                       true},
        ClosedFormCase{"AddedVelocityOfTooManySegments",
                       [](ParticleEffectComponent& e) {
                         e.lifetimeVelocity.enabled = true;
                         // z alone is changed, so one axis with too many segments must be enough
                         // to fail the test while the other two keep their short curves.
                         e.lifetimeVelocity.z.valueKind = kValueCurve;
                         e.lifetimeVelocity.z.maxCurve = KeyframeCurve(kLabelParticles);
                         // Twelve keys inside (0, 1): more segments than the integrated form holds.
                         for (int k = 1; k <= 12; ++k)
                           e.lifetimeVelocity.z.maxCurve.AddKey(
                               FloatCurveKey{static_cast<float>(k) / 13.0f, static_cast<float>(k % 2), 0.0f, 0.0f});
                       },
                       false},
        ClosedFormCase{"ForceOfShortCurves", [](ParticleEffectComponent& e) { e.lifetimeForce.enabled = true; }, true},
        ClosedFormCase{"ForceOfTooManySegments",
                       [](ParticleEffectComponent& e) {
                         e.lifetimeForce.enabled = true;
                         e.lifetimeForce.x.valueKind = kValueTwoCurves;
                         // The minimum curve is the long one here and the maximum keeps its
                         // default, so a check that looked at the maximum curve alone would
                         // wrongly pass this case.
                         e.lifetimeForce.x.minCurve = KeyframeCurve(kLabelParticles);
                         for (int k = 1; k <= 12; ++k)
                           e.lifetimeForce.x.minCurve.AddKey(
                               FloatCurveKey{static_cast<float>(k) / 13.0f, static_cast<float>(k % 3), 0.0f, 0.0f});
                       },
                       false},
        ClosedFormCase{"SpinOfAShortCurve", [](ParticleEffectComponent& e) { e.lifetimeSpin.enabled = true; }, true},
        ClosedFormCase{"SpinOfTooManySegments",
                       [](ParticleEffectComponent& e) {
                         e.lifetimeSpin.enabled = true;
                         e.lifetimeSpin.curve.valueKind = kValueCurve;
                         // Starting from an empty curve keeps the default keys out of the count.
                         // The keys run from 0/9 to 9/9 and so cover the whole range, with no
                         // stretch before the first or after the last.
                         e.lifetimeSpin.curve.maxCurve = KeyframeCurve(kLabelParticles);
                         // Ten keys from 0 to 1: nine segments.
                         for (int k = 0; k < 10; ++k)
                           e.lifetimeSpin.curve.maxCurve.AddKey(
                               FloatCurveKey{static_cast<float>(k) / 9.0f, static_cast<float>(k % 2), 0.0f, 0.0f});
                       },
                       false},
        ClosedFormCase{"ForceRedrawnEachStep",
                       [](ParticleEffectComponent& e) {
                         e.lifetimeForce.enabled = true;
                         // The curves are the short defaults that pass in ForceOfShortCurves, so
                         // this switch alone causes the failure. The next case sets it with the
                         // module off and passes, which means enabled has to be looked at first.
                         e.lifetimeForce.randomizeEachStep = 1;
                       },
                       false},
        ClosedFormCase{"RedrawSwitchOfADisabledForceDoesNotMatter",
                       [](ParticleEffectComponent& e) { e.lifetimeForce.randomizeEachStep = 1; }, true},
        ClosedFormCase{"LifetimeColourDoesNotMatter",
                       [](ParticleEffectComponent& e) { e.lifetimeColor.enabled = true; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::particle_effect_component_tests
