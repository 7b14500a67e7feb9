// Fog for the Direct3D 11 device's programs, which has no fixed-function
// fog: a vertex (or domain) program gets an output at register 14 carrying
// its clip-space w (the eye depth under a perspective projection, the
// distance the other devices fog by: the clip-space z would start every
// fog the near plane's distance too far), and a pixel program blends its colour toward the fog
// colour by the factor of the fog mode, read from constant buffer 11. The
// patch works on the program's tokens without disassembling it; the bytes
// are content, so every count, length and index is checked against the
// token array and anything the patcher does not know (extended opcode or
// operand tokens, relative indexing, custom data outside the declarations)
// makes it fail cleanly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery::d3d11 {

// The fog input and output register, the constant buffer of the fog
// values and its two vectors (colour; factor constants, see
// ComputeFogConstants).
inline constexpr uint32_t kFogRegister = 14;
inline constexpr uint32_t kFogConstantBuffer = 11;
inline constexpr uint32_t kFogConstantVectors = 2;

// The container with the vertex patch: the position output moved to a new
// temporary, o14.x declared and written from the temporary's w. False (one
// log line, `out` empty) when the container cannot be patched.
bool PatchVertexProgramForFog(const uint8_t* container, size_t size, std::vector<uint8_t>& out);
// The container with the pixel patch for fog mode 1 (linear), 2
// (exponential) or 3 (squared exponential). Fails as above, also when the
// program declares constant buffer 11 itself.
bool PatchPixelProgramForFog(const uint8_t* container, size_t size, int32_t fogMode, std::vector<uint8_t>& out);

}  // namespace orrery::d3d11
