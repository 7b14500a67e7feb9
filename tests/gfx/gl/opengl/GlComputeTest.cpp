// Compute program sets dispatched on the desktop OpenGL device (Mesa):
// kernels read and write data buffers through constant buffers uploaded
// only when changed, fill a render texture through an image unit, count
// into an append buffer whose counter drives an indirect draw, and refuse
// group counts and programs the context cannot run; the same through the
// command queue on its render thread.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "app/display/OpenGLDeviceServices.h"
#include "content/ProgramSetTestFiles.h"
#include "core/objects/ReportCapture.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/compute/StructuredBuffer.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/ShaderPropertyServices.h"

namespace orrery::gl_compute_test {
namespace {

using test::HexOf;
using test::LoadProgramSet;
using test::ProgramSetPtr;

// Loads compute program sets from JSON text built around GLSL kernels, binds buffers or textures
// to them by property name, dispatches them and compares what the CPU reads back. Some tests count
// GL calls, so the counters are reset right before the step being measured, and refusals are seen
// through a ReportCapture that has to exist before the step that reports. GlCompute owns the
// objects its tests make and frees them before the device goes. QueuedDeviceCompute builds its own
// device behind the queue and shares the JSON helpers and ScaleAndCheck with the direct tests.
constexpr int32_t kElements = 1024;

// out[i] = in[i] * scale + offset (+ bias in the second kernel), 64 threads
// a group.
constexpr const char* kScaleText = R"(#version 430
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Transform { float scale; float offset; };
layout(std430, binding = 1) readonly buffer Source { vec4 source[]; };
layout(std430, binding = 2) writeonly buffer Target { vec4 target[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  target[i] = source[i] * scale + vec4(offset);
}
)";
// Differs from the scale kernel only in the second uniform block, so the two kernels share
// Transform while Extra belongs to this one alone. The upload test depends on that.
constexpr const char* kBiasText = R"(#version 430
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Transform { float scale; float offset; };
layout(std140, binding = 3) uniform Extra { float bias; };
layout(std430, binding = 1) readonly buffer Source { vec4 source[]; };
layout(std430, binding = 2) writeonly buffer Target { vec4 target[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  target[i] = source[i] * scale + vec4(offset + bias);
}
)";
// Each pixel of the image at unit 2 gets (4 x, 8 y, 128, 255) / 255.
constexpr const char* kFillText = R"(#version 430
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba8, binding = 2) writeonly uniform image2D picture;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  imageStore(picture, p, vec4(float(4 * p.x), float(8 * p.y), 128.0, 255.0) / 255.0);
}
)";
// Every fourth of 64 threads appends its index to the buffer at binding 0.
constexpr const char* kAppendText = R"(#version 430
layout(local_size_x = 64) in;
layout(binding = 0, offset = 0) uniform atomic_uint appended;
layout(std430, binding = 0) buffer Points { uint points[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i % 4u == 0u) points[atomicCounterIncrement(appended)] = i;
}
)";
// The header lines are valid and the body is not GLSL, so the failure comes from compiling the
// text and not from how it is loaded.
constexpr const char* kBrokenText = "#version 430\nlayout(local_size_x = 1) in;\nvoid main() { nothing here; }\n";

// Wraps one kernel as a JSON object. The program text goes in as hex, so its quotes and line
// breaks need no escaping. The lists are pasted between two commas and must hold at least one
// member, or the JSON would be malformed; a kernel without bindings passes an empty "buffers"
// list.
std::string Kernel(const char* name, const char* text, const std::string& lists) {
  return std::string(R"({"name": ")") + name + R"(", )" + lists + R"(, "program": ")" + HexOf(text) + R"("})";
}

// Two constant buffers: Transform (scale at 0, offset at 4) and Extra
// (bias at 0). "scale" uses only the first, "bias" both.
std::string ScaleSetFields() {
  // Both kernels use the same two buffers. The bind indices 1 and 2 repeat the binding numbers
  // written in the GLSL and have to change together with them.
  const std::string buffers = R"("buffers": [{"name": "Source", "bindIndex": 1}],
      "writables": [{"name": "Target", "bindIndex": 2}])";
  // The order matters to the tests: "scale" is kernel 0 and "bias" is kernel 1, while Transform is
  // bit 0 and Extra bit 1 of the dirty mask. The offsets 0 and 4 follow the std140 layout of two
  // floats in a row.
  return R"({"name": "Scaler", "kernels": [)" +
         Kernel("scale", kScaleText, R"("constantBuffers": [{"name": "Transform", "bindIndex": 0}], )" + buffers) +
         ", " +
         Kernel("bias", kBiasText,
                R"("constantBuffers": [{"name": "Transform", "bindIndex": 0}, {"name": "Extra", "bindIndex": 3}], )" +
                    buffers) +
         R"(], "constantBuffers": [
      {"name": "Transform", "size": 16, "parameters": [{"name": "scale", "offset": 0}, {"name": "offset", "offset": 4}]},
      {"name": "Extra", "size": 16, "parameters": [{"name": "bias", "offset": 0}]}]})";
}

// The values run from -100 to 154 in steps of a half, which floats hold exactly. The period of 509
// is no multiple of four, so the pattern shifts against the vec4 components and a mixed-up
// component or element shows.
std::vector<float> SourceValues() {
  std::vector<float> values(static_cast<size_t>(kElements) * 4);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 509) * 0.5f - 100.0f;
  return values;
}

// Runs the scale kernel over 1,024 elements on the current device and
// checks every element read back.
void ScaleAndCheck(ShaderProgramSet& set) {
  // The expected values can be compared with == because halves times 2.5 plus 0.25 are still exact
  // floats. The first is -100 * 2.5 + 0.25 = -249.75. The last has index 4095, where 4095 % 509 is
  // 23, so its source is -88.5 and its result -221.
  const std::vector<float> source = SourceValues();
  StructuredBuffer input;
  StructuredBuffer output;
  // A stride of 16 bytes is one vec4, the element type of both buffers in the kernel.
  ASSERT_TRUE(input.Create(kElements, 16, 0));
  ASSERT_TRUE(output.Create(kElements, 16, 0));
  input.SetData(source.data(), static_cast<int64_t>(source.size() * sizeof(float)));
  const float scale = 2.5f;
  const float offset = 0.25f;
  set.SetConstantValue(PropertyNameId("scale"), 4, &scale);
  set.SetConstantValue(PropertyNameId("offset"), 4, &offset);
  const int32_t kernel = set.FindKernel(PropertyNameId("scale"));
  ASSERT_EQ(kernel, 0);
  set.SetKernelBuffer(kernel, PropertyNameId("Source"), input.handle);
  set.SetKernelBuffer(kernel, PropertyNameId("Target"), output.handle);
  // One group covers 64 elements, so 1,024 elements take 16 groups. The element count has to
  // remain a multiple of 64, or the division would leave the last ones out.
  set.Dispatch(kernel, kElements / 64, 1, 1);
  std::vector<float> result(source.size(), -1.0f);
  // The return value is the number of bytes read, here 1024 * 16 = 16384.
  EXPECT_EQ(output.GetData(result.data(), static_cast<int64_t>(result.size() * sizeof(float))), kElements * 16);
  size_t wrong = 0;
  // Mismatches are counted and checked once, so a broken kernel gives one message instead of
  // thousands.
  for (size_t i = 0; i < source.size(); ++i) wrong += result[i] != source[i] * scale + offset ? 1 : 0;
  EXPECT_EQ(wrong, 0u) << "first: " << result[0] << " last: " << result.back();
  input.Release();
  output.Release();
}

// Adds compute resources to the device fixture and owns them: what Load and Buffer hand out
// belongs to the fixture, and programs put into programs_ are deleted by it. Tests therefore
// release none of these themselves.
class GlCompute : public GlDeviceTest {
 protected:
  void SetUp() override {
    InstallShaderPropertyServices();
    InitializeShaderPropertyGlobals();
    GlDeviceTest::SetUp();
    // The capabilities are asked only when there is a device. A context without compute programs
    // fails the test instead of skipping it, so the suite cannot pass without having run a kernel.
    if (device != nullptr && GetComputeCapabilities().hasComputePrograms == 0) {
      GTEST_FAIL() << "Mesa's contexts here are 4.3 or later: compute shaders are there";
    }
  }
  // The base TearDown comes last because the sets, programs and buffers are freed through a device
  // that must still exist.
  void TearDown() override {
    sets_.clear();
    for (GpuProgram* program : programs_) delete program;
    for (StructuredBuffer& buffer : buffers_) buffer.Release();
    GlDeviceTest::TearDown();
  }
  // The reference is to the set itself and not to the vector's slot, so it stays valid when later
  // calls make the vector grow.
  ShaderProgramSet& Load(const std::string& fields) {
    sets_.push_back(LoadProgramSet(fields));
    EXPECT_NE(sets_.back(), nullptr);
    return *sets_.back();
  }
  // Kind 0 is the plain structured buffer; the append and draw argument kinds are passed by name
  // where they are needed.
  StructuredBuffer& Buffer(int32_t count, int32_t stride, int32_t kind = 0) {
    buffers_.emplace_back();
    EXPECT_TRUE(buffers_.back().Create(count, stride, kind));
    return buffers_.back();
  }
  std::vector<ProgramSetPtr> sets_;
  // Plain pointers that the fixture owns; a test that creates a program adds it here to have it
  // deleted.
  std::vector<GpuProgram*> programs_;
  // A deque: the references Buffer hands out stay valid.
  std::deque<StructuredBuffer> buffers_;
};

TEST_F(GlCompute, AKernelScalesAndOffsetsEveryElementExactly) {
  ShaderProgramSet& set = Load(ScaleSetFields());
  ASSERT_EQ(set.GetKernelCount(), 2);
  ScaleAndCheck(set);
  // An invalid call leaves an error flag in the context without failing by itself, so the flag is
  // read at the end to catch one.
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// What a dispatch uploads shows the dirty bits: a kernel that does not use
// Extra leaves its bit set and uploads only Transform; the kernel that
// uses it uploads Extra once and clears the bit.
TEST_F(GlCompute, AConstantBufferIsUploadedOnlyByTheFirstKernelThatUsesItAfterAChange) {
  ShaderProgramSet& set = Load(ScaleSetFields());
  StructuredBuffer& input = Buffer(64, 16);
  StructuredBuffer& output = Buffer(64, 16);
  const std::vector<float> ones(64 * 4, 1.0f);
  input.SetData(ones.data(), static_cast<int64_t>(ones.size() * sizeof(float)));
  // Bindings belong to a kernel and not to the set, so both kernels need theirs before either is
  // dispatched.
  for (int32_t k = 0; k < 2; ++k) {
    set.SetKernelBuffer(k, PropertyNameId("Source"), input.handle);
    set.SetKernelBuffer(k, PropertyNameId("Target"), output.handle);
  }
  const float scale = 3.0f;
  const float offset = 1.0f;
  const float bias = 10.0f;
  set.SetConstantValue(PropertyNameId("scale"), 4, &scale);
  set.SetConstantValue(PropertyNameId("offset"), 4, &offset);
  set.SetConstantValue(PropertyNameId("bias"), 4, &bias);
  // Setting a value marks its buffer: bit 0 for Transform and bit 1 for Extra give 3.
  EXPECT_EQ(set.GetDirtyMask(), 3u);

  // The reset comes after SetData, so that filling the input buffer is not counted among the
  // uploads of the dispatch.
  gl::ResetCallCounts();
  set.Dispatch(0, 1, 1, 1);
  EXPECT_EQ(gl::CallCount(gl::kBufferSubData), 1u) << "Transform only";
  EXPECT_EQ(set.GetDirtyMask(), 2u) << "Extra is still to be uploaded";
  std::vector<float> read(4, 0.0f);
  output.GetData(read.data(), 16);
  // 1 * 3 + 1 = 4, which shows that the uploaded scale and offset reached the kernel.
  EXPECT_EQ(read[0], 4.0f);

  gl::ResetCallCounts();
  // Transform was uploaded by the dispatch before and is clean, although this kernel reads it too.
  // Only Extra is left to send.
  set.Dispatch(1, 1, 1, 1);
  EXPECT_EQ(gl::CallCount(gl::kBufferSubData), 1u) << "Extra only";
  EXPECT_EQ(set.GetDirtyMask(), 0u);
  output.GetData(read.data(), 16);
  // 1 * 3 + 1 + 10 = 14, so this kernel sees both the earlier Transform and the new Extra.
  EXPECT_EQ(read[0], 14.0f);

  // Both kernels run again with no value set in between. The uploads stay at zero while each
  // dispatch still reaches the context.
  gl::ResetCallCounts();
  set.Dispatch(1, 1, 1, 1);
  set.Dispatch(0, 1, 1, 1);
  EXPECT_EQ(gl::CallCount(gl::kBufferSubData), 0u) << "nothing changed";
  EXPECT_EQ(gl::CallCount(gl::kDispatchCompute), 2u);
  EXPECT_EQ(gl::CallCount(gl::kMemoryBarrier), 2u) << "a barrier after each dispatch";
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlCompute, AKernelFillsARenderTextureThroughAnImageUnit) {
  constexpr int32_t kWidth = 64;
  constexpr int32_t kHeight = 32;
  ShaderProgramSet& set = Load(R"({"name": "Filler", "kernels": [)" +
                               Kernel("fill", kFillText, R"("writables": [{"name": "Picture", "bindIndex": 2}])") +
                               "]}");
  int32_t pictureId = 0;
  // The texture is made by hand as a colour target, first its id and then its surface, so that the
  // same storage can be written by the kernel and later bound for reading.
  device->CreateTextureId(&pictureId);
  TargetSurfaceHandle picture = nullptr;
  ASSERT_NE(device->CreateColorTargetSurface(&picture, pictureId, kWidth, kHeight, 1, 0, 2, 0), nullptr);
  // As a render texture does once its surfaces are made.
  device->ApplySamplerSettings(pictureId, 2, 0, 1, 1, false, nullptr);
  set.SetKernelTexture(0, PropertyNameId("Picture"), pictureId);
  // The writable list serves both buffers and images. This bit in the bind entry marks it as a
  // texture, so the dispatch can tell which kind to bind.
  EXPECT_NE(set.GetBindings(0)->writableBind[0] & kWritableTextureBit, 0);
  // Groups are 8 x 8 pixels, so 64 x 32 pixels need 8 x 4 groups.
  set.Dispatch(0, kWidth / 8, kHeight / 8, 1);
  // The picture is bound as a render target for the read-back, and this depth surface of the same
  // size goes with it.
  TargetSurfaceHandle pictureDepth = nullptr;
  ASSERT_NE(device->CreateDepthTargetSurface(&pictureDepth, 0, kWidth, kHeight, 2, 0), nullptr);
  device->BindTargetSurfacesSimple(1, &picture, pictureDepth, 0);
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth * kHeight * 4), 0);
  ASSERT_TRUE(device->ReadPixelsRgba(0, 0, kWidth, kHeight, pixels.data()));
  size_t wrong = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint8_t* p = &pixels[static_cast<size_t>((y * kWidth + x) * 4)];
      // The largest values are 4 * 63 = 252 and 8 * 31 = 248. They fit a byte, and a byte divided
      // by 255 comes back unchanged from an 8-bit texture, so no tolerance is needed. A larger
      // picture would run past 255.
      const bool right = p[0] == 4 * x && p[1] == 8 * y && p[2] == 128 && p[3] == 255;
      wrong += right ? 0 : 1;
    }
  }
  EXPECT_EQ(wrong, 0u) << "first pixel " << int(pixels[0]) << " " << int(pixels[1]) << " " << int(pixels[2]) << " "
                       << int(pixels[3]) << ", pixel (1, 1) " << int(pixels[4 * (kWidth + 1)]) << " "
                       << int(pixels[4 * (kWidth + 1) + 1]);
  // The fixture's target is bound again before the picture's surfaces are destroyed, so that
  // nothing still bound is taken away.
  device->BindTargetSurfacesSimple(1, &color, depth, 0);
  device->DestroyTargetSurface(&picture);
  device->DestroyTargetSurface(&pictureDepth);
  device->ReleaseTexture(pictureId);
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Points along row 32, vertex i at column 2 i (the procedural draw's
// program of the structured-buffer tests).
constexpr const char* kPointsProgram =
    "!!GLSL"
    "#extension GL_EXT_gpu_shader4 : require\n"
    "#ifdef VERTEX\n"
    "void main() {\n"
    "  float x = (float(gl_VertexID * 2) + 0.5) / 32.0 - 1.0;\n"
    "  gl_Position = vec4(x, 0.5 / 32.0, 0.0, 1.0);\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "void main() { gl_FragColor = vec4(1.0); }\n"
    "#endif\n";

TEST_F(GlCompute, AnAppendBuffersCounterDrivesAnIndirectDraw) {
  ShaderProgramSet& set = Load(R"({"name": "Appender", "kernels": [)" +
                               Kernel("append", kAppendText, R"("writables": [{"name": "Points", "bindIndex": 0}])") +
                               "]}");
  // There is room for all 64 threads, although only 16 of them append.
  StructuredBuffer& points = Buffer(64, 4, kStructuredBufferAppend);
  StructuredBuffer& arguments = Buffer(4, 4, kStructuredBufferDrawArguments);
  // The layout of an indirect draw: vertex count, instance count, first vertex and base instance.
  // The vertex count starts at 0 and is filled in by the copy below, so without that copy nothing
  // would be drawn.
  const uint32_t initial[4] = {0, 1, 0, 0};
  arguments.SetData(initial, sizeof(initial));
  set.SetKernelBuffer(0, PropertyNameId("Points"), points.handle);
  set.Dispatch(0, 1, 1, 1);
  // Writes the append counter into the arguments at byte 0, the place of the vertex count. Indices
  // 0, 4, 8 up to 60 were appended, so it is 16.
  ASSERT_TRUE(CopyStructuredBufferCount(&points, &arguments, 0));
  uint32_t counts[4] = {};
  arguments.GetData(counts, sizeof(counts));
  EXPECT_EQ(counts[0], 16u) << "every fourth of 64 threads";

  GpuProgram* program = device->CreateGpuProgram(nullptr, LabeledString(kPointsProgram), nullptr);
  programs_.push_back(program);
  ASSERT_TRUE(program->IsUsable());
  device->PrepareGpuProgramLayout(program, 0);
  // The 16 spare bytes keep the block from being empty even if the layout has no values, so that
  // data() points at real memory.
  std::vector<uint8_t> block(static_cast<size_t>(program->GetParamLayout(0)->GetValueBlockSize()) + 16, 0);
  GpuProgram* stages[kProgramStageCount] = {nullptr, program, nullptr, nullptr, nullptr, nullptr};
  void* values[kProgramStageCount] = {nullptr, block.data(), nullptr, nullptr, nullptr, nullptr};
  const float black[4] = {0, 0, 0, 0};
  ClearTo(black);
  device->SetResolvedGpuPrograms(stages, values);
  // The vertex count comes from the argument buffer on the GPU. The program never reads the points
  // themselves, so the number of lit pixels depends on the counter alone.
  device->DrawWithoutVertexDataIndirect(5, arguments.handle, 0);
  // The device is given empty stages again, because the values block is a local that ends with the
  // test.
  GpuProgram* none[kProgramStageCount] = {};
  void* noValues[kProgramStageCount] = {};
  device->SetResolvedGpuPrograms(none, noValues);
  int32_t lit = 0;
  // The whole target is counted, so a point that landed anywhere unexpected is noticed as well.
  for (int32_t y = 0; y < kSize; ++y) {
    for (int32_t x = 0; x < kSize; ++x) lit += ReadPixel(x, y)[0] > 128 ? 1 : 0;
  }
  EXPECT_EQ(lit, 16);
  // Vertex 15 is the last one and lies at column 2 * 15 = 30; a vertex 16 would light column 32.
  EXPECT_TRUE(NearColor(ReadPixel(30, 32), {255, 255, 255, 255})) << "the sixteenth point";
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 0, 0, 0})) << "no seventeenth";
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

struct GroupCase {
  const char* name;
  // The value 999 is a marker in these fields and means one more than the axis's limit, which is
  // known only once the device is running.
  int32_t x, y, z;
};

class GlComputeGroups : public GlCompute, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(GlComputeGroups, AreRefusedWithOneReportAndNeverReachTheContext) {
  ShaderProgramSet& set = Load(ScaleSetFields());
  StructuredBuffer& input = Buffer(64, 16);
  StructuredBuffer& output = Buffer(64, 16);
  set.SetKernelBuffer(0, PropertyNameId("Source"), input.handle);
  set.SetKernelBuffer(0, PropertyNameId("Target"), output.handle);
  // With an offset of 7 a kernel that ran by mistake would not leave the 0 that is expected in the
  // output at the end.
  const float offset = 7.0f;
  set.SetConstantValue(PropertyNameId("offset"), 4, &offset);
  const GroupCase& c = GetParam();
  const int32_t* limits = GetComputeCapabilities().maxGroups;
  // The limit differs for each axis, so the marker is resolved with the axis it stands in; other
  // values pass through unchanged.
  const auto resolve = [&](int32_t value, int32_t axis) { return value == 999 ? limits[axis] + 1 : value; };
  // The capture begins after the set is loaded and bound, so the single report expected below can
  // only come from the dispatch.
  testing::ReportCapture reports;
  gl::ResetCallCounts();
  set.Dispatch(0, resolve(c.x, 0), resolve(c.y, 1), resolve(c.z, 2));
  EXPECT_EQ(reports.CountContaining("thread groups was not run"), 1u);
  // The total is checked besides the text, so that a second report with other words would fail the
  // test too.
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(gl::CallCount(gl::kDispatchCompute), 0u);
  float first[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  output.GetData(first, 16);
  EXPECT_EQ(first[0], 0.0f) << "nothing written";
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The counts are signed, so negative ones have to be refused before they could turn into huge
// unsigned numbers. In the last case 65535 * 65535 is 4,294,836,225, which a signed 32-bit product
// cannot hold; the check has to count the groups in a wider type.
INSTANTIATE_TEST_SUITE_P(Counts, GlComputeGroups,
                         ::testing::Values(GroupCase{"ZeroX", 0, 1, 1}, GroupCase{"ZeroZ", 1, 1, 0},
                                           GroupCase{"NegativeY", 1, -4, 1},
                                           GroupCase{"MostNegativeX", INT32_MIN, 1, 1},
                                           GroupCase{"AboveTheLimitX", 999, 1, 1},
                                           GroupCase{"AboveTheLimitY", 1, 999, 1},
                                           GroupCase{"AboveTheLimitZ", 1, 1, 999},
                                           // Every axis within its limit, but billions of groups:
                                           // over the budget of one dispatch.
                                           GroupCase{"MoreGroupsThanOneDispatchMayRun", 65535, 65535, 1}),
                         [](const ::testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

TEST_F(GlCompute, AKernelWhoseTextDoesNotCompileHasNoProgramAndEachDispatchReports) {
  // The capture must exist before Load, since compiling the broken text is reported while the set
  // is loaded.
  testing::ReportCapture reports;
  ShaderProgramSet& set = Load(R"({"name": "Broken", "kernels": [)" + Kernel("broken", kBrokenText, R"("buffers": [])") +
                               ", " + Kernel("scale", kScaleText, R"("buffers": [])") + "]}");
  EXPECT_EQ(reports.CountContaining("Compute program: "), 1u);
  EXPECT_EQ(set.GetBindings(0)->program, nullptr);
  EXPECT_NE(set.GetBindings(1)->program, nullptr) << "the other kernel is made";
  // Drops the compile report, so that what is counted next belongs to the two dispatches.
  reports.Clear();
  gl::ResetCallCounts();
  set.Dispatch(0, 1, 1, 1);
  set.Dispatch(0, 1, 1, 1);
  // Each dispatch reports again and not just the first, so a caller that goes on using the kernel
  // keeps being told.
  EXPECT_EQ(reports.CountContaining("kernel 'broken' has no device program"), 2u);
  EXPECT_EQ(gl::CallCount(gl::kDispatchCompute), 0u);
}

TEST_F(GlCompute, BindIndicesPastTheContextsLimitsAreRefusedWithOneReportPerDispatch) {
  GLint storageBindings = 0;
  gl::GetIntegerv(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &storageBindings);
  // Valid indices run from 0 to the limit minus one, so the limit itself is the first bad one. The
  // strict comparison also leaves room for the limit plus one, which the second buffer uses.
  ASSERT_LT(storageBindings, kMaxComputeBindIndex) << "the case needs an index the asset allows";
  const std::string lists = R"("buffers": [{"name": "Source", "bindIndex": )" + std::to_string(storageBindings) +
                            R"(}, {"name": "Other", "bindIndex": )" + std::to_string(storageBindings + 1) + "}]";
  ShaderProgramSet& set = Load(R"({"name": "Wide", "kernels": [)" + Kernel("scale", kScaleText, lists) + "]}");
  testing::ReportCapture reports;
  set.Dispatch(0, 1, 1, 1);
  // Two bindings are out of range, but the dispatch reports only once.
  EXPECT_EQ(reports.CountContaining("A compute binding was refused: buffer at index"), 1u);
  // A bad index handed to the context would have set an error, so a clear flag shows that it was
  // held back.
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// ---- Through the command queue ----

// The OpenGL device behind the queue, with or without its render thread.
class QueuedDeviceCompute : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    InstallShaderPropertyServices();
    InitializeShaderPropertyGlobals();
    // Kept before the installation replaces it, so that TearDown can put back whatever service was
    // there.
    savedContextService_ = GetGlWindowContextService();
    InstallOpenGLDeviceServices();
    RenderDevice* real = CreateOpenGLRenderDevice();
    ASSERT_NE(real, nullptr);
    // From here on the tests reach the real device only through the wrapper, and TearDown destroys
    // the wrapper alone. The test parameter decides whether it has a render thread.
    device_ = WrapInQueuedRenderDevice(real, GetParam());
    ASSERT_NE(device_, nullptr);
    SetRenderDevice(device_);
  }
  // The front end lets go of the device before it is destroyed, so nobody can reach it half gone.
  // The threading mode and the context service are put back only afterwards, when the device no
  // longer needs them.
  void TearDown() override {
    if (device_ != nullptr) {
      SetRenderDevice(nullptr);
      device_->Destroy(true);
    }
    SetRenderThreadingMode(kThreadingDirect);
    SetGlWindowContextService(savedContextService_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  RenderDevice* device_ = nullptr;
  const GlWindowContextService* savedContextService_ = nullptr;
};

// The check is the same as in the direct test, because buffers and dispatches go to whichever
// device is current. Its GetData has to wait for the queued dispatch, or it would compare memory
// the kernel has not yet written.
TEST_P(QueuedDeviceCompute, AKernelsResultsAreReadBackAfterTheRenderThreadRanIt) {
  ProgramSetPtr set = LoadProgramSet(ScaleSetFields());
  ASSERT_NE(set, nullptr);
  ScaleAndCheck(*set);
  set.reset();
}

TEST_P(QueuedDeviceCompute, AKernelThatDidNotCompileReportsOnEveryDispatch) {
  // Placed before the load, as the compile report may come from the render thread at any moment
  // from then on.
  testing::ReportCapture reports;
  ProgramSetPtr set =
      LoadProgramSet(R"({"name": "Broken", "kernels": [)" + Kernel("broken", kBrokenText, R"("buffers": [])") + "]}");
  ASSERT_NE(set, nullptr);
  // This buffer is bound to no kernel; it exists only so that there is something to read back.
  StructuredBuffer output;
  ASSERT_TRUE(output.Create(4, 4, 0));
  set->Dispatch(0, 1, 1, 1);
  set->Dispatch(0, 1, 1, 1);
  // A read-back waits until the render thread ran everything before it.
  uint32_t word = 0;
  output.GetData(&word, 4);
  output.Release();
  EXPECT_EQ(reports.CountContaining("Compute program: "), 1u);
  // The refusal is worded differently depending on where it is noticed, so both wordings are added
  // up. Together they must give one report for each of the two dispatches.
  EXPECT_EQ(reports.CountContaining("no device program") + reports.CountContaining("without a compiled program"), 2u);
  set.reset();
}

// Both modes run the same tests, so a failure in only one of them points to the render thread or
// to the serial path.
INSTANTIATE_TEST_SUITE_P(Queue, QueuedDeviceCompute, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("RenderThread") : std::string("Serial");
                         });

}  // namespace
}  // namespace orrery::gl_compute_test
