/*
 * Checks conversion, scaling, filling and flipping of pixels between uncompressed layouts. Each
 * test puts known values into a TestImage, runs an ImageSurface operation and reads the raw pixels
 * back, so the expected numbers spell out bit positions and rounding. ConvertTo is called on the
 * destination with the source as argument, and returns 1 when it converted and 0 when it refused.
 * Pixels are handled as little-endian integers: the lowest byte of a value is the first byte in
 * memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/math/Color.h"
#include "core/objects/ReportCapture.h"
#include "texture/ImageSurface.h"

namespace orrery::image_surface_tests {
namespace {

// A surface over a vector of its own.
struct TestImage {
  // The surface keeps a raw pointer into this vector, so don't resize it or copy a TestImage: the
  // surface would then point at memory that isn't its own.
  std::vector<uint8_t> bytes;
  ImageSurface surface;
  TestImage(int32_t width, int32_t height, const PixelFormatDesc& desc) {
    // Rows are packed without padding. The 16 extra bytes lie after the last row, and everything
    // starts at zero, which the fill test relies on.
    const int32_t pitch = width * desc.BytesPerPixel();
    bytes.assign(static_cast<size_t>(pitch) * height + 16, 0);
    surface.Init(width, height, pitch, desc, bytes.data());
  }
  TestImage(int32_t width, int32_t height, TextureFormat format) : TestImage(width, height, GetPixelFormatDesc(format)) {}
  // Coordinates are not checked; the caller must stay inside the image.
  uint8_t* At(int32_t x, int32_t y) {
    return bytes.data() + static_cast<size_t>(y) * surface.rowBytes + static_cast<size_t>(x) * surface.desc.BytesPerPixel();
  }
  // The first (up to) four bytes of a pixel.
  uint32_t Pixel(int32_t x, int32_t y) {
    // Starting from zero leaves the missing high bytes clear, so a 24-bit pixel reads as
    // 0x00BBGGRR for RGB24 and can be compared directly.
    uint32_t v = 0;
    std::memcpy(&v, At(x, y), static_cast<size_t>(std::min(surface.desc.BytesPerPixel(), 4)));
    return v;
  }
  // Copies a whole pixel out of a 32-bit value, so it may only be used with layouts of four bytes
  // or fewer.
  void SetPixel(int32_t x, int32_t y, uint32_t v) { std::memcpy(At(x, y), &v, static_cast<size_t>(surface.desc.BytesPerPixel())); }
};

// Converts a single pixel through two 1 x 1 images. Both have the same size, so no scaling is
// involved.
uint32_t ConvertOne(const PixelFormatDesc& from, uint32_t value, const PixelFormatDesc& to) {
  TestImage source(1, 1, from);
  TestImage destination(1, 1, to);
  source.SetPixel(0, 0, value);
  destination.surface.ConvertTo(source.surface, kConvertCopy);
  return destination.Pixel(0, 0);
}

const PixelFormatDesc& Standard(int32_t slot) { return GetStandardPixelFormat(slot); }

// Colour bits move to the top of the wider channel and the low bits stay zero: 5-bit 31 becomes
// 0xF8 and 4-bit 1 becomes 0x10. Alpha differs: full alpha becomes 0xFF, as does alpha that the
// source lacks. The generic span in the last case treats alpha like a colour, so 0xF becomes 0xF0.
TEST(PixelConverter, WideningKeepsTheTopBitsAndFillsAlpha) {
  EXPECT_EQ(ConvertOne(Standard(kStandardRGB565), 0xFFFF, Standard(kStandardARGB8888)), 0xFFF8FCF8u);
  EXPECT_EQ(ConvertOne(Standard(kStandardL8), 0x80, Standard(kStandardRGB565)), 0x8410u);
  EXPECT_EQ(ConvertOne(Standard(kStandardARGB4444), 0xF123, Standard(kStandardARGB8888)), 0xFF102030u);
  EXPECT_EQ(ConvertOne(Standard(kStandardARGB1555), 0x8000, Standard(kStandardARGB4444)), 0xF000u);
  EXPECT_EQ(ConvertOne(Standard(kStandardARGB1555), 0x0000, Standard(kStandardARGB4444)), 0x0000u);
  EXPECT_EQ(ConvertOne(Standard(kStandardARGB1555), 0xFC00, Standard(kStandardARGB8888)), 0xFFF80000u);
  // RGBA4444 (format 13) is not a standard layout: the generic span.
  EXPECT_EQ(ConvertOne(GetPixelFormatDesc(kFormatRGBA4444), 0x123F, GetPixelFormatDesc(kFormatRGBA32)), 0xF0302010u);
}

// The integers look reversed because of byte order: ARGB32 stores 44 11 22 33, which reads as
// 0x33221144. A source without alpha yields 0xFF, and an alpha-only source yields black.
TEST(PixelConverter, TextureFormatsConvertWithoutSwappingRedAndBlue) {
  // Bytes r=0x11, g=0x22, b=0x33, a=0x44 in each format's own order.
  const uint32_t rgba = 0x44332211u;  // format 4
  EXPECT_EQ(ConvertOne(GetPixelFormatDesc(kFormatRGBA32), rgba, GetPixelFormatDesc(kFormatARGB32)), 0x33221144u);
  EXPECT_EQ(ConvertOne(GetPixelFormatDesc(kFormatRGBA32), rgba, GetPixelFormatDesc(kFormatBGRA32)), 0x44112233u);
  EXPECT_EQ(ConvertOne(GetPixelFormatDesc(kFormatRGBA32), rgba, GetPixelFormatDesc(kFormatRGB24)), 0x332211u);
  EXPECT_EQ(ConvertOne(GetPixelFormatDesc(kFormatRGB24), 0x332211u, GetPixelFormatDesc(kFormatRGBA32)), 0xFF332211u);
  EXPECT_EQ(ConvertOne(GetPixelFormatDesc(kFormatRGBA32), rgba, GetPixelFormatDesc(kFormatAlpha8)), 0x44u);
  EXPECT_EQ(ConvertOne(GetPixelFormatDesc(kFormatAlpha8), 0x44u, GetPixelFormatDesc(kFormatRGBA32)), 0x44000000u);
}

TEST(PixelConverter, WholeRowsOfByteLayoutsMoveEveryChannel) {
  // Rows long enough for the several-pixels-per-step path and its tail.
  TestImage source(11, 2, kFormatRGBA32);
  // The four bytes stand in the ratio 4:3:2:1, so within a pixel no two channels are equal and any
  // swap is noticed. Multiplying by x + 1 makes neighbours differ, and adding y sets the rows
  // apart.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 11; ++x) source.SetPixel(x, y, 0x01020304u * static_cast<uint32_t>(x + 1) + static_cast<uint32_t>(y));
  for (TextureFormat format : {kFormatARGB32, kFormatBGRA32, kFormatRGB24}) {
    TestImage converted(11, 2, format);
    ASSERT_EQ(converted.surface.ConvertTo(source.surface, kConvertCopy), 1);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 11; ++x) {
        const uint8_t* in = source.At(x, y);
        // RGB24 has nowhere to keep alpha, so both sides use 255 for it and only the colours are
        // compared.
        ColorRGBA32 expected(in[0], in[1], in[2], format == kFormatRGB24 ? 255 : in[3]);
        const uint8_t* out = converted.At(x, y);
        ColorRGBA32 got;
        if (format == kFormatARGB32) got = ColorRGBA32(out[1], out[2], out[3], out[0]);
        if (format == kFormatBGRA32) got = ColorRGBA32(out[2], out[1], out[0], out[3]);
        if (format == kFormatRGB24) got = ColorRGBA32(out[0], out[1], out[2], 255);
        ASSERT_EQ(got, expected) << format << " " << x << " " << y;
      }
  }
}

// Every processor-addressable texture format to RGBA32 and back: the
// pixel survives up to the format's own precision.
class FormatRoundTrips : public ::testing::TestWithParam<TextureFormat> {};

TEST_P(FormatRoundTrips, ThroughRGBA32) {
  const TextureFormat format = GetParam();
  const PixelFormatDesc desc = GetPixelFormatDesc(format);
  const int32_t bits = desc.BitsPerPixel();
  // Layouts below 24 bits are tested with every possible value, up to 65536 for 16 bits; wider
  // ones use 4096 samples. The row can be this long only because copy mode is used: scaling
  // refuses a side of 40000.
  const uint32_t limit = bits >= 24 ? 4096 : (1u << bits);
  TestImage source(static_cast<int32_t>(limit), 1, desc);
  for (uint32_t i = 0; i < limit; ++i) {
    // The odd multiplier spreads the samples over all bytes of the pixel and gives each of them a
    // different value.
    const uint32_t value = bits >= 24 ? i * 0x9E3779B1u : i;
    source.SetPixel(static_cast<int32_t>(i), 0, value);
  }
  TestImage wide(static_cast<int32_t>(limit), 1, kFormatRGBA32);
  TestImage back(static_cast<int32_t>(limit), 1, desc);
  ASSERT_EQ(wide.surface.ConvertTo(source.surface, kConvertCopy), 1);
  ASSERT_EQ(back.surface.ConvertTo(wide.surface, kConvertCopy), 1);
  // Bits outside the four masks carry no channel and need not survive, so they are left out of the
  // comparison.
  const uint32_t used = desc.redMask | desc.greenMask | desc.blueMask | desc.alphaMask;
  for (uint32_t i = 0; i < limit; ++i) {
    ASSERT_EQ(back.Pixel(static_cast<int32_t>(i), 0) & used, source.Pixel(static_cast<int32_t>(i), 0) & used)
        << "pixel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Addressable, FormatRoundTrips, ::testing::Values(1, 2, 3, 4, 5, 7, 8, 13, 37),
                         [](const ::testing::TestParamInfo<TextureFormat>& info) {
                           return "Format" + std::to_string(info.param);
                         });

// Widening puts a channel's bits at the top of its byte and narrowing takes them from there again,
// so every value of the four small layouts must come back exactly.
TEST(PixelConverter, StandardLayoutsRoundTripThroughARGB8888) {
  for (int32_t slot : {kStandardRGB332, kStandardRGB565, kStandardARGB1555, kStandardARGB4444}) {
    const PixelFormatDesc& desc = Standard(slot);
    const uint32_t limit = 1u << desc.BitsPerPixel();
    TestImage source(static_cast<int32_t>(limit), 1, desc);
    for (uint32_t i = 0; i < limit; ++i) source.SetPixel(static_cast<int32_t>(i), 0, i);
    TestImage wide(static_cast<int32_t>(limit), 1, Standard(kStandardARGB8888));
    TestImage back(static_cast<int32_t>(limit), 1, desc);
    wide.surface.ConvertTo(source.surface, kConvertCopy);
    back.surface.ConvertTo(wide.surface, kConvertCopy);
    const uint32_t used = desc.redMask | desc.greenMask | desc.blueMask | desc.alphaMask;
    for (uint32_t i = 0; i < limit; ++i) ASSERT_EQ(back.Pixel(static_cast<int32_t>(i), 0), i & used) << slot << " " << i;
  }
}

// Each of the three truncations loses less than one step, so the sum loses less than three, which
// is at most two whole steps. The final check wants some loss: a change that made the round trip
// exact would fail here as well.
TEST(PixelConverter, GreyToGreyGoesThroughTheLuminanceTables) {
  // L8 through RGB888 and back: each of the three contributions is
  // truncated, so a value may come back up to two steps lower, never higher.
  TestImage grey(256, 1, Standard(kStandardL8));
  for (int i = 0; i < 256; ++i) grey.SetPixel(i, 0, static_cast<uint32_t>(i));
  TestImage colour(256, 1, Standard(kStandardRGB888));
  TestImage back(256, 1, Standard(kStandardL8));
  colour.surface.ConvertTo(grey.surface, kConvertCopy);
  back.surface.ConvertTo(colour.surface, kConvertCopy);
  int lost = 0;
  for (int i = 0; i < 256; ++i) {
    const int value = static_cast<int>(back.Pixel(i, 0));
    EXPECT_LE(i - value, 2) << i;
    EXPECT_GE(i - value, 0) << i;
    lost += value != i ? 1 : 0;
  }
  EXPECT_GT(lost, 0);
}

// Copy mode crops, so (1, 1) stays source pixel (1, 1), value 1 * 4 + 1 = 5. Nearest scaling from
// 4 to 2 samples at (x + 0.5) * 2, which gives columns and rows 1 and 3; hence (1, 0) reads source
// (3, 1), value 7.
TEST(PixelConverter, CopyModeTakesTheTopLeftAndNearestScalingTakesCentres) {
  TestImage source(4, 4, kFormatAlpha8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) source.SetPixel(x, y, static_cast<uint32_t>(y * 4 + x));
  TestImage copy(2, 2, kFormatAlpha8);
  copy.surface.ConvertTo(source.surface, kConvertCopy);
  EXPECT_EQ(copy.Pixel(0, 0), 0u);
  EXPECT_EQ(copy.Pixel(1, 1), 5u);
  TestImage nearest(2, 2, kFormatAlpha8);
  nearest.surface.ConvertTo(source.surface, kConvertScaleNearest);
  EXPECT_EQ(nearest.Pixel(0, 0), 5u);   // (1, 1)
  EXPECT_EQ(nearest.Pixel(1, 0), 7u);   // (3, 1)
  EXPECT_EQ(nearest.Pixel(0, 1), 13u);  // (1, 3)
  EXPECT_EQ(nearest.Pixel(1, 1), 15u);  // (3, 3)
  // Different layouts with mode 2 scale with nearest sampling too.
  TestImage converted(2, 2, kFormatRGBA32);
  converted.surface.ConvertTo(source.surface, kConvertScaleFiltered);
  EXPECT_EQ(converted.Pixel(1, 1), 15u << 24);
}

// Bilinear enlargement of a two-pixel row to four samples at 0, 1/3, 2/3, 1:
// every filtered layout.
class FilteredScaling : public ::testing::TestWithParam<TextureFormat> {};

TEST_P(FilteredScaling, EnlargesTwoPixelsIntoAnEvenRamp) {
  const PixelFormatDesc desc = GetPixelFormatDesc(GetParam());
  TestImage wideSource(2, 1, kFormatRGBA32);
  wideSource.SetPixel(0, 0, 0x00000000u);
  wideSource.SetPixel(1, 0, 0xFFFFFFFFu);
  TestImage source(2, 1, desc);
  // The end pixels are made by conversion instead of SetPixel, so each layout gets its own version
  // of empty and full without the test knowing its bits.
  source.surface.ConvertTo(wideSource.surface, kConvertCopy);
  TestImage scaled(4, 1, desc);
  ASSERT_EQ(scaled.surface.ConvertTo(source.surface, kConvertScaleFiltered), 1);
  EXPECT_EQ(scaled.Pixel(0, 0), source.Pixel(0, 0));
  TestImage out(4, 1, kFormatRGBA32);
  out.surface.ConvertTo(scaled.surface, kConvertCopy);
  const int expected[4] = {0, 85, 170, 255};
  // Small layouts have coarse channels: a 4-bit one moves in steps of 16 and its full value widens
  // to only 240, so a ramp value can be well off the ideal.
  const int tolerance = desc.BitsPerPixel() <= 16 ? 40 : 2;
  for (int x = 0; x < 4; ++x) {
    const uint8_t* p = out.At(x, 0);
    // An alpha-only layout converts to black with alpha, so its ramp has to be read from byte 3.
    // The other layouts show it in red.
    const int channel = desc.alphaMask != 0 && desc.IsGrey() ? 3 : 0;
    EXPECT_NEAR(p[channel], expected[x], tolerance) << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FilteredScaling, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 13, 37),
                         [](const ::testing::TestParamInfo<TextureFormat>& info) {
                           return "Format" + std::to_string(info.param);
                         });

// Going from two columns to three samples at 0, 1/2 and 1. The outer pixels must equal the source,
// and the middle must be neither of them, which nearest sampling could not produce. The two rows
// are equal, so blending between rows changes nothing.
TEST(PixelConverter, DedicatedFilteredSpansForStandardLayouts) {
  for (int32_t slot : {kStandardL8, kStandardRGB565, kStandardRGB888, kStandardARGB1555, kStandardARGB4444,
                       kStandardARGB8888, kStandardRGB332}) {
    const PixelFormatDesc& desc = Standard(slot);
    TestImage source(2, 2, desc);
    const uint32_t full = desc.redMask | desc.greenMask | desc.blueMask | desc.alphaMask;
    source.SetPixel(0, 0, 0);
    source.SetPixel(1, 0, full);
    source.SetPixel(0, 1, 0);
    source.SetPixel(1, 1, full);
    TestImage scaled(3, 2, desc);
    ASSERT_EQ(scaled.surface.ConvertTo(source.surface, kConvertScaleFiltered), 1) << slot;
    EXPECT_EQ(scaled.Pixel(0, 0), 0u) << slot;
    EXPECT_EQ(scaled.Pixel(2, 1), full & (desc.redMask | desc.greenMask | desc.blueMask | desc.alphaMask)) << slot;
    const uint32_t middle = scaled.Pixel(1, 0);
    EXPECT_NE(middle, 0u) << slot;
    EXPECT_NE(middle, full) << slot;
  }
}

TEST(PixelConverter, FillsSelectedChannelsOnly) {
  TestImage image(3, 2, kFormatRGB565);
  // The fill colour is given as 0xAARRGGBB whatever the target layout. Channels the layout lacks
  // are skipped, so this first fill must leave all bytes zero, including the spare ones at the
  // end.
  image.surface.Fill(0xFFFFFFFFu, kFillAlphaChannel);  // no alpha mask: nothing
  for (uint8_t b : image.bytes) EXPECT_EQ(b, 0);
  image.surface.Fill(0x00FF0000u, kFillColorChannels);
  EXPECT_EQ(image.Pixel(2, 1), 0xF800u);
  TestImage argb(2, 2, kFormatARGB32);
  argb.SetPixel(1, 1, 0x11223344u);
  // Only byte 0 may change here: the colour bytes 33, 22 and 11 stay as they were. The next fill
  // selects both groups and overwrites the whole pixel.
  argb.surface.Fill(0x80000000u, kFillAlphaChannel);
  EXPECT_EQ(argb.Pixel(1, 1), 0x11223380u);  // alpha is byte 0 of format 5
  argb.surface.Fill(0x00102030u, kFillColorChannels | kFillAlphaChannel);
  EXPECT_EQ(argb.Pixel(0, 0), 0x30201000u);
  TestImage alpha(2, 1, kFormatAlpha8);
  alpha.surface.Fill(0x7F000000u, kFillColorChannels | kFillAlphaChannel);
  EXPECT_EQ(alpha.Pixel(1, 0), 0x7Fu);
}

TEST(PixelConverter, FlipsRowsInPlace) {
  TestImage image(2, 3, kFormatRGB24);
  // Every value names its place: 32 is row 2, column 0. With three rows the outer ones swap and
  // the middle one stays, so 17 must still be at (1, 1).
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) image.SetPixel(x, y, static_cast<uint32_t>(y * 16 + x));
  image.surface.FlipVertical();
  EXPECT_EQ(image.Pixel(0, 0), 32u);
  EXPECT_EQ(image.Pixel(1, 1), 17u);
  EXPECT_EQ(image.Pixel(1, 2), 1u);
}

TEST(PixelConverter, LayoutsWithoutDescriptorConvertNothing) {
  TestImage source(2, 2, kFormatRGBA32);
  source.SetPixel(0, 0, 0xFFFFFFFF);
  std::vector<uint8_t> bytes(64, 0xAB);
  ImageSurface none;
  // DXT1 stores blocks, not single pixels, so it has no channel masks to convert to. The call must
  // return 0 before touching the destination, which the 0xAB pattern confirms.
  none.Init(2, 2, 8, GetPixelFormatDesc(kFormatDXT1), bytes.data());
  EXPECT_EQ(none.ConvertTo(source.surface, kConvertCopy), 0);
  for (uint8_t b : bytes) EXPECT_EQ(b, 0xAB);
}

// Scaling a side of 40000 must be refused with a single report. The limit belongs to scaling
// alone, as the round trips above convert longer rows in copy mode.
TEST(PixelConverter, ScalingRefusesSidesBeyondFixedPoint) {
  testing::ReportCapture reports;
  std::vector<uint8_t> big(40000, 0);
  ImageSurface source;
  source.Init(40000, 1, 40000, GetPixelFormatDesc(kFormatAlpha8), big.data());
  TestImage destination(2, 1, kFormatAlpha8);
  EXPECT_EQ(destination.surface.ConvertTo(source, kConvertScaleNearest), 0);
  EXPECT_EQ(reports.Count(), 1u);
}

// Shifts line up the top bits of two masks. Narrowing 0xFF0000 to 0xF800 drops the low three bits;
// widening 0x1F into 0xFF00 gives 0xF800, with the low bits left zero. An empty source mask always
// yields 0.
TEST(PixelConverter, ChannelShifts) {
  const ChannelShift narrow = MakeChannelShift(0xFF0000u, 0xF800u);
  EXPECT_EQ(narrow.Apply(0xFF0000u), 0xF800u);
  const ChannelShift wide = MakeChannelShift(0x1Fu, 0xFF00u);
  EXPECT_EQ(wide.Apply(0x1Fu), 0xF800u);
  const ChannelShift none = MakeChannelShift(0, 0xFF);
  EXPECT_EQ(none.Apply(0xFFFFFFFFu), 0u);
  // The byte variant lines a channel up with the top of a single byte: the 4-bit value 0xA becomes
  // 0xA0. An empty mask gives a right shift of 32, which C++ defines only for types wider than 32
  // bits.
  const ChannelShift byte = MakeByteChannelShift(0x0F00u);
  EXPECT_EQ(((0x0A00u >> byte.right) << byte.left) & 0xFFu, 0xA0u);
  EXPECT_EQ(MakeByteChannelShift(0).right, 32);
}

}  // namespace
}  // namespace orrery::image_surface_tests
