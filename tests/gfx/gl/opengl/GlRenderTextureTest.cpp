// Render target textures on the desktop OpenGL device (Mesa): every format
// the device reports drawn into, read back through an image texture and
// released; depth targets sampled as depth; mip maps made after rendering;
// the six faces of a cube; multisampled targets resolved; the halving of an
// over-large size; the memory total after many create and release cycles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderStateCodes.h"
#include "texture/ImageBuffer.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TargetSurfaceSelection.h"

namespace orrery::gl_render_texture_test {
namespace {

using testing::ReportCapture;

constexpr float kBlue[4] = {0, 0, 1, 1};
constexpr float kYellow[4] = {1, 1, 0, 1};
constexpr float kWhite[4] = {1, 1, 1, 1};
// Opaque, so the untouched background of a target reads alpha 255.
constexpr float kBlack[4] = {0, 0, 0, 1};
// A non-square target, so that a swapped width and height shows.
constexpr int32_t kTargetWidth = 48;
constexpr int32_t kTargetHeight = 32;

// Fixture that keeps a list of the objects a test makes and the device's render target memory at
// the start. Tear-down destroys those objects and expects the memory total to be back where it
// began, so each test here also checks for leaked surfaces.
class GlRenderTextures : public GlDeviceTest {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    GlDeviceTest::SetUp();
    // Taken after the base set-up, which provides the device, and before the test makes any
    // target.
    startMemory_ = device->GetRenderTargetMemory();
  }
  void TearDown() override {
    // Without a device there is nothing to check or destroy through it, but the base tear-down
    // still runs.
    if (device != nullptr) {
      // No target may be active while the objects are destroyed. This and the memory check come
      // before the base tear-down because they still need the device.
      RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
      for (InstanceId id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
      EXPECT_EQ(device->GetRenderTargetMemory(), startMemory_);
    }
    GlDeviceTest::TearDown();
  }
  // Produces an object, resets it, names it and notes its id for TearDown. The caller gets a plain
  // pointer and must not destroy the object itself.
  template <class T>
  T* Make(const char* name) {
    T* object = ProduceObjectOfClass<T>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    object->Reset();
    object->SetName(name);
    owned_.push_back(object->GetInstanceId());
    return object;
  }
  // Describes a target without drawing to it. Tests adjust mip maps, samples or dimension on the
  // result before the first SetActive or Create, which is when the surfaces are made from these
  // settings.
  RenderTargetTexture* MakeTarget(const char* name, int32_t width, int32_t height, int32_t format) {
    RenderTargetTexture* target = Make<RenderTargetTexture>(name);
    target->AfterLoad(kAfterLoadCreatedAtRuntime);
    target->SetWidth(width);
    target->SetHeight(height);
    target->SetFormat(format);
    return target;
  }
  // Reads the active target into an ARGB32 image texture (the path scripts
  // use) and answers the pixel at (x, y) as (r, g, b, a).
  Rgba ReadBack(ImageTexture* image, int32_t x, int32_t y) {
    const ColorRGBA c = image->GetPixel(0, x, y);
    // Turns a 0 to 1 channel into the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
    auto byte = [](float v) { return static_cast<int32_t>(v * 255.0f + 0.5f); };
    return {byte(c.r), byte(c.g), byte(c.b), byte(c.a)};
  }
  // Copies the pixels of whichever target is active, so call it before the target is left. Each
  // call makes a new image, which stays alive until TearDown.
  ImageTexture* ReadActiveTarget(int32_t width, int32_t height) {
    auto* image = Make<ImageTexture>("Read back");
    EXPECT_TRUE(image->InitTexture(width, height, kFormatARGB32, 0, 1));
    image->ReadPixels(0, 0, 0, width, height, 0, 0, false, false);
    return image;
  }
  // Unit 0 samples a white texel, so that drawn colours pass unchanged
  // (making a target leaves its own texture bound there).
  void UseWhiteTexture() {
    // Made on first use and kept for the rest of the test; 0 means not made yet.
    if (white_ == 0) white_ = MakeTexture(1, 1, {255, 255, 255, 255});
    device->SetTexture(0, 0, -1, white_, 2, kDefaultMipBias);
  }
  // Draws into the texture (already active): yellow left half on blue.
  void DrawHalves() {
    // The reset comes first so that the texture and viewport set next are the ones in force for
    // the draw.
    ResetState();
    UseWhiteTexture();
    device->SetViewport(0, 0, kTargetWidth, kTargetHeight);
    ClearTo(kBlue);
    // The quad covers x from -1 to 0, which is columns 0 to 23 of 48. Column 5 is therefore yellow
    // and column 40 blue.
    DrawQuad(-1, -1, 0, 1, 0.0f, kYellow);
  }

  // Render target memory before the test made anything; totals are compared with this, not with
  // zero.
  int64_t startMemory_ = 0;
  int32_t white_ = 0;
  // Ids of the objects from Make, in the order they were made.
  std::vector<InstanceId> owned_;
};

struct FormatCase {
  int32_t format;
  // Largest difference allowed in a channel, in steps of 255. It follows the format's precision: 5
  // bits have steps of 255 / 31, about 8.2, hence 9; 4 bits have steps of 255 / 15 = 17, hence 18.
  int32_t tolerance;
  bool hasAlpha;
};

TEST_F(GlRenderTextures, EveryColourFormatTheDeviceReportsIsDrawnReadBackAndReleased) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  ASSERT_NE(caps.renderTextureFormats[kTargetFormatColor32], 0) << "Mesa renders into 8-bit colour";
  const FormatCase cases[] = {{kTargetFormatColor32, 2, true},   {kTargetFormatHalfFloat, 2, true},
                              {kTargetFormatRGB565, 9, false},   {kTargetFormatARGB4444, 18, true},
                              {kTargetFormatARGB1555, 9, true},  {kTargetFormatDefault, 2, true}};
  int32_t tested = 0;
  for (const FormatCase& c : cases) {
    // A format the device does not report is passed over; 8-bit colour cannot be, because of the
    // assertion above.
    if (caps.renderTextureFormats[c.format] == 0) continue;
    ++tested;
    SCOPED_TRACE("format " + std::to_string(c.format));
    RenderTargetTexture* target = MakeTarget("Format probe", kTargetWidth, kTargetHeight, c.format);
    ReportCapture reports;
    ASSERT_TRUE(RenderTargetTexture::SetActive(target, 0, -1, 0));
    ASSERT_EQ(GetActiveRenderTarget(), target);
    // Activating the target made its surfaces, so the total must have grown.
    EXPECT_GT(device->GetRenderTargetMemory(), startMemory_);
    DrawHalves();
    ImageTexture* image = ReadActiveTarget(kTargetWidth, kTargetHeight);
    EXPECT_TRUE(NearColor(ReadBack(image, 5, 30), {255, 255, 0, 255}, c.tolerance));
    EXPECT_TRUE(NearColor(ReadBack(image, 40, 2), {0, 0, 255, 255}, c.tolerance));
    // The text of the first report is fetched only when there is one, as the list is empty in the
    // good case.
    EXPECT_EQ(reports.Count(), 0u) << (reports.Count() > 0 ? reports.Reports()[0].text : "");
    // The target is left before it is released, and the total must then return to the start within
    // the same pass, not only at tear-down.
    RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
    target->Release();
    EXPECT_EQ(device->GetRenderTargetMemory(), startMemory_);
  }
  // 8-bit colour is certain to count as one, so at least one more format must have been tested.
  EXPECT_GE(tested, 2);
}

TEST_F(GlRenderTextures, ATargetIsSampledAfterwardsLikeAnyTexture) {
  RenderTargetTexture* target = MakeTarget("Mirror", kTargetWidth, kTargetHeight, kTargetFormatColor32);
  RenderTargetTexture::SetActive(target, 0, -1, 0);
  DrawHalves();
  // Goes back to the test's own surfaces, which ReadPixel looks at, and clears the active texture
  // so that the target can be sampled instead of drawn into.
  device->BindTargetSurfacesSimple(1, &color, depth, 0);
  device->SetActiveRenderTexture(nullptr);
  ResetState();
  device->SetTexture(0, 0, -1, target->GetTextureId(), 2, kDefaultMipBias);
  // White leaves the sampled texel unchanged, so the left half shows the target's yellow and the
  // right half its blue.
  DrawFullQuad(0.0f, kWhite);
  EXPECT_TRUE(NearColor(ReadPixel(8, 40), {255, 255, 0, 255}));
  EXPECT_TRUE(NearColor(ReadPixel(56, 40), {0, 0, 255, 255}));
}

TEST_F(GlRenderTextures, ADepthTargetIsSampledAsDepth) {
  if (GetGraphicsCapabilities().renderTextureFormats[kTargetFormatDepth] == 0) GTEST_SKIP();
  RenderTargetTexture* target = MakeTarget("Depth probe", 64, 64, kTargetFormatDepth);
  ASSERT_TRUE(RenderTargetTexture::SetActive(target, 0, -1, 0));
  ResetState();
  device->Clear(kClearDepth, kBlack, 1.0f, 0);
  // ALWAYS with writes on stores the quad's depth whatever the clear left there.
  device->SetDepthState(Depth(kCompareAlways, true));
  DrawFullQuad(0.0f, kWhite);  // depth 0.5
  device->BindTargetSurfacesSimple(1, &color, depth, 0);
  device->SetActiveRenderTexture(nullptr);
  ResetState();
  // The parameter call acts on the texture bound at that moment, so the target is bound directly
  // first. The setting belongs to the texture and stays with it when the device binds it again.
  gl::BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(target->GetTextureId()));
  // Luminance mode returns the depth in red, green and blue with alpha 1, so a depth of 0.5 reads
  // {128, 128, 128, 255}.
  gl::TexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
  device->SetTexture(0, 0, -1, target->GetTextureId(), 2, kDefaultMipBias);
  DrawFullQuad(0.0f, kWhite);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {128, 128, 128, 255}, 4));
}

TEST_F(GlRenderTextures, MipMapsAreMadeWhenTheTargetIsLeft) {
  if (GetGraphicsCapabilities().hasMipmappedRenderTextures == 0) GTEST_SKIP();
  RenderTargetTexture* target = MakeTarget("Mipped", 32, 32, kTargetFormatColor32);
  // Must come before the target is activated, since the mip levels are part of what gets created
  // then.
  target->SetUseMipMap(true);
  RenderTargetTexture::SetActive(target, 0, -1, 0);
  ASSERT_TRUE(target->HasMipMaps());
  ResetState();
  ClearTo(kYellow);
  // Leaving the target is the step that fills the smaller levels from the yellow picture.
  RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
  device->BindTargetSurfacesSimple(1, &color, depth, 0);
  ResetState();
  target->SetFilterMode(2);
  // A large bias samples the smallest level: black unless it was made.
  device->SetTexture(0, 0, -1, target->GetTextureId(), 2, 16.0f);
  DrawFullQuad(0.0f, kWhite);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {255, 255, 0, 255}));
}

TEST_F(GlRenderTextures, EachFaceOfACubeTargetHoldsItsOwnPicture) {
  if (GetGraphicsCapabilities().hasCubeRenderTargets == 0) GTEST_SKIP();
  RenderTargetTexture* cube = MakeTarget("Probe", 16, 16, kTargetFormatColor32);
  // Set before the first activation, so that the surfaces are made as a cube.
  cube->SetDimension(kTargetDimensionCube);
  // Red rises by 0.2 with each face, so no two faces share a colour. Face 3, for example, is (0.6,
  // 0.4, 1), read back as 153, 102, 255.
  auto faceColor = [](int32_t face) {
    return std::array<float, 4>{face * 0.2f, 1.0f - face * 0.2f, face % 2 * 1.0f, 1.0f};
  };
  // All six faces are drawn before the first is read. A clear that landed on the wrong face would
  // overwrite a neighbour and show in the second loop.
  for (int32_t face = 0; face < 6; ++face) {
    ASSERT_TRUE(RenderTargetTexture::SetActive(cube, 0, face, 0));
    ClearTo(faceColor(face).data());
  }
  for (int32_t face = 0; face < 6; ++face) {
    // Activating a face again must keep what was drawn into it; nothing is drawn in this loop.
    RenderTargetTexture::SetActive(cube, 0, face, 0);
    const std::array<float, 4> c = faceColor(face);
    uint8_t pixel[4] = {};
    ASSERT_TRUE(device->ReadPixelsRgba(8, 8, 1, 1, pixel));
    EXPECT_TRUE(NearColor({pixel[0], pixel[1], pixel[2], pixel[3]},
                          {static_cast<int32_t>(c[0] * 255 + 0.5f), static_cast<int32_t>(c[1] * 255 + 0.5f),
                           static_cast<int32_t>(c[2] * 255 + 0.5f), 255}))
        << "face " << face;
  }
}

// One sample count, with whether the triangle's edge should show values between black and white.
struct SampleCase {
  const char* name;
  int32_t samples;
  bool blended;
};

class GlMultisampledTargets : public GlRenderTextures, public ::testing::WithParamInterface<SampleCase> {};

// A white triangle over black, its long edge diagonal: with several samples
// the pixels the edge crosses take values between black and white.
TEST_P(GlMultisampledTargets, ResolveTheirSamplesIntoTheTexture) {
  const SampleCase& c = GetParam();
  // Asking for more samples than the device has skips the test. The second condition keeps the
  // one-sample case running even if the device reports a maximum of 0.
  if (c.samples > GetGraphicsCapabilities().maxRenderTargetSamples && c.samples > 1) GTEST_SKIP();
  RenderTargetTexture* target = MakeTarget("Smooth", 32, 32, kTargetFormatColor32);
  // The sample count is fixed when the surfaces are made, so it is set before activation.
  target->SetAntiAliasing(c.samples);
  ASSERT_TRUE(RenderTargetTexture::SetActive(target, 0, -1, 0));
  ResetState();
  UseWhiteTexture();
  device->SetViewport(0, 0, 32, 32);
  ClearTo(kBlack);
  device->BeginRecordedPrimitives(kTopologyTriangles);
  device->SetRecordedColor(1, 1, 1, 1);
  device->AddRecordedVertex(-1, -1, 0);
  device->AddRecordedVertex(1, -1, 0);
  // The corner at 0.9 instead of 1 keeps the long edge off the exact diagonal of the square
  // target.
  device->AddRecordedVertex(1, 0.9f, 0);
  device->EndRecordedPrimitives();
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Read back while bound (resolved for reading), and sampled after leaving.
  ImageTexture* image = ReadActiveTarget(32, 32);
  int32_t between = 0;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      const int32_t red = ReadBack(image, x, y)[0];
      // Counts red values from 21 to 234, leaving a margin for pixels that are nearly black or
      // nearly white.
      between += red > 20 && red < 235 ? 1 : 0;
    }
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Checks both ways: four samples must give at least one blended pixel, and one sample must give
  // none.
  EXPECT_EQ(between > 0, c.blended) << between << " pixels between black and white";
  RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
  device->BindTargetSurfacesSimple(1, &color, depth, 0);
  ResetState();
  device->SetTexture(0, 0, -1, target->GetTextureId(), 2, kDefaultMipBias);
  DrawFullQuad(0.0f, kWhite);
  // This pixel is near the lower right corner, inside the triangle. The next one is near the upper
  // left, outside it, and shows the opaque black of the clear.
  EXPECT_TRUE(NearColor(ReadPixel(60, 4), {255, 255, 255, 255})) << "the resolved texture holds the triangle";
  EXPECT_TRUE(NearColor(ReadPixel(4, 60), {0, 0, 0, 255}));
}

INSTANTIATE_TEST_SUITE_P(Cases, GlMultisampledTargets,
                         ::testing::Values(SampleCase{"OneSample", 1, false}, SampleCase{"FourSamples", 4, true}),
                         [](const ::testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

TEST_F(GlRenderTextures, AnOverLargeSizeIsHalvedToWhatTheDeviceTakes) {
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const int32_t savedMaximum = caps.maxRenderTextureSize;
  // Lowers the shared limit so that ordinary sizes count as too large. It is restored on the last
  // line, which is reached because the checks between are all EXPECT.
  caps.maxRenderTextureSize = 128;
  RenderTargetTexture* target = MakeTarget("Too large", 1024, 512, kTargetFormatColor32);
  ReportCapture reports;
  EXPECT_TRUE(target->Create());
  // Both sides are halved together until they fit: 1024 x 512, 512 x 256, 256 x 128, then 128 x
  // 64. The target's own width and height change to the new size, and no report is made.
  EXPECT_EQ(target->GetWidth(), 128);
  EXPECT_EQ(target->GetHeight(), 64);
  EXPECT_EQ(reports.Count(), 0u);
  // Two halvings give 250 x 5, still wider than 128, and 5 has no whole half. Creation then fails
  // with one report that names the target.
  RenderTargetTexture* odd = MakeTarget("Too large and odd", 1000, 20, kTargetFormatColor32);
  EXPECT_FALSE(odd->Create());
  EXPECT_EQ(reports.CountContaining("'Too large and odd'"), 1u);
  caps.maxRenderTextureSize = savedMaximum;
}

TEST_F(GlRenderTextures, TheMemoryTotalIsRightAfterAHundredCreateAndReleaseCycles) {
  RenderTargetTexture* plain = MakeTarget("Plain", 64, 32, kTargetFormatColor32);
  RenderTargetTexture* mipped = MakeTarget("Mipped", 32, 32, kTargetFormatColor32);
  mipped->SetUseMipMap(true);
  RenderTargetTexture* smooth = MakeTarget("Smooth", 40, 24, kTargetFormatColor32);
  // Uses two samples where the device has them and otherwise falls back to one, so the test runs
  // everywhere.
  smooth->SetAntiAliasing(GetGraphicsCapabilities().maxRenderTargetSamples >= 2 ? 2 : 1);
  ReportCapture reports;
  for (int32_t cycle = 0; cycle < 100; ++cycle) {
    RenderTargetTexture* targets[3] = {plain, mipped, smooth};
    int64_t expected = startMemory_;
    for (RenderTargetTexture* target : targets) {
      // Activation makes the surfaces again in each cycle, because the previous one released them
      // while the objects lived on. Earlier targets of the cycle keep theirs, so the sizes add up.
      ASSERT_TRUE(RenderTargetTexture::SetActive(target, 0, -1, 0));
      ClearTo(kYellow);
      // Read after activation, when the surfaces exist and their size is known.
      expected += target->GetCreatedMemoryBytes();
    }
    EXPECT_EQ(device->GetRenderTargetMemory(), expected);
    // The last target is still active here and is left before everything is released.
    RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
    ReleaseAllRenderTargetTextures();
    // ASSERT stops at the first wrong cycle, so one leak is not reported again by all the cycles
    // after it.
    ASSERT_EQ(device->GetRenderTargetMemory(), startMemory_) << "cycle " << cycle;
  }
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlRenderTextures, AColourSurfaceDrawsWithTheDepthOfAnotherTexture) {
  RenderTargetTexture* picture = MakeTarget("Picture", kTargetWidth, kTargetHeight, kTargetFormatColor32);
  RenderTargetTexture* occluders = MakeTarget("Occluders", kTargetWidth, kTargetHeight, kTargetFormatColor32);
  // Each texture's depth is near (0.1) over one half and far (1) over the
  // other: the picture's own on the right, the occluders' on the left.
  auto nearHalf = [&](RenderTargetTexture* target, float x0, float x1) {
    // A failure here ends only the lambda, not the test, but it is still recorded.
    ASSERT_TRUE(RenderTargetTexture::SetActive(target, 0, -1, 0));
    ResetState();
    device->SetViewport(0, 0, kTargetWidth, kTargetHeight);
    ClearTo(kBlack, 1.0f);
    device->SetDepthState(Depth(kCompareAlways, true));
    // A z of -0.8 becomes window depth 0.1; the other half keeps the 1 from the clear.
    DrawQuad(x0, -1, x1, 1, -0.8f, kWhite);
  };
  nearHalf(picture, 0, 1);
  nearHalf(occluders, -1, 0);

  ReportCapture reports;
  const NamedTargetSurface colors[1] = {SurfaceOfRenderTarget(*picture, TargetSurfaceKind::kColor)};
  ASSERT_TRUE(SelectTargetSurfaces(colors, 1, SurfaceOfRenderTarget(*occluders, TargetSurfaceKind::kDepth), "Test"));
  // The active target is the owner of the colour surface, not of the depth surface.
  EXPECT_EQ(GetActiveRenderTarget(), picture);
  ResetState();
  UseWhiteTexture();
  device->SetViewport(0, 0, kTargetWidth, kTargetHeight);
  // Clears colour alone. Clearing depth as well would wipe the occluders' depth, which the next
  // draw is tested against.
  device->Clear(kClearColor, kBlue, 1.0f, 0);
  // Depth 0.5 fails LESS against 0.1 on the left and passes against 1 on the right. With the
  // picture's own depth the two halves would come out swapped.
  device->SetDepthState(Depth(kCompareLess, false));
  DrawFullQuad(0.0f, kYellow);  // depth 0.5

  // The occluders' near left half hid the quad; on the right their depth is
  // far, so the quad shows although the picture's own depth is near there.
  ImageTexture* image = ReadActiveTarget(kTargetWidth, kTargetHeight);
  EXPECT_TRUE(NearColor(ReadBack(image, 5, 16), {0, 0, 255, 255}));
  EXPECT_TRUE(NearColor(ReadBack(image, 40, 16), {255, 255, 0, 255}));
  EXPECT_EQ(reports.Count(), 0u) << (reports.Count() > 0 ? reports.Reports()[0].text : "");
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlRenderTextures, ATargetWhoseContentsNeedNotBeKeptMakesNoMipMapsWhenLeft) {
  RenderTargetTexture* pooled = MakeTarget("Pooled", 32, 32, kTargetFormatColor32);
  // Tells the target that its contents may be dropped when it is left.
  pooled->SetContentsDiscardable(true);
  ASSERT_TRUE(RenderTargetTexture::SetActive(pooled, 0, -1, 0));
  ASSERT_FALSE(pooled->HasMipMaps());
  ResetState();
  ClearTo(kYellow);
  // Reset just before leaving, so the count covers the switch alone and not the creation or the
  // clear.
  gl::ResetCallCounts();
  RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
  EXPECT_EQ(gl::CallCount(gl::kGenerateMipmap), 0u);

  // Marked the same way, a target made with mip maps still makes them.
  if (GetGraphicsCapabilities().hasMipmappedRenderTextures == 0) return;
  RenderTargetTexture* mipped = MakeTarget("Pooled with mip maps", 32, 32, kTargetFormatColor32);
  mipped->SetUseMipMap(true);
  // The mark must not stop mip maps from being made for a target that has them; the count below
  // expects exactly one call on leaving.
  mipped->SetContentsDiscardable(true);
  ASSERT_TRUE(RenderTargetTexture::SetActive(mipped, 0, -1, 0));
  ASSERT_TRUE(mipped->HasMipMaps());
  ClearTo(kYellow);
  gl::ResetCallCounts();
  RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
  EXPECT_EQ(gl::CallCount(gl::kGenerateMipmap), 1u);
}

}  // namespace
}  // namespace orrery::gl_render_texture_test
