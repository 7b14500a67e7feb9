// The GL state both OpenGL ES devices keep the same way, with a cache of
// what was last sent so that an unchanged value sends nothing: viewport and
// scissor, culling and polygon offset, the depth test and depth writes, and
// clearing. All calls are ones OpenGL ES 1.1 and 2.0 share.
#pragma once

#include <cstdint>

#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class GlesStateCache {
 public:
  // Everything unknown (the next call of each kind reaches GL); the
  // rectangles zero.
  void Reset();

  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
  void GetViewport(int32_t out[4]) const;
  void SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height);
  void DisableScissor();
  bool IsScissorEnabled() const { return scissorOn_ == 1; }
  void GetScissorRect(int32_t out[4]) const;

  // Cull mode 0 off, 1 front, 2 back (others only cached); the polygon
  // offset (slope, whole depth units) on when either is not 0.
  void ApplyRaster(const RasterStateDesc& desc);
  int32_t CullMode() const { return cullMode_; }

  // The depth test by a cached key (the caller's compare code or GL
  // function): off, or on with the GL function; then depth writes.
  void ApplyDepth(int32_t key, bool testOff, uint32_t glFunction, bool write);

  // Clears what the flags ask (colour only when `colourAllowed`); a colour
  // clear opens the colour mask and a depth clear depth writes, so the
  // answer says which state objects the caller must forget: bit 0 the
  // blend state, bit 1 the depth state.
  int32_t Clear(int32_t flags, const float colour[4], float depth, int32_t stencil, bool colourAllowed);

  // The colour mask (bit 3 red ... bit 0 alpha), sent when it changed.
  void SetColorMask(int32_t mask);
  int32_t ColorMask() const { return colorMask_; }

 private:
  int32_t viewport_[4] = {0, 0, 0, 0};
  int32_t scissor_[4] = {0, 0, 0, 0};
  int32_t scissorOn_ = -1;
  int32_t cullMode_ = -1;
  float slope_ = 0.0f;
  float bias_ = 0.0f;
  int32_t depthKey_ = -1;
  int32_t depthWrite_ = -1;
  int32_t colorMask_ = -1;
};

// The framebuffer-object entry points of a device (OpenGL ES 1.1's
// extension ones or OpenGL ES 2.0's core ones: same arguments, same
// constants), as slots of the entry-point table.
struct GlesFramebufferEntries {
  int32_t genFramebuffers, bindFramebuffer, deleteFramebuffers;
  int32_t genRenderbuffers, bindRenderbuffer, deleteRenderbuffers, renderbufferStorage;
  int32_t framebufferTexture2D, framebufferRenderbuffer, checkFramebufferStatus;
};

// Render-texture formats 4 (565), 5 (4444) and 6 (5551): whether an 8 x 8
// texture of each with a 16-bit depth renderbuffer makes a complete
// framebuffer. Framebuffer 0 is bound afterwards.
class GraphicsCapabilities;
void ProbeGlesRenderTextureFormats(GraphicsCapabilities& caps, const GlesFramebufferEntries& entries);

inline constexpr int32_t kGlesForgetBlend = 1;
inline constexpr int32_t kGlesForgetDepth = 2;

// The depth, stencil and raster state objects both OpenGL ES devices keep:
// the description and, for stencil, each face's GL compare function and its
// fail, depth-fail and pass operations.
struct GlesDepthState {
  DepthStateDesc desc;
  int32_t function;
};
struct GlesStencilState {
  StencilStateDesc desc;
  int32_t front[4];
  int32_t back[4];
};
struct GlesRasterState {
  RasterStateDesc desc;
};

// The GL compare function of each stored compare code (OpenGL ES 1.1 and 2.0
// share them).
uint32_t GlesCompareFunction(int32_t code);

// Each face's GL words from the description, the operations through the
// device's own table (OpenGL ES 1.1 has no wrapping increments).
void FillGlesStencilState(GlesStencilState& state, const StencilStateDesc& desc, const uint32_t* stencilOps,
                          int32_t stencilOpCount);

}  // namespace orrery
