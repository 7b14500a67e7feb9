// Remapping the references held in stored script fields (the reference
// remapper's walk).
#include "script/ScriptFieldTransfer.h"

#include "core/archive/ReferenceRemapper.h"
#include "script/ScriptFieldWalker.h"

namespace orrery {

using namespace fieldwalk;

void TransferScriptFields(ReferenceRemapper& archive, ScriptObject* object, ScriptClass* scriptClass,
                          const ScriptFieldOwner& owner) {
  Run(archive, object, scriptClass, owner);
}

}  // namespace orrery
