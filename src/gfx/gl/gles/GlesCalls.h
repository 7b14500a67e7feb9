// Calls through the entry-point table: ORRERY_ES(glEnable)(GL_BLEND) calls
// the slot of glEnable with glEnable's own signature. Only the OpenGL ES
// devices' sources include this header (with the OpenGL ES 1.1 and EGL
// headers for their types and constants); the slots a device calls are
// checked to be filled before the device exists.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES/gl.h>
#include <GLES/glext.h>

#include "gfx/gl/gles/GlesEntryPoints.h"

#define ORRERY_ES(name) \
  (reinterpret_cast<decltype(&::name)>(::orrery::gGlEntryPointTable.slots[::orrery::kGles_##name]))
