/*
 * Tests how the object world starts and changes levels: global managers come from a file or from
 * defaults, the manager table is rebound and validated, scene objects are destroyed, and loaded
 * content is integrated through a queue. Each fixture test starts with an empty manager table and
 * a fresh store, writes files or makes objects by hand, and runs the call under test. It then
 * looks at the table, at which ids are still alive and at the recorded events or reports. Teardown
 * destroys what the test left behind before the old table and the store's end.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/ContentIntegration.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/ObjectWorldHooks.h"
#include "objectstore/ObjectWorldNames.h"
#include "objectstore/ObjectWorldStartup.h"
#include "ObjectStoreWorldSupport.h"
#include "ObjectWorldTestClasses.h"
#include "SceneTestSupport.h"

namespace orrery::object_world_startup_tests {
namespace {

using testing::ReportCapture;
using world_test::Events;
using world_test::RecordingManager;

// The slot the tests hand to the recording manager class, and the classes
// of a few placeholders the tests store or make.
constexpr int32_t kTestSlot = kManagerSlotNavAreas;
constexpr int32_t kAppSettingsClassId = 129;
constexpr int32_t kLevelVisibilityClassId = 29;
constexpr int32_t kMeshRendererClassId = 23;

// The manager table, the hooks and the managers as they were, put back after
// each test; managers made during the test are destroyed.
class ObjectWorldTest : public store_test::StoreFixture {
 protected:
  // The classes are registered before the base fixture makes the store. The table is copied whole
  // before its slots are emptied, because all tests of the process share it.
  void SetUp() override {
    world_test::EnsureWorldTestClasses();
    StoreFixture::SetUp();
    savedTable_ = GetManagerTable();
    for (int32_t slot = 0; slot < kManagerSlotCount; ++slot) SetManagerByIndex(slot, nullptr);
    std::vector<InstanceId> ids;
    FindObjectIdsOfClass(kManagerBaseClassId, &ids, false);
    // Only managers are noted here, so teardown takes the entities it finds as the test's own.
    before_.insert(ids.begin(), ids.end());
    // Gives the recording class a slot, so that the code filling the table looks for it there.
    // Restoring the saved table undoes this too.
    GetManagerTable().expectedClassIds[kTestSlot] = world_test::kRecordingManagerClassId;
    Events().clear();
  }
  // Objects are destroyed first, while the store and the test's hooks are still in place; the base
  // fixture deletes the store last.
  void TearDown() override {
    std::vector<InstanceId> ids;
    FindObjectIdsOfClass(kEntityClassId, &ids, false);
    FindObjectIdsOfClass(kManagerBaseClassId, &ids, false);
    for (InstanceId id : made_) ids.push_back(id);
    std::vector<InstanceId> madeHere;
    for (InstanceId id : ids)
      if (before_.count(id) == 0) madeHere.push_back(id);
    // A manager from Make is in the list twice, once by class and once from `made_`, and some
    // objects may have been destroyed by the test already. That is why ids are handed over and not
    // pointers.
    scene_test::DestroyIfAlive(madeHere);
    GetManagerTable() = savedTable_;
    SetObjectWorldHooks(ObjectWorldHooks{});
    StoreFixture::TearDown();
  }
  // With id 0 this makes an ordinary new object, which teardown destroys. With an id it makes the
  // object in loader-thread mode, as if it had been read from a file. Such an object is not
  // entered in `made_`, so the test has to destroy it itself unless it is an entity or a manager,
  // which teardown finds by class.
  ObjectBase* Make(int32_t classId, InstanceId id = 0) {
    ObjectBase* object = ProduceObject(ProduceObjectRequest{
        classId, id, kLabelStoredObjects, id != 0 ? ObjectCreationMode::kFromLoaderThread : ObjectCreationMode::kDefault});
    if (object != nullptr && id == 0) made_.push_back(object->GetInstanceId());
    return object;
  }
  // An entity with a transform, below `parent` when given.
  EntityObject* MakeEntity(EntityObject* parent = nullptr) {
    // The entity gets its transform at once, which the parent lookup below relies on.
    auto* entity = static_cast<EntityObject*>(Make(kEntityClassId));
    auto* transform = static_cast<TransformComponent*>(Make(kTransformClassId));
    entity->AddComponentEntry(transform);
    if (parent != nullptr) {
      transform->SetParent(static_cast<TransformComponent*>(parent->FindComponentExactClass(kTransformClassId)), 0);
    }
    return entity;
  }
  // Compares addresses without reading through `object`, so a pointer to a destroyed object may be
  // passed.
  static bool IsAlive(ObjectBase* object, InstanceId id) { return FindObjectByIdLocked(id) == object; }
  // The events of one class.
  static std::vector<std::string> EventsOf(int32_t classId) {
    std::vector<std::string> events;
    // The colons on both sides make the whole number match: class 17 does not find events of class
    // 177.
    const std::string key = ":" + std::to_string(classId) + ":";
    for (const std::string& event : Events())
      if (event.find(key) != std::string::npos) events.push_back(event);
    return events;
  }

  ManagerTable savedTable_{};
  std::set<InstanceId> before_;
  // Ids rather than pointers, since a test may destroy an object before teardown.
  std::vector<InstanceId> made_;
};

// The object for slot n has local id n + 1, so local id 18 is meant for `kTestSlot`.
const char* const kGlobalManagers = R"({"objects": [
    {"localId": 1, "class": "AppSettingsManager"},
    {"localId": 18, "class": "RecordingManager", "fields": {"value": 7}}]})";

TEST_F(ObjectWorldTest, GlobalManagersComeFromTheFileOrAsNamedDefaults) {
  folder_.WriteDescribed(kGlobalManagersFileName, R"({"objects": [{"localId": 1, "class": "AppSettingsManager"}]})");
  // Drops what was recorded while the file was built, so the list checked at the end holds only
  // events of the two loading calls.
  Events().clear();
  EXPECT_EQ(PreloadEarlyManagers(kGlobalManagersFileName), "");
  ObjectBase* settings = GetManagerByIndex(kManagerSlotAppSettings);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(GetManagerByIndex(kManagerSlotInputAxes), nullptr);  // missing: left for the defaults

  EXPECT_EQ(LoadGlobalManagers(kGlobalManagersFileName), "");
  // The full load keeps the manager that the early pass bound and does not put a second one in its
  // place.
  EXPECT_EQ(GetManagerByIndex(kManagerSlotAppSettings), settings);
  EXPECT_LT(settings->GetInstanceId(), kReservedStoredIdCeiling);
  EXPECT_GT(settings->GetInstanceId(), 0);
  for (int32_t slot = 0; slot < kGlobalManagerSlotCount; ++slot) {
    // An expected class of -1 marks a slot that need not be filled.
    if (GetManagerTable().expectedClassIds[slot] != -1) {
      EXPECT_NE(GetManagerByIndex(slot), nullptr) << slot;
    }
  }
  auto* made = dynamic_cast<RecordingManager*>(GetManagerByIndex(kTestSlot));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name, "RecordingManager");
  // The default has a negative id, while the manager read from the file has a positive one below
  // the ceiling.
  EXPECT_LT(made->GetInstanceId(), 0);
  const std::string id = std::to_string(made->GetInstanceId());
  // A manager made as a default gets Reset and then AfterLoad with mode 0, once each.
  EXPECT_EQ(Events(), (std::vector<std::string>{"Reset:177:" + id + ":0", "AfterLoad:177:" + id + ":0"}));
  // Stored objects read from now on get ids from 10002.
  EXPECT_EQ(IdOf("later.assets", 1), 10002);
}

TEST_F(ObjectWorldTest, GlobalManagerFromTheFileKeepsItsStoredFields) {
  folder_.WriteDescribed(kGlobalManagersFileName, kGlobalManagers);
  EXPECT_EQ(LoadGlobalManagers(kGlobalManagersFileName), "");
  auto* stored = dynamic_cast<RecordingManager*>(GetManagerByIndex(kTestSlot));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->value, 7);
  // The id follows from the file and the local id, so a default made in place of the stored
  // manager would fail here.
  EXPECT_EQ(stored->GetInstanceId(), IdOf(kGlobalManagersFileName, kTestSlot + 1));
}

TEST_F(ObjectWorldTest, ManagerOfAWrongClassIsAnErrorNamingTheSlot) {
  // The recording manager is a global manager, but slot 1 expects the input
  // axes.
  folder_.WriteDescribed(kGlobalManagersFileName, R"({"objects": [
      {"localId": 1, "class": "AppSettingsManager"}, {"localId": 2, "class": "RecordingManager"}]})");
  const LabeledString early = PreloadEarlyManagers(kGlobalManagersFileName);
  // The space after the number keeps slots 10 to 19 from matching.
  EXPECT_NE(early.View().find("slot 1 "), std::string_view::npos) << early.CStr();
  const LabeledString all = LoadGlobalManagers(kGlobalManagersFileName);
  EXPECT_NE(all.View().find("slot 1 "), std::string_view::npos) << all.CStr();
  EXPECT_EQ(GetManagerByIndex(kManagerSlotInputAxes), nullptr);
  EXPECT_EQ(GetManagerByIndex(kManagerSlotNameLists), nullptr);  // the loop stopped
}

TEST_F(ObjectWorldTest, RebindingReportsDuplicatesAndMakesMissingLevelManagers) {
  ObjectBase* first = Make(world_test::kRecordingManagerClassId);
  ObjectBase* second = Make(world_test::kRecordingManagerClassId);
  LoadedObjectQueue queue;
  ReportCapture capture;
  RebindManagerTable(queue);
  EXPECT_EQ(capture.CountContaining("More than one manager exists of class RecordingManager"), 1u);
  ObjectBase* bound = GetManagerByIndex(kTestSlot);
  // Which of the two is bound is left open; the test only needs one of them in the slot.
  EXPECT_TRUE(bound == first || bound == second);
  for (int32_t slot = kGlobalManagerSlotCount; slot < kManagerSlotCount; ++slot) {
    if (GetManagerTable().expectedClassIds[slot] != -1) {
      EXPECT_NE(GetManagerByIndex(slot), nullptr) << slot;
    }
  }
  const LabeledString warning = ValidateManagerTable();
  EXPECT_NE(warning.View().find("2 managers of class RecordingManager"), std::string_view::npos) << warning.CStr();
  // Validation empties a slot whose class has two managers, even though rebinding had filled it.
  EXPECT_EQ(GetManagerByIndex(kTestSlot), nullptr);
  DestroyObjectAndFree(second);
  // Per-level managers that are missing are no warning.
  DestroyObjectAndFree(GetManagerByIndex(kManagerSlotLevelVisibility));
  const LabeledString after = ValidateManagerTable();
  EXPECT_EQ(after.View().find("RecordingManager"), std::string_view::npos) << after.CStr();
  EXPECT_EQ(after.View().find("LevelVisibilityManager"), std::string_view::npos) << after.CStr();
  // With one manager left, validation binds it again, whichever of the two was bound before.
  EXPECT_EQ(GetManagerByIndex(kTestSlot), first);
  queue.Release();
}

// Only the topmost entity carries the keep flag; the child and grandchild must survive through
// their parent. The persistent entity survives without that flag, while the plain root and its
// child go.
TEST_F(ObjectWorldTest, KeptEntitySurvivesTheLevelChangeWithItsHierarchy) {
  EntityObject* kept = MakeEntity();
  kept->StoreObjectFlags(kKeepOnLevelLoadFlag);
  EntityObject* child = MakeEntity(kept);
  EntityObject* grandchild = MakeEntity(child);
  EntityObject* root = MakeEntity();
  EntityObject* rootChild = MakeEntity(root);
  EntityObject* fromFile = MakeEntity();
  fromFile->SetPersistent(true);
  ObjectBase* levelManager = Make(kLevelVisibilityClassId);
  SetManagerByIndex(kManagerSlotLevelVisibility, static_cast<ManagerBase*>(levelManager));
  // Read before the destruction, because the pointers to destroyed objects can't be followed
  // afterwards.
  const InstanceId ids[] = {kept->GetInstanceId(),      child->GetInstanceId(),     grandchild->GetInstanceId(),
                            root->GetInstanceId(),      rootChild->GetInstanceId(), fromFile->GetInstanceId(),
                            levelManager->GetInstanceId()};
  int cleared = 0;
  ObjectWorldHooks hooks;
  static int* counter = nullptr;
  // The hook's lambda captures nothing, so it reaches the local count through a static pointer,
  // which is set anew each time the test runs.
  counter = &cleared;
  hooks.clearAllCullResults = [] { ++*counter; };
  SetObjectWorldHooks(hooks);

  DestroySceneObjects();
  EXPECT_EQ(cleared, 1);
  EXPECT_TRUE(IsAlive(kept, ids[0]));
  EXPECT_TRUE(IsAlive(child, ids[1]));
  EXPECT_TRUE(IsAlive(grandchild, ids[2]));
  EXPECT_EQ(FindObjectByIdLocked(ids[3]), nullptr);
  EXPECT_EQ(FindObjectByIdLocked(ids[4]), nullptr);
  EXPECT_TRUE(IsAlive(fromFile, ids[5]));
  EXPECT_EQ(FindObjectByIdLocked(ids[6]), nullptr);
  // The slot must be emptied along with its manager, or it would point to a destroyed object.
  EXPECT_EQ(GetManagerByIndex(kManagerSlotLevelVisibility), nullptr);
}

// Lightmap hooks over a table the test fills.
std::map<ObjectBase*, int32_t>& LightmapCounts() {
  static std::map<ObjectBase*, int32_t> counts;
  return counts;
}
std::map<ObjectBase*, int32_t>& RendererIndices() {
  static std::map<ObjectBase*, int32_t> indices;
  return indices;
}
int32_t& Appended() {
  static int32_t appended = 0;
  return appended;
}

// Plays the lightmap side with the tables above. Objects the test did not enter read as 0, since
// operator[] adds a zero entry. A set with more than 2 entries reports mode 1, any other mode 0,
// so the entry count alone chooses the mode.
ObjectWorldHooks LightmapHooks() {
  ObjectWorldHooks hooks;
  hooks.getLightmapEntryCount = [](ObjectBase* manager) { return LightmapCounts()[manager]; };
  hooks.getLightmapMode = [](ObjectBase* manager) { return LightmapCounts()[manager] > 2 ? 1 : 0; };
  hooks.appendLightmaps = [](ObjectBase* current, ObjectBase* loaded) {
    Appended() += LightmapCounts()[loaded];
    LightmapCounts()[current] += LightmapCounts()[loaded];
  };
  hooks.getRendererLightmapIndex = [](ObjectBase* renderer) { return RendererIndices()[renderer]; };
  hooks.setRendererLightmapIndex = [](ObjectBase* renderer, int32_t index) { RendererIndices()[renderer] = index; };
  return hooks;
}

struct AdditiveCase {
  int32_t loadedEntries;
  int32_t expectedIndex;  // of the renderer stored with index 1
};
// GoogleTest finds this by argument type and prints the words in place of the raw bytes of the
// struct.
void PrintTo(const AdditiveCase& c, std::ostream* out) { *out << c.loadedEntries << " loaded entries"; }

// The parameter interface is added by itself because ObjectWorldTest already derives from the
// GoogleTest base class.
class AdditiveLightmapMerge : public ObjectWorldTest, public ::testing::WithParamInterface<AdditiveCase> {};

TEST_P(AdditiveLightmapMerge, LoadedSetIsMergedAndAlwaysDestroyed) {
  const AdditiveCase& c = GetParam();
  // These tables outlive a single case, and a new object may get the address of an old one, so
  // leftovers could be taken for its values.
  LightmapCounts().clear();
  RendererIndices().clear();
  Appended() = 0;
  SetObjectWorldHooks(LightmapHooks());
  ObjectBase* current = Make(kLightmapSetManagerClassId);
  SetManagerByIndex(kManagerSlotLightmaps, static_cast<ManagerBase*>(current));
  LightmapCounts()[current] = 3;

  // What an additive load read: its own lightmap set and two renderers.
  LoadedObjectQueue queue;
  ObjectBase* loadedSet = Make(kLightmapSetManagerClassId, 20002);
  ObjectBase* lit = Make(kMeshRendererClassId, 20004);
  ObjectBase* unlit = Make(kMeshRendererClassId, 20006);
  LightmapCounts()[loadedSet] = c.loadedEntries;
  RendererIndices()[lit] = 1;
  RendererIndices()[unlit] = kNoLightmapIndex;
  for (ObjectBase* object : {loadedSet, lit, unlit}) queue.Add(object);
  ReportCapture capture;
  IntegrateAdditiveContent("additive.assets", queue);
  // The loaded set goes even when it had no entries to merge, and the current one stays bound.
  EXPECT_EQ(FindObjectByIdLocked(20002), nullptr);
  EXPECT_EQ(GetManagerByIndex(kManagerSlotLightmaps), current);
  EXPECT_EQ(RendererIndices()[lit], c.expectedIndex);
  // The marker for "no lightmap" is not an index and must not be shifted with the others.
  EXPECT_EQ(RendererIndices()[unlit], kNoLightmapIndex);
  EXPECT_EQ(Appended(), c.loadedEntries);
  // A set in another mode than the current one is worth a warning.
  EXPECT_EQ(capture.CountContaining("uses single lightmaps, the current level dual lightmaps"),
            c.loadedEntries == 2 ? 1u : 0u);
  // Made with ids of their own, so teardown does not know these renderers.
  for (InstanceId id : {20004, 20006}) DestroyObjectAndFree(FindObjectByIdLocked(id));
  queue.Release();
}

// The current set has 3 entries and so mode 1. Nothing loaded: index 1 stays 1, without a warning
// although the modes differ. Two entries: index 1 becomes 1 + 3 = 4, with a warning, as their mode
// is 0. Four entries: again 4, in the same mode and without a warning.
INSTANTIATE_TEST_SUITE_P(Entries, AdditiveLightmapMerge,
                         ::testing::Values(AdditiveCase{0, 1}, AdditiveCase{2, 4}, AdditiveCase{4, 4}),
                         [](const ::testing::TestParamInfo<AdditiveCase>& info) {
                           // GoogleTest wants unique names of letters and digits here, which holds
                           // as long as no two cases share an entry count.
                           return "Loaded" + std::to_string(info.param.loadedEntries) + "Entries";
                         });

TEST_F(ObjectWorldTest, FirstContentReplacesLevelManagersAndClosesTheGlobalFile) {
  folder_.WriteDescribed(kGlobalManagersFileName, kGlobalManagers);
  ASSERT_EQ(LoadGlobalManagers(kGlobalManagersFileName), "");
  ASSERT_TRUE(store_->IsFileOpen(kGlobalManagersFileName));
  ObjectBase* oldLevel = Make(kLevelVisibilityClassId);
  SetManagerByIndex(kManagerSlotLevelVisibility, static_cast<ManagerBase*>(oldLevel));
  const InstanceId oldId = oldLevel->GetInstanceId();
  int resets = 0;
  static int* counter = nullptr;
  counter = &resets;
  ObjectWorldHooks hooks;
  // Both hooks raise the same counter, so the 2 expected below stands for one call of each.
  hooks.resetAllInputState = [] { ++*counter; };
  hooks.reapplyQualityLevel = [] { ++*counter; };
  SetObjectWorldHooks(hooks);

  LoadedObjectQueue queue;
  ObjectBase* newLevel = Make(kLevelVisibilityClassId, 20010);
  ObjectBase* asset = Make(world_test::kRecordingAssetClassId, 20012);
  // Queued ahead of the level manager, so the manager has to be found at any place in the queue.
  queue.Add(asset);
  queue.Add(newLevel);
  IntegrateFirstContent(queue);
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(FindObjectByIdLocked(oldId), nullptr);
  EXPECT_EQ(GetManagerByIndex(kManagerSlotLevelVisibility), newLevel);
  EXPECT_FALSE(store_->IsFileOpen(kGlobalManagersFileName));
  // Content from the queue gets AfterLoad once with mode 3, unlike a manager made as a default,
  // which gets mode 0.
  EXPECT_EQ(EventsOf(world_test::kRecordingAssetClassId), (std::vector<std::string>{"AfterLoad:179:20012:3"}));
  DestroyObjectAndFree(asset);
  queue.Release();
}

TEST_F(ObjectWorldTest, LevelIntegrationUnloadsWhatNothingReferences) {
  folder_.WriteDescribed("level.assets", R"({"objects": [{"localId": 1, "class": "StoreTestEmpty"}]})");
  // Brings the file into the store first; otherwise the check that it is closed afterwards would
  // prove nothing.
  ASSERT_NE(store_->GetFileOfPath("level.assets"), nullptr);
  LoadedObjectQueue queue;
  auto* entity = static_cast<EntityObject*>(Make(kEntityClassId, 20020));
  ObjectBase* unused = Make(world_test::kRecordingAssetClassId, 20022);
  queue.Add(entity);
  queue.Add(unused);
  IntegrateLevelContent("level.assets", queue);
  EXPECT_EQ(FindObjectByIdLocked(20020), entity);
  EXPECT_EQ(FindObjectByIdLocked(20022), nullptr);
  EXPECT_FALSE(store_->IsFileOpen("level.assets"));
  // The unused asset still got its AfterLoad, so waking the loaded objects comes before unloading
  // the unreferenced ones.
  EXPECT_EQ(EventsOf(world_test::kRecordingAssetClassId), (std::vector<std::string>{"AfterLoad:179:20022:3"}));
  queue.Release();
}

TEST_F(ObjectWorldTest, GraphicsStartupFailsWithoutADeviceService) {
  ReportCapture capture;
  // No device service is set up here, so startup has to return false and report the reason once.
  EXPECT_FALSE(GraphicsStartup(0));
  EXPECT_EQ(capture.CountContaining("No graphics device can be created"), 1u);
}

}  // namespace
}  // namespace orrery::object_world_startup_tests
