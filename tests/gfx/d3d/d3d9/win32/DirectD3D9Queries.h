// Questions put straight to Wine's IDirect3D9 by the tests themselves, not
// through the device's code: the independent side of the Direct3D 9 tests.
// No Win32 header here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery::test {

struct DirectMode {
  uint32_t width, height, format;
};

// Wine's answers that later tests rely on, read directly.
struct WineAdapterFacts {
  bool created = false;
  uint32_t adapterCount = 0;
  uint32_t vendorId = 0;
  std::string description;
  uint32_t pixelShaderVersion = 0;
  uint32_t vertexShaderVersion = 0;
  std::vector<DirectMode> x8r8g8b8Modes;
  std::vector<DirectMode> r5g6b5Modes;
  // Accepted by CheckDeviceMultiSampleType for X8R8G8B8, windowed.
  std::vector<uint32_t> multisampleTypes;
  bool intzDepthTexture = false;
  bool df16DepthTexture = false;
  bool df24DepthTexture = false;
  bool rawzDepthTexture = false;
  bool nullRenderTargetSurface = false;
  bool reszRenderTargetSurface = false;
  // Render-target textures of the 16-bit colour formats: R5G6B5,
  // A1R5G5B5, A4R4G4B4; and of the ten-bit A2R10G10B10.
  bool r5g6b5RenderTexture = false;
  bool a1r5g5b5RenderTexture = false;
  bool a4r4g4b4RenderTexture = false;
  bool a2r10g10b10RenderTexture = false;
  // CheckDeviceType with D3DDEVTYPE_REF (windowed, X8R8G8B8).
  bool referenceDeviceType = false;
};
WineAdapterFacts ReadWineAdapterFacts();

// The adapter's combinations as the tests compute them from direct
// queries: one line per combination, "adapter back windowed intervals |
// depths | types:qualities | conflicts".
std::vector<std::string> DirectComboLines(uint32_t deviceType);

// Fields of the capability record computed by the test from D3DCAPS9 and
// direct format checks (formats checked against X8R8G8B8).
struct DirectCapsExpectation {
  int32_t maxTextureSize, maxVSyncCount, maxLights, maxAnisotropy, maxDrawBuffers, maxTextureUnits;
  int32_t maxTextureCoords, maxTextureImageUnits, npotSupport;
  bool hasDxt, hasINTZ, hasDF16, hasDF24, hasRAWZ, hasNull, hasRESZ, hasShadowMaps, hasTwoSidedStencil;
  bool hasCubeMaps, has3DTextures, hasSeparateAlpha, hasBlendOp, hasAutoMipmaps, hasVertexTextures;
  uint32_t vendorId, deviceId;
  std::string description;
};
DirectCapsExpectation ComputeDirectCapsExpectation();

// The module handle of the runtime if the process has it loaded (null
// otherwise).
void* LoadedD3D9Module();

}  // namespace orrery::test
