/*
 * Keeps a stack of flag sets, mirrors its top in currentFlags_, and passes reference ids to the
 * functor under those flags. Each push needs its own pop, or later references see the wrong flags.
 */
#include "core/archive/ReferenceRemapper.h"

namespace orrery {

ReferenceRemapper::ReferenceRemapper(uint32_t archiveFlags, bool writeBack)
    : archiveFlags_(archiveFlags), writeBack_(writeBack) {
  flagStack_.reserve(4);
  flagStack_.push_back(0);
}

void ReferenceRemapper::PushFlags(uint32_t extra) {
  // With 0x1 on top, pushing 0x4 gives 0x5; the pop brings back 0x1.
  flagStack_.push_back(flagStack_.back() | extra);
  currentFlags_ = flagStack_.back();
}

void ReferenceRemapper::PopFlags() {
  // The bottom entry stays, so an unmatched pop cannot leave the stack empty.
  if (flagStack_.size() > 1) flagStack_.pop_back();
  currentFlags_ = flagStack_.back();
}

void ReferenceRemapper::AddFlags(uint32_t extra) {
  flagStack_.back() |= extra;
  currentFlags_ = flagStack_.back();
}

InstanceId ReferenceRemapper::RemapId(InstanceId id, uint32_t metaFlags) {
  PushFlags(metaFlags);
  const InstanceId result = functor_ != nullptr ? functor_->Remap(id, currentFlags_) : id;
  PopFlags();
  return result;
}

}  // namespace orrery
