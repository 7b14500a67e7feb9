// The older family's emitter base: how many particles a step makes, the
// script operations, the start frame of new particles, the active list and
// its per-frame walk.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "LegacyEmitterSupport.h"
#include "ParticleTestSupport.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/RuntimePlayState.h"

namespace orrery::legacy_emitter_tests {
namespace {

using legacy_test::MakeEmitterEntity;
using legacy_test::TestClock;
using legacy_test::TransformOf;

// A volume emitter that puts every particle exactly on its path: no
// ellipsoid, no random velocity.
LegacyVolumeEmitterComponent* PathEmitter(const char* name, bool animation = false) {
  // The entity is active, so this emitter joins the active list, and the caller has to destroy it
  // with DestroyEmitterEntity before the test ends.
  LegacyVolumeEmitterComponent* e = MakeEmitterEntity(name, animation);
  e->extents = Vector3::Zero();
  return e;
}

// Equal minimum and maximum pin the rate and the energy whatever the random streams draw, so the
// tests can expect exact counts.
void SetRate(EmitterBase& e, float rate, float energy) {
  e.minEmission = e.maxEmission = rate;
  e.minEnergy = e.maxEnergy = energy;
}

// Fields not set here, such as the rotation, stay zero from the value initialisation. The start
// energy is passed apart from the energy so that a test can make it the smaller of the two.
ScriptParticle ScriptRecord(const Vector3& position, float energy, float startEnergy) {
  ScriptParticle s{};
  s.position[0] = position.x;
  s.position[1] = position.y;
  s.position[2] = position.z;
  s.size = 1.0f;
  s.energy = energy;
  s.startEnergy = startEnergy;
  s.color[0] = s.color[1] = s.color[2] = s.color[3] = 1.0f;
  return s;
}

// The case gets the clock by reference because several cases need a frame delta other than the one
// Hold starts with.
struct EdgeCase {
  const char* name;
  std::function<void(TestClock&)> run;
};

// The names become part of the generated test names, so each must be unique and hold only letters,
// digits and underscores. Each case destroys its own emitters, since Hold expects an empty active
// list afterwards.
const EdgeCase kEdgeCases[] = {
    {"TenPerSecondInStepsOfAFiftiethKeepsHalfThenEmitsOne",
     [](TestClock& clock) {
       clock.Set(0.05f);
       auto* e = PathEmitter("Ten");
       SetRate(*e, 10.0f, 2.0f);
       // 10 per second over 0.05 s is half a particle. It is kept as the remainder, and the second
       // step makes 0.5 + 0.5 = 1, which emits one and leaves nothing over.
       e->Update(0.05f);
       EXPECT_EQ(e->GetParticleCount(), 0);
       EXPECT_FLOAT_EQ(e->emissionRemainder, 0.5f);
       e->Update(0.05f);
       EXPECT_EQ(e->GetParticleCount(), 1);
       EXPECT_NEAR(e->emissionRemainder, 0.0f, 1e-6f);
       legacy_test::DestroyEmitterEntity(e);
     }},
    {"TheReservationCutsTheRateAndLaterStepsFillOnlyFreedSlots",
     [](TestClock& clock) {
       clock.Set(1.0f);
       auto* e = PathEmitter("Reserved", true);
       // The reservation is the rate times the energy plus one: 100 x 0.035 + 1 = 4.5, cut to 4.
       // The rate alone would ask for 100 particles in this one-second step.
       SetRate(*e, 100.0f, 0.035f);
       e->Update(1.0f);
       EXPECT_EQ(e->particles.Capacity(), 4u) << "trunc(3.5 + 1)";
       // The animation step of the same frame leaves each its start energy
       // plus the slack: all four live.
       EXPECT_EQ(e->GetParticleCount(), 4);
       e->Update(1.0f);  // no free slot: nothing emitted, then all four die
       EXPECT_EQ(e->GetParticleCount(), 0);
       // The step before freed all four slots only after its own emission had found none, so the
       // refill comes one step later and the capacity stays as it was.
       e->Update(1.0f);
       EXPECT_EQ(e->GetParticleCount(), 4);
       EXPECT_EQ(e->particles.Capacity(), 4u);
       legacy_test::DestroyEmitterEntity(e);
     }},
    {"AOneShotOfTwoAndAHalfEmitsThreeWhenEmptyAndNothingWhileAnyLives",
     [](TestClock& clock) {
       clock.Set(0.1f);
       auto* e = PathEmitter("Burst");
       // A one shot reads the rate as a count and rounds it, so 2.5 gives 3. There is no time
       // factor: 2.5 x 0.1 would give none.
       SetRate(*e, 2.5f, 5.0f);
       e->oneShot = true;
       e->Update(0.1f);
       EXPECT_EQ(e->GetParticleCount(), 3);
       const float remainder = e->emissionRemainder;
       // Without an animation component the three never die, so the array is never empty and no
       // second burst may start. The remainder is compared exactly because these steps must not
       // touch it at all.
       for (int i = 0; i < 5; ++i) e->Update(0.1f);
       EXPECT_EQ(e->GetParticleCount(), 3);
       EXPECT_EQ(e->emissionRemainder, remainder);
       legacy_test::DestroyEmitterEntity(e);
     }},
    {"EmitOfZeroChangesNothingNotEvenTheFirstEmitFlag",
     [](TestClock&) {
       auto* e = PathEmitter("Zero");
       // The entity is moved before any emission so that a reset of the positions shows:
       // currentPosition stays 0 after Emit(0) and becomes 4 after Emit(1).
       TransformOf(e)->SetWorldPosition(Vector3(4.0f, 5.0f, 6.0f));
       e->Emit(0, 1.0f);
       EXPECT_TRUE(e->firstEmitPending);
       EXPECT_EQ(e->GetParticleCount(), 0);
       EXPECT_EQ(e->currentPosition.x, 0.0f);
       e->Emit(1, 1.0f);
       EXPECT_FALSE(e->firstEmitPending);
       EXPECT_EQ(e->currentPosition.x, 4.0f) << "the first emit resets the positions";
       legacy_test::DestroyEmitterEntity(e);
     }},
    {"AScriptEmitOfFiveOn16248ParticlesAddsTwo",
     [](TestClock&) {
       auto* e = PathEmitter("Full");
       // 16248 is two below the limit of 16250, so the script emission of five below is cut to the
       // two that fit.
       std::vector<ScriptParticle> records(16248, ScriptRecord(Vector3(1.0f, 0.0f, 0.0f), 1.0f, 1.0f));
       e->SetParticles(records.data(), static_cast<int32_t>(records.size()));
       ASSERT_EQ(e->GetParticleCount(), 16248);
       e->ResetPositions();
       e->Emit(5, 0.0f);
       EXPECT_EQ(e->GetParticleCount(), 16250);
       e->EmitParticle(Vector3::Zero(), Vector3::Zero(), 1.0f, 1.0f, ColorRGBA32::White(), 0.0f, 0.0f);
       EXPECT_EQ(e->GetParticleCount(), 16250) << "a full array takes no more";
       legacy_test::DestroyEmitterEntity(e);
     }},
    {"SetParticlesOfZeroEnergyKeepsNoneButGrowsTheBounds",
     [](TestClock&) {
       auto* e = PathEmitter("Dead");
       // Both records are dead on arrival, yet their positions count for the bounds. Each axis is
       // taken on its own: the minimum has x = -1 from the first record and y = -4 from the
       // second.
       const ScriptParticle records[] = {ScriptRecord(Vector3(-1.0f, 2.0f, 3.0f), 0.0f, 1.0f),
                                         ScriptRecord(Vector3(5.0f, -4.0f, 0.5f), 0.0f, 1.0f)};
       e->SetParticles(records, 2);
       EXPECT_EQ(e->GetParticleCount(), 0);
       EXPECT_EQ(e->info.particleBounds.min.x, -1.0f);
       EXPECT_EQ(e->info.particleBounds.min.y, -4.0f);
       EXPECT_EQ(e->info.particleBounds.max.x, 5.0f);
       EXPECT_EQ(e->info.particleBounds.max.z, 3.0f);
       legacy_test::DestroyEmitterEntity(e);
     }},
    {"AStartEnergyBelowTheEnergyIsRaisedToIt",
     [](TestClock&) {
       auto* e = PathEmitter("Raised");
       // The energy of 2 exceeds the start energy of 1, so the stored start energy becomes 2. This
       // keeps a particle from having more energy left than it began with.
       ScriptParticle record = ScriptRecord(Vector3::Zero(), 2.0f, 1.0f);
       record.rotation = 90.0f;
       record.color[1] = 0.5f;
       e->SetParticles(&record, 1);
       ASSERT_EQ(e->GetParticleCount(), 1);
       EXPECT_EQ(e->particles[0].startEnergy, 2.0f);
       EXPECT_NEAR(e->particles[0].rotation, 1.5707963f, 1e-6f);
       EXPECT_EQ(e->particles[0].color.g, 128) << "0.5 x 255 + 0.5 truncated";
       // The way back undoes the unit of the rotation, radians to degrees, but not the rounding of
       // the colour: 0.5 was stored as 128 and returns as 128 / 255, about 0.502.
       ScriptParticle back{};
       ASSERT_TRUE(e->GetParticles(&back, 0, 1));
       EXPECT_NEAR(back.rotation, 90.0f, 1e-4f);
       EXPECT_FLOAT_EQ(back.color[1], 128.0f / 255.0f);
       legacy_test::DestroyEmitterEntity(e);
     }},
    {"ALocalSpaceEmitterIgnoresTheVelocityScale",
     [](TestClock& clock) {
       clock.Set(0.1f);
       auto* e = PathEmitter("Local");
       e->useWorldSpace = false;
       e->emitterVelocityScale = 3.0f;
       // The positions are taken at the origin first, so the move that follows counts as emitter
       // motion. In world space it would give 2 / 0.1 x 3 = 60 along x; in local space it must
       // give 0.
       e->ResetPositions();
       TransformOf(e)->SetWorldPosition(Vector3(2.0f, 0.0f, 0.0f));
       e->Emit(1, 10.0f);
       ASSERT_EQ(e->GetParticleCount(), 1);
       EXPECT_EQ(e->particles[0].velocity.x, 0.0f);
       legacy_test::DestroyEmitterEntity(e);
     }},
    {"AWorldSpaceEmitterMovedByDGivesDOverDtTimesTheScale",
     [](TestClock& clock) {
       clock.Set(0.1f);
       auto* e = PathEmitter("World");
       SetRate(*e, 10.0f, 5.0f);
       e->emitterVelocityScale = 0.5f;
       e->Update(0.1f);  // 1 particle, positions taken
       ASSERT_EQ(e->GetParticleCount(), 1);
       // The move of 0.3 and -0.2 within 0.1 s is a velocity of 3 and -2, halved by the scale to
       // 1.5 and -1. Only the particle emitted after the move, at index 1, is checked for it.
       TransformOf(e)->SetWorldPosition(Vector3(0.3f, 0.0f, -0.2f));
       e->Update(0.1f);
       ASSERT_EQ(e->GetParticleCount(), 2);
       EXPECT_NEAR(e->particles[1].velocity.x, 0.3f / 0.1f * 0.5f, 1e-5f);
       EXPECT_NEAR(e->particles[1].velocity.z, -0.2f / 0.1f * 0.5f, 1e-5f);
       legacy_test::DestroyEmitterEntity(e);
     }},
    {"WithoutAnAnimationComponentParticlesNeverAgeOrMove",
     [](TestClock& clock) {
       clock.Set(0.1f);
       auto* e = PathEmitter("Frozen");
       SetRate(*e, 10.0f, 1.0f);
       e->localVelocity = Vector3(0.0f, 3.0f, 0.0f);
       e->Update(0.1f);
       ASSERT_EQ(e->GetParticleCount(), 1);
       // This has to be a copy, not a reference, or the comparisons after the loop would compare
       // the particle with itself.
       const LegacyParticle first = e->particles[0];
       // Emission is stopped so that the count can only change by a death. The 40 steps last 4 s,
       // four times the energy of 1, and the local velocity of 3 would show in y if anything moved
       // the particle.
       e->emitting = false;
       for (int i = 0; i < 40; ++i) e->Update(0.1f);
       ASSERT_EQ(e->GetParticleCount(), 1);
       EXPECT_EQ(e->particles[0].energy, first.energy);
       EXPECT_EQ(e->particles[0].position.y, first.position.y);
       legacy_test::DestroyEmitterEntity(e);
     }},
    {"ANewParticleHoldsItsStartEnergyPlusDtPlusTheSlack",
     [](TestClock& clock) {
       clock.Set(0.04f);
       auto* e = PathEmitter("Energy");
       e->minEnergy = 1.0f;
       e->maxEnergy = 3.0f;
       // Emit is called directly, so the 0.04 in the expected energy can only come from the frame
       // clock. The 25 is 1 / 0.04. The extra delta makes up for the animation step of the same
       // frame, which would otherwise shorten the new particle's life.
       e->Emit(3, 25.0f);
       for (const LegacyParticle& p : e->particles) {
         EXPECT_GE(p.startEnergy, 1.0f);
         EXPECT_LE(p.startEnergy, 3.0f);
         EXPECT_FLOAT_EQ(p.energy, p.startEnergy + 0.04f + kNewParticleEnergySlack);
       }
       legacy_test::DestroyEmitterEntity(e);
     }},
};

class EmitterEdgeCases : public ::testing::TestWithParam<EdgeCase> {};

// Every case starts at a delta of 0.05 whatever the case before it set. The final count fails a
// case that leaves an emitter listed, which would otherwise be walked by later tests.
TEST_P(EmitterEdgeCases, Hold) {
  TestClock clock(0.05f);
  GetParam().run(clock);
  EXPECT_EQ(ActiveEmitterCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmitterEdgeCases, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmitterBase, HostileRatesAndEnergiesSaturateAndNaNCountsNothing) {
  TestClock clock(0.1f);
  // Converting a float that is NaN or out of range to an integer is undefined in C++, so the
  // helpers must settle these values before the cast. SaturatingRoundCount rounds where
  // SaturatingCount truncates, hence 3 for 2.5.
  EXPECT_EQ(SaturatingCount(std::nanf(""), 100), 0u);
  EXPECT_EQ(SaturatingCount(-3.0f, 100), 0u);
  EXPECT_EQ(SaturatingCount(1e30f, 100), 100u);
  EXPECT_EQ(SaturatingRoundCount(2.5f, 100), 3u);
  EXPECT_EQ(SaturatingRoundCount(INFINITY, 100), 100u);
  const float values[] = {std::nanf(""), INFINITY, 1e30f, -5.0f};
  for (float v : values) {
    for (bool oneShot : {false, true}) {
      auto* e = PathEmitter("Hostile");
      e->oneShot = oneShot;
      e->maxEmission = e->minEmission = v;
      e->maxEnergy = 1e30f;
      // Two steps are run so that the remainder left by the first one also goes through the
      // second. A remainder that was NaN or infinite would spoil the count of every later step.
      e->Update(0.1f);
      e->Update(0.1f);
      EXPECT_LE(e->GetParticleCount(), static_cast<int32_t>(kMaxLegacyParticles)) << v;
      EXPECT_LE(e->particles.Capacity(), kMaxLegacyParticles) << v;
      EXPECT_TRUE(std::isfinite(e->emissionRemainder)) << v;
      legacy_test::DestroyEmitterEntity(e);
    }
  }
}

TEST(EmitterBase, SetParticlesAboveTheLimitReportsOnceAndGetParticlesWithABadRangeWritesNothing) {
  auto* e = PathEmitter("Limits");
  // 50 records more than the limit of 16250. The overflow is expected to give one report for the
  // whole call, not one for each record dropped.
  std::vector<ScriptParticle> records(16300, ScriptRecord(Vector3::One(), 1.0f, 1.0f));
  {
    particle_test::ReportCapture reports;
    e->SetParticles(records.data(), static_cast<int32_t>(records.size()));
    EXPECT_EQ(reports.CountContaining("16250"), 1u);
  }
  EXPECT_EQ(e->GetParticleCount(), 16250);
  ScriptParticle out[2];
  // A size no emitter wrote marks the buffer, so the check after the two refused reads shows that
  // neither touched it.
  out[0].size = -7.0f;
  particle_test::ReportCapture reports;
  EXPECT_FALSE(e->GetParticles(out, -1, 1));
  // Index 16249 is the last particle, so two from there would end at 16251, one past the end. Two
  // from 16248 end exactly at 16250 and are accepted below.
  EXPECT_FALSE(e->GetParticles(out, 16249, 2));
  EXPECT_EQ(reports.All().size(), 2u);
  EXPECT_EQ(out[0].size, -7.0f);
  EXPECT_TRUE(e->GetParticles(out, 16248, 2));
  legacy_test::DestroyEmitterEntity(e);
}

// --- The active list ---

TEST(ActiveEmitters, RelinkAtActivationAndDeactivationUnlinksAndKeepsTheParticles) {
  TestClock clock(0.1f);
  auto* asleep = MakeEmitterEntity("Asleep", false, false);
  EXPECT_FALSE(asleep->IsListed());
  auto* e = PathEmitter("Awake");
  EXPECT_TRUE(e->IsListed());
  SetRate(*e, 20.0f, 5.0f);
  // The walk takes its delta from the frame clock: 20 per second x 0.1 s = 2 particles. After the
  // deactivation the same call must leave the count at 2, as the emitter is no longer listed.
  UpdateLegacyEmitters();
  EXPECT_EQ(e->GetParticleCount(), 2);
  e->GetEntity()->Deactivate(0);
  EXPECT_FALSE(e->IsListed());
  EXPECT_EQ(e->info.hasEmitted, 0);
  UpdateLegacyEmitters();
  EXPECT_EQ(e->GetParticleCount(), 2);
  // Reactivating the entity alone relinks nothing until a relink point.
  e->GetEntity()->Activate();
  e->ClearParticles();
  EXPECT_TRUE(e->IsListed());
  legacy_test::DestroyEmitterEntity(e);
  legacy_test::DestroyEmitterEntity(asleep);
  EXPECT_EQ(ActiveEmitterCount(), 0);
}

TEST(ActiveEmitters, TheListAppendsAndADisabledEmitterIsSkippedWithoutLeaving) {
  TestClock clock(0.1f);
  auto* a = PathEmitter("A");
  auto* b = PathEmitter("B");
  SetRate(*a, 10.0f, 5.0f);
  SetRate(*b, 10.0f, 5.0f);
  // New emitters go to the back, so the one made first stays in front. Nodes of this list are
  // EmitterBase::ListNode, which makes the downcast to reach the owner valid.
  IntrusiveListNode* front = ActiveEmitterList().Front();
  EXPECT_EQ(static_cast<EmitterBase::ListNode*>(front)->owner, a);
  b->SetEnabled(false);
  UpdateLegacyEmitters();
  EXPECT_EQ(a->GetParticleCount(), 1);
  EXPECT_EQ(b->GetParticleCount(), 0);
  EXPECT_TRUE(b->IsListed());
  // The delta comes from the clock, so setting it to zero stands for a paused frame, in which even
  // the enabled emitter must not emit.
  clock.Set(0.0f);
  UpdateLegacyEmitters();
  EXPECT_EQ(a->GetParticleCount(), 1) << "a zero frame delta runs nothing";
  legacy_test::DestroyEmitterEntity(a);
  legacy_test::DestroyEmitterEntity(b);
}

// An emitter whose particle initialisation leaves the active list.
class LeavingEmitter : public LegacyVolumeEmitterComponent {
 public:
  using LegacyVolumeEmitterComponent::LegacyVolumeEmitterComponent;
  // This runs inside the walk, since the emitter's update calls it for its new particles. The base
  // does its work first, so the particle is complete when the node leaves the list.
  void InitNewParticles(LegacyParticleArray& array, const Vector3& v, const Matrix3x3& m, uint32_t first) override {
    LegacyVolumeEmitterComponent::InitNewParticles(array, v, m, first);
    // A walk that looked for the next node through this one after the update could lose the rest
    // of the list.
    activeNode.Unlink();
  }
};

TEST(ActiveEmitters, TheWalkSurvivesAnEmitterThatUnlinksItselfDuringItsUpdate) {
  TestClock clock(0.1f);
  auto* a = PathEmitter("First");
  particle_test::EnsureParticleObjectModel();
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName("Middle");
  particle_test::AttachNewComponent<TransformComponent>(entity);
  // The instance is produced directly as this local subclass, so the id, the reset and the
  // attachment are done by hand. Activation comes last, because that is what links the emitter.
  auto* leaving = static_cast<LeavingEmitter*>(ProduceInstance<LeavingEmitter>(kLabelStoredObjects, ObjectCreationMode::kDefault));
  AssignRuntimeInstanceId(leaving);
  leaving->Reset();
  entity->AttachComponent(leaving);
  entity->Activate();
  auto* c = PathEmitter("Last");
  // The casts give the braced list one element type, without which the loop does not compile. The
  // list order is first, leaving, last, so there is an emitter behind the one that unlinks itself.
  for (EmitterBase* e : {static_cast<EmitterBase*>(a), static_cast<EmitterBase*>(leaving), static_cast<EmitterBase*>(c)})
    SetRate(*e, 10.0f, 5.0f);
  ASSERT_TRUE(leaving->IsListed());
  EXPECT_EQ(ActiveEmitterCount(), 3);
  UpdateLegacyEmitters();
  EXPECT_EQ(a->GetParticleCount(), 1);
  EXPECT_EQ(leaving->GetParticleCount(), 1);
  EXPECT_EQ(c->GetParticleCount(), 1) << "the emitter after the one that left is still updated";
  EXPECT_EQ(ActiveEmitterCount(), 2);
  legacy_test::DestroyEmitterEntity(a);
  legacy_test::DestroyEmitterEntity(leaving);
  legacy_test::DestroyEmitterEntity(c);
}

}  // namespace
}  // namespace orrery::legacy_emitter_tests

namespace orrery::legacy_emitter_tests {
namespace {

// Equal stored rates are that rate exactly, whatever the stream draws: the
// blend (1 - r) 10 + r 10 in single precision can fall one step below 10.
TEST(EmitterBase, EqualRatesCountTheSameWhateverTheStreamDraws) {
  legacy_test::TestClock clock(0.02f);
  // The rule's own counts frame by frame: the remainder carried in single
  // precision at exactly 10 per second.
  std::vector<int32_t> expected;
  float remainder = 0.0f;
  int32_t count = 0;
  for (int frame = 0; frame < 50; ++frame) {
    // The same steps in the same precision as the emitter's, because rounding can decide whether
    // the fifth frame of 0.2 each reaches 1 or falls just short and emits a frame later.
    const float a = 10.0f * 0.02f + remainder;
    count += static_cast<int32_t>(a);
    remainder = a - static_cast<float>(static_cast<int32_t>(a));
    expected.push_back(count);
  }
  int mismatches = 0;
  for (int start = 0; start < 400; start += 3) {
    legacy_test::ResetLegacyStreams();
    // Each run begins three draws further along the stream, 134 starts in all, so that many
    // different draws get the chance to disturb the blend.
    for (int i = 0; i < start; ++i) XorShiftNext(EmissionRateRandom());
    auto* e = legacy_test::MakeEmitterEntity("Steady", false);
    e->extents = Vector3::Zero();
    e->minEmission = e->maxEmission = 10.0f;
    e->minEnergy = e->maxEnergy = 5.0f;
    for (int frame = 0; frame < 50; ++frame) {
      e->Update(0.02f);
      // Without an animation component nothing dies, so the particle count is the running total.
      // The cap of 10 x 5 + 1 = 51 is well above the ten or so emitted in 50 frames. Differences
      // are tallied to give one failure rather than thousands.
      mismatches += e->GetParticleCount() != expected[static_cast<size_t>(frame)];
    }
    legacy_test::DestroyEmitterEntity(e);
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace orrery::legacy_emitter_tests
