/*
 * Creates and tracks OpenGL contexts through SDL. CreateHiddenGLWindow comes first: its context is
 * the one window contexts share objects with, and the one made current again when a window context
 * fails or is released. CreateWindowGLContext then builds the visible window's context, and
 * ReleaseWindowGLContext or DestroyHiddenGLWindow takes things down. gContextRecords lists the
 * live records, and gCurrentWindowContext names the one that SwapWindowGLBuffers presents.
 * MakeGLContextCurrent tells the device of a switch through the hooks; the direct variants near
 * the end bypass them.
 */
#include "app/platform/GLContextWindow.h"

#include <SDL2/SDL.h>

#include "app/platform/FatalErrorDialog.h"
#include "app/platform/VideoSubsystem.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/text/LabeledString.h"

namespace orrery {

namespace {

constexpr unsigned kGlMultisample = 0x809D;
constexpr unsigned kGlSamples = 0x80A9;

GLDeviceHooks gDeviceHooks;
LabeledString gWindowClassName;
std::set<GLContextRecord*> gContextRecords;
// Windows whose format has been settled. SetupPixelFormat leaves a window listed here alone.
std::set<WindowHandle> gWindowsWithFormat;
GLContextRecord* gHiddenContext = nullptr;
GLContextRecord* gCurrentWindowContext = nullptr;

void Claim() {
  if (gDeviceHooks.claimDevice != nullptr) gDeviceHooks.claimDevice();
}
void Return() {
  if (gDeviceHooks.returnDevice != nullptr) gDeviceHooks.returnDevice();
}

// glFinish, glEnable and glGetIntegerv of the current context, looked up
// when needed: the player links no OpenGL library of its own.
void FinishCurrentContext() {
  using FinishFunction = void (*)();
  if (auto finish = reinterpret_cast<FinishFunction>(SDL_GL_GetProcAddress("glFinish"))) finish();
}

// Needs the new context to be current. Returns the sample count the driver reports, which may
// differ from the one asked for, or 0 when glGetIntegerv can't be found.
int32_t EnableMultisampling() {
  using EnableFunction = void (*)(unsigned);
  using GetIntegerFunction = void (*)(unsigned, int*);
  auto enable = reinterpret_cast<EnableFunction>(SDL_GL_GetProcAddress("glEnable"));
  auto getInteger = reinterpret_cast<GetIntegerFunction>(SDL_GL_GetProcAddress("glGetIntegerv"));
  if (enable != nullptr) enable(kGlMultisample);
  int samples = 0;
  if (getInteger != nullptr) getInteger(kGlSamples, &samples);
  return samples;
}

// Frees the context and its record. Callers make another context, or none, current first, and must
// drop their own pointers to the record afterwards.
void DestroyRecord(GLContextRecord* record) {
  if (record == nullptr) return;
  gContextRecords.erase(record);
  if (record->context != nullptr) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(record->context));
  delete record;
}

}  // namespace

void SetGLDeviceHooks(const GLDeviceHooks& hooks) { gDeviceHooks = hooks; }

void SetGLWindowClassName(const char* name) { gWindowClassName = name != nullptr ? name : ""; }
const char* GetGLWindowClassName() { return gWindowClassName.CStr(); }

// Sets SDL's global attributes, which SDL reads when a window or context is created; existing ones
// don't change. A sample count of 1 or less turns multisampling off.
void ApplyPixelFormatAttributes(bool doubleBuffered, bool plainChoiceOnly, int32_t samples) {
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, doubleBuffered ? 1 : 0);
  // Fixed-function state, assembly programs and high-level programs all
  // need the compatibility profile.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  bool multisample = !plainChoiceOnly && samples > 1;
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, multisample ? 1 : 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, multisample ? samples : 0);
  // The plain choice takes whatever the driver offers; the full choice asks
  // for an accelerated format.
  if (!plainChoiceOnly) {
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
  } else {
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, -1);  // the window system's "either"
  }
}

bool SetupPixelFormat(WindowHandle window, int32_t, int32_t, bool doubleBuffered, bool plainChoiceOnly,
                      int32_t wantedSamples, int32_t& chosenSamples) {
  // Stays 0 for a window that already has its format, even if samples were asked for.
  // CreateWindowGLContext then asks SDL for the count instead.
  chosenSamples = 0;
  if (window == nullptr) {
    AppendLoaderError(kGLPixelFormatFailed, static_cast<void*>(window));
    return false;
  }
  if (gWindowsWithFormat.count(window) != 0) return true;
  ApplyPixelFormatAttributes(doubleBuffered, plainChoiceOnly, wantedSamples);
  if (!plainChoiceOnly && wantedSamples > 1) chosenSamples = wantedSamples;
  gWindowsWithFormat.insert(window);
  return true;
}

bool HasPixelFormat(WindowHandle window) { return gWindowsWithFormat.count(window) != 0; }

bool CreateHiddenGLWindow() {
  if (!EnsureVideoSubsystem()) {
    AppendLoaderError(kGLWindowCreateFailed, SDL_GetError());
    return false;
  }
  // Detaches whatever context is current on this thread, keeping its window.
  SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
  // The attributes must be in place before SDL_CreateWindow, since SDL picks the window's visual
  // from them. SetupPixelFormat below can only run once the window exists; it applies the same
  // values again and lists the window.
  ApplyPixelFormatAttributes(false, true, 0);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  SDL_Window* window = SDL_CreateWindow(kGLHiddenWindowTitle, 0, 0, 32, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (window == nullptr) {
    AppendLoaderError(kGLWindowCreateFailed, SDL_GetError());
    return false;
  }
  int32_t chosen = 0;
  SetupPixelFormat(window, 32, 32, false, true, 0, chosen);
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (context == nullptr) {
    AppendLoaderError(kGLContextCreateFailed, SDL_GetError());
    // The window is struck from the list before it is destroyed, so a later window at the same
    // address isn't taken for one with a format.
    gWindowsWithFormat.erase(window);
    SDL_DestroyWindow(window);
    return false;
  }
  // SDL_GL_CreateContext has already made the new context current. The contextChanged hook is not
  // called for it here.
  auto* record = new GLContextRecord{window, context};
  gHiddenContext = record;
  gCurrentWindowContext = record;
  gContextRecords.insert(record);
  return true;
}

void DestroyHiddenGLWindow() {
  // The window's context goes first, because releasing it switches to the hidden context, which
  // must still exist. Afterwards gCurrentWindowContext is the hidden record or null, so clearing
  // both pointers below leaves none dangling.
  ReleaseWindowGLContext();
  if (gHiddenContext == nullptr) return;
  WindowHandle window = gHiddenContext->window;
  SDL_GL_MakeCurrent(window, nullptr);
  DestroyRecord(gHiddenContext);
  gHiddenContext = nullptr;
  gCurrentWindowContext = nullptr;
  gWindowsWithFormat.erase(window);
  SDL_DestroyWindow(window);
}

GLContextRecord* CreateWindowGLContext(WindowHandle window, int32_t width, int32_t height, int32_t wantedSamples,
                                       int32_t& samples, int32_t swapInterval) {
  samples = 0;
  if (window == nullptr) {
    LogPrintf("%s\n", FormatString(kGLNoWindow, "no window was given").CStr());
    return nullptr;
  }
  int32_t chosen = 0;
  if (!SetupPixelFormat(window, width, height, true, false, wantedSamples, chosen)) {
    LogPrintf("%s\n", FormatString(kGLPixelFormatFailed, static_cast<void*>(window)).CStr());
    return nullptr;
  }
  if (gHiddenContext == nullptr) {
    LogPrintf("%s\n", kGLShareFailed);
    return nullptr;
  }
  // The new context shares objects with the current one: the hidden one.
  SDL_GL_MakeCurrent(gHiddenContext->window, static_cast<SDL_GLContext>(gHiddenContext->context));
  // Sharing is switched on for this one creation and off again right after, so that contexts
  // created later don't share by accident.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  SDL_GLContext context = SDL_GL_CreateContext(window);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  if (context == nullptr) {
    LogPrintf("%s\n", FormatString(kGLContextCreateFailed, SDL_GetError()).CStr());
    // A failure leaves the hidden context current, so the caller can go on or try again with a
    // known context.
    SDL_GL_MakeCurrent(gHiddenContext->window, static_cast<SDL_GLContext>(gHiddenContext->context));
    return nullptr;
  }
  if (SDL_GL_MakeCurrent(window, context) != 0) {
    LogPrintf("%s\n", FormatString(kGLMakeCurrentFailed, static_cast<void*>(context), SDL_GetError()).CStr());
    SDL_GL_DeleteContext(context);
    SDL_GL_MakeCurrent(gHiddenContext->window, static_cast<SDL_GLContext>(gHiddenContext->context));
    return nullptr;
  }
  // The swap interval belongs to the current context, so this has to follow the successful switch
  // above.
  SDL_GL_SetSwapInterval(swapInterval);
  auto* record = new GLContextRecord{window, context};
  gCurrentWindowContext = record;
  // The context is current already; this second pass runs the claim and return hooks and tells the
  // device through contextChanged. At that moment the record is not yet in gContextRecords.
  MakeGLContextCurrent(record);
  if (chosen > 0) {
    samples = EnableMultisampling();
  } else {
    int reported = 0;
    // Only counts above 1 are passed on, so a format without multisampling reports 0 samples, not
    // 1.
    if (SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &reported) == 0 && reported > 1) samples = reported;
  }
  if (gContextRecords.count(record) != 0) ORRERY_ERROR(kGLContextListed);
  gContextRecords.insert(record);
  return record;
}

GLContextRecord* GetHiddenGLContext() { return gHiddenContext; }
GLContextRecord* GetCurrentWindowGLContext() { return gCurrentWindowContext; }
const std::set<GLContextRecord*>& GetGLContextRecords() { return gContextRecords; }

// Claim and Return are paired on success and failure alike, so a failed switch doesn't leave the
// device claimed. On failure the device is not told of any change.
bool MakeGLContextCurrent(GLContextRecord* record) {
  if (record == nullptr) return false;
  Claim();
  bool made = SDL_GL_MakeCurrent(record->window, static_cast<SDL_GLContext>(record->context)) == 0;
  // The device hears of the new context while this thread still holds it
  // (with a render thread, the device's state is the render thread's
  // otherwise).
  if (made && gDeviceHooks.contextChanged != nullptr) gDeviceHooks.contextChanged(record);
  Return();
  if (!made) {
    LogPrintf("%s\n", FormatString(kGLMakeCurrentFailed, record->context, SDL_GetError()).CStr());
    return false;
  }
  return true;
}

bool MakeHiddenGLContextCurrent() {
  if (gHiddenContext == nullptr) {
    ORRERY_ERROR(kGLNoHiddenContext);
    return false;
  }
  return MakeGLContextCurrent(gHiddenContext);
}

void ReleaseWindowGLContext() {
  // MakeHiddenGLContextCurrent claims the device again inside this claim, so the hooks must allow
  // nested pairs.
  Claim();
  GLContextRecord* windowContext = gCurrentWindowContext;
  if (windowContext != nullptr && windowContext != gHiddenContext) {
    // glFinish acts on the current context, so it has to run before the switch to the hidden one.
    // The switch in turn comes before the delete, so the context being destroyed is no longer
    // current.
    FinishCurrentContext();
    MakeHiddenGLContextCurrent();
    DestroyRecord(windowContext);
    gCurrentWindowContext = gHiddenContext;
  }
  Return();
}

// Follows gCurrentWindowContext, not the context current on the calling thread. After a release
// that is the hidden window.
void SwapWindowGLBuffers() {
  if (gCurrentWindowContext != nullptr) SDL_GL_SwapWindow(gCurrentWindowContext->window);
}

void* GetGLProcAddress(const char* name) { return name != nullptr ? SDL_GL_GetProcAddress(name) : nullptr; }

// Switches without claiming the device or calling contextChanged; the caller has to keep the
// device's state in step. A failure is not logged, but GetGLLastErrorText has SDL's reason.
bool MakeGLContextCurrentDirect(GLContextRecord* record) {
  if (record == nullptr) return false;
  return SDL_GL_MakeCurrent(record->window, static_cast<SDL_GLContext>(record->context)) == 0;
}

bool ReleaseCurrentGLContext() {
  SDL_Window* current = SDL_GL_GetCurrentWindow();
  // Having no current window counts as success, so repeated calls are harmless.
  return current == nullptr || SDL_GL_MakeCurrent(current, nullptr) == 0;
}

void SwapGLContextBuffers(GLContextRecord* record) {
  if (record != nullptr && record->window != nullptr) SDL_GL_SwapWindow(record->window);
}

// The size is in pixels, which can exceed the window's size on high-density screens. Without a
// record or window both results are 0.
void GetGLDrawableSize(GLContextRecord* record, int32_t* width, int32_t* height) {
  int w = 0;
  int h = 0;
  if (record != nullptr && record->window != nullptr) SDL_GL_GetDrawableSize(record->window, &w, &h);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

const char* GetGLLastErrorText() { return SDL_GetError(); }

// The table needs room for count entries. Each slot is written, with null where neither name
// resolves: three names with one unresolved return 2 and leave one null slot, so callers must
// check a slot before calling through it.
int32_t ResolveGLExtensionEntries(const GLEntryPointName* names, size_t count, void** table) {
  if (names == nullptr || table == nullptr) return 0;
  int32_t found = 0;
  for (size_t i = 0; i < count; ++i) {
    void* entry = names[i].name != nullptr ? SDL_GL_GetProcAddress(names[i].name) : nullptr;
    if (entry == nullptr && names[i].alternateName != nullptr) entry = SDL_GL_GetProcAddress(names[i].alternateName);
    table[i] = entry;
    if (entry != nullptr) ++found;
  }
  return found;
}

}  // namespace orrery
