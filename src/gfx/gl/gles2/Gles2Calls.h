// Calls through the entry-point table for the OpenGL ES 2 device's sources:
// ORRERY_ES(glUseProgram)(p) calls the slot of glUseProgram with its own
// signature. These sources include the OpenGL ES 2.0 headers for their
// types and constants (never together with the OpenGL ES 1.1 headers).
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include "gfx/gl/gles/GlesEntryPoints.h"

#ifndef ORRERY_ES
#define ORRERY_ES(name) \
  (reinterpret_cast<decltype(&::name)>(::orrery::gGlEntryPointTable.slots[::orrery::kGles_##name]))
#endif
