/*
 * Interpolates between unit quaternions along the shorter arc, negating b when needed because q
 * and -q are the same rotation.
 */
#include "core/math/Quaternion.h"

namespace orrery {

Quaternion SlerpQuaternion(const Quaternion& a, const Quaternion& b, float t) {
  float d = Dot(a, b);
  Quaternion target = b;
  if (d < 0.0f) {
    target = -b;
    d = -d;
  }
  // At d = 1 theta is zero and the division by its sine would fail.
  if (d >= kQuaternionSlerpLimit) {
    return LerpQuaternionShortest(a, b, t);
  }
  const float theta = std::acos(d);
  const float inverseSin = 1.0f / std::sin(theta);
  const float wa = std::sin((1.0f - t) * theta) * inverseSin;
  const float wb = std::sin(t * theta) * inverseSin;
  return Quaternion(a.x * wa + target.x * wb, a.y * wa + target.y * wb, a.z * wa + target.z * wb,
                    a.w * wa + target.w * wb);
}

}  // namespace orrery
