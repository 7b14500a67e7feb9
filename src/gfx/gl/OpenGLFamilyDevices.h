// Registers the creators of the OpenGL-family devices and the null device
// with the device front end (SetRenderDeviceCreator), and the queued device
// as the front end's queue factory. Graphics start-up calls
// it before SelectAndCreateRenderDevice.
#pragma once

namespace orrery {

void RegisterOpenGLFamilyDevices();

}  // namespace orrery
