// The random part of a cloth's acceleration: every fixed step a cloth adds
// to its external acceleration a vector drawn uniformly from the box
// [-h.x, h.x] x [-h.y, h.y] x [-h.z, h.z] of its random half range h. All
// cloths draw from one shared xorshift-128 generator (so a level plays the
// same way each time it starts from the same seed); a draw takes three
// numbers, for z, y and x in that order, each the generator's 23 low bits
// scaled to [0, 1].
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"

namespace orrery {

class ClothNoise {
 public:
  explicit ClothNoise(uint32_t seed = kDefaultSeed) { Seed(seed); }
  void Seed(uint32_t seed);
  uint32_t Next();
  // The 23 low bits of the next number, scaled to [0, 1].
  float NextUnit();
  // A point of the box of half range `halfRange` (z drawn first, then y,
  // then x). A zero half range gives exactly 0 on that axis.
  Vector3 InBox(const Vector3& halfRange);

  static constexpr uint32_t kDefaultSeed = 0x2545F491u;

 private:
  uint32_t x_ = 0, y_ = 0, z_ = 0, w_ = 0;
};

// The generator every cloth shares.
ClothNoise& SharedClothNoise();

// `external` plus a draw of the shared generator in the box `halfRange`.
Vector3 ClothStepAcceleration(const Vector3& external, const Vector3& halfRange);

}  // namespace orrery
