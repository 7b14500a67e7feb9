// Unloading the objects nothing alive reaches.
#include <gtest/gtest.h>

#include <vector>

#include "SceneTestSupport.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ReportCapture.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/UnusedObjects.h"

namespace orrery {
namespace {

using scene_test::HolderComponent;
using scene_test::HolderManager;
using scene_test::IsAlive;
using scene_test::MakeEntity;
using scene_test::MakeObject;
using scene_test::TestAsset;

// A slot the tests' object model leaves empty, borrowed for a test manager.
constexpr int32_t kBorrowedSlot = kManagerSlotNavAreas;

class UnusedObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_test::EnsureSceneTestSetup();
    savedManager_ = GetManagerByIndex(kBorrowedSlot);
  }
  void TearDown() override {
    SetManagerByIndex(kBorrowedSlot, savedManager_);
    scene_test::DestroyIfAlive(made_);
  }

  TestAsset* Asset(ObjectBase* target = nullptr) {
    auto* asset = MakeObject<TestAsset>();
    asset->target = ObjectRef(target != nullptr ? target->GetInstanceId() : 0);
    made_.push_back(asset->GetInstanceId());
    return asset;
  }
  EntityObject* EntityHolding(ObjectBase* target) {
    EntityObject* entity = MakeEntity("Holder");
    made_.push_back(entity->GetInstanceId());
    auto* holder = static_cast<HolderComponent*>(
        AddComponentChecked(*entity, HolderComponent::kClassId, nullptr, nullptr));
    holder->target = ObjectRef(target->GetInstanceId());
    return entity;
  }

  ManagerBase* savedManager_ = nullptr;
  std::vector<InstanceId> made_;
};

TEST_F(UnusedObjects, AssetOfADestroyedEntityGoesAndAManagersAssetStays) {
  TestAsset* sceneAsset = Asset();
  TestAsset* managerAsset = Asset();
  EntityObject* entity = EntityHolding(sceneAsset);
  auto* manager = MakeObject<HolderManager>();
  made_.push_back(manager->GetInstanceId());
  manager->target = ObjectRef(managerAsset->GetInstanceId());
  SetManagerByIndex(kBorrowedSlot, manager);
  const InstanceId sceneAssetId = sceneAsset->GetInstanceId();
  const InstanceId managerAssetId = managerAsset->GetInstanceId();

  UnloadUnusedObjects(false);
  EXPECT_TRUE(IsAlive(sceneAssetId));
  EXPECT_TRUE(IsAlive(managerAssetId));

  DestroyObjectNow(entity);
  const UnloadUnusedResult result = UnloadUnusedObjects(false);
  EXPECT_FALSE(IsAlive(sceneAssetId));
  EXPECT_TRUE(IsAlive(managerAssetId));
  EXPECT_GE(result.unloaded, 1);
  EXPECT_GT(result.alive, 0);
}

TEST_F(UnusedObjects, ReferencesAreFollowedThroughChainsButNotPastLeaves) {
  TestAsset* end = Asset();
  TestAsset* middle = Asset(end);
  EntityHolding(middle);
  TestAsset* behindLeaf = Asset();
  TestAsset* leaf = Asset(behindLeaf);
  leaf->leaf = true;
  leaf->SetObjectFlags(kKeepOnLevelLoad);
  TestAsset* behindKept = Asset();
  TestAsset* kept = Asset(behindKept);
  kept->SetObjectFlags(kKeepOnLevelLoad);
  TestAsset* loose = Asset();

  UnloadUnusedObjects(false);
  EXPECT_TRUE(IsAlive(end->GetInstanceId()));
  EXPECT_TRUE(IsAlive(middle->GetInstanceId()));
  EXPECT_TRUE(IsAlive(leaf->GetInstanceId()));
  EXPECT_TRUE(IsAlive(kept->GetInstanceId()));
  EXPECT_TRUE(IsAlive(behindKept->GetInstanceId()));
  EXPECT_FALSE(IsAlive(behindLeaf->GetInstanceId()));
  EXPECT_FALSE(IsAlive(loose->GetInstanceId()));
}

TEST_F(UnusedObjects, BundlesAndKeptObjectsSurviveUnreachable) {
  ObjectBase* bundle = ProduceObject(ProduceObjectRequest{FindClassIdByCString("BundleAsset"), 0});
  ASSERT_NE(bundle, nullptr);
  made_.push_back(bundle->GetInstanceId());
  TestAsset* kept = Asset();
  kept->SetObjectFlags(kKeepOnLevelLoad);
  UnloadUnusedObjects(false);
  EXPECT_TRUE(IsAlive(bundle->GetInstanceId()));
  EXPECT_TRUE(IsAlive(kept->GetInstanceId()));
}

TEST_F(UnusedObjects, UnreachedEntityReadFromAFileGoesWithItsComponents) {
  TestAsset* asset = Asset();
  EntityObject* stored = EntityHolding(asset);
  ComponentBase* holder = stored->FindComponentExactClass(HolderComponent::kClassId);
  stored->Deactivate(0);
  stored->SetPersistent(true);
  const InstanceId storedId = stored->GetInstanceId();
  const InstanceId holderId = holder->GetInstanceId();

  EntityObject* keptStored = EntityHolding(Asset());
  keptStored->Deactivate(0);
  keptStored->SetPersistent(true);
  keptStored->SetObjectFlags(kKeepOnLevelLoad);

  UnloadUnusedObjects(false);
  EXPECT_FALSE(IsAlive(storedId));
  EXPECT_FALSE(IsAlive(holderId));
  EXPECT_FALSE(IsAlive(asset->GetInstanceId()));
  EXPECT_TRUE(IsAlive(keptStored->GetInstanceId()));
}

TEST_F(UnusedObjects, ScriptHeldObjectSurvivesOnlyWhenAsked) {
  scene_test::FakeScriptRuntime runtime;
  TestAsset* held = Asset();
  held->SetScriptObject(runtime.NewScriptObject(true));
  TestAsset* dropped = Asset();
  dropped->SetScriptObject(runtime.NewScriptObject(false));
  TestAsset* behindHeld = Asset();
  held->target = ObjectRef(behindHeld->GetInstanceId());

  UnloadUnusedObjects(true);
  EXPECT_TRUE(IsAlive(held->GetInstanceId()));
  EXPECT_TRUE(IsAlive(behindHeld->GetInstanceId()));
  EXPECT_FALSE(IsAlive(dropped->GetInstanceId()));
  // Still bound strongly afterwards.
  EXPECT_NE(held->GetScriptObject(), nullptr);

  const InstanceId heldId = held->GetInstanceId();
  UnloadUnusedObjects(false);
  EXPECT_FALSE(IsAlive(heldId));
}

TEST_F(UnusedObjects, MarksAreClearedForTheNextScan) {
  TestAsset* asset = Asset();
  EntityObject* entity = EntityHolding(asset);
  UnloadUnusedObjects(false);
  EXPECT_TRUE(IsAlive(asset->GetInstanceId()));
  DestroyObjectNow(entity);
  UnloadUnusedObjects(false);
  EXPECT_FALSE(IsAlive(asset->GetInstanceId()));
}

}  // namespace
}  // namespace orrery
