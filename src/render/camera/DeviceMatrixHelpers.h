// What every screen-space pass shares: orthographic projections for
// full-screen and pixel drawing (with the half-pixel offset some devices
// need), saving and restoring the device matrices, keeping the device's
// frustum planes in step with its matrices, and turning float pixel
// rectangles into device viewports, mirrored for the back buffer where the
// device's origin is at the other edge.
#pragma once

#include <cstdint>

#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class RenderDevice;

// The half-pixel fraction added before rounding, the adjustment subtracted
// from negative origins (so they round away from zero), the half-pixel
// offsets of orthographic projections and the far plane of pixel
// projections (the camera's default orthographic size).
inline constexpr float kHalfPixelFraction = 0.5f;
inline constexpr float kRoundingAdjustment = 0.999999f;
inline constexpr float kHalfPixelOffset = 0.5f;
inline constexpr float kBackBufferHalfPixelOffset = 0.5f;
inline constexpr float kScreenProjectionFar = 100.0f;

struct DeviceMatrixSnapshot {
  Matrix4x4 world;
  Matrix4x4 view;
  Matrix4x4 projection;

  void Capture(RenderDevice& device);
  // View, world, projection, then the device frustum.
  void Restore(RenderDevice& device) const;
};

// Projection = the unit square 0..1 (shifted by the half-pixel offset when
// the device needs it and noOffset is false), view and world = identity.
void LoadUnitOrthoMatrix(RenderDevice& device, float nearPlane = -1.0f, float farPlane = kScreenProjectionFar,
                         bool noOffset = false);
// Viewport = the screen rectangle, projection in its pixels, view identity.
void LoadScreenPixelOrthoMatrix(RenderDevice& device, const Rect& screenRect);
void SetPixelProjection(const Rect& rect, RenderDevice& device, bool setIdentityView, bool flipOffsetY);
void MakePixelOrthoMatrix(const Rect& rect, Matrix4x4& out);
void ApplyHalfPixelOffset(RenderDevice& device, bool flipY, Matrix4x4& m);
void CaptureViewProjection(RenderDevice& device, Matrix4x4 out[2]);
void RestoreViewProjection(RenderDevice& device, const Matrix4x4 matrices[2]);
void UpdateDeviceFrustum(RenderDevice& device);
void RoundRectToViewport(const Rect& rect, ViewportRect& out);
// The back buffer's height comes from the device on Direct3D and from the
// display manager elsewhere.
void MirrorViewportForBackBuffer(RenderDevice& device, ViewportRect& viewport);
// Whether MirrorViewportForBackBuffer turns rectangles upside down for the
// device's current target.
bool BackBufferIsMirrored(RenderDevice& device);
void SetViewportFromRect(RenderDevice& device, const Rect& rect);

// The display manager's screen height, which the shell installs (the
// back-buffer height of the non-Direct3D devices). Empty: the device's
// target height.
// Truncation toward zero, saturated to the int range (NaN gives 0): pixel
// rectangles come from content and scripts.
int32_t TruncateSaturated(float value);

using ScreenHeightQuery = int32_t (*)();
void SetScreenHeightQuery(ScreenHeightQuery query);

}  // namespace orrery
