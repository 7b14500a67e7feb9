/*
 * Sends viewport, scissor, culling, polygon offset, depth and colour-mask state to OpenGL ES and
 * remembers what was sent. The rectangles go out on each call, while the other setters compare
 * with the remembered value first. Clear has to open write masks itself, so it updates the cache
 * to match and returns which state objects the caller must apply again. The cache is right only
 * while these states change through it; after any other change Reset must run. The free functions
 * keep no state here: they probe render-texture formats and translate compare and stencil codes.
 */
#include "gfx/gl/gles/GlesStateCache.h"

#include <algorithm>

#include "gfx/gl/StateObjectCache.h"
#include "gfx/gl/gles/GlesCalls.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderStateCodes.h"

namespace orrery {

namespace {
// The polygon-offset pair after a reset: never a value a caller passes.
constexpr float kUnsetPolygonOffset = -1.0e30f;
}  // namespace

// Only the cache changes; GL is not called. The value -1 differs from each on/off value and mask
// in use, so the next setter sends. The polygon offset needs its own marker because a remembered 0
// would make a first request for 0, 0 look unchanged while GL might still have an offset on.
void GlesStateCache::Reset() {
  std::fill(viewport_, viewport_ + 4, 0);
  std::fill(scissor_, scissor_ + 4, 0);
  scissorOn_ = -1;
  cullMode_ = -1;
  slope_ = kUnsetPolygonOffset;
  bias_ = kUnsetPolygonOffset;
  depthKey_ = -1;
  depthWrite_ = -1;
  colorMask_ = -1;
}

// Sent without a comparison; the copy exists so that GetViewport can answer without querying GL.
void GlesStateCache::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  viewport_[0] = x;
  viewport_[1] = y;
  viewport_[2] = width;
  viewport_[3] = height;
  ORRERY_ES(glViewport)(x, y, width, height);
}

void GlesStateCache::GetViewport(int32_t out[4]) const { std::copy(viewport_, viewport_ + 4, out); }

void GlesStateCache::SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  // Unknown (-1) and off (0) both lead to the enable, so the first call after Reset turns the test
  // on whatever GL had.
  if (scissorOn_ != 1) {
    ORRERY_ES(glEnable)(GL_SCISSOR_TEST);
    scissorOn_ = 1;
  }
  scissor_[0] = x;
  scissor_[1] = y;
  scissor_[2] = width;
  scissor_[3] = height;
  ORRERY_ES(glScissor)(x, y, width, height);
}

// The rectangle stays remembered, so GetScissorRect still returns the last one set while the test
// is off.
void GlesStateCache::DisableScissor() {
  if (scissorOn_ != 0) {
    ORRERY_ES(glDisable)(GL_SCISSOR_TEST);
    scissorOn_ = 0;
  }
}

void GlesStateCache::GetScissorRect(int32_t out[4]) const { std::copy(scissor_, scissor_ + 4, out); }

void GlesStateCache::ApplyRaster(const RasterStateDesc& desc) {
  const int32_t cull = desc.cullMode;
  if (cull != cullMode_) {
    if (cull == 0) {
      ORRERY_ES(glDisable)(GL_CULL_FACE);
    } else if (cull == 1 || cull == 2) {
      // A change from 1 to 2 enables culling a second time, which GL takes as no change; that way
      // no separate on/off state is needed.
      ORRERY_ES(glCullFace)(cull == 1 ? GL_FRONT : GL_BACK);
      ORRERY_ES(glEnable)(GL_CULL_FACE);
    }
    cullMode_ = cull;
  }
  const float slope = desc.slopeScaledDepthBias;
  // The description's bias is a whole number of depth units.
  const float bias = static_cast<float>(static_cast<int32_t>(desc.depthBias));
  // One GL call takes both numbers, so a change in either sends the pair. Going from slope 1, bias
  // 2 to 0, 0 sends the zeros and turns the offset off.
  if (slope != slope_ || bias != bias_) {
    ORRERY_ES(glPolygonOffset)(slope, bias);
    if (slope != 0.0f || bias != 0.0f) {
      ORRERY_ES(glEnable)(GL_POLYGON_OFFSET_FILL);
    } else {
      ORRERY_ES(glDisable)(GL_POLYGON_OFFSET_FILL);
    }
    slope_ = slope;
    bias_ = bias;
  }
}

// The key stands for both `testOff` and `glFunction`: when it equals the cached one, neither is
// looked at. A caller must therefore give different keys to different combinations. Depth writes
// are compared on their own, so they can change under an unchanged key.
void GlesStateCache::ApplyDepth(int32_t key, bool testOff, uint32_t glFunction, bool write) {
  if (key != depthKey_) {
    if (testOff) {
      ORRERY_ES(glDisable)(GL_DEPTH_TEST);
    } else {
      ORRERY_ES(glDepthFunc)(static_cast<GLenum>(glFunction));
      ORRERY_ES(glEnable)(GL_DEPTH_TEST);
    }
    depthKey_ = key;
  }
  const int32_t value = write ? 1 : 0;
  if (value != depthWrite_) {
    ORRERY_ES(glDepthMask)(value != 0 ? GL_TRUE : GL_FALSE);
    depthWrite_ = value;
  }
}

void GlesStateCache::SetColorMask(int32_t mask) {
  if (mask == colorMask_) return;
  ORRERY_ES(glColorMask)((mask & kColorWriteRed) != 0, (mask & kColorWriteGreen) != 0, (mask & kColorWriteBlue) != 0,
                         (mask & kColorWriteAlpha) != 0);
  colorMask_ = mask;
}

// GL applies the write masks to glClear, so a closed mask would leave the buffer as it was. With a
// colour mask of 14, clearing colour and depth returns 1 | 2 = 3; with a mask of 15 it returns 2.
int32_t GlesStateCache::Clear(int32_t flags, const float colour[4], float depth, int32_t stencil, bool colourAllowed) {
  if (!colourAllowed) flags &= ~kClearColor;
  int32_t forget = 0;
  GLbitfield mask = 0;
  if ((flags & kClearColor) != 0) {
    // The blend state is reported only when the mask really changed; 15 means all four channels
    // are already open.
    if (colorMask_ != 15) {
      ORRERY_ES(glColorMask)(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      colorMask_ = 15;
      forget |= kGlesForgetBlend;
    }
    ORRERY_ES(glClearColor)(colour[0], colour[1], colour[2], colour[3]);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if ((flags & kClearDepth) != 0) {
    // Depth writes are opened without asking the cache, and the depth state is reported each time.
    // `depthKey_` stays valid because the test and its function are untouched.
    ORRERY_ES(glDepthMask)(GL_TRUE);
    depthWrite_ = 1;
    forget |= kGlesForgetDepth;
    ORRERY_ES(glClearDepthf)(depth);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if ((flags & kClearStencil) != 0) {
    ORRERY_ES(glClearStencil)(stencil);
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  // One call clears all the requested buffers together. An enabled scissor test still limits it to
  // the scissor rectangle.
  ORRERY_ES(glClear)(mask);
  return forget;
}

// Builds one small framebuffer, gives its colour texture each format in turn and records GL's
// verdict. It needs a current context and all ten entries loaded, since the slots are called
// without a null check.
void ProbeGlesRenderTextureFormats(GraphicsCapabilities& caps, const GlesFramebufferEntries& entries) {
  using Gen = void (*)(GLsizei, GLuint*);
  using Bind = void (*)(GLenum, GLuint);
  using Delete = void (*)(GLsizei, const GLuint*);
  using Storage = void (*)(GLenum, GLenum, GLsizei, GLsizei);
  using Texture2D = void (*)(GLenum, GLenum, GLenum, GLuint, GLint);
  using Renderbuffer = void (*)(GLenum, GLenum, GLenum, GLuint);
  using Status = GLenum (*)(GLenum);
  // The table holds untyped pointers, so each slot is cast to its function's signature before the
  // call.
  void* const* slots = gGlEntryPointTable.slots;
  auto genFramebuffers = reinterpret_cast<Gen>(slots[entries.genFramebuffers]);
  auto bindFramebuffer = reinterpret_cast<Bind>(slots[entries.bindFramebuffer]);
  auto deleteFramebuffers = reinterpret_cast<Delete>(slots[entries.deleteFramebuffers]);
  auto genRenderbuffers = reinterpret_cast<Gen>(slots[entries.genRenderbuffers]);
  auto bindRenderbuffer = reinterpret_cast<Bind>(slots[entries.bindRenderbuffer]);
  auto deleteRenderbuffers = reinterpret_cast<Delete>(slots[entries.deleteRenderbuffers]);
  auto renderbufferStorage = reinterpret_cast<Storage>(slots[entries.renderbufferStorage]);
  auto framebufferTexture2D = reinterpret_cast<Texture2D>(slots[entries.framebufferTexture2D]);
  auto framebufferRenderbuffer = reinterpret_cast<Renderbuffer>(slots[entries.framebufferRenderbuffer]);
  auto checkStatus = reinterpret_cast<Status>(slots[entries.checkFramebufferStatus]);
  // The extension's constants have the core values.
  constexpr GLenum kFramebuffer = 0x8D40;
  constexpr GLenum kRenderbuffer = 0x8D41;
  constexpr GLenum kDepth16 = 0x81A5;
  constexpr GLenum kColorAttachment = 0x8CE0;
  constexpr GLenum kDepthAttachment = 0x8D00;
  constexpr GLenum kComplete = 0x8CD5;
  GLuint framebuffer = 0;
  GLuint renderbuffer = 0;
  GLuint texture = 0;
  genFramebuffers(1, &framebuffer);
  bindFramebuffer(kFramebuffer, framebuffer);
  genRenderbuffers(1, &renderbuffer);
  bindRenderbuffer(kRenderbuffer, renderbuffer);
  renderbufferStorage(kRenderbuffer, kDepth16, 8, 8);
  ORRERY_ES(glGenTextures)(1, &texture);
  struct Layout {
    int32_t id;
    GLenum format;
    GLenum type;
  };
  // `id` is the index into the capability array. OpenGL ES wants the internal format equal to the
  // pixel format, so `format` serves as both and `type` selects the packed layout.
  constexpr Layout kLayouts[3] = {{4, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
                                  {5, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
                                  {6, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1}};
  for (const Layout& layout : kLayouts) {
    ORRERY_ES(glBindTexture)(GL_TEXTURE_2D, texture);
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Only level 0 exists. GL's default minifying filter uses mipmaps, and with it the texture
    // would count as incomplete.
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    ORRERY_ES(glTexImage2D)(GL_TEXTURE_2D, 0, static_cast<GLint>(layout.format), 8, 8, 0, layout.format, layout.type,
                            nullptr);
    framebufferTexture2D(kFramebuffer, kColorAttachment, GL_TEXTURE_2D, texture, 0);
    framebufferRenderbuffer(kFramebuffer, kDepthAttachment, kRenderbuffer, renderbuffer);
    // The check must come while the framebuffer is bound and both attachments are in place. Any
    // status but complete is stored as 0.
    caps.renderTextureFormats[layout.id] = checkStatus(kFramebuffer) == kComplete ? 1 : 0;
    ORRERY_ES(glBindTexture)(GL_TEXTURE_2D, 0);
  }
  // Both attachments are taken off while the framebuffer is still bound, before the objects are
  // deleted. The renderbuffer binding and the active unit's 2D texture binding are also 0 at the
  // end.
  framebufferTexture2D(kFramebuffer, kColorAttachment, GL_TEXTURE_2D, 0, 0);
  framebufferRenderbuffer(kFramebuffer, kDepthAttachment, kRenderbuffer, 0);
  bindFramebuffer(kFramebuffer, 0);
  deleteFramebuffers(1, &framebuffer);
  bindRenderbuffer(kRenderbuffer, 0);
  deleteRenderbuffers(1, &renderbuffer);
  ORRERY_ES(glDeleteTextures)(1, &texture);
}

// The code is the index: 4 gives GL_LEQUAL, while 0 and 8 both give GL_ALWAYS.
uint32_t GlesCompareFunction(int32_t code) {
  static constexpr uint32_t kCompare[kCompareCount] = {GL_ALWAYS,  GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                                       GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return device_state::Lookup(kCompare, kCompareCount, code);
}

// Writes only the GL words; `state.desc` is left to the caller. Each face's order is compare,
// fail, depth-fail, pass, the last three being the argument order of glStencilOp.
void FillGlesStencilState(GlesStencilState& state, const StencilStateDesc& desc, const uint32_t* stencilOps,
                          int32_t stencilOpCount) {
  const StencilFaceDesc* faces[2] = {&desc.front, &desc.back};
  int32_t* outs[2] = {state.front, state.back};
  for (int32_t f = 0; f < 2; ++f) {
    outs[f][0] = static_cast<int32_t>(GlesCompareFunction(faces[f]->compareFunction));
    outs[f][1] = static_cast<int32_t>(device_state::Lookup(stencilOps, stencilOpCount, faces[f]->failOperation));
    outs[f][2] = static_cast<int32_t>(device_state::Lookup(stencilOps, stencilOpCount, faces[f]->depthFailOperation));
    outs[f][3] = static_cast<int32_t>(device_state::Lookup(stencilOps, stencilOpCount, faces[f]->passOperation));
  }
}

}  // namespace orrery
