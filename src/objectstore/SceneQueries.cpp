/*
 * Finds entities, cameras and components, delivers broadcasts and builds the texts that describe
 * objects. Entity searches walk the core's lists of tagged and untagged active entities, while
 * questions about script behaviours go to the script hooks. Without those hooks script matches
 * fail and the texts fall back to the native class name. The log file is opened through a
 * separately installed shell function.
 */
#include "objectstore/SceneQueries.h"

#include <atomic>
#include <set>

#include "core/log/Log.h"
#include "core/objects/ActiveEntityLists.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageIdentifier.h"
#include "core/text/FormatString.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneScriptHooks.h"

namespace orrery {

namespace {

constexpr int32_t kCameraClassId = 20;
constexpr int32_t kScriptBehaviourClassId = 114;

std::atomic<ShellOpenFunction> gShellOpen{nullptr};

// The script asset of a script behaviour, or null.
ObjectBase* ScriptAssetOf(ObjectBase* object) {
  // Null also stands for a missing hook, so the text functions below use the native class name in
  // that case.
  if (object == nullptr || object->GetClassId() != kScriptBehaviourClassId) return nullptr;
  const SceneScriptHooks& hooks = GetSceneScriptHooks();
  return hooks.getScriptAsset != nullptr ? hooks.getScriptAsset(ObjectCast<ComponentBase>(object)) : nullptr;
}

}  // namespace

EntityObject* FindEntityWithTag(uint16_t tag) {
  EntityObject* found = nullptr;
  // Tag 0 means untagged, so the tag decides which single list has to be walked.
  ActiveEntityList& list = tag != 0 ? GetTaggedActiveEntities() : GetUntaggedActiveEntities();
  list.ForEach([&](EntityObject* entity) {
    // The callback cannot end the walk; testing found keeps the first match and lets the remaining
    // entities pass.
    if (found == nullptr && entity->GetTag() == tag) found = entity;
  });
  return found;
}

// Appends without clearing, so entries already in the caller's vector stay.
void FindEntitiesWithTag(uint16_t tag, std::vector<EntityObject*>& entities) {
  ActiveEntityList& list = tag != 0 ? GetTaggedActiveEntities() : GetUntaggedActiveEntities();
  list.ForEach([&](EntityObject* entity) {
    if (entity->GetTag() == tag) entities.push_back(entity);
  });
}

ComponentBase* FindMainCamera() {
  ComponentBase* found = nullptr;
  // The main camera tag is not zero, so the untagged list need not be searched.
  GetTaggedActiveEntities().ForEach([&](EntityObject* entity) {
    if (found != nullptr || entity->GetTag() != kMainCameraTag || !entity->IsActiveInHierarchy()) return;
    for (int32_t i = 0; i < entity->GetComponentCount() && found == nullptr; ++i) {
      // The class id held for the slot filters first. The fetched pointer can still be null, and
      // the object's own class id is compared as well, so a derived class with another id is not
      // taken.
      if (entity->GetComponentClassIdAt(i) != kCameraClassId) continue;
      ComponentBase* component = entity->GetComponentAt(i);
      if (component == nullptr || component->GetClassId() != kCameraClassId) continue;
      auto* behaviour = ObjectCast<BehaviourBase>(component);
      if (behaviour != nullptr && behaviour->IsEnabled()) found = component;
    }
  });
  return found;
}

void BroadcastMessageToActiveEntities(const MessageIdentifier& message, MessageArgument* argument) {
  // Receivers may activate, deactivate or destroy entities: the set is fixed
  // first and every member looked up again.
  std::set<InstanceId> ids;
  // Ids can be looked up again after a receiver has destroyed an entity, which a stored pointer
  // would not survive. The set also gives each entity one delivery, in ascending id order.
  auto collect = [&](EntityObject* entity) { ids.insert(entity->GetInstanceId()); };
  GetTaggedActiveEntities().ForEach(collect);
  GetUntaggedActiveEntities().ForEach(collect);
  for (InstanceId id : ids) {
    // Resolved just before delivery, so an entity destroyed or switched off by an earlier receiver
    // is skipped. One activated during the broadcast is not in the set and gets nothing.
    ObjectBase* object = FindObjectByIdLocked(id);
    auto* entity = ObjectCast<EntityObject>(object);
    if (entity == nullptr) continue;
    if (!entity->IsActiveInHierarchy()) continue;
    entity->SendMessageToComponents(message, argument);
  }
}

ComponentBase* FindComponentForRule(EntityObject& entity, int32_t classId, ObjectBase* scriptAsset) {
  // Script behaviours share one class id, so finding the right one needs the script asset and the
  // hook. Without the hook the answer is null, as if no such behaviour were present.
  if (classId != kScriptBehaviourClassId) return entity.FindComponentOfClass(classId);
  const SceneScriptHooks& hooks = GetSceneScriptHooks();
  if (hooks.behaviourMatchesScript == nullptr) return nullptr;
  for (int32_t i = 0; i < entity.GetComponentCount(); ++i) {
    if (entity.GetComponentClassIdAt(i) != kScriptBehaviourClassId) continue;
    ComponentBase* component = entity.GetComponentAt(i);
    if (component != nullptr && hooks.behaviourMatchesScript(component, scriptAsset)) return component;
  }
  return nullptr;
}

bool ObjectHasScriptType(ObjectBase* object, const char* typeName) {
  if (object == nullptr || typeName == nullptr) return false;
  const SceneScriptHooks& hooks = GetSceneScriptHooks();
  return hooks.objectHasScriptType != nullptr && hooks.objectHasScriptType(object, typeName);
}

// A behaviour running the script "Mover" gives "Mover (Script)".
LabeledString GetClassDisplayName(ObjectBase* object) {
  if (object == nullptr) return LabeledString(kNullObjectText);
  if (ObjectBase* asset = ScriptAssetOf(object)) return FormatString("%s%s", asset->GetName(), kScriptClassSuffix);
  return GetClassNameById(object->GetClassId());
}

// A behaviour named "Lamp" running the script "Mover" gives "Lamp (Mover)", without the script
// suffix. Other objects show their class name with the class-name prefix in front.
LabeledString DescribeObject(ObjectBase* object) {
  if (object == nullptr) return LabeledString(kNullObjectText);
  if (ObjectBase* asset = ScriptAssetOf(object)) return FormatString("%s (%s)", object->GetName(), asset->GetName());
  return FormatString("%s (%s%s)", object->GetName(), kClassNamePrefix, GetClassNameById(object->GetClassId()).CStr());
}

bool OpenLogFileInShell() {
  ShellOpenFunction open = gShellOpen.load(std::memory_order_acquire);
  const LabeledString path = GetLogFilePath();
  if (open == nullptr || path.Empty()) return false;
  // The shell's convention: a result above 32 is success.
  if (open(path.CStr(), kShellFirstVerb) > 32) return true;
  // Reached when the first verb gave 32 or less; a result of 33 there would have ended the call
  // with true.
  return open(path.CStr(), kShellSecondVerb) > 32;
}

void SetShellOpenFunction(ShellOpenFunction function) { gShellOpen.store(function, std::memory_order_release); }

}  // namespace orrery
