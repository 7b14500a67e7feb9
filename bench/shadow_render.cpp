// The shadow pass of a directional light with four cascades (stable fit)
// over the 2,000 spheres of the frame benchmark, on the desktop OpenGL
// device (Mesa, SDL's offscreen driver, a 256 x 256 screen).
//
// Ours: RenderShadowMapTexture for the light, as the forward path calls it
// (the caster volume and the scene walk, the cascade fit, the caster culling
// per cascade, a pooled depth texture, and each cascade's casters drawn with
// their material's shadow-caster pass), the texture given back to the pool.
//
// The peer: a hand-written depth-only loop with the same cascade matrices
// (taken from our run) into a depth texture of the same size and format:
// per cascade, bind its framebuffer, set the cell's viewport, clear, and for
// each sphere whose bounds touch the cascade's frustum set the
// model-view-projection and draw the one shared sphere mesh with a minimal
// program, back faces culled. Both sides end with glFinish. The counters say how many caster
// draws each side made ("caster_draws") and the map's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "AttachNew.h"
#include "LitSphereGrid.h"
#include "PeerMedian.h"
#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentToolStartup.h"
#include "core/math/Matrix4x4.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "mesh/MeshRendererComponent.h"
#include "render/CullingGeometry.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LightComponent.h"
#include "render/lighting/LightManager.h"
#include "render/loop/RenderLoopServices.h"
#include "render/shadows/ShadowMaps.h"
#include "render/shadows/ShadowServices.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/RenderLoopMaterialServices.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShadowShaderServices.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "texture/ShadowTargetServices.h"
#include "texture/TemporaryRenderTargetPool.h"

using namespace orrery;
using orrery::testing::AttachNew;

namespace {

// Width and height of the screen that GetStage reports, both through the registry's screen
// rectangle and through the screen height query.
constexpr int32_t kScreenSize = 256;
// Reaches the light services through ShadowDistance(). It is shorter than the camera's far clip of
// 200 set in GetStage, so the far end of the view lies beyond the shadow range.
constexpr float kShadowDistance = 150.0f;

// The grid's lit surface with a depth-only shadow-caster pass.
constexpr const char* kCasterShaderText = R"(shader "Bench/Shadowed Surface" {
  params {
    surface_color "Surface colour" color = (0.8, 0.4, 0.2, 1);
  }
  alternative {
    pass {
      meta { lightpass = "per_vertex"; }
      lighting on;
      material { diffuse surface_color; ambient surface_color; }
    }
    pass {
      meta { lightpass = "shadow_write"; }
      depth_offset 1, 1;
      program vtx { variant "opengl" { text `!!GLSL
uniform mat4 orr_MatrixMVP;
#ifdef VERTEX
void main() { gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
void main() { gl_FragColor = vec4(gl_FragCoord.z); }
#endif
`; } }
      program frg { variant "opengl" { text `!!GLSL
uniform mat4 orr_MatrixMVP;
#ifdef VERTEX
void main() { gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
void main() { gl_FragColor = vec4(gl_FragCoord.z); }
#endif
`; } }
    }
  }
})";

// These plain functions are installed as callbacks in GetStage, so they can hold no state. The
// count has to stay 4: the matrix arrays have four entries, and GetStage turns down a first run
// that reports another number of cascades.
int32_t FourCascades() { return 4; }
int32_t HardShadows() { return 1; }
int32_t StableFit() { return 1; }
int32_t FullResolution() { return 3; }
float ShadowDistance() { return kShadowDistance; }

// Everything both benchmarks share. GetStage fills it once, in order: device, light, spheres,
// camera, then the cascades and map size of a first run of ours, and last the peer's GL objects,
// which depend on that size.
struct Stage {
  OpenGLRenderDevice* gl = nullptr;
  CameraComponent* camera = nullptr;
  LightComponent* light = nullptr;
  // Union of the boxes of all grid spheres, each reaching 0.4 from its centre on every axis. It is
  // handed to RenderShadowMapTexture as the receiver bounds.
  MinMaxBox receivers;
  bench::SphereData sphere;
  // The peer's own objects.
  GLuint program = 0;
  // -1 is also what GL returns for a uniform it can't find, and setting a uniform at -1 does
  // nothing.
  GLint mvpLocation = -1;
  GLuint vertexBuffer = 0;
  GLuint indexBuffer = 0;
  GLuint depthTexture = 0;
  GLuint framebuffer = 0;
  // Size of the whole map as our run reported it. The four cascades share it in a 2 x 2 grid, so
  // one cell is half as wide and half as high.
  int32_t mapWidth = 0;
  int32_t mapHeight = 0;
  // The cascade view-projections and cells of our run.
  Matrix4x4 viewProjections[4];
  int32_t cascadeCount = 0;
  // Sphere centres, one for each grid object, from which the peer builds its culling boxes and
  // world matrices.
  std::vector<Vector3> positions;
};

// Returns 0 when the program doesn't link. Compile status needs no query of its own, because a
// shader that failed to compile makes the link fail too.
GLuint CompileDepthProgram() {
  // With no version directive this is GLSL 1.10, which still has gl_Vertex. That input is fed by
  // the VertexPointer call in PeerShadowPass.
  const char* vertex = "uniform mat4 mvp;\nvoid main() { gl_Position = mvp * gl_Vertex; }\n";
  const char* fragment = "void main() { gl_FragColor = vec4(gl_FragCoord.z); }\n";
  GLuint program = gl::CreateProgram();
  for (const auto& [kind, text] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vertex},
                                   std::pair<GLenum, const char*>{GL_FRAGMENT_SHADER, fragment}}) {
    GLuint shader = gl::CreateShader(kind);
    gl::ShaderSource(shader, 1, &text, nullptr);
    gl::CompileShader(shader);
    gl::AttachShader(program, shader);
    // An attached shader is only marked for deletion here and lives on as long as the program
    // holds it, so linking afterwards still works.
    gl::DeleteShader(shader);
  }
  gl::LinkProgram(program);
  GLint linked = 0;
  gl::GetProgramiv(program, GL_LINK_STATUS, &linked);
  return linked != 0 ? program : 0;
}

// One run of ours: the map, back to the pool, the device finished.
int32_t OurShadowPass(Stage& s, ShadowRenderRecord& record, Matrix4x4 matrices[4]) {
  LightCullContext context;
  BuildLightCullContext(*s.camera, s.camera->GetPosition(), context);
  ObjectBase* map = RenderShadowMapTexture(context, s.receivers, true, *s.light, matrices, &record);
  // Giving the map back within each run lets repeated iterations draw on the pool instead of
  // holding one more map every time.
  if (map != nullptr) GetShadowServices().releaseTemporaryTarget(map);
  // Waits for the drawing to end, so that the timed loop covers the work itself and not just the
  // issuing of commands, as the Finish in PeerShadowPass does for the peer.
  s.gl->FinishRendering();
  int32_t draws = 0;
  for (int32_t k = 0; k < 4; ++k) draws += record.drawnPerCascade[k];
  return draws;
}

// The cascade matrices of our run, back from texture space to clip space.
void TakeCascades(Stage& s, const ShadowRenderRecord& record, const Matrix4x4 matrices[4]) {
  s.cascadeCount = record.cascadeCount;
  s.mapWidth = record.mapWidth;
  s.mapHeight = record.mapHeight;
  const Matrix4x4 bias = ShadowTextureBiasMatrix();
  Matrix4x4 unbias;
  // Inverting the matrix that the shadow code itself supplies keeps this step in line with it if
  // its convention changes.
  InvertMatrix4x4Full(bias, unbias);
  for (int32_t k = 0; k < 4; ++k) {
    // The cell of cascade k in the 2 x 2 grid.
    Matrix4x4 cell;
    cell.SetIdentity();
    // Halves the 0..1 square and moves it to its quarter. For k = 1 the offset is (0.5, 0), so u =
    // 0.2 becomes 0.6, and the inverse takes 0.6 back to 0.2. For k = 3 the offset is (0.5, 0.5).
    // The viewports in PeerShadowPass must follow the same layout.
    cell.Get(0, 0) = 0.5f;
    cell.Get(1, 1) = 0.5f;
    cell.Get(0, 3) = static_cast<float>(k % 2) * 0.5f;
    cell.Get(1, 3) = static_cast<float>(k / 2) * 0.5f;
    Matrix4x4 uncell;
    InvertMatrix4x4Full(cell, uncell);
    Matrix4x4 textureMatrix;
    MultiplyMatrix4x4(uncell, matrices[k], textureMatrix);
    MultiplyMatrix4x4(unbias, textureMatrix, s.viewProjections[k]);
  }
}

// Draws all cascades with direct GL calls and returns the number of draws. It sets each state it
// relies on, since the device may have left other values, and afterwards undoes most of them and
// makes the device drop its cache.
int32_t PeerShadowPass(Stage& s) {
  gl::BindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
  gl::UseProgram(s.program);
  gl::Enable(GL_DEPTH_TEST);
  gl::DepthMask(GL_TRUE);
  gl::DepthFunc(GL_LEQUAL);
  gl::ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  // The same offset as "depth_offset 1, 1" in the caster shader, so both sides rasterise with
  // equal depth bias.
  gl::Enable(GL_POLYGON_OFFSET_FILL);
  gl::PolygonOffset(1.0f, 1.0f);
  // Back faces are culled, as the caster pass does.
  gl::Enable(GL_CULL_FACE);
  gl::CullFace(GL_BACK);
  gl::BindBuffer(GL_ARRAY_BUFFER, s.vertexBuffer);
  gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.indexBuffer);
  gl::EnableClientState(GL_VERTEX_ARRAY);
  // With a buffer bound to GL_ARRAY_BUFFER the null pointer means byte offset 0 in that buffer, so
  // the bind above has to come first.
  gl::VertexPointer(3, GL_FLOAT, sizeof(Vector3), nullptr);
  const int32_t cellWidth = s.mapWidth / 2;
  const int32_t cellHeight = s.mapHeight / 2;
  const auto indexCount = static_cast<GLsizei>(s.sphere.indices.size());
  // Half size of a sphere's box, the same 0.4 that GetStage uses for the receiver bounds.
  const Vector3 extent(0.4f, 0.4f, 0.4f);
  int32_t draws = 0;
  gl::Viewport(0, 0, s.mapWidth, s.mapHeight);
  gl::ClearDepth(1.0);
  // One clear serves all four cells, because glClear isn't limited by the viewport. It does obey
  // the depth mask, which is why DepthMask(GL_TRUE) comes earlier.
  gl::Clear(GL_DEPTH_BUFFER_BIT);
  for (int32_t k = 0; k < s.cascadeCount; ++k) {
    // In a 1024 x 1024 map, k = 2 gets the 512 x 512 cell at (0, 512) and k = 3 the one at (512,
    // 512).
    gl::Viewport((k % 2) * cellWidth, (k / 2) * cellHeight, cellWidth, cellHeight);
    Plane planes[6];
    // The planes depend on the cascade alone, so they are extracted once here and reused for every
    // sphere.
    ExtractFrustumPlanes(s.viewProjections[k], planes);
    for (const Vector3& position : s.positions) {
      // Spheres are tested against each cascade separately, so one that spans a boundary is drawn
      // into several cells.
      if (!CenterExtentBoxIntersectsPlanes(CenterExtentBox(position, extent), planes, 6)) continue;
      Matrix4x4 world;
      world.SetTranslate(position);
      Matrix4x4 mvp;
      MultiplyMatrix4x4(s.viewProjections[k], world, mvp);
      // No transpose is asked for, so the matrix has to be stored column by column.
      gl::UniformMatrix4fv(s.mvpLocation, 1, GL_FALSE, mvp.m);
      // The null pointer is offset 0 in the bound index buffer, and the type must match the
      // uint16_t indices uploaded in MakePeerObjects.
      gl::DrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_SHORT, nullptr);
      ++draws;
    }
  }
  gl::DisableClientState(GL_VERTEX_ARRAY);
  gl::BindBuffer(GL_ARRAY_BUFFER, 0);
  gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  gl::Disable(GL_POLYGON_OFFSET_FILL);
  gl::Disable(GL_CULL_FACE);
  gl::ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl::UseProgram(0);
  gl::Finish();
  // The device's cached state no longer holds.
  s.gl->ForgetCachedState();
  // The peer's framebuffer is still bound at this point, so the binding goes back to the one the
  // device names.
  gl::BindFramebuffer(GL_FRAMEBUFFER, s.gl->GetBindingFramebuffer());
  return draws;
}

// Needs the sphere data and the map size, so it runs after TakeCascades. Returns false when the
// program doesn't link or the framebuffer is incomplete.
bool MakePeerObjects(Stage& s) {
  s.program = CompileDepthProgram();
  if (s.program == 0) return false;
  s.mvpLocation = gl::GetUniformLocation(s.program, "mvp");
  gl::GenBuffers(1, &s.vertexBuffer);
  gl::BindBuffer(GL_ARRAY_BUFFER, s.vertexBuffer);
  gl::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(s.sphere.positions.size() * sizeof(Vector3)),
                 s.sphere.positions.data(), GL_STATIC_DRAW);
  gl::GenBuffers(1, &s.indexBuffer);
  gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.indexBuffer);
  gl::BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(s.sphere.indices.size() * sizeof(uint16_t)),
                 s.sphere.indices.data(), GL_STATIC_DRAW);
  gl::BindBuffer(GL_ARRAY_BUFFER, 0);
  gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  gl::GenTextures(1, &s.depthTexture);
  gl::BindTexture(GL_TEXTURE_2D, s.depthTexture);
  // Only level 0 is created, and the default minifying filter expects mipmaps, so a filter without
  // them is set.
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl::TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, s.mapWidth, s.mapHeight, 0, GL_DEPTH_COMPONENT,
                 GL_UNSIGNED_INT, nullptr);
  gl::GenFramebuffers(1, &s.framebuffer);
  gl::BindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
  gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, s.depthTexture, 0);
  // The framebuffer has no colour attachment. Without these two calls, older GL rules report it as
  // incomplete, so they precede the status check.
  gl::DrawBuffer(GL_NONE);
  gl::ReadBuffer(GL_NONE);
  const bool complete = gl::CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  s.gl->ForgetCachedState();
  gl::BindFramebuffer(GL_FRAMEBUFFER, s.gl->GetBindingFramebuffer());
  return complete;
}

// Null when no OpenGL context can be made.
Stage* GetStage() {
  static Stage* made = []() -> Stage* {
    EnsureContentObjectModel();
    BuildMessageDispatchTable();
    TransformComponent::InitializeClass();
    InitializeShaderPropertyGlobals();
    InstallRenderLoopMaterialServices();
    InstallMeshRenderServices();
    CreateTemporaryRenderTargetPool();
    // The last argument 0 keeps a driver already chosen in the environment. This has to be set
    // before the device is created.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    InstallOpenGLDeviceServices();
    // Static, because the pointer returned from the lambda must stay valid for the whole program.
    static Stage s;
    s.gl = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
    if (s.gl == nullptr) return nullptr;
    SetRenderDevice(s.gl);
    SetRegistryScreenRect(Rect(0, 0, kScreenSize, kScreenSize));
    SetScreenHeightQuery([] { return kScreenSize; });
    InstallShadowTargetServices();
    InstallShadowShaderServices();
    // The table is copied, changed and set again, so the entries not named here keep their
    // installed values. The light services below are handled the same way.
    ShadowServices shadows = GetShadowServices();
    shadows.qualityShadowMode = &HardShadows;
    shadows.qualityShadowCascades = &FourCascades;
    SetShadowServices(shadows);
    LightServices lights = GetLightServices();
    lights.qualityShadowDistance = &ShadowDistance;
    lights.qualityShadowProjection = &StableFit;
    lights.qualityShadowResolution = &FullResolution;
    SetLightServices(lights);
    GetDefaultShader();

    // The sun shines down onto the grid from above and behind the camera.
    auto* lightEntity = ProduceObjectOfClass<EntityObject>();
    auto* lightTransform = AttachNew<TransformComponent>(lightEntity);
    // The half-angle form (sin 22.5, 0, 0, cos 22.5) is a turn of 45 degrees about the x axis.
    lightTransform->SetLocalRotation(Quaternion(0.3826834f, 0.0f, 0.0f, 0.9238795f));
    s.light = AttachNew<LightComponent>(lightEntity);
    s.light->SetType(kLightDirectional);
    s.light->SetShadowType(kShadowsHard);
    lightEntity->Activate();

    auto* shader = ProduceObjectOfClass<ShaderAsset>();
    if (!shader->SetTextAndCompile(kCasterShaderText)) return nullptr;
    s.sphere = bench::MakeSphere();
    bench::MakeGridOfRenderers(bench::MakeSphereMesh(s.sphere), MaterialAsset::CreateForShader(shader, 0), true);
    ProcessPendingSceneRenderers();
    s.receivers.InitEmpty();
    for (int32_t i = 0; i < bench::kGridObjectCount; ++i) {
      const Vector3 p = bench::GridPosition(i);
      s.positions.push_back(p);
      // Adding the two opposite corners of a sphere's box is enough to make the bounds contain the
      // whole box.
      s.receivers.Encapsulate(p - Vector3(0.4f, 0.4f, 0.4f));
      s.receivers.Encapsulate(p + Vector3(0.4f, 0.4f, 0.4f));
    }

    auto* cameraEntity = ProduceObjectOfClass<EntityObject>();
    AttachNew<TransformComponent>(cameraEntity);
    s.camera = AttachNew<CameraComponent>(cameraEntity);
    cameraEntity->Activate();
    s.camera->SetFieldOfView(60.0f);
    s.camera->SetFarClip(200.0f);
    s.camera->SetEnabled(false);

    ShadowRenderRecord record;
    Matrix4x4 matrices[4];
    // This first run supplies the cascade matrices and map size for the peer. A width of 0 is
    // taken to mean that no map was made.
    OurShadowPass(s, record, matrices);
    if (record.mapWidth == 0 || record.cascadeCount != 4) return nullptr;
    TakeCascades(s, record, matrices);
    if (!MakePeerObjects(s)) return nullptr;
    return &s;
  }();
  // Stands outside the one-time setup, so every call makes the stage's device the current one
  // again.
  if (made != nullptr) SetRenderDevice(made->gl);
  return made;
}

// Seconds per peer pass. BM_ShadowPassFourCascades has to pass seconds to RatioOf as well.
bench::PeerFigures gPeer;

void BM_HandWrittenDepthLoopFourCascades(benchmark::State& state) {
  Stage* s = GetStage();
  if (s == nullptr) {
    state.SkipWithError("no OpenGL context or no shadow map could be made");
    return;
  }
  // An untimed pass before the clock starts, so that first-use costs stay out of the figure.
  int32_t draws = PeerShadowPass(*s);
  const auto start = std::chrono::steady_clock::now();
  int64_t runs = 0;
  for (auto _ : state) {
    draws = PeerShadowPass(*s);
    ++runs;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The check avoids a division by zero when the loop made no runs.
  if (runs > 0) gPeer.Add(seconds / static_cast<double>(runs), state.iterations());
  state.counters["caster_draws"] = draws;
  state.counters["map_width"] = s->mapWidth;
  state.counters["map_height"] = s->mapHeight;
}

void BM_ShadowPassFourCascades(benchmark::State& state) {
  Stage* s = GetStage();
  if (s == nullptr) {
    state.SkipWithError("no OpenGL context or no shadow map could be made");
    return;
  }
  ShadowRenderRecord record;
  Matrix4x4 matrices[4];
  // One run with the device's statistics on: its draw calls.
  s->gl->ResetFrameStats();
  s->gl->BeginFrameTiming();
  int32_t draws = OurShadowPass(*s, record, matrices);
  s->gl->EndFrameTiming();
  const DeviceDrawCounters counted = s->gl->GetFrameStats().counters;
  const auto start = std::chrono::steady_clock::now();
  int64_t runs = 0;
  for (auto _ : state) {
    draws = OurShadowPass(*s, record, matrices);
    ++runs;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["caster_draws"] = draws;
  state.counters["casters"] = record.casterCount;
  state.counters["device_draw_calls"] = counted.drawCalls;
  state.counters["counted_casters"] = counted.shadowCasters;
  state.counters["map_width"] = record.mapWidth;
  state.counters["map_height"] = record.mapHeight;
  if (runs > 0) state.counters["ratio_to_peer"] = gPeer.RatioOf(seconds / static_cast<double>(runs));
}

// The peer is registered ahead of ours, whose ratio needs the peer's figures. Real time is used
// because time spent waiting for rendering hardly shows in the calling thread's CPU time.
BENCHMARK(BM_HandWrittenDepthLoopFourCascades)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShadowPassFourCascades)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

ORRERY_BENCH_INTERLEAVED_MAIN();
