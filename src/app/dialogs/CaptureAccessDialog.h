// The player's own dialog that asks the user whether content may use the
// capture devices (cameras, microphones). While a request is open a hidden
// entity stands for the dialog and the GUI sends its events to the dialog
// alone; the dialog draws itself with the player's GUI in the middle of the
// screen, and its two buttons are the only way to answer with a yes: the
// answer is native code that no script reaches, and the dialog reacts only
// to the events of the input layer in the GUI's own record (never to an
// event a script made or pointed the GUI at).
#pragma once

#include <cstdint>

#include "core/math/Rect.h"
#include "gui/GuiState.h"

namespace orrery {

// Called by the GUI for every pass: with nothing requested the dialog's
// entity goes (at once); with a request open the entity is made when
// missing, and the dialog is the answer (null: no dialog).
void* UpdateAuthorizationDialog();
// The GUI's override source: the dialog as a GUI caller.
void* CaptureAccessDialogSource(GuiCallerSource& source);
// Installs it into the GUI.
void InstallCaptureAccessDialog();

// Where the dialog and its buttons lie on a screen of that size.
Rect CaptureAccessDialogRect(float screenWidth, float screenHeight);
Rect CaptureAccessAllowRect(float screenWidth, float screenHeight);
Rect CaptureAccessDenyRect(float screenWidth, float screenHeight);

}  // namespace orrery
