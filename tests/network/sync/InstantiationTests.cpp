// Network instantiation and destruction with a server manager of this
// process and raw clients of the layer on 127.0.0.1: what the raw clients
// receive (the instantiation's arguments read back here field by field),
// the clones the server makes, and what a hostile client may not do.
#include <gtest/gtest.h>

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
#include "core/objects/TimerScheduler.h"
#include "core/transform/TransformComponent.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/PeerMessages.h"
#include "network/peer/RawPlayerSupport.h"
#include "network/peer/SessionTestSupport.h"
#include "network/sync/NetworkSyncComponent.h"

namespace orrery::instantiation_tests {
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
// Four different words, so that a mixed-up order shows when they are compared.
const NetworkPeerManager::AssetId kPrefabAsset = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};



struct Call {
  std::string name;
  std::vector<uint8_t> arguments;
  size_t bits = 0;
};

// Filters what a raw client has received so far, in order of arrival. Nothing is taken out of the
// collector, so the counts add up over a whole test. ReadNamedCall returns null on success; a
// frame it cannot read is skipped.
std::vector<Call> CallsOf(const Collector& seen, const char* name) {
  std::vector<Call> calls;
  for (const net::NetPacket& p : seen.packets) {
    net::NamedCallFrame frame;
    if (net::PacketId(p.data.data(), p.data.size()) != net::kNamedCallId) continue;
    if (net::ReadNamedCall(p.data.data(), p.data.size(), frame) != nullptr || frame.name != name) continue;
    // The bit count is rounded up to whole bytes: 33 bits take (33 + 7) / 8 = 5 bytes.
    calls.push_back(Call{frame.name, std::vector<uint8_t>(frame.arguments, frame.arguments + (frame.argumentBits + 7) / 8),
                         frame.argumentBits});
  }
  return calls;
}

// The instantiation's arguments, read by the test: big-endian words, a
// byte, floats as their bits.
struct Instantiation {
  int32_t group = 0;
  uint32_t asset[4] = {};
  // 255 stands for the entity itself; another value is the position of one of its components.
  uint32_t componentIndex = 0;
  // The position's x, y, z, then the rotation's x, y, z, w.
  float values[7] = {};
  int32_t count = 0;
  std::vector<NetworkId> ids;
};

// Reads the fields in the order they are sent: 4 + 16 + 1 + 28 + 4 = 53 bytes before the first id.
// It stops with false at the first field that cannot be read, leaving out partly filled. Ids are
// appended, so out should be a fresh object.
bool ReadInstantiation(const Call& call, Instantiation& out) {
  NetBitStream stream(call.arguments.data(), call.arguments.size(), false);
  uint32_t word = 0;
  if (!stream.ReadBits(word, 32)) return false;
  out.group = static_cast<int32_t>(word);
  for (uint32_t& a : out.asset)
    if (!stream.ReadBits(a, 32)) return false;
  if (!stream.ReadBits(out.componentIndex, 8)) return false;
  for (float& v : out.values) {
    if (!stream.ReadBits(word, 32)) return false;
    std::memcpy(&v, &word, 4);
  }
  if (!stream.ReadBits(word, 32)) return false;
  out.count = static_cast<int32_t>(word);
  // The count is not checked beforehand; one that is too large ends at the first id that fails to
  // read.
  for (int32_t i = 0; i < out.count; ++i) {
    NetworkId id;
    if (!id.Read(stream)) return false;
    out.ids.push_back(id);
  }
  return true;
}

// A raw client's instantiation, written by the test.
NetBitStream InstantiationArguments(const NetworkPeerManager::AssetId& asset, uint32_t componentIndex,
                                    const std::vector<NetworkId>& ids, int32_t group = 0) {
  NetBitStream stream;
  stream.WriteBits(static_cast<uint32_t>(group), 32);
  for (uint32_t a : asset) stream.WriteBits(a, 32);
  stream.WriteBits(componentIndex, 8);
  // Position (3, 4, 5) and the identity rotation, whose w of 1 comes last.
  const float values[7] = {3, 4, 5, 0, 0, 0, 1};
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    stream.WriteBits(bits, 32);
  }
  // The count is taken from the list, so it agrees with the ids that follow; a test of a wrong
  // count has to forge the word itself.
  stream.WriteBits(static_cast<uint32_t>(ids.size()), 32);
  for (const NetworkId& id : ids) id.Write(stream);
  return stream;
}

// Gives each test a running server manager and a timer scheduler, both in their manager slots. The
// fixture frees what the test makes: MakeEntity and Attach record their objects in made, while a
// test must put the root of each clone into clones itself.
class InstantiationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartNetworkObjectModel();
    SetLogLineHook(&net::testing::RecordLogLine);
    ClearLogLines();
    SetRuntimePlaying(true);
    timers = ProduceObjectOfClass<TimerScheduler>();
    SetManagerByIndex(kManagerSlotTimers, timers);
    server = MakePeerManager();
    SetManagerByIndex(kManagerSlotNetworkPeers, server);
    ASSERT_EQ(server->InitializeServer(8, 0, false), 0);
    server->SetSendRate(1e-6f);
  }
  void TearDown() override {
    // Destructions wait as timer entries, so they are cleared before the clones they may name are
    // freed here.
    timers->Clear();
    for (EntityObject* root : clones) DestroyTree(root);
    // Components stand at the front of made and entities at the back, so the components are freed
    // before the entities they are attached to.
    for (ObjectBase* object : made) DestroyObjectAndFree(object);
    // The slot is emptied before the manager goes, so that it does not point at a freed object.
    // The scheduler stays in its own slot until the server is gone.
    SetManagerByIndex(kManagerSlotNetworkPeers, nullptr);
    DestroyPeerManager(server);
    SetManagerByIndex(kManagerSlotTimers, nullptr);
    DestroyObjectAndFree(timers);
    SetRuntimePlaying(false);
    SetLogLineHook(nullptr);
  }
  // Puts the new component at the front of made, ahead of the entities, which TearDown's order of
  // freeing relies on.
  template <class T>
  T* Attach(EntityObject* entity) {
    T* component = ProduceObjectOfClass<T>();
    component->Reset();
    entity->AttachComponent(component);
    made.push_front(component);
    return component;
  }
  // The transform is attached first and so has position 0; the sync components follow from
  // position 1. A parent must have a transform of its own, as the result of the lookup is used
  // unchecked.
  EntityObject* MakeEntity(const char* name, EntityObject* parent, int32_t syncs) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    entity->SetName(name);
    made.push_back(entity);
    TransformComponent* transform = Attach<TransformComponent>(entity);
    if (parent != nullptr)
      transform->SetParent(static_cast<TransformComponent*>(parent->FindComponentExactClass(TransformComponent::kClassId)), 0);
    for (int32_t i = 0; i < syncs; ++i) Attach<NetworkSyncComponent>(entity);
    return entity;
  }
  // Root (two sync components), child A (one), child B (none) with a
  // grandchild (one): four, depth first root, root, A, grandchild.
  EntityObject* MakePrefab() {
    // The root ends up with three components: its transform at 0 and sync components at 1 and 2.
    // The tests that name a component by position depend on this.
    EntityObject* root = MakeEntity("Ship", nullptr, 2);
    MakeEntity("A", root, 1);
    EntityObject* b = MakeEntity("B", root, 0);
    MakeEntity("Grandchild", b, 1);
    return Register(root);
  }
  // A prefab is stored content: persistent, switched on, never active
  // itself; its clones are.
  EntityObject* Register(EntityObject* root) {
    // This marks all that made holds at this point, not just the tree under root, so the hierarchy
    // has to be complete before Register is called.
    for (ObjectBase* object : made) object->SetPersistent(true);
    root->RequestActivation(true);
    // From here on the asset words lead to this root, which is how a client's call names the
    // prefab.
    server->SetAssetEntry(kPrefabAsset, ObjectRef(root->GetInstanceId()));
    return root;
  }
  // The clone's sync components, depth first as the test walks them.
  std::vector<NetworkId> IdsOfClone(EntityObject* root) {
    // The order must match the one in which the manager hands out ids, because the tests compare
    // the two lists directly. Each entity needs a transform, as it is used without a null check.
    std::vector<NetworkId> ids;
    std::vector<EntityObject*> order = {root};
    for (size_t i = 0; i < order.size(); ++i) {
      EntityObject* entity = order[i];
      auto* t = static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId));
      for (int32_t c = 0; c < entity->GetComponentCount(); ++c)
        if (entity->GetComponentAt(c)->GetClassId() == NetworkSyncComponent::kClassId)
          ids.push_back(static_cast<NetworkSyncComponent*>(entity->GetComponentAt(c))->GetViewId());
      // Depth first: the children go in front of what is left, in order.
      std::vector<EntityObject*> children;
      for (int32_t c = 0; c < t->GetChildCount(); ++c) children.push_back(t->GetChild(c)->GetEntity());
      // Inserting right after the current entity makes the walk depth first. From root the list
      // becomes root, A, B; at B the grandchild is put behind it. Had A a child X, the list would
      // read root, A, X, B, where appending would give root, A, B, X.
      order.insert(order.begin() + static_cast<long>(i) + 1, children.begin(), children.end());
    }
    return ids;
  }
  // The fixture's server is passed along each time, so a test names just the raw players it is
  // waiting on.
  bool Pump(const std::vector<RawPlayer*>& raws, const std::function<bool()>& done) {
    return PumpRawPlayers({server}, raws, done);
  }
  bool Join(RawPlayer& raw) { return JoinRawPlayer(*server, {server}, raw); }
  bool Settle(RawPlayer& raw) { return SettleRawPlayer(*server, {server}, raw); }
  bool RawCall(RawPlayer& raw, const char* name, const NetBitStream& arguments) {
    return RawPlayerCall(*server, raw, name, arguments);
  }

  // A clone's entities and components (the clone is no part of `made`).
  static void DestroyTree(EntityObject* root) {
    // The whole tree is gathered before anything is freed, because the walk goes through the
    // transforms. Parents come before their children in the list, so going backwards frees the
    // children's components first; the entities go last.
    std::vector<EntityObject*> entities = {root};
    for (size_t i = 0; i < entities.size(); ++i) {
      auto* t = static_cast<TransformComponent*>(entities[i]->FindComponentExactClass(TransformComponent::kClassId));
      for (int32_t c = 0; t != nullptr && c < t->GetChildCount(); ++c) entities.push_back(t->GetChild(c)->GetEntity());
    }
    std::vector<ObjectBase*> objects;
    for (EntityObject* entity : entities)
      for (int32_t c = 0; c < entity->GetComponentCount(); ++c) objects.push_back(entity->GetComponentAt(c));
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) DestroyObjectAndFree(*it);
    for (EntityObject* entity : entities) DestroyObjectAndFree(entity);
  }

  TimerScheduler* timers = nullptr;
  NetworkPeerManager* server = nullptr;
  // A deque, because components are added at the front and entities at the back.
  std::deque<ObjectBase*> made;
  // Roots only, each entered once: DestroyTree frees all that hangs below, and a second entry
  // would free it twice.
  std::vector<EntityObject*> clones;
};

// The idle manager is never initialised as a server. Its prefab is not in an asset map either, so
// the expected log line shows which check refused the call.
TEST_F(InstantiationTest, OutsideASessionNothingIsMade) {
  NetworkPeerManager* idle = MakePeerManager();
  EntityObject* prefab = MakeEntity("Ship", nullptr, 0);
  EXPECT_EQ(idle->NetworkInstantiate(prefab, Vector3(), Quaternion::Identity(), 0), nullptr);
  EXPECT_EQ(LogLinesWith(net::kInstantiateNotConnectedLog), 1u);
  DestroyPeerManager(idle);
}

TEST_F(InstantiationTest, APrefabMissingFromTheAssetMapIsLogged) {
  // Left without Register on purpose, so that the server has no asset entry for it.
  EntityObject* prefab = MakeEntity("Stray", nullptr, 1);
  EXPECT_EQ(server->NetworkInstantiate(prefab, Vector3(), Quaternion::Identity(), 0), nullptr);
  EXPECT_EQ(LogLinesWith("Stray is not in the asset map"), 1u);
}

TEST_F(InstantiationTest, TheServersCloneStandsPlacedWithItsIdsDepthFirstAndPlayersGetTheCall) {
  EntityObject* prefab = MakePrefab();
  RawPlayer raw;
  ASSERT_TRUE(Join(raw));
  // A unit quaternion, as 0.36 + 0.64 = 1. Its unequal y and w also show whether the rotation's
  // parts are sent in the right places.
  const Quaternion turn(0.0f, 0.6f, 0.0f, 0.8f);
  ObjectBase* clone = server->NetworkInstantiate(prefab, Vector3(1, 2, 3), turn, 2);
  ASSERT_NE(clone, nullptr);
  auto* entity = static_cast<EntityObject*>(clone);
  // Recorded at once, so that TearDown frees the clone even if a later assertion ends the test
  // early.
  clones.push_back(entity);
  auto* t = static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId));
  EXPECT_EQ(t->GetWorldPosition().x, 1.0f);
  EXPECT_EQ(t->GetWorldPosition().z, 3.0f);
  EXPECT_NEAR(t->GetWorldRotation().y, 0.6f, 1e-6f);
  // Two ids for the root, one for A and one for the grandchild. B has no sync component and uses
  // up none.
  const std::vector<NetworkId> ids = IdsOfClone(entity);
  EXPECT_EQ(ids, (std::vector<NetworkId>{MakeAllocatedId(1), MakeAllocatedId(2), MakeAllocatedId(3),
                                         MakeAllocatedId(4)}));
  ASSERT_TRUE(Pump({&raw}, [&] { return CallsOf(raw.seen, net::kCallInstantiate).size() == 1; }));
  Instantiation sent;
  ASSERT_TRUE(ReadInstantiation(CallsOf(raw.seen, net::kCallInstantiate)[0], sent));
  EXPECT_EQ(sent.group, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sent.asset[i], kPrefabAsset[static_cast<size_t>(i)]);
  EXPECT_EQ(sent.componentIndex, 255u);
  EXPECT_EQ(sent.values[0], 1.0f);
  // With three floats of position in front, the rotation's y is at index 4 and its w at index 6.
  EXPECT_EQ(sent.values[4], 0.6f);
  EXPECT_EQ(sent.values[6], 0.8f);
  EXPECT_EQ(sent.ids, ids);
  ASSERT_EQ(server->BufferedCalls().size(), 1u);
  // Owner 0 is the server itself, and the call is filed under the first id of the hierarchy.
  EXPECT_EQ(server->BufferedCalls()[0].owner, 0);
  EXPECT_EQ(server->BufferedCalls()[0].viewId, MakeAllocatedId(1));
  // A later player gets it from the buffer.
  RawPlayer late;
  ASSERT_TRUE(Join(late));
  ASSERT_TRUE(Pump({&late}, [&] { return CallsOf(late.seen, net::kCallInstantiate).size() == 1; }));
  Instantiation buffered;
  ASSERT_TRUE(ReadInstantiation(CallsOf(late.seen, net::kCallInstantiate)[0], buffered));
  EXPECT_EQ(buffered.ids, ids);
}

TEST_F(InstantiationTest, AComponentIsSentByItsPosition) {
  EntityObject* prefab = MakePrefab();
  RawPlayer raw;
  ASSERT_TRUE(Join(raw));
  // Position 2 is the root's second sync component, after the transform and the first one.
  ObjectBase* clone = server->NetworkInstantiate(prefab->GetComponentAt(2), Vector3(), Quaternion::Identity(), 0);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetClassId(), NetworkSyncComponent::kClassId);
  // Given a component, the manager returns the clone's component, so the entity has to be fetched
  // for the clean-up to take the whole tree.
  clones.push_back(static_cast<ComponentBase*>(clone)->GetEntity());
  ASSERT_TRUE(Pump({&raw}, [&] { return CallsOf(raw.seen, net::kCallInstantiate).size() == 1; }));
  Instantiation sent;
  ASSERT_TRUE(ReadInstantiation(CallsOf(raw.seen, net::kCallInstantiate)[0], sent));
  EXPECT_EQ(sent.componentIndex, 2u);
}

TEST_F(InstantiationTest, AHierarchyOfManyIdsIsSentWhole) {
  // 200 ids of 12 bytes: beyond the stack's share.
  EntityObject* root = Register(MakeEntity("Many", nullptr, 200));
  // One instantiation takes 200 ids here, more than the numbers below 50 that come before player
  // 1's block, so a larger stock is asked for.
  server->SetMinimumFreeViewIds(300);
  RawPlayer raw;
  ASSERT_TRUE(Join(raw));
  ObjectBase* clone = server->NetworkInstantiate(root, Vector3(), Quaternion::Identity(), 0);
  ASSERT_NE(clone, nullptr);
  clones.push_back(static_cast<EntityObject*>(clone));
  const std::vector<NetworkId> cloneIds = IdsOfClone(static_cast<EntityObject*>(clone));
  ASSERT_EQ(cloneIds.size(), 200u);
  // The numbers must rise but need not be adjacent, which leaves room for gaps between blocks.
  for (size_t i = 1; i < cloneIds.size(); ++i) EXPECT_LT(cloneIds[i - 1].number, cloneIds[i].number);
  ASSERT_TRUE(Pump({&raw}, [&] { return CallsOf(raw.seen, net::kCallInstantiate).size() == 1; }));
  Instantiation sent;
  ASSERT_TRUE(ReadInstantiation(CallsOf(raw.seen, net::kCallInstantiate)[0], sent));
  EXPECT_EQ(sent.count, 200);
  EXPECT_EQ(sent.ids, IdsOfClone(static_cast<EntityObject*>(clone)));
}

TEST_F(InstantiationTest, AClientsInstantiationIsClonedRelayedToOthersAndBufferedUnderIt) {
  MakePrefab();
  RawPlayer a, b;
  ASSERT_TRUE(Join(a));
  ASSERT_TRUE(Join(b));
  // Block 1 is player 1's: ids 50 and up.
  const std::vector<NetworkId> ids = {MakeAllocatedId(50), MakeAllocatedId(51), MakeAllocatedId(52),
                                      MakeAllocatedId(53)};
  // The client that joined first is player 1, so these ids come from its own block and are
  // accepted.
  ASSERT_TRUE(RawCall(a, net::kCallInstantiate, InstantiationArguments(kPrefabAsset, 255, ids)));
  // Settling comes first, so that the server has dealt with the call before its objects are looked
  // up.
  ASSERT_TRUE(Settle(a));
  NetworkSyncComponent* first = server->FindSyncComponent(MakeAllocatedId(50));
  ASSERT_NE(first, nullptr);
  clones.push_back(first->GetEntity());
  EXPECT_EQ(IdsOfClone(first->GetEntity()), ids);
  // The server made the clone, yet its owner is the player who sent the call.
  EXPECT_EQ(first->GetOwnerAddress(), server->Players()[0].address);
  ASSERT_TRUE(Pump({&b}, [&] { return CallsOf(b.seen, net::kCallInstantiate).size() == 1; }));
  ASSERT_TRUE(Settle(b));
  // The sender is left out of the relay, as it already has its own object.
  EXPECT_TRUE(CallsOf(a.seen, net::kCallInstantiate).empty());
  ASSERT_EQ(server->BufferedCalls().size(), 1u);
  // Filed under player 1 and not under the server's 0.
  EXPECT_EQ(server->BufferedCalls()[0].owner, 1);
}

TEST_F(InstantiationTest, FewerIdsThanSyncComponentsLeaveTheRestWithout) {
  MakePrefab();
  RawPlayer a;
  ASSERT_TRUE(Join(a));
  // One id for a hierarchy of four sync components: the first takes it and 4 - 1 = 3 go without,
  // the number the log line gives.
  ASSERT_TRUE(RawCall(a, net::kCallInstantiate, InstantiationArguments(kPrefabAsset, 255, {MakeAllocatedId(50)})));
  ASSERT_TRUE(Settle(a));
  NetworkSyncComponent* first = server->FindSyncComponent(MakeAllocatedId(50));
  ASSERT_NE(first, nullptr);
  clones.push_back(first->GetEntity());
  const std::vector<NetworkId> ids = IdsOfClone(first->GetEntity());
  // The walk still lists all four components; the size shows that the clone is complete despite
  // the missing ids.
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], MakeAllocatedId(50));
  EXPECT_EQ(LogLinesWith("3 synchronised objects of Ship are left without ids"), 1u);
}

// One row of the table: what the client sends, and the text that the server's log must contain
// once.
struct HostileInstantiation {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  NetworkPeerManager::AssetId asset;
  uint32_t componentIndex;
  std::vector<NetworkId> ids;
  const char* log;
};

class HostileInstantiations : public InstantiationTest, public ::testing::WithParamInterface<HostileInstantiation> {};

TEST_P(HostileInstantiations, MakeNothing) {
  MakePrefab();
  RawPlayer a;
  ASSERT_TRUE(Join(a));
  // Taken before the call and compared afterwards, so it does not matter what the list already
  // holds.
  const size_t before = server->SyncAllList().Count();
  ASSERT_TRUE(RawCall(a, net::kCallInstantiate,
                      InstantiationArguments(GetParam().asset, GetParam().componentIndex, GetParam().ids)));
  ASSERT_TRUE(Settle(a));
  EXPECT_EQ(LogLinesWith(GetParam().log), 1u);
  EXPECT_EQ(server->SyncAllList().Count(), before);
  EXPECT_TRUE(server->BufferedCalls().empty());
}

// Each row spoils one thing and keeps the rest valid, so that its log line belongs to that check.
// The five ids from 50 to 54 are all player 1's, but the prefab has room for four. Component 9
// lies beyond the root's three.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileInstantiations,
    ::testing::Values(
        HostileInstantiation{"AnUnregisteredPrefab", {9, 9, 9, 9}, 255, {MakeAllocatedId(50)}, "which the asset map lacks"},
        HostileInstantiation{"TheServersIds", kPrefabAsset, 255, {MakeAllocatedId(1)},
                             "an instantiation with ids that are not the sender's"},
        HostileInstantiation{"SceneIds", kPrefabAsset, 255, {MakeSceneId(1)},
                             "an instantiation with ids that are not the sender's"},
        HostileInstantiation{"MoreIdsThanTheHierarchyHolds", kPrefabAsset, 255,
                             {MakeAllocatedId(50), MakeAllocatedId(51), MakeAllocatedId(52), MakeAllocatedId(53),
                              MakeAllocatedId(54)},
                             "more ids than its prefab has synchronised objects"},
        HostileInstantiation{"AComponentBeyondTheEntity", kPrefabAsset, 9, {}, "names component 9 of 3"}),
    [](const ::testing::TestParamInfo<HostileInstantiation>& info) { return std::string(info.param.name); });

TEST_F(InstantiationTest, AnInstantiationWhoseCountExceedsItsBytesIsRefused) {
  MakePrefab();
  RawPlayer a;
  ASSERT_TRUE(Join(a));
  NetBitStream arguments = InstantiationArguments(kPrefabAsset, 255, {});
  // The count word is the last 32 bits: a billion ids in no bytes.
  NetBitStream forged;
  // Without ids the arguments are 53 bytes long; dropping the last 4 removes the count of zero and
  // keeps the 49 bytes before it. These end on a byte boundary, so the forged count lands exactly
  // where the true one stood.
  const std::vector<uint8_t> bytes(arguments.Data(), arguments.Data() + arguments.ByteCount() - 4);
  forged.WriteBytes(bytes.data(), bytes.size());
  forged.WriteBits(1000000000u, 32);
  ASSERT_TRUE(RawCall(a, net::kCallInstantiate, forged));
  ASSERT_TRUE(Settle(a));
  EXPECT_EQ(LogLinesWith("a malformed instantiation"), 1u);
}

TEST_F(InstantiationTest, DestructionGoesToEveryPeerAndAClientDestroysOnlyItsOwn) {
  MakePrefab();
  RawPlayer a, b;
  ASSERT_TRUE(Join(a));
  ASSERT_TRUE(Join(b));
  // The server's clone is made first and takes ids 1 to 4, well apart from the player's 50 to 53.
  ObjectBase* servers = server->NetworkInstantiate(server->ResolveAsset(kPrefabAsset), Vector3(), Quaternion::Identity(), 0);
  ASSERT_NE(servers, nullptr);
  clones.push_back(static_cast<EntityObject*>(servers));
  const std::vector<NetworkId> ids = {MakeAllocatedId(50), MakeAllocatedId(51), MakeAllocatedId(52),
                                      MakeAllocatedId(53)};
  ASSERT_TRUE(RawCall(a, net::kCallInstantiate, InstantiationArguments(kPrefabAsset, 255, ids)));
  ASSERT_TRUE(Settle(a));
  NetworkSyncComponent* players = server->FindSyncComponent(MakeAllocatedId(50));
  ASSERT_NE(players, nullptr);
  clones.push_back(players->GetEntity());
  // Counted once both clones stand, so that later changes come from destructions alone.
  const size_t timersBefore = timers->GetEntryCount();

  // Player 1 may not destroy the server's object.
  NetBitStream theirs;
  MakeAllocatedId(1).Write(theirs);
  ASSERT_TRUE(RawCall(a, net::kCallDestroy, theirs));
  ASSERT_TRUE(Settle(a));
  EXPECT_EQ(LogLinesWith("a destruction of an object the sender does not own"), 1u);
  // An unchanged count shows that the refused call scheduled nothing.
  EXPECT_EQ(timers->GetEntryCount(), timersBefore);

  // Its own goes after the delay, and the others hear of it.
  NetBitStream own;
  MakeAllocatedId(50).Write(own);
  ASSERT_TRUE(RawCall(a, net::kCallDestroy, own));
  ASSERT_TRUE(Settle(a));
  // The destruction is one waiting entry, not an immediate free, so the clone can stay in clones
  // for TearDown.
  EXPECT_EQ(timers->GetEntryCount(), timersBefore + 1);
  ASSERT_TRUE(Pump({&b}, [&] { return CallsOf(b.seen, net::kCallDestroy).size() == 1; }));
  ASSERT_TRUE(Settle(b));
  EXPECT_TRUE(CallsOf(a.seen, net::kCallDestroy).empty());

  // The server's own destruction reaches both.
  server->NetworkDestroy(MakeAllocatedId(1));
  // The sum holds only while the player's own destruction is still waiting beside this one.
  EXPECT_EQ(timers->GetEntryCount(), timersBefore + 2);
  ASSERT_TRUE(Pump({&a, &b}, [&] {
    // The counts include earlier calls: a has heard just of the server's destruction, while b also
    // heard of player 1's.
    return CallsOf(a.seen, net::kCallDestroy).size() == 1 && CallsOf(b.seen, net::kCallDestroy).size() == 2;
  }));
  NetworkId read;
  const std::vector<Call> destroys = CallsOf(a.seen, net::kCallDestroy);
  // The call's argument is read as a single id, the one given to NetworkDestroy.
  NetBitStream stream(destroys[0].arguments.data(), destroys[0].arguments.size(), false);
  ASSERT_TRUE(read.Read(stream));
  EXPECT_EQ(read, MakeAllocatedId(1));
  ClearLogLines();
  // No object in this test was given id 4000, so the lookup fails and is reported.
  server->NetworkDestroy(MakeAllocatedId(4000));
  EXPECT_EQ(LogLinesWith(net::kDestroyUnknownIdReport), 1u);
}

TEST_F(InstantiationTest, DestroyPlayerObjectsTakesEveryObjectOfThePlayer) {
  MakePrefab();
  RawPlayer a;
  ASSERT_TRUE(Join(a));
  const std::vector<NetworkId> ids = {MakeAllocatedId(50), MakeAllocatedId(51), MakeAllocatedId(52),
                                      MakeAllocatedId(53)};
  ASSERT_TRUE(RawCall(a, net::kCallInstantiate, InstantiationArguments(kPrefabAsset, 255, ids)));
  ASSERT_TRUE(Settle(a));
  ASSERT_NE(server->FindSyncComponent(MakeAllocatedId(50)), nullptr);
  // The clone is recorded before the player's objects are destroyed, while its id can still be
  // looked up.
  clones.push_back(server->FindSyncComponent(MakeAllocatedId(50))->GetEntity());
  const size_t before = timers->GetEntryCount();
  server->DestroyPlayerObjects(1);
  // Each of the four components destroys its entity (three entities: the
  // root's two components name the same one).
  EXPECT_EQ(timers->GetEntryCount(), before + 4);
  ClearLogLines();
  // Only one player has joined, so number 7 owns nothing; that is reported and not passed over in
  // silence.
  server->DestroyPlayerObjects(7);
  EXPECT_EQ(LogLinesWith(net::kNoPlayerObjectsReport), 1u);
}

}  // namespace
}  // namespace orrery::instantiation_tests
