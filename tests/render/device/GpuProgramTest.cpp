/*
 * Tests how a program text becomes a GpuProgram and how a parameter layout turns named parameters
 * into a block of values. The creation tests install fake makers and an error collector, send a
 * text through CreateGpuProgram on a recording device, and read two global journals to see which
 * maker ran or which error was reported. The layout tests replace the property services with fakes
 * that return fixed ids and values, so that block offsets can be worked out by hand. Services,
 * makers, capabilities and the current device are shared process state, so whatever a test changes
 * there has to be put back before the next one runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/device/BuiltinNameTables.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery::gpu_program_test {
namespace {

using testing::RecordingRenderDevice;

// Global because the makers and the collector are plain functions without a place for test state.
// The fixture empties both lists before each creation test.
std::vector<std::string> gCompileErrors;
std::vector<std::string> gMadePrograms;

void CollectError(ShaderCompileErrorList*, const char* message) { gCompileErrors.push_back(message); }

// Logs an entry such as "gl<kind>:<text>" and stamps the requested kind on the program. The
// program comes from new, and the test that receives it deletes it.
GpuProgram* MakeLowLevel(int32_t kind, const LabeledString& text) {
  gMadePrograms.push_back("gl" + std::to_string(kind) + ":" + std::string(text.View()));
  GpuProgram* program = new GpuProgramWithText(text);
  program->kind = kind;
  return program;
}
// Logs the body it was handed, which lets a test check whether the leading tag was removed first.
// It fills two places in the factory list.
GpuProgram* MakeLinked(const LabeledString& body, ShaderCompileErrorList*) {
  gMadePrograms.push_back("linked:" + std::string(body.View()));
  GpuProgram* program = new GpuProgramWithText(body);
  program->kind = kGpuProgramLinked;
  return program;
}
// Ignores the text, so a D3D entry in the journal shows the kind alone.
GpuProgram* MakeD3D(int32_t kind, const LabeledString&) {
  gMadePrograms.push_back("d3d" + std::to_string(kind));
  GpuProgram* program = new GpuProgram;
  program->kind = kind;
  return program;
}

// Routes program creation to the fake makers above and compile errors to CollectError. The
// remaining services keep their defaults.
class GpuProgramCreation : public ::testing::Test {
 protected:
  GpuProgramCreation() {
    gCompileErrors.clear();
    gMadePrograms.clear();
    services_ = GetDefaultDeviceShaderServices();
    services_.addCompileError = CollectError;
    SetDeviceShaderServices(&services_);
    SetGpuProgramFactories({MakeLowLevel, MakeLinked, MakeLinked, MakeD3D, MakeD3D});
    // Tests overwrite the feature tier in the shared capabilities record, so the value found here
    // is restored by the destructor.
    savedTier_ = GetGraphicsCapabilities().d3d11FeatureTier;
  }
  ~GpuProgramCreation() override {
    SetDeviceShaderServices(nullptr);
    SetGpuProgramFactories({nullptr, nullptr, nullptr, nullptr, nullptr});
    GetGraphicsCapabilities().d3d11FeatureTier = savedTier_;
  }
  // The device lives only for this call, while a program it makes outlives it and belongs to the
  // caller.
  GpuProgram* Create(RendererKind kind, const char* text) {
    RecordingRenderDevice device(kind);
    return device.CreateGpuProgram(nullptr, LabeledString(text), nullptr);
  }
  DeviceShaderServices services_;
  int32_t savedTier_;
};

TEST_F(GpuProgramCreation, TagsOfTheRightDeviceMakePrograms) {
  GpuProgram* vertex = Create(kRendererOpenGL, "!!ARBvp1.0\nMOV result.position, vertex.position;");
  ASSERT_NE(vertex, nullptr);
  EXPECT_EQ(vertex->kind, kGpuProgramVertex);
  delete vertex;
  GpuProgram* linked = Create(kRendererGles2, "!!GLESvoid main(){}");
  ASSERT_NE(linked, nullptr);
  // The six characters of "!!GLES" are cut off before the maker sees the body.
  EXPECT_EQ(gMadePrograms.back(), "linked:void main(){}");
  delete linked;
  // Tier 3 lets the 5_0 profile through. The next test shows a 5_0 text refused at tier 2.
  GetGraphicsCapabilities().d3d11FeatureTier = 3;
  GpuProgram* hull = Create(kRendererD3D11, "hs_5_0 code");
  ASSERT_NE(hull, nullptr);
  EXPECT_EQ(hull->kind, kGpuProgramHull);
  delete hull;
}

// A known tag that does not fit the device or its tier is a quiet refusal: no error is reported
// and no maker is called.
TEST_F(GpuProgramCreation, TagOnTheWrongDeviceGivesNullWithoutError) {
  EXPECT_EQ(Create(kRendererD3D11, "vs_2_0 dcl_position v0"), nullptr);
  GetGraphicsCapabilities().d3d11FeatureTier = 2;
  EXPECT_EQ(Create(kRendererD3D11, "vs_5_0 code"), nullptr);
  EXPECT_EQ(Create(kRendererNull, "!!GLSL void main(){}"), nullptr);
  EXPECT_TRUE(gCompileErrors.empty());
  EXPECT_TRUE(gMadePrograms.empty());
}

TEST_F(GpuProgramCreation, UnknownAndEmptyTextsAreCompileErrors) {
  EXPECT_EQ(Create(kRendererOpenGL, "mystery-profile program text"), nullptr);
  EXPECT_EQ(Create(kRendererOpenGL, ""), nullptr);
  EXPECT_EQ(Create(kRendererOpenGL, kNoProgramText), nullptr);
  EXPECT_EQ(Create(kRendererOpenGL, "!!pspv anything"), nullptr);
  // Four rejected texts leave exactly two messages, so two of the refusals are silent.
  ASSERT_EQ(gCompileErrors.size(), 2u);
  // The message quotes only the first ten characters of the text: "mystery-profile" becomes
  // "mystery-pr".
  EXPECT_EQ(gCompileErrors[0], std::string(kUnknownProfilePrefix) + "mystery-pr");
  EXPECT_EQ(gCompileErrors[1], kEmptyProgramMessage);
}

TEST(GpuProgramSupport, NullDeviceSupportsEveryTag) {
  for (int32_t i = 0; i < kGpuProgramTagCount; ++i) {
    EXPECT_TRUE(IsGpuProgramSupportedFor(GetGpuProgramTags()[i].text, kRendererNull, 0)) << i;
  }
  // A text that carries no tag passes this check. Support and creation are separate questions,
  // since creating from the unknown profile above still fails.
  EXPECT_TRUE(IsGpuProgramSupportedFor("no tag at all", kRendererOpenGL, 0));
  EXPECT_TRUE(IsGpuProgramSupportedFor("!!GLES x", kRendererGles2Variant, 0));
  EXPECT_FALSE(IsGpuProgramSupportedFor("!!GLES x", kRendererOpenGL, 0));
  EXPECT_FALSE(IsGpuProgramSupportedFor("!!RETIRED0", kRendererOpenGL, 0));
  // This profile is accepted at tier 1 but refused at tier 3, so a higher tier does not simply
  // include what a lower one takes.
  EXPECT_TRUE(IsGpuProgramSupportedFor("vs_4_0_level_9 x", kRendererD3D11, 1));
  EXPECT_FALSE(IsGpuProgramSupportedFor("vs_4_0_level_9 x", kRendererD3D11, 3));
  EXPECT_FALSE(IsGpuProgramSupportedFor("!!vk-fs", kRendererD3D11, 3));
}

TEST(GpuProgramSupport, TagsHaveTheirFixedLengths) {
  // Entry i belongs to tag i, so this list has to follow the order of the tag table.
  const size_t lengths[kGpuProgramTagCount] = {10, 14, 10, 14, 6, 6, 10, 6, 6, 6, 6, 6, 14, 14, 7,
                                               6,  6,  7,  6,  6, 6, 6,  6, 6, 6, 6, 10, 10, 7, 7};
  for (int32_t i = 0; i < kGpuProgramTagCount; ++i) {
    EXPECT_EQ(std::strlen(GetGpuProgramTags()[i].text), lengths[i]) << i;
    // Each tag is found as itself (no earlier tag hides it).
    EXPECT_EQ(FindGpuProgramTag(GetGpuProgramTags()[i].text), &GetGpuProgramTags()[i]) << i;
  }
}

// IsUsable takes no device and depends on the current one, so the test switches devices around the
// same program object. On desktop OpenGL both the capability and a clear failed flag are needed.
TEST(GpuProgramUsability, DesktopOpenGLNeedsTheProgramCapabilities) {
  RecordingRenderDevice openGL(kRendererOpenGL);
  SetRenderDevice(&openGL);
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const uint8_t savedVertex = caps.hasVertexPrograms;
  caps.hasVertexPrograms = 0;
  GpuProgram program;
  program.kind = kGpuProgramVertex;
  EXPECT_FALSE(program.IsUsable());
  caps.hasVertexPrograms = 1;
  EXPECT_TRUE(program.IsUsable());
  program.failed = 1;
  EXPECT_FALSE(program.IsUsable());
  // Restored before the D3D9 check, which therefore passes whatever value the record held at the
  // start.
  caps.hasVertexPrograms = savedVertex;
  RecordingRenderDevice other(kRendererD3D9);
  SetRenderDevice(&other);
  program.failed = 0;
  EXPECT_TRUE(program.IsUsable());
  // Both devices are locals of this test, so neither may stay current after it returns.
  SetRenderDevice(nullptr);
}

// --- Parameter layouts ---

int32_t gNextId = 100;
// The fixed ids put "scale" (20) before "color" (50). Other names draw a new id from 100 upwards
// on every call, even for a repeated name, and so sort after these two.
int32_t FakeMakeId(const char* name) {
  if (std::strcmp(name, "color") == 0) return 50;
  if (std::strcmp(name, "scale") == 0) return 20;
  return gNextId++;
}

// The components differ from one another, so a shifted or swapped copy would show.
const float kColor[4] = {0.1f, 0.2f, 0.3f, 0.4f};
const float kScale[4] = {2.0f, 0, 0, 0};
const float kMatrix[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Serves both float and vector lookups. Id 50 is reported as the sheet's own value and any other
// id as a global one, which decides whether a refresh reference is recorded.
const float* FakeLookupVector(const MaterialPropertySheet*, int32_t id, PropertySource* source) {
  *source = id == 50 ? kSourceSheet : kSourceGlobalSheet;
  return id == 50 ? kColor : kScale;
}
// Caps the count at the 16 floats available: a request for 12 gives 12, one for 20 gives 16.
const float* FakeLookupMatrix(const MaterialPropertySheet*, int32_t, int32_t wanted, int32_t* count,
                              PropertySource* source) {
  *source = kSourceDefault;
  *count = wanted < 16 ? wanted : 16;
  return kMatrix;
}

class ParamLayout : public ::testing::Test {
 protected:
  ParamLayout() {
    services_ = GetDefaultDeviceShaderServices();
    services_.makePropertyId = FakeMakeId;
    services_.lookupFloat = FakeLookupVector;
    services_.lookupVector = FakeLookupVector;
    services_.lookupMatrix = FakeLookupMatrix;
    SetDeviceShaderServices(&services_);
  }
  ~ParamLayout() override { SetDeviceShaderServices(nullptr); }
  DeviceShaderServices services_;
  GpuProgramParamLayout layout;
};

// Each matrix takes a 4-byte count and room for 16 floats, 4 + 64 = 68, even at 3 by 4. The vector
// adds 16, giving 68 + 68 + 16 = 152.
TEST_F(ParamLayout, MatricesAddSixtyEightBytesWhateverTheirShape) {
  layout.AddMatrixParam("mat34", 0, 3, 4, -1);
  EXPECT_EQ(layout.GetValueBlockSize(), 68);
  layout.AddMatrixParam("mat44", 4, 4, 4, -1);
  EXPECT_EQ(layout.GetValueBlockSize(), 136);
  layout.AddVectorParam("color", 8, 4, -1);
  EXPECT_EQ(layout.GetValueBlockSize(), 152);
  EXPECT_EQ(layout.GetLookupState(), kLookupChanged);
}

// Built-in names are recorded as register bindings and take no room in the value block.
TEST_F(ParamLayout, BuiltinNamesFillTheBindingTable) {
  layout.AddVectorParam(BuiltinVectorParamName(0), 7, 4, -1);
  layout.AddMatrixParam("orr_MatrixV", 3, 4, 4, -1);
  EXPECT_EQ(layout.GetValueBlockSize(), 0);
  EXPECT_EQ(layout.GetBuiltinBindings().entries[kBuiltinVectorParamSlot].registerIndex, 7);
  EXPECT_EQ(layout.GetBuiltinBindings().entries[kBuiltinVectorParamSlot].rows, 4);
  EXPECT_EQ(layout.GetBuiltinBindings().entries[2].registerIndex, 3);
  EXPECT_TRUE(layout.GetValueParams().empty());
}

TEST_F(ParamLayout, LookupFindsParametersOfTheOwnListAndConstantBuffers) {
  // The returned index directs later parameters into this buffer, while -1 directs them into the
  // layout's own list.
  const int32_t buffer = layout.AddConstantBuffer("PerMaterial");
  layout.AddVectorParam("color", 0, 4, buffer);
  layout.AddVectorParam("scale", 1, 1, -1);
  ASSERT_NE(layout.FindValueParam(50), nullptr);
  EXPECT_EQ(layout.FindValueParam(50)->registerIndex, 0);
  EXPECT_EQ(layout.FindValueParam(20)->registerIndex, 1);
  EXPECT_EQ(layout.FindValueParam(999), nullptr);
  // No EnsureLookup call was needed, because searching builds the lookup itself.
  EXPECT_EQ(layout.GetLookupState(), kLookupBuilt);
}

TEST_F(ParamLayout, ResolvedBlockHoldsFloatsVectorsMatricesAndReferences) {
  layout.AddVectorParam("scale", 0, 1, -1);   // a float: 16 bytes, first word the value
  layout.AddVectorParam("color", 1, 4, -1);   // a vector
  layout.AddMatrixParam("mat", 2, 4, 4, -1);  // count word + 16 floats
  // Filling with 0xFF makes every untouched float a NaN, so the zero expected in words[1] must
  // really have been written.
  std::vector<uint8_t> block(static_cast<size_t>(layout.GetValueBlockSize()), 0xFF);
  ResolvedValueRefLists refs;
  layout.ResolveValues(nullptr, block.data(), &refs, nullptr);
  float words[4];
  // The own list is sorted by id when the lookup is built: scale (20),
  // color (50), then the matrix.
  std::memcpy(words, block.data(), 16);
  EXPECT_FLOAT_EQ(words[0], 2.0f);
  EXPECT_FLOAT_EQ(words[1], 0.0f);
  std::memcpy(words, block.data() + 16, 16);
  EXPECT_FLOAT_EQ(words[2], 0.3f);
  int32_t count = 0;
  std::memcpy(&count, block.data() + 32, 4);
  EXPECT_EQ(count, 16);
  float last = 0;
  // The last matrix float sits at 32 + 4 + 60 = 96, the final four bytes of the 100-byte block.
  std::memcpy(&last, block.data() + 32 + 4 + 15 * 4, 4);
  EXPECT_FLOAT_EQ(last, 16.0f);
  // The sheet's own value is final; the global one and the default are
  // recorded for later refresh (a default without storage).
  EXPECT_EQ(refs.floats.Size(), 1u);
  EXPECT_EQ(refs.vectors.Size(), 0u);
  ASSERT_EQ(refs.matrices.Size(), 1u);
  EXPECT_EQ(refs.matrices[0].storage, nullptr);
  EXPECT_EQ(refs.matrices[0].offset, 32);
  refs.Clear();
  EXPECT_EQ(refs.floats.Size(), 0u);
}

TEST_F(ParamLayout, ANameInTheOwnListAndAConstantBufferFindsTheOwnListFirst) {
  const int32_t buffer = layout.AddConstantBuffer("PerObject");
  layout.AddVectorParam("color", 3, 4, buffer);
  layout.AddVectorParam("color", 9, 4, -1);
  // 77 is a marker that shows the search overwrites the index with -1 for a hit in the own list.
  int32_t bufferIndex = 77;
  const GpuValueParam* found = layout.FindValueParam(50, &bufferIndex);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->registerIndex, 9);
  EXPECT_EQ(bufferIndex, -1);
  layout.AddVectorParam("scale", 4, 1, buffer);
  // Adding a parameter after a search makes the built lookup stale again.
  EXPECT_EQ(layout.GetLookupState(), kLookupChanged);
  layout.EnsureLookup();
  EXPECT_EQ(layout.GetLookupState(), kLookupBuilt);
  EXPECT_EQ(layout.FindValueParam(20, &bufferIndex)->registerIndex, 4);
  EXPECT_EQ(bufferIndex, buffer);
}

TEST_F(ParamLayout, ATextureParameterByNameGrowsTheBlockAndLeavesTheLookupBuilt) {
  layout.AddVectorParam("color", 0, 4, -1);
  layout.EnsureLookup();
  const int32_t before = layout.GetValueBlockSize();
  layout.AddTextureParam(2, 3, "color", 2);
  // A texture parameter takes 80 bytes of the block. Unlike a vector, it does not mark the lookup
  // as changed.
  EXPECT_EQ(layout.GetValueBlockSize(), before + 80);
  EXPECT_EQ(layout.GetLookupState(), kLookupBuilt);
  ASSERT_EQ(layout.GetTextureParams().size(), 1u);
  EXPECT_EQ(layout.GetTextureParams()[0].id, 50);
  EXPECT_EQ(layout.GetTextureParams()[0].samplerUnit, 3);
}

TEST_F(ParamLayout, WriteParamBlockEndsAfterTheLastValue) {
  layout.AddVectorParam("color", 0, 4, -1);
  layout.AddMatrixParam("mat", 1, 4, 4, -1);
  // Eight guard bytes follow the block, and the first of them must survive the write.
  std::vector<uint8_t> block(static_cast<size_t>(layout.GetValueBlockSize()) + 8, 0xEE);
  uint8_t* end = layout.WriteParamBlock(nullptr, block.data(), nullptr, nullptr);
  EXPECT_EQ(end - block.data(), 16 + 68);
  EXPECT_EQ(block[16 + 68], 0xEE);
}

TEST_F(ParamLayout, SetGpuProgramsPreparesResolvesAndBinds) {
  RecordingRenderDevice device;
  GpuProgram vertex, fragment;
  GpuProgramParamLayout* vertexLayout = vertex.GetParamLayout(0);
  vertexLayout->AddVectorParam("color", 0, 4, -1);
  // The position in this array is the stage, and resolvedBlocks uses the same positions.
  GpuProgram* programs[kProgramStageCount] = {&vertex, &fragment, nullptr, nullptr, nullptr, nullptr};
  // Must be set before the call, as the device keeps no bytes by default, and must not exceed the
  // 16 bytes that the single vector occupies.
  device.copyBlockBytes = 16;
  device.SetGpuPrograms(programs, nullptr);
  EXPECT_EQ(device.prepareCalls, 2);  // both layouts were not built yet
  ASSERT_EQ(device.resolvedBlocks.size(), 6u);
  ASSERT_EQ(device.resolvedBlocks[0].size(), 16u);
  float words[4];
  std::memcpy(words, device.resolvedBlocks[0].data(), 16);
  EXPECT_FLOAT_EQ(words[1], 0.2f);
  EXPECT_TRUE(device.resolvedBlocks[1].empty());  // a program without parameters gets no block
  device.SetGpuPrograms(programs, nullptr);
  EXPECT_EQ(device.prepareCalls, 3);  // the vertex layout is built now; the empty one is not
}

}  // namespace
}  // namespace orrery::gpu_program_test
