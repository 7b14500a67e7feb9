// The Direct3D 9 device's reading of combiner words: Direct3D texture-stage
// operations and arguments, words outside the tables refused, and the
// ps_1_1 texts the generated shaders are assembled from.
#include <gtest/gtest.h>

#include <string>

#include "gfx/d3d/d3d9/D3D9CombinerWords.h"

namespace orrery::d3d_test::d3d9_combiner_words_tests {
namespace {

// Every operation Direct3D 9 defines (the 26 bits of TextureOpCaps).
constexpr uint32_t kAllOperations = 0x03FFFFFF;
// Clears two bits and leaves the rest set, so a refusal under this mask can be traced to the
// missing three-operand operations.
constexpr uint32_t kNoLerpOrMultiplyAdd = kAllOperations & ~(d3d9::kTextureOpCapsLerp | d3d9::kTextureOpCapsMultiplyAdd);
// TextureOpCapBit turns an operation number into its bit in the caps word; just the unscaled
// modulate is removed.
constexpr uint32_t kNoModulate = kAllOperations & ~d3d9::TextureOpCapBit(d3d9::kTopModulate);

// Short names keep the tables readable. The first four are sources, and the last two are modifier
// bits combined with a source by OR, as in kTex | kAlpha.
constexpr int32_t kTex = kCombinerTexture;
constexpr int32_t kPrev = kCombinerPrevious;
constexpr int32_t kConst = kCombinerConstant;
constexpr int32_t kPrim = kCombinerPrimary;
constexpr int32_t kAlpha = kCombinerAlphaBit;
constexpr int32_t kOneMinus = kCombinerOneMinusBit;

// One half of a stage, colour or alpha, together with the surroundings that affect its decoding.
// The expected values are compared just for rows without a fault, so refused rows leave them
// empty.
struct HalfCase {
  const char* name;
  uint32_t word;
  bool alpha;
  // Matters for the previous result: stage 0 has no earlier stage, so that operand becomes the
  // primary colour instead of kTaCurrent.
  int32_t stage;
  // The Direct3D argument that stands in for the primary colour: kTaDiffuse, or kTaTFactor when
  // there is no vertex colour.
  uint32_t primary;
  uint32_t caps;
  D3D9CombinerFault fault;
  uint32_t expected[4];  // operation, argument 1, argument 2, argument 0
};

class D3D9CombinerHalves : public ::testing::TestWithParam<HalfCase> {};

// Decodes one word and compares the fault first, then the four outputs. The second decode in the
// message runs when the comparison fails and serves to print the fault's name.
TEST_P(D3D9CombinerHalves, DecodeIntoTheStageOperationAndArguments) {
  const HalfCase& c = GetParam();
  // Filled with a marker, so that an output left unwritten on success shows up as a mismatch
  // instead of passing by chance.
  uint32_t out[4] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
  EXPECT_EQ(DecodeD3D9CombinerHalf(c.word, c.alpha, c.stage, c.primary, c.caps, out), c.fault)
      << D3D9CombinerFaultName(DecodeD3D9CombinerHalf(c.word, c.alpha, c.stage, c.primary, c.caps, out));
  // For a refused word the fault is the whole expectation; the outputs are not looked at.
  if (c.fault != D3D9CombinerFault::kNone) return;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.expected[i]) << "entry " << i;
}

using d3d9::kTaAlphaReplicate;
using d3d9::kTaComplement;
using d3d9::kTaCurrent;
using d3d9::kTaDiffuse;
using d3d9::kTaTexture;
using d3d9::kTaTFactor;
constexpr D3D9CombinerFault kOk = D3D9CombinerFault::kNone;

// Texture times previous at stage 1 decodes to modulate, texture, current, with current again as
// the unused argument 0. At stage 0 the second argument turns into the primary colour.
// Three-operand words place the middle operand by operation: interpolation puts its alpha in
// argument 0 and the last operand in argument 2, while multiply-add puts the middle in argument 2
// and the last in argument 0. Faults differ too: malformed words give a kBad value, well-formed
// ones the stages or adapter cannot do give kUnsupportedOperation, and replace twice or subtract
// four times gives kDisabledResult.
const HalfCase kHalves[] = {
    {"ReplaceTakesSourceAAsBothArguments", MakeCombinerWord(1, kTex, kCombinerReplace, kPrev), false, 1, kTaDiffuse,
     kAllOperations, kOk, {d3d9::kTopSelectArg1, kTaTexture, kTaTexture, kTaCurrent}},
    {"ModulateReadsThePreviousStage", MakeCombinerWord(1, kTex, kCombinerModulate, kPrev), false, 1, kTaDiffuse,
     kAllOperations, kOk, {d3d9::kTopModulate, kTaTexture, kTaCurrent, kTaCurrent}},
    {"ThePreviousResultOfTheFirstStageIsTheVertexColour", MakeCombinerWord(1, kTex, kCombinerModulate, kPrev), false,
     0, kTaDiffuse, kAllOperations, kOk, {d3d9::kTopModulate, kTaTexture, kTaDiffuse, kTaCurrent}},
    {"OrTheTextureFactorWithoutVertexColour", MakeCombinerWord(1, kTex, kCombinerModulate, kPrev), false, 0,
     kTaTFactor, kAllOperations, kOk, {d3d9::kTopModulate, kTaTexture, kTaTFactor, kTaCurrent}},
    {"ScaleTwoDoublesTheModulation", MakeCombinerWord(2, kTex, kCombinerModulate, kPrim), false, 1, kTaDiffuse,
     kAllOperations, kOk, {d3d9::kTopModulate2x, kTaTexture, kTaDiffuse, kTaCurrent}},
    {"ScaleFourQuadruplesIt", MakeCombinerWord(4, kTex, kCombinerModulate, kPrim), false, 1, kTaDiffuse,
     kAllOperations, kOk, {d3d9::kTopModulate4x, kTaTexture, kTaDiffuse, kTaCurrent}},
    {"ScaleZeroIsScaleOne", MakeCombinerWord(0, kTex, kCombinerAdd, kConst), false, 1, kTaDiffuse, kAllOperations,
     kOk, {d3d9::kTopAdd, kTaTexture, kTaTFactor, kTaCurrent}},
    {"AddSigned", MakeCombinerWord(1, kTex, kCombinerAddSigned, kPrev), false, 2, kTaDiffuse, kAllOperations, kOk,
     {d3d9::kTopAddSigned, kTaTexture, kTaCurrent, kTaCurrent}},
    {"AddSignedTwice", MakeCombinerWord(2, kTex, kCombinerAddSigned, kPrev), false, 2, kTaDiffuse, kAllOperations,
     kOk, {d3d9::kTopAddSigned2x, kTaTexture, kTaCurrent, kTaCurrent}},
    {"Subtract", MakeCombinerWord(1, kTex, kCombinerSubtract, kConst), false, 1, kTaDiffuse, kAllOperations, kOk,
     {d3d9::kTopSubtract, kTaTexture, kTaTFactor, kTaCurrent}},
    {"InterpolateByTheConstantsAlpha", MakeCombinerWord(1, kTex, kCombinerInterpolate, kPrev), false, 1, kTaDiffuse,
     kAllOperations, kOk, {d3d9::kTopBlendFactorAlpha, kTaTexture, kTaCurrent, kTaCurrent}},
    {"DotProduct", MakeCombinerWord(1, kTex, kCombinerDot3, kPrim), false, 1, kTaDiffuse, kAllOperations, kOk,
     {d3d9::kTopDotProduct3, kTaTexture, kTaDiffuse, kTaCurrent}},
    {"DotProductIntoAlphaToo", MakeCombinerWord(1, kTex, kCombinerDot3Rgba, kPrim), false, 1, kTaDiffuse,
     kAllOperations, kOk, {d3d9::kTopDotProduct3, kTaTexture, kTaDiffuse, kTaCurrent}},
    {"ColourOperandsReplicateAlphaAndComplement", MakeCombinerWord(1, kTex | kAlpha | kOneMinus, kCombinerModulate,
                                                                    kConst | kAlpha),
     false, 1, kTaDiffuse, kAllOperations, kOk,
     {d3d9::kTopModulate, kTaTexture | kTaAlphaReplicate | kTaComplement, kTaTFactor | kTaAlphaReplicate, kTaCurrent}},
    {"AlphaOperandsOnlyComplement", MakeCombinerWord(1, kTex | kAlpha | kOneMinus, kCombinerModulate, kConst | kAlpha),
     true, 1, kTaDiffuse, kAllOperations, kOk, {d3d9::kTopModulate, kTaTexture | kTaComplement, kTaTFactor, kTaCurrent}},
    {"InterpolateThreeOperandsIsLerpByTheMiddleAlpha",
     MakeCombinerWord(1, kTex, kCombinerInterpolateMark | kConst, kPrev), false, 1, kTaDiffuse, kAllOperations, kOk,
     {d3d9::kTopLerp, kTaTexture, kTaCurrent, kTaTFactor | kTaAlphaReplicate}},
    {"MultiplyAddTakesTheMiddleAsArgumentTwo", MakeCombinerWord(1, kTex, kCombinerMultiplyAddMark | kPrim, kConst),
     false, 1, kTaDiffuse, kAllOperations, kOk, {d3d9::kTopMultiplyAdd, kTaTexture, kTaDiffuse, kTaTFactor}},
    {"LerpNeedsItsCap", MakeCombinerWord(1, kTex, kCombinerInterpolateMark | kConst, kPrev), false, 1, kTaDiffuse,
     kNoLerpOrMultiplyAdd, D3D9CombinerFault::kUnsupportedOperation, {}},
    {"MultiplyAddNeedsItsCap", MakeCombinerWord(1, kTex, kCombinerMultiplyAddMark | kPrim, kConst), false, 1,
     kTaDiffuse, kNoLerpOrMultiplyAdd, D3D9CombinerFault::kUnsupportedOperation, {}},
    {"ThreeOperandsOnlyUnscaled", MakeCombinerWord(2, kTex, kCombinerMultiplyAddMark | kPrim, kConst), false, 1,
     kTaDiffuse, kAllOperations, D3D9CombinerFault::kUnsupportedOperation, {}},
    {"NoSignedMultiplyAddOnTheStages", MakeCombinerWord(1, kTex, kCombinerMultiplyAddSignedMark | kPrim, kConst),
     false, 1, kTaDiffuse, kAllOperations, D3D9CombinerFault::kUnsupportedOperation, {}},
    {"NoMultiplySubtractOnTheStages", MakeCombinerWord(1, kTex, kCombinerMultiplySubtractMark | kPrim, kConst), false,
     1, kTaDiffuse, kAllOperations, D3D9CombinerFault::kUnsupportedOperation, {}},
    {"AnOperationTheAdapterLacksFails", MakeCombinerWord(1, kTex, kCombinerModulate, kPrev), false, 1, kTaDiffuse,
     kNoModulate, D3D9CombinerFault::kUnsupportedOperation, {}},
    {"ReplaceTwiceHasNoStageForm", MakeCombinerWord(2, kTex, kCombinerReplace, kPrev), false, 1, kTaDiffuse,
     kAllOperations, D3D9CombinerFault::kDisabledResult, {}},
    {"SubtractFourTimesHasNoStageForm", MakeCombinerWord(4, kTex, kCombinerSubtract, kPrev), false, 1, kTaDiffuse,
     kAllOperations, D3D9CombinerFault::kDisabledResult, {}},
    {"AnOperandBeyondSourceAndModifiersIsRefused", MakeCombinerWord(1, 0x10 | kTex, kCombinerModulate, kPrev), false,
     1, kTaDiffuse, kAllOperations, D3D9CombinerFault::kBadOperand, {}},
    {"ALastOperandBeyondThemToo", MakeCombinerWord(1, kTex, kCombinerModulate, 0x43), false, 1, kTaDiffuse,
     kAllOperations, D3D9CombinerFault::kBadOperand, {}},
    {"AMiddleOperandBeyondThemToo", MakeCombinerWord(1, kTex, kCombinerInterpolateMark | 0x10, kPrev), false, 1,
     kTaDiffuse, kAllOperations, D3D9CombinerFault::kBadOperand, {}},
    {"AnUnknownOperationIsRefused", MakeCombinerWord(1, kTex, 8, kPrev), false, 1, kTaDiffuse, kAllOperations,
     D3D9CombinerFault::kBadOperation, {}},
    {"TheLargestTwoOperandByteToo", MakeCombinerWord(1, kTex, 0x7F, kPrev), false, 1, kTaDiffuse, kAllOperations,
     D3D9CombinerFault::kBadOperation, {}},
    {"ScaleThreeIsRefused", MakeCombinerWord(3, kTex, kCombinerModulate, kPrev), false, 1, kTaDiffuse, kAllOperations,
     D3D9CombinerFault::kBadScale, {}},
    {"AScaleInTheTopBitsIsRefused", 0x10010100u, false, 1, kTaDiffuse, kAllOperations, D3D9CombinerFault::kBadScale,
     {}},
};

// The row's name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Words, D3D9CombinerHalves, ::testing::ValuesIn(kHalves),
                         [](const ::testing::TestParamInfo<HalfCase>& info) { return std::string(info.param.name); });

// Sets just the two combiner words; other members keep what the default constructor gives them.
TextureCombinerStage Stage(TextureCombinerWord colour, TextureCombinerWord alpha) {
  TextureCombinerStage stage;
  stage.colorCombiner = colour;
  stage.alphaCombiner = alpha;
  return stage;
}

// The texture times the previous result, for colour and alpha.
const TextureCombinerWord kModulate = MakeCombinerWord(1, kTex, kCombinerModulate, kPrev);

// The alpha word of the second stage asks for constant times texture. Because its colour half is a
// dot product, the multiplication is dropped and the constant, its first operand, is selected
// alone.
TEST(D3D9CombinerStages, ADotProductsAlphaIsItsFirstOperandAlone) {
  const TextureCombinerStage stages[2] = {
      Stage(MakeCombinerWord(1, kTex, kCombinerModulate, kPrev), MakeCombinerWord(1, kTex, kCombinerModulate, kPrev)),
      Stage(MakeCombinerWord(1, kTex, kCombinerDot3, kPrev), MakeCombinerWord(1, kConst, kCombinerModulate, kTex))};
  D3D9StageEntry entries[2];
  // Starts at a value that is neither success nor a real stage here, so the -1 below proves that
  // the decoder wrote it.
  int32_t failed = 7;
  ASSERT_EQ(DecodeD3D9CombinerStages(2, stages, true, kAllOperations, entries, &failed), kOk);
  EXPECT_EQ(failed, -1);
  // An entry holds the colour half in values 0 to 3 and the alpha half in 4 to 7, both as
  // operation, argument 1, argument 2, argument 0.
  const uint32_t expected[8] = {d3d9::kTopDotProduct3, kTaTexture, kTaCurrent, kTaCurrent,
                                d3d9::kTopSelectArg1, kTaTFactor, kTaTFactor, kTaCurrent};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(entries[1].values[i], expected[i]) << i;
  // The first stage reads the vertex colour as its previous result.
  EXPECT_EQ(entries[0].values[2], kTaDiffuse);
  // Index 6 is argument 2 of the alpha half, matching index 2 for colour.
  EXPECT_EQ(entries[0].values[6], kTaDiffuse);
}

// The arrays hold nine, one more than the allowed eight, so that writing too far would land on a
// marker the test can inspect.
TEST(D3D9CombinerStages, StageCountsOutsideZeroToEightAreRefusedAndNothingIsWritten) {
  TextureCombinerStage stages[9];
  D3D9StageEntry entries[9];
  for (D3D9StageEntry& entry : entries)
    for (uint32_t& value : entry.values) value = 0xABABABAB;
  EXPECT_EQ(DecodeD3D9CombinerStages(9, stages, true, kAllOperations, entries), D3D9CombinerFault::kBadStageCount);
  EXPECT_EQ(DecodeD3D9CombinerStages(-1, stages, true, kAllOperations, entries), D3D9CombinerFault::kBadStageCount);
  // A null stage array with a valid count is reported as a bad stage count as well.
  EXPECT_EQ(DecodeD3D9CombinerStages(1, nullptr, true, kAllOperations, entries), D3D9CombinerFault::kBadStageCount);
  // One sweep after the three refused calls is enough, since a write by any of them would have
  // replaced a marker.
  for (const D3D9StageEntry& entry : entries)
    for (uint32_t value : entry.values) EXPECT_EQ(value, 0xABABABABu);
  // Eight stages fill exactly eight entries.
  EXPECT_EQ(DecodeD3D9CombinerStages(8, stages, true, kAllOperations, entries), kOk);
  // The ninth entry still has its marker, so the decoder stopped at the count it was given.
  EXPECT_EQ(entries[8].values[0], 0xABABABABu);
}

// The bad operation, 9, sits in the alpha word of the last stage behind a sound colour word, so
// both halves must be looked at to find it. The stage is counted from zero, hence 2.
TEST(D3D9CombinerStages, TheFailingStageIsNamed) {
  const TextureCombinerStage stages[3] = {Stage(kModulate, kModulate),
                                          Stage(kModulate, kModulate),
                                          Stage(kDefaultColorCombiner, MakeCombinerWord(1, kTex, 9, kPrev))};
  D3D9StageEntry entries[3];
  // Begins at the value that means success, so the test passes only if the decoder replaces it.
  int32_t failed = -1;
  EXPECT_EQ(DecodeD3D9CombinerStages(3, stages, true, kAllOperations, entries, &failed),
            D3D9CombinerFault::kBadOperation);
  EXPECT_EQ(failed, 2);
}

// One set of stages and the exact text expected for it. The comparison is character by character,
// so spacing, line ends and instruction order are part of the contract.
struct TextCase {
  const char* name;
  std::vector<TextureCombinerStage> stages;
  // Decides where the primary colour is read from: v0 when true, the constant register c4 when
  // false.
  bool vertexColour;
  // Adds a closing instruction that adds v1 to the colour, and makes the last stage saturate its
  // result first.
  bool specular;
  const char* text;  // null: no text can be written
};

class D3D9CombinerTexts : public ::testing::TestWithParam<TextCase> {};

// Checks the returned flag and the text together, including that a refusal leaves an empty string
// behind.
TEST_P(D3D9CombinerTexts, AreWrittenAsTheModelReadsThem) {
  const TextCase& c = GetParam();
  // Not empty at the start, so a writer that appended, or that gave up without clearing, would be
  // caught.
  std::string text = "left over";
  const bool written = WriteD3D9CombinerShaderText(static_cast<int32_t>(c.stages.size()), c.stages.data(),
                                                   c.vertexColour, c.specular, &text);
  if (c.text == nullptr) {
    EXPECT_FALSE(written);
    EXPECT_TRUE(text.empty());
    return;
  }
  ASSERT_TRUE(written);
  EXPECT_EQ(text, c.text);
}

// A line starting with + is the alpha half paired with the colour line above it. In the two-stage
// row, scale 2 add becomes add_x2, and _sat is put on both halves because the next stage reads r0;
// when the next stage ignores r0 there is no _sat. A complemented constant, a complement that also
// needs a bias, or c4 beside c0 in one instruction goes through r1 first. There is one such
// temporary, so a half that needs 1-c0 and c4 at once cannot be written.
const TextCase kTexts[] = {
    {"TheDefaultStage", {Stage(kModulate, kModulate)}, true, false,
     "ps_1_1\ntex t0\nmul r0.rgb, t0, v0\n+mul r0.a, t0, v0\n"},
    {"WithoutVertexColourThePrimaryColourIsTheColourRegister",
     {Stage(MakeCombinerWord(1, kTex, kCombinerModulate, kPrim), MakeCombinerWord(1, kTex, kCombinerReplace, 0))},
     false, false, "ps_1_1\ntex t0\nmul r0.rgb, t0, c4\n+mov r0.a, t0\n"},
    {"TheNextStageReadingTheResultSaturatesIt",
     {Stage(MakeCombinerWord(2, kTex, kCombinerAdd, kPrev), kModulate),
      Stage(MakeCombinerWord(1, kTex, kCombinerModulate, kPrev), MakeCombinerWord(1, kTex, kCombinerReplace, 0))},
     true, false,
     "ps_1_1\ntex t0\ntex t1\nadd_x2_sat r0.rgb, t0, v0\n+mul_sat r0.a, t0, v0\nmul r0.rgb, t1, r0\n+mov r0.a, t1\n"},
    {"AStageNotReadingItLeavesItAsItIs",
     {Stage(kModulate, kModulate),
      Stage(MakeCombinerWord(1, kTex, kCombinerReplace, 0), MakeCombinerWord(1, kTex, kCombinerReplace, 0))},
     true, false, "ps_1_1\ntex t0\ntex t1\nmul r0.rgb, t0, v0\n+mul r0.a, t0, v0\nmov r0.rgb, t1\n+mov r0.a, t1\n"},
    {"SignedForms",
     {Stage(MakeCombinerWord(1, kTex, kCombinerAddSigned, kPrev),
            MakeCombinerWord(1, kTex, kCombinerMultiplyAddSignedMark | kPrim, kPrev))},
     true, false, "ps_1_1\ntex t0\nadd r0.rgb, t0, v0_bias\n+mad r0.a, t0, v0, v0_bias\n"},
    {"InterpolationAndMultiplySubtract",
     {Stage(MakeCombinerWord(1, kTex, kCombinerInterpolateMark | kPrim, kConst),
            MakeCombinerWord(1, kTex, kCombinerMultiplySubtractMark | kPrim, kPrev))},
     true, false, "ps_1_1\ntex t0\nlrp r0.rgb, v0.a, t0, c0\n+mad r0.a, t0, v0, -v0\n"},
    {"AComplementedConstantIsComputedFirst",
     {Stage(MakeCombinerWord(1, kTex, kCombinerModulate, kConst | kOneMinus),
            MakeCombinerWord(1, kConst | kOneMinus, kCombinerReplace, 0))},
     true, false, "ps_1_1\ntex t0\nmov r1.rgb, 1-c0\n+mov r1.a, 1-c0\nmul r0.rgb, t0, r1\n+mov r0.a, r1\n"},
    {"ASecondConstantIsReadFromTheTemporary",
     {Stage(MakeCombinerWord(1, kConst, kCombinerAdd, kPrim), MakeCombinerWord(1, kTex, kCombinerReplace, 0))},
     false, false, "ps_1_1\ntex t0\nmov r1.rgb, c4\nadd r0.rgb, c0, r1\n+mov r0.a, t0\n"},
    {"ADotProductIntoAlphaHasNoAlphaInstruction",
     {Stage(MakeCombinerWord(1, kTex, kCombinerDot3Rgba, kPrim), kModulate)}, true, false,
     "ps_1_1\ntex t0\ndp3 r0, t0_bx2, v0_bx2\n"},
    {"ADotProductIntoColourTakesAlphaFromItsFirstOperand",
     {Stage(MakeCombinerWord(1, kTex, kCombinerDot3, kPrim), MakeCombinerWord(1, kPrim, kCombinerModulate, kTex))},
     true, false, "ps_1_1\ntex t0\ndp3 r0.rgb, t0_bx2, v0_bx2\n+mov r0.a, v0\n"},
    {"AComplementWithABiasGoesThroughTheTemporary",
     {Stage(MakeCombinerWord(1, kTex, kCombinerAddSigned, kPrim | kOneMinus), kModulate)}, true, false,
     "ps_1_1\ntex t0\nmov r1.rgb, 1-v0\nadd r0.rgb, t0, r1_bias\n+mul r0.a, t0, v0\n"},
    {"TheSpecularColourIsAddedToTheSaturatedResult", {Stage(kModulate, kModulate)}, true, true,
     "ps_1_1\ntex t0\nmul_sat r0.rgb, t0, v0\n+mul_sat r0.a, t0, v0\nadd r0.rgb, r0, v1\n"},
    {"TwoTemporariesInOneHalfCannotBeWritten",
     {Stage(MakeCombinerWord(1, kConst | kOneMinus, kCombinerInterpolateMark | kPrim, kConst), kModulate)},
     false, false, nullptr},
    {"FiveStagesAreNeverWritten", std::vector<TextureCombinerStage>(5), true, false, nullptr},
    {"NorAreNone", {}, true, false, nullptr},
    {"NorAWordOutsideTheTables", {Stage(MakeCombinerWord(1, kTex, 12, kPrev), kModulate)}, true, false,
     nullptr},
};

// ValuesIn copies the table into the suite; a new row is picked up without any change here.
INSTANTIATE_TEST_SUITE_P(Setups, D3D9CombinerTexts, ::testing::ValuesIn(kTexts),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// The last argument switches from the adapter's operation bits to the pixel shader model. Signed
// multiply-add has no texture-stage form, so it is supported with true and refused with false even
// when the caps have every bit. Plain modulate follows its caps bit, and the unknown operation 9
// is refused under the shader model too.
TEST(D3D9CombinerSupport, AnswersFromTheAdapterOrThePixelShaderModel) {
  const uint32_t signedAdd = MakeCombinerWord(1, kTex, kCombinerMultiplyAddSignedMark | kPrim, kConst);
  EXPECT_TRUE(IsD3D9CombinerWordSupported(signedAdd, kAllOperations, true));
  EXPECT_FALSE(IsD3D9CombinerWordSupported(signedAdd, kAllOperations, false));
  EXPECT_TRUE(IsD3D9CombinerWordSupported(kModulate, kAllOperations, false));
  EXPECT_FALSE(IsD3D9CombinerWordSupported(kModulate, kNoModulate, false));
  EXPECT_FALSE(IsD3D9CombinerWordSupported(MakeCombinerWord(1, kTex, 9, kPrev), kAllOperations, true));
}

}  // namespace
}  // namespace orrery::d3d_test::d3d9_combiner_words_tests
