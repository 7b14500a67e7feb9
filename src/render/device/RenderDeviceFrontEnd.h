// The device front end: owns the one graphics device of the process, reads
// the renderer options of the command line, chooses and creates the device
// at start-up, publishes it, lets other threads borrow the real device, and
// brackets frames drawn outside the main loop.
//
// Graphics start-up calls ParseRendererOptions (from the command-line
// parser), SelectAndCreateRenderDevice, and at shutdown DestroyRenderDevice.
// The device libraries register their creators with SetRenderDeviceCreator
// (the OpenGL family: RegisterOpenGLFamilyDevices in gfx/gl/), and the
// application installs RendererStartupEnvironment.
#pragma once

#include "render/device/RendererOptionNames.h"

#include <atomic>
#include <cstdint>

#include "core/threads/ThreadIds.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class RenderDevice;

// --- The global device ---
namespace device_state {
// Written during start-up and shutdown on the main thread, and by the render
// thread while it creates or takes back the real device; read from any
// thread. Inline, because every pass applied asks for it.
inline std::atomic<RenderDevice*> globalDevice{nullptr};
}  // namespace device_state
inline RenderDevice* GetRenderDevice() { return device_state::globalDevice.load(std::memory_order_acquire); }
bool HasRenderDevice();
void SetRenderDevice(RenderDevice* device);
// Destroys the global device (Destroy(true)) and clears it.
void DestroyRenderDevice();
// The world matrix and its transform type to the global device (nothing
// without one): the one setter the mesh renderer, the draw batcher and the
// projector share.
void SetWorldMatrixOnDevice(const float world[16], int32_t transformType);
// The device that executes commands behind the queue, else the global one.
RenderDevice* GetRealRenderDevice();
// The device recorded behind a command queue; null when there is none.
RenderDevice* GetDeviceBehindQueue();
// Records the real device and the calling thread as its owner.
void RecordRealRenderDevice(RenderDevice* device);
// Records the calling thread as owner again.
void RecordRenderThreadOwner();
ThreadId GetRenderThreadOwner();
// Destroys the real device and clears it (the render thread at its end).
void DestroyRealRenderDevice();
// 0 no command queue, 1 queue with render thread, 2 queue without.
void SetRenderThreadingMode(int32_t mode);
int32_t GetRenderThreadingMode();

// --- Renderer options ---
inline constexpr int32_t kThreadingDirect = 0;
inline constexpr int32_t kThreadingRenderThread = 1;
inline constexpr int32_t kThreadingQueueOnly = 2;
inline constexpr int32_t kThreadingAutomatic = -1;

struct RendererOptions {
  RendererKind forcedKind = kRendererNone;  // negative = none
  int32_t threadingRequest = kThreadingAutomatic;
  uint8_t referenceDevice = 0;
};

RendererOptions& GetRendererOptions();
// Reads the renderer options through the environment's option test.
void ParseRendererOptions();
// Forces a kind after parsing (the windowless mode forces the null device).
void ForceRendererKind(RendererKind kind);

// Device creation flags.
inline constexpr int32_t kCreateRenderThread = 1;
inline constexpr int32_t kCreateReferenceDevice = 2;
inline constexpr int32_t kCreateWithoutQueue = 4;

// --- Device creation ---
using RenderDeviceCreator = RenderDevice* (*)(bool referenceDevice);
// Registers the creator of a kind (null removes it). Kinds without a creator
// create nothing.
void SetRenderDeviceCreator(RendererKind kind, RenderDeviceCreator creator);
// The real device of a kind; null for an unknown kind or a failure.
RenderDevice* CreateRenderDevice(RendererKind kind, bool referenceDevice);

// The queued-device factory of the command-queue task; it records the
// render-thread mode itself.
using QueuedRenderDeviceCreator = RenderDevice* (*)(RendererKind kind, int32_t flags);
void SetQueuedRenderDeviceCreator(QueuedRenderDeviceCreator creator);
// The installed queue factory decides (flag bit 2: the real device directly
// through CreateRenderDevice; otherwise the queued device). Seam: while no
// queue factory is installed the real device is always created directly,
// with a log line when a queue was asked for, and the mode is 0.
RenderDevice* CreateQueuedRenderDevice(RendererKind kind, int32_t flags);

// What device selection needs of the application.
struct RendererAppSettings {
  uint8_t multithreadedRendering;
  uint8_t preferDirect3D11;
  int32_t colorSpace;
};

struct RendererStartupEnvironment {
  // An argument equals the option prefix followed by the name.
  bool (*hasCommandLineOption)(const char* name);
  // Neither of the two run-mode options was given.
  bool (*neitherModeOptionSet)();
  // The application settings, or null.
  const RendererAppSettings* (*getAppSettings)();
  int32_t (*getProcessorCount)();
  // Appends a text to the start-up error shown when start-up fails.
  void (*appendLoaderError)(const char* message);
};

// Installs the environment (null puts the defaults back: no options, no
// settings, the machine's processor count, errors reported).
void SetRendererStartupEnvironment(const RendererStartupEnvironment* environment);

// The start-up choice; false (with a start-up error) when no device could be
// created.
bool SelectAndCreateRenderDevice();

// The start-up error text when no device at all could be made.
inline constexpr const char* kNoDeviceError = "No graphics device could be created";
// Logged once the device is chosen, with its kind's name.
inline constexpr const char* kDeviceCreatedFormat = "The render device in use: %s\n";
inline constexpr const char* kReferenceDeviceError =
    "The Direct3D 9 reference device could not be created";

// --- Resources after device loss, plug-in events ---
inline constexpr int32_t kReloadReleaseRenderTargets = 1;
inline constexpr int32_t kReloadShaders = 2;
inline constexpr int32_t kReloadTextures = 4;

struct GraphicsResourceHooks {
  void (*reuploadAllTextures)();
  void (*reloadAllShaders)();
  void (*releaseAllRenderTargetTextures)();
  // Calls every loaded plug-in's render-event function with the event id,
  // around(true) before each and around(false) after each.
  void (*forEachPluginRenderEvent)(int32_t eventId, void (*around)(bool before));
};
void SetGraphicsResourceHooks(const GraphicsResourceHooks* hooks);
// Bit 2 re-uploads every texture, bit 1 re-creates every shader program, bit
// 0 releases every render texture's device surfaces, in that order.
void ReloadGraphicsResources(int32_t flags);
// Forwards an event id to every native plug-in on the thread that executes
// device commands (through the device's IssuePluginEvent), with
// ForgetCachedState on the real device before and after each callback.
// Nothing without a device.
void IssuePluginRenderEvent(int32_t eventId);
// The plug-ins' render-event calls on the calling thread, which must be the
// one executing device commands.
void RunPluginRenderEventHere(int32_t eventId);

// Devices tell the native plug-ins when they become available and when they
// shut down (RendererKind, event 0 available, 1 shutting down, 2 before and 3
// after a reset) through the hook the application installs; nothing while
// none is installed.
inline constexpr int32_t kPluginDeviceAvailable = 0;
inline constexpr int32_t kPluginDeviceShutdown = 1;
inline constexpr int32_t kPluginDeviceBeforeReset = 2;
inline constexpr int32_t kPluginDeviceAfterReset = 3;
using PluginDeviceEventHook = void (*)(void* apiDeviceHandle, int32_t kind, int32_t event);
void SetPluginDeviceEventHook(PluginDeviceEventHook hook);
void NotifyPluginDeviceEvent(void* apiDeviceHandle, int32_t kind, int32_t event);

// --- Scopes ---
// Claims the real device for a thread that does not own it.
class RenderThreadAccessScope {
 public:
  RenderThreadAccessScope();  // Enter
  ~RenderThreadAccessScope();  // Leave
  RenderThreadAccessScope(const RenderThreadAccessScope&) = delete;
  RenderThreadAccessScope& operator=(const RenderThreadAccessScope&) = delete;
  bool NoClaimNeeded() const { return noClaimNeeded_ != 0; }

 private:
  uint8_t noClaimNeeded_ = 1;
};

// A frame for rendering one camera on demand outside the frame loop; opened
// inside a frame it neither begins nor ends one.
class FrameScope {
 public:
  FrameScope();
  ~FrameScope() { End(); }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;
  void End();
  bool IsDeviceValid() const { return deviceValid_ != 0; }
  bool Began() const { return began_ != 0; }

 private:
  uint8_t deviceValid_ = 1;
  uint8_t began_ = 0;
};

}  // namespace orrery
