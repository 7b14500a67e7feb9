// The GUI's input event record: nine numeric words, two 16-bit values and
// an owned zero-terminated text (null in every event the system makes).
// Copies duplicate the text, so every event owns its own.
#pragma once

#include <cstdint>

#include "core/math/Vector2.h"

namespace orrery {

// The event kind that nothing reacts to.
inline constexpr uint32_t kGuiEventKindSkip = 11;

struct GuiEvent {
  uint32_t kind = kGuiEventKindSkip;
  Vector2 pointerPosition;
  Vector2 pointerDelta;
  int32_t button = 0;
  uint32_t modifiers = 0;
  float pressure = 0.0f;
  int32_t clickCount = 0;
  uint16_t character = 0;
  int16_t keyCode = 0;
  char* eventText = nullptr;

  GuiEvent() = default;
  GuiEvent(const GuiEvent& other) { CopyConstruct(other); }
  GuiEvent& operator=(const GuiEvent& other);
  ~GuiEvent() { FreeText(); }

  // Kind 11 and every other field 0, without text (the text is freed).
  void Init();
  // Copies the numbers and duplicates the text into a new block (assumes no
  // text of its own).
  void CopyConstruct(const GuiEvent& other);
  // Replaces the text with a copy of `text` (null clears it).
  void SetText(const char* text);

 private:
  void FreeText();
};

}  // namespace orrery
