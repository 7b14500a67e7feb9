/*
 * Checks how a texture's sampler state and the process-wide texture settings reach the render
 * device. Each fixture test creates textures through the shared fixture, clears the recording
 * device, makes one kind of change and then counts and reads the sampler, upload and release
 * records it caused. A change to a global setting has to reach every live texture, while setting a
 * value that already holds must record nothing. The last test leaves the device aside and follows
 * the link between a texture and the shader property binding that uses it.
 */
#include <gtest/gtest.h>

#include "core/objects/ReportCapture.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "TextureTestSupport.h"

namespace orrery::texture_test::texture_base_tests {
namespace {

using TextureBaseSettings = TextureFixture;

// Gives a 4 x 4 RGBA texture that has been applied once. The device is cleared last, so the
// records a test sees afterwards come from its own calls and not from this first upload.
ImageTexture* MakeUploaded(TextureFixture& fixture, TextureRecordingDevice& device, ImageTexture* texture) {
  (void)fixture;
  EXPECT_TRUE(texture->InitTexture(4, 4, kFormatRGBA32, 0, 1));
  texture->ApplyWithoutMipRebuild();
  device.Clear();
  return texture;
}

TEST_F(TextureBaseSettings, SettersReapplyOnlyWhenTheValueChanges) {
  ImageTexture* texture = MakeUploaded(*this, *device, Make<ImageTexture>());
  // These six values are the ones a freshly reset texture already has, so none of the setters may
  // reach the device.
  texture->SetFilterMode(kFilterBilinear);
  texture->SetWrapMode(kWrapRepeat);
  texture->SetAnisoLevel(1);
  texture->SetMipMapBias(0.0f);
  texture->SetUsageMode(0);
  texture->SetColorSpace(0);
  EXPECT_TRUE(device->samplers.empty());
  texture->SetFilterMode(kFilterPoint);
  texture->SetWrapMode(kWrapClamp);
  // One record for each changed setter. The second carries both changes, since every record holds
  // the texture's full sampler state and not just the value that was set.
  ASSERT_EQ(device->samplers.size(), 2u);
  EXPECT_EQ(device->samplers[1].textureId, texture->GetTextureId());
  EXPECT_EQ(device->samplers[1].filter, kFilterPoint);
  EXPECT_EQ(device->samplers[1].wrap, kWrapClamp);
  EXPECT_EQ(device->samplers[1].dimension, 2);
}

// The global mode, the texture's own filter and level, and the anisotropy the device must then be
// given.
struct AnisotropyCase {
  const char* name;
  int32_t mode, filter, level, expected;
};

class Anisotropy : public TextureFixture, public ::testing::WithParamInterface<AnisotropyCase> {};

TEST_P(Anisotropy, FollowsModeFilterAndLevel) {
  const AnisotropyCase& c = GetParam();
  ImageTexture* texture = MakeUploaded(*this, *device, Make<ImageTexture>());
  SetGlobalAnisotropyMode(c.mode);
  texture->SetFilterMode(c.filter);
  texture->SetAnisoLevel(c.level);
  // The setters above may have applied the sampler state already. Clearing here makes the explicit
  // ApplySettings the only source of the one record that is read.
  device->Clear();
  texture->ApplySettings();
  ASSERT_EQ(device->samplers.size(), 1u);
  EXPECT_EQ(device->samplers[0].anisotropy, c.expected);
}

// An anisotropy of 1 means off: mode 0, point filtering or level 0 each lead there, level 0 even
// when the mode is forced. Mode 1 passes the texture's level on, cut to the maximum of 16, so 32
// becomes 16. Mode 2 replaces level 4 with the forced level 9.
INSTANTIATE_TEST_SUITE_P(Table, Anisotropy,
                         ::testing::Values(AnisotropyCase{"LevelZeroTrilinear", 1, 2, 0, 1},
                                           AnisotropyCase{"PointFiltering", 1, 0, 4, 1},
                                           AnisotropyCase{"ModeOff", 0, 1, 4, 1},
                                           AnisotropyCase{"PerTexture", 1, 1, 4, 4},
                                           AnisotropyCase{"Forced", 2, 1, 4, 9},
                                           AnisotropyCase{"ForcedLevelZero", 2, 1, 0, 1},
                                           AnisotropyCase{"PerTextureAboveMaximum", 1, 1, 32, 16}),
                         [](const ::testing::TestParamInfo<AnisotropyCase>& info) { return info.param.name; });

TEST_F(TextureBaseSettings, GlobalAnisotropyChangesReapplyEveryTexture) {
  ImageTexture* a = MakeUploaded(*this, *device, Make<ImageTexture>("a"));
  ImageTexture* b = MakeUploaded(*this, *device, Make<ImageTexture>("b"));
  (void)a;
  (void)b;
  SetGlobalAnisotropyMode(kAnisotropyPerTexture);  // unchanged: nothing
  EXPECT_TRUE(device->samplers.empty());
  // New levels reach both textures, one sampler record each.
  SetAnisotropicLevels(4, 8);
  EXPECT_EQ(device->samplers.size(), 2u);
  device->Clear();
  SetAnisotropicLevels(-1, -1);  // back to 9 and 16: applied again although the mode is unchanged
  EXPECT_EQ(device->samplers.size(), 2u);
  int32_t forced = 0, maximum = 0;
  GetAnisotropicLevels(&forced, &maximum);
  EXPECT_EQ(forced, 9);
  EXPECT_EQ(maximum, 16);
  device->Clear();
  // The same call a second time resolves to the 9 and 16 already in force, so nothing is applied.
  SetAnisotropicLevels(-1, -1);
  EXPECT_TRUE(device->samplers.empty());
}

TEST_F(TextureBaseSettings, AnisotropyLimitsReportBadValuesButKeepThem) {
  testing::ReportCapture reports;
  // Both values are out of range and each gives its own report, yet both are stored as given.
  SetAnisotropyLimits(0, 20);
  EXPECT_EQ(reports.Count(), 2u);
  int32_t minimum = 0, maximum = 0;
  GetAnisotropyLimits(&minimum, &maximum);
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, 20);
}

TEST_F(TextureBaseSettings, MipLevelSkipReuploadsOnlyOnChange) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(8, 8, kFormatRGBA32, kInitMipMaps, 1));
  texture->ApplyWithMipRebuild();
  device->Clear();
  SetGlobalMipLevelSkip(0, true);
  EXPECT_TRUE(device->uploads.empty());
  int generated = 0;
  // The hook lambda captures nothing, so it reaches the local count through a pointer with static
  // storage.
  static int* counter = nullptr;
  counter = &generated;
  SetGeneratedTextureReuploadHook([] { ++*counter; });
  SetGlobalMipLevelSkip(2, true);
  ASSERT_EQ(device->uploads.size(), 1u);
  EXPECT_EQ(device->uploads[0].skip, 2);
  EXPECT_EQ(device->uploads[0].flags & 1, 1);  // a forced (new) upload
  EXPECT_EQ(device->released.size(), 1u);
  EXPECT_EQ(generated, 1);
  // With false as the second argument the new skip is accepted without a second upload.
  SetGlobalMipLevelSkip(1, false);
  EXPECT_EQ(device->uploads.size(), 1u);
  // Unset before the test returns, because the hook writes through a pointer to a local of this
  // test.
  SetGeneratedTextureReuploadHook(nullptr);
}

TEST_F(TextureBaseSettings, TexelSizeSignFollowsTheFlip) {
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(4, 8, kFormatRGBA32, 0, 1));
  texture->SetTexelSizeYFlipped(false);
  // The size is 1 / height = 1 / 8, negative while the flip is off.
  EXPECT_FLOAT_EQ(texture->GetTexelSizeY(), -0.125f);
  texture->SetTexelSizeYFlipped(true);
  EXPECT_FLOAT_EQ(texture->GetTexelSizeY(), 0.125f);
  float vector[4];
  texture->GetTexelSizeVector(vector);
  EXPECT_FLOAT_EQ(vector[0], 0.25f);
  EXPECT_FLOAT_EQ(vector[3], 8.0f);
}

TEST_F(TextureBaseSettings, DestroyingABoundTextureLeavesTheBindingUnlinked) {
  InitializeShaderPropertyGlobals();
  {
    // The inner scope ends the sheet's life before the shader property globals are released.
    MaterialPropertySheet sheet;
    ImageTexture* texture = Make<ImageTexture>();
    ASSERT_TRUE(texture->InitTexture(4, 4, kFormatRGBA32, 0, 1));
    const int32_t property = PropertyNameId("texture_test_main").index;
    TexturePropertyBinding* binding = sheet.SetTexture(property, texture);
    ASSERT_NE(binding, nullptr);
    EXPECT_TRUE(binding->IsLinkedToTexture());
    EXPECT_EQ(texture->CountUsers(), 1);
    // The mip bias reaches the users.
    texture->SetMipMapBias(0.5f);
    EXPECT_FLOAT_EQ(binding->mipBias, 0.5f);
    // The texture goes first while the sheet still holds the binding, which has to notice and drop
    // its link.
    DestroyObjectAndFree(texture);
    EXPECT_FALSE(binding->IsLinkedToTexture());
  }
  ReleaseShaderPropertyGlobals();
}

}  // namespace
}  // namespace orrery::texture_test::texture_base_tests
