// The visibility query's camera record and the view record built from it,
// with the matrix and plane operations both use. The query's types live in
// a namespace of their own: the window system has a ScreenRect of another
// shape, and one program must not hold two definitions of one class name.
#pragma once

#include <cstdint>

namespace orrery::visquery {

// Extra culling planes a camera may bring beyond its six frustum planes.
inline constexpr int32_t kMaxExtraPlanes = 16;
inline constexpr int32_t kFrustumPlanes = 6;
inline constexpr int32_t kMaxViewPlanes = kFrustumPlanes + kMaxExtraPlanes;

// The caller's camera for one query. worldToClip is row-major (clip row i is
// row i dotted with (x, y, z, 1)) in the OpenGL depth range -W <= Z <= W.
struct QueryCamera {
  float worldToClip[16];
  float extraPlanes[kMaxExtraPlanes][4];
  int32_t extraPlaneCount;
  float cameraPosition[3];
  int32_t depthRangeFlag;
  // Kept at their defaults by this system.
  float secondMatrix[16];
  int32_t reserved[7];
};

// The view record the kernels and plane tests read. The matrix is the
// camera's, converted to the depth range 0 <= Z <= W (row 2 becomes
// (row 2 + row 3) / 2), so that the frustum planes and the kernels' clip
// tests describe one volume. Copied whole into the result block.
struct alignas(16) CullView {
  float worldToClip[16];                    // rows, converted
  float clipPlanes[kMaxViewPlanes][4];      // 0..5 frustum, then the extra planes
  float testPlanes[kMaxViewPlanes][4];      // the copy the box tests read
  float cornerSelectors[kMaxViewPlanes][4]; // 1.0 where the plane's lane is > 0
  float columns[4][4];                      // the converted matrix as columns c0..c3
  float cameraPosition[3];
  int32_t planeCount;
  int32_t depthMode;
  int32_t depthModeMirror;                  // the same value again
};

// The frustum planes in clip space (near, far, left, right, bottom, top) for
// the converted depth range: the near plane is Z >= 0.
inline constexpr float kClipSpacePlanes[kFrustumPlanes][4] = {
    {0.0f, 0.0f, 1.0f, 0.0f},  {0.0f, 0.0f, -1.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f},
    {-1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f},  {0.0f, -1.0f, 0.0f, 1.0f},
};

void InitQueryCamera(QueryCamera* camera);
// `matrix` is column-major (the scene's world-to-clip matrix); the camera
// keeps it transposed, as rows.
void SetQueryCameraMatrix(QueryCamera* camera, const float matrix[16], const float position[3]);
// n is clamped to 0 .. kMaxExtraPlanes.
void SetQueryCameraPlanes(QueryCamera* camera, const float (*planes)[4], int32_t n);
void BuildCullView(CullView* view, const QueryCamera& camera);

// Swaps the pairs (1,4), (2,8), (3,12), (6,9), (7,13), (11,14).
void TransposeMatrixInPlace(float m[16]);
// Row-major 4 x 4 inverse: the affine inverse when elements 12..15 are
// (0, 0, 0, 1), otherwise the adjugate times 1 / determinant (no scaling
// when the determinant is exactly 1). A singular matrix gives infinities.
void InvertMatrix(const float source[16], float out[16]);
// The six planes of a box, facing in: x >= minx, y >= miny, z >= minz,
// x <= maxx, y <= maxy, z <= maxz.
void BoxPlanes(const float boxMin[3], const float boxMax[3], float out[6][4]);
// 1.0 in each lane where the plane's coefficient is > 0, else 0.0.
void PlaneCornerSelector(const float plane[4], float out[4]);

}  // namespace orrery::visquery
