// SEAM (not the object store's pending-call manager): calls registered
// against an object under a key and run when that object is destroyed. The
// core's component destructor runs the call registered under the component
// key; components found without an owner register the removal of their
// object note. The object store's own implementation (global manager 12,
// class 52, with its message numbering) replaces this file.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "core/CoreTypes.h"
#include "core/objects/ObjectStoreHooks.h"

namespace orrery {

class ObjectBase;

class PendingCallManager {
 public:
  // Records a call for (key, object); a second call for the same pair
  // replaces the first.
  void Register(int32_t key, PendingCallFunction function, void* userData, ObjectBase* object);
  // Runs and forgets the call recorded for (key, object); nothing when none.
  void RunCallFor(int32_t key, ObjectBase* object);
  size_t GetCallCount() const { return calls_.size(); }

 private:
  struct Call {
    PendingCallFunction function;
    void* userData;
  };
  std::map<std::pair<int32_t, const ObjectBase*>, Call> calls_;
};

// The process-wide manager (created on first use).
PendingCallManager* GetPendingCallManager();
// Hands Register and RunCallFor to the core (core/objects/ObjectStoreHooks.h).
void InstallPendingCallHooks();

}  // namespace orrery
