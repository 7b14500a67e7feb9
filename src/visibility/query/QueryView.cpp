/*
 * Turns a camera description into the culling view that the query stages read, and supplies the
 * matrix and plane helpers for it. A camera is initialised first, then given its matrix and any
 * extra planes in either order, and BuildCullView finally derives planes, corner selectors and
 * matrix columns from it. Matrices are held here with row r at m[4r] and multiply column vectors,
 * so the translation sits in elements 3, 7 and 11.
 */
#include "visibility/query/QueryView.h"

#include <algorithm>
#include <cstring>

namespace orrery::visquery {
namespace {

void SetIdentity(float m[16]) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

}  // namespace

void InitQueryCamera(QueryCamera* camera) {
  std::memset(camera, 0, sizeof(*camera));
  SetIdentity(camera->worldToClip);
  SetIdentity(camera->secondMatrix);
}

// The incoming matrix has its translation in elements 12 to 14; the transpose brings it to the
// layout used here. Extra planes already set are kept.
void SetQueryCameraMatrix(QueryCamera* camera, const float matrix[16], const float position[3]) {
  std::memcpy(camera->worldToClip, matrix, 16 * sizeof(float));
  TransposeMatrixInPlace(camera->worldToClip);
  for (int k = 0; k < 3; ++k) camera->cameraPosition[k] = position[k];
  camera->depthRangeFlag = 0;
}

// Replaces the earlier set instead of adding to it. With n zero or negative, planes is not read
// and the count becomes 0.
void SetQueryCameraPlanes(QueryCamera* camera, const float (*planes)[4], int32_t n) {
  n = std::clamp(n, 0, kMaxExtraPlanes);
  if (n > 0) std::memcpy(camera->extraPlanes, planes, static_cast<size_t>(n) * 4 * sizeof(float));
  camera->extraPlaneCount = n;
}

void BuildCullView(CullView* view, const QueryCamera& camera) {
  std::memset(view, 0, sizeof(*view));
  for (int k = 0; k < 3; ++k) view->cameraPosition[k] = camera.cameraPosition[k];
  view->depthMode = camera.depthRangeFlag;
  view->depthModeMirror = camera.depthRangeFlag;

  // The camera's depth runs -W .. W; the kernels' runs 0 .. W. Converting
  // row 2 once makes the near plane Z >= 0 for the planes and the kernels
  // alike (multiplying by 0.5 is exact).
  float* m = view->worldToClip;
  std::memcpy(m, camera.worldToClip, sizeof(view->worldToClip));
  // With W = 4, Z = -4 becomes 0 and Z = 4 stays 4. Only the view's copy changes, so building
  // again from the same camera does not convert twice.
  for (int c = 0; c < 4; ++c) m[8 + c] = (m[8 + c] + m[12 + c]) * 0.5f;

  // A clip-space plane p applied to M v equals (p M) applied to v, so the world-space plane is the
  // sum of M's rows weighted by p. For example, (1, 0, 0, 1) gives row 0 + row 3, the test X + W
  // >= 0. This needs the converted row 2.
  for (int i = 0; i < kFrustumPlanes; ++i) {
    const float* p = kClipSpacePlanes[i];
    for (int c = 0; c < 4; ++c)
      view->clipPlanes[i][c] = ((p[0] * m[c] + p[1] * m[4 + c]) + p[2] * m[8 + c]) + p[3] * m[12 + c];
  }
  // Clamped again here because the count bounds the writes into the view's plane arrays. Extra
  // planes are copied unchanged, so they must already be in world space.
  const int32_t extras = std::clamp(camera.extraPlaneCount, 0, kMaxExtraPlanes);
  for (int32_t i = 0; i < extras; ++i)
    for (int c = 0; c < 4; ++c) view->clipPlanes[kFrustumPlanes + i][c] = camera.extraPlanes[i][c];
  view->planeCount = kFrustumPlanes + extras;

  for (int32_t i = 0; i < view->planeCount; ++i) {
    std::memcpy(view->testPlanes[i], view->clipPlanes[i], 4 * sizeof(float));
    PlaneCornerSelector(view->clipPlanes[i], view->cornerSelectors[i]);
  }
  // Taken from the converted matrix, so the columns agree with the planes on depth.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) view->columns[c][r] = m[4 * r + c];
}

void TransposeMatrixInPlace(float m[16]) {
  static constexpr int kPairs[6][2] = {{1, 4}, {2, 8}, {3, 12}, {6, 9}, {7, 13}, {11, 14}};
  for (const auto& pair : kPairs) std::swap(m[pair[0]], m[pair[1]]);
}

// The input must be invertible, as the result is scaled by 1 / det. Both paths finish reading s
// before writing out, so the two may be the same array.
void InvertMatrix(const float s[16], float out[16]) {
  if (s[12] == 0.0f && s[13] == 0.0f && s[14] == 0.0f && s[15] == 1.0f) {
    // Affine: the 3 x 3 part's inverse by cofactors, then the translation.
    const float c00 = s[5] * s[10] - s[6] * s[9];
    const float c01 = s[6] * s[8] - s[4] * s[10];
    const float c02 = s[4] * s[9] - s[5] * s[8];
    const float det = s[0] * c00 + s[1] * c01 + s[2] * c02;
    const float inv = 1.0f / det;
    float r[9];
    r[0] = c00 * inv;
    r[1] = (s[2] * s[9] - s[1] * s[10]) * inv;
    r[2] = (s[1] * s[6] - s[2] * s[5]) * inv;
    r[3] = c01 * inv;
    r[4] = (s[0] * s[10] - s[2] * s[8]) * inv;
    r[5] = (s[2] * s[4] - s[0] * s[6]) * inv;
    r[6] = c02 * inv;
    r[7] = (s[1] * s[8] - s[0] * s[9]) * inv;
    r[8] = (s[0] * s[5] - s[1] * s[4]) * inv;
    const float t[3] = {s[3], s[7], s[11]};
    for (int row = 0; row < 3; ++row) {
      out[4 * row + 0] = r[3 * row + 0];
      out[4 * row + 1] = r[3 * row + 1];
      out[4 * row + 2] = r[3 * row + 2];
      // Undoing x' = R x + t gives x = R⁻¹ x' - R⁻¹ t. A uniform scale of 2 with t[0] = 6 yields
      // 0.5 and -3 in the first row.
      out[4 * row + 3] = -(r[3 * row + 0] * t[0] + r[3 * row + 1] * t[1] + r[3 * row + 2] * t[2]);
    }
    out[12] = out[13] = out[14] = 0.0f;
    out[15] = 1.0f;
    return;
  }
  // The adjugate by 2 x 2 sub-determinants of the upper and lower row pairs.
  const float a0 = s[0] * s[5] - s[1] * s[4];
  const float a1 = s[0] * s[6] - s[2] * s[4];
  const float a2 = s[0] * s[7] - s[3] * s[4];
  const float a3 = s[1] * s[6] - s[2] * s[5];
  const float a4 = s[1] * s[7] - s[3] * s[5];
  const float a5 = s[2] * s[7] - s[3] * s[6];
  const float b0 = s[8] * s[13] - s[9] * s[12];
  const float b1 = s[8] * s[14] - s[10] * s[12];
  const float b2 = s[8] * s[15] - s[11] * s[12];
  const float b3 = s[9] * s[14] - s[10] * s[13];
  const float b4 = s[9] * s[15] - s[11] * s[13];
  const float b5 = s[10] * s[15] - s[11] * s[14];
  float r[16];
  r[0] = s[5] * b5 - s[6] * b4 + s[7] * b3;
  r[1] = -s[1] * b5 + s[2] * b4 - s[3] * b3;
  r[2] = s[13] * a5 - s[14] * a4 + s[15] * a3;
  r[3] = -s[9] * a5 + s[10] * a4 - s[11] * a3;
  r[4] = -s[4] * b5 + s[6] * b2 - s[7] * b1;
  r[5] = s[0] * b5 - s[2] * b2 + s[3] * b1;
  r[6] = -s[12] * a5 + s[14] * a2 - s[15] * a1;
  r[7] = s[8] * a5 - s[10] * a2 + s[11] * a1;
  r[8] = s[4] * b4 - s[5] * b2 + s[7] * b0;
  r[9] = -s[0] * b4 + s[1] * b2 - s[3] * b0;
  r[10] = s[12] * a4 - s[13] * a2 + s[15] * a0;
  r[11] = -s[8] * a4 + s[9] * a2 - s[11] * a0;
  r[12] = -s[4] * b3 + s[5] * b1 - s[6] * b0;
  r[13] = s[0] * b3 - s[1] * b1 + s[2] * b0;
  r[14] = -s[12] * a3 + s[13] * a1 - s[14] * a0;
  r[15] = s[8] * a3 - s[9] * a1 + s[10] * a0;
  // Expands along the row pairs: each minor of rows 0 and 1 meets the minor of rows 2 and 3 over
  // the other two columns.
  const float det = a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0;
  if (det == 1.0f) {
    std::memcpy(out, r, sizeof(r));
    return;
  }
  const float inv = 1.0f / det;
  for (int i = 0; i < 16; ++i) out[i] = r[i] * inv;
}

// Normals point inward, so a point is inside when all six values are >= 0. For x from 2 to 5, the
// planes are x - 2 and 5 - x.
void BoxPlanes(const float boxMin[3], const float boxMax[3], float out[6][4]) {
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 3; ++c) {
      out[k][c] = c == k ? 1.0f : 0.0f;
      out[3 + k][c] = c == k ? -1.0f : 0.0f;
    }
    out[k][3] = -boxMin[k];
    out[3 + k][3] = boxMax[k];
  }
}

// Taking a box's maximum where the selector is 1 and its minimum where it is 0 gives the corner
// farthest along the normal; if that corner is behind the plane, the whole box is. Plane (0.5, -1,
// 0, 3) gives (1, 0, 0, 1).
void PlaneCornerSelector(const float plane[4], float out[4]) {
  for (int k = 0; k < 4; ++k) out[k] = plane[k] > 0.0f ? 1.0f : 0.0f;
}

}  // namespace orrery::visquery
