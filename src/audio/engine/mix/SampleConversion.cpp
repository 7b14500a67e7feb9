/*
 * Converts samples along one of two paths. ConvertSamples checks its arguments and, at a gain of
 * 1, offers the run to ConvertCommonPair; what that refuses goes sample by sample through
 * ReadSample, the gain and WriteSample, which clips last. Both paths must agree, so a change to
 * scaling, rounding or NaN handling in one has to be made in the other.
 */
#include "audio/engine/mix/SampleConversion.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/engine/mix/SampleFormat.h"

namespace orrery {

namespace {

// Integers are divided by the size of their lowest value, so that value gives exactly -1 while the
// highest 16-bit value, 32767, gives about 0.99997. The copies and byte reads mean that at needs
// no alignment.
float ReadSample(const uint8_t* at, int32_t format) {
  switch (format) {
    case kSampleFormatPcm8: return static_cast<float>(static_cast<int8_t>(at[0])) / 128.0f;
    case kSampleFormatPcm16: {
      int16_t value;
      std::memcpy(&value, at, 2);
      return static_cast<float>(value) / 32768.0f;
    }
    case kSampleFormatPcm24: {
      // The three bytes, lowest first, fill the top of the word so that the shift down by 8 copies
      // the sign: FF FF FF becomes 0xFFFFFF00 and then -1.
      const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(at[0]) << 8 | static_cast<uint32_t>(at[1]) << 16 |
                                                 static_cast<uint32_t>(at[2]) << 24) >> 8;
      return static_cast<float>(value) / 8388608.0f;
    }
    case kSampleFormatPcm32: {
      int32_t value;
      std::memcpy(&value, at, 4);
      return static_cast<float>(static_cast<double>(value) / 2147483648.0);
    }
    default: {
      float value;
      std::memcpy(&value, at, 4);
      return value;
    }
  }
}

// Clips into [-1, 1]; NaN becomes 0.
double Clip(float value) {
  if (!(value == value)) return 0.0;
  if (value > 1.0f) return 1.0;
  if (value < -1.0f) return -1.0;
  return value;
}

// Rounds first and limits afterwards, because positive full scale lies one step beyond the largest
// integer: at 8 bits 1.0 scales to 128 and is held at 127, while -1.0 gives -128, which fits.
int64_t ScaleToInteger(double value, double scale, int64_t maximum) {
  const double scaled = std::nearbyint(value * scale);
  if (scaled > static_cast<double>(maximum)) return maximum;
  if (scaled < -scale) return static_cast<int64_t>(-scale);
  return static_cast<int64_t>(scaled);
}

void WriteSample(uint8_t* at, int32_t format, float value) {
  switch (format) {
    case kSampleFormatPcm8:
      at[0] = static_cast<uint8_t>(static_cast<int8_t>(ScaleToInteger(Clip(value), 128.0, 127)));
      return;
    case kSampleFormatPcm16: {
      const int16_t sample = static_cast<int16_t>(ScaleToInteger(Clip(value), 32768.0, 32767));
      std::memcpy(at, &sample, 2);
      return;
    }
    case kSampleFormatPcm24: {
      // The unsigned conversion wraps negative values, so the low three bytes are the 24-bit two's
      // complement form: -1 is stored as FF FF FF.
      const uint32_t sample = static_cast<uint32_t>(ScaleToInteger(Clip(value), 8388608.0, 8388607));
      at[0] = static_cast<uint8_t>(sample);
      at[1] = static_cast<uint8_t>(sample >> 8);
      at[2] = static_cast<uint8_t>(sample >> 16);
      return;
    }
    case kSampleFormatPcm32: {
      const int32_t sample = static_cast<int32_t>(ScaleToInteger(Clip(value), 2147483648.0, 2147483647));
      std::memcpy(at, &sample, 4);
      return;
    }
    default: {
      // Float output is clipped as well, so the mix never carries NaN.
      const float sample = static_cast<float>(Clip(value));
      std::memcpy(at, &sample, 4);
      return;
    }
  }
}

// Round to nearest, ties to even, for |x| below 2^22: adding and taking
// away 1.5 x 2^23 leaves the float's integer part only, as nearbyint does in
// the default rounding mode, without a library call per sample.
inline float RoundToNearest(float x) {
  // Floats from 2^23 to 2^24 are spaced one apart, so the addition itself drops the fraction: 2.5
  // gives 12582914 and comes back as 2. A build that lets the compiler reassociate float sums
  // would cancel the two steps.
  constexpr float kShift = 12582912.0f;
  return (x + kShift) - kShift;
}

inline float ClipFloat(float value) {
  // NaN compares false with both limits and would pass through the line below.
  if (!(value == value)) return 0.0f;
  return value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
}

// The pairs the mix and the recordings convert most, in plain loops that
// give exactly what the general path gives; false for the other pairs.
bool ConvertCommonPair(void* destination, const void* source, int32_t destinationFormat, int32_t sourceFormat,
                       uint32_t count) {
  if (sourceFormat == kSampleFormatPcm16 && destinationFormat == kSampleFormatFloat) {
    const uint8_t* in = static_cast<const uint8_t*>(source);
    float* out = static_cast<float*>(destination);
    uint32_t i = 0;
#if defined(__SSE2__)
    // The factor is a power of two, so multiplying by it gives the same float as the division in
    // the scalar loop.
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    for (; i + 8 <= count; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * static_cast<size_t>(i)));
      // Sign-extended halves: each 16-bit value into the top of a word, then down.
      const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
      const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
      _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
      _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
    }
#endif
    for (; i < count; ++i) {
      int16_t v;
      std::memcpy(&v, in + 2 * static_cast<size_t>(i), 2);
      out[i] = static_cast<float>(v) / 32768.0f;
    }
    return true;
  }
  // Converting within one buffer is left to the general path, which has read each sample before it
  // writes it.
  if (sourceFormat == kSampleFormatFloat && destinationFormat == kSampleFormatPcm16 && source != destination) {
    const float* in = static_cast<const float*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t i = 0;
#if defined(__SSE2__)
    // NaN to 0, clip, scale, and round in the current (nearest, ties to
    // even) mode as nearbyint does; 32768 saturates to 32767 in the pack.
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    const __m128 scale = _mm_set1_ps(32768.0f);
    for (; i + 8 <= count; i += 8) {
      __m128 a = _mm_loadu_ps(in + i);
      __m128 b = _mm_loadu_ps(in + i + 4);
      a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
      b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
      a = _mm_mul_ps(_mm_max_ps(_mm_min_ps(a, one), minusOne), scale);
      b = _mm_mul_ps(_mm_max_ps(_mm_min_ps(b, one), minusOne), scale);
      const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * static_cast<size_t>(i)), packed);
    }
#endif
    for (; i < count; ++i) {
      float r = RoundToNearest(ClipFloat(in[i]) * 32768.0f);
      // An input of 1.0 scales to 32768, which int16_t cannot hold, so the limit has to come
      // before the cast; -32768 fits.
      if (r > 32767.0f) r = 32767.0f;
      const int16_t v = static_cast<int16_t>(r);
      std::memcpy(out + 2 * static_cast<size_t>(i), &v, 2);
    }
    return true;
  }
  if (sourceFormat == kSampleFormatFloat && destinationFormat == kSampleFormatFloat) {
    const float* in = static_cast<const float*>(source);
    float* out = static_cast<float*>(destination);
    for (uint32_t i = 0; i < count; ++i) out[i] = ClipFloat(in[i]);
    return true;
  }
  return false;
}

}  // namespace

// The tests run in the order formats, reserved words, zero count, buffers: null buffers pass when
// count is 0, but a bad format is refused even then.
AudioResult ConvertSamples(void* destination, const void* source, int32_t destinationFormat, int32_t sourceFormat,
                           uint32_t count, int32_t countWordA, int32_t countWordB, float gain) {
  if (!IsPcmSampleFormat(destinationFormat) || !IsPcmSampleFormat(sourceFormat)) return kAudioUnsupported;
  if (countWordA != 1 || countWordB != 1) return kAudioInvalidArgument;
  if (count == 0) return kAudioOk;
  if (destination == nullptr || source == nullptr) return kAudioInvalidArgument;
  if (gain == 1.0f && ConvertCommonPair(destination, source, destinationFormat, sourceFormat, count)) return kAudioOk;
  const uint32_t sourceBytes = SampleFormatBits(sourceFormat) / 8;
  const uint32_t destinationBytes = SampleFormatBits(destinationFormat) / 8;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint8_t* out = static_cast<uint8_t*>(destination);
  // Going upwards is what makes conversion in place work: from float to 16 bits, sample 3 is read
  // from bytes 12 to 15 and written to bytes 6 and 7, behind the unread data. The offsets are
  // size_t because 2^30 float samples already reach 2^32 bytes.
  for (uint32_t i = 0; i < count; ++i) {
    float value = ReadSample(in + static_cast<size_t>(i) * sourceBytes, sourceFormat);
    if (gain != 1.0f) value *= gain;
    WriteSample(out + static_cast<size_t>(i) * destinationBytes, destinationFormat, value);
  }
  return kAudioOk;
}

}  // namespace orrery
