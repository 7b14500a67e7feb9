// How the desktop OpenGL device fills the capability record: extension
// search, version parsing, the limits and flags read from the driver, the
// driver workarounds and the shader level.
#pragma once

#include <cstdint>

namespace orrery {

struct GraphicsCapabilities;
struct GlDisplayDeviceFacts;

// Whole-word search of a space-separated extension list.
bool ExtensionListContains(const char* list, const char* name);
// The names in such a list.
int32_t CountExtensionNames(const char* list);

struct GlVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t Number() const { return major * 10 + minor; }
};
// Digits up to the first '.', then exactly one digit; any other character
// stops.
GlVersion ParseGlVersion(const char* text);

// Treats the context as OpenGL 1.1 for the drivers that claim more than
// they give, unless the workaround switch is on.
void ApplyOpenGLVersionCap(const char* vendor, const char* renderer, bool workaroundSwitch, GlVersion& version);

// The three texture-unit limits from the driver's answers.
void ClampTextureUnitLimits(bool hasMultitexture, bool hasFragmentPrograms, int32_t units, int32_t imageUnits,
                            int32_t coords, GraphicsCapabilities& caps);

int32_t ComputeShaderLevel(const GraphicsCapabilities& caps);

// What the workaround rules read besides the record.
struct GlWorkaroundInputs {
  int32_t versionNumber = 0;
  const char* extensions = "";
  const char* driverName = "";        // the display driver's file name, empty when unknown
  // (major << 16 | minor, build << 16 | revision); all zero when unknown,
  // and then no rule that compares it acts.
  uint32_t driverVersion[2] = {0, 0};
  int32_t windowsVersion = 0;         // always 0 here
  bool workaroundSwitch = false;
};
// Returns the number of rules that acted.
int32_t ApplyOpenGLDriverWorkarounds(GraphicsCapabilities& caps, const GlWorkaroundInputs& inputs);

// True when the workaround switch is set in the environment.
bool IsOpenGLWorkaroundSwitchOn();

// Fills the record from the current context (entry points loaded); facts
// are what the machine told about its display device.
void DetectOpenGLCapabilities(GraphicsCapabilities& caps, const GlDisplayDeviceFacts& facts);

// Fills the render-texture format bytes (framebuffer objects needed for ids
// 0, 2, 4-7).
void FillRenderTextureFormats(GraphicsCapabilities& caps, const char* extensions);

}  // namespace orrery
