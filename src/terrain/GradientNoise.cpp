#include "terrain/GradientNoise.h"

#include <cmath>
#include <cstdint>

namespace orrery {
namespace {

// The improved-noise reference permutation of 0..255.
constexpr uint8_t kPermutation[256] = {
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

// The table repeated twice, so that sums of two entries index it directly.
int32_t P(int32_t i) { return kPermutation[i & 255]; }

float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float Lerp(float t, float a, float b) { return a + t * (b - a); }

float Gradient(int32_t hash, float dx, float dy) {
  const int32_t h = hash & 15;
  const float g1 = h < 8 ? dx : dy;
  const float g2 = h < 4 ? dy : (h == 12 || h == 14 ? dx : 0.0f);
  return ((h & 1) != 0 ? -g1 : g1) + ((h & 2) != 0 ? -g2 : g2);
}

// The lattice cell (mod 256) and the fraction of a non-negative finite
// coordinate; fmod keeps coordinates beyond the integer range defined.
void Split(float v, int32_t& cell, float& fraction) {
  const float whole = std::trunc(v);
  cell = static_cast<int32_t>(std::fmod(whole, 256.0f));
  fraction = std::fmin(v - whole, 1.0f);
}

}  // namespace

float GradientNoise2D(float x, float y) {
  x = std::isfinite(x) ? std::fabs(x) : 0.0f;
  y = std::isfinite(y) ? std::fabs(y) : 0.0f;
  int32_t xi = 0;
  int32_t yi = 0;
  float fx = 0.0f;
  float fy = 0.0f;
  Split(x, xi, fx);
  Split(y, yi, fy);
  const float u = Fade(fx);
  const float v = Fade(fy);
  const int32_t a = P(xi) + yi;
  const int32_t b = P(xi + 1) + yi;
  // The corner hashes go through the table once more, for the z lattice
  // (z = 0), as the three-dimensional noise does: without that step the
  // values are not the improved noise's in its z = 0 plane.
  return Lerp(v, Lerp(u, Gradient(P(P(a)), fx, fy), Gradient(P(P(b)), fx - 1.0f, fy)),
              Lerp(u, Gradient(P(P(a + 1)), fx, fy - 1.0f), Gradient(P(P(b + 1)), fx - 1.0f, fy - 1.0f)));
}

}  // namespace orrery
