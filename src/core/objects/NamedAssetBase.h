// NamedAssetBase (class 130, abstract): the base of every asset (materials,
// meshes, textures, shaders, sounds, fonts, clips, scripts ...): content that
// is loaded, referenced and shared but never attached to an entity. It adds
// the asset's name.
#pragma once

#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"

namespace orrery {

class NamedAssetBase : public ContentObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(NamedAssetBase, ContentObjectBase, 130)
  ORRERY_DECLARE_TRANSFER(NamedAssetBase)
 public:
  NamedAssetBase(AllocationLabel label, ObjectCreationMode mode) : ContentObjectBase(label, mode) {}

  const char* GetName() const override { return name_.CStr(); }
  // Takes the text only when it differs from the current name.
  bool SetName(std::string_view name) override;

 private:
  LabeledString name_{kLabelString};
};

template <class TransferFunction>
void NamedAssetBase::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(name_, "name");
  transfer.Align();
}

}  // namespace orrery
