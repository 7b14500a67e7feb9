// Rig definitions built from content with missing bones, loops in the
// skeleton or indices past it are refused with one error that names the
// asset; the test human and its pipeline pass.
#include <gtest/gtest.h>

#include <functional>

#include "animation/HumanPipelineFixture.h"
#include "animation/RigTestAllocator.h"
#include "animation/rig/HumanValidation.h"

namespace orrery::rig_human_validation_tests {
namespace {

using R = HumanTestRig;

TEST(RigHumanValidation, TheTestHumanIsSound) {
  HumanPipeline character;
  // An empty string is the validator's pass result. The damaged cases below start from this same
  // fixture, so while this test passes, a refusal there comes from the damage and not from the
  // base character.
  EXPECT_EQ(ValidateRigDefinition(character.definition, "Walker"), "");
}

// One way to break a sound character. The name becomes the generated test's suffix, so it must be
// unique among the cases and use only characters gtest accepts in test names.
struct BadCase {
  const char* name;
  std::function<void(HumanPipeline&)> damage;
  const char* expected;  // part of the error
};
class RigBadHumanDescription : public ::testing::TestWithParam<BadCase> {};

TEST_P(RigBadHumanDescription, IsRefusedWithOneErrorNamingTheAsset) {
  HumanPipeline character;
  // The damage goes in before both validation and Create, and it changes a character built for
  // this case alone, so cases cannot affect one another.
  GetParam().damage(character);
  const std::string error = ValidateRigDefinition(character.definition, "Walker");
  // With a start position of 0, rfind can only match at index 0, so this is a "begins with" check.
  EXPECT_EQ(error.rfind("Human description 'Walker' is refused: ", 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
  // A second error would need a second line, so the absence of a line break holds the result to a
  // single message.
  EXPECT_EQ(error.find('\n'), std::string::npos);
  // The evaluation never makes an instance of it.
  RecordingRigAllocator allocator;
  EXPECT_EQ(character.Create(allocator), nullptr);
  EXPECT_EQ(allocator.Live(), 0u);
}

// A slot of -1 means missing, while another negative such as -7 is reported as a bad index.
// ParentLoop and SelfParent share one rule: a parent must have a smaller index than its child,
// which makes a cycle impossible. The messages number differently: "hand 1" is firstHand, but
// "human joint 4" is array index 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, RigBadHumanDescription,
    ::testing::Values(
        BadCase{"MissingFoot", [](HumanPipeline& c) { c.rig.description.slots[human_slot::kFoot2] = -1; },
                "second foot is missing"},
        BadCase{"MissingHips", [](HumanPipeline& c) { c.rig.description.slots[human_slot::kHips] = -1; },
                "hips is missing"},
        BadCase{"SlotPastTheSkeleton", [](HumanPipeline& c) { c.rig.description.slots[human_slot::kHead] = 500; },
                "head names joint 500"},
        BadCase{"NegativeSlot", [](HumanPipeline& c) { c.rig.description.slots[human_slot::kSpine] = -7; },
                "spine names joint -7"},
        BadCase{"TwoSlotsOneJoint",
                [](HumanPipeline& c) { c.rig.description.slots[human_slot::kChest] = R::kSpine; }, "same joint"},
        BadCase{"ParentLoop", [](HumanPipeline& c) { c.rig.nodes[R::kLowerLeg1].parent = R::kFoot1; },
                "does not come before it"},
        BadCase{"SelfParent", [](HumanPipeline& c) { c.rig.nodes[R::kNeck].parent = R::kNeck; },
                "does not come before it"},
        BadCase{"SecondRoot", [](HumanPipeline& c) { c.rig.nodes[R::kEye1].parent = -1; }, "second root"},
        BadCase{"AxesPastTheSkeleton", [](HumanPipeline& c) { c.rig.nodes[R::kHead].axesIndex = 99; },
                "axes record 99"},
        BadCase{"FingerPastTheSkeleton", [](HumanPipeline& c) { c.rig.firstHand.fingerJoints[7] = 25; },
                "hand 1 names joint 25"},
        BadCase{"HandFlagWithoutHand",
                [](HumanPipeline& c) {
                  // The flag promises a description and the next statement removes it, so the two
                  // disagree. Setting the flag here keeps the case independent of the fixture's
                  // default.
                  c.rig.description.hasHand[1] = 1;
                  c.rig.description.hands[1].Set(nullptr);
                },
                "second hand's description is missing"},
        BadCase{"ShortReferencePose", [](HumanPipeline& c) { c.rig.referencePose.count = 3; }, "pose does not cover"},
        BadCase{"HumanJointListPastTheSkeleton", [](HumanPipeline& c) { c.humanJoints[4] = 4000; },
                "human joint 4 is tied to joint 4000"},
        BadCase{"RootJointPastTheSkeleton", [](HumanPipeline& c) { c.definition.rootJoint = 30; },
                "root joint 30"},
        BadCase{"ZeroScale", [](HumanPipeline& c) { c.rig.description.scale = 0.0f; }, "scale"},
        BadCase{"NoSkeleton", [](HumanPipeline& c) { c.rig.description.skeleton.Set(nullptr); },
                "human skeleton is missing"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::rig_human_validation_tests
