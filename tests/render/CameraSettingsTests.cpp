/*
 * Checks how a camera keeps its settings and derives its aspect, pixel rectangle and effective
 * render path from them, and how it takes its place among the registry's screen cameras. Tests
 * start from one attached camera on an 800 x 400 screen. The screen rectangle, the graphics
 * capabilities and the camera services live outside the fixture, so TearDown puts them back for
 * the tests that follow.
 */
#include <gtest/gtest.h>

#include "RenderTestSupport.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery::render_test::camera_settings_tests {
namespace {

class CameraSettings : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    SetRegistryScreenRect(Rect(0, 0, 800, 400));
    entity_ = MakeEntity("Eye");
    camera_ = Attach<CameraComponent>(entity_);
    // This has to be a copy: the getter returns a reference to shared state that
    // GiveDeferredCapabilities later writes through.
    savedCaps_ = GetGraphicsCapabilities();
  }
  void TearDown() override {
    // Restores the six fields that GiveDeferredCapabilities writes. A test that changes another
    // capability must have it restored here too.
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    caps.shaderLevel = savedCaps_.shaderLevel;
    caps.hasFragmentPrograms = savedCaps_.hasFragmentPrograms;
    caps.hasVertexPrograms = savedCaps_.hasVertexPrograms;
    caps.hasFramebufferObjects = savedCaps_.hasFramebufferObjects;
    caps.hasDepthTextures = savedCaps_.hasDepthTextures;
    caps.maxDrawBuffers = savedCaps_.maxDrawBuffers;
    SetCameraServices(CameraServices{});
    SetRegistryScreenRect(Rect(0, 0, kDefaultScreenSide, kDefaultScreenSide));
    RenderTest::TearDown();
  }

  // Turns on the feature flags and leaves the shader level as the one variable, so a fallback
  // comes from the level or the projection.
  void GiveDeferredCapabilities(int32_t shaderLevel) {
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    caps.shaderLevel = shaderLevel;
    caps.hasFragmentPrograms = 1;
    caps.hasVertexPrograms = 1;
    caps.hasFramebufferObjects = 1;
    caps.hasDepthTextures = 1;
    caps.maxDrawBuffers = 1;
  }

  EntityObject* entity_ = nullptr;
  CameraComponent* camera_ = nullptr;
  GraphicsCapabilities savedCaps_;
};

TEST_F(CameraSettings, DefaultsAfterReset) {
  EXPECT_EQ(camera_->GetClearMode(), kClearToSky);
  EXPECT_EQ(camera_->GetViewportRect(), Rect(0, 0, 1, 1));
  EXPECT_EQ(camera_->GetLayerFilter().bits, 0xFFFFFFFFu);
  EXPECT_EQ(camera_->GetStoredRenderPath(), kRenderPathUseSettings);
  EXPECT_FLOAT_EQ(camera_->GetFieldOfView(), kDefaultFieldOfView);
  EXPECT_FLOAT_EQ(camera_->GetOrthoHalfHeight(), kDefaultOrthoHalfHeight);
  EXPECT_TRUE(camera_->IsAutomaticAspect());
  EXPECT_FLOAT_EQ(camera_->GetAspect(), 2.0f);  // 800 x 400
}

TEST_F(CameraSettings, AnExplicitAspectStopsFollowingTheViewportUntilAutomaticAgain) {
  camera_->SetAspect(1.5f);
  EXPECT_FALSE(camera_->IsAutomaticAspect());
  // Halving the width would make an automatic aspect 400 / 400 = 1, so 1.5 shows that the explicit
  // value held.
  camera_->SetViewportRect(Rect(0, 0, 0.5f, 1));
  EXPECT_FLOAT_EQ(camera_->GetAspect(), 1.5f);
  camera_->UseAutomaticAspect();
  EXPECT_FLOAT_EQ(camera_->GetAspect(), 1.0f);  // 400 x 400
  camera_->SetViewportRect(Rect(0, 0, 1, 0));
  EXPECT_EQ(camera_->GetAspect(), 1.0f);  // a zero-height rectangle gives exactly 1
}

TEST_F(CameraSettings, PixelRectanglesAreNormalisedAgainstTheTargetAndClippedToIt) {
  camera_->SetPixelRect(Rect(200, 100, 400, 200));
  // 200 / 800 and 100 / 400 give the offsets, 400 / 800 and 200 / 400 the sizes.
  EXPECT_EQ(camera_->GetViewportRect(), Rect(0.25f, 0.25f, 0.5f, 0.5f));
  EXPECT_EQ(camera_->GetPixelViewportRect(true), Rect(200, 100, 400, 200));
  camera_->SetViewportRect(Rect(0.5f, -0.5f, 1, 1));
  // Unclipped, the rectangle spans x 400 to 1200 and y -200 to 200. Clipping to 800 x 400 leaves x
  // 400 to 800 and y 0 to 200.
  EXPECT_EQ(camera_->GetPixelViewportRect(true), Rect(400, 0, 400, 200));
  // An empty target leaves nothing to divide by, so the normalised rectangle must be zero and not
  // infinite.
  SetRegistryScreenRect(Rect(0, 0, 0, 0));
  camera_->SetPixelRect(Rect(1, 1, 1, 1));
  EXPECT_EQ(camera_->GetViewportRect(), Rect(0, 0, 0, 0));
}

struct PathCase {
  const char* name;
  int32_t requested;
  int32_t shaderLevel;
  bool orthographic;
  int32_t expected;
};

class CameraRenderPath : public CameraSettings, public ::testing::WithParamInterface<PathCase> {};

TEST_P(CameraRenderPath, FallsBackAsTheDeviceAndProjectionAllow) {
  const PathCase& c = GetParam();
  GiveDeferredCapabilities(c.shaderLevel);
  camera_->SetRenderPath(c.requested);
  camera_->SetOrthographic(c.orthographic);
  EXPECT_EQ(camera_->GetRenderPath(), c.expected);
}

// A request of 2 stays 2 at shader level 30, drops to 1 at 20 and to 0 at 10. An orthographic
// projection lowers it to 1 even at level 30.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraRenderPath,
    ::testing::Values(PathCase{"DeferredOnACapableDevice", 2, 30, false, 2},
                      PathCase{"OrthographicNeverDeferred", 2, 30, true, 1},
                      PathCase{"DeferredOnShaderLevelTwenty", 2, 20, false, 1},
                      PathCase{"DeferredOnAFixedFunctionDevice", 2, 10, false, 0},
                      PathCase{"ForwardOnShaderLevelTwenty", 1, 20, false, 1},
                      PathCase{"SettingsGiveForwardByDefault", -1, 30, false, 1},
                      PathCase{"VertexLitStays", 0, 30, false, 0}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST_F(CameraSettings, TheApplicationSettingAnswersForUseSettings) {
  // Without these capabilities the deferred answer could fall back and hide whether the callback
  // was asked.
  GiveDeferredCapabilities(30);
  CameraServices services;
  services.applicationRenderPath = [] { return kRenderPathDeferredLighting; };
  SetCameraServices(services);
  EXPECT_EQ(camera_->GetRenderPath(), kRenderPathDeferredLighting);
  EXPECT_TRUE(camera_->NeedsIntermediateTarget());
}

TEST_F(CameraSettings, CopyingSettingsKeepsTheRenderPathAndTheHighRangeSwitch) {
  EntityObject* otherEntity = MakeEntity("Other", Vector3(1, 2, 3));
  otherEntity->SetLayer(6);
  auto* other = Attach<CameraComponent>(otherEntity);
  other->SetFieldOfView(33.0f);
  other->SetBackgroundColor(ColorRGBA(1, 0, 0, 1));
  other->SetRenderPath(kRenderPathVertexLit);
  other->SetHdr(true);
  // Forward is neither the default nor the source's path, so an unwanted copy and an unwanted
  // reset would both show.
  camera_->SetRenderPath(kRenderPathForward);
  camera_->CopySettingsFrom(*other);
  EXPECT_FLOAT_EQ(camera_->GetFieldOfView(), 33.0f);
  EXPECT_EQ(camera_->GetBackgroundColor(), ColorRGBA(1, 0, 0, 1));
  EXPECT_EQ(camera_->GetStoredRenderPath(), kRenderPathForward);
  EXPECT_FALSE(camera_->GetHdr());
  EXPECT_EQ(entity_->GetLayer(), 6);
  EXPECT_EQ(camera_->GetPosition(), Vector3(1, 2, 3));
}

TEST_F(CameraSettings, SettersMarkTheProjectionAndTheTransformMarksTheView) {
  // Reading the matrix first brings it up to date, so a flag found set afterwards comes from the
  // setter.
  camera_->GetWorldToClipMatrix();
  camera_->SetNearClip(2.0f);
  EXPECT_TRUE(camera_->IsProjectionDirty());
  EXPECT_TRUE(camera_->IsWorldToClipDirty());
  camera_->GetWorldToClipMatrix();
  TransformOf(entity_)->SetLocalPosition(Vector3(0, 1, 0));
  EXPECT_TRUE(camera_->IsWorldToCameraDirty());
  EXPECT_FALSE(camera_->IsProjectionDirty());
}

TEST_F(CameraSettings, ADepthChangeReSortsTheRegistry) {
  EntityObject* otherEntity = MakeEntity("Other");
  Attach<CameraComponent>(otherEntity);
  CameraComponent* order[4];
  ASSERT_EQ(GetRegistryScreenCameras(order, 4), 2);
  EXPECT_EQ(order[0], camera_);
  // Cameras are listed by rising depth, so 5 moves this one from first to last.
  camera_->SetDepth(5.0f);
  ASSERT_EQ(GetRegistryScreenCameras(order, 4), 2);
  EXPECT_EQ(order[1], camera_);
}

TEST_F(CameraSettings, RemovingTheCurrentCameraHandsTheRoleToTheFirstScreenCamera) {
  EntityObject* otherEntity = MakeEntity("Other");
  auto* other = Attach<CameraComponent>(otherEntity);
  SetCurrentCamera(other);
  other->SetEnabled(false);
  EXPECT_EQ(GetCurrentCamera(), camera_);
}

}  // namespace
}  // namespace orrery::render_test::camera_settings_tests
