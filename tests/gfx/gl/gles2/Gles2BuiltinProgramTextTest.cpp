// The GLSL ES programs of the built-in shaders as the content tool stores
// them (each shader file with its includes expanded and its option words
// defined): every "gles2" variant, split into its two stages as the
// OpenGL ES 2 device splits it, passes the reference GLSL ES 1.00 compiler
// (glslangValidator) and links under Mesa's OpenGL ES 2; the shaders that
// draw a terrain (its layer passes and base map, its trees, their cards and
// atlas pictures, its grass and detail meshes) all carry such programs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "content/ContentTextFiles.h"
#include "core/text/LabeledString.h"
#include "gfx/gl/GlslTextNames.h"
#include "gfx/gl/GlslTextPatches.h"
#include "gfx/gl/gles/GlesEntryPoints.h"
#include "gfx/gl/gles/GlesTestSupport.h"
#include "gfx/gl/gles2/Gles2GlslProgram.h"
#include "gfx/gl/gles2/Gles2Names.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/ShaderPropertyServices.h"

namespace orrery::gles2_test::gles2_builtin_program_text_tests {
namespace {

constexpr const char* kVariantOpening = "variant \"gles2\"";
constexpr const char* kTextOpening = "`!!GLES\n";

struct ProgramText {
  std::string shaderFile;
  std::string text;  // after the profile line
};

// Every "gles2" variant text of one expanded shader file.
std::vector<std::string> GlesTextsOf(const std::string& expanded) {
  std::vector<std::string> texts;
  for (size_t at = expanded.find(kVariantOpening); at != std::string::npos;
       at = expanded.find(kVariantOpening, at + 1)) {
    const size_t open = expanded.find(kTextOpening, at);
    if (open == std::string::npos) break;
    const size_t begin = open + std::char_traits<char>::length(kTextOpening);
    const size_t end = expanded.find('`', begin);
    if (end == std::string::npos) break;
    texts.push_back(expanded.substr(begin, end - begin));
  }
  return texts;
}

// The distinct "gles2" texts of every built-in shader file, and the number
// of them in each file.
struct BuiltinTexts {
  std::vector<ProgramText> texts;
  std::map<std::string, int32_t> perFile;
  std::string error;
};

BuiltinTexts ReadBuiltinTextsNow() {
  BuiltinTexts result;
  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(ORRERY_TEST_SHADER_FOLDER)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".shader") continue;
    std::string expanded;
    LabeledString error;
    if (!ReadExpandedTextFile(name, ORRERY_TEST_SHADER_FOLDER, expanded, error)) {
      result.error += name + ": " + error.CStr() + "\n";
      continue;
    }
    for (const std::string& text : GlesTextsOf(expanded)) {
      ++result.perFile[name];
      if (seen.insert(text).second) result.texts.push_back({name, text});
    }
  }
  return result;
}

// Read once for every test of the program.
const BuiltinTexts& ReadBuiltinTexts() {
  static const BuiltinTexts texts = ReadBuiltinTextsNow();
  return texts;
}

// The two stages the device compiles: the text outside both sections, then
// the section; the fragment stage after the device's precision line.
void SplitAsTheDevice(const std::string& text, std::string& vertex, std::string& fragment) {
  LabeledString common(text.c_str());
  const LabeledString vertexSection = ExtractGlslSection(glsltext::kVertexWord, common, &common);
  const LabeledString fragmentSection = ExtractGlslSection(glsltext::kFragmentWord, common, &common);
  vertex = std::string(common.View()) + std::string(vertexSection.View());
  fragment = std::string(gles2_names::kFragmentPrecisionPrefix) + std::string(common.View()) +
             std::string(fragmentSection.View());
}

TEST(Gles2BuiltinProgramTexts, EveryTextPassesTheReferenceCompilerAsGlslEs100) {
  if (std::system("command -v glslangValidator > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "glslangValidator is not installed";
  }
  const BuiltinTexts& builtin = ReadBuiltinTexts();
  ASSERT_EQ(builtin.error, "");
  ASSERT_GT(builtin.texts.size(), 20u);
  char folder[] = "/tmp/orrery-gles2-builtin-texts-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::vector<std::string> paths;
  std::vector<std::string> owners;
  std::string all = "glslangValidator";
  for (size_t i = 0; i < builtin.texts.size(); ++i) {
    std::string stages[2];
    SplitAsTheDevice(builtin.texts[i].text, stages[0], stages[1]);
    for (int32_t stage = 0; stage < 2; ++stage) {
      EXPECT_NE(stages[stage].find("void main()"), std::string::npos)
          << builtin.texts[i].shaderFile << " text " << i << (stage == 0 ? ": no vertex stage" : ": no fragment stage");
      const std::string path = std::string(folder) + "/text" + std::to_string(i) + (stage == 0 ? ".vert" : ".frag");
      std::ofstream out(path);
      out << "#version 100\n" << stages[stage];
      paths.push_back(path);
      owners.push_back(builtin.texts[i].shaderFile);
      all += " " + path;
    }
  }
  // One start of the validator for all texts (it compiles each file as a
  // shader of its own and fails if any fails); one per text only to name
  // those that fail.
  int32_t failed = 0;
  if (std::system((all + " > " + folder + "/all.log 2>&1").c_str()) != 0) {
    for (size_t i = 0; i < paths.size(); ++i) {
      const std::string command = "glslangValidator " + paths[i] + " > " + paths[i] + ".log 2>&1";
      if (std::system(command.c_str()) != 0) {
        ++failed;
        ADD_FAILURE() << owners[i] << ": " << paths[i];
      }
    }
    if (failed == 0) {
      ADD_FAILURE() << "the validator failed on all texts but on none alone: " << folder << "/all.log";
      failed = 1;
    }
  }
  if (failed == 0) {
    std::remove((std::string(folder) + "/all.log").c_str());
    for (const std::string& path : paths) {
      std::remove((path + ".log").c_str());
      std::remove(path.c_str());
    }
    rmdir(folder);
  }
  EXPECT_EQ(failed, 0);
}

TEST(Gles2BuiltinProgramTexts, EveryTextLinksUnderMesa) {
  const BuiltinTexts& builtin = ReadBuiltinTexts();
  ASSERT_EQ(builtin.error, "");
  ASSERT_TRUE(LoadGlesLibraryPair());
  InstallShaderPropertyServices();
  OffscreenWindowService window(32, 32);
  auto* device = static_cast<Gles2RenderDevice*>(CreateGles2RenderDevice());
  ASSERT_NE(device, nullptr);
  SetRenderDevice(device);
  {
    ReportAndLineCapture capture;
    for (const ProgramText& text : builtin.texts) {
      Gles2GlslProgram program(nullptr, LabeledString(text.text.c_str()), nullptr);
      EXPECT_EQ(program.failed, 0) << text.shaderFile << "\n" << text.text;
      EXPECT_NE(program.GetGlProgram(0), 0u) << text.shaderFile;
    }
    EXPECT_EQ(capture.Reports().size(), 0u);
    EXPECT_EQ(capture.LinesWith("did not"), 0);
  }
  SetRenderDevice(nullptr);
  device->Destroy(true);
}

// The shaders a terrain is drawn with. Each needs programs for OpenGL ES 2
// (both stages of each of its program passes), or the ES 2 device draws no
// ground, no trees or no grass.
struct TerrainShaderCase {
  const char* name;
  const char* file;
  int32_t atLeast;  // "gles2" variants: two per program pass
};
void PrintTo(const TerrainShaderCase& value, std::ostream* out) { *out << value.name; }
class Gles2TerrainShaders : public ::testing::TestWithParam<TerrainShaderCase> {};

TEST_P(Gles2TerrainShaders, CarryGlslEsPrograms) {
  const BuiltinTexts& builtin = ReadBuiltinTexts();
  ASSERT_EQ(builtin.error, "");
  const auto found = builtin.perFile.find(GetParam().file);
  ASSERT_NE(found, builtin.perFile.end()) << GetParam().file << " has no OpenGL ES 2 program";
  EXPECT_GE(found->second, GetParam().atLeast);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Gles2TerrainShaders,
    ::testing::Values(TerrainShaderCase{"LayerBase", "terrain-layer-base.shader", 4},
                      TerrainShaderCase{"LayerPass", "terrain-layer-pass.shader", 4},
                      TerrainShaderCase{"BaseMap", "terrain-base-map.shader", 4},
                      TerrainShaderCase{"Grass", "vegetation-grass.shader", 2},
                      TerrainShaderCase{"DetailMesh", "vegetation-detail-mesh.shader", 4},
                      TerrainShaderCase{"DetailMeshOnGround", "vegetation-detail-mesh-ground.shader", 4},
                      TerrainShaderCase{"Billboard", "vegetation-billboard.shader", 2},
                      TerrainShaderCase{"Leaves", "vegetation-leaves.shader", 4},
                      TerrainShaderCase{"Bark", "vegetation-bark.shader", 4},
                      TerrainShaderCase{"LeavesAtlas", "vegetation-leaves-atlas.shader", 2},
                      TerrainShaderCase{"BarkAtlas", "vegetation-bark-atlas.shader", 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gles2_test::gles2_builtin_program_text_tests
