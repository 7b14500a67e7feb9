/*
 * Copies the device's world, view and projection matrices so a helper draw can change them and
 * have them put back, and loads a unit projection for such draws. Capture has to run before the
 * first change.
 */
#include "render/camera/DeviceMatrixSnapshot.h"

#include <cstring>

#include "core/math/Matrix4x4.h"
#include "render/device/RenderDevice.h"

namespace orrery {

void DeviceMatrixSnapshot::Capture(RenderDevice& device) {
  std::memcpy(world, device.GetWorldMatrix(), sizeof(world));
  std::memcpy(view, device.GetViewMatrix(), sizeof(view));
  std::memcpy(projection, device.GetProjectionMatrix(), sizeof(projection));
}

void DeviceMatrixSnapshot::Restore(RenderDevice& device) const {
  device.SetProjectionMatrix(projection);
  device.SetViewMatrix(view);
  device.SetWorldMatrix(world);
}

void LoadUnitOrthoMatrix(RenderDevice& device) {
  Matrix4x4 ortho;
  // With identity view and world, vertices (0, 0) and (1, 1) land on opposite corners of the
  // viewport.
  ortho.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
  const Matrix4x4 identity = Matrix4x4::Identity();
  device.SetProjectionMatrix(ortho.m);
  device.SetViewMatrix(identity.m);
  device.SetWorldMatrix(identity.m);
}

}  // namespace orrery
