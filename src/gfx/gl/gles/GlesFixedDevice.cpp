// Creation, capabilities, the state cache and the render-state objects of
// the fixed-function OpenGL ES device.
#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/gl/StateObjectCache.h"
#include "gfx/gl/gles/EglWindowContext.h"
#include "gfx/gl/gles/GlesCalls.h"
#include "gfx/gl/gles/GlesFixedRenderDevice.h"
#include "gfx/gl/gles/GlesFixedVertexBuffers.h"
#include "gfx/gl/gles/GlesStateCache.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "shader/vertex/QuadIndices.h"

namespace orrery {

namespace {

// The slots CreateGlesFixedRenderDevice insists on before it opens a context. A GL function the
// device starts to call has to be added here, or an empty slot would be found by the call itself.
// The OES framebuffer functions are listed too, so a library without them gives no device; buffer
// mapping is not listed, since hasMapBuffer reports it as optional.
constexpr int32_t kRequiredEntries[] = {
    kGles_eglGetDisplay, kGles_eglInitialize, kGles_eglChooseConfig, kGles_eglCreateWindowSurface,
    kGles_eglCreatePbufferSurface, kGles_eglCreateContext, kGles_eglMakeCurrent, kGles_eglSwapBuffers,
    kGles_eglDestroySurface, kGles_eglDestroyContext, kGles_eglTerminate, kGles_eglGetError, kGles_eglBindAPI,
    // state
    kGles_glEnable, kGles_glDisable, kGles_glColorMask, kGles_glCullFace, kGles_glFrontFace, kGles_glPolygonOffset,
    kGles_glDepthFunc, kGles_glDepthMask, kGles_glStencilFunc, kGles_glStencilOp, kGles_glStencilMask,
    kGles_glScissor, kGles_glViewport, kGles_glBlendFunc, kGles_glAlphaFunc, kGles_glHint,
    // clearing and queries
    kGles_glClear, kGles_glClearColor, kGles_glClearDepthf, kGles_glClearStencil, kGles_glGetIntegerv,
    kGles_glGetString, kGles_glGetFloatv, kGles_glGetError, kGles_glFinish, kGles_glFlush,
    // fixed-function pipeline
    kGles_glMatrixMode, kGles_glLoadMatrixf, kGles_glLoadIdentity, kGles_glLightf, kGles_glLightfv,
    kGles_glLightModelf, kGles_glLightModelfv, kGles_glMaterialf, kGles_glMaterialfv, kGles_glColor4f,
    kGles_glFogf, kGles_glFogfv, kGles_glFogx, kGles_glTexEnvi, kGles_glTexEnvf, kGles_glTexEnvfv,
    // vertex data and drawing
    kGles_glBindBuffer, kGles_glBufferData, kGles_glGenBuffers, kGles_glDeleteBuffers, kGles_glDrawArrays,
    kGles_glDrawElements, kGles_glEnableClientState, kGles_glDisableClientState, kGles_glClientActiveTexture,
    kGles_glVertexPointer, kGles_glNormalPointer, kGles_glColorPointer, kGles_glTexCoordPointer,
    // textures and read-back
    kGles_glActiveTexture, kGles_glBindTexture, kGles_glGenTextures, kGles_glDeleteTextures, kGles_glTexImage2D,
    kGles_glTexSubImage2D, kGles_glCompressedTexImage2D, kGles_glTexParameteri, kGles_glPixelStorei,
    kGles_glCopyTexSubImage2D, kGles_glReadPixels,
    // render targets
    kGles_glBindRenderbufferOES, kGles_glDeleteRenderbuffersOES, kGles_glGenRenderbuffersOES,
    kGles_glRenderbufferStorageOES, kGles_glBindFramebufferOES, kGles_glDeleteFramebuffersOES,
    kGles_glGenFramebuffersOES, kGles_glCheckFramebufferStatusOES, kGles_glFramebufferRenderbufferOES,
    kGles_glFramebufferTexture2DOES, kGles_glGenerateMipmapOES};

// -1 where OpenGL ES 1.1 does not take the factor in that position.
constexpr int32_t kSourceFactors[kBlendFactorCount] = {
    GL_ZERO, GL_ONE, GL_DST_COLOR, -1, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA, -1, GL_DST_ALPHA,
    GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE, GL_ONE_MINUS_SRC_ALPHA};
// A factor can be legal on one side alone: position 2 is GL_DST_COLOR as a source and -1 here,
// position 3 is -1 as a source and GL_SRC_COLOR here.
constexpr int32_t kDestinationFactors[kBlendFactorCount] = {
    GL_ZERO, GL_ONE, -1, GL_SRC_COLOR, -1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR, GL_DST_ALPHA,
    GL_ONE_MINUS_DST_ALPHA, -1, GL_ONE_MINUS_SRC_ALPHA};
// Positions 6 and 7 repeat the clamping GL_INCR and GL_DECR of 3 and 4, as core OpenGL ES 1.1 has
// no wrapping forms.
constexpr uint32_t kStencilOps[kStencilOpCount] = {GL_KEEP, GL_ZERO,   GL_REPLACE, GL_INCR,
                                                 GL_DECR, GL_INVERT, GL_INCR,    GL_DECR};

// The polygon-offset pair after a forget: never a value a caller passes.
constexpr float kUnsetPolygonOffset = -1.0e30f;
// The alpha-test workaround: a "greater" test with a reference this low is
// left off on the renderers that need it.
constexpr float kAlphaWorkaroundReference = 0.0f;
constexpr float kVideoMemoryMB = 64.0f;
// Extension names and renderer texts of the capability tests.
constexpr const char* kExtAnisotropic = "GL_EXT_texture_filter_anisotropic";
constexpr const char* kExtLodBias = "GL_EXT_texture_lod_bias";
constexpr const char* kExtDxt1 = "GL_EXT_texture_compression_dxt1";
constexpr const char* kExtS3tc = "GL_EXT_texture_compression_s3tc";
constexpr const char* kExtPvrtc = "GL_IMG_texture_compression_pvrtc";
constexpr const char* kExtEtc1 = "GL_OES_compressed_ETC1_RGB8_texture";
constexpr const char* kExtAtc = "GL_AMD_compressed_ATC_texture";
constexpr const char* kExtAtcOld = "GL_ATI_texture_compression_atitc";
constexpr const char* kExtNpotLimited = "GL_APPLE_texture_2D_limited_npot";
constexpr const char* kExtNpotLimitedImg = "GL_IMG_texture_npot";
constexpr const char* kExtNpotFull = "GL_OES_texture_npot";
constexpr const char* kExtNpotFullArb = "GL_ARB_texture_non_power_of_two";
constexpr const char* kExtDepth24 = "GL_OES_depth24";
constexpr const char* kExtMapBuffer = "GL_OES_mapbuffer";
constexpr const char* kRendererNpotText = "llvmpipe";
constexpr const char* kRendererAlphaText = "softpipe";
constexpr const char* kNoExtensions = "(none)";

using device_state::FindOrInsert;
using device_state::Lookup;

void SetUnset(float value[4]) { std::fill(value, value + 4, kUnsetFloat); }

void StoreString(LabeledString& destination, GLenum name) {
  const auto* text = reinterpret_cast<const char*>(ORRERY_ES(glGetString)(name));
  destination = LabeledString(text != nullptr ? text : "");
}

// The framebuffer entry points the render-texture probes call.
constexpr GlesFramebufferEntries kFramebufferEntries = {
    kGles_glGenFramebuffersOES, kGles_glBindFramebufferOES, kGles_glDeleteFramebuffersOES,
    kGles_glGenRenderbuffersOES, kGles_glBindRenderbufferOES,
    kGles_glDeleteRenderbuffersOES, kGles_glRenderbufferStorageOES,
    kGles_glFramebufferTexture2DOES, kGles_glFramebufferRenderbufferOES, kGles_glCheckFramebufferStatusOES};

// A name the renderer does not know leaves the value untouched, so `start` is the answer on
// failure. There is room for one integer, so a name with several values, such as
// GL_MAX_VIEWPORT_DIMS, would write past it.
GLint QueryInteger(GLenum name, GLint start) {
  GLint value = start;
  ORRERY_ES(glGetIntegerv)(name, &value);
  return value;
}

}  // namespace

const int32_t* GetGlesFixedRequiredEntries(int32_t* count) {
  *count = static_cast<int32_t>(sizeof(kRequiredEntries) / sizeof(kRequiredEntries[0]));
  return kRequiredEntries;
}

// Needs a current context. The extension string is fetched here for the log alone: the capability
// tests get theirs through HasGlesExtension. Core OpenGL ES has no query for PCI numbers or video
// memory, hence the constants.
void ReadGlStrings(GraphicsCapabilities& caps) {
  caps.pciVendorId = 0;
  caps.pciDeviceId = 0;
  StoreString(caps.rendererName, GL_RENDERER);
  StoreString(caps.vendorName, GL_VENDOR);
  StoreString(caps.versionText, GL_VERSION);
  caps.versionDisplayText = caps.versionText;
  const auto* extensions = reinterpret_cast<const char*>(ORRERY_ES(glGetString)(GL_EXTENSIONS));
  LogPrintf("Renderer: %s\n", caps.rendererName.CStr());
  LogPrintf("Vendor: %s\n", caps.vendorName.CStr());
  LogPrintf("Version: %s\n", caps.versionText.CStr());
  // The whole list only in the detailed log: it is long and of use to a
  // developer only.
  LogDetailPrintf("Extensions: %s\n", extensions != nullptr ? extensions : kNoExtensions);
  caps.videoMemoryMB = kVideoMemoryMB;
}

// Mixes three sources: constants for what the fixed-function device does or does not offer,
// extension tests, and limits asked of the renderer with a fallback. It has to run with the new
// context current and before the device is constructed, because ResetStateCache reads
// maxTextureUnits from this record.
void QueryGlesFixedCaps(GraphicsCapabilities& caps) {
  // Start from the construction values: another device may have filled the
  // record before in this process.
  caps.Construct();
  // The string kept from an earlier context would otherwise answer the tests below.
  ForgetGlesExtensionString();
  ReadGlStrings(caps);
  const char* renderer = caps.rendererName.CStr();
  caps.shaderLevel = 6;
  caps.maxLights = 8;
  caps.hasAnisotropicFilter = HasGlesExtension(kExtAnisotropic) ? 1 : 0;
  // Without the extension GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT is an invalid name and asking would
  // raise a GL error, so the limit is 1 unasked.
  caps.maxAnisotropy = caps.hasAnisotropicFilter != 0 ? QueryInteger(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, 1) : 1;
  caps.maxTextureImageUnits = 0;
  caps.maxTextureCoords = 2;
  // The limit counts units the state cache has room for: an answer of 0 becomes 1, and one above
  // kGlesTextureUnitCount is cut to it.
  caps.maxTextureUnits = std::clamp(QueryInteger(GL_MAX_TEXTURE_UNITS, 2), 1, kGlesTextureUnitCount);
  caps.maxTextureSize = QueryInteger(GL_MAX_TEXTURE_SIZE, 1024);
  caps.maxCubeMapSize = 0;
  caps.maxRenderTextureSize = QueryInteger(GL_MAX_RENDERBUFFER_SIZE_OES, 1024);
  caps.hasLodBias = HasGlesExtension(kExtLodBias) ? 1 : 0;
  caps.hasMapBuffer = HasGlesExtension(kExtMapBuffer) ? 1 : 0;
  caps.hasVertexPrograms = 0;
  caps.hasFragmentPrograms = 0;
  caps.hasMultisample = 0;
  caps.hasBlendFlag2 = 1;
  caps.hasBlendFuncSeparate = 0;
  caps.hasEdgeClamp = 1;
  caps.hasDxt = 0;
  caps.alwaysTrueFlag = 1;
  caps.hasMipmappedRenderTextures = 0;
  caps.hasMultitexture = 1;
  caps.textureFormatSupport[5] = 0;
  caps.textureFormatSupport[8] = 0;
  caps.textureFormatSupport[9] = 0;
  const bool s3tc = HasGlesExtension(kExtS3tc);
  caps.textureFormatSupport[10] = (HasGlesExtension(kExtDxt1) || s3tc) ? 1 : 0;
  caps.textureFormatSupport[11] = s3tc ? 1 : 0;
  caps.textureFormatSupport[12] = s3tc ? 1 : 0;
  const uint8_t pvrtc = HasGlesExtension(kExtPvrtc) ? 1 : 0;
  for (int32_t id = 30; id <= 33; ++id) caps.textureFormatSupport[id] = pvrtc;
  caps.textureFormatSupport[34] = HasGlesExtension(kExtEtc1) ? 1 : 0;
  const uint8_t atc = (HasGlesExtension(kExtAtc) || HasGlesExtension(kExtAtcOld)) ? 1 : 0;
  caps.textureFormatSupport[35] = atc;
  caps.textureFormatSupport[36] = atc;
  caps.textureFormatSupport[37] = 1;
  caps.renderTextureFormats[0] = 1;
  caps.renderTextureFormats[1] = 0;
  caps.renderTextureFormats[2] = 0;
  caps.renderTextureFormats[3] = 0;
  // The order counts: entries 0 to 3 are preset before the probe, and entries 8 and 10 are cleared
  // after it, so whatever the probe stores in those two does not last.
  ProbeGlesRenderTextureFormats(caps, kFramebufferEntries);
  caps.renderTextureFormats[8] = 0;
  caps.renderTextureFormats[10] = 0;
  caps.hasCubeMaps = 0;
  caps.has3DTextures = 0;
  caps.npotSupport = 0;
  // The weaker answer comes first so that the full extension can raise it: a renderer named
  // llvmpipe gets 1, and 2 if it also lists GL_OES_texture_npot.
  if (HasGlesExtension(kExtNpotLimited) || HasGlesExtension(kExtNpotLimitedImg) ||
      std::strstr(renderer, kRendererNpotText) != nullptr) {
    caps.npotSupport = 1;
  }
  if (HasGlesExtension(kExtNpotFull) || HasGlesExtension(kExtNpotFullArb)) caps.npotSupport = 2;
  caps.hasFramebufferObjects = 1;
  caps.hasCubeRenderTargets = 0;
  caps.hasPackedDepthStencil = 0;
  caps.renderTargetFlagA = 0;
  caps.renderTargetFlagB = 0;
  caps.hasTwoSidedStencil = 0;
  caps.hasCompactVertexFormats = 0;
  caps.hasDepth24Renderbuffer = HasGlesExtension(kExtDepth24) ? 1 : 0;
  caps.alphaTestWorkaround = std::strstr(renderer, kRendererAlphaText) != nullptr ? 1 : 0;
  caps.fixedFunctionPasses = 1;
}

// Matches the channel sizes of the framebuffer bound at the call, so the window's has to be bound.
// Bits 5, 6, 5, 0 give 4; 8, 8, 8, 8 match no case and give 0, as do four failed queries, which
// leave 0 bits each.
int32_t GetWindowColorFormat() {
  const GLint red = QueryInteger(GL_RED_BITS, 0);
  const GLint green = QueryInteger(GL_GREEN_BITS, 0);
  const GLint blue = QueryInteger(GL_BLUE_BITS, 0);
  const GLint alpha = QueryInteger(GL_ALPHA_BITS, 0);
  if (red == 4 && green == 4 && blue == 4 && alpha == 4) return 5;
  if (red == 5 && green == 5 && blue == 5 && alpha == 1) return 6;
  if (red == 5 && green == 6 && blue == 5 && alpha == 0) return 4;
  return 0;
}

// The steps build on each other: opening the context calls EGL through the checked slots, the
// capability queries need that context, and the constructor needs both, as it sends GL commands
// and reads the unit count.
RenderDevice* CreateGlesFixedRenderDevice() {
  // Every slot the device calls must be filled: a missing one fails
  // creation here instead of a call through an empty slot later.
  for (int32_t index : kRequiredEntries) {
    if (gGlEntryPointTable.slots[index] == nullptr) {
      ReportErrorString(FormatString(kGlesMissingEntryFormat, GetGlesEntryName(index)), 0, __FILE__, __LINE__,
                        kReportError);
      return nullptr;
    }
  }
  if (!OpenDeviceWindowContext()) return nullptr;
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  QueryGlesFixedCaps(caps);
  auto* device = ORRERY_NEW(GlesFixedRenderDevice, kLabelDeviceObjects);
  if (device == nullptr) {
    // No device means no destructor to close the context, so it is closed here.
    GetGlesFixedWindowContext().Close();
    return nullptr;
  }
  const EglWindowContext& context = GetGlesFixedWindowContext();
  device->SetTargetSize(context.Width(), context.Height());
  return device;
}

GlesFixedRenderDevice::GlesFixedRenderDevice() : RenderDevice(kRendererGlesFixed) {
  // Render textures need no projection flip on OpenGL.
  SetClipSpaceFlags(true, false);
  // Two triangles for each of 256 quads of four vertices: quad 1 has a = 4 and gets 5, 6, 4 and 6,
  // 7, 4. The highest index is 255 * 4 + 3 = 1023, well inside 16 bits, and the array needs 256 *
  // 6 = 1536 places.
  for (int32_t q = 0; q < 256; ++q) {
    const uint16_t a = static_cast<uint16_t>(q * 4);
    uint16_t* out = recordedQuadIndices_ + q * 6;
    out[0] = a + 1;
    out[1] = a + 2;
    out[2] = a;
    out[3] = a + 2;
    out[4] = a + 3;
    out[5] = a;
  }
  LogPrintf("%s\n", kGlesDeviceCreated);
  ForgetCachedState();
}

GlesFixedRenderDevice::~GlesFixedRenderDevice() {
  // The buffer goes while the context is still current, since GL objects cannot be deleted without
  // one.
  if (dynamicBuffer_ != nullptr) {
    ORRERY_DELETE(dynamicBuffer_, kLabelDeviceObjects);
    dynamicBuffer_ = nullptr;
  }
  GetGlesFixedWindowContext().Close();
}

// Gives most cached values a mark that no caller is meant to pass, so the next set differs from
// the cache and reaches GL. Where a field gets a real value instead, as with the winding flags, GL
// is sent the matching command here. Needs a current context and filled capabilities.
void GlesFixedRenderDevice::ResetStateCache() {
  framebuffer_ = 0;
  blendOn_ = -1;
  std::fill(blendFactors_, blendFactors_ + 4, -1);
  alphaFunction_ = -1;
  alphaReference_ = kUnsetFloat;
  normalMode_ = -1;
  lighting_ = -1;
  SetUnset(materialDiffuse_);
  SetUnset(materialAmbient_);
  SetUnset(materialSpecular_);
  SetUnset(materialEmission_);
  SetUnset(ambientLight_);
  shininess_ = kUnsetFloat;
  colorMaterial_ = -1;
  SetUnset(constantColor_);
  const int32_t unitCount = std::min(GetGraphicsCapabilities().maxTextureUnits, kGlesTextureUnitCount);
  // The cache entries of units the renderer lacks are reset as well, but GL is told about existing
  // units alone, as selecting a missing one is a GL error.
  for (int32_t unit = 0; unit < kGlesTextureUnitCount; ++unit) ResetUnit(unit);
  for (int32_t unit = 0; unit < unitCount; ++unit) {
    ORRERY_ES(glActiveTexture)(GL_TEXTURE0 + unit);
    ORRERY_ES(glDisable)(GL_TEXTURE_2D);
  }
  ORRERY_ES(glActiveTexture)(GL_TEXTURE0);
  positionTexGenMask_ = 0;
  normalTexGenMask_ = 0;
  for (int32_t i = 0; i < kGlesLightCount; ++i) {
    ORRERY_ES(glDisable)(GL_LIGHT0 + i);
    lights_[i] = {-1, kUnsetFloat, kUnsetPolygonOffset};
  }
  ORRERY_ES(glDisable)(GL_LIGHTING);
  activeUnit_ = -1;
  ORRERY_ES(glHint)(GL_FOG_HINT, GL_NICEST);
  ORRERY_ES(glLightModelf)(GL_LIGHT_MODEL_TWO_SIDE, 0.0f);
  windingFlipped_ = 0;
  windingReversed_ = 0;
  // Agrees with both flags at 0: ApplyFrontFace chooses GL_CW when they are equal.
  ORRERY_ES(glFrontFace)(GL_CW);
  if (dynamicBuffer_ != nullptr) {
    ORRERY_DELETE(dynamicBuffer_, kLabelDeviceObjects);
    dynamicBuffer_ = nullptr;
  }
  lastStages_ = nullptr;
  lastSheet_ = nullptr;
  ResetStoredMatrices();
  glState_.Reset();
  DisableClientArrays();
}

void GlesFixedRenderDevice::ForgetCachedState() {
  ResetStateCache();
  SetUnset(fogColor_);
  fogStart_ = kUnsetFloat;
  fogEnd_ = kUnsetFloat;
  fogDensity_ = kUnsetFloat;
  cachedFogMode_ = -1;
  // Fog is put in a known state and not just forgotten: density 0 and fog off go to GL, and the
  // two fields are then set to match, while colour, start and end are just marked unset.
  ORRERY_ES(glFogf)(GL_FOG_DENSITY, 0.0f);
  ORRERY_ES(glDisable)(GL_FOG);
  fogDensity_ = 0.0f;
  cachedFogMode_ = 0;
  SetFogMode(0);
  // The handles go too: a depth or stencil state set again with the same
  // handle would otherwise stop at the handle test and never reach the GL
  // state just forgotten.
  currentBlend_ = nullptr;
  currentDepth_ = nullptr;
  currentStencil_ = nullptr;
  currentRaster_ = nullptr;
  stencilReference_ = -1;
}

// The handle is the address of the cache entry itself, so an entry must not move or go while a
// caller or currentBlend_ still holds it. A null description gives a null handle, which
// SetBlendState accepts.
BlendStateHandle GlesFixedRenderDevice::CreateBlendState(const BlendStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  GlesBlendState& state = FindOrInsert(blendStates_, desc);
  state.alphaFunction = static_cast<int32_t>(GlesCompareFunction(desc->alphaTestCompare));
  return reinterpret_cast<BlendStateHandle>(&state);
}

DepthStateHandle GlesFixedRenderDevice::CreateDepthState(const DepthStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  GlesDepthState& state = FindOrInsert(depthStates_, desc);
  state.function = static_cast<int32_t>(GlesCompareFunction(desc->compareFunction));
  return reinterpret_cast<DepthStateHandle>(&state);
}

StencilStateHandle GlesFixedRenderDevice::CreateStencilState(const StencilStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  GlesStencilState& state = FindOrInsert(stencilStates_, desc);
  FillGlesStencilState(state, *desc, kStencilOps, kStencilOpCount);
  return reinterpret_cast<StencilStateHandle>(&state);
}

RasterStateHandle GlesFixedRenderDevice::CreateRasterState(const RasterStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  GlesRasterState& state = FindOrInsert(rasterStates_, desc);
  return reinterpret_cast<RasterStateHandle>(&state);
}

// Works in three parts: colour mask, blending and alpha test. The last two are compared with
// cached GL values, so two handles that agree in such a part cost no GL call for it. A null handle
// changes nothing in GL.
void GlesFixedRenderDevice::SetBlendState(BlendStateHandle handle, float alphaRef) {
  const auto* state = reinterpret_cast<const GlesBlendState*>(handle);
  if (state == currentBlend_ && alphaRef == alphaReference_) return;
  currentBlend_ = state;
  if (state == nullptr) return;
  const BlendStateDesc& desc = state->desc;
  // With colour writes disallowed the mask is 0 whatever the description asks; otherwise its low
  // four bits count, so 0x17 would give 7.
  const int32_t mask = IsColorWriteAllowed() ? (desc.colorWriteMask & 15) : 0;
  glState_.SetColorMask(mask);
  const int32_t factors[4] = {Lookup(kSourceFactors, kBlendFactorCount, desc.sourceBlend),
                              Lookup(kDestinationFactors, kBlendFactorCount, desc.destinationBlend),
                              Lookup(kSourceFactors, kBlendFactorCount, desc.sourceBlendAlpha),
                              Lookup(kDestinationFactors, kBlendFactorCount, desc.destinationBlendAlpha)};
  // OpenGL ES 1.1 has one factor pair for colour and alpha, so the alpha pair is not sent; it
  // counts in this test and in the cache comparison. Colour one/zero with alpha one/one therefore
  // keeps blending enabled.
  const bool off = factors[0] == GL_ONE && factors[1] == GL_ZERO && factors[2] == GL_ONE && factors[3] == GL_ZERO;
  if (factors[0] == -1) ORRERY_REPORT(kGlesSourceBlendText, kReportWarning);
  if (factors[1] == -1) ORRERY_REPORT(kGlesDestinationBlendText, kReportWarning);
  if (off || factors[0] == -1 || factors[1] == -1) {
    if (blendOn_ != 0) {
      ORRERY_ES(glDisable)(GL_BLEND);
      blendOn_ = 0;
    }
  } else {
    // The cached factors survive a switch-off: after source alpha/one minus source alpha, then an
    // opaque state, then the first again, just glEnable is sent for blending the third time.
    if (!std::equal(factors, factors + 4, blendFactors_)) {
      ORRERY_ES(glBlendFunc)(static_cast<GLenum>(factors[0]), static_cast<GLenum>(factors[1]));
      std::copy(factors, factors + 4, blendFactors_);
    }
    if (blendOn_ != 1) {
      ORRERY_ES(glEnable)(GL_BLEND);
      blendOn_ = 1;
    }
  }
  int32_t compare = desc.alphaTestCompare;
  // Replaced before the cache comparison, so alphaFunction_ records what GL was told: greater with
  // 0 becomes off, greater with 0.5 stays.
  if (GetGraphicsCapabilities().alphaTestWorkaround != 0 && compare == kCompareGreater &&
      alphaRef <= kAlphaWorkaroundReference) {
    compare = kCompareOff;
  }
  if (compare == alphaFunction_ && alphaRef == alphaReference_) return;
  if (compare == kCompareOff) {
    ORRERY_ES(glDisable)(GL_ALPHA_TEST);
  } else {
    ORRERY_ES(glAlphaFunc)(GlesCompareFunction(compare), alphaRef);
    ORRERY_ES(glEnable)(GL_ALPHA_TEST);
  }
  alphaFunction_ = compare;
  // Kept even with the test off, because the early return at the top compares the reference as
  // well as the handle.
  alphaReference_ = alphaRef;
}

void GlesFixedRenderDevice::SetDepthState(DepthStateHandle handle) {
  const auto* state = reinterpret_cast<const GlesDepthState*>(handle);
  if (state == currentDepth_) return;
  currentDepth_ = state;
  if (state == nullptr) return;
  const int32_t compare = state->desc.compareFunction;
  glState_.ApplyDepth(compare, compare == kCompareOff, static_cast<uint32_t>(state->function), state->desc.depthWrite != 0);
}

void GlesFixedRenderDevice::SetStencilState(StencilStateHandle handle, int32_t reference) {
  const auto* state = reinterpret_cast<const GlesStencilState*>(handle);
  // The reference is part of the test because it is sent with glStencilFunc: the same handle with
  // reference 2 after 1 has to go through again.
  if (state == currentStencil_ && reference == stencilReference_) return;
  currentStencil_ = state;
  if (state == nullptr) return;
  if (state->desc.enabled != 0) {
    ORRERY_ES(glEnable)(GL_STENCIL_TEST);
  } else {
    ORRERY_ES(glDisable)(GL_STENCIL_TEST);
  }
  // front[0] is the compare function; front[1] to front[3] are, in glStencilOp's order, the
  // operations for stencil fail, depth fail and pass. One set serves both faces, as
  // hasTwoSidedStencil is 0.
  ORRERY_ES(glStencilFunc)(static_cast<GLenum>(state->front[0]), reference, state->desc.readMask);
  ORRERY_ES(glStencilOp)(static_cast<GLenum>(state->front[1]), static_cast<GLenum>(state->front[2]),
                         static_cast<GLenum>(state->front[3]));
  ORRERY_ES(glStencilMask)(state->desc.writeMask);
  stencilReference_ = reference;
}

// Unlike the blend, depth and stencil setters there is no return for an unchanged handle: each
// non-null set is handed to glState_.
void GlesFixedRenderDevice::SetRasterState(RasterStateHandle handle) {
  const auto* state = reinterpret_cast<const GlesRasterState*>(handle);
  currentRaster_ = state;
  if (state == nullptr) return;
  glState_.ApplyRaster(state->desc);
}

// The two flags cancel out: neither or both set gives GL_CW, exactly one gives GL_CCW. Callers
// update their flag first and then call this.
void GlesFixedRenderDevice::ApplyFrontFace() {
  ORRERY_ES(glFrontFace)(windingFlipped_ == windingReversed_ ? GL_CW : GL_CCW);
}

void GlesFixedRenderDevice::SetReverseWinding(bool reverse) {
  const uint8_t value = reverse ? 1 : 0;
  if (value == windingReversed_) return;
  windingReversed_ = value;
  ApplyFrontFace();
}

// Mode 0 leaves normals alone, 1 rescales by a factor from the model-view matrix, which suits
// uniform scaling of unit normals, and other values normalise fully. Both switches are sent on a
// change, since normalMode_ may hold -1 and say nothing of GL's state.
void GlesFixedRenderDevice::SetNormalizationMode(int32_t mode, bool flip) {
  if (mode != normalMode_) {
    if (mode == 0) {
      ORRERY_ES(glDisable)(GL_NORMALIZE);
      ORRERY_ES(glDisable)(GL_RESCALE_NORMAL);
    } else if (mode == 1) {
      ORRERY_ES(glDisable)(GL_NORMALIZE);
      ORRERY_ES(glEnable)(GL_RESCALE_NORMAL);
    } else {
      ORRERY_ES(glEnable)(GL_NORMALIZE);
      ORRERY_ES(glDisable)(GL_RESCALE_NORMAL);
    }
    normalMode_ = mode;
  }
  const uint8_t value = flip ? 1 : 0;
  if (value != windingFlipped_) {
    windingFlipped_ = value;
    ApplyFrontFace();
  }
}

void GlesFixedRenderDevice::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  glState_.SetViewport(x, y, width, height);
}

void GlesFixedRenderDevice::GetViewport(int32_t out[4]) { glState_.GetViewport(out); }

void GlesFixedRenderDevice::SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  glState_.SetScissorRect(x, y, width, height);
}

void GlesFixedRenderDevice::DisableScissor() { glState_.DisableScissor(); }

void GlesFixedRenderDevice::GetScissorRect(int32_t out[4]) { glState_.GetScissorRect(out); }

void GlesFixedRenderDevice::Clear(int32_t flags, const float color[4], float depth, int32_t stencil) {
  GetDefaultFramebuffer();
  const int32_t forget = glState_.Clear(flags, color, depth, stencil, IsColorWriteAllowed());
  // The returned bits name the handles to forget. With the field null, setting the same handle
  // again passes the early return of SetBlendState or SetDepthState and is worked through anew.
  if ((forget & kGlesForgetBlend) != 0) currentBlend_ = nullptr;
  if ((forget & kGlesForgetDepth) != 0) currentDepth_ = nullptr;
}

void GlesFixedRenderDevice::SetGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                                           const MaterialPropertySheet*) {
  // Neither the property sheet nor parameter values matter here, as no program runs; the call goes
  // on just for the one report. A null list becomes a list of nulls.
  GpuProgram* none[kProgramStageCount] = {};
  void* values[kProgramStageCount] = {};
  SetResolvedGpuPrograms(stagePrograms != nullptr ? stagePrograms : none, values);
}

void GlesFixedRenderDevice::SetResolvedGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                                                   void* const[kProgramStageCount]) {
  // Vertex (1) or fragment (2) programs cannot run here: said once, and the
  // pass is drawn with its fixed-function state.
  if (stagePrograms == nullptr || programReported_) return;
  if (stagePrograms[1] != nullptr || stagePrograms[2] != nullptr) {
    ORRERY_ERROR(kGlesNoProgramsText);
    programReported_ = true;
  }
}

void GlesFixedRenderDevice::PresentFrame() {
  const EglWindowContext& context = GetGlesFixedWindowContext();
  if (!presentedOnce_) {
    LogPrintf(context.IsSurfaceless() ? kGlesPresentingPbufferFormat : kGlesPresentingWindowFormat, context.Width(),
              context.Height());
    presentedOnce_ = true;
  }
  GetGlesFixedWindowContext().SwapBuffers();
}

// The order matters: release and reload may make GL calls and leave bindings behind, so the cache
// is forgotten last, once they are done.
bool GlesFixedRenderDevice::HandleDeviceLoss() {
  ReleaseVertexBufferResources();
  ReloadGraphicsResources(kReloadReleaseRenderTargets | kReloadShaders | kReloadTextures);
  ForgetCachedState();
  return true;
}

void GlesFixedRenderDevice::FinishRendering() { ORRERY_ES(glFinish)(); }

// glFinish flushes as well as waits, so no glFlush is needed before it.
void GlesFixedRenderDevice::FlushAndWait() { ORRERY_ES(glFinish)(); }

}  // namespace orrery
