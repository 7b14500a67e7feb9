// Two independent readers of the WAV files the engine writes: the tests' own
// parser of the 68-byte header and the data, and libsndfile.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orrery {

// Only when ok is true can every field be relied on. After a failure error says why, data is
// empty, and the header fields are filled only if the chunk tags were in place.
struct ParsedWav {
  bool ok = false;
  std::string error;
  uint32_t riffSize = 0;
  uint32_t formatChunkSize = 0;
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint32_t byteRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bits = 0;
  uint16_t extensionSize = 0;
  uint16_t validBits = 0;
  uint32_t channelMask = 0;
  uint8_t subFormat[16] = {};
  uint32_t dataBytes = 0;
  uint64_t fileBytes = 0;
  std::vector<uint8_t> data;
};

// Builds the value from the highest byte down, so 80 BB 00 00 gives 0xBB80, or 48000. There is no
// bounds check: the caller makes sure that at + bytes lies inside b, and bytes is at most 4.
inline uint32_t ReadLe(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}

inline ParsedWav ParseWav(const std::string& path) {
  ParsedWav w;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    w.error = "cannot open " + path;
    return w;
  }
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  w.fileBytes = b.size();
  // Every fixed offset below lies inside these 68 bytes: 12 for RIFF and WAVE, 8 + 40 for the
  // format chunk and 8 for the data chunk's header.
  if (b.size() < 68) {
    w.error = "shorter than the header";
    return w;
  }
  auto tagAt = [&](size_t at, const char* text) { return std::memcmp(b.data() + at, text, 4) == 0; };
  // The parser does not walk chunks. A valid WAV file with a shorter format chunk, or another
  // chunk before the data, is refused, which pins the writer's exact layout.
  if (!tagAt(0, "RIFF") || !tagAt(8, "WAVE") || !tagAt(12, "fmt ") || !tagAt(60, "data")) {
    w.error = "chunk tags out of place";
    return w;
  }
  w.riffSize = ReadLe(b, 4, 4);
  w.formatChunkSize = ReadLe(b, 16, 4);
  w.tag = static_cast<uint16_t>(ReadLe(b, 20, 2));
  w.channels = static_cast<uint16_t>(ReadLe(b, 22, 2));
  w.rate = ReadLe(b, 24, 4);
  w.byteRate = ReadLe(b, 28, 4);
  w.blockAlign = static_cast<uint16_t>(ReadLe(b, 32, 2));
  w.bits = static_cast<uint16_t>(ReadLe(b, 34, 2));
  w.extensionSize = static_cast<uint16_t>(ReadLe(b, 36, 2));
  w.validBits = static_cast<uint16_t>(ReadLe(b, 38, 2));
  w.channelMask = ReadLe(b, 40, 4);
  std::memcpy(w.subFormat, b.data() + 44, 16);
  w.dataBytes = ReadLe(b, 64, 4);
  // The sum is made in 64 bits, because a data size near 2^32 would wrap in 32 bits and pass.
  // Bytes after the data are accepted here; tests compare fileBytes to rule them out.
  if (68ull + w.dataBytes > b.size()) {
    w.error = "data runs past the file";
    return w;
  }
  w.data.assign(b.begin() + 68, b.begin() + 68 + static_cast<std::ptrdiff_t>(w.dataBytes));
  w.ok = true;
  return w;
}

struct SndfileRead {
  bool ok = false;
  std::string error;
  // Zeroed because sf_open expects the format field to be 0 when it opens an ordinary file for
  // reading.
  SF_INFO info{};
  std::vector<float> samples;  // every channel, interleaved, as libsndfile scales them
};

inline SndfileRead ReadWithSndfile(const std::string& path) {
  SndfileRead r;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &r.info);
  if (file == nullptr) {
    // A failed open leaves no handle to ask, and passing null returns the library's last open
    // error.
    r.error = sf_strerror(nullptr);
    return r;
  }
  r.samples.resize(static_cast<size_t>(r.info.frames) * static_cast<size_t>(r.info.channels));
  // Integer data is read back unscaled by 1/0x8000 but exactly: no clipping
  // correction, so that full-scale values compare.
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  // The count is in frames, not single values, hence the buffer of frames x channels.
  const sf_count_t got = sf_readf_float(file, r.samples.data(), r.info.frames);
  sf_close(file);
  if (got != r.info.frames) {
    r.error = "short read";
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace orrery
