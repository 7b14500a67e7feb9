// Render target textures on a recording device: creation and its refusals,
// the halving of over-large sizes, surfaces and their flags, activation,
// release, the memory total, and the sample-count choice of the back buffer.
#include <gtest/gtest.h>

#include <string>

#include "RenderTargetTestSupport.h"
#include "core/objects/ReportCapture.h"

namespace orrery::texture_test::render_target_texture_tests {
namespace {

using testing::ReportCapture;
using RenderTargets = RenderTargetFixture;

TEST_F(RenderTargets, CreationMakesBothSurfacesWithTheTexturesIdsAndFlags) {
  RenderTargetTexture* target = Make("Mirror", 256, 128);
  target->SetUseMipMap(true);
  target->SetColorSurfaceOption(true);
  ASSERT_TRUE(target->Create());
  // Exactly one colour and one depth surface; a third would be one that the target has lost track
  // of.
  ASSERT_EQ(device->surfaces.size(), 2u);
  const SurfaceRecord& color = TargetRecordingDevice::Record(target->GetColorSurface());
  const SurfaceRecord& depth = TargetRecordingDevice::Record(target->GetDepthSurface());
  EXPECT_TRUE(color.color);
  EXPECT_EQ(color.textureId, target->GetTextureId());
  EXPECT_EQ(color.width, 256);
  EXPECT_EQ(color.height, 128);
  // Compared as a whole, so no further flag, such as the one for sRGB, may be set.
  EXPECT_EQ(color.flags, kColorSurfaceMipMaps | kColorSurfaceOption);
  // A two-dimensional target with a depth buffer samples its depth under
  // the second id.
  EXPECT_EQ(depth.textureId, target->GetDepthTextureId());
  EXPECT_EQ(depth.format, kDepthBuffer24);
  EXPECT_TRUE(target->HasDepthTexture());
  EXPECT_TRUE(target->HasMipMaps());
  // The longer side decides: 256, 128, 64 and so on down to 1 are 9 levels.
  EXPECT_EQ(target->GetDeviceMipCount(), 9);
  EXPECT_FLOAT_EQ(target->GetTexelSizeX(), 1.0f / 256);
  EXPECT_FLOAT_EQ(target->GetTexelSizeY(), 1.0f / 128);
}

TEST_F(RenderTargets, ADepthFormatRendersItsDepthIntoTheTextureItself) {
  RenderTargetTexture* target = Make("Shadow map", 128, 128, kTargetFormatDepth);
  ASSERT_TRUE(target->Create());
  // Texture id 0 means that the colour surface feeds no texture. The texture's own id goes to the
  // depth surface instead, so no second id for depth is needed.
  EXPECT_EQ(TargetRecordingDevice::Record(target->GetColorSurface()).textureId, 0);
  EXPECT_EQ(TargetRecordingDevice::Record(target->GetDepthSurface()).textureId, target->GetTextureId());
  EXPECT_FALSE(target->HasDepthTexture());
  EXPECT_EQ(target->GetSamplingSettings().anisoLevel, 0);
  EXPECT_EQ(target->GetSamplingSettings().wrapMode, kWrapClamp);
}

TEST_F(RenderTargets, AnOverLargePowerOfTwoSizeIsHalvedUntilTheDeviceTakesIt) {
  // Each halving is tried against the limit of 512: 2048, 1024, 512. The result replaces the width
  // and height of the texture, and no report is made because the target exists in the end.
  RenderTargetTexture* target = Make("Large", 2048, 2048);
  ReportCapture reports;
  ASSERT_TRUE(target->Create());
  EXPECT_EQ(target->GetWidth(), 512);
  EXPECT_EQ(target->GetHeight(), 512);
  EXPECT_EQ(reports.Count(), 0u);
  // The halving keeps the aspect until a side reaches the floor of 4.
  RenderTargetTexture* wide = Make("Wide", 4096, 8);
  // 4096 x 8 becomes 2048 x 4, and from there only the width goes on, through 1024 to 512, as the
  // height is at its floor.
  ASSERT_TRUE(wide->Create());
  EXPECT_EQ(wide->GetWidth(), 512);
  EXPECT_EQ(wide->GetHeight(), 4);
}

TEST_F(RenderTargets, TheHalvingEndsWithOneReportWhenTheDeviceTakesNoSizeAtAll) {
  device->refuseEverySize = true;
  // From 2 to the power 30 down to 4, which is 2 to the power 2, takes 28 halvings. The huge sides
  // also check that the loop ends when no size is accepted.
  RenderTargetTexture* target = Make("Refused everywhere", 1 << 30, 1 << 30);
  ReportCapture reports;
  EXPECT_FALSE(target->Create());
  EXPECT_FALSE(target->IsCreated());
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(reports.Reports()[0].text.find("Refused everywhere"), std::string::npos);
  EXPECT_EQ(reports.Reports()[0].instanceId, target->GetInstanceId());
  // One question for the size asked for, then one per halving down to 4.
  EXPECT_EQ(device->sizeQuestions, 1 + 28);
  EXPECT_EQ(device->GetRenderTargetMemory(), 0);
}

TEST_F(RenderTargets, ACubeNeedsEqualPowerOfTwoSides) {
  RenderTargetTexture* target = Make("Reflection", 256, 128);
  target->SetDimension(kTargetDimensionCube);
  target->SetHeight(128);
  ReportCapture reports;
  EXPECT_FALSE(target->Create());
  EXPECT_EQ(reports.CountContaining("Reflection"), 1u);
  // The failed Create left the texture uncreated, so its height can still be corrected and the
  // same object made.
  target->SetHeight(256);
  ASSERT_TRUE(target->Create());
  const SurfaceRecord& color = TargetRecordingDevice::Record(target->GetColorSurface());
  EXPECT_EQ(color.dimension, kTargetDimensionCube);
  // Cube targets sample no separate depth.
  EXPECT_FALSE(target->HasDepthTexture());
}

// The settings given to a target, a part of the text its one report must contain, and whether
// Create still succeeds.
struct BadTargetCase {
  const char* name;
  int32_t width, height, format, dimension, samples;
  const char* reportPart;
  bool created;  // made anyway, with the value replaced
};

class BadTargetInput : public RenderTargetFixture, public ::testing::WithParamInterface<BadTargetCase> {};

// Values a script or a content file may give: each is refused or replaced
// with exactly one report that names the texture; nothing leaks into the
// memory total.
TEST_P(BadTargetInput, IsReportedOnceAndLeavesTheMemoryTotalRight) {
  const BadTargetCase& c = GetParam();
  // The total is compared as a difference, so the test does not depend on what it was at the
  // start.
  const int64_t before = device->GetRenderTargetMemory();
  RenderTargetTexture* target = Make("Hostile", 64, 64);
  // Capturing starts after the texture is made but before the setters, because the single report
  // may come from a setter or from Create.
  ReportCapture reports;
  target->SetWidth(c.width);
  target->SetHeight(c.height);
  target->SetFormat(c.format);
  target->SetDimension(c.dimension);
  target->SetAntiAliasing(c.samples);
  EXPECT_EQ(target->Create(), c.created);
  // The failure text shows the second report only if there is one, since the check also fails when
  // there was none at all.
  ASSERT_EQ(reports.Count(), 1u) << (reports.Count() > 1 ? reports.Reports()[1].text : "");
  EXPECT_NE(reports.Reports()[0].text.find("'Hostile'"), std::string::npos) << reports.Reports()[0].text;
  EXPECT_NE(reports.Reports()[0].text.find(c.reportPart), std::string::npos) << reports.Reports()[0].text;
  EXPECT_EQ(reports.Reports()[0].instanceId, target->GetInstanceId());
  EXPECT_EQ(target->IsCreated(), c.created);
  // A refused target must add nothing; a target made with a replaced value adds just what it says
  // it took.
  EXPECT_EQ(device->GetRenderTargetMemory() - before, c.created ? target->GetCreatedMemoryBytes() : 0);
  // Release is called for refused targets too, and must not take away memory that was never added.
  target->Release();
  EXPECT_EQ(device->GetRenderTargetMemory(), before);
}

// 1000 x 600 is refused where 2048 x 2048 would be halved, because only power-of-two sizes are
// reduced. Format 4 is known but not among the three the fixture switches on. A bad dimension or
// sample count is replaced and the target made, while a volume is refused outright.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTargetInput,
    ::testing::Values(BadTargetCase{"ZeroWidth", 0, 64, kTargetFormatColor32, 2, 1, "0 x 64", false},
                      BadTargetCase{"NegativeHeight", 64, -5, kTargetFormatColor32, 2, 1, "64 x -5", false},
                      BadTargetCase{"NonPowerOfTwoAboveTheLimit", 1000, 600, kTargetFormatColor32, 2, 1,
                                    "at most 512", false},
                      BadTargetCase{"UnknownFormat", 64, 64, 42, 2, 1, "format 42", false},
                      BadTargetCase{"NegativeFormat", 64, 64, -3, 2, 1, "format -3", false},
                      BadTargetCase{"FormatTheDeviceLacks", 64, 64, kTargetFormatRGB565, 2, 1, "format 4", false},
                      BadTargetCase{"UnknownDimension", 64, 64, kTargetFormatColor32, 9, 1, "dimension 9", true},
                      BadTargetCase{"VolumeWithoutVolumeTargets", 64, 64, kTargetFormatColor32, 3, 1, "Volume",
                                    false},
                      BadTargetCase{"ThreeSamples", 64, 64, kTargetFormatColor32, 2, 3, "3 samples", true},
                      BadTargetCase{"NegativeSamples", 64, 64, kTargetFormatColor32, 2, -2, "-2 samples", true},
                      BadTargetCase{"MoreSamplesThanTheDevice", 64, 64, kTargetFormatColor32, 2, 8, "8 samples",
                                    true},
                      BadTargetCase{"SamplesOnADepthFormat", 64, 64, kTargetFormatDepth, 2, 2, "2 samples", true}),
    [](const ::testing::TestParamInfo<BadTargetCase>& info) { return std::string(info.param.name); });

TEST_F(RenderTargets, SettingsCannotChangeWhileCreated) {
  RenderTargetTexture* target = Make("Locked", 64, 64);
  ASSERT_TRUE(target->Create());
  ReportCapture reports;
  // Each setter is refused with its own report, since the surfaces already have the old size,
  // format and sample count. After Release the same call works and adds no report.
  target->SetWidth(128);
  target->SetFormat(kTargetFormatHalfFloat);
  target->SetAntiAliasing(2);
  EXPECT_EQ(reports.Count(), 3u);
  EXPECT_EQ(target->GetWidth(), 64);
  EXPECT_EQ(target->GetFormat(), kTargetFormatColor32);
  target->Release();
  target->SetWidth(128);
  EXPECT_EQ(target->GetWidth(), 128);
  EXPECT_EQ(reports.Count(), 3u);
}

TEST_F(RenderTargets, SrgbIsTakenOnlyInLinearColourSpace) {
  RenderTargetTexture* target = Make("Lit", 64, 64);
  target->SetSRGB(true);
  EXPECT_FALSE(target->IsSRGB());
  // The colour space is global. The flag is set again after the switch, as the first attempt was
  // turned down.
  SetColorSpaceSetting(1);
  target->SetSRGB(true);
  EXPECT_TRUE(target->IsSRGB());
  ASSERT_TRUE(target->Create());
  EXPECT_EQ(TargetRecordingDevice::Record(target->GetColorSurface()).flags & kColorSurfaceSrgb, kColorSurfaceSrgb);
  EXPECT_EQ(target->GetColorSpace(), 1);
  // The device's default high-range format never converts.
  RenderTargetTexture* hdr = Make("Bright", 64, 64, kTargetFormatHalfFloat);
  // The recording device names half-float as its default high-range format, so the flag is refused
  // here although the colour space is linear.
  hdr->SetSRGB(true);
  EXPECT_FALSE(hdr->IsSRGB());
  // Conversion on write follows the target passed in, so the second call must switch off what the
  // first one switched on.
  UpdateFramebufferSrgbWrite(target);
  EXPECT_TRUE(device->srgbWrite);
  UpdateFramebufferSrgbWrite(hdr);
  EXPECT_FALSE(device->srgbWrite);
  SetColorSpaceSetting(0);
}

TEST_F(RenderTargets, ActivationBindsTheSurfacesAndTheBackBufferAgain) {
  RenderTargetTexture* target = Make("Screen in screen", 320, 200);
  GetCameraRegistry().CurrentViewport() = ViewportRect{10, 20, 300, 100};
  // The height of the back buffer, needed for mirroring its viewport further down.
  device->targetHeight = 240;
  EXPECT_TRUE(RenderTargetTexture::SetActive(target, 0, -1, 0));
  EXPECT_TRUE(target->IsCreated()) << "made on first activation";
  EXPECT_EQ(GetActiveRenderTarget(), target);
  EXPECT_EQ(device->boundColor, target->GetColorSurface());
  EXPECT_EQ(device->boundDepth, target->GetDepthSurface());
  EXPECT_EQ(device->viewport[2], 320);
  EXPECT_EQ(device->viewport[3], 200);
  EXPECT_TRUE(device->flipProjectionY);
  // False means nothing changed: the same target and face were bound already.
  EXPECT_FALSE(RenderTargetTexture::SetActive(target, 0, -1, 0)) << "already bound";

  EXPECT_TRUE(RenderTargetTexture::SetActive(nullptr, 0, -1, 0));
  EXPECT_EQ(GetActiveRenderTarget(), nullptr);
  EXPECT_EQ(device->boundColor, nullptr);
  EXPECT_FALSE(device->flipProjectionY);
  // The back buffer gets the camera set-up's rectangle, mirrored.
  EXPECT_EQ(device->viewport[0], 10);
  // The rectangle's y is measured from the opposite edge: of 240 rows, 20 below and 100 inside
  // leave 120.
  EXPECT_EQ(device->viewport[1], 240 - 20 - 100);
  EXPECT_EQ(device->viewport[3], 100);
}

TEST_F(RenderTargets, ATargetThatCannotBeMadeLeavesTheBackBufferActive) {
  // The depth surface still succeeds, so this covers a creation that fails halfway and has to undo
  // what it made.
  device->refuseColor = true;
  RenderTargetTexture* target = Make("Unmakeable", 64, 64);
  ReportCapture reports;
  RenderTargetTexture::SetActive(target, 0, -1, 0);
  EXPECT_EQ(GetActiveRenderTarget(), nullptr);
  EXPECT_EQ(device->boundColor, nullptr);
  EXPECT_EQ(reports.CountContaining("Unmakeable"), 1u);
  EXPECT_EQ(device->LiveSurfaces(), 0) << "the depth surface made first is destroyed again";
  EXPECT_EQ(device->GetRenderTargetMemory(), 0);
}

TEST_F(RenderTargets, ACubeFaceIsHandedToTheDevice) {
  RenderTargetTexture* cube = Make("Probe", 64, 64);
  cube->SetDimension(kTargetDimensionCube);
  // No explicit Create: the first activation makes the cube as well.
  RenderTargetTexture::SetActive(cube, 0, 3, 0);
  ASSERT_FALSE(device->binds.empty());
  EXPECT_EQ(device->binds.back().faceAndFlags, 3);
  // The same cube with another face is not taken as already bound; the device must get a new
  // binding.
  RenderTargetTexture::SetActive(cube, 0, 5, 0);
  EXPECT_EQ(device->binds.back().faceAndFlags, 5);
  EXPECT_EQ(GetActiveRenderTarget(), cube);
}

TEST_F(RenderTargets, ReleasingTheActiveTargetIsReportedAndBindsTheBackBuffer) {
  RenderTargetTexture* target = Make("Busy", 64, 64);
  RenderTargetTexture::SetActive(target, 0, -1, 0);
  ReportCapture reports;
  // The back buffer has to be bound before the surfaces go, or the device would be left drawing
  // into destroyed ones.
  target->Release();
  EXPECT_EQ(reports.CountContaining("Busy"), 1u);
  EXPECT_EQ(GetActiveRenderTarget(), nullptr);
  EXPECT_EQ(device->boundColor, nullptr);
  EXPECT_EQ(device->LiveSurfaces(), 0);
}

TEST_F(RenderTargets, TurningRenderTexturesOffReleasesEveryTarget) {
  RenderTargetTexture* first = Make("First", 64, 64);
  RenderTargetTexture* second = Make("Second", 32, 16);
  ASSERT_TRUE(first->Create());
  // Made through activation, so the switch below meets both an idle target and the bound one.
  RenderTargetTexture::SetActive(second, 0, -1, 0);
  ReportCapture reports;
  SetRenderTexturesEnabled(false);
  EXPECT_EQ(reports.Count(), 0u) << "the back buffer is made active before the release";
  EXPECT_FALSE(first->IsCreated());
  EXPECT_FALSE(second->IsCreated());
  EXPECT_EQ(device->GetRenderTargetMemory(), 0);
  EXPECT_FALSE(RenderTargetsAvailable());
  // While render textures are off, Create fails and SetActive falls back to the back buffer, both
  // without a report.
  EXPECT_FALSE(first->Create());
  EXPECT_EQ(reports.Count(), 0u) << "without render textures creation fails silently";
  RenderTargetTexture::SetActive(first, 0, -1, 0);
  EXPECT_EQ(GetActiveRenderTarget(), nullptr);
  SetRenderTexturesEnabled(true);
  // Switching on again does not bring the targets back by itself; each has to be made anew, and
  // the texture object is still fit for that.
  EXPECT_TRUE(first->Create());
}

// The arguments of one estimate and the bytes expected. In the cases a depth setting of 0 adds
// nothing, 1 adds 2 bytes a pixel and 2 adds 4.
struct MemoryCase {
  const char* name;
  int32_t width, height, format, depthSetting, dimension;
  bool mipMaps;
  int32_t samples;
  int64_t bytes;
};

class RenderTargetMemory : public RenderTargetFixture, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(RenderTargetMemory, FollowsTheEstimate) {
  const MemoryCase& c = GetParam();
  EXPECT_EQ(ComputeRenderTextureMemory(c.width, c.height, 1, c.format, c.depthSetting, c.dimension, c.mipMaps,
                                       c.samples),
            c.bytes);
}

// With mip maps, 64 x 64 x 4 = 16384 bytes gain a third, 5461 in whole numbers, for 21845. Four
// samples at 8 x 8 hold the colour five times, four samples plus the resolved picture, and the
// depth four times: 1280 + 1024 = 2304. Sides whose product would overflow give INT64_MAX, and an
// empty side gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderTargetMemory,
    ::testing::Values(MemoryCase{"Colour", 64, 32, 0, 2, 2, false, 1, 64 * 32 * 4 + 64 * 32 * 4},
                      MemoryCase{"NoDepth", 64, 32, 0, 0, 2, false, 1, 64 * 32 * 4},
                      MemoryCase{"HalfFloatWithShortDepth", 16, 16, 2, 1, 2, false, 1, 16 * 16 * 8 + 16 * 16 * 2},
                      MemoryCase{"MipMapsAddAThird", 64, 64, 0, 0, 2, true, 1, 64 * 64 * 4 + 64 * 64 * 4 / 3},
                      MemoryCase{"CubeHasSixFaces", 32, 32, 0, 0, 4, false, 1, 6 * 32 * 32 * 4},
                      MemoryCase{"DepthSampledAsDepthHasNoColour", 64, 64, 1, 2, 2, false, 1, 64 * 64 * 4},
                      MemoryCase{"FourSamples", 8, 8, 0, 2, 2, false, 4, 8 * 8 * 4 * 5 + 8 * 8 * 4 * 4},
                      MemoryCase{"HugeSidesSaturate", 1 << 30, 1 << 30, 11, 2, 4, true, 8, INT64_MAX},
                      MemoryCase{"EmptySide", 0, 64, 0, 2, 2, false, 1, 0}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

TEST_F(RenderTargets, TheMemoryTotalIsRightAfterAHundredCreateAndReleaseCycles) {
  struct Description {
    int32_t width, height, format, depth, dimension;
    bool mips;
    int32_t samples;
  };
  // The mix covers cubes, mip maps, a depth format and several samples. The 2048 x 512 entry is
  // over the limit and is halved to 512 x 128 when first made, so its share must be that of the
  // reduced size.
  const Description descriptions[] = {{256, 128, 0, 2, 2, false, 1}, {64, 64, 0, 2, 4, true, 1},
                                      {100, 60, 2, 1, 2, false, 1},  {32, 32, 1, 2, 2, false, 1},
                                      {2048, 512, 0, 0, 2, true, 1}, {128, 64, 0, 2, 2, false, 4}};
  const int64_t start = device->GetRenderTargetMemory();
  std::vector<RenderTargetTexture*> targets;
  for (const Description& d : descriptions) {
    RenderTargetTexture* target = Make("Cycled", d.width, d.height, d.format);
    target->SetDepthBufferFormat(d.depth);
    target->SetDimension(d.dimension);
    target->SetUseMipMap(d.mips);
    target->SetAntiAliasing(d.samples);
    targets.push_back(target);
  }
  ReportCapture reports;
  for (int32_t cycle = 0; cycle < 100; ++cycle) {
    int64_t expected = start;
    // The number of targets made goes round from one to six: cycle 0 makes the first only, cycle 5
    // all of them, and cycle 6 starts over.
    for (size_t i = 0; i <= static_cast<size_t>(cycle) % targets.size(); ++i) {
      ASSERT_TRUE(targets[i]->Create());
      // Read after Create, because the share depends on the size and settings the target was
      // really made with.
      expected += targets[i]->GetCreatedMemoryBytes();
      EXPECT_GT(targets[i]->GetCreatedMemoryBytes(), 0);
    }
    // Making a created target again replaces its surfaces and its share.
    ASSERT_TRUE(targets[0]->Create());
    // The first target was made twice in this cycle but counts once, so its old share must have
    // been taken off.
    EXPECT_EQ(device->GetRenderTargetMemory(), expected);
    // All are released, including those not made in this cycle, which must change neither the
    // total nor the reports.
    for (RenderTargetTexture* target : targets) target->Release();
    EXPECT_EQ(device->GetRenderTargetMemory(), start);
  }
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_EQ(device->LiveSurfaces(), 0);
}

TEST_F(RenderTargets, DestroyingACreatedTargetGivesItsMemoryBack) {
  // Made by hand and not through Make, because the test destroys it itself and the fixture must
  // not have it in its list.
  auto* target = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  target->Reset();
  target->AfterLoad(kAfterLoadCreatedAtRuntime);
  // Counted after AfterLoad, which puts the texture on the list, so that the count must fall by
  // one on destruction.
  const int32_t listed = CountRenderTargetTextures();
  ASSERT_TRUE(target->Create());
  EXPECT_GT(device->GetRenderTargetMemory(), 0);
  // Read while the object still exists; the last check looks for this second texture id among
  // those the device was told to free.
  const int32_t depthId = target->GetDepthTextureId();
  DestroyObjectAndFree(target);
  EXPECT_EQ(device->GetRenderTargetMemory(), 0);
  EXPECT_EQ(device->LiveSurfaces(), 0);
  EXPECT_EQ(CountRenderTargetTextures(), listed - 1);
  EXPECT_NE(std::find(device->freed.begin(), device->freed.end(), depthId), device->freed.end());
}

TEST_F(RenderTargets, ContentsOfDiscardableTargetsAreMarkedAndCanBeDropped) {
  RenderTargetTexture* target = Make("Scratch", 64, 64);
  target->SetContentsDiscardable(true);
  ASSERT_TRUE(target->Create());
  // Masked, because the surface may carry other flags too; only the one for discardable contents
  // matters here.
  EXPECT_EQ(TargetRecordingDevice::Record(target->GetColorSurface()).flags & kSurfaceContentsDiscardable,
            kSurfaceContentsDiscardable);
  // Both surfaces are told to drop their contents, each once, and stay in place.
  target->DiscardContents();
  EXPECT_EQ(TargetRecordingDevice::Record(target->GetColorSurface()).discards, 1);
  EXPECT_EQ(TargetRecordingDevice::Record(target->GetDepthSurface()).discards, 1);
}

// The video memory of the device, the samples asked for and the samples chosen, where 0 means no
// multisampling.
struct SampleChoiceCase {
  const char* name;
  float videoMemoryMB;
  int32_t requested;
  int32_t expected;
};

class SampleChoice : public RenderTargetFixture, public ::testing::WithParamInterface<SampleChoiceCase> {};

// A 1024 x 768 back buffer with 4 + 4 multisampled and 4 single-sampled
// bytes per pixel needs (8 s + 4) x 768 kilobytes.
TEST_P(SampleChoice, FitsTheVideoMemoryBudget) {
  const SampleChoiceCase& c = GetParam();
  // Set by the test because the fixture leaves both values as it found them; its TearDown restores
  // them.
  GetGraphicsCapabilities().hasMultisample = 1;
  GetGraphicsCapabilities().videoMemoryMB = c.videoMemoryMB;
  EXPECT_EQ(ChooseAntialiasingSampleCount(1024, 768, 4, 4, 4, c.requested), c.expected);
}

// By the formula above, 8 samples need 68 x 768 kilobytes, which is 51 MB, 4 need 36 x 768, which
// is 27 MB, and 2 need 15 MB. A count that does not fit gives way to a smaller one, and when not
// even 2 fit the answer is 0, not 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleChoice,
    ::testing::Values(SampleChoiceCase{"RoomForEight", 1024.0f, 8, 8},
                      // Budget 28 MB: 8 samples need 51 MB, 4 need 27 MB.
                      SampleChoiceCase{"EightAskedRoomForFour", 56.0f, 8, 4},
                      // Budget 8 MB: 2 samples need 15 MB.
                      SampleChoiceCase{"NoRoomForTwo", 24.0f, 2, 0},
                      SampleChoiceCase{"OneSampleIsNone", 1024.0f, 1, 0},
                      SampleChoiceCase{"NegativeRequestIsNone", 1024.0f, -4, 0}),
    [](const ::testing::TestParamInfo<SampleChoiceCase>& info) { return std::string(info.param.name); });

TEST_F(RenderTargets, WithoutMultisamplingNoSamplesAreChosen) {
  GetGraphicsCapabilities().hasMultisample = 0;
  // Plenty of memory for a tiny buffer, so the 0 can only come from the missing capability.
  GetGraphicsCapabilities().videoMemoryMB = 1024.0f;
  EXPECT_EQ(ChooseAntialiasingSampleCount(64, 64, 4, 4, 4, 8), 0);
}

}  // namespace
}  // namespace orrery::texture_test::render_target_texture_tests
