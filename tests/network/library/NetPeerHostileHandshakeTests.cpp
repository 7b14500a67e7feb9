// A raw ENet client of the test speaks to a peer of the layer the way a
// hostile peer would: malformed handshake messages, program data before the
// handshake, a handshake that never finishes, and messages beyond the
// layer's size limit.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "network/NetworkConstants.h"
#include "network/library/NetHandshake.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/NetSeal.h"
#include "network/library/PeerTestSupport.h"
#include "network/standins/RawEnetClient.h"

namespace orrery::net::net_peer_hostile_handshake_tests {
namespace {

using testing::Collector;
using testing::StartLoopback;
using testing::WaitFor;

using RawClient = testing::RawEnetClient;

class HostileHandshake : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogLineHook(&testing::RecordLogLine);
    ASSERT_TRUE(StartLoopback(server, 2, 1));
  }
  void TearDown() override {
    server.Shutdown(0);
    SetLogLineHook(nullptr);
    testing::ClearLogLines();
  }
  NetPeer server;
  Collector serverSeen{server};
};

TEST_F(HostileHandshake, MalformedMessagesAreRefusedWithOneLinePerKindAndTheHandshakeStillWorks) {
  RawClient raw;
  ASSERT_TRUE(raw.Connect(server.OwnAddress().port));
  std::vector<uint8_t> challengeBytes;
  ASSERT_TRUE(raw.WaitForEvent(ENET_EVENT_TYPE_RECEIVE, 5000, &challengeBytes));
  HandshakeChallenge challenge;
  ASSERT_EQ(ReadChallenge(challengeBytes.data(), challengeBytes.size(), challenge), HandshakeFault::kNone);

  HandshakeResponse response;
  response.uniqueId = 77;
  response.proof = PasswordProof("", challenge.challenge, 77, challenge.uniqueId);
  response.echoedTimeMs = challenge.timeMs;
  std::vector<uint8_t> valid = WriteResponse(response);
  std::vector<uint8_t> truncated(valid.begin(), valid.end() - 1);
  std::vector<uint8_t> oversized = valid;
  oversized.push_back(0);
  std::vector<uint8_t> wrongVersion = valid;
  wrongVersion[1] = 9;
  // Each fault three times: logged once, counted after.
  for (int i = 0; i < 3; ++i) {
    raw.Send(kHandshakeChannel, truncated);
    raw.Send(kHandshakeChannel, oversized);
    raw.Send(kHandshakeChannel, wrongVersion);
    raw.Send(kHandshakeChannel, WriteAccept(HandshakeAccept{}));  // out of order
    raw.Send(kProgramChannel, {200, 1});                           // data before the handshake
  }
  raw.Service(300);
  EXPECT_TRUE(WaitFor({&serverSeen}, [&] { return testing::LogLinesWith("handshake message out of order") >= 1; }, 3000));
  EXPECT_EQ(testing::LogLinesWith("truncated handshake message"), 1u);
  EXPECT_EQ(testing::LogLinesWith("oversized handshake message"), 1u);
  EXPECT_EQ(testing::LogLinesWith("unknown version"), 1u);
  EXPECT_EQ(testing::LogLinesWith("handshake message out of order"), 1u);
  EXPECT_EQ(testing::LogLinesWith("program data before the handshake finished"), 1u);
  EXPECT_TRUE(serverSeen.packets.empty());

  raw.Send(kHandshakeChannel, valid);
  std::vector<uint8_t> accept;
  ASSERT_TRUE(raw.WaitForEvent(ENET_EVENT_TYPE_RECEIVE, 5000, &accept));
  HandshakeAccept acceptMessage;
  EXPECT_EQ(ReadAccept(accept.data(), accept.size(), acceptMessage), HandshakeFault::kNone);
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return serverSeen.Has(kNoticeNewIncomingConnection); }, 3000));
  EXPECT_EQ(serverSeen.packets[0].senderId, NetUniqueId{77});
  // A second response once connected is a repeat.
  raw.Send(kHandshakeChannel, valid);
  raw.Service(100);
  EXPECT_TRUE(WaitFor({&serverSeen}, [&] { return testing::LogLinesWith("repeated handshake message") == 1; }, 3000));
}

TEST_F(HostileHandshake, AHandshakeThatNeverFinishesIsDroppedAndFreesItsSlot) {
  RawClient raw;
  ASSERT_TRUE(raw.Connect(server.OwnAddress().port));
  ASSERT_TRUE(raw.WaitForEvent(ENET_EVENT_TYPE_CONNECT, 5000));
  // The raw client never answers the challenge.
  ASSERT_TRUE(raw.WaitForEvent(ENET_EVENT_TYPE_DISCONNECT, kHandshakeTimeoutMs + 4000));
  serverSeen.Poll();
  EXPECT_TRUE(serverSeen.packets.empty());
  EXPECT_EQ(testing::LogLinesWith("a handshake that did not finish in time"), 1u);
  // The slot is free again: a proper peer gets in.
  NetPeer client;
  Collector clientSeen(client);
  ASSERT_TRUE(StartLoopback(client, 1, 0));
  ASSERT_TRUE(client.Connect("127.0.0.1", server.OwnAddress().port, nullptr, 0));
  EXPECT_TRUE(WaitFor({&clientSeen, &serverSeen}, [&] { return clientSeen.Has(kNoticeConnectionAccepted); }, 5000));
}

// A connected peer's messages beyond the layer's size limit: one a little
// longer than the largest message (ENet still assembles it: its limit has
// room for the seal) is refused on arrival; one beyond ENet's largest
// packet ENet refuses at its first fragment, and the layer logs the
// sender. Each kind gives one line however often it comes, nothing reaches
// the program, and the connection's later messages still arrive.
TEST_F(HostileHandshake, MessagesBeyondTheSizeLimitAreRefusedWithOneLineEach) {
  RawClient raw;
  ASSERT_TRUE(raw.ConnectAndShakeHands(server.OwnAddress().port, 78, 5000));
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return serverSeen.Has(kNoticeNewIncomingConnection); }, 3000));
  serverSeen.packets.clear();
  const auto arrives = [&](uint8_t marker) {
    raw.Send(kProgramChannel, {marker});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && !serverSeen.Has(marker)) {
      raw.Service(5);
      serverSeen.Poll();
    }
    return serverSeen.Has(marker);
  };
  std::vector<uint8_t> longer(kMaxPacketBytes + 1, 0xAB);
  longer[0] = 200;
  raw.Send(kProgramChannel, longer);
  raw.Send(kProgramChannel, longer);
  ASSERT_TRUE(arrives(201));
  EXPECT_EQ(testing::LogLinesWith("a message beyond the layer's size limit"), 1u);

  std::vector<uint8_t> beyond(kMaxPacketBytes + kSealOverheadBytes + 1, 0xCD);
  beyond[0] = 200;
  raw.Send(kProgramChannel, beyond, ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT);
  raw.Send(kProgramChannel, beyond, ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT);
  ASSERT_TRUE(arrives(202));
  EXPECT_EQ(testing::LogLinesWith("a fragment of a message beyond the largest packet"), 1u);
  EXPECT_EQ(serverSeen.FirstBytes(), (std::vector<uint8_t>{201, 202}));
}

TEST_F(HostileHandshake, AConnectionWithoutTheLayersMarkerIsDropped) {
  enet_initialize();
  ENetAddress address;
  address.host = htonl(testing::kLoopback);
  address.port = server.OwnAddress().port;
  ENetHost* host = enet_host_create(nullptr, 1, kChannelCount, 0, 0);
  ASSERT_NE(host, nullptr);
  host->checksum = enet_crc32;
  ASSERT_NE(enet_host_connect(host, &address, kChannelCount, 12345), nullptr);
  bool disconnected = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  ENetEvent event;
  while (!disconnected && std::chrono::steady_clock::now() < deadline) {
    if (enet_host_service(host, &event, 5) > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT) disconnected = true;
  }
  enet_host_destroy(host);
  EXPECT_TRUE(disconnected);
  EXPECT_EQ(testing::LogLinesWith("a connection that is not of this layer"), 1u);
}

}  // namespace
}  // namespace orrery::net::net_peer_hostile_handshake_tests

namespace orrery::net::net_peer_hostile_handshake_tests {
namespace {

TEST_F(HostileHandshake, TheClockOffsetIsRefreshedOnlyByTheReplyToItsOwnProbe) {
  RawClient raw;
  ASSERT_TRUE(raw.Connect(server.OwnAddress().port));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(raw.WaitForEvent(ENET_EVENT_TYPE_RECEIVE, 5000, &bytes));
  HandshakeChallenge challenge;
  ASSERT_EQ(ReadChallenge(bytes.data(), bytes.size(), challenge), HandshakeFault::kNone);
  HandshakeResponse response;
  response.uniqueId = 78;
  response.echoedTimeMs = challenge.timeMs;
  response.timeMs = challenge.timeMs;  // the raw client claims the server's own clock
  raw.Send(kHandshakeChannel, WriteResponse(response));
  ASSERT_TRUE(raw.WaitForEvent(ENET_EVENT_TYPE_RECEIVE, 5000, &bytes));  // the accept
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return serverSeen.Has(kNoticeNewIncomingConnection); }, 3000));
  const NetAddress rawAddress = serverSeen.packets[0].sender;
  int64_t offset = 0;
  ASSERT_TRUE(server.ClockOffsetMs(rawAddress, offset));
  EXPECT_LT(std::abs(offset), 1000);
  // A reply to no probe is refused.
  raw.Send(kHandshakeChannel, WriteTimeReply(12345, 99999999));
  // The server's periodic probe; the reply says the raw client's clock runs
  // ten seconds ahead.
  HandshakeTime probe;
  bool probed = false;
  for (int i = 0; i < 20 && !probed; ++i) {
    if (raw.WaitForEvent(ENET_EVENT_TYPE_RECEIVE, kClockRefreshIntervalMs + 3000, &bytes)) {
      probed = ReadTimeProbe(bytes.data(), bytes.size(), probe) == HandshakeFault::kNone;
    }
  }
  ASSERT_TRUE(probed);
  ASSERT_TRUE(server.ClockOffsetMs(rawAddress, offset));
  EXPECT_LT(std::abs(offset), 1000);  // the stray reply changed nothing
  raw.Send(kHandshakeChannel, WriteTimeReply(probe.timeMs, probe.timeMs + 10000));
  EXPECT_TRUE(WaitFor({&serverSeen},
                      [&] { return server.ClockOffsetMs(rawAddress, offset) && offset > 9000 && offset < 11000; },
                      3000))
      << offset;
}

}  // namespace
}  // namespace orrery::net::net_peer_hostile_handshake_tests

namespace orrery::net::net_peer_hostile_handshake_tests {
namespace {

// A sealed accepting side given a public key of a low-order point (the
// all-zero key): no agreement is made, the attempt is refused with the
// security reason and logged.
TEST(HostileSealedHandshake, AKeyWithoutAgreementIsRefused) {
  SetLogLineHook(&testing::RecordLogLine);
  NetPeer server;
  ASSERT_TRUE(server.EnableSecurity());
  ASSERT_TRUE(StartLoopback(server, 2, 1));
  RawClient raw;
  ASSERT_TRUE(raw.Connect(server.OwnAddress().port));
  std::vector<uint8_t> challengeBytes;
  ASSERT_TRUE(raw.WaitForEvent(ENET_EVENT_TYPE_RECEIVE, 5000, &challengeBytes));
  HandshakeChallenge challenge;
  ASSERT_EQ(ReadChallenge(challengeBytes.data(), challengeBytes.size(), challenge), HandshakeFault::kNone);
  EXPECT_EQ(challenge.security, 1);
  EXPECT_NE(challenge.publicKey, (std::array<uint8_t, 32>{}));
  HandshakeResponse response;
  response.uniqueId = 78;
  response.security = 1;  // and a public key of zeros
  response.echoedTimeMs = challenge.timeMs;
  raw.Send(kHandshakeChannel, WriteResponse(response));
  std::vector<uint8_t> answer;
  ASSERT_TRUE(raw.WaitForEvent(ENET_EVENT_TYPE_RECEIVE, 5000, &answer));
  EXPECT_EQ(answer, WriteRefuse(RefuseReason::kSecurityMismatch));
  EXPECT_EQ(testing::LogLinesWith("key agreement failed"), 1u);
  Collector serverSeen(server);
  serverSeen.Poll();
  EXPECT_TRUE(serverSeen.packets.empty());
  EXPECT_EQ(server.NumberOfConnections(), 0);
  server.Shutdown(0);
  SetLogLineHook(nullptr);
  testing::ClearLogLines();
}

}  // namespace
}  // namespace orrery::net::net_peer_hostile_handshake_tests
