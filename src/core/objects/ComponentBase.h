// ComponentBase (class 2): the base of everything attached to an entity. It
// keeps its owner entity as a cached reference; a component whose owner
// names an entity appears in that entity's component list exactly once.
#pragma once

#include <cstdint>

#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

class EntityObject;
class MessageIdentifier;
struct MessageArgument;

class ComponentBase : public ContentObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(ComponentBase, ContentObjectBase, 2)
  ORRERY_DECLARE_TRANSFER(ComponentBase)
 public:
  // The text kept in the object notes for a component found without owner.
  static constexpr const char* kNoOwnerNote = "Component has no owner entity";
  // The stored name of the owner field.
  static constexpr const char* kOwnerFieldName = "owner";

  ComponentBase(AllocationLabel label, ObjectCreationMode mode) : ContentObjectBase(label, mode) {}
  // Runs the pending call registered for this component (the object store's
  // pending-call manager) and drops its object note.
  ~ComponentBase() override;

  // Slot 21: the events the component wants from its entity.
  virtual uint32_t GetEventMask() const { return 0; }
  // Slot 22: the OR of the entity's components' masks changed.
  virtual void OnEntityEventMaskChanged(uint32_t eventMask) { (void)eventMask; }
  // Slot 23: the entity is about to be destroyed.
  virtual void OnEntityDestroying() {}
  // Slot 24: the entity left the hierarchy's active part.
  virtual void Deactivate(int32_t mode) { (void)mode; }
  // The component is about to be freed without the destroy notification
  // (everything of a file, or every unused object, goes at once, under the
  // object store's and the id table's locks). Called before those locks are
  // taken: a component whose code other threads run (the mixer calling a
  // script's audio method) stops them here, since a call that waits for the
  // table would otherwise hold up the freeing for ever.
  virtual void StopCallsFromOtherThreads() {}

  // The owner entity's name; the class name without owner.
  const char* GetName() const override;
  // Renames the owner entity; false without owner.
  bool SetName(std::string_view name) override;

  // The owner entity (resolved and kept), or null.
  EntityObject* GetEntity() const;
  void SetEntity(EntityObject* entity);
  CachedObjectRef& OwnerReference() { return owner_; }

  // Takes the component out of its owner's list; nothing without owner or
  // entry.
  void RemoveFromEntity();
  // For components' own AfterLoad: an owner that does not list the component
  // is reported and gets it attached; a component without owner (other than
  // a behaviour) gets an object note that stays until it is destroyed.
  void CheckAttachment();
  // Forwards to the owner's SendMessageToComponents; 0 without owner.
  int32_t SendMessageToEntity(const MessageIdentifier& message, MessageArgument* argument);

 private:
  mutable CachedObjectRef owner_;
};

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void ComponentBase::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  // In-memory copies that skip hierarchy links leave the owner alone.
  if ((transfer.GetFlags() & kArchiveSkipHierarchy) == 0) transfer.Transfer(owner_, kOwnerFieldName, kMetaOwnerEntityLink);
}

}  // namespace orrery
