// The networking bindings from C# (tests/bindings/managed/NetworkBindingTests.cs):
// the settings, view ids, hostile arguments refused before anything
// changes, a server session, the minimum free view ids in the manager and
// its allocator, the connection test's cache, the view's entries with null
// and destroyed views, remote calls whose mode bits reach a raw client of
// the layer, probes, and a behaviour's own state serialised through the
// stream entries in delta mode and read by another behaviour.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "network/NetworkConstants.h"
#include "network/StateSyncStream.h"
#include "network/directory/NetworkServiceManager.h"
#include "network/diagnostics/NetPlatformFunctions.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"
#include "network/standins/StandInDirectory.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/PeerMessages.h"
#include "network/sync/NetworkCallRegistry.h"
#include "network/sync/NetworkSyncComponent.h"
#include "network/sync/RemoteCallArguments.h"
#include "network/sync/ScriptNetworkCalls.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeApi.h"
#include "script/ScriptStrings.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::bindings_test::network_binding_runtime_tests {
namespace {

using net::NetBitStream;
using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;
using test::TextOf;

constexpr const char* kTests = "NetworkBindingTests";

class NetworkBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    ScriptTestRuntime::ClearReports();
    peers_ = ProduceObjectOfClass<NetworkPeerManager>();
    SetManagerByIndex(kManagerSlotNetworkPeers, peers_);
    services_ = ProduceObjectOfClass<NetworkServiceManager>();
    SetManagerByIndex(kManagerSlotNetworkServices, services_);
    InstallScriptNetworkCalls();
  }
  void TearDown() override {
    for (size_t i = entities_.size(); i-- > 0;) ScriptTestWorld::Destroy(entities_[i]);
    SetManagerByIndex(kManagerSlotNetworkServices, nullptr);
    DestroyObjectAndFree(services_);
    SetManagerByIndex(kManagerSlotNetworkPeers, nullptr);
    DestroyObjectAndFree(peers_);
  }
  std::string Call(const char* method, std::vector<void*> arguments = {}) {
    return TextOf(CallTestStatic(kTests, method, std::move(arguments)));
  }
  // An entity with a behaviour and a view observing it.
  NetworkSyncComponent* View(const char* name, const char* behaviourClass, ScriptBehaviourComponent** behaviour) {
    EntityObject* entity = ScriptTestWorld::MakeEntity(name);
    entities_.push_back(entity);
    ScriptBehaviourComponent* made = ScriptTestWorld::AddBehaviour(entity, behaviourClass);
    auto* sync = ProduceObjectOfClass<NetworkSyncComponent>();
    sync->Reset();
    entity->AttachComponent(sync);
    sync->SetObserved(ObjectRef(made->GetInstanceId()));
    if (behaviour != nullptr) *behaviour = made;
    ScriptTestWorld::Take();
    return sync;
  }
  bool Pump(const std::function<bool()>& done) {
    for (int i = 0; i < 2500; ++i) {
      peers_->Update();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  NetworkPeerManager* peers_ = nullptr;
  NetworkServiceManager* services_ = nullptr;
  std::vector<EntityObject*> entities_;
};

TEST_F(NetworkBindings, SettingsReadBackWhatWasSet) {
  EXPECT_EQ(Call("Settings"), "ok");
  EXPECT_EQ(peers_->GetFacilitatorAddress().port, 4000);
  EXPECT_EQ(services_->GetRefreshInterval(), 25);
  EXPECT_EQ(peers_->GetProxyPassword(), "sesame");
}

TEST_F(NetworkBindings, ViewIdsCompareAllThreeWordsAndShowTheirText) { EXPECT_EQ(Call("ViewIds"), "ok"); }

TEST_F(NetworkBindings, HostileArgumentsAreRefusedBeforeAnythingChanges) {
  const uint32_t groups = peers_->GetSendGroups();
  EXPECT_EQ(Call("Hostile"), "ok");
  EXPECT_EQ(peers_->GetSendGroups(), groups);
  EXPECT_EQ(peers_->PeerType(), 0);
  EXPECT_EQ(peers_->QueuedEchoRequests(), 0u);
  EXPECT_FALSE(services_->IsRegistrationPending());
}

TEST_F(NetworkBindings, InstantiationRefusesPositionsRotationsAndGroupsThatAreNoNumbersOrBits) {
  EntityObject* prefab = ScriptTestWorld::MakeEntity("Prefab");
  entities_.push_back(prefab);
  EXPECT_EQ(Call("HostileInstantiation", {GetOrCreateScriptObject(prefab)}), "ok");
}

// A prefab of the asset map instantiated from C# on a server comes back as
// the clone.
TEST_F(NetworkBindings, AScriptInstantiatesAPrefabOfTheAssetMap) {
  ASSERT_EQ(peers_->InitializeServer(4, 0, false), 0);
  EntityObject* prefab = ScriptTestWorld::MakeEntity("Marker");
  entities_.push_back(prefab);
  auto* sync = ProduceObjectOfClass<NetworkSyncComponent>();
  sync->Reset();
  prefab->AttachComponent(sync);
  peers_->SetAssetEntry({1, 2, 3, 4}, ObjectRef(prefab->GetInstanceId()));
  ScriptObject* clone = CallTestStatic(kTests, "InstantiateNow", {GetOrCreateScriptObject(prefab)});
  ASSERT_NE(clone, nullptr);
  ObjectBase* native = GetNativeObjectOfWrapper(clone);
  ASSERT_NE(native, nullptr);
  EXPECT_NE(native, prefab);
  ScriptTestWorld::Destroy(native);
}

TEST_F(NetworkBindings, AServerSessionFromStartToDisconnect) {
  EXPECT_EQ(Call("ServerSession"), "ok");
  EXPECT_EQ(peers_->PeerType(), 0);
}

// The setting changes the manager's value and the allocator's; a server
// start re-initialises the allocator with it.
TEST_F(NetworkBindings, TheMinimumFreeViewIdsReachTheAllocator) {
  int32_t count = 260;
  Call("SetMinimumFreeViewIds", {&count});
  EXPECT_EQ(peers_->GetMinimumFreeViewIds(), 260);
  // 260 free ids need six blocks of 50.
  EXPECT_EQ(peers_->GetViewIdAllocator().BlocksNeeded(), 6);
  ScriptObject* started = CallTestStatic(kTests, "StartServer");
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(peers_->GetMinimumFreeViewIds(), 260);
  // The server's first block leaves 49 free ids: five more blocks reach 260.
  int32_t free = 0;
  for (const ViewIdAllocator::FreeRange& range : peers_->GetViewIdAllocator().FreeRanges()) free += range.count;
  EXPECT_EQ(free, 49);
  EXPECT_EQ(peers_->GetViewIdAllocator().BlocksNeeded(), 5);
}

// A second test without force answers the cached result (here the
// failure of a tester without a host); a new tester port or host forgets
// it, so the next test runs.
TEST_F(NetworkBindings, TheConnectionTestsCacheIsForgottenWhenTheTesterMoves) {
  const std::string results = Call("TestConnectionTwice");
  const size_t space = results.find(' ');
  ASSERT_NE(space, std::string::npos);
  EXPECT_EQ(results.substr(0, space), results.substr(space + 1));
  EXPECT_EQ(std::to_string(peers_->GetLastTestResult()), results.substr(space + 1));
  ASSERT_NE(peers_->GetLastTestResult(), -1);
  int32_t port = 11;
  Call("MoveTester", {&port});
  EXPECT_EQ(peers_->GetLastTestResult(), -1);
  Call("TestConnectionTwice");
  ASSERT_NE(peers_->GetLastTestResult(), -1);
  Call("SetTesterHost", {NewScriptStringFromUtf8("127.0.0.5")});
  EXPECT_EQ(peers_->GetLastTestResult(), -1);
}

TEST_F(NetworkBindings, EveryViewEntryRaisesForANullOrDestroyedView) {
  EXPECT_EQ(Call("NullViews", {nullptr}), "ok");
  NetworkSyncComponent* view = View("Gone", "NetworkCallTarget", nullptr);
  ScriptObject* wrapper = GetOrCreateScriptObject(view);
  ScriptTestWorld::Destroy(entities_.back());
  entities_.pop_back();
  EXPECT_EQ(Call("NullViews", {wrapper}), "ok");
}

TEST_F(NetworkBindings, TheViewsEntriesKeepTheirRules) {
  ScriptBehaviourComponent* behaviour = nullptr;
  NetworkSyncComponent* view = View("Viewed", "NetworkCallTarget", &behaviour);
  EXPECT_EQ(Call("ViewEntries", {GetOrCreateScriptObject(view), GetOrCreateScriptObject(behaviour)}), "ok");
  EXPECT_EQ(view->GetGroup(), 3);
  EXPECT_FALSE(ScriptTestRuntime::ReportsContaining("group").empty());
}

// The calls reach a raw client of the layer with the mode in their three
// mode bits and every argument decoding as the script gave it; mode 2 also
// runs here at once, bit 2 buffers the call.
struct CallCase {
  const char* name;
  int32_t mode;
  bool runsHere;
  bool buffered;
};
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class NetworkBindingCalls : public NetworkBindings, public ::testing::WithParamInterface<CallCase> {};

TEST_P(NetworkBindingCalls, TravelInTheModeBits) {
  const CallCase& c = GetParam();
  for (const std::string& name : RemoteCallNames()) peers_->RegisterRemoteCall(name);
  ASSERT_EQ(peers_->InitializeServer(4, 0, false), 0);
  peers_->SetSendGroupEnabled(0, true);
  NetworkSyncComponent* view = View("Caller", "NetworkCallTarget", nullptr);
  view->SetViewId(MakeSceneId(6));
  net::NetPeer raw;
  net::testing::Collector seen(raw);
  ASSERT_TRUE(net::testing::StartLoopback(raw, 2, 0));
  const net::NetAddress at{net::testing::kLoopback, static_cast<uint16_t>(peers_->OwnPort())};
  ASSERT_TRUE(raw.Connect("127.0.0.1", at.port, nullptr, 0));
  ASSERT_TRUE(Pump([&] {
    seen.Poll();
    return seen.Has(net::kNoticeConnectionAccepted);
  }));
  const uint8_t hello[] = {131, 0, 0, 0, 1};
  ASSERT_TRUE(raw.Send(hello, sizeof hello, 1, net::kReliableOrdered, 0, at, false));
  ASSERT_TRUE(Pump([&] { return peers_->PlayerCount() == 1; }));
  ScriptTestWorld::Take();
  seen.packets.clear();

  int32_t mode = c.mode;
  ScriptObject* sent = CallTestStatic(kTests, "CallEverything", {GetOrCreateScriptObject(view), &mode});
  ASSERT_NE(sent, nullptr);
  EXPECT_TRUE(*static_cast<const bool*>(GetScriptRuntimeApi().ScriptApiObjectUnbox(sent)));
  const std::string here = ScriptTestWorld::Take();
  EXPECT_EQ(here.rfind("Everything True 17 2.5 text 4 ", 0) == 0, c.runsHere) << here;
  EXPECT_EQ(peers_->BufferedCalls().size(), c.buffered ? 1u : 0u);

  net::NamedCallFrame frame;
  ASSERT_TRUE(Pump([&] {
    seen.Poll();
    for (const net::NetPacket& packet : seen.packets) {
      if (net::ReadNamedCall(packet.data.data(), packet.data.size(), frame) == nullptr &&
          frame.name == "Everything")
        return true;
    }
    return false;
  }));
  NetBitStream call(frame.arguments, (frame.argumentBits + 7) / 8, false);
  NetworkId id;
  ASSERT_TRUE(id.Read(call));
  EXPECT_EQ(id, MakeSceneId(6));
  uint32_t bits = 0;
  ASSERT_TRUE(call.ReadBits(bits, 3));
  EXPECT_EQ(static_cast<int32_t>(bits), c.mode);
  const std::vector<CallParamKind> kinds = {
      CallParamKind::kBool,     CallParamKind::kInt32,  CallParamKind::kFloat,
      CallParamKind::kString,   CallParamKind::kPlayer, CallParamKind::kNetworkId,
      CallParamKind::kVector,   CallParamKind::kQuaternion, CallParamKind::kByteArray};
  CallArgumentArena arena(CallArenaLimit(frame.argumentBits / 8 + 1));
  std::vector<DecodedCallArgument> decoded;
  const char* why = nullptr;
  ASSERT_TRUE(DecodeCallArguments(call, kinds, NetworkMessageInfo{}, arena, decoded, why)) << why;
  ASSERT_EQ(decoded.size(), kinds.size());
  EXPECT_EQ(*static_cast<int32_t*>(decoded[1].slot), 17);
  EXPECT_EQ(*static_cast<float*>(decoded[2].slot), 2.5f);
  EXPECT_EQ(std::string(static_cast<const char*>(decoded[3].slot) + 4, *static_cast<uint32_t*>(decoded[3].slot)),
            "text");
  EXPECT_EQ(*static_cast<int32_t*>(decoded[4].slot), 4);
  const auto* place = static_cast<const Vector3*>(decoded[6].slot);
  EXPECT_EQ(place->y, 2.0f);
  EXPECT_EQ(*static_cast<uint32_t*>(decoded[8].slot), 3u);
  raw.Shutdown(0);
}

INSTANTIATE_TEST_SUITE_P(Table, NetworkBindingCalls,
                         ::testing::Values(CallCase{"Others", 1, false, false}, CallCase{"All", 2, true, false},
                                           CallCase{"OthersBuffered", 5, false, true},
                                           CallCase{"AllBuffered", 6, true, true}),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// The echo of the test: holds the worker until the test lets it go (a
// bounded wait), so that later probes wait in the manager's queue.
std::atomic<bool> gEchoHeld{false};
net::EchoOutcome HeldEcho(uint32_t, const uint8_t*, size_t, uint32_t, uint32_t& roundTripMs, std::string&) {
  for (int i = 0; i < 5000 && gEchoHeld.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  roundTripMs = 3;
  return net::EchoOutcome::kReply;
}

TEST_F(NetworkBindings, ProbesWaitWithTimeMinusOneAndAreCapped) {
  net::NetPlatformFunctions functions;
  functions.echo = &HeldEcho;
  net::SetNetPlatformFunctions(&functions);
  gEchoHeld = true;
  EXPECT_EQ(Call("Probes"), "ok");
  EXPECT_EQ(peers_->QueuedEchoRequests(), net::kMaxQueuedEchoRequests);
  gEchoHeld = false;
  // The queue drains through the frames' updates.
  EXPECT_TRUE(Pump([&] { return peers_->QueuedEchoRequests() == 0; }));
  DestroyObjectAndFree(peers_);
  peers_ = ProduceObjectOfClass<NetworkPeerManager>();
  SetManagerByIndex(kManagerSlotNetworkPeers, peers_);
  net::SetNetPlatformFunctions(nullptr);
}

// The script behaviour kind end to end: every kind serialised in delta
// mode by the sender's C# reaches the receiver's fields; an unchanged
// state sends nothing; a stream kept past its call refuses.
TEST_F(NetworkBindings, ABehavioursOwnStateTravelsThroughTheStreamEntries) {
  ScriptBehaviourComponent* sender = nullptr;
  ScriptBehaviourComponent* receiver = nullptr;
  NetworkSyncComponent* from = View("Sender", "NetworkStateAllKinds", &sender);
  NetworkSyncComponent* to = View("Receiver", "NetworkStateAllKinds", &receiver);
  from->SetViewId(MakeSceneId(8));
  to->SetViewId(MakeSceneId(9));
  ScriptTestWorld::CallOn(sender, "Fill");
  const std::string expected = TextOf(ScriptTestWorld::CallOn(sender, "Describe"));
  EXPECT_EQ(expected, "True 200 -1234 -70000 2.5 0.6,0.8 1.5,-2,3.25 2/77/1 harbour \xC3\xA9");
  EXPECT_NE(TextOf(ScriptTestWorld::CallOn(receiver, "Describe")), expected);

  NetBitStream message;
  std::vector<uint8_t> sentState;
  bool written = false;
  EXPECT_TRUE(from->WriteState(message, &sentState, nullptr, 0, net::kMsgStateUpdateDelta, written));
  EXPECT_TRUE(written);
  EXPECT_EQ(ScriptTestWorld::Take(), "written");
  // The true flag is the state's byte 1.
  ASSERT_FALSE(sentState.empty());
  EXPECT_EQ(sentState[0], 1);

  NetBitStream reading(message.Data(), message.ByteCount(), false);
  uint32_t skipped = 0;
  ASSERT_TRUE(reading.ReadBits(skipped, 8));
  uint64_t time = 0;
  ASSERT_TRUE(ReadBigEndian64(reading, time));
  ASSERT_TRUE(reading.ReadBits(skipped, 8));
  NetworkId id;
  ASSERT_TRUE(id.Read(reading));
  NetworkMessageInfo info;
  info.viewId = id;
  EXPECT_TRUE(to->ReadState(reading, info, net::kMsgStateUpdateDelta));
  EXPECT_EQ(ScriptTestWorld::Take(), "read");
  EXPECT_EQ(TextOf(ScriptTestWorld::CallOn(receiver, "Describe")), expected);

  // Nothing moved: the state is unchanged and is not sent.
  NetBitStream again;
  std::vector<uint8_t> nextState;
  EXPECT_FALSE(from->WriteState(again, &nextState, sentState.data(), sentState.size(), net::kMsgStateUpdate, written));
  EXPECT_EQ(nextState, sentState);
  ScriptTestWorld::Take();
  EXPECT_EQ(Call("StreamOutsideItsCall"), "ok");
}

// An exception inside the state method is reported and the next state goes
// on; a maximum delta that is no number is refused inside the call.
TEST_F(NetworkBindings, AnExceptionInsideTheStateMethodIsReportedAndTheSessionGoesOn) {
  ScriptBehaviourComponent* sender = nullptr;
  NetworkSyncComponent* from = View("Thrower", "NetworkStateAllKinds", &sender);
  from->SetViewId(MakeSceneId(10));
  from->SetSyncMode(NetworkSyncComponent::kSyncWhole);
  ScriptTestRuntime::ClearReports();
  int32_t on = 1;
  CallTestStatic("NetworkStateAllKinds", "SetThrowInside", {&on});
  NetBitStream message;
  bool written = false;
  from->WriteState(message, nullptr, nullptr, 0, net::kMsgStateUpdateDelta, written);
  EXPECT_FALSE(ScriptTestRuntime::ReportsContaining("inside the state").empty());
  int32_t off = 0;
  CallTestStatic("NetworkStateAllKinds", "SetThrowInside", {&off});
  from->WriteState(message, nullptr, nullptr, 0, net::kMsgStateUpdateDelta, written);
  EXPECT_TRUE(written);
  EXPECT_EQ(ScriptTestWorld::Take(), "written");
}

// The machine's addresses as the registration sees them.
bool TwoAddresses(std::vector<uint32_t>& addresses, std::string&) {
  addresses = {0x0A000005u, 0xC0A80107u};
  return true;
}

// A server registered from C# with the stand-in directory on 127.0.0.1, and
// its host list fetched from C#: host records in the directory's order.
TEST_F(NetworkBindings, TheHostListComesBackAsHostRecords) {
  net::NetPlatformFunctions functions;
  functions.listIPv4Addresses = &TwoAddresses;
  net::SetNetPlatformFunctions(&functions);
  net::testing::StandInDirectory directory;
  ASSERT_TRUE(directory.Ok());
  ASSERT_TRUE(services_->SetDirectoryAddressText("127.0.0.1"));
  services_->SetDirectoryPort(directory.Address().port);
  ASSERT_EQ(peers_->InitializeServer(4, 0, false), 0);
  const auto pump = [&](const std::function<bool()>& done) {
    return Pump([&] {
      services_->Update();
      directory.Poll();
      return done();
    });
  };
  Call("RegisterHarbour");
  ASSERT_TRUE(pump([&] { return services_->IsRegistered(); }));
  Call("RequestHosts");
  ASSERT_TRUE(pump([&] { return !services_->PollHostList().empty(); }));
  EXPECT_EQ(Call("HostList"), "1|0 orrery-test Harbour 1 5 [10.0.0.5,192.168.1.7] " +
                                  std::to_string(peers_->OwnPort()) + " False bring a boat " +
                                  peers_->Peer().OwnUniqueId().ToText() + "|0");
  peers_->Disconnect(0);
  net::SetNetPlatformFunctions(nullptr);
}

}  // namespace
}  // namespace orrery::bindings_test::network_binding_runtime_tests
