// Small types shared by every part of the core runtime.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

// Signed 32-bit object id: 0 = none, positive ids belong to objects stored in
// files, run-time objects take negative ids. Ids are even; bit 0 is free for
// the tagged form of a cached reference.
using InstanceId = int32_t;

}  // namespace orrery
