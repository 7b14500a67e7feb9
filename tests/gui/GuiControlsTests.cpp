// The native controls' event logic and the cursor, selection and
// composition geometry of styled text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/ManagerTable.h"
#include "core/time/FrameTimeManager.h"
#include "fonts/FontTestSupport.h"
#include "gui/GuiDrawing.h"
#include "gui/GuiState.h"
#include "gui/fonts/TextLayout.h"

namespace orrery::font_test::gui_controls_tests {
namespace {

// Feeds hand-made events to the button, toggle and label controls, then checks the rectangles that
// selection, cursor and composition underline get for laid-out text. For the controls, Run plays
// one complete GUI call per event and copies the event kind and the changed flag out of it. Tests
// chain Run calls to act out a press, a drag and a release, linked by the capture in the GUI state
// and by the fixture's id list, which lasts across calls. The text half first sets up a font with
// known advances, a frame time manager and the layout hooks.
class GuiControls : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyGuiSingletons();
    CreateGuiSingletons();
    GetGuiState()->SetCaptureControl(0);
  }
  void TearDown() override {
    GetGuiState()->SetCaptureControl(0);
    DestroyGuiSingletons();
  }
  // Runs `control` as one GUI call for an event of `kind` with the mouse
  // at `mouse`, inside a 96 x 64 clip at (4, 6).
  template <class Control>
  auto Run(uint32_t kind, Vector2 mouse, Control control) {
    GuiState& g = *GetGuiState();
    GuiEvent& e = g.CurrentEvent();
    e.kind = kind;
    e.pointerPosition = mouse;
    e.pointerDelta = Vector2();
    g.clipStack.Begin(e);
    // The same list is passed for every call, so a control that asks for its id again on the
    // release can get the one it captured the mouse with on the press.
    g.BeginGuiCall(&ids_);
    g.clipStack.Push(e, Rect(4.0f, 6.0f, 96.0f, 64.0f), Vector2(), Vector2(), false);
    auto result = control(g);
    lastKind = e.kind;
    lastChanged = g.changed;
    g.clipStack.Pop(e);
    g.EndGuiCall();
    g.clipStack.End(e);
    return result;
  }
  GuiControlIdList ids_;
  GuiStyle style;
  uint32_t lastKind = 0;
  int32_t lastChanged = 0;
};

// Local to the clip: the button's rectangle and points in and out of it
// (absolute = local + (4, 6)).
const Rect kButton(10.0f, 12.0f, 40.0f, 16.0f);
// Local (20, 20) lies in the button's 10 to 50 by 12 to 28. Local (70, 50) misses the button but
// is still within the 96 x 64 clip, so the button's own bounds decide.
const Vector2 kInside(4.0f + 20.0f, 6.0f + 20.0f);
const Vector2 kOutside(4.0f + 70.0f, 6.0f + 50.0f);

// The press takes the capture, which is why a drag and a release off the button still belong to
// it. The release gives the capture back without reporting a click.
TEST_F(GuiControls, APressDraggedOutAndReleasedOutsideIsNoClickButTheReleaseIsUsed) {
  auto button = [this](GuiState& g) { return ButtonControl(g, kButton, ControlContent(), style); };
  EXPECT_FALSE(Run(kGuiPointerDown, kInside, button));
  EXPECT_EQ(lastKind, kGuiConsumed);
  EXPECT_NE(GetGuiState()->CaptureControl(), 0);
  EXPECT_FALSE(Run(kGuiPointerDrag, kOutside, button));
  EXPECT_EQ(lastKind, kGuiConsumed);
  EXPECT_FALSE(Run(kGuiPointerUp, kOutside, button));
  EXPECT_EQ(lastKind, kGuiConsumed);
  EXPECT_EQ(lastChanged, 0);
  EXPECT_EQ(GetGuiState()->CaptureControl(), 0);
}

// The click is reported on the release, not on the press, and that release ends the capture, so a
// second one finds nothing to finish.
TEST_F(GuiControls, AClickReturnsTrueOnceAndSetsChanged) {
  auto button = [this](GuiState& g) { return ButtonControl(g, kButton, ControlContent(), style); };
  EXPECT_FALSE(Run(kGuiPointerDown, kInside, button));
  EXPECT_TRUE(Run(kGuiPointerUp, kInside, button));
  EXPECT_EQ(lastChanged, 1);
  // A second release without a press is nobody's.
  EXPECT_FALSE(Run(kGuiPointerUp, kInside, button));
  EXPECT_EQ(lastKind, kGuiPointerUp);
  EXPECT_EQ(lastChanged, 0);
}

TEST_F(GuiControls, APressOutsideIsLeftForOthers) {
  auto button = [this](GuiState& g) { return ButtonControl(g, kButton, ControlContent(), style); };
  EXPECT_FALSE(Run(kGuiPointerDown, kOutside, button));
  EXPECT_EQ(lastKind, kGuiPointerDown);
  EXPECT_EQ(GetGuiState()->CaptureControl(), 0);
}

TEST_F(GuiControls, ADisabledButtonIgnoresTheMouse) {
  auto button = [this](GuiState& g) {
    // Set inside the call because BeginGuiCall turns enabled back to 1; set before Run it would
    // have no effect.
    g.enabled = 0;
    return ButtonControl(g, kButton, ControlContent(), style);
  };
  EXPECT_FALSE(Run(kGuiPointerDown, kInside, button));
  EXPECT_EQ(lastKind, kGuiPointerDown);
  EXPECT_EQ(GetGuiState()->CaptureControl(), 0);
}

struct ToggleCase {
  const char* name;
  bool value;
};

class GuiToggle : public GuiControls, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(GuiToggle, AClickNegatesTheValueAndEverythingElseKeepsIt) {
  const bool value = GetParam().value;
  // Taken outside a GUI call, where ids come straight from the counter. Fixing it once gives press
  // and release the same id, which the capture needs.
  const int32_t id = GetGuiState()->AllocateControlId(7, kGuiFocusKeyboard);
  // The same value is passed each time because the caller owns it: after the click has returned
  // the negated value, the key and paint calls return the one they are given.
  auto toggle = [&](GuiState& g) { return ToggleControl(g, kButton, id, value, ControlContent(), style); };
  EXPECT_EQ(Run(kGuiPointerDown, kInside, toggle), value);
  EXPECT_EQ(Run(kGuiPointerUp, kInside, toggle), !value);
  EXPECT_EQ(lastChanged, 1);
  EXPECT_EQ(Run(kGuiKeyDown, kInside, toggle), value);
  EXPECT_EQ(Run(kGuiPaint, kInside, toggle), value);
}

INSTANTIATE_TEST_SUITE_P(Values, GuiToggle, ::testing::Values(ToggleCase{"Off", false}, ToggleCase{"On", true}),
                         [](const ::testing::TestParamInfo<ToggleCase>& info) { return std::string(info.param.name); });

struct TooltipCase {
  const char* name;
  Rect label;  // local to the clip
  Vector2 mouse;
  bool recorded;
};

class GuiLabelTooltip : public GuiControls, public ::testing::WithParamInterface<TooltipCase> {};

TEST_P(GuiLabelTooltip, IsRecordedOnlyInsideTheLabelAndTheVisibleRectangle) {
  ControlContent content;
  content.tooltip = u"hint";
  const TooltipCase& c = GetParam();
  const bool recorded = Run(kGuiPaint, c.mouse, [&](GuiState& g) {
    LabelControl(g, c.label, content, style);
    // Looked at inside the call because EndGuiCall clears the tooltip.
    return g.mouseTooltip != nullptr && *g.mouseTooltip == u"hint";
  });
  EXPECT_EQ(recorded, c.recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiLabelTooltip,
    ::testing::Values(TooltipCase{"Inside", kButton, kInside, true},
                      TooltipCase{"OutsideTheLabel", kButton, kOutside, false},
                      // The label reaches past the clip's right edge; the mouse is in
                      // the label but outside the visible 96 x 64.
                      TooltipCase{"InsideTheLabelOutsideTheClip", Rect(80.0f, 10.0f, 40.0f, 10.0f),
                                  Vector2(4.0f + 100.0f, 6.0f + 15.0f), false}),
    [](const ::testing::TestParamInfo<TooltipCase>& info) { return std::string(info.param.name); });

TEST_F(GuiControls, ALabelReactsOnlyToPaint) {
  ControlContent content;
  content.tooltip = u"hint";
  const bool recorded = Run(kGuiPointerDown, kInside, [&](GuiState& g) {
    LabelControl(g, kButton, content, style);
    return g.mouseTooltip != nullptr;
  });
  EXPECT_FALSE(recorded);
  EXPECT_EQ(lastKind, kGuiPointerDown);
}

// Three lines of the record font: "AB", "ABA", "BA" (A 8, B 6, lines 10).
class GuiTextGeometry : public FontFixture {
 protected:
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
    font->AddGlyphRecord(Rect(0.1f, 0.2f, 0.3f, 0.4f), Rect(1, -2, 6, -8), 8.0f, 'A', false, 0, 0);
    font->AddGlyphRecord(Rect(0.5f, 0.5f, 0.25f, 0.25f), Rect(0, 0, 5, -5), 6.0f, 'B', false, 0, 0);
    style.font = ObjectRef(font->GetInstanceId());
    // Read as left, right, top, bottom: 96 - 3 - 5 leaves a width of 88 and 64 - 2 - 4 a height of
    // 58.
    style.ContentInset() = EdgeInsets{3, 5, 2, 4};
    content.text = u"AB\nABA\nBA";
  }
  // The slot is emptied before the manager is freed, so it never points at a dead object, and the
  // layouts go while the font fixture is still up.
  void TearDown() override {
    DestroyCachedTextLayouts();
    SetManagerByIndex(kManagerSlotFrameTime, nullptr);
    DestroyObjectAndFree(time_);
    FontFixture::TearDown();
  }
  FontAsset* font = nullptr;
  FrameTimeManager* time_ = nullptr;
  GuiStyle style;
  ControlContent content;
  // Content rectangle: (23, 32, 88, 58).
  const Rect r{20.0f, 30.0f, 96.0f, 64.0f};
};

// a and b are positions between characters, in either order. A line break counts as one character,
// so the lines start at 0, 3 and 7.
struct SelectionCase {
  const char* name;
  int32_t a, b;
  std::vector<Rect> expected;
};

class GuiSelection : public GuiTextGeometry, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(GuiSelection, CoversTheSelectedLines) {
  std::vector<Rect> rects;
  ComputeSelectionRects(style, r, content, GetParam().a, GetParam().b, rects);
  // Stops on a different count, since the loop below indexes expected by the position in rects.
  ASSERT_EQ(rects.size(), GetParam().expected.size());
  for (size_t i = 0; i < rects.size(); ++i) {
    EXPECT_EQ(rects[i], GetParam().expected[i]) << i << ": " << rects[i].x << "," << rects[i].y << " "
                                                << rects[i].width << "x" << rects[i].height;
  }
}

// Cursor x = 23 + the advances before it; line y = 32 + 10 per line; the
// content's right edge 111.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuiSelection,
    ::testing::Values(SelectionCase{"OneLine", 3, 5, {Rect(23, 42, 14 + 1, 10)}},
                      SelectionCase{"Backwards", 5, 3, {Rect(23, 42, 14 + 1, 10)}},
                      SelectionCase{"ThreeLines", 1, 8, {Rect(31, 32, 111 - 31, 10), Rect(23, 42, 88, 10),
                                                         Rect(23, 52, 6 + 1, 10)}},
                      SelectionCase{"EndingAtALinesStart", 1, 7, {Rect(31, 32, 111 - 31, 10), Rect(23, 42, 88, 10)}},
                      SelectionCase{"Cursor", 4, 4, {Rect(31, 42, 1, 10)}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

// The text ends exactly on the right edge, 20 + 31 = 51, so a cursor one pixel wide would fall
// outside there and is moved back to 50.
TEST_F(GuiTextGeometry, ACursorAtTheEndOfATextThatFillsTheRectangleSitsOnePixelInside) {
  content.text = u"ABAB";  // 28 wide: with the left inset it ends at 20 + 3 + 28 = 51
  const Rect filled(20.0f, 30.0f, 31.0f, 20.0f);
  std::vector<Rect> rects;
  ComputeSelectionRects(style, filled, content, 4, 4, rects);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0], Rect(50.0f, 32.0f, 1.0f, 10.0f));
  rects.clear();
  ComputeSelectionRects(style, filled, content, 3, 3, rects);  // not at the end: stays
  EXPECT_EQ(rects[0].x, 20.0f + 3.0f + 22.0f);
}

// Position 5 comes after 'A' and 'B' of the second line, so that underline ends at 23 + 14 = 37
// plus one pixel. The first runs to the right edge 111, also plus one, unlike a selection, whose
// continued lines stop at 111.
TEST_F(GuiTextGeometry, TheCompositionUnderlineRunsUnderEveryLineItCovers) {
  std::vector<Rect> rects;
  // From 'B' of the first line to the last 'A' of the second. Thickness
  // max(10 k1, 1) = 1, offset 10 k2 - 1 below each line's top.
  ComputeUnderlineRects(style, r, content, 1, 5, rects);
  const float t = std::max(10.0f * kGuiUnderlineThickness, 1.0f);
  const float o = 10.0f * kGuiUnderlineOffset - t;
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0], Rect(31.0f, 32.0f + o, 111.0f - 31.0f + 1.0f, t));
  EXPECT_EQ(rects[1], Rect(23.0f, 42.0f + o, 37.0f - 23.0f + 1.0f, t));
}

// With no line height, a walk that steps down by it would never advance. The bound is loose, 9
// characters + 2 = 11; returning at all is part of the test.
TEST_F(GuiTextGeometry, AZeroLineHeightCannotLoopTheUnderline) {
  font->lineSpacing = 0.0f;
  // A layout cached with the old spacing would hide the change.
  DestroyCachedTextLayouts();
  std::vector<Rect> rects;
  ComputeUnderlineRects(style, r, content, 0, 9, rects);
  EXPECT_LE(rects.size(), content.text.size() + 2);
}

}  // namespace
}  // namespace orrery::font_test::gui_controls_tests
