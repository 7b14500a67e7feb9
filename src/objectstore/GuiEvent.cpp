/*
 * Manages the one block of memory an event owns, its text, while the other fields are copied as
 * plain values. Allocation and release go through DuplicateText and FreeText, which must use the
 * same label.
 */
#include "objectstore/GuiEvent.h"

#include <cstring>

#include "core/memory/MemoryManager.h"

namespace orrery {

namespace {

constexpr AllocationLabel kLabelGuiEventText = kLabelString;

char* DuplicateText(const char* text) {
  // Null stays null, whereas an empty text still gets a block of one byte.
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  char* copy = static_cast<char*>(ORRERY_ALLOC(length + 1, kLabelGuiEventText));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace

void GuiEvent::FreeText() {
  if (eventText != nullptr) ORRERY_FREE(eventText, kLabelGuiEventText);
  // Cleared so that a later Init or the destructor does not free the block twice.
  eventText = nullptr;
}

void GuiEvent::Init() {
  FreeText();
  kind = kGuiEventKindSkip;
  pointerPosition = Vector2();
  pointerDelta = Vector2();
  button = 0;
  modifiers = 0;
  pressure = 0.0f;
  clickCount = 0;
  character = 0;
  keyCode = 0;
}

void GuiEvent::CopyConstruct(const GuiEvent& other) {
  kind = other.kind;
  pointerPosition = other.pointerPosition;
  pointerDelta = other.pointerDelta;
  button = other.button;
  modifiers = other.modifiers;
  pressure = other.pressure;
  clickCount = other.clickCount;
  character = other.character;
  keyCode = other.keyCode;
  eventText = DuplicateText(other.eventText);
}

GuiEvent& GuiEvent::operator=(const GuiEvent& other) {
  // Without this test, self-assignment would free the text before copying it.
  if (this == &other) return *this;
  FreeText();
  CopyConstruct(other);
  return *this;
}

void GuiEvent::SetText(const char* text) {
  // Copied before the old text is freed, since the argument may point into it.
  char* copy = DuplicateText(text);
  FreeText();
  eventText = copy;
}

}  // namespace orrery
