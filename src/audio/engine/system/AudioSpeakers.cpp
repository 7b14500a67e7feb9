/*
 * Stores where the speakers stand and turns those places into a circular order with panning data
 * for neighbouring pairs. A mode's places go through Store, which checks the coordinates and keeps
 * the pseudo-angle in step with them. Reorder then sorts the speakers in use by that angle,
 * derives unit directions, and marks the pairs that enclose a usable sector. Storing a place does
 * not touch the order, directions or pair data, so Reorder has to follow a change of place before
 * those are read.
 */
#include "audio/engine/system/AudioSpeakers.h"

#include <cmath>

namespace orrery {
namespace {

// Serves both coordinates: as x it means left, as z it means behind.
constexpr float L = kSpeakerNear;

// Works on the listening plane only, so y is always 0; a zero vector stays zero instead of being
// divided by its length.
void Normalise(float x, float z, float out[3]) {
  const float length = std::sqrt(x * x + z * z);
  if (length > 0.0f) {
    out[0] = x / length;
    out[2] = z / length;
  } else {
    out[0] = 0.0f;
    out[2] = 0.0f;
  }
  out[1] = 0.0f;
}

// How far b lies clockwise of a, in [0, one turn).
float ForwardGap(float a, float b) {
  // Crossing the start of the turn makes the difference negative: from 7 (back left) to 1 (front
  // left) it is -6, and adding 8 gives the real gap of 2.
  float gap = b - a;
  if (gap < 0.0f) gap += kPseudoAngleTurn;
  return gap;
}

}  // namespace

// Divides by the larger coordinate, so the length of (x, z) does not matter. Straight right (1, 0)
// gives 4 - 0 = 4, straight behind (0, -1) gives 8 - 2 = 6, and straight left (-1, 0) gives 12 - 4
// = 8.
float SpeakerPseudoAngle(float x, float z) {
  if (x == 0.0f && z == 0.0f) return 0.0f;
  const float ax = std::fabs(x), az = std::fabs(z);
  // Diagonals belong to the front and back quarters. Front left (-1, 1) thus gets 1; the left
  // quarter's formula would give 9, putting it last in the order instead of first.
  if (az >= ax) {
    // az > 0 here: both zero was handled above.
    const float front = x / az + kPseudoAngleFrontOffset;
    return z < 0.0f ? kPseudoAngleBackBase - front : front;
  }
  const float right = kPseudoAngleRightBase - z / ax;
  return x < 0.0f ? kPseudoAngleLeftBase - right : right;
}

AudioSpeakerLayout::AudioSpeakerLayout() {
  const float start[kSpeakerRecordCount][2] = {{L, 1.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 0.0f},
                                               {L, L},    {1.0f, L},    {L, 0.0f},    {1.0f, 0.0f}};
  for (int32_t s = 0; s < kSpeakerRecordCount; ++s) {
    speakers_[s].index = s;
    Store(s, start[s][0], start[s][1], true);
  }
}

AudioResult AudioSpeakerLayout::Store(int32_t speaker, float x, float z, bool active) {
  if (speaker < 0 || speaker >= kSpeakerRecordCount) return kAudioInvalidArgument;
  // A speaker at no real place would order every other one arbitrarily.
  if (!std::isfinite(x) || !std::isfinite(z)) return kAudioInvalidArgument;
  AudioSpeaker& s = speakers_[speaker];
  s.x = x;
  s.y = 0.0f;
  s.z = z;
  s.active = active;
  s.pseudoAngle = SpeakerPseudoAngle(x, z);
  return kAudioOk;
}

// Only the speakers a mode uses are stored; the others keep their old place and active flag, and
// Reorder leaves them out through its candidate range and skips.
bool AudioSpeakerLayout::PlaceForMode(int32_t mode, int32_t* outputChannels) {
  switch (mode) {
    case kSpeakerLayoutRaw:
      return true;
    case kSpeakerLayoutSingle:
      *outputChannels = 1;
      return true;
    case kSpeakerLayoutStereo:
      *outputChannels = 2;
      Store(0, L, 0.0f, true);
      Store(1, 1.0f, 0.0f, true);
      return true;
    case kSpeakerLayoutQuad:
      *outputChannels = 4;
      Store(0, L, 1.0f, true);
      Store(1, 1.0f, 1.0f, true);
      Store(4, L, L, true);
      Store(5, 1.0f, L, true);
      return true;
    case kSpeakerLayoutFive:
    case kSpeakerLayoutSix:
      *outputChannels = mode == kSpeakerLayoutFive ? 5 : 6;
      Store(0, L, 1.0f, true);
      Store(1, 1.0f, 1.0f, true);
      Store(2, 0.0f, 1.0f, true);
      Store(4, L, L, true);
      Store(5, 1.0f, L, true);
      return true;
    case kSpeakerLayoutEight:
      *outputChannels = 8;
      Store(0, -kEightFrontX, kEightFrontZ, true);
      Store(1, kEightFrontX, kEightFrontZ, true);
      Store(4, -kEightRearX, kEightRearZ, true);
      Store(5, kEightRearX, kEightRearZ, true);
      Store(2, 0.0f, 1.0f, true);
      Store(6, L, 0.0f, true);
      Store(7, 1.0f, 0.0f, true);
      return true;
    default:
      return false;
  }
}

void AudioSpeakerLayout::Reorder(int32_t mode, int32_t outputChannels) {
  if (mode == kSpeakerLayoutRaw) return;
  // The speakers of the four- and five-speaker layouts are not the first
  // ones: their surround pair stands at 4 and 5 whatever the channel count.
  int32_t candidates = mode == kSpeakerLayoutQuad || mode == kSpeakerLayoutFive ? 6 : outputChannels;
  if (candidates < 0) candidates = 0;
  if (candidates > kSpeakerRecordCount) candidates = kSpeakerRecordCount;

  for (AudioSpeaker& s : speakers_) {
    s.pairFlag = false;
    s.pairSign = 0.0f;
  }
  bool picked[kSpeakerRecordCount] = {};
  orderCount_ = 0;
  for (int32_t pick = 0; pick < candidates; ++pick) {
    int32_t best = -1;
    for (int32_t s = 0; s < candidates; ++s) {
      // Four-speaker mode scans indices 0 to 5 to reach the surround pair, so the centre, which
      // may still be active, has to be skipped by hand.
      if (s == kLowFrequencySpeaker || (mode == kSpeakerLayoutQuad && s == 2)) continue;
      if (!speakers_[s].active || picked[s]) continue;
      // The strict comparison lets the lower index win when two angles are equal. The four-speaker
      // layout has angles 1, 3, 7 and 5 for speakers 0, 1, 4 and 5, which gives the order 0, 1, 5,
      // 4.
      if (best < 0 || speakers_[s].pseudoAngle < speakers_[best].pseudoAngle) best = s;
    }
    if (best < 0) break;
    picked[best] = true;
    order_[orderCount_++] = best;
  }
  for (int32_t k = orderCount_; k < kSpeakerRecordCount; ++k) order_[k] = -1;

  for (int32_t k = 0; k < orderCount_; ++k) {
    AudioSpeaker& s = speakers_[order_[k]];
    Normalise(s.x, s.z, s.direction);
    s.pseudoAngle = SpeakerPseudoAngle(s.direction[0], s.direction[2]);
  }
  if (orderCount_ == 0) return;

  // Speakers all on one side of the listener: the widest pair is turned to
  // face apart, so that panning has both sides to go to.
  for (int32_t k = 0; k < orderCount_; ++k) {
    AudioSpeaker& first = speakers_[order_[k]];
    AudioSpeaker& second = speakers_[order_[(k + 1) % orderCount_]];
    // With only front left (1) and front right (3) in use, the gap from right back round to left
    // is 1 - 3 + 8 = 6. Their difference points along x, so they are turned to straight right (4)
    // and straight left (8).
    if (ForwardGap(first.pseudoAngle, second.pseudoAngle) <= kSpeakerSpreadGap) continue;
    float apart[3];
    Normalise(first.direction[0] - second.direction[0], first.direction[2] - second.direction[2], apart);
    for (int32_t i = 0; i < 3; ++i) {
      first.direction[i] = apart[i];
      second.direction[i] = -apart[i];
    }
    // Negating the zero y gave -0, so it is set back to plain zero.
    second.direction[1] = 0.0f;
    first.pseudoAngle = SpeakerPseudoAngle(first.direction[0], first.direction[2]);
    second.pseudoAngle = SpeakerPseudoAngle(second.direction[0], second.direction[2]);
    break;
  }

  for (int32_t k = 0; k < orderCount_; ++k) {
    AudioSpeaker& first = speakers_[order_[k]];
    const AudioSpeaker& second = speakers_[order_[(k + 1) % orderCount_]];
    // A lone speaker is its own neighbour and stops here without a pair.
    if (first.pseudoAngle == second.pseudoAngle) continue;
    const float gap = ForwardGap(first.pseudoAngle, second.pseudoAngle);
    // Opposite directions lie on one line and span no sector; the stereo pair at 4 and 8 ends here
    // with its flag clear.
    if (std::fabs(gap - kSpeakerSpreadGap) <= kSpeakerOppositeTolerance) continue;
    first.pairFlag = true;
    const float cross = first.direction[0] * second.direction[2] - first.direction[2] * second.direction[0];
    // Front left to front right gives a cross of -0.5 - 0.5 = -1, hence a sign of -1.
    first.pairSign = cross > 0.0f ? 1.0f : kSpeakerPairSignOther;
  }
}

int32_t AudioSpeakerLayout::OrderAt(int32_t place) const {
  if (place < 0 || place >= orderCount_) return -1;
  return order_[place];
}

}  // namespace orrery
