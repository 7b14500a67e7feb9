// Saving and restoring the device matrices around helper draws, and the unit
// orthographic projection of screen-aligned drawing.
//
// Seam: the least the device base needs until the camera helpers arrive
// with their own task (world, view and projection only).
#pragma once

namespace orrery {

class RenderDevice;

struct DeviceMatrixSnapshot {
  float world[16];
  float view[16];
  float projection[16];

  void Capture(RenderDevice& device);
  void Restore(RenderDevice& device) const;
};

// Identity world and view, and the orthographic projection of the unit
// square (0..1 in x and y).
void LoadUnitOrthoMatrix(RenderDevice& device);

}  // namespace orrery
