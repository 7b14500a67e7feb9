// Materials whose passes take values from the global property sheet, drawn
// on the desktop OpenGL device (Mesa, offscreen) directly and through the
// queued device with its render thread. Through the queue each pass is
// recorded once and kept: later frames replay it with the global values of
// their moment, and every frame equals the direct one byte for byte.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderObject.h"

namespace orrery::queued_recording_pixels_test {
namespace {

// Compiles two small shaders and draws three frames with their materials, one quad on the left and
// one on the right, changing the global sheet before each frame. DrawOnOpenGL runs this for one
// kind of device, and DrawFrames returns the pixels of each frame together with the queue's
// recording counts. The materials live through all three frames, which gives their recordings a
// chance to be reused. Both runs share the global sheet, but SetGlobals writes all four values
// every time, so nothing left by the first run reaches the second.
constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A program whose colour is made of a vector, a float and a matrix of the
// global sheet.
constexpr const char* kProgramText = R"(shader "Test/Queued Global Program" {
  alternative {
    pass {
      cull off;
      program vtx { variant { text `!!GLSL
#ifdef VERTEX
void main() { gl_Position = gl_Vertex; }
#endif
#ifdef FRAGMENT
uniform vec4 queued_pixels_tint;
uniform float queued_pixels_strength;
uniform mat4 queued_pixels_shift;
void main() { gl_FragColor = queued_pixels_tint * queued_pixels_strength + queued_pixels_shift[3]; }
#endif
`; } }
    }
  }
})";

// A fixed-function pass whose constant colour is a global value.
constexpr const char* kFixedText = R"(shader "Test/Queued Global Colour" {
  alternative {
    pass { cull off; color queued_pixels_color; }
  }
})";

// The first three fields feed the program pass and the last one the fixed-function pass. A field
// added here must also be written in SetGlobals.
struct GlobalValues {
  float tint[4];
  float strength;
  float shiftRow[4];
  float color[4];
};

// Every field changes from one frame to the next, which the comparison with the previous frame
// relies on. The program gives tint * strength + shiftRow: (0.8, 0.3, 0.4, 1.0) in frame 0 and
// (0.35, 0.45, 0.05, 0.5) in frame 1. Results should stay within 0 to 1, or clamping could hide a
// change.
constexpr GlobalValues kFrames[3] = {
    {{0.8f, 0.2f, 0.4f, 1.0f}, 1.0f, {0.0f, 0.1f, 0.0f, 0.0f}, {0.2f, 0.6f, 0.9f, 1.0f}},
    {{0.3f, 0.9f, 0.1f, 1.0f}, 0.5f, {0.2f, 0.0f, 0.0f, 0.0f}, {0.9f, 0.3f, 0.1f, 1.0f}},
    {{0.1f, 0.4f, 0.9f, 1.0f}, 0.75f, {0.0f, 0.0f, 0.3f, 0.0f}, {0.5f, 0.5f, 0.0f, 1.0f}},
};

void SetGlobals(const GlobalValues& values) {
  MaterialPropertySheet* global = GetGlobalPropertySheet();
  global->SetVector(MakePropertyNameId("queued_pixels_tint"), values.tint);
  global->SetFloat(MakePropertyNameId("queued_pixels_strength"), values.strength);
  float shift[16];
  std::memcpy(shift, kIdentity, sizeof(shift));
  // GLSL matrices are stored by column, so floats 12 to 15 are the shift[3] that the fragment
  // program adds. They replace the identity's last four values, including its final 1.
  std::memcpy(shift + 12, values.shiftRow, sizeof(values.shiftRow));
  global->SetMatrix(MakePropertyNameId("queued_pixels_shift"), 16, shift);
  global->SetVector(MakePropertyNameId("queued_pixels_color"), values.color);
}

// Sets no colour of its own, so what appears comes from the pass applied before it. The height of
// -0.8 to 0.8 covers the middle row that the test samples.
void Quad(RenderDevice& d, float x0, float x1) {
  d.BeginRecordedPrimitives(kTopologyQuads);
  d.AddRecordedVertex(x0, -0.8f, 0.0f);
  d.AddRecordedVertex(x1, -0.8f, 0.0f);
  d.AddRecordedVertex(x1, 0.8f, 0.0f);
  d.AddRecordedVertex(x0, 0.8f, 0.0f);
  d.EndRecordedPrimitives();
}

// The counts stay -1 for the direct device, a value no real count can have.
struct Drawn {
  std::vector<std::vector<uint8_t>> frames;
  int32_t endedRecordings = -1;
  int32_t keptRecordings = -1;
};

// The second argument is the same device as the first, seen through its own type, and is null in
// the direct run; it serves only to read the counts.
Drawn DrawFrames(RenderDevice& d, QueuedRenderDevice* queued) {
  Drawn drawn;
  ShaderAsset* programShader = ProduceObjectOfClass<ShaderAsset>();
  ShaderAsset* fixedShader = ProduceObjectOfClass<ShaderAsset>();
  EXPECT_TRUE(programShader->SetTextAndCompile(kProgramText));
  EXPECT_TRUE(fixedShader->SetTextAndCompile(kFixedText));
  MaterialAsset* programMaterial = MaterialAsset::CreateForShader(programShader, 0);
  MaterialAsset* fixedMaterial = MaterialAsset::CreateForShader(fixedShader, 0);

  int32_t colorTexture = 0;
  d.CreateTextureId(&colorTexture);
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  d.CreateColorTargetSurface(&color, colorTexture, kWidth, kHeight, 1, 0, 2, 0);
  d.CreateDepthTargetSurface(&depth, 0, kWidth, kHeight, 2, 0);
  for (const GlobalValues& values : kFrames) {
    // The sheet must be filled before the passes are applied. From the second frame on only these
    // values change, so a kept recording that held on to its first values would draw the wrong
    // colours.
    SetGlobals(values);
    d.BindTargetSurfacesSimple(1, &color, depth, 0);
    d.BeginFrame();
    d.SetViewport(0, 0, kWidth, kHeight);
    d.SetProjectionMatrix(kIdentity);
    d.SetViewMatrix(kIdentity);
    d.SetWorldMatrix(kIdentity);
    d.SetLightingState(false, false, 0);
    const float background[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    d.Clear(kClearColor | kClearDepth, background, 1.0f, 0);
    // Each quad is drawn with the pass applied just before it, so the pairs must stay together.
    // The fixed-function pass also has to displace the program left by this one.
    programMaterial->ApplyPass(0, programShader->GetCompiled()->activeSubShader, true);
    Quad(d, -0.9f, -0.1f);
    fixedMaterial->ApplyPass(0, fixedShader->GetCompiled()->activeSubShader, true);
    Quad(d, 0.1f, 0.9f);
    d.EndFrame();
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth * kHeight * 4), 0);
    // Each frame is read back before the next one clears the same target.
    EXPECT_TRUE(d.CopyPixelsToImage(0, 0, kWidth, kHeight, reinterpret_cast<ImageReference*>(pixels.data())));
    drawn.frames.push_back(std::move(pixels));
  }
  // Read before the materials are destroyed, so that their teardown cannot influence the counts.
  if (queued != nullptr) {
    drawn.endedRecordings = queued->GetEndedRecordingCount();
    drawn.keptRecordings = queued->GetKeptRecordingCount();
  }
  d.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  d.DestroyTargetSurface(&color);
  d.DestroyTargetSurface(&depth);
  // The materials go before the shaders they were created for, and both go while the device still
  // exists.
  DestroyObjectAndFree(programMaterial);
  DestroyObjectAndFree(fixedMaterial);
  DestroyObjectAndFree(programShader);
  DestroyObjectAndFree(fixedShader);
  return drawn;
}

Drawn DrawOnOpenGL(bool queued) {
  EnsureContentObjectModel();
  // The second run finds the sheet already there and keeps it.
  if (GetGlobalPropertySheet() == nullptr) InitializeShaderPropertyGlobals();
  const GlWindowContextService* savedContextService = GetGlWindowContextService();
  InstallOpenGLDeviceServices();
  // Materials hand their recordings over through the queue's hook.
  RegisterQueuedRenderDevice();
  RenderDevice* real = CreateOpenGLRenderDevice();
  EXPECT_NE(real, nullptr);
  if (real == nullptr) return {};
  RenderDevice* device = real;
  QueuedRenderDevice* queuedDevice = nullptr;
  // Both pointers name the one wrapper; the typed one is kept because the counts are not reached
  // through RenderDevice here.
  if (queued) device = queuedDevice = WrapInQueuedRenderDevice(real, true);
  EXPECT_NE(device, nullptr);
  if (device == nullptr) return {};
  SetRenderDevice(device);
  Drawn drawn = DrawFrames(*device, queuedDevice);
  SetRenderDevice(nullptr);
  device->Destroy(true);
  SetRenderThreadingMode(kThreadingDirect);
  SetGlWindowContextService(savedContextService);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return drawn;
}

TEST(QueuedRecordingRenderThreadPixels, KeptPassesReplayTheGlobalValuesOfEachFrameAsTheDirectDeviceDraws) {
  const Drawn direct = DrawOnOpenGL(false);
  const Drawn queued = DrawOnOpenGL(true);
  ASSERT_EQ(direct.frames.size(), 3u);
  ASSERT_EQ(queued.frames.size(), 3u);
  // Two passes in three frames make six applications. Two recordings mean that the four in the
  // later frames were served by replay.
  EXPECT_EQ(queued.endedRecordings, 2) << "each pass was recorded once, in the first frame";
  EXPECT_EQ(queued.keptRecordings, 2) << "and kept, its global values patched at every replay";
  for (size_t frame = 0; frame < 3; ++frame) {
    const std::vector<uint8_t>& a = direct.frames[frame];
    const std::vector<uint8_t>& b = queued.frames[frame];
    ASSERT_EQ(a.size(), b.size());
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "frame " << frame;
    // The first frame has no predecessor to compare with.
    if (frame == 0) continue;
    // The new values show: both halves changed from the frame before.
    const std::vector<uint8_t>& before = direct.frames[frame - 1];
    // Row 32 starts at pixel 32 * 96 = 3072. Columns 24 and 72 lie near x = -0.5 and x = 0.5, in
    // the middle of the two quads, so the samples start at bytes 12384 and 12576. Moving the quads
    // means moving these points.
    const size_t row = static_cast<size_t>(kHeight / 2) * kWidth;
    const size_t left = (row + kWidth / 4) * 4;
    const size_t right = (row + kWidth * 3 / 4) * 4;
    EXPECT_NE(std::memcmp(&a[left], &before[left], 4), 0) << "program pass, frame " << frame;
    EXPECT_NE(std::memcmp(&a[right], &before[right], 4), 0) << "fixed-function pass, frame " << frame;
  }
}

}  // namespace
}  // namespace orrery::queued_recording_pixels_test
