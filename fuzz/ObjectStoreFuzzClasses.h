// The stored classes of the object-store fuzz target and of the tool that
// writes its seed corpus: a content object that carries every kind of field
// the archive kinds know (the archive fuzz record), and one whose fields
// depend on the instance. Include from one source file per program.
#pragma once

#include "ArchiveFuzzRecords.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery::fuzz {

class FuzzStoredObject : public ContentObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(FuzzStoredObject, ContentObjectBase, 235)
  ORRERY_DECLARE_TRANSFER(FuzzStoredObject)
 public:
  FuzzStoredObject(AllocationLabel label, ObjectCreationMode mode) : ContentObjectBase(label, mode) {}
  FuzzRecord record;
};

template <class TransferFunction>
void FuzzStoredObject::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  record.Transfer(transfer);
}

class FuzzVariableObject : public ContentObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(FuzzVariableObject, ContentObjectBase, 236)
  ORRERY_DECLARE_TRANSFER(FuzzVariableObject)
 public:
  FuzzVariableObject(AllocationLabel label, ObjectCreationMode mode) : ContentObjectBase(label, mode) {}
  bool HasVariableLayout() const override { return true; }
  FuzzRecordReordered record;
};

template <class TransferFunction>
void FuzzVariableObject::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  record.Transfer(transfer);
}

ORRERY_IMPLEMENT_TRANSFER(FuzzStoredObject)
ORRERY_IMPLEMENT_TRANSFER(FuzzVariableObject)
inline void FuzzStoredObject::RegisterClass() { RegisterConcreteClass<FuzzStoredObject>(); }
inline void FuzzVariableObject::RegisterClass() { RegisterConcreteClass<FuzzVariableObject>(); }

inline void RegisterObjectStoreFuzzClasses() {
  FuzzStoredObject::RegisterClass();
  FuzzVariableObject::RegisterClass();
}

}  // namespace orrery::fuzz
