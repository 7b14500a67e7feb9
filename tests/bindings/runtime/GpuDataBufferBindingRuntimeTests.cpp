// GPU data buffers from C# (tests/script/managed/GpuDataBufferBindingTests.cs)
// on the null device, which keeps the buffers' bytes, their random-write
// bindings and the counts of the last indirect draw: data moves in whole
// elements, every misuse raises or is reported once, and what scripts bind
// reaches the device and the global values.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/ScriptObjectBinding.h"
#include "bindings/GpuDataBuffersHelpers.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery::gpu_data_buffer_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

// Each C# check runs against its own null device. gtest builds a new fixture per test, so the kept
// buffers, write slots and draw count start afresh. SetUp swaps in the device and three
// capabilities and TearDown puts the old ones back, so a test may change one of those capabilities
// without restoring it. Check returns the C# method's text, which must be "ok"; the test then
// looks at the device, the global values and the reports from C++.
class GpuDataBufferBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    // The report list is shared through the static runtime, so without this the exact counts would
    // include reports of earlier tests.
    ScriptTestRuntime::ClearReports();
    // The global values exist from the engine's start.
    InitializeShaderPropertyGlobals();
    // Kept for TearDown: device_ dies with the fixture, so the global device must not be left
    // pointing at it.
    previous_ = GetRenderDevice();
    SetRenderDevice(&device_);
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    saved_[0] = caps.maxShaderWriteTargets;
    saved_[1] = caps.hasInstancing;
    saved_[2] = caps.hasIndirectDraw;
    // With two targets the valid random-write indices are 0 and 1. The reported cases depend on
    // this number: their texts say "offers 2" and refuse index 2.
    caps.maxShaderWriteTargets = 2;
    caps.hasInstancing = 1;
    caps.hasIndirectDraw = 1;
  }
  void TearDown() override {
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    caps.maxShaderWriteTargets = saved_[0];
    caps.hasInstancing = static_cast<uint8_t>(saved_[1]);
    caps.hasIndirectDraw = static_cast<uint8_t>(saved_[2]);
    SetRenderDevice(previous_);
  }
  static std::string Check(const char* name, std::vector<void*> arguments = {}) {
    return TextOf(CallTestStatic("GpuDataBufferBindingTests", name, std::move(arguments)));
  }
  static size_t Reports() { return ScriptTestRuntime::Reports().size(); }
  // Used as the failure message. Calling front() on an empty list is undefined, so no reports
  // gives an empty text.
  static std::string FirstReport() {
    return Reports() > 0 ? ScriptTestRuntime::Reports().front().text : std::string();
  }

  NullRenderDevice device_;
  RenderDevice* previous_ = nullptr;
  // In order: write target limit, instancing flag, indirect draw flag. TearDown reads the same
  // positions and narrows the two flags back to bytes.
  int32_t saved_[3] = {};
};

// gtest accepts letters, digits and underscores in a parameter name, so everything but letters and
// digits is dropped: "product past 32 bits" becomes "productpast32bits". Two kinds that differ
// just in spaces or punctuation would collide.
std::string CaseName(const char* text) {
  std::string name;
  for (const char* c = text; *c != 0; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

TEST_F(GpuDataBufferBinding, DataMovesInWholeElementsCutToTheBuffer) {
  EXPECT_EQ(Check("DataMovesInWholeElements"), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
  EXPECT_EQ(device_.GetKeptBufferCount(), 0u) << "every buffer released";
}

class RaisingGpuDataBuffer : public GpuDataBufferBinding, public ::testing::WithParamInterface<const char*> {};

// The kind picks the case on the C# side. A raised exception must not also be reported, hence zero
// reports.
TEST_P(RaisingGpuDataBuffer, RaisesAndMakesNothing) {
  EXPECT_EQ(Check("Raising", {NewScriptStringFromUtf8(GetParam())}), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
  // One kept buffer is allowed for, a second is not.
  EXPECT_LE(device_.GetKeptBufferCount(), 1u);
  EXPECT_EQ(device_.GetIndirectDrawCount(), 0);
  EXPECT_EQ(device_.GetShaderWriteBuffer(0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RaisingGpuDataBuffer,
                         ::testing::Values("zero count", "negative count", "zero stride", "stride past the limit",
                                           "product past the limit", "product past 32 bits", "unknown kind",
                                           "released buffer", "null random-write buffer", "topology"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return CaseName(info.param); });

struct ReportedCase {
  const char* kind;
  const char* report;
};

class ReportedGpuDataBuffer : public GpuDataBufferBinding, public ::testing::WithParamInterface<ReportedCase> {};

// The total and the matching count are both 1, so the expected text is the sole report. Both write
// slots are checked because the device offers two.
TEST_P(ReportedGpuDataBuffer, IsReportedOnceAndChangesNothing) {
  EXPECT_EQ(Check("Reported", {NewScriptStringFromUtf8(GetParam().kind)}), "ok");
  EXPECT_EQ(Reports(), 1u) << FirstReport();
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(GetParam().report).size(), 1u) << FirstReport();
  EXPECT_EQ(device_.GetIndirectDrawCount(), 0);
  EXPECT_EQ(device_.GetShaderWriteBuffer(0), 0u);
  EXPECT_EQ(device_.GetShaderWriteBuffer(1), 0u);
}

// The draw arguments are four 32-bit counts, 16 bytes. Offset 20 lies on a 4-byte boundary but
// ends at 20 + 16 = 36, past the 32 bytes; offset 2 is off the boundary; -4 is a multiple of 4 but
// starts before the buffer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportedGpuDataBuffer,
    ::testing::Values(
        ReportedCase{"random-write index past the device's", "offers 2 random-write targets, so index 2 cannot be set"},
        ReportedCase{"negative random-write index", "offers 2 random-write targets, so index -1 cannot be set"},
        ReportedCase{"draw arguments past the end", "at byte offset 20 do not lie on a 4-byte boundary inside the buffer of 32 bytes"},
        ReportedCase{"draw arguments off the boundary", "at byte offset 2 do not lie"},
        ReportedCase{"negative draw arguments offset", "at byte offset -4 do not lie"},
        ReportedCase{"no argument buffer", "Indirect drawing needs an argument buffer"},
        ReportedCase{"counter past the end", "the counter (4 bytes) at byte offset 32 does not lie"}),
    [](const ::testing::TestParamInfo<ReportedCase>& info) { return CaseName(info.param.kind); });

TEST_F(GpuDataBufferBinding, BoundBuffersReachTheDeviceAndTheGlobalValues) {
  EXPECT_EQ(Check("Bound"), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
  // The script bound slot 1; slot 0 must stay empty, which shows that the index is passed through
  // unchanged.
  const StructuredBufferHandle writable = device_.GetShaderWriteBuffer(1);
  ASSERT_NE(writable, 0u);
  ASSERT_NE(device_.FindKeptBuffer(writable), nullptr);
  EXPECT_EQ(device_.FindKeptBuffer(writable)->stride, 16);
  EXPECT_EQ(device_.GetShaderWriteBuffer(0), 0u);

  const int32_t global = GetGlobalPropertySheet()->GetBuffer(MakePropertyNameId("ParticleColors"));
  ASSERT_NE(global, 0);
  ASSERT_NE(device_.FindKeptBuffer(static_cast<StructuredBufferHandle>(global)), nullptr);
  EXPECT_EQ(device_.FindKeptBuffer(static_cast<StructuredBufferHandle>(global))->count, 5);

  ASSERT_EQ(device_.GetIndirectDrawCount(), 1);
  const NullRenderDevice::IndirectDraw& draw = device_.GetLastIndirectDraw();
  EXPECT_EQ(draw.topology, 5);
  EXPECT_EQ(draw.byteOffset, 16);
  EXPECT_NE(draw.buffer, 0u);
  // The four counts the device read at byte offset 16 of the argument buffer, not at its start.
  EXPECT_EQ(std::vector<uint32_t>(draw.counts, draw.counts + 4), (std::vector<uint32_t>{6, 2, 0, 0}));
  // The global sheet outlives this test while device_ does not, so the handle is cleared before it
  // can refer to a buffer of a device that is gone.
  GetGlobalPropertySheet()->SetBuffer(MakePropertyNameId("ParticleColors"), 0);
}

TEST_F(GpuDataBufferBinding, MaterialBuffersAreSetAndCountersCopiedOnlyFromCounterKinds) {
  EXPECT_EQ(Check("MaterialsAndCounters"), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
  // A buffer set on a material must not leak into the global value of the same name.
  EXPECT_EQ(GetGlobalPropertySheet()->GetBuffer(MakePropertyNameId("Colors")), 0);
}

TEST_F(GpuDataBufferBinding, IndirectDrawsWaitForADeviceThatDrawsThem) {
  // Set after SetUp turned it on; TearDown restores the value from before the test.
  GetGraphicsCapabilities().hasIndirectDraw = 0;
  // The same C# method as in the test above still answers "ok", so the refused draw raises nothing
  // in the script. The buffers it binds are still set, which is why the global is cleared at the
  // end.
  EXPECT_EQ(Check("Bound"), "ok");
  EXPECT_EQ(device_.GetIndirectDrawCount(), 0);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("Indirect drawing needs a device with instancing and indirect draws").size(), 1u);
  EXPECT_EQ(Reports(), 1u) << FirstReport();
  GetGlobalPropertySheet()->SetBuffer(MakePropertyNameId("ParticleColors"), 0);
}

}  // namespace
}  // namespace orrery::gpu_data_buffer_binding_runtime_tests
