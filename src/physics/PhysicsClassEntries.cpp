#include "physics/PhysicsClassEntries.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "physics/PhysicsWorld.h"

namespace orrery {

bool GetPhysicsClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case PhysicsWorld::kClassId:
      // The world's start-up hook makes the engine and its scenes before
      // any manager loads; its clean-up hook releases them last.
      entry = ClassInitEntry{&PhysicsWorld::RegisterClass, &PhysicsWorld::ClassInit, nullptr,
                             &PhysicsWorld::ClassCleanup};
      return true;
    default:
      return false;
  }
}

void InstallPhysicsClassEntries() { AddClassEntrySource(&GetPhysicsClassEntry); }

}  // namespace orrery
