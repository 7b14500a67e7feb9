// The OpenGL ES 2 device applying a GLSL ES program of a shader definition
// on Mesa (surfaceless EGL): one 256 x 256 frame of 2,000 draws of a small
// cube, each preceded by setting the program with a material property sheet
// (12 vector and 4 matrix parameters and 2 textures, resolved from the
// sheet and uploaded, then the built-in matrix of the draw), against a
// hand-written OpenGL ES 2 loop on the same context and program that makes
// the same glUniform* and texture-binding calls with the same values before
// each draw. Reports draws per second as "draws"; the device also "x_hand",
// its frame time over the median of the hand-written frame's repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FramePairSupport.h"
#include "PeerMedian.h"
#include "gfx/gl/gles/EglWindowContext.h"
#include "gfx/gl/gles2/Gles2Calls.h"
#include "gfx/gl/gles2/Gles2GlslProgram.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/ShaderPropertyServices.h"

namespace orrery {
namespace {

// The grid of cubes in GetScene is laid out for exactly this number: 40 columns by 50 rows.
// Another count would leave the grid part empty or run it past the target's edge.
constexpr int32_t kDraws = 2000;
constexpr int32_t kSize = 256;
// These three counts have to agree with the uniforms declared in kProgram, because the names are
// built from them: "shade" plus 0 to 11 and "bend" plus 0 to 3. OpenGL answers an undeclared name
// with location -1 and silently ignores uploads to it, so a mismatch would not show as an error in
// the hand-written loop.
constexpr int32_t kVectors = 12;
constexpr int32_t kMatrices = 4;
constexpr int32_t kTextures = 2;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Only the address is used, as a window handle that is not null; the value is never read.
int gPretendWindow = 0;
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

// Both stages share one source, split by VERTEX and FRAGMENT, with the varying declared ahead of
// both. Every uniform contributes to the result, since a GLSL compiler may drop an unused one and
// its upload would then cost nothing. The factor 0.25 averages the four bend products: with x
// shifts of 0, 0.01, 0.02 and 0.03 the cube ends up moved by 0.015 and keeps its size.
constexpr const char* kProgram =
    "!!GLES\n"
    "varying vec2 v_uv;\n"
    "#ifdef VERTEX\n"
    "uniform mat4 orr_MatrixMVP;\n"
    "uniform mat4 bend0;\nuniform mat4 bend1;\nuniform mat4 bend2;\nuniform mat4 bend3;\n"
    "attribute vec4 orr_Vertex;\nattribute vec2 orr_TexCoord0;\n"
    "void main() {\n"
    "  v_uv = orr_TexCoord0;\n"
    "  vec4 p = bend0 * orr_Vertex + bend1 * orr_Vertex + bend2 * orr_Vertex + bend3 * orr_Vertex;\n"
    "  gl_Position = orr_MatrixMVP * vec4(p.xyz * 0.25, 1.0);\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "uniform vec4 shade0;\nuniform vec4 shade1;\nuniform vec4 shade2;\nuniform vec4 shade3;\n"
    "uniform vec4 shade4;\nuniform vec4 shade5;\nuniform vec4 shade6;\nuniform vec4 shade7;\n"
    "uniform vec4 shade8;\nuniform vec4 shade9;\nuniform vec4 shade10;\nuniform vec4 shade11;\n"
    "uniform sampler2D first_map;\nuniform sampler2D second_map;\n"
    "void main() {\n"
    "  vec4 s = shade0 + shade1 + shade2 + shade3 + shade4 + shade5 + shade6 + shade7 + shade8 + shade9"
    " + shade10 + shade11;\n"
    "  gl_FragColor = s * texture2D(first_map, v_uv) * texture2D(second_map, v_uv);\n"
    "}\n"
    "#endif\n";

// Tightly packed at 20 bytes, with uv at offset 12. That offset is written out as a number in
// GetScene's channel layout and again in HandWrittenLoop::Draw, so a change here must reach both.
struct Vertex {
  float position[3];
  float uv[2];
};

struct Scene {
  Gles2RenderDevice* device = nullptr;
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  GpuVertexBuffer* mesh = nullptr;
  GpuProgram* program = nullptr;
  // What the device resolves at each draw. It is filled from the same arrays and texture ids that
  // the hand-written loop uploads directly.
  MaterialPropertySheet sheet;
  int32_t textures[kTextures] = {};
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
  std::vector<float> worlds;
  VertexBatchLayout layout;
  // The values in the program's terms, for the hand-written loop.
  float vectors[kVectors][4];
  float matrices[kMatrices][16];
  // Set once setup has been tried, not once it has succeeded; a null device is the sign of
  // failure.
  bool ready = false;
};

// Makes six faces of four vertices each, so that each face has its own uv corners: 24 vertices and
// 36 indices, the numbers both draw loops pass as constants.
void BuildCube(Scene& scene) {
  for (int32_t axis = 0; axis < 3; ++axis) {
    for (int32_t sign = -1; sign <= 1; sign += 2) {
      const uint16_t base = static_cast<uint16_t>(scene.vertices.size());
      const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const auto& corner : corners) {
        Vertex v = {};
        v.position[axis] = static_cast<float>(sign) * 0.1f;
        v.position[(axis + 1) % 3] = corner[0] * 0.1f;
        // Multiplying by the sign mirrors the negative face, so that its triangles also wind
        // counter-clockwise seen from outside. Without it, opposite faces would wind differently.
        v.position[(axis + 2) % 3] = corner[1] * static_cast<float>(sign) * 0.1f;
        v.uv[0] = (corner[0] + 1) * 0.5f;
        v.uv[1] = (corner[1] + 1) * 0.5f;
        scene.vertices.push_back(v);
      }
      // Two triangles share the diagonal from corner 0 to corner 2; the third face, with base 8,
      // gives 8, 9, 10 and 8, 10, 11.
      for (uint16_t i : {0, 1, 2, 0, 2, 3}) scene.indices.push_back(static_cast<uint16_t>(base + i));
    }
  }
}

// Gives both sides the same starting state, outside the frames themselves. The target is cleared
// here and in neither draw loop, so later frames draw over the depth of earlier ones; the
// less-or-equal test lets the same cubes pass again at equal depth.
void ApplySharedState(Scene& scene) {
  RenderDevice& d = *scene.device;
  // Comes first because direct OpenGL calls may have changed state without the device knowing, and
  // a setting that matches a stale cache entry could be skipped.
  d.ForgetCachedState();
  d.SetProjectionMatrix(kIdentity);
  d.SetViewMatrix(kIdentity);
  BlendStateDesc blend = {kBlendOne, kBlendZero, kBlendOne, kBlendZero, 0, 0, 15, 0, 0};
  d.SetBlendState(d.CreateBlendState(&blend), 0.0f);
  DepthStateDesc depth = {1, {0, 0, 0}, kCompareLessEqual};
  d.SetDepthState(d.CreateDepthState(&depth));
  d.TurnOffFog();
  const float clear[4] = {0, 0, 0, 1};
  d.Clear(kClearColor | kClearDepth, clear, 1.0f, 0);
}

Scene& GetScene() {
  static Scene scene;
  if (scene.ready) return scene;
  // Marked before the steps that can fail, so a failed setup is not repeated by the next
  // benchmark; that one gets the same scene with a null device.
  scene.ready = true;
  if (!LoadGlesLibraryPair()) return scene;
  InstallShaderPropertyServices();
  SetGlesWindowService(&kWindow);
  scene.device = static_cast<Gles2RenderDevice*>(CreateGles2RenderDevice());
  if (scene.device == nullptr) return scene;
  SetRenderDevice(scene.device);
  Gles2RenderDevice& d = *scene.device;
  int32_t colorTexture = 0;
  d.CreateTextureId(&colorTexture);
  d.CreateColorTargetSurface(&scene.color, colorTexture, kSize, kSize, 1, 0, 2, 0);
  d.CreateDepthTargetSurface(&scene.depth, 0, kSize, kSize, 2, 0);
  d.BindTargetSurfacesSimple(1, &scene.color, scene.depth, 0);
  d.SetViewport(0, 0, kSize, kSize);
  BuildCube(scene);
  VertexBufferData data = {};
  data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
  data.layout.channels[kChannelTexCoord0] = {0, 12, kVertexFormatFloat, 2};
  data.layout.streams[0].channelMask = (1u << kChannelPosition) | (1u << kChannelTexCoord0);
  data.layout.streams[0].stride = sizeof(Vertex);
  data.data = reinterpret_cast<const uint8_t*>(scene.vertices.data());
  data.dataSize = static_cast<uint32_t>(scene.vertices.size() * sizeof(Vertex));
  data.vertexCount = static_cast<uint32_t>(scene.vertices.size());
  scene.mesh = d.CreateVertexBuffer();
  scene.mesh->UpdateVertexData(data);
  const IndexBufferData indices = {scene.indices.data(), static_cast<int32_t>(scene.indices.size()), 1u};
  scene.mesh->UpdateIndexData(indices);
  scene.program = d.CreateGpuProgram(nullptr, LabeledString(kProgram), nullptr);
  auto* glsl = dynamic_cast<Gles2GlslProgram*>(scene.program);
  // The benchmarks test only the device pointer, so clearing it makes them skip when the program
  // is of another type or did not build. It also lets HandWrittenLoop use a static_cast on the
  // program later.
  if (glsl == nullptr || scene.program->failed != 0) {
    scene.device = nullptr;
    return scene;
  }
  scene.layout = glsl->GetChannelBindings();
  for (int32_t t = 0; t < kTextures; ++t) {
    std::vector<uint8_t> rgba(4 * 4 * 4);
    // The factors 37 and 49 give the two textures different bytes; the mask wraps them, so byte 7
    // of the first is 259 & 255 = 3.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>((i * (37 + t * 12)) & 0xFF);
    d.CreateTextureId(&scene.textures[t]);
    d.LoadTexture2DData(scene.textures[t], 2, rgba.data(), static_cast<int32_t>(rgba.size()), 4, 4, 4, 1, 0, 0, 0, 0);
    d.ApplySamplerSettings(scene.textures[t], 2, 1, 1, 1, false, nullptr);
    scene.sheet.SetTextureFromDeviceId(MakePropertyNameId(t == 0 ? "first_map" : "second_map"), scene.textures[t], 4,
                                       4, 0.25f, 0.25f, 1.0f, 1.0f);
  }
  for (int32_t v = 0; v < kVectors; ++v) {
    // Component 2 of shade3, for example, is 0.02 * (3 + 2 + 1) = 0.12.
    for (int32_t c = 0; c < 4; ++c) scene.vectors[v][c] = 0.02f * static_cast<float>(v + c + 1);
    scene.sheet.SetVector(MakePropertyNameId(("shade" + std::to_string(v)).c_str()), scene.vectors[v]);
  }
  for (int32_t m = 0; m < kMatrices; ++m) {
    std::memcpy(scene.matrices[m], kIdentity, sizeof(kIdentity));
    // Element 12 is the x translation of a column-major matrix, so bend3 shifts by 0.03.
    scene.matrices[m][12] = 0.01f * static_cast<float>(m);
    scene.sheet.SetMatrix(MakePropertyNameId(("bend" + std::to_string(m)).c_str()), 16, scene.matrices[m]);
  }
  // Each cube turns 0.01 radians further about the y axis than the one before. Column i % 40 and
  // row i / 40 (an integer division) spread the centres from -0.9 to 0.9: draw 0 is at (-0.9,
  // -0.9), draw 1999, in column 39 and row 49, at (0.9, 0.9).
  for (int32_t i = 0; i < kDraws; ++i) {
    const float angle = 0.01f * static_cast<float>(i);
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float x = -0.9f + 1.8f * static_cast<float>(i % 40) / 39.0f;
    const float y = -0.9f + 1.8f * static_cast<float>(i / 40) / 49.0f;
    const float world[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, x, y, 0, 1};
    scene.worlds.insert(scene.worlds.end(), world, world + 16);
  }
  return scene;
}

void DrawWithDevice(Scene& scene) {
  GpuProgram* stages[kProgramStageCount] = {};
  // The one program object carries both the vertex and the fragment code, so a single slot is
  // filled and the others stay null.
  stages[1] = scene.program;
  for (int32_t i = 0; i < kDraws; ++i) {
    // Set again for every draw although program and sheet do not change, as applying them is the
    // cost being measured.
    scene.device->SetGpuPrograms(stages, &scene.sheet);
    scene.device->SetWorldMatrix(&scene.worlds[static_cast<size_t>(i) * 16]);
    scene.mesh->DrawIndexed(scene.layout, 0, 36, kTopologyTriangles, 0, 24);
  }
  scene.device->FinishRendering();
}

// The same frame in OpenGL ES 2 calls on the same program.
class HandWrittenLoop {
 public:
  // Sets the shared state through the device, then goes on with direct calls on the same context.
  // The device should not be used again until the destructor has handed the context back.
  // Locations are looked up here so that Draw spends no time on names.
  explicit HandWrittenLoop(Scene& scene) : scene_(scene) {
    ApplySharedState(scene);
    program_ = static_cast<Gles2GlslProgram*>(scene.program)->GetGlProgram(0);
    for (int32_t v = 0; v < kVectors; ++v) {
      vectorLocations_[v] = ORRERY_ES(glGetUniformLocation)(program_, ("shade" + std::to_string(v)).c_str());
    }
    for (int32_t m = 0; m < kMatrices; ++m) {
      matrixLocations_[m] = ORRERY_ES(glGetUniformLocation)(program_, ("bend" + std::to_string(m)).c_str());
    }
    for (int32_t t = 0; t < kTextures; ++t) {
      samplerLocations_[t] = ORRERY_ES(glGetUniformLocation)(program_, t == 0 ? "first_map" : "second_map");
    }
    mvpLocation_ = ORRERY_ES(glGetUniformLocation)(program_, "orr_MatrixMVP");
    ORRERY_ES(glGenBuffers)(1, &buffer_);
    ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, buffer_);
    ORRERY_ES(glBufferData)(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(scene.vertices.size() * sizeof(Vertex)),
                            scene.vertices.data(), GL_STATIC_DRAW);
    ORRERY_ES(glGenBuffers)(1, &indexBuffer_);
    ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    ORRERY_ES(glBufferData)(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(scene.indices.size() * 2),
                            scene.indices.data(), GL_STATIC_DRAW);
    // Attribute 0 is the position and 3 the texture coordinate; these numbers must be the
    // locations the device gave the program's two attributes, as Draw uses them too.
    for (GLuint a : {0u, 3u}) ORRERY_ES(glEnableVertexAttribArray)(a);
  }
  ~HandWrittenLoop() {
    for (GLuint a : {0u, 3u}) ORRERY_ES(glDisableVertexAttribArray)(a);
    ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, 0);
    ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, 0);
    ORRERY_ES(glDeleteBuffers)(1, &buffer_);
    ORRERY_ES(glDeleteBuffers)(1, &indexBuffer_);
    ORRERY_ES(glUseProgram)(0);
    // The direct calls bypassed the device's records. Unless it forgets them and learns that no
    // program is current, it could take its program as still bound and upload uniforms without
    // one.
    scene_.device->ForgetCachedState();
    scene_.device->NoteCurrentProgram(0);
  }
  void Draw() {
    ORRERY_ES(glUseProgram)(program_);
    // Once a frame is enough, since uniform values stay with the program: sampler t reads texture
    // unit t.
    for (int32_t t = 0; t < kTextures; ++t) ORRERY_ES(glUniform1i)(samplerLocations_[t], t);
    for (int32_t i = 0; i < kDraws; ++i) {
      // The values are the same at each draw; they are sent again to match the device, which
      // applies the whole sheet before every draw.
      for (int32_t v = 0; v < kVectors; ++v) ORRERY_ES(glUniform4fv)(vectorLocations_[v], 1, scene_.vectors[v]);
      for (int32_t m = 0; m < kMatrices; ++m) {
        ORRERY_ES(glUniformMatrix4fv)(matrixLocations_[m], 1, GL_FALSE, scene_.matrices[m]);
      }
      for (int32_t t = 0; t < kTextures; ++t) {
        ORRERY_ES(glActiveTexture)(GL_TEXTURE0 + static_cast<GLenum>(t));
        ORRERY_ES(glBindTexture)(GL_TEXTURE_2D, static_cast<GLuint>(scene_.textures[t]));
      }
      // View and projection are the identity: the world matrix is the
      // model-view-projection matrix.
      ORRERY_ES(glUniformMatrix4fv)(mvpLocation_, 1, GL_FALSE, &scene_.worlds[static_cast<size_t>(i) * 16]);
      ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, buffer_);
      ORRERY_ES(glBindBuffer)(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
      // The attribute pointer takes the buffer bound at the time of the call, so the bind has to
      // come first; the last argument is then a byte offset into that buffer.
      ORRERY_ES(glVertexAttribPointer)(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<const void*>(0));
      ORRERY_ES(glVertexAttribPointer)(3, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<const void*>(12));
      ORRERY_ES(glDrawElements)(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
    }
    // Waits for the rendering to complete, so that its cost falls within the frame that caused it.
    ORRERY_ES(glFinish)();
  }

 private:
  Scene& scene_;
  GLuint program_ = 0;
  GLint vectorLocations_[kVectors] = {};
  GLint matrixLocations_[kMatrices] = {};
  GLint samplerLocations_[kTextures] = {};
  GLint mvpLocation_ = -1;
  GLuint buffer_ = 0;
  GLuint indexBuffer_ = 0;
};

// Filled by BM_HandWrittenFrame and read by BM_DeviceFrame for its ratio, so the hand-written side
// has to run first.
bench::PeerFigures gHandFrameNs;

void BM_HandWrittenFrame(benchmark::State& state) {
  Scene& scene = GetScene();
  if (scene.device == nullptr) {
    state.SkipWithError("no OpenGL ES 2 device or program");
    return;
  }
  HandWrittenLoop loop(scene);
  bench::RunPeerFrames(state, [&loop] { loop.Draw(); }, gHandFrameNs, kDraws);
}

void BM_DeviceFrame(benchmark::State& state) {
  Scene& scene = GetScene();
  if (scene.device == nullptr) {
    state.SkipWithError("no OpenGL ES 2 device or program");
    return;
  }
  // The same preparation the HandWrittenLoop constructor makes, done before the frames are timed.
  ApplySharedState(scene);
  bench::RunOurFrames(state, [&scene] { DrawWithDevice(scene); }, gHandFrameNs, kDraws);
}

constexpr int64_t kFrames = 20;
constexpr int kRepetitions = 5;
// Registered ahead of the device so that its figures exist when the ratio is taken. Real time is
// used because a software renderer can work on other threads, which this thread's CPU time would
// miss.
BENCHMARK(BM_HandWrittenFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kFrames);
BENCHMARK(BM_DeviceFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kFrames);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN(orrery::kRepetitions);
