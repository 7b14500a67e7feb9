#include "core/objects/TextDataAssetBase.h"

#include "core/objects/ClassRegistration.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(TextDataAssetBase)

void TextDataAssetBase::RegisterClass() { RegisterConcreteClass<TextDataAssetBase>(); }

}  // namespace orrery
