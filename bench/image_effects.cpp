// Image effects and atlas packing.
//
// A two-effect chain (desktop OpenGL device, Mesa, SDL's offscreen driver,
// 1024 x 768): a camera clears its picture and runs two final effects
// written in the shader language, an inversion through a material blit and
// a five-tap blur through the multi-tap blit, into its render texture,
// against hand-written GL doing the same: clear a texture, draw it inverted
// into a second one, draw that blurred into the third, each pass one
// full-screen quad with its own GLSL program. Both sides end with glFinish;
// one frame of each is read back and compared first ("max_pixel_diff").
//
// Atlas packing: 1,000 rectangles of random sizes (4 to 64 pixels a side,
// a fixed seed) placed by the atlas layout against a simple shelf packer
// (rows of the inputs sorted by height into the smallest atlas of the
// shapes the layout may take, power-of-two squares and twice-as-wide
// rectangles, that holds them); "fill" is the inputs' area over the atlas
// area.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "AttachNew.h"
#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/time/ColorSpaceSetting.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/TextureAtlasLayout.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/CameraServices.h"
#include "render/camera/ImageEffectChain.h"
#include "render/camera/VisibilityAreaBox.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "texture/ImageBuffer.h"
#include "texture/MaterialBlit.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"

using namespace orrery;
using orrery::testing::AttachNew;

namespace {

// Both sides use this size: our render target, the peer's textures, viewport and texel step, and
// the two readback buffers that are compared byte by byte. Changing it here keeps them in step.
constexpr int32_t kWidth = 1024;
constexpr int32_t kHeight = 768;

// The same text serves both stages: the VERTEX and FRAGMENT blocks select the half that is
// compiled. Alpha passes through unchanged, so the clear colour (0.2, 0.4, 0.6, 1.0) comes out as
// (0.8, 0.6, 0.4, 1.0).
#define ORRERY_INVERT_PROGRAM                                                                  \
  "!!GLSL\n"                                                                                   \
  "uniform mat4 orr_MatrixMVP;\n"                                                              \
  "varying vec2 v_uv;\n"                                                                       \
  "#ifdef VERTEX\n"                                                                            \
  "void main() { v_uv = gl_MultiTexCoord0.xy; gl_Position = orr_MatrixMVP * gl_Vertex; }\n"    \
  "#endif\n"                                                                                   \
  "#ifdef FRAGMENT\n"                                                                          \
  "uniform sampler2D albedo;\n"                                                                \
  "void main() { vec4 c = texture2D(albedo, v_uv); gl_FragColor = vec4(1.0 - c.rgb, c.a); }\n" \
  "#endif\n"
// Each tap arrives as its own texture coordinate set, so the offsets are fixed before the fragment
// stage and the shader only averages. The five sets must match the count and the array in
// BlurEffect.
#define ORRERY_BLUR_PROGRAM                                                                              \
  "!!GLSL\n"                                                                                             \
  "uniform mat4 orr_MatrixMVP;\n"                                                                        \
  "varying vec2 t0; varying vec2 t1; varying vec2 t2; varying vec2 t3; varying vec2 t4;\n"               \
  "#ifdef VERTEX\n"                                                                                      \
  "void main() {\n"                                                                                      \
  "  t0 = gl_MultiTexCoord0.xy; t1 = gl_MultiTexCoord1.xy; t2 = gl_MultiTexCoord2.xy;\n"                 \
  "  t3 = gl_MultiTexCoord3.xy; t4 = gl_MultiTexCoord4.xy;\n"                                            \
  "  gl_Position = orr_MatrixMVP * gl_Vertex;\n"                                                         \
  "}\n"                                                                                                  \
  "#endif\n"                                                                                             \
  "#ifdef FRAGMENT\n"                                                                                    \
  "uniform sampler2D albedo;\n"                                                                          \
  "void main() {\n"                                                                                      \
  "  gl_FragColor = (texture2D(albedo, t0) + texture2D(albedo, t1) + texture2D(albedo, t2)\n"            \
  "               + texture2D(albedo, t3) + texture2D(albedo, t4)) / 5.0;\n"                             \
  "}\n"                                                                                                  \
  "#endif\n"
// Pastes one program text into both the vertex and the fragment block. Both arguments must be
// string literals, since the pieces are joined by literal concatenation. Depth testing and culling
// are set so that they can't reject the full-screen quad.
#define ORRERY_EFFECT_SHADER(name, program)                                        \
  "shader \"" name "\" {\n"                                                         \
  "  params { albedo \"Picture\" texture 2d = \"white\"; }\n"                      \
  "  alternative { pass { depth_test always; depth_write off; cull off;\n"         \
  "    program vtx { variant \"opengl\" { text `" program "`; } }\n"               \
  "    program frg { variant \"opengl\" { text `" program "`; } }\n"               \
  "  } }\n"                                                                        \
  "}\n"
constexpr const char* kInvertShader = ORRERY_EFFECT_SHADER("Bench/Invert", ORRERY_INVERT_PROGRAM);
constexpr const char* kBlurShader = ORRERY_EFFECT_SHADER("Bench/Blur", ORRERY_BLUR_PROGRAM);

// The peer's programs: the same two passes in plain GLSL.
constexpr const char* kPeerVertex =
    "attribute vec2 position; attribute vec2 uv; varying vec2 v_uv;\n"
    "void main() { v_uv = uv; gl_Position = vec4(position * 2.0 - 1.0, 0.0, 1.0); }\n";
// Has no "texel" uniform, so MakePass gets -1 for it and PeerPassDraw skips the upload.
constexpr const char* kPeerInvert =
    "uniform sampler2D picture; varying vec2 v_uv;\n"
    "void main() { vec4 c = texture2D(picture, v_uv); gl_FragColor = vec4(1.0 - c.rgb, c.a); }\n";
// Works out its four neighbour coordinates per fragment from texel, which is (1/1024, 1/768) here.
// At the picture's border they fall outside 0..1 and rely on the textures' clamp mode.
constexpr const char* kPeerBlur =
    "uniform sampler2D picture; uniform vec2 texel; varying vec2 v_uv;\n"
    "void main() {\n"
    "  gl_FragColor = (texture2D(picture, v_uv) + texture2D(picture, v_uv + vec2(texel.x, 0.0))\n"
    "    + texture2D(picture, v_uv - vec2(texel.x, 0.0)) + texture2D(picture, v_uv + vec2(0.0, texel.y))\n"
    "    + texture2D(picture, v_uv - vec2(0.0, texel.y))) / 5.0;\n"
    "}\n";

// The effect callbacks take no material argument, so they reach their materials through these
// globals. GetStage fills them before it adds the effects to the camera.
MaterialAsset* gInvert = nullptr;
MaterialAsset* gBlur = nullptr;

void InvertEffect(ObjectBase*, ObjectBase* source, ObjectBase* destination) {
  BlitMaterial(source, destination, gInvert, -1, true);
}

// The taps form a cross: the centre and one step to each side, the same pattern as the peer's
// blur. The count passed must equal the array's length.
void BlurEffect(ObjectBase*, ObjectBase* source, ObjectBase* destination) {
  const Vector2 taps[5] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  BlitMaterialMultiTap(source, destination, gBlur, 5, taps);
}

// The -1 defaults are also what GL returns for a name the linked program doesn't have, so a
// negative location means "not used by this pass".
struct PeerPass {
  GLuint program = 0;
  GLint picture = -1;
  GLint texel = -1;
  GLint position = -1;
  GLint uv = -1;
};

// State shared by both benchmarks, filled once by GetStage. The peer's GL objects live in the same
// context as our device, which is why each side has to leave the state usable for the other.
struct Stage {
  OpenGLRenderDevice* gl = nullptr;
  RenderTargetTexture* target = nullptr;
  CameraComponent* camera = nullptr;
  // The peer's three textures and framebuffers, its quad and its passes.
  GLuint textures[3] = {};
  // framebuffers[i] draws into textures[i]: 0 takes the clear, 1 the inverted picture, 2 the
  // blurred result that is read back.
  GLuint framebuffers[3] = {};
  GLuint quad = 0;
  PeerPass invert;
  PeerPass blur;
};
Stage gStage;

// With no length array given, GL reads the text up to its terminating zero, so the text must be a
// null-terminated string.
GLuint Compile(GLenum kind, const char* text) {
  const GLuint shader = gl::CreateShader(kind);
  gl::ShaderSource(shader, 1, &text, nullptr);
  gl::CompileShader(shader);
  return shader;
}

// Both peer passes share one vertex shader and differ only in the fragment text.
PeerPass MakePass(const char* fragment) {
  PeerPass pass;
  pass.program = gl::CreateProgram();
  gl::AttachShader(pass.program, Compile(GL_VERTEX_SHADER, kPeerVertex));
  gl::AttachShader(pass.program, Compile(GL_FRAGMENT_SHADER, fragment));
  gl::LinkProgram(pass.program);
  // Locations exist only once the program is linked, so these queries must stay after LinkProgram.
  pass.position = gl::GetAttribLocation(pass.program, "position");
  pass.uv = gl::GetAttribLocation(pass.program, "uv");
  pass.picture = gl::GetUniformLocation(pass.program, "picture");
  pass.texel = gl::GetUniformLocation(pass.program, "texel");
  return pass;
}

// The setup runs once, on the first call, and its result is kept, including a null one: after a
// failure later calls return null at once, and each benchmark skips itself with an error.
Stage* GetStage() {
  static Stage* made = []() -> Stage* {
    EnsureContentObjectModel();
    BuildMessageDispatchTable();
    TransformComponent::InitializeClass();
    InitializeShaderPropertyGlobals();
    CreateTemporaryRenderTargetPool();
    // The last argument 0 keeps a driver already set in the environment. This must come before the
    // device is created, when the video driver is chosen.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    SetColorSpaceSetting(0);
    InstallOpenGLDeviceServices();
    Stage& s = gStage;
    s.gl = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
    if (s.gl == nullptr) return nullptr;
    SetRenderDevice(s.gl);
    gInvert = MaterialAsset::CreateFromShaderText(kInvertShader, 0);
    gBlur = MaterialAsset::CreateFromShaderText(kBlurShader, 0);
    s.target = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    s.target->Reset();
    s.target->SetName("Bench picture");
    s.target->AfterLoad(kAfterLoadCreatedAtRuntime);
    // The size has to be set before Create, which makes the surface from it.
    s.target->SetWidth(kWidth);
    s.target->SetHeight(kHeight);
    if (!s.target->Create()) return nullptr;
    SetRegistryScreenRect(Rect(0, 0, kWidth, kHeight));
    auto* entity = ProduceObjectOfClass<EntityObject>();
    AttachNew<TransformComponent>(entity);
    s.camera = AttachNew<CameraComponent>(entity);
    // The two boxes serve here only as the objects that the effect entries refer to; the work is
    // done by the callbacks.
    auto* first = AttachNew<VisibilityAreaBox>(entity);
    auto* second = AttachNew<VisibilityAreaBox>(entity);
    s.camera->SetTargetTexture(s.target);
    s.camera->SetClearMode(kClearToColor);
    s.camera->SetBackgroundColor(ColorRGBA{0.2f, 0.4f, 0.6f, 1.0f});
    entity->Activate();
    // Added in the order the peer runs its passes: inversion first, then blur.
    s.camera->AddImageEffect(ImageEffectEntry{first, &InvertEffect, 0, 0});
    s.camera->AddImageEffect(ImageEffectEntry{second, &BlurEffect, 0, 0});

    // Texture names come from the device, which hands them out itself.
    for (GLuint& texture : s.textures) {
      int32_t id = 0;
      s.gl->CreateTextureId(&id);
      // The device returns the GL name as a pointer-sized handle; going through uintptr_t makes
      // the narrowing to GLuint explicit.
      texture = static_cast<GLuint>(reinterpret_cast<uintptr_t>(s.gl->GetApiTextureHandle(id)));
    }
    gl::GenFramebuffers(3, s.framebuffers);
    for (int32_t i = 0; i < 3; ++i) {
      gl::BindTexture(GL_TEXTURE_2D, s.textures[i]);
      // A null data pointer allocates the storage without uploading pixels; the clear and the
      // passes fill it.
      gl::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      // Only level 0 exists. GL's default minifying filter expects mipmaps and would leave the
      // texture incomplete, so a filter without mipmaps is needed.
      gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      // Under the default repeat mode, a blur tap left of column 0 would read from the right edge
      // instead of repeating the border pixel.
      gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      gl::BindFramebuffer(GL_FRAMEBUFFER, s.framebuffers[i]);
      gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.textures[i], 0);
    }
    // Four vertices of x, y, u, v in triangle strip order. Positions run from 0 to 1 and the
    // vertex shader stretches them to clip space: corner (1, 0) becomes (1, -1).
    const float quad[] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1};
    gl::GenBuffers(1, &s.quad);
    gl::BindBuffer(GL_ARRAY_BUFFER, s.quad);
    gl::BufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    gl::BindBuffer(GL_ARRAY_BUFFER, 0);
    s.invert = MakePass(kPeerInvert);
    s.blur = MakePass(kPeerBlur);
    // The raw GL calls above changed bindings without the device knowing. Its cached state has to
    // be dropped, or it could skip a call it wrongly believes redundant.
    s.gl->ForgetCachedState();
    s.gl->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
    return &s;
  }();
  // Outside the one-time setup on purpose: every successful call makes this device the current one
  // again.
  if (made != nullptr) SetRenderDevice(made->gl);
  return made;
}

// Ours: the camera clears and runs its two effects.
void OurFrame(Stage& s) {
  // The order matters: the camera is made current, then culled, then rendered.
  GetCameraRegistry().SetCurrentCamera(s.camera);
  s.camera->CullSelf();
  s.camera->Render(kRenderSetupTarget, nullptr, "");
  // Waiting for the GPU inside the frame makes the timed loop cover the drawing itself and not
  // just the submission of commands, as Finish does for the peer.
  s.gl->FinishRendering();
}

// Expects the caller to have bound the quad's buffer and set the viewport: VertexAttribPointer
// takes its data from whichever array buffer is bound at that moment.
void PeerPassDraw(const PeerPass& pass, GLuint source, GLuint framebuffer) {
  gl::BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl::UseProgram(pass.program);
  gl::ActiveTexture(GL_TEXTURE0);
  gl::BindTexture(GL_TEXTURE_2D, source);
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl::Uniform1i(pass.picture, 0);
  const float texel[2] = {1.0f / kWidth, 1.0f / kHeight};
  // Only the blur has this uniform; the inversion's location is -1.
  if (pass.texel >= 0) gl::Uniform2fv(pass.texel, 1, texel);
  const GLuint position = static_cast<GLuint>(pass.position);
  const GLuint uv = static_cast<GLuint>(pass.uv);
  gl::EnableVertexAttribArray(position);
  gl::EnableVertexAttribArray(uv);
  // Each vertex is 16 bytes: position at offset 0, texture coordinates at offset 8.
  gl::VertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  gl::VertexAttribPointer(uv, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
  gl::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Enabled arrays are context state and would otherwise carry over into the device's own draws.
  gl::DisableVertexAttribArray(position);
  gl::DisableVertexAttribArray(uv);
}

// The peer: the same clear and two passes in plain GL.
void PeerFrame(Stage& s) {
  // A frame of ours may have run just before and left any of this state set, so the peer sets what
  // it depends on each time.
  gl::Disable(GL_DEPTH_TEST);
  gl::Disable(GL_BLEND);
  gl::Disable(GL_CULL_FACE);
  gl::Viewport(0, 0, kWidth, kHeight);
  gl::BindFramebuffer(GL_FRAMEBUFFER, s.framebuffers[0]);
  // Must stay equal to the camera's background colour in GetStage, or the pictures differ.
  gl::ClearColor(0.2f, 0.4f, 0.6f, 1.0f);
  gl::Clear(GL_COLOR_BUFFER_BIT);
  gl::BindBuffer(GL_ARRAY_BUFFER, s.quad);
  // Each pass reads the texture the previous step wrote and writes another one, since sampling a
  // texture while drawing into it is undefined in GL.
  PeerPassDraw(s.invert, s.textures[0], s.framebuffers[1]);
  PeerPassDraw(s.blur, s.textures[1], s.framebuffers[2]);
  gl::BindBuffer(GL_ARRAY_BUFFER, 0);
  gl::UseProgram(0);
  gl::Finish();
  // Hands the context back to the device, as at the end of the setup. Both calls are part of the
  // peer's measured time.
  s.gl->ForgetCachedState();
  s.gl->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
}

// Draws one frame of each side and returns the largest difference of any channel, alpha included,
// from 0 to 255. The static keeps the result, with -1 for "not measured yet", so both benchmarks
// report the same figure and the frames are compared once.
int32_t MaxPixelDifference(Stage& s) {
  static int32_t difference = -1;
  if (difference >= 0) return difference;
  OurFrame(s);
  std::vector<uint8_t> ours(static_cast<size_t>(kWidth) * kHeight * 4);
  // The target must be active before the read, because the pixels come from the current render
  // target.
  RenderTargetTexture::SetActive(s.target, 0, -1, 0);
  s.gl->ReadPixelsRgba(0, 0, kWidth, kHeight, ours.data());
  PeerFrame(s);
  std::vector<uint8_t> peer(ours.size());
  gl::BindFramebuffer(GL_FRAMEBUFFER, s.framebuffers[2]);
  // A row is 1024 * 4 = 4096 bytes, a multiple of GL's default pack alignment of 4, so rows are
  // tightly packed as in our buffer.
  gl::ReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, peer.data());
  s.gl->ForgetCachedState();
  s.gl->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  difference = 0;
  // The bytes are promoted to int before the subtraction, so 10 - 12 gives -2 and not a wrapped
  // 254.
  for (size_t i = 0; i < ours.size(); ++i) difference = std::max(difference, std::abs(ours[i] - peer[i]));
  return difference;
}

void BM_TwoEffectChain(benchmark::State& state) {
  Stage* s = GetStage();
  if (s == nullptr) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  // Measured before the loop, so the readbacks stay out of the timing.
  state.counters["max_pixel_diff"] = MaxPixelDifference(*s);
  for (auto _ : state) OurFrame(*s);
}

void BM_HandWrittenTwoPasses(benchmark::State& state) {
  Stage* s = GetStage();
  if (s == nullptr) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  state.counters["max_pixel_diff"] = MaxPixelDifference(*s);
  for (auto _ : state) PeerFrame(*s);
}

// Wall time is used because waiting for the GPU need not show up as CPU time of this thread.
BENCHMARK(BM_TwoEffectChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandWrittenTwoPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Atlas packing ---

std::vector<AtlasInput> RandomInputs() {
  // The generator's sequence is fixed by the standard, but the distribution's mapping is not:
  // sizes repeat from run to run with one standard library and may differ with another. Both
  // packers get equal lists within a build.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int32_t> side(4, 64);
  std::vector<AtlasInput> inputs;
  for (int32_t i = 0; i < 1000; ++i) inputs.push_back({side(random), side(random), 0, true});
  return inputs;
}

double InputArea(const std::vector<AtlasInput>& inputs) {
  double area = 0;
  for (const AtlasInput& input : inputs) area += static_cast<double>(input.width) * input.height;
  return area;
}

// Rows of inputs sorted by height into the smallest atlas that holds them
// all, trying the shapes the atlas layout may choose, in order of area: a
// power-of-two square, then twice as wide (64 x 64, 128 x 64, 128 x 128,
// 256 x 128 ...).
struct ShelfAtlas {
  int32_t width = 0, height = 0;
};
// Returns only the atlas size; no positions are kept. The caller owns the index buffer, so
// repeated calls reuse its storage. Inputs must be no wider than 64, the starting width, because a
// new row is the only answer to a width that doesn't fit. An empty list returns 64 x 64.
ShelfAtlas ShelfPack(const std::vector<AtlasInput>& inputs, std::vector<int32_t>& order) {
  order.resize(inputs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  // Tallest first, so the first input of a row sets its height and later ones waste little. Equal
  // heights may come in any order.
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return inputs[a].height > inputs[b].height; });
  ShelfAtlas atlas{64, 64};
  for (;;) {
    int32_t x = 0, y = 0, rowHeight = 0;
    bool fits = true;
    for (int32_t index : order) {
      const AtlasInput& input = inputs[static_cast<size_t>(index)];
      // In a 64-wide atlas, an input of width 40 leaves x at 40; the next, 30 wide, would reach
      // 70, so it starts a new row below the current one.
      if (x + input.width > atlas.width) {
        y += rowHeight;
        x = 0;
        rowHeight = 0;
      }
      if (y + input.height > atlas.height) {
        fits = false;
        break;
      }
      x += input.width;
      rowHeight = std::max(rowHeight, input.height);
    }
    if (fits) return atlas;
    // Each step doubles the area, and packing then starts over from the top-left corner with the
    // same order.
    if (atlas.width == atlas.height) {
      atlas.width *= 2;
    } else {
      atlas.height *= 2;
    }
  }
}

void BM_AtlasLayoutOfAThousand(benchmark::State& state) {
  const std::vector<AtlasInput> inputs = RandomInputs();
  AtlasLayout layout;
  for (auto _ : state) {
    // The layout object outlives the loop, so the counters below read the result of the last
    // iteration.
    LayoutAtlas(inputs, 4096, 0, layout);
    benchmark::DoNotOptimize(layout.width);
  }
  state.counters["fill"] = InputArea(inputs) / (static_cast<double>(layout.width) * layout.height);
  state.counters["atlas_width"] = layout.width;
  state.counters["atlas_height"] = layout.height;
}

void BM_ShelfPackerOfAThousand(benchmark::State& state) {
  const std::vector<AtlasInput> inputs = RandomInputs();
  std::vector<int32_t> order;
  ShelfAtlas atlas;
  for (auto _ : state) {
    // The sort is repeated on every call and is therefore part of the measured time.
    atlas = ShelfPack(inputs, order);
    benchmark::DoNotOptimize(atlas.width);
  }
  // Sides average 34, so the inputs cover about 1,156,000 pixels, more than 1024 x 1024 =
  // 1,048,576. The next shape, 2048 x 1024, would give a fill of about 0.55.
  state.counters["fill"] = InputArea(inputs) / (static_cast<double>(atlas.width) * atlas.height);
  state.counters["atlas_width"] = atlas.width;
  state.counters["atlas_height"] = atlas.height;
}

BENCHMARK(BM_AtlasLayoutOfAThousand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShelfPackerOfAThousand)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
