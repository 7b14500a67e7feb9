// Texture uploads, render-target surfaces on one framebuffer object, the
// copy of the framebuffer into a render texture and the read-back of the
// fixed-function OpenGL ES device. 2D textures only.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/gl/gles/GlesCalls.h"
#include "gfx/gl/gles/GlesFixedRenderDevice.h"
#include "gfx/gl/gles/GlesTextureUpload.h"
#include "gfx/gl/opengl/GlTextureUpload.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceSentinels.h"
#include "texture/ImageBuffer.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TextureFormat.h"

namespace orrery {

namespace {

// Turns texture and render-target requests into OpenGL ES calls. Each upload or storage call first
// goes through SetTexture on unit 0, so the cached unit state and GL's binding agree. Target
// surfaces are heap records handed out as opaque handles; BindSurfaces swaps their textures or
// renderbuffers in and out of one framebuffer object that is created on first need. The bound pair
// and face are remembered, and they decide whether a bind is a repeat, whether colour may be
// written and which format is current. Copies and read-backs take their pixels from whatever
// framebuffer is bound at that moment, so the wanted target has to be bound first.
constexpr GlesUploadTexts kUploadTexts = {kGlesFormatFormat, kGlesTextureSizeFormat, kGlesDecompressDxtFormat,
                                          kGlesDecompressOtherFormat};

// Both upload paths choose their format here and so report with the same texts. The two flags come
// back through the pointers and tell whether the data goes up compressed or has to be decoded
// first.
int32_t SelectUploadFormat(int32_t format, bool* compressed, bool* decompress) {
  return SelectGlesUploadFormat(format, compressed, decompress, kUploadTexts);
}

}  // namespace

// --- Uploads ---

void GlesFixedRenderDevice::LoadTexture2DData(int32_t textureId, int32_t dimension, const void* data, int32_t dataSize,
                                              int32_t width, int32_t height, int32_t format, int32_t mipCount,
                                              int32_t, int32_t skipMips, int32_t, int32_t) {
  UploadTexture2D(textureId, dimension, static_cast<const uint8_t*>(data), dataSize, width, height, format, mipCount,
                  skipMips);
}

// Checks the request, limits the mip count, picks the GL format and binds the texture before the
// levels are handed to the shared uploader. A refused request is reported before any GL call, so
// the texture keeps its old contents.
void GlesFixedRenderDevice::UploadTexture2D(int32_t texture, int32_t dimension, const uint8_t* data, int32_t dataSize,
                                            int32_t width, int32_t height, int32_t format, int32_t mipCount,
                                            int32_t skipMips) {
  if (dimension != 2) {
    ReportErrorString(FormatString(kGlesDimensionFormat, dimension), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  // The range test stands before IsValidTextureFormat, so that function sees values from 0 to 40
  // only. Sizes and mip counts of zero or less are refused with the same message as a bad format.
  if (format < 0 || format > 40 || !IsValidTextureFormat(format) || width <= 0 || height <= 0 || mipCount <= 0) {
    ReportErrorString(FormatString(kGlesFormatFormat, format), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // The limit handed to the uploader is at least 1, even if the capability holds 0.
  const int32_t maxSize = std::max(caps.maxTextureSize, 1);
  // A mip chain never has more levels than the largest side has halvings.
  mipCount = std::min(mipCount, ComputeMipCount(width, height));
  bool compressed = false;
  bool decompress = false;
  const int32_t upload = SelectUploadFormat(format, &compressed, &decompress);
  if (decompress && !(format >= 10 && format <= 12)) {
    // Only the DXT family can be decoded here.
    ReportErrorString(FormatString(kGlesFormatFormat, format), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  // The default mip bias tells SetTexture to leave the unit's LOD bias alone, so an upload does
  // not change how the unit samples.
  SetTexture(0, 0, -1, texture, 2, kDefaultMipBias);
  // Rows are tightly packed. With GL's default alignment of 4, a row of three 3-byte pixels would
  // be read as 12 bytes instead of 9, and each later row would be skewed.
  ORRERY_ES(glPixelStorei)(GL_UNPACK_ALIGNMENT, 1);
  UploadGlesTextureLevels(GL_TEXTURE_2D, data, dataSize, width, height, format, mipCount, skipMips, maxSize, upload,
                          compressed, decompress, kUploadTexts);
}

// Replaces a rectangle of one mip level in a texture that already has storage. Null data, empty
// rectangles and unknown formats are dropped without a report; a format that cannot go up as plain
// pixels is reported.
void GlesFixedRenderDevice::UpdateTexture2DRegion(int32_t textureId, const void* data, int32_t dataSize, int32_t mip,
                                                  int32_t x, int32_t y, int32_t width, int32_t height, int32_t format,
                                                  int32_t) {
  if (data == nullptr || width <= 0 || height <= 0 || !IsValidTextureFormat(format) || format > 40) return;
  // The data must cover the whole rectangle, or GL would read past its end: 16 x 16 pixels of 4
  // bytes need 1024. The size is computed in 64 bits so that a large rectangle cannot wrap round
  // to a small number and pass.
  if (ComputeImageByteSize64(width, height, format) > static_cast<int64_t>(dataSize)) return;
  bool compressed = false;
  bool decompress = false;
  const int32_t upload = SelectUploadFormat(format, &compressed, &decompress);
  // A region is sent as uncompressed pixels, so formats that stay compressed or need decoding are
  // turned away here, although UploadTexture2D may take them for a whole texture.
  if (compressed || decompress) {
    ReportErrorString(FormatString(kGlesFormatFormat, format), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  SetTexture(0, 0, -1, textureId, 2, kDefaultMipBias);
  // SetTexture has already selected unit 0, so this direct call agrees with activeUnit_ and the
  // cached value stays true.
  ORRERY_ES(glActiveTexture)(GL_TEXTURE0);
  UploadGlesTextureRegion(mip, x, y, width, height, format, upload, static_cast<const uint8_t*>(data));
}

// Reports an error and uploads nothing, whatever the arguments.
void GlesFixedRenderDevice::LoadCubeTextureData(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                int32_t, int32_t) {
  ORRERY_ERROR(kGlesCubeUploadText);
}

// Like the cube upload, this ends in an error report and leaves the texture as it was.
void GlesFixedRenderDevice::LoadVolumeTextureData(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                  int32_t, int32_t) {
  ORRERY_ERROR(kGlesVolumeUploadText);
}

// --- Render targets ---

void GlesFixedRenderDevice::EnsureFramebufferObject() {
  // A name of 0 means that no object exists yet, so repeated calls cost one test. Without the
  // extension the name stays 0 and the surface creators refuse their requests.
  if (framebuffer_ != 0 || GetGraphicsCapabilities().hasFramebufferObjects == 0) return;
  GLuint name = 0;
  ORRERY_ES(glGenFramebuffersOES)(1, &name);
  framebuffer_ = name;
}

int32_t GlesFixedRenderDevice::GetDefaultFramebuffer() {
  // Looked up once per device: it is its context's (a pbuffer's or a
  // window surface's framebuffer, 0 on Mesa).
  int32_t& defaultFramebuffer = defaultFramebuffer_;
  // -1 marks a value not yet asked for, since 0 is a valid answer. The loop that clears old errors
  // stops after 64 rounds, so a driver that keeps returning an error cannot hang the device.
  if (defaultFramebuffer == -1) {
    // Errors left from before would be taken for the query's.
    for (int32_t i = 0; i < 64 && ORRERY_ES(glGetError)() != GL_NO_ERROR; ++i) {
    }
    GLint value = 0;
    ORRERY_ES(glGetIntegerv)(GL_FRAMEBUFFER_BINDING_OES, &value);
    // If the query itself fails, value cannot be relied on and 0, the usual window framebuffer, is
    // used.
    defaultFramebuffer = ORRERY_ES(glGetError)() != GL_NO_ERROR ? 0 : value;
  }
  return defaultFramebuffer;
}

// Makes the record for a colour surface and gives the caller's texture its storage. The handle is
// the record's address, and DestroyTargetSurface frees it together with the texture. Failure gives
// null both as the result and in outHandle.
TargetSurfaceHandle GlesFixedRenderDevice::CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                                    int32_t width, int32_t height, int32_t,
                                                                    int32_t format, int32_t dimension, int32_t flags) {
  // Cleared before any test, so every early return leaves null in the caller's variable.
  if (outHandle != nullptr) *outHandle = nullptr;
  EnsureFramebufferObject();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // The range tests on format must come before the lookup, which uses it as an index into
  // renderTextureFormats.
  if (caps.hasFramebufferObjects == 0 || format < 0 || format >= kRenderTargetFormatSlots ||
      caps.renderTextureFormats[format] == 0 || width <= 0 || height <= 0 || width > caps.maxRenderTextureSize ||
      height > caps.maxRenderTextureSize) {
    return nullptr;
  }
  auto* surface = ORRERY_NEW(GlesTargetSurface, kLabelDeviceObjects);
  if (surface == nullptr) return nullptr;
  *surface = {textureId, width, height, 1, 0, format, dimension, flags};
  // For a depth format the record is made but the texture gets no storage or filter settings here.
  if (!IsDepthRenderTargetFormat(format)) {
    GLint internal = 0;
    GLenum pixelFormat = 0;
    GLenum type = 0;
    // OpenGL ES wants the internal format to equal the pixel format, so the type alone sets the
    // bits per channel. Format 4 gives 5 + 6 + 5 = 16 bits without alpha, format 5 gives four
    // channels of 4 bits.
    switch (format) {
      case 0: internal = GL_RGBA; pixelFormat = GL_RGBA; type = GL_UNSIGNED_BYTE; break;
      case 4: internal = GL_RGB; pixelFormat = GL_RGB; type = GL_UNSIGNED_SHORT_5_6_5; break;
      case 5: internal = GL_RGBA; pixelFormat = GL_RGBA; type = GL_UNSIGNED_SHORT_4_4_4_4; break;
      case 6: internal = GL_RGBA; pixelFormat = GL_RGBA; type = GL_UNSIGNED_SHORT_5_5_5_1; break;
      default: break;
    }
    SetTexture(0, 0, -1, textureId, 2, kDefaultMipBias);
    // GL's default minification filter expects a full mip chain, and a texture with level 0 alone
    // would count as incomplete and not be sampled.
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The null pointer reserves level 0 without filling it; its contents are undefined until
    // something is drawn or copied in.
    ORRERY_ES(glTexImage2D)(GL_TEXTURE_2D, 0, internal, width, height, 0, pixelFormat, type, nullptr);
    // Flag 4 asks for mip levels. This call creates them, and BindSurfaces rebuilds them when the
    // surface stops being the target.
    if ((flags & 4) != 0) ORRERY_ES(glGenerateMipmapOES)(GL_TEXTURE_2D);
  }
  auto handle = reinterpret_cast<TargetSurfaceHandle>(surface);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// Makes a depth surface in one of three shapes: a texture id puts the depth into that texture,
// otherwise a nonzero depthFormat creates a renderbuffer, and with both zero the record has no GL
// storage at all. Ownership and failure work as for colour surfaces.
TargetSurfaceHandle GlesFixedRenderDevice::CreateDepthTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                                    int32_t width, int32_t height, int32_t depthFormat,
                                                                    int32_t) {
  if (outHandle != nullptr) *outHandle = nullptr;
  EnsureFramebufferObject();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasFramebufferObjects == 0 || width <= 0 || height <= 0 || width > caps.maxRenderTextureSize ||
      height > caps.maxRenderTextureSize) {
    return nullptr;
  }
  auto* surface = ORRERY_NEW(GlesTargetSurface, kLabelDeviceObjects);
  if (surface == nullptr) return nullptr;
  *surface = {textureId, width, height, 0, 0, depthFormat, 2, 0};
  if (textureId != 0) {
    SetTexture(0, 0, -1, textureId, 2, kDefaultMipBias);
    ORRERY_ES(glTexImage2D)(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16_OES, width, height, 0, GL_DEPTH_COMPONENT16_OES,
                            GL_UNSIGNED_BYTE, nullptr);
  } else if (depthFormat != 0) {
    GLuint name = 0;
    ORRERY_ES(glGenRenderbuffersOES)(1, &name);
    ORRERY_ES(glBindRenderbufferOES)(GL_RENDERBUFFER_OES, name);
    // Depth format 1 asks for 16 bits; other nonzero values get 24 where the renderbuffer
    // extension exists and fall back to 16 elsewhere.
    const GLenum storage =
        depthFormat != 1 && caps.hasDepth24Renderbuffer != 0 ? GL_DEPTH_COMPONENT24_OES : GL_DEPTH_COMPONENT16_OES;
    ORRERY_ES(glRenderbufferStorageOES)(GL_RENDERBUFFER_OES, storage, width, height);
    // Kept in the record because ReleaseSurface deletes the renderbuffer by this name.
    surface->renderbuffer = name;
  }
  auto handle = reinterpret_cast<TargetSurfaceHandle>(surface);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// Frees the GL objects of a surface but not the record, which DestroyTargetSurface deletes
// afterwards.
void GlesFixedRenderDevice::ReleaseSurface(GlesTargetSurface* surface) {
  if (surface->texture != 0) ReleaseTexture(surface->texture);
  // boundColor_ and boundDepth_ must not outlive the record they point to, so a surface that is
  // still bound is reported and the default framebuffer takes over. Face -1 matches no face the
  // public bind calls pass, so the next bind is not mistaken for a repeat.
  if (surface == boundColor_ || surface == boundDepth_) {
    ORRERY_ERROR(kGlesBoundSurfaceText);
    BindSurfaces(nullptr, nullptr, -1);
  }
  if (surface->renderbuffer != 0) {
    const GLuint name = surface->renderbuffer;
    ORRERY_ES(glDeleteRenderbuffersOES)(1, &name);
  }
}

// Takes the address of the handle so that it can be set to null, which makes a second call with
// the same variable do nothing.
void GlesFixedRenderDevice::DestroyTargetSurface(TargetSurfaceHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  auto* surface = reinterpret_cast<GlesTargetSurface*>(*handle);
  ReleaseSurface(surface);
  ORRERY_DELETE(surface, kLabelDeviceObjects);
  *handle = nullptr;
  ForgetCachedState();
}

// Switches the drawing target and returns true, or returns false without a GL call when colour,
// depth and face are all unchanged. The callers use the result to decide whether currentBlend_
// still holds.
bool GlesFixedRenderDevice::BindSurfaces(GlesTargetSurface* color, GlesTargetSurface* depth, int32_t face) {
  if (color == boundColor_ && depth == boundDepth_ && face == boundFace_) return false;
  // Asked before framebuffer_ is bound. The first query reads the current binding, so any later it
  // would record the device's own object as the default.
  const int32_t defaultFramebuffer = GetDefaultFramebuffer();
  DeviceFrameStats& stats = GetFrameStats();
  if (stats.collecting != 0) ++stats.counters.renderTargetSwitches;
  // The framebuffer object is used for a full pair only; if either surface is null, the default
  // framebuffer is bound.
  if (color != nullptr && depth != nullptr) {
    ORRERY_ES(glBindFramebufferOES)(GL_FRAMEBUFFER_OES, framebuffer_);
    // A texture takes precedence over a renderbuffer, and level 0 is the level drawn to.
    auto attach = [](GLenum point, const GlesTargetSurface* surface) {
      if (surface->texture != 0) {
        ORRERY_ES(glFramebufferTexture2DOES)(GL_FRAMEBUFFER_OES, point, GL_TEXTURE_2D,
                                             static_cast<GLuint>(surface->texture), 0);
      } else if (surface->renderbuffer != 0) {
        ORRERY_ES(glFramebufferRenderbufferOES)(GL_FRAMEBUFFER_OES, point, GL_RENDERBUFFER_OES, surface->renderbuffer);
      }
    };
    attach(GL_COLOR_ATTACHMENT0_OES, color);
    attach(GL_DEPTH_ATTACHMENT_OES, depth);
  } else {
    ORRERY_ES(glBindFramebufferOES)(GL_FRAMEBUFFER_OES, static_cast<GLuint>(defaultFramebuffer));
  }
  // Drawing filled level 0 alone, so the outgoing target's smaller levels are rebuilt now. This
  // has to happen before boundColor_ is overwritten, and after the switch, when drawing has moved
  // on.
  if (boundColor_ != nullptr && (boundColor_->flags & 4) != 0 && boundColor_->texture != 0) {
    SetTexture(0, 0, -1, boundColor_->texture, 2, kDefaultMipBias);
    ORRERY_ES(glGenerateMipmapOES)(GL_TEXTURE_2D);
  }
  boundColor_ = color;
  boundDepth_ = depth;
  boundFace_ = face;
  return true;
}

// Binds with face 0. Of the colour array just the first entry counts; an empty or null array means
// no colour surface and so the default framebuffer.
void GlesFixedRenderDevice::BindTargetSurfacesSimple(int32_t colorCount, TargetSurfaceHandle* color,
                                                     TargetSurfaceHandle depth, int32_t) {
  EnsureFramebufferObject();
  GlesTargetSurface* first =
      colorCount > 0 && color != nullptr ? reinterpret_cast<GlesTargetSurface*>(color[0]) : nullptr;
  // Only a real switch drops currentBlend_; a repeated bind keeps it.
  if (BindSurfaces(first, reinterpret_cast<GlesTargetSurface*>(depth), 0)) currentBlend_ = nullptr;
}

void GlesFixedRenderDevice::BindTargetSurfaces(int32_t colorCount, TargetSurfaceHandle* color,
                                               TargetSurfaceHandle depth, int32_t, int32_t faceAndFlags) {
  EnsureFramebufferObject();
  GlesTargetSurface* first =
      colorCount > 0 && color != nullptr ? reinterpret_cast<GlesTargetSurface*>(color[0]) : nullptr;
  // The low three bits hold the face and the rest is ignored here: 0x0A gives face 2.
  if (BindSurfaces(first, reinterpret_cast<GlesTargetSurface*>(depth), faceAndFlags & 7)) currentBlend_ = nullptr;
}

// Returns the surface of the last bind, or null if there was none. The handle is borrowed, so the
// caller must not destroy it as its own.
TargetSurfaceHandle GlesFixedRenderDevice::GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t) {
  auto handle = reinterpret_cast<TargetSurfaceHandle>(boundColor_);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

TargetSurfaceHandle GlesFixedRenderDevice::GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) {
  auto handle = reinterpret_cast<TargetSurfaceHandle>(boundDepth_);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// A depth-format colour surface has no colour channels to write. Without a colour surface the
// window is the target and colour is allowed.
bool GlesFixedRenderDevice::IsColorWriteAllowed() const {
  return boundColor_ == nullptr || !IsDepthRenderTargetFormat(boundColor_->format);
}

// Gives the bound surface's format, or the window's when no colour surface is bound. A value
// outside the table or not supported for rendering becomes 0, and the range test comes first to
// protect the lookup.
int32_t GlesFixedRenderDevice::GetDefaultTargetFormat() {
  const int32_t format = boundColor_ != nullptr ? boundColor_->format : GetWindowColorFormat();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  return format >= 0 && format < kRenderTargetFormatSlots && caps.renderTextureFormats[format] != 0 ? format : 0;
}

// Copies from the bound framebuffer into the surface's texture without making that surface the
// target. An empty rectangle or null surface does nothing, and a failed copy is reported with the
// surface's format.
void GlesFixedRenderDevice::CopyFramebufferToTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle,
                                                           int32_t x, int32_t y, int32_t width, int32_t height) {
  EnsureFramebufferObject();
  auto* surface = reinterpret_cast<GlesTargetSurface*>(color);
  if (surface == nullptr || width <= 0 || height <= 0) return;
  // The copy writes to the texture bound on the active unit, so this must come first.
  SetTexture(0, 0, -1, surface->texture, 2, kDefaultMipBias);
  if (!CopyGlesFramebufferToTexture(surface->width, surface->height, surface->format, x, y, width, height)) {
    ReportErrorString(FormatString(kGlesCopyFormatFormat, surface->format), 0, __FILE__, __LINE__, kReportError);
  }
}

bool GlesFixedRenderDevice::CopyPixelsToImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                              ImageReference* image) {
  // As on the desktop device: the destination is a tightly packed 32-bit
  // RGBA block of width x height, bottom row first.
  if (image == nullptr || width <= 0 || height <= 0) return false;
  ORRERY_ES(glPixelStorei)(GL_PACK_ALIGNMENT, 1);
  // The image pointer is used as the address of raw bytes, not as an ImageReference object. The
  // block must hold width * height * 4 bytes, so 64 x 32 pixels need 8192.
  ORRERY_ES(glReadPixels)(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image);
  return true;
}

// Here, unlike in CopyPixelsToImage, the destination really is an ImageReference, and the pixels
// are placed in it at destinationX and destinationY.
bool GlesFixedRenderDevice::CopyPixelsToTextureImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                                     void* destination, int32_t destinationX, int32_t destinationY) {
  auto* image = static_cast<ImageReference*>(destination);
  if (image == nullptr) return false;
  return ReadFramebufferToImage(*image, x, y, width, height, destinationX, destinationY);
}

bool GlesFixedRenderDevice::ReadFramebufferToImage(ImageReference& image, int32_t x, int32_t y, int32_t width,
                                                   int32_t height, int32_t destinationX, int32_t destinationY) {
  return ReadGlesFramebufferToImage(image, x, y, width, height, destinationX, destinationY);
}

}  // namespace orrery
