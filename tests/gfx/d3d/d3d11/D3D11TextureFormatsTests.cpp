// The Direct3D 11 texture tables: formats with their sRGB column and the
// alpha entry below level 3, and the sampler fields of a key.
#include <gtest/gtest.h>

#include <string>

#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/D3D11StateObjects.h"
#include "gfx/d3d/d3d11/D3D11TextureFormats.h"
#include "texture/TextureFormat.h"

namespace orrery::gfx_test::d3d11_texture_formats_tests {
namespace {

// Checks two lookups that need no device: a program texture format plus a level gives a Direct3D
// format entry, and a sampler key plus a level gives sampler fields. The level runs from 0 to 5
// here, and 3 is the step from which alpha-only textures keep their own format and anisotropic
// filtering is used. Expected filters and address modes are written as raw Direct3D numbers,
// independent of the named constants.
TEST(D3D11TextureFormats, EveryProgramFormatHasAPlainAndAnSrgbFormat) {
  for (int32_t format = 1; format <= 13; ++format) {
    const D3D11TextureFormatEntry entry = D3D11TextureFormatFor(format, 5);
    EXPECT_NE(entry.plain, d3d11::kFormatUnknown) << "format " << format;
    EXPECT_NE(entry.srgb, d3d11::kFormatUnknown) << "format " << format;
    // Converted data is always 32-bit RGBA.
    if (entry.convertsToRgba) {
      EXPECT_EQ(entry.plain, d3d11::kFormatR8G8B8A8Unorm) << "format " << format;
    }
  }
  EXPECT_EQ(D3D11TextureFormatFor(kFormatRGBA32, 5).srgb, d3d11::kFormatR8G8B8A8UnormSrgb);
  EXPECT_FALSE(D3D11TextureFormatFor(kFormatRGBA32, 5).convertsToRgba);
  EXPECT_EQ(D3D11TextureFormatFor(kFormatDXT1, 5).srgb, d3d11::kFormatBC1UnormSrgb);
  EXPECT_EQ(D3D11TextureFormatFor(kFormatDXT5, 5).plain, d3d11::kFormatBC3Unorm);
  EXPECT_TRUE(D3D11TextureFormatFor(kFormatARGB32, 5).convertsToRgba);
  // Codes outside 1 to 13, negative ones included, give the unknown format, which is 0 in
  // Direct3D.
  for (const int32_t outside : {0, 14, 37, -1, 1000}) EXPECT_EQ(D3D11TextureFormatFor(outside, 5).plain, 0u);
}

TEST(D3D11TextureFormats, AlphaEightGoesUpAsRgbaBelowLevelThree) {
  // Level 2 expects RGBA with conversion, level 3 expects A8 without it. Format and conversion
  // flag must switch at the same level, or the uploaded data would not match the texture's layout.
  for (int32_t level = 0; level <= 5; ++level) {
    const D3D11TextureFormatEntry entry = D3D11TextureFormatFor(kFormatAlpha8, level);
    EXPECT_EQ(entry.plain, level < 3 ? d3d11::kFormatR8G8B8A8Unorm : d3d11::kFormatA8Unorm) << "level " << level;
    EXPECT_EQ(entry.convertsToRgba, level < 3) << "level " << level;
  }
}

struct SamplerCase {
  const char* name;
  D3D11SamplerKey key;
  int32_t level;
  uint32_t filter, address, anisotropy;
};
class D3D11Samplers : public ::testing::TestWithParam<SamplerCase> {};
TEST_P(D3D11Samplers, TakeTheirFilterAddressAndAnisotropyFromTheKey) {
  const SamplerCase& c = GetParam();
  const D3D11SamplerFields fields = D3D11SamplerFieldsFor(c.key, c.level);
  EXPECT_EQ(fields.filter, c.filter);
  EXPECT_EQ(fields.address, c.address);
  EXPECT_EQ(fields.maxAnisotropy, c.anisotropy);
  EXPECT_EQ(fields.comparison, d3d11::kComparisonLess);
  EXPECT_EQ(fields.mipBias, c.key.mipBias);
  EXPECT_EQ(fields.minLod, kD3D11SamplerMinLod);
  EXPECT_EQ(fields.maxLod, kD3D11SamplerMaxLod);
}
// Filter 0x14 is linear with point mips, 0x15 has linear mips too, 0x55 is anisotropic, and 0x80
// marks a comparison, so 0x94 is 0x80 + 0x14. Below level 3 the filter drops to 0x15 but the
// anisotropy stays 8. The out-of-range 9, 9 and 200 become anisotropic, clamp and 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D11Samplers,
    ::testing::Values(SamplerCase{"PointRepeat", {0.0f, 0, 0, 1, 0}, 5, 0x00, 1, 1},
                      SamplerCase{"BilinearClamp", {0.5f, 1, 1, 1, 1}, 5, 0x14, 3, 1},
                      SamplerCase{"TrilinearRepeat", {0.0f, 2, 0, 1, 1}, 5, 0x15, 1, 1},
                      SamplerCase{"AnisotropicFromLevel3", {0.0f, 2, 0, 8, 1}, 3, 0x55, 1, 8},
                      SamplerCase{"NoAnisotropyBelowLevel3", {0.0f, 2, 0, 8, 1}, 2, 0x15, 1, 8},
                      SamplerCase{"ComparisonForShadowMaps", {0.0f, 1, 1, 8, 2}, 5, 0x94, 3, 8},
                      SamplerCase{"OutOfRangeCodesAreBounded", {0.0f, 9, 9, 200, 0}, 5, 0x55, 3, 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(D3D11Samplers, TheFourBlitSamplersArePointOrBilinearClampedOrRepeated) {
  // Bit 0 of the index picks bilinear over point and bit 1 picks repeat over clamp, so index 3
  // gives filter 0x14 with address 1.
  const D3D11SamplerFields fields[4] = {D3D11SamplerFieldsFor(D3D11BlitSamplerKey(0), 5),
                                        D3D11SamplerFieldsFor(D3D11BlitSamplerKey(1), 5),
                                        D3D11SamplerFieldsFor(D3D11BlitSamplerKey(2), 5),
                                        D3D11SamplerFieldsFor(D3D11BlitSamplerKey(3), 5)};
  EXPECT_EQ(fields[0].filter, 0x00u);
  EXPECT_EQ(fields[0].address, 3u);
  EXPECT_EQ(fields[1].filter, 0x14u);
  EXPECT_EQ(fields[1].address, 3u);
  EXPECT_EQ(fields[2].filter, 0x00u);
  EXPECT_EQ(fields[2].address, 1u);
  EXPECT_EQ(fields[3].filter, 0x14u);
  EXPECT_EQ(fields[3].address, 1u);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_texture_formats_tests
