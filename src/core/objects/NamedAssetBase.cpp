/*
 * Registers the abstract named-asset class and stores a new name only when its text differs,
 * returning whether it changed.
 */
#include "core/objects/NamedAssetBase.h"

#include "core/objects/ClassRegistration.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(NamedAssetBase)

void NamedAssetBase::RegisterClass() { RegisterAbstractClass<NamedAssetBase>(); }

bool NamedAssetBase::SetName(std::string_view name) {
  if (name_.View() == name) return false;
  name_.Assign(name);
  return true;
}

}  // namespace orrery
