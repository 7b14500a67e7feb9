// Cameras, boxes and portals for the query kernels' tests and benchmark:
// OpenGL-style column-major world-to-clip matrices built in double, and a
// Gauss-Jordan inverse in double that owes nothing to the code under test.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "visibility/query/QueryView.h"

namespace orrery::visquery::testcams {

using Matrix = std::array<double, 16>;  // column-major, element (r, c) at 4c + r

inline double& At(Matrix& m, int r, int c) { return m[4 * c + r]; }
inline double At(const Matrix& m, int r, int c) { return m[4 * c + r]; }

// The product applies b first and then a, so a world-to-clip matrix is the projection times the
// LookAt matrix.
inline Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += At(a, r, k) * At(b, k, c);
      At(out, r, c) = s;
    }
  return out;
}

inline Matrix Perspective(double fovDegrees, double aspect, double nearPlane, double farPlane) {
  Matrix m{};
  // Dividing by 360 turns the full vertical angle into half of it in radians; 90 degrees gives f =
  // 1.
  const double f = 1.0 / std::tan(fovDegrees * 3.14159265358979323846 / 360.0);
  At(m, 0, 0) = f / aspect;
  At(m, 1, 1) = f;
  // Maps the near plane to -1 and the far plane to 1 after division by W = -z. With near 1 and far
  // 100, z = -1 gives 101/99 - 200/99 = -1, and z = -100 gives 100 over W = 100.
  At(m, 2, 2) = (farPlane + nearPlane) / (nearPlane - farPlane);
  At(m, 2, 3) = 2.0 * farPlane * nearPlane / (nearPlane - farPlane);
  At(m, 3, 2) = -1.0;
  return m;
}

inline Matrix Orthographic(double halfHeight, double aspect, double nearPlane, double farPlane) {
  Matrix m{};
  // W stays 1, so these are plain scales: a half height of 2 and an aspect of 1.5 put x = 3 on the
  // right edge.
  At(m, 0, 0) = 1.0 / (halfHeight * aspect);
  At(m, 1, 1) = 1.0 / halfHeight;
  At(m, 2, 2) = -2.0 / (farPlane - nearPlane);
  At(m, 2, 3) = -(farPlane + nearPlane) / (farPlane - nearPlane);
  At(m, 3, 3) = 1.0;
  return m;
}

// World to camera for a camera at `eye` looking at `target` (the camera looks
// down its -z axis).
inline Matrix LookAt(const double eye[3], const double target[3]) {
  double f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
  // The eye and the target must differ, or this length is zero and the matrix fills with NaN.
  double len = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (double& v : f) v /= len;
  double up[3] = {0.0, 1.0, 0.0};
  // Looking almost straight up or down, the cross product with the y axis would shrink towards
  // zero, so z serves as the up direction instead.
  if (std::fabs(f[1]) > 0.99) up[1] = 0.0, up[2] = 1.0;
  double s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
  len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (double& v : s) v /= len;
  // Already of unit length, because s and f are perpendicular unit vectors.
  const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  Matrix m{};
  for (int c = 0; c < 3; ++c) {
    At(m, 0, c) = s[c];
    At(m, 1, c) = u[c];
    At(m, 2, c) = -f[c];
  }
  // The last column moves the eye to the origin. The third row holds -f, so its term comes out
  // with a plus sign.
  At(m, 0, 3) = -(s[0] * eye[0] + s[1] * eye[1] + s[2] * eye[2]);
  At(m, 1, 3) = -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]);
  At(m, 2, 3) = f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2];
  At(m, 3, 3) = 1.0;
  return m;
}

// Gauss-Jordan with partial pivoting; false when singular.
inline bool Invert(const Matrix& in, Matrix* out) {
  // The left half starts as the input and the right half as the identity. The row steps that turn
  // the left into the identity turn the right into the inverse.
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      a[r][c] = At(in, r, c);
      a[r][4 + c] = r == c ? 1.0 : 0.0;
    }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // Only an exact zero counts as singular, and the output is then left unwritten.
    if (a[pivot][col] == 0.0) return false;
    for (int c = 0; c < 8; ++c) std::swap(a[col][c], a[pivot][c]);
    // Copied first, because the loop overwrites the pivot itself with 1 while the rest of the row
    // still needs dividing. The factor k below is copied for the same reason.
    const double p = a[col][col];
    for (int c = 0; c < 8; ++c) a[col][c] /= p;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double k = a[r][col];
      for (int c = 0; c < 8; ++c) a[r][c] -= k * a[col][c];
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) At(*out, r, c) = a[r][4 + c];
  return true;
}

// worldToClip is set by the caller; FinishCamera derives the other members from it and the eye, so
// it has to run again after a change.
struct TestCamera {
  Matrix worldToClip;  // double, column-major
  float matrix[16];    // the same as floats
  float position[3];
  CullView view;
};

// Builds the view from the rounded float matrix through the ordinary QueryCamera calls, so tests
// can compare it with the double matrix it came from. The extra planes may be null when the count
// is 0.
inline void FinishCamera(TestCamera* cam, const double eye[3], const float (*extra)[4], int extraCount) {
  for (int i = 0; i < 16; ++i) cam->matrix[i] = static_cast<float>(cam->worldToClip[i]);
  for (int k = 0; k < 3; ++k) cam->position[k] = static_cast<float>(eye[k]);
  QueryCamera q;
  InitQueryCamera(&q);
  SetQueryCameraMatrix(&q, cam->matrix, cam->position);
  SetQueryCameraPlanes(&q, extra, extraCount);
  BuildCullView(&cam->view, q);
}

// A camera at the origin looking down -z, world to clip = the projection:
// W = -z exactly, so boxes touching z = 0 have corners with W = 0.
inline TestCamera OriginCamera(double fov = 90.0, double aspect = 1.0, double nearPlane = 1.0,
                               double farPlane = 100.0) {
  TestCamera cam;
  cam.worldToClip = Perspective(fov, aspect, nearPlane, farPlane);
  const double eye[3] = {0.0, 0.0, 0.0};
  FinishCamera(&cam, eye, nullptr, 0);
  return cam;
}

// Of eight equally likely kinds, 0 is orthographic, 1 is a perspective camera at the origin, and 5
// to 7 may carry extra planes. The same generator state gives the same camera.
inline TestCamera RandomCamera(std::mt19937& rng, bool allowExtraPlanes) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> centred(-1.0, 1.0);
  TestCamera cam;
  const int kind = static_cast<int>(rng() % 8);
  const double nearPlane = 0.05 + unit(rng) * 2.0;
  const double farPlane = nearPlane * (20.0 + unit(rng) * 500.0);
  double eye[3] = {0.0, 0.0, 0.0};
  Matrix projection;
  if (kind == 0) {
    projection = Orthographic(1.0 + unit(rng) * 30.0, 0.5 + unit(rng) * 1.5, nearPlane, farPlane);
  } else {
    projection = Perspective(20.0 + unit(rng) * 100.0, 0.5 + unit(rng) * 1.5, nearPlane, farPlane);
  }
  if (kind == 1) {
    cam.worldToClip = projection;  // at the origin, looking down -z
  } else {
    for (double& e : eye) e = centred(rng) * 50.0;
    const double target[3] = {eye[0] + centred(rng), eye[1] + centred(rng) * 0.5, eye[2] + centred(rng)};
    cam.worldToClip = Multiply(projection, LookAt(eye, target));
  }
  float extra[kMaxExtraPlanes][4];
  int extraCount = 0;
  if (allowExtraPlanes && kind >= 5) {
    // The range includes both 0 and the full kMaxExtraPlanes, which is just what the array holds.
    // The normals are not scaled to unit length.
    extraCount = static_cast<int>(rng() % (kMaxExtraPlanes + 1));
    for (int i = 0; i < extraCount; ++i) {
      for (int k = 0; k < 3; ++k) extra[i][k] = static_cast<float>(centred(rng));
      extra[i][3] = static_cast<float>(centred(rng) * 60.0);
    }
  }
  FinishCamera(&cam, eye, extra, extraCount);
  return cam;
}

}  // namespace orrery::visquery::testcams
