#include "gfx/gl/opengl/OpenGLRenderDevice.h"

#include "core/log/Log.h"

namespace orrery {

RenderDevice* CreateOpenGLRenderDevice() {
  ORRERY_ERROR("The desktop OpenGL device is not available in this build");
  return nullptr;
}

}  // namespace orrery
