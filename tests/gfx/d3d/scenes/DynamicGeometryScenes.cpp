// The scenes of geometry written every frame: recorded primitives and
// dynamic chunks with vertex colours, unlit, over the quarters of the
// target (DeviceScenes.h).
#include <cstring>
#include <utility>
#include <vector>

#include "DeviceScenes.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery::test {

namespace {

// Draws two test frames of unlit, vertex-coloured shapes laid out in the four quarters of the
// target, one through the device's recorded primitives and one through chunks of its dynamic
// vertex buffer. Each frame starts in BeginUnlitFrame, submits its shapes and closes with
// EndFrame. All matrices are the identity, so vertex coordinates are clip-space positions: x =
// -0.95 lands on pixel 5 of a target 200 wide. The scene table at the end hands both draw
// functions to callers.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void BeginUnlitFrame(RenderDevice& device) {
  BeginDeviceSceneFrame(device);
  device.SetViewMatrix(kIdentity);
  // Goes through the helper, not straight to the device, because the helper adds the half-pixel
  // shift on devices that sample at pixel corners; without it shape edges could cover different
  // pixels there.
  SetDeviceSceneProjection(device, kIdentity);
  device.SetWorldMatrix(kIdentity);
}

// Recorded triangles, a strip and quads with a colour per vertex, and a
// strip longer than a batch whose cut falls inside its last quad.
void DrawRecordedColoursScene(RenderDevice& device) {
  BeginUnlitFrame(device);
  auto vertex = [&](float x, float y, float r, float g, float b) {
    device.SetRecordedColor(r, g, b, 1.0f);
    device.AddRecordedVertex(x, y, 0.5f);
  };
  device.BeginRecordedPrimitives(kTopologyTriangles);
  vertex(-0.95f, 0.05f, 1, 0, 0);
  vertex(-0.05f, 0.05f, 0, 1, 0);
  vertex(-0.5f, 0.95f, 0, 0, 1);
  // Wound clockwise, while the triangle before it is counterclockwise, so the cull state decides
  // whether both appear.
  vertex(-0.95f, 0.95f, 0.5f, 0.5f, 0.5f);
  vertex(-0.85f, 0.95f, 0.5f, 0.5f, 0.5f);
  vertex(-0.95f, 0.45f, 0.5f, 0.5f, 0.5f);
  device.EndRecordedPrimitives();
  device.BeginRecordedPrimitives(kTopologyTriangleStrip);
  vertex(0.05f, 0.05f, 1, 1, 0);
  vertex(0.95f, 0.05f, 0, 1, 1);
  vertex(0.05f, 0.95f, 1, 0, 1);
  vertex(0.95f, 0.95f, 1, 1, 1);
  device.EndRecordedPrimitives();
  device.BeginRecordedPrimitives(kTopologyQuads);
  vertex(-0.9f, -0.9f, 0.2f, 0.8f, 0.4f);
  vertex(-0.1f, -0.9f, 0.8f, 0.2f, 0.4f);
  vertex(-0.1f, -0.1f, 0.4f, 0.4f, 0.9f);
  vertex(-0.9f, -0.1f, 0.9f, 0.9f, 0.1f);
  // Lies inside the quad before it at the same depth of 0.5, so it shows only while the depth test
  // passes equal values.
  vertex(-0.6f, -0.6f, 1, 0, 0);
  vertex(-0.4f, -0.6f, 1, 0, 0);
  vertex(-0.4f, -0.4f, 1, 0, 0);
  vertex(-0.6f, -0.4f, 1, 0, 0);
  device.EndRecordedPrimitives();
  device.BeginRecordedPrimitives(kTopologyTriangleStrip);
  // These 8186 vertices share one point, so their triangles have no area and only push the last
  // four vertices to the end of a strip of 8190. The count is even, which keeps the winding the
  // visible quad would have at the start of a strip; changing it also moves the batch cut.
  for (int32_t i = 0; i < 8186; ++i) vertex(0.1f, -0.9f, 0.3f, 0.6f, 0.9f);
  vertex(0.1f, -0.9f, 0.9f, 0.3f, 0.1f);
  vertex(0.9f, -0.9f, 0.1f, 0.9f, 0.3f);
  vertex(0.1f, -0.1f, 0.3f, 0.1f, 0.9f);
  vertex(0.9f, -0.1f, 0.9f, 0.9f, 0.9f);
  device.EndRecordedPrimitives();
  device.EndFrame();
}

// A chunk vertex in the default format of position and colour.
struct ChunkVertex {
  // Copied as raw bytes into the chunk, so the order and the 16-byte size (12 for position, 4 for
  // colour) must match the format the channel mask asks for.
  float position[3];
  uint8_t colour[4];
};

// With bgraVertexColors set, 90, 160, 250 is stored as 250, 160, 90, 255; green and alpha keep
// their places.
ChunkVertex Corner(float x, float y, uint8_t r, uint8_t g, uint8_t b) {
  ChunkVertex vertex{{x, y, 0.5f}, {r, g, b, 255}};
  // Handed over in the byte order the device takes, as meshes do.
  if (GetGraphicsCapabilities().bgraVertexColors != 0) std::swap(vertex.colour[0], vertex.colour[2]);
  return vertex;
}

// Fills, releases and then draws one chunk. Without a dynamic buffer or a chunk it returns
// quietly, and that part of the picture keeps what was there before. Kinds without indices pass an
// empty list, giving an index count of 0.
void DrawChunkOf(RenderDevice& device, int32_t kind, const std::vector<ChunkVertex>& vertices,
                 const std::vector<uint16_t>& indices) {
  DynamicVertexBufferBase* dynamic = device.GetDynamicVertexBuffer();
  if (dynamic == nullptr) return;
  void* out = nullptr;
  uint16_t* outIndices = nullptr;
  const uint32_t mask = 1u << kChannelPosition | 1u << kChannelColor;
  if (!dynamic->GetChunk(mask, static_cast<int32_t>(vertices.size()), static_cast<int32_t>(indices.size()), kind, &out,
                         &outIndices))
    return;
  std::memcpy(out, vertices.data(), vertices.size() * sizeof(ChunkVertex));
  if (outIndices != nullptr) std::memcpy(outIndices, indices.data(), indices.size() * 2);
  dynamic->ReleaseChunk(static_cast<int32_t>(vertices.size()), static_cast<int32_t>(indices.size()));
  VertexBatchLayout layout;
  // Binds the same two channels as the mask above; the two must change together.
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  layout.Bind(kChannelColor, kBatchSlotColor);
  dynamic->DrawChunk(layout);
}

// One chunk of each kind in each quarter: indexed triangles, a strip,
// quads and an indexed strip, each with a colour per corner.
void DrawDynamicChunksScene(RenderDevice& device) {
  BeginUnlitFrame(device);
  DrawChunkOf(device, kDynamicIndexedTriangles,
              {Corner(-0.95f, 0.05f, 255, 0, 0), Corner(-0.05f, 0.05f, 0, 255, 0), Corner(-0.05f, 0.95f, 0, 0, 255),
               Corner(-0.95f, 0.95f, 255, 255, 255)},
              {0, 1, 2, 0, 2, 3});
  DrawChunkOf(device, kDynamicTriangleStrip,
              {Corner(0.05f, 0.05f, 255, 255, 0), Corner(0.95f, 0.05f, 0, 255, 255), Corner(0.05f, 0.95f, 255, 0, 255),
               Corner(0.95f, 0.95f, 60, 60, 60)},
              {});
  // The second quad, black below and white above, sits inside the first at equal depth, so it
  // relies on being drawn later.
  DrawChunkOf(device, kDynamicQuads,
              {Corner(-0.95f, -0.95f, 200, 40, 40), Corner(-0.05f, -0.95f, 40, 200, 40),
               Corner(-0.05f, -0.05f, 40, 40, 200), Corner(-0.95f, -0.05f, 200, 200, 40),
               Corner(-0.7f, -0.7f, 0, 0, 0), Corner(-0.3f, -0.7f, 0, 0, 0), Corner(-0.3f, -0.3f, 255, 255, 255),
               Corner(-0.7f, -0.3f, 255, 255, 255)},
              {});
  DrawChunkOf(device, kDynamicIndexedTriangleStrip,
              {Corner(0.05f, -0.95f, 90, 160, 250), Corner(0.95f, -0.95f, 250, 160, 90),
               Corner(0.05f, -0.05f, 160, 250, 90), Corner(0.95f, -0.05f, 250, 90, 160)},
              {0, 1, 2, 3});
  device.EndFrame();
}

}  // namespace

const std::vector<DeviceScene>& DynamicGeometryScenes() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  // Both scenes allow a channel difference of 3, leave out no edge pixels, are compared with
  // OpenGL and count as drawing no meshes.
  static const std::vector<DeviceScene> scenes = {{"recordedColours", &DrawRecordedColoursScene, 3, 0, true, false},
                                                  {"dynamicChunks", &DrawDynamicChunksScene, 3, 0, true, false}};
  return scenes;
}

}  // namespace orrery::test
