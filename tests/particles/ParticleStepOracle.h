// An independent writing-out of the particle step's rules for effects of
// constant values, for the tests that compare an effect with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/math/Vector3.h"
#include "particles/ParticleRandom.h"

namespace orrery::particle_test {

// One particle of the oracle.
struct OracleParticle {
  Vector3 position;
  Vector3 velocity;
  float lifetime;
  float startLifetime;
  float size;
  uint32_t seed;
};

// The step's rules for an effect of constant rate, speed, lifetime and size
// along the forward axis under gravity, in world or local space, emitted by
// an emitter whose world position each frame is given, frames of dt below
// the maximum sub-step (one sub-step each), looping or ending with its cycle.
class Oracle {
 public:
  Oracle(uint32_t seed, float rate, float speed, float lifetime, float size, const Vector3& gravity, bool localSpace,
         float cycle, bool loop)
      : random_(seed), rate_(rate), speed_(speed), lifetime_(lifetime), size_(size), gravity_(gravity),
        localSpace_(localSpace), cycle_(cycle), loop_(loop) {}

  void Frame(const Vector3& previousEmitter, const Vector3& emitter, float dt) {
    const Vector3 emitterVelocity = localSpace_ ? Vector3::Zero() : (emitter - previousEmitter) / dt;
    const Vector3 spawnAt = localSpace_ ? Vector3::Zero() : emitter;
    const float step = dt;
    const float before = time_;
    time_ += step;
    if (loop_ && time_ > cycle_) {
      time_ -= cycle_;
      ++loops_;
    }
    if (!loop_) time_ = std::min(time_, cycle_);
    // A cycle that ends halts the emission after this step's count.
    const bool ends = !loop_ && cycle_ <= time_;
    // Gravity into every particle's velocity, then ageing, killing and
    // moving.
    const Vector3 kick = gravity_ * step;
    for (OracleParticle& p : particles_)
      if (Magnitude(kick) >= 1e-9f) p.velocity += kick;
    std::vector<OracleParticle> survivors;
    for (OracleParticle p : particles_) {
      p.lifetime -= step;
      if (p.lifetime < 0.0f) continue;
      survivors.push_back(p);
    }
    particles_ = survivors;
    for (OracleParticle& p : particles_) p.position += step * p.velocity;
    if (halted_) return;
    halted_ = ends;
    // The rate share of the step (both ends of a wrapped one) and the carry.
    float a = before;
    float b = time_;
    float extra = 0.0f;
    if (a > b) {
      extra = rate_ * b;
      b = cycle_;
    }
    const float share = (b - a) * rate_ + extra;
    spacing_ = share < 1e-4f ? 1.0f : 1.0f / share;
    const float acc = share + fraction_;
    uint32_t n = static_cast<uint32_t>(acc);
    fraction_ = acc - static_cast<float>(n);
    // At the end of the cycle a carry short of a whole particle by float
    // rounding is the cycle's last particle.
    if (ends && fraction_ >= 1.0f - 1e-4f) {
      ++n;
      fraction_ = 0.0f;
    }
    for (uint32_t k = 0; k < n; ++k) {
      OracleParticle p;
      const uint32_t word = random_.Next();
      (void)word;  // its r and colour byte choose nothing for constant values
      p.size = size_;
      p.lifetime = lifetime_;
      p.startLifetime = lifetime_;
      p.position = spawnAt;
      p.seed = random_.Next();
      p.velocity = Vector3(0.0f, 0.0f, 1.0f) * speed_;
      const float frac = std::clamp((fraction_ + static_cast<float>(k)) * spacing_, 0.0f, 1.0f);
      const float lived = step * frac;
      const Vector3 partial = gravity_ * lived;
      if (Magnitude(partial) >= 1e-9f) p.velocity += partial;
      p.position -= emitterVelocity * (step * frac);
      p.lifetime -= lived;
      if (p.lifetime < 0.0f) continue;
      p.position += lived * p.velocity;
      particles_.push_back(p);
    }
  }

  std::vector<OracleParticle> SortedBySeed() const {
    std::vector<OracleParticle> sorted = particles_;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.seed < b.seed; });
    return sorted;
  }
  float Time() const { return time_; }
  bool Halted() const { return halted_; }
  size_t Count() const { return particles_.size(); }

 private:
  XorShiftRandom random_;
  float rate_;
  float speed_;
  float lifetime_;
  float size_;
  Vector3 gravity_;
  bool localSpace_;
  float cycle_;
  bool loop_;
  bool halted_ = false;
  int loops_ = 0;
  float time_ = 0.0f;
  float spacing_ = 0.0f;
  float fraction_ = 0.0f;
  std::vector<OracleParticle> particles_;
};

}  // namespace orrery::particle_test
