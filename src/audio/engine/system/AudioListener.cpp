#include "audio/engine/system/AudioListener.h"

#include <cmath>

namespace orrery {
namespace {

bool IsFinite(const float* v) {
  return v == nullptr || (std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]));
}

ListenerVector Read(const float* v) { return ListenerVector{v[0], v[1], v[2]}; }

// Replaces current with value, keeping the replaced one as previous; true
// when the value changed.
bool Replace(ListenerVector* current, ListenerVector* previous, const float* value) {
  const ListenerVector next = Read(value);
  const bool changed = !(next == *current);
  *previous = *current;
  *current = next;
  return changed;
}

}  // namespace

AudioResult ApplyListenerAttributes(AudioListener* listener, const float* position, const float* velocity,
                                    const float* forward, const float* up, bool negateZ) {
  if (listener == nullptr) return kAudioInvalidArgument;
  // A NaN or infinite vector would poison every channel's distance, doppler
  // and direction from here on.
  if (!IsFinite(position) || !IsFinite(velocity) || !IsFinite(forward) || !IsFinite(up))
    return kAudioInvalidArgument;
  AudioListener& l = *listener;
  if (position != nullptr) {
    const ListenerVector next = Read(position);
    if (!(next == l.position)) l.moved = true;
    l.position = next;
    l.lastPosition = next;
  }
  if (velocity != nullptr && Replace(&l.velocity, &l.previousVelocity, velocity)) l.moved = true;
  if (forward != nullptr && Replace(&l.forward, &l.previousForward, forward)) l.turned = true;
  if (up != nullptr && Replace(&l.up, &l.previousUp, up)) l.turned = true;

  ListenerVector u = l.up, f = l.forward;
  if (negateZ) {
    u.z = -u.z;
    f.z = -f.z;
  }
  l.right = ListenerVector{u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
  return kAudioOk;
}

}  // namespace orrery
