/*
 * Supplies the box's class-table entry, whose two hooks register the class and let the setting be
 * read under its former name. Reset restores the defaults.
 */
#include "visibility/VisibilityVolumeBox.h"

#include "core/archive/NamedFieldReader.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(VisibilityVolumeBox)

void VisibilityVolumeBox::RegisterClass() { RegisterConcreteClass<VisibilityVolumeBox>(); }

void VisibilityVolumeBox::InitClass() {
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kFormerVolumeSettingField, kVolumeSettingField);
}

VisibilityVolumeBox::VisibilityVolumeBox(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}

void VisibilityVolumeBox::Reset() {
  Super::Reset();
  // Construction leaves the size zero, so a box has no extent until this runs or stored values
  // replace it.
  size_ = Vector3(1.0f, 1.0f, 1.0f);
  center_ = Vector3(0.0f, 0.0f, 0.0f);
  setting_ = 0;
  firstFlag_ = 1;
  secondFlag_ = 1;
}

bool GetVisibilityVolumeBoxClassEntry(ClassInitEntry& entry) {
  entry = ClassInitEntry{&VisibilityVolumeBox::RegisterClass, &VisibilityVolumeBox::InitClass, nullptr, nullptr};
  return true;
}

}  // namespace orrery
