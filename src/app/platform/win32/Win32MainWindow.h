// The player's main window as a Win32 window (the Winelib player): a
// window class and procedure of ours. The procedure turns a new client
// size and a close request into the callbacks given at creation; the shell
// decides what they mean.
#pragma once

#include <cstdint>

namespace orrery {

struct Win32MainWindowCallbacks {
  // A client size the user or the window system gave the window (sizes the
  // player sets through ResizeWin32MainWindowClient are not reported).
  void (*onClientResized)(int32_t width, int32_t height) = nullptr;
  // The window's close button or a close message.
  void (*onCloseRequested)() = nullptr;
};

// Registers the window class once and makes a hidden window of that client
// size with the windowed frame; null (reported) on failure. One window.
void* CreateWin32MainWindow(int32_t clientWidth, int32_t clientHeight, const char* title,
                            const Win32MainWindowCallbacks& callbacks);
void ShowWin32MainWindow(void* window);
void ResizeWin32MainWindowClient(void* window, int32_t clientWidth, int32_t clientHeight);
// The window's client size (0 x 0 for a null window).
void GetWin32MainWindowClientSize(void* window, int32_t& width, int32_t& height);
// PeekMessage and DispatchMessage until no message waits for this thread.
void DispatchWin32Messages();
// Posts the close message the close button posts.
void PostWin32MainWindowClose(void* window);

}  // namespace orrery
