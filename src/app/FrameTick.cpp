/*
 * Runs one frame of the player: the tick takes input, fixed steps, scripts, animation, particles,
 * rendering and presenting through a set order of optional service functions, and a function that
 * is not installed is skipped. The steps share gState, which carries the drawn mark, the present
 * request and the profiling totals from one tick to the next. Rendering sets the drawn mark;
 * presenting clears it together with the totals. The state is plain unsynchronised data, so ticks
 * and accessors belong on one thread. Installation connects the tick to the message loop, the main
 * window, the pause machine and level loading.
 */
#include "app/FrameTick.h"

#include <cmath>

#include "app/ApplicationMessages.h"
#include "app/display/PlatformDisplayManager.h"
#include "app/FrameTickServices.h"
#include "app/levels/LevelLoadState.h"
#include "app/PauseState.h"
#include "app/settings/QualityLevelManager.h"
#include "app/window/MainMessageLoop.h"
#include "app/window/MainWindow.h"
#include "core/log/Log.h"
#include "core/math/RandomGeneratorStates.h"
#include "core/objects/RuntimePlayState.h"
#include "core/objects/TimerScheduler.h"
#include "core/time/FrameRateLimit.h"
#include "core/time/FrameTimeManager.h"
#include "core/time/HighResTimer.h"
#include "texture/StreamingTexture.h"

namespace orrery {

namespace {

struct FrameTickState {
  bool frameTickActive = false;
  // Set by RenderFrame and cleared by PresentFrame, so the present at the start of a tick is
  // skipped when nothing was drawn since the last one.
  bool frameDrawn = false;
  // Asks a device that presents at the next tick to present in this one instead. PresentWithDelay
  // uses the request up.
  bool presentPending = false;
  PresentHook presentHook = nullptr;
  int32_t targetFrameRate = 0;
  int32_t deviceVSyncLimit = 0;
  int32_t frameCounter = 0;
  FrameProfileTotals totals;
};

FrameTickState gState;

// Adds the time of a step to one of the profiling totals.
class StepTimer {
 public:
  explicit StepTimer(uint64_t& total) : total_(total), start_(HighResTimer::Now()) {}
  ~StepTimer() { total_ += HighResTimer::Now() - start_; }
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

 private:
  // Refers into gState.totals, so the destructor adds to whatever the field holds by then, even if
  // PresentFrame reset the totals in between.
  uint64_t& total_;
  uint64_t start_;
};

// A step whose subsystem has not installed it is skipped.
template <class Function, class... Arguments>
void Call(Function* function, Arguments... arguments) {
  if (function != nullptr) function(arguments...);
}

// The fallback decides what a missing service means: an absent device query reads as no device, an
// absent time scale as 1.
template <class Result>
Result Ask(Result (*query)(), Result whenEmpty) {
  return query != nullptr ? query() : whenEmpty;
}

void MarkFrameTimePauseChange() {
  if (FrameTimeManager* time = GetFrameTimeManager()) time->MarkPauseChange();
}

// Asked afresh at each use, so a device that becomes invalid in mid-tick stops the later steps
// that need it.
bool DeviceValid(const FrameTickServices& services) { return Ask(services.device.isValid, false); }

int32_t CurrentVSyncCount() {
  const QualityLevelManager* levels = GetQualityLevels();
  return levels != nullptr ? levels->GetCurrentLevel().vSyncCount : 0;
}

// The animation passes run only while the registry exists and time moves.
bool AnimationRuns(const FrameTickServices& services, float delta) {
  return Ask(services.animation.hasRegistry, false) && delta != 0.0f;
}

// Runs until stepFixed returns false. If it returns true three times during play, beginFixedSteps
// is called once, the simulation three times, and fixedStepCount becomes 3. Outside play the steps
// are still taken and counted, but nothing is simulated.
void RunFixedStepLoop(const FrameTickServices& services) {
  FrameProfileTotals& totals = gState.totals;
  int32_t count = 0;
  while (Ask(services.time.stepFixed, false)) {
    if (IsRuntimePlaying()) {
      if (count == 0) Call(services.physics.beginFixedSteps);
      Call(services.audio.fixedUpdate);
      {
        StepTimer timer(totals.fixedBehaviours);
        Call(services.behaviours.runFixedUpdate);
      }
      // Worked out after the fixed behaviours, so a delta they change counts in this same step,
      // and kept so that passes A and B either both run or both stay out.
      const bool animate = AnimationRuns(services, Ask(services.time.fixedDelta, 0.0f));
      if (animate) Call(services.animation.fixedPassA);
      {
        StepTimer timer(totals.animation);
        Call(services.animation.clipPlayersPass);
      }
      {
        StepTimer timer(totals.physicsSimulation);
        Call(services.physics.simulateFixedStep);
      }
      if (animate) Call(services.animation.fixedPassB);
      {
        StepTimer timer(totals.scheduledCalls);
        Call(services.timers.fire, kTimerStageFixedStep);
      }
    }
    ++count;
  }
  // Assigned, not added like the times: it holds the steps of the latest tick alone.
  totals.fixedStepCount = count;
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame

bool FrameTick(bool windowless) {
  // 1. A handler that runs inside the tick must not start another frame.
  if (gState.frameTickActive) {
    ReportError(kFrameTickReentered, 0, __FILE__, __LINE__, kReportError);
    return true;
  }
  // Cleared only at the end of the function. A new early return between here and there must clear
  // it too, or each later tick would be turned away as re-entered.
  gState.frameTickActive = true;
  const FrameTickServices& services = GetFrameTickServices();
  FrameProfileTotals& totals = gState.totals;

  // 2. Finished procedural-material generation, without waiting.
  Call(services.procedural.collectFinishedJobs, false);
  // 3.
  if (!windowless) UpdateMouseInsideWindow();
  // 4, 5. A device that presents at the start of the next tick presents the
  // previous frame now.
  const int32_t presentTiming = Ask(services.device.presentPoint, 0);
  // The timing was read once and also serves steps 29 and 31, so one tick never mixes two timings.
  // With kPresentAtNextTick, tick 1 draws and tick 2 presents that picture here before drawing its
  // own.
  if (presentTiming == kPresentAtNextTick) {
    if (!windowless && gState.frameDrawn) PresentFrame();
    Call(services.device.resetFrameStats);
  }
  // 6.
  FrameRateLimit();
  // 7, 8. Content loading.
  Call(services.objectStore.serviceStreamedArchives);
  Call(services.loader.frameUpdate);
  // 9. Per-frame ageing passes.
  Call(services.visibility.frameStatePass);
  Call(services.textures.ageTemporaryRenderTargets);
  Call(services.gui.ageTextureCache);
  Call(services.gui.ageTextLayoutCache);
  // 10, 11.
  if (IsRuntimePlaying()) Call(services.input.updateAxes);
  {
    StepTimer timer(totals.scheduledCalls);
    Call(services.timers.fire, kTimerStageAfterInput);
  }
  // 12.
  if (std::fabs(Ask(services.time.timeScale, 1.0f) - kPhysicsTimeScaleReference) <= kPhysicsTimeScaleTolerance) {
    Call(services.physics.timeScaleNotification);
  }
  // 13, 14. The fixed steps that the frame time has run ahead of.
  RunFixedStepLoop(services);
  // Called once per tick during play, even when the loop above took no step.
  if (IsRuntimePlaying()) Call(services.physics.endFixedSteps);
  // 15-17. GUI input, then the script manager's per-frame call.
  const bool wasTextFocused = Ask(services.input.isTextFieldFocused, false);
  // The focus is sampled before this pass so that step 30 can tell a field that gained it during
  // the frame from one that already had it.
  Call(services.gui.runInputPass);
  if (IsRuntimePlaying() && services.script.invokeFrameMethod != nullptr) {
    services.script.invokeFrameMethod(Ask(services.gui.inputStateFlag, false) ? 1 : 0, 1);
  }
  // 18.
  Call(services.mesh.frameHook);
  // 19.
  {
    StepTimer timer(totals.behaviours);
    Call(services.behaviours.runUpdate);
  }
  {
    StepTimer timer(totals.scheduledCalls);
    Call(services.timers.fire, kTimerStageFrame);
  }
  // 20.
  if (IsRuntimePlaying()) {
    // Decided once for passes C and D. The clip players between them run whatever the delta is.
    const bool animate = AnimationRuns(services, Ask(services.time.frameDelta, 0.0f));
    {
      StepTimer timer(totals.animation);
      if (animate) Call(services.animation.framePassC);
      Call(services.animation.clipPlayersPass);
    }
    if (animate) Call(services.animation.framePassD);
    Call(services.network.frameUpdate);
  }
  // 21.
  Call(services.particles.updateSystems);
  // 22.
  {
    StepTimer timer(totals.behaviours);
    Call(services.behaviours.runLateUpdate);
  }
  {
    StepTimer timer(totals.scheduledCalls);
    // Fires the same stage a second time in this tick, now that the late update has run.
    Call(services.timers.fire, kTimerStageFrame);
  }
  // 23.
  Call(services.audio.update);
  Call(services.particles.updateLegacyEmitters);
  // 24.
  if (IsRuntimePlaying() && DeviceValid(services)) Call(services.physics.preRenderPass);
  // 25.
  Call(services.particles.updateVisibility);
  Call(services.render.runRendererPreRenderPass);
  // 26.
  if (DeviceValid(services)) {
    StepTimer timer(totals.preRenderMeshes);
    Call(services.mesh.skinnedMeshPreRenderPass, 1);
  }
  // 27.
  Call(services.behaviours.runPreRenderUpdate);
  // 28.
  if (DeviceValid(services)) Call(services.textures.updatePlayingVideoTextures);
  // 29. Rendering.
  {
    StepTimer timer(totals.rendering);
    if (!windowless) RenderFrame();
    // This stage and the capture step also run in windowless mode, where nothing is rendered. With
    // a window, capture comes before endFrame and the present.
    Call(services.timers.fire, kTimerStageAfterRender);
    Call(services.capture.runCaptureStep);
    if (!windowless) {
      Call(services.device.endFrame);
      PresentWithDelay(presentTiming);
    }
  }
  // 30. End of frame.
  Call(services.visibility.endFramePass);
  Call(services.display.applyPendingRequests);
  Call(services.input.endFrame);
  // Raised near the end, so code running inside the very first tick still reads 0.
  ++gState.frameCounter;
  // A text field that took the keyboard during this frame starts with a
  // clean input frame.
  if (Ask(services.input.isTextFieldFocused, false) && !wasTextFocused) Call(services.input.clearFrameState);
  Call(services.memory.frameMaintenance);
  // 31.
  if (presentTiming == kPresentAtEndOfTick) Call(services.device.resetFrameStats);
  // 32.
  gState.frameTickActive = false;
  return true;
}

// ---------------------------------------------------------------------------
// Frame rate

void FrameRateLimit() {
  const FrameTickServices& services = GetFrameTickServices();
  const int32_t vSync = CurrentVSyncCount();
  const PlatformDisplayManager* display = GetPlatformDisplayManager();
  const bool fullScreen = display != nullptr && display->IsFullScreen();
  const int32_t honoured = HonouredVSyncCount(gState.deviceVSyncLimit, fullScreen,
                                              Ask(services.device.kind, kRendererNone));
  // The target rate comes from the quality level's own count; the honoured count only helps decide
  // whether the processor has to limit at all.
  if (AppliesCpuFrameRateLimit(vSync, honoured)) Call(services.time.limitFrameRate, ComputeTargetFrameRate(vSync));
  // Follows the limiter and runs whether or not a limit applied, since every tick needs its time
  // update.
  Call(services.time.update);
}

// Without a display manager the refresh rate is passed on as 0.
float ComputeTargetFrameRate(int32_t vSyncCount) {
  const PlatformDisplayManager* display = GetPlatformDisplayManager();
  const float refresh = display != nullptr ? static_cast<float>(display->GetCurrentResolution().refreshRate) : 0.0f;
  return ChooseFrameRateLimit(vSyncCount, gState.targetFrameRate, refresh);
}

// ---------------------------------------------------------------------------
// Rendering and presenting

void RenderFrame() {
  const FrameTickServices& services = GetFrameTickServices();
  if (!Ask(services.device.exists, false)) return;
  if (!Ask(services.device.isInsideFrame, false)) Call(services.device.beginFrame);
  // Checked after beginFrame, so a device that turns out invalid while the frame is opened is
  // dealt with before any drawing. The early return leaves the drawn mark unset for this picture.
  if (!DeviceValid(services)) {
    ReportError(kFrameDeviceInvalid, 0, __FILE__, __LINE__, kReportLog);
    Call(services.device.handleDeviceLoss);
    return;
  }
  RenderPausedFrameContent();
  Call(services.cursor.drawSoftwareCursor);
  gState.frameDrawn = true;
}

// Only draws: the caller must have an open frame on a valid device. RenderFrame uses it, and the
// main window gets it as a hook. The GUI repaint comes last so that it lies over the cameras'
// output.
void RenderPausedFrameContent() {
  const FrameTickServices& services = GetFrameTickServices();
  Call(services.render.renderTargetCameras);
  Call(services.render.renderScreenCameras);
  Call(services.gui.runRepaintPass);
}

// Without a window it returns at once and leaves the drawn mark and the totals as they were.
void PresentFrame() {
  const PlatformDisplayManager* display = GetPlatformDisplayManager();
  if (display == nullptr || display->GetWindow() == nullptr) return;
  // The hook brackets the present: 1 before it, 0 after it.
  if (gState.presentHook != nullptr) gState.presentHook(1);
  Call(GetFrameTickServices().device.present);
  gState.frameDrawn = false;
  if (gState.presentHook != nullptr) gState.presentHook(0);
  // The times therefore add up from one present to the next, over several ticks if some of them
  // did not present.
  gState.totals = FrameProfileTotals();
}

// A pending request makes a next-tick device present now; PresentFrame then clears the drawn mark,
// so the following tick does not present the same picture again. The request is dropped here under
// either timing.
void PresentWithDelay(int32_t presentTiming) {
  if (presentTiming == kPresentAtEndOfTick || (presentTiming == kPresentAtNextTick && gState.presentPending)) {
    PresentFrame();
  }
  gState.presentPending = false;
}

void UpdateMouseInsideWindow() {
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  if (display == nullptr) return;
  bool inside = false;
  WindowHandle window = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  const auto readCursor = GetFrameTickServices().display.readCursor;
  if (readCursor != nullptr && readCursor(window, x, y) && window != nullptr && window == display->GetWindow()) {
    // The upper edges are exclusive: at a width of 800, x = 799 is inside and x = 800 is outside.
    // A failed read or a cursor over another window leaves the result false.
    inside = x >= 0 && y >= 0 && x < display->GetWidth() && y < display->GetHeight();
  }
  display->SetMouseInsideWindow(inside);
}

// ---------------------------------------------------------------------------
// Values

int32_t GetTargetFrameRate() { return gState.targetFrameRate; }
void SetTargetFrameRate(int32_t rate) { gState.targetFrameRate = rate; }
int32_t GetDeviceVSyncLimit() { return gState.deviceVSyncLimit; }
void SetDeviceVSyncLimit(int32_t count) { gState.deviceVSyncLimit = count; }
bool IsPresentPending() { return gState.presentPending; }
void SetPresentPending(bool pending) { gState.presentPending = pending; }
void SetPresentHook(PresentHook hook) { gState.presentHook = hook; }
bool IsFrameDrawn() { return gState.frameDrawn; }
bool IsFrameTickActive() { return gState.frameTickActive; }
int32_t GetFrameCounter() { return gState.frameCounter; }
const FrameProfileTotals& GetFrameProfileTotals() { return gState.totals; }

// Drops the present hook, the rate settings and the re-entry mark as well, so it must not be
// called from inside a tick.
void ResetFrameTickState() { gState = FrameTickState(); }

void InstallFrameTick() {
  // The loop and window hooks start from defaults, so earlier values are not carried over.
  MessageLoopHooks loop;
  loop.frameTick = &FrameTick;
  SetMessageLoopHooks(loop);
  MainWindowHooks window;
  window.renderPausedFrameContent = &RenderPausedFrameContent;
  SetMainWindowHooks(window);
  // The pause machine's time and message steps (the sound and input steps
  // are installed by their own subsystems).
  PauseStateHooks pause = GetPauseStateHooks();
  pause.markPauseChange = &MarkFrameTimePauseChange;
  pause.broadcastPauseChanged = &BroadcastPauseChangedMessage;
  pause.broadcastFocusChanged = &BroadcastFocusChangedMessage;
  SetPauseStateHooks(pause);
  // Like the pause hooks, these are read, changed and written back, which keeps the entries other
  // subsystems installed before.
  LevelLoadHooks level = GetLevelLoadHooks();
  level.sendLevelLoadedMessage = &BroadcastLevelLoadedMessage;
  level.notifyVideoTexturesLevelChange = &PauseAllStreamingTextures;
  level.resetRandomGeneratorStates = &ResetRandomGeneratorStates;
  SetLevelLoadHooks(level);
}

}  // namespace orrery
