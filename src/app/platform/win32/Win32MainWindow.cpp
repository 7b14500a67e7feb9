#include "app/platform/win32/Win32MainWindow.h"

#include <vector>

#include "core/log/Log.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace orrery {

namespace {

constexpr const wchar_t kWindowClassName[] = L"OrreryPlayerWindow";
constexpr DWORD kWindowedStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

Win32MainWindowCallbacks gCallbacks;
// Raised while the player sizes the window itself: the size messages that
// causes are the player's own, not news.
bool gSizingOurselves = false;
// Raised while the shell handles a new size: the display-mode change it
// makes (a Direct3D device reset or made full screen) sizes the window
// again, and that size is the shell's own, not news to report back.
bool gReportingSize = false;
int32_t gLastReportedWidth = 0;
int32_t gLastReportedHeight = 0;

LRESULT CALLBACK MainWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      // Minimising gives the display manager no new size.
      if (wParam != SIZE_MINIMIZED && !gSizingOurselves && !gReportingSize && gCallbacks.onClientResized != nullptr) {
        const int32_t width = LOWORD(lParam);
        const int32_t height = HIWORD(lParam);
        if (width > 0 && height > 0 && (width != gLastReportedWidth || height != gLastReportedHeight)) {
          gLastReportedWidth = width;
          gLastReportedHeight = height;
          gReportingSize = true;
          gCallbacks.onClientResized(width, height);
          gReportingSize = false;
        }
      }
      return 0;
    case WM_CLOSE:
      // The shell's quit path decides; the window stays until the process
      // ends.
      if (gCallbacks.onCloseRequested != nullptr) gCallbacks.onCloseRequested();
      return 0;
    case WM_ERASEBKGND:
      // The device paints every pixel.
      return 1;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

bool RegisterWindowClassOnce() {
  static bool registered = false;
  if (registered) return true;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_OWNDC;
  windowClass.lpfnWndProc = &MainWindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.lpszClassName = kWindowClassName;
  registered = RegisterClassExW(&windowClass) != 0;
  if (!registered) LogPrintf("The player's window class could not be registered (error %lu)\n", static_cast<unsigned long>(GetLastError()));
  return registered;
}

// The outer size of a window of the windowed frame with that client size.
void OuterSize(int32_t clientWidth, int32_t clientHeight, int32_t& width, int32_t& height) {
  RECT rect{0, 0, clientWidth, clientHeight};
  AdjustWindowRect(&rect, kWindowedStyle, FALSE);
  width = rect.right - rect.left;
  height = rect.bottom - rect.top;
}

// The title in Win32's UTF-16, ending in a zero unit. Not a std::wstring:
// this unit is compiled with Win32's two-byte wchar_t, while the C library's
// wide-character functions and the C++ runtime's own wstring members, which
// a wstring calls, are built for Linux's four-byte one: filling a wstring
// wrote twice its buffer's bytes over the core's heap.
std::vector<WCHAR> Widen(const char* text) {
  std::vector<WCHAR> wide(1, 0);
  if (text == nullptr) return wide;
  const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (units <= 0) return wide;
  wide.assign(static_cast<size_t>(units), 0);
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), units) != units) wide.assign(1, 0);
  return wide;
}

}  // namespace

void* CreateWin32MainWindow(int32_t clientWidth, int32_t clientHeight, const char* title,
                            const Win32MainWindowCallbacks& callbacks) {
  if (!RegisterWindowClassOnce()) return nullptr;
  gCallbacks = callbacks;
  int32_t width = 0;
  int32_t height = 0;
  OuterSize(clientWidth, clientHeight, width, height);
  const std::vector<WCHAR> wideTitle = Widen(title);
  gSizingOurselves = true;
  HWND window = CreateWindowExW(0, kWindowClassName, wideTitle.data(), kWindowedStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  gSizingOurselves = false;
  if (window == nullptr) LogPrintf("The player's Win32 window could not be created (error %lu)\n", static_cast<unsigned long>(GetLastError()));
  return window;
}

void ShowWin32MainWindow(void* window) {
  if (window == nullptr) return;
  gSizingOurselves = true;
  ShowWindow(static_cast<HWND>(window), SW_SHOWNORMAL);
  UpdateWindow(static_cast<HWND>(window));
  gSizingOurselves = false;
}

void ResizeWin32MainWindowClient(void* window, int32_t clientWidth, int32_t clientHeight) {
  if (window == nullptr || clientWidth <= 0 || clientHeight <= 0) return;
  int32_t width = 0;
  int32_t height = 0;
  OuterSize(clientWidth, clientHeight, width, height);
  gLastReportedWidth = clientWidth;
  gLastReportedHeight = clientHeight;
  gSizingOurselves = true;
  SetWindowPos(static_cast<HWND>(window), nullptr, 0, 0, width, height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  gSizingOurselves = false;
}

void GetWin32MainWindowClientSize(void* window, int32_t& width, int32_t& height) {
  width = 0;
  height = 0;
  RECT rect{};
  if (window == nullptr || !GetClientRect(static_cast<HWND>(window), &rect)) return;
  width = rect.right - rect.left;
  height = rect.bottom - rect.top;
}

void DispatchWin32Messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void PostWin32MainWindowClose(void* window) {
  if (window != nullptr) PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0);
}

}  // namespace orrery
