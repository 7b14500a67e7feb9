// What the Direct3D 11 tests ask Direct3D and DXGI directly, independent of
// the device's own code: objects' descriptions and debug names, the
// adapter's answers, a staging read-back of a texture, a device made by
// hand, and whether a module is loaded. No Win32 header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery::test {

// The object's debug name (its debug-object-name private data); empty
// without one. For ID3D11DeviceChild objects and DXGI objects.
std::string D3D11DebugNameOf(void* deviceChild);
std::string DxgiDebugNameOf(void* dxgiObject);

struct SwapChainFacts {
  bool read = false;
  uint32_t width = 0, height = 0, format = 0, samples = 0, usage = 0, bufferCount = 0, flags = 0;
  uint32_t refreshNumerator = 0;
  bool windowed = false;
  void* window = nullptr;
};
SwapChainFacts DescribeSwapChain(void* swapChain);

struct TextureFacts {
  bool read = false;
  uint32_t width = 0, height = 0, format = 0, samples = 0, bindFlags = 0, mips = 0, arraySize = 0;
};
TextureFacts DescribeTexture2D(void* texture);
// A view's format and dimension (render-target, depth or shader view).
struct ViewFacts {
  bool read = false;
  uint32_t format = 0, dimension = 0;
};
ViewFacts DescribeRenderTargetView(void* view);
ViewFacts DescribeDepthStencilView(void* view);
ViewFacts DescribeShaderResourceView(void* view);

struct BlendFacts {
  bool read = false;
  bool alphaToCoverage = false, independent = false, enable = false;
  uint32_t source = 0, destination = 0, op = 0, sourceAlpha = 0, destinationAlpha = 0, opAlpha = 0;
  uint32_t writeMask = 0;
  // Render targets 1-7 all zero.
  bool othersZero = false;
};
BlendFacts DescribeBlendState(void* blendState);
struct RasterFacts {
  bool read = false;
  uint32_t fill = 0, cull = 0;
  bool frontCounterClockwise = false, depthClip = false, scissor = false, multisample = false, lines = false;
  int32_t depthBias = 0;
  float clamp = 0, slope = 0;
};
RasterFacts DescribeRasterizerState(void* rasterizerState);
struct DepthStencilFacts {
  bool read = false;
  bool depthEnable = false, stencilEnable = false;
  uint32_t writeMask = 0, function = 0, readMask = 0, stencilWriteMask = 0;
  uint32_t frontFail = 0, frontPass = 0, frontFunction = 0, backFunction = 0;
};
DepthStencilFacts DescribeDepthStencilState(void* depthStencilState);

// The context's bound blend, depth-stencil (with reference) and rasterizer
// objects (each released again at once; null when none).
struct BoundStates {
  void* blend = nullptr;
  void* depthStencil = nullptr;
  uint32_t stencilReference = 0;
  void* rasterizer = nullptr;
};
BoundStates ReadBoundStates(void* context);

// The adapter's description in UTF-8, vendor id and dedicated memory, asked
// through a DXGI factory of the test's own.
struct AdapterFacts {
  bool read = false;
  std::string description;
  uint32_t vendorId = 0, deviceId = 0;
  uint64_t dedicatedMemory = 0;
};
AdapterFacts AskFirstAdapter();
// The masks CheckMultisampleQualityLevels gives for counts 1-8 (bit n:
// count n has a quality level) on the device, for R8G8B8A8_UNORM and its
// sRGB form.
void AskMultisampleMasks(void* device, uint32_t* plain, uint32_t* srgb);

// A device made by hand (hardware, the levels given); its obtained feature
// level, or 0 when creation fails. Released at once.
uint32_t CreateDeviceByHand(const uint32_t* levels, uint32_t count);

// The texels of a 2D texture's first subresource through a staging copy
// (multisampled ones resolved first): 32-bit formats only, row by row from
// the top.
struct TexturePixels {
  bool read = false;
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};
// `bytesPerTexel` 8 reads 64-bit formats: two words per texel.
TexturePixels ReadTexture2D(void* device, void* context, void* texture, uint32_t bytesPerTexel = 4);
// The same of one subresource (array slice x mip count + level) of a
// single-sampled 2D texture or texture array.
TexturePixels ReadTextureSubresource(void* device, void* context, void* texture, uint32_t subresource);

// The texels of a 3D texture's first level, slice after slice (32-bit
// formats only), and its format and level count.
struct VolumePixels {
  bool read = false;
  uint32_t width = 0, height = 0, depth = 0, format = 0, mips = 0;
  std::vector<uint32_t> pixels;
};
VolumePixels ReadTexture3D(void* device, void* context, void* texture);

// What the pixel stage's shader-view and sampler slots hold now (the
// references released at once; null: nothing).
void* BoundPixelShaderView(void* context, uint32_t slot);
void* BoundPixelSampler(void* context, uint32_t slot);

// Whether a module of the name is loaded in the process.
bool IsModuleLoaded(const char* name);

}  // namespace orrery::test
