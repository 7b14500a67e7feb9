// Particle renderers on screen: an effect's renderer draws through its
// render-queue entries (the single and the batched draw) on the desktop
// OpenGL device on Mesa and through the queued device with its render
// thread, into an 80 x 48 render texture under a perspective projection.
// The covered pixels follow the test's own projection of the corners, the
// colours the start colour tinted by the lifetime gradient at each age, a
// stretched particle's length its speed, a tile sheet's tiles the particles'
// ages, two translucent particles blend in the renderer's sort order and
// particles above the screen-size limit are drawn at the limit; both
// devices give the same bytes.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "ParticleEffectTestSupport.h"
#include "app/display/OpenGLDeviceServices.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "mesh/MeshAsset.h"
#include "particles/render/ParticleQuads.h"
#include "particles/render/ParticleRenderComponent.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/CameraServices.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/DrawBatcher.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/TextureCombinerStage.h"
#include "render/device/VertexBatchLayout.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery::particle_renderer_pixel_tests {
namespace {

constexpr int32_t kWidth = 80;
constexpr int32_t kHeight = 48;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

using Rgba = std::array<int32_t, 4>;

struct Frame {
  std::vector<uint8_t> pixels;
  Rgba At(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return {-1, -1, -1, -1};
    const uint8_t* p = &pixels[static_cast<size_t>((y * kWidth + x) * 4)];
    return {p[0], p[1], p[2], p[3]};
  }
};

bool gOrthographic = false;
// World units from the centre to the top edge under the orthographic camera.
constexpr float kOrthoHalfHeight = 4.0f;

Matrix4x4 Projection() {
  Matrix4x4 projection;
  const float aspect = static_cast<float>(kWidth) / kHeight;
  if (gOrthographic) {
    projection.SetOrtho(-aspect * kOrthoHalfHeight, aspect * kOrthoHalfHeight, -kOrthoHalfHeight, kOrthoHalfHeight,
                        0.1f, 100.0f);
  } else {
    projection.SetPerspective(60.0f, aspect, 1.0f, 100.0f);
  }
  return projection;
}

// The pixel coordinates of a view-space point by the test's own projection
// and viewport transform (y up, as the target is read).
std::array<double, 2> ToPixels(const Vector3& p) {
  const Matrix4x4 projection = Projection();
  const float* m = projection.m;
  const double cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
  const double cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
  const double cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
  return {(cx / cw + 1.0) * 0.5 * kWidth, (cy / cw + 1.0) * 0.5 * kHeight};
}

// The 2 x 2 sheet's flat tiles: tile 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right.
const uint8_t kTileColors[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};

struct DrawOptions {
  bool translucent = false;  // source-alpha blending instead of replacing
  bool sheet = false;        // the 2 x 2 tile sheet bound with texture coordinates
};

// Draws a frame on the OpenGL device, directly or through the queue: the
// scene callback gets the pass's channels and draws the renderers.
Frame DrawOnOpenGL(bool queued, const std::function<void(const PassChannelSet&)>& scene,
                   DrawOptions options = {}) {
  const GlWindowContextService* savedContext = GetGlWindowContextService();
  InstallOpenGLDeviceServices();
  Frame frame;
  RenderDevice* real = CreateOpenGLRenderDevice();
  EXPECT_NE(real, nullptr);
  if (real == nullptr) return frame;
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
  d.SetViewMatrix(kIdentity);
  d.SetWorldMatrix(kIdentity);
  BlendStateDesc blend = {};
  blend.sourceBlend = blend.sourceBlendAlpha = options.translucent ? kBlendSourceAlpha : kBlendOne;
  blend.destinationBlend = blend.destinationBlendAlpha = options.translucent ? kBlendOneMinusSourceAlpha : kBlendZero;
  blend.colorWriteMask = options.translucent ? 7 : 15;
  d.SetBlendState(d.CreateBlendState(&blend), 0.0f);
  DepthStateDesc depthDesc = {};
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
  int32_t texture = 0;
  TextureCombinerHandle combiners = nullptr;
  if (options.sheet) {
    // Texel rows from the bottom: the top tiles (0, 1) are the second row.
    uint8_t texels[16];
    std::memcpy(texels + 0, kTileColors[2], 4);
    std::memcpy(texels + 4, kTileColors[3], 4);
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
  PassChannelSet channels;
  channels.flags = kPassAllowsBatching;
  channels.drawContext = &layout;
  scene(channels);
  if (options.sheet) {
    d.SetTexture(0, 0, -1, 0, 2, kDefaultMipBias);
    d.DestroyTextureCombiners(&combiners);
  }
  d.EndFrame();
  frame.pixels.assign(static_cast<size_t>(kWidth * kHeight * 4), 0);
  EXPECT_TRUE(d.CopyPixelsToImage(0, 0, kWidth, kHeight, reinterpret_cast<ImageReference*>(frame.pixels.data())));
  if (texture != 0) d.ReleaseTexture(texture);
  d.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  d.DestroyTargetSurface(&color);
  d.DestroyTargetSurface(&depth);
  SetRenderDevice(nullptr);
  device->Destroy(true);
  SetRenderThreadingMode(kThreadingDirect);
  SetGlWindowContextService(savedContext);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return frame;
}

::testing::AssertionResult Near(const Rgba& got, const Rgba& want, int32_t tolerance) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(got[i] - want[i]) > tolerance)
      return ::testing::AssertionFailure() << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3]
                                           << "), want (" << want[0] << ", " << want[1] << ", " << want[2] << ", "
                                           << want[3] << ")";
  return ::testing::AssertionSuccess();
}

struct Particle {
  Vector3 position;
  Vector3 velocity;
  float size;
  float age;  // 0..1
  Rgba start;
};

// An effect with a renderer holding the particles, in world space at the
// origin (the view is identity: world is view space).
struct DrawnEffect {
  ParticleEffectComponent* effect = nullptr;
  ParticleRenderComponent* renderer = nullptr;

  DrawnEffect(const char* name, const std::vector<Particle>& particles, bool blackToWhiteOverAge) {
    effect = particle_test::MakeEffectEntity(name);
    effect->settings.localSpace = false;
    if (blackToWhiteOverAge) {
      ColorGradient g;
      const GradientColorKey keys[] = {{ColorRGBA{0, 0, 0, 1}, 0.0f}, {ColorRGBA{1, 1, 1, 1}, 1.0f}};
      const GradientAlphaKey alphas[] = {{1.0f, 0.0f}, {1.0f, 1.0f}};
      g.SetKeys(keys, 2, alphas, 2);
      effect->lifetimeColor.enabled = true;
      effect->lifetimeColor.gradient.valueKind = kGradientOverTime;
      effect->lifetimeColor.gradient.maxGradient = g;
    }
    ParticleBuffer& buffer = effect->particles;
    EXPECT_TRUE(buffer.Resize(static_cast<uint32_t>(particles.size())));
    for (uint32_t i = 0; i < particles.size(); ++i) {
      const Particle& p = particles[i];
      buffer.position[i] = p.position;
      buffer.velocity[i] = p.velocity;
      buffer.animatedVelocity[i] = Vector3(0, 0, 0);
      buffer.rotation[i] = 0.0f;
      buffer.size[i] = p.size;
      buffer.color[i] = ColorRGBA32(static_cast<uint8_t>(p.start[0]), static_cast<uint8_t>(p.start[1]),
                                    static_cast<uint8_t>(p.start[2]), static_cast<uint8_t>(p.start[3]));
      buffer.randomSeed[i] = 7u + i;
      buffer.startLifetime[i] = 2.0f;
      buffer.lifetime[i] = 2.0f * (1.0f - p.age);
    }
    renderer = particle_test::AttachNewComponent<ParticleRenderComponent>(effect->GetEntity());
    renderer->OnEntityComponentsChanged();
  }
  ~DrawnEffect() { particle_test::DestroyEffectEntity(effect); }
};

const std::vector<Particle> kBillboards = {
    {Vector3(-3.0f, 1.0f, -8.0f), Vector3(0, 0, 0), 2.0f, 0.25f, {255, 40, 0, 255}},
    {Vector3(0.5f, -1.5f, -10.0f), Vector3(0, 0, 0), 3.0f, 0.5f, {0, 255, 120, 255}},
    {Vector3(4.0f, 1.5f, -12.0f), Vector3(0, 0, 0), 2.5f, 0.75f, {60, 0, 255, 255}}};

// `tintedByAge`: the effect's colours run black to white over age, so a
// particle shows its start colour x its age.
void ExpectBillboards(const Frame& frame, const std::vector<Particle>& particles, bool tintedByAge = true) {
  for (const Particle& p : particles) {
    const float h = 0.5f * p.size;
    const auto low = ToPixels(p.position + Vector3(-h, -h, 0));
    const auto high = ToPixels(p.position + Vector3(h, h, 0));
    const float tint = tintedByAge ? p.age : 1.0f;
    const Rgba tinted = {static_cast<int32_t>(p.start[0] * tint), static_cast<int32_t>(p.start[1] * tint),
                         static_cast<int32_t>(p.start[2] * tint), 255};
    int32_t inside = 0;
    for (int32_t y = static_cast<int32_t>(std::ceil(low[1] + 1.0)); y + 0.5 < high[1] - 1.0; ++y)
      for (int32_t x = static_cast<int32_t>(std::ceil(low[0] + 1.0)); x + 0.5 < high[0] - 1.0; ++x, ++inside)
        ASSERT_TRUE(Near(frame.At(x, y), tinted, 2)) << "inside at " << x << ", " << y;
    EXPECT_GE(inside, 25);
    const int32_t midX = static_cast<int32_t>((low[0] + high[0]) / 2);
    const int32_t midY = static_cast<int32_t>((low[1] + high[1]) / 2);
    const Rgba background = {0, 0, 0, 0};
    EXPECT_TRUE(Near(frame.At(static_cast<int32_t>(std::floor(low[0] - 2.0)), midY), background, 0)) << "left";
    EXPECT_TRUE(Near(frame.At(static_cast<int32_t>(std::ceil(high[0] + 1.0)), midY), background, 0)) << "right";
    EXPECT_TRUE(Near(frame.At(midX, static_cast<int32_t>(std::floor(low[1] - 2.0))), background, 0)) << "below";
    EXPECT_TRUE(Near(frame.At(midX, static_cast<int32_t>(std::ceil(high[1] + 1.0))), background, 0)) << "above";
  }
}

size_t DifferingBytes(const Frame& a, const Frame& b) {
  if (a.pixels.size() != b.pixels.size()) return static_cast<size_t>(-1);
  size_t n = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
  return n;
}

TEST(ParticleRendererPixels, ThreeBillboardsOfARendererCoverTheirProjectedCornersOnBothDevices) {
  Frame frames[2];
  for (bool queued : {false, true}) {
    DrawnEffect drawn("Billboards", kBillboards, true);
    frames[queued] = DrawOnOpenGL(queued, [&](const PassChannelSet& channels) {
      drawn.renderer->GetNode().Render(0, &channels);
    });
    ASSERT_FALSE(frames[queued].pixels.empty());
    ExpectBillboards(frames[queued], kBillboards);
  }
  EXPECT_EQ(DifferingBytes(frames[0], frames[1]), 0u);
}

// Two renderers merged by the render queue's batcher into one draw give the
// pixels of their own draws.
TEST(ParticleRendererPixels, TwoRenderersDrawnInOneBatchShowBothOnBothDevices) {
  InstallParticleRenderHooks();
  const std::vector<Particle> first(kBillboards.begin(), kBillboards.begin() + 2);
  const std::vector<Particle> second(kBillboards.begin() + 2, kBillboards.end());
  Frame frames[2];
  for (bool queued : {false, true}) {
    DrawnEffect a("First", first, true);
    DrawnEffect b("Second", second, true);
    frames[queued] = DrawOnOpenGL(queued, [&](const PassChannelSet& channels) {
      VisibleNodeRecord record;
      DrawBatcher batcher;
      EXPECT_NE(batcher.Add(&a.renderer->GetNode(), 0, &channels, &record, 0), nullptr);
      EXPECT_NE(batcher.Add(&b.renderer->GetNode(), 0, &channels, &record, 0), nullptr);
      batcher.Flush();
    });
    ASSERT_FALSE(frames[queued].pixels.empty());
    ExpectBillboards(frames[queued], kBillboards);
  }
  EXPECT_EQ(DifferingBytes(frames[0], frames[1]), 0u);
  SetParticleBatchDrawHook(nullptr);
}

TEST(ParticleRendererPixels, AStretchedRenderersParticlesAreAsLongAsTheirSpeedOnBothDevices) {
  const float speeds[] = {3.0f, 6.0f};
  const std::vector<Particle> particles = {
      {Vector3(-1.0f, 1.5f, -10.0f), Vector3(speeds[0], 0, 0), 1.0f, 0.0f, {255, 255, 255, 255}},
      {Vector3(-1.0f, -1.5f, -10.0f), Vector3(speeds[1], 0, 0), 1.0f, 0.0f, {255, 255, 255, 255}}};
  Frame frames[2];
  for (bool queued : {false, true}) {
    DrawnEffect drawn("Streaks", particles, false);
    drawn.renderer->renderMode = kRenderStretched;
    drawn.renderer->lengthStretch = 1.0f;
    drawn.renderer->speedStretch = 0.5f;
    drawn.renderer->ValidateSettings();
    frames[queued] = DrawOnOpenGL(queued, [&](const PassChannelSet& channels) {
      drawn.renderer->GetNode().Render(0, &channels);
    });
    ASSERT_FALSE(frames[queued].pixels.empty());
    for (int i = 0; i < 2; ++i) {
      // Head at the particle, tail behind it: size x 1 + 0.5 x speed long.
      const float length = 1.0f + 0.5f * speeds[i];
      const auto head = ToPixels(particles[i].position);
      const auto tail = ToPixels(particles[i].position - Vector3(length, 0, 0));
      const int32_t row = static_cast<int32_t>(head[1]);
      int32_t lit = 0;
      for (int32_t x = 0; x < kWidth; ++x) lit += frames[queued].At(x, row)[0] > 128 ? 1 : 0;
      EXPECT_NEAR(lit, head[0] - tail[0], 1.0) << "speed " << speeds[i] << (queued ? " queued" : " direct");
    }
  }
  EXPECT_EQ(DifferingBytes(frames[0], frames[1]), 0u);
}

// Cube-mesh particles under an orthographic camera: each copy covers the
// silhouette the test projects for its position, size and turn about the
// view axis (a square, or a diamond at an eighth of a turn).
TEST(ParticleRendererPixels, CubeMeshParticlesCoverTheirProjectedSilhouettesOnBothDevices) {
  gOrthographic = true;
  struct MeshParticle {
    Vector3 position;
    float size;
    float rotation;
    Rgba color;
  };
  const float kEighth = 0.78539816f;
  const MeshParticle particles[] = {{Vector3(-4.0f, 1.5f, -10.0f), 2.0f, 0.0f, {255, 60, 0, 255}},
                                    {Vector3(0.5f, -1.0f, -10.0f), 3.0f, kEighth, {0, 200, 255, 255}},
                                    {Vector3(4.5f, 1.0f, -10.0f), 1.5f, 0.0f, {120, 255, 40, 255}}};
  std::vector<Particle> placed;
  for (const MeshParticle& p : particles) placed.push_back({p.position, Vector3(0, 0, 0), p.size, 0.0f, p.color});
  const std::vector<Vector3> corners = {Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, -0.5f, -0.5f),
                                        Vector3(0.5f, 0.5f, -0.5f),   Vector3(-0.5f, 0.5f, -0.5f),
                                        Vector3(-0.5f, -0.5f, 0.5f),  Vector3(0.5f, -0.5f, 0.5f),
                                        Vector3(0.5f, 0.5f, 0.5f),    Vector3(-0.5f, 0.5f, 0.5f)};
  const std::vector<uint16_t> triangles = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                           3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
  Frame frames[2];
  for (bool queued : {false, true}) {
    particle_test::EnsureParticleObjectModel();
    auto* cube = ProduceObjectOfClass<MeshAsset>();
    cube->SetVertices(corners.data(), static_cast<uint32_t>(corners.size()));
    cube->SetSubMeshCount(1);
    ASSERT_TRUE(cube->SetIndices(triangles.data(), static_cast<uint32_t>(triangles.size()), 0, kMeshTriangles,
                                 MeshAsset::kIndices16Bit));
    DrawnEffect drawn("Cubes", placed, false);
    for (uint32_t i = 0; i < 3; ++i) drawn.effect->particles.rotation[i] = particles[i].rotation;
    drawn.renderer->renderMode = kRenderMeshInstance;
    drawn.renderer->meshes[0] = ObjectRef(cube->GetInstanceId());
    drawn.renderer->ValidateSettings();
    drawn.renderer->BuildMeshIndexLists();
    ASSERT_NE(drawn.renderer->resolvedMeshes[0], nullptr);
    frames[queued] = DrawOnOpenGL(queued, [&](const PassChannelSet& channels) {
      drawn.renderer->GetNode().Render(0, &channels);
    });
    ASSERT_FALSE(frames[queued].pixels.empty());
    const Frame& frame = frames[queued];
    for (const MeshParticle& p : particles) {
      const auto centre = ToPixels(p.position);
      const auto right = ToPixels(p.position + Vector3(1, 0, 0));
      const double perUnit = right[0] - centre[0];  // pixels per world unit
      const double half = 0.5 * p.size * perUnit;
      int32_t covered = 0;
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
          const double dx = x + 0.5 - centre[0];
          const double dy = y + 0.5 - centre[1];
          // Distance inside the silhouette's edge, in pixels (negative outside).
          double inside;
          if (p.rotation == 0.0f) {
            inside = half - std::max(std::fabs(dx), std::fabs(dy));
          } else {
            inside = (half * std::sqrt(2.0) - (std::fabs(dx) + std::fabs(dy))) / std::sqrt(2.0);
          }
          if (inside >= 1.0) {
            ++covered;
            ASSERT_TRUE(Near(frame.At(x, y), p.color, 1)) << "inside at " << x << ", " << y;
          } else if (inside <= -1.0 && std::fabs(dx) < 2.5 * half && std::fabs(dy) < 2.5 * half) {
            // Only where no other copy's bounding square (and a pixel more)
            // reaches.
            bool nearOther = false;
            for (const MeshParticle& q : particles) {
              if (&q == &p) continue;
              const auto c = ToPixels(q.position);
              const double reach = 0.5 * q.size * perUnit * std::sqrt(2.0) + 1.0;
              nearOther |= std::fabs(x + 0.5 - c[0]) < reach && std::fabs(y + 0.5 - c[1]) < reach;
            }
            if (!nearOther) {
              ASSERT_TRUE(Near(frame.At(x, y), Rgba{0, 0, 0, 0}, 0)) << "outside at " << x << ", " << y;
            }
          }
        }
      }
      EXPECT_GE(covered, 16);
    }
    drawn.renderer->meshes[0] = ObjectRef();
    DestroyObjectAndFree(cube);
  }
  gOrthographic = false;
  EXPECT_EQ(DifferingBytes(frames[0], frames[1]), 0u);
}

ParticleCurve RisingCurve() {
  ParticleCurve curve;
  curve.valueKind = kValueCurve;
  curve.multiplier = 1.0f;
  curve.maxCurve.ClearKeys();
  curve.maxCurve.AddKey(FloatCurveKey{0.0f, 0.0f, 1.0f, 1.0f});
  curve.maxCurve.AddKey(FloatCurveKey{1.0f, 1.0f, 1.0f, 1.0f});
  curve.fastFormValid = curve.RebuildFastForms();
  return curve;
}

// Four white particles at ages 1/8, 3/8, 5/8 and 7/8 of an effect whose tile
// frame rises from 0 to 1 over age through one cycle of the 2 x 2 sheet:
// the frame is the age, the tile trunc(4 x age), so each shows a different
// tile's flat colour.
TEST(ParticleRendererPixels, EachParticleShowsTheTileItsAgeSelectsOnBothDevices) {
  std::vector<Particle> four;
  for (int i = 0; i < 4; ++i)
    four.push_back({Vector3(-3.3f + 2.2f * static_cast<float>(i), i % 2 == 0 ? 1.0f : -1.0f, -10.0f), Vector3(0, 0, 0),
                    1.8f, (2.0f * static_cast<float>(i) + 1.0f) / 8.0f, {255, 255, 255, 255}});
  Frame frames[2];
  for (bool queued : {false, true}) {
    DrawnEffect drawn("Sheet", four, false);
    TileAnimationModule& tiles = drawn.effect->tileAnimation;
    tiles.enabled = true;
    tiles.tilesX = 2;
    tiles.tilesY = 2;
    tiles.animation = kTilesThroughSheet;
    tiles.cycles = 1.0f;
    tiles.frame = RisingCurve();
    tiles.Validate();
    frames[queued] = DrawOnOpenGL(
        queued, [&](const PassChannelSet& channels) { drawn.renderer->GetNode().Render(0, &channels); },
        DrawOptions{false, true});
    ASSERT_FALSE(frames[queued].pixels.empty());
    for (int i = 0; i < 4; ++i) {
      const int tile = static_cast<int>(4.0f * four[i].age);
      const auto centre = ToPixels(four[i].position);
      const Rgba want = {kTileColors[tile][0], kTileColors[tile][1], kTileColors[tile][2], 255};
      // A 3 x 3 block around the centre, well inside the quad and its tile.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          ASSERT_TRUE(Near(frames[queued].At(static_cast<int32_t>(centre[0]) + dx, static_cast<int32_t>(centre[1]) + dy),
                           want, 2))
              << "particle " << i << " tile " << tile << (queued ? " queued" : " direct");
    }
  }
  EXPECT_EQ(DifferingBytes(frames[0], frames[1]), 0u);
}

// Two half-transparent particles of one renderer overlap, listed near (red)
// before far (blue). Sorted by depth the far one is drawn first and the near
// one ends on top; unsorted the far one ends on top.
TEST(ParticleRendererPixels, TwoOverlappingTranslucentParticlesBlendInTheRenderersSortOrderOnBothDevices) {
  const std::vector<Particle> two = {
      {Vector3(0.4f, -0.3f, -6.0f), Vector3(0, 0, 0), 3.0f, 0.0f, {255, 0, 0, 128}},
      {Vector3(0.4f, -0.3f, -9.0f), Vector3(0, 0, 0), 3.0f, 0.0f, {0, 0, 255, 128}}};
  struct Row {
    int32_t sortMode;
    Rgba want;  // half of the first drawn over black, then half of the last over that
  };
  const int32_t half = 128;  // 255 x 128 / 255, rounded as the blend does
  const Row rows[] = {{kSortByDepth, {half, 0, half / 2, 0}}, {kSortNone, {half / 2, 0, half, 0}}};
  for (const Row& row : rows) {
    Frame frames[2];
    for (bool queued : {false, true}) {
      DrawnEffect drawn("Overlap", two, false);
      drawn.renderer->sortMode = row.sortMode;
      frames[queued] = DrawOnOpenGL(
          queued, [&](const PassChannelSet& channels) { drawn.renderer->GetNode().Render(0, &channels); },
          DrawOptions{true, false});
      ASSERT_FALSE(frames[queued].pixels.empty());
      const auto centre = ToPixels(two[1].position);
      const Rgba got = frames[queued].At(static_cast<int32_t>(centre[0]), static_cast<int32_t>(centre[1]));
      EXPECT_TRUE(Near({got[0], got[1], got[2], 0}, row.want, 3))
          << "sort mode " << row.sortMode << (queued ? " queued" : " direct");
    }
    EXPECT_EQ(DifferingBytes(frames[0], frames[1]), 0u);
  }
}

// Under the current perspective camera (60 degrees, near 1, the target's
// aspect) a limit of 0.125 of the screen allows |z| x W x 0.125 world units
// at depth z, W being the view's width at the near plane, 2 tan(30) x aspect:
// particles of size 20 at two depths are drawn at that size, both 10 pixels
// wide on the 80-pixel target; a particle below the limit keeps its size.
TEST(ParticleRendererPixels, ParticlesAboveTheScreenSizeLimitAreDrawnAtTheLimitOnBothDevices) {
  SetRegistryScreenRect(Rect(0, 0, static_cast<float>(kWidth), static_cast<float>(kHeight)));
  particle_test::EnsureParticleObjectModel();
  auto* eye = ProduceObjectOfClass<EntityObject>();
  particle_test::AttachNewComponent<TransformComponent>(eye);
  auto* camera = particle_test::AttachNewComponent<CameraComponent>(eye);
  camera->SetOrthographic(false);
  camera->SetFieldOfView(60.0f);
  camera->SetNearClip(1.0f);
  camera->UseAutomaticAspect();
  GetCameraRegistry().SetCurrentCamera(camera);
  const double aspect = static_cast<double>(kWidth) / kHeight;
  const double widthAtNear = 2.0 * std::tan(30.0 * 3.14159265358979 / 180.0) * aspect;
  ASSERT_NEAR(camera->GetViewportWorldWidthAtNear(), widthAtNear, 1e-4);
  constexpr float kLimit = 0.125f;
  const std::vector<Particle> particles = {
      {Vector3(-4.0f, 1.0f, -8.0f), Vector3(0, 0, 0), 20.0f, 0.0f, {255, 60, 0, 255}},
      {Vector3(8.0f, 2.0f, -16.0f), Vector3(0, 0, 0), 20.0f, 0.0f, {0, 255, 90, 255}},
      {Vector3(0.0f, -2.5f, -10.0f), Vector3(0, 0, 0), 2.2f, 0.0f, {90, 120, 255, 255}}};
  std::vector<Particle> drawnAs = particles;
  for (Particle& p : drawnAs) {
    const double limit = -p.position.z * widthAtNear * kLimit;
    p.size = static_cast<float>(std::min<double>(p.size, limit));
  }
  ASSERT_LT(drawnAs[0].size, 20.0f);
  ASSERT_LT(drawnAs[1].size, 20.0f);
  ASSERT_EQ(drawnAs[2].size, 2.2f);
  Frame frames[2];
  for (bool queued : {false, true}) {
    DrawnEffect drawn("Limited", particles, false);
    drawn.renderer->maxScreenSize = kLimit;
    drawn.renderer->ValidateSettings();
    frames[queued] = DrawOnOpenGL(queued, [&](const PassChannelSet& channels) {
      drawn.renderer->GetNode().Render(0, &channels);
    });
    ASSERT_FALSE(frames[queued].pixels.empty());
    ExpectBillboards(frames[queued], drawnAs, false);
    for (int i = 0; i < 2; ++i) {
      const auto centre = ToPixels(particles[i].position);
      int32_t lit = 0;
      // Within 15 pixels of its centre: the other limited particle is 40 away.
      for (int32_t x = static_cast<int32_t>(centre[0]) - 15; x <= static_cast<int32_t>(centre[0]) + 15; ++x)
        lit += frames[queued].At(x, static_cast<int32_t>(centre[1]))[3] > 0 ? 1 : 0;
      EXPECT_NEAR(lit, kLimit * kWidth, 1.0) << "particle " << i << (queued ? " queued" : " direct");
    }
  }
  GetCameraRegistry().SetCurrentCamera(nullptr);
  particle_test::DestroyEntityWithComponents(eye);
  SetRegistryScreenRect(Rect(0, 0, kDefaultScreenSide, kDefaultScreenSide));
  EXPECT_EQ(DifferingBytes(frames[0], frames[1]), 0u);
}

}  // namespace
}  // namespace orrery::particle_renderer_pixel_tests
