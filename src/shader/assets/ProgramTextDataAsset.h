// ProgramTextDataAsset (class 109): a text asset of the shader system that
// carries two more texts beside its source text. Stored content holding
// objects of this class loads; the two extra texts are run-time values only
// (the stored form is the text asset's).
#pragma once

#include "core/objects/TextDataAssetBase.h"
#include "core/text/LabeledString.h"

namespace orrery {

class ProgramTextDataAsset : public TextDataAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(ProgramTextDataAsset, TextDataAssetBase, 109)
 public:
  ProgramTextDataAsset(AllocationLabel label, ObjectCreationMode mode) : TextDataAssetBase(label, mode) {}

  LabeledString firstText{kLabelString};
  LabeledString secondText{kLabelString};
};

}  // namespace orrery
