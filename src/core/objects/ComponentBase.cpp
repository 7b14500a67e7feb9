#include "core/objects/ComponentBase.h"

#include "core/log/Log.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ObjectNotes.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

void RemoveNoteOfDestroyedComponent(ObjectBase* object, void*) {
  if (object != nullptr) RemoveObjectNote(object->GetInstanceId());
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(ComponentBase)

void ComponentBase::RegisterClass() { RegisterConcreteClass<ComponentBase>(); }
void BehaviourBase::RegisterClass() { RegisterAbstractClass<BehaviourBase>(); }

ComponentBase::~ComponentBase() {
  // Siblings that kept a pointer to this component look it up again.
  EntityObject::NoteComponentLayoutChanged();
  RunPendingCallFor(kPendingCallKeyComponent, this);
  // Without a pending-call manager the note would outlive its object.
  if (GetObjectNoteCount() != 0) RemoveObjectNote(GetInstanceId());
}

EntityObject* ComponentBase::GetEntity() const {
  // A pointer enters the owner link only as an entity (SetEntity); a stored
  // id is resolved with the class check. Every transform change asks for
  // the entity, so the resolved case skips the check.
  if (owner_.IsResolved()) return static_cast<EntityObject*>(owner_.Peek());
  return owner_.ResolveAs<EntityObject>(ReferenceSite{this, kOwnerFieldName});
}

void ComponentBase::SetEntity(EntityObject* entity) {
  owner_.SetObject(entity);
  EntityObject::NoteComponentLayoutChanged();
}

const char* ComponentBase::GetName() const {
  if (EntityObject* entity = GetEntity()) return entity->GetName();
  return GetClassNameById(GetClassId()).CStr();
}

bool ComponentBase::SetName(std::string_view name) {
  EntityObject* entity = GetEntity();
  if (entity == nullptr) return false;
  return entity->SetName(name);
}

void ComponentBase::RemoveFromEntity() {
  EntityObject* entity = GetEntity();
  if (entity == nullptr) return;
  const int32_t position = entity->GetComponentIndex(this);
  if (position < 0) return;
  entity->RemoveComponentAt(position);
  owner_.Clear();
}

void ComponentBase::CheckAttachment() {
  if (EntityObject* entity = GetEntity()) {
    if (entity->GetComponentIndex(this) >= 0) return;
    LabeledString text = FormatString("The component %s is not listed by its entity; it is attached again",
                                      GetClassNameById(GetClassId()).CStr());
    ReportErrorString(text, 0, __FILE__, __LINE__, kReportError, entity->GetInstanceId());
    entity->AttachComponent(this);
    return;
  }
  if (IsClassDerivedFrom(GetClassId(), kBehaviourClassId)) return;
  AddObjectNote(GetInstanceId(), kNoOwnerNote);
  RegisterPendingCall(kPendingCallKeyComponent, &RemoveNoteOfDestroyedComponent, nullptr, this);
}

int32_t ComponentBase::SendMessageToEntity(const MessageIdentifier& message, MessageArgument* argument) {
  EntityObject* entity = GetEntity();
  if (entity == nullptr) return 0;
  entity->SendMessageToComponents(message, argument);
  return 1;
}

}  // namespace orrery
