// A set of the 32 layers, one bit per layer.
#pragma once

#include <cstdint>

namespace orrery {

inline constexpr int kLayerCount = 32;

struct LayerMask {
  uint32_t bits = 0;

  constexpr LayerMask() = default;
  constexpr explicit LayerMask(uint32_t maskBits) : bits(maskBits) {}

  static constexpr LayerMask All() { return LayerMask(0xFFFFFFFFu); }

  // Layers outside 0..31 are never contained and never added.
  constexpr bool Contains(int layer) const {
    return layer >= 0 && layer < kLayerCount && (bits & (1u << layer)) != 0;
  }
  constexpr void Add(int layer) {
    if (layer >= 0 && layer < kLayerCount) {
      bits |= 1u << layer;
    }
  }
  constexpr void Remove(int layer) {
    if (layer >= 0 && layer < kLayerCount) {
      bits &= ~(1u << layer);
    }
  }
  friend constexpr bool operator==(const LayerMask& a, const LayerMask& b) { return a.bits == b.bits; }
};

}  // namespace orrery
