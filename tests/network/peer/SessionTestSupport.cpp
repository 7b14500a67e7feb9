/*
 * Supplies the session tests with a once-built object model, recorder components, peer managers
 * and a bounded update loop. Message handlers registered for the recorder class all lead to one
 * function, which appends each message's text and argument kind to the receiving recorder for a
 * test to inspect. The object model must be started before a recorder is placed; making a peer
 * manager starts it if needed.
 */
#include "network/peer/SessionTestSupport.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"
#include "network/diagnostics/NetDiagnostics.h"
#include "network/directory/NetworkServiceManager.h"
#include "network/peer/NetworkPeerManager.h"

namespace orrery {

MessageIdentifier kTestNetworkEvent("TestNetworkEvent", 0, net::kNetworkEventArgumentKind);
MessageIdentifier kTestNetworkEventBare("TestNetworkEventBare", 0, kMessageArgumentNone);

void NetEventRecorder::RegisterClass() { RegisterConcreteClass<NetEventRecorder>(); }

namespace {

// The downcast holds because this handler is registered for the recorder's class id only. A
// message named SessionPlayerJoined with integer argument 1 is stored as "SessionPlayerJoined:1".
int32_t RecordEvent(ObjectBase* receiver, int32_t message, MessageArgument* argument) {
  auto* recorder = static_cast<NetEventRecorder*>(receiver);
  std::string text = "?";
  // An id that matches no entry keeps "?", so a message added to RegisterHandlers needs an entry
  // here too.
  for (const MessageIdentifier* known : {&kTestNetworkEvent, &kTestNetworkEventBare, &kNetMsgServerInitialized,
                                         &kNetMsgPlayerConnected, &kNetMsgConnectedToServer,
                                         &kNetMsgPlayerDisconnected, &kNetMsgDisconnectedFromServer,
                                         &kNetMsgFailedToConnect, &kNetMsgDirectoryConnectFailed,
                                         &kNetMsgDirectoryDisconnected, &kNetMsgDirectoryEvent}) {
    if (known->id == message) text = known->name;
  }
  if (argument == nullptr || argument->kind == kMessageArgumentNone) {
    text += ":none";
  } else {
    text += ":" + std::to_string(argument->GetInt());
  }
  // Both vectors grow together, so one index describes the same message in each.
  recorder->seen.push_back(text);
  recorder->kinds.push_back(argument == nullptr ? kMessageArgumentNone : argument->kind);
  return 1;
}

void RegisterHandlers() {
  for (MessageIdentifier* message : {&kTestNetworkEvent, &kNetMsgServerInitialized, &kNetMsgPlayerConnected,
                                     &kNetMsgPlayerDisconnected, &kNetMsgDisconnectedFromServer,
                                     &kNetMsgFailedToConnect, &kNetMsgDirectoryConnectFailed,
                                     &kNetMsgDirectoryDisconnected, &kNetMsgDirectoryEvent}) {
    RegisterMessageHandler(NetEventRecorder::kClassId, *message, &RecordEvent, net::kNetworkEventArgumentKind);
  }
  for (MessageIdentifier* message : {&kTestNetworkEventBare, &kNetMsgConnectedToServer})
    RegisterMessageHandler(NetEventRecorder::kClassId, *message, &RecordEvent, kMessageArgumentNone);
}

}  // namespace

void StartNetworkObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  // The thread that makes the first call becomes the main thread for the whole process.
  SetMainThreadId(GetCurrentThreadId());
  InstallNetworkClassEntries();
  RegisterAllClasses();
  // The recorder's entry goes in before the tables are built and the hooks run, so those steps
  // take in the test class as well.
  GetClassInitTable().Add(NetEventRecorder::kClassId, &NetEventRecorder::RegisterClass, &RegisterHandlers, nullptr,
                          nullptr);
  BuildObjectModelTables();
  RunClassInitHooks();
  RunClassPostDeviceHooks();
  BuildMessageDispatchTable();
}

// Call once: the pointers keep their old values afterwards.
void PlacedRecorder::Destroy() {
  DestroyObjectAndFree(recorder);
  DestroyObjectAndFree(entity);
}

PlacedRecorder PlaceRecorder(const char* name, bool active) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName(name);
  auto* recorder = ProduceObjectOfClass<NetEventRecorder>();
  entity->AddComponentEntry(recorder);
  // The recorder is already attached here, so the entity becomes active with it in place.
  if (active) entity->Activate();
  return PlacedRecorder{entity, recorder};
}

NetworkPeerManager* MakePeerManager() {
  StartNetworkObjectModel();
  return ProduceObjectOfClass<NetworkPeerManager>();
}

void DestroyPeerManager(NetworkPeerManager* manager) { DestroyObjectAndFree(manager); }

// Each round updates every manager before testing done(), and the deadline comes last, so success
// in the final round still counts. With a bound of 0 there is still one update and one test. The
// bound cannot interrupt a slow Update() or done().
bool PumpUntil(const std::vector<NetworkPeerManager*>& managers, const std::function<bool()>& done,
               uint32_t boundMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (true) {
    for (NetworkPeerManager* manager : managers) manager->Update();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace orrery
