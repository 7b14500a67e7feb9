// The window-and-context service the desktop OpenGL device runs on, made of
// the platform layer's OpenGL windows (platform/GLContextWindow.h) and
// display facts (platform/DisplayDeviceInfo.h). Graphics start-up installs it
// before the device is chosen; tests install it to drive the device directly.
#pragma once

namespace orrery {

void InstallOpenGLDeviceServices();

}  // namespace orrery
