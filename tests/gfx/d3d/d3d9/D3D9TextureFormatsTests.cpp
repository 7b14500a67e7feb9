/*
 * Checks how a texture format number, together with the decompressed and volume flags and the
 * capability record, turns into a Direct3D 9 format, a source layout and a way of writing the
 * levels. Each case builds a fresh record from its Offer, makes one call to
 * ChooseD3D9TextureFormat and compares the three results. An expected format of 0 stands for a
 * refusal, and the other two results are then left unchecked. The rows walk each chain of
 * fallbacks by taking away one capability after another.
 */
#include <gtest/gtest.h>

#include <string>

#include "gfx/d3d/d3d9/D3D9TextureFormats.h"
#include "gfx/d3d/d3d9/D3D9Values.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery::d3d9_test::d3d9_texture_formats_tests {
namespace {

// What the capability record offers in each case.
struct Offer {
  // The defaults describe a record that offers everything, so a named offer below differs from
  // kAll only in what it takes away.
  bool a8 = true, a8l8 = true, l8 = true, l16 = true, dxt = true;
  // A format number in the engine's own numbering, not a Direct3D one: the cases show 5 becoming
  // A8R8G8B8 and 7 becoming R5G6B5.
  int32_t fallback = 5;
  bool supported = true;  // textureFormatSupport of every format 1-13
};

struct FormatCase {
  const char* name;
  int32_t format;
  bool decompressed, volume;
  Offer offer;
  d3d9::Format expected;
  int32_t sourceLayout;
  D3D9LevelWrite write;
};

class D3D9TextureFormatChoices : public ::testing::TestWithParam<FormatCase> {};

TEST_P(D3D9TextureFormatChoices, FollowTheTableAndItsFallbacks) {
  const FormatCase& c = GetParam();
  GraphicsCapabilities caps;
  // Construct and Destruct are called by hand and must stay paired. The checks between them are
  // EXPECTs, so a failed comparison still reaches Destruct.
  caps.Construct();
  caps.hasA8 = c.offer.a8;
  caps.hasA8L8 = c.offer.a8l8;
  caps.hasL8 = c.offer.l8;
  caps.hasL16 = c.offer.l16;
  caps.hasDxt = c.offer.dxt;
  caps.fallbackTextureFormat = c.offer.fallback;
  // Format numbers start at 1, so entry 0 is left as Construct made it.
  for (int32_t format = 1; format < 14; ++format) caps.textureFormatSupport[format] = c.offer.supported;
  const D3D9TextureFormatChoice choice = ChooseD3D9TextureFormat(c.format, c.decompressed, c.volume, caps);
  EXPECT_EQ(choice.format, c.expected);
  // A refused format has no meaningful layout or write mode; the 0 and kRowCopy in those rows only
  // fill the fields.
  if (c.expected != 0) {
    EXPECT_EQ(choice.sourceLayout, c.sourceLayout);
    // Both sides are cast so that a failure prints plain numbers for the enumeration.
    EXPECT_EQ(static_cast<int32_t>(choice.write), static_cast<int32_t>(c.write));
  }
  caps.Destruct();
}

constexpr Offer kAll{};
// The values are matched to Offer's members by position. Swapping two of its flags would still
// compile and would quietly change what these records take away.
constexpr Offer kNoA8{false, true, true, true, true, 5, true};
constexpr Offer kNoA8NorA8L8{false, false, true, true, true, 5, true};
constexpr Offer kNoL16{true, true, true, false, true, 5, true};
constexpr Offer kNoL16NorL8{true, true, false, false, true, 5, true};
constexpr Offer kNoDxt{true, true, true, true, false, 5, true};
// Its fallback is 7 and not the usual 5, so a result of R5G6B5 proves that the record's own
// fallback was used and not a fixed format.
constexpr Offer kNothingSupported{true, true, true, true, true, 7, false};

using W = D3D9LevelWrite;
// Alpha8 goes from A8 to A8L8 to the fallback, and Single16 from L16 to L8 to grey in A8R8G8B8. A
// volume never gets L16: with L16 offered it becomes grey, and with only L8 offered it becomes L8.
// The source layout is the incoming format number, even in a fallback, except for decompressed DXT
// data, which arrives as four-byte colour, layout 4. Format 11 without DXT therefore keeps layout
// 11, while decompressed format 10 gets 4. Numbers outside the table, negative ones included, are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Formats, D3D9TextureFormatChoices,
    ::testing::Values(
        FormatCase{"Alpha8", 1, false, false, kAll, d3d9::kFormatA8, 1, W::kRowCopy},
        FormatCase{"Alpha8WithoutA8IsA8L8", 1, false, false, kNoA8, d3d9::kFormatA8L8, 1, W::kConvert},
        FormatCase{"Alpha8WithoutEitherIsTheFallback", 1, false, false, kNoA8NorA8L8, d3d9::kFormatA8R8G8B8, 1,
                   W::kConvert},
        FormatCase{"Argb4444", 2, false, false, kAll, d3d9::kFormatA4R4G4B4, 2, W::kRowCopy},
        FormatCase{"Rgb24", 3, false, false, kAll, d3d9::kFormatX8R8G8B8, 3, W::kConvert},
        FormatCase{"Rgba32", 4, false, false, kAll, d3d9::kFormatA8R8G8B8, 4, W::kConvert},
        FormatCase{"Argb32", 5, false, false, kAll, d3d9::kFormatA8R8G8B8, 5, W::kConvert},
        FormatCase{"Rgb565", 7, false, false, kAll, d3d9::kFormatR5G6B5, 7, W::kRowCopy},
        FormatCase{"Single16AsL16", 9, false, false, kAll, d3d9::kFormatL16, 9, W::kL16Copy},
        FormatCase{"Single16WithoutL16AsL8", 9, false, false, kNoL16, d3d9::kFormatL8, 9, W::kL8HighByte},
        FormatCase{"Single16WithoutEitherAsGrey", 9, false, false, kNoL16NorL8, d3d9::kFormatA8R8G8B8, 9,
                   W::kOpaqueGrey},
        FormatCase{"VolumeSingle16WithL16AsGrey", 9, false, true, kAll, d3d9::kFormatA8R8G8B8, 9, W::kOpaqueGrey},
        FormatCase{"VolumeSingle16WithOnlyL8AsL8", 9, false, true, kNoL16, d3d9::kFormatL8, 9, W::kL8HighByte},
        FormatCase{"Dxt1", 10, false, false, kAll, d3d9::kFormatDxt1, 10, W::kRowCopy},
        FormatCase{"Dxt5", 12, false, false, kAll, d3d9::kFormatDxt5, 12, W::kRowCopy},
        FormatCase{"DxtWithoutDxtIsTheFallback", 11, false, false, kNoDxt, d3d9::kFormatA8R8G8B8, 11, W::kConvert},
        FormatCase{"DecompressedIsFourByteColourInTheFallback", 10, true, false, kNoDxt, d3d9::kFormatA8R8G8B8, 4,
                   W::kConvert},
        FormatCase{"Rgba4444", 13, false, false, kAll, d3d9::kFormatA4R4G4B4, 13, W::kConvert},
        FormatCase{"UnsupportedTakesTheFallbackOfTheRecord", 5, false, false, kNothingSupported, d3d9::kFormatR5G6B5,
                   5, W::kConvert},
        FormatCase{"FourFloatsAreNotUploaded", 6, false, false, kAll, 0, 0, W::kRowCopy},
        // The upload helpers would expand these, but their decoder reads
        // DXT blocks only: no texels could be written.
        FormatCase{"TwoBitsPerPixelHasNoDecoder", 30, true, false, kAll, 0, 0, W::kRowCopy},
        FormatCase{"FourBitsPerPixelOfFourHasNoDecoder", 34, true, false, kAll, 0, 0, W::kRowCopy},
        FormatCase{"EightByteBlocksHaveNoDecoder", 35, true, false, kAll, 0, 0, W::kRowCopy},
        FormatCase{"SixteenByteBlocksHaveNoDecoder", 36, true, false, kAll, 0, 0, W::kRowCopy},
        FormatCase{"ContainersHaveNoDecoder", 38, true, false, kAll, 0, 0, W::kRowCopy},
        FormatCase{"DecompressedVolumeDxtIsFourByteColour", 12, true, true, kAll, d3d9::kFormatA8R8G8B8, 4,
                   W::kConvert},
        FormatCase{"ZeroIsNotAFormat", 0, false, false, kAll, 0, 0, W::kRowCopy},
        FormatCase{"BeyondTheTable", 41, false, false, kAll, 0, 0, W::kRowCopy},
        FormatCase{"Negative", -2, false, false, kAll, 0, 0, W::kRowCopy}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::d3d9_test::d3d9_texture_formats_tests
