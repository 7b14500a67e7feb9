#include "gfx/d3d/d3d11/D3D11FormatBits.h"

namespace orrery::d3d11 {

int32_t DxgiFormatBitsPerPixel(uint32_t format) {
  // DXGI_FORMAT values in ranges of equal width.
  if (format >= 1 && format <= 4) return 128;    // R32G32B32A32
  if (format >= 5 && format <= 8) return 96;     // R32G32B32
  if (format >= 9 && format <= 22) return 64;    // R16G16B16A16, R32G32, R32G8X24 and its views
  if (format >= 23 && format <= 47) return 32;   // R10G10B10A2 ... R24G8 and its views
  if (format >= 48 && format <= 59) return 16;   // R8G8, R16
  if (format >= 60 && format <= 65) return 8;    // R8, A8
  if (format == 66) return 1;                    // R1
  if (format >= 67 && format <= 69) return 32;   // R9G9B9E5, R8G8_B8G8, G8R8_G8B8
  if (format >= 70 && format <= 72) return 4;    // BC1
  if (format >= 73 && format <= 78) return 8;    // BC2, BC3
  if (format >= 79 && format <= 81) return 4;    // BC4
  if (format >= 82 && format <= 84) return 8;    // BC5
  if (format >= 85 && format <= 86) return 16;   // B5G6R5, B5G5R5A1
  if (format >= 87 && format <= 93) return 32;   // B8G8R8A8, B8G8R8X8 and their forms, R10G10B10_XR_BIAS_A2
  if (format >= 94 && format <= 99) return 8;    // BC6H, BC7
  if (format == 115) return 16;                  // B4G4R4A4
  return 0;
}

bool IsReadBackFormat(uint32_t format) { return format >= 27 && format <= 29; }

}  // namespace orrery::d3d11
