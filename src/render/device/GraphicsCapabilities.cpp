/*
 * Gives the capability record its starting values and hands out the single shared instance. The
 * first call of GetGraphicsCapabilities runs Construct on a local record and keeps the result in a
 * function-local static; later calls return a reference to that same object, so a write through it
 * is seen by all callers.
 */
#include "render/device/GraphicsCapabilities.h"

#include <cstring>

#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

// The numeric members have no initialisers, so their values are indeterminate until this has run.
// A field added to the record needs a line here too.
void GraphicsCapabilities::Construct() {
  rendererName.ReleaseStorage();
  vendorName.ReleaseStorage();
  versionText.ReleaseStorage();
  versionDisplayText.ReleaseStorage();
  driverText.ReleaseStorage();
  pciVendorId = 0;
  pciDeviceId = 0;
  shaderLevel = 5;
  videoMemoryMB = kDefaultVideoMemoryMB;
  // The limits start small, for example 256 for textures and a single draw buffer; code that reads
  // them before a device has raised them works with these figures.
  maxLights = 8;
  maxAnisotropy = 1;
  maxTextureImageUnits = 1;
  maxTextureCoords = 1;
  maxTextureUnits = 1;
  maxTextureSize = 256;
  maxCubeMapSize = 64;
  maxRenderTextureSize = 128;
  maxDrawBuffers = 1;
  hasAnisotropicFilter = hasLodBias = hasVertexPrograms = hasFragmentPrograms = 0;
  hasMultisample = hasBlendFlag2 = hasBlendFuncSeparate = hasBlendSubtract = hasBlendMinMax = 0;
  hasEdgeClamp = hasDxt = alwaysTrueFlag = hasMipmappedRenderTextures = hasMultitexture = 0;
  // Slots 0 to 13 start as supported, slots 14 to 63 as unsupported.
  for (int32_t i = 0; i < kTextureFormatSlots; ++i) textureFormatSupport[i] = i <= 13 ? 1 : 0;
  // Only slots 7 and 9 start as usable render-target formats.
  for (int32_t i = 0; i < kRenderTargetFormatSlots; ++i) renderTextureFormats[i] = (i == 7 || i == 9) ? 1 : 0;
  hasCubeMaps = has3DTextures = 0;
  npotSupport = 0;
  hasShadows = hasFramebufferObjects = hasCubeRenderTargets = hasPackedDepthStencil = 0;
  renderTargetFlagA = renderTargetFlagB = hasNativeShadowMaps = hasTwoSidedStencil = 0;
  hasCompactVertexFormats = bgraVertexColors = 0;
  vertexProgramMaxAttribs = vertexProgramMaxNativeInstructions = 0;
  fragmentProgramMaxNativeInstructions = fragmentProgramMaxNativeTextureInstructions = 0;
  fragmentProgramMaxNativeAluInstructions = fragmentProgramMaxNativeTemporaries = 0;
  hasGlsl = 0;
  combinerCaps[0] = combinerCaps[1] = combinerCaps[2] = 0;
  hasSeparateSpecular = hasWglPixelFormat = hasWglSwapControl = 0;
  hasVertexBufferObjects = hasMapBufferRange = hasFenceSync = hasPackedPixelUploads = hasRescaleNormal = 0;
  hasFramebufferBlit = depthTargetNeedsColor = oldDriverFlag = deviceUnusable = 0;
  // These five start at 1 rather than 0, so they stay on unless something clears them.
  fixedFunctionPasses = 1;
  screenCopyFlag = 1;
  uploadDecodesAlphaScaledColor = 1;
  shadowPathFlag = 1;
  clearHonoursViewport = 1;
  hasDepth24Renderbuffer = alphaTestWorkaround = rendererQuirkC7 = 0;
  hasDepthTextures = hasDepthStencilTextures = 0;
  maxVertexAttribs = maxVaryingVectors = 0;
  hasDepth24 = hasMapBuffer = useSingleMappedStream = hasDiscardFramebuffer = 0;
  quirkAlphaGreaterThreshold = quirkClearAfterBind = quirkRendererA = quirkRendererC = 0;
  useClientArraysForDynamic = 0;
  hasLinearRendering = 0;
  d3d11FeatureTier = 0;
  hasInstancing = 0;
  hasIndirectDraw = 0;
  noTangentMerging = 0;
  hasVolumeRenderTargets = 0;
  maxRenderTargetSamples = 0;
  maxShaderWriteTargets = 0;
  hasStructuredBuffers = 0;
  maxVSyncCount = 0;
  hasVertexTextures = hasTimerQueries = hasPixelShader11 = 0;
  fallbackTextureFormat = 5;
  // The copy starts at 0 although the same 14 slots of textureFormatSupport start at 1; the two
  // differ until the copy is written.
  for (uint8_t& entry : textureFormatSupportCopy) entry = 0;
  hasA8 = hasL8 = hasA8L8 = hasL16 = 0;
  hasDF16 = hasDF24 = hasINTZ = hasRAWZ = 0;
  hasNullRenderTarget = hasRESZ = hasShaderVertexPath = 0;
  vendorFlagNoProjectiveTexTransform = vendorFlagResolveDepth = vendorFlagReservedA = 0;
  vendorFlagSoftwareProjectedTexGen = vendorFlagReservedB = vendorFlagNoDepthTextures = 0;
  vendorFlagReservedC = noFullScreenAntiAliasing = 0;
}

// Releases only the texts; the numbers and flags keep their values.
void GraphicsCapabilities::Destruct() {
  rendererName.ReleaseStorage();
  vendorName.ReleaseStorage();
  versionText.ReleaseStorage();
  versionDisplayText.ReleaseStorage();
  driverText.ReleaseStorage();
}

GraphicsCapabilities& GetGraphicsCapabilities() {
  // The language runs this initialiser once, even when several threads make the first call
  // together. It does not guard later writes to the fields.
  static GraphicsCapabilities capabilities = [] {
    GraphicsCapabilities initial;
    initial.Construct();
    return initial;
  }();
  return capabilities;
}

// The device test comes first, so without a device the answer is true and the record is not even
// constructed. With a device the answer is false until hasDxt has been set, as it starts at 0.
bool DeviceSupportsDxtTextures() { return !HasRenderDevice() || GetGraphicsCapabilities().hasDxt != 0; }

}  // namespace orrery
