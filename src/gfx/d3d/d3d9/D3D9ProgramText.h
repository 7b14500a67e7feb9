// What the Direct3D 9 device reads from shader-assembly texts (content):
// the kind of a vertex program, the registers its declarations and
// constant definitions name, and the two patchers that give shader-model-3
// programs their fog variants (Direct3D 9 does not fog model-3 programs
// itself). Plain code; every scan stays within the text and costs a small
// multiple of its length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orrery::d3d9 {

// The version lines the device tells programs apart by.
inline constexpr std::string_view kVertexModel3Prefix = "vs_3_0";
inline constexpr std::string_view kVertexModel1Prefix = "vs_1_1";
inline constexpr std::string_view kPixelModel3Prefix = "ps_3_0";
inline constexpr std::string_view kPixelModel1Prefix = "ps_1_1";

// Vertex program kinds: 1 the first model, 2 other pre-model-3 text, 3
// model 3; 0 a model-3 text on a device below shader level 30 (no program).
int32_t D3D9VertexProgramKind(std::string_view text, int32_t shaderLevel);

// The highest number of a register of the letter ('o' outputs, 'v' inputs)
// that a declaration ("dcl_<usage> <letter><number>") names; -1 when none
// does. Numbers too long to be registers count as huge.
int32_t HighestDeclaredRegister(std::string_view text, char letter);
// The highest constant register a "def c<number>" defines; -1 when none.
int32_t HighestDefinedConstant(std::string_view text);

// The fog constants of the patched pixel programs: the fog colour at c and
// (density x K1, density x K2, -t, t x end) at c + 1, t = 1 / (end - start)
// for linear fog when |end - start| exceeds the epsilon, else 0.
inline constexpr float kFogExponentialFactor = 1.44269504f;         // K1: log2(e), for exp2
inline constexpr float kFogSquaredExponentialFactor = 1.20112240f;  // K2: sqrt(log2(e))
inline constexpr float kFogRangeEpsilon = 1.0e-5f;
void D3D9FogConstants(int32_t mode, const float colour[4], float start, float end, float density, float out[8]);

// The highest output or input register a fog variant may find declared
// already, and the register the variants use.
inline constexpr int32_t kFogHighestFreeRegister = 8;
inline constexpr int32_t kFogRegister = 9;
// Float constant registers of pixel shader 3.0.
inline constexpr int32_t kPixelModel3Constants = 224;

// The fog variant of a model-3 vertex program: an output o9 declared after
// the first line and the position output's line copied onto o9. False (out
// untouched) when the text is not model 3, declares an output above 8, has
// no line break or no position line.
bool PatchVertexFogVariant(std::string_view text, std::string& out);
// The fog variant of a model-3 pixel program for fog mode 1-3, with the fog
// constants at c and c + 1: input v9 declared after the first line, the
// colour output moved to r30, and the fog lines appended. False when the
// text is not model 3, declares an input above 8, has no line break, the
// mode is not 1-3 or c + 1 lies beyond the profile's constants.
bool PatchPixelFogVariant(std::string_view text, int32_t mode, int32_t firstFreeConstant, std::string& out);

}  // namespace orrery::d3d9
