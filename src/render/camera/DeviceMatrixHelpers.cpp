/*
 * Sets up device matrices and viewports for screen-space drawing and puts them back afterwards.
 * The two restore functions finish with UpdateDeviceFrustum, while the orthographic loaders make
 * no such call. Pixel rectangles are rounded, then mirrored, then set as the viewport. Mirroring
 * and the half-pixel offsets depend on the render target active at the time of the call, so the
 * target has to be bound first.
 */
#include "render/camera/DeviceMatrixHelpers.h"

#include <algorithm>
#include <cstring>

#include "render/CullingGeometry.h"
#include "render/camera/CameraComponent.h"
#include "render/device/RenderDevice.h"

namespace orrery {

namespace {

ScreenHeightQuery gScreenHeight = nullptr;

void CopyFrom(Matrix4x4& out, const float* values) { std::memcpy(out.m, values, sizeof(out.m)); }

// Rounds down: truncation for non-negative values; negative ones first move
// away from zero by the adjustment.
int32_t RoundDown(float value) {
  if (value >= 0.0f) return TruncateSaturated(value);
  // -0.25 becomes -1.249999 and truncates to -1, while -2 becomes -2.999999 and stays -2.
  return TruncateSaturated(value - kRoundingAdjustment);
}

bool IsOpenGLEs(RendererKind kind) {
  return kind == kRendererGlesFixed || kind == kRendererGles2 || kind == kRendererGles2Variant;
}

}  // namespace

int32_t TruncateSaturated(float value) {
  constexpr float kLimit = 2147483520.0f;  // the largest float below 2^31
  // Only NaN is unequal to itself. It would pass both range tests below and reach the cast, which
  // is undefined for it.
  if (!(value == value)) return 0;
  if (value >= kLimit) return 2147483520;
  if (value <= -kLimit) return -2147483520;
  return static_cast<int32_t>(value);
}

void SetScreenHeightQuery(ScreenHeightQuery query) { gScreenHeight = query; }

void DeviceMatrixSnapshot::Capture(RenderDevice& device) {
  CopyFrom(view, device.GetViewMatrix());
  CopyFrom(world, device.GetWorldMatrix());
  CopyFrom(projection, device.GetProjectionMatrix());
}

void DeviceMatrixSnapshot::Restore(RenderDevice& device) const {
  device.SetViewMatrix(view.m);
  device.SetWorldMatrix(world.m);
  device.SetProjectionMatrix(projection.m);
  // Reads the matrices back from the device, so it has to come after the setters above.
  UpdateDeviceFrustum(device);
}

void LoadUnitOrthoMatrix(RenderDevice& device, float nearPlane, float farPlane, bool noOffset) {
  float ox = 0.0f;
  float oy = 0.0f;
  if (device.NeedsHalfPixelOffset() && !noOffset) {
    int32_t viewport[4] = {0, 0, 0, 0};
    device.GetViewport(viewport);
    // For a viewport 200 pixels wide the offset is 0.5 / 200 = 0.0025, half a pixel in 0..1 units.
    // An empty viewport gets no offset, which avoids dividing by zero.
    ox = viewport[2] != 0 ? kHalfPixelFraction / static_cast<float>(viewport[2]) : 0.0f;
    oy = viewport[3] != 0 ? kHalfPixelFraction / static_cast<float>(viewport[3]) : 0.0f;
    if (device.GetActiveRenderTexture() == nullptr) oy = -oy;
  }
  Matrix4x4 ortho;
  ortho.SetOrtho(ox, ox + 1.0f, oy, oy + 1.0f, nearPlane, farPlane);
  const Matrix4x4 identity = Matrix4x4::Identity();
  device.SetProjectionMatrix(ortho.m);
  device.SetViewMatrix(identity.m);
  device.SetWorldMatrix(identity.m);
}

void ApplyHalfPixelOffset(RenderDevice& device, bool flipY, Matrix4x4& m) {
  if (!device.NeedsHalfPixelOffset()) return;
  const float ox = kHalfPixelOffset;
  float oy = device.GetActiveRenderTexture() != nullptr ? kHalfPixelOffset : kBackBufferHalfPixelOffset;
  if (flipY) oy = -oy;
  // Elements 0 and 12 are the x scale and x translation. For a 200-pixel-wide projection the scale
  // is 2 / 200 = 0.01, so the translation moves by 0.005, half a pixel in clip space. This holds
  // only for matrices whose units are pixels.
  m.m[12] -= m.m[0] * ox;
  m.m[13] -= m.m[5] * oy;
}

void MakePixelOrthoMatrix(const Rect& rect, Matrix4x4& out) {
  out.SetOrtho(rect.x, rect.x + rect.width, rect.y, rect.y + rect.height, -1.0f, kScreenProjectionFar);
}

void LoadScreenPixelOrthoMatrix(RenderDevice& device, const Rect& screenRect) {
  ViewportRect viewport{};
  RoundRectToViewport(screenRect, viewport);
  // Only the viewport is rounded and mirrored; the projection below keeps the rectangle's own
  // float coordinates.
  MirrorViewportForBackBuffer(device, viewport);
  device.SetViewport(viewport.x, viewport.y, viewport.width, viewport.height);
  Matrix4x4 m;
  MakePixelOrthoMatrix(screenRect, m);
  ApplyHalfPixelOffset(device, false, m);
  const Matrix4x4 identity = Matrix4x4::Identity();
  device.SetProjectionMatrix(m.m);
  device.SetViewMatrix(identity.m);
}

// Leaves the viewport and the world matrix as they are, and the view too unless setIdentityView is
// true.
void SetPixelProjection(const Rect& rect, RenderDevice& device, bool setIdentityView, bool flipOffsetY) {
  Matrix4x4 m;
  MakePixelOrthoMatrix(rect, m);
  ApplyHalfPixelOffset(device, flipOffsetY, m);
  device.SetProjectionMatrix(m.m);
  if (setIdentityView) {
    const Matrix4x4 identity = Matrix4x4::Identity();
    device.SetViewMatrix(identity.m);
  }
}

// Slot 0 takes the view and slot 1 the projection, the order RestoreViewProjection reads. The
// world matrix is not saved, so a caller that changes it must keep it itself.
void CaptureViewProjection(RenderDevice& device, Matrix4x4 out[2]) {
  CopyFrom(out[0], device.GetViewMatrix());
  CopyFrom(out[1], device.GetProjectionMatrix());
}

void RestoreViewProjection(RenderDevice& device, const Matrix4x4 matrices[2]) {
  device.SetViewMatrix(matrices[0].m);
  device.SetProjectionMatrix(matrices[1].m);
  UpdateDeviceFrustum(device);
}

void UpdateDeviceFrustum(RenderDevice& device) {
  Matrix4x4 projection;
  Matrix4x4 view;
  CopyFrom(projection, device.GetViewProjectionMatrix());
  CopyFrom(view, device.GetViewMatrix());
  Matrix4x4 clip;
  MultiplyMatrix4x4Dispatched(projection, view, clip);
  ExtractFrustumPlanes(clip, device.GetFrustumPlanes());
}

void RoundRectToViewport(const Rect& rect, ViewportRect& out) {
  out.x = RoundDown(rect.x + kHalfPixelFraction);
  out.y = RoundDown(rect.y + kHalfPixelFraction);
  out.width = TruncateSaturated(rect.width + kHalfPixelFraction);
  out.height = TruncateSaturated(rect.height + kHalfPixelFraction);
}

bool BackBufferIsMirrored(RenderDevice& device) {
  // OpenGL ES without the projection flip is never mirrored; in the other cases it depends on
  // whether a render texture is active.
  if (IsOpenGLEs(device.GetRendererKind()) && !device.GetFlipProjectionY()) return false;
  return device.GetActiveRenderTexture() == nullptr;
}

void MirrorViewportForBackBuffer(RenderDevice& device, ViewportRect& viewport) {
  const RendererKind kind = device.GetRendererKind();
  if (!BackBufferIsMirrored(device)) return;
  int32_t height = 0;
  if (kind == kRendererD3D9 || kind == kRendererD3D11 || gScreenHeight == nullptr) {
    height = device.GetTargetHeight();
  } else {
    height = gScreenHeight();
    if (height <= 0) height = device.GetTargetHeight();
  }
  // With a height of 600, y 100 and viewport height 200, the edges are 500 and 300. The swap
  // orders them, giving y 300 and height 200. With y 500 the edges are 100 and -100, so the result
  // is clamped to y 0 and height 100.
  int32_t a = height - viewport.y;
  int32_t b = height - viewport.y - viewport.height;
  if (a > b) std::swap(a, b);
  viewport.y = std::max(a, 0);
  // A viewport reaching past the top of a shorter back buffer (a minimised
  // window is 0 rows high) keeps only its rows inside it: never a negative
  // height, which the device refuses.
  viewport.height = std::max(b - viewport.y, 0);
}

void SetViewportFromRect(RenderDevice& device, const Rect& rect) {
  ViewportRect viewport{};
  RoundRectToViewport(rect, viewport);
  MirrorViewportForBackBuffer(device, viewport);
  device.SetViewport(viewport.x, viewport.y, viewport.width, viewport.height);
}

}  // namespace orrery
