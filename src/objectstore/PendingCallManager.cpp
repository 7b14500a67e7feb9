/*
 * Records calls against instance ids and runs them when the core reports that something happened
 * to the object. The constructor numbers the call kinds and writes each number into the message
 * identifiers, so a kind is an index into both kinds_ and maps_. The core reaches this through two
 * hook functions, which translate its fixed component key and look the manager up on each call. A
 * manager must therefore have been constructed before kComponentDestroyedCall carries a usable
 * kind.
 */
#include "objectstore/PendingCallManager.h"

#include <string_view>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectBase.h"
#include "core/text/FormatString.h"

namespace orrery {

// Its id is assigned by the PendingCallManager constructor, which finds it through its flag and
// name.
MessageIdentifier kComponentDestroyedCall("ComponentDestroyed", kMessageFlagPendingCall, kMessageArgumentNone);

namespace {

PendingCallManager* ManagerOfSlot() { return GetPendingCallManager(); }

int32_t KindOfCoreKey(int32_t key) {
  // The core names its one kind by a fixed key; every other key is already
  // a kind.
  return key == kPendingCallKeyComponent ? kComponentDestroyedCall.id : key;
}

// The core passes the function before the user data; Register takes them the other way round.
void RegisterHook(int32_t key, PendingCallFunction function, void* userData, ObjectBase* object) {
  if (PendingCallManager* manager = ManagerOfSlot()) manager->Register(KindOfCoreKey(key), userData, function, object);
}

void RunHook(int32_t key, ObjectBase* object) {
  if (PendingCallManager* manager = ManagerOfSlot()) manager->InvokeAndForget(KindOfCoreKey(key), object);
}

// Has static storage because the core is given its address, not a copy built at installation.
const PendingCallHooks kPendingCallHooks = [] {
  PendingCallHooks hooks;
  hooks.registerCall = &RegisterHook;
  hooks.runCallFor = &RunHook;
  return hooks;
}();

}  // namespace

void PendingCallManager::RegisterClass() { RegisterConcreteClass<PendingCallManager>(); }

// Kinds follow name order, not the order of declaration: of two messages "Alpha" and "Beta",
// "Alpha" gets 0 and "Beta" 1.
PendingCallManager::PendingCallManager(AllocationLabel label, ObjectCreationMode mode)
    : GlobalManagerBase(label, mode) {
  std::map<std::string_view, MessageIdentifier*> nameMap;
  BuildMessageNameMap(GetMessageIdentifierList(), nameMap, 1);
  kinds_.reserve(nameMap.size());
  // The map orders names by unsigned bytes; a kind's id is its position.
  for (const auto& [name, message] : nameMap) {
    const auto kind = static_cast<int32_t>(kinds_.size());
    kinds_.push_back(message);
    // Several identifiers may share a name while the map holds just one of them, so every flagged
    // identifier of that name receives the same id.
    for (MessageIdentifier* listed : GetMessageIdentifierList())
      if ((listed->flags & kMessageFlagPendingCall) != 0 && std::string_view(listed->name) == name) listed->id = kind;
  }
  // Sized once, after numbering; the maps do not move later, so a pointer from MapOf stays valid
  // while a call records others.
  maps_.resize(kinds_.size());
}

PendingCallManager::~PendingCallManager() {
  maps_.clear();
  kinds_.clear();
}

// Null for a kind outside the numbered range; each caller checks for it.
PendingCallManager::CallMap* PendingCallManager::MapOf(int32_t kind) {
  if (kind < 0 || static_cast<size_t>(kind) >= maps_.size()) return nullptr;
  return &maps_[static_cast<size_t>(kind)];
}

void PendingCallManager::Register(int32_t kind, void* argument, PendingCallFunction function, ObjectBase* object) {
  CallMap* map = MapOf(kind);
  if (map == nullptr || function == nullptr) {
    ORRERY_ERROR(FormatString("A pending call of kind %d cannot be recorded (%s)", kind,
                              map == nullptr ? "no such kind" : "no function").CStr());
    return;
  }
  // Real objects are told apart by id; calls without an object share id 0.
  const InstanceId id = object != nullptr ? object->GetInstanceId() : 0;
  // A multimap inserts after the elements of an equal key.
  map->emplace(id, Call{argument, function});
}

// Walks the calls of all objects in the kind, as the map is ordered by id and not by argument.
bool PendingCallManager::RemoveByArgument(int32_t kind, void* argument) {
  CallMap* map = MapOf(kind);
  if (map == nullptr) return false;
  bool erased = false;
  for (auto it = map->begin(); it != map->end();) {
    if (it->second.argument == argument) {
      // erase returns the following element, which keeps the walk valid after a removal.
      it = map->erase(it);
      erased = true;
    } else {
      ++it;
    }
  }
  return erased;
}

void PendingCallManager::Invoke(int32_t kind, ObjectBase* object) {
  CallMap* map = MapOf(kind);
  if (map == nullptr) return;
  const InstanceId id = object != nullptr ? object->GetInstanceId() : 0;
  auto it = map->find(id);
  if (it == map->end()) return;
  // Copied first: the call may record or remove calls.
  const Call call = it->second;
  call.function(object, call.argument);
}

void PendingCallManager::InvokeAndForget(int32_t kind, ObjectBase* object) {
  CallMap* map = MapOf(kind);
  if (map == nullptr) return;
  const InstanceId id = object != nullptr ? object->GetInstanceId() : 0;
  auto it = map->find(id);
  if (it == map->end()) return;
  const Call call = it->second;
  // Erased before the call runs: with three calls recorded for id 7, one runs and all three are
  // gone. A call that the function records for the same id is kept, and a nested run does not
  // repeat the old one.
  map->erase(id);
  call.function(object, call.argument);
}

void PendingCallManager::ForgetObject(InstanceId id) {
  for (CallMap& map : maps_) map.erase(id);
}

// Counts the calls of all ids together, not the ids.
size_t PendingCallManager::GetCallCount(int32_t kind) const {
  if (kind < 0 || static_cast<size_t>(kind) >= maps_.size()) return 0;
  return maps_[static_cast<size_t>(kind)].size();
}

const MessageIdentifier* PendingCallManager::GetKindMessage(int32_t kind) const {
  if (kind < 0 || static_cast<size_t>(kind) >= kinds_.size()) return nullptr;
  return kinds_[static_cast<size_t>(kind)];
}

PendingCallManager* GetPendingCallManager() {
  // A placeholder of class 52 answers the same class id, so the type is
  // asked for.
  return dynamic_cast<PendingCallManager*>(GetManagerByIndex(kManagerSlotPendingCalls));
}

// May run before the manager exists, since the hooks look for it each time and do nothing without
// one.
void InstallPendingCallHooks() { SetPendingCallHooks(&kPendingCallHooks); }

void RemovePendingCallHooks() { SetPendingCallHooks(nullptr); }

}  // namespace orrery
