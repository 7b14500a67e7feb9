// The simulation layer's heightfield: the words it keeps, the heights Bullet
// will read, reload, region replacement, refused descriptions and release.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "PhysicsTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "physics/sdk/SimHeightfield.h"

namespace orrery::physics_test::sim_heightfield_tests {
namespace {

using testing::ReportCapture;

// A 3 x 5 grid whose words differ everywhere above the height bits too.
std::vector<uint32_t> GridWords(uint32_t rows, uint32_t columns, uint32_t seed) {
  // Widening one factor first makes the product a size_t, so it is not worked out in 32 bits.
  std::vector<uint32_t> words(static_cast<size_t>(rows) * columns);
  // The low 15 bits step by 977 from the seed and bit 15 stays clear, so no height is negative.
  // Bit 23 is set in each word, and bits 16 to 22 and 24 to 30 carry two counters. With seed 11, i
  // = 1 gives 988 (0x3DC) below, 1 << 16 and 12 << 24: 0x0C8103DC.
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = (static_cast<uint32_t>(i * 977u + seed) & 0x7FFFu) | (static_cast<uint32_t>(i % 128) << 16) |
               0x800000u | (static_cast<uint32_t>((i + seed) % 128) << 24);
  return words;
}

// The description borrows the vector's storage, so the vector must outlive the call that reads it.
// Format and stride keep their defaults, which have to suit packed 32-bit words.
SimHeightfieldDesc DescOf(const std::vector<uint32_t>& words, uint32_t rows, uint32_t columns) {
  SimHeightfieldDesc desc;
  desc.rows = rows;
  desc.columns = columns;
  desc.samples = words.data();
  desc.convexEdgeThreshold = 0.25f;
  return desc;
}

class SimHeightfieldTest : public SceneTest {};

TEST_F(SimHeightfieldTest, KeepsTheWordsAsGivenAndTheirHeightBits) {
  const auto words = GridWords(3, 5, 11);
  // Counts are compared with this starting value, so heightfields that already exist do not
  // matter.
  const uint32_t before = engine_->GetHeightfieldCount();
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(words, 3, 5));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(engine_->GetHeightfieldCount(), before + 1);
  EXPECT_TRUE(engine_->HoldsHeightfield(field));
  EXPECT_EQ(field->GetRows(), 3u);
  EXPECT_EQ(field->GetColumns(), 5u);
  EXPECT_EQ(field->GetSampleWords(), words);
  ASSERT_EQ(field->GetHeights().size(), words.size());
  // A height is the low half of its word read as a signed 16-bit number; the bits above must not
  // leak into it.
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(field->GetHeights()[i], static_cast<int16_t>(words[i] & 0xFFFF));
  // Words lie row by row: row 2, column 4 of 5 columns is index 14, the last one.
  EXPECT_EQ(field->GetSampleWord(2, 4), words[2 * 5 + 4]);
  EXPECT_EQ(field->GetDesc().convexEdgeThreshold, 0.25f);
  // The kept description must not point into the caller's buffer, which may be gone by the time it
  // is read.
  EXPECT_EQ(field->GetDesc().samples, nullptr);
  EXPECT_TRUE(engine_->ReleaseHeightfield(field));
  EXPECT_EQ(engine_->GetHeightfieldCount(), before);
  // A second release of the same pointer must be turned down, not counted again.
  EXPECT_FALSE(engine_->ReleaseHeightfield(field));
}

TEST_F(SimHeightfieldTest, ReadsWordsAtTheGivenStride) {
  // Every second word of the buffer is a sample.
  std::vector<uint32_t> spaced(2 * 2 * 2);
  for (uint32_t i = 0; i < 4; ++i) {
    spaced[2 * i] = 100 + i;
    // Read as a height, the filler's low half 0xBEEF is -16657, so a stride that was ignored would
    // also show up in the minimum height below.
    spaced[2 * i + 1] = 0xDEADBEEF;
  }
  SimHeightfieldDesc desc = DescOf(spaced, 2, 2);
  // The stride is in bytes: 8 skips one 32-bit word after each sample, so sample i comes from
  // spaced[2 * i].
  desc.sampleStride = 8;
  SimHeightfield* field = engine_->CreateHeightfield(desc);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->GetSampleWords(), (std::vector<uint32_t>{100, 101, 102, 103}));
  EXPECT_EQ(field->GetMinHeight(), 100);
  EXPECT_EQ(field->GetMaxHeight(), 103);
}

TEST_F(SimHeightfieldTest, ReloadTakesAGridOfAnotherSize) {
  const auto first = GridWords(3, 5, 1);
  const auto second = GridWords(4, 2, 2);
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(first, 3, 5));
  ASSERT_NE(field, nullptr);
  // The same object goes from 15 words to 8, so size and words must be replaced together.
  ASSERT_TRUE(field->LoadFromDesc(DescOf(second, 4, 2)));
  EXPECT_EQ(field->GetRows(), 4u);
  EXPECT_EQ(field->GetColumns(), 2u);
  EXPECT_EQ(field->GetSampleWords(), second);
}

TEST_F(SimHeightfieldTest, RegionReplacementChangesExactlyTheRegion) {
  const auto words = GridWords(6, 7, 3);
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(words, 6, 7));
  ASSERT_NE(field, nullptr);
  // Rows 2..4, columns 1..2; rows of the region 3 words apart (one spare).
  std::vector<uint32_t> region = {0x10, 0x11, 0, 0x20, 0x21, 0, 0x30, 0x31, 0};
  // The arguments are first row, first column, row count, column count and stride in bytes; 12
  // bytes are the 3 words between region rows.
  ASSERT_TRUE(field->ReplaceRegion(2, 1, 3, 2, 12, region.data()));
  for (uint32_t r = 0; r < 6; ++r) {
    for (uint32_t c = 0; c < 7; ++c) {
      const bool inside = r >= 2 && r < 5 && c >= 1 && c < 3;
      // For r = 3, c = 2 the region index is 1 * 3 + 1 = 4, the word 0x21. The spare zeros at
      // indices 2, 5 and 8 are not expected anywhere in the grid.
      const uint32_t expected = inside ? region[(r - 2) * 3 + (c - 1)] : words[r * 7 + c];
      EXPECT_EQ(field->GetSampleWord(r, c), expected) << r << "," << c;
      // The heights are a second array beside the words, so a replacement has to update both.
      EXPECT_EQ(field->GetHeights()[r * 7 + c], static_cast<int16_t>(expected & 0xFFFF));
    }
  }
}

struct RefusedRegion {
  const char* name;
  uint32_t row, column, rows, columns, stride;
};

class SimHeightfieldRegionTest : public SimHeightfieldTest, public ::testing::WithParamInterface<RefusedRegion> {};

TEST_P(SimHeightfieldRegionTest, RefusesARegionItCannotTakeAndKeepsTheGrid) {
  const RefusedRegion& c = GetParam();
  const auto words = GridWords(4, 4, 5);
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(words, 4, 4));
  ASSERT_NE(field, nullptr);
  // Grid words have bit 23 set, so none equals 7 and even one word written before the refusal
  // would show.
  std::vector<uint32_t> region(64, 7);
  ReportCapture reports;
  EXPECT_FALSE(field->ReplaceRegion(c.row, c.column, c.rows, c.columns, c.stride, region.data()));
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(field->GetSampleWords(), words);
}

// Against the 4 x 4 grid, 3 + 2 rows and 2 + 3 columns both reach 5. An empty region is still
// refused when it starts at row 5. In 32 bits 1 + 0xFFFFFFFF wraps to 0, so a bounds check on the
// plain sum would let it through. Three columns need 12 bytes, more than the stride of 8.
INSTANTIATE_TEST_SUITE_P(Regions, SimHeightfieldRegionTest,
                         ::testing::Values(RefusedRegion{"PastTheLastRow", 3, 0, 2, 1, 4},
                                           RefusedRegion{"PastTheLastColumn", 0, 2, 1, 3, 12},
                                           RefusedRegion{"StartBeyondTheGrid", 5, 0, 0, 0, 4},
                                           RefusedRegion{"HugeCountWraps", 1, 0, 0xFFFFFFFFu, 1, 4},
                                           RefusedRegion{"StrideShorterThanARow", 0, 0, 2, 3, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedDesc {
  const char* name;
  uint32_t rows, columns, format, stride;
  // False passes a null sample pointer.
  bool samples;
};

class SimHeightfieldDescTest : public SimHeightfieldTest, public ::testing::WithParamInterface<RefusedDesc> {};

TEST_P(SimHeightfieldDescTest, RefusesADescriptionItCannotTake) {
  const RefusedDesc& c = GetParam();
  std::vector<uint32_t> words(16, 1);
  SimHeightfieldDesc desc;
  desc.rows = c.rows;
  desc.columns = c.columns;
  desc.sampleFormat = c.format;
  desc.sampleStride = c.stride;
  desc.samples = c.samples ? words.data() : nullptr;
  const uint32_t before = engine_->GetHeightfieldCount();
  ReportCapture reports;
  EXPECT_EQ(engine_->CreateHeightfield(desc), nullptr);
  EXPECT_EQ(reports.Count(), 1u);
  // A refused description must not leave a half-made heightfield registered.
  EXPECT_EQ(engine_->GetHeightfieldCount(), before);
}

// Each case spoils one thing. Format 1 with stride 4 is the accepted pairing, a stride of 2 is
// shorter than one word, and the last case is a single row over the limit.
INSTANTIATE_TEST_SUITE_P(Descriptions, SimHeightfieldDescTest,
                         ::testing::Values(RefusedDesc{"OneRow", 1, 4, 1, 4, true},
                                           RefusedDesc{"NoColumns", 4, 0, 1, 4, true},
                                           RefusedDesc{"UnknownFormat", 4, 4, 2, 4, true},
                                           RefusedDesc{"ShortStride", 4, 4, 1, 2, true},
                                           RefusedDesc{"NoSamples", 4, 4, 1, 4, false},
                                           RefusedDesc{"TooManyRows", kSimHeightfieldMaxSide + 1, 2, 1, 4, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::physics_test::sim_heightfield_tests
