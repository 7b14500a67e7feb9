#include "gfx/gl/OpenGLFamilyDevices.h"

#include "gfx/gl/gles/GlesFixedRenderDevice.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {
bool gOpenGLDevicesLeftOut = false;
}  // namespace

void LeaveOpenGLDevicesOut() { gOpenGLDevicesLeftOut = true; }

void RegisterOpenGLFamilyDevices() {
  // Only Direct3D 9 uses the reference-device flag.
  SetRenderDeviceCreator(kRendererNull, [](bool) { return CreateNullRenderDevice(); });
  if (!gOpenGLDevicesLeftOut) {
    SetRenderDeviceCreator(kRendererOpenGL, [](bool) { return CreateOpenGLRenderDevice(); });
    SetRenderDeviceCreator(kRendererGlesFixed, [](bool) { return CreateGlesFixedRenderDevice(); });
    SetRenderDeviceCreator(kRendererGles2, [](bool) { return CreateGles2RenderDevice(); });
  }
  // Unless direct rendering is asked for, the device runs behind the
  // command queue (with a render thread where the machine has the cores).
  RegisterQueuedRenderDevice();
}

}  // namespace orrery
