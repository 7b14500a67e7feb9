// Fog in the Direct3D 11 device's generated programs, written with the
// token builder: the vertex program's fog factor from the eye distance and
// the fog vector (element 62 of its constant buffer 0, the second vector
// of ComputeFogConstants: the mode's exponent constant times the density,
// the density times K2, minus the linear scale, the end times the scale),
// and the pixel program's blend toward the fog colour (element 9 of its
// buffer) by the interpolated factor.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"

namespace orrery::d3d11 {

inline constexpr uint32_t kVertexFogVector = 62;
inline constexpr uint32_t kPixelFogColourVector = 9;

// o<output>.x = the factor of fog mode 1 (linear: saturate(d x c62.z +
// c62.w)), 2 (exponential: 2^-(d x c62.x)) or 3 (squared exponential:
// 2^-(d x c62.x)^2), d the length of the eye position in temp
// `eyePosition`; `temp`.x is used. Mode 0 writes nothing; false (nothing
// written) for any other mode.
bool EmitVertexFog(ShaderTokenBuilder& builder, int32_t mode, uint32_t eyePosition, uint32_t output, uint32_t temp);

// The same factor from a distance already in `distance`.x (the fixed-function
// programs take the eye-space depth |z|, as the OpenGL devices' fog
// coordinate); `distance`.x is overwritten.
bool EmitVertexFogFromDistance(ShaderTokenBuilder& builder, int32_t mode, uint32_t distance, uint32_t output);

// r0.xyz = (r0.xyz - c9.xyz) x v<input>.x + c9.xyz.
void EmitPixelFog(ShaderTokenBuilder& builder, uint32_t input);

}  // namespace orrery::d3d11
