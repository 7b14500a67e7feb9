/*
 * Brings the desktop OpenGL device up and down and handles its frame, thread and buffer-less draw
 * calls. Creation goes through the installed window service in a fixed order: main context, entry
 * points, capabilities, program factories, then the device object, whose constructor already
 * issues OpenGL calls. The constructor puts the state cache into an unknown or known state to
 * match the context, and the destructor releases the OpenGL objects before the main context goes.
 * Presenting and thread hand-over ask the service for the active context each time, so the service
 * must stay installed while a device lives.
 */
#include "gfx/gl/opengl/OpenGLRenderDevice.h"

#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "gfx/gl/opengl/GlCapabilities.h"
#include "gfx/gl/opengl/GlContexts.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlPrograms.h"
#include "gfx/gl/opengl/GlVertexBuffers.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLDeviceTexts.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

namespace {

// Borrowed, not copied: the shell's record has to outlive its use here.
const GlWindowContextService* gService = nullptr;
// Set by the constructor and cleared by the destructor, so it is null while no device exists.
OpenGLRenderDevice* gDevice = nullptr;

void LogCapabilitySummary(const GraphicsCapabilities& caps) {
  LogPrintf(gltext::kStartupCapabilityFormat, caps.shaderLevel, caps.maxTextureUnits, caps.maxTextureImageUnits,
            caps.maxTextureSize, caps.hasVertexPrograms, caps.hasFragmentPrograms, caps.hasGlsl,
            caps.hasFramebufferObjects, caps.hasDxt, static_cast<double>(caps.videoMemoryMB));
  LogPrintf("\n");
}

}  // namespace

void SetGlWindowContextService(const GlWindowContextService* service) { gService = service; }
const GlWindowContextService* GetGlWindowContextService() { return gService; }
OpenGLRenderDevice* GetOpenGLDevice() { return gDevice; }

RenderDevice* CreateOpenGLRenderDevice() {
  const GlWindowContextService* service = gService;
  if (service == nullptr) {
    ORRERY_ERROR(gltext::kNoService);
    return nullptr;
  }
  // The service logs the reason itself, so nothing is added here.
  if (!service->createMainContext()) return nullptr;
  GlContextHandle main = service->getMainContext();
  if (main == nullptr) {
    LogPrintf("%s\n", gltext::kNoMainContext);
    return nullptr;
  }
  // Once the context is current, every failure below destroys it again before returning null.
  if (!MakeGlContextCurrent(main, 0)) {
    DestroyMainGlContext();
    return nullptr;
  }
  // Needs a current context, since some window systems look up entry points only for one, and has
  // to come before the first call through gl::.
  gl::LoadEntryPoints(service->getProcAddress);
  GlDisplayDeviceFacts facts;
  // The query is optional; without it the facts keep their defaults, which mean unknown.
  if (service->queryDisplayDevice != nullptr) service->queryDisplayDevice(&facts);
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  DetectOpenGLCapabilities(caps, facts);
  if (caps.deviceUnusable != 0) {
    LogPrintf("%s\n", gltext::kDeviceUnusable);
    DestroyMainGlContext();
    return nullptr;
  }
  LogCapabilitySummary(caps);
  InstallOpenGLProgramFactories();
  // The constructor calls OpenGL and reads limits, so it runs only after the entry points are
  // loaded and the driver has been accepted.
  OpenGLRenderDevice* device = ORRERY_NEW(OpenGLRenderDevice, kLabelDeviceObjects);
  if (device == nullptr) DestroyMainGlContext();
  return device;
}

OpenGLRenderDevice::OpenGLRenderDevice() : RenderDevice(kRendererOpenGL) {
  gDevice = this;
  SetClipSpaceFlags(true, false);
  // Fills each entry with 255, neither 0 nor 1, so no array counts as known to be on or off.
  std::memset(enabledArrays_, 255, sizeof(enabledArrays_));
  for (int32_t unit = 0; unit < kGlTextureUnitCount; ++unit) ResetUnit(unit);
  for (StageBinding& stage : stages_) stage = {nullptr, -1, -1};
  cachedFogMode_ = -1;
  // Sentinel values keep the first real fog setting from looking like a repeat of the cached one.
  for (float& value : fogColor_) value = kUnsetFloat;
  fogStart_ = fogEnd_ = fogDensity_ = kUnsetFloat;
  ForgetCachedState();
  // OpenGL starts with a fog density of 1, so the context is set explicitly and the two cache
  // fields below are then made to agree with it. This has to follow ForgetCachedState, which would
  // otherwise discard what is recorded here.
  gl::Fogf(GL_FOG_DENSITY, 0.0f);
  gl::Disable(GL_FOG);
  fogDensity_ = 0.0f;
  cachedFogMode_ = 0;
  SetFogMode(0);
  SetRendererKind(kRendererOpenGL);
  currentBlend_ = nullptr;
  currentDepth_ = nullptr;
  currentStencil_ = nullptr;
  currentRaster_ = nullptr;
  ResetStoredMatrices();
  std::memset(viewport_, 0, sizeof(viewport_));
  std::memset(scissor_, 0, sizeof(scissor_));
  ReadComputeLimits();
}

void* OpenGLRenderDevice::GetApiDeviceHandle() {
  return gService != nullptr && gService->getMainContext != nullptr ? gService->getMainContext() : nullptr;
}

OpenGLRenderDevice::~OpenGLRenderDevice() {
  // First, while the context is still current here, so that plug-ins can
  // release what they made in it.
  NotifyPluginDeviceEvent(GetApiDeviceHandle(), kRendererOpenGL, kPluginDeviceShutdown);
  // A name of 0 means the framebuffer was never made.
  if (bindingFramebuffer_ != 0) gl::DeleteFramebuffers(1, &bindingFramebuffer_);
  if (copyFramebuffer_ != 0) gl::DeleteFramebuffers(1, &copyFramebuffer_);
  if (resolveFramebuffers_[0] != 0) gl::DeleteFramebuffers(2, resolveFramebuffers_);
  while (!structuredBuffers_.empty()) ReleaseStructuredBuffer(structuredBuffers_.begin()->first);
  // Its destructor has OpenGL buffers to give back, so it must run while the context still exists.
  if (dynamicBuffer_ != nullptr) ORRERY_DELETE(dynamicBuffer_, kLabelDeviceObjects);
  dynamicBuffer_ = nullptr;
  recorded_.Clear();
  // A device created later may have taken the pointer over; it is then left alone.
  if (gDevice == this) gDevice = nullptr;
  // Comes last because the releases above need the context.
  DestroyMainGlContext();
}

void OpenGLRenderDevice::PresentFrame() {
  if (gService == nullptr) return;
  GlContextHandle active = gService->getActiveContext();
  // Logs the window size once per new window context, not per frame. Going from window A to the
  // main context and back to A logs nothing more, since the main context is never remembered here;
  // a window B is announced.
  if (active != presentedContext_ && active != gService->getMainContext()) {
    int32_t width = 0;
    int32_t height = 0;
    gService->getDrawableSize(active, &width, &height);
    LogPrintf(gltext::kPresentingFormat, width, height);
    LogPrintf("\n");
    presentedContext_ = active;
  }
  SwapGlContextBuffers(active);
}

void OpenGLRenderDevice::FinishRendering() { gl::Finish(); }

// glFinish flushes and also blocks until the work is done, so one call covers both halves.
void OpenGLRenderDevice::FlushAndWait() { gl::Finish(); }

void OpenGLRenderDevice::NotifyContextChanged(void* context) {
  MakeGlContextCurrent(context, kKeepDeviceCaches | kKeepUnitsAndPrograms);
}

void OpenGLRenderDevice::ClaimDeviceForThread() {
  if (gService == nullptr || GetDeviceBehindQueue() != this) return;
  gService->makeCurrent(gService->getActiveContext());
}

void OpenGLRenderDevice::ReturnDeviceFromThread() {
  // A context can be current on only one thread at a time, so another thread's claim depends on
  // this release. Where the shell has no releaseCurrent, the context stays with the calling
  // thread.
  if (gService == nullptr || gService->releaseCurrent == nullptr || GetDeviceBehindQueue() != this) return;
  gService->releaseCurrent();
}

// The flag is ignored: entering and leaving the mode both switch to the active context.
void OpenGLRenderDevice::SetRenderThreadMode(bool) {
  if (gService != nullptr) SwitchGlContext(gService->getActiveContext(), true, 0);
}

// Only records the numbers for the getters; the viewport is not touched.
void OpenGLRenderDevice::SetTargetSize(int32_t width, int32_t height) {
  targetWidth_ = width;
  targetHeight_ = height;
}

void OpenGLRenderDevice::SetScreenSize(int32_t width, int32_t height) { SetTargetSize(width, height); }

void OpenGLRenderDevice::DrawWithoutVertexData(int32_t topology, int32_t vertexCount, int32_t instanceCount) {
  static constexpr GLenum kModes[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_QUADS, GL_LINES, GL_LINE_STRIP, GL_POINTS};
  // The upper bound is the last index of kModes, so both change together. Topology 2 with 8
  // vertices draws two quads.
  if (topology < 0 || topology > 5 || vertexCount <= 0 || instanceCount <= 0) return;
  // Without instancing the whole draw is dropped rather than reduced to one instance; a count of 1
  // still goes through.
  if (instanceCount > 1 && GetGraphicsCapabilities().hasInstancing == 0) return;
  UnbindBuffers();
  // Starts with no wanted arrays and applies that before the draw, so that arrays left enabled by
  // an earlier draw are not read through stale pointers.
  BeginArrays();
  ApplyArrayEnables();
  PrepareDraw(false);
  if (instanceCount > 1) {
    gl::DrawArraysInstanced(kModes[topology], 0, vertexCount, instanceCount);
  } else {
    gl::DrawArrays(kModes[topology], 0, vertexCount);
  }
  CountDraw(PrimitiveCountForTopology(topology, vertexCount), vertexCount);
}

}  // namespace orrery
