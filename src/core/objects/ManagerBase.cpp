#include "core/objects/ManagerBase.h"

#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"

namespace orrery {

ManagerBase::~ManagerBase() { ClearManagerFromTable(this); }

// The abstract manager bases register a factory that refuses to create.
void ManagerBase::RegisterClass() { RegisterAbstractClass<ManagerBase>(&RefuseAbstractInstance); }
void GlobalManagerBase::RegisterClass() { RegisterAbstractClass<GlobalManagerBase>(&RefuseAbstractInstance); }
void LevelManagerBase::RegisterClass() { RegisterAbstractClass<LevelManagerBase>(&RefuseAbstractInstance); }

}  // namespace orrery
