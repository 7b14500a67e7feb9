// Drawing a camera's sky outside its own render, for scripts that draw
// into the current target themselves.
#pragma once

namespace orrery {

class CameraComponent;

// Loads the camera's projection and view matrices on the device (and the
// device frustum with them), clears depth to 1 and stencil to 0 when asked,
// then draws the camera's sky material around it; nothing is drawn when the
// camera has none. The device keeps the camera's matrices afterwards.
void DrawCameraSky(bool clearDepth, CameraComponent& camera);

}  // namespace orrery
