/*
 * Loads a camera's matrices on the device, then draws its sky through the installed hook. Without
 * a device or a sky material it returns before any device state changes.
 */
#include "render/camera/CameraSky.h"

#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

void DrawCameraSky(bool clearDepth, CameraComponent& camera) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  ObjectBase* sky = camera.GetSkyMaterial();
  if (sky == nullptr) return;
  device->SetProjectionMatrix(camera.GetProjectionMatrix().m);
  device->SetViewMatrix(camera.GetWorldToCameraMatrix().m);
  // The frustum planes are worked out from the matrices on the device, so this follows both
  // setters.
  UpdateDeviceFrustum(*device);
  if (clearDepth) {
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    device->Clear(kClearDepth | kClearStencil, black, 1.0f, 0);
  }
  GetCameraServices().drawSkyMaterial(sky, camera);
}

}  // namespace orrery
