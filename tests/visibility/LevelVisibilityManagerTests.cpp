// The level visibility manager: its stored form through the content tool
// (the baked data generated from a description, the query flags and the two
// reference lists), refused bytes, and the renderer scene bound to its data:
// baked slots in the data's order with placeholders, gates closed by their
// visibility area boxes, and the scene unbound at once when the manager
// goes. The visibility volume box's stored form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CameraTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/VisibilityDataGenerator.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ReportCapture.h"
#include "core/objects/ClassInitTable.h"
#include "render/RenderClassEntries.h"
#include "render/RendererBase.h"
#include "render/RendererScene.h"
#include "render/camera/BakedCullCountLog.h"
#include "render/camera/VisibilityAreaBox.h"
#include "core/text/FormatString.h"
#include "core/time/RealtimeClock.h"
#include "render/screen/CameraCullResults.h"
#include "visibility/LevelVisibilityBinding.h"
#include "visibility/LevelVisibilityManager.h"
#include "visibility/VisibilityVolumeBox.h"
#include "visibility/query/QueryFixtures.h"
#include "visibility/query/SceneOracle.h"
#include "core/math/RotationConversions.h"

namespace orrery::visibility_test::level_visibility_manager_tests {
namespace {

using render_test::kStoredForms;
using render_test::LoadStoredObject;
using render_test::StoredForm;

std::vector<uint8_t> Generated(const nlohmann::json& description, bool otherByteOrder = false) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(content::GenerateVisibilityContainer(description, otherByteOrder, &bytes, &error)) << error;
  return bytes;
}

// The in-memory form the player makes of the generator's bytes.
std::vector<uint8_t> InMemoryForm(const std::vector<uint8_t>& bytes) {
  BakedVisibilityData* data = CreateBakedVisibilityData(bytes.data(), bytes.size(), nullptr);
  EXPECT_NE(data, nullptr);
  if (data == nullptr) return {};
  const BakedVisibilityData* checked = data;
  std::vector<uint8_t> form(ContainerBytes(checked), ContainerBytes(checked) + ContainerSize(checked));
  DestroyBakedVisibilityData(data, nullptr);
  return form;
}

std::vector<uint8_t> DataOf(const LevelVisibilityManager& manager) {
  const BakedVisibilityData* data = manager.GetData();
  if (data == nullptr) return {};
  return {ContainerBytes(data), ContainerBytes(data) + ContainerSize(data)};
}

std::string ManagerDescription(const std::string& managerMembers) {
  return R"({"objects": [{"localId": 1, "class": "LevelVisibilityManager", )" + managerMembers +
         R"(}, {"localId": 2, "class": "MaterialAsset"}, {"localId": 3, "class": "MaterialAsset"}]})";
}

class RenderTestWithoutEntities : public render_test::RenderTest {};

class StoredVisibilityManager : public render_test::RenderTest, public ::testing::WithParamInterface<StoredForm> {
 protected:
  void TearDown() override {
    render_test::FreeStoredObjects();
    render_test::RenderTest::TearDown();
  }
};

TEST_P(StoredVisibilityManager, HoldsTheGeneratedDataTheFlagsAndBothReferenceLists) {
  const nlohmann::json d = visquery::testlevels::LoadDescription("two_rooms_door");
  const std::string text = ManagerDescription(
      R"("generated": )" + d.dump() +
      R"(, "fields": {"queryFlags": 3, "renderers": [{"localId": 2}, {"localId": 3}, null], "gates": [{"localId": 3}]})");
  auto* manager = static_cast<LevelVisibilityManager*>(LoadStoredObject(text, GetParam(), 1));
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(manager->GetData(), nullptr);
  // Whichever byte order the file holds, the data is the in-memory form.
  EXPECT_EQ(DataOf(*manager), InMemoryForm(Generated(d)));
  EXPECT_EQ(manager->GetQueryFlags(), 3);
  EXPECT_EQ(manager->GetRendererRefs().size(), 3u);
  EXPECT_EQ(manager->GetGateRefs().size(), 1u);
}

// The dump prints the stored bytes and both lists, and builds the same file
// again, in both byte orders, with and without layouts.
TEST_P(StoredVisibilityManager, DumpsWhatItStoresAndBuildsTheSameFileAgain) {
  const nlohmann::json d = visquery::testlevels::LoadDescription("two_rooms_door");
  const std::string text = ManagerDescription(
      R"("generated": )" + d.dump() +
      R"(, "fields": {"queryFlags": 3, "renderers": [{"localId": 2}, {"localId": 3}, null], "gates": [{"localId": 3}]})");
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(text.c_str(), ContentBuildOverrides{0, GetParam().bigEndian, GetParam().layouts, true},
                                            bytes, error))
      << error.CStr();
  std::string dumped;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "level.assets", dumped, error)) << error.CStr();
  const ContentJson dump = ContentJson::parse(dumped);
  const ContentJson* manager = nullptr;
  for (const ContentJson& object : dump["objects"])
    if (object["localId"] == 1) manager = &object;
  ASSERT_NE(manager, nullptr) << dumped;
  const ContentJson& fields = (*manager)["fields"];
  EXPECT_EQ(fields[kVisibilityManagerFlagsField], 3);
  ASSERT_EQ(fields[kVisibilityManagerRenderersField].size(), 3u);
  EXPECT_EQ(fields[kVisibilityManagerRenderersField][1]["localId"], 3);
  EXPECT_TRUE(fields[kVisibilityManagerRenderersField][2].is_null());
  EXPECT_EQ(fields[kVisibilityManagerGatesField][0]["localId"], 3);
  // The stored bytes are the generator's, in the file's byte order.
  const std::vector<uint8_t> generated = Generated(d, GetParam().bigEndian);
  EXPECT_EQ(fields[kVisibilityManagerDataField].get<std::string>().size(), generated.size() * 2);
  std::vector<uint8_t> rebuilt;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(dumped.c_str(), ContentBuildOverrides{}, rebuilt, error)) << error.CStr();
  EXPECT_EQ(rebuilt, bytes);
}

// A folder of the test's own for description files, removed with it.
class DescriptionFolder {
 public:
  DescriptionFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orrery-visibility-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~DescriptionFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << text;
  }

 private:
  std::string path_;
};

// "generatedFile" names the generator's description in a file beside the
// description: the same stored file as the description given in place.
TEST_P(StoredVisibilityManager, TheGeneratorsDescriptionMayLieInAFileBesideTheDescription) {
  const nlohmann::json d = visquery::testlevels::LoadDescription("two_rooms_door");
  const std::string fields = R"("fields": {"queryFlags": 3, "renderers": [{"localId": 2}], "gates": [{"localId": 3}]})";
  DescriptionFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  folder.Write("rooms.json", d.dump(2));
  const ContentBuildOverrides overrides{0, GetParam().bigEndian, GetParam().layouts, true};
  std::vector<uint8_t> fromFile, inPlace;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesWithPictures(
      ContentJson::parse(ManagerDescription(R"("generatedFile": "rooms.json", )" + fields)), overrides, folder.Path(),
      fromFile, error))
      << error.CStr();
  ASSERT_TRUE(BuildObjectStoreBytesFromText(ManagerDescription(R"("generated": )" + d.dump() + ", " + fields).c_str(),
                                            overrides, inPlace, error))
      << error.CStr();
  EXPECT_EQ(fromFile, inPlace);
}

struct RefusedGeneratorFile {
  const char* name;
  const char* members;  // of object 1 (class LevelVisibilityManager unless "class" is given)
  const char* file;     // rooms.json's text; null: no file
  const char* reason;   // a part of the builder's error
};

const RefusedGeneratorFile kRefusedGeneratorFiles[] = {
    {"MissingFile", R"("generatedFile": "rooms.json")", nullptr, "objects[0].generatedFile: cannot open"},
    {"NotJson", R"("generatedFile": "rooms.json")", "{\"tiles\": [", "rooms.json is not JSON"},
    {"NotADescription", R"("generatedFile": "rooms.json")", "{\"tiles\": 3}", "objects[0].generatedFile(rooms.json):"},
    {"NotAName", R"("generatedFile": 7)", nullptr, "\"generatedFile\" must name a file"},
    {"GivenTwice", R"("generatedFile": "rooms.json", "generated": {"tiles": []})", "{}", "give the generator's description once"},
};

class GeneratorFile : public render_test::RenderTest, public ::testing::WithParamInterface<RefusedGeneratorFile> {};

TEST_P(GeneratorFile, IsRefusedWithThePlaceAndTheReason) {
  DescriptionFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  if (GetParam().file != nullptr) folder.Write("rooms.json", GetParam().file);
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_FALSE(BuildObjectStoreBytesWithPictures(ContentJson::parse(ManagerDescription(GetParam().members)),
                                                 ContentBuildOverrides{}, folder.Path(), bytes, error));
  EXPECT_NE(std::string(error.CStr()).find(GetParam().reason), std::string::npos) << error.CStr();
}

class GeneratorFileOfAnotherClass : public render_test::RenderTest {};

TEST_F(GeneratorFileOfAnotherClass, IsRefused) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_FALSE(BuildObjectStoreBytesFromText(
      R"({"objects": [{"localId": 1, "class": "MaterialAsset", "generatedFile": "rooms.json"}]})", ContentBuildOverrides{},
      bytes, error));
  EXPECT_NE(std::string(error.CStr()).find("only for a level visibility manager"), std::string::npos) << error.CStr();
}

INSTANTIATE_TEST_SUITE_P(Cases, GeneratorFile, ::testing::ValuesIn(kRefusedGeneratorFiles),
                         [](const ::testing::TestParamInfo<RefusedGeneratorFile>& info) { return info.param.name; });

// The scene lives from the manager class's start to its clean-up; the
// renderer class's clean-up (its camera list) leaves the scene alone.
TEST_F(RenderTestWithoutEntities, TheManagerClassHooksMakeAndDestroyTheRendererScene) {
  ClassInitEntry manager;
  ASSERT_TRUE(GetLevelVisibilityManagerClassEntry(manager));
  ASSERT_NE(manager.initHook, nullptr);
  ASSERT_NE(manager.cleanupHook, nullptr);
  manager.cleanupHook();
  EXPECT_EQ(FindRendererScene(), nullptr);
  manager.initHook();
  RendererScene* scene = FindRendererScene();
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->GetEntryCount(), 0);
  ClassInitEntry renderer;
  ASSERT_TRUE(GetRenderClassEntry(RendererBase::kClassId, renderer));
  ASSERT_NE(renderer.cleanupHook, nullptr);
  renderer.cleanupHook();
  EXPECT_EQ(FindRendererScene(), scene);
}

TEST_P(StoredVisibilityManager, WithoutBytesHasNoDataAndSaysNothing) {
  testing::ReportCapture reports;
  auto* manager = static_cast<LevelVisibilityManager*>(LoadStoredObject(ManagerDescription(R"("fields": {})"), GetParam(), 1));
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetData(), nullptr);
  EXPECT_EQ(manager->GetQueryFlags(), LevelVisibilityManager::kDefaultQueryFlags);
  EXPECT_TRUE(manager->GetRendererRefs().empty());
  EXPECT_EQ(reports.Count(), 0u);
}

TEST_P(StoredVisibilityManager, RefusedBytesLeaveNoDataWithOneReportOfTheReason) {
  // The class would never store refused bytes: they are written through the
  // stored layout the dump of a sound file gives, the container cut short.
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(
      ManagerDescription(R"("generated": )" + visquery::testlevels::LoadDescription("one_room").dump()).c_str(),
      ContentBuildOverrides{0, 0, 1, true}, bytes, error))
      << error.CStr();
  std::string dumped;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "level.assets", dumped, error)) << error.CStr();
  ContentJson dump = ContentJson::parse(dumped);
  for (ContentJson& object : dump["objects"]) {
    if (object["localId"] != 1) continue;
    std::string hex = object["fields"][kVisibilityManagerDataField].get<std::string>();
    object["fields"][kVisibilityManagerDataField] = hex.substr(0, hex.size() / 4 * 2);
  }
  testing::ReportCapture reports;
  auto* manager = static_cast<LevelVisibilityManager*>(LoadStoredObject(dump.dump(), GetParam(), 1, nullptr, false));
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetData(), nullptr);
  EXPECT_EQ(reports.CountContaining("baked visibility data"), 1u);
  EXPECT_EQ(reports.CountContaining(kBakedDataTruncatedText), 1u);
}

INSTANTIATE_TEST_SUITE_P(Forms, StoredVisibilityManager, ::testing::ValuesIn(kStoredForms),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return info.param.name; });

// Two rooms along the camera's view (+z): the camera's room from z = -2 to
// 10 holds object 0, the far room from 10 to 30 objects 1 and 2, seen
// through a doorway whose gate is gate 0. Object i has user index 2 - i, so
// that the data's order differs from the references'.
nlohmann::json RoomsAlongTheView() {
  return nlohmann::json::parse(R"({
    "tiles": [{"min": [-10, -5, -2], "max": [10, 5, 30], "fineCellBounds": true,
               "cells": [{"min": [-10, -5, -2], "max": [10, 5, 10]}, {"min": [-10, -5, 10], "max": [10, 5, 30]}],
               "portals": [{"from": 0, "to": 1, "axis": 2, "plane": 10, "min": [-2, -2], "max": [2, 2], "gate": 0}]}],
    "objects": [{"min": [0.5, -0.5, 4.5], "max": [1.5, 0.5, 5.5], "userIndex": 2},
                {"min": [-0.5, -0.5, 19.5], "max": [0.5, 0.5, 20.5], "userIndex": 1},
                {"min": [1.5, -0.5, 24.5], "max": [2.5, 0.5, 25.5], "userIndex": 0}],
    "gates": [{"userIndex": 3}]})");
}

class BoundScene : public render_test::FrontCameraTest {
 protected:
  void SetUp() override {
    FrontCameraTest::SetUp();
    nearLamp_ = MakeRenderer("near lamp", {1, 0, 5});
    farChair_ = MakeRenderer("far chair", {0, 0, 20});
    farTable_ = MakeRenderer("far table", {2, 0, 25});
    loose_ = MakeRenderer("loose", {-1, 0, 6});
    door_ = Attach<VisibilityAreaBox>(MakeEntity("Door", Vector3(0, 0, 10)));
  }
  void TearDown() override {
    DestroyManager();
    GetRendererScene().SetBakedVisibilityProvider(nullptr);
    FrontCameraTest::TearDown();
  }
  // A manager in the level's slot as a level load leaves it.
  LevelVisibilityManager* LoadManager(const nlohmann::json& description, std::vector<ObjectBase*> renderers, int32_t flags) {
    manager_ = new LevelVisibilityManager(kLabelLoadedObjectQueue, ObjectCreationMode::kDefault);
    const std::vector<uint8_t> bytes = Generated(description);
    EXPECT_TRUE(manager_->SetDataBytes(bytes.data(), bytes.size()));
    manager_->SetQueryFlags(flags);
    for (ObjectBase* r : renderers) manager_->MutableRendererRefs().push_back(ObjectRef(r != nullptr ? r->GetInstanceId() : 0));
    manager_->MutableGateRefs().push_back(ObjectRef(door_->GetInstanceId()));
    SetManagerByIndex(kManagerSlotLevelVisibility, manager_);
    manager_->AfterLoad(0);
    return manager_;
  }
  void DestroyManager() {
    if (manager_ == nullptr) return;
    SetManagerByIndex(kManagerSlotLevelVisibility, nullptr);
    delete manager_;
    manager_ = nullptr;
  }
  std::vector<std::string> Culled() {
    GetRendererScene().BeginCamera();
    camera_->CullSelf();
    std::vector<std::string> names;
    for (const VisibleNodeRecord& record : camera_->GetCullResults()) {
      auto* component = record.node->GetOwnerComponent();
      names.push_back(component != nullptr ? component->GetName() : "transient");
    }
    GetRendererScene().EndCamera();
    std::sort(names.begin(), names.end());
    return names;
  }

  render_test::TestRenderer* nearLamp_ = nullptr;
  render_test::TestRenderer* farChair_ = nullptr;
  render_test::TestRenderer* farTable_ = nullptr;
  render_test::TestRenderer* loose_ = nullptr;
  VisibilityAreaBox* door_ = nullptr;
  LevelVisibilityManager* manager_ = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(BoundScene, BakedObjectsTakeTheFrontSlotsInTheDatasOrder) {
  LoadManager(RoomsAlongTheView(), {farTable_, farChair_, nearLamp_}, 3);
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose", "near lamp"}));
  RendererScene& scene = GetRendererScene();
  // Object i (user index 2 - i) sits at scene index i.
  EXPECT_EQ(nearLamp_->GetSceneIndex(), 0);
  EXPECT_EQ(farChair_->GetSceneIndex(), 1);
  EXPECT_EQ(farTable_->GetSceneIndex(), 2);
  EXPECT_EQ(loose_->GetSceneIndex(), 3);
  for (int32_t i = 0; i < scene.GetEntryCount(); ++i) {
    EXPECT_EQ(scene.GetEntry(i).bakedIndex, i < 3 ? i : -1) << i;
    auto* owner = static_cast<RendererBase*>(scene.GetEntry(i).node->GetOwnerComponent());
    EXPECT_EQ(owner->GetSceneIndex(), i);
  }
  EXPECT_EQ(door_->GetAreaIndex(), 0);
}

TEST_F(BoundScene, ClosingTheDoorsBoxHidesTheFarRoom) {
  LoadManager(RoomsAlongTheView(), {farTable_, farChair_, nearLamp_}, 2);
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose", "near lamp"}));
  door_->SetOpen(false);
  EXPECT_EQ(Culled(), (Names{"loose", "near lamp"}));
  // A camera without occlusion culling culls by planes only.
  camera_->SetOcclusionCulling(false);
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose", "near lamp"}));
  camera_->SetOcclusionCulling(true);
  door_->SetOpen(true);
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose", "near lamp"}));
  // A box whose entity is deactivated opens its gate whatever it holds.
  door_->SetOpen(false);
  door_->GetEntity()->Deactivate(0);
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose", "near lamp"}));
}

// A moving renderer behind the shut door fails the box test against the
// query's result; one in the camera's room passes.
TEST_F(BoundScene, MovingRenderersAreTestedAgainstTheQuerysResult) {
  LoadManager(RoomsAlongTheView(), {farTable_, farChair_, nearLamp_}, 2);
  MakeRenderer("far ball", {-2, 0, 22});
  door_->SetOpen(false);
  EXPECT_EQ(Culled(), (Names{"loose", "near lamp"}));
  door_->SetOpen(true);
  EXPECT_EQ(Culled(), (Names{"far ball", "far chair", "far table", "loose", "near lamp"}));
}

// References that name no renderer (a missing one, a material, a user index
// past the list, two objects naming one renderer) each give a placeholder,
// so the slots still line up with the data; the renderers they would have
// named are moving entries.
TEST_F(BoundScene, ObjectsWithoutARendererOfTheirOwnGetPlaceholderSlots) {
  struct Case {
    const char* name;
    std::vector<ObjectBase*> references;
  };
  for (const Case& c : {Case{"NullReference", {farTable_, nullptr, nearLamp_}},
                        Case{"TwoObjectsOneRenderer", {farTable_, farTable_, nearLamp_}},
                        Case{"ReferenceNotARenderer", {farTable_, door_, nearLamp_}},
                        Case{"UserIndexPastTheList", {farTable_, farChair_}}}) {
    SCOPED_TRACE(c.name);
    testing::ReportCapture reports;
    LoadManager(RoomsAlongTheView(), c.references, 2);
    const Names seen = Culled();
    RendererScene& scene = GetRendererScene();
    ASSERT_GE(scene.GetEntryCount(), 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(scene.GetEntry(i).bakedIndex, i);
    for (int32_t i = 0; i < scene.GetEntryCount(); ++i) {
      if (scene.GetEntry(i).node == nullptr) continue;
      EXPECT_EQ(static_cast<RendererBase*>(scene.GetEntry(i).node->GetOwnerComponent())->GetSceneIndex(), i);
    }
    // Nothing the camera should see goes missing.
    for (const char* name : {"far chair", "far table", "loose", "near lamp"})
      EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name;
    DestroyManager();
    // Unbound at once: the placeholders are gone.
    EXPECT_EQ(scene.GetEntryCount(), 4);
    for (int32_t i = 0; i < scene.GetEntryCount(); ++i) EXPECT_EQ(scene.GetEntry(i).bakedIndex, -1);
  }
}

// A gate whose user index lies below the renderer count names no gate
// reference (the difference, taken unsigned, is above every list): it is
// reported once and stays open.
TEST_F(BoundScene, AGateUserIndexBelowTheRendererCountBindsNothing) {
  nlohmann::json d = RoomsAlongTheView();
  d["gates"][0]["userIndex"] = 1;
  testing::ReportCapture reports;
  LoadManager(d, {farTable_, farChair_, nearLamp_}, 2);
  EXPECT_EQ(reports.CountContaining("0 of its objects and 1 of its gates name nothing"), 1u);
  door_->SetOpen(false);
  EXPECT_EQ(door_->GetAreaIndex(), -1);
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose", "near lamp"}));
}

TEST_F(BoundScene, RenderersNotInTheSceneYetJoinAsMovingEntriesLater) {
  farChair_->GetEntity()->Deactivate(0);
  LoadManager(RoomsAlongTheView(), {farTable_, farChair_, nearLamp_}, 2);
  EXPECT_EQ(Culled(), (Names{"far table", "loose", "near lamp"}));
  RendererScene& scene = GetRendererScene();
  EXPECT_EQ(scene.GetEntry(1).node, nullptr);
  EXPECT_EQ(scene.GetEntry(1).bakedIndex, 1);
  farChair_->GetEntity()->Activate();
  ProcessPendingSceneRenderers();
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose", "near lamp"}));
  EXPECT_GE(farChair_->GetSceneIndex(), 3);
  // Removing a baked slot's renderer leaves the slot without a node.
  const int32_t entries = scene.GetEntryCount();
  nearLamp_->GetEntity()->Deactivate(0);
  EXPECT_EQ(scene.GetEntryCount(), entries);
  EXPECT_EQ(scene.GetEntry(0).node, nullptr);
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose"}));
}

// A camera put at NaN (as a script may) places no stage: the query lists
// every baked object, and nothing of the pass is undefined.
TEST_F(BoundScene, ACameraAtNaNKeepsEveryBakedObject) {
  LoadManager(RoomsAlongTheView(), {farTable_, farChair_, nearLamp_}, 3);
  door_->SetOpen(false);
  EXPECT_EQ(Culled(), (Names{"loose", "near lamp"}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TransformOf(cameraEntity_)->SetLocalPosition(Vector3(nan, 0, 0));
  GetRendererScene().BeginCamera();
  camera_->CullSelf();
  GetRendererScene().EndCamera();
  EXPECT_EQ(GetLevelVisibilityBinding().GetLastKeptCount(), 3);
  TransformOf(cameraEntity_)->SetLocalPosition(Vector3(0, 0, 0));
  EXPECT_EQ(Culled(), (Names{"loose", "near lamp"}));
}

TEST_F(BoundScene, DestroyingTheManagerUnbindsTheSceneBeforeTheNextCamera) {
  LoadManager(RoomsAlongTheView(), {farTable_, farChair_, nearLamp_}, 2);
  door_->SetOpen(false);
  EXPECT_EQ(Culled(), (Names{"loose", "near lamp"}));
  // Within one frame: the next camera must not cull against freed data.
  DestroyManager();
  EXPECT_EQ(GetLevelVisibilityBinding().GetObjectCount(), 0);
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose", "near lamp"}));
  // A level without data (a manager holding no bytes) culls by planes.
  manager_ = new LevelVisibilityManager(kLabelLoadedObjectQueue, ObjectCreationMode::kDefault);
  SetManagerByIndex(kManagerSlotLevelVisibility, manager_);
  manager_->AfterLoad(0);
  door_->SetOpen(false);
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose", "near lamp"}));
  EXPECT_EQ(GetRendererScene().GetAreaCount(), -1);
}

// With 41 gates the open bits take two words: gate 40, the last, is a real
// gate a box opens and closes (it hides the far room), and gate 41 is past
// the list, reported and ignored.
TEST_F(BoundScene, Gate40Of41IsAGateAndGate41IsReported) {
  nlohmann::json d = RoomsAlongTheView();
  d["tiles"][0]["portals"][0]["gate"] = 40;
  d["gates"] = nlohmann::json::array();
  for (int32_t g = 0; g < 41; ++g) d["gates"].push_back({{"userIndex", 3 + g}});
  LoadManager(d, {farTable_, farChair_, nearLamp_}, 2);
  manager_->MutableGateRefs().assign(41, ObjectRef());
  manager_->MutableGateRefs()[40] = ObjectRef(door_->GetInstanceId());
  manager_->AfterLoad(0);
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose", "near lamp"}));
  ASSERT_EQ(GetRendererScene().GetAreaCount(), 41);
  EXPECT_EQ(door_->GetAreaIndex(), 40);
  door_->SetOpen(false);
  EXPECT_FALSE(GetRendererScene().IsAreaOpen(40));
  EXPECT_EQ(Culled(), (Names{"loose", "near lamp"}));
  // Gate 39, sharing the word, closes nothing behind this doorway.
  testing::ReportCapture reports;
  GetRendererScene().SetAreaOpen(39, false);
  EXPECT_EQ(reports.Count(), 0u);
  door_->SetOpen(true);
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose", "near lamp"}));
  GetRendererScene().SetAreaOpen(41, false);
  EXPECT_EQ(reports.CountContaining("Visibility area 41 does not exist"), 1u);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(Culled(), (Names{"far chair", "far table", "loose", "near lamp"}));
  // Shut again straight through the scene: the last bit of the second word.
  GetRendererScene().SetAreaOpen(40, false);
  EXPECT_EQ(Culled(), (Names{"loose", "near lamp"}));
  EXPECT_EQ(reports.Count(), 1u);
}

// The manager is destroyed the way the object model destroys it (still in
// its slot, the slot cleared by the manager's own clean-up) after one camera
// of a frame and before the next: the second camera must find the scene
// unbound and never read the freed data or query (which the address
// sanitizer would show), the placeholders gone.
TEST_F(BoundScene, DestroyingTheManagerBetweenTwoCamerasOfAFrameLeavesNothingFreedInUse) {
  farChair_->GetEntity()->Deactivate(0);  // its slot is a placeholder
  LoadManager(RoomsAlongTheView(), {farTable_, farChair_, nearLamp_}, 2);
  CameraComponent* second = Attach<CameraComponent>(MakeEntity("Second Eye"));
  second->SetFieldOfView(90.0f);
  second->SetNearClip(1.0f);
  second->SetFarClip(100.0f);
  second->UseAutomaticAspect();
  door_->SetOpen(false);
  auto cull = [](CameraComponent* camera) {
    GetRendererScene().BeginCamera();
    camera->CullSelf();
    std::vector<std::string> names;
    for (const VisibleNodeRecord& record : camera->GetCullResults())
      names.push_back(record.node->GetOwnerComponent()->GetName());
    GetRendererScene().EndCamera();
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(cull(camera_), (Names{"loose", "near lamp"}));
  EXPECT_EQ(GetRendererScene().GetEntry(1).node, nullptr);
  EXPECT_EQ(cull(second), (Names{"loose", "near lamp"}));
  LevelVisibilityManager* going = manager_;
  manager_ = nullptr;
  DestroyObjectAndFree(going);
  EXPECT_EQ(GetLevelVisibilityManager(), nullptr);
  EXPECT_EQ(GetLevelVisibilityBinding().GetObjectCount(), 0);
  // Unbound at once: no placeholder, no baked index.
  RendererScene& scene = GetRendererScene();
  EXPECT_EQ(scene.GetEntryCount(), 3);
  for (int32_t i = 0; i < scene.GetEntryCount(); ++i) {
    EXPECT_NE(scene.GetEntry(i).node, nullptr) << i;
    EXPECT_EQ(scene.GetEntry(i).bakedIndex, -1) << i;
  }
  EXPECT_EQ(cull(second), (Names{"far table", "loose", "near lamp"}));
  EXPECT_EQ(cull(camera_), (Names{"far table", "loose", "near lamp"}));
  EXPECT_EQ(GetRendererScene().GetAreaCount(), -1);
}

// The query's oracle through the whole scene: on a fixture bound to the
// scene with a renderer over each described object (and moving renderers),
// along 30 cameras, every renderer an oracle ray reaches first (a margin
// inside its box) is in the camera's cull results; the over-report (handed
// on / seen) is measured and stays below the planes-only cull's.
struct SceneOracleCase {
  const char* name;
  const char* fixture;
  bool doorShut;
};

class SceneOracle : public BoundScene, public ::testing::WithParamInterface<SceneOracleCase> {};

TEST_P(SceneOracle, EveryRendererTheOracleSeesIsCulledIn) {
  const SceneOracleCase& oc = GetParam();
  const nlohmann::json d = visquery::testlevels::LoadDescription(oc.fixture);
  visquery::oracle::Scene oracleScene = visquery::oracle::SceneOf(d);
  // Renderer k is the one user index k names; users default to the object's
  // place.
  const auto& objects = d["objects"];
  int32_t rendererCount = 0;
  for (size_t i = 0; i < objects.size(); ++i)
    rendererCount = std::max(rendererCount, objects[i].value("userIndex", static_cast<int32_t>(i)) + 1);
  std::vector<ObjectBase*> references(static_cast<size_t>(rendererCount), nullptr);
  std::vector<render_test::TestRenderer*> ofObject;
  for (size_t i = 0; i < objects.size(); ++i) {
    const auto& o = objects[i];
    const Vector3 lo(o["min"][0].get<float>(), o["min"][1].get<float>(), o["min"][2].get<float>());
    const Vector3 hi(o["max"][0].get<float>(), o["max"][1].get<float>(), o["max"][2].get<float>());
    // A cube around the object's box.
    const Vector3 half = (hi - lo) * 0.5f;
    render_test::TestRenderer* r = MakeRenderer(("object " + std::to_string(i)).c_str(), (lo + hi) * 0.5f,
                                                std::max({half.x, half.y, half.z}));
    references[static_cast<size_t>(objects[i].value("userIndex", static_cast<int32_t>(i)))] = r;
    ofObject.push_back(r);
  }
  LoadManager(d, references, 3);
  // The gate list: gate g's user index minus the renderer count.
  manager_->MutableGateRefs().clear();
  if (d.contains("gates") && !d["gates"].empty()) {
    const int32_t j = d["gates"][0].value("userIndex", 0) - rendererCount;
    ASSERT_GE(j, 0);
    manager_->MutableGateRefs().assign(static_cast<size_t>(j) + 1, ObjectRef());
    manager_->MutableGateRefs()[static_cast<size_t>(j)] = ObjectRef(door_->GetInstanceId());
    manager_->AfterLoad(0);
  }
  if (oc.doorShut) {
    door_->SetOpen(false);
    for (size_t g = 0; g < oracleScene.gateOpen.size(); ++g) oracleScene.gateOpen[g] = false;
  }
  camera_->SetNearClip(0.05f);
  camera_->SetFarClip(200.0f);
  camera_->SetFieldOfView(75.0f);
  // Each renderer's world bounds hold its object's box.
  GetRendererScene().BeginCamera();
  GetRendererScene().EndCamera();
  for (size_t i = 0; i < ofObject.size(); ++i) {
    const CenterExtentBox b = GetRendererScene().GetBounds(ofObject[i]->GetSceneIndex());
    for (int k = 0; k < 3; ++k) {
      ASSERT_LE(b.center[k] - b.extent[k], objects[i]["min"][k].get<float>() + 1e-4f) << i;
      ASSERT_GE(b.center[k] + b.extent[k], objects[i]["max"][k].get<float>() - 1e-4f) << i;
    }
  }
  std::mt19937 rng(91);
  double seenSum = 0, bakedSum = 0, planesSum = 0;
  int cameras = 0;
  for (int attempt = 0; attempt < 300 && cameras < 30; ++attempt) {
    const visquery::oracle::SceneCell& cell = oracleScene.cells[rng() % oracleScene.cells.size()];
    double eye[3];
    for (int k = 0; k < 3; ++k) {
      const double inset = std::min(0.2, (cell.box.max[k] - cell.box.min[k]) / 4);
      eye[k] = std::uniform_real_distribution<double>(cell.box.min[k] + inset, cell.box.max[k] - inset)(rng);
    }
    const int start = visquery::oracle::CellOfPoint(oracleScene, eye);
    if (start < 0) continue;
    const double angle = std::uniform_real_distribution<double>(0, 2 * M_PI)(rng);
    Quaternion rotation;
    ASSERT_TRUE(LookRotationToQuaternion(Vector3(std::cos(angle), 0.1f, std::sin(angle)), Vector3(0, 1, 0), rotation));
    TransformOf(cameraEntity_)->SetLocalPositionAndRotation(
        Vector3(static_cast<float>(eye[0]), static_cast<float>(eye[1]), static_cast<float>(eye[2])), rotation);
    ++cameras;
    CullingParameters params;
    BuildCullingParameters(*camera_, params, true);
    visquery::testcams::Matrix toClip, inverse;
    for (int e = 0; e < 16; ++e) toClip[e] = params.worldToClip.m[e];
    ASSERT_TRUE(visquery::testcams::Invert(toClip, &inverse));
    const double from[3] = {params.cameraPosition.x, params.cameraPosition.y, params.cameraPosition.z};
    std::set<int> seen;
    for (int py = 0; py < 64; ++py)
      for (int px = 0; px < 96; ++px) {
        double dir[3];
        visquery::oracle::DirectionThrough(inverse, from, (px + 0.5) / 96 * 2 - 1, (py + 0.5) / 64 * 2 - 1, dir);
        const visquery::oracle::OracleRay r =
            visquery::oracle::Cast(oracleScene, from, dir, start, oracleScene.objects, 0.02, 0.1);
        if (r.firstObject >= 0) seen.insert(r.firstObject);
      }
    const Names baked = Culled();
    camera_->SetOcclusionCulling(false);
    const Names planes = Culled();
    camera_->SetOcclusionCulling(true);
    for (int object : seen) {
      const std::string name = "object " + std::to_string(object);
      EXPECT_NE(std::find(baked.begin(), baked.end(), name), baked.end())
          << name << " seen but culled, camera " << cameras;
    }
    auto objectsIn = [](const Names& names) {
      return static_cast<double>(std::count_if(names.begin(), names.end(),
                                               [](const std::string& n) { return n.rfind("object ", 0) == 0; }));
    };
    seenSum += static_cast<double>(seen.size());
    bakedSum += objectsIn(baked);
    planesSum += objectsIn(planes);
  }
  ASSERT_GE(cameras, 20);
  ASSERT_GT(seenSum, 0);
  const double bakedRatio = bakedSum / seenSum, planesRatio = planesSum / seenSum;
  std::printf("[ scene  ] %-16s seen %5.0f  baked cull %.3f  planes only %.3f\n", oc.name, seenSum, bakedRatio,
              planesRatio);
  EXPECT_LT(bakedRatio, planesRatio);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SceneOracle,
                         ::testing::Values(SceneOracleCase{"TwoRoomsDoorOpen", "two_rooms_door", false},
                                           SceneOracleCase{"TwoRoomsDoorShut", "two_rooms_door", true},
                                           SceneOracleCase{"Maze", "maze", false}),
                         [](const ::testing::TestParamInfo<SceneOracleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::visibility_test::level_visibility_manager_tests

namespace orrery::visibility_test::visibility_volume_box_tests {
namespace {

using render_test::kStoredForms;
using render_test::LoadStoredObject;
using render_test::StoredForm;

const char* const kVolumeDescription = R"({"objects": [{"localId": 1, "class": "VisibilityVolumeBox", "fields": {
  "size": {"x": 4, "y": 2.5, "z": 8}, "center": {"x": -1, "y": 0.5, "z": 3}, "firstFlag": 0, "secondFlag": 1,
  "setting": 7}}]})";

class StoredVolumeBox : public render_test::RenderTest, public ::testing::WithParamInterface<StoredForm> {
 protected:
  void TearDown() override {
    render_test::FreeStoredObjects();
    render_test::RenderTest::TearDown();
  }
};

TEST_P(StoredVolumeBox, EveryStoredValueComesBack) {
  auto* box = static_cast<VisibilityVolumeBox*>(LoadStoredObject(kVolumeDescription, GetParam(), 1));
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->GetClassId(), 192);
  EXPECT_EQ(box->GetSize(), Vector3(4, 2.5f, 8));
  EXPECT_EQ(box->GetCenter(), Vector3(-1, 0.5f, 3));
  EXPECT_FALSE(box->GetFirstFlag());
  EXPECT_TRUE(box->GetSecondFlag());
  EXPECT_EQ(box->GetSetting(), 7);
}

INSTANTIATE_TEST_SUITE_P(Forms, StoredVolumeBox, ::testing::ValuesIn(kStoredForms),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return info.param.name; });

// A file whose layout still calls the setting by its former name is read by
// name, the setting found under that name.
using FormerVolumeBox = StoredVolumeBox;

TEST_P(FormerVolumeBox, TheSettingsFormerNameIsReadByName) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(kVolumeDescription, ContentBuildOverrides{0, 0, 1, true}, bytes, error))
      << error.CStr();
  std::string dumped;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "level.assets", dumped, error)) << error.CStr();
  const std::string from = std::string("\"") + kVolumeSettingField + "\"";
  const std::string to = std::string("\"") + kFormerVolumeSettingField + "\"";
  for (size_t at = dumped.find(from); at != std::string::npos; at = dumped.find(from, at + to.size()))
    dumped.replace(at, from.size(), to);
  bool byName = false;
  auto* box = static_cast<VisibilityVolumeBox*>(LoadStoredObject(dumped, GetParam(), 1, &byName, false));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(byName);
  EXPECT_EQ(box->GetSetting(), 7);
  EXPECT_EQ(box->GetSize(), Vector3(4, 2.5f, 8));
}

// Only files with layouts can name a field differently.
INSTANTIATE_TEST_SUITE_P(FormsWithLayouts, FormerVolumeBox, ::testing::Values(kStoredForms[0], kStoredForms[1]),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return info.param.name; });

TEST(VolumeBox, TheFactoryZeroesTheVectorsAndResetGivesTheDefaults) {
  render_test::EnsureRenderTestSetup();
  VisibilityVolumeBox box(kLabelLoadedObjectQueue, ObjectCreationMode::kDefault);
  EXPECT_EQ(box.GetSize(), Vector3(0, 0, 0));
  EXPECT_EQ(box.GetCenter(), Vector3(0, 0, 0));
  box.SetCenter(Vector3(1, 2, 3));
  box.Reset();
  EXPECT_EQ(box.GetSize(), Vector3(1, 1, 1));
  EXPECT_EQ(box.GetCenter(), Vector3(0, 0, 0));
  EXPECT_EQ(box.GetSetting(), 0);
  EXPECT_TRUE(box.GetFirstFlag());
  EXPECT_TRUE(box.GetSecondFlag());
}

}  // namespace
}  // namespace orrery::visibility_test::visibility_volume_box_tests

namespace orrery::visibility_test::baked_cull_count_log_tests {
namespace {

using level_visibility_manager_tests::RoomsAlongTheView;

double gNow = 0.0;
double Now(void*) { return gNow; }

// The count log of the scene tests: per culling camera, the baked objects
// the query kept and culled and the moving renderers that passed, written
// only under the switch, at most once a second and only on a change.
class BakedCullCountLog : public level_visibility_manager_tests::BoundScene {
 protected:
  void SetUp() override {
    BoundScene::SetUp();
    clock_.elapsedSeconds = &Now;
    gNow = 100.0;
    SetRealtimeClock(&clock_);
    ResetBakedCullCountLog();
    ::setenv(kBakedCullCountSwitchName, "1", 1);
  }
  void TearDown() override {
    ::unsetenv(kBakedCullCountSwitchName);
    ResetBakedCullCountLog();
    SetRealtimeClock(nullptr);
    BoundScene::TearDown();
  }
  std::string Line(int kept, int culled, int moving) {
    return FormatString(kBakedCullCountLineText, "Eye", kept, culled, moving).CStr();
  }
  std::string CullAndNote() {
    GetRendererScene().BeginCamera();
    camera_->CullSelf();
    GetRendererScene().EndCamera();
    BakedCullCounts counts;
    if (!GetRendererScene().GetLastBakedCullCounts(&counts)) return "no baked cull";
    return FormatString(kBakedCullCountLineText, camera_->GetName(), counts.kept, counts.culled, counts.movingPassed)
        .CStr();
  }
  RealtimeClock clock_;
};

TEST_F(BakedCullCountLog, CountsWhatTheQueryKeptAndCulledAndTheMovingRenderersThatPassed) {
  LoadManager(RoomsAlongTheView(), {farTable_, farChair_, nearLamp_}, 2);
  MakeRenderer("far ball", {-2, 0, 22});
  EXPECT_EQ(CullAndNote(), Line(3, 0, 2));  // the loose renderer and the ball pass
  door_->SetOpen(false);
  EXPECT_EQ(CullAndNote(), Line(1, 2, 1));  // the far room and its ball behind the shut door
  camera_->SetOcclusionCulling(false);
  EXPECT_EQ(CullAndNote(), "no baked cull");
}

TEST_F(BakedCullCountLog, WritesAtMostOnceASecondAndOnlyOnAChange) {
  LoadManager(RoomsAlongTheView(), {farTable_, farChair_, nearLamp_}, 2);
  BakedCullCounts open{3, 0, 1}, shut{1, 2, 1};
  EXPECT_EQ(NoteBakedCullCounts(*camera_, open), Line(3, 0, 1));
  gNow += 2.0;
  EXPECT_EQ(NoteBakedCullCounts(*camera_, open), "") << "unchanged";
  EXPECT_EQ(NoteBakedCullCounts(*camera_, shut), Line(1, 2, 1));
  gNow += 0.5;
  EXPECT_EQ(NoteBakedCullCounts(*camera_, open), "") << "within the second";
  gNow += 0.6;
  EXPECT_EQ(NoteBakedCullCounts(*camera_, open), Line(3, 0, 1));
  ::unsetenv(kBakedCullCountSwitchName);
  gNow += 5.0;
  EXPECT_EQ(NoteBakedCullCounts(*camera_, shut), "") << "without the switch";
}

}  // namespace
}  // namespace orrery::visibility_test::baked_cull_count_log_tests
