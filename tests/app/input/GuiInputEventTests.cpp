/*
 * Feeds hand-built SDL events to the GUI event conversion and checks the GuiEvent records that
 * come out. The builders fill just the fields the checks need, and Build returns what one event
 * was turned into. The conversion remembers the pointer position from one call to the next, so the
 * order of Build calls within a test matters, and the fixture resets that memory around each test.
 * The last test goes through PostGuiInputEvent instead, with hooks standing in for the input layer
 * and the GUI.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <vector>

#include "app/input/GuiInputEvent.h"

namespace gui_input_event_tests {

using namespace orrery;

namespace {

// The list starts empty, so its size is the number of GUI events this one window event gave.
std::vector<GuiEvent> Build(const SDL_Event& event) {
  std::vector<GuiEvent> out;
  BuildGuiEventsFromWindowMessage(event, out);
  return out;
}

// `buttons` is SDL's mask of held buttons, not a button number. The event's own relative movement
// stays zero, so an expected delta can come only from the tracked position.
SDL_Event Motion(int x, int y, uint32_t buttons) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.x = x;
  event.motion.y = y;
  event.motion.state = buttons;
  return event;
}

// The state field stays zero for presses too; the event type alone tells a press from a release.
SDL_Event Button(bool down, uint8_t button, uint8_t clicks, int x, int y) {
  SDL_Event event{};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.button = button;
  event.button.clicks = clicks;
  event.button.x = x;
  event.button.y = y;
  return event;
}

SDL_Event Key(bool down, SDL_Keycode key, uint16_t mod = KMOD_NONE) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.sym = key;
  event.key.keysym.mod = mod;
  return event;
}

SDL_Event Text(const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  // The event was zeroed and the last byte is left out of the copy, so the text stays terminated;
  // longer text would be cut off.
  std::strncpy(event.text.text, text, sizeof(event.text.text) - 1);
  return event;
}

class GuiInputEventTest : public ::testing::Test {
 protected:
  // The tracked position outlives the fixture. Without the reset, a test's first move would
  // measure its delta from wherever the test before it left the pointer.
  void SetUp() override { ResetGuiMouseTracking(); }
  void TearDown() override {
    // Puts default hooks back, so that later tests do not read the fake position or deliver into
    // gDelivered.
    SetGuiInputHooks(GuiInputHooks());
    ResetGuiMouseTracking();
  }
};

// Lives outside the test because the delivery hook is a lambda without captures; it keeps its
// contents until cleared.
std::vector<GuiEvent> gDelivered;

}  // namespace

TEST_F(GuiInputEventTest, MouseMovesCarryTheirDeltaAndAMoveWithoutMovementIsIgnored) {
  std::vector<GuiEvent> events = Build(Motion(10, 20, 0));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, kGuiEventMouseMove);
  EXPECT_EQ(events[0].pointerPosition, Vector2(10, 20));
  EXPECT_EQ(events[0].pointerDelta, Vector2(10, 20));
  EXPECT_EQ(events[0].pressure, 1.0f);
  // A move to the same point still gives one event, of the ignore kind, rather than an empty list.
  EXPECT_EQ(Build(Motion(10, 20, 0))[0].kind, kGuiEventIgnore);
  // With right (1) and middle (2) both held the drag reports button 3. The delta is (13 - 10, 16 -
  // 20) = (3, -4).
  events = Build(Motion(13, 16, SDL_BUTTON_RMASK | SDL_BUTTON_MMASK));
  EXPECT_EQ(events[0].kind, kGuiEventMouseDrag);
  EXPECT_EQ(events[0].button, 3);
  EXPECT_EQ(events[0].pointerDelta, Vector2(3, -4));
  EXPECT_EQ(Build(Motion(14, 16, SDL_BUTTON_LMASK))[0].button, 0);
}

TEST_F(GuiInputEventTest, ButtonsGiveClickCountsAndEverySecondClickIsADoubleClick) {
  struct Case {
    bool down;
    uint8_t button;
    uint8_t clicks;
    int32_t type;
    int32_t index;
    int32_t clickCount;
  };
  // Odd click counts on a press become 1 and even ones 2, so a third click starts over and a
  // fourth is a double click again. A release reports 1 even when SDL counted 2, and an extra
  // button gives an ignored event.
  for (const Case& c : {Case{true, SDL_BUTTON_LEFT, 1, kGuiEventMouseDown, 0, 1},
                        Case{true, SDL_BUTTON_RIGHT, 2, kGuiEventMouseDown, 1, 2},
                        Case{true, SDL_BUTTON_MIDDLE, 3, kGuiEventMouseDown, 2, 1},
                        Case{true, SDL_BUTTON_LEFT, 4, kGuiEventMouseDown, 0, 2},
                        Case{false, SDL_BUTTON_LEFT, 2, kGuiEventMouseUp, 0, 1},
                        Case{true, SDL_BUTTON_X1, 1, kGuiEventIgnore, 0, 0}}) {
    std::vector<GuiEvent> events = Build(Button(c.down, c.button, c.clicks, 5, 5));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, c.type);
    EXPECT_EQ(events[0].button, c.index);
    EXPECT_EQ(events[0].clickCount, c.clickCount);
  }
}

TEST_F(GuiInputEventTest, WheelsCarryOnlyTheirScrollAmount) {
  // Called for its side effect: the wheel event built below has no position, so the expected (50,
  // 60) is the tracked one.
  Build(Motion(50, 60, 0));
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 1;
  std::vector<GuiEvent> events = Build(wheel);
  EXPECT_EQ(events[0].kind, kGuiEventScrollWheel);
  EXPECT_EQ(events[0].pointerDelta, Vector2(0, -kGuiWheelFactor));
  EXPECT_EQ(events[0].pointerPosition, Vector2(50, 60));
  wheel.wheel.y = 0;
  wheel.wheel.x = -2;
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  EXPECT_EQ(Build(wheel)[0].pointerDelta, Vector2(2 * kGuiWheelFactor, 0));
  EXPECT_EQ(Build(Motion(51, 60, 0))[0].pointerDelta, Vector2(1, 0));  // the wheel did not move the tracked position
}

TEST_F(GuiInputEventTest, KeysCarryTheirKeyCodeAndTheFunctionKeyModifier) {
  // Left shift and right control are mixed to show that either side of the keyboard sets the plain
  // modifier. The character stays 0 because letters arrive as separate text events.
  std::vector<GuiEvent> events = Build(Key(true, SDLK_a, KMOD_LSHIFT | KMOD_RCTRL));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, kGuiEventKeyDown);
  EXPECT_EQ(events[0].keyCode, 97);
  EXPECT_EQ(events[0].modifiers, kGuiModifierShift | kGuiModifierControl);
  EXPECT_EQ(events[0].pressure, 0.0f);
  EXPECT_EQ(events[0].character, 0);

  struct Case {
    SDL_Keycode key;
    bool function;
  };
  for (const Case& c : {Case{SDLK_BACKSPACE, true}, Case{SDLK_F1, true}, Case{SDLK_LEFT, true},
                        Case{SDLK_DELETE, true}, Case{SDLK_LSHIFT, true}, Case{SDLK_ESCAPE, false},
                        Case{SDLK_KP_5, false}, Case{SDLK_1, false}}) {
    // No modifier is passed in, so the function-key bit can come only from the key itself, even
    // for the shift key.
    events = Build(Key(false, c.key));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, kGuiEventKeyUp);
    EXPECT_EQ((events[0].modifiers & kGuiModifierFunctionKey) != 0, c.function) << c.key;
  }
  EXPECT_EQ(Build(Key(true, SDLK_F20))[0].kind, kGuiEventIgnore);
}

TEST_F(GuiInputEventTest, ReturnAndTabAlsoTypeTheirCharacters) {
  std::vector<GuiEvent> events = Build(Key(true, SDLK_RETURN));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].keyCode, 13);
  EXPECT_EQ(events[1].kind, kGuiEventKeyDown);
  EXPECT_EQ(events[1].character, 10);  // carriage return is delivered as line feed
  EXPECT_EQ(events[1].keyCode, 0);
  events = Build(Key(true, SDLK_TAB));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].character, 9);
  // Alt held, a release, or a key such as Escape leaves just the key event, without a second one
  // for a character.
  EXPECT_EQ(Build(Key(true, SDLK_TAB, KMOD_LALT)).size(), 1u);
  EXPECT_EQ(Build(Key(false, SDLK_RETURN)).size(), 1u);
  EXPECT_EQ(Build(Key(true, SDLK_ESCAPE)).size(), 1u);
}

TEST_F(GuiInputEventTest, TypedTextGivesOneEventPerUtf16UnitAndControlCharactersAreIgnored) {
  // Seven UTF-8 bytes become four units: one for the letter, one for U+00E9 and a surrogate pair
  // for U+1F600, which lies beyond 16 bits.
  std::vector<GuiEvent> events = Build(Text("a\xC3\xA9\xF0\x9F\x98\x80"));  // a, e-acute, an emoji
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].character, 'a');
  EXPECT_EQ(events[1].character, 0xE9);
  EXPECT_EQ(events[2].character, 0xD83D);
  EXPECT_EQ(events[3].character, 0xDE00);
  for (const GuiEvent& event : events) EXPECT_EQ(event.kind, kGuiEventKeyDown);
  // Ignored characters keep their place in the list, so the line feed, which does count as typed,
  // is the fourth event.
  events = Build(Text("\x01\x1B\x7F\n"));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, kGuiEventIgnore);
  EXPECT_EQ(events[1].kind, kGuiEventIgnore);
  EXPECT_EQ(events[2].kind, kGuiEventIgnore);
  EXPECT_EQ(events[3].kind, kGuiEventKeyDown);
}

TEST_F(GuiInputEventTest, PositionComesFromTheInputLayerAndEventsGoToTheGui) {
  GuiInputHooks hooks;
  hooks.mousePosition = [] { return Vector2(10, 30); };
  hooks.displayHeight = [] { return int32_t{100}; };
  hooks.deliver = [](const GuiEvent& event) { gDelivered.push_back(event); };
  SetGuiInputHooks(hooks);
  gDelivered.clear();
  PostGuiInputEvent(Key(true, SDLK_RETURN));
  ASSERT_EQ(gDelivered.size(), 2u);
  // Row 30 from the bottom of 100 rows is row 69 from the top.
  EXPECT_EQ(gDelivered[0].pointerPosition, Vector2(10, 69));
  // The event's own (0, 0) gives way to the hook's position. The delta is the full (10, 69)
  // because the key events before it left the tracked position at the origin.
  PostGuiInputEvent(Motion(0, 0, 0));
  ASSERT_EQ(gDelivered.size(), 3u);
  EXPECT_EQ(gDelivered[2].pointerPosition, Vector2(10, 69));
  EXPECT_EQ(gDelivered[2].pointerDelta, Vector2(10, 69));
  // A window event has no GUI counterpart here, so the count stays at three.
  SDL_Event other{};
  other.type = SDL_WINDOWEVENT;
  PostGuiInputEvent(other);
  EXPECT_EQ(gDelivered.size(), 3u);
}

}  // namespace gui_input_event_tests
