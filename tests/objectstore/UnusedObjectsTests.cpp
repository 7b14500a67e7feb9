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

namespace orrery::unused_objects_tests {
namespace {

using scene_test::HolderComponent;
using scene_test::HolderManager;
using scene_test::IsAlive;
using scene_test::MakeEntity;
using scene_test::MakeObject;
using scene_test::TestAsset;

// A slot the tests' object model leaves empty, borrowed for a test manager.
constexpr int32_t kBorrowedSlot = kManagerSlotNavAreas;

// The ids of objects made through the helpers are kept, not their pointers, since a scan may free
// any of them. TearDown then destroys only those still alive.
class UnusedObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_test::EnsureSceneTestSetup();
    savedManager_ = GetManagerByIndex(kBorrowedSlot);
  }
  void TearDown() override {
    // The borrowed slot is restored first, because the test manager in it is among the objects
    // destroyed next.
    SetManagerByIndex(kBorrowedSlot, savedManager_);
    scene_test::DestroyIfAlive(made_);
  }

  // Without a target the reference holds id 0. The returned pointer is good only until a scan
  // unloads the asset, so the tests take ids beforehand.
  TestAsset* Asset(ObjectBase* target = nullptr) {
    auto* asset = MakeObject<TestAsset>();
    asset->target = ObjectRef(target != nullptr ? target->GetInstanceId() : 0);
    made_.push_back(asset->GetInstanceId());
    return asset;
  }
  // The target must not be null here. The holder component is not listed in made_, since it goes
  // with its entity.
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

// Two assets, each held by one reference: one from a component of an entity, the other from a
// manager in a slot.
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

  // A first scan with the entity alive must keep both assets. That ties the loss in the second
  // scan to the entity's destruction.
  UnloadUnusedObjects(false);
  EXPECT_TRUE(IsAlive(sceneAssetId));
  EXPECT_TRUE(IsAlive(managerAssetId));

  DestroyObjectNow(entity);
  const UnloadUnusedResult result = UnloadUnusedObjects(false);
  EXPECT_FALSE(IsAlive(sceneAssetId));
  EXPECT_TRUE(IsAlive(managerAssetId));
  // Only lower bounds are checked, as the totals may include objects this test did not make.
  EXPECT_GE(result.unloaded, 1);
  EXPECT_GT(result.alive, 0);
}

// The end asset is two references away from the holder component, so it survives only if the scan
// goes on from the middle asset.
TEST_F(UnusedObjects, ReferencesAreFollowedThroughChainsButNotPastLeaves) {
  TestAsset* end = Asset();
  TestAsset* middle = Asset(end);
  EntityHolding(middle);
  TestAsset* behindLeaf = Asset();
  TestAsset* leaf = Asset(behindLeaf);
  // Leaf and kept carry the same keep flag and differ only in this switch. Both survive, but the
  // scan does not look past the leaf, so behindLeaf is unloaded while behindKept stays.
  leaf->leaf = true;
  leaf->SetObjectFlags(kKeepOnLevelLoad);
  TestAsset* behindKept = Asset();
  TestAsset* kept = Asset(behindKept);
  kept->SetObjectFlags(kKeepOnLevelLoad);
  // Nothing refers to this asset and it has no flag, so it shows that the scan does unload.
  TestAsset* loose = Asset();
  const InstanceId endId = end->GetInstanceId();
  const InstanceId middleId = middle->GetInstanceId();
  const InstanceId leafId = leaf->GetInstanceId();
  const InstanceId keptId = kept->GetInstanceId();
  const InstanceId behindKeptId = behindKept->GetInstanceId();
  const InstanceId behindLeafId = behindLeaf->GetInstanceId();
  const InstanceId looseId = loose->GetInstanceId();

  UnloadUnusedObjects(false);
  EXPECT_TRUE(IsAlive(endId));
  EXPECT_TRUE(IsAlive(middleId));
  EXPECT_TRUE(IsAlive(leafId));
  EXPECT_TRUE(IsAlive(keptId));
  EXPECT_TRUE(IsAlive(behindKeptId));
  EXPECT_FALSE(IsAlive(behindLeafId));
  EXPECT_FALSE(IsAlive(looseId));
}

// Nothing refers to either object. The asset stays because of its flag, while the bundle is given
// none and stays without it.
TEST_F(UnusedObjects, BundlesAndKeptObjectsSurviveUnreachable) {
  ObjectBase* bundle = ProduceObject(ProduceObjectRequest{FindClassIdByCString("BundleAsset"), 0});
  ASSERT_NE(bundle, nullptr);
  made_.push_back(bundle->GetInstanceId());
  TestAsset* kept = Asset();
  kept->SetObjectFlags(kKeepOnLevelLoad);
  const InstanceId bundleId = bundle->GetInstanceId();
  const InstanceId keptId = kept->GetInstanceId();
  UnloadUnusedObjects(false);
  EXPECT_TRUE(IsAlive(bundleId));
  EXPECT_TRUE(IsAlive(keptId));
}

TEST_F(UnusedObjects, UnreachedEntityReadFromAFileGoesWithItsComponents) {
  TestAsset* asset = Asset();
  const InstanceId assetId = asset->GetInstanceId();
  EntityObject* stored = EntityHolding(asset);
  ComponentBase* holder = stored->FindComponentExactClass(HolderComponent::kClassId);
  // An active entity made at run time keeps its assets, as the first test shows. Deactivated and
  // marked persistent, this one matches an entity read from a file and no longer survives by
  // itself.
  stored->Deactivate(0);
  stored->SetPersistent(true);
  const InstanceId storedId = stored->GetInstanceId();
  const InstanceId holderId = holder->GetInstanceId();

  // A twin in the same state apart from the keep flag, so its survival comes down to that flag.
  EntityObject* keptStored = EntityHolding(Asset());
  keptStored->Deactivate(0);
  keptStored->SetPersistent(true);
  keptStored->SetObjectFlags(kKeepOnLevelLoad);
  const InstanceId keptStoredId = keptStored->GetInstanceId();

  UnloadUnusedObjects(false);
  EXPECT_FALSE(IsAlive(storedId));
  EXPECT_FALSE(IsAlive(holderId));
  EXPECT_FALSE(IsAlive(assetId));
  EXPECT_TRUE(IsAlive(keptStoredId));
}

TEST_F(UnusedObjects, ScriptHeldObjectSurvivesOnlyWhenAsked) {
  // The runtime is local to the test body, so its hooks are already gone when TearDown runs.
  scene_test::FakeScriptRuntime runtime;
  TestAsset* held = Asset();
  // True means a script variable holds the script object, so a collection leaves weak handles to
  // it alone. The dropped asset passes false, and its weak handle is cleared.
  held->SetScriptObject(runtime.NewScriptObject(true));
  TestAsset* dropped = Asset();
  dropped->SetScriptObject(runtime.NewScriptObject(false));
  TestAsset* behindHeld = Asset();
  // This asset has no script object of its own and can survive only through the reference from the
  // held one.
  held->target = ObjectRef(behindHeld->GetInstanceId());
  const InstanceId droppedId = dropped->GetInstanceId();
  const InstanceId heldId = held->GetInstanceId();
  const InstanceId behindHeldId = behindHeld->GetInstanceId();

  UnloadUnusedObjects(true);
  // An assertion and not an expectation, because the held asset is dereferenced below.
  ASSERT_TRUE(IsAlive(heldId));
  EXPECT_TRUE(IsAlive(behindHeldId));
  EXPECT_FALSE(IsAlive(droppedId));
  // Still bound strongly afterwards.
  EXPECT_NE(held->GetScriptObject(), nullptr);

  // Without the request to respect scripts, a script variable's hold no longer counts, and the
  // same asset is unloaded.
  UnloadUnusedObjects(false);
  EXPECT_FALSE(IsAlive(heldId));
}

// The asset is reached in the first scan and unreached in the second. A mark left over from the
// first would wrongly keep it alive.
TEST_F(UnusedObjects, MarksAreClearedForTheNextScan) {
  const InstanceId assetId = Asset()->GetInstanceId();
  EntityObject* entity = EntityHolding(FindObjectByIdLocked(assetId));
  UnloadUnusedObjects(false);
  EXPECT_TRUE(IsAlive(assetId));
  DestroyObjectNow(entity);
  UnloadUnusedObjects(false);
  EXPECT_FALSE(IsAlive(assetId));
}

}  // namespace
}  // namespace orrery::unused_objects_tests
