// The fragment choice of the Direct3D 9 device's generated vertex shaders
// for a key, and the text linked from it: what each key bit adds, in the
// order the lighting needs, and the per-unit constants and outputs.
#include <gtest/gtest.h>

#include <string>

#include "gfx/d3d/d3d9/D3D9FixedFunctionKey.h"
#include "gfx/d3d/d3d9/D3D9VertexFragments.h"

namespace orrery::d3d9_test::d3d9_vertex_fragments_tests {
namespace {

using d3d9::D3D9FragmentList;
using d3d9::D3D9LinkedShader;

// Builds the key up from zero, so fields not set here (vertex colour, colour material,
// normalisation, units) stay as the zero key has them. types is a mask of the kGen...Bit values;
// several may be joined with |.
uint64_t LitKey(uint32_t types, bool specular) {
  uint64_t key = d3d9::WithBit(0, d3d9::kKeyLightingBit, true);
  key = d3d9::WithBit(key, d3d9::kKeySeparateSpecularBit, specular);
  return d3d9::WithLightTypes(key, types);
}

// Resumes the search one character past the start of each match, so overlapping matches count too:
// "aa" is found twice in "aaa". An instruction name that is part of a longer one is also counted,
// which is why the tests choose their search texts with care.
size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(D3D9VertexFragments, AnUnlitKeyWritesThePositionTheConstantColourAndNoSpecular) {
  const D3D9LinkedShader linked = d3d9::LinkVertexShaderForKey(0);
  ASSERT_TRUE(linked.linked) << linked.error;
  // With a start position of 0, rfind can match only at index 0, so this tests the beginning of
  // the text: the version line with the position declaration directly after it.
  EXPECT_EQ(linked.text.rfind("vs_2_0\ndcl_position v0\n", 0), 0u) << linked.text;
  // One dot product for each of the four components of oPos.
  EXPECT_EQ(Count(linked.text, "dp4 oPos."), 4u);
  EXPECT_NE(linked.text.find("mov oD0, c51.y"), std::string::npos);
  EXPECT_NE(linked.text.find("mov oD1, c51.x"), std::string::npos);
  EXPECT_NE(linked.text.find("oFog"), std::string::npos);
  // The word also occurs inside "endloop", so its absence rules out both ends of a loop.
  EXPECT_EQ(linked.text.find("loop"), std::string::npos);
  // With vertex colour the colour input is declared and copied.
  const D3D9LinkedShader coloured = d3d9::LinkVertexShaderForKey(d3d9::WithBit(0, d3d9::kKeyVertexColorBit, true));
  ASSERT_TRUE(coloured.linked);
  // The newline closes the register name, so a longer one such as v10 would not match.
  EXPECT_NE(coloured.text.find("dcl_color v1\n"), std::string::npos) << coloured.text;
  EXPECT_NE(coloured.text.find("mov oD0, v1"), std::string::npos);
}

TEST(D3D9VertexFragments, LightsLoopByTypeDirectionalThenPointThenSpotLast) {
  const uint32_t all = d3d9::kGenSpotBit | d3d9::kGenDirectionalBit | d3d9::kGenPointBit;
  const D3D9LinkedShader linked = d3d9::LinkVertexShaderForKey(LitKey(all, false));
  ASSERT_TRUE(linked.linked) << linked.error;
  // The integer register tells the loops apart: i0 for directional lights, i1 for point lights, i2
  // for spot lights. The constants test of the device suite expects each group's count and first
  // register under the same numbers.
  const size_t directional = linked.text.find("loop aL, i0");
  const size_t point = linked.text.find("loop aL, i1");
  const size_t spot = linked.text.find("loop aL, i2");
  ASSERT_NE(directional, std::string::npos);
  ASSERT_NE(point, std::string::npos);
  ASSERT_NE(spot, std::string::npos);
  EXPECT_LT(directional, point);
  EXPECT_LT(point, spot);
  // Searching for "endloop" counts each loop once; plain "loop" would hit both its start and its
  // end.
  EXPECT_EQ(Count(linked.text, "endloop"), 3u);
  // The normal is read and the material written after the lights.
  EXPECT_NE(linked.text.find("dcl_normal"), std::string::npos);
  // The checks above put the spot loop last, so comparing with that one alone places the colour
  // write after the start of the other two as well.
  EXPECT_LT(spot, linked.text.find("mov oD0,"));
  EXPECT_EQ(linked.text.find("lit "), std::string::npos);
  // Only the types present.
  const D3D9LinkedShader pointOnly = d3d9::LinkVertexShaderForKey(LitKey(d3d9::kGenPointBit, false));
  ASSERT_TRUE(pointOnly.linked);
  // "endloop" is followed by no " aL", so this text counts loop starts only.
  EXPECT_EQ(Count(pointOnly.text, "loop aL"), 1u);
  EXPECT_NE(pointOnly.text.find("loop aL, i1"), std::string::npos);
}

TEST(D3D9VertexFragments, SeparateSpecularLightsWithLitAndWritesTheSecondColour) {
  const D3D9LinkedShader linked = d3d9::LinkVertexShaderForKey(LitKey(d3d9::kGenDirectionalBit, true));
  ASSERT_TRUE(linked.linked) << linked.error;
  // One light type gives one loop, and the lit instruction stands once in its body however many
  // lights the loop runs over.
  EXPECT_EQ(Count(linked.text, "lit "), 1u);
  EXPECT_NE(linked.text.find("oD1.xyz"), std::string::npos);
  // The comma in front makes c47 a source operand; a write to a register of that name would not
  // match.
  EXPECT_NE(linked.text.find(", c47"), std::string::npos);
}

// The vertex colour bit is set in each round, so what differs between the rounds comes from the
// mode alone.
TEST(D3D9VertexFragments, TheColourMaterialModesTakeTheVertexColourForTheirColours) {
  for (int32_t mode = 0; mode < 3; ++mode) {
    uint64_t key = d3d9::WithBit(LitKey(d3d9::kGenDirectionalBit, false), d3d9::kKeyVertexColorBit, true);
    key = d3d9::WithColorMaterial(key, mode);
    const D3D9LinkedShader linked = d3d9::LinkVertexShaderForKey(key);
    ASSERT_TRUE(linked.linked) << mode << linked.error;
    // Mode 0 reads no vertex colour; 1 (emissive) and 2 (ambient and
    // diffuse) do.
    EXPECT_EQ(linked.text.find("dcl_color") != std::string::npos, mode != 0) << mode << "\n" << linked.text;
    // Mode 1 is the one that does without c48. Mode 0 reads c48 and no vertex colour, mode 1 the
    // vertex colour and no c48, mode 2 both.
    EXPECT_EQ(linked.text.find("c48") != std::string::npos, mode != 1) << mode;
  }
}

// The two units differ in source and in kind, so a unit that took the other's coordinates, rows or
// output would show in the text.
TEST(D3D9VertexFragments, EachUnitGetsItsCoordinatesTransformedByItsOwnConstants) {
  uint64_t key = d3d9::WithUnitsInUse(0, 2);
  key = d3d9::WithTexSource(key, 0, 0);
  key = d3d9::WithTexKind(key, 0, d3d9::kTexKindTwoComponent);
  key = d3d9::WithTexSource(key, 1, 1);
  key = d3d9::WithTexKind(key, 1, d3d9::kTexKindProjective);
  const D3D9LinkedShader linked = d3d9::LinkVertexShaderForKey(key);
  ASSERT_TRUE(linked.linked) << linked.error;
  EXPECT_NE(linked.text.find("dcl_texcoord0"), std::string::npos);
  EXPECT_NE(linked.text.find("dcl_texcoord1"), std::string::npos);
  // Unit 0: two rows of c12-c15; unit 1: all four of c16-c19.
  EXPECT_NE(linked.text.find("dp4 oT0.x, r"), std::string::npos);
  // A unit's four rows begin at c12 + 4 x unit, so unit 1 begins at c16. The newline makes each
  // search match a complete last operand; c14 must be missing because a two-component transform
  // stops after its second row.
  EXPECT_NE(linked.text.find(", c12\n"), std::string::npos);
  EXPECT_NE(linked.text.find(", c13\n"), std::string::npos);
  EXPECT_EQ(linked.text.find(", c14\n"), std::string::npos);
  EXPECT_NE(linked.text.find("dp4 oT1.w, r"), std::string::npos);
  // The projective kind needs the fourth row too: 16 + 3 = 19, written to oT1.w.
  EXPECT_NE(linked.text.find(", c19\n"), std::string::npos);
}

TEST(D3D9VertexFragments, EveryKeyOfASweepLinksWithinTheListAndTheTemporaries) {
  // Every field combination that the shaders distinguish, units 0 to 8
  // with the sources and kinds cycling.
  int32_t linkedKeys = 0;
  // The low four bits of flags each switch one key bit, and flags also shifts the texture sources
  // below, so that sources and lighting fields meet in different pairings.
  for (uint32_t flags = 0; flags < 32; ++flags)
    for (uint32_t types = 0; types < 8; ++types)
      for (int32_t mode = 0; mode < 3; ++mode)
        for (int32_t units = 0; units <= 8; units += 4) {
          uint64_t key = d3d9::WithBit(0, d3d9::kKeyLightingBit, (flags & 1) != 0);
          key = d3d9::WithBit(key, d3d9::kKeySeparateSpecularBit, (flags & 2) != 0);
          key = d3d9::WithBit(key, d3d9::kKeyVertexColorBit, (flags & 4) != 0);
          key = d3d9::WithBit(key, d3d9::kKeyNormalizeBit, (flags & 8) != 0);
          key = d3d9::WithLightTypes(key, types);
          key = d3d9::WithColorMaterial(key, mode);
          key = d3d9::WithUnitsInUse(key, units);
          for (int32_t unit = 0; unit < units; ++unit) {
            // Sources cycle through 8 values and kinds through 4. With flags 3 and types 3, unit 6
            // gets source (6 + 3) % 8 = 1 and kind (6 + 3) % 4 = 1. At eight units a key holds
            // each source once and each kind twice.
            key = d3d9::WithTexSource(key, unit, (unit + static_cast<int32_t>(flags)) % 8);
            key = d3d9::WithTexKind(key, unit, (unit + static_cast<int32_t>(types)) % 4);
          }
          const D3D9LinkedShader linked = d3d9::LinkVertexShaderForKey(key);
          // An EXPECT, so that a key that fails is reported in hexadecimal and the sweep goes on
          // to the next.
          EXPECT_TRUE(linked.linked) << std::hex << key << ": " << linked.error;
          linkedKeys += linked.linked ? 1 : 0;
        }
  // 32 flag values, 8 type masks, 3 modes and 3 unit counts (0, 4 and 8) make 2304 rounds. A
  // changed loop bound must be followed here.
  EXPECT_EQ(linkedKeys, 32 * 8 * 3 * 3);
}

}  // namespace
}  // namespace orrery::d3d9_test::d3d9_vertex_fragments_tests
