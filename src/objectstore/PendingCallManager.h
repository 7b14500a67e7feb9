// PendingCallManager (class 52, global manager slot 12): calls recorded
// against an object, grouped by call kind, to be run when something happens
// to that object (a component's destructor runs the call recorded for it
// under the component kind).
//
// The call kinds are the messages whose flags carry kMessageFlagPendingCall.
// At construction they are sorted by name and each one's id becomes its
// position in that order; one ordered multimap (instance id -> calls, in the
// order recorded) exists per kind.
//
// The core's pending-call hooks (core/objects/ObjectStoreHooks.h) reach the
// manager of slot 12; their component key is the kind of
// kComponentDestroyedCall. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/CoreTypes.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/MessageIdentifier.h"
#include "core/objects/ObjectStoreHooks.h"

namespace orrery {

// The kind of the calls a component's destructor runs.
extern MessageIdentifier kComponentDestroyedCall;

class PendingCallManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(PendingCallManager, GlobalManagerBase, 52)
 public:
  struct Call {
    void* argument;
    PendingCallFunction function;
  };
  using CallMap = std::multimap<InstanceId, Call>;

  // Numbers the pending-call messages and makes one empty map per kind.
  PendingCallManager(AllocationLabel label, ObjectCreationMode mode);
  ~PendingCallManager() override;

  // Records {argument, function} under the object's id (0 for null) after
  // the calls already recorded for that id. A kind that is not a numbered
  // pending-call kind, or a null function, is reported and ignored.
  void Register(int32_t kind, void* argument, PendingCallFunction function, ObjectBase* object);
  // Erases every call of the kind whose argument is the given one; true when
  // any was erased.
  bool RemoveByArgument(int32_t kind, void* argument);
  // Runs the first call recorded for the object's id: function(object,
  // argument). The call stays recorded. Nothing when there is none.
  void Invoke(int32_t kind, ObjectBase* object);
  // Invoke, then forgets every call of the kind recorded for that id (the
  // object is going away; stored ids come back when an object is read again
  // from its file, so its old calls must not meet the new object).
  void InvokeAndForget(int32_t kind, ObjectBase* object);
  // Erases every call recorded for the id, in every kind.
  void ForgetObject(InstanceId id);

  int32_t GetKindCount() const { return static_cast<int32_t>(maps_.size()); }
  size_t GetCallCount(int32_t kind) const;
  // The message of a kind, or null.
  const MessageIdentifier* GetKindMessage(int32_t kind) const;

 private:
  CallMap* MapOf(int32_t kind);

  std::vector<CallMap> maps_;
  std::vector<const MessageIdentifier*> kinds_;
};

// The manager of slot 12, or null.
PendingCallManager* GetPendingCallManager();

// Hands Register and the destructor's run to the core. The component key
// (kPendingCallKeyComponent) is translated to kComponentDestroyedCall's kind;
// without a manager in slot 12 nothing is recorded or run.
void InstallPendingCallHooks();
void RemovePendingCallHooks();

}  // namespace orrery
