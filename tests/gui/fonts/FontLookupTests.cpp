// The character lookup of static fonts: the direct table, the sorted list,
// case folding, sizes and line spacing.
#include <gtest/gtest.h>

#include "FontTestSupport.h"
#include "core/objects/ReportCapture.h"

namespace orrery::font_test::font_lookup_tests {
namespace {

// Fills static fonts with hand-made glyph records, checks which record answers for a code and
// size, and then checks how line spacing scales. A record's width doubles as its mark: the advance
// read back tells which of two records with the same key was found. The lookup is built from the
// records by AfterLoad or RebuildCharacterLookup, so the records are set before that call and the
// queries come after it.
GlyphRecord Record(uint32_t index, float width, int32_t size = 0, uint32_t style = 0) {
  GlyphRecord record;
  record.index = index;
  record.width = width;
  record.size = size;
  record.style = style;
  record.quadRect = Rect(0, 0, width, -10);
  record.atlasRect = Rect(width / 100.0f, 0.5f, 0.25f, -0.125f);
  return record;
}

struct LookupCase {
  const char* label;
  int32_t characterMode;
  int32_t characterOffset;
  int32_t fontSize;
  uint32_t code;
  int32_t size;
  float advance;  // 0: missing
  // Reports made by one query. The test makes three queries, so a row with 1 expects 3 reports in
  // total.
  size_t reports;
};

// Records: position 7 stored with index -1 (advance 7); two (65, 0, 0)
// records (advances 1 then 2); two (300, 0, 0) records (3 then 4); 33 with
// advance 5 (the upper-case 'A' of offset 32); 0x21 - 32 = 1 has advance 6.
class StaticFontLookup : public FontFixture, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(StaticFontLookup, FindsTheRecordThePartsOfTheKeyName) {
  const LookupCase& c = GetParam();
  FontAsset* font = Make<FontAsset>("static");
  font->characterMode = c.characterMode;
  font->characterOffset = c.characterOffset;
  font->fontSize = c.fontSize;
  // The order matters: the record with index -1 must stay eighth, at position 7 counted from zero,
  // and the equal keys must keep their sequence, since the rows expect the later 65 but the
  // earlier 300.
  font->glyphRecords = {Record(65, 1), Record(65, 2), Record(300, 3), Record(300, 4),
                        Record(33, 5), Record(1, 6),  Record(200, 9), Record(0xFFFFFFFFu, 7)};
  font->AfterLoad(1);
  // Capturing begins after the load, so that only the three queries are counted.
  testing::ReportCapture reports;
  EXPECT_FLOAT_EQ(font->GetCharacterAdvance(c.code, c.size, 0), c.advance);
  // Zero can stand for a missing character because no record here has a width of 0.
  EXPECT_EQ(font->HasGlyph(c.code, c.size, 0), c.advance != 0.0f);
  Rect quad, atlas;
  // Starts as true, so the check below shows that FindGlyph writes the value itself, even for a
  // missing character.
  bool rotated = true;
  font->FindGlyph(c.code, c.size, 0, quad, atlas, rotated);
  EXPECT_FLOAT_EQ(quad.width, c.advance);
  EXPECT_FALSE(rotated);
  EXPECT_EQ(reports.Count(), c.reports * 3) << "one report per call";
}

// With offset 32, 'a' (97) folds to 'A' (65) and 65 - 32 = 33, the record with advance 5; taking
// the offset off twice would reach index 1 and give 6. In mode 2 'A' becomes 97, which has no
// record, while an unfolded 65 would have given 2. Size 12 equals the font size and is looked up
// as 0; size 20 still gets the size-0 record, but with a report.
INSTANTIATE_TEST_SUITE_P(
    Table, StaticFontLookup,
    ::testing::Values(LookupCase{"MinusOneAtPosition7", 0, 0, 0, 7, 0, 7, 0},
                      LookupCase{"LaterOfTwoDirectRecords", 0, 0, 0, 65, 0, 2, 0},
                      LookupCase{"EarlierOfTwoSortedRecords", 0, 0, 0, 300, 0, 3, 0},
                      LookupCase{"UpperCaseFoldsLowerCase", 1, 32, 0, 'a', 0, 5, 0},
                      LookupCase{"UpperCaseKeepsUpperCase", 1, 32, 0, 'A', 0, 5, 0},
                      LookupCase{"UpperCaseNeverFindsE9", 1, 32, 0, 0xE9, 0, 0, 0},
                      LookupCase{"UpperCaseFolds141To41", 1, 32, 0, 0x141, 0, 5, 0},
                      LookupCase{"LowerCaseFoldsUpperCase", 2, 0, 0, 'A', 0, 0, 0},
                      LookupCase{"UnfilledIndexIsMissing", 0, 0, 0, 66, 0, 0, 0},
                      LookupCase{"SizeEqualToFontSizeIsZero", 0, 0, 12, 65, 12, 2, 0},
                      LookupCase{"StaticFontAskedWithSize20", 0, 0, 12, 65, 20, 2, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FontFixture, StoredIndexMinusOneBecomesThePosition) {
  FontAsset* font = Make<FontAsset>("static");
  font->glyphRecords = {Record(65, 1), Record(66, 1), Record(67, 1), Record(68, 1),
                        Record(69, 1), Record(70, 1), Record(71, 1), Record(0xFFFFFFFFu, 7)};
  // The rebuild writes the position into the record itself, not just into the lookup, so both are
  // checked.
  font->RebuildCharacterLookup();
  EXPECT_EQ(font->glyphRecords[7].index, 7u);
  EXPECT_FLOAT_EQ(font->GetCharacterAdvance(7, 0, 0), 7.0f);
}

struct SpacingCase {
  const char* label;
  int32_t fontSize;
  int32_t size;
  float expected;
};

class LineSpacing : public FontFixture, public ::testing::WithParamInterface<SpacingCase> {};

TEST_P(LineSpacing, ScalesBySizeOverFontSize) {
  FontAsset* font = Make<FontAsset>("spacing");
  font->lineSpacing = 15.0f;
  font->fontSize = GetParam().fontSize;
  EXPECT_FLOAT_EQ(font->GetLineSpacing(GetParam().size), GetParam().expected);
}

// Size 24 of 12 gives 15 * 24 / 12 = 30. A size of 0 leaves the spacing unscaled, and so does a
// font size of 0, which could not be divided by.
INSTANTIATE_TEST_SUITE_P(Table, LineSpacing,
                         ::testing::Values(SpacingCase{"SizeZero", 12, 0, 15}, SpacingCase{"Size24Of12", 12, 24, 30},
                                           SpacingCase{"FontSizeZeroSize24", 0, 24, 15},
                                           SpacingCase{"FontSizeZeroSize7", 0, 7, 15}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace orrery::font_test::font_lookup_tests
