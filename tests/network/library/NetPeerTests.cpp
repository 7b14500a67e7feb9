/*
 * Drives the peer's public interface between peers in one process on 127.0.0.1. Most tests build
 * on a fixture that starts a server and a client, waits for the handshake on both sides and
 * empties the collectors, so that what a test then finds there comes from its own actions.
 * Messages are sent on one peer and awaited by polling the collectors, which gather each peer's
 * packets and notices. The remaining tests use a single peer to check passwords, the security
 * switch and starting and stopping. The last group closes or restarts one side and connects again.
 */
#include "network/library/NetPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "network/library/NetNotices.h"
#include "network/library/PeerTestSupport.h"

namespace orrery::net::net_peer_tests {
namespace {

using testing::Collector;
using testing::kLoopback;
using testing::LoopbackAt;
using testing::Settle;
using testing::StartLoopback;
using testing::WaitFor;

// An upper bound on waiting, not a delay: a wait ends as soon as its condition holds.
constexpr uint32_t kConnectBoundMs = 5000;

// A server and a client on 127.0.0.1, connected and handshaken.
class ConnectedPair : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so tests may rely on the connection
  // being up. The server has room for the fixture's client and one more, which the tests with a
  // second client need.
  void SetUp() override {
    ASSERT_TRUE(StartLoopback(server, 4, 2));
    ASSERT_TRUE(StartLoopback(client, 1, 0));
    ASSERT_TRUE(client.Connect("127.0.0.1", server.OwnAddress().port, nullptr, 0));
    ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen},
                        [&] {
                          return clientSeen.Has(kNoticeConnectionAccepted) &&
                                 serverSeen.Has(kNoticeNewIncomingConnection);
                        },
                        kConnectBoundMs));
    serverAddress = LoopbackAt(server);
    clientAddress = LoopbackAt(client);
    // The handshake notices are removed so that tests can read packets[0] as their first message
    // and compare packet counts exactly.
    serverSeen.packets.clear();
    clientSeen.packets.clear();
  }

  NetPeer server;
  NetPeer client;
  // Each collector is bound to its peer, so the peers have to be declared first.
  Collector serverSeen{server};
  Collector clientSeen{client};
  NetAddress serverAddress;
  NetAddress clientAddress;
};

TEST_F(ConnectedPair, BothSidesKnowTheOthersIdAndTheirOwnSeenAddress) {
  EXPECT_TRUE(client.IsConnected(serverAddress));
  EXPECT_TRUE(server.IsConnected(clientAddress));
  EXPECT_EQ(client.UniqueIdOf(serverAddress), server.OwnUniqueId());
  EXPECT_EQ(server.UniqueIdOf(clientAddress), client.OwnUniqueId());
  EXPECT_NE(server.OwnUniqueId(), client.OwnUniqueId());
  // With no relay or address translation between them, the address each side is seen under is
  // simply its own loopback address.
  EXPECT_EQ(client.ExternalAddress(serverAddress), clientAddress);
  EXPECT_EQ(server.ExternalAddress(clientAddress), serverAddress);
  EXPECT_EQ(client.NumberOfConnections(), 1);
  EXPECT_EQ(server.NumberOfConnections(), 1);
  EXPECT_EQ(server.MaximumPeers(), 4);
  EXPECT_EQ(client.MaximumPeers(), 1);
  EXPECT_EQ(server.OwnAddress().ip, kLoopback);
  EXPECT_NE(server.OwnAddress().port, 0);
  // Nothing is connected at port 1, which shows the answers for an unknown address: false for the
  // connection, -1 for the ping.
  EXPECT_FALSE(client.IsConnected(NetAddress{kLoopback, 1}));
  EXPECT_EQ(client.PingTime(NetAddress{kLoopback, 1}), -1);
}

TEST_F(ConnectedPair, PingTimeAgreesWithARoundTripTheTestMeasures) {
  // The test's own round trip: a message and its echo.
  std::vector<int64_t> trips;
  for (int i = 0; i < 20; ++i) {
    const uint8_t ping[] = {200, static_cast<uint8_t>(i)};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Send(ping, 2, 1, kReliableOrdered, 0, serverAddress, false));
    // The server does not echo by itself: the test waits for the message and then sends the same
    // bytes back.
    ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return !serverSeen.packets.empty(); }, 2000));
    // Emptied in each round, or the next wait would be satisfied at once by the previous message
    // and measure nothing.
    serverSeen.packets.clear();
    ASSERT_TRUE(server.Send(ping, 2, 1, kReliableOrdered, 0, clientAddress, false));
    ASSERT_TRUE(WaitFor({&clientSeen}, [&] { return !clientSeen.packets.empty(); }, 2000));
    clientSeen.packets.clear();
    trips.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }
  const int32_t ping = client.PingTime(serverAddress);
  // -1 is the answer for an address without a connection, so this also shows that the ping is
  // known.
  EXPECT_GE(ping, 0);
  // ENet smooths its measure and services every few milliseconds; on
  // loopback both are small. The tolerance covers the service interval and
  // a loaded machine.
  int64_t longest = 0;
  for (int64_t t : trips) longest = std::max(longest, t);
  // Compared with the longest trip, not the average. Trips are cut to whole milliseconds and may
  // all be 0 on loopback, which leaves the 50 ms as the real limit.
  EXPECT_LE(ping, longest + 50) << "ENet's round trip " << ping << " ms";
}

TEST_F(ConnectedPair, TenThousandReliableMessagesArriveCompleteAndInOrder) {
  constexpr uint32_t kCount = 10000;
  for (uint32_t i = 0; i < kCount; ++i) {
    // The index follows the id byte, high byte first, so 9999 travels as 0, 0, 39, 15 and is
    // rebuilt below as 39 * 256 + 15.
    const uint8_t message[] = {200, static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                               static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    ASSERT_TRUE(client.Send(message, sizeof message, 1, kReliableOrdered, 0, serverAddress, false));
  }
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return serverSeen.packets.size() >= kCount; }, 30000));
  // The wait accepts more than the expected number; this catches any extra message that has
  // already arrived.
  ASSERT_EQ(serverSeen.packets.size(), kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    const auto& d = serverSeen.packets[i].data;
    ASSERT_EQ(d.size(), 5u);
    const uint32_t n = (uint32_t{d[1]} << 24) | (uint32_t{d[2]} << 16) | (uint32_t{d[3]} << 8) | d[4];
    ASSERT_EQ(n, i);
    EXPECT_EQ(serverSeen.packets[i].sender, clientAddress);
    EXPECT_EQ(serverSeen.packets[i].senderId, client.OwnUniqueId());
  }
}

TEST_F(ConnectedPair, SequencedMessagesNeverArriveOutOfOrder) {
  constexpr uint32_t kCount = 2000;
  for (uint32_t i = 0; i < kCount; ++i) {
    // Two bytes are enough for the index: the highest, 1999, is sent as 7 and 207.
    const uint8_t message[] = {200, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    ASSERT_TRUE(client.Send(message, sizeof message, 1, kUnreliableSequenced, 0, serverAddress, false));
  }
  // Unreliable messages may be lost, so their number cannot be waited for. A reliable message sent
  // last marks the end instead.
  const uint8_t last[] = {201};
  ASSERT_TRUE(client.Send(last, 1, 1, kReliableOrdered, 0, serverAddress, false));
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return serverSeen.Has(201); }, 10000));
  int previous = -1;
  for (const NetPacket& packet : serverSeen.packets) {
    if (packet.data[0] != 200) continue;
    const int n = (packet.data[1] << 8) | packet.data[2];
    // Gaps are allowed, steps back are not; the strict comparison also rejects a duplicate.
    // Starting from -1 lets index 0 pass.
    EXPECT_GT(n, previous);
    previous = n;
  }
  // At least one message must have arrived, or the loop above would have checked nothing.
  EXPECT_GE(previous, 0);
}

TEST_F(ConnectedPair, AMebibyteMessageArrivesWhole) {
  std::vector<uint8_t> big(1024 * 1024);
  // The product alone repeats every 256 bytes; the shifted index changes the pattern every 512, so
  // swapped or repeated blocks show. Byte 0 gets 0, while byte 512, where the product's low byte
  // is 0 again, gets 1.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
  // The first byte serves as the message id and must not be a notice id, since such packets are
  // dropped on arrival.
  big[0] = 200;
  ASSERT_TRUE(client.Send(big.data(), big.size(), 1, kReliableOrdered, 0, serverAddress, false));
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return !serverSeen.packets.empty(); }, 20000));
  ASSERT_EQ(serverSeen.packets.size(), 1u);
  EXPECT_EQ(serverSeen.packets[0].data, big);
  // The length is given in bits: 1048576 bytes make 8388608.
  EXPECT_EQ(serverSeen.packets[0].bitLength, big.size() * 8);
}

TEST_F(ConnectedPair, BroadcastReachesEveryConnectionButTheExcludedOne) {
  NetPeer second;
  Collector secondSeen(second);
  ASSERT_TRUE(StartLoopback(second, 1, 0));
  ASSERT_TRUE(second.Connect("127.0.0.1", serverAddress.port, nullptr, 0));
  ASSERT_TRUE(WaitFor({&secondSeen, &serverSeen}, [&] { return secondSeen.Has(kNoticeConnectionAccepted); },
                      kConnectBoundMs));
  const uint8_t message[] = {202};
  // With the last argument true the address names the connection to leave out. The unassigned
  // address leaves out none, so this message goes to both clients and the next one only to the
  // first.
  ASSERT_TRUE(server.Send(message, 1, 1, kReliableOrdered, 0, NetAddress::Unassigned(), true));
  ASSERT_TRUE(server.Send(message, 1, 1, kReliableOrdered, 0, LoopbackAt(second), true));
  ASSERT_TRUE(WaitFor({&clientSeen, &secondSeen},
                      [&] { return clientSeen.packets.size() >= 2 && secondSeen.Has(202); }, 5000));
  // A message wrongly sent to the excluded client might come late, so the test waits a little
  // longer before counting.
  Settle({&clientSeen, &secondSeen}, 200);
  EXPECT_EQ(clientSeen.FirstBytes(), (std::vector<uint8_t>{202, 202}));
  size_t secondCount = 0;
  // The second client's collector was never emptied and still holds its acceptance notice, so
  // messages are counted by id.
  for (const NetPacket& packet : secondSeen.packets) secondCount += packet.data[0] == 202;
  EXPECT_EQ(secondCount, 1u);
}

// The byte counters count the program's messages only: nothing for the
// handshake (nor ENet's pings and acknowledgements while the pair waits),
// each message's bytes once per connection it went to, and on arrival what
// the other side sent.
TEST_F(ConnectedPair, ProgramByteCountersCountTheMessagesOnly) {
  Settle({&serverSeen, &clientSeen}, 300);
  EXPECT_EQ(client.ProgramBytesSent(), 0u);
  EXPECT_EQ(client.ProgramBytesReceived(), 0u);
  EXPECT_EQ(server.ProgramBytesSent(), 0u);
  EXPECT_EQ(server.ProgramBytesReceived(), 0u);
  // The size is a round 100 bytes including the id, which makes the expected counts easy to read.
  std::vector<uint8_t> message(100, 7);
  message[0] = 204;
  ASSERT_TRUE(client.Send(message.data(), message.size(), 1, kReliableOrdered, 0, serverAddress, false));
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return serverSeen.Has(204); }, 5000));
  EXPECT_EQ(client.ProgramBytesSent(), 100u);
  EXPECT_EQ(server.ProgramBytesReceived(), 100u);
  // A broadcast to two connections counts twice on the sender.
  NetPeer second;
  Collector secondSeen(second);
  ASSERT_TRUE(StartLoopback(second, 1, 0));
  ASSERT_TRUE(second.Connect("127.0.0.1", serverAddress.port, nullptr, 0));
  ASSERT_TRUE(WaitFor({&secondSeen, &serverSeen}, [&] { return secondSeen.Has(kNoticeConnectionAccepted); },
                      kConnectBoundMs));
  message[0] = 205;
  // Only the first 40 bytes of the buffer go out. Two connections make 2 * 40 = 80 on the server,
  // while each client counts 40.
  ASSERT_TRUE(server.Send(message.data(), 40, 1, kReliableOrdered, 0, NetAddress::Unassigned(), true));
  ASSERT_TRUE(WaitFor({&clientSeen, &secondSeen}, [&] { return clientSeen.Has(205) && secondSeen.Has(205); }, 5000));
  EXPECT_EQ(server.ProgramBytesSent(), 80u);
  EXPECT_EQ(client.ProgramBytesReceived(), 40u);
  EXPECT_EQ(second.ProgramBytesReceived(), 40u);
  // While no message goes, nothing more is counted.
  Settle({&serverSeen, &clientSeen, &secondSeen}, 300);
  EXPECT_EQ(server.ProgramBytesSent(), 80u);
  EXPECT_EQ(server.ProgramBytesReceived(), 100u);
  EXPECT_EQ(client.ProgramBytesSent(), 100u);
}

// A peer's packet starting with one of the layer's notice ids (directly or
// after a timestamp) is dropped, so it cannot pass for the layer's notice.
TEST_F(ConnectedPair, PacketsPosingAsNoticesAreDropped) {
  // The last entry hides the notice id behind a timestamp: one byte for the timestamp notice,
  // eight for the time, and then the id at index 9.
  const std::vector<std::vector<uint8_t>> posing = {
      {kNoticeConnectionAccepted}, {kNoticeNewIncomingConnection}, {kNoticePong, 1, 2}, {kNoticeUnused74, 1},
      {kNoticeTimestamp, 0, 0, 0, 0, 0, 0, 0, 1, kNoticeNewIncomingConnection, 5}};
  for (const auto& bytes : posing) {
    ASSERT_TRUE(client.Send(bytes.data(), bytes.size(), 1, kReliableOrdered, 0, serverAddress, false));
  }
  // Sent last with the same ordered delivery, so once it has arrived the packets before it have
  // already been dealt with and none can still follow.
  const uint8_t after[] = {203};
  ASSERT_TRUE(client.Send(after, 1, 1, kReliableOrdered, 0, serverAddress, false));
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return serverSeen.Has(203); }, 5000));
  EXPECT_EQ(serverSeen.FirstBytes(), (std::vector<uint8_t>{203}));
}

TEST_F(ConnectedPair, ATimestampArrivesInTheReceiversClock) {
  // The offset is read before sending because the tolerance below is derived from it.
  int64_t offset = 99;
  ASSERT_TRUE(server.ClockOffsetMs(clientAddress, offset));
  const uint64_t now = NetTimeMs();
  std::vector<uint8_t> message = {kNoticeTimestamp};
  // Writes the time high byte first: i = 7 shifts by 56 bits, i = 0 by none. With the notice byte
  // before it and the id after it the message is ten bytes long.
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<uint8_t>(now >> (8 * i)));
  message.push_back(204);
  ASSERT_TRUE(client.Send(message.data(), message.size(), 1, kReliableOrdered, 0, serverAddress, false));
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return !serverSeen.packets.empty(); }, 5000));
  const uint64_t arrived = NetTimeMs();
  const auto& d = serverSeen.packets[0].data;
  ASSERT_EQ(d.size(), 10u);
  EXPECT_EQ(d[9], 204);
  uint64_t stamp = 0;
  // The layer rewrites the stamp in place, so the bytes are read from the same positions, 1 to 8,
  // and the id stays at 9.
  for (int i = 1; i <= 8; ++i) stamp = (stamp << 8) | d[static_cast<size_t>(i)];
  // One process, one clock: the converted stamp lies between the send and
  // the arrival, give or take the offset's rounding (half a round trip).
  const uint64_t tolerance = static_cast<uint64_t>(std::abs(offset)) + 5;
  EXPECT_LE(stamp, arrived + tolerance);
  // The tolerance is added on the left rather than taken from now: the values are unsigned, and
  // early in the clock's life the subtraction could wrap to a huge number.
  EXPECT_GE(stamp + tolerance, now);
}

TEST(NetPeer, IncomingPasswordIsSetClearedAndReadBackWhole) {
  NetPeer peer;
  // A zero byte in the middle and no terminator at the end: the password is defined by its length,
  // and code that treated it as a C string would keep only the first letter.
  const char password[] = {'a', '\0', 'b', '\x7F'};
  peer.SetIncomingPassword(password, sizeof password);
  EXPECT_EQ(peer.GetIncomingPassword(), std::string(password, sizeof password));
  // A length of zero clears the password.
  peer.SetIncomingPassword("", 0);
  EXPECT_EQ(peer.GetIncomingPassword(), "");
}

TEST(NetPeer, SecurityIsSwitchedBeforeStartUpOnly) {
  NetPeer peer;
  EXPECT_TRUE(peer.EnableSecurity());
  ASSERT_TRUE(StartLoopback(peer, 2, 0));
  // Once the peer is started both calls are refused, so the choice holds for as long as it runs.
  EXPECT_FALSE(peer.EnableSecurity());
  EXPECT_FALSE(peer.DisableSecurity());
}

TEST(NetPeer, StartupAndShutdownAnswerIsActive) {
  NetPeer peer;
  EXPECT_FALSE(peer.IsActive());
  ASSERT_TRUE(StartLoopback(peer, 2, 0));
  EXPECT_TRUE(peer.IsActive());
  // No resolver is installed in this program unless a test installs one:
  // the name is not looked up anywhere.
  EXPECT_FALSE(peer.Connect("localhost", 1, nullptr, 0));
  peer.Shutdown(50);
  EXPECT_FALSE(peer.IsActive());
  EXPECT_FALSE(peer.Connect("127.0.0.1", 1, nullptr, 0));
  ASSERT_TRUE(StartLoopback(peer, 2, 0));  // a peer starts again after shutdown
  EXPECT_TRUE(peer.IsActive());
}

}  // namespace
}  // namespace orrery::net::net_peer_tests

namespace orrery::net::net_peer_tests {
namespace {

// The side that was closed may connect again at once: the server's end of
// the old connection is gone, and the new attempt is a new connection.
TEST_F(ConnectedPair, AClientClosedByTheServerConnectsAgainAtOnce) {
  server.CloseConnection(clientAddress, true);
  // The client has to hear of the closing first, so that its next attempt starts from a finished
  // connection.
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen}, [&] { return clientSeen.Has(kNoticeDisconnected); },
                      kConnectBoundMs));
  // Emptied before connecting, so that the notices checked below belong to the new attempt.
  clientSeen.packets.clear();
  serverSeen.packets.clear();
  ASSERT_TRUE(client.Connect("127.0.0.1", server.OwnAddress().port, nullptr, 0));
  // Waits for either outcome, so a refused attempt ends the wait at once instead of using up the
  // whole 15 seconds; the two checks afterwards tell which it was.
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen},
                      [&] { return clientSeen.Has(kNoticeConnectionAccepted) || clientSeen.Has(kNoticeConnectionFailed); },
                      kConnectBoundMs * 3));
  EXPECT_TRUE(clientSeen.Has(kNoticeConnectionAccepted));
  EXPECT_FALSE(clientSeen.Has(kNoticeConnectionFailed));
}

// And the side that closed may connect back to the one it just left.
TEST_F(ConnectedPair, AClientThatClosedConnectsAgainAtOnce) {
  client.CloseConnection(serverAddress, true);
  // This time the server is the side that must hear of the closing, so the wait looks at its
  // collector.
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen}, [&] { return serverSeen.Has(kNoticeDisconnected); },
                      kConnectBoundMs));
  clientSeen.packets.clear();
  serverSeen.packets.clear();
  ASSERT_TRUE(client.Connect("127.0.0.1", server.OwnAddress().port, nullptr, 0));
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen},
                      [&] { return clientSeen.Has(kNoticeConnectionAccepted) || clientSeen.Has(kNoticeConnectionFailed); },
                      kConnectBoundMs * 3));
  EXPECT_TRUE(clientSeen.Has(kNoticeConnectionAccepted));
  EXPECT_FALSE(clientSeen.Has(kNoticeConnectionFailed));
}

// A server that shut down and started again on its port takes the client
// that heard it go, connecting straight back.
TEST_F(ConnectedPair, AClientConnectsStraightBackToAServerThatRestarted) {
  // Read while the server is still running, because the restart has to use the same port for the
  // client's connect to reach it.
  const uint16_t port = server.OwnAddress().port;
  server.Shutdown(200);
  ASSERT_TRUE(WaitFor({&clientSeen}, [&] { return clientSeen.Has(kNoticeDisconnected); }, kConnectBoundMs));
  // The descriptor is filled in by hand because the server must come back on a given port, and the
  // StartLoopback helper is not passed one.
  NetSocketDescriptor socket;
  socket.host = "127.0.0.1";
  socket.port = port;
  ASSERT_TRUE(server.Startup(4, 5, socket));
  // Set again after the restart, with the same limit of 2 that the fixture gave the server.
  server.SetMaximumIncomingConnections(2);
  clientSeen.packets.clear();
  ASSERT_TRUE(client.Connect("127.0.0.1", port, nullptr, 0));
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen},
                      [&] { return clientSeen.Has(kNoticeConnectionAccepted) || clientSeen.Has(kNoticeConnectionFailed); },
                      kConnectBoundMs * 3));
  EXPECT_TRUE(clientSeen.Has(kNoticeConnectionAccepted));
  EXPECT_FALSE(clientSeen.Has(kNoticeConnectionFailed));
}

// The same when the server is back before the client has heard it go.
TEST_F(ConnectedPair, AClientConnectsStraightBackToAServerThatRestartedAtOnce) {
  const uint16_t port = server.OwnAddress().port;
  server.Shutdown(200);
  NetSocketDescriptor socket;
  socket.host = "127.0.0.1";
  socket.port = port;
  // Here the server is listening again before the test waits for the client's disconnect notice,
  // so that notice must still come through although a new server already holds the port.
  ASSERT_TRUE(server.Startup(4, 5, socket));
  server.SetMaximumIncomingConnections(2);
  // Even with the server back, the old connection has to end with a disconnect notice on the
  // client before it connects again.
  ASSERT_TRUE(WaitFor({&clientSeen, &serverSeen}, [&] { return clientSeen.Has(kNoticeDisconnected); }, kConnectBoundMs));
  clientSeen.packets.clear();
  ASSERT_TRUE(client.Connect("127.0.0.1", port, nullptr, 0));
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen},
                      [&] { return clientSeen.Has(kNoticeConnectionAccepted) || clientSeen.Has(kNoticeConnectionFailed); },
                      kConnectBoundMs * 3));
  // Only the client's notices are checked, so the server's collector does not need emptying.
  EXPECT_TRUE(clientSeen.Has(kNoticeConnectionAccepted));
  EXPECT_FALSE(clientSeen.Has(kNoticeConnectionFailed));
}

}  // namespace
}  // namespace orrery::net::net_peer_tests
