#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <set>
#include <string>
#include <vector>

#include "app/input/InputNames.h"
#include "app/input/KeyboardInput.h"

namespace keyboard_input_tests {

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
                        Case{SDLK_PRINTSCREEN, 316}, Case{SDLK_SYSREQ, 317}, Case{SDLK_APPLICATION, 319},
                        Case{SDLK_CLEAR, 12}, Case{SDLK_KP_EQUALS, 272}, Case{SDLK_HELP, 315},
                        Case{SDLK_POWER, 320}, Case{SDLK_UNDO, 322}, Case{SDLK_F16, 0},
                        Case{SDLK_UNKNOWN, 0}, Case{0xE9, 0}, Case{'A', 0}}) {
    EXPECT_EQ(VirtualKeyToKeyCode(c.key), c.keyCode) << c.key;
  }
}

TEST(KeyboardInput, LayoutKeysWithoutAKeyCodeFallBackToTheirPosition) {
  EXPECT_EQ(KeyCodeForKey(0xE9, SDL_SCANCODE_2), '2');  // é on the digit row of a French keyboard
  EXPECT_EQ(KeyCodeForKey(0xDF, SDL_SCANCODE_MINUS), '-');
  EXPECT_EQ(KeyCodeForKey(SDLK_a, SDL_SCANCODE_Q), 'a');  // a key code wins over the position
  EXPECT_EQ(KeyCodeForKey(0xF6, SDL_SCANCODE_UNKNOWN), 0);
  // Letters of non-Latin layouts: the default movement keys still move.
  struct Case {
    SDL_Keycode key;  // what the layout reports (a Unicode character)
    SDL_Scancode place;
    int32_t keyCode;
  };
  for (const Case& c : {Case{0x0444, SDL_SCANCODE_A, 'a'},   // Cyrillic ef
                        Case{0x0446, SDL_SCANCODE_W, 'w'},   // Cyrillic tse
                        Case{0x044B, SDL_SCANCODE_S, 's'},   // Cyrillic yeru
                        Case{0x0432, SDL_SCANCODE_D, 'd'},   // Cyrillic ve
                        Case{0x03C2, SDL_SCANCODE_W, 'w'},   // Greek final sigma
                        Case{0x03B1, SDL_SCANCODE_A, 'a'},   // Greek alpha
                        Case{0x05E9, SDL_SCANCODE_A, 'a'},   // Hebrew shin
                        Case{0x0444, SDL_SCANCODE_UNKNOWN, 0}}) {
    EXPECT_EQ(KeyCodeForKey(c.key, c.place), c.keyCode) << std::hex << c.key;
  }
}

// Every key the names table holds comes from some key SDL reports, except
// the mouse buttons (not keys of the keyboard) and those SDL has no key for:
// the two super keys (SDL reports them as the window keys) and compose.
TEST(KeyboardInput, EveryNamedKeyCanBeProduced) {
  // What SDL reports is a character (the ASCII ones) or a key named by its
  // place; every one of them, pressed.
  std::set<int32_t> produced;
  auto press = [&](SDL_Keycode key, SDL_Scancode place) {
    std::vector<KeyTransition> transitions;
    TranslateKeyMessage(KeyEvent(key, true, place), transitions);
    for (const KeyTransition& t : transitions) produced.insert(t.keyCode);
  };
  for (SDL_Keycode character = 0; character < 128; ++character) press(character, SDL_SCANCODE_UNKNOWN);
  for (int32_t place = 0; place < SDL_NUM_SCANCODES; ++place) {
    press(SDL_SCANCODE_TO_KEYCODE(place), static_cast<SDL_Scancode>(place));
  }
  const std::set<int32_t> withoutKey = {311, 312, 314, 323, 324, 325, 326, 327, 328, 329};
  for (const FixedKeyName& named : kNamedKeys) {
    if (withoutKey.count(named.code) != 0) continue;
    EXPECT_EQ(produced.count(named.code), 1u) << named.name << " (" << named.code << ")";
  }
  // The self-named characters that are keys of their own on a keyboard.
  for (const char character : std::string("',-./0123456789;=[\\]`abcdefghijklmnopqrstuvwxyz")) {
    EXPECT_EQ(produced.count(character), 1u) << character;
  }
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

}  // namespace keyboard_input_tests
