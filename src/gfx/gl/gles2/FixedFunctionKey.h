// The OpenGL ES 2 device's description of the fixed-function state a draw
// runs with, its three orders, and the generator of the GLSL ES texts that
// reproduce that state. Pure functions of the key: nothing here calls GL,
// so the texts can be checked without a context.
#pragma once

#include <cstdint>
#include <string>

namespace orrery {

inline constexpr int32_t kFixedFunctionUnits = 8;

// Compared field by field through the orders below, never as raw bytes.
struct FixedFunctionKey {
  int32_t colourCombiner[kFixedFunctionUnits];
  int32_t alphaCombiner[kFixedFunctionUnits];
  uint8_t cubeUnit[kFixedFunctionUnits];
  int32_t texGenMode[kFixedFunctionUnits];
  int32_t unitCount;
  uint8_t lighting;
  uint8_t separateSpecular;
  uint8_t directionalOnly;
  int8_t lightCount;
  int8_t fogMode;
  uint8_t alphaFunc;
  uint8_t constantColour;
  uint8_t colourMaterialAmbientDiffuse;
  uint8_t colourMaterialEmission;
  uint8_t reserved;

  // Every field to its neutral value.
  static void Init(FixedFunctionKey& key);
};

// What the key is built from: the device's fixed-function state.
struct FixedFunctionStateBlock {
  bool lighting = false;
  bool separateSpecular = false;
  int32_t lightCount = 0;
  uint8_t lightTypes[8] = {1, 1, 1, 1, 1, 1, 1, 1};  // 1 = directional
  int32_t colourMaterialMode = 0;                     // 0 none, 1 emission, 2 ambient and diffuse
  bool vertexColourPresent = true;
  int32_t unitCount = 0;
  int32_t unitDimension[kFixedFunctionUnits] = {};
  int32_t unitColourCombiner[kFixedFunctionUnits] = {};
  int32_t unitAlphaCombiner[kFixedFunctionUnits] = {};
  int32_t unitTexGenMode[kFixedFunctionUnits] = {};
  int32_t alphaFunc = 0;  // compare code; 0 none
};

// Fills the key from the state (after Init). A colour-material mode other
// than 0-2 is reported and sets neither flag.
void BuildFixedFunctionKey(const FixedFunctionStateBlock& state, FixedFunctionKey& key, int32_t fogMode);

struct FixedFunctionKeyLess {
  bool operator()(const FixedFunctionKey& a, const FixedFunctionKey& b) const;
};
struct VertexKeyLess {
  bool operator()(const FixedFunctionKey& a, const FixedFunctionKey& b) const;
};
struct FragmentKeyLess {
  bool operator()(const FixedFunctionKey& a, const FixedFunctionKey& b) const;
};

// A combiner word taken apart (operation codes 0-9 as the generator uses
// them; 8 and 9 are the multiply-then-add and multiply-then-subtract forms).
struct DecodedCombiner {
  int32_t a0Source, a0Modifier;
  int32_t a1Source, a1Modifier;
  int32_t a2Source, a2Modifier;
  int32_t operation;
  int32_t scale;
};
DecodedCombiner DecodeCombinerWord(uint32_t word);

// Channel sets of a combiner statement.
inline constexpr int32_t kChannelsAll = 0;
inline constexpr int32_t kChannelsColour = 1;
inline constexpr int32_t kChannelsAlpha = 2;

std::string GenerateVertexShaderText(const FixedFunctionKey& key);
std::string GenerateFragmentShaderText(const FixedFunctionKey& key);
void WriteTextureStageCode(int32_t stage, std::string& out, bool cube, uint32_t colourWord, uint32_t alphaWord);
void WriteCombinerStatement(std::string& out, int32_t stage, uint32_t word, int32_t channels);
void WriteCombinerOperand(std::string& out, int32_t modifier, int32_t stage, int32_t channels, int32_t source);

// Whether the key's vertex text computes the eye-space position.
bool KeyNeedsEyePosition(const FixedFunctionKey& key);

}  // namespace orrery
