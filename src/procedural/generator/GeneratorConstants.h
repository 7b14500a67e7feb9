// The constants of the generator's stand-in, each in one place with what it
// bounds.
#pragma once

#include <cstdint>

namespace orrery::generator {

// The deepest the value machine's stack may grow; a program that could go
// deeper is refused before it runs.
inline constexpr uint32_t kMaxValueStackDepth = 256;
// Built-in value slots at the start of every value space.
inline constexpr uint32_t kBuiltInValueSlots = 16;

}  // namespace orrery::generator
