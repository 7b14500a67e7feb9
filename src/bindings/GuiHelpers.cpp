#include "bindings/GuiHelpers.h"

#include "core/text/UnicodeConversion.h"
#include "gui/GuiWindows.h"
#include "script/ScriptExceptions.h"

namespace orrery {

namespace {

GuiPlatformHooks gPlatform;

// Without the shell's hook (tests of the binding layer alone) the blink
// rate is that of a 530 ms blink time, the platform layer's value.
constexpr float kFallbackCursorBlinkRate = 1000.0f / 530.0f;

std::string Utf8Of(const std::u16string& text) {
  LabeledString out;
  WideToUtf8(text, out);
  return std::string(out.View());
}

}  // namespace

GuiState* GuiOfScripts() {
  GuiState* gui = GetGuiState();
  if (gui == nullptr) RaiseEngineScriptException("The GUI is not running.");
  return gui;
}

std::optional<std::string> GuiTooltipForScript(bool currentOnly) {
  GuiState* gui = GuiOfScripts();
  if (gui == nullptr) return std::nullopt;
  if (gui->mouseTooltip != nullptr && !gui->mouseTooltip->empty()) return Utf8Of(*gui->mouseTooltip);
  if (!currentOnly && gui->keyboardTooltip != nullptr && !gui->keyboardTooltip->empty()) {
    return Utf8Of(*gui->keyboardTooltip);
  }
  return std::nullopt;
}

void SetGuiTooltipFromScript(const LabeledString& text) {
  GuiState* gui = GuiOfScripts();
  if (gui == nullptr) return;
  std::u16string wide;
  Utf8ToWide(text.View(), wide);
  gui->SetMouseTooltip(wide);
  gui->SetKeyboardTooltip(wide);
}

void GuiRaiseWindowForScript(int32_t id) {
  if (GuiState* gui = GuiOfScripts()) RaiseWindow(*gui, id);
}
void GuiLowerWindowForScript(int32_t id) {
  if (GuiState* gui = GuiOfScripts()) LowerWindow(*gui, id);
}
void GuiFocusWindowForScript(int32_t id) {
  if (GuiState* gui = GuiOfScripts()) SetFocusedWindow(*gui, id);
}
void GuiBeginWindowLayerForScript() {
  if (GuiState* gui = GuiOfScripts()) BeginWindows(*gui, false);
}
void GuiEndWindowLayerForScript() {
  if (GuiState* gui = GuiOfScripts()) EndWindows(*gui);
}
Rect GuiWindowRectForScript(int32_t id) {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr ? GetWindowRect(*gui, id) : Rect();
}
void GuiSetWindowRectForScript(int32_t id, const Rect& rect) {
  if (GuiState* gui = GuiOfScripts()) SetWindowRect(*gui, id, rect);
}
Rect GuiWindowsBoundsForScript() {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr ? GetWindowsBoundingRect(*gui) : Rect();
}

std::string GuiFocusedControlNameForScript() {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr ? gui->GetFocusedControlName() : std::string();
}
void GuiNameNextControlForScript(const LabeledString& name) {
  if (GuiState* gui = GuiOfScripts()) gui->NameNextControl(std::string(name.View()));
}
void GuiFocusControlForScript(const LabeledString& name) {
  if (GuiState* gui = GuiOfScripts()) gui->FocusNamedControl(std::string(name.View()));
}

int32_t GuiControlIdForScript(int32_t hint, int32_t focusType) {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr ? gui->AllocateControlId(hint, focusType) : 0;
}
int32_t GuiControlIdForRectForScript(int32_t hint, int32_t focusType, const Rect& rect) {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr ? gui->AllocateControlId(hint, focusType, rect) : 0;
}
int32_t GuiTakeNextControlIdForScript() {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr ? gui->idCounter->nextId++ : 0;
}

void GuiPushClipForScript(const Rect& rect, Vector2 scrollOffset, Vector2 renderOffset, bool resetOffset) {
  if (GuiState* gui = GuiOfScripts()) gui->clipStack.Push(gui->CurrentEvent(), rect, scrollOffset, renderOffset, resetOffset);
}
void GuiPopClipForScript() {
  if (GuiState* gui = GuiOfScripts()) gui->clipStack.Pop(gui->CurrentEvent());
}
void GuiReapplyClipForScript() {
  if (GuiState* gui = GuiOfScripts()) gui->clipStack.Reapply(gui->CurrentEvent());
}
void GuiSetMatrixForScript(const Matrix4x4& matrix) {
  if (GuiState* gui = GuiOfScripts()) gui->clipStack.SetMatrix(gui->CurrentEvent(), matrix);
}
Rect GuiLocalVisibleRectForScript() {
  GuiState* gui = GuiOfScripts();
  if (gui == nullptr || gui->clipStack.Count() == 0) return Rect();
  const GuiClipEntry& top = gui->clipStack.Entries().back();
  return Rect(-top.scrollOffset.x, -top.scrollOffset.y, top.absoluteRect.width, top.absoluteRect.height);
}

void SetGuiPlatformHooks(const GuiPlatformHooks& hooks) { gPlatform = hooks; }

LabeledString GuiClipboardTextForScript() {
  return gPlatform.getClipboardText != nullptr ? gPlatform.getClipboardText() : LabeledString();
}
void GuiSetClipboardTextForScript(const LabeledString& text) {
  if (gPlatform.setClipboardText != nullptr) gPlatform.setClipboardText(text.View());
}
float GuiCursorBlinkRateForScript() {
  return gPlatform.cursorBlinkRate != nullptr ? gPlatform.cursorBlinkRate() : kFallbackCursorBlinkRate;
}

}  // namespace orrery
