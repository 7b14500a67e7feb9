// Calls into script methods through a server manager of this process and
// raw clients of the layer on 127.0.0.1, with a recording dispatch in place
// of the script layer's: who may call, what is relayed and forwarded, and
// the call streams the raw clients receive (read back here bit by bit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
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
#include "network/sync/NetworkCallRegistry.h"
#include "network/sync/NetworkSyncComponent.h"
#include "network/sync/RemoteCallArguments.h"

namespace orrery::receive_call_tests {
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

constexpr uint32_t kBoundMs = 5000;
// SetUp registers this name before the server starts and most tests call it. The test that empties
// the registry puts it back at its end.
constexpr const char* kHit = "Hit";


// What the recording dispatch heard: the name, the message details and
// the one integer argument of the test's method.
struct Heard {
  std::string name;
  // The sender is a player index: 0 is the server itself, 1 the first player to join. The
  // timestamp is in seconds, while NetTimeMs counts milliseconds.
  NetworkMessageInfo info;
  int32_t argument = 0;
};
// The dispatch hook is a plain function with no fixture to write to, so it records into this
// function-local static. The list outlives a test, which is why SetUp clears it.
std::vector<Heard>& HeardCalls() {
  static std::vector<Heard> heard;
  return heard;
}

// Stands in for the script layer with a method that takes one integer and the message details. The
// details come from info and take no bits of the stream, so CallStream writes just the integer. If
// decoding fails it returns -1 and records nothing, so HeardCalls counts calls that really
// decoded.
int32_t RecordingDispatch(EntityObject*, const std::string& name, NetBitStream& arguments,
                          const NetworkMessageInfo& info) {
  CallArgumentArena arena(CallArenaLimit(arguments.ByteCount()));
  std::vector<DecodedCallArgument> decoded;
  const char* reason = nullptr;
  if (!DecodeCallArguments(arguments, {CallParamKind::kInt32, CallParamKind::kMessageDetails}, info, arena, decoded,
                           reason))
    return -1;
  Heard heard{name, info, 0};
  // The slot is untyped memory tied to this decode, so the integer is copied out by its four bytes
  // before the arena goes out of scope.
  std::memcpy(&heard.argument, decoded[0].slot, 4);
  HeardCalls().push_back(heard);
  return 1;
}


// The calls of that name a raw client received: their argument bits.
std::vector<NetBitStream> CallsOf(const Collector& seen, const char* name) {
  std::vector<NetBitStream> calls;
  for (const net::NetPacket& p : seen.packets) {
    net::NamedCallFrame frame;
    if (net::PacketId(p.data.data(), p.data.size()) != net::kNamedCallId) continue;
    // ReadNamedCall gives null on success and a reason otherwise, so a frame that does not parse
    // is dropped just like one with another name.
    if (net::ReadNamedCall(p.data.data(), p.data.size(), frame) != nullptr || frame.name != name) continue;
    // The bit count is rounded up to whole bytes: 35 bits become (35 + 7) / 8 = 5 bytes. The
    // stream can therefore hold up to seven padding bits after the last argument, and a test
    // should not expect it to end exactly there.
    calls.emplace_back(frame.arguments, (frame.argumentBits + 7) / 8, true);
  }
  return calls;
}

// Builds the argument bits of a call by hand: the id, three mode bits, the relay part for a
// one-player call, then the integer. Mode 1 gives 3 + 32 = 35 bits after the id; mode 3 with a
// relay target gives 3 + 1 + 32 + 32 = 68.
NetBitStream CallStream(const NetworkId& id, uint32_t mode, int32_t argument, bool relay = false, uint32_t target = 0) {
  NetBitStream stream;
  id.Write(stream);
  stream.WriteBits(mode, 3);
  // Just the low two bits of the mode choose the one-player form. The relay bit is then present
  // even when it is 0, but the target follows only a relay bit of 1, so a reader must test it
  // before reading on.
  if ((mode & 3u) == 3u) {
    stream.WriteBit(relay);
    if (relay) stream.WriteBits(target, 32);
  }
  // The cast keeps the two's complement bits, so a negative argument would survive the trip and
  // come back through the memcpy in the dispatch.
  stream.WriteBits(static_cast<uint32_t>(argument), 32);
  return stream;
}

class ReceiveCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartNetworkObjectModel();
    SetLogLineHook(&net::testing::RecordLogLine);
    ClearLogLines();
    HeardCalls().clear();
    SetNetworkCallDispatchHook(&RecordingDispatch);
    server = MakePeerManager();
    // The manager must be in its slot before the sync component is made below, because components
    // register with the manager they find there.
    SetManagerByIndex(kManagerSlotNetworkPeers, server);
    RegisterRemoteCallName(kHit, nullptr);
    ASSERT_EQ(server->InitializeServer(8, 0, false), 0);
    // A rate this low keeps the manager's own timed state sends out of the way while a test runs.
    server->SetSendRate(1e-6f);
    entity = ProduceObjectOfClass<EntityObject>();
    entity->SetName("Target");
    transform = ProduceObjectOfClass<TransformComponent>();
    transform->Reset();
    entity->AttachComponent(transform);
    entity->Activate();
    sync = ProduceObjectOfClass<NetworkSyncComponent>();
    sync->Reset();
    entity->AttachComponent(sync);
    // A fixed scene id lets the tests address the object without depending on which scene id is
    // the next free one.
    sync->SetViewId(MakeSceneId(9));
  }
  void TearDown() override {
    // The sync component goes first, while the server is still in its slot, since destroying it
    // takes it off the manager's lists. The transform and the entity follow, and the managers are
    // destroyed after them.
    DestroyObjectAndFree(sync);
    DestroyObjectAndFree(transform);
    DestroyObjectAndFree(entity);
    for (NetworkPeerManager* m : clients) DestroyPeerManager(m);
    SetManagerByIndex(kManagerSlotNetworkPeers, nullptr);
    DestroyPeerManager(server);
    // The hooks are removed last, so that calls or log lines caused by destroying the managers
    // still meet the test's own functions.
    SetNetworkCallDispatchHook(nullptr);
    SetLogLineHook(nullptr);
  }
  // Built anew for each pump, so a client added in the middle of a test is driven from then on. A
  // test must put its client into clients before it waits for that client to connect.
  std::vector<NetworkPeerManager*> Managers() const {
    std::vector<NetworkPeerManager*> managers = clients;
    managers.push_back(server);
    return managers;
  }
  bool Pump(const std::vector<RawPlayer*>& raws, const std::function<bool()>& done) {
    return PumpRawPlayers(Managers(), raws, done);
  }
  bool Join(RawPlayer& raw) { return JoinRawPlayer(*server, Managers(), raw); }
  bool Settle(RawPlayer& raw) { return SettleRawPlayer(*server, Managers(), raw); }
  bool RawCall(RawPlayer& raw, const char* name, const NetBitStream& arguments) {
    return RawPlayerCall(*server, raw, name, arguments);
  }

  NetworkPeerManager* server = nullptr;
  std::vector<NetworkPeerManager*> clients;
  EntityObject* entity = nullptr;
  TransformComponent* transform = nullptr;
  NetworkSyncComponent* sync = nullptr;
};

// Players are numbered in the order they join, so a is player 1 and b is player 2. Settling a
// first makes sure the server has handled the call before the recorded list is read.
TEST_F(ReceiveCallTest, ACallFromAPlayerRunsOnTheServerAndReachesTheOthers) {
  RawPlayer a, b;
  ASSERT_TRUE(Join(a));
  ASSERT_TRUE(Join(b));
  const uint64_t before = net::NetTimeMs();
  ASSERT_TRUE(RawCall(a, kHit, CallStream(sync->GetViewId(), net::kCallToOthers, 42)));
  ASSERT_TRUE(Settle(a));
  ASSERT_EQ(HeardCalls().size(), 1u);
  EXPECT_EQ(HeardCalls()[0].name, kHit);
  EXPECT_EQ(HeardCalls()[0].argument, 42);
  EXPECT_EQ(HeardCalls()[0].info.sender, 1);
  EXPECT_EQ(HeardCalls()[0].info.viewId, sync->GetViewId());
  // The sending time in this process's clock.
  EXPECT_GE(HeardCalls()[0].info.timestamp * 1000.0, static_cast<double>(before) - 50.0);
  // Seconds are scaled to milliseconds and both ends get 50 ms of slack, because the time is
  // converted between clocks. With before at 10000, a timestamp of 9.97 s gives 9970 and passes
  // the lower bound of 9950.
  EXPECT_LE(HeardCalls()[0].info.timestamp * 1000.0, static_cast<double>(net::NetTimeMs()) + 50.0);
  ASSERT_TRUE(Pump({&b}, [&] { return CallsOf(b.seen, kHit).size() == 1; }));
  EXPECT_TRUE(CallsOf(a.seen, kHit).empty());
}

struct RefusedCall {
  const char* name;
  // A function rather than a finished stream: the table is built before any fixture exists, and
  // the view id is known only once SetUp has made the component.
  std::function<NetBitStream(NetworkSyncComponent&)> stream;
  std::function<void(NetworkPeerManager&, NetworkSyncComponent&)> prepare;
  const char* log;
};

class RefusedCalls : public ReceiveCallTest, public ::testing::WithParamInterface<RefusedCall> {};

// Each is refused with one log line however often it comes, and runs
// nothing.
TEST_P(RefusedCalls, RunNothingAndAreLoggedOnce) {
  RawPlayer a;
  ASSERT_TRUE(Join(a));
  // Runs after the join because the group case changes a setting of player 1, who is in the
  // session only from then on. An entry with nullptr gives an empty function, which tests false
  // here.
  if (GetParam().prepare) GetParam().prepare(*server, *sync);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(RawCall(a, kHit, GetParam().stream(*sync)));
  // The marker travels behind the three calls, so once it is handled the log count is final and a
  // second line could not still be on its way.
  ASSERT_TRUE(Settle(a));
  EXPECT_EQ(LogLinesWith(GetParam().log), 1u);
  EXPECT_TRUE(HeardCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCalls,
    ::testing::Values(
        RefusedCall{"AnUnknownId", [](NetworkSyncComponent&) { return CallStream(MakeAllocatedId(999), 1, 1); },
                    nullptr, "a remote call to an id no synchronised object has"},
        RefusedCall{"OutsideTheSendersGroups",
                    [](NetworkSyncComponent& s) { return CallStream(s.GetViewId(), 1, 1); },
                    [](NetworkPeerManager& m, NetworkSyncComponent& s) {
                      // The object moves into group 6 and player 1 is then shut out of that group.
                      // Both steps are needed for the call to fall outside the sender's groups.
                      s.SetGroup(6);
                      m.SetPlayerReceiveGroup(1, 6, false);
                    },
                    "a remote call outside the sender's groups"},
        RefusedCall{"ArgumentsThatDoNotDecode",
                    [](NetworkSyncComponent& s) {
                      // The id and the mode are complete, so the call gets past the lookup and
                      // fails only at its arguments, with 8 of the 32 bits present.
                      NetBitStream stream;
                      s.GetViewId().Write(stream);
                      stream.WriteBits(1, 3);
                      stream.WriteBits(5, 8);  // a quarter of the integer
                      return stream;
                    },
                    nullptr, "a remote call whose arguments do not decode"},
        RefusedCall{"NoIdAtAll", [](NetworkSyncComponent&) { return NetBitStream(); }, nullptr,
                    "a remote call that does not decode"},
        RefusedCall{"ForAPlayerNotInTheSession",
                    [](NetworkSyncComponent& s) { return CallStream(s.GetViewId(), 3, 1, true, 77); }, nullptr,
                    "a remote call for a player who is not in the session"}),
    [](const ::testing::TestParamInfo<RefusedCall>& info) { return std::string(info.param.name); });

TEST_F(ReceiveCallTest, ACallFromAStrangerIsRefused) {
  RawPlayer stranger;
  ASSERT_TRUE(StartLoopback(stranger.peer, 2, 0));
  ASSERT_TRUE(stranger.peer.Connect("127.0.0.1", static_cast<uint16_t>(server->OwnPort()), nullptr, 0));
  // The connection is accepted at the peer layer, but the player handshake of JoinRawPlayer is
  // left out. The name and the id are both valid, so the refusal can come only from who the sender
  // is.
  ASSERT_TRUE(Pump({&stranger}, [&] { return stranger.seen.Has(net::kNoticeConnectionAccepted); }));
  ASSERT_TRUE(RawCall(stranger, kHit, CallStream(sync->GetViewId(), 1, 1)));
  ASSERT_TRUE(Settle(stranger));
  EXPECT_EQ(LogLinesWith("a remote call from a system that is not a player"), 1u);
  EXPECT_TRUE(HeardCalls().empty());
}

// The forwarded call carries the compact id, the mode, a direct relay bit
// and the arguments; the server does not run it.
TEST_F(ReceiveCallTest, TheServerForwardsACallForAnotherPlayerInTheFormEveryReceiverReads) {
  RawPlayer a, b;
  ASSERT_TRUE(Join(a));
  ASSERT_TRUE(Join(b));
  // Goes in as mode 3, relay 1, target 2, argument 7, and comes out as mode 3, relay 0, argument
  // 7. The target is dropped on the way, so 68 bits after the id become 36.
  ASSERT_TRUE(RawCall(a, kHit, CallStream(sync->GetViewId(), net::kCallToPlayer, 7, true, 2)));
  ASSERT_TRUE(Pump({&b}, [&] { return CallsOf(b.seen, kHit).size() == 1; }));
  EXPECT_TRUE(HeardCalls().empty());
  NetBitStream forwarded = CallsOf(b.seen, kHit)[0];
  NetworkId id;
  uint32_t mode = 0;
  // Starts as true so that the check below passes only if the bit was really read as 0.
  bool relay = true;
  uint32_t argument = 0;
  ASSERT_TRUE(id.Read(forwarded));
  EXPECT_EQ(id, sync->GetViewId());
  ASSERT_TRUE(forwarded.ReadBits(mode, 3));
  EXPECT_EQ(mode, 3u);
  ASSERT_TRUE(forwarded.ReadBit(relay));
  EXPECT_FALSE(relay);
  ASSERT_TRUE(forwarded.ReadBits(argument, 32));
  EXPECT_EQ(argument, 7u);
  EXPECT_TRUE(CallsOf(a.seen, kHit).empty());
}

TEST_F(ReceiveCallTest, ACallForOnePlayerByTheServerWritesRelayBitZero) {
  RawPlayer a, b;
  ASSERT_TRUE(Join(a));
  ASSERT_TRUE(Join(b));
  CallArgument value;
  value.kind = CallParamKind::kInt32;
  value.integer = 11;
  ASSERT_TRUE(sync->SendCallToPlayer(kHit, 2, {value}));
  ASSERT_TRUE(Pump({&b}, [&] { return CallsOf(b.seen, kHit).size() == 1; }));
  ASSERT_TRUE(Settle(a));
  EXPECT_TRUE(CallsOf(a.seen, kHit).empty());
  NetBitStream call = CallsOf(b.seen, kHit)[0];
  NetworkId id;
  uint32_t mode = 0;
  bool relay = true;
  ASSERT_TRUE(id.Read(call));
  ASSERT_TRUE(call.ReadBits(mode, 3));
  ASSERT_TRUE(call.ReadBit(relay));
  EXPECT_EQ(mode, 3u);
  EXPECT_FALSE(relay);
  // A player the server does not know: not sent.
  EXPECT_FALSE(sync->SendCallToPlayer(kHit, 99, {value}));
}

TEST_F(ReceiveCallTest, ModeTwoRunsOnTheSenderAtOnceAndOnTheOthersLater) {
  RawPlayer a;
  ASSERT_TRUE(Join(a));
  CallArgument value;
  value.kind = CallParamKind::kInt32;
  value.integer = 5;
  ASSERT_TRUE(sync->SendCall(kHit, net::kCallToAll, {value}));
  // Checked before any pumping, which shows that the server runs the call inside SendCall itself
  // and not when a packet arrives.
  ASSERT_EQ(HeardCalls().size(), 1u);
  EXPECT_EQ(HeardCalls()[0].argument, 5);
  EXPECT_EQ(HeardCalls()[0].info.sender, 0);
  ASSERT_TRUE(Pump({&a}, [&] { return CallsOf(a.seen, kHit).size() == 1; }));
  // The raw client only collects packets and runs no dispatch, so a second entry here would mean
  // the server had run its own call twice.
  EXPECT_EQ(HeardCalls().size(), 1u);
}

TEST_F(ReceiveCallTest, AClientNeverForwards) {
  NetworkPeerManager* client = MakePeerManager();
  // Listed before the first assertion, so TearDown destroys the client even if one of them ends
  // the test early.
  clients.push_back(client);
  ASSERT_EQ(client->Connect("127.0.0.1", server->OwnPort(), 0, ""), 0);
  ASSERT_TRUE(Pump({}, [&] { return client->IsClient(); }));
  NetBitStream arguments = CallStream(sync->GetViewId(), net::kCallToPlayer, 1, true, 5);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(net::WriteNamedCall(bytes, kHit, arguments.Data(), arguments.BitCount(), true, 0));
  net::NetPacket packet;
  packet.data = bytes;
  // The packet is handed straight to Dispatch with the server's address as sender, so it is not
  // refused as coming from a stranger. What remains is the relay bit with target 5, a player other
  // than this client.
  packet.sender = ServerAt(*server);
  client->Dispatch(packet);
  EXPECT_EQ(LogLinesWith("a remote call for another player on a client"), 1u);
  EXPECT_TRUE(HeardCalls().empty());
}

TEST_F(ReceiveCallTest, EveryRegisteredNameIsHandledAndTheRegistryIsFreedAtShutdown) {
  EXPECT_TRUE(IsRemoteCallName(kHit));
  RegisterRemoteCallName("Jump", nullptr);
  RegisterRemoteCallName("Jump", nullptr);
  // The temporary string is gone after this statement. At 300 characters the name is too long to
  // be registered, as the check below shows.
  RegisterRemoteCallName(std::string(300, 'x').c_str(), nullptr);
  const std::vector<std::string> names = RemoteCallNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Jump"), 1);
  EXPECT_FALSE(IsRemoteCallName(std::string(300, 'x')));
  // A manager made afterwards handles the names too.
  NetworkPeerManager* later = MakePeerManager();
  clients.push_back(later);
  RawPlayer a;
  ASSERT_TRUE(Join(a));
  // The server was made before Jump was registered, so this also shows that a new name reaches a
  // manager that already runs. Mode 0 has no relay bit, and the integer follows the mode directly.
  ASSERT_TRUE(RawCall(a, "Jump", CallStream(sync->GetViewId(), 0, 3)));
  ASSERT_TRUE(Settle(a));
  ASSERT_EQ(HeardCalls().size(), 1u);
  EXPECT_EQ(HeardCalls()[0].name, "Jump");
  DestroyNetworkCallRegistry();
  EXPECT_TRUE(RemoteCallNames().empty());
  // Puts back the name SetUp registers, so the registry does not stay empty after this test.
  RegisterRemoteCallName(kHit, nullptr);
}

}  // namespace
}  // namespace orrery::receive_call_tests
