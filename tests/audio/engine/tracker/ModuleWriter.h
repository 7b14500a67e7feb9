// Writes MOD and S3M modules from a compact description: patterns of cells,
// synthetic samples (square, sine, noise with a fixed seed) and the header
// settings the tests vary. Shared by the tracker tests, the fuzz seeds and
// the benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ItCompressor.h"

namespace orrery::trackerfixtures {

using Bytes = std::vector<uint8_t>;

// A note as octave x 12 + semitone (C-4 = 48); -1 none, -2 note cut (S3M).
struct Cell {
  int note = -1;
  int instrument = 0;  // 1-based, 0 none
  int volume = -1;     // S3M volume column, -1 none
  int effect = 0;      // MOD: 0..15; S3M: the letter's number (1 = A)
  int parameter = 0;
};

enum class Wave { kSquare, kSine, kNoise };

struct Sample {
  std::string name;
  Wave wave = Wave::kSquare;
  int length = 0;      // frames
  int cycle = 32;      // frames per period of the square or sine
  int amplitude = 100; // 8-bit peak (16-bit: x 256)
  uint32_t seed = 1;
  int volume = 64;
  int finetune = 0;    // MOD nibble
  int loopStart = 0;   // frames; MOD writes words
  int loopLength = 0;  // frames, 0 no loop
  bool sixteenBit = false;  // S3M
  bool stereo = false;      // S3M
  int c2Speed = 8363;       // S3M
  bool loopStartInBytes = false;  // MOD: write the loop start as a byte count
  // Values written as they are (8-bit or 16-bit scale) instead of the wave.
  std::vector<int> raw;
  std::vector<int> rawRight;  // the right side of a stereo sample
  bool compressed = false;    // IT: stored as compressed blocks
  bool secondDelta = false;   // IT: the 2.15 variant of the compression
  int relativeNote = 0;       // XM: semitones added to the note
  int xmFinetune = 0;         // XM: -128..127
  int pan = 128;              // XM: 0..255
  bool pingPong = false;      // XM: the loop runs back and forth
  int itPan = -1;             // IT: the stored default pan byte (bit 7: used), -1 none
  // XM: bytes stored in place of the delta-coded data (an embedded stream).
  std::vector<uint8_t> storedBytes;
};

// An XM envelope: points of (tick, value), type bits 1 on, 2 sustain, 4 loop.
struct XmEnvelope {
  std::vector<std::pair<int, int>> points;
  int type = 0;
  int sustain = 0;
  int loopStart = 0;
  int loopEnd = 0;
  int countOverride = -1;  // a stored point count other than points.size()
};

// An XM instrument: its samples, the note map (note index -> sample number;
// empty: every note plays sample 0), envelopes, automatic vibrato and
// fade-out (as stored, 0..4095).
struct XmInstrument {
  std::string name;
  std::vector<Sample> samples;
  std::vector<int> noteMap;
  XmEnvelope volume;
  XmEnvelope pan;
  int vibratoType = 0;
  int vibratoSweep = 0;
  int vibratoDepth = 0;
  int vibratoRate = 0;
  int fadeout = 0;
  int headerSizeOverride = -1;
};

// An IT envelope: nodes of (tick, value); flags 1 on, 2 loop, 4 sustain
// loop, 8 carry, 0x80 filter (pitch envelope).
struct ItEnvelope {
  std::vector<std::pair<int, int>> nodes;
  int flags = 0;
  int loopStart = 0;
  int loopEnd = 0;
  int sustainStart = 0;
  int sustainEnd = 0;
  int countOverride = -1;
};

// An IT instrument: every note plays sample (1-based) at the same note,
// unless keyboard names other (note, sample) pairs per note.
struct ItInstrument {
  std::string name;
  int sample = 1;
  std::vector<std::pair<int, int>> keyboard;
  int newNoteAction = 0;
  int duplicateType = 0;
  int duplicateAction = 0;
  int fadeout = 0;
  int globalVolume = 128;
  int defaultPan = 0x80;  // bit 7: none
  int cutoff = 0;         // bit 7: used
  int resonance = 0;
  int plugin = 0;         // bit 7: route to slot (value & 0x7F)
  ItEnvelope volume;
  ItEnvelope pan;
  ItEnvelope pitch;
};

struct Module {
  std::string name = "fixture";
  int channels = 4;
  std::vector<std::vector<Cell>> patterns;  // each 64 x channels, row-major
  std::vector<int> orders;
  int songLength = -1;  // MOD: the stored length byte, -1 = orders.size()
  std::vector<Sample> samples;
  // S3M header
  int speed = 6;
  int tempo = 125;
  int globalVolume = 64;
  bool stereo = true;
  uint16_t flags = 0;
  uint16_t version = 0x1320;
  std::vector<int> channelSettings;  // 32 bytes; empty: channels enabled, L R alternating
  std::vector<int> panTable;         // 32 bytes written after the pointers when not empty
  int extraPatternsInFile = 0;       // stored but never ordered
  std::string signature;             // MOD: empty picks from the channel count
  // XM: instruments (empty: one per sample, every note on that sample),
  // the frequency table and the restart position; patterns may have any
  // row count (cells.size() / channels rows).
  std::vector<XmInstrument> instruments;
  bool linear = true;
  int restart = 0;
  int xmChannelsOverride = -1;  // a stored channel count other than channels
  // IT: instruments (instrument mode when not empty), header flags beyond
  // stereo and the frequency table, the compatible version, the message,
  // the echo plug-in of slot 0 (wet, feedback, left and right delay as
  // shares, the switch) and whether instruments route into it.
  std::vector<ItInstrument> itInstruments;
  int itFlags = 0;
  int itCompatible = 0x0214;
  int itMixVolume = 48;
  std::string message;
  int messageLengthOverride = 0;
  std::vector<float> echo;
  int echoRouting = 0;
  int orderCountOverride = -1;
  int sampleCountOverride = -1;
  int extraPluginChunks = 0;
};

inline std::vector<Cell> EmptyPattern(int channels) { return std::vector<Cell>(64 * static_cast<size_t>(channels)); }
inline Cell& At(std::vector<Cell>& p, int channels, int row, int channel) {
  return p[static_cast<size_t>(row) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
}

// The sample values, -amplitude..amplitude (8-bit scale).
inline std::vector<int> SampleValues(const Sample& s, int channel = 0) {
  if (!s.raw.empty()) return channel == 1 && !s.rawRight.empty() ? s.rawRight : s.raw;
  std::vector<int> v(static_cast<size_t>(s.length));
  uint32_t state = s.seed + static_cast<uint32_t>(channel) * 7919u;
  for (int i = 0; i < s.length; ++i) {
    switch (s.wave) {
      case Wave::kSquare: v[i] = (i % s.cycle) < s.cycle / 2 ? s.amplitude : -s.amplitude; break;
      case Wave::kSine:
        v[i] = static_cast<int>(std::lround(s.amplitude * std::sin(2.0 * 3.14159265358979 * i / s.cycle)));
        break;
      case Wave::kNoise:
        state = state * 1103515245u + 12345u;
        v[i] = static_cast<int>((state >> 16) % static_cast<uint32_t>(2 * s.amplitude + 1)) - s.amplitude;
        break;
    }
    if (channel == 1) v[i] = -v[i] / 2;  // the right side differs from the left
  }
  return v;
}

inline void PutBe16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}
inline void PutLe16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
inline void PutLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}
inline void PutText(Bytes& b, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) b.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

// ProTracker's periods of its three octaves (C-1 .. B-3), which are the
// octaves 3 to 5 of the note numbering here.
inline int ModPeriod(int note) {
  static const int kTable[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
  const int index = note - 36;
  if (index < 0 || index >= 36) return 0;
  return kTable[index];
}

inline Bytes WriteMod(const Module& m) {
  Bytes b;
  PutText(b, m.name, 20);
  for (int i = 0; i < 31; ++i) {
    Sample s = i < static_cast<int>(m.samples.size()) ? m.samples[static_cast<size_t>(i)] : Sample();
    PutText(b, s.name, 22);
    PutBe16(b, s.length / 2);
    b.push_back(static_cast<uint8_t>(s.finetune & 15));
    b.push_back(static_cast<uint8_t>(s.volume));
    PutBe16(b, s.loopStartInBytes ? s.loopStart : s.loopStart / 2);
    PutBe16(b, s.loopLength > 0 ? s.loopLength / 2 : 1);
  }
  b.push_back(static_cast<uint8_t>(m.songLength >= 0 ? m.songLength : static_cast<int>(m.orders.size())));
  b.push_back(127);
  for (int i = 0; i < 128; ++i) b.push_back(i < static_cast<int>(m.orders.size()) ? static_cast<uint8_t>(m.orders[i]) : 0);
  std::string sig = m.signature;
  if (sig.empty()) {
    if (m.channels == 4) {
      sig = "M.K.";
    } else if (m.channels == 6) {
      sig = "6CHN";
    } else if (m.channels == 8) {
      sig = "8CHN";
    } else if (m.channels < 10) {
      sig = std::to_string(m.channels) + "CHN";
    } else {
      sig = std::to_string(m.channels) + "CH";
    }
  }
  PutText(b, sig, 4);
  int highest = 0;
  for (int i = 0; i < 128; ++i) highest = std::max(highest, i < static_cast<int>(m.orders.size()) ? m.orders[i] : 0);
  for (int p = 0; p <= highest; ++p) {
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < m.channels; ++c) {
        Cell cell;
        if (p < static_cast<int>(m.patterns.size())) cell = m.patterns[p][static_cast<size_t>(r * m.channels + c)];
        const int period = cell.note >= 0 ? ModPeriod(cell.note) : 0;
        b.push_back(static_cast<uint8_t>((cell.instrument & 0xF0) | ((period >> 8) & 0x0F)));
        b.push_back(static_cast<uint8_t>(period & 0xFF));
        b.push_back(static_cast<uint8_t>(((cell.instrument & 0x0F) << 4) | (cell.effect & 0x0F)));
        b.push_back(static_cast<uint8_t>(cell.parameter));
      }
    }
  }
  for (const Sample& s : m.samples) {
    for (int v : SampleValues(s)) b.push_back(static_cast<uint8_t>(static_cast<int8_t>(v)));
  }
  return b;
}

inline void Align16(Bytes& b) {
  while (b.size() % 16 != 0) b.push_back(0);
}

inline Bytes WriteS3m(const Module& m) {
  const int orderCount = static_cast<int>(m.orders.size());
  const int instruments = static_cast<int>(m.samples.size());
  int highest = -1;
  for (int o : m.orders) {
    if (o < 254) highest = std::max(highest, o);
  }
  const int patterns = std::max(highest + 1, static_cast<int>(m.patterns.size())) + m.extraPatternsInFile;
  Bytes b;
  PutText(b, m.name, 28);
  b.push_back(0x1A);
  b.push_back(16);
  PutLe16(b, 0);
  PutLe16(b, orderCount);
  PutLe16(b, instruments);
  PutLe16(b, patterns);
  PutLe16(b, m.flags);
  PutLe16(b, m.version);
  PutLe16(b, 2);  // unsigned samples
  PutText(b, "SCRM", 4);
  b.push_back(static_cast<uint8_t>(m.globalVolume));
  b.push_back(static_cast<uint8_t>(m.speed));
  b.push_back(static_cast<uint8_t>(m.tempo));
  b.push_back(static_cast<uint8_t>(0x30 | (m.stereo ? 0x80 : 0)));
  b.push_back(0);
  b.push_back(m.panTable.empty() ? 0 : 252);
  while (b.size() < 64) b.push_back(0);
  for (int i = 0; i < 32; ++i) {
    if (!m.channelSettings.empty()) {
      b.push_back(static_cast<uint8_t>(m.channelSettings[static_cast<size_t>(i)]));
    } else {
      b.push_back(i < m.channels ? static_cast<uint8_t>((i & 1) != 0 ? 8 + i / 2 : i / 2) : 255);
    }
  }
  for (int o : m.orders) b.push_back(static_cast<uint8_t>(o));
  const size_t pointerAt = b.size();
  for (int i = 0; i < instruments + patterns; ++i) PutLe16(b, 0);
  for (int v : m.panTable) b.push_back(static_cast<uint8_t>(v));
  auto setPointer = [&](int index, size_t offset) {
    const int para = static_cast<int>(offset / 16);
    b[pointerAt + static_cast<size_t>(index) * 2] = static_cast<uint8_t>(para & 0xFF);
    b[pointerAt + static_cast<size_t>(index) * 2 + 1] = static_cast<uint8_t>(para >> 8);
  };
  std::vector<size_t> headerAt;
  for (int i = 0; i < instruments; ++i) {
    Align16(b);
    headerAt.push_back(b.size());
    setPointer(i, b.size());
    const Sample& s = m.samples[static_cast<size_t>(i)];
    b.push_back(1);
    PutText(b, "", 12);
    b.push_back(0);
    PutLe16(b, 0);  // data pointer, set below
    PutLe32(b, static_cast<uint32_t>(s.length));
    PutLe32(b, static_cast<uint32_t>(s.loopStart));
    PutLe32(b, static_cast<uint32_t>(s.loopStart + s.loopLength));
    b.push_back(static_cast<uint8_t>(s.volume));
    b.push_back(0);
    b.push_back(0);
    b.push_back(static_cast<uint8_t>((s.loopLength > 0 ? 1 : 0) | (s.sixteenBit ? 2 : 0) | (s.stereo ? 4 : 0)));
    PutLe32(b, static_cast<uint32_t>(s.c2Speed));
    PutText(b, "", 12);
    PutText(b, s.name, 28);
    PutText(b, "SCRS", 4);
  }
  for (int p = 0; p < patterns; ++p) {
    Align16(b);
    setPointer(instruments + p, b.size());
    Bytes packed;
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < m.channels && p < static_cast<int>(m.patterns.size()); ++c) {
        const Cell& cell = m.patterns[p][static_cast<size_t>(r * m.channels + c)];
        uint8_t what = static_cast<uint8_t>(c);
        if (cell.note != -1 || cell.instrument != 0) what |= 0x20;
        if (cell.volume >= 0) what |= 0x40;
        if (cell.effect != 0) what |= 0x80;
        if ((what & 0xE0) == 0) continue;
        packed.push_back(what);
        if (what & 0x20) {
          packed.push_back(cell.note == -2 ? 254
                                           : (cell.note < 0 ? 255 : static_cast<uint8_t>(((cell.note / 12) << 4) | (cell.note % 12))));
          packed.push_back(static_cast<uint8_t>(cell.instrument));
        }
        if (what & 0x40) packed.push_back(static_cast<uint8_t>(cell.volume));
        if (what & 0x80) {
          packed.push_back(static_cast<uint8_t>(cell.effect));
          packed.push_back(static_cast<uint8_t>(cell.parameter));
        }
      }
      packed.push_back(0);
    }
    PutLe16(b, static_cast<int>(packed.size()) + 2);
    b.insert(b.end(), packed.begin(), packed.end());
  }
  for (int i = 0; i < instruments; ++i) {
    Align16(b);
    const Sample& s = m.samples[static_cast<size_t>(i)];
    const uint32_t para = static_cast<uint32_t>(b.size() / 16);
    b[headerAt[static_cast<size_t>(i)] + 13] = static_cast<uint8_t>(para >> 16);
    b[headerAt[static_cast<size_t>(i)] + 14] = static_cast<uint8_t>(para & 0xFF);
    b[headerAt[static_cast<size_t>(i)] + 15] = static_cast<uint8_t>((para >> 8) & 0xFF);
    for (int side = 0; side < (s.stereo ? 2 : 1); ++side) {
      for (int v : SampleValues(s, side)) {
        if (s.sixteenBit) {
          PutLe16(b, ((s.raw.empty() ? v * 256 : v) + 0x8000) & 0xFFFF);
        } else {
          b.push_back(static_cast<uint8_t>(v + 128));
        }
      }
    }
  }
  return b;
}

// An IT module in sample mode: cells name samples, notes are IT's (C-5 =
// 60 plays a sample at its rate), the volume column sets 0..64 and effects
// are the letter's number (1 = A). Samples are signed, stereo ones stored
// as the left channel then the right, compressed ones as each channel's
// block stream in turn.
inline Bytes WriteIt(const Module& m) {
  const int orderCount = static_cast<int>(m.orders.size()) + 1;  // closed by 255
  const int samples = static_cast<int>(m.samples.size());
  const int patterns = static_cast<int>(m.patterns.size());
  const int instruments = static_cast<int>(m.itInstruments.size());
  Bytes b;
  PutText(b, "IMPM", 4);
  PutText(b, m.name, 26);
  PutLe16(b, 0x1004);
  PutLe16(b, m.orderCountOverride >= 0 ? m.orderCountOverride : orderCount);
  PutLe16(b, instruments);
  PutLe16(b, m.sampleCountOverride >= 0 ? m.sampleCountOverride : samples);
  PutLe16(b, patterns);
  PutLe16(b, m.itCompatible);
  PutLe16(b, m.itCompatible);
  // stereo, the frequency table, instrument mode
  PutLe16(b, 0x01 | (m.linear ? 0x08 : 0) | (instruments > 0 ? 0x04 : 0) | m.itFlags);
  PutLe16(b, m.message.empty() ? 0 : 1);
  b.push_back(128);
  b.push_back(static_cast<uint8_t>(m.itMixVolume));
  b.push_back(static_cast<uint8_t>(m.speed));
  b.push_back(static_cast<uint8_t>(m.tempo));
  b.push_back(128);
  b.push_back(0);
  const size_t messageAt = b.size();
  PutLe16(b, m.messageLengthOverride != 0 ? m.messageLengthOverride : static_cast<int>(m.message.size()));
  PutLe32(b, 0);
  PutLe32(b, 0);
  for (int c = 0; c < 64; ++c) b.push_back(c < m.channels ? 32 : 0xA0);
  for (int c = 0; c < 64; ++c) b.push_back(64);
  for (int o : m.orders) b.push_back(static_cast<uint8_t>(o));
  b.push_back(255);
  const size_t instrumentOffsetsAt = b.size();
  for (int i = 0; i < instruments; ++i) PutLe32(b, 0);
  const size_t sampleOffsetsAt = b.size();
  for (int i = 0; i < samples + patterns; ++i) PutLe32(b, 0);
  PutLe16(b, 0);  // no edit history
  auto putChunk = [&](const std::string& id, const Bytes& body) {
    PutText(b, id, 4);
    PutLe32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
  };
  for (int k = 0; k < m.extraPluginChunks; ++k) {
    Bytes body(140, 0);
    putChunk("FX" + std::string(1, static_cast<char>('0' + (k / 10) % 10)) + std::string(1, static_cast<char>('0' + k % 10)), body);
  }
  if (!m.echo.empty()) {
    Bytes body(132 + 24, 0);
    body[8] = static_cast<uint8_t>(m.echoRouting);
    std::memcpy(&body[64], "Echo", 4);
    body[128] = 24;
    for (size_t k = 0; k < m.echo.size() && k < 5; ++k) std::memcpy(&body[136 + 4 * k], &m.echo[k], 4);
    putChunk("FX00", body);
  }
  if (!m.message.empty()) {
    const size_t at = b.size();
    for (int k = 0; k < 4; ++k) b[messageAt + 2 + static_cast<size_t>(k)] = static_cast<uint8_t>((at >> (8 * k)) & 0xFF);
    for (char ch : m.message) b.push_back(static_cast<uint8_t>(ch));
  }
  auto putEnvelope = [&](const ItEnvelope& e) {
    b.push_back(static_cast<uint8_t>(e.flags));
    b.push_back(static_cast<uint8_t>(e.countOverride >= 0 ? e.countOverride : static_cast<int>(e.nodes.size())));
    b.push_back(static_cast<uint8_t>(e.loopStart));
    b.push_back(static_cast<uint8_t>(e.loopEnd));
    b.push_back(static_cast<uint8_t>(e.sustainStart));
    b.push_back(static_cast<uint8_t>(e.sustainEnd));
    for (int k = 0; k < 25; ++k) {
      const auto node = k < static_cast<int>(e.nodes.size()) ? e.nodes[static_cast<size_t>(k)] : std::pair<int, int>{0, 0};
      b.push_back(static_cast<uint8_t>(static_cast<int8_t>(node.second)));
      PutLe16(b, node.first);
    }
    b.push_back(0);
  };
  for (int i = 0; i < instruments; ++i) {
    const ItInstrument& inst = m.itInstruments[static_cast<size_t>(i)];
    const size_t at = b.size();
    for (int k = 0; k < 4; ++k) b[instrumentOffsetsAt + static_cast<size_t>(i) * 4 + static_cast<size_t>(k)] = static_cast<uint8_t>((at >> (8 * k)) & 0xFF);
    PutText(b, "IMPI", 4);
    PutText(b, "", 12);
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(inst.newNoteAction));
    b.push_back(static_cast<uint8_t>(inst.duplicateType));
    b.push_back(static_cast<uint8_t>(inst.duplicateAction));
    PutLe16(b, inst.fadeout);
    b.push_back(0);
    b.push_back(60);
    b.push_back(static_cast<uint8_t>(inst.globalVolume));
    b.push_back(static_cast<uint8_t>(inst.defaultPan));
    b.push_back(0);
    b.push_back(0);
    PutLe16(b, 0x0214);
    b.push_back(1);
    b.push_back(0);
    PutText(b, inst.name, 26);
    b.push_back(static_cast<uint8_t>(inst.cutoff));
    b.push_back(static_cast<uint8_t>(inst.resonance));
    b.push_back(static_cast<uint8_t>(inst.plugin));
    b.push_back(0);
    PutLe16(b, 0);
    for (int n = 0; n < 120; ++n) {
      if (!inst.keyboard.empty()) {
        const auto key = inst.keyboard[static_cast<size_t>(n) % inst.keyboard.size()];
        b.push_back(static_cast<uint8_t>(key.first));
        b.push_back(static_cast<uint8_t>(key.second));
      } else {
        b.push_back(static_cast<uint8_t>(n));
        b.push_back(static_cast<uint8_t>(inst.sample));
      }
    }
    putEnvelope(inst.volume);
    putEnvelope(inst.pan);
    putEnvelope(inst.pitch);
    PutLe32(b, 0);
  }
  auto setOffset = [&](int index, size_t offset) {
    for (int k = 0; k < 4; ++k) {
      b[sampleOffsetsAt + static_cast<size_t>(index) * 4 + static_cast<size_t>(k)] =
          static_cast<uint8_t>((offset >> (8 * k)) & 0xFF);
    }
  };
  std::vector<size_t> headerAt;
  for (int i = 0; i < samples; ++i) {
    const Sample& s = m.samples[static_cast<size_t>(i)];
    headerAt.push_back(b.size());
    setOffset(i, b.size());
    PutText(b, "IMPS", 4);
    PutText(b, "", 12);
    b.push_back(0);
    b.push_back(64);
    b.push_back(static_cast<uint8_t>(1 | (s.sixteenBit ? 2 : 0) | (s.stereo ? 4 : 0) | (s.compressed ? 8 : 0) |
                                      (s.loopLength > 0 ? 16 : 0)));
    b.push_back(static_cast<uint8_t>(s.volume));
    PutText(b, s.name, 26);
    b.push_back(static_cast<uint8_t>(1 | (s.compressed && s.secondDelta ? 4 : 0)));
    b.push_back(static_cast<uint8_t>(s.itPan >= 0 ? s.itPan : 32));
    PutLe32(b, static_cast<uint32_t>(SampleValues(s).size()));
    PutLe32(b, static_cast<uint32_t>(s.loopStart));
    PutLe32(b, static_cast<uint32_t>(s.loopStart + s.loopLength));
    PutLe32(b, static_cast<uint32_t>(s.c2Speed));
    PutLe32(b, 0);
    PutLe32(b, 0);
    PutLe32(b, 0);  // data offset, set below
    PutLe32(b, 0);  // no automatic vibrato
  }
  for (int p = 0; p < patterns; ++p) {
    setOffset(samples + p, b.size());
    const int rows = static_cast<int>(m.patterns[static_cast<size_t>(p)].size()) / m.channels;
    Bytes packed;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < m.channels; ++c) {
        const Cell& cell = m.patterns[static_cast<size_t>(p)][static_cast<size_t>(r * m.channels + c)];
        uint8_t mask = 0;
        if (cell.note != -1) mask |= 1;
        if (cell.instrument != 0) mask |= 2;
        if (cell.volume >= 0) mask |= 4;
        if (cell.effect != 0) mask |= 8;
        if (mask == 0) continue;
        packed.push_back(static_cast<uint8_t>((c + 1) | 0x80));
        packed.push_back(mask);
        if (mask & 1) packed.push_back(cell.note == -2 ? 254 : (cell.note == -3 ? 255 : static_cast<uint8_t>(cell.note)));
        if (mask & 2) packed.push_back(static_cast<uint8_t>(cell.instrument));
        if (mask & 4) packed.push_back(static_cast<uint8_t>(cell.volume));
        if (mask & 8) {
          packed.push_back(static_cast<uint8_t>(cell.effect));
          packed.push_back(static_cast<uint8_t>(cell.parameter));
        }
      }
      packed.push_back(0);
    }
    PutLe16(b, static_cast<int>(packed.size()));
    PutLe16(b, rows);
    PutLe32(b, 0);
    b.insert(b.end(), packed.begin(), packed.end());
  }
  for (int i = 0; i < samples; ++i) {
    const Sample& s = m.samples[static_cast<size_t>(i)];
    const size_t at = b.size();
    for (int k = 0; k < 4; ++k) b[headerAt[static_cast<size_t>(i)] + 72 + static_cast<size_t>(k)] = static_cast<uint8_t>((at >> (8 * k)) & 0xFF);
    for (int side = 0; side < (s.stereo ? 2 : 1); ++side) {
      std::vector<int> values = SampleValues(s, side);
      if (s.sixteenBit && s.raw.empty()) {
        for (int& v : values) v *= 256;
      }
      if (s.compressed) {
        const Bytes stream = ItCompress(values, s.sixteenBit ? 16 : 8, s.secondDelta);
        b.insert(b.end(), stream.begin(), stream.end());
        continue;
      }
      for (int v : values) {
        if (s.sixteenBit) {
          PutLe16(b, v & 0xFFFF);
        } else {
          b.push_back(static_cast<uint8_t>(v & 0xFF));
        }
      }
    }
  }
  return b;
}

// An XM module. Notes are the writer's numbering (C-4 = 48) stored + 1,
// -3 is key off (97); the volume cell is the stored volume-column byte
// (-1 none); effects are XM's numbers (0..15 for 0..F, 16 = G, ...).
inline Bytes WriteXm(const Module& m) {
  std::vector<XmInstrument> instruments = m.instruments;
  if (instruments.empty()) {
    for (const Sample& s : m.samples) {
      XmInstrument inst;
      inst.name = s.name;
      inst.samples = {s};
      instruments.push_back(inst);
    }
  }
  Bytes b;
  PutText(b, "Extended Module: ", 17);
  PutText(b, m.name, 20);
  b.push_back(0x1A);
  PutText(b, "fixture writer", 20);
  PutLe16(b, 0x0104);
  PutLe32(b, 276);
  const int songLength = m.songLength >= 0 ? m.songLength : static_cast<int>(m.orders.size());
  PutLe16(b, songLength);
  PutLe16(b, m.restart);
  PutLe16(b, m.xmChannelsOverride >= 0 ? m.xmChannelsOverride : m.channels);
  PutLe16(b, static_cast<int>(m.patterns.size()));
  PutLe16(b, static_cast<int>(instruments.size()));
  PutLe16(b, m.linear ? 1 : 0);
  PutLe16(b, m.speed);
  PutLe16(b, m.tempo);
  for (int i = 0; i < 256; ++i) b.push_back(i < static_cast<int>(m.orders.size()) ? static_cast<uint8_t>(m.orders[static_cast<size_t>(i)]) : 0);
  for (const auto& pattern : m.patterns) {
    const int rows = static_cast<int>(pattern.size()) / m.channels;
    Bytes packed;
    bool any = false;
    for (const Cell& cell : pattern) {
      uint8_t fields[5] = {
          static_cast<uint8_t>(cell.note == -3 ? 97 : (cell.note >= 0 ? cell.note + 1 : 0)),
          static_cast<uint8_t>(cell.instrument), static_cast<uint8_t>(cell.volume >= 0 ? cell.volume : 0),
          static_cast<uint8_t>(cell.effect), static_cast<uint8_t>(cell.parameter)};
      uint8_t mask = 0x80;
      for (int i = 0; i < 5; ++i) {
        if (fields[i] != 0) mask |= static_cast<uint8_t>(1 << i);
      }
      any = any || mask != 0x80;
      packed.push_back(mask);
      for (int i = 0; i < 5; ++i) {
        if (fields[i] != 0) packed.push_back(fields[i]);
      }
    }
    if (!any) packed.clear();  // an empty pattern is stored without data
    PutLe32(b, 9);
    b.push_back(0);
    PutLe16(b, rows);
    PutLe16(b, static_cast<int>(packed.size()));
    b.insert(b.end(), packed.begin(), packed.end());
  }
  auto putEnvelope = [&](const XmEnvelope& e) {
    for (int i = 0; i < 12; ++i) {
      const auto point = i < static_cast<int>(e.points.size()) ? e.points[static_cast<size_t>(i)] : std::pair<int, int>{0, 0};
      PutLe16(b, point.first);
      PutLe16(b, point.second);
    }
  };
  for (const XmInstrument& inst : instruments) {
    const size_t start = b.size();
    const int headerSize = inst.headerSizeOverride >= 0 ? inst.headerSizeOverride : (inst.samples.empty() ? 29 : 263);
    PutLe32(b, static_cast<uint32_t>(headerSize));
    PutText(b, inst.name, 22);
    b.push_back(0);
    PutLe16(b, static_cast<int>(inst.samples.size()));
    if (!inst.samples.empty()) {
      PutLe32(b, 40);
      for (int n = 0; n < 96; ++n) {
        b.push_back(static_cast<uint8_t>(n < static_cast<int>(inst.noteMap.size()) ? inst.noteMap[static_cast<size_t>(n)] : 0));
      }
      putEnvelope(inst.volume);
      putEnvelope(inst.pan);
      b.push_back(static_cast<uint8_t>(inst.volume.countOverride >= 0 ? inst.volume.countOverride : static_cast<int>(inst.volume.points.size())));
      b.push_back(static_cast<uint8_t>(inst.pan.countOverride >= 0 ? inst.pan.countOverride : static_cast<int>(inst.pan.points.size())));
      b.push_back(static_cast<uint8_t>(inst.volume.sustain));
      b.push_back(static_cast<uint8_t>(inst.volume.loopStart));
      b.push_back(static_cast<uint8_t>(inst.volume.loopEnd));
      b.push_back(static_cast<uint8_t>(inst.pan.sustain));
      b.push_back(static_cast<uint8_t>(inst.pan.loopStart));
      b.push_back(static_cast<uint8_t>(inst.pan.loopEnd));
      b.push_back(static_cast<uint8_t>(inst.volume.type));
      b.push_back(static_cast<uint8_t>(inst.pan.type));
      b.push_back(static_cast<uint8_t>(inst.vibratoType));
      b.push_back(static_cast<uint8_t>(inst.vibratoSweep));
      b.push_back(static_cast<uint8_t>(inst.vibratoDepth));
      b.push_back(static_cast<uint8_t>(inst.vibratoRate));
      PutLe16(b, inst.fadeout);
    }
    // A stored size beyond the fields is written as it is, not padded to.
    while (b.size() < start + static_cast<size_t>(std::min(headerSize, 263))) b.push_back(0);
    if (static_cast<size_t>(headerSize) < b.size() - start) b.resize(start + static_cast<size_t>(headerSize));
    std::vector<Bytes> data;
    for (const Sample& s : inst.samples) {
      Bytes d = s.storedBytes;
      if (d.empty()) {
        const std::vector<int> values = SampleValues(s);
        int previous = 0;
        for (int v : values) {
          const int value = s.sixteenBit && s.raw.empty() ? v * 256 : v;
          const int delta = value - previous;
          previous = value;
          if (s.sixteenBit) {
            PutLe16(d, delta & 0xFFFF);
          } else {
            d.push_back(static_cast<uint8_t>(delta & 0xFF));
          }
        }
      }
      const int unit = s.sixteenBit ? 2 : 1;
      PutLe32(b, static_cast<uint32_t>(d.size()));
      PutLe32(b, static_cast<uint32_t>(s.loopStart * unit));
      PutLe32(b, static_cast<uint32_t>(s.loopLength * unit));
      b.push_back(static_cast<uint8_t>(s.volume));
      b.push_back(static_cast<uint8_t>(static_cast<int8_t>(s.xmFinetune)));
      b.push_back(static_cast<uint8_t>((s.loopLength > 0 ? (s.pingPong ? 2 : 1) : 0) | (s.sixteenBit ? 0x10 : 0)));
      b.push_back(static_cast<uint8_t>(s.pan));
      b.push_back(static_cast<uint8_t>(static_cast<int8_t>(s.relativeNote)));
      b.push_back(0);
      PutText(b, s.name, 22);
      data.push_back(d);
    }
    for (const Bytes& d : data) b.insert(b.end(), d.begin(), d.end());
  }
  return b;
}

// A module of n channels whose every pattern has a note on each channel
// every few rows with a mix of effects: the shape of real music, for the
// benchmark, fuzz seeds and timeline tests.
inline Module BusySong(int channels, bool s3m, int patternCount, int orderCount) {
  Module m;
  m.channels = channels;
  m.name = "busy song";
  for (int i = 0; i < 4; ++i) {
    Sample s;
    s.name = "tone " + std::to_string(i);
    s.wave = i == 3 ? Wave::kNoise : (i % 2 == 0 ? Wave::kSquare : Wave::kSine);
    s.length = 2000 + 500 * i;
    s.cycle = 16 + 8 * i;
    s.loopStart = 400;
    s.loopLength = 1200;
    s.volume = 48 + 4 * i;
    s.sixteenBit = s3m && i % 2 == 1;
    s.stereo = s3m && i == 2;
    m.samples.push_back(s);
  }
  for (int p = 0; p < patternCount; ++p) {
    auto pattern = EmptyPattern(channels);
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < channels; ++c) {
        if ((r + c) % 4 != 0) continue;
        Cell& cell = At(pattern, channels, r, c);
        cell.note = 36 + (r * 7 + c * 5 + p * 3) % 36;
        cell.instrument = 1 + (c + r / 4) % 4;
        const int kind = (r / 4 + c + p) % 5;
        if (s3m) {
          const int effects[5] = {0, 8, 4, 18, 10};   // none, H vibrato, D slide, R tremolo, J arpeggio
          const int params[5] = {0, 0x44, 0x02, 0x34, 0x37};
          cell.effect = effects[kind];
          cell.parameter = params[kind];
          if (kind == 0) cell.volume = 40;
        } else {
          const int effects[5] = {0, 4, 0xA, 7, 0};
          const int params[5] = {0, 0x44, 0x02, 0x34, 0x37};
          cell.effect = effects[kind];
          cell.parameter = params[kind];
        }
      }
    }
    m.patterns.push_back(pattern);
  }
  for (int o = 0; o < orderCount; ++o) m.orders.push_back(o % patternCount);
  return m;
}

// An XM song of instruments with volume and pan envelopes (sustain and
// loop), fade-out and automatic vibrato, 8- and 16-bit samples, key-offs
// and volume-column commands between the notes.
inline Module EnvelopeSong(int channels, bool linear, int patternCount, int orderCount) {
  Module m = BusySong(channels, false, patternCount, orderCount);
  m.name = "envelope song";
  m.linear = linear;
  for (int i = 0; i < 4; ++i) {
    XmInstrument inst;
    inst.name = "instrument " + std::to_string(i);
    Sample s = m.samples[static_cast<size_t>(i)];
    s.sixteenBit = i % 2 == 1;
    s.relativeNote = i - 1;
    s.xmFinetune = 16 * i - 24;
    s.pan = 64 + 32 * i;
    s.pingPong = i == 2;
    inst.samples = {s};
    inst.volume.points = {{0, 64}, {6, 40}, {14, 48}, {30, 8}, {60, 0}};
    inst.volume.type = 1 | (i % 2 == 0 ? 2 : 4);
    inst.volume.sustain = 2;
    inst.volume.loopStart = 1;
    inst.volume.loopEnd = 2;
    inst.pan.points = {{0, 32}, {10, 0}, {20, 64}};
    inst.pan.type = i == 3 ? 0 : 1;
    inst.vibratoType = i % 4;
    inst.vibratoSweep = 8 * i;
    inst.vibratoDepth = i == 0 ? 0 : 4 + i;
    inst.vibratoRate = 8 + 4 * i;
    inst.fadeout = 600 + 300 * i;
    m.instruments.push_back(inst);
  }
  m.samples.clear();
  for (size_t p = 0; p < m.patterns.size(); ++p) {
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < channels; ++c) {
        Cell& cell = At(m.patterns[p], channels, r, c);
        if ((r + c) % 4 == 2 && cell.note < 0) cell.note = -3;  // key off between the notes
        if ((r + c) % 8 == 1) cell.volume = 0x61 + (r % 4);     // volume-column slides
        if ((r + c) % 16 == 5) cell.volume = 0xC0 + (r % 16);   // volume-column pans
      }
    }
  }
  return m;
}

// An IT song in instrument mode: instruments with new-note actions
// (cut, continue, note off, fade), duplicate checks, volume, pan and pitch
// envelopes with loops, sustain loops and carry, fade-outs and filters;
// note-offs and volume-column commands between the notes.
inline Module ItInstrumentSong(int channels, bool linear, int patternCount, int orderCount) {
  Module m = BusySong(channels, true, patternCount, orderCount);
  m.name = "instrument song";
  m.linear = linear;
  for (Sample& s : m.samples) s.stereo = false;
  for (int i = 0; i < 4; ++i) {
    ItInstrument inst;
    inst.name = "instrument " + std::to_string(i);
    inst.sample = i + 1;
    inst.newNoteAction = i;
    inst.duplicateType = i == 3 ? 1 : 0;
    inst.duplicateAction = 1;
    inst.fadeout = 64 + 64 * i;
    inst.volume.nodes = {{0, 64}, {5, 30}, {12, 50}, {30, 10}, {50, 0}};
    inst.volume.flags = 1 | (i % 2 == 0 ? 4 : 2) | (i == 1 ? 8 : 0);
    inst.volume.loopStart = 1;
    inst.volume.loopEnd = 2;
    inst.volume.sustainStart = 2;
    inst.volume.sustainEnd = 2;
    inst.pan.nodes = {{0, 0}, {10, -20}, {20, 20}};
    inst.pan.flags = i == 2 ? 0 : 1;
    inst.pitch.nodes = {{0, 0}, {8, 6}, {16, -4}};
    inst.pitch.flags = i == 3 ? 1 : 0;
    if (i == 2) {
      inst.cutoff = 0x80 | 90;
      inst.resonance = 0x80 | 20;
    }
    m.itInstruments.push_back(inst);
  }
  for (size_t p = 0; p < m.patterns.size(); ++p) {
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < channels; ++c) {
        Cell& cell = At(m.patterns[p], channels, r, c);
        if ((r + c) % 4 == 2 && cell.note < 0) cell.note = -3;  // note off between the notes
        if ((r + c) % 8 == 1 && cell.volume < 0) cell.volume = 100;  // volume-column slide down
      }
    }
  }
  return m;
}

}  // namespace orrery::trackerfixtures
