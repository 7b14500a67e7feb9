/*
 * Builds a services table for the frame tick that does no real work: action entries append their
 * name, with any arguments, to the current TickScript, and query entries read their answers from
 * it, silently except for the cursor query. The fixture makes its own script the current one,
 * installs the table along with a fake display platform and window, and its Tick runs frames and
 * hands back the record. The script pointer is shared by the entries, so it must be set before the
 * first of them runs and stay set until the table is replaced.
 */
#include "FrameTickTestSupport.h"

namespace orrery::testing {

namespace {

// The lambdas below capture nothing and reach the test's script through this. The pointer is
// dereferenced unchecked, so a fixture must be alive.
TickScript& S() { return *CurrentTickScript(); }

// Lets a string literal be a template argument, which a pointer to a literal cannot be. N counts
// the closing null: "time.update" gives N = 12, and text stays a usable C string. The member has
// to remain public for the type to be allowed as a template parameter.
template <size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&source)[N]) {  // NOLINT: implicit on purpose
    for (size_t i = 0; i < N; ++i) text[i] = source[i];
  }
};

// An entry without arguments that records its name.
template <Name name>
void Recorded() {
  NoteTickCall(name.text);
}

}  // namespace

FrameTickServices RecordingFrameTickServices() {
  FrameTickServices s;
  // std::to_string writes six decimals, so a rate of 0 is recorded as
  // "time.limitFrameRate(0.000000)" and expected lists must spell it that way.
  s.time.limitFrameRate = [](float rate) { NoteTickCall("time.limitFrameRate(" + std::to_string(rate) + ")"); };
  s.time.update = &Recorded<"time.update">;
  // Not recorded, so expected lists never show it. With fixedStepsLeft at 2 the answers are true,
  // true, false, and the count rests at 0.
  s.time.stepFixed = [] {
    if (S().fixedStepsLeft <= 0) return false;
    --S().fixedStepsLeft;
    return true;
  };
  s.time.timeScale = [] { return S().timeScale; };
  s.time.fixedDelta = [] { return S().fixedDelta; };
  s.time.frameDelta = [] { return S().frameDelta; };

  s.behaviours.runFixedUpdate = &Recorded<"behaviours.runFixedUpdate">;
  s.behaviours.runUpdate = &Recorded<"behaviours.runUpdate">;
  s.behaviours.runLateUpdate = &Recorded<"behaviours.runLateUpdate">;
  s.behaviours.runPreRenderUpdate = &Recorded<"behaviours.runPreRenderUpdate">;
  s.timers.fire = [](int32_t stage) { NoteTickCall("timers.fire(" + std::to_string(stage) + ")"); };
  s.memory.frameMaintenance = &Recorded<"memory.frameMaintenance">;

  s.loader.frameUpdate = &Recorded<"loader.frameUpdate">;
  s.display.readCursor = [](WindowHandle& window, int32_t& x, int32_t& y) {
    NoteTickCall("display.readCursor");
    window = S().cursorWindow;
    x = S().cursorX;
    y = S().cursorY;
    return S().cursorReadable;
  };
  s.display.applyPendingRequests = &Recorded<"display.applyPendingRequests">;
  s.input.updateAxes = &Recorded<"input.updateAxes">;
  // With {false, true} the first query answers false and later ones true. The empty check must
  // come before size() - 1, which would wrap around for an empty list.
  s.input.isTextFieldFocused = [] {
    const std::vector<bool>& answers = S().textFocusAnswers;
    size_t index = static_cast<size_t>(S().textFocusQueries++);
    if (answers.empty()) return false;
    return answers[index < answers.size() ? index : answers.size() - 1];
  };
  s.input.endFrame = &Recorded<"input.endFrame">;
  s.input.clearFrameState = &Recorded<"input.clearFrameState">;
  s.cursor.drawSoftwareCursor = &Recorded<"cursor.drawSoftwareCursor">;
  s.capture.runCaptureStep = &Recorded<"capture.runCaptureStep">;
  s.objectStore.serviceStreamedArchives = &Recorded<"objectStore.serviceStreamedArchives">;

  s.device.exists = [] { return S().deviceExists; };
  s.device.presentPoint = [] { return S().presentPoint; };
  s.device.kind = [] { return S().deviceKind; };
  s.device.isInsideFrame = [] { return S().insideFrame; };
  s.device.isValid = [] { return S().deviceValid; };
  // Beginning and ending a frame also move the flag that isInsideFrame answers from, so later
  // queries in the same tick see the change.
  s.device.beginFrame = [] {
    NoteTickCall("device.beginFrame");
    S().insideFrame = true;
  };
  s.device.endFrame = [] {
    NoteTickCall("device.endFrame");
    S().insideFrame = false;
  };
  s.device.present = &Recorded<"device.present">;
  s.device.handleDeviceLoss = &Recorded<"device.handleDeviceLoss">;
  s.device.resetFrameStats = &Recorded<"device.resetFrameStats">;

  s.render.runRendererPreRenderPass = &Recorded<"render.runRendererPreRenderPass">;
  s.render.renderTargetCameras = &Recorded<"render.renderTargetCameras">;
  s.render.renderScreenCameras = &Recorded<"render.renderScreenCameras">;
  s.mesh.frameHook = &Recorded<"mesh.frameHook">;
  s.mesh.skinnedMeshPreRenderPass = [](int32_t mode) {
    NoteTickCall("mesh.skinnedMeshPreRenderPass(" + std::to_string(mode) + ")");
  };
  s.textures.ageTemporaryRenderTargets = &Recorded<"textures.ageTemporaryRenderTargets">;
  s.textures.updatePlayingVideoTextures = &Recorded<"textures.updatePlayingVideoTextures">;
  s.script.invokeFrameMethod = [](int32_t guiFlag, int32_t second) {
    NoteTickCall("script.invokeFrameMethod(" + std::to_string(guiFlag) + "," + std::to_string(second) + ")");
  };
  s.animation.hasRegistry = [] { return S().animationRegistry; };
  s.animation.fixedPassA = &Recorded<"animation.fixedPassA">;
  s.animation.fixedPassB = &Recorded<"animation.fixedPassB">;
  s.animation.framePassC = &Recorded<"animation.framePassC">;
  s.animation.framePassD = &Recorded<"animation.framePassD">;
  s.animation.clipPlayersPass = &Recorded<"animation.clipPlayersPass">;
  s.physics.timeScaleNotification = &Recorded<"physics.timeScaleNotification">;
  s.physics.beginFixedSteps = &Recorded<"physics.beginFixedSteps">;
  s.physics.simulateFixedStep = &Recorded<"physics.simulateFixedStep">;
  s.physics.endFixedSteps = &Recorded<"physics.endFixedSteps">;
  s.physics.preRenderPass = &Recorded<"physics.preRenderPass">;
  s.audio.fixedUpdate = &Recorded<"audio.fixedUpdate">;
  s.audio.update = &Recorded<"audio.update">;
  s.particles.updateSystems = &Recorded<"particles.updateSystems">;
  s.particles.updateLegacyEmitters = &Recorded<"particles.updateLegacyEmitters">;
  s.particles.updateVisibility = &Recorded<"particles.updateVisibility">;
  s.gui.ageTextureCache = &Recorded<"gui.ageTextureCache">;
  s.gui.ageTextLayoutCache = &Recorded<"gui.ageTextLayoutCache">;
  s.gui.runInputPass = &Recorded<"gui.runInputPass">;
  s.gui.inputStateFlag = [] { return S().guiInputFlag; };
  s.gui.runRepaintPass = &Recorded<"gui.runRepaintPass">;
  s.visibility.frameStatePass = &Recorded<"visibility.frameStatePass">;
  s.visibility.endFramePass = &Recorded<"visibility.endFramePass">;
  s.procedural.collectFinishedJobs = [](bool wait) {
    NoteTickCall(std::string("procedural.collectFinishedJobs(") + (wait ? "true" : "false") + ")");
  };
  s.network.frameUpdate = &Recorded<"network.frameUpdate">;
  return s;
}

FrameTickFixture::FrameTickFixture() {
  // Comes first because the entries installed below write through this pointer.
  CurrentTickScript() = &script;
  ResetFrameTickState();
  SetFrameTickServices(RecordingFrameTickServices());
  SetPresentHook([](int32_t before) { NoteTickCall(before != 0 ? "presentHook(1)" : "presentHook(0)"); });
  SetDisplayPlatform(&platform);
  CreatePlatformDisplayManager()->SetWindow(FakeWindow());
  SetRuntimePlaying(true);
}

FrameTickFixture::~FrameTickFixture() {
  SetRuntimePlaying(false);
  // The members outlive this body, so the manager is destroyed while its platform still exists.
  // The script pointer is cleared last, after the default services have replaced the entries that
  // dereference it.
  DestroyDisplayManager();
  SetDisplayPlatform(nullptr);
  SetFrameTickServices(MakeDefaultFrameTickServices());
  ResetFrameTickState();
  CurrentTickScript() = nullptr;
}

std::vector<std::string> FrameTickFixture::Tick(bool windowless, int32_t count) {
  // Emptied once per call, not per tick: with count 2 the result holds both frames' calls in a
  // row.
  script.calls.clear();
  for (int32_t i = 0; i < count; ++i) {
    // The steps are used up by each tick and need refilling. textFocusQueries is not rewound, so
    // later ticks go on from where the answers stood.
    script.fixedStepsLeft = script.fixedStepsPerTick;
    FrameTick(windowless);
  }
  // Returned as a copy, so a test can keep one tick's calls while it runs the next.
  return script.calls;
}

}  // namespace orrery::testing
