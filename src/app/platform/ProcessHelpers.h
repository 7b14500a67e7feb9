// Process-wide helpers: the executable's path and folder, the module
// instance handle kept for the window and dialog code, the batch-mode flag
// read by the fatal-error path, a plain-text log callback, and the
// full-screen notification that follows every full-screen change.
#pragma once

#include "core/text/LabeledString.h"

namespace orrery {

// The running executable's full path ('/' separators); empty when the
// system cannot tell.
LabeledString GetExecutablePath();
// The folder of GetExecutablePath.
LabeledString GetExecutableFolder();
// From now on GetExecutablePath names the file the player's code was
// loaded from instead of the process's executable: under a loader that
// opens the program as a shared object (Wine's, for the Winelib player) the
// process's executable is the loader. False when the system cannot name
// that file (nothing changes then).
bool UseProgramFileAsExecutablePath();

// An opaque handle stored at start-up for window and dialog code; this
// system has no module instance handles of its own, so it is whatever the
// caller stores (null by default).
void SetInstanceHandle(void* handle);
void* GetInstanceHandle();

// Batch mode: fatal errors end the program without a dialog. Read from any
// thread, including a crashing one.
void SetBatchMode(bool enabled);
bool IsBatchMode();

// Logs the text as it stands (never as a format).
void LogTextCallback(const char* text);

// Told when the window's full-screen state changes: the platform input
// devices' window-changed handler, installed by the input layer when it
// exists.
using InputDevicesWindowChangedHook = void (*)(void* window, bool fullScreen);
void SetInputDevicesWindowChangedHook(InputDevicesWindowChangedHook hook);

// Called on every full-screen change: tells the input devices. Pointer
// trails, which would be switched off for full screen, are no setting of
// this system's desktops, so nothing else changes.
void SetMouseTrailsForFullScreen(void* window, bool fullScreen);

}  // namespace orrery
