/*
 * Keeps one process-wide integer in a relaxed atomic, so reads never tear but order no other
 * memory.
 */
#include "core/time/ColorSpaceSetting.h"

#include <atomic>

namespace orrery {

namespace {
std::atomic<int32_t> gColorSpaceSetting{-1};
}  // namespace

int32_t GetColorSpaceSetting() { return gColorSpaceSetting.load(std::memory_order_relaxed); }
void SetColorSpaceSetting(int32_t setting) { gColorSpaceSetting.store(setting, std::memory_order_relaxed); }

}  // namespace orrery
