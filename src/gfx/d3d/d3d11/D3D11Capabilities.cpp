#include "gfx/d3d/d3d11/D3D11Capabilities.h"

#include <cstdio>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "render/device/Direct3D11FeatureLevel.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

namespace {

// Per capability level (0 an unknown level, taken as the least, 1 9_2,
// 2 9_3, 3 10_0, 4 10_1, 5 11_0): shader level (the record's scale: 20
// for the shader model 2 programs of the 9_x levels, 30 above), the
// largest anisotropy, texture side, cube side and render-target count
// (at most 4, the most the record's users bind).
constexpr D3D11LevelLimits kLevelLimits[6] = {
    {20, 2, 2048, 512, 1},     {20, 16, 2048, 512, 1},     {20, 16, 4096, 4096, 4},
    {30, 16, 8192, 8192, 4},   {30, 16, 8192, 8192, 4},    {30, 16, 16384, 16384, 4},
};

constexpr int32_t kNever = 6;
// Per render-texture format: 0 32-bit colour, 1 depth (R24G8 or D24S8 at
// every level), 2 half-float colour (from 9_3), 3 shadow map (comparison
// sampling of a depth texture, from 10_0), 4 RGB 565, 5 ARGB 4444 and
// 6 ARGB 1555 (the 16-bit DXGI formats need DXGI 1.2, which this device
// does not ask for: never), 8 and 10-19 (from 10_0, where every common
// colour format renders).
constexpr int32_t kRenderTextureMinimumLevels[20] = {0, 0, 2, 3, kNever, kNever, kNever, 0, 3, 0,
                                                      3, 3, 3, 3, 3,      3,      3,      3, 3, 3};

// The vendor table: {PCI vendor id, name}.
struct VendorRow {
  uint32_t id;
  const char* name;
};
constexpr VendorRow kVendors[] = {
    {0x1002, "ATI"},       {0x10DE, "NVIDIA"},    {0x8086, "Intel"},      {0x1039, "SiS"},
    {0x5333, "S3"},        {0x102B, "Matrox"},    {0x121A, "3dfx"},       {0x18CA, "XGI"},
    {0x1106, "VIA"},       {0x15AD, "VMware"},    {0x1AB8, "Parallels"},  {0x1414, "Microsoft"},
    {0x80EE, "VirtualBox"}, {0x5143, "Qualcomm"}, {0x13B5, "ARM"},
};

void SetText(LabeledString& field, const std::string& text) { field.Assign(std::string_view(text)); }

}  // namespace

int32_t D3D11CapabilityLevel(uint32_t featureLevel) {
  switch (featureLevel) {
    case d3d11::kFeatureLevel9_2: return 1;
    case d3d11::kFeatureLevel9_3: return 2;
    case d3d11::kFeatureLevel10_0: return 3;
    case d3d11::kFeatureLevel10_1: return 4;
    case d3d11::kFeatureLevel11_0: return 5;
    default: return 0;
  }
}

const D3D11LevelLimits& D3D11LimitsForLevel(int32_t capabilityLevel) {
  if (capabilityLevel < 0 || capabilityLevel > 5) capabilityLevel = 0;
  return kLevelLimits[capabilityLevel];
}

int32_t D3D11RenderTextureMinimumLevel(int32_t renderTextureFormat) {
  if (renderTextureFormat < 0 || renderTextureFormat >= 20) return kNever;
  return kRenderTextureMinimumLevels[renderTextureFormat];
}

std::string D3D11VendorName(uint32_t vendorId) {
  for (const VendorRow& row : kVendors) {
    if (row.id == vendorId) return row.name;
  }
  char text[32];
  std::snprintf(text, sizeof(text), d3d11::kUnknownVendorFormat, vendorId);
  return text;
}

std::string D3D11ApiVersionText(uint32_t featureLevel) {
  char text[96];
  std::snprintf(text, sizeof(text), d3d11::kApiVersionFormat, (featureLevel >> 12) & 0xF, (featureLevel >> 8) & 0xF,
                d3d11::kDriverText);
  return text;
}

int32_t LowerD3D11SampleCount(int32_t requested, uint32_t sampleMask) {
  int32_t count = requested;
  if (count > 31) count = 31;
  while (count > 1 && (sampleMask & (1u << count)) == 0) --count;
  return count < 1 ? 1 : count;
}

void FillD3D11Capabilities(GraphicsCapabilities& caps, const D3D11AdapterAnswers& answers) {
  const int32_t level = D3D11CapabilityLevel(answers.featureLevel);
  const D3D11LevelLimits& limits = D3D11LimitsForLevel(level);
  SetText(caps.rendererName, answers.description);
  SetText(caps.vendorName, D3D11VendorName(answers.vendorId));
  caps.pciVendorId = static_cast<int32_t>(answers.vendorId);
  caps.pciDeviceId = static_cast<int32_t>(answers.deviceId);
  SetText(caps.versionText, d3d11::kDriverText);
  SetText(caps.driverText, d3d11::kDriverText);
  SetText(caps.versionDisplayText, D3D11ApiVersionText(answers.featureLevel));
  caps.videoMemoryMB = static_cast<float>(answers.dedicatedVideoMemory >> 20);

  caps.shaderLevel = limits.shaderLevel;
  caps.maxVSyncCount = 4;
  caps.maxLights = 8;
  caps.maxAnisotropy = limits.maxAnisotropy;
  caps.maxTextureImageUnits = 16;
  caps.maxTextureCoords = 8;
  caps.maxTextureUnits = 16;
  caps.maxTextureSize = limits.maxTextureSize;
  caps.maxRenderTextureSize = limits.maxTextureSize;
  caps.maxCubeMapSize = limits.maxCubeMapSize;
  caps.maxDrawBuffers = limits.maxRenderTargets < 4 ? limits.maxRenderTargets : 4;
  caps.hasAnisotropicFilter = 1;
  caps.hasLodBias = 1;
  caps.hasVertexPrograms = 1;
  caps.hasFragmentPrograms = 1;
  caps.hasMultisample = 1;
  caps.hasBlendFlag2 = 1;
  caps.hasBlendFuncSeparate = level != 0 ? 1 : 0;
  caps.hasBlendSubtract = 1;
  caps.hasBlendMinMax = 1;
  caps.hasEdgeClamp = 1;
  caps.hasDxt = 1;
  caps.alwaysTrueFlag = 1;
  caps.hasMipmappedRenderTextures = 1;
  caps.hasMultitexture = 1;
  caps.hasTimerQueries = answers.timerQueries ? 1 : 0;
  for (int32_t format = 0; format < 14; ++format) {
    const bool needsLevel2 = format == 6 || format == 7 || format == 9;
    caps.textureFormatSupport[format] = needsLevel2 && level < 2 ? 0 : 1;
    caps.textureFormatSupportCopy[format] = caps.textureFormatSupport[format];
  }
  for (int32_t format = 0; format < kRenderTargetFormatSlots; ++format) {
    if (format == 7 || format == 9) continue;
    caps.renderTextureFormats[format] = level >= D3D11RenderTextureMinimumLevel(format) ? 1 : 0;
  }
  caps.hasCubeMaps = 1;
  caps.has3DTextures = 1;
  caps.npotSupport = 2;
  caps.hasLinearRendering = 1;
  caps.hasFramebufferObjects = 1;
  caps.hasCubeRenderTargets = 1;
  caps.renderTargetFlagA = 1;  // depth textures
  caps.renderTargetFlagB = 1;  // the INTZ-like readable depth texture
  caps.hasINTZ = 1;
  caps.hasNativeShadowMaps = 1;
  caps.hasShadows = 1;
  caps.hasDepthTextures = 1;
  caps.hasTwoSidedStencil = 1;
  // The API's clears take the whole view: a viewport that covers part of
  // the target is cleared by drawing (on the client behind the command
  // queue).
  caps.clearHonoursViewport = 0;
  // The positional flags, by meaning: compute programs with their
  // structured buffers and four random-write slots at 11_0, instancing from
  // 9_3, no draws with counts from a device buffer, volume render targets
  // at 11_0, packed depth and stencil, vertex colours in RGBA order.
  caps.hasStructuredBuffers = level == 5 ? 1 : 0;
  caps.maxShaderWriteTargets = level == 5 ? 4 : 0;
  caps.hasInstancing = level >= 2 ? 1 : 0;
  caps.hasIndirectDraw = 0;
  caps.hasVolumeRenderTargets = level == 5 ? 1 : 0;
  caps.hasPackedDepthStencil = 1;
  caps.bgraVertexColors = 0;
  caps.d3d11FeatureTier = level;
  int32_t largest = 0;
  for (int32_t n = 31; n >= 2; --n) {
    if ((answers.sampleMask & (1u << n)) != 0) {
      largest = n;
      break;
    }
  }
  caps.maxRenderTargetSamples = largest;
  SetDirect3D11FeatureLevel(level);

  LogPrintf("%s\n", d3d11::kLogHeader);
  LogPrintf("    version:  %s\n", caps.versionDisplayText.CStr());
  LogPrintf("    renderer: %s\n", caps.rendererName.CStr());
  LogPrintf("    vendor:   %s\n", caps.vendorName.CStr());
  LogPrintf("    video memory: %d MB\n", static_cast<int>(caps.videoMemoryMB));
}

}  // namespace orrery
