// TextDataAssetBase (class 49): an asset that carries a source text and a
// second text beside its name. Shader assets, program text assets and
// script assets derive from it. It lives beside NamedAssetBase because both
// the shader library and the script bridge build on it.
#pragma once

#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"

namespace orrery {

class TextDataAssetBase : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(TextDataAssetBase, NamedAssetBase, 49)
  ORRERY_DECLARE_TRANSFER(TextDataAssetBase)
 public:
  TextDataAssetBase(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}

  const LabeledString& GetSourceText() const { return sourceText_; }
  void SetSourceText(std::string_view text) { sourceText_.Assign(text); }
  const LabeledString& GetSecondText() const { return secondText_; }
  void SetSecondText(std::string_view text) { secondText_.Assign(text); }

 private:
  LabeledString secondText_{kLabelString};
  LabeledString sourceText_{kLabelString};
};

// Stored form: the name, the source text, then the second text, each a
// string aligned to 4.
template <class TransferFunction>
void TextDataAssetBase::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(sourceText_, "sourceText");
  transfer.Align();
  transfer.Transfer(secondText_, "secondText");
  transfer.Align();
}

}  // namespace orrery
