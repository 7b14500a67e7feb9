// Programs the token builder wrote, handed to Wine's Direct3D 11 runtime
// on a device made by hand at feature level 11_0: shader creation, the
// input layout against the vertex program's input signature (which the
// runtime checks the container's checksum for), and a draw into a render
// target read back through a staging copy. No Win32 header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery::test {

// One input-layout element: semantic, index, DXGI format, byte offset in
// the one stream.
struct TokenLayoutElement {
  const char* semantic;
  uint32_t index;
  uint32_t format;
  uint32_t offset;
};
inline constexpr uint32_t kTokenFormatR32G32B32Float = 6;
inline constexpr uint32_t kTokenFormatR32G32Float = 16;
inline constexpr uint32_t kTokenFormatR8G8B8A8Unorm = 28;

// Creates the vertex (or pixel) shader of the container and, for a vertex
// program with elements, the input layout. Empty on success, else what
// failed with its result code.
std::string CreateTokenShaderOnWine(const std::vector<uint8_t>& container, bool vertex,
                                    const TokenLayoutElement* elements, uint32_t elementCount);

// A vertex of the drawn mesh: position and colour.
struct TokenColourVertex {
  float position[3];
  uint8_t rgba[4];
};
// Draws the indexed triangles with the two programs into an R8G8B8A8
// target of the size cleared to black, constant buffer 0 of both programs
// filled with `constants` (a multiple of 16 bytes); the target's
// pixels row by row from the top (bytes r, g, b, a). False with `failure`
// set when a step fails.
bool DrawWithTokenPrograms(const std::vector<uint8_t>& vertexProgram, const std::vector<uint8_t>& pixelProgram,
                           const std::vector<float>& constants, const std::vector<TokenColourVertex>& vertices,
                           const std::vector<uint16_t>& indices, uint32_t width, uint32_t height,
                           std::vector<uint8_t>& rgba, std::string* failure);

// The same with a layout and vertices of the caller's: `vertexBytes` of
// vertices `stride` bytes apart in one stream.
bool DrawWithTokenProgramsAndLayout(const std::vector<uint8_t>& vertexProgram, const std::vector<uint8_t>& pixelProgram,
                                    const std::vector<float>& constants, const TokenLayoutElement* elements,
                                    uint32_t elementCount, const void* vertexBytes, uint32_t vertexByteCount,
                                    uint32_t stride, const std::vector<uint16_t>& indices, uint32_t width,
                                    uint32_t height, std::vector<uint8_t>& rgba, std::string* failure);

}  // namespace orrery::test
