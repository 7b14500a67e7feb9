/*
 * Exercises datagrams that travel outside any connection: pings and pongs between peers, the
 * reader that tells the kinds apart, and probes that are handed to the program within a budget. A
 * raw UDP socket stands in for the other end where a test needs exact bytes or has to see what the
 * peer sends back. Stray datagrams are followed by an ordinary ping, which shows that the peer
 * still answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/NetworkConstants.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/NetUnconnected.h"
#include "network/library/PeerTestSupport.h"
#include "network/standins/RawUdpSocket.h"

namespace orrery::net::net_peer_ping_tests {
namespace {

using testing::Collector;
using testing::kLoopback;
using testing::LoopbackAt;
using testing::RawUdpSocket;
using testing::Settle;
using testing::StartLoopback;
using testing::WaitFor;

TEST(NetPeerPing, APingIsAnsweredOnTheSameSocketAndTheAskerSeesNotice28) {
  NetPeer replier, asker;
  Collector replierSeen(replier), askerSeen(asker);
  ASSERT_TRUE(StartLoopback(replier, 1, 0));  // no incoming connections: pings are still answered
  ASSERT_TRUE(StartLoopback(asker, 1, 0));
  ASSERT_TRUE(asker.Ping("127.0.0.1", replier.OwnAddress().port));
  ASSERT_TRUE(WaitFor({&askerSeen, &replierSeen}, [&] { return askerSeen.Has(kNoticePong); }, 5000));
  // The notice carries the replier's address although no connection exists. The replier answers by
  // itself, and its program sees nothing of the ping.
  EXPECT_EQ(askerSeen.packets[0].sender, LoopbackAt(replier));
  EXPECT_TRUE(replierSeen.packets.empty());
  EXPECT_EQ(asker.NumberOfConnections(), 0);
}

TEST(NetPeerPing, TheAnswerIsNeverLargerThanThePingAndComesFromThePeersPort) {
  NetPeer replier;
  ASSERT_TRUE(StartLoopback(replier, 1, 0));
  RawUdpSocket raw;
  ASSERT_TRUE(raw.Ok());
  const std::vector<uint8_t> ping = WriteUnconnected(UnconnectedKind::kPing, 0x0102030405060708ull);
  ASSERT_TRUE(raw.SendTo(replier.OwnAddress().port, ping));
  std::vector<uint8_t> answer;
  uint16_t fromPort = 0;
  ASSERT_TRUE(raw.Receive(answer, fromPort, 5000));
  // NATs and firewalls commonly let a reply through only if it comes from the port that was
  // addressed, so the answer must leave from the peer's own port.
  EXPECT_EQ(fromPort, replier.OwnAddress().port);
  EXPECT_LE(answer.size(), ping.size());
  uint64_t token = 0;
  EXPECT_EQ(ReadUnconnected(answer.data(), answer.size(), token), UnconnectedKind::kPong);
  // The pong returns the ping's token unchanged. Its eight bytes all differ, so a change of byte
  // order would show.
  EXPECT_EQ(token, 0x0102030405060708ull);
}

TEST(NetPeerPing, StrayPongsAndForeignDatagramsAreDroppedWithoutAnAnswer) {
  NetPeer peer;
  Collector seen(peer);
  ASSERT_TRUE(StartLoopback(peer, 1, 0));
  RawUdpSocket raw;
  ASSERT_TRUE(raw.Ok());
  const uint16_t port = peer.OwnAddress().port;
  // A pong nobody asked for, a pong for a ping to someone else, and bytes
  // that are neither ENet's nor the layer's.
  ASSERT_TRUE(raw.SendTo(port, WriteUnconnected(UnconnectedKind::kPong, 5)));
  RawUdpSocket silent;  // pinged, never answers
  ASSERT_TRUE(silent.Ok());
  ASSERT_TRUE(peer.Ping("127.0.0.1", silent.Port()));
  // The same pong again, now while a ping is outstanding. It comes from the port of raw and not
  // from that of silent, so it must not pass as the answer to that ping.
  ASSERT_TRUE(raw.SendTo(port, WriteUnconnected(UnconnectedKind::kPong, 5)));
  // This one has the right length but the wrong content; the next two are too short and too long.
  ASSERT_TRUE(raw.SendTo(port, std::vector<uint8_t>(kUnconnectedDatagramBytes, 0xFF)));
  ASSERT_TRUE(raw.SendTo(port, {1, 2, 3}));
  ASSERT_TRUE(raw.SendTo(port, std::vector<uint8_t>(1200, 0x41)));
  std::vector<uint8_t> reply;
  uint16_t fromPort = 0;
  // The 300 ms without a reply also give the peer time to take in all the datagrams before its
  // packets are checked.
  EXPECT_FALSE(raw.Receive(reply, fromPort, 300));
  Settle({&seen}, 100);
  EXPECT_TRUE(seen.packets.empty());
  // The peer still works afterwards.
  NetPeer asker;
  Collector askerSeen(asker);
  ASSERT_TRUE(StartLoopback(asker, 1, 0));
  ASSERT_TRUE(asker.Ping("127.0.0.1", port));
  EXPECT_TRUE(WaitFor({&askerSeen, &seen}, [&] { return askerSeen.Has(kNoticePong); }, 5000));
}

TEST(NetUnconnected, ReaderTakesOnlyExactDatagramsOfOurs) {
  uint64_t token = 7;
  auto ping = WriteUnconnected(UnconnectedKind::kPing, 9);
  ASSERT_EQ(ping.size(), kUnconnectedDatagramBytes);
  EXPECT_EQ(ReadUnconnected(ping.data(), ping.size(), token), UnconnectedKind::kPing);
  EXPECT_EQ(token, 9u);
  token = 7;
  // The length must match exactly: one byte less and one byte more are both refused.
  EXPECT_EQ(ReadUnconnected(ping.data(), ping.size() - 1, token), UnconnectedKind::kNone);
  auto longer = ping;
  longer.push_back(0);
  EXPECT_EQ(ReadUnconnected(longer.data(), longer.size(), token), UnconnectedKind::kNone);
  auto probe = ping;
  probe[7] = 3;  // the NAT-type detection's probe
  EXPECT_EQ(ReadUnconnected(probe.data(), probe.size(), token), UnconnectedKind::kProbe);
  // The probe was accepted, and an accepted read stores its token, so the 7 is put back. The check
  // at the end then shows that the two refusals that follow left it alone.
  token = 7;
  auto otherKind = ping;
  // The byte at index 7 tells the kind: 3 was read as a probe just above, and 4 is no known kind.
  otherKind[7] = 4;
  EXPECT_EQ(ReadUnconnected(otherKind.data(), otherKind.size(), token), UnconnectedKind::kNone);
  auto otherMarker = ping;
  // One flipped bit in the marker is enough for the datagram to be refused.
  otherMarker[2] ^= 1;
  EXPECT_EQ(ReadUnconnected(otherMarker.data(), otherMarker.size(), token), UnconnectedKind::kNone);
  EXPECT_EQ(token, 7u);
}


// Probe datagrams reach the program only while a detection takes them, at
// most as many as it allows, marked as outside any connection; a connected
// peer's packet of the same id is not marked.
TEST(NetPeerProbes, AreTakenOnlyWithinTheirBudget) {
  NetPeer peer, other;
  Collector seen(peer), otherSeen(other);
  ASSERT_TRUE(StartLoopback(peer, 2, 1));
  RawUdpSocket raw;
  ASSERT_TRUE(raw.Ok());
  const uint16_t port = peer.OwnAddress().port;
  // Sent before AcceptProbes, so it is dropped and not kept for later: its token ends in 0, while
  // the first packet checked below ends in 1.
  ASSERT_TRUE(raw.SendTo(port, WriteUnconnected(UnconnectedKind::kProbe, 0x100)));
  Settle({&seen}, 50);
  EXPECT_TRUE(seen.packets.empty());
  peer.AcceptProbes(2);
  // The tokens run from 0x101 to 0x105. With a budget of two, the first two get through and the
  // other three are dropped.
  for (uint64_t i = 1; i <= 5; ++i) ASSERT_TRUE(raw.SendTo(port, WriteUnconnected(UnconnectedKind::kProbe, 0x100 | i)));
  ASSERT_TRUE(WaitFor({&seen}, [&] { return seen.packets.size() >= 2; }, 5000));
  // The wait ends at two packets, so this pause is what would let a third one show up.
  Settle({&seen}, 50);
  ASSERT_EQ(seen.packets.size(), 2u);
  for (const NetPacket& packet : seen.packets) {
    EXPECT_TRUE(packet.unconnected);
    // One id byte and the eight bytes of the token, high byte first, which puts the token's lowest
    // byte at data[8].
    ASSERT_EQ(packet.data.size(), 9u);
    EXPECT_EQ(packet.data[0], kProbePacketId);
    EXPECT_EQ(packet.sender.port, raw.Port());
  }
  EXPECT_EQ(seen.packets[0].data[8], 1);
  EXPECT_EQ(seen.packets[1].data[8], 2);
  ASSERT_TRUE(StartLoopback(other, 2, 0));
  ASSERT_TRUE(other.Connect("127.0.0.1", port, nullptr, 0));
  ASSERT_TRUE(WaitFor({&seen, &otherSeen}, [&] { return otherSeen.Has(kNoticeConnectionAccepted); }, 5000));
  // The same nine bytes that the probe with token 0x101 produced, now sent over a connection, so
  // only the unconnected flag tells the two apart.
  const uint8_t posing[] = {kProbePacketId, 0, 0, 0, 0, 0, 0, 1, 1};
  ASSERT_TRUE(other.Send(posing, sizeof posing, 1, kReliableOrdered, 0, LoopbackAt(peer), false));
  // The two probes are still in the list, so back() has an element from the first check on, and
  // the test of the flag keeps them from ending the wait.
  ASSERT_TRUE(WaitFor({&seen}, [&] { return seen.packets.back().data[0] == kProbePacketId && !seen.packets.back().unconnected; }, 5000));
}

}  // namespace
}  // namespace orrery::net::net_peer_ping_tests
