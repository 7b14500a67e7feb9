// The tree billboard atlas: its width and cells from the prototype records,
// the angle difference and the view values, an atlas that is not usable
// without render targets, and on the desktop OpenGL device (directly and
// queued) its hidden on-demand camera and texture, rendering again only on
// a noticeable turn, and destruction of both.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TerrainShaderSupport.h"
#include "TerrainTestSupport.h"
#include "TreeTestSupport.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/PropertyNameId.h"
#include "app/display/OpenGLDeviceServices.h"
#include "core/math/RotationConversions.h"
#include "core/objects/InstanceIdTable.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "render/camera/CameraComponent.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "terrain/TerrainBillboardAtlas.h"
#include "texture/RenderTargetTexture.h"

namespace orrery::terrain_test::terrain_billboard_atlas_tests {
namespace {

// Checks how the tree billboard atlas is laid out and when it is rendered. The plain tests pass
// prototype ratios, angles and pitches straight to free functions and compare the results with
// values worked out here. The device tests run once for each Device value: their fixture installs
// a render device and builds a terrain with two prototypes and a viewer camera, and a test calls
// Create before it asks the atlas for anything else. The last test projects each cell on its own
// and compares that with pixels read back from the atlas texture.
constexpr float kPi = 3.14159265358979323846f;

// Only radiusToHeight is filled in, as the layout is worked out from that ratio here; the other
// fields keep their default values.
std::vector<TerrainInstancePrototypeRuntime> Records(const std::vector<float>& ratios) {
  std::vector<TerrainInstancePrototypeRuntime> records(ratios.size());
  for (size_t i = 0; i < ratios.size(); ++i) records[i].radiusToHeight = ratios[i];
  return records;
}

// A prototype adds 256 x ratio + 1 to the summed width, so 0.5 gives 129, which is 1 away from 128
// and 127 away from 256. Its share of the atlas is 128 / 129, without the extra texel, and one
// texel of 1 / 128 comes off at either end. The cell therefore starts at 1 / 128 and is about
// 0.977 wide.
TEST(BillboardAtlasLayout, OnePrototypeOfRatioOneHalfGivesOneCellOf128) {
  const BillboardAtlasLayout layout = ComputeBillboardAtlasLayout(Records({0.5f}));
  EXPECT_EQ(layout.summedWidth, 129.0f);
  EXPECT_EQ(layout.width, 128);
  ASSERT_EQ(layout.cells.size(), 1u);
  EXPECT_FLOAT_EQ(layout.cells[0].x, 1.0f / 128.0f);
  EXPECT_EQ(layout.cells[0].y, 0.0f);
  EXPECT_FLOAT_EQ(layout.cells[0].width, 128.0f / 129.0f - 2.0f / 128.0f);
  EXPECT_EQ(layout.cells[0].height, 1.0f);
}

// One row of the width table. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores. The summed value is the width before rounding to a power of
// two, and width is the power expected from it.
struct WidthCase {
  const char* name;
  std::vector<float> ratios;
  float summed;
  int32_t width;
};

class BillboardAtlasWidthTest : public ::testing::TestWithParam<WidthCase> {};

// Checks the sum, the power of two and then every cell. The cells are compared within 1e-6 because
// the running offset gathers a little rounding at each step.
TEST_P(BillboardAtlasWidthTest, IsTheNearerPowerOfTwoAtMost2048) {
  const WidthCase& c = GetParam();
  const BillboardAtlasLayout layout = ComputeBillboardAtlasLayout(Records(c.ratios));
  EXPECT_FLOAT_EQ(layout.summedWidth, c.summed);
  EXPECT_EQ(layout.width, c.width);
  // Cells follow each other with a texel of margin on both sides.
  float offset = 0.0f;
  for (size_t i = 0; i < layout.cells.size(); ++i) {
    // The share leaves out the extra texel that c.summed counts for each prototype, so the shares
    // add up to less than 1. With ratios 3 and 0.25 the first is cut to 1 and gets 256 / 322 =
    // 0.795, the second 64 / 322 = 0.199.
    const float f = 256.0f * std::min(c.ratios[i], 1.0f) / c.summed;
    EXPECT_NEAR(layout.cells[i].x, offset + 1.0f / layout.width, 1e-6f);
    EXPECT_NEAR(layout.cells[i].width, f - 2.0f / layout.width, 1e-6f);
    // Moves on by the whole share, not by the narrower cell, which keeps neighbouring cells two
    // texels apart.
    offset += f;
  }
}

// The expected widths follow from the distances to the two nearest powers. 96 is 32 from both 64
// and 128 and goes up; 322 is 66 from 256 and 190 from 512; 195 is 61 from 256 and 67 from 128;
// 772 is 252 from 1024 and 260 from 512. Twelve full cells sum to 3084, which is nearer 4096, so
// that case shows the limit of 2048.
INSTANTIATE_TEST_SUITE_P(
    Cases, BillboardAtlasWidthTest,
    ::testing::Values(WidthCase{"NinetySixIsATieAndTakesTheUpper", {95.0f / 256.0f}, 96.0f, 128},
                      WidthCase{"ManyWideOnesStopAt2048", std::vector<float>(12, 1.0f), 12.0f * 257.0f, 2048},
                      WidthCase{"RatiosAboveOneCountAsOne", {3.0f, 0.25f}, 257.0f + 65.0f, 256},
                      WidthCase{"NearerTheLowerPower", {0.25f, 0.25f, 0.25f}, 195.0f, 256},
                      WidthCase{"JustAboveAPower", {0.5f, 0.5f, 0.5f, 0.5f}, 516.0f, 512}, WidthCase{"PastTheMiddle", {0.75f, 0.75f, 0.75f, 0.75f}, 772.0f, 1024}),
    [](const ::testing::TestParamInfo<WidthCase>& info) { return info.param.name; });

TEST(BillboardAtlasAngles, AngleDifferenceLiesInTheHalfOpenHalfTurns) {
  struct Pair {
    float a, b;
  };
  // The pairs cover both ends of the range, differences of more than a full turn and equal angles.
  // From 0 to -pi and from 0 to 3 pi must both give a value near +pi, as -pi itself is shut out.
  const Pair pairs[] = {{0.0f, kPi},         {0.0f, -kPi},       {kPi, -kPi},   {0.0f, 3.0f * kPi},
                        {0.1f, 0.2f},        {0.2f, 0.1f},       {-3.0f, 3.0f}, {0.0f, 2.0f * kPi + 0.5f},
                        {100.0f, -100.0f},   {-1e4f, 1e4f},      {1.0f, 1.0f},  {0.0f, -0.5f * kPi}};
  for (const Pair& p : pairs) {
    const float d = AngleDifference(p.a, p.b);
    // The lower end is strict and the upper one is not, so a half turn has a single answer.
    EXPECT_GT(d, -kPi) << p.a << " " << p.b;
    EXPECT_LE(d, kPi) << p.a << " " << p.b;
    // The same angle as b - a, computed here in double.
    const double rest = std::remainder(static_cast<double>(p.b) - p.a - d, 2.0 * 3.14159265358979323846);
    // remainder takes off the nearest whole number of turns, so what is left is zero when d and b
    // - a are the same angle, however many turns apart the two inputs are.
    EXPECT_NEAR(rest, 0.0, 1e-4) << p.a << " " << p.b;
  }
  EXPECT_NEAR(AngleDifference(0.1f, 0.2f), 0.1f, 1e-6f);
  // From -3 to 3 the plain difference is 6, more than half a turn, so the short way round is 6 - 2
  // pi, about -0.283.
  EXPECT_NEAR(AngleDifference(-3.0f, 3.0f), 6.0f - 2.0f * kPi, 1e-5f);
}

// Fade is 1 - cos(pitch). Tilt depends on how far the pitch is from level, whichever way it leans:
// it stays at the floor up to 10 degrees and reaches 1 at 60.
TEST(BillboardAtlasAngles, ViewValuesFollowThePitch) {
  struct Case {
    float degrees;
    float tilt;
  };
  // The smoothstep curve. 35 degrees is halfway from 10 to 60, and smooth(0.5) = 0.25 x 2 = 0.5.
  const auto smooth = [](float x) { return x * x * (3.0f - 2.0f * x); };
  // The last two rows are whole turns away from small pitches: 350 degrees counts as -10 and -325
  // as 35, so the angle has to be wrapped before the tilt is taken from it.
  const Case cases[] = {{0.0f, kAtlasTiltFloor},
                        {5.0f, kAtlasTiltFloor},
                        {-9.9f, kAtlasTiltFloor},
                        {10.0f, kAtlasTiltFloor},
                        {35.0f, smooth(0.5f)},
                        {-35.0f, smooth(0.5f)},
                        {60.0f, 1.0f},
                        {90.0f, 1.0f},
                        {350.0f, kAtlasTiltFloor},
                        {-325.0f, smooth(0.5f)}};
  for (const Case& c : cases) {
    // Fade lies between 0 and 2, so the starting value of -1 shows up if the call leaves it
    // unwritten.
    float fade = -1.0f, tilt = -1.0f;
    BillboardViewValues(c.degrees * kPi / 180.0f, fade, tilt);
    EXPECT_NEAR(fade, 1.0 - std::cos(c.degrees * 3.14159265358979323846 / 180.0), 1e-5) << c.degrees;
    EXPECT_NEAR(tilt, c.tilt, 1e-5f) << c.degrees;
  }
}

class BillboardAtlasTest : public TerrainTest {};

// No device is installed in this fixture. Create must still work out the cell rectangles from the
// two prototypes, while it makes no camera, texture or other object.
TEST_F(BillboardAtlasTest, WithoutRenderTargetsTheAtlasIsNotUsableAndMakesNothing) {
  ASSERT_EQ(GetRenderDevice(), nullptr);
  TerrainDataAsset* terrain = Terrain(33);
  terrain->GetInstanceSet().prototypes.resize(2);
  terrain->GetInstanceSet().RefreshPrototypeRuntime();
  // Counted after the terrain exists, so that the later comparison sees only what Create adds.
  const size_t before = GetInstanceIdMapSize();
  TerrainBillboardAtlas atlas;
  atlas.Create(&terrain->GetInstanceSet());
  EXPECT_FALSE(atlas.IsUsable());
  EXPECT_EQ(atlas.GetTexture(), nullptr);
  EXPECT_EQ(atlas.GetCamera(), nullptr);
  EXPECT_EQ(GetInstanceIdMapSize(), before);
  EXPECT_EQ(atlas.GetCellRects().size(), 2u);
}

// --- On the desktop OpenGL device ---

enum class Device { kDirect, kQueued };

// Installs a real OpenGL device, on its own or behind the queued wrapper, and gives each test a
// terrain and a viewer. The atlas is left uncreated, because some tests change the prototypes,
// count objects or switch render textures off first.
class BillboardAtlasDeviceTest : public TerrainTest, public ::testing::WithParamInterface<Device> {
 protected:
  // A failed ASSERT here skips the test body, but GoogleTest still calls TearDown, which is why
  // TearDown checks the pointers it uses.
  void SetUp() override {
    TerrainTest::SetUp();
    // Read before the OpenGL services are installed, so that TearDown can put back the service
    // that was there before.
    savedContext_ = GetGlWindowContextService();
    InstallOpenGLDeviceServices();
    RenderDevice* real = CreateOpenGLRenderDevice();
    ASSERT_NE(real, nullptr);
    // From here on only the outer device is used; in the queued runs that is the wrapper around
    // the real one.
    device_ = GetParam() == Device::kQueued ? WrapInQueuedRenderDevice(real, true) : real;
    ASSERT_NE(device_, nullptr);
    SetRenderDevice(device_);
    device_->SetScreenSize(96, 64);
    terrain_ = Terrain(33);
    TerrainInstanceSet& set = terrain_->GetInstanceSet();
    set.prototypes.resize(2);
    set.RefreshPrototypeRuntime();
    // The prototypes have no prefab, so the ratios are written by hand. This has to follow the
    // refresh, which gives prototypeRuntime its two records.
    set.prototypeRuntime[0].radiusToHeight = 0.5f;
    set.prototypeRuntime[1].radiusToHeight = 1.0f;
    viewer_ = CreateNamedEntity("Viewer");
    camera_ = static_cast<CameraComponent*>(AddComponentOfClass(*viewer_, CameraComponent::kClassId, nullptr, nullptr));
    ASSERT_NE(camera_, nullptr);
  }
  // Takes things down in reverse: the atlas and viewer go while the device is still installed, and
  // the device is uninstalled before it is destroyed.
  void TearDown() override {
    // Runs after every test, including those that have already destroyed the atlas or never got a
    // usable one, so Destroy has to accept being called again.
    atlas_.Destroy();
    if (viewer_ != nullptr) DestroyObjectNow(viewer_);
    if (device_ != nullptr) {
      SetRenderDevice(nullptr);
      device_->Destroy(true);
      // Sets direct threading again, so that a queued run does not leave its mode to the tests
      // that follow.
      SetRenderThreadingMode(kThreadingDirect);
    }
    SetGlWindowContextService(savedContext_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    TerrainTest::TearDown();
  }
  TransformComponent* ViewerTransform() {
    return static_cast<TransformComponent*>(viewer_->FindComponentOfClass(TransformComponent::kClassId));
  }

  RenderDevice* device_ = nullptr;
  const GlWindowContextService* savedContext_ = nullptr;
  TerrainDataAsset* terrain_ = nullptr;
  EntityObject* viewer_ = nullptr;
  CameraComponent* camera_ = nullptr;
  // A member of the fixture, so its destructor runs only after TearDown, when the device is gone.
  // TearDown calls Destroy for that reason.
  TerrainBillboardAtlas atlas_;
};

// An empty layer filter and a disabled camera mean that it takes no part in ordinary rendering;
// the atlas asks it to render. The camera also has to point at the same texture that GetTexture
// returns, which is checked by instance id.
TEST_P(BillboardAtlasDeviceTest, TheAtlasHasAHiddenOnDemandCameraAndATextureOfItsLayout) {
  ASSERT_TRUE(RenderTargetsAvailable());
  atlas_.Create(&terrain_->GetInstanceSet());
  ASSERT_TRUE(atlas_.IsUsable());
  RenderTargetTexture* texture = atlas_.GetTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetObjectFlags(), kAtlasTextureObjectFlags);
  // 386 is 126 from 512 and 130 from 256, so the width goes up.
  EXPECT_EQ(atlas_.GetWidth(), 512);  // S = 129 + 257
  CameraComponent* camera = atlas_.GetCamera();
  ASSERT_NE(camera, nullptr);
  EntityObject* entity = camera->GetEntity();
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->GetObjectFlags(), kAtlasCameraObjectFlags);
  EXPECT_EQ(camera->GetLayerFilter().bits, 0u);
  EXPECT_FALSE(camera->IsEnabled());
  EXPECT_TRUE(camera->IsOrthographic());
  EXPECT_EQ(camera->GetTargetTextureRef().instanceId, texture->GetInstanceId());
  EXPECT_EQ(camera->GetClearMode(), kClearToColor);
  EXPECT_EQ(camera->GetBackgroundColor().g, kAtlasBackgroundGrey);
  EXPECT_EQ(camera->GetBackgroundColor().a, 0.0f);
}

// The atlas remembers the angles of its last render and compares each new view with them.
// UpdateForCamera returns true when it rendered, and the render count must agree with those
// answers.
TEST_P(BillboardAtlasDeviceTest, OnlyANoticeableTurnRendersTheAtlasAgain) {
  atlas_.Create(&terrain_->GetInstanceSet());
  ASSERT_TRUE(atlas_.IsUsable());
  // There is no earlier view to compare with, so the first call renders whichever way the camera
  // faces.
  EXPECT_TRUE(atlas_.UpdateForCamera(*camera_));
  EXPECT_EQ(atlas_.GetRenderCount(), 1);
  EXPECT_TRUE(atlas_.GetTexture()->IsCreated());
  // Moving only.
  for (int i = 0; i < 5; ++i) {
    // The viewer goes as far as (40, 3, -28) without turning, and position must not count.
    ViewerTransform()->SetLocalPosition(Vector3(10.0f * i, 3.0f, -7.0f * i));
    EXPECT_FALSE(atlas_.UpdateForCamera(*camera_));
  }
  // Turning by less than the threshold, then past it.
  ViewerTransform()->SetLocalRotation(EulerToQuaternion(Vector3(0.0f, 0.5f * kAtlasRerenderAngle, 0.0f)));
  EXPECT_FALSE(atlas_.UpdateForCamera(*camera_));
  // This replaces the small turn about y with a pitch of 0.3 radians, which is past the threshold.
  ViewerTransform()->SetLocalRotation(EulerToQuaternion(Vector3(0.3f, 0.0f, 0.0f)));
  EXPECT_TRUE(atlas_.UpdateForCamera(*camera_));
  // The same view again: the render just made has to have stored its angles, or this call would
  // render once more.
  EXPECT_FALSE(atlas_.UpdateForCamera(*camera_));
  EXPECT_EQ(atlas_.GetRenderCount(), 2);
  EXPECT_NEAR(atlas_.GetLastAngleX(), 0.3f, 1e-4f);
  float fade = 0.0f, tilt = 0.0f;
  atlas_.GetViewValues(fade, tilt);
  // For 0.3 radians the fade is about 0.0447. The view values therefore belong to the latest
  // render, not to the first one at pitch 0.
  EXPECT_NEAR(fade, 1.0f - std::cos(0.3f), 1e-4f);
}

// What scripts call "reset camera record": the last angles become
// +infinity, so the next camera renders the atlas again whatever way it
// faces.
TEST_P(BillboardAtlasDeviceTest, ResettingTheCameraRecordRendersTheAtlasAgainForTheSameView) {
  atlas_.Create(&terrain_->GetInstanceSet());
  ASSERT_TRUE(atlas_.IsUsable());
  EXPECT_TRUE(atlas_.UpdateForCamera(*camera_));
  EXPECT_FALSE(atlas_.UpdateForCamera(*camera_));
  // Shows that a render stores real angles, so the infinities below can only come from the reset.
  EXPECT_TRUE(std::isfinite(atlas_.GetLastAngleX()));
  atlas_.ResetCameraRecord();
  EXPECT_EQ(atlas_.GetLastAngleX(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(atlas_.GetLastAngleY(), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(atlas_.UpdateForCamera(*camera_));
  EXPECT_EQ(atlas_.GetRenderCount(), 2);
}

// Objects are counted before Create and after Destroy, and the numbers must be equal, so the
// components on the camera's entity have to go along with the entity and the texture.
TEST_P(BillboardAtlasDeviceTest, DestroyingTheAtlasDestroysItsCameraEntityAndTexture) {
  const size_t before = GetInstanceIdMapSize();
  atlas_.Create(&terrain_->GetInstanceSet());
  ASSERT_TRUE(atlas_.IsUsable());
  atlas_.UpdateForCamera(*camera_);
  // The ids are taken while the atlas is alive, as it no longer has the camera and texture to ask
  // after Destroy.
  const InstanceId entity = atlas_.GetCameraEntityId();
  const InstanceId texture = atlas_.GetTexture()->GetInstanceId();
  EXPECT_GT(GetInstanceIdMapSize(), before);
  atlas_.Destroy();
  EXPECT_FALSE(atlas_.IsUsable());
  EXPECT_EQ(FindLoadedObject(entity), nullptr);
  EXPECT_EQ(FindLoadedObject(texture), nullptr);
  EXPECT_EQ(GetInstanceIdMapSize(), before);
}

TEST_P(BillboardAtlasDeviceTest, WithRenderTexturesSwitchedOffTheAtlasIsNotUsable) {
  SetRenderTexturesEnabled(false);
  const size_t before = GetInstanceIdMapSize();
  atlas_.Create(&terrain_->GetInstanceSet());
  // Switched on again before any check, so that a failing check cannot leave render textures off
  // for later tests.
  SetRenderTexturesEnabled(true);
  EXPECT_FALSE(atlas_.IsUsable());
  EXPECT_EQ(atlas_.GetCamera(), nullptr);
  EXPECT_EQ(GetInstanceIdMapSize(), before);
}


// Twice the signed area of (a, b, p): which side of a-b the point is on.
double EdgeSide(double ax, double ay, double bx, double by, double px, double py) {
  // Positive when p lies to the left of the way from a to b, with y up. For a = (0, 0), b = (1, 0)
  // and p = (0, 1) it is 1.
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}
// The distance from p to the triangle's outline, negative inside.
double SignedDistanceToTriangle(const double t[3][2], double px, double py) {
  double inside = 1.0, nearest = 1e30;
  // The sign tells which way round the corners run. Multiplying each side by it makes inside
  // positive for both windings.
  const double area = EdgeSide(t[0][0], t[0][1], t[1][0], t[1][1], t[2][0], t[2][1]);
  for (int i = 0; i < 3; ++i) {
    const double* a = t[i];
    const double* b = t[(i + 1) % 3];
    const double side = EdgeSide(a[0], a[1], b[0], b[1], px, py) * (area > 0 ? 1.0 : -1.0);
    if (side < 0.0) inside = -1.0;
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    // The point's projection along the edge, held to 0..1 so that past an end the distance is
    // taken to the corner. The corners must differ, as the squared edge length is the divisor.
    const double s = std::clamp(((px - a[0]) * ex + (py - a[1]) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    nearest = std::min(nearest, std::hypot(px - a[0] - s * ex, py - a[1] - s * ey));
  }
  // For the first shape below and the point (0, 0.5), the nearest edge is the base, so the result
  // is -0.5.
  return inside > 0 ? -nearest : nearest;
}

// Each prototype drawn into its cell from straight ahead: the test places
// the cell's orthographic view itself (centred at half the height, half
// the larger of height and radius high, the cell's aspect wide) and finds
// the flat triangle's colour at every texel whose centre lies inside the
// triangle by more than a texel and a half, and the background (g, g, g,
// 0) at every one as far outside it.
TEST_P(BillboardAtlasDeviceTest, EachCellShowsItsPrototypeWhereTheTestProjectsIt) {
  TestShaders shaders;
  // The atlas shader goes in first because the tree shader made next refers to it by name.
  shaders.Add(FlatTreeShaderText("Test/Flat Atlas", nullptr), "Test/Flat Atlas");
  ShaderAsset* tree = shaders.Add(FlatTreeShaderText("Test/Flat Tree", "Test/Flat Atlas"), "Test/Flat Tree");
  ASSERT_TRUE(tree->IsSupported());
  struct Shape {
    double corners[3][2];
    float reach;
    float color[4];
  };
  // Each base lies on y = 0 and the tips are off centre, at x = 0.5 and x = -1, so a cell drawn
  // mirrored or upside down would not match. The two colours differ in red and blue, which tells
  // the cells apart.
  const Shape shapes[2] = {{{{-1.0, 0.0}, {1.0, 0.0}, {0.5, 4.0}}, 1.0f, {1.0f, 1.0f, 0.0f, 1.0f}},
                           {{{-2.0, 0.0}, {2.0, 0.0}, {-1.0, 3.0}}, 2.0f, {0.0f, 1.0f, 1.0f, 1.0f}}};
  std::vector<MaterialAsset*> materials;
  std::vector<TerrainInstancePrototype> prototypes;
  for (const Shape& shape : shapes) {
    MaterialAsset* material = MaterialAsset::CreateForShader(tree, 0);
    material->SetColor(MakePropertyNameId("tint"), shape.color);
    materials.push_back(material);
    MeshAsset* mesh =
        MakeTriangleMesh(static_cast<float>(shape.corners[0][0]), static_cast<float>(shape.corners[1][0]),
                         static_cast<float>(shape.corners[2][0]), static_cast<float>(shape.corners[2][1]), shape.reach);
    owned_.push_back(mesh);
    EntityObject* prefab = MakeTreePrefab(mesh, {material});
    entities_.push_back(prefab);
    TerrainInstancePrototype prototype;
    prototype.prototype = ObjectRef(prefab->GetInstanceId());
    prototypes.push_back(prototype);
  }
  TerrainInstanceSet& set = terrain_->GetInstanceSet();
  set.SetPrototypes(prototypes);
  ASSERT_EQ(set.prototypeRuntime.size(), 2u);
  atlas_.Create(&set);
  ASSERT_TRUE(atlas_.IsUsable());
  ASSERT_TRUE(atlas_.UpdateForCamera(*camera_));
  const int32_t width = atlas_.GetWidth();
  RenderTargetTexture::SetActive(atlas_.GetTexture(), 0, -1, 0);
  // ReadPixels reads from the active target, so without this check a failed switch could have the
  // test compare pixels of something else.
  ASSERT_EQ(GetActiveRenderTarget(), atlas_.GetTexture());
  auto* image = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
  image->Reset();
  owned_.push_back(image);
  ASSERT_TRUE(image->InitTexture(width, kAtlasCellHeight, kFormatARGB32, 0, 1));
  image->ReadPixels(0, 0, 0, width, kAtlasCellHeight, 0, 0, false, false);
  RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
  // Colours are compared in steps of a byte, so the tolerance of 3 below means 3 of 255.
  const auto byte = [](float v) { return static_cast<int32_t>(std::lround(v * 255.0f)); };
  for (size_t p = 0; p < 2; ++p) {
    SCOPED_TRACE("prototype " + std::to_string(p));
    const Shape& shape = shapes[p];
    // The prototype's size as the test reckons it from its own triangle.
    const double height = shape.corners[2][1];
    const double radius = 2.0 * shape.reach;
    // The first shape is 4 high with radius 2, so its view is 2 up and down and 1 to each side,
    // centred at y = 2. The second is 3 high with radius 4: the larger number sets a half height
    // of 2, the ratio is cut to 1, and the view runs from y = -0.5 to 3.5.
    const double halfHeight = 0.5 * std::max(height, radius);
    const double halfWidth = std::min(radius / height, 1.0) * halfHeight;
    const double centreY = 0.5 * height;
    const Rect& cell = atlas_.GetCellRects()[p];
    // Cell rectangles are fractions of the atlas; times the width they become texels, which need
    // not be whole numbers.
    const double left = cell.x * width, cellWidth = cell.width * width;
    const double texelX = 2.0 * halfWidth / cellWidth, texelY = 2.0 * halfHeight / kAtlasCellHeight;
    int32_t inside = 0, outside = 0;
    for (int32_t y = 0; y < kAtlasCellHeight; ++y)
      for (int32_t x = static_cast<int32_t>(std::ceil(left)); x + 1 <= static_cast<int32_t>(left + cellWidth); ++x) {
        // Takes the texel's centre to -1..1 across the cell and then to the view's own units. The
        // rows work the same way, with row 0 at the bottom of the view.
        const double wx = ((x + 0.5 - left) / cellWidth * 2.0 - 1.0) * halfWidth;
        const double wy = centreY + ((y + 0.5) / kAtlasCellHeight * 2.0 - 1.0) * halfHeight;
        const double d = SignedDistanceToTriangle(shape.corners, wx, wy);
        // Texels nearer the outline than this are not compared, since an edge may cover them
        // partly. The larger of the two texel sizes is used, as a cell's texels need not be
        // square.
        const double margin = 1.5 * std::max(texelX, texelY);
        const ColorRGBA c = image->GetPixel(0, x, y);
        if (d < -margin) {
          ++inside;
          ASSERT_NEAR(byte(c.r), byte(shape.color[0]), 3) << x << "," << y;
          ASSERT_NEAR(byte(c.g), byte(shape.color[1]), 3) << x << "," << y;
          ASSERT_NEAR(byte(c.b), byte(shape.color[2]), 3) << x << "," << y;
          ASSERT_EQ(byte(c.a), 255) << x << "," << y;
        } else if (d > margin) {
          ++outside;
          ASSERT_NEAR(byte(c.r), byte(kAtlasBackgroundGrey), 3) << x << "," << y;
          ASSERT_NEAR(byte(c.g), byte(kAtlasBackgroundGrey), 3) << x << "," << y;
          ASSERT_NEAR(byte(c.b), byte(kAtlasBackgroundGrey), 3) << x << "," << y;
          ASSERT_EQ(byte(c.a), 0) << x << "," << y;
        }
      }
    // Keeps the test from passing with hardly any texels compared, for example if the cell were
    // empty or the projection missed the triangle.
    EXPECT_GT(inside, 2000);
    EXPECT_GT(outside, 2000);
  }
  // The materials were not handed to owned_ as the meshes were, so they are destroyed here, after
  // the last render that uses them.
  for (MaterialAsset* material : materials) DestroyObjectAndFree(material);
}

INSTANTIATE_TEST_SUITE_P(Devices, BillboardAtlasDeviceTest, ::testing::Values(Device::kDirect, Device::kQueued),
                         [](const ::testing::TestParamInfo<Device>& info) {
                           return std::string(info.param == Device::kDirect ? "Direct" : "Queued");
                         });

}  // namespace
}  // namespace orrery::terrain_test::terrain_billboard_atlas_tests
