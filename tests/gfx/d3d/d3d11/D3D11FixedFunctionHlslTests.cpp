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
#include "gfx/d3d/d3d11/FixedFunctionKeyTable.h"
#include "render/device/TextureCombinerStage.h"

#ifndef ORRERY_GLSLANG_VALIDATOR
// An empty path makes CheckWithGlslang skip instead of fail, so the tests still build and run
// where the build names no tools.
#define ORRERY_GLSLANG_VALIDATOR ""
#endif
#ifndef ORRERY_SPIRV_VAL
#define ORRERY_SPIRV_VAL ""
#endif

namespace orrery::gfx_test::d3d11_fixed_function_hlsl_tests {
namespace {

namespace d = d3d11;

// Owns a temporary folder for the lifetime of the object. If it could not be created, Path() is
// empty, which callers have to check before writing.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orrery-fixed-hlsl-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the string's own buffer, so pattern holds the real name
    // afterwards.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // The overload with an error code does not throw for file system errors, which matters in a
    // destructor; a failed cleanup does not fail the test.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a program and returns its exit code, or -1 if it could not be forked or waited for, or
// ended by a signal. From the child, 126 means that the log could not be opened and 127 that the
// program could not be started.
int RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (std::freopen(log.c_str(), "w", stdout) == nullptr || std::freopen(log.c_str(), "a", stderr) == nullptr)
      _exit(126);
    std::vector<char*> argv;
    // The pointers borrow the strings in arguments, which live in the child until execv replaces
    // its memory.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so the first argument must be a usable path, and it returns only
    // on failure. _exit then ends the child without flushing stdio buffers copied from the parent.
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

using fixed_function_key_table::AlphaAlways;
using fixed_function_key_table::AlphaNever;
using fixed_function_key_table::AlphaTest;
using fixed_function_key_table::Base;
using fixed_function_key_table::FogLinear;
using fixed_function_key_table::kKeys;
using fixed_function_key_table::KeyCase;
using fixed_function_key_table::TwelveStages;
using fixed_function_key_table::Unit;
using fixed_function_key_table::Unlit;

// Holds a function that makes the key, not the key itself, so the vertex and pixel tests each
// start from a fresh one.
struct TextCase {
  const char* name;
  d::FixedFunctionKey (*make)();
  bool withFog;
};
// Doubles the key table: each key is tested with fog available and without it.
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
  // An entry may end exactly at the buffer's size but not beyond it, and its slot has to lie in 0
  // to kFixedBlockSlots - 1.
  for (const d::FixedParameterEntry& entry : code.parameters) {
    EXPECT_LE(entry.offset + entry.size, code.bufferBytes) << "slot " << entry.slot;
    EXPECT_GE(entry.slot, 0);
    EXPECT_LT(entry.slot, d::kFixedBlockSlots);
  }
  for (int32_t offset : code.textureMatrixOffsets) {
    // A negative offset marks a stage without a texture matrix. It has to be filtered out before
    // the cast, which would turn it into a huge unsigned number; the 64 is one 4 x 4 float matrix.
    if (offset >= 0) {
      EXPECT_LE(static_cast<uint32_t>(offset) + 64u, code.bufferBytes);
    }
  }
}

// The skip and the fatal assertions return from this helper only, not from the calling test, so
// callers make it their last step.
void CheckWithGlslang(const std::string& text, const char* stage) {
  if (std::string(ORRERY_GLSLANG_VALIDATOR).empty() || std::string(ORRERY_SPIRV_VAL).empty())
    GTEST_SKIP() << "glslangValidator or spirv-val not found";
  ScratchFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const auto source = folder.Path() / "program.hlsl";
  {
    // The inner block closes the stream, so the whole text is on disk before the compiler opens
    // the file.
    std::ofstream file(source);
    file << text;
  }
  const auto spirv = folder.Path() / "program.spv";
  const auto log = folder.Path() / "log.txt";
  // -D selects HLSL input and -V SPIR-V output for Vulkan. The stage is passed explicitly because
  // the .hlsl extension does not tell it.
  const int compiled = RunTool({ORRERY_GLSLANG_VALIDATOR, "-D", "-V", "-S", stage, "-e", "main", "--target-env",
                                "vulkan1.0", "-o", spirv.string(), source.string()},
                               log);
  // Fatal because without a compiled module there is nothing to validate.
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
  // Fog adds 16 bytes to the vertex buffer, one register of four floats.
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
                           // The suffix keeps the two cases of one key apart, since test names
                           // within a suite must be unique.
                           return std::string(info.param.name) + (info.param.withFog ? "WithFog" : "Level9");
                         });

TEST(FixedHlslText, FogOnlyWhenTheLevelHasIt) {
  // The key itself asks for fog, so its absence from the first two texts has to come from the
  // false flag.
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
  // -1 means that the text uses no model-view matrix; the unlit key needs just the combined one at
  // offset 0.
  EXPECT_EQ(code.modelViewOffset, -1);
  EXPECT_EQ(code.modelViewProjectionOffset, 0);
  ASSERT_EQ(code.parameters.size(), 1u);  // the constant vertex colour
  EXPECT_EQ(code.parameters[0].slot, 101);
  EXPECT_EQ(code.parameters[0].offset, 128u);
}

TEST(FixedHlslText, SphereMapDeclaresTheNormalWithoutLighting) {
  d::FixedFunctionKey key = Base();
  // The base key gets a sphere map on unit 0. The reflection needs the normal and the model-view
  // matrix, which lies at 64, one matrix past the start.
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
  // Here the discard has to be present, whereas the always case above must leave no trace of a
  // test.
  ASSERT_TRUE(d::WriteFixedFunctionPixelHlsl(AlphaNever(), true, &text, &code));
  EXPECT_NE(text.find("  discard;"), std::string::npos);
}

TEST(FixedHlslText, TwelveStagesDrawEightAndStayInsideTheBuffers) {
  std::string text;
  d::FixedProgramCode code;
  ASSERT_TRUE(d::WriteFixedFunctionPixelHlsl(TwelveStages(), true, &text, &code));
  // Eight textures use t0 to t7, so t7 must appear and t8 must not.
  EXPECT_NE(text.find("t7"), std::string::npos);
  EXPECT_EQ(text.find("t8"), std::string::npos);
  ASSERT_TRUE(d::WriteFixedFunctionVertexHlsl(TwelveStages(), true, &text, &code));
  // The eighth matrix starts at 75 * 16 = 1200 and ends at 1264, exactly the vertex buffer's size
  // with fog.
  EXPECT_EQ(code.textureMatrixOffsets[7], (63 + 12) * 16);
  ExpectEntriesInside(code);
}

TEST(FixedHlslText, WordsOutsideTheTablesGiveNoText) {
  d::FixedFunctionKey key = Base();
  Unit(&key, 0, MakeCombinerWord(3, 1, 1, 0), kDefaultAlphaCombiner);
  std::string text;
  d::FixedProgramCode code;
  EXPECT_FALSE(d::WriteFixedFunctionPixelHlsl(key, true, &text, &code));
  // Overwrites the first bad word, so the 9 is what gets refused here; the next step replaces the
  // whole key for the same reason.
  key.colorCombiners[0] = MakeCombinerWord(1, 1, 9, 0);
  EXPECT_FALSE(d::WriteFixedFunctionPixelHlsl(key, true, &text, &code));
  // 12 lies beyond the functions 0 to 9 that the table test below goes through.
  key = AlphaTest(12);
  EXPECT_FALSE(d::WriteFixedFunctionPixelHlsl(key, true, &text, &code));
}

TEST(FixedHlslText, AlphaTestTable) {
  // Null means that there is no comparison to write: functions 2 to 7 have an operator, while 0,
  // 1, 8 and 9 have none.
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
