// Fixed values the devices and their callers share: the float that marks a
// float cache as never set (and a light description as not a spot light),
// and the mip bias callers pass when they set none.
#pragma once

#include <limits>

namespace orrery {

// Never a value a caller passes: the lowest finite float.
inline constexpr float kUnsetFloat = std::numeric_limits<float>::lowest();
// The value empty bounds start from; devices never send it to the API.
inline constexpr float kDefaultMipBias = std::numeric_limits<float>::infinity();

}  // namespace orrery
