#include "app/window/MainWindow.h"

#include <cstring>

#include <SDL2/SDL.h>

#include "app/ApplicationQuit.h"
#include "app/ApplicationState.h"
#include "app/display/DisplayDeviceServices.h"
#include "app/display/PlatformDisplayManager.h"
#include "app/PauseState.h"
#include "app/settings/ShellSettings.h"
#include "app/display/CursorManager.h"
#include "app/display/DisplayModeSwitcher.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/platform/GLContextWindow.h"
#include "app/input/GuiInputEvent.h"
#include "app/window/InputLayerHooks.h"
#include "app/window/MainMessageLoop.h"
#include "app/platform/VideoSubsystem.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

SDL_Window* gMainWindow = nullptr;
uint8_t gMainWindowClosing = 0;
MainWindowHooks gHooks;
NativeMainWindowHooks gNativeHooks;
void* gNativeMainWindow = nullptr;

RendererKind CurrentDeviceKind() { return GetDisplayDeviceServices().GetKind(); }

// What the window's destruction ends: the loop stops after this.
void OnMainWindowDestroyed() {
  ApplicationState& state = GetApplicationState();
  state.quitAccepted = true;
  state.appRunning = false;
  PostQuitMessage(0);
}

void DestroyMainWindow() {
  if (gMainWindow == nullptr) return;
  SDL_Window* window = gMainWindow;
  // Nothing keeps the handle once the window is gone; the display gets its
  // desktop mode back with it.
  if (PlatformDisplayManager* display = GetPlatformDisplayManager(); display != nullptr && display->GetWindow() == window) {
    display->SetWindow(nullptr);
  }
  gMainWindow = nullptr;
  SDL_DestroyWindow(window);
  OnMainWindowDestroyed();
}

void OnActivate(bool active) {
  ApplicationState& state = GetApplicationState();
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  if (!active) {
    if (state.appActive && !state.quitAccepted) {
      if (display != nullptr) {
        // A full-screen OpenGL window cannot stay in front of other
        // windows: the desktop comes back while the player is inactive.
        if (CurrentDeviceKind() == kRendererOpenGL) display->SetFullScreen(false);
        display->SetHasFocus(false);
      }
      if (!GetRunInBackground()) SetPauseState(kPauseAfterNextFrame);
    }
    state.appActive = false;
  } else {
    if (!state.appActive) {
      SetPauseState(kPauseRunning);
      if (display != nullptr) display->SetHasFocus(true);
    }
    // The window system gives the window the keyboard focus with its
    // activation.
    state.appActive = true;
  }
}

void OnSetFocus() {
  NotifyInputFocus();
  BroadcastFocusState(true);
}

void OnKillFocus() {
  BroadcastFocusState(false);
  NotifyInputFocusLost();
}

// While paused the loop runs no frames: the last one is drawn again.
void RepaintPausedFrame() {
  ApplicationState& state = GetApplicationState();
  if (!state.appRunning || GetPauseState() != kPaused) return;
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  device->BeginFrame();
  if (device->IsDeviceValid()) {
    if (gHooks.renderPausedFrameContent != nullptr) gHooks.renderPausedFrameContent();
    GetCursorManager().DrawSoftwareCursor();
  }
  device->EndFrame();
  device->PresentFrame();
}

void OnClose() {
  if (!RequestQuitFromWindow(false)) return;
  gMainWindowClosing = 1;
  if (CurrentDeviceKind() == kRendererOpenGL) ShutdownGraphics();
  DestroyMainWindow();
}

bool IsFullScreenToggleKey(const SDL_KeyboardEvent& key) {
  bool enter = key.keysym.sym == SDLK_RETURN || key.keysym.sym == SDLK_KP_ENTER;
  return enter && (key.keysym.mod & KMOD_ALT) != 0 && key.repeat == 0;
}

// Input for the input layer, the GUI, the cursor and the input method.
int64_t PassToInput(const SDL_Event& event) {
  const InputLayerHooks& input = GetInputLayerHooks();
  if (GetApplicationState().appRunning) {
    bool handled = false;
    int64_t result = input.handleInputMessage != nullptr ? input.handleInputMessage(event, handled) : 0;
    PostGuiInputEvent(event);
    if (GetCursorManager().HandleCursorMessage(event)) return 1;
    if (handled) return result;
  }
  int64_t imeResult = 0;
  if (input.handleImeMessage != nullptr && input.handleImeMessage(event, imeResult)) return imeResult;
  return 0;
}

}  // namespace

void SetMainWindowHooks(const MainWindowHooks& hooks) { gHooks = hooks; }

WindowHandle GetMainWindow() { return gMainWindow; }

uint8_t GetMainWindowClosingFlag() { return gMainWindowClosing; }
void SetMainWindowClosingFlag(uint8_t value) { gMainWindowClosing = value; }

void CreateMainWindow() {
  if (!EnsureVideoSubsystem()) {
    AppendLoaderError("%s", SDL_GetError());
    ShowFatalErrorAndExit(kMainWindowCreateFailed);
  }
  // The window may carry the OpenGL device's context: its pixel format is
  // fixed now.
  ApplyPixelFormatAttributes(true, false, 0);
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if ((GetWindowedFrameStyle() & kWindowStyleSizingFrame) != 0) flags |= SDL_WINDOW_RESIZABLE;
  // The offscreen driver gives a window's OpenGL surface the size the
  // window was made with and never resizes it: made at the desktop's size,
  // the surface holds any window the screen settings choose later (OpenGL
  // draws from the surface's bottom-left corner).
  int32_t initialWidth = kMainWindowInitialWidth;
  int32_t initialHeight = kMainWindowInitialHeight;
  const char* driver = SDL_GetCurrentVideoDriver();
  SDL_DisplayMode desktop;
  if (driver != nullptr && std::strcmp(driver, kOffscreenVideoDriverName) == 0 &&
      SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) {
    initialWidth = desktop.w;
    initialHeight = desktop.h;
  }
  SDL_Window* window = SDL_CreateWindow(kMainWindowCreationTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        initialWidth, initialHeight, flags | SDL_WINDOW_OPENGL);
  if (window == nullptr) {
    // Without OpenGL the window still serves the other devices.
    window = SDL_CreateWindow(kMainWindowCreationTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              kMainWindowInitialWidth, kMainWindowInitialHeight, flags);
  }
  if (window == nullptr) {
    AppendLoaderError("%s", SDL_GetError());
    ShowFatalErrorAndExit(kMainWindowCreateFailed);
  }
  SDL_SetWindowMinimumSize(window, kMainWindowMinimumWidth, kMainWindowMinimumHeight);
  gMainWindow = window;
  // A window made after an earlier one closed is not closing: left set, the
  // flag would keep its focus losses from ever pausing the frames.
  gMainWindowClosing = 0;
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  if (display == nullptr) ShowFatalErrorAndExit(kMainWindowRefused);
  if (gNativeHooks.create != nullptr && gNativeMainWindow == nullptr) {
    // Before the display manager takes the window: its first sizes reach
    // the native window too.
    gNativeMainWindow = gNativeHooks.create(kMainWindowInitialWidth, kMainWindowInitialHeight, GetProductName().CStr());
    if (gNativeMainWindow == nullptr) ShowFatalErrorAndExit(kMainWindowCreateFailed);
    display->SetNativeWindowHandle(gNativeMainWindow);
  }
  if (!display->SetWindow(window)) ShowFatalErrorAndExit(kMainWindowRefused);
  SDL_SetWindowTitle(window, GetProductName().CStr());
  // Neither the screen saver nor display power-off starts while the player
  // runs.
  SDL_DisableScreenSaver();
}

void ShowMainWindow() {
  if (gMainWindow != nullptr) SDL_ShowWindow(gMainWindow);
  if (gNativeMainWindow != nullptr && gNativeHooks.show != nullptr) gNativeHooks.show(gNativeMainWindow);
}

void SetNativeMainWindowHooks(const NativeMainWindowHooks& hooks) { gNativeHooks = hooks; }

namespace {
// The default services, and the screen size also given to the native
// window: the device draws into the window at the size the display manager
// chose.
class NativeWindowDisplayServices : public DisplayDeviceServices {
 public:
  void SetScreenSize(int32_t width, int32_t height) override {
    DisplayDeviceServices::SetScreenSize(width, height);
    ResizeNativeMainWindow(width, height);
  }
};
}  // namespace

void InstallNativeMainWindow(const NativeMainWindowHooks& hooks) {
  SetNativeMainWindowHooks(hooks);
  static NativeWindowDisplayServices services;
  SetDisplayDeviceServices(&services);
}

void* GetNativeMainWindow() { return gNativeMainWindow; }

void DispatchNativeMainWindowMessages() {
  if (gNativeMainWindow != nullptr && gNativeHooks.dispatchMessages != nullptr) gNativeHooks.dispatchMessages();
}

void ResizeNativeMainWindow(int32_t clientWidth, int32_t clientHeight) {
  if (gNativeMainWindow != nullptr && gNativeHooks.resizeClient != nullptr)
    gNativeHooks.resizeClient(gNativeMainWindow, clientWidth, clientHeight);
}

void OnResize(int32_t width, int32_t height) {
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  if (display == nullptr) return;
  bool previous = IsResizingFromWindow();
  SetResizingFromWindow(true);
  display->ResizeClient(width, height);
  SetResizingFromWindow(previous);
}

void CloseMainWindow() {
  if (gMainWindow == nullptr) return;
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  event.window.windowID = SDL_GetWindowID(gMainWindow);
  MainWindowProc(event);
}

int64_t MainWindowProc(const SDL_Event& event) {
  if (event.type == SDL_WINDOWEVENT) {
    switch (event.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        OnClose();
        return 0;
      case SDL_WINDOWEVENT_RESIZED:
        // A size the user or the window manager gave the window (sizes the
        // player sets itself are recorded when it sets them).
        OnResize(event.window.data1, event.window.data2);
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        OnActivate(true);
        OnSetFocus();
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        if (gMainWindowClosing == 0) OnActivate(false);
        OnKillFocus();
        break;
      case SDL_WINDOWEVENT_EXPOSED:
        RepaintPausedFrame();
        return 0;
      default:
        // Minimising gives the display manager no new size.
        break;
    }
  } else if (event.type == SDL_KEYDOWN && IsFullScreenToggleKey(event.key)) {
    if (PlatformDisplayManager* display = GetPlatformDisplayManager()) display->SetFullScreen(!display->IsFullScreen());
    return 0;
  }
  return PassToInput(event);
}

}  // namespace orrery
