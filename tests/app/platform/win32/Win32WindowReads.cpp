/*
 * Reads a window's title back and destroys the window through Win32, taking the handle as void* so
 * callers need no windows.h.
 */
#include "app/platform/win32/Win32WindowReads.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace orrery::test {

std::vector<uint16_t> ReadWin32WindowTitle(void* window) {
  std::vector<uint16_t> title;
  if (window == nullptr) return title;
  const int length = GetWindowTextLengthW(static_cast<HWND>(window));
  if (length <= 0) return title;
  // The length excludes the terminating null but GetWindowTextW's limit counts it: "O" has length
  // 1 and needs 2 units.
  std::vector<WCHAR> units(static_cast<size_t>(length) + 1);
  const int copied = GetWindowTextW(static_cast<HWND>(window), units.data(), length + 1);
  for (int i = 0; i < copied; ++i) title.push_back(static_cast<uint16_t>(units[static_cast<size_t>(i)]));
  return title;
}

void DestroyWin32Window(void* window) {
  if (window != nullptr) DestroyWindow(static_cast<HWND>(window));
}

}  // namespace orrery::test
