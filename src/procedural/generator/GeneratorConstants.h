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

namespace orrery::generator {

// The largest node side the stand-in computes (log2): a stream naming a
// wider or taller node is refused at handle creation.
inline constexpr uint32_t kMaxNodeSideLog2 = 11;
// The most pixels one run may compute over all the nodes it recomputes; a
// run that would compute more fails with nothing computed.
inline constexpr uint64_t kMaxRunPixels = uint64_t{1} << 24;
// What a uniform-colour node without a colour shows (grey; opaque).
inline constexpr float kDefaultColour[4] = {0.5f, 0.5f, 0.5f, 1.0f};
// The alignment of every block the stand-in takes through callback slot 5.
inline constexpr uint32_t kEngineAlignment = 16;

}  // namespace orrery::generator
