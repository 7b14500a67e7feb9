// The OpenGL ES 2.0 device (renderer kind 8).
//
// Seam: the device arrives with its own task; until then its creation fails
// cleanly with an error report and device selection falls back.
#pragma once

namespace orrery {

class RenderDevice;

RenderDevice* CreateGles2RenderDevice();

}  // namespace orrery
