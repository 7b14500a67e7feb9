// The desktop OpenGL device (renderer kind 0).
//
// Seam: the device arrives with its own task; until then its creation fails
// cleanly with an error report and device selection falls back.
#pragma once

namespace orrery {

class RenderDevice;

RenderDevice* CreateOpenGLRenderDevice();

}  // namespace orrery
