/*
 * Turns SDL key events into the player's key codes. An event's SDL key code is looked up first, in
 * a 256-entry table for the low codes and in a switch for the rest; only when that gives nothing
 * does the physical position of the key decide. TranslateKeyMessage appends the outcome to the
 * caller's list, which keeps the order in which the events came.
 */
#include "app/input/KeyboardInput.h"

#include <SDL2/SDL.h>

#include <array>
#include <mutex>

namespace orrery {

namespace {

// Key codes of the SDL keys below 256 (ASCII): the printable keys and the
// few control keys.
std::array<int16_t, 256>& AsciiTable() {
  // Zero-initialised, so an entry that FillTable leaves alone reads as kKeyCodeNone.
  static std::array<int16_t, 256> table{};
  return table;
}
std::once_flag gTableFilled;

void FillTable() {
  std::array<int16_t, 256>& table = AsciiTable();
  // These SDL codes equal the player's own, so each entry maps to itself. Capitals and shifted
  // signs such as '&' stay 0, which sends them to the positional fallback in KeyCodeForKey.
  for (int code : {8, 9, 13, 27, 32, 127}) table[code] = static_cast<int16_t>(code);
  for (int code = '0'; code <= '9'; ++code) table[code] = static_cast<int16_t>(code);
  for (int code = 'a'; code <= 'z'; ++code) table[code] = static_cast<int16_t>(code);
  for (int code : {';', '=', ',', '-', '.', '/', '`', '[', '\\', ']', '\''}) table[code] = static_cast<int16_t>(code);
}

// Handles the codes outside the table. SDL builds the codes of keys without a character from the
// scan code plus a high bit, so they lie far above 255 and need a switch instead of an array.
int32_t NonAsciiKeyCode(int32_t key) {
  switch (key) {
    case SDLK_CLEAR: return 12;
    case SDLK_PAUSE: return 19;
    case SDLK_KP_EQUALS: return 272;
    case SDLK_KP_0: return 256;
    case SDLK_KP_1: return 257;
    case SDLK_KP_2: return 258;
    case SDLK_KP_3: return 259;
    case SDLK_KP_4: return 260;
    case SDLK_KP_5: return 261;
    case SDLK_KP_6: return 262;
    case SDLK_KP_7: return 263;
    case SDLK_KP_8: return 264;
    case SDLK_KP_9: return 265;
    case SDLK_KP_PERIOD: return 266;
    case SDLK_KP_DIVIDE: return 267;
    case SDLK_KP_MULTIPLY: return 268;
    case SDLK_KP_MINUS: return 269;
    case SDLK_KP_PLUS: return 270;
    case SDLK_KP_ENTER: return 271;
    case SDLK_UP: return 273;
    case SDLK_DOWN: return 274;
    case SDLK_RIGHT: return 275;
    case SDLK_LEFT: return 276;
    case SDLK_INSERT: return 277;
    case SDLK_HOME: return 278;
    case SDLK_END: return 279;
    case SDLK_PAGEUP: return 280;
    case SDLK_PAGEDOWN: return 281;
    case SDLK_F1: return 282;
    case SDLK_F2: return 283;
    case SDLK_F3: return 284;
    case SDLK_F4: return 285;
    case SDLK_F5: return 286;
    case SDLK_F6: return 287;
    case SDLK_F7: return 288;
    case SDLK_F8: return 289;
    case SDLK_F9: return 290;
    case SDLK_F10: return 291;
    case SDLK_F11: return 292;
    case SDLK_F12: return 293;
    case SDLK_F13: return 294;
    case SDLK_F14: return 295;
    case SDLK_F15: return 296;
    case SDLK_NUMLOCKCLEAR: return 300;
    case SDLK_CAPSLOCK: return 301;
    case SDLK_SCROLLLOCK: return 302;
    case SDLK_RSHIFT: return 303;
    case SDLK_LSHIFT: return 304;
    case SDLK_RCTRL: return 305;
    case SDLK_LCTRL: return 306;
    case SDLK_RALT: return 307;
    case SDLK_LALT: return 308;
    case SDLK_RGUI: return 309;
    case SDLK_LGUI: return 310;
    case SDLK_MODE: return 313;
    case SDLK_HELP: return 315;
    case SDLK_PRINTSCREEN: return 316;
    case SDLK_SYSREQ: return 317;
    case SDLK_CANCEL: return 318;  // break: the keyboards' cancel key
    // Both menu keys share one code, so the player cannot tell them apart.
    case SDLK_APPLICATION:
    case SDLK_MENU: return 319;
    case SDLK_POWER: return 320;
    case SDLK_CURRENCYUNIT: return 321;
    case SDLK_UNDO: return 322;
    default: return kKeyCodeNone;
  }
}

// The key at a place of the US layout: what a key without a key code of
// its own (a letter of a Cyrillic or Greek layout, a national character)
// counts as, so that keys bound by their letter work on every layout.
int32_t PositionalKeyCode(int32_t scanCode) {
  // SDL numbers the letter scan codes in alphabetical order, so the offset carries over:
  // SDL_SCANCODE_C is two after SDL_SCANCODE_A and gives 'a' + 2 = 'c'.
  if (scanCode >= SDL_SCANCODE_A && scanCode <= SDL_SCANCODE_Z) return 'a' + (scanCode - SDL_SCANCODE_A);
  if (scanCode >= SDL_SCANCODE_1 && scanCode <= SDL_SCANCODE_9) return '1' + (scanCode - SDL_SCANCODE_1);
  switch (scanCode) {
    // SDL places the zero key after nine, as on the keyboard row, so it needs its own case: the
    // offset rule above would give '1' + 9, which is ':'.
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_SEMICOLON: return ';';
    case SDL_SCANCODE_EQUALS: return '=';
    case SDL_SCANCODE_COMMA: return ',';
    case SDL_SCANCODE_MINUS: return '-';
    case SDL_SCANCODE_PERIOD: return '.';
    case SDL_SCANCODE_SLASH: return '/';
    case SDL_SCANCODE_GRAVE: return '`';
    case SDL_SCANCODE_LEFTBRACKET: return '[';
    // Three physical keys, two of them found on non-US keyboards, count as the backslash.
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSBACKSLASH:
    case SDL_SCANCODE_NONUSHASH: return '\\';
    case SDL_SCANCODE_RIGHTBRACKET: return ']';
    case SDL_SCANCODE_APOSTROPHE: return '\'';
    default: return kKeyCodeNone;
  }
}

}  // namespace

void InitVirtualKeyTable() { std::call_once(gTableFilled, FillTable); }

int32_t VirtualKeyToKeyCode(int32_t sdlKeyCode) {
  InitVirtualKeyTable();
  // The range test comes first because SDL codes may be negative or far beyond the array.
  if (sdlKeyCode >= 0 && sdlKeyCode < 256) return AsciiTable()[static_cast<size_t>(sdlKeyCode)];
  return NonAsciiKeyCode(sdlKeyCode);
}

// The layout's own character wins over the position. On a French layout the key that types 'q'
// gives 'q' although it sits at the US 'a', while the unshifted '1' key reports '&' (38), finds 0
// in the table and becomes '1' by its scan code.
int32_t KeyCodeForKey(int32_t sdlKeyCode, int32_t sdlScanCode) {
  int32_t keyCode = VirtualKeyToKeyCode(sdlKeyCode);
  return keyCode != kKeyCodeNone ? keyCode : PositionalKeyCode(sdlScanCode);
}

void TranslateKeyMessage(const SDL_KeyboardEvent& event, std::vector<KeyTransition>& out) {
  bool pressed = event.state == SDL_PRESSED;
  // Handled before the general lookup, which would give only the single code 307.
  if (event.keysym.sym == SDLK_RALT) {
    // Right alt doubles as alt-graph on the keyboards that have one.
    out.push_back(KeyTransition{kKeyCodeAltGraph, pressed});
    out.push_back(KeyTransition{kKeyCodeRightAlt, pressed});
    return;
  }
  int32_t keyCode = KeyCodeForKey(event.keysym.sym, event.keysym.scancode);
  // Auto-repeat events are not filtered, so a held key appends a further press for each repeat.
  if (keyCode != kKeyCodeNone) out.push_back(KeyTransition{keyCode, pressed});
}

}  // namespace orrery
