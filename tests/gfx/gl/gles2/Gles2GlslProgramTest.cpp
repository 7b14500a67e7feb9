// GLSL ES programs of shader definitions on the OpenGL ES 2 device, built
// and drawn under Mesa: the split of the text into stages, how uniforms
// become parameters (arrays, samplers, built-in names), the vertex inputs
// and the tangent rule, failures and their reports, the per-object values
// of a draw, and the fog variants against the fixed-function fog.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gfx/gl/GlslTextNames.h"
#include "gfx/gl/gles/GlesEntryPoints.h"
#include "gfx/gl/gles/GlesPixelScenes.h"
#include "gfx/gl/gles/GlesTestSupport.h"
#include "gfx/gl/gles2/Gles2Calls.h"
#include "gfx/gl/gles2/Gles2GlslProgram.h"
#include "gfx/gl/gles2/Gles2Names.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/PropertyValueBlock.h"
#include "shader/properties/ShaderPropertyServices.h"

namespace orrery::gles2_glsl_program_test {
namespace {

// Length of the stage arrays passed to SetGpuPrograms. The tests here put a linked program at
// index 1 and leave the other entries null.
constexpr int32_t kProgramStages = kProgramStageCount;

// A vertex section that places the quad and passes nothing on.
constexpr const char* kPlainVertex =
    "#ifdef VERTEX\n"
    "attribute vec4 orr_Vertex;\n"
    "uniform mat4 orr_ModelViewProjectionMatrix;\n"
    "void main() { gl_Position = orr_ModelViewProjectionMatrix * orr_Vertex; }\n"
    "#endif\n";

// The body must end with a newline, because "#endif" is appended straight after it and has to
// start a line of its own.
std::string WithFragment(const std::string& fragmentBody) {
  return std::string(kPlainVertex) + "#ifdef FRAGMENT\n" + fragmentBody + "#endif\n";
}

// Holds one device and its window per test. SetUp makes them in dependency order and TearDown
// releases them in reverse. The programs vector owns what a test builds, so tests can work with
// plain pointers.
class Gles2GlslPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here or below ends SetUp, and googletest then skips the test body but still
    // runs TearDown. That is why TearDown must cope with a device that was never made.
    ASSERT_TRUE(LoadGlesLibraryPair());
    InstallShaderPropertyServices();
    window = std::make_unique<OffscreenWindowService>(kSceneWidth, kSceneHeight);
    device = static_cast<Gles2RenderDevice*>(CreateGles2RenderDevice());
    ASSERT_NE(device, nullptr);
    SetRenderDevice(device);
    // Made last and released before the device, so it exists only while a test's own programs are
    // built and used.
    capture = std::make_unique<ReportAndLineCapture>();
  }
  void TearDown() override {
    // The programs go first, while the device they were built on still exists and is still the
    // current render device.
    programs.clear();
    capture.reset();
    // The device is null when SetUp stopped before creating it.
    if (device != nullptr) {
      // The global render device is cleared before the device is destroyed, so it is not left
      // naming an object that is gone.
      SetRenderDevice(nullptr);
      device->Destroy(true);
    }
    window.reset();
  }
  // Constructs the program directly, without the device's entry and so without the "!!GLES" tag
  // that entry is given. The fixture keeps ownership. The returned pointer stays valid when the
  // vector grows, since only the unique_ptr moves, and it ends with TearDown.
  Gles2GlslProgram* Build(const std::string& text) {
    programs.push_back(std::make_unique<Gles2GlslProgram>(nullptr, LabeledString(text), nullptr));
    return programs.back().get();
  }
  GLint UniformInt(GLuint program, const char* name) {
    // GL leaves the value alone when the name has no location, so -7 remains. No texture unit has
    // that number, so a missing sampler cannot pass for a bound one.
    GLint value = -7;
    ORRERY_ES(glGetUniformiv)(program, ORRERY_ES(glGetUniformLocation)(program, name), &value);
    return value;
  }
  std::vector<float> UniformFloats(GLuint program, const char* name, size_t count) {
    // glGetUniformfv writes as many floats as the uniform's type has, whatever count the caller
    // wants. The buffer therefore always has room for a mat4, which is 16 floats.
    std::vector<float> values(16, -7.0f);
    ORRERY_ES(glGetUniformfv)(program, ORRERY_ES(glGetUniformLocation)(program, name), values.data());
    // Cuts the buffer to the components asked for: a vec3 read with count 3 drops the 13 untouched
    // entries, so the result compares equal to a three-element vector.
    values.resize(count);
    return values;
  }

  std::unique_ptr<OffscreenWindowService> window;
  // Not owned by a smart pointer: it is released through Destroy in TearDown, not with delete.
  Gles2RenderDevice* device = nullptr;
  std::unique_ptr<ReportAndLineCapture> capture;
  // Also takes programs that come from device->CreateGpuProgram, which hands back a raw pointer
  // the test has to own.
  std::vector<std::unique_ptr<Gles2GlslProgram>> programs;
};

// --- The split into stages ---

struct SectionCase {
  const char* name;
  const char* text;
  // When false, the test expects a failed program and checks the log instead. vertexHolds and
  // fragmentHolds are then not read.
  bool links;
  const char* vertexHolds;    // a text the vertex shader's source holds
  const char* fragmentHolds;  // and the fragment shader's
  // For a text that does not link, this is instead a piece of its one section, which must be
  // logged exactly once. An empty string skips that check.
  const char* neither;        // a text neither holds
};

// Joins the device fixture with a parameter, so each case gets a new device and an empty program
// list.
class Gles2ProgramSections : public Gles2GlslPrograms, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(Gles2ProgramSections, GiveEachStageTheCommonTextThenItsSection) {
  const SectionCase& c = GetParam();
  Gles2GlslProgram* program = Build(c.text);
  // failed is 0 for a usable program, so the comparison must come out the same as the case's links
  // flag.
  EXPECT_EQ(program->failed == 0, c.links);
  if (c.links) {
    EXPECT_NE(program->GetVertexText().find(c.vertexHolds), std::string::npos) << program->GetVertexText();
    EXPECT_NE(program->GetFragmentText().find(c.fragmentHolds), std::string::npos) << program->GetFragmentText();
    EXPECT_EQ(program->GetVertexText().find(c.neither), std::string::npos);
    EXPECT_EQ(program->GetFragmentText().find(c.neither), std::string::npos);
    // The common text comes first in both.
    EXPECT_EQ(program->GetVertexText().rfind("uniform vec4 shared_tint;", 0), 0u);
    // rfind with position 0 can match only at the very start, so a result of 0 means the source
    // begins with this text.
    EXPECT_EQ(program->GetFragmentText().rfind("uniform vec4 shared_tint;", 0), 0u);
  } else {
    // The stage without a section got the common text only, which has no
    // entry function: the link fails and both sources are logged.
    EXPECT_EQ(capture->LinesWith("did not link"), 1);
    // One heading line per stage: both sources are logged even when only one of them lacks its
    // entry function.
    EXPECT_EQ(capture->LinesWith("shader's source"), 2);
    // The common text was given to both stages, so its single declaration turns up once in each
    // logged source.
    EXPECT_EQ(capture->LinesWith("uniform vec4 shared_tint;"), 2);
    // Text of the one section goes to its own stage only.
    if (c.neither[0] != '\0') {
      // The vertex section's assignment appears once. A count of 2 would mean the section had
      // leaked into the fragment stage as well.
      EXPECT_EQ(capture->LinesWith(c.neither), 1);
    }
  }
}

// BothSections also checks that the "#ifdef" lines that mark the sections do not reach either
// stage. In NestedOpeningNeedsItsOwnEnd the first "#endif" closes the inner "#if 1". A split that
// stopped there would lose main, and with it the text "lift, 0.0, 0.0); }" the case looks for.
INSTANTIATE_TEST_SUITE_P(
    Texts, Gles2ProgramSections,
    ::testing::Values(
        SectionCase{"BothSections",
                    "uniform vec4 shared_tint;\n#ifdef VERTEX\nattribute vec4 orr_Vertex;\n"
                    "void main() { gl_Position = orr_Vertex; }\n#endif\n"
                    "#ifdef FRAGMENT\nvoid main() { gl_FragColor = shared_tint; }\n#endif\n",
                    true, "gl_Position = orr_Vertex", "gl_FragColor = shared_tint", "#ifdef"},
        SectionCase{"NestedOpeningNeedsItsOwnEnd",
                    "uniform vec4 shared_tint;\n#ifdef VERTEX\nattribute vec4 orr_Vertex;\n#if 1\n"
                    "uniform float lift;\n#endif\nvoid main() { gl_Position = orr_Vertex + vec4(0.0, lift, 0.0, 0.0); }\n"
                    "#endif\n#ifdef FRAGMENT\nvoid main() { gl_FragColor = shared_tint; }\n#endif\n",
                    true, "lift, 0.0, 0.0); }", "gl_FragColor = shared_tint", "gl_FragColor = orr_Vertex"},
        SectionCase{"NoFragmentSection",
                    "uniform vec4 shared_tint;\n#ifdef VERTEX\nattribute vec4 orr_Vertex;\n"
                    "void main() { gl_Position = orr_Vertex; }\n#endif\n",
                    false, "", "", "gl_Position = orr_Vertex"},
        SectionCase{"CommonTextOnly", "uniform vec4 shared_tint;\nvoid helper() { }\n", false, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Uniforms as parameters ---

const GpuValueParam* FindParam(GpuProgramParamLayout& layout, const char* name) {
  // Builds the lookup before every search, so callers can ask for names in any order without
  // preparing the layout themselves. A name the layout lacks gives null.
  layout.BuildLookup();
  return layout.FindValueParam(MakePropertyNameId(name));
}

// Element k of the array is found under the base name with k appended and no brackets, so GL's
// "rings[3]" is the parameter "rings3".
TEST_F(Gles2GlslPrograms, AnArrayOfTwelveVectorsBindsTwelveParametersUnderTheBaseNameAndIndex) {
  Gles2GlslProgram* program = Build(WithFragment(
      "uniform vec4 rings[12];\n"
      "void main() { vec4 s = vec4(0.0); for (int i = 0; i < 12; ++i) s += rings[i]; gl_FragColor = s; }\n"));
  ASSERT_EQ(program->failed, 0);
  // The argument is the fog mode. 0 is the base program without fog code, and 1 to 3 are the fog
  // variants.
  const GLuint gl = program->GetGlProgram(0);
  GpuProgramParamLayout& layout = *program->GetParamLayout(0);
  int32_t found = 0;
  for (int32_t k = 0; k < 12; ++k) {
    const std::string name = "rings" + std::to_string(k);
    const GpuValueParam* param = FindParam(layout, name.c_str());
    ASSERT_NE(param, nullptr) << name;
    EXPECT_EQ(param->columns, 4);
    const std::string element = "rings[" + std::to_string(k) + "]";
    // A value parameter's registerIndex is the GL uniform location of its own element, so each
    // element can be set separately.
    EXPECT_EQ(param->registerIndex, ORRERY_ES(glGetUniformLocation)(gl, element.c_str())) << element;
    ++found;
  }
  EXPECT_EQ(found, 12);
  // Neither the bare array name nor the index one past the end is a parameter. The valid names are
  // rings0 to rings11.
  EXPECT_EQ(FindParam(layout, "rings"), nullptr);
  EXPECT_EQ(FindParam(layout, "rings12"), nullptr);
}

// The elements past the limit are dropped, but the program stays usable: failed remains 0 and one
// report names the array.
TEST_F(Gles2GlslPrograms, AnArrayOfMoreThanNinetyNineElementsIsReportedAndBindsNinetyNine) {
  Gles2GlslProgram* program = Build(WithFragment(
      "uniform vec4 many[120];\n"
      "void main() { vec4 s = vec4(0.0); for (int i = 0; i < 120; ++i) s += many[i]; gl_FragColor = s; }\n"));
  ASSERT_EQ(program->failed, 0);
  EXPECT_EQ(capture->ReportsWith("many"), 1);
  GpuProgramParamLayout& layout = *program->GetParamLayout(0);
  // Ninety-nine elements means indices 0 to 98, so many98 is the last one bound and many99 is the
  // first one missing.
  EXPECT_NE(FindParam(layout, "many98"), nullptr);
  EXPECT_EQ(FindParam(layout, "many99"), nullptr);
  // Exactly the 99 elements are counted. The vertex section's built-in matrix is not among the
  // value parameters.
  EXPECT_EQ(layout.GetValueParams().size(), 99u);
}

// Linking must already have stored the unit numbers in the samplers, since the test reads them
// back without setting a program or drawing.
TEST_F(Gles2GlslPrograms, SamplersTakeUnitsInTheOrderGlReportsThem) {
  Gles2GlslProgram* program = Build(WithFragment(
      "uniform sampler2D first_map;\nuniform samplerCube second_map;\n"
      "void main() { gl_FragColor = texture2D(first_map, vec2(0.5)) + textureCube(second_map, vec3(1.0)); }\n"));
  ASSERT_EQ(program->failed, 0);
  const GLuint gl = program->GetGlProgram(0);
  const auto& textures = program->GetParamLayout(0)->GetTextureParams();
  ASSERT_EQ(textures.size(), 2u);
  // The layout's order is GL's active-uniform order; unit i is the i-th.
  for (size_t i = 0; i < textures.size(); ++i) {
    // The name is taken from the layout because GL does not promise to list uniforms in the order
    // they were declared. The test holds whichever map comes first.
    const char* name = PropertyNameId::GetName(textures[i].id);
    EXPECT_EQ(UniformInt(gl, name), static_cast<GLint>(i)) << name;
    // The dimension is 2 for the sampler2D and 4 for the samplerCube.
    EXPECT_EQ(textures[i].dimension, std::strcmp(name, "first_map") == 0 ? 2 : 4) << name;
  }
}

TEST_F(Gles2GlslPrograms, MoreSamplersThanTextureUnitsMarkTheProgramUnsupported) {
  const int32_t units = GetGraphicsCapabilities().maxTextureImageUnits;
  std::string declarations;
  // Every map is sampled and added to the sum, because GL may drop an unused uniform from its
  // active list, and such a sampler would take no unit.
  std::string sum = "vec4(0.0)";
  // The "<=" declares one sampler more than the device has units: with 16 units, map0 to map16
  // make 17.
  for (int32_t i = 0; i <= units; ++i) {
    declarations += "uniform sampler2D map" + std::to_string(i) + ";\n";
    sum += " + texture2D(map" + std::to_string(i) + ", vec2(0.5))";
  }
  Gles2GlslProgram* program = Build(WithFragment(declarations + "void main() { gl_FragColor = " + sum + "; }\n"));
  EXPECT_EQ(program->failed, 1);
  EXPECT_EQ(capture->ReportsWith("texture units"), 1);
  // One sampler fewer is fine.
  capture->Clear();
  // Both strings are built again from nothing, now with "<", so the second program uses exactly as
  // many samplers as there are units.
  declarations.clear();
  sum = "vec4(0.0)";
  for (int32_t i = 0; i < units; ++i) {
    declarations += "uniform sampler2D map" + std::to_string(i) + ";\n";
    sum += " + texture2D(map" + std::to_string(i) + ", vec2(0.5))";
  }
  EXPECT_EQ(Build(WithFragment(declarations + "void main() { gl_FragColor = " + sum + "; }\n"))->failed, 0);
  // The capture was cleared after the first program, so this counts only what the program at the
  // limit reported.
  EXPECT_EQ(capture->Reports().size(), 0u);
}

TEST_F(Gles2GlslPrograms, BuiltinUniformNamesBindTheRenderPipelinesValues) {
  // Every uniform is used in its stage, so that it stays active and has a location to compare.
  Gles2GlslProgram* program = Build(
      "#ifdef VERTEX\nattribute vec4 orr_Vertex;\nuniform mat4 orr_ModelViewProjectionMatrix;\n"
      "uniform mat4 orr_ModelMatrix;\nuniform mat3 normal_turn;\n"
      "void main() { gl_Position = orr_ModelViewProjectionMatrix * orr_ModelMatrix * orr_Vertex"
      " + vec4(normal_turn[0], 0.0); }\n#endif\n"
      "#ifdef FRAGMENT\nuniform vec4 orr_FrontMaterialDiffuse;\n"
      "void main() { gl_FragColor = orr_FrontMaterialDiffuse; }\n#endif\n");
  ASSERT_EQ(program->failed, 0);
  const GLuint gl = program->GetGlProgram(0);
  GpuProgramParamLayout& layout = *program->GetParamLayout(0);
  const BuiltinParamBinding* entries = layout.GetBuiltinBindings().entries;
  // Built-in matrices have fixed places in the entries array, 0 for the model-view-projection
  // matrix and 7 for the model matrix. Each entry's registerIndex is the uniform's GL location.
  EXPECT_EQ(entries[0].registerIndex, ORRERY_ES(glGetUniformLocation)(gl, "orr_ModelViewProjectionMatrix"));
  EXPECT_EQ(entries[7].registerIndex, ORRERY_ES(glGetUniformLocation)(gl, "orr_ModelMatrix"));
  // A built-in vector is looked up under the property it stands for.
  EXPECT_NE(FindParam(layout, "orr_MaterialDiffuse"), nullptr);
  EXPECT_EQ(FindParam(layout, "orr_FrontMaterialDiffuse"), nullptr);
  // A matrix whose name is not built in becomes an ordinary value parameter, with its shape in
  // rows and columns.
  const GpuValueParam* turn = FindParam(layout, "normal_turn");
  ASSERT_NE(turn, nullptr);
  EXPECT_EQ(turn->rows, 3);
  EXPECT_EQ(turn->columns, 3);
}

// A plain TEST without the fixture, since the mapping works on strings alone and needs no device.
TEST(Gles2BuiltinUniformNames, MapToTheirPropertiesAndNothingElseMaps) {
  EXPECT_STREQ(MapBuiltinUniformName("orr_ModelViewProjectionMatrix"), "orr_MatrixMVP");
  EXPECT_STREQ(MapBuiltinUniformName("orr_FrontMaterialShininess"), "orr_MaterialShininess");
  EXPECT_STREQ(MapBuiltinUniformName("orr_ObjectScaleValue"), "orr_ObjectScale");
  // One letter short of a known name: the whole name has to match, not just its beginning.
  EXPECT_EQ(MapBuiltinUniformName("orr_ModelViewProjectionMatri"), nullptr);
  EXPECT_EQ(MapBuiltinUniformName("tint"), nullptr);
  // A null name is accepted and gives null, like any unknown name.
  EXPECT_EQ(MapBuiltinUniformName(nullptr), nullptr);
}

// --- Vertex inputs ---

struct TangentCase {
  const char* name;
  // The body of the vertex section. It must declare and write "varying vec4 v", which the fragment
  // section added by the test reads.
  const char* vertex;
  // When false, no slot may hold the tangent, and the slot field below is not read.
  bool bound;
  int32_t slot;  // the batch slot the tangent takes
};

class Gles2TangentInput : public Gles2GlslPrograms, public ::testing::WithParamInterface<TangentCase> {};

// An attribute that is only declared names the tangent once. Using it makes the second mention,
// and that is what gets it bound.
TEST_P(Gles2TangentInput, IsBoundOnlyWhenTheTextNamesItTwice) {
  const TangentCase& c = GetParam();
  Gles2GlslProgram* program =
      Build(std::string("#ifdef VERTEX\n") + c.vertex + "#endif\n#ifdef FRAGMENT\nvarying vec4 v;\n"
            "void main() { gl_FragColor = v; }\n#endif\n");
  ASSERT_EQ(program->failed, 0);
  const VertexBatchLayout& bindings = program->GetChannelBindings();
  // Stays -1 when no slot in use holds the tangent channel, which is the result expected for an
  // unbound tangent.
  int32_t tangentSlot = -1;
  for (int32_t slot = 0; slot < kBatchSlotCount; ++slot) {
    // A slot counts only when its bit in targetMask is set; the channel stored in an unused slot
    // means nothing here.
    if ((bindings.targetMask & (1u << slot)) != 0 && bindings.slots[slot] == kChannelTangent) tangentSlot = slot;
  }
  // The position keeps its own slot whether or not a tangent is bound.
  EXPECT_EQ(bindings.slots[kBatchSlotPosition], kChannelPosition);
  if (!c.bound) {
    EXPECT_EQ(tangentSlot, -1);
    return;
  }
  EXPECT_EQ(tangentSlot, c.slot);
  // The GL attribute location lies 2 below the batch slot here: slot 7 is attribute 5, and slot 8
  // is attribute 6.
  EXPECT_EQ(ORRERY_ES(glGetAttribLocation)(program->GetGlProgram(0), "orr_Tangent"), c.slot - 2);
}

// With only coordinate sets 0 and 1 in use, the tangent takes slot 7. A text that uses
// orr_TexCoord2 needs that slot, so the tangent moves on to slot 8.
INSTANTIATE_TEST_SUITE_P(
    Texts, Gles2TangentInput,
    ::testing::Values(
        TangentCase{"NamedOnce",
                    "attribute vec4 orr_Vertex;\nattribute vec4 orr_Tangent;\nvarying vec4 v;\n"
                    "void main() { v = vec4(1.0); gl_Position = orr_Vertex; }\n",
                    false, 0},
        TangentCase{"NamedTwiceWithTwoCoordinateSets",
                    "attribute vec4 orr_Vertex;\nattribute vec4 orr_Tangent;\nattribute vec2 orr_TexCoord0;\n"
                    "attribute vec2 orr_TexCoord1;\nvarying vec4 v;\n"
                    "void main() { v = orr_Tangent + vec4(orr_TexCoord0, orr_TexCoord1); gl_Position = orr_Vertex; }\n",
                    true, 7},
        TangentCase{"NamedTwiceWithTheThirdSetTaken",
                    "attribute vec4 orr_Vertex;\nattribute vec4 orr_Tangent;\nattribute vec2 orr_TexCoord2;\n"
                    "varying vec4 v;\n"
                    "void main() { v = orr_Tangent + vec4(orr_TexCoord2, 0.0, 0.0); gl_Position = orr_Vertex; }\n",
                    true, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gles2GlslPrograms, AnInputPastTheDevicesAttributesIsReportedAndTheProgramUnsupported) {
  // A reference to the shared capabilities, not a copy, so the change below is what the program
  // build sees.
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const int32_t saved = caps.maxVertexAttribs;
  caps.maxVertexAttribs = 4;  // orr_TexCoord1 needs attribute 4
  Gles2GlslProgram* program = Build(
      "#ifdef VERTEX\nattribute vec4 orr_Vertex;\nattribute vec2 orr_TexCoord1;\nvarying vec2 uv;\n"
      "void main() { uv = orr_TexCoord1; gl_Position = orr_Vertex; }\n#endif\n"
      "#ifdef FRAGMENT\nvarying vec2 uv;\nvoid main() { gl_FragColor = vec4(uv, 0.0, 1.0); }\n#endif\n");
  // Put back right after the build and before any check, so a failing expectation cannot leave the
  // lowered limit to later tests.
  caps.maxVertexAttribs = saved;
  EXPECT_EQ(program->failed, 1);
  EXPECT_EQ(capture->ReportsWith("orr_TexCoord1"), 1);
  // Unlike a long array or an overlong uniform name, a missing attribute leaves no base program at
  // all.
  EXPECT_FALSE(program->HasBaseProgram());
}

TEST_F(Gles2GlslPrograms, ALinkFailureLogsTheInfoLogAndBothSources) {
  // Each stage compiles, but the varying's types disagree.
  Gles2GlslProgram* program = Build(
      "#ifdef VERTEX\nattribute vec4 orr_Vertex;\nvarying vec2 passed_on;\n"
      "void main() { passed_on = orr_Vertex.xy; gl_Position = orr_Vertex; }\n#endif\n"
      "#ifdef FRAGMENT\nvarying vec3 passed_on;\nvoid main() { gl_FragColor = vec4(passed_on, 1.0); }\n#endif\n");
  EXPECT_EQ(program->failed, 1);
  EXPECT_EQ(capture->LinesWith("did not link"), 1);
  // The two headings name their stage, so this and the next check prove that each source was
  // logged once, not one of them twice.
  EXPECT_EQ(capture->LinesWith("vertex shader's source"), 1);
  EXPECT_EQ(capture->LinesWith("fragment shader's source"), 1);
  // Finding the declaration at least once is enough. It shows that the logged source is the text
  // of this stage.
  EXPECT_GE(capture->LinesWith("varying vec2 passed_on;"), 1);
  EXPECT_GE(capture->LinesWith("varying vec3 passed_on;"), 1);
}

// Having no program is not a failure: failed stays 0, and HasBaseProgram is what tells the two
// states apart. Asking for a fog variant then gives 0 instead of building one.
TEST_F(Gles2GlslPrograms, AnEmptyTextMakesAnObjectWithoutProgram) {
  Gles2GlslProgram* program = Build("");
  EXPECT_EQ(program->failed, 0);
  EXPECT_FALSE(program->HasBaseProgram());
  EXPECT_EQ(program->EnsureFogVariant(1), 0);
}

// --- Hostile texts through the device's entry ---

TEST_F(Gles2GlslPrograms, AUniformNameLongerThanTheNameBufferIsRefusedWithAReport) {
  // Each identifier stays under the compiler's limit, but GL reports the
  // member as "instance.member", longer than the 1024-byte name buffer.
  const std::string instance = "u" + std::string(1000, 'x');
  // The instance name has 1001 characters and the member 101. Joined by the dot they make 1103,
  // well past the 1023 the buffer can hold beside its terminator.
  const std::string member = "m" + std::string(100, 'y');
  GpuProgram* program = device->CreateGpuProgram(
      nullptr,
      LabeledString(std::string("!!GLES") +
                    WithFragment("struct Padded { vec4 " + member + "; };\nuniform Padded " + instance +
                                 ";\nuniform vec4 tint;\nvoid main() { gl_FragColor = " + instance + "." + member +
                                 " + tint; }\n")),
      nullptr);
  ASSERT_NE(program, nullptr);
  // The device hands over a raw pointer, and from here the fixture owns it. TearDown deletes it
  // before the device goes.
  programs.emplace_back(static_cast<Gles2GlslProgram*>(program));
  // Only the uniform with the long name is left out. The program itself still links and can be
  // used.
  ASSERT_EQ(program->failed, 0);
  EXPECT_EQ(capture->ReportsWith("longer than 1023 bytes"), 1);
  GpuProgramParamLayout& layout = *program->GetParamLayout(0);
  EXPECT_NE(FindParam(layout, "tint"), nullptr);
  // Just tint is left; the struct member did not get in under a shortened name.
  EXPECT_EQ(layout.GetValueParams().size(), 1u);
}

TEST_F(Gles2GlslPrograms, EndlesslyNestedOrUnclosedSectionsGiveEmptyStagesAndAnUnsupportedProgram) {
  // The vertex section opens one level and the loop adds 100000 more, but only one "#endif"
  // follows, so the section is never closed. A split that called itself once per level would go
  // just as deep.
  std::string nested = "!!GLES\n#ifdef VERTEX\n";
  for (int32_t i = 0; i < 100000; ++i) nested += "#if 1\n";
  nested += "#endif\n";
  // The other two texts are a section that lacks its end and a stray "#endif" followed by an
  // unclosed fragment section. All three must come back as objects marked failed, not as null.
  for (const std::string& text : {nested, std::string("!!GLES\n#ifdef VERTEX\nvoid main() { gl_Position = vec4(0.0); }\n"),
                                   std::string("!!GLES\n#endif\n#ifdef FRAGMENT\n")}) {
    GpuProgram* program = device->CreateGpuProgram(nullptr, LabeledString(text), nullptr);
    ASSERT_NE(program, nullptr);
    programs.emplace_back(static_cast<Gles2GlslProgram*>(program));
    EXPECT_EQ(program->failed, 1);
    EXPECT_FALSE(static_cast<Gles2GlslProgram*>(program)->HasBaseProgram());
  }
}

// --- Through the device ---

TEST_F(Gles2GlslPrograms, DeviceMakesProgramsOfItsTagAndLeavesOthersToTheBase) {
  GpuProgram* mine = device->CreateGpuProgram(
      nullptr, LabeledString(std::string("!!GLES") + WithFragment("void main() { gl_FragColor = vec4(1.0); }\n")),
      nullptr);
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(dynamic_cast<Gles2GlslProgram*>(mine), nullptr);
  EXPECT_EQ(mine->failed, 0);
  EXPECT_EQ(mine->kind, kGpuProgramLinked);
  // A text with a different tag gives null here, so there is nothing to delete.
  GpuProgram* desktop = device->CreateGpuProgram(nullptr, LabeledString("!!GLSL void main() {}"), nullptr);
  EXPECT_EQ(desktop, nullptr);
  // The capability question is answered by whether a program is set.
  GpuProgram* stages[kProgramStages] = {};
  device->SetGpuPrograms(stages, nullptr);
  EXPECT_FALSE(device->IsCapabilityEnabled(0));
  // Only index 1 is filled. That one linked program is enough for the device to count a program as
  // set.
  stages[1] = mine;
  device->SetGpuPrograms(stages, nullptr);
  EXPECT_TRUE(device->IsCapabilityEnabled(0));
  // The answer does not depend on which capability is asked for: 0 and 5 both follow the program
  // being set.
  EXPECT_TRUE(device->IsCapabilityEnabled(5));
  // Deleted while it is still set on the device. The device must notice, or it would go on
  // answering for a program that no longer exists.
  delete mine;
  EXPECT_FALSE(device->IsCapabilityEnabled(0));
}

TEST_F(Gles2GlslPrograms, SheetValuesReachTheUniformsAndPerObjectValuesOnlyThoseOfTheSameShape) {
  // The four uniforms cover a full vector, a shorter vector, a matrix and a single float. Each one
  // feeds the output colour, so all of them stay active.
  auto* program = static_cast<Gles2GlslProgram*>(device->CreateGpuProgram(
      nullptr,
      LabeledString(std::string("!!GLES") +
                    WithFragment("uniform vec4 tint;\nuniform vec3 glow;\nuniform mat4 warp;\nuniform float gain;\n"
                                 "void main() { gl_FragColor = tint * gain + warp[1] + vec4(glow, 0.0); }\n")),
      nullptr));
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(program->failed, 0);
  programs.emplace_back(program);
  MaterialPropertySheet sheet;
  const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  // The sheet stores four floats, but the uniform is a vec3. Only 0.1, 0.2 and 0.3 reach it, and
  // the read below checks those three.
  const float glow[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  sheet.SetVector(MakePropertyNameId("tint"), tint);
  sheet.SetVector(MakePropertyNameId("glow"), glow);
  sheet.SetFloat(MakePropertyNameId("gain"), 0.5f);
  float warp[16];
  // Sixteen different values that floats hold exactly, so a transposed or shifted matrix would
  // show in the comparison.
  for (int32_t i = 0; i < 16; ++i) warp[i] = static_cast<float>(i) / 16.0f;
  sheet.SetMatrix(MakePropertyNameId("warp"), 16, warp);
  GpuProgram* stages[kProgramStages] = {};
  stages[1] = program;
  // Setting the program also copies the sheet's values into its uniforms, which is why they can be
  // read back before any draw is prepared.
  device->SetGpuPrograms(stages, &sheet);
  const GLuint gl = program->GetGlProgram(0);
  EXPECT_EQ(UniformFloats(gl, "tint", 4), std::vector<float>(tint, tint + 4));
  EXPECT_EQ(UniformFloats(gl, "glow", 3), std::vector<float>(glow, glow + 3));
  EXPECT_EQ(UniformFloats(gl, "gain", 1), std::vector<float>{0.5f});
  EXPECT_EQ(UniformFloats(gl, "warp", 16), std::vector<float>(warp, warp + 16));

  // Per-object values: a vector for the vector, a matrix given for the
  // vector and a vector given for the matrix (both of the wrong shape), and
  // a name the program does not have.
  PropertyValueBlock block;
  const float objectTint[4] = {0.9f, 0.8f, 0.7f, 0.6f};
  const float objectMatrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2};
  block.AddVector(PropertyNameId("tint"), objectTint);
  // The matrix for the vec3 and the vector for the mat4 below must both be ignored, so those
  // uniforms keep what the sheet gave them.
  block.AddMatrix(PropertyNameId("glow"), objectMatrix);
  block.AddVector(PropertyNameId("warp"), objectTint);
  block.AddVector(PropertyNameId("not_in_the_program"), objectTint);
  device->SetPropertyOverrides(&block);
  // All four values wait at this point, the misfits and the unknown name included. They are
  // matched against the program only when the draw is prepared.
  EXPECT_EQ(device->GetPendingObjectValueCount(), 4u);
  device->SetWorldMatrix(objectMatrix);
  // Applies the waiting per-object values and the matrices of the draw without drawing anything.
  device->PrepareDraw(false);
  EXPECT_EQ(device->GetCurrentProgram(), gl);
  EXPECT_EQ(UniformFloats(gl, "tint", 4), std::vector<float>(objectTint, objectTint + 4));
  EXPECT_EQ(UniformFloats(gl, "glow", 3), std::vector<float>(glow, glow + 3));
  EXPECT_EQ(UniformFloats(gl, "warp", 16), std::vector<float>(warp, warp + 16));
  // The values that did not fit are used up too, so nothing carries over to the next draw.
  EXPECT_EQ(device->GetPendingObjectValueCount(), 0u);
  // The built-in matrix of the draw: projection x view x world.
  std::vector<float> mvp = UniformFloats(gl, "orr_ModelViewProjectionMatrix", 16);
  // The world matrix scales x by 2 and the test sets no view matrix, so the first element must be
  // twice that of the projection.
  EXPECT_FLOAT_EQ(mvp[0], 2.0f * device->GetProjectionMatrix()[0]);
  // The program is taken off the device before the local sheet goes out of scope and TearDown
  // deletes the program.
  stages[1] = nullptr;
  device->SetGpuPrograms(stages, nullptr);
}

// --- Fog variants ---

constexpr float kFogColour[4] = {0.2f, 0.45f, 0.8f, 1.0f};

// Fragment programs that all end with the same colour.
struct FogProgramCase {
  const char* name;
  // The body of the fragment section, wrapped by WithFragment, so it has to end with a newline.
  const char* fragment;
};

// The quad's colour, which every fog program below writes too.
constexpr uint8_t kQuadColour[4] = {230, 77, 38, 255};

// A quad that runs from 1.5 to 12 units away, so the fog changes across it.
void DrawDeepQuad(SceneKit& kit) {
  // Draws the same geometry for the fixed-function picture and the programmed one, so any
  // difference between them comes from the fog.
  std::vector<SceneKit::Vertex> vertices(4);
  // The corners move outward with distance, so the far edge still covers much of the view: x/z is
  // 1.2/1.5 = 0.8 on the near edge and 8/12 = 0.67 on the far one. The view looks down the
  // negative z axis.
  const float places[4][3] = {{-1.2f, -0.9f, -1.5f}, {8.0f, -6.0f, -12.0f}, {8.0f, 6.0f, -12.0f}, {-1.2f, 0.9f, -1.5f}};
  for (size_t i = 0; i < 4; ++i) {
    std::memcpy(vertices[i].position, places[i], sizeof(places[i]));
    vertices[i].normal[2] = 1.0f;
    std::memcpy(vertices[i].color, kQuadColour, 4);
  }
  // Two triangles that share the diagonal from corner 0 to corner 2.
  kit.DrawMesh(vertices, {0, 1, 2, 0, 2, 3});
}

void UseFog(RenderDevice& device, int32_t mode) {
  FogDesc fog = {};
  fog.mode = mode;
  std::memcpy(fog.color, kFogColour, sizeof(fog.color));
  fog.start = 2.0f;
  fog.end = 11.0f;
  fog.density = 0.15f;
  device.ConfigureFog(&fog);
}

// Does not build on the device fixture, because each picture is drawn on the device that
// DrawOnGles2Device supplies through its SceneKit.
class Gles2FogVariants : public ::testing::TestWithParam<std::tuple<int32_t, FogProgramCase>> {};

TEST_P(Gles2FogVariants, DrawWhatTheFixedFunctionFogDraws) {
  const int32_t mode = std::get<0>(GetParam());
  const FogProgramCase& c = std::get<1>(GetParam());
  // Done by hand here, since the fixture that otherwise does it is not in use.
  InstallShaderPropertyServices();
  // The reference picture: the same view, fog and quad, with no program set.
  const std::vector<uint8_t> fixed = DrawOnGles2Device([&](SceneKit& kit) {
    RenderDevice& device = kit.device();
    UsePerspective(device);
    UseFog(device, mode);
    DrawDeepQuad(kit);
  });
  // Filled in while the device exists and checked after the drawing. A failed ASSERT inside the
  // lambda only leaves the lambda, and the -1 then makes the mode check fail as well.
  int32_t drawnMode = -1;
  int64_t linkedBefore = 0;
  int64_t linkedAfter = 0;
  const std::vector<uint8_t> programmed = DrawOnGles2Device([&](SceneKit& kit) {
    RenderDevice& device = kit.device();
    UsePerspective(device);
    UseFog(device, mode);
    // Owned inside the lambda, so the program is deleted while the device still exists, after it
    // has been taken off the device at the end.
    std::unique_ptr<GpuProgram> program(device.CreateGpuProgram(
        nullptr, LabeledString(std::string("!!GLES") + WithFragment(c.fragment)), nullptr));
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->failed, 0);
    GpuProgram* stages[kProgramStages] = {};
    stages[1] = program.get();
    // Read after the program is created, so the link of its base program is not part of the
    // difference.
    linkedBefore = GetGles2GlslProgramsLinked();
    // The fog variant is linked in this call, from the mode UseFog set, so the fog has to be
    // configured first.
    device.SetGpuPrograms(stages, nullptr);
    linkedAfter = GetGles2GlslProgramsLinked();
    drawnMode = static_cast<Gles2RenderDevice&>(device).GetGlslProgramMode();
    DrawDeepQuad(kit);
    // The variant is made once: the next pass with the program reuses it.
    device.SetGpuPrograms(stages, nullptr);
    EXPECT_EQ(GetGles2GlslProgramsLinked(), linkedAfter);
    stages[1] = nullptr;
    device.SetGpuPrograms(stages, nullptr);
  });
  // Two empty pictures would have no differing pixels and would pass the comparison, so an empty
  // one is ruled out first.
  ASSERT_FALSE(fixed.empty());
  ASSERT_EQ(programmed.size(), fixed.size());
  EXPECT_EQ(drawnMode, mode);
  // Exactly one more link: the variant for the current mode, and not all three at once.
  EXPECT_EQ(linkedAfter, linkedBefore + 1);
  // The quad must cover more than a quarter of the picture, or matching pixels would mostly be
  // empty background.
  EXPECT_GT(CountDrawnPixels(fixed), kSceneWidth * kSceneHeight / 4);
  // The fog colour shows at the far end and the object's colour near.
  EXPECT_EQ(CountDifferentPixels(programmed, fixed, 3), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Gles2FogVariants,
    ::testing::Combine(
        ::testing::Values(1, 2, 3),
        ::testing::Values(
            FogProgramCase{"OneWrite", "void main() { gl_FragColor = vec4(0.90196, 0.30196, 0.14902, 1.0); }\n"},
            // The first write sits in a block and the other branch writes
            // too: both are fogged.
            FogProgramCase{"WritesInBranches",
                           "void main() {\n  if (gl_FragCoord.x < 40.0) { gl_FragColor = vec4(0.90196, 0.30196, 0.14902, 1.0); }\n"
                           "  else gl_FragColor = vec4(0.90196, 0.30196, 0.14902, 1.0);\n}\n"},
            // A later write changes the colour the first wrote: the fog
            // goes over the last one.
            FogProgramCase{"LaterWriteChangesTheColour",
                           "void main() {\n  gl_FragColor = vec4(0.0, 1.0, 1.0, 0.5);\n"
                           "  gl_FragColor.rgb = vec3(0.90196, 0.30196, 0.14902);\n  gl_FragColor.a = 1.0;\n}\n"},
            // An early return from the program's own entry still gets fog.
            FogProgramCase{"EarlyReturn",
                           "void main() {\n  gl_FragColor = vec4(0.90196, 0.30196, 0.14902, 1.0);\n"
                           "  if (gl_FragCoord.y > 20.0) return;\n  gl_FragColor.a = 1.0;\n}\n"})),
    [](const auto& info) {
      // Joins the mode and the program name, as in "LinearOneWrite", which keeps the twelve names
      // distinct.
      return std::string(std::get<0>(info.param) == 1 ? "Linear" : std::get<0>(info.param) == 2 ? "Exp" : "Exp2") +
             std::get<1>(info.param).name;
    });

TEST_F(Gles2GlslPrograms, AFogVariantThatCannotBeMadeDrawsTheBaseProgramWithOneReport) {
  // The vertex stage never writes the clip position, which the fog needs.
  Gles2GlslProgram* program = Build(
      "#ifdef VERTEX\nattribute vec4 orr_Vertex;\nvarying vec4 v;\nvoid main() { v = orr_Vertex; }\n#endif\n"
      "#ifdef FRAGMENT\nvarying vec4 v;\nuniform vec4 tint;\nvoid main() { gl_FragColor = v * tint; }\n#endif\n");
  ASSERT_EQ(program->failed, 0);
  // 0 is the mode of the base program, so a caller can use the result directly as the mode to draw
  // with.
  EXPECT_EQ(program->EnsureFogVariant(2), 0);
  EXPECT_TRUE(program->IsFogVariantFailed(2));
  // The failure is remembered. A second request gives the same answer without trying again, and
  // the report count below stays at 1.
  EXPECT_EQ(program->EnsureFogVariant(2), 0);
  EXPECT_EQ(capture->ReportsWith("fog variant 2"), 1);
  // A variant that could not be made has no GL program, so its name is 0.
  EXPECT_EQ(program->GetGlProgram(2), 0u);
  // Through the device the pass draws with the base program and its
  // layout: the sheet's values reach the base program.
  UseFog(*device, 2);
  MaterialPropertySheet sheet;
  const float tint[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  sheet.SetVector(MakePropertyNameId("tint"), tint);
  GpuProgram* stages[kProgramStages] = {};
  stages[1] = program;
  // The fog is set to mode 2, but that variant is already known to have failed, so the device has
  // to fall back to mode 0.
  device->SetGpuPrograms(stages, &sheet);
  EXPECT_EQ(device->GetGlslProgramMode(), 0);
  EXPECT_EQ(device->GetCurrentProgram(), program->GetGlProgram(0));
  EXPECT_EQ(UniformFloats(program->GetGlProgram(0), "tint", 4), std::vector<float>(tint, tint + 4));
  // Still the single report from the first attempt: going through the device added none.
  EXPECT_EQ(capture->ReportsWith("fog variant 2"), 1);
  stages[1] = nullptr;
  device->SetGpuPrograms(stages, nullptr);
}

// The built-in shaders' GLSL ES programs, with each option the built-in
// shaders give them, link on the device and get a program of their own for
// every fog mode.
TEST_F(Gles2GlslPrograms, BuiltinProgramTextsLinkWithEveryOptionAndGetEveryFogVariant) {
  int32_t texts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ORRERY_TEST_SHADER_PARTS)) {
    const std::string name = entry.path().filename().string();
    // The suffix is 8 characters long. The length is tested first, because subtracting 8 from a
    // shorter name's size would wrap around and make substr throw.
    if (name.size() < 8 || name.substr(name.size() - 8) != "-es.glsl") continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line that stands for the options in the text. A program text without it fails the test,
    // since there would be nowhere to put the defines.
    const size_t options = text.find("#options\n");
    ASSERT_NE(options, std::string::npos) << name;
    ++texts;
    // Thirteen sets of options, the first of them empty. Each is built as a base program and three
    // fog variants, so one text gives 52 linked programs.
    for (const char* defines :
         {"", "#define VERTEX_COLOR\n", "#define CUTOUT\n", "#define ALPHA_ONLY\n#define SOLID\n",
          "#define BASE_PASS\n#define SPECULAR\n#define NORMAL_MAP\n#define EMISSIVE\n#define DETAIL\n",
          "#define TRANSPARENT\n#define VERTEX_COLOR\n#define SPECULAR\n", "#define DEFERRED_NORMALS\n#define SPECULAR\n",
          "#define DEFERRED_COMPOSE\n#define SPECULAR\n#define EMISSIVE\n", "#define LAYER_SPLAT\n#define BASE_PASS\n",
          "#define LAYER_SPLAT\n", "#define CUTOUT\n#define TREE\n#define BASE_PASS\n", "#define DETAIL\n#define TREE\n",
          "#define CUTOUT\n#define VERTEX_COLOR\n#define GROUND_DETAIL\n#define BASE_PASS\n"}) {
      SCOPED_TRACE(name + " with " + defines);
      // A new copy for each set of options, so the position found in the original text stays right
      // for every replacement.
      std::string expanded = text;
      // 9 is the length of "#options\n", newline included. The defines bring their own newlines,
      // and the empty set simply removes the line.
      expanded.replace(options, 9, defines);
      Gles2GlslProgram* program = Build(expanded);
      ASSERT_EQ(program->failed, 0);
      for (int32_t mode = 1; mode <= 3; ++mode) {
        // Getting the requested mode back means the variant exists; a fallback would give 0.
        EXPECT_EQ(program->EnsureFogVariant(mode), mode);
        EXPECT_NE(program->GetGlProgram(mode), program->GetGlProgram(0));
      }
    }
  }
  // Without this the test would pass when the directory holds no matching file and the loop checks
  // nothing.
  EXPECT_GE(texts, 2);
  EXPECT_EQ(capture->Reports().size(), 0u);
}

}  // namespace
}  // namespace orrery::gles2_glsl_program_test
