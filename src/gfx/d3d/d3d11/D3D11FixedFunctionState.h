// The fixed-function state of the Direct3D 11 device as plain code: the
// key and the constant block its setters write (lights in eye space,
// material, colours, coordinate sources and their projected bits, the
// stage program's words and constants), so that the device's operations
// are thin and the arithmetic is tested without Direct3D.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d11/D3D11FixedFunctionKey.h"
#include "render/device/RenderDeviceTypes.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery::d3d11 {

// The words of a unit a texture brings in without a stage program: its
// texture times the previous result, for colour and for alpha.
inline constexpr uint32_t kTextureModulateColour =
    MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, kCombinerPrevious);
inline constexpr uint32_t kTextureModulateAlpha = MakeCombinerWord(
    1, kCombinerTexture | kCombinerAlphaBit, kCombinerModulate, kCombinerPrevious | kCombinerAlphaBit);

struct FixedFunctionState {
  FixedFunctionKey key;
  float block[kFixedBlockSlots][4];

  FixedFunctionState() { Reset(); }
  // The key reset (vertex colour missing) and a zero block but for a
  // white constant vertex colour.
  void Reset();

  void SetLightingState(bool lighting, bool separateSpecular, int32_t colorMaterialMode);
  // Slots 110-113; the shininess clamped to 0..1 times kShininessScale.
  void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4],
                   float shininess);
  void SetColor(const float colour[4]);
  void SetAmbientLight(const float colour[4]);
  // Slots of light `index` from the light and the view matrix (column
  // major): a position (w 1) or the negated direction (w 0) in eye space,
  // directions without translation. False (nothing written) for an index
  // outside 0..7 or no light.
  bool SetLight(int32_t index, const FixedLightDesc* light, const float view[16]);
  // Light count min(first, 8); colours 0 and positions (0, 0, 1, 0) from there up.
  void TurnOffLightsFrom(int32_t first);
  // Slot 115 and the key's function.
  void SetAlphaTest(int32_t function, float reference);
  // The unit's source (mode + 7, mode 0 as set 0) and projected bit: set
  // only when not identity, the dimension is 2 and the last row (elements
  // 3, 7, 11, 15) is not (0, 0, 0, 1). Units outside 0..15 are ignored.
  void SetTexCoordTransform(int32_t unit, int32_t dimension, int32_t texGenMode, bool identity,
                            const float matrix[16]);
  // A pixel-stage texture on a unit below 8: the unit count raised to
  // unit + 1 (units it brings in modulate by their texture), cube
  // (dimension 4) and volume (dimension 3) bits.
  void SetPixelTexture(int32_t unit, int32_t dimension);
  // A stage program applied: unit count min(count, 16), each stage's words,
  // the constants of the first eight stages into slots 102-109 (`colours`
  // may be null: zero), the unit bits masked to the stage count.
  void ApplyStages(int32_t count, const TextureCombinerStage* stages, const CombinerExtraValue* colours);
  // Before a draw of a mesh: units below 8 without generation read set 0
  // (channel code kChannelTexCoord0) or set 1 (kChannelTexCoord1) as
  // `unitChannels` says (other codes leave them); vertex colour missing
  // as the layout says.
  void SetSourcesFromLayout(const int32_t unitChannels[kFixedDrawnUnits], bool hasColour);
  // Before a draw of recorded primitives: unit i without generation reads set i.
  void SetRecordedSources(bool colourMissing);
  // The fog slots 116 and 117.
  void SetFog(const float colour[4], const float parameters[4]);
};

}  // namespace orrery::d3d11
