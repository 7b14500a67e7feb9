#include "gfx/gl/OpenGLFamilyDevices.h"

#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

void RegisterOpenGLFamilyDevices() {
  // Only Direct3D 9 uses the reference-device flag.
  SetRenderDeviceCreator(kRendererNull, [](bool) { return CreateNullRenderDevice(); });
  SetRenderDeviceCreator(kRendererOpenGL, [](bool) { return CreateOpenGLRenderDevice(); });
  SetRenderDeviceCreator(kRendererGles2, [](bool) { return CreateGles2RenderDevice(); });
}

}  // namespace orrery
