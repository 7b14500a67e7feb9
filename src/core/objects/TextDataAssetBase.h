// TextDataAssetBase (class 49): an asset that carries a text and a second
// text beside its name. Shader assets, program text assets and script
// assets derive from it. It lives beside NamedAssetBase because both the
// shader library and the script bridge build on it.
#pragma once

#include <string_view>

#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"

namespace orrery {

// Whether the script runtime can make a script string of a text (installed
// by the script bridge; without one every text is accepted).
using ScriptTextCheckHook = bool (*)(const LabeledString& text);
void SetScriptTextCheckHook(ScriptTextCheckHook hook);

class TextDataAssetBase : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(TextDataAssetBase, NamedAssetBase, 49)
  ORRERY_DECLARE_TRANSFER(TextDataAssetBase)
 public:
  // Meta flag of both texts in the field layout.
  static constexpr uint32_t kTextMetaFlags = 1;

  TextDataAssetBase(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}

  const LabeledString& GetText() const { return text_; }
  void SetText(std::string_view text) { text_.Assign(text); }
  // The text; when the script runtime cannot make a string of it and
  // keepInvalid is false, only its bytes below 127 are kept.
  virtual bool SetTextChecked(std::string_view text, bool keepInvalid);
  bool SetTextSanitised(std::string_view text) { return SetTextChecked(text, false); }
  const LabeledString& GetSecondaryText() const { return secondaryText_; }
  void SetSecondaryText(std::string_view text) { secondaryText_.Assign(text); }
  // One process-wide empty text.
  static const LabeledString& GetEmptyText();

 private:
  LabeledString secondaryText_{kLabelString};
  LabeledString text_{kLabelString};
};

// Stored form: the name, the text, then the second text, each a string
// aligned to 4.
template <class TransferFunction>
void TextDataAssetBase::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(text_, "text", kTextMetaFlags);
  transfer.Align();
  transfer.Transfer(secondaryText_, "secondaryText", kTextMetaFlags);
  transfer.Align();
}

}  // namespace orrery
