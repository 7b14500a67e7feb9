// Remote calls into C# behaviours: every argument kind travels and arrives
// equal, only methods with the attribute are called, an enumerator starts a
// coroutine, an exception is logged with its method, every behaviour with
// the method reads the arguments from their start, the network-created
// role method hears the sender and the time, and a raw client's call
// through the peer manager reaches the behaviour.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/sync/NetworkCallRegistry.h"
#include "network/sync/NetworkSyncComponent.h"
#include "network/sync/RemoteCallArguments.h"
#include "network/sync/ScriptNetworkCalls.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptManager.h"
#include "script/ScriptRuntimeApi.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::script_network_call_runtime_tests {
namespace {

using net::NetBitStream;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;

// Only the kind is set here. The caller then fills the one member that the kind is written from;
// kInt32 and kPlayer both use integer.
CallArgument Arg(CallParamKind kind) {
  CallArgument a;
  a.kind = kind;
  return a;
}

// The order of the vector is the order on the wire, so it must match the parameter order of the
// script method that is called. A failed write is reported without stopping, because the fatal
// ASSERT macros cannot be used in a function that returns a value.
NetBitStream Arguments(const std::vector<CallArgument>& arguments) {
  NetBitStream stream;
  for (const CallArgument& a : arguments) EXPECT_TRUE(WriteCallArgument(stream, a));
  return stream;
}

NetBitStream OneInteger(int32_t value) {
  CallArgument a = Arg(CallParamKind::kInt32);
  a.integer = value;
  return Arguments({a});
}

// The tests that look at these values expect them at the end of the recorded text: 12.5, then 3,
// then 0/9/1 for scene id 9.
NetworkMessageInfo Info() {
  NetworkMessageInfo info;
  info.timestamp = 12.5;
  info.sender = 3;
  info.viewId = MakeSceneId(9);
  return info;
}

TEST(ScriptNetworkCalls, EveryArgumentKindArrivesEqual) {
  ScriptTestWorld::Ensure();
  EntityObject* entity = ScriptTestWorld::MakeEntity("Target");
  ScriptTestWorld::AddBehaviour(entity, "NetworkCallTarget");
  // Take hands over the recorded text and empties the record, so this drops whatever adding the
  // behaviour left there.
  ScriptTestWorld::Take();
  std::vector<CallArgument> values;
  values.push_back(Arg(CallParamKind::kBool));
  values.back().boolean = true;
  values.push_back(Arg(CallParamKind::kInt32));
  values.back().integer = -12;
  values.push_back(Arg(CallParamKind::kFloat));
  values.back().real = 2.5f;
  values.push_back(Arg(CallParamKind::kString));
  // The two bytes C3 A9 are one character in UTF-8, so the text only compares equal if it is
  // converted correctly in both directions.
  values.back().text = "h\xC3\xA9llo";
  values.push_back(Arg(CallParamKind::kPlayer));
  values.back().integer = 4;
  values.push_back(Arg(CallParamKind::kNetworkId));
  // An allocated id prints as 0/300/0 and a scene id as 0/9/1: prefix, number and the scene flag.
  // Using one of each in the same call shows that the flag travels too.
  values.back().id = MakeAllocatedId(300);
  values.push_back(Arg(CallParamKind::kVector));
  values.back().vector = Vector3(1.5f, -2.0f, 0.25f);
  values.push_back(Arg(CallParamKind::kQuaternion));
  // The rotation has unit length (0.36 + 0.64 = 1). The script prints only its two non-zero parts,
  // 0.6 and 0.8.
  values.back().rotation = Quaternion(0.0f, 0.6f, 0.0f, 0.8f);
  values.push_back(Arg(CallParamKind::kByteArray));
  // The script prints 3:250, the length and the last byte. 250 is above 127, so reading the byte
  // as signed would show.
  values.back().bytes = {1, 2, 250};
  NetBitStream stream = Arguments(values);
  EXPECT_EQ(DispatchCallToBehaviours(entity, "Everything", stream, Info()), 1);
  EXPECT_EQ(ScriptTestWorld::Take(),
            "Everything True -12 2.5 h\xC3\xA9llo 4 0/300/0 1.5,-2,0.25 0.6,0.8 3:250 12.5 3 0/9/1");
  // An empty byte array arrives empty.
  values[8].bytes.clear();
  // Index 8 is the byte array, the last of the nine values pushed. All the others stay as they
  // were, so only its part of the text changes.
  NetBitStream empty = Arguments(values);
  EXPECT_EQ(DispatchCallToBehaviours(entity, "Everything", empty, Info()), 1);
  // The searched text runs from the rotation to the timestamp, so the lone 0 between them can only
  // be the byte array.
  EXPECT_NE(ScriptTestWorld::Take().find(" 0.6,0.8 0 12.5"), std::string::npos);
  ScriptTestWorld::Destroy(entity);
}

TEST(ScriptNetworkCalls, OnlyMethodsWithTheAttributeAreFoundAndTheirNamesRegistered) {
  ScriptTestWorld::Ensure();
  EntityObject* entity = ScriptTestWorld::MakeEntity("Target");
  ScriptBehaviourComponent* behaviour = ScriptTestWorld::AddBehaviour(entity, "NetworkCallTarget");
  ScriptTestRuntime::ClearReports();
  const ScriptMethodRecord* record = nullptr;
  // The result has three values: 1 for a method that may be called, 0 for a name the behaviour
  // does not have, and -1 for a method that exists without the attribute. Only the last is
  // expected to leave a report, which names the method and its class.
  EXPECT_EQ(FindRemoteCallMethod(behaviour, "Plain", record), 1);
  EXPECT_NE(record, nullptr);
  EXPECT_EQ(FindRemoteCallMethod(behaviour, "NoSuchMethod", record), 0);
  EXPECT_EQ(FindRemoteCallMethod(behaviour, "Unmarked", record), -1);
  // This has to be fatal, because the next line reads element 0.
  ASSERT_EQ(ScriptTestRuntime::ReportsContaining("Unmarked").size(), 1u);
  EXPECT_NE(ScriptTestRuntime::ReportsContaining("Unmarked")[0].text.find("NetworkCallTarget"), std::string::npos);
  NetBitStream stream = OneInteger(1);
  // Dispatching gives the same -1 as the lookup, and the empty record after it shows that the
  // method body never ran.
  EXPECT_EQ(DispatchCallToBehaviours(entity, "Unmarked", stream, Info()), -1);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  EXPECT_TRUE(IsRemoteCallName("Everything"));
  EXPECT_TRUE(IsRemoteCallName("Plain"));
  // Looking the method up and dispatching to it above has not made its name a remote call name.
  EXPECT_FALSE(IsRemoteCallName("Unmarked"));
  ScriptTestWorld::Destroy(entity);
}

TEST(ScriptNetworkCalls, AnEnumeratorStartsACoroutineAndAnExceptionIsLoggedWithItsMethod) {
  ScriptTestWorld::Ensure();
  EntityObject* entity = ScriptTestWorld::MakeEntity("Target");
  ScriptTestWorld::AddBehaviour(entity, "NetworkCallTarget");
  ScriptTestWorld::Take();
  NetBitStream later = OneInteger(4);
  // The part before the first yield runs inside the dispatch, so its text is there at once, with
  // the argument already read. The rest waits for the next frame.
  EXPECT_EQ(DispatchCallToBehaviours(entity, "Later", later, Info()), 1);
  EXPECT_EQ(ScriptTestWorld::Take(), "Later started 4");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "Later resumed");
  ScriptTestRuntime::ClearReports();
  NetBitStream throws = OneInteger(8);
  // The method was found and did run: the message "remote 8" contains the decoded argument. The
  // exception still turns the result into -1 and does not reach the native caller.
  EXPECT_EQ(DispatchCallToBehaviours(entity, "Throws", throws, Info()), -1);
  ASSERT_EQ(ScriptTestRuntime::ReportsContaining("remote 8").size(), 1u);
  EXPECT_NE(ScriptTestRuntime::ReportsContaining("remote 8")[0].text.find("Throws"), std::string::npos);
  ScriptTestWorld::Destroy(entity);
}

TEST(ScriptNetworkCalls, EveryBehaviourWithTheMethodReadsTheArgumentsFromTheirStart) {
  ScriptTestWorld::Ensure();
  EntityObject* entity = ScriptTestWorld::MakeEntity("Target");
  ScriptTestWorld::AddBehaviour(entity, "NetworkCallTarget");
  ScriptTestWorld::AddBehaviour(entity, "NetworkCallSecond");
  ScriptTestWorld::Take();
  NetBitStream stream = OneInteger(7);
  // Both behaviours read the same stream. If the read position were not put back between them, the
  // second would find no bits left instead of 7. The result is 1, not the number of behaviours
  // called.
  EXPECT_EQ(DispatchCallToBehaviours(entity, "Plain", stream, Info()), 1);
  EXPECT_EQ(ScriptTestWorld::Take(), "Plain 7|Second 7");
  // Arguments that do not decode run nothing.
  NetBitStream cut;
  // Eight bits are too few for the 32 bit integer that Plain takes.
  cut.WriteBits(7, 8);
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(DispatchCallToBehaviours(entity, "Plain", cut, Info()), -1);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  // There is one report for each of the two behaviours: the first failure does not end the walk
  // over the others.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("cannot be decoded").size(), 2u);
  ScriptTestWorld::Destroy(entity);
}

TEST(ScriptNetworkCalls, TheNetworkCreatedMethodHearsTheSenderAndTheTime) {
  ScriptTestWorld::Ensure();
  EntityObject* entity = ScriptTestWorld::MakeEntity("Target");
  ScriptBehaviourComponent* behaviour = ScriptTestWorld::AddBehaviour(entity, "NetworkCallTarget");
  ScriptTestWorld::Take();
  // No view id is passed in, so the script sees the empty one, 0/0/0. The text gives the time
  // first and then the sender, the reverse of the argument order here.
  EXPECT_EQ(CallNetworkCreated(behaviour, 4, 2.5), 1);
  EXPECT_EQ(ScriptTestWorld::Take(), "Created 2.5 4 0/0/0");
  ScriptTestWorld::Destroy(entity);
}

// The managed values have the layouts the networking code fills.
TEST(ScriptNetworkCalls, TheManagedNetworkValuesHaveTheNativeLayouts) {
  ScriptTestWorld::Ensure();
  ScriptManager& manager = ScriptTestRuntime::Manager();
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  struct Field {
    int32_t entry;
    const char* name;
    uint32_t offset;
  };
  // Each row gives a field's distance in bytes from the first field of its class. The timestamp
  // takes 8 bytes and the sender 4, which puts the view id at 12.
  for (const Field& f : {Field{kEngineNetworkFirstParameterClass, "timestamp", 0},
                         Field{kEngineNetworkFirstParameterClass, "senderPlayer", 8},
                         Field{kEngineNetworkFirstParameterClass, "viewId", 12},
                         Field{kEngineNetworkSyncIdClassEntry, "prefix", 0},
                         Field{kEngineNetworkSyncIdClassEntry, "number", 4},
                         Field{kEngineNetworkSyncIdClassEntry, "isSceneId", 8},
                         Field{kEngineNetworkPeerClassEntry, "playerId", 0}}) {
    ScriptClass* c = manager.GetEngineClass(f.entry);
    ASSERT_NE(c, nullptr) << f.name;
    // Offsets are compared relative to this first field, so any base the runtime adds to them
    // cancels out. The first row of each class looks up this same field, so the null check below
    // covers it before its offset is read.
    ScriptField* first = api.ScriptApiClassGetFieldByName(
        c, f.entry == kEngineNetworkFirstParameterClass ? "timestamp"
                                                        : (f.entry == kEngineNetworkPeerClassEntry ? "playerId" : "prefix"));
    ScriptField* field = api.ScriptApiClassGetFieldByName(c, f.name);
    ASSERT_NE(field, nullptr) << f.name;
    EXPECT_EQ(api.ScriptApiFieldGetOffset(field) - api.ScriptApiFieldGetOffset(first), f.offset) << f.name;
  }
}

// The real entry: a raw client's call through the server manager's
// ReceiveCall reaches the behaviour of the synchronised object.
TEST(ScriptNetworkCalls, ARawClientsCallThroughThePeerManagerReachesTheBehaviour) {
  ScriptTestWorld::Ensure();
  // The slot is global, so the manager found there is kept and put back at the end for the tests
  // that follow.
  ManagerBase* former = GetManagerByIndex(kManagerSlotNetworkPeers);
  auto* server = ProduceObjectOfClass<NetworkPeerManager>();
  SetManagerByIndex(kManagerSlotNetworkPeers, server);
  InstallScriptNetworkCalls();
  // The raw client calls by name, so this new server has to know each name before the call
  // arrives.
  for (const std::string& name : RemoteCallNames()) server->RegisterRemoteCall(name);
  ASSERT_EQ(server->InitializeServer(4, 0, false), 0);
  // A rate this close to zero keeps periodic state sends out of the exchange.
  server->SetSendRate(1e-6f);
  EntityObject* entity = ScriptTestWorld::MakeEntity("Target");
  ScriptTestWorld::AddBehaviour(entity, "NetworkCallTarget");
  auto* sync = ProduceObjectOfClass<NetworkSyncComponent>();
  sync->Reset();
  entity->AttachComponent(sync);
  // This must be the id that the client writes into its call below, as that is how the target
  // object is found.
  sync->SetViewId(MakeSceneId(5));
  ScriptTestWorld::Take();

  net::NetPeer raw;
  net::testing::Collector seen(raw);
  ASSERT_TRUE(net::testing::StartLoopback(raw, 2, 0));
  // The server is asked which port it got, so the test does not depend on a fixed number.
  const net::NetAddress at{net::testing::kLoopback, static_cast<uint16_t>(server->OwnPort())};
  ASSERT_TRUE(raw.Connect("127.0.0.1", at.port, nullptr, 0));
  // Drives both ends from this thread until the condition holds. It gives up after 2500 rounds
  // with a 2 ms sleep in each, at least 5 seconds, so a lost message fails the test instead of
  // hanging it.
  const auto pump = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 2500; ++i) {
      server->Update();
      seen.Poll();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  ASSERT_TRUE(pump([&] { return seen.Has(net::kNoticeConnectionAccepted); }));
  // An accepted connection is not yet a player. The client sends this message and waits until the
  // server counts one player, so that the call comes from a sender the server knows.
  const uint8_t hello[] = {131, 0, 0, 0, 1};
  ASSERT_TRUE(raw.Send(hello, sizeof hello, 1, net::kReliableOrdered, 0, at, false));
  ASSERT_TRUE(pump([&] { return server->PlayerCount() == 1; }));
  NetBitStream call;
  // The order of these writes is the format ReceiveCall reads: the view id, three bits that are 0
  // here, then the method's arguments, in this case one 32 bit integer.
  MakeSceneId(5).Write(call);
  call.WriteBits(0, 3);
  call.WriteBits(21, 32);
  ASSERT_TRUE(raw.Call("Plain", call, 1, net::kReliableOrdered, 0, at, false, true));
  std::string heard;
  ASSERT_TRUE(pump([&] {
    heard += ScriptTestWorld::Take();
    return !heard.empty();
  }));
  EXPECT_EQ(heard, "Plain 21");

  // The client goes first, then the entity while the server still holds the slot. The slot is
  // given back before the server is freed, so it never points to a freed manager.
  raw.Shutdown(0);
  ScriptTestWorld::Destroy(entity);
  SetManagerByIndex(kManagerSlotNetworkPeers, former);
  DestroyObjectAndFree(server);
}

// An instantiation tells every script behaviour of the clone that has a
// script instance, with the sender and the time.
TEST(ScriptNetworkCalls, AnInstantiatedCloneTellsItsBehaviours) {
  ScriptTestWorld::Ensure();
  ManagerBase* former = GetManagerByIndex(kManagerSlotNetworkPeers);
  auto* server = ProduceObjectOfClass<NetworkPeerManager>();
  SetManagerByIndex(kManagerSlotNetworkPeers, server);
  InstallScriptNetworkCalls();
  ASSERT_EQ(server->InitializeServer(4, 0, false), 0);
  EntityObject* prefab = ScriptTestWorld::MakeEntity("Ship");
  ScriptTestWorld::AddBehaviour(prefab, "NetworkCallTarget");
  auto* sync = ProduceObjectOfClass<NetworkSyncComponent>();
  sync->Reset();
  prefab->AttachComponent(sync);
  const NetworkPeerManager::AssetId asset = {7, 7, 7, 7};
  // The server finds the prefab's asset id through this entry when it is asked to instantiate the
  // prefab.
  server->SetAssetEntry(asset, ObjectRef(prefab->GetInstanceId()));
  ScriptTestWorld::Take();
  // Taken before the call, so that the time the script hears can be bounded from both sides, with
  // 0.05 s of tolerance at each end.
  const double before = net::NetTimeSeconds();
  ObjectBase* clone = server->NetworkInstantiate(prefab, Vector3(1, 0, 0), Quaternion::Identity(), 0);
  ASSERT_NE(clone, nullptr);
  const std::string heard = ScriptTestWorld::Take();
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix.
  ASSERT_EQ(heard.rfind("Created ", 0), 0u) << heard;
  double time = 0;
  int sender = -1;
  // Two conversions are expected, the time and the sender. The view id that follows them is left
  // unread.
  ASSERT_EQ(std::sscanf(heard.c_str(), "Created %lf %d", &time, &sender), 2);
  // The server made the object itself, and its own player number is 0.
  EXPECT_EQ(sender, 0);
  EXPECT_GE(time, before - 0.05);
  EXPECT_LE(time, net::NetTimeSeconds() + 0.05);
  ScriptTestWorld::Destroy(clone);
  ScriptTestWorld::Destroy(prefab);
  SetManagerByIndex(kManagerSlotNetworkPeers, former);
  DestroyObjectAndFree(server);
}

// A script behaviour observed by a sync component: its network-state method
// gets a stream object that reaches the native stream during the call only.
TEST(ScriptNetworkCalls, AScriptBehavioursStateGoesThroughItsNetworkStateMethod) {
  ScriptTestWorld::Ensure();
  EntityObject* entity = ScriptTestWorld::MakeEntity("Observed");
  ScriptBehaviourComponent* behaviour = ScriptTestWorld::AddBehaviour(entity, "NetworkStateTarget");
  auto* sync = ProduceObjectOfClass<NetworkSyncComponent>();
  sync->Reset();
  entity->AttachComponent(sync);
  // The observed object is the script behaviour itself, so its state comes from the script and not
  // from a built-in component.
  sync->SetObserved(ObjectRef(behaviour->GetInstanceId()));
  sync->SetSyncMode(NetworkSyncComponent::kSyncWhole);
  ScriptTestWorld::Take();
  NetBitStream stream;
  bool written = false;
  // The flag starts as false, so finding it true shows that WriteState set it.
  sync->WriteState(stream, nullptr, nullptr, 0, 128, written);
  EXPECT_TRUE(written);
  EXPECT_EQ(ScriptTestWorld::Take(), "State set");
  // The script has kept the stream object and looks at it again after the call. Its native pointer
  // must be gone by then, because the stream belongs to the native caller and may no longer exist
  // when a script uses the kept object.
  EXPECT_EQ(test::TextOf(test::CallTestStatic("NetworkStateTarget", "AfterCall")), "clear");
  ScriptTestWorld::Destroy(entity);
}

}  // namespace
}  // namespace orrery::script_network_call_runtime_tests
