/*
 * Binds the frame tick to the subsystems through a table of plain function pointers. Small
 * adapters look up their manager or device on every call and forward to it, so the table needs no
 * refilling when one is created or destroyed later. Where a lookup yields null, a step does
 * nothing and a query gives a fixed neutral answer. One function gathers the adapters into the
 * default table; a single stored copy of it, built on first use, is what the getter hands out and
 * the setter overwrites.
 */
#include "app/FrameTickServices.h"

#include "animation/playback/ClipPlayerRegistry.h"
#include "procedural/JobManager.h"
#include "animation/driver/PoseDriverRegistry.h"

#include "app/levels/BackgroundLoader.h"
#include "app/display/PlatformDisplayManager.h"
#include "app/input/InputAxisManager.h"
#include "app/display/ScreenCapture.h"
#include "app/display/CursorManager.h"
#include "audio/SoundSystemManager.h"
#include "app/platform/MouseCursorQuery.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/BehaviourCallbackRegistry.h"
#include "core/objects/TimerScheduler.h"
#include "core/time/FrameTimeManager.h"
#include "gui/GuiBehaviours.h"
#include "gui/fonts/TextLayout.h"
#include "objectstore/content/StreamedArchiveReader.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/legacy/LegacyEmitter.h"
#include "mesh/ServiceSlots.h"
#include "mesh/SkinnedRendererComponent.h"
#include "physics/PhysicsWorld.h"
#include "render/RendererBase.h"
#include "render/RendererScene.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/ScriptFrameCalls.h"
#include "bindings/frame/BindingFrame.h"
#include "bindings/TerrainRenderersHelpers.h"
#include "texture/StreamingTexture.h"
#include "texture/TemporaryRenderTargetPool.h"
#include "network/peer/NetworkPeerManager.h"

namespace orrery {

namespace {

// --- Textures ---

void AgeTemporaryRenderTargets() {
  if (TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool()) pool->AgeFreeTextures();
}

// --- Frame time ---

void LimitFrameRate(float rate) {
  if (FrameTimeManager* time = GetFrameTimeManager()) time->LimitFrameRate(rate);
}

// Fixed and frame deltas read through the adapters below come from the same manager, so a pass
// that runs before this step still sees the previous frame's delta.
void UpdateFrameTime() {
  if (FrameTimeManager* time = GetFrameTimeManager()) time->Update();
}

// Without a time manager the answer is false, which ends the fixed-step loop; a constant true
// would never let it finish.
bool StepFixed() {
  FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr && time->StepFixed();
}

// The fallback is 1 and not 0, because a scale within 0.000001 of 0 counts as stopped time and is
// what makes the tick notify the physics world.
float TimeScale() {
  FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetTimeScale() : 1.0f;
}

// The pose drivers' fixed passes below also take their step from here; the fallback of 0 means no
// time passes.
float FixedDelta() {
  FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetFixedDelta() : 0.0f;
}

// Reads the delta of the current frame record, which stays the same for the whole frame once the
// time has been updated.
float FrameDelta() {
  FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetFrame().delta : 0.0f;
}

// --- Behaviours and scheduled calls ---

void RunRegistry(BehaviourCallbackRegistry* registry) {
  if (registry != nullptr) registry->Run();
}

// Each of these four fetches its registry at the moment it runs, and a registry that does not
// exist simply has no behaviours to call.
void RunFixedUpdate() { RunRegistry(GetFixedUpdateRegistry()); }
void RunUpdate() { RunRegistry(GetUpdateRegistry()); }
void RunLateUpdate() { RunRegistry(GetLateUpdateRegistry()); }
void RunPreRenderUpdate() { RunRegistry(GetPreRenderUpdateRegistry()); }

// The mask goes through unchanged; choosing the calls that are due for that stage is left to the
// scheduler.
void FireScheduledCalls(int32_t stageMask) {
  if (TimerScheduler* timers = GetTimerScheduler()) timers->Fire(stageMask);
}

// The table entry returns void, so the cast drops the answer on purpose. The memory manager is
// reached by reference, hence no null test.
void RunTemporaryAllocatorFrameMaintenance() { (void)GetMemoryManager().FrameMaintenance(); }

// --- Shell ---

void BackgroundLoaderFrameUpdate() {
  // Nothing was ever queued while the loader does not exist.
  if (HasBackgroundLoader()) GetBackgroundLoader().FrameUpdate();
}

void ApplyPendingDisplayRequests() {
  if (PlatformDisplayManager* display = GetPlatformDisplayManager()) display->ApplyPendingRequests();
}

void DrawSoftwareCursor() { GetCursorManager().DrawSoftwareCursor(); }

// --- Input ---

void UpdateInputAxes() {
  if (InputAxisManager* input = GetInputAxisManager()) input->UpdateAxes();
}

// With no input manager no text field can hold the keyboard, so the answer is false.
bool IsInputTextFieldFocused() {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr && input->IsTextFieldFocused();
}

void EndInputFrame() {
  if (InputAxisManager* input = GetInputAxisManager()) input->EndFrame();
}

void ClearInputFrameState() {
  if (InputAxisManager* input = GetInputAxisManager()) input->ClearFrameState();
}

// --- Device ---

bool DeviceExists() { return GetRenderDevice() != nullptr; }

// The fallback 0 equals kPresentAtNextTick. That is harmless without a device, since DevicePresent
// then does nothing either.
int32_t DevicePresentPoint() {
  RenderDevice* device = GetRenderDevice();
  return device != nullptr ? device->GetPresentPoint() : 0;
}

RendererKind DeviceKind() {
  RenderDevice* device = GetRenderDevice();
  return device != nullptr ? device->GetRendererKind() : kRendererNone;
}

// Without a device this and DeviceValid both answer false, so a caller must ask DeviceExists to
// tell a missing device from an invalid one.
bool DeviceInsideFrame() {
  RenderDevice* device = GetRenderDevice();
  return device != nullptr && device->IsInsideFrame();
}

bool DeviceValid() {
  RenderDevice* device = GetRenderDevice();
  return device != nullptr && device->IsDeviceValid();
}

// Neither this nor DeviceEndFrame checks the pairing; the caller asks DeviceInsideFrame first to
// avoid beginning a frame twice.
void DeviceBeginFrame() {
  if (RenderDevice* device = GetRenderDevice()) device->BeginFrame();
}

void DeviceEndFrame() {
  if (RenderDevice* device = GetRenderDevice()) device->EndFrame();
}

void DevicePresent() {
  if (RenderDevice* device = GetRenderDevice()) device->PresentFrame();
}

// The result of the loss handling is dropped because the table entry returns void, so the tick
// does not learn from this call whether the device came back.
void DeviceHandleLoss() {
  if (RenderDevice* device = GetRenderDevice()) (void)device->HandleDeviceLoss();
}

void DeviceResetFrameStats() {
  if (RenderDevice* device = GetRenderDevice()) device->ResetFrameStats();
}

// A function-local static is built at the first call, so the table is ready whichever of the
// getter and the setter comes first. The reference is mutable because the setter assigns through
// it.
FrameTickServices& CurrentServices() {
  static FrameTickServices services = MakeDefaultFrameTickServices();
  return services;
}

// --- Cameras ---

// The screen cameras draw into the window's client area: the registry's
// screen rectangle follows it (the device's target size without a display
// manager).
void SyncCameraScreenRect() {
  // Starting from 0 lets a missing display manager and a window without area take the same
  // fallback below.
  int32_t width = 0;
  int32_t height = 0;
  if (PlatformDisplayManager* display = GetPlatformDisplayManager()) {
    width = display->GetWidth();
    height = display->GetHeight();
  }
  RenderDevice* device = GetRenderDevice();
  // Both sizes are replaced together, so a window's width is never paired with the device's
  // height. A window of 800 by 0 with a target of 1024 by 768 gives 1024 by 768.
  if ((width <= 0 || height <= 0) && device != nullptr) {
    width = device->GetTargetWidth();
    height = device->GetTargetHeight();
  }
  // With no usable size from either source the registry keeps its last rectangle instead of
  // receiving an empty one.
  if (width <= 0 || height <= 0) return;
  CameraRegistry& registry = GetCameraRegistry();
  const Rect rect(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
  // The rectangle is set only when it differs, so a window that keeps its size does not trigger
  // the setter every frame.
  if (!(registry.GetScreenRect() == rect)) registry.SetScreenRect(rect);
}

// The screen rectangle is brought up to date here, ahead of both camera passes, so the target
// cameras and the screen cameras of a frame work with the same one.
void RenderTargetCamerasOfFrame() {
  SyncCameraScreenRect();
  GetCameraRegistry().RenderTargetCameras();
}

// Does not update the screen rectangle itself: it relies on RenderTargetCamerasOfFrame having run
// earlier in the frame. Called alone after a resize, it would draw with the old size.
void RenderScreenCamerasOfFrame() { GetCameraRegistry().RenderCameras(); }

// --- Physics ---

void PhysicsFixedStep() {
  if (PhysicsWorld* world = GetPhysicsWorld()) world->FixedStep();
}
void PhysicsBeginFixedSteps() {
  if (PhysicsWorld* world = GetPhysicsWorld()) world->BeginFixedSteps();
}
// Fills the endFixedSteps entry, so poses are interpolated after the fixed-step loop and not
// inside it.
void PhysicsInterpolatePoses() {
  if (PhysicsWorld* world = GetPhysicsWorld()) world->InterpolatePoses();
}
// Fills the timeScaleNotification entry: it is the physics world's share of a frame in which time
// stands still and no fixed step will run.
void PhysicsPausedStep() {
  if (PhysicsWorld* world = GetPhysicsWorld()) world->PausedStep();
}
// Cloth is stepped from the pre-render entry, once per frame, and not from the fixed step.
void PhysicsStepClothScenes() {
  if (PhysicsWorld* world = GetPhysicsWorld()) world->StepClothScenes();
}

// --- Animation ---

// The sound manager's passes (nothing before the global managers load).
void SoundUpdatePass() {
  if (SoundSystemManager* sound = GetSoundSystemManager()) sound->Update();
}
void SoundFixedUpdatePass() {
  if (SoundSystemManager* sound = GetSoundSystemManager()) sound->FixedUpdate();
}

// The same function serves the fixed steps and the frame, and it passes no delta, so the registry
// has to find the elapsed time by itself.
void ClipPlayersPass() {
  if (ClipPlayerRegistry* registry = GetClipPlayerRegistry()) registry->Update();
}

// Lets the tick skip the pose driver passes as a group; the four passes still test the registry
// themselves.
bool PoseDriversExist() { return GetPoseDriverRegistry() != nullptr; }
void PoseDriversAdvanceFixed() {
  if (PoseDriverRegistry* registry = GetPoseDriverRegistry()) registry->AdvanceFixed(FixedDelta());
}
// Uses the same fixed delta as PoseDriversAdvanceFixed, so both halves of a fixed step cover the
// same span of time.
void PoseDriversEvaluateFixed() {
  if (PoseDriverRegistry* registry = GetPoseDriverRegistry()) registry->EvaluateFixed(FixedDelta());
}
void PoseDriversAdvanceFrame() {
  if (PoseDriverRegistry* registry = GetPoseDriverRegistry()) registry->AdvanceFrame(FrameDelta());
}
void PoseDriversEvaluateFrame() {
  if (PoseDriverRegistry* registry = GetPoseDriverRegistry()) registry->EvaluateFrame(FrameDelta());
}

// --- Renderer scene ---

void AgeSceneVisibility() { GetRendererScene().AgeVisibility(); }
// Transient nodes last for one frame, so this must come after rendering; run earlier, it would
// drop them before they are drawn.
void ClearSceneTransientNodes() { GetRendererScene().ClearTransientNodes(); }

// --- Scripts ---

// Script delegates that other threads asked to call wait for the main
// thread; they run once a frame, before the scripts' own frame call. Terrain
// render objects released during a camera pass or by the collector go
// here too, outside every pass.
void InvokeScriptFrame(int32_t guiInputFlag, int32_t second) {
  RunQueuedScriptCallbacks();
  // Comes after the queued callbacks, so terrain objects that those callbacks release can go in
  // the same frame.
  ReleaseQueuedTerrainRenderObjects();
  InvokeEngineFrameMethod(guiInputFlag, second);
}

}  // namespace

// Starts from a table of null pointers, so an entry not assigned here is silently skipped by the
// tick. A new entry in the header needs a line here too; gui.ageTextureCache is the one left
// empty.
FrameTickServices MakeDefaultFrameTickServices() {
  FrameTickServices services;
  services.time.limitFrameRate = &LimitFrameRate;
  services.time.update = &UpdateFrameTime;
  services.time.stepFixed = &StepFixed;
  services.time.timeScale = &TimeScale;
  services.time.fixedDelta = &FixedDelta;
  services.time.frameDelta = &FrameDelta;

  services.behaviours.runFixedUpdate = &RunFixedUpdate;
  services.behaviours.runUpdate = &RunUpdate;
  services.behaviours.runLateUpdate = &RunLateUpdate;
  services.behaviours.runPreRenderUpdate = &RunPreRenderUpdate;
  services.timers.fire = &FireScheduledCalls;
  services.memory.frameMaintenance = &RunTemporaryAllocatorFrameMaintenance;

  services.loader.frameUpdate = &BackgroundLoaderFrameUpdate;
  // Functions whose signature already matches the entry, like this one and the next, are bound
  // directly without an adapter.
  services.network.frameUpdate = &UpdateNetworkManagers;
  services.objectStore.serviceStreamedArchives = &PollAllStreamedArchives;
  services.display.readCursor = &ReadCursorOverWindow;
  services.display.applyPendingRequests = &ApplyPendingDisplayRequests;
  services.cursor.drawSoftwareCursor = &DrawSoftwareCursor;
  services.input.updateAxes = &UpdateInputAxes;
  services.input.isTextFieldFocused = &IsInputTextFieldFocused;
  services.input.endFrame = &EndInputFrame;
  services.input.clearFrameState = &ClearInputFrameState;

  services.device.exists = &DeviceExists;
  services.device.presentPoint = &DevicePresentPoint;
  services.device.kind = &DeviceKind;
  services.device.isInsideFrame = &DeviceInsideFrame;
  services.device.isValid = &DeviceValid;
  services.device.beginFrame = &DeviceBeginFrame;
  services.device.endFrame = &DeviceEndFrame;
  services.device.present = &DevicePresent;
  services.device.handleDeviceLoss = &DeviceHandleLoss;
  services.device.resetFrameStats = &DeviceResetFrameStats;

  services.render.runRendererPreRenderPass = &ProcessPendingSceneRenderers;
  services.render.renderTargetCameras = &RenderTargetCamerasOfFrame;
  services.render.renderScreenCameras = &RenderScreenCamerasOfFrame;
  services.capture.runCaptureStep = &RunScreenCaptureStep;
  services.visibility.frameStatePass = &AgeSceneVisibility;
  services.textures.ageTemporaryRenderTargets = &AgeTemporaryRenderTargets;
  services.gui.ageTextLayoutCache = &AgeTextLayoutCache;
  services.gui.runInputPass = &RunGuiInputPass;
  services.gui.inputStateFlag = &GuiHadMouse;
  services.gui.runRepaintPass = &RunGuiRepaintPass;
  services.textures.updatePlayingVideoTextures = &UpdateAllStreamingTextures;
  services.visibility.endFramePass = &ClearSceneTransientNodes;
  // Collect is bound as a plain function pointer, so it has to stay a static member; the purge
  // choice comes from the caller.
  services.procedural.collectFinishedJobs = &JobManager::Collect;

  services.script.invokeFrameMethod = &InvokeScriptFrame;
  services.physics.beginFixedSteps = &PhysicsBeginFixedSteps;
  services.physics.simulateFixedStep = &PhysicsFixedStep;
  // The entry is named for its place in the frame and the function for its work; the same holds
  // for the two physics entries that follow.
  services.physics.endFixedSteps = &PhysicsInterpolatePoses;
  services.physics.timeScaleNotification = &PhysicsPausedStep;
  services.physics.preRenderPass = &PhysicsStepClothScenes;
  services.animation.clipPlayersPass = &ClipPlayersPass;
  services.animation.hasRegistry = &PoseDriversExist;
  services.animation.fixedPassA = &PoseDriversAdvanceFixed;
  services.animation.fixedPassB = &PoseDriversEvaluateFixed;
  services.animation.framePassC = &PoseDriversAdvanceFrame;
  services.animation.framePassD = &PoseDriversEvaluateFrame;
  services.mesh.frameHook = &RunFrameUpdateHook;
  services.mesh.skinnedMeshPreRenderPass = &RunSkinnedMeshPass;
  services.particles.updateSystems = &ParticleUpdatePass;
  services.audio.update = &SoundUpdatePass;
  services.audio.fixedUpdate = &SoundFixedUpdatePass;
  // This entry runs the particles' end pass, which is separate from the update pass bound to
  // updateSystems above.
  services.particles.updateVisibility = &ParticleEndPass;
  services.particles.updateLegacyEmitters = &UpdateLegacyEmitters;
  return services;
}

// The reference points at the live table, so a later SetFrameTickServices shows through it. Copy
// the table to keep the old entries, for example to restore them after a test.
const FrameTickServices& GetFrameTickServices() { return CurrentServices(); }

// Replaces every entry at once. Installing a fresh table with one entry filled would turn all
// other steps off, so begin with a copy of the current set.
void SetFrameTickServices(const FrameTickServices& services) { CurrentServices() = services; }

}  // namespace orrery
