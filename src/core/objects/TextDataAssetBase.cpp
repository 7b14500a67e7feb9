/*
 * Stores an asset's texts and filters the main one when an installed hook refuses it.
 */
#include "core/objects/TextDataAssetBase.h"

#include <atomic>

#include "core/objects/ClassRegistration.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(TextDataAssetBase)

namespace {
std::atomic<ScriptTextCheckHook> gScriptTextCheck{nullptr};
}  // namespace

void SetScriptTextCheckHook(ScriptTextCheckHook hook) { gScriptTextCheck.store(hook); }

void TextDataAssetBase::RegisterClass() { RegisterConcreteClass<TextDataAssetBase>(); }

bool TextDataAssetBase::SetTextChecked(std::string_view text, bool keepInvalid) {
  text_.Assign(text);
  const ScriptTextCheckHook check = gScriptTextCheck.load();
  if (keepInvalid || check == nullptr || check(text_)) return true;
  LabeledString plain(kLabelString);
  // The unsigned cast stops bytes from 128 up comparing as negative and passing where char is
  // signed; a UTF-8 "é" (195, 169) is dropped whole.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 127) plain.PushBack(c);
  text_ = std::move(plain);
  return true;
}

const LabeledString& TextDataAssetBase::GetEmptyText() {
  // Never freed, so the reference stays valid even during static destruction.
  static const LabeledString* empty = new LabeledString(kLabelString);
  return *empty;
}

}  // namespace orrery
