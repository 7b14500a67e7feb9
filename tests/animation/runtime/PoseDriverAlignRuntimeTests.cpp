// Target alignment, layer states and clips, the rig's root and inputs and
// the state-time request steered from C#
// (tests/animation/managed/PoseDriverAlignScripts.cs), the driver's frames
// run between the calls: the character reaches its targets, bad targets,
// weights, windows and numbers raise before anything changes, and a
// refusal the script repeats is reported once.
#include <gtest/gtest.h>

#include <string>

#include "animation/AnimationTestSupport.h"
#include "animation/runtime/PoseDriverScriptFixture.h"

namespace orrery::test::pose_driver_align_runtime_tests {
namespace {

// Checks alignment, layer states and rig inputs by comparing the text a script method records with
// the exact text expected. Run returns only what was recorded since the last read, so one string
// covers one step. Frames advance only in RunFrames and RunUntil between those calls, which lets a
// test tell a value that is merely requested from one that has taken effect. The steps of a test
// share one character, so the order matters: a step starts from the pose and state time the
// earlier ones left.
class PoseDriverTargetsFromScripts : public PoseDriverScriptTest {
 protected:
  void SetUp() override { Start("PoseDriverAligning"); }
};

TEST_F(PoseDriverTargetsFromScripts, TheRootAndThenTheBodyReachTheirTargets) {
  // The fixture's own capture serves for warnings; the repeated refusal is logged as an error, so
  // it needs a capture of that kind.
  driver_test::LogCapture errors(kLogKindError);
  EXPECT_EQ(Run("AlignRoot"),
            "aligning False|target 6 IndexOutOfRangeException|target -1 IndexOutOfRangeException|"
            "NaN position ArgumentException|infinite rotation ArgumentException|weight 1.5 ArgumentException|"
            "turn weight -0.1 ArgumentException|start -0.1 ArgumentException|target time 1.2 ArgumentException|"
            "NaN target time ArgumentException|aligning False|aligning True|select 6 IndexOutOfRangeException|"
            "select NaN ArgumentException");
  EXPECT_EQ(errors.CountContaining("is aligning to a target"), 1u) << errors.All();
  RunUntil(0.5f);
  // Only the first 13 characters, the length of "aligning True", are compared, because the
  // position and turn after them belong to an unfinished alignment.
  EXPECT_EQ(Run("ReportRoot").substr(0, 13), "aligning True");
  RunUntil(0.7f);
  EXPECT_EQ(Run("ReportRoot"), "aligning False at 0.4,0,1.1 turned 30 target 0.4,0,1.1");
  EXPECT_EQ(Run("AlignBody"), "aligning True");
  RunUntil(0.95f);
  EXPECT_EQ(Run("ReportBody"), "aligning False body 0.2,0.1,1.5");
  EXPECT_EQ(Run("StopAlignment"), "aligning True|aligning False moved False");
  EXPECT_EQ(Run("FinishAlignment"), "aligning True");
  RunFrames(1);
  const std::string finished = Run("ReportRoot");
  // rfind starting at 0 can match only at index 0, so this is a starts-with test that leaves the
  // target's numbers open.
  EXPECT_EQ(finished.rfind("aligning False at -1,0,4 turned -60 target ", 0), 0u) << finished;
  EXPECT_EQ(errors.messages.size(), 1u) << errors.All();
}

class PoseDriverStatesFromScripts : public PoseDriverScriptTest {
 protected:
  void SetUp() override { Start("PoseDriverAligning", true); }
};

TEST_F(PoseDriverStatesFromScripts, StatesTransitionsAndClipsOfTheLayer) {
  // Before the first frame the state is already walk, but its length and clip counts still read 0.
  EXPECT_EQ(Run("StatesAtRest"),
            "walk True run False ground True loops True time 0 length 0|"
            "next 0 transition 0 clips 0 next clips 0|state 1 IndexOutOfRangeException|"
            "next state -1 IndexOutOfRangeException|transition 2 IndexOutOfRangeException|"
            "clips 1 IndexOutOfRangeException|next clips -1 IndexOutOfRangeException");
  RunUntil(0.3f);
  EXPECT_EQ(Run("StatesWalking"),
            "walk True run False ground True loops True time 0.3 length 1|"
            "clips 2 Walk 0.75 Run 0.25 next clips 0 next 0 transition 0");
  RunFrames(6);
  // Six frames stop inside the transition: walk is still the current state while run is already
  // the next, so both sides can be read.
  EXPECT_EQ(Run("StatesCrossing"),
            "moving True named True True under way True next walk False run True ground True loops True time 0.2 "
            "length 1|incoming 1 Run fade matches True outgoing 2 share 1");
  EXPECT_TRUE(warnings->messages.empty()) << warnings->All();
}

TEST_F(PoseDriverTargetsFromScripts, TheRootInputsAndStateTimeRequestTakeEffectAtTheNextAdvance) {
  RunFrames(3);
  // The new root is only a request here, hence "not moved yet True"; the frame below applies it.
  EXPECT_EQ(Run("RigSet"),
            "pivot share 1 feet held False layers place body False|NaN pivot share ArgumentException|"
            "pivot share 0.5 feet held True layers place body True|NaN root ArgumentException|"
            "infinite root turn ArgumentException|root 3,0,-1 turned 90 not moved yet True|NaN time ArgumentException|"
            "time -1 ArgumentException");
  RunFrames(1);
  EXPECT_EQ(Run("RigRead"), "time 0.75 turned 90 z -1 at the root True blend 0 between feet True pivot near True");
}

}  // namespace
}  // namespace orrery::test::pose_driver_align_runtime_tests
