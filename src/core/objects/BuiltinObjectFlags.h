#pragma once

#include <cstdint>

namespace orrery {

// The object flags of what the engine makes for itself (built-in shaders,
// materials and textures): hidden and kept through level loads.
inline constexpr uint32_t kHiddenBuiltinFlags = 13;

}  // namespace orrery
