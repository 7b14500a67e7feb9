// The global fog mode: passes whose own fog mode is -1 follow it, and the
// materials' recorded passes are keyed by it. The level's render
// environment sets it when it is applied (its fog mode when fog is on, else
// 0 = no fog). Main thread; read before every pass applied, so inline.
#pragma once

#include <cstdint>

namespace orrery {

namespace fog_state {
inline int32_t globalFogMode = 0;
}  // namespace fog_state
inline int32_t GetGlobalFogMode() { return fog_state::globalFogMode; }
inline void SetGlobalFogMode(int32_t mode) { fog_state::globalFogMode = mode; }

}  // namespace orrery
