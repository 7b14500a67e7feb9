// The compiled-text path of the Direct3D 11 fixed-function emulation: HLSL
// source for a key's vertex and pixel programs, assembled from fragments
// in the order the token generator emits (declarations, inputs, outputs,
// body), with the entries that fill the programs' constant buffers. Plain
// code: the texts are compiled by the device (D3DCompile) and checked here
// by glslang's HLSL front end.
#pragma once

#include <string>

#include "gfx/d3d/d3d11/D3D11FixedFunctionCode.h"
#include "gfx/d3d/d3d11/D3D11CombinerTokens.h"
#include "gfx/d3d/d3d11/D3D11TexCoordTokens.h"

namespace orrery::d3d11 {

// The fixed texts: the source name and entry point given to the compiler,
// and the four profiles (vertex and pixel, below capability level 3 and at
// level 3 and above).
inline constexpr const char* kFixedHlslSourceName = "fixed-function";
inline constexpr const char* kFixedHlslEntryPoint = "main";
inline constexpr const char* kFixedHlslVertexProfileLevel9 = "vs_4_0_level_9_3";
inline constexpr const char* kFixedHlslPixelProfileLevel9 = "ps_4_0_level_9_3";
inline constexpr const char* kFixedHlslVertexProfile = "vs_4_0";
inline constexpr const char* kFixedHlslPixelProfile = "ps_4_0";
// The compiler flag the texts are compiled with (backwards compatibility).
inline constexpr uint32_t kFixedHlslCompileFlags = 0x1000;
// D3DStripShader's flags: reflection, debug information and test blobs.
inline constexpr uint32_t kFixedHlslStripFlags = 7;
// The text of an operand source outside the four the words can name.
inline constexpr const char* kFixedHlslUnknownSource = "r0 ";
// The combiner constants B and S (D3D11CombinerTokens.h) and the sphere
// map's offset h (D3D11TexCoordTokens.h) are the token path's, so the two
// paths draw alike.

// `withFog` false (feature level 9) drops fog and uses the layout without
// the fog vector. False (nothing usable) for a key whose words are outside
// the tables.
bool WriteFixedFunctionVertexHlsl(const FixedFunctionKey& key, bool withFog, std::string* text,
                                  FixedProgramCode* code);
bool WriteFixedFunctionPixelHlsl(const FixedFunctionKey& key, bool withFog, std::string* text, FixedProgramCode* code);

// The alpha test's pass condition for function 2..7 as text comparing
// `alpha` with `reference` (null for 0, 1, 8 and anything else).
const char* FixedAlphaTestComparison(int32_t function);

}  // namespace orrery::d3d11
