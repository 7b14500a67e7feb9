// The bits per pixel of DXGI formats the framebuffer copy compares, against
// the widths Direct3D's documentation gives each format by name.
#include <gtest/gtest.h>

#include <string>

#include "gfx/d3d/d3d11/D3D11FormatBits.h"

namespace orrery::gfx_test::d3d11_format_bits_tests {
namespace {

// Checks two lookups that take raw DXGI format numbers: the width in bits, sampled by a table of
// cases, and the read-back test, swept over a run of numbers. Each case carries its own expected
// width, so the table is independent of the code it tests. A width of 0 is the answer for numbers
// without one, here 0, 100 and 0xFFFFFFFF.
struct BitsCase {
  const char* name;
  uint32_t format;
  int32_t bits;
};
class DxgiFormatBits : public ::testing::TestWithParam<BitsCase> {};
TEST_P(DxgiFormatBits, AreThePublishedWidth) {
  EXPECT_EQ(d3d11::DxgiFormatBitsPerPixel(GetParam().format), GetParam().bits);
}
// Neighbouring cases pin the places where the width changes: 72 has 4 bits and 73 has 8, while 65,
// 66 and 67 have 8, 1 and 32.
INSTANTIATE_TEST_SUITE_P(
    Formats, DxgiFormatBits,
    ::testing::Values(BitsCase{"Unknown", 0, 0}, BitsCase{"R32G32B32A32Typeless", 1, 128},
                      BitsCase{"R32G32B32A32Sint", 4, 128}, BitsCase{"R32G32B32Typeless", 5, 96},
                      BitsCase{"R32G32B32Sint", 8, 96}, BitsCase{"R16G16B16A16Typeless", 9, 64},
                      BitsCase{"R16G16B16A16Float", 10, 64}, BitsCase{"X32TypelessG8X24Uint", 22, 64},
                      BitsCase{"R10G10B10A2Typeless", 23, 32}, BitsCase{"R8G8B8A8Typeless", 27, 32},
                      BitsCase{"R8G8B8A8UnormSrgb", 29, 32}, BitsCase{"D32Float", 40, 32},
                      BitsCase{"X24TypelessG8Uint", 47, 32}, BitsCase{"R8G8Typeless", 48, 16},
                      BitsCase{"D16Unorm", 55, 16}, BitsCase{"R16Sint", 59, 16}, BitsCase{"R8Typeless", 60, 8},
                      BitsCase{"A8Unorm", 65, 8}, BitsCase{"R1Unorm", 66, 1}, BitsCase{"R9G9B9E5", 67, 32},
                      BitsCase{"G8R8G8B8Unorm", 69, 32}, BitsCase{"BC1Typeless", 70, 4},
                      BitsCase{"BC1UnormSrgb", 72, 4}, BitsCase{"BC2Typeless", 73, 8}, BitsCase{"BC3UnormSrgb", 78, 8},
                      BitsCase{"BC4Typeless", 79, 4}, BitsCase{"BC4Snorm", 81, 4}, BitsCase{"BC5Typeless", 82, 8},
                      BitsCase{"BC5Snorm", 84, 8}, BitsCase{"B5G6R5Unorm", 85, 16}, BitsCase{"B5G5R5A1Unorm", 86, 16},
                      BitsCase{"B8G8R8A8Unorm", 87, 32}, BitsCase{"B8G8R8X8UnormSrgb", 93, 32},
                      BitsCase{"BC6HTypeless", 94, 8}, BitsCase{"BC7UnormSrgb", 99, 8}, BitsCase{"Ayuv", 100, 0},
                      BitsCase{"B4G4R4A4Unorm", 115, 16}, BitsCase{"Outside", 0xFFFFFFFFu, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DxgiReadBackFormats, AreTheThreeEightBitRgbaForms) {
  // The sweep also covers 30 to 32, the integer and signed forms of the same 32-bit layout, so
  // equal width is not enough to be accepted.
  for (uint32_t format = 0; format < 130; ++format)
    EXPECT_EQ(d3d11::IsReadBackFormat(format), format == 27 || format == 28 || format == 29) << format;
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_format_bits_tests
