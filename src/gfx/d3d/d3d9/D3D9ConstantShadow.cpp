/*
 * Queues registers that are unset or changed, as end-exclusive ranges that Flush later sends and
 * clears.
 */
#include "gfx/d3d/d3d9/D3D9ConstantShadow.h"

#include <cstring>

namespace orrery {

void D3D9ConstantShadow::MarkAllUnset() {
  std::memset(state_, kUnset, sizeof(state_));
  std::memset(values_, 0, sizeof(values_));
  ranges_.clear();
}

bool D3D9ConstantShadow::Write(int32_t first, const float* values, int32_t count) {
  if (values == nullptr || count <= 0 || first < 0 || first > kRegisterCount - count) return false;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t reg = first + i;
    const float* value = values + 4 * i;
    if (state_[reg] == kKnown && std::memcmp(values_[reg], value, 4 * sizeof(float)) == 0) continue;
    std::memcpy(values_[reg], value, 4 * sizeof(float));
    // Already in a range: Flush reads values_ at send time, so the newest value goes out once.
    if ((state_[reg] & 2) != 0) continue;
    state_[reg] = kQueued;
    // Only the last range grows: writing 4, 5, then 3 queues (4,6) and (3,4).
    if (!ranges_.empty() && ranges_.back().second == reg)
      ranges_.back().second = reg + 1;
    else
      ranges_.emplace_back(reg, reg + 1);
  }
  return true;
}

}  // namespace orrery
