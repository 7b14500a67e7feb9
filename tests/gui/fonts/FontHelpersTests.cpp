// The small helpers of the font system and the font library's lifetime.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "FontTestSupport.h"
#include "gui/fonts/TextLayout.h"
#include "core/objects/ReportCapture.h"
#include "core/objects/ClassInitTable.h"
#include "gui/fonts/FontClassEntries.h"
#include "gui/fonts/FontNames.h"

namespace orrery::font_test::font_helpers_tests {
namespace {

// Checks two small helpers, one for style names and one for printable codes, by tables, then
// drives the font library through its start-up and clean-up hooks. The lifetime tests share
// process-wide state: the library pointer, the flag set by start-up, and the conversion bitmap.
// Because they tear that state down on purpose, each ends with the library running again, so a
// test that follows finds it usable. The test of a failing start swaps in its own creator and has
// to put the default back before that last start.
struct StyleNameCase {
  const char* label;
  const char* name;
  uint32_t style;
  bool canonical;
};

class CanonicalStyleNames : public ::testing::TestWithParam<StyleNameCase> {};

TEST_P(CanonicalStyleNames, MatchOnlyTheirOwnStyle) {
  EXPECT_EQ(IsCanonicalStyleName(GetParam().name, GetParam().style), GetParam().canonical);
}

// The first four rows pair each name with its own index in kCanonicalStyleNames, which is also the
// style number. The others must fail: a canonical name under a different style, style 4, which
// lies past the four names, and names in another case or with a further word. The match therefore
// takes in the whole string, case included.
INSTANTIATE_TEST_SUITE_P(
    Table, CanonicalStyleNames,
    ::testing::Values(StyleNameCase{"RegularName", kCanonicalStyleNames[0], 0, true},
                      StyleNameCase{"BoldName", kCanonicalStyleNames[1], 1, true},
                      StyleNameCase{"ItalicName", kCanonicalStyleNames[2], 2, true},
                      StyleNameCase{"BoldItalicName", kCanonicalStyleNames[3], 3, true},
                      StyleNameCase{"BoldNameUnderRegular", kCanonicalStyleNames[1], 0, false},
                      StyleNameCase{"RegularNameUnderItalic", kCanonicalStyleNames[0], 2, false},
                      StyleNameCase{"Style4", kCanonicalStyleNames[0], 4, false},
                      StyleNameCase{"Style4Bold", kCanonicalStyleNames[1], 4, false},
                      StyleNameCase{"OtherCase", "bold", 1, false},
                      StyleNameCase{"LongerName", "Bold Condensed", 1, false},
                      StyleNameCase{"ExtraLight", "ExtraLight", 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

struct PrintableCase {
  const char* label;
  uint32_t code;
  bool printable;
};

class PrintableCharacters : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableCharacters, AreCodesFrom32On) {
  EXPECT_EQ(IsPrintableCharacter(GetParam().code), GetParam().printable);
}

// Rows 31 and 32 pin the boundary. AllBits guards the sign of the comparison: read as a signed
// number it would be -1 and fall below 32.
INSTANTIATE_TEST_SUITE_P(Table, PrintableCharacters,
                         ::testing::Values(PrintableCase{"Zero", 0, false}, PrintableCase{"Tab", 9, false},
                                           PrintableCase{"LineFeed", 10, false},
                                           PrintableCase{"CarriageReturn", 13, false},
                                           PrintableCase{"Unit31", 31, false}, PrintableCase{"Space", 32, true},
                                           PrintableCase{"LetterA", 65, true},
                                           PrintableCase{"AboveSixteenBits", 0x1F600, true},
                                           PrintableCase{"AllBits", 0xFFFFFFFFu, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The class's start-up hook creates the library and its clean-up hook
// releases it; a second clean-up does nothing, whether a glyph was ever
// converted or not. The library is started again for the other tests.
class FontLibraryLifetime : public FontFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(FontLibraryLifetime, CleanupTwiceReleasesOnce) {
  const bool converted = GetParam();
  // Shutting down first drops what earlier tests in this process may have left, such as a
  // conversion bitmap, so the check after the branch depends on this test's own glyph alone.
  FontSystemShutdown();
  FontSystemStartup();
  ASSERT_NE(GetFontLibrary(), nullptr);
  EXPECT_TRUE(IsFontLibraryFlagged());
  if (converted) {
    // A 1-bit glyph goes through the conversion bitmap.
    FontAsset* font = MakeDejaVuFont(12);
    font->renderMode = 2;
    const RenderedGlyph glyph = font->RenderGlyph('A', 12, 0);
    EXPECT_TRUE(glyph.found);
  }
  // The bitmap is made on demand: start-up alone leaves it unmade, and the glyph rendered in the
  // branch above brings it into being.
  EXPECT_EQ(IsGlyphConversionBitmapMade(), converted);
  FontAsset::CleanupClass();
  EXPECT_EQ(GetFontLibrary(), nullptr);
  EXPECT_FALSE(IsFontLibraryFlagged());
  EXPECT_FALSE(IsGlyphConversionBitmapMade());
  // The pointer and the flag are already cleared, so this call has to find nothing to release; a
  // FreeType library must not be released twice.
  FontAsset::CleanupClass();
  EXPECT_FALSE(IsFontLibraryFlagged());
  FontSystemStartup();
  EXPECT_NE(GetFontLibrary(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, FontLibraryLifetime, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AfterAConversion" : "WithoutConversion"; });

class FontClassEntry : public FontFixture {};

TEST_F(FontClassEntry, StartsAndCleansUpTheLibrary) {
  ClassInitEntry entry;
  ASSERT_TRUE(GetFontClassEntry(FontAsset::kClassId, entry));
  // The clean-up hook releases the library, the start-up hook starts it
  // again and makes atlas rebuilds clear the text-layout cache.
  ASSERT_NE(entry.initHook, nullptr);
  // Both hooks are called through their pointers below, so a null has to stop the test here.
  ASSERT_NE(entry.cleanupHook, nullptr);
  EXPECT_EQ(entry.postDeviceHook, nullptr);
  entry.cleanupHook();
  EXPECT_EQ(GetFontLibrary(), nullptr);
  SetClearTextLayoutCacheHook(nullptr);
  entry.initHook();
  EXPECT_NE(GetFontLibrary(), nullptr);
  FontAsset* font = Make<FontAsset>("static");
  font->AfterLoad(1);
  TextLayoutRequest request;
  request.font = font;
  const uint16_t text[2] = {'h', 'i'};
  // A layout must be in the cache first, or the count of zero after the clear would prove nothing.
  ASSERT_NE(GetCachedTextLayout(text, 2, request), nullptr);
  EXPECT_EQ(CachedTextLayoutCount(), 1u);
  ClearTextLayoutCache();
  EXPECT_EQ(CachedTextLayoutCount(), 0u);
  SetClearTextLayoutCacheHook(nullptr);
  // The next id must be refused, which shows that the lookup compares the id and does not hand out
  // the font entry for every request.
  EXPECT_FALSE(GetFontClassEntry(FontAsset::kClassId + 1, entry));
}

// A library that fails to start is reported once; every font then finds no
// face and nothing crashes (the embedded data is reported once as
// unreadable).
TEST_F(FontFixture, AFailedStartupReportsOnceAndFontsFindNoFace) {
  // A running library is released first, so that the start-up below has to go through the failing
  // creator.
  FontAsset::CleanupClass();
  SetFontLibraryCreator([](FT_Library* library) {
    *library = nullptr;
    // FreeType reports success as 0, so this value makes the start-up fail.
    return 1;
  });
  testing::ReportCapture reports;
  FontSystemStartup();
  // Null brings back the default creator. Without this the start-up at the end would fail again
  // and leave no library for later tests.
  SetFontLibraryCreator(nullptr);
  EXPECT_EQ(reports.CountContaining("failed to start"), 1u);
  // The flag tells that a start-up was tried, not that it worked: it is set while the library
  // pointer is null. The clean-up at the end must clear it from this state too.
  EXPECT_TRUE(IsFontLibraryFlagged());
  ASSERT_EQ(GetFontLibrary(), nullptr);
  reports.Clear();
  FontAsset* font = MakeDejaVuFont(12);
  EXPECT_EQ(reports.CountContaining("cannot be read"), 1u);
  const RenderedGlyph glyph = font->RenderGlyph('A', 12, 0);
  EXPECT_FALSE(glyph.found);
  const uint16_t text[] = {'H', 'i'};
  // Characters without a face do not count as a failure here: the call returns true although no
  // face can supply 'H' or 'i'.
  EXPECT_TRUE(font->EnsureGlyphs(text, 2, 0, 0));
  FontAsset::CleanupClass();
  EXPECT_FALSE(IsFontLibraryFlagged());
  FontSystemStartup();
  EXPECT_NE(GetFontLibrary(), nullptr);
}

}  // namespace
}  // namespace orrery::font_test::font_helpers_tests
