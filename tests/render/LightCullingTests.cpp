/*
 * Checks which lights get a visible-light record from camera culling, which screen rectangle a
 * light covers, and how far shadows reach. A fixture places lights in front of the test camera,
 * and a pass then runs in a fixed order: build the cull context, reset the manager, start culling,
 * read its visible lights. The manager and the light services are shared state, so passes begin
 * with a reset and the services are put back after a test. Having a record and being on screen are
 * separate results: a light outside the view can still have a record.
 */
#include <gtest/gtest.h>

#include <string>

#include "CameraTestSupport.h"
#include "render/lighting/LightManager.h"

namespace orrery::render_test::light_culling_tests {
namespace {

// The light tests' camera, and lights placed by each case.
class LightCulling : public FrontCameraTest {
 protected:
  // Some cases install their own quality settings; restoring empty services keeps them from
  // leaking into the next test.
  void TearDown() override {
    SetLightServices(LightServices{});
    FrontCameraTest::TearDown();
  }

  // The entity starts inactive and is activated only after the setters, so the light goes live
  // with its final type, range and angle.
  LightComponent* MakeLight(int32_t type, const Vector3& position, float range, float spotAngle = 30.0f) {
    EntityObject* entity = MakeEntity("Light", position, false);
    auto* light = Attach<LightComponent>(entity);
    light->SetType(type);
    light->SetRange(range);
    light->SetSpotAngle(spotAngle);
    entity->Activate();
    return light;
  }

  // Runs one unthreaded pass over all the lights present, not just the wanted one, and returns
  // null when that light got no record. The pointer refers into the manager's list, which the next
  // call resets, so check a record before culling again.
  const VisibleLight* Cull(LightComponent* wanted) {
    BuildLightCullContext(*camera_, camera_->GetPosition(), context_);
    LightManager& manager = *GetLightManager();
    ResetLightCulling(manager);
    StartLightCulling(manager, context_, false);
    for (const VisibleLight& visible : manager.GetVisibleLights())
      if (visible.light == wanted) return &visible;
    return nullptr;
  }

  LightCullContext context_;
};

struct ScreenRectCase {
  const char* name;
  int32_t type;
  Vector3 position;
  float range;
  float spotAngle;
  bool onScreen;
  // Fractions of the view, with y growing upward. For PointToTheRight, x/z of 4/12 divided by 1.5
  // is 2/9 in clip space, so x = (1 + 2/9) / 2 = 11/18; the right edge, 1 / 1.5 = 2/3, lands at
  // 5/6, leaving a width of 2/9.
  Rect rect;
};

class LightScreenRects : public LightCulling, public ::testing::WithParamInterface<ScreenRectCase> {};

TEST_P(LightScreenRects, PositionsRangesAndAnglesGiveKnownRectangles) {
  const ScreenRectCase& c = GetParam();
  LightComponent* light = MakeLight(c.type, c.position, c.range, c.spotAngle);
  const VisibleLight* visible = Cull(light);
  // Required of the off-screen cases too: they keep a record, with onScreen 0 and an empty
  // rectangle.
  ASSERT_NE(visible, nullptr);
  EXPECT_EQ(visible->onScreen, c.onScreen ? 1 : 0);
  const Rect& rect = light->GetScreenRect();
  EXPECT_NEAR(rect.x, c.rect.x, 1e-3f);
  EXPECT_NEAR(rect.y, c.rect.y, 1e-3f);
  EXPECT_NEAR(rect.width, c.rect.width, 1e-3f);
  EXPECT_NEAR(rect.height, c.rect.height, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LightScreenRects,
    ::testing::Values(
        // The whole view.
        ScreenRectCase{"Directional", kLightDirectional, {0, 0, 0}, 10, 30, true, {0, 0, 1, 1}},
        // On the 768 x 512 screen x/z = 1.5 is the edge to either side and
        // y/z = 1 the top and bottom. A cube of side 4 whose nearest face is
        // at depth 8: half-sizes 2/8 / 1.5 across and 2/8 up in clip space.
        ScreenRectCase{"PointAhead", kLightPoint, {0, 0, 10}, 2, 30, true,
                       {5.0f / 12.0f, 0.375f, 1.0f / 6.0f, 0.25f}},
        // Off to the right: x/z from 4/12 (the far left edge) to 8/8 (the near right edge).
        ScreenRectCase{"PointToTheRight", kLightPoint, {6, 0, 10}, 2, 30, true,
                       {11.0f / 18.0f, 0.375f, 2.0f / 9.0f, 0.25f}},
        // The same offset upwards: y/z from 4/12 to 8/8.
        ScreenRectCase{"PointAbove", kLightPoint, {0, 6, 10}, 2, 30, true,
                       {5.0f / 12.0f, 2.0f / 3.0f, 1.0f / 6.0f, 1.0f / 3.0f}},
        ScreenRectCase{"PointBehind", kLightPoint, {0, 0, -20}, 2, 30, false, {0, 0, 0, 0}},
        ScreenRectCase{"PointBeyondTheSide", kLightPoint, {40, 0, 10}, 2, 30, false, {0, 0, 0, 0}},
        ScreenRectCase{"PointBeyondTheTop", kLightPoint, {0, 16, 10}, 2, 30, false, {0, 0, 0, 0}},
        // A spot at depth 200 points away: its nearest point is beyond the far plane.
        ScreenRectCase{"SpotBeyondTheFarPlane", kLightSpot, {0, 0, 200}, 10, 30, false, {0, 0, 0, 0}},
        // A spot at depth 10 shining away (along +z) over 10 with a 90-degree cone: far
        // square of half-side 10 at depth 20, apex at depth 10.
        ScreenRectCase{"SpotAhead", kLightSpot, {0, 0, 10}, 10, 90, true, {1.0f / 3.0f, 0.25f, 1.0f / 3.0f, 0.5f}}),
    [](const ::testing::TestParamInfo<ScreenRectCase>& info) { return std::string(info.param.name); });

// Four lights each have one reason to be left out, while the last, with the same place and range
// as the others, shows that a plain point light is kept.
TEST_F(LightCulling, LightsThatLightNothingGetNoRecord) {
  LightComponent* baked = MakeLight(kLightBaked, {0, 0, 10}, 5);
  LightComponent* noLayers = MakeLight(kLightPoint, {0, 0, 10}, 5);
  noLayers->SetLayerFilter(LayerMask(0));
  LightComponent* dim = MakeLight(kLightPoint, {0, 0, 10}, 5);
  dim->SetIntensity(0.0f);
  LightComponent* bakedOnly = MakeLight(kLightPoint, {0, 0, 10}, 5);
  bakedOnly->SetBaked(true);
  bakedOnly->SetLightmappingMode(kLightmappingBaked);
  LightComponent* lit = MakeLight(kLightPoint, {0, 0, 10}, 5);
  EXPECT_EQ(Cull(baked), nullptr);
  EXPECT_EQ(Cull(noLayers), nullptr);
  EXPECT_EQ(Cull(dim), nullptr);
  EXPECT_EQ(Cull(bakedOnly), nullptr);
  ASSERT_NE(Cull(lit), nullptr);
  // One, not a running total over the five passes, because each pass starts from a reset list.
  EXPECT_EQ(GetLightManager()->GetVisibleLights().Size(), 1u);
}

TEST_F(LightCulling, ShadowReachAndMixedLights) {
  LightServices services;
  services.qualityShadowDistance = [] { return 30.0f; };
  SetLightServices(services);
  LightComponent* near = MakeLight(kLightPoint, {0, 0, 10}, 2);
  // Spans depths 58 to 62: within the 100 far plane, so it gets a record, but past the shadow
  // distance of 30.
  LightComponent* far = MakeLight(kLightPoint, {0, 0, 60}, 2);
  far->SetBaked(true);
  far->SetLightmappingMode(kLightmappingMixed);
  const VisibleLight* nearRecord = Cull(near);
  ASSERT_NE(nearRecord, nullptr);
  EXPECT_EQ(nearRecord->shadowVisible, 1);
  EXPECT_NEAR(nearRecord->viewDepth, 10.0f, 1e-4f);
  EXPECT_NEAR(nearRecord->bounds.extent.x, 2.0f, 1e-5f);
  const VisibleLight* farRecord = Cull(far);
  ASSERT_NE(farRecord, nullptr);
  EXPECT_EQ(farRecord->shadowVisible, 0);
  EXPECT_EQ(farRecord->onScreen, 0);  // a mixed light whose shadow is out of range
  EXPECT_FLOAT_EQ(context_.shadowDistance, 30.0f);
  // Plane 5 is the far one in both sets; the shadow set is cut at the quality distance instead of
  // the camera's 100.
  EXPECT_NEAR(context_.cullPlanes[5].d, 100.0f, 1e-4f);
  EXPECT_NEAR(context_.shadowPlanes[5].d, 30.0f, 1e-4f);
}

TEST_F(LightCulling, ThreadedCullingGivesTheSameRecords) {
  MakeLight(kLightPoint, {0, 0, 10}, 2);
  MakeLight(kLightDirectional, {0, 0, 0}, 2);
  BuildLightCullContext(*camera_, camera_->GetPosition(), context_);
  LightManager& manager = *GetLightManager();
  ResetLightCulling(manager);
  StartLightCulling(manager, context_, true);
  // A threaded pass has to be finished before its records are read; the unthreaded passes here are
  // read straight after the start.
  FinishLightCulling(manager);
  EXPECT_TRUE(manager.IsCullDone());
  EXPECT_EQ(manager.GetVisibleLights().Size(), 2u);
  ResetLightCulling(manager);
  EXPECT_EQ(manager.GetVisibleLights().Size(), 0u);
}

TEST_F(LightCulling, WithNoLightsNothingIsVisible) {
  BuildLightCullContext(*camera_, camera_->GetPosition(), context_);
  LightManager& manager = *GetLightManager();
  ResetLightCulling(manager);
  StartLightCulling(manager, context_, false);
  EXPECT_EQ(manager.GetVisibleLights().Size(), 0u);
  // An empty pass must still count as done, without a finish call.
  EXPECT_TRUE(manager.IsCullDone());
  ResetLightCulling(manager);
}

TEST_F(LightCulling, TheShadowCullSphereFollowsTheQualitySetting) {
  LightServices services;
  services.qualityShadowDistance = [] { return 40.0f; };
  services.qualityShadowProjection = [] { return 1; };
  SetLightServices(services);
  Vector3 center;
  float radius = 0.0f;
  ASSERT_TRUE(GetShadowCullSphere(*camera_, center, radius));
  // The 90 is the camera's field of view in degrees. The centre lies f x 40 ahead and the radius
  // is (1 - f) x 40, so whatever f is, the sphere's farthest point sits at the shadow distance,
  // 40.
  const float f = (1.0f - 90.0f / kShadowSphereFovLimit) * kShadowSphereFactor;
  EXPECT_FLOAT_EQ(ShadowCullSphereFraction(*camera_), f);
  EXPECT_NEAR(center.z, f * 40.0f, 1e-4f);
  EXPECT_NEAR(radius, (1.0f - f) * 40.0f, 1e-4f);
  // With projection 0 there is no cull sphere and the call returns false, even though the shadow
  // distance is still 40.
  services.qualityShadowProjection = [] { return 0; };
  SetLightServices(services);
  EXPECT_FALSE(GetShadowCullSphere(*camera_, center, radius));
}

}  // namespace
}  // namespace orrery::render_test::light_culling_tests
