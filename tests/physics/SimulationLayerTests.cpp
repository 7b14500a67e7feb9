// The simulation layer's behaviour over Bullet: reports, time steps,
// materials, engine parameters changed at run time, damping, solver
// iterations, mass from shapes and refused descriptors.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "PhysicsTestSupport.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ReportCapture.h"
#include "physics/sdk/SimEngine.h"

namespace orrery::physics_test::simulation_layer_tests {
namespace {

using testing::ReportCapture;

// --- Contact reports ---------------------------------------------------------

struct RecordedContact {
  // What a test needs from a pair is taken down during the callback, so it can be checked after
  // the step without holding on to the pair.
  SimActor* a;
  SimActor* b;
  uint32_t events;
  size_t pointCount;
  Vector3 normal;  // of the first point
  Vector3 normalForce;
};

// Tests keep the recorder on the stack while the scene belongs to the fixture and outlives it, so
// they set the scene's report back to null at the end.
class RecordingReports : public SimContactReport, public SimTriggerReport {
 public:
  void OnContactNotify(const SimContactPair& pair, uint32_t events) override {
    // An ended pair arrives with no points, so the first normal may be read only after the empty
    // check; such a pair records a zero normal.
    contacts.push_back(RecordedContact{pair.actors[0], pair.actors[1], events, pair.points.size(),
                                       pair.points.empty() ? Vector3::Zero() : pair.points[0].normal,
                                       pair.sumNormalForce});
  }
  void OnTrigger(SimShape& trigger, SimShape& other, uint32_t status) override {
    triggers.push_back({&trigger, &other, status});
  }
  struct Trigger {
    SimShape* trigger;
    SimShape* other;
    uint32_t status;
  };
  std::vector<RecordedContact> contacts;
  std::vector<Trigger> triggers;
};

struct GroupCase {
  const char* name;
  uint16_t group;
  uint32_t pairFlags;  // what the pair of the box's group and the ground's asks for
};

class ContactReportTest : public SceneTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(ContactReportTest, ALandingBoxReportsWhatItsGroupAsksFor) {
  const GroupCase& c = GetParam();
  RecordingReports reports;
  scene_->SetContactReport(&reports);
  // The flags belong to a pair of groups. The ground is left in group 0, so this is the entry the
  // landing looks up.
  scene_->SetActorGroupPairFlags(c.group, 0, c.pairFlags);
  SimActor* ground = AddGround();
  // The underside starts 0.5 m above the ground, and sqrt(2 x 0.5 / 9.81) is about 0.32 s.
  SimActor* box = AddBox(Vector3(0.0f, 1.0f, 0.0f), Vector3(0.5f, 0.5f, 0.5f), 0, 2.0f);
  // The group has to be set before the first step, or the landing could be judged by the flags of
  // another group.
  box->SetGroup(c.group);
  Run(0.5f);  // lands after about 0.32 s
  const bool wantsStart = (c.pairFlags & kSimContactStarted) != 0;
  const bool wantsTouch = (c.pairFlags & kSimContactTouching) != 0;
  // Ended alone would also come here, as nothing ends while the box lies on the ground.
  if (!wantsStart && !wantsTouch) {
    EXPECT_TRUE(reports.contacts.empty());
  } else {
    ASSERT_FALSE(reports.contacts.empty());
    const RecordedContact& first = reports.contacts.front();
    // Start and touching arrive together in the first report, cut down to what was asked for: both
    // bits for "Everything", the start alone for "BeganAndEnded".
    EXPECT_EQ(first.events, c.pairFlags & (kSimContactStarted | kSimContactTouching));
    EXPECT_GT(first.pointCount, 0u);
    // The normal points from B towards A.
    const float up = first.a == box ? 1.0f : -1.0f;
    // Either actor may come first, so the expected sign of the normal follows the order found.
    EXPECT_TRUE((first.a == box && first.b == ground) || (first.a == ground && first.b == box));
    EXPECT_NEAR(first.normal.y, up, 1e-3f);
    for (size_t i = 1; i < reports.contacts.size(); ++i) {
      // Without touching, the expected value is 0, so a further report carrying any event bit
      // fails.
      EXPECT_EQ(reports.contacts[i].events, wantsTouch ? kSimContactTouching : 0u) << i;
      EXPECT_EQ(reports.contacts[i].a, first.a);  // the sides keep their order
    }
  }
  // At rest the ground carries the box's weight: once settled (and asleep),
  // woken for one step.
  Run(2.0f);
  reports.contacts.clear();
  // A sleeping pair reports nothing, so the box must be awake for this step to yield a report.
  box->WakeUp();
  Step();
  if (wantsTouch) {
    ASSERT_EQ(reports.contacts.size(), 1u);
    // The weight is 2 x 9.81 = 19.62 N. The sign depends on which actor comes first, hence the
    // absolute value.
    EXPECT_NEAR(std::fabs(reports.contacts[0].normalForce.y), 2.0f * 9.81f, 2.0f);
  }
  // Lifted away, the pair ends.
  reports.contacts.clear();
  // Moving the box does not itself end the pair; the following step finds the two apart and
  // reports it.
  box->SetGlobalPosition(Vector3(0.0f, 10.0f, 0.0f));
  Step();
  if ((c.pairFlags & kSimContactEnded) != 0) {
    ASSERT_EQ(reports.contacts.size(), 1u);
    EXPECT_EQ(reports.contacts[0].events, static_cast<uint32_t>(kSimContactEnded));
    EXPECT_EQ(reports.contacts[0].pointCount, 0u);
  } else {
    // This also covers "TouchingOnly": parting must not produce one last touching report.
    EXPECT_TRUE(reports.contacts.empty());
  }
  // The recorder is about to go out of scope, so the scene must let go of it first.
  scene_->SetContactReport(nullptr);
}

// Each case has its own group number, so the flags are looked up in different entries of the group
// table. "TouchingOnly" checks that touching does not bring start or end along with it.
const GroupCase kGroupCases[] = {
    {"Nothing", 0, 0},
    {"BeganAndEnded", 1, kSimContactStarted | kSimContactEnded},
    {"Everything", 2, kSimContactStarted | kSimContactEnded | kSimContactTouching},
    {"TouchingOnly", 5, kSimContactTouching},
};

INSTANTIATE_TEST_SUITE_P(Groups, ContactReportTest, ::testing::ValuesIn(kGroupCases),
                         [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

class SceneBehaviourTest : public SceneTest {};

TEST_F(SceneBehaviourTest, SleepingPairsStopReportingAndWakeIntoReportsAgain) {
  RecordingReports reports;
  scene_->SetContactReport(&reports);
  scene_->SetActorGroupPairFlags(2, 0, kSimContactStarted | kSimContactEnded | kSimContactTouching);
  AddGround();
  // The underside starts 0.1 m up, a short fall that leaves most of the three seconds for settling
  // and falling asleep.
  SimActor* box = AddBox(Vector3(0.0f, 0.6f, 0.0f), Vector3(0.5f, 0.5f, 0.5f));
  box->SetGroup(2);
  Run(3.0f);
  // The silence checked next proves something only if the box really sleeps.
  ASSERT_TRUE(box->IsSleeping());
  reports.contacts.clear();
  Run(0.5f);
  EXPECT_TRUE(reports.contacts.empty());  // asleep: still in touch, nothing reported
  box->WakeUp();
  Step();
  ASSERT_EQ(reports.contacts.size(), 1u);
  EXPECT_EQ(reports.contacts[0].events, static_cast<uint32_t>(kSimContactTouching));  // no second start
  scene_->SetContactReport(nullptr);
}

// Bodies land one after another, each adding a touching pair in a later
// step: the steps' reports take no heap blocks outside the engine's own
// (whose arrays and pair caches grow with the contacts), the room for the
// pairs having been made when the bodies came.
TEST_F(SceneBehaviourTest, StepsThatReachNewPairCountsTakeNoHeapBlocksOutsideTheEngine) {
  if (kSystemMallocBuild) GTEST_SKIP() << "labelled allocations go to the C runtime in this build";
  // This report only counts. RecordingReports would grow its vectors during the measured steps,
  // and those blocks would be charged to the scene.
  struct CountingReport final : SimContactReport {
    void OnContactNotify(const SimContactPair& pair, uint32_t events) override {
      if ((events & kSimContactStarted) != 0) ++started;
      largestPointCount = std::max(largestPointCount, pair.points.size());
    }
    int started = 0;
    size_t largestPointCount = 0;
  } report;
  scene_->SetContactReport(&report);
  // Boxes and ground all stay in group 0, so this one entry covers every pair here.
  scene_->SetActorGroupPairFlags(0, 0, kSimContactStarted | kSimContactEnded | kSimContactTouching);
  AddGround();
  // One landing first: the report's first steps make what any scene makes
  // once (the pair tables' pools).
  AddBox(Vector3(0.0f, 0.6f, 0.0f), Vector3(0.5f, 0.5f, 0.5f));
  Run(0.5f);
  ASSERT_EQ(report.started, 1);
  constexpr int kLaterBoxes = 12;
  // Boxes 1 m wide stand 2 m apart and do not meet. Each starts 0.5 m higher than the one before,
  // so they land in turn: the first falls 0.5 m in about 0.32 s, the last 6 m in about 1.1 s, well
  // inside the 2 s run.
  for (int i = 0; i < kLaterBoxes; ++i)
    AddBox(Vector3(2.0f * static_cast<float>(i + 1), 1.0f + 0.5f * static_cast<float>(i), 0.0f),
           Vector3(0.5f, 0.5f, 0.5f));
  // The baseline is taken after the boxes are added, because making room for their pairs is
  // allowed to allocate then. The engine's own blocks are subtracted on both sides of the run.
  const uint64_t before = HeapAllocationsOfThisThread() - PhysicsEngineBlocksOfThisThread();
  Run(2.0f);
  const uint64_t blocks = HeapAllocationsOfThisThread() - PhysicsEngineBlocksOfThisThread() - before;
  EXPECT_EQ(report.started, 1 + kLaterBoxes);
  // A box lying flat touches at four corners, so this shows that reports with full point lists
  // were among the measured ones.
  EXPECT_GE(report.largestPointCount, 4u);
  EXPECT_EQ(blocks, 0u);
  scene_->SetContactReport(nullptr);
}

// --- Triggers ------------------------------------------------------------------

TEST_F(SceneBehaviourTest, ATriggerReportsEnterStayAndLeaveAndStopsNothing) {
  RecordingReports reports;
  scene_->SetTriggerReport(&reports);
  AddGround();
  SimActorDesc zone;
  // No body is given, so the zone stays where it is, with its box reaching from y = 3 to y = 5.
  zone.globalPose.position = Vector3(0.0f, 4.0f, 0.0f);
  SimShapeDesc region;
  region.kind = SimShapeKind::kBox;
  region.halfExtents = Vector3(1.0f, 1.0f, 1.0f);
  region.flags |= kSimShapeTriggerMask;
  zone.shapes.push_back(region);
  SimActor* trigger = scene_->CreateActor(zone);
  ASSERT_NE(trigger, nullptr);
  // The ball touches the region after falling 1.75 m and is clear of it after 4.25 m, from about
  // 0.60 s to 0.93 s. That is more than a dozen steps, enough for stays between enter and leave.
  SimActor* ball = AddSphere(Vector3(0.0f, 7.0f, 0.0f), 0.25f);
  Run(3.0f);
  EXPECT_NEAR(ball->GetGlobalPosition().y, 0.25f, 0.02f);  // fell through the trigger onto the ground
  // One enter, one stay and one leave are the least that can be right; the loop below then checks
  // all records between the first and the last.
  ASSERT_GE(reports.triggers.size(), 3u);
  EXPECT_EQ(reports.triggers.front().status, static_cast<uint32_t>(kSimTriggerEnter));
  EXPECT_EQ(reports.triggers.back().status, static_cast<uint32_t>(kSimTriggerLeave));
  for (size_t i = 1; i + 1 < reports.triggers.size(); ++i) EXPECT_EQ(reports.triggers[i].status, static_cast<uint32_t>(kSimTriggerStay));
  for (const auto& record : reports.triggers) {
    // The ground must not turn up on either side, and the trigger must come first each time.
    EXPECT_EQ(record.trigger, trigger->GetShapes()[0]);
    EXPECT_EQ(record.other, ball->GetShapes()[0]);
  }
  scene_->SetTriggerReport(nullptr);
}

TEST_F(SceneBehaviourTest, ATriggerOnlyReportsTheStatusesItsFlagsName) {
  RecordingReports reports;
  scene_->SetTriggerReport(&reports);
  SimActor* box = AddBox(Vector3(0.0f, 6.0f, 0.0f), Vector3(0.2f, 0.2f, 0.2f));
  SimShapeDesc region;
  region.kind = SimShapeKind::kSphere;
  region.radius = 1.0f;
  // The offset puts the sphere's centre at y = 3, below the box's start at y = 6, so the box has
  // to fall into it.
  region.localPose.position = Vector3(0.0f, -3.0f, 0.0f);
  region.flags |= kSimShapeTriggerOnEnter;
  SimActorDesc zone;
  zone.globalPose.position = Vector3(0.0f, 6.0f, 0.0f);
  zone.shapes.push_back(region);
  ASSERT_NE(scene_->CreateActor(zone), nullptr);
  // With no ground the box falls about 19.6 m in two seconds, right through the region. Stays and
  // a leave do occur and must be held back by the flags.
  Run(2.0f);
  ASSERT_EQ(reports.triggers.size(), 1u);
  EXPECT_EQ(reports.triggers[0].status, static_cast<uint32_t>(kSimTriggerEnter));
  EXPECT_EQ(reports.triggers[0].other, box->GetShapes()[0]);
  scene_->SetTriggerReport(nullptr);
}

// --- Time steps ----------------------------------------------------------------

struct TimeStepCase {
  const char* name;
  float elapsed;
  // Whether the value counts as a mistake; a step of zero is allowed and stays silent.
  bool reported;
};

class TimeStepTest : public SceneTest, public ::testing::WithParamInterface<TimeStepCase> {};

TEST_P(TimeStepTest, NothingMovesAndBadTimesAreReportedOnce) {
  SimActor* box = AddBox(Vector3(0.0f, 5.0f, 0.0f), Vector3(0.5f, 0.5f, 0.5f));
  // The velocity makes the test sharp: if any time passed, the position would change, and gravity
  // would change the velocity.
  box->SetLinearVelocity(Vector3(1.0f, 2.0f, 3.0f));
  const SimPose before = box->GetGlobalPose();
  ReportCapture capture;
  // A bad time is not refused. The call succeeds as a step of zero length and has to be fetched
  // like any other.
  ASSERT_TRUE(scene_->Simulate(GetParam().elapsed));
  ASSERT_TRUE(scene_->FetchResults(kSimRigidBodyFinished, true));
  // Exact equality is meant, as a step of no time must not even round the pose.
  EXPECT_EQ(box->GetGlobalPosition(), before.position);
  EXPECT_EQ(box->GetLinearVelocity(), Vector3(1.0f, 2.0f, 3.0f));
  // The bad value must not be kept as the last step time either; a NaN would fail this comparison.
  EXPECT_EQ(scene_->GetLastStepTime(), 0.0f);
  EXPECT_EQ(capture.CountContaining("time step"), GetParam().reported ? 1u : 0u);
  // The next real step moves it.
  Step();
  EXPECT_NE(box->GetGlobalPosition(), before.position);
}

const TimeStepCase kTimeStepCases[] = {
    {"Zero", 0.0f, false},
    {"NotANumber", std::numeric_limits<float>::quiet_NaN(), true},
    {"Infinite", std::numeric_limits<float>::infinity(), true},
    {"Negative", -0.02f, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, TimeStepTest, ::testing::ValuesIn(kTimeStepCases),
                         [](const ::testing::TestParamInfo<TimeStepCase>& info) { return std::string(info.param.name); });

TEST_F(SceneBehaviourTest, AZeroStepStillFindsNewContacts) {
  RecordingReports reports;
  scene_->SetContactReport(&reports);
  scene_->SetActorGroupPairFlags(2, 0, kSimContactStarted | kSimContactTouching);
  AddGround();
  // The box starts 1 cm deep in the ground, so there is a contact to find although nothing moves.
  SimActor* box = AddBox(Vector3(0.0f, 0.49f, 0.0f), Vector3(0.5f, 0.5f, 0.5f));
  box->SetGroup(2);
  ASSERT_TRUE(scene_->Simulate(0.0f));
  ASSERT_TRUE(scene_->FetchResults(kSimRigidBodyFinished, true));
  ASSERT_EQ(reports.contacts.size(), 1u);
  // Start and touching must both come out of this one step, as they do for a step with time in it.
  EXPECT_EQ(reports.contacts[0].events, static_cast<uint32_t>(kSimContactStarted | kSimContactTouching));
  EXPECT_EQ(reports.contacts[0].normalForce, Vector3::Zero());  // no time passed: no force
  scene_->SetContactReport(nullptr);
}

TEST_F(SceneBehaviourTest, SimulateTwiceWithoutFetchingIsRefused) {
  ReportCapture capture;
  ASSERT_TRUE(scene_->Simulate(kStep));
  // The first step is still waiting to be fetched, so a second cannot begin.
  EXPECT_FALSE(scene_->Simulate(kStep));
  EXPECT_EQ(capture.Count(), 1u);
  EXPECT_TRUE(scene_->FetchResults(kSimRigidBodyFinished, true));
  // The single fetch above used up the one step that ran; the refused call must not have left
  // another behind.
  EXPECT_FALSE(scene_->FetchResults(kSimRigidBodyFinished, true));
}

// --- Materials -----------------------------------------------------------------

struct BounceCase {
  const char* name;
  float ballRestitution;
  int32_t ballMode;
  float groundRestitution;
  int32_t groundMode;
  // The restitution that the two values and modes should give together; the test squares it to
  // predict the apex.
  float expected;  // combined restitution
};

class BounceTest : public SceneTest, public ::testing::WithParamInterface<BounceCase> {};

// The apex after the first bounce of a ball dropped from rest: e^2 x the
// drop height.
TEST_P(BounceTest, TheBallBouncesByTheCombinedRestitution) {
  const BounceCase& c = GetParam();
  SimMaterialDesc groundMaterial;
  groundMaterial.restitution = c.groundRestitution;
  groundMaterial.restitutionCombineMode = c.groundMode;
  SimMaterialDesc ballMaterial;
  ballMaterial.restitution = c.ballRestitution;
  ballMaterial.restitutionCombineMode = c.ballMode;
  const uint16_t ground = scene_->CreateMaterial(groundMaterial);
  const uint16_t ball = scene_->CreateMaterial(ballMaterial);
  ASSERT_NE(ground, kSimNoMaterial);
  ASSERT_NE(ball, kSimNoMaterial);
  AddGround(0, ground);
  const float radius = 0.25f;
  const float drop = 2.0f;
  // Starting at radius + drop makes the gap under the ball exactly 2 m, the same measure as the
  // height read below.
  SimActor* sphere = AddSphere(Vector3(0.0f, radius + drop, 0.0f), radius, ball);
  bool bounced = false;
  float apex = 0.0f;
  // At the player's fixed step (much shorter steps bounce lower: Bullet's
  // speculative contacts take the last gap off the bounce).
  for (int i = 0; i < 200; ++i) {
    // 200 steps of 0.02 s are 4 s. The fall takes about 0.64 s and a full bounce needs as long
    // again to rise, so the apex is reached in time.
    Step();
    const float height = sphere->GetGlobalPosition().y - radius;
    const float vy = sphere->GetLinearVelocity().y;
    // The first upward speed marks the bounce. Until then the height is ignored, as otherwise the
    // drop height itself would be taken for the apex.
    if (!bounced && vy > 0.0f) bounced = true;
    if (bounced) {
      apex = std::max(apex, height);
      // Moving down again after the bounce means the apex has passed; going on would risk mixing
      // in later bounces.
      if (vy < 0.0f) break;
    }
  }
  // The margin is 6 cm plus 5 % of the expected apex. For 0.5 that is 0.25 x 2 = 0.5 m, give or
  // take 0.085 m.
  EXPECT_NEAR(apex, c.expected * c.expected * drop, 0.06f + 0.05f * c.expected * c.expected * drop);
}

const BounceCase kBounceCases[] = {
    {"AverageOfEqual", 0.8f, kSimCombineAverage, 0.8f, kSimCombineAverage, 0.8f},
    {"AverageOfTwo", 0.8f, kSimCombineAverage, 0.2f, kSimCombineAverage, 0.5f},
    {"MaximumWins", 0.7f, kSimCombineMaximum, 0.0f, kSimCombineAverage, 0.7f},
    {"MinimumWinsOverAverage", 0.9f, kSimCombineAverage, 0.5f, kSimCombineMinimum, 0.5f},
    {"Multiply", 0.9f, kSimCombineMultiply, 0.8f, kSimCombineMinimum, 0.72f},
    {"AboveOneIsClamped", 1.7f, kSimCombineMaximum, 0.0f, kSimCombineAverage, 1.0f},
};

INSTANTIATE_TEST_SUITE_P(Cases, BounceTest, ::testing::ValuesIn(kBounceCases),
                         [](const ::testing::TestParamInfo<BounceCase>& info) { return std::string(info.param.name); });

// Bodies whose shapes all use the default material meet without the
// material callback: what Bullet combines itself must come out the same,
// also after the default material changes at run time.
TEST_F(SceneBehaviourTest, TheDefaultMaterialOnBothSidesBouncesByItsOwnCombination) {
  struct DefaultCase {
    float restitution;
    int32_t mode;
    float expected;
  };
  // Both sides share one material, so average and maximum return its own value, while multiply
  // squares it: 0.9 x 0.9 = 0.81.
  const DefaultCase cases[] = {{0.8f, kSimCombineAverage, 0.8f},
                               {0.9f, kSimCombineMultiply, 0.81f},
                               {0.6f, kSimCombineMaximum, 0.6f}};
  AddGround();
  const float radius = 0.25f;
  const float drop = 2.0f;
  for (const DefaultCase& c : cases) {
    // Index 0 is the default material, which the ground and the balls use because none is given
    // for them.
    SimMaterial* material = scene_->GetMaterial(0);
    material->SetRestitution(c.restitution);  // the ground exists already: its values change at run time
    material->SetRestitutionCombineMode(c.mode);
    SimActor* sphere = AddSphere(Vector3(0.0f, radius + drop, 0.0f), radius);
    bool bounced = false;
    float apex = 0.0f;
    for (int i = 0; i < 200; ++i) {
      Step();
      const float vy = sphere->GetLinearVelocity().y;
      if (!bounced && vy > 0.0f) bounced = true;
      if (bounced) {
        apex = std::max(apex, sphere->GetGlobalPosition().y - radius);
        if (vy < 0.0f) break;
      }
    }
    EXPECT_NEAR(apex, c.expected * c.expected * drop, 0.06f + 0.05f * c.expected * c.expected * drop) << c.mode;
    // The next ball starts at the same spot and would land on this one if it stayed.
    scene_->ReleaseActor(sphere);
  }
}

TEST_F(SceneBehaviourTest, TheBounceThresholdParameterStopsSlowBounces) {
  SimMaterialDesc elastic;
  elastic.restitution = 1.0f;
  const uint16_t material = scene_->CreateMaterial(elastic);
  AddGround(0, material);
  // Dropped from 0.3 m the ball hits at about 2.4 m/s.
  auto bounceApex = [&](float threshold) {
    // The parameter holds the threshold with its sign turned, so 3 m/s is passed as -3. EXPECT is
    // used because ASSERT cannot return from a lambda that yields a value.
    EXPECT_TRUE(engine_->SetParameter(kSimParamBounceThresholdNegated, -threshold));
    SimActor* sphere = AddSphere(Vector3(0.0f, 0.25f + 0.3f, 0.0f), 0.25f, material);
    float apex = 0.0f;
    bool bounced = false;
    for (int i = 0; i < 100; ++i) {
      Step();
      // The small limit keeps the jitter of a resting ball from counting as a bounce.
      if (sphere->GetLinearVelocity().y > 0.05f) bounced = true;
      if (bounced) apex = std::max(apex, sphere->GetGlobalPosition().y - 0.25f);
    }
    scene_->ReleaseActor(sphere);
    return apex;
  };
  // An impact at 2.4 m/s lies below a threshold of 3 and is swallowed, but lies above 1, where
  // full restitution brings back most of the 0.3 m.
  EXPECT_LT(bounceApex(3.0f), 0.02f);
  EXPECT_GT(bounceApex(1.0f), 0.2f);
}

TEST_F(SceneBehaviourTest, MaterialsAreRefusedOrClampedAndIndicesReused) {
  ReportCapture capture;
  SimMaterialDesc bad;
  bad.dynamicFriction = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(scene_->CreateMaterial(bad), kSimNoMaterial);
  // Starting from a fresh description leaves the unknown combine mode as the only fault.
  bad = SimMaterialDesc{};
  bad.frictionCombineMode = 7;
  EXPECT_EQ(scene_->CreateMaterial(bad), kSimNoMaterial);
  EXPECT_EQ(capture.Count(), 2u);
  const uint16_t first = scene_->CreateMaterial(SimMaterialDesc{});
  const uint16_t second = scene_->CreateMaterial(SimMaterialDesc{});
  // Index 0 belongs to the default material, so the first one created gets 1.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  scene_->ReleaseMaterial(first);
  EXPECT_EQ(scene_->GetMaterial(first), nullptr);
  // The freed index is handed out again, so an index kept from before the release would now name
  // another material.
  EXPECT_EQ(scene_->CreateMaterial(SimMaterialDesc{}), first);
  scene_->ReleaseMaterial(0);  // the default stays
  ASSERT_NE(scene_->GetMaterial(0), nullptr);
  scene_->GetMaterial(0)->SetRestitution(3.0f);
  // A value out of range is clamped by the setter, whereas creation refuses a NaN or an unknown
  // mode.
  EXPECT_EQ(scene_->GetMaterial(0)->GetRestitution(), 1.0f);
}

// --- Engine parameters and body settings ------------------------------------------

TEST_F(SceneBehaviourTest, SleepSpeedsChangedAtRunTimeReachBodiesThatFollowThem) {
  // Gliding without gravity or contacts at 0.5 m/s: above the default sleep
  // speed it never sleeps; raised above it at run time, it falls asleep.
  scene_->SetGravity(Vector3::Zero());
  SimActor* glider = AddBox(Vector3::Zero(), Vector3(0.1f, 0.1f, 0.1f));
  SimActor* own = AddBox(Vector3(5.0f, 0.0f, 0.0f), Vector3(0.1f, 0.1f, 0.1f));
  own->SetSleepLinearVelocity(0.1f);  // its own: does not follow
  // Both boxes glide at the same speed, so any difference later comes from their sleep speeds
  // alone.
  for (SimActor* actor : {glider, own}) actor->SetLinearVelocity(Vector3(0.5f, 0.0f, 0.0f));
  Run(1.0f);
  EXPECT_FALSE(glider->IsSleeping());
  // The parameter is the square of the speed, while the actor's getter returns the speed itself;
  // here both are 1.
  ASSERT_TRUE(engine_->SetParameter(kSimParamSleepLinearVelocitySquared, 1.0f));
  EXPECT_FLOAT_EQ(glider->GetSleepLinearVelocity(), 1.0f);
  EXPECT_FLOAT_EQ(own->GetSleepLinearVelocity(), 0.1f);
  Run(1.0f);
  EXPECT_TRUE(glider->IsSleeping());
  // Its own limit of 0.1 m/s is still below its 0.5 m/s, so it must stay awake.
  EXPECT_FALSE(own->IsSleeping());
}

TEST_F(SceneBehaviourTest, AngularSpeedIsKeptBelowTheLimit) {
  scene_->SetGravity(Vector3::Zero());
  SimActor* spinner = AddBox(Vector3::Zero(), Vector3(0.5f, 0.5f, 0.5f));
  SimActor* fast = AddBox(Vector3(4.0f, 0.0f, 0.0f), Vector3(0.5f, 0.5f, 0.5f));
  // A limit set on the actor replaces the engine's for this body.
  fast->SetMaxAngularVelocity(50.0f);
  for (SimActor* actor : {spinner, fast}) {
    // Without damping, the limit is the only thing that can slow the spin.
    actor->SetAngularDamping(0.0f);
    // 100 rad/s is above both limits, so both bodies have to be cut down in the first step.
    actor->SetAngularVelocity(Vector3(0.0f, 100.0f, 0.0f));
  }
  Step();
  EXPECT_NEAR(Magnitude(spinner->GetAngularVelocity()), 7.0f, 0.01f);
  EXPECT_NEAR(Magnitude(fast->GetAngularVelocity()), 50.0f, 0.05f);
  ASSERT_TRUE(engine_->SetParameter(kSimParamMaxAngularVelocity, 3.0f));
  Step();
  // A body without a limit of its own must take up the new engine value by the next step, although
  // it was created under the old one.
  EXPECT_NEAR(Magnitude(spinner->GetAngularVelocity()), 3.0f, 0.01f);
}

TEST_F(SceneBehaviourTest, DampingSlowsABodyByItsRatePerSecond) {
  scene_->SetGravity(Vector3::Zero());
  SimActor* box = AddBox(Vector3::Zero(), Vector3(0.5f, 0.5f, 0.5f));
  box->SetLinearDamping(2.0f);
  box->SetAngularDamping(1.0f);
  box->SetLinearVelocity(Vector3(10.0f, 0.0f, 0.0f));
  box->SetAngularVelocity(Vector3(0.0f, 0.0f, 4.0f));
  Run(0.5f);  // 25 steps: v x (1 - 2 x 0.02)^25
  // This gives about 3.60 m/s. Continuous decay, 10 x e^-1, would give 3.68 and miss the margin,
  // so the test pins the per-step formula.
  EXPECT_NEAR(box->GetLinearVelocity().x, 10.0f * std::pow(0.96f, 25.0f), 0.01f);
  EXPECT_NEAR(box->GetAngularVelocity().z, 4.0f * std::pow(0.98f, 25.0f), 0.01f);
}

TEST_F(SceneBehaviourTest, TheSceneSolvesWithItsMostDemandingBody) {
  btDiscreteDynamicsWorld* world = scene_->GetBulletWorld();
  EXPECT_EQ(world->getSolverInfo().m_numIterations, 6);  // the scene's default without bodies
  SimActor* a = AddBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.5f, 0.5f, 0.5f));
  SimActor* b = AddBox(Vector3(3.0f, 0.0f, 0.0f), Vector3(0.5f, 0.5f, 0.5f));
  a->SetSolverIterationCount(12);
  b->SetSolverIterationCount(30);
  // Bullet's solver settings hold one iteration count for the whole world, so the highest request
  // among the bodies decides.
  EXPECT_EQ(world->getSolverInfo().m_numIterations, 30);
  scene_->ReleaseActor(b);
  // Releasing the most demanding body must bring the count down to the highest one left, not leave
  // it at 30.
  EXPECT_EQ(world->getSolverInfo().m_numIterations, 12);
  a->SetSolverIterationCount(1000);
  // Counts above 255 are clamped, not refused.
  EXPECT_EQ(a->GetSolverIterationCount(), 255);
}

TEST_F(SceneBehaviourTest, EngineParametersRefuseValuesTheyCannotTake) {
  ReportCapture capture;
  EXPECT_FALSE(engine_->SetParameter(kSimParamContactOffset, 0.0f));
  EXPECT_FALSE(engine_->SetParameter(kSimParamMaxAngularVelocity, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(engine_->SetParameter(kSimParamSleepLinearVelocitySquared, -1.0f));
  // A number outside the parameter table is refused as well and makes the fourth report.
  EXPECT_FALSE(engine_->SetParameter(200, 1.0f));
  EXPECT_EQ(capture.Count(), 4u);
  // A refused value must leave the old one in place.
  EXPECT_FLOAT_EQ(engine_->GetParameter(kSimParamContactOffset), 0.01f);
  EXPECT_TRUE(engine_->SetParameter(40, 12.5f));  // numbers without a meaning keep their value
  EXPECT_EQ(engine_->GetParameter(40), 12.5f);
  // Reading with a number outside the table gives 0.
  EXPECT_EQ(engine_->GetParameter(-1), 0.0f);
}

TEST_F(SceneBehaviourTest, GravityOffAndFrozenAxesHoldABody) {
  SimActor* floating = AddBox(Vector3(0.0f, 5.0f, 0.0f), Vector3(0.5f, 0.5f, 0.5f), 0, 1.0f,
                              kSimBodyDefaultFlags | kSimBodyDisableGravity);
  SimActor* rail = AddBox(Vector3(3.0f, 5.0f, 0.0f), Vector3(0.5f, 0.5f, 0.5f), 0, 1.0f,
                          kSimBodyDefaultFlags | kSimBodyFrozenPositionY | kSimBodyFrozenRotationZ);
  // The upward part must be cancelled by the frozen axis, while the sideways part has to survive.
  rail->SetLinearVelocity(Vector3(1.0f, 1.0f, 0.0f));
  rail->AddTorque(Vector3(0.0f, 0.0f, 5.0f), kSimImpulse);
  Run(1.0f);
  EXPECT_NEAR(floating->GetGlobalPosition().y, 5.0f, 1e-4f);
  EXPECT_NEAR(rail->GetGlobalPosition().y, 5.0f, 1e-4f);
  // 1 m/s for one second takes it from x = 3 to x = 4, so freezing y must not slow the free axes.
  EXPECT_NEAR(rail->GetGlobalPosition().x, 4.0f, 0.01f);
  EXPECT_NEAR(rail->GetAngularVelocity().z, 0.0f, 1e-5f);
  floating->ClearBodyFlag(kSimBodyDisableGravity);
  // After a second at rest the body may be asleep, and gravity does not move a sleeping body.
  floating->WakeUp();
  Run(0.5f);
  EXPECT_NEAR(floating->GetLinearVelocity().y, kGravity * 0.5f, 0.05f);
}

TEST_F(SceneBehaviourTest, ForceModesChangeTheVelocityAsTheirUnitsSay) {
  scene_->SetGravity(Vector3::Zero());
  struct ModeCase {
    int32_t mode;
    Vector3 expected;  // velocity after one step of a 4 kg body pushed by (8, 0, 0)
  };
  // With 4 kg and a step of 0.02 s: a force gives 8 / 4 x 0.02 = 0.04 m/s, an acceleration 8 x
  // 0.02 = 0.16, an impulse 8 / 4 = 2, and a velocity change the full 8. Only the first two depend
  // on the step, and only force and impulse on the mass.
  const ModeCase cases[] = {{kSimForce, Vector3(8.0f / 4.0f * kStep, 0, 0)},
                            {kSimAcceleration, Vector3(8.0f * kStep, 0, 0)},
                            {kSimImpulse, Vector3(2.0f, 0, 0)},
                            {kSimVelocityChange, Vector3(8.0f, 0, 0)}};
  for (const ModeCase& c : cases) {
    SimActor* box = AddBox(Vector3::Zero(), Vector3(0.5f, 0.5f, 0.5f), 0, 4.0f);
    box->AddForce(Vector3(8.0f, 0.0f, 0.0f), c.mode);
    Step();
    EXPECT_NEAR(box->GetLinearVelocity().x, c.expected.x, 1e-4f) << c.mode;
    // Each box starts at the origin, so the last one has to go before the next is made.
    scene_->ReleaseActor(box);
  }
}

// --- Mass and descriptors ------------------------------------------------------

TEST_F(SceneBehaviourTest, MassComesFromTheShapesWhenTheBodyGivesNone) {
  SimBodyDesc body;  // mass 0: from the shapes
  SimActorDesc desc;
  desc.body = &body;
  desc.density = 2.0f;
  SimShapeDesc box;
  box.kind = SimShapeKind::kBox;
  box.halfExtents = Vector3(0.5f, 1.0f, 1.5f);
  box.density = 0.0f;  // the actor's density
  desc.shapes.push_back(box);
  SimActor* actor = scene_->CreateActor(desc);
  ASSERT_NE(actor, nullptr);
  // The half extents make a box of 1 x 2 x 3 = 6 cubic metres, which at density 2 weighs 12 kg.
  EXPECT_NEAR(actor->GetMass(), 2.0f * 6.0f, 1e-4f);
  const Vector3 inertia = actor->GetMassSpaceInertiaTensor();
  std::vector<float> moments = {inertia.x, inertia.y, inertia.z};
  // The order of the principal axes is left open, so the moments are compared by size: 5, 10 and
  // 13.
  std::sort(moments.begin(), moments.end());
  // m/3 (b^2 + c^2) etc. for half extents 0.5, 1, 1.5.
  EXPECT_NEAR(moments[0], 12.0f / 3.0f * (0.25f + 1.0f), 1e-3f);
  EXPECT_NEAR(moments[1], 12.0f / 3.0f * (0.25f + 2.25f), 1e-3f);
  EXPECT_NEAR(moments[2], 12.0f / 3.0f * (1.0f + 2.25f), 1e-3f);

  // Two spheres of different sizes: the centre of mass lies nearer the big one.
  SimActorDesc pair;
  pair.body = &body;
  pair.globalPose.position = Vector3(10.0f, 0.0f, 0.0f);
  SimShapeDesc big;
  big.kind = SimShapeKind::kSphere;
  big.radius = 1.0f;
  big.localPose.position = Vector3(-1.0f, 0.0f, 0.0f);
  // Copying the big sphere keeps kind and density the same, so the masses differ by volume alone.
  SimShapeDesc small = big;
  small.radius = 0.5f;
  small.localPose.position = Vector3(2.0f, 0.0f, 0.0f);
  pair.shapes = {big, small};
  SimActor* dumbbell = scene_->CreateActor(pair);
  ASSERT_NE(dumbbell, nullptr);
  // Volumes 1 : 1/8 at x = -1 and x = 2: centre (-1 + 2/8) / (9/8) = -2/3.
  EXPECT_NEAR(dumbbell->GetMassLocalPose().position.x, -2.0f / 3.0f, 1e-4f);
  // The actor is not rotated, so the world position is just the frame's x = 10 plus the local
  // offset.
  EXPECT_NEAR(dumbbell->GetMassGlobalPosition().x, 10.0f - 2.0f / 3.0f, 1e-4f);
  EXPECT_NEAR(dumbbell->GetGlobalPosition().x, 10.0f, 1e-5f);  // the actor's frame stays put
  // Falling, it keeps its shape around the actor frame.
  Run(0.5f);
  EXPECT_NEAR(dumbbell->GetGlobalPosition().x, 10.0f, 1e-3f);
  // It started at y = 0, so the drop over 25 steps is also its height. A mix-up between the
  // actor's frame and the centre of mass would show here or in x.
  EXPECT_NEAR(dumbbell->GetGlobalPosition().y, FreeFallDrop(25), 1e-3f);
}

struct RefusalCase {
  const char* name;
  // Gets a description that would be accepted and breaks one aspect of it. A plain function
  // pointer is enough because the lambdas below capture nothing.
  void (*spoil)(SimActorDesc& desc, SimBodyDesc& body, SimShapeDesc& shape);
};

class RefusedActorTest : public SceneTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedActorTest, IsRefusedWithOneReport) {
  SimBodyDesc body;
  body.mass = 1.0f;
  SimShapeDesc shape;
  shape.kind = SimShapeKind::kBox;
  shape.halfExtents = Vector3(0.5f, 0.5f, 0.5f);
  SimActorDesc desc;
  desc.body = &body;
  // This must come before the push_back, which copies the shape; a later change would not reach
  // the description. The body is held by pointer, so changes to it are seen either way.
  GetParam().spoil(desc, body, shape);
  desc.shapes.push_back(shape);
  ReportCapture capture;
  EXPECT_EQ(scene_->CreateActor(desc), nullptr);
  EXPECT_EQ(capture.Count(), 1u);
  // A refusal must not leave a partly built actor in the scene.
  EXPECT_EQ(scene_->GetActorCount(), 0u);
  Step();  // the scene still steps
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

const RefusalCase kRefusals[] = {
    {"PoseNotANumber", [](SimActorDesc& d, SimBodyDesc&, SimShapeDesc&) { d.globalPose.position.y = kNaN; }},
    {"RotationOfZeroLength",
     [](SimActorDesc& d, SimBodyDesc&, SimShapeDesc&) { d.globalPose.rotation = Quaternion(0, 0, 0, 0); }},
    {"NegativeMass", [](SimActorDesc&, SimBodyDesc& b, SimShapeDesc&) { b.mass = -1.0f; }},
    {"InfiniteVelocity", [](SimActorDesc&, SimBodyDesc& b, SimShapeDesc&) { b.linearVelocity.x = kInfinity; }},
    {"BoxOfZeroSize", [](SimActorDesc&, SimBodyDesc&, SimShapeDesc& s) { s.halfExtents.z = 0.0f; }},
    {"SphereOfNegativeRadius",
     [](SimActorDesc&, SimBodyDesc&, SimShapeDesc& s) {
       // The kind is changed too, so that the radius is the size that gets checked and not the
       // box's valid extents.
       s.kind = SimShapeKind::kSphere;
       s.radius = -2.0f;
     }},
    {"PlaneOnABody", [](SimActorDesc&, SimBodyDesc&, SimShapeDesc& s) { s.kind = SimShapeKind::kPlane; }},
    {"GroupOutOfRange", [](SimActorDesc&, SimBodyDesc&, SimShapeDesc& s) { s.group = 40; }},
    {"NoMassAndNoVolume",
     [](SimActorDesc& d, SimBodyDesc& b, SimShapeDesc& s) {
       // Zero mass is no fault in itself: it asks for the mass of the shapes. It is refused here
       // because the only shape is a trigger and adds nothing.
       b.mass = 0.0f;
       s.flags |= kSimShapeTriggerMask;  // triggers weigh nothing
       d.body = &b;
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedActorTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(SceneBehaviourTest, StaticAndKinematicBodiesNeverTouchEachOther) {
  RecordingReports reports;
  scene_->SetContactReport(&reports);
  // The pairs of groups 0, 1 and 2 with group 2 all ask for reports, so the silence expected below
  // cannot come from missing flags.
  for (uint16_t a = 0; a < 3; ++a) scene_->SetActorGroupPairFlags(a, 2, kSimContactStarted | kSimContactTouching);
  SimActor* ground = AddGround();
  ground->SetGroup(2);
  // The underside lies at y = -0.05, so platform and ground do overlap and would report if such
  // pairs were tested.
  SimActor* platform = AddBox(Vector3(0.0f, 0.05f, 0.0f), Vector3(1.0f, 0.1f, 1.0f), 0, 1.0f,
                              kSimBodyDefaultFlags | kSimBodyKinematic);
  platform->SetGroup(2);
  Run(0.2f);
  EXPECT_TRUE(reports.contacts.empty());
  // A dynamic box does.
  SimActor* box = AddBox(Vector3(3.0f, 0.5f, 0.0f), Vector3(0.5f, 0.5f, 0.5f));
  box->SetGroup(2);
  // The box stands exactly on the ground and reaches from x = 2.5 to 3.5, clear of the platform's
  // edge at x = 1, so the contact is with the ground.
  Step();
  EXPECT_FALSE(reports.contacts.empty());
  scene_->SetContactReport(nullptr);
}

TEST_F(SceneBehaviourTest, IgnoredShapePairsPassThroughEachOther) {
  AddGround();
  SimActor* lower = AddBox(Vector3(0.0f, 0.5f, 0.0f), Vector3(0.5f, 0.5f, 0.5f));
  SimActor* upper = AddBox(Vector3(0.0f, 3.0f, 0.0f), Vector3(0.5f, 0.5f, 0.5f));
  scene_->SetShapePairFlags(lower->GetShapes()[0], upper->GetShapes()[0], 1);
  // The flags are asked for with the shapes swapped, as the order within a pair must not matter.
  EXPECT_EQ(scene_->GetShapePairFlags(upper->GetShapes()[0], lower->GetShapes()[0]), 1u);
  Run(3.0f);
  // Both boxes end up in the same place on the ground. Had they collided, the upper one would rest
  // near y = 1.5.
  EXPECT_NEAR(upper->GetGlobalPosition().y, 0.5f, 0.02f);
  // Released shapes leave no flags behind.
  SimShape* gone = upper->GetShapes()[0];
  upper->ReleaseShape(gone);
  EXPECT_EQ(upper->GetShapeCount(), 0u);
  // The released pointer serves as a lookup key only. An entry left under it could apply to a
  // later shape that happened to get the same address.
  EXPECT_EQ(scene_->GetShapePairFlags(lower->GetShapes()[0], gone), 0u);
}

}  // namespace
}  // namespace orrery::physics_test::simulation_layer_tests
