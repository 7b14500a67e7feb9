// The listening side of a system: its four 3D listeners and the settings
// every channel's distance and doppler calculation reads.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

inline constexpr int32_t kListenerCount = 4;

struct ListenerVector {
  float x, y, z;
};

inline bool operator==(const ListenerVector& a, const ListenerVector& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// One listener. It starts at the origin, at rest, facing +z with +y up, so
// that its basis is whole before anyone sets it. The moved and turned flags
// report changes since the system's previous update.
struct AudioListener {
  ListenerVector position{0.0f, 0.0f, 0.0f};
  // The second copy of the position, the one the channel side reads; equal to
  // position after every set.
  ListenerVector lastPosition{0.0f, 0.0f, 0.0f};
  ListenerVector velocity{0.0f, 0.0f, 0.0f};
  ListenerVector previousVelocity{0.0f, 0.0f, 0.0f};
  ListenerVector up{0.0f, 1.0f, 0.0f};
  ListenerVector previousUp{0.0f, 1.0f, 0.0f};
  ListenerVector forward{0.0f, 0.0f, 1.0f};
  ListenerVector previousForward{0.0f, 0.0f, 1.0f};
  ListenerVector right{1.0f, 0.0f, 0.0f};
  bool moved = false;
  bool turned = false;
};

// The record of a listener as the system builds it.
using ListenerRecord = AudioListener;

struct Audio3DSettings {
  int32_t listenerCount = 1;
  float distanceFactor = 1.0f;
  float rolloffScale = 1.0f;
  float dopplerScale = 1.0f;
  void* rolloffCallback = nullptr;
};

// Sets the given vectors of a listener (each may be null; each non-null one
// is three floats): a new position sets moved, and so does a velocity that
// differs from the one it replaces; a forward or up that differs from the one
// it replaces sets turned, the replaced value kept as the previous one. The
// right vector is then up x forward, with the z of both negated first when
// negateZ is set (the stored vectors keep their values). 37 when any given
// component is not finite, before anything changes.
AudioResult ApplyListenerAttributes(AudioListener* listener, const float* position, const float* velocity,
                                    const float* forward, const float* up, bool negateZ);

}  // namespace orrery
