// Camera-facing strips: two vertices a point facing the camera, widths and
// colours interpolated by point index, the five-key gradient ending exactly
// on its last key.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/CameraFacingStrip.h"

namespace orrery::camera_facing_strip_tests {
namespace {

std::vector<StripVertex> Build(StripParams& params, const std::vector<Vector3>& points, MinMaxBox* bounds = nullptr) {
  std::vector<StripVertex> out(points.size() * 2);
  params.output = out.data();
  params.bounds = bounds;
  BuildCameraFacingStrip(params, points.data(), static_cast<int32_t>(points.size()));
  return out;
}

TEST(CameraFacingStrip, TwoPointsMakeAQuadWhoseSidesFaceTheCamera) {
  // The camera at the origin looking along +z; the line runs along x at z = 5.
  StripParams params;
  params.startWidth = params.endWidth = 0.5f;
  params.startColor = params.endColor = ColorRGBA32(10, 20, 30, 40);
  MinMaxBox bounds;
  bounds.InitEmpty();
  const std::vector<StripVertex> v = Build(params, {Vector3(-1, 0, 5), Vector3(1, 0, 5)}, &bounds);
  ASSERT_EQ(v.size(), 4u);
  for (const StripVertex& vertex : v) {
    EXPECT_EQ(vertex.z, 5.0f);
    EXPECT_FLOAT_EQ(std::fabs(vertex.y), 0.25f);
    EXPECT_EQ(vertex.color, ColorRGBA32(10, 20, 30, 40));
  }
  EXPECT_EQ(v[0].u, 0.0f);
  EXPECT_EQ(v[2].u, 1.0f);
  EXPECT_EQ(v[0].v, 1.0f);  // the minus side
  EXPECT_EQ(v[1].v, 0.0f);
  EXPECT_FLOAT_EQ(v[0].y, -v[1].y);
  EXPECT_EQ(bounds.min, Vector3(-1, 0, 5));
  EXPECT_EQ(bounds.max, Vector3(1, 0, 5));
}

TEST(CameraFacingStrip, WidthsFollowThePointIndexNotTheDistance) {
  StripParams params;
  params.startWidth = 1.0f;
  params.endWidth = 3.0f;
  // Uneven spacing: the middle point still gets the middle width.
  const std::vector<StripVertex> v = Build(params, {Vector3(0, 0, 4), Vector3(0.1f, 0, 4), Vector3(5, 0, 4)});
  EXPECT_FLOAT_EQ(std::fabs(v[1].y - v[0].y), 1.0f);
  EXPECT_FLOAT_EQ(std::fabs(v[3].y - v[2].y), 2.0f);
  EXPECT_FLOAT_EQ(std::fabs(v[5].y - v[4].y), 3.0f);
}

TEST(CameraFacingStrip, ASegmentPointingAtTheCameraCollapses) {
  StripParams params;
  const std::vector<StripVertex> v = Build(params, {Vector3(0, 0, 2), Vector3(0, 0, 6)});
  EXPECT_EQ(v[0].x, v[1].x);
  EXPECT_EQ(v[0].y, v[1].y);
  EXPECT_EQ(StripSideVector(Vector3(0, 0, 2), Vector3(0, 0, -4), 1.0f).x, 0.0f);
  EXPECT_EQ(NormalizeVector2Safe(Vector2()).x, 0.0f);
}

TEST(CameraFacingStrip, TheViewMatrixTakesPointsToCameraSpace) {
  StripParams params;
  params.viewMatrix.SetTranslate(Vector3(0, 0, 10));
  const std::vector<StripVertex> v = Build(params, {Vector3(-1, 0, 0), Vector3(1, 0, 0)});
  EXPECT_EQ(v[0].z, 10.0f);
  EXPECT_EQ(v[0].x, -1.0f);
}

TEST(CameraFacingStrip, ColoursWithoutAGradientBlendStartToEndAndSwapForTheDevice) {
  StripParams params;
  params.startColor = ColorRGBA32(0, 255, 100, 255);
  params.endColor = ColorRGBA32(255, 0, 100, 0);
  params.colorsInDeviceOrder = true;
  const std::vector<StripVertex> v = Build(params, {Vector3(0, 0, 4), Vector3(1, 0, 4), Vector3(2, 0, 4)});
  EXPECT_EQ(v[0].color, ColorRGBA32(100, 255, 0, 255));
  EXPECT_EQ(v[2].color, ColorRGBA32(100, 128, 128, 128));
  EXPECT_EQ(v[4].color, ColorRGBA32(100, 0, 255, 0));
}

TEST(CameraFacingStrip, TheGradientEndsOnItsLastKeyAndReadsNothingPastIt) {
  // Six keys in memory: the sixth is a guard that must never show.
  const ColorRGBA32 keys[6] = {ColorRGBA32(0, 0, 0, 255),     ColorRGBA32(64, 0, 0, 255),
                               ColorRGBA32(128, 0, 0, 255),   ColorRGBA32(192, 0, 0, 255),
                               ColorRGBA32(255, 10, 20, 30),  ColorRGBA32(1, 2, 3, 4)};
  EXPECT_EQ(SampleStripGradient(keys, 1.0f), keys[4]);
  EXPECT_EQ(SampleStripGradient(keys, 1.5f), keys[4]);
  EXPECT_EQ(SampleStripGradient(keys, 0.0f), keys[0]);
  EXPECT_EQ(SampleStripGradient(keys, 0.5f), keys[2]);
  // Half way between keys 0 and 1: the 8-bit blend.
  EXPECT_EQ(SampleStripGradient(keys, 0.125f), ColorRGBA32(32, 0, 0, 255));
  // A falling channel blends without borrowing from its neighbour.
  const ColorRGBA32 falling[5] = {ColorRGBA32(200, 10, 255, 0), ColorRGBA32(100, 250, 0, 255), ColorRGBA32(),
                                  ColorRGBA32(), ColorRGBA32()};
  EXPECT_EQ(SampleStripGradient(falling, 0.125f), ColorRGBA32(150, 130, 127, 127));
  StripParams params;
  params.gradient = keys;
  const std::vector<StripVertex> v = Build(params, {Vector3(0, 0, 4), Vector3(1, 0, 4), Vector3(2, 0, 4)});
  EXPECT_EQ(v[4].color, keys[4]);
  EXPECT_EQ(v[5].color, keys[4]);
}

}  // namespace
}  // namespace orrery::camera_facing_strip_tests
