// How many thread groups compute dispatches may ask for: one dispatch at
// most kMaxGroupsPerDispatch, all dispatches of one frame together at most
// kMaxGroupsPerFrame. Each axis within the device's own limit still lets a
// single dispatch ask for billions of groups, which keeps the driver (and
// the script waiting on it) busy for minutes; above the budget a dispatch
// is refused and the frame goes on.
#pragma once

#include <cstdint>

namespace orrery {

inline constexpr int64_t kMaxGroupsPerDispatch = int64_t{1} << 22;  // 4,194,304 (2048 x 2048)
inline constexpr int64_t kMaxGroupsPerFrame = int64_t{1} << 24;     // 16,777,216

enum class GroupBudgetAnswer {
  kAdmitted,
  kOverDispatchBudget,
  kOverFrameBudget,
};

class ComputeGroupBudget {
 public:
  // The dispatch's groups (each count at least 1; a count below 1 is
  // admitted here and left to the device's own check) counted against the
  // frame's budget. A refused dispatch counts nothing.
  GroupBudgetAnswer Admit(int32_t groupsX, int32_t groupsY, int32_t groupsZ, int32_t frame);
  // The groups admitted so far in the frame last seen.
  int64_t GetUsedThisFrame() const { return used_; }

 private:
  int32_t frame_ = 0;
  int64_t used_ = 0;
};

// The product of the three counts, saturated at kMaxGroupsPerFrame + 1.
int64_t CountDispatchGroups(int32_t groupsX, int32_t groupsY, int32_t groupsZ);

}  // namespace orrery
