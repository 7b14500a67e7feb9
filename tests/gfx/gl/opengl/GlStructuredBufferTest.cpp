// Structured buffers on the desktop OpenGL device (Mesa): bytes round-trip
// through shader storage buffers, programs read a material's or the
// global buffer through the storage block of that name, write a buffer
// bound as a random-write target (and its counter), and draws without
// vertex data take their counts from a buffer at an offset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlPrograms.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/ShaderPropertyServices.h"

namespace orrery::gl_structured_buffer_test {
namespace {

// Checks structured buffers by having small GLSL programs read or write them, then comparing the
// bytes read back or the pixels drawn with values worked out by hand. The fixture makes the
// programs and buffers and keeps them until its tear-down. A test that draws fills or binds its
// buffers, resolves a property sheet into a parameter block that goes to the device together with
// the program, draws, and unbinds the program before it looks at the results. Calls that must be
// refused are made as well: they have to leave data and pixels as they were and raise no GL error.
constexpr float kBlack[4] = {0, 0, 0, 0};
constexpr float kWhite[4] = {1, 1, 1, 1};

// Storage blocks in the program texts: without a version line the texts
// name the extensions they use.
#define ORRERY_STORAGE_EXTENSIONS                               \
  "#extension GL_ARB_shader_storage_buffer_object : require\n" \
  "#extension GL_ARB_shading_language_420pack : require\n"     \
  "#extension GL_EXT_gpu_shader4 : require\n"

// The pixel's colour is element 1 of the block named ParticleColors.
constexpr const char* kColorsProgram =
    "!!GLSL" ORRERY_STORAGE_EXTENSIONS
    "#ifdef VERTEX\n"
    "void main() { gl_Position = gl_Vertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "readonly buffer ParticleColors { vec4 colors[]; };\n"
    "void main() { gl_FragColor = colors[1]; }\n"
    "#endif\n";

// Counts its fragments into element 0 of the random-write buffer at index
// 1 and keeps the rightmost fragment's column + 1 in element 1 + row (the
// elements are 16 bytes, the first word counting).
constexpr const char* kCountingProgram =
    "!!GLSL" ORRERY_STORAGE_EXTENSIONS
    "#ifdef VERTEX\n"
    "void main() { gl_Position = gl_Vertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "layout(binding = 1) buffer Results { uvec4 hits[]; };\n"
    "void main() {\n"
    "  atomicAdd(hits[0].x, 1u);\n"
    "  atomicMax(hits[1 + int(gl_FragCoord.y)].x, uint(gl_FragCoord.x) + 1u);\n"
    "  gl_FragColor = vec4(1.0);\n"
    "}\n"
    "#endif\n";

// Points along row 32, vertex i at column 2 i, instance j one row up per
// instance.
constexpr const char* kPointsProgram =
    "!!GLSL" ORRERY_STORAGE_EXTENSIONS
    "#ifdef VERTEX\n"
    "void main() {\n"
    "  float x = (float(gl_VertexID * 2) + 0.5) / 32.0 - 1.0;\n"
    "  float y = (float(32 + gl_InstanceID) + 0.5) / 32.0 - 1.0;\n"
    "  gl_Position = vec4(x, y, 0.0, 1.0);\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "void main() { gl_FragColor = vec4(1.0); }\n"
    "#endif\n";

// Counts its fragments in the hidden counter of the random-write buffer at
// index 0.
constexpr const char* kCounterProgram =
    "!!GLSL" ORRERY_STORAGE_EXTENSIONS
    "#extension GL_ARB_shader_atomic_counters : require\n"
    "#ifdef VERTEX\n"
    "void main() { gl_Position = gl_Vertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "layout(binding = 0, offset = 0) uniform atomic_uint fragments;\n"
    "void main() { atomicCounterIncrement(fragments); gl_FragColor = vec4(1.0); }\n"
    "#endif\n";

// Programs made with Make belong to the fixture, so a test must not delete them itself.
class GlStructuredBuffers : public GlDeviceTest {
 protected:
  void SetUp() override {
    InstallShaderPropertyServices();
    InitializeShaderPropertyGlobals();
    GlDeviceTest::SetUp();
    // The pointer is tested first so that a base set-up that ended without a device is not
    // reported as missing storage buffers.
    if (device != nullptr && GetGraphicsCapabilities().hasStructuredBuffers == 0) {
      GTEST_FAIL() << "Mesa's contexts here are 4.3 or later: storage buffers are there";
    }
  }
  void TearDown() override {
    // Both loops run before the base tear-down because buffers are released through the device.
    // With no buffers made, the second loop never touches the device pointer, so it may be null.
    for (GpuProgram* program : programs_) delete program;
    for (StructuredBufferHandle buffer : buffers_) device->ReleaseStructuredBuffer(buffer);
    GlDeviceTest::TearDown();
  }

  // Makes count elements of stride bytes, so 6 and 8 give 48 bytes. The handle is recorded for
  // TearDown even if the test releases the buffer earlier.
  StructuredBufferHandle MakeBuffer(int32_t count, int32_t stride, int32_t flags = 0) {
    StructuredBufferHandle buffer = 0;
    RenderDevice::NewStructuredBufferHandle(&buffer);
    device->CreateStructuredBuffer(buffer, count, stride, flags);
    buffers_.push_back(buffer);
    return buffer;
  }
  template <typename T>
  std::vector<T> Read(StructuredBufferHandle buffer, size_t count) {
    // The filler marks elements the device did not write: a refused or shortened read leaves 0xEE
    // in them. Zeroes would not do, since a new buffer reads as zeroes.
    std::vector<T> values(count, T(0xEE));
    device->GetStructuredBufferData(buffer, values.data(), static_cast<int32_t>(count * sizeof(T)));
    return values;
  }
  GpuProgram* Make(const char* text) {
    GpuProgram* program = device->CreateGpuProgram(nullptr, LabeledString(text), nullptr);
    programs_.push_back(program);
    return program;
  }
  // Binds the program with its values resolved from the sheet (and the
  // global sheet behind it), as pass application does.
  void Use(GpuProgram* program, const MaterialPropertySheet* sheet) {
    // The layout must be prepared before it is fetched, because its size and parameters are used
    // right below.
    device->PrepareGpuProgramLayout(program, 0);
    GpuProgramParamLayout* layout = program->GetParamLayout(0);
    // Assigning clears the whole block, so no value of the program used before stays in it. The
    // block is a member because the device is handed its address and the draw comes after this
    // method has returned.
    block_.assign(static_cast<size_t>(layout->GetValueBlockSize()) + 16, 0);
    bool changed = false;
    layout->WriteParamBlock(sheet, block_.data(), nullptr, &changed);
    // The program and its block stand at the same index of the two arrays, which is how the device
    // pairs them.
    GpuProgram* stages[kProgramStageCount] = {nullptr, program, nullptr, nullptr, nullptr, nullptr};
    void* pointers[kProgramStageCount] = {nullptr, block_.data(), nullptr, nullptr, nullptr, nullptr};
    device->SetResolvedGpuPrograms(stages, pointers);
  }
  // Null in all stages unbinds the program. Tests call this after their last draw, so TearDown
  // does not delete a program that is still bound.
  void StopUsing() {
    GpuProgram* stages[kProgramStageCount] = {};
    void* pointers[kProgramStageCount] = {};
    device->SetResolvedGpuPrograms(stages, pointers);
  }

  std::vector<GpuProgram*> programs_;
  std::vector<StructuredBufferHandle> buffers_;
  std::vector<uint8_t> block_;
};

TEST_F(GlStructuredBuffers, BytesRoundTripAndANewBufferStartsZeroed) {
  const StructuredBufferHandle buffer = MakeBuffer(6, 8);
  EXPECT_EQ(Read<uint32_t>(buffer, 12), std::vector<uint32_t>(12, 0));
  const std::vector<uint32_t> written = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  // More than the buffer holds: only its 48 bytes are taken.
  device->SetStructuredBufferData(buffer, written.data(), 52);
  // Asks for 52 bytes of a 48-byte buffer, so the thirteenth word must keep its filler.
  std::vector<uint32_t> read = Read<uint32_t>(buffer, 13);
  EXPECT_EQ(std::vector<uint32_t>(read.begin(), read.begin() + 12),
            std::vector<uint32_t>(written.begin(), written.begin() + 12));
  EXPECT_EQ(read[12], 0xEEu) << "nothing read past the buffer";
  // GL raises an error for a range past a buffer's storage, so this also shows that the device
  // shortened both sizes itself.
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Unknown and released handles are ignored.
  device->SetStructuredBufferData(buffer + 1000, written.data(), 8);
  // TearDown releases this handle a second time, which relies on released handles being ignored.
  device->ReleaseStructuredBuffer(buffer);
  EXPECT_EQ(device->GetStructuredBufferName(buffer), 0u);
  EXPECT_EQ(Read<uint32_t>(buffer, 2), (std::vector<uint32_t>{0xEE, 0xEE}));
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlStructuredBuffers, AProgramReadsTheMaterialsBufferAndElseTheGlobalOne) {
  GpuProgram* program = Make(kColorsProgram);
  ASSERT_TRUE(program->IsUsable());
  // The program declares nothing but the ParticleColors block, so the one integer parameter has to
  // be that block.
  ASSERT_EQ(program->GetParamLayout(0)->GetIntegerParams().size(), 1u);
  const int32_t id = MakePropertyNameId("ParticleColors");
  const StructuredBufferHandle material = MakeBuffer(3, 16);
  // Element 1 is the second group of four floats; its neighbours are white, so reading the wrong
  // element shows.
  const float materialColors[12] = {1, 1, 1, 1, 0.25f, 0.5f, 0.75f, 1, 1, 1, 1, 1};
  device->SetStructuredBufferData(material, materialColors, sizeof(materialColors));
  const StructuredBufferHandle global = MakeBuffer(2, 16);
  const float globalColors[8] = {1, 1, 1, 1, 1, 0, 0.5f, 1};
  device->SetStructuredBufferData(global, globalColors, sizeof(globalColors));

  MaterialPropertySheet sheet;
  sheet.SetBuffer(id, static_cast<int32_t>(material));
  // Both sheets now hold a buffer under the same name, so the first draw also proves that the
  // material's comes first.
  GetGlobalPropertySheet()->SetBuffer(id, static_cast<int32_t>(global));
  ClearTo(kBlack);
  Use(program, &sheet);
  DrawQuad(-1, -1, 0, 1, 0, kWhite);
  MaterialPropertySheet empty;
  Use(program, &empty);
  DrawQuad(0, -1, 1, 1, 0, kWhite);
  StopUsing();
  // 0.25, 0.5 and 0.75 of 255 round to 64, 128 and 191. Column 16 lies in the left half, column 48
  // in the right.
  EXPECT_TRUE(NearColor(ReadPixel(16, 40), {64, 128, 191, 255})) << "the material's colour";
  EXPECT_TRUE(NearColor(ReadPixel(48, 20), {255, 0, 128, 255})) << "the global colour";
  // TearDown releases the buffer but does not touch the global sheet, so the handle is taken out
  // here.
  GetGlobalPropertySheet()->SetBuffer(id, 0);
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlStructuredBuffers, AProgramWritesARandomWriteBufferThatIsReadBack) {
  ASSERT_GT(GetGraphicsCapabilities().maxShaderWriteTargets, 1);
  GpuProgram* program = Make(kCountingProgram);
  ASSERT_TRUE(program->IsUsable());
  // One element for the total and one for each row of the target. The shader adds to what is
  // there, so the counts rely on a new buffer starting zeroed.
  const StructuredBufferHandle results = MakeBuffer(1 + kSize, 16);
  // The index must match the binding in the shader's layout qualifier.
  device->BindShaderWriteBuffer(1, results);
  EXPECT_EQ(device->GetShaderWriteBuffer(1), results);
  MaterialPropertySheet empty;
  Use(program, &empty);
  // The left 24 columns of rows 8 to 55.
  DrawQuad(-1, -0.75f, -0.25f, 0.75f, 0, kWhite);
  StopUsing();
  device->ClearShaderWriteBindings();
  EXPECT_EQ(device->GetShaderWriteBuffer(1), 0u);
  const std::vector<uint32_t> words = Read<uint32_t>(results, 4 * (1 + kSize));
  // An element is four words and the shader writes the first, so row 8, element 9, is word 36.
  const auto hits = [&](int32_t element) { return words[static_cast<size_t>(4 * element)]; };
  EXPECT_EQ(hits(0), 24u * 48u);
  // Rows 7 and 56 border the quad and must stay untouched. In rows 8 and 55 the rightmost column
  // is 23, stored as 24.
  EXPECT_EQ(hits(1 + 7), 0u);
  EXPECT_EQ(hits(1 + 8), 24u);
  EXPECT_EQ(hits(1 + 55), 24u);
  EXPECT_EQ(hits(1 + 56), 0u);
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlStructuredBuffers, AnIndirectDrawDrawsTheCountsInTheBuffer) {
  ASSERT_NE(GetGraphicsCapabilities().hasIndirectDraw, 0);
  GpuProgram* program = Make(kPointsProgram);
  ASSERT_TRUE(program->IsUsable());
  // Eight words make 32 bytes. The first four hold other counts, so a draw that ignored the offset
  // would light far more than ten pixels.
  const StructuredBufferHandle arguments = MakeBuffer(8, 4, 0x100);
  // Offset 16: five vertices, two instances.
  const uint32_t counts[8] = {30, 9, 0, 0, 5, 2, 0, 0};
  device->SetStructuredBufferData(arguments, counts, sizeof(counts));
  ClearTo(kBlack);
  MaterialPropertySheet empty;
  Use(program, &empty);
  // A command is four 32-bit words, so offset 16 takes the last 16 bytes, while offset 20 would
  // need bytes 20 to 35.
  device->DrawWithoutVertexDataIndirect(5, arguments, 16);
  // Refused: past the end, off the 4-byte boundary, a released buffer.
  device->DrawWithoutVertexDataIndirect(5, arguments, 20);
  device->DrawWithoutVertexDataIndirect(5, arguments, 2);
  device->DrawWithoutVertexDataIndirect(5, arguments + 1000, 0);
  StopUsing();
  // The whole target is counted, so a stray point from a refused draw is noticed wherever it
  // falls.
  int32_t lit = 0;
  for (int32_t y = 0; y < kSize; ++y) {
    for (int32_t x = 0; x < kSize; ++x) {
      if (ReadPixel(x, y)[0] > 128) ++lit;
    }
  }
  EXPECT_EQ(lit, 10) << "five points in each of two rows";
  // Vertex 4 is the last of five and lands at column 2 x 4 = 8; the second instance repeats it one
  // row up.
  EXPECT_TRUE(NearColor(ReadPixel(8, 32), {255, 255, 255, 255}));
  EXPECT_TRUE(NearColor(ReadPixel(8, 33), {255, 255, 255, 255}));
  EXPECT_TRUE(NearColor(ReadPixel(10, 32), {0, 0, 0, 0})) << "a sixth point";
  EXPECT_TRUE(NearColor(ReadPixel(0, 34), {0, 0, 0, 0})) << "a third instance";
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlStructuredBuffers, ACounterBuffersCountIsCopiedIntoAnotherBuffer) {
  GpuProgram* program = Make(kCounterProgram);
  ASSERT_TRUE(program->IsUsable());
  const StructuredBufferHandle appended = MakeBuffer(16, 4, 2);
  const StructuredBufferHandle plain = MakeBuffer(16, 4);
  const StructuredBufferHandle arguments = MakeBuffer(4, 4, 0x100);
  // The nines show which words a copy changed; zeroes could hide a stray copy of an empty count.
  const uint32_t nines[4] = {9, 9, 9, 9};
  device->SetStructuredBufferData(arguments, nines, sizeof(nines));
  // Index 0 matches the binding of the shader's atomic counter.
  device->BindShaderWriteBuffer(0, appended);
  MaterialPropertySheet empty;
  Use(program, &empty);
  // 16 x 8 pixels.
  DrawQuad(-0.5f, -0.5f, 0, -0.25f, 0, kWhite);
  StopUsing();
  device->ClearShaderWriteBindings();
  // The count is copied after the buffer is unbound, so it has to stay with the buffer. Offset 4
  // is the second word, which becomes 128.
  device->CopyStructuredBufferCounter(appended, arguments, 4);
  device->CopyStructuredBufferCounter(plain, arguments, 8);      // no counter
  device->CopyStructuredBufferCounter(appended, arguments, 14);  // off the boundary
  device->CopyStructuredBufferCounter(appended, arguments, 16);  // past the end
  EXPECT_EQ(Read<uint32_t>(arguments, 4), (std::vector<uint32_t>{9, 16 * 8, 9, 9}));
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace orrery::gl_structured_buffer_test
