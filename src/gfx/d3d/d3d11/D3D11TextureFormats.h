// The Direct3D 11 device's texture decisions as plain code: the DXGI
// format (plain and sRGB) each program texture format goes up in and the
// sampler object a sampler key asks for (the levels uploaded are planned
// by the texture library's shared upload helpers). The Winelib texture manager builds on
// these.
#pragma once

#include <cstdint>

namespace orrery {

// DXGI formats of the table.
namespace d3d11 {
inline constexpr uint32_t kFormatUnknown = 0;
inline constexpr uint32_t kFormatR32G32B32A32Float = 2;
inline constexpr uint32_t kFormatB5G6R5Unorm = 85;
inline constexpr uint32_t kFormatA8Unorm = 65;
inline constexpr uint32_t kFormatBC1Unorm = 71, kFormatBC1UnormSrgb = 72;
inline constexpr uint32_t kFormatBC2Unorm = 74, kFormatBC2UnormSrgb = 75;
inline constexpr uint32_t kFormatBC3Unorm = 77, kFormatBC3UnormSrgb = 78;
inline constexpr uint32_t kFormatB8G8R8A8Unorm = 87, kFormatB8G8R8A8UnormSrgb = 91;
inline constexpr uint32_t kFormatB4G4R4A4Unorm = 115;
}  // namespace d3d11

// The formats a program texture format goes up in. R8G8B8A8_UNORM in the
// plain column means the data is converted to 32-bit RGBA on upload.
struct D3D11TextureFormatEntry {
  uint32_t plain = 0;
  uint32_t srgb = 0;
  // The data is converted to 32-bit RGBA (bytes r, g, b, a) on upload.
  bool convertsToRgba = false;
};
// The entry of a program format (1-13; others give an empty entry) at a
// capability level: below level 3 alpha 8 goes up as 32-bit RGBA (the 9_x
// levels have no A8 texture).
D3D11TextureFormatEntry D3D11TextureFormatFor(int32_t format, int32_t capabilityLevel);

// A sampler key and the D3D11_SAMPLER_DESC fields it gives.
struct D3D11SamplerKey {
  float mipBias = 0.0f;
  uint8_t filter = 0;      // 0 point, 1 bilinear, 2 trilinear
  uint8_t wrap = 0;        // 0 repeat, 1 clamp
  uint8_t anisotropy = 1;
  uint8_t flags = 0;       // bit 0 has mipmaps, bit 1 comparison sampling
};
inline constexpr uint8_t kD3D11SamplerHasMips = 1;
inline constexpr uint8_t kD3D11SamplerComparison = 2;
struct D3D11SamplerFields {
  uint32_t filter = 0;  // D3D11_FILTER
  uint32_t address = 0;  // D3D11_TEXTURE_ADDRESS_MODE for U, V and W
  float mipBias = 0.0f;
  uint32_t maxAnisotropy = 1;
  uint32_t comparison = 0;  // D3D11_COMPARISON_FUNC
  float minLod = 0.0f, maxLod = 0.0f;
};
// The sampler limits: every level may be sampled.
inline constexpr float kD3D11SamplerMinLod = 0.0f;
inline constexpr float kD3D11SamplerMaxLod = 3.402823466e+38f;
D3D11SamplerFields D3D11SamplerFieldsFor(const D3D11SamplerKey& key, int32_t capabilityLevel);
// The four built-in samplers of blits: 0 point/clamp, 1 bilinear/clamp,
// 2 point/repeat, 3 bilinear/repeat.
D3D11SamplerKey D3D11BlitSamplerKey(int32_t kind);

}  // namespace orrery
