// The terrain's render objects and the script-side terrain (the engine
// library's TerrainDriver) from C# (tests/bindings/managed/
// TerrainRendererBindingTests.cs) on the null device: released objects
// raise, released neighbours leave no links, hostile numbers give defined
// draws, a release during a camera pass waits for its end, and the driver
// draws, through the cameras' culling hook, its own level-of-detail
// selection for each of two cameras.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "bindings/TerrainRenderersHelpers.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "objectstore/ContentIntegration.h"
#include "render/camera/CameraComponent.h"
#include "render/RendererScene.h"
#include "render/camera/CameraServices.h"
#include "render/camera/TransientRenderNode.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LightComponent.h"
#include "render/screen/CameraCullResults.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptObjectBinding.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "terrain/TerrainDataAsset.h"

namespace orrery::terrain_renderer_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::IntOf;
using test::ScriptTestRuntime;
using test::TextOf;

// The tests hand script wrappers of a native terrain and camera to named C# checks, then look at
// what arrived natively: transient nodes on the camera, releases waiting in the queue, and
// reports. This fixture supplies the null device, the culling hook and the two objects; the
// derived ones add hostile numbers, a driver component, or flags of the change message. Submitted
// nodes stay in the camera's list until DestroyTransientNodes, so tests empty it between culls and
// before they end. Entities pushed to entities_ are destroyed by TearDown, ahead of the terrain
// they may use.
class TerrainRendererBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    previous_ = GetRenderDevice();
    SetRenderDevice(&device_);
    // Saved before the culling hook goes in, so that TearDown puts back the services as they were
    // without it.
    savedCameras_ = GetCameraServices();
    InstallScriptCullingHook();
    terrain_ = MakeTerrain();
    camera_ = MakeCamera(Vector3(-60.0f, 60.0f, 40.0f));
  }
  void TearDown() override {
    // Entities go first, while the terrain that a driver may be a user of still exists. The queue
    // is emptied next, with device_ still current, and the old device comes back last.
    for (EntityObject* entity : entities_) DestroyEntity(entity);
    // Null when a test's script has already destroyed the terrain; freeing it again would be a
    // double delete.
    if (terrain_ != nullptr) DestroyObjectAndFree(terrain_);
    ReleaseQueuedTerrainRenderObjects();
    SetCameraServices(savedCameras_);
    SetRenderDevice(previous_);
  }

  // 129 x 129 samples over 256 x 40 x 256: rolling hills.
  static TerrainDataAsset* MakeTerrain() {
    auto* terrain = ProduceObjectOfClass<TerrainDataAsset>();
    terrain->Reset();
    Heightfield& heightfield = terrain->GetHeightfield();
    heightfield.SetResolution(129);
    heightfield.SetSize(Vector3(256.0f, 40.0f, 256.0f));
    const int32_t w = heightfield.GetWidth(), h = heightfield.GetHeight();
    // Samples are stored row by row: with a width of 129, the sample at x = 2, y = 1 has index
    // 131. The formula keeps heights between 0.1 and 0.7, since the product of sine and cosine
    // stays within -1 and 1.
    std::vector<float> heights(static_cast<size_t>(w * h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        heights[static_cast<size_t>(y * w + x)] = 0.4f + 0.3f * std::sin(0.21f * x) * std::cos(0.17f * y);
    heightfield.SetHeights(0, 0, w, h, heights.data(), false);
    terrain->AfterLoad(4);
    return terrain;
  }

  // The entity joins entities_, so the returned camera lives until TearDown and the caller must
  // not free it.
  CameraComponent* MakeCamera(const Vector3& position) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    auto* transform = orrery::testing::AttachNew<TransformComponent>(entity);
    auto* camera = orrery::testing::AttachNew<CameraComponent>(entity);
    transform->SetWorldPosition(position);
    entities_.push_back(entity);
    return camera;
  }

  static void DestroyEntity(EntityObject* entity) {
    // Removing a component shortens the entity's list, so the pointers are copied first. The
    // components are then freed when the entity no longer lists them, and the entity goes last.
    std::vector<ObjectBase*> components;
    for (int32_t i = 0; i < entity->GetComponentCount(); ++i) components.push_back(entity->GetComponentAt(i));
    while (entity->GetComponentCount() > 0) entity->RemoveComponentAt(0);
    for (ObjectBase* component : components) DestroyObjectAndFree(component);
    DestroyObjectAndFree(entity);
  }

  ScriptObject* Terrain() const { return GetOrCreateScriptObject(terrain_); }
  ScriptObject* Camera() const { return GetOrCreateScriptObject(camera_); }

  static std::string Check(const char* name, std::vector<void*> arguments = {}) {
    return TextOf(CallTestStatic("TerrainRendererBindingTests", name, std::move(arguments)));
  }

  NullRenderDevice device_;
  RenderDevice* previous_ = nullptr;
  CameraServices savedCameras_;
  TerrainDataAsset* terrain_ = nullptr;
  CameraComponent* camera_ = nullptr;
  std::vector<EntityObject*> entities_;
};

TEST_F(TerrainRendererBinding, ReleasedObjectsAndMissingArgumentsRaiseTheNullReferenceException) {
  EXPECT_EQ(Check("ReleasedObjectsRaise", {Terrain(), Camera()}), "ok");
  // Outside a camera pass a release takes effect at once, so nothing may be left waiting in the
  // queue.
  EXPECT_EQ(QueuedTerrainRenderObjectReleases(), 0u);
}

TEST_F(TerrainRendererBinding, AReleasedNeighbourLeavesNoLinkBehind) {
  EXPECT_EQ(Check("ReleasedNeighboursLeaveNoLinks", {Terrain()}), "ok");
  EXPECT_EQ(QueuedTerrainRenderObjectReleases(), 0u);
}

TEST_F(TerrainRendererBinding, EveryRowOfTheThreeObjectsRuns) {
  EXPECT_EQ(Check("EveryRowRuns", {Terrain(), Camera()}), "ok");
  // The camera's nodes and the every-camera nodes of the two renders.
  EXPECT_GT(camera_->GetTransientNodes().Size(), 0u);
  // Two lists need emptying: the camera's own nodes, and the scene's nodes for every camera, which
  // would otherwise still be there for the next test.
  DestroyTransientNodes(camera_->GetTransientNodes(), 0);
  GetRendererScene().ClearTransientNodes();
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
}

TEST_F(TerrainRendererBinding, RenderersOfATerrainDestroyedUnderThemDrawNothing) {
  EXPECT_EQ(Check("RenderersOfAGoneTerrain", {Terrain(), Camera()}), "ok");
  // The renderers outlive their terrain here, and drawing with them must add no node to the
  // camera.
  EXPECT_EQ(camera_->GetTransientNodes().Size(), 0u);
  // The script destroyed it; TearDown makes nothing of the id.
  terrain_ = nullptr;
}

TEST_F(TerrainRendererBinding, TheTreeRendererTakesSixteenElementsAndNullsWhatIsNoLight) {
  EXPECT_EQ(Check("TreeLightsTakeSixteen", {Terrain(), Camera()}), "ok");
  const std::vector<const LightComponent*>& lights = LastTerrainTreeLights();
  // An element that is no light stays in the list as null instead of closing the gap, so positions
  // still match the script's array. Of the sixteen, six are lights: 0, 3, 6, 9, 12 and 15.
  ASSERT_EQ(lights.size(), 16u);
  for (size_t i = 0; i < lights.size(); ++i) {
    // Elements 0, 3, 6, ... are the light; the nulls and the camera none.
    EXPECT_EQ(lights[i] != nullptr, i % 3 == 0) << "element " << i;
  }
  EXPECT_EQ(Check("TreeLightsNone", {Terrain(), Camera()}), "ok");
  EXPECT_TRUE(LastTerrainTreeLights().empty());
}

// One case names the number to spoil and the text of the value to put there. Both pointers refer
// to string literals, so copies of a case stay valid for the whole run.
struct HostileCase {
  const char* row;
  const char* value;
};

// The base fixture takes no parameter, so the parameter comes in through WithParamInterface beside
// it.
class HostileNumber : public TerrainRendererBinding, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileNumber, GivesADefinedDraw) {
  EXPECT_EQ(Check("HostileNumber", {Terrain(), Camera(), NewScriptStringFromUtf8(GetParam().row),
                                    NewScriptStringFromUtf8(GetParam().value)}),
            "ok");
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
  DestroyTransientNodes(camera_->GetTransientNodes(), 0);
}

// Nine rows with three values give 27 cases. The row texts are passed to the C# check as they
// stand, so a changed text must be changed there too.
std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> cases;
  for (const char* row : {"pixel error", "base-map distance", "detail distance", "detail density", "mesh distance",
                          "billboard distance", "fade length", "shadow distance", "position"}) {
    for (const char* value : {"nan", "inf", "-inf"}) cases.push_back(HostileCase{row, value});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileNumber, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           // Test names may hold only letters, digits and underscores, and must
                           // differ within the suite. The minus sign becomes 'm' so that "inf" and
                           // "-inf" stay apart: "base-map distance" with "-inf" gives
                           // basemapdistance_minf.
                           std::string name;
                           for (const char* c = info.param.row; *c != 0; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           name += '_';
                           for (const char* c = info.param.value; *c != 0; ++c)
                             name += *c == '-' ? 'm' : *c;
                           return name;
                         });

TEST_F(TerrainRendererBinding, IntegerFieldsAreCheckedWhereTheyAreUsed) {
  EXPECT_EQ(Check("IntegerFields", {Terrain(), Camera()}), "ok");
  // Every node submitted is on a layer the camera can test.
  for (size_t i = 0; i < camera_->GetTransientNodes().Size(); ++i)
    EXPECT_EQ(camera_->GetTransientNodes()[i]->GetLayer(), 0);
  DestroyTransientNodes(camera_->GetTransientNodes(), 0);
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
}

// The camera's nodes name the tree's meshes and materials until the camera
// has drawn: the tree waits for the end of the pass.
TEST_F(TerrainRendererBinding, ATreeReleasedDuringACameraPassWaitsForItsEnd) {
  // Raising the depth by hand stands in for a camera pass in progress. The count is shared by the
  // process, so it has to be lowered again before the test ends.
  RaiseRenderNestingDepth();
  EXPECT_EQ(Check("ReleaseDuringPass", {Terrain(), Camera()}), "ok");
  EXPECT_EQ(QueuedTerrainRenderObjectReleases(), 2u);
  GrowableArray<TransientRenderNode*>& nodes = camera_->GetTransientNodes();
  ASSERT_GT(nodes.Size(), 0u);
  // Ids are collected, not pointers, because the meshes are expected to be gone at the end, when
  // an id can still be looked up.
  std::vector<InstanceId> meshes;
  for (size_t i = 0; i < nodes.Size(); ++i) {
    ASSERT_NE(nodes[i]->GetMesh(), nullptr);
    meshes.push_back(nodes[i]->GetMesh()->GetInstanceId());
    EXPECT_NE(FindLoadedObject(nodes[i]->GetMaterialRef(0)), nullptr);
  }
  // Still inside the pass: nothing goes.
  ReleaseQueuedTerrainRenderObjects();
  EXPECT_EQ(QueuedTerrainRenderObjectReleases(), 2u);
  // The same release call that did nothing above empties the queue once the depth is back down;
  // the order of these two lines is what the test rests on.
  LowerRenderNestingDepth();
  ReleaseQueuedTerrainRenderObjects();
  EXPECT_EQ(QueuedTerrainRenderObjectReleases(), 0u);
  DestroyTransientNodes(nodes, 0);
  // The meshes went with the tree.
  for (InstanceId mesh : meshes) EXPECT_EQ(FindLoadedObject(mesh), nullptr);
}

// Adds the driver script to the base fixture: SetUp makes sure that messages can be dispatched and
// that the script class has its asset, and NewDriver makes a component on the fixture's terrain.
class TerrainDriverBinding : public TerrainRendererBinding {
 protected:
  // The engine library's script asset, as the built-in resources hold it.
  void SetUp() override {
    TerrainRendererBinding::SetUp();
    // The player builds the message dispatch table at start-up; the test
    // runtime's object model leaves it to the tests that send messages.
    if (!GetMessageHandlerTable().ClassHandlesBit(ScriptBehaviourComponent::kClassId, kTerrainChangedMessage.id))
      BuildMessageDispatchTable();
    ScriptManager& manager = ScriptTestRuntime::Manager();
    // The script manager outlives a single test, so the asset is registered once and found again
    // by class name afterwards. The return inside the loop leaves SetUp early, so steps added
    // after the loop would be skipped whenever the asset is found.
    for (const ObjectRef& reference : manager.GetScriptAssetReferences()) {
      auto* asset = dynamic_cast<ScriptAsset*>(ResolveHandle(reference.instanceId));
      if (asset != nullptr && asset->GetScriptClassName() == "TerrainDriver") return;
    }
    auto* asset = ProduceObjectOfClass<ScriptAsset>();
    // The class name given here is the one the loop above searches for; if the two differed, each
    // test would add another asset.
    asset->SetNames("TerrainDriver", "Orrery", "OrreryEngine.dll");
    manager.AddScriptAsset(asset);
    asset->AfterLoad(kAfterLoadCreatedAtRuntime);
  }
  // The script creates the component, and its entity is then entered in entities_ so that TearDown
  // destroys the driver before the terrain.
  ScriptObject* NewDriver() {
    ScriptObject* driver = CallTestStatic("TerrainRendererBindingTests", "NewDriver", {Terrain()});
    if (auto* component = ObjectCast<ScriptBehaviourComponent>(GetNativeObjectOfWrapper(driver)))
      entities_.push_back(component->GetEntity());
    return driver;
  }
};

TEST_F(TerrainDriverBinding, EnabledItMakesItsObjectsAndIsAUserDisabledItLetsGo) {
  ScriptObject* driver = NewDriver();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(Check("DriverMade", {driver, Terrain()}), "ok");
  auto* component = ObjectCast<ScriptBehaviourComponent>(GetNativeObjectOfWrapper(driver));
  ASSERT_NE(component, nullptr);
  // The terrain's user is the entity that carries the driver, not the driver component itself.
  EXPECT_TRUE(terrain_->HasUser(component->GetEntity()));
  EXPECT_EQ(terrain_->GetUsers().size(), 1u);
  EXPECT_EQ(Check("DriverEnabled", {driver, NewScriptStringFromUtf8("no")}), "ok");
  EXPECT_TRUE(terrain_->GetUsers().empty());
  EXPECT_EQ(Check("DriverEnabled", {driver, NewScriptStringFromUtf8("yes")}), "ok");
  EXPECT_TRUE(terrain_->HasUser(component->GetEntity()));
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
}

TEST_F(TerrainDriverBinding, NeighbourFieldsLinkTheirTreesBothWays) {
  ScriptObject* a = NewDriver();
  ScriptObject* b = NewDriver();
  EXPECT_EQ(Check("DriverNeighbours", {a, b}), "ok");
}

// Each camera culls through the real path: the hook runs the driver for it
// and its own selection goes to its own node list.
TEST_F(TerrainDriverBinding, TwoCamerasAtDifferentPlacesEachDrawTheirOwnSelection) {
  ScriptObject* driver = NewDriver();
  CameraComponent* nearCamera = camera_;
  CameraComponent* farCamera = MakeCamera(Vector3(128.0f, 400.0f, -600.0f));
  nearCamera->Cull(*nearCamera, true, false);
  // The selection is read straight after the cull, before the second camera has the same driver
  // select again.
  const int32_t nearSelection = IntOf(CallTestStatic("TerrainRendererBindingTests", "DriverSelection", {driver}));
  const size_t nearNodes = nearCamera->GetTransientNodes().Size();
  farCamera->Cull(*farCamera, true, false);
  const int32_t farSelection = IntOf(CallTestStatic("TerrainRendererBindingTests", "DriverSelection", {driver}));
  const size_t farNodes = farCamera->GetTransientNodes().Size();
  // The near camera stands close to the terrain's edge and the far one some 600 units away, so the
  // near one gets more patches. The far one must still get some, or the comparison would pass on
  // an empty draw.
  EXPECT_GT(nearSelection, farSelection);
  EXPECT_GT(farSelection, 0);
  // One node a patch near the camera may be several (one a layer pass);
  // each camera holds only its own.
  EXPECT_GE(nearNodes, static_cast<size_t>(nearSelection));
  EXPECT_GE(farNodes, static_cast<size_t>(farSelection));
  EXPECT_NE(nearNodes, farNodes);
  DestroyTransientNodes(nearCamera->GetTransientNodes(), 0);
  DestroyTransientNodes(farCamera->GetTransientNodes(), 0);
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
}

TEST_F(TerrainDriverBinding, ACameraThatDrawsOtherLayersGetsNothing) {
  NewDriver();
  // The mask has bit 5 alone set, so a driver whose entity is on another layer is filtered out and
  // the cull adds no nodes.
  camera_->SetLayerFilter(LayerMask(1u << 5));
  camera_->Cull(*camera_, true, false);
  EXPECT_EQ(camera_->GetTransientNodes().Size(), 0u);
}

TEST_F(TerrainDriverBinding, TheChangeMessageRefreshesAndTheDestroyedTerrainEndsTheObjects) {
  ScriptObject* driver = NewDriver();
  // The first cull lets the driver work with the 129-sample grid, so the change below has
  // something to replace. Its nodes are destroyed so that they do not mix with those of the next
  // cull.
  camera_->Cull(*camera_, true, false);
  DestroyTransientNodes(camera_->GetTransientNodes(), 0);
  // A smaller grid told through the change message: the next camera draws
  // the new grid's patches.
  terrain_->GetHeightfield().SetResolution(33);
  camera_->Cull(*camera_, true, false);
  const int32_t selection = IntOf(CallTestStatic("TerrainRendererBindingTests", "DriverSelection", {driver}));
  // The lower bound shows that something is drawn; the upper one ties the selection to the
  // 33-sample grid instead of the larger one before it.
  EXPECT_GE(selection, 1);
  EXPECT_LE(selection, 4);
  DestroyTransientNodes(camera_->GetTransientNodes(), 0);
  DestroyObjectAndFree(terrain_);
  // The new terrain gives TearDown a live object to free. It is not handed to the driver, which
  // therefore has no objects and draws nothing.
  terrain_ = MakeTerrain();
  EXPECT_EQ(Check("DriverHasObjects", {driver}), "no");
  camera_->Cull(*camera_, true, false);
  EXPECT_EQ(camera_->GetTransientNodes().Size(), 0u);
}

// Pairs one flag value with the word the script must answer: "same" when the kept objects are
// still in use, "trees" when the tree renderer was made again, "none" when there are no objects
// left.
struct ChangeCase {
  int32_t flags;
  const char* objects;  // what ObjectsSinceKept answers after the message
};

class TerrainDriverChange : public TerrainDriverBinding, public ::testing::WithParamInterface<ChangeCase> {};

// Each flag of the change message, sent as the terrain sends it: the
// prototypes make the tree renderer again, the terrain's end ends every
// object, the others keep the objects.
TEST_P(TerrainDriverChange, ActsOnItsFlag) {
  ScriptObject* driver = NewDriver();
  auto* component = ObjectCast<ScriptBehaviourComponent>(GetNativeObjectOfWrapper(driver));
  ASSERT_NE(component, nullptr);
  camera_->Cull(*camera_, true, false);
  DestroyTransientNodes(camera_->GetTransientNodes(), 0);
  // The script remembers the driver's present objects here, before the message goes out, so that
  // ObjectsSinceKept has something to compare with afterwards.
  CallTestStatic("TerrainRendererBindingTests", "KeepObjects", {driver});
  MessageArgument argument = MessageArgument::Int(GetParam().flags);
  EXPECT_EQ(DispatchMessageToObject(component, kTerrainChangedMessage, &argument), 1);
  EXPECT_EQ(Check("ObjectsSinceKept", {driver}), GetParam().objects);
  camera_->Cull(*camera_, true, false);
  // Drawing stops for flag 256 alone. With flag 8 the tree renderer is new, yet the camera still
  // receives nodes.
  EXPECT_EQ(camera_->GetTransientNodes().Size() > 0, GetParam().flags != 256);
  DestroyTransientNodes(camera_->GetTransientNodes(), 0);
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
}

// The values are single bits sent one at a time, so combinations of flags are not covered.
INSTANTIATE_TEST_SUITE_P(Flags, TerrainDriverChange,
                         ::testing::Values(ChangeCase{1, "same"}, ChangeCase{2, "same"}, ChangeCase{4, "same"},
                                           ChangeCase{8, "trees"}, ChangeCase{16, "same"}, ChangeCase{256, "none"}),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                           return "Flag" + std::to_string(info.param.flags);
                         });

TEST_F(TerrainDriverBinding, TheLightmapOffsetMessageMovesItsIndex) {
  ScriptObject* driver = NewDriver();
  CallTestStatic("TerrainRendererBindingTests", "SetDriverLightmapIndex", {driver, NewScriptStringFromUtf8("3")});
  auto* component = ObjectCast<ScriptBehaviourComponent>(GetNativeObjectOfWrapper(driver));
  ASSERT_NE(component, nullptr);
  // The argument is an offset added to the present index, not a new index: 3 + 5 gives 8, and the
  // driver's patches must follow. The later offset of 300 would give 308, which becomes -1.
  MessageArgument argument = MessageArgument::Int(5);
  DispatchMessageToObject(component, kLightmapIndicesOffsetMessage, &argument);
  EXPECT_EQ(IntOf(CallTestStatic("TerrainRendererBindingTests", "DriverLightmapIndex", {driver})), 8);
  EXPECT_EQ(IntOf(CallTestStatic("TerrainRendererBindingTests", "DriverPatchesLightmapIndex", {driver})), 8);
  // Moved past the last real index: none.
  argument = MessageArgument::Int(300);
  DispatchMessageToObject(component, kLightmapIndicesOffsetMessage, &argument);
  EXPECT_EQ(IntOf(CallTestStatic("TerrainRendererBindingTests", "DriverLightmapIndex", {driver})), -1);
}

}  // namespace
}  // namespace orrery::terrain_renderer_binding_runtime_tests
