/*
 * Serves script calls that switch entities on and off, look up tags, search for objects, clone
 * them and construct entities. The tag functions share one path: a name becomes an index through a
 * lookup that raises on an unknown name, and a negative index then tells the caller to stop.
 * Raising does not end a function here, so each one goes on to return a neutral result such as
 * null, -1 or an empty name. Two pieces of state outlive a call: the reused result vector of the
 * tagged search and the record of the last discarded setting.
 */
#include "bindings/ObjectsHelpers.h"

#include "core/objects/NameLists.h"
#include "core/objects/ObjectCloning.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/SceneEntities.h"
#include "objectstore/SceneQueries.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptNames.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectQueries.h"

namespace orrery {

EntityObject* OwnerEntityOrRaise(ComponentBase* component) {
  // A null component returns without a message, since whatever produced the null has already
  // reported it; only a real component that lacks an entity raises here.
  if (component == nullptr) return nullptr;
  EntityObject* entity = component->GetEntity();
  if (entity == nullptr) RaiseEngineScriptException("%s", kComponentWithoutEntityText);
  return entity;
}

EntityObject* EntityOfComponent(ComponentBase* component) {
  return component != nullptr ? component->GetEntity() : nullptr;
}

bool IsOwnerActiveInHierarchy(ComponentBase* component) {
  EntityObject* entity = EntityOfComponent(component);
  return entity != nullptr && entity->IsActiveInHierarchy();
}

void SetOwnerActive(ComponentBase* component, bool active) {
  EntityObject* entity = OwnerEntityOrRaise(component);
  // Covers both the null component and the missing owner, so no second exception is raised.
  if (entity == nullptr) return;
  if (active)
    entity->Activate();
  else
    entity->Deactivate(0);
}

// --- Tags ---

int32_t TagIndexOfNameOrRaise(const LabeledString& name) {
  const int32_t index = FindTagByName(name.View());
  if (index < 0) RaiseEngineScriptException(kUnknownTagFormat, name.CStr());
  return index;
}

LabeledString TagNameOrRaise(EntityObject* entity) {
  if (entity == nullptr) return LabeledString();
  // An undefined tag shows up as an empty name, which is still returned after the raise.
  const LabeledString& name = GetTagName(entity->GetTag());
  if (name.Empty()) RaiseEngineScriptException("%s", kUndefinedTagText);
  return name;
}

void SetTagByName(EntityObject* entity, const LabeledString& name) {
  if (entity == nullptr) return;
  const int32_t index = TagIndexOfNameOrRaise(name);
  // Without the sign check, the -1 of an unknown name would be cast to tag 65535.
  if (index >= 0) entity->SetTag(static_cast<uint16_t>(index));
}

bool HasTagNamed(EntityObject* entity, const LabeledString& name) {
  if (entity == nullptr) return false;
  // An unknown name raises even in this plain comparison, rather than just counting as no match.
  const int32_t index = TagIndexOfNameOrRaise(name);
  return index >= 0 && entity->GetTag() == index;
}

EntityObject* FindEntityTagged(const LabeledString& name) {
  const int32_t index = TagIndexOfNameOrRaise(name);
  return index >= 0 ? FindEntityWithTag(static_cast<uint16_t>(index)) : nullptr;
}

const std::vector<EntityObject*>& FindEntitiesTagged(const LabeledString& name) {
  static std::vector<EntityObject*> found;
  // Clearing before the lookup makes an unknown name give an empty list, not the previous call's
  // entities.
  found.clear();
  const int32_t index = TagIndexOfNameOrRaise(name);
  if (index >= 0) FindEntitiesWithTag(static_cast<uint16_t>(index), found);
  return found;
}

// --- Built-in sibling components ---

ComponentBase* FindBuiltinComponent(EntityObject* entity, BuiltinComponentKind kind) {
  if (entity == nullptr) return nullptr;
  // For example, kBuiltinTransform {4, true} takes the exact search and kBuiltinCollider {56,
  // false} the other.
  return kind.exactClass ? entity->FindComponentExactClass(kind.classId) : entity->FindComponentOfClass(kind.classId);
}

// --- Searches and creation by script type ---

std::vector<ObjectBase*> ObjectsOfScriptType(ScriptObject* typeObject, int32_t mode) {
  std::vector<ObjectBase*> found;
  CollectObjectsOfScriptType(typeObject, mode, found);
  return found;
}

std::vector<ObjectBase*> ComponentsOfScriptType(EntityObject* entity, ScriptObject* typeObject, bool inChildren,
                                                bool includeInactive) {
  std::vector<ObjectBase*> found;
  CollectComponentsOfScriptType(entity, typeObject, inChildren, includeInactive, found);
  return found;
}

EntityObject* FindEntityByPath(const LabeledString& path) {
  return EntityOfComponent(TransformComponent::FindByAbsolutePath(path.View()));
}

ObjectBase* DuplicateForScript(ObjectBase* original) {
  // The refusal is tested first, so a manager never reaches CloneObject.
  return RefuseManagerForScript(original, kCopiedAction) ? nullptr : CloneObject(original);
}

ObjectBase* DuplicateForScript(ObjectBase* original, const Vector3& position, const Quaternion& rotation) {
  return RefuseManagerForScript(original, kCopiedAction) ? nullptr : CloneObjectAt(original, position, rotation);
}

void ConstructEntityForScript(ScriptObject* wrapper, const LabeledString& name) {
  EntityObject* entity = CreateNamedEntity(name.Empty() ? nullptr : name.CStr());
  if (entity == nullptr) {
    RaiseEngineScriptException("%s", kEntityNotCreatedText);
    // The wrapper stays unbound when creation fails.
    return;
  }
  BindScriptObject(wrapper, entity);
}

namespace {
// Main thread only, as the rows that call it.
SharedNoStoreCall gLastSharedNoStoreCall;
}  // namespace

void SharedNoStoreOperation(ObjectBase* object, int32_t value) {
  // Nothing is kept of the setting itself.
  gLastSharedNoStoreCall.object = GetObjectInstanceId(object);
  gLastSharedNoStoreCall.value = value;
  // The count tells apart two successive calls with the same object and value.
  ++gLastSharedNoStoreCall.count;
}

SharedNoStoreCall GetLastSharedNoStoreOperation() { return gLastSharedNoStoreCall; }

}  // namespace orrery
