/*
 * Manages an entity's components and keeps its activity, event mask and active-list membership in
 * step with them. A list entry pairs a class id with a cached reference, so class tests and
 * message dispatch can pass over an entry without resolving its object. Activity combines the
 * entity's own flag with that of its parents, reached through the transform, and is cached per
 * entity. RunActivation recomputes it for a subtree, deactivating components during the walk and
 * waking the newly active ones after it. ValidateComponents repairs the list in steps that build
 * on one another.
 */
#include "core/objects/EntityObject.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/objects/TransformLinks.h"
#include "core/text/FormatString.h"

namespace orrery {

// The last value is the kind of argument a message carries: this one comes with the added
// component, the layer message with none.
MessageIdentifier kComponentAddedMessage("ComponentAdded", 0, kComponentClassId);
MessageIdentifier kLayerChangedMessage("LayerChanged", 0, kMessageArgumentNone);

namespace {

// The file and line reported are those of this helper, so the text itself has to tell the cases
// apart.
void ReportForEntity(const LabeledString& text, InstanceId id) {
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportError, id);
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(EntityObject)

void EntityObject::RegisterClass() { RegisterConcreteClass<EntityObject>(); }

// The component array is charged to the stored-objects label, whichever label the entity itself
// was created with.
EntityObject::EntityObject(AllocationLabel label, ObjectCreationMode mode)
    : ContentObjectBase(label, mode), components_(LabeledAllocator<ComponentEntry>(kLabelStoredObjects)) {
  // The active lists link nodes, so the node has to lead back to its entity.
  activeListNode_.owner = this;
}

// Otherwise an active list would keep a node inside freed memory.
EntityObject::~EntityObject() { activeListNode_.Unlink(); }

// ---------------------------------------------------------------------------
// Component list

ComponentBase* EntityObject::ResolveEntry(ComponentEntry& entry) {
  // Pointers enter the list only as components (AttachComponent,
  // AddComponentEntry); a stored id is resolved with the class check.
  if (entry.component.IsResolved()) return static_cast<ComponentBase*>(entry.component.Peek());
  return entry.component.ResolveAs<ComponentBase>(ReferenceSite{this, kComponentsFieldName});
}

ComponentBase* EntityObject::GetComponentAt(int32_t position) {
  if (!IsPositionValid(position)) return nullptr;
  return ResolveEntry(components_[static_cast<size_t>(position)]);
}

int32_t EntityObject::GetComponentClassIdAt(int32_t position) const {
  return IsPositionValid(position) ? components_[static_cast<size_t>(position)].classId : -1;
}

// Compares pointers, so entries that still hold a stored id are resolved on the way to the match.
int32_t EntityObject::GetComponentIndex(const ComponentBase* component) {
  if (component == nullptr) return -1;
  for (size_t i = 0; i < components_.size(); ++i)
    if (ResolveEntry(components_[i]) == component) return static_cast<int32_t>(i);
  return -1;
}

// The first entry with the class decides: if its object cannot be resolved, the result is null and
// later entries are not tried.
ComponentBase* EntityObject::FindComponentExactClass(int32_t classId) {
  for (ComponentEntry& entry : components_)
    if (entry.classId == classId) return ResolveEntry(entry);
  return nullptr;
}

// Accepts derived classes too: asked for class 8 it can return a component of class 220. The test
// reads the derivation matrix, so nothing is found before that is built.
ComponentBase* EntityObject::FindComponentOfClass(int32_t classId) {
  for (ComponentEntry& entry : components_)
    if (IsClassDerivedFrom(entry.classId, classId)) return ResolveEntry(entry);
  return nullptr;
}

// Works on the stored class ids alone, so counting resolves no object.
int32_t EntityObject::CountComponentsOfClass(int32_t classId) const {
  int32_t count = 0;
  for (const ComponentEntry& entry : components_) count += IsClassDerivedFrom(entry.classId, classId) ? 1 : 0;
  return count;
}

void EntityObject::AttachComponent(ComponentBase* component) {
  if (component == nullptr) return;
  NoteComponentLayoutChanged();
  components_.push_back(ComponentEntry{component->GetClassId(), CachedObjectRef(component)});
  // Flags and owner are set before AfterLoad, so that the component already finds its entity and
  // state there.
  component->SetObjectFlags(GetObjectFlags());
  component->SetEntity(this);
  component->AfterLoad(IsActiveInHierarchy() ? kAfterLoadActivated : kAfterLoadDefault);
  MessageArgument argument = MessageArgument::Object(kComponentClassId, component);
  // Sent after AfterLoad and to the whole list, so the new component receives it as well if its
  // class handles it.
  SendMessageToComponents(kComponentAddedMessage, &argument);
  UpdateEventMask();
}

// Adds just the entry and the owner link. Unlike AttachComponent it copies no flags, runs no
// AfterLoad, sends no message and leaves the event mask as it was.
void EntityObject::AddComponentEntry(ComponentBase* component) {
  if (component == nullptr) return;
  NoteComponentLayoutChanged();
  components_.push_back(ComponentEntry{component->GetClassId(), CachedObjectRef(component)});
  component->SetEntity(this);
}

void EntityObject::RemoveComponentAt(int32_t position) {
  if (!IsPositionValid(position)) return;
  NoteComponentLayoutChanged();
  // Resolved before the erase, which destroys the entry. The component is detached here, not
  // destroyed.
  ComponentBase* component = ResolveEntry(components_[static_cast<size_t>(position)]);
  components_.erase(components_.begin() + position);
  if (component != nullptr) component->SetEntity(nullptr);
  UpdateEventMask();
}

void EntityObject::SwapComponents(int32_t first, int32_t second) {
  if (!IsPositionValid(first) || !IsPositionValid(second)) return;
  NoteComponentLayoutChanged();
  std::swap(components_[static_cast<size_t>(first)], components_[static_cast<size_t>(second)]);
  for (int32_t position : {first, second}) {
    ComponentEntry& entry = components_[static_cast<size_t>(position)];
    // Tested on the stored id first, so that other components are not resolved for nothing.
    if (!IsClassDerivedFrom(entry.classId, kBehaviourClassId)) continue;
    auto* behaviour = ObjectCast<BehaviourBase>(ResolveEntry(entry));
    if (behaviour == nullptr || !behaviour->IsEnabled()) continue;
    // Switching an enabled behaviour off and on lets it register anew. The one now at the first
    // position goes first, so with first below second they come back in list order.
    behaviour->SetEnabled(false);
    behaviour->SetEnabled(true);
  }
}

void EntityObject::MoveComponent(int32_t from, int32_t to) {
  if (!IsPositionValid(from) || !IsPositionValid(to) || from == to) return;
  NoteComponentLayoutChanged();
  // Copied, because the erase destroys the original. As the entry is taken out before it is put
  // back, `to` is its final position: moving 0 to 2 in A B C D gives B C A D. The event mask does
  // not depend on the order and needs no update.
  ComponentEntry entry = components_[static_cast<size_t>(from)];
  components_.erase(components_.begin() + from);
  components_.insert(components_.begin() + to, entry);
}

void EntityObject::SetComponentEntry(int32_t position, InstanceId id) {
  if (!IsPositionValid(position)) return;
  NoteComponentLayoutChanged();
  ObjectBase* object = FindObjectByIdLocked(id);
  ComponentEntry& entry = components_[static_cast<size_t>(position)];
  // Without a live object the class is recorded as 0; ValidateComponents puts in the real class
  // once the id resolves.
  entry.classId = object != nullptr ? object->GetClassId() : 0;
  entry.component = CachedObjectRef::FromInstanceId(id);
}

void EntityObject::ClearDestroyedComponentEntry(int32_t position) {
  if (!IsPositionValid(position)) return;
  NoteComponentLayoutChanged();
  // The entry is emptied rather than erased, so the positions of the others do not shift.
  components_[static_cast<size_t>(position)] = ComponentEntry{0, CachedObjectRef()};
}

// ---------------------------------------------------------------------------
// State

void EntityObject::SetLayer(uint32_t layer) {
  if (layer >= kLayerCount) {
    ReportErrorString(FormatString("Layer %u is out of range: layers are numbered 0 to 31", layer), 0, __FILE__,
                      __LINE__, kReportError);
    // A refused layer leaves the old one in place and sends no message.
    return;
  }
  layer_ = static_cast<int32_t>(layer);
  MessageArgument argument;
  SendMessageToComponents(kLayerChangedMessage, &argument);
}

void EntityObject::SetTag(uint16_t tag) {
  tag_ = tag;
  // Tagged and untagged entities are in separate lists, so a change to or from tag 0 moves the
  // entity. This comes before the message, so handlers find it in its new list.
  RelinkActiveList();
  MessageArgument argument;
  // A tag change is announced with the layer message; there is no message of its own here.
  SendMessageToComponents(kLayerChangedMessage, &argument);
}

void EntityObject::SetObjectFlags(uint32_t flags) {
  // The components carry the same flags as their entity; AttachComponent does the same for a
  // component added later.
  StoreObjectFlags(flags);
  for (size_t i = 0; i < components_.size(); ++i)
    if (ComponentBase* component = ResolveEntry(components_[i]))
      component->SetObjectFlags(flags);
}

bool EntityObject::SetName(std::string_view name) {
  // Stored before the hook runs, so that the hook reads the new name.
  name_.Assign(name);
  CallEntityRenamedHook(this);
  return true;
}

// ---------------------------------------------------------------------------
// Activity

ComponentBase* EntityObject::FindTransform() { return FindComponentExactClass(kTransformClassId); }

bool EntityObject::IsActiveInHierarchy() {
  if (activeInHierarchyCache_ != kActivityNotComputed) return activeInHierarchyCache_ != 0;
  // Up the chain of entities whose activity is not known yet, each storing
  // its own value before its parent is asked (so a broken cycle of
  // transforms ends at the first entity met twice); then back down, each
  // combining its value with its parent's. No call-stack frame per level.
  struct Step {
    EntityObject* entity;
    bool hasParent;  // a transform parent exists (its entity may be missing)
  };
  std::vector<Step> chain;
  EntityObject* entity = this;
  bool above = true;  // the activity of the entity above the chain's top
  while (true) {
    // The entity's own share: a persistent or blocked entity counts as inactive even with its flag
    // set.
    const bool active = entity->activeSelf_ != 0 && !entity->IsPersistent() && !entity->IsActivationBlocked();
    entity->activeInHierarchyCache_ = active ? 1 : 0;
    ComponentBase* parent = GetParentTransform(entity->FindTransform());
    chain.push_back(Step{entity, parent != nullptr});
    if (parent == nullptr) break;
    EntityObject* parentEntity = parent->GetEntity();
    if (parentEntity == nullptr) {
      // A parent transform without an entity makes everything below it inactive.
      above = false;
      break;
    }
    // A known value already includes the entities further up, so the climb can stop here.
    if (parentEntity->activeInHierarchyCache_ != kActivityNotComputed) {
      above = parentEntity->activeInHierarchyCache_ != 0;
      break;
    }
    entity = parentEntity;
  }
  // With an active child and parent under a root switched off, the root keeps 0 and sets above to
  // false, then the parent and the child become 0. Their own activeSelf_ flags stay 1.
  for (size_t i = chain.size(); i-- > 0;) {
    EntityObject* level = chain[i].entity;
    if (chain[i].hasParent) level->activeInHierarchyCache_ = (level->activeInHierarchyCache_ != 0 && above) ? 1 : 0;
    above = level->activeInHierarchyCache_ != 0;
  }
  return activeInHierarchyCache_ != 0;
}

bool EntityObject::IsActiveInHierarchyUncached() {
  // Walks up the parents iteratively; the depth is capped so that a broken
  // cycle of transforms cannot hang the walk.
  EntityObject* entity = this;
  for (int depth = 0; entity != nullptr && depth < 100000; ++depth) {
    // Looks at the own flags alone: unlike the cached answer, it leaves persistence and blocked
    // activation out.
    if (entity->activeSelf_ == 0) return false;
    ComponentBase* parent = GetParentTransform(entity->FindTransform());
    if (parent == nullptr) return true;
    entity = parent->GetEntity();
  }
  // Reached when a parent's entity is missing or the depth cap is hit; both count as inactive.
  return false;
}

void EntityObject::Activate() {
  // Asking also fills the cache, which gives RunActivation an old value to compare with. Under an
  // inactive parent the flag below is still set, but the component list is not woken.
  if (IsActiveInHierarchy()) return;
  activeSelf_ = 1;
  RunActivation(0);
}

void EntityObject::Deactivate(int32_t mode) {
  if (IsActiveInHierarchy()) {
    activeSelf_ = 0;
    RunActivation(mode);
  } else {
    // Nothing is running, so no pass is needed; the flag keeps the entity inactive when its parent
    // is activated later.
    activeSelf_ = 0;
  }
}

void EntityObject::SetActiveSelfRecursive(uint8_t value) {
  // Descendants first, the entity itself last, with an explicit stack.
  std::vector<EntityObject*> pending{this};
  // Filled with parents ahead of their children and read backwards at the end, which puts
  // descendants first.
  std::vector<EntityObject*> order;
  while (!pending.empty()) {
    EntityObject* entity = pending.back();
    pending.pop_back();
    order.push_back(entity);
    if (ComponentBase* transform = entity->FindTransform()) {
      const int32_t count = GetChildTransformCount(transform);
      for (int32_t i = 0; i < count; ++i) {
        ComponentBase* child = GetChildTransform(transform, i);
        if (EntityObject* childEntity = child != nullptr ? child->GetEntity() : nullptr) pending.push_back(childEntity);
      }
    }
  }
  // Writes the own flags and no cached activity; the caller has to run the activation pass
  // afterwards, as RequestActivation does.
  for (size_t i = order.size(); i-- > 0;) order[i]->activeSelf_ = value;
}

void EntityObject::RequestActivation(bool active) {
  if (IsActivationBlocked()) {
    ReportForEntity(FormatString("The entity \"%s\" cannot change its activity while its activation is blocked",
                                 name_.CStr()),
                    GetInstanceId());
    return;
  }
  // Sets the flag on the whole subtree, whereas Activate and Deactivate change this entity's flag
  // alone.
  SetActiveSelfRecursive(active ? 1 : 0);
  RunActivation(0);
}

void EntityObject::RefreshActivation() {
  // With no earlier state there is nothing to refresh, and a pass would treat the entity as
  // changed.
  if (activeInHierarchyCache_ == kActivityNotComputed) return;
  RunActivation(0);
}

void EntityObject::RunActivation(int32_t mode) {
  LoadedObjectQueue queue;
  RunActivationPass(mode, queue);
  // Waking waits until the walk is over, so that an AfterLoad sees the activity of the whole
  // subtree already recomputed.
  queue.AwakeInOrder(kAfterLoadActivated);
  queue.Release();
}

bool EntityObject::BeginActivationStep(bool& now, bool& changed) {
  // Catches a component callback that asks for another change during the walk. The false result
  // makes the pass skip this entity together with its children.
  if (activationInProgress_ != 0) {
    ReportForEntity(FormatString("The entity \"%s\" was asked to change its activity while it is changing it",
                                 name_.CStr()),
                    GetInstanceId());
    return false;
  }
  const uint8_t remembered = activeInHierarchyCache_;
  activationInProgress_ = 1;
  if (remembered == kActivityNotComputed) {
    now = IsActiveInHierarchy();
    // An unknown earlier state counts as a change, so the components are told whichever way the
    // answer falls.
    changed = true;
  } else {
    const bool was = remembered != 0;
    // Clearing the cache forces a new answer. In a pass the parent's step has begun earlier, so
    // its value is fresh. An entity that was active and has its flag cleared gives now = false and
    // changed = true.
    activeInHierarchyCache_ = kActivityNotComputed;
    now = IsActiveInHierarchy();
    changed = now != was;
  }
  return true;
}

void EntityObject::RunActivationPass(int32_t mode, LoadedObjectQueue& queue) {
  // Each entity's step begins before its children's and finishes after
  // them (children first, whether or not the entity changed); the subtree
  // is walked with an explicit stack, so its depth costs no call stack.
  struct Frame {
    EntityObject* entity;
    ComponentBase* transform;
    int32_t nextChild;
    bool now;
    bool changed;
  };
  std::vector<Frame> stack;
  bool now = false;
  bool changed = false;
  if (!BeginActivationStep(now, changed)) return;
  stack.push_back(Frame{this, FindTransform(), 0, now, changed});
  // For A with children B and C the order is: begin A, begin B, finish B, begin C, finish C,
  // finish A.
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // The child count is asked again in each round, because finishing a child can run component
    // code that changes the hierarchy.
    if (frame.transform != nullptr && frame.nextChild < GetChildTransformCount(frame.transform)) {
      ComponentBase* child = GetChildTransform(frame.transform, frame.nextChild++);
      EntityObject* childEntity = child != nullptr ? child->GetEntity() : nullptr;
      if (childEntity != nullptr && childEntity->BeginActivationStep(now, changed))
        stack.push_back(Frame{childEntity, childEntity->FindTransform(), 0, now, changed});
      // The push may have moved the frames, so the reference is not used again in this round.
      continue;
    }
    // Copied, because the pop ends the frame while its values are still needed.
    const Frame done = frame;
    stack.pop_back();
    done.entity->FinishActivationStep(mode, queue, done.now, done.changed);
  }
}

void EntityObject::FinishActivationStep(int32_t mode, LoadedObjectQueue& queue, bool now, bool changed) {
  if (changed) {
    // The list may change under a component's Deactivate: index afresh.
    for (size_t i = 0; i < components_.size(); ++i) {
      ComponentBase* component = ResolveEntry(components_[i]);
      if (component == nullptr) continue;
      if (now) {
        // Renews the owner link as a pointer to this entity before the component is woken.
        component->SetEntity(this);
        // Only queued here; RunActivation wakes it once the walk is done.
        queue.Add(component);
      } else {
        // Runs at once, so components of child entities are deactivated before those of their
        // parent.
        component->Deactivate(mode);
      }
    }
    // Unlinked in both cases: an inactive entity belongs to no active list, and a changed tag may
    // call for the other one.
    activeListNode_.Unlink();
    if (now && IsActiveInHierarchy())
      (tag_ != 0 ? GetTaggedActiveEntities() : GetUntaggedActiveEntities()).PushBack(activeListNode_);
  }
  // Cleared even when nothing changed; left set, it would make later activation requests fail.
  activationInProgress_ = 0;
}

bool EntityObject::RelinkActiveList() {
  activeListNode_.Unlink();
  // An inactive entity stays out of both lists. Asking also computes the activity if it was
  // unknown.
  if (!IsActiveInHierarchy()) return false;
  (tag_ != 0 ? GetTaggedActiveEntities() : GetUntaggedActiveEntities()).PushBack(activeListNode_);
  return true;
}

// ---------------------------------------------------------------------------
// Destruction, messages, event mask

void EntityObject::NotifyComponentsDestroying() {
  // Set before the callbacks, so that a component removed meanwhile does not make UpdateEventMask
  // notify the others.
  beingDestroyed_ = 1;
  for (size_t i = 0; i < components_.size(); ++i)
    if (ComponentBase* component = ResolveEntry(components_[i]))
      component->OnEntityDestroying();
}

void EntityObject::SendMessageToComponents(const MessageIdentifier& message, MessageArgument* argument) {
  // Checked once here; SendMessageToComponentsFrom does no such check itself.
  if (!CheckMessageArgument(message, argument)) return;
  SendMessageToComponentsFrom(message, argument, 0);
}

void EntityObject::SendMessageToComponentsFrom(const MessageIdentifier& message, MessageArgument* argument,
                                               size_t first) {
  const MessageHandlerTable& table = GetMessageHandlerTable();
  const int32_t messageId = message.id;
  // The size is read again in each round, since a handler may add or remove components.
  for (size_t i = first; i < components_.size(); ++i) {
    const int32_t classId = components_[i].classId;
    // This test needs just the class id, so components that do not handle the message are not
    // resolved.
    if (!table.ClassHandlesBit(classId, messageId)) continue;
    // The handler is the stored class's: it is called only on an object of
    // that class.
    ComponentBase* component = ResolveEntry(components_[i]);
    if (component == nullptr || !IsObjectOfClass(component, classId)) continue;
    table.Invoke(component, classId, messageId, argument);
  }
}

bool EntityObject::AnyComponentHandlesMessage(const MessageIdentifier& message) {
  const MessageHandlerTable& table = GetMessageHandlerTable();
  for (size_t i = 0; i < components_.size(); ++i) {
    const int32_t classId = components_[i].classId;
    // The bit speaks for the class. ClassHandles is then asked with the object itself, so a set
    // bit alone does not give true.
    if (!table.ClassHandlesBit(classId, message.id)) continue;
    ComponentBase* component = ResolveEntry(components_[i]);
    if (component != nullptr && IsObjectOfClass(component, classId) && table.ClassHandles(component, classId, message.id))
      return true;
  }
  return false;
}

void EntityObject::RecomputeEventMask() {
  // The masks are combined by OR: components wanting 1 and 4 give 5. Nobody is notified here.
  eventMask_ = 0;
  for (size_t i = 0; i < components_.size(); ++i)
    if (ComponentBase* component = ResolveEntry(components_[i]))
      eventMask_ |= component->GetEventMask();
}

void EntityObject::UpdateEventMask() {
  const uint32_t old = eventMask_;
  eventMask_ = 0;
  // An entity being destroyed is left with mask 0, and its components are not told.
  if (beingDestroyed_ != 0) return;
  RecomputeEventMask();
  if (eventMask_ == old) return;
  // Copied, so that the components hear the same value even if one of them reacts by changing the
  // mask. If the old mask was 5 and the component wanting 4 is gone, the rest are told 1.
  const uint32_t mask = eventMask_;
  for (size_t i = 0; i < components_.size(); ++i)
    if (ComponentBase* component = ResolveEntry(components_[i]))
      component->OnEntityEventMaskChanged(mask);
}

// Brings what is derived from the stored fields up to date: event mask, active list and the name
// known to the hook. The mode makes no difference.
void EntityObject::AfterLoad(int32_t mode) {
  (void)mode;
  NoteComponentLayoutChanged();
  UpdateEventMask();
  RelinkActiveList();
  CallEntityRenamedHook(this);
}

// ---------------------------------------------------------------------------
// Repair after load

void EntityObject::ValidateComponents() {
  NoteComponentLayoutChanged();
  const InstanceId self = GetInstanceId();
  // 1. Every entry must name an object that is live or can be loaded.
  for (size_t i = 0; i < components_.size();) {
    const ComponentEntry& entry = components_[i];
    // The index advances only past an entry that stays. When X is erased from A X B, B moves to
    // position 1, which is looked at next.
    if (IsInstanceIdAvailable(entry.component.GetInstanceId())) {
      ++i;
      continue;
    }
    // Reported before the erase, while the entry's class id can still be read.
    ReportForEntity(FormatString("A %s component of this entity cannot be found; its entry is removed",
                                 GetClassNameById(entry.classId).CStr()),
                    self);
    components_.erase(components_.begin() + static_cast<ptrdiff_t>(i));
  }
  // 2. Resolve the remaining entries as components: an object of another
  // class is reported by the resolution and its entry dropped; one listed
  // twice keeps its first entry; an entry whose stored class is not the
  // component's own takes the component's (messages are dispatched by it).
  std::unordered_set<const ComponentBase*> seen;
  seen.reserve(components_.size());
  for (size_t i = 0; i < components_.size();) {
    ComponentEntry& entry = components_[i];
    ComponentBase* component = ResolveEntry(entry);
    if (component == nullptr) {
      // A cleared word was reported by the class check already.
      if (!entry.component.IsNullWord())
        ReportForEntity(FormatString("The component list holds a %s that could not be read; it is removed",
                                     GetClassNameById(entry.classId).CStr()),
                        self);
    } else if (!seen.insert(component).second) {
      ReportForEntity(FormatString("The component list holds the %s %d twice; the second entry is removed",
                                   GetClassNameById(component->GetClassId()).CStr(), component->GetInstanceId()),
                      self);
    } else {
      if (entry.classId != component->GetClassId()) {
        ReportForEntity(FormatString("A component entry names the class %s but holds a %s; the entry is corrected",
                                     GetClassNameById(entry.classId).CStr(),
                                     GetClassNameById(component->GetClassId()).CStr()),
                        self);
        entry.classId = component->GetClassId();
      }
      ++i;
      continue;
    }
    components_.erase(components_.begin() + static_cast<ptrdiff_t>(i));
  }
  // 3. Each component must belong to this entity; an entity has one
  // transform (the hierarchy is walked through it, and a second one would
  // make the entity a child of two parents).
  bool keptTransform = false;
  for (size_t i = 0; i < components_.size();) {
    ComponentEntry& entry = components_[i];
    // Used without a null test because step 2 left only entries that resolved, so this step has to
    // come after it.
    ComponentBase* component = ResolveEntry(entry);
    EntityObject* owner = component->GetEntity();
    // A transform owned by another entity does not count as the one kept; it is dropped further
    // down as foreign.
    if (owner == this || owner == nullptr) {
      if (IsClassDerivedFrom(entry.classId, kTransformClassId)) {
        if (keptTransform) {
          ReportForEntity(FormatString("The entity lists a second transform (%d); it is removed and left without owner",
                                       component->GetInstanceId()),
                          self);
          // With the owner link left in place, CheckAttachment would find the component unlisted
          // and attach it again.
          component->SetEntity(nullptr);
          components_.erase(components_.begin() + static_cast<ptrdiff_t>(i));
          continue;
        }
        keptTransform = true;
      }
    }
    if (owner == this) {
      ++i;
      continue;
    }
    if (owner == nullptr) {
      component->SetEntity(this);
      ReportForEntity(FormatString("The %s component had no owner entity; it now belongs to the entity that lists it",
                                   GetClassNameById(entry.classId).CStr()),
                      self);
      ++i;
      continue;
    }
    ReportForEntity(FormatString("The component list holds a %s owned by another entity; it is removed",
                                 GetClassNameById(entry.classId).CStr()),
                    self);
    // The component keeps its link to the other entity; just its flags change and this list lets
    // go of it.
    component->SetObjectFlags(kForeignComponentFlags);
    components_.erase(components_.begin() + static_cast<ptrdiff_t>(i));
  }
  // 4. Every entity has a transform.
  bool hasTransform = false;
  // Compares the exact class, as FindTransform does when it looks for the transform.
  for (const ComponentEntry& entry : components_) hasTransform |= entry.classId == kTransformClassId;
  // This comes after the removals, so an entity whose sole transform was foreign gets one of its
  // own.
  if (!hasTransform) {
    ReportForEntity(LabeledString("The entity has no transform; one is added"), self);
    LabeledString error;
    if (InvokeAddComponentByClass(*this, kTransformClassId, nullptr, &error) == nullptr && !error.Empty())
      ReportForEntity(error, self);
  }
  // Computed last, over the repaired list.
  UpdateEventMask();
}

}  // namespace orrery
