// The whole object world from start-up to shutdown, each scenario in a
// process of its own (the core runtime starts once per process and engine
// clean-up frees its tables): generated global-managers and level files are
// loaded on the background loader's thread, integrated and woken on the main
// thread, and shutdown leaves no object behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring/ApplicationClassEntries.h"
#include "app/levels/BackgroundLoader.h"
#include "app/levels/ContentLoadOperation.h"
#include "app/levels/LevelLoadState.h"
#include "app/wiring/ObjectWorldServices.h"
#include "app/levels/PreloadListAsset.h"
#include "app/platform/PlatformFiles.h"
#include "content/ContentBuilder.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/threads/ThreadIds.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/sync/NetworkSyncComponent.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/content/BundleUnloading.h"
#include "objectstore/ObjectWorldHooks.h"
#include "objectstore/ObjectWorldNames.h"
#include "objectstore/ObjectWorldShutdown.h"
#include "objectstore/ObjectWorldStartup.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/TexturePropertyBinding.h"

namespace orrery::object_world_lifecycle_tests {
namespace {

// Every AfterLoad of the test classes, in order: "<name>:<mode>".
std::vector<std::string>& Wakes() {
  static std::vector<std::string> wakes;
  return wakes;
}
std::atomic<int> gLiving{0};
std::atomic<int> gReadOffTheMainThread{0};

// What a component told to stop other threads' calls saw of the two locks,
// looked at from another thread (a mixer would be such a thread).
struct StopCallsSeen {
  int calls = 0;
  bool idTableHeld = false;
  bool storeHeld = false;
};
StopCallsSeen gStopCallsSeen;
void RecordStopCall();

// A component that names itself and references an asset.
class LifecycleComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(LifecycleComponent, ComponentBase, 178)
  ORRERY_DECLARE_TRANSFER(LifecycleComponent)
 public:
  LifecycleComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) { ++gLiving; }
  ~LifecycleComponent() override { --gLiving; }
  void AfterLoadOnLoaderThread() override {
    if (!IsMainThread()) ++gReadOffTheMainThread;
  }
  void AfterLoad(int32_t mode) override { Wakes().push_back(std::string(tag.CStr()) + ":" + std::to_string(mode)); }
  void StopCallsFromOtherThreads() override { RecordStopCall(); }
  LabeledString tag;
  ObjectRef asset;
};

class LifecycleAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(LifecycleAsset, NamedAssetBase, 179)
  ORRERY_DECLARE_TRANSFER(LifecycleAsset)
 public:
  LifecycleAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) { ++gLiving; }
  ~LifecycleAsset() override { --gLiving; }
  void AfterLoadOnLoaderThread() override {
    if (!IsMainThread()) ++gReadOffTheMainThread;
  }
  void AfterLoad(int32_t mode) override { Wakes().push_back(std::string(GetName()) + ":" + std::to_string(mode)); }
};

template <class TransferFunction>
void LifecycleComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(tag, "tag");
  transfer.Transfer(asset, "asset");
}
template <class TransferFunction>
void LifecycleAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}

ORRERY_IMPLEMENT_TRANSFER(LifecycleComponent)
ORRERY_IMPLEMENT_TRANSFER(LifecycleAsset)
void LifecycleComponent::RegisterClass() { RegisterConcreteClass<LifecycleComponent>(); }
void LifecycleAsset::RegisterClass() { RegisterConcreteClass<LifecycleAsset>(); }

// The files of the scenarios.
const char* const kGlobalManagers = R"({"objects": [{"localId": 1, "class": "AppSettingsManager"}]})";
const char* const kShared = R"({"objects": [
    {"localId": 1, "class": "LifecycleAsset", "fields": {"name": "shared-texture"}},
    {"localId": 2, "class": "LifecycleAsset", "fields": {"name": "shared-sound"}}]})";
const char* const kContent = R"({"externalFiles": [{"path": "shared.assets"}], "objects": [
    {"localId": 1, "class": "PreloadListAsset", "fields": {"name": "preload",
        "objects": [{"file": "shared.assets", "localId": 2}]}}]})";

// A level: a root entity with a recording component and a child entity,
// a second root, and a per-level manager.
std::string LevelDescription(const std::string& prefix) {
  return R"({"externalFiles": [{"path": "shared.assets"}], "objects": [
    {"localId": 1, "class": "EntityObject", "fields": {"name": ")" + prefix + R"(-root", "activeSelf": 1,
        "components": [{"classId": 4, "component": {"localId": 2}}, {"classId": 178, "component": {"localId": 3}}]}},
    {"localId": 2, "class": "TransformComponent", "fields": {"owner": {"localId": 1}, "children": [{"localId": 5}]}},
    {"localId": 3, "class": "LifecycleComponent", "fields": {"owner": {"localId": 1}, "tag": ")" + prefix + R"(-component",
        "asset": {"file": "shared.assets", "localId": 1}}},
    {"localId": 4, "class": "EntityObject", "fields": {"name": ")" + prefix + R"(-child", "activeSelf": 1,
        "components": [{"classId": 4, "component": {"localId": 5}}]}},
    {"localId": 5, "class": "TransformComponent", "fields": {"owner": {"localId": 4}, "parent": {"localId": 2}}},
    {"localId": 6, "class": "EntityObject", "fields": {"name": ")" + prefix + R"(-other", "activeSelf": 1,
        "components": [{"classId": 4, "component": {"localId": 7}}]}},
    {"localId": 7, "class": "TransformComponent", "fields": {"owner": {"localId": 6}}},
    {"localId": 8, "class": "LevelVisibilityManager"}]})";
}

// A data folder of the process's own, the classes, the store and the core
// runtime, the way content start-up brings them up; the files are written
// once the classes exist.
class ObjectWorldProcess {
 public:
  // With the network classes: the peer manager and synchronised views read
  // from the files as the player reads them.
  explicit ObjectWorldProcess(bool withNetwork = false) {
    folder_ = std::filesystem::temp_directory_path() / ("orrery-world-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    SetBaseFolder(folder_.string());
    InstallApplicationClassEntries();
    InstallLoaderClassEntries();
    InstallObjectWorldServices();
    if (withNetwork) InstallNetworkClassEntries();
    GetClassInitTable().Add(LifecycleComponent::kClassId, &LifecycleComponent::RegisterClass, nullptr, nullptr,
                            nullptr);
    GetClassInitTable().Add(LifecycleAsset::kClassId, &LifecycleAsset::RegisterClass, nullptr, nullptr, nullptr);
    store_ = CreatePlayerObjectStore(LabeledString(std::string_view(folder_.string())));
    CoreRuntimeInit();
    Write(kGlobalManagersFileName, kGlobalManagers);
    Write("shared.assets", kShared);
    Write("content.assets", kContent);
    Write("level1.assets", LevelDescription("one"));
    Write("level2.assets", LevelDescription("two"));
  }
  ~ObjectWorldProcess() {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }

  void Write(const std::string& name, const std::string& description) {
    std::vector<uint8_t> bytes;
    LabeledString error;
    ASSERT_TRUE(BuildObjectStoreBytesFromText(description, ContentBuildOverrides{}, bytes, error)) << error.CStr();
    FILE* file = std::fopen((folder_ / name).string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }

  // Engine start-up: the early managers, the null device, every global
  // manager.
  void StartEngine() {
    EXPECT_EQ(PreloadEarlyManagers(kGlobalManagersFileName), "");
    ForceRendererKind(kRendererNull);
    EXPECT_TRUE(GraphicsStartup(0));
    // The shader property services come before any device: whatever device
    // was made has its built-in bindings, and materials find the global sheet.
    ASSERT_NE(GetRenderDevice(), nullptr);
    for (TexturePropertyBinding* binding : GetRenderDevice()->GetBuiltinValues().textures)
      EXPECT_NE(binding, nullptr);
    EXPECT_NE(GetGlobalPropertySheet(), nullptr);
    EXPECT_NE(GetDefaultTextureBinding(kTextureDimension2D), nullptr);
    EXPECT_EQ(LoadGlobalManagers(kGlobalManagersFileName), "");
  }

  // The quit sequence's part: loader, engine clean-up, object store, device.
  void Shutdown() {
    DestroyBackgroundLoader();
    EngineCleanup();
    DestroyObjectStore();
    DestroyRenderDevice();
    ClearKeptAcrossLevelLoads();
  }

  PlayerObjectStoreManager* store_ = nullptr;

 private:
  std::filesystem::path folder_;
};

EntityObject* FindEntity(const std::string& name) {
  std::vector<ObjectBase*> entities;
  FindObjectsOfClass(kEntityClassId, &entities, true);
  for (ObjectBase* entity : entities)
    if (name == entity->GetName()) return static_cast<EntityObject*>(entity);
  return nullptr;
}

// Runs the scenario in a new process of this program; it passes when the
// scenario records no failure and the process ends normally.
#define RUN_IN_OWN_PROCESS(body)                                                  \
  do {                                                                            \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                               \
    EXPECT_EXIT(                                                                  \
        {                                                                         \
          body;                                                                   \
          std::fflush(stdout);                                                    \
          std::exit(::testing::Test::HasFailure() ? 1 : 0);                       \
        },                                                                        \
        ::testing::ExitedWithCode(0), "");                                        \
  } while (false)

void LevelsLoadAndShutdownLeavesNothing() {
  ObjectWorldProcess world;
  world.StartEngine();
  ObjectBase* settings = GetManagerByIndex(kManagerSlotAppSettings);
  ASSERT_NE(settings, nullptr);
  EXPECT_LT(settings->GetInstanceId(), kReservedStoredIdCeiling);

  ContentLoadOperation* first = QueueContentLoad("level1.assets", "content.assets", 0, kContentLoadLevel, true);
  GetBackgroundLoader().FrameUpdate();
  EXPECT_TRUE(first->IsDone());
  EXPECT_EQ(first->GetProgress(), 1.0f);
  first->Release();
  EXPECT_GT(gReadOffTheMainThread.load(), 0);
  // The preloaded asset first (integrated while the loader waited), then
  // the level: the shared asset the component references is read on demand.
  ASSERT_FALSE(Wakes().empty());
  EXPECT_EQ(Wakes().front(), "shared-sound:3");
  EXPECT_NE(std::find(Wakes().begin(), Wakes().end(), "one-component:3"), Wakes().end());
  EntityObject* root = FindEntity("one-root");
  ASSERT_NE(root, nullptr);
  EXPECT_GT(root->GetInstanceId(), kReservedStoredIdCeiling);
  EXPECT_FALSE(root->IsPersistent());
  EXPECT_TRUE(root->IsActiveInHierarchy());
  EXPECT_NE(GetManagerByIndex(kManagerSlotLevelVisibility), nullptr);
  EXPECT_EQ(GetCurrentLevelIndex(), 0);

  // The root stays for the next level, its child with it.
  KeepAcrossLevelLoads(root);
  Wakes().clear();
  ContentLoadOperation* second = QueueContentLoad("level2.assets", "", 1, kContentLoadLevel, true);
  GetBackgroundLoader().FrameUpdate();
  EXPECT_TRUE(second->IsDone());
  second->Release();
  EXPECT_EQ(FindEntity("one-root"), root);
  EXPECT_NE(FindEntity("one-child"), nullptr);
  EXPECT_EQ(FindEntity("one-other"), nullptr);
  EXPECT_NE(FindEntity("two-root"), nullptr);
  EXPECT_NE(FindEntity("two-other"), nullptr);
  EXPECT_FALSE(root->HasAnyObjectFlags(4));  // the kept mark was only for the switch
  EXPECT_EQ(GetCurrentLevelIndex(), 1);
  EXPECT_NE(std::find(Wakes().begin(), Wakes().end(), "two-component:3"), Wakes().end());

  world.Shutdown();
  EXPECT_FALSE(HasInstanceIdMap());
  EXPECT_EQ(GetObjectStoreManager(), nullptr);
  EXPECT_EQ(gLiving.load(), 0);
  EXPECT_EQ(GetManagerByIndex(kManagerSlotAppSettings), nullptr);
}

TEST(ObjectWorldLoaderThread, LevelsLoadOnTheLoaderThreadAndShutdownLeavesNothing) {
  RUN_IN_OWN_PROCESS(LevelsLoadAndShutdownLeavesNothing());
}

void FirstContentLoadsTheGlobalFilesSceneObjects() {
  ObjectWorldProcess world;
  world.Write(kGlobalManagersFileName, R"({"objects": [{"localId": 1, "class": "AppSettingsManager"},
      {"localId": 30, "class": "EntityObject", "fields": {"name": "first-scene", "activeSelf": 1}},
      {"localId": 31, "class": "LevelVisibilityManager"}]})");
  world.StartEngine();
  LoadedObjectQueue empty;
  RebindManagerTable(empty);
  ContentLoadOperation* operation =
      QueueContentLoad(kGlobalManagersFileName, "content.assets", 0, kContentLoadFirstContent, true);
  GetBackgroundLoader().WaitForAll();
  EXPECT_TRUE(operation->IsDone());
  operation->Release();
  EXPECT_NE(FindEntity("first-scene"), nullptr);
  ObjectBase* level = GetManagerByIndex(kManagerSlotLevelVisibility);
  ASSERT_NE(level, nullptr);
  EXPECT_GT(level->GetInstanceId(), kReservedStoredIdCeiling);  // the file's, not a default
  EXPECT_FALSE(world.store_->IsFileOpen(kGlobalManagersFileName));
  world.Shutdown();
  EXPECT_EQ(gLiving.load(), 0);
}

TEST(ObjectWorldLoaderThread, FirstContentLoadsTheGlobalFilesSceneObjects) {
  RUN_IN_OWN_PROCESS(FirstContentLoadsTheGlobalFilesSceneObjects());
}

void QuitDropsALoadThatMayNotIntegrate() {
  ObjectWorldProcess world;
  world.StartEngine();
  ContentLoadOperation* held = QueueContentLoad("level1.assets", "", 0, kContentLoadAdditive, false);
  held->SetAllowIntegration(false);
  BackgroundLoader& loader = GetBackgroundLoader();
  for (int frame = 0; frame < 5000 && loader.GetAwaitingIntegration() != held; ++frame) {
    loader.FrameUpdate();
    SleepSeconds(0.001);
  }
  ASSERT_EQ(loader.GetAwaitingIntegration(), held);
  EXPECT_GT(gLiving.load(), 0);  // read, not yet live
  EXPECT_EQ(FindEntity("one-root"), nullptr);
  world.Shutdown();
  EXPECT_TRUE(held->IsDone());
  held->Release();
  EXPECT_EQ(gLiving.load(), 0);
}

TEST(ObjectWorldLoaderThread, QuitDropsALoadThatMayNotIntegrate) {
  RUN_IN_OWN_PROCESS(QuitDropsALoadThatMayNotIntegrate());
}

// What a thread other than the one shutting down sees of the two locks
// while the shutdown deletes objects with the instance-id table locked.
struct LocksSeenDuringShutdown {
  bool seen = false;
  bool idTableHeld = false;
  bool storeHeld = false;
};
LocksSeenDuringShutdown gLocksSeen;

// The shutdown's text-cache step runs with the instance-id table locked;
// another thread looks at both locks then without waiting for either.
void LookAtTheLocksFromAnotherThread() {
  std::thread observer([] {
    gLocksSeen.seen = true;
    gLocksSeen.idTableHeld = GetInstanceIdTableLock().IsHeldByAnotherThread();
    ObjectStoreManager* store = GetObjectStoreManager();
    gLocksSeen.storeHeld = store != nullptr && store->IsLockedByAnotherThread();
  });
  observer.join();
}

// A load on demand holds the store lock while it registers what it read
// (store lock, then instance-id table lock). The shutdown forgets the
// stored managers' ids and may run destructors that resolve references on
// demand, with the instance-id table locked: it takes the store lock first,
// so that no thread can hold the store lock and wait for the table while
// the shutdown holds the table and waits for the store.
void ShutdownTakesTheStoreLockBeforeTheIdTableLock() {
  ObjectWorldProcess world;
  // A global manager past the first slot stays read from its file until
  // the shutdown forgets it.
  world.Write(kGlobalManagersFileName, R"({"objects": [{"localId": 1, "class": "AppSettingsManager"},
      {"localId": 2, "class": "InputAxisManager"}]})");
  world.StartEngine();
  ContentLoadOperation* load = QueueContentLoad("level1.assets", "content.assets", 0, kContentLoadLevel, true);
  GetBackgroundLoader().FrameUpdate();
  EXPECT_TRUE(load->IsDone());
  load->Release();
  // A load on demand of an object that is live: the store lock, then the
  // table's for the lookup.
  const InstanceId asset = world.store_->InstanceIdForFileObject("shared.assets", 1);
  ASSERT_NE(world.store_->LoadObject(asset), nullptr);
  ObjectBase* axes = GetManagerByIndex(kManagerSlotInputAxes);
  ASSERT_NE(axes, nullptr);
  EXPECT_TRUE(axes->IsPersistent());  // so the shutdown asks the store to forget it

  ObjectWorldHooks hooks = GetObjectWorldHooks();
  ASSERT_EQ(hooks.clearTextLayoutCache, nullptr);
  hooks.clearTextLayoutCache = &LookAtTheLocksFromAnotherThread;
  SetObjectWorldHooks(hooks);
  world.Shutdown();
  EXPECT_TRUE(gLocksSeen.seen);
  EXPECT_TRUE(gLocksSeen.idTableHeld);
  EXPECT_TRUE(gLocksSeen.storeHeld);
  EXPECT_EQ(gLiving.load(), 0);
}

TEST(ObjectWorldShutdownLocks, ShutdownTakesTheStoreLockBeforeTheIdTableLock) {
  RUN_IN_OWN_PROCESS(ShutdownTakesTheStoreLockBeforeTheIdTableLock());
}

void RecordStopCall() {
  std::thread observer([] {
    gStopCallsSeen.idTableHeld |= GetInstanceIdTableLock().IsHeldByAnotherThread();
    ObjectStoreManager* store = GetObjectStoreManager();
    gStopCallsSeen.storeHeld |= store != nullptr && store->IsLockedByAnotherThread();
  });
  observer.join();
  ++gStopCallsSeen.calls;
}

// Destroying a file's live objects frees them without notifications, under
// the store's and the table's locks. A component that other threads call
// into (the mixer running a script's audio method, which may be waiting for
// the table) is told to stop those calls first, with neither lock held.
void DestroyingAFilesObjectsStopsOtherThreadsCallsBeforeLocking() {
  ObjectWorldProcess world;
  world.StartEngine();
  for (const char* level : {"level1.assets", "level2.assets"}) {
    ContentLoadOperation* load = QueueContentLoad(level, "content.assets", 0, kContentLoadAdditive, true);
    GetBackgroundLoader().FrameUpdate();
    EXPECT_TRUE(load->IsDone());
    load->Release();
  }
  ASSERT_NE(FindEntity("one-root"), nullptr);
  ASSERT_NE(FindEntity("two-root"), nullptr);
  DestroyObjectsOfFile(LabeledString("level1.assets"));
  EXPECT_EQ(FindEntity("one-root"), nullptr);
  EXPECT_NE(FindEntity("two-root"), nullptr);
  // Once through its entity and once as an object of the file; the other
  // level's component is left alone.
  EXPECT_EQ(gStopCallsSeen.calls, 2);
  EXPECT_FALSE(gStopCallsSeen.idTableHeld);
  EXPECT_FALSE(gStopCallsSeen.storeHeld);
  world.Shutdown();
  EXPECT_EQ(gLiving.load(), 0);
}

TEST(ObjectWorldDestroyLocks, DestroyingAFilesObjectsStopsOtherThreadsCallsBeforeLocking) {
  RUN_IN_OWN_PROCESS(DestroyingAFilesObjectsStopsOtherThreadsCallsBeforeLocking());
}


// Where a prefab of the peer manager's asset map is stored for the first
// content: the global-managers file, the first level's file, the shared
// content file.
struct PrefabStore {
  const char* name;
  const char* file;
};

void PrintTo(const PrefabStore& store, std::ostream* out) { *out << store.name; }

// A prefab with a synchronised view on its root and on a child entity,
// under local ids from 300 on; its references name objects of its own file.
std::string PrefabObjects() {
  return R"(
    {"localId": 300, "class": "EntityObject", "fields": {"name": "prefab-root", "activeSelf": 1,
        "components": [{"classId": 4, "component": {"localId": 301}}, {"classId": 148, "component": {"localId": 302}}]}},
    {"localId": 301, "class": "TransformComponent", "fields": {"owner": {"localId": 300}, "children": [{"localId": 304}]}},
    {"localId": 302, "class": "NetworkSyncComponent", "fields": {"owner": {"localId": 300}, "enabled": 1, "syncMode": 1,
        "observed": {"localId": 301}, "viewIdNumber": 0, "viewIdIsScene": 0}},
    {"localId": 303, "class": "EntityObject", "fields": {"name": "prefab-child", "activeSelf": 1,
        "components": [{"classId": 4, "component": {"localId": 304}}, {"classId": 148, "component": {"localId": 305}}]}},
    {"localId": 304, "class": "TransformComponent", "fields": {"owner": {"localId": 303}, "parent": {"localId": 301}}},
    {"localId": 305, "class": "NetworkSyncComponent", "fields": {"owner": {"localId": 303}, "enabled": 1, "syncMode": 1,
        "observed": {"localId": 304}, "viewIdNumber": 0, "viewIdIsScene": 0}})";
}

// A scene entity with a synchronised view, under local ids from 400 on.
std::string SceneObjects(const std::string& name) {
  return R"(
    {"localId": 400, "class": "EntityObject", "fields": {"name": ")" + name + R"(", "activeSelf": 1,
        "components": [{"classId": 4, "component": {"localId": 401}}, {"classId": 148, "component": {"localId": 402}}]}},
    {"localId": 401, "class": "TransformComponent", "fields": {"owner": {"localId": 400}}},
    {"localId": 402, "class": "NetworkSyncComponent", "fields": {"owner": {"localId": 400}, "enabled": 1, "syncMode": 1,
        "observed": {"localId": 401}, "viewIdNumber": 0, "viewIdIsScene": 0}})";
}

NetworkSyncComponent* ViewOf(EntityObject* entity) {
  if (entity == nullptr) return nullptr;
  return ObjectCast<NetworkSyncComponent>(entity->FindComponentOfClass(NetworkSyncComponent::kClassId));
}

// The player's first content (the global-managers file's objects, the
// shared content file, the first level's file) with a prefab of the asset
// map stored in one of them: the prefab is there to be instantiated, so
// neither it nor its child is active and neither view joins the session's
// lists (nothing of it is sent to peers), while the scene entities of the
// global-managers file and of the level are active, in the lists, with
// scene ids.
void FirstContentLeavesThePrefabInactive(const PrefabStore& store) {
  const std::string file = store.file;
  ObjectWorldProcess world(true);
  const std::string prefabHere = PrefabObjects() + ",";
  std::string reference = R"({"localId": 300})";
  if (file != kGlobalManagersFileName) reference = R"({"file": ")" + file + R"(", "localId": 300})";
  world.Write(kGlobalManagersFileName,
              R"({"externalFiles": [{"path": "assets0"}, {"path": "content0"}], "objects": [
      {"localId": 1, "class": "AppSettingsManager"},
      {"localId": 16, "class": "NetworkPeerManager", "fields": {"assetMap": [{"assetId": [7, 7, 7, 7],
          "object": )" + reference + R"(}]}},)" +
                  (file == kGlobalManagersFileName ? prefabHere : std::string()) + SceneObjects("global-scene") + "]}");
  world.Write("assets0", R"({"objects": [)" + (file == "assets0" ? PrefabObjects() + "," : std::string()) +
                             R"({"localId": 1, "class": "LifecycleAsset", "fields": {"name": "shared-asset"}}]})");
  world.Write("content0", R"({"objects": [)" + (file == "content0" ? prefabHere : std::string()) +
                              SceneObjects("level-scene") + "]}");
  world.StartEngine();
  LoadedObjectQueue empty;
  RebindManagerTable(empty);
  ContentLoadOperation* operation = QueueFirstContentLoad();
  GetBackgroundLoader().WaitForAll();
  EXPECT_TRUE(operation->IsDone());
  operation->Release();

  for (const char* name : {"prefab-root", "prefab-child"}) {
    EntityObject* entity = FindEntity(name);
    ASSERT_NE(entity, nullptr) << name;
    EXPECT_FALSE(entity->IsActiveInHierarchy()) << name;
    NetworkSyncComponent* view = ViewOf(entity);
    ASSERT_NE(view, nullptr) << name;
    EXPECT_FALSE(view->StateListNode().IsLinked()) << name;
  }
  for (const char* name : {"global-scene", "level-scene"}) {
    EntityObject* entity = FindEntity(name);
    ASSERT_NE(entity, nullptr) << name;
    EXPECT_TRUE(entity->IsActiveInHierarchy()) << name;
    NetworkSyncComponent* view = ViewOf(entity);
    ASSERT_NE(view, nullptr) << name;
    EXPECT_TRUE(view->StateListNode().IsLinked()) << name;
    EXPECT_EQ(view->GetViewId().isSceneId, 1) << name;
    EXPECT_NE(view->GetViewId().number, 0u) << name;
  }
  world.Shutdown();
  EXPECT_EQ(gLiving.load(), 0);
}

class FirstContentPrefab : public ::testing::TestWithParam<PrefabStore> {};

TEST_P(FirstContentPrefab, StaysInactiveWhereverItIsStored) {
  RUN_IN_OWN_PROCESS(FirstContentLeavesThePrefabInactive(GetParam()));
}

const PrefabStore kPrefabStores[] = {
    {"GlobalManagersFile", kGlobalManagersFileName},
    {"LevelFile", "content0"},
    {"SharedContentFile", "assets0"},
};

INSTANTIATE_TEST_SUITE_P(Stores, FirstContentPrefab, ::testing::ValuesIn(kPrefabStores),
                         [](const ::testing::TestParamInfo<PrefabStore>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::object_world_lifecycle_tests
