// The Direct3D 9 format a program texture format goes up in, and how its
// levels are written there: copied row by row where the layouts are equal,
// through the pixel-format converter otherwise, and the 16-bit single
// channel by its own copies. Decided from the capability record alone.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d9/D3D9Values.h"

namespace orrery {

struct GraphicsCapabilities;

enum class D3D9LevelWrite : int32_t {
  kRowCopy,       // the source rows are the Direct3D layout
  kConvert,       // through ImageSurface::ConvertTo from the source layout
  kL16Copy,       // 16-bit samples copied
  kL8HighByte,    // the high byte of each 16-bit sample
  kOpaqueGrey,    // 0xFF000000 + high byte x 0x010101
};

struct D3D9TextureFormatChoice {
  d3d9::Format format = 0;  // 0: the format cannot be uploaded
  // The program format whose layout the written data has (the source's, or
  // 4 for data decompressed to four-byte colour).
  int32_t sourceLayout = 0;
  D3D9LevelWrite write = D3D9LevelWrite::kRowCopy;
};

// The choice for a program format; `decompressed` says the upload helpers
// expanded the data to four-byte colour (format 4) and the fallback entry
// is taken (DXT only: the helpers decode no other format). Formats outside
// 1-13 get format 0.
D3D9TextureFormatChoice ChooseD3D9TextureFormat(int32_t format, bool decompressed, bool volume,
                                                const GraphicsCapabilities& caps);

// Sampler-state values of ApplySamplerSettings, from the program's filter
// mode (0 point, 1 bilinear, 2 trilinear), wrap mode (0 repeat, 1 clamp),
// anisotropy and colour space.
struct D3D9SamplerValues {
  uint32_t addressMode = 3;
  uint32_t magFilter = 1, minFilter = 1, mipFilter = 0;
  uint32_t maxAnisotropy = 1;
  uint32_t srgb = 0;
};
D3D9SamplerValues ChooseD3D9SamplerValues(int32_t dimension, int32_t filterMode, int32_t wrapMode,
                                          int32_t anisoLevel, bool hasMipMaps, int32_t colorSpace,
                                          const GraphicsCapabilities& caps, bool magnifiesAnisotropically);

}  // namespace orrery
