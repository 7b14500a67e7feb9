// The launch dialog: before the first content of a windowed run the user
// picks the screen size, windowed or full screen and the detail level, and
// rebinds the keys and joystick axes of the content's input axes. It is a
// window of its own drawn with the player's GUI through the graphics device
// the start-up made, with a modal loop of its own until the user accepts or
// quits. The choices go to the per-user settings store, from which the
// start-up then reads them.
#pragma once

#include <cstdint>
#include <string>

#include "app/platform/DisplayPlatform.h"
#include "core/math/Rect.h"

namespace orrery {

// By the content's launch-dialog mode: 1 always; 2 while Shift, Ctrl or
// Alt is held (`heldModifiers`: the GUI's bits 1, 2, 4); else never.
bool LaunchDialogIsWanted(int32_t mode, uint32_t heldModifiers);
// False when the user quit. The mode and the modifier keys held after the
// first event pump decide whether it shows; not shown answers true.
bool ShowLaunchDialog();
// Shows it whatever the mode: false when the user quit.
bool RunLaunchDialog();
// The user accepted the dialog in this run: its choices are the stored ones.
bool WasLaunchDialogAccepted();

// What tests hook into the dialog's loops.
struct LaunchDialogHooks {
  // Before every pass of the modal loop and of a binding capture's loop
  // (`capturing` set): input pushed here is taken in the same pass.
  void (*beforePass)(void* user, WindowHandle dialog, int32_t pass, bool capturing) = nullptr;
  // Every picture the dialog shows: RGBA rows from the top.
  void (*shown)(void* user, const uint8_t* rgba, int32_t width, int32_t height) = nullptr;
  void* user = nullptr;
};
void SetLaunchDialogHooks(const LaunchDialogHooks& hooks);

// Where the controls lie, in the dialog's client pixels.
Rect LaunchDialogAcceptRect();
Rect LaunchDialogCancelRect();
Rect LaunchDialogTabRect(int32_t index);
Rect LaunchDialogResolutionRect(int32_t index);
Rect LaunchDialogQualityRect(int32_t index);
Rect LaunchDialogWindowedRect();
Rect LaunchDialogBindingCellRect(int32_t row, int32_t column);
Rect LaunchDialogBannerRect();

}  // namespace orrery
