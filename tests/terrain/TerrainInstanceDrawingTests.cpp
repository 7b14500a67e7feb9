// The per-instance values of the instance renderer: the mesh fade at given
// distances, the instance colour, the wind bend (the identity without wind,
// a tip downwind with it) and the 32-byte billboard corners of a tree with
// off-centre bounds and non-unit scales, checked against the formulas
// written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "TerrainTestSupport.h"
#include "core/math/RotationConversions.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "terrain/TerrainInstanceDrawing.h"
#include "terrain/WindSourceBehaviour.h"

namespace orrery::terrain_test::terrain_instance_drawing_tests {
namespace {

// Recomputes the fade in double precision from the plain distance. With mesh 50 and fade 20,
// distance 55 gives t = (70 - 55) / 20 = 0.75 and a fade of 3 x 0.5625 - 2 x 0.421875 = 0.84375;
// 50 and nearer give 1, 70 and beyond give 0.
TEST(InstanceDrawing, TheFadeIsSmoothAcrossTheBandAndOneWithoutOne) {
  struct Case {
    float distance, mesh, fade;
  };
  const Case cases[] = {{10.0f, 50.0f, 20.0f}, {50.0f, 50.0f, 20.0f}, {55.0f, 50.0f, 20.0f}, {60.0f, 50.0f, 20.0f},
                        {69.0f, 50.0f, 20.0f}, {70.0f, 50.0f, 20.0f}, {90.0f, 50.0f, 20.0f}, {60.0f, 50.0f, 0.0f}};
  for (const Case& c : cases) {
    double expected = 1.0;
    // A zero fade length would divide by zero below, so the expected value stays 1 even for the
    // tree at 60, past the mesh distance of 50.
    if (c.fade > 0.0f) {
      double t = ((c.mesh + c.fade) - c.distance) / c.fade;
      t = std::fmin(std::fmax(t, 0.0), 1.0);
      expected = 3 * t * t - 2 * t * t * t;
    }
    // The function takes the squared distance but plain mesh and fade lengths.
    const float f = InstanceMeshFade(c.distance * c.distance, c.mesh, c.fade);
    EXPECT_NEAR(f, expected, 1e-5) << c.distance << " " << c.fade;
    // The shader value is lifted: a fade of 0 maps to kInstanceFadeFloor and a fade of 1 stays 1.
    EXPECT_NEAR(InstanceFadeValue(f), expected + (1.0 - expected) * kInstanceFadeFloor, 1e-5);
  }
  EXPECT_EQ(InstanceMeshFade(1e6f, 10.0f, 0.0f), 1.0f);
}

// Each channel is (colour x (factor + 1)) >> 8, so a factor of 255 multiplies by 256 and leaves
// the colour unchanged. Green gives 200 x 128 >> 8 = 100, and blue with factor 0 gives 17 >> 8 =
// 0.
TEST(InstanceDrawing, TheInstanceColourIsColourTimesFactorPlusOneShiftedDown) {
  TerrainInstanceRecord instance;
  instance.color = ColorRGBA32(255, 200, 17, 0);
  instance.colorFactor = ColorRGBA32(255, 127, 0, 255);
  const ColorRGBA c = InstanceColor(instance);
  EXPECT_FLOAT_EQ(c.r, 255.0f / 255.0f);
  EXPECT_FLOAT_EQ(c.g, static_cast<float>((200 * 128) >> 8) / 255.0f);
  EXPECT_FLOAT_EQ(c.b, static_cast<float>((17 * 1) >> 8) / 255.0f);
  EXPECT_FLOAT_EQ(c.a, 0.0f);
}

class InstanceBendTest : public TerrainTest {
 protected:
  void TearDown() override {
    // Entities go before the base fixture is torn down; a wind source left alive would upset the
    // test that requires a count of 0.
    for (EntityObject* entity : entities) DestroyObjectNow(entity);
    TerrainTest::TearDown();
  }
  std::vector<EntityObject*> entities;
};

TEST_F(InstanceBendTest, WithoutWindTheBendIsTheIdentity) {
  ASSERT_EQ(GetWindSourceCount(), 0);
  const InstanceBend bend = ComputeInstanceBend(CenterExtentBox(Vector3(3, 4, 5), Vector3(1, 2, 1)), 1.0f, 7.5);
  // Indices 0, 5, 10 and 15 are the diagonal of the 4x4 matrix.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(bend.rotation.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-6f) << i;
  EXPECT_EQ(bend.wind.x, 0.0f);
}

TEST_F(InstanceBendTest, WindAlongXTipsTheTopDownwindAboutTheSwayAxis) {
  EntityObject* entity = CreateNamedEntity("Wind");
  entities.push_back(entity);
  // A quarter turn about y carries the forward axis +z to +x, so the wind is (3, 0, 0).
  static_cast<TransformComponent*>(entity->FindComponentOfClass(TransformComponent::kClassId))
      ->SetLocalRotation(AxisAngleToQuaternion(Vector3(0, 1, 0), 0.5f * 3.14159265f));
  auto* source = static_cast<WindSourceBehaviour*>(
      AddComponentOfClass(*entity, WindSourceBehaviour::kClassId, nullptr, nullptr));
  ASSERT_NE(source, nullptr);
  source->strength = 3.0f;
  source->gustAmplitude = 0.0f;
  source->turbulence = 0.0f;  // no wobble: the sway alone
  const float b = 0.8f;
  const InstanceBend bend = ComputeInstanceBend(CenterExtentBox(Vector3(3, 4, 5), Vector3(1, 2, 1)), b, 2.0);
  EXPECT_NEAR(bend.wind.x, 3.0f, 1e-5f);
  const Vector3 up = bend.rotation.MultiplyVector3(Vector3(0, 1, 0));
  EXPECT_GT(up.x, 0.0f);
  EXPECT_NEAR(up.z, 0.0f, 1e-6f);
  // About (wind.z, 0, -wind.x) normalised, by b x sway x scale x |wind|.
  const Vector3 axis = bend.rotation.MultiplyVector3(Vector3(0, 0, -1));
  // For wind (3, 0, 0) the axis is (0, 0, -1), and a rotation leaves its own axis where it was.
  EXPECT_NEAR(axis.z, -1.0f, 1e-6f);
  const float angle = b * kBendSway * kBendScale * 3.0f;
  // Turning (0, 1, 0) about -z by the angle gives (sin, cos, 0), which leans towards +x.
  EXPECT_NEAR(up.y, std::cos(angle), 1e-5f);
  EXPECT_NEAR(up.x, std::sin(angle), 1e-5f);
  // Translation none, scale one.
  EXPECT_EQ(bend.rotation.m[12], 0.0f);
  EXPECT_NEAR(Magnitude(up), 1.0f, 1e-6f);
}

TEST(InstanceDrawing, BillboardCornersFollowTheRecordTheScalesAndTheCell) {
  TerrainInstancePrototypeRuntime record;
  record.height = 6.0f;
  record.top = 6.5f;  // bounds y from 0.5 to 6.5
  record.billboardRadius = 4.0f;
  TerrainInstanceRecord instance;
  instance.position = Vector3(0.25f, 0.5f, 0.75f);
  instance.scaleXZ = 1.5f;
  instance.scaleY = 0.8f;
  instance.color = ColorRGBA32(255, 128, 64, 200);
  instance.colorFactor = ColorRGBA32(255, 255, 128, 255);
  InstanceTreePlacement placement;
  placement.origin = Vector3(10, 20, 30);
  placement.size = Vector3(100, 10, 200);
  Rect cell;
  cell.x = 0.25f;
  cell.width = 0.5f;
  cell.height = 1.0f;
  BillboardVertex v[4];
  MinMaxBox bounds;
  FillInstanceBillboard(instance, record, cell, placement, false, v, bounds);
  // The formulas written out: k = 1/2.
  const float R = 4.0f * 1.5f * 0.5f, M = 6.0f, S = 1.5f * M * 0.5f;
  // B is negative here: the mesh starts 0.5 above its origin, and so does
  // the quad.
  const float C = (6.5f - 3.0f) * 0.8f, T = (6.5f + 0.0f) * 0.8f, B = (0.0f + (6.0f - 6.5f)) * 0.8f;
  // The corners run bottom left, bottom right, top left, top right. The second uv0 value is not an
  // atlas coordinate but plus or minus S = 1.5 x 6 x 0.5 = 4.5.
  const float us[4] = {0.25f, 0.75f, 0.25f, 0.75f}, vs[4] = {-S, -S, S, S};
  // R = 3, T = 5.2 and B = -0.4, so the lower corners sit at +0.4, above the tree's origin.
  const float xs[4] = {-R, R, -R, R}, ys[4] = {-B, -B, T, T};
  for (int i = 0; i < 4; ++i) {
    // The position is a fraction of the terrain size added to the origin: 10 + 0.25 x 100 = 35.
    // All four corners share it, and their offsets travel in uv1.
    EXPECT_FLOAT_EQ(v[i].position[0], 35.0f);
    EXPECT_FLOAT_EQ(v[i].position[1], 25.0f);
    EXPECT_FLOAT_EQ(v[i].position[2], 180.0f);
    EXPECT_FLOAT_EQ(v[i].uv0[0], us[i]) << i;
    EXPECT_FLOAT_EQ(v[i].uv0[1], vs[i]) << i;
    EXPECT_FLOAT_EQ(v[i].uv1[0], xs[i]) << i;
    EXPECT_FLOAT_EQ(v[i].uv1[1], ys[i]) << i;
    EXPECT_EQ(v[i].color[0], 255);
    EXPECT_EQ(v[i].color[1], 128);
    // The product is rounded, not shifted: 64 x 128 / 255 = 32.1 gives 32.
    EXPECT_EQ(v[i].color[2], static_cast<uint8_t>(std::lround(64.0 / 255.0 * 128.0 / 255.0 * 255.0)));
    EXPECT_EQ(v[i].color[3], 200);
  }
  // The 32-byte layout: position 0, colour 12, uv0 16, uv1 24.
  EXPECT_EQ(offsetof(BillboardVertex, color), 12u);
  EXPECT_EQ(offsetof(BillboardVertex, uv0), 16u);
  EXPECT_EQ(offsetof(BillboardVertex, uv1), 24u);
  // The box is centred C = 2.8 above the position with a half height of 2.4, so its lowest point
  // is 25.4.
  EXPECT_FLOAT_EQ(bounds.min.y, 25.0f + C - 6.0f * 0.8f * 0.5f);
  EXPECT_FLOAT_EQ(bounds.max.x, 35.0f + R);
  BillboardVertex swapped[4];
  // The flag exchanges red and blue, leaving green in place.
  FillInstanceBillboard(instance, record, cell, placement, true, swapped, bounds);
  EXPECT_EQ(swapped[0].color[0], v[0].color[2]);
  EXPECT_EQ(swapped[0].color[2], v[0].color[0]);
  EXPECT_EQ(swapped[0].color[1], v[0].color[1]);
}

}  // namespace
}  // namespace orrery::terrain_test::terrain_instance_drawing_tests
