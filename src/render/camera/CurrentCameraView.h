// The view of the camera being rendered, for code that draws outside the
// render queues (the immediate mesh draws of scripts).
//
// Seam: the camera registry and its current camera come with the cameras'
// own task, which installs the source. Until then there is no current
// camera and immediate draws keep the device's view matrix.
#pragma once

namespace orrery {

// Writes the current camera's world-to-camera matrix; false when no camera
// is current.
using CurrentCameraViewSource = bool (*)(float worldToCamera[16]);

void SetCurrentCameraViewSource(CurrentCameraViewSource source);
bool GetCurrentCameraWorldToCamera(float worldToCamera[16]);

}  // namespace orrery
