// EffectPlaybackSettings: how a particle effect's emission cycle plays:
// cycle length, start delay, speed, random seed and four switches.
//
// Stored form: 20 bytes, in this order: cycle length, start delay, speed
// (floats), seed (int32), then the four switches one byte each with no
// padding between them.
#pragma once

#include <cstdint>
#include <string>

#include "particles/ParticleNames.h"

namespace orrery {

// The cycle length of a new effect.
inline constexpr float kDefaultCycleLength = 5.0f;
// A stored cycle length below the minimum (compared in double precision)
// loads as the replacement.
inline constexpr float kMinimumCycleLength = 0.05f;
inline constexpr float kShortCycleReplacement = 0.05f;

// The fastest playback and the longest start delay an effect takes (from
// its file or a script): seconds of simulation times the speed stay far
// inside float range.
inline constexpr float kMaxPlaybackSpeed = 1000.0f;
inline constexpr float kMaxStartDelay = 1e9f;

struct EffectPlaybackSettings {
  static constexpr const char* kStoredTypeName = kPlaybackSettingsTypeName;

  float cycleLength = kDefaultCycleLength;
  float startDelay = 0.0f;
  float playbackSpeed = 1.0f;
  int32_t randomSeed = 0;
  bool loop = true;
  bool prewarm = false;
  bool playWhenActivated = true;
  bool localSpace = true;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(cycleLength, kCycleLengthField);
    transfer.Transfer(startDelay, kStartDelayField);
    transfer.Transfer(playbackSpeed, kPlaybackSpeedField);
    transfer.Transfer(randomSeed, kRandomSeedField);
    transfer.Transfer(loop, kLoopField);
    transfer.Transfer(prewarm, kPrewarmField);
    transfer.Transfer(playWhenActivated, kPlayWhenActivatedField);
    transfer.Transfer(localSpace, kLocalSpaceField);
  }

  // The post-load check: a value that is not finite becomes its default
  // (NaN passes every comparison below and would later stall or spin the
  // cycle clock); then a cycle length below the minimum becomes the
  // replacement, and the delay and the speed are made non-negative. The
  // stored names of the fields whose value was not finite are appended to
  // `repaired` (comma-separated); the range repairs are normal and not
  // listed.
  void Validate(std::string* repaired = nullptr);
};

}  // namespace orrery
