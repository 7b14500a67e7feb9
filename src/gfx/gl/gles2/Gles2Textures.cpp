// Texture uploads, render-target surfaces on one framebuffer object, the
// copy of the framebuffer into a render texture and the read-back of the
// OpenGL ES 2 device.
#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/gl/gles/EglWindowContext.h"
#include "gfx/gl/gles/GlesFixedRenderDevice.h"
#include "gfx/gl/gles/GlesTextureUpload.h"
#include "gfx/gl/gles2/Gles2Calls.h"
#include "gfx/gl/gles2/Gles2Names.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/RenderStateCodes.h"
#include "texture/ImageBuffer.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TextureFormat.h"

namespace orrery {

namespace names = gles2_names;

namespace {

// Moves image data into GL textures, builds and binds the surfaces that are drawn into, and reads
// the framebuffer back. The loads check their arguments, choose an upload format, bind the texture
// to unit 0 and hand the levels to shared upload helpers. Surfaces are heap records with a
// texture, a renderbuffer or both; a single framebuffer object is reused for them, and
// BindSurfaces swaps its attachments. The bound colour, depth and face are remembered, so a
// repeated bind costs no GL calls. A discard mark set on a surface is used up by the next bind
// that attaches it.
constexpr GlesUploadTexts kUploadTexts = {names::kFormatFormat, names::kTextureSizeFormat, names::kDecompressFormat,
                                          names::kDecompressFormat};
// ES 2 has neither packed depth-stencil nor 24-bit depth in its core. These values belong to
// extensions, so CreateDepthTargetSurface uses them just when the matching capability flag is set.
constexpr GLenum kDepthStencilOes = 0x84F9;
constexpr GLenum kUnsignedInt248Oes = 0x84FA;
constexpr GLenum kDepth24Stencil8Oes = 0x88F0;
constexpr GLenum kDepthComponent24Oes = 0x81A6;

// Rejects formats outside 0 to 40, invalid ones within that range, and sizes or mip counts below
// one. It has already reported the error when it returns false, so callers simply return.
bool CheckUploadArguments(int32_t format, int32_t width, int32_t height, int32_t mipCount) {
  if (format < 0 || format > 40 || !IsValidTextureFormat(format) || width <= 0 || height <= 0 || mipCount <= 0) {
    ReportErrorString(FormatString(names::kFormatFormat, format), 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  return true;
}

}  // namespace

// Handles 2D textures alone; cube maps have their own entry point. The texture is bound only after
// the checks have passed, so a rejected load leaves the bindings as they were.
void Gles2RenderDevice::LoadTexture2DData(int32_t textureId, int32_t dimension, const void* data, int32_t dataSize,
                                          int32_t width, int32_t height, int32_t format, int32_t mipCount, int32_t,
                                          int32_t skipMips, int32_t, int32_t) {
  if (dimension != 2) {
    ReportErrorString(FormatString(names::kDimensionFormat, dimension), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  if (!CheckUploadArguments(format, width, height, mipCount)) return;
  // A caller may ask for more levels than the size can be halved into, so the count is cut to the
  // full chain.
  mipCount = std::min(mipCount, ComputeMipCount(width, height));
  bool compressed = false;
  bool decompress = false;
  const int32_t upload = SelectGlesUploadFormat(format, &compressed, &decompress, kUploadTexts);
  if (decompress && !(format >= 10 && format <= 12)) {
    // Only the DXT family can be decoded here.
    ReportErrorString(FormatString(names::kFormatFormat, format), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  // The upload helper is given a target but no texture name. It writes into whatever is bound
  // there, so the bind has to come first.
  SetTexture(0, 0, -1, textureId, 2, kDefaultMipBias);
  // GL expects rows padded to 4 bytes by default. The source rows are packed: a row of five 3-byte
  // pixels takes 15 bytes, and with the default GL would step 16 and skew the image.
  ORRERY_ES(glPixelStorei)(GL_UNPACK_ALIGNMENT, 1);
  // The size limit is raised to at least 1, so a capability value of zero cannot reach the helper
  // as a limit.
  UploadGlesTextureLevels(GL_TEXTURE_2D, static_cast<const uint8_t*>(data), dataSize, width, height, format,
                          mipCount, skipMips, std::max(GetGraphicsCapabilities().maxTextureSize, 1), upload,
                          compressed, decompress, kUploadTexts, true);
}

// Loads the six square faces from one block in which they follow each other at a distance of
// faceSize bytes. Both width and height are the edge length.
void Gles2RenderDevice::LoadCubeTextureData(int32_t textureId, const void* data, int32_t totalSize, int32_t faceSize,
                                            int32_t edge, int32_t format, int32_t mipCount, int32_t, int32_t) {
  if (!CheckUploadArguments(format, edge, edge, mipCount)) return;
  // The product is taken in 64 bits because it can leave the 32-bit range: a faceSize of 400000000
  // gives 2400000000. Once it is known to fit in totalSize, the 32-bit offset face * faceSize in
  // the loop cannot overflow either.
  if (faceSize <= 0 || data == nullptr || static_cast<int64_t>(faceSize) * 6 > static_cast<int64_t>(totalSize)) {
    ReportErrorString(FormatString(names::kFormatFormat, format), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  mipCount = std::min(mipCount, ComputeMipCount(edge, edge));
  bool compressed = false;
  bool decompress = false;
  const int32_t upload = SelectGlesUploadFormat(format, &compressed, &decompress, kUploadTexts);
  if (decompress && !(format >= 10 && format <= 12)) {
    ReportErrorString(FormatString(names::kFormatFormat, format), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  SetTexture(0, 0, -1, textureId, 4, kDefaultMipBias);
  ORRERY_ES(glPixelStorei)(GL_UNPACK_ALIGNMENT, 1);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The six face targets have consecutive values starting at positive X, so adding the index walks
  // through +X, -X, +Y, -Y, +Z and -Z, and the data must be in that order. Unlike the 2D load,
  // this one skips no mips and passes the largest int as the size limit.
  for (int32_t face = 0; face < 6; ++face) {
    // Each face reads only its own stride of the data.
    UploadGlesTextureLevels(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), bytes + face * faceSize,
                            faceSize, edge, edge, format, mipCount, 0, 0x7FFFFFFF, upload, compressed, decompress,
                            kUploadTexts);
  }
}

// Replaces a rectangle of one mip level. Unusable arguments or too little data end the call
// silently, whereas a format that needs compressed blocks or decoding is reported.
void Gles2RenderDevice::UpdateTexture2DRegion(int32_t textureId, const void* data, int32_t dataSize, int32_t mip,
                                              int32_t x, int32_t y, int32_t width, int32_t height, int32_t format,
                                              int32_t) {
  if (data == nullptr || width <= 0 || height <= 0 || !IsValidTextureFormat(format) || format > 40) return;
  // The needed size is computed in 64 bits before it is compared, so a huge rectangle cannot wrap
  // to a small number and pass.
  if (ComputeImageByteSize64(width, height, format) > static_cast<int64_t>(dataSize)) return;
  bool compressed = false;
  bool decompress = false;
  const int32_t upload = SelectGlesUploadFormat(format, &compressed, &decompress, kUploadTexts);
  if (compressed || decompress) {
    ReportErrorString(FormatString(names::kFormatFormat, format), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  SetTexture(0, 0, -1, textureId, 2, kDefaultMipBias);
  // A partial update goes to the texture of the active unit, so unit 0, which has just received
  // the texture, must be the active one.
  SelectUnit(0);
  UploadGlesTextureRegion(mip, x, y, width, height, format, upload, static_cast<const uint8_t*>(data));
}

void Gles2RenderDevice::LoadVolumeTextureData(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                              int32_t, int32_t) {
  // Core ES 2 has no 3D textures, so the data is ignored and the call is reported as an error.
  ORRERY_ERROR(names::kVolumeText);
}

// --- Render targets ---

void Gles2RenderDevice::EnsureFramebufferObject() {
  // Zero means that no object exists yet, and GL does not hand out zero as a new name, so the
  // object is generated once. Without framebuffer support the field stays zero and the surface
  // creators return null.
  if (framebuffer_ != 0 || GetGraphicsCapabilities().hasFramebufferObjects == 0) return;
  GLuint name = 0;
  ORRERY_ES(glGenFramebuffers)(1, &name);
  framebuffer_ = name;
}

int32_t Gles2RenderDevice::GetDefaultFramebuffer() {
  // The window's framebuffer is not number 0 on every platform, so the name is asked from GL once
  // and kept; -1 means not asked yet. The first call must come while the window's framebuffer is
  // still bound, which is why BindSurfaces calls this before it binds anything.
  if (defaultFramebuffer_ == -1) {
    GLint value = 0;
    ORRERY_ES(glGetIntegerv)(GL_FRAMEBUFFER_BINDING, &value);
    defaultFramebuffer_ = value;
  }
  return defaultFramebuffer_;
}

// Allocates the storage of a colour target and returns its record as a handle. The caller supplies
// the texture name, and DestroyTargetSurface later releases that texture together with the record.
TargetSurfaceHandle Gles2RenderDevice::CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                                int32_t width, int32_t height, int32_t,
                                                                int32_t format, int32_t dimension, int32_t flags) {
  // Cleared first, so that each early return below leaves the caller with a null handle and not an
  // old one.
  if (outHandle != nullptr) *outHandle = nullptr;
  EnsureFramebufferObject();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // The range test on format must stand before renderTextureFormats is indexed with it.
  if (caps.hasFramebufferObjects == 0 || format < 0 || format >= kRenderTargetFormatSlots ||
      caps.renderTextureFormats[format] == 0 || width <= 0 || height <= 0 || width > caps.maxRenderTextureSize ||
      height > caps.maxRenderTextureSize) {
    return nullptr;
  }
  auto* surface = ORRERY_NEW(Gles2Surface, kLabelDeviceObjects);
  if (surface == nullptr) return nullptr;
  *surface = {textureId, width, height, 1, 0, 0, format, dimension, flags};
  if (IsDepthRenderTargetFormat(format)) {
    // Depth written into a colour target: a colour buffer only makes the
    // framebuffer complete; colour writes stay off while it is bound.
    GLuint name = 0;
    ORRERY_ES(glGenRenderbuffers)(1, &name);
    ORRERY_ES(glBindRenderbuffer)(GL_RENDERBUFFER, name);
    // RGBA4 is one of the few colour formats that core ES 2 guarantees for renderbuffers. Its
    // contents do not matter, so 16 bits a pixel are enough.
    ORRERY_ES(glRenderbufferStorage)(GL_RENDERBUFFER, GL_RGBA4, width, height);
    surface->renderbuffer = name;
  } else {
    GLenum pixelFormat = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    // Chooses the pixel layout. Formats 4, 5 and 6 take 16 bits a pixel as 565, 4444 and 5551; the
    // others fall back to RGBA with 8 bits a channel.
    switch (format) {
      case 4: pixelFormat = GL_RGB; type = GL_UNSIGNED_SHORT_5_6_5; break;
      case 5: type = GL_UNSIGNED_SHORT_4_4_4_4; break;
      case 6: type = GL_UNSIGNED_SHORT_5_5_5_1; break;
      default: break;
    }
    if (dimension == 4) {
      SetTexture(0, 0, -1, textureId, 4, kDefaultMipBias);
      // Every face needs storage of the same size and format, since BindSurfaces may attach
      // whichever one is asked for and a cube map with missing faces is incomplete.
      for (GLenum face = 0; face < 6; ++face) {
        ORRERY_ES(glTexImage2D)(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, static_cast<GLint>(pixelFormat), width,
                                height, 0, pixelFormat, type, nullptr);
      }
    } else {
      SetTexture(0, 0, -1, textureId, 2, kDefaultMipBias);
      // GL's default minifying filter reads mipmaps, and a texture with level 0 alone would then
      // be incomplete and sample as black. Clamping is also what core ES 2 demands for sizes that
      // are not powers of two.
      ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      // ES 2 wants the internal format to equal the pixel format, so the same value is passed
      // twice. The null pointer reserves storage with undefined contents.
      ORRERY_ES(glTexImage2D)(GL_TEXTURE_2D, 0, static_cast<GLint>(pixelFormat), width, height, 0, pixelFormat, type,
                              nullptr);
      // Flag 2 marks a target with mipmaps. This call allocates the chain; BindSurfaces fills it
      // again each time the target is replaced by another one.
      if ((flags & 2) != 0) {
        LogPrintf("%s", names::kMipmapLine);
        ORRERY_ES(glGenerateMipmap)(GL_TEXTURE_2D);
      }
    }
  }
  auto handle = reinterpret_cast<TargetSurfaceHandle>(surface);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// Makes either a depth texture that shaders can sample or a plain renderbuffer. The texture path
// needs both a texture name and the capability.
TargetSurfaceHandle Gles2RenderDevice::CreateDepthTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                                int32_t width, int32_t height, int32_t depthFormat,
                                                                int32_t) {
  if (outHandle != nullptr) *outHandle = nullptr;
  EnsureFramebufferObject();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasFramebufferObjects == 0 || width <= 0 || height <= 0 || width > caps.maxRenderTextureSize ||
      height > caps.maxRenderTextureSize) {
    return nullptr;
  }
  auto* surface = ORRERY_NEW(Gles2Surface, kLabelDeviceObjects);
  if (surface == nullptr) return nullptr;
  *surface = {textureId, width, height, 0, 0, 0, depthFormat, 2, 0};
  GLenum textureFormat = GL_DEPTH_COMPONENT;
  GLenum type = GL_UNSIGNED_INT;
  GLenum storage = GL_DEPTH_COMPONENT16;
  // Format 2 asks for 24 bits: packed with stencil if the device has that, otherwise plain 24-bit
  // depth, otherwise 16. The variable storage matters to the renderbuffer path, textureFormat and
  // type to the texture path.
  if (depthFormat == 2 && caps.hasPackedDepthStencil != 0) {
    textureFormat = kDepthStencilOes;
    type = kUnsignedInt248Oes;
    storage = kDepth24Stencil8Oes;
  } else if (depthFormat == 2 && caps.hasDepth24 != 0) {
    // OpenGL ES takes GL_UNSIGNED_INT for 24-bit depth textures.
    storage = kDepthComponent24Oes;
  }
  if (textureId != 0 && caps.hasDepthTextures != 0) {
    SetTexture(0, 0, -1, textureId, 2, kDefaultMipBias);
    ORRERY_ES(glTexImage2D)(GL_TEXTURE_2D, 0, static_cast<GLint>(textureFormat), width, height, 0, textureFormat,
                            type, nullptr);
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    ORRERY_ES(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  } else {
    // A zero texture tells BindSurfaces to attach the renderbuffer, and keeps ReleaseSurface from
    // releasing a texture this surface does not use.
    surface->texture = 0;
    GLuint name = 0;
    ORRERY_ES(glGenRenderbuffers)(1, &name);
    ORRERY_ES(glBindRenderbuffer)(GL_RENDERBUFFER, name);
    ORRERY_ES(glRenderbufferStorage)(GL_RENDERBUFFER, storage, width, height);
    surface->renderbuffer = name;
  }
  auto handle = reinterpret_cast<TargetSurfaceHandle>(surface);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// Frees the GL objects behind a surface but not the record itself, which DestroyTargetSurface
// deletes afterwards.
void Gles2RenderDevice::ReleaseSurface(Gles2Surface* surface) {
  if (surface->texture != 0) ReleaseTexture(surface->texture);
  // The bound pointers must not outlive the record. A later surface could get the same address,
  // and BindSurfaces would then take it for the one already bound and return early.
  if (surface == boundColor_ || surface == boundDepth_) {
    ORRERY_ERROR(names::kBoundSurfaceText);
    BindSurfaces(nullptr, nullptr, 0);
  }
  if (surface->renderbuffer != 0) {
    const GLuint name = surface->renderbuffer;
    ORRERY_ES(glDeleteRenderbuffers)(1, &name);
  }
}

// Takes the address of the handle so that it can set it to null; a second call with the same
// variable then does nothing.
void Gles2RenderDevice::DestroyTargetSurface(TargetSurfaceHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  auto* surface = reinterpret_cast<Gles2Surface*>(*handle);
  ReleaseSurface(surface);
  ORRERY_DELETE(surface, kLabelDeviceObjects);
  *handle = nullptr;
  // GL objects that cached state may still refer to are gone now, so this has to follow the
  // release.
  ForgetCachedState();
}

// Tells the driver that the old contents of the new target are not needed, or clears them on
// devices with the matching quirk. It acts on the framebuffer bound at the moment, so BindSurfaces
// calls it after attaching.
void Gles2RenderDevice::DiscardOrClearAfterBind(Gles2Surface* depth, bool framebufferObject, bool colour,
                                                bool depthDiscard) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasDiscardFramebuffer != 0 && (colour || depthDiscard)) {
    // The flag is separate from the pointer, so a failed lookup is remembered too and is not
    // repeated on each bind.
    if (!discardLookedUp_) {
      discardLookedUp_ = true;
      discardEntry_ = LookUpGlesEntry("glDiscardFramebufferEXT");
    }
    if (discardEntry_ != nullptr) {
      // A framebuffer object names its attachments differently from the window's framebuffer,
      // hence two lists in the same order: colour, depth, stencil.
      const GLenum objectList[3] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
      const GLenum windowList[3] = {0x1800, 0x1801, 0x1802};
      const GLenum* list = framebufferObject ? objectList : windowList;
      // Colour alone passes one entry from the start of the list, depth alone passes two entries
      // from the second one, and both together pass all three.
      const GLsizei n = (colour ? 1 : 0) + (depthDiscard ? 2 : 0);
      using Discard = void (*)(GLenum, GLsizei, const GLenum*);
      reinterpret_cast<Discard>(discardEntry_)(GL_FRAMEBUFFER, n, colour ? list : list + 1);
    }
  }
  if (caps.quirkClearAfterBind != 0) {
    int32_t flags = colour ? kClearColor : 0;
    if (depthDiscard && (depth == nullptr || depth->texture != 0 || depth->renderbuffer != 0)) {
      flags = colour ? (kClearColor | kClearDepth | kClearStencil) : (kClearDepth | kClearStencil);
    }
    if (flags != 0) {
      static constexpr float kBlack[4] = {0, 0, 0, 0};
      Clear(flags, kBlack, 0.0f, 0);
    }
  }
}

// Returns true if the binding changed, which tells the callers to drop their cached blend state.
// The framebuffer object is used only when both surfaces are given; otherwise the window's
// framebuffer is bound.
bool Gles2RenderDevice::BindSurfaces(Gles2Surface* color, Gles2Surface* depth, int32_t face) {
  if (color == boundColor_ && depth == boundDepth_ && face == boundFace_) return false;
  const int32_t defaultFramebuffer = GetDefaultFramebuffer();
  DeviceFrameStats& stats = GetFrameStats();
  if (stats.collecting != 0) ++stats.counters.renderTargetSwitches;
  // Kept before boundColor_ is overwritten, because the mipmaps of the target being left are
  // rebuilt at the end.
  Gles2Surface* previous = boundColor_;
  if (color != nullptr && depth != nullptr) {
    ORRERY_ES(glBindFramebuffer)(GL_FRAMEBUFFER, framebuffer_);
    // A depth-format target has its filler renderbuffer attached here, not its texture.
    if (IsDepthRenderTargetFormat(color->format) || color->texture == 0) {
      if (color->renderbuffer != 0) {
        ORRERY_ES(glFramebufferRenderbuffer)(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                             color->renderbuffer);
      }
    } else {
      // For cube maps the face number is added to the positive X target, so face 2 attaches
      // positive Y. Other targets ignore the face.
      const GLenum target = color->dimension == 4 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face & 7)
                                                  : GL_TEXTURE_2D;
      ORRERY_ES(glFramebufferTexture2D)(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target,
                                        static_cast<GLuint>(color->texture), 0);
    }
    if (depth->texture != 0) {
      ORRERY_ES(glFramebufferTexture2D)(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                                        static_cast<GLuint>(depth->texture), 0);
    } else {
      ORRERY_ES(glFramebufferRenderbuffer)(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->renderbuffer);
    }
    boundColor_ = color;
    boundDepth_ = depth;
    boundFace_ = face;
    DiscardOrClearAfterBind(depth, true, color->discard != 0, depth->discard != 0);
    // A discard holds for one bind. If the marks stayed set, the next bind would throw away what
    // has been drawn since.
    color->discard = 0;
    depth->discard = 0;
    ORRERY_ES(glCheckFramebufferStatus)(GL_FRAMEBUFFER);
  } else {
    GLint current = 0;
    ORRERY_ES(glGetIntegerv)(GL_FRAMEBUFFER_BINDING, &current);
    // The attachments are removed while the object is still bound, as GL does not allow attaching
    // to the window's framebuffer. This leaves the object holding no reference to the surfaces.
    if (current != defaultFramebuffer) {
      ORRERY_ES(glFramebufferTexture2D)(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
      ORRERY_ES(glFramebufferRenderbuffer)(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    }
    ORRERY_ES(glBindFramebuffer)(GL_FRAMEBUFFER, static_cast<GLuint>(defaultFramebuffer));
    boundColor_ = color;
    boundDepth_ = depth;
    boundFace_ = face;
  }
  // Mipmaps are rebuilt from level 0 once the texture is no longer the render target, when its
  // drawing is complete. A change of face alone keeps the same surface and is skipped.
  if (previous != nullptr && previous != color && (previous->flags & 2) != 0 && previous->texture != 0) {
    SetTexture(0, 0, -1, previous->texture, 2, kDefaultMipBias);
    ORRERY_ES(glGenerateMipmap)(GL_TEXTURE_2D);
  }
  return true;
}

void Gles2RenderDevice::BindTargetSurfacesSimple(int32_t colorCount, TargetSurfaceHandle* color,
                                                 TargetSurfaceHandle depth, int32_t) {
  EnsureFramebufferObject();
  // Only the first colour surface counts, since core ES 2 has a single colour attachment.
  Gles2Surface* first = colorCount > 0 && color != nullptr ? reinterpret_cast<Gles2Surface*>(color[0]) : nullptr;
  // Whether colour may be written depends on the bound target, so a cached blend state no longer
  // holds after a change.
  if (BindSurfaces(first, reinterpret_cast<Gles2Surface*>(depth), 0)) currentBlend_ = nullptr;
}

void Gles2RenderDevice::BindTargetSurfaces(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                           int32_t, int32_t faceAndFlags) {
  EnsureFramebufferObject();
  Gles2Surface* first = colorCount > 0 && color != nullptr ? reinterpret_cast<Gles2Surface*>(color[0]) : nullptr;
  // The face sits in the low three bits: 0x0A gives face 2, and the remaining bits are ignored.
  if (BindSurfaces(first, reinterpret_cast<Gles2Surface*>(depth), faceAndFlags & 7)) currentBlend_ = nullptr;
}

void Gles2RenderDevice::DiscardTargetSurface(TargetSurfaceHandle surface) {
  // Just marks the surface. BindSurfaces acts on the mark when it next attaches the surface, so
  // marking one that stays bound has no effect until it is bound anew.
  if (surface != nullptr) reinterpret_cast<Gles2Surface*>(surface)->discard = 1;
}

TargetSurfaceHandle Gles2RenderDevice::GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t) {
  auto handle = reinterpret_cast<TargetSurfaceHandle>(boundColor_);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

TargetSurfaceHandle Gles2RenderDevice::GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) {
  auto handle = reinterpret_cast<TargetSurfaceHandle>(boundDepth_);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

bool Gles2RenderDevice::IsColorWriteAllowed() const {
  // A depth-format target carries a colour buffer just to be complete, so writing colour to it
  // would waste bandwidth.
  return boundColor_ == nullptr || !IsDepthRenderTargetFormat(boundColor_->format);
}

int32_t Gles2RenderDevice::GetDefaultTargetFormat() {
  const int32_t format = boundColor_ != nullptr ? boundColor_->format : GetWindowColorFormat();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // The range test guards the table lookup. A format that cannot be rendered to, or a window
  // format outside the table, becomes 0.
  return format >= 0 && format < kRenderTargetFormatSlots && caps.renderTextureFormats[format] != 0 ? format : 0;
}

void Gles2RenderDevice::CopyFramebufferToTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle, int32_t x,
                                                       int32_t y, int32_t width, int32_t height) {
  EnsureFramebufferObject();
  auto* surface = reinterpret_cast<Gles2Surface*>(color);
  if (surface == nullptr || width <= 0 || height <= 0) return;
  // The copy helper gets sizes and a format but no texture name, so the destination must be bound
  // beforehand.
  SetTexture(0, 0, -1, surface->texture, 2, kDefaultMipBias);
  if (!CopyGlesFramebufferToTexture(surface->width, surface->height, surface->format, x, y, width, height)) {
    ReportErrorString(FormatString(names::kCopyFormatFormat, surface->format), 0, __FILE__, __LINE__, kReportError);
  }
}

bool Gles2RenderDevice::CopyPixelsToImage(int32_t x, int32_t y, int32_t width, int32_t height, ImageReference* image) {
  // As on the other devices: a tightly packed RGBA block, bottom row first.
  if (image == nullptr || width <= 0 || height <= 0) return false;
  // RGBA rows are multiples of 4 bytes, but a pack alignment of 8 left by other code would pad odd
  // widths: 3 pixels take 12 bytes and would be spaced 16 apart.
  ORRERY_ES(glPixelStorei)(GL_PACK_ALIGNMENT, 1);
  ORRERY_ES(glReadPixels)(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image);
  return true;
}

bool Gles2RenderDevice::CopyPixelsToTextureImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                                 void* destination, int32_t destinationX, int32_t destinationY) {
  auto* image = static_cast<ImageReference*>(destination);
  if (image == nullptr) return false;
  return ReadGlesFramebufferToImage(*image, x, y, width, height, destinationX, destinationY);
}

}  // namespace orrery
