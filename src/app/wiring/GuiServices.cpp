/*
 * Gives the GUI its pass hooks and its platform hooks for the clipboard, cursor blinking and the
 * input method. The input manager's textFieldFocused flag is shared between them: the input method
 * hooks read and set it, and the pass hook clears it.
 */
#include "app/wiring/GuiServices.h"

#include "app/input/InputAxisManager.h"
#include "app/platform/Clipboard.h"
#include "app/platform/CursorBlink.h"
#include "bindings/GuiHelpers.h"
#include "core/time/FrameTimeManager.h"
#include "gui/GuiBehaviours.h"
#include "gui/GuiState.h"

namespace orrery {

namespace {

void ClearKeyboardCaptured() {
  if (InputAxisManager* input = GetInputAxisManager()) input->textFieldFocused = false;
}

double RealtimeSinceStart() {
  const FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetRealtimeSinceStart() : 0.0;
}

}  // namespace

void InstallGuiServices() {
  // Runs before the pass hooks are read below, so that any hooks it sets are kept when the table
  // is written back.
  InstallGuiBehaviourServices();
  GuiPassHooks hooks = GetGuiPassHooks();
  hooks.clearKeyboardCaptured = &ClearKeyboardCaptured;
  hooks.realtimeSinceStart = &RealtimeSinceStart;
  // Script event records nobody holds are freed before a new current event,
  // after the GUI has stopped pointing at them.
  hooks.beforeCurrentEvent = &FreeUnheldScriptGuiEvents;
  SetGuiPassHooks(hooks);
  GuiPlatformHooks platform;
  platform.setClipboardText = &SetClipboardText;
  platform.getClipboardText = &GetClipboardText;
  platform.cursorBlinkRate = [] { return CursorBlinkRate(); };
  // Without an input manager no input method counts as requested, and a request made through the
  // setter below is dropped.
  platform.inputMethodRequested = [] {
    const InputAxisManager* input = GetInputAxisManager();
    return input != nullptr && input->textFieldFocused;
  };
  platform.setInputMethodRequested = [](bool requested) {
    if (InputAxisManager* input = GetInputAxisManager()) input->textFieldFocused = requested;
  };
  SetGuiPlatformHooks(platform);
}

}  // namespace orrery
