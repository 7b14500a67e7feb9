// The sample's terrain as its generator describes it, for the scene tests
// that check what the player shows and does against it.
#pragma once

#include <algorithm>
#include <cmath>

namespace orrery::test::sample_terrain_shape {

// The terrain's shape as its generator describes it
// (resources/sample/terrain/make-terrain-pictures.py, `height`): metres
// above the terrain's bottom at world x, z when the terrain's corner stands
// at the world's -64, -64.
constexpr double kLevel = 10.0;
constexpr double kLevelHalfSide = 10.0;
constexpr double kMargin = 1.0;
struct Feature {
  double x, z, radius, amount;
};
constexpr Feature kDip{-3.2, -1.2, 2.2, 0.3};
constexpr Feature kHollow{21.0, 16.0, 7.0, 2.5};
constexpr Feature kRockHill{10.0, 24.0, 6.0, 6.0};

inline double Bell(double x, double z, const Feature& f) {
  const double r = std::hypot(x - f.x, z - f.z) / f.radius;
  return r < 1.0 ? 0.5 * (1.0 + std::cos(M_PI * r)) : 0.0;
}

inline double SmoothStep(double a, double b, double t) {
  t = std::clamp((t - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

inline double GroundHeight(double x, double z);

// The ground's steepness at x, z (degrees), by central differences over
// the samples' spacing.
inline double SlopeDegrees(double x, double z) {
  const double e = 0.5;
  const double dx = (GroundHeight(x + e, z) - GroundHeight(x - e, z)) / (2 * e);
  const double dz = (GroundHeight(x, z + e) - GroundHeight(x, z - e)) / (2 * e);
  return std::atan(std::hypot(dx, dz)) * 180.0 / M_PI;
}

inline double GroundHeight(double x, double z) {
  const double beyond = std::max(std::abs(x) - kLevelHalfSide, std::abs(z) - kLevelHalfSide);
  if (beyond <= kMargin) return kLevel - kDip.amount * Bell(x, z, kDip);
  const double rise = SmoothStep(kMargin, 12.0, beyond);
  const double waves = std::sin(0.11 * x + 0.7) * std::cos(0.09 * z + 0.3) + 0.5 * std::sin(0.23 * x - 0.17 * z + 1.9) +
                       0.25 * std::cos(0.41 * x + 0.37 * z + 0.4);
  double h = kLevel + rise * (1.0 + 0.025 * beyond) * (waves + 0.8);
  h += 0.12 * std::max(0.0, beyond - 34.0);
  const double hollow = Bell(x, z, kHollow);
  h = (1.0 - hollow) * h + hollow * (kLevel - kHollow.amount);
  h += kRockHill.amount * Bell(x, z, kRockHill);
  return std::clamp(h, 0.0, 20.0);
}

}  // namespace orrery::test::sample_terrain_shape
