// Allocation labels of the device layer.
#pragma once

#include "core/memory/AllocationLabel.h"

namespace orrery {

inline constexpr AllocationLabel kLabelDeviceObjects = 5;    // devices and their state records
inline constexpr AllocationLabel kLabelDeviceIndexData = 6;  // merge index buffer, quad indices
inline constexpr AllocationLabel kLabelVertexData = 7;       // vertex scratch and system-memory buffers
inline constexpr AllocationLabel kLabelSkinningJobs = 9;
inline constexpr AllocationLabel kLabelRenderArrays = 44;    // batcher entries, property sheet arrays

}  // namespace orrery
