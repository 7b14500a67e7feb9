/*
 * Sets up EGL for an OpenGL ES device: display, configuration, surface and context, each step
 * needing the one before. What concerns the window comes through the callbacks of a service set
 * beforehand; when they give no native window, a pbuffer on Mesa's surfaceless platform takes the
 * window surface's place. Open stops at the first failing step and records it, and
 * OpenDeviceWindowContext turns that step and the EGL error into a report and closes what was
 * made.
 */
#include "gfx/gl/gles/EglWindowContext.h"

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/gl/gles/GlesCalls.h"

namespace orrery {

// Cast to the platform-display function in Open. While null, a window's display comes from
// eglGetDisplay and a surfaceless one can't be had.
void* gEglGetPlatformDisplayEntry = nullptr;

namespace {

// Only the pointer is kept, so the service must outlive its use here. The service and its
// callbacks may be null and are tested before each call.
const GlesWindowService* gService = nullptr;

// The device calls only the OpenGL ES 1.1 fixed-function API, and Mesa
// refuses those calls in an OpenGL ES 2 context: the configuration asks for
// OpenGL ES 1 rendering and the context for client version 1.
constexpr EGLint kWindowConfig[] = {EGL_LEVEL,           0,     EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                                    EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT,
                                    EGL_NATIVE_RENDERABLE, EGL_FALSE,
                                    EGL_DEPTH_SIZE,      16,    EGL_NONE};
// EGL takes these sizes as minimums. The pbuffer list asks for colour, alpha and stencil bits,
// which the window list leaves open.
constexpr EGLint kPbufferConfig[] = {EGL_LEVEL,           0,     EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT,
                                     EGL_RED_SIZE,        8,     EGL_GREEN_SIZE,   8,
                                     EGL_BLUE_SIZE,       8,     EGL_ALPHA_SIZE,   8,
                                     EGL_DEPTH_SIZE,      16,    EGL_STENCIL_SIZE, 8,
                                     EGL_NONE};

// The same configurations for an OpenGL ES 2 device.
constexpr EGLint kWindowConfig2[] = {EGL_LEVEL,           0,     EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                                     EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                     EGL_NATIVE_RENDERABLE, EGL_FALSE,
                                     EGL_DEPTH_SIZE,      16,    EGL_NONE};
constexpr EGLint kPbufferConfig2[] = {EGL_LEVEL,           0,     EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                      EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                      EGL_RED_SIZE,        8,     EGL_GREEN_SIZE,   8,
                                      EGL_BLUE_SIZE,       8,     EGL_ALPHA_SIZE,   8,
                                      EGL_DEPTH_SIZE,      16,    EGL_STENCIL_SIZE, 8,
                                      EGL_NONE};

using GetPlatformDisplay = EGLDisplay (*)(EGLenum, void*, const EGLAttrib*);

// Puts the closing flag back on every way out of Open.
class ClosingFlagScope {
 public:
  ClosingFlagScope() {
    // The flag is touched only when it can be both read and written back; active_ tells the
    // destructor whether there is a value to restore.
    if (gService != nullptr && gService->getClosingFlag != nullptr && gService->setClosingFlag != nullptr) {
      saved_ = gService->getClosingFlag();
      gService->setClosingFlag(1);
      active_ = true;
    }
  }
  ~ClosingFlagScope() {
    if (active_) gService->setClosingFlag(saved_);
  }
  ClosingFlagScope(const ClosingFlagScope&) = delete;
  ClosingFlagScope& operator=(const ClosingFlagScope&) = delete;

 private:
  uint8_t saved_ = 0;
  bool active_ = false;
};

const char* StepText(EglSetupStep step) {
  switch (step) {
    case kEglStepDisplay: return kEglDisplayFailed;
    case kEglStepInitialize: return kEglInitializeFailed;
    case kEglStepChooseConfig: return kEglConfigFailed;
    case kEglStepSurface: return kEglSurfaceFailed;
    case kEglStepContext: return kEglContextFailed;
    case kEglStepMakeCurrent: return kEglMakeCurrentFailed;
    // Also reached by kEglStepNone, the value before any step has failed.
    default: return kEglNoWindow;
  }
}

}  // namespace

void SetGlesWindowService(const GlesWindowService* service) { gService = service; }
const GlesWindowService* GetGlesWindowService() { return gService; }

bool EglWindowContext::Open(void* window) {
  // Opening again first frees the earlier display, surface and context, whose handles would
  // otherwise be overwritten.
  Close();
  failedStep_ = kEglStepNone;
  // Gives every failing step the same exit: the step is stored for the caller and logged. Objects
  // made so far stay in the members until Close.
  auto fail = [this](EglSetupStep step) {
    failedStep_ = step;
    LogPrintf("%s\n", StepText(step));
    return false;
  };
  void* nativeDisplay = nullptr;
  void* nativeWindow = nullptr;
  int32_t platform = 0;
  const bool onWindowSystem = gService != nullptr && gService->getNativeWindow != nullptr &&
                              gService->getNativeWindow(window, &nativeDisplay, &nativeWindow, &platform);
  surfaceless_ = !onWindowSystem;
  width_ = 0;
  height_ = 0;
  if (gService != nullptr && gService->getDrawableSize != nullptr) gService->getDrawableSize(window, &width_, &height_);
  // Without a service, or with an empty window, the size becomes 1 x 1, so the pbuffer below
  // always has an area.
  if (width_ <= 0) width_ = 1;
  if (height_ <= 0) height_ = 1;

  auto platformDisplay = reinterpret_cast<GetPlatformDisplay>(gEglGetPlatformDisplayEntry);
  // Three ways to a display: surfaceless needs the platform entry point; a window with a known
  // platform uses that entry point too; a window with platform 0, or without the entry point,
  // falls back to eglGetDisplay.
  if (surfaceless_) {
    display_ = platformDisplay != nullptr
                   ? platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                   : nullptr;
  } else if (platformDisplay != nullptr && platform != 0) {
    display_ = platformDisplay(static_cast<EGLenum>(platform), nativeDisplay, nullptr);
  } else {
    display_ = ORRERY_ES(eglGetDisplay)(static_cast<EGLNativeDisplayType>(nativeDisplay));
  }
  if (display_ == nullptr) return fail(kEglStepDisplay);

  // Lives until Open returns, so the flag is 1 from eglInitialize to eglMakeCurrent and is
  // restored on failure as well. A missing display returns before it is touched.
  ClosingFlagScope closing;
  EGLint major = 0;
  EGLint minor = 0;
  if (ORRERY_ES(eglInitialize)(display_, &major, &minor) != EGL_TRUE) return fail(kEglStepInitialize);
  EGLint count = 0;
  EGLConfig config = nullptr;
  // One choice drives both the configuration list and the context version below, which have to
  // agree: clientVersion_ 2 or more gives ES 2, less gives ES 1.
  const bool second = clientVersion_ >= 2;
  const EGLint* attributes = surfaceless_ ? (second ? kPbufferConfig2 : kPbufferConfig)
                                          : (second ? kWindowConfig2 : kWindowConfig);
  // eglChooseConfig also returns EGL_TRUE when nothing matches, with a count of 0, hence the extra
  // tests.
  if (ORRERY_ES(eglChooseConfig)(display_, attributes, &config, 1, &count) !=
          EGL_TRUE ||
      count < 1 || config == nullptr) {
    return fail(kEglStepChooseConfig);
  }
  config_ = config;
  if (surfaceless_) {
    const EGLint pbuffer[] = {EGL_WIDTH, width_, EGL_HEIGHT, height_, EGL_NONE};
    surface_ = ORRERY_ES(eglCreatePbufferSurface)(display_, config_, pbuffer);
  } else {
    surface_ = ORRERY_ES(eglCreateWindowSurface)(display_, config_,
                                                 reinterpret_cast<EGLNativeWindowType>(nativeWindow), nullptr);
  }
  if (surface_ == nullptr) return fail(kEglStepSurface);
  // The bound API is the thread's: the window system's own OpenGL set-up
  // may have bound desktop OpenGL before.
  ORRERY_ES(eglBindAPI)(EGL_OPENGL_ES_API);
  const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, second ? 2 : 1, EGL_NONE};
  context_ = ORRERY_ES(eglCreateContext)(display_, config_, EGL_NO_CONTEXT, contextAttributes);
  if (context_ == nullptr) return fail(kEglStepContext);
  if (ORRERY_ES(eglMakeCurrent)(display_, surface_, surface_, context_) != EGL_TRUE) {
    return fail(kEglStepMakeCurrent);
  }
  if (surfaceless_) {
    LogPrintf(kEglPathSurfacelessFormat, width_, height_);
  } else {
    LogPrintf(kEglPathWindowFormat, static_cast<unsigned>(platform));
  }
  return true;
}

void EglWindowContext::Close() {
  if (display_ != nullptr) {
    // Unbinding comes first because EGL puts off destroying a context or surface that is still
    // current. eglTerminate comes last, as the destroy calls need an initialized display.
    ORRERY_ES(eglMakeCurrent)(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != nullptr) ORRERY_ES(eglDestroyContext)(display_, context_);
    if (surface_ != nullptr) ORRERY_ES(eglDestroySurface)(display_, surface_);
    ORRERY_ES(eglTerminate)(display_);
  }
  // With the display null, a second Close makes no EGL calls and SwapBuffers does nothing.
  display_ = nullptr;
  config_ = nullptr;
  context_ = nullptr;
  surface_ = nullptr;
}

void EglWindowContext::SwapBuffers() {
  if (display_ != nullptr && surface_ != nullptr) ORRERY_ES(eglSwapBuffers)(display_, surface_);
}

EglWindowContext& GetGlesFixedWindowContext() {
  // Made on the first call and shared by all callers.
  static EglWindowContext context;
  return context;
}

bool OpenDeviceWindowContext() { return OpenDeviceWindowContext(GetGlesFixedWindowContext(), kEglSetupFailedFormat); }

bool OpenDeviceWindowContext(EglWindowContext& context, const char* failedFormat) {
  void* window = gService != nullptr && gService->getMainWindow != nullptr ? gService->getMainWindow() : nullptr;
  // No EGL call has been made at this point, so the report carries error 0.
  if (window == nullptr) {
    ReportErrorString(FormatString(failedFormat, kEglNoWindow, 0), 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  if (context.Open(window)) return true;
  // Read before Close, whose own EGL calls would replace the error of the failed step.
  const EGLint error = ORRERY_ES(eglGetError)();
  ReportErrorString(FormatString(failedFormat, StepText(context.FailedStep()), static_cast<unsigned>(error)),
                    0, __FILE__, __LINE__, kReportError);
  // Nothing half-made stays current or alive.
  context.Close();
  return false;
}

}  // namespace orrery
