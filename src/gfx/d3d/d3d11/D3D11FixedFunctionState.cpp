/*
 * Turns device state calls into the two things a draw needs: a key that selects the programs and a
 * block of four-float slots that feeds their constants. Some setters write the key, some the
 * block, and some, such as the alpha test and the stage program, both. Order matters between a
 * few: a stage program replaces the unit count and cuts the texture bits to it, a later texture
 * can raise the count again, and the coordinate sources of units without generation are settled
 * just before the draw.
 */
#include "gfx/d3d/d3d11/D3D11FixedFunctionState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/device/DeviceSentinels.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery::d3d11 {

namespace {

void Write(float slot[4], float x, float y, float z, float w) {
  slot[0] = x;
  slot[1] = y;
  slot[2] = z;
  slot[3] = w;
}

// The view's upper 3 x 3 times v (column-major).
void Rotate(const float view[16], const float v[4], float out[3]) {
  for (int32_t row = 0; row < 3; ++row) out[row] = view[row] * v[0] + view[4 + row] * v[1] + view[8 + row] * v[2];
}

}  // namespace

void FixedFunctionState::Reset() {
  ResetFixedFunctionKey(&key);
  std::memset(block, 0, sizeof(block));
  // Until SetColor says otherwise a mesh without colours is white, as the
  // current colour of the OpenGL devices starts.
  Write(block[kSlotVertexColour], 1.0f, 1.0f, 1.0f, 1.0f);
}

void FixedFunctionState::SetLightingState(bool lighting, bool separateSpecular, int32_t colorMaterialMode) {
  key.lighting = lighting ? 1 : 0;
  // Forced to 0 while lighting is off, so that a flag without effect does not make a second key
  // for the same programs.
  key.separateSpecular = lighting && separateSpecular ? 1 : 0;
  key.colorMaterialMode = colorMaterialMode;
}

void FixedFunctionState::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                     const float emissive[4], float shininess) {
  Write(block[kSlotMaterialEmission], emissive[0], emissive[1], emissive[2], 1.0f);
  Write(block[kSlotMaterialAmbient], ambient[0], ambient[1], ambient[2], 1.0f);
  // The alpha is copied as well, because the lit vertex colour takes its alpha from the diffuse
  // source.
  std::memcpy(block[kSlotMaterialDiffuse], diffuse, 4 * sizeof(float));
  // NaN clamps to 0 too.
  const float clamped = shininess > 0.0f ? std::min(shininess, 1.0f) : 0.0f;
  Write(block[kSlotMaterialSpecular], specular[0], specular[1], specular[2], clamped * kShininessScale);
}

void FixedFunctionState::SetColor(const float colour[4]) { std::memcpy(block[kSlotVertexColour], colour, 16); }

void FixedFunctionState::SetAmbientLight(const float colour[4]) { std::memcpy(block[kSlotAmbient], colour, 16); }

// Writes the block but not the light count, which TurnOffLightsFrom sets. The view is applied here
// and not kept, so a light has to be set again to follow a changed view.
bool FixedFunctionState::SetLight(int32_t index, const FixedLightDesc* light, const float view[16]) {
  if (light == nullptr || index < 0 || index >= kFixedMaxLights) return false;
  std::memcpy(block[kSlotLightColour + index], light->color, 16);
  const float* p = light->position;
  float eye[3];
  Rotate(view, p, eye);
  if (p[3] == 0.0f) {
    // A directional light's position holds the direction from the light:
    // the programs take the direction towards it.
    Write(block[kSlotLightPosition + index], -eye[0], -eye[1], -eye[2], 0.0f);
  } else {
    // A w other than 0 counts as 1: the translation is added unscaled.
    Write(block[kSlotLightPosition + index], eye[0] + view[12], eye[1] + view[13], eye[2] + view[14], 1.0f);
  }
  float* spot = block[kSlotSpotParameters + index];
  const bool hasSpot = light->spotAngle != kUnsetFloat && light->spotAngle > 0.0f && p[3] != 0.0f;
  if (hasSpot) {
    float direction[3];
    Rotate(view, light->spotDirection, direction);
    Write(block[kSlotSpotDirection + index], -direction[0], -direction[1], -direction[2], 0.0f);
    // For 90 degrees g is 1.5708, so outer is cos 0.7854 = 0.7071, inner is cos 0.3927 = 0.9239
    // and the stored scale is 1 / 0.2168 = 4.61.
    const float g = std::min(light->spotAngle, 360.0f) / kSpotAngleDivisor * 2.0f * kSpotAngleFactor;
    const float outer = std::cos(g * kSpotOuterFactor);
    const float inner = std::cos(g * kSpotInnerFactor);
    // For very small angles both cosines round to 1; the scale 1 then avoids a division by zero.
    Write(spot, outer, inner - outer != 0.0f ? 1.0f / (inner - outer) : 1.0f, light->attenuation,
          kUnlimitedRangeSquared);
  } else {
    // Written even without a spot, so that the cone of a light set at this index earlier does not
    // linger.
    Write(block[kSlotSpotDirection + index], 0.0f, 0.0f, 1.0f, 0.0f);
    Write(spot, kNoSpotCosine, 1.0f, light->attenuation, kUnlimitedRangeSquared);
  }
  return true;
}

void FixedFunctionState::TurnOffLightsFrom(int32_t first) {
  const int32_t from = std::clamp(first, 0, kFixedMaxLights);
  // This also sets how many lights are drawn: with first 3, lights 0-2 are drawn and slots 3-7
  // cleared.
  key.lightCount = from;
  for (int32_t i = from; i < kFixedMaxLights; ++i) {
    Write(block[kSlotLightColour + i], 0.0f, 0.0f, 0.0f, 0.0f);
    Write(block[kSlotLightPosition + i], 0.0f, 0.0f, 1.0f, 0.0f);
  }
}

void FixedFunctionState::SetAlphaTest(int32_t function, float reference) {
  key.alphaFunction = function;
  Write(block[kSlotAlphaReference], reference, reference, reference, reference);
}

void FixedFunctionState::SetTexCoordTransform(int32_t unit, int32_t dimension, int32_t texGenMode, bool identity,
                                              const float matrix[16]) {
  if (unit < 0 || unit >= kFixedKeyUnits) return;
  // Mode 3 is stored as 10, eye linear. Turning generation off puts the unit back on set 0 until a
  // draw settles its source.
  SetFixedCoordSource(&key, unit, texGenMode != 0 ? texGenMode + 7 : 0);
  // In this column-major matrix the last row yields w. If it is (0, 0, 0, 1), an input w of 1
  // stays 1 and a divide would change nothing.
  const bool lastRowPlain = matrix == nullptr || (matrix[3] == 0.0f && matrix[7] == 0.0f && matrix[11] == 0.0f &&
                                                  matrix[15] == 1.0f);
  const int32_t bit = 1 << unit;
  if (!identity && dimension == 2 && !lastRowPlain)
    key.projectedBits |= bit;
  else
    key.projectedBits &= ~bit;
}

void FixedFunctionState::SetPixelTexture(int32_t unit, int32_t dimension) {
  if (unit < 0 || unit >= kFixedDrawnUnits) return;
  // Units a texture brings in without a stage program modulate the
  // previous result by their texture (the OpenGL devices' default stage).
  for (int32_t i = std::max(key.unitCount, 0); i <= unit; ++i) {
    // With a count of 1 and a texture on unit 3, units 1, 2 and 3 get these words; units below the
    // count keep theirs.
    key.colorCombiners[i] = kTextureModulateColour;
    key.alphaCombiners[i] = kTextureModulateAlpha;
  }
  key.unitCount = std::max(key.unitCount, unit + 1);
  const int32_t bit = 1 << unit;
  key.cubeBits = dimension == 4 ? key.cubeBits | bit : key.cubeBits & ~bit;
  key.volumeBits = dimension == 3 ? key.volumeBits | bit : key.volumeBits & ~bit;
}

void FixedFunctionState::ApplyStages(int32_t count, const TextureCombinerStage* stages,
                                     const CombinerExtraValue* colours) {
  const int32_t units = stages == nullptr ? 0 : std::clamp(count, 0, kFixedKeyUnits);
  key.unitCount = units;
  for (int32_t i = 0; i < units; ++i) {
    key.colorCombiners[i] = stages[i].colorCombiner;
    key.alphaCombiners[i] = stages[i].alphaCombiner;
    // The programs draw eight units: later constants have no slot.
    if (i < kFixedDrawnUnits) {
      if (colours != nullptr)
        std::memcpy(block[kSlotStageConstant + i], colours[i].color, 16);
      else
        Write(block[kSlotStageConstant + i], 0.0f, 0.0f, 0.0f, 0.0f);
    }
  }
  // Two stages give mask 3. Bits left past the count would make keys differ that draw alike, and
  // would reappear on in-between units once a texture raises the count.
  const int32_t mask = units >= 31 ? -1 : (1 << units) - 1;
  key.cubeBits &= mask;
  key.volumeBits &= mask;
  key.projectedBits &= mask;
}

void FixedFunctionState::SetSourcesFromLayout(const int32_t unitChannels[kFixedDrawnUnits], bool hasColour) {
  for (int32_t unit = 0; unit < kFixedDrawnUnits; ++unit) {
    if ((FixedCoordSource(key, unit) & kSourceGenerationBit) != 0) continue;
    if (unitChannels[unit] == kChannelTexCoord0)
      SetFixedCoordSource(&key, unit, 0);
    else if (unitChannels[unit] == kChannelTexCoord1)
      SetFixedCoordSource(&key, unit, 1);
  }
  key.vertexColourMissing = hasColour ? 0 : 1;
}

void FixedFunctionState::SetRecordedSources(bool colourMissing) {
  // Generated coordinates stay generated: recorded vertices carry sets
  // for every unit, not the generation.
  for (int32_t unit = 0; unit < kFixedDrawnUnits; ++unit) {
    if ((FixedCoordSource(key, unit) & kSourceGenerationBit) == 0) SetFixedCoordSource(&key, unit, unit);
  }
  key.vertexColourMissing = colourMissing ? 1 : 0;
}

// Values only: the key's fog mode is not written here.
void FixedFunctionState::SetFog(const float colour[4], const float parameters[4]) {
  std::memcpy(block[kSlotFogColour], colour, 16);
  std::memcpy(block[kSlotFogParameters], parameters, 16);
}

}  // namespace orrery::d3d11
