// Render textures with depth, read-back, and the geometry paths: buffer
// objects, the dynamic buffer and the recorded primitives, with their
// statistics.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/gl/ColoredVertexData.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "gfx/gl/opengl/GlVertexBuffers.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/properties/ShaderPropertyServices.h"

namespace orrery::gl_target_and_draw_test {
namespace {

constexpr float kBlack[4] = {0, 0, 0, 0};
constexpr float kRed[4] = {1, 0, 0, 1};
constexpr float kGreen[4] = {0, 1, 0, 1};
constexpr float kWhite[4] = {1, 1, 1, 1};

using GlTargets = GlDeviceTest;

TEST_F(GlTargets, ARenderTextureIsDrawnIntoAndThenSampled) {
  int32_t id = 0;
  device->CreateTextureId(&id);
  TargetSurfaceHandle second = nullptr;
  TargetSurfaceHandle secondDepth = nullptr;
  ASSERT_NE(device->CreateColorTargetSurface(&second, id, 16, 16, 1, 0, 2, 0), nullptr);
  ASSERT_NE(device->CreateDepthTargetSurface(&secondDepth, 0, 16, 16, 1, 0), nullptr);
  device->BindTargetSurfacesSimple(1, &second, secondDepth, 0);
  device->SetViewport(0, 0, 16, 16);
  ClearTo(kBlack);
  device->SetDepthState(Depth(kCompareLess, true));
  DrawQuad(-1, -1, 0, 1, -0.5f, kGreen);  // left half, near
  DrawFullQuad(0.5f, kRed);               // far: only the right half shows
  device->BindTargetSurfacesSimple(1, &color, depth, 0);
  device->SetViewport(0, 0, kSize, kSize);
  device->SetDepthState(Depth(kCompareOff, true));
  device->ApplySamplerSettings(id, 2, 0, 1, 1, false, nullptr);
  device->SetTexture(0, 0, -1, id, 2, kDefaultMipBias);
  DrawFullQuad(0.0f, kWhite);
  EXPECT_TRUE(NearColor(ReadPixel(8, 32), {0, 255, 0, 255}));
  EXPECT_TRUE(NearColor(ReadPixel(56, 32), {255, 0, 0, 255}));
  device->DestroyTargetSurface(&second);
  device->DestroyTargetSurface(&secondDepth);
  EXPECT_EQ(second, nullptr);
}

TEST_F(GlTargets, BindingTheSameSurfacesAgainChangesNothing) {
  gl::ResetCallCounts();
  EXPECT_FALSE(device->BindTargets(1, &color, depth, 0));
  EXPECT_EQ(gl::TotalCallCount(), 0u);
  const int32_t switches = device->GetFrameStats().counters.renderTargetSwitches;
  EXPECT_TRUE(device->BindTargets(0, nullptr, nullptr, 0));
  EXPECT_EQ(device->GetFrameStats().counters.renderTargetSwitches, switches + 1);
  EXPECT_TRUE(device->BindTargets(1, &color, depth, 0));
}

TEST_F(GlTargets, FewerColourSurfacesDetachTheRest) {
  TargetSurfaceHandle extra[3] = {color, nullptr, nullptr};
  int32_t ids[2] = {};
  for (int32_t i = 0; i < 2; ++i) {
    device->CreateTextureId(&ids[i]);
    ASSERT_NE(device->CreateColorTargetSurface(&extra[i + 1], ids[i], kSize, kSize, 1, 0, 2, 0), nullptr);
  }
  device->BindTargets(3, extra, depth, 0);
  gl::ResetCallCounts();
  device->BindTargets(1, extra, depth, 0);
  // Attachment 0 is attached again and attachments 1 and 2 are cleared.
  EXPECT_EQ(gl::CallCount(gl::kFramebufferTexture2D), 1u + 2u);
  for (int32_t i = 1; i < 3; ++i) device->DestroyTargetSurface(&extra[i]);
}

TEST_F(GlTargets, DepthFormatTargetsWriteNoColour) {
  TargetSurfaceHandle depthColor = nullptr;
  ASSERT_NE(device->CreateColorTargetSurface(&depthColor, 0, kSize, kSize, 1, 1, 2, 0), nullptr);
  device->BindTargets(1, &depthColor, depth, 0);
  EXPECT_FALSE(device->IsColorWriteAllowed());
  gl::ResetCallCounts();
  device->Clear(kClearColor, kRed, 1.0f, 0);
  EXPECT_EQ(gl::CallCount(gl::kClear), 0u) << "the colour bit is dropped";
  device->BindTargets(1, &color, depth, 0);
  device->DestroyTargetSurface(&depthColor);
}

TEST_F(GlTargets, UnsupportedFormatsMakeNoSurface) {
  TargetSurfaceHandle surface = nullptr;
  EXPECT_EQ(device->CreateColorTargetSurface(&surface, 9, 8, 8, 1, 3, 2, 0), nullptr);  // shadow maps
  EXPECT_EQ(device->CreateColorTargetSurface(&surface, 9, 8, 8, 1, 25, 2, 0), nullptr);
  EXPECT_EQ(device->CreateColorTargetSurface(&surface, 9, -8, 8, 1, 0, 2, 0), nullptr);
}

TEST_F(GlTargets, MipMappedTargetsRegenerateWhenLeft) {
  int32_t id = 0;
  device->CreateTextureId(&id);
  TargetSurfaceHandle mipped = nullptr;
  ASSERT_NE(device->CreateColorTargetSurface(&mipped, id, 8, 8, 1, 0, 2, 2), nullptr);
  device->BindTargets(1, &mipped, depth, 0);
  gl::ResetCallCounts();
  device->BindTargets(1, &color, depth, 0);
  EXPECT_EQ(gl::CallCount(gl::kGenerateMipmap), 1u);
  device->DestroyTargetSurface(&mipped);
}

TEST_F(GlTargets, CopiesTheFramebufferIntoATexture) {
  ClearTo(kBlack);
  DrawQuad(-1, -1, 0, 0, 0.0f, kGreen);  // bottom-left quarter
  int32_t id = 0;
  device->CreateTextureId(&id);
  TargetSurfaceHandle copy = nullptr;
  ASSERT_NE(device->CreateColorTargetSurface(&copy, id, 32, 32, 1, 0, 2, 0), nullptr);
  device->CopyFramebufferToTargetSurface(copy, nullptr, 0, 0, 32, 32);
  ClearTo(kRed);
  device->ApplySamplerSettings(id, 2, 0, 1, 1, false, nullptr);
  device->SetTexture(0, 0, -1, id, 2, kDefaultMipBias);
  DrawFullQuad(0.0f, kWhite);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 255, 0, 255}));
  device->DestroyTargetSurface(&copy);
}

TEST_F(GlTargets, ReadsPixelsIntoAnImageAtAPosition) {
  ClearTo(kBlack);
  DrawQuad(0, 0, 1, 1, 0.0f, kRed);  // top-right quarter
  std::vector<uint8_t> image(10 * 10 * 3, 7);
  EXPECT_TRUE(device->ReadPixelsIntoImage(3, 10, 10, 30, image.data(), 40, 40, 2, 2, 5, 6));
  EXPECT_EQ(image[(6 * 10 + 5) * 3], 255);
  EXPECT_EQ(image[(6 * 10 + 5) * 3 + 1], 0);
  EXPECT_EQ(image[(7 * 10 + 6) * 3], 255);
  EXPECT_EQ(image[(6 * 10 + 4) * 3], 7) << "nothing outside the rectangle";
  std::vector<uint8_t> rgba(16 * 4);
  EXPECT_FALSE(device->ReadPixelsIntoImage(4, 4, 4, 16, rgba.data(), 0, 0, 1, 1, 0, 0));
  EXPECT_FALSE(device->ReadPixelsIntoImage(3, 10, 10, 30, image.data(), 0, 0, 8, 8, 5, 5)) << "does not fit";
}

TEST_F(GlTargets, DepthIsCopiedIntoADepthTexture) {
  int32_t depthTextureId = 0;
  device->CreateTextureId(&depthTextureId);
  TargetSurfaceHandle depthTexture = nullptr;
  ASSERT_NE(device->CreateDepthTargetSurface(&depthTexture, depthTextureId, kSize, kSize, 2, 0), nullptr);
  ClearTo(kBlack, 1.0f);
  device->SetDepthState(Depth(kCompareAlways, true));
  DrawFullQuad(0.0f, kRed);  // depth 0.5
  device->ResolveTargetSurface(nullptr, depthTexture);
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Sampled as a texture (its depth as luminance), the copy holds 0.5.
  device->SetDepthState(Depth(kCompareOff, false));
  device->ApplySamplerSettings(depthTextureId, 2, 0, 1, 1, false, nullptr);
  gl::TexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
  device->SetTexture(0, 0, -1, depthTextureId, 2, kDefaultMipBias);
  DrawFullQuad(0.0f, kWhite);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {128, 128, 128, 255}, 4));
  device->DestroyTargetSurface(&depthTexture);
}

// --- Geometry ---

using Vertex = test::ColoredVertex;
using test::PositionAndColor;

const std::vector<Vertex> kQuad = {
    {{-1, -1, 0}, {0, 0, 255, 255}}, {{1, -1, 0}, {0, 0, 255, 255}}, {{1, 1, 0}, {0, 0, 255, 255}},
    {{-1, 1, 0}, {0, 0, 255, 255}}};
const std::vector<uint16_t> kQuadTriangles = {0, 1, 2, 0, 2, 3};

using GlDraws = GlDeviceTest;

TEST_F(GlDraws, BufferObjectsDrawTheirIndexedTriangles) {
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  ASSERT_TRUE(buffer->UsesDeviceBufferObject());
  buffer->UpdateVertexData(test::ColoredVertexData(kQuad));
  buffer->UpdateIndexData({kQuadTriangles.data(), 6, 1});
  ClearTo(kBlack);
  device->GetFrameStats().collecting = 1;
  const int32_t draws = device->GetFrameStats().counters.drawCalls;
  buffer->DrawIndexed(PositionAndColor(), 0, 6, kTopologyTriangles, 0, 4);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 0, 255, 255}));
  EXPECT_EQ(device->GetFrameStats().counters.drawCalls, draws + 1);
  // Only the second triangle, by a byte offset.
  ClearTo(kBlack);
  buffer->DrawIndexed(PositionAndColor(), 6, 3, kTopologyTriangles, 0, 4);
  EXPECT_TRUE(NearColor(ReadPixel(8, 56), {0, 0, 255, 255}));
  EXPECT_TRUE(NearColor(ReadPixel(56, 8), {0, 0, 0, 0}));
  device->DeleteVertexBuffer(buffer);
}

TEST_F(GlDraws, IndicesPastTheVerticesAreRefused) {
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->UpdateVertexData(test::ColoredVertexData(kQuad));
  const std::vector<uint16_t> bad = {0, 1, 9};
  buffer->UpdateIndexData({bad.data(), 3, 1});
  gl::ResetCallCounts();
  buffer->DrawIndexed(PositionAndColor(), 0, 3, kTopologyTriangles, 0, 4);
  buffer->UpdateIndexData({kQuadTriangles.data(), 6, 1});
  buffer->DrawIndexed(PositionAndColor(), 8, 6, kTopologyTriangles, 0, 4);  // past the indices
  buffer->DrawCustomIndexed(PositionAndColor(), bad.data(), 3, kTopologyTriangles, 0, 4, 4);
  EXPECT_EQ(gl::CallCount(gl::kDrawElements), 0u);
  // Vertex data shorter than its layout gives a buffer without vertices.
  VertexBufferData shortData = test::ColoredVertexData(kQuad);
  shortData.dataSize -= 1;
  buffer->UpdateVertexData(shortData);
  EXPECT_EQ(buffer->GetVertexCount(), 0u);
  device->DeleteVertexBuffer(buffer);
}

// One index past the four vertices refuses a long list wherever it stands
// (in any lane of the wide scan or in its tail); the list without it draws.
TEST_F(GlDraws, AnIndexPastTheVerticesAnywhereInALongListIsRefused) {
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->UpdateVertexData(test::ColoredVertexData(kQuad));
  std::vector<uint16_t> good;
  for (int i = 0; i < 9; ++i) {
    const auto first = kQuadTriangles.begin() + (i % 2) * 3;
    good.insert(good.end(), first, first + 3);
  }
  gl::ResetCallCounts();
  buffer->DrawCustomIndexed(PositionAndColor(), good.data(), 27, kTopologyTriangles, 0, 4, 4);
  EXPECT_EQ(gl::CallCount(gl::kDrawElements), 1u);
  for (const size_t at : {0u, 3u, 7u, 8u, 15u, 16u, 23u, 24u, 26u}) {
    SCOPED_TRACE("bad index at " + std::to_string(at));
    std::vector<uint16_t> bad = good;
    bad[at] = 4;
    gl::ResetCallCounts();
    buffer->DrawCustomIndexed(PositionAndColor(), bad.data(), 27, kTopologyTriangles, 0, 4, 4);
    EXPECT_EQ(gl::CallCount(gl::kDrawElements), 0u);
  }
  device->DeleteVertexBuffer(buffer);
}

// A strip longer than one draw is cut into chunks that overlap by two
// indices and start at even positions, so the triangles across the cut are
// drawn and keep their winding. The only area of this strip is the quad on
// the left half made of the four indices around the cut (the rest repeats a
// corner: degenerate). Its triangles turn counter-clockwise, the device's
// back faces; with front faces culled, a lost or flipped triangle shows as a
// missing half of that quad.
TEST_F(GlDraws, LongStripsAreDrawnInOverlappingChunksThatKeepTheWinding) {
  const std::vector<Vertex> leftHalf = {{{-1, -1, 0}, {0, 255, 0, 255}},
                                        {{0, -1, 0}, {0, 255, 0, 255}},
                                        {{-1, 1, 0}, {0, 255, 0, 255}},
                                        {{0, 1, 0}, {0, 255, 0, 255}}};
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->UpdateVertexData(test::ColoredVertexData(leftHalf));
  struct Cut {
    const char* name;
    int32_t quadStart;  // where corners 0-3 stand in the strip
  };
  for (const Cut& cut : {Cut{"AcrossTheCut", kGlDrawChunkIndices - 2}, Cut{"EndingAtTheCut", kGlDrawChunkIndices - 4},
                         Cut{"StartingAtTheCut", kGlDrawChunkIndices}}) {
    SCOPED_TRACE(cut.name);
    std::vector<uint16_t> strip(static_cast<size_t>(kGlDrawChunkIndices) + 10);
    for (size_t i = 0; i < strip.size(); ++i) {
      const int32_t at = static_cast<int32_t>(i) - cut.quadStart;
      strip[i] = static_cast<uint16_t>(at < 0 ? 0 : (at > 3 ? 3 : at));
    }
    const float black[4] = {0, 0, 0, 0};
    ClearTo(black);
    device->SetRasterState(Raster(1));  // cull front (clockwise) faces
    gl::ResetCallCounts();
    buffer->DrawCustomIndexed(PositionAndColor(), strip.data(), static_cast<int32_t>(strip.size()),
                              kTopologyTriangleStrip, 0, 4, 4);
    EXPECT_EQ(gl::CallCount(gl::kDrawElements), 2u);
    // Both triangles of the quad: below and above its diagonal; the right
    // half stays clear.
    EXPECT_TRUE(NearColor(ReadPixel(8, 8), {0, 255, 0, 255}));
    EXPECT_TRUE(NearColor(ReadPixel(24, 56), {0, 255, 0, 255}));
    EXPECT_TRUE(NearColor(ReadPixel(28, 40), {0, 255, 0, 255}));
    EXPECT_TRUE(NearColor(ReadPixel(48, 20), {0, 0, 0, 0}));
    device->SetRasterState(Raster(0));
  }
  gl::ResetCallCounts();
  std::vector<uint16_t> list(static_cast<size_t>(kGlDrawChunkIndices), 0);
  buffer->DrawCustomIndexed(PositionAndColor(), list.data(), kGlDrawChunkIndices, kTopologyTriangles, 0, 4, 4);
  EXPECT_EQ(gl::CallCount(gl::kDrawElements), 1u);
  device->DeleteVertexBuffer(buffer);
}

TEST_F(GlDraws, MappedStreamsReplaceTheVertices) {
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->SetStreamMode(0, kStreamDynamic);
  buffer->UpdateVertexData(test::ColoredVertexData(kQuad));
  buffer->UpdateIndexData({kQuadTriangles.data(), 6, 1});
  VertexStreamMapping mapping = {};
  ASSERT_TRUE(buffer->MapStream(mapping, 0));
  std::vector<Vertex> red = kQuad;
  for (Vertex& vertex : red) std::memcpy(vertex.color, "\xff\x00\x00\xff", 4);
  std::memcpy(mapping.data, red.data(), red.size() * sizeof(Vertex));
  buffer->UnmapStream(0);
  buffer->DrawIndexed(PositionAndColor(), 0, 6, kTopologyTriangles, 0, 4);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {255, 0, 0, 255}));
  device->DeleteVertexBuffer(buffer);
}

TEST_F(GlDraws, TheDynamicBufferDrawsItsChunk) {
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  const uint32_t mask = (1u << kChannelPosition) | (1u << kChannelColor);
  ASSERT_TRUE(dynamic->GetChunk(mask, 4, 6, kDynamicIndexedTriangles, &vertices, &indices));
  auto* out = static_cast<uint8_t*>(vertices);
  for (const Vertex& vertex : kQuad) {
    std::memcpy(out, vertex.position, 12);
    std::memcpy(out + 12, "\x00\xff\x00\xff", 4);
    out += 16;
  }
  std::memcpy(indices, kQuadTriangles.data(), 12);
  dynamic->ReleaseChunk(4, 6);
  ClearTo(kBlack);
  dynamic->DrawChunk(PositionAndColor());
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 255, 0, 255}));
  // Vertices without indices draw nothing.
  ASSERT_TRUE(dynamic->GetChunk(mask, 4, 6, kDynamicIndexedTriangles, &vertices, &indices));
  dynamic->ReleaseChunk(4, 0);
  gl::ResetCallCounts();
  dynamic->DrawChunk(PositionAndColor());
  EXPECT_EQ(gl::CallCount(gl::kDrawElements), 0u);
}

// Chunks go through a few buffer objects used in turn, the next taken when
// one is full. 32 chunks of 480 KB go round all of them in a frame that is
// read back only at its end, so a buffer is written again while draws of
// this frame may still read it: every stripe still shows its own chunk's
// colour.
TEST_F(GlDraws, DynamicChunksKeepTheirVerticesUntilDrawnWhenTheStreamIsRenewed) {
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  const uint32_t mask = (1u << kChannelPosition) | (1u << kChannelColor);
  constexpr int32_t kStripes = 32;
  constexpr int32_t kChunkVertices = 30000;
  ClearTo(kBlack);
  for (int32_t stripe = 0; stripe < kStripes; ++stripe) {
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    ASSERT_TRUE(dynamic->GetChunk(mask, kChunkVertices, 6, kDynamicIndexedTriangles, &vertices, &indices));
    std::vector<Vertex> chunk(kChunkVertices, Vertex{{0, 0, 0}, {0, 0, 0, 0}});
    const float left = -1.0f + 2.0f * static_cast<float>(stripe) / kStripes;
    const float right = left + 2.0f / kStripes;
    const auto red = static_cast<uint8_t>(stripe * 8);
    const uint8_t colour[4] = {red, static_cast<uint8_t>(255 - red), 64, 255};
    const float corners[4][2] = {{left, -1}, {right, -1}, {right, 1}, {left, 1}};
    for (int32_t i = 0; i < 4; ++i) {
      chunk[static_cast<size_t>(i)] = Vertex{{corners[i][0], corners[i][1], 0}, {}};
      std::memcpy(chunk[static_cast<size_t>(i)].color, colour, 4);
    }
    std::memcpy(vertices, chunk.data(), chunk.size() * sizeof(Vertex));
    std::memcpy(indices, kQuadTriangles.data(), 12);
    dynamic->ReleaseChunk(kChunkVertices, 6);
    dynamic->DrawChunk(PositionAndColor());
  }
  EXPECT_TRUE(static_cast<GlDynamicVertexBuffer*>(dynamic)->IsStreaming());
  for (int32_t stripe = 0; stripe < kStripes; ++stripe) {
    const auto red = static_cast<uint8_t>(stripe * 8);
    EXPECT_TRUE(NearColor(ReadPixel(stripe * kSize / kStripes + 1, 20), {red, static_cast<uint8_t>(255 - red), 64, 255}))
        << "stripe " << stripe;
  }
}

// The size of the buffer object bound to `target` (0: none bound).
GLint BoundBufferSize(GLenum binding, GLenum target) {
  GLint name = 0;
  gl::GetIntegerv(binding, &name);
  if (name == 0) return 0;
  auto getParameter =
      reinterpret_cast<PFNGLGETBUFFERPARAMETERIVPROC>(SDL_GL_GetProcAddress("glGetBufferParameteriv"));
  if (getParameter == nullptr) return -1;
  GLint size = 0;
  getParameter(target, GL_BUFFER_SIZE, &size);
  return size;
}

// The stream segments are storage the driver keeps (system memory on a
// software rasterizer): the index stream's are sized for 16-bit indices, a
// quarter of the vertex stream's, and a chunk larger than that gets a
// segment of twice its bytes rounded up to 64 KB.
TEST_F(GlDraws, TheIndexStreamSegmentsAreSizedForIndicesNotVertices) {
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  const uint32_t mask = (1u << kChannelPosition) | (1u << kChannelColor);
  auto drawChunk = [&](int32_t indexCount) {
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    ASSERT_TRUE(dynamic->GetChunk(mask, 4, indexCount, kDynamicIndexedTriangles, &vertices, &indices));
    auto* out = static_cast<uint8_t*>(vertices);
    for (const Vertex& vertex : kQuad) {
      std::memcpy(out, vertex.position, 12);
      std::memcpy(out + 12, "\x00\xff\x00\xff", 4);
      out += 16;
    }
    for (int32_t i = 0; i < indexCount; ++i) indices[i] = kQuadTriangles[static_cast<size_t>(i % 6)];
    dynamic->ReleaseChunk(4, indexCount);
    dynamic->DrawChunk(PositionAndColor());
  };
  ClearTo(kBlack);
  drawChunk(6);
  ASSERT_TRUE(static_cast<GlDynamicVertexBuffer*>(dynamic)->IsStreaming());
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 255, 0, 255}));
  EXPECT_EQ(BoundBufferSize(GL_ARRAY_BUFFER_BINDING, GL_ARRAY_BUFFER), 4 << 20);
  EXPECT_EQ(BoundBufferSize(GL_ELEMENT_ARRAY_BUFFER_BINDING, GL_ELEMENT_ARRAY_BUFFER), 1 << 20);
  // 600,000 indices (1,200,000 bytes) do not fit the 1 MB segment: the
  // next one is made for them.
  constexpr int32_t kLongList = 600000;
  ClearTo(kBlack);
  drawChunk(kLongList);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 255, 0, 255}));
  const GLint rounded = ((kLongList * 2 + 65535) / 65536) * 65536;
  EXPECT_EQ(BoundBufferSize(GL_ELEMENT_ARRAY_BUFFER_BINDING, GL_ELEMENT_ARRAY_BUFFER), 2 * rounded);
}

TEST_F(GlDraws, RecordedQuadsCountTheirPrimitives) {
  device->GetFrameStats().collecting = 1;
  const DeviceDrawCounters before = device->GetFrameStats().counters;
  device->BeginRecordedPrimitives(kTopologyQuads);
  for (int32_t quad = 0; quad < 2; ++quad) {
    device->SetRecordedColor(1, 0, 0, 1);
    device->AddRecordedVertex(-1, -1, 0);
    device->AddRecordedVertex(0, -1, 0);
    device->AddRecordedVertex(0, 0, 0);
    device->AddRecordedVertex(-1, 0, 0);
  }
  device->EndRecordedPrimitives();
  const DeviceDrawCounters& after = device->GetFrameStats().counters;
  EXPECT_EQ(after.drawCalls - before.drawCalls, 1);
  EXPECT_EQ(after.primitives - before.primitives, 4);
  EXPECT_EQ(after.vertices - before.vertices, 8);
  EXPECT_TRUE(NearColor(ReadPixel(16, 16), {255, 0, 0, 255}));
}

// Recorded primitives are drawn from arrays streamed into a buffer object,
// not vertex by vertex. Vertices added before a value is first recorded take
// the value current before the recording, and the last recorded values stay
// current afterwards, as vertex-by-vertex drawing leaves them.
TEST_F(GlDraws, RecordedPrimitivesStreamAndKeepTheCurrentValues) {
  ClearTo(kBlack);
  gl::Color4f(0, 0, 1, 1);
  gl::ResetCallCounts();
  device->BeginRecordedPrimitives(kTopologyTriangles);
  device->AddRecordedVertex(-1, -1, 0);  // the left half, in the colour current before
  device->AddRecordedVertex(0, -1, 0);
  device->AddRecordedVertex(-1, 1, 0);
  device->SetRecordedColor(1, 0, 0, 1);
  device->AddRecordedVertex(0, -1, 0);  // the right half, red
  device->AddRecordedVertex(1, -1, 0);
  device->AddRecordedVertex(1, 1, 0);
  device->SetRecordedColor(0, 1, 0, 1);  // after the last vertex: only current
  device->EndRecordedPrimitives();
  EXPECT_EQ(gl::CallCount(gl::kBegin), 0u);
  EXPECT_EQ(gl::CallCount(gl::kDrawArrays), 1u);
  EXPECT_TRUE(NearColor(ReadPixel(4, 40), {0, 0, 255, 255})) << "left";
  EXPECT_TRUE(NearColor(ReadPixel(kSize - 4, 40), {255, 0, 0, 255})) << "right";
  float colour[4] = {};
  gl::GetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_EQ(colour[0], 0.0f);
  EXPECT_EQ(colour[1], 1.0f);
  // A second recording in the same frame goes to the next part of the
  // stream; the first one's pixels stay.
  device->BeginRecordedPrimitives(kTopologyTriangles);
  device->AddRecordedVertex(-1, 0.5f, 0);
  device->AddRecordedVertex(1, 0.5f, 0);
  device->AddRecordedVertex(1, 1, 0);
  device->EndRecordedPrimitives();
  EXPECT_TRUE(NearColor(ReadPixel(kSize - 2, kSize - 8), {0, 255, 0, 255})) << "second recording";
  EXPECT_TRUE(NearColor(ReadPixel(kSize - 4, 8), {255, 0, 0, 255})) << "first recording kept";
}

TEST_F(GlDraws, RecordedCoordinatesPerUnitReachTheirUnit) {
  const int32_t red = MakeTexture(2, 1, {255, 0, 0, 255, 0, 255, 0, 255});
  device->SetTexture(0, 1, -1, red, 2, kDefaultMipBias);
  device->SetTexture(0, 0, -1, red, 2, kDefaultMipBias);
  gl::Disable(GL_TEXTURE_2D);  // unit 0 off: unit 1 alone colours the quad
  device->BeginRecordedPrimitives(kTopologyTriangles);
  device->SetRecordedColor(1, 1, 1, 1);
  device->SetRecordedTexCoord(1, 0.75f, 0.5f, 0.0f);
  device->AddRecordedVertex(-1, -1, 0);
  device->AddRecordedVertex(3, -1, 0);
  device->AddRecordedVertex(-1, 3, 0);
  device->EndRecordedPrimitives();
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 255, 0, 255}));
}

// Geometry made by the program from the vertex number alone: a triangle in
// the lower left corner.
constexpr const char* kVertexNumberTriangle =
    "!!GLSL\n#extension GL_EXT_gpu_shader4 : require\n"
    "#ifdef VERTEX\n"
    "void main() {\n"
    "  vec2 corner = gl_VertexID == 0 ? vec2(-1.0, -1.0) : (gl_VertexID == 1 ? vec2(0.5, -1.0) : vec2(-1.0, 0.5));\n"
    "  gl_Position = vec4(corner, 0.0, 1.0);\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "void main() { gl_FragColor = vec4(1.0, 0.5, 0.0, 1.0); }\n"
    "#endif\n";

struct NoVertexDataCase {
  const char* name;
  int32_t topology;
  int32_t vertexCount;
  bool drawn;
};

class GlDrawsWithoutVertexData : public GlDeviceTest, public ::testing::WithParamInterface<NoVertexDataCase> {};

TEST_P(GlDrawsWithoutVertexData, DrawTheVertexCountThroughTheBoundProgram) {
  const NoVertexDataCase& c = GetParam();
  InstallShaderPropertyServices();
  GpuProgram* program = device->CreateGpuProgram(nullptr, LabeledString(kVertexNumberTriangle), nullptr);
  ASSERT_NE(program, nullptr);
  ASSERT_TRUE(program->IsUsable());
  device->PrepareGpuProgramLayout(program, 0);
  std::vector<uint8_t> block(static_cast<size_t>(program->GetParamLayout(0)->GetValueBlockSize()) + 16, 0);
  GpuProgram* stages[kProgramStageCount] = {nullptr, program, nullptr, nullptr, nullptr, nullptr};
  void* blocks[kProgramStageCount] = {nullptr, block.data(), nullptr, nullptr, nullptr, nullptr};
  device->SetResolvedGpuPrograms(stages, blocks);
  const float black[4] = {0, 0, 0, 0};
  ClearTo(black);
  device->GetFrameStats().collecting = 1;
  const DeviceDrawCounters before = device->GetFrameStats().counters;
  gl::ResetCallCounts();
  device->DrawWithoutVertexData(c.topology, c.vertexCount, 1);
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(gl::CallCount(gl::kDrawArrays), c.drawn ? 1u : 0u);
  EXPECT_EQ(device->GetFrameStats().counters.drawCalls - before.drawCalls, c.drawn ? 1 : 0);
  const Rgba inside = c.drawn ? Rgba{255, 128, 0, 255} : Rgba{0, 0, 0, 0};
  EXPECT_TRUE(NearColor(ReadPixel(16, 16), inside));
  EXPECT_TRUE(NearColor(ReadPixel(6, 26), inside));
  EXPECT_TRUE(NearColor(ReadPixel(40, 16), {0, 0, 0, 0})) << "right of the triangle";
  EXPECT_TRUE(NearColor(ReadPixel(16, 40), {0, 0, 0, 0})) << "above the triangle";
  GpuProgram* none[kProgramStageCount] = {};
  void* noBlocks[kProgramStageCount] = {};
  device->SetResolvedGpuPrograms(none, noBlocks);
  delete program;
}

INSTANTIATE_TEST_SUITE_P(
    Counts, GlDrawsWithoutVertexData,
    ::testing::Values(NoVertexDataCase{"OneTriangle", kTopologyTriangles, 3, true},
                      NoVertexDataCase{"NoVertices", kTopologyTriangles, 0, false},
                      NoVertexDataCase{"NegativeCount", kTopologyTriangles, -3, false},
                      NoVertexDataCase{"UnknownTopology", 9, 3, false}),
    [](const ::testing::TestParamInfo<NoVertexDataCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gl_target_and_draw_test
