/*
 * Pins down the exact bit layout and the failure behaviour of the bit stream. Values are written
 * from the top bit of each byte downwards, often after a few leading bits so that they straddle
 * byte borders, then compared as raw bytes and read back. Other tests cover reads past the end,
 * the separate read and write positions, owned against borrowed memory, byte swapping and
 * length-prefixed text. Refused reads must leave both the target and the read position alone.
 */
#include "network/library/NetBitStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "network/NetworkConstants.h"

namespace orrery::net::net_bit_stream_tests {
namespace {

// Includes the last, partly filled byte, whose unused low bits are expected to be zero: 9 bits
// come back as two bytes.
std::vector<uint8_t> Bytes(const NetBitStream& stream) {
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.ByteCount());
}

TEST(NetBitStream, SingleBitsFillEachByteFromItsTop) {
  NetBitStream stream;
  // The first eight bits, 1011 0001, make 0xB1; the ninth opens a second byte as 0x80.
  for (bool bit : {true, false, true, true, false, false, false, true, true}) stream.WriteBit(bit);
  EXPECT_EQ(stream.BitCount(), 9u);
  EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{0xB1, 0x80}));
  bool bit = false;
  for (bool expected : {true, false, true, true, false, false, false, true, true}) {
    ASSERT_TRUE(stream.ReadBit(bit));
    EXPECT_EQ(bit, expected);
  }
  // Set to true first, so that a failed read which stored false would be noticed.
  bit = true;
  EXPECT_FALSE(stream.ReadBit(bit));
  EXPECT_TRUE(bit);
}

// Only the low bitCount bits of value are meant to reach the stream; bytes is the whole stream,
// padded with zero bits at the end.
struct BitsCase {
  const char* name;
  uint32_t value;
  uint32_t bitCount;
  std::vector<uint8_t> bytes;  // after a leading 1 bit
};

// Parameterised tests print the case by its name.
void PrintTo(const BitsCase& c, std::ostream* os) { *os << c.name; }

class NetBitStreamBits : public ::testing::TestWithParam<BitsCase> {};

// Each value follows one 1 bit, so its bits start at an odd offset.
TEST_P(NetBitStreamBits, RightAlignedValuesAfterOneBit) {
  const BitsCase& c = GetParam();
  NetBitStream stream;
  stream.Write1();
  stream.WriteBits(c.value, c.bitCount);
  EXPECT_EQ(stream.BitCount(), 1u + c.bitCount);
  EXPECT_EQ(Bytes(stream), c.bytes);
  bool bit = false;
  uint32_t value = 0;
  ASSERT_TRUE(stream.ReadBit(bit));
  ASSERT_TRUE(stream.ReadBits(value, c.bitCount));
  // Shifting a 32-bit value by 32 is undefined, so the full width gets its own mask. For 7 bits
  // the mask is 0x7F, and 0xFFFFFF85 reads back as 5.
  const uint32_t mask = c.bitCount == 32 ? 0xFFFFFFFFu : ((1u << c.bitCount) - 1u);
  EXPECT_EQ(value, c.value & mask);
}

// The widths cover less than a byte, several bytes and the full word. ThirtyTwo needs a fifth
// byte: the leading 1 pushes the last bit of 0xDEADBEEF out into 0x80.
INSTANTIATE_TEST_SUITE_P(
    Table, NetBitStreamBits,
    ::testing::Values(BitsCase{"One", 1, 1, {0xC0}},
                      BitsCase{"SevenOfHighJunk", 0xFFFFFF85u, 7, {0x85}},  // 1 0000101
                      BitsCase{"Fourteen", 0x2ABC, 14, {0xD5, 0x78}},        // 1 10101010111100
                      BitsCase{"TwentyNine", 0x1234567, 29, {0x84, 0x8D, 0x15, 0x9C}},
                      BitsCase{"ThirtyTwo", 0xDEADBEEFu, 32, {0xEF, 0x56, 0xDF, 0x77, 0x80}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetBitStream, BytesAtAnOddBitOffsetAndReadBack) {
  NetBitStream stream;
  stream.WriteBits(0b101, 3);
  const uint8_t data[] = {0xFF, 0x00, 0x5A};
  // With three bits already used, each source byte is split: its top five bits finish one stream
  // byte and its low three start the next. The 27 bits take four bytes, the last ending in five
  // zero bits.
  stream.WriteBytes(data, 3);
  // 101 11111111 00000000 01011010
  EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{0xBF, 0xE0, 0x0B, 0x40}));
  uint32_t head = 0;
  ASSERT_TRUE(stream.ReadBits(head, 3));
  uint8_t back[3] = {};
  ASSERT_TRUE(stream.ReadBytes(back, 3));
  EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(data, data + 3));
}

TEST(NetBitStream, ReadsPastTheEndAnswerFalseAndLeaveTheTarget) {
  const uint8_t data[] = {0x12, 0x34};
  NetBitStream stream(data, 2, false);
  uint32_t value = 77;
  EXPECT_FALSE(stream.ReadBits(value, 17));
  EXPECT_EQ(value, 77u);
  uint8_t bytes[3] = {9, 9, 9};
  EXPECT_FALSE(stream.ReadBytes(bytes, 3));
  EXPECT_EQ(bytes[0], 9);
  EXPECT_EQ(stream.ReadPosition(), 0u);
  // A refused skip must not move the position either. After the four bits skipped next, exactly 12
  // of the 16 remain, which gives 0x234 and then an empty stream.
  EXPECT_FALSE(stream.SkipBits(17));
  EXPECT_TRUE(stream.SkipBits(4));
  ASSERT_TRUE(stream.ReadBits(value, 12));
  EXPECT_EQ(value, 0x234u);
  EXPECT_FALSE(stream.ReadBits(value, 1));
  EXPECT_EQ(value, 0x234u);
}

TEST(NetBitStream, RewindAndResetMoveThePositions) {
  NetBitStream stream;
  stream.WriteBits(0xAB, 8);
  uint32_t value = 0;
  ASSERT_TRUE(stream.ReadBits(value, 8));
  // Rewind moves only the read position, so the same eight bits can be read again; Reset below
  // also drops what was written.
  stream.Rewind();
  EXPECT_EQ(stream.ReadPosition(), 0u);
  ASSERT_TRUE(stream.ReadBits(value, 8));
  EXPECT_EQ(value, 0xABu);
  stream.Reset();
  EXPECT_EQ(stream.BitCount(), 0u);
  EXPECT_FALSE(stream.ReadBits(value, 1));
  // Writing after a reset must not mix with old contents: 11 merged into the leftover 0xAB would
  // give 0xEB instead of 0xC0.
  stream.WriteBits(0x3, 2);
  EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{0xC0}));
}

TEST(NetBitStream, CopyingStreamOwnsItsBytesAndAViewReadsTheCallers) {
  uint8_t data[] = {0x80, 0x01};
  NetBitStream copy(data, 2, true);
  NetBitStream view(data, 2, false);
  // Changing the caller's array after construction tells the two apart: the copy still reads 0x80,
  // while the view sees 0x40.
  data[0] = 0x40;
  uint32_t value = 0;
  ASSERT_TRUE(copy.ReadBits(value, 8));
  EXPECT_EQ(value, 0x80u);
  ASSERT_TRUE(view.ReadBits(value, 8));
  EXPECT_EQ(value, 0x40u);
  EXPECT_FALSE(copy.IsView());
  EXPECT_TRUE(view.IsView());
  // Writing appends behind the 16 bits given at construction, although only eight of them have
  // been read so far.
  copy.Write1();
  EXPECT_EQ(copy.BitCount(), 17u);
  // A copy of a view owns its bytes.
  NetBitStream copied(view);
  data[0] = 0;
  EXPECT_FALSE(copied.IsView());
  EXPECT_EQ(copied.Data()[0], 0x40);
}

TEST(NetBitStream, ByteReversalAndHostOrder) {
  uint8_t four[] = {0x01, 0x02, 0x03, 0x04};
  ReverseBytes(four, 4);
  EXPECT_EQ(std::vector<uint8_t>(four, four + 4), (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
  uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ReverseBytes(eight, 8);
  EXPECT_EQ(std::vector<uint8_t>(eight, eight + 8), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  // This host is little-endian, so the swapping path is the one that runs.
  EXPECT_FALSE(IsNetworkOrderHost());
  const uint32_t word = 0x11223344u;
  uint8_t raw[4];
  std::memcpy(raw, &word, 4);
  // On a little-endian host the copied word lies in memory as 44 33 22 11, so reversing it yields
  // network order.
  if (!IsNetworkOrderHost()) ReverseBytes(raw, 4);
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

// The expected text differs from the input only where the writer has to shorten it.
struct TextCase {
  const char* name;
  std::string text;
  std::string expected;
};

// Parameterised tests print the case by its name.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class NetBitStreamText : public ::testing::TestWithParam<TextCase> {};

TEST_P(NetBitStreamText, RoundTripsWithinTheLimit) {
  const TextCase& c = GetParam();
  NetBitStream stream;
  stream.Write1();  // texts need not start on a byte
  stream.WriteText(c.text);
  // One leading bit, a 16-bit length and eight bits per byte kept, so the empty text takes 17
  // bits. The length counts bytes, not characters.
  EXPECT_EQ(stream.BitCount(), 1u + 16u + 8u * c.expected.size());
  bool bit = false;
  ASSERT_TRUE(stream.ReadBit(bit));
  // The filler makes the Empty row meaningful, since reading an empty text must still overwrite
  // the target.
  std::string back = "untouched";
  ASSERT_TRUE(stream.ReadText(back));
  EXPECT_EQ(back, c.expected);
  EXPECT_EQ(stream.BitsLeft(), 0u);
}

// In CutAtCharacter the input is 4097 bytes long. Cutting at 4096 would keep the first half of the
// last character, so the whole character goes and 4095 bytes remain.
INSTANTIATE_TEST_SUITE_P(
    Table, NetBitStreamText,
    ::testing::Values(TextCase{"Empty", "", ""}, TextCase{"Limit", std::string(4096, 'a'), std::string(4096, 'a')},
                      TextCase{"LongerIsCut", std::string(5000, 'b'), std::string(4096, 'b')},
                      TextCase{"Utf8", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"},
                      // A two-byte character straddling the limit is not split.
                      TextCase{"CutAtCharacter", std::string(4095, 'c') + "\xC3\xBC",
                               std::string(4095, 'c')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetBitStream, TextReaderRefusesLengthsBeyondTheLimitOrTheBytesLeft) {
  const uint8_t tooLong[] = {0x10, 0x01, 'a'};  // 4097
  const uint8_t beyondEnd[] = {0x00, 0x03, 'a', 'b'};
  // The pair stores each array as a pointer, so the size has to travel beside it. The second array
  // announces three bytes but holds two.
  for (const auto& [data, size] : {std::pair{tooLong, sizeof tooLong}, std::pair{beyondEnd, sizeof beyondEnd}}) {
    NetBitStream stream(data, size, false);
    std::string text = "kept";
    EXPECT_FALSE(stream.ReadText(text));
    EXPECT_EQ(text, "kept");
    // The length field has to be read before it can be refused, so the reader must go back to
    // where it started.
    EXPECT_EQ(stream.ReadPosition(), 0u);
  }
}

}  // namespace
}  // namespace orrery::net::net_bit_stream_tests
