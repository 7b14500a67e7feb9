// Small writers of RIFF/WAVE and AIFF files for the codec tests, the fuzz
// seeds and the decode benchmark: ramps and sines of known values at every
// width, extensible headers, cue, label and sampler chunks, odd-sized chunks
// and IMA ADPCM blocks of any layout.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orrery::fixtures {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void PutBe16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void PutBe32(Bytes& b, uint32_t v) {
  PutBe16(b, v >> 16);
  PutBe16(b, v & 0xFFFF);
}
inline void PutId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}
inline void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The value a ramp-and-sine signal has at frame i, channel c, in [-1, 1).
inline double SignalAt(uint32_t i, uint32_t c) {
  return 0.6 * std::sin(0.05 * i * (c + 1)) + 0.3 * (((i * 37 + c * 11) % 200) / 100.0 - 1.0);
}

// Little-endian sample bytes of the signal at a width (8-bit unsigned as
// WAV stores it; bits 32 with isFloat: IEEE float).
inline Bytes PcmFrames(uint32_t frames, uint32_t channels, uint32_t bits, bool isFloat, bool bigEndian = false) {
  Bytes out;
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      double v = SignalAt(i, c);
      uint8_t s[4] = {};
      uint32_t n = bits / 8;
      if (isFloat) {
        float f = static_cast<float>(v);
        std::memcpy(s, &f, 4);
      } else if (bits == 8) {
        s[0] = static_cast<uint8_t>(static_cast<int>(std::lround(v * 127)) + 128);
      } else {
        int64_t full = static_cast<int64_t>(std::llround(v * static_cast<double>((1ll << (bits - 1)) - 1)));
        for (uint32_t k = 0; k < n; ++k) s[k] = static_cast<uint8_t>(static_cast<uint64_t>(full) >> (8 * k));
      }
      if (bigEndian) {
        for (uint32_t k = 0; k < n; ++k) out.push_back(s[n - 1 - k]);
      } else {
        out.insert(out.end(), s, s + n);
      }
    }
  }
  return out;
}

struct CuePoint {
  uint32_t id;
  uint32_t sampleOffset;
  std::string label;  // empty: no label chunk for it
};

struct WaveRecipe {
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  uint16_t blockAlign = 0;  // 0: channels x bits / 8
  bool extensible = false;
  uint16_t subFormat = 1;
  uint32_t channelMask = 0;
  uint16_t samplesPerBlock = 0;  // written for IMA ADPCM (cbSize 2)
  int32_t formatChunkBytes = -1;  // -1: what the form needs; else cut or padded to this
  Bytes data;
  bool withData = true;
  int64_t dataSizeDelta = 0;  // added to the data chunk's declared size
  int64_t riffSizeDelta = 0;  // added to the RIFF size
  std::vector<CuePoint> cues;
  bool loop = false;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  bool oddChunkBeforeData = false;  // a 3-byte chunk and its pad byte
};

inline Bytes WriteWave(const WaveRecipe& recipe) {
  Bytes b;
  PutId(b, "RIFF");
  Put32(b, 0);
  PutId(b, "WAVE");
  Bytes fmt;
  uint16_t align = recipe.blockAlign != 0 ? recipe.blockAlign : static_cast<uint16_t>(recipe.channels * recipe.bits / 8);
  Put16(fmt, recipe.extensible ? 0xFFFE : recipe.tag);
  Put16(fmt, recipe.channels);
  Put32(fmt, recipe.rate);
  Put32(fmt, recipe.rate * align);
  Put16(fmt, align);
  Put16(fmt, recipe.bits);
  if (recipe.extensible) {
    Put16(fmt, 22);
    Put16(fmt, recipe.bits);
    Put32(fmt, recipe.channelMask);
    Put16(fmt, recipe.subFormat);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), tail, tail + 14);
  } else if (recipe.tag == 0x11 || recipe.tag == 0x69) {
    Put16(fmt, 2);
    Put16(fmt, recipe.samplesPerBlock);
  } else if (recipe.tag != 1) {
    Put16(fmt, 0);
  }
  if (recipe.formatChunkBytes >= 0) fmt.resize(static_cast<size_t>(recipe.formatChunkBytes), 0);
  PutId(b, "fmt ");
  Put32(b, static_cast<uint32_t>(fmt.size()));
  b.insert(b.end(), fmt.begin(), fmt.end());
  if (fmt.size() & 1) b.push_back(0);
  if (recipe.oddChunkBeforeData) {
    PutId(b, "note");
    Put32(b, 3);
    b.push_back('a');
    b.push_back('b');
    b.push_back('c');
    b.push_back(0);
  }
  if (recipe.loop) {
    PutId(b, "smpl");
    Put32(b, 60);
    for (int i = 0; i < 7; ++i) Put32(b, i == 2 ? 1000000000u / recipe.rate : 0);
    Put32(b, 1);  // one loop
    Put32(b, 0);
    Put32(b, 0);  // loop id
    Put32(b, 0);  // forward
    Put32(b, recipe.loopStart);
    Put32(b, recipe.loopEnd);
    Put32(b, 0);
    Put32(b, 0);
  }
  if (recipe.withData) {
    PutId(b, "data");
    Put32(b, static_cast<uint32_t>(static_cast<int64_t>(recipe.data.size()) + recipe.dataSizeDelta));
    b.insert(b.end(), recipe.data.begin(), recipe.data.end());
    if (recipe.data.size() & 1) b.push_back(0);
  }
  if (!recipe.cues.empty()) {
    PutId(b, "cue ");
    Put32(b, static_cast<uint32_t>(4 + 24 * recipe.cues.size()));
    Put32(b, static_cast<uint32_t>(recipe.cues.size()));
    for (const CuePoint& cue : recipe.cues) {
      Put32(b, cue.id);
      Put32(b, cue.sampleOffset);
      PutId(b, "data");
      Put32(b, 0);
      Put32(b, 0);
      Put32(b, cue.sampleOffset);
    }
    Bytes list;
    PutId(list, "adtl");
    for (const CuePoint& cue : recipe.cues) {
      if (cue.label.empty()) continue;
      uint32_t size = static_cast<uint32_t>(4 + cue.label.size() + 1);
      PutId(list, "labl");
      Put32(list, size);
      Put32(list, cue.id);
      list.insert(list.end(), cue.label.begin(), cue.label.end());
      list.push_back(0);
      if (size & 1) list.push_back(0);
    }
    PutId(b, "LIST");
    Put32(b, static_cast<uint32_t>(list.size()));
    b.insert(b.end(), list.begin(), list.end());
  }
  Set32(b, 4, static_cast<uint32_t>(static_cast<int64_t>(b.size()) - 8 + recipe.riffSizeDelta));
  return b;
}

// IMA ADPCM blocks of pseudo-random nibbles (every nibble sequence is valid
// data) with headers starting each channel at a known sample.
inline Bytes ImaBlocks(uint32_t blocks, uint32_t channels, uint32_t blockAlign, uint32_t lastBlockBytes = 0) {
  Bytes out;
  uint32_t state = 12345;
  for (uint32_t k = 0; k < blocks; ++k) {
    uint32_t size = (k + 1 == blocks && lastBlockBytes != 0) ? lastBlockBytes : blockAlign;
    for (uint32_t i = 0; i < size; ++i) {
      state = state * 1103515245u + 12345u;
      uint8_t v = static_cast<uint8_t>(state >> 16);
      uint32_t inBlock = i;
      if (inBlock < 4 * channels) {
        uint32_t field = inBlock % 4;
        if (field == 2) v = static_cast<uint8_t>(v % 60);  // a step index in range
        if (field == 3) v = 0;
      }
      out.push_back(v);
    }
  }
  return out;
}

// The 80-bit extended float of an AIFF common chunk for a whole rate.
inline void PutExtended(Bytes& b, double value) {
  uint8_t out[10] = {};
  if (value > 0) {
    int exponent = 0;
    double mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent, mantissa in [0.5, 1)
    uint64_t bits = static_cast<uint64_t>(std::ldexp(mantissa, 64));
    uint32_t e = static_cast<uint32_t>(exponent - 1 + 16383);
    out[0] = static_cast<uint8_t>(e >> 8);
    out[1] = static_cast<uint8_t>(e);
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  }
  b.insert(b.end(), out, out + 10);
}

struct AiffRecipe {
  bool aifc = false;
  const char* compression = "NONE";
  uint16_t channels = 2;
  uint16_t bits = 16;
  double rate = 44100;
  const uint8_t* rawRate = nullptr;  // 10 bytes written as they are
  Bytes data;          // sample bytes as stored
  bool withData = true;
  bool oddChunkFirst = false;
  uint32_t ssndOffset = 0;
};

inline Bytes WriteAiff(const AiffRecipe& recipe) {
  Bytes b;
  PutId(b, "FORM");
  PutBe32(b, 0);
  PutId(b, recipe.aifc ? "AIFC" : "AIFF");
  if (recipe.oddChunkFirst) {
    PutId(b, "ANNO");
    PutBe32(b, 5);
    for (char c : std::string("hello")) b.push_back(static_cast<uint8_t>(c));
    b.push_back(0);
  }
  Bytes common;
  PutBe16(common, recipe.channels);
  uint32_t frameBytes = recipe.channels * recipe.bits / 8u;
  PutBe32(common, frameBytes == 0 ? 0 : static_cast<uint32_t>(recipe.data.size() / frameBytes));
  PutBe16(common, recipe.bits);
  if (recipe.rawRate != nullptr) {
    common.insert(common.end(), recipe.rawRate, recipe.rawRate + 10);
  } else {
    PutExtended(common, recipe.rate);
  }
  if (recipe.aifc) {
    PutId(common, recipe.compression);
    common.push_back(0);  // an empty name, padded
    common.push_back(0);
  }
  PutId(b, "COMM");
  PutBe32(b, static_cast<uint32_t>(common.size()));
  b.insert(b.end(), common.begin(), common.end());
  if (recipe.withData) {
    PutId(b, "SSND");
    PutBe32(b, static_cast<uint32_t>(8 + recipe.ssndOffset + recipe.data.size()));
    PutBe32(b, recipe.ssndOffset);
    PutBe32(b, 0);
    for (uint32_t i = 0; i < recipe.ssndOffset; ++i) b.push_back(0x55);
    b.insert(b.end(), recipe.data.begin(), recipe.data.end());
    if ((recipe.ssndOffset + recipe.data.size()) & 1) b.push_back(0);
  }
  uint32_t form = static_cast<uint32_t>(b.size() - 8);
  b[4] = static_cast<uint8_t>(form >> 24);
  b[5] = static_cast<uint8_t>(form >> 16);
  b[6] = static_cast<uint8_t>(form >> 8);
  b[7] = static_cast<uint8_t>(form);
  return b;
}

}  // namespace orrery::fixtures
