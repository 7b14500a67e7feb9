// The gain matrix that routes every channel of a source into every speaker
// of a speaker mode, from eight per-speaker levels. A pure function.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

// The eight levels, in this order.
enum SpeakerLevel : int32_t {
  kLevelFrontLeft = 0,
  kLevelFrontRight,
  kLevelCentre,
  kLevelLowFrequency,
  kLevelSurroundLeft,
  kLevelSurroundRight,
  kLevelBackLeft,
  kLevelBackRight,
  kSpeakerLevelCount
};

// How a source's channels are ordered.
enum SourceLayout : int32_t {
  kSourceLayoutStandard = 0,
  kSourceLayoutCentreOnly = 1,
  kSourceLayoutAlternatingPairs = 2,
  // Six channels as front left, centre, front right, surround left,
  // surround right, low frequency.
  kSourceLayoutCentreSecond = 3,
};

// The fold factors.
inline constexpr float kFoldGeneral = 0.70710678f;     // centre/surround/back into fewer speakers
inline constexpr float kFoldLowAndSurround = 0.5f;      // low frequency and surround folded further
inline constexpr float kFoldCentreOnly = 0.70710678f;   // a centre-only source without a centre speaker
inline constexpr float kFoldBackIntoTwo = 0.5f;         // back channels into two speakers

// Speakers a mode has (0 for mode 0 and any mode without speakers).
int32_t SpeakerCountOfMode(int32_t speakerMode);

// Writes speakers x sourceChannels gains (speaker-major: gain from source
// channel j to speaker s at s x sourceChannels + j) and sets *producedRows to
// sourceChannels; when the mode or source count has no matrix, nothing is
// written and *producedRows is 0. matrixCapacity is the number of floats the
// caller's matrix holds: a matrix that would not fit gives 37 and writes
// nothing, as do null pointers. Otherwise the result is 0.
AudioResult BuildSpeakerMatrix(const float* levels, int32_t speakerMode, int32_t sourceChannels,
                               int32_t layout, float* matrix, int32_t matrixCapacity,
                               int32_t* producedRows);

}  // namespace orrery
