/*
 * Checks the pictures that CreateBuiltinTextures draws for a device and the property slots it
 * binds them to. The fixture prepares the shader property globals, then the device; a test that
 * needs other graphics capabilities changes them before creating the textures, since formats and
 * supported dimensions are chosen from them. Pictures are reached through getters, or by matching
 * the texture id held in the device's built-in values, and are then read straight from their pixel
 * data. Teardown destroys the textures while the device and the globals still exist.
 */
#include <gtest/gtest.h>

#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "texture/BuiltinTextures.h"
#include "TextureTestSupport.h"

namespace orrery::texture_test::builtin_texture_tests {
namespace {

// The built-in texture bindings of a device exist when the shader property
// services did before the device.
class BuiltinTextures : public TextureFixture {
 protected:
  void SetUp() override {
    InitializeShaderPropertyGlobals();
    TextureFixture::SetUp();
  }
  // Undoes SetUp in reverse, textures first. The 16-bit alpha entry, which one test sets to 0, is
  // put back to 1 for the tests that follow.
  void TearDown() override {
    DestroyBuiltinTextures();
    TextureFixture::TearDown();
    ReleaseShaderPropertyGlobals();
    GetGraphicsCapabilities().textureFormatSupport[kFormatDeviceAlpha16] = 1;
  }
  uint8_t At(ImageTexture* texture, int32_t x, int32_t y, int32_t channel) {
    const int32_t bpp = GetTextureFormatBytesPerPixel(texture->GetFormat());
    // Rows are packed without padding: at 256 texels a row and 4 bytes a texel, channel 2 of (200,
    // 1) is byte (256 + 200) * 4 + 2 = 1826. Nothing checks the range, so x and y must lie inside
    // the picture.
    return texture->GetPixelData()[(static_cast<size_t>(y) * texture->GetDataWidth() + x) * bpp + channel];
  }
  TexturePropertyBinding* Builtin(int32_t index) { return device->GetBuiltinValues().textures[index]; }
};

TEST_F(BuiltinTextures, AreMadeOnceAndBoundToTheirProperties) {
  CreateBuiltinTextures();
  ImageTexture* white = GetBuiltinTextureA();
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(white->GetObjectFlags(), 13u);
  EXPECT_EQ(At(white, 3, 3, 0), 255);
  ASSERT_NE(Builtin(0), nullptr);
  EXPECT_EQ(Builtin(0)->textureId, white->GetTextureId());
  // The vector pairs a reciprocal size with the size: 1 / 4 = 0.25 in [0] and 4 in [2].
  const float* texel = device->GetBuiltinValues().vectors[85];
  EXPECT_FLOAT_EQ(texel[0], 0.25f);
  EXPECT_FLOAT_EQ(texel[2], 4.0f);
  ImageTexture* transparent = GetBuiltinTextureTransparent();
  ASSERT_NE(transparent, nullptr);
  for (int32_t property : {1, 8, 9, 10, 11}) EXPECT_EQ(Builtin(property)->textureId, transparent->GetTextureId());
  int32_t id = 0;
  EXPECT_EQ(*GetBuiltinTransparentTextureId(&id), transparent->GetTextureId());
  // Counted after the first creation, so a second call that made or uploaded anything again would
  // raise the number.
  const size_t uploads = device->uploads.size();
  CreateBuiltinTextures();
  EXPECT_EQ(device->uploads.size(), uploads);
}

TEST_F(BuiltinTextures, GeneratorsFillTheirPictures) {
  CreateBuiltinTextures();
  // The ramp is bound to properties 5 and 6.
  std::vector<ObjectBase*> textures;
  FindObjectsOfClass(ImageTexture::kClassId, &textures, true);
  ImageTexture* rampTexture = nullptr;
  for (ObjectBase* object : textures) {
    auto* texture = dynamic_cast<ImageTexture*>(object);
    if (texture != nullptr && texture->GetTextureId() == Builtin(5)->textureId) rampTexture = texture;
  }
  ASSERT_NE(rampTexture, nullptr);
  EXPECT_EQ(rampTexture->GetDataWidth(), 256);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(At(rampTexture, 200, 1, c), 200);
  EXPECT_EQ(rampTexture->GetSamplingSettings().wrapMode, kWrapClamp);

  ImageTexture* spot = GetBuiltinRadialSpotTexture();
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->GetFormat(), kFormatAlpha8);
  EXPECT_EQ(At(spot, 32, 32, 0), 255);
  EXPECT_EQ(At(spot, 0, 0, 0), 0);
  EXPECT_EQ(At(spot, 63, 0, 0), 0);
  // 191 fits a falloff of 1 - d * d: 16 texels from the centre with a radius of 32 gives d = 0.5,
  // and 0.75 * 255 = 191.25.
  EXPECT_EQ(At(spot, 48, 32, 0), 191);

  ImageTexture* attenuation = GetBuiltinTextureB();
  ASSERT_NE(attenuation, nullptr);
  EXPECT_EQ(attenuation->GetDataWidth(), 1024);
  EXPECT_EQ(attenuation->GetFormat(), kFormatDeviceAlpha16);
  // Two bytes make one texel here, so the indices below count texels: falloff[100] starts at byte
  // 200.
  const uint16_t* falloff = reinterpret_cast<const uint16_t*>(attenuation->GetPixelData());
  EXPECT_EQ(falloff[0], 65535);
  EXPECT_GT(falloff[100], falloff[500]);
  EXPECT_LT(falloff[1023], 64);  // faded out towards the end of the range

  // The random rotations are unit vectors (cos, -sin, sin, cos) in bytes.
  bool rotated = false;
  for (ObjectBase* object : textures) {
    auto* texture = dynamic_cast<ImageTexture*>(object);
    if (texture == nullptr || texture->GetTextureId() != Builtin(13)->textureId) continue;
    for (int32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(At(texture, i, 3, 0), At(texture, i, 3, 3));
      // Opposite values mapped from -1..1 to 0..255 add up to 255; rounding may cost one.
      EXPECT_NEAR(At(texture, i, 3, 1) + At(texture, i, 3, 2), 255, 1);
    }
    rotated = true;
  }
  // Without this flag the test would pass when no texture matched the binding.
  EXPECT_TRUE(rotated);
}

TEST_F(BuiltinTextures, DitherVolumeSlices) {
  CreateBuiltinTextures();
  VolumeTexture* dither = GetBuiltinDitherVolume();
  ASSERT_NE(dither, nullptr);
  EXPECT_EQ(dither->GetDepth(), 16);
  EXPECT_EQ(dither->GetSamplingSettings().filterMode, kFilterPoint);
  EXPECT_EQ(Builtin(12)->textureId, dither->GetTextureId());
  const uint8_t* data = dither->GetPixelData();
  auto count = [&](int32_t slice) {
    int n = 0;
    for (int i = 0; i < 16; ++i) n += data[slice * 16 + i] == 255 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count(0), 0);
  EXPECT_EQ(count(15), 16);
  EXPECT_EQ(count(7), 7);
  // Sixteen slices cannot show all 17 counts from 0 to 16, so one is skipped: slice 7 sets 7
  // texels and slice 8 already 9.
  EXPECT_EQ(count(8), 9);
}

TEST_F(BuiltinTextures, DefaultTexturesPerDimensionFollowDeviceSupport) {
  GetGraphicsCapabilities().hasCubeMaps = 0;
  GetGraphicsCapabilities().textureFormatSupport[kFormatDeviceAlpha16] = 0;
  CreateBuiltinTextures();
  int32_t id = -1;
  EXPECT_NE(*GetDefaultTextureIdForDimension(&id, 2), 0);
  EXPECT_EQ(*GetDefaultTextureIdForDimension(&id, 5), *GetDefaultTextureIdForDimension(&id, 2));
  EXPECT_NE(*GetDefaultTextureIdForDimension(&id, 3), 0);
  EXPECT_EQ(*GetDefaultTextureIdForDimension(&id, 4), 0);
  EXPECT_EQ(*GetDefaultTextureIdForDimension(&id, 9), 0);
  EXPECT_EQ(DefaultTextureIdForDimension(2), *GetDefaultTextureIdForDimension(&id, 2));
  EXPECT_TRUE(device->cubeUploads.empty());
  ImageTexture* attenuation = GetBuiltinTextureB();
  ASSERT_NE(attenuation, nullptr);
  // Without 16-bit alpha the same falloff is stored in single bytes, still starting at full
  // strength.
  EXPECT_EQ(attenuation->GetFormat(), kFormatAlpha8);
  EXPECT_EQ(attenuation->GetPixelData()[0], 255);
}

TEST_F(BuiltinTextures, CubeTexelDirections) {
  float d[3];
  CubeTexelDirection(0, 0, 0, 2, d);
  EXPECT_EQ(d[0], 1.0f);
  EXPECT_EQ(d[1], 1.0f);
  EXPECT_EQ(d[2], 1.0f);
  // x may equal the size: 2 of 2 maps to +1 and 0 to -1, so positions are texel borders, not
  // centres. The result is not normalised.
  CubeTexelDirection(3, 2, 0, 2, d);
  EXPECT_EQ(d[0], 1.0f);
  EXPECT_EQ(d[1], -1.0f);
  EXPECT_EQ(d[2], 1.0f);
  CubeTexelDirection(5, 0, 1, 2, d);
  EXPECT_EQ(d[0], 1.0f);
  EXPECT_EQ(d[1], 0.0f);
  EXPECT_EQ(d[2], -1.0f);
}

}  // namespace
}  // namespace orrery::texture_test::builtin_texture_tests
