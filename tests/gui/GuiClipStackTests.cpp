/*
 * Checks how nested GUI clips are cut, how pointer coordinates move between screen and local
 * space, and which matrix a clip rectangle gives the built-in shaders. The stack tests share one
 * pattern: Begin opens the stack with a base entry, Push and Pop change the top, and End goes back
 * to the base. These calls rewrite the event's pointer in place, so the tests pass the same event
 * throughout and read the results from it. The report listener and the GUI clip rectangle are
 * process-wide; the other tests keep their state in local objects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/math/Quaternion.h"
#include "core/text/LabeledString.h"
#include "gui/GuiClipStack.h"
#include "gui/GuiState.h"
#include "render/device/BuiltinShaderValues.h"

namespace orrery::gui_clip_stack_tests {
namespace {

GuiEvent EventAt(uint32_t kind, Vector2 position, Vector2 delta = Vector2()) {
  GuiEvent e;
  e.kind = kind;
  e.pointerPosition = position;
  e.pointerDelta = delta;
  return e;
}

// Scales x and y but leaves z at 1, so that only a factor of 0 makes the matrix singular.
Matrix4x4 ScaleMatrix(float s) {
  Matrix4x4 m;
  m.SetScale(Vector3(s, s, 1.0f));
  return m;
}

TEST(GuiClipStack, AClipCutAtItsParentsLeftEdgeKeepsItsContentsScreenPosition) {
  GuiClipStack clips;
  GuiEvent e = EventAt(kGuiPointerMove, Vector2(12.0f, 20.0f));
  clips.Begin(e);
  clips.Push(e, Rect(10.0f, 10.0f, 50.0f, 40.0f), Vector2(), Vector2(), false);
  // In absolute terms this spans x from 10 - 5 = 5 to 25 and y from 15 to 25. The parent begins at
  // x = 10, so 5 units are cut off and 15 of the 20 remain.
  clips.Push(e, Rect(-5.0f, 5.0f, 20.0f, 10.0f), Vector2(), Vector2(), false);
  const Rect top = clips.GetTopAbsoluteRect();
  EXPECT_EQ(top.x, 10.0f);  // cut at the parent's left edge
  EXPECT_EQ(top.width, 15.0f);
  EXPECT_EQ(top.y, 15.0f);
  // The content origin stays where parent + given offset put it.
  const Vector2 origin = clips.UnclipPoint(Vector2());
  EXPECT_EQ(origin.x, 10.0f - 5.0f);
  EXPECT_EQ(origin.y, 10.0f + 5.0f);
  // The mouse in local coordinates: absolute minus that origin.
  EXPECT_EQ(e.pointerPosition.x, 12.0f - 5.0f);
  EXPECT_EQ(e.pointerPosition.y, 20.0f - 15.0f);
  EXPECT_TRUE(clips.MouseInside());
  // GetTopRect gives the rectangle as it was pushed, in the parent's coordinates and before the
  // cut.
  EXPECT_EQ(clips.GetTopRect().x, -5.0f);
}

// mouse is an absolute point that would lie inside the child if the parent did not cut it.
struct OutsideCase {
  const char* name;
  Rect child;
  Vector2 mouse;
};

class GuiClipOutside : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(GuiClipOutside, HasZeroSizeAndNeverHoldsTheMouse) {
  GuiClipStack clips;
  GuiEvent e = EventAt(kGuiPointerDown, GetParam().mouse);
  clips.Begin(e);
  clips.Push(e, Rect(10.0f, 10.0f, 50.0f, 40.0f), Vector2(), Vector2(), false);
  clips.Push(e, GetParam().child, Vector2(), Vector2(), false);
  const Rect top = clips.GetTopAbsoluteRect();
  EXPECT_TRUE(top.width == 0.0f || top.height == 0.0f);
  EXPECT_FALSE(clips.MouseInside());
}

// The parent covers x 10 to 60 and y 10 to 50. Right would span x 110 to 130 and hold the mouse at
// 112; LeftAndAbove would span x -30 to -10 and y -20 to -10 and hold (-25, -15). MouseInside can
// be false only because of the cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuiClipOutside,
    ::testing::Values(OutsideCase{"Right", Rect(100.0f, 0.0f, 20.0f, 10.0f), Vector2(112.0f, 12.0f)},
                      OutsideCase{"Below", Rect(0.0f, 70.0f, 20.0f, 10.0f), Vector2(12.0f, 82.0f)},
                      OutsideCase{"LeftAndAbove", Rect(-40.0f, -30.0f, 20.0f, 10.0f), Vector2(-25.0f, -15.0f)}),
    [](const ::testing::TestParamInfo<OutsideCase>& info) { return std::string(info.param.name); });

struct NonFiniteClipCase {
  const char* name;
  Rect child;
};

class GuiClipNonFinite : public ::testing::TestWithParam<NonFiniteClipCase> {};

// The listener is a plain function with no argument for a context, so it finds the running test's
// vector here. Set it before the hook is installed, since KeepClipReport uses it without a check.
std::vector<std::string>* gClipReports = nullptr;
void KeepClipReport(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
  gClipReports->push_back(text.CStr());
}

// A clip computed into NaN or an infinity is refused with one report: it
// still pushes (so that its pop balances) a clip of no size at the parent's
// corner, which holds neither the mouse nor any drawing.
TEST_P(GuiClipNonFinite, IsRefusedWithOneReportAsAnEmptyClipThatStillPops) {
  std::vector<std::string> reports;
  gClipReports = &reports;
  SetReportListenerHook(&KeepClipReport);
  GuiClipStack clips;
  GuiEvent e = EventAt(kGuiPointerDown, Vector2(30.0f, 25.0f));
  clips.Begin(e);
  clips.Push(e, Rect(10.0f, 10.0f, 50.0f, 40.0f), Vector2(), Vector2(), false);
  clips.Push(e, GetParam().child, Vector2(), Vector2(), false);
  EXPECT_EQ(reports.size(), 1u);
  // The base entry from Begin, the good clip and the refused one, which is counted too.
  EXPECT_EQ(clips.Count(), 3u);
  const Rect top = clips.GetTopAbsoluteRect();
  EXPECT_EQ(top.x, 10.0f);
  EXPECT_EQ(top.y, 10.0f);
  EXPECT_EQ(top.width, 0.0f);
  EXPECT_EQ(top.height, 0.0f);
  EXPECT_FALSE(clips.MouseInside());
  // One NaN in the pointer or the origin would spread to whatever is worked out from them
  // afterwards.
  EXPECT_TRUE(std::isfinite(e.pointerPosition.x) && std::isfinite(e.pointerPosition.y));
  const Vector2 origin = clips.UnclipPoint(Vector2());
  EXPECT_TRUE(std::isfinite(origin.x) && std::isfinite(origin.y));
  clips.Pop(e);
  clips.Pop(e);
  clips.End(e);
  // The hook goes first and the pointer second; the other way round, a report in between would go
  // through a null pointer.
  SetReportListenerHook(nullptr);
  gClipReports = nullptr;
  // Still one: the two pops and End were balanced and added no report.
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(e.pointerPosition.x, 30.0f);
}

// The four cases put a bad value in each of x, y, width and height once, with both NaN and
// infinities of either sign.
INSTANTIATE_TEST_SUITE_P(
    Rects, GuiClipNonFinite,
    ::testing::Values(
        NonFiniteClipCase{"NaNX", Rect(std::numeric_limits<float>::quiet_NaN(), 5.0f, 20.0f, 10.0f)},
        NonFiniteClipCase{"InfiniteWidth", Rect(5.0f, 5.0f, std::numeric_limits<float>::infinity(), 10.0f)},
        NonFiniteClipCase{"NegativeInfiniteY", Rect(5.0f, -std::numeric_limits<float>::infinity(), 20.0f, 10.0f)},
        NonFiniteClipCase{"NaNHeight", Rect(5.0f, 5.0f, 20.0f, std::numeric_limits<float>::quiet_NaN())}),
    [](const ::testing::TestParamInfo<NonFiniteClipCase>& info) { return std::string(info.param.name); });

TEST(GuiClipStack, ClipRectSubtractsTheTotalScrollWhileClipPointAndUnclipRectUseTheTopOnly) {
  GuiClipStack clips;
  GuiEvent e = EventAt(kGuiPaint, Vector2(40.0f, 30.0f));
  e.kind = kGuiPointerMove;
  clips.Begin(e);
  clips.Push(e, Rect(10.0f, 10.0f, 80.0f, 50.0f), Vector2(3.0f, 4.0f), Vector2(), false);
  clips.Push(e, Rect(5.0f, 6.0f, 30.0f, 20.0f), Vector2(1.0f, 2.0f), Vector2(), false);
  // Top: absolute corner (10 + 5 + 3, 10 + 6 + 4) = (18, 20).
  const Rect top = clips.GetTopAbsoluteRect();
  ASSERT_EQ(top.x, 18.0f);
  ASSERT_EQ(top.y, 20.0f);
  const Rect r(7.0f, 9.0f, 11.0f, 13.0f);
  const Rect clipped = clips.ClipRect(r);
  // With numbers: x is 7 - 4 - 18 = -15 and y is 9 - 6 - 20 = -17. UnclipRect below adds only the
  // top's scroll (1, 2), so with scrolled parents the two do not undo each other.
  EXPECT_EQ(clipped.x, 7.0f - (3.0f + 1.0f) - 18.0f);
  EXPECT_EQ(clipped.y, 9.0f - (4.0f + 2.0f) - 20.0f);
  EXPECT_EQ(clipped.width, 11.0f);
  const Rect unclipped = clips.UnclipRect(r);
  EXPECT_EQ(unclipped.x, 7.0f + 1.0f + 18.0f);
  EXPECT_EQ(unclipped.y, 9.0f + 2.0f + 20.0f);
  const Vector2 p = clips.ClipPoint(Vector2(40.0f, 30.0f));
  EXPECT_EQ(p.x, 40.0f - 1.0f - 18.0f);
  EXPECT_EQ(p.y, 30.0f - 2.0f - 20.0f);
  // The event's pointer went through the same mapping as ClipPoint: 40 - 1 - 18 = 21.
  EXPECT_EQ(e.pointerPosition.x, p.x);
}

struct DeltaCase {
  const char* name;
  uint32_t kind;
  Vector2 expectedDelta;
};

class GuiClipDelta : public ::testing::TestWithParam<DeltaCase> {};

// The matrix doubles sizes, so a drag of (4, 6) on screen is (2, 3) in local units. The extra push
// and pop show that the delta is converted once and not halved again at each change of the stack.
TEST_P(GuiClipDelta, WheelKeepsItsDeltaOthersGetItInLocalUnits) {
  GuiClipStack clips;
  GuiEvent e = EventAt(GetParam().kind, Vector2(40.0f, 30.0f), Vector2(4.0f, 6.0f));
  clips.Begin(e);
  clips.SetMatrix(e, ScaleMatrix(2.0f));
  clips.Push(e, Rect(3.0f, 2.0f, 60.0f, 40.0f), Vector2(1.0f, 1.0f), Vector2(), false);
  clips.Pop(e);
  clips.Push(e, Rect(5.0f, 5.0f, 60.0f, 40.0f), Vector2(), Vector2(), false);
  EXPECT_FLOAT_EQ(e.pointerDelta.x, GetParam().expectedDelta.x);
  EXPECT_FLOAT_EQ(e.pointerDelta.y, GetParam().expectedDelta.y);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GuiClipDelta,
                         ::testing::Values(DeltaCase{"WheelTurn", kGuiWheelTurn, Vector2(4.0f, 6.0f)},
                                           DeltaCase{"PointerDrag", kGuiPointerDrag, Vector2(2.0f, 3.0f)}),
                         [](const ::testing::TestParamInfo<DeltaCase>& info) { return std::string(info.param.name); });

// End is called with a clip still open. It must drop that clip down to the base entry and put back
// the absolute position and delta.
TEST(GuiClipStack, EndWithTwoEntriesStillRestoresTheAbsoluteMouse) {
  GuiClipStack clips;
  GuiEvent e = EventAt(kGuiPointerDrag, Vector2(30.0f, 20.0f), Vector2(2.0f, -1.0f));
  clips.Begin(e);
  clips.Push(e, Rect(10.0f, 10.0f, 50.0f, 40.0f), Vector2(), Vector2(), false);
  EXPECT_EQ(e.pointerPosition.x, 20.0f);
  clips.End(e);
  EXPECT_EQ(clips.Count(), 1u);
  EXPECT_EQ(e.pointerPosition.x, 30.0f);
  EXPECT_EQ(e.pointerPosition.y, 20.0f);
  EXPECT_EQ(e.pointerDelta.x, 2.0f);
  EXPECT_EQ(e.pointerDelta.y, -1.0f);
}

// Pop leaves the base entry in place. After Clear there is no base, so Push is refused as well and
// the count stays 0.
TEST(GuiClipStack, PoppingTheLastEntryIsRefused) {
  GuiClipStack clips;
  GuiEvent e = EventAt(kGuiPointerMove, Vector2(1.0f, 2.0f));
  clips.Begin(e);
  clips.Pop(e);
  EXPECT_EQ(clips.Count(), 1u);
  clips.Clear();
  clips.Push(e, Rect(0.0f, 0.0f, 5.0f, 5.0f), Vector2(), Vector2(), false);  // refused: nothing open
  EXPECT_EQ(clips.Count(), 0u);
}

TEST(GuiClipStack, ASingularMatrixKeepsThePreviousInverse) {
  GuiClipStack clips;
  GuiEvent e = EventAt(kGuiPointerMove, Vector2(40.0f, 30.0f));
  clips.Begin(e);
  clips.SetMatrix(e, ScaleMatrix(2.0f));
  EXPECT_EQ(e.pointerPosition.x, 20.0f);
  // The matrix is stored as given, but a scale of 0 has no inverse, so the one for scale 2 stays
  // (0.5). ClipPoint uses that inverse, which gives 40 * 0.5 = 20 and 30 * 0.5 = 15 below.
  clips.SetMatrix(e, ScaleMatrix(0.0f));
  EXPECT_EQ(clips.GetMatrix().m[0], 0.0f);
  EXPECT_FLOAT_EQ(clips.GetInverseMatrix().m[0], 0.5f);
  const Vector2 p = clips.ClipPoint(Vector2(40.0f, 30.0f));
  EXPECT_FLOAT_EQ(p.x, 20.0f);
  EXPECT_FLOAT_EQ(p.y, 15.0f);
}

// No Begin here: the getters must answer on a stack without a single entry and not read a top that
// does not exist.
TEST(GuiClipStack, EmptyStackGettersGiveZeros) {
  GuiClipStack clips;
  const Rect zero;
  EXPECT_EQ(clips.GetTopRect(), zero);
  EXPECT_EQ(clips.GetTopAbsoluteRect(), zero);
  EXPECT_EQ(clips.ClipRect(Rect(1.0f, 2.0f, 3.0f, 4.0f)), zero);
  EXPECT_EQ(clips.UnclipPoint(Vector2(5.0f, 6.0f)).x, 0.0f);
}

TEST(GuiClipStack, ClipPointUndoesUnclipPointForAnyInvertibleMatrix) {
  // A fixed seed, so that a failure can be repeated; the index in the message tells which round it
  // was.
  std::mt19937 random(0x5eed1234u);
  std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f);
  std::uniform_real_distribution<float> scale(0.25f, 4.0f);
  std::uniform_real_distribution<float> offset(-300.0f, 300.0f);
  int checked = 0;
  for (int i = 0; i < 300; ++i) {
    GuiClipStack clips;
    GuiEvent e = EventAt(kGuiPointerMove, Vector2(offset(random), offset(random)));
    clips.Begin(e);
    clips.Push(e, Rect(offset(random), offset(random), 200.0f, 120.0f), Vector2(offset(random), offset(random)),
               Vector2(), false);
    Matrix4x4 m;
    const float a = angle(random);
    const Vector3 s(scale(random), scale(random), 1.0f);
    // A rotation by angle a about z is the quaternion (0, 0, sin(a/2), cos(a/2)). Scales lie
    // between 0.25 and 4, so the matrix can be inverted.
    m.SetTRS(Vector3(offset(random), offset(random), 0.0f),
             Quaternion(0.0f, 0.0f, std::sin(a * 0.5f), std::cos(a * 0.5f)), s);
    clips.SetMatrix(e, m);
    const Vector2 p(offset(random), offset(random));
    const Vector2 back = clips.ClipPoint(clips.UnclipPoint(p));
    // Float error grows with the size of the coordinates, and undoing a small scale magnifies it.
    // For p = (100, 100) and a scale of 0.25 this allows 0.001 * 201 * 5, about 1.
    const float tolerance = 1e-3f * (1.0f + std::fabs(p.x) + std::fabs(p.y)) * (1.0f + 1.0f / std::min(s.x, s.y));
    EXPECT_NEAR(back.x, p.x, tolerance) << i;
    EXPECT_NEAR(back.y, p.y, tolerance) << i;
    ++checked;
  }
  EXPECT_EQ(checked, 300);
}

struct ClipMatrixCase {
  const char* name;
  Rect rect;
};

class GuiClipMatrix : public ::testing::TestWithParam<ClipMatrixCase> {};

TEST_P(GuiClipMatrix, MapsTheRectangleOntoTheTexturesOpaqueInterior) {
  const Rect r = GetParam().rect;
  SetGuiClipRect(r);
  const float* m = ProcessBuiltinShaderValues().matrices[kGuiClipBuiltinMatrix];
  // The matrix is stored by columns: x takes elements 0, 4 and 12, y takes 1, 5 and 13.
  auto map = [m](float x, float y) { return Vector2(m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]); };
  // The border texels of a 16-texel texture end at 1/16 and start at 15/16.
  const Vector2 lo = map(r.x, r.y);
  // The rectangle's full width spans 14/16 of the texture, so for Wide 96 units become 0.875.
  const Vector2 hi = map(r.x + r.width, r.y + r.height);
  EXPECT_NEAR(lo.x, 1.0f / 16.0f, 1e-6f);
  EXPECT_NEAR(lo.y, 1.0f / 16.0f, 1e-6f);
  EXPECT_NEAR(hi.x, 15.0f / 16.0f, 1e-5f);
  EXPECT_NEAR(hi.y, 15.0f / 16.0f, 1e-5f);
  EXPECT_EQ(GetGuiClipRect(), r);
}

// Offset has a negative x and odd sizes, so a mapping that left out the rectangle's origin or
// mixed up width and height would fail.
INSTANTIATE_TEST_SUITE_P(Rects, GuiClipMatrix,
                         ::testing::Values(ClipMatrixCase{"Wide", Rect(8.0f, 4.0f, 96.0f, 64.0f)},
                                           ClipMatrixCase{"Offset", Rect(-30.0f, 17.0f, 13.0f, 41.0f)}),
                         [](const ::testing::TestParamInfo<ClipMatrixCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orrery::gui_clip_stack_tests
