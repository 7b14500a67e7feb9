#include "gfx/d3d/d3d9/D3D9TextureFormats.h"

#include <algorithm>

#include "gfx/d3d/d3d9/D3D9Capabilities.h"
#include "render/device/GraphicsCapabilities.h"
#include "texture/TextureFormat.h"

namespace orrery {

namespace {

using namespace d3d9;

// Program formats whose rows are already Direct3D's layout: alpha 8,
// ARGB 4444 (blue in the low nibble), RGB 565 and the DXT blocks.
bool RowsMatch(int32_t format) { return format == 1 || format == 2 || format == 7 || (format >= 10 && format <= 12); }

D3D9TextureFormatChoice Fallback(int32_t sourceLayout, const GraphicsCapabilities& caps) {
  D3D9TextureFormatChoice choice;
  choice.format = D3D9TextureFormatFor(caps.fallbackTextureFormat);
  choice.sourceLayout = sourceLayout;
  choice.write = D3D9LevelWrite::kConvert;
  return choice;
}

// Direct3D's texture address modes and filters.
constexpr uint32_t kAddressWrap = 1;
constexpr uint32_t kAddressClamp = 3;
constexpr uint32_t kFilterNone = 0;
constexpr uint32_t kFilterPoint = 1;
constexpr uint32_t kFilterLinear = 2;
constexpr uint32_t kFilterAnisotropic = 3;

// By filter mode: point, bilinear, trilinear.
constexpr uint32_t kFilters[3] = {kFilterPoint, kFilterLinear, kFilterLinear};
constexpr uint32_t kMipFilters[3] = {kFilterNone, kFilterPoint, kFilterLinear};

}  // namespace

D3D9TextureFormatChoice ChooseD3D9TextureFormat(int32_t format, bool decompressed, bool volume,
                                                const GraphicsCapabilities& caps) {
  D3D9TextureFormatChoice choice;
  if (decompressed) {
    // The upload helpers expand DXT blocks only; the other formats they
    // mark for expansion would leave the texels unwritten.
    if (!IsDxtTextureFormat(format)) return choice;
    return Fallback(4, caps);
  }
  choice.sourceLayout = format;
  if (format == 9) {
    // The 16-bit single channel: L16 for 2D where it exists, else L8 of the
    // high byte, else opaque grey; a volume takes grey where L16 exists.
    if (caps.hasL16 && !volume) {
      choice.format = kFormatL16;
      choice.write = D3D9LevelWrite::kL16Copy;
    } else if (caps.hasL8 && !(volume && caps.hasL16)) {
      choice.format = kFormatL8;
      choice.write = D3D9LevelWrite::kL8HighByte;
    } else {
      choice.format = kFormatA8R8G8B8;
      choice.write = D3D9LevelWrite::kOpaqueGrey;
    }
    return choice;
  }
  // Four-float colour has no conversion into a Direct3D layout here.
  if (format < 1 || format > 13 || format == 6) return choice;
  if (format == 1 && !caps.hasA8) {
    if (!caps.hasA8L8) return Fallback(format, caps);
    choice.format = kFormatA8L8;
    choice.write = D3D9LevelWrite::kConvert;
    return choice;
  }
  if (format >= 10 && format <= 12 && !caps.hasDxt) return Fallback(format, caps);
  if (caps.textureFormatSupport[format] == 0 || D3D9TextureFormatFor(format) == 0) return Fallback(format, caps);
  choice.format = D3D9TextureFormatFor(format);
  choice.write = RowsMatch(format) ? D3D9LevelWrite::kRowCopy : D3D9LevelWrite::kConvert;
  return choice;
}

D3D9SamplerValues ChooseD3D9SamplerValues(int32_t dimension, int32_t filterMode, int32_t wrapMode,
                                          int32_t anisoLevel, bool hasMipMaps, int32_t colorSpace,
                                          const GraphicsCapabilities& caps, bool magnifiesAnisotropically) {
  D3D9SamplerValues values;
  values.maxAnisotropy = caps.hasAnisotropicFilter && dimension != 3
                             ? static_cast<uint32_t>(std::max(1, std::min(anisoLevel, caps.maxAnisotropy)))
                             : 1u;
  values.addressMode = wrapMode == 0 ? kAddressWrap : kAddressClamp;
  int32_t index = std::clamp(filterMode, 0, 2);
  if (index == 2 && !hasMipMaps) index = 1;
  values.magFilter = values.minFilter = kFilters[index];
  if (values.maxAnisotropy > 1) {
    values.minFilter = kFilterAnisotropic;
    if (magnifiesAnisotropically) values.magFilter = kFilterAnisotropic;
  }
  values.mipFilter = kMipFilters[index];
  values.srgb = colorSpace == 1 || colorSpace == 2 ? 1u : 0u;
  return values;
}

}  // namespace orrery
