// The older family's quads on screen through the desktop OpenGL device on
// Mesa, directly and through the queued device, into an 80 x 48 render
// texture under a perspective camera: five particles drawn in each quad
// mode cover exactly the pixels the test's own projection of their corners
// gives, in their colours; two translucent particles blend in depth order
// when sorted; and both devices give the same bytes.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/display/OpenGLDeviceServices.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "particles/legacy/EmitterParticleRenderer.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderDeviceTypes.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/TextureCombinerStage.h"
#include "render/device/VertexBatchLayout.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery::emitter_pixel_tests {
namespace {

// Small enough for the per-pixel loops to test each of the 3840 pixels against five quads, with an
// aspect of 80 / 48 = 5/3.
constexpr int32_t kWidth = 80;
constexpr int32_t kHeight = 48;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct Placed {
  Vector3 position;
  float size;
  ColorRGBA32 color;
};
// The five colours differ from one another, so a pixel's colour alone tells which particle covered
// it. The positions lie around the pivot (0, 0, -12) of ParticleToCamera, so they stay in front of
// the camera after the turn.
const Placed kFive[5] = {
    {Vector3(-4.0f, 1.5f, -12.0f), 2.0f, ColorRGBA32(255, 0, 0, 255)},
    {Vector3(-1.0f, -1.5f, -9.0f), 1.5f, ColorRGBA32(0, 255, 0, 255)},
    {Vector3(2.0f, 1.8f, -11.0f), 2.5f, ColorRGBA32(0, 0, 255, 255)},
    {Vector3(4.5f, -1.8f, -13.0f), 2.0f, ColorRGBA32(255, 255, 0, 255)},
    {Vector3(0.0f, 3.2f, -14.0f), 1.2f, ColorRGBA32(255, 0, 255, 255)},
};

// The result of DrawOnOpenGL. Empty pixels mean that no device could be made, so callers assert on
// the pixels before they index them. Entry i of corners and entry i of colors belong to the same
// particle, after any sorting.
struct Frame {
  std::vector<uint8_t> pixels;  // rows from the bottom
  std::vector<std::array<Vector3, 4>> corners;  // camera space, per particle in drawn order
  std::vector<ColorRGBA32> colors;               // per particle in drawn order
};

// The particles' space seen turned 60 degrees about the x axis through
// (0, 0, -12), so that squares lying in x and z face the camera at a slant.
Matrix4x4 ParticleToCamera() {
  // The matrix is stored by columns, element (row, column) at m[column * 4 + row]. The turn
  // therefore sends y to (0, c, s) and z to (0, -s, c).
  const double a = 60.0 * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  Matrix4x4 m = Matrix4x4::Identity();
  m.m[5] = static_cast<float>(c);
  m.m[6] = static_cast<float>(s);
  m.m[9] = static_cast<float>(-s);
  m.m[10] = static_cast<float>(c);
  // t = centre - R centre, centre (0, 0, -12).
  m.m[13] = static_cast<float>(-(-s * -12.0));
  // With c = 0.5 this is -12 + 6 = -6, and the pivot keeps its depth: 0.5 x -12 - 6 = -12.
  m.m[14] = static_cast<float>(-12.0 - c * -12.0);
  return m;
}

// DrawOnOpenGL gives this matrix to the device and the tests give it to ToPixels, so the expected
// and the drawn pixels share one projection.
Matrix4x4 Projection() {
  Matrix4x4 m;
  m.SetPerspective(60.0f, static_cast<float>(kWidth) / kHeight, 1.0f, 100.0f);
  return m;
}

// Pixel coordinates of a camera-space point by the test's own projection.
std::array<double, 2> ToPixels(const Matrix4x4& projection, const Vector3& p) {
  // Only x, y and w are needed. The division by w gives -1 to 1 across the view, which is mapped
  // to 0 to 80 and 0 to 48. The y axis is not flipped, because the frame's rows also start at the
  // bottom.
  const float* m = projection.m;
  const double cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
  const double cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
  const double cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
  return {(cx / cw + 1.0) * 0.5 * kWidth, (cy / cw + 1.0) * 0.5 * kHeight};
}

// Signed distance in pixels of (x, y) inside the convex projected quad: the
// smallest distance to its edges, positive inside.
double InsideDistance(const std::array<std::array<double, 2>, 4>& q, double x, double y) {
  // Twice the signed area by the shoelace sum. Its sign gives the winding, which is not fixed: a
  // quad lying in the particles' space may be seen from either face. Multiplying by it makes the
  // inside positive in both cases.
  double area = 0;
  for (int k = 0; k < 4; ++k) area += q[k][0] * q[(k + 1) % 4][1] - q[(k + 1) % 4][0] * q[k][1];
  const double orientation = area >= 0 ? 1.0 : -1.0;
  double best = 1e30;
  for (int k = 0; k < 4; ++k) {
    const auto& a = q[k];
    const auto& b = q[(k + 1) % 4];
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double length = std::hypot(ex, ey);
    if (length < 1e-9) continue;  // a collapsed edge bounds nothing
    // The cross product of the edge and the vector to the point, divided by the edge length, is
    // the distance to the edge's line. In a square from (0, 0) to (10, 10) the point (3, 5) has
    // distances 5, 7, 5 and 3, so the result is 3.
    const double d = orientation * (ex * (y - a[1]) - ey * (x - a[0])) / length;
    best = std::min(best, d);
  }
  return best;
}

// Builds the setup without a renderer component. A length scale of 1 and a velocity scale of 0
// make a stretched quad as long as the particle's size, whatever its speed. The limit of 1000 is
// far above the sizes used here, so it does not shorten a quad.
EmitterQuadSetup SetupFor(int32_t mode, const Matrix4x4& toCamera) {
  EmitterQuadSetup s;
  s.toCamera = toCamera;
  s.mode = mode;
  s.lengthScale = 1.0f;
  s.velocityScale = 0.0f;
  SetEmitterSizeLimit(true, 1000.0f, 1.0f, 1.0f, s);
  if (mode == kEmitterVerticalBillboard) {
    s.up = Vector3(0, 1, 0);
    // The camera's forward in the particles' space: the inverse rotation of
    // (0, 0, 1), the third row of the rotation.
    const Vector3 forward(s.toCamera.m[2], s.toCamera.m[6], s.toCamera.m[10]);
    // For ParticleToCamera the forward is (0, 0.866, 0.5), and (0, 1, 0) x forward = (0.5, 0, 0),
    // which normalises to (1, 0, 0).
    s.right = NormalizeVector3Safe(Cross(s.up, forward), Vector3(1, 0, 0));
  }
  // Red and blue must be written in the order the device reads them, or the colour checks would
  // see them exchanged. DrawOnOpenGL calls this after it has installed its device.
  s.colorsAsBgra = GetGraphicsCapabilities().bgraVertexColors != 0;
  return s;
}

// Draws `particles` in `mode` on a fresh device and reads the frame back.
// The 2 x 2 sheet's tiles: frame 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right.
const uint8_t kTileColors[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};

// Does the whole life of a device in one call: create, draw, read back, tear down. The expected
// corners come from a second run of the quad writer with the same setup and array, so this checks
// the path from vertices to pixels, while the corner geometry has its own tests in
// EmitterRendererTests.cpp.
Frame DrawOnOpenGL(bool queued, int32_t mode, std::vector<LegacyParticle> particles, bool translucent,
                   const Matrix4x4& toCamera, bool sheet = false) {
  Frame frame;
  // Kept so that the service in place before the call can be put back at the end.
  const GlWindowContextService* savedContext = GetGlWindowContextService();
  InstallOpenGLDeviceServices();
  RenderDevice* real = CreateOpenGLRenderDevice();
  EXPECT_NE(real, nullptr);
  // The ASSERT macros need a function that returns void, so a failure is recorded with EXPECT and
  // an empty frame goes back to the caller.
  if (real == nullptr) return frame;
  // From here on the calls go through `device`, so the direct and the queued run follow the same
  // sequence.
  RenderDevice* device = queued ? WrapInQueuedRenderDevice(real, true) : real;
  EXPECT_NE(device, nullptr);
  if (device == nullptr) return frame;
  SetRenderDevice(device);
  RenderDevice& d = *device;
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
  const Matrix4x4 projection = Projection();
  d.SetProjectionMatrix(projection.m);
  // The quad writer already applies toCamera and gives camera-space corners. The view and world
  // matrices must stay identity, or the corners would be transformed twice.
  d.SetViewMatrix(kIdentity);
  d.SetWorldMatrix(kIdentity);
  BlendStateDesc blend = {};
  // Opaque drawing replaces what is there, so a covered pixel holds exactly the particle's colour.
  // Translucent drawing weighs the new colour by its alpha and the old one by the rest, which
  // makes the result depend on the order.
  blend.sourceBlend = blend.sourceBlendAlpha = translucent ? kBlendSourceAlpha : kBlendOne;
  blend.destinationBlend = blend.destinationBlendAlpha = translucent ? kBlendOneMinusSourceAlpha : kBlendZero;
  blend.colorWriteMask = translucent ? 7 : 15;
  d.SetBlendState(d.CreateBlendState(&blend), 0.0f);
  DepthStateDesc depthDesc = {};
  // Without a depth comparison the drawing order alone decides what ends on top, and that order is
  // what the sorted test looks at.
  depthDesc.compareFunction = kCompareOff;
  d.SetDepthState(d.CreateDepthState(&depthDesc));
  RasterStateDesc raster = {};
  d.SetRasterState(d.CreateRasterState(&raster));
  d.TurnOffFog();
  d.SetLightingState(false, false, 0);
  const float black[4] = {0, 0, 0, 0};
  d.Clear(kClearColor | kClearDepth | kClearStencil, black, 1.0f, 0);
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  layout.Bind(kChannelColor, kBatchSlotColor);
  PassChannelSet channels;
  channels.flags = 0;
  // The channel set holds the address of the layout, so the layout must outlive the draw, and the
  // texture coordinate bound further down for a sheet is still seen through it.
  channels.drawContext = &layout;

  EmitterQuadSetup setup = SetupFor(mode, toCamera);
  std::vector<UvRect> rects;
  int32_t texture = 0;
  TextureCombinerHandle combiners = nullptr;
  if (sheet) {
    EXPECT_TRUE(BuildSheetRects(2, 2, rects));
    // The setup borrows the table, so `rects` must stay alive and unchanged until both the draw
    // and the second quad write are done.
    setup.rects = rects.data();
    setup.rectCount = static_cast<uint32_t>(rects.size());
    setup.frameCount = 4;  // one play of the sheet over a life
    // Texel rows from the bottom: the top tiles (0, 1) are row 1.
    uint8_t texels[16];
    std::memcpy(texels + 0, kTileColors[2], 4);
    std::memcpy(texels + 4, kTileColors[3], 4);
    // Rectangle 0 of a 2 x 2 sheet starts at u 0, v 0.5, which is the upper texel row, bytes 8 to
    // 11. Frame 0 therefore samples this colour.
    std::memcpy(texels + 8, kTileColors[0], 4);
    std::memcpy(texels + 12, kTileColors[1], 4);
    d.CreateTextureId(&texture);
    d.LoadTexture2DData(texture, 2, texels, 16, 2, 2, 4, 1, 1, 0, 0, 0);
    d.ApplySamplerSettings(texture, 2, 0, 1, 1, false, nullptr);
    TextureCombinerStage stage;
    d.CreateTextureCombiners(&combiners, 1, &stage, nullptr, false, false);
    d.SetTexture(0, 0, -1, texture, 2, kDefaultMipBias);
    d.SetTexCoordTransform(0, 2, 0, true, kIdentity);
    layout.Bind(kChannelTexCoord0, kBatchSlotTexUnit0);
  }
  LegacyParticleArray array{kLegacyAllocationLabel};
  EXPECT_TRUE(array.Reserve(static_cast<uint32_t>(particles.size())));
  for (const LegacyParticle& p : particles) array.PushBack(p);
  // The draw call takes the array as it stands, so the caller has to sort first. The sort works in
  // place, and the colours and corners collected below are therefore in drawn order.
  if (mode == kEmitterSortedBillboard) SortParticlesByDepth(setup.toCamera, array);
  EXPECT_EQ(DrawEmitterQuads(setup, array.begin(), array.Size(), &channels, nullptr), array.Size());
  std::vector<EmitterQuadVertex> written(4 * array.Size());
  WriteEmitterQuads(setup, array.begin(), array.Size(), written.data());
  for (uint32_t i = 0; i < array.Size(); ++i) frame.colors.push_back(array[i].color);
  for (uint32_t i = 0; i < array.Size(); ++i)
    frame.corners.push_back({written[4 * i].position, written[4 * i + 1].position, written[4 * i + 2].position,
                             written[4 * i + 3].position});
  if (sheet) {
    // The texture is taken off its unit before the combiners and, after the frame, the texture
    // itself are destroyed.
    d.SetTexture(0, 0, -1, 0, 2, kDefaultMipBias);
    d.DestroyTextureCombiners(&combiners);
  }
  d.EndFrame();
  // The read-back writes straight into this memory, so the full 80 x 48 x 4 = 15360 bytes must
  // exist before the call.
  frame.pixels.assign(static_cast<size_t>(kWidth * kHeight * 4), 0);
  EXPECT_TRUE(d.CopyPixelsToImage(0, 0, kWidth, kHeight, reinterpret_cast<ImageReference*>(frame.pixels.data())));
  if (texture != 0) d.ReleaseTexture(texture);
  // The teardown order matters: the surfaces are unbound before they are destroyed, and the global
  // device pointer is cleared before the device goes, so that it does not point to a destroyed
  // object.
  d.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  d.DestroyTargetSurface(&color);
  d.DestroyTargetSurface(&depth);
  SetRenderDevice(nullptr);
  device->Destroy(true);
  // Direct threading is set after either kind of run, so the next call starts from the same mode.
  SetRenderThreadingMode(kThreadingDirect);
  SetGlWindowContextService(savedContext);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return frame;
}

std::vector<LegacyParticle> FiveParticles() {
  std::vector<LegacyParticle> out;
  for (const Placed& placed : kFive) {
    LegacyParticle p{};
    p.position = placed.position;
    // With a length scale of 1 the stretch factor is size / speed, for example 2 / 2 = 1 for the
    // first particle, and the quad reaches 1 x (2, 0, 0), two units along x.
    p.velocity = Vector3(2.0f, 0.0f, 0.0f);  // the stretched modes reach one size along x
    p.size = placed.size;
    p.energy = p.startEnergy = 1.0f;
    p.color = placed.color;
    out.push_back(p);
  }
  return out;
}

const uint8_t* PixelAt(const Frame& f, int32_t x, int32_t y) {
  // Four bytes a pixel, row 0 at the bottom: pixel (2, 1) starts at (80 + 2) x 4 = 328. The
  // coordinates must lie within the frame, as nothing checks them here.
  return &f.pixels[static_cast<size_t>((y * kWidth + x) * 4)];
}

struct ModeCase {
  const char* name;
  int32_t mode;
};
class EmitterPixels : public ::testing::TestWithParam<ModeCase> {};

TEST_P(EmitterPixels, FiveParticlesCoverTheirProjectedCornersInTheirColoursOnBothDevices) {
  const int32_t mode = GetParam().mode;
  const Frame direct = DrawOnOpenGL(false, mode, FiveParticles(), false, ParticleToCamera());
  ASSERT_EQ(direct.pixels.size(), static_cast<size_t>(kWidth * kHeight * 4));
  ASSERT_EQ(direct.corners.size(), 5u);
  const Matrix4x4 projection = Projection();
  std::vector<std::array<std::array<double, 2>, 4>> screen;
  for (const auto& c : direct.corners)
    screen.push_back({ToPixels(projection, c[0]), ToPixels(projection, c[1]), ToPixels(projection, c[2]),
                      ToPixels(projection, c[3])});
  int32_t inside = 0, outside = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      // A pixel is judged by its centre. Deep inside one quad and near no other, it must have that
      // particle's colour; more than a pixel outside them all, it must be black. The band of one
      // pixel on both sides of an edge is left out, since rounding decides there, and so are
      // pixels near two quads, where the order would matter.
      int32_t deepIn = -1, near = 0;
      for (size_t i = 0; i < screen.size(); ++i) {
        const double d = InsideDistance(screen[i], x + 0.5, y + 0.5);
        if (d > 1.0) deepIn = static_cast<int32_t>(i);
        if (d > -1.0) ++near;
      }
      const uint8_t* got = PixelAt(direct, x, y);
      if (deepIn >= 0 && near == 1) {
        const ColorRGBA32 want = direct.colors[static_cast<size_t>(deepIn)];
        ASSERT_NEAR(got[0], want.r, 2) << x << ", " << y << " particle " << deepIn;
        ASSERT_NEAR(got[1], want.g, 2) << x << ", " << y << " particle " << deepIn;
        ASSERT_NEAR(got[2], want.b, 2) << x << ", " << y << " particle " << deepIn;
        ++inside;
      } else if (near == 0) {
        ASSERT_EQ(got[0] + got[1] + got[2], 0) << x << ", " << y << " is background";
        ++outside;
      }
    }
  }
  // These counts keep the test from passing on nothing: a blank frame or quads off the screen
  // would leave no inside pixels to compare.
  EXPECT_GE(inside, 25) << "the quads cover pixels";
  EXPECT_GE(outside, kWidth * kHeight / 2);
  const Frame queued = DrawOnOpenGL(true, mode, FiveParticles(), false, ParticleToCamera());
  EXPECT_EQ(queued.pixels, direct.pixels) << "the queued device draws the same bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EmitterPixels,
    ::testing::Values(ModeCase{"Billboard", kEmitterBillboard}, ModeCase{"Stretched", kEmitterStretched},
                      ModeCase{"SortedBillboard", kEmitterSortedBillboard},
                      ModeCase{"StretchedTail", kEmitterStretchedTail},
                      ModeCase{"Horizontal", kEmitterHorizontalBillboard},
                      ModeCase{"Vertical", kEmitterVerticalBillboard}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(EmitterPixelsSorted, TwoOverlappingTranslucentParticlesBlendFarFirstWhenSorted) {
  // Listed near (red) before far (blue): unsorted, blue would end on top.
  std::vector<LegacyParticle> two(2);
  for (int i = 0; i < 2; ++i) {
    // In camera space a smaller z is farther away, so -9 lies behind -6 and an increasing depth
    // sort moves the blue particle to the front of the list.
    two[i].position = Vector3(0.3f, -0.2f, i == 0 ? -6.0f : -9.0f);
    two[i].size = 3.0f;
    two[i].energy = two[i].startEnergy = 1.0f;
    two[i].color = i == 0 ? ColorRGBA32(255, 0, 0, 128) : ColorRGBA32(0, 0, 255, 128);
  }
  struct Row {
    int32_t mode;
    int32_t red, blue;  // half of each over black, then half of the last drawn over that
  };
  // An alpha of 128 is about one half. Sorted, blue gives 128 over black, then red gives 128 and
  // halves the blue to 64. Unsorted, red is drawn first and the two values change places.
  for (const Row row : {Row{kEmitterSortedBillboard, 128, 64}, Row{kEmitterBillboard, 64, 128}}) {
    const Frame f = DrawOnOpenGL(false, row.mode, two, true, Matrix4x4::Identity());
    ASSERT_FALSE(f.pixels.empty());
    const Matrix4x4 projection = Projection();
    // The middle of the far quad. The ray to it crosses z = -6 at about (0.2, -0.13), well inside
    // the near quad too, so both particles cover this pixel.
    const auto centre = ToPixels(projection, Vector3(0.3f, -0.2f, -9.0f));
    const uint8_t* got = PixelAt(f, static_cast<int32_t>(centre[0]), static_cast<int32_t>(centre[1]));
    EXPECT_NEAR(got[0], row.red, 3) << row.mode;
    EXPECT_NEAR(got[1], 0, 3) << row.mode;
    EXPECT_NEAR(got[2], row.blue, 3) << row.mode;
  }
}

TEST(EmitterPixelsSheet, EachParticleShowsTheTileItsShareOfLifeSelectsOnBothDevices) {
  // Energy over start energy 1, 0.7, 0.45, 0.2: frames trunc((1 - e) x 4)
  // = 0, 1, 2, 3.
  const float shares[4] = {1.0f, 0.7f, 0.45f, 0.2f};
  std::vector<LegacyParticle> four(4);
  for (int i = 0; i < 4; ++i) {
    four[i].position = Vector3(-3.0f + 2.0f * static_cast<float>(i), i % 2 == 0 ? 1.0f : -1.0f, -10.0f);
    four[i].size = 1.6f;
    four[i].startEnergy = 2.0f;
    // The start energy is 2 and not 1, so that a frame taken from the energy instead of the share
    // would show. For the third particle the energy is 0.9 and the share 0.45, which gives frame
    // 2, while 0.9 itself would give frame 0.
    four[i].energy = 2.0f * shares[i];
    // White leaves the tile's colour unchanged where the two are multiplied.
    four[i].color = ColorRGBA32(255, 255, 255, 255);
  }
  const Frame direct = DrawOnOpenGL(false, kEmitterBillboard, four, false, Matrix4x4::Identity(), true);
  ASSERT_EQ(direct.pixels.size(), static_cast<size_t>(kWidth * kHeight * 4));
  const Matrix4x4 projection = Projection();
  for (int i = 0; i < 4; ++i) {
    const auto centre = ToPixels(projection, four[i].position);
    // A 3 x 3 block of pixels around the centre, well inside the quad.
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const uint8_t* got = PixelAt(direct, static_cast<int32_t>(centre[0]) + dx, static_cast<int32_t>(centre[1]) + dy);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[k], kTileColors[i][k], 2) << "particle " << i << " channel " << k;
      }
  }
  const Frame queued = DrawOnOpenGL(true, kEmitterBillboard, four, false, Matrix4x4::Identity(), true);
  EXPECT_EQ(queued.pixels, direct.pixels);
}

}  // namespace
}  // namespace orrery::emitter_pixel_tests
