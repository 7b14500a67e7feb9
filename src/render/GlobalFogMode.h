// The global fog mode: passes whose own fog mode is -1 follow it, and the
// materials' recorded passes are keyed by it. The level's render
// environment sets it when it is applied (its fog mode when fog is on, else
// 0 = no fog). Main thread.
#pragma once

#include <cstdint>

namespace orrery {

int32_t GetGlobalFogMode();
void SetGlobalFogMode(int32_t mode);

}  // namespace orrery
