/*
 * Offers the script bridge's stored classes to the class list, trying manager, asset and behaviour
 * component in turn until one knows the id, and installs the script text check.
 */
#include "script/ScriptClassEntries.h"

#include "core/objects/ClassList.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptManager.h"

namespace orrery {

bool GetScriptClassEntry(int32_t classId, ClassInitEntry& entry) {
  return ScriptManager::GetClassEntry(classId, entry) || ScriptAsset::GetClassEntry(classId, entry) ||
         ScriptBehaviourComponent::GetClassEntry(classId, entry);
}

void InstallScriptClassEntries() {
  AddClassEntrySource(&GetScriptClassEntry);
  SetScriptTextCheckHook(&ScriptRuntimeAcceptsText);
}

}  // namespace orrery
