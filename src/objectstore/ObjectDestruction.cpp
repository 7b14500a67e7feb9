/*
 * Destroys components, entities and other objects at once, by rules that depend on the kind of
 * object. DestroyObjectNow sends a component to DestroyComponentNow and an entity to
 * DestroyEntityNow; both make their checks before they change anything. An entity then goes
 * through DestroyEntityTree: deactivate, notify the subtree, unhook the root transform, free from
 * the leaves up. Outside code may run during deactivation and notification, so what is needed
 * afterwards is looked up again, not remembered. DestroyEntityRaw is a separate, silent path for a
 * caller that already holds the instance-id lock.
 */
#include "objectstore/ObjectDestruction.h"

#include <vector>

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/TimerScheduler.h"
#include "core/objects/TransformLinks.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/ComponentRules.h"
#include "objectstore/SceneScriptHooks.h"

namespace orrery {

namespace {

constexpr int32_t kBundleAssetClassId = 142;
constexpr int32_t kScriptBehaviourClassId = 114;
// Deactivate modes: a component removed on its own, a whole tree going.
constexpr int32_t kDeactivateRemovingComponent = 2;
constexpr int32_t kDeactivateDestroyingTree = 3;

// Only reports and stops nothing: the caller has to return or skip by itself. DestroyComponentNow
// uses it once without returning, for a component that its entity does not list.
void Refuse(const LabeledString& text, InstanceId id) {
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportError, id);
}

ComponentBase* TransformOf(EntityObject* entity) {
  return entity != nullptr ? entity->FindComponentExactClass(kTransformClassId) : nullptr;
}

// The entity of the transform's parent, or null.
EntityObject* ParentEntityOf(EntityObject* entity) {
  ComponentBase* parent = GetParentTransform(TransformOf(entity));
  return parent != nullptr ? parent->GetEntity() : nullptr;
}

// The entities of the transform's children, in child order.
std::vector<EntityObject*> ChildEntitiesOf(EntityObject* entity) {
  std::vector<EntityObject*> children;
  ComponentBase* transform = TransformOf(entity);
  if (transform == nullptr) return children;
  const int32_t count = GetChildTransformCount(transform);
  // A negative count cast to size_t would be huge and make reserve throw, so it counts as 0 here;
  // the loop below then makes no turn either.
  children.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    ComponentBase* child = GetChildTransform(transform, i);
    if (child == nullptr) continue;
    // A child transform without an entity is left out, so the tree walks can use the entries of
    // this list without a null check.
    if (EntityObject* childEntity = child->GetEntity()) children.push_back(childEntity);
  }
  return children;
}

void DetachTransformFromParent(EntityObject* entity) {
  // Only the parent's list is changed: the subtree is about to go, and
  // SetParent would notify and re-run activation on it.
  if (auto* transform = ObjectCast<TransformComponent>(TransformOf(entity))) transform->RemoveFromParent();
}

// True while the object of the id is still this object.
bool StillResolves(ObjectBase* object, InstanceId id) { return id != 0 && FindObjectByIdLocked(id) == object; }

// The refusals come first, then Deactivate, OnEntityDestroying, removal from the entity's list and
// the free. The force flag lifts only the CanRemoveComponent check; a busy script or an entity in
// its activation pass still refuses.
void DestroyComponentNow(ComponentBase* component, bool force) {
  const InstanceId id = component->GetInstanceId();
  const SceneScriptHooks& scripts = GetSceneScriptHooks();
  // The isBusy hook is optional; while none is set, a script behaviour counts as not busy.
  if (component->GetClassId() == kScriptBehaviourClassId && scripts.isBusy != nullptr && scripts.isBusy(component)) {
    Refuse(FormatString("The script behaviour %d cannot be destroyed while it is running one of its own calls", id),
           id);
    return;
  }
  EntityObject* entity = component->GetEntity();
  // Without an entity there is no list to leave and no activity to end, so the notification and
  // the free are enough.
  if (entity == nullptr) {
    component->OnEntityDestroying();
    DestroyObjectAndFree(component);
    return;
  }
  if (IsDestroyImmediateForbidden()) {
    Refuse(FormatString("The component %s of \"%s\" cannot be destroyed at once now; destroy it delayed instead",
                        GetClassNameById(component->GetClassId()).CStr(), entity->GetName()),
           id);
    return;
  }
  if (entity->IsBeingDestroyed()) {
    Refuse(FormatString("The component %s cannot be destroyed: its entity \"%s\" is being destroyed",
                        GetClassNameById(component->GetClassId()).CStr(), entity->GetName()),
           id);
    return;
  }
  if (entity->IsActivationInProgress()) {
    Refuse(FormatString("The component %s cannot be destroyed while its entity \"%s\" is changing its activity",
                        GetClassNameById(component->GetClassId()).CStr(), entity->GetName()),
           id);
    return;
  }
  LabeledString reason;
  if (!force && !CanRemoveComponent(component, &reason)) {
    Refuse(reason, id);
    return;
  }
  if (entity->IsActiveInHierarchy()) {
    component->Deactivate(kDeactivateRemovingComponent);
    // Deactivate can run code that destroys this very component. StillResolves looks up the id
    // saved at the start and compares addresses only, so it never reads through a pointer that may
    // be dangling.
    if (!StillResolves(component, id)) return;
  }
  component->OnEntityDestroying();
  if (!StillResolves(component, id)) return;
  // Looked up only now, because the two calls above may have changed the entity's component list
  // and so moved the position.
  const int32_t position = entity->GetComponentIndex(component);
  if (position >= 0) {
    entity->RemoveComponentAt(position);
  } else {
    Refuse(FormatString("The component %s being destroyed is not listed by its entity \"%s\"",
                        GetClassNameById(component->GetClassId()).CStr(), entity->GetName()),
           id);
  }
  DestroyObjectAndFree(component);
}

void DestroyEntityNow(EntityObject* entity) {
  const InstanceId id = entity->GetInstanceId();
  if (IsDestroyImmediateForbidden()) {
    Refuse(FormatString("The entity \"%s\" cannot be destroyed at once now; destroy it delayed instead",
                        entity->GetName()),
           id);
    return;
  }
  if (entity->IsBeingDestroyed()) {
    Refuse(FormatString("The entity \"%s\" is already being destroyed", entity->GetName()), id);
    return;
  }
  if (entity->IsActivationInProgress()) {
    Refuse(FormatString("The entity \"%s\" cannot be destroyed while it is changing its activity", entity->GetName()),
           id);
    return;
  }
  // Destroying the tree takes this entity's transform out of the parent's child list, so a parent
  // in the middle of its activation pass blocks the destruction too.
  if (EntityObject* parent = ParentEntityOf(entity); parent != nullptr && parent->IsActivationInProgress()) {
    Refuse(FormatString("The entity \"%s\" cannot be destroyed while its parent \"%s\" is changing its activity",
                        entity->GetName(), parent->GetName()),
           id);
    return;
  }
  DestroyEntityTree(entity);
}

// The entity's components, resolved (loaded when needed); entries that
// resolve to nothing are left out.
std::vector<ComponentBase*> ResolveComponents(EntityObject* entity, bool loadMissing) {
  // The result is a copy of pointers, so callers can clear entries of the entity while they loop
  // over it.
  std::vector<ComponentBase*> components;
  const LabeledVector<ComponentEntry>& entries = entity->GetComponentEntries();
  components.reserve(entries.size());
  for (const ComponentEntry& entry : entries) {
    ObjectBase* object = entry.component.Peek();
    // An entry that is resolved yet null has nothing behind it and is dropped. An unresolved one
    // still carries an id: ResolveHandle may read that object from its file, while
    // FindObjectByIdLocked finds it only if it is already live.
    if (object == nullptr && !entry.component.IsResolved()) {
      const InstanceId componentId = entry.component.GetInstanceId();
      object = loadMissing ? ResolveHandle(componentId) : FindObjectByIdLocked(componentId);
    }
    if (ComponentBase* component = ObjectCast<ComponentBase>(object)) components.push_back(component);
  }
  return components;
}

// The entry of a component that ResolveComponents gave, found without
// resolving (or loading) any other entry.
int32_t PositionOfComponent(EntityObject* entity, const ComponentBase* component) {
  const LabeledVector<ComponentEntry>& entries = entity->GetComponentEntries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const CachedObjectRef& ref = entries[i].component;
    // A resolved entry is compared by address, an unresolved one by id. The component must still
    // be alive here, since its id may be read.
    if (ref.IsResolved() ? ref.Peek() == component : ref.GetInstanceId() == component->GetInstanceId())
      return static_cast<int32_t>(i);
  }
  return -1;
}

// Delayed destruction passes flags 0; bit 0 would mean force.
void DestroyObjectNowHook(ObjectBase* object, int32_t flags) { DestroyObjectNow(object, (flags & 1) != 0); }

}  // namespace

// The force flag reaches only the component path; an entity meets the same checks with or without
// it.
void DestroyObjectNow(ObjectBase* object, bool force) {
  if (object == nullptr) return;
  const int32_t classId = object->GetClassId();
  if (ComponentBase* component = ObjectCast<ComponentBase>(object)) {
    DestroyComponentNow(component, force);
  } else if (EntityObject* entity = ObjectCast<EntityObject>(object)) {
    DestroyEntityNow(entity);
  } else if (classId == kBundleAssetClassId) {
    Refuse(FormatString("The bundle \"%s\" cannot be destroyed; unload it instead", object->GetName()),
           object->GetInstanceId());
  } else {
    DestroyObjectAndFree(object);
  }
}

// Deactivation and notification run while the tree is still whole and attached. DestroyEntityNow
// makes its refusal checks before it calls this; a direct caller gets none of them ahead of
// Deactivate.
void DestroyEntityTree(EntityObject* entity) {
  if (entity == nullptr) return;
  entity->Deactivate(kDeactivateDestroyingTree);
  PrepareEntityTreeForDestroy(entity);
  DetachTransformFromParent(entity);
  DestroyEntityHierarchy(entity);
}

void PrepareEntityTreeForDestroy(EntityObject* entity) {
  if (entity == nullptr) return;
  if (entity->IsActivationInProgress()) {
    Refuse(FormatString("The entity %d cannot be prepared for destruction while it is changing its activity",
                        entity->GetInstanceId()),
           entity->GetInstanceId());
    return;
  }
  // Each entity before its children, children in order, with an explicit
  // stack: the depth of the tree costs no call stack.
  std::vector<EntityObject*> pending{entity};
  while (!pending.empty()) {
    EntityObject* next = pending.back();
    pending.pop_back();
    // The root was checked before the loop. A child refused here is skipped with its whole
    // subtree, since its children are never pushed.
    if (next != entity && next->IsActivationInProgress()) {
      Refuse(FormatString("The entity %d cannot be prepared for destruction while it is changing its activity",
                          next->GetInstanceId()),
             next->GetInstanceId());
      continue;
    }
    CallObjectQueryHook(next);
    next->NotifyComponentsDestroying();
    const std::vector<EntityObject*> children = ChildEntitiesOf(next);
    // Pushed in reverse so that the first child is popped next: for children A, B, C the stack
    // gets C, B, A, and A's own subtree is finished before B.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
}

void DestroyEntityHierarchy(EntityObject* entity) {
  if (entity == nullptr) return;
  // Children before their parent, in child order, with an explicit stack.
  // Each child leaves its parent's list as it goes, so every list is taken
  // when its entity is first reached.
  struct Frame {
    EntityObject* entity;
    std::vector<EntityObject*> children;
    size_t next;
  };
  // With root R, children A and B, and C below A, the frames grow R, A, C and the entities are
  // freed in the order C, A, B, R.
  std::vector<Frame> stack;
  stack.push_back(Frame{entity, ChildEntitiesOf(entity), 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.children.size()) {
      EntityObject* child = frame.children[frame.next++];
      // This push may move the frames, which leaves the reference `frame` stale. That is why
      // `next` is advanced before it and the loop starts over right after.
      stack.push_back(Frame{child, ChildEntitiesOf(child), 0});
      continue;
    }
    EntityObject* done = frame.entity;
    stack.pop_back();
    if (done->IsActivationInProgress()) {
      DetachTransformFromParent(done);
      Refuse(FormatString("The entity \"%s\" is changing its activity and was not destroyed", done->GetName()),
             done->GetInstanceId());
      continue;
    }
    for (ComponentBase* component : ResolveComponents(done, true)) {
      // The position is found before the free, because the search may read the component's id. The
      // entry is cleared after it, so the entity keeps no reference to freed memory.
      const int32_t position = PositionOfComponent(done, component);
      DestroyObjectAndFree(component);
      done->ClearDestroyedComponentEntry(position);
    }
    DestroyObjectAndFree(done);
  }
}

// Handles this one entity and does not visit its transform children. Components that are not live
// are not loaded just to be freed.
void DestroyEntityRaw(EntityObject* entity) {
  if (entity == nullptr) return;
  for (ComponentBase* component : ResolveComponents(entity, false)) {
    const int32_t position = PositionOfComponent(entity, component);
    DestroyObjectUnlocked(component);
    entity->ClearDestroyedComponentEntry(position);
  }
  DestroyObjectUnlocked(entity);
}

void StopCallsFromOtherThreadsOfEntity(EntityObject* entity) {
  if (entity == nullptr) return;
  for (ComponentBase* component : ResolveComponents(entity, false)) component->StopCallsFromOtherThreads();
}

void InstallDestructionHooks() { SetDestroyObjectNowHook(&DestroyObjectNowHook); }

}  // namespace orrery
