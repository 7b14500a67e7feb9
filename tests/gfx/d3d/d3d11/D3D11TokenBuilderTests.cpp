// The shader-model-4 token builder as byte tables: every expected word is
// written out here from the token format (opcode in bits 0-10, saturate
// bit 13, test-non-zero bit 18, length in bits 24-30; operands with their
// component count, mask or swizzle, type and index dimension), never taken
// from the builder. Finish is checked through the container readers: three
// chunks, both signatures, our checksum and the program chunk's tokens.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"

namespace orrery::gfx_test::d3d11_token_builder_tests {
namespace {

namespace d = d3d11;
using Words = std::vector<uint32_t>;

// Drives the token builder call by call and compares the words it produces with literals. Begin
// starts a program, Emit calls append to the instruction stream and Declare calls to a separate
// declaration stream; Finish joins both with the declarations it derives from the signature
// elements and the temp count, and wraps them in a container. The Finish tests parse that
// container back through ReadFinished instead of looking inside the builder. The failure tests
// share gLines, so each clears it and installs the log hook just before Finish, then removes the
// hook.
std::vector<std::string> gLines;
// The hook is a plain function pointer with no context argument, which is why the lines go to a
// global. Lines over 511 characters are cut, and vsnprintf still terminates them.
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}

struct InstructionCase {
  const char* name;
  std::function<void(d::ShaderTokenBuilder&)> emit;
  Words expected;
  // The highest temp register named, plus one, not the number of registers used: r0, r1 and r3
  // give 4.
  uint32_t temps;
};

class TokenBuilderInstructions : public ::testing::TestWithParam<InstructionCase> {};

// The declaration stream has to stay empty, since naming a register or constant buffer in an
// operand must not declare it.
TEST_P(TokenBuilderInstructions, WritesTheTokensOfTheFormat) {
  const InstructionCase& c = GetParam();
  d::ShaderTokenBuilder builder;
  builder.Begin(4, 0, d::kProgramTypeVertex);
  c.emit(builder);
  EXPECT_EQ(builder.Instructions(), c.expected);
  EXPECT_TRUE(builder.Declarations().empty());
  EXPECT_EQ(builder.TempCount(), c.temps);
}

INSTANTIATE_TEST_SUITE_P(
    Operands, TokenBuilderInstructions,
    ::testing::Values(
        // mov r0.xyzw, v1.xyzw
        InstructionCase{"MoveInputToTemp",
                        [](d::ShaderTokenBuilder& b) {
                          // The first word, 0x05000036, is opcode 0x36 with length 5: itself plus
                          // two words for each operand. In the destination 0x001000F2, F is the
                          // full mask; in the source 0x00101E46, E4 is the swizzle xyzw at two
                          // bits a component, and the 1 before it is the input register type.
                          b.EmitOpcode(d::kOpMov);
                          b.EmitDest(d::kOperandTemp, 0, d::kMaskAll);
                          b.EmitSource(d::kOperandInput, 1, d::kSwizzleXyzw);
                        },
                        {0x05000036, 0x001000F2, 0, 0x00101E46, 1},
                        1},
        // mul_sat o1.xyz, r2.xxxx, v0.yyyy
        InstructionCase{"SaturatedMultiplyIntoOutputMask",
                        [](d::ShaderTokenBuilder& b) {
                          // Saturate adds 0x2000, bit 13, to opcode 0x38. Output registers do not
                          // count as temps, so r2 alone makes the count 3.
                          b.EmitOpcode(d::kOpMul, true);
                          b.EmitDest(d::kOperandOutput, 1, d::kMaskXyz);
                          b.EmitSource(d::kOperandTemp, 2, d::kSwizzleXxxx);
                          b.EmitSource(d::kOperandInput, 0, d::kSwizzleYyyy);
                        },
                        {0x07002038, 0x00102072, 1, 0x00100006, 2, 0x00101556, 0},
                        3},
        // mad r0.w, r1.zzzz, r1.wwww, r3.xyzx
        InstructionCase{"SwizzlesZzzzWwwwXyzx",
                        [](d::ShaderTokenBuilder& b) {
                          b.EmitOpcode(d::kOpMad);
                          b.EmitDest(d::kOperandTemp, 0, d::kMaskW);
                          b.EmitSource(d::kOperandTemp, 1, d::kSwizzleZzzz);
                          b.EmitSource(d::kOperandTemp, 1, d::kSwizzleWwww);
                          // The swizzle packs x in the lowest two bits: x, y, z, x is 0 + (1 << 2)
                          // + (2 << 4) + 0 = 0x24, seen in 0x00100246.
                          b.EmitSource(d::kOperandTemp, 3, d::kSwizzleXyzx);
                        },
                        {0x09000032, 0x00100082, 0, 0x00100AA6, 1, 0x00100FF6, 1, 0x00100246, 3},
                        4},
        // div r1.xy, v2.xyxx, v2.wwww
        InstructionCase{"SwizzleXyxx",
                        [](d::ShaderTokenBuilder& b) {
                          b.EmitOpcode(d::kOpDiv);
                          b.EmitDest(d::kOperandTemp, 1, d::kMaskXy);
                          b.EmitSource(d::kOperandInput, 2, d::kSwizzleXyxx);
                          b.EmitSource(d::kOperandInput, 2, d::kSwizzleWwww);
                        },
                        {0x0700000E, 0x00100032, 1, 0x00101046, 2, 0x00101FF6, 2},
                        2},
        // add r0.x, -r1.xxxx, l(1.0)
        InstructionCase{"NegationThroughTheExtendedTokenAndAnImmediate",
                        [](d::ShaderTokenBuilder& b) {
                          b.EmitOpcode(d::kOpAdd);
                          b.EmitDest(d::kOperandTemp, 0, d::kMaskX);
                          // Negation sets bit 31 of the operand word, which announces one more
                          // word before the register index. That word, 0x41, is type 1 for a
                          // modifier plus the negate value 1 shifted to bit 6. The length becomes
                          // 1 + 2 + 3 + 2 = 8.
                          b.EmitSource(d::kOperandTemp, 1, d::kSwizzleXxxx, true);
                          b.EmitImmediate(1.0f);
                        },
                        {0x08000000, 0x00100012, 0, 0x80100006, 0x41, 1, 0x00004001, 0x3F800000},
                        2},
        // mov r0.xyzw, cb0[62].zzzz
        InstructionCase{"ConstantBufferSourceHasTwoIndices",
                        [](d::ShaderTokenBuilder& b) {
                          b.EmitOpcode(d::kOpMov);
                          b.EmitDest(d::kOperandTemp, 0, d::kMaskAll);
                          // EmitSource takes one index, so for a constant buffer the slot is 0 and
                          // 62 is the vector. The operand still carries both indices, which makes
                          // it three words long.
                          b.EmitSource(d::kOperandConstantBuffer, 62, d::kSwizzleZzzz);
                        },
                        {0x06000036, 0x001000F2, 0, 0x00208AA6, 0, 62},
                        1},
        // add r0.xyz, r0.xyzx, -cb1[9].xyzx
        InstructionCase{"NegatedConstantOfAnotherBuffer",
                        [](d::ShaderTokenBuilder& b) {
                          b.EmitOpcode(d::kOpAdd);
                          b.EmitDest(d::kOperandTemp, 0, d::kMaskXyz);
                          b.EmitSource(d::kOperandTemp, 0, d::kSwizzleXyzx);
                          // Slot 1 and vector 9 are given explicitly here. The modifier word goes
                          // before both indices, so this operand takes four words and the
                          // instruction 1 + 2 + 2 + 4 = 9.
                          b.EmitConstantSource(1, 9, d::kSwizzleXyzx, true);
                        },
                        {0x09000000, 0x00100072, 0, 0x00100246, 0, 0x80208246, 0x41, 1, 9},
                        1},
        // mov r5.xyzw, l(0.5, 0, -2, 1)
        InstructionCase{"ImmediateVector",
                        [](d::ShaderTokenBuilder& b) {
                          b.EmitOpcode(d::kOpMov);
                          b.EmitDest(d::kOperandTemp, 5, d::kMaskAll);
                          // An immediate has no register index: the operand word is followed
                          // directly by the four float bit patterns, so -2 appears as 0xC0000000.
                          b.EmitImmediate4(0.5f, 0.0f, -2.0f, 1.0f);
                        },
                        {0x08000036, 0x001000F2, 5, 0x00004002, 0x3F000000, 0x00000000, 0xC0000000, 0x3F800000},
                        6},
        // discard_nz r1.x
        InstructionCase{"DiscardOnNonZero",
                        [](d::ShaderTokenBuilder& b) {
                          // The third argument sets the test-non-zero bit, 0x00040000. Discard has
                          // no destination, so its source follows the opcode at once.
                          b.EmitOpcode(d::kOpDiscard, false, true);
                          b.EmitSource(d::kOperandTemp, 1, d::kSwizzleXxxx);
                        },
                        {0x0304000D, 0x00100006, 1},
                        2},
        // discard_nz l(0xFFFFFFFF)
        InstructionCase{"DiscardEveryPixel",
                        [](d::ShaderTokenBuilder& b) {
                          b.EmitOpcode(d::kOpDiscard, false, true);
                          // The value is passed as bits because this pattern is a NaN when read as
                          // a float. It is non-zero, so the discard always happens.
                          b.EmitImmediateBits(0xFFFFFFFF);
                        },
                        {0x0304000D, 0x00004001, 0xFFFFFFFF},
                        0},
        // sample r1.xyzw, v2.xyxx, t3.xyzw, s3
        InstructionCase{"SampleWithResourceAndSampler",
                        [](d::ShaderTokenBuilder& b) {
                          b.EmitOpcode(d::kOpSample);
                          b.EmitDest(d::kOperandTemp, 1, d::kMaskAll);
                          b.EmitSource(d::kOperandInput, 2, d::kSwizzleXyxx);
                          b.EmitSource(d::kOperandResource, 3, d::kSwizzleXyzw);
                          // A sampler operand has no components, so the swizzle passed here leaves
                          // no trace: the word is 0x00106000, with neither swizzle nor component
                          // count.
                          b.EmitSource(d::kOperandSampler, 3, d::kSwizzleXyzw);
                        },
                        {0x09000045, 0x001000F2, 1, 0x00101046, 2, 0x00107E46, 3, 0x00106000, 3},
                        2},
        // eye position: c4..c7 x v0 with w taken as 1, into r3.xyz
        InstructionCase{"MatrixTimesVectorWithWTakenAsOne",
                        [](d::ShaderTokenBuilder& b) {
                          // The sum is built in scratch register r2 as c5 * y, then + c4 * x, then
                          // + c6 * z. With w taken as 1, c7 needs no multiplication, so the last
                          // step is an add, and only that step writes r3 with the xyz mask.
                          // Scratch and destination are different registers here, and r3 sets the
                          // temp count to 4.
                          d::EmitMatrixTimesVector(b, d::kOperandTemp, 3, d::kMaskXyz, 4, d::kOperandInput, 0, false,
                                                   2);
                        },
                        {0x08000038, 0x001000F2, 2, 0x00101556, 0, 0x00208E46, 0, 5,                   // mul
                         0x0A000032, 0x001000F2, 2, 0x00208E46, 0, 4, 0x00101006, 0, 0x00100E46, 2,  // mad
                         0x0A000032, 0x001000F2, 2, 0x00208E46, 0, 6, 0x00101AA6, 0, 0x00100E46, 2,  // mad
                         0x08000000, 0x00100072, 3, 0x00208E46, 0, 7, 0x00100E46, 2},                // add
                        4},
        // mov o0.xyzw, v0.xyzw then ret: each instruction keeps its own length
        InstructionCase{"TwoInstructionsKeepTheirOwnLengths",
                        [](d::ShaderTokenBuilder& b) {
                          b.EmitOpcode(d::kOpMov);
                          b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
                          b.EmitSource(d::kOperandInput, 0, d::kSwizzleXyzw);
                          // The second opcode ends the first instruction. Its length must stay 5
                          // rather than grow with ret, whose own length is 1.
                          b.EmitOpcode(d::kOpRet);
                        },
                        {0x05000036, 0x001020F2, 0, 0x00101E46, 0, 0x0100003E},
                        0}),
    [](const ::testing::TestParamInfo<InstructionCase>& info) { return std::string(info.param.name); });

struct DeclarationCase {
  const char* name;
  std::function<void(d::ShaderTokenBuilder&)> declare;
  Words expected;
};
class TokenBuilderDeclarations : public ::testing::TestWithParam<DeclarationCase> {};

// Declarations are compared on their own, before Finish would add those for inputs, outputs and
// temps.
TEST_P(TokenBuilderDeclarations, WritesTheDeclarationTokens) {
  d::ShaderTokenBuilder builder;
  builder.Begin(4, 0, d::kProgramTypePixel);
  GetParam().declare(builder);
  EXPECT_EQ(builder.Declarations(), GetParam().expected);
  EXPECT_TRUE(builder.Instructions().empty());
}

// The constant buffer's last word is its size, 63 vectors, not an index. A texture declares a
// sampler and a resource on the same unit, and the resource's opcode word holds the dimension from
// bit 11: 3 for 2D (0x1800), 5 for 3D (0x2800), 6 for a cube (0x3000). In 0x5555 each 5 stands for
// a float component.
INSTANTIATE_TEST_SUITE_P(
    Resources, TokenBuilderDeclarations,
    ::testing::Values(
        DeclarationCase{"ConstantBufferOf63Vectors",
                        [](d::ShaderTokenBuilder& b) { b.DeclareConstantBuffer(0, 63); },
                        {0x04000059, 0x00208002, 0, 63}},
        DeclarationCase{"Texture2DOnUnit1",
                        [](d::ShaderTokenBuilder& b) { b.DeclareTexture(1, d::kTextureDimension2D); },
                        {0x0300005A, 0x00106000, 1, 0x04001858, 0x00107000, 1, 0x5555}},
        DeclarationCase{"VolumeTextureOnUnit2",
                        [](d::ShaderTokenBuilder& b) { b.DeclareTexture(2, d::kTextureDimension3D); },
                        {0x0300005A, 0x00106000, 2, 0x04002858, 0x00107000, 2, 0x5555}},
        DeclarationCase{"CubeTextureOnUnit0",
                        [](d::ShaderTokenBuilder& b) { b.DeclareTexture(0, d::kTextureDimensionCube); },
                        {0x0300005A, 0x00106000, 0, 0x04003058, 0x00107000, 0, 0x5555}}),
    [](const ::testing::TestParamInfo<DeclarationCase>& info) { return std::string(info.param.name); });

// Reads the chunks of a finished container.
struct Finished {
  // Filled by Finish before ReadFinished runs; the other members are derived from it.
  std::vector<uint8_t> bytes;
  std::vector<d::DxbcChunkView> chunks;
  std::vector<d::DxbcSignatureElement> inputs, outputs;
  Words program;
};
// Expects input signature, output signature and program, in that order. The count is checked first
// so that the three indexed reads are in range. On failure f may be partly filled, so callers
// assert the result before using it.
bool ReadFinished(Finished& f) {
  if (!d::ParseDxbcChunks(f.bytes.data(), f.bytes.size(), f.chunks) || f.chunks.size() != 3) return false;
  if (f.chunks[0].fourCC != d::kInputSignatureFourCC || f.chunks[1].fourCC != d::kOutputSignatureFourCC ||
      f.chunks[2].fourCC != d::kModel4ProgramFourCC)
    return false;
  if (!d::ReadDxbcSignature(f.chunks[0], f.inputs) || !d::ReadDxbcSignature(f.chunks[1], f.outputs)) return false;
  f.program.resize(f.chunks[2].size / 4);
  // Copying the bytes into words avoids reading them through a uint32_t pointer that might not be
  // aligned.
  std::memcpy(f.program.data(), f.chunks[2].data, f.chunks[2].size);
  return true;
}

TEST(TokenBuilderFinish, VertexProgramDeclaresItsElementsAndTempsAfterItsResources) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypeVertex);
  b.AddInputElement("POSITION", 0, 0, 4);
  b.AddInputElement("NORMAL", 0, 1, 3);
  b.AddOutputElement("COLOR", 0, 0, 4);
  b.AddOutputElement(d::kFogSemanticName, 0, 1, 1);
  b.AddOutputElement(d::kPositionSemanticName, 0, 2, 4);
  // Declared after the signature elements, yet expected before them in the program: Finish orders
  // the declarations itself, whatever the call order.
  b.DeclareConstantBuffer(0, 63);
  b.EmitOpcode(d::kOpMov);
  // Writing only r2 is enough to make the program declare three temps.
  b.EmitDest(d::kOperandTemp, 2, d::kMaskAll);
  b.EmitSource(d::kOperandInput, 0, d::kSwizzleXyzw);
  b.EmitOpcode(d::kOpRet);
  Finished f;
  ASSERT_TRUE(b.Finish(f.bytes));
  EXPECT_TRUE(d::HasValidDxbcChecksum(f.bytes.data(), f.bytes.size()));
  ASSERT_TRUE(ReadFinished(f));
  // The first word holds program type 1 for a vertex shader in its upper half and version 4.0 as
  // 0x40 below. The second counts the whole program in words, these two included: 2 + 4 + 6 + 10 +
  // 2 + 6 = 30.
  const Words expected = {0x00010040, 30,
                          // dcl_constantbuffer cb0[63]
                          0x04000059, 0x00208002, 0, 63,
                          // dcl_input v0.xyzw, v1.xyz
                          0x0300005F, 0x001010F2, 0, 0x0300005F, 0x00101072, 1,
                          // dcl_output o0.xyzw, o1.x, dcl_output_siv o2.xyzw, position
                          0x03000065, 0x001020F2, 0, 0x03000065, 0x00102012, 1, 0x04000067, 0x001020F2, 2, 1,
                          // dcl_temps 3
                          0x02000068, 3,
                          // mov r2.xyzw, v0.xyzw; ret
                          0x05000036, 0x001000F2, 2, 0x00101E46, 0, 0x0100003E};
  EXPECT_EQ(f.program, expected);
  EXPECT_EQ(b.ProgramTokens(), expected);
  ASSERT_EQ(f.inputs.size(), 2u);
  EXPECT_EQ(f.inputs[1].name, "NORMAL");
  EXPECT_EQ(f.inputs[1].registerIndex, 1u);
  EXPECT_EQ(f.inputs[1].mask, 0x7);
  // For an input the second mask repeats the first. For an output it holds the components not
  // written, so the one-component fog output with mask 0x1 has 0xE.
  EXPECT_EQ(f.inputs[1].secondMask, 0x7);
  ASSERT_EQ(f.outputs.size(), 3u);
  EXPECT_EQ(f.outputs[1].name, d::kFogSemanticName);
  EXPECT_EQ(f.outputs[1].mask, 0x1);
  EXPECT_EQ(f.outputs[1].secondMask, 0xE);
  EXPECT_EQ(f.outputs[2].name, d::kPositionSemanticName);
  // The position name alone selects the system value; in the tokens it also turns the plain output
  // declaration into the longer one ending in 1.
  EXPECT_EQ(f.outputs[2].systemValue, d::kSystemValuePosition);
  EXPECT_EQ(f.outputs[2].registerIndex, 2u);
  EXPECT_EQ(f.outputs[0].systemValue, 0u);
}

// Pixel inputs use their own declaration opcode, 0x62, with linear interpolation as 2 << 11 =
// 0x1000. No temp register is named, so the temp declaration is left out entirely rather than
// written as zero, and the length is 2 + 6 + 3 + 6 = 17.
TEST(TokenBuilderFinish, PixelProgramWithoutTempsDeclaresLinearInputsAndNoTemps) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  b.AddInputElement("COLOR", 0, 0, 4);
  b.AddInputElement("TEXCOORD", 0, 1, 2);
  b.AddOutputElement(d::kRenderTargetSemanticName, 0, 0, 4);
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandOutput, 0, d::kMaskAll);
  b.EmitSource(d::kOperandInput, 0, d::kSwizzleXyzw);
  b.EmitOpcode(d::kOpRet);
  Finished f;
  ASSERT_TRUE(b.Finish(f.bytes));
  ASSERT_TRUE(ReadFinished(f));
  const Words expected = {0x00000040, 17,
                          // dcl_input_ps linear v0.xyzw, v1.xy
                          0x03001062, 0x001010F2, 0, 0x03001062, 0x00101032, 1,
                          // dcl_output o0.xyzw
                          0x03000065, 0x001020F2, 0,
                          // mov o0.xyzw, v0.xyzw; ret
                          0x05000036, 0x001020F2, 0, 0x00101E46, 0, 0x0100003E};
  EXPECT_EQ(f.program, expected);
  ASSERT_EQ(f.outputs.size(), 1u);
  EXPECT_EQ(f.outputs[0].name, d::kRenderTargetSemanticName);
  // The render target is recognised by its name but carries no system value in the signature,
  // unlike the position.
  EXPECT_EQ(f.outputs[0].systemValue, 0u);
  EXPECT_EQ(f.outputs[0].secondMask, 0x0);
  EXPECT_EQ(f.inputs[1].mask, 0x3);
}

TEST(TokenBuilderFinish, BeginForgetsTheProgramBefore) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypeVertex);
  b.AddInputElement("POSITION", 0, 0, 4);
  b.DeclareConstantBuffer(0, 4);
  b.EmitOpcode(d::kOpMov);
  b.EmitDest(d::kOperandTemp, 7, d::kMaskAll);
  b.EmitSource(d::kOperandInput, 0, d::kSwizzleXyzw);
  // The mov before this is still open, since no later opcode ended it. Begin has to drop that
  // state along with the elements, the constant buffer and the temp count of 8 left by r7;
  // otherwise the three-word program below would be longer.
  b.Begin(4, 0, d::kProgramTypePixel);
  b.EmitOpcode(d::kOpRet);
  Finished f;
  ASSERT_TRUE(b.Finish(f.bytes));
  ASSERT_TRUE(ReadFinished(f));
  EXPECT_EQ(f.program, (Words{0x00000040, 3, 0x0100003E}));
  EXPECT_TRUE(f.inputs.empty());
  EXPECT_TRUE(f.outputs.empty());
  EXPECT_EQ(b.TempCount(), 0u);
}

TEST(TokenBuilderFinish, AnOperandWithoutItsInstructionFailsWithOneLine) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  // No opcode is open here. The call itself returns nothing that is checked; the error shows when
  // Finish returns false.
  b.EmitDest(d::kOperandTemp, 0, d::kMaskAll);
  gLines.clear();
  SetLogLineHook(&RecordLine);
  // Starts with content to show that a failed Finish empties the container rather than leaving old
  // bytes in it.
  std::vector<uint8_t> container{1, 2, 3};
  EXPECT_FALSE(b.Finish(container));
  // Removed straight after Finish so later log output is not recorded. The checks before it are
  // EXPECT, which carry on after a failure, so this line is still reached.
  SetLogLineHook(nullptr);
  EXPECT_TRUE(container.empty());
  EXPECT_EQ(gLines.size(), 1u);
}

TEST(TokenBuilderFinish, AnInstructionPastItsLengthFieldFails) {
  d::ShaderTokenBuilder b;
  b.Begin(4, 0, d::kProgramTypePixel);
  b.EmitOpcode(d::kOpMov);
  // One opcode word plus 64 immediates of two words each. The length field has seven bits and ends
  // at 127, which 63 immediates would just reach.
  for (int i = 0; i < 64; ++i) b.EmitImmediateBits(0);  // 129 tokens
  gLines.clear();
  SetLogLineHook(&RecordLine);
  std::vector<uint8_t> container;
  EXPECT_FALSE(b.Finish(container));
  SetLogLineHook(nullptr);
  EXPECT_TRUE(container.empty());
  EXPECT_EQ(gLines.size(), 1u);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_token_builder_tests
