// The system's eight speaker records: where each speaker stands on the
// listening plane (x to the right, z to the front), which of them are in use,
// and the list of used speakers in order around the listener, with the data
// speaker-position-aware panning needs for each neighbouring pair.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

// Speaker modes.
inline constexpr int32_t kSpeakerLayoutRaw = 0;
inline constexpr int32_t kSpeakerLayoutSingle = 1;
inline constexpr int32_t kSpeakerLayoutStereo = 2;
inline constexpr int32_t kSpeakerLayoutQuad = 3;
inline constexpr int32_t kSpeakerLayoutFive = 4;
inline constexpr int32_t kSpeakerLayoutSix = 5;
inline constexpr int32_t kSpeakerLayoutEight = 6;

inline constexpr int32_t kSpeakerRecordCount = 8;
// The low-frequency speaker has no direction and never joins the order.
inline constexpr int32_t kLowFrequencySpeaker = 3;

// The coordinate of a speaker on the left (x) or behind (z).
inline constexpr float kSpeakerNear = -1.0f;
// Front and rear pairs of the eight-speaker layout: 30 degrees either side of
// the front and 150 degrees either side (the sides hold the back pair).
inline constexpr float kEightFrontX = 0.5f;
inline constexpr float kEightFrontZ = 0.8660254f;
inline constexpr float kEightRearX = 0.5f;
inline constexpr float kEightRearZ = -0.8660254f;

// The pseudo-angle runs from 1 (front left, 45 degrees left of the front)
// clockwise seen from above through 3 (front right), 5 (back right), 7 (back
// left) to just below 9; the origin has 0. A full turn is 8.
inline constexpr float kPseudoAngleFrontOffset = 2.0f;  // front quarter: x / |z| + this
inline constexpr float kPseudoAngleBackBase = 8.0f;     // back quarter: this - (front value)
inline constexpr float kPseudoAngleRightBase = 4.0f;    // right quarter: this - z / |x|
inline constexpr float kPseudoAngleLeftBase = 12.0f;    // left quarter: this - (right value)
inline constexpr float kPseudoAngleTurn = 8.0f;
// Neighbours further apart than half a turn are spread apart, and a pair
// counts as opposite when its gap is within the tolerance of half a turn.
inline constexpr float kSpeakerSpreadGap = 4.0f;
inline constexpr float kSpeakerOppositeTolerance = 0.01f;
// The sign of a pair whose second speaker is not clockwise of the first.
inline constexpr float kSpeakerPairSignOther = -1.0f;

struct AudioSpeaker {
  int32_t index = 0;
  float x = 0.0f;
  float y = 0.0f;  // speakers stand on the listening plane
  float z = 0.0f;
  bool active = false;
  float pseudoAngle = 0.0f;
  float direction[3] = {0.0f, 0.0f, 0.0f};  // (x, 0, z) as a unit vector
  bool pairFlag = false;
  float pairSign = 0.0f;
};

// The pseudo-angle of the direction (x, z): rises steadily once around the
// listener, cheaper than an arc tangent and ordered the same way.
float SpeakerPseudoAngle(float x, float z);

class AudioSpeakerLayout {
 public:
  // Speakers 0..7 at front left, front right, centre, the origin, surround
  // left, surround right, side left and side right, all active.
  AudioSpeakerLayout();

  // Places the speakers of a mode (1..6) and sets *outputChannels to the
  // mode's channel count; mode 0 changes nothing. False for any other mode,
  // having changed nothing.
  bool PlaceForMode(int32_t mode, int32_t* outputChannels);
  // Stores a speaker; 37 for an index outside 0..7 or a coordinate that is
  // not finite, having changed nothing.
  AudioResult Store(int32_t speaker, float x, float z, bool active);
  // Rebuilds the order list and the pair data for a mode and its output
  // channel count; mode 0 leaves them as they are.
  void Reorder(int32_t mode, int32_t outputChannels);

  const AudioSpeaker& Speaker(int32_t index) const { return speakers_[index & 7]; }
  int32_t OrderCount() const { return orderCount_; }
  // The speaker index at a place of the order list, -1 past its end.
  int32_t OrderAt(int32_t place) const;

 private:
  AudioSpeaker speakers_[kSpeakerRecordCount];
  int32_t order_[kSpeakerRecordCount] = {};
  int32_t orderCount_ = 0;
};

}  // namespace orrery
