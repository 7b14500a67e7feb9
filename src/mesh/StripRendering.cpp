/*
 * Draws a camera-facing ribbon from world-space points, and supplies the node placement and width
 * margin that go with it. The vertices are built directly in a chunk of the device's dynamic
 * buffer, and the draw runs under an identity view that is replaced by the saved one afterwards.
 * The strip's output and bounds pointers are valid only during the build.
 */
#include "mesh/StripRendering.h"

#include <algorithm>
#include <cstring>

#include "core/transform/TransformComponent.h"
#include "mesh/MeshRendererComponent.h"
#include "render/RendererBase.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

void DrawStripNow(StripParams& strip, const Vector3* points, int32_t n, const PassChannelSet* channels,
                  RenderNodeData& node, MinMaxBox* drawnBounds) {
  RenderDevice* device = GetRenderDevice();
  const VertexBatchLayout* context = DrawContextOf(channels);
  if (device == nullptr || context == nullptr || n < 2 || n > kMaxStripPoints) return;
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  void* vertices = nullptr;
  // Two vertices are reserved per point, so 10 points take 20. Failing here leaves drawnBounds as
  // the caller passed it, which is how a caller can tell that nothing was drawn.
  if (dynamic == nullptr ||
      !dynamic->GetChunk(kStripChannelMask, 2 * n, 0, kDynamicTriangleStrip, &vertices, nullptr)) {
    return;
  }
  MinMaxBox scratch;
  scratch.InitEmpty();
  strip.output = static_cast<StripVertex*>(vertices);
  // The build gets a box even when the caller wants none. The scratch box dies with this call, so
  // the pointer must not outlive it.
  strip.bounds = drawnBounds != nullptr ? drawnBounds : &scratch;
  // The camera's world-to-camera matrix is the device's view while the
  // camera draws.
  std::memcpy(strip.viewMatrix.m, device->GetViewMatrix(), sizeof(strip.viewMatrix.m));
  strip.colorsInDeviceOrder = GetGraphicsCapabilities().bgraVertexColors != 0;
  BuildCameraFacingStrip(strip, points, n);
  strip.output = nullptr;
  strip.bounds = nullptr;
  dynamic->ReleaseChunk(2 * n, 0);
  // The ribbon is in camera space: it goes straight to the projection.
  float savedView[16];
  std::memcpy(savedView, device->GetViewMatrix(), sizeof(savedView));
  const Matrix4x4 identity = Matrix4x4::Identity();
  device->SetViewMatrix(identity.m);
  if (node.propertyOverrides != nullptr) device->SetPropertyOverrides(node.propertyOverrides);
  dynamic->DrawChunk(*context);
  device->SetViewMatrix(savedView);
}

void PlaceStripNode(RenderNodeData& node, TransformComponent* transform) {
  node.inverseScale = 1.0f;
  if (transform != nullptr) {
    node.transformType = transform->GetWorldMatrix(node.worldMatrix);
  } else {
    node.worldMatrix.SetIdentity();
    node.transformType = 0;
  }
}

Vector3 StripWidthMargin(const StripParams& strip) {
  // Widths of 0.2 and 0.6 give 0.3. The same amount goes on each axis because the ribbon turns
  // with the camera and may widen in any direction.
  const float half = 0.5f * std::max(strip.startWidth, strip.endWidth);
  return Vector3(half, half, half);
}

}  // namespace orrery
