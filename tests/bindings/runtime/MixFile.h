// Reading back what the sound engine's wave writer wrote: the runtime tests
// of sound scripts compare the mix a script made with what it should be.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orrery {

// The 16-bit samples of the writer's file (interleaved as written), as
// floats; empty when the file is missing or has no data chunk.
inline std::vector<float> ReadMix(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<float> out;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const size_t end = std::min(bytes.size(), at + 8 + static_cast<size_t>(size));
      for (size_t i = at + 8; i + 1 < end; i += 2) {
        int16_t v = 0;
        std::memcpy(&v, bytes.data() + i, 2);
        out.push_back(static_cast<float>(v) / 32768.0f);
      }
      break;
    }
    at += 8 + size;
  }
  return out;
}

}  // namespace orrery
