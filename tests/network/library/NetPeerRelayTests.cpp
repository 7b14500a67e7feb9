/*
 * Connects a client peer to a server peer through a UDP relay, so that the relay can disturb,
 * record or cut off the traffic between them. The client is given the relay's port instead of the
 * server's, and from then on addresses the server by that port. Each test starts both peers first,
 * because the relay needs the server's port, and then polls the collectors until the expected
 * notice or message has come or a time bound runs out. The tests check ordered delivery under
 * faults, the absence of the password from the recorded datagrams, and the loss notice on both
 * sides after silence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"
#include "network/standins/UdpRelay.h"

namespace orrery::net::net_peer_relay_tests {
namespace {

using testing::Collector;
using testing::kLoopback;
using testing::Settle;
using testing::StartLoopback;
using testing::UdpRelay;
using testing::WaitFor;

// Compares char with uint8_t, so where char is signed a needle byte from 0x80 up never matches;
// needles must be plain ASCII, as the passwords here are.
bool Contains(const std::vector<uint8_t>& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(NetPeerRelay, ReliableMessagesSurviveDropsDuplicatesAndReordering) {
  NetPeer server, client;
  Collector serverSeen(server), clientSeen(client);
  ASSERT_TRUE(StartLoopback(server, 2, 1));
  ASSERT_TRUE(StartLoopback(client, 1, 0));
  UdpRelay relay(server.OwnAddress().port, UdpRelay::Faults{5, 5, 10, 7});
  ASSERT_TRUE(relay.Ok());
  ASSERT_TRUE(client.Connect("127.0.0.1", relay.Port(), nullptr, 0));
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen}, [&] { return clientSeen.Has(kNoticeConnectionAccepted); }, 10000));
  const NetAddress serverAddress{kLoopback, relay.Port()};
  constexpr uint32_t kCount = 10000;
  for (uint32_t i = 0; i < kCount; ++i) {
    // The counter goes out high byte first: i = 258 gives 200, 0, 0, 1, 2.
    const uint8_t message[] = {200, static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                               static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    ASSERT_TRUE(client.Send(message, sizeof message, 1, kReliableOrdered, 0, serverAddress, false));
  }
  // Counts by first byte because the server's collector also holds its own notices, such as the
  // one for the new connection.
  auto dataCount = [&] {
    size_t n = 0;
    for (const NetPacket& p : serverSeen.packets) n += p.data[0] == 200;
    return n;
  };
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return dataCount() >= kCount; }, 60000)) << dataCount();
  uint32_t expected = 0;
  for (const NetPacket& packet : serverSeen.packets) {
    if (packet.data[0] != 200) continue;
    const auto& d = packet.data;
    const uint32_t n = (uint32_t{d[1]} << 24) | (uint32_t{d[2]} << 16) | (uint32_t{d[3]} << 8) | d[4];
    // One comparison covers loss, duplicates and reordering: a message missing, repeated or early
    // makes n differ from the running count.
    ASSERT_EQ(n, expected);
    ++expected;
  }
  EXPECT_EQ(expected, kCount);
  // Without a dropped datagram the run would have shown nothing about recovery from loss.
  EXPECT_GT(relay.DroppedCount(), 0u);
}

TEST(NetPeerRelay, ThePasswordCrossesTheWireInNoDatagram) {
  const std::string password = "correct horse battery staple";
  // The second password is the right one plus one letter, so a comparison that stopped at the
  // right one's length would wrongly accept it.
  for (const std::string& given : {password, std::string("correct horse battery stapler")}) {
    NetPeer server, client;
    Collector serverSeen(server), clientSeen(client);
    ASSERT_TRUE(StartLoopback(server, 2, 1));
    server.SetIncomingPassword(password.data(), password.size());
    ASSERT_TRUE(StartLoopback(client, 1, 0));
    UdpRelay relay(server.OwnAddress().port, UdpRelay::Faults{});
    ASSERT_TRUE(relay.Ok());
    ASSERT_TRUE(client.Connect("127.0.0.1", relay.Port(), given.data(), given.size()));
    ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen}, [&] { return !clientSeen.packets.empty(); }, 10000));
    EXPECT_EQ(clientSeen.packets[0].data[0],
              given == password ? kNoticeConnectionAccepted : kNoticeInvalidPassword);
    const auto datagrams = relay.Seen();
    // Keeps the loop below from passing merely because the relay recorded nothing.
    EXPECT_GE(datagrams.size(), 4u);
    for (const auto& datagram : datagrams) {
      EXPECT_FALSE(Contains(datagram, password));
      EXPECT_FALSE(Contains(datagram, given));
    }
  }
}

TEST(NetPeerRelay, APeerThatGoesSilentIsLostAfterTheTimeOut) {
  NetPeer server, client;
  Collector serverSeen(server), clientSeen(client);
  ASSERT_TRUE(StartLoopback(server, 2, 1, 1000));
  ASSERT_TRUE(StartLoopback(client, 1, 0, 1000));
  UdpRelay relay(server.OwnAddress().port, UdpRelay::Faults{});
  ASSERT_TRUE(client.Connect("127.0.0.1", relay.Port(), nullptr, 0));
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen}, [&] { return clientSeen.Has(kNoticeConnectionAccepted); }, 5000));
  // Both peers keep running but no longer hear each other, so neither can announce its leaving and
  // each has to notice the silence itself.
  relay.SetForwarding(false);
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen},
                      [&] { return serverSeen.Has(kNoticeConnectionLost) && clientSeen.Has(kNoticeConnectionLost); },
                      8000));
  EXPECT_FALSE(serverSeen.Has(kNoticeDisconnected));
}

}  // namespace
}  // namespace orrery::net::net_peer_relay_tests
