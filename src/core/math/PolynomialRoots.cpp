#include "core/math/PolynomialRoots.h"

#include <cmath>

namespace orrery {

int32_t SolveQuadraticFirstRoot(float a, float b, float c, float& t1, float& t2) {
  if (std::fabs(a) < kQuadraticEpsilon) {
    if (std::fabs(b) > kQuadraticEpsilon) {
      t1 = -c / b;
      return 1;
    }
    return 0;
  }
  const float discriminant = b * b - 4.0f * a * c;
  if (!(discriminant >= 0.0f)) return 0;
  const float root = std::sqrt(discriminant);
  t1 = (-b + root) / (2.0f * a);
  t2 = (-b - root) / (2.0f * a);
  return 2;
}

float SolveCubicRealRoot(float a, float b, float c) {
  const double f = a / 3.0;
  const double g = b / 3.0 - f * f;
  const double h = g * g * g;
  const double l = f * f * f - f * b / 2.0 + c / 2.0;
  const double d = h + l * l;
  double t = 0.0;
  if (d >= 0.0) {
    const double s = std::sqrt(d) - l;
    if (s != 0.0) {
      // u - g / u with u the signed cube root: for s < 0 this is the
      // -u' + g / u' of u' = cbrt(-s).
      const double u = std::cbrt(s);
      t = u - g / u - f;
    } else {
      // The first cube root vanishes (and g with it): the root is the
      // second one alone.
      t = std::cbrt(-l - std::sqrt(d)) - f;
    }
  } else {
    const double o = std::sqrt(-h);
    const double q = std::cbrt(o);
    double ratio = -l / o;
    ratio = ratio < -1.0 ? -1.0 : (ratio > 1.0 ? 1.0 : ratio);
    const double theta = std::acos(ratio);
    t = std::cos(theta / 3.0) * (q - g / q) - f;
  }
  return static_cast<float>(t);
}

}  // namespace orrery
