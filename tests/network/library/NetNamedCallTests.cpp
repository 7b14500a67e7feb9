/*
 * Checks the byte layout of named calls and the path of a call from one peer to a handler on
 * another. The first tests write messages, compare them with byte lists built by hand and read
 * them back, and a table of damaged messages must be refused by the reader. The last test connects
 * two peers over loopback: the call arrives at the server as an ordinary packet, and the test
 * passes that packet to HandleCallPacket, which finds the handler by name and runs it.
 */
#include "network/library/NetNamedCall.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"

namespace orrery::net::net_named_call_tests {
namespace {

using testing::Collector;
using testing::kLoopback;
using testing::LoopbackAt;
using testing::StartLoopback;
using testing::WaitFor;

TEST(NetNamedCall, RelayHeaderFormIsWrittenByteForByte) {
  // Nine bits need (9 + 7) / 8 = 2 bytes, so both bytes are expected in the message although only
  // one bit of the second counts.
  const uint8_t arguments[] = {0xA5, 0x80};  // 9 bits
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(WriteRelayedNamedCall(bytes, 133, NetAddress{0xC0A80114u, 25000}, "Go", arguments, 9, false, 0));
  // Only the four address bytes are inverted (0xC0 becomes 0x3F). The port, the name length and
  // the bit count stay plain, high byte first.
  const std::vector<uint8_t> expected = {
      133,                     // header id
      0x3F, 0x57, 0xFE, 0xEB,  // 192.168.1.20, every bit inverted
      0x61, 0xA8,              // port 25000 big-endian
      11,                      // the call
      0x00, 0x02, 'G', 'o',    // name
      0x00, 0x00, 0x00, 0x09,  // bit count
      0xA5, 0x80};
  EXPECT_EQ(bytes, expected);
  NetAddress back;
  // The address begins after the one-byte header id and takes six bytes, four of address and two
  // of port. Reading it back has to undo the inversion.
  ASSERT_TRUE(ReadMessageAddress(bytes.data() + 1, 6, back));
  EXPECT_EQ(back, (NetAddress{0xC0A80114u, 25000}));
}

TEST(NetNamedCall, TimestampedCallStartsWith27AndEightTimeBytes) {
  std::vector<uint8_t> bytes;
  // Null arguments go with a bit count of 0, and the message then ends after the four bytes of
  // that count. The eight time bytes all differ, so a wrong byte order would show.
  ASSERT_TRUE(WriteNamedCall(bytes, "t", nullptr, 0, true, 0x0102030405060708ull));
  const std::vector<uint8_t> expected = {27, 1, 2, 3, 4, 5, 6, 7, 8, 11, 0, 1, 't', 0, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
  NamedCallFrame frame;
  // A null result means the message was read; a refusal gives a non-null result.
  ASSERT_EQ(ReadNamedCall(bytes.data(), bytes.size(), frame), nullptr);
  EXPECT_TRUE(frame.hasTimestamp);
  EXPECT_EQ(frame.timestampMs, 0x0102030405060708ull);
  EXPECT_EQ(frame.name, "t");
  EXPECT_EQ(frame.argumentBits, 0u);
}

struct BadFrame {
  const char* name;
  std::vector<uint8_t> bytes;
};
// Googletest finds this overload through the argument's namespace and prints the name instead of
// the raw bytes of the struct.
void PrintTo(const BadFrame& c, std::ostream* os) { *os << c.name; }

class NetNamedCallRefusals : public ::testing::TestWithParam<BadFrame> {};

// A refusal must leave the caller's frame as it was. A reader that stored the name before it found
// a bad bit count would lose "kept" and fail here.
TEST_P(NetNamedCallRefusals, ReaderRefusesBeforeTakingAnything) {
  NamedCallFrame frame;
  frame.name = "kept";
  EXPECT_NE(ReadNamedCall(GetParam().bytes.data(), GetParam().bytes.size(), frame), nullptr);
  EXPECT_EQ(frame.name, "kept");
}

// The lengths are chosen to lie: NameTooLong declares 0x0100 = 256 characters, NameBeyondEnd
// declares 9 with 2 present, and BitsBeyondBytes declares 17 bits, which need three bytes, with
// two present. With HugeBitCount, rounding up in 32 bits would wrap: 0xFFFFFFFF + 7 becomes 6,
// which is 0 bytes and would seem to fit.
INSTANTIATE_TEST_SUITE_P(
    Table, NetNamedCallRefusals,
    ::testing::Values(BadFrame{"Empty", {}}, BadFrame{"OtherId", {12, 0, 1, 'a', 0, 0, 0, 0}},
                      BadFrame{"NoNameLength", {11, 0}}, BadFrame{"EmptyName", {11, 0, 0, 0, 0, 0, 0}},
                      BadFrame{"NameTooLong", {11, 0x01, 0x00, 'a'}},
                      BadFrame{"NameBeyondEnd", {11, 0x00, 0x09, 'a', 'b'}},
                      BadFrame{"NoBitCount", {11, 0, 1, 'a', 0, 0}},
                      BadFrame{"BitsBeyondBytes", {11, 0, 1, 'a', 0, 0, 0, 17, 0xFF, 0xFF}},
                      BadFrame{"HugeBitCount", {11, 0, 1, 'a', 0xFF, 0xFF, 0xFF, 0xFF}},
                      BadFrame{"TimestampWithoutCall", {27, 0, 0, 0, 0, 0, 0, 0, 0, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetNamedCall, AHandlerGetsTheDataBitsSenderTimeAndName) {
  NetPeer server, client;
  Collector serverSeen(server), clientSeen(client);
  ASSERT_TRUE(StartLoopback(server, 2, 1));
  ASSERT_TRUE(StartLoopback(client, 1, 0));
  ASSERT_TRUE(client.Connect("127.0.0.1", server.OwnAddress().port, nullptr, 0));
  // Both ends: the accepting side hears of the connection before the
  // connecting side has finished its handshake, and a send before then is
  // refused.
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen}, [&] {
    return serverSeen.Has(kNoticeNewIncomingConnection) && clientSeen.Has(kNoticeConnectionAccepted);
  }, 5000));
  // Dropping the connection notice makes packets[0] and packets[1] below the two calls, in the
  // order they were sent.
  serverSeen.packets.clear();

  struct Got {
    std::vector<uint8_t> data;
    size_t bits = 0;
    NetAddress sender;
    uint64_t time = 0;
    std::string name;
    int calls = 0;
  } got;
  ASSERT_TRUE(server.RegisterCall("SetColour", [&](const uint8_t* data, size_t bits, const NetAddress& sender,
                                                   uint64_t time, const std::string& name) {
    // Rounds the bit count up to whole bytes: 19 bits give (19 + 7) / 8 = 3 bytes.
    got.data.assign(data, data + (bits + 7) / 8);
    got.bits = bits;
    got.sender = sender;
    got.time = time;
    got.name = name;
    ++got.calls;
  }));
  NetBitStream arguments;
  arguments.WriteBits(0x5, 3);
  // With the three bits before it this makes 19 bits, so the 16-bit value does not start on a byte
  // boundary and the last byte is only partly used.
  arguments.WriteBits(0xBEEF, 16);
  const uint64_t before = NetTimeMs();
  // The last argument asks for a timestamp, which is why this packet starts with kNoticeTimestamp.
  // The second call goes without one.
  ASSERT_TRUE(client.Call("SetColour", arguments, 1, kReliableOrdered, 0, LoopbackAt(server), false, true));
  NetBitStream none;
  ASSERT_TRUE(client.Call("NobodyListens", none, 1, kReliableOrdered, 0, LoopbackAt(server), false, false));
  // A call to an unregistered name still arrives as a packet; it is refused when HandleCallPacket
  // looks for its handler.
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return serverSeen.packets.size() >= 2; }, 5000));
  const NetPacket& call = serverSeen.packets[0];
  ASSERT_EQ(call.data[0], kNoticeTimestamp);
  EXPECT_EQ(server.HandleCallPacket(call.data.data(), call.data.size(), call.sender), nullptr);
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.name, "SetColour");
  EXPECT_EQ(got.bits, 19u);
  EXPECT_EQ(got.data, std::vector<uint8_t>(arguments.Data(), arguments.Data() + arguments.ByteCount()));
  EXPECT_EQ(got.sender, LoopbackAt(client));
  EXPECT_GE(got.time + 5, before);  // in this side's clock (one process: one clock, small offset)
  EXPECT_LE(got.time, NetTimeMs() + 5);
  const NetPacket& unknown = serverSeen.packets[1];
  const char* error = server.HandleCallPacket(unknown.data.data(), unknown.data.size(), unknown.sender);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error).find("no handler"), std::string::npos);
  EXPECT_EQ(got.calls, 1);
  // Registration refuses the lengths 0 and 256, the same two that the EmptyName and NameTooLong
  // messages declare.
  EXPECT_FALSE(server.RegisterCall("", [](const uint8_t*, size_t, const NetAddress&, uint64_t, const std::string&) {}));
  EXPECT_FALSE(server.RegisterCall(std::string(256, 'n'),
                                   [](const uint8_t*, size_t, const NetAddress&, uint64_t, const std::string&) {}));
}

}  // namespace
}  // namespace orrery::net::net_named_call_tests
