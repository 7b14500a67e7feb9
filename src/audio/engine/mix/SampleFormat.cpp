/*
 * Computes sizes, positions and times from the format code alone, with no state. PCM formats go
 * through SampleFormatBits, block formats through fixed block sizes, and the three compressed
 * formats treat bytes and samples as the same number. The block sizes recur in several switches,
 * so a changed or added format has to be carried through all of them.
 */
#include "audio/engine/mix/SampleFormat.h"

namespace orrery {

bool IsSampleFormat(int32_t format) { return format >= 0 && format < kSampleFormatCount; }

bool IsPcmSampleFormat(int32_t format) { return format >= kSampleFormatPcm8 && format <= kSampleFormatFloat; }

uint32_t SampleFormatBits(int32_t format) {
  switch (format) {
    case kSampleFormatPcm8: return 8;
    case kSampleFormatPcm16: return 16;
    case kSampleFormatPcm24: return 24;
    case kSampleFormatPcm32:
    case kSampleFormatFloat: return 32;
    default: return 0;
  }
}

// Block formats round up to whole blocks before multiplying: 15 samples of kSampleFormatAdpcm4
// take 28 / 14 = 2 frames, 16 bytes for each channel. The compressed formats ignore channels.
uint64_t BytesForSamples(int32_t format, uint64_t samples, uint32_t channels) {
  if (IsPcmSampleFormat(format)) return samples * SampleFormatBits(format) / 8 * channels;
  switch (format) {
    case kSampleFormatAdpcm4: return (samples + 13) / 14 * 8 * channels;
    case kSampleFormatImaAdpcm: return ((samples + 63) >> 6) * 36 * channels;
    case kSampleFormatAdpcm:
    case kSampleFormatAdpcmSecond: return (samples + 27) / 28 * 16 * channels;
    case kSampleFormatCompressedA:
    case kSampleFormatCompressedB:
    case kSampleFormatCompressedC: return samples;
    default: return 0;
  }
}

// Multiplies before dividing, so a partial block still counts: 12 mono bytes of
// kSampleFormatAdpcm4 give 168 / 8 = 21 samples. Zero channels is answered first because channels
// is a divisor below.
uint64_t SamplesForBytes(int32_t format, uint64_t bytes, uint32_t channels) {
  if (channels == 0) return 0;
  if (IsPcmSampleFormat(format)) return bytes * 8 / SampleFormatBits(format) / channels;
  switch (format) {
    case kSampleFormatAdpcm4: return bytes * 14 / 8 / channels;
    case kSampleFormatImaAdpcm: return bytes * 64 / 36 / channels;
    case kSampleFormatAdpcm:
    case kSampleFormatAdpcmSecond: return bytes * 28 / 16 / channels;
    case kSampleFormatCompressedA:
    case kSampleFormatCompressedB:
    case kSampleFormatCompressedC: return bytes;
    default: return 0;
  }
}

uint32_t BlockBytes(int32_t format, uint32_t channels) {
  if (IsPcmSampleFormat(format)) return SampleFormatBits(format) / 8 * channels;
  switch (format) {
    case kSampleFormatAdpcm4: return 8 * channels;
    case kSampleFormatImaAdpcm: return 36 * channels;
    case kSampleFormatAdpcm:
    case kSampleFormatAdpcmSecond: return 16 * channels;
    case kSampleFormatCompressedA:
    case kSampleFormatCompressedB:
    case kSampleFormatCompressedC: return 1;
    default: return 0;
  }
}

// PCM formats get four frames, 16 bytes for 16-bit stereo, and block formats one block per
// channel; the compressed formats get 4 bytes whatever the channel count.
uint32_t GuardBytes(int32_t format, uint32_t channels) {
  if (IsPcmSampleFormat(format)) return SampleFormatBits(format) * 4 / 8 * channels;
  switch (format) {
    case kSampleFormatAdpcm4: return 8 * channels;
    case kSampleFormatImaAdpcm: return 36 * channels;
    case kSampleFormatAdpcm:
    case kSampleFormatAdpcmSecond: return 16 * channels;
    case kSampleFormatCompressedA:
    case kSampleFormatCompressedB:
    case kSampleFormatCompressedC: return 4;
    default: return 0;
  }
}

// kSampleFormatNone passes the format test, since its code 0 is in range, and yields a size of 0
// with kAudioOk.
AudioResult SizeBytesForSamples(int32_t format, uint64_t samples, uint32_t channels, uint64_t* bytes) {
  if (bytes == nullptr) return kAudioInvalidArgument;
  if (!IsSampleFormat(format)) return kAudioUnsupported;
  *bytes = BytesForSamples(format, samples, channels);
  return kAudioOk;
}

AudioResult SizeSamplesForBytes(int32_t format, uint64_t bytes, uint32_t channels, uint64_t* samples) {
  if (samples == nullptr) return kAudioInvalidArgument;
  if (!IsSampleFormat(format)) return kAudioUnsupported;
  *samples = SamplesForBytes(format, bytes, channels);
  return kAudioOk;
}

uint32_t MillisecondsToSamples(uint32_t milliseconds, float frequency) {
  const double samples = static_cast<double>(static_cast<float>(milliseconds) * frequency / 1000.0f);
  // The negated test also catches NaN. The limit after it saturates, because casting a value
  // beyond the range of uint32_t is undefined. As an example, 10 ms at 44100 gives 441.
  if (!(samples > 0.0)) return 0;
  if (samples >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(samples);
}

uint32_t SamplesToMilliseconds(uint32_t samples, float frequency) {
  // Rejects zero, negative and NaN frequencies before the division; 22050 samples at 44100 give
  // 500 ms.
  if (!(frequency > 0.0f)) return 0;
  const double milliseconds = static_cast<double>(static_cast<float>(samples) / frequency * 1000.0f);
  if (!(milliseconds > 0.0)) return 0;
  if (milliseconds >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(milliseconds);
}

}  // namespace orrery
