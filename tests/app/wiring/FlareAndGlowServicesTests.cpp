// What the player installs for flares and glows: a light with a halo keeps
// a glow in the level's glow manager (at its position, its range for size)
// and a light with a flare asset an entry in the flare list, both gone when
// the light is disabled; the flares' fog is the level's fog; without a
// physics world nothing blocks a flare.
#include <gtest/gtest.h>

#include <vector>

#include "app/wiring/FlareAndGlowServices.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "MessageTableOnce.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneEntities.h"
#include "render/lighting/LightComponent.h"
#include "render/screen/FlareList.h"
#include "render/screen/LevelGlowManager.h"
#include "texture/FlareAsset.h"
#include "visibility/LevelRenderEnvironment.h"

namespace orrery::flare_and_glow_services_tests {
namespace {

// Each test runs against one real glow manager and the process-wide flare list. The fixture swaps
// in the services under test and puts back the tables it found, so nothing leaks into other tests
// of the program.
class FlareAndGlowServices : public ::testing::Test {
 protected:
  // Both service tables are copied before the install; read after it, TearDown would restore the
  // installed ones instead of the earlier ones.
  void SetUp() override {
    EnsureContentObjectModel();
    test::EnsureMessageDispatchTable();
    savedFlares_ = GetFlareListServices();
    savedLights_ = GetLightServices();
    InstallFlareAndGlowServices();
    FlareList::Get().Clear();
    glows_ = ProduceObjectOfClass<LevelGlowManager>();
    // Code that looks the glow manager up by its slot now finds the test's own, which the
    // assertions read through glows_.
    SetManagerByIndex(kManagerSlotGlow, glows_);
    glows_->AfterLoad(0);
  }
  // Entities go first, while the flare asset and the glow manager still exist. The slot is emptied
  // before the manager is freed, so it never points at a dead object.
  void TearDown() override {
    for (EntityObject* entity : entities_) DestroyEntityTree(entity);
    if (flare_ != nullptr) DestroyObjectAndFree(flare_);
    SetManagerByIndex(kManagerSlotGlow, nullptr);
    DestroyObjectAndFree(glows_);
    FlareList::Get().Clear();
    SetFlareListServices(savedFlares_);
    SetLightServices(savedLights_);
    GetLevelRenderEnvironment().Reset();
  }
  // The component list ends with a null. The entity is kept in entities_, so a test needs only the
  // returned light and must not destroy it.
  LightComponent* Lamp(const Vector3& position) {
    const char* const components[] = {"TransformComponent", "LightComponent", nullptr};
    EntityObject* entity = CreateEntityWithComponents("Lamp", components);
    entities_.push_back(entity);
    static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId))->SetWorldPosition(position);
    return static_cast<LightComponent*>(entity->FindComponentExactClass(LightComponent::kClassId));
  }

  FlareListServices savedFlares_;
  LightServices savedLights_;
  LevelGlowManager* glows_ = nullptr;
  FlareAsset* flare_ = nullptr;
  std::vector<EntityObject*> entities_;
};

TEST_F(FlareAndGlowServices, ALightsHaloAndFlareLiveInTheGlowManagerAndTheFlareList) {
  LightComponent* light = Lamp(Vector3(2, 3, 4));
  light->SetRange(6.0f);
  light->SetDrawHalo(true);
  ASSERT_EQ(glows_->GetGlows().size(), 1u);
  EXPECT_EQ(glows_->GetGlows()[0].position, Vector3(2, 3, 4));
  EXPECT_GT(glows_->GetGlows()[0].size, 0.0f);

  // The asset is held by the fixture and not by a local, so it is freed even when a failing ASSERT
  // leaves the test early.
  flare_ = ProduceObjectOfClass<FlareAsset>();
  flare_->Reset();
  light->SetFlare(flare_);
  FlareList& list = FlareList::Get();
  ASSERT_EQ(list.GetEntryCount(), 1);
  EXPECT_EQ(list.GetEntry(0).enabled, 1);
  EXPECT_EQ(list.GetEntry(0).flareId, flare_->GetInstanceId());
  EXPECT_EQ(list.GetEntry(0).position, Vector3(2, 3, 4));

  // The two stores react differently: the glow disappears from its list, while the flare's entry
  // can still be read at index 0 with enabled at 0.
  light->SetEnabled(false);
  EXPECT_TRUE(glows_->GetGlows().empty());
  EXPECT_EQ(list.GetEntry(0).enabled, 0);
}

TEST_F(FlareAndGlowServices, FlaresFadeInTheLevelsFogAndNothingBlocksThemWithoutPhysics) {
  const FlareListServices& services = GetFlareListServices();
  ASSERT_NE(services.fogAmountAt, nullptr);
  ASSERT_NE(services.raycastBlocks, nullptr);
  // The level's fog has not been switched on yet, so distance alone must give no fog.
  EXPECT_EQ(services.fogAmountAt(50.0f), 0.0f);
  LevelRenderEnvironment& level = GetLevelRenderEnvironment();
  level.SetFogEnabled(true);
  // Density times distance is 0.02 x 50 = 1. An exponential fog would then cover 1 - 1/e, about
  // 0.63, and leave 0.37, so the check above 0.5 tells the fog amount from what remains visible.
  level.SetFogDensity(0.02f);
  EXPECT_FLOAT_EQ(services.fogAmountAt(50.0f), level.GetFogFactor(50.0f));
  EXPECT_GT(services.fogAmountAt(50.0f), 0.5f);
  EXPECT_FALSE(services.raycastBlocks(Vector3(), Vector3(0, 0, 1), 100.0f, ~0u));
}

}  // namespace
}  // namespace orrery::flare_and_glow_services_tests
