// The EGL display, configuration, surface and context the fixed-function
// OpenGL ES device draws through, all reached through the entry-point table.
//
// Two paths, chosen by what the shell's window service says of the window:
// on a window system (X11 or Wayland under SDL) the surface is a window
// surface on the window's native handle; without one (SDL's offscreen
// driver) the display is EGL's surfaceless platform and the surface a
// pbuffer of the window's size, which then stands for the window's
// drawable (read-back and captures read it).
#pragma once

#include <cstdint>

namespace orrery {

// What the device needs of the shell's window; installed at start-up.
struct GlesWindowService {
  // The display manager's window; null when there is none.
  void* (*getMainWindow)();
  // The window system's display and window of the window; false when the
  // window has none (the offscreen driver). `platform` is the EGL platform
  // of the display.
  bool (*getNativeWindow)(void* window, void** nativeDisplay, void** nativeWindow, int32_t* platform);
  // The window's drawable size in pixels.
  void (*getDrawableSize)(void* window, int32_t* width, int32_t* height);
  // The main window's closing flag: while raised the window ignores its
  // deactivation.
  uint8_t (*getClosingFlag)();
  void (*setClosingFlag)(uint8_t value);
};
// Null removes the service (device creation then fails with a report).
void SetGlesWindowService(const GlesWindowService* service);
const GlesWindowService* GetGlesWindowService();

// EGL's entry for platform displays: not one of the table's slots, the
// loader looks it up beside them (the surfaceless platform needs it when
// there is no window system).
extern void* gEglGetPlatformDisplayEntry;

// The set-up steps, for the report of a failure.
enum EglSetupStep : int32_t {
  kEglStepNone = 0,
  kEglStepDisplay,
  kEglStepInitialize,
  kEglStepChooseConfig,
  kEglStepSurface,
  kEglStepContext,
  kEglStepMakeCurrent,
};

class EglWindowContext {
 public:
  // The OpenGL ES version the configuration and the context are made for
  // (1: the fixed-function device, 2: the OpenGL ES 2 device).
  explicit EglWindowContext(int32_t clientVersion = 1) : clientVersion_(clientVersion) {}
  // Closes any context first, then makes display, configuration, surface
  // and context for the window and makes them current. The closing flag is
  // raised around the set-up and put back on every way out.
  bool Open(void* window);
  // Releases what exists and clears the record (nothing but the clearing
  // when nothing is open).
  void Close();
  void SwapBuffers();

  void* Display() const { return display_; }
  void* Config() const { return config_; }
  void* Context() const { return context_; }
  void* Surface() const { return surface_; }
  bool IsSurfaceless() const { return surfaceless_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // The step the last Open stopped at (kEglStepNone after success).
  EglSetupStep FailedStep() const { return failedStep_; }

 private:
  void* display_ = nullptr;
  void* config_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;
  bool surfaceless_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  EglSetupStep failedStep_ = kEglStepNone;
  int32_t clientVersion_ = 1;
};

// The fixed-function device's record (one per process).
EglWindowContext& GetGlesFixedWindowContext();

// The device creator's entry: opens the context on the display manager's
// window. False, with one report naming the failed step (or the missing
// window), when there is no current context afterwards.
bool OpenDeviceWindowContext();
// The same for another device's record; `failedFormat` is its report's
// text (the step's text and the EGL error fill it).
bool OpenDeviceWindowContext(EglWindowContext& context, const char* failedFormat);

// Log and report texts.
inline constexpr const char* kEglDisplayFailed = "EGL: no display for the window";
inline constexpr const char* kEglInitializeFailed = "EGL: the display could not be initialised";
inline constexpr const char* kEglConfigFailed = "EGL: no configuration for the OpenGL ES device";
inline constexpr const char* kEglSurfaceFailed = "EGL: the window surface could not be made";
inline constexpr const char* kEglContextFailed = "EGL: the OpenGL ES context could not be made";
inline constexpr const char* kEglMakeCurrentFailed = "EGL: the context could not be made current";
inline constexpr const char* kEglNoWindow = "EGL: there is no window to draw the OpenGL ES device in";
inline constexpr const char* kEglSetupFailedFormat = "The OpenGL ES 1.1 device is not available: %s (EGL error 0x%x)";
inline constexpr const char* kEglPathWindowFormat = "EGL: drawing into the window surface (platform 0x%x)\n";
inline constexpr const char* kEglPathSurfacelessFormat = "EGL: no window system, drawing into a %d x %d pbuffer\n";

}  // namespace orrery
