// The line and trail renderers on entities of their own: the line's point
// counts and indices are bounded and reported, the trail records points as
// its entity moves and forgets them by age.
#include <gtest/gtest.h>

#include <vector>

#include "MeshTestSupport.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/FrameManagersForTest.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "mesh/LineRendererComponent.h"
#include "mesh/TrailRendererComponent.h"
#include "render/RendererBase.h"

namespace orrery::mesh_test::strip_renderer_tests {
namespace {

class StripRenderers : public ::testing::Test {
 protected:
  void SetUp() override {
    managers_.Install();
    // Every frame advances the time by exactly 0.25 s.
    managers_.time->SetCaptureFrameRate(4);
  }
  void TearDown() override {
    for (ComponentBase* c : components_) DestroyObjectAndFree(c);
    if (entity_ != nullptr) DestroyObjectAndFree(entity_);
    ProcessPendingSceneRenderers();
    managers_.Remove();
  }
  template <class T>
  T* MakeOn() {
    entity_ = ProduceObjectOfClass<EntityObject>();
    entity_->SetName("Mover");
    transform_ = orrery::testing::AttachNew<TransformComponent>(entity_);
    T* component = orrery::testing::AttachNew<T>(entity_);
    components_ = {component, transform_};
    entity_->Activate();
    return component;
  }
  // One frame: the time advances, then the trail's pre-render update.
  void Frame(TrailRendererComponent* trail) {
    managers_.time->Update();
    trail->PreRenderUpdate();
  }
  // Moves the entity and tells the trail, as the transform's change message
  // does.
  void MoveTo(TrailRendererComponent* trail, const Vector3& position) {
    transform_->SetLocalPosition(position);
    trail->OnTransformChanged();
  }

  orrery::testing::FrameManagersForTest managers_;
  EntityObject* entity_ = nullptr;
  TransformComponent* transform_ = nullptr;
  std::vector<ComponentBase*> components_;
};

TEST_F(StripRenderers, LinePointCountsAndIndicesAreBoundedAndReported) {
  LineRendererComponent* line = MakeOn<LineRendererComponent>();
  EXPECT_EQ(line->GetVertexCount(), 2);  // a reset line: two points
  ErrorCapture errors;
  line->SetVertexCount(-4);
  EXPECT_EQ(line->GetVertexCount(), 0);
  EXPECT_FALSE(line->IsDrawable());
  line->SetVertexCount(kMaxStripPoints + 100);
  EXPECT_EQ(line->GetVertexCount(), kMaxStripPoints);
  line->SetVertexCount(3);
  EXPECT_TRUE(line->IsDrawable());
  line->SetPosition(2, Vector3(1, 2, 3));
  line->SetPosition(3, Vector3(9, 9, 9));  // equal to the count: refused
  line->SetPosition(-1, Vector3(9, 9, 9));
  EXPECT_EQ(line->GetPosition(2), Vector3(1, 2, 3));
  EXPECT_EQ(errors.Count(), 4u);
  EXPECT_TRUE(errors.Contains("must not be negative"));
  EXPECT_TRUE(errors.Contains("point index 3 is out of bounds"));
}

TEST_F(StripRenderers, ATrailRecordsPointsAsItsEntityMovesAndAgesThemOut) {
  TrailRendererComponent* trail = MakeOn<TrailRendererComponent>();
  trail->SetTime(1.0f);
  trail->SetMinVertexDistance(0.5f);
  Frame(trail);  // the first update: the resting entity's first point
  EXPECT_EQ(trail->GetPointCount(), 1);
  // Moves of at most the minimum distance add nothing (strictly farther).
  MoveTo(trail, Vector3(0.5f, 0, 0));
  Frame(trail);
  EXPECT_EQ(trail->GetPointCount(), 1);
  for (int i = 1; i <= 3; ++i) {
    MoveTo(trail, Vector3(static_cast<float>(i), 0, 0));
    Frame(trail);
  }
  ASSERT_EQ(trail->GetPointCount(), 4);
  EXPECT_EQ(trail->GetPoints().front(), Vector3(3, 0, 0));  // newest first
  EXPECT_EQ(trail->GetPoints().back(), Vector3(0, 0, 0));
  // Bounds cover every point with half the larger width around it.
  EXPECT_LE(trail->GetTrailBounds().min.x, -0.5f);
  EXPECT_GE(trail->GetTrailBounds().max.x, 3.5f);
  // The points were added at 0, 0.5, 0.75 and 1.0 s (the first frame's
  // advance is held). At rest each goes once its time plus the one-second
  // lifetime is strictly below the frame's time: at 1.25 s the first; at
  // 1.5 s none (1.5 is not below 1.5); then one a frame.
  std::vector<int32_t> counts;
  for (int i = 0; i < 6; ++i) {
    Frame(trail);
    counts.push_back(trail->GetPointCount());
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{3, 3, 2, 1, 0, 0}));
}

}  // namespace
}  // namespace orrery::mesh_test::strip_renderer_tests
