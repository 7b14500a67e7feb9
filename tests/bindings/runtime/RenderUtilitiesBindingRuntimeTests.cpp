// The render utility entries from C# (tests/script/managed/
// RenderUtilitiesBindingTests.cs), on the null device: the shader level
// limit clamped into -1..10 and read back from the device, the level's sky
// material, vertex lights (the ninth light reported), a camera's sky drawn
// at once (without a camera reported once) and multi-tap blits (a missing
// material reported once, nothing raised).
#include <gtest/gtest.h>

#include <string>

#include "gfx/gl/null/NullRenderDevice.h"
#include "render/camera/CameraServices.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "visibility/LevelRenderEnvironment.h"
#include "visibility/SkyBox.h"

namespace orrery::render_utilities_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

// Runs C# checks of the render utility entries while a null device stands in as the current render
// device. Each test calls one static C# method, which returns "ok" when its own checks hold, and
// then counts the reports the runtime collected, so both a wrong result and an unexpected message
// fail. The device, camera services and level sky are global state, so SetUp saves the first two
// and TearDown puts them back and clears the third.
class RenderUtilitiesBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    // Reports gather in static storage across tests, and the exact counts below hold only if each
    // test starts from none.
    ScriptTestRuntime::ClearReports();
    previous_ = GetRenderDevice();
    SetRenderDevice(&device_);
    // Kept as a value, so that the services installed by the sky test can be undone in TearDown.
    cameraServices_ = GetCameraServices();
  }
  void TearDown() override {
    SetCameraServices(cameraServices_);
    // The device is a member of the fixture and dies with it, so the global pointer must leave it
    // here.
    SetRenderDevice(previous_);
    // The level environment outlives the test, and a sky material set by a script would otherwise
    // show up in later tests.
    GetLevelRenderEnvironment().SetSkyboxMaterial(nullptr);
  }

  static std::string Check(const char* name) { return TextOf(CallTestStatic("RenderUtilitiesBindingTests", name)); }
  static size_t Reports() { return ScriptTestRuntime::Reports().size(); }

  NullRenderDevice device_;
  RenderDevice* previous_ = nullptr;
  CameraServices cameraServices_;
};

TEST_F(RenderUtilitiesBinding, TheShaderLevelLimitIsClampedAndKeptByTheDevice) {
  EXPECT_EQ(Check("ShaderLevelLimit"), "ok");
  // Read from the device itself, not through the binding, which proves that the last limit the
  // script set got there.
  EXPECT_EQ(device_.GetShaderLevelLimit(), -1);
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(RenderUtilitiesBinding, TheLevelsSkyMaterialIsSetReadAndClearedByScripts) {
  EXPECT_EQ(Check("SkyMaterial"), "ok");
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(RenderUtilitiesBinding, VertexLightsTakeTheGivenLightsAndSkipNulls) {
  EXPECT_EQ(Check("VertexLights"), "ok");
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(RenderUtilitiesBinding, AListOfMoreLightsThanTheDeviceTakesIsReportedOnce) {
  EXPECT_EQ(Check("TooManyVertexLights"), "ok");
  // Nine lights are one more than the device takes, and the whole list gives one report, not one
  // per light.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("Drawing.SetupVertexLights: 9 lights given; the device takes 8").size(),
            1u);
  EXPECT_EQ(Reports(), 1u);
}

TEST_F(RenderUtilitiesBinding, ACamerasSkyIsDrawnAtOnceWithOrWithoutASky) {
  // Must come before the script call. Only this test installs these services, and TearDown puts
  // the saved ones back.
  InstallCameraSkyServices();
  EXPECT_EQ(Check("CameraSky"), "ok");
  // On failure the first report's text is printed, since the count alone would not tell what went
  // wrong.
  EXPECT_EQ(Reports(), 0u) << (Reports() > 0 ? ScriptTestRuntime::Reports().front().text : std::string());
}

TEST_F(RenderUtilitiesBinding, ASkyBehavioursMaterialIsSetReadAndCleared) {
  EXPECT_EQ(Check("SkyBehaviour"), "ok");
  EXPECT_EQ(Reports(), 0u) << (Reports() > 0 ? ScriptTestRuntime::Reports().front().text : std::string());
}

TEST_F(RenderUtilitiesBinding, DrawingASkyWithoutACameraIsReportedOnce) {
  EXPECT_EQ(Check("CameraSkyWithoutCamera"), "ok");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("drawing a camera's sky needs a camera").size(), 1u);
  // Together with the line above, this shows that the expected report is the only one.
  EXPECT_EQ(Reports(), 1u);
}

TEST_F(RenderUtilitiesBinding, MultiTapBlitsDrawThroughTheMaterial) {
  EXPECT_EQ(Check("MultiTapBlits"), "ok");
  EXPECT_EQ(Reports(), 0u) << (Reports() > 0 ? ScriptTestRuntime::Reports().front().text : std::string());
}

TEST_F(RenderUtilitiesBinding, AMultiTapBlitWithoutMaterialIsReportedOnce) {
  EXPECT_EQ(Check("MultiTapBlitWithoutMaterial"), "ok");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("a blit through a material needs a material").size(), 1u);
  EXPECT_EQ(Reports(), 1u);
}

TEST_F(RenderUtilitiesBinding, ScriptsWarmUpEveryShaderWithoutAReport) {
  EXPECT_EQ(Check("WarmUpAllShaders"), "ok");
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(RenderUtilitiesBinding, RenderTexturesAreSwitchedOffAndOnByScripts) {
  EXPECT_EQ(Check("RenderTexturesSwitch"), "ok");
  EXPECT_EQ(Reports(), 0u);
}

}  // namespace
}  // namespace orrery::render_utilities_binding_runtime_tests
