#include "physics/PhysicsWorld.h"

#include "core/objects/ManagerTable.h"

namespace orrery {

ManagerBase* GetPhysicsWorld() { return GetManagerByIndex(kManagerSlotPhysics); }

}  // namespace orrery
