// The script bridge's answers to the object store's scene code (adding
// script behaviours by asset or name, finding them by script type, the
// unused-object scan's collections and re-bindings, cloning) and to the
// object world (a behaviour's script asset), installed at start-up.
#pragma once

namespace orrery {

class ObjectBase;

void InstallScriptSceneHooks();
// The script asset of a script behaviour (the object world's hook), or null.
ObjectBase* GetBehaviourScriptAsset(ObjectBase* behaviour);

}  // namespace orrery
