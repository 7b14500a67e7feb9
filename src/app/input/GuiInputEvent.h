// The immediate-mode GUI's input events (GuiEvent records), built from the window system's
// events (SDL events) for every input event the main window receives.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Vector2.h"
#include "objectstore/GuiEvent.h"

union SDL_Event;

namespace orrery {

enum GuiEventType : int32_t {
  kGuiEventMouseDown = 0,
  kGuiEventMouseUp = 1,
  kGuiEventMouseMove = 2,
  kGuiEventMouseDrag = 3,
  kGuiEventKeyDown = 4,
  kGuiEventKeyUp = 5,
  kGuiEventScrollWheel = 6,
  kGuiEventIgnore = kGuiEventKindSkip,
};

enum GuiEventModifiers : int32_t {
  kGuiModifierShift = 1,
  kGuiModifierControl = 2,
  kGuiModifierAlt = 4,
  kGuiModifierCommand = 8,
  kGuiModifierCapsLock = 0x20,
  kGuiModifierFunctionKey = 0x40,
};

// Scroll distance per wheel notch.
inline constexpr float kGuiWheelFactor = 3.0f;

// Appends the events for one window-system event: one event (possibly of
// the ignore kind) for key, mouse and wheel events; one key-down event per
// UTF-16 unit of typed text; a key-down event with the character 10 after
// return or keypad enter, and 9 after tab (unless alt is held), as those
// keys type no text of their own; nothing for other events.
void BuildGuiEventsFromWindowMessage(const SDL_Event& event, std::vector<GuiEvent>& out);

// Where the events get the pointer position and where they go. The input
// layer gives the mouse position (origin at the bottom left) and the display
// manager the display height; the GUI takes the events. Until they are
// installed, mouse events use their own position and other events (0, 0),
// and posted events go nowhere.
struct GuiInputHooks {
  Vector2 (*mousePosition)() = nullptr;
  int32_t (*displayHeight)() = nullptr;
  void (*deliver)(const GuiEvent& event) = nullptr;
};
void SetGuiInputHooks(const GuiInputHooks& hooks);

// Builds the events and hands each to the GUI.
void PostGuiInputEvent(const SDL_Event& event);

// The previous mouse event's position, from which mouse deltas are taken,
// back to (0, 0).
void ResetGuiMouseTracking();

}  // namespace orrery
