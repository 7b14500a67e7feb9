// The Direct3D 11 state-object rules: the blend fields of a description,
// the depth-stencil fields and defaults, the rasterizer key and fields,
// and the winding rule.
#include <gtest/gtest.h>

#include <string>

#include "gfx/d3d/d3d11/D3D11StateObjects.h"
#include "render/device/RenderStateCodes.h"

namespace orrery::gfx_test::d3d11_state_objects_tests {
namespace {

// Checks how engine state descriptions become Direct3D 11 fields, through plain function calls
// with no device. Blend builds a description with the full write mask and, unless told otherwise,
// the add operation; the blend and write-mask tests start from it. Depth-stencil descriptions go
// separately to fields and to an ordered key, while a rasterizer description goes first to a key
// and from there to fields. The tests share no state, so their order does not matter.
BlendStateDesc Blend(int32_t source, int32_t destination, int32_t sourceAlpha, int32_t destinationAlpha,
                     int32_t op = kBlendOpAdd, int32_t opAlpha = kBlendOpAdd) {
  return BlendStateDesc{source, destination, sourceAlpha, destinationAlpha, op, opAlpha, kColorWriteAll, 0, 0};
}

struct BlendCase {
  const char* name;
  BlendStateDesc desc;
  bool blendEnable, independent;
};
class D3D11BlendCases : public ::testing::TestWithParam<BlendCase> {};
// In these cases blending is off only when both halves use One and Zero, which leaves the source
// as it is. The independent flag is expected when the alpha factors or operation differ from the
// colour ones.
TEST_P(D3D11BlendCases, EnableAndIndependenceFollowTheFactors) {
  const D3D11BlendFields fields = D3D11BlendFieldsFor(GetParam().desc);
  EXPECT_EQ(fields.blendEnable, GetParam().blendEnable);
  EXPECT_EQ(fields.independentBlend, GetParam().independent);
}
// The operation plays no part in enabling: One and Zero stay off even with subtract in both
// halves. The closing lambda names the cases, and gtest needs such names to be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D11BlendCases,
    ::testing::Values(
        BlendCase{"OneZeroEverywhereIsOff", Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero), false, false},
        BlendCase{"OneZeroWithAnotherAlphaSourceIsOn", Blend(kBlendOne, kBlendZero, kBlendSourceAlpha, kBlendZero),
                  true, true},
        BlendCase{"OneZeroWithAnAlphaDestinationIsOn", Blend(kBlendOne, kBlendZero, kBlendOne, kBlendOne), true,
                  true},
        BlendCase{"OneZeroWithAnotherOperationStaysOff",
                  Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpSubtract, kBlendOpSubtract), false,
                  false},
        BlendCase{"AlphaBlendingIsOn", Blend(kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendSourceAlpha,
                                             kBlendOneMinusSourceAlpha),
                  true, false},
        BlendCase{"AnotherAlphaOperationIsIndependent",
                  Blend(kBlendOne, kBlendOne, kBlendOne, kBlendOne, kBlendOpAdd, kBlendOpMax), true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Direct3D 11 does not accept colour factors in the alpha half, so one code must map differently
// by half. Here the alpha source asks for the destination colour and has to come out as the
// destination alpha.
TEST(D3D11BlendFieldsTables, ColourFactorsBecomeTheirAlphaCounterpartsInTheAlphaHalf) {
  const D3D11BlendFields fields = D3D11BlendFieldsFor(
      Blend(kBlendSourceColor, kBlendOneMinusDestinationColor, kBlendDestinationColor, kBlendOneMinusSourceColor,
            kBlendOpReverseSubtract, kBlendOpMin));
  EXPECT_EQ(fields.sourceBlend, d3d11::kBlendSourceColor);
  EXPECT_EQ(fields.destinationBlend, d3d11::kBlendInverseDestinationColor);
  EXPECT_EQ(fields.sourceBlendAlpha, d3d11::kBlendDestinationAlpha);
  EXPECT_EQ(fields.destinationBlendAlpha, d3d11::kBlendInverseSourceAlpha);
  EXPECT_EQ(fields.blendOp, d3d11::kBlendOpReverseSubtract);
  EXPECT_EQ(fields.blendOpAlpha, d3d11::kBlendOpMin);
  // Every code maps to a Direct3D value, and nothing outside the tables
  // indexes past them.
  for (int32_t code = 0; code < kBlendFactorCount; ++code) {
    // Direct3D 11 numbers its blend factors from 1, so a 0 here would mean an unfilled table slot.
    EXPECT_GE(D3D11ColourBlendFactor(code), 1u);
    EXPECT_LE(D3D11AlphaBlendFactor(code), 11u);
    EXPECT_NE(D3D11AlphaBlendFactor(code), d3d11::kBlendSourceColor);
    EXPECT_NE(D3D11AlphaBlendFactor(code), d3d11::kBlendDestinationColor);
  }
  // The first code past the table falls back to the zero factor; a comparison of -1 or kCompareOff
  // falls back to one that passes.
  EXPECT_EQ(D3D11ColourBlendFactor(kBlendFactorCount), d3d11::kBlendZero);
  EXPECT_EQ(D3D11Comparison(-1), d3d11::kComparisonAlways);
  EXPECT_EQ(D3D11Comparison(kCompareOff), d3d11::kComparisonAlways);
  EXPECT_EQ(D3D11StencilOperation(kStencilKeep), d3d11::kStencilOpKeep);
}

struct MaskCase {
  const char* name;
  int32_t mask;
  uint8_t expected;
};
class D3D11WriteMask : public ::testing::TestWithParam<MaskCase> {};
TEST_P(D3D11WriteMask, HasItsFourBitsReversed) {
  BlendStateDesc desc = Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero);
  desc.colorWriteMask = GetParam().mask;
  EXPECT_EQ(D3D11BlendFieldsFor(desc).writeMask, GetParam().expected);
}
// The expected numbers are the Direct3D 11 write-enable bits: red 1, green 2, blue 4, alpha 8.
// Channels combine by adding, so red with alpha gives 1 + 8 = 9.
INSTANTIATE_TEST_SUITE_P(Cases, D3D11WriteMask,
                         ::testing::Values(MaskCase{"Red", kColorWriteRed, 1}, MaskCase{"Green", kColorWriteGreen, 2},
                                           MaskCase{"Blue", kColorWriteBlue, 4}, MaskCase{"Alpha", kColorWriteAlpha, 8},
                                           MaskCase{"All", kColorWriteAll, 15}, MaskCase{"None", 0, 0},
                                           MaskCase{"RedAndAlpha", kColorWriteRed | kColorWriteAlpha, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(D3D11DepthStencil, WithoutDescriptionsEverythingIsZeroAndDefaultsAreThePlainOnes) {
  // Null pointers are accepted here. Direct3D comparison codes start at 1, so a zero function
  // cannot be mistaken for a real test.
  const D3D11DepthStencilFields none = D3D11DepthStencilFieldsFor(nullptr, nullptr);
  EXPECT_FALSE(none.depthEnable);
  EXPECT_EQ(none.depthWriteMask, 0u);
  EXPECT_EQ(none.depthFunction, 0u);
  EXPECT_FALSE(none.stencilEnable);
  EXPECT_EQ(none.readMask, 0);
  const DepthStateDesc depth = D3D11DefaultDepthDesc();
  EXPECT_EQ(depth.depthWrite, 1);
  EXPECT_EQ(depth.compareFunction, 2);
  const StencilStateDesc stencil = D3D11DefaultStencilDesc();
  EXPECT_EQ(stencil.enabled, 0);
  EXPECT_EQ(stencil.readMask, 0xFF);
  EXPECT_EQ(stencil.writeMask, 0xFF);
  EXPECT_EQ(stencil.front.compareFunction, kCompareAlways);
  EXPECT_EQ(stencil.back.passOperation, kStencilKeep);
  const RasterStateDesc raster = D3D11DefaultRasterDesc();
  EXPECT_EQ(raster.cullMode, 2);
  EXPECT_EQ(raster.depthBias, 0.0f);
  // Translating the defaults ties the literals above to their meaning: compare code 2 becomes
  // Less. Index 3 of a face holds its comparison, index 0 a stencil operation.
  const D3D11DepthStencilFields fields = D3D11DepthStencilFieldsFor(&depth, &stencil);
  EXPECT_TRUE(fields.depthEnable);
  EXPECT_EQ(fields.depthWriteMask, d3d11::kDepthWriteAll);
  EXPECT_EQ(fields.depthFunction, d3d11::kComparisonLess);
  EXPECT_EQ(fields.front[3], d3d11::kComparisonAlways);
  EXPECT_EQ(fields.back[0], d3d11::kStencilOpKeep);
}

// Equality is tested through less-than alone: neither key may sort before the other. A key that
// compared raw bytes, padding included, would separate a and b and give one description two
// states.
TEST(D3D11DepthStencil, KeysOfEqualDescriptionsAreEqualWhateverTheirPadding) {
  DepthStateDesc a{};
  a.depthWrite = 1;
  a.compareFunction = kCompareLessEqual;
  DepthStateDesc b = a;
  b.padding[0] = 7;
  const D3D11DepthStencilKey ka = MakeD3D11DepthStencilKey(&a, nullptr);
  const D3D11DepthStencilKey kb = MakeD3D11DepthStencilKey(&b, nullptr);
  EXPECT_FALSE(ka < kb);
  EXPECT_FALSE(kb < ka);
  DepthStateDesc c = a;
  c.depthWrite = 0;
  const D3D11DepthStencilKey kc = MakeD3D11DepthStencilKey(&c, nullptr);
  EXPECT_TRUE(ka < kc || kc < ka);
}

struct WindingCase {
  const char* name;
  int32_t cull;
  bool flipped, mirrored, reverse;
  bool expected;
};
class D3D11Winding : public ::testing::TestWithParam<WindingCase> {};
// The result is the parity of the three flags, forced to false when cull is 0. Flipped and
// reversed with cull 2 cancel out to false, while three flags with cull 1 leave one flip over and
// give true.
TEST_P(D3D11Winding, FrontIsCounterClockwiseForAnOddNumberOfFlipsWithCulling) {
  const WindingCase& c = GetParam();
  EXPECT_EQ(D3D11FrontCounterClockwise(c.cull, c.flipped, c.mirrored, c.reverse), c.expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D11Winding,
    ::testing::Values(WindingCase{"CullOffIsClockwise", 0, true, false, false, false},
                      WindingCase{"CullOffWithAllThree", 0, true, true, true, false},
                      WindingCase{"BackWithNothing", 2, false, false, false, false},
                      WindingCase{"BackFlippedAndReversed", 2, true, false, true, false},
                      WindingCase{"BackFlippedOnly", 2, true, false, false, true},
                      WindingCase{"BackReversedOnly", 2, false, false, true, true},
                      WindingCase{"BackMirroredOnly", 2, false, true, false, true},
                      WindingCase{"BackMirroredAndFlipped", 2, true, true, false, false},
                      WindingCase{"FrontAllThree", 1, true, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(D3D11Raster, FieldsFollowTheKey) {
  // The braces set cull mode, depth bias and slope bias in that order. The float bias 3.0 must
  // arrive as the integer 3, the type Direct3D 11 uses for it, while the slope bias stays a float.
  RasterStateDesc desc{1, 3.0f, 1.5f};
  const D3D11RasterKey key = MakeD3D11RasterKey(desc, true, true, true);
  const D3D11RasterFields fields = D3D11RasterFieldsFor(key);
  EXPECT_EQ(fields.fillMode, d3d11::kFillWireframe);
  EXPECT_EQ(fields.cullMode, d3d11::kCullFront);
  EXPECT_TRUE(fields.frontCounterClockwise);
  EXPECT_EQ(fields.depthBias, 3);
  EXPECT_EQ(fields.depthBiasClamp, 0.0f);
  EXPECT_EQ(fields.slopeScaledDepthBias, 1.5f);
  EXPECT_TRUE(fields.depthClipEnable);
  EXPECT_TRUE(fields.scissorEnable);
  EXPECT_TRUE(fields.multisampleEnable);
  EXPECT_FALSE(fields.antialiasedLineEnable);
  // Cull codes 0, 1 and 2 map to none, front and back; with the three flags off the fill is solid.
  const D3D11RasterFields solid = D3D11RasterFieldsFor(MakeD3D11RasterKey(RasterStateDesc{0, 0, 0}, false, false, false));
  EXPECT_EQ(solid.fillMode, d3d11::kFillSolid);
  EXPECT_EQ(solid.cullMode, d3d11::kCullNone);
  EXPECT_EQ(D3D11RasterFieldsFor(MakeD3D11RasterKey(RasterStateDesc{2, 0, 0}, false, false, false)).cullMode,
            d3d11::kCullBack);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_state_objects_tests
