// A frame drawn through the queued device, its commands replayed by the
// render thread on the desktop OpenGL device (Mesa, offscreen), equals the
// same frame drawn on the OpenGL device directly, byte for byte. The frame
// is non-square and uses every path of a rendered frame: state objects,
// render targets, clears, texture uploads and sampling, fixed-function
// texture stages, lights and fog, buffer objects with their own and with
// custom indices, a mapped stream, the dynamic buffer, recorded primitives
// and the scissor.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/display/OpenGLDeviceServices.h"
#include "gfx/gl/ColoredVertexData.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/TextureCombinerStage.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery::queued_frame_pixels_test {
namespace {

// Runs one drawing routine twice, each time on a newly created device, and compares the two
// read-backs. DrawFrameOnOpenGL sets up process-wide services, chooses the bare or the wrapped
// device and puts the global settings back, so the two runs must follow one another and not
// overlap. DrawFrame sees only the RenderDevice interface and issues the same calls in both runs,
// which ties a difference in the bytes to the way the commands travelled.
constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

using Vertex = test::ColoredVertex;
using test::PositionAndColor;

// The colour is set once and holds for all four vertices, while the texture coordinate is set anew
// before each vertex it belongs to. The corners run (x0, y0), (x1, y0), (x1, y1), (x0, y1),
// counter-clockwise when x0 < x1 and y0 < y1.
void Quad(RenderDevice& d, float x0, float y0, float x1, float y1, float z, const float c[4]) {
  d.BeginRecordedPrimitives(kTopologyQuads);
  d.SetRecordedColor(c[0], c[1], c[2], c[3]);
  d.SetRecordedTexCoordAllUnits(0, 0, 0);
  d.AddRecordedVertex(x0, y0, z);
  d.SetRecordedTexCoordAllUnits(1, 0, 0);
  d.AddRecordedVertex(x1, y0, z);
  d.SetRecordedTexCoordAllUnits(1, 1, 0);
  d.AddRecordedVertex(x1, y1, z);
  d.SetRecordedTexCoordAllUnits(0, 1, 0);
  d.AddRecordedVertex(x0, y1, z);
  d.EndRecordedPrimitives();
}

// Colour and alpha share the same two factors. The mask 15 has its four low bits set, one for each
// colour channel, so a draw or clear under this state writes them all.
BlendStateHandle Blend(RenderDevice& d, int32_t source, int32_t destination) {
  BlendStateDesc desc = {};
  desc.sourceBlend = desc.sourceBlendAlpha = source;
  desc.destinationBlend = desc.destinationBlendAlpha = destination;
  desc.colorWriteMask = 15;
  return d.CreateBlendState(&desc);
}

DepthStateHandle Depth(RenderDevice& d, int32_t compare, bool write) {
  DepthStateDesc desc = {};
  desc.depthWrite = write ? 1 : 0;
  desc.compareFunction = compare;
  return d.CreateDepthState(&desc);
}

RasterStateHandle Raster(RenderDevice& d, int32_t cull) {
  RasterStateDesc desc = {};
  desc.cullMode = cull;
  return d.CreateRasterState(&desc);
}

// Draws the frame into a 96 x 64 render texture and reads it back.
std::vector<uint8_t> DrawFrame(RenderDevice& d) {
  // The id has to exist before the colour surface is created on it; the depth surface gets 0 in
  // its place.
  int32_t colorTexture = 0;
  d.CreateTextureId(&colorTexture);
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  d.CreateColorTargetSurface(&color, colorTexture, kWidth, kHeight, 1, 0, 2, 0);
  d.CreateDepthTargetSurface(&depth, 0, kWidth, kHeight, 2, 0);
  d.BindTargetSurfacesSimple(1, &color, depth, 0);
  d.SetScreenSize(kWidth, kHeight);
  d.BeginFrame();
  d.SetViewport(0, 0, kWidth, kHeight);
  // With three identity matrices the positions below are clip coordinates already. For example x =
  // -0.9 lands at (-0.9 + 1) / 2 * 96 = 4.8 pixels from the left edge.
  d.SetProjectionMatrix(kIdentity);
  d.SetViewMatrix(kIdentity);
  d.SetWorldMatrix(kIdentity);
  d.SetBlendState(Blend(d, kBlendOne, kBlendZero), 0.0f);
  // Depth writes stay on although the comparison is off, because OpenGL clears the depth buffer
  // only while its depth mask allows writing.
  d.SetDepthState(Depth(d, kCompareOff, true));
  d.SetRasterState(Raster(d, 0));
  d.TurnOffFog();
  d.SetLightingState(false, false, 0);
  const float background[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  d.Clear(kClearColor | kClearDepth | kClearStencil, background, 1.0f, 0);

  // Depth-tested quads.
  d.SetDepthState(Depth(d, kCompareLess, true));
  const float green[4] = {0.0f, 0.8f, 0.1f, 1.0f};
  const float red[4] = {0.9f, 0.1f, 0.0f, 1.0f};
  Quad(d, -0.9f, -0.9f, -0.1f, 0.9f, -0.5f, green);
  // The quads overlap where x is -0.6 to -0.1. With OpenGL's default depth range z = -0.5 becomes
  // 0.25 and z = 0.5 becomes 0.75, so red fails the less-than test there and green stays, though
  // red is drawn later.
  Quad(d, -0.6f, -0.5f, 0.4f, 0.5f, 0.5f, red);

  // A texture, sampled through one fixed-function texture stage with a
  // modulating combiner.
  std::vector<uint8_t> checker(8 * 8 * 4);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      uint8_t* p = &checker[static_cast<size_t>((y * 8 + x) * 4)];
      // The parity of x ^ y gives the checker, and the ramps in green and blue make each texel
      // unique, so a swapped axis or a shifted row shows. Texel (3, 2) starts at byte (2 * 8 + 3)
      // * 4 = 76 and holds 250, 90, 60, 255.
      const bool on = ((x ^ y) & 1) != 0;
      p[0] = on ? 250 : 20;
      p[1] = static_cast<uint8_t>(x * 30);
      p[2] = static_cast<uint8_t>(y * 30);
      p[3] = 255;
    }
  }
  int32_t texture = 0;
  d.CreateTextureId(&texture);
  d.LoadTexture2DData(texture, 2, checker.data(), static_cast<int32_t>(checker.size()), 8, 8, 4, 1, 1, 0, 0, 0);
  d.ApplySamplerSettings(texture, 2, 0, 1, 1, false, nullptr);
  d.SetDepthState(Depth(d, kCompareOff, false));
  TextureCombinerStage stage;
  TextureCombinerHandle combiners = nullptr;
  d.CreateTextureCombiners(&combiners, 1, &stage, nullptr, false, false);
  d.SetTexture(0, 0, -1, texture, 2, kDefaultMipBias);
  d.SetTexCoordTransform(0, 2, 0, true, kIdentity);
  const float white[4] = {1, 1, 1, 1};
  Quad(d, 0.2f, 0.1f, 0.95f, 0.95f, 0.0f, white);
  // Quad always sends texture coordinates, so the texture is taken off the stage before later
  // quads are drawn.
  d.SetTexture(0, 0, -1, 0, 2, kDefaultMipBias);
  d.DestroyTextureCombiners(&combiners);

  // Blended, fogged, and lit by nothing but the colour.
  d.SetBlendState(Blend(d, kBlendSourceAlpha, kBlendOneMinusSourceAlpha), 0.0f);
  // Linear fog keeps (end - distance) / (end - start) of the colour. At distance 0.6 that is (2 -
  // 0.6) / 2 = 0.7, so red becomes 0.7 * 1.0 + 0.3 * 0.2 = 0.76 before blending halves it.
  FogDesc fog = {};
  fog.mode = kFogLinear;
  fog.color[0] = 0.2f;
  fog.color[2] = 1.0f;
  fog.color[3] = 1.0f;
  fog.start = 0.0f;
  fog.end = 2.0f;
  fog.density = 1.0f;
  d.ConfigureFog(&fog);
  const float halfYellow[4] = {1.0f, 0.9f, 0.0f, 0.5f};
  Quad(d, -0.3f, -0.95f, 0.7f, -0.2f, 0.6f, halfYellow);
  d.TurnOffFog();
  d.SetBlendState(Blend(d, kBlendOne, kBlendZero), 0.0f);

  // A buffer object: its own indices, custom indices, and a mapped stream.
  const std::vector<Vertex> mesh = {{{-1.0f, 0.55f, 0}, {255, 0, 255, 255}},
                                    {{-0.55f, 0.55f, 0}, {0, 255, 255, 255}},
                                    {{-0.55f, 1.0f, 0}, {255, 255, 0, 255}},
                                    {{-1.0f, 1.0f, 0}, {255, 255, 255, 255}}};
  const std::vector<uint16_t> triangles = {0, 1, 2, 0, 2, 3};
  GpuVertexBuffer* buffer = d.CreateVertexBuffer();
  buffer->SetStreamMode(0, kStreamDynamic);
  buffer->UpdateVertexData(test::ColoredVertexData(mesh));
  buffer->UpdateIndexData({triangles.data(), 6, 1});
  buffer->DrawIndexed(PositionAndColor(), 0, 6, kTopologyTriangles, 0, 4);
  VertexStreamMapping mapping = {};
  // The draw above must still show the unmoved vertices, even if the render thread has not
  // replayed it when the mapping is written. The shift takes x from -1.0 and -0.55 to 0.5 and
  // 0.95, so both draws stay visible side by side.
  if (buffer->MapStream(mapping, 0)) {
    auto* vertices = reinterpret_cast<Vertex*>(mapping.data);
    for (uint32_t i = 0; i < mapping.vertexCount; ++i) {
      vertices[i].position[0] += 1.5f;
      vertices[i].color[1] = 128;
    }
    buffer->UnmapStream(0);
  }
  // Only the first triangle of the moved quad is drawn, its lower right half.
  const uint16_t lower[3] = {0, 1, 2};
  d.SetWorldMatrix(kIdentity);
  buffer->DrawCustomIndexed(PositionAndColor(), lower, 3, kTopologyTriangles, 0, 4, 4);

  // The dynamic buffer.
  DynamicVertexBufferBase* dynamic = d.GetDynamicVertexBuffer();
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  // Position takes 12 bytes and colour 4, so the loop below steps 16 bytes per vertex. A channel
  // added to this mask needs its bytes written there too.
  const uint32_t mask = (1u << kChannelPosition) | (1u << kChannelColor);
  if (dynamic->GetChunk(mask, 4, 6, kDynamicIndexedTriangles, &vertices, &indices)) {
    auto* out = static_cast<uint8_t*>(vertices);
    const float corners[4][3] = {{0.5f, -1.0f, 0}, {1.0f, -1.0f, 0}, {1.0f, -0.6f, 0}, {0.5f, -0.6f, 0}};
    for (const auto& corner : corners) {
      std::memcpy(out, corner, 12);
      std::memcpy(out + 12, "\x40\x80\xc0\xff", 4);
      out += 16;
    }
    std::memcpy(indices, triangles.data(), 12);
    // The chunk is written first, then released with the counts really filled in, and only then
    // drawn.
    dynamic->ReleaseChunk(4, 6);
    dynamic->DrawChunk(PositionAndColor());
  }

  // A scissored clear.
  d.SetScissorRect(70, 2, 20, 10);
  const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  d.Clear(kClearColor, orange, 1.0f, 0);
  d.DisableScissor();
  d.EndFrame();

  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth * kHeight * 4), 0);
  // The pixels are used as soon as this returns, so on the queued device every earlier command
  // must have been carried out by then.
  EXPECT_TRUE(d.CopyPixelsToImage(0, 0, kWidth, kHeight, reinterpret_cast<ImageReference*>(pixels.data())));
  EXPECT_EQ(d.GetTargetWidth(), kWidth);

  d.DeleteVertexBuffer(buffer);
  d.ReleaseTexture(texture);
  // The surfaces are unbound before they are destroyed, so the device does not keep a destroyed
  // target bound.
  d.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  d.DestroyTargetSurface(&color);
  d.DestroyTargetSurface(&depth);
  EXPECT_EQ(color, nullptr);
  return pixels;
}

std::vector<uint8_t> DrawFrameOnOpenGL(bool queued) {
  const GlWindowContextService* savedContextService = GetGlWindowContextService();
  InstallOpenGLDeviceServices();
  RenderDevice* real = CreateOpenGLRenderDevice();
  EXPECT_NE(real, nullptr);
  if (real == nullptr) return {};
  RenderDevice* device = real;
  if (queued) device = WrapInQueuedRenderDevice(real, true);
  EXPECT_NE(device, nullptr);
  if (device == nullptr) return {};
  SetRenderDevice(device);
  std::vector<uint8_t> pixels = DrawFrame(*device);
  // The front end lets go of the device before it is destroyed. Destroy is called on the outermost
  // device only, which in the queued run is the wrapper.
  SetRenderDevice(nullptr);
  device->Destroy(true);
  SetRenderThreadingMode(kThreadingDirect);
  SetGlWindowContextService(savedContextService);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return pixels;
}

TEST(QueuedFrameRenderThread, AFrameDrawnThroughTheQueueEqualsTheDirectFrameByteForByte) {
  const std::vector<uint8_t> direct = DrawFrameOnOpenGL(false);
  const std::vector<uint8_t> queued = DrawFrameOnOpenGL(true);
  ASSERT_EQ(direct.size(), queued.size());
  ASSERT_FALSE(direct.empty());
  // The frame is not trivially uniform: the fixture draws what it means to.
  size_t distinct = 0;
  // Counts neighbouring pixels that differ, not different colours; a frame of one colour gives 0.
  // The loop starts at byte 4 because each pixel is compared with the one before it.
  for (size_t i = 4; i < direct.size(); i += 4) distinct += std::memcmp(&direct[i], &direct[i - 4], 4) != 0 ? 1 : 0;
  EXPECT_GT(distinct, 100u);
  size_t differing = 0;
  // The size serves as "none found yet", since no valid index can equal it.
  size_t first = direct.size();
  for (size_t i = 0; i < direct.size(); ++i) {
    if (direct[i] != queued[i]) {
      ++differing;
      if (first == direct.size()) first = i;
    }
  }
  // Four bytes make a pixel: byte 1000 is pixel 250, reported as (250 % 96, 250 / 96) = (58, 2).
  EXPECT_EQ(differing, 0u) << "first difference at pixel (" << (first / 4) % kWidth << ", " << (first / 4) / kWidth
                           << ")";
}

}  // namespace
}  // namespace orrery::queued_frame_pixels_test
