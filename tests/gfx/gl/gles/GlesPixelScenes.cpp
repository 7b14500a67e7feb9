/*
 * Draws one scene through three render devices (desktop OpenGL, OpenGL ES fixed function and
 * OpenGL ES 2) and counts the pixels in which two pictures differ. Each DrawOn function sets up
 * its library and window service, makes a device and hands it to DrawWith, which creates the
 * targets, sets known state, runs the scene on a SceneKit and reads the pixels back. The kit owns
 * the textures, vertex buffers and combiners a scene makes and frees them while the device still
 * exists. An empty picture means that no library or no device was available.
 */
#include "gfx/gl/gles/GlesPixelScenes.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/display/OpenGLDeviceServices.h"
#include "gfx/gl/gles/GlesEntryPoints.h"
#include "gfx/gl/gles/GlesFixedRenderDevice.h"
#include "gfx/gl/gles/GlesTestSupport.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery {

namespace {

// With this as projection, view and world, positions are clip coordinates, so x and y from -1 to 1
// cover the whole picture. ApplyStages also uses it as the texture matrix of each stage.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The returned buffer has 96 x 64 x 4 = 24576 bytes whatever happens here; it stays all zero when
// a surface could not be made.
std::vector<uint8_t> DrawWith(RenderDevice& device, const Scene& scene) {
  int32_t colorTexture = 0;
  device.CreateTextureId(&colorTexture);
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  device.CreateColorTargetSurface(&color, colorTexture, kSceneWidth, kSceneHeight, 1, 0, 2, 0);
  device.CreateDepthTargetSurface(&depth, 0, kSceneWidth, kSceneHeight, 2, 0);
  std::vector<uint8_t> picture(static_cast<size_t>(kSceneWidth) * kSceneHeight * 4, 0);
  if (color == nullptr || depth == nullptr) return picture;
  device.BindTargetSurfacesSimple(1, &color, depth, 0);
  device.SetViewport(0, 0, kSceneWidth, kSceneHeight);
  device.SetProjectionMatrix(kIdentity);
  device.SetViewMatrix(kIdentity);
  device.SetWorldMatrix(kIdentity);
  {
    // The inner block ends the kit's life before the surfaces are unbound and destroyed, so what
    // the scene made is released first.
    SceneKit kit(device);
    device.SetBlendState(kit.Blend(kBlendOne, kBlendZero), 0.0f);
    // Depth writing has to be on before the clear below, because OpenGL applies the depth mask to
    // clears too. The same goes for the colour mask, which Blend sets to 15.
    device.SetDepthState(kit.Depth(kCompareLessEqual, true));
    RasterStateDesc raster = {0, 0.0f, 0.0f};
    device.SetRasterState(device.CreateRasterState(&raster));
    device.TurnOffFog();
    device.SetLightingState(false, false, 0);
    device.TurnOffLightsFrom(0);
    device.Clear(kClearColor | kClearDepth | kClearStencil, kSceneClear, 1.0f, 0);
    kit.ClearStages();
    scene(kit);
    // The cast passes the plain address of the byte buffer, which must have room for the full
    // 24576 bytes. The copy runs while the colour surface is still bound.
    device.CopyPixelsToImage(0, 0, kSceneWidth, kSceneHeight, reinterpret_cast<ImageReference*>(picture.data()));
  }
  // Unbind first, so that neither surface is destroyed while it is the current target.
  device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  device.DestroyTargetSurface(&color);
  device.DestroyTargetSurface(&depth);
  return picture;
}

}  // namespace

// Frees what Texture, DrawMesh and ApplyStages recorded, so a scene must not release those objects
// itself or use them after it returns. The device must outlive the kit, which holds just a
// reference to it.
SceneKit::~SceneKit() {
  if (combiners_ != nullptr) device_.DestroyTextureCombiners(&combiners_);
  for (GpuVertexBuffer* buffer : buffers_) device_.DeleteVertexBuffer(buffer);
  for (int32_t texture : textures_) device_.ReleaseTexture(texture);
}

int32_t SceneKit::Texture(int32_t width, int32_t height, const std::vector<uint8_t>& rgba, int32_t filter) {
  int32_t id = 0;
  device_.CreateTextureId(&id);
  device_.LoadTexture2DData(id, 2, rgba.data(), static_cast<int32_t>(rgba.size()), width, height, 4, 1, 0, 0, 0, 0);
  device_.ApplySamplerSettings(id, 2, filter, 1, 1, false, nullptr);
  // Recorded for the destructor; the caller gets the id to put in a Stage, not the ownership.
  textures_.push_back(id);
  return id;
}

BlendStateHandle SceneKit::Blend(int32_t source, int32_t destination, int32_t alphaCompare) {
  BlendStateDesc desc = {};
  desc.sourceBlend = source;
  desc.destinationBlend = destination;
  // Alpha blends with the same factors as colour, so the alpha channel that CountDifferentPixels
  // compares follows the scene's blend mode too.
  desc.sourceBlendAlpha = source;
  desc.destinationBlendAlpha = destination;
  desc.colorWriteMask = 15;
  desc.alphaTestCompare = alphaCompare;
  return device_.CreateBlendState(&desc);
}

DepthStateHandle SceneKit::Depth(int32_t compare, bool write) {
  DepthStateDesc desc = {};
  desc.depthWrite = write ? 1 : 0;
  desc.compareFunction = compare;
  return device_.CreateDepthState(&desc);
}

// Each call makes a new vertex buffer and keeps it until the kit dies, so drawing a mesh twice
// uploads it twice. Indices are 16 bits wide, so a mesh can address at most 65536 vertices.
void SceneKit::DrawMesh(const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices) {
  VertexBufferData data = {};
  // The offsets repeat the layout of Vertex by hand: 3 floats end at 12, 3 more at 24, 4 colour
  // bytes at 28, and two pairs of floats at 36 and 44, the stride. A change to Vertex needs a
  // change here.
  data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
  data.layout.channels[kChannelNormal] = {0, 12, kVertexFormatFloat, 3};
  data.layout.channels[kChannelColor] = {0, 24, kVertexFormatColor32, 4};
  data.layout.channels[kChannelTexCoord0] = {0, 28, kVertexFormatFloat, 2};
  data.layout.channels[kChannelTexCoord1] = {0, 36, kVertexFormatFloat, 2};
  // Five bits, one for each of the five channels described above.
  data.layout.streams[0].channelMask = 0x1F;
  data.layout.streams[0].stride = sizeof(Vertex);
  data.data = reinterpret_cast<const uint8_t*>(vertices.data());
  data.dataSize = static_cast<uint32_t>(vertices.size() * sizeof(Vertex));
  data.vertexCount = static_cast<uint32_t>(vertices.size());
  GpuVertexBuffer* buffer = device_.CreateVertexBuffer();
  buffers_.push_back(buffer);
  buffer->UpdateVertexData(data);
  IndexBufferData indexData = {indices.data(), static_cast<int32_t>(indices.size()), 1u};
  buffer->UpdateIndexData(indexData);
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  layout.Bind(kChannelNormal, kBatchSlotNormal);
  layout.Bind(kChannelColor, kBatchSlotColor);
  layout.Bind(kChannelTexCoord0, kBatchSlotTexUnit0);
  layout.Bind(kChannelTexCoord1, kBatchSlotTexUnit0 + 1);
  buffer->DrawIndexed(layout, 0, static_cast<int32_t>(indices.size()), kTopologyTriangles, 0,
                      static_cast<int32_t>(vertices.size()));
}

// Builds 6 faces of 4 vertices each, 24 vertices and 36 indices. Corners are not shared between
// faces, since each face needs its own normal and texture coordinates.
void SceneKit::DrawCube() {
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
  for (int32_t axis = 0; axis < 3; ++axis) {
    for (int32_t sign = -1; sign <= 1; sign += 2) {
      const uint16_t base = static_cast<uint16_t>(vertices.size());
      float normal[3] = {0, 0, 0};
      normal[axis] = static_cast<float>(sign);
      // The two other axes in cyclic order, so that u cross v points along +axis: for axis 1 (y),
      // u is 2 (z) and v is 0 (x).
      const int32_t u = (axis + 1) % 3;
      const int32_t v = (axis + 2) % 3;
      const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (int32_t c = 0; c < 4; ++c) {
        Vertex vertex = {};
        vertex.position[axis] = static_cast<float>(sign);
        vertex.position[u] = corners[c][0];
        // Flipping v on the negative faces reverses their corner order, so all six faces run
        // counter-clockwise when seen from outside. Without it three faces would have the opposite
        // winding and culling would treat them differently.
        vertex.position[v] = corners[c][1] * static_cast<float>(sign);
        std::memcpy(vertex.normal, normal, sizeof(normal));
        std::memset(vertex.color, 255, 4);
        // Taken from the unflipped corner, so -1 maps to 0 and 1 maps to 1 on every face.
        vertex.uv0[0] = vertex.uv1[0] = (corners[c][0] + 1) * 0.5f;
        vertex.uv0[1] = vertex.uv1[1] = (corners[c][1] + 1) * 0.5f;
        vertices.push_back(vertex);
      }
      for (uint16_t i : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(base + i));
    }
  }
  DrawMesh(vertices, indices);
}

void SceneKit::DrawQuad(float x0, float y0, float x1, float y1, float z, const uint8_t color[4]) {
  std::vector<Vertex> vertices(4);
  // The corners go round from (x0, y0), counter-clockwise when x0 < x1 and y0 < y1; swapping one
  // pair reverses the winding.
  const float xs[4] = {x0, x1, x1, x0};
  const float ys[4] = {y0, y0, y1, y1};
  for (int32_t i = 0; i < 4; ++i) {
    Vertex& vertex = vertices[static_cast<size_t>(i)];
    vertex.position[0] = xs[i];
    vertex.position[1] = ys[i];
    vertex.position[2] = z;
    vertex.normal[2] = 1.0f;
    std::memcpy(vertex.color, color, 4);
    vertex.uv0[0] = vertex.uv1[0] = (i == 1 || i == 2) ? 1.0f : 0.0f;
    vertex.uv0[1] = vertex.uv1[1] = i >= 2 ? 1.0f : 0.0f;
  }
  DrawMesh(vertices, {0, 1, 2, 0, 2, 3});
}

// Replaces the whole stage set: the old combiners are destroyed before stages_ is refilled, and
// the new array stays in the member for as long as the combiners made from it exist.
void SceneKit::ApplyStages(const std::vector<Stage>& stages) {
  if (combiners_ != nullptr) device_.DestroyTextureCombiners(&combiners_);
  stages_.assign(stages.size(), TextureCombinerStage{});
  std::vector<DeviceTextureRecord> records(stages.size());
  std::vector<CombinerExtraValue> extras(stages.size());
  for (size_t i = 0; i < stages.size(); ++i) {
    stages_[i].colorCombiner = stages[i].colorWord;
    stages_[i].alphaCombiner = stages[i].alphaWord;
    stages_[i].hasConstantColor = 1;
    DeviceTextureRecord& record = records[i];
    record = {};
    record.textureId = stages[i].texture;
    record.mipBias = kDefaultMipBias;
    // Packs the dimension into the low four bits and the texgen mode into the next four: dimension
    // 2 with mode 1 gives 0x2 | 0x10 | 0x100 = 0x112. A mode above 15 would run into the 0x100
    // bit.
    record.flags = static_cast<uint32_t>(stages[i].dimension) | (static_cast<uint32_t>(stages[i].texGenMode) << 4) |
                   0x100u;
    std::memcpy(record.matrix, kIdentity, sizeof(kIdentity));
    std::memcpy(extras[i].color, stages[i].constant, sizeof(extras[i].color));
  }
  device_.CreateTextureCombiners(&combiners_, static_cast<int32_t>(stages_.size()), stages_.data(), nullptr, false,
                                 false);
  if (combiners_ != nullptr) device_.ApplyResolvedTextureCombiners(combiners_, records.data(), extras.data());
}

void SceneKit::ClearStages() {
  // One stage that passes the primary colour through, so both devices
  // start with no texture unit on.
  ApplyStages({});
}

// The window service in place before the call is put back at the end, also when no device could be
// made, so later tests find their own service again.
std::vector<uint8_t> DrawOnDesktopDevice(const Scene& scene) {
  const GlWindowContextService* saved = GetGlWindowContextService();
  InstallOpenGLDeviceServices();
  auto* device = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
  std::vector<uint8_t> picture;
  if (device != nullptr) {
    SetRenderDevice(device);
    picture = DrawWith(*device, scene);
    // The global device is cleared before Destroy, so nothing can reach a destroyed device through
    // it.
    SetRenderDevice(nullptr);
    device->Destroy(true);
  }
  SetGlWindowContextService(saved);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return picture;
}

std::vector<uint8_t> DrawOnGlesDevice(const Scene& scene) {
  // Loaded again each time: the OpenGL ES 2 tests load their library pair
  // into the same table.
  const bool loaded = LoadGlesLibrary();
  std::vector<uint8_t> picture;
  if (!loaded) return picture;
  // Lives until the function returns, so the window service is still there while the device is
  // made, used and destroyed.
  OffscreenWindowService window(kSceneWidth, kSceneHeight);
  RenderDevice* device = CreateGlesFixedRenderDevice();
  if (device != nullptr) {
    SetRenderDevice(device);
    picture = DrawWith(*device, scene);
    SetRenderDevice(nullptr);
    device->Destroy(true);
  }
  return picture;
}

std::vector<uint8_t> DrawOnGles2Device(const Scene& scene) {
  const bool loaded = LoadGlesLibraryPair();
  std::vector<uint8_t> picture;
  if (!loaded) return picture;
  OffscreenWindowService window(kSceneWidth, kSceneHeight);
  // Made after the library pair is loaded and the window service exists, in the same order as the
  // fixed-function device.
  RenderDevice* device = CreateGles2RenderDevice();
  if (device != nullptr) {
    SetRenderDevice(device);
    picture = DrawWith(*device, scene);
    SetRenderDevice(nullptr);
    device->Destroy(true);
  }
  return picture;
}

int32_t CountDifferentPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t tolerance) {
  // Pictures of different size count as wholly different: an empty one against a full one gives
  // 24576 / 4 = 6144. Two empty pictures have equal size and give 0, so a caller should also check
  // that something was drawn.
  if (a.size() != b.size()) return static_cast<int32_t>(std::max(a.size(), b.size()) / 4);
  int32_t count = 0;
  for (size_t p = 0; p + 3 < a.size(); p += 4) {
    for (size_t c = 0; c < 4; ++c) {
      // A difference equal to the tolerance still passes. The break counts a pixel once, however
      // many channels are off.
      if (std::abs(static_cast<int32_t>(a[p + c]) - static_cast<int32_t>(b[p + c])) > tolerance) {
        ++count;
        break;
      }
    }
  }
  return count;
}

int32_t CountDrawnPixels(const std::vector<uint8_t>& picture) {
  int32_t count = 0;
  // Rounds the clear colour to bytes, giving 26, 26 and 51.
  const int32_t clear[3] = {static_cast<int32_t>(kSceneClear[0] * 255.0f + 0.5f),
                            static_cast<int32_t>(kSceneClear[1] * 255.0f + 0.5f),
                            static_cast<int32_t>(kSceneClear[2] * 255.0f + 0.5f)};
  for (size_t p = 0; p + 3 < picture.size(); p += 4) {
    for (size_t c = 0; c < 3; ++c) {
      // The margin of 2 allows for devices that round 0.1 x 255 = 25.5 down or up. Alpha is not
      // looked at, so a pixel that changed in alpha alone is not counted.
      if (std::abs(static_cast<int32_t>(picture[p + c]) - clear[c]) > 2) {
        ++count;
        break;
      }
    }
  }
  return count;
}

void UsePerspective(RenderDevice& device, float fovDegrees) {
  const float aspect = static_cast<float>(kSceneWidth) / kSceneHeight;
  // Dividing by 360 halves the angle and turns it into radians: 60 degrees gives 1 / tan(30
  // degrees) = 1.732, and with the aspect of 1.5 the x scale is 1.155.
  const float f = 1.0f / std::tan(fovDegrees * 3.14159265f / 360.0f);
  const float nearZ = 0.3f;
  const float farZ = 100.0f;
  // Column-major, as OpenGL expects. The -1 puts -z into w, so z = -0.3 lands at depth -1 and z =
  // -100 at depth 1.
  const float projection[16] = {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (farZ + nearZ) / (nearZ - farZ), -1,
                                0, 0, 2 * farZ * nearZ / (nearZ - farZ), 0};
  device.SetProjectionMatrix(projection);
  device.SetViewMatrix(kIdentity);
}

// Undoes UsePerspective for later draws in the same scene; the world matrix is left as it is.
void UseOrthographic(RenderDevice& device) {
  device.SetProjectionMatrix(kIdentity);
  device.SetViewMatrix(kIdentity);
}

}  // namespace orrery
