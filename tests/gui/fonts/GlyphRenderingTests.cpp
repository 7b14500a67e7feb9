// Glyph rendering: the load flags of each raster mode, 1-bit glyphs widened
// to 256 levels, quads and advances as FreeType measures them, and the atlas
// pixels (as the device holds them, and in the texture's image when updates
// go through images) equal to FreeType's own bitmaps. The expected bitmaps
// are computed here from FreeType, so nothing depends on its version.
#include <gtest/gtest.h>

#include "FontTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "core/text/PathUtilities.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "objectstore/content/BuiltinResources.h"

namespace orrery::font_test::glyph_rendering_tests {
namespace {

// One row of the load-flag table. LoadFlags installs the reader that smoothing selects, asks for
// the flags of mode at two sizes and expects flags both times. The reports field is an upper
// limit, so a row with 1 also passes when nothing is reported.
struct FlagsCase {
  const char* label;
  int32_t mode;
  int smoothing;  // -1: no reader, 0 off, 1 on
  int32_t flags;
  size_t reports;
};

// Both readers count here, at namespace scope, because they are plain functions that take no
// argument to carry state.
int gSmoothingReads = 0;
bool SmoothingOn() {
  ++gSmoothingReads;
  return true;
}
bool SmoothingOff() {
  ++gSmoothingReads;
  return false;
}

class LoadFlags : public ::testing::TestWithParam<FlagsCase> {
 protected:
  // The reader and the remembered setting outlive a test. Without this reset the answer kept from
  // SystemSmoothingOn would still hold when SystemSmoothingOff runs.
  void TearDown() override {
    SetFontSmoothingReader(nullptr);
    ResetFontSmoothingSetting();
  }
};

TEST_P(LoadFlags, FollowTheRasterMode) {
  const FlagsCase& c = GetParam();
  SetFontSmoothingReader(c.smoothing < 0 ? nullptr : c.smoothing == 1 ? &SmoothingOn : &SmoothingOff);
  // Zeroed after the reader is installed, so only reads made by the two calls below are counted.
  gSmoothingReads = 0;
  testing::ReportCapture reports;
  EXPECT_EQ(GetGlyphLoadFlags(12, c.mode), c.flags);
  // A second size must give the same flags, and in mode 3 it must reuse the setting read by the
  // first call.
  EXPECT_EQ(GetGlyphLoadFlags(40, c.mode), c.flags);
  EXPECT_LE(reports.Count(), c.reports);
  // Mode 3 reads the setting once per run.
  EXPECT_EQ(gSmoothingReads, c.mode == 3 && c.smoothing >= 0 ? 1 : 0);
}

// Mode 3 gives the flags of mode 1 with smoothing on and those of mode 2 with it off. Modes
// outside the range, 7 and -1, fall back to the flags of mode 2.
INSTANTIATE_TEST_SUITE_P(Table, LoadFlags,
                         ::testing::Values(FlagsCase{"SmoothUnhinted", 0, -1, FT_LOAD_NO_HINTING, 0},
                                           FlagsCase{"SmoothHinted", 1, -1, FT_LOAD_DEFAULT, 0},
                                           FlagsCase{"BilevelHinted", 2, -1, 0x20000, 0},
                                           FlagsCase{"SystemSmoothingOn", 3, 1, FT_LOAD_DEFAULT, 0},
                                           FlagsCase{"SystemSmoothingOff", 3, 0, 0x20000, 0},
                                           FlagsCase{"OutsideTheModes", 7, -1, 0x20000, 1},
                                           FlagsCase{"Negative", -1, -1, 0x20000, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

struct RenderCase {
  const char* label;
  const char* file;
  int32_t mode;
  uint32_t code;
  int32_t size;
  // Written to the font before rendering; it lowers the top of the quad by this many pixels.
  float ascent;
};

class GlyphRendering : public FontFixture, public ::testing::WithParamInterface<RenderCase> {};

// Font and reference read the same file bytes and use the same GetGlyphLoadFlags result, so this
// test compares bitmaps and metrics; whether the flags themselves are right is left to LoadFlags.
TEST_P(GlyphRendering, MatchesFreeTypesOwnBitmapAndMetrics) {
  const RenderCase& c = GetParam();
  const std::vector<uint8_t> file = ReadBytes(DejaVu(c.file));
  FontAsset* font = MakeDynamicFont(16, file);
  font->renderMode = c.mode;
  font->ascent = c.ascent;
  const RenderedGlyph glyph = font->RenderGlyph(c.code, c.size, 0);
  ASSERT_TRUE(glyph.found);
  const ReferenceGlyph expected = RenderReference(file, c.size, c.code, GetGlyphLoadFlags(c.size, c.mode));
  // Fatal on a mismatch, because the pixel loop indexes both buffers with this glyph's width and
  // rows.
  ASSERT_EQ(glyph.width, expected.width);
  ASSERT_EQ(glyph.rows, expected.rows);
  EXPECT_FLOAT_EQ(glyph.quadRect.x, static_cast<float>(expected.left));
  // FreeType measures the bitmap's top upwards from the baseline, and the quad measures it from
  // the ascent: a top of 13 with ascent 12 gives y = 1. The height is negative because the quad
  // runs down from there.
  EXPECT_FLOAT_EQ(glyph.quadRect.y, static_cast<float>(expected.top) - c.ascent);
  EXPECT_FLOAT_EQ(glyph.quadRect.width, static_cast<float>(expected.width));
  EXPECT_FLOAT_EQ(glyph.quadRect.height, -static_cast<float>(expected.rows));
  // The reference rounds FreeType's 1/64 pixel advance to the nearest whole pixel: 1000 / 64 =
  // 15.625 becomes 16.
  EXPECT_FLOAT_EQ(glyph.advance, expected.advance);
  ASSERT_NE(glyph.pixels, nullptr);
  for (int32_t y = 0; y < glyph.rows; ++y)
    for (int32_t x = 0; x < glyph.width; ++x) {
      // Rows of the rendered glyph are pitch bytes apart, which need not equal its width; the
      // reference's rows are packed.
      const uint8_t value = glyph.pixels[static_cast<size_t>(y) * glyph.pitch + x];
      ASSERT_EQ(value, expected.pixels[static_cast<size_t>(y) * expected.width + x]) << x << "," << y;
      if (c.mode == 2) {
        ASSERT_TRUE(value == 0 || value == 255) << "1-bit glyphs become 0 or 255";
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GlyphRendering,
                         ::testing::Values(RenderCase{"UnhintedG", "DejaVuSans.ttf", 0, 'g', 24, 5},
                                           RenderCase{"HintedW", "DejaVuSans.ttf", 1, 'W', 13, 0},
                                           RenderCase{"OneBitA", "DejaVuSans.ttf", 2, 'A', 17, 12},
                                           RenderCase{"OneBitSerifAmpersand", "DejaVuSerif.ttf", 2, '&', 31, 0},
                                           RenderCase{"UnhintedCyrillic", "DejaVuSansMono.ttf", 0, 0x416, 40, 30}),
                         [](const auto& info) { return std::string(info.param.label); });

// A space is found although it has no pixels, so null pixels alone do not mean that the character
// is missing.
TEST_F(FontFixture, ASpaceHasAnAdvanceAndNoPixels) {
  FontAsset* font = MakeDejaVuFont(16);
  const RenderedGlyph glyph = font->RenderGlyph(' ', 20, 0);
  EXPECT_TRUE(glyph.found);
  EXPECT_EQ(glyph.pixels, nullptr);
  EXPECT_GT(glyph.advance, 0.0f);
}

// Each record's rectangle of the atlas holds exactly FreeType's bitmap of
// its character (turned back when it was stored rotated).
void ExpectAtlasHoldsTheGlyphs(FontAsset* font, const std::vector<uint8_t>& file, const uint8_t* atlas,
                               int32_t atlasWidth, int32_t atlasHeight, int32_t size, int expectedGlyphs) {
  // A fatal check leaves only this helper, and the calling test goes on after it.
  ASSERT_FALSE(font->glyphRecords.empty());
  int checked = 0;
  for (const GlyphRecord& record : font->glyphRecords) {
    // Records keep the code less the font's characterOffset, so it is added back to ask FreeType
    // for the character.
    const uint32_t code = record.index + static_cast<uint32_t>(font->characterOffset);
    // A record size of 0 means the font's own size. The reference is drawn in mode 0 without bold
    // or italic, so the helper suits only fonts and records of that kind.
    const ReferenceGlyph expected =
        RenderReference(file, record.size != 0 ? record.size : font->fontSize, code, GetGlyphLoadFlags(size, 0));
    const int32_t margin = font->glyphMargin;
    const int32_t cellX = static_cast<int32_t>(std::lround(record.atlasRect.x * atlasWidth));
    // The rectangle's y is its lower edge and its height is negative, so their sum is the top row.
    // In a 256-pixel atlas, y = 9/256 and height = -9/256 give row 0.
    const int32_t cellY =
        static_cast<int32_t>(std::lround((record.atlasRect.y + record.atlasRect.height) * atlasHeight));
    // The rectangle includes the margin on both sides: a glyph 5 wide with margin 2 has a
    // rectangle 9 wide, and 9 - 4 = 5.
    const int32_t storedWidth = static_cast<int32_t>(std::lround(record.atlasRect.width * atlasWidth)) - 2 * margin;
    const int32_t storedRows = static_cast<int32_t>(std::lround(-record.atlasRect.height * atlasHeight)) - 2 * margin;
    // Characters without ink, such as the space, have a record but nothing to compare, and they
    // are not counted.
    if (expected.width == 0 || expected.rows == 0) continue;
    ASSERT_EQ(record.rotated ? storedRows : storedWidth, expected.width) << static_cast<char>(code);
    ASSERT_EQ(record.rotated ? storedWidth : storedRows, expected.rows) << static_cast<char>(code);
    for (int32_t j = 0; j < expected.rows; ++j)
      for (int32_t i = 0; i < expected.width; ++i) {
        // A rotated glyph has both axes reversed and swapped: in one 10 wide and 6 high, pixel (0,
        // 0) is stored at column 5, row 9.
        const int32_t sx = record.rotated ? expected.rows - 1 - j : i;
        const int32_t sy = record.rotated ? expected.width - 1 - i : j;
        const uint8_t stored = atlas[static_cast<size_t>(cellY + margin + sy) * atlasWidth + cellX + margin + sx];
        ASSERT_EQ(stored, expected.pixels[static_cast<size_t>(j) * expected.width + i])
            << static_cast<char>(code) << " at " << i << "," << j;
      }
    ++checked;
  }
  // Without this count, a character that got no record would pass unnoticed.
  EXPECT_EQ(checked, expectedGlyphs);
}

class AtlasPixels : public FontFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(AtlasPixels, HoldFreeTypesBitmapAtEveryRecord) {
  const bool throughImage = GetParam();
  SetGlyphUpdatesThroughImage(throughImage);
  const std::vector<uint8_t> file = ReadBytes(DejaVu("DejaVuSans.ttf"));
  FontAsset* font = MakeDynamicFont(16, file);
  font->glyphMargin = 1;
  // MakeDynamicFont has already run AfterLoad with the earlier margin, so the atlas is started
  // anew before any glyph is placed.
  ASSERT_TRUE(font->ResetGlyphTexture());
  const std::u16string text = u"Hello, World - jumping {quartz} vex!";
  // Every character but the space, once.
  constexpr int kDistinctInkedCharacters = 25;
  ASSERT_TRUE(font->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), static_cast<int32_t>(text.size()),
                                 0, 0));
  ImageTexture* atlas = Atlas(font);
  if (throughImage) {
    ASSERT_NE(atlas->GetPixelData(), nullptr);
    ExpectAtlasHoldsTheGlyphs(font, file, atlas->GetPixelData(), atlas->GetDataWidth(), atlas->GetDataHeight(), 16,
                              kDistinctInkedCharacters);
    // Applied once per request: the device got the image as a whole.
    EXPECT_EQ(device->regionUpdates, 0);
  }
  // Checked in both modes: glyphs written through the image must reach the device as well.
  const DeviceTexture& copy = DeviceAtlas(font);
  ASSERT_EQ(copy.width, static_cast<int32_t>(font->textureWidth));
  ExpectAtlasHoldsTheGlyphs(font, file, copy.pixels.data(), copy.width, copy.height, 16, kDistinctInkedCharacters);
}

INSTANTIATE_TEST_SUITE_P(Table, AtlasPixels, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ThroughTheImage" : "DeviceRegionUpdates"; });

#ifdef ORRERY_BUILTIN_RESOURCES_FILE
// The built-in default font is a dynamic font embedding DejaVu Sans; it
// renders "Hello".
TEST_F(FontFixture, TheBuiltinDefaultFontRendersHello) {
  // Remembers whether this test made the store, so that one already in place is not destroyed at
  // the end.
  bool createdStore = false;
  if (GetObjectStoreManager() == nullptr) {
    createdStore = true;
    ASSERT_NE(CreatePlayerObjectStore(PathGetDirectory(ORRERY_BUILTIN_RESOURCES_FILE)), nullptr);
  }
  BuiltinResources table;
  table.Build();
  auto* font = dynamic_cast<FontAsset*>(table.Find(FontAsset::kClassId, kBuiltinFontName));
  ASSERT_NE(font, nullptr);
  EXPECT_TRUE(font->IsDynamic());
  EXPECT_EQ(font->fontNames[0], "DejaVu Sans");
  EXPECT_EQ(font->fontData, ReadBytes(DejaVu("DejaVuSans.ttf")));
  const std::u16string text = u"Hello";
  ASSERT_TRUE(font->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), 5, 0, 0));
  for (char16_t c : text) {
    EXPECT_TRUE(font->HasGlyph(c, 0, 0));
    EXPECT_GT(font->GetCharacterAdvance(c, 0, 0), 0.0f);
  }
  auto* atlas = dynamic_cast<ImageTexture*>(font->texture.Resolve());
  ASSERT_NE(atlas, nullptr);
  const DeviceTexture& copy = device->textures[atlas->GetTextureId()];
  // Four glyphs for five letters, as both l's share one record.
  ExpectAtlasHoldsTheGlyphs(font, font->fontData, copy.pixels.data(), copy.width, copy.height, font->fontSize, 4);
  // The table's objects were not made through Make, so TearDown does not destroy them. They are
  // found by the ids in the entries, which is why this comes before Clear.
  for (const BuiltinResourceEntry& entry : table.Entries())
    if (ObjectBase* object = FindObjectByIdLocked(entry.instanceId)) DestroyObjectAndFree(object);
  table.Clear();
  if (createdStore) DestroyObjectStore();
}
#endif

}  // namespace
}  // namespace orrery::font_test::glyph_rendering_tests
