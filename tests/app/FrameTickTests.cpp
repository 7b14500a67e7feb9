/*
 * Checks which services a frame tick calls, in what order and under which conditions. The
 * constants cut a full windowed frame into stretches, and the tests either join them into one
 * exact expected list or look for single calls after changing the script's answers. GoogleTest
 * makes a new fixture for each test, so every test starts from the default script, a reset tick
 * state and a playing runtime. A few tests skip the tick, call one function directly and read the
 * record or the state it leaves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FrameTickTestSupport.h"
#include "core/objects/ReportCapture.h"

namespace frame_tick_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

using Calls = std::vector<std::string>;

// Appends the parts in the order given. Taking an initializer list lets named stretches and short
// braced lists of calls stand side by side.
Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One fixed step while playing, with the animation registry present.
Calls FixedStep(bool first) {
  Calls step;
  // Opens the run of steps once per tick, however many steps are due, so only the first step
  // carries it.
  if (first) step.push_back("physics.beginFixedSteps");
  Calls rest = {"audio.fixedUpdate",         "behaviours.runFixedUpdate", "animation.fixedPassA",
                "animation.clipPlayersPass", "physics.simulateFixedStep", "animation.fixedPassB",
                "timers.fire(1)"};
  step.insert(step.end(), rest.begin(), rest.end());
  return step;
}

// The calls up to the first fixed step, given the script's defaults. The physics notification is
// here because timeScale defaults to 0, and display.readCursor only belongs to a tick with a
// window. A device that presents at the next tick puts its present right after display.readCursor.
const Calls kBeforeFixedSteps = {
    "procedural.collectFinishedJobs(false)",  // 2
    "display.readCursor",                     // 3
    "time.limitFrameRate(0.000000)",          // 6: no quality levels, no target rate: no limit
    "time.update",
    "objectStore.serviceStreamedArchives",  // 7
    "loader.frameUpdate",                   // 8
    "visibility.frameStatePass",            // 9
    "textures.ageTemporaryRenderTargets",
    "gui.ageTextureCache",
    "gui.ageTextLayoutCache",
    "input.updateAxes",               // 10
    "timers.fire(4)",                 // 11
    "physics.timeScaleNotification",  // 12
};

// From the end of the fixed steps to the last call before drawing. The delayed calls of stage 2
// fire twice, after the update and after the late update. The clip players run once here, on top
// of once in each fixed step. The first argument of script.invokeFrameMethod is the script's
// guiInputFlag, true by default.
const Calls kAfterFixedSteps = {
    "physics.endFixedSteps",           // 14
    "gui.runInputPass",                // 16
    "script.invokeFrameMethod(1,1)",   // 17
    "mesh.frameHook",                  // 18
    "behaviours.runUpdate",            // 19
    "timers.fire(2)",
    "animation.framePassC",            // 20
    "animation.clipPlayersPass",
    "animation.framePassD",
    "network.frameUpdate",
    "particles.updateSystems",         // 21
    "behaviours.runLateUpdate",        // 22
    "timers.fire(2)",
    "audio.update",                    // 23
    "particles.updateLegacyEmitters",
    "physics.preRenderPass",           // 24
    "particles.updateVisibility",      // 25
    "render.runRendererPreRenderPass",
    "mesh.skinnedMeshPreRenderPass(1)",     // 26
    "behaviours.runPreRenderUpdate",        // 27
    "textures.updatePlayingVideoTextures",  // 28
};

// Starts with device.beginFrame because the script's insideFrame defaults to false; a frame
// already begun would leave that call out.
const Calls kRenderFrame = {"device.beginFrame", "render.renderTargetCameras", "render.renderScreenCameras",
                            "gui.runRepaintPass", "cursor.drawSoftwareCursor"};
// The hook runs on both sides of the present, with a nonzero argument before it and 0 after it.
const Calls kPresent = {"presentHook(1)", "device.present", "presentHook(0)"};

// input.clearFrameState depends on the default focus answers {false, true}. A second tick on the
// same script gets true from the start and leaves the call out.
const Calls kEndOfFrame = {"visibility.endFramePass", "display.applyPendingRequests", "input.endFrame",
                           "input.clearFrameState",  // a text field took the keyboard during the frame
                           "memory.frameMaintenance"};

// Compares whole strings, so arguments are part of the name: "timers.fire(4)" matches,
// "timers.fire" does not. When an entry's recorded name changes, change it in the EXPECT_FALSE
// checks too, because a name that nothing records would let them pass unnoticed.
bool Contains(const Calls& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class FrameTickTest : public ::testing::Test {
 protected:
  // Must be declared before script_, which binds to a member of it during construction.
  FrameTickFixture fixture_;
  TickScript& script_ = fixture_.script;
};

TEST_F(FrameTickTest, CallsEverySubsystemInTheFramesOrder) {
  // The device presents at the end of the tick; two fixed steps are due.
  Calls expected = Join({kBeforeFixedSteps, FixedStep(true), FixedStep(false), kAfterFixedSteps, kRenderFrame,
                         {"timers.fire(32)", "capture.runCaptureStep", "device.endFrame"}, kPresent, kEndOfFrame,
                         {"device.resetFrameStats"}});
  // The whole list is compared, so an added, missing or moved call fails here. The frame is ended
  // before it is presented, and the device statistics are reset after the end-of-frame work.
  EXPECT_EQ(fixture_.Tick(), expected);
  EXPECT_EQ(GetFrameCounter(), 1);
  EXPECT_FALSE(IsFrameTickActive());
  // The present at the end of the tick used up the drawn frame; without a present the flag would
  // stay set.
  EXPECT_FALSE(IsFrameDrawn());
}

TEST_F(FrameTickTest, ADeviceThatPresentsAtTheNextTickPresentsTheLastFrameFirst) {
  script_.presentPoint = kPresentAtNextTick;
  script_.fixedStepsPerTick = 0;
  Calls first = fixture_.Tick();
  // Nothing drawn yet: no present at the start, and none at the end.
  ASSERT_GE(first.size(), 3u);
  // Index 2 follows the job collection and the cursor query, the place where a present would
  // start. With no frame drawn yet, only the statistics reset is left there.
  EXPECT_EQ(first[2], "device.resetFrameStats");
  EXPECT_EQ(std::count(first.begin(), first.end(), "device.present"), 0);
  EXPECT_EQ(first.back(), "memory.frameMaintenance");
  // This flag carries over to the next tick and makes it present first.
  EXPECT_TRUE(IsFrameDrawn());

  Calls second = fixture_.Tick();
  // Six calls: the two that open the tick, the three of a present and the statistics reset.
  Calls start(second.begin(), second.begin() + 6);
  EXPECT_EQ(start, (Calls{"procedural.collectFinishedJobs(false)", "display.readCursor", "presentHook(1)",
                          "device.present", "presentHook(0)", "device.resetFrameStats"}));
  // The only present shows the previous frame; the one drawn in this tick waits for the next.
  EXPECT_EQ(std::count(second.begin(), second.end(), "device.present"), 1);

  // A pending present is made at the end of the tick as well.
  SetPresentPending(true);
  Calls third = fixture_.Tick();
  // One present at the start for the second tick's frame, and one at the end for the pending
  // request.
  EXPECT_EQ(std::count(third.begin(), third.end(), "device.present"), 2);
  EXPECT_FALSE(IsPresentPending());
}

TEST_F(FrameTickTest, AReenteredTickIsReportedAndDoesNothing) {
  ReportCapture reports;
  // Picks a call in the middle of the frame, so the hook's inner tick starts while the outer one
  // is active.
  script_.hookAfter = "mesh.frameHook";
  // The hook is a plain function pointer, so the lambda cannot capture. The refused tick still
  // returns true. Had it run a frame, it would have recorded mesh.frameHook and entered this hook
  // again.
  script_.hook = [] { EXPECT_TRUE(FrameTick(false)); };
  Calls calls = fixture_.Tick();
  // An assertion, because the next line reads the first report.
  ASSERT_EQ(reports.CountContaining(kFrameTickReentered), 1u);
  EXPECT_EQ(reports.Reports()[0].flags, kReportError);
  // The inner call added nothing: the outer frame ran exactly once.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "procedural.collectFinishedJobs(false)"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "mesh.frameHook"), 1);
  EXPECT_EQ(GetFrameCounter(), 1);
  EXPECT_FALSE(IsFrameTickActive());
}

TEST_F(FrameTickTest, WindowlessRunsEverySimulationStepButNoMouseTestRenderingOrPresent) {
  Calls calls = fixture_.Tick(/*windowless=*/true);
  // Built from the windowed lists with the cursor query filtered out, so a change to those lists
  // carries over to this test.
  Calls expected;
  for (const Calls& part : {kBeforeFixedSteps, FixedStep(true), FixedStep(false), kAfterFixedSteps}) {
    for (const std::string& call : part)
      if (call != "display.readCursor") expected.push_back(call);
  }
  // The timers and the capture step still run without a window, but there is no device.endFrame
  // and no present between them and the end of the frame.
  expected.insert(expected.end(), {"timers.fire(32)", "capture.runCaptureStep"});
  expected.insert(expected.end(), kEndOfFrame.begin(), kEndOfFrame.end());
  expected.push_back("device.resetFrameStats");
  EXPECT_EQ(calls, expected);
  // The count survives the tick because only a present starts the totals again.
  EXPECT_EQ(GetFrameProfileTotals().fixedStepCount, 2);
}

TEST_F(FrameTickTest, WithoutAFixedStepDueNoFixedStepWorkRuns) {
  // The first stepFixed query answers false, so the body of the step loop is never entered.
  script_.fixedStepsPerTick = 0;
  Calls calls = fixture_.Tick(/*windowless=*/true);
  for (const char* call : {"physics.beginFixedSteps", "audio.fixedUpdate", "behaviours.runFixedUpdate",
                           "animation.fixedPassA", "physics.simulateFixedStep", "animation.fixedPassB",
                           "timers.fire(1)"}) {
    EXPECT_FALSE(Contains(calls, call)) << call;
  }
  // Only the per-frame clip-player pass is left.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "animation.clipPlayersPass"), 1);
  // Ending the fixed steps does not depend on one having run, unlike beginning them.
  EXPECT_TRUE(Contains(calls, "physics.endFixedSteps"));
  EXPECT_EQ(GetFrameProfileTotals().fixedStepCount, 0);
}

TEST_F(FrameTickTest, WhileNotPlayingOnlyThePlayIndependentStepsRun) {
  // Undoes what the fixture's constructor set; its destructor switches playing off in any case.
  SetRuntimePlaying(false);
  Calls calls = fixture_.Tick(/*windowless=*/true);
  for (const char* call :
       {"input.updateAxes", "physics.beginFixedSteps", "audio.fixedUpdate", "behaviours.runFixedUpdate",
        "animation.clipPlayersPass", "timers.fire(1)", "physics.endFixedSteps", "script.invokeFrameMethod(1,1)",
        "animation.framePassC", "network.frameUpdate", "physics.preRenderPass"}) {
    EXPECT_FALSE(Contains(calls, call)) << call;
  }
  // Calls from the same subsystem can differ: timers.fire(4) runs here, while timers.fire(1),
  // which belongs to a fixed step, does not.
  for (const char* call : {"timers.fire(4)", "behaviours.runUpdate", "behaviours.runLateUpdate", "audio.update",
                           "particles.updateSystems", "mesh.skinnedMeshPreRenderPass(1)"}) {
    EXPECT_TRUE(Contains(calls, call)) << call;
  }
  // The due steps are still taken (and counted), without their work.
  EXPECT_EQ(GetFrameProfileTotals().fixedStepCount, 2);
}

TEST_F(FrameTickTest, AnimationPassesNeedTheRegistryAndTimeThatMoves) {
  struct Case {
    bool registry;
    float fixedDelta;
    float frameDelta;
    bool fixedPasses;
    bool framePasses;
  };
  // Row by row: everything present; no registry, which stops both kinds of pass; a fixed delta of
  // 0, which stops only the fixed passes; a frame delta of 0, which stops only the frame passes.
  const Case cases[] = {
      {true, 0.02f, 0.016f, true, true},
      {false, 0.02f, 0.016f, false, false},
      {true, 0.0f, 0.016f, false, true},
      {true, 0.02f, 0.0f, true, false},
  };
  // The cases share one script, so each sets all three answers. Two steps are due by default,
  // which gives the clip players 2 + 1 = 3 runs in each case.
  for (const Case& c : cases) {
    script_.animationRegistry = c.registry;
    script_.fixedDelta = c.fixedDelta;
    script_.frameDelta = c.frameDelta;
    Calls calls = fixture_.Tick(true);
    EXPECT_EQ(Contains(calls, "animation.fixedPassA"), c.fixedPasses);
    EXPECT_EQ(Contains(calls, "animation.fixedPassB"), c.fixedPasses);
    EXPECT_EQ(Contains(calls, "animation.framePassC"), c.framePasses);
    EXPECT_EQ(Contains(calls, "animation.framePassD"), c.framePasses);
    // The clip players run once per fixed step and once per frame regardless.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "animation.clipPlayersPass"), 3);
  }
}

TEST_F(FrameTickTest, TheScriptCallCarriesTheGuiFlagAndThePhysicsHearsOnlyOfStoppedTime) {
  script_.guiInputFlag = false;
  // The default of 0 would bring the notification, as the full frame's list shows.
  script_.timeScale = 1.0f;
  Calls calls = fixture_.Tick(true);
  EXPECT_TRUE(Contains(calls, "script.invokeFrameMethod(0,1)"));
  EXPECT_FALSE(Contains(calls, "physics.timeScaleNotification"));
}

TEST_F(FrameTickTest, TheFrameStateIsClearedOnlyWhenATextFieldTookTheKeyboard) {
  struct Case {
    bool before;
    bool after;
    bool cleared;
  };
  // Only the change from no focus to focus within one tick clears the state. Focus held
  // throughout, never taken or given up during the tick does not.
  for (const Case& c : {Case{false, true, true}, Case{true, true, false}, Case{false, false, false},
                        Case{true, false, false}}) {
    script_.textFocusAnswers = {c.before, c.after};
    // Without the rewind the queries would run past the list and get its last answer each time:
    // {true, false} would read as false, false and its case would test nothing.
    script_.textFocusQueries = 0;
    Calls calls = fixture_.Tick(true);
    EXPECT_EQ(Contains(calls, "input.clearFrameState"), c.cleared) << c.before << " " << c.after;
  }
}

TEST_F(FrameTickTest, AnInvalidDeviceIsReportedAndItsStepsAreSkipped) {
  ReportCapture reports;
  // The device still exists, which is what sets this apart from having no device at all.
  script_.deviceValid = false;
  Calls calls = fixture_.Tick();
  ASSERT_EQ(reports.CountContaining(kFrameDeviceInvalid), 1u);
  EXPECT_EQ(reports.Reports()[0].flags, kReportLog);
  for (const char* call : {"physics.preRenderPass", "mesh.skinnedMeshPreRenderPass(1)",
                           "textures.updatePlayingVideoTextures", "render.renderTargetCameras",
                           "render.renderScreenCameras", "gui.runRepaintPass", "cursor.drawSoftwareCursor"}) {
    // The first three of these come before device.beginFrame in a full frame, so validity governs
    // preparation steps as well as the drawing.
    EXPECT_FALSE(Contains(calls, call)) << call;
  }
  auto begin = std::find(calls.begin(), calls.end(), "device.beginFrame");
  ASSERT_NE(begin, calls.end());
  // The loss handling stands where the cameras, the GUI and the cursor would be drawn, and the
  // tick goes on with its timers right after it.
  EXPECT_EQ(*(begin + 1), "device.handleDeviceLoss");
  EXPECT_EQ(*(begin + 2), "timers.fire(32)");
  // The frame is still ended and presented.
  EXPECT_TRUE(Contains(calls, "device.endFrame"));
  EXPECT_TRUE(Contains(calls, "device.present"));
  EXPECT_FALSE(IsFrameDrawn());
}

TEST_F(FrameTickTest, AFrameAlreadyBegunIsNotBegunAgainAndNoDeviceDrawsNothing) {
  // Set before the tick, as if a frame had been begun elsewhere. Drawing goes ahead inside it.
  script_.insideFrame = true;
  Calls calls = fixture_.Tick();
  EXPECT_FALSE(Contains(calls, "device.beginFrame"));
  EXPECT_TRUE(Contains(calls, "render.renderScreenCameras"));

  script_.deviceExists = false;
  // Also invalid, to show that existence is asked first: a missing device brings no report of an
  // invalid one.
  script_.deviceValid = false;
  ReportCapture reports;
  calls = fixture_.Tick();
  EXPECT_FALSE(Contains(calls, "device.beginFrame"));
  EXPECT_FALSE(Contains(calls, "render.renderScreenCameras"));
  EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(FrameTickTest, NothingIsPresentedOnceTheWindowIsGone) {
  // The tick is still asked for with a window, so the frame is drawn and only the present drops
  // out.
  GetPlatformDisplayManager()->SetWindow(nullptr);
  Calls calls = fixture_.Tick();
  EXPECT_FALSE(Contains(calls, "device.present"));
  EXPECT_FALSE(Contains(calls, "presentHook(1)"));
  // The frame stays drawn and the totals are kept.
  EXPECT_TRUE(IsFrameDrawn());
  EXPECT_EQ(GetFrameProfileTotals().fixedStepCount, 2);
}

TEST_F(FrameTickTest, PresentWithDelayFollowsThePresentTiming) {
  struct Case {
    int32_t timing;
    bool pending;
    bool presents;
  };
  // Timing 0 presents only what is pending, 1 presents either way, and 2 and -1 present nothing
  // even when a present is pending. The pending flag is cleared in each case.
  for (const Case& c : {Case{0, false, false}, Case{0, true, true}, Case{1, false, true}, Case{1, true, true},
                        Case{2, true, false}, Case{-1, true, false}}) {
    // Emptied by hand, since no Tick call does it here.
    script_.calls.clear();
    SetPresentPending(c.pending);
    PresentWithDelay(c.timing);
    EXPECT_EQ(Contains(script_.calls, "device.present"), c.presents) << c.timing << " " << c.pending;
    EXPECT_FALSE(IsPresentPending());
  }
}

TEST_F(FrameTickTest, APresentStartsTheProfilingTotalsAgain) {
  // Windowless, so the tick makes no present of its own and the count of 2 is still there to be
  // reset.
  fixture_.Tick(true);
  EXPECT_EQ(GetFrameProfileTotals().fixedStepCount, 2);
  PresentFrame();
  const FrameProfileTotals& totals = GetFrameProfileTotals();
  EXPECT_EQ(totals.fixedStepCount, 0);
  // One sum covers the other seven totals named here; a new total has to be added to it to be
  // checked.
  EXPECT_EQ(totals.fixedBehaviours + totals.physicsSimulation + totals.behaviours + totals.scheduledCalls +
                totals.preRenderMeshes + totals.animation + totals.rendering,
            0u);
}

TEST_F(FrameTickTest, TheMouseIsInsideOnlyOverTheClientAreaOfTheDisplayWindow) {
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  // The edge cases below rely on this size: x = 319 and y = 239 are the last positions inside, 320
  // and 240 the first outside.
  ASSERT_EQ(display->GetWidth(), 320);
  ASSERT_EQ(display->GetHeight(), 240);
  struct Case {
    bool readable;
    WindowHandle window;
    int32_t x;
    int32_t y;
    bool inside;
  };
  // A failed cursor query, another window or no window counts as outside, even at a position that
  // would lie within the area.
  const Case cases[] = {
      {true, FakeWindow(), 0, 0, true},
      {true, FakeWindow(), 319, 239, true},
      {true, FakeWindow(), 320, 10, false},
      {true, FakeWindow(), 10, 240, false},
      {true, FakeWindow(), -1, 10, false},
      {true, FakeWindow(0x2000), 10, 10, false},  // another window
      {true, nullptr, 10, 10, false},
      {false, FakeWindow(), 10, 10, false},
  };
  for (const Case& c : cases) {
    script_.cursorReadable = c.readable;
    script_.cursorWindow = c.window;
    script_.cursorX = c.x;
    script_.cursorY = c.y;
    // Starts from the opposite answer, so an update that left the flag alone would fail in each
    // case.
    display->SetMouseInsideWindow(!c.inside);
    UpdateMouseInsideWindow();
    EXPECT_EQ(display->IsMouseInsideWindow(), c.inside) << c.x << "," << c.y;
  }
}

TEST_F(FrameTickTest, PausedRepaintDrawsTheCamerasAndTheGui) {
  RenderPausedFrameContent();
  // The exact list also shows what a paused repaint leaves out: beginning or ending a frame, the
  // software cursor, the present and the simulation.
  EXPECT_EQ(script_.calls,
            (Calls{"render.renderTargetCameras", "render.renderScreenCameras", "gui.runRepaintPass"}));
}

}  // namespace

}  // namespace frame_tick_tests
