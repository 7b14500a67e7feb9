// Assembly and high-level programs with their parameters, drawn; their
// fog variants; per-draw property values and the built-in world matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlPrograms.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexChannelLayout.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/PropertyValueBlock.h"
#include "shader/properties/ShaderPropertyServices.h"

namespace orrery::gl_program_test {
namespace {

// Vertex colour for the quads; it reaches the target wherever no program replaces it, so white
// marks plain drawing.
constexpr float kWhite[4] = {1, 1, 1, 1};

// Ignores the vertex colour, so what the target shows is exactly what was uploaded to local
// parameter 0. Assembly text does not announce its parameter names; a test has to register "tint"
// for register 0 itself.
constexpr const char* kTintFragment =
    "!!ARBfp1.0\n"
    "PARAM tint = program.local[0];\n"
    "MOV result.color, tint;\n"
    "END\n";

// Adds the offset straight to the vertex position without any matrix, so it counts in clip units:
// with w at 1, an x of 1 is half the target's width. The offset's w has to stay 0 or the
// perspective divide would change as well. It reads register 1, not 0, so a wrong register index
// shows.
constexpr const char* kOffsetVertex =
    "!!ARBvp1.0\n"
    "PARAM offset = program.local[1];\n"
    "TEMP p;\n"
    "ADD p, vertex.position, offset;\n"
    "MOV result.position, p;\n"
    "MOV result.color, vertex.color;\n"
    "END\n";

// Needs "!!GLSL" put in front before it is handed to the device. The colour is a sum in which each
// uniform has a part, because a linker may drop uniforms that cannot affect the output, and they
// would then be missing from the layout. Reading colors[3] keeps the array at its full length of
// four.
constexpr const char* kGlslProgram =
    "#ifdef VERTEX\n"
    "uniform mat4 orr_ObjectToWorld;\n"
    "varying vec2 uv;\n"
    "void main() { uv = gl_MultiTexCoord0.xy; gl_Position = orr_ObjectToWorld * gl_Vertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "uniform vec4 tint;\n"
    "uniform float strength;\n"
    "uniform vec4 colors[4];\n"
    "uniform mat4 shift;\n"
    "uniform sampler2D surface_map;\n"
    "varying vec2 uv;\n"
    "void main() {\n"
    "  gl_FragColor = tint * strength * texture2D(surface_map, uv) + colors[2] + colors[3] * shift[0][0] + shift[3];\n"
    "}\n"
    "#endif\n";

// The values of a program's resolved block, built in its layout's order
// from values given by property name.
class ValueBlock {
 public:
  // Names are those of the layout, so an array element is set under its own name, such as
  // "colors2". Setting a name again replaces its values.
  void Set(const char* name, std::vector<float> values) { values_[name] = std::move(values); }
  void SetTexture(const char* name, const DeviceTextureRecord& record) { textures_[name] = record; }

  // Walks the layout in the same order as the reader of the block: the value parameters first,
  // then the textures, each at a running offset. Nothing in the block names its entries, so one
  // wrong step would shift everything after it. The 16 spare bytes keep the block non-empty, and
  // its pointer usable, for a layout without parameters.
  std::vector<uint8_t> Build(const GpuProgramParamLayout& layout) const {
    std::vector<uint8_t> out(static_cast<size_t>(layout.GetValueBlockSize()) + 16, 0);
    size_t offset = 0;
    for (const GpuValueParam& param : layout.GetValueParams()) {
      const auto found = values_.find(PropertyNameId::GetName(param.id));
      std::vector<float> values = found != values_.end() ? found->second : std::vector<float>();
      // Matrices and arrays are stored as a 32-bit count followed by the floats: sixteen values
      // give the count 16 at the offset and the floats from offset + 4. The slot has a fixed size
      // whatever the count, so the offset moves by the whole slot. The list given must fit into
      // it. A name that was not set gets a count of 0.
      if (param.rows != 1 || param.arraySize > 1) {
        const int32_t count = static_cast<int32_t>(values.size());
        std::memcpy(out.data() + offset, &count, 4);
        std::memcpy(out.data() + offset + 4, values.data(), values.size() * 4);
        offset += kResolvedMatrixBytes;
      } else {
        // Vectors and single floats share one four-float slot with no count; {0.5} becomes {0.5,
        // 0, 0, 0}, and a name that was not set gives four zeros.
        values.resize(4, 0.0f);
        std::memcpy(out.data() + offset, values.data(), 16);
        offset += kResolvedVectorBytes;
      }
    }
    for (const GpuTextureParam& param : layout.GetTextureParams()) {
      const auto found = textures_.find(PropertyNameId::GetName(param.id));
      // A texture that was not set still takes up its slot, with a value-initialized record, so
      // that those after it stay in place.
      DeviceTextureRecord record = found != textures_.end() ? found->second : DeviceTextureRecord{};
      std::memcpy(out.data() + offset, &record, sizeof(record));
      offset += kResolvedTextureBytes;
    }
    return out;
  }

 private:
  std::map<std::string, std::vector<float>> values_;
  std::map<std::string, DeviceTextureRecord> textures_;
};

class GlProgram : public GlDeviceTest {
 protected:
  // The property services go in before the base set-up, so they are already there when the device
  // is made ready and when tests look up property names.
  void SetUp() override {
    InstallShaderPropertyServices();
    GlDeviceTest::SetUp();
  }

  // Creates a program without an error list and keeps it for deletion in TearDown. The result may
  // be null or unusable; tests check that themselves.
  GpuProgram* Make(const char* text) {
    GpuProgram* program = device->CreateGpuProgram(nullptr, LabeledString(text), nullptr);
    programs_.push_back(program);
    return program;
  }

  // Programs are deleted before the base tear-down runs, so none outlives the fixture's device
  // set-up. A null entry from a failed creation is harmless to delete.
  void TearDown() override {
    for (GpuProgram* program : programs_) delete program;
    GlDeviceTest::TearDown();
  }

  // Binds the programs of stages 1 and 2 with their blocks, the way pass
  // application does, and draws a full quad.
  void DrawWith(GpuProgram* vertex, GpuProgram* fragment, const ValueBlock& values, float z = 0.0f) {
    // The index is the stage number: 1 for vertex, 2 for fragment. A high-level program covers
    // both but is passed in the vertex place, with null for the fragment.
    GpuProgram* stages[kProgramStageCount] = {nullptr, vertex, fragment, nullptr, nullptr, nullptr};
    // Owns the bytes that the pointers below refer to; it has to live until the programs have been
    // set.
    std::vector<uint8_t> blocks[kProgramStageCount];
    void* pointers[kProgramStageCount] = {};
    // The fog mode can be negative, which is no valid layout index; it counts as 0, the variant
    // without fog.
    const int32_t fog = std::max(device->GetFogMode(), 0);
    for (int32_t stage = 0; stage < kProgramStageCount; ++stage) {
      if (stages[stage] == nullptr) continue;
      // The layout of this fog mode is prepared before it is read, because the block must follow
      // the layout of the variant that will be drawn, not that of the base program.
      device->PrepareGpuProgramLayout(stages[stage], fog);
      blocks[stage] = values.Build(*stages[stage]->GetParamLayout(fog));
      pointers[stage] = blocks[stage].data();
    }
    device->SetResolvedGpuPrograms(stages, pointers);
    DrawFullQuad(z, kWhite);
  }

  std::vector<GpuProgram*> programs_;
};

TEST_F(GlProgram, AssemblyFragmentProgramDrawsItsParameter) {
  GpuProgram* fragment = Make(kTintFragment);
  ASSERT_NE(fragment, nullptr);
  ASSERT_TRUE(fragment->IsUsable());
  // Layout 0 is the one without fog; the 0 after the name is the register, matching
  // program.local[0] in the text.
  fragment->GetParamLayout(0)->AddVectorParam("tint", 0, 4, -1);
  ValueBlock values;
  values.Set("tint", {0.25f, 0.5f, 0.75f, 1.0f});
  DrawWith(nullptr, fragment, values);
  // The tint in bytes: 0.25 * 255 = 63.75, so 64; 0.5 gives 128 and 0.75 gives 191.
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {64, 128, 191, 255}));
  // Only the fragment stage was supplied, so its capability is on while that of the vertex stage
  // stays off.
  EXPECT_TRUE(device->IsCapabilityEnabled(2));
  EXPECT_FALSE(device->IsCapabilityEnabled(1));
}

TEST_F(GlProgram, AssemblyVertexProgramMovesTheQuad) {
  GpuProgram* vertex = Make(kOffsetVertex);
  ASSERT_TRUE(vertex->IsUsable());
  vertex->GetParamLayout(0)->AddVectorParam("offset", 1, 4, -1);
  ValueBlock values;
  values.Set("offset", {1.0f, 0.0f, 0.0f, 0.0f});  // half a target to the right
  const float black[4] = {0, 0, 0, 0};
  ClearTo(black);
  DrawWith(vertex, nullptr, values);
  // The quad spanned x from -1 to 1 and now starts at 0, so the left half keeps the clear colour
  // and the right half shows the white vertex colour.
  EXPECT_TRUE(NearColor(ReadPixel(16, 32), {0, 0, 0, 0}));
  EXPECT_TRUE(NearColor(ReadPixel(48, 32), {255, 255, 255, 255}));
}

TEST_F(GlProgram, AssemblyMatrixParametersGoInByRows) {
  GpuProgram* fragment = Make(
      "!!ARBfp1.0\nPARAM m[4] = { program.local[0..3] };\nMOV result.color, m[0];\nEND\n");
  ASSERT_TRUE(fragment->IsUsable());
  fragment->GetParamLayout(0)->AddMatrixParam("rows", 0, 4, 4, -1);
  ValueBlock values;
  // Column-major: the first row is elements 0, 4, 8, 12.
  values.Set("rows", {0.25f, 0, 0, 0, 0.5f, 0, 0, 0, 0.75f, 0, 0, 0, 1.0f, 0, 0, 0});
  // Register m[0] must receive (0.25, 0.5, 0.75, 1). Had the columns gone in instead, it would
  // hold (0.25, 0, 0, 0) and the pixel would be dark red.
  DrawWith(nullptr, fragment, values);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {64, 128, 191, 255}));
}

TEST_F(GlProgram, BadAssemblyTextLeavesAnUnusableProgram) {
  GpuProgram* fragment = Make("!!ARBfp1.0\nMOV result.color, nonsense;\nEND\n");
  ASSERT_NE(fragment, nullptr);
  EXPECT_FALSE(fragment->IsUsable());
  // A failed load raises a GL error; it must have been taken off already, or a later check would
  // blame an unrelated call for it.
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlProgram, FragmentFogVariantFogsTheProgramColour) {
  GpuProgram* fragment = Make(kTintFragment);
  // The parameter is registered for the layout without fog only. The red left in the fogged pixel
  // therefore also shows that the fog variant's layout takes it over.
  fragment->GetParamLayout(0)->AddVectorParam("tint", 0, 4, -1);
  UseBlueLinearFog();
  ValueBlock values;
  values.Set("tint", {1.0f, 0.0f, 0.0f, 1.0f});
  // At this depth the linear fog covers half: red 1 and blue 1 mix to about 128 each. The wider
  // tolerance of 6 leaves room for the fog's precision.
  DrawWith(nullptr, fragment, values, -0.5f);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {128, 0, 128, 255}, 6));
  auto* arb = static_cast<GlDeviceProgram*>(fragment);
  EXPECT_NE(arb->GetFogVariant(1), arb->GetFogVariant(0));
}

TEST_F(GlProgram, AProgramWithItsOwnFogOptionGetsNoVariant) {
  GpuProgram* fragment = Make("!!ARBfp1.0\nOPTION ARB_fog_exp;\nMOV result.color, fragment.color;\nEND\n");
  auto* arb = static_cast<GlDeviceProgram*>(fragment);
  ASSERT_TRUE(fragment->IsUsable());
  // The text already chooses its fog, so no second option is added and the lookup falls back to
  // the base program's id.
  EXPECT_EQ(arb->GetFogVariant(2), arb->GetFogVariant(0));
  EXPECT_EQ(arb->GetFogVariant(2), arb->GetFogVariant(0)) << "a failed variant is not retried";
}

// Checks the text patch alone, without a device. An instruction that writes the position's z is
// repeated with the fog coordinate as its target; a move of the whole position yields a move of
// its source's z. The patch refuses text that writes no position, and text that already writes the
// fog coordinate.
TEST(GlProgramPatch, VertexFogCopiesThePositionDepth) {
  LabeledString out;
  ASSERT_TRUE(PatchArbVertexProgramForFog(
      LabeledString("!!ARBvp1.0\nDP4 result.position.z, m[2], vertex.position;\nEND\n"), out));
  EXPECT_EQ(out.View(),
            "!!ARBvp1.0\nDP4 result.position.z, m[2], vertex.position;\nDP4 result.fogcoord, m[2], "
            "vertex.position;\nEND\n");
  ASSERT_TRUE(PatchArbVertexProgramForFog(LabeledString("!!ARBvp1.0\nMOV result.position, p;\nEND\n"), out));
  EXPECT_EQ(out.View(), "!!ARBvp1.0\nMOV result.position, p;\nMOV result.fogcoord, p.z;\nEND\n");
  EXPECT_FALSE(PatchArbVertexProgramForFog(LabeledString("!!ARBvp1.0\nMOV result.color, p;\nEND\n"), out));
  EXPECT_FALSE(
      PatchArbVertexProgramForFog(LabeledString("!!ARBvp1.0\nMOV result.fogcoord, p;\nEND\n"), out));
}

// An OPTION has to come before the other statements of an assembly program, so it is put after the
// header and the line ends that follow it, here "\r\n" and a blank line. Mode 3 selects
// ARB_fog_exp2. A header without a line end, or text without a header, is refused.
TEST(GlProgramPatch, FragmentFogGoesAfterTheHeaderLine) {
  LabeledString out;
  ASSERT_TRUE(PatchArbFragmentProgramForFog(LabeledString("!!ARBfp1.0\r\n\nMOV result.color, c;\nEND\n"), 3, out));
  EXPECT_EQ(out.View(), "!!ARBfp1.0\r\n\nOPTION ARB_fog_exp2;\nMOV result.color, c;\nEND\n");
  EXPECT_FALSE(PatchArbFragmentProgramForFog(LabeledString("!!ARBfp1.0"), 1, out));
  EXPECT_FALSE(PatchArbFragmentProgramForFog(LabeledString("MOV result.color, c;\n"), 1, out));
}

TEST_F(GlProgram, HighLevelProgramRegistersAndUploadsItsUniforms) {
  GpuProgram* program = Make((std::string("!!GLSL") + kGlslProgram).c_str());
  ASSERT_NE(program, nullptr);
  ASSERT_TRUE(program->IsUsable());
  GpuProgramParamLayout* layout = program->GetParamLayout(0);
  std::vector<std::string> names;
  for (const GpuValueParam& param : layout->GetValueParams()) names.push_back(PropertyNameId::GetName(param.id));
  // Sorted because the order in which the driver lists uniforms is not fixed. The array appears as
  // one name per element, and the world matrix is absent since it is bound as a built-in.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"colors0", "colors1", "colors2", "colors3", "shift", "strength",
                                             "tint"}));
  ASSERT_EQ(layout->GetTextureParams().size(), 1u);
  EXPECT_EQ(layout->GetBuiltinBindings().entries[7].registerIndex >= 0, true) << "the world matrix is built in";
  const VertexBatchLayout& bindings = static_cast<GlslGpuProgram*>(program)->GetChannelBindings();
  // The attributes the vertex section reads, gl_Vertex and gl_MultiTexCoord0, decide which vertex
  // channels go to which slot.
  EXPECT_EQ(bindings.slots[kBatchSlotPosition], kChannelPosition);
  EXPECT_EQ(bindings.slots[kBatchSlotTexUnit0], kChannelTexCoord0);

  // A single white texel makes the texture factor 1, so it leaves the expected colour alone.
  const int32_t texture = MakeTexture(1, 1, {255, 255, 255, 255});
  DeviceTextureRecord record = {};
  record.textureId = texture;
  record.mipBias = kDefaultMipBias;
  record.flags = 2u;
  ValueBlock values;
  // These add up to the pixel checked below. Tint times strength is (0.25, 0, 0, 0.5); colors2
  // adds 0.25 green; colors3 is not set and adds nothing; the fourth column of shift, elements 12
  // to 15, adds 0.5 blue. The sum (0.25, 0.25, 0.5, 0.5) reads back as 64, 64, 128, 128.
  values.Set("tint", {0.5f, 0.0f, 0.0f, 1.0f});
  values.Set("strength", {0.5f});
  values.Set("colors2", {0.0f, 0.25f, 0.0f, 0.0f});
  values.Set("shift", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0});
  values.SetTexture("surface_map", record);
  // The world matrix moves the quad half a target up.
  const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  // The matrix goes to the device, not into the value block; the program can receive it only
  // through the built-in binding.
  device->SetWorldMatrix(world);
  const float black[4] = {0, 0, 0, 0};
  ClearTo(black);
  DrawWith(program, nullptr, values);
  EXPECT_TRUE(NearColor(ReadPixel(32, 16), {0, 0, 0, 0}));
  EXPECT_TRUE(NearColor(ReadPixel(32, 48), {64, 64, 128, 128}));
}

// The fragment section is valid here, so one failing section is enough to make the whole program
// unusable. An object is still returned, not null.
TEST_F(GlProgram, HighLevelCompileErrorsMakeTheProgramUnusable) {
  GpuProgram* program = Make("!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position = undefinedThing; }\n#endif\n"
                             "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
  ASSERT_NE(program, nullptr);
  EXPECT_FALSE(program->IsUsable());
}

// The driver's messages name the line of the program text they concern;
// the error list keeps it (Mesa writes "0:line(column): error: ...").
TEST_F(GlProgram, CompilerMessagesCarryTheLineTheyName) {
  ShaderCompileErrorList errors;
  GpuProgram* program = device->CreateGpuProgram(
      nullptr,
      LabeledString("!!GLSL\n#ifdef VERTEX\nvoid main() {\n  gl_Position = gl_Vertex;\n}\n#endif\n"
                    "#ifdef FRAGMENT\nvoid main() {\n  gl_FragColor = vec4(1.0);\n  float x = undefinedThing;\n}\n"
                    "#endif\n"),
      &errors);
  // Make passes no error list, so this program is created directly and has to be kept by hand.
  // That happens before the assertions, which may leave the test early.
  programs_.push_back(program);
  ASSERT_NE(program, nullptr);
  EXPECT_FALSE(program->IsUsable());
  // Without this check an empty list would pass the loop below unnoticed.
  ASSERT_FALSE(errors.Empty());
  for (const ShaderCompileError& entry : errors) {
    EXPECT_GT(entry.line, 0) << entry.message.CStr();
    EXPECT_EQ(entry.warning, 0);
  }
}

// The index is a uniform, so the linker cannot tell which elements are read and has to keep all
// 150. The smaller number of value parameters then comes from the limit applied when they are
// registered.
TEST_F(GlProgram, LargeUniformArraysAreCut) {
  GpuProgram* program = Make(
      "!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"
      "#ifdef FRAGMENT\nuniform vec4 many[150];\nuniform int pick;\n"
      "void main() { gl_FragColor = many[pick]; }\n#endif\n");
  ASSERT_TRUE(program->IsUsable());
  EXPECT_EQ(program->GetParamLayout(0)->GetValueParams().size(), 99u);
}

TEST_F(GlProgram, PerDrawValuesReachTheBoundProgramOnce) {
  GpuProgram* fragment = Make(kTintFragment);
  fragment->GetParamLayout(0)->AddVectorParam("tint", 0, 4, -1);
  ValueBlock values;
  values.Set("tint", {1.0f, 0.0f, 0.0f, 1.0f});
  DrawWith(nullptr, fragment, values);
  PropertyValueBlock overrides;
  const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  overrides.AddVector(PropertyNameId("tint"), green);
  // The program stays bound from the draw above, and the next draw goes around DrawWith, so no
  // value block is set again. Green can come only from the override.
  device->SetPropertyOverrides(&overrides);
  DrawFullQuad(0.0f, kWhite);  // PrepareDraw applies the override, then clears it
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 255, 0, 255}));
  // The counts are cleared after the draw that applied the override, so the zero below concerns
  // the following draw alone: the override is not uploaded twice.
  gl::ResetCallCounts();
  DrawFullQuad(0.0f, kWhite);
  EXPECT_EQ(gl::CallCount(gl::kProgramLocalParameter4fvARB), 0u);
}

// This program handles fog itself: FOG_MODE is defined only in its fog variants, so the red branch
// is the one drawn without fog. In the other, alpha is the z of the fog parameters plus 1, which
// is 1 when that term is 0.
TEST_F(GlProgram, HighLevelFogVariantsReceiveTheFogValues) {
  GpuProgram* program = Make(
      "!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"
      "#ifdef FRAGMENT\n#ifdef FOG_MODE\nuniform vec4 orr_FogColor;\nuniform vec4 orr_FogParams;\n"
      "void main() { gl_FragColor = vec4(orr_FogColor.rgb, orr_FogParams.z + 1.0); }\n"
      "#else\nvoid main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n#endif\n#endif\n");
  ASSERT_TRUE(program->IsUsable());
  ValueBlock values;
  DrawWith(program, nullptr, values);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {255, 0, 0, 255}));
  FogDesc fog = {};
  fog.mode = kFogLinear;
  fog.color[1] = 1.0f;
  fog.start = 2.0f;
  fog.end = 2.0f;  // start equal to end: the linear terms are 0
  fog.density = 1.0f;
  device->ConfigureFog(&fog);
  // DrawWith reads the fog mode afresh, so the fog has to be configured before it for the fog
  // variant and its layout to be used.
  DrawWith(program, nullptr, values);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 255, 0, 255}));
  auto* glsl = static_cast<GlDeviceProgram*>(program);
  EXPECT_NE(glsl->GetFogVariant(1), glsl->GetFogVariant(0));
}

// A program that does not read the fog uniforms gets the fog code patched
// in: its colour is mixed with the fog colour by the factor of its distance
// (the quad's clip w of 1, so linear fog from 0 to 4 leaves 3/4 of it, and
// exponential fog of density 0.5 leaves exp(-0.5)).
// Programs that write their colour inside a block, in another branch too,
// or in two steps, are fogged alike: the fog goes over what the program
// left, wherever it wrote it.
TEST_F(GlProgram, HighLevelProgramsWithoutOwnFogGetPatchedFog) {
  for (const char* fragment :
       {"void main() {\n  gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);\n}\n",
        "void main() {\n  if (gl_FragCoord.x > 30.0) { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n"
        "  else gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);\n}\n",
        "void main() {\n  gl_FragColor = vec4(0.0, 1.0, 1.0, 0.5);\n  gl_FragColor.rgb = vec3(1.0, 0.0, 0.0);\n"
        "  gl_FragColor.a = 1.0;\n}\n"}) {
    SCOPED_TRACE(fragment);
    GpuProgram* program = Make(
        (std::string("!!GLSL\n#ifdef VERTEX\nvoid main() {\n  gl_Position = gl_Vertex;\n}\n#endif\n"
                     "#ifdef FRAGMENT\n") + fragment + "#endif\n").c_str());
    ASSERT_TRUE(program->IsUsable());
    // The factor is the share of the program's red that remains; the rest is the blue of the fog.
    struct Case {
      int32_t mode;
      float density;
      float factor;
    };
    // The three modes run on one program, so each needs its own variant. At distance 1 the factors
    // are 0.75, exp(-0.5) = 0.607 and exp(-0.5 * 0.5) = 0.779, giving red and blue of 191 and 64,
    // 155 and 100, 199 and 56.
    for (const Case& c : {Case{kFogLinear, 1.0f, 0.75f}, Case{kFogExponential, 0.5f, std::exp(-0.5f)},
                          Case{kFogExponentialSquared, 0.5f, std::exp(-0.25f)}}) {
      FogDesc fog = {};
      fog.mode = c.mode;
      fog.color[2] = 1.0f;
      // The fog is opaque, like the program's colour, so alpha is 255 whether or not it is mixed
      // too.
      fog.color[3] = 1.0f;
      fog.start = 0.0f;
      fog.end = 4.0f;
      fog.density = c.density;
      device->ConfigureFog(&fog);
      ValueBlock values;
      DrawWith(program, nullptr, values);
      const int32_t red = static_cast<int32_t>(std::lround(255.0f * c.factor));
      const int32_t blue = static_cast<int32_t>(std::lround(255.0f * (1.0f - c.factor)));
      // At x = 20 the branching program takes its else part, the write without braces, which a
      // patch placed at the first write alone would miss.
      EXPECT_TRUE(NearColor(ReadPixel(20, 40), {red, 0, blue, 255})) << c.mode;
      auto* glsl = static_cast<GlDeviceProgram*>(program);
      EXPECT_NE(glsl->GetFogVariant(c.mode), glsl->GetFogVariant(0)) << c.mode;
    }
  }
}

// A program whose text the fog patch cannot place (no colour output in its
// fragment section) draws without fog, and its variant is not tried again.
TEST_F(GlProgram, AHighLevelProgramThePatchCannotPlaceDrawsWithoutFog) {
  GpuProgram* program = Make(
      "!!GLSL\n#ifdef VERTEX\nvoid main() {\n  gl_Position = gl_Vertex;\n}\n#endif\n"
      "#ifdef FRAGMENT\nvoid main() {\n  gl_FragData[1] = vec4(1.0);\n}\n#endif\n");
  ASSERT_TRUE(program->IsUsable());
  auto* glsl = static_cast<GlDeviceProgram*>(program);
  const int64_t base = glsl->GetFogVariant(0);
  // Asked for twice: the first call tries the patch and falls back to the base id, the second must
  // give the same answer.
  EXPECT_EQ(glsl->GetFogVariant(2), base);
  EXPECT_EQ(glsl->GetFogVariant(2), base);
}

// Every built-in program text that links gets fog variants of all three
// kinds from the patch: the patch finds its places in real programs and
// what it inserts compiles with them.
TEST_F(GlProgram, BuiltinProgramTextsGetEveryFogVariant) {
  int32_t linked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ORRERY_TEST_SHADER_PARTS)) {
    if (entry.path().extension() != ".glsl") continue;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The "#options" line is a placeholder in these texts, not GLSL; its eight characters and the
    // line end make the 9 removed. The program is then built with no options.
    const size_t options = text.find("#options\n");
    if (options != std::string::npos) text.erase(options, 9);
    GpuProgram* program = Make(("!!GLSL" + text).c_str());
    // Texts that do not link here are passed over instead of failing the test, which is why the
    // linked ones are counted.
    if (program == nullptr || !program->IsUsable()) continue;
    ++linked;
    auto* glsl = static_cast<GlDeviceProgram*>(program);
    for (int32_t mode = 1; mode <= 3; ++mode) {
      EXPECT_NE(glsl->GetFogVariant(mode), glsl->GetFogVariant(0)) << entry.path().filename() << " mode " << mode;
    }
  }
  // Guards against an empty pass, should the directory hold no usable texts or nearly all fail to
  // link.
  EXPECT_GE(linked, 8);
}

TEST_F(GlProgram, AHighLevelProgramLeavesTheFragmentStageAsItWas) {
  GpuProgram* fragment = Make(kTintFragment);
  fragment->GetParamLayout(0)->AddVectorParam("tint", 0, 4, -1);
  GpuProgram* glsl = Make(
      "!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"
      "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }\n#endif\n");
  ValueBlock values;
  values.Set("tint", {1.0f, 0.0f, 0.0f, 1.0f});
  DrawWith(nullptr, fragment, values);
  // The fragment place is null here, yet the assembly program stays bound in stage 2. The pixel is
  // blue all the same, because an active GLSL program takes precedence over assembly programs.
  DrawWith(glsl, nullptr, values);
  EXPECT_EQ(device->GetBoundProgramKind(2), kGpuProgramFragment);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 0, 255, 255}));
  // Without a high-level program the missing fragment stage is left.
  DrawWith(nullptr, nullptr, values);
  EXPECT_EQ(device->GetBoundProgramKind(2), 0);
  EXPECT_FALSE(gl::IsEnabled(GL_FRAGMENT_PROGRAM_ARB));
}

TEST_F(GlProgram, UnbindingReturnsToFixedFunction) {
  GpuProgram* fragment = Make(kTintFragment);
  fragment->GetParamLayout(0)->AddVectorParam("tint", 0, 4, -1);
  ValueBlock values;
  values.Set("tint", {1.0f, 0.0f, 0.0f, 1.0f});
  DrawWith(nullptr, fragment, values);
  // With both stages null the white vertex colour must come through again; red would mean that the
  // fragment program was still active.
  DrawWith(nullptr, nullptr, values);
  EXPECT_FALSE(device->IsCapabilityEnabled(2));
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {255, 255, 255, 255}));
  // A repeated binding issues no program calls.
  DrawWith(nullptr, fragment, values);
  // The program was bound again just above, so the counts start from a bound state. The counted
  // calls cannot cancel out, so a sum of 0 means neither a bind nor an enable was issued.
  gl::ResetCallCounts();
  DrawWith(nullptr, fragment, values);
  EXPECT_EQ(gl::CallCount(gl::kBindProgramARB) + gl::CallCount(gl::kEnable), 0u);
}

}  // namespace
}  // namespace orrery::gl_program_test
