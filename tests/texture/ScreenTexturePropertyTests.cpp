// The screen-texture property of screen drawing: a texture whose sides are
// not powers of two is sampled from its unscaled copy (the image in the
// corner of its power-of-two device texture) with texture coordinates
// scaled to the image's part, at the current mip skip when it has mip
// maps; other textures keep their own scale (screen drawing) or the unit
// scale (the screen image element).
#include <gtest/gtest.h>

#include <string>

#include "TextureTestSupport.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "texture/GlobalTextureSettings.h"
#include "texture/ImageTexture.h"
#include "texture/ScreenTextureDrawing.h"

namespace orrery::texture_test {
namespace {

struct ScaleCase {
  const char* name;
  int32_t width, height;
  bool mipMaps;
  int32_t mipSkip;
  bool unitScaleOtherwise;
  float expectedU, expectedV;
  bool sampledFromUnscaledCopy;
};

const ScaleCase kScales[] = {
    // 100 x 60 lies in a 128 x 64 device texture.
    {"NonPowerOfTwoWithoutMips", 100, 60, false, 1, false, 100.0f / 128.0f, 60.0f / 64.0f, true},
    {"NonPowerOfTwoWithMipsAtSkipOne", 100, 60, true, 1, false, 50.0f / 64.0f, 30.0f / 32.0f, true},
    {"OneSideNotAPowerOfTwo", 64, 48, false, 0, false, 1.0f, 48.0f / 64.0f, true},
    {"ElementWithANonPowerOfTwoImage", 100, 60, false, 0, true, 100.0f / 128.0f, 60.0f / 64.0f, true},
    {"PowerOfTwoKeepsItsScale", 64, 32, false, 0, false, 1.0f, 1.0f, false},
    {"ElementWithAPowerOfTwoImageGetsTheUnitScale", 64, 32, true, 1, true, 1.0f, 1.0f, false},
};

class ScreenTextureScale : public TextureFixture, public ::testing::WithParamInterface<ScaleCase> {
 protected:
  void TearDown() override {
    SetGlobalMipLevelSkip(0, false);
    TextureFixture::TearDown();
  }
};

TEST_P(ScreenTextureScale, TheVectorAndTheSampledTextureFollowTheImage) {
  const ScaleCase& c = GetParam();
  SetGlobalMipLevelSkip(c.mipSkip, false);
  auto* texture = Make<ImageTexture>("picture");
  ASSERT_TRUE(texture->InitTexture(c.width, c.height, kFormatRGBA32, c.mipMaps ? kInitMipMaps : 0, 1));
  texture->Apply(false, false);
  auto* sheet = new MaterialPropertySheet();
  if (c.unitScaleOtherwise) {
    SetScreenTexturePropertyForImage(*sheet, texture, c.width, c.height, true);
  } else {
    SetScreenTextureProperty(*sheet, texture);
  }
  const int32_t id = MakePropertyNameId(kScreenTextureProperty);
  const TextureEntry* entry = sheet->GetTextureEntry(id);
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->scaleOffset, nullptr);
  EXPECT_FLOAT_EQ(entry->scaleOffset[0], c.expectedU);
  EXPECT_FLOAT_EQ(entry->scaleOffset[1], c.expectedV);
  EXPECT_EQ(entry->scaleOffset[2], 0.0f);
  EXPECT_EQ(entry->scaleOffset[3], 0.0f);
  const TexturePropertyBinding* binding = entry->binding;
  ASSERT_NE(binding, nullptr);
  if (c.sampledFromUnscaledCopy) {
    EXPECT_NE(texture->GetSecondaryTextureId(), 0);
    EXPECT_EQ(binding->effectiveTextureId, texture->GetSecondaryTextureId());
    EXPECT_FLOAT_EQ(binding->uvScale[0], c.expectedU);
    EXPECT_FLOAT_EQ(binding->uvScale[1], c.expectedV);
  } else {
    EXPECT_EQ(binding->textureId, texture->GetTextureId());
  }
  sheet->Release();
}

INSTANTIATE_TEST_SUITE_P(Images, ScreenTextureScale, ::testing::ValuesIn(kScales),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::texture_test
