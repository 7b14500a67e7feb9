/*
 * Gives the OpenGL ES device a table of functions through which it reaches the player's window,
 * its native handles, its pixel size and the closing flag. The window is looked up from the
 * display manager at each call, so the table can be installed before that manager exists.
 */
#include "app/display/GlesDeviceServices.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "app/display/PlatformDisplayManager.h"
#include "app/platform/NativeWindowHandles.h"
#include "app/window/MainWindow.h"
#include "gfx/gl/gles/EglWindowContext.h"
#include "gfx/gl/gles/GlesEntryPoints.h"

namespace orrery {

namespace {

void* MainWindowForDevice() {
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  return display != nullptr ? static_cast<void*>(display->GetWindow()) : nullptr;
}

bool NativeWindowForDevice(void* window, void** nativeDisplay, void** nativeWindow, int32_t* platform) {
  NativeWindowHandles handles;
  // On failure the outputs stay unwritten, so the caller must check the result before using them.
  if (!GetNativeWindowHandles(static_cast<WindowHandle>(window), &handles)) return false;
  *nativeDisplay = handles.display;
  *nativeWindow = handles.window;
  *platform = handles.kind == kNativeWindowX11 ? EGL_PLATFORM_X11_KHR : EGL_PLATFORM_WAYLAND_KHR;
  return true;
}

void DrawableSizeForDevice(void* window, int32_t* width, int32_t* height) {
  GetWindowPixelSize(static_cast<WindowHandle>(window), width, height);
}

const GlesWindowService kService = {
    &MainWindowForDevice,
    &NativeWindowForDevice,
    &DrawableSizeForDevice,
    &GetMainWindowClosingFlag,
    &SetMainWindowClosingFlag,
};

}  // namespace

void InstallGlesDeviceServices() { SetGlesWindowService(&kService); }

// Kinds other than 7 and 8 load nothing.
void LoadGlesEntryPointsForKind(int32_t rendererKind) {
  if (rendererKind == 7) {
    LoadGlesLibrary();
  } else if (rendererKind == 8) {
    LoadGlesLibraryPair();
  }
}

}  // namespace orrery
