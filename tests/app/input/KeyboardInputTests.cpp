#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <vector>

#include "app/input/KeyboardInput.h"

using namespace orrery;

namespace {

SDL_KeyboardEvent KeyEvent(SDL_Keycode key, bool pressed, SDL_Scancode scanCode = SDL_SCANCODE_UNKNOWN) {
  SDL_KeyboardEvent event{};
  event.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
  event.state = pressed ? SDL_PRESSED : SDL_RELEASED;
  event.keysym.sym = key;
  event.keysym.scancode = scanCode;
  return event;
}

std::vector<std::pair<int32_t, bool>> Translate(const SDL_KeyboardEvent& event) {
  std::vector<KeyTransition> transitions;
  TranslateKeyMessage(event, transitions);
  std::vector<std::pair<int32_t, bool>> out;
  for (const KeyTransition& t : transitions) out.emplace_back(t.keyCode, t.pressed);
  return out;
}

}  // namespace

TEST(KeyboardInput, KeysMapToThePlayersKeyCodes) {
  struct Case {
    SDL_Keycode key;
    int32_t keyCode;
  };
  for (const Case& c : {Case{SDLK_a, 97}, Case{SDLK_z, 122}, Case{SDLK_0, 48}, Case{SDLK_BACKSPACE, 8},
                        Case{SDLK_RETURN, 13}, Case{SDLK_ESCAPE, 27}, Case{SDLK_DELETE, 127}, Case{SDLK_PAUSE, 19},
                        Case{SDLK_SEMICOLON, 59}, Case{SDLK_BACKQUOTE, 96}, Case{SDLK_QUOTE, 39},
                        Case{SDLK_KP_0, 256}, Case{SDLK_KP_9, 265}, Case{SDLK_KP_PERIOD, 266},
                        Case{SDLK_KP_ENTER, 271}, Case{SDLK_UP, 273}, Case{SDLK_PAGEDOWN, 281}, Case{SDLK_F1, 282},
                        Case{SDLK_F15, 296}, Case{SDLK_NUMLOCKCLEAR, 300}, Case{SDLK_CAPSLOCK, 301},
                        Case{SDLK_RSHIFT, 303}, Case{SDLK_LSHIFT, 304}, Case{SDLK_RCTRL, 305}, Case{SDLK_LCTRL, 306},
                        Case{SDLK_LALT, 308}, Case{SDLK_RGUI, 309}, Case{SDLK_LGUI, 310}, Case{SDLK_MODE, 313},
                        Case{SDLK_PRINTSCREEN, 317}, Case{SDLK_APPLICATION, 319}, Case{SDLK_F16, 0},
                        Case{SDLK_UNKNOWN, 0}, Case{0xE9, 0}, Case{'A', 0}}) {
    EXPECT_EQ(VirtualKeyToKeyCode(c.key), c.keyCode) << c.key;
  }
}

TEST(KeyboardInput, LayoutKeysWithoutAKeyCodeFallBackToTheirPosition) {
  EXPECT_EQ(KeyCodeForKey(0xE9, SDL_SCANCODE_2), '2');  // é on the digit row of a French keyboard
  EXPECT_EQ(KeyCodeForKey(0xDF, SDL_SCANCODE_MINUS), '-');
  EXPECT_EQ(KeyCodeForKey(SDLK_a, SDL_SCANCODE_Q), 'a');  // a key code wins over the position
  EXPECT_EQ(KeyCodeForKey(0xF6, SDL_SCANCODE_UNKNOWN), 0);
}

TEST(KeyboardInput, RightAltGivesAltGraphThenRightAlt) {
  using Pairs = std::vector<std::pair<int32_t, bool>>;
  EXPECT_EQ(Translate(KeyEvent(SDLK_RALT, true)), (Pairs{{313, true}, {307, true}}));
  EXPECT_EQ(Translate(KeyEvent(SDLK_RALT, false)), (Pairs{{313, false}, {307, false}}));
  EXPECT_EQ(Translate(KeyEvent(SDLK_LCTRL, false)), (Pairs{{306, false}}));
  EXPECT_EQ(Translate(KeyEvent(SDLK_LSHIFT, true)), (Pairs{{304, true}}));
  EXPECT_EQ(Translate(KeyEvent(SDLK_RSHIFT, true)), (Pairs{{303, true}}));
  EXPECT_EQ(Translate(KeyEvent(SDLK_MODE, true)), (Pairs{{313, true}}));
  EXPECT_EQ(Translate(KeyEvent(SDLK_KP_ENTER, true)), (Pairs{{271, true}}));
  EXPECT_TRUE(Translate(KeyEvent(SDLK_F20, true)).empty());
}
