/*
 * Checks how PNG and JPEG bytes become texture pixels, and how images are written back as PNG.
 * Most tests draw a small picture with a generator function, encode it in memory with MakePng or
 * MakeJpeg, decode it into a texture and compare format, size and chosen pixels. Generators count
 * rows from the top of the file while textures count them from the bottom, so file row y is
 * texture row height - 1 - y. Two entry points differ on failure: LoadImageIntoTexture puts in an
 * 8 x 8 placeholder and still returns true, while DecodeImageIntoTexture returns false and can
 * fill a report with the reason.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/objects/ReportCapture.h"
#include "texture/ImageFileCodecs.h"
#include "TextureTestSupport.h"

namespace orrery::texture_test::image_codec_tests {
namespace {

using ImageCodecs = TextureFixture;

// Red on the left half, blue on the right; the top row is white.
void Halves(int32_t x, int32_t y, uint8_t p[4]) {
  if (y == 0) {
    p[0] = p[1] = p[2] = p[3] = 255;
    return;
  }
  p[0] = x < 8 ? 255 : 0;
  p[1] = 0;
  p[2] = x < 8 ? 0 : 255;
  p[3] = 255;
}

// Writes the same value to red, green and blue, so it serves grey and colour files alike. On a
// 16-pixel row the value runs from 0 to 240 and fits a byte; column 3 gives 48 and column 8 gives
// 128, the numbers expected below.
void Grey(int32_t x, int32_t, uint8_t p[4]) {
  p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 16);
  p[3] = 255;
}

// Only p[0] is written, because a palette picture takes its index from there. The indices run from
// 0 to 3, which is as much as a file of two bits per pixel can hold.
void Palette(int32_t x, int32_t, uint8_t p[4]) { p[0] = static_cast<uint8_t>(x % 4); }

// Each channel has its own formula, so a swapped or lost channel shows up. Column 3 of row 1 gives
// 90, 30, 7 and alpha 103. On wide pictures the casts wrap, for example 9 * 30 = 270 becomes 14,
// so take expected values from low coordinates.
void Translucent(int32_t x, int32_t y, uint8_t p[4]) {
  p[0] = static_cast<uint8_t>(x * 30);
  p[1] = static_cast<uint8_t>(y * 30);
  p[2] = 7;
  p[3] = static_cast<uint8_t>(100 + x);
}

// The 16 x 8 size fits Halves, whose colours change at x = 8, and keeps the expected bottom-up
// rows simple: file row 0 is texture row 7. One component makes a grey JPEG, three a colour one,
// and four the kind that the decoder refuses.
PictureOptions Size16(int32_t components) {
  PictureOptions options;
  options.width = 16;
  options.height = 8;
  options.components = components;
  return options;
}

// JPEG is lossy, so the colours are tested against loose bounds and not for equality. The sampled
// columns 2 and 13 lie well away from the edge at x = 8, where red and blue could bleed into each
// other.
TEST_F(ImageCodecs, ColourJpegLoadsAsRGB24BottomRowFirst) {
  const std::vector<uint8_t> jpeg = MakeJpeg(Size16(3), &Halves);
  ImageTexture* texture = Make<ImageTexture>();
  EXPECT_TRUE(LoadImageIntoTexture(*texture, jpeg.data(), jpeg.size(), kLoadUncompressed, false));
  EXPECT_EQ(texture->GetFormat(), kFormatRGB24);
  EXPECT_EQ(texture->GetDataWidth(), 16);
  // Red stays red: the decoder's channel order is kept as it comes.
  const ColorRGBA left = texture->GetPixel(0, 2, 3);
  EXPECT_GT(left.r, 0.9f);
  EXPECT_LT(left.b, 0.1f);
  const ColorRGBA right = texture->GetPixel(0, 13, 3);
  EXPECT_GT(right.b, 0.9f);
  EXPECT_LT(right.r, 0.1f);
  // The file's first (white) row is the texture's last.
  EXPECT_GT(texture->GetPixel(0, 4, 7).g, 0.8f);
  EXPECT_LT(texture->GetPixel(0, 4, 5).g, 0.2f);
  ASSERT_EQ(device->uploads.size(), 1u);
}

// The texture starts as 1 x 1 with mip maps, and the load replaces its size and format but keeps
// the mip setting. That is why the byte size is compared with a whole 16 x 8 chain.
TEST_F(ImageCodecs, CompressedJpegBecomesDxt1) {
  const std::vector<uint8_t> jpeg = MakeJpeg(Size16(3), &Halves);
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(1, 1, kFormatARGB32, kInitMipMaps, 1));
  LoadImageIntoTexture(*texture, jpeg.data(), jpeg.size(), kLoadDxt, false);
  EXPECT_EQ(texture->GetFormat(), kFormatDXT1);
  EXPECT_EQ(texture->GetImageByteSize(), ComputeMipChainByteSize(16, 8, kFormatDXT1));
  EXPECT_GT(texture->GetPixel(0, 1, 2).r, 0.85f);
  // Level 1 of a 16 x 8 picture is 8 x 4. Index 8 * 1 + 1 is its pixel (1, 1), which covers
  // columns 2 to 3 and rows 2 to 3 of level 0, all red and clear of the white row.
  std::vector<ColorRGBA32> level(8 * 4);
  ASSERT_TRUE(texture->GetPixels32(1, level.data()));
  EXPECT_GT(level[8 * 1 + 1].r, 200);
}

// The three channels must be exactly equal because they are copies of one grey sample, while the
// value itself may drift by about 12 steps of 255 through JPEG loss. Column 8 was drawn as 128.
TEST_F(ImageCodecs, GreyJpegReplicatesIntoColour) {
  const std::vector<uint8_t> jpeg = MakeJpeg(Size16(1), &Grey);
  ImageTexture* texture = Make<ImageTexture>();
  LoadImageIntoTexture(*texture, jpeg.data(), jpeg.size(), kLoadUncompressed, false);
  EXPECT_EQ(texture->GetFormat(), kFormatRGB24);
  const ColorRGBA c = texture->GetPixel(0, 8, 1);
  EXPECT_EQ(c.r, c.g);
  EXPECT_EQ(c.g, c.b);
  EXPECT_NEAR(c.r, 128 / 255.0f, 0.05f);
  // With compression every staging pixel is opaque: DXT1 keeps no alpha.
  ImageTexture* compressed = Make<ImageTexture>();
  LoadImageIntoTexture(*compressed, jpeg.data(), jpeg.size(), kLoadDxt, false);
  EXPECT_EQ(compressed->GetFormat(), kFormatDXT1);
  EXPECT_EQ(compressed->GetPixel(0, 3, 3).a, 1.0f);
}

TEST_F(ImageCodecs, ProgressiveAndTruncatedJpegsLoad) {
  PictureOptions options = Size16(3);
  options.progressive = true;
  const std::vector<uint8_t> jpeg = MakeJpeg(options, &Halves);
  ImageTexture* texture = Make<ImageTexture>();
  LoadImageIntoTexture(*texture, jpeg.data(), jpeg.size(), kLoadUncompressed, false);
  EXPECT_GT(texture->GetPixel(0, 2, 3).r, 0.9f);
  // Cut before its end: decodes as far as the data goes.
  const std::vector<uint8_t> baseline = MakeJpeg(Size16(3), &Halves);
  ImageTexture* cut = Make<ImageTexture>();
  // Taking 40 bytes off the end leaves the header whole, so the size and format are still known
  // and the texture gets the picture's 16 columns instead of the placeholder's 8.
  LoadImageIntoTexture(*cut, baseline.data(), baseline.size() - 40, kLoadUncompressed, false);
  EXPECT_EQ(cut->GetFormat(), kFormatRGB24);
  EXPECT_EQ(cut->GetDataWidth(), 16);
}

// The load returns true although the picture is refused, so the return value can't tell the two
// apart. The width does: 8 is the placeholder, 16 would be the picture.
TEST_F(ImageCodecs, FourComponentJpegFallsBackToThePlaceholder) {
  const std::vector<uint8_t> jpeg = MakeJpeg(Size16(4), &Halves);
  ImageTexture* texture = Make<ImageTexture>();
  EXPECT_TRUE(LoadImageIntoTexture(*texture, jpeg.data(), jpeg.size(), kLoadUncompressed, false));
  EXPECT_EQ(texture->GetDataWidth(), 8);
  EXPECT_EQ(texture->GetFormat(), kFormatRGB24);
}

// The decoder does not clear the first level of new storage (it writes every
// pixel of it); a PNG cut inside its pixel data must still leave no old
// memory there. The storage freed just before holds other bytes, so that the
// new storage is likely to be that memory.
TEST_F(ImageCodecs, APngCutInItsRowsLeavesNoOldMemoryInTheTexture) {
  const std::vector<uint8_t> png = MakePng(64, 64, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, &Translucent);
  ImageTexture* texture = Make<ImageTexture>();
  // The size must equal that of the decoded picture, 64 * 64 * 4 = 16384 bytes, and the block is
  // allocated and freed under the texture's own label. Otherwise the next allocation would be less
  // likely to land on the same memory.
  uint8_t* old = texture->AllocatePixelStorage(64 * 64 * 4, kFormatARGB32);
  ASSERT_NE(old, nullptr);
  std::memset(old, 0xAB, 64 * 64 * 4);
  LabeledFree(old, texture->PixelStorageLabel());
  EXPECT_FALSE(DecodeImageIntoTexture(*texture, png.data(), png.size() / 2, kLoadUncompressed));
  ASSERT_EQ(texture->GetDataWidth(), 64);
  ASSERT_EQ(texture->GetFormat(), kFormatARGB32);
  ASSERT_NE(texture->GetPixelData(), nullptr);
  // The whole level must be zero, not just the rows after the cut. Translucent never gives an
  // alpha below 100 at this width, so even one decoded row left in the texture would make the
  // comparison fail.
  const std::vector<uint8_t> zero(64 * 64 * 4, 0);
  EXPECT_EQ(std::memcmp(texture->GetPixelData(), zero.data(), zero.size()), 0);
}

// Starting from a 32 x 32 ARGB32 texture makes the change visible: size and format must both
// become the placeholder's. A null pointer with size 0 takes the same way out and must not be
// read.
TEST_F(ImageCodecs, GarbageLoadsThePlaceholder) {
  const uint8_t garbage[5] = {1, 2, 3, 4, 5};
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(32, 32, kFormatARGB32, 0, 1));
  EXPECT_TRUE(LoadImageIntoTexture(*texture, garbage, sizeof(garbage), kLoadUncompressed, false));
  EXPECT_EQ(texture->GetDataWidth(), 8);
  EXPECT_EQ(texture->GetDataHeight(), 8);
  EXPECT_EQ(texture->GetFormat(), kFormatRGB24);
  EXPECT_FALSE(texture->HasMipMaps());
  EXPECT_TRUE(LoadImageIntoTexture(*texture, nullptr, 0, kLoadUncompressed, false));
}

// One PNG kind and the bytes its sample pixel must decode to. The cases fill it by position, so a
// new field in the middle shifts their values. The name becomes part of the test's name, which
// googletest limits to letters, digits and underscores.
struct PngCase {
  const char* name;
  int32_t colorType, bitDepth;
  bool interlaced, transparency;
  PictureGenerator generator;
  // Pixel (3, 1) of the texture (the file's row height - 2).
  uint8_t r, g, b, a;
};

// Adds the parameter to the texture fixture, so that these tests can use Make as the TEST_F ones
// do.
class PngLoading : public TextureFixture, public ::testing::WithParamInterface<PngCase> {};

TEST_P(PngLoading, LoadsIntoARGB32) {
  const PngCase& c = GetParam();
  // With three rows, row 1 is its own mirror image, so the expected colour is the same in either
  // row order. Row order is covered by the JPEG, flat picture and encoding tests.
  const std::vector<uint8_t> png = MakePng(6, 3, c.colorType, c.bitDepth, c.interlaced, c.generator, c.transparency);
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(DecodeImageIntoTexture(*texture, png.data(), png.size(), kLoadUncompressed));
  EXPECT_EQ(texture->GetFormat(), kFormatARGB32);
  EXPECT_EQ(texture->GetDataWidth(), 6);
  EXPECT_EQ(texture->GetDataHeight(), 3);
  const ColorRGBA p = texture->GetPixel(0, 3, 1);
  // GetPixel returns floats from 0 to 1. Adding 0.5 before the cast rounds to the nearest byte, so
  // that 90 / 255 * 255 coming out slightly under 90 doesn't turn into 89.
  EXPECT_EQ(ColorRGBA32(static_cast<uint8_t>(p.r * 255 + 0.5f), static_cast<uint8_t>(p.g * 255 + 0.5f),
                        static_cast<uint8_t>(p.b * 255 + 0.5f), static_cast<uint8_t>(p.a * 255 + 0.5f)),
            ColorRGBA32(c.r, c.g, c.b, c.a));
}

// Kinds without alpha must come out with 255, and grey kinds must repeat p[0] in all three
// colours. Palette cases expect the fixture's palette entries: column 3 has index 3, opaque white,
// while the last case puts index 2, a fully transparent blue, at column 3 only. Sixteen-bit and
// interlaced files must match their plain counterparts.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngLoading,
    ::testing::Values(PngCase{"Rgb", PNG_COLOR_TYPE_RGB, 8, false, false, &Translucent, 90, 30, 7, 255},
                      PngCase{"RgbAlpha", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, &Translucent, 90, 30, 7, 103},
                      PngCase{"Rgb16", PNG_COLOR_TYPE_RGB, 16, false, false, &Translucent, 90, 30, 7, 255},
                      PngCase{"Interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, &Translucent, 90, 30, 7, 103},
                      PngCase{"Grey", PNG_COLOR_TYPE_GRAY, 8, false, false, &Grey, 48, 48, 48, 255},
                      PngCase{"GreyAlpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, &Translucent, 90, 90, 90, 103},
                      PngCase{"PaletteWithTransparency", PNG_COLOR_TYPE_PALETTE, 8, false, true, &Palette, 255,
                              255, 255, 255},
                      PngCase{"PaletteTwoBits", PNG_COLOR_TYPE_PALETTE, 2, false, true, &Palette, 255, 255, 255,
                              255},
                      PngCase{"PaletteBlueTransparent", PNG_COLOR_TYPE_PALETTE, 4, false, true,
                              [](int32_t x, int32_t, uint8_t p[4]) { p[0] = static_cast<uint8_t>(x == 3 ? 2 : 1); },
                              0, 0, 255, 0}),
    [](const ::testing::TestParamInfo<PngCase>& info) { return info.param.name; });

TEST_F(ImageCodecs, PngIntoAMatchingTextureKeepsItsStorage) {
  const std::vector<uint8_t> png = MakePng(6, 3, PNG_COLOR_TYPE_RGB, 8, false, &Translucent);
  ImageTexture* texture = Make<ImageTexture>();
  // This is the size and format the PNG decodes to, with no mip maps, so the loader has no need
  // for new storage. The pointer comparison below depends on all of these matching.
  ASSERT_TRUE(texture->InitTexture(6, 3, kFormatARGB32, 0, 1));
  const uint8_t* storage = texture->GetPixelData();
  LoadImageIntoTexture(*texture, png.data(), png.size(), kLoadUncompressed, false);
  EXPECT_EQ(texture->GetPixelData(), storage);
  EXPECT_EQ(texture->GetPixel(0, 0, 0).a, 1.0f);
  // Compression re-initialises it as DXT5 with opaque alpha.
  LoadImageIntoTexture(*texture, png.data(), png.size(), kLoadDxtHighQuality, false);
  EXPECT_EQ(texture->GetFormat(), kFormatDXT5);
  EXPECT_EQ(texture->GetPixel(0, 5, 2).a, 1.0f);
  EXPECT_NEAR(texture->GetPixel(0, 5, 2).r, 150 / 255.0f, 0.1f);
}

// The capability has to be switched off before the load. The request for compression is then
// ignored without failing, and the result is the ARGB32 texture that an uncompressed load would
// give.
TEST_F(ImageCodecs, CompressionIsDroppedWithoutDeviceSupport) {
  GetGraphicsCapabilities().hasDxt = 0;
  const std::vector<uint8_t> png = MakePng(6, 3, PNG_COLOR_TYPE_RGB, 8, false, &Translucent);
  ImageTexture* texture = Make<ImageTexture>();
  LoadImageIntoTexture(*texture, png.data(), png.size(), kLoadDxt, false);
  EXPECT_EQ(texture->GetFormat(), kFormatARGB32);
}

// The last argument asks for the processor copy to be dropped. The upload has to happen first,
// since afterwards there are no pixels to send; the single recorded upload together with the null
// pixel pointer shows both steps took place.
TEST_F(ImageCodecs, MakeNoLongerReadableDropsThePixelsAfterTheUpload) {
  const std::vector<uint8_t> png = MakePng(4, 4, PNG_COLOR_TYPE_RGB, 8, false, &Translucent);
  ImageTexture* texture = Make<ImageTexture>();
  LoadImageIntoTexture(*texture, png.data(), png.size(), kLoadUncompressed, true);
  EXPECT_FALSE(texture->IsReadable());
  EXPECT_TRUE(texture->IsLockedUnreadable());
  EXPECT_EQ(texture->GetPixelData(), nullptr);
  ASSERT_EQ(device->uploads.size(), 1u);
}

TEST_F(ImageCodecs, RefusedSizesNeverReachTheOldStorage) {
  // A PNG header claiming 20000 x 1 pixels: the texture refuses the size and
  // keeps its old storage untouched; the placeholder follows.
  std::vector<uint8_t> png = MakePng(20000, 1, PNG_COLOR_TYPE_RGB, 8, false, &Translucent);
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(texture->InitTexture(4, 4, kFormatARGB32, 0, 1));
  // A 4 x 4 ARGB32 texture holds 64 bytes, so index 63 checked below is the last one.
  std::memset(texture->GetPixelData(), 0x5A, 64);
  const uint8_t* storage = texture->GetPixelData();
  uint8_t* staging = nullptr;
  // ReadPngIntoTexture is called directly because LoadImageIntoTexture would go on to replace the
  // storage with the placeholder. The staging pointer is an output that the caller releases with
  // FreeImageStaging.
  EXPECT_FALSE(ReadPngIntoTexture(*texture, png.data(), png.size(), false, &staging));
  EXPECT_EQ(texture->GetPixelData(), storage);
  EXPECT_EQ(texture->GetPixelData()[63], 0x5A);
  FreeImageStaging(staging);
  // A cube texture refuses a picture that is not square: nothing is written.
  CubeImageTexture* cube = Make<CubeImageTexture>();
  ASSERT_TRUE(cube->InitTexture(4, 4, kFormatARGB32, 0, 6));
  const std::vector<uint8_t> wide = MakePng(8, 4, PNG_COLOR_TYPE_RGB, 8, false, &Translucent);
  // Installed before the call so that a report raised by the refusal is caught here. The count is
  // left unchecked; what matters is that the cube keeps its width of 4.
  testing::ReportCapture reports;
  EXPECT_FALSE(ReadPngIntoTexture(*cube, wide.data(), wide.size(), false, &staging));
  EXPECT_EQ(cube->GetDataWidth(), 4);
}

// Two separate limits are pinned at their edges. The product check passes 16384 x 8191 and refuses
// 16384 x 8192, which is 2^27; 70000 x 70000 is 4.9 billion, more than 32 bits hold. The picture
// check allows sides up to 10000 and 8192 * 8192 = 67108864 pixels inclusive, so 10000 x 10000
// fails on pixels alone. An empty string means accepted.
TEST_F(ImageCodecs, DecodedPicturesHaveAFixedCeiling) {
  EXPECT_TRUE(CheckImageSizeProduct(16384, 8191));
  EXPECT_FALSE(CheckImageSizeProduct(16384, 8192));
  EXPECT_FALSE(CheckImageSizeProduct(0xFFFFFFFEu, 1));
  EXPECT_FALSE(CheckImageSizeProduct(70000, 70000));
  EXPECT_TRUE(CheckDecodedPictureSize(256, 256).Empty());
  EXPECT_TRUE(CheckDecodedPictureSize(8192, 8192).Empty());
  EXPECT_TRUE(CheckDecodedPictureSize(10000, 1).Empty());
  EXPECT_EQ(CheckDecodedPictureSize(10001, 16), "the picture is 10001 x 16 pixels: a side is above the limit of 10000");
  EXPECT_EQ(CheckDecodedPictureSize(10000, 10000),
            "the picture is 10000 x 10000 pixels: more than the limit of 67108864 pixels");
  EXPECT_EQ(CheckDecodedPictureSize(0, 5), "the picture's header gives it 0 x 5 pixels");
}

// A mask: black with one white square in the top left quarter.
void Mask(int32_t x, int32_t y, uint8_t p[4]) {
  p[0] = p[1] = p[2] = (x >= 100 && x < 300 && y >= 200 && y < 400) ? 255 : 0;
  p[3] = 255;
}

// Flat pictures of 1 to 8 bits per pixel pack to a few hundred bytes for a
// picture of millions of pixels: each loads, whatever its file's size.
struct FlatCase {
  const char* name;
  int32_t colorType, bitDepth, side;
  PictureGenerator generator;
  uint8_t insideRed, outsideRed;  // of a texel inside and outside the square (Palette: its palette colours)
};

// googletest finds this overload through the namespace of FlatCase, so it must stay in the same
// one. Without it a failing case would be printed as raw bytes.
void PrintTo(const FlatCase& c, std::ostream* out) { *out << c.name; }

class FlatPictures : public TextureFixture, public ::testing::WithParamInterface<FlatCase> {};

TEST_P(FlatPictures, LoadWhateverTheirFileSize) {
  const FlatCase& c = GetParam();
  const std::vector<uint8_t> png = MakePng(c.side, c.side / 2, c.colorType, c.bitDepth, false, c.generator);
  // Guards the premise of the test. A 4096 x 2048 picture decodes to 32 MiB of ARGB32, so a file
  // below 16 KiB is expanded more than 2000 times; with a bigger file the test would not show that
  // such ratios are accepted.
  ASSERT_LT(png.size(), 16u * 1024u) << "the fixture is not a highly compressed picture";
  ImageTexture* texture = Make<ImageTexture>();
  PictureDecodeReport report;
  ASSERT_TRUE(DecodeImageIntoTexture(*texture, png.data(), png.size(), kLoadUncompressed, &report))
      << report.problem.CStr();
  EXPECT_TRUE(report.problem.Empty());
  EXPECT_EQ(texture->GetDataWidth(), c.side);
  EXPECT_EQ(texture->GetDataHeight(), c.side / 2);
  // Row 0 is the picture's bottom row.
  const int32_t bottom = c.side / 2 - 1;
  // For side 4096 the bottom is 2047, so texture row 1747 is file row 300, inside the square's
  // rows 200 to 399, and row 1947 is file row 100, above it. The third sample is the bottom right
  // corner. Exact comparison works because the values are only 0 and 255.
  EXPECT_EQ(texture->GetPixel(0, 150, bottom - 300).r, c.insideRed / 255.0f);
  EXPECT_EQ(texture->GetPixel(0, 150, bottom - 100).r, c.outsideRed / 255.0f);
  EXPECT_EQ(texture->GetPixel(0, c.side - 1, 0).r, c.outsideRed / 255.0f);
}

// Palette indices: the square is index 1 of the fixture's palette.
void PaletteMask(int32_t x, int32_t y, uint8_t p[4]) { p[0] = (x >= 100 && x < 300 && y >= 200 && y < 400) ? 1 : 0; }

// Grey pictures of one and two bits must stretch their top value to 255. The palette cases look
// inverted because index 1, used inside the square, has no red, while index 0 outside has full
// red.
INSTANTIATE_TEST_SUITE_P(
    Pictures, FlatPictures,
    ::testing::Values(FlatCase{"OneBitMask", PNG_COLOR_TYPE_GRAY, 1, 4096, &Mask, 255, 0},
                      FlatCase{"TwoBitGrey", PNG_COLOR_TYPE_GRAY, 2, 2048, &Mask, 255, 0},
                      FlatCase{"EightBitGrey", PNG_COLOR_TYPE_GRAY, 8, 2048, &Mask, 255, 0},
                      FlatCase{"TwoBitPalette", PNG_COLOR_TYPE_PALETTE, 2, 4096, &PaletteMask, 0, 255},
                      FlatCase{"FourBitPalette", PNG_COLOR_TYPE_PALETTE, 4, 2048, &PaletteMask, 0, 255}),
    [](const ::testing::TestParamInfo<FlatCase>& info) { return std::string(info.param.name); });

// Each refusal says why.
TEST_F(ImageCodecs, RefusalsSayWhy) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* problem;
  };
  std::vector<uint8_t> cutPng = MakePng(64, 32, PNG_COLOR_TYPE_RGB, 8, false, &Translucent);
  cutPng.resize(cutPng.size() / 2);
  std::vector<uint8_t> badCrc = MakePng(64, 32, PNG_COLOR_TYPE_RGB, 8, false, &Translucent);
  // The signature takes 8 bytes, the chunk's length and type 4 each and the header data 13, so
  // byte 29 is the first of the check sum. Flipping all its bits is sure to make it differ.
  badCrc[29] ^= 0xFF;  // the header chunk's check sum
  std::vector<uint8_t> noFrame = MakeJpeg(Size16(3), &Halves);
  // Four bytes keep the JPEG start marker, so the data is still recognised as JPEG and fails
  // later, for want of a frame.
  noFrame.resize(4);
  // Each case is built to break one rule only: 10001 x 1 has few pixels but a long side, while
  // 9000 x 9000 has allowed sides but 81 million pixels. Flat one-bit data keeps the files small.
  const Case cases[] = {
      {"Text", {'n', 'o', 't', 'e', 's', '!', '!', '!', '!'}, "it is neither a PNG nor a JPEG file"},
      {"WideSide", MakePng(10001, 1, PNG_COLOR_TYPE_GRAY, 1, false, &Mask), "a side is above the limit of 10000"},
      {"ManyPixels", MakePng(9000, 9000, PNG_COLOR_TYPE_GRAY, 1, false, &Mask), "more than the limit of 67108864 pixels"},
      {"CutPng", cutPng, "the PNG data is refused: The PNG data ends early"},
      {"BadHeaderCheckSum", badCrc, "the PNG data is refused: IHDR: CRC error"},
      {"CmykJpeg", MakeJpeg(Size16(4), &Halves), "a JPEG of 4 colour components"},
      {"JpegWithoutFrame", noFrame, "the JPEG data is damaged: "},
  };
  for (const Case& c : cases) {
    ImageTexture* texture = Make<ImageTexture>();
    PictureDecodeReport report;
    EXPECT_FALSE(DecodeImageIntoTexture(*texture, c.bytes.data(), c.bytes.size(), kLoadUncompressed, &report)) << c.name;
    // The expected text is searched for as a part, since a message may also hold the picture's
    // size or the decoder's own words.
    EXPECT_NE(std::string(report.problem.View()).find(c.problem), std::string::npos)
        << c.name << ": " << report.problem.CStr();
  }
}

// A truncated JPEG decodes as far as it goes (the player's rule) and the
// report carries the decoder's warning; a whole one carries none.
TEST_F(ImageCodecs, ATruncatedJpegDecodesWithAWarning) {
  const std::vector<uint8_t> jpeg = MakeJpeg(Size16(3), &Halves);
  ImageTexture* texture = Make<ImageTexture>();
  PictureDecodeReport whole;
  ASSERT_TRUE(DecodeImageIntoTexture(*texture, jpeg.data(), jpeg.size(), kLoadUncompressed, &whole));
  EXPECT_TRUE(whole.warning.Empty()) << whole.warning.CStr();
  // A fresh report for the second decode keeps the two results apart. Unlike the cut PNG above,
  // which is refused, a cut JPEG succeeds and only leaves a warning.
  PictureDecodeReport cut;
  ASSERT_TRUE(DecodeImageIntoTexture(*texture, jpeg.data(), jpeg.size() - 40, kLoadUncompressed, &cut));
  EXPECT_NE(std::string(cut.warning.View()).find("Premature end of JPEG file"), std::string::npos) << cut.warning.CStr();
}

TEST_F(ImageCodecs, PngEncodingWritesTheLastRowFirst) {
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(2, 2, kFormatRGB565));
  // Row 0 of the image is the bottom one. The decoder is known to flip rows, so getting red back
  // at the bottom means the encoder flipped them too. Full 5-bit red, 31, widens to 31 * 8 = 248
  // and not 255.
  const uint16_t pixels[4] = {0xF800, 0xF800, 0x001F, 0x001F};  // bottom red, top blue
  std::memcpy(image.pixels, pixels, 8);
  std::vector<uint8_t> png;
  ASSERT_TRUE(EncodeImageToPNG(image, png));
  ImageTexture* texture = Make<ImageTexture>();
  ASSERT_TRUE(DecodeImageIntoTexture(*texture, png.data(), png.size(), kLoadUncompressed));
  EXPECT_EQ(texture->GetPixel(0, 0, 0), ColorRGBA(248 / 255.0f, 0, 0, 1));
  EXPECT_EQ(texture->GetPixel(0, 1, 1), ColorRGBA(0, 0, 248 / 255.0f, 1));
  // The colour type: RGB for RGB565, RGBA (black with the image's alpha) for Alpha8.
  EXPECT_EQ(png[25], PNG_COLOR_TYPE_RGB);
  ImageBuffer alpha;
  ASSERT_TRUE(alpha.Allocate(1, 1, kFormatAlpha8));
  alpha.pixels[0] = 77;
  // The same vector is passed again, and the encoder must replace its contents, not append to
  // them, for byte 25 to describe the new picture.
  ASSERT_TRUE(EncodeImageToPNG(alpha, png));
  EXPECT_EQ(png[25], PNG_COLOR_TYPE_RGB_ALPHA);
  ASSERT_TRUE(DecodeImageIntoTexture(*texture, png.data(), png.size(), kLoadUncompressed));
  EXPECT_EQ(texture->GetPixel(0, 0, 0), ColorRGBA(0, 0, 0, 77 / 255.0f));
  ImageReference none;
  EXPECT_FALSE(EncodeImageToPNG(none, png));
}

TEST_F(ImageCodecs, PngFilesGoThroughTheInstalledWriter) {
  // The writer below is a lambda without captures, so it can reach these two only because they are
  // static.
  static std::vector<uint8_t> written;
  static std::string writtenPath;
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(3, 3, kFormatRGBA32));
  testing::ReportCapture reports;
  // With no writer installed the call must fail and raise exactly one report, not drop the file
  // silently.
  SetImageFileWriter(nullptr);
  EXPECT_FALSE(WriteImageToPngFile(image, "capture.png"));
  EXPECT_EQ(reports.Count(), 1u);
  SetImageFileWriter([](const void* data, uint32_t size, std::string_view path) {
    // The bytes are copied so that they can be examined after the writer has returned. A result of
    // 0 from png_sig_cmp means the 8-byte PNG signature matches.
    written.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    writtenPath = std::string(path);
    return true;
  });
  EXPECT_TRUE(WriteImageToPngFile(image, "capture.png"));
  EXPECT_EQ(writtenPath, "capture.png");
  EXPECT_EQ(png_sig_cmp(written.data(), 0, 8), 0);
  // The writer is a setting that outlives this test, so it is removed again before other tests
  // run.
  SetImageFileWriter(nullptr);
}

}  // namespace
}  // namespace orrery::texture_test::image_codec_tests
