// Placing textures in an atlas: the rectangles of known cases, growth in
// powers of two, halving of over-large inputs, the compressed modes, and
// for many random sizes (with and without padding) rectangles that never
// overlap, stay inside the atlas and keep their padding apart; bad sizes
// are refused and sizes that cannot fit fail after the shrink rounds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "render/TextureAtlasLayout.h"

namespace orrery::texture_atlas_layout_tests {
namespace {

// The inputs differ in nothing but their index, so a test using them also depends on how equal
// sizes are ordered.
std::vector<AtlasInput> Squares(int32_t count, int32_t side, int32_t blockFormat = 0) {
  return std::vector<AtlasInput>(static_cast<size_t>(count), AtlasInput{side, side, blockFormat, true});
}

// The expected values are fractions of the atlas, not pixels. The checks do not stop at the first
// mismatch, so a failure shows which of the four values are off.
void ExpectRect(const Rect& r, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(r.x, x);
  EXPECT_FLOAT_EQ(r.y, y);
  EXPECT_FLOAT_EQ(r.width, w);
  EXPECT_FLOAT_EQ(r.height, h);
}

// No two placements (each grown by the padding to its right and below)
// overlap, and every one lies inside the atlas.
::testing::AssertionResult Disjoint(const AtlasLayout& layout, int32_t padding) {
  const auto& p = layout.placements;
  for (size_t i = 0; i < p.size(); ++i) {
    // The padding is left out here: a placement may end flush with the right or bottom edge, with
    // its gap falling outside the atlas.
    if (p[i].x < 0 || p[i].y < 0 || p[i].x + p[i].width > layout.width || p[i].y + p[i].height > layout.height) {
      return ::testing::AssertionFailure() << "placement " << i << " leaves the atlas";
    }
    for (size_t j = i + 1; j < p.size(); ++j) {
      // One true condition is enough, since rectangles separated along one axis cannot overlap. At
      // padding 0, placements may touch: x 0 with width 256 passes beside x 256. At padding 3, the
      // second must start at 259 or later.
      const bool apart = p[i].x + p[i].width + padding <= p[j].x || p[j].x + p[j].width + padding <= p[i].x ||
                         p[i].y + p[i].height + padding <= p[j].y || p[j].y + p[j].height + padding <= p[i].y;
      if (!apart) return ::testing::AssertionFailure() << "placements " << i << " and " << j << " overlap";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(AtlasLayout, FourSquaresFillTwiceTheirSideInInputOrder) {
  AtlasLayout layout;
  // Four squares of 256 cover exactly 512 x 512, so there is no spare pixel and each offset is 256
  // / 512 = 0.5.
  ASSERT_TRUE(LayoutAtlas(Squares(4, 256), 2048, 0, layout));
  EXPECT_EQ(layout.width, 512);
  EXPECT_EQ(layout.height, 512);
  ExpectRect(layout.placements[0].rect, 0, 0, 0.5f, 0.5f);
  ExpectRect(layout.placements[1].rect, 0.5f, 0, 0.5f, 0.5f);
  ExpectRect(layout.placements[2].rect, 0, 0.5f, 0.5f, 0.5f);
  ExpectRect(layout.placements[3].rect, 0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(layout.compressedMode, kAtlasUncompressed);
}

TEST(AtlasLayout, LargerInputsArePlacedFirstAndTheAtlasGrowsToHoldThem) {
  // The areas are 600, 6000 and 4096, deliberately out of order: placing goes by size, while
  // placements keep the index of their input.
  const std::vector<AtlasInput> inputs = {{30, 20, 0, true}, {100, 60, 0, true}, {64, 64, 0, true}};
  AtlasLayout layout;
  ASSERT_TRUE(LayoutAtlas(inputs, 1024, 0, layout));
  EXPECT_TRUE(Disjoint(layout, 0));
  // The largest input (100 x 60) takes the corner.
  EXPECT_EQ(layout.placements[1].x, 0);
  EXPECT_EQ(layout.placements[1].y, 0);
  // A power of two has a single set bit, which this expression clears, as in 128 & 127 = 0.
  EXPECT_EQ(layout.width & (layout.width - 1), 0);
  EXPECT_EQ(layout.height & (layout.height - 1), 0);
  // Only the input's own size counts in its rectangle.
  EXPECT_FLOAT_EQ(layout.placements[0].rect.width * static_cast<float>(layout.width), 30.0f);
  EXPECT_FLOAT_EQ(layout.placements[0].rect.height * static_cast<float>(layout.height), 20.0f);
}

TEST(AtlasLayout, AnInputLargerThanTheAtlasIsHalvedAndNotCompressed) {
  AtlasLayout layout;
  // Two halvings bring 4096 down to 1024. Format 1 on its own would give a compressed atlas, as
  // the mode cases below show, so the uncompressed result comes from the scaling.
  ASSERT_TRUE(LayoutAtlas({{4096, 4096, 1, true}}, 1024, 0, layout));
  EXPECT_EQ(layout.placements[0].width, 1024);
  EXPECT_EQ(layout.placements[0].height, 1024);
  EXPECT_EQ(layout.width, 1024);
  EXPECT_TRUE(layout.scaled);
  EXPECT_EQ(layout.compressedMode, kAtlasUncompressed);
}

// Each entry of blockFormats becomes one input. The name ends up in the test's name, so it must be
// unique within the suite and made of letters and digits.
struct ModeCase {
  const char* name;
  std::vector<int32_t> blockFormats;
  int32_t mode;
};

class AtlasModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(AtlasModes, TheInputsFormatsChooseTheAtlasCompression) {
  std::vector<AtlasInput> inputs;
  for (int32_t format : GetParam().blockFormats) inputs.push_back({64, 32, format, true});
  AtlasLayout layout;
  ASSERT_TRUE(LayoutAtlas(inputs, 512, 0, layout));
  EXPECT_EQ(layout.compressedMode, GetParam().mode);
  // Compressed pixels come in blocks of 4 x 4, so a placement has to start on a block boundary.
  // Uncompressed cases are not held to this.
  if (layout.compressedMode != kAtlasUncompressed) {
    for (const AtlasPlacement& p : layout.placements) {
      EXPECT_EQ(p.x % 4, 0);
      EXPECT_EQ(p.y % 4, 0);
    }
  }
}

// A single 0 makes the whole atlas uncompressed, even beside a 2. Without a 0, one 2 is enough to
// raise the atlas to eight-bit blocks.
INSTANTIATE_TEST_SUITE_P(Formats, AtlasModes,
                         ::testing::Values(ModeCase{"AllFourBitBlocks", {1, 1, 1}, kAtlasBlock4Bit},
                                           ModeCase{"OneEightBitAmongFourBit", {1, 2, 1}, kAtlasBlock8Bit},
                                           ModeCase{"OneUncompressed", {1, 0, 2}, kAtlasUncompressed},
                                           ModeCase{"AllUncompressed", {0, 0}, kAtlasUncompressed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtlasLayout, InputsWithAndWithoutReadablePixelsAreNotCompressed) {
  AtlasLayout layout;
  // The inputs differ only in the last flag, so the mixture of the two is what rules out
  // compression.
  ASSERT_TRUE(LayoutAtlas({{64, 64, 1, true}, {64, 64, 1, false}}, 512, 0, layout));
  EXPECT_EQ(layout.compressedMode, kAtlasUncompressed);
}

struct RandomCase {
  const char* name;
  int32_t count;
  int32_t padding;
  int32_t maxSize;
};

class AtlasRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(AtlasRandom, ManyRandomSizesNeverOverlapAndStayInside) {
  // The fixed seed repeats the same sizes on every run with a given standard library, which keeps
  // a failure reproducible.
  std::mt19937 random(1234);
  std::uniform_int_distribution<int32_t> side(1, 90);
  std::vector<AtlasInput> inputs;
  for (int32_t i = 0; i < GetParam().count; ++i) inputs.push_back({side(random), side(random), 0, true});
  AtlasLayout layout;
  ASSERT_TRUE(LayoutAtlas(inputs, GetParam().maxSize, GetParam().padding, layout));
  // This has to hold before the Disjoint check means anything, because an empty list of placements
  // would pass it.
  ASSERT_EQ(layout.placements.size(), inputs.size());
  EXPECT_LE(layout.width, GetParam().maxSize);
  EXPECT_LE(layout.height, GetParam().maxSize);
  EXPECT_TRUE(Disjoint(layout, GetParam().padding));
}

// Sides average 45.5 pixels, so a thousand inputs need about two million pixels. That fits in 4096
// x 4096, but 512 x 512 has only 262144, which forces the last case through shrinking.
INSTANTIATE_TEST_SUITE_P(Sizes, AtlasRandom,
                         ::testing::Values(RandomCase{"HundredNoPadding", 100, 0, 2048},
                                           RandomCase{"HundredPaddedBy3", 100, 3, 2048},
                                           RandomCase{"ThousandPaddedBy1", 1000, 1, 4096},
                                           RandomCase{"ThousandShrunkIntoASmallAtlas", 1000, 2, 512}),
                         [](const auto& info) { return std::string(info.param.name); });

// Aligned cuts round a size up to a block: a block-compressed input of 5
// pixels, or of 4 with a one-pixel gap, rounds up to a whole 8-pixel leaf,
// which is taken rather than cut into itself again.
struct AlignedCase {
  const char* name;
  std::vector<AtlasInput> inputs;
  int32_t padding;
};

class AtlasAligned : public ::testing::TestWithParam<AlignedCase> {};

TEST_P(AtlasAligned, BlockInputsThatRoundUpToAWholeLeafArePlaced) {
  AtlasLayout layout;
  ASSERT_TRUE(LayoutAtlas(GetParam().inputs, 1024, GetParam().padding, layout));
  ASSERT_EQ(layout.placements.size(), GetParam().inputs.size());
  // An atlas that fell back to uncompressed would not exercise the aligned cuts this test is
  // about.
  EXPECT_NE(layout.compressedMode, kAtlasUncompressed);
  // Gap and alignment must hold together: after a 4-pixel input at x 0 with padding 1, a neighbour
  // on its right cannot start at 4, so the next allowed start is 8.
  EXPECT_TRUE(Disjoint(layout, GetParam().padding));
  for (const AtlasPlacement& p : layout.placements) {
    EXPECT_EQ(p.x % 4, 0);
    EXPECT_EQ(p.y % 4, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, AtlasAligned,
    ::testing::Values(AlignedCase{"OneOfFivePixels", {{5, 5, 1, true}}, 0},
                      AlignedCase{"OddSizesMixed", {{5, 5, 1, true}, {9, 6, 2, true}, {13, 1, 1, true}, {2, 2, 1, true}}, 0},
                      AlignedCase{"FourPixelsWithAOnePixelGap", {{4, 4, 1, true}, {4, 4, 1, true}, {8, 4, 1, true}}, 1},
                      AlignedCase{"ManySquaresWithAOnePixelGap", std::vector<AtlasInput>(40, AtlasInput{64, 64, 1, true}), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AtlasLayout, ShrunkInputsAreMarkedScaled) {
  AtlasLayout layout;
  // Each square fits by itself, but together they need 640000 pixels against the 65536 of the
  // largest atlas.
  ASSERT_TRUE(LayoutAtlas(Squares(64, 100), 256, 0, layout));
  EXPECT_TRUE(layout.scaled);
  EXPECT_LT(layout.placements[0].width, 100);
  EXPECT_TRUE(Disjoint(layout, 0));
}

TEST(AtlasLayout, SizesWithoutPixelsAreRefused) {
  AtlasLayout layout;
  // One input without pixels refuses the whole call, although the first input is valid.
  EXPECT_FALSE(LayoutAtlas({{64, 64, 0, true}, {0, 10, 0, true}}, 512, 0, layout));
  EXPECT_FALSE(LayoutAtlas({{-5, 10, 0, true}}, 512, 0, layout));
  EXPECT_TRUE(layout.placements.empty());
}

TEST(AtlasLayout, APaddingWiderThanTheLargestAtlasFailsAfterTheShrinkRounds) {
  AtlasLayout layout;
  // The squares alone would fit in 64 x 64. The gap of 1000 is what cannot, and shrinking the
  // inputs does not shorten it.
  EXPECT_FALSE(LayoutAtlas(Squares(3, 16), 64, 1000, layout));
  EXPECT_TRUE(layout.placements.empty());
}

TEST(AtlasLayout, AMaximumBelowTheSmallestAtlasStillPacksTinyInputs) {
  AtlasLayout layout;
  // The smallest atlas size wins over a maximum of 0, and four squares of 4 fill 8 x 8 exactly.
  ASSERT_TRUE(LayoutAtlas(Squares(4, 4), 0, 0, layout));
  EXPECT_EQ(layout.width, 8);
  EXPECT_EQ(layout.height, 8);
  EXPECT_TRUE(Disjoint(layout, 0));
}

TEST(AtlasNodeTree, ADeepTreeIsFreedWithoutRecursion) {
  // The root lives on the stack, so FreeTree has to release its descendants and leave the root
  // itself in place with its child links cleared.
  AtlasNode root{{nullptr, nullptr}, 0, 0, 100000, 100000, 0};
  // Each one-pixel insert cuts the remaining space further, which drives the tree deep. Freeing it
  // with one call per level could exhaust the stack.
  for (int32_t i = 0; i < 10000; ++i) ASSERT_NE(root.Insert(1, 1, 0, false), nullptr);
  root.FreeTree();
  EXPECT_EQ(root.child[0], nullptr);
}

}  // namespace
}  // namespace orrery::texture_atlas_layout_tests
