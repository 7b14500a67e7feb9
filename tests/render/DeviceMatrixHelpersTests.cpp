/*
 * Checks the helpers that turn rectangles, projections and saved matrices into device state. Most
 * tests drive a helper on a recording device and read back the viewport, scissor, projection,
 * shader values or call log it left there; the rounding and scissor cases are table driven. Row
 * results depend on the renderer kind and on targetHeight, so both are set before the helper runs.
 * Projections are judged mainly by where they send known points, not by their raw elements.
 */
#include <gtest/gtest.h>

#include "render/RenderNodeData.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/lighting/LightManager.h"

namespace orrery::device_matrix_helpers_tests {
namespace {

using orrery::testing::RecordingRenderDevice;

struct RoundCase {
  // Becomes part of the test's name through the generator lambda, so it must be unique in the
  // table and hold only letters and digits.
  const char* name;
  Rect rect;
  ViewportRect expected;
};

class RoundToViewport : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundToViewport, AddsHalfAPixelAndRoundsDown) {
  ViewportRect out{};
  RoundRectToViewport(GetParam().rect, out);
  EXPECT_EQ(out, GetParam().expected);
}

// Each member is floor(v + 0.5) on its own. Width 30.5 gives 31, whereas rounding the edges would
// give 41 - 11 = 30. Flooring matters below zero: -3.2 + 0.5 = -2.7 gives -3 where truncation
// would give -2, and the tie -1.5 goes up to -1.
INSTANTIATE_TEST_SUITE_P(Table, RoundToViewport,
                         ::testing::Values(RoundCase{"Whole", {0, 0, 64, 64}, {0, 0, 64, 64}},
                                           RoundCase{"HalfUp", {10.5f, 20.4f, 30.5f, 40.4f}, {11, 20, 31, 40}},
                                           RoundCase{"NegativeMovesAwayFromZero", {-3.2f, -0.7f, 5, 5}, {-3, -1, 5, 5}},
                                           RoundCase{"NegativeWhole", {-1.5f, -2.5f, 1, 1}, {-1, -2, 1, 1}}),
                         [](const ::testing::TestParamInfo<RoundCase>& info) { return std::string(info.param.name); });

TEST(DeviceMatrixHelpers, BackBufferViewportsAreMirrored) {
  RecordingRenderDevice device(kRendererOpenGL);
  device.targetHeight = 400;
  ViewportRect full{0, 0, 300, 400};
  MirrorViewportForBackBuffer(device, full);
  // The outer parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(full, (ViewportRect{0, 0, 300, 400}));
  ViewportRect bottom{0, 0, 300, 100};
  MirrorViewportForBackBuffer(device, bottom);
  // The new y is targetHeight - (y + height), here 400 - (0 + 100) = 300. The full-height viewport
  // above maps onto itself by the same sum.
  EXPECT_EQ(bottom, (ViewportRect{0, 300, 300, 100}));
  // An OpenGL ES device without a flipped projection is left alone.
  RecordingRenderDevice es(kRendererGles2);
  es.targetHeight = 400;
  ViewportRect same{0, 0, 300, 100};
  MirrorViewportForBackBuffer(es, same);
  EXPECT_EQ(same, (ViewportRect{0, 0, 300, 100}));
  // Rounds and mirrors in one call: x 10.2 becomes 10, and y 0 becomes 400 - 100 = 300.
  SetViewportFromRect(device, Rect(10.2f, 0, 100, 100));
  EXPECT_EQ(device.viewport[0], 10);
  EXPECT_EQ(device.viewport[1], 300);
  // A viewport of a taller picture on a shorter back buffer keeps its rows
  // inside it; on one of no rows (a minimised window) it has none.
  device.targetHeight = 32;
  ViewportRect taller{48, 16, 48, 48};
  MirrorViewportForBackBuffer(device, taller);
  // Mirroring alone gives 32 - (16 + 48) = -32, so rows -32 to 16; cutting at row 0 leaves a
  // height of 16. The columns are not touched.
  EXPECT_EQ(taller, (ViewportRect{48, 0, 48, 16}));
  device.targetHeight = 0;
  ViewportRect none{48, 16, 48, 48};
  MirrorViewportForBackBuffer(device, none);
  EXPECT_EQ(none, (ViewportRect{48, 0, 48, 0}));
}

// A light's screen rectangle has its origin at the lower left of the view;
// the scissor of its pass must cover the same pixels in the device's rows:
// from the bottom on OpenGL, from the top on Direct3D.
struct LightScissorCase {
  const char* name;
  RendererKind kind;
  // In fractions of the view, not pixels: a width of 0.5 in the 600 pixel wide view is 300 pixels.
  Rect light;
  // x, y, width and height in pixels, in the device's own row order.
  int32_t expected[4];
};

class LightScissor : public ::testing::TestWithParam<LightScissorCase> {};

TEST_P(LightScissor, CoversThePixelsTheLightReaches) {
  RecordingRenderDevice device(GetParam().kind);
  device.targetHeight = 400;
  SetScissorForLight(GetParam().light, Rect(0, 0, 600, 400), false, device);
  EXPECT_EQ(device.scissor[0], GetParam().expected[0]);
  EXPECT_EQ(device.scissor[1], GetParam().expected[1]);
  EXPECT_EQ(device.scissor[2], GetParam().expected[2]);
  EXPECT_EQ(device.scissor[3], GetParam().expected[3]);
}

// The lower-left light is 0.25 x 400 = 100 rows high. Counted from the bottom it starts at row 0,
// counted from the top at 400 - 100 = 300.
INSTANTIATE_TEST_SUITE_P(
    Table, LightScissor,
    ::testing::Values(LightScissorCase{"OpenGLLowerLeft", kRendererOpenGL, {0.0f, 0.0f, 0.5f, 0.25f}, {0, 0, 300, 100}},
                      LightScissorCase{"OpenGLUpperRight", kRendererOpenGL, {0.5f, 0.5f, 0.5f, 0.5f}, {300, 200, 300, 200}},
                      LightScissorCase{"Direct3DLowerLeft", kRendererD3D11, {0.0f, 0.0f, 0.5f, 0.25f}, {0, 300, 300, 100}},
                      LightScissorCase{"EsUnflippedLowerLeft", kRendererGles2, {0.0f, 0.0f, 0.5f, 0.25f}, {0, 0, 300, 100}}),
    [](const ::testing::TestParamInfo<LightScissorCase>& info) { return std::string(info.param.name); });

TEST(DeviceMatrixHelpers, UnitOrthoMapsZeroToOneWithoutTheHalfPixelFlag) {
  RecordingRenderDevice device;
  // The half-pixel shift is measured in pixels of this viewport, so it has to be set before the
  // matrix is loaded.
  device.SetViewport(0, 0, 100, 50);
  LoadUnitOrthoMatrix(device, -1.0f, 100.0f, false);
  Matrix4x4 projection;
  std::memcpy(projection.m, device.projection, sizeof(projection.m));
  Vector3 q;
  TransformPointProjective(projection, Vector3(0, 0, 0), q);
  EXPECT_FLOAT_EQ(q.x, -1.0f);
  TransformPointProjective(projection, Vector3(1, 1, 0), q);
  EXPECT_FLOAT_EQ(q.x, 1.0f);
  EXPECT_FLOAT_EQ(q.y, 1.0f);
  // With the flag the square shifts by half a pixel of the viewport.
  device.SetHalfPixelOffset(true);
  LoadUnitOrthoMatrix(device, -1.0f, 100.0f, false);
  std::memcpy(projection.m, device.projection, sizeof(projection.m));
  // Half a pixel of a 100 by 50 viewport is 0.005 by 0.01 of the unit square. The shift is
  // negative in x and positive in y, so this point is the one that lands on the corner (-1, -1).
  TransformPointProjective(projection, Vector3(0.005f, -0.01f, 0), q);
  EXPECT_NEAR(q.x, -1.0f, 1e-5f);
  EXPECT_NEAR(q.y, -1.0f, 1e-5f);
}

TEST(DeviceMatrixHelpers, SnapshotsRestoreTheMatricesAndRefreshTheFrustum) {
  RecordingRenderDevice device;
  Matrix4x4 projection;
  projection.SetPerspective(90.0f, 1.0f, 1.0f, 11.0f);
  device.SetProjectionMatrix(projection.m);
  DeviceMatrixSnapshot snapshot;
  snapshot.Capture(device);
  const Matrix4x4 identity = Matrix4x4::Identity();
  // Overwrites the projection so that Restore has something to undo; element 14 is 0 in the
  // identity, which the check below would catch.
  device.SetProjectionMatrix(identity.m);
  snapshot.Restore(device);
  EXPECT_EQ(device.projection[14], projection.m[14]);
  // The planes must follow the restored projection, not the identity set in between. A point is
  // inside where nz * z + d >= 0, so -z - 1 >= 0 means z <= -1.
  const Plane* planes = device.GetFrustumPlanes();
  EXPECT_NEAR(planes[4].d, -1.0f, 1e-5f);  // near plane z <= -1 in camera space
  EXPECT_NEAR(planes[4].nz, -1.0f, 1e-5f);
  Matrix4x4 saved[2];
  CaptureViewProjection(device, saved);
  // Index 1 of the pair holds the projection.
  EXPECT_EQ(saved[1].m[14], projection.m[14]);
}

TEST(DeviceMatrixHelpers, PixelProjectionsAndTheHalfPixelOffset) {
  RecordingRenderDevice device;
  Matrix4x4 m;
  MakePixelOrthoMatrix(Rect(0, 0, 200, 100), m);
  Vector3 q;
  TransformPointProjective(m, Vector3(200, 100, 0), q);
  EXPECT_FLOAT_EQ(q.x, 1.0f);
  EXPECT_FLOAT_EQ(q.y, 1.0f);
  Matrix4x4 shifted = m;
  ApplyHalfPixelOffset(device, false, shifted);
  EXPECT_EQ(shifted.m[12], m.m[12]);  // no flag, no shift
  device.SetHalfPixelOffset(true);
  ApplyHalfPixelOffset(device, true, shifted);
  // m[0] is the clip-space width of one pixel, 2 / 200 = 0.01, so half of it moves the picture by
  // half a pixel. The y shift has the opposite sign.
  EXPECT_FLOAT_EQ(shifted.m[12], m.m[12] - m.m[0] * 0.5f);
  EXPECT_FLOAT_EQ(shifted.m[13], m.m[13] + m.m[5] * 0.5f);
  LoadScreenPixelOrthoMatrix(device, Rect(0, 0, 200, 100));
  // Loading the screen projection also sets the viewport to the rectangle's size.
  EXPECT_EQ(device.viewport[2], 200);
}

TEST(DeviceMatrixHelpers, PerObjectFactorsAndTheWireframeScope) {
  RecordingRenderDevice device;
  SetPerObjectShaderFactors(device, 0.25f, 0.5f);
  const float* vector = device.GetBuiltinValues().inverseUniformScale;
  // The two factors travel in the last two components of the inverse scale vector.
  EXPECT_EQ(vector[2], 0.25f);
  EXPECT_EQ(vector[3], 0.5f);
  // The state the scope has to return to. It is assigned directly, so the scope's own calls are
  // what the log checks see.
  device.lineFill = false;
  {
    LineFillModeScope scope(device, true);
    EXPECT_EQ(device.calls.back(), "SetLineFillMode(on)");
  }
  // The inner block has ended, so the scope's destructor has already put the earlier mode back.
  EXPECT_EQ(device.calls.back(), "SetLineFillMode(off)");
}

}  // namespace
}  // namespace orrery::device_matrix_helpers_tests
