/*
 * Creates no device: each call logs one error and returns null.
 */
#include "gfx/gl/gles2/Gles2RenderDevice.h"

#include "core/log/Log.h"

namespace orrery {

RenderDevice* CreateGles2RenderDevice() {
  ORRERY_ERROR("The OpenGL ES 2.0 device is not available in this build");
  return nullptr;
}

}  // namespace orrery
