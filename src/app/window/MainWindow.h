// The player's main window and its window procedure: activation and pause,
// focus, close, size, the full-screen toggle (Alt+Enter), the repaint while
// paused, and every input event handed to the input layer.
#pragma once

#include <cstdint>

#include "app/platform/DisplayPlatform.h"

union SDL_Event;

namespace orrery {

// The smallest client size the window can be given.
inline constexpr int32_t kMainWindowMinimumWidth = 128;
inline constexpr int32_t kMainWindowMinimumHeight = 128;
// The size the window is created with, before the screen settings apply.
inline constexpr int32_t kMainWindowInitialWidth = 320;
inline constexpr int32_t kMainWindowInitialHeight = 240;
// SDL's name of its windowless (offscreen) video driver.
inline constexpr const char* kOffscreenVideoDriverName = "offscreen";

inline constexpr const char* kMainWindowCreationTitle = "Orrery";
inline constexpr const char* kMainWindowCreateFailed = "The player's window could not be created.";
inline constexpr const char* kMainWindowRefused = "The display manager could not take the player's window.";

struct MainWindowHooks {
  // The repaint of the last frame while paused: the render-target cameras,
  // the screen cameras and the GUI repaint pass (the software cursor and
  // the device's frame are the window's).
  void (*renderPausedFrameContent)() = nullptr;
};
void SetMainWindowHooks(const MainWindowHooks& hooks);

// A window of the host's own window system beside the shell's window
// record, for devices that draw into a window of their own kind (the
// Direct3D devices of the Winelib player, whose window is a Win32 one). The
// shell's window stays the display manager's record of sizes, styles and
// focus; the native window is handed to the display manager as its native
// handle, shown with the shell's window, and its messages are dispatched
// in every pass of the message loop. Unset, the shell has no such window.
struct NativeMainWindowHooks {
  // Makes the window with the client size and title; null on failure.
  void* (*create)(int32_t clientWidth, int32_t clientHeight, const char* title) = nullptr;
  void (*show)(void* window) = nullptr;
  // Gives the window the client size the display manager chose.
  void (*resizeClient)(void* window, int32_t clientWidth, int32_t clientHeight) = nullptr;
  // Dispatches every message that waits, without waiting.
  void (*dispatchMessages)() = nullptr;
};
void SetNativeMainWindowHooks(const NativeMainWindowHooks& hooks);
// The hooks, and display-device services that give the native window every
// screen size the display manager publishes (installed before the display
// manager is made, that is before ApplicationMain).
void InstallNativeMainWindow(const NativeMainWindowHooks& hooks);
// The native window (null without one).
void* GetNativeMainWindow();
// Dispatches the native window's waiting messages (nothing without one).
void DispatchNativeMainWindowMessages();
// Gives the native window the client size (nothing without one).
void ResizeNativeMainWindow(int32_t clientWidth, int32_t clientHeight);

// Creates the window (hidden, 320 x 240, the windowed frame), hands it to
// the display manager and titles it with the product name. Failures end
// the program.
void CreateMainWindow();
// Shows the window (start-up, just before the message loop).
void ShowMainWindow();
WindowHandle GetMainWindow();

// The window procedure; the result is what the event was answered with.
int64_t MainWindowProc(const SDL_Event& event);
// A client size the user gave the window: the display manager applies it
// without moving or resizing the window again.
void OnResize(int32_t width, int32_t height);
// Asks the main window to close, as its close button does.
void CloseMainWindow();
// Raised once the window is closing and the quit request is posted (and by
// graphics set-ups that make a surface on the window): while it is raised
// the window's deactivation neither pauses nor leaves full screen.
uint8_t GetMainWindowClosingFlag();
void SetMainWindowClosingFlag(uint8_t value);

}  // namespace orrery
