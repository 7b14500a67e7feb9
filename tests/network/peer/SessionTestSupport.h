// Helpers of the session tests: the object model started once per process
// with a component that records every network message it hears, managers
// made through the object model, and bounded pumps.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageIdentifier.h"

namespace orrery {

class NetworkPeerManager;

// A component that records what it hears as "name:argument" (a class id
// that no class of the runtime uses).
class NetEventRecorder : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(NetEventRecorder, ComponentBase, 210)
 public:
  NetEventRecorder(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  std::vector<std::string> seen;
  // The argument kind of each (kMessageArgumentNone without an argument).
  std::vector<int32_t> kinds;
};

// Messages of the event tests themselves.
extern MessageIdentifier kTestNetworkEvent;
extern MessageIdentifier kTestNetworkEventBare;

// Registers the classes (the networking subsystem's among them) and the
// recorder's handlers for the test messages and the session's six.
void StartNetworkObjectModel();

struct PlacedRecorder {
  EntityObject* entity = nullptr;
  NetEventRecorder* recorder = nullptr;
  void Destroy();
};
PlacedRecorder PlaceRecorder(const char* name, bool active);

NetworkPeerManager* MakePeerManager();
void DestroyPeerManager(NetworkPeerManager* manager);

// Updates the managers until done() or the bound passes; answers done().
bool PumpUntil(const std::vector<NetworkPeerManager*>& managers, const std::function<bool()>& done,
               uint32_t boundMs);

}  // namespace orrery
