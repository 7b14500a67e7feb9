// The fixed-function OpenGL ES 1.1 device's overhead per draw on Mesa
// (surfaceless EGL): one 256 x 256 frame of 2,000 draws of a small
// textured, lit mesh (a cube: 24 vertices, 36 indices) with a new world
// matrix each, through the device, against the same OpenGL ES 1.1 calls
// written by hand in a loop on the same context (the model-view product
// made on the CPU, the array pointers given every draw, as the device does).
// Each benchmark reports draws per second as "draws"; the device also
// "x_hand": its frame time over the median of the hand-written frame's
// repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FramePairSupport.h"
#include "PeerMedian.h"
#include "core/math/Matrix4x4.h"
#include "gfx/gl/gles/EglWindowContext.h"
#include "gfx/gl/gles/GlesCalls.h"
#include "gfx/gl/gles/GlesFixedRenderDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/TextureCombinerStage.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery {
namespace {

// GetScene lays the draws out 40 to a row, so 2,000 of them fill the 50 rows that its divisor of
// 49 expects; a larger count would push further rows past y = 0.9.
constexpr int32_t kDraws = 2000;
constexpr int32_t kSize = 256;
// Serves as projection, view and texture matrix, which makes the world matrices below place the
// cubes directly in clip coordinates.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Only the address is used, as a non-null window handle; the value itself is never read here.
int gPretendWindow = 0;
// Rendering goes to an off-screen target, so the second callback returns false without writing its
// outputs and the size callback reports the target's size. The device side receives a pointer to
// this table, hence its static lifetime.
const GlesWindowService kWindow = {
    [] { return static_cast<void*>(&gPretendWindow); },
    [](void*, void**, void**, int32_t*) { return false; },
    [](void*, int32_t* width, int32_t* height) {
      *width = kSize;
      *height = kSize;
    },
    nullptr,
    nullptr,
};

// 32 bytes with no padding: position at 0, normal at 12, uv at 24. Those offsets are written as
// literals in GetScene and again in HandWrittenLoop::Draw, so a change of order or size must be
// made in all three places.
struct Vertex {
  float position[3];
  float normal[3];
  float uv[2];
};

struct Scene {
  RenderDevice* device = nullptr;
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  GpuVertexBuffer* mesh = nullptr;
  int32_t texture = 0;
  // Null until the first ApplyDeviceState creates the combiners; later calls reuse the handle.
  TextureCombinerHandle stages = nullptr;
  TextureCombinerStage stage;
  std::vector<Vertex> vertices;
  // The hand-written loop passes this vector's storage to glDrawElements, so it must stay
  // unchanged once BuildCube has filled it.
  std::vector<uint16_t> indices;
  std::vector<float> worlds;  // one matrix per draw
  VertexBatchLayout layout;
  // Means that setup was attempted, not that it succeeded; callers test device for success.
  bool ready = false;
};

// The cube's faces share no vertices because each needs its own normal: 6 faces of 4 vertices and
// 6 indices give the 24 and 36 that both draw loops pass as literals.
void BuildCube(Scene& scene) {
  for (int32_t axis = 0; axis < 3; ++axis) {
    for (int32_t sign = -1; sign <= 1; sign += 2) {
      // Taken before the face's vertices are pushed, so the indices refer to its own four. The
      // fifth face has base 16 and gets 16, 17, 18, 16, 18, 19.
      const uint16_t base = static_cast<uint16_t>(scene.vertices.size());
      const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const auto& corner : corners) {
        Vertex v = {};
        v.position[axis] = static_cast<float>(sign) * 0.1f;
        v.position[(axis + 1) % 3] = corner[0] * 0.1f;
        // Multiplying by sign mirrors the negative faces, which keeps both of a pair wound
        // counter-clockwise seen from outside. On the x axis, the first triangle's edges run along
        // +y then +z for sign 1 (normal +x), and along +y then -z for sign -1 (normal -x).
        v.position[(axis + 2) % 3] = corner[1] * static_cast<float>(sign) * 0.1f;
        v.normal[axis] = static_cast<float>(sign);
        v.uv[0] = (corner[0] + 1) * 0.5f;
        v.uv[1] = (corner[1] + 1) * 0.5f;
        scene.vertices.push_back(v);
      }
      for (uint16_t i : {0, 1, 2, 0, 2, 3}) scene.indices.push_back(static_cast<uint16_t>(base + i));
    }
  }
}

// Builds the scene on the first call and returns the same object afterwards. A failure leaves
// device null and is not retried, because ready is set before the first step that can fail.
Scene& GetScene() {
  static Scene scene;
  if (scene.device != nullptr || scene.ready) return scene;
  scene.ready = true;
  if (!LoadGlesLibrary()) return scene;
  SetGlesWindowService(&kWindow);
  scene.device = CreateGlesFixedRenderDevice();
  if (scene.device == nullptr) return scene;
  SetRenderDevice(scene.device);
  RenderDevice& d = *scene.device;
  int32_t colorTexture = 0;
  d.CreateTextureId(&colorTexture);
  d.CreateColorTargetSurface(&scene.color, colorTexture, kSize, kSize, 1, 0, 2, 0);
  d.CreateDepthTargetSurface(&scene.depth, 0, kSize, kSize, 2, 0);
  d.BindTargetSurfacesSimple(1, &scene.color, scene.depth, 0);
  d.SetViewport(0, 0, kSize, kSize);
  BuildCube(scene);
  VertexBufferData data = {};
  data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
  data.layout.channels[kChannelNormal] = {0, 12, kVertexFormatFloat, 3};
  data.layout.channels[kChannelTexCoord0] = {0, 24, kVertexFormatFloat, 2};
  // The mask has to name the same channels as the three entries above, all interleaved in stream
  // 0.
  data.layout.streams[0].channelMask = (1u << kChannelPosition) | (1u << kChannelNormal) | (1u << kChannelTexCoord0);
  data.layout.streams[0].stride = sizeof(Vertex);
  data.data = reinterpret_cast<const uint8_t*>(scene.vertices.data());
  data.dataSize = static_cast<uint32_t>(scene.vertices.size() * sizeof(Vertex));
  data.vertexCount = static_cast<uint32_t>(scene.vertices.size());
  scene.mesh = d.CreateVertexBuffer();
  scene.mesh->UpdateVertexData(data);
  const IndexBufferData indices = {scene.indices.data(), static_cast<int32_t>(scene.indices.size()), 1u};
  scene.mesh->UpdateIndexData(indices);
  scene.layout.Bind(kChannelPosition, kBatchSlotPosition);
  scene.layout.Bind(kChannelNormal, kBatchSlotNormal);
  scene.layout.Bind(kChannelTexCoord0, kBatchSlotTexUnit0);
  std::vector<uint8_t> rgba(4 * 4 * 4);
  // Fills the 4 x 4 RGBA texture with a repeatable pattern: byte 7 is 259 & 0xFF = 3.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>((i * 37) & 0xFF);
  d.CreateTextureId(&scene.texture);
  d.LoadTexture2DData(scene.texture, 2, rgba.data(), static_cast<int32_t>(rgba.size()), 4, 4, 4, 1, 0, 0, 0, 0);
  d.ApplySamplerSettings(scene.texture, 2, 1, 1, 1, false, nullptr);
  for (int32_t i = 0; i < kDraws; ++i) {
    const float angle = 0.01f * static_cast<float>(i);
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // Column i % 40 and row i / 40 (integer division) both map to -0.9 to 0.9: draw 0 lands at
    // (-0.9, -0.9) and draw 1999, column 39 of row 49, at (0.9, 0.9).
    const float x = -0.9f + 1.8f * static_cast<float>(i % 40) / 39.0f;
    const float y = -0.9f + 1.8f * static_cast<float>(i / 40) / 49.0f;
    // Column-major, as glLoadMatrixf reads it: a turn about the y axis with the translation in
    // elements 12 to 14.
    const float world[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, x, y, 0, 1};
    scene.worlds.insert(scene.worlds.end(), world, world + 16);
  }
  return scene;
}

// The state both sides draw with: lit by one directional light, the
// texture modulating the lit colour, depth test on.
void ApplyDeviceState(Scene& scene) {
  RenderDevice& d = *scene.device;
  // The hand-written loop changes GL state without the device knowing, so its cache can't be
  // relied on to skip redundant calls here.
  d.ForgetCachedState();
  d.SetProjectionMatrix(kIdentity);
  d.SetViewMatrix(kIdentity);
  BlendStateDesc blend = {kBlendOne, kBlendZero, kBlendOne, kBlendZero, 0, 0, 15, 0, 0};
  d.SetBlendState(d.CreateBlendState(&blend), 0.0f);
  DepthStateDesc depth = {1, {0, 0, 0}, kCompareLessEqual};
  d.SetDepthState(d.CreateDepthState(&depth));
  d.SetLightingState(true, false, 0);
  FixedLightDesc light = {};
  light.position[2] = -1.0f;
  light.color[0] = light.color[1] = light.color[2] = light.color[3] = 1.0f;
  light.spotAngle = kUnsetFloat;
  light.lightType = 1;
  d.SetLight(0, &light);
  d.TurnOffLightsFrom(1);
  const float grey[4] = {0.8f, 0.8f, 0.8f, 1.0f};
  const float black[4] = {0, 0, 0, 1};
  d.SetMaterial(grey, grey, black, black, 0.0f);
  scene.stage.colorCombiner = MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, kCombinerPrimary);
  scene.stage.alphaCombiner = kDefaultAlphaCombiner;
  if (scene.stages == nullptr) d.CreateTextureCombiners(&scene.stages, 1, &scene.stage, nullptr, false, false);
  DeviceTextureRecord record = {};
  record.textureId = scene.texture;
  record.mipBias = kDefaultMipBias;
  record.flags = 2u | 0x100u;
  std::memcpy(record.matrix, kIdentity, sizeof(kIdentity));
  CombinerExtraValue extra = {{0, 0, 0, 0}};
  d.ApplyResolvedTextureCombiners(scene.stages, &record, &extra);
  const float clear[4] = {0, 0, 0, 1};
  // Cleared once per setup, not per frame. Later frames therefore meet the depths of earlier ones,
  // and the less-or-equal test lets the same nearest surfaces pass again.
  d.Clear(kClearColor | kClearDepth, clear, 1.0f, 0);
}

void DrawWithDevice(Scene& scene) {
  for (int32_t i = 0; i < kDraws; ++i) {
    scene.device->SetWorldMatrix(&scene.worlds[static_cast<size_t>(i) * 16]);
    scene.mesh->DrawIndexed(scene.layout, 0, 36, kTopologyTriangles, 0, 24);
  }
  // Waits for the queued work, so that the frame's time includes the rendering, as glFinish does
  // in the hand-written frame.
  scene.device->FinishRendering();
}

// The same frame in OpenGL ES 1.1 calls: the state set once by the device
// above (as a hand-written program would set it once), then per draw the
// model-view matrix, the buffer, the three pointers and the draw.
class HandWrittenLoop {
 public:
  explicit HandWrittenLoop(Scene& scene) : scene_(scene) {
    // Must come before the raw calls: it sets the lighting, material, texture and depth state that
    // Draw relies on and does not set itself.
    ApplyDeviceState(scene);
    ORRERY_ES(glGenBuffers)(1, &buffer_);
    ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, buffer_);
    ORRERY_ES(glBufferData)(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(scene.vertices.size() * sizeof(Vertex)),
                            scene.vertices.data(), GL_STATIC_DRAW);
    ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, 0);
    ORRERY_ES(glEnableClientState)(GL_VERTEX_ARRAY);
    ORRERY_ES(glEnableClientState)(GL_NORMAL_ARRAY);
    ORRERY_ES(glClientActiveTexture)(GL_TEXTURE0);
    ORRERY_ES(glEnableClientState)(GL_TEXTURE_COORD_ARRAY);
  }
  // Besides freeing the buffer, it makes the device drop its cached state, since the raw calls
  // have changed the matrix, the buffer binding and the client arrays behind its back.
  ~HandWrittenLoop() {
    ORRERY_ES(glDeleteBuffers)(1, &buffer_);
    scene_.device->ForgetCachedState();
  }
  void Draw() {
    Matrix4x4 view;
    Matrix4x4 world;
    Matrix4x4 modelView;
    std::memcpy(view.m, kIdentity, sizeof(view.m));
    ORRERY_ES(glMatrixMode)(GL_MODELVIEW);
    for (int32_t i = 0; i < kDraws; ++i) {
      std::memcpy(world.m, &scene_.worlds[static_cast<size_t>(i) * 16], sizeof(world.m));
      // With an identity view the product equals the world matrix; it is still computed so that
      // this side pays for the multiplication too.
      MultiplyMatrix4x4(view, world, modelView);
      ORRERY_ES(glLoadMatrixf)(modelView.m);
      ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, buffer_);
      // GL ties each pointer to the array buffer bound at the time of the call, so the bind above
      // must precede all three; the last arguments are then byte offsets into that buffer.
      ORRERY_ES(glVertexPointer)(3, GL_FLOAT, sizeof(Vertex), reinterpret_cast<const void*>(0));
      ORRERY_ES(glNormalPointer)(GL_FLOAT, sizeof(Vertex), reinterpret_cast<const void*>(12));
      ORRERY_ES(glClientActiveTexture)(GL_TEXTURE0);
      ORRERY_ES(glTexCoordPointer)(2, GL_FLOAT, sizeof(Vertex), reinterpret_cast<const void*>(24));
      // The indices come from client memory, which requires that no element array buffer is bound;
      // otherwise GL would take the address as an offset.
      ORRERY_ES(glDrawElements)(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, scene_.indices.data());
    }
    ORRERY_ES(glFinish)();
  }

 private:
  Scene& scene_;
  GLuint buffer_ = 0;
};

// Filled by the hand-written frame and read by the device frame for its ratio.
bench::PeerFigures gHandFrameNs;

void BM_HandWrittenFrame(benchmark::State& state) {
  Scene& scene = GetScene();
  if (scene.device == nullptr) {
    state.SkipWithError("no OpenGL ES 1.1 device");
    return;
  }
  // Constructed before the frames run, so the buffer upload and state setup are not part of the
  // frame callable.
  HandWrittenLoop loop(scene);
  bench::RunPeerFrames(state, [&loop] { loop.Draw(); }, gHandFrameNs, kDraws);
}

void BM_DeviceFrame(benchmark::State& state) {
  Scene& scene = GetScene();
  if (scene.device == nullptr) {
    state.SkipWithError("no OpenGL ES 1.1 device");
    return;
  }
  // Repeated on every call because a hand-written run may have come in between and left its own
  // matrix and array state.
  ApplyDeviceState(scene);
  bench::RunOurFrames(state, [&scene] { DrawWithDevice(scene); }, gHandFrameNs, kDraws);
}

// The peer first, so that the device can be set against it; a fixed number
// of frames a run makes each call one repetition.
constexpr int64_t kFrames = 20;
constexpr int kRepetitions = 5;
BENCHMARK(BM_HandWrittenFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kFrames);
BENCHMARK(BM_DeviceFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kFrames);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN(orrery::kRepetitions);
