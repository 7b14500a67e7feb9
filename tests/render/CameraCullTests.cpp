#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "CameraTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/camera/TransientRenderNode.h"
#include "render/screen/CameraCullResults.h"

namespace orrery::render_test::camera_cull_tests {
namespace {

// The front camera on a 960 x 640 screen (at depth 20 the view reaches 30
// to either side and 20 up and down), over a scene of renderers on several
// layers.
class CameraCull : public FrontCameraTest {
 protected:
  CameraCull() : FrontCameraTest(960.0f, 640.0f) {}

  std::vector<std::string> CulledNames(CameraComponent& camera) {
    camera.CullSelf();
    std::vector<std::string> names;
    for (const VisibleNodeRecord& record : camera.GetCullResults()) {
      auto* component = record.node->GetOwnerComponent();
      names.push_back(component != nullptr ? component->GetName() : "transient");
    }
    return names;
  }
};

TEST_F(CameraCull, ResultsHoldTheVisibleRenderersOfTheFilteredLayersWithinTheirDistances) {
  MakeRenderer("ahead", {0, 0, 10}, 0.5f, 0);
  MakeRenderer("aheadOnLayer3", {2, 0, 10}, 0.5f, 3);
  MakeRenderer("behind", {0, 0, -10}, 0.5f, 0);
  MakeRenderer("beyondFar", {0, 0, 150}, 0.5f, 0);
  MakeRenderer("farOnLayer3", {0, 0, 50}, 0.5f, 3);
  MakeRenderer("filteredLayer", {0, 0, 20}, 0.5f, 5);
  MakeRenderer("straddlesTheEdge", {31, 0, 20}, 1.5f, 0);
  // The same offset is inside to the side and outside above and below.
  MakeRenderer("wideToTheLeft", {-25, 0, 20}, 0.5f, 0);
  MakeRenderer("tooHigh", {0, 25, 20}, 0.5f, 0);
  MakeRenderer("tooLow", {0, -25, 20}, 0.5f, 0);
  camera_->SetLayerFilter(LayerMask(~(1u << 5)));
  EXPECT_EQ(CulledNames(*camera_), (std::vector<std::string>{"ahead", "aheadOnLayer3", "farOnLayer3",
                                                             "straddlesTheEdge", "wideToTheLeft"}));

  // Layer 3 ends at 30 (planar distances from the camera plane).
  float distances[32] = {};
  distances[3] = 30.0f;
  camera_->SetPerLayerFarDistances(distances);
  EXPECT_EQ(CulledNames(*camera_),
            (std::vector<std::string>{"ahead", "aheadOnLayer3", "straddlesTheEdge", "wideToTheLeft"}));

  // Spherical: measured from the camera to the centre.
  distances[0] = 20.5f;
  distances[3] = 0.0f;
  camera_->SetPerLayerFarDistances(distances);
  camera_->SetPerLayerDistancesSpherical(true);
  EXPECT_EQ(CulledNames(*camera_), (std::vector<std::string>{"ahead", "aheadOnLayer3", "farOnLayer3"}));
}

TEST_F(CameraCull, RecordsCarryTheNodesTransformAndBounds) {
  TestRenderer* renderer = MakeRenderer("box", {3, 4, 20}, 2.0f);
  camera_->CullSelf();
  ASSERT_EQ(camera_->GetCullResults().Size(), 1u);
  const VisibleNodeRecord& record = camera_->GetCullResults()[0];
  EXPECT_EQ(record.node, &renderer->GetNode());
  EXPECT_FLOAT_EQ(record.worldMatrix.m[12], 3.0f);
  EXPECT_FLOAT_EQ(record.worldBounds.center.z, 20.0f);
  EXPECT_FLOAT_EQ(record.worldBounds.extent.x, 2.0f);
  EXPECT_FLOAT_EQ(record.localBounds.extent.y, 2.0f);
  EXPECT_FLOAT_EQ(record.lodFade, kNoLodFade);
}

// The records have the room of the scene's entries from the first cull on:
// nodes that come into view in later frames then take nothing from the heap
// and copy no records.
TEST_F(CameraCull, TheFirstCullGivesTheRecordsRoomForEverySceneEntry) {
  MakeRenderer("ahead", {0, 0, 10}, 0.5f, 0);
  // More than the camera reserves for its records when it is made.
  const int behind = kCameraResultsReserve + 100;
  for (int i = 0; i < behind; ++i) MakeRenderer("behind", {0, 0, -10.0f - static_cast<float>(i)}, 0.5f, 0);
  camera_->CullSelf();
  ASSERT_EQ(camera_->GetCullResults().Size(), 1u);
  const uint32_t room = GetRendererScene().GetEntryRoom();
  ASSERT_GT(room, static_cast<uint32_t>(behind));
  EXPECT_GE(camera_->GetCullResults().Capacity(), room);
}

TEST_F(CameraCull, MovingAnEntityUpdatesItsWorldBoundsInTheScene) {
  TestRenderer* renderer = MakeRenderer("mover", {0, 0, 20});
  EXPECT_EQ(CulledNames(*camera_).size(), 1u);
  renderer->GetEntity()->FindComponentExactClass(TransformComponent::kClassId);
  TransformOf(renderer->GetEntity())->SetLocalPosition(Vector3(0, 0, -20));
  EXPECT_TRUE(CulledNames(*camera_).empty());
  const RendererScene& scene = GetRendererScene();
  EXPECT_FLOAT_EQ(const_cast<RendererScene&>(scene).GetBounds(renderer->GetSceneIndex()).center.z, -20.0f);
}

// A renderer whose entity asks for the will-draw message is sent it before
// the records are refreshed: its handler may move it and it is drawn where
// it moved.
TEST_F(CameraCull, WillDrawHandlersRunBeforeTheRecordsAreRefreshed) {
  EntityObject* entity = MakeEntity("asks", {0, 0, 20}, false);
  auto* renderer = Attach<TestRenderer>(entity);
  entity->Activate();
  ProcessPendingSceneRenderers();
  TestRenderer* quiet = MakeRenderer("quiet", {0, 0, 30});
  RendererScene& scene = GetRendererScene();
  scene.GetEntry(renderer->GetSceneIndex()).wantsWillRender = 1;
  renderer->onWillDraw = [&] { TransformOf(entity)->SetLocalPosition(Vector3(0, 5, 25)); };
  camera_->CullSelf();
  EXPECT_EQ(renderer->willDrawMessages, 1);
  EXPECT_EQ(quiet->willDrawMessages, 0);
  ASSERT_EQ(camera_->GetCullResults().Size(), 2u);
  const VisibleNodeRecord& moved = camera_->GetCullResults()[0];
  EXPECT_FLOAT_EQ(moved.worldMatrix.m[13], 5.0f);
  EXPECT_FLOAT_EQ(moved.worldBounds.center.z, 25.0f);
}

// The records of clean nodes are copied while the scene is culled; a
// handler that runs later in the same cull (a renderer becoming visible, a
// culling listener being seen) and moves a renderer already recorded must
// still get it drawn where it moved.
enum class LateHandler { kBecameVisible, kSeenByCulling };

struct MovingListener final : CullingListener {
  EntityObject* entity = nullptr;
  std::function<void()> onSeen;
  EntityObject* GetListenerEntity() override { return entity; }
  CenterExtentBox GetCullingBounds() override { return CenterExtentBox(Vector3(0, 0, 15), Vector3(1, 1, 1)); }
  void SetVisibleByCulling(bool visible) override {
    if (visible && onSeen) onSeen();
  }
};

void RunOnBecameVisible(void* argument, RendererBase*, int32_t event) {
  if (event == kVisibilityBecameVisible) (*static_cast<std::function<void()>*>(argument))();
}

class CameraCullLateHandlers : public CameraCull, public ::testing::WithParamInterface<LateHandler> {};

TEST_P(CameraCullLateHandlers, ARendererMovedByTheHandlerIsRecordedWhereItMoved) {
  TestRenderer* moved = MakeRenderer("moved", {0, 0, 20});
  TestRenderer* still = MakeRenderer("still", {-4, 0, 30});
  camera_->CullSelf();
  GetRendererScene().AgeVisibility();
  ASSERT_EQ(camera_->GetCullResults().Size(), 2u);
  std::function<void()> move = [&] { TransformOf(moved->GetEntity())->SetLocalPosition(Vector3(2, 3, 24)); };
  MovingListener listener;
  TestRenderer* newcomer = nullptr;
  if (GetParam() == LateHandler::kBecameVisible) {
    // Shown after the first cull: it becomes visible in the second one,
    // after "moved" has been recorded.
    newcomer = MakeRenderer("newcomer", {4, 0, 30});
    newcomer->AddVisibilityCallback(&RunOnBecameVisible, &move);
  } else {
    listener.entity = still->GetEntity();
    listener.onSeen = move;
    GetRendererScene().AddCullingListener(&listener);
  }
  camera_->CullSelf();
  const CullResults& results = camera_->GetCullResults();
  const auto it = std::find_if(results.begin(), results.end(),
                               [&](const VisibleNodeRecord& r) { return r.node == &moved->GetNode(); });
  ASSERT_NE(it, results.end());
  EXPECT_FLOAT_EQ(it->worldMatrix.m[12], 2.0f);
  EXPECT_FLOAT_EQ(it->worldMatrix.m[13], 3.0f);
  EXPECT_FLOAT_EQ(it->worldBounds.center.z, 24.0f);
  EXPECT_FLOAT_EQ(it->worldBounds.center.y, 3.0f);
  if (newcomer != nullptr) newcomer->RemoveVisibilityCallback(&RunOnBecameVisible, &move);
  listener.Unlink();
  GetRendererScene().AgeVisibility();
}

INSTANTIATE_TEST_SUITE_P(Handlers, CameraCullLateHandlers,
                         ::testing::Values(LateHandler::kBecameVisible, LateHandler::kSeenByCulling),
                         [](const ::testing::TestParamInfo<LateHandler>& info) {
                           return std::string(info.param == LateHandler::kBecameVisible ? "BecameVisible"
                                                                                        : "SeenByCulling");
                         });

TEST_F(CameraCull, AWillDrawHandlerThatDestroysAnotherRendererLeavesNoDanglingRecord) {
  EntityObject* entity = MakeEntity("destroyer", {0, 0, 20}, false);
  auto* renderer = Attach<TestRenderer>(entity);
  entity->Activate();
  ProcessPendingSceneRenderers();
  TestRenderer* victim = MakeRenderer("victim", {0, 0, 30});
  GetRendererScene().GetEntry(renderer->GetSceneIndex()).wantsWillRender = 1;
  EntityObject* victimEntity = victim->GetEntity();
  renderer->onWillDraw = [&] { Destroy(victimEntity); };
  camera_->CullSelf();
  ASSERT_EQ(camera_->GetCullResults().Size(), 2u);
  EXPECT_EQ(camera_->GetCullResults()[1].node, nullptr);
  GetRendererScene().EndCamera();
}

TEST_F(CameraCull, ADisabledOrUnrenderableCameraCullsNothing) {
  MakeRenderer("ahead", {0, 0, 10});
  EXPECT_EQ(CulledNames(*camera_).size(), 1u);
  camera_->SetEnabled(false);
  EXPECT_TRUE(CulledNames(*camera_).empty());
  camera_->Cull(*camera_, true, false);  // forced
  EXPECT_EQ(camera_->GetCullResults().Size(), 1u);
  camera_->SetEnabled(true);
  camera_->SetViewportRect(Rect(0, 0, 0, 1));
  EXPECT_FALSE(IsRenderable(*camera_));
  EXPECT_TRUE(CulledNames(*camera_).empty());
}

TEST_F(CameraCull, TransientNodesOfACameraAreDrawnByItAloneAndThoseOfTheSceneByAll) {
  EntityObject* otherEntity = MakeEntity("Other");
  auto* other = Attach<CameraComponent>(otherEntity);
  other->SetNearClip(1.0f);
  other->SetFarClip(100.0f);
  Matrix4x4 ahead;
  ahead.SetTranslate(Vector3(0, 0, 10));
  const CenterExtentBox unit(Vector3(), Vector3(1, 1, 1));
  SubmitRenderNode(new TransientRenderNode(ahead, nullptr, unit, nullptr, 0, true, true, 0), camera_);
  SubmitRenderNode(new TransientRenderNode(ahead, nullptr, unit, nullptr, 0, true, true, 0), nullptr);
  EXPECT_EQ(CulledNames(*camera_).size(), 2u);
  EXPECT_EQ(CulledNames(*other).size(), 1u);
}

TEST_F(CameraCull, ClearingAllCullResultsEmptiesEveryCamera) {
  EntityObject* otherEntity = MakeEntity("Other");
  auto* other = Attach<CameraComponent>(otherEntity);
  other->SetNearClip(1.0f);
  other->SetFarClip(100.0f);
  MakeRenderer("ahead", {0, 0, 10});
  camera_->CullSelf();
  other->CullSelf();
  ASSERT_EQ(camera_->GetCullResults().Size(), 1u);
  ASSERT_EQ(other->GetCullResults().Size(), 1u);
  orrery::testing::ReportCapture capture;
  ClearAllCullResults();
  EXPECT_EQ(capture.Count(), 0u);
  EXPECT_EQ(camera_->GetCullResults().Size(), 0u);
  EXPECT_EQ(other->GetCullResults().Size(), 0u);
  EXPECT_EQ(GetRendererScene().GetVisibility(0), 0);
  // During camera work it is reported, and done anyway.
  camera_->CullSelf();
  RaiseRenderNestingDepth();
  ClearAllCullResults();
  LowerRenderNestingDepth();
  EXPECT_EQ(capture.Count(), 2u);  // the whole pass and the camera's results
  EXPECT_EQ(camera_->GetCullResults().Size(), 0u);
}

// A viewport from content can be any float: one reaching past the float
// range makes the pixel rectangle infinite or NaN, and the detail-level
// pixel height must still be a number in the screen.
TEST_F(CameraCull, AViewportBeyondTheFloatRangeGivesAPixelHeightWithinTheScreen) {
  MakeRenderer("ahead", {0, 0, 10}, 0.5f, 0);
  for (const Rect& viewport : {Rect(0, -3e38f, 1, 3.3e38f), Rect(0, 0, 1, 3e38f), Rect(-3e38f, 0, 3.3e38f, 1)}) {
    camera_->SetViewportRect(viewport);
    CullingParameters params;
    BuildCullingParameters(*camera_, params, false);
    EXPECT_GE(params.lodPixelHeight, 0);
    EXPECT_LE(params.lodPixelHeight, 640);
    camera_->CullSelf();
  }
}

TEST_F(CameraCull, TheScreenWalkCullsEveryEnabledCameraInDepthOrder) {
  MakeRenderer("ahead", {0, 0, 10});
  EntityObject* backEntity = MakeEntity("Back");
  auto* back = Attach<CameraComponent>(backEntity);
  back->SetDepth(-1.0f);
  back->SetLayerFilter(LayerMask(0));
  RenderScreenCameras();
  EXPECT_EQ(back->GetCullResults().Size(), 0u);
  EXPECT_EQ(camera_->GetCullResults().Size(), 1u);
  // The deeper camera was walked last and stays current.
  EXPECT_EQ(GetCurrentCamera(), camera_);
}

TEST_F(CameraCull, RegistryKeepsCamerasInDepthOrderAndEqualDepthsInTheirOrder) {
  // The fixture's camera has depth 0.
  EntityObject* a = MakeEntity("MinusOne");
  Attach<CameraComponent>(a)->SetDepth(-1.0f);
  EntityObject* b = MakeEntity("SecondZero");
  Attach<CameraComponent>(b);
  CameraComponent* order[8];
  const int32_t count = GetRegistryScreenCameras(order, 8);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(order[0]->GetName(), "MinusOne");
  EXPECT_STREQ(order[1]->GetName(), "Eye");
  EXPECT_STREQ(order[2]->GetName(), "SecondZero");
  // Leaving the active part of the hierarchy leaves the registry.
  b->Deactivate(0);
  EXPECT_EQ(GetRegistryScreenCameras(order, 8), 2);
}

}  // namespace
}  // namespace orrery::render_test::camera_cull_tests
