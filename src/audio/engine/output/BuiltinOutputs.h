// The engine's own outputs: SilentOutput mixes each update into a scratch
// block and drops it; ClockedSilentOutput is polled, its play position
// follows the millisecond clock and its buffer is a ring the block feed
// fills; WavWriterOutput writes each update's block into a RIFF/WAVE file,
// under a temporary name that becomes the caller's name when the output
// stops. Their descriptions are in BuiltinPlugins.h.
#pragma once

#include <cstdint>

#include "audio/engine/io/AudioFileWrite.h"
#include "audio/engine/plugin/PluginInstances.h"

namespace orrery {

inline constexpr uint32_t kOutputCapsAll = 0xFC;
inline constexpr uint32_t kWavHeaderBytes = 68;
inline constexpr uint32_t kWavFileNameBytes = 256;
// The name written to when the caller gives none, and what is added to the
// name while the file is being written.
inline constexpr const char* kWavDefaultFileName = "mixed-output.wav";
inline constexpr const char* kWavPartialSuffix = ".writing";
inline constexpr uint32_t kWavPartialSuffixBytes = 9;  // with its terminator
// Longest block an output takes (frames); longer ones are refused.
inline constexpr int32_t kOutputMaxBlockLength = 65536;

struct SilentOutputFields {
  uint32_t blockLength = 0;
  void* mixBuffer = nullptr;
};

struct ClockedSilentOutputFields {
  uint32_t ringBytes = 0;
  uint8_t* ring = nullptr;
};

struct WavWriterOutputFields {
  char fileName[kWavFileNameBytes] = {};
  void* mixBuffer = nullptr;
  uint32_t blockLength = 0;
  uint32_t mixBufferBytes = 0;
  int32_t channels = 0;
  int32_t rate = 0;
  int32_t bits = 0;
  uint32_t dataBytes = 0;
  int32_t format = 0;
  AudioWriteHandle file = nullptr;
  char partialName[kWavFileNameBytes + kWavPartialSuffixBytes] = {};
};

// The 68-byte header of a file of dataBytes sample bytes (little-endian).
void BuildWavHeader(uint8_t* header, int32_t format, int32_t channels, int32_t rate, int32_t bits,
                    uint32_t dataBytes);

}  // namespace orrery
