/*
 * Tests the two-dimensional gradient noise first by its properties and then against a second
 * implementation. The property tests look at lattice points, mirrored coordinates and values too
 * large or undefined to be placed on the lattice. The comparison draws 10,000 points from a seeded
 * generator and holds the float result against a double-precision, three-dimensional one evaluated
 * at z = 0. Its range is limited to coordinates from 0 to 300, because the noise under test is
 * mirrored about zero and the reference is not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "terrain/GradientNoise.h"

namespace orrery::gradient_noise_tests {
namespace {

TEST(GradientNoise, IsZeroAtEveryIntegerPoint) {
  // At a lattice point the offset to the corner that counts is zero, so any gradient gives 0. The
  // ranges include negative values and pass 256, where the table starts over.
  for (int x = -3; x <= 300; x += 7)
    for (int y = -2; y <= 260; y += 11) EXPECT_EQ(GradientNoise2D(float(x), float(y)), 0.0f) << x << "," << y;
}

TEST(GradientNoise, IsSymmetricAndVariesBetweenLatticePoints) {
  float smallest = 1.0f;
  float largest = -1.0f;
  for (float x = 0.05f; x < 8.0f; x += 0.37f) {
    for (float y = 0.03f; y < 8.0f; y += 0.41f) {
      const float n = GradientNoise2D(x, y);
      // Exact equality is asked for: the sign of a coordinate must make no difference at all, not
      // just a small one.
      EXPECT_EQ(GradientNoise2D(-x, y), n);
      EXPECT_EQ(GradientNoise2D(x, -y), n);
      EXPECT_LE(std::fabs(n), 1.5f);
      smallest = std::fmin(smallest, n);
      largest = std::fmax(largest, n);
    }
  }
  // A function that returned 0 everywhere would pass the symmetry checks, so the values must also
  // spread to both sides.
  EXPECT_LT(smallest, -0.1f);
  EXPECT_GT(largest, 0.1f);
}

TEST(GradientNoise, UnusableCoordinatesGiveFiniteValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 1e30 and 4e9 are finite but do not fit a signed 32-bit integer, so a plain cast to a cell
  // number would be undefined for them as well as for infinity and NaN.
  const float cases[][2] = {{inf, 0.5f}, {nan, nan}, {1e30f, 0.5f}, {-3e38f, 2.5f}, {0.5f, 4e9f}};
  for (const auto& c : cases) EXPECT_TRUE(std::isfinite(GradientNoise2D(c[0], c[1]))) << c[0] << "," << c[1];
}

// Ken Perlin's published improved noise (2002 reference), written out here
// in double precision, three-dimensional, with its own permutation table.
class ReferenceImprovedNoise {
 public:
  ReferenceImprovedNoise() {
    static const int kPermutation[256] = {
        151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
        8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
        117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
        71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
        55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
        18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
        124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
        28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
        129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
        242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
        181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
        67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};
    // The table is stored twice so that sums need no wrapping. The largest index is 255 + 255 + 1
    // = 511, the last element.
    for (int i = 0; i < 256; ++i) p_[i] = p_[256 + i] = kPermutation[i];
  }
  const int* Table() const { return p_; }
  double Noise(double x, double y, double z) const {
    // The cell is taken before the coordinates are reduced to fractions below. Masking the floor
    // with 255 also works for negative cells: -1 becomes 255.
    const int X = static_cast<int>(std::floor(x)) & 255, Y = static_cast<int>(std::floor(y)) & 255,
              Z = static_cast<int>(std::floor(z)) & 255;
    x -= std::floor(x);
    y -= std::floor(y);
    z -= std::floor(z);
    const double u = Fade(x), v = Fade(y), w = Fade(z);
    // Hashes the cell's corners one axis at a time; adding 1 to an index steps to the neighbour
    // along the next axis.
    const int A = p_[X] + Y, AA = p_[A] + Z, AB = p_[A + 1] + Z;
    const int B = p_[X + 1] + Y, BA = p_[B] + Z, BB = p_[B + 1] + Z;
    return Lerp(w,
                Lerp(v, Lerp(u, Grad(p_[AA], x, y, z), Grad(p_[BA], x - 1, y, z)),
                     Lerp(u, Grad(p_[AB], x, y - 1, z), Grad(p_[BB], x - 1, y - 1, z))),
                Lerp(v, Lerp(u, Grad(p_[AA + 1], x, y, z - 1), Grad(p_[BA + 1], x - 1, y, z - 1)),
                     Lerp(u, Grad(p_[AB + 1], x, y - 1, z - 1), Grad(p_[BB + 1], x - 1, y - 1, z - 1))));
  }

 private:
  // Runs from 0 to 1 with zero slope and curvature at both ends, so neighbouring cells join
  // smoothly. Fade(0.5) is 0.5.
  static double Fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
  static double Lerp(double t, double a, double b) { return a + t * (b - a); }
  // The low four bits choose two of the three offsets and their signs. Hash 0 gives x + y and hash
  // 1 gives -x + y.
  static double Grad(int hash, double x, double y, double z) {
    const int h = hash & 15;
    const double u = h < 8 ? x : y, v = h < 4 ? y : h == 12 || h == 14 ? x : z;
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
  }
  int p_[512];
};

TEST(GradientNoise, IsTheImprovedNoiseReferenceInThePlaneZEqualsZero) {
  const ReferenceImprovedNoise reference;
  // Checks the reference itself first: a mistyped entry that repeats another would leave fewer
  // than 256 distinct values.
  EXPECT_EQ(std::set<int>(reference.Table(), reference.Table() + 256).size(), 256u);
  // A fixed seed gives the same points on each run, so a reported point number can be found again.
  std::mt19937 random(2002);
  std::uniform_real_distribution<double> coordinate(0.0, 300.0);
  int32_t worst = 0;
  double worstError = 0.0;
  for (int32_t i = 0; i < 10000; ++i) {
    // Points the float noise sees exactly.
    const float x = static_cast<float>(coordinate(random));
    const float y = static_cast<float>(coordinate(random));
    const double error = std::fabs(static_cast<double>(GradientNoise2D(x, y)) - reference.Noise(x, y, 0.0));
    // Only the worst point is kept, so a failure gives one message instead of thousands.
    if (error > worstError) {
      worstError = error;
      worst = i;
    }
  }
  EXPECT_LE(worstError, 1e-5) << "worst at point " << worst;
}

}  // namespace
}  // namespace orrery::gradient_noise_tests
