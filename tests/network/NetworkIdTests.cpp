/*
 * Checks the wire form, equality and text of network ids, and the allocator that hands out id
 * numbers in blocks. The wire cases write an id, compare it with bits worked out by hand, and read
 * it back from the same stream. The allocator cases give it blocks, take ids from the front of its
 * free ranges, and ask how many more blocks it needs and who owns a number. Both halves share one
 * limit: an allocated number has to fit in 29 bits.
 */
#include "network/NetworkId.h"

#include <gtest/gtest.h>

#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "network/library/NetBitStream.h"

namespace orrery::network_id_tests {
namespace {

// Reads each byte from its highest bit down, so bit 9 is byte 1 shifted right by 6. Stopping at
// BitCount keeps padding in the last byte out of the text.
std::string Bits(const net::NetBitStream& stream) {
  std::string bits;
  for (size_t i = 0; i < stream.BitCount(); ++i) bits += (stream.Data()[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return bits;
}

// A row with written false expects Write to refuse the id and add no bits at all.
struct WireCase {
  const char* name;
  NetworkId id;
  bool written;
  const char* bits;  // hand-computed, writing order
};

// Parameterised tests print the case by its name.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class NetworkIdWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(NetworkIdWire, WritesTheFormBitForBitAndReadsItBack) {
  const WireCase& c = GetParam();
  net::NetBitStream stream;
  EXPECT_EQ(c.id.Write(stream), c.written);
  EXPECT_EQ(Bits(stream), c.bits);
  if (!c.written) return;
  // Starting from nonzero words shows that Read sets all three, including those that should become
  // 0.
  NetworkId back{9, 9, 9};
  ASSERT_TRUE(back.Read(stream));
  EXPECT_EQ(back, c.id);
  EXPECT_EQ(stream.BitsLeft(), 0u);
}

// Each written form fills 16 or 32 bits. A short scene id is 2 + 4 + 10 and a long one 3 + 15 +
// 14; a short allocated id is 2 + 14 and a long one 3 + 29. Prefix 16 no longer fits four bits and
// so forces the long form. The empty id travels as allocated number 0.
INSTANTIATE_TEST_SUITE_P(
    Table, NetworkIdWire,
    ::testing::Values(
        WireCase{"SceneShortLimit", {15, 1023, 1}, true, "00" "1111" "1111111111"},
        WireCase{"SceneLongPrefix16", {16, 1, 1}, true, "100" "000000000010000" "00000000000001"},
        WireCase{"SceneLongLimit", {0x7FFF, 0x3FFF, 1}, true, "100" "111111111111111" "11111111111111"},
        WireCase{"SceneOutOfRange", {0x8000, 1, 1}, false, ""},
        WireCase{"AllocatedShortLimit", {0, 0x3FFF, 0}, true, "01" "11111111111111"},
        WireCase{"AllocatedLong", {0, 0x4000, 0}, true, "101" "00000000000000100000000000000"},
        WireCase{"AllocatedLongLimit", {0, 0x1FFFFFFF, 0}, true, "101" "11111111111111111111111111111"},
        WireCase{"AllocatedOutOfRange", {0, 0x20000000, 0}, false, ""},
        WireCase{"Empty", {0, 0, 0}, true, "01" "00000000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkId, ReadingFifteenBitsFailsAndLeavesTheIdEmpty) {
  net::NetBitStream stream;
  // Fifteen bits are one fewer than the shortest form needs.
  stream.WriteBits(0x7FFF, 15);
  NetworkId id{3, 4, 1};
  EXPECT_FALSE(id.Read(stream));
  EXPECT_TRUE(id.IsEmpty());
}

TEST(NetworkId, TheSixtyFourBitMarkerAndAShortLongFormFail) {
  // 11 ...: the 64-bit marker, which no writer of ours writes.
  net::NetBitStream marker;
  marker.WriteBits(0xC0000000u, 32);
  NetworkId id{3, 4, 1};
  EXPECT_FALSE(id.Read(marker));
  EXPECT_TRUE(id.IsEmpty());
  // 10 and only 14 more bits: the 32-bit form cut short.
  net::NetBitStream shortLong;
  shortLong.WriteBits(0x8000, 16);
  EXPECT_FALSE(id.Read(shortLong));
  EXPECT_TRUE(id.IsEmpty());
}

// The unequal pairs differ in one word at a time: the third, then the first, then the second.
TEST(NetworkId, EqualityOverAllThreeWordsAndTheMakers) {
  EXPECT_EQ(MakeSceneId(5), (NetworkId{0, 5, 1}));
  EXPECT_EQ(MakeAllocatedId(5), (NetworkId{0, 5, 0}));
  EXPECT_NE(MakeSceneId(5), MakeAllocatedId(5));
  EXPECT_NE((NetworkId{1, 5, 1}), (NetworkId{2, 5, 1}));
  EXPECT_NE((NetworkId{1, 5, 1}), (NetworkId{1, 6, 1}));
  EXPECT_TRUE(NetworkId{}.IsEmpty());
}

TEST(NetworkId, TextForms) {
  EXPECT_EQ((NetworkId{3, 17, 1}).ToText(), "scene id 17 (prefix 3)");
  EXPECT_EQ(MakeAllocatedId(150).ToText(), "allocated id 150");
}

TEST(ViewIdAllocator, BlockZeroNeverHandsOutZeroAndBlockThreeCoversItsNumbers) {
  ViewIdAllocator allocator;
  allocator.AddLocalBlock(0);
  // With the default block size of 50, block 0 would start at 0, but number 0 with no prefix or
  // scene mark is the empty id, so only 49 ids come out.
  for (uint32_t n = 1; n <= 49; ++n) EXPECT_EQ(allocator.TakeId(), MakeAllocatedId(n));
  EXPECT_TRUE(allocator.FreeRanges().empty());
  allocator.AddLocalBlock(3);
  for (uint32_t n = 150; n <= 199; ++n) EXPECT_EQ(allocator.TakeId(), MakeAllocatedId(n));
  EXPECT_TRUE(allocator.TakeId().IsEmpty());  // out of ids: the empty id
}

TEST(ViewIdAllocator, TakesIdsInRangeOrderAcrossBlocks) {
  ViewIdAllocator allocator;
  // With two ids to a block, block 5 holds 10 and 11 and block 1 holds 2 and 3. Ids come out in
  // the order the blocks were added, not in numeric order.
  allocator.Reset(2, 0, 0, 7);
  allocator.AddOwnBlock(5);
  allocator.AddOwnBlock(1);
  std::vector<uint32_t> taken;
  for (int i = 0; i < 4; ++i) taken.push_back(allocator.TakeId().number);
  EXPECT_EQ(taken, (std::vector<uint32_t>{10, 11, 2, 3}));
}

TEST(ViewIdAllocator, BlocksNeededForThirtyFreeIsTwo) {
  ViewIdAllocator allocator;
  allocator.Reset(50, 100, 0, -1);
  allocator.AddOwnBlock(0);
  // Taking 20 of 50 leaves 30 free against a minimum of 100. One more block gives 80, two give
  // 130.
  for (int i = 0; i < 20; ++i) allocator.TakeId();
  EXPECT_EQ(allocator.BlocksNeeded(), 2);
}

TEST(ViewIdAllocator, BlocksNeededAgreesWithABruteForceCount) {
  std::mt19937 random(1234);
  for (int trial = 0; trial < 500; ++trial) {
    // The size is at least 1, which also guarantees that the counting loop below ends.
    const int32_t blockSize = 1 + static_cast<int32_t>(random() % 60);
    const int32_t minimumFree = static_cast<int32_t>(random() % 400);
    ViewIdAllocator allocator;
    allocator.Reset(blockSize, minimumFree, 0, -1);
    const int blocks = static_cast<int>(random() % 4);
    for (int b = 0; b < blocks; ++b) allocator.AddOwnBlock(b);
    // Never takes more than the blocks hold, since an empty result would throw off the free count.
    const int takes = blocks == 0 ? 0 : static_cast<int>(random() % (blocks * blockSize + 1));
    for (int t = 0; t < takes; ++t) allocator.TakeId();
    allocator.SetPendingBlocks(static_cast<int32_t>(random() % 3));
    // Blocks already requested count as free, so they are not asked for twice.
    int64_t free = static_cast<int64_t>(blocks) * blockSize - takes + int64_t{allocator.PendingBlocks()} * blockSize;
    int32_t needed = 0;
    while (free < minimumFree) {
      free += blockSize;
      ++needed;
    }
    EXPECT_EQ(allocator.BlocksNeeded(), needed) << "trial " << trial;
  }
}

TEST(ViewIdAllocator, OwnerOnTheServerAndOnAClient) {
  ViewIdAllocator server;
  server.Reset(50, 100, 0, 0);
  EXPECT_EQ(server.NewBlock(0), 0);
  EXPECT_EQ(server.NewBlock(4), 1);
  EXPECT_EQ(server.OwnerOf(MakeAllocatedId(10)), 0);
  EXPECT_EQ(server.OwnerOf(MakeAllocatedId(60)), 4);
  // Number 100 falls in block 2, which has not been handed out, so the server knows no owner.
  EXPECT_EQ(server.OwnerOf(MakeAllocatedId(100)), -1);
  // Number 60 as an allocated id belongs to 4, but a scene id belongs to the server whatever its
  // number.
  EXPECT_EQ(server.OwnerOf(MakeSceneId(60)), 0);

  ViewIdAllocator client;
  client.Reset(50, 100, 9, 4);
  client.AddOwnBlock(1);
  EXPECT_EQ(client.OwnerOf(MakeAllocatedId(60)), 4);
  // A client knows only its own blocks and attributes all other numbers to the server, here 9.
  EXPECT_EQ(client.OwnerOf(MakeAllocatedId(10)), 9);
  EXPECT_EQ(client.OwnerOf(MakeSceneId(60)), 9);
}

TEST(ViewIdAllocator, NeverHandsOutABlockBeyondTheIdRange) {
  ViewIdAllocator allocator;
  // Blocks this large put 0 to 0x0FFFFFFF in block 0 and end block 1 at 0x1FFFFFFF, the last
  // number that fits 29 bits.
  allocator.Reset(0x10000000, 0, 0, 0);
  EXPECT_EQ(allocator.NewBlock(1), 0);
  EXPECT_EQ(allocator.NewBlock(1), 1);
  EXPECT_EQ(allocator.NewBlock(1), -1);  // numbers 0x20000000.. cannot be written
  allocator.AddOwnBlock(2);
  // Block 2 is refused even when added directly. The two blocks issued above went to connection 1,
  // so they add nothing to this allocator's own ranges.
  EXPECT_TRUE(allocator.FreeRanges().empty());
}

}  // namespace
}  // namespace orrery::network_id_tests
