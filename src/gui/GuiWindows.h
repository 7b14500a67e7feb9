// The GUI's window layer: movable rectangles with a title, a background
// style and a window function of their own, which the GUI calls like a
// small GUI caller. Script GUI code registers its windows anew on every
// event; the layer keeps them between events in a list ordered by depth
// (index 0 is the front), hands each event to the focused window or the
// window under the mouse before the ordinary callers, lays every window out
// and retires the ones nobody registered on Arrange, and draws them back to
// front on Paint.
//
// The window function, its extra object and the style are script objects:
// the layer holds them as opaque handles that the script side took, and
// gives each back through GuiWindowHooks (call, style lookup, release), so
// the layer itself never touches a script object.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/math/Color.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "gui/GuiState.h"
#include "gui/GuiStyle.h"

namespace orrery {

// A handle the script side took on one of its objects; 0 is none.
using GuiScriptHandle = uint64_t;

struct GuiWindow {
  int32_t id = 0;
  GuiControlIdList idList;
  Rect rect;
  // -1 for a new window, else its position after the last sort.
  int32_t depth = -1;
  std::u16string title;
  std::u16string titleTooltip;
  ObjectRef titleImage;
  uint8_t usedThisFrame = 0;
  // A drag or a script moved the window: the next registration keeps the
  // stored rectangle (once).
  uint8_t rectOverridden = 0;
  uint8_t scriptFlag = 0;
  GuiScriptHandle function = 0;
  GuiScriptHandle userObject = 0;
  GuiScriptHandle style = 0;
  ColorRGBA tint{1.0f, 1.0f, 1.0f, 1.0f};
  ColorRGBA backgroundTint{1.0f, 1.0f, 1.0f, 1.0f};
  ColorRGBA contentTint{1.0f, 1.0f, 1.0f, 1.0f};
  Matrix4x4 matrix;
  uint8_t enabled = 1;
};

struct GuiWindowList {
  GuiWindowList() = default;
  ~GuiWindowList();
  GuiWindowList(const GuiWindowList&) = delete;
  GuiWindowList& operator=(const GuiWindowList&) = delete;

  GuiWindow* Find(int32_t id) const;

  // Ascending depth: index 0 is the front.
  std::vector<std::unique_ptr<GuiWindow>> windows;
  int32_t focusedWindowId = -1;
  uint8_t needsSort = 0;
  // The window whose function runs; null outside.
  GuiWindow* currentWindow = nullptr;
};

// One call of a window function, as the script side's dispatcher gets it.
struct GuiWindowCall {
  GuiScriptHandle function = 0;
  int32_t id = 0;
  GuiScriptHandle userObject = 0;
  int32_t scriptFlag = 0;
  float width = 0.0f;
  float height = 0.0f;
  GuiScriptHandle style = 0;
};

// What the layer asks of the script side; empty entries do nothing (no
// window function runs, no background is drawn, handles are dropped).
struct GuiWindowHooks {
  void (*callWindowFunction)(const GuiWindowCall& call) = nullptr;
  // The native style behind a script style handle; null when it does not
  // resolve.
  const GuiStyle* (*resolveStyle)(GuiScriptHandle style) = nullptr;
  void (*releaseHandle)(GuiScriptHandle handle) = nullptr;
};
void SetGuiWindowHooks(const GuiWindowHooks& hooks);
const GuiWindowHooks& GetGuiWindowHooks();

// Finds or creates window `id` and returns the rectangle it will use (the
// stored one after a drag or SetWindowRect, else `rect`). The window takes
// over the three handles and releases the ones it held.
Rect RegisterWindow(GuiState& gui, int32_t id, const Rect& rect, GuiScriptHandle function,
                    const ControlContent& title, GuiScriptHandle style, GuiScriptHandle userObject,
                    uint8_t scriptFlag);
// Inside a window function: `rect` (window coordinates) drags the window.
void WindowDragArea(GuiState& gui, const Rect& rect);
void RaiseWindow(GuiState& gui, int32_t id);
void LowerWindow(GuiState& gui, int32_t id);
// -1 clears the window focus.
void SetFocusedWindow(GuiState& gui, int32_t id);
// -1 without a list.
int32_t GetFocusedWindow(const GuiState& gui);
Rect GetWindowRect(const GuiState& gui, int32_t id);
void SetWindowRect(GuiState& gui, int32_t id, const Rect& rect);
Rect GetWindowsBoundingRect(const GuiState& gui);

// The window layer for the current event.
void BeginWindows(GuiState& gui, bool resetClip);
void EndWindows(GuiState& gui);
// Releases every handle the windows hold (the next registration takes
// new ones).
void ReleaseWindowHandles(GuiWindowList* list);

}  // namespace orrery
