// The token path's programs for a table of keys covering every feature:
// each container carries a valid checksum and goes through vkd3d's
// compiler to SPIR-V and spirv-val (tools nobody here wrote); the pixel
// program reads what the vertex program writes, register for register;
// the constant-buffer entries stay inside their buffers; and the shapes
// of the programs the generator's examples name (the unlit transform, a
// sphere map without lighting, the alpha test's always and never, equal
// combiner words, twelve stages drawing eight, words outside the tables).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gfx/d3d/d3d11/D3D11FixedFunctionCode.h"
#include "gfx/d3d/d3d11/D3D11FixedFunctionTokens.h"
#include "gfx/d3d/d3d11/D3D11TokenBuilder.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"
#include "gfx/d3d/d3d11/FixedFunctionKeyTable.h"
#include "gfx/d3d/d3d11/Vkd3dCheck.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery::gfx_test::d3d11_fixed_function_tokens_tests {
namespace {

namespace d = d3d11;
namespace keys = fixed_function_key_table;

// One instruction of a program chunk: its opcode token and its operands.
struct Instruction {
  uint32_t opcode;
  std::vector<uint32_t> tokens;
};

// The instructions after the declarations, read by their length fields.
std::vector<Instruction> ReadInstructions(const std::vector<uint8_t>& container) {
  std::vector<Instruction> out;
  d::DxbcChunkView chunk;
  if (!d::FindDxbcChunk(container.data(), container.size(), d::kModel4ProgramFourCC, &chunk)) return out;
  std::vector<uint32_t> words(chunk.size / 4);
  std::memcpy(words.data(), chunk.data, words.size() * 4);
  size_t at = 2;
  while (at < words.size()) {
    const uint32_t length = (words[at] >> d::kInstructionLengthShift) & d::kInstructionLengthMost;
    if (length == 0 || at + length > words.size()) break;
    const uint32_t opcode = words[at] & 0x7ff;
    // Declarations are not counted.
    if (opcode < d::kOpDclResource || opcode > d::kOpDclTemps)
      out.push_back({opcode, std::vector<uint32_t>(words.begin() + static_cast<long>(at),
                                                   words.begin() + static_cast<long>(at + length))});
    at += length;
  }
  return out;
}

std::vector<uint32_t> Opcodes(const std::vector<Instruction>& instructions) {
  std::vector<uint32_t> out;
  for (const Instruction& i : instructions) out.push_back(i.opcode);
  return out;
}

std::vector<d::DxbcSignatureElement> Signature(const std::vector<uint8_t>& container, uint32_t fourCC) {
  std::vector<d::DxbcSignatureElement> elements;
  d::DxbcChunkView chunk;
  if (d::FindDxbcChunk(container.data(), container.size(), fourCC, &chunk)) d::ReadDxbcSignature(chunk, elements);
  return elements;
}

bool HasElement(const std::vector<d::DxbcSignatureElement>& elements, const char* name) {
  for (const auto& e : elements)
    if (e.name == name) return true;
  return false;
}

void ExpectEntriesInside(const d::FixedProgramCode& code) {
  for (const d::FixedParameterEntry& entry : code.parameters) {
    EXPECT_LE(entry.offset + entry.size, code.bufferBytes) << "slot " << entry.slot;
    EXPECT_GE(entry.slot, 0);
    EXPECT_LT(entry.slot, d::kFixedBlockSlots);
  }
  for (int32_t offset : code.textureMatrixOffsets) {
    if (offset >= 0) {
      EXPECT_LE(static_cast<uint32_t>(offset) + 64u, code.bufferBytes);
    }
  }
}

class FixedTokens : public ::testing::TestWithParam<keys::KeyCase> {};

TEST_P(FixedTokens, ProgramsPassVkd3dAndSpirvVal) {
  const d::FixedFunctionKey key = GetParam().make();
  d::FixedProgramCode vertex, pixel;
  ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(key, &vertex));
  ASSERT_TRUE(d::GenerateFixedFunctionPixelProgram(key, &pixel));
  EXPECT_TRUE(d::HasValidDxbcChecksum(vertex.container.data(), vertex.container.size()));
  EXPECT_TRUE(d::HasValidDxbcChecksum(pixel.container.data(), pixel.container.size()));
  const std::string missing = vkd3d_check::MissingTool();
  if (!missing.empty()) GTEST_SKIP() << missing;
  EXPECT_EQ(vkd3d_check::CheckWithVkd3d(vertex.container), "");
  EXPECT_EQ(vkd3d_check::CheckWithVkd3d(pixel.container), "");
}

TEST_P(FixedTokens, PixelInputsAreTheVertexOutputsBeforeThePosition) {
  const d::FixedFunctionKey key = GetParam().make();
  d::FixedProgramCode vertex, pixel;
  ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(key, &vertex));
  ASSERT_TRUE(d::GenerateFixedFunctionPixelProgram(key, &pixel));
  const auto outputs = Signature(vertex.container, d::kOutputSignatureFourCC);
  const auto inputs = Signature(pixel.container, d::kInputSignatureFourCC);
  ASSERT_EQ(outputs.size(), inputs.size() + 1);
  EXPECT_EQ(outputs.back().name, d::kPositionSemanticName);
  EXPECT_LE(outputs.size(), 16u);  // the vertex program's output registers
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(inputs[i].name, outputs[i].name) << i;
    EXPECT_EQ(inputs[i].semanticIndex, outputs[i].semanticIndex) << i;
    EXPECT_EQ(inputs[i].registerIndex, outputs[i].registerIndex) << i;
    EXPECT_EQ(inputs[i].mask, outputs[i].mask) << i;
  }
}

TEST_P(FixedTokens, EntriesStayInsideTheBuffers) {
  const d::FixedFunctionKey key = GetParam().make();
  d::FixedProgramCode vertex, pixel;
  ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(key, &vertex));
  ASSERT_TRUE(d::GenerateFixedFunctionPixelProgram(key, &pixel));
  EXPECT_EQ(vertex.bufferBytes, 1264u);
  EXPECT_TRUE(pixel.bufferBytes == 0u || pixel.bufferBytes == 160u) << pixel.bufferBytes;
  EXPECT_EQ(pixel.bufferBytes == 0u, pixel.parameters.empty());
  ExpectEntriesInside(vertex);
  ExpectEntriesInside(pixel);
  EXPECT_EQ(vertex.modelViewProjectionOffset, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, FixedTokens, ::testing::ValuesIn(keys::kKeys),
                         [](const ::testing::TestParamInfo<keys::KeyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FixedTokenShapes, UnlitKeyIsThePositionTransformAndTheColourMove) {
  d::FixedProgramCode vertex;
  ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(keys::VertexColoured(), &vertex));
  const auto instructions = ReadInstructions(vertex.container);
  EXPECT_EQ(Opcodes(instructions),
            (std::vector<uint32_t>{d::kOpMov, d::kOpMul, d::kOpMad, d::kOpMad, d::kOpMad, d::kOpRet}));
  ASSERT_FALSE(instructions.empty());
  EXPECT_NE(instructions[0].tokens[0] & d::kSaturateBit, 0u);  // mov_sat o0, v1
  EXPECT_EQ(vertex.modelViewOffset, -1);
  EXPECT_TRUE(vertex.parameters.empty());
  const auto inputs = Signature(vertex.container, d::kInputSignatureFourCC);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1].name, "COLOR");
  // Without vertex colours the colour is c8, filled from slot 101.
  ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(keys::Unlit(), &vertex));
  ASSERT_EQ(vertex.parameters.size(), 1u);
  EXPECT_EQ(vertex.parameters[0].slot, 101);
  EXPECT_EQ(vertex.parameters[0].offset, 128u);
  EXPECT_EQ(Signature(vertex.container, d::kInputSignatureFourCC).size(), 1u);
}

// Entries only for the vectors a program reads, at the layout's places
// (c[n] at 16 n bytes): slot, byte offset.
std::vector<std::pair<int32_t, uint32_t>> Entries(const d::FixedProgramCode& code) {
  std::vector<std::pair<int32_t, uint32_t>> out;
  for (const auto& entry : code.parameters) out.push_back({entry.slot, entry.offset});
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FixedTokenShapes, ParameterEntriesAreTheVectorsTheProgramsRead) {
  d::FixedProgramCode vertex, pixel;
  // One light, no colour material, the constant colour: c8, c9, c42, c43,
  // c45 and the light's c10, c18, c26, c34.
  ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(keys::OneLight(), &vertex));
  EXPECT_EQ(Entries(vertex), (std::vector<std::pair<int32_t, uint32_t>>{{0, 160},
                                                                         {8, 288},
                                                                         {16, 544},
                                                                         {24, 416},
                                                                         {32, 144},
                                                                         {101, 128},
                                                                         {110, 720},
                                                                         {111, 688},
                                                                         {112, 672}}));
  EXPECT_EQ(vertex.modelViewOffset, 64);
  // Linear fog: c62 in the vertex program, the fog colour c9 in the pixel one.
  ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(keys::FogLinear(), &vertex));
  EXPECT_EQ(Entries(vertex), (std::vector<std::pair<int32_t, uint32_t>>{{101, 128}, {117, 992}}));
  ASSERT_TRUE(d::GenerateFixedFunctionPixelProgram(keys::FogLinear(), &pixel));
  EXPECT_EQ(Entries(pixel), (std::vector<std::pair<int32_t, uint32_t>>{{116, 144}}));
  EXPECT_EQ(pixel.bufferBytes, 160u);
  // No constant, reference or fog read: no pixel buffer.
  ASSERT_TRUE(d::GenerateFixedFunctionPixelProgram(keys::EqualWords(), &pixel));
  EXPECT_EQ(pixel.bufferBytes, 0u);
}

TEST(FixedTokenShapes, SphereMapDeclaresTheNormalAndReflectsWithoutLighting) {
  d::FixedFunctionKey key = keys::Base();
  keys::Unit(&key, 0, kDefaultColorCombiner, kDefaultAlphaCombiner, d::kSourceSphereMap);
  d::FixedProgramCode vertex;
  ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(key, &vertex));
  EXPECT_TRUE(HasElement(Signature(vertex.container, d::kInputSignatureFourCC), "NORMAL"));
  EXPECT_FALSE(HasElement(Signature(vertex.container, d::kInputSignatureFourCC), "TEXCOORD"));
  EXPECT_EQ(vertex.modelViewOffset, 64);
  const auto opcodes = Opcodes(ReadInstructions(vertex.container));
  // The reflection's 2 (N . V) N - V and the sphere map's square root.
  EXPECT_NE(std::find(opcodes.begin(), opcodes.end(), d::kOpSqrt), opcodes.end());
  EXPECT_NE(std::find(opcodes.begin(), opcodes.end(), d::kOpDp2), opcodes.end());
  // No lighting: no light's vectors are read.
  for (const auto& entry : vertex.parameters) EXPECT_FALSE(entry.slot >= 0 && entry.slot < 33) << entry.slot;
}

TEST(FixedTokenShapes, AlwaysEmitsNoTestAndNeverDiscardsEveryPixel) {
  d::FixedProgramCode pixel;
  ASSERT_TRUE(d::GenerateFixedFunctionPixelProgram(keys::AlphaAlways(), &pixel));
  auto opcodes = Opcodes(ReadInstructions(pixel.container));
  EXPECT_EQ(std::find(opcodes.begin(), opcodes.end(), d::kOpDiscard), opcodes.end());
  ASSERT_TRUE(d::GenerateFixedFunctionPixelProgram(keys::AlphaNever(), &pixel));
  bool found = false;
  for (const Instruction& i : ReadInstructions(pixel.container)) {
    if (i.opcode != d::kOpDiscard) continue;
    found = true;
    EXPECT_NE(i.tokens[0] & d::kTestNonZeroBit, 0u);
    EXPECT_EQ(i.tokens, (std::vector<uint32_t>{i.tokens[0], d::kImmediateScalarToken, 0xFFFFFFFFu}));
  }
  EXPECT_TRUE(found);
  // A comparison reads the reference from c8 (slot 115).
  ASSERT_TRUE(d::GenerateFixedFunctionPixelProgram(keys::AlphaGreater(), &pixel));
  bool reference = false;
  for (const auto& entry : pixel.parameters) reference = reference || (entry.slot == 115 && entry.offset == 128);
  EXPECT_TRUE(reference);
}

TEST(FixedTokenShapes, EqualWordsCombineOnceOnAllFourComponents) {
  d::FixedProgramCode pixel;
  ASSERT_TRUE(d::GenerateFixedFunctionPixelProgram(keys::EqualWords(), &pixel));
  // mov r0, v0; sample; mul r0.xyzw (the combiner); add_sat r0.xyzw (x2); mov o0; ret
  const auto instructions = ReadInstructions(pixel.container);
  EXPECT_EQ(Opcodes(instructions),
            (std::vector<uint32_t>{d::kOpMov, d::kOpSample, d::kOpMul, d::kOpAdd, d::kOpMov, d::kOpRet}));
  ASSERT_EQ(instructions.size(), 6u);
  EXPECT_EQ(instructions[2].tokens[1], d::DestOperandToken(d::kOperandTemp, d::kMaskAll));
}

TEST(FixedTokenShapes, TwelveStagesDrawEightInsideTheBuffers) {
  d::FixedProgramCode vertex, pixel;
  ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(keys::TwelveStages(), &vertex));
  ASSERT_TRUE(d::GenerateFixedFunctionPixelProgram(keys::TwelveStages(), &pixel));
  const auto opcodes = Opcodes(ReadInstructions(pixel.container));
  EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), d::kOpSample), 8);
  EXPECT_EQ(vertex.textureMatrixOffsets[3], (46 + 12) * 16);
  EXPECT_EQ(vertex.textureMatrixOffsets[4], 63 * 16);  // after the fog vector
  EXPECT_EQ(vertex.textureMatrixOffsets[7], (63 + 12) * 16);
  ExpectEntriesInside(vertex);
}

TEST(FixedTokenShapes, WordsAndFunctionsOutsideTheTablesGiveNoPixelProgram) {
  d::FixedFunctionKey key = keys::Base();
  keys::Unit(&key, 0, MakeCombinerWord(3, 1, 1, 0), kDefaultAlphaCombiner);
  d::FixedProgramCode pixel;
  EXPECT_FALSE(d::GenerateFixedFunctionPixelProgram(key, &pixel));
  EXPECT_TRUE(pixel.container.empty());
  key.colorCombiners[0] = MakeCombinerWord(1, 1, 9, 0);
  EXPECT_FALSE(d::GenerateFixedFunctionPixelProgram(key, &pixel));
  EXPECT_FALSE(d::GenerateFixedFunctionPixelProgram(keys::AlphaTest(12), &pixel));
  EXPECT_FALSE(d::GenerateFixedFunctionPixelProgram(keys::AlphaTest(-1), &pixel));
}

TEST(FixedTokenShapes, FogModeLeftUnsetWritesNoFog) {
  d::FixedFunctionKey key = keys::Base();
  key.fogMode = -1;
  d::FixedProgramCode vertex, pixel;
  ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(key, &vertex));
  ASSERT_TRUE(d::GenerateFixedFunctionPixelProgram(key, &pixel));
  EXPECT_FALSE(HasElement(Signature(vertex.container, d::kOutputSignatureFourCC), d::kFogSemanticName));
  EXPECT_FALSE(HasElement(Signature(pixel.container, d::kInputSignatureFourCC), d::kFogSemanticName));
  key.fogMode = 1;
  ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(key, &vertex));
  EXPECT_TRUE(HasElement(Signature(vertex.container, d::kOutputSignatureFourCC), d::kFogSemanticName));
}

// Keys no setter makes (counts, modes and functions out of range, every
// source code on every unit, stray bits) give either no program or a
// signed container vkd3d takes: no table is read past its end.
d::FixedFunctionKey HostileKey(uint32_t seed) {
  uint32_t state = seed * 2654435761u + 12345u;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  d::FixedFunctionKey key = keys::Base();
  key.lighting = static_cast<uint8_t>(next());
  key.separateSpecular = static_cast<uint8_t>(next());
  key.lightCount = static_cast<int32_t>(next() % 24) - 4;
  key.unitCount = static_cast<int32_t>(next() % 24) - 4;
  key.coordSources = (static_cast<uint64_t>(next()) << 40) ^ (static_cast<uint64_t>(next()) << 20) ^ next();
  key.cubeBits = static_cast<int32_t>(next());
  key.volumeBits = static_cast<int32_t>(next());
  key.projectedBits = static_cast<int32_t>(next());
  key.alphaFunction = static_cast<int32_t>(next() % 14) - 2;
  // Words mostly inside the tables (operations and operand bytes of the
  // encoding, scales 0, 1, 2, 4), some outside.
  for (int32_t u = 0; u < d::kFixedKeyUnits; ++u) {
    const uint32_t scales[5] = {0, 1, 2, 4, 3};
    const auto word = [&] {
      const uint32_t operation = next() % 3 == 0 ? 0x80 | (next() & 0x6F) : next() % 9;
      return scales[next() % 5] << 24 | (next() & 0x0F) << 16 | operation << 8 | (next() & 0x0F);
    };
    key.colorCombiners[u] = word();
    key.alphaCombiners[u] = next() % 4 == 0 ? key.colorCombiners[u] : word();
  }
  key.vertexColourMissing = static_cast<uint8_t>(next() % 2);
  key.colorMaterialMode = static_cast<int32_t>(next() % 6) - 1;
  key.fogMode = static_cast<int32_t>(next() % 7) - 2;
  return key;
}

TEST(FixedTokenShapes, KeysNoSetterMakesGiveNoProgramOrAValidOne) {
  const bool checkWithTools = vkd3d_check::MissingTool().empty();
  int32_t made = 0, refused = 0;
  for (uint32_t seed = 0; seed < 300; ++seed) {
    const d::FixedFunctionKey key = HostileKey(seed);
    d::FixedProgramCode vertex, pixel;
    ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(key, &vertex)) << seed;
    EXPECT_TRUE(d::HasValidDxbcChecksum(vertex.container.data(), vertex.container.size())) << seed;
    ExpectEntriesInside(vertex);
    if (!d::GenerateFixedFunctionPixelProgram(key, &pixel)) {
      EXPECT_TRUE(pixel.container.empty()) << seed;
      ++refused;
      continue;
    }
    ++made;
    EXPECT_TRUE(d::HasValidDxbcChecksum(pixel.container.data(), pixel.container.size())) << seed;
    ExpectEntriesInside(pixel);
    // The tools on every tenth pair (they take about 10 ms a program).
    if (checkWithTools && seed % 10 == 0) {
      EXPECT_EQ(vkd3d_check::CheckWithVkd3d(vertex.container), "") << seed;
      EXPECT_EQ(vkd3d_check::CheckWithVkd3d(pixel.container), "") << seed;
    }
  }
  // Both outcomes occur in the sweep.
  EXPECT_GT(made, 0);
  EXPECT_GT(refused, 0);
}

TEST(FixedTokenShapes, TheDevicesGeneratorIsTheTokenPath) {
  const auto generator = d::MakeFixedFunctionTokenGenerator();
  ASSERT_NE(generator, nullptr);
  d::FixedProgramCode viaGenerator, direct;
  ASSERT_TRUE(generator->GenerateVertex(keys::OneLight(), &viaGenerator));
  ASSERT_TRUE(d::GenerateFixedFunctionVertexProgram(keys::OneLight(), &direct));
  EXPECT_EQ(viaGenerator.container, direct.container);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fixed_function_tokens_tests
