// A camera rendered into a cube texture held in memory and a renderer drawn
// at once, from C# (tests/script/managed/CameraPictureBindingTests.cs), on
// the null device: each refused render is false with one report naming what
// was wrong (none where the device simply has no cube maps) and leaves the
// faces' pixels; drawing at once needs a selected pass and a slot the
// renderer has.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "gfx/gl/null/NullRenderDevice.h"
#include "render/camera/CubeImageServices.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/ScriptObjectBinding.h"
#include "bindings/RenderNowHelpers.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::camera_picture_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

class CameraPictureBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    previous_ = GetRenderDevice();
    SetRenderDevice(&device_);
  }
  void TearDown() override { SetRenderDevice(previous_); }

  static std::string Check(const char* name, std::vector<void*> arguments = {}) {
    return TextOf(CallTestStatic("CameraPictureBindingTests", name, std::move(arguments)));
  }
  static size_t Reports() { return ScriptTestRuntime::Reports().size(); }

  NullRenderDevice device_;
  RenderDevice* previous_ = nullptr;
};

struct RefusedCase {
  const char* kind;
  const char* report;  // null: refused without a report
};

class RefusedCubePicture : public CameraPictureBinding, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCubePicture, IsFalseLeavesTheFacesAndReportsWhatWasWrong) {
  const RefusedCase& refused = GetParam();
  EXPECT_EQ(Check("CubeImageRefused", {NewScriptStringFromUtf8(refused.kind)}), "ok");
  if (refused.report == nullptr) {
    EXPECT_EQ(Reports(), 0u);
  } else {
    EXPECT_EQ(Reports(), 1u);
    EXPECT_EQ(ScriptTestRuntime::ReportsContaining(refused.report).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedCubePicture,
                         ::testing::Values(RefusedCase{"no texture", kCubeImageMissingText},
                                           RefusedCase{"RGBA pixels", "(the texture's format is 4)"},
                                           RefusedCase{"pixels given away", kCubeImageUnwritableText},
                                           RefusedCase{"camera beside the picture", kCubeImageCameraText},
                                           RefusedCase{"a device without cube maps", nullptr}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           std::string name;
                           for (const char* c = info.param.kind; *c != 0; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

TEST_F(CameraPictureBinding, ARendererDrawnAtOnceNeedsASelectedPassAndOneOfItsSlots) {
  EXPECT_EQ(Check("RenderNow"), "ok");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kRenderNowWithoutPassText).size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("'Drawn now' has no material slot -1 to draw (it has 2)").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("'Drawn now' has no material slot 2 to draw (it has 2)").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("has no material slot 2147483647").size(), 1u);
  EXPECT_EQ(Reports(), 4u);
}

}  // namespace
}  // namespace orrery::camera_picture_binding_runtime_tests
