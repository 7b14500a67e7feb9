// A table of fixed-function keys that together cover every feature of the
// emulation (no light to eight with specular and colour materials, the
// constant vertex colour, each fog mode, every coordinate source and
// generation with cube, volume and projected units, twelve stages, every
// combiner operation at every scale with alpha, one-minus and constant
// operands, every alpha function), shared by the tests of both generators.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d11/D3D11FixedFunctionKey.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery::gfx_test::fixed_function_key_table {

namespace d = d3d11;

// Each builder below starts from this reset key and changes just the fields its case is about, so
// whatever ResetFixedFunctionKey sets still holds for the others.
inline d::FixedFunctionKey Base() {
  d::FixedFunctionKey key;
  d::ResetFixedFunctionKey(&key);
  return key;
}
// Sets up one texture unit. The two combiner words go straight into the arrays with no range
// check, so `unit` must be a valid index there; the coordinate source goes through
// SetFixedCoordSource.
inline void Unit(d::FixedFunctionKey* key, int32_t unit, uint32_t colour, uint32_t alpha, int32_t source = 0) {
  // The count grows but never shrinks, so units may be set in any order: unit 5 and then unit 2
  // leaves it at 6. A unit skipped below the highest is still counted, with the words Base gave
  // it.
  if (key->unitCount < unit + 1) key->unitCount = unit + 1;
  key->colorCombiners[unit] = colour;
  key->alphaCombiners[unit] = alpha;
  d::SetFixedCoordSource(key, unit, source);
}

// `make` takes no arguments, which is why Operations and AlphaTest are listed through small
// wrappers. A key is built when `make` is called, not when the table is.
struct KeyCase {
  const char* name;
  d::FixedFunctionKey (*make)();
};

inline d::FixedFunctionKey Unlit() { return Base(); }
inline d::FixedFunctionKey VertexColoured() { auto k = Base(); k.vertexColourMissing = 0; return k; }
inline d::FixedFunctionKey OneLight() { auto k = Base(); k.lighting = 1; k.lightCount = 1; return k; }
// Mode 2 with vertexColourMissing cleared; ConstantColourMaterialSpecular uses the same mode but
// leaves that field as Base set it.
inline d::FixedFunctionKey EightLightsSpecular() {
  auto k = Base(); k.lighting = 1; k.lightCount = 8; k.separateSpecular = 1; k.vertexColourMissing = 0; k.colorMaterialMode = 2;
  return k;
}
inline d::FixedFunctionKey EmissionMaterial() { auto k = Base(); k.lighting = 1; k.lightCount = 2; k.colorMaterialMode = 1; return k; }
inline d::FixedFunctionKey FogLinear() { auto k = Base(); k.fogMode = 1; return k; }
inline d::FixedFunctionKey FogExp() { auto k = Base(); k.fogMode = 2; k.lighting = 1; k.lightCount = 1; return k; }
inline d::FixedFunctionKey FogExp2() { auto k = Base(); k.fogMode = 3; Unit(&k, 0, kDefaultColorCombiner, kDefaultAlphaCombiner); return k; }
inline d::FixedFunctionKey EveryGeneration() {
  auto k = Base();
  // Units 0 to 4 take sources 8 to 12, the five generation modes; the three units after them use
  // sources below 8, which are plain coordinate sets.
  for (int32_t u = 0; u < 5; ++u) Unit(&k, u, kDefaultColorCombiner, kDefaultAlphaCombiner, 8 + u);
  Unit(&k, 5, kDefaultColorCombiner, kDefaultAlphaCombiner, 1);
  Unit(&k, 6, kDefaultColorCombiner, kDefaultAlphaCombiner, 6);
  Unit(&k, 7, kDefaultColorCombiner, kDefaultAlphaCombiner, 0);
  // One bit per unit: 0x18 is bits 3 and 4, the units with sources 11 and 12. Below, 0x20 marks
  // unit 5 as projected and 0x40 marks unit 6 as volume, so no unit has two of these marks.
  k.cubeBits = 0x18;
  k.projectedBits = 0x20;
  k.volumeBits = 0x40;
  k.fogMode = 1;
  return k;
}
inline d::FixedFunctionKey TwelveStages() {
  auto k = Base();
  // Indices reach 11, so unitCount ends at 12 and the combiner arrays need at least twelve
  // entries. No other case here goes past eight units.
  for (int32_t u = 0; u < 12; ++u) Unit(&k, u, MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, kCombinerPrevious),
                                         kDefaultAlphaCombiner);
  return k;
}
// Every operation at each scale, with alpha, one-minus and constant operands.
inline d::FixedFunctionKey Operations(int32_t first) {
  auto k = Base();
  // Entries 0 to 7 are plain operation codes; the last three carry a further operand inside the
  // operation word itself.
  const int32_t operations[11] = {0, 1, 2, 3, 4, 5, 6, 7, kCombinerMultiplyAddMark | kCombinerConstant,
                                  kCombinerMultiplySubtractMark | (kCombinerTexture | kCombinerAlphaBit),
                                  kCombinerMultiplyAddSignedMark | (kCombinerPrimary | kCombinerOneMinusBit)};
  const int32_t scales[3] = {1, 2, 4};
  for (int32_t u = 0; u < 8; ++u) {
    // Eight consecutive entries starting at `first`, wrapping after the eleventh: with first = 8,
    // unit 2 takes entry 10 and unit 3 takes entry 0.
    const int32_t index = (first + u) % 11;
    const int32_t op = index == 5 && u % 2 == 0 ? (kCombinerInterpolateMark | kCombinerTexture) : operations[index];
    // Odd units read the texture's alpha, units 0, 3 and 6 take the constant instead of the
    // previous result, and units 1 and 5 invert the previous result. The alpha word's operation
    // lies three entries further on, so the two words of a unit differ: colour entry 9 goes with
    // alpha entry 1.
    Unit(&k, u, MakeCombinerWord(scales[u % 3], kCombinerTexture | (u % 2 ? kCombinerAlphaBit : 0), op,
                                 (u % 3 == 0 ? kCombinerConstant : kCombinerPrevious) | (u % 4 == 1 ? kCombinerOneMinusBit : 0)),
         MakeCombinerWord(1, kCombinerConstant | kCombinerAlphaBit, operations[(index + 3) % 11], kCombinerPrimary), 0);
  }
  return k;
}
inline d::FixedFunctionKey OperationsA() { return Operations(0); }
// Starting at 8 gives colour entries 8, 9, 10 and then 0 to 4. With OperationsA's 0 to 7, the pair
// covers all eleven.
inline d::FixedFunctionKey OperationsB() { return Operations(8); }
// Colour and alpha words are identical, scale 2 included, and the alpha word's operands have no
// alpha bit.
inline d::FixedFunctionKey EqualWords() {
  auto k = Base();
  Unit(&k, 0, MakeCombinerWord(2, kCombinerTexture, kCombinerModulate, kCombinerPrimary),
       MakeCombinerWord(2, kCombinerTexture, kCombinerModulate, kCombinerPrimary));
  return k;
}
// Unit 0 is set up as well, so the key has a combiner stage along with the alpha test.
inline d::FixedFunctionKey AlphaTest(int32_t function) {
  auto k = Base();
  Unit(&k, 0, kDefaultColorCombiner, kDefaultAlphaCombiner);
  k.alphaFunction = function;
  return k;
}
// The codes from 1 to 8 follow the order of Direct3D's comparison functions.
inline d::FixedFunctionKey AlphaNever() { return AlphaTest(1); }
inline d::FixedFunctionKey AlphaLess() { return AlphaTest(2); }
inline d::FixedFunctionKey AlphaEqual() { return AlphaTest(3); }
inline d::FixedFunctionKey AlphaLessEqual() { return AlphaTest(4); }
inline d::FixedFunctionKey AlphaGreater() { return AlphaTest(5); }
inline d::FixedFunctionKey AlphaNotEqual() { return AlphaTest(6); }
inline d::FixedFunctionKey AlphaGreaterEqual() { return AlphaTest(7); }
inline d::FixedFunctionKey AlphaAlways() { return AlphaTest(8); }

// The constant colour as the ambient and diffuse source, three lights
// with specular.
inline d::FixedFunctionKey ConstantColourMaterialSpecular() {
  auto k = Base(); k.lighting = 1; k.lightCount = 3; k.separateSpecular = 1; k.colorMaterialMode = 2;
  return k;
}
// Every output register in use: colour, specular, eight coordinates, fog.
inline d::FixedFunctionKey EightUnitsSpecularFog() {
  auto k = Base(); k.lighting = 1; k.lightCount = 1; k.separateSpecular = 1; k.fogMode = 2; k.vertexColourMissing = 0;
  // Eight units draw on just two coordinate sources: even units use 0, odd units use 1.
  for (int32_t u = 0; u < 8; ++u) Unit(&k, u, kDefaultColorCombiner, kDefaultAlphaCombiner, u % 2);
  return k;
}
inline d::FixedFunctionKey ProjectedUnits() {
  auto k = Base();
  Unit(&k, 0, kDefaultColorCombiner, kDefaultAlphaCombiner, 0);
  Unit(&k, 1, MakeCombinerWord(1, kCombinerTexture, kCombinerAdd, kCombinerPrevious), kDefaultAlphaCombiner, 1);
  // Bits 0 and 1, so both units are projected, each from its own coordinate source.
  k.projectedBits = 3;
  return k;
}

// A generation code beyond the five modes (SetTexCoordTransform's mode 6
// and above) on the only unit: read as the first coordinate set.
inline d::FixedFunctionKey UnknownGenerationCode() {
  auto k = Base();
  // Generation codes start at 8 and the last of the five modes is 12, so 13 and 15 both lie past
  // the end.
  Unit(&k, 0, kDefaultColorCombiner, kDefaultAlphaCombiner, 13);
  Unit(&k, 1, kDefaultColorCombiner, kDefaultAlphaCombiner, 15);
  return k;
}

// A new builder must be added here to reach code that walks the table. The names are separate
// strings and may differ from the function's, as FogExp2 is listed as FogSquaredTextured.
inline const KeyCase kKeys[] = {
    {"UnknownGenerationCodeReadsTheFirstSet", &UnknownGenerationCode},
    {"ConstantColourMaterialSpecular", &ConstantColourMaterialSpecular},
    {"EightUnitsSpecularFog", &EightUnitsSpecularFog},
    {"ProjectedUnits", &ProjectedUnits},
    {"Unlit", &Unlit},
    {"VertexColoured", &VertexColoured},
    {"OneLight", &OneLight},
    {"EightLightsSpecularAmbientDiffuseMaterial", &EightLightsSpecular},
    {"EmissionMaterial", &EmissionMaterial},
    {"FogLinear", &FogLinear},
    {"FogExponentialLit", &FogExp},
    {"FogSquaredTextured", &FogExp2},
    {"EveryGenerationCubeVolumeProjected", &EveryGeneration},
    {"TwelveStagesDrawEight", &TwelveStages},
    {"OperationsFromReplace", &OperationsA},
    {"OperationsFromMultiplyAdd", &OperationsB},
    {"EqualWords", &EqualWords},
    {"AlphaNever", &AlphaNever},
    {"AlphaLess", &AlphaLess},
    {"AlphaEqual", &AlphaEqual},
    {"AlphaLessEqual", &AlphaLessEqual},
    {"AlphaGreater", &AlphaGreater},
    {"AlphaNotEqual", &AlphaNotEqual},
    {"AlphaGreaterEqual", &AlphaGreaterEqual},
    {"AlphaAlways", &AlphaAlways},
};

}  // namespace orrery::gfx_test::fixed_function_key_table
