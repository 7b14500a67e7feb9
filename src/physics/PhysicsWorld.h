// SEAM (not the physics subsystem): the accessor of the physics world,
// global manager 10, as the frame tick and the class list reach it. The
// physics subsystem's own implementation replaces this file.
#pragma once

namespace orrery {

class ManagerBase;

// Manager slot 10, or null.
ManagerBase* GetPhysicsWorld();

}  // namespace orrery
