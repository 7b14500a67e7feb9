// The per-light part of the Direct3D 11 device's generated vertex
// programs, written with the token builder: one light's diffuse term
// (direction or position, spot cone, attenuation and range) added to the
// colour being summed. The light's vectors are read from constant buffer
// 0: colour c10 + i, position (w 0 for a direction) c18 + i, spot and
// attenuation parameters c26 + i (x the cone's cosine offset, y its scale,
// z the quadratic attenuation, w the range squared), spot direction
// c34 + i.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"

namespace orrery::d3d11 {

inline constexpr uint32_t kLightColourVector = 10;
inline constexpr uint32_t kLightPositionVector = 18;
inline constexpr uint32_t kLightSpotVector = 26;
inline constexpr uint32_t kLightDirectionVector = 34;
inline constexpr uint32_t kMostGeneratedLights = 8;

// Where the term reads and writes: the eye-space position and unit normal
// (temporaries, xyz), the colour sum (temporary, xyz added to), the
// diffuse source (an input or a constant-buffer vector), and the first of
// the three temporaries the term uses.
struct LightTermRegisters {
  uint32_t eyePosition = 0;
  uint32_t eyeNormal = 1;
  uint32_t colour = 2;
  uint32_t diffuseType = kOperandConstantBuffer;
  uint32_t diffuse = 42;
  uint32_t scratch = 3;
};

// colour.xyz += saturate(max(N . L, 0) x diffuse x C x attenuation), with
// L = P.xyz - position x P.w normalised, spot = saturate((max(L . D, 0) -
// S.x) x S.y), attenuation = spot / (S.z x |L|^2 + 1), and 0 where P.w is
// not 0 and |L|^2 is above S.w. False (nothing written) for a light index
// of 8 or more.
bool EmitLightDiffuseTerm(ShaderTokenBuilder& builder, uint32_t light, const LightTermRegisters& registers);

}  // namespace orrery::d3d11
