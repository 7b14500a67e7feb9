// Measuring styled content on a static font whose glyphs the test chooses:
// 'A' advances 8, 'B' 6, ' ' 4, 'C' 0; lines are 10 high.
#include <gtest/gtest.h>

#include <string>

#include "core/objects/ManagerTable.h"
#include "core/time/FrameTimeManager.h"
#include "fonts/FontTestSupport.h"
#include "gui/GuiStyle.h"
#include "gui/fonts/TextLayout.h"

namespace orrery::font_test::gui_style_measure_tests {
namespace {

// Measures a GuiStyle against a font with known advances and four unequal insets, so that every
// expected number can be added up by hand. The fixture builds the font, a frame time manager and
// the style. The parameterized suites derive from it and feed in one case at a time, while the
// plain tests change the style's fields between calls. The checks cover size, height, width range
// and the mapping between a character index and a point.
class GuiStyleMeasure : public FontFixture {
 protected:
  void SetUp() override {
    FontFixture::SetUp();
    time_ = ProduceObjectOfClass<FrameTimeManager>();
    time_->Reset();
    SetManagerByIndex(kManagerSlotFrameTime, time_);
    InstallTextLayoutHooks();
    // Dropped here and again in TearDown, so that no layout cached by one test carries over into
    // the next.
    DestroyCachedTextLayouts();
    font = Make<FontAsset>("records");
    font->lineSpacing = 10.0f;
    font->ascent = 10.0f;
    font->AddGlyphRecord(Rect(0.1f, 0.2f, 0.3f, 0.4f), Rect(1, -2, 6, -8), 8.0f, 'A', false, 0, 0);
    font->AddGlyphRecord(Rect(0.5f, 0.5f, 0.25f, 0.25f), Rect(0, 0, 5, -5), 6.0f, 'B', false, 0, 0);
    font->AddGlyphRecord(Rect(), Rect(), 4.0f, ' ', false, 0, 0);
    font->AddGlyphRecord(Rect(), Rect(), 0.0f, 'C', false, 0, 0);
    // The style refers to the font by instance id, not by pointer.
    style.font = ObjectRef(font->GetInstanceId());
    // Left 3, right 5, top 2, bottom 4: every side different.
    style.ContentInset() = EdgeInsets{3, 5, 2, 4};
  }
  void TearDown() override {
    DestroyCachedTextLayouts();
    // The slot is cleared before the manager is destroyed, so the table never holds a pointer to a
    // freed object.
    SetManagerByIndex(kManagerSlotFrameTime, nullptr);
    DestroyObjectAndFree(time_);
    FontFixture::TearDown();
  }
  static ControlContent Text(const char16_t* text) {
    ControlContent content;
    content.text = text;
    return content;
  }

  FontAsset* font = nullptr;
  FrameTimeManager* time_ = nullptr;
  GuiStyle style;
};

// A forced width or height of 0 leaves that side to be measured.
struct SizeCase {
  const char* name;
  const char16_t* text;
  float forcedWidth;
  float forcedHeight;
  Vector2 expected;
};

class GuiStyleMeasureSize : public GuiStyleMeasure, public ::testing::WithParamInterface<SizeCase> {};

// A fixed side replaces the whole sum, insets included: "AB" measures 8 + 6 + 8 = 22 wide, but
// with a forced width of 50 it is 50, not 58. The other side is still measured.
TEST_P(GuiStyleMeasureSize, AddsTheInsetsAndReplacesOnlyFixedSides) {
  const SizeCase& c = GetParam();
  style.forcedWidth = c.forcedWidth;
  style.forcedHeight = c.forcedHeight;
  const Vector2 size = style.MeasureSize(Text(c.text));
  EXPECT_FLOAT_EQ(size.x, c.expected.x);
  EXPECT_FLOAT_EQ(size.y, c.expected.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiStyleMeasureSize,
    ::testing::Values(SizeCase{"EmptyIsTheInsetsAndOneLine", u"", 0, 0, {3 + 5, 10 + 2 + 4}},
                      SizeCase{"TwoGlyphs", u"AB", 0, 0, {8 + 6 + 3 + 5, 10 + 2 + 4}},
                      SizeCase{"FixedWidthOnly", u"AB", 50, 0, {50, 16}},
                      SizeCase{"FixedHeightOnly", u"AB", 0, 30, {22, 30}},
                      SizeCase{"BothFixed", u"AB", 50, 30, {50, 30}}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST_F(GuiStyleMeasure, HeightIsTheTextsPlusTheVerticalInsetsUnlessFixed) {
  // "AB" needs 14 of the 96 and stays on one line, so the height is 10 + 6 = 16.
  EXPECT_FLOAT_EQ(style.MeasureHeight(Text(u"AB"), 96.0f), 10.0f + 2.0f + 4.0f);
  style.forcedHeight = 30.0f;
  EXPECT_FLOAT_EQ(style.MeasureHeight(Text(u"AB"), 96.0f), 30.0f);
}

TEST_F(GuiStyleMeasure, WidthRangeOfAWrappedTextHasTheFixedSmallMinimum) {
  // A B A B space A B: 8 + 6 + 8 + 6 + 4 + 8 + 6 = 46.
  float minWidth = 0.0f, maxWidth = 0.0f;
  style.MeasureWidthRange(Text(u"ABAB AB"), minWidth, maxWidth);
  EXPECT_FLOAT_EQ(minWidth, 46.0f + 8.0f);
  EXPECT_FLOAT_EQ(maxWidth, 46.0f + 8.0f);
  // Wrapping lowers only the minimum, to 32 + 8 = 40. The 32 is not the width of a word here:
  // "ABAB" is 28 and "AB" is 14. The maximum stays the unwrapped 54.
  style.wrapWords = 1;
  style.MeasureWidthRange(Text(u"ABAB AB"), minWidth, maxWidth);
  EXPECT_FLOAT_EQ(minWidth, 32.0f + 8.0f);
  EXPECT_FLOAT_EQ(maxWidth, 46.0f + 8.0f);
  // A forced width sets both ends of the range, with no insets added and although wrapping is
  // still on.
  style.forcedWidth = 70.0f;
  style.MeasureWidthRange(Text(u"ABAB AB"), minWidth, maxWidth);
  EXPECT_FLOAT_EQ(minWidth, 70.0f);
  EXPECT_FLOAT_EQ(maxWidth, 70.0f);
}

struct HitCase {
  const char* name;
  const char16_t* text;
  float x;
  int32_t expected;
};

class GuiStyleCharacterAtX : public GuiStyleMeasure, public ::testing::WithParamInterface<HitCase> {};

// An index is hit while x, less 8, lies before the end of its glyph. In "ABA" the ends are 8, 14
// and 22: 7 gives 0, exactly 8 gives 1, 15 gives 2, and 100 gives the length, 3. Text with a
// zero-advance glyph answers -1 instead.
TEST_P(GuiStyleCharacterAtX, SumsAdvancesPastTheInsets) {
  EXPECT_EQ(style.GetCharacterIndexAtX(GetParam().text, GetParam().x), GetParam().expected);
}

// The insets take 3 + 5 = 8 off x.
INSTANTIATE_TEST_SUITE_P(Cases, GuiStyleCharacterAtX,
                         ::testing::Values(HitCase{"InsideTheFirst", u"ABA", 8 + 7, 0},
                                           HitCase{"AtTheFirstsEnd", u"ABA", 8 + 8, 1},
                                           HitCase{"InsideTheThird", u"ABA", 8 + 15, 2},
                                           HitCase{"PastTheEnd", u"ABA", 8 + 100, 3},
                                           HitCase{"EmptyText", u"", 8 + 5, 0},
                                           HitCase{"ZeroAdvance", u"ACA", 8 + 100, -1}),
                         [](const ::testing::TestParamInfo<HitCase>& info) { return std::string(info.param.name); });

TEST_F(GuiStyleMeasure, CharacterAtXNeedsAFontOfTheStylesOwn) {
  style.font = ObjectRef();
  EXPECT_EQ(style.GetCharacterIndexAtX(u"AB", 20.0f), -1);
}

TEST_F(GuiStyleMeasure, CursorPointAndIndexAgree) {
  style.contentShift = Vector2(2.0f, 1.0f);
  style.clipShift = Vector2(-1.0f, 3.0f);
  const Rect r(20.0f, 30.0f, 96.0f, 64.0f);
  const ControlContent content = Text(u"ABA");
  // Sums of the advances before each index; index 3 is the position after the last glyph.
  const float advances[] = {0.0f, 8.0f, 14.0f, 22.0f};
  for (int32_t i = 0; i <= 3; ++i) {
    const Vector2 p = style.CursorPointForIndex(r, content, i);
    EXPECT_FLOAT_EQ(p.x, 20.0f + 3.0f + advances[i] + 2.0f - 1.0f) << i;
    EXPECT_FLOAT_EQ(p.y, 30.0f + 2.0f + 1.0f + 3.0f) << i;
    // The cursor point is at the top of the line, so 4 down lands inside its height of 10.
    EXPECT_EQ(style.IndexForCursorPoint(r, content, p + Vector2(0.0f, 4.0f)), i);
  }
  // Empty content answers x = 0, not the inset corner, and any point in it maps to index 0.
  EXPECT_EQ(style.CursorPointForIndex(r, ControlContent(), 0).x, 0.0f);
  EXPECT_EQ(style.IndexForCursorPoint(r, ControlContent(), Vector2(40.0f, 40.0f)), 0);
}

}  // namespace
}  // namespace orrery::font_test::gui_style_measure_tests
