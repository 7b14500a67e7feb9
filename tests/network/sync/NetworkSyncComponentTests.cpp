// The network sync component with a server manager of this process and raw
// clients of the layer on 127.0.0.1: its defaults and lists, view ids and
// scope, and the state messages a raw client receives (decoded here bit by
// bit, not with the component's reader) and sends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/transform/TransformComponent.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/StateSyncStream.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/PeerMessages.h"
#include "network/peer/RawPlayerSupport.h"
#include "network/peer/SessionTestSupport.h"
#include "network/sync/NetworkSyncComponent.h"

namespace orrery::network_sync_component_tests {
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


struct Synced {
  EntityObject* entity = nullptr;
  TransformComponent* transform = nullptr;
  NetworkSyncComponent* sync = nullptr;
};

// The values of a transform state, read from the message by the test: the
// id bytes, then ten floats, each in delta form (a change bit, then 32 bits
// big-endian when set) or plain form (32 bits).
struct DecodedState {
  uint8_t messageId = 0;
  NetworkId id;
  std::vector<bool> changed;
  std::vector<float> values;  // what the bits give (0 where unchanged)
  size_t bitsLeft = 0;
};

float FloatOfBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}
uint32_t BitsOfFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

bool Decode(const std::vector<uint8_t>& bytes, bool delta, DecodedState& out) {
  if (bytes.size() < 11 || bytes[0] != 27) return false;
  NetBitStream stream(bytes.data(), bytes.size(), false);
  uint32_t word = 0;
  stream.SkipBits(72);
  if (!stream.ReadBits(word, 8)) return false;
  out.messageId = static_cast<uint8_t>(word);
  if (!out.id.Read(stream)) return false;
  for (int i = 0; i < 10; ++i) {
    bool changed = true;
    if (delta && !stream.ReadBit(changed)) return false;
    out.changed.push_back(changed);
    if (changed) {
      if (!stream.ReadBits(word, 32)) return false;
      out.values.push_back(FloatOfBits(word));
    } else {
      out.values.push_back(0.0f);
    }
  }
  out.bitsLeft = stream.BitsLeft();
  return true;
}

std::vector<std::vector<uint8_t>> StatesOf(const Collector& seen) {
  std::vector<std::vector<uint8_t>> states;
  for (const net::NetPacket& p : seen.packets) {
    const uint8_t id = net::PacketId(p.data.data(), p.data.size());
    if (id == net::kMsgStateUpdate || id == net::kMsgStateUpdateDelta) states.push_back(p.data);
  }
  return states;
}


class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartNetworkObjectModel();
    SetLogLineHook(&net::testing::RecordLogLine);
    ClearLogLines();
    server = MakePeerManager();
    SetManagerByIndex(kManagerSlotNetworkPeers, server);
    ASSERT_EQ(server->InitializeServer(8, 0, false), 0);
    // The tests send state themselves; the manager's own timing waits.
    server->SetSendRate(1e-6f);
  }
  void TearDown() override {
    for (Synced& s : synced) Destroy(s);
    SetManagerByIndex(kManagerSlotNetworkPeers, nullptr);
    DestroyPeerManager(server);
    SetLogLineHook(nullptr);
  }
  Synced& Make(int32_t syncMode = NetworkSyncComponent::kSyncDelta, bool active = true) {
    Synced s;
    s.entity = ProduceObjectOfClass<EntityObject>();
    s.entity->SetName("synced");
    s.transform = ProduceObjectOfClass<TransformComponent>();
    s.transform->Reset();
    s.entity->AttachComponent(s.transform);
    if (active) s.entity->Activate();
    s.sync = ProduceObjectOfClass<NetworkSyncComponent>();
    s.sync->Reset();
    s.sync->SetSyncMode(syncMode);
    s.entity->AttachComponent(s.sync);
    s.sync->AfterReset();
    synced.push_back(s);
    return synced.back();
  }
  static void Destroy(Synced& s) {
    if (s.sync != nullptr) DestroyObjectAndFree(s.sync);
    if (s.transform != nullptr) DestroyObjectAndFree(s.transform);
    if (s.entity != nullptr) DestroyObjectAndFree(s.entity);
    s = Synced{};
  }
  bool Pump(const std::vector<RawPlayer*>& raws, const std::function<bool()>& done) {
    return PumpRawPlayers({server}, raws, done);
  }
  bool Join(RawPlayer& raw) { return JoinRawPlayer(*server, {server}, raw); }
  // A marker from the raw player; true once the server has handled all the
  // player sent before it.
  bool Settle(RawPlayer& raw) { return SettleRawPlayer(*server, {server}, raw); }
  // A state message of the raw player for the id: the whole state in delta
  // form (every value marked changed) or a change (id 127) of the given
  // values.
  std::vector<uint8_t> StateMessage(uint8_t messageId, const NetworkId& id, const std::vector<float>& values,
                                    bool delta = true) {
    NetBitStream stream;
    stream.WriteBits(27, 8);
    WriteBigEndian64(stream, net::NetTimeMs());
    stream.WriteBits(messageId, 8);
    id.Write(stream);
    for (float v : values) {
      if (delta) stream.Write1();
      stream.WriteBits(BitsOfFloat(v), 32);
    }
    return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.ByteCount());
  }
  bool SendFrom(RawPlayer& raw, const std::vector<uint8_t>& bytes) {
    return raw.peer.Send(bytes.data(), bytes.size(), 1, net::kReliableOrdered, 0, ServerAt(*server), false);
  }

  NetworkPeerManager* server = nullptr;
  std::deque<Synced> synced;
};

TEST_F(SyncTest, ANewComponentHasItsDefaults) {
  Synced& s = Make();
  EXPECT_EQ(s.sync->GetSyncMode(), 1);
  EXPECT_EQ(s.sync->GetGroup(), 0);
  EXPECT_TRUE(s.sync->IsEnabled());
  EXPECT_FALSE(s.sync->HasReceivedInitialState());
  EXPECT_EQ(s.sync->GetOwnerAddress().ip, 0u);
  // Not playing: a component without an id gets the next free scene id.
  EXPECT_EQ(s.sync->GetViewId(), MakeSceneId(1));
  EXPECT_EQ(s.sync->GetObserved().instanceId, s.transform->GetInstanceId());
}

class SyncGroups : public SyncTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SyncGroups, AGroupOutsideTheMaskIsReportedAndKept) {
  Synced& s = Make();
  s.sync->SetGroup(5);
  ClearLogLines();
  s.sync->SetGroup(GetParam());
  EXPECT_EQ(LogLinesWith(net::kSyncGroupOutOfRangeReport), 1u);
  EXPECT_EQ(s.sync->GetGroup(), 5);
}

INSTANTIATE_TEST_SUITE_P(Table, SyncGroups, ::testing::Values(32, 33, -1, -32),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param < 0 ? "Minus" + std::to_string(-info.param) : std::to_string(info.param);
                         });

TEST_F(SyncTest, TheListsFollowTheSyncModeAndADestroyedComponentLeavesThem) {
  Synced& a = Make(NetworkSyncComponent::kSyncDelta);
  Synced& b = Make(NetworkSyncComponent::kSyncOff);
  Synced& c = Make(NetworkSyncComponent::kSyncWhole);
  EXPECT_EQ(server->SyncStateList().Count(), 2u);
  EXPECT_EQ(server->SyncCallOnlyList().Count(), 1u);
  EXPECT_EQ(server->SyncAllList().Count(), 3u);
  // Scene ids by the next free number, one each.
  EXPECT_EQ(a.sync->GetViewId(), MakeSceneId(1));
  EXPECT_EQ(b.sync->GetViewId(), MakeSceneId(2));
  EXPECT_EQ(c.sync->GetViewId(), MakeSceneId(3));
  EXPECT_EQ(server->FindSyncComponent(MakeSceneId(2)), b.sync);
  b.sync->SetEnabled(false);
  EXPECT_EQ(server->SyncCallOnlyList().Count(), 0u);
  EXPECT_EQ(server->SyncAllList().Count(), 3u);
  EXPECT_EQ(server->FindSyncComponent(MakeSceneId(2)), nullptr);
  DestroyObjectAndFree(a.sync);
  a.sync = nullptr;
  EXPECT_EQ(server->SyncStateList().Count(), 1u);
  EXPECT_EQ(server->SyncAllList().Count(), 2u);
  // The next send, disconnect and lookup meet only the living.
  RawPlayer raw;
  ASSERT_TRUE(Join(raw));
  server->Update();
  EXPECT_EQ(server->FindSyncComponent(MakeSceneId(1)), nullptr);
  server->Disconnect(0);
  EXPECT_EQ(server->SyncAllList().Count(), 2u);
}

// The lookup by id follows every change since it was last asked: a new id,
// an id handed to another component, a component enabled again, one
// destroyed right after a lookup found it.
TEST_F(SyncTest, TheLookupByIdFollowsIdsAndListsAsTheyChange) {
  Synced& a = Make(NetworkSyncComponent::kSyncDelta);
  Synced& b = Make(NetworkSyncComponent::kSyncOff);
  const NetworkId first = a.sync->GetViewId();
  ASSERT_EQ(server->FindSyncComponent(first), a.sync);
  a.sync->SetViewId(MakeSceneId(40));
  EXPECT_EQ(server->FindSyncComponent(first), nullptr);
  EXPECT_EQ(server->FindSyncComponent(MakeSceneId(40)), a.sync);
  b.sync->SetViewId(first);
  EXPECT_EQ(server->FindSyncComponent(first), b.sync);
  b.sync->SetEnabled(false);
  EXPECT_EQ(server->FindSyncComponent(first), nullptr);
  b.sync->SetEnabled(true);
  EXPECT_EQ(server->FindSyncComponent(first), b.sync);
  Synced& c = Make(NetworkSyncComponent::kSyncWhole);
  EXPECT_EQ(server->FindSyncComponent(c.sync->GetViewId()), c.sync);
  const NetworkId third = c.sync->GetViewId();
  DestroyObjectAndFree(c.sync);
  c.sync = nullptr;
  EXPECT_EQ(server->FindSyncComponent(third), nullptr);
  EXPECT_EQ(server->FindSyncComponent(MakeSceneId(40)), a.sync);
}

// While playing, stored scene ids are never replaced: one that repeats
// another's, or is 0, is reported and takes no part in the session; a level
// read on demand gets the session's prefix.
TEST_F(SyncTest, ALoadedRepeatedOrEmptySceneIdTakesNoPart) {
  SetRuntimePlaying(true);
  server->SetNetworkIdPrefix(3);
  // A component read with its stored id, then attached.
  auto attach = [&](const NetworkId& id) {
    Synced s;
    s.entity = ProduceObjectOfClass<EntityObject>();
    s.transform = ProduceObjectOfClass<TransformComponent>();
    s.transform->Reset();
    s.entity->AttachComponent(s.transform);
    s.entity->Activate();
    s.sync = ProduceObjectOfClass<NetworkSyncComponent>();
    s.sync->Reset();
    s.sync->SetViewId(id);
    s.entity->AttachComponent(s.sync);
    synced.push_back(s);
    return s.sync;
  };
  NetworkSyncComponent* first = attach(MakeSceneId(4));
  ClearLogLines();
  NetworkSyncComponent* repeat = attach(MakeSceneId(4));
  NetworkSyncComponent* zero = attach(MakeSceneId(0));
  SetRuntimePlaying(false);
  EXPECT_EQ(first->GetViewId(), MakeSceneId(4));
  EXPECT_EQ(repeat->GetViewId(), NetworkId{});
  EXPECT_EQ(zero->GetViewId(), NetworkId{});
  EXPECT_EQ(LogLinesWith("is empty or repeats another's"), 2u);
  EXPECT_EQ(server->FindSyncComponent(MakeSceneId(4)), first);
  first->AfterLoad(1);
  EXPECT_EQ(first->GetViewId().prefix, 3u);
}

TEST_F(SyncTest, ARepeatedSceneIdIsReplacedWithAWarning) {
  Synced& a = Make();
  ASSERT_EQ(a.sync->GetViewId(), MakeSceneId(1));
  ClearLogLines();
  Synced& b = Make();
  b.sync->SetViewId(MakeSceneId(1));
  b.sync->EnsureSceneId();
  EXPECT_EQ(LogLinesWith(net::kRepeatedSceneIdReport), 1u);
  EXPECT_EQ(b.sync->GetViewId(), MakeSceneId(2));
}

TEST_F(SyncTest, SetViewIdTakesTheOwnersAddressAndScopesEverySlot) {
  RawPlayer raw;
  ASSERT_TRUE(Join(raw));
  Synced& s = Make();
  const NetworkId own = server->AllocateViewId();
  s.sync->SetViewId(own);
  EXPECT_EQ(s.sync->GetOwnerAddress(), server->Peer().OwnAddress());
  EXPECT_TRUE(s.sync->IsInScope(0));
  // Block 1 is the raw player's.
  s.sync->SetViewId(MakeAllocatedId(60));
  EXPECT_EQ(s.sync->GetOwnerAddress(), server->Players()[0].address);
  // An id nobody owns.
  s.sync->SetViewId(MakeAllocatedId(5000));
  EXPECT_EQ(s.sync->GetOwnerAddress().ip, 0u);
  EXPECT_FALSE(s.sync->SetScopeForPlayer(7, false));
  EXPECT_EQ(LogLinesWith("player 7 is not in the session"), 1u);
  EXPECT_TRUE(s.sync->SetScopeForPlayer(1, false));
  EXPECT_FALSE(s.sync->IsInScope(0));
  // A slot beyond the scope bits is in scope.
  EXPECT_TRUE(s.sync->IsInScope(5));
}

TEST_F(SyncTest, DeltaModeSendsTheWholeStateFirstThenOnlyWhatChanged) {
  Synced& s = Make();
  s.sync->SetViewId(server->AllocateViewId());
  s.transform->SetLocalTRS(Vector3(1.5f, -2.0f, 3.25f), Quaternion(0.0f, 0.6f, 0.0f, 0.8f), Vector3(1, 1, 1));
  RawPlayer raw;
  ASSERT_TRUE(Join(raw));
  s.sync->SendStateToOthers();
  ASSERT_TRUE(Pump({&raw}, [&] { return StatesOf(raw.seen).size() == 1; }));
  DecodedState first;
  ASSERT_TRUE(Decode(StatesOf(raw.seen)[0], true, first));
  EXPECT_EQ(first.messageId, net::kMsgStateUpdateDelta);
  EXPECT_EQ(first.id, s.sync->GetViewId());
  // Against no previous state, zeros cost one bit each.
  const std::vector<float> expected = {1.5f, -2.0f, 3.25f, 0.0f, 0.6f, 0.0f, 0.8f, 1.0f, 1.0f, 1.0f};
  EXPECT_EQ(first.values, expected);
  EXPECT_EQ(first.changed, (std::vector<bool>{true, true, true, false, true, false, true, true, true, true}));
  EXPECT_LT(first.bitsLeft, 8u);

  // Unchanged: nothing to the update list.
  s.sync->SendStateToOthers();
  // A move below the threshold in x costs one bit and is not sent; y moves.
  s.transform->SetLocalTRS(Vector3(1.5f + kSyncVectorThreshold / 4, 7.0f, 3.25f), Quaternion(0.0f, 0.6f, 0.0f, 0.8f),
                           Vector3(1, 1, 1));
  s.sync->SendStateToOthers();
  ASSERT_TRUE(Pump({&raw}, [&] { return StatesOf(raw.seen).size() == 2; }));
  DecodedState second;
  ASSERT_TRUE(Decode(StatesOf(raw.seen)[1], true, second));
  EXPECT_EQ(second.messageId, net::kMsgStateUpdate);
  EXPECT_EQ(second.changed, (std::vector<bool>{false, true, false, false, false, false, false, false, false, false}));
  EXPECT_EQ(second.values[1], 7.0f);
  ASSERT_TRUE(Settle(raw));
  EXPECT_EQ(StatesOf(raw.seen).size(), 2u);
}

TEST_F(SyncTest, WholeModeSendsEverythingEveryTimeAndModeOffSendsNothing) {
  Synced& whole = Make(NetworkSyncComponent::kSyncWhole);
  whole.sync->SetViewId(server->AllocateViewId());
  Synced& off = Make(NetworkSyncComponent::kSyncOff);
  off.sync->SetViewId(server->AllocateViewId());
  RawPlayer raw;
  ASSERT_TRUE(Join(raw));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PumpUntil({server}, [&] { return true; }, kBoundMs));
    whole.sync->SendStateToOthers();
  }
  // The manager's own send: only the state list sends.
  server->SetSendRate(1e6f);
  server->Update();
  server->SetSendRate(1e-6f);
  ASSERT_TRUE(Pump({&raw}, [&] { return StatesOf(raw.seen).size() >= 4; }));
  ASSERT_TRUE(Settle(raw));
  const std::vector<std::vector<uint8_t>> states = StatesOf(raw.seen);
  ASSERT_EQ(states.size(), 4u);
  for (size_t i = 0; i < states.size(); ++i) {
    DecodedState d;
    ASSERT_TRUE(Decode(states[i], false, d));
    EXPECT_EQ(d.messageId, i == 0 ? net::kMsgStateUpdateDelta : net::kMsgStateUpdate);
    EXPECT_EQ(d.id, whole.sync->GetViewId());
    EXPECT_EQ(d.values, (std::vector<float>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
  }
}

TEST_F(SyncTest, APlayerOutOfScopeGetsNothing) {
  Synced& s = Make();
  s.sync->SetViewId(server->AllocateViewId());
  RawPlayer a, b;
  ASSERT_TRUE(Join(a));
  ASSERT_TRUE(Join(b));
  ASSERT_TRUE(s.sync->SetScopeForPlayer(2, false));
  s.sync->SendStateToOthers();
  ASSERT_TRUE(Pump({&a, &b}, [&] { return StatesOf(a.seen).size() == 1; }));
  ASSERT_TRUE(Settle(b));
  EXPECT_TRUE(StatesOf(b.seen).empty());
}

// A player takes the slot a former player left: it gets the whole state
// first, not changes against a state it never had.
TEST_F(SyncTest, APlayerOnAReusedSlotGetsTheWholeStateFirst) {
  Synced& s = Make();
  s.sync->SetViewId(server->AllocateViewId());
  {
    RawPlayer first;
    ASSERT_TRUE(Join(first));
    s.sync->SendStateToOthers();
    ASSERT_TRUE(Pump({&first}, [&] { return StatesOf(first.seen).size() == 1; }));
    first.peer.Shutdown(100);
    ASSERT_TRUE(Pump({}, [&] { return server->PlayerCount() == 0; }));
  }
  RawPlayer second;
  ASSERT_TRUE(Join(second));
  ASSERT_EQ(server->Players()[0].slotIndex, 0);
  s.transform->SetLocalPosition(Vector3(4, 0, 0));
  s.sync->SendStateToOthers();
  ASSERT_TRUE(Pump({&second}, [&] { return StatesOf(second.seen).size() == 1; }));
  DecodedState d;
  ASSERT_TRUE(Decode(StatesOf(second.seen)[0], true, d));
  EXPECT_EQ(d.messageId, net::kMsgStateUpdateDelta);
}

TEST_F(SyncTest, AServerTakesStateOnlyFromTheOwnerOfTheId) {
  RawPlayer raw;
  ASSERT_TRUE(Join(raw));
  Synced& players = Make();
  players.sync->SetViewId(MakeAllocatedId(60));  // block 1: player 1's
  Synced& servers = Make();
  servers.sync->SetViewId(server->AllocateViewId());
  Synced& scene = Make();  // scene id 3
  const std::vector<float> moved = {5, 6, 7, 0, 0, 0, 1, 2, 2, 2};
  ASSERT_TRUE(SendFrom(raw, StateMessage(128, servers.sync->GetViewId(), moved)));
  ASSERT_TRUE(SendFrom(raw, StateMessage(128, scene.sync->GetViewId(), moved)));
  ASSERT_TRUE(SendFrom(raw, StateMessage(128, players.sync->GetViewId(), moved)));
  ASSERT_TRUE(Settle(raw));
  EXPECT_EQ(LogLinesWith("a state update for an object the sender does not own"), 1u);
  EXPECT_EQ(servers.transform->GetLocalPosition().x, 0.0f);
  EXPECT_EQ(scene.transform->GetLocalPosition().x, 0.0f);
  EXPECT_EQ(players.transform->GetLocalPosition().x, 5.0f);
  EXPECT_EQ(players.transform->GetLocalPosition().z, 7.0f);
  EXPECT_EQ(players.transform->GetLocalRotation().w, 1.0f);
  EXPECT_EQ(players.transform->GetLocalScale().y, 2.0f);
  EXPECT_TRUE(players.sync->HasReceivedInitialState());
}

struct BadState {
  const char* name;
  uint8_t messageId;
  std::vector<float> values;
  const char* log;
  bool initialFirst;  // a good whole state goes first
};

class SyncBadStates : public SyncTest, public ::testing::WithParamInterface<BadState> {};

TEST_P(SyncBadStates, NeverReachTheTransform) {
  RawPlayer raw;
  ASSERT_TRUE(Join(raw));
  Synced& s = Make();
  s.sync->SetViewId(MakeAllocatedId(60));
  const std::vector<float> good = {1, 1, 1, 0, 0, 0, 1, 1, 1, 1};
  if (GetParam().initialFirst) {
    ASSERT_TRUE(SendFrom(raw, StateMessage(128, s.sync->GetViewId(), good)));
  }
  ASSERT_TRUE(SendFrom(raw, StateMessage(GetParam().messageId, s.sync->GetViewId(), GetParam().values)));
  ASSERT_TRUE(Settle(raw));
  EXPECT_EQ(LogLinesWith(GetParam().log), 1u);
  EXPECT_EQ(s.transform->GetLocalPosition().x, GetParam().initialFirst ? 1.0f : 0.0f);
}

const float kInf = INFINITY;
const float kNan = NAN;

INSTANTIATE_TEST_SUITE_P(
    Table, SyncBadStates,
    ::testing::Values(
        BadState{"AChangeBeforeTheWholeState", 127, {9, 9, 9, 0, 0, 0, 1, 1, 1, 1}, "came before its whole state", false},
        BadState{"AnInfinitePosition", 127, {kInf, 9, 9, 0, 0, 0, 1, 1, 1, 1}, "values that are not finite", true},
        BadState{"ANanScale", 128, {9, 9, 9, 0, 0, 0, 1, 1, kNan, 1}, "values that are not finite", true},
        BadState{"ARotationOfNoLength", 128, {9, 9, 9, 0, 0, 0, 0, 1, 1, 1}, "a rotation of no length", true},
        BadState{"AShortState", 128, {9, 9, 9}, "could not be read", true}),
    [](const ::testing::TestParamInfo<BadState>& info) { return std::string(info.param.name); });

// The observed reference must name a component; any other object counts as
// missing (reported, and the reference cleared). A component of a kind that
// is not replicated is logged when writing.
TEST_F(SyncTest, AnObservedObjectThatIsNoComponentCountsAsMissing) {
  Synced& s = Make();
  s.sync->SetViewId(server->AllocateViewId());
  s.sync->SetObserved(ObjectRef(s.entity->GetInstanceId()));
  NetBitStream stream;
  std::vector<uint8_t> state;
  ClearLogLines();
  EXPECT_FALSE(s.sync->WriteState(stream, &state, nullptr, 0, net::kMsgStateUpdateDelta));
  EXPECT_EQ(LogLinesWith("observed"), 1u);
  EXPECT_EQ(LogLinesWith(net::kSyncNothingObservedReport), 1u);
  EXPECT_TRUE(s.sync->GetObserved().IsNull());
  Synced& other = Make();
  s.sync->SetObserved(ObjectRef(other.sync->GetInstanceId()));
  ClearLogLines();
  EXPECT_FALSE(s.sync->WriteState(stream, &state, nullptr, 0, net::kMsgStateUpdateDelta));
  EXPECT_EQ(LogLinesWith("cannot be replicated"), 1u);
}

TEST_F(SyncTest, AStateInAGroupTheSenderMayNotSendInIsRefused) {
  RawPlayer raw;
  ASSERT_TRUE(Join(raw));
  Synced& s = Make();
  s.sync->SetViewId(MakeAllocatedId(60));
  s.sync->SetGroup(4);
  server->SetPlayerReceiveGroup(1, 4, false);
  ASSERT_TRUE(SendFrom(raw, StateMessage(128, s.sync->GetViewId(), {1, 1, 1, 0, 0, 0, 1, 1, 1, 1})));
  ASSERT_TRUE(Settle(raw));
  EXPECT_EQ(LogLinesWith("a state update in a group the sender may not send in"), 1u);
  EXPECT_EQ(s.transform->GetLocalPosition().x, 0.0f);
}

// A client takes state only from its server, and never for an object it
// owns itself.
TEST_F(SyncTest, AClientTakesStateFromItsServerOnlyForObjectsItDoesNotOwn) {
  NetworkPeerManager* client = MakePeerManager();
  ASSERT_EQ(client->Connect("127.0.0.1", server->OwnPort(), 0, ""), 0);
  ASSERT_TRUE(PumpUntil({server, client}, [&] { return client->IsClient() && server->PlayerCount() == 1; }, kBoundMs));
  client->SetSendRate(1e-6f);
  // The components are the client's.
  SetManagerByIndex(kManagerSlotNetworkPeers, client);
  Synced& servers = Make();
  servers.sync->SetViewId(MakeAllocatedId(3));  // block 0: the server's
  Synced& own = Make();
  own.sync->SetViewId(client->AllocateViewId());  // block 1: the client's
  EXPECT_EQ(own.sync->GetOwnerAddress(), client->Peer().OwnAddress());
  const NetAddress clientAt = server->Players()[0].address;
  const std::vector<float> moved = {5, 6, 7, 0, 0, 0, 1, 1, 1, 1};
  for (const NetworkId& id : {own.sync->GetViewId(), servers.sync->GetViewId()}) {
    const std::vector<uint8_t> bytes = StateMessage(128, id, moved);
    ASSERT_TRUE(server->Peer().Send(bytes.data(), bytes.size(), 1, net::kReliableOrdered, 0, clientAt, false));
  }
  ASSERT_TRUE(PumpUntil({server, client}, [&] { return servers.transform->GetLocalPosition().x == 5.0f; }, kBoundMs));
  EXPECT_EQ(own.transform->GetLocalPosition().x, 0.0f);
  EXPECT_EQ(LogLinesWith("a state update for an object this client owns"), 1u);
  // From anyone else: refused.
  net::NetPacket stranger;
  stranger.sender = NetAddress{kLoopback, 1};
  stranger.data = StateMessage(128, servers.sync->GetViewId(), {9, 9, 9, 0, 0, 0, 1, 1, 1, 1});
  client->Dispatch(stranger);
  EXPECT_EQ(servers.transform->GetLocalPosition().x, 5.0f);
  EXPECT_EQ(LogLinesWith("a state update from a system that is not a player"), 1u);
  for (Synced& s : synced) {
    DestroyObjectAndFree(s.sync);
    s.sync = nullptr;
  }
  SetManagerByIndex(kManagerSlotNetworkPeers, server);
  DestroyPeerManager(client);
}

}  // namespace
}  // namespace orrery::network_sync_component_tests
