// Network events reach the components of active entities only: a level of
// an active and an inactive entity, each with a recording component, on the
// object model started the way the runtime starts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/MessageIdentifier.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"
#include "network/diagnostics/NetDiagnostics.h"

namespace orrery {

// A component that records the network events it is sent (a class id that
// no class of the runtime uses).
class NetEventRecorder : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(NetEventRecorder, ComponentBase, 210)
 public:
  NetEventRecorder(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  std::vector<std::string> seen;
};

void NetEventRecorder::RegisterClass() { RegisterConcreteClass<NetEventRecorder>(); }

namespace {

MessageIdentifier kTestNetworkEvent("TestNetworkEvent", 0, net::kNetworkEventArgumentKind);
MessageIdentifier kTestNetworkEventBare("TestNetworkEventBare", 0, kMessageArgumentNone);

int32_t RecordEvent(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  auto* recorder = static_cast<NetEventRecorder*>(receiver);
  recorder->seen.push_back(argument == nullptr ? "no argument"
                                               : std::to_string(argument->kind) + ":" + std::to_string(argument->GetInt()));
  return 1;
}

int32_t RecordBare(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  auto* recorder = static_cast<NetEventRecorder*>(receiver);
  recorder->seen.push_back(argument == nullptr || argument->kind == kMessageArgumentNone ? "bare" : "with an argument");
  return 1;
}

void RegisterHandlers() {
  RegisterMessageHandler(NetEventRecorder::kClassId, kTestNetworkEvent, &RecordEvent, net::kNetworkEventArgumentKind);
  RegisterMessageHandler(NetEventRecorder::kClassId, kTestNetworkEventBare, &RecordBare, kMessageArgumentNone);
}

void StartObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  SetMainThreadId(GetCurrentThreadId());
  RegisterAllClasses();
  GetClassInitTable().Add(NetEventRecorder::kClassId, &NetEventRecorder::RegisterClass, &RegisterHandlers, nullptr,
                          nullptr);
  BuildObjectModelTables();
  RunClassInitHooks();
  RunClassPostDeviceHooks();
  BuildMessageDispatchTable();
}

struct Placed {
  EntityObject* entity;
  NetEventRecorder* recorder;
};

Placed Place(const char* name, bool active) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName(name);
  auto* recorder = ProduceObjectOfClass<NetEventRecorder>();
  entity->AddComponentEntry(recorder);
  if (active) entity->Activate();
  return Placed{entity, recorder};
}

TEST(NetworkEvents, ReachTheComponentsOfActiveEntitiesOnly) {
  StartObjectModel();
  const Placed active = Place("active", true);
  const Placed inactive = Place("inactive", false);
  net::PostNetworkEvent(kTestNetworkEvent, 42);
  net::PostNetworkEvent(kTestNetworkEvent, -5);
  net::PostNetworkEventNoArgument(kTestNetworkEventBare);
  EXPECT_EQ(active.recorder->seen, (std::vector<std::string>{"100000:42", "100000:-5", "bare"}));
  EXPECT_TRUE(inactive.recorder->seen.empty());
  for (const Placed& placed : {active, inactive}) {
    DestroyObjectAndFree(placed.recorder);
    DestroyObjectAndFree(placed.entity);
  }
}

}  // namespace
}  // namespace orrery
