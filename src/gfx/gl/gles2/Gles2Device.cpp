// Creation, capabilities, render state, matrices, lights, fog and texture
// units of the OpenGL ES 2 device.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/gl/FixedFunctionLighting.h"
#include "gfx/gl/StateObjectCache.h"
#include "gfx/gl/gles/EglWindowContext.h"
#include "gfx/gl/gles/GlesStateCache.h"
#include "gfx/gl/gles/GlesFixedRenderDevice.h"
#include "gfx/gl/gles/GlesTextureStages.h"
#include "gfx/gl/gles2/Gles2Calls.h"
#include "gfx/gl/gles2/Gles2Names.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "gfx/gl/gles2/Gles2VertexBuffers.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/ShaderValueEvaluation.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery {

namespace names = gles2_names;
using device_state::FindOrInsert;
using device_state::Lookup;

namespace {

// Entry points without which the device is not created. CreateGles2RenderDevice looks at each slot
// before the first call goes through the table. Calls that belong to an optional extension stay
// out of this list, because a driver lacking one of them would otherwise lose the whole device;
// such features are reported in the capabilities instead.
constexpr int32_t kRequiredEntries[] = {
    kGles_eglGetDisplay, kGles_eglInitialize, kGles_eglChooseConfig, kGles_eglCreateWindowSurface,
    kGles_eglCreatePbufferSurface, kGles_eglCreateContext, kGles_eglMakeCurrent, kGles_eglSwapBuffers,
    kGles_eglDestroySurface, kGles_eglDestroyContext, kGles_eglTerminate, kGles_eglGetError, kGles_eglBindAPI,
    kGles_glEnable, kGles_glDisable, kGles_glColorMask, kGles_glCullFace, kGles_glFrontFace, kGles_glPolygonOffset,
    kGles_glDepthFunc, kGles_glDepthMask, kGles_glStencilFunc, kGles_glStencilOp, kGles_glStencilMask,
    kGles_glStencilFuncSeparate, kGles_glStencilOpSeparate, kGles_glScissor, kGles_glViewport,
    kGles_glBlendFuncSeparate, kGles_glBlendEquationSeparate, kGles_glClear, kGles_glClearColor, kGles_glClearDepthf,
    kGles_glClearStencil, kGles_glGetIntegerv, kGles_glGetString, kGles_glGetError, kGles_glFinish,
    kGles_glCreateShader, kGles_glShaderSource, kGles_glCompileShader, kGles_glGetShaderiv, kGles_glGetShaderInfoLog,
    kGles_glDeleteShader, kGles_glCreateProgram, kGles_glAttachShader, kGles_glBindAttribLocation,
    kGles_glLinkProgram, kGles_glGetProgramiv, kGles_glGetProgramInfoLog, kGles_glDeleteProgram, kGles_glUseProgram,
    kGles_glGetUniformLocation, kGles_glGetActiveUniform, kGles_glGetActiveAttrib, kGles_glGetAttribLocation,
    kGles_glGetShaderSource, kGles_glUniform1i, kGles_glUniform1fv, kGles_glUniform2fv,
    kGles_glUniform3fv, kGles_glUniform4fv, kGles_glUniformMatrix3fv, kGles_glUniformMatrix4fv,
    kGles_glBindBuffer, kGles_glBufferData, kGles_glBufferSubData, kGles_glGenBuffers, kGles_glDeleteBuffers,
    kGles_glDrawArrays, kGles_glDrawElements, kGles_glEnableVertexAttribArray, kGles_glDisableVertexAttribArray,
    kGles_glVertexAttribPointer, kGles_glActiveTexture, kGles_glBindTexture, kGles_glGenTextures,
    kGles_glDeleteTextures, kGles_glTexImage2D, kGles_glTexSubImage2D, kGles_glCompressedTexImage2D,
    kGles_glTexParameteri, kGles_glPixelStorei, kGles_glCopyTexSubImage2D, kGles_glReadPixels,
    kGles_glGenFramebuffers, kGles_glBindFramebuffer, kGles_glDeleteFramebuffers, kGles_glFramebufferTexture2D,
    kGles_glFramebufferRenderbuffer, kGles_glCheckFramebufferStatus, kGles_glGenRenderbuffers,
    kGles_glBindRenderbuffer, kGles_glDeleteRenderbuffers, kGles_glRenderbufferStorage, kGles_glGenerateMipmap};

// Indexed by the engine's blend factor code, so the order is part of the meaning: code 5 is
// GL_SRC_ALPHA and code 10 is GL_ONE_MINUS_SRC_ALPHA.
constexpr GLenum kFactors[kBlendFactorCount] = {
    GL_ZERO,      GL_ONE,      GL_DST_COLOR, GL_SRC_COLOR,         GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_COLOR, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE, GL_ONE_MINUS_SRC_ALPHA};
// The last two are the minimum and maximum equations. They come from an extension, and
// SetBlendState holds them back when it is absent.
constexpr GLenum kEquations[kBlendOpCount] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, 0x8007,
                                              0x8008};
constexpr uint32_t kStencilOps[kStencilOpCount] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                                 GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// A "greater" alpha test with a reference this low is left off on the
// renderers that need it.
constexpr float kAlphaThreshold = 0.0f;
constexpr float kDegreesToRadiansFactor = 3.14159265358979f / 180.0f;
// The cone: half the angle is the cut-off (as the desktop device has it);
// the fall-off starts at the same place, its exponent narrows with the
// angle.
constexpr float kSpotOuter = kFixedSpotCutoffFactor;
constexpr float kSpotInner = kFixedSpotCutoffFactor * 0.5f;

constexpr const char* kExtAnisotropic = "GL_EXT_texture_filter_anisotropic";
constexpr const char* kExtMinMax = "GL_EXT_blend_minmax";
constexpr const char* kExtS3tc = "GL_EXT_texture_compression_s3tc";
constexpr const char* kExtDxt1 = "GL_EXT_texture_compression_dxt1";
constexpr const char* kExtDxt3 = "GL_ANGLE_texture_compression_dxt3";
constexpr const char* kExtDxt5 = "GL_ANGLE_texture_compression_dxt5";
constexpr const char* kExtPvrtc = "GL_IMG_texture_compression_pvrtc";
constexpr const char* kExtEtc1 = "GL_OES_compressed_ETC1_RGB8_texture";
constexpr const char* kExtAtc = "GL_AMD_compressed_ATC_texture";
constexpr const char* kExtAtcOld = "GL_ATI_texture_compression_atitc";
constexpr const char* kExtNpot = "GL_OES_texture_npot";
constexpr const char* kExtNpotArb = "GL_ARB_texture_non_power_of_two";
constexpr const char* kExtPackedDepthStencil = "GL_OES_packed_depth_stencil";
constexpr const char* kExtDepthTexture = "GL_OES_depth_texture";
constexpr const char* kExtDepthTextureAngle = "GL_ANGLE_depth_texture";
constexpr const char* kExtDepth24 = "GL_OES_depth24";
constexpr const char* kExtMapBuffer = "GL_OES_mapbuffer";
constexpr const char* kExtDiscard = "GL_EXT_discard_framebuffer";

void SetUnset(float value[4]) { std::fill(value, value + 4, kUnsetFloat); }

// glGetIntegerv leaves its target alone when the driver rejects the name, so start doubles as the
// fallback value.
GLint QueryInteger(GLenum name, GLint start) {
  GLint value = start;
  ORRERY_ES(glGetIntegerv)(name, &value);
  return value;
}

bool Has(const char* name) { return HasGlesExtension(name); }
bool RendererHas(const GraphicsCapabilities& caps, const char* text) {
  return std::strstr(caps.rendererName.CStr(), text) != nullptr;
}

// The framebuffer entry points the render-texture probes call.
constexpr GlesFramebufferEntries kFramebufferEntries = {
    kGles_glGenFramebuffers, kGles_glBindFramebuffer, kGles_glDeleteFramebuffers,
    kGles_glGenRenderbuffers, kGles_glBindRenderbuffer,
    kGles_glDeleteRenderbuffers, kGles_glRenderbufferStorage,
    kGles_glFramebufferTexture2D, kGles_glFramebufferRenderbuffer, kGles_glCheckFramebufferStatus};

}  // namespace

// One context for the whole process, built on the first call. Device creation opens it,
// PresentFrame swaps it and the device's destructor closes it, so two devices of this kind cannot
// live side by side.
EglWindowContext& GetGles2WindowContext() {
  static EglWindowContext context(2);
  return context;
}

// The returned table is constant and lives as long as the program; the caller does not free it.
// The count pointer is written without a check and must not be null.
const int32_t* GetGles2RequiredEntries(int32_t* count) {
  *count = static_cast<int32_t>(sizeof(kRequiredEntries) / sizeof(kRequiredEntries[0]));
  return kRequiredEntries;
}

// Needs a current context, since nearly all values come from GL. Earlier contents of caps are
// reset first, and the cached extension string is dropped before the first Has, so that answers do
// not come from an earlier context. The strings are read before the renderer name is searched
// further down.
void QueryGles2Caps(GraphicsCapabilities& caps) {
  caps.Construct();
  ForgetGlesExtensionString();
  ReadGlStrings(caps);
  caps.shaderLevel = 30;
  caps.maxLights = 4;
  caps.hasAnisotropicFilter = Has(kExtAnisotropic) ? 1 : 0;
  // The limit is asked for only with the extension, because its name is not a valid query without
  // it. A limit of 1 means no anisotropy.
  caps.maxAnisotropy = caps.hasAnisotropicFilter != 0 ? QueryInteger(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, 1) : 1;
  // The upper bound is the length of units_, and the lower one keeps at least one unit even if the
  // driver answers 0.
  const int32_t units = std::clamp(QueryInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 8), 1, kGles2Units);
  caps.maxTextureImageUnits = units;
  caps.maxTextureCoords = units;
  caps.maxTextureUnits = units;
  caps.maxTextureSize = QueryInteger(GL_MAX_TEXTURE_SIZE, 1024);
  caps.maxCubeMapSize = QueryInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE, 512);
  caps.maxRenderTextureSize = QueryInteger(GL_MAX_RENDERBUFFER_SIZE, 1024);
  caps.hasBlendMinMax = Has(kExtMinMax) ? 1 : 0;
  const bool s3tc = Has(kExtS3tc);
  // The S3TC extension covers all three formats at once. Without it each has a narrower extension
  // of its own, so a driver may support format 10 and neither 11 nor 12.
  caps.textureFormatSupport[10] = s3tc || Has(kExtDxt1) ? 1 : 0;
  caps.textureFormatSupport[11] = s3tc || Has(kExtDxt3) ? 1 : 0;
  caps.textureFormatSupport[12] = s3tc || Has(kExtDxt5) ? 1 : 0;
  const uint8_t pvrtc = Has(kExtPvrtc) ? 1 : 0;
  for (int32_t f = 30; f <= 33; ++f) caps.textureFormatSupport[f] = pvrtc;
  caps.textureFormatSupport[34] = Has(kExtEtc1) ? 1 : 0;
  caps.textureFormatSupport[35] = caps.textureFormatSupport[36] = Has(kExtAtc) || Has(kExtAtcOld) ? 1 : 0;
  caps.textureFormatSupport[5] = caps.textureFormatSupport[8] = caps.textureFormatSupport[9] = 0;
  // 2 stands for full support through an extension. 1 is what OpenGL ES 2.0 itself grants: other
  // sizes work with edge clamping and without mipmaps.
  caps.npotSupport = Has(kExtNpot) || Has(kExtNpotArb) ? 2 : 1;
  caps.hasFramebufferObjects = 1;
  caps.hasPackedDepthStencil = Has(kExtPackedDepthStencil) ? 1 : 0;
  caps.hasDepthTextures = Has(kExtDepthTexture) || Has(kExtDepthTextureAngle) ? 1 : 0;
  // Depends on the two values just above, so it has to be set after them.
  caps.hasDepthStencilTextures = caps.hasPackedDepthStencil != 0 && caps.hasDepthTextures != 0 ? 1 : 0;
  // SetStencilState reads this to choose between separate calls for front and back faces and a
  // single setting for both.
  caps.hasTwoSidedStencil = caps.hasPackedDepthStencil;
  caps.hasGlsl = 1;
  // The device runs the fragment programs of shader definitions, so cameras
  // draw the forward path with them; the deferred path stays off (its
  // built-in light passes have no GLSL ES programs).
  caps.hasFragmentPrograms = 1;
  caps.hasVertexPrograms = 0;
  caps.maxVertexAttribs = QueryInteger(GL_MAX_VERTEX_ATTRIBS, 16);
  caps.maxVaryingVectors = QueryInteger(GL_MAX_VARYING_VECTORS, 8);
  caps.hasDepth24 = Has(kExtDepth24) ? 1 : 0;
  caps.hasDepth24Renderbuffer = caps.hasDepth24;
  caps.hasMapBuffer = Has(kExtMapBuffer) ? 1 : 0;
  caps.useSingleMappedStream = 0;
  caps.hasDiscardFramebuffer = Has(kExtDiscard) ? 1 : 0;
  const bool a = RendererHas(caps, names::kRendererTextA);
  const bool b = RendererHas(caps, names::kRendererTextB);
  const bool c = RendererHas(caps, names::kRendererTextC);
  // Renderers are recognised by a piece of text in their name. SetBlendState reads this flag to
  // drop a "greater" alpha test whose reference is not above zero.
  caps.quirkAlphaGreaterThreshold = a || b ? 1 : 0;
  caps.alphaTestWorkaround = caps.quirkAlphaGreaterThreshold;
  caps.quirkClearAfterBind = a || b || c ? 1 : 0;
  caps.quirkRendererA = a ? 1 : 0;
  caps.quirkRendererC = c ? 1 : 0;
  caps.useClientArraysForDynamic = a ? 1 : 0;
  caps.hasMultitexture = 1;
  caps.hasEdgeClamp = 1;
  caps.hasBlendFuncSeparate = 1;
  // Cleared first, so that a slot nobody sets reads as unsupported. The probe comes last, after
  // the values above are in place.
  std::fill(caps.renderTextureFormats, caps.renderTextureFormats + kRenderTargetFormatSlots, 0);
  caps.renderTextureFormats[0] = 1;
  caps.renderTextureFormats[1] = caps.hasDepthTextures;
  ProbeGlesRenderTextureFormats(caps, kFramebufferEntries);
}

// Returns null on any failure, and leaves no context open when the device object itself cannot be
// allocated. The order matters: entry points are checked before they are called, the context is
// opened before the capabilities are read from it, and the device comes last because its
// constructor already makes GL calls.
RenderDevice* CreateGles2RenderDevice() {
  for (int32_t index : kRequiredEntries) {
    if (gGlEntryPointTable.slots[index] == nullptr) {
      ReportErrorString(FormatString(names::kMissingEntryFormat, GetGlesEntryName(index)), 0, __FILE__, __LINE__,
                        kReportError);
      return nullptr;
    }
  }
  // A failed EGL set-up (or no window) fails creation, so that start-up
  // falls back to another device instead of drawing without a context.
  EglWindowContext& context = GetGles2WindowContext();
  if (!OpenDeviceWindowContext(context, "The OpenGL ES 2.0 device is not available: %s (EGL error 0x%x)")) {
    return nullptr;
  }
  QueryGles2Caps(GetGraphicsCapabilities());
  auto* device = ORRERY_NEW(Gles2RenderDevice, kLabelDeviceObjects);
  if (device == nullptr) {
    // No device exists to close the context in its destructor, so it is closed here.
    context.Close();
    return nullptr;
  }
  device->SetTargetSize(context.Width(), context.Height());
  return device;
}

// Needs an open context, because ForgetCachedState calls GL.
Gles2RenderDevice::Gles2RenderDevice() : RenderDevice(kRendererGles2) {
  SetClipSpaceFlags(true, false);
  // Six indices turn the four vertices of each quad into two triangles. Quad 1 starts at vertex 4
  // and gets 5, 6, 4 and 6, 7, 4. 2048 quads use 8192 vertices, well within 16-bit indices.
  for (int32_t q = 0; q < 2048; ++q) {
    const uint16_t v = static_cast<uint16_t>(q * 4);
    uint16_t* o = recordedQuadIndices_ + q * 6;
    o[0] = v + 1;
    o[1] = v + 2;
    o[2] = v;
    o[3] = v + 2;
    o[4] = v + 3;
    o[5] = v;
  }
  LogPrintf("%s\n", names::kDeviceCreated);
  ForgetCachedState();
}

// Everything that owns GL objects goes before Close, while the context still exists to delete them
// in.
Gles2RenderDevice::~Gles2RenderDevice() {
  // The cached programs are objects of this device's context, which goes
  // with it: a device made later in the process must not find them.
  ClearFixedFunctionCache();
  if (dynamicBuffer_ != nullptr) {
    ORRERY_DELETE(dynamicBuffer_, kLabelDeviceObjects);
    dynamicBuffer_ = nullptr;
  }
  if (recordedQuadBuffer_ != 0) {
    const GLuint name = recordedQuadBuffer_;
    ORRERY_ES(glDeleteBuffers)(1, &name);
  }
  GetGles2WindowContext().Close();
}

// Sets one unit to values that no real binding has: a texture id of -1 makes the next SetTexture
// bind instead of finding a match. The bits in positionMask_ and normalMask_ are not touched here;
// ResetGlState clears both masks itself.
void Gles2RenderDevice::ResetUnit(int32_t unit) {
  Gles2TextureUnit& u = units_[unit];
  u.textureId = -1;
  u.dimension = 0;
  u.colourCombiner = -1;
  u.alphaCombiner = -1;
  SetUnset(u.constantColour);
  u.texGenMode = -1;
  std::memcpy(u.textureMatrix, kIdentity, sizeof(kIdentity));
  u.bias = kDefaultMipBias;
  u.identity = 1;
  u.usesPosition = 0;
  u.usesNormal = 0;
}

// Puts each cached value to something no request can equal, so that the next setting is sent to GL
// rather than skipped as already set. It is meant for moments when the real GL state is unknown,
// such as a new device.
void Gles2RenderDevice::ResetGlState() {
  // -1 is neither on nor off, so SetBlendState makes its next enable or disable call whichever it
  // needs.
  blendOn_ = -1;
  std::fill(blendFactors_, blendFactors_ + 4, -1);
  blendEquations_[0] = blendEquations_[1] = -1;
  state_.alphaFunc = -1;
  normalizationMode_ = -1;
  state_.colourMaterialMode = 0;
  stencilReference_ = -1;
  alphaReference_ = kUnsetFloat;
  for (auto& colour : material_) SetUnset(colour);
  materialShininess_ = kUnsetFloat;
  SetUnset(constantColor_);
  state_.lighting = false;
  state_.separateSpecular = false;
  for (int32_t unit = 0; unit < kGles2Units; ++unit) ResetUnit(unit);
  unitsInUse_ = 0;
  positionMask_ = 0;
  normalMask_ = 0;
  state_.lightCount = 0;
  std::fill(state_.lightTypes, state_.lightTypes + 8, 1);
  activeUnit_ = -1;
  windingFlipped_ = 0;
  windingReversed_ = 0;
  // GL_CW is what ApplyFrontFace chooses when both winding flags are equal, so the call matches
  // the two zeros above it.
  ORRERY_ES(glFrontFace)(GL_CW);
  state_.vertexColourPresent = true;
  glState_.Reset();
  currentProgram_ = -1;
  recorded_.Clear();
  currentVertex_ = {};
  // The name is set back to 0 after the delete, so the destructor does not delete it a second
  // time.
  if (recordedQuadBuffer_ != 0) {
    const GLuint name = recordedQuadBuffer_;
    ORRERY_ES(glDeleteBuffers)(1, &name);
    recordedQuadBuffer_ = 0;
  }
  DisableAllVertexAttribs();
}

// Forgets everything the device believes about GL and sets the values behind it back to their
// defaults. The constructor ends with it. It covers fog, matrices and state objects, and leaves
// the rest to ResetGlState.
void Gles2RenderDevice::ForgetCachedState() {
  // -1 rather than 0, because TurnOffFog returns at once when the mode is already 0.
  fog_.mode = -1;
  SetUnset(fog_.color);
  fog_.start = fog_.end = fog_.density = kUnsetFloat;
  SetFogMode(0);
  std::memcpy(world_, kIdentity, sizeof(world_));
  std::memcpy(worldView_, kIdentity, sizeof(worldView_));
  std::memcpy(projection_, kIdentity, sizeof(projection_));
  ResetStoredMatrices();
  // Bit 1 stands for the world matrix, 2 for the view and 4 for the projection; 7 marks all three
  // as changed.
  matrixDirty_ = 7;
  ResetGlState();
  // Defaults of the values the generated programs read; every draw writes
  // them again before a program uses them.
  BuiltinShaderValues& values = GetBuiltinValues();
  // These are the vectors the generators in FixedFunctionKey.cpp read, 101 to 117. The range is
  // zeroed first; then the fixed colour (101) and the eight stage colours (102 to 109) become
  // white, so that multiplying by them changes nothing.
  for (int32_t v = 101; v <= 117; ++v) std::fill(values.vectors[v], values.vectors[v] + 4, 0.0f);
  std::fill(values.vectors[101], values.vectors[101] + 4, 1.0f);
  for (int32_t v = 102; v <= 109; ++v) std::fill(values.vectors[v], values.vectors[v] + 4, 1.0f);
  // The setters return early when handed the object they already hold, so a pointer kept here
  // would stop the state from being sent again.
  currentBlend_ = nullptr;
  currentDepth_ = nullptr;
  currentStencil_ = nullptr;
  currentRaster_ = nullptr;
}

// --- State objects ---

BlendStateHandle Gles2RenderDevice::CreateBlendState(const BlendStateDesc* desc) {
  // A null description gives a null handle, which SetBlendState accepts.
  if (desc == nullptr) return nullptr;
  // The handle is the address of the entry in blendStates_, and SetBlendState compares handles to
  // detect repeats. Entries therefore have to stay where they are as long as a handle may be used.
  Gles2BlendState& state = FindOrInsert(blendStates_, desc);
  state.factors[0] = static_cast<int32_t>(Lookup(kFactors, kBlendFactorCount, desc->sourceBlend));
  state.factors[1] = static_cast<int32_t>(Lookup(kFactors, kBlendFactorCount, desc->destinationBlend));
  state.factors[2] = static_cast<int32_t>(Lookup(kFactors, kBlendFactorCount, desc->sourceBlendAlpha));
  state.factors[3] = static_cast<int32_t>(Lookup(kFactors, kBlendFactorCount, desc->destinationBlendAlpha));
  state.equations[0] = static_cast<int32_t>(Lookup(kEquations, kBlendOpCount, desc->blendOperation));
  state.equations[1] = static_cast<int32_t>(Lookup(kEquations, kBlendOpCount, desc->blendOperationAlpha));
  return reinterpret_cast<BlendStateHandle>(&state);
}

DepthStateHandle Gles2RenderDevice::CreateDepthState(const DepthStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  GlesDepthState& state = FindOrInsert(depthStates_, desc);
  // Compare code 0 switches the depth test off (SetDepthState reads the
  // code itself); never stays a test that fails everywhere.
  state.function = static_cast<int32_t>(GlesCompareFunction(desc->compareFunction));
  return reinterpret_cast<DepthStateHandle>(&state);
}

StencilStateHandle Gles2RenderDevice::CreateStencilState(const StencilStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  GlesStencilState& state = FindOrInsert(stencilStates_, desc);
  FillGlesStencilState(state, *desc, kStencilOps, kStencilOpCount);
  // As with blend states, the handle points into the device's own table and the caller does not
  // free it.
  return reinterpret_cast<StencilStateHandle>(&state);
}

RasterStateHandle Gles2RenderDevice::CreateRasterState(const RasterStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  // Nothing is translated in advance: SetRasterState passes the stored description to glState_ as
  // it is.
  return reinterpret_cast<RasterStateHandle>(&FindOrInsert(rasterStates_, desc));
}

// Sends only what differs from the cached values. A null handle makes the device forget the
// current object and leaves GL as it is. The reference counts as part of the state, so the same
// object with another reference goes through the whole function.
void Gles2RenderDevice::SetBlendState(BlendStateHandle handle, float reference) {
  const auto* state = reinterpret_cast<const Gles2BlendState*>(handle);
  if (state == currentBlend_ && reference == alphaReference_) return;
  currentBlend_ = state;
  if (state == nullptr) return;
  const BlendStateDesc& desc = state->desc;
  // While colour writes are disallowed the mask is 0, whatever the object asks for.
  const int32_t mask = IsColorWriteAllowed() ? (desc.colorWriteMask & 15) : 0;
  glState_.SetColorMask(mask);
  const int32_t* f = state->factors;
  // One times the source plus zero times the target is just the source, so this combination for
  // colour and alpha switches blending off instead. The factors and equations cached for GL stay
  // as they are and remain valid when blending comes back.
  const bool off = f[0] == GL_ONE && f[1] == GL_ZERO && f[2] == f[0] && f[3] == f[1];
  if (off) {
    if (blendOn_ != 0) {
      ORRERY_ES(glDisable)(GL_BLEND);
      blendOn_ = 0;
    }
  } else {
    if (!std::equal(f, f + 4, blendFactors_)) {
      ORRERY_ES(glBlendFuncSeparate)(static_cast<GLenum>(f[0]), static_cast<GLenum>(f[1]),
                                     static_cast<GLenum>(f[2]), static_cast<GLenum>(f[3]));
      std::copy(f, f + 4, blendFactors_);
    }
    const int32_t* e = state->equations;
    if (e[0] != blendEquations_[0] || e[1] != blendEquations_[1]) {
      const bool minMax = e[0] == 0x8007 || e[0] == 0x8008 || e[1] == 0x8007 || e[1] == 0x8008;
      // Without the extension the driver would reject these equations. The call is skipped and the
      // cache keeps the equations GL really has, so a later object with ordinary equations is
      // compared correctly.
      if (!minMax || GetGraphicsCapabilities().hasBlendMinMax != 0) {
        ORRERY_ES(glBlendEquationSeparate)(static_cast<GLenum>(e[0]), static_cast<GLenum>(e[1]));
        blendEquations_[0] = e[0];
        blendEquations_[1] = e[1];
      }
    }
    if (blendOn_ != 1) {
      ORRERY_ES(glEnable)(GL_BLEND);
      blendOn_ = 1;
    }
  }
  // OpenGL ES 2.0 has no alpha test of its own, so no GL call follows. The code and the reference
  // are kept for the generated fragment program, which drops pixels with discard.
  int32_t function = desc.alphaTestCompare;
  if (GetGraphicsCapabilities().quirkAlphaGreaterThreshold != 0 && function == kCompareGreater &&
      reference <= kAlphaThreshold) {
    function = kCompareOff;
  }
  state_.alphaFunc = function;
  alphaReference_ = reference;
}

void Gles2RenderDevice::SetDepthState(DepthStateHandle handle) {
  const auto* state = reinterpret_cast<const GlesDepthState*>(handle);
  if (state == currentDepth_) return;
  currentDepth_ = state;
  if (state == nullptr) return;
  const int32_t compare = state->desc.compareFunction;
  // The compare code goes along with the translated function because code 0 means "no depth test",
  // which the function alone does not show.
  glState_.ApplyDepth(compare, compare == kCompareOff, static_cast<uint32_t>(state->function),
                      state->desc.depthWrite != 0);
}

// The reference is an argument of the same GL call as the compare function, so a new reference
// sends the state again even for an unchanged object. Function, operations and masks are set even
// when the test is disabled.
void Gles2RenderDevice::SetStencilState(StencilStateHandle handle, int32_t reference) {
  const auto* state = reinterpret_cast<const GlesStencilState*>(handle);
  if (state == currentStencil_ && reference == stencilReference_) return;
  currentStencil_ = state;
  if (state == nullptr) return;
  if (state->desc.enabled != 0) {
    ORRERY_ES(glEnable)(GL_STENCIL_TEST);
  } else {
    ORRERY_ES(glDisable)(GL_STENCIL_TEST);
  }
  const GLuint readMask = state->desc.readMask;
  // In each face array element 0 is the compare function; 1 to 3 are the operations for stencil
  // fail, depth fail and pass, in the order GL takes them.
  auto ops = [](const int32_t* face, GLenum which) {
    ORRERY_ES(glStencilOpSeparate)(which, static_cast<GLenum>(face[1]), static_cast<GLenum>(face[2]),
                                   static_cast<GLenum>(face[3]));
  };
  if (GetGraphicsCapabilities().hasTwoSidedStencil != 0) {
    ORRERY_ES(glStencilFuncSeparate)(GL_FRONT, static_cast<GLenum>(state->front[0]), reference, readMask);
    ops(state->front, GL_FRONT);
    ORRERY_ES(glStencilFuncSeparate)(GL_BACK, static_cast<GLenum>(state->back[0]), reference, readMask);
    ops(state->back, GL_BACK);
  } else {
    // Without two-sided stencil the front settings apply to both faces and the back settings are
    // not used.
    ORRERY_ES(glStencilFunc)(static_cast<GLenum>(state->front[0]), reference, readMask);
    ORRERY_ES(glStencilOp)(static_cast<GLenum>(state->front[1]), static_cast<GLenum>(state->front[2]),
                           static_cast<GLenum>(state->front[3]));
  }
  ORRERY_ES(glStencilMask)(state->desc.writeMask);
  stencilReference_ = reference;
}

// Unlike the other setters this one has no early return, so the description reaches glState_ on
// every call with a handle.
void Gles2RenderDevice::SetRasterState(RasterStateHandle handle) {
  const auto* state = reinterpret_cast<const GlesRasterState*>(handle);
  currentRaster_ = state;
  if (state == nullptr) return;
  glState_.ApplyRaster(state->desc);
}

void Gles2RenderDevice::Clear(int32_t flags, const float color[4], float depth, int32_t stencil) {
  GetDefaultFramebuffer();
  // A clear obeys the write masks, so it may have to change them. The returned bits tell which
  // states no longer match GL; dropping those pointers makes the next SetBlendState or
  // SetDepthState send its state again instead of returning early.
  const int32_t forget = glState_.Clear(flags, color, depth, stencil, IsColorWriteAllowed());
  if ((forget & kGlesForgetBlend) != 0) currentBlend_ = nullptr;
  if ((forget & kGlesForgetDepth) != 0) currentDepth_ = nullptr;
}

// Two independent reasons can turn the winding round, and together they cancel out: with both
// flags 0 or both 1 the front is clockwise, with just one set it is counter-clockwise.
void Gles2RenderDevice::ApplyFrontFace() {
  ORRERY_ES(glFrontFace)(windingFlipped_ == windingReversed_ ? GL_CW : GL_CCW);
}

// The flag is stored before ApplyFrontFace, which reads it. An unchanged value costs no GL call.
void Gles2RenderDevice::SetReverseWinding(bool reverse) {
  const uint8_t value = reverse ? 1 : 0;
  if (value == windingReversed_) return;
  windingReversed_ = value;
  ApplyFrontFace();
}

// The mode is stored on every call, even when the flip is unchanged and the function returns
// before touching GL.
void Gles2RenderDevice::SetNormalizationMode(int32_t mode, bool flip) {
  normalizationMode_ = mode;
  const uint8_t value = flip ? 1 : 0;
  if (value == windingFlipped_) return;
  windingFlipped_ = value;
  ApplyFrontFace();
}

void Gles2RenderDevice::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  glState_.SetViewport(x, y, width, height);
}

void Gles2RenderDevice::GetViewport(int32_t out[4]) { glState_.GetViewport(out); }

void Gles2RenderDevice::SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  glState_.SetScissorRect(x, y, width, height);
}

void Gles2RenderDevice::DisableScissor() { glState_.DisableScissor(); }

void Gles2RenderDevice::GetScissorRect(int32_t out[4]) { glState_.GetScissorRect(out); }

// --- Matrices ---

void Gles2RenderDevice::SetWorldMatrix(const float world[16]) {
  std::memcpy(world_, world, sizeof(world_));
  StoreWorldMatrix(world);
  // Only marks the product as out of date. UpdateWorldView multiplies when somebody asks, so
  // several changes in a row cost one multiplication.
  matrixDirty_ |= 1;
}

// Also sets the world matrix back to identity, so a caller has to set the view first and the world
// matrix after it. Both low bits are marked, because both matrices have changed.
void Gles2RenderDevice::SetViewMatrix(const float view[16]) {
  matrixDirty_ |= 3;
  StoreViewMatrix(view);
  std::memcpy(world_, kIdentity, sizeof(world_));
}

void Gles2RenderDevice::SetProjectionMatrix(const float projection[16]) {
  std::memcpy(projection_, projection, sizeof(projection_));
  StoreProjectionMatrix(projection);
  // World-view does not depend on the projection, so UpdateWorldView ignores this bit and leaves
  // it set.
  matrixDirty_ |= 4;
}

// Works out view times world if either has changed since the last call. With matrixDirty_ at 7 it
// multiplies and leaves 4, the projection's mark, for whoever handles that.
void Gles2RenderDevice::UpdateWorldView() {
  if ((matrixDirty_ & 3) == 0) return;
  Matrix4x4 view;
  Matrix4x4 world;
  Matrix4x4 product;
  std::memcpy(view.m, StoredViewMatrix(), sizeof(view.m));
  std::memcpy(world.m, world_, sizeof(world.m));
  MultiplyMatrix4x4(view, world, product);
  std::memcpy(worldView_, product.m, sizeof(worldView_));
  matrixDirty_ &= ~3;
}

void Gles2RenderDevice::GetWorldViewMatrix(float out[16]) {
  // worldView_ may be stale until this call, so it should not be read directly elsewhere without
  // it.
  UpdateWorldView();
  std::memcpy(out, worldView_, sizeof(worldView_));
}

// --- Fixed-function values ---

void Gles2RenderDevice::SetLightingState(bool lighting, bool separateSpecular, int32_t mode) {
  // Only recorded: lighting in this device is program text, so the values take effect through the
  // key built from them. The mode uses the codes BuildFixedFunctionKey knows, 0 to 2.
  state_.lighting = lighting;
  state_.separateSpecular = separateSpecular;
  state_.colourMaterialMode = mode;
}

// material_ holds emission, ambient, diffuse and specular in that order, the same order as the
// built-in vectors 110 to 113.
void Gles2RenderDevice::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                    const float emissive[4], float shininess) {
  // Diffuse is copied with its alpha, because the lit vertex text takes its output alpha from
  // there. The other three colours get an alpha of 1.
  std::memcpy(material_[2], diffuse, 4 * sizeof(float));
  const float* three[3] = {emissive, ambient, specular};
  float* targets[3] = {material_[0], material_[1], material_[3]};
  for (int32_t i = 0; i < 3; ++i) {
    std::memcpy(targets[i], three[i], 3 * sizeof(float));
    targets[i][3] = 1.0f;
  }
  // The bound applies to the value as given; the scale then turns it into the exponent used for
  // the highlight.
  materialShininess_ = std::clamp(shininess, 0.0f, kFixedShininessBound) * kFixedShininessScale;
}

// The colour is also handed to the recorded vertices, so geometry recorded vertex by vertex from
// here on picks it up.
void Gles2RenderDevice::SetColor(const float color[4]) {
  std::memcpy(constantColor_, color, 4 * sizeof(float));
  SetRecordedColor(color[0], color[1], color[2], color[3]);
}

void Gles2RenderDevice::SetAmbientLight(const float color[4]) {
  // Vector 32 is the one the generated vertex text multiplies by the ambient material colour.
  std::memcpy(GetBuiltinValues().vectors[32], color, 4 * sizeof(float));
}

// Keeps a copy, so the caller's description may go away afterwards. A null pointer changes
// nothing; switching fog off is the work of TurnOffFog.
void Gles2RenderDevice::ConfigureFog(const FogDesc* fog) {
  if (fog == nullptr) return;
  fog_ = *fog;
  SetFogMode(fog->mode);
}

void Gles2RenderDevice::TurnOffFog() {
  // After ForgetCachedState the mode is -1, not 0, so the first call still gets through.
  if (fog_.mode == 0) return;
  fog_.mode = 0;
  fog_.density = 0.0f;
  SetFogMode(0);
}

// Stores the light in eye space, in the four vectors the generated text reads: index for the
// colour, 8 + index for the position, 16 + index for the spot direction and 24 + index for the
// attenuation. The view matrix is applied here and now, so it has to be set before the lights; a
// later change of view does not move them. An index outside 0 to 3 or a null light is ignored.
void Gles2RenderDevice::SetLight(int32_t index, const FixedLightDesc* light) {
  if (index < 0 || index > 3 || light == nullptr) return;
  state_.lightTypes[index] = static_cast<uint8_t>(light->lightType);
  float (*v)[4] = GetBuiltinValues().vectors;
  const float* V = StoredViewMatrix();
  auto rotate = [V](const float d[3], float out[3]) {
    // Applies the upper 3x3 part of the column-major view matrix, which turns a vector without
    // moving it. Positions add the translation themselves, further down.
    for (int32_t r = 0; r < 3; ++r) out[r] = V[r] * d[0] + V[4 + r] * d[1] + V[8 + r] * d[2];
  };
  std::memcpy(v[index], light->color, 4 * sizeof(float));
  float turned[3];
  if (light->lightType == 1) {
    rotate(light->position, turned);
    // For this type the position field holds the direction in which the light shines, and the
    // shader wants the direction towards the light. With an identity view, light shining straight
    // down, (0, -1, 0), is stored as (0, 1, 0, 0).
    v[8 + index][0] = -turned[0];
    v[8 + index][1] = -turned[1];
    v[8 + index][2] = -turned[2];
    v[8 + index][3] = 0.0f;
  } else {
    rotate(light->position, turned);
    // Elements 12 to 14 are the view's translation. The w of 1 makes the shader subtract the
    // vertex position and apply the distance attenuation.
    for (int32_t r = 0; r < 3; ++r) v[8 + index][r] = turned[r] + V[12 + r];
    v[8 + index][3] = 1.0f;
  }
  // An unset angle, or one of zero or less, means the light has no cone.
  const bool spot = light->spotAngle != kUnsetFloat && light->spotAngle > 0.0f;
  if (spot) {
    rotate(light->spotDirection, turned);
    // Negated for the same reason as a directional light: orr_AnyLight compares this vector with
    // the direction from the vertex to the light, so inside the cone both point back at the lamp.
    v[16 + index][0] = -turned[0];
    v[16 + index][1] = -turned[1];
    v[16 + index][2] = -turned[2];
    v[16 + index][3] = 0.0f;
    const float angle = light->spotAngle * kDegreesToRadiansFactor;
    // The cosine shrinks as the angle grows, so the shader counts a vertex as inside the cone when
    // its cosine is at least this value.
    const float outer = std::cos(angle * kSpotOuter);
    const float difference = std::cos(angle * kSpotInner) - outer;
    v[24 + index][0] = outer;
    // The fallback of 1 avoids a division by zero when both cosines come out equal, as they can
    // for a tiny angle.
    v[24 + index][1] = difference != 0.0f ? 1.0f / difference : 1.0f;
    // The desktop device's exponent, so that both light a scene alike.
    v[24 + index][3] = std::clamp(kFixedSpotExponentConstant - light->spotAngle * kFixedSpotExponentFactor, 0.0f,
                                  128.0f);
  } else {
    v[16 + index][0] = 0.0f;
    v[16 + index][1] = 0.0f;
    v[16 + index][2] = 1.0f;
    v[16 + index][3] = 0.0f;
    // Marks the light as having no cone: orr_AnyLight runs its spot test for values from -1.0 up,
    // so this relies on kUnsetFloat lying below -1.
    v[24 + index][0] = kUnsetFloat;
    v[24 + index][1] = 1.0f;
    v[24 + index][3] = 0.0f;
  }
  // The factor of the squared distance. With 0.25 and a distance of 2 the shader gives 1 / (1 +
  // 0.25 * 4) = 0.5.
  v[24 + index][2] = light->attenuation;
}

// Sets the number of lights in use and blanks the vectors of the rest. The blanking is needed
// because keys with lights that are not all directional round their count up to four: with one
// point light the program still evaluates lights 1 to 3, and their black colours add nothing.
void Gles2RenderDevice::TurnOffLightsFrom(int32_t first) {
  state_.lightCount = std::clamp(first, 0, GetGraphicsCapabilities().maxLights);
  float (*v)[4] = GetBuiltinValues().vectors;
  for (int32_t k = state_.lightCount; k < 4; ++k) {
    std::fill(v[k], v[k] + 4, 0.0f);
    v[8 + k][0] = 0.0f;
    v[8 + k][1] = 0.0f;
    // A direction of unit length rather than zero, since the shader normalizes this vector and a
    // zero length would divide by zero.
    v[8 + k][2] = 1.0f;
    v[8 + k][3] = 0.0f;
  }
}

// --- Texture units ---

void Gles2RenderDevice::UpdateTexGenMasks(int32_t unit) {
  // Keeps one bit per unit in each mask. The old bit is cleared before the new one is set, so the
  // result does not depend on what was there.
  const uint32_t bit = 1u << unit;
  positionMask_ = (positionMask_ & ~bit) | (units_[unit].usesPosition != 0 ? bit : 0);
  normalMask_ = (normalMask_ & ~bit) | (units_[unit].usesNormal != 0 ? bit : 0);
}

// Skips the GL call when the unit is already active. This works only as long as all changes of the
// active unit go through here or reset activeUnit_.
void Gles2RenderDevice::SelectUnit(int32_t unit) {
  if (unit == activeUnit_) return;
  ORRERY_ES(glActiveTexture)(GL_TEXTURE0 + static_cast<GLenum>(unit));
  activeUnit_ = unit;
}

// The unnamed arguments have no effect in this device. A unit out of range is reported and nothing
// is bound.
void Gles2RenderDevice::SetTexture(int32_t, int32_t unit, int32_t, int32_t textureId, int32_t dimension, float) {
  if (unit < 0 || unit >= kGles2Units) {
    ReportErrorString(FormatString(names::kTextureUnitFormat, unit), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  Gles2TextureUnit& u = units_[unit];
  // The test for units in use belongs here: a texture may still be recorded in a unit that the
  // last combiner setup left out, and returning then would keep unitsInUse_ too small.
  if (unit < unitsInUse_ && u.textureId == textureId && u.dimension == dimension) return;
  SelectUnit(unit);
  if (dimension == 2) {
    ORRERY_ES(glBindTexture)(GL_TEXTURE_2D, static_cast<GLuint>(textureId));
  } else if (dimension == 4) {
    ORRERY_ES(glBindTexture)(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(textureId));
  }
  unitsInUse_ = std::max(unitsInUse_, unit + 1);
  u.textureId = textureId;
  u.dimension = dimension;
  // Gives a unit that was reset, and so has no mode yet, plain texture coordinates. A mode set
  // earlier is kept.
  if (u.texGenMode == -1) u.texGenMode = 0;
  UpdateTexGenMasks(unit);
}

// Sampler settings belong to the texture object in OpenGL ES 2.0, so the texture is bound to unit
// 0 first and then changed through its target. The binding stays afterwards and is recorded in the
// unit.
void Gles2RenderDevice::ApplySamplerSettings(int32_t textureId, int32_t dimension, int32_t filter, int32_t wrap,
                                             int32_t aniso, bool hasMips, const uint8_t*) {
  const GLenum target = dimension == 4 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  SetTexture(0, 0, -1, textureId, dimension == 4 ? 4 : 2, kDefaultMipBias);
  if (caps.hasAnisotropicFilter != 0) {
    ORRERY_ES(glTexParameteri)(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(aniso, caps.maxAnisotropy));
  }
  const GLint wrapMode = wrap == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
  ORRERY_ES(glTexParameteri)(target, GL_TEXTURE_WRAP_S, wrapMode);
  ORRERY_ES(glTexParameteri)(target, GL_TEXTURE_WRAP_T, wrapMode);
  // Filter 2 blends between mip levels, which needs mips; without them it falls back to 1, plain
  // linear.
  if (!hasMips && filter == 2) filter = 1;
  filter = std::clamp(filter, 0, 2);
  const GLint magnification = filter == 0 ? GL_NEAREST : GL_LINEAR;
  static constexpr GLint kMipFilters[3] = {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                                           GL_LINEAR_MIPMAP_LINEAR};
  ORRERY_ES(glTexParameteri)(target, GL_TEXTURE_MAG_FILTER, magnification);
  // Without mips the minification filter must not be a mipmap one, or GL treats the texture as
  // incomplete and it samples as black. Filter 2 without mips thus ends as GL_LINEAR for both
  // directions; with mips it gives GL_LINEAR_MIPMAP_LINEAR and GL_LINEAR.
  ORRERY_ES(glTexParameteri)(target, GL_TEXTURE_MIN_FILTER, hasMips ? kMipFilters[filter] : magnification);
}

// Modes 2 and 3 generate coordinates from the position, and 1, 4 and 5 from the normal; other
// modes use neither. The masks are refreshed at the end, once both flags are set.
void Gles2RenderDevice::SetTexCoordTransform(int32_t unit, int32_t, int32_t mode, bool identity,
                                             const float matrix[16]) {
  if (unit < 0 || unit >= kGles2Units) return;
  Gles2TextureUnit& u = units_[unit];
  u.usesPosition = mode == 2 || mode == 3 ? 1 : 0;
  u.usesNormal = mode == 1 || mode == 4 || mode == 5 ? 1 : 0;
  u.texGenMode = mode;
  // A missing matrix counts as identity, so the copy below has a valid source in both cases.
  const bool useIdentity = identity || matrix == nullptr;
  std::memcpy(u.textureMatrix, useIdentity ? kIdentity : matrix, sizeof(u.textureMatrix));
  u.identity = useIdentity ? 1 : 0;
  UpdateTexGenMasks(unit);
}

// True for modes 2 and 3, the same pair that sets usesPosition. Units not in use, or out of range,
// answer false even if an old mode is still stored in them.
bool Gles2RenderDevice::UsesTexCoordArray(int32_t unit) {
  if (unit < 0 || unit >= unitsInUse_) return false;
  return units_[unit].texGenMode == 2 || units_[unit].texGenMode == 3;
}

// Covers the modes that set usesNormal. The two questions share no mode, so at most one of them is
// true for a unit.
bool Gles2RenderDevice::UsesSecondTexCoordArray(int32_t unit) {
  if (unit < 0 || unit >= unitsInUse_) return false;
  const int32_t mode = units_[unit].texGenMode;
  return mode == 1 || mode == 4 || mode == 5;
}

// Deleting a texture also undoes its bindings in the current context, and GL may hand out the same
// name again. Units that recorded the name are therefore reset; otherwise SetTexture could take a
// new texture with the old name for one already bound and skip the call.
void Gles2RenderDevice::ReleaseTexture(int32_t textureId) {
  const GLuint name = static_cast<GLuint>(textureId);
  ORRERY_ES(glDeleteTextures)(1, &name);
  const int32_t units = std::min(GetGraphicsCapabilities().maxTextureUnits, kGles2Units);
  for (int32_t unit = 0; unit < units; ++unit) {
    if (units_[unit].textureId == textureId) ResetUnit(unit);
  }
}

// --- Texture stages ---

TextureCombinerHandle Gles2RenderDevice::CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t count,
                                                                const TextureCombinerStage* stages,
                                                                const MaterialPropertySheet*, bool, bool) {
  // Cleared before the checks, so a caller that looks only at its own handle sees null after a
  // failure.
  if (outHandle != nullptr) *outHandle = nullptr;
  // Every stage takes a vertex input of its own after position, colour and
  // normal.
  if (count < 0 || count + 3 >= GetGraphicsCapabilities().maxVertexAttribs || count > kGles2Units ||
      (count > 0 && stages == nullptr)) {
    return nullptr;
  }
  auto* setup = ORRERY_NEW(GlesTextureStageSetup, kLabelDeviceObjects);
  if (setup == nullptr) return nullptr;
  setup->count = count;
  // The pointer is kept and the stages are not copied, so the caller's array has to outlive the
  // setup.
  setup->stages = stages;
  auto handle = reinterpret_cast<TextureCombinerHandle>(setup);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// Sets the caller's handle to null after the delete, which makes a second call with it harmless.
// Copies of the handle held elsewhere are not changed.
void Gles2RenderDevice::DestroyTextureCombiners(TextureCombinerHandle* combiners) {
  if (combiners == nullptr || *combiners == nullptr) return;
  ORRERY_DELETE(reinterpret_cast<GlesTextureStageSetup*>(*combiners), kLabelDeviceObjects);
  *combiners = nullptr;
}

// Works out each stage's texture and colour from the sheet into local arrays, then passes them to
// ApplyResolvedTextureCombiners. The limit given to the resolver is never above the length of
// these arrays.
void Gles2RenderDevice::ApplyTextureCombiners(TextureCombinerHandle handle, const MaterialPropertySheet* sheet) {
  const auto* setup = reinterpret_cast<const GlesTextureStageSetup*>(handle);
  if (setup == nullptr) return;
  DeviceTextureRecord records[kGles2Units];
  CombinerExtraValue colours[kGles2Units];
  ResolveGlesTextureStages(*setup, sheet, std::min(GetGraphicsCapabilities().maxTextureUnits, kGles2Units), records,
                           colours);
  ApplyResolvedTextureCombiners(handle, records, colours);
}

// Expects one record and one colour for each stage that is applied. Nothing is drawn or compiled
// here: textures are bound, and the rest is stored in units_ for the next draw. Stages beyond the
// number of units are dropped.
void Gles2RenderDevice::ApplyResolvedTextureCombiners(TextureCombinerHandle handle,
                                                      const DeviceTextureRecord* records,
                                                      const CombinerExtraValue* colours) {
  const auto* setup = reinterpret_cast<const GlesTextureStageSetup*>(handle);
  if (setup == nullptr) return;
  const int32_t units = std::min(GetGraphicsCapabilities().maxTextureUnits, kGles2Units);
  const int32_t count = std::min(setup->count, units);
  // Replaces the count, where SetTexture can only raise it, so units used by an earlier setup with
  // more stages drop out.
  unitsInUse_ = count;
  for (int32_t j = 0; j < count; ++j) {
    const DeviceTextureRecord& record = records[j];
    Gles2TextureUnit& u = units_[j];
    // A unit's binding is checked against its record (the count above may
    // have shrunk past it).
    SelectUnit(j);
    const int32_t dimension = record.Dimension();
    if (u.textureId != record.textureId || u.dimension != dimension) {
      if (dimension == 2) ORRERY_ES(glBindTexture)(GL_TEXTURE_2D, static_cast<GLuint>(record.textureId));
      if (dimension == 4) ORRERY_ES(glBindTexture)(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(record.textureId));
      u.textureId = record.textureId;
      u.dimension = dimension;
    }
    // Also sets the unit's bits in the two masks, so the units below the count need no further
    // update.
    SetTexCoordTransform(j, dimension, record.TexGenMode(), record.IsIdentity(), record.matrix);
    std::memcpy(u.constantColour, colours[j].color, sizeof(u.constantColour));
    // The words are stored in their packed form; they are taken apart only when the fragment text
    // is written.
    u.colourCombiner = static_cast<int32_t>(setup->stages[j].colorCombiner);
    u.alphaCombiner = static_cast<int32_t>(setup->stages[j].alphaCombiner);
  }
  // Clears the mask bits of the units left out, so that they ask for no position or normal. Their
  // textures stay bound and recorded, and a later setup that uses the same ones saves the binding.
  for (int32_t j = count; j < kGles2Units; ++j) {
    positionMask_ &= ~(1u << j);
    normalMask_ &= ~(1u << j);
  }
  // Leaves unit 0 active, the one ApplySamplerSettings works on; SetTexture does not select a unit
  // when it finds the texture already recorded there.
  SelectUnit(0);
}

void Gles2RenderDevice::PresentFrame() {
  const EglWindowContext& context = GetGles2WindowContext();
  // The surface is logged at the first frame only, to keep the log from growing with each one.
  if (!presentedOnce_) {
    LogPrintf(names::kPresentingFormat, context.IsSurfaceless() ? "pbuffer" : "window surface", context.Width(),
              context.Height());
    presentedOnce_ = true;
  }
  GetGles2WindowContext().SwapBuffers();
}

// glFinish blocks until GL has carried out all earlier commands, so calling it within a frame
// costs time.
void Gles2RenderDevice::FinishRendering() { ORRERY_ES(glFinish)(); }
void Gles2RenderDevice::FlushAndWait() { ORRERY_ES(glFinish)(); }

}  // namespace orrery
