// The keyboard side of input: the table from the window system's key codes
// (SDL key codes) to the player's own key codes, and the translation of key
// events into (key code, pressed) pairs for the platform input devices.
//
// The player's key codes: printable keys use their lower-case ASCII code;
// 8 backspace, 9 tab, 13 return, 19 pause, 27 escape, 32 space, 127 delete;
// 256-265 keypad 0-9, 266 keypad period, 267 divide, 268 multiply, 269
// minus, 270 plus, 271 keypad enter; 273 up, 274 down, 275 right, 276 left,
// 277 insert, 278 home, 279 end, 280 page up, 281 page down; 282-296 F1-F15;
// 300 num lock, 301 caps lock, 302 scroll lock, 303 right shift, 304 left
// shift, 305 right control, 306 left control, 307 right alt, 308 left alt,
// 309 right super, 310 left super, 313 alt-graph, 317 print screen, 319 menu.
#pragma once

#include <cstdint>
#include <vector>

struct SDL_KeyboardEvent;

namespace orrery {

inline constexpr int32_t kKeyCodeNone = 0;
inline constexpr int32_t kKeyCodeAltGraph = 313;
inline constexpr int32_t kKeyCodeRightAlt = 307;

// Fills the table once per process; later calls do nothing. Every lookup
// fills it on first use as well.
void InitVirtualKeyTable();

// The player's key code for an SDL key code; 0 when the key has none.
int32_t VirtualKeyToKeyCode(int32_t sdlKeyCode);

// As VirtualKeyToKeyCode, falling back to the key's position (SDL scan code)
// for the digit row and the punctuation keys, whose key codes follow the
// keyboard layout.
int32_t KeyCodeForKey(int32_t sdlKeyCode, int32_t sdlScanCode);

struct KeyTransition {
  int32_t keyCode = kKeyCodeNone;
  bool pressed = false;
};

// Appends the key event's pairs: one per key, except right alt, which gives
// alt-graph (313) first and then right alt (307). Keys without a key code
// give nothing.
void TranslateKeyMessage(const SDL_KeyboardEvent& event, std::vector<KeyTransition>& out);

}  // namespace orrery
