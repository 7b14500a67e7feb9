// The tree billboard atlas: its width and cells from the prototype records,
// the angle difference and the view values, an atlas that is not usable
// without render targets, and on the desktop OpenGL device (directly and
// queued) its hidden on-demand camera and texture, rendering again only on
// a noticeable turn, and destruction of both.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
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

constexpr float kPi = 3.14159265358979323846f;

std::vector<TerrainInstancePrototypeRuntime> Records(const std::vector<float>& ratios) {
  std::vector<TerrainInstancePrototypeRuntime> records(ratios.size());
  for (size_t i = 0; i < ratios.size(); ++i) records[i].radiusToHeight = ratios[i];
  return records;
}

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

struct WidthCase {
  const char* name;
  std::vector<float> ratios;
  float summed;
  int32_t width;
};

class BillboardAtlasWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(BillboardAtlasWidthTest, IsTheNearerPowerOfTwoAtMost2048) {
  const WidthCase& c = GetParam();
  const BillboardAtlasLayout layout = ComputeBillboardAtlasLayout(Records(c.ratios));
  EXPECT_FLOAT_EQ(layout.summedWidth, c.summed);
  EXPECT_EQ(layout.width, c.width);
  // Cells follow each other with a texel of margin on both sides.
  float offset = 0.0f;
  for (size_t i = 0; i < layout.cells.size(); ++i) {
    const float f = 256.0f * std::min(c.ratios[i], 1.0f) / c.summed;
    EXPECT_NEAR(layout.cells[i].x, offset + 1.0f / layout.width, 1e-6f);
    EXPECT_NEAR(layout.cells[i].width, f - 2.0f / layout.width, 1e-6f);
    offset += f;
  }
}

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
  const Pair pairs[] = {{0.0f, kPi},         {0.0f, -kPi},       {kPi, -kPi},   {0.0f, 3.0f * kPi},
                        {0.1f, 0.2f},        {0.2f, 0.1f},       {-3.0f, 3.0f}, {0.0f, 2.0f * kPi + 0.5f},
                        {100.0f, -100.0f},   {-1e4f, 1e4f},      {1.0f, 1.0f},  {0.0f, -0.5f * kPi}};
  for (const Pair& p : pairs) {
    const float d = AngleDifference(p.a, p.b);
    EXPECT_GT(d, -kPi) << p.a << " " << p.b;
    EXPECT_LE(d, kPi) << p.a << " " << p.b;
    // The same angle as b - a, computed here in double.
    const double rest = std::remainder(static_cast<double>(p.b) - p.a - d, 2.0 * 3.14159265358979323846);
    EXPECT_NEAR(rest, 0.0, 1e-4) << p.a << " " << p.b;
  }
  EXPECT_NEAR(AngleDifference(0.1f, 0.2f), 0.1f, 1e-6f);
  EXPECT_NEAR(AngleDifference(-3.0f, 3.0f), 6.0f - 2.0f * kPi, 1e-5f);
}

TEST(BillboardAtlasAngles, ViewValuesFollowThePitch) {
  struct Case {
    float degrees;
    float tilt;
  };
  const auto smooth = [](float x) { return x * x * (3.0f - 2.0f * x); };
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
    float fade = -1.0f, tilt = -1.0f;
    BillboardViewValues(c.degrees * kPi / 180.0f, fade, tilt);
    EXPECT_NEAR(fade, 1.0 - std::cos(c.degrees * 3.14159265358979323846 / 180.0), 1e-5) << c.degrees;
    EXPECT_NEAR(tilt, c.tilt, 1e-5f) << c.degrees;
  }
}

class BillboardAtlasTest : public TerrainTest {};

TEST_F(BillboardAtlasTest, WithoutRenderTargetsTheAtlasIsNotUsableAndMakesNothing) {
  ASSERT_EQ(GetRenderDevice(), nullptr);
  TerrainDataAsset* terrain = Terrain(33);
  terrain->GetInstanceSet().prototypes.resize(2);
  terrain->GetInstanceSet().RefreshPrototypeRuntime();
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

class BillboardAtlasDeviceTest : public TerrainTest, public ::testing::WithParamInterface<Device> {
 protected:
  void SetUp() override {
    TerrainTest::SetUp();
    savedContext_ = GetGlWindowContextService();
    InstallOpenGLDeviceServices();
    RenderDevice* real = CreateOpenGLRenderDevice();
    ASSERT_NE(real, nullptr);
    device_ = GetParam() == Device::kQueued ? WrapInQueuedRenderDevice(real, true) : real;
    ASSERT_NE(device_, nullptr);
    SetRenderDevice(device_);
    device_->SetScreenSize(96, 64);
    terrain_ = Terrain(33);
    TerrainInstanceSet& set = terrain_->GetInstanceSet();
    set.prototypes.resize(2);
    set.RefreshPrototypeRuntime();
    set.prototypeRuntime[0].radiusToHeight = 0.5f;
    set.prototypeRuntime[1].radiusToHeight = 1.0f;
    viewer_ = CreateNamedEntity("Viewer");
    camera_ = static_cast<CameraComponent*>(AddComponentOfClass(*viewer_, CameraComponent::kClassId, nullptr, nullptr));
    ASSERT_NE(camera_, nullptr);
  }
  void TearDown() override {
    atlas_.Destroy();
    if (viewer_ != nullptr) DestroyObjectNow(viewer_);
    if (device_ != nullptr) {
      SetRenderDevice(nullptr);
      device_->Destroy(true);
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
  TerrainBillboardAtlas atlas_;
};

TEST_P(BillboardAtlasDeviceTest, TheAtlasHasAHiddenOnDemandCameraAndATextureOfItsLayout) {
  ASSERT_TRUE(RenderTargetsAvailable());
  atlas_.Create(&terrain_->GetInstanceSet());
  ASSERT_TRUE(atlas_.IsUsable());
  RenderTargetTexture* texture = atlas_.GetTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetObjectFlags(), kAtlasTextureObjectFlags);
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

TEST_P(BillboardAtlasDeviceTest, OnlyANoticeableTurnRendersTheAtlasAgain) {
  atlas_.Create(&terrain_->GetInstanceSet());
  ASSERT_TRUE(atlas_.IsUsable());
  EXPECT_TRUE(atlas_.UpdateForCamera(*camera_));
  EXPECT_EQ(atlas_.GetRenderCount(), 1);
  EXPECT_TRUE(atlas_.GetTexture()->IsCreated());
  // Moving only.
  for (int i = 0; i < 5; ++i) {
    ViewerTransform()->SetLocalPosition(Vector3(10.0f * i, 3.0f, -7.0f * i));
    EXPECT_FALSE(atlas_.UpdateForCamera(*camera_));
  }
  // Turning by less than the threshold, then past it.
  ViewerTransform()->SetLocalRotation(EulerToQuaternion(Vector3(0.0f, 0.5f * kAtlasRerenderAngle, 0.0f)));
  EXPECT_FALSE(atlas_.UpdateForCamera(*camera_));
  ViewerTransform()->SetLocalRotation(EulerToQuaternion(Vector3(0.3f, 0.0f, 0.0f)));
  EXPECT_TRUE(atlas_.UpdateForCamera(*camera_));
  EXPECT_FALSE(atlas_.UpdateForCamera(*camera_));
  EXPECT_EQ(atlas_.GetRenderCount(), 2);
  EXPECT_NEAR(atlas_.GetLastAngleX(), 0.3f, 1e-4f);
  float fade = 0.0f, tilt = 0.0f;
  atlas_.GetViewValues(fade, tilt);
  EXPECT_NEAR(fade, 1.0f - std::cos(0.3f), 1e-4f);
}

TEST_P(BillboardAtlasDeviceTest, DestroyingTheAtlasDestroysItsCameraEntityAndTexture) {
  const size_t before = GetInstanceIdMapSize();
  atlas_.Create(&terrain_->GetInstanceSet());
  ASSERT_TRUE(atlas_.IsUsable());
  atlas_.UpdateForCamera(*camera_);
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
  SetRenderTexturesEnabled(true);
  EXPECT_FALSE(atlas_.IsUsable());
  EXPECT_EQ(atlas_.GetCamera(), nullptr);
  EXPECT_EQ(GetInstanceIdMapSize(), before);
}

INSTANTIATE_TEST_SUITE_P(Devices, BillboardAtlasDeviceTest, ::testing::Values(Device::kDirect, Device::kQueued),
                         [](const ::testing::TestParamInfo<Device>& info) {
                           return std::string(info.param == Device::kDirect ? "Direct" : "Queued");
                         });

}  // namespace
}  // namespace orrery::terrain_test::terrain_billboard_atlas_tests
