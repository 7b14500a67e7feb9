// What the rows of the math bindings call beyond one native operation:
// results that the math core gives through in/out arguments, the look
// rotation with its log line, and the noise scaled for scripts.
#pragma once

#include <array>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/math/Vector4.h"
#include "render/CullingGeometry.h"

namespace orrery {

// Scripts see the terrain's gradient noise moved from about [-1, 1] to about
// [0, 1]: (noise + offset) / range.
inline constexpr float kScriptNoiseOffset = 1.0f;
inline constexpr float kScriptNoiseRange = 2.0f;
inline constexpr const char* kMessageLookWithoutDirection =
    "A look rotation needs a forward vector with a length; the identity is used";


// The look rotation with its fallback; a forward vector without length
// writes a plain log line and gives the identity.
Quaternion FacingRotation(const Vector3& forward, const Vector3& up);

// The full inverse; all zeros (which no inverse is) for a singular matrix.
Matrix4x4 FullyInvertedMatrix(const Matrix4x4& m);
Matrix4x4 TransposedMatrix(const Matrix4x4& m);
// Whether the ray enters the box, and the distance along it to where it
// does (negative from inside); 0 on a miss.
bool RayEntersBox(const Ray& ray, const CenterExtentBox& box, float& distance);
Matrix4x4 PlacementMatrix(const Vector3& position, const Quaternion& rotation, const Vector3& scale);
Matrix4x4 OrthographicMatrix(float left, float right, float bottom, float top, float zNear, float zFar);
Matrix4x4 PerspectiveMatrix(float fovDegrees, float aspect, float zNear, float zFar);

float ScriptGradientNoise(float x, float y);

}  // namespace orrery
