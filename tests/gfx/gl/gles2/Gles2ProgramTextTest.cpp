// The generated fixed-function texts: their structure for the cases that
// decide it, and a table of about 200 keys over every field, each of which
// compiles and links under Mesa's OpenGL ES 2 and passes the reference
// GLSL ES 1.00 compiler when it is installed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/gl/gles/GlesEntryPoints.h"
#include "gfx/gl/gles/GlesTestSupport.h"
#include "gfx/gl/gles2/FixedFunctionKey.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery::gles2_program_text_test {
namespace {

// Keys and packed combiner words are built by hand and turned into shader text, which the first
// tests check by searching for and counting substrings. A word reaches the generators either
// inside a key, through OneUnit, or directly through DecodeCombinerWord and
// WriteCombinerStatement. The later tests draw their keys from KeyTable, which picks its combiner
// words out of Words. Its pseudo-random sequence starts from a fixed seed, so the device test and
// the validator test see the same keys, and a key's index means the same in both.
constexpr int32_t kTex = kCombinerTexture;
constexpr int32_t kPrev = kCombinerPrevious;
constexpr int32_t kAlpha = kCombinerAlphaBit;
constexpr uint32_t kModulate = MakeCombinerWord(1, kTex, kCombinerModulate, kPrev);
// Same operation and scale as kModulate, with the alpha bit set on both operands. The two words
// are therefore unequal, which is what makes the DifferentWords case below need two statements.
constexpr uint32_t kModulateAlpha = MakeCombinerWord(1, kTex | kAlpha, kCombinerModulate, kPrev | kAlpha);

FixedFunctionKey NeutralKey() {
  FixedFunctionKey key;
  FixedFunctionKey::Init(key);
  return key;
}

FixedFunctionKey OneUnit(uint32_t colour, uint32_t alpha) {
  FixedFunctionKey key = NeutralKey();
  key.unitCount = 1;
  key.colourCombiner[0] = static_cast<int32_t>(colour);
  key.alphaCombiner[0] = static_cast<int32_t>(alpha);
  return key;
}

// The search resumes one character after the start of the last match, so overlapping matches count
// too: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Gles2ProgramText, PlainKeyOnlyTransformsAndPassesTheColour) {
  const FixedFunctionKey key = NeutralKey();
  const std::string vertex = GenerateVertexShaderText(key);
  const std::string fragment = GenerateFragmentShaderText(key);
  EXPECT_EQ(Count(vertex, "uniform "), 1u);
  EXPECT_NE(vertex.find("gl_Position = orr_MatrixMVP * orr_Vertex;"), std::string::npos);
  EXPECT_NE(vertex.find("orr_vColor = colour;"), std::string::npos);
  // The semicolon matters: orr_MatrixMV is also the beginning of orr_MatrixMVP, which this text
  // must contain, so a search without it would always find something.
  EXPECT_EQ(vertex.find("orr_MatrixMV;"), std::string::npos);
  EXPECT_EQ(Count(fragment, "uniform "), 0u);
  EXPECT_NE(fragment.find("gl_FragColor = colour;"), std::string::npos);
  EXPECT_EQ(fragment.find("discard"), std::string::npos);
}

TEST(Gles2ProgramText, LightingWithNoLightsDeclaresMaterialButNoLights) {
  FixedFunctionKey key = NeutralKey();
  key.lighting = 1;
  key.directionalOnly = 1;
  const std::string text = GenerateVertexShaderText(key);
  EXPECT_NE(text.find("uniform lowp vec4 orr_MaterialDiffuse;"), std::string::npos);
  EXPECT_NE(text.find("mediump vec3 lit = orr_MaterialEmission.rgb;"), std::string::npos);
  EXPECT_EQ(text.find("orr_AmbientColor"), std::string::npos);
  EXPECT_EQ(text.find("orr_LightColor"), std::string::npos);
  EXPECT_EQ(text.find("orr_DirectionalLight"), std::string::npos);
  EXPECT_EQ(text.find("orr_AnyLight"), std::string::npos);
}

// The uniforms are declared in a block of four, so a key with two lights still declares the ones
// numbered 3. Only the number of calls that add to lit follows lightCount.
TEST(Gles2ProgramText, LightsAreDeclaredFourAtATimeWhateverTheCount) {
  FixedFunctionKey key = NeutralKey();
  key.lighting = 1;
  key.directionalOnly = 1;
  key.lightCount = 2;
  const std::string text = GenerateVertexShaderText(key);
  for (const char* name : {"orr_LightColor3;", "orr_LightPosition3;", "orr_SpotDirection3;", "orr_LightAttenuation3;"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(Count(text, "lit += orr_DirectionalLight("), 2u);
}

// A pair of combiner words and how many assignments to all four channels, to rgb and to alpha they
// must give.
struct StatementCase {
  const char* name;
  uint32_t colour;
  uint32_t alpha;
  size_t allChannels;
  size_t colourChannels;
  size_t alphaChannel;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const StatementCase& value, std::ostream* out) { *out << value.name; }
class Gles2CombinerStatements : public ::testing::TestWithParam<StatementCase> {};

TEST_P(Gles2CombinerStatements, AreWrittenPerChannelSet) {
  const std::string text = GenerateFragmentShaderText(OneUnit(GetParam().colour, GetParam().alpha));
  // The four leading spaces and the " = " tie the match to a statement that assigns the whole
  // variable: neither "colour.rgb = " nor "gl_FragColor = colour;" is counted.
  EXPECT_EQ(Count(text, "    colour = "), GetParam().allChannels);
  EXPECT_EQ(Count(text, "    colour.rgb = "), GetParam().colourChannels);
  EXPECT_EQ(Count(text, "    colour.a = "), GetParam().alphaChannel);
}

// Equal words share one statement and different words get one for rgb and one for alpha. A dot
// product in the colour word is the exception: it is written to all channels at once, with no
// separate alpha statement even though the alpha word differs.
INSTANTIATE_TEST_SUITE_P(
    Words, Gles2CombinerStatements,
    ::testing::Values(StatementCase{"EqualWords", kModulate, kModulate, 1, 0, 0},
                      StatementCase{"DifferentWords", kModulate, kModulateAlpha, 0, 1, 1},
                      StatementCase{"Dot3RgbWithAnotherAlphaWord", MakeCombinerWord(1, kTex, kCombinerDot3, kPrev),
                                    kModulateAlpha, 1, 0, 0},
                      StatementCase{"Dot3RgbaWithAnotherAlphaWord",
                                    MakeCombinerWord(1, kTex, kCombinerDot3Rgba, kPrev), kModulateAlpha, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Gles2ProgramText, ThreeOperandFormTwoIsReportedAndInterpolated) {
  // The capture has to exist before the word is decoded, or the report would be missed.
  ReportAndLineCapture capture;
  const uint32_t word = MakeCombinerWord(1, kTex, kCombinerMultiplyAddSignedMark | kCombinerConstant, kPrev);
  const DecodedCombiner d = DecodeCombinerWord(word);
  EXPECT_EQ(d.operation, 5);
  EXPECT_EQ(d.a2Source, kCombinerConstant);
  EXPECT_EQ(d.a2Modifier, 1);
  // Counted before WriteCombinerStatement is given the same word, so the number covers the
  // decoding alone.
  EXPECT_EQ(capture.Reports().size(), 1u);
  std::string statement;
  WriteCombinerStatement(statement, 0, word, kChannelsAll);
  // The constant's alpha is the weight: at 0.25 the result is a quarter of the texel plus three
  // quarters of the previous colour.
  EXPECT_NE(statement.find("(texel) * (orr_StageColor0).aaaa + (previous) * (1.0 - (orr_StageColor0).aaaa)"),
            std::string::npos)
      << statement;
}

// The low bits of the middle operand carry the source, so a mark combined with 3 gives a2Source 3.
// The one-minus bit shows up as modifier 3, where the previous test, without that bit, gets 1.
TEST(Gles2ProgramText, ThreeOperandFormsDecode) {
  const DecodedCombiner add = DecodeCombinerWord(MakeCombinerWord(1, kTex, kCombinerMultiplyAddMark | 3, kPrev));
  EXPECT_EQ(add.operation, 8);
  EXPECT_EQ(add.a2Source, 3);
  const DecodedCombiner subtract =
      DecodeCombinerWord(MakeCombinerWord(1, kTex, kCombinerMultiplySubtractMark | kCombinerOneMinusBit, kPrev));
  EXPECT_EQ(subtract.operation, 9);
  EXPECT_EQ(subtract.a2Modifier, 3);
}

// The expected text is the end of a clamped expression: the scale is applied first and the limits
// 0 and 1 after it, so 0.6 at scale two becomes 1.2 and then 1.0.
struct ScaleCase {
  const char* name;
  int32_t scale;
  const char* expected;  // null: no multiplication
};
void PrintTo(const ScaleCase& value, std::ostream* out) { *out << value.name; }
class Gles2CombinerScales : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(Gles2CombinerScales, MultiplyOnlyWhenNotOne) {
  std::string statement;
  WriteCombinerStatement(statement, 0, MakeCombinerWord(GetParam().scale, kTex, kCombinerModulate, kPrev),
                         kChannelsAll);
  if (GetParam().expected == nullptr) {
    // Both searches stop at the same place only if the first product has a parenthesised operand
    // on its right and not a bare number such as 2.0.
    EXPECT_EQ(statement.find(") * "), statement.find(") * (")) << statement;
    EXPECT_EQ(statement.find(".0, 0.0, 1.0)"), std::string::npos) << statement;
  } else {
    EXPECT_NE(statement.find(GetParam().expected), std::string::npos) << statement;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, Gles2CombinerScales,
                         ::testing::Values(ScaleCase{"One", 1, nullptr}, ScaleCase{"Two", 2, " * 2.0, 0.0, 1.0)"},
                                           ScaleCase{"Four", 4, " * 4.0, 0.0, 1.0)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A varying must have the same type in both stages or the program does not link, so the vertex and
// fragment texts are both checked for vec3.
TEST(Gles2ProgramText, CubeUnitsHaveThreeComponentCoordinatesEvenForObjectPositions) {
  FixedFunctionKey key = OneUnit(kModulate, kModulate);
  key.cubeUnit[0] = 1;
  key.texGenMode[0] = 2;
  EXPECT_NE(GenerateVertexShaderText(key).find("varying highp vec3 orr_vTexCoord0;"), std::string::npos);
  const std::string fragment = GenerateFragmentShaderText(key);
  EXPECT_NE(fragment.find("varying highp vec3 orr_vTexCoord0;"), std::string::npos);
  EXPECT_NE(fragment.find("uniform samplerCube orr_StageTexture0;"), std::string::npos);
  // Object positions on a 2D unit: four components, divided per fragment.
  key.cubeUnit[0] = 0;
  EXPECT_NE(GenerateFragmentShaderText(key).find("orr_vTexCoord0.xy / orr_vTexCoord0.w"), std::string::npos);
}

TEST(Gles2ProgramText, KeysOfNoUnitsIgnoreTheUnitFields) {
  FixedFunctionKey a = NeutralKey();
  FixedFunctionKey b = NeutralKey();
  b.colourCombiner[0] = 1234;
  b.cubeUnit[3] = 1;
  b.texGenMode[7] = 4;
  FixedFunctionKeyLess less;
  VertexKeyLess vertexLess;
  FragmentKeyLess fragmentLess;
  // Neither key being less than the other is how an ordered container recognises equal keys, so
  // all three orderings must skip unit fields at or beyond unitCount.
  EXPECT_FALSE(less(a, b) || less(b, a));
  EXPECT_FALSE(vertexLess(a, b) || vertexLess(b, a));
  EXPECT_FALSE(fragmentLess(a, b) || fragmentLess(b, a));
  b.unitCount = 1;
  EXPECT_TRUE(less(a, b));
}

// --- The table of keys ---

// Combiner words over every operation, source, modifier and scale.
std::vector<uint32_t> Words() {
  // The first loop gives 32 words and the second 12, so 44 in all.
  std::vector<uint32_t> words;
  for (int32_t op = 0; op < 8; ++op) {
    for (int32_t source = 0; source < 4; ++source) {
      // For op 5 and source 2 the scale is 1 << 2 = 4, the first operand is 2 | (1 << 2) = 6 and
      // the last is source 3.
      words.push_back(MakeCombinerWord(1 << (op % 3), source | ((op & 3) << 2), op, (source + 1) & 3));
    }
  }
  // The signed multiply-add mark is not in this list; decoding it raises a report, which
  // ThreeOperandFormTwoIsReportedAndInterpolated covers.
  for (int32_t mark : {kCombinerInterpolateMark, kCombinerMultiplyAddMark, kCombinerMultiplySubtractMark}) {
    for (int32_t middle = 0; middle < 4; ++middle) {
      words.push_back(MakeCombinerWord(1, kTex | kAlpha, mark | middle | (middle & 1 ? kCombinerOneMinusBit : 0),
                                       middle | kCombinerOneMinusBit));
    }
  }
  return words;
}

std::vector<FixedFunctionKey> KeyTable() {
  const std::vector<uint32_t> words = Words();
  std::vector<FixedFunctionKey> keys;
  uint32_t seed = 12345;
  // Each call advances the seed, so adding, removing or reordering a draw changes the fields drawn
  // after it and all later keys.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator are poor: multiplier and increment are both odd, so the
    // lowest bit simply alternates. Dropping eight bits keeps next(2) from giving 0, 1, 0, 1.
    return (seed >> 8) % n;
  };
  for (int32_t i = 0; i < 200; ++i) {
    FixedFunctionKey key = NeutralKey();
    key.lighting = static_cast<uint8_t>(i % 2);
    key.separateSpecular = static_cast<uint8_t>((i / 2) % 2);
    key.directionalOnly = static_cast<uint8_t>(next(2));
    static constexpr int8_t kCounts[4] = {0, 1, 3, 4};
    // Directional-only keys get 0, 1, 3 or 4 lights, other lit keys only 0 or 4, and unlit keys
    // none.
    key.lightCount = key.lighting != 0 ? (key.directionalOnly != 0 ? kCounts[next(4)] : static_cast<int8_t>(4 * next(2)))
                                       : 0;
    key.fogMode = static_cast<int8_t>(i % 4);
    key.alphaFunc = static_cast<uint8_t>((i / 4) % 8);
    key.constantColour = static_cast<uint8_t>(next(2));
    key.colourMaterialAmbientDiffuse = static_cast<uint8_t>(next(3) == 0);
    key.colourMaterialEmission = static_cast<uint8_t>(next(3) == 0);
    // Nine and four share no factor, so every unit count meets every fog mode within the first 36
    // keys.
    key.unitCount = static_cast<int32_t>(i % 9);
    for (int32_t u = 0; u < key.unitCount; ++u) {
      key.cubeUnit[u] = static_cast<uint8_t>(next(3) == 0);
      key.texGenMode[u] = static_cast<int32_t>(next(6));
      key.colourCombiner[u] = static_cast<int32_t>(words[next(static_cast<uint32_t>(words.size()))]);
      // About half the units reuse the colour word. Two independent draws from 44 words would
      // seldom agree, and the single statement for equal words would hardly be exercised.
      key.alphaCombiner[u] = next(2) == 0 ? key.colourCombiner[u]
                                          : static_cast<int32_t>(words[next(static_cast<uint32_t>(words.size()))]);
    }
    keys.push_back(key);
  }
  return keys;
}

TEST(Gles2ProgramTable, EveryKeyCompilesAndLinksUnderMesa) {
  ASSERT_TRUE(LoadGlesLibraryPair());
  OffscreenWindowService window(32, 32);
  auto* device = static_cast<Gles2RenderDevice*>(CreateGles2RenderDevice());
  ASSERT_NE(device, nullptr);
  ReportAndLineCapture capture;
  const std::vector<FixedFunctionKey> keys = KeyTable();
  // Tallies of the keys that use a feature, in the order of the additions below. The index is
  // printed on failure: 3, for example, means that no key had eight units.
  int32_t fields[8] = {};
  for (size_t i = 0; i < keys.size(); ++i) {
    const FixedFunctionKey& key = keys[i];
    FixedFunctionProgram* program = device->GetFixedFunctionProgram(key);
    ASSERT_NE(program, nullptr);
    // A program name of 0 stands for a failed build. The check does not end the test, so one run
    // names every failing key with both its texts.
    EXPECT_NE(program->program, 0u) << "key " << i << "\n"
                                    << GenerateVertexShaderText(key) << GenerateFragmentShaderText(key);
    fields[0] += key.lighting;
    fields[1] += key.fogMode == 3;
    fields[2] += key.alphaFunc == 7;
    fields[3] += key.unitCount == 8;
    fields[4] += key.cubeUnit[0];
    // Unit 0's mode only counts when the key has a unit, since the generators' orderings ignore it
    // otherwise.
    fields[5] += key.unitCount > 0 && key.texGenMode[0] == 4;
    fields[6] += key.colourMaterialEmission;
    fields[7] += key.constantColour;
  }
  // The table reaches every field.
  for (int32_t f = 0; f < 8; ++f) EXPECT_GT(fields[f], 0) << f;
  EXPECT_EQ(capture.LinesWith("did not"), 0);
  device->Destroy(true);
}

TEST(Gles2ProgramTable, EveryTextPassesTheReferenceCompilerAsGlslEs100) {
  if (std::system("command -v glslangValidator > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "glslangValidator is not installed";
  }
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char folder[] = "/tmp/orrery-gles2-texts-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::vector<FixedFunctionKey> keys = KeyTable();
  std::vector<std::string> paths;
  std::string all = "glslangValidator";
  for (size_t i = 0; i < keys.size(); ++i) {
    for (int32_t stage = 0; stage < 2; ++stage) {
      // The validator takes the shader stage from the file's extension.
      const std::string path = std::string(folder) + "/key" + std::to_string(i) + (stage == 0 ? ".vert" : ".frag");
      // The stream is closed at the end of each pass of the loop, so every file is complete before
      // the validator starts.
      std::ofstream out(path);
      // The version directive has to come before any other code, and it selects the ES 1.00 rules.
      out << "#version 100\n"
          << (stage == 0 ? GenerateVertexShaderText(keys[i]) : GenerateFragmentShaderText(keys[i]));
      paths.push_back(path);
      all += " " + path;
    }
  }
  // The validator compiles every file it is given as a shader of its own
  // (no linking without -l) and fails if any of them fails: one start for
  // the whole table, and one per text only to name the texts that fail.
  int32_t failed = 0;
  if (std::system((all + " > " + folder + "/all.log 2>&1").c_str()) != 0) {
    for (const std::string& path : paths) {
      const std::string command = "glslangValidator " + path + " > " + path + ".log 2>&1";
      if (std::system(command.c_str()) != 0) {
        ++failed;
        ADD_FAILURE() << path;
      }
    }
    // Counting this as a failure also keeps the folder, so that the log named in the message is
    // still there to read.
    if (failed == 0) {
      ADD_FAILURE() << "the validator failed on the whole table but on no text alone: " << folder << "/all.log";
      failed = 1;
    }
  }
  // Texts and logs are deleted only after a full pass. The validator then ran just once, so the
  // per-text logs do not exist and removing them fails harmlessly.
  if (failed == 0) {
    std::remove((std::string(folder) + "/all.log").c_str());
    for (const std::string& path : paths) {
      std::remove((path + ".log").c_str());
      std::remove(path.c_str());
    }
  }
  EXPECT_EQ(failed, 0);
  // rmdir only removes an empty directory, so it has to follow the removal of the files.
  if (failed == 0) rmdir(folder);
}

}  // namespace
}  // namespace orrery::gles2_program_text_test
