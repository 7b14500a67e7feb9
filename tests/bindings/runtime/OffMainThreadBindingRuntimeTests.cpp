// Engine calls from a script's own thread
// (tests/script/managed/OffMainThreadBindingTests.cs): every sampled member
// of each binding module raises the engine's exception there, with one
// error report naming it, and the main thread goes on with the same
// objects; the members that are safe from any thread work there.
#include <gtest/gtest.h>

#include <string>

#include "core/math/Rect.h"
#include "render/camera/CameraRegistry.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptStrings.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "shader/assets/MaterialAsset.h"
#include "texture/DisplayManager.h"
#include "texture/ImageBuffer.h"

namespace orrery::off_main_thread_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

constexpr const char* kRefusedText = "can only be called from the main thread.";

class OffMainThreadCalls : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    GetCameraRegistry().SetScreenRect(Rect(0, 0, 320, 200));
    CreateDisplayManager();
  }

  static ScriptObject* NewMaterial() {
    return GetOrCreateScriptObject(MaterialAsset::CreateMaterial(0, kLabelTextureAssets));
  }
};

TEST_P(OffMainThreadCalls, AreRefusedWithTheEnginesExceptionAndTheMainThreadGoesOn) {
  void* module = NewScriptStringOrEmpty(GetParam());
  const std::string count = TextOf(CallTestStatic("OffMainThreadBindingTests", "SampleCount", {module, NewMaterial()}));
  ASSERT_GT(std::stoi(count), 0) << count;
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(TextOf(CallTestStatic("OffMainThreadBindingTests", "RefusedOffTheMainThread", {module, NewMaterial()})),
            "ok");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kRefusedText).size(), static_cast<size_t>(std::stoi(count)));
}

// Every module the script side samples is run here (and no other).
TEST(OffMainThreadCallsList, NamesEverySampledModule) {
  ScriptTestRuntime::Manager();
  EXPECT_EQ(TextOf(CallTestStatic("OffMainThreadBindingTests", "Modules")),
            "Objects,Transforms,Meshes,Textures,Materials,Lights,Cameras,Graphics,Drawing,RigidBodies,PhysicsWorld,"
            "RenderEnvironment,Animation,Application,Input,Resources,Preferences,Web,Colliders,Bundles,DetailLevels,"
            "DisplayModes,GeometryRenderers,GpuDataBuffers,LightmapSettings,RandomWriteTargets,TargetSurfaces,"
            "TextureDrawing,TextureAtlases,StoredRecords,RenderUtilities");
}

INSTANTIATE_TEST_SUITE_P(Modules, OffMainThreadCalls,
                         ::testing::Values("Objects", "Transforms", "Meshes", "Textures", "Materials", "Lights",
                                           "Cameras", "Graphics", "Drawing", "RigidBodies", "PhysicsWorld",
                                           "RenderEnvironment", "Animation", "Application", "Input", "Resources",
                                           "Preferences", "Web", "Colliders", "Bundles", "DetailLevels",
                                           "DisplayModes", "GeometryRenderers", "GpuDataBuffers", "LightmapSettings",
                                           "RandomWriteTargets", "TargetSurfaces", "TextureDrawing", "TextureAtlases",
                                           "StoredRecords", "RenderUtilities"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Math, the records a script object owns, name ids and the log stay usable
// from a script's own thread.
TEST(OffMainThreadCallsAllowed, MathRecordsNameIdsAndTheLogWorkFromAScriptThread) {
  ScriptTestRuntime::Manager();
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(TextOf(CallTestStatic("OffMainThreadBindingTests", "AllowedOffTheMainThread")), "ok");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kRefusedText).size(), 0u);
}

}  // namespace
}  // namespace orrery::off_main_thread_binding_runtime_tests
