/*
 * Offers math operations to the script rows as plain calls, mostly by turning results delivered
 * through an output argument or in place into return values. The functions share no state;
 * FacingRotation alone has a side effect, a log line when there is no direction to look in.
 */
#include "bindings/MathHelpersHelpers.h"

#include <limits>

#include "core/log/Log.h"
#include "core/math/RotationConversions.h"
#include "core/math/VectorFunctions.h"
#include "terrain/GradientNoise.h"

namespace orrery {

Quaternion FacingRotation(const Vector3& forward, const Vector3& up) {
  Quaternion rotation;
  if (!LookRotationOrTurnToward(forward, up, rotation)) ORRERY_REPORT(kMessageLookWithoutDirection, kReportLog);
  return rotation;
}

Matrix4x4 FullyInvertedMatrix(const Matrix4x4& m) {
  Matrix4x4 out;
  InvertMatrix4x4Full(m, out);
  return out;
}

bool RayEntersBox(const Ray& ray, const CenterExtentBox& box, float& distance) {
  distance = RayDistanceToCenterExtentBox(ray, box);
  // The largest float stands for a miss, so anything below it counts as a hit, negative distances
  // included.
  if (distance < std::numeric_limits<float>::max()) return true;
  distance = 0.0f;
  return false;
}

Matrix4x4 TransposedMatrix(const Matrix4x4& m) {
  Matrix4x4 out = m;
  out.Transpose();
  return out;
}

Matrix4x4 PlacementMatrix(const Vector3& position, const Quaternion& rotation, const Vector3& scale) {
  Matrix4x4 out;
  out.SetTRS(position, rotation, scale);
  return out;
}

Matrix4x4 OrthographicMatrix(float left, float right, float bottom, float top, float zNear, float zFar) {
  Matrix4x4 out;
  out.SetOrtho(left, right, bottom, top, zNear, zFar);
  return out;
}

Matrix4x4 PerspectiveMatrix(float fovDegrees, float aspect, float zNear, float zFar) {
  Matrix4x4 out;
  out.SetPerspective(fovDegrees, aspect, zNear, zFar);
  return out;
}

// Noise of -1 gives 0, 0 gives 0.5 and 1 gives 1. Nothing is clamped, so noise slightly past 1
// stays slightly past 1.
float ScriptGradientNoise(float x, float y) { return (GradientNoise2D(x, y) + kScriptNoiseOffset) / kScriptNoiseRange; }

}  // namespace orrery
