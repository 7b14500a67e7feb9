// The session's messages: the acceptance byte for byte, the proxy request
// bit by bit, and the readers' refusals of malformed input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/NetworkConstants.h"
#include "network/peer/PeerMessages.h"

namespace orrery::net::peer_messages_tests {
namespace {

// Compares message writers and readers with byte sequences put together by hand, so that a mistake
// shared by a writer and its reader cannot cancel out. BitsAt and PushU32 inspect or build such
// bytes without NetBitStream, while Bytes copies out what a stream holds. Two tables feed
// parameterized tests, one with malformed acceptances and one with packets whose id sits in
// different places. The remaining tests cover the proxy, relay, hello and removal messages.
std::vector<uint8_t> Bytes(const NetBitStream& stream) {
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.ByteCount());
}

// Bits read straight from the bytes (most significant bit first), without
// the bit stream.
uint64_t BitsAt(const std::vector<uint8_t>& bytes, size_t first, size_t count) {
  uint64_t value = 0;
  // Bit i lies in byte i / 8 at shift 7 - i % 8: for i = 9 that is byte 1, shift 6. The result
  // holds 64 bits, so a larger count would push the first ones out.
  for (size_t i = first; i < first + count; ++i) value = (value << 1) | ((bytes[i / 8] >> (7 - i % 8)) & 1u);
  return value;
}

void PushU32(std::vector<uint8_t>& out, uint32_t v) {
  // Sends the high byte first, so 50 becomes 0, 0, 0, 50. The shift is a signed int because the
  // loop ends when it falls from 0 to -8.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

TEST(PeerMessages, TheAcceptanceIsLaidOutWordByWord) {
  AcceptanceMessage message;
  message.serverPlayerId = 0;
  message.newPlayerId = 7;
  message.blockSize = 50;
  message.blocks = {3, 4};
  NetBitStream stream;
  WriteAcceptance(stream, message);
  std::vector<uint8_t> expected = {129};
  // In order: the leading 1, server id 0, new player id 7, block size 50, block count 2 and the
  // two blocks; with the id byte that makes 29 bytes.
  for (uint32_t word : {1u, 0u, 7u, 50u, 2u, 3u, 4u}) PushU32(expected, word);
  EXPECT_EQ(Bytes(stream), expected);
  AcceptanceMessage read;
  ASSERT_TRUE(ReadAcceptance(expected.data(), expected.size(), read));
  EXPECT_EQ(read.newPlayerId, 7);
  EXPECT_EQ(read.blockSize, 50);
  EXPECT_EQ(read.blocks, (std::vector<int32_t>{3, 4}));
}

struct BadAcceptance {
  const char* name;
  std::vector<uint32_t> words;  // after the id byte
  size_t cut = 0;               // bytes cut off the end
};

class PeerMessagesBadAcceptance : public ::testing::TestWithParam<BadAcceptance> {};

TEST_P(PeerMessagesBadAcceptance, IsRefused) {
  std::vector<uint8_t> bytes = {129};
  for (uint32_t word : GetParam().words) PushU32(bytes, word);
  bytes.resize(bytes.size() - GetParam().cut);
  AcceptanceMessage read;
  // 99 differs from the player id 1 in the rows, so finding it again shows that a refused message
  // did not overwrite this field.
  read.newPlayerId = 99;
  EXPECT_FALSE(ReadAcceptance(bytes.data(), bytes.size(), read));
  EXPECT_EQ(read.newPlayerId, 99);
}

// The rows depart from a well-formed {1, 0, 1, 50, 1, 1}. 0x20000001 is 2^29 + 1, past the highest
// id; 0xFFFFFFFF as a block is -1 in int32_t, and as a count it would wrap in 32 bits if
// multiplied by four. TrailingBytes announces one block but carries two words, and ShortHeader
// loses the last of its 21 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerMessagesBadAcceptance,
    ::testing::Values(BadAcceptance{"FirstWordNotOne", {2, 0, 1, 50, 1, 1}},
                      BadAcceptance{"BlockSizeZero", {1, 0, 1, 0, 1, 1}},
                      BadAcceptance{"BlockSizeBeyondTheIdRange", {1, 0, 1, 0x20000001u, 0}},
                      BadAcceptance{"CountBeyondTheBytes", {1, 0, 1, 50, 3, 1, 2}},
                      BadAcceptance{"CountHuge", {1, 0, 1, 50, 0xFFFFFFFFu, 1}},
                      BadAcceptance{"CountBeyondTheMaximum", {1, 0, 1, 50, kMaxAcceptanceBlocks + 1}},
                      BadAcceptance{"NegativeBlock", {1, 0, 1, 50, 1, 0xFFFFFFFFu}},
                      // 10737418 * 50 + 49 = 536870949 > 2^29 - 1
                      BadAcceptance{"BlockLeavesTheIdRange", {1, 0, 1, 50, 1, 10737418}},
                      BadAcceptance{"TrailingBytes", {1, 0, 1, 50, 1, 1, 5}},
                      BadAcceptance{"ShortHeader", {1, 0, 1, 50, 0}, 1}),
    [](const ::testing::TestParamInfo<BadAcceptance>& info) { return std::string(info.param.name); });

TEST(PeerMessages, TheLastBlockInsideTheIdRangeIsTaken) {
  // 10737417 * 50 + 49 = 536870899 <= 2^29 - 1.
  std::vector<uint8_t> bytes = {129};
  for (uint32_t word : {1u, 0u, 1u, 50u, 1u, 10737417u}) PushU32(bytes, word);
  AcceptanceMessage read;
  EXPECT_TRUE(ReadAcceptance(bytes.data(), bytes.size(), read));
}

TEST(PeerMessages, TheProxyRequestCarriesNoPasswordAtItsBitOffsets) {
  NetBitStream stream;
  const NetAddress server{0xC0A80105u, 25000};
  WriteProxyConnect(stream, server, true);
  const std::vector<uint8_t> bytes = Bytes(stream);
  // 122 bits in all: id, leading word, address with port, two flags and a final word. The flags
  // push that word off the byte boundary, to bit 90, which is why the test reads bits and not
  // bytes.
  EXPECT_EQ(stream.BitCount(), 8u + 32 + 48 + 1 + 1 + 32);
  EXPECT_EQ(BitsAt(bytes, 0, 8), 132u);
  EXPECT_EQ(BitsAt(bytes, 8, 32), 1u);
  // The address travels with its bits inverted. The complement is taken on 32 bits before
  // widening; on a uint64_t the upper half would be ones and could not match.
  EXPECT_EQ(BitsAt(bytes, 40, 32), uint64_t{~0xC0A80105u});
  EXPECT_EQ(BitsAt(bytes, 72, 16), 25000u);
  EXPECT_EQ(BitsAt(bytes, 88, 1), 0u);  // password present: never
  EXPECT_EQ(BitsAt(bytes, 89, 1), 1u);  // NAT enabled
  EXPECT_EQ(BitsAt(bytes, 90, 32), 1u);
  ProxyConnectMessage read;
  ASSERT_TRUE(ReadProxyConnect(bytes.data(), bytes.size(), read));
  EXPECT_EQ(read.server, server);
  EXPECT_FALSE(read.passwordPresent);
  EXPECT_TRUE(read.natEnabled);
}

TEST(PeerMessages, AProxyRequestWithAPasswordIsReadWithinItsBytes) {
  NetBitStream stream;
  // Written field by field because WriteProxyConnect takes no password; the length and the bytes
  // come between the two flags.
  stream.WriteBits(132, 8);
  stream.WriteBits(1, 32);
  WriteMessageAddress(stream, NetAddress{0x7F000001u, 7});
  stream.Write1();
  stream.WriteBits(3, 32);
  stream.WriteBytes("abc", 3);
  stream.Write0();
  stream.WriteBits(1, 32);
  std::vector<uint8_t> bytes = Bytes(stream);
  ProxyConnectMessage read;
  ASSERT_TRUE(ReadProxyConnect(bytes.data(), bytes.size(), read));
  EXPECT_EQ(read.password, "abc");
  // A length beyond the bytes that remain.
  NetBitStream lying;
  lying.WriteBits(132, 8);
  lying.WriteBits(1, 32);
  WriteMessageAddress(lying, NetAddress{0x7F000001u, 7});
  lying.Write1();
  // The stream ends right after this length, so not one password byte is left to read.
  lying.WriteBits(0x7FFFFFFFu, 32);
  bytes = Bytes(lying);
  EXPECT_FALSE(ReadProxyConnect(bytes.data(), bytes.size(), read));
}

struct IdCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint8_t id;
};

class PeerMessagesPacketId : public ::testing::TestWithParam<IdCase> {};

TEST_P(PeerMessagesPacketId, IsTakenFromTheRightByte) {
  EXPECT_EQ(PacketId(GetParam().bytes.data(), GetParam().bytes.size()), GetParam().id);
}

// Id 27 is followed by eight time bytes, so the real id sits at index 9. Nine bytes end before it
// and the result is 27 itself; ten bytes reach it and give 127.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerMessagesPacketId,
    ::testing::Values(IdCase{"Empty", {}, 0}, IdCase{"Plain", {131, 0, 0, 0, 1}, 131},
                      IdCase{"TimestampedNineBytes", {27, 1, 2, 3, 4, 5, 6, 7, 8}, 27},
                      IdCase{"TimestampedTenBytes", {27, 1, 2, 3, 4, 5, 6, 7, 8, 127}, 127}),
    [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

TEST(PeerMessages, ARelayedPacketNamesItsSenderAndItsInnerId) {
  const NetAddress player{0x0A000002u, 4242};
  const uint8_t hello[] = {131, 0, 0, 0, 1};
  std::vector<uint8_t> wrapped = WrapRelayed(135, player, hello, sizeof hello);
  // One id byte, four of address, two of port and the five of the hello make 12, so the inner
  // packet starts at 7.
  ASSERT_EQ(wrapped.size(), 12u);
  RelayedPacket read;
  ASSERT_TRUE(ReadRelayedPacket(wrapped.data(), wrapped.size(), read));
  EXPECT_EQ(read.sender, player);
  EXPECT_EQ(read.innerOffset, 7u);
  EXPECT_EQ(read.innerId, 131);
  std::vector<uint8_t> timed = {27, 0, 0, 0, 0, 0, 0, 0, 1, 128, 5};
  wrapped = WrapRelayed(135, player, timed.data(), timed.size());
  ASSERT_TRUE(ReadRelayedPacket(wrapped.data(), wrapped.size(), read));
  EXPECT_EQ(read.innerId, 128);  // byte 16
  // Seven bytes hold the wrapper alone, with no inner id to read.
  EXPECT_FALSE(ReadRelayedPacket(wrapped.data(), 7, read));
}

TEST(PeerMessages, TheProxyReplyAndTheOtherShortMessagesReadBack) {
  NetBitStream stream;
  WriteProxyReply(stream, 5, 31000);
  std::vector<uint8_t> bytes = Bytes(stream);
  // 31000 is 0x7918, sent high byte first.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{136, 0, 0, 0, 5, 0x79, 0x18}));
  uint32_t value = 0;
  uint16_t port = 0;
  ASSERT_TRUE(ReadProxyReply(bytes.data(), bytes.size(), value, port));
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(port, 31000);
  // Six bytes cut the port in half.
  EXPECT_FALSE(ReadProxyReply(bytes.data(), 6, value, port));
  stream.Reset();
  WriteHello(stream);
  bytes = Bytes(stream);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{131, 0, 0, 0, 1}));
  EXPECT_TRUE(ReadHello(bytes.data(), bytes.size()));
  bytes[4] = 2;
  EXPECT_FALSE(ReadHello(bytes.data(), bytes.size()));
  stream.Reset();
  RemoveBufferedCallsMessage removal;
  removal.playerId = -1;
  removal.groupMask = 0x10;
  WriteRemoveBufferedCalls(stream, removal);
  bytes = Bytes(stream);
  RemoveBufferedCallsMessage readRemoval;
  ASSERT_TRUE(ReadRemoveBufferedCalls(bytes.data(), bytes.size(), readRemoval));
  EXPECT_EQ(readRemoval.playerId, -1);
  EXPECT_EQ(readRemoval.groupMask, 0x10u);
  EXPECT_TRUE(readRemoval.id.IsEmpty());
}

}  // namespace
}  // namespace orrery::net::peer_messages_tests
