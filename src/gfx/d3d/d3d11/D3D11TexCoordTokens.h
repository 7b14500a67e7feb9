// Texture-coordinate generation in the Direct3D 11 device's generated
// vertex programs, written with the token builder: the view vector and
// the reflection that sphere-map and cube-reflection coordinates read, and
// the sphere-map coordinates themselves.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"

namespace orrery::d3d11 {

// The sphere-map offset h: coordinates are R.xy / m + h, m = 2 |R + (0, 0, 1)|.
inline constexpr float kSphereMapOffset = 0.5f;

// dest.xyz = normalise(-eye position).
void EmitViewVector(ShaderTokenBuilder& builder, uint32_t eyePosition, uint32_t dest);
// dest.xyz = 2 (N . V) N - V for the unit normal and view vector; `temp`.x
// is used.
void EmitReflection(ShaderTokenBuilder& builder, uint32_t normal, uint32_t view, uint32_t dest, uint32_t temp);
// dest.xy = R.xy / m + h and dest.z = m = 2 |R + (0, 0, 1)|, dest.w =
// R.x^2 + R.y^2, from the reflection in temp `reflection`.
void EmitSphereMapCoordinates(ShaderTokenBuilder& builder, uint32_t reflection, uint32_t dest);

}  // namespace orrery::d3d11
