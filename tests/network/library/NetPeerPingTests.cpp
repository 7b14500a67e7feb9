#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/NetworkConstants.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/NetUnconnected.h"
#include "network/library/PeerTestSupport.h"
#include "network/standins/RawUdpSocket.h"

namespace orrery::net {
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
  EXPECT_EQ(fromPort, replier.OwnAddress().port);
  EXPECT_LE(answer.size(), ping.size());
  uint64_t token = 0;
  EXPECT_EQ(ReadUnconnected(answer.data(), answer.size(), token), UnconnectedKind::kPong);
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
  ASSERT_TRUE(raw.SendTo(port, WriteUnconnected(UnconnectedKind::kPong, 5)));
  ASSERT_TRUE(raw.SendTo(port, std::vector<uint8_t>(kUnconnectedDatagramBytes, 0xFF)));
  ASSERT_TRUE(raw.SendTo(port, {1, 2, 3}));
  ASSERT_TRUE(raw.SendTo(port, std::vector<uint8_t>(1200, 0x41)));
  std::vector<uint8_t> reply;
  uint16_t fromPort = 0;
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
  EXPECT_EQ(ReadUnconnected(ping.data(), ping.size() - 1, token), UnconnectedKind::kNone);
  auto longer = ping;
  longer.push_back(0);
  EXPECT_EQ(ReadUnconnected(longer.data(), longer.size(), token), UnconnectedKind::kNone);
  auto otherKind = ping;
  otherKind[7] = 3;
  EXPECT_EQ(ReadUnconnected(otherKind.data(), otherKind.size(), token), UnconnectedKind::kNone);
  auto otherMarker = ping;
  otherMarker[2] ^= 1;
  EXPECT_EQ(ReadUnconnected(otherMarker.data(), otherMarker.size(), token), UnconnectedKind::kNone);
  EXPECT_EQ(token, 7u);
}

}  // namespace
}  // namespace orrery::net
