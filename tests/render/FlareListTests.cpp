// The lens-flare list: entries handed out and reused, each flare camera's
// fade per entry following what the camera sees (inside its viewport,
// before its far plane, not blocked by the physics ray), entries whose own
// layer is ignored left alone, and directional sources tested along their
// direction with the fixed ray length.
#include <gtest/gtest.h>

#include <vector>

#include "CameraTestSupport.h"
#include "render/screen/FlareList.h"

namespace orrery::render_test::flare_list_tests {
namespace {

struct Ray {
  Vector3 origin, direction;
  float length;
  uint32_t mask;
};
std::vector<Ray> gRays;
bool gBlocks = false;

bool RecordRay(const Vector3& origin, const Vector3& direction, float length, uint32_t mask) {
  gRays.push_back({origin, direction, length, mask});
  return gBlocks;
}

class Flares : public FrontCameraTest {
 protected:
  void SetUp() override {
    FrontCameraTest::SetUp();
    FlareList::Get().Clear();
    FlareList::Get().AddCamera(camera_);
    SetFlareListServices({&RecordRay});
    SetCurrentCamera(camera_);
    gRays.clear();
    gBlocks = false;
  }
  void TearDown() override {
    SetFlareListServices({});
    FlareList::Get().Clear();
    FrontCameraTest::TearDown();
  }
  int32_t Point(const Vector3& position, int32_t layerBit = 1, int32_t ignore = 6) {
    FlareList& list = FlareList::Get();
    const int32_t index = list.AddEntry();
    list.SetEntry(index, 0, position, false, 1.0f, ColorRGBA{1, 1, 1, 1}, layerBit, ignore);
    return index;
  }
  float Fade(int32_t index) { return FlareList::Get().GetFade(camera_, index); }
};

TEST_F(Flares, AVisibleSourceFadesInAndOneOutsideTheViewOrBeyondTheFarPlaneDoesNot) {
  const int32_t ahead = Point(Vector3(0, 0, 10));
  const int32_t beside = Point(Vector3(50, 0, 10));
  const int32_t beyond = Point(Vector3(0, 0, farClip_ + 10));
  FlareList::Get().UpdateFades();
  EXPECT_FLOAT_EQ(Fade(ahead), 1.0f);
  EXPECT_FLOAT_EQ(Fade(beside), 0.0f);
  EXPECT_FLOAT_EQ(Fade(beyond), 0.0f);
  // Only the visible one was tested against the physics world, along the
  // line to it and as far as it, on the layers it does not ignore.
  ASSERT_EQ(gRays.size(), 1u);
  EXPECT_EQ(gRays[0].direction, Vector3(0, 0, 1));
  EXPECT_FLOAT_EQ(gRays[0].length, 10.0f);
  EXPECT_EQ(gRays[0].mask, ~6u);
}

TEST_F(Flares, ABlockedSourceFadesOut) {
  const int32_t index = Point(Vector3(1, 1, 20));
  FlareList::Get().UpdateFades();
  EXPECT_FLOAT_EQ(Fade(index), 1.0f);
  gBlocks = true;
  FlareList::Get().UpdateFades();
  EXPECT_FLOAT_EQ(Fade(index), 0.0f);
}

TEST_F(Flares, AnEntryWhoseLayerItIgnoresNeverChangesItsFade) {
  const int32_t index = Point(Vector3(0, 0, 10), 1 << 1, 6);
  FlareList::Get().UpdateFades();
  EXPECT_FLOAT_EQ(Fade(index), 0.0f);
  EXPECT_TRUE(gRays.empty());
}

TEST_F(Flares, ADirectionalSourceIgnoresTheFarPlaneAndCastsTheFixedLengthBackwards) {
  FlareList& list = FlareList::Get();
  const int32_t sun = list.AddEntry();
  list.SetEntry(sun, 0, Vector3(0, 0, 1), true, 1.0f, ColorRGBA{1, 1, 1, 1}, 1, 6);
  FlareList::Get().UpdateFades();
  EXPECT_FLOAT_EQ(Fade(sun), 1.0f);
  ASSERT_EQ(gRays.size(), 1u);
  EXPECT_EQ(gRays[0].direction, Vector3(0, 0, -1));
  EXPECT_FLOAT_EQ(gRays[0].length, kFlareDirectionalRayLength);
}

TEST_F(Flares, AFreedEntryIsReusedWithItsFadeResetInEveryCamera) {
  EntityObject* other = MakeEntity("Second eye");
  auto* second = Attach<CameraComponent>(other);
  FlareList& list = FlareList::Get();
  list.AddCamera(second);
  std::vector<int32_t> indices;
  for (int32_t i = 0; i < 5; ++i) indices.push_back(Point(Vector3(0.1f * static_cast<float>(i), 0, 10)));
  list.UpdateFades();
  SetCurrentCamera(second);
  list.UpdateFades();
  EXPECT_FLOAT_EQ(list.GetFade(second, 3), 1.0f);
  list.FreeEntry(3);
  EXPECT_EQ(list.AddEntry(), 3);
  EXPECT_FLOAT_EQ(list.GetFade(camera_, 3), 0.0f);
  EXPECT_FLOAT_EQ(list.GetFade(second, 3), 0.0f);
  EXPECT_FLOAT_EQ(list.GetFade(camera_, 4), 1.0f);
  EXPECT_EQ(list.AddEntry(), 5);
  list.RemoveCamera(second);
  EXPECT_FLOAT_EQ(list.GetFade(second, 0), -1.0f);
}

}  // namespace
}  // namespace orrery::render_test::flare_list_tests

namespace orrery::render_test::flare_list_tests {
namespace {

int32_t gDrawCalls = 0;
float gDrawnFade = -1.0f;

void CountDraw(CameraComponent&, const FlareEntry*, const float* fades, int32_t count) {
  ++gDrawCalls;
  gDrawnFade = count > 0 ? fades[0] : -1.0f;
}

TEST_F(Flares, ACameraWithAnEnabledFlareLayerUpdatesAndDrawsItsFlaresAfterItsScene) {
  FlareList::Get().Clear();
  SetFlareListServices({nullptr, &CountDraw});
  gDrawCalls = 0;
  auto* layer = Attach<FlareLayerBehaviour>(cameraEntity_);
  cameraEntity_->Deactivate(0);
  cameraEntity_->Activate();
  // The camera being rendered is the registry's current one.
  SetCurrentCamera(camera_);
  const int32_t index = Point(Vector3(0, 0, 10));
  DrawFlaresOfCamera(*camera_);
  EXPECT_EQ(gDrawCalls, 1);
  EXPECT_FLOAT_EQ(gDrawnFade, 1.0f);
  EXPECT_FLOAT_EQ(Fade(index), 1.0f);
  // Disabled, the layer drops the camera's fades and draws nothing.
  layer->SetEnabled(false);
  DrawFlaresOfCamera(*camera_);
  EXPECT_EQ(gDrawCalls, 1);
  EXPECT_FLOAT_EQ(Fade(index), -1.0f);
}

}  // namespace
}  // namespace orrery::render_test::flare_list_tests
