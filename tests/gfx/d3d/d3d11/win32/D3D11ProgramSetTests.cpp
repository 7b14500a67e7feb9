// A compute program set (ShaderProgramSet) on the Direct3D 11 device, made
// the way content makes one: its description built by the content tool's
// object model into an object-store file and read back, its kernel's
// program bytes a compute shader container (the doubling kernel the
// compute tests write token by token). Dispatched through the set, on the
// device itself and behind the command queue with its render thread, it
// leaves what a plain loop computes, as the same set with a GLSL kernel
// does on the desktop OpenGL device.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "content/ProgramSetTestFiles.h"
#include "core/log/Log.h"
#include "gfx/d3d/d3d11/ComputeKernels.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/compute/StructuredBuffer.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/ShaderPropertyServices.h"

namespace orrery::gfx_test::d3d11_program_set_tests {
namespace {

std::vector<std::string> gReports;
void RecordReport(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
  gReports.push_back(text.CStr());
}

constexpr int32_t kElements = 256;

std::string HexOfBytes(const std::vector<uint8_t>& bytes) {
  return test::HexOf(std::string(bytes.begin(), bytes.end()));
}

// One kernel "double" (u0[i] = u0[i] * 2 + addend) with its constant
// buffer Addend at b0 and its buffer Numbers at u0.
std::string DoublingSetFields(const std::vector<uint8_t>& program) {
  return R"({"name": "Doubler", "kernels": [{"name": "double",
      "constantBuffers": [{"name": "Addend", "bindIndex": 0}], "writables": [{"name": "Numbers", "bindIndex": 0}],
      "program": ")" +
         HexOfBytes(program) + R"("}],
      "constantBuffers": [{"name": "Addend", "size": 16, "parameters": [{"name": "addend", "offset": 0}]}]})";
}

struct RouteCase {
  const char* name;
  int32_t queueFlags;  // -1 the device itself
};

class D3D11ProgramSet : public ::testing::TestWithParam<RouteCase> {
 protected:
  void SetUp() override {
    InstallShaderPropertyServices();
    InitializeShaderPropertyGlobals();
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    RegisterD3D11RenderDevice();
    if (GetParam().queueFlags < 0) {
      front_ = CreateD3D11RenderDevice(false);
    } else {
      RegisterQueuedRenderDevice();
      front_ = CreateQueuedRenderDevice(kRendererD3D11, GetParam().queueFlags);
      SetQueuedRenderDeviceCreator(nullptr);
    }
    ASSERT_NE(front_, nullptr);
    previous_ = GetRenderDevice();
    SetRenderDevice(front_);
    gReports.clear();
    SetReportListenerHook(&RecordReport);
  }
  void TearDown() override {
    SetReportListenerHook(nullptr);
    set_.reset();
    SetRenderDevice(previous_);
    if (front_ != nullptr) front_->Destroy(true);
    SetRenderThreadingMode(0);
    GetGraphicsCapabilities().Construct();
    GetComputeCapabilities() = ComputeCapabilities();
  }
  RenderDevice* front_ = nullptr;
  RenderDevice* previous_ = nullptr;
  test::ProgramSetPtr set_;
};

TEST_P(D3D11ProgramSet, AKernelOfAComputeContainerDispatchesThroughTheSetAsOnOpenGL) {
  ASSERT_EQ(GetComputeCapabilities().hasComputePrograms, 1) << "Wine's 11_0 device runs compute programs";
  set_ = test::LoadProgramSet(DoublingSetFields(test::DoublingKernel()));
  ASSERT_NE(set_, nullptr);
  const int32_t kernel = set_->FindKernel(PropertyNameId("double"));
  ASSERT_EQ(kernel, 0);
  StructuredBuffer numbers;
  ASSERT_TRUE(numbers.Create(kElements, 4, 0));
  std::vector<uint32_t> input(kElements);
  for (int32_t i = 0; i < kElements; ++i) input[static_cast<size_t>(i)] = static_cast<uint32_t>(i * 7 + 3);
  EXPECT_EQ(numbers.SetData(input.data(), kElements * 4), kElements * 4);
  const uint32_t addend = 11;
  set_->SetConstantValue(PropertyNameId("addend"), 4, &addend);
  set_->SetKernelBuffer(kernel, PropertyNameId("Numbers"), numbers.handle);
  set_->Dispatch(kernel, kElements / static_cast<int32_t>(test::kKernelGroupSize), 1, 1);
  // A new addend reaches the kernel on the next dispatch.
  const uint32_t second = 5;
  set_->SetConstantValue(PropertyNameId("addend"), 4, &second);
  set_->Dispatch(kernel, kElements / static_cast<int32_t>(test::kKernelGroupSize), 1, 1);
  std::vector<uint32_t> result(kElements, 0);
  EXPECT_EQ(numbers.GetData(result.data(), kElements * 4), kElements * 4);
  std::vector<uint32_t> expected = input;
  for (uint32_t& value : expected) value = test::DoublingKernelResult(test::DoublingKernelResult(value, addend), second);
  EXPECT_EQ(result, expected);
  numbers.Release();
  EXPECT_TRUE(gReports.empty()) << gReports.front();
}

// Bytes Direct3D refuses leave the kernel without a program, and each
// dispatch of it is reported and not run, as on OpenGL.
TEST_P(D3D11ProgramSet, AKernelWhoseBytesAreNoContainerHasNoProgramAndEachDispatchReports) {
  std::vector<uint8_t> broken = test::DoublingKernel();
  broken.resize(broken.size() / 2);
  set_ = test::LoadProgramSet(DoublingSetFields(broken));
  ASSERT_NE(set_, nullptr);
  StructuredBuffer numbers;
  ASSERT_TRUE(numbers.Create(kElements, 4, 0));
  std::vector<uint32_t> input(kElements, 9);
  numbers.SetData(input.data(), kElements * 4);
  set_->SetKernelBuffer(0, PropertyNameId("Numbers"), numbers.handle);
  gReports.clear();
  set_->Dispatch(0, 1, 1, 1);
  set_->Dispatch(0, 1, 1, 1);
  front_->FlushAndWait();
  EXPECT_EQ(gReports.size(), 2u);
  std::vector<uint32_t> result(kElements, 0);
  numbers.GetData(result.data(), kElements * 4);
  EXPECT_EQ(result, input) << "nothing ran";
  numbers.Release();
}

INSTANTIATE_TEST_SUITE_P(Routes, D3D11ProgramSet,
                         ::testing::Values(RouteCase{"Direct", -1}, RouteCase{"OnTheRenderThread", kCreateRenderThread}),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_program_set_tests
