/*
 * Runs SwapBytesInPlace over the same four bytes with different element sizes and counts, and
 * compares the whole buffer, so bytes beyond the swapped elements are checked too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/archive/SwapBytesInPlace.h"

namespace swap_bytes_in_place_tests {

using namespace orrery;

namespace {

struct SwapCase {
  const char* name;
  int32_t elementSize;
  int32_t count;
  std::vector<uint8_t> expected;
};

class SwapBytesInPlaceTest : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SwapBytesInPlaceTest, ReversesEachElementOrLeavesTheBytes) {
  std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04};
  SwapBytesInPlace(bytes.data(), GetParam().elementSize, GetParam().count);
  EXPECT_EQ(bytes, GetParam().expected);
}

// Sizes 2 and 4 reverse each element; sizes 1 and 8 and counts of zero or less leave the buffer
// alone. TwoBytesOnce swaps 01 02 and must not touch 03 04.
const SwapCase kCases[] = {
    {"FourBytesOnce", 4, 1, {0x04, 0x03, 0x02, 0x01}},
    {"TwoBytesTwice", 2, 2, {0x02, 0x01, 0x04, 0x03}},
    {"TwoBytesOnce", 2, 1, {0x02, 0x01, 0x03, 0x04}},
    {"EightByteElements", 8, 1, {0x01, 0x02, 0x03, 0x04}},
    {"OneByteElements", 1, 4, {0x01, 0x02, 0x03, 0x04}},
    {"CountZero", 4, 0, {0x01, 0x02, 0x03, 0x04}},
    {"CountNegative", 2, -3, {0x01, 0x02, 0x03, 0x04}},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SwapBytesInPlaceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace swap_bytes_in_place_tests
