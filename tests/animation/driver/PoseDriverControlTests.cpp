// What scripts steer a pose driver with: parameters of every kind by id
// (refused when missing, of another type, driven by a clip curve or the
// driver is not set up), damped floats, layers, limb goals, the look-at and
// the body pose, on the humanoid characters of the driver tests.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "animation/AnimationTestSupport.h"
#include "animation/driver/PoseDriverControls.h"
#include "animation/driver/PoseDriverFixture.h"
#include "core/log/Log.h"

namespace orrery::pose_driver_control_tests {
namespace {

using animation_test::ErrorCapture;
using driver_test::AddParameterKinds;
using driver_test::Character;
using driver_test::RunFrame;
using driver_test::SharedAssets;
using C = PoseDriverControls;

// The ids are hashes of the names, made with the same NameCrc32 that AddParameterKinds uses for
// its table, so a lookup succeeds when both spell the name alike. "nowhere" has no entry there and
// serves as the missing id.
const uint32_t kSpeed = NameCrc32("speed");
const uint32_t kStep = NameCrc32("step");
const uint32_t kCrouch = NameCrc32("crouch");
const uint32_t kGear = NameCrc32("gear");
const uint32_t kAim = NameCrc32("aim");
const uint32_t kNowhere = NameCrc32("nowhere");

// Gives each test its own graph, character and driver, so a value written by one test can't reach
// the next, and the expected starting values are the defaults set in AddParameterKinds.
class PoseDriverControlTest : public ::testing::Test {
 protected:
  PoseDriverControlTest() {
    // The table and defaults must be in the graph before the character exists, because the
    // Character constructor hands that graph to the driver. Done later, the driver would have been
    // given a graph without these parameters.
    AddParameterKinds(assets);
    character = std::make_unique<Character>(assets, Vector3(0, 0, 0));
    driver = character->driver;
  }
  // Declared before the character so that it is destroyed after it: the driver is detached and
  // freed while the graph, map and clips it was given still exist.
  SharedAssets assets;
  std::unique_ptr<Character> character;
  // Borrowed from the character, whose destructor detaches and frees it.
  PoseDriverComponent* driver = nullptr;
};

TEST_F(PoseDriverControlTest, ParametersOfEveryKindAreReadAndWrittenById) {
  // Stops the test here if set-up failed, since the calls below would then answer
  // kParameterNotInitialised and bury the cause under many failures.
  ASSERT_TRUE(driver->IsInitialised());
  float f = 0;
  EXPECT_EQ(C::GetFloatParameter(*driver, kSpeed, f), kParameterDone);
  EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(C::SetFloatParameter(*driver, kSpeed, 0.75f), kParameterDone);
  EXPECT_EQ(C::GetFloatParameter(*driver, kSpeed, f), kParameterDone);
  EXPECT_EQ(f, 0.75f);
  // Starts as the opposite of crouch's default of true, so the check below passes through what the
  // getter wrote and not through a leftover.
  bool b = false;
  EXPECT_EQ(C::GetBoolParameter(*driver, kCrouch, b), kParameterDone);
  EXPECT_TRUE(b);
  EXPECT_EQ(C::SetBoolParameter(*driver, kCrouch, false), kParameterDone);
  EXPECT_EQ(C::GetBoolParameter(*driver, kCrouch, b), kParameterDone);
  EXPECT_FALSE(b);
  int32_t i = 0;
  EXPECT_EQ(C::GetIntParameter(*driver, kGear, i), kParameterDone);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(C::SetIntParameter(*driver, kGear, -7), kParameterDone);
  EXPECT_EQ(C::GetIntParameter(*driver, kGear, i), kParameterDone);
  EXPECT_EQ(i, -7);
  float v[4] = {};
  EXPECT_EQ(C::GetVectorParameter(*driver, kAim, v), kParameterDone);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[2], 3.0f);
  // Four different components, of which the ones read back, -1 at index 1 and 0.25 at index 3,
  // differ from the defaults 2 and 0 in the same places.
  EXPECT_EQ(C::SetVectorParameter(*driver, kAim, {0.5f, -1.0f, 2.0f, 0.25f}), kParameterDone);
  EXPECT_EQ(C::GetVectorParameter(*driver, kAim, v), kParameterDone);
  EXPECT_EQ(v[1], -1.0f);
  EXPECT_EQ(v[3], 0.25f);
  EXPECT_EQ(C::CheckParameterWritable(*driver, kGear), kParameterDone);
}

// Each refusal leaves the value and gives the getter's neutral value.
TEST_F(PoseDriverControlTest, MissingMistypedAndCurveDrivenParametersAreRefusedWithTheirCode) {
  // The outputs start away from zero and false, so the neutral values checked at the end prove
  // that the refused getters wrote to them.
  float f = 9;
  int32_t i = 9;
  bool b = true;
  float v[4] = {9, 9, 9, 9};
  struct Case {
    const char* what;
    ParameterResult result;
    ParameterResult expected;
  };
  // The calls run in the order written while this array is being filled, so the outputs are final
  // before the loop compares any result. Step is a float, yet setting an int on it must answer
  // kParameterDrivenByCurve: being driven by a curve outranks the wrong type.
  const Case cases[] = {
      {"float of a missing id", C::GetFloatParameter(*driver, kNowhere, f), kParameterMissing},
      {"float set on an int", C::SetFloatParameter(*driver, kGear, 1.0f), kParameterTypeMismatch},
      {"int read from a float", C::GetIntParameter(*driver, kSpeed, i), kParameterTypeMismatch},
      {"bool read from a vector", C::GetBoolParameter(*driver, kAim, b), kParameterTypeMismatch},
      {"vector of a missing id", C::GetVectorParameter(*driver, kNowhere, v), kParameterMissing},
      {"float set on a curve's parameter", C::SetFloatParameter(*driver, kStep, 0.5f), kParameterDrivenByCurve},
      {"int set on a curve's parameter", C::SetIntParameter(*driver, kStep, 1), kParameterDrivenByCurve},
      {"writable check of a curve's parameter", C::CheckParameterWritable(*driver, kStep), kParameterDrivenByCurve},
      {"writable check of a missing id", C::CheckParameterWritable(*driver, kNowhere), kParameterMissing},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(i, 0);
  EXPECT_FALSE(b);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[3], 0.0f);
  // The curve-driven parameter still reads.
  EXPECT_EQ(C::GetFloatParameter(*driver, kStep, f), kParameterDone);
  // Gear still holds its default 3, so the refused float write of 1.0 above didn't get through.
  int32_t gear = 0;
  C::GetIntParameter(*driver, kGear, gear);
  EXPECT_EQ(gear, 3);
}

TEST_F(PoseDriverControlTest, ADampedFloatMovesByTheShareOfItsStep) {
  struct Case {
    float damp, delta, expected;
  };
  // The expected values fit a share of |delta| / (damp + |delta|) of the way from 0 to 4. Damp 3
  // with delta 1 gives 1/4, so 1; damp 1 gives 1/2, so 2, and a negative delta counts by its size.
  // Damp 0 arrives at once.
  const Case cases[] = {{0.0f, 0.5f, 4.0f}, {1.0f, 1.0f, 2.0f}, {1.0f, -1.0f, 2.0f}, {3.0f, 1.0f, 1.0f}};
  for (const Case& c : cases) {
    // The share is taken of the distance still to go, so each case must start from 0 again; from
    // the first case's result of 4 the next one would not move.
    ASSERT_EQ(C::SetFloatParameter(*driver, kSpeed, 0.0f), kParameterDone);
    EXPECT_EQ(C::SetFloatParameterDamped(*driver, kSpeed, 4.0f, c.damp, c.delta), kParameterDone);
    float f = -1;
    C::GetFloatParameter(*driver, kSpeed, f);
    EXPECT_FLOAT_EQ(f, c.expected) << "damp " << c.damp << " delta " << c.delta;
  }
}

TEST_F(PoseDriverControlTest, ReportsNameTheParameterOnceAndSuccessReportsNothing) {
  // Collects warnings, the kind LogCapture listens for by default, from this thread while it
  // lives.
  driver_test::LogCapture errors;
  C::ReportParameterResult(*driver, kParameterDone, "speed");
  C::ReportParameterResult(*driver, kParameterMissing, "nowhere");
  C::ReportParameterResult(*driver, kParameterDrivenByCurve, "step");
  C::ReportParameterResultForId(*driver, kParameterTypeMismatch, 42);
  // Four calls give three lines, as kParameterDone is silent. The result reported by id has no
  // name to show and appears as '#42'.
  ASSERT_EQ(errors.messages.size(), 3u) << errors.All();
  EXPECT_TRUE(errors.Contains("'nowhere' does not exist")) << errors.All();
  EXPECT_TRUE(errors.Contains("'step'")) << errors.All();
  EXPECT_TRUE(errors.Contains("'#42'")) << errors.All();
  // A script repeating the failing calls every frame is told once; a new
  // set-up tells it again.
  for (int frame = 0; frame < 3; ++frame) {
    C::ReportParameterResult(*driver, kParameterMissing, "nowhere");
    C::ReportParameterResultForId(*driver, kParameterTypeMismatch, 42);
    RunFrame({driver}, 1.0f / 30.0f);
  }
  // Six repeats over three frames add nothing. The frames run in between show that a normal update
  // doesn't make the driver forget what it has told.
  EXPECT_EQ(errors.messages.size(), 3u) << errors.All();
  C::ReportParameterResult(*driver, kParameterMissing, "elsewhere");
  EXPECT_EQ(errors.CountContaining("'elsewhere' does not exist"), 1u) << errors.All();
  // Handing over the map again, even the same one, is what triggers the new set-up here, after
  // which 'nowhere' is reported a second time.
  driver->SetSkeletonMap(assets.map.get());
  ASSERT_TRUE(driver->IsInitialised());
  C::ReportParameterResult(*driver, kParameterMissing, "nowhere");
  EXPECT_EQ(errors.CountContaining("'nowhere' does not exist"), 2u) << errors.All();
}

// A driver that cannot set up retries at every pass; a script calling it
// every frame hears once that it is not set up.
TEST(PoseDriverControls, ADriverThatCannotSetUpIsReportedToScriptsOnce) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  c.driver->SetStateGraph(nullptr);
  // Opened after the graph is taken away, so the count covers just the reports and passes of the
  // loop.
  driver_test::LogCapture warnings;
  for (int frame = 0; frame < 4; ++frame) {
    float f = 0;
    // The getter logs nothing by itself; its result code goes to the report, as a script binding
    // would pass it on.
    C::ReportParameterResult(*c.driver, C::GetFloatParameter(*c.driver, kSpeed, f), "speed");
    RunFrame({c.driver}, 1.0f / 30.0f);
  }
  EXPECT_EQ(warnings.CountContaining("is not set up"), 1u) << warnings.All();
}

TEST_F(PoseDriverControlTest, LayersAreCountedNamedWeightedAndBadIndicesReported) {
  EXPECT_EQ(C::GetLayerCount(*driver), 1);
  EXPECT_EQ(C::GetLayerWeight(*driver, 0), 1.0f);
  C::SetLayerWeight(*driver, 0, 0.4f);
  EXPECT_EQ(C::GetLayerWeight(*driver, 0), 0.4f);
  EXPECT_FALSE(C::IsLayerInTransition(*driver, 0));
  // Opened after the valid calls. Five bad indices follow, below zero and past the single layer,
  // and each must add one line while the getters return 0, an empty string or false.
  ErrorCapture errors;
  EXPECT_EQ(C::GetLayerWeight(*driver, 1), 0.0f);
  EXPECT_EQ(C::GetLayerWeight(*driver, -1), 0.0f);
  C::SetLayerWeight(*driver, 5, 0.9f);
  EXPECT_EQ(C::GetLayerName(*driver, 3), "");
  EXPECT_FALSE(C::IsLayerInTransition(*driver, -2));
  EXPECT_EQ(errors.CountContaining("has no layer"), 5u) << errors.All();
}

TEST(PoseDriverControls, AnUninitialisedDriverHasNoParametersNorLayersAndReportsNothing) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  c.driver->SetStateGraph(nullptr);
  // Set-up is tried here, before the capture below opens, so a complaint from the attempt itself
  // isn't counted against the controls.
  c.driver->Initialise();
  ASSERT_FALSE(c.driver->IsInitialised());
  ErrorCapture errors;
  float f = 5;
  EXPECT_EQ(C::GetFloatParameter(*c.driver, kSpeed, f), kParameterNotInitialised);
  EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(C::SetBoolParameter(*c.driver, kCrouch, true), kParameterNotInitialised);
  EXPECT_EQ(C::GetLayerCount(*c.driver), 0);
  // Without a set-up, layer 0 still answers full weight although the layer count is 0, and other
  // layers answer 0. Unlike a bad index on a working driver, this logs nothing.
  EXPECT_EQ(C::GetLayerWeight(*c.driver, 0), 1.0f);
  EXPECT_EQ(C::GetLayerWeight(*c.driver, 1), 0.0f);
  EXPECT_EQ(C::GetGoalPosition(*c.driver, 1), Vector3(0, 0, 0));
  EXPECT_FALSE(C::IsHumanoid(*c.driver));
  EXPECT_EQ(C::GetHumanoidScale(*c.driver), 1.0f);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
}

TEST_F(PoseDriverControlTest, GoalsLookAtAndBodyAreWrittenWhereTheGoalPassReadsThem) {
  ASSERT_TRUE(C::IsHumanoid(*driver));
  EXPECT_GT(C::GetHumanoidScale(*driver), 0.0f);
  for (int32_t goal = 0; goal < kPoseGoalCount; ++goal) {
    const Vector3 at(0.1f * goal, 0.5f, -0.2f);
    C::SetGoalPosition(*driver, goal, at);
    EXPECT_EQ(C::GetGoalPosition(*driver, goal), at) << goal;
    // Each goal gets its own weight (0.25 for goal 1, 0.5 for goal 2), so a write landing in
    // another goal's slot would show.
    C::SetGoalPositionWeight(*driver, goal, 0.25f * goal);
    EXPECT_EQ(C::GetGoalPositionWeight(*driver, goal), 0.25f * goal) << goal;
    C::SetGoalRotationWeight(*driver, goal, 1.0f);
    EXPECT_EQ(C::GetGoalRotationWeight(*driver, goal), 1.0f) << goal;
  }
  // A rotation reads back as set (normalised).
  C::SetGoalRotation(*driver, 2, Quaternion(0, 0, 2, 2));
  // (0, 0, 2, 2) has length √8, so z and w each come back as 2 / √8, about 0.7071.
  const Quaternion q = C::GetGoalRotation(*driver, 2);
  EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6f);
  ErrorCapture errors;
  EXPECT_EQ(C::GetGoalPosition(*driver, 4), Vector3(0, 0, 0));
  C::SetGoalPositionWeight(*driver, -1, 1.0f);
  // A refused rotation read gives the identity, whose w is 1, rather than four zeros.
  EXPECT_EQ(C::GetGoalRotation(*driver, 7).w, 1.0f);
  EXPECT_EQ(errors.CountContaining("no limb goal"), 3u) << errors.All();
  C::SetGazeTarget(*driver, Vector3(1, 2, 3));
  EXPECT_EQ(C::GetGazeTarget(*driver), Vector3(1, 2, 3));
  const float weights[4] = {0.3f, 0.5f, 0.25f, 0.0f};
  // All weights are written before the first is read back, so one overwriting its neighbour is
  // caught. The array must hold at least kPoseGazeWeightCount values.
  for (int32_t k = 0; k < kPoseGazeWeightCount; ++k) C::SetGazeWeights(*driver, k, weights[k]);
  for (int32_t k = 0; k < kPoseGazeWeightCount; ++k) EXPECT_EQ(C::GetGazeWeight(*driver, k), weights[k]) << k;
  C::SetBodyPosition(*driver, Vector3(0.5f, 1.0f, 0.0f));
  C::SetBodyRotation(*driver, Quaternion(0, 3, 0, 4));
  EXPECT_EQ(C::GetBodyPosition(*driver), Vector3(0.5f, 1.0f, 0.0f));
  // (0, 3, 0, 4) has length 5, so y is 3 / 5 = 0.6 once normalised.
  EXPECT_NEAR(C::GetBodyRotation(*driver).y, 0.6f, 1e-6f);
  // The goal pass takes the weights and clears them.
  RunFrame({driver}, 1.0f / 30.0f);
  // Weights last for one frame, so a script has to set them again before each pass to keep a limb
  // on its goal.
  for (int32_t goal = 0; goal < kPoseGoalCount; ++goal) {
    EXPECT_EQ(C::GetGoalPositionWeight(*driver, goal), 0.0f) << goal;
    EXPECT_EQ(C::GetGoalRotationWeight(*driver, goal), 0.0f) << goal;
  }
  EXPECT_EQ(C::GetGazeWeight(*driver, 1), 0.0f);
}

// A humanoid bone leads through the map's slot to the joint's bound
// transform; a bone the map leaves out, or one past the fingers, to none.
TEST_F(PoseDriverControlTest, HumanoidBonesLeadToTheirBoundTransforms) {
  struct Case {
    int32_t bone;
    int joint;  // -1: none
  };
  // Bones 0, 10 and 18 are mapped, 19 is left out of the map, and -1 and 54 lie outside the range
  // of bones on either side.
  const Case cases[] = {{0, HumanTestRig::kHips}, {10, HumanTestRig::kHead}, {18, HumanTestRig::kHand2},
                        {19, -1},                 {-1, -1},                  {54, -1}};
  for (const Case& c : cases) {
    TransformComponent* found = C::FindTransformOfHumanoidBone(*driver, c.bone);
    // The -1 must be sorted out before Joint is called, which would turn it into a huge index.
    // Comparing pointers proves it is this character's own transform, not one that merely shares
    // its name.
    EXPECT_EQ(found, c.joint < 0 ? nullptr : character->Joint(c.joint)) << "bone " << c.bone;
  }
}

}  // namespace
}  // namespace orrery::pose_driver_control_tests
