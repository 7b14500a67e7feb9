// The view of the camera being rendered, for code that draws outside the
// render queues (the immediate mesh draws of scripts).
//
// The program installs the camera registry's current camera as the source
// (CurrentRegistryCameraView, CameraRegistry.h); without a source, and
// outside a camera's render, immediate draws keep the device's view matrix.
#pragma once

namespace orrery {

// Writes the current camera's world-to-camera matrix; false when no camera
// is current.
using CurrentCameraViewSource = bool (*)(float worldToCamera[16]);

void SetCurrentCameraViewSource(CurrentCameraViewSource source);
bool GetCurrentCameraWorldToCamera(float worldToCamera[16]);

}  // namespace orrery
