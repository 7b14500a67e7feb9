// What the GUI table's rows call beyond one field: the GUI state scripts
// reach (its absence raises), tooltips and names converted between the
// scripts' UTF-8 and the GUI's UTF-16, the window layer's entries, and the
// clipboard and cursor blink of the platform layer, which the application
// shell installs (the binding layer lies below it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "core/math/Vector2.h"
#include "core/text/LabeledString.h"
#include "gui/GuiState.h"

namespace orrery {

// The GUI state; null when the GUI does not run, after raising the
// script's EngineException.
GuiState* GuiOfScripts();

// The tooltip of the current control, else the fallback one; none when
// both are empty. `currentOnly` reads the first alone.
std::optional<std::string> GuiTooltipForScript(bool currentOnly);
void SetGuiTooltipFromScript(const LabeledString& text);

void GuiRaiseWindowForScript(int32_t id);
void GuiLowerWindowForScript(int32_t id);
void GuiFocusWindowForScript(int32_t id);
void GuiBeginWindowLayerForScript();
void GuiEndWindowLayerForScript();
Rect GuiWindowRectForScript(int32_t id);
void GuiSetWindowRectForScript(int32_t id, const Rect& rect);
Rect GuiWindowsBoundsForScript();

std::string GuiFocusedControlNameForScript();
void GuiNameNextControlForScript(const LabeledString& name);
void GuiFocusControlForScript(const LabeledString& name);

int32_t GuiControlIdForScript(int32_t hint, int32_t focusType);
int32_t GuiControlIdForRectForScript(int32_t hint, int32_t focusType, const Rect& rect);
int32_t GuiTakeNextControlIdForScript();

void GuiPushClipForScript(const Rect& rect, Vector2 scrollOffset, Vector2 renderOffset, bool resetOffset);
void GuiPopClipForScript();
void GuiReapplyClipForScript();
void GuiSetMatrixForScript(const Matrix4x4& matrix);
// The visible rectangle of the top clip in its own coordinates: the
// negated scroll and the clip's size.
Rect GuiLocalVisibleRectForScript();

// The platform layer's clipboard and cursor blink (installed by the
// application shell; without them the clipboard is empty and the blink
// rate is the platform layer's constant, passed in by the shell too).
struct GuiPlatformHooks {
  void (*setClipboardText)(std::string_view text) = nullptr;
  LabeledString (*getClipboardText)() = nullptr;
  // Cursor blinks per second.
  float (*cursorBlinkRate)() = nullptr;
};
void SetGuiPlatformHooks(const GuiPlatformHooks& hooks);
LabeledString GuiClipboardTextForScript();
void GuiSetClipboardTextForScript(const LabeledString& text);
float GuiCursorBlinkRateForScript();

}  // namespace orrery
