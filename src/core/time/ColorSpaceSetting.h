// The colour-space setting of the run: -1 until the device front end sets
// it once after device creation; 1 = linear, any other value = gamma.
#pragma once

#include <cstdint>

namespace orrery {

int32_t GetColorSpaceSetting();
void SetColorSpaceSetting(int32_t setting);

}  // namespace orrery
