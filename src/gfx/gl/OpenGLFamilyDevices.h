// Registers the creators of the OpenGL-family devices and the null device
// with the device front end (SetRenderDeviceCreator), and the queued device
// as the front end's queue factory. Graphics start-up calls
// it before SelectAndCreateRenderDevice.
#pragma once

namespace orrery {

void RegisterOpenGLFamilyDevices();

// From now on RegisterOpenGLFamilyDevices registers only the null device
// and the queue: a program whose windows are not SDL's (the Winelib player)
// has no OpenGL window or context for the OpenGL devices.
void LeaveOpenGLDevicesOut();

}  // namespace orrery
