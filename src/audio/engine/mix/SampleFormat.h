// The engine's sample formats and their size arithmetic. Every unit that
// sizes a buffer, converts a position or reads a device buffer uses these.
// Data is channel-interleaved; block formats hold whole blocks per channel.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

enum AudioSampleFormat : int32_t {
  kSampleFormatNone = 0,
  kSampleFormatPcm8 = 1,   // signed
  kSampleFormatPcm16 = 2,
  kSampleFormatPcm24 = 3,
  kSampleFormatPcm32 = 4,  // signed integer
  kSampleFormatFloat = 5,  // the mixing format
  kSampleFormatAdpcm4 = 6,         // 8-byte frames of 14 samples
  kSampleFormatImaAdpcm = 7,       // 36-byte blocks of 64 samples
  kSampleFormatAdpcm = 8,          // 16-byte frames of 28 samples
  kSampleFormatAdpcmSecond = 9,    // 16-byte frames of 28 samples
  kSampleFormatCompressedA = 10,   // byte counts stand for sample counts
  kSampleFormatCompressedB = 11,
  kSampleFormatCompressedC = 12,
};
inline constexpr int32_t kSampleFormatCount = 13;

bool IsSampleFormat(int32_t format);
bool IsPcmSampleFormat(int32_t format);
// Bits per sample of the PCM formats; 0 otherwise.
uint32_t SampleFormatBits(int32_t format);

// Size arithmetic: products in 64 bits, quotients truncated; 0 for a code
// that is not a format (callers that must size data answer 25 then).
uint64_t BytesForSamples(int32_t format, uint64_t samples, uint32_t channels);
uint64_t SamplesForBytes(int32_t format, uint64_t bytes, uint32_t channels);
// The smallest whole unit of data: a frame for PCM, a block otherwise.
uint32_t BlockBytes(int32_t format, uint32_t channels);
// The guard area kept before and after a software sample's data.
uint32_t GuardBytes(int32_t format, uint32_t channels);

// Checked forms for callers that must size data: 25 for a code that is not a
// format, 37 for a null out.
AudioResult SizeBytesForSamples(int32_t format, uint64_t samples, uint32_t channels, uint64_t* bytes);
AudioResult SizeSamplesForBytes(int32_t format, uint64_t bytes, uint32_t channels, uint64_t* samples);

// Time units: milliseconds to samples and back, through float, truncated. A
// count is taken as unsigned 32-bit.
uint32_t MillisecondsToSamples(uint32_t milliseconds, float frequency);
uint32_t SamplesToMilliseconds(uint32_t samples, float frequency);

}  // namespace orrery
