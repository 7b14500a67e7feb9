// The sample content through the real object world: its scene loads from
// the built data folder, the cube's renderer enters the renderer scene, the
// camera culls and draws it, the floor and the skinned arm beside it (on
// the null device), and the sample's directional light is the main light.
// The light casts soft shadows, but the null device's capability profile
// has no shadow support: the frame is drawn without shadow maps and without
// a report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/levels/BackgroundLoader.h"
#include "app/levels/ContentLoadOperation.h"
#include "app/levels/LevelLoadState.h"
#include "app/wiring/ObjectWorldServices.h"
#include "app/wiring/PlayerClassEntries.h"
#include "app/platform/PlatformFiles.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "mesh/MeshRendererComponent.h"
#include "objectstore/ObjectWorldNames.h"
#include "objectstore/ObjectWorldShutdown.h"
#include "objectstore/ObjectWorldStartup.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LightComponent.h"
#include "render/lighting/LightManager.h"
#include "render/shadows/ShadowMaps.h"
#include "shader/properties/RendererPropertyBlockServices.h"

namespace orrery::sample_scene_tests {
namespace {

void SampleCubeIsCulledAndDrawn() {
  SetBaseFolder(ORRERY_TEST_SAMPLE_DATA);
  InstallPlayerClassEntrySources();
  InstallObjectWorldServices();
  InstallMeshRenderServices();
  InstallRendererPropertyBlockServices();
  CreatePlayerObjectStore(LabeledString(std::string_view(ORRERY_TEST_SAMPLE_DATA)));
  CoreRuntimeInit();
  ASSERT_EQ(PreloadEarlyManagers(kGlobalManagersFileName), "");
  ForceRendererKind(kRendererNull);
  ASSERT_TRUE(GraphicsStartup(0));
  ASSERT_EQ(LoadGlobalManagers(kGlobalManagersFileName), "");
  LoadedObjectQueue empty;
  RebindManagerTable(empty);
  ContentLoadOperation* operation = QueueFirstContentLoad();
  GetBackgroundLoader().WaitForAll();
  ASSERT_TRUE(operation->IsDone());
  operation->Release();

  ProcessPendingSceneRenderers();
  ASSERT_GE(GetRendererScene().GetEntryCount(), 1);
  RenderScreenCameras();
  CameraComponent* camera = GetCurrentCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_STREQ(camera->GetName(), "Camera");
  std::vector<std::string> culled;
  for (const VisibleNodeRecord& record : camera->GetCullResults()) {
    if (record.node != nullptr && record.node->GetOwnerComponent() != nullptr) {
      culled.push_back(record.node->GetOwnerComponent()->GetName());
    }
  }
  // The textured cube, its label above it, the skinned arm beside it, the
  // walking figure, the movie panel and the sparks' renderer on the ground
  // (in the scene while its entity has an effect; the smoke's renderer
  // joins once its emitter has particles); the second walking figure and
  // the two low blocks it walks round; and the generated panel left of the
  // cube. The ground is the terrain, whose patches its script-side driver
  // hands each camera as render nodes of that camera's own: none of them
  // is a renderer of the scene.
  EXPECT_THAT(culled, ::testing::UnorderedElementsAre("Cube", "Cube Label", "Arm", "Walker", "Movie Panel",
                                                      "Sparks", "Course Walker", "Low Block A", "Low Block B",
                                                      "Generated Panel"));
  // The sample's directional light is listed and is the main light.
  LightManager* lights = GetLightManager();
  ASSERT_NE(lights, nullptr);
  EXPECT_EQ(lights->CountLights(), 1);
  ASSERT_NE(lights->GetMainLight(), nullptr);
  EXPECT_STREQ(lights->GetMainLight()->GetName(), "Sunlight");
  EXPECT_EQ(lights->GetMainLight()->GetShadows().shadowType, kShadowsSoft);
  EXPECT_FALSE(AreShadowsSupported());
  const ShadowRenderRecord& shadows = GetLastShadowRenderRecord();
  EXPECT_EQ(shadows.mapWidth, 0);
  EXPECT_EQ(shadows.casterCount, 0);
  EXPECT_EQ(shadows.failure, nullptr);

  DestroyBackgroundLoader();
  EngineCleanup();
  DestroyObjectStore();
  DestroyRenderDevice();
}

TEST(SampleScene, TheCubeIsCulledAndDrawnByTheCameraUnderTheSunlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SampleCubeIsCulledAndDrawn();
        std::fflush(stdout);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orrery::sample_scene_tests
