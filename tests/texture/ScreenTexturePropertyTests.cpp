// The screen-texture property of screen drawing: a texture whose sides are
// not powers of two is sampled from its unscaled copy (the image in the
// corner of its power-of-two device texture) with texture coordinates
// scaled to the image's part, at the current mip skip when it has mip
// maps; other textures keep their own scale (screen drawing) or the unit
// scale (the screen image element).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "TextureTestSupport.h"
#include "core/objects/BuiltinObjectFlags.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/TextureCombinerStage.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "texture/GlobalTextureSettings.h"
#include "texture/ImageTexture.h"
#include "texture/ScreenTextureDrawing.h"

namespace orrery::texture_test::screen_texture_property_tests {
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

// A device that binds the textures of its texture stages as the fixed-
// function device does: each stage's property is looked up in the sheet
// when the stages are applied, and the texture found is set on the stage's
// unit.
class StageBindingDevice final : public TextureRecordingDevice {
 public:
  TextureCombinerHandle CreateTextureCombiners(TextureCombinerHandle* out, int32_t stageCount,
                                               const TextureCombinerStage* stages, const MaterialPropertySheet* sheet,
                                               bool litOrColored, bool separateSpecular) override {
    TextureRecordingDevice::CreateTextureCombiners(out, stageCount, stages, sheet, litOrColored, separateSpecular);
    stageSets_.emplace_back(stages, stages + stageCount);
    return *out;
  }
  void ApplyTextureCombiners(TextureCombinerHandle combiners, const MaterialPropertySheet* sheet) override {
    TextureRecordingDevice::ApplyTextureCombiners(combiners, sheet);
    const size_t index = reinterpret_cast<uintptr_t>(combiners);
    if (index == 0 || index > stageSets_.size()) return;
    const std::vector<TextureCombinerStage>& stages = stageSets_[index - 1];
    for (size_t unit = 0; unit < stages.size(); ++unit) {
      DeviceTextureRecord record{};
      GetDeviceShaderServices().writeTextureRecord(sheet, stages[unit].textureProperty, 2, &record);
      SetTexture(2, static_cast<int32_t>(unit), -1, record.textureId, 2, 0.0f);
    }
  }

 private:
  std::vector<std::vector<TextureCombinerStage>> stageSets_;
};

class ScreenPictureDrawing : public TextureFixture {
 protected:
  void SetUp() override {
    TextureFixture::SetUp();
    SetRenderDevice(nullptr);
    delete device;
    device = new StageBindingDevice;
    SetRenderDevice(device);
  }
};

// The screen picture's texture reaches the device through the property id of
// its name in the current registry: once the property names are released
// and made again in another order, the id of the first registry names
// nothing, and a drawing that kept it would bind the shader's default texture
// instead of the picture.
TEST_F(ScreenPictureDrawing, ReachesTheDeviceAfterThePropertyNamesAreReleased) {
  // One texture stage, so that the picture is bound by the stage's property.
  constexpr const char* kShader =
      "shader \"Test/Screen Picture\" {\n"
      "  params { albedo \"Texture\" texture 2d = \"white\"; }\n"
      "  alternative { pass { depth_write off; cull off;\n"
      "    stage albedo { combine texture * primary, texture * primary; } } }\n"
      "}\n";
  auto* picture = Make<ImageTexture>("picture");
  ASSERT_TRUE(picture->InitTexture(64, 32, kFormatRGBA32, 0, 1));
  picture->Apply(false, false);
  const std::string pictureBound = "SetTexture(0," + std::to_string(picture->GetTextureId()) + ")";
  // The material is made from its text in each registry, as the player's
  // materials are after the names are released.
  auto draw = [&] {
    device->calls.clear();
    MaterialAsset* material = Own<MaterialAsset>(MaterialAsset::CreateFromShaderText(kShader, kHiddenBuiltinFlags));
    EXPECT_NE(material, nullptr);
    if (material != nullptr)
      DrawScreenTexture(Rect{10.0f, 20.0f, 64.0f, 32.0f}, picture, ColorRGBA32{255, 255, 255, 255}, material);
    return std::count(device->calls.begin(), device->calls.end(), pictureBound);
  };
  EXPECT_EQ(draw(), 1) << "first registry";
  const int32_t before = MakePropertyNameId(kScreenTextureProperty);
  PropertyNameId::ReleaseRegistry();
  // Other names first, so that the picture's name gets another id.
  for (const char* name : {"made_first_tint", "made_first_offset", "made_first_mask"}) MakePropertyNameId(name);
  ASSERT_NE(MakePropertyNameId(kScreenTextureProperty), before);
  EXPECT_EQ(draw(), 1) << "after the release";
}

INSTANTIATE_TEST_SUITE_P(Images, ScreenTextureScale, ::testing::ValuesIn(kScales),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::texture_test::screen_texture_property_tests
