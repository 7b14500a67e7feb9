// Screen-texture drawing and random-write targets from C# (tests/script/
// managed/ScreenDrawingBindingTests.cs) on a device that records the
// random-write bindings: drawing raises nothing and reports only misuse;
// a target reaches the device only at an index the device offers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "render/device/RecordingRenderDevice.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "texture/RenderTargetTexture.h"

namespace orrery::screen_drawing_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

// Runs C# checks of screen drawing and random-write targets against a device that keeps a list of
// the bindings it receives. A script call passes through the bindings to the current render
// device, and the test then compares the recorded binds and clears, and the collected reports,
// with what the script did. The fixture swaps in the recording device and saves the random-write
// target limit, because tests overwrite that limit in the shared capabilities before calling the
// script.
class WriteTargetRecordingDevice final : public testing::RecordingRenderDevice {
 public:
  // Keeps index and texture id in call order, so a test can check the sequence as well as the
  // values.
  void BindShaderWriteTexture(int32_t index, int32_t textureId) override { binds.emplace_back(index, textureId); }
  void ClearShaderWriteBindings() override { ++clears; }
  std::vector<std::pair<int32_t, int32_t>> binds;
  int clears = 0;
};

class ScreenDrawingBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    previous_ = GetRenderDevice();
    SetRenderDevice(&device_);
    // The capabilities are reached by reference and tests write to them directly, so the old limit
    // has to be put back in TearDown.
    savedTargets_ = GetGraphicsCapabilities().maxShaderWriteTargets;
  }
  void TearDown() override {
    GetGraphicsCapabilities().maxShaderWriteTargets = savedTargets_;
    // The recording device is destroyed with the fixture, so the global pointer may not keep
    // pointing at it.
    SetRenderDevice(previous_);
  }
  static std::string Check(const char* name) { return TextOf(CallTestStatic("ScreenDrawingBindingTests", name)); }
  static size_t Reports() { return ScriptTestRuntime::Reports().size(); }
  static size_t ReportsWith(const char* text) { return ScriptTestRuntime::ReportsContaining(text).size(); }

  WriteTargetRecordingDevice device_;
  RenderDevice* previous_ = nullptr;
  int32_t savedTargets_ = 0;
};

TEST_F(ScreenDrawingBinding, TexturesAreDrawnWholeAndInNinePartsWithoutReports) {
  EXPECT_EQ(Check("TexturesDrawn"), "ok");
  EXPECT_EQ(Reports(), 0u) << (Reports() > 0 ? ScriptTestRuntime::Reports().front().text : std::string());
}

TEST_F(ScreenDrawingBinding, DrawingMisuseIsReportedOnceEach) {
  EXPECT_EQ(Check("TextureMisuse"), "ok");
  EXPECT_EQ(ReportsWith("no texture to draw"), 1u);
  // Two border mistakes share this wording, which makes 1 + 2 + 1 = 4 reports in all.
  EXPECT_EQ(ReportsWith("borders must lie between 0 and 16384 pixels"), 2u);
  EXPECT_EQ(ReportsWith("the screen rectangle must be finite"), 1u);
  EXPECT_EQ(Reports(), 4u);
}

TEST_F(ScreenDrawingBinding, ATargetReachesTheDeviceOnlyAtAnIndexItOffers) {
  // With a limit of 2 only indices 0 and 1 are offered. Index 2 passes the general 0 to 7 range
  // but is still refused by the device's limit, so the two refusals have different texts.
  GetGraphicsCapabilities().maxShaderWriteTargets = 2;
  EXPECT_EQ(Check("RandomWriteTargets"), "ok");
  // Stops the test here if the count is wrong, because the next lines index into the list.
  ASSERT_EQ(device_.binds.size(), 2u);
  EXPECT_EQ(device_.binds[0].first, 1);
  EXPECT_NE(device_.binds[0].second, 0) << "the render texture's device texture";
  // Clearing one index arrives as a bind of texture id 0 and is separate from the call that clears
  // all bindings, counted below.
  EXPECT_EQ(device_.binds[1], std::make_pair(1, 0)) << "null empties the index";
  EXPECT_EQ(device_.clears, 1);
  EXPECT_EQ(ReportsWith("the device offers 2 random-write targets, so index 2 cannot be set"), 1u);
  EXPECT_EQ(ReportsWith("a random-write target's index must lie between 0 and 7"), 1u);
  EXPECT_EQ(Reports(), 2u);
}

// The script work is split into two calls so the native switch can be read between them. TearDown
// does not touch the switch, so the second call is also what turns it back on.
TEST_F(ScreenDrawingBinding, RenderTexturesAreTurnedOffAndOnByScripts) {
  EXPECT_EQ(Check("RenderTexturesTurnedOff"), "ok");
  EXPECT_FALSE(AreRenderTexturesEnabled());
  EXPECT_EQ(Check("RenderTexturesTurnedOn"), "ok");
  EXPECT_TRUE(AreRenderTexturesEnabled());
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(ScreenDrawingBinding, PicturesArePackedIntoAnAtlasWithOnePlaceEach) {
  EXPECT_EQ(Check("AtlasPacking"), "ok");
  EXPECT_EQ(Reports(), 0u) << (Reports() > 0 ? ScriptTestRuntime::Reports().front().text : std::string());
}

TEST_F(ScreenDrawingBinding, ADeviceWithoutTargetsReportsEveryIndex) {
  // With a limit of 0 even index 0 is out of reach, so the request ends in a report and no bind is
  // recorded.
  GetGraphicsCapabilities().maxShaderWriteTargets = 0;
  EXPECT_EQ(Check("NoRandomWriteTargets"), "ok");
  EXPECT_TRUE(device_.binds.empty());
  EXPECT_EQ(ReportsWith("the device offers 0 random-write targets, so index 0 cannot be set"), 1u);
  EXPECT_EQ(Reports(), 1u);
}

}  // namespace
}  // namespace orrery::screen_drawing_binding_runtime_tests
