// Sounds the content tool makes itself for a clip's "audioSynth" member: a
// short bounce (a falling knock that dies away within a fifth of a second)
// and a quiet ambience (soft, low noise whose ends meet, for a loop), as a
// 16-bit mono WAV block. Deterministic: the same description gives the same
// bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery {

inline constexpr double kSynthMaxSeconds = 30.0;
inline constexpr int32_t kSynthMinRate = 8000;
inline constexpr int32_t kSynthMaxRate = 96000;

// False (with the reason) for an unknown kind, a length outside
// (0, kSynthMaxSeconds] or a rate outside the bounds.
bool SynthesizeSound(const std::string& kind, double seconds, int32_t rate, std::vector<uint8_t>& wave,
                     std::string& error);

}  // namespace orrery
