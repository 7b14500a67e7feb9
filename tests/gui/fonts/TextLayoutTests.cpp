// Text layout on a static font whose records the test chooses (exact
// corners, UVs, colours, indices and cursor positions), the cache, and
// kerning by full codes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include <string>

#include "FontTestSupport.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ReportCapture.h"
#include "core/time/FrameTimeManager.h"
#include "gui/fonts/RichTextMarkup.h"
#include "gui/fonts/TextLayout.h"

namespace orrery::font_test::text_layout_tests {
namespace {

// 'A': quad (1, -2, 6, -8), uv (0.1, 0.2, 0.3, 0.4), advance 8.
// 'B': rotated, quad (0, 0, 5, -5), uv (0.5, 0.5, 0.25, 0.25), advance 6.
// ' ': advance 4. Line spacing 10, ascent 10.
class TextLayouts : public FontFixture {
 protected:
  // The order matters: the base fixture comes first, then the frame time manager goes into its
  // slot, because layouts age by its frames. Clearing the cache last gives each test an empty
  // start, which the exact counts of cached layouts depend on.
  void SetUp() override {
    FontFixture::SetUp();
    time_ = ProduceObjectOfClass<FrameTimeManager>();
    time_->Reset();
    SetManagerByIndex(kManagerSlotFrameTime, time_);
    InstallTextLayoutHooks();
    DestroyCachedTextLayouts();
    font = Make<FontAsset>("records");
    font->lineSpacing = 10.0f;
    font->ascent = 10.0f;
    // Texture rectangle, quad, advance, code, rotated flag, size and style. The quad's y and
    // height are negative because glyph y grows upwards, while layout y grows downwards: y -2 and
    // height -8 become layout y 2 to 10.
    font->AddGlyphRecord(Rect(0.1f, 0.2f, 0.3f, 0.4f), Rect(1, -2, 6, -8), 8.0f, 'A', false, 0, 0);
    font->AddGlyphRecord(Rect(0.5f, 0.5f, 0.25f, 0.25f), Rect(0, 0, 5, -5), 6.0f, 'B', true, 0, 0);
    font->AddGlyphRecord(Rect(), Rect(), 4.0f, ' ', false, 0, 0);
  }
  // Undoes SetUp in reverse. The slot is emptied before the manager is destroyed, so it never
  // holds a pointer to a freed object.
  void TearDown() override {
    DestroyCachedTextLayouts();
    SetManagerByIndex(kManagerSlotFrameTime, nullptr);
    DestroyObjectAndFree(time_);
    FontFixture::TearDown();
  }
  // Goes through the cache, so equal requests give the same pointer and tests can compare pointers
  // to tell a hit from a new layout. The pointer is good only until the cache drops the layout.
  // The request is taken by value, so filling in the default font does not change the caller's
  // copy.
  TextLayout* Lay(const std::u16string& text, TextLayoutRequest request = {}) {
    request.font = request.font != nullptr ? request.font : font;
    return GetCachedTextLayout(reinterpret_cast<const uint16_t*>(text.data()), static_cast<int32_t>(text.size()),
                               request);
  }
  // Advances the frame only. Nothing leaves the cache until AgeTextLayoutCache is called as well,
  // so the ageing tests call both.
  void NextFrame() { time_->Update(); }

  // The font Lay uses when a request names none. Tests may change its metrics and records, but
  // must do so before the first Lay that should see them.
  FontAsset* font = nullptr;
  FrameTimeManager* time_ = nullptr;
};

// The parameter w is the expected v texture coordinate, since v already names the vertex. The
// checks do not stop at the first difference, so one run shows every wrong component of a corner.
void ExpectCorner(const TextGlyphVertex& v, float x, float y, float u, float w) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.u, u);
  EXPECT_FLOAT_EQ(v.v, w);
}

TEST_F(TextLayouts, QuadsUvsIndicesAndCursorsOfTwoGlyphs) {
  TextLayout* layout = Lay(u"AB");
  ASSERT_NE(layout, nullptr);
  // Four vertices for each character and four for an empty quad at the end: (2 + 1) * 4 = 12.
  // Character i therefore starts at vertex i * 4, which the later tests rely on.
  ASSERT_EQ(layout->vertices.size(), 12u);
  const TextGlyphVertex* a = &layout->vertices[0];
  // The x values are 1 and 1 + 6 = 7, the y values 2 and 2 + 8 = 10. Texture v runs the other way:
  // the corner with the smaller y takes 0.2 + 0.4 = 0.6.
  ExpectCorner(a[0], 1, 2, 0.1f, 0.6f);
  ExpectCorner(a[1], 7, 2, 0.4f, 0.6f);
  ExpectCorner(a[2], 7, 10, 0.4f, 0.2f);
  ExpectCorner(a[3], 1, 10, 0.1f, 0.2f);
  // The rotated glyph exchanges its first and third UVs.
  const TextGlyphVertex* b = &layout->vertices[4];
  // The pen is at 8 after 'A', so x runs from 8 to 13. Unrotated, the first corner would have UV
  // (0.5, 0.75) and the third (0.75, 0.5).
  ExpectCorner(b[0], 8, 0, 0.75f, 0.5f);
  ExpectCorner(b[1], 13, 0, 0.75f, 0.75f);
  ExpectCorner(b[2], 13, 5, 0.5f, 0.75f);
  ExpectCorner(b[3], 8, 5, 0.5f, 0.5f);
  EXPECT_EQ(a[0].color.GetWord(), ColorRGBA32::White().GetWord());
  // Each quad is two triangles, (1, 2, 0) and (2, 3, 0), and the second glyph adds 4 to each
  // index. The empty quad at the end has no indices, so it is never drawn.
  const std::vector<uint16_t> indices = {1, 2, 0, 2, 3, 0, 5, 6, 4, 6, 7, 4};
  EXPECT_EQ(layout->materialIndices[0], indices);
  // One position before each character and one after the last: 0, then 8, then 8 + 6 = 14.
  const std::vector<Vector2> cursors = {Vector2(0, 0), Vector2(8, 0), Vector2(14, 0)};
  ASSERT_EQ(layout->cursorPositions.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(layout->cursorPositions[i].x, cursors[i].x) << i;
    EXPECT_FLOAT_EQ(layout->cursorPositions[i].y, cursors[i].y) << i;
  }
  EXPECT_FLOAT_EQ(layout->rect.x, 0);
  EXPECT_FLOAT_EQ(layout->rect.y, 0);
  EXPECT_FLOAT_EQ(layout->rect.width, 14);
  EXPECT_FLOAT_EQ(layout->rect.height, 10);
}

TEST_F(TextLayouts, AnEmptyTextIsOneLineHighWithOneEmptyQuad) {
  // With no characters there is still the end cursor and its empty quad, so code that reads the
  // first of either needs no special case.
  TextLayout* layout = Lay(u"");
  ASSERT_EQ(layout->cursorPositions.size(), 1u);
  ASSERT_EQ(layout->vertices.size(), 4u);
  for (const TextGlyphVertex& v : layout->vertices) {
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
  }
  EXPECT_TRUE(layout->materialIndices[0].empty());
  EXPECT_FLOAT_EQ(layout->rect.width, 0);
  EXPECT_FLOAT_EQ(layout->rect.height, 10);
}

// One row of the cursor table. The cursors include the one after the last character, and a wrap
// width of 0 means no wrapping.
struct CursorCase {
  const char* label;
  std::u16string text;
  uint32_t alignment;
  float wrapWidth;
  std::vector<Vector2> cursors;
  Rect bounds;
};

class LayoutCursors : public TextLayouts, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(LayoutCursors, SitWhereTheLayoutPutsThePen) {
  const CursorCase& c = GetParam();
  TextLayoutRequest request;
  request.alignment = c.alignment;
  request.wrapWidth = c.wrapWidth;
  request.tabSize = 16.0f;
  TextLayout* layout = Lay(c.text, request);
  // Stops the test on a count mismatch, since the loop below indexes both lists by the expected
  // count.
  ASSERT_EQ(layout->cursorPositions.size(), c.cursors.size());
  for (size_t i = 0; i < c.cursors.size(); ++i) {
    EXPECT_FLOAT_EQ(layout->cursorPositions[i].x, c.cursors[i].x) << "cursor " << i;
    EXPECT_FLOAT_EQ(layout->cursorPositions[i].y, c.cursors[i].y) << "cursor " << i;
  }
  EXPECT_FLOAT_EQ(layout->rect.x, c.bounds.x);
  EXPECT_FLOAT_EQ(layout->rect.width, c.bounds.width);
  EXPECT_FLOAT_EQ(layout->rect.height, c.bounds.height);
}

using V = Vector2;
// A trailing space moves the cursor to 12 but leaves the width at 8, while a trailing tab counts
// up to its stop at 16. In WrappingTab the pen is at 24 and the next stop, 32, passes the limit of
// 30, so the tab starts the next line and ends at 16. A third 'A' would reach 24 and pass 20, so
// it moves down; a space that ends exactly at 20 stays on its line. Centred and right-aligned
// lines start at minus half or minus all of their own width, hence -7, -14 and -8.
INSTANTIATE_TEST_SUITE_P(
    Table, LayoutCursors,
    ::testing::Values(
        CursorCase{"TrailingSpace", u"A ", 0, 0, {V(0, 0), V(8, 0), V(12, 0)}, Rect(0, 0, 8, 10)},
        CursorCase{"TrailingTab", u"A\t", 0, 0, {V(0, 0), V(8, 0), V(16, 0)}, Rect(0, 0, 16, 10)},
        CursorCase{"TabToTheNextStop", u"A\tB", 0, 0, {V(0, 0), V(8, 0), V(16, 0), V(22, 0)}, Rect(0, 0, 22, 10)},
        CursorCase{"WrappingTab", u"AAA\tB", 0, 30,
                   {V(0, 0), V(8, 0), V(16, 0), V(24, 0), V(16, 10), V(22, 10)}, Rect(0, 0, 24, 20)},
        CursorCase{"LongWordBreaksAtThePassingCharacter", u"AAAA", 0, 20,
                   {V(0, 0), V(8, 0), V(0, 10), V(8, 10), V(16, 10)}, Rect(0, 0, 16, 20)},
        CursorCase{"WordWrapsAfterTheSpace", u"AA AA", 0, 20,
                   {V(0, 0), V(8, 0), V(16, 0), V(0, 10), V(8, 10), V(16, 10)}, Rect(0, 0, 16, 20)},
        CursorCase{"LineFeed", u"A\nBA", 0, 0, {V(0, 0), V(8, 0), V(0, 10), V(6, 10), V(14, 10)}, Rect(0, 0, 14, 20)},
        CursorCase{"CentredWithoutTheTrailingSpace", u"AB ", 1, 0, {V(-7, 0), V(1, 0), V(7, 0), V(11, 0)},
                   Rect(-7, 0, 14, 10)},
        CursorCase{"RightAligned", u"AB\nA", 2, 0, {V(-14, 0), V(-6, 0), V(0, 0), V(-8, 10), V(0, 10)},
                   Rect(-14, 0, 14, 20)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TextLayouts, CentredLinesShiftTheirQuads) {
  TextLayoutRequest request;
  request.alignment = 1;
  TextLayout* layout = Lay(u"AB\nA", request);
  // Line 1 is 14 wide, line 2 8 wide.
  EXPECT_FLOAT_EQ(layout->vertices[0].x, 1 - 7.0f);
  // The line feed has a quad too, so the second line's 'A' is character 3 and starts at vertex 12.
  // Its y is one line spacing plus its own offset, 10 + 2.
  EXPECT_FLOAT_EQ(layout->vertices[12].x, 1 - 4.0f);
  EXPECT_FLOAT_EQ(layout->vertices[12].y, 12.0f);
}

struct AnchorCase {
  uint32_t anchor;
  float x, y;
};

class LayoutAnchors : public TextLayouts, public ::testing::WithParamInterface<AnchorCase> {};

TEST_P(LayoutAnchors, PlaceTheOriginInTheRectangle) {
  TextLayoutRequest request;
  request.anchor = GetParam().anchor;
  TextLayout* layout = Lay(u"AB", request);  // 10 high
  // Anchors count along rows of three: the column is anchor % 3 and the row anchor / 3. Anchor 5
  // gives x = 10 + 100 and y = 20 + (50 - 10) / 2 = 40. Only the layout's height enters the
  // result; its width does not, because aligned lines already lie left of or around x 0.
  const Vector2 origin = layout->AnchorOrigin(Rect(10, 20, 100, 50));
  EXPECT_FLOAT_EQ(origin.x, GetParam().x);
  EXPECT_FLOAT_EQ(origin.y, GetParam().y);
}

INSTANTIATE_TEST_SUITE_P(Table, LayoutAnchors,
                         ::testing::Values(AnchorCase{0, 10, 20}, AnchorCase{1, 60, 20}, AnchorCase{2, 110, 20},
                                           AnchorCase{3, 10, 40}, AnchorCase{4, 60, 40}, AnchorCase{5, 110, 40},
                                           AnchorCase{6, 10, 60}, AnchorCase{7, 60, 60}, AnchorCase{8, 110, 60}),
                         [](const auto& info) { return "Anchor" + std::to_string(info.param.anchor); });

// On a wrapped three-line text, the index at each cursor position (a little
// inside its line) is that index.
TEST_F(TextLayouts, IndexAtPositionAndCursorPositionAgree) {
  TextLayoutRequest request;
  // "AA " ends exactly at 20 and stays whole, "AB " ends at 18 and the next 'B' would reach 24.
  // That makes three lines, and the height of 30 checked below.
  request.wrapWidth = 20.0f;
  request.anchor = 4;
  const std::u16string text = u"AA AB BA";
  TextLayout* layout = Lay(text, request);
  const Rect box(5, 7, 60, 40);
  ASSERT_FLOAT_EQ(layout->rect.height, 30.0f);
  // The upper bound is included, since the position after the last character is a cursor too.
  for (int32_t i = 0; i <= static_cast<int32_t>(text.size()); ++i) {
    const Vector2 at = layout->GetCursorPosition(box, i);
    // Half a pixel right and two down stays inside the cell: the narrowest character, the space,
    // is 4 wide and a line is 10 high.
    const int32_t found = layout->GetIndexAtPosition(box, Vector2(at.x + 0.5f, at.y + 2.0f));
    // A wrapped space's cursor and the next line's first share no cell: the
    // space's cell is the end of its line.
    EXPECT_EQ(found, i) << "index " << i;
  }
  // Points outside the text give the nearest end, never an index out of range, and a cursor index
  // past the end is read as the last one.
  EXPECT_EQ(layout->GetIndexAtPosition(box, Vector2(-100, -100)), 0);
  EXPECT_EQ(layout->GetIndexAtPosition(box, Vector2(500, 500)), static_cast<int32_t>(text.size()));
  EXPECT_FLOAT_EQ(layout->GetCursorPosition(box, 1000).x, layout->GetCursorPosition(box, 8).x);
}

TEST_F(TextLayouts, LongTextsAreCutWithinSixteenBitIndices) {
  const std::u16string text(20000, u'A');
  TextLayout* layout = Lay(text);
  EXPECT_EQ(layout->cursorPositions.size(), static_cast<size_t>(kMaxLaidOutCharacters + 1));
  // The empty quad at the end counts as well, so the limit has to leave room for it: (limit + 1) *
  // 4 vertices must not exceed 65536, the number a 16-bit index can address.
  EXPECT_EQ(layout->vertices.size(), static_cast<size_t>(kMaxLaidOutCharacters + 1) * 4);
  EXPECT_LE(layout->vertices.size(), 65536u);
  uint32_t largest = 0;
  for (uint16_t index : layout->materialIndices[0]) largest = std::max<uint32_t>(largest, index);
  // The last index used is the fourth corner of the last character; the empty quad after it is not
  // indexed. An index that had wrapped round past 65535 would make this maximum smaller.
  EXPECT_EQ(largest, static_cast<uint32_t>(kMaxLaidOutCharacters - 1) * 4 + 3);
}

// A label of unterminated boxes longer than a layout takes: the layout
// parses its first kMaxLaidOutCharacters code units in a few steps each.
TEST_F(TextLayouts, UnterminatedBoxesCostAFewParseStepsPerLaidOutCodeUnit) {
  // No tag here is ever closed. If each "<box" were searched for its '>' to the end of the text,
  // the steps would grow with the square of the length.
  std::u16string text;
  while (text.size() < 20000) text += u"<box ux=1 ";
  TextLayoutRequest request;
  request.markupEnabled = true;
  // The counter is cumulative, so only the difference around the one Lay call is compared.
  const uint64_t before = CountMarkupScanSteps();
  TextLayout* layout = Lay(text, request);
  ASSERT_NE(layout, nullptr);
  EXPECT_LE(CountMarkupScanSteps() - before, uint64_t{32} * kMaxLaidOutCharacters);
  EXPECT_EQ(layout->cursorPositions.size(), static_cast<size_t>(kMaxLaidOutCharacters + 1));
}

TEST_F(TextLayouts, MarkupTintsMaterialsAndBoxes) {
  TextLayoutRequest request;
  request.markupEnabled = true;
  // Has to exist before Lay, because the report is made while the layout is built.
  testing::ReportCapture reports;
  TextLayout* layout = Lay(u"<tint=red>A</tint><mat=9>B</mat><mat=2><box uw=0.5 tint=#00ff00></mat>", request);
  // Tag characters draw nothing: A is at index 10, B at 25.
  EXPECT_EQ(layout->vertices[10 * 4].color.r, 0xE0);
  EXPECT_EQ(layout->vertices[25 * 4].color.GetWord(), ColorRGBA32::White().GetWord());
  // The tags between the two letters have no advance, so 'B' starts right after 'A' at 8.
  EXPECT_FLOAT_EQ(layout->vertices[25 * 4].x, 8.0f);
  for (int32_t k = 0; k < 10; ++k) EXPECT_EQ(layout->vertices[static_cast<size_t>(k) * 4 + 2].x, 0.0f) << k;
  EXPECT_EQ(reports.CountContaining("at most 8 materials"), 1u);
  // The count is the highest material used plus one: the box uses 2, so it is 3, although nothing
  // is drawn with material 1.
  EXPECT_EQ(layout->materialCount, 3);
  // A and B in material 0 (9 read as 0); the box in material 2, a side of
  // the ascent from the pen, with its own tint.
  EXPECT_EQ(layout->materialIndices[0].size(), 12u);
  ASSERT_EQ(layout->materialIndices[2].size(), 6u);
  // The third index of a quad is its first corner, so dividing by 4 gives the character the quad
  // belongs to. The box tag covers characters 39 to 63 and its quad sits at the closing bracket.
  const int32_t boxIndex = layout->materialIndices[2][2] / 4;
  EXPECT_EQ(boxIndex, 63);
  const TextGlyphVertex* box = &layout->vertices[static_cast<size_t>(boxIndex) * 4];
  ExpectCorner(box[0], 14, 0, 0, 1);
  // The pen is at 8 + 6 = 14 and the side is the ascent, 10, so the box ends at 24, which is also
  // the layout's width. The uw of 0.5 halves only the u range; v still covers 0 to 1.
  ExpectCorner(box[2], 24, 10, 0.5f, 0);
  EXPECT_EQ(box[0].color.g, 0xFF);
  EXPECT_EQ(box[0].color.r, 0x00);
  EXPECT_FLOAT_EQ(layout->rect.width, 24.0f);
}

TEST_F(TextLayouts, UnbalancedMarkupIsLaidOutAsText) {
  TextLayoutRequest request;
  request.markupEnabled = true;
  // Giving '<' an advance of 3 tells the two readings apart: as text it moves the pen to 3, as
  // part of a tag it would leave it at 0.
  font->AddGlyphRecord(Rect(), Rect(0, 0, 1, -1), 3.0f, '<', false, 0, 0);
  TextLayout* layout = Lay(u"<A", request);
  EXPECT_FLOAT_EQ(layout->cursorPositions[1].x, 3.0f);
}

// A size beyond the largest glyph size is rendered clamped, and the layout
// finds the glyph at that size.
TEST_F(TextLayouts, HugeSizeTagsFindTheClampedGlyph) {
  FontAsset* dynamicFont = MakeDejaVuFont(16, "DejaVuSansMono.ttf");
  TextLayoutRequest request;
  request.font = dynamicFont;
  request.markupEnabled = true;
  testing::ReportCapture reports;
  TextLayout* layout = Lay(u"<px=100000>M</px>", request);
  Rect quad, uv;
  bool rotated = false;
  dynamicFont->FindGlyph('M', kMaxGlyphPixelSize, 0, quad, uv, rotated);
  // Without this, two empty quads would have equal widths and the comparison below would pass with
  // no glyph found.
  ASSERT_GT(quad.width, 0.0f);
  // The opening tag takes 11 characters, so 'M' is character 11.
  const TextGlyphVertex* m = &layout->vertices[11 * 4];
  EXPECT_FLOAT_EQ(m[1].x - m[0].x, quad.width);
  EXPECT_EQ(reports.CountContaining("is outside"), 1u);
}

// Font metrics, records, kerning and settings that are not finite (stored
// content, script arguments) never reach a vertex or a cursor.
TEST_F(TextLayouts, NumbersThatAreNotFiniteReachNoVertex) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  font->ascent = nan;
  font->lineSpacing = inf;
  font->AddGlyphRecord(Rect(nan, 0, 1, 1), Rect(0, nan, 3, -3), 4.0f, 'C', false, 0, 0);
  font->AddGlyphRecord(Rect(), Rect(0, 0, 2, -2), nan, 'D', false, 0, 0);
  font->kerningPairs = {{'A', 'B', nan}};
  TextLayoutRequest request;
  request.lineSpacing = nan;
  request.wrapWidth = nan;
  request.tabSize = nan;
  request.markupEnabled = true;
  // The text reaches every bad number: "AB" the kerning pair, 'C' its UV and quad, 'D' an advance
  // that would spread to all later cursors, the tab its size, the line feed the line spacing and
  // the box the ascent.
  TextLayout* layout = Lay(u"ABCD\tA\n<box>A", request);
  for (const TextGlyphVertex& v : layout->vertices) {
    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.u) && std::isfinite(v.v));
  }
  for (const Vector2& p : layout->cursorPositions) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  EXPECT_TRUE(std::isfinite(layout->rect.width) && std::isfinite(layout->rect.height));
}

// --- The cache ---

TEST_F(TextLayouts, TheSameRequestWithinFiveFramesIsTheSameLayout) {
  TextLayout* first = Lay(u"AB");
  // Five frames is the last age that is kept; the sixth pass in the second loop is the one that
  // drops the layout.
  for (int i = 0; i < 5; ++i) {
    NextFrame();
    AgeTextLayoutCache();
  }
  EXPECT_EQ(Lay(u"AB"), first);
  EXPECT_EQ(CachedTextLayoutCount(), 1u);
  for (int i = 0; i < 6; ++i) {
    NextFrame();
    AgeTextLayoutCache();
  }
  EXPECT_EQ(CachedTextLayoutCount(), 0u);
  EXPECT_NE(Lay(u"AB"), nullptr);
  EXPECT_EQ(CachedTextLayoutCount(), 1u);
}

// Many labels that change every frame (counters): each frame's ageing drops
// the layouts of five frames ago from among thousands that stay. Dropping
// them moves each kept layout at most once per ageing pass, and the kept
// ones are still found.
TEST_F(TextLayouts, AgeingManyChangingLabelsMovesEachKeptLayoutAtMostOncePerPass) {
  constexpr int kLabels = 2000;
  // More than twice the five-frame limit, so the final count also shows that a lookup renews a
  // layout. Without that, a steady label built in frame 0 would go at frame 6 and its successor at
  // frame 12, leaving 5000 layouts instead of 6000.
  constexpr int kFrames = 12;
  std::vector<TextLayout*> lastFrame;
  uint64_t allowedMoves = 0;
  const uint64_t movesBefore = CountTextLayoutAgeingMoves();
  for (int frame = 0; frame < kFrames; ++frame) {
    lastFrame.clear();
    // Half the labels change every frame, half stay: the dropped layouts
    // lie spread among the kept ones.
    for (int label = 0; label < kLabels; ++label) {
      // The frame number stays below 100, so no two labels share a text: label 4 in frame 7 is
      // "A407", while label 3 is "A300" in each frame.
      const int shown = label % 2 == 0 ? frame : 0;
      std::u16string text(u"A");
      for (char c : std::to_string(label * 100 + shown)) text.push_back(static_cast<char16_t>(c));
      lastFrame.push_back(Lay(text));
    }
    // Taken before the pass, so it counts the layouts about to be dropped too and is an upper
    // bound on one move for each kept layout.
    allowedMoves += CachedTextLayoutCount();
    NextFrame();
    AgeTextLayoutCache();
  }
  // The last five frames' changing labels and the steady ones.
  EXPECT_EQ(CachedTextLayoutCount(), static_cast<size_t>(kLabels / 2 * 5 + kLabels / 2));
  EXPECT_LE(CountTextLayoutAgeingMoves() - movesBefore, allowedMoves);
  // Asks again for the texts of the last frame. Equal pointers show that lookup still works after
  // the moves and that a kept layout's address does not change.
  for (int label = 0; label < kLabels; ++label) {
    const int shown = label % 2 == 0 ? kFrames - 1 : 0;
    std::u16string text(u"A");
    for (char c : std::to_string(label * 100 + shown)) text.push_back(static_cast<char16_t>(c));
    ASSERT_EQ(Lay(text), lastFrame[static_cast<size_t>(label)]) << label;
  }
}

TEST_F(TextLayouts, AnyAnchorMatchesACachedLayoutOfEveryAnchor) {
  TextLayoutRequest request;
  request.anchor = 5;
  request.alignment = 2;
  TextLayout* first = Lay(u"AB", request);
  // With this anchor the alignment is not compared either: the request asks for 0 and still finds
  // the layout built with 2.
  request.anchor = kAnyTextAnchor;
  request.alignment = 0;
  EXPECT_EQ(Lay(u"AB", request), first);
  request.anchor = 4;
  EXPECT_NE(Lay(u"AB", request), first);
  // Column 5 % 3 = 2 is the right one, so an alignment of 3 resolves to 2 before the lookup and
  // matches the first layout, not the one just built for anchor 4.
  request.anchor = 5;
  request.alignment = 3;  // the anchor's column: right
  EXPECT_EQ(Lay(u"AB", request), first);
}

// One row of the key table: a change to a single field of a default request.
struct KeyCase {
  const char* label;
  void (*change)(TextLayoutRequest&);
};

class CacheKeys : public TextLayouts, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(CacheKeys, EveryInputMakesANewLayout) {
  // The first layout stays in the cache while the second is made, so differing pointers really
  // mean two layouts. A new request field that affects layout needs its own row in the table
  // below.
  TextLayout* first = Lay(u"AB");
  TextLayoutRequest request;
  GetParam().change(request);
  EXPECT_NE(Lay(u"AB", request), first);
}

// Several rows would place "AB" exactly as before, for example markup without tags, or snapping of
// whole numbers. They still need their own entry, since the key compares inputs and not results.
INSTANTIATE_TEST_SUITE_P(
    Table, CacheKeys,
    ::testing::Values(KeyCase{"Wrap", [](TextLayoutRequest& r) { r.wrapWidth = 1; }},
                      KeyCase{"Tab", [](TextLayoutRequest& r) { r.tabSize = 3; }},
                      KeyCase{"Spacing", [](TextLayoutRequest& r) { r.lineSpacing = 2; }},
                      KeyCase{"Markup", [](TextLayoutRequest& r) { r.markupEnabled = true; }},
                      KeyCase{"Snap", [](TextLayoutRequest& r) { r.snapToPixels = true; }},
                      KeyCase{"Anchor", [](TextLayoutRequest& r) { r.anchor = 1; }},
                      KeyCase{"Alignment", [](TextLayoutRequest& r) { r.alignment = 1; }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TextLayouts, ASizeAskedOfAStaticFontIsReportedOnceWhenBuilt) {
  testing::ReportCapture reports;
  TextLayoutRequest request;
  request.fontSize = 20;
  request.fontStyle = 1;
  TextLayout* first = Lay(u"AB", request);
  EXPECT_EQ(reports.CountContaining("dynamic fonts only"), 1u);
  // The layout records size 0 for a static font, and the lookup treats the asked size and style
  // the same way. That is why a plain request finds this entry too, and why the report is not
  // repeated on each lookup.
  EXPECT_EQ(first->fontSize, 0);
  EXPECT_EQ(Lay(u"AB", request), first);
  EXPECT_EQ(Lay(u"AB"), first);
  EXPECT_EQ(reports.CountContaining("dynamic fonts only"), 1u);
}

TEST_F(TextLayouts, AnAtlasRebuildClearsTheCacheAndRefreshesWorldText) {
  FontAsset* dynamicFont = MakeDejaVuFont(16, "DejaVuSansMono.ttf");
  static int refreshed = 0;
  // The counter is static because the hook is a lambda without captures. Its initialiser runs once
  // per process, so it is set back here for repeated runs.
  refreshed = 0;
  SetRefreshWorldTextMeshesHook([] { ++refreshed; });
  TextLayoutRequest request;
  request.font = dynamicFont;
  // This layout uses the static font, whose atlas is not rebuilt. It is dropped all the same,
  // since a rebuild empties the whole cache; pointers from before it must not be used afterwards.
  ASSERT_NE(Lay(u"AB"), nullptr);
  ASSERT_NE(Lay(u"Hello", request), nullptr);
  EXPECT_EQ(CachedTextLayoutCount(), 2u);
  // Thirty glyphs of 100 pixels fill the 256 x 256 atlas.
  request.fontSize = 100;
  Lay(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", request);
  EXPECT_GE(dynamicFont->rebuildCount, 1u);
  EXPECT_GE(refreshed, 1);
  // The cache held only the layout built after the rebuild.
  EXPECT_EQ(CachedTextLayoutCount(), 1u);
}

// A rebuild keeps the characters asked for in the current frame, also those
// made in an earlier frame, and drops the others.
TEST_F(TextLayouts, ARebuildKeepsTheGlyphsUsedThisFrame) {
  FontAsset* dynamicFont = MakeDejaVuFont(16, "DejaVuSansMono.ttf");
  const std::u16string early = u"AB";
  ASSERT_TRUE(dynamicFont->EnsureGlyphs(reinterpret_cast<const uint16_t*>(early.data()), 2, 0, 0));
  // Puts the first request in an earlier frame. Only 'A' is asked for again at size 0, which is
  // what separates it from 'B' when the atlas is rebuilt.
  NextFrame();
  const std::u16string now = u"A";
  ASSERT_TRUE(dynamicFont->EnsureGlyphs(reinterpret_cast<const uint16_t*>(now.data()), 1, 0, 0));
  const std::u16string big = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  ASSERT_TRUE(dynamicFont->EnsureGlyphs(reinterpret_cast<const uint16_t*>(big.data()), 30, 100, 0));
  // If the atlas never filled up, 'B' would still be there and the checks below would say nothing
  // about rebuilding.
  ASSERT_GE(dynamicFont->rebuildCount, 1u);
  EXPECT_TRUE(dynamicFont->HasGlyph('A', 0, 0));
  EXPECT_FALSE(dynamicFont->HasGlyph('B', 0, 0));
  // Size is part of a glyph's identity: 'B' is gone at size 0 but present at 100, because the
  // large text was asked for in this frame.
  EXPECT_TRUE(dynamicFont->HasGlyph('B', 100, 0));
}

// --- Kerning ---

TEST_F(TextLayouts, KerningFindsEveryStoredPairByItsFullCodes) {
  // Ascending by full codes, with codes above 127 and 255.
  font->kerningPairs = {{0x41, 0x42, -2.0f}, {0x41, 0x141, -3.0f}, {0x80, 0x41, -4.0f},
                        {0x141, 0x42, -5.0f}, {0x3042, 0x41, -6.0f}, {0x3042, 0xFFFF, -7.0f}};
  for (const KerningPair& pair : font->kerningPairs) {
    EXPECT_EQ(FindKerningAmount(*font, pair.left, pair.right), pair.amount) << pair.left << " " << pair.right;
  }
  // Pairs that are not stored: reversed ones, codes that differ only above the low byte, such as
  // 0x141 and 0x41, and codes before the first and after the last entry. Each gives 0.
  const std::pair<uint32_t, uint32_t> others[] = {{0x42, 0x41}, {0x141, 0x41}, {0x41, 0x41},  {0x41, 0x142},
                                                  {0x0, 0x0},   {0x80, 0x42},  {0x3042, 0x42}, {0xFFFF, 0xFFFF}};
  for (const auto& [left, right] : others) {
    EXPECT_EQ(FindKerningAmount(*font, left, right), 0.0f) << left << " " << right;
  }
  // In a layout: B moves 2 towards A; nothing across the space.
  TextLayout* layout = Lay(u"AB A B");
  EXPECT_FLOAT_EQ(layout->cursorPositions[1].x, 8.0f);
  EXPECT_FLOAT_EQ(layout->vertices[4].x, 6.0f);
  // Kerning shifts the glyph but not its own cursor, which stayed at 8, and it does carry on to
  // later ones: 8 - 2 + 6 + 4 + 8 + 4 = 28, where 30 would be the sum without it.
  EXPECT_FLOAT_EQ(layout->cursorPositions[5].x, 28.0f);
  EXPECT_FLOAT_EQ(layout->vertices[5 * 4].x, 28.0f);
}

TEST_F(TextLayouts, SnappingRoundsAdvancesAndLineHeight) {
  font->lineSpacing = 10.4f;
  font->AddGlyphRecord(Rect(), Rect(0.4f, -0.6f, 2.5f, -3.2f), 2.6f, 'C', false, 0, 0);
  TextLayoutRequest request;
  request.snapToPixels = true;
  TextLayout* layout = Lay(u"CC\nC", request);
  // The advance of 2.6 becomes 3 before it is added, and the line height of 10.4 becomes 10, so
  // rounding does not build up along the line.
  EXPECT_FLOAT_EQ(layout->cursorPositions[1].x, 3.0f);
  EXPECT_FLOAT_EQ(layout->cursorPositions[3].y, 10.0f);
  // Corners land on whole pixels too. For the second 'C' the left edge is 3 + 0.4, giving 3, the y
  // of 0.6 gives 1, and the right edge is 3 + 0.4 + 2.5 = 5.9, giving 6.
  EXPECT_FLOAT_EQ(layout->vertices[4].x, 3.0f);
  EXPECT_FLOAT_EQ(layout->vertices[4].y, 1.0f);
  EXPECT_FLOAT_EQ(layout->vertices[6].x, 6.0f);
}

}  // namespace
}  // namespace orrery::font_test::text_layout_tests
