// The window layer through the GUI pass: native callers register windows as
// a script's GUI code does on every event, and native window functions
// (behind the layer's hooks) record what reached them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "gui/GuiNames.h"
#include "gui/GuiState.h"
#include "gui/GuiWindows.h"

namespace orrery::gui_windows_tests {
namespace {

struct WindowSeen {
  int32_t id;
  uint32_t kind;
  bool operator==(const WindowSeen& o) const { return id == o.id && kind == o.kind; }
};

using WindowBody = std::function<void(GuiState&, const GuiWindowCall&)>;

struct Registry {
  std::map<GuiScriptHandle, WindowBody> bodies;
  std::vector<WindowSeen> seen;
  int32_t released = 0;
  int32_t taken = 0;
  std::vector<std::string> reports;
};
Registry* gRegistry = nullptr;

void CallBody(const GuiWindowCall& call) {
  GuiState& g = *GetGuiState();
  gRegistry->seen.push_back({call.id, g.CurrentEvent().kind});
  auto found = gRegistry->bodies.find(call.function);
  if (found != gRegistry->bodies.end() && found->second) found->second(g, call);
}
void CountRelease(GuiScriptHandle) { ++gRegistry->released; }
void KeepReport(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
  gRegistry->reports.push_back(text.CStr());
}

struct WindowSpec {
  int32_t id;
  Rect rect;
};

// A script behaviour's GUI call that registers its windows (always with
// the same rectangles, as content does) and may issue controls of its own.
struct Owner {
  int32_t depth = 1;
  std::vector<WindowSpec> windows;
  std::vector<Rect> returned;
  // What the first window's registration answered, call by call.
  std::vector<Rect> firstHistory;
  // As content does: the rectangle a registration answers is the one the
  // next registration passes.
  bool keepsReturned = false;
  std::function<void(GuiState&)> controls;
  GuiControlIdList ids;
  std::vector<uint32_t> kinds;

  static bool Call(void* object, int32_t) {
    auto* self = static_cast<Owner*>(object);
    GuiState& g = *GetGuiState();
    GuiEvent& e = g.CurrentEvent();
    g.clipStack.Begin(e);
    g.BeginGuiCall(&self->ids);
    self->kinds.push_back(e.kind);
    g.depth = self->depth;
    self->returned.clear();
    for (const WindowSpec& w : self->windows) {
      // Made with its length: GCC 12 takes the plain assignment of a
      // literal shorter than its short-string buffer for an over-read.
      ControlContent title;
      title.text.assign(u"Window", 6);
      // Three handles per registration: function, style, extra object.
      gRegistry->taken += 3;
      self->returned.push_back(
          RegisterWindow(g, w.id, w.rect, 1000 + static_cast<GuiScriptHandle>(w.id), title, 7, 9, 0));
    }
    if (!self->returned.empty()) self->firstHistory.push_back(self->returned[0]);
    if (self->keepsReturned) {
      for (size_t i = 0; i < self->windows.size(); ++i) self->windows[i].rect = self->returned[i];
    }
    if (self->controls) self->controls(g);
    g.EndGuiCall();
    g.clipStack.End(e);
    return e.kind == kGuiConsumed;
  }
  static GuiControlIdList* Ids(void* object) { return &static_cast<Owner*>(object)->ids; }
  GuiCallerSource Source() { return GuiCallerSource{this, &Call, &Ids, true}; }
};

GuiEvent Event(uint32_t kind, Vector2 position = Vector2(), uint16_t character = 0, uint32_t modifiers = 0) {
  GuiEvent e;
  e.kind = kind;
  e.pointerPosition = position;
  e.character = character;
  e.modifiers = modifiers;
  return e;
}

// A window-local control that takes the keyboard and consumes a press
// inside it.
int32_t Field(GuiState& g, const Rect& r) {
  const int32_t id = g.AllocateControlId(kGuiButtonHint, kGuiFocusKeyboard, r);
  GuiEvent& e = g.CurrentEvent();
  if (g.FilterEventForControl(id) == kGuiPointerDown && r.Contains(e.pointerPosition.x, e.pointerPosition.y)) {
    g.focusControl = id;
    e.kind = kGuiConsumed;
  }
  return id;
}

class GuiWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyGuiSingletons();
    CreateGuiSingletons();
    GuiPassHooks hooks;
    hooks.cursorLocked = [] { return false; };
    SetGuiPassHooks(hooks);
    gRegistry = &registry;
    GuiWindowHooks windowHooks;
    windowHooks.callWindowFunction = &CallBody;
    windowHooks.releaseHandle = &CountRelease;
    SetGuiWindowHooks(windowHooks);
  }
  void TearDown() override {
    DestroyGuiSingletons();
    SetGuiPassHooks(GuiPassHooks());
    SetGuiWindowHooks(GuiWindowHooks());
    SetReportListenerHook(nullptr);
    gRegistry = nullptr;
  }
  GuiInputState& input() { return *GetGuiInputState(); }
  void Add(Owner& o) { input().AddBehaviour(o.Source()); }
  void Body(int32_t windowId, WindowBody body) { registry.bodies[1000 + windowId] = std::move(body); }

  // Runs one pass and answers what the window functions saw in it, the
  // layout calls left out.
  std::vector<WindowSeen> Pass(const GuiEvent& e, bool dispatch = true) {
    registry.seen.clear();
    input().RunGuiPass(e, dispatch);
    std::vector<WindowSeen> out;
    for (const WindowSeen& s : registry.seen) {
      if (s.kind != kGuiArrange) out.push_back(s);
    }
    return out;
  }
  // Window state lives in the input state between passes.
  GuiState& Between() {
    GuiState& g = *GetGuiState();
    g.windows = input().saved.windows;
    input().saved.windows = nullptr;
    return g;
  }
  void Back() {
    GuiState& g = *GetGuiState();
    input().saved.windows = g.windows;
    g.windows = nullptr;
  }
  int32_t Focused() {
    const int32_t id = input().saved.windows != nullptr ? input().saved.windows->focusedWindowId : -1;
    return id;
  }
  std::vector<int32_t> FrontToBack() {
    std::vector<int32_t> ids;
    if (input().saved.windows == nullptr) return ids;
    for (const auto& w : input().saved.windows->windows) ids.push_back(w->id);
    return ids;
  }

  Registry registry;
};

// Two overlapping windows of different sizes: A (1) at (10, 10) 120 x 80,
// B (2) at (70, 50) 150 x 60; they overlap in (70, 50)-(130, 90).
const Rect kRectA{10.0f, 10.0f, 120.0f, 80.0f};
const Rect kRectB{70.0f, 50.0f, 150.0f, 60.0f};

void ExpectRect(const Rect& got, const Rect& want) {
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
}


TEST_F(GuiWindows, AClickIntoAWindowBehindRaisesAndFocusesItAndEmptySpaceClearsTheFocus) {
  Owner owner;
  owner.windows = {{1, kRectA}, {2, kRectB}};
  Add(owner);
  // First sight: both new windows come to the front in registration order.
  Pass(Event(kGuiPaint), false);
  EXPECT_EQ(FrontToBack(), (std::vector<int32_t>{1, 2}));
  // The overlap belongs to the front window.
  EXPECT_EQ(Pass(Event(kGuiPointerDown, Vector2(100.0f, 70.0f))), (std::vector<WindowSeen>{{1, kGuiPointerDown}}));
  EXPECT_EQ(Focused(), 1);
  // A click where only B lies raises and focuses B.
  EXPECT_EQ(Pass(Event(kGuiPointerDown, Vector2(200.0f, 100.0f))), (std::vector<WindowSeen>{{2, kGuiPointerDown}}));
  EXPECT_EQ(Focused(), 2);
  EXPECT_EQ(FrontToBack(), (std::vector<int32_t>{2, 1}));
  // Now the overlap is B's.
  EXPECT_EQ(Pass(Event(kGuiPointerDown, Vector2(100.0f, 70.0f))), (std::vector<WindowSeen>{{2, kGuiPointerDown}}));
  // Empty space: no window gets the press and none keeps the focus.
  EXPECT_TRUE(Pass(Event(kGuiPointerDown, Vector2(400.0f, 300.0f))).empty());
  EXPECT_EQ(Focused(), -1);
  EXPECT_EQ(FrontToBack(), (std::vector<int32_t>{2, 1}));
}

struct DragCase {
  const char* name;
  bool keepsReturned;
};

class GuiWindowDrag : public GuiWindows, public ::testing::WithParamInterface<DragCase> {};

TEST_P(GuiWindowDrag, ADraggedWindowKeepsItsPlaceAlthoughItsOwnerRegistersTheOldRectangle) {
  Owner owner;
  owner.keepsReturned = GetParam().keepsReturned;
  owner.windows = {{1, kRectA}, {2, kRectB}};
  Add(owner);
  // A's title strip, in window coordinates.
  Body(1, [](GuiState& g, const GuiWindowCall& call) { WindowDragArea(g, Rect(0.0f, 0.0f, call.width, 20.0f)); });
  Pass(Event(kGuiPaint), false);
  // Press on A's title at (25, 15): 15 px right of and 5 px below A's corner.
  Pass(Event(kGuiPointerDown, Vector2(25.0f, 15.0f)));
  EXPECT_NE(GetGuiState()->CaptureControl(), 0);
  Pass(Event(kGuiPointerDrag, Vector2(65.0f, 45.0f)));
  Pass(Event(kGuiPointerDrag, Vector2(305.0f, 215.0f)));
  // Corner = mouse - (15, 5), size unchanged.
  const Rect moved{290.0f, 210.0f, 120.0f, 80.0f};
  GuiState& g = Between();
  ExpectRect(GetWindowRect(g, 1), moved);
  Back();
  // The next event's registration passes the owner's rectangle and is
  // answered the dragged one.
  Pass(Event(kGuiPointerUp, Vector2(305.0f, 215.0f)));
  EXPECT_EQ(GetGuiState()->CaptureControl(), 0);
  ASSERT_EQ(owner.returned.size(), 2u);
  ExpectRect(owner.returned[0], moved);
  ExpectRect(owner.returned[1], kRectB);
  Pass(Event(kGuiPaint), false);
  // Content that keeps the answered rectangle keeps the window there; an
  // owner that keeps passing its first rectangle puts it back.
  ExpectRect(owner.returned[0], GetParam().keepsReturned ? moved : kRectA);
}

INSTANTIATE_TEST_SUITE_P(Owners, GuiWindowDrag,
                         ::testing::Values(DragCase{"OwnerKeepsTheAnsweredRectangle", true},
                                           DragCase{"OwnerPassesItsFirstRectangle", false}),
                         [](const ::testing::TestParamInfo<DragCase>& info) { return std::string(info.param.name); });

TEST_F(GuiWindows, AWindowNotRegisteredDuringArrangeDisappearsAndTakesTheFocusWithIt) {
  Owner owner;
  owner.windows = {{1, kRectA}, {2, kRectB}};
  Add(owner);
  Pass(Event(kGuiPaint), false);
  Pass(Event(kGuiPointerDown, Vector2(200.0f, 100.0f)));
  ASSERT_EQ(Focused(), 2);
  owner.windows = {{1, kRectA}};
  const std::vector<WindowSeen> painted = Pass(Event(kGuiPaint), false);
  EXPECT_EQ(painted, (std::vector<WindowSeen>{{1, kGuiPaint}}));
  EXPECT_EQ(FrontToBack(), (std::vector<int32_t>{1}));
  EXPECT_EQ(Focused(), -1);
  // Its rectangle is gone too.
  GuiState& g = Between();
  EXPECT_EQ(GetWindowRect(g, 2).width, 0.0f);
  Back();
  // Without any window the focus stays cleared.
  owner.windows.clear();
  Pass(Event(kGuiPaint), false);
  EXPECT_TRUE(FrontToBack().empty());
  EXPECT_EQ(Focused(), -1);
}

TEST_F(GuiWindows, PaintDrawsTheFrontWindowLastAndLayoutCallsFrontToBack) {
  Owner owner;
  owner.windows = {{1, kRectA}, {2, kRectB}, {3, Rect(300.0f, 20.0f, 40.0f, 90.0f)}};
  Add(owner);
  registry.seen.clear();
  input().RunGuiPass(Event(kGuiPaint), false);
  // Equal depths (all new) keep the registration order: 1 is the front.
  EXPECT_EQ(registry.seen, (std::vector<WindowSeen>{{1, kGuiArrange},
                                                    {2, kGuiArrange},
                                                    {3, kGuiArrange},
                                                    {3, kGuiPaint},
                                                    {2, kGuiPaint},
                                                    {1, kGuiPaint}}));
  Pass(Event(kGuiPointerDown, Vector2(320.0f, 50.0f)));
  EXPECT_EQ(Pass(Event(kGuiPaint), false),
            (std::vector<WindowSeen>{{2, kGuiPaint}, {1, kGuiPaint}, {3, kGuiPaint}}));
}

TEST_F(GuiWindows, KeyEventsGoToTheFocusedWindowOnly) {
  Owner owner;
  owner.windows = {{1, kRectA}, {2, kRectB}};
  Add(owner);
  Pass(Event(kGuiPaint), false);
  // No window focused: a key reaches no window.
  EXPECT_TRUE(Pass(Event(kGuiKeyDown, Vector2(100.0f, 70.0f), 'a')).empty());
  Pass(Event(kGuiPointerDown, Vector2(200.0f, 100.0f)));
  // The mouse over A does not matter for keys.
  EXPECT_EQ(Pass(Event(kGuiKeyDown, Vector2(20.0f, 20.0f), 'a')), (std::vector<WindowSeen>{{2, kGuiKeyDown}}));
  EXPECT_EQ(Pass(Event(kGuiKeyUp, Vector2(20.0f, 20.0f), 'a')), (std::vector<WindowSeen>{{2, kGuiKeyUp}}));
  // Pointer events without a capture go to the window under the mouse.
  EXPECT_EQ(Pass(Event(kGuiPointerMove, Vector2(20.0f, 20.0f))), (std::vector<WindowSeen>{{1, kGuiPointerMove}}));
}

TEST_F(GuiWindows, TabMovesWithinTheFocusedWindowOnly) {
  Owner owner;
  owner.windows = {{1, kRectA}};
  std::vector<int32_t> windowIds, ownerIds;
  Body(1, [&windowIds](GuiState& g, const GuiWindowCall&) {
    windowIds.clear();
    windowIds.push_back(Field(g, Rect(5.0f, 25.0f, 100.0f, 20.0f)));
    windowIds.push_back(Field(g, Rect(5.0f, 50.0f, 100.0f, 20.0f)));
  });
  owner.controls = [&ownerIds](GuiState& g) {
    ownerIds.clear();
    ownerIds.push_back(Field(g, Rect(400.0f, 300.0f, 60.0f, 20.0f)));
  };
  Add(owner);
  Pass(Event(kGuiPaint), false);
  // Click into the first field: (10, 10) + (5, 25) + (3, 3).
  Pass(Event(kGuiPointerDown, Vector2(18.0f, 38.0f)));
  ASSERT_EQ(Focused(), 1);
  ASSERT_EQ(windowIds.size(), 2u);
  EXPECT_EQ(GetGuiState()->focusControl, windowIds[0]);
  Pass(Event(kGuiKeyDown, Vector2(), 9));
  EXPECT_EQ(input().saved.focusControl, windowIds[1]);
  // Past the last field Tab wraps inside the window, never to the owner's.
  Pass(Event(kGuiKeyDown, Vector2(), 9));
  EXPECT_EQ(input().saved.focusControl, windowIds[0]);
  Pass(Event(kGuiKeyDown, Vector2(), 9, kGuiShiftHeld));
  EXPECT_EQ(input().saved.focusControl, windowIds[1]);
  ASSERT_EQ(ownerIds.size(), 1u);
  EXPECT_NE(input().saved.focusControl, ownerIds[0]);
}

TEST_F(GuiWindows, WindowsGetInputAfterCallersOfDepthZeroOrLessAndBeforeTheOthers) {
  Owner front, owner, back;
  front.depth = 0;
  back.depth = 3;
  owner.windows = {{1, kRectA}};
  std::vector<std::string> order;
  front.controls = [&order](GuiState& g) {
    if (g.CurrentEvent().kind == kGuiKeyDown) order.push_back("front");
    if (g.CurrentEvent().kind == kGuiPaint) order.push_back("front");
  };
  back.controls = [&order](GuiState& g) {
    if (g.CurrentEvent().kind == kGuiKeyDown) order.push_back("back");
    if (g.CurrentEvent().kind == kGuiPaint) order.push_back("back");
  };
  Body(1, [&order](GuiState& g, const GuiWindowCall&) {
    if (g.CurrentEvent().kind == kGuiKeyDown || g.CurrentEvent().kind == kGuiPaint) order.push_back("window");
  });
  Add(back);
  Add(owner);
  Add(front);
  Pass(Event(kGuiPaint), false);
  // Paint: deepest first, windows before the caller of depth 0.
  EXPECT_EQ(order, (std::vector<std::string>{"back", "window", "front"}));
  Pass(Event(kGuiPointerDown, Vector2(20.0f, 20.0f)));
  order.clear();
  Pass(Event(kGuiKeyDown, Vector2(), 'x'));
  EXPECT_EQ(order, (std::vector<std::string>{"front", "window", "back"}));
  // A window that uses the event keeps it from the callers behind it.
  Body(1, [&order](GuiState& g, const GuiWindowCall&) {
    if (g.CurrentEvent().kind == kGuiKeyDown) {
      order.push_back("window");
      g.CurrentEvent().kind = kGuiConsumed;
    }
  });
  order.clear();
  Pass(Event(kGuiKeyDown, Vector2(), 'x'));
  EXPECT_EQ(order, (std::vector<std::string>{"front", "window"}));
}

TEST_F(GuiWindows, RaiseLowerAndRaisingTheFrontWindowAgain) {
  Owner owner;
  owner.windows = {{1, kRectA}, {2, kRectB}, {3, Rect(300.0f, 20.0f, 40.0f, 90.0f)}};
  Add(owner);
  Pass(Event(kGuiPaint), false);
  GuiState& g = Between();
  GuiWindowList& list = *g.windows;
  RaiseWindow(g, 3);
  EXPECT_EQ(list.Find(3)->depth, -1);
  // Already the lowest: raising again changes nothing.
  RaiseWindow(g, 3);
  EXPECT_EQ(list.Find(3)->depth, -1);
  // Another window went lower meanwhile: now it goes below that one.
  RaiseWindow(g, 2);
  EXPECT_EQ(list.Find(2)->depth, -2);
  RaiseWindow(g, 3);
  EXPECT_EQ(list.Find(3)->depth, -3);
  LowerWindow(g, 1);
  EXPECT_EQ(list.Find(1)->depth, 1);
  RaiseWindow(g, 99);  // names no window
  LowerWindow(g, 99);
  Back();
  Pass(Event(kGuiPaint), false);
  EXPECT_EQ(FrontToBack(), (std::vector<int32_t>{3, 2, 1}));
  GuiState& again = Between();
  LowerWindow(again, 3);
  Back();
  Pass(Event(kGuiPaint), false);
  EXPECT_EQ(FrontToBack(), (std::vector<int32_t>{2, 1, 3}));
}

TEST_F(GuiWindows, SetWindowRectKeepsTheNewRectangleForOneRegistrationAndAnUnchangedOneDoesNothing) {
  Owner owner;
  owner.windows = {{1, kRectA}};
  Add(owner);
  Pass(Event(kGuiPaint), false);
  GuiState& g = Between();
  const Rect moved{40.0f, 30.0f, 200.0f, 70.0f};
  SetWindowRect(g, 1, moved);
  SetWindowRect(g, 5, moved);  // no such window
  EXPECT_EQ(GetWindowRect(g, 1).width, moved.width);
  EXPECT_EQ(GetWindowRect(g, 5).width, 0.0f);
  Back();
  owner.firstHistory.clear();
  Pass(Event(kGuiPaint), false);
  // The pass's first registration (its layout call) keeps the set
  // rectangle; the paint call's registration, passing the owner's
  // rectangle again, takes that one.
  ASSERT_EQ(owner.firstHistory.size(), 2u);
  ExpectRect(owner.firstHistory[0], moved);
  ExpectRect(owner.firstHistory[1], kRectA);
  // The same rectangle again: no override, the owner's rectangle holds at
  // the next registration.
  GuiState& g2 = Between();
  SetWindowRect(g2, 1, GetWindowRect(g2, 1));
  EXPECT_EQ(g2.windows->Find(1)->rectOverridden, 0);
  Back();
  owner.firstHistory.clear();
  Pass(Event(kGuiPaint), false);
  ASSERT_EQ(owner.firstHistory.size(), 2u);
  ExpectRect(owner.firstHistory[0], kRectA);
}

TEST_F(GuiWindows, TheBoundingRectangleIsZeroWithoutWindowsAndTheUnionWithThem) {
  GuiState& g = *GetGuiState();
  Rect none = GetWindowsBoundingRect(g);
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(none.width, 0.0f);
  Owner owner;
  owner.windows = {{1, kRectA}, {2, kRectB}};
  Add(owner);
  Pass(Event(kGuiPaint), false);
  GuiState& between = Between();
  const Rect all = GetWindowsBoundingRect(between);
  EXPECT_EQ(all.x, 10.0f);
  EXPECT_EQ(all.y, 10.0f);
  EXPECT_EQ(all.width, 210.0f);  // to 70 + 150
  EXPECT_EQ(all.height, 100.0f);  // to 50 + 60
  Back();
  // Every window retired: the list is there but bounds nothing.
  owner.windows.clear();
  Pass(Event(kGuiPaint), false);
  GuiState& empty = Between();
  ASSERT_NE(empty.windows, nullptr);
  none = GetWindowsBoundingRect(empty);
  EXPECT_EQ(none.width, 0.0f);
  EXPECT_EQ(none.height, 0.0f);
  Back();
}

TEST_F(GuiWindows, ADragAreaOutsideAWindowFunctionReportsOnceAndTakesNothing) {
  Owner owner;
  owner.controls = [](GuiState& g) { WindowDragArea(g, Rect(0.0f, 0.0f, 500.0f, 500.0f)); };
  Add(owner);
  SetReportListenerHook(&KeepReport);
  Pass(Event(kGuiPointerDown, Vector2(20.0f, 20.0f)));
  SetReportListenerHook(nullptr);
  // One report for the one call of the press (its layout call reports too).
  EXPECT_EQ(registry.reports.size(), 2u);
  EXPECT_EQ(GetGuiState()->CaptureControl(), 0);
  EXPECT_EQ(owner.kinds.back(), static_cast<uint32_t>(kGuiPointerDown));
}

TEST_F(GuiWindows, EveryHandleTakenDuringAPassIsReleasedByItsEnd) {
  Owner owner;
  owner.windows = {{1, kRectA}, {2, kRectB}};
  Add(owner);
  const std::vector<GuiEvent> events = {Event(kGuiPaint), Event(kGuiPointerDown, Vector2(20.0f, 20.0f)),
                                        Event(kGuiKeyDown, Vector2(), 'q'), Event(kGuiPaint)};
  for (const GuiEvent& e : events) {
    input().RunGuiPass(e, e.kind != kGuiPaint);
    EXPECT_EQ(registry.released, registry.taken);
  }
  // A retired window's handles are released when it goes.
  owner.windows = {{1, kRectA}};
  input().RunGuiPass(Event(kGuiPaint), false);
  EXPECT_EQ(registry.released, registry.taken);
}

// Rectangles a script computed into NaN or an infinity (a division by a zero
// size, an overflowing animation).
struct NonFiniteCase {
  const char* name;
  Rect rect;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

class GuiNonFiniteWindow : public GuiWindows, public ::testing::WithParamInterface<NonFiniteCase> {};

TEST_P(GuiNonFiniteWindow, IsRefusedWithOneReportPerRegistrationAndNeverDrawn) {
  Owner owner;
  owner.windows = {{1, GetParam().rect}, {2, kRectB}};
  Add(owner);
  SetReportListenerHook(&KeepReport);
  std::vector<WindowSeen> seen = Pass(Event(kGuiPaint), false);
  const std::vector<WindowSeen> pressed = Pass(Event(kGuiPointerDown, Vector2(0.0f, 0.0f)));
  SetReportListenerHook(nullptr);
  seen.insert(seen.end(), pressed.begin(), pressed.end());
  // Only the finite window is registered, drawn and called.
  EXPECT_EQ(FrontToBack(), (std::vector<int32_t>{2}));
  for (const WindowSeen& s : seen) EXPECT_EQ(s.id, 2);
  EXPECT_EQ(registry.reports.size(), owner.kinds.size());
  // Its handles are given back at once.
  EXPECT_EQ(registry.released, registry.taken);
  // The registration answers what it was given.
  EXPECT_EQ(std::isfinite(owner.returned[0].x) && std::isfinite(owner.returned[0].y) &&
                std::isfinite(owner.returned[0].width) && std::isfinite(owner.returned[0].height),
            false);
}

TEST_P(GuiNonFiniteWindow, SetWindowRectRefusesItWithOneReportAndKeepsTheWindowsRectangle) {
  Owner owner;
  owner.windows = {{1, kRectA}};
  Add(owner);
  Pass(Event(kGuiPaint), false);
  SetReportListenerHook(&KeepReport);
  GuiState& g = Between();
  SetWindowRect(g, 1, GetParam().rect);
  Back();
  SetReportListenerHook(nullptr);
  EXPECT_EQ(registry.reports.size(), 1u);
  Pass(Event(kGuiPaint), false);
  GuiState& after = Between();
  ExpectRect(GetWindowRect(after, 1), kRectA);
  Back();
}

INSTANTIATE_TEST_SUITE_P(
    Rects, GuiNonFiniteWindow,
    ::testing::Values(NonFiniteCase{"NaNX", Rect(kNaN, 10.0f, 120.0f, 80.0f)},
                      NonFiniteCase{"NaNHeight", Rect(10.0f, 10.0f, 120.0f, kNaN)},
                      NonFiniteCase{"InfiniteWidth", Rect(10.0f, 10.0f, kInfinity, 80.0f)},
                      NonFiniteCase{"NegativeInfiniteY", Rect(10.0f, -kInfinity, 120.0f, 80.0f)},
                      NonFiniteCase{"AllNaN", Rect(kNaN, kNaN, kNaN, kNaN)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuiWindows, AWindowFunctionAskingForTheLayerAgainChangesNothing) {
  Owner owner;
  owner.windows = {{1, kRectA}, {2, kRectB}};
  // During layout a window function asks to end the layer, which would
  // retire the windows the layer is walking.
  Body(1, [](GuiState& g, const GuiWindowCall&) {
    BeginWindows(g, true);
    EndWindows(g);
  });
  Add(owner);
  Pass(Event(kGuiPaint), false);
  Pass(Event(kGuiPointerDown, Vector2(20.0f, 20.0f)));
  EXPECT_EQ(FrontToBack(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Focused(), 1);
}

}  // namespace
}  // namespace orrery::gui_windows_tests
