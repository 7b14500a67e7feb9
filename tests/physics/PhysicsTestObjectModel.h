// The object model the physics tests that load levels share: the physics
// classes, the content tool's classes and the message dispatch table,
// started once per test program. Test-only component classes add their
// class entries before it starts (at static initialisation, through
// AddTestClassEntry), so that whichever test starts it registers them all.
#pragma once

#include "content/ContentToolStartup.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "mesh/MeshAsset.h"
#include "physics/MeshColliderComponent.h"
#include "physics/PhysicsClassEntries.h"

namespace orrery::physics_test {

inline bool AddTestClassEntry(int32_t classId, ClassHook registration, ClassHook initHook) {
  GetClassInitTable().Add(static_cast<uint32_t>(classId), registration, initHook, nullptr, nullptr);
  return true;
}

inline void EnsurePhysicsLevelObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  InstallPhysicsClassEntries();
  EnsureContentObjectModel();
  // The content tool's object model has no dispatch table; the player's
  // start-up builds it once the class hooks registered their handlers.
  // Building consumes the registrations: a table another test built
  // already holds every handler.
  if (!GetMessageHandlerTable().ClassHandlesBit(MeshColliderComponent::kClassId, kMeshDestroyedMessage.id))
    BuildMessageDispatchTable();
}

}  // namespace orrery::physics_test
