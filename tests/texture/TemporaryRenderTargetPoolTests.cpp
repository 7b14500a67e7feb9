// The temporary render-target pool: requests by description, reuse of
// released targets, the frame-count expiry, foreign releases and the
// viewport-sized requests of cameras.
#include <gtest/gtest.h>

#include <string>

#include "RenderTargetTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"

namespace orrery::texture_test::temporary_render_target_pool_tests {
namespace {

using testing::ReportCapture;
using TemporaryPool = RenderTargetFixture;

// Two equal requests must not share a target while both are in use. Only a release makes a target
// available again, and the third request then gets the first one back without a new creation.
TEST_F(TemporaryPool, EqualRequestsWithoutAReleaseMakeTwoTargetsAndAReleasedOneIsReused) {
  RenderTargetTexture* first = Pool().GetTemporary(320, 200, kDepthBuffer24, kTargetFormatColor32, 0, 0);
  RenderTargetTexture* second = Pool().GetTemporary(320, 200, kDepthBuffer24, kTargetFormatColor32, 0, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(Created(), 2);
  EXPECT_EQ(first->GetObjectFlags(), kTemporaryObjectFlags);
  // The number is the creation count including the target itself. Starting from a count of 0, the
  // first target is number 1, and after the second creation the count is 2, hence the minus one.
  EXPECT_EQ(std::string(first->GetName()), "Pooled target " + std::to_string(Pool().GetCreatedCount() - 1));
  EXPECT_EQ(first->GetWidth(), 320);
  EXPECT_EQ(first->GetSamplingSettings().wrapMode, kWrapClamp);
  EXPECT_FALSE(first->IsCreated()) << "surfaces come with the first activation";
  Pool().ReleaseTemporary(first);
  EXPECT_EQ(Pool().CountFree(), 1);
  RenderTargetTexture* third = Pool().GetTemporary(320, 200, kDepthBuffer24, kTargetFormatColor32, 0, 0);
  EXPECT_EQ(third, first);
  EXPECT_EQ(Created(), 2);
  // The second target was never released and the first is in use again, which makes two in use and
  // none free.
  EXPECT_EQ(Pool().CountInUse(), 2);
  EXPECT_EQ(Pool().CountFree(), 0);
}

struct MismatchCase {
  const char* name;
  // In the order of GetTemporary's arguments, so a row reads like the call it makes.
  int32_t width, height, depth, format, flags, colorSpaceMode, samples;
};

class TemporaryPoolMismatch : public RenderTargetFixture, public ::testing::WithParamInterface<MismatchCase> {};

// A free target of 64 x 32, 24-bit depth, 8-bit colour, 2D, linear, one
// sample is not handed out for a request that differs in any one of them.
TEST_P(TemporaryPoolMismatch, MakesANewTarget) {
  SetColorSpaceSetting(1);
  // The sample count is left out here and falls back to its default, which stands for one sample.
  RenderTargetTexture* free = Pool().GetTemporary(64, 32, kDepthBuffer24, kTargetFormatColor32, 0, kTemporaryLinear);
  Pool().ReleaseTemporary(free);
  const MismatchCase& c = GetParam();
  RenderTargetTexture* other =
      Pool().GetTemporary(c.width, c.height, c.depth, c.format, c.flags, c.colorSpaceMode, c.samples);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, free);
  // The free target is neither handed out nor destroyed by a request it does not fit; it stays for
  // a later one that does.
  EXPECT_EQ(Pool().CountFree(), 1);
  SetColorSpaceSetting(0);
}

// Each row changes a single value of the matching request 64, 32, 2, 0, 0, 1, 1. A row with two
// changes could pass although one of them was being ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryPoolMismatch,
    ::testing::Values(MismatchCase{"Width", 32, 32, 2, 0, 0, 1, 1}, MismatchCase{"Height", 64, 64, 2, 0, 0, 1, 1},
                      MismatchCase{"DepthBuffer", 64, 32, 1, 0, 0, 1, 1},
                      MismatchCase{"Format", 64, 32, 2, 2, 0, 1, 1},
                      MismatchCase{"Srgb", 64, 32, 2, 0, 0, kTemporarySrgb, 1},
                      MismatchCase{"DepthSurfaceOption", 64, 32, 2, 0, kTemporaryDepthSurfaceOption, 1, 1},
                      MismatchCase{"Samples", 64, 32, 2, 0, 0, 1, 4}),
    [](const ::testing::TestParamInfo<MismatchCase>& info) { return std::string(info.param.name); });

TEST_F(TemporaryPool, TheDefaultFormatsStandForTheDevicesOwn) {
  RenderTargetTexture* plain = Pool().GetTemporary(16, 16, 0, kTargetFormatDefault, 0, 0);
  RenderTargetTexture* bright = Pool().GetTemporary(16, 16, 0, kTargetFormatDefaultHighRange, 0, 0);
  EXPECT_EQ(plain->GetFormat(), kTargetFormatColor32);
  EXPECT_EQ(bright->GetFormat(), kTargetFormatHalfFloat);
  Pool().ReleaseTemporary(plain);
  // The first target was asked for with the default format and is now found by its concrete one.
  // Requests are therefore compared after the default has been resolved, not by the value the
  // caller passed.
  EXPECT_EQ(Pool().GetTemporary(16, 16, 0, kTargetFormatColor32, 0, 0), plain);
}

TEST_F(TemporaryPool, AReleasedTargetIsDestroyedByTheSixteenthAgeingAfterItsRelease) {
  RenderTargetTexture* target = Pool().GetTemporary(64, 64, 0, 0, 0, 0);
  // Activating the target makes its surfaces, so that there is device memory to be given back
  // later. It is unbound again before the release.
  ASSERT_TRUE(RenderTargetTexture::SetActive(target, 0, -1, 0));
  RenderTargetTexture::SetActive(nullptr, 0, -1, 0);
  // The identifier is kept because the pointer is no longer valid after the destruction; looking
  // the identifier up is still allowed.
  const InstanceId id = target->GetInstanceId();
  EXPECT_GT(device->GetRenderTargetMemory(), 0);
  Pool().AgeFreeTextures();  // a frame while it is in use changes nothing
  Pool().ReleaseTemporary(target);
  // Ageings 1 to 15 must leave the target alive, and the next one destroys it. An error of one in
  // either direction fails here or just after the loop.
  for (int32_t frame = 1; frame <= 15; ++frame) {
    Pool().AgeFreeTextures();
    ASSERT_NE(FindObjectByIdLocked(id), nullptr) << "frame " << frame;
  }
  Pool().AgeFreeTextures();
  EXPECT_EQ(FindObjectByIdLocked(id), nullptr);
  EXPECT_EQ(Pool().CountFree(), 0);
  EXPECT_EQ(device->GetRenderTargetMemory(), 0);
  EXPECT_EQ(device->LiveSurfaces(), 0);
}

TEST_F(TemporaryPool, ARequestWithinTheExpiryKeepsTheTargetAlive) {
  RenderTargetTexture* target = Pool().GetTemporary(64, 64, 0, 0, 0, 0);
  Pool().ReleaseTemporary(target);
  // Ten ageings, then fifteen after the second release, make 25 in all. That is beyond the limit
  // of sixteen, so the target survives only if its count starts again.
  for (int32_t frame = 0; frame < 10; ++frame) Pool().AgeFreeTextures();
  EXPECT_EQ(Pool().GetTemporary(64, 64, 0, 0, 0, 0), target);
  Pool().ReleaseTemporary(target);
  for (int32_t frame = 0; frame < 15; ++frame) Pool().AgeFreeTextures();
  EXPECT_EQ(Pool().CountFree(), 1) << "the release starts the count again";
}

TEST_F(TemporaryPool, ATargetDestroyedWhileFreeIsNeverHandedOut) {
  RenderTargetTexture* target = Pool().GetTemporary(8, 8, 0, 0, 0, 0);
  Pool().ReleaseTemporary(target);
  // Destroyed behind the pool's back while still in its free list, so the pool has to notice that
  // the entry is dead before it hands it out.
  DestroyObjectAndFree(target);
  RenderTargetTexture* fresh = Pool().GetTemporary(8, 8, 0, 0, 0, 0);
  ASSERT_NE(fresh, nullptr);
  // The creation count is checked instead of the two pointers, because the new object may be given
  // the address of the old one.
  EXPECT_EQ(Created(), 2);
  EXPECT_EQ(Pool().CountFree(), 0);
}

TEST_F(TemporaryPool, AReusedTargetGetsDefaultSamplingAndItsContentsDropped) {
  RenderTargetTexture* target = Pool().GetTemporary(32, 32, 0, 0, 0, 0);
  // Surfaces must exist before the reuse, or there would be nothing to send sampler settings to
  // and no contents to discard.
  ASSERT_TRUE(target->Create());
  target->SetFilterMode(kFilterPoint);
  target->SetMipMapBias(2.0f);
  Pool().ReleaseTemporary(target);
  // Forgets what the setters above sent, so that only the reuse is counted.
  device->samplers.clear();
  ASSERT_EQ(Pool().GetTemporary(32, 32, 0, 0, kTemporaryDiscardable, 0), target);
  EXPECT_EQ(target->GetSamplingSettings().filterMode, kFilterBilinear);
  EXPECT_EQ(target->GetSamplingSettings().mipMapBias, 0.0f);
  EXPECT_EQ(target->GetSamplingSettings().wrapMode, kWrapClamp);
  // Filter and bias both go back to their defaults, yet the device gets the settings once, as a
  // whole.
  ASSERT_EQ(device->samplers.size(), 1u);
  EXPECT_EQ(device->samplers[0].filter, kFilterBilinear);
  EXPECT_TRUE(target->IsContentsDiscardable());
  EXPECT_EQ(TargetRecordingDevice::Record(target->GetColorSurface()).discards, 1);
  // Unchanged settings are not sent again.
  Pool().ReleaseTemporary(target);
  device->samplers.clear();
  ASSERT_EQ(Pool().GetTemporary(32, 32, 0, 0, 0, 0), target);
  EXPECT_TRUE(device->samplers.empty());
  // The discardable mark follows the latest request and does not stick to the target from the one
  // before.
  EXPECT_FALSE(target->IsContentsDiscardable());
}

TEST_F(TemporaryPool, ReleasingAForeignTargetIsReportedAndReleasingNullDoesNothing) {
  RenderTargetTexture* own = Make("Camera target", 64, 64);
  ReportCapture reports;
  Pool().ReleaseTemporary(own);
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(reports.Reports()[0].text.find("'Camera target'"), std::string::npos);
  EXPECT_EQ(Pool().CountFree(), 0);
  Pool().ReleaseTemporary(nullptr);
  EXPECT_EQ(reports.Count(), 1u);
  // Releasing a pooled target twice: the second is foreign by then.
  RenderTargetTexture* pooled = Pool().GetTemporary(64, 64, 0, 0, 0, 0);
  Pool().ReleaseTemporary(pooled);
  Pool().ReleaseTemporary(pooled);
  EXPECT_EQ(reports.Count(), 2u);
  // The second release must not add the target again, or two later requests could be given the
  // same one.
  EXPECT_EQ(Pool().CountFree(), 1);
}

TEST_F(TemporaryPool, CubeRequestsNeedEqualPowerOfTwoSides) {
  EXPECT_EQ(Pool().GetTemporary(64, 32, 0, 0, kTemporaryCube, 0), nullptr);
  // The sides are equal here, but 48 is not a power of two. Together with 64 x 32 above, this
  // tests the two conditions separately.
  EXPECT_EQ(Pool().GetTemporary(48, 48, 0, 0, kTemporaryCube, 0), nullptr);
  EXPECT_EQ(Pool().GetTemporary(-1, -1, 0, 0, kTemporaryCube, 0), nullptr);
  RenderTargetTexture* cube = Pool().GetTemporary(64, 64, 0, 0, kTemporaryCube, 0);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->GetDimension(), kTargetDimensionCube);
  // The three refused requests created nothing.
  EXPECT_EQ(Created(), 1);
}

TEST_F(TemporaryPool, ViewportSizedRequestsNeedACurrentCamera) {
  SetCurrentCamera(nullptr);
  EXPECT_EQ(Pool().GetTemporary(-1, -1, 0, 0, 0, 0), nullptr);
  // One side below 1 is enough to need a camera, even when the other side is an ordinary size.
  EXPECT_EQ(Pool().GetTemporary(0, 480, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(Created(), 0);
}

TEST_F(TemporaryPool, ViewportSizedRequestsTakeTheCurrentCamerasPixels) {
  auto* camera = ProduceObjectOfClass<CameraComponent>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
  camera->Reset();
  camera->SetViewportRect(Rect(0.0f, 0.0f, 0.5f, 0.25f));
  // The odd width makes rounding visible: half of 641 is 320.5, which plain truncation would turn
  // into 320. The height is a quarter of 480, exactly 120, and stays so.
  SetRegistryScreenRect(Rect(0.0f, 0.0f, 641.0f, 480.0f));
  SetCurrentCamera(camera);
  RenderTargetTexture* target = Pool().GetTemporary(-1, -1, 0, 0, 0, 0);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->GetWidth(), 321);  // 320.5 + 0.5, truncated
  EXPECT_EQ(target->GetHeight(), 120);
  // Other sizes below 1 stay: such a target is refused, with one report,
  // when it is first made.
  RenderTargetTexture* empty = Pool().GetTemporary(0, 480, 0, 0, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetWidth(), 0);
  ReportCapture reports;
  RenderTargetTexture::SetActive(empty, 0, -1, 0);
  EXPECT_EQ(GetActiveRenderTarget(), nullptr);
  EXPECT_FALSE(empty->IsCreated());
  EXPECT_EQ(reports.CountContaining("0 x 480"), 1u);
  // The camera stops being current before it is destroyed, so that no later request can read a
  // freed object.
  SetCurrentCamera(nullptr);
  DestroyObjectAndFree(camera);
}

// Covers both states at once, one target in use and bound, the other free. The bound one must be
// unbound on the way, without any report.
TEST_F(TemporaryPool, DestroyAllDestroysTargetsInUseAndFreeAndUnbindsThem) {
  RenderTargetTexture* used = Pool().GetTemporary(16, 16, 0, 0, 0, 0);
  RenderTargetTexture* free = Pool().GetTemporary(16, 16, 0, 0, 0, 0);
  RenderTargetTexture::SetActive(used, 0, -1, 0);
  Pool().ReleaseTemporary(free);
  // Read before DestroyAll(), after which neither pointer may be used.
  const InstanceId ids[2] = {used->GetInstanceId(), free->GetInstanceId()};
  ReportCapture reports;
  Pool().DestroyAll();
  EXPECT_EQ(reports.Count(), 0u);
  for (InstanceId id : ids) EXPECT_EQ(FindObjectByIdLocked(id), nullptr);
  EXPECT_EQ(GetActiveRenderTarget(), nullptr);
  EXPECT_EQ(device->GetRenderTargetMemory(), 0);
  EXPECT_EQ(Pool().CountInUse() + Pool().CountFree(), 0);
}

}  // namespace
}  // namespace orrery::texture_test::temporary_render_target_pool_tests
