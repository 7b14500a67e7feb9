// The resource file of the sound_clip_read fuzz target: a short mono WAV of
// our writer. The target reads every input a second time as a file that
// carries it (streamed clips then store a region of it), and the seed tool
// places the same bytes there, so that seeded regions fit and play.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/SoundAsset.h"

namespace orrery::fuzz {

inline std::vector<uint8_t> SoundResourceWave() {
  constexpr uint32_t kFrames = 700;
  std::vector<uint8_t> wave = PcmWaveHeader(16, 22050, kFrames * 2, 1);
  for (uint32_t i = 0; i < kFrames; ++i) {
    const int16_t sample = static_cast<int16_t>((static_cast<int32_t>(i) * 977) % 20000 - 10000);
    std::memcpy(wave.data() + 44 + i * 2, &sample, 2);
  }
  return wave;
}

}  // namespace orrery::fuzz
