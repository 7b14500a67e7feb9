// Render textures through framebuffer objects, depth copies, copies from
// the framebuffer and reading pixels back.
#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "gfx/gl/opengl/GlContexts.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlTextureUpload.h"
#include "gfx/gl/opengl/OpenGLDeviceTexts.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GraphicsCapabilities.h"
#include "texture/ImageBuffer.h"

namespace orrery {

namespace {

// One row holds the linear and the sRGB internal format of a colour target, plus a client format
// and type that fit them. The client pair carries no data here, since textures are allocated with
// a null pointer, but TexImage2D still needs a valid combination.
struct ColorFormatRow {
  GLint internal;
  GLint srgbInternal;
  GLenum clientFormat;
  GLenum clientType;
};

// Maps a render texture format number to its GL formats. The 16-bit rows have 0 as sRGB format and
// unknown numbers give a row of zeros; CreateColorTargetSurface allocates no texture storage when
// the chosen internal format is 0.
ColorFormatRow ColorFormat(int32_t format) {
  switch (format) {
    // Sized, so that compute kernels can bind the texture to an image unit
    // (image units take sized formats only).
    case 0: return {GL_RGBA8, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE};
    case 2: return {GL_RGBA16F, GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT};
    case 4: return {GL_RGB5, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
    case 5: return {GL_RGBA4, 0, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4};
    case 6: return {GL_RGB5_A1, 0, GL_BGRA, GL_UNSIGNED_SHORT_5_5_5_1};
    default: return {0, 0, 0, 0};
  }
}

// Applies to the numbering of colour surfaces only. Depth surfaces keep a depth format with its
// own numbering in the same field, where 2 means depth with stencil, so check which kind of
// surface is at hand before calling this.
bool IsDepthTargetFormat(int32_t format) { return format == 1 || format == 3; }

// A handle is the surface pointer itself in opaque form, so a null handle becomes a null surface
// and no lookup takes place.
GlTargetSurface* AsSurface(TargetSurfaceHandle handle) { return reinterpret_cast<GlTargetSurface*>(handle); }

// 16384 texels, the largest width or height that either create method accepts.
constexpr int32_t kMaxTargetSide = 1 << 14;

}  // namespace

// Creates the shared framebuffer object on first need. Without framebuffer object support the name
// stays 0, which BindTargets takes as a reason to use the back buffer.
void OpenGLRenderDevice::EnsureBindingFramebuffer() {
  if (bindingFramebuffer_ == 0 && GetGraphicsCapabilities().hasFramebufferObjects != 0) {
    gl::GenFramebuffers(1, &bindingFramebuffer_);
  }
}

// False only when the first bound surface was created as a colour target but has a depth format.
// Any colour buffer behind such a surface is a mere companion to the depth. With the back buffer
// bound there is no first surface and the answer is true.
bool OpenGLRenderDevice::IsColorWriteAllowed() const {
  return boundColors_[0] == nullptr || !IsDepthTargetFormat(boundColors_[0]->format) ||
         boundColors_[0]->isColor == 0;
}

TargetSurfaceHandle OpenGLRenderDevice::CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                                 int32_t width, int32_t height, int32_t, int32_t format,
                                                                 int32_t dimension, int32_t flags) {
  *outHandle = nullptr;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  EnsureBindingFramebuffer();
  // The range check on the format has to come before the capability lookup, because the format is
  // used as an array index there.
  if (caps.hasFramebufferObjects == 0 || format < 0 || format >= kRenderTargetFormatSlots ||
      caps.renderTextureFormats[format] == 0 || width <= 0 || height <= 0 || width > kMaxTargetSide ||
      height > kMaxTargetSide) {
    return nullptr;
  }
  auto* surface = ORRERY_NEW(GlTargetSurface, kLabelDeviceObjects);
  if (surface == nullptr) return nullptr;
  *surface = {textureId, width, height, 1, 0, format, dimension == 4 ? 4 : 2, flags, 1, 0, 0};
  if (IsDepthTargetFormat(format)) {
    // A depth-format target has no colour texture to draw to. Where the driver insists on a colour
    // attachment, a plain RGBA8 renderbuffer of the same size fills the slot; elsewhere the
    // surface has no buffer and BindTargets leaves the slot empty.
    if (caps.depthTargetNeedsColor != 0) {
      gl::GenRenderbuffers(1, &surface->renderbuffer);
      gl::BindRenderbuffer(GL_RENDERBUFFER, surface->renderbuffer);
      gl::RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    }
  } else {
    // Format 7 shares the storage of format 0, though the surface itself keeps 7 as its format.
    const ColorFormatRow row = ColorFormat(format == 7 ? 0 : format);
    // Bit 4 of the flags asks for sRGB storage. For format 0 this turns GL_RGBA8 into
    // GL_SRGB8_ALPHA8, while half float uses the same format either way.
    const GLint internal = (flags & 4) != 0 ? row.srgbInternal : row.internal;
    if (textureId != 0 && internal != 0) {
      // TexImage2D works on whichever texture is bound, so the target's texture must be bound
      // before its storage is defined.
      SetTexture(0, 0, -1, textureId, surface->dimension, kDefaultMipBias);
      if (surface->dimension == 4) {
        // The six cube face enums are consecutive, starting at positive X. All faces need the same
        // size and format for the cube to be complete. Cube targets get no multisample buffer.
        for (int32_t face = 0; face < 6; ++face) {
          gl::TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, internal, width, height, 0, row.clientFormat,
                         row.clientType, nullptr);
        }
      } else {
        // A multisampled surface resolves into its texture with a blit,
        // which needs the same sized format on both sides (renderbuffers
        // take sized formats only; every colour row is sized).
        const int32_t samples = std::min(SurfaceSampleCount(flags), caps.maxRenderTargetSamples);
        const GLint sized = internal;
        gl::TexImage2D(GL_TEXTURE_2D, 0, sized, width, height, 0, row.clientFormat, row.clientType, nullptr);
        // Bit 2 of the flags asks for mipmaps. Generating them now allocates the smaller levels,
        // so that the texture is complete before anything has been drawn to it.
        if ((flags & 2) != 0) gl::GenerateMipmap(GL_TEXTURE_2D);
        // Drawing goes to this separate buffer and ResolveMultisampledColor later copies it to the
        // texture. A non-zero multisampleBuffer is what tells the other methods that a resolve is
        // needed.
        if (samples > 1) {
          surface->samples = samples;
          gl::GenRenderbuffers(1, &surface->multisampleBuffer);
          gl::BindRenderbuffer(GL_RENDERBUFFER, surface->multisampleBuffer);
          gl::RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, static_cast<GLenum>(sized), width, height);
        }
      }
    }
  }
  *outHandle = reinterpret_cast<TargetSurfaceHandle>(surface);
  return *outHandle;
}

// Picks one of three kinds of storage: a multisampled renderbuffer, a depth texture, or a plain
// renderbuffer. With depth format 0 and no texture the surface gets no storage at all, yet it is
// still a valid handle. That matters because BindTargets renders to textures only when given a
// depth surface.
TargetSurfaceHandle OpenGLRenderDevice::CreateDepthTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                                 int32_t width, int32_t height, int32_t depthFormat,
                                                                 int32_t flags) {
  *outHandle = nullptr;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  EnsureBindingFramebuffer();
  if (caps.hasFramebufferObjects == 0 || width <= 0 || height <= 0 || width > kMaxTargetSide ||
      height > kMaxTargetSide) {
    return nullptr;
  }
  auto* surface = ORRERY_NEW(GlTargetSurface, kLabelDeviceObjects);
  if (surface == nullptr) return nullptr;
  *surface = {textureId, width, height, 0, 0, depthFormat, 2, flags, 1, 0, 0};
  const int32_t samples = std::min(SurfaceSampleCount(flags), caps.maxRenderTargetSamples);
  // Format 1 is 16-bit depth and the others start as 24-bit. Format 2 gains stencil only with
  // packed depth-stencil support; without it, it stays a 24-bit depth buffer with no stencil.
  GLint internal = depthFormat == 1 ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT24;
  GLenum clientFormat = GL_DEPTH_COMPONENT;
  GLenum clientType = GL_UNSIGNED_BYTE;
  if (caps.hasPackedDepthStencil != 0 && depthFormat == 2) {
    internal = GL_DEPTH24_STENCIL8;
    clientFormat = GL_DEPTH_STENCIL;
    clientType = GL_UNSIGNED_INT_24_8;
  }
  if (samples > 1 && depthFormat != 0) {
    // The depth of a multisampled target has the colour's samples; it is
    // never sampled as a texture.
    surface->samples = samples;
    // Clearing the id makes BindTargets attach the renderbuffer instead of the texture, and makes
    // ResolveTargetSurface skip this surface as a destination.
    surface->textureId = 0;
    gl::GenRenderbuffers(1, &surface->renderbuffer);
    gl::BindRenderbuffer(GL_RENDERBUFFER, surface->renderbuffer);
    gl::RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, static_cast<GLenum>(internal), width, height);
  } else if (textureId != 0) {
    SetTexture(0, 0, -1, textureId, 2, kDefaultMipBias);
    gl::TexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, clientFormat, clientType, nullptr);
  } else if (depthFormat != 0) {
    gl::GenRenderbuffers(1, &surface->renderbuffer);
    gl::BindRenderbuffer(GL_RENDERBUFFER, surface->renderbuffer);
    gl::RenderbufferStorage(GL_RENDERBUFFER, static_cast<GLenum>(internal), width, height);
  }
  *outHandle = reinterpret_cast<TargetSurfaceHandle>(surface);
  return *outHandle;
}

// Frees the surface along with its texture and renderbuffers, then clears the caller's handle, so
// a second call through the same variable returns at once.
void OpenGLRenderDevice::DestroyTargetSurface(TargetSurfaceHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  GlTargetSurface* surface = AsSurface(*handle);
  if (surface->textureId != 0) ReleaseTexture(surface->textureId);
  // The surface may be in use as the depth or in any colour slot, so all of them are compared.
  bool bound = surface == boundDepth_;
  for (int32_t i = 0; i < boundColorCount_; ++i) bound = bound || boundColors_[i] == surface;
  if (bound) {
    ORRERY_ERROR(gltext::kDestroyBoundSurface);
    // Has to happen before the surface is deleted: BindTargets still reads the previously bound
    // surfaces, and it replaces the pointers in boundColors_ and boundDepth_ that would otherwise
    // dangle.
    BindTargets(0, nullptr, nullptr, 0);
  }
  if (surface->renderbuffer != 0) gl::DeleteRenderbuffers(1, &surface->renderbuffer);
  if (surface->multisampleBuffer != 0) gl::DeleteRenderbuffers(1, &surface->multisampleBuffer);
  ORRERY_DELETE(surface, kLabelDeviceObjects);
  *handle = nullptr;
  if (const GlWindowContextService* service = GetGlWindowContextService()) {
    MakeGlContextCurrent(service->getActiveContext(), kKeepDeviceCaches | kKeepUnitsAndPrograms);
  }
}

void OpenGLRenderDevice::BindTargetSurfaces(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                            int32_t, int32_t faceAndFlags) {
  // The low three bits hold the cube face and the rest is dropped. For example, 13 & 7 gives 5,
  // the negative Z face.
  BindTargets(colorCount, color, depth, faceAndFlags & 7);
  // The cached blend state is forgotten on every call, even if the targets did not change, since
  // the answer of IsColorWriteAllowed depends on the first bound surface.
  currentBlend_ = nullptr;
}

void OpenGLRenderDevice::BindTargetSurfacesSimple(int32_t colorCount, TargetSurfaceHandle* color,
                                                  TargetSurfaceHandle depth, int32_t) {
  BindTargets(colorCount, color, depth, 0);
  currentBlend_ = nullptr;
}

// Switches between render textures and the back buffer. Returns false if the requested targets are
// already bound and true after a switch, including a switch to the back buffer. All render
// textures share one framebuffer object whose attachments are replaced here.
bool OpenGLRenderDevice::BindTargets(int32_t count, TargetSurfaceHandle* colors, TargetSurfaceHandle depthHandle,
                                     int32_t face) {
  // Four is the number of colour slots tracked in boundColors_ and in the draw buffer list below.
  count = std::clamp(count, 0, 4);
  EnsureBindingFramebuffer();
  GlTargetSurface* depth = AsSurface(depthHandle);
  // The colour array is read only when count is above zero, so callers may pass null for it when
  // asking for the back buffer.
  if (count == boundColorCount_ && depth == boundDepth_ && face == boundFace_) {
    if (count <= 0) return false;
    bool same = true;
    for (int32_t i = 0; i < count; ++i) same = same && AsSurface(colors[i]) == boundColors_[i];
    if (same) return false;
  }
  ++GetFrameStats().counters.renderTargetSwitches;
  GlTargetSurface* previousFirst = boundColors_[0];
  // Samples drawn so far must reach their textures before the targets change. The resolve binds
  // its own framebuffers, which is harmless here because both branches below bind GL_FRAMEBUFFER
  // again.
  for (int32_t i = 0; i < boundColorCount_; ++i) ResolveMultisampledColor(boundColors_[i]);
  GlTargetSurface* first = count > 0 ? AsSurface(colors[0]) : nullptr;
  noColorTarget_ = false;
  // Needs both a first colour surface and a depth surface. If either is null, the back buffer is
  // bound instead.
  if (first != nullptr && depth != nullptr && bindingFramebuffer_ != 0) {
    gl::BindFramebuffer(GL_FRAMEBUFFER, bindingFramebuffer_);
    GLenum drawBuffers[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
    for (int32_t i = 0; i < count; ++i) {
      GlTargetSurface* surface = AsSurface(colors[i]);
      const GLenum attachment = GL_COLOR_ATTACHMENT0 + i;
      // Tested first because a multisampled surface also has a texture. Attaching that texture
      // would bypass the samples, and the next resolve would overwrite what was drawn.
      if (surface != nullptr && surface->multisampleBuffer != 0) {
        gl::FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, surface->multisampleBuffer);
        drawBuffers[i] = attachment;
      } else if (surface != nullptr && surface->textureId != 0 && !IsDepthTargetFormat(surface->format)) {
        // The face offset applies to cube textures only; a 2D target ignores it.
        const GLenum target = surface->dimension == 4 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
        gl::FramebufferTexture2D(GL_FRAMEBUFFER, attachment, target, static_cast<GLuint>(surface->textureId), 0);
        drawBuffers[i] = attachment;
      } else if (surface != nullptr && surface->renderbuffer != 0) {
        gl::FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, surface->renderbuffer);
        drawBuffers[i] = attachment;
      } else {
        // Attaching texture 0 detaches whatever an earlier bind left in this slot. Only an empty
        // slot 0 counts as having no colour target.
        gl::FramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
        if (i == 0) noColorTarget_ = true;
      }
    }
    // The framebuffer object keeps its attachments between binds. After three colours, a bind with
    // one must detach slots 1 and 2. The count is kept apart from boundColorCount_, which drops to
    // 0 while the back buffer is bound although the attachments remain.
    for (int32_t i = count; i < attachedColorCount_; ++i) {
      gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
    }
    attachedColorCount_ = count;
    const GraphicsCapabilities& caps = GetGraphicsCapabilities();
    // The single-buffer call covers one target as well as drivers limited to one draw buffer. It
    // passes GL_NONE when slot 0 is empty.
    if (count < 2 || caps.maxDrawBuffers < 2) {
      gl::DrawBuffer(drawBuffers[0]);
    } else {
      gl::DrawBuffers(count, drawBuffers);
    }
    // Naming an attachment that does not exist can make the framebuffer incomplete, so reading is
    // switched off when there is no colour.
    gl::ReadBuffer(noColorTarget_ ? GL_NONE : GL_COLOR_ATTACHMENT0);
    const bool packed = caps.hasPackedDepthStencil != 0 && depth->format == 2;
    if (depth->textureId != 0) {
      gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                               static_cast<GLuint>(depth->textureId), 0);
      // Stencil is set on every bind, to 0 if the depth has none, so that the stencil of an
      // earlier target does not stay attached.
      gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                               packed ? static_cast<GLuint>(depth->textureId) : 0, 0);
    } else {
      gl::FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->renderbuffer);
      gl::FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  packed ? depth->renderbuffer : 0);
    }
  } else {
    gl::BindFramebuffer(GL_FRAMEBUFFER, backBufferFramebuffer_);
    // The request is reduced to nothing so that the state recorded below describes the back buffer
    // and not the surfaces that were passed in.
    count = 0;
    first = nullptr;
    depth = nullptr;
  }
  // Rendering fills level 0 only, so the smaller levels are rebuilt once the surface leaves the
  // first slot. Doing it at this point avoids rebuilding them after each draw.
  if (previousFirst != nullptr && previousFirst != first && (previousFirst->flags & 2) != 0 &&
      previousFirst->textureId != 0) {
    SetTexture(0, 0, -1, previousFirst->textureId, 2, kDefaultMipBias);
    gl::GenerateMipmap(GL_TEXTURE_2D);
  }
  // All four slots are written, so no pointer from a previous, larger set survives.
  for (int32_t i = 0; i < 4; ++i) boundColors_[i] = i < count ? AsSurface(colors[i]) : nullptr;
  boundColorCount_ = count;
  boundDepth_ = depth;
  boundFace_ = face;
  return true;
}

// Copies the samples of a surface into its texture with a blit between two private framebuffers.
// It leaves those bound for reading and drawing, so the caller must bind its own framebuffer
// afterwards. Surfaces without a multisample buffer or a texture are left alone and change no
// binding.
void OpenGLRenderDevice::ResolveMultisampledColor(GlTargetSurface* surface) {
  if (surface == nullptr || surface->multisampleBuffer == 0 || surface->textureId == 0) return;
  // Both names are created together, so testing the first is enough. Index 0 is the source and
  // index 1 the destination.
  if (resolveFramebuffers_[0] == 0) gl::GenFramebuffers(2, resolveFramebuffers_);
  gl::BindFramebuffer(GL_READ_FRAMEBUFFER, resolveFramebuffers_[0]);
  gl::FramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, surface->multisampleBuffer);
  gl::BindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffers_[1]);
  gl::FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           static_cast<GLuint>(surface->textureId), 0);
  // The read buffer belongs to the framebuffer bound for reading and the draw buffer to the one
  // bound for drawing, so both framebuffers must be bound by now.
  gl::ReadBuffer(GL_COLOR_ATTACHMENT0);
  gl::DrawBuffer(GL_COLOR_ATTACHMENT0);
  // Source and destination rectangles are equal because a blit from a multisampled buffer cannot
  // scale.
  gl::BlitFramebuffer(0, 0, surface->width, surface->height, 0, 0, surface->width, surface->height,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // The resolved pixels are what a following read-back sees.
  gl::BindFramebuffer(GL_READ_FRAMEBUFFER, resolveFramebuffers_[1]);
  if ((surface->flags & 2) != 0) {
    SetTexture(0, 0, -1, surface->textureId, 2, kDefaultMipBias);
    gl::GenerateMipmap(GL_TEXTURE_2D);
  }
}

// Prepares the first colour target for ReadPixels, which cannot read multisampled buffers. True
// means the bindings have changed and the caller must bind bindingFramebuffer_ again after
// reading.
bool OpenGLRenderDevice::ResolveBoundForReading() {
  GlTargetSurface* first = boundColors_[0];
  if (first == nullptr || first->multisampleBuffer == 0 || first->textureId == 0) return false;
  ResolveMultisampledColor(first);
  return true;
}

// Gives null for an index outside 0 to 3, for an empty slot and while the back buffer is bound.
TargetSurfaceHandle OpenGLRenderDevice::GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t index) {
  *outHandle = index >= 0 && index < 4 ? reinterpret_cast<TargetSurfaceHandle>(boundColors_[index]) : nullptr;
  return *outHandle;
}

TargetSurfaceHandle OpenGLRenderDevice::GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) {
  *outHandle = reinterpret_cast<TargetSurfaceHandle>(boundDepth_);
  return *outHandle;
}

void OpenGLRenderDevice::SetTargetSurfaceFlags(TargetSurfaceHandle handle, int32_t value, int32_t keepMask) {
  if (GlTargetSurface* surface = AsSurface(handle)) {
    // Bits in keepMask survive and the bits of value are added. Flags 6 with mask 2 and value 1
    // become (6 & 2) | 1 = 3.
    surface->contentFlags = (surface->contentFlags & keepMask) | value;
  }
}

// Copies the depth of the current render target into the texture of the given depth surface.
// Nothing happens if that surface has no texture.
void OpenGLRenderDevice::ResolveTargetSurface(TargetSurfaceHandle colorHandle, TargetSurfaceHandle depthHandle) {
  GlTargetSurface* color = AsSurface(colorHandle);
  GlTargetSurface* depth = AsSurface(depthHandle);
  if (depth == nullptr || depth->textureId == 0) return;
  if (GetGraphicsCapabilities().hasFramebufferBlit == 0) {
    SetTexture(0, 0, -1, depth->textureId, 2, kDefaultMipBias);
    // For a depth texture this call reads from the depth buffer of the current framebuffer, so the
    // source must still be bound.
    gl::CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, depth->width, depth->height);
    return;
  }
  EnsureBindingFramebuffer();
  if (copyFramebuffer_ == 0) gl::GenFramebuffers(1, &copyFramebuffer_);
  gl::BindFramebuffer(GL_FRAMEBUFFER, copyFramebuffer_);
  if (color != nullptr && color->textureId == 0 && color->renderbuffer != 0) {
    gl::FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color->renderbuffer);
  }
  gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, static_cast<GLuint>(depth->textureId),
                           0);
  // Only depth is copied, so colour drawing and reading are turned off for the copy framebuffer.
  gl::DrawBuffer(GL_NONE);
  gl::ReadBuffer(GL_NONE);
  gl::CheckFramebufferStatus(GL_FRAMEBUFFER);
  // The source is the shared framebuffer with the attachments from the last BindTargets. Depth can
  // be blitted only with nearest filtering.
  gl::BindFramebuffer(GL_READ_FRAMEBUFFER, bindingFramebuffer_);
  gl::BindFramebuffer(GL_DRAW_FRAMEBUFFER, copyFramebuffer_);
  gl::BlitFramebuffer(0, 0, depth->width, depth->height, 0, 0, depth->width, depth->height, GL_DEPTH_BUFFER_BIT,
                      GL_NEAREST);
  gl::BindFramebuffer(GL_FRAMEBUFFER, bindingFramebuffer_);
}

void OpenGLRenderDevice::CopyFramebufferToTargetSurface(TargetSurfaceHandle colorHandle, TargetSurfaceHandle,
                                                        int32_t x, int32_t y, int32_t width, int32_t height) {
  GlTargetSurface* surface = AsSurface(colorHandle);
  if (surface == nullptr || surface->textureId == 0 || width <= 0 || height <= 0) return;
  // With the default framebuffer as back buffer, the pixels are copied straight from the
  // framebuffer bound for reading.
  if (backBufferFramebuffer_ == 0) {
    SetTexture(0, 0, -1, surface->textureId, 2, kDefaultMipBias);
    gl::PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The size is capped to the texture, since GL rejects a copy that reaches past its edge. A
    // 1920 wide request into a 1024 wide surface copies 1024 columns.
    gl::CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, std::min(width, surface->width),
                          std::min(height, surface->height));
    return;
  }
  GLint remembered = 0;
  // Unlike BindTargets, this copy leaves the tracked targets alone, so the framebuffer binding is
  // saved here and restored at the end.
  gl::GetIntegerv(GL_FRAMEBUFFER_BINDING, &remembered);
  EnsureBindingFramebuffer();
  gl::BindFramebuffer(GL_FRAMEBUFFER, bindingFramebuffer_);
  gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           static_cast<GLuint>(surface->textureId), 0);
  // Splits the bindings so that the blit reads from the back buffer while the surface's texture
  // receives the pixels.
  gl::BindFramebuffer(GL_READ_FRAMEBUFFER, backBufferFramebuffer_);
  gl::BindFramebuffer(GL_DRAW_FRAMEBUFFER, bindingFramebuffer_);
  gl::ReadBuffer(GL_COLOR_ATTACHMENT0);
  gl::DrawBuffer(GL_COLOR_ATTACHMENT0);
  gl::BlitFramebuffer(x, y, x + width, y + height, x, y, x + width, y + height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  gl::BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(remembered));
}

// Writes width * height * 4 bytes without row padding, so 100 x 50 pixels need 20000 bytes. Render
// textures and the default framebuffer are read directly, while a back buffer that is a
// framebuffer object goes through a temporary texture.
bool OpenGLRenderDevice::ReadPixelsRgba(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* destination) {
  if (destination == nullptr || width <= 0 || height <= 0) return false;
  // Row length 0 means rows of exactly width pixels, and alignment 1 keeps GL from padding them.
  gl::PixelStorei(GL_PACK_ROW_LENGTH, 0);
  gl::PixelStorei(GL_PACK_ALIGNMENT, 1);
  GLint bound = 0;
  if (backBufferFramebuffer_ != 0) gl::GetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  if (backBufferFramebuffer_ == 0 || static_cast<GLuint>(bound) != backBufferFramebuffer_) {
    const bool resolved = ResolveBoundForReading();
    gl::ReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, destination);
    // The resolve left its own framebuffers bound, so later draws would miss the render target
    // without this.
    if (resolved) gl::BindFramebuffer(GL_FRAMEBUFFER, bindingFramebuffer_);
    return true;
  }
  if (GetGraphicsCapabilities().hasFramebufferBlit == 0) {
    ORRERY_ERROR(gltext::kReadbackNoBlit);
    return false;
  }
  GLint rememberedTexture = 0;
  gl::GetIntegerv(GL_TEXTURE_BINDING_2D, &rememberedTexture);
  GLuint texture = 0, framebuffer = 0;
  gl::GenTextures(1, &texture);
  gl::BindTexture(GL_TEXTURE_2D, texture);
  gl::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl::GenFramebuffers(1, &framebuffer);
  gl::BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  gl::BindFramebuffer(GL_READ_FRAMEBUFFER, backBufferFramebuffer_);
  gl::BindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  // Moves the requested rectangle to the origin of the temporary texture, which is why the read
  // below starts at 0, 0.
  gl::BlitFramebuffer(x, y, x + width, y + height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  gl::BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl::ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, destination);
  gl::BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(rememberedTexture));
  // The texture was bound without going through SetTexture, so the cached id of unit 0 is made
  // invalid and cannot pass for the real binding.
  units_[0].textureId = -1;
  // The back buffer is bound again before the temporary framebuffer is deleted, because deleting a
  // bound framebuffer makes GL fall back to framebuffer 0.
  gl::BindFramebuffer(GL_FRAMEBUFFER, backBufferFramebuffer_);
  gl::DeleteFramebuffers(1, &framebuffer);
  gl::DeleteTextures(1, &texture);
  return true;
}

// The image pointer is used as the address of the pixels themselves. CopyPixelsToTextureImage
// differs: it reads the fields of an ImageReference to find them.
bool OpenGLRenderDevice::CopyPixelsToImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                           ImageReference* image) {
  // The destination is a tightly packed 32-bit RGBA block of width x height.
  return ReadPixelsRgba(x, y, width, height, reinterpret_cast<uint8_t*>(image));
}

// Reads a rectangle into part of a larger image in client memory, leaving the pixels around it
// untouched.
bool OpenGLRenderDevice::ReadPixelsIntoImage(int32_t format, int32_t imageWidth, int32_t imageHeight,
                                             int32_t rowBytes, uint8_t* pixels, int32_t x, int32_t y, int32_t width,
                                             int32_t height, int32_t destinationX, int32_t destinationY) {
  // Bytes per pixel for the formats that can be read into; 0 marks any other format and makes the
  // call fail.
  const int32_t bytes = format == 1 ? 1 : format == 3 ? 3 : format == 5 ? 4 : 0;
  // The rectangle must lie fully inside the image and a row must hold all its pixels, since
  // ReadPixels writes to the memory without knowing its bounds.
  if (bytes == 0 || pixels == nullptr || width <= 0 || height <= 0 || destinationX < 0 || destinationY < 0 ||
      destinationX + width > imageWidth || destinationY + height > imageHeight || rowBytes < imageWidth * bytes) {
    gl::PixelStorei(GL_PACK_ROW_LENGTH, 0);
    return false;
  }
  const GlFormatRow& row = GlTextureFormatRow(format);
  // GL counts the row length in pixels, not bytes: 1024 bytes per row at 4 bytes per pixel give
  // 256.
  gl::PixelStorei(GL_PACK_ROW_LENGTH, rowBytes / bytes);
  gl::PixelStorei(GL_PACK_ALIGNMENT, 1);
  const bool resolved = ResolveBoundForReading();
  // Skips whole rows, then pixels. Destination (10, 2) with 1024-byte rows and 4-byte pixels
  // starts at 2 * 1024 + 10 * 4 = 2088. The 64-bit products keep large images from overflowing.
  gl::ReadPixels(x, y, width, height, row.clientFormat, row.clientType,
                 pixels + static_cast<int64_t>(destinationY) * rowBytes + static_cast<int64_t>(destinationX) * bytes);
  if (resolved) gl::BindFramebuffer(GL_FRAMEBUFFER, bindingFramebuffer_);
  // The row length is global GL state and would change the layout of later reads if left set.
  gl::PixelStorei(GL_PACK_ROW_LENGTH, 0);
  return true;
}

bool OpenGLRenderDevice::CopyPixelsToTextureImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                                  void* destination, int32_t destinationX, int32_t destinationY) {
  // The destination is a texture's image level (ImageReference).
  const auto* image = static_cast<const ImageReference*>(destination);
  // Fails if there is no image or it has no pixel memory; format, bounds and row size are checked
  // by ReadPixelsIntoImage.
  if (image == nullptr || image->pixels == nullptr) return false;
  return ReadPixelsIntoImage(image->format, image->width, image->height, image->rowBytes, image->pixels, x, y, width,
                             height, destinationX, destinationY);
}

}  // namespace orrery
