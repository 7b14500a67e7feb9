// Packing image textures into an atlas: the packed pixels match each
// source at its rectangle, a texture passed twice takes one place, a null
// input takes none, over-large inputs are resampled, and bad input (a
// negative count, a missing list, textures without pixels, a thousand
// textures into a small atlas) is refused or packed without overlap and
// never written past the atlas.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TextureTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "texture/ImageTexture.h"
#include "texture/TextureAtlasPacker.h"
#include "texture/TextureFormat.h"

namespace orrery::texture_test::texture_atlas_packer_tests {
namespace {

using orrery::testing::ReportCapture;

class AtlasPacking : public TextureFixture {
 protected:
  // A readable texture whose every pixel tells its texture and position.
  ImageTexture* Source(const char* name, int32_t width, int32_t height, float tag) {
    auto* texture = Make<ImageTexture>(name);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(texture->InitTexture(width, height, kFormatRGBA32, 0, 1));
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        // Red tells the texture, green the column and blue the row, each as a fraction. In a
        // texture 40 wide, column 10 gets green 0.25, so a shifted or swapped copy shows up as a
        // wrong colour.
        texture->SetPixel(0, x, y,
                          ColorRGBA{tag, static_cast<float>(x) / static_cast<float>(width),
                                    static_cast<float>(y) / static_cast<float>(height), 1.0f});
      }
    }
    return texture;
  }
  ImageTexture* Atlas() {
    auto* atlas = Make<ImageTexture>("Atlas");
    // The 4 x 4 size also serves as a mark: a refused call must leave it, so the tests check the
    // width for 4 afterwards.
    EXPECT_TRUE(atlas->InitTexture(4, 4, kFormatARGB32, 0, 1));
    return atlas;
  }
  // Every pixel of the source equals the atlas pixel under its rectangle.
  ::testing::AssertionResult PixelsMatch(ImageTexture& atlas, ImageTexture& source, const Rect& rect) {
    // Rectangles are fractions of the atlas. Rounding to the nearest pixel matters, since a
    // product such as 15.9999 would be cut to 15 by a plain cast.
    const int32_t x0 = static_cast<int32_t>(std::lround(rect.x * static_cast<float>(atlas.GetDataWidth())));
    const int32_t y0 = static_cast<int32_t>(std::lround(rect.y * static_cast<float>(atlas.GetDataHeight())));
    // Walks the source at its own size, so this fits only textures that were packed without
    // shrinking.
    for (int32_t y = 0; y < source.GetDataHeight(); ++y) {
      for (int32_t x = 0; x < source.GetDataWidth(); ++x) {
        const ColorRGBA a = atlas.GetPixel(0, x0 + x, y0 + y);
        const ColorRGBA s = source.GetPixel(0, x, y);
        // The tolerance is above one 8-bit step, about 0.004, but below the step between columns
        // of a texture 40 wide, 0.025, so a shift by one pixel is still found. Alpha is not
        // compared.
        if (std::fabs(a.r - s.r) > 0.01f || std::fabs(a.g - s.g) > 0.01f || std::fabs(a.b - s.b) > 0.01f) {
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") of '" << source.GetName()
                                               << "' differs in the atlas";
        }
      }
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(AtlasPacking, ThePackedPixelsMatchEachSourceAndPaddingKeepsThemApart) {
  ImageTexture* sources[] = {Source("Wide", 40, 12, 0.2f), Source("Tall", 9, 30, 0.4f),
                             Source("Square", 16, 16, 0.6f), Source("Small", 5, 3, 0.8f)};
  TextureBase* inputs[] = {sources[0], sources[1], sources[2], sources[3]};
  Rect rects[4];
  ImageTexture* atlas = Atlas();
  // The sources are RGBA32 and the atlas is ARGB32, so the pixels have to be converted on the way
  // and not just copied byte for byte.
  ASSERT_EQ(AtlasPacker::PackTextures(atlas, 256, 4, inputs, rects, 2, false), atlas);
  EXPECT_EQ(atlas->GetFormat(), kFormatARGB32);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(PixelsMatch(*atlas, *sources[i], rects[i]));
    // Multiplied back into pixels, the rectangle has the source's full size: the padding is not
    // part of it, and nothing was shrunk.
    EXPECT_NEAR(rects[i].width * static_cast<float>(atlas->GetDataWidth()), sources[i]->GetDataWidth(), 1e-3f);
    EXPECT_NEAR(rects[i].height * static_cast<float>(atlas->GetDataHeight()), sources[i]->GetDataHeight(), 1e-3f);
    EXPECT_LE(rects[i].x + rects[i].width, 1.0f);
    EXPECT_LE(rects[i].y + rects[i].height, 1.0f);
  }
}

TEST_F(AtlasPacking, ATextureGivenTwiceTakesOnePlaceAndANullTakesNone) {
  ImageTexture* a = Source("A", 32, 32, 0.3f);
  ImageTexture* b = Source("B", 32, 32, 0.7f);
  TextureBase* inputs[] = {a, nullptr, b, a};
  Rect rects[4];
  ImageTexture* atlas = Atlas();
  ASSERT_EQ(AtlasPacker::PackTextures(atlas, 256, 4, inputs, rects, 0, false), atlas);
  // Two tiles of 32 x 32 without padding fill exactly 2048 pixels, so a second place for A could
  // not fit. The product is compared because either orientation, 64 x 32 or 32 x 64, is
  // acceptable.
  EXPECT_EQ(atlas->GetDataWidth() * atlas->GetDataHeight(), 64 * 32);
  // The null input still has its entry, so the rectangles keep the same indices as the inputs.
  EXPECT_EQ(rects[1].width, 0.0f);
  EXPECT_EQ(rects[1].height, 0.0f);
  EXPECT_EQ(rects[0].x, rects[3].x);
  EXPECT_EQ(rects[0].y, rects[3].y);
  EXPECT_TRUE(PixelsMatch(*atlas, *b, rects[2]));
}

TEST_F(AtlasPacking, AnInputLargerThanTheAtlasIsResampledToFit) {
  ImageTexture* big = Source("Big", 200, 100, 0.5f);
  TextureBase* inputs[] = {big};
  Rect rects[1];
  ImageTexture* atlas = Atlas();
  ASSERT_EQ(AtlasPacker::PackTextures(atlas, 64, 1, inputs, rects, 0, false), atlas);
  EXPECT_LE(atlas->GetDataWidth(), 64);
  EXPECT_LE(atlas->GetDataHeight(), 64);
  // Its left column is the source's left column, resampled.
  EXPECT_NEAR(atlas->GetPixel(0, 0, 0).r, 0.5f, 0.01f);
  // Green is x / 200 in the source, so its first ten columns all stay below 0.05. This leaves room
  // for resampling to mix neighbouring columns.
  EXPECT_LT(atlas->GetPixel(0, 0, 0).g, 0.05f);
}

// A negative count and a missing list are tried in separate blocks, so that each capture sees the
// reports of one call only.
TEST_F(AtlasPacking, BadListsAreRefusedWithAReportAndTheAtlasKept) {
  ImageTexture* atlas = Atlas();
  Rect rects[1];
  {
    ReportCapture reports;
    EXPECT_EQ(AtlasPacker::PackTextures(atlas, 256, -3, nullptr, rects, 0, false), nullptr);
    EXPECT_EQ(reports.Count(), 1u);
  }
  {
    ReportCapture reports;
    EXPECT_EQ(AtlasPacker::PackTextures(atlas, 256, 2, nullptr, rects, 0, false), nullptr);
    EXPECT_EQ(reports.Count(), 1u);
  }
  EXPECT_EQ(atlas->GetDataWidth(), 4);
}

TEST_F(AtlasPacking, ATextureWithoutPixelsGetsTheEmptyRectangleAndTakesNoSpace) {
  // InitTexture() is never called on this one, so it has no pixels to pack.
  auto* empty = Make<ImageTexture>("Empty");
  ImageTexture* solid = Source("Solid", 16, 16, 0.9f);
  TextureBase* inputs[] = {empty, solid};
  Rect rects[2];
  ImageTexture* atlas = Atlas();
  ReportCapture reports;
  ASSERT_EQ(AtlasPacker::PackTextures(atlas, 256, 2, inputs, rects, 0, false), atlas);
  // The empty texture costs one report but does not refuse the whole call; the other input is
  // still packed.
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(rects[0].width, 0.0f);
  // Exactly the width of "Solid", which shows that no space was set aside for the empty input.
  EXPECT_EQ(atlas->GetDataWidth(), 16);
  EXPECT_TRUE(PixelsMatch(*atlas, *solid, rects[1]));
}

TEST_F(AtlasPacking, AThousandTexturesAreShrunkIntoASmallAtlasWithoutOverlapOrRefusedWhenTheyCannotFit) {
  std::vector<TextureBase*> inputs;
  for (int32_t i = 0; i < 1000; ++i) {
    // Widths run from 6 to 16 and heights from 5 to 11. The two cycles, 11 and 7, share no factor,
    // so 77 different sizes occur.
    inputs.push_back(Source("Tile", 6 + i % 11, 5 + i % 7, static_cast<float>(i % 10) / 10.0f));
  }
  std::vector<Rect> rects(inputs.size());
  ImageTexture* atlas = Atlas();
  const int32_t count = static_cast<int32_t>(inputs.size());
  {
    // Even at the smallest sides the shrink rounds reach, a thousand
    // padded tiles need more than 128 x 128 pixels.
    ReportCapture reports;
    EXPECT_EQ(AtlasPacker::PackTextures(atlas, 128, count, inputs.data(), rects.data(), 1, false), nullptr);
    EXPECT_EQ(reports.Count(), 1u);
    EXPECT_EQ(atlas->GetDataWidth(), 4);
  }
  // The tiles average about 11 x 8 pixels, some 88,000 in all, while 256 x 256 holds 65,536. They
  // have to be shrunk even before padding is counted.
  ASSERT_EQ(AtlasPacker::PackTextures(atlas, 256, count, inputs.data(), rects.data(), 1, false), atlas);
  EXPECT_LE(atlas->GetDataWidth(), 256);
  EXPECT_LE(atlas->GetDataHeight(), 256);
  for (size_t i = 0; i < rects.size(); ++i) {
    ASSERT_GT(rects[i].width, 0.0f);
    ASSERT_LE(rects[i].x + rects[i].width, 1.0f + 1e-6f);
    ASSERT_LE(rects[i].y + rects[i].height, 1.0f + 1e-6f);
    // Compares each pair once. Neighbours in the list need not be neighbours in the atlas, so
    // checking those alone would not be enough.
    for (size_t j = i + 1; j < rects.size(); ++j) {
      // Two rectangles are apart when one ends before the other begins on at least one axis. The
      // slack of 1e-6 absorbs float error and is far below one pixel, which is about 0.004 in an
      // atlas 256 wide.
      const bool apart = rects[i].x + rects[i].width <= rects[j].x + 1e-6f ||
                         rects[j].x + rects[j].width <= rects[i].x + 1e-6f ||
                         rects[i].y + rects[i].height <= rects[j].y + 1e-6f ||
                         rects[j].y + rects[j].height <= rects[i].y + 1e-6f;
      ASSERT_TRUE(apart) << i << " and " << j;
    }
  }
}

// A one-pixel gap rounds a 16-pixel block texture's cut up to 20 pixels,
// which is then the whole leaf: the leaf is taken, not cut into itself.
TEST_F(AtlasPacking, BlockCompressedTexturesWithAOnePixelGapArePacked) {
  auto* a = Make<ImageTexture>("Blocks A");
  ASSERT_TRUE(a->InitTexture(16, 16, kFormatDXT1, 0, 1));
  auto* b = Make<ImageTexture>("Blocks B");
  ASSERT_TRUE(b->InitTexture(8, 4, kFormatDXT1, 0, 1));
  TextureBase* inputs[] = {a, b};
  Rect rects[2];
  ImageTexture* atlas = Atlas();
  ASSERT_EQ(AtlasPacker::PackTextures(atlas, 256, 2, inputs, rects, 1, false), atlas);
  const float width = static_cast<float>(atlas->GetDataWidth());
  const float height = static_cast<float>(atlas->GetDataHeight());
  // Block inputs are placed on the 4-pixel grid.
  for (const Rect& r : rects) {
    // DXT1 stores pixels in blocks of 4 x 4, so a texture can keep its blocks whole only if it
    // starts at a multiple of 4 on both axes.
    EXPECT_EQ(std::lround(r.x * width) % 4, 0);
    EXPECT_EQ(std::lround(r.y * height) % 4, 0);
  }
  // The rectangle covers the 16 pixels of the texture, not the 20 that were cut out for it.
  EXPECT_FLOAT_EQ(rects[0].width * width, 16.0f);
  EXPECT_FLOAT_EQ(rects[1].width * width, 8.0f);
  // Stricter than plain separation: 1 / width is one atlas pixel, so the requested gap must really
  // lie between the two.
  const bool apart = rects[0].x + rects[0].width + 1.0f / width <= rects[1].x + 1e-6f ||
                     rects[1].x + rects[1].width + 1.0f / width <= rects[0].x + 1e-6f ||
                     rects[0].y + rects[0].height + 1.0f / height <= rects[1].y + 1e-6f ||
                     rects[1].y + rects[1].height + 1.0f / height <= rects[0].y + 1e-6f;
  EXPECT_TRUE(apart);
}

TEST_F(AtlasPacking, TexturesThatCannotFitEvenShrunkAreRefused) {
  TextureBase* inputs[] = {Source("A", 16, 16, 0.1f), Source("B", 16, 16, 0.2f)};
  Rect rects[2];
  ImageTexture* atlas = Atlas();
  ReportCapture reports;
  // Two 16 x 16 textures would fit easily into 64 x 64. The padding of 5000 pixels alone makes
  // this impossible, and no shrinking of the textures can make up for it.
  EXPECT_EQ(AtlasPacker::PackTextures(atlas, 64, 2, inputs, rects, 5000, false), nullptr);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(atlas->GetDataWidth(), 4);
}

}  // namespace
}  // namespace orrery::texture_test::texture_atlas_packer_tests
