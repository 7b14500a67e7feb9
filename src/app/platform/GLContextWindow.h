// The OpenGL window machinery of the desktop OpenGL device: the hidden
// 32 x 32 window that carries the first context (the one every later
// context shares its objects with), the pixel format of a window, the
// context of the player's window, and the lookup of extension entry points.
//
// The window system fixes a window's pixel format when the window is made:
// the format attributes are applied before every window that may carry a
// context is created (the hidden window here, the main window in
// MainWindow.cpp), and SetupPixelFormat records the window as set up. The
// multisample count a context obtains is read back from the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

#include "app/platform/DisplayPlatform.h"

namespace orrery {

struct GLContextRecord {
  WindowHandle window = nullptr;
  void* context = nullptr;  // the window system's OpenGL context
};

// What the OpenGL device does around its contexts; installed by the device.
struct GLDeviceHooks {
  // Claim the device from a render thread that owns it, and give it back.
  void (*claimDevice)() = nullptr;
  void (*returnDevice)() = nullptr;
  // The device's current context changed to this record.
  void (*contextChanged)(GLContextRecord* record) = nullptr;
};
void SetGLDeviceHooks(const GLDeviceHooks& hooks);

// The title the device gives OpenGL windows (there are no window classes
// here; the name only labels the hidden window).
void SetGLWindowClassName(const char* name);
const char* GetGLWindowClassName();

// Sets the format attributes for windows made after the call: RGBA with 8
// bits each, 24 bits of depth, 8 of stencil, double buffering as asked,
// hardware acceleration and `samples` multisamples unless
// `plainChoiceOnly`.
void ApplyPixelFormatAttributes(bool doubleBuffered, bool plainChoiceOnly, int32_t samples);

// A window already set up succeeds at once; otherwise the attributes are
// applied and the window recorded. `chosenSamples` is the count asked for
// (the context's actual count is read when it is made).
bool SetupPixelFormat(WindowHandle window, int32_t width, int32_t height, bool doubleBuffered, bool plainChoiceOnly,
                      int32_t wantedSamples, int32_t& chosenSamples);
bool HasPixelFormat(WindowHandle window);

// Releases any current context, then makes the hidden window and its
// context, which becomes the hidden (shared) context. Failures are added
// to the start-up error text; false leaves nothing behind.
bool CreateHiddenGLWindow();
// Drops the window context, the hidden context and the hidden window (the
// OpenGL device's destruction).
void DestroyHiddenGLWindow();

// A double-buffered context for the window that shares its objects with
// the hidden context, made current with `swapInterval` (the caller's
// vertical-sync count: frames per swap, 0 for none). `samples` receives the
// multisample count obtained. Null on failure (each failure logged; nothing
// is left current of its own).
GLContextRecord* CreateWindowGLContext(WindowHandle window, int32_t width, int32_t height, int32_t wantedSamples,
                                       int32_t& samples, int32_t swapInterval = 0);

GLContextRecord* GetHiddenGLContext();
GLContextRecord* GetCurrentWindowGLContext();
// Every live context record, walked by the OpenGL device.
const std::set<GLContextRecord*>& GetGLContextRecords();

// Makes the record's context current (claiming the device) and tells the
// device.
bool MakeGLContextCurrent(GLContextRecord* record);
// Reports an error when there is no hidden context.
bool MakeHiddenGLContextCurrent();
// When the window has a context of its own: OpenGL work is finished, the
// hidden context becomes current and the window context is destroyed.
void ReleaseWindowGLContext();
// Presents the window context's back buffer.
void SwapWindowGLBuffers();

// The OpenGL entry point of a name in the current context's library; null
// when unknown.
void* GetGLProcAddress(const char* name);
// Makes the record's context current without claiming the device or
// telling it (the device's own switches); false on failure.
bool MakeGLContextCurrentDirect(GLContextRecord* record);
// Releases the calling thread's current context, so that another thread can
// make it current.
bool ReleaseCurrentGLContext();
// Presents the record's window (a failure is ignored).
void SwapGLContextBuffers(GLContextRecord* record);
// The drawable size of the record's window in pixels.
void GetGLDrawableSize(GLContextRecord* record, int32_t* width, int32_t* height);
// The window system's text for the last failure.
const char* GetGLLastErrorText();

// An extension entry point and the second name tried when the first is
// unknown (null: none).
struct GLEntryPointName {
  const char* name;
  const char* alternateName;
};
// Fills table[i] with the entry point of names[i], null when the driver
// knows neither name. Returns how many were found.
int32_t ResolveGLExtensionEntries(const GLEntryPointName* names, size_t count, void** table);

// Failure texts.
inline constexpr const char* kGLHiddenWindowTitle = "Orrery OpenGL";
inline constexpr const char* kGLWindowCreateFailed = "The OpenGL window could not be created: %s";
inline constexpr const char* kGLContextCreateFailed = "The OpenGL context could not be created: %s";
inline constexpr const char* kGLPixelFormatFailed = "No pixel format could be set for the OpenGL window %p";
inline constexpr const char* kGLMakeCurrentFailed = "The OpenGL context %p could not be made current: %s";
inline constexpr const char* kGLShareFailed = "There is no shared OpenGL context to share objects with";
inline constexpr const char* kGLNoWindow = "There is no window for an OpenGL context: %s";
inline constexpr const char* kGLNoHiddenContext = "There is no hidden OpenGL context";
inline constexpr const char* kGLContextListed = "An OpenGL context record was listed twice";

}  // namespace orrery
