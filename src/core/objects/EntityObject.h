// EntityObject (class 1): a named thing in a scene. Everything it does comes
// from its components, kept in attach order as {class id, cached reference}
// entries. The entity delivers messages to them, keeps the OR of their event
// masks, and decides when it and its components become active: an entity is
// active in the hierarchy only while its own switch is on, it is not tied to
// its stored file, nothing blocks its activation, and the entity of its
// transform's parent is active. Entities are used on the main thread only.
#pragma once

#include <cstdint>

#include "core/memory/LabeledAllocator.h"
#include "core/objects/ActiveEntityLists.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"

namespace orrery {

class ComponentBase;
class LoadedObjectQueue;
class MessageIdentifier;
struct MessageArgument;

struct ComponentEntry {
  int32_t classId = 0;  // the component's class when it was attached or read
  CachedObjectRef component;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(classId, "classId");
    transfer.Transfer(component, "component");
  }
};

// The component-added message (argument: the new component, kind 2) and the
// layer-changed message (no argument, sent by SetLayer and SetTag).
extern MessageIdentifier kComponentAddedMessage;
extern MessageIdentifier kLayerChangedMessage;

class EntityObject : public ContentObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(EntityObject, ContentObjectBase, 1)
  ORRERY_DECLARE_TRANSFER(EntityObject)
 public:
  static constexpr int32_t kStoredVersion = 4;
  static constexpr uint8_t kActivityNotComputed = 255;
  static constexpr uint32_t kLayerCount = 32;
  // The object flags a component gets when another entity owns it.
  static constexpr uint32_t kForeignComponentFlags = 13;

  EntityObject(AllocationLabel label, ObjectCreationMode mode);
  // Unlinks the entity from the active lists; the components themselves are
  // destroyed by the destruction code.
  ~EntityObject() override;

  // Component list.
  int32_t GetComponentCount() const { return static_cast<int32_t>(components_.size()); }
  // Resolves and keeps the pointer; null for a position outside the list or
  // an entry that resolves to nothing.
  ComponentBase* GetComponentAt(int32_t position);
  int32_t GetComponentClassIdAt(int32_t position) const;
  int32_t GetComponentIndex(const ComponentBase* component);
  ComponentBase* FindComponentExactClass(int32_t classId);
  ComponentBase* FindComponentOfClass(int32_t classId);
  int32_t CountComponentsOfClass(int32_t classId) const;
  const LabeledVector<ComponentEntry>& GetComponentEntries() const { return components_; }
  // Counts changes to the component list of any entity, and the destruction
  // of any component. A component that keeps a pointer to a sibling it found
  // through the list (a renderer its transform, read every frame) may use it
  // while the count stands: the sibling is still listed and alive.
  static uint32_t GetComponentLayoutEpoch() { return componentLayoutEpoch_; }
  static void NoteComponentLayoutChanged() { ++componentLayoutEpoch_; }

  // Appends the component, copies the entity's object flags to it, makes the
  // entity its owner, wakes it (AfterLoad 8 when the entity is active, else
  // 0), tells every component that it was added, updates the event mask.
  void AttachComponent(ComponentBase* component);
  // Appends and sets the owner, nothing else (restoring a known state).
  void AddComponentEntry(ComponentBase* component);
  // Removes the entry (later ones move up), clears the component's owner and
  // updates the event mask.
  void RemoveComponentAt(int32_t position);
  // Exchanges two entries; enabled behaviours among them are switched off
  // and on again so that they re-register at their new place.
  void SwapComponents(int32_t first, int32_t second);
  void MoveComponent(int32_t from, int32_t to);
  // Stores {class of the object with that id, the id unresolved} into an
  // existing entry.
  void SetComponentEntry(int32_t position, InstanceId id);
  // Empties an entry whose component the entity's destruction has just
  // destroyed (no class, no object): the destructors of the components
  // after it, which may look their siblings up through the entity, never
  // reach the freed one. The entry stays, so positions do not move.
  void ClearDestroyedComponentEntry(int32_t position);

  // State.
  int32_t GetLayer() const { return layer_; }
  // 32 or more is reported and changes nothing.
  void SetLayer(uint32_t layer);
  uint16_t GetTag() const { return tag_; }
  void SetTag(uint16_t tag);
  void SetObjectFlags(uint32_t flags) override;
  const char* GetName() const override { return name_.CStr(); }
  bool SetName(std::string_view name) override;
  uint32_t GetEventMask() const { return eventMask_; }
  // A prefab stored among scene objects never counts as active.
  bool IsActivationBlocked() const override { return IsPrefab(); }
  bool IsActiveSelf() const { return activeSelf_ != 0; }
  bool IsBeingDestroyed() const { return beingDestroyed_ != 0; }
  bool IsActivationInProgress() const { return activationInProgress_ != 0; }
  uint8_t GetActivityCache() const { return activeInHierarchyCache_; }
  const ActiveListNode& GetActiveListNode() const { return activeListNode_; }

  // Activity.
  bool IsActiveInHierarchy();
  // The same chain from the active-self switches alone (no cache, no
  // persistence test, no veto).
  bool IsActiveInHierarchyUncached();
  void Activate();
  void Deactivate(int32_t mode);
  // Sets the switch of the entity and of all its descendants, then runs the
  // activation; refused with a report while activation is blocked.
  void RequestActivation(bool active);
  void RunActivation(int32_t mode);
  // Runs the activation unless activity was never computed.
  void RefreshActivation();
  // Unlinks from the active lists, then links into the tagged or untagged
  // list when active; answers whether it linked.
  bool RelinkActiveList();

  // Destruction.
  void NotifyComponentsDestroying();

  // Messages. The entry count is read again after each component, so
  // components attached by a handler are reached in the same pass.
  void SendMessageToComponents(const MessageIdentifier& message, MessageArgument* argument);
  // The same for the components from list position `first` on (the
  // argument already checked): a sender that told the earlier ones itself
  // goes on here once the list has changed under it.
  void SendMessageToComponentsFrom(const MessageIdentifier& message, MessageArgument* argument, size_t first);
  bool AnyComponentHandlesMessage(const MessageIdentifier& message);

  // Event mask.
  void RecomputeEventMask();
  void UpdateEventMask();

  void AfterLoad(int32_t mode) override;
  void ValidateComponents() override;

 private:
  // Main thread only, as entities are.
  static inline uint32_t componentLayoutEpoch_ = 0;
  // The field name that reports about the component list use.
  static constexpr const char* kComponentsFieldName = "components";

  ComponentBase* ResolveEntry(ComponentEntry& entry);
  void RunActivationPass(int32_t mode, LoadedObjectQueue& queue);
  // Steps of the pass on one entity: before its children (false when the
  // entity is inside a pass already) and after them.
  bool BeginActivationStep(bool& now, bool& changed);
  void FinishActivationStep(int32_t mode, LoadedObjectQueue& queue, bool now, bool changed);
  void SetActiveSelfRecursive(uint8_t value);
  ComponentBase* FindTransform();
  bool IsPositionValid(int32_t position) const {
    return position >= 0 && static_cast<size_t>(position) < components_.size();
  }

  LabeledVector<ComponentEntry> components_;
  int32_t layer_ = 0;
  uint16_t tag_ = 0;
  uint8_t activeSelf_ = 0;
  uint8_t activeInHierarchyCache_ = kActivityNotComputed;
  uint8_t beingDestroyed_ = 0;
  uint8_t activationInProgress_ = 0;
  uint32_t eventMask_ = 0;
  LabeledString name_{kLabelString};
  ActiveListNode activeListNode_;
};

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void EntityObject::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  if ((transfer.GetFlags() & kArchiveSkipHierarchy) == 0)
    transfer.Transfer(components_, kComponentsFieldName, kMetaOwnerEntityLink);
  transfer.Transfer(layer_, "layer");
  transfer.Transfer(name_, "name");
  transfer.Align();
  transfer.Transfer(tag_, "tag");
  transfer.Transfer(activeSelf_, "activeSelf");
  if constexpr (TransferFunction::kIsReading) {
    activeInHierarchyCache_ = kActivityNotComputed;
    // Data of layout 3 or older has no switch of its own: a stored entity
    // read from it is on.
    if constexpr (requires { transfer.StoredVersionAtMost(3); }) {
      if (IsPersistent() && transfer.StoredVersionAtMost(3)) activeSelf_ = 1;
    }
  }
}

}  // namespace orrery
