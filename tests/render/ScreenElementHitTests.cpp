// Hit tests of screen-space elements through a camera's screen-element
// layer, on screens of several sizes: the element under a screen point is
// the one whose pixel rectangle (placed by its position and scale as
// fractions of the viewport, moved by its insets) holds the point; the
// nearest (largest local z) wins; layer 2 and layers the camera does not
// see are never hit; points outside the viewport hit nothing; additions
// and removals count only from the next draw.
#include <gtest/gtest.h>

#include <string>

#include "CameraTestSupport.h"
#include "render/screen/ScreenElements.h"
#include "texture/ScreenImageElement.h"

namespace orrery::render_test::screen_element_hit_tests {
namespace {

struct ScreenSize {
  const char* name;
  float width, height;
};

class ScreenElementHits : public FrontCameraTest, public ::testing::WithParamInterface<ScreenSize> {
 protected:
  ScreenElementHits() : FrontCameraTest(GetParam().width, GetParam().height) {}
  void SetUp() override {
    FrontCameraTest::SetUp();
    layer_ = Attach<ScreenElementLayer>(cameraEntity_);
    cameraEntity_->Deactivate(0);
    cameraEntity_->Activate();
  }
  void TearDown() override {
    for (EntityObject* entity : entities_) entity->Deactivate(0);
    GetScreenElementRegistry().ApplyPending();
    FrontCameraTest::TearDown();
  }
  // An element whose rectangle covers [x0, x1) x [y0, y1) of the viewport
  // (fractions), at local depth z.
  ScreenImageElement* Element(const char* name, float x0, float y0, float x1, float y1, float z, int32_t layer = 0) {
    EntityObject* entity = MakeEntity(name, Vector3(0.5f * (x0 + x1), 0.5f * (y0 + y1), z), false);
    TransformOf(entity)->SetLocalScale(Vector3(x1 - x0, y1 - y0, 1.0f));
    entity->SetLayer(layer);
    auto* element = Attach<ScreenImageElement>(entity);
    entity->Activate();
    return element;
  }
  ScreenElementBase* HitAt(float fx, float fy) {
    return layer_->HitTest(Vector2(fx * GetParam().width, fy * GetParam().height));
  }
  void Draw() { layer_->DrawElements(); }

  ScreenElementLayer* layer_ = nullptr;
};

TEST_P(ScreenElementHits, ThePointHitsTheElementWhoseRectangleHoldsIt) {
  ScreenImageElement* left = Element("Left", 0.1f, 0.2f, 0.3f, 0.6f, 0.0f);
  ScreenImageElement* right = Element("Right", 0.6f, 0.5f, 0.9f, 0.8f, 0.0f);
  Draw();
  EXPECT_EQ(HitAt(0.2f, 0.4f), left);
  EXPECT_EQ(HitAt(0.75f, 0.65f), right);
  EXPECT_EQ(HitAt(0.45f, 0.4f), nullptr);
  // Edges: the left and bottom edges belong to the element, the right and
  // top ones do not.
  EXPECT_EQ(HitAt(0.1f + 0.5f / GetParam().width, 0.4f), left);
  EXPECT_EQ(HitAt(0.3f + 0.5f / GetParam().width, 0.4f), nullptr);
  EXPECT_EQ(HitAt(0.2f, 0.6f + 0.5f / GetParam().height), nullptr);
}

TEST_P(ScreenElementHits, PixelInsetsMoveTheHitRectangle) {
  ScreenImageElement* element = Element("Button", 0.4f, 0.4f, 0.6f, 0.6f, 0.0f);
  // 10 pixels to the right, the top raised by 20 pixels.
  element->SetInsetPixels(Rect(10.0f, 0.0f, 0.0f, 20.0f));
  Draw();
  const float px = 1.0f / GetParam().width;
  const float py = 1.0f / GetParam().height;
  EXPECT_EQ(HitAt(0.4f + 5 * px, 0.5f), nullptr);
  EXPECT_EQ(HitAt(0.4f + 15 * px, 0.5f), element);
  EXPECT_EQ(HitAt(0.6f + 5 * px, 0.5f), element);
  EXPECT_EQ(HitAt(0.5f, 0.6f + 10 * py), element);
  EXPECT_EQ(HitAt(0.5f, 0.6f + 25 * py), nullptr);
}

TEST_P(ScreenElementHits, TheNearestOverlappingElementWins) {
  Element("Back", 0.2f, 0.2f, 0.8f, 0.8f, 1.0f);
  ScreenImageElement* front = Element("Front", 0.4f, 0.4f, 0.6f, 0.6f, 5.0f);
  Draw();
  EXPECT_EQ(HitAt(0.5f, 0.5f), front);
}

TEST_P(ScreenElementHits, LayerTwoAndUnseenLayersAreNeverHit) {
  Element("Ignored", 0.2f, 0.2f, 0.8f, 0.8f, 9.0f, kScreenNoHitLayer);
  Element("Unseen", 0.2f, 0.2f, 0.8f, 0.8f, 8.0f, 7);
  ScreenImageElement* seen = Element("Seen", 0.2f, 0.2f, 0.8f, 0.8f, 0.0f);
  LayerMask mask = camera_->GetLayerFilter();
  mask.bits &= ~(1u << 7);
  camera_->SetLayerFilter(mask);
  Draw();
  EXPECT_EQ(HitAt(0.5f, 0.5f), seen);
}

TEST_P(ScreenElementHits, PointsOutsideTheViewportHitNothing) {
  Element("Everywhere", -1.0f, -1.0f, 2.0f, 2.0f, 0.0f);
  Draw();
  EXPECT_NE(HitAt(0.5f, 0.5f), nullptr);
  EXPECT_EQ(HitAt(-0.01f, 0.5f), nullptr);
  EXPECT_EQ(HitAt(0.5f, -0.01f), nullptr);
  EXPECT_EQ(HitAt(1.0f, 0.5f), nullptr);
}

TEST_P(ScreenElementHits, ChangesCountFromTheNextDraw) {
  ScreenImageElement* element = Element("Late", 0.2f, 0.2f, 0.8f, 0.8f, 0.0f);
  EXPECT_EQ(HitAt(0.5f, 0.5f), nullptr);
  Draw();
  EXPECT_EQ(HitAt(0.5f, 0.5f), element);
  // Disabled and enabled again before a draw: still there after it.
  element->SetEnabled(false);
  element->SetEnabled(true);
  Draw();
  EXPECT_EQ(HitAt(0.5f, 0.5f), element);
  // Enabled and disabled again before a draw: never there.
  ScreenImageElement* flicker = Element("Flicker", 0.4f, 0.4f, 0.6f, 0.6f, 3.0f);
  flicker->SetEnabled(false);
  Draw();
  EXPECT_EQ(HitAt(0.5f, 0.5f), element);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenElementHits,
                         ::testing::Values(ScreenSize{"Wide768x512", 768, 512}, ScreenSize{"Square300", 300, 300},
                                           ScreenSize{"Tall333x601", 333, 601}),
                         [](const ::testing::TestParamInfo<ScreenSize>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::render_test::screen_element_hit_tests
