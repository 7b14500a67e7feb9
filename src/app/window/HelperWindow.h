// The hidden window that stands in for the main window in windowless mode:
// it receives the close request, runs the quit sequence and ends the loop.
#pragma once

#include <cstdint>

#include "app/platform/DisplayPlatform.h"

union SDL_Event;

namespace orrery {

struct HelperWindowRecord {
  WindowHandle window = nullptr;  // null once destroyed
};

// The window system's version the helper window needs.
inline constexpr int kHelperWindowMinimumSdlMajor = 2;

inline constexpr const char* kHelperWindowVersionTooOld = "The window system library is too old for the player";
inline constexpr const char* kHelperWindowClassFailed = "The hidden window's class could not be set up";
inline constexpr const char* kHelperWindowCreateFailed = "The hidden window could not be created: %s";
inline constexpr const char* kHelperWindowRecordLost = "The hidden window lost its record.";

// The first user checks the window system's version; later users only
// count.
bool RegisterHelperWindowClass();
void UnregisterHelperWindowClass();
int32_t GetHelperWindowClassUsers();
bool CheckSystemLibraryVersion();

// A hidden window with the title; null (with the start-up error text
// extended) on failure. The window system's off-screen driver is used when
// no display can be opened.
HelperWindowRecord* CreateHelperWindow(const char* title);
void DestroyHelperWindow(HelperWindowRecord* record);
// The live helper window's record (the loop dispatches to it); null when
// there is none.
HelperWindowRecord* GetCurrentHelperWindow();

int64_t HelperWindowProc(const SDL_Event& event);
// The record kept with the window; a window without one ends the program
// after the quit sequence.
HelperWindowRecord* GetHelperWindowRecord(WindowHandle window);
// The quit sequence; when accepted the window is destroyed (which ends the
// loop).
void CloseHelperWindow(HelperWindowRecord* record);

}  // namespace orrery
