// The transport of remote calls through a server manager and raw clients of
// the layer on 127.0.0.1: what each raw client receives, in order, when the
// server relays, buffers, hands the buffer to a later player and removes
// buffered calls; and the view-id blocks a client asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/Log.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/StateSyncStream.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/PeerMessages.h"
#include "network/peer/RawPlayerSupport.h"
#include "network/peer/SessionTestSupport.h"

namespace orrery::remote_call_tests {
namespace {

using net::NetAddress;
using net::NetBitStream;
using net::NetPeer;
using net::testing::ClearLogLines;
using net::testing::Collector;
using net::testing::kLoopback;
using net::testing::LogLinesWith;
using net::testing::JoinRawPlayer;
using net::testing::PumpRawPlayers;
using net::testing::RawPlayer;
using net::testing::RawPlayerCall;
using net::testing::ServerAt;
using net::testing::SettleRawPlayer;
using net::testing::StartLoopback;

// Runs a server manager against raw clients and real client managers over loopback, and checks how
// calls are relayed, buffered, replayed and removed, and how view-id blocks are handed out. Call
// sends a mode and a group byte, the handler registered in SetUp passes them to
// RelayOrBufferReceivedCall, and Received turns what a client got into strings. Because delivery
// takes time, a check made right after sending proves little: tests wait with Pump for something
// to arrive, or with Settle until the server has worked through a client's earlier messages.
constexpr uint32_t kBoundMs = 5000;
// The expected strings below spell this name out, so a change here needs the same change there.
constexpr const char* kTestCall = "TestRelayedCall";


// What a raw client received, in order: "129" for the acceptance, the call
// name and its first argument byte for a named call, other ids as numbers.
std::vector<std::string> Received(const Collector& seen) {
  std::vector<std::string> out;
  for (const net::NetPacket& p : seen.packets) {
    const uint8_t id = net::PacketId(p.data.data(), p.data.size());
    if (id == net::kNamedCallId) {
      net::NamedCallFrame frame;
      // A null result means the frame was read; on anything else the packet falls through and is
      // listed by its number.
      if (net::ReadNamedCall(p.data.data(), p.data.size(), frame) == nullptr) {
        // Prints -1 when the call has fewer than eight argument bits, so an absent byte is not
        // read.
        out.push_back(frame.name + ":" + std::to_string(frame.argumentBits >= 8 ? frame.arguments[0] : -1));
        continue;
      }
    }
    // Left out because it is the network layer's own notice and not a message from the server; it
    // still counts in seen.packets.
    if (id == net::kNoticeConnectionAccepted) continue;
    out.push_back(std::to_string(id));
  }
  return out;
}


// Owns the server, the listener and the client managers that tests add to clients, which Pump
// updates and TearDown destroys; raw clients live in the tests themselves.
class RemoteCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartNetworkObjectModel();
    SetLogLineHook(&net::testing::RecordLogLine);
    ClearLogLines();
    listener = PlaceRecorder("listener", true);
    server = MakePeerManager();
    ASSERT_EQ(server->InitializeServer(8, 0, false), 0);
    // The test's call: its first argument byte is the mode; the server does
    // what it does with any received call.
    server->Peer().RegisterCall(kTestCall, [this](const uint8_t* data, size_t bits, const NetAddress& sender,
                                                  uint64_t time, const std::string& name) {
      if (bits < 8) return;
      // Mode 5 gets view id 105. The group falls back to 0 when no second byte came, which also
      // keeps data[1] from being read past the end.
      server->RelayOrBufferReceivedCall(name, data[0], data, bits, MakeAllocatedId(data[0] + 100u),
                                        bits >= 16 ? data[1] : 0, sender, time);
    });
  }
  void TearDown() override {
    for (NetworkPeerManager* m : clients) DestroyPeerManager(m);
    DestroyPeerManager(server);
    listener.Destroy();
    SetLogLineHook(nullptr);
  }
  std::vector<NetworkPeerManager*> Managers() const {
    // Works on a copy, so adding the server leaves clients untouched; otherwise TearDown would
    // destroy the server twice.
    std::vector<NetworkPeerManager*> managers = clients;
    managers.push_back(server);
    return managers;
  }
  bool Pump(const std::vector<RawPlayer*>& raws, const std::function<bool()>& done) {
    return PumpRawPlayers(Managers(), raws, done);
  }
  // A raw client that has said hello and been accepted.
  bool Join(RawPlayer& raw) { return JoinRawPlayer(*server, Managers(), raw); }
  // Writes the mode first and the group second, the order in which the handler in SetUp takes them
  // apart. A true result does not mean the server has handled the call; that takes Settle.
  bool Call(RawPlayer& raw, uint8_t mode, uint8_t group = 0) {
    NetBitStream arguments;
    arguments.WriteBits(mode, 8);
    arguments.WriteBits(group, 8);
    return raw.peer.Call(kTestCall, arguments, 1, net::kReliableOrdered, 0, ServerAt(*server), false, true);
  }
  // Sends a marker after what was sent before and waits for the server to
  // have handled everything up to it.
  bool Settle(RawPlayer& raw) { return SettleRawPlayer(*server, Managers(), raw); }

  NetworkPeerManager* server = nullptr;
  std::vector<NetworkPeerManager*> clients;
  PlacedRecorder listener;
};

TEST_F(RemoteCallTest, ModeOneReachesEveryPlayerButItsSenderAndModeFiveIsAlsoBuffered) {
  RawPlayer a, b, c;
  ASSERT_TRUE(Join(a));
  ASSERT_TRUE(Join(b));
  ASSERT_TRUE(Join(c));
  // Drops the connection notices and acceptances, so the packet counts below start from zero.
  for (RawPlayer* raw : {&a, &b, &c}) raw->seen.packets.clear();
  ASSERT_TRUE(Call(a, 1));
  ASSERT_TRUE(Pump({&a, &b, &c}, [&] { return !b.seen.packets.empty() && !c.seen.packets.empty(); }));
  EXPECT_TRUE(server->BufferedCalls().empty());
  ASSERT_TRUE(Call(b, 5));
  ASSERT_TRUE(Pump({&a, &b, &c}, [&] { return a.seen.packets.size() == 1 && c.seen.packets.size() == 2; }));
  ASSERT_TRUE(Settle(a));
  EXPECT_EQ(Received(a.seen), (std::vector<std::string>{"TestRelayedCall:5"}));
  EXPECT_EQ(Received(b.seen), (std::vector<std::string>{"TestRelayedCall:1"}));
  EXPECT_EQ(Received(c.seen), (std::vector<std::string>{"TestRelayedCall:1", "TestRelayedCall:5"}));
  ASSERT_EQ(server->BufferedCalls().size(), 1u);
  // Players are numbered in the order they join, so b is 2; the view id is 100 + mode 5.
  EXPECT_EQ(server->BufferedCalls()[0].owner, 2);
  EXPECT_EQ(server->BufferedCalls()[0].name, kTestCall);
  EXPECT_EQ(server->BufferedCalls()[0].viewId, MakeAllocatedId(105));
}

TEST_F(RemoteCallTest, ACallToTheServerOnlyIsNeitherRelayedNorBuffered) {
  RawPlayer a, b;
  ASSERT_TRUE(Join(a));
  ASSERT_TRUE(Join(b));
  b.seen.packets.clear();
  ASSERT_TRUE(Call(a, 0));
  // Waiting for the server to finish with the call matters here: an empty buffer before that would
  // say nothing.
  ASSERT_TRUE(Settle(a));
  // Pump polls the raw clients before it asks the condition, so a condition that is true at once
  // still polls b.
  ASSERT_TRUE(Pump({&b}, [&] { return true; }));
  EXPECT_TRUE(Received(b.seen).empty());
  EXPECT_TRUE(server->BufferedCalls().empty());
}

TEST_F(RemoteCallTest, ANewPlayerGetsTheBufferInOrderAfterItsAcceptance) {
  RawPlayer a;
  ASSERT_TRUE(Join(a));
  ASSERT_TRUE(Call(a, 5));
  ASSERT_TRUE(Call(a, 6));
  ASSERT_TRUE(Settle(a));
  NetBitStream own;
  own.WriteBits(4, 8);
  // The server's own call is buffered too, under owner 0, behind the two from a.
  ASSERT_TRUE(server->SendRemoteCall(kTestCall, 4, own, MakeAllocatedId(7), 0));
  ASSERT_EQ(server->BufferedCalls().size(), 3u);
  EXPECT_EQ(server->BufferedCalls()[2].owner, 0);
  listener.recorder->seen.clear();
  RawPlayer late;
  ASSERT_TRUE(Join(late));
  // Five packets: the connection notice, the acceptance and three buffered calls; Received omits
  // the first.
  ASSERT_TRUE(Pump({&late}, [&] { return late.seen.packets.size() >= 5; }));
  EXPECT_EQ(Received(late.seen), (std::vector<std::string>{"129", "TestRelayedCall:5", "TestRelayedCall:6",
                                                           "TestRelayedCall:4"}));
  EXPECT_EQ(listener.recorder->seen, (std::vector<std::string>{"SessionPlayerJoined:2"}));
}

TEST_F(RemoteCallTest, TheBufferIsCappedPerOwner) {
  RawPlayer a;
  ASSERT_TRUE(Join(a));
  // Goes three calls past the cap; after Settle the buffer must still hold exactly the cap.
  for (size_t i = 0; i < net::kMaxBufferedCallsPerOwner + 3; ++i) ASSERT_TRUE(Call(a, 4));
  ASSERT_TRUE(Pump({&a}, [&] { return LogLinesWith(net::kBufferFullLog) == 1; }));
  ASSERT_TRUE(Settle(a));
  EXPECT_EQ(server->BufferedCalls().size(), net::kMaxBufferedCallsPerOwner);
  NetBitStream own;
  own.WriteBits(4, 8);
  ASSERT_TRUE(server->SendRemoteCall(kTestCall, 4, own, MakeAllocatedId(7), 0));
  // One above the cap: the server's call counts against owner 0, not against a's full share.
  EXPECT_EQ(server->BufferedCalls().size(), net::kMaxBufferedCallsPerOwner + 1);
}

// The buffer of each case: owner (1 = raw player a, 2 = raw player b, 0 =
// the server), mode byte (its view id is 100 + mode) and group.
struct RemovalCase {
  const char* name;
  // -1 stands for any owner; 0 is the server itself.
  int32_t playerId;
  // The empty id matches any view id.
  NetworkId viewId;
  // Bit g selects group g, so 1u << 3 picks group 3 alone and 0 picks nothing.
  uint32_t mask;
  std::vector<std::string> left;  // "owner/viewnumber/group"
};

// Joins the session fixture with a table row, so SetUp gives each row its own server and an empty
// buffer.
class BufferedCallRemoval : public RemoteCallTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(BufferedCallRemoval, RemovesWhatTheFiltersMatch) {
  RawPlayer a, b;
  ASSERT_TRUE(Join(a));
  ASSERT_TRUE(Join(b));
  ASSERT_TRUE(Call(a, 4, 0));
  ASSERT_TRUE(Call(a, 5, 3));
  // Calls from a and b travel on separate connections, with no fixed order between them. Settling
  // a before b sends pins the order of the buffer, which the expected lists rely on.
  ASSERT_TRUE(Settle(a));
  ASSERT_TRUE(Call(b, 4, 3));
  ASSERT_TRUE(Call(b, 6, 0));
  ASSERT_TRUE(Settle(b));
  NetBitStream own;
  // Carries no arguments, as mode, id and group are passed directly here. It shares id 104 with
  // two of the players' calls but sits in group 1.
  ASSERT_TRUE(server->SendRemoteCall(kTestCall, 4, own, MakeAllocatedId(104), 1));
  ASSERT_EQ(server->BufferedCalls().size(), 5u);
  server->RemoveBufferedCalls(GetParam().playerId, GetParam().viewId, GetParam().mask);
  std::vector<std::string> left;
  for (const NetworkPeerManager::BufferedCall& call : server->BufferedCalls())
    left.push_back(std::to_string(call.owner) + "/" + std::to_string(call.viewId.number) + "/" +
                   std::to_string(call.group));
  EXPECT_EQ(left, GetParam().left);
}

// A call goes when it meets the owner, id and mask filters together. From 1/104/0, 1/105/3,
// 2/104/3, 2/106/0 and 0/104/1, the mask 1u << 3 takes out 1/105/3 and 2/104/3; adding owner 2 and
// id 104 takes out 2/104/3 alone. In the last row the number matches, but a scene id is a
// different id, so nothing goes.
INSTANTIATE_TEST_SUITE_P(
    Table, BufferedCallRemoval,
    ::testing::Values(
        RemovalCase{"EverythingWithAnyOwnerAnyIdAllGroups", -1, NetworkId{}, 0xFFFFFFFFu, {}},
        RemovalCase{"NothingWithAnEmptyMask", -1, NetworkId{}, 0u,
                    {"1/104/0", "1/105/3", "2/104/3", "2/106/0", "0/104/1"}},
        RemovalCase{"ByOwner", 2, NetworkId{}, 0xFFFFFFFFu, {"1/104/0", "1/105/3", "0/104/1"}},
        RemovalCase{"TheServersOwn", 0, NetworkId{}, 0xFFFFFFFFu, {"1/104/0", "1/105/3", "2/104/3", "2/106/0"}},
        RemovalCase{"ByViewId", -1, MakeAllocatedId(104), 0xFFFFFFFFu, {"1/105/3", "2/106/0"}},
        RemovalCase{"ByGroupMask", -1, NetworkId{}, 1u << 3, {"1/104/0", "2/106/0", "0/104/1"}},
        RemovalCase{"AllThreeFilters", 2, MakeAllocatedId(104), 1u << 3, {"1/104/0", "1/105/3", "2/106/0", "0/104/1"}},
        RemovalCase{"ASceneIdOfTheSameNumberIsAnotherId", -1, MakeSceneId(104), 0xFFFFFFFFu,
                    {"1/104/0", "1/105/3", "2/104/3", "2/106/0", "0/104/1"}}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

std::vector<uint8_t> Removal(int32_t player, NetworkId id, uint32_t mask) {
  NetBitStream stream;
  net::RemoveBufferedCallsMessage message;
  message.playerId = player;
  message.id = id;
  message.groupMask = mask;
  net::WriteRemoveBufferedCalls(stream, message);
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.ByteCount());
}

// A player's removal (130) takes only its own calls, whatever it names.
TEST_F(RemoteCallTest, APlayersRemovalTakesOnlyItsOwnCalls) {
  RawPlayer a, b;
  ASSERT_TRUE(Join(a));
  ASSERT_TRUE(Join(b));
  ASSERT_TRUE(Call(a, 4));
  ASSERT_TRUE(Settle(a));
  ASSERT_TRUE(Call(b, 4));
  ASSERT_TRUE(Settle(b));
  ASSERT_EQ(server->BufferedCalls().size(), 2u);
  // b is player 2 and names player 1, so nothing may go. Without the Settle that follows, the
  // unchanged count could just mean the message had not arrived.
  const std::vector<uint8_t> others = Removal(1, NetworkId{}, 0xFFFFFFFFu);
  ASSERT_TRUE(b.peer.Send(others.data(), others.size(), 1, net::kReliableOrdered, 0, ServerAt(*server), false));
  ASSERT_TRUE(Settle(b));
  EXPECT_EQ(server->BufferedCalls().size(), 2u);
  // -1 asks for any owner, but from a player it must reach no further than the sender's own calls.
  const std::vector<uint8_t> any = Removal(-1, NetworkId{}, 0xFFFFFFFFu);
  ASSERT_TRUE(b.peer.Send(any.data(), any.size(), 1, net::kReliableOrdered, 0, ServerAt(*server), false));
  ASSERT_TRUE(Settle(b));
  ASSERT_EQ(server->BufferedCalls().size(), 1u);
  EXPECT_EQ(server->BufferedCalls()[0].owner, 1);
}

// A client's removal goes to its server as 130, and the server removes the
// client's own calls.
TEST_F(RemoteCallTest, AClientsRemovalGoesAsItsMessage) {
  RawPlayer a;
  ASSERT_TRUE(Join(a));
  NetworkPeerManager* client = MakePeerManager();
  clients.push_back(client);
  ASSERT_EQ(client->Connect("127.0.0.1", server->OwnPort(), 0, ""), 0);
  // a joined first and is player 1, so the client becomes player 2.
  ASSERT_TRUE(Pump({&a}, [&] { return client->IsClient() && server->PlayerCount() == 2; }));
  ASSERT_TRUE(Call(a, 4));
  ASSERT_TRUE(Settle(a));
  NetBitStream arguments;
  arguments.WriteBits(4, 8);
  ASSERT_TRUE(client->SendRemoteCall(kTestCall, 4, arguments, MakeAllocatedId(104), 0));
  ASSERT_TRUE(Pump({}, [&] { return server->BufferedCalls().size() == 2; }));
  EXPECT_EQ(server->BufferedCalls()[1].owner, 2);
  // Asks for everything; the server narrows it to the sender's calls, so the one from a remains.
  client->RemoveBufferedCalls(-1, NetworkId{}, 0xFFFFFFFFu);
  ASSERT_TRUE(Pump({}, [&] { return server->BufferedCalls().size() == 1; }));
  EXPECT_EQ(server->BufferedCalls()[0].owner, 1);
  EXPECT_TRUE(client->BufferedCalls().empty());
}

TEST_F(RemoteCallTest, ACallOutsideASessionIsReportedAndNotSent) {
  NetworkPeerManager* idle = MakePeerManager();
  clients.push_back(idle);
  NetBitStream arguments;
  EXPECT_FALSE(idle->SendRemoteCall(kTestCall, 1, arguments, NetworkId{}, 0));
  EXPECT_EQ(LogLinesWith(net::kNotInSessionCallReport), 1u);
}

TEST_F(RemoteCallTest, AServerTakesFreshBlocksForItself) {
  // Block 0 leaves 49 numbers; (100 - 49 - 1) / 50 + 1 = 2 blocks more.
  EXPECT_EQ(server->AllocateViewId(), MakeAllocatedId(1));
  const std::vector<ViewIdAllocator::FreeRange>& ranges = server->GetViewIdAllocator().FreeRanges();
  // Block n starts at 50 * n. Block 0 goes on at 2 because number 1 was just taken; the two new
  // blocks start at 50 and 100, and 120 falls in block 2 (120 / 50).
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0].next, 2);
  EXPECT_EQ(ranges[1].next, 50);
  EXPECT_EQ(ranges[2].next, 100);
  EXPECT_EQ(server->GetViewIdAllocator().OwnerOf(MakeAllocatedId(120)), 0);
}

TEST_F(RemoteCallTest, AClientAsksItsServerForOneBlockPerBlockNeeded) {
  NetworkPeerManager* client = MakePeerManager();
  clients.push_back(client);
  ASSERT_EQ(client->Connect("127.0.0.1", server->OwnPort(), 0, ""), 0);
  ASSERT_TRUE(Pump({}, [&] { return client->IsClient(); }));
  // The acceptance gave blocks 1 and 2: 100 free, none needed.
  EXPECT_EQ(client->AllocateViewId(), MakeAllocatedId(50));
  EXPECT_EQ(client->GetViewIdAllocator().PendingBlocks(), 0);
  // 99 free: one block asked for.
  EXPECT_EQ(client->AllocateViewId(), MakeAllocatedId(51));
  EXPECT_EQ(client->GetViewIdAllocator().PendingBlocks(), 1);
  ASSERT_TRUE(Pump({}, [&] { return client->GetViewIdAllocator().PendingBlocks() == 0; }));
  // Two blocks from the acceptance and the one just granted. The new one is block 3, from 150 to
  // 199, and both ends must agree that 160 belongs to player 1.
  EXPECT_EQ(server->GetViewIdAllocator().BlocksOwnedBy(1), 3);
  const std::vector<ViewIdAllocator::FreeRange>& ranges = client->GetViewIdAllocator().FreeRanges();
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[2].next, 150);
  EXPECT_EQ(client->GetViewIdAllocator().OwnerOf(MakeAllocatedId(160)), 1);
  EXPECT_EQ(server->GetViewIdAllocator().OwnerOf(MakeAllocatedId(160)), 1);
}

TEST_F(RemoteCallTest, APlayerGetsAtMostItsCapOfBlocks) {
  RawPlayer a;
  ASSERT_TRUE(Join(a));
  a.seen.packets.clear();
  const NetBitStream none;
  const int32_t asked = net::kMaxViewIdBlocksBeyondMinimum + 5;
  for (int32_t i = 0; i < asked; ++i)
    ASSERT_TRUE(a.peer.Call(net::kCallViewIdRequest, none, 1, net::kReliableOrdered, 0, ServerAt(*server), false, true));
  ASSERT_TRUE(Settle(a));
  ASSERT_TRUE(Pump({&a}, [&] { return a.seen.packets.size() >= static_cast<size_t>(net::kMaxViewIdBlocksBeyondMinimum); }));
  EXPECT_EQ(server->GetViewIdAllocator().BlocksOwnedBy(1), 2 + net::kMaxViewIdBlocksBeyondMinimum);
  // Equal to the cap and not to the number asked: the five requests beyond it get no reply, and
  // together they leave one log line.
  EXPECT_EQ(a.seen.packets.size(), static_cast<size_t>(net::kMaxViewIdBlocksBeyondMinimum));
  EXPECT_EQ(LogLinesWith("a view-id request beyond the blocks a player may hold"), 1u);
}

// A reply from anyone but the server, or one not asked for, adds nothing.
TEST_F(RemoteCallTest, AViewIdReplyIsTakenOnlyFromTheServerAndOnlyWhenAskedFor) {
  NetworkPeerManager* client = MakePeerManager();
  clients.push_back(client);
  ASSERT_EQ(client->Connect("127.0.0.1", server->OwnPort(), 0, ""), 0);
  ASSERT_TRUE(Pump({}, [&] { return client->IsClient(); }));
  NetBitStream reply;
  WriteBigEndian32(reply, 9);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(net::WriteNamedCall(bytes, net::kCallViewIdReply, reply.Data(), reply.BitCount(), true, 0));
  net::NetPacket packet;
  packet.data = bytes;
  packet.bitLength = bytes.size() * 8;
  // Comes from the right address, so the missing request is the sole ground for refusal.
  packet.sender = ServerAt(*server);
  client->Dispatch(packet);
  EXPECT_EQ(LogLinesWith("a view-id reply that was not asked for"), 1u);
  client->GetViewIdAllocator();
  ASSERT_EQ(client->AllocateViewId(), MakeAllocatedId(50));
  ASSERT_EQ(client->AllocateViewId(), MakeAllocatedId(51));  // one block asked for
  // A request now stands open, and without a Pump the server's real answer is not taken in, so the
  // wrong sender is the one reason left to refuse.
  packet.sender = NetAddress{kLoopback, 1};
  client->Dispatch(packet);
  EXPECT_EQ(LogLinesWith("a view-id reply from a system that is not this client's server"), 1u);
  // Blocks 1 and 2 alone: block 9 from the reply would have added a third range.
  EXPECT_EQ(client->GetViewIdAllocator().FreeRanges().size(), 2u);
  EXPECT_EQ(client->GetViewIdAllocator().PendingBlocks(), 1);
}

TEST_F(RemoteCallTest, OutsideASessionAViewIdIsTheEmptyIdWithAReport) {
  NetworkPeerManager* idle = MakePeerManager();
  clients.push_back(idle);
  EXPECT_EQ(idle->AllocateViewId(), NetworkId{});
  EXPECT_EQ(LogLinesWith(net::kOutOfViewIdsReport), 1u);
}

}  // namespace
}  // namespace orrery::remote_call_tests
