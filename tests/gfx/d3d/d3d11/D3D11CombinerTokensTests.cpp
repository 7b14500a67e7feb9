// The combiner code of the generated pixel programs: words decoded into
// the generator's operations (bit 15's four forms included), the tokens of
// single combiners as tables written from the token format (each result
// saturated by the last instruction writing it), the split of a
// unit's two words, words outside the tables refused with nothing written,
// and a pixel program for every operation and scale with one-minus, alpha
// and constant operands passing vkd3d's translation and spirv-val.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/d3d/d3d11/D3D11CombinerTokens.h"
#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"
#include "gfx/d3d/d3d11/Vkd3dCheck.h"
#include "render/device/TextureCombinerStage.h"


namespace orrery::gfx_test::d3d11_combiner_tokens_tests {
namespace {

namespace d = d3d11;
using Words = std::vector<uint32_t>;

constexpr uint32_t kOne = 0x3F800000, kHalfDown = 0xBF000000, kFour = 0x40800000;

// The one decoder of the words (the text path reads them with it too).
struct DecodeCase {
  const char* name;
  uint32_t word;
  int32_t operation;
  d::FixedOperand a, b, c;
  int32_t scale;
};
class CombinerWordDecoding : public ::testing::TestWithParam<DecodeCase> {};
TEST_P(CombinerWordDecoding, GivesTheOperationAndOperands) {
  const DecodeCase& c = GetParam();
  d::FixedCombiner f;
  ASSERT_TRUE(d::DecodeFixedCombiner(c.word, &f));
  EXPECT_EQ(f.operation, c.operation);
  EXPECT_EQ(f.a.source, c.a.source);
  EXPECT_EQ(f.a.flags, c.a.flags);
  EXPECT_EQ(f.b.source, c.b.source);
  EXPECT_EQ(f.b.flags, c.b.flags);
  EXPECT_EQ(f.c.source, c.c.source);
  EXPECT_EQ(f.c.flags, c.c.flags);
  EXPECT_EQ(f.scale, c.scale);
}
constexpr d::FixedOperand Op(int32_t source, int32_t flags = 0) { return d::FixedOperand{source, flags}; }
INSTANTIATE_TEST_SUITE_P(
    Words, CombinerWordDecoding,
    ::testing::Values(
        DecodeCase{"ReplaceScaleZeroIsOne", 0x00010000, d::kFixedOpReplace, Op(1), Op(0), Op(0), 1},
        DecodeCase{"ModulateTimesTwo", 0x02010100, d::kFixedOpModulate, Op(1), Op(0), Op(0), 2},
        // The two-operand interpolation weighs by the unit constant's alpha.
        DecodeCase{"BlendReadsTheUnitConstant", 0x01010503, d::kFixedOpBlend, Op(1), Op(3), Op(2, 1), 1},
        DecodeCase{"Dot3IntoAlphaTimesFour", 0x04090701, d::kFixedOpDot3Rgba, Op(1, 2), Op(1), Op(0), 4},
        DecodeCase{"InterpolateByMiddle", 0x01018E03, d::kFixedOpBlend, Op(1), Op(3), Op(2, 3), 1},
        DecodeCase{"InterpolateByMiddleReadsItsAlpha", 0x01018203, d::kFixedOpBlend, Op(1), Op(3), Op(2, 1), 1},
        DecodeCase{"MultiplyAdd", 0x0101A203, d::kFixedOpMultiplyAdd, Op(1), Op(3), Op(2), 1},
        DecodeCase{"MultiplyAddSigned", 0x0101C400, d::kFixedOpMultiplyAddSigned, Op(1), Op(0), Op(0, 1), 1},
        DecodeCase{"MultiplySubtract", 0x0101E803, d::kFixedOpMultiplySubtract, Op(1), Op(3), Op(0, 2), 1}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  uint32_t word;
};
class CombinerWordRefusal : public ::testing::TestWithParam<RefusedCase> {};
TEST_P(CombinerWordRefusal, WritesNothing) {
  d::FixedCombiner f;
  EXPECT_FALSE(d::DecodeFixedCombiner(GetParam().word, &f));
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  bool constant = false;
  EXPECT_FALSE(d::WriteCombinerTokens(b, GetParam().word, 1, d::kMaskAll, &constant));
  EXPECT_FALSE(d::WriteCombinerStageTokens(b, GetParam().word, 0x01010000, 1, &constant));
  EXPECT_FALSE(d::WriteCombinerStageTokens(b, 0x01010000, GetParam().word, 1, &constant));
  EXPECT_TRUE(b.Instructions().empty());
  EXPECT_FALSE(constant);
}
INSTANTIATE_TEST_SUITE_P(Words, CombinerWordRefusal,
                         ::testing::Values(RefusedCase{"TwoOperandFunction8", 0x01010800},
                                           RefusedCase{"TwoOperandFunction127", 0x01017F00},
                                           RefusedCase{"ThreeOperandBit4", 0x0101B000},
                                           RefusedCase{"Scale3", 0x03010100},
                                           RefusedCase{"Scale8", 0x08010100},
                                           RefusedCase{"FirstOperandHighBits", 0x01110100},
                                           RefusedCase{"LastOperandHighBits", 0x01010140}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

struct TokenCase {
  const char* name;
  uint32_t colourWord, alphaWord, unit;
  Words expected;
  bool usesConstant;
};
class CombinerStageTokens : public ::testing::TestWithParam<TokenCase> {};
TEST_P(CombinerStageTokens, WritesTheTokensOfTheFormat) {
  const TokenCase& c = GetParam();
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  bool constant = false;
  ASSERT_TRUE(d::WriteCombinerStageTokens(b, c.colourWord, c.alphaWord, c.unit, &constant));
  EXPECT_EQ(b.Instructions(), c.expected);
  EXPECT_EQ(constant, c.usesConstant);
}
INSTANTIATE_TEST_SUITE_P(
    Stages, CombinerStageTokens,
    ::testing::Values(
        // Equal words: one combiner on all four. mul r0.xyzw, r1.xyzw, v0.xyzw
        TokenCase{"EqualWordsCombineOnceOnAllFour", MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, 0),
                  MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, 0), 0,
                  {0x07002038, 0x001000F2, 0, 0x00100E46, 1, 0x00101E46, 0}, false},
        // Unit 2: colour = (1 - c2) + r0 - 0.5 on xyz; alpha = r1.w on w.
        TokenCase{"AddSignedWithOneMinusConstantThenAlphaReplace",
                  MakeCombinerWord(1, kCombinerConstant | kCombinerOneMinusBit, kCombinerAddSigned, kCombinerPrevious),
                  MakeCombinerWord(1, kCombinerTexture | kCombinerAlphaBit, kCombinerReplace, 0), 2,
                  {// add r2.xyzw, -cb0[2].xyzw, l(1, 1, 1, 1)
                   0x0C000000, 0x001000F2, 2, 0x80208E46, 0x41, 0, 2, 0x00004002, kOne, kOne, kOne, kOne,
                   // add r0.xyz, r2.xyzw, r0.xyzw
                   0x07000000, 0x00100072, 0, 0x00100E46, 2, 0x00100E46, 0,
                   // add_sat r0.xyz, r0.xyzw, l(B, B, B, B)
                   0x0A002000, 0x00100072, 0, 0x00100E46, 0, 0x00004002, kHalfDown, kHalfDown, kHalfDown, kHalfDown,
                   // mov_sat r0.w, r1.wwww
                   0x05002036, 0x00100082, 0, 0x00100FF6, 1},
                  true},
        // Unit 1: colour replace by the primary colour; alpha = (r1.w - v0) x 4.
        TokenCase{"AlphaSubtractTimesFour", MakeCombinerWord(1, kCombinerPrimary, kCombinerReplace, 0),
                  MakeCombinerWord(4, kCombinerTexture | kCombinerAlphaBit, kCombinerSubtract, kCombinerPrimary), 1,
                  {// mov_sat r0.xyz, v0.xyzw
                   0x05002036, 0x00100072, 0, 0x00101E46, 0,
                   // add r0.w, r1.wwww, -v0.xyzw
                   0x08000000, 0x00100082, 0, 0x00100FF6, 1, 0x80101E46, 0x41, 0,
                   // mul_sat r0.w, r0.xyzw, l(S, S, S, S)
                   0x0A002038, 0x00100082, 0, 0x00100E46, 0, 0x00004002, kFour, kFour, kFour, kFour},
                  false},
        // Unit 1 blend by the constant's alpha, doubled: (r1 - r0) x c1.w + r0, then r0 + r0.
        TokenCase{"BlendByConstantAlphaTimesTwo",
                  MakeCombinerWord(2, kCombinerTexture, kCombinerInterpolate, kCombinerPrevious),
                  MakeCombinerWord(2, kCombinerTexture, kCombinerInterpolate, kCombinerPrevious), 1,
                  {// add r5.xyzw, r1.xyzw, -r0.xyzw
                   0x08000000, 0x001000F2, 5, 0x00100E46, 1, 0x80100E46, 0x41, 0,
                   // mad r0.xyzw, r5.xyzw, cb0[1].wwww, r0.xyzw
                   0x0A000032, 0x001000F2, 0, 0x00100E46, 5, 0x00208FF6, 0, 1, 0x00100E46, 0,
                   // add_sat r0.xyzw, r0.xyzw, r0.xyzw
                   0x07002000, 0x001000F2, 0, 0x00100E46, 0, 0x00100E46, 0},
                  true},
        // A colour dot product into alpha writes all four; the alpha word is unused.
        TokenCase{"Dot3IntoAlphaLeavesTheAlphaWordUnused",
                  MakeCombinerWord(1, kCombinerTexture, kCombinerDot3Rgba, kCombinerPrimary),
                  MakeCombinerWord(1, kCombinerConstant, kCombinerReplace, 0), 1,
                  {// add r5.xyzw, r1.xyzw, l(B..); add r6.xyzw, v0.xyzw, l(B..)
                   0x0A000000, 0x001000F2, 5, 0x00100E46, 1, 0x00004002, kHalfDown, kHalfDown, kHalfDown, kHalfDown,
                   0x0A000000, 0x001000F2, 6, 0x00101E46, 0, 0x00004002, kHalfDown, kHalfDown, kHalfDown, kHalfDown,
                   // dp3 r0.xyzw, r5.xyzx, r6.xyzx
                   0x07000010, 0x001000F2, 0, 0x00100246, 5, 0x00100246, 6,
                   // mul_sat r0.xyzw, r0.xyzw, l(S..)
                   0x0A002038, 0x001000F2, 0, 0x00100E46, 0, 0x00004002, kFour, kFour, kFour, kFour},
                  false},
        // A dot product in the alpha half writes nothing: only the colour half's mov.
        TokenCase{"Dot3InTheAlphaHalfWritesNothing", MakeCombinerWord(1, kCombinerTexture, kCombinerReplace, 0),
                  MakeCombinerWord(1, kCombinerTexture, kCombinerDot3, 0), 1,
                  {0x05002036, 0x00100072, 0, 0x00100E46, 1}, false},
        // Multiply-subtract with the middle operand as written: mad r0, r1, c3, -r0 (unit 3).
        TokenCase{"MultiplySubtractReadsTheMiddleOperand",
                  MakeCombinerWord(1, kCombinerTexture, kCombinerMultiplySubtractMark | kCombinerConstant,
                                   kCombinerPrevious),
                  MakeCombinerWord(1, kCombinerTexture, kCombinerMultiplySubtractMark | kCombinerConstant,
                                   kCombinerPrevious),
                  3,
                  {0x0B002032, 0x001000F2, 0, 0x00100E46, 1, 0x00208E46, 0, 3, 0x80100E46, 0x41, 0}, true}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

// ---- Whole programs through vkd3d and spirv-val ----


// The operation byte of each generator operation, the three-operand ones
// with a one-minus alpha middle operand of the constant.
constexpr uint32_t kOperationBytes[11] = {
    kCombinerReplace,  kCombinerModulate,    kCombinerAdd,     kCombinerAddSigned,
    kCombinerSubtract, kCombinerInterpolate, kCombinerDot3,    kCombinerDot3Rgba,
    kCombinerMultiplyAddMark | kCombinerConstant | kCombinerOneMinusBit | kCombinerAlphaBit,
    kCombinerMultiplySubtractMark | kCombinerPrimary,
    kCombinerMultiplyAddSignedMark | kCombinerTexture | kCombinerAlphaBit};

struct ProgramCase {
  uint32_t operation;
  uint32_t scale;
};
std::vector<ProgramCase> AllPrograms() {
  std::vector<ProgramCase> cases;
  for (uint32_t operation = 0; operation < 11; ++operation)
    for (uint32_t scale : {1u, 2u, 4u}) cases.push_back({operation, scale});
  return cases;
}

// Two units: unit 0 a plain modulate; unit 1 the case's operation for the
// colour (one-minus texture and alpha-of-previous operands) and a
// subtract of the constant for alpha.
bool MakeProgram(const ProgramCase& c, std::vector<uint8_t>& out, bool* usesConstant) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  b.AddInputElement("COLOR", 0, 0, 4);
  b.AddInputElement("TEXCOORD", 0, 1, 4);
  b.AddInputElement("TEXCOORD", 1, 2, 4);
  b.AddOutputElement(d::kRenderTargetSemanticName, 0, 0, 4);
  b.DeclareConstantBuffer(0, 10);
  for (uint32_t unit = 0; unit < 2; ++unit) {
    b.DeclareTexture(unit, d::kTextureDimension2D);
    b.EmitOpcode(d::kOpSample);
    b.EmitDest(d::kOperandTemp, d::kCombinerTextureRegister, d::kMaskAll);
    b.EmitSource(d::kOperandInput, 1 + unit, d::kSwizzleXyxx);
    b.EmitSource(d::kOperandResource, unit, d::kSwizzleXyzw);
    b.EmitSource(d::kOperandSampler, unit, d::kSwizzleXyzw);
    const uint32_t colour =
        unit == 0 ? MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, kCombinerPrevious)
                  : MakeCombinerWord(static_cast<int32_t>(c.scale), kCombinerTexture | kCombinerOneMinusBit,
                                     static_cast<int32_t>(kOperationBytes[c.operation]),
                                     kCombinerPrevious | kCombinerAlphaBit);
    const uint32_t alpha = unit == 0 ? colour
                                     : MakeCombinerWord(static_cast<int32_t>(c.scale), kCombinerTexture,
                                                        kCombinerSubtract, kCombinerConstant);
    if (!d::WriteCombinerStageTokens(b, colour, alpha, unit, usesConstant)) return false;
  }
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
  b.EmitSource(d::kOperandTemp, 0, d::kSwizzleXyzw);
  b.EmitOpcode(d::kOpRet);
  return b.Finish(out) && b.TempCount() <= d::kCombinerFirstTemp + d::kCombinerTempCount;
}

class CombinerPrograms : public ::testing::TestWithParam<ProgramCase> {
 protected:
  void SetUp() override {
    const std::string missing = vkd3d_check::MissingTool();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

TEST_P(CombinerPrograms, BecomeValidSpirv) {
  std::vector<uint8_t> container;
  bool constant = false;
  ASSERT_TRUE(MakeProgram(GetParam(), container, &constant));
  // The alpha half of unit 1 reads the constant, except beside a colour dot
  // product into alpha, which leaves the alpha word unused.
  EXPECT_EQ(constant, GetParam().operation != d::kFixedOpDot3Rgba);
  ASSERT_TRUE(d::HasValidDxbcChecksum(container.data(), container.size()));
  EXPECT_EQ(vkd3d_check::CheckWithVkd3d(container), "");
}

INSTANTIATE_TEST_SUITE_P(EveryOperationAndScale, CombinerPrograms, ::testing::ValuesIn(AllPrograms()),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                           return "Operation" + std::to_string(info.param.operation) + "Scale" +
                                  std::to_string(info.param.scale);
                         });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_combiner_tokens_tests
