/*
 * Checks the running CRC-32 against known values and shows that it can be computed in pieces:
 * start from all ones, update, then finish once.
 */
#include <gtest/gtest.h>

#include "core/archive/Crc32.h"

namespace orrery::crc32_tests {
namespace {

TEST(Crc32, KnownValues) {
  const char digits[] = "123456789";
  EXPECT_EQ(Crc32Finish(Crc32Update(0xFFFFFFFFu, digits, 9)), 0xCBF43926u);
  const char fox[] = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(Crc32Finish(Crc32Update(0xFFFFFFFFu, fox, sizeof(fox) - 1)), 0x414FA339u);
  // With no input the start value is only inverted, so all ones become zero.
  EXPECT_EQ(Crc32Finish(Crc32Update(0xFFFFFFFFu, "", 0)), 0u);
}

TEST(Crc32, PiecesGiveTheSameValueAsTheWhole) {
  const char text[] = "object-store files carry field layouts";
  const size_t length = sizeof(text) - 1;
  const uint32_t whole = Crc32Update(0xFFFFFFFFu, text, length);
  // Compares unfinished values, since only those can be continued; both ends of the loop give an
  // empty piece.
  for (size_t split = 0; split <= length; ++split) {
    const uint32_t first = Crc32Update(0xFFFFFFFFu, text, split);
    EXPECT_EQ(Crc32Update(first, text + split, length - split), whole) << split;
  }
}

TEST(Crc32, ZeroLengthKeepsTheRunningValue) {
  EXPECT_EQ(Crc32Update(0x12345678u, nullptr, 0), 0x12345678u);
}

}  // namespace
}  // namespace orrery::crc32_tests
