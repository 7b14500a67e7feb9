/*
 * Keeps the process's device pointers and turns command-line options and application settings into
 * one created device. ParseRendererOptions fills gOptions, and SelectAndCreateRenderDevice then
 * tries one kind after another through CreateQueuedRenderDevice, which uses the queued factory if
 * one is installed and the per-kind creators otherwise. The creators, the factory and the startup
 * environment must therefore be set before selection. Callers draw through the global device; a
 * second pointer holds the real device when one stands behind a queue, and the access scope,
 * plug-in events and state resets depend on that difference.
 */
#include "render/device/RenderDeviceFrontEnd.h"

#include <cstdio>

#include <atomic>

#include "core/log/Log.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"

namespace orrery {

namespace {

// Written as the global device is (see device_state::globalDevice).
std::atomic<RenderDevice*>& gGlobalDevice = device_state::globalDevice;
// Null until RecordRealRenderDevice stores a device; the access scope takes null to mean that no
// claim is needed.
std::atomic<RenderDevice*> gRealDevice{nullptr};
std::atomic<ThreadId> gOwnerThread{0};
std::atomic<int32_t> gThreadingMode{0};

// Plain data, unlike the atomics above, so options must be written before selection reads them, on
// the same thread or with other synchronization.
RendererOptions gOptions;

// Kinds index gCreators directly, so only kinds 0 to 15 can be registered; SetRenderDeviceCreator
// ignores others silently.
constexpr int32_t kCreatorSlots = 16;
RenderDeviceCreator gCreators[kCreatorSlots] = {};
QueuedRenderDeviceCreator gQueuedCreator = nullptr;

bool DefaultHasOption(const char*) { return false; }
bool DefaultNeitherModeOptionSet() { return true; }
const RendererAppSettings* DefaultAppSettings() { return nullptr; }
int32_t DefaultProcessorCount() { return GetProcessorCount(); }
void DefaultAppendLoaderError(const char* message) { ORRERY_ERROR(message); }

// With these defaults, a machine with 4 processors and no threading request gets a render thread:
// 4 >= 2, no mode option counts as set, and null settings do not object.
const RendererStartupEnvironment kDefaultEnvironment = {DefaultHasOption, DefaultNeitherModeOptionSet,
                                                        DefaultAppSettings, DefaultProcessorCount,
                                                        DefaultAppendLoaderError};
const RendererStartupEnvironment* gEnvironment = &kDefaultEnvironment;

// Read by the render thread for plug-in render events.
std::atomic<const GraphicsResourceHooks*> gResourceHooks{nullptr};

std::atomic<PluginDeviceEventHook> gPluginDeviceEventHook{nullptr};

// Asks for the real device because a plug-in may have changed graphics API state without the
// device knowing, which makes its cached state stale.
void ForgetRealDeviceState() {
  if (RenderDevice* device = GetRealRenderDevice()) device->ForgetCachedState();
}

}  // namespace

bool HasRenderDevice() { return GetRenderDevice() != nullptr; }
// Does not destroy the device stored before; that stays with the caller.
void SetRenderDevice(RenderDevice* device) { gGlobalDevice.store(device, std::memory_order_release); }

// The pointer is emptied before the device is destroyed, so new readers get null during teardown
// and a second call does nothing.
void DestroyRenderDevice() {
  RenderDevice* device = gGlobalDevice.exchange(nullptr, std::memory_order_acq_rel);
  if (device != nullptr) device->Destroy(true);
}

// Falls back to the global device when nothing is queued, whereas GetDeviceBehindQueue returns
// null in that case.
RenderDevice* GetRealRenderDevice() {
  RenderDevice* real = gRealDevice.load(std::memory_order_acquire);
  return real != nullptr ? real : GetRenderDevice();
}

RenderDevice* GetDeviceBehindQueue() { return gRealDevice.load(std::memory_order_acquire); }

void RecordRealRenderDevice(RenderDevice* device) {
  // The owner is written first and published by the release store below: a thread that acquires
  // the new device pointer also sees its owner. Swapping the two would let the access scope
  // compare against an old owner.
  gOwnerThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
  gRealDevice.store(device, std::memory_order_release);
}

void SetWorldMatrixOnDevice(const float world[16], int32_t transformType) {
  if (RenderDevice* device = GetRenderDevice()) device->SetWorldMatrixAndType(world, transformType);
}

void RecordRenderThreadOwner() { gOwnerThread.store(GetCurrentThreadId(), std::memory_order_release); }
ThreadId GetRenderThreadOwner() { return gOwnerThread.load(std::memory_order_acquire); }

// The recorded owner thread stays as it was; with the device pointer null, the access scope no
// longer looks at it.
void DestroyRealRenderDevice() {
  RenderDevice* device = gRealDevice.exchange(nullptr, std::memory_order_acq_rel);
  if (device != nullptr) device->Destroy(true);
}

void SetRenderThreadingMode(int32_t mode) { gThreadingMode.store(mode, std::memory_order_release); }
int32_t GetRenderThreadingMode() { return gThreadingMode.load(std::memory_order_acquire); }

RendererOptions& GetRendererOptions() { return gOptions; }

void ParseRendererOptions() {
  const RendererStartupEnvironment& env = *gEnvironment;
  // The first option present wins, in the order direct, queue only, render thread. With none
  // present the earlier request stands.
  if (env.hasCommandLineOption(kOptionDirectRendering)) {
    gOptions.threadingRequest = kThreadingDirect;
  } else if (env.hasCommandLineOption(kOptionQueueWithoutThread)) {
    gOptions.threadingRequest = kThreadingQueueOnly;
  } else if (env.hasCommandLineOption(kOptionRenderThread)) {
    gOptions.threadingRequest = kThreadingRenderThread;
  }
  // Each kind option present overwrites the earlier ones.
  if (env.hasCommandLineOption(kOptionForceD3D9)) gOptions.forcedKind = kRendererD3D9;
  if (env.hasCommandLineOption(kOptionForceOpenGL)) gOptions.forcedKind = kRendererOpenGL;
  if (env.hasCommandLineOption(kOptionForceD3D11)) gOptions.forcedKind = kRendererD3D11;
  if (env.hasCommandLineOption(kOptionForceGlesFixed)) gOptions.forcedKind = kRendererGlesFixed;
  if (env.hasCommandLineOption(kOptionForceGles2)) gOptions.forcedKind = kRendererGles2;
  if (env.hasCommandLineOption(kOptionReferenceDevice)) gOptions.referenceDevice = 1;
}

// A negative kind means that none is forced, since selection tests for zero or above.
void ForceRendererKind(RendererKind kind) { gOptions.forcedKind = kind; }

// A later call for the same kind replaces its creator, and null takes the kind away.
void SetRenderDeviceCreator(RendererKind kind, RenderDeviceCreator creator) {
  if (kind >= 0 && kind < kCreatorSlots) gCreators[kind] = creator;
}

RenderDevice* CreateRenderDevice(RendererKind kind, bool referenceDevice) {
  // A kind this build has no device for was named once in the list of the
  // devices it has.
  if (kind < 0 || kind >= kCreatorSlots || gCreators[kind] == nullptr) return nullptr;
  return gCreators[kind](referenceDevice);
}

void SetQueuedRenderDeviceCreator(QueuedRenderDeviceCreator creator) { gQueuedCreator = creator; }

RenderDevice* CreateQueuedRenderDevice(RendererKind kind, int32_t flags) {
  // The installed factory handles every flag itself, bit 2 included.
  if (gQueuedCreator != nullptr) return gQueuedCreator(kind, flags);
  if ((flags & kCreateWithoutQueue) == 0) {
    LogPrintf("The render command queue is not available; the device of kind %d runs directly\n", kind);
  }
  // Set before the device is made, so code that reads the mode during creation already finds the
  // value for running without a queue.
  SetRenderThreadingMode(0);
  return CreateRenderDevice(kind, (flags & kCreateReferenceDevice) != 0);
}

// Only the pointer is kept, so the environment must outlive its use here; null brings back the
// defaults.
void SetRendererStartupEnvironment(const RendererStartupEnvironment* environment) {
  gEnvironment = environment != nullptr ? environment : &kDefaultEnvironment;
}

namespace {

bool HasDeviceCreator(RendererKind kind) { return kind >= 0 && kind < kCreatorSlots && gCreators[kind] != nullptr; }

// Once per run: the devices this player has, so that the log never tells of
// devices the build cannot make (tried and failed every run).
struct NamedKind {
  RendererKind kind;
  const char* name;
};
constexpr NamedKind kKindNames[] = {{kRendererOpenGL, "OpenGL"},     {kRendererGlesFixed, "OpenGL ES 1.1"},
                                    {kRendererGles2, "OpenGL ES 2"}, {kRendererD3D9, "Direct3D 9"},
                                    {kRendererD3D11, "Direct3D 11"}, {kRendererNull, "null"}};

const char* KindName(RendererKind kind) {
  for (const NamedKind& named : kKindNames)
    if (named.kind == kind) return named.name;
  return "unnamed";
}

void LogAvailableDevices() {
  const auto& kNames = kKindNames;
  char line[256] = "";
  size_t used = 0;
  for (const NamedKind& named : kNames) {
    if (!HasDeviceCreator(named.kind)) continue;
    // snprintf returns the full length it needed. After "OpenGL" used is 6; ", Direct3D 9" adds 12
    // and makes it 18.
    const int n = std::snprintf(line + used, sizeof(line) - used, "%s%s", used == 0 ? "" : ", ", named.name);
    // A result as large as the remaining space means the name was cut; the loop stops there,
    // because advancing used would move it past the terminator.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(line) - used) break;
    used += static_cast<size_t>(n);
  }
  LogPrintf("The render devices of this player: %s\n", used == 0 ? "none" : line);
}

}  // namespace

bool SelectAndCreateRenderDevice() {
  const RendererStartupEnvironment& env = *gEnvironment;
  LogAvailableDevices();
  const RendererAppSettings* settings = env.getAppSettings();

  bool renderThread = env.getProcessorCount() >= 2 && env.neitherModeOptionSet() &&
                      (settings == nullptr || settings->multithreadedRendering != 0);
  const int32_t request = gOptions.threadingRequest;
  // An explicit request overrides processor count and settings. Queue only on 8 processors leaves
  // both threading bits clear, so the queue stays but has no thread; direct also sets
  // kCreateWithoutQueue.
  if (request == kThreadingRenderThread) renderThread = true;
  if (request == kThreadingQueueOnly || request == kThreadingDirect) renderThread = false;
  int32_t flags = renderThread ? kCreateRenderThread : 0;
  if (request == kThreadingDirect) flags |= kCreateWithoutQueue;
  if (gOptions.referenceDevice != 0) flags |= kCreateReferenceDevice;

  RenderDevice* device = nullptr;
  const RendererKind forced = gOptions.forcedKind;
  if (forced >= 0) {
    LogPrintf("Renderer kind %d requested on the command line\n", forced);
    if (!HasDeviceCreator(forced)) LogPrintf("This player has no device of kind %d: it takes the next one\n", forced);
    // Only the Direct3D kinds keep the command queue when forced.
    if (forced != kRendererD3D9 && forced != kRendererD3D11 && forced != kRendererLegacyQueued) {
      // The bit stays in flags, so if the forced kind fails, the later tries also ask for no
      // queue.
      flags |= kCreateWithoutQueue;
    }
    device = CreateQueuedRenderDevice(forced, flags);
  }
  // Also reached when a forced kind could not be created, as are the tries below.
  if (device == nullptr && settings != nullptr && settings->preferDirect3D11 != 0) {
    device = CreateQueuedRenderDevice(kRendererD3D11, flags);
  }
  if (device == nullptr) {
    device = CreateQueuedRenderDevice(kRendererD3D9, flags);
    // A build without the Direct3D 9 device says nothing of it here: the
    // list of devices above told.
    const bool hasD3D9 = HasDeviceCreator(kRendererD3D9);
    if (device == nullptr) {
      // OpenGL is not tried in place of a reference device. This return comes before
      // SetRenderDevice, so the global pointer and the color space setting stay untouched.
      if (gOptions.referenceDevice != 0) {
        env.appendLoaderError(kReferenceDeviceError);
        return false;
      }
      if (hasD3D9) LogPrintf("The Direct3D 9 device could not be created; trying OpenGL\n");
      device = CreateQueuedRenderDevice(kRendererOpenGL, flags);
      if (device == nullptr) env.appendLoaderError(kNoDeviceError);
    }
  }

  SetRenderDevice(device);
  if (device != nullptr) LogPrintf(kDeviceCreatedFormat, KindName(device->GetRendererKind()));
  if (settings != nullptr) {
    // Without linear rendering the setting becomes 0 whatever the application asked for; with null
    // settings it is not changed at all.
    SetColorSpaceSetting(GetGraphicsCapabilities().hasLinearRendering != 0 ? settings->colorSpace : 0);
  }
  return device != nullptr;
}

// The table is not copied, so it must stay alive while installed; null turns the hooks off.
void SetGraphicsResourceHooks(const GraphicsResourceHooks* hooks) {
  gResourceHooks.store(hooks, std::memory_order_release);
}

// Each bit acts on its own, in the fixed order textures, shaders, render targets, and a null hook
// skips just its step.
void ReloadGraphicsResources(int32_t flags) {
  const GraphicsResourceHooks* hooks = gResourceHooks.load(std::memory_order_acquire);
  if (hooks == nullptr) return;
  if ((flags & kReloadTextures) != 0 && hooks->reuploadAllTextures != nullptr) {
    hooks->reuploadAllTextures();
  }
  if ((flags & kReloadShaders) != 0 && hooks->reloadAllShaders != nullptr) {
    hooks->reloadAllShaders();
  }
  if ((flags & kReloadReleaseRenderTargets) != 0 && hooks->releaseAllRenderTargetTextures != nullptr) {
    hooks->releaseAllRenderTargetTextures();
  }
}

// Goes through the global device so that a command queue can record the event in order; without a
// device the event is dropped.
void IssuePluginRenderEvent(int32_t eventId) {
  if (RenderDevice* device = GetRenderDevice()) device->IssuePluginEvent(eventId);
}

void RunPluginRenderEventHere(int32_t eventId) {
  const GraphicsResourceHooks* hooks = gResourceHooks.load(std::memory_order_acquire);
  if (hooks == nullptr || hooks->forEachPluginRenderEvent == nullptr) return;
  // The callback ignores its argument and resets the real device's cached state, so later state
  // sets reach the graphics API again.
  hooks->forEachPluginRenderEvent(eventId, [](bool) { ForgetRealDeviceState(); });
}

void SetPluginDeviceEventHook(PluginDeviceEventHook hook) { gPluginDeviceEventHook.store(hook, std::memory_order_release); }

// The hook is loaded once into a local, so replacing it on another thread cannot make it null
// between the test and the call.
void NotifyPluginDeviceEvent(void* apiDeviceHandle, int32_t kind, int32_t event) {
  if (PluginDeviceEventHook hook = gPluginDeviceEventHook.load(std::memory_order_acquire))
    hook(apiDeviceHandle, kind, event);
}

RenderThreadAccessScope::RenderThreadAccessScope() {
  const bool hasReal = gRealDevice.load(std::memory_order_acquire) != nullptr;
  // A claim is needed only when a real device exists and this thread is not its owner. The result
  // is stored so that the destructor returns exactly what was claimed, even if the owner changes
  // meanwhile.
  noClaimNeeded_ = !hasReal || IsCurrentThread(GetRenderThreadOwner()) ? 1 : 0;
  if (noClaimNeeded_ == 0) {
    if (RenderDevice* device = GetRenderDevice()) device->ClaimDeviceForThread();
  }
}

RenderThreadAccessScope::~RenderThreadAccessScope() {
  if (noClaimNeeded_ != 0) return;
  if (RenderDevice* device = GetRenderDevice()) device->ReturnDeviceFromThread();
}

FrameScope::FrameScope() {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) {
    deviceValid_ = 0;
    return;
  }
  // Inside an open frame began_ is not set, so a nested scope's End does nothing and the frame is
  // left to whoever opened it.
  if (device->IsInsideFrame()) return;
  device->BeginFrame();
  deviceValid_ = device->IsDeviceValid() ? 1 : 0;
  // Set even when the device proved invalid, so each BeginFrame made here is still matched by an
  // EndFrame.
  began_ = 1;
}

// Clearing began_ makes a repeated call harmless: the frame is ended at most once per scope.
void FrameScope::End() {
  if (began_ == 0) return;
  if (RenderDevice* device = GetRenderDevice()) device->EndFrame();
  began_ = 0;
}

}  // namespace orrery
