// Random GUIDs and their 32-digit text.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/text/GuidText.h"

namespace orrery::guid_text_tests {
namespace {

struct HexCase {
  const char* name;
  Guid guid;
  const char* text;
};

class GuidHexTexts : public ::testing::TestWithParam<HexCase> {};

// The words appear in array order, each padded to eight lowercase digits, so 0x0000000A ends the
// text as 0000000a.
TEST_P(GuidHexTexts, WriteEachWordFromItsTopNibble) {
  EXPECT_EQ(GuidToHexText(GetParam().guid).View(), GetParam().text);
}

// The case name becomes part of the test's name, so googletest needs it to be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Words, GuidHexTexts,
    ::testing::Values(HexCase{"OneZeroZeroAllOnes", {{1u, 0u, 0u, 0xFFFFFFFFu}}, "00000001" "0000000000000000" "ffffffff"},
                      HexCase{"Nibbles", {{0x01234567u, 0x89ABCDEFu, 0xF0E1D2C3u, 0x0000000Au}},
                              "0123456789abcdeff0e1d2c30000000a"}),
    [](const auto& info) { return info.param.name; });

TEST(NewGuid, DrawsDistinctWordsFromTheRandomSource) {
  std::set<std::string> seen;
  int32_t setBits = 0;
  for (int i = 0; i < 256; ++i) {
    const Guid guid = NewGuid();
    // Four 32-bit words per GUID over 256 rounds give 32768 bits, about 16384 of them expected to
    // be set.
    for (uint32_t word : guid.words) setBits += __builtin_popcount(word);
    seen.insert(std::string(GuidToHexText(guid).View()));
  }
  // The set drops repeats, so a size below 256 means that two draws gave the same text.
  EXPECT_EQ(seen.size(), 256u);
  // 256 x 128 random bits: half set, far inside six standard deviations (543).
  EXPECT_NEAR(setBits, 256 * 64, 543);
}

}  // namespace
}  // namespace orrery::guid_text_tests
