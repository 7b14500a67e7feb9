// The same scenes drawn by the desktop OpenGL device and by the
// fixed-function OpenGL ES device (both on Mesa's rasteriser) agree pixel
// for pixel within a small tolerance per channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/gl/gles/GlesPixelScenes.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/TextureCombinerStage.h"
#include "texture/ImageBuffer.h"
#include "texture/TextureFormat.h"

namespace orrery::gles_pixel_comparison_test {
namespace {

// Channels further apart than this count a pixel as different; at most
// one pixel in a hundred may differ (rounding on edges).
constexpr int32_t kTolerance = 6;
// Integer division rounds down, so the limit is a whole number of pixels and a scene under 100
// pixels would allow none.
constexpr int32_t kAllowedDifferent = kSceneWidth * kSceneHeight / 100;

// Stays an aggregate, so a case can be written with two values and take the default tolerance, or
// with a third that loosens it for that scene alone, as the lit cube does with 12.
struct PixelCase {
  const char* name;
  Scene scene;
  int32_t tolerance = kTolerance;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// PixelCase. Without it a failing case would be printed as raw bytes instead of by name.
void PrintTo(const PixelCase& value, std::ostream* out) { *out << value.name; }

class GlesPixels : public ::testing::TestWithParam<PixelCase> {};

// The scene runs twice, once per device, so it has to build its textures and state from the
// SceneKit it is handed and keep nothing between runs. The desktop picture is the reference for
// both the drawn-pixel check and the comparison.
TEST_P(GlesPixels, AgreeWithTheDesktopDevice) {
  const std::vector<uint8_t> reference = DrawOnDesktopDevice(GetParam().scene);
  const std::vector<uint8_t> picture = DrawOnGlesDevice(GetParam().scene);
  // Four bytes per pixel. The two size checks are fatal, so the per-pixel comparison below only
  // runs on pictures of equal, expected length.
  ASSERT_EQ(reference.size(), static_cast<size_t>(kSceneWidth * kSceneHeight * 4));
  ASSERT_EQ(picture.size(), reference.size());
  // The scene draws something, so that agreement means something.
  EXPECT_GT(CountDrawnPixels(reference), kSceneWidth * kSceneHeight / 20);
  EXPECT_LE(CountDifferentPixels(reference, picture, GetParam().tolerance), kAllowedDifferent);
}

// The context-loss test loads this as projection and view to undo the perspective that LitCube
// sets.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A world matrix: rotation about y, then about x, then a translation.
void Place(RenderDevice& device, float yaw, float pitch, float x, float y, float z) {
  // R applies the yaw first and the pitch second, and the translation comes after both, so x, y, z
  // is where the model's origin lands. With yaw and pitch 0 the matrix is the identity with x, y,
  // z in elements 12 to 14.
  const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  // Column-major R = Rx(pitch) * Ry(yaw).
  const float world[16] = {cy,      sp * sy, -cp * sy, 0, 0, cp, sp, 0,
                           sy,      -sp * cy, cp * cy, 0, x, y,  z,  1};
  device.SetWorldMatrix(world);
}

// Builds size * size RGBA texels in row order. Both colours must point at four readable bytes,
// alpha included.
std::vector<uint8_t> Checker(int32_t size, const uint8_t a[4], const uint8_t b[4]) {
  std::vector<uint8_t> rgba;
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) {
      // Texels with an odd x + y take a, the rest b, so the first texel is b: Checker(4, kRed,
      // kWhite) starts white, red, white, red.
      const uint8_t* c = ((x + y) & 1) != 0 ? a : b;
      rgba.insert(rgba.end(), c, c + 4);
    }
  }
  return rgba;
}

constexpr uint8_t kWhite[4] = {255, 255, 255, 255};
constexpr uint8_t kRed[4] = {230, 40, 30, 255};
// Alpha 128 is 128 / 255, about 0.50. AlphaTestAndBlending relies on that lying between its two
// thresholds, 0.3 and 0.6; kHalfYellow has the same alpha for the same reason.
constexpr uint8_t kGreen[4] = {40, 200, 60, 128};
constexpr uint8_t kBlue[4] = {30, 60, 220, 255};
constexpr uint8_t kHalfYellow[4] = {240, 220, 40, 128};

// Sets positions and colours only and leaves matrices, stages and targets as they are. That lets
// RenderTextureOnQuad reuse it for an offscreen pass, and FramebufferCopy and the read-back tests
// use it as a known picture.
void VertexColouredMesh(SceneKit& kit) {
  std::vector<SceneKit::Vertex> vertices(4);
  const float xs[4] = {-0.8f, 0.7f, 0.9f, -0.6f};
  const float ys[4] = {-0.7f, -0.9f, 0.8f, 0.6f};
  const uint8_t colors[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
  for (int32_t i = 0; i < 4; ++i) {
    vertices[static_cast<size_t>(i)].position[0] = xs[i];
    vertices[static_cast<size_t>(i)].position[1] = ys[i];
    std::memcpy(vertices[static_cast<size_t>(i)].color, colors[i], 4);
  }
  // Both triangles share the edge from corner 0 to corner 2. Colours are interpolated within each
  // triangle, so splitting the quad along the other diagonal would change the picture.
  kit.DrawMesh(vertices, {0, 1, 2, 0, 2, 3});
}

// Fills light slots 0 to 2 with one light of each kind and draws one rotated cube. Lighting and
// the perspective projection are still set on return, so a caller that draws more on the same
// device has to reset them, as the context-loss test does.
void LitCube(SceneKit& kit) {
  RenderDevice& d = kit.device();
  UsePerspective(d);
  d.SetNormalizationMode(2, false);
  d.SetLightingState(true, false, 0);
  const float ambient[4] = {0.1f, 0.1f, 0.1f, 1};
  d.SetAmbientLight(ambient);
  FixedLightDesc sun = {};
  sun.position[0] = 0.4f;
  sun.position[1] = -0.6f;
  sun.position[2] = -0.7f;
  // By the fixed-function convention a w of 0 makes the position a direction, so this light has no
  // place in the scene and needs no attenuation. The point light below has w 1 and is a real
  // position.
  sun.position[3] = 0.0f;
  sun.color[0] = 0.9f;
  sun.color[1] = 0.8f;
  sun.color[2] = 0.6f;
  sun.color[3] = 1;
  sun.attenuation = 0.0f;
  sun.spotAngle = kUnsetFloat;
  sun.lightType = 1;
  d.SetLight(0, &sun);
  FixedLightDesc point = {};
  point.position[0] = -2.0f;
  point.position[1] = 1.0f;
  point.position[2] = -3.0f;
  point.position[3] = 1.0f;
  point.color[0] = 0.2f;
  point.color[1] = 0.4f;
  point.color[2] = 1.0f;
  point.color[3] = 1;
  point.attenuation = 0.05f;
  point.spotAngle = kUnsetFloat;
  point.lightType = 2;
  d.SetLight(1, &point);
  // Copying the point light carries over w 1, the attenuation 0.05 and the colour's alpha; the
  // lines below replace only what differs. The y of the spot direction stays 0 from the
  // zero-initialised description.
  FixedLightDesc spot = point;
  spot.position[0] = 2.0f;
  spot.position[1] = 0.0f;
  spot.position[2] = -2.0f;
  spot.spotDirection[0] = -1.0f;
  spot.spotDirection[2] = -1.0f;
  spot.color[0] = 1.0f;
  spot.color[1] = 0.3f;
  spot.color[2] = 0.2f;
  spot.spotAngle = 60.0f;
  spot.lightType = 0;
  d.SetLight(2, &spot);
  // Slots 0 to 2 are in use, so turning off from 3 keeps a light set earlier on this device from
  // adding to the cube.
  d.TurnOffLightsFrom(3);
  const float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
  const float specular[4] = {0.5f, 0.5f, 0.5f, 1};
  const float black[4] = {0, 0, 0, 1};
  d.SetMaterial(diffuse, diffuse, specular, black, 0.3f);
  Place(d, 0.6f, 0.4f, 0.0f, 0.0f, -5.0f);
  kit.DrawCube();
}

// The mode is captured by value because the returned scene runs long after this call has ended.
// Only the mode differs between the three fog cases.
Scene FogScene(int32_t mode) {
  return [mode](SceneKit& kit) {
    RenderDevice& d = kit.device();
    UsePerspective(d);
    FogDesc fog = {};
    fog.mode = mode;
    fog.color[0] = 0.6f;
    fog.color[1] = 0.7f;
    fog.color[2] = 0.8f;
    fog.color[3] = 1.0f;
    // Start and end serve linear fog and density serves the exponential modes, so one description
    // fits all three cases. At distances 4 and 8 the share of the cube's own colour left is (9 -
    // 4) / 6 = 0.83 and 0.17 for linear, e^-1 = 0.37 and e^-2 = 0.14 for exponential, and 0.37 and
    // e^-4 = 0.02 for exponential squared.
    fog.start = 3.0f;
    fog.end = 9.0f;
    fog.density = 0.25f;
    d.ConfigureFog(&fog);
    // One cube stands near the start of the fog range and one near its end, so a single picture
    // shows both light and heavy fog.
    Place(d, 0.5f, 0.3f, -1.5f, 0.0f, -4.0f);
    kit.DrawCube();
    Place(d, 0.8f, 0.2f, 1.5f, 0.0f, -8.0f);
    kit.DrawCube();
  };
}

// Only the colour word of the second stage varies between the cases built here; the first stage,
// both alpha words and the textures stay the same, so a mismatch in one case points at that
// combiner operation.
Scene TwoStages(uint32_t secondColorWord) {
  return [secondColorWord](SceneKit& kit) {
    const int32_t first = kit.Texture(4, 4, Checker(4, kRed, kWhite));
    const int32_t second = kit.Texture(4, 4, Checker(4, kBlue, kGreen), 1);
    // Both stages multiply their texture's alpha by the alpha that reaches them. The alpha bit on
    // each source selects the alpha channel instead of the colour.
    const uint32_t alpha = MakeCombinerWord(1, kCombinerTexture | kCombinerAlphaBit, kCombinerModulate,
                                            kCombinerPrevious | kCombinerAlphaBit);
    // The first stage multiplies the quad's colour by its texel: red (230, 40, 30) over (200, 180,
    // 160) gives about (180, 28, 19), and white leaves it unchanged. If the second stage adds
    // green (40, 200, 60) to that unchanged colour, the sum (240, 380, 220) clamps to (240, 255,
    // 220), so the add case covers saturation too. The second stage's constant colour matters only
    // when secondColorWord names the constant as a source.
    kit.ApplyStages(
        {{first, MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, kCombinerPrevious), alpha, {0, 0, 0, 0}, 0},
         {second, secondColorWord, alpha, {0.2f, 0.9f, 0.4f, 0.35f}, 0}});
    const uint8_t grey[4] = {200, 180, 160, 255};
    kit.DrawQuad(-0.9f, -0.9f, 0.9f, 0.9f, 0.0f, grey);
  };
}

Scene Generated(int32_t texGenMode) {
  return [texGenMode](SceneKit& kit) {
    RenderDevice& d = kit.device();
    // A narrow view of a far surface: the eye direction is nearly the
    // same everywhere, as generated sphere-map coordinates assume.
    UsePerspective(d, 4.0f);
    std::vector<uint8_t> ramp;
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        // Red grows with the column and green with the row, from 0 to 7 * 32 = 224, which still
        // fits a byte. A shift in the generated coordinates therefore shows up as a change of
        // colour.
        const uint8_t pixel[4] = {static_cast<uint8_t>(x * 32), static_cast<uint8_t>(y * 32), 128, 255};
        ramp.insert(ramp.end(), pixel, pixel + 4);
      }
    }
    const int32_t texture = kit.Texture(8, 8, ramp, 1);
    // Replace hands the texel through untouched, so the picture depends on the generated
    // coordinates and not on vertex colour. No texture coordinates are set on the vertices below;
    // texGenMode has to supply them.
    kit.ApplyStages({{texture, MakeCombinerWord(1, kCombinerTexture, kCombinerReplace, kCombinerPrevious),
                      MakeCombinerWord(1, kCombinerTexture | kCombinerAlphaBit, kCombinerReplace, kCombinerPrevious),
                      {0, 0, 0, 0},
                      texGenMode}});
    // Normals fan out across the surface.
    std::vector<SceneKit::Vertex> vertices(4);
    const float xs[4] = {-2.0f, 2.0f, 2.0f, -2.0f};
    const float ys[4] = {-1.4f, -1.4f, 1.4f, 1.4f};
    for (int32_t i = 0; i < 4; ++i) {
      SceneKit::Vertex& v = vertices[static_cast<size_t>(i)];
      v.position[0] = xs[i] * 0.5f;
      v.position[1] = ys[i] * 0.5f;
      const float nx = xs[i] * 0.3f;
      const float ny = ys[i] * 0.3f;
      // Makes the normal unit length. At the corners nx is 0.6 and ny 0.42 in size, so nz is the
      // square root of 1 - 0.36 - 0.1764, about 0.68. The clamp keeps the square root from ever
      // seeing a negative number if the factors are raised.
      const float nz = std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny));
      v.normal[0] = nx;
      v.normal[1] = ny;
      v.normal[2] = nz;
      std::memset(v.color, 255, 4);
    }
    Place(d, 0.0f, 0.0f, 0.0f, 0.0f, -40.0f);
    kit.DrawMesh(vertices, {0, 1, 2, 0, 2, 3});
  };
}

// Draws four quads whose order matters, since the later ones blend with what is already in the
// target. The texture's alpha is about 0.50 throughout and the vertex alpha is 1, so the combined
// alpha stays 0.50 for both the tests and the blending.
void AlphaTestAndBlending(SceneKit& kit) {
  RenderDevice& d = kit.device();
  const int32_t texture = kit.Texture(4, 4, Checker(4, kGreen, kHalfYellow));
  const uint32_t color = MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, kCombinerPrimary);
  const uint32_t alpha =
      MakeCombinerWord(1, kCombinerTexture | kCombinerAlphaBit, kCombinerModulate, kCombinerPrimary | kCombinerAlphaBit);
  kit.ApplyStages({{texture, color, alpha, {0, 0, 0, 0}, 0}});
  const uint8_t opaque[4] = {255, 255, 255, 255};
  // Alpha test keeps texels above 0.6 only (none of this texture's).
  d.SetBlendState(kit.Blend(kBlendOne, kBlendZero, kCompareGreater), 0.6f);
  // This quad must leave no trace. The next one ends at x -0.4 and the blended one starts at -0.2,
  // so the strip between them keeps the clear colour unless texels wrongly pass the 0.6 threshold.
  kit.DrawQuad(-0.9f, -0.9f, 0.0f, 0.9f, 0.0f, opaque);
  d.SetBlendState(kit.Blend(kBlendOne, kBlendZero, kCompareGreater), 0.3f);
  kit.DrawQuad(-0.9f, -0.9f, -0.4f, 0.9f, 0.0f, opaque);
  // Blending by source alpha over what is there.
  d.SetBlendState(kit.Blend(kBlendSourceAlpha, kBlendOneMinusSourceAlpha), 0.0f);
  kit.DrawQuad(-0.2f, -0.6f, 0.9f, 0.6f, 0.0f, opaque);
  d.SetBlendState(kit.Blend(kBlendOne, kBlendOne), 0.0f);
  // Without stages the last quad is plain vertex colour. It is taller than the blended quad, so
  // its colour is added both to blended pixels and to cleared ones.
  kit.ClearStages();
  const uint8_t dim[4] = {60, 20, 90, 255};
  kit.DrawQuad(0.1f, -0.9f, 0.5f, 0.9f, 0.0f, dim);
}

// Sends vertices one at a time through the recording calls. A recorded colour holds for the
// vertices added after it until the next colour is set, so it must be set before its vertices.
void RecordedPrimitives(SceneKit& kit) {
  RenderDevice& d = kit.device();
  // OpenGL ES has no quad primitive, so these 20 vertices have to reach its rasteriser as
  // triangles. The corners go round each quad in order, the first two in the changing colour and
  // the last two in a fixed red.
  d.BeginRecordedPrimitives(kTopologyQuads);
  for (int32_t q = 0; q < 5; ++q) {
    const float x = -0.9f + 0.35f * static_cast<float>(q);
    d.SetRecordedColor(0.2f * static_cast<float>(q), 0.8f, 1.0f - 0.2f * static_cast<float>(q), 1.0f);
    d.AddRecordedVertex(x, -0.8f, 0);
    d.AddRecordedVertex(x + 0.3f, -0.8f, 0);
    d.SetRecordedColor(1.0f, 0.3f, 0.2f, 1.0f);
    d.AddRecordedVertex(x + 0.3f, 0.0f, 0);
    d.AddRecordedVertex(x, 0.0f, 0);
  }
  d.EndRecordedPrimitives();
  d.BeginRecordedPrimitives(kTopologyTriangleStrip);
  for (int32_t i = 0; i < 10; ++i) {
    d.SetRecordedColor(static_cast<float>(i) / 10.0f, 0.2f, 0.6f, 1.0f);
    // i / 2 is an integer division that picks the column and i % 2 picks the bottom or top row, so
    // the strip zigzags through five columns from x -0.9 to -0.1. Ten strip vertices make eight
    // triangles, lying above the row of quads.
    d.AddRecordedVertex(-0.9f + 0.2f * static_cast<float>(i / 2), 0.1f + 0.7f * static_cast<float>(i % 2), 0);
  }
  d.EndRecordedPrimitives();
}

// Draws into a render texture, then that texture onto a quad of the
// scene's own target.
void RenderTextureOnQuad(SceneKit& kit) {
  // The targets bound on entry belong to the picture being compared, so they are remembered here
  // and bound again before the final quad. Otherwise that quad would land in the small texture it
  // is reading from.
  RenderDevice& d = kit.device();
  TargetSurfaceHandle savedColor = nullptr;
  TargetSurfaceHandle savedDepth = nullptr;
  d.GetBoundColorTargetSurface(&savedColor, 0);
  d.GetBoundDepthTargetSurface(&savedDepth);
  int32_t texture = 0;
  d.CreateTextureId(&texture);
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  d.CreateColorTargetSurface(&color, texture, 32, 32, 1, 0, 2, 0);
  // Texture 0 means that no texture is named for the depth surface; it only serves the depth test
  // of the offscreen pass. DepthTextureOnQuad passes a real texture id here because it samples the
  // depth afterwards.
  d.CreateDepthTargetSurface(&depth, 0, 32, 32, 1, 0);
  d.BindTargetSurfacesSimple(1, &color, depth, 0);
  // Making the surface bound its texture; the pass drawn next sets its
  // own stages (none), as the render loop does before every draw.
  kit.ClearStages();
  // The viewport has to follow the target: 32 by 32 for the texture, and the scene's full size
  // again once the old targets are back. Left at 32, the final quad would be squeezed into a
  // corner of the picture.
  d.SetViewport(0, 0, 32, 32);
  const float orange[4] = {0.9f, 0.5f, 0.1f, 1.0f};
  d.Clear(kClearColor | kClearDepth, orange, 1.0f, 0);
  VertexColouredMesh(kit);
  d.BindTargetSurfacesSimple(1, &savedColor, savedDepth, 0);
  d.SetViewport(0, 0, kSceneWidth, kSceneHeight);
  d.ApplySamplerSettings(texture, 2, 0, 1, 1, false, nullptr);
  kit.ApplyStages({{texture, MakeCombinerWord(1, kCombinerTexture, kCombinerReplace, kCombinerPrevious),
                    MakeCombinerWord(1, kCombinerTexture | kCombinerAlphaBit, kCombinerReplace, kCombinerPrevious),
                    {0, 0, 0, 0},
                    0}});
  kit.DrawQuad(-0.7f, -0.8f, 0.8f, 0.7f, 0.0f, kWhite);
  // The stages are cleared before the surfaces are destroyed, so no stage still names the texture
  // while its surface goes away.
  kit.ClearStages();
  d.DestroyTargetSurface(&color);
  d.DestroyTargetSurface(&depth);
}

// Copies the framebuffer into a texture and draws it again, smaller.
void FramebufferCopy(SceneKit& kit) {
  RenderDevice& d = kit.device();
  VertexColouredMesh(kit);
  int32_t texture = 0;
  d.CreateTextureId(&texture);
  TargetSurfaceHandle copy = nullptr;
  d.CreateColorTargetSurface(&copy, texture, 64, 64, 1, 0, 2, 0);
  // Takes a 64 by 64 block of the framebuffer starting 16 pixels from the left edge. The offset
  // makes a copy that ignores the source position visible as a sideways shift.
  d.CopyFramebufferToTargetSurface(copy, nullptr, 16, 0, 64, 64);
  d.ApplySamplerSettings(texture, 2, 0, 1, 1, false, nullptr);
  kit.ApplyStages({{texture, MakeCombinerWord(1, kCombinerTexture, kCombinerReplace, kCombinerPrevious),
                    MakeCombinerWord(1, kCombinerTexture | kCombinerAlphaBit, kCombinerReplace, kCombinerPrevious),
                    {0, 0, 0, 0},
                    0}});
  kit.DrawQuad(-0.95f, -0.95f, -0.15f, 0.25f, 0.0f, kWhite);
  kit.ClearStages();
  d.DestroyTargetSurface(&copy);
}

// A normal map lit by a direction given as the stage's constant colour.
void Dot3Lighting(SceneKit& kit) {
  std::vector<uint8_t> normals;
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      const float nx = (static_cast<float>(x) - 3.5f) / 5.0f;
      const float ny = (static_cast<float>(y) - 3.5f) / 5.0f;
      // In the corner texels nx and ny are 0.7 in size, leaving 1 - 0.98 = 0.02 under the root, so
      // the normals only just stay unit length. A divisor smaller than 5 above could push this
      // below zero, where the clamp takes over.
      const float nz = std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny));
      // Packs each component from the range -1 to 1 into 0 to 255, the encoding that the dot
      // product combiner expands again. The cast cuts off the fraction, so -0.1 becomes 114.
      const uint8_t pixel[4] = {static_cast<uint8_t>((nx * 0.5f + 0.5f) * 255.0f),
                                static_cast<uint8_t>((ny * 0.5f + 0.5f) * 255.0f),
                                static_cast<uint8_t>((nz * 0.5f + 0.5f) * 255.0f), 255};
      normals.insert(normals.end(), pixel, pixel + 4);
    }
  }
  const int32_t texture = kit.Texture(8, 8, normals, 1);
  // The combiner expands both inputs back to -1 to 1 before multiplying, so the constant (0.75,
  // 0.6, 0.85) stands for the direction (0.5, 0.2, 0.7). For the texel at column 3, row 3, with
  // normal about (-0.1, -0.1, 0.99), the result is a grey of about -0.05 - 0.02 + 0.69 = 0.62.
  kit.ApplyStages({{texture, MakeCombinerWord(1, kCombinerTexture, kCombinerDot3, kCombinerConstant),
                    MakeCombinerWord(1, kCombinerTexture | kCombinerAlphaBit, kCombinerReplace, kCombinerPrevious),
                    {0.75f, 0.6f, 0.85f, 1.0f},
                    0}});
  kit.DrawQuad(-0.9f, -0.9f, 0.9f, 0.9f, 0.0f, kWhite);
}

// A cube map of six plain faces seen in a tilted cube through reflection
// coordinates.
void CubeReflection(SceneKit& kit) {
  RenderDevice& d = kit.device();
  UsePerspective(d);
  constexpr int32_t kEdge = 4;
  // Each face is a single colour, so the picture shows which face a reflection picks but not how
  // the image is turned within that face.
  const uint8_t faces[6][4] = {{230, 40, 30, 255},  {40, 200, 60, 255}, {30, 60, 220, 255},
                               {240, 220, 40, 255}, {200, 40, 200, 255}, {40, 210, 210, 255}};
  std::vector<uint8_t> data;
  for (const auto& face : faces) {
    // The faces are packed one after another, 16 texels or 64 bytes each, 384 bytes in all. The
    // load below gets that same 64 as kEdge * kEdge * 4 and the total as the data size.
    for (int32_t p = 0; p < kEdge * kEdge; ++p) data.insert(data.end(), face, face + 4);
  }
  int32_t texture = 0;
  d.CreateTextureId(&texture);
  d.LoadCubeTextureData(texture, data.data(), static_cast<int32_t>(data.size()), kEdge * kEdge * 4, kEdge, 4, 1, 0, 0);
  d.ApplySamplerSettings(texture, 4, 0, 1, 1, false, nullptr);
  // The fifth value of the stage is the coordinate generation mode, the same field that Generated
  // fills with texGenMode; here it has to yield three-component reflection coordinates from the
  // cube's normals.
  kit.ApplyStages({{texture, MakeCombinerWord(1, kCombinerTexture, kCombinerReplace, kCombinerPrevious),
                    MakeCombinerWord(1, kCombinerTexture | kCombinerAlphaBit, kCombinerReplace, kCombinerPrevious),
                    {0, 0, 0, 0},
                    4,
                    4}});
  Place(d, 0.5f, 0.35f, 0.0f, 0.0f, -5.0f);
  kit.DrawCube();
  kit.ClearStages();
  // The stages are cleared first so that none refers to the texture when it is released.
  d.ReleaseTexture(texture);
}

// Depth drawn into a depth texture, then shown on a quad.
void DepthTextureOnQuad(SceneKit& kit) {
  RenderDevice& d = kit.device();
  TargetSurfaceHandle savedColor = nullptr;
  TargetSurfaceHandle savedDepth = nullptr;
  d.GetBoundColorTargetSurface(&savedColor, 0);
  d.GetBoundDepthTargetSurface(&savedDepth);
  int32_t colorTexture = 0;
  int32_t depthTexture = 0;
  d.CreateTextureId(&colorTexture);
  d.CreateTextureId(&depthTexture);
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  d.CreateColorTargetSurface(&color, colorTexture, 32, 32, 1, 0, 2, 0);
  d.CreateDepthTargetSurface(&depth, depthTexture, 32, 32, 1, 0);
  // A fatal assertion only returns from this scene function, so the draw function around it
  // carries on. It stands before the new targets are bound, so on failure the scene's own target
  // is still in place.
  ASSERT_NE(depth, nullptr);
  d.BindTargetSurfacesSimple(1, &color, depth, 0);
  kit.ClearStages();
  d.SetViewport(0, 0, 32, 32);
  const float black[4] = {0, 0, 0, 1};
  d.Clear(kClearColor | kClearDepth, black, 1.0f, 0);
  // A quad sloping in depth from 0.2 to 0.8 (orthographic, identity).
  std::vector<SceneKit::Vertex> vertices(4);
  const float xs[4] = {-1, 1, 1, -1};
  const float ys[4] = {-1, -1, 1, 1};
  // With identity matrices the window depth is (z + 1) / 2, so -0.6 becomes 0.2 and 0.6 becomes
  // 0.8. The slope runs along x only, which is why one row of pixels is enough to check it below.
  const float zs[4] = {-0.6f, 0.6f, 0.6f, -0.6f};
  for (int32_t i = 0; i < 4; ++i) {
    vertices[static_cast<size_t>(i)].position[0] = xs[i];
    vertices[static_cast<size_t>(i)].position[1] = ys[i];
    vertices[static_cast<size_t>(i)].position[2] = zs[i];
    std::memset(vertices[static_cast<size_t>(i)].color, 255, 4);
  }
  kit.DrawMesh(vertices, {0, 1, 2, 0, 2, 3});
  d.BindTargetSurfacesSimple(1, &savedColor, savedDepth, 0);
  d.SetViewport(0, 0, kSceneWidth, kSceneHeight);
  d.ApplySamplerSettings(depthTexture, 2, 0, 1, 1, false, nullptr);
  // The colour comes from the depth texture, while alpha comes from the white quad's own vertex
  // alpha, so the result does not depend on what alpha a depth texture returns.
  kit.ApplyStages({{depthTexture, MakeCombinerWord(1, kCombinerTexture, kCombinerReplace, kCombinerPrevious),
                    MakeCombinerWord(1, kCombinerPrimary | kCombinerAlphaBit, kCombinerReplace, kCombinerPrevious),
                    {0, 0, 0, 0},
                    0}});
  kit.DrawQuad(-0.8f, -0.8f, 0.8f, 0.8f, 0.0f, kWhite);
  // The quad shows the slope: darker (nearer) on the left than on the
  // right, on both devices.
  std::vector<uint8_t> row(static_cast<size_t>(kSceneWidth) * 4);
  // This call takes a plain buffer of four bytes per pixel behind the ImageReference pointer type,
  // so the buffer must hold the whole row. CopyPixelsToTextureImage, used further down, takes a
  // real ImageReference instead.
  d.CopyPixelsToImage(0, kSceneHeight / 2, kSceneWidth, 1, reinterpret_cast<ImageReference*>(row.data()));
  // Reads the red channel at one fifth and four fifths of the width. Those points lie 1/8 and 7/8
  // of the way across the quad, where the depths are about 0.275 and 0.725, or levels 70 and 185.
  // The expected gap of about 115 leaves ample room above the limit of 60.
  const int32_t left = row[static_cast<size_t>(kSceneWidth / 5) * 4];
  const int32_t right = row[static_cast<size_t>(kSceneWidth * 4 / 5) * 4];
  EXPECT_GT(right - left, 60) << left << " " << right;
  kit.ClearStages();
  d.DestroyTargetSurface(&color);
  d.DestroyTargetSurface(&depth);
}

// The scenes both OpenGL ES devices draw like the desktop device.
std::vector<PixelCase> SharedScenes() {
  // A scene added here runs on both OpenGL ES devices, because Gles2Scenes starts from this list.
  // Plain functions and the closures returned by the builder functions both convert to Scene.
  return {
        PixelCase{"UnlitVertexColouredMesh", &VertexColouredMesh},
        // The spot light's specular highlight comes out up to 11 levels
        // apart between Mesa's desktop and OpenGL ES 1.1 lighting.
        PixelCase{"CubeLitByDirectionalPointAndSpotLights", &LitCube, 12},
        PixelCase{"LinearFog", FogScene(kFogLinear)}, PixelCase{"ExponentialFog", FogScene(kFogExponential)},
        PixelCase{"ExponentialSquaredFog", FogScene(kFogExponentialSquared)},
        PixelCase{"TwoStagesModulate",
                  TwoStages(MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, kCombinerPrevious))},
        PixelCase{"TwoStagesAdd", TwoStages(MakeCombinerWord(1, kCombinerTexture, kCombinerAdd, kCombinerPrevious))},
        PixelCase{"TwoStagesInterpolateByConstant",
                  TwoStages(MakeCombinerWord(1, kCombinerTexture, kCombinerInterpolateMark | kCombinerConstant,
                                             kCombinerPrevious))},
        PixelCase{"SphereMapCoordinates", Generated(1)}, PixelCase{"EyeLinearCoordinates", Generated(3)},
        PixelCase{"AlphaTestAndBlending", &AlphaTestAndBlending},
        PixelCase{"RecordedPrimitives", &RecordedPrimitives},
        PixelCase{"RenderTextureOnAQuad", &RenderTextureOnQuad}, PixelCase{"FramebufferCopy", &FramebufferCopy}};
}

// The case name becomes the last part of the test name, as in
// Scenes/GlesPixels.AgreeWithTheDesktopDevice/LinearFog. GoogleTest therefore needs names that are
// unique within the list and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Scenes, GlesPixels, ::testing::ValuesIn(SharedScenes()),
                         [](const auto& info) { return std::string(info.param.name); });

// The OpenGL ES 2 device draws the same scenes (at most four lights, the
// most its generated programs evaluate) and the ones only it can draw.
class Gles2Pixels : public ::testing::TestWithParam<PixelCase> {};

// Holds the OpenGL ES 2 picture to the same two limits as the fixed-function one, against a
// desktop reference drawn afresh for this case.
TEST_P(Gles2Pixels, AgreeWithTheDesktopDevice) {
  const std::vector<uint8_t> reference = DrawOnDesktopDevice(GetParam().scene);
  const std::vector<uint8_t> picture = DrawOnGles2Device(GetParam().scene);
  ASSERT_EQ(reference.size(), static_cast<size_t>(kSceneWidth * kSceneHeight * 4));
  ASSERT_EQ(picture.size(), reference.size());
  EXPECT_GT(CountDrawnPixels(reference), kSceneWidth * kSceneHeight / 20);
  EXPECT_LE(CountDifferentPixels(reference, picture, GetParam().tolerance), kAllowedDifferent);
}

// Scenes that need the dot product combiner, reflection coordinates or a readable depth texture
// are appended here and not to SharedScenes, which would also run them on the fixed-function
// device.
std::vector<PixelCase> Gles2Scenes() {
  std::vector<PixelCase> scenes = SharedScenes();
  scenes.push_back(PixelCase{"Dot3Combiner", &Dot3Lighting});
  scenes.push_back(PixelCase{"CubeMapReflectionCoordinates", &CubeReflection});
  scenes.push_back(PixelCase{"DepthTextureOnAQuad", &DepthTextureOnQuad});
  return scenes;
}

INSTANTIATE_TEST_SUITE_P(Scenes, Gles2Pixels, ::testing::ValuesIn(Gles2Scenes()),
                         [](const auto& info) { return std::string(info.param.name); });

// After context-loss recovery (buffers made again from their kept copies,
// the program cache emptied, every cached state forgotten) the same scene
// comes out the same.
TEST(Gles2ContextLoss, ASceneDrawnAfterRecoveryMatchesTheOneBefore) {
  // Both buffers get their full size before drawing, because the read-back writes through a bare
  // pointer and cannot grow them.
  std::vector<uint8_t> before(static_cast<size_t>(kSceneWidth) * kSceneHeight * 4, 0);
  std::vector<uint8_t> after(before.size(), 0);
  // Starts at -1 so that the check after the draw fails if the scene never ran.
  int32_t programsBefore = -1;
  DrawOnGles2Device([&](SceneKit& kit) {
    RenderDevice& d = kit.device();
    // Sets the viewport, blending, depth state and clear itself, so the second run depends neither
    // on what the first left behind nor on state forgotten during recovery.
    auto draw = [&](std::vector<uint8_t>& out) {
      d.SetViewport(0, 0, kSceneWidth, kSceneHeight);
      d.SetBlendState(kit.Blend(kBlendOne, kBlendZero), 0.0f);
      d.SetDepthState(kit.Depth(kCompareLessEqual, true));
      d.Clear(kClearColor | kClearDepth, kSceneClear, 1.0f, 0);
      LitCube(kit);
      // LitCube leaves lighting and a perspective projection behind. The two-stage quad is given
      // in clip-space corners and its own colours, so lighting goes off and projection and view
      // return to the identity first.
      d.SetLightingState(false, false, 0);
      d.SetProjectionMatrix(kIdentity);
      d.SetViewMatrix(kIdentity);
      TwoStages(MakeCombinerWord(1, kCombinerTexture, kCombinerAdd, kCombinerPrevious))(kit);
      kit.ClearStages();
      d.CopyPixelsToImage(0, 0, kSceneWidth, kSceneHeight, reinterpret_cast<ImageReference*>(out.data()));
    };
    draw(before);
    // The count has to be read between the first draw and the loss, as recovery empties the cache.
    // An empty cache afterwards shows that the second draw really builds its programs again.
    programsBefore = static_cast<int32_t>(GetFixedFunctionCacheSizes().programs);
    EXPECT_TRUE(d.HandleDeviceLoss());
    EXPECT_EQ(GetFixedFunctionCacheSizes().programs, 0u);
    draw(after);
  });
  // More than one program is expected because the lit cube and the unlit two-stage quad need
  // different ones; this keeps the emptied-cache check from passing on a cache that was hardly
  // used.
  EXPECT_GT(programsBefore, 1);
  EXPECT_GT(CountDrawnPixels(before), kSceneWidth * kSceneHeight / 10);
  // Both pictures come from the same device, so there are no rasteriser differences to allow for:
  // tolerance 0 and not a single differing pixel.
  EXPECT_EQ(CountDifferentPixels(before, after, 0), 0);
}

// Read-back into images of each accepted format agrees with the RGBA
// read-back converted to that format.
struct ReadFormatCase {
  const char* name;
  int32_t format;
};
void PrintTo(const ReadFormatCase& value, std::ostream* out) { *out << value.name; }

class GlesReadBack : public ::testing::TestWithParam<ReadFormatCase> {};

// Draws once and reads that picture back twice, straight into an image of the tested format and as
// RGBA. The RGBA window is then converted by BlitFrom, and the two results must match byte for
// byte.
TEST_P(GlesReadBack, IntoEachAcceptedImageFormat) {
  const int32_t format = GetParam().format;
  std::vector<uint8_t> image;
  const int32_t width = 40;
  const int32_t height = 24;
  // The image is 8 pixels wider and 4 rows taller than the rectangle, which leaves a margin on the
  // left and in the first rows. The row size covers the full 48 pixels, and the converted image
  // reuses it so that both have the same stride.
  const int32_t rowBytes = ComputeTextureRowBytes(width + 8, format);
  const std::vector<uint8_t> rgba = DrawOnGlesDevice([&](SceneKit& kit) {
    VertexColouredMesh(kit);
    image.assign(static_cast<size_t>(rowBytes) * (height + 4), 0);
    ImageReference reference;
    reference.Init(width + 8, height + 4, rowBytes, format, image.data());
    // Reads the 40 by 24 rectangle at (20, 10) and stores it at (8, 4). As 8 + 40 = 48 and 4 + 24
    // = 28, it ends exactly at the image's far edges, the largest fit that must still be accepted.
    EXPECT_TRUE(kit.device().CopyPixelsToTextureImage(20, 10, width, height, &reference, 8, 4));
  });
  const std::vector<uint8_t> desktop = DrawOnDesktopDevice(&VertexColouredMesh);
  // Checks the picture itself against the desktop first, with no differing pixel allowed, so that
  // the byte comparison below does not rest on a wrong drawing.
  ASSERT_EQ(CountDifferentPixels(rgba, desktop, kTolerance), 0);
  // The same rectangle of the RGBA picture, converted.
  std::vector<uint8_t> window(static_cast<size_t>(width) * height * 4);
  for (int32_t y = 0; y < height; ++y) {
    // Row y of the window starts at pixel (20, y + 10) of the picture, the same offset that was
    // passed to the read-back above.
    std::memcpy(window.data() + static_cast<size_t>(y) * width * 4,
                rgba.data() + (static_cast<size_t>(y + 10) * kSceneWidth + 20) * 4, static_cast<size_t>(width) * 4);
  }
  ImageReference source;
  source.Init(width, height, width * 4, kFormatRGBA32, window.data());
  std::vector<uint8_t> expected(static_cast<size_t>(rowBytes) * height, 0);
  ImageReference converted;
  converted.Init(width, height, rowBytes, format, expected.data());
  converted.BlitFrom(source, 0);
  const int32_t bytes = GetTextureFormatBytesPerPixel(format);
  for (int32_t y = 0; y < height; ++y) {
    // Skips the four margin rows and the eight margin pixels, and compares only the bytes of the
    // 40 pixels, not the rest of the row. For RGB565 at 2 bytes per pixel that is 80 bytes from
    // offset 16 in each row.
    ASSERT_EQ(0, std::memcmp(image.data() + static_cast<size_t>(y + 4) * rowBytes + 8 * bytes,
                             expected.data() + static_cast<size_t>(y) * rowBytes, static_cast<size_t>(width * bytes)))
        << "row " << y;
  }
  // Nothing outside the rectangle was written.
  for (int32_t x = 0; x < rowBytes; ++x) ASSERT_EQ(image[static_cast<size_t>(x)], 0) << x;
}

INSTANTIATE_TEST_SUITE_P(Formats, GlesReadBack,
                         ::testing::Values(ReadFormatCase{"Alpha8", kFormatAlpha8}, ReadFormatCase{"Rgb24", kFormatRGB24},
                                           ReadFormatCase{"Rgba32", kFormatRGBA32},
                                           ReadFormatCase{"Argb32", kFormatARGB32},
                                           ReadFormatCase{"Rgb565", kFormatRGB565}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GlesReadBackRefusals, OtherFormatsAndRectanglesOutsideTheImageAreRefused) {
  DrawOnGlesDevice([](SceneKit& kit) {
    // Far larger than the 16 by 16 image needs (1024 bytes), so a copy that was wrongly carried
    // out would fail the expectation and not overrun the buffer.
    std::vector<uint8_t> bytes(64 * 64 * 16, 0);
    ImageReference image;
    image.Init(16, 16, 16 * 4, kFormatRGBA32, bytes.data());
    // A width of 16 placed at x 4 would end at 20, past the image's 16 columns. The next call
    // starts left of the image instead, with a size that would otherwise fit.
    EXPECT_FALSE(kit.device().CopyPixelsToTextureImage(0, 0, 16, 16, &image, 4, 0));
    EXPECT_FALSE(kit.device().CopyPixelsToTextureImage(0, 0, 8, 8, &image, -1, 0));
    image.Init(16, 16, 16 * 4, kFormatARGB4444, bytes.data());
    // The rectangle fits this time, so the format is the only reason left to refuse.
    EXPECT_FALSE(kit.device().CopyPixelsToTextureImage(0, 0, 8, 8, &image, 0, 0));
  });
}

}  // namespace
}  // namespace orrery::gles_pixel_comparison_test
