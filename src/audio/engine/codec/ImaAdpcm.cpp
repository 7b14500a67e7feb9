/*
 * Turns IMA ADPCM blocks into interleaved 16-bit PCM. Each channel starts from the predictor and
 * step index in its block header, then every 4-bit code moves both. Nothing is carried from one
 * block to the next, so blocks can be decoded in any order.
 */
#include "audio/engine/codec/ImaAdpcm.h"

#include <algorithm>

namespace orrery {
namespace {

constexpr int16_t kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int8_t kIndexSteps[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct ImaChannel {
  int32_t predictor;
  int32_t index;
  // With predictor 0 and index 0 the step is 7; code 7 adds 0 + 1 + 3 + 7 = 11 and moves the index
  // to 8, where the step is 16. Bit 3 subtracts instead.
  int16_t Next(uint8_t nibble) {
    int32_t step = kSteps[index];
    int32_t diff = step >> 3;
    if (nibble & 1) diff += step >> 2;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 4) diff += step;
    predictor += (nibble & 8) ? -diff : diff;
    predictor = std::clamp(predictor, -32768, 32767);
    index = std::clamp(index + kIndexSteps[nibble], 0, 88);
    return static_cast<int16_t>(predictor);
  }
};

}  // namespace

uint32_t ImaSamplesPerBlock(uint32_t blockBytes, uint32_t channels) {
  if (channels == 0) return 0;
  uint64_t header = 4ull * channels;
  // 36 bytes of mono leave 32 after the header, 8 groups, hence 65 samples; 38 bytes leave a
  // partial group and give 0.
  if (blockBytes < header || (blockBytes - header) % header != 0) return 0;
  return static_cast<uint32_t>((blockBytes - header) / header * 8 + 1);
}

uint32_t ImaDecodeBlock(const uint8_t* block, uint32_t blockBytes, uint32_t channels, int16_t* out,
                        uint32_t maxSamples) {
  if (channels == 0 || maxSamples == 0) return 0;
  const uint64_t header = 4ull * channels;
  if (blockBytes < header) return 0;
  ImaChannel state[1];
  // Channels are decoded one at a time so any channel count needs no table.
  uint64_t groups = (blockBytes - header) / header;  // whole 4-byte groups per channel
  uint32_t samples = static_cast<uint32_t>(std::min<uint64_t>(1 + groups * 8, maxSamples));
  for (uint32_t c = 0; c < channels; ++c) {
    const uint8_t* h = block + 4ull * c;
    state[0].predictor = static_cast<int16_t>(h[0] | (h[1] << 8));
    // The byte can hold up to 255; the cap keeps the first lookup inside kSteps.
    state[0].index = std::min<int32_t>(h[2], 88);
    out[c] = static_cast<int16_t>(state[0].predictor);
    uint32_t written = 1;
    for (uint64_t g = 0; g < groups && written < samples; ++g) {
      // For stereo, group 1 of channel 1 starts at byte 8 + 8 + 4 = 20.
      const uint8_t* bytes = block + header + g * header + 4ull * c;
      for (int b = 0; b < 4 && written < samples; ++b) {
        out[static_cast<uint64_t>(written) * channels + c] = state[0].Next(bytes[b] & 0x0F);
        ++written;
        // The limit can fall between the two halves of a byte: a 65-sample block capped at 64
        // drops its last high nibble.
        if (written < samples) {
          out[static_cast<uint64_t>(written) * channels + c] = state[0].Next(bytes[b] >> 4);
          ++written;
        }
      }
    }
  }
  return samples;
}

}  // namespace orrery
