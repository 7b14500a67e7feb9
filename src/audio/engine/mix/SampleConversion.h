// Conversion of a run of samples between the PCM formats and 32-bit float.
// Full-scale integers map into [-1, 1]; float input outside [-1, 1] is
// clipped and NaN becomes silence; integer output rounds to nearest, so a
// 16-bit value survives a trip through float unchanged.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

// Converts count samples (frames x channels for interleaved data) from the
// source format into the destination format, scaled by gain. The two count
// words are reserved: callers pass 1 and 1 (anything else gives 37). 25 when
// either format is not a PCM format (1-5); 37 for null buffers with a count.
// Source and destination may be the same buffer when the destination format
// is no wider than the source.
AudioResult ConvertSamples(void* destination, const void* source, int32_t destinationFormat, int32_t sourceFormat,
                           uint32_t count, int32_t countWordA, int32_t countWordB, float gain);

}  // namespace orrery
