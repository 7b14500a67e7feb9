// The peer manager on 127.0.0.1: servers and clients made through the
// object model, talking to each other and to raw peers of the layer that
// play hostile clients, servers and proxies. Ports are the system's picks;
// every wait is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/PeerMessages.h"
#include "network/peer/SessionTestSupport.h"

namespace orrery::network_peer_manager_tests {
namespace {

using net::NetAddress;
using net::NetBitStream;
using net::NetPeer;
using net::testing::ClearLogLines;
using net::testing::Collector;
using net::testing::kLoopback;
using net::testing::LogLinesWith;
using net::testing::LoopbackAt;
using net::testing::StartLoopback;
using net::testing::WaitFor;

// Drives the peer manager over loopback and judges it by its getters, by the events a recorder
// hears as "Name:argument" text and by recorded log lines. PeerManagerTest owns the managers and
// the global hooks, and the fixtures derived from it add parameters or a raw peer that plays the
// proxy. Raw peers write their messages byte by byte, so they can send what a manager would not. A
// test sends, pumps until a condition holds, then checks. To show that something did not happen,
// it sends a marker last and waits for that, which relies on ordered delivery.
constexpr uint32_t kBoundMs = 5000;

// Stands still unless a test moves it, so the ping time-out cannot strike just because a machine
// is slow. The value carries over from one test to the next.
double gClock = 1000.0;
double TestClock() { return gClock; }

// Copies the bytes out, since the send helpers take vectors and the copy does not depend on the
// stream's lifetime.
std::vector<uint8_t> Bytes(const NetBitStream& stream) {
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.ByteCount());
}

// Writes the most significant byte first: 50 becomes 0, 0, 0, 50. The shift counter is signed
// because the loop ends when it drops to -8.
void PushU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Needs a started server: OwnPort() is 0 while the manager is not active.
NetAddress ServerAt(NetworkPeerManager& manager) { return NetAddress{kLoopback, static_cast<uint16_t>(manager.OwnPort())}; }

class PeerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartNetworkObjectModel();
    SetNetworkCalendarClock(&TestClock);
    SetLogLineHook(&net::testing::RecordLogLine);
    // The recorded lines are shared by the tests, so what an earlier one left must go before
    // anything is counted.
    ClearLogLines();
    // One listener hears the events of all the managers in a test, in a single list; an event's
    // text does not say which manager raised it.
    listener = PlaceRecorder("listener", true);
  }
  // The managers go first, while the listener, the log hook and the test clock are still there for
  // anything they do as they end.
  void TearDown() override {
    for (NetworkPeerManager* manager : managers) DestroyPeerManager(manager);
    listener.Destroy();
    SetLogLineHook(nullptr);
    SetNetworkCalendarClock(nullptr);
  }
  // The fixture keeps the pointer and destroys the manager in TearDown. References that tests hold
  // stay good when the vector grows, since only the pointers move.
  NetworkPeerManager* Make() {
    managers.push_back(MakePeerManager());
    return managers.back();
  }
  std::vector<std::string>& Heard() { return listener.recorder->seen; }
  // Matches the whole text, so the argument after the colon has to be right as well.
  bool HeardEvent(const std::string& text) {
    for (const std::string& seen : Heard())
      if (seen == text) return true;
    return false;
  }
  // Pumps the managers while the raw peers collect.
  bool Pump(const std::vector<NetworkPeerManager*>& pumped, const std::vector<Collector*>& collectors,
            const std::function<bool()>& done) {
    return PumpUntil(pumped, [&] {
      // Polled before done(), so that the condition sees packets that came in during this round.
      for (Collector* c : collectors) c->Poll();
      return done();
    }, kBoundMs);
  }
  // A raw client of the server that has finished its handshake.
  bool ConnectRaw(NetworkPeerManager& server, NetPeer& raw, Collector& seen) {
    // Raw peers that only dial out are started with 2, 0; the ones that a manager connects to are
    // started with 4, 2.
    if (!StartLoopback(raw, 2, 0)) return false;
    if (!raw.Connect("127.0.0.1", static_cast<uint16_t>(server.OwnPort()), nullptr, 0)) return false;
    // This finishes the layer's handshake only. The server has no player for the connection until
    // a hello, 131 and a big-endian 1, arrives on it.
    return Pump({&server}, {&seen}, [&] { return seen.Has(net::kNoticeConnectionAccepted); });
  }
  // Sends reliably and in order, with the same settings each time. Tests that put a marker after
  // other messages depend on this: once the marker has been handled, so have the messages before
  // it.
  bool SendRaw(NetPeer& raw, NetworkPeerManager& server, const std::vector<uint8_t>& bytes) {
    return raw.Send(bytes.data(), bytes.size(), 1, net::kReliableOrdered, 0, ServerAt(server), false);
  }

  // Owned here; a test must not destroy one itself, or TearDown would do it a second time.
  std::vector<NetworkPeerManager*> managers;
  PlacedRecorder listener;
};

// The fields that construction and every Disconnect leave.
void ExpectResetTable(NetworkPeerManager& m) {
  EXPECT_EQ(m.GetMinimumFreeViewIds(), 100);
  EXPECT_EQ(m.PeerType(), 0);
  EXPECT_EQ(m.OwnPlayerId(), -1);
  EXPECT_EQ(m.GetSendGroups(), 0u);
  // The three service addresses fall back to a default port with an unassigned ip, so what a
  // caller had set does not outlive the session.
  EXPECT_EQ(m.GetFacilitatorAddress().port, 50005);
  EXPECT_EQ(m.GetFacilitatorAddress().ip, NetAddress::Unassigned().ip);
  EXPECT_EQ(m.GetTesterAddress().port, 10737);
  EXPECT_EQ(m.GetTesterAddress().ip, NetAddress::Unassigned().ip);
  EXPECT_EQ(m.GetProxyAddress().port, 10746);
  EXPECT_EQ(m.GetProxyAddress().ip, NetAddress::Unassigned().ip);
  EXPECT_EQ(m.GetLastTestResult(), -1);
  EXPECT_FALSE(m.IsProxyEnabled());
  EXPECT_TRUE(m.IsMessageQueueRunning());
  EXPECT_EQ(m.GetNetworkIdPrefix(), 0u);
  EXPECT_EQ(m.GetIncomingPassword(), "");
  EXPECT_FALSE(m.IsPingPending());
  EXPECT_EQ(m.PlayerCount(), 0);
  EXPECT_EQ(m.PlayerSlots().BitCount(), 0u);
  EXPECT_EQ(m.LastPlayerId(), 0);
  EXPECT_FALSE(m.GetServerAddress().IsAssigned());
  EXPECT_EQ(m.GetSendRate(), net::kDefaultSendRate);
  // 0 stands for a manager that is not active, so this also checks that the peer has been shut
  // down.
  EXPECT_EQ(m.OwnPort(), 0);
}

TEST_F(PeerManagerTest, ConstructionAndEveryDisconnectLeaveTheResetTable) {
  NetworkPeerManager& server = *Make();
  NetworkPeerManager& client = *Make();
  ExpectResetTable(server);
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  // This and the next lines move settings away from their defaults, to give Disconnect something
  // to undo.
  server.SetIncomingPassword("secret");
  server.SetNetworkIdPrefix(9);
  server.SetMessageQueueRunning(false);
  // Has to run again before the client joins: while it is stopped, packets wait and the server
  // would never handle the hello.
  server.SetMessageQueueRunning(true);
  ASSERT_EQ(client.Connect("127.0.0.1", server.OwnPort(), 0, "secret"), 0);
  ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return client.IsClient() && server.PlayerCount() == 1; }, kBoundMs));
  server.Disconnect(0);
  // Nothing is pumped between the two calls, so the client is reset by its own Disconnect and not
  // by hearing that the server has gone.
  client.Disconnect(0);
  ExpectResetTable(server);
  ExpectResetTable(client);
}

TEST_F(PeerManagerTest, AServerHoldsSpareSlotsBeyondItsIncomingLimit) {
  NetworkPeerManager& server = *Make();
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  EXPECT_TRUE(server.IsServer());
  EXPECT_EQ(server.OwnPlayerId(), 0);
  // One bit for each of 32 groups, all of them on.
  EXPECT_EQ(server.GetSendGroups(), 0xFFFFFFFFu);
  // Players can still take no more than the 4 places asked for; the extra slots counted next are
  // for connections the server opens itself.
  EXPECT_EQ(server.Peer().GetMaximumIncomingConnections(), 4);
  // Two spare slots and one more: the facilitator, the proxy and the host
  // directory are three outgoing connections.
  EXPECT_EQ(server.Peer().MaximumPeers(), 4 + net::kOutgoingServiceConnections);
  EXPECT_NE(server.OwnPort(), 0);
  // Compares the complete list, so a second start event or any other event would fail here too.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"SessionServerStarted:0"}));
}

TEST_F(PeerManagerTest, APortInUseGivesMinusTwoWithOneReport) {
  NetworkPeerManager& first = *Make();
  NetworkPeerManager& second = *Make();
  ASSERT_EQ(first.InitializeServer(2, 0, false), 0);
  ClearLogLines();
  // The first server's port was picked by the system and is certainly taken. The result -2 is
  // shared with refused arguments, so the report is what tells the two apart.
  EXPECT_EQ(second.InitializeServer(2, first.OwnPort(), false), -2);
  EXPECT_EQ(LogLinesWith(net::kServerStartFailedReport), 1u);
  EXPECT_FALSE(second.IsServer());
}

// A refused call as a function, so that one test body can cover InitializeServer, Connect and
// ConnectToHostList, with the result and the single report expected.
struct BadCall {
  const char* name;
  std::function<int32_t(NetworkPeerManager&)> call;
  int32_t result;
  const char* report;
};

class PeerManagerBadArguments : public PeerManagerTest, public ::testing::WithParamInterface<BadCall> {};

TEST_P(PeerManagerBadArguments, AreRefusedWithOneReport) {
  NetworkPeerManager& m = *Make();
  ClearLogLines();
  EXPECT_EQ(GetParam().call(m), GetParam().result);
  EXPECT_EQ(LogLinesWith(GetParam().report), 1u);
  // The refusal must come before the peer is started, so nothing is left open by a bad call.
  EXPECT_FALSE(m.Peer().IsActive());
}

// Several cases sit right at a limit: 65536 is one above the highest 16-bit port, and
// kMaxPeerSlots itself is already too many, as a server holds kOutgoingServiceConnections slots on
// top of the count it is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerManagerBadArguments,
    ::testing::Values(
        BadCall{"NegativeConnections", [](NetworkPeerManager& m) { return m.InitializeServer(-1, 0, false); }, -2,
                net::kBadConnectionCountReport},
        BadCall{"ConnectionsBeyondThePeerLimit",
                [](NetworkPeerManager& m) { return m.InitializeServer(net::kMaxPeerSlots, 0, false); }, -2,
                net::kBadConnectionCountReport},
        BadCall{"ListenPortNegative", [](NetworkPeerManager& m) { return m.InitializeServer(2, -1, false); }, -2,
                net::kBadPortReport},
        BadCall{"ListenPortTooLarge", [](NetworkPeerManager& m) { return m.InitializeServer(2, 65536, false); }, -2,
                net::kBadPortReport},
        BadCall{"RemotePortTooLarge", [](NetworkPeerManager& m) { return m.Connect("127.0.0.1", 70000, 0, ""); },
                -2, net::kBadPortReport},
        BadCall{"PasswordTooLong",
                [](NetworkPeerManager& m) {
                  // One byte above the limit, the shortest password that has to be refused.
                  return m.Connect("127.0.0.1", 5, 0, std::string(net::kMaxSessionPasswordBytes + 1, 'p'));
                },
                -2, net::kLongPasswordReport},
        BadCall{"EmptyHostList", [](NetworkPeerManager& m) { return m.ConnectToHostList({}, 5, 0, ""); }, -4,
                net::kEmptyHostListReport}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

TEST_F(PeerManagerTest, AHostListOfThousandsIsBoundedWithOneReport) {
  NetworkPeerManager& m = *Make();
  std::vector<std::string> hosts(5000, "127.0.0.1");
  ClearLogLines();
  // A list that is too long is reported but not refused, unlike an empty one, which gives -4.
  // Nobody has to answer on port 9, since the test ends with the ping still pending.
  EXPECT_EQ(m.ConnectToHostList(hosts, 9, 0, ""), 0);
  EXPECT_EQ(LogLinesWith(net::kLongHostListReport), 1u);
  EXPECT_TRUE(m.IsPingPending());
}

TEST_F(PeerManagerTest, TheAcceptanceOfARawClientIsLaidOutByteForByte) {
  NetworkPeerManager& server = *Make();
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  NetPeer raw;
  Collector seen(raw);
  ASSERT_TRUE(ConnectRaw(server, raw, seen));
  // The hello: the message id 131, then the number 1 in four bytes, most significant first.
  ASSERT_TRUE(SendRaw(raw, server, {131, 0, 0, 0, 1}));
  ASSERT_TRUE(Pump({&server}, {&seen}, [&] { return seen.Has(129); }));
  std::vector<uint8_t> expected = {129};
  // 1, the server's id 0, the new id 1, block size 50, (100 - 1) / 50 + 1 = 2
  // blocks: 1 and 2 (block 0 is the server's own).
  for (uint32_t word : {1u, 0u, 1u, 50u, 2u, 1u, 2u}) PushU32(expected, word);
  std::vector<uint8_t> got;
  for (const net::NetPacket& p : seen.packets)
    if (p.data[0] == 129) got = p.data;
  EXPECT_EQ(got, expected);
  // Stops the test here if there is no player, because the next line would read past the end of
  // the list.
  ASSERT_EQ(server.PlayerCount(), 1);
  const NetworkPlayerRecord& record = server.Players()[0];
  EXPECT_EQ(record.playerId, 1);
  // Slots count from 0 while player ids count from 1, as id 0 is the server's own.
  EXPECT_EQ(record.slotIndex, 0);
  EXPECT_EQ(record.receiveGroups, 0xFFFFFFFFu);
  EXPECT_EQ(record.sendGroups, 0xFFFFFFFFu);
  // 0 marks a player connected directly; one that comes through the proxy has 1.
  EXPECT_EQ(record.relayed, 0);
  // Id and address are compared with what the raw peer says of itself; nothing in the hello
  // carries them.
  EXPECT_EQ(record.uniqueIdText, raw.OwnUniqueId().ToText());
  EXPECT_EQ(record.address, LoopbackAt(raw));
  EXPECT_TRUE(HeardEvent("SessionPlayerJoined:1"));
}

// The bytes a joined player sends and a part of the log line that must refuse them.
struct HostileMessage {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* refusal;
};

class PeerManagerHostileClient : public PeerManagerTest, public ::testing::WithParamInterface<HostileMessage> {};

// Each message a plain player may not send is dropped with one log line,
// however often it comes, and changes nothing.
TEST_P(PeerManagerHostileClient, IsRefusedOnceAndChangesNothing) {
  NetworkPeerManager& server = *Make();
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  NetPeer raw;
  Collector seen(raw);
  ASSERT_TRUE(ConnectRaw(server, raw, seen));
  ASSERT_TRUE(SendRaw(raw, server, {131, 0, 0, 0, 1}));
  ASSERT_TRUE(Pump({&server}, {&seen}, [&] { return server.PlayerCount() == 1; }));
  // Cleared once the player has joined, so the counts below belong to the messages sent from here
  // on.
  ClearLogLines();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SendRaw(raw, server, GetParam().bytes));
  // An id the manager does not know, which it logs as "id 250". Delivery is in order, so that line
  // shows that the three messages before it have been dealt with.
  ASSERT_TRUE(SendRaw(raw, server, {250}));  // a marker that arrives after them
  ASSERT_TRUE(Pump({&server}, {&seen}, [&] { return LogLinesWith("id 250") == 1; }));
  EXPECT_EQ(LogLinesWith(GetParam().refusal), 1u);
  EXPECT_EQ(server.PlayerCount(), 1);
  // No new id was handed out either, which the player count alone would not show.
  EXPECT_EQ(server.LastPlayerId(), 1);
  // The proxy reply among the cases ends in the bytes 0x10, 0, port 4096; it must not be taken
  // over from a plain player.
  EXPECT_EQ(server.GetRelayedPort(), 0);
  size_t acceptances = 0;
  for (const net::NetPacket& p : seen.packets) acceptances += p.data[0] == 129;
  // The first hello was answered, and the repeated ones brought no further acceptance.
  EXPECT_EQ(acceptances, 1u);
}

// Builds an acceptance from its words: 1, the server's id, the new player's id, the block size,
// the number of blocks and then the blocks. {1, 0, 1, 50, 1, 3} gives block 3 alone and makes 1 +
// 6 * 4 = 25 bytes.
std::vector<uint8_t> Acceptance(std::vector<uint32_t> words) {
  std::vector<uint8_t> bytes = {129};
  for (uint32_t w : words) PushU32(bytes, w);
  return bytes;
}

// A hello in the proxy's envelope 135. The address is just the one the envelope names for the
// player; no system has to exist there, because the bytes travel on the sender's own connection.
std::vector<uint8_t> RelayedHello() {
  const uint8_t hello[] = {131, 0, 0, 0, 1};
  return net::WrapRelayed(135, NetAddress{0x0A000001u, 999}, hello, sizeof hello);
}

// What makes these wrong is who sends them and when. The same 135 and 136 messages are accepted
// from the proxy in the PeerManagerProxy tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerManagerHostileClient,
    ::testing::Values(HostileMessage{"SecondHello", {131, 0, 0, 0, 1}, "a second hello on one connection"},
                      HostileMessage{"AcceptanceToAServer", Acceptance({1, 0, 1, 50, 1, 3}),
                                     "an acceptance that was not waited for"},
                      HostileMessage{"RelayedHelloFromAPlayer", RelayedHello(),
                                     "a relayed packet from a system that is not this server's proxy"},
                      HostileMessage{"ProxyReplyFromAPlayer", {136, 0, 0, 0, 1, 0x10, 0},
                                     "a proxy reply from a system that is not this server's proxy"}),
    [](const ::testing::TestParamInfo<HostileMessage>& info) { return std::string(info.param.name); });

TEST_F(PeerManagerTest, AMalformedHelloAddsNoPlayer) {
  NetworkPeerManager& server = *Make();
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  NetPeer raw;
  Collector seen(raw);
  ASSERT_TRUE(ConnectRaw(server, raw, seen));
  // The right id and length, but 2 in place of the 1 that a hello must carry.
  ASSERT_TRUE(SendRaw(raw, server, {131, 0, 0, 0, 2}));
  // Sent on the same connection: a malformed hello does not use up the one hello a connection may
  // make, so this one still adds the player.
  ASSERT_TRUE(SendRaw(raw, server, {131, 0, 0, 0, 1}));
  ASSERT_TRUE(Pump({&server}, {&seen}, [&] { return server.PlayerCount() == 1; }));
  EXPECT_EQ(LogLinesWith("a malformed hello"), 1u);
}

TEST_F(PeerManagerTest, AHelloBeyondTheMaximumIsRefused) {
  NetworkPeerManager& server = *Make();
  ASSERT_EQ(server.InitializeServer(2, 0, false), 0);
  NetPeer first, second;
  Collector firstSeen(first), secondSeen(second);
  ASSERT_TRUE(ConnectRaw(server, first, firstSeen));
  ASSERT_TRUE(SendRaw(first, server, {131, 0, 0, 0, 1}));
  ASSERT_TRUE(Pump({&server}, {&firstSeen}, [&] { return server.PlayerCount() == 1; }));
  // The lowered limit reaches the layer as well as the manager, as the next two checks show.
  server.SetMaxConnections(-1);  // the number of players: 1
  EXPECT_EQ(server.GetMaxConnections(), 1);
  EXPECT_EQ(server.Peer().GetMaximumIncomingConnections(), 1);
  // The layer refuses a second connection now; the limit is raised for the
  // layer only, so that the hello reaches the manager's own check.
  server.Peer().SetMaximumIncomingConnections(2);
  ASSERT_TRUE(ConnectRaw(server, second, secondSeen));
  ASSERT_TRUE(SendRaw(second, server, {131, 0, 0, 0, 1}));
  // A refused hello changes no getter that could be waited for, so the log line is the sign that
  // it has been handled.
  ASSERT_TRUE(Pump({&server}, {&secondSeen}, [&] { return LogLinesWith("beyond the maximum") == 1; }));
  EXPECT_EQ(server.PlayerCount(), 1);
}

TEST_F(PeerManagerTest, ARawServersAcceptanceMakesTheManagerItsClient) {
  NetworkPeerManager& client = *Make();
  NetPeer raw;
  Collector seen(raw);
  // Started to accept connections, since here the raw peer plays the server.
  ASSERT_TRUE(StartLoopback(raw, 4, 2));
  ASSERT_EQ(client.Connect("127.0.0.1", raw.OwnAddress().port, 0, ""), 0);
  ASSERT_TRUE(Pump({&client}, {&seen}, [&] { return seen.Has(131); }));
  // The raw server learns the client's address from the hello's sender and needs it to address the
  // answer.
  NetAddress clientAddress;
  for (const net::NetPacket& p : seen.packets) {
    if (p.data[0] == 131) {
      EXPECT_EQ(p.data, (std::vector<uint8_t>{131, 0, 0, 0, 1}));
      clientAddress = p.sender;
    }
  }
  // Makes the client player 5 and gives it two blocks of 50 view ids, blocks 7 and 9.
  const std::vector<uint8_t> acceptance = Acceptance({1, 0, 5, 50, 2, 7, 9});
  ASSERT_TRUE(raw.Send(acceptance.data(), acceptance.size(), 1, net::kReliableOrdered, 0, clientAddress, false));
  ASSERT_TRUE(Pump({&client}, {&seen}, [&] { return client.IsClient(); }));
  EXPECT_EQ(client.OwnPlayerId(), 5);
  EXPECT_EQ(client.GetSendGroups(), 0xFFFFFFFFu);
  // A client's only record is its server, which has player id 0.
  ASSERT_EQ(client.PlayerCount(), 1);
  EXPECT_EQ(client.Players()[0].playerId, 0);
  EXPECT_EQ(client.Players()[0].slotIndex, 0);
  EXPECT_EQ(client.Players()[0].address, LoopbackAt(raw));
  const auto& ranges = client.GetViewIdAllocator().FreeRanges();
  ASSERT_EQ(ranges.size(), 2u);
  // A block begins at its number times the block size: 7 * 50 = 350 here and 9 * 50 = 450 in the
  // next range.
  EXPECT_EQ(ranges[0].next, 350);
  EXPECT_EQ(ranges[1].next, 450);
  EXPECT_TRUE(HeardEvent("SessionJoinedServer:none"));
  // A second acceptance is not waited for.
  ClearLogLines();
  ASSERT_TRUE(raw.Send(acceptance.data(), acceptance.size(), 1, net::kReliableOrdered, 0, clientAddress, false));
  // The unknown id 250 again serves as the marker that shows the second acceptance has been
  // handled.
  const uint8_t marker = 250;
  ASSERT_TRUE(raw.Send(&marker, 1, 1, net::kReliableOrdered, 0, clientAddress, false));
  ASSERT_TRUE(Pump({&client}, {&seen}, [&] { return LogLinesWith("id 250") == 1; }));
  EXPECT_EQ(LogLinesWith("an acceptance that was not waited for"), 1u);
  EXPECT_EQ(client.OwnPlayerId(), 5);
}

TEST_F(PeerManagerTest, AMalformedAcceptanceEndsTheAttemptWithItsCode) {
  NetworkPeerManager& client = *Make();
  NetPeer raw;
  Collector seen(raw);
  ASSERT_TRUE(StartLoopback(raw, 4, 2));
  ASSERT_EQ(client.Connect("127.0.0.1", raw.OwnAddress().port, 0, ""), 0);
  ASSERT_TRUE(Pump({&client}, {&seen}, [&] { return seen.Has(131); }));
  NetAddress clientAddress;
  for (const net::NetPacket& p : seen.packets)
    if (p.data[0] == 131) clientAddress = p.sender;
  ClearLogLines();
  // Claims 0x7FFFFFFF blocks and ends right after the count, so the count has to be checked
  // against the bytes that are there before it is used.
  const std::vector<uint8_t> lying = Acceptance({1, 0, 5, 50, 0x7FFFFFFF});
  ASSERT_TRUE(raw.Send(lying.data(), lying.size(), 1, net::kReliableOrdered, 0, clientAddress, false));
  // The code in the event is the id of the message that failed, 129.
  ASSERT_TRUE(Pump({&client}, {&seen}, [&] { return HeardEvent("SessionConnectFailed:129"); }));
  EXPECT_EQ(LogLinesWith(net::kBadAcceptanceReport), 1u);
  EXPECT_FALSE(client.IsClient());
  EXPECT_EQ(client.PlayerCount(), 0);
  // The client drops the connection too and does not stay half joined; the raw server sees it end.
  ASSERT_TRUE(Pump({&client}, {&seen}, [&] { return seen.Has(net::kNoticeDisconnected); }));
}

TEST_F(PeerManagerTest, TwoManagersJoinLeaveAndReuseTheFreedSlot) {
  NetworkPeerManager& server = *Make();
  NetworkPeerManager& first = *Make();
  NetworkPeerManager& second = *Make();
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  ASSERT_EQ(first.Connect("127.0.0.1", server.OwnPort(), 0, ""), 0);
  ASSERT_EQ(second.Connect("127.0.0.1", server.OwnPort(), 0, ""), 0);
  ASSERT_TRUE(PumpUntil({&server, &first, &second}, [&] { return first.IsClient() && second.IsClient(); }, kBoundMs));
  EXPECT_EQ(server.PlayerIds().size(), 2u);
  EXPECT_EQ(server.PlayerSlots().BitCount(), 2u);
  first.Disconnect(100);
  // The first client is left out of the pumping, so the SessionLeftServer event checked next was
  // raised without a further Update of it.
  ASSERT_TRUE(PumpUntil({&server, &second}, [&] { return server.PlayerCount() == 1; }, kBoundMs));
  EXPECT_TRUE(HeardEvent("SessionLeftServer:19"));
  // The two clients connected at the same time, so either may be player 1. Who is left decides
  // which id the leave event must name.
  const int32_t remaining = server.Players()[0].playerId;
  EXPECT_TRUE(HeardEvent("SessionPlayerLeft:" + std::to_string(remaining == 1 ? 2 : 1)));
  ASSERT_EQ(first.Connect("127.0.0.1", server.OwnPort(), 0, ""), 0);
  ASSERT_TRUE(PumpUntil({&server, &first, &second}, [&] { return first.IsClient(); }, kBoundMs));
  // Player ids count on after someone leaves, so the returning client is 3 and does not get its
  // old id back.
  EXPECT_EQ(first.OwnPlayerId(), 3);
  EXPECT_EQ(server.PlayerSlots().BitCount(), 2u);  // the freed slot is reused
  const NetworkPlayerRecord& newest = server.Players().back();
  EXPECT_EQ(newest.playerId, 3);
  // Player 1 held slot 0 and player 2 slot 1. If player 1 stayed, slot 1 was free for the
  // newcomer, otherwise slot 0.
  EXPECT_EQ(newest.slotIndex, remaining == 1 ? 1 : 0);
}

TEST_F(PeerManagerTest, RemovingAPlayerMovesTheLaterRecordsUp) {
  NetworkPeerManager& server = *Make();
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  NetPeer raws[3];
  std::vector<std::unique_ptr<Collector>> seen;
  // The peers join one by one, each waited for, so raws[0], raws[1] and raws[2] are sure to be
  // players 1, 2 and 3.
  for (NetPeer& raw : raws) {
    seen.push_back(std::make_unique<Collector>(raw));
    ASSERT_TRUE(ConnectRaw(server, raw, *seen.back()));
    ASSERT_TRUE(SendRaw(raw, server, {131, 0, 0, 0, 1}));
    const int32_t before = server.PlayerCount();
    ASSERT_TRUE(Pump({&server}, {seen.back().get()}, [&] { return server.PlayerCount() == before + 1; }));
  }
  EXPECT_EQ(server.PlayerIds(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(server.PlayerPort(2), LoopbackAt(raws[1]).port);
  raws[1].Shutdown(100);
  ASSERT_TRUE(Pump({&server}, {}, [&] { return server.PlayerCount() == 2; }));
  EXPECT_EQ(server.PlayerIds(), (std::vector<int32_t>{1, 3}));
  // Only the record list closes up. Slots stay with their players, so the one in the middle is now
  // empty and slots 0 and 2 are still taken.
  EXPECT_FALSE(server.PlayerSlots().Test(1));
  EXPECT_TRUE(server.PlayerSlots().Test(0));
  EXPECT_TRUE(server.PlayerSlots().Test(2));
  EXPECT_TRUE(HeardEvent("SessionPlayerLeft:2"));
  // Unknown ids: one report each, nothing changes.
  ClearLogLines();
  EXPECT_EQ(server.PlayerPort(2), 0);
  EXPECT_EQ(server.PlayerUniqueIdText(2), net::kUnknownPlayerUniqueIdText);
  server.SetPlayerReceiveGroup(2, 3, false);
  server.CloseConnection(2, true);
  // Four calls with the id that has left, four reports: asking for a missing player is reported
  // every time, not just once.
  EXPECT_EQ(LogLinesWith(net::kUnknownPlayerReport), 4u);
  EXPECT_EQ(server.PlayerCount(), 2);
  server.SetPlayerReceiveGroup(3, 3, false);
  server.SetPlayerSendGroup(3, 31, false);
  // Index 1 is player 3, which moved up when player 2 left. Clearing group 3 leaves 0xFFFFFFF7,
  // and clearing group 31 in the other mask leaves 0x7FFFFFFF.
  EXPECT_EQ(server.Players()[1].receiveGroups, ~(1u << 3));
  EXPECT_EQ(server.Players()[1].sendGroups, ~(1u << 31));
  server.SetSendGroupEnabled(0, false);
  // The manager has a mask of its own, apart from the players' masks; without group 0 it is
  // 0xFFFFFFFE.
  EXPECT_EQ(server.GetSendGroups(), ~1u);
}

TEST_F(PeerManagerTest, WhileTheQueueIsStoppedPacketsWaitAndThenArriveInOrder) {
  NetworkPeerManager& server = *Make();
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  NetPeer raw;
  Collector seen(raw);
  ASSERT_TRUE(ConnectRaw(server, raw, seen));
  server.SetMessageQueueRunning(false);
  ClearLogLines();
  // Ids the manager does not know, so each leaves a line of its own and the lines show the order
  // in which they were taken.
  for (uint8_t id : {uint8_t{200}, uint8_t{201}, uint8_t{202}}) ASSERT_TRUE(SendRaw(raw, server, {id}));
  // Nine bytes starting with 27: dispatched by byte 0.
  ASSERT_TRUE(SendRaw(raw, server, {27, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Updating many times over must handle none of the waiting packets; the raw peer is polled along
  // with it.
  for (int i = 0; i < 50; ++i) {
    server.Update();
    seen.Poll();
  }
  EXPECT_EQ(LogLinesWith("not one of ours"), 0u);
  server.SetMessageQueueRunning(true);
  ASSERT_TRUE(Pump({&server}, {&seen}, [&] { return LogLinesWith("not one of ours") == 4; }));
  std::vector<std::string> order;
  {
    // The recorded lines are shared with the log hook, so they are read under their lock. The
    // enclosing braces let it go before the comparison.
    std::lock_guard<std::mutex> lock(net::testing::RecordedLogLinesLock());
    // Keeps the front of each line up to " that", which holds the message id and leaves out the
    // wording behind it.
    for (const std::string& line : net::testing::RecordedLogLines())
      if (line.find("not one of ours") != std::string::npos) order.push_back(line.substr(0, line.find(" that")));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Network: a message of id 200", "Network: a message of id 201",
                                             "Network: a message of id 202", "Network: a message of id 27"}));
}

TEST_F(PeerManagerTest, AHostListConnectsToTheHostThatAnswers) {
  NetworkPeerManager& server = *Make();
  NetworkPeerManager& client = *Make();
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  // The empty name is passed over without failing the call. The same host is listed twice, so two
  // answers may come, and still only one connection may follow.
  ASSERT_EQ(client.ConnectToHostList({"", "127.0.0.1", "127.0.0.1"}, server.OwnPort(), 0, ""), 0);
  EXPECT_TRUE(client.IsPingPending());
  ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return client.IsClient(); }, kBoundMs));
  EXPECT_FALSE(client.IsPingPending());
  EXPECT_EQ(server.PlayerCount(), 1);
}

TEST_F(PeerManagerTest, APingAnswerAfterTheTimeOutNoLongerConnects) {
  NetworkPeerManager& server = *Make();
  NetworkPeerManager& client = *Make();
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  // Set here because the clock is shared with the other tests and this one leaves it moved on.
  gClock = 1000.0;
  ASSERT_EQ(client.ConnectToHostList({"127.0.0.1", "127.0.0.1"}, server.OwnPort(), 0, ""), 0);
  // 5.5 seconds on, which is past the time allowed for an answer. The client has not been updated
  // since it sent its pings, so no answer has been taken yet.
  gClock = 1005.5;
  ClearLogLines();
  client.Update();
  EXPECT_FALSE(client.IsPingPending());
  EXPECT_TRUE(HeardEvent("SessionConnectFailed:-5"));
  EXPECT_EQ(LogLinesWith(net::kPingTimeoutReport), 1u);
  // The pings are still answered, and the late answer must be turned away with a log line and not
  // start a connection.
  ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return LogLinesWith("a ping answer that was not asked for") == 1; },
                        kBoundMs));
  EXPECT_FALSE(client.IsClient());
  EXPECT_EQ(server.PlayerCount(), 0);
}

TEST_F(PeerManagerTest, APasswordProtectedServerTakesOnlyPlayersWithThePassword) {
  NetworkPeerManager& server = *Make();
  NetworkPeerManager& wrong = *Make();
  NetworkPeerManager& right = *Make();
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  // Set on a server that is already running; it holds for the connections that come after it.
  server.SetIncomingPassword("swordfish");
  EXPECT_EQ(server.GetIncomingPassword(), "swordfish");
  // A wrong password does not fail the call. The server's refusal comes later, as the event with
  // code 23.
  ASSERT_EQ(wrong.Connect("127.0.0.1", server.OwnPort(), 0, "trout"), 0);
  ASSERT_EQ(right.Connect("127.0.0.1", server.OwnPort(), 0, "swordfish"), 0);
  ASSERT_TRUE(PumpUntil({&server, &wrong, &right},
                        [&] { return right.IsClient() && HeardEvent("SessionConnectFailed:23"); }, kBoundMs));
  EXPECT_FALSE(wrong.IsClient());
  EXPECT_EQ(server.PlayerCount(), 1);
}

TEST_F(PeerManagerTest, SecurityIsRefusedWhileTheSessionIsActive) {
  NetworkPeerManager& server = *Make();
  ASSERT_EQ(server.InitializeServer(2, 0, false), 0);
  ClearLogLines();
  EXPECT_FALSE(server.InitializeSecurity());
  EXPECT_EQ(LogLinesWith(net::kSecurityWhileActiveReport), 1u);
  server.Disconnect(0);
  // The same call on the same manager succeeds once the session has ended, so the refusal was
  // about the session being active.
  EXPECT_TRUE(server.InitializeSecurity());
}

TEST_F(PeerManagerTest, TheQuitHookEndsTheSessionAndLeavesTheQuitTable) {
  NetworkPeerManager& server = *Make();
  server.SetProxyEnabled(true);
  server.SetProxyPassword("relay");
  server.SetFacilitatorAddress(NetAddress{kLoopback, 7});
  server.SetTesterAddress(NetAddress{kLoopback, 8});
  server.SetProxyAddress(NetAddress{kLoopback, 9});
  server.SetMinimumFreeViewIds(300);
  // Turned off for the start, so that the server starts directly and does not turn to a proxy
  // address where none is running. It is turned on again afterwards to give the quit hook
  // something to undo.
  server.SetProxyEnabled(false);
  ASSERT_EQ(server.InitializeServer(3, 0, false), 0);
  server.SetProxyEnabled(true);
  // Drops the start event, so that what is heard from here on comes from the quit hook.
  Heard().clear();
  server.QuitHook();
  EXPECT_TRUE(HeardEvent("SessionLeftServer:19"));
  ExpectResetTable(server);
  // These go beyond the reset table: ExpectResetTable does not look at the maximum, the proxy
  // password or NAT.
  EXPECT_EQ(server.GetMaxConnections(), 0);
  EXPECT_EQ(server.GetProxyPassword(), "");
  EXPECT_FALSE(server.IsNatEnabled());
  EXPECT_FALSE(server.Peer().IsActive());
}

// A raw peer that plays the relay proxy of a server with the proxy enabled.
class PeerManagerProxy : public PeerManagerTest {
 protected:
  // The server's address as the proxy sees it, taken from the notice of its incoming connection.
  // It is unassigned until that notice has been collected, so nothing can be sent to the server
  // before then.
  NetAddress ServerFromProxy() {
    for (const net::NetPacket& p : proxySeen.packets)
      if (p.data[0] == net::kNoticeNewIncomingConnection) return p.sender;
    return NetAddress::Unassigned();
  }
  // Plays the whole registration: the server connects to the proxy and sends 136, the proxy
  // answers with a port, and the server announces itself with -2, or with -1 when the port is 0.
  bool StartServerBehindProxy(NetworkPeerManager& server, uint16_t relayedPort) {
    if (!StartLoopback(proxy, 4, 2)) return false;
    // Address and switch have to be set before InitializeServer, which is where the server turns
    // to its proxy.
    server.SetProxyAddress(LoopbackAt(proxy));
    server.SetProxyEnabled(true);
    if (server.InitializeServer(4, 0, false) != 0) return false;
    if (!Pump({&server}, {&proxySeen}, [&] { return proxySeen.Has(136); })) return false;
    NetBitStream reply;
    net::WriteProxyReply(reply, 1, relayedPort);
    const std::vector<uint8_t> bytes = Bytes(reply);
    if (!proxy.Send(bytes.data(), bytes.size(), 1, net::kReliableOrdered, 0, ServerFromProxy(), false)) return false;
    return Pump({&server}, {&proxySeen}, [&] {
      return HeardEvent(relayedPort != 0 ? "SessionServerStarted:-2" : "SessionServerStarted:-1");
    });
  }
  bool SendFromProxy(const std::vector<uint8_t>& bytes) {
    return proxy.Send(bytes.data(), bytes.size(), 1, net::kReliableOrdered, 0, ServerFromProxy(), false);
  }
  // Must stay above proxySeen, which is built on it: members are made in the order they are
  // declared and destroyed in reverse.
  NetPeer proxy;
  Collector proxySeen{proxy};
};

TEST_F(PeerManagerProxy, AServerRegistersWithTheProxyAndTakesRelayedPlayers) {
  NetworkPeerManager& server = *Make();
  ASSERT_TRUE(StartServerBehindProxy(server, 31000));
  for (const net::NetPacket& p : proxySeen.packets) {
    if (p.data[0] == 136) { EXPECT_EQ(p.data, (std::vector<uint8_t>{136, 0, 0, 0, 1})); }
  }
  // The start event with 0 belongs to a direct start; behind a proxy the server waits for the
  // reply and announces -2 in its place.
  EXPECT_FALSE(HeardEvent("SessionServerStarted:0"));
  EXPECT_EQ(server.GetRelayedPort(), 31000);
  // Passed as a player id, -2 stands for the server's relayed side: the port is the one assigned,
  // while address and unique id are the proxy's.
  EXPECT_EQ(server.PlayerPort(-2), 31000);
  EXPECT_EQ(server.PlayerAddressText(-2), "127.0.0.1");
  EXPECT_EQ(server.PlayerUniqueIdText(-2), proxy.OwnUniqueId().ToText());
  ASSERT_TRUE(SendFromProxy(RelayedHello()));
  ASSERT_TRUE(Pump({&server}, {&proxySeen}, [&] { return proxySeen.Has(134); }));
  ASSERT_EQ(server.PlayerCount(), 1);
  EXPECT_EQ(server.Players()[0].relayed, 1);
  // The address named in the envelope, not the proxy's, although the bytes came over the proxy's
  // connection. It is what tells relayed players apart.
  EXPECT_EQ(server.Players()[0].address, (NetAddress{0x0A000001u, 999}));
  // Wrapping no content gives the bare envelope header; the acceptance is then appended, the same
  // as for a direct player.
  std::vector<uint8_t> expected = net::WrapRelayed(134, NetAddress{0x0A000001u, 999}, nullptr, 0);
  expected.push_back(129);
  for (uint32_t word : {1u, 0u, 1u, 50u, 2u, 1u, 2u}) PushU32(expected, word);
  for (const net::NetPacket& p : proxySeen.packets) {
    if (p.data[0] == 134) { EXPECT_EQ(p.data, expected); }
  }
  // The relayed player's disconnect inside 135 removes it.
  const uint8_t gone[] = {19};
  // Byte 19 inside the envelope ends this one player; the proxy's own connection stays up.
  ASSERT_TRUE(SendFromProxy(net::WrapRelayed(135, NetAddress{0x0A000001u, 999}, gone, 1)));
  ASSERT_TRUE(Pump({&server}, {&proxySeen}, [&] { return server.PlayerCount() == 0; }));
  EXPECT_TRUE(HeardEvent("SessionPlayerLeft:1"));
}

TEST_F(PeerManagerProxy, AProxyThatAssignsNoPortIsAnnouncedWithMinusOne) {
  NetworkPeerManager& server = *Make();
  // Already waits for the event with -1, so only the port is left to check.
  ASSERT_TRUE(StartServerBehindProxy(server, 0));
  EXPECT_EQ(server.GetRelayedPort(), 0);
}

TEST_F(PeerManagerProxy, APasswordProtectedServerRefusesRelayedHellos) {
  NetworkPeerManager& server = *Make();
  ASSERT_TRUE(StartServerBehindProxy(server, 31000));
  // Set after the registration. A relayed player does not connect to the server's layer, where a
  // password would be checked, and its hello carries none, so the manager has to refuse it.
  server.SetIncomingPassword("swordfish");
  ClearLogLines();
  ASSERT_TRUE(SendFromProxy(RelayedHello()));
  ASSERT_TRUE(SendFromProxy(RelayedHello()));
  // The marker takes the proxy's connection too, behind the two hellos, so both have been handled
  // once it is logged.
  ASSERT_TRUE(SendFromProxy({250}));
  ASSERT_TRUE(Pump({&server}, {&proxySeen}, [&] { return LogLinesWith("id 250") == 1; }));
  EXPECT_EQ(LogLinesWith(net::kRelayedPasswordReport), 1u);
  EXPECT_EQ(server.PlayerCount(), 0);
  // The refusal shows in the server's log only; no answer goes back through the proxy.
  EXPECT_FALSE(proxySeen.Has(134));
}

TEST_F(PeerManagerProxy, RelayedPlayersCountAgainstTheMaximum) {
  NetworkPeerManager& server = *Make();
  ASSERT_TRUE(StartServerBehindProxy(server, 31000));
  server.SetMaxConnections(2);
  const uint8_t hello[] = {131, 0, 0, 0, 1};
  // The four players share an ip and differ by port alone, which is enough to make them separate
  // players. The first two fill the maximum and the others are refused.
  for (uint16_t port = 1; port <= 4; ++port)
    ASSERT_TRUE(SendFromProxy(net::WrapRelayed(135, NetAddress{0x0A000001u, port}, hello, sizeof hello)));
  ASSERT_TRUE(SendFromProxy({250}));
  ASSERT_TRUE(Pump({&server}, {&proxySeen}, [&] { return LogLinesWith("id 250") == 1; }));
  EXPECT_EQ(server.PlayerCount(), 2);
}

}  // namespace
}  // namespace orrery::network_peer_manager_tests

namespace orrery::network_peer_manager_tests {
namespace {

// A log level and how many lines of each kind one start and one hello must leave at that level.
struct LevelCase {
  const char* name;
  int32_t level;
  size_t information;  // lines of the information kind expected
  size_t detail;
};

class PeerManagerLogLevels : public PeerManagerTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(PeerManagerLogLevels, GateInformationAndDetailButNeverErrors) {
  NetworkPeerManager& server = *Make();
  // Set before the server starts, because the line about the start is one of those counted.
  server.SetLogLevel(GetParam().level);
  ClearLogLines();
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  NetPeer raw;
  Collector seen(raw);
  ASSERT_TRUE(ConnectRaw(server, raw, seen));
  ASSERT_TRUE(SendRaw(raw, server, {131, 0, 0, 0, 1}));
  ASSERT_TRUE(SendRaw(raw, server, {250}));
  // The line for the unknown id is an error, and this wait is met at level 0 as well, which shows
  // that errors are not held back.
  ASSERT_TRUE(Pump({&server}, {&seen}, [&] { return LogLinesWith("id 250") == 1; }));
  EXPECT_EQ(LogLinesWith("server started on port"), GetParam().information);
  EXPECT_EQ(LogLinesWith("hello from"), GetParam().detail);
}

// The levels build on each other: 1 adds information, and 2 adds detail and keeps the information.
INSTANTIATE_TEST_SUITE_P(Cases, PeerManagerLogLevels,
                         ::testing::Values(LevelCase{"ErrorsOnly", 0, 0, 0}, LevelCase{"Information", 1, 1, 0},
                                           LevelCase{"Detail", 2, 1, 1}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::network_peer_manager_tests

namespace orrery::network_peer_manager_tests {
namespace {

// The four named calls are registered at construction, and each refuses a
// connection that is no player (or, for the reply, not this client's
// server). Another name is not handled at all.
TEST_F(PeerManagerTest, TheFourNamedCallsAreRegisteredAndDropped) {
  NetworkPeerManager& server = *Make();
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  NetPeer raw;
  Collector seen(raw);
  // Connected, but without a hello, so to the server this system is not a player.
  ASSERT_TRUE(ConnectRaw(server, raw, seen));
  ClearLogLines();
  NetBitStream arguments;
  arguments.WriteBits(7, 8);
  // The unregistered name goes last. Its "was not handled" line is the marker for the four before
  // it, and a count of exactly 1 shows that those did find a handler.
  for (const char* name : {net::kCallInstantiate, net::kCallDestroy, net::kCallViewIdRequest, net::kCallViewIdReply,
                           "SomethingElse"}) {
    ASSERT_TRUE(raw.Call(name, arguments, 1, net::kReliableOrdered, 0, ServerAt(server), false, true));
  }
  ASSERT_TRUE(Pump({&server}, {&seen}, [&] { return LogLinesWith("was not handled") == 1; }));
  EXPECT_EQ(LogLinesWith("an instantiation from a system that is not a player"), 1u);
  EXPECT_EQ(LogLinesWith("a destruction from a system that is not a player"), 1u);
  EXPECT_EQ(LogLinesWith("a view-id request from a system that is not a player"), 1u);
  EXPECT_EQ(LogLinesWith("a view-id reply from a system that is not this client's server"), 1u);
}

}  // namespace
}  // namespace orrery::network_peer_manager_tests

namespace orrery::network_peer_manager_tests {
namespace {

TEST_F(PeerManagerTest, AClientAnswersForItselfAndItsServer) {
  NetworkPeerManager& server = *Make();
  NetworkPeerManager& client = *Make();
  EXPECT_EQ(client.OwnPort(), 0);  // not active
  ASSERT_EQ(server.InitializeServer(4, 0, false), 0);
  ASSERT_EQ(client.Connect("127.0.0.1", server.OwnPort(), 0, ""), 0);
  ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return client.IsClient(); }, kBoundMs));
  // Seen from the client, the server is player 0 and the only one listed; other clients would not
  // be.
  EXPECT_EQ(client.PlayerIds(), (std::vector<int32_t>{0}));
  EXPECT_EQ(client.PlayerAddressText(0), "127.0.0.1");
  EXPECT_EQ(client.PlayerPort(0), server.OwnPort());
  EXPECT_EQ(client.PlayerUniqueIdText(0), server.OwnUniqueIdText());
  EXPECT_GE(client.PlayerPing(0), 0);
  EXPECT_NE(client.OwnPort(), 0);
  EXPECT_EQ(client.OwnExternalAddressText(), "127.0.0.1");
  // No address translation lies between the two ends, so the port seen from outside is the
  // client's own.
  EXPECT_EQ(client.OwnExternalPort(), client.OwnPort());
  EXPECT_EQ(client.OwnUniqueIdText(), client.Peer().OwnUniqueId().ToText());
  EXPECT_EQ(server.PlayerUniqueIdText(1), client.OwnUniqueIdText());
  EXPECT_EQ(server.PlayerPort(1), client.OwnPort());
  const double before = net::NetTimeSeconds();
  const double time = client.NetworkTime();
  // The client's network time has to lie between two readings of the local clock, taken just
  // before and just after it.
  EXPECT_GE(time, before);
  EXPECT_LE(time, net::NetTimeSeconds());
}

}  // namespace
}  // namespace orrery::network_peer_manager_tests

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "network/StateSyncStream.h"
#include "network/sync/NetworkSyncComponent.h"

namespace orrery::network_peer_manager_tests {
namespace {

// A relayed player gets its state wrapped in 134 through the proxy, and its
// own state arrives inside 135 and is taken for the objects it owns.
TEST_F(PeerManagerProxy, ARelayedPlayersStateGoesThroughTheProxyBothWays) {
  NetworkPeerManager& server = *Make();
  ASSERT_TRUE(StartServerBehindProxy(server, 31000));
  ASSERT_TRUE(SendFromProxy(RelayedHello()));
  ASSERT_TRUE(Pump({&server}, {&proxySeen}, [&] { return server.PlayerCount() == 1; }));
  // So low a rate that no state goes out by itself during the test, and the next packet the proxy
  // sees is the one sent by hand below.
  server.SetSendRate(1e-6f);
  // Puts the server in the manager table for the sync components made below. The slot must be
  // emptied again before TearDown destroys the server.
  SetManagerByIndex(kManagerSlotNetworkPeers, &server);
  auto* entity = ProduceObjectOfClass<EntityObject>();
  auto* transform = ProduceObjectOfClass<TransformComponent>();
  transform->Reset();
  entity->AttachComponent(transform);
  entity->Activate();
  auto* servers = ProduceObjectOfClass<NetworkSyncComponent>();
  servers->Reset();
  entity->AttachComponent(servers);
  servers->AfterReset();
  // Taken from the server's own block 0, so this component's state is the server's to send.
  servers->SetViewId(server.AllocateViewId());
  auto* players = ProduceObjectOfClass<NetworkSyncComponent>();
  players->Reset();
  entity->AttachComponent(players);
  players->AfterReset();
  players->SetViewId(MakeAllocatedId(60));  // block 1: the relayed player's

  // Noted before the send, so the wait is for a new packet and not for the acceptance that is
  // already there.
  const size_t seenBefore = proxySeen.packets.size();
  servers->SendStateToOthers();
  ASSERT_TRUE(Pump({&server}, {&proxySeen}, [&] { return proxySeen.packets.size() > seenBefore; }));
  const NetAddress relayed{0x0A000001u, 999};
  const std::vector<uint8_t> header = net::WrapRelayed(134, relayed, nullptr, 0);
  const std::vector<uint8_t> got = proxySeen.packets.back().data;
  // Ends the test if the packet is too short for the reads below, which go up to nine bytes past
  // the header.
  ASSERT_GT(got.size(), header.size() + 10);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), got.begin()));
  EXPECT_EQ(got[header.size()], 27);
  // Byte 27 is followed by eight bytes of time, so the id of the state message itself stands at
  // offset 1 + 8 = 9.
  EXPECT_EQ(got[header.size() + 9], 128);

  NetBitStream state;
  state.WriteBits(27, 8);
  // The time has to be in the message, in eight bytes, or the 128 would not be where the server
  // looks for it.
  WriteBigEndian64(state, net::NetTimeMs());
  state.WriteBits(128, 8);
  players->GetViewId().Write(state);
  // Ten values, each with a leading 1 bit, so they do not start on byte boundaries: 10 * 33 = 330
  // bits. The first is the local x position that the wait below looks for.
  for (float v : {8.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}) {
    uint32_t bits;
    // Takes the float's bit pattern as it is; a cast would turn 8.0f into the integer 8.
    std::memcpy(&bits, &v, 4);
    state.Write1();
    state.WriteBits(bits, 32);
  }
  const std::vector<uint8_t> inner = Bytes(state);
  ASSERT_TRUE(SendFromProxy(net::WrapRelayed(135, relayed, inner.data(), inner.size())));
  // Applied because view id 60 lies in block 1, which belongs to the relayed player that the
  // envelope names.
  ASSERT_TRUE(Pump({&server}, {&proxySeen}, [&] { return transform->GetLocalPosition().x == 8.0f; }));
  EXPECT_TRUE(players->HasReceivedInitialState());

  // The components go before their entity, and while the server is still in the manager table.
  DestroyObjectAndFree(players);
  DestroyObjectAndFree(servers);
  DestroyObjectAndFree(transform);
  DestroyObjectAndFree(entity);
  // The slot holds a plain pointer; TearDown destroys the server next, and the table must not go
  // on pointing at it.
  SetManagerByIndex(kManagerSlotNetworkPeers, nullptr);
}

}  // namespace
}  // namespace orrery::network_peer_manager_tests
