// The fixed-function setters of the Direct3D 11 device as tables: what
// each writes into the key and the constant block, checked against values
// computed here independently (eye-space lights from the view matrix,
// cone cosines from the angle).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "gfx/d3d/d3d11/D3D11FixedFunctionState.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery::gfx_test::d3d11_fixed_function_state_tests {
namespace {

namespace d = d3d11;

// Runs the fixed-function setters and compares what they leave in the packed key and in a block of
// four-float slots. Many slot numbers are written as literals, so moving a slot in the block
// breaks these tests. The eight lights use four runs of eight slots from 0: colour, position or
// direction, cone axis, and cone terms with attenuation and range. Expected light vectors come
// from a matrix product done here, so a setter's error is not repeated in the check. ExpectSlot is
// the shared comparison, within 1e-5 per component.
void ExpectSlot(const d::FixedFunctionState& state, int32_t slot, float x, float y, float z, float w) {
  EXPECT_NEAR(state.block[slot][0], x, 1e-5f) << "slot " << slot;
  EXPECT_NEAR(state.block[slot][1], y, 1e-5f) << "slot " << slot;
  EXPECT_NEAR(state.block[slot][2], z, 1e-5f) << "slot " << slot;
  EXPECT_NEAR(state.block[slot][3], w, 1e-5f) << "slot " << slot;
}

struct LightingCase {
  const char* name;
  bool lighting, separate;
  int32_t mode;
  uint8_t keyLighting, keySeparate;
};
class LightingState : public ::testing::TestWithParam<LightingCase> {};
// A request for separate specular is dropped while lighting is off, so the unlit row that asks for
// it gets the same key members as the plain unlit row.
TEST_P(LightingState, SeparateSpecularOnlyWhileLit) {
  const LightingCase& c = GetParam();
  d::FixedFunctionState state;
  state.SetLightingState(c.lighting, c.separate, c.mode);
  EXPECT_EQ(state.key.lighting, c.keyLighting);
  EXPECT_EQ(state.key.separateSpecular, c.keySeparate);
  EXPECT_EQ(state.key.colorMaterialMode, c.mode);
}
const LightingCase kLightingCases[] = {
    {"OffWithSpecularRequested", false, true, 0, 0, 0},
    {"OnWithSpecular", true, true, 2, 1, 1},
    {"OnWithoutSpecular", true, false, 1, 1, 0},
    {"OffPlain", false, false, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, LightingState, ::testing::ValuesIn(kLightingCases),
                         [](const ::testing::TestParamInfo<LightingCase>& i) { return std::string(i.param.name); });

struct ShininessCase {
  const char* name;
  float shininess, expected;
};
class Material : public ::testing::TestWithParam<ShininessCase> {};
// Only diffuse keeps its own alpha, 0.8. Emissive and ambient get 1.0 in place of 0.45 and 0.4,
// and the specular slot's w carries the scaled shininess instead of the specular alpha 0.5.
TEST_P(Material, SlotsAndScaledShininess) {
  const ShininessCase& c = GetParam();
  d::FixedFunctionState state;
  const float ambient[4] = {0.1f, 0.2f, 0.3f, 0.4f}, diffuse[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  const float specular[4] = {0.9f, 1.0f, 0.25f, 0.5f}, emissive[4] = {0.05f, 0.15f, 0.35f, 0.45f};
  state.SetMaterial(ambient, diffuse, specular, emissive, c.shininess);
  ExpectSlot(state, 110, 0.05f, 0.15f, 0.35f, 1.0f);
  ExpectSlot(state, 111, 0.1f, 0.2f, 0.3f, 1.0f);
  ExpectSlot(state, 112, 0.5f, 0.6f, 0.7f, 0.8f);
  ExpectSlot(state, 113, 0.9f, 1.0f, 0.25f, c.expected);
}
// Shininess is clamped to 0..1 before scaling, so 3.0 gives the full scale. NaN must end at 0: it
// fails every ordered comparison, so a clamp can let it through, depending on how its comparisons
// are written.
const ShininessCase kShininessCases[] = {
    {"Half", 0.5f, 0.5f * d::kShininessScale},
    {"AboveOneClamped", 3.0f, d::kShininessScale},
    {"NegativeClamped", -1.0f, 0.0f},
    {"NaNClamped", std::nanf(""), 0.0f},
};
INSTANTIATE_TEST_SUITE_P(Cases, Material, ::testing::ValuesIn(kShininessCases),
                         [](const ::testing::TestParamInfo<ShininessCase>& i) { return std::string(i.param.name); });

TEST(FixedFunctionState, ColourAmbientAndAlphaReferenceSlots) {
  d::FixedFunctionState state;
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f}, ambient[4] = {0.1f, 0.2f, 0.3f, 0.0f};
  state.SetColor(colour);
  state.SetAmbientLight(ambient);
  // The function goes into the key, while the reference goes into the block, repeated in all four
  // components of its slot.
  state.SetAlphaTest(5, 0.375f);
  ExpectSlot(state, 101, 0.25f, 0.5f, 0.75f, 1.0f);
  ExpectSlot(state, 32, 0.1f, 0.2f, 0.3f, 0.0f);
  ExpectSlot(state, 115, 0.375f, 0.375f, 0.375f, 0.375f);
  EXPECT_EQ(state.key.alphaFunction, 5);
}

// A view matrix: a rotation of 90 degrees about y, then a translation.
// Column-major: x -> -z, z -> x.
constexpr float kView[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 10, 20, 30, 1};

// Column-major product: the element at a row and column k is kView[k * 4 + row]. With w = 1 the
// translation is added, so (1, 2, 3) becomes (13, 22, 29); with w = 0 it drops out, so direction
// (0, 0, 1) becomes (1, 0, 0). out is cleared while v is still being read, so the two must not
// overlap.
void ViewTimes(const float v[4], float out[4]) {
  for (int32_t row = 0; row < 4; ++row) {
    out[row] = 0;
    for (int32_t k = 0; k < 4; ++k) out[row] += kView[k * 4 + row] * v[k];
  }
}

struct LightCase {
  const char* name;
  FixedLightDesc light;
  int32_t index;
  bool written;
};
class Lights : public ::testing::TestWithParam<LightCase> {};
TEST_P(Lights, EyeSpaceSlots) {
  const LightCase& c = GetParam();
  d::FixedFunctionState state;
  EXPECT_EQ(state.SetLight(c.index, &c.light, kView), c.written);
  if (!c.written) {
    // Nothing but the white constant colour the block starts with.
    for (int32_t slot = 0; slot < d::kFixedBlockSlots; ++slot) {
      const float v = slot == d::kSlotVertexColour ? 1.0f : 0.0f;
      ExpectSlot(state, slot, v, v, v, v);
    }
    return;
  }
  const int32_t i = c.index;
  ExpectSlot(state, 0 + i, c.light.color[0], c.light.color[1], c.light.color[2], c.light.color[3]);
  float eye[4];
  // A position with w = 0 is a direction. It is stored negated in eye space with w still 0, so (0,
  // 0, 1) ends as (-1, 0, 0, 0); a positional light stores its eye-space point with w = 1.
  if (c.light.position[3] == 0.0f) {
    const float direction[4] = {c.light.position[0], c.light.position[1], c.light.position[2], 0.0f};
    ViewTimes(direction, eye);
    ExpectSlot(state, 8 + i, -eye[0], -eye[1], -eye[2], 0.0f);
  } else {
    const float position[4] = {c.light.position[0], c.light.position[1], c.light.position[2], 1.0f};
    ViewTimes(position, eye);
    ExpectSlot(state, 8 + i, eye[0], eye[1], eye[2], 1.0f);
  }
  const bool spot = c.light.spotAngle > 0.0f && c.light.position[3] != 0.0f;
  if (spot) {
    const float direction[4] = {c.light.spotDirection[0], c.light.spotDirection[1], c.light.spotDirection[2], 0.0f};
    ViewTimes(direction, eye);
    ExpectSlot(state, 16 + i, -eye[0], -eye[1], -eye[2], 0.0f);
    // spotAngle is the full cone in degrees, so dividing by 360 gives half of it in radians. For
    // 60 degrees the outer cosine is cos 30 = 0.866, the inner one cos 15 = 0.966, and the stored
    // factor 1 / (inner - outer) is about 10.01. The spot factor thus rises from 0 at the cone's
    // edge to 1 at half that angle.
    const double halfCone = c.light.spotAngle * 3.14159265358979 / 360.0;
    const double outer = std::cos(halfCone), inner = std::cos(halfCone / 2.0);
    ExpectSlot(state, 24 + i, static_cast<float>(outer), static_cast<float>(1.0 / (inner - outer)),
               c.light.attenuation, d::kUnlimitedRangeSquared);
  } else {
    // A light without a cone still gets an axis and cone terms, chosen so that the same spot
    // formula yields 1 in every direction.
    ExpectSlot(state, 16 + i, 0.0f, 0.0f, 1.0f, 0.0f);
    ExpectSlot(state, 24 + i, d::kNoSpotCosine, 1.0f, c.light.attenuation, d::kUnlimitedRangeSquared);
  }
}
// Index 7 is the last light; 8 and -1 must leave the block untouched, since their slots would
// belong to another run or lie before the block.
const LightCase kLightCases[] = {
    {"Directional", {{0.0f, 0.0f, 1.0f, 0.0f}, {0, 0, 0, 0}, {1, 0.5f, 0.25f, 1}, 0.0f, kUnsetFloat, 1}, 0, true},
    {"Point", {{1.0f, 2.0f, 3.0f, 1.0f}, {0, 0, 0, 0}, {0.5f, 0.5f, 1, 1}, 0.25f, kUnsetFloat, 2}, 3, true},
    {"Spot", {{-1.0f, 4.0f, 0.5f, 1.0f}, {0, -1, 0, 0}, {1, 1, 1, 1}, 0.5f, 60.0f, 0}, 7, true},
    {"WideSpot", {{0.0f, 0.0f, 0.0f, 1.0f}, {1, 0, 0, 0}, {1, 1, 0, 1}, 0.0f, 170.0f, 0}, 5, true},
    {"IndexEightIgnored", {{0.0f, 0.0f, 1.0f, 0.0f}, {0, 0, 0, 0}, {1, 1, 1, 1}, 0.0f, kUnsetFloat, 1}, 8, false},
    {"NegativeIndexIgnored", {{0.0f, 0.0f, 1.0f, 0.0f}, {0, 0, 0, 0}, {1, 1, 1, 1}, 0.0f, kUnsetFloat, 1}, -1, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, Lights, ::testing::ValuesIn(kLightCases),
                         [](const ::testing::TestParamInfo<LightCase>& i) { return std::string(i.param.name); });

TEST(FixedFunctionState, NoSpotCosineGivesFullSpotFactorForEveryDirection) {
  // saturate((max(L.D, 0) - S.x) x S.y) is 1 for every cosine in -1..1.
  for (float cosine = -1.0f; cosine <= 1.0f; cosine += 0.25f)
    EXPECT_GE((std::max(cosine, 0.0f) - d::kNoSpotCosine) * 1.0f, 1.0f);
}

struct TurnOffCase {
  const char* name;
  int32_t first, count;
};
class TurnOff : public ::testing::TestWithParam<TurnOffCase> {};
TEST_P(TurnOff, CountClampedAndLightsBlackAboveIt) {
  const TurnOffCase& c = GetParam();
  d::FixedFunctionState state;
  const FixedLightDesc light = {{1, 2, 3, 1}, {0, 0, 1, 0}, {1, 1, 1, 1}, 0.0f, kUnsetFloat, 2};
  // All eight lights are set first, so that there is something to clear. With first = 3, lights 0
  // to 2 must stay white while 3 to 7 turn black and their position slots return to (0, 0, 1, 0).
  for (int32_t i = 0; i < 8; ++i) state.SetLight(i, &light, kView);
  state.TurnOffLightsFrom(c.first);
  EXPECT_EQ(state.key.lightCount, c.count);
  for (int32_t i = 0; i < 8; ++i) {
    if (i < c.count) {
      ExpectSlot(state, i, 1, 1, 1, 1);
    } else {
      ExpectSlot(state, i, 0, 0, 0, 0);
      ExpectSlot(state, 8 + i, 0, 0, 1, 0);
    }
  }
}
const TurnOffCase kTurnOffCases[] = {
    {"TenGivesEight", 10, 8}, {"Three", 3, 3}, {"Zero", 0, 0}, {"NegativeGivesZero", -4, 0}};
INSTANTIATE_TEST_SUITE_P(Cases, TurnOff, ::testing::ValuesIn(kTurnOffCases),
                         [](const ::testing::TestParamInfo<TurnOffCase>& i) { return std::string(i.param.name); });

struct TexCoordCase {
  const char* name;
  int32_t unit, dimension, mode;
  bool identity;
  float lastRow[4];
  int32_t source;
  bool projected;
};
class TexCoordTransform : public ::testing::TestWithParam<TexCoordCase> {};
TEST_P(TexCoordTransform, SourceAndProjectedBit) {
  const TexCoordCase& c = GetParam();
  d::FixedFunctionState state;
  // Source 7 is expected by no row, so a write that spills into another unit shows up.
  state.key.coordSources = 0x7777777777777777ull;
  float matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
  // In column-major order the last row is every fourth element, from index 3.
  for (int32_t column = 0; column < 4; ++column) matrix[column * 4 + 3] = c.lastRow[column];
  state.SetTexCoordTransform(c.unit, c.dimension, c.mode, c.identity, matrix);
  EXPECT_EQ(d::FixedCoordSource(state.key, c.unit), c.source);
  for (int32_t other = 0; other < 16; ++other) {
    if (other != c.unit) {
      EXPECT_EQ(d::FixedCoordSource(state.key, other), 7) << other;
    }
  }
  EXPECT_EQ((state.key.projectedBits >> c.unit) & 1, c.projected ? 1 : 0);
  EXPECT_EQ(state.key.projectedBits & ~(1 << c.unit), 0);
}
// Modes 1 to 5 give sources 8 to 12, and mode 0 gives set 0. The projected bit needs three things
// together: dimension 2, a matrix not flagged as identity, and a last row other than (0, 0, 0, 1).
// A last row of (0, 0, 0, 2) therefore counts as projective.
const TexCoordCase kTexCoordCases[] = {
    {"NoGenerationIsSetZero", 2, 2, 0, true, {0, 0, 0, 1}, 0, false},
    {"SphereMap", 0, 2, 1, true, {0, 0, 0, 1}, 8, false},
    {"ObjectLinear", 1, 2, 2, false, {0, 0, 0, 1}, 9, false},
    {"EyeLinear", 3, 2, 3, false, {0, 0, 0, 1}, 10, false},
    {"CubeReflection", 4, 4, 4, true, {0, 0, 0, 1}, 11, false},
    {"CubeNormalHighUnit", 15, 4, 5, true, {0, 0, 0, 1}, 12, false},
    {"ProjectiveTwoDimensional", 5, 2, 0, false, {0, 0, 1, 0}, 0, true},
    {"ProjectiveLastRowW", 6, 2, 0, false, {0, 0, 0, 2}, 0, true},
    {"ProjectiveButIdentity", 5, 2, 0, true, {0, 0, 1, 0}, 0, false},
    {"ProjectiveVolumeNotProjected", 5, 3, 0, false, {0, 0, 1, 0}, 0, false},
    {"PlainLastRowNotProjected", 7, 2, 0, false, {0, 0, 0, 1}, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, TexCoordTransform, ::testing::ValuesIn(kTexCoordCases),
                         [](const ::testing::TestParamInfo<TexCoordCase>& i) { return std::string(i.param.name); });

TEST(FixedFunctionState, PixelTexturesRaiseUnitCountAndSetDimensionBits) {
  d::FixedFunctionState state;
  // Raising the count to 3 also fills the units below, 0 and 1, with the modulate words. Later
  // calls on units already counted leave their words alone and never lower the count.
  state.SetPixelTexture(2, 4);
  EXPECT_EQ(state.key.unitCount, 3);
  EXPECT_EQ(state.key.cubeBits, 4);
  for (int32_t unit = 0; unit < 3; ++unit) {
    EXPECT_EQ(state.key.colorCombiners[unit], d::kTextureModulateColour) << unit;
    EXPECT_EQ(state.key.alphaCombiners[unit], d::kTextureModulateAlpha) << unit;
  }
  state.key.colorCombiners[1] = 77;  // a stage program's word stays
  state.SetPixelTexture(1, 2);
  EXPECT_EQ(state.key.colorCombiners[1], 77u);
  state.SetPixelTexture(0, 3);
  EXPECT_EQ(state.key.unitCount, 3);
  EXPECT_EQ(state.key.volumeBits, 1);
  // Dimension 2 clears the cube bit that dimension 4 set on this unit; without that, a replaced
  // texture would still be keyed as a cube.
  state.SetPixelTexture(2, 2);
  EXPECT_EQ(state.key.cubeBits, 0);
  state.SetPixelTexture(8, 4);  // beyond the drawn units
  state.SetPixelTexture(-1, 4);
  EXPECT_EQ(state.key.unitCount, 3);
  EXPECT_EQ(state.key.cubeBits, 0);
}

struct StagesCase {
  const char* name;
  int32_t count, unitCount, constants;
};
class Stages : public ::testing::TestWithParam<StagesCase> {};
TEST_P(Stages, WordsConstantsAndMaskedBits) {
  const StagesCase& c = GetParam();
  d::FixedFunctionState state;
  // All bits start set, so those left over show the mask: a count of 12 keeps 0xFFF.
  state.key.cubeBits = state.key.volumeBits = state.key.projectedBits = 0xFFFF;
  TextureCombinerStage stages[16];
  CombinerExtraValue colours[16];
  for (int32_t i = 0; i < 16; ++i) {
    stages[i].colorCombiner = 0x100u + static_cast<uint32_t>(i);
    stages[i].alphaCombiner = 0x200u + static_cast<uint32_t>(i);
    for (int32_t k = 0; k < 4; ++k) colours[i].color[k] = static_cast<float>(i) + 0.25f * static_cast<float>(k);
  }
  // Slots beyond the stage constants keep what they had.
  const float material[4] = {9, 9, 9, 9};
  // Slot 110 follows directly after the eight stage constants in 102 to 109, so a ninth constant
  // would overwrite it. Counts above eight still copy their combiner words, up to 16.
  std::memcpy(state.block[110], material, sizeof(material));
  state.ApplyStages(c.count, stages, colours);
  EXPECT_EQ(state.key.unitCount, c.unitCount);
  for (int32_t i = 0; i < c.unitCount; ++i) {
    EXPECT_EQ(state.key.colorCombiners[i], 0x100u + static_cast<uint32_t>(i));
    EXPECT_EQ(state.key.alphaCombiners[i], 0x200u + static_cast<uint32_t>(i));
  }
  for (int32_t i = 0; i < c.constants; ++i) ExpectSlot(state, 102 + i, i, i + 0.25f, i + 0.5f, i + 0.75f);
  ExpectSlot(state, 110, 9, 9, 9, 9);
  const int32_t mask = (1 << c.unitCount) - 1;
  EXPECT_EQ(state.key.cubeBits, 0xFFFF & mask);
  EXPECT_EQ(state.key.volumeBits, 0xFFFF & mask);
  EXPECT_EQ(state.key.projectedBits, 0xFFFF & mask);
}
const StagesCase kStagesCases[] = {
    {"None", 0, 0, 0}, {"Two", 2, 2, 2}, {"Eight", 8, 8, 8}, {"TwelveKeepsEightConstants", 12, 12, 8},
    {"SixteenWords", 16, 16, 8}, {"SeventeenClampedToSixteen", 17, 16, 8}, {"NegativeIsNone", -3, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, Stages, ::testing::ValuesIn(kStagesCases),
                         [](const ::testing::TestParamInfo<StagesCase>& i) { return std::string(i.param.name); });

TEST(FixedFunctionState, LayoutSourcesSkipGeneratedUnits) {
  d::FixedFunctionState state;
  d::SetFixedCoordSource(&state.key, 1, d::kSourceSphereMap);
  d::SetFixedCoordSource(&state.key, 2, 5);
  d::SetFixedCoordSource(&state.key, 3, 6);
  d::SetFixedCoordSource(&state.key, 9, 3);
  const int32_t channels[8] = {kChannelTexCoord1, kChannelTexCoord0, kChannelTexCoord0, kChannelNormal,
                               kChannelTexCoord0, kChannelTexCoord1, -1, kChannelTexCoord0};
  state.SetSourcesFromLayout(channels, true);
  // Units 0, 2, 4, 5 and 7 take the set their channel names. Unit 1 keeps its generated source,
  // unit 3 keeps 6 because a normal is no texture coordinate, and unit 9 keeps 3 because the
  // layout describes only eight units.
  const int32_t expected[10] = {1, d::kSourceSphereMap, 0, 6, 0, 1, 0, 0, 0, 3};
  for (int32_t unit = 0; unit < 10; ++unit) EXPECT_EQ(d::FixedCoordSource(state.key, unit), expected[unit]) << unit;
  EXPECT_EQ(state.key.vertexColourMissing, 0);
  state.SetSourcesFromLayout(channels, false);
  EXPECT_EQ(state.key.vertexColourMissing, 1);
}

TEST(FixedFunctionState, RecordedSourcesReadTheirOwnSets) {
  d::FixedFunctionState state;
  d::SetFixedCoordSource(&state.key, 4, d::kSourceCubeNormal);
  // The flag has the opposite sense to the one of SetSourcesFromLayout: false here leaves
  // vertexColourMissing at 0, where there it gives 1. Each unit reads the set of its own number,
  // except unit 4, whose generated source stays.
  state.SetRecordedSources(false);
  for (int32_t unit = 0; unit < 8; ++unit)
    EXPECT_EQ(d::FixedCoordSource(state.key, unit), unit == 4 ? d::kSourceCubeNormal : unit) << unit;
  EXPECT_EQ(state.key.vertexColourMissing, 0);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fixed_function_state_tests
