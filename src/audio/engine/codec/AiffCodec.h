// The AIFF codec: uncompressed AIFF and AIFF-C whose compression type is
// none (big-endian samples, turned little-endian while reading) or the
// byte-swapped type (already little-endian). 8-bit samples are signed in
// both forms; 16-, 24- and 32-bit big-endian samples are all reversed.
#pragma once

#include <cstdint>

#include "audio/engine/codec/AudioCodec.h"

namespace orrery {

inline constexpr uint32_t kAiffPriority = 1000;
inline constexpr double kAiffMinRate = 1.0;
inline constexpr double kAiffMaxRate = 1000000.0;
inline constexpr uint32_t kAiffMaxChannels = 32;

const AudioCodecDescription* GetAiffCodecDescription();

// The 80-bit extended float of the common chunk as a double (0 for zero,
// infinities and not-a-number).
double AiffExtendedToDouble(const uint8_t bytes[10]);

}  // namespace orrery
