#include "physics/ClothAcceleration.h"

namespace orrery {

void ClothNoise::Seed(uint32_t seed) {
  // Spread the seed over the four words; the state must never be all zero.
  x_ = seed;
  y_ = x_ * 1812433253u + 1u;
  z_ = y_ * 1812433253u + 2u;
  w_ = z_ * 1812433253u + 3u;
  if ((x_ | y_ | z_ | w_) == 0) w_ = 1u;
}

uint32_t ClothNoise::Next() {
  const uint32_t t = x_ ^ (x_ << 11);
  x_ = y_;
  y_ = z_;
  z_ = w_;
  w_ = w_ ^ (w_ >> 19) ^ (t ^ (t >> 8));
  return w_;
}

float ClothNoise::NextUnit() {
  constexpr uint32_t kLowBits = (1u << 23) - 1u;
  return static_cast<float>(Next() & kLowBits) * (1.0f / static_cast<float>(kLowBits));
}

Vector3 ClothNoise::InBox(const Vector3& halfRange) {
  // A zero axis still takes its number, so the sequence never depends on
  // the range (and -0 + 0 x u could only give 0 anyway).
  const auto draw = [this](float half) { return half == 0.0f ? (NextUnit(), 0.0f) : -half + 2.0f * half * NextUnit(); };
  const float z = draw(halfRange.z);
  const float y = draw(halfRange.y);
  const float x = draw(halfRange.x);
  return Vector3(x, y, z);
}

ClothNoise& SharedClothNoise() {
  static ClothNoise noise;
  return noise;
}

Vector3 ClothStepAcceleration(const Vector3& external, const Vector3& halfRange) {
  return external + SharedClothNoise().InBox(halfRange);
}

}  // namespace orrery
