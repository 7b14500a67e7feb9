/*
 * Connects the OpenGL device to the platform's window contexts in both directions. A static table
 * lets the device create, select, swap and release contexts without knowing their record type, and
 * the installed hooks let the context code claim and return the render device and report a context
 * change.
 */
#include "app/display/OpenGLDeviceServices.h"

#include <algorithm>
#include <cstring>

#include "app/platform/DisplayDeviceInfo.h"
#include "app/platform/GLContextWindow.h"
#include "gfx/gl/opengl/GlContexts.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLDeviceTexts.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

GLContextRecord* AsRecord(GlContextHandle context) { return static_cast<GLContextRecord*>(context); }

// The class name is set first so that it is in place when the hidden window is created.
bool CreateMainContext() {
  SetGLWindowClassName(gltext::kWindowName);
  return CreateHiddenGLWindow();
}

void QueryDisplayDevice(GlDisplayDeviceFacts* facts) {
  const DisplayDeviceInfo info = QueryPrimaryDisplayDevice();
  facts->pciVendorId = info.pciVendorId;
  facts->pciDeviceId = info.pciDeviceId;
  facts->videoMemoryMB = info.videoMemoryMB;
  facts->videoMemorySource = info.videoMemorySource;
  // One byte is kept for the terminator, so a driver name longer than the buffer is cut and still
  // ends properly.
  const size_t length = std::min(info.driverName.Size(), sizeof(facts->driverName) - 1);
  std::memcpy(facts->driverName, info.driverName.CStr(), length);
  facts->driverName[length] = '\0';
  facts->driverVersion[0] = info.driverVersion[0];
  facts->driverVersion[1] = info.driverVersion[1];
  facts->driverKnown = info.driverKnown ? 1 : 0;
}

// The entries are matched to the service's fields by position, so their order must follow its
// declaration. The lambdas adapt the opaque handle to GLContextRecord.
const GlWindowContextService kService = {
    &CreateMainContext,
    &DestroyHiddenGLWindow,
    [] { return static_cast<GlContextHandle>(GetHiddenGLContext()); },
    [] { return static_cast<GlContextHandle>(GetCurrentWindowGLContext()); },
    [](GlContextHandle context) { return MakeGLContextCurrentDirect(AsRecord(context)); },
    &ReleaseWindowGLContext,
    [](GlContextHandle context) { SwapGLContextBuffers(AsRecord(context)); },
    [](GlContextHandle context, int32_t* width, int32_t* height) {
      GetGLDrawableSize(AsRecord(context), width, height);
    },
    &GetGLProcAddress,
    &GetGLLastErrorText,
    &QueryDisplayDevice,
    &ReleaseCurrentGLContext,
};

}  // namespace

void InstallOpenGLDeviceServices() {
  SetGlWindowContextService(&kService);
  GLDeviceHooks hooks;
  // The device is fetched on each call and not captured, so the hooks follow a device made or
  // replaced later and do nothing while there is none.
  hooks.claimDevice = [] {
    if (RenderDevice* device = GetRenderDevice()) device->ClaimDeviceForThread();
  };
  hooks.returnDevice = [] {
    if (RenderDevice* device = GetRenderDevice()) device->ReturnDeviceFromThread();
  };
  hooks.contextChanged = [](GLContextRecord*) { NotifyOpenGLContextMadeCurrent(); };
  SetGLDeviceHooks(hooks);
}

}  // namespace orrery
