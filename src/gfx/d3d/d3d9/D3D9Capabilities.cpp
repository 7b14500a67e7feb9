/*
 * Turns what a Direct3D 9 adapter reports into the renderer's capability record. The fill reads
 * device caps and identity first, derives limits and flags from them and from format probes, then
 * lets vendor corrections and video memory limits override those results, and computes the shader
 * level last. That order matters, because later steps read flags that earlier ones may have
 * cleared. Two tables translate the engine's format numbers and serve both the lookup functions
 * and the probes. The video memory size comes from a process-wide callback, which has to be set
 * before the fill to have an effect.
 */
#include "gfx/d3d/d3d9/D3D9Capabilities.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/log/Log.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

using namespace d3d9;

namespace {

// Null is a valid state and means there is nothing to ask; the fill then uses an assumed size. It
// is atomic so that setting it on one thread and reading it on another is not a data race.
std::atomic<D3D9VideoMemoryQuery> gVideoMemoryQuery{nullptr};

struct VendorName {
  uint32_t id;
  const char* name;
};

// PCI vendor ids. An id without a row is shown in hexadecimal, so adding a row changes only the
// displayed name; the vendor corrections compare ids separately.
constexpr VendorName kVendorNames[] = {
    {0x1002, "ATI"},      {0x10DE, "NVIDIA"},  {0x8086, "Intel"},          {0x5333, "S3"},
    {0x1039, "SiS"},      {0x102B, "Matrox"},  {0x1106, "VIA"},            {0x121A, "3dfx"},
    {0x104A, "ST Micro"}, {0x18CA, "XGI"},     {0x1023, "Trident"},        {0x126F, "Silicon Motion"},
    {0x1414, "Microsoft"}, {0x15AD, "VMware"}, {0x80EE, "VirtualBox"},
};
static_assert(sizeof(kVendorNames) / sizeof(kVendorNames[0]) == 15);

// Indexed by the engine's texture format number, so the order of rows is fixed. Several numbers
// share one Direct3D format (2 and 13, 3 and 8, 4 and 5) and so pass or fail the adapter's test
// together. The length 14 is repeated in the lookup's bounds check and in the fill's loop.
constexpr Format kTextureFormats[14] = {
    0,                 // 0: no format
    kFormatA8,         // 1 alpha 8
    kFormatA4R4G4B4,   // 2 ARGB 4444
    kFormatX8R8G8B8,   // 3 RGB 24, expanded to four bytes
    kFormatA8R8G8B8,   // 4 RGBA 32, swizzled on upload
    kFormatA8R8G8B8,   // 5 ARGB 32
    kFormatA32B32G32R32F,  // 6 four floats
    kFormatR5G6B5,     // 7 RGB 565
    kFormatX8R8G8B8,   // 8 RGB 24 (second)
    0,                 // 9 a device-only format
    kFormatDxt1,       // 10
    kFormatDxt3,       // 11
    kFormatDxt5,       // 12
    kFormatA4R4G4B4,   // 13 RGBA 4444, swizzled on upload
};

// A zero here does not always mean unsupported: the flags for 3 and 7 are derived in the fill from
// other results. The length 20 is repeated in the lookup and in the fill's loop.
constexpr Format kRenderTextureFormats[20] = {
    kFormatA8R8G8B8,       // 0 colour 32
    kFormatR32F,           // 1 depth, written as colour (depth textures set it too)
    kFormatA16B16G16R16F,  // 2 half float
    0,                     // 3 shadow map: set from the depth texture tests
    kFormatR5G6B5,         // 4
    kFormatA4R4G4B4,       // 5
    kFormatA1R5G5B5,       // 6
    0,                     // 7 the default colour format: hasRenderTextures
    kFormatA2R10G10B10,    // 8 ten-bit colour
    0,                     // 9 the default high-range format: none on this device
    kFormatR32F,           // 10 one 32-bit float
    kFormatA8L8,           // 11 two 8-bit channels
    kFormatL8,             // 12 one 8-bit channel
    kFormatA32B32G32R32F,  // 13 four 32-bit floats
    kFormatR16F,           // 14 one 16-bit float
    0, 0, 0, 0, 0,         // 15..19: none
};

void SetText(LabeledString& text, const char* value) { text.Assign(value, std::strlen(value)); }

uint8_t Flag(bool value) { return value ? 1 : 0; }

bool DriverAtMost(const D3D9AdapterIdentity& id, uint32_t high, uint32_t low) {
  return id.driverVersionHigh < high || (id.driverVersionHigh == high && id.driverVersionLow <= low);
}
bool DriverBelow(const D3D9AdapterIdentity& id, uint32_t high, uint32_t low) {
  return id.driverVersionHigh < high || (id.driverVersionHigh == high && id.driverVersionLow < low);
}

}  // namespace

// Replaces the previous callback; passing null returns the fill to its assumed size.
void SetD3D9VideoMemoryQuery(D3D9VideoMemoryQuery query) { gVideoMemoryQuery.store(query); }
D3D9VideoMemoryQuery GetD3D9VideoMemoryQuery() { return gVideoMemoryQuery.load(); }

// Numbers outside the table give 0, the same answer as "no format": 13 gives A4R4G4B4, 14 and -1
// give 0. The adapter is not asked, so a nonzero result does not mean support.
Format D3D9TextureFormatFor(int32_t textureFormat) {
  return textureFormat >= 0 && textureFormat < 14 ? kTextureFormats[textureFormat] : 0;
}

Format D3D9RenderTextureFormatFor(int32_t renderTextureFormat) {
  return renderTextureFormat >= 0 && renderTextureFormat < 20 ? kRenderTextureFormats[renderTextureFormat] : 0;
}

// A ladder in which the first failed requirement decides, so each level implies the ones before
// it. An adapter with four stages, cube and volume maps, dot3, projected textures and pixel shader
// 1.1 gets past the first three tests and ends at 10 if hasPixelShader20 is false.
int32_t D3D9ShaderLevel(const D3D9AdapterCaps& caps, bool hasPixelShader20) {
  const uint32_t ps = ShaderVersionNumber(caps.pixelShaderVersion);
  if (caps.maxSimultaneousTextures <= 1) return 5;
  if ((caps.textureCaps & kTextureCapsCubeMap) == 0 || (caps.textureOpCaps & kTextureOpCapsDotProduct3) == 0)
    return 6;
  if (caps.maxSimultaneousTextures < 4 || (caps.textureCaps & kTextureCapsVolumeMap) == 0 ||
      (caps.textureCaps & kTextureCapsProjected) == 0 || ps < ShaderVersion(1, 1))
    return 7;
  // The caller's flag outranks the reported version, because a vendor correction may have switched
  // pixel shader 2.0 off. With the flag false, even a reported 3.0 gives 10.
  if (!hasPixelShader20) return 10;
  if (ps < ShaderVersion(3, 0)) return 20;
  return 30;
}

// Returns false only when the caps or the identity cannot be read, and at that point neither caps
// nor capsRead has been written. query.adapter must not be null; capsRead may be.
bool FillD3D9GraphicsCaps(GraphicsCapabilities& caps, const D3D9CapsQuery& query, D3D9AdapterCaps* capsRead) {
  D3D9AdapterAnswers& adapter = *query.adapter;
  const uint32_t ordinal = query.adapterOrdinal;
  const uint32_t type = query.deviceType;
  D3D9AdapterCaps d;
  if (!Succeeded(adapter.GetDeviceCaps(ordinal, type, &d))) {
    LogPrintf("Direct3D 9: the adapter %u gives no device caps\n", ordinal);
    return false;
  }
  D3D9AdapterIdentity id;
  if (!Succeeded(adapter.GetAdapterIdentifier(ordinal, 0, &id))) {
    LogPrintf("Direct3D 9: the adapter %u gives no identity\n", ordinal);
    return false;
  }
  // The strings are printed with %s below, so both buffers are ended here in case the adapter
  // filled all 512 bytes.
  id.driver[sizeof(id.driver) - 1] = '\0';
  id.description[sizeof(id.description) - 1] = '\0';
  const bool reference = type == kDeviceTypeRef;
  // Each format question goes through here, so all of them use the same adapter, device type and
  // display format.
  auto formatPasses = [&](uint32_t usage, uint32_t resourceType, Format format) {
    return Succeeded(adapter.CheckDeviceFormat(ordinal, type, query.adapterFormat, usage, resourceType, format));
  };
  auto textureFormat = [&](Format format) { return formatPasses(0, kResourceTypeTexture, format); };
  // Asks for depth-stencil usage on a texture and not on a surface, which is the test for a depth
  // buffer that shaders can sample.
  auto depthTexture = [&](Format format) { return formatPasses(kUsageDepthStencil, kResourceTypeTexture, format); };

  // Texts and ids.
  char text[1200];
  if (reference) {
    std::snprintf(text, sizeof(text), kReferenceRendererFormat, id.description);
    SetText(caps.rendererName, text);
  } else {
    SetText(caps.rendererName, id.description);
  }
  // The reference device gets vendor 0. That matches no row of the name table, so its vendor text
  // becomes "vendor 0x0000".
  caps.pciVendorId = static_cast<int32_t>(reference ? 0 : id.vendorId);
  caps.pciDeviceId = static_cast<int32_t>(id.deviceId);
  const uint32_t vendor = static_cast<uint32_t>(caps.pciVendorId);
  const char* vendorName = nullptr;
  for (const VendorName& entry : kVendorNames)
    if (entry.id == vendor) vendorName = entry.name;
  if (vendorName != nullptr) {
    SetText(caps.vendorName, vendorName);
  } else {
    std::snprintf(text, sizeof(text), "vendor 0x%04X", vendor);
    SetText(caps.vendorName, text);
  }
  // Each 32-bit half holds two 16-bit parts: 0x6000E and 0xA23BB print as 6.14.10.9147.
  std::snprintf(text, sizeof(text), "%s %u.%u.%u.%u", id.driver, id.driverVersionHigh >> 16,
                id.driverVersionHigh & 0xFFFF, id.driverVersionLow >> 16, id.driverVersionLow & 0xFFFF);
  SetText(caps.versionText, text);
  SetText(caps.driverText, text);
  char api[1300];
  std::snprintf(api, sizeof(api), "%s%s]", kApiVersionPrefix, text);
  SetText(caps.versionDisplayText, api);
  const char* memorySource = "reference device";
  // This size is provisional. The floors near the end may raise it, so the value logged below can
  // be smaller than the final one.
  if (reference) {
    caps.videoMemoryMB = kReferenceVideoMemoryMB;
  } else if (D3D9VideoMemoryQuery memoryQuery = GetD3D9VideoMemoryQuery()) {
    caps.videoMemoryMB = static_cast<float>(memoryQuery(query.monitor));
    memorySource = "the display's own answer";
  } else {
    caps.videoMemoryMB = static_cast<float>(kD3D9VideoMemoryWithoutQueryMB);
    memorySource = "assumed, nothing to ask";
  }
  LogPrintf("Direct3D 9 capabilities:\n");
  LogPrintf("    version:  %s\n", caps.versionDisplayText.CStr());
  LogPrintf("    renderer: %s\n", caps.rendererName.CStr());
  LogPrintf("    vendor:   %s\n", caps.vendorName.CStr());
  LogPrintf("    video memory: %d MB (%s)\n", static_cast<int>(caps.videoMemoryMB), memorySource);

  const bool hwTnl = (d.devCaps & kDevCapsHwTransformAndLight) != 0;
  const uint32_t ps = ShaderVersionNumber(d.pixelShaderVersion);
  const uint32_t vs = ShaderVersionNumber(d.vertexShaderVersion);
  const bool multitexture = d.maxSimultaneousTextures > 1;

  // Interval two counts only together with interval one: both give 2, one alone gives 1, and two
  // alone stays at 0.
  caps.maxVSyncCount = 0;
  if ((d.presentationIntervals & kPresentIntervalOne) != 0)
    caps.maxVSyncCount = (d.presentationIntervals & kPresentIntervalTwo) != 0 ? 2 : 1;
  caps.hasCompactVertexFormats =
      Flag((d.declTypes & kDeclTypesFloat16x2) != 0 && (d.declTypes & kDeclTypesFloat16x4) != 0);
  // Without hardware transform and lighting the limit is 8 whatever the adapter says. Taking the
  // minimum while still unsigned keeps a huge reported count, such as 0xFFFFFFFF, from turning
  // negative in the cast.
  caps.maxLights = hwTnl ? static_cast<int32_t>(std::min<uint32_t>(d.maxActiveLights, 8)) : 8;
  // The smaller side is used so that a square texture of this size fits: 4096 by 2048 gives 2048.
  // The cube and render limits start out equal and may be lowered below.
  caps.maxTextureSize = static_cast<int32_t>(std::min(d.maxTextureWidth, d.maxTextureHeight));
  caps.maxCubeMapSize = caps.maxTextureSize;
  caps.maxRenderTextureSize = caps.maxTextureSize;
  caps.hasFragmentPrograms = Flag(ps >= ShaderVersion(2, 0));
  caps.hasPixelShader11 = Flag(ps >= ShaderVersion(1, 1));
  caps.hasVertexPrograms = 1;
  // Without hardware transform, vertex work runs on the CPU, so the adapter's vertex shader
  // version does not matter. With it, version 2.0 is needed; 1.1 gives 0.
  caps.hasShaderVertexPath = Flag(!hwTnl || vs >= ShaderVersion(2, 0));
  caps.hasCubeMaps = Flag((d.textureCaps & kTextureCapsCubeMap) != 0);
  caps.has3DTextures = Flag((d.textureCaps & kTextureCapsVolumeMap) != 0);
  caps.hasMultitexture = Flag(multitexture);
  if (multitexture) {
    // The reported stage count describes fixed-function texturing, whereas pixel shader 2.0 has 16
    // samplers of its own, so the count is used only for older adapters.
    caps.maxTextureImageUnits =
        caps.hasFragmentPrograms ? 16 : static_cast<int32_t>(d.maxSimultaneousTextures);
    caps.maxTextureCoords = static_cast<int32_t>(std::min<uint32_t>(d.maxSimultaneousTextures, 8));
    caps.maxTextureUnits = static_cast<int32_t>(d.maxSimultaneousTextures);
  } else {
    caps.maxTextureImageUnits = caps.maxTextureCoords = caps.maxTextureUnits = 1;
  }
  caps.alwaysTrueFlag = Flag((d.textureCaps & kTextureCapsProjected) != 0);
  caps.hasVertexTextures = Flag(vs >= ShaderVersion(3, 0) &&
                                formatPasses(kUsageQueryVertexTexture, kResourceTypeTexture, kFormatR16F));
  caps.hasAnisotropicFilter = Flag((d.rasterCaps & kRasterCapsAnisotropy) != 0);
  caps.maxAnisotropy = caps.hasAnisotropicFilter ? static_cast<int32_t>(d.maxAnisotropy) : 1;
  caps.hasLodBias = Flag((d.rasterCaps & kRasterCapsMipMapLodBias) != 0);
  for (int32_t i = 0; i < 14; ++i) {
    const Format format = kTextureFormats[i];
    caps.textureFormatSupport[i] = Flag(format != 0 && textureFormat(format));
    caps.textureFormatSupportCopy[i] = caps.textureFormatSupport[i];
  }
  // Preference order is 32-bit ARGB (5), then ARGB 4444 (2). RGB 565 (7) is the last resort and is
  // taken without looking at its support flag.
  caps.fallbackTextureFormat = caps.textureFormatSupport[5] ? 5 : caps.textureFormatSupport[2] ? 2 : 7;
  caps.hasDxt = Flag(textureFormat(kFormatDxt1) && textureFormat(kFormatDxt3) && textureFormat(kFormatDxt5));
  caps.hasA8 = Flag(textureFormat(kFormatA8));
  caps.hasL8 = Flag(textureFormat(kFormatL8));
  caps.hasA8L8 = Flag(textureFormat(kFormatA8L8));
  caps.hasL16 = Flag(textureFormat(kFormatL16));
  // 2 means any size, 1 means other sizes under the conditional rules (clamped, no mipmaps), and 0
  // means powers of two only. The Pow2 bit is a restriction, so its absence is the best case.
  if ((d.textureCaps & kTextureCapsPow2) == 0)
    caps.npotSupport = 2;
  else
    caps.npotSupport = (d.textureCaps & kTextureCapsNonPow2Conditional) != 0 ? 1 : 0;
  // Linear rendering needs sRGB writes and sRGB reads for the listed formats, including the three
  // DXT ones. One failure settles it, and && then skips the remaining questions.
  bool srgb = formatPasses(kUsageQuerySrgbWrite, kResourceTypeTexture, kFormatA8R8G8B8);
  for (int32_t format : {3, 4, 5, 8, 10, 11, 12})
    srgb = srgb && formatPasses(kUsageQuerySrgbRead, kResourceTypeTexture, kTextureFormats[format]);
  caps.hasLinearRendering = Flag(srgb);
  caps.hasEdgeClamp = Flag((d.textureAddressCaps & kTextureAddressCapsClamp) != 0);
  caps.hasBlendFlag2 =
      Flag((d.srcBlendCaps & kBlendCapsSrcColor) != 0 && (d.destBlendCaps & kBlendCapsDestColor) != 0);
  caps.hasBlendFuncSeparate = Flag((d.primitiveMiscCaps & kMiscCapsSeparateAlphaBlend) != 0);
  caps.hasBlendSubtract = caps.hasBlendMinMax = Flag((d.primitiveMiscCaps & kMiscCapsBlendOp) != 0);
  caps.hasMipmappedRenderTextures = Flag((d.caps2 & kCaps2CanAutoGenMipmap) != 0);
  for (int32_t i = 0; i < 20; ++i) {
    // These three are derived further down from flags that are not known yet at this point.
    if (i == 3 || i == 7 || i == 9) continue;
    const Format format = kRenderTextureFormats[i];
    caps.renderTextureFormats[i] = Flag(format != 0 && formatPasses(kUsageRenderTarget, kResourceTypeTexture, format));
  }
  // Being able to render to plain 32-bit colour stands for render texture support as a whole, and
  // the default colour format (7) follows it.
  caps.hasFramebufferObjects = caps.renderTextureFormats[0];
  caps.renderTextureFormats[7] = caps.hasFramebufferObjects;
  caps.renderTextureFormats[9] = 0;
  caps.hasCubeRenderTargets = Flag(caps.hasFramebufferObjects && caps.hasCubeMaps);
  caps.hasTwoSidedStencil = Flag((d.stencilCaps & kStencilCapsTwoSided) != 0);
  // Clamped to 1..4, so a reported 0 becomes 1 and 8 becomes 4. Without blending after the pixel
  // shader on multiple targets, the next line drops it to 1.
  caps.maxDrawBuffers = static_cast<int32_t>(std::clamp<uint32_t>(d.numSimultaneousRTs, 1, 4));
  if ((d.primitiveMiscCaps & kMiscCapsMrtPostPixelShaderBlending) == 0) caps.maxDrawBuffers = 1;
  caps.hasDF16 = Flag(depthTexture(kFormatDf16));
  caps.hasDF24 = Flag(depthTexture(kFormatDf24));
  caps.hasINTZ = Flag(depthTexture(kFormatIntz));
  caps.hasRAWZ = Flag(depthTexture(kFormatRawz));
  // A depth texture can serve render format 1 even where R32F failed, so this only ever raises the
  // flag.
  if (caps.hasDF16 || caps.hasINTZ) caps.renderTextureFormats[1] = 1;
  // NULL and RESZ are special format codes that drivers accept to announce a feature, so they are
  // probed as render target surfaces.
  caps.hasNullRenderTarget = Flag(formatPasses(kUsageRenderTarget, kResourceTypeSurface, kFormatNull));
  caps.hasRESZ = Flag(formatPasses(kUsageRenderTarget, kResourceTypeSurface, kFormatResz));
  // Depth textures read as depth (DF16 or INTZ) and hardware shadow maps
  // (D16 as a depth texture).
  caps.renderTargetFlagA = Flag(caps.hasDF16 || caps.hasINTZ);
  caps.renderTargetFlagB = caps.hasINTZ;
  caps.hasNativeShadowMaps = Flag(depthTexture(kFormatD16));
  caps.hasShadows = caps.hasNativeShadowMaps;
  caps.renderTextureFormats[3] = Flag(caps.hasFramebufferObjects && caps.hasNativeShadowMaps);
  caps.hasMultisample = 1;
  caps.hasPackedDepthStencil = 1;
  caps.bgraVertexColors = 1;
  caps.hasInstancing = 0;

  // Vendor corrections.
  caps.vendorFlagNoProjectiveTexTransform = caps.vendorFlagResolveDepth = caps.vendorFlagReservedA = 0;
  caps.vendorFlagSoftwareProjectedTexGen = caps.vendorFlagReservedB = caps.vendorFlagNoDepthTextures = 0;
  caps.vendorFlagReservedC = caps.noFullScreenAntiAliasing = 0;
  if (vendor == kVendorNvidia) {
    // Changes the local copy of the device caps, which is what capsRead receives. The version in
    // vs was taken earlier and does not change.
    if (!caps.hasPixelShader11) d.vertexShaderVersion = 0;
    if (d.maxSimultaneousTextures == 2 && hwTnl) caps.vendorFlagSoftwareProjectedTexGen = 1;
    // Withdraws results that the probes above may have granted, so this has to run after them.
    if (ps < ShaderVersion(3, 0)) {
      LogPrintf("Direct3D 9: NVIDIA adapter below pixel shader 3.0:\n");
      LogPrintf("    depth textures and shadow maps are not used\n");
      caps.vendorFlagNoDepthTextures = 1;
      caps.hasNativeShadowMaps = caps.hasShadows = 0;
      caps.renderTargetFlagA = 0;
      caps.renderTextureFormats[1] = 0;
      if (DriverAtMost(id, 0x6000E, 0xA23BB)) {
        LogPrintf("Direct3D 9: this NVIDIA driver is too old for full-screen anti-aliasing\n");
        caps.noFullScreenAntiAliasing = 1;
      }
    }
  } else if (vendor == kVendorAti) {
    if (d.maxSimultaneousTextures <= 3 && hwTnl) caps.vendorFlagNoProjectiveTexTransform = 1;
    // The probe alone is not enough: an adapter of another vendor that accepts RESZ keeps this
    // flag at 0.
    if (caps.hasRESZ) caps.vendorFlagResolveDepth = 1;
  } else if (vendor == kVendorSis) {
    LogPrintf("Direct3D 9: SiS adapter: pixel shader 2.0 is not used\n");
    // Clearing this also selects the older video memory limits and caps the shader level at 10.
    caps.hasFragmentPrograms = 0;
  } else if (vendor == kVendorIntel) {
    if (!caps.hasFragmentPrograms && caps.maxTextureSize > 1024) {
      LogPrintf("Direct3D 9: Intel adapter without pixel shader 2.0: textures limited to 1024\n");
      caps.maxTextureSize = caps.maxRenderTextureSize = 1024;
      // Reached only when the 1024 limit has just been applied. 6.14.10.3751 itself is not below
      // the bound and keeps 1024.
      if (DriverBelow(id, 0x6000E, 0xA0EA7)) {
        LogPrintf("Direct3D 9: old Intel driver: render textures limited to 512\n");
        caps.maxRenderTextureSize = 512;
      }
    }
  } else if (vendor == kVendorS3) {
    if (d.maxSimultaneousTextures <= 2) {
      LogPrintf("Direct3D 9: S3 adapter with two texture stages: no render textures\n");
      caps.renderTextureFormats[0] = 0;
      caps.hasFramebufferObjects = 0;
      caps.maxDrawBuffers = 1;
    }
  }

  // Video memory.
  if (caps.hasFragmentPrograms) {
    if (caps.videoMemoryMB < kVideoMemoryFloorShaderModel2MB) {
      LogPrintf("Direct3D 9: video memory of %d MB taken as %d MB\n", static_cast<int>(caps.videoMemoryMB),
                static_cast<int>(kVideoMemoryFloorShaderModel2MB));
      caps.videoMemoryMB = kVideoMemoryFloorShaderModel2MB;
    }
  } else if (caps.videoMemoryMB < kVideoMemoryFloorOlderMB) {
    LogPrintf("Direct3D 9: video memory of %d MB taken as %d MB\n", static_cast<int>(caps.videoMemoryMB),
              static_cast<int>(kVideoMemoryFloorOlderMB));
    caps.videoMemoryMB = kVideoMemoryFloorOlderMB;
  }
  if (!caps.hasFragmentPrograms) {
    if (caps.videoMemoryMB <= kVideoMemorySmallOlderMB) {
      LogPrintf("Direct3D 9: little video memory: no render textures or anti-aliasing, textures up to 1024\n");
      caps.maxTextureSize = 1024;
      caps.renderTextureFormats[0] = 0;
      caps.hasFramebufferObjects = 0;
      caps.hasMultisample = 0;
      caps.maxDrawBuffers = 1;
    } else if (caps.videoMemoryMB <= kVideoMemoryFloorShaderModel2MB) {
      LogPrintf("Direct3D 9: small video memory: render textures up to 512, textures up to 1024\n");
      caps.maxRenderTextureSize = 512;
      caps.maxTextureSize = 1024;
    }
  }
  // Restores the rule that neither limit exceeds the texture size. For example, a vendor limit
  // that cuts textures from 2048 to 1024 leaves the cube limit at 2048 until this point.
  caps.maxRenderTextureSize = std::min(caps.maxRenderTextureSize, caps.maxTextureSize);
  caps.maxCubeMapSize = std::min(caps.maxCubeMapSize, caps.maxTextureSize);

  // Computed last so that it sees the corrected pixel shader flag and not just the reported
  // version.
  caps.shaderLevel = D3D9ShaderLevel(d, caps.hasFragmentPrograms != 0);
  LogPrintf("Direct3D 9: shader level %d; depth render texture %d, depth textures %d, shadow maps %d, DF16 %d, "
            "DF24 %d, INTZ %d, RAWZ %d, NULL %d, RESZ %d, depth resolve %d\n",
            caps.shaderLevel, caps.renderTextureFormats[1], caps.renderTargetFlagA, caps.hasNativeShadowMaps,
            caps.hasDF16, caps.hasDF24, caps.hasINTZ, caps.hasRAWZ, caps.hasNullRenderTarget, caps.hasRESZ,
            caps.vendorFlagResolveDepth);
  // Hands back the corrected copy, which can differ from what the adapter reported in its vertex
  // shader version.
  if (capsRead != nullptr) *capsRead = d;
  return true;
}

}  // namespace orrery
