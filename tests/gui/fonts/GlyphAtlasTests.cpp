// The glyph atlas of dynamic fonts: the packer's numbers (driven by bitmaps
// of chosen sizes), pages, rebuilds and growth, requests with tags, the
// largest texture, and the two mended faults (characters no face holds,
// sizes beyond any glyph).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "FontTestSupport.h"
#include "core/objects/ReportCapture.h"

namespace orrery::font_test::glyph_atlas_tests {
namespace {

// A bitmap of w x h whose pixel (x, y) is 1 + x + 16 y (so positions show).
struct TestBitmap {
  std::vector<uint8_t> pixels;
  RenderedGlyph glyph;
  TestBitmap(int32_t w, int32_t h) : pixels(static_cast<size_t>(w) * h) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(1 + x + 16 * y);
    glyph.pixels = pixels.data();
    glyph.width = w;
    glyph.rows = h;
    glyph.pitch = w;
    glyph.quadRect = Rect(1, 2, static_cast<float>(w), -static_cast<float>(h));
    glyph.advance = static_cast<float>(w + 1);
    glyph.found = true;
  }
};

class GlyphAtlas : public FontFixture {
 protected:
  // A dynamic font without faces whose atlas pages are the whole texture
  // (fontSize 32: page side 256).
  FontAsset* PackerFont(int32_t fontSize = 32, int32_t margin = 0, int32_t spacing = 1) {
    FontAsset* font = MakeDynamicFont(0, {}, {LabeledString("No Such Family")});
    font->fontSize = fontSize;
    font->glyphMargin = margin;
    font->glyphSpacing = spacing;
    EXPECT_TRUE(font->ResetGlyphTexture());
    return font;
  }
  const GlyphRecord& Last(FontAsset* font) { return font->glyphRecords.back(); }
};

TEST_F(GlyphAtlas, TheFirstGlyphLandsAtTheOriginOfPageZero) {
  FontAsset* font = PackerFont();
  EXPECT_EQ(font->pageSide, 256u);
  TestBitmap bitmap(5, 9);
  ASSERT_TRUE(font->PlaceGlyph('A', 0, 0, bitmap.glyph));
  EXPECT_EQ(font->pageIndex, 0u);
  ASSERT_EQ(font->placedCells.size(), 1u);
  EXPECT_EQ(font->placedCells[0].x, 0);
  EXPECT_EQ(font->placedCells[0].y, 0);
  EXPECT_FLOAT_EQ(Last(font).atlasRect.x, 0.0f);
  EXPECT_LT(Last(font).atlasRect.height, 0.0f);
  EXPECT_FLOAT_EQ(Last(font).atlasRect.y, 9.0f / 256.0f);
  EXPECT_FLOAT_EQ(Last(font).width, 6.0f);
  EXPECT_TRUE(font->HasGlyph('A', 0, 0));
}

TEST_F(GlyphAtlas, AWideGlyphIsStoredRotated) {
  FontAsset* font = PackerFont(32, 0, 1);
  TestBitmap bitmap(10, 6);
  ASSERT_TRUE(font->PlaceGlyph('W', 0, 0, bitmap.glyph));
  ASSERT_EQ(font->placedCells.size(), 1u);
  EXPECT_EQ(font->placedCells[0].width, 6 + 1);
  EXPECT_EQ(font->placedCells[0].height, 10 + 1);
  EXPECT_TRUE(Last(font).rotated);
  // Pixel (i, j) of the glyph sits at (rows - 1 - j, width - 1 - i).
  const DeviceTexture& atlas = DeviceAtlas(font);
  for (int32_t j = 0; j < 6; ++j)
    for (int32_t i = 0; i < 10; ++i)
      ASSERT_EQ(atlas.pixels[static_cast<size_t>(10 - 1 - i) * atlas.width + (6 - 1 - j)],
                bitmap.pixels[static_cast<size_t>(j) * 10 + i])
          << i << "," << j;
}

TEST_F(GlyphAtlas, MarginAndSpacingShapeTheCell) {
  FontAsset* font = PackerFont(32, 2, 1);
  TestBitmap first(3, 3);
  ASSERT_TRUE(font->PlaceGlyph('a', 0, 0, first.glyph));
  TestBitmap bitmap(5, 7);
  ASSERT_TRUE(font->PlaceGlyph('b', 0, 0, bitmap.glyph));
  const GlyphCell cell = font->placedCells.back();
  EXPECT_EQ(cell.width, 10);
  EXPECT_EQ(cell.height, 12);
  const GlyphRecord& record = Last(font);
  EXPECT_FLOAT_EQ(record.atlasRect.width * 256.0f, 9.0f);
  EXPECT_FLOAT_EQ(-record.atlasRect.height * 256.0f, 11.0f);
  EXPECT_FLOAT_EQ(record.quadRect.x, 1.0f - 2.0f);
  EXPECT_FLOAT_EQ(record.quadRect.width, 5.0f + 4.0f);
  const DeviceTexture& atlas = DeviceAtlas(font);
  // The pixels start 2 in; the margin around them stays clear.
  EXPECT_EQ(atlas.pixels[static_cast<size_t>(cell.y + 2) * atlas.width + cell.x + 2], bitmap.pixels[0]);
  EXPECT_EQ(atlas.pixels[static_cast<size_t>(cell.y + 1) * atlas.width + cell.x + 2], 0);
  EXPECT_EQ(atlas.pixels[static_cast<size_t>(cell.y + 2) * atlas.width + cell.x + 1], 0);
  EXPECT_EQ(atlas.pixels[static_cast<size_t>(cell.y + 8) * atlas.width + cell.x + 6], bitmap.pixels[6 * 5 + 4]);
}

TEST_F(GlyphAtlas, AGlyphThatFitsAtColumn12SlidesToColumnZero) {
  FontAsset* font = PackerFont();
  font->freeCorners = {GlyphCorner{12, 0}};
  font->searchCursor = 0;
  TestBitmap bitmap(4, 4);
  ASSERT_TRUE(font->PlaceGlyph('s', 0, 0, bitmap.glyph));
  EXPECT_EQ(font->placedCells.back().x, 0);
  EXPECT_EQ(font->placedCells.back().y, 0);
}

TEST_F(GlyphAtlas, FourPagesFillTopLeftTopRightBottomLeftBottomRight) {
  FontAsset* font = PackerFont(16);
  ASSERT_EQ(font->pageSide, 128u);
  const float expected[4][2] = {{0, 0}, {128, 0}, {0, 128}, {128, 128}};
  for (int page = 0; page < 4; ++page) {
    TestBitmap bitmap(100, 120);
    ASSERT_TRUE(font->PlaceGlyph(static_cast<uint32_t>('A' + page), 0, 0, bitmap.glyph)) << page;
    EXPECT_EQ(font->pageIndex, static_cast<uint32_t>(page));
    const Rect atlas = Last(font).atlasRect;
    EXPECT_FLOAT_EQ(atlas.x * 256.0f, expected[page][0]) << page;
    EXPECT_FLOAT_EQ((atlas.y + atlas.height) * 256.0f, expected[page][1]) << page;
  }
  TestBitmap fifth(100, 120);
  EXPECT_FALSE(font->PlaceGlyph('E', 0, 0, fifth.glyph));
}

// A font of size 0 has pages of one pixel: a cell larger than a page fails
// at once instead of walking all 65,536 of them; the rebuild then grows the
// pages to the request's size.
TEST_F(GlyphAtlas, ACellLargerThanAPageFailsWithoutWalkingThePages) {
  FontAsset* font = PackerFont(0);
  EXPECT_EQ(font->pageSide, 1u);
  TestBitmap bitmap(3, 3);
  EXPECT_FALSE(font->PlaceGlyph('a', 0, 0, bitmap.glyph));
  EXPECT_EQ(font->pageAdvances, 0u);
  FontAsset* sized = MakeDejaVuFont(0, "DejaVuSansMono.ttf");
  const std::u16string text = u"Hi";
  ASSERT_TRUE(sized->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), 2, 12, 0));
  EXPECT_LT(sized->pageAdvances, 4u);
  EXPECT_GE(sized->pageSide, 48u);
  EXPECT_TRUE(sized->HasGlyph('H', 12, 0));
}

// Margins and spacings from content are bounded before they shape cells:
// negative ones would put pixels outside their cells and the texture, huge
// ones overflow. Every upload stays inside the texture (the device checks).
struct PaddingCase {
  const char* label;
  int32_t margin;
  int32_t spacing;
};

class HostilePadding : public GlyphAtlas, public ::testing::WithParamInterface<PaddingCase> {};

TEST_P(HostilePadding, IsClampedWithOneWarning) {
  FontAsset* font = MakeDejaVuFont(16, "DejaVuSansMono.ttf");
  font->glyphMargin = GetParam().margin;
  font->glyphSpacing = GetParam().spacing;
  testing::ReportCapture reports;
  const std::u16string text = u"Margins and spacing";
  // A margin clamped to the largest one may still fit no page: the request
  // then ends at the largest texture, as any glyph too large does.
  for (int32_t size : {0, 30}) {
    font->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), static_cast<int32_t>(text.size()), size, 3);
  }
  EXPECT_EQ(reports.CountContaining("is outside 0-"), 1u);
  for (const GlyphCell& cell : font->placedCells) {
    EXPECT_GE(cell.x, 0);
    EXPECT_LE(cell.x + cell.width, static_cast<int32_t>(font->pageSide));
    EXPECT_LE(cell.y + cell.height, static_cast<int32_t>(font->pageSide));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostilePadding,
                         ::testing::Values(PaddingCase{"NegativeMargin", -5, 1}, PaddingCase{"NegativeSpacing", 0, -3},
                                           PaddingCase{"HugeMargin", 2037146880, 1},
                                           PaddingCase{"LowestSpacing", 1, INT32_MIN}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(GlyphAtlas, AFullAtlasRebuildsThenGrows) {
  FontAsset* font = MakeDejaVuFont(16, "DejaVuSansMono.ttf");
  int notifications = 0;
  static int* counter = nullptr;
  counter = &notifications;
  SetFontRebuildNotifier([](FontAsset&) { ++*counter; });
  static int cleared = 0;
  cleared = 0;
  SetClearTextLayoutCacheHook([] { ++cleared; });
  device->loads.clear();
  const std::u16string text = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  ASSERT_TRUE(font->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), 30, 100, 0));
  std::vector<std::pair<int32_t, int32_t>> sizes;
  for (const auto& load : device->loads)
    if (sizes.empty() || sizes.back() != load) sizes.push_back(load);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{256, 256}, {256, 512}, {512, 512}};
  EXPECT_EQ(sizes, expected);
  EXPECT_EQ(font->textureWidth, 512u);
  EXPECT_EQ(font->textureHeight, 512u);
  EXPECT_GE(font->rebuildCount, 2u);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(cleared, 1);
  for (char16_t c : text) EXPECT_TRUE(font->HasGlyph(c, 100, 0)) << static_cast<char>(c);
}

TEST_F(GlyphAtlas, ARebuildInsideAnotherRebuildsRefreshRaisesTheCallbackOnce) {
  static FontAsset* inner = nullptr;
  static int notifications = 0;
  notifications = 0;
  FontAsset* outer = MakeDejaVuFont(16, "DejaVuSansMono.ttf");
  inner = MakeDejaVuFont(16, "DejaVuSansMono.ttf");
  SetFontRebuildNotifier([](FontAsset&) { ++notifications; });
  SetRefreshWorldTextMeshesHook([] {
    const std::u16string text = u"ABCDEFGHIJ";
    EXPECT_TRUE(inner->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), 10, 100, 0));
  });
  const std::u16string text = u"KLMNOPQRST";
  ASSERT_TRUE(outer->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), 10, 100, 0));
  EXPECT_GE(outer->rebuildCount, 1u);
  EXPECT_GE(inner->rebuildCount, 1u);
  EXPECT_EQ(notifications, 1);
}

TEST_F(GlyphAtlas, ControlCodesAndTagsAreNeverRendered) {
  FontAsset* font = MakeDejaVuFont(16);
  // "\tA<b>B\nC": the tag opens bold at position 2 and spans 3 units.
  const std::u16string text = u"\tA<b>B\nC";
  std::vector<TextFormatRun> runs = {BoldTag(2, 3)};
  ASSERT_TRUE(font->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), 8, 0, 0, runs));
  std::vector<std::pair<uint32_t, uint32_t>> rendered;
  for (const GlyphRecord& r : font->glyphRecords) rendered.emplace_back(r.index, r.style);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{'A', 0}, {'B', 1}, {'C', 1}};
  EXPECT_EQ(rendered, expected);
}

TEST_F(GlyphAtlas, TheLargestTextureIsReportedAndAnsweredFalse) {
  GetGraphicsCapabilities().maxTextureSize = 256;
  FontAsset* font = MakeDejaVuFont(16, "DejaVuSansMono.ttf");
  testing::ReportCapture reports;
  const std::u16string text = u"ABCDEFGHIJ";
  EXPECT_FALSE(font->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), 10, 100, 0));
  EXPECT_EQ(reports.CountContaining("larger than the largest texture"), 1u);
  EXPECT_EQ(font->textureWidth, 256u);
  EXPECT_EQ(font->textureHeight, 256u);
  // Later requests use the space that is left.
  const std::u16string small = u"x";
  EXPECT_TRUE(font->EnsureGlyphs(reinterpret_cast<const uint16_t*>(small.data()), 1, 12, 0));
  EXPECT_TRUE(font->HasGlyph('x', 12, 0));
}

// A character no face holds is recorded once (advance 0): a text shown
// every frame does not take a new cell at each request. Codes of the
// 256-entry table and codes of the sorted list alike.
struct MissingCase {
  const char* label;
  const char* fontFile;  // null: a font without any face
  std::u16string text;
  char16_t missing;
};

class MissingCharacters : public GlyphAtlas, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingCharacters, TakeOneCellOnce) {
  const MissingCase& c = GetParam();
  FontAsset* font = c.fontFile != nullptr ? MakeDejaVuFont(16, c.fontFile)
                                          : MakeDynamicFont(16, {}, {LabeledString("No Such Family")});
  const auto* units = reinterpret_cast<const uint16_t*>(c.text.data());
  const int32_t count = static_cast<int32_t>(c.text.size());
  ASSERT_TRUE(font->EnsureGlyphs(units, count, 0, 0));
  const size_t cells = font->placedCells.size();
  const size_t records = font->glyphRecords.size();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(font->EnsureGlyphs(units, count, 0, 0));
  EXPECT_EQ(font->placedCells.size(), cells);
  EXPECT_EQ(font->glyphRecords.size(), records);
  EXPECT_EQ(font->rebuildCount, 0u);
  EXPECT_FLOAT_EQ(font->GetCharacterAdvance(c.missing, 0, 0), 0.0f);
  EXPECT_TRUE(font->HasGlyph(c.missing, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Table, MissingCharacters,
                         ::testing::Values(MissingCase{"NoFaceAtAll", nullptr, u"Hi there!", u'H'},
                                           MissingCase{"CodeAbove255", "DejaVuSansMono.ttf", u"Hi \u3042!", u'\u3042'}),
                         [](const auto& info) { return std::string(info.param.label); });

// Sizes reach FreeType clamped to the largest glyph size, with one warning.
TEST_F(GlyphAtlas, HugeSizesAreClampedWithOneWarning) {
  FontAsset* font = MakeDejaVuFont(16, "DejaVuSansMono.ttf");
  testing::ReportCapture reports;
  const RenderedGlyph glyph = font->RenderGlyph('M', 100000, 0);
  ASSERT_TRUE(glyph.found);
  EXPECT_LE(glyph.rows, kMaxGlyphPixelSize * 2);
  const RenderedGlyph again = font->RenderGlyph('N', 100000, 0);
  EXPECT_LE(again.width, kMaxGlyphPixelSize * 2);
  const std::u16string text = u"Q";
  std::vector<TextFormatRun> tag = {SizeTag(0, 0, 100000)};
  EXPECT_TRUE(font->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), 1, 0, 0, tag));
  EXPECT_TRUE(font->HasGlyph('Q', kMaxGlyphPixelSize, 0));
  EXPECT_EQ(reports.CountContaining("is outside"), 1u);
}

}  // namespace
}  // namespace orrery::font_test::glyph_atlas_tests

namespace orrery::font_test::glyph_atlas_tests {
namespace {

// Cells of mixed sizes placed one after another: each new cell overlaps no
// earlier one, stays on its page, and rests against the nearest cell above
// it (or the page's top), as the slide leaves it.
TEST_F(GlyphAtlas, MixedCellsNeverOverlapAndRestAgainstTheCellAbove) {
  FontAsset* font = PackerFont();
  uint32_t state = 99;
  for (int32_t n = 0; n < 250; ++n) {
    state = state * 1103515245u + 12345u;
    const int32_t w = 1 + static_cast<int32_t>((state >> 16) % 20);
    const int32_t h = 1 + static_cast<int32_t>((state >> 8) % 17);
    const std::vector<GlyphCell> before = font->placedCells;
    TestBitmap bitmap(w, h);
    ASSERT_TRUE(font->PlaceGlyph(static_cast<uint32_t>(0x400 + n), 0, 0, bitmap.glyph));
    ASSERT_EQ(font->pageAdvances, 0u) << "the fixture fills one page";
    const GlyphCell cell = font->placedCells.back();
    EXPECT_LE(cell.x + cell.width, static_cast<int32_t>(font->pageSide));
    EXPECT_LE(cell.y + cell.height, static_cast<int32_t>(font->pageSide));
    int32_t top = 0;
    for (const GlyphCell& c : before) {
      const bool columns = c.x < cell.x + cell.width && cell.x < c.x + c.width;
      EXPECT_FALSE(columns && c.y < cell.y + cell.height && cell.y < c.y + c.height) << "cell " << n << " overlaps";
      if (columns && c.y + c.height <= cell.y) top = std::max(top, c.y + c.height);
    }
    EXPECT_EQ(cell.y, top) << "cell " << n;
  }
}

}  // namespace
}  // namespace orrery::font_test::glyph_atlas_tests
