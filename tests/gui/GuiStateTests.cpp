// The GUI pass with native callers standing in for script behaviours: each
// caller runs one GUI call as a behaviour does (clip reset, call framing
// with its own id list, its controls, clip end) and records what it saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/GuiNames.h"
#include "gui/GuiState.h"
#include "gui/GuiWindows.h"

namespace orrery::gui_state_tests {
namespace {

// Runs GUI passes and single filter calls against new GUI singletons and checks which caller and
// which control gets an event. A test registers TestCaller objects with the input state, then
// posts events or asks for a paint, and the pass calls back through the source's function
// pointers. Callers that take layout get an arrange call before the event itself, and the depth
// they set orders them. Between passes, focus and named controls rest in the input state's saved
// record, so pass tests set and read them there, while filter tests work on the GUI state
// directly.
struct Seen {
  uint32_t kind;
  int32_t layoutFlag;
  Vector2 position;
};

// Registers a raw pointer to itself, so it must stay at one address while the input state may call
// it. Its id list outlives each call, which lets a control get the same id again on the next
// event.
struct TestCaller {
  explicit TestCaller(std::string callerName, int32_t callerDepth = 1) : name(std::move(callerName)), depth(callerDepth) {}
  std::string name;
  int32_t depth = 1;
  bool takesLayout = true;
  GuiControlIdList ids;
  // The controls of one call; answers nothing, the pass reads the event.
  std::function<void(GuiState&)> controls;
  std::vector<Seen> seen;
  std::vector<std::string>* order = nullptr;

  // The event is recorded before the controls run, so seen holds the kind as it arrived even when
  // a control then uses it. The answer is read after them: true tells the pass that the event was
  // used and that later callers should not get it.
  static bool Call(void* object, int32_t layoutFlag) {
    auto* self = static_cast<TestCaller*>(object);
    GuiState& g = *GetGuiState();
    GuiEvent& e = g.CurrentEvent();
    g.clipStack.Begin(e);
    g.BeginGuiCall(&self->ids);
    self->seen.push_back({e.kind, layoutFlag, e.pointerPosition});
    if (self->order != nullptr) self->order->push_back(self->name + ":" + std::to_string(e.kind));
    // Must follow BeginGuiCall, which sets depth back to 1.
    g.depth = self->depth;
    if (self->controls) self->controls(g);
    g.EndGuiCall();
    g.clipStack.End(e);
    return e.kind == kGuiConsumed;
  }
  static GuiControlIdList* Ids(void* object) { return &static_cast<TestCaller*>(object)->ids; }

  GuiCallerSource Source() { return GuiCallerSource{this, &Call, &Ids, takesLayout}; }
  std::vector<uint32_t> Kinds() const {
    std::vector<uint32_t> kinds;
    for (const Seen& s : seen) kinds.push_back(s.kind);
    return kinds;
  }
};

GuiEvent MakeEvent(uint32_t kind, Vector2 position = Vector2(), uint32_t modifiers = 0, uint16_t character = 0) {
  GuiEvent e;
  e.kind = kind;
  e.pointerPosition = position;
  e.modifiers = modifiers;
  e.character = character;
  e.pressure = 1.0f;
  return e;
}

class GuiPass : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyGuiSingletons();
    CreateGuiSingletons();
    GuiPassHooks hooks;
    hooks.cursorLocked = [] { return false; };
    SetGuiPassHooks(hooks);
  }
  void TearDown() override {
    DestroyGuiSingletons();
    SetGuiPassHooks(GuiPassHooks());
  }
  GuiInputState& input() { return *GetGuiInputState(); }
  GuiState& gui() { return *GetGuiState(); }
  void Add(TestCaller& c) { input().AddBehaviour(c.Source()); }
};

// A control that asks for an id as a button does and consumes a press
// inside `r`.
int32_t PressControl(GuiState& g, const Rect& r, int32_t focusType = kGuiFocusKeyboard) {
  // The id has to be asked for before the event is used, as one asked for afterwards is -1. Going
  // through the filter instead of reading the kind keeps a disabled control, or one whose clip
  // excludes the mouse, from taking the press.
  const int32_t id = g.AllocateControlId(kGuiButtonHint, focusType, r);
  GuiEvent& e = g.CurrentEvent();
  if (g.FilterEventForControl(id) == kGuiPointerDown && r.Contains(e.pointerPosition.x, e.pointerPosition.y)) {
    e.kind = kGuiConsumed;
  }
  return id;
}

TEST_F(GuiPass, APointerMoveOnlyUpdatesTheLastEvent) {
  TestCaller a{"a"};
  Add(a);
  input().PostEvent(MakeEvent(kGuiPointerMove, Vector2(31.0f, 17.0f)));
  EXPECT_TRUE(input().eventQueue.empty());
  input().ProcessQueuedEvents();
  EXPECT_TRUE(a.seen.empty());
  EXPECT_EQ(input().lastEvent.pointerPosition.x, 31.0f);
  input().Paint();
  // The repaint copies the last event: the control sees the moved mouse.
  ASSERT_EQ(a.Kinds(), (std::vector<uint32_t>{kGuiArrange, kGuiPaint}));
  EXPECT_EQ(a.seen[1].position.x, 31.0f);
  EXPECT_EQ(a.seen[1].position.y, 17.0f);
}

TEST_F(GuiPass, PostedEventsKeepButtonsAndSkipIsDropped) {
  input().PostEvent(MakeEvent(kGuiSkip));
  EXPECT_TRUE(input().eventQueue.empty());
  GuiEvent down = MakeEvent(kGuiPointerDown);
  // Button 2 sets bit 1 << 2, so the mask reads 4 until the release clears it.
  down.button = 2;
  input().PostEvent(down);
  EXPECT_EQ(input().mouseButtons, 4u);
  GuiEvent up = down;
  up.kind = kGuiPointerUp;
  input().PostEvent(up);
  EXPECT_EQ(input().mouseButtons, 0u);
  EXPECT_EQ(input().eventQueue.size(), 2u);
  GuiEvent hostile = MakeEvent(kGuiPointerDown);
  hostile.button = 1000;  // out of range: no bit to set
  input().PostEvent(hostile);
  EXPECT_EQ(input().mouseButtons, 0u);
}

// Each call starts again at the list's first entry, so requests are matched by order as well as by
// hint: the first gets the first id, the second the next. After four calls the list still holds
// two entries, so they are reused and not added.
TEST_F(GuiPass, TwoControlsWithTheSameHintKeepDistinctIds) {
  TestCaller a{"a"};
  std::vector<int32_t> ids;
  a.controls = [&](GuiState& g) {
    ids.push_back(g.AllocateControlId(kGuiButtonHint, kGuiFocusKeyboard));
    ids.push_back(g.AllocateControlId(kGuiButtonHint, kGuiFocusKeyboard));
  };
  Add(a);
  input().Paint();
  input().Paint();
  ASSERT_EQ(ids.size(), 8u);  // two calls per pass, two controls per call
  EXPECT_NE(ids[0], ids[1]);
  for (size_t i = 2; i < ids.size(); i += 2) {
    EXPECT_EQ(ids[i], ids[0]);
    EXPECT_EQ(ids[i + 1], ids[1]);
  }
  EXPECT_EQ(a.ids.entries.size(), 2u);
}

TEST_F(GuiPass, AnIdAskedForWhileConsumedIsMinusOneAndMakesNoEntry) {
  TestCaller a{"a"};
  int32_t late = 0;
  a.controls = [&](GuiState& g) {
    g.CurrentEvent().kind = kGuiConsumed;
    late = g.AllocateControlId(kGuiButtonHint, kGuiFocusKeyboard);
  };
  Add(a);
  input().PostEvent(MakeEvent(kGuiKeyDown));
  input().ProcessQueuedEvents();
  EXPECT_EQ(late, -1);
  EXPECT_TRUE(a.ids.entries.empty());
}

// No list is set outside a call, so there is nothing to match the hint against and the same hint
// gives the next number.
TEST_F(GuiPass, OutsideACallIdsComeStraightFromTheCounter) {
  const int32_t first = gui().AllocateControlId(5, kGuiFocusNone);
  EXPECT_EQ(gui().AllocateControlId(5, kGuiFocusNone), first + 1);
}

// Indexes run on from one caller to the next: with 3 and 2 controls, 0 to 2 belong to the first
// caller and 3 and 4 to the second.
struct TabCase {
  const char* name;
  int32_t controlsA;  // focusable controls of the first caller
  int32_t controlsB;  // and of the second
  int32_t focusIndex; // index (over both callers) of the focused control, -1 none
  bool shift;
  int32_t expectedIndex;  // index of the control that gets focus, -1 none (0)
};

class GuiTab : public GuiPass, public ::testing::WithParamInterface<TabCase> {};

TEST_P(GuiTab, MovesKeyboardFocus) {
  const TabCase& c = GetParam();
  TestCaller a{"a"}, b{"b"};
  std::vector<int32_t> ids;
  auto controls = [&](int32_t count) {
    // count is copied because it is a parameter of the outer lambda and is gone when the controls
    // run; ids is a reference so that both callers fill one list.
    return [&ids, count](GuiState& g) {
      for (int32_t i = 0; i < count; ++i) {
        const int32_t id = g.AllocateControlId(100 + i, kGuiFocusKeyboard);
        // Arrange calls come again in the key event's pass, so ids already known are passed over
        // and the indexes stay as learned.
        if (g.CurrentEvent().kind == kGuiArrange && std::find(ids.begin(), ids.end(), id) == ids.end()) {
          ids.push_back(id);
        }
      }
      // A passive control never takes focus.
      g.AllocateControlId(999, kGuiFocusPassive);
    };
  };
  a.controls = controls(c.controlsA);
  b.controls = controls(c.controlsB);
  Add(a);
  Add(b);
  input().Paint();  // learn the ids
  ASSERT_EQ(static_cast<int32_t>(ids.size()), c.controlsA + c.controlsB);
  // Set in the saved record because the pass takes the focus from there and puts the result back.
  input().saved.focusControl = c.focusIndex >= 0 ? ids[c.focusIndex] : 0;
  input().PostEvent(MakeEvent(kGuiKeyDown, Vector2(), c.shift ? kGuiShiftHeld : 0, 9));
  input().ProcessQueuedEvents();
  EXPECT_EQ(input().saved.focusControl, c.expectedIndex >= 0 ? ids[c.expectedIndex] : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiTab,
    ::testing::Values(TabCase{"NextInTheSameCaller", 3, 2, 0, false, 1},
                      TabCase{"FromTheFirstCallerIntoTheSecond", 3, 2, 2, false, 3},
                      TabCase{"LastOfLastCallerWrapsToFirstOfFirst", 3, 2, 4, false, 0},
                      TabCase{"NoFocusGoesToTheFirst", 3, 2, -1, false, 0},
                      TabCase{"ShiftGoesBackInTheSameCaller", 3, 2, 4, true, 3},
                      TabCase{"ShiftOnTheFirstGoesToTheLast", 3, 2, 0, true, 4},
                      TabCase{"ShiftFromTheSecondCallerBackIntoTheFirst", 3, 2, 3, true, 2},
                      TabCase{"NoFocusableControlGivesNoFocus", 0, 0, -1, false, -1}),
    [](const ::testing::TestParamInfo<TabCase>& info) { return std::string(info.param.name); });

// 77 is written straight into the saved record as a marker. The press at (12, 22) falls in the
// button, is used and leaves the marker alone; the one at (80, 60) is used by nobody and clears it
// to 0.
TEST_F(GuiPass, APressOnEmptySpaceClearsFocusAndOneUsedByAControlDoesNot) {
  TestCaller a{"a"};
  const Rect button(10.0f, 20.0f, 40.0f, 16.0f);
  int32_t id = 0;
  a.controls = [&](GuiState& g) { id = PressControl(g, button); };
  Add(a);
  input().Paint();
  input().saved.focusControl = 77;
  input().PostEvent(MakeEvent(kGuiPointerDown, Vector2(12.0f, 22.0f)));
  input().ProcessQueuedEvents();
  EXPECT_EQ(input().saved.focusControl, 77);
  EXPECT_EQ(input().guiHasMouse, 1);
  input().PostEvent(MakeEvent(kGuiPointerDown, Vector2(80.0f, 60.0f)));
  input().ProcessQueuedEvents();
  EXPECT_EQ(input().saved.focusControl, 0);
}

struct DisabledCase {
  uint32_t kind;
  uint32_t seen;
};

class GuiDisabledFilter : public GuiPass, public ::testing::WithParamInterface<DisabledCase> {};

// enabled is cleared after BeginGuiCall, which would set it back to 1. In the consumed case the id
// asked for is -1, and the filter still passes the kind through.
TEST_P(GuiDisabledFilter, ControlsSeeSkipForAllButPaintArrangeAndConsumed) {
  GuiControlIdList list;
  gui().BeginGuiCall(&list);
  gui().clipStack.Begin(gui().CurrentEvent());
  gui().enabled = 0;
  gui().CurrentEvent().kind = GetParam().kind;
  const int32_t id = gui().AllocateControlId(kGuiButtonHint, kGuiFocusKeyboard);
  EXPECT_EQ(gui().FilterEventForControl(id), GetParam().seen);
  // The same holds while another control has captured the mouse, except
  // that kinds from Paint on always pass.
  gui().EndGuiCall();
}

INSTANTIATE_TEST_SUITE_P(Kinds, GuiDisabledFilter,
                         ::testing::Values(DisabledCase{kGuiPointerDown, kGuiSkip}, DisabledCase{kGuiPointerUp, kGuiSkip},
                                           DisabledCase{kGuiPointerDrag, kGuiSkip}, DisabledCase{kGuiKeyDown, kGuiSkip},
                                           DisabledCase{kGuiKeyUp, kGuiSkip}, DisabledCase{kGuiWheelTurn, kGuiSkip},
                                           DisabledCase{kGuiPaint, kGuiPaint}, DisabledCase{kGuiArrange, kGuiArrange},
                                           DisabledCase{kGuiConsumed, kGuiConsumed},
                                           DisabledCase{kGuiPointerDownOther, kGuiSkip}));

struct CaptureCase {
  const char* name;
  uint32_t kind;
  bool mouseInside;
  bool isCapture;
  bool isFocus;
  uint32_t seen;
};

class GuiCaptureFilter : public GuiPass, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(GuiCaptureFilter, FollowsTheCaptureControl) {
  const CaptureCase& c = GetParam();
  GuiEvent& e = gui().CurrentEvent();
  e.kind = c.kind;
  e.pointerPosition = c.mouseInside ? Vector2(5.0f, 5.0f) : Vector2(200.0f, 5.0f);
  e.pointerDelta = Vector2();
  gui().clipStack.Begin(e);
  gui().clipStack.Push(e, Rect(0.0f, 0.0f, 96.0f, 64.0f), Vector2(), Vector2(), false);
  const int32_t id = 41;
  // When the control under test is not the holder, control 40 is, so the mouse is captured in
  // every case.
  gui().SetCaptureControl(c.isCapture ? id : 40);
  gui().focusControl = c.isFocus ? id : 0;
  EXPECT_EQ(gui().FilterEventForControl(id), c.seen);
  gui().SetCaptureControl(0);
}

// While another control holds the capture, a press gets through by being inside the clip and a key
// by keyboard focus. The holder gets its drag even outside the clip, and paint reaches a control
// that has neither.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuiCaptureFilter,
    ::testing::Values(CaptureCase{"OtherCapturePressOutside", kGuiPointerDown, false, false, false, kGuiSkip},
                      CaptureCase{"OtherCapturePressInside", kGuiPointerDown, true, false, false, kGuiPointerDown},
                      CaptureCase{"OwnCaptureDragOutside", kGuiPointerDrag, false, true, false, kGuiPointerDrag},
                      CaptureCase{"OtherCaptureKeyOutside", kGuiKeyDown, false, false, false, kGuiSkip},
                      CaptureCase{"OtherCaptureKeyWithFocus", kGuiKeyDown, false, false, true, kGuiKeyDown},
                      CaptureCase{"OtherCapturePaintOutside", kGuiPaint, false, false, false, kGuiPaint}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

// With no capture, a key passes without focus and a drag passes outside the clip, so of the three
// kinds tried the clip stops just the press. The filter that takes no id gives the same answer for
// it.
TEST_F(GuiPass, WithoutCaptureAPressOutsideTheClipIsSkippedButKeysPass) {
  GuiEvent& e = gui().CurrentEvent();
  e.pointerPosition = Vector2(200.0f, 5.0f);
  gui().clipStack.Begin(e);
  gui().clipStack.Push(e, Rect(0.0f, 0.0f, 96.0f, 64.0f), Vector2(), Vector2(), false);
  e.kind = kGuiPointerDown;
  EXPECT_EQ(gui().FilterEventForControl(3), kGuiSkip);
  EXPECT_EQ(gui().GetFilteredEventKind(e), kGuiSkip);
  e.kind = kGuiKeyDown;
  EXPECT_EQ(gui().FilterEventForControl(3), kGuiKeyDown);
  e.kind = kGuiPointerDrag;
  EXPECT_EQ(gui().FilterEventForControl(3), kGuiPointerDrag);
}

// In the recorded strings 4 is key down, 7 paint and 8 arrange. plain was added last yet comes
// first in both passes, and it has no entry with 8 because it takes no layout.
TEST_F(GuiPass, ABehaviourOutsideLayoutIsCalledFirstForEveryKindAndNeverForArrange) {
  std::vector<std::string> order;
  TestCaller layout{"layout"}, plain{"plain"};
  layout.order = plain.order = &order;
  plain.takesLayout = false;
  Add(layout);
  Add(plain);
  input().PostEvent(MakeEvent(kGuiKeyDown));
  input().ProcessQueuedEvents();
  input().Paint();
  EXPECT_EQ(order, (std::vector<std::string>{"plain:4", "layout:8", "layout:4", "plain:7", "layout:8", "layout:7"}));
  for (const Seen& s : plain.seen) EXPECT_EQ(s.layoutFlag, 0);
}

// Depths 2, 0, 2, -1 sort to d, b, a, c; a and c tie, and a stays ahead because it was added
// first. Events go to the lowest depth first and paint runs the other way, so d is drawn last,
// over the others.
TEST_F(GuiPass, CallersAreSortedByDepthStablyAndPaintRunsFromTheTop) {
  std::vector<std::string> order;
  TestCaller a{"a", 2}, b{"b", 0}, c{"c", 2}, d{"d", -1};
  for (TestCaller* t : {&a, &b, &c, &d}) {
    t->order = &order;
    Add(*t);
  }
  input().PostEvent(MakeEvent(kGuiKeyUp));
  input().ProcessQueuedEvents();
  std::vector<std::string> names;
  for (const GuiCallerNode& node : input().callers) names.push_back(static_cast<TestCaller*>(node.source.object)->name);
  EXPECT_EQ(names, (std::vector<std::string>{"d", "b", "a", "c"}));
  // The first four entries are the arrange calls, one per caller, in which the depths are set.
  EXPECT_EQ(std::vector<std::string>(order.begin() + 4, order.end()),
            (std::vector<std::string>{"d:5", "b:5", "a:5", "c:5"}));
  order.clear();
  input().Paint();
  EXPECT_EQ(std::vector<std::string>(order.begin() + 4, order.end()),
            (std::vector<std::string>{"c:7", "a:7", "b:7", "d:7"}));
}

// a has the lower depth and is asked first. It uses just the key press, so the arrange calls run
// as usual and are all that b sees.
TEST_F(GuiPass, DispatchStopsAtTheFirstCallerThatUsesTheEvent) {
  TestCaller a{"a", 0}, b{"b", 1};
  a.controls = [](GuiState& g) {
    if (g.CurrentEvent().kind == kGuiKeyDown) g.CurrentEvent().kind = kGuiConsumed;
  };
  Add(a);
  Add(b);
  input().PostEvent(MakeEvent(kGuiKeyDown));
  input().ProcessQueuedEvents();
  EXPECT_EQ(b.Kinds(), (std::vector<uint32_t>{kGuiArrange}));
}

// A press that no control uses clears the focus when there is a caller to offer it to; with no
// callers, 12 stays.
TEST_F(GuiPass, WithoutBehavioursAPassChangesOnlyGuiHasMouse) {
  input().guiHasMouse = 1;
  input().saved.focusControl = 12;
  input().PostEvent(MakeEvent(kGuiPointerDown, Vector2(3.0f, 4.0f)));
  input().ProcessQueuedEvents();
  input().Paint();
  EXPECT_EQ(input().guiHasMouse, 0);
  EXPECT_EQ(input().saved.focusControl, 12);
  EXPECT_TRUE(input().callers.empty());
}

// a was added first and removes b in its arrange call, while the pass is still going through the
// callers. The removal runs again in a's paint call, when b is already gone.
TEST_F(GuiPass, ACallerRemovedDuringThePassIsNotCalledAgain) {
  TestCaller a{"a"}, b{"b"};
  a.controls = [&](GuiState&) { input().RemoveBehaviour(&b); };
  Add(a);
  Add(b);
  input().Paint();
  EXPECT_TRUE(b.seen.empty());
  EXPECT_EQ(input().BehaviourCount(), 1u);
}

TEST_F(GuiPass, NamedControlsFocusByNameAndReportTheFocusedName) {
  TestCaller a{"a"};
  std::vector<int32_t> ids;
  a.controls = [&](GuiState& g) {
    ids.clear();
    g.NameNextControl("first");
    ids.push_back(g.AllocateControlId(1, kGuiFocusKeyboard));
    g.NameNextControl("second");
    g.AllocateControlId(2, kGuiFocusPassive);  // passive: keeps the name pending
    ids.push_back(g.AllocateControlId(3, kGuiFocusKeyboard));
  };
  Add(a);
  input().Paint();
  GuiState& g = gui();
  // After the pass the names lie in the saved record, so the test moves them to the GUI state by
  // hand and back at the end. The pointer is cleared on the side it leaves, so it has one holder
  // at a time.
  g.namedControls = input().saved.namedControls;
  input().saved.namedControls = nullptr;
  g.FocusNamedControl("second");
  EXPECT_EQ(g.focusControl, ids[1]);
  EXPECT_EQ(g.GetFocusedControlName(), "second");
  g.FocusNamedControl("first");
  EXPECT_EQ(g.focusControl, ids[0]);
  EXPECT_EQ(GetFocusedWindow(g), -1);
  g.FocusNamedControl("missing");
  EXPECT_EQ(g.focusControl, 0);
  EXPECT_EQ(g.GetFocusedControlName(), "");
  input().saved.namedControls = g.namedControls;
  g.namedControls = nullptr;
}

TEST_F(GuiPass, ALockedCursorPutsTheMouseOffScreen) {
  GuiPassHooks hooks;
  hooks.cursorLocked = [] { return true; };
  SetGuiPassHooks(hooks);
  TestCaller a{"a"};
  Add(a);
  input().PostEvent(MakeEvent(kGuiPointerDown, Vector2(10.0f, 10.0f)));
  input().ProcessQueuedEvents();
  // Entry 0 is the arrange call and entry 1 the press, whose posted (10, 10) has been replaced by
  // the fixed position.
  ASSERT_EQ(a.seen.size(), 2u);
  EXPECT_EQ(a.seen[1].position.x, kGuiLockedCursorPosition.x);
  EXPECT_EQ(a.seen[1].position.y, kGuiLockedCursorPosition.y);
}

TEST_F(GuiPass, AScriptOwnedCurrentEventThatGoesAwayFallsBackToTheOwnRecord) {
  auto scriptEvent = std::make_unique<GuiEvent>();
  scriptEvent->kind = kGuiKeyUp;
  gui().SetCurrentEventPointer(scriptEvent.get());
  EXPECT_EQ(gui().CurrentEvent().kind, kGuiKeyUp);
  // Has to come before the record is freed: the GUI state holds its plain address and would go on
  // reading it.
  gui().ForgetCurrentEventPointer(scriptEvent.get());
  scriptEvent.reset();
  EXPECT_TRUE(gui().IsCurrentEventOwn());
  TestCaller a{"a"};
  Add(a);
  input().Paint();
  EXPECT_EQ(a.Kinds(), (std::vector<uint32_t>{kGuiArrange, kGuiPaint}));
}

// The fields are given other values first, so the checks show that BeginGuiCall wrote them. No
// control asks for an id here, so the name is still pending when EndGuiCall drops it.
TEST_F(GuiPass, CallFramingResetsPerCallStateAndFreesTheTexts) {
  GuiControlIdList list;
  list.tabState = 3;
  list.cursor = 5;
  gui().tint = ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f);
  gui().enabled = 0;
  gui().changed = 1;
  gui().BeginGuiCall(&list);
  EXPECT_EQ(gui().enabled, 1);
  EXPECT_EQ(gui().changed, 0);
  EXPECT_EQ(gui().depth, 1);
  EXPECT_EQ(gui().tint.r, 1.0f);
  EXPECT_EQ(list.tabState, 1);
  EXPECT_EQ(list.cursor, 0u);
  EXPECT_EQ(gui().guiCallDepth, 1);
  gui().SetMouseTooltip(u"tip");
  gui().NameNextControl("x");
  gui().EndGuiCall();
  EXPECT_EQ(gui().mouseTooltip, nullptr);
  EXPECT_EQ(gui().nextControlName, nullptr);
  EXPECT_EQ(gui().idList, nullptr);
  EXPECT_EQ(gui().guiCallDepth, 0);
}

}  // namespace
}  // namespace orrery::gui_state_tests
