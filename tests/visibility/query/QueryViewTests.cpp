/*
 * Checks how a QueryCamera is filled and how BuildCullView turns it into the CullView that the
 * culling kernels read. The setters are tried on a camera that InitQueryCamera has prepared, and
 * the small matrix and box-plane helpers are held to known answers or to a double-precision
 * inverse. The view's planes are then compared with the renderer's own frustum planes at random
 * points. The last test ties view and kernels together at the near plane, where the change of
 * depth range matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/math/Matrix4x4.h"
#include "render/CullingGeometry.h"
#include "render/camera/CameraComponent.h"
#include "visibility/query/QueryTestCameras.h"
#include "visibility/query/QueryView.h"
#include "visibility/query/ScreenKernels.h"

namespace orrery::visquery::query_view_tests {
namespace {

using testcams::RandomCamera;
using testcams::TestCamera;

TEST(QueryCamera, InitGivesTheDefaults) {
  QueryCamera camera;
  // Filling the camera with a nonzero pattern first makes a field that InitQueryCamera fails to
  // write show up, where fresh memory might happen to hold zeros.
  std::memset(&camera, 0x5A, sizeof(camera));
  InitQueryCamera(&camera);
  for (int i = 0; i < 16; ++i) {
    // The indices divisible by 5 are 0, 5, 10 and 15, the diagonal of a 4x4 matrix, so both
    // matrices must be the identity.
    EXPECT_EQ(camera.worldToClip[i], i % 5 == 0 ? 1.0f : 0.0f);
    EXPECT_EQ(camera.secondMatrix[i], i % 5 == 0 ? 1.0f : 0.0f);
  }
  EXPECT_EQ(camera.extraPlaneCount, 0);
  EXPECT_EQ(camera.depthRangeFlag, 0);
  for (float p : camera.cameraPosition) EXPECT_EQ(p, 0.0f);
  for (const auto& plane : camera.extraPlanes)
    for (float c : plane) EXPECT_EQ(c, 0.0f);
}

TEST(QueryCamera, SetMatrixTransposesTheColumnMajorMatrix) {
  QueryCamera camera;
  InitQueryCamera(&camera);
  // A nonzero flag beforehand lets the last check see that setting the matrix resets it to 0.
  camera.depthRangeFlag = 3;
  float m[16];
  // Sixteen different values expose any misplaced element: worldToClip[1], row 0 column 1, must be
  // m[4] = 5.
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i + 1);
  const float position[3] = {4, 5, 6};
  SetQueryCameraMatrix(&camera, m, position);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(camera.worldToClip[4 * r + c], m[4 * c + r]);
  EXPECT_EQ(camera.cameraPosition[2], 6.0f);
  EXPECT_EQ(camera.depthRangeFlag, 0);
}

TEST(QueryCamera, SetPlanesCopiesUpToSixteen) {
  QueryCamera camera;
  InitQueryCamera(&camera);
  float planes[20][4];
  // The value names its place: plane 2, component 3 holds 10 * 2 + 3 = 23.
  for (int i = 0; i < 20; ++i)
    for (int k = 0; k < 4; ++k) planes[i][k] = static_cast<float>(10 * i + k);
  SetQueryCameraPlanes(&camera, planes, 3);
  EXPECT_EQ(camera.extraPlaneCount, 3);
  EXPECT_EQ(camera.extraPlanes[2][3], 23.0f);
  // Twenty planes are more than the camera holds, so the count is cut to kMaxExtraPlanes and the
  // last one kept is plane 15, which starts with 150.
  SetQueryCameraPlanes(&camera, planes, 20);
  EXPECT_EQ(camera.extraPlaneCount, kMaxExtraPlanes);
  EXPECT_EQ(camera.extraPlanes[15][0], 150.0f);
}

TEST(MatrixOperations, TransposeSwapsExactlyTheSixPairs) {
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i);
  TransposeMatrixInPlace(m);
  const int expected[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], static_cast<float>(expected[i])) << i;
}

// Compares InvertMatrix with the double-precision inverse. The tolerance grows with the largest
// entry of that inverse, since float error grows with it too. ASSERT_TRUE leaves just this helper,
// so the calling test goes on with its next matrix.
void ExpectInverseAgrees(const float m[16]) {
  testcams::Matrix d;
  // InvertMatrix is row-major; the double matrix is column-major.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) testcams::At(d, r, c) = m[4 * r + c];
  testcams::Matrix inverse;
  ASSERT_TRUE(testcams::Invert(d, &inverse));
  float out[16];
  InvertMatrix(m, out);
  double scale = 0.0;
  for (double v : inverse) scale = std::max(scale, std::fabs(v));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(out[4 * r + c], testcams::At(inverse, r, c), 1e-4 * scale);
}

TEST(MatrixOperations, InverseAgreesWithGaussJordanOnGeneralAndAffineMatrices) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (int i = 0; i < 500; ++i) {
    float m[16];
    for (float& v : m) v = u(rng);
    // Index 5 * k is the diagonal, which moves from -2..2 to 2..6.
    for (int k = 0; k < 4; ++k) m[5 * k] += 4.0f;  // well conditioned
    const bool affine = i % 2 == 0;
    // In row-major order the last row is 12 to 15. Half of the matrices get the row 0, 0, 0, 1 and
    // so are affine; the others keep a general last row.
    if (affine) m[12] = m[13] = m[14] = 0.0f, m[15] = 1.0f;
    ExpectInverseAgrees(m);
    if (affine) {
      // The affine inverse keeps the last row exactly.
      float out[16];
      InvertMatrix(m, out);
      EXPECT_EQ(out[12], 0.0f);
      EXPECT_EQ(out[13], 0.0f);
      EXPECT_EQ(out[14], 0.0f);
      EXPECT_EQ(out[15], 1.0f);
    }
  }
}

TEST(MatrixOperations, InverseOfDeterminantOneIsTheAdjugateAndSingularGivesInfinities) {
  // Determinant exactly 1 (a shear with a projective row): the adjugate.
  const float shear[16] = {1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1};
  float out[16];
  InvertMatrix(shear, out);
  // Undoing the shear negates its two off-diagonal terms, 2 and 3. With no division by another
  // determinant the result is exact, so plain equality works, and it also accepts -0 for 0.
  const float expected[16] = {1, -2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -3, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  // Row 1 is twice row 0, so the determinant is 0. The check accepts infinities and NaN alike, and
  // one such entry is enough.
  const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 2};
  InvertMatrix(singular, out);
  bool anyInfinite = false;
  for (float v : out) anyInfinite |= !std::isfinite(v);
  EXPECT_TRUE(anyInfinite);
}

TEST(MatrixOperations, BoxPlanesComeInOrderMinimaThenMaxima) {
  const float lo[3] = {1, 2, 3}, hi[3] = {4, 5, 6};
  float planes[6][4];
  BoxPlanes(lo, hi, planes);
  // A plane is positive inside the box: at x = 2 the minimum plane gives 2 - 1 = 1 and the maximum
  // plane gives 4 - 2 = 2.
  const float expected[6][4] = {{1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 1, -3},
                                {-1, 0, 0, 4}, {0, -1, 0, 5}, {0, 0, -1, 6}};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(planes[i][k], expected[i][k]) << i << "," << k;
}

float Evaluate(const float plane[4], const float p[3]) {
  return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
}

TEST(CullView, FrustumPlanesAreTheCamerasHalfSpacesWithTheExtraPlanesAfter) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // ExtractFrustumPlanes: left, right, bottom, top, near, far; the view:
  // near, far, left, right, bottom, top.
  const int theirs[6] = {4, 5, 0, 1, 2, 3};
  int insideCount = 0, outsideCount = 0;
  for (int c = 0; c < 50; ++c) {
    const TestCamera cam = RandomCamera(rng, true);
    Matrix4x4 m;
    std::memcpy(m.m, cam.matrix, sizeof(m.m));
    Plane frustum[6];
    ExtractFrustumPlanes(m, frustum);
    const CullView& v = cam.view;
    for (int i = 0; i < 400; ++i) {
      float p[3];
      // Points up to 300 units from the camera on each axis fall on both sides of the planes,
      // which the two counters at the end confirm.
      for (int k = 0; k < 3; ++k) p[k] = cam.position[k] + u(rng) * 300.0f;
      for (int plane = 0; plane < 6; ++plane) {
        const Plane& f = frustum[theirs[plane]];
        const float expected = f.nx * p[0] + f.ny * p[1] + f.nz * p[2] + f.d;
        const float ours = Evaluate(v.clipPlanes[plane], p);
        if (std::fabs(expected) < 1e-3f) continue;  // too close to call in floats
        // Comparing signs alone lets the two sets of planes differ in scale.
        EXPECT_EQ(ours > 0.0f, expected > 0.0f) << "camera " << c << " plane " << plane;
        (expected > 0.0f ? insideCount : outsideCount)++;
      }
    }
    // The matrix is the converted one; its columns are the rows transposed.
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(v.columns[k][r], v.worldToClip[4 * r + k]);
    // The third row is the depth conversion (Z + W) / 2, which takes -W to 0 and W to W. Without
    // it the near plane would lie at depth -W, not 0.
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(v.worldToClip[k], cam.matrix[4 * k]);
      EXPECT_EQ(v.worldToClip[8 + k], (cam.matrix[4 * k + 2] + cam.matrix[4 * k + 3]) * 0.5f);
    }
    for (int i = 0; i < v.planeCount; ++i)
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(v.testPlanes[i][k], v.clipPlanes[i][k]);
        // A selector is 1 for a strictly positive coefficient and 0 for a negative or zero one.
        EXPECT_EQ(v.cornerSelectors[i][k], v.clipPlanes[i][k] > 0.0f ? 1.0f : 0.0f);
      }
  }
  EXPECT_GT(insideCount, 1000);
  EXPECT_GT(outsideCount, 1000);
}

TEST(CullView, CarriesTheExtraPlanesPositionAndCount) {
  QueryCamera camera;
  InitQueryCamera(&camera);
  const float planes[2][4] = {{1, 0, 0, 5}, {0, -1, 0, 2}};
  SetQueryCameraPlanes(&camera, planes, 2);
  camera.cameraPosition[1] = 7.0f;
  CullView v;
  BuildCullView(&v, camera);
  EXPECT_EQ(v.planeCount, 8);
  // The extra planes follow the six frustum planes, so they start at index 6 and the count is 6 +
  // 2 = 8. One memcmp covers both planes because the rows lie next to each other.
  EXPECT_EQ(std::memcmp(v.clipPlanes[6], planes, sizeof(planes)), 0);
  EXPECT_EQ(std::memcmp(v.testPlanes[6], planes, sizeof(planes)), 0);
  const float selectors[2][4] = {{1, 0, 0, 1}, {0, 0, 0, 1}};
  EXPECT_EQ(std::memcmp(v.cornerSelectors[6], selectors, sizeof(selectors)), 0);
  EXPECT_EQ(v.cameraPosition[1], 7.0f);
  EXPECT_EQ(v.depthMode, 0);
}

// The camera's depth runs -W .. W; the view's 0 .. W. A box just beyond the
// near plane is in front for the rectangle, the plane test and the depth.
TEST(CullView, ABoxJustBeyondTheNearPlaneIsInFrontForKernelsAndPlanes) {
  // At distance 1.2, with near 1 and far 1000, Z is about -0.8 and W is 1.2. Tested against 0
  // unconverted, that depth would count as behind the near plane; converted it is about 0.2.
  const TestCamera cam = testcams::OriginCamera(60.0, 1.0, 1.0, 1000.0);
  // Between the near plane (z = -1) and twice its distance.
  const float boxMin[4] = {-0.1f, -0.1f, -1.5f, 1.0f};
  const float boxMax[4] = {0.1f, 0.1f, -1.2f, 1.0f};
  ScreenRect rect;
  EXPECT_EQ(ProjectBoxRect(cam.view, boxMin, boxMax, &rect), 1);
  EXPECT_TRUE(BoxInsideClipPlanes(cam.view, boxMin, boxMax));
  EXPECT_GT(BoxNearestClipDepth(cam.view, boxMin, boxMax), 0.0f);
  EXPECT_LT(BoxNearestClipDepth(cam.view, boxMin, boxMax), BoxFarthestClipDepth(cam.view, boxMin, boxMax));
  // And a box just in front of the camera but short of the near plane is not.
  const float nearMin[4] = {-0.1f, -0.1f, -0.9f, 1.0f};
  const float nearMax[4] = {0.1f, 0.1f, -0.5f, 1.0f};
  EXPECT_EQ(ProjectBoxRect(cam.view, nearMin, nearMax, &rect), 0);
  EXPECT_FALSE(BoxInsideClipPlanes(cam.view, nearMin, nearMax));
}

}  // namespace
}  // namespace orrery::visquery::query_view_tests
