#include "gfx/d3d/d3d11/D3D11TextureFormats.h"

#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/D3D11StateObjects.h"

namespace orrery {

namespace {

using d3d11::kFormatR8G8B8A8Unorm;
using d3d11::kFormatR8G8B8A8UnormSrgb;

// Per program format 0-13 (TextureFormat.h): 1 alpha 8, 2 ARGB 4444
// (converted), 3 RGB 24 (converted), 4 RGBA 32, 5 ARGB 32 (converted),
// 6 ARGB float, 7 RGB 565, 8 RGB 24 (converted), 9 the device's 16-bit
// alpha format, 10-12 DXT1, DXT3, DXT5, 13 RGBA 4444 (converted).
constexpr D3D11TextureFormatEntry kTable[14] = {
    {},
    {d3d11::kFormatA8Unorm, d3d11::kFormatA8Unorm, false},
    {kFormatR8G8B8A8Unorm, kFormatR8G8B8A8UnormSrgb, true},
    {kFormatR8G8B8A8Unorm, kFormatR8G8B8A8UnormSrgb, true},
    {kFormatR8G8B8A8Unorm, kFormatR8G8B8A8UnormSrgb, false},
    {kFormatR8G8B8A8Unorm, kFormatR8G8B8A8UnormSrgb, true},
    {d3d11::kFormatR32G32B32A32Float, d3d11::kFormatR32G32B32A32Float, false},
    {d3d11::kFormatB5G6R5Unorm, d3d11::kFormatB5G6R5Unorm, false},
    {kFormatR8G8B8A8Unorm, kFormatR8G8B8A8UnormSrgb, true},
    {d3d11::kFormatB4G4R4A4Unorm, d3d11::kFormatB4G4R4A4Unorm, false},
    {d3d11::kFormatBC1Unorm, d3d11::kFormatBC1UnormSrgb, false},
    {d3d11::kFormatBC2Unorm, d3d11::kFormatBC2UnormSrgb, false},
    {d3d11::kFormatBC3Unorm, d3d11::kFormatBC3UnormSrgb, false},
    {kFormatR8G8B8A8Unorm, kFormatR8G8B8A8UnormSrgb, true},
};
// Alpha 8 below level 3, as 32-bit RGBA.
constexpr D3D11TextureFormatEntry kAlphaBelowLevel3 = {kFormatR8G8B8A8Unorm, kFormatR8G8B8A8UnormSrgb, true};

// D3D11_FILTER values per program filter (point, bilinear, trilinear),
// plain and comparing.
constexpr uint32_t kFilters[3] = {0x00, 0x14, 0x15};  // MIN_MAG_MIP_POINT, MIN_MAG_LINEAR_MIP_POINT, MIN_MAG_MIP_LINEAR
constexpr uint32_t kComparisonFilters[3] = {0x80, 0x94, 0x95};
constexpr uint32_t kAnisotropicFilter = 0x55;
// D3D11_TEXTURE_ADDRESS_MODE per program wrap mode (repeat, clamp).
constexpr uint32_t kAddressModes[2] = {1, 3};  // WRAP, CLAMP

}  // namespace

D3D11TextureFormatEntry D3D11TextureFormatFor(int32_t format, int32_t capabilityLevel) {
  if (format < 1 || format > 13) return D3D11TextureFormatEntry{};
  if (format == 1 && capabilityLevel < 3) return kAlphaBelowLevel3;
  return kTable[format];
}

D3D11SamplerFields D3D11SamplerFieldsFor(const D3D11SamplerKey& key, int32_t capabilityLevel) {
  D3D11SamplerFields fields;
  const int32_t filter = key.filter < 3 ? key.filter : 2;
  if ((key.flags & kD3D11SamplerComparison) != 0)
    fields.filter = kComparisonFilters[filter];
  else if (key.anisotropy >= 2 && capabilityLevel >= 3)
    fields.filter = kAnisotropicFilter;
  else
    fields.filter = kFilters[filter];
  fields.address = kAddressModes[key.wrap < 2 ? key.wrap : 1];
  fields.mipBias = key.mipBias;
  fields.maxAnisotropy = key.anisotropy < 1 ? 1 : key.anisotropy > 16 ? 16 : key.anisotropy;
  fields.comparison = d3d11::kComparisonLess;
  fields.minLod = kD3D11SamplerMinLod;
  fields.maxLod = kD3D11SamplerMaxLod;
  return fields;
}

D3D11SamplerKey D3D11BlitSamplerKey(int32_t kind) {
  D3D11SamplerKey key;
  key.filter = (kind & 1) != 0 ? 1 : 0;
  key.wrap = (kind & 2) != 0 ? 0 : 1;
  return key;
}

}  // namespace orrery
