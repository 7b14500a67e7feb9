// The texts and labels of the navigation subsystem: the runtime, the
// components, the content tool's tile-data builder and the tests take their
// spellings from here.
#pragma once

#include "core/memory/AllocationLabel.h"

namespace orrery {

// Every block the navigation runtime allocates (and, later, the navigation
// components' own objects): the label routed to the navigation heap.
inline constexpr AllocationLabel kLabelNavigationRuntime = kLabelNavigation;

// The source-file text the runtime's default allocator hands to the core's
// tracked allocation, so memory statistics say who asked.
inline constexpr const char* kNavigationAllocSource = "navigation/runtime";

}  // namespace orrery
