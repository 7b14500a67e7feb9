// Switching, destroying and presenting the OpenGL contexts of the device:
// the main context of the hidden window and the window context that the
// shell makes for the visible window. Every switch leaves the device's
// caches forgotten, because they describe the context that was current.
#pragma once

#include <cstdint>

#include "gfx/gl/opengl/GlWindowContextService.h"

namespace orrery {

// Flags of MakeGlContextCurrent.
inline constexpr int32_t kKeepDeviceCaches = 1;      // do not forget the caches
inline constexpr int32_t kKeepUnitsAndPrograms = 2;  // do not release texture units and programs

bool MakeGlContextCurrent(GlContextHandle context, int32_t flags);
// From the main thread the device is claimed around the switch and told
// afterwards (unless noNotify).
bool SwitchGlContext(GlContextHandle context, bool noNotify, int32_t flags);
bool MakeMainGlContextCurrent();
// Finishes, switches to the main context and destroys the window context.
void ReturnToMainGlContext();
void DestroyMainGlContext();
void SwapGlContextBuffers(GlContextHandle context);

// The shell calls this after it made a window context current on its own:
// the device forgets its caches for the new context.
void NotifyOpenGLContextMadeCurrent();

}  // namespace orrery
