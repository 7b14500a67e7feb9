// The calls that the object model makes into the object store (loading
// objects on demand, forgetting ids, pending calls, adding components by
// class). The object store sits above the core, so it installs these hooks
// when it starts; until then the object model runs without it: nothing is
// loaded, nothing is forgotten, no pending call runs.
#pragma once

#include <cstdint>

#include "core/CoreTypes.h"

namespace orrery {

class ObjectBase;
class ComponentBase;
class EntityObject;
class LabeledString;

struct ObjectStoreHooks {
  // The object of a positive id: the live one, or the one read from its file
  // now; null when no file holds it. Called without the instance-id lock.
  ObjectBase* (*loadObject)(InstanceId id) = nullptr;
  // The same from a thread other than the main thread; returns the object
  // another thread is loading when there is one.
  ObjectBase* (*loadObjectOrPending)(InstanceId id) = nullptr;
  // Whether the object is loaded or its stored entry could be loaded.
  bool (*isObjectAvailable)(InstanceId id) = nullptr;
  // Drops the id's (file, local id) mapping; mode 1 also tells the file that
  // its object is no longer loaded. Clears the object's read-from-file bit
  // (ObjectBase::SetPersistent(false)) when the object exists.
  void (*forgetInstanceId)(InstanceId id, int32_t mode) = nullptr;
  // The path of the file the object of the id was read from (empty when
  // none is known); used to name the file in reports about its content.
  void (*describeObjectFile)(InstanceId id, LabeledString* path) = nullptr;
  // The same and the local id the object has there (0 when not known), for
  // a reference to an object that is not there.
  void (*describeObjectOrigin)(InstanceId id, LabeledString* path, int32_t* localId) = nullptr;
};

// Installs the hooks (the structure must outlive the run); null removes them.
void SetObjectStoreHooks(const ObjectStoreHooks* hooks);
const ObjectStoreHooks* GetObjectStoreHooks();

// Pending calls: calls registered against an object under a key and run when
// the object is destroyed (the object store's PendingCallManager).
using PendingCallFunction = void (*)(ObjectBase* object, void* userData);
inline constexpr int32_t kPendingCallKeyComponent = 1;

struct PendingCallHooks {
  void (*registerCall)(int32_t key, PendingCallFunction function, void* userData, ObjectBase* object) = nullptr;
  void (*runCallFor)(int32_t key, ObjectBase* object) = nullptr;
};

void SetPendingCallHooks(const PendingCallHooks* hooks);
// Registers through the installed hooks; false (nothing registered) without.
bool RegisterPendingCall(int32_t key, PendingCallFunction function, void* userData, ObjectBase* object);
void RunPendingCallFor(int32_t key, ObjectBase* object);

// The scene code's add-component-by-class operation: creates a component of
// the class, attaches it to the entity and wakes it; null (with the error
// text written when asked for) on failure.
using AddComponentByClassFunction = ComponentBase* (*)(EntityObject& entity, int32_t classId,
                                                       const char* scriptSource, LabeledString* errorText);
void SetAddComponentByClassHook(AddComponentByClassFunction function);
// Calls the installed operation; null with "not available" in the error
// text while none is installed.
ComponentBase* InvokeAddComponentByClass(EntityObject& entity, int32_t classId, const char* scriptSource,
                                   LabeledString* errorText);

}  // namespace orrery
