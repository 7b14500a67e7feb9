/*
 * Moves an OpenGL context in or out of use on the calling thread and keeps the device's picture of
 * the current context in step. The public switches funnel into MakeGlContextCurrent, which asks
 * the window service for the change; on the main thread SwitchGlContext wraps it in a claim of the
 * global device. Nothing is cached here: the service and the devices are looked up afresh on each
 * call, and a missing service makes a call fail or do nothing.
 */
#include "gfx/gl/opengl/GlContexts.h"

#include "core/log/Log.h"
#include "core/threads/ThreadIds.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLDeviceTexts.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

const GlWindowContextService* Service() { return GetGlWindowContextService(); }

}  // namespace

bool MakeGlContextCurrent(GlContextHandle context, int32_t flags) {
  const GlWindowContextService* service = Service();
  if (service == nullptr) return false;
  OpenGLRenderDevice* device = GetOpenGLDevice();
  // Texture units and programs are state of one context, so they are released here on the old
  // context and again after the switch on the new one.
  if ((flags & kKeepUnitsAndPrograms) == 0 && device != nullptr) device->ReleaseTextureUnitsAndPrograms();
  if (!service->makeCurrent(context)) {
    LogPrintf("OpenGL context %p could not be made current: %s\n", context, service->lastErrorText());
    return false;
  }
  if ((flags & kKeepUnitsAndPrograms) == 0 && device != nullptr) device->ReleaseTextureUnitsAndPrograms();
  if ((flags & kKeepDeviceCaches) == 0 && device != nullptr) {
    if (RenderDevice* real = GetRealRenderDevice()) {
      real->ForgetCachedState();
    } else {
      device->ForgetCachedState();
    }
  }
  return true;
}

bool SwitchGlContext(GlContextHandle context, bool noNotify, int32_t flags) {
  RenderDevice* global = GetRenderDevice();
  const bool mainThread = IsMainThread();
  if (!mainThread || global == nullptr) return MakeGlContextCurrent(context, flags);
  // The claim must enclose the switch, and the notification waits until the device has been
  // returned.
  global->ClaimDeviceForThread();
  const bool made = MakeGlContextCurrent(context, flags);
  global->ReturnDeviceFromThread();
  if (!noNotify) global->NotifyContextChanged(context);
  return made;
}

bool MakeMainGlContextCurrent() {
  const GlWindowContextService* service = Service();
  GlContextHandle main = service != nullptr ? service->getMainContext() : nullptr;
  if (main == nullptr) {
    ORRERY_ERROR(gltext::kNoMainContext);
    return false;
  }
  return SwitchGlContext(main, false, 0);
}

void ReturnToMainGlContext() {
  RenderThreadAccessScope scope;
  const GlWindowContextService* service = Service();
  if (service == nullptr) return;
  GlContextHandle active = service->getActiveContext();
  GlContextHandle main = service->getMainContext();
  if (active == main) return;
  if (active != nullptr) {
    // Finish acts on the current context, so it has to run before the switch for the window
    // context's pending commands to complete before that context is released.
    gl::Finish();
    SwitchGlContext(main, false, 0);
    service->releaseWindowContext();
  }
}

void DestroyMainGlContext() {
  RenderThreadAccessScope scope;
  if (const GlWindowContextService* service = Service()) service->destroyMainContext();
}

void SwapGlContextBuffers(GlContextHandle context) {
  RenderThreadAccessScope scope;
  const GlWindowContextService* service = Service();
  if (service != nullptr && context != nullptr) service->swapBuffers(context);
}

void NotifyOpenGLContextMadeCurrent() {
  if (OpenGLRenderDevice* device = GetOpenGLDevice()) {
    device->ReleaseTextureUnitsAndPrograms();
    device->ForgetCachedState();
  }
}

}  // namespace orrery
