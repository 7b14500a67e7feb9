#include "bindings/ResourcesHelpers.h"

#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "objectstore/content/BundleAsset.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectQueries.h"

namespace orrery {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The type's script class; a null or unknown type raises the argument
// exception.
ScriptClass* ClassOfTypeOrRaise(ScriptObject* typeObject) {
  ScriptManager* manager = GetScriptManager();
  ScriptClass* scriptClass =
      typeObject != nullptr && manager != nullptr ? manager->GetClassCache().FindByTypeObject(typeObject) : nullptr;
  if (scriptClass == nullptr) RaiseArgumentScriptException("%s", kResourceTypeMissingText);
  return scriptClass;
}

// The object of the table entry when its script class is the type, else the
// first component of the type when it is an entity; null otherwise.
ObjectBase* MatchOfEntry(BundleManager& manager, InstanceId id, ScriptObject* typeObject, ScriptClass* scriptClass) {
  if (id == 0) return nullptr;
  manager.LoadDependencies(id);
  ObjectBase* object = ResolveHandle(id);
  if (object == nullptr) return nullptr;
  ScriptObject* wrapper = GetOrCreateScriptObject(object);
  if (wrapper != nullptr && IsScriptSubclassOf(GetScriptObjectClass(wrapper), scriptClass)) return object;
  if (EntityObject* entity = ObjectCast<EntityObject>(object)) return FindComponentOfScriptType(entity, typeObject);
  return nullptr;
}

// The ids of the entries that qualify, copied first: loading may change the
// world (and the table's owner) while the entries are walked.
template <class Accept>
std::vector<InstanceId> EntryIds(const BundleManager& manager, Accept accept) {
  std::vector<InstanceId> ids;
  for (const BundleManagerName& entry : manager.GetNameMap()) {
    if (accept(entry.first.View())) ids.push_back(entry.second.instanceId);
  }
  return ids;
}

}  // namespace

bool PathHasFolderPrefix(std::string_view path, std::string_view folder) {
  if (folder.empty()) return true;
  if (path.size() < folder.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    if (LowerAscii(path[i]) != LowerAscii(folder[i])) return false;
  }
  return path.size() == folder.size() || path[folder.size()] == '/';
}

ObjectBase* ResourceLoad(const LabeledString& path, ScriptObject* typeObject) {
  ScriptClass* scriptClass = ClassOfTypeOrRaise(typeObject);
  BundleManager* manager = GetBundleManager();
  if (scriptClass == nullptr || manager == nullptr) return nullptr;
  const LabeledString lower = LowerCaseAsciiName(path.View());
  const std::vector<InstanceId> ids =
      EntryIds(*manager, [&](std::string_view name) { return name == lower.View(); });
  for (InstanceId id : ids) {
    if (ObjectBase* found = MatchOfEntry(*manager, id, typeObject, scriptClass)) return found;
  }
  return nullptr;
}

std::vector<ObjectBase*> ResourceLoadAll(const LabeledString& folder, ScriptObject* typeObject) {
  std::vector<ObjectBase*> found;
  ScriptClass* scriptClass = ClassOfTypeOrRaise(typeObject);
  BundleManager* manager = GetBundleManager();
  if (scriptClass == nullptr || manager == nullptr) return found;
  const std::vector<InstanceId> ids =
      EntryIds(*manager, [&](std::string_view name) { return PathHasFolderPrefix(name, folder.View()); });
  // Collected by id and looked up again at the end: a later load may
  // destroy an object found earlier.
  std::vector<InstanceId> matches;
  for (InstanceId id : ids) {
    if (ObjectBase* match = MatchOfEntry(*manager, id, typeObject, scriptClass)) {
      matches.push_back(match->GetInstanceId());
    }
  }
  for (InstanceId id : matches) {
    if (ObjectBase* object = ResolveHandle(id)) found.push_back(object);
  }
  return found;
}

}  // namespace orrery
