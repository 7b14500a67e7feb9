#include "DeviceScenes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/device/GpuVertexBuffer.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceTypes.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery::test {

namespace {

// A fixed-function light of the scenes in one line: its position (w 0 for a
// direction), spot direction, colour, attenuation and cone (-1 when it is no
// spot).
FixedLightDesc SceneLight(int32_t lightType, const float (&position)[4], const float (&spotDirection)[3],
                          const float (&color)[4], float attenuation, float spotAngle) {
  FixedLightDesc light{};
  std::memcpy(light.position, position, sizeof light.position);
  std::memcpy(light.spotDirection, spotDirection, sizeof spotDirection);
  std::memcpy(light.color, color, sizeof light.color);
  light.attenuation = attenuation;
  light.spotAngle = spotAngle;
  light.lightType = lightType;
  return light;
}

const float kClearSceneColour[4] = {0.2f, 0.4f, 0.8f, 1.0f};

void DrawClearScene(RenderDevice& device) {
  device.BeginFrame();
  device.Clear(kClearColor | kClearDepth, kClearSceneColour, 1.0f, 0);
  device.EndFrame();
}

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kSceneBackground[4] = {0.1f, 0.1f, 0.15f, 1.0f};

// A vertex of the scenes' meshes: position, normal, colour (RGBA bytes,
// handed to the device in the byte order it wants, as meshes do).
struct SceneVertex {
  float position[3];
  float normal[3];
  uint8_t colour[4];
};
static_assert(sizeof(SceneVertex) == 28, "packed");

void Perspective(float fovY, float aspect, float zNear, float zFar, float out[16]) {
  const float f = 1.0f / std::tan(fovY / 2.0f);
  std::memset(out, 0, 16 * sizeof(float));
  out[0] = f / aspect;
  out[5] = f;
  out[10] = (zFar + zNear) / (zNear - zFar);
  out[11] = -1.0f;
  out[14] = 2.0f * zFar * zNear / (zNear - zFar);
}

// A device that samples pixels at their corners (Direct3D 9) sees the
// picture half a pixel off; the projection moves it back, as the cameras
// do, so that both devices sample the same points.
void SetProjectionForDevice(RenderDevice& device, const float projection[16]) {
  float m[16];
  std::memcpy(m, projection, sizeof(m));
  if (device.NeedsHalfPixelOffset()) {
    int32_t viewport[4] = {0, 0, 0, 0};
    device.GetViewport(viewport);
    const float dx = viewport[2] > 0 ? -1.0f / static_cast<float>(viewport[2]) : 0.0f;
    const float dy = viewport[3] > 0 ? 1.0f / static_cast<float>(viewport[3]) : 0.0f;
    for (int32_t column = 0; column < 4; ++column) {
      m[column * 4 + 0] += dx * m[column * 4 + 3];
      m[column * 4 + 1] += dy * m[column * 4 + 3];
    }
  }
  device.SetProjectionMatrix(m);
}

// Draws the vertices and triangle indices as one mesh (position, normal
// and colour channels, interleaved on stream 0).
void DrawMesh(RenderDevice& device, std::vector<SceneVertex> vertices, const std::vector<uint16_t>& indices,
              bool colours) {
  if (GetGraphicsCapabilities().bgraVertexColors != 0)
    for (SceneVertex& vertex : vertices) std::swap(vertex.colour[0], vertex.colour[2]);
  VertexBufferData data{};
  std::memset(&data.layout, 0, sizeof(data.layout));
  data.layout.channels[kChannelPosition] = VertexChannelDesc{0, 0, kVertexFormatFloat, 3};
  data.layout.channels[kChannelNormal] = VertexChannelDesc{0, 12, kVertexFormatFloat, 3};
  uint32_t mask = (1u << kChannelPosition) | (1u << kChannelNormal);
  if (colours) {
    data.layout.channels[kChannelColor] = VertexChannelDesc{0, 24, kVertexFormatColor32, 4};
    mask |= 1u << kChannelColor;
  }
  data.layout.streams[0].channelMask = mask;
  data.layout.streams[0].stride = sizeof(SceneVertex);
  data.data = reinterpret_cast<const uint8_t*>(vertices.data());
  data.dataSize = static_cast<uint32_t>(vertices.size() * sizeof(SceneVertex));
  data.vertexCount = static_cast<uint32_t>(vertices.size());
  GpuVertexBuffer* buffer = device.CreateVertexBuffer();
  if (buffer == nullptr) return;
  buffer->UpdateVertexData(data);
  buffer->UpdateIndexData(IndexBufferData{indices.data(), static_cast<int32_t>(indices.size()), 1u << kTopologyTriangles});
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  layout.Bind(kChannelNormal, kBatchSlotNormal);
  if (colours) layout.Bind(kChannelColor, kBatchSlotColor);
  buffer->DrawIndexed(layout, 0, static_cast<int32_t>(indices.size()), kTopologyTriangles, 0,
                      static_cast<int32_t>(vertices.size()));
  device.DeleteVertexBuffer(buffer);
}

// A grid of n x n cells over the four corners (a, b along the first side,
// c, d along the last), all with one normal and one colour.
void Grid(const float a[3], const float b[3], const float c[3], const float d[3], int32_t n, const float normal[3],
          std::vector<SceneVertex>& vertices, std::vector<uint16_t>& indices) {
  for (int32_t j = 0; j <= n; ++j) {
    for (int32_t i = 0; i <= n; ++i) {
      const float u = static_cast<float>(i) / static_cast<float>(n), v = static_cast<float>(j) / static_cast<float>(n);
      SceneVertex vertex{};
      for (int32_t k = 0; k < 3; ++k) {
        const float near = a[k] + (b[k] - a[k]) * u, far = c[k] + (d[k] - c[k]) * u;
        vertex.position[k] = near + (far - near) * v;
        vertex.normal[k] = normal[k];
      }
      vertex.colour[0] = vertex.colour[1] = vertex.colour[2] = vertex.colour[3] = 255;
      vertices.push_back(vertex);
    }
  }
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < n; ++i) {
      const auto at = [&](int32_t x, int32_t y) { return static_cast<uint16_t>(y * (n + 1) + x); };
      indices.insert(indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
}

// Depth test and writes on, no blending, no culling, the whole target.
void BeginSceneFrame(RenderDevice& device) {
  device.BeginFrame();
  device.SetViewport(0, 0, device.GetTargetWidth() > 0 ? device.GetTargetWidth() : 96,
                     device.GetTargetHeight() > 0 ? device.GetTargetHeight() : 64);
  device.Clear(kClearColor | kClearDepth, kSceneBackground, 1.0f, 0);
  const BlendStateDesc opaque{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd, kColorWriteAll,
                              kCompareOff, 0};
  device.SetBlendState(device.CreateBlendState(&opaque), 0.0f);
  const DepthStateDesc depth{1, {0, 0, 0}, kCompareLessEqual};
  device.SetDepthState(device.CreateDepthState(&depth));
  const RasterStateDesc raster{0, 0.0f, 0.0f};
  device.SetRasterState(device.CreateRasterState(&raster));
  device.TurnOffFog();
  device.TurnOffLightsFrom(0);
  device.SetLightingState(false, false, kColorMaterialOff);
  device.SetNormalizationMode(0, false);
}

// Four vertex colours over the whole target, unlit.
void DrawVertexColourScene(RenderDevice& device) {
  BeginSceneFrame(device);
  device.SetViewMatrix(kIdentity);
  SetProjectionForDevice(device, kIdentity);
  device.SetWorldMatrix(kIdentity);
  std::vector<SceneVertex> vertices = {{{-1.2f, -1.2f, 0.5f}, {0, 0, 1}, {255, 0, 0, 255}},
                                       {{1.2f, -1.2f, 0.5f}, {0, 0, 1}, {0, 255, 0, 255}},
                                       {{1.2f, 1.2f, 0.5f}, {0, 0, 1}, {0, 0, 255, 255}},
                                       {{-1.2f, 1.2f, 0.5f}, {0, 0, 1}, {255, 255, 255, 255}}};
  DrawMesh(device, vertices, {0, 1, 2, 0, 2, 3}, true);
  device.EndFrame();
}

// A wall facing the camera, lit per vertex by a directional and a point
// light with attenuation and the ambient light, its material grey.
void DrawLitScene(RenderDevice& device) {
  BeginSceneFrame(device);
  float projection[16];
  Perspective(1.0f, 1.5f, 0.5f, 50.0f, projection);
  SetProjectionForDevice(device, projection);
  device.SetViewMatrix(kIdentity);
  const float ambient[4] = {0.15f, 0.1f, 0.05f, 1.0f};
  device.SetAmbientLight(ambient);
  const float length = std::sqrt(0.3f * 0.3f + 0.5f * 0.5f + 0.8f * 0.8f);
  const FixedLightDesc directional = SceneLight(1, {0.3f / length, -0.5f / length, -0.8f / length, 0.0f},
                                                {1.0f, 0.0f, 0.0f}, {0.6f, 0.6f, 0.7f, 1.0f}, 0.0f, -1.0f);
  const FixedLightDesc point = SceneLight(2, {1.0f, 0.5f, -3.0f, 1.0f}, {1.0f, 0.0f, 0.0f},
                                          {1.0f, 0.5f, 0.2f, 1.0f}, 0.3f, -1.0f);
  device.SetLight(0, &directional);
  device.SetLight(1, &point);
  device.TurnOffLightsFrom(2);
  const float materialAmbient[4] = {1, 1, 1, 1}, diffuse[4] = {0.8f, 0.8f, 0.8f, 1}, black[4] = {0, 0, 0, 1};
  device.SetMaterial(materialAmbient, diffuse, black, black, 0.0f);
  device.SetLightingState(true, false, kColorMaterialOff);
  device.SetWorldMatrix(kIdentity);
  std::vector<SceneVertex> vertices;
  std::vector<uint16_t> indices;
  const float a[3] = {-4, -3, -4}, b[3] = {4, -3, -4}, c[3] = {-4, 3, -4}, d[3] = {4, 3, -4}, normal[3] = {0, 0, 1};
  Grid(a, b, c, d, 16, normal, vertices, indices);
  DrawMesh(device, vertices, indices, false);
  device.TurnOffLightsFrom(0);
  device.EndFrame();
}

// A wall facing the camera lit per vertex by a spot light from behind the
// camera (the wall inside its inner cone) and a point light with
// attenuation, with a specular material added as a separate colour.
void DrawSpotAndSpecularScene(RenderDevice& device) {
  BeginSceneFrame(device);
  float projection[16];
  Perspective(1.0f, 1.5f, 0.5f, 50.0f, projection);
  SetProjectionForDevice(device, projection);
  device.SetViewMatrix(kIdentity);
  const float ambient[4] = {0.05f, 0.05f, 0.1f, 1.0f};
  device.SetAmbientLight(ambient);
  const FixedLightDesc spot = SceneLight(0, {0.5f, 0.2f, 5.0f, 1.0f}, {0.0f, 0.0f, -1.0f},
                                         {0.5f, 0.7f, 0.4f, 1.0f}, 0.01f, 120.0f);
  const FixedLightDesc point = SceneLight(2, {-1.0f, -0.5f, -2.5f, 1.0f}, {1.0f, 0.0f, 0.0f},
                                          {0.9f, 0.6f, 0.6f, 1.0f}, 0.2f, -1.0f);
  device.SetLight(0, &spot);
  device.SetLight(1, &point);
  device.TurnOffLightsFrom(2);
  const float materialAmbient[4] = {1, 1, 1, 1}, diffuse[4] = {0.6f, 0.6f, 0.6f, 1},
              specular[4] = {0.8f, 0.8f, 0.8f, 1}, black[4] = {0, 0, 0, 1};
  device.SetMaterial(materialAmbient, diffuse, specular, black, 0.15f);
  device.SetLightingState(true, true, kColorMaterialOff);
  device.SetWorldMatrix(kIdentity);
  std::vector<SceneVertex> vertices;
  std::vector<uint16_t> indices;
  const float a[3] = {-4, -3, -4}, b[3] = {4, -3, -4}, c[3] = {-4, 3, -4}, d[3] = {4, 3, -4}, normal[3] = {0, 0, 1};
  Grid(a, b, c, d, 24, normal, vertices, indices);
  DrawMesh(device, vertices, indices, false);
  device.TurnOffLightsFrom(0);
  device.SetLightingState(false, false, kColorMaterialOff);
  device.EndFrame();
}

// A wall whose vertex colours run over it, lit by a directional light,
// with the colour material taking the vertex colour for the ambient and
// diffuse (mode 2) or the emissive (mode 1) colour.
void DrawColourMaterialScene(RenderDevice& device, int32_t mode) {
  BeginSceneFrame(device);
  float projection[16];
  Perspective(1.0f, 1.5f, 0.5f, 50.0f, projection);
  SetProjectionForDevice(device, projection);
  device.SetViewMatrix(kIdentity);
  const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  device.SetAmbientLight(ambient);
  const FixedLightDesc directional = SceneLight(1, {-0.4f, -0.3f, -0.866f, 0.0f}, {1.0f, 0.0f, 0.0f},
                                                {0.7f, 0.7f, 0.6f, 1.0f}, 0.0f, -1.0f);
  device.SetLight(0, &directional);
  device.TurnOffLightsFrom(1);
  const float materialAmbient[4] = {0.3f, 0.3f, 0.3f, 1}, diffuse[4] = {0.5f, 0.4f, 0.3f, 1}, black[4] = {0, 0, 0, 1},
              emissive[4] = {0.1f, 0.0f, 0.2f, 1};
  device.SetLightingState(true, false, mode);
  device.SetMaterial(materialAmbient, diffuse, black, emissive, 0.0f);
  device.SetWorldMatrix(kIdentity);
  std::vector<SceneVertex> vertices;
  std::vector<uint16_t> indices;
  const float a[3] = {-4, -3, -4}, b[3] = {4, -3, -4}, c[3] = {-4, 3, -4}, d[3] = {4, 3, -4}, normal[3] = {0, 0, 1};
  Grid(a, b, c, d, 8, normal, vertices, indices);
  for (SceneVertex& vertex : vertices) {
    vertex.colour[0] = static_cast<uint8_t>(127.5f + 15.9f * vertex.position[0]);
    vertex.colour[1] = static_cast<uint8_t>(127.5f + 21.2f * vertex.position[1]);
    vertex.colour[2] = static_cast<uint8_t>(200.0f - 10.0f * vertex.position[0]);
  }
  DrawMesh(device, vertices, indices, true);
  device.TurnOffLightsFrom(0);
  device.SetLightingState(false, false, kColorMaterialOff);
  device.EndFrame();
}
void DrawColourMaterialAmbientDiffuseScene(RenderDevice& device) {
  DrawColourMaterialScene(device, kColorMaterialAmbientDiffuse);
}
void DrawColourMaterialEmissionScene(RenderDevice& device) { DrawColourMaterialScene(device, kColorMaterialEmission); }

// A spot light whose cones fall on the wall: the desktop device's spot
// light falls off by another curve, so the Direct3D 9 device's two vertex
// paths are compared with each other only.
void DrawSpotConeScene(RenderDevice& device) {
  BeginSceneFrame(device);
  float projection[16];
  Perspective(1.0f, 1.5f, 0.5f, 50.0f, projection);
  SetProjectionForDevice(device, projection);
  device.SetViewMatrix(kIdentity);
  const float length = std::sqrt(0.1f * 0.1f + 0.05f * 0.05f + 1.0f);
  const FixedLightDesc spot = SceneLight(0, {0.3f, -0.2f, 0.0f, 1.0f}, {0.1f / length, 0.05f / length, -1.0f / length},
                                         {1.0f, 1.0f, 1.0f, 1.0f}, 0.0f, 50.0f);
  device.SetLight(0, &spot);
  device.TurnOffLightsFrom(1);
  const float materialAmbient[4] = {1, 1, 1, 1}, diffuse[4] = {0.9f, 0.8f, 0.7f, 1}, black[4] = {0, 0, 0, 1};
  device.SetMaterial(materialAmbient, diffuse, black, black, 0.0f);
  device.SetLightingState(true, false, kColorMaterialOff);
  device.SetWorldMatrix(kIdentity);
  std::vector<SceneVertex> vertices;
  std::vector<uint16_t> indices;
  const float a[3] = {-4, -3, -4}, b[3] = {4, -3, -4}, c[3] = {-4, 3, -4}, d[3] = {4, 3, -4}, normal[3] = {0, 0, 1};
  Grid(a, b, c, d, 32, normal, vertices, indices);
  DrawMesh(device, vertices, indices, false);
  device.TurnOffLightsFrom(0);
  device.SetLightingState(false, false, kColorMaterialOff);
  device.EndFrame();
}

// Recorded primitives over the four quarters of the target: a triangle
// list and a strip with a colour per vertex, a quad list, and lit
// triangles with their normals (a directional light).
void DrawRecordedPrimitivesScene(RenderDevice& device) {
  BeginSceneFrame(device);
  device.SetViewMatrix(kIdentity);
  SetProjectionForDevice(device, kIdentity);
  device.SetWorldMatrix(kIdentity);
  auto vertex = [&](float x, float y, float r, float g, float b) {
    device.SetRecordedColor(r, g, b, 1.0f);
    device.AddRecordedVertex(x, y, 0.5f);
  };
  device.BeginRecordedPrimitives(kTopologyTriangles);
  vertex(-0.95f, 0.05f, 1, 0, 0);
  vertex(-0.05f, 0.05f, 0, 1, 0);
  vertex(-0.5f, 0.95f, 0, 0, 1);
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
  device.EndRecordedPrimitives();
  const FixedLightDesc directional = SceneLight(1, {-0.5f, -0.3f, -0.812f, 0.0f}, {1.0f, 0.0f, 0.0f},
                                                {0.8f, 0.7f, 0.6f, 1.0f}, 0.0f, -1.0f);
  device.SetLight(0, &directional);
  device.TurnOffLightsFrom(1);
  const float ambient[4] = {0.1f, 0.1f, 0.1f, 1.0f};
  device.SetAmbientLight(ambient);
  const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
  device.SetMaterial(white, white, black, black, 0.0f);
  device.SetLightingState(true, false, kColorMaterialOff);
  device.BeginRecordedPrimitives(kTopologyTriangles);
  const float normals[3][3] = {{0, 0, 1}, {0.6f, 0, 0.8f}, {0, 0.6f, 0.8f}};
  const float corners[3][2] = {{0.1f, -0.9f}, {0.9f, -0.9f}, {0.5f, -0.1f}};
  for (int32_t i = 0; i < 3; ++i) {
    device.SetRecordedNormal(normals[i][0], normals[i][1], normals[i][2]);
    device.AddRecordedVertex(corners[i][0], corners[i][1], 0.5f);
  }
  device.EndRecordedPrimitives();
  device.TurnOffLightsFrom(0);
  device.SetLightingState(false, false, kColorMaterialOff);
  device.EndFrame();
}

// A non-square texture of eight colours (4 x 2, RGBA bytes) on two quads
// drawn from recorded vertices: on the left point-sampled and clamped with
// coordinates beyond 0..1 (the edge texels repeat outwards), on the right
// filtered bilinearly and repeated twice. Texel boundaries of the point
// sampled quad fall between pixel centres, so both devices pick the same
// texel at every pixel.
void DrawTexturedQuadsScene(RenderDevice& device) {
  BeginSceneFrame(device);
  device.SetViewMatrix(kIdentity);
  SetProjectionForDevice(device, kIdentity);
  device.SetWorldMatrix(kIdentity);
  const uint8_t texels[4 * 2 * 4] = {255, 0,   0,   255, 0,   255, 0,   255, 0,   0,   255, 255, 255, 255, 0, 255,
                                     0,   255, 255, 255, 255, 0,   255, 255, 255, 255, 255, 255, 40,  40,  40, 255};
  int32_t ids[2] = {0, 0};
  for (int32_t i = 0; i < 2; ++i) {
    device.CreateTextureId(&ids[i]);
    device.LoadTexture2DData(ids[i], 2, texels, sizeof(texels), 4, 2, 4, 1, 0, 0, 0, 0);
    const uint8_t colourSpace = 0;
    // Point and clamp, then bilinear and repeat.
    device.ApplySamplerSettings(ids[i], 2, i == 0 ? 0 : 1, i == 0 ? 1 : 0, 1, false, &colourSpace);
  }
  device.SetRecordedColor(1, 1, 1, 1);
  const auto quad = [&](float x0, float x1, float u0, float u1) {
    const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    device.BeginRecordedPrimitives(kTopologyTriangles);
    for (const auto& corner : corners) {
      device.SetRecordedTexCoord(0, u0 + (u1 - u0) * corner[0], 1.0f - corner[1], 0.0f);
      device.AddRecordedVertex(x0 + (x1 - x0) * corner[0], -1.0f + 2.0f * corner[1], 0.5f);
    }
    device.EndRecordedPrimitives();
  };
  device.SetTexture(2, 0, 0, ids[0], 2, 0.0f);
  quad(-1.0f, 0.0f, -0.25f, 1.25f);
  device.SetTexture(2, 0, 0, ids[1], 2, 0.0f);
  quad(0.0f, 1.0f, 0.0f, 2.0f);
  device.EndFrame();
  for (int32_t id : ids) device.ReleaseTexture(id);
}

// Coordinates generated from the eye-space position (eye linear) on a
// floor receding from the camera, the texture matrix reading the eye-space
// depth into t: a device whose eye space has z turned the other way (the
// fixed-function pipeline of Direct3D 9) must turn it back. A smooth
// texture, filtered and repeated. The desktop OpenGL device generates no
// depth for eye-linear coordinates (its r plane is zero), so only the
// Direct3D 9 paths are compared.
void DrawEyeLinearDepthScene(RenderDevice& device) {
  BeginSceneFrame(device);
  float projection[16];
  Perspective(1.0f, 1.5f, 0.5f, 400.0f, projection);
  SetProjectionForDevice(device, projection);
  device.SetViewMatrix(kIdentity);
  device.SetWorldMatrix(kIdentity);
  const uint8_t texels[4 * 2 * 4] = {250, 20,  20,  255, 20,  250, 20,  255, 20,  20,  250, 255, 250, 250, 20,  255,
                                     20,  250, 250, 255, 250, 20,  250, 255, 200, 200, 200, 255, 60,  60,  60,  255};
  int32_t id = 0;
  device.CreateTextureId(&id);
  device.LoadTexture2DData(id, 2, texels, sizeof(texels), 4, 2, 4, 1, 0, 0, 0, 0);
  const uint8_t colourSpace = 0;
  device.ApplySamplerSettings(id, 2, 1, 0, 1, false, &colourSpace);
  device.SetTexture(2, 0, 0, id, 2, 0.0f);
  // s = 0.02 x + 0.5, t = 0.05 z (column-major).
  float matrix[16] = {0.02f, 0, 0, 0, 0, 0, 0, 0, 0, 0.05f, 0, 0, 0.5f, 0, 0, 1};
  device.SetTexCoordTransform(0, 2, 3, false, matrix);
  const float a[3] = {-300, -4.0f, -2}, b[3] = {300, -4.0f, -2}, c[3] = {-300, 88.5f, -150},
              d[3] = {300, 88.5f, -150}, normal[3] = {0, 1, 0};
  std::vector<SceneVertex> vertices;
  std::vector<uint16_t> indices;
  Grid(a, b, c, d, 32, normal, vertices, indices);
  DrawMesh(device, vertices, indices, false);
  device.SetTexCoordTransform(0, 2, 0, true, kIdentity);
  device.EndFrame();
  device.ReleaseTexture(id);
}

// A 16 x 8 texture whose five levels are each one colour, filtered
// trilinearly on quads of 32 x 16, 8 x 4, 4 x 2 and 2 x 1 pixels: the
// level of each quad's footprint (0 magnified, then 1, 2, 3) is the colour
// it shows.
void DrawMipLevelsScene(RenderDevice& device) {
  BeginSceneFrame(device);
  device.SetViewMatrix(kIdentity);
  SetProjectionForDevice(device, kIdentity);
  device.SetWorldMatrix(kIdentity);
  const uint8_t colours[5][4] = {{230, 30, 30, 255}, {30, 230, 30, 255}, {30, 30, 230, 255}, {230, 230, 30, 255},
                                 {250, 250, 250, 255}};
  std::vector<uint8_t> chain;
  for (int32_t level = 0, w = 16, h = 8; level < 5; ++level, w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1)
    for (int32_t texel = 0; texel < w * h; ++texel) chain.insert(chain.end(), colours[level], colours[level] + 4);
  int32_t id = 0;
  device.CreateTextureId(&id);
  device.LoadTexture2DData(id, 2, chain.data(), static_cast<int32_t>(chain.size()), 16, 8, 4, 5, 0, 0, 0, 0);
  const uint8_t colourSpace = 0;
  device.ApplySamplerSettings(id, 2, 2, 1, 1, true, &colourSpace);
  device.SetTexture(2, 0, 0, id, 2, 0.0f);
  device.SetRecordedColor(1, 1, 1, 1);
  const float width = static_cast<float>(device.GetTargetWidth() > 0 ? device.GetTargetWidth() : 96);
  const float height = static_cast<float>(device.GetTargetHeight() > 0 ? device.GetTargetHeight() : 64);
  const auto quad = [&](float left, float top, float w, float h) {
    const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    device.BeginRecordedPrimitives(kTopologyTriangles);
    for (const auto& corner : corners) {
      device.SetRecordedTexCoord(0, corner[0], corner[1], 0.0f);
      const float px = left + w * corner[0], py = top + h * corner[1];
      device.AddRecordedVertex(2.0f * px / width - 1.0f, 1.0f - 2.0f * py / height, 0.5f);
    }
    device.EndRecordedPrimitives();
  };
  quad(0, 0, 32, 16);
  quad(40, 0, 8, 4);
  quad(56, 0, 4, 2);
  quad(64, 0, 2, 1);
  device.EndFrame();
  device.ReleaseTexture(id);
}

// A cube map of one colour per face, looked up by given direction
// coordinates: six small quads each facing one axis, and a wide band
// whose directions sweep from -x through +z to +x (faces chosen per pixel).
// Then a 2 x 2 x 2 volume texture of eight colours, point-sampled at two
// depths by given coordinates.
void DrawCubeAndVolumeScene(RenderDevice& device) {
  BeginSceneFrame(device);
  device.SetViewMatrix(kIdentity);
  SetProjectionForDevice(device, kIdentity);
  device.SetWorldMatrix(kIdentity);
  device.SetRecordedColor(1, 1, 1, 1);
  const uint8_t faceColours[6][4] = {{230, 30, 30, 255},  {30, 230, 30, 255},  {30, 30, 230, 255},
                                     {230, 230, 30, 255}, {30, 230, 230, 255}, {230, 30, 230, 255}};
  constexpr int32_t kEdge = 4;
  std::vector<uint8_t> faces;
  for (const auto& colour : faceColours)
    for (int32_t texel = 0; texel < kEdge * kEdge; ++texel) faces.insert(faces.end(), colour, colour + 4);
  const uint8_t colourSpace = 0;
  int32_t cube = 0;
  device.CreateTextureId(&cube);
  device.LoadCubeTextureData(cube, faces.data(), static_cast<int32_t>(faces.size()), kEdge * kEdge * 4, kEdge, 4, 1, 0,
                             0);
  device.ApplySamplerSettings(cube, 4, 0, 1, 1, false, &colourSpace);
  device.SetTexture(2, 0, 0, cube, 4, 0.0f);
  const auto quad = [&](float x0, float y0, float x1, float y1, const float (*directions)[3]) {
    const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    const int32_t cornerIndex[6] = {0, 1, 2, 0, 2, 3};
    device.BeginRecordedPrimitives(kTopologyTriangles);
    for (int32_t i = 0; i < 6; ++i) {
      const float* d = directions[cornerIndex[i]];
      device.SetRecordedTexCoord(0, d[0], d[1], d[2]);
      device.AddRecordedVertex(x0 + (x1 - x0) * corners[i][0], y0 + (y1 - y0) * corners[i][1], 0.5f);
    }
    device.EndRecordedPrimitives();
  };
  const float axes[6][3] = {{1, 0.1f, 0.2f}, {-1, 0.2f, 0.1f}, {0.1f, 1, 0.2f},
                            {0.2f, -1, 0.1f}, {0.1f, 0.2f, 1}, {0.2f, 0.1f, -1}};
  for (int32_t face = 0; face < 6; ++face) {
    const float same[4][3] = {{axes[face][0], axes[face][1], axes[face][2]},
                              {axes[face][0], axes[face][1], axes[face][2]},
                              {axes[face][0], axes[face][1], axes[face][2]},
                              {axes[face][0], axes[face][1], axes[face][2]}};
    const float x0 = -1.0f + static_cast<float>(face) / 3.0f;
    quad(x0 + 0.02f, 0.55f, x0 + 0.3f, 0.95f, same);
  }
  const float sweep[4][3] = {{-1, 0.3f, 0.35f}, {1, 0.3f, 0.35f}, {1, 0.3f, 0.35f}, {-1, 0.3f, 0.35f}};
  quad(-1.0f, 0.05f, 1.0f, 0.5f, sweep);
  if (GetGraphicsCapabilities().has3DTextures != 0) {
    const uint8_t volume[8][4] = {{250, 0, 0, 255}, {0, 250, 0, 255},   {0, 0, 250, 255},     {250, 250, 0, 255},
                                  {0, 250, 250, 255}, {250, 0, 250, 255}, {250, 250, 250, 255}, {60, 60, 60, 255}};
    int32_t id = 0;
    device.CreateTextureId(&id);
    device.LoadVolumeTextureData(id, volume, sizeof(volume), 2, 2, 2, 4, 1, 0);
    device.ApplySamplerSettings(id, 3, 0, 1, 1, false, &colourSpace);
    device.SetTexture(2, 0, 0, id, 3, 0.0f);
    for (int32_t slice = 0; slice < 2; ++slice) {
      const float r = slice == 0 ? 0.25f : 0.75f;
      const float coordinates[4][3] = {{0.1f, 0.9f, r}, {0.9f, 0.9f, r}, {0.9f, 0.1f, r}, {0.1f, 0.1f, r}};
      const float x0 = slice == 0 ? -0.95f : 0.05f;
      quad(x0, -0.95f, x0 + 0.9f, -0.05f, coordinates);
    }
    device.ReleaseTexture(id);
  }
  device.EndFrame();
  device.ReleaseTexture(cube);
}

// A white floor rising away from the camera over the whole target, under
// one of the three fog formulas.
void DrawFogScene(RenderDevice& device, int32_t mode) {
  BeginSceneFrame(device);
  float projection[16];
  Perspective(1.0f, 1.5f, 0.5f, 400.0f, projection);
  SetProjectionForDevice(device, projection);
  device.SetViewMatrix(kIdentity);
  device.SetWorldMatrix(kIdentity);
  const FogDesc fog{mode, {0.2f, 0.3f, 0.5f, 1.0f}, 5.0f, 60.0f, mode == kFogExponential ? 0.04f : 0.03f};
  device.ConfigureFog(&fog);
  // y = 0.625 t - 5.25 at distance t: every ray of the view meets it
  // between 4 and 110 units away.
  const float a[3] = {-300, -4.0f, -2}, b[3] = {300, -4.0f, -2}, c[3] = {-300, 88.5f, -150},
              d[3] = {300, 88.5f, -150}, normal[3] = {0, 1, 0};
  std::vector<SceneVertex> vertices;
  std::vector<uint16_t> indices;
  // Fine enough that a fog factor made per vertex (the generated vertex
  // shaders') and one made per pixel agree within the tolerance.
  Grid(a, b, c, d, 32, normal, vertices, indices);
  DrawMesh(device, vertices, indices, false);
  device.TurnOffFog();
  device.EndFrame();
}
void DrawLinearFogScene(RenderDevice& device) { DrawFogScene(device, kFogLinear); }
void DrawExponentialFogScene(RenderDevice& device) { DrawFogScene(device, kFogExponential); }
void DrawSquaredExponentialFogScene(RenderDevice& device) { DrawFogScene(device, kFogExponentialSquared); }

// Render textures drawn into, then sampled. A 32 x 16 render texture takes
// four quads of their own colours (one a gradient) drawn with the
// projection flipped as the render pipeline flips it for render textures;
// the back buffer shows it point-sampled at twice its size in its bottom
// left (texel edges fall between pixel centres), upright: the texture's
// first row is the picture's bottom on every device. A cube render
// texture gets each face cleared to its own colour through the face bits
// of the binding, then is looked up along each axis at the top right.
void DrawRenderTexturesScene(RenderDevice& device) {
  BeginSceneFrame(device);
  int32_t viewport[4] = {0, 0, 0, 0};
  device.GetViewport(viewport);
  // What the scene draws into (the back buffer, or the picture's own
  // target), bound again at the end.
  TargetSurfaceHandle picture = nullptr, pictureDepth = nullptr;
  device.GetBoundColorTargetSurface(&picture, 0);
  device.GetBoundDepthTargetSurface(&pictureDepth);
  const bool pictureFlipped = device.GetFlipProjectionY();
  const uint8_t colourSpace = 0;
  int32_t id = 0, cubeId = 0;
  device.CreateTextureId(&id);
  device.CreateTextureId(&cubeId);
  // Every colour target goes with a depth record, as render textures make
  // them (the cube's has no depth).
  TargetSurfaceHandle colour = nullptr, depth = nullptr, cube = nullptr, noDepth = nullptr;
  device.CreateColorTargetSurface(&colour, id, 32, 16, 1, 0, 2, 0);
  device.CreateDepthTargetSurface(&depth, 0, 32, 16, 2, 0);
  device.CreateColorTargetSurface(&cube, cubeId, 8, 8, 1, 0, 4, 0);
  device.CreateDepthTargetSurface(&noDepth, 0, 8, 8, 0, 0);
  const auto bindTarget = [&](TargetSurfaceHandle* target, TargetSurfaceHandle depthTarget, int32_t face,
                              int32_t width, int32_t height) {
    device.BindTargetSurfaces(1, target, depthTarget, 0, face);
    device.SetViewport(0, 0, width, height);
    device.SetFlipProjectionY(target != nullptr && *target != nullptr && !device.UsesOpenGLClipSpace());
  };
  bindTarget(&colour, depth, 0, 32, 16);
  const float grey[4] = {0.3f, 0.3f, 0.3f, 1.0f};
  device.Clear(kClearColor | kClearDepth, grey, 1.0f, 0);
  device.SetViewMatrix(kIdentity);
  // The half-pixel offset of a render texture has the other sign in y, as
  // the render pipeline gives it: the device flips y there.
  float intoTexture[16];
  std::memcpy(intoTexture, kIdentity, sizeof(intoTexture));
  if (device.NeedsHalfPixelOffset()) {
    intoTexture[12] = -1.0f / 32.0f;
    intoTexture[13] = -1.0f / 16.0f;
  }
  device.SetProjectionMatrix(intoTexture);
  device.SetWorldMatrix(kIdentity);
  const auto quad = [&](float x0, float y0, float x1, float y1, const float (*colours)[3]) {
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    device.BeginRecordedPrimitives(kTopologyQuads);
    for (int32_t i = 0; i < 4; ++i) {
      device.SetRecordedColor(colours[i][0], colours[i][1], colours[i][2], 1.0f);
      device.AddRecordedVertex(x0 + (x1 - x0) * corners[i][0], y0 + (y1 - y0) * corners[i][1], 0.5f);
    }
    device.EndRecordedPrimitives();
  };
  const float red[4][3] = {{0.9f, 0.1f, 0.1f}, {0.9f, 0.1f, 0.1f}, {0.9f, 0.1f, 0.1f}, {0.9f, 0.1f, 0.1f}};
  const float blue[4][3] = {{0.1f, 0.2f, 0.9f}, {0.1f, 0.2f, 0.9f}, {0.1f, 0.2f, 0.9f}, {0.1f, 0.2f, 0.9f}};
  const float yellow[4][3] = {{0.9f, 0.9f, 0.1f}, {0.9f, 0.9f, 0.1f}, {0.9f, 0.9f, 0.1f}, {0.9f, 0.9f, 0.1f}};
  const float gradient[4][3] = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.5f}};
  quad(-1.0f, -1.0f, -0.5f, 1.0f, red);  // the left quarter, bottom to top
  quad(-0.5f, 0.0f, 0.5f, 1.0f, blue);   // top middle
  quad(-0.5f, -1.0f, 0.5f, 0.0f, yellow);
  quad(0.5f, -1.0f, 1.0f, 1.0f, gradient);
  const float faceColours[6][4] = {{0.9f, 0.1f, 0.1f, 1}, {0.1f, 0.9f, 0.1f, 1}, {0.1f, 0.1f, 0.9f, 1},
                                   {0.9f, 0.9f, 0.1f, 1}, {0.1f, 0.9f, 0.9f, 1}, {0.9f, 0.1f, 0.9f, 1}};
  for (int32_t face = 0; face < 6; ++face) {
    bindTarget(&cube, noDepth, face, 8, 8);
    device.Clear(kClearColor, faceColours[face], 1.0f, 0);
  }
  device.BindTargetSurfaces(1, &picture, pictureDepth, 0, 0);
  device.SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  device.SetFlipProjectionY(pictureFlipped);
  SetProjectionForDevice(device, kIdentity);
  device.ApplySamplerSettings(id, 2, 0, 1, 1, false, &colourSpace);
  device.SetTexture(2, 0, 0, id, 2, 0.0f);
  const auto texturedQuad = [&](float x0, float y0, float x1, float y1, const float (*coordinates)[3]) {
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    device.BeginRecordedPrimitives(kTopologyQuads);
    for (int32_t i = 0; i < 4; ++i) {
      // Inside the recording: the desktop device records attributes
      // between the beginning and the end only.
      device.SetRecordedColor(1, 1, 1, 1);
      device.SetRecordedTexCoord(0, coordinates[i][0], coordinates[i][1], coordinates[i][2]);
      device.AddRecordedVertex(x0 + (x1 - x0) * corners[i][0], y0 + (y1 - y0) * corners[i][1], 0.5f);
    }
    device.EndRecordedPrimitives();
  };
  // 64 x 32 pixels: the bottom left two thirds of the width, half the height.
  const float whole[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  texturedQuad(-1.0f, -1.0f, 1.0f / 3.0f, 0.0f, whole);
  device.ApplySamplerSettings(cubeId, 4, 0, 1, 1, false, &colourSpace);
  device.SetTexture(2, 0, 0, cubeId, 4, 0.0f);
  const float axes[6][3] = {{1, 0.1f, 0.2f}, {-1, 0.2f, 0.1f}, {0.1f, 1, 0.2f},
                            {0.2f, -1, 0.1f}, {0.1f, 0.2f, 1}, {0.2f, 0.1f, -1}};
  for (int32_t face = 0; face < 6; ++face) {
    const float same[4][3] = {{axes[face][0], axes[face][1], axes[face][2]},
                              {axes[face][0], axes[face][1], axes[face][2]},
                              {axes[face][0], axes[face][1], axes[face][2]},
                              {axes[face][0], axes[face][1], axes[face][2]}};
    const float x0 = -1.0f + static_cast<float>(face) / 3.0f;
    texturedQuad(x0 + 0.02f, 0.55f, x0 + 0.3f, 0.95f, same);
  }
  device.EndFrame();
  for (TargetSurfaceHandle* target : {&colour, &depth, &cube, &noDepth}) device.DestroyTargetSurface(target);
}

// The picture file: a line "scene <width> <height>", then the bytes.
constexpr const char* kPictureHeader = "scene %d %d\n";
// Larger pictures than this are refused (the scenes are small).
constexpr int32_t kLargestPictureSide = 4096;

}  // namespace

const std::vector<DeviceScene>& DeviceScenes() {
  // The drawn scenes cover the whole target: no edge pixels, where the
  // devices' rasterisers may differ, are left out; the tolerance covers
  // their interpolation and rounding.
  static const std::vector<DeviceScene> scenes = {{"clear", &DrawClearScene, 0, 0, true, false},
                                                  {"vertexColours", &DrawVertexColourScene, 3, 0},
                                                  {"lit", &DrawLitScene, 4, 0},
                                                  {"linearFog", &DrawLinearFogScene, 4, 0},
                                                  {"exponentialFog", &DrawExponentialFogScene, 4, 0},
                                                  {"squaredExponentialFog", &DrawSquaredExponentialFogScene, 4, 0},
                                                  {"spotAndSpecular", &DrawSpotAndSpecularScene, 4, 0},
                                                  {"colourMaterialAmbientDiffuse",
                                                   &DrawColourMaterialAmbientDiffuseScene, 4, 0},
                                                  {"colourMaterialEmission", &DrawColourMaterialEmissionScene, 4, 0},
                                                  {"spotCone", &DrawSpotConeScene, 4, 0, false},
                                                  {"recordedPrimitives", &DrawRecordedPrimitivesScene, 4, 0, true, false},
                                                  {"texturedQuads", &DrawTexturedQuadsScene, 6, 0, true, false},
                                                  {"eyeLinearDepth", &DrawEyeLinearDepthScene, 6, 0, false},
                                                  {"mipLevels", &DrawMipLevelsScene, 6, 0, true, false},
                                                  {"cubeAndVolume", &DrawCubeAndVolumeScene, 6, 0, true, false},
                                                  {"renderTextures", &DrawRenderTexturesScene, 6, 0, true, false}};
  return scenes;
}

const DeviceScene* FindDeviceScene(const std::string& name) {
  for (const DeviceScene& scene : DeviceScenes()) {
    if (name == scene.name) return &scene;
  }
  for (const DeviceScene& scene : CombinerScenes()) {
    if (name == scene.name) return &scene;
  }
  for (const DeviceScene& scene : DynamicGeometryScenes()) {
    if (name == scene.name) return &scene;
  }
  for (const DeviceScene& scene : AlphaTestScenes()) {
    if (name == scene.name) return &scene;
  }
  return nullptr;
}

void BeginDeviceSceneFrame(RenderDevice& device) { BeginSceneFrame(device); }
void SetDeviceSceneProjection(RenderDevice& device, const float projection[16]) {
  SetProjectionForDevice(device, projection);
}

bool WriteScenePicture(const std::string& path, const ScenePicture& picture) {
  if (picture.rgba.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4) return false;
  const std::string partial = path + ".partial";
  FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fprintf(file, kPictureHeader, picture.width, picture.height) > 0 &&
                 std::fwrite(picture.rgba.data(), 1, picture.rgba.size(), file) == picture.rgba.size();
  written = std::fclose(file) == 0 && written;
  return written && std::rename(partial.c_str(), path.c_str()) == 0;
}

bool ReadScenePicture(const std::string& path, ScenePicture& picture) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  int width = 0, height = 0;
  bool read = std::fscanf(file, "scene %d %d", &width, &height) == 2 && std::fgetc(file) == '\n' && width > 0 &&
              height > 0 && width <= kLargestPictureSide && height <= kLargestPictureSide;
  if (read) {
    picture.width = width;
    picture.height = height;
    picture.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    read = std::fread(picture.rgba.data(), 1, picture.rgba.size(), file) == picture.rgba.size();
  }
  std::fclose(file);
  return read;
}

int32_t CountDifferingPixels(const ScenePicture& a, const ScenePicture& b, int32_t tolerance, int32_t edge) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return -1;
  int32_t differing = 0;
  for (int32_t y = edge; y < a.height - edge; ++y) {
    for (int32_t x = edge; x < a.width - edge; ++x) {
      const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x)) * 4;
      bool differs = false;
      for (int c = 0; c < 4; ++c) differs = differs || std::abs(int{a.rgba[at + c]} - int{b.rgba[at + c]}) > tolerance;
      differing += differs ? 1 : 0;
    }
  }
  return differing;
}

}  // namespace orrery::test
