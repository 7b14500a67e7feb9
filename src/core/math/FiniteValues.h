// Whether values that came from outside (content, scripts, a simulation
// step) are numbers at all, before they reach anything that would spread a
// NaN or an infinity.
#pragma once

#include <cmath>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"

namespace orrery {

inline bool IsFinite(float value) { return std::isfinite(value); }
inline bool IsFinite(const Vector3& v) { return IsFinite(v.x) && IsFinite(v.y) && IsFinite(v.z); }
inline bool IsFinite(const Quaternion& q) { return IsFinite(q.x) && IsFinite(q.y) && IsFinite(q.z) && IsFinite(q.w); }
// A rotation that can be normalised: finite and not of (nearly) no length.
inline bool IsUsableRotation(const Quaternion& q) { return IsFinite(q) && Dot(q, q) > 1e-12f; }

}  // namespace orrery
