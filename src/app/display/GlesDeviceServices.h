// The window service the OpenGL ES 1.1 device opens its EGL surface on: the
// display manager's window, its native handles (none under SDL's offscreen
// driver, where the device draws into a pbuffer of the window's size), and
// the main window's closing flag. Installed with the other graphics-device
// services before the device is chosen; also loads the entry points when
// the command line forces an OpenGL ES device.
#pragma once

#include <cstdint>

namespace orrery {

void InstallGlesDeviceServices();
// The command line's hook: loads the library pair of a forced OpenGL ES
// kind (7 or 8); the result is ignored (device creation reports what is
// missing).
void LoadGlesEntryPointsForKind(int32_t rendererKind);

}  // namespace orrery
