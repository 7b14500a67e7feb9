// The fragment library of the Direct3D 9 device's generated vertex
// shaders, and the choice of fragments for a fixed-function key: position
// and fog, normals, lighting by light type (with and without specular),
// the material by colour-material mode, texture-coordinate sources and
// their transforms. The constant registers the fragments read are fixed
// here; the device writes them before each draw. Plain code.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d9/D3D9ShaderLinker.h"

namespace orrery::d3d9 {

// Constant registers of the generated shaders.
inline constexpr int32_t kGenModelViewProjection = 0;  // c0-c3, rows
inline constexpr int32_t kGenModelView = 4;            // c4-c7, rows
inline constexpr int32_t kGenNormalMatrix = 8;         // c8-c10, rows
// c12 + 4 x unit + j: row j of the unit's texture matrix (the linker's
// per-unit constants).
inline constexpr int32_t kGenTextureMatrices = 12;
inline constexpr int32_t kGenGlobalAmbient = 44;     // rgb, a 0
inline constexpr int32_t kGenMaterialAmbient = 45;
inline constexpr int32_t kGenMaterialDiffuse = 46;
inline constexpr int32_t kGenMaterialSpecular = 47;
inline constexpr int32_t kGenMaterialEmissive = 48;
// (specular power, weight of the linear, exponential and squared
// exponential fog factors): the fog mode as weights, since the key does
// not hold it.
inline constexpr int32_t kGenPowerAndFogWeights = 49;
// (-1 / (end - start), end / (end - start), density x log2 e,
// density x sqrt(log2 e)).
inline constexpr int32_t kGenFogFactors = 50;
inline constexpr int32_t kGenNumbers = 51;  // (0, 1, 0, 0)
// Lights: five registers each, grouped by type (directional lights first,
// then point lights, then spot lights): colour; view-space position (w 1);
// the direction towards a directional light, or a spot light's axis (from
// the light), normalised; attenuation (1, 0, quadratic, 0); spot cone
// (cosine of half the outer cone, 1 / (cosine of half the inner cone -
// that), 0, 0). The integer registers i0, i1, i2 hold (count, first
// register, 5, 0) of each group for the loops.
inline constexpr int32_t kGenLights = 52;
inline constexpr int32_t kGenRegistersPerLight = 5;
inline constexpr int32_t kGenConstantCount = kGenLights + 8 * kGenRegistersPerLight;  // 92

// The light-type bits of the key: the engine's light types (spot 0,
// directional 1, point 2) as bits.
inline constexpr uint32_t kGenSpotBit = 1u << 0;
inline constexpr uint32_t kGenDirectionalBit = 1u << 1;
inline constexpr uint32_t kGenPointBit = 1u << 2;

// The library (its texts are this device's own).
const D3D9FragmentLibrary& GeneratedVertexFragments();

// The fragment list of a key (false when it cannot be made).
bool ChooseVertexFragments(uint64_t key, D3D9FragmentList& list);

// The linked text of a key.
D3D9LinkedShader LinkVertexShaderForKey(uint64_t key);

}  // namespace orrery::d3d9
