// What the desktop OpenGL device needs of the window system: the hidden
// window with the main context, making a context current, presenting,
// the drawable size, the entry-point lookup, and what the machine tells
// about its display device. The application shell installs it at start-up
// (it owns the windows); the device never reaches up on its own.
//
// Contexts are opaque handles of the shell's context records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

using GlContextHandle = void*;

struct GlDisplayDeviceFacts {
  int32_t pciVendorId = 0;      // 0 when unknown
  int32_t pciDeviceId = 0;      // 0 when unknown
  int32_t videoMemoryMB = 0;    // 0 when unknown
  int32_t videoMemorySource = 0;  // 0 unknown, 1 dedicated, 2 shared, 3 system memory
  char driverName[64] = {};     // empty when unknown
  uint32_t driverVersion[2] = {0, 0};  // (major << 16 | minor, build << 16 | revision)
  uint8_t driverKnown = 0;
};

struct GlWindowContextService {
  // Makes the hidden window and the main context (current afterwards);
  // false on failure with the reason logged.
  bool (*createMainContext)();
  // Releases every context and destroys the hidden window.
  void (*destroyMainContext)();
  GlContextHandle (*getMainContext)();
  // The context rendering happens in: the window's, else the main one.
  GlContextHandle (*getActiveContext)();
  // Makes the context current on the calling thread; false on failure.
  bool (*makeCurrent)(GlContextHandle context);
  // Finishes OpenGL work, makes the main context current and destroys the
  // window context; nothing when the main context is the active one.
  void (*releaseWindowContext)();
  void (*swapBuffers)(GlContextHandle context);
  void (*getDrawableSize)(GlContextHandle context, int32_t* width, int32_t* height);
  void* (*getProcAddress)(const char* name);
  // The window system's text for the last failure.
  const char* (*lastErrorText)();
  // What Linux tells about the primary display device.
  void (*queryDisplayDevice)(GlDisplayDeviceFacts* facts);
  // Releases the calling thread's current context (the render thread hands
  // the context over this way); null when the shell cannot.
  bool (*releaseCurrent)();
};

// Installs the service (null removes it; device creation then fails with a
// clear error).
void SetGlWindowContextService(const GlWindowContextService* service);
const GlWindowContextService* GetGlWindowContextService();

}  // namespace orrery
