// Particles on screen through the desktop OpenGL device on Mesa, into an
// 80 x 48 render texture under a perspective camera: billboards cover the
// pixels the test's own projection of their corners gives and show their
// start colour tinted by the lifetime gradient at their age.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "ParticleEffectTestSupport.h"
#include "app/display/OpenGLDeviceServices.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/render/ParticleQuadDrawing.h"
#include "particles/render/ParticleRenderValues.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderDeviceTypes.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexBatchLayout.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery::particle_pixel_tests {
namespace {

// Draws particles into a small offscreen target and compares the pixels read back with positions
// and colours worked out on the CPU. The fixture makes the device current, binds the target and
// sets states that let vertex colours reach it unchanged. Each test then fills a particle buffer
// and its render values, computes a draw setup, draws through the shared channel set and reads the
// target. Expected positions come from the same projection matrix the device was given, so the two
// must stay in step. The render values have to be filled before the draw, and reordered together
// with the buffer when it is sorted.
constexpr int32_t kWidth = 80;
constexpr int32_t kHeight = 48;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

using Rgba = std::array<int32_t, 4>;

class ParticlePixels : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context service is process-wide, so the current one is kept before the OpenGL services
    // are installed, and TearDown puts it back for later tests.
    savedContext_ = GetGlWindowContextService();
    InstallOpenGLDeviceServices();
    device_ = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
    // A fatal failure here skips the test body, but GoogleTest still runs TearDown, which is why
    // that method checks the device for null.
    ASSERT_NE(device_, nullptr);
    SetRenderDevice(device_);
    device_->CreateTextureId(&colorTexture_);
    int32_t unused = 0;
    device_->CreateTextureId(&unused);
    ASSERT_NE(device_->CreateColorTargetSurface(&color_, colorTexture_, kWidth, kHeight, 1, 0, 2, 0), nullptr);
    ASSERT_NE(device_->CreateDepthTargetSurface(&depth_, 0, kWidth, kHeight, 2, 0), nullptr);
    device_->BindTargetSurfacesSimple(1, &color_, depth_, 0);
    device_->SetViewport(0, 0, kWidth, kHeight);
    // The aspect ratio is that of the target, and the same matrix goes to the device and to
    // ToPixels. With a separate copy the expected corners could drift from the drawn ones.
    projection_.SetPerspective(60.0f, static_cast<float>(kWidth) / kHeight, 1.0f, 100.0f);
    device_->SetProjectionMatrix(projection_.m);
    device_->SetViewMatrix(kIdentity);
    device_->SetWorldMatrix(kIdentity);
    BlendStateDesc blend = {};
    // Source times one plus destination times zero stores the fragment as it is, so a pixel can be
    // compared directly with the particle's own colour. Write mask 15 includes alpha, which tells
    // a covered pixel (255) from the background (0).
    blend.sourceBlend = blend.sourceBlendAlpha = kBlendOne;
    blend.destinationBlend = blend.destinationBlendAlpha = kBlendZero;
    blend.colorWriteMask = 15;
    device_->SetBlendState(device_->CreateBlendState(&blend), 0.0f);
    DepthStateDesc depthDesc = {};
    // Without a depth comparison, draw order alone decides which particle ends on top. The
    // blending test depends on this.
    depthDesc.compareFunction = kCompareOff;
    device_->SetDepthState(device_->CreateDepthState(&depthDesc));
    RasterStateDesc raster = {};
    device_->SetRasterState(device_->CreateRasterState(&raster));
    device_->TurnOffFog();
    device_->SetLightingState(false, false, 0);
    const float black[4] = {0, 0, 0, 0};
    device_->Clear(kClearColor | kClearDepth | kClearStencil, black, 1.0f, 0);
    layout_.Bind(kChannelPosition, kBatchSlotPosition);
    layout_.Bind(kChannelColor, kBatchSlotColor);
    channels_.flags = 0;
    channels_.drawContext = &layout_;
  }
  void TearDown() override {
    // The order matters: the effect goes while the device is still current, the targets are
    // unbound before they are destroyed, and the global device pointer is cleared before the
    // object behind it is destroyed.
    if (effect_ != nullptr) particle_test::DestroyEffectEntity(effect_);
    if (device_ != nullptr) {
      device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
      device_->DestroyTargetSurface(&color_);
      device_->DestroyTargetSurface(&depth_);
      SetRenderDevice(nullptr);
      device_->Destroy(true);
    }
    SetGlWindowContextService(savedContext_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  Rgba ReadPixel(int32_t x, int32_t y) {
    // The buffer starts at zero, so a failed read returns the background colour. The expectation
    // on the read itself records the failure in that case.
    uint8_t pixel[4] = {};
    EXPECT_TRUE(device_->ReadPixelsRgba(x, y, 1, 1, pixel));
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
  }

  // The pixel coordinates of a view-space point, by the test's own
  // projection and viewport transform (y up, as the target is read).
  std::array<double, 2> ToPixels(const Vector3& p) const {
    // The matrix is column-major, so m[0], m[4], m[8] and m[12] form the first row. After the
    // division by w, -1 to 1 maps to 0 to 80 across and 0 to 48 up; a point on the view axis lands
    // at (40, 24).
    const float* m = projection_.m;
    const double cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const double cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const double cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    return {(cx / cw + 1.0) * 0.5 * kWidth, (cy / cw + 1.0) * 0.5 * kHeight};
  }

  const GlWindowContextService* savedContext_ = nullptr;
  OpenGLRenderDevice* device_ = nullptr;
  int32_t colorTexture_ = 0;
  TargetSurfaceHandle color_ = nullptr;
  TargetSurfaceHandle depth_ = nullptr;
  Matrix4x4 projection_;
  VertexBatchLayout layout_;
  PassChannelSet channels_;
  ParticleEffectComponent* effect_ = nullptr;
};

::testing::AssertionResult Near(const Rgba& got, const Rgba& want, int32_t tolerance) {
  // Channels are compared one by one and a difference equal to the tolerance still passes. The
  // first channel beyond it ends the loop with both whole colours in the message.
  for (int i = 0; i < 4; ++i)
    if (std::abs(got[i] - want[i]) > tolerance)
      return ::testing::AssertionFailure() << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3]
                                           << "), want (" << want[0] << ", " << want[1] << ", " << want[2] << ", "
                                           << want[3] << ")";
  return ::testing::AssertionSuccess();
}

TEST_F(ParticlePixels, ThreeBillboardsCoverTheirProjectedCornersInTheirTintedColours) {
  effect_ = particle_test::MakeEffectEntity("OnScreen");
  ColorGradient g;
  // Black at 0 to white at 1 makes the gradient's value equal to the age fraction, so age 0.25
  // multiplies red, green and blue by 0.25. Both alpha keys are 1, which leaves alpha alone.
  const GradientColorKey keys[] = {{ColorRGBA{0, 0, 0, 1}, 0.0f}, {ColorRGBA{1, 1, 1, 1}, 1.0f}};
  const GradientAlphaKey alphas[] = {{1.0f, 0.0f}, {1.0f, 1.0f}};
  g.SetKeys(keys, 2, alphas, 2);
  effect_->lifetimeColor.enabled = true;
  effect_->lifetimeColor.gradient.valueKind = kGradientOverTime;
  effect_->lifetimeColor.gradient.maxGradient = g;

  struct Particle {
    Vector3 position;
    float size;
    float age;
    Rgba start;
  };
  // The squares must not overlap, since each is checked for its own colour only. Horizontal
  // position over depth runs from -0.5 to -0.25, from -0.1 to 0.2 and from about 0.23 to 0.44, so
  // they stay apart on screen.
  const Particle particles[] = {{Vector3(-3.0f, 1.0f, -8.0f), 2.0f, 0.25f, {255, 40, 0, 255}},
                                {Vector3(0.5f, -1.5f, -10.0f), 3.0f, 0.5f, {0, 255, 120, 255}},
                                {Vector3(4.0f, 1.5f, -12.0f), 2.5f, 0.75f, {60, 0, 255, 255}}};
  ParticleBuffer buffer;
  ASSERT_TRUE(buffer.Resize(3));
  for (uint32_t i = 0; i < 3; ++i) {
    const Particle& p = particles[i];
    buffer.position[i] = p.position;
    buffer.velocity[i] = Vector3(0, 0, 0);
    buffer.animatedVelocity[i] = Vector3(0, 0, 0);
    buffer.rotation[i] = 0.0f;
    buffer.size[i] = p.size;
    buffer.color[i] = ColorRGBA32(static_cast<uint8_t>(p.start[0]), static_cast<uint8_t>(p.start[1]),
                                  static_cast<uint8_t>(p.start[2]), 255);
    buffer.randomSeed[i] = i;
    buffer.startLifetime[i] = 2.0f;
    // This is the time left, not the time lived: age 0.25 of a 2 second life leaves 1.5 seconds.
    buffer.lifetime[i] = 2.0f * (1.0f - p.age);
  }
  ParticleRenderValues values;
  ASSERT_TRUE(values.Reserve(3));
  // Fills sizes and tinted colours from the effect's modules. The last argument follows the
  // device's capability, so that the colour bytes are in the order its vertex format reads.
  ComputeRenderValues(*effect_, buffer, values, 0, 3, GetGraphicsCapabilities().bgraVertexColors != 0);
  ParticleDrawSetup setup;
  ComputeQuadSetup(Matrix4x4::Identity(), kRenderBillboard, 1.0f, 1, 1, setup);
  // A limit of 1000 is far above the largest size, 3, so no square is shrunk and the projected
  // corners hold.
  SetSizeLimit(true, 1000.0f, 1.0f, 1.0f, setup);
  ASSERT_EQ(WriteAndDrawQuads(setup, Matrix4x4::Identity(), Matrix4x4::Identity(), buffer, values, 0, 3, &channels_,
                              nullptr),
            3u);

  for (const Particle& p : particles) {
    const float h = 0.5f * p.size;
    // A billboard without rotation faces the camera at one depth, so its lower left and upper
    // right corners bound the whole square on screen.
    const auto low = ToPixels(p.position + Vector3(-h, -h, 0));
    const auto high = ToPixels(p.position + Vector3(h, h, 0));
    // Start colour x the gradient at the particle's age, within one step.
    const Rgba tinted = {static_cast<int32_t>(p.start[0] * p.age), static_cast<int32_t>(p.start[1] * p.age),
                         static_cast<int32_t>(p.start[2] * p.age), 255};
    // Inside: every pixel whose centre is at least one pixel inside the square.
    int32_t inside = 0;
    // The one pixel margin keeps rasterisation rounding at the edges out of the check. An edge at
    // 19.2 starts the loop at pixel 21, and an edge at 29.6 ends it at pixel 28, whose centre is
    // 28.5.
    for (int32_t y = static_cast<int32_t>(std::ceil(low[1] + 1.0)); y + 0.5 < high[1] - 1.0; ++y)
      for (int32_t x = static_cast<int32_t>(std::ceil(low[0] + 1.0)); x + 0.5 < high[0] - 1.0; ++x, ++inside)
        ASSERT_TRUE(Near(ReadPixel(x, y), tinted, 2)) << "inside at " << x << ", " << y;
    // If the projection gave an empty or tiny square, the loops above would pass without reading
    // anything; this lower bound prevents that.
    EXPECT_GE(inside, 25) << "the square covers more than a few pixels";
    // Outside: a pixel more than one pixel beyond each edge, at mid-height
    // and mid-width, is the background.
    const int32_t midX = static_cast<int32_t>((low[0] + high[0]) / 2);
    const int32_t midY = static_cast<int32_t>((low[1] + high[1]) / 2);
    const Rgba background = {0, 0, 0, 0};
    // For a left edge at 19.2 this reads pixel 17, which ends at 18 and so stays clear of the
    // edge. Tolerance 0 is possible because nothing but the clear wrote there.
    EXPECT_TRUE(Near(ReadPixel(static_cast<int32_t>(std::floor(low[0] - 2.0)), midY), background, 0)) << "left";
    EXPECT_TRUE(Near(ReadPixel(static_cast<int32_t>(std::ceil(high[0] + 1.0)), midY), background, 0)) << "right";
    EXPECT_TRUE(Near(ReadPixel(midX, static_cast<int32_t>(std::floor(low[1] - 2.0))), background, 0)) << "below";
    EXPECT_TRUE(Near(ReadPixel(midX, static_cast<int32_t>(std::ceil(high[1] + 1.0))), background, 0)) << "above";
  }
}

TEST_F(ParticlePixels, StretchedParticlesLengthOnScreenFollowsTheirSpeed) {
  ParticleBuffer buffer;
  ParticleRenderValues values;
  ASSERT_TRUE(buffer.Resize(2));
  ASSERT_TRUE(values.Reserve(2));
  const float speeds[] = {3.0f, 6.0f};
  for (uint32_t i = 0; i < 2; ++i) {
    // Both particles are at the same depth and 3 units apart vertically while only 1 wide, so each
    // pixel row crosses just one of them.
    buffer.position[i] = Vector3(-1.0f, i == 0 ? 1.5f : -1.5f, -10.0f);
    buffer.velocity[i] = Vector3(speeds[i], 0, 0);
    buffer.animatedVelocity[i] = Vector3(0, 0, 0);
    buffer.rotation[i] = 0.0f;
    // Render values are written directly here, with no effect involved. White reads the same in
    // either colour byte order.
    values.sizes[i] = 1.0f;
    values.colors[i] = ColorRGBA32(255, 255, 255, 255);
  }
  ParticleDrawSetup setup;
  ComputeQuadSetup(Matrix4x4::Identity(), kRenderStretched, 1.0f, 1, 1, setup);
  SetSizeLimit(true, 1000.0f, 1.0f, 1.0f, setup);
  setup.lengthStretch = 1.0f;
  setup.speedStretch = 0.5f;
  ASSERT_EQ(WriteAndDrawQuads(setup, Matrix4x4::Identity(), Matrix4x4::Identity(), buffer, values, 0, 2, &channels_,
                              nullptr),
            2u);
  for (uint32_t i = 0; i < 2; ++i) {
    // Head at the particle, tail behind it: size x 1 + 0.5 x speed long.
    const float length = 1.0f + 0.5f * speeds[i];
    const auto head = ToPixels(buffer.position[i]);
    // The quad trails against the velocity, which points to +x, so the tail is to the left. Speed
    // 3 gives a length of 2.5 and speed 6 gives 4.
    const auto tail = ToPixels(buffer.position[i] - Vector3(length, 0, 0));
    const int32_t row = static_cast<int32_t>(head[1]);
    int32_t lit = 0;
    // The row runs through the middle of the quad, so counting its bright pixels measures the
    // length on screen. The edges may round by a pixel, hence the tolerance of 1 below.
    for (int32_t x = 0; x < kWidth; ++x) lit += ReadPixel(x, row)[0] > 128 ? 1 : 0;
    EXPECT_NEAR(lit, head[0] - tail[0], 1.0) << "speed " << speeds[i];
  }
}

TEST_F(ParticlePixels, TwoOverlappingTranslucentParticlesBlendInTheirSortedOrder) {
  BlendStateDesc blend = {};
  blend.sourceBlend = blend.sourceBlendAlpha = kBlendSourceAlpha;
  blend.destinationBlend = blend.destinationBlendAlpha = kBlendOneMinusSourceAlpha;
  // Mask 7 leaves alpha unwritten, so the target keeps the cleared alpha of 0 and only the colour
  // channels show the blending.
  blend.colorWriteMask = 7;
  device_->SetBlendState(device_->CreateBlendState(&blend), 0.0f);
  // Listed near (red) before far (blue): unsorted, blue would end on top.
  for (int32_t sortMode : {static_cast<int32_t>(kSortNone), static_cast<int32_t>(kSortByDepth)}) {
    const float black[4] = {0, 0, 0, 0};
    // Each sort mode needs a black target, or the second pass would blend over the result of the
    // first.
    device_->Clear(kClearColor | kClearDepth | kClearStencil, black, 1.0f, 0);
    ParticleBuffer buffer;
    ParticleRenderValues values;
    ASSERT_TRUE(buffer.Resize(2));
    ASSERT_TRUE(values.Reserve(2));
    for (uint32_t i = 0; i < 2; ++i) {
      buffer.position[i] = Vector3(0.0f, 0.0f, i == 0 ? -6.0f : -9.0f);
      buffer.velocity[i] = buffer.animatedVelocity[i] = Vector3(0, 0, 0);
      buffer.rotation[i] = 0.0f;
      buffer.startLifetime[i] = buffer.lifetime[i] = 1.0f;
      buffer.color[i] = i == 0 ? ColorRGBA32(255, 0, 0, 128) : ColorRGBA32(0, 0, 255, 128);
      buffer.size[i] = 3.0f;
      values.sizes[i] = 3.0f;
      // The draw takes its colours from the render values, so these have to match the buffer
      // before the sort and move with it afterwards.
      values.colors[i] = buffer.color[i];
    }
    SortParticles(Matrix4x4::Identity(), buffer, sortMode, &values);
    ParticleDrawSetup setup;
    ComputeQuadSetup(Matrix4x4::Identity(), kRenderBillboard, 1.0f, 1, 1, setup);
    SetSizeLimit(true, 1000.0f, 1.0f, 1.0f, setup);
    ASSERT_EQ(WriteAndDrawQuads(setup, Matrix4x4::Identity(), Matrix4x4::Identity(), buffer, values, 0, 2,
                                &channels_, nullptr),
              2u);
    // One half of each over black, then one half of the last drawn over that.
    const Rgba farFirst = {128, 0, 64, 0};
    // Unsorted, red is drawn first and leaves 128. Blue at about half alpha then halves that to 64
    // and adds 128 of its own.
    const Rgba nearFirst = {64, 0, 128, 0};
    // Both squares are centred on the view axis, so the middle pixel is covered by both.
    const Rgba got = ReadPixel(kWidth / 2, kHeight / 2);
    EXPECT_TRUE(Near({got[0], got[1], got[2], 0}, sortMode == kSortByDepth ? farFirst : nearFirst, 3)) << sortMode;
  }
}

}  // namespace
}  // namespace orrery::particle_pixel_tests
