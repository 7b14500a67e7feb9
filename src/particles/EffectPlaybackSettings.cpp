/*
 * Repairs loaded playback settings: values that are not finite get defaults and are named in the
 * caller's list, then the three floats are brought into range silently.
 */
#include "particles/EffectPlaybackSettings.h"

#include <algorithm>
#include <cmath>

namespace orrery {

namespace {

void AppendName(std::string* list, const char* name) {
  if (list == nullptr) return;
  if (!list->empty()) *list += ", ";
  *list += name;
}

void RepairNonFinite(float& value, float fallback, const char* name, std::string* repaired) {
  if (std::isfinite(value)) return;
  value = fallback;
  AppendName(repaired, name);
}

}  // namespace

void EffectPlaybackSettings::Validate(std::string* repaired) {
  RepairNonFinite(cycleLength, kDefaultCycleLength, kCycleLengthField, repaired);
  // Infinity is caught here as well as NaN, so an infinite delay becomes 0, not the 1e9 the clamp
  // below would give.
  RepairNonFinite(startDelay, 0.0f, kStartDelayField, repaired);
  RepairNonFinite(playbackSpeed, 1.0f, kPlaybackSpeedField, repaired);
  if (static_cast<double>(cycleLength) < static_cast<double>(kMinimumCycleLength)) cycleLength = kShortCycleReplacement;
  startDelay = std::clamp(startDelay, 0.0f, kMaxStartDelay);
  playbackSpeed = std::clamp(playbackSpeed, 0.0f, kMaxPlaybackSpeed);
}

}  // namespace orrery
