/*
 * Gives the storage and stencil bits of a Direct3D 9 format through plain switches, for memory
 * estimates and for telling which depth formats carry stencil.
 */
#include "gfx/d3d/d3d9/D3D9Formats.h"

#include <cstdio>

#include "core/log/Log.h"

namespace orrery {

using namespace d3d9;

int32_t D3D9FormatBits(Format format) {
  switch (format) {
    case kFormatUnknown:
    case kFormatNull:
      return 0;
    // A block of 4 x 4 texels takes 8 bytes, so 64 / 16 = 4 bits; a caller dividing by 8 for whole
    // bytes would get 0.
    case kFormatDxt1:
      return 4;
    case kFormatA8:
    case kFormatL8:
    case kFormatDxt3:
    case kFormatDxt5:
      return 8;
    case kFormatR5G6B5:
    case kFormatX1R5G5B5:
    case kFormatA1R5G5B5:
    case kFormatA4R4G4B4:
    case kFormatX4R4G4B4:
    case kFormatA8L8:
    case kFormatD16Lockable:
    case kFormatD15S1:
    case kFormatD16:
    case kFormatL16:
    case kFormatR16F:
    case kFormatDf16:
      return 16;
    case kFormatR8G8B8:
    case kFormatA8R8G8B8:
    case kFormatX8R8G8B8:
    case kFormatA2B10G10R10:
    case kFormatA8B8G8R8:
    case kFormatA2R10G10B10:
    case kFormatD24S8:
    case kFormatD24X8:
    case kFormatD24X4S4:
    case kFormatR32F:
    case kFormatDf24:
    case kFormatIntz:
    case kFormatRawz:
      return 32;
    case kFormatA16B16G16R16F:
      return 64;
    case kFormatA32B32G32R32F:
      return 128;
    default:
      break;
  }
  // An unlisted format is reported on each call, and the caller still gets a usable non-zero size.
  char message[96];
  std::snprintf(message, sizeof(message), "Direct3D 9: no bit size known for format %u; counted as 32",
                static_cast<unsigned>(format));
  ReportError(message, 0, __FILE__, __LINE__, kReportError);
  return 32;
}

int32_t D3D9StencilBits(Format format) {
  switch (format) {
    case kFormatD15S1: return 1;
    case kFormatD24S8: return 8;
    case kFormatD24X4S4: return 4;
    // Colour formats and depth formats without stencil, such as D24X8, both end here.
    default: return 0;
  }
}

}  // namespace orrery
