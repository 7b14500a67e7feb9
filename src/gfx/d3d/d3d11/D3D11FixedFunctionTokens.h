// The token path of the Direct3D 11 fixed-function emulation (feature level
// 10_0 and above): a key's vertex and pixel programs written as shader
// model 4.0 tokens with the token builder and its pieces (lighting, fog,
// coordinate generation, combiners, alpha test), wrapped in signed
// containers, with the entries that fill their constant buffers. Plain
// code; the programs compute what the compiled texts of the same key
// compute (D3D11FixedFunctionHlsl.h), so that both paths draw alike.
//
// Vertex program registers: inputs v0 position, v1 colour (unless the key
// says the mesh has none: then c8), then the normal and the coordinate
// sets the key needs, each once; outputs o0 colour, o1 specular (lighting
// with separate specular), one coordinate output per drawn unit, the fog
// factor, then the position. The pixel program reads the same registers
// in the same order (without the position) and writes o0.
#pragma once

#include "gfx/d3d/d3d11/D3D11FixedFunctionCode.h"

namespace orrery::d3d11 {

// The semantic names of the generated programs' elements (the position
// output's and the render target's are Direct3D's own, the fog factor's is
// the fog patch's).
inline constexpr const char* kFixedPositionSemantic = "POSITION";
inline constexpr const char* kFixedNormalSemantic = "NORMAL";
inline constexpr const char* kFixedColourSemantic = "COLOR";
inline constexpr const char* kFixedTexCoordSemantic = "TEXCOORD";

// False (nothing usable in *code) for a key whose words or alpha function
// lie outside the tables.
bool GenerateFixedFunctionVertexProgram(const FixedFunctionKey& key, FixedProgramCode* code);
bool GenerateFixedFunctionPixelProgram(const FixedFunctionKey& key, FixedProgramCode* code);

}  // namespace orrery::d3d11
