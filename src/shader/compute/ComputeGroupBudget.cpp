/*
 * Multiplies dispatch sizes in 64 bits and admits them against a per-dispatch limit and a running
 * frame total.
 */
#include "shader/compute/ComputeGroupBudget.h"

#include <initializer_list>

namespace orrery {

int64_t CountDispatchGroups(int32_t groupsX, int32_t groupsY, int32_t groupsZ) {
  constexpr int64_t kSaturated = kMaxGroupsPerFrame + 1;
  int64_t total = 1;
  for (const int32_t count : {groupsX, groupsY, groupsZ}) {
    if (count < 1) return 0;
    // Both factors are at most 2^31 here, so the product fits.
    total *= count;
    if (total >= kSaturated) return kSaturated;
  }
  return total;
}

GroupBudgetAnswer ComputeGroupBudget::Admit(int32_t groupsX, int32_t groupsY, int32_t groupsZ, int32_t frame) {
  // Any different frame number, even a lower one, starts a new total.
  if (frame != frame_) {
    frame_ = frame;
    used_ = 0;
  }
  const int64_t groups = CountDispatchGroups(groupsX, groupsY, groupsZ);
  if (groups > kMaxGroupsPerDispatch) return GroupBudgetAnswer::kOverDispatchBudget;
  // Saturated counts were refused above, so this sum stays at most 2^24 + 2^22.
  if (used_ + groups > kMaxGroupsPerFrame) return GroupBudgetAnswer::kOverFrameBudget;
  used_ += groups;
  return GroupBudgetAnswer::kAdmitted;
}

}  // namespace orrery
