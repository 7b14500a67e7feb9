// The fixed-function emulation's HLSL texts for a table of keys covering
// every feature: each text goes through glslang's HLSL front end into
// SPIR-V and through spirv-val (tools nobody here wrote); the constant
// buffer entries stay inside their buffers; fixed texts and the
// alpha-test table as decided.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "gfx/d3d/d3d11/D3D11FixedFunctionHlsl.h"
#include "render/device/TextureCombinerStage.h"

#ifndef ORRERY_GLSLANG_VALIDATOR
#define ORRERY_GLSLANG_VALIDATOR ""
#endif
#ifndef ORRERY_SPIRV_VAL
#define ORRERY_SPIRV_VAL ""
#endif

namespace orrery::gfx_test::d3d11_fixed_function_hlsl_tests {
namespace {

namespace d = d3d11;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orrery-fixed-hlsl-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

int RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (std::freopen(log.c_str(), "w", stdout) == nullptr || std::freopen(log.c_str(), "a", stderr) == nullptr)
      _exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

d::FixedFunctionKey Base() {
  d::FixedFunctionKey key;
  d::ResetFixedFunctionKey(&key);
  return key;
}
void Unit(d::FixedFunctionKey* key, int32_t unit, uint32_t colour, uint32_t alpha, int32_t source = 0) {
  if (key->unitCount < unit + 1) key->unitCount = unit + 1;
  key->colorCombiners[unit] = colour;
  key->alphaCombiners[unit] = alpha;
  d::SetFixedCoordSource(key, unit, source);
}

struct KeyCase {
  const char* name;
  d::FixedFunctionKey (*make)();
};

d::FixedFunctionKey Unlit() { return Base(); }
d::FixedFunctionKey VertexColoured() { auto k = Base(); k.vertexColourMissing = 0; return k; }
d::FixedFunctionKey OneLight() { auto k = Base(); k.lighting = 1; k.lightCount = 1; return k; }
d::FixedFunctionKey EightLightsSpecular() {
  auto k = Base(); k.lighting = 1; k.lightCount = 8; k.separateSpecular = 1; k.vertexColourMissing = 0; k.colorMaterialMode = 2;
  return k;
}
d::FixedFunctionKey EmissionMaterial() { auto k = Base(); k.lighting = 1; k.lightCount = 2; k.colorMaterialMode = 1; return k; }
d::FixedFunctionKey FogLinear() { auto k = Base(); k.fogMode = 1; return k; }
d::FixedFunctionKey FogExp() { auto k = Base(); k.fogMode = 2; k.lighting = 1; k.lightCount = 1; return k; }
d::FixedFunctionKey FogExp2() { auto k = Base(); k.fogMode = 3; Unit(&k, 0, kDefaultColorCombiner, kDefaultAlphaCombiner); return k; }
d::FixedFunctionKey EveryGeneration() {
  auto k = Base();
  for (int32_t u = 0; u < 5; ++u) Unit(&k, u, kDefaultColorCombiner, kDefaultAlphaCombiner, 8 + u);
  Unit(&k, 5, kDefaultColorCombiner, kDefaultAlphaCombiner, 1);
  Unit(&k, 6, kDefaultColorCombiner, kDefaultAlphaCombiner, 6);
  Unit(&k, 7, kDefaultColorCombiner, kDefaultAlphaCombiner, 0);
  k.cubeBits = 0x18;
  k.projectedBits = 0x20;
  k.volumeBits = 0x40;
  k.fogMode = 1;
  return k;
}
d::FixedFunctionKey TwelveStages() {
  auto k = Base();
  for (int32_t u = 0; u < 12; ++u) Unit(&k, u, MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, kCombinerPrevious),
                                         kDefaultAlphaCombiner);
  return k;
}
// Every operation at each scale, with alpha, one-minus and constant operands.
d::FixedFunctionKey Operations(int32_t first) {
  auto k = Base();
  const int32_t operations[11] = {0, 1, 2, 3, 4, 5, 6, 7, kCombinerMultiplyAddMark | kCombinerConstant,
                                  kCombinerMultiplySubtractMark | (kCombinerTexture | kCombinerAlphaBit),
                                  kCombinerMultiplyAddSignedMark | (kCombinerPrimary | kCombinerOneMinusBit)};
  const int32_t scales[3] = {1, 2, 4};
  for (int32_t u = 0; u < 8; ++u) {
    const int32_t index = (first + u) % 11;
    const int32_t op = index == 5 && u % 2 == 0 ? (kCombinerInterpolateMark | kCombinerTexture) : operations[index];
    Unit(&k, u, MakeCombinerWord(scales[u % 3], kCombinerTexture | (u % 2 ? kCombinerAlphaBit : 0), op,
                                 (u % 3 == 0 ? kCombinerConstant : kCombinerPrevious) | (u % 4 == 1 ? kCombinerOneMinusBit : 0)),
         MakeCombinerWord(1, kCombinerConstant | kCombinerAlphaBit, operations[(index + 3) % 11], kCombinerPrimary), 0);
  }
  return k;
}
d::FixedFunctionKey OperationsA() { return Operations(0); }
d::FixedFunctionKey OperationsB() { return Operations(8); }
d::FixedFunctionKey EqualWords() {
  auto k = Base();
  Unit(&k, 0, MakeCombinerWord(2, kCombinerTexture, kCombinerModulate, kCombinerPrimary),
       MakeCombinerWord(2, kCombinerTexture, kCombinerModulate, kCombinerPrimary));
  return k;
}
d::FixedFunctionKey AlphaTest(int32_t function) {
  auto k = Base();
  Unit(&k, 0, kDefaultColorCombiner, kDefaultAlphaCombiner);
  k.alphaFunction = function;
  return k;
}
d::FixedFunctionKey AlphaNever() { return AlphaTest(1); }
d::FixedFunctionKey AlphaLess() { return AlphaTest(2); }
d::FixedFunctionKey AlphaEqual() { return AlphaTest(3); }
d::FixedFunctionKey AlphaLessEqual() { return AlphaTest(4); }
d::FixedFunctionKey AlphaGreater() { return AlphaTest(5); }
d::FixedFunctionKey AlphaNotEqual() { return AlphaTest(6); }
d::FixedFunctionKey AlphaGreaterEqual() { return AlphaTest(7); }
d::FixedFunctionKey AlphaAlways() { return AlphaTest(8); }

const KeyCase kKeys[] = {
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

struct TextCase {
  const char* name;
  d::FixedFunctionKey (*make)();
  bool withFog;
};
std::vector<TextCase> TextCases() {
  std::vector<TextCase> cases;
  for (const KeyCase& key : kKeys) {
    cases.push_back({key.name, key.make, true});
    cases.push_back({key.name, key.make, false});
  }
  return cases;
}

class FixedHlsl : public ::testing::TestWithParam<TextCase> {};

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

void CheckWithGlslang(const std::string& text, const char* stage) {
  if (std::string(ORRERY_GLSLANG_VALIDATOR).empty() || std::string(ORRERY_SPIRV_VAL).empty())
    GTEST_SKIP() << "glslangValidator or spirv-val not found";
  ScratchFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const auto source = folder.Path() / "program.hlsl";
  {
    std::ofstream file(source);
    file << text;
  }
  const auto spirv = folder.Path() / "program.spv";
  const auto log = folder.Path() / "log.txt";
  const int compiled = RunTool({ORRERY_GLSLANG_VALIDATOR, "-D", "-V", "-S", stage, "-e", "main", "--target-env",
                                "vulkan1.0", "-o", spirv.string(), source.string()},
                               log);
  ASSERT_EQ(compiled, 0) << ReadText(log) << "\n" << text;
  const int valid = RunTool({ORRERY_SPIRV_VAL, "--target-env", "vulkan1.0", spirv.string()}, log);
  EXPECT_EQ(valid, 0) << ReadText(log) << "\n" << text;
}

TEST_P(FixedHlsl, VertexTextCompilesAndValidates) {
  const TextCase& c = GetParam();
  std::string text;
  d::FixedProgramCode code;
  ASSERT_TRUE(d::WriteFixedFunctionVertexHlsl(c.make(), c.withFog, &text, &code));
  ExpectEntriesInside(code);
  EXPECT_EQ(code.bufferBytes, c.withFog ? 1264u : 1248u);
  CheckWithGlslang(text, "vert");
}

TEST_P(FixedHlsl, PixelTextCompilesAndValidates) {
  const TextCase& c = GetParam();
  std::string text;
  d::FixedProgramCode code;
  ASSERT_TRUE(d::WriteFixedFunctionPixelHlsl(c.make(), c.withFog, &text, &code));
  ExpectEntriesInside(code);
  CheckWithGlslang(text, "frag");
}

INSTANTIATE_TEST_SUITE_P(Keys, FixedHlsl, ::testing::ValuesIn(TextCases()),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                           return std::string(info.param.name) + (info.param.withFog ? "WithFog" : "Level9");
                         });

TEST(FixedHlslText, FogOnlyWhenTheLevelHasIt) {
  d::FixedFunctionKey key = FogLinear();
  std::string text;
  d::FixedProgramCode code;
  ASSERT_TRUE(d::WriteFixedFunctionVertexHlsl(key, false, &text, &code));
  EXPECT_EQ(text.find("FGC"), std::string::npos);
  ASSERT_TRUE(d::WriteFixedFunctionPixelHlsl(key, false, &text, &code));
  EXPECT_EQ(text.find("fog"), std::string::npos);
  ASSERT_TRUE(d::WriteFixedFunctionVertexHlsl(key, true, &text, &code));
  EXPECT_NE(text.find("FGC"), std::string::npos);
}

TEST(FixedHlslText, UnlitKeyWritesPositionAndColourOnly) {
  std::string text;
  d::FixedProgramCode code;
  ASSERT_TRUE(d::WriteFixedFunctionVertexHlsl(Unlit(), true, &text, &code));
  EXPECT_EQ(text.find("NORMAL"), std::string::npos);
  EXPECT_EQ(code.modelViewOffset, -1);
  EXPECT_EQ(code.modelViewProjectionOffset, 0);
  ASSERT_EQ(code.parameters.size(), 1u);  // the constant vertex colour
  EXPECT_EQ(code.parameters[0].slot, 101);
  EXPECT_EQ(code.parameters[0].offset, 128u);
}

TEST(FixedHlslText, SphereMapDeclaresTheNormalWithoutLighting) {
  d::FixedFunctionKey key = Base();
  Unit(&key, 0, kDefaultColorCombiner, kDefaultAlphaCombiner, d::kSourceSphereMap);
  std::string text;
  d::FixedProgramCode code;
  ASSERT_TRUE(d::WriteFixedFunctionVertexHlsl(key, true, &text, &code));
  EXPECT_NE(text.find("NORMAL"), std::string::npos);
  EXPECT_NE(text.find("rf"), std::string::npos);
  EXPECT_EQ(code.modelViewOffset, 64);
}

TEST(FixedHlslText, AlwaysEmitsNoTestAndNeverDiscardsEverything) {
  std::string text;
  d::FixedProgramCode code;
  ASSERT_TRUE(d::WriteFixedFunctionPixelHlsl(AlphaAlways(), true, &text, &code));
  EXPECT_EQ(text.find("discard"), std::string::npos);
  ASSERT_TRUE(d::WriteFixedFunctionPixelHlsl(AlphaNever(), true, &text, &code));
  EXPECT_NE(text.find("  discard;"), std::string::npos);
}

TEST(FixedHlslText, TwelveStagesDrawEightAndStayInsideTheBuffers) {
  std::string text;
  d::FixedProgramCode code;
  ASSERT_TRUE(d::WriteFixedFunctionPixelHlsl(TwelveStages(), true, &text, &code));
  EXPECT_NE(text.find("t7"), std::string::npos);
  EXPECT_EQ(text.find("t8"), std::string::npos);
  ASSERT_TRUE(d::WriteFixedFunctionVertexHlsl(TwelveStages(), true, &text, &code));
  EXPECT_EQ(code.textureMatrixOffsets[7], (63 + 12) * 16);
  ExpectEntriesInside(code);
}

TEST(FixedHlslText, WordsOutsideTheTablesGiveNoText) {
  d::FixedFunctionKey key = Base();
  Unit(&key, 0, MakeCombinerWord(3, 1, 1, 0), kDefaultAlphaCombiner);
  std::string text;
  d::FixedProgramCode code;
  EXPECT_FALSE(d::WriteFixedFunctionPixelHlsl(key, true, &text, &code));
  key.colorCombiners[0] = MakeCombinerWord(1, 1, 9, 0);
  EXPECT_FALSE(d::WriteFixedFunctionPixelHlsl(key, true, &text, &code));
  key = AlphaTest(12);
  EXPECT_FALSE(d::WriteFixedFunctionPixelHlsl(key, true, &text, &code));
}

TEST(FixedHlslText, AlphaTestTable) {
  const char* expected[10] = {nullptr, nullptr, "<", "==", "<=", ">", "!=", ">=", nullptr, nullptr};
  for (int32_t function = 0; function < 10; ++function) {
    const char* found = d::FixedAlphaTestComparison(function);
    if (expected[function] == nullptr)
      EXPECT_EQ(found, nullptr) << function;
    else
      EXPECT_STREQ(found, expected[function]) << function;
  }
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fixed_function_hlsl_tests
