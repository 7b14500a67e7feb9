#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "texture/TextureFormat.h"
#include "texture/TextureUploadPlanning.h"

namespace orrery::texture_test::texture_upload_planning_tests {
namespace {

struct BlockCase {
  const char* name;
  int32_t format, width, height;
  int64_t bytes;  // counted by hand: ceil(w/4) * ceil(h/4) blocks of 8 or 16 bytes
};

class CompressedLevelBytes : public ::testing::TestWithParam<BlockCase> {};

TEST_P(CompressedLevelBytes, CountPartialBlocksWhole) {
  const BlockCase& c = GetParam();
  EXPECT_EQ(ComputeCompressedLevelBytes(c.format, c.width, c.height), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CompressedLevelBytes,
    ::testing::Values(BlockCase{"Dxt1OnePixel", 10, 1, 1, 8}, BlockCase{"Dxt1FiveByThree", 10, 5, 3, 16},
                      BlockCase{"Dxt3NonSquare", 11, 16, 8, 128}, BlockCase{"Dxt5FiveByFive", 12, 5, 5, 64},
                      BlockCase{"Format34", 34, 8, 8, 32}, BlockCase{"Format35", 35, 4, 12, 24},
                      BlockCase{"Format36", 36, 8, 4, 32}, BlockCase{"UncompressedIsZero", 5, 8, 8, 0},
                      BlockCase{"UnknownIsZero", 99, 8, 8, 0}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// The block count agrees with the texture library's own byte sizes for
// the DXT formats at and above one block.
TEST(CompressedLevelBytes, AgreeWithTheImageByteSizesOfDxtFormats) {
  for (int32_t format : {10, 11, 12}) {
    for (int32_t side : {4, 8, 12, 64, 100}) {
      EXPECT_EQ(ComputeCompressedLevelBytes(format, side, side / 2 < 4 ? 4 : side / 2),
                ComputeImageByteSize64(side, side / 2 < 4 ? 4 : side / 2, format))
          << format << " " << side;
    }
  }
}

// A DXT1 block of one solid 565 colour decodes to that colour everywhere,
// expanded as 5 and 6 bits scale to 8 (c * 255 / 31, c * 255 / 63).
TEST(DecompressForUpload, SolidDxt1BlockGivesItsExpandedColour) {
  const uint16_t colour = static_cast<uint16_t>((20 << 11) | (40 << 5) | 10);
  const uint8_t block[8] = {static_cast<uint8_t>(colour & 0xFF), static_cast<uint8_t>(colour >> 8),
                            static_cast<uint8_t>(colour & 0xFF), static_cast<uint8_t>(colour >> 8), 0, 0, 0, 0};
  std::vector<uint8_t> rgba(4 * 4 * 4, 0);
  ASSERT_TRUE(DecompressForUpload(4, 4, 10, block, rgba.data(), 0));
  for (size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_EQ(rgba[i + 0], 20 * 255 / 31);
    EXPECT_EQ(rgba[i + 1], 40 * 255 / 63);
    EXPECT_EQ(rgba[i + 2], 10 * 255 / 31);
    EXPECT_EQ(rgba[i + 3], 255);
  }
  EXPECT_FALSE(DecompressForUpload(4, 4, 5, block, rgba.data(), 0));
}

}  // namespace
}  // namespace orrery::texture_test::texture_upload_planning_tests
