// The fixed-function key's order (member by member, unsigned, combiner
// words only below the unit count), its reset, its coordinate-source
// fields, and the decoding of the project's combiner words.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "gfx/d3d/d3d11/D3D11FixedFunctionKey.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery::gfx_test::d3d11_fixed_function_key_tests {
namespace {

namespace d = d3d11;

// Checks how fixed-function keys are ordered, reset, packed, clamped and read. The helper keys
// start from Base, a key just reset, and change only a few members, so the member under test
// decides the result. The order suite builds two keys per row through function pointers and
// compares them in both directions. The decode suite turns one combiner word into an operation,
// operands and a scale, or expects a refusal. The other tests set key members directly and check
// what the key's helpers make of them.
d::FixedFunctionKey Base() {
  d::FixedFunctionKey key;
  d::ResetFixedFunctionKey(&key);
  return key;
}

// expected is tested for equality, so it must be exactly -1, 0 or 1: the sign of left against
// right.
struct OrderCase {
  const char* name;
  d::FixedFunctionKey (*left)();
  d::FixedFunctionKey (*right)();
  int32_t expected;
};

d::FixedFunctionKey LightingOn() { auto k = Base(); k.lighting = 1; return k; }
d::FixedFunctionKey LightingOnManyLater() {
  // Lighting decides before every later member.
  auto k = Base();
  k.separateSpecular = 1; k.lightCount = 8; k.unitCount = 3; k.fogMode = 3;
  return k;
}
d::FixedFunctionKey TwoLights() { auto k = Base(); k.lightCount = 2; return k; }
d::FixedFunctionKey OneLightSpecular() { auto k = Base(); k.lightCount = 1; k.separateSpecular = 1; return k; }
// Unit 15's four bits are the top of the word, giving 0xC000000000000000. A signed comparison
// would see a negative number, and one of the low halves would see 0 against 0xF; both would put
// this key below LowSource.
d::FixedFunctionKey HighSource() { auto k = Base(); k.coordSources = uint64_t{0xC} << 60; return k; }
d::FixedFunctionKey LowSource() { auto k = Base(); k.coordSources = 0xF; return k; }
// Read as unsigned, -1 is 0xFFFFFFFF and sorts above 8; a signed comparison would turn the result
// round.
d::FixedFunctionKey NegativeAlpha() { auto k = Base(); k.alphaFunction = -1; return k; }
d::FixedFunctionKey AlphaEight() { auto k = Base(); k.alphaFunction = 8; return k; }
d::FixedFunctionKey OneUnitWordA() { auto k = Base(); k.unitCount = 1; k.colorCombiners[0] = 5; return k; }
d::FixedFunctionKey OneUnitWordB() { auto k = Base(); k.unitCount = 1; k.colorCombiners[0] = 6; return k; }
// The large alpha word would put this key above OneUnitWordB if alpha words came first, but colour
// word 5 against 6 has already decided.
d::FixedFunctionKey OneUnitAlphaHigh() {
  auto k = Base(); k.unitCount = 1; k.colorCombiners[0] = 5; k.alphaCombiners[0] = 0x80000000u; return k;
}
d::FixedFunctionKey LeftoverWordA() { auto k = Base(); k.unitCount = 1; k.colorCombiners[1] = 1; return k; }
// Differs from LeftoverWordA at colour word 1 and alpha word 5, both at or above the unit count of
// 1, so the two keys must compare equal.
d::FixedFunctionKey LeftoverWordB() { auto k = Base(); k.unitCount = 1; k.colorCombiners[1] = 9; k.alphaCombiners[5] = 3; return k; }
// Reset leaves vertexColourMissing at 1, so 0 here sorts below Base although fogMode 3 alone would
// sort above it.
d::FixedFunctionKey ColourPresent() { auto k = Base(); k.vertexColourMissing = 0; k.fogMode = 3; return k; }
d::FixedFunctionKey MaterialTwo() { auto k = Base(); k.colorMaterialMode = 2; return k; }
d::FixedFunctionKey FogLinear() { auto k = Base(); k.fogMode = 1; return k; }
d::FixedFunctionKey CubeOne() { auto k = Base(); k.cubeBits = 1; return k; }
d::FixedFunctionKey VolumeMany() { auto k = Base(); k.volumeBits = 0xFF; k.projectedBits = 0xFF; return k; }
d::FixedFunctionKey UnitsBeforeSources() { auto k = Base(); k.unitCount = 1; return k; }
d::FixedFunctionKey SourcesAll() { auto k = Base(); k.coordSources = ~uint64_t{0}; return k; }

class KeyOrder : public ::testing::TestWithParam<OrderCase> {};

// The swapped comparison must give the negated result, and the less-than functor must be true just
// when the result is negative. An ordered container relies on this: equal keys must be less in
// neither direction.
TEST_P(KeyOrder, FirstDifferingMemberDecides) {
  const OrderCase& c = GetParam();
  EXPECT_EQ(d::CompareFixedFunctionKeys(c.left(), c.right()), c.expected);
  EXPECT_EQ(d::CompareFixedFunctionKeys(c.right(), c.left()), -c.expected);
  EXPECT_EQ(d::FixedFunctionKeyLess{}(c.left(), c.right()), c.expected < 0);
}

const OrderCase kOrderCases[] = {
    {"ResetKeysAreEqual", &Base, &Base, 0},
    {"LightingOnIsAboveOff", &LightingOn, &Base, 1},
    {"LightingDecidesBeforeLaterMembers", &LightingOnManyLater, &LightingOn, -1},
    {"SeparateSpecularBeforeLightCount", &OneLightSpecular, &TwoLights, 1},
    {"SourcesAreOneSixtyFourBitNumber", &HighSource, &LowSource, 1},
    {"AlphaFunctionComparedUnsigned", &NegativeAlpha, &AlphaEight, 1},
    {"ColourWordOfAUnitInUse", &OneUnitWordA, &OneUnitWordB, -1},
    {"ColourWordBeforeAlphaWord", &OneUnitAlphaHigh, &OneUnitWordB, -1},
    {"WordsBeyondTheUnitCountIgnored", &LeftoverWordA, &LeftoverWordB, 0},
    {"VertexColourBeforeFog", &ColourPresent, &Base, -1},
    {"ColourMaterialBeforeFog", &MaterialTwo, &FogLinear, 1},
    {"CubeBitsBeforeVolumeBits", &CubeOne, &VolumeMany, 1},
    {"UnitCountBeforeSources", &UnitsBeforeSources, &SourcesAll, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, KeyOrder, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(FixedFunctionKey, ResetZeroesEverythingAndMarksVertexColourMissing) {
  d::FixedFunctionKey key;
  key.lighting = 1; key.lightCount = 5; key.unitCount = 9; key.coordSources = 77; key.colorCombiners[3] = 4;
  key.fogMode = -1; key.alphaFunction = 4;
  d::ResetFixedFunctionKey(&key);
  d::FixedFunctionKey zero;
  zero.vertexColourMissing = 1;
  zero.unitCount = 16;  // compare the combiner words too
  // The counts are compared themselves, so both sides need the same 16. With a count of 0, a
  // leftover 4 in colour word 3 would go unseen.
  key.unitCount = 16;
  EXPECT_EQ(d::CompareFixedFunctionKeys(key, zero), 0);
  EXPECT_EQ(key.vertexColourMissing, 1);
}

TEST(FixedFunctionKey, CoordinateSourceChangesOnlyItsUnit) {
  d::FixedFunctionKey key = Base();
  key.coordSources = 0x1111111111111111ull;
  // Each unit owns four bits, starting at four times its number: unit 15 becomes the leading C,
  // unit 3 the 9 in bits 12 to 15, and the other digits stay 1. Units 16 and -1 must change
  // nothing; shifting a 64-bit value by 64 or by a negative count is undefined in C++.
  d::SetFixedCoordSource(&key, 15, 12);
  d::SetFixedCoordSource(&key, 3, 9);
  d::SetFixedCoordSource(&key, 16, 5);
  d::SetFixedCoordSource(&key, -1, 5);
  EXPECT_EQ(key.coordSources, 0xC111111111119111ull);
  EXPECT_EQ(d::FixedCoordSource(key, 3), 9);
  EXPECT_EQ(d::FixedCoordSource(key, 15), 12);
  EXPECT_EQ(d::FixedCoordSource(key, 16), 0);
}

TEST(FixedFunctionKey, DrawnUnitsAndFogModeAreClamped) {
  // A key may count more units than are drawn: 12 gives 8, while 3 passes through. A fog mode of
  // -1 or 4 becomes 0, not the nearest mode.
  d::FixedFunctionKey key = Base();
  key.unitCount = 12;
  EXPECT_EQ(d::DrawnUnitCount(key), 8);
  key.unitCount = 3;
  EXPECT_EQ(d::DrawnUnitCount(key), 3);
  EXPECT_EQ(d::KeyFogMode(-1), 0);
  EXPECT_EQ(d::KeyFogMode(0), 0);
  EXPECT_EQ(d::KeyFogMode(2), 2);
  EXPECT_EQ(d::KeyFogMode(4), 0);
}

TEST(FixedFunctionKey, TextureMatricesOfEightUnitsStayInsideTheirBuffers) {
  // Units 4 to 7 follow the fog vector on the token path; every matrix
  // ends inside the buffer and none overlaps the fog vector.
  for (int32_t unit = 0; unit < d::kFixedDrawnUnits; ++unit) {
    const int32_t withFog = d::VsTextureMatrixVector(unit, true);
    // A matrix takes four vectors, first to first + 3. Unit 3 fills 58 to 61, the fog vector is
    // 62, and unit 4 starts at 63; without fog, unit 4 moves down to 62.
    EXPECT_TRUE(withFog + 3 < d::kVsFog || withFog > d::kVsFog) << unit;
    EXPECT_LE(withFog + 4, d::kVsVectorsWithFog) << unit;
    EXPECT_LE(d::VsTextureMatrixVector(unit, false) + 4, d::kVsVectorsWithoutFog) << unit;
  }
  EXPECT_EQ(d::VsTextureMatrixVector(3, true), 58);
  EXPECT_EQ(d::VsTextureMatrixVector(4, true), 63);
  EXPECT_EQ(d::VsTextureMatrixVector(4, false), 62);
  EXPECT_EQ(d::kVsVectorsWithFog * 16, 1264);
  EXPECT_EQ(d::kPsVectorsWithFog * 16, 160);
}

// A source comes from the operand's low two bits and its flags from the next two: 0x0B gives
// source 3, flags 2. The zeros in refused rows are not compared.
struct DecodeCase {
  const char* name;
  uint32_t word;
  bool decodes;
  int32_t operation, aSource, aFlags, bSource, bFlags, cSource, cFlags, scale;
};

class CombinerDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CombinerDecode, FieldsFollowTheProjectsEncoding) {
  const DecodeCase& c = GetParam();
  d::FixedCombiner out;
  ASSERT_EQ(d::DecodeFixedCombiner(c.word, &out), c.decodes);
  if (!c.decodes) return;
  EXPECT_EQ(out.operation, c.operation);
  EXPECT_EQ(out.a.source, c.aSource);
  EXPECT_EQ(out.a.flags, c.aFlags);
  EXPECT_EQ(out.b.source, c.bSource);
  EXPECT_EQ(out.b.flags, c.bFlags);
  EXPECT_EQ(out.c.source, c.cSource);
  EXPECT_EQ(out.c.flags, c.cFlags);
  EXPECT_EQ(out.scale, c.scale);
}

// Scale 0 decodes as 1, while 3 and 8 are refused. Plain interpolate gets source 2 with flag 1 as
// its third operand, whereas the marked operations carry that operand in the operation byte
// itself.
const DecodeCase kDecodeCases[] = {
    {"DefaultColourTakesTheTexture", kDefaultColorCombiner, true, d::kFixedOpReplace, 1, 0, 0, 0, 0, 0, 1},
    {"DefaultAlphaTakesTheTexturesAlpha", kDefaultAlphaCombiner, true, d::kFixedOpReplace, 1, 1, 0, 1, 0, 0, 1},
    {"ReplaceScaleZeroIsOne", MakeCombinerWord(0, kCombinerPrimary, kCombinerReplace, 0), true, d::kFixedOpReplace, 3, 0, 0, 0, 0, 0, 1},
    {"OneMinusAlphaOperands", MakeCombinerWord(2, kCombinerConstant | 0x0C, kCombinerAdd, kCombinerTexture | 0x08), true,
     d::kFixedOpAdd, 2, 3, 1, 2, 0, 0, 2},
    {"InterpolateByConstantAlpha", MakeCombinerWord(1, 1, kCombinerInterpolate, 0), true, d::kFixedOpBlend, 1, 0, 0, 0, 2, 1, 1},
    {"Dot3RgbaScaleFour", MakeCombinerWord(4, 1, kCombinerDot3Rgba, 3), true, d::kFixedOpDot3Rgba, 1, 0, 3, 0, 0, 0, 4},
    {"InterpolateByMiddleOperand", MakeCombinerWord(1, 1, kCombinerInterpolateMark | kCombinerPrimary, 0), true, d::kFixedOpBlend,
     1, 0, 0, 0, 3, 1, 1},
    {"MultiplyAdd", MakeCombinerWord(1, 1, kCombinerMultiplyAddMark | kCombinerConstant, 0), true, d::kFixedOpMultiplyAdd, 1, 0,
     0, 0, 2, 0, 1},
    {"MultiplyAddSignedOneMinus", MakeCombinerWord(1, 1, kCombinerMultiplyAddSignedMark | 0x0B, 0), true,
     d::kFixedOpMultiplyAddSigned, 1, 0, 0, 0, 3, 2, 1},
    {"MultiplySubtract", MakeCombinerWord(2, 1, kCombinerMultiplySubtractMark | kCombinerTexture, 2), true,
     d::kFixedOpMultiplySubtract, 1, 0, 2, 0, 1, 0, 2},
    {"OperationEightRefused", MakeCombinerWord(1, 1, 8, 0), false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"OperationSeventyRefused", MakeCombinerWord(1, 1, 0x70, 0), false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"MiddleOperandHighBitRefused", MakeCombinerWord(1, 1, 0x90, 0), false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"ScaleThreeRefused", MakeCombinerWord(3, 1, 1, 0), false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"ScaleEightRefused", MakeCombinerWord(8, 1, 1, 0), false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"OperandHighBitsRefused", MakeCombinerWord(1, 0x31, 1, 0), false, 0, 0, 0, 0, 0, 0, 0, 0},
    {"LastOperandHighBitsRefused", MakeCombinerWord(1, 1, 1, 0xF0), false, 0, 0, 0, 0, 0, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, CombinerDecode, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(FixedFunctionKey, UndecodableWordsOnlyMatterBelowTheDrawnUnits) {
  d::FixedFunctionKey key = Base();
  key.unitCount = 12;
  for (int32_t i = 0; i < 16; ++i) {
    key.colorCombiners[i] = kDefaultColorCombiner;
    key.alphaCombiners[i] = kDefaultAlphaCombiner;
  }
  // Unit 9 lies within the count of 12 but above the eight drawn units, so its bad word is
  // ignored. Unit 7 is the last drawn one, and its bad alpha word makes the whole key fail.
  key.colorCombiners[9] = 0xFFFFFFFFu;
  EXPECT_TRUE(d::FixedKeyCombinersDecode(key));
  key.alphaCombiners[7] = 0xFFFFFFFFu;
  EXPECT_FALSE(d::FixedKeyCombinersDecode(key));
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fixed_function_key_tests
