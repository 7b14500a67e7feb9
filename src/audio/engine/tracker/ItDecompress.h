// Decoders of the compressed sample data of IT modules: blocks of
// variable-width delta codes (the 2.14 scheme) and its variant with a second
// delta stage (2.15). The IT player keeps the decoder's state in its own
// record and decodes one channel of a sample at a time, straight into the
// sample's sound.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

// Samples one block holds at most, by sample width.
inline constexpr uint32_t kItBlockSamples8 = 0x8000;
inline constexpr uint32_t kItBlockSamples16 = 0x4000;
// Width changes in a row after which a block counts as corrupt: a stream
// changes the width at most once before each sample it codes.
inline constexpr int32_t kItMaxWidthChangesInARow = 16;

struct ItPlayer {
  // The block being decoded (owned while it is), the current 32-bit word,
  // the bits of it not consumed yet, and the block's words in all: words past
  // them are never read (their bits would come from outside the block).
  uint8_t* blockBuffer = nullptr;
  uint32_t* bitCursor = nullptr;
  uint8_t bitsLeft = 0;
  uint32_t* blockEnd = nullptr;
  // Set when a read wanted bits past the block's bytes.
  bool readPastBlock = false;

  ItPlayer() = default;
  ItPlayer(const ItPlayer&) = delete;
  ItPlayer& operator=(const ItPlayer&) = delete;
  ~ItPlayer() { FreeBlock(); }

  // n bits (1..17), low bits first.
  uint32_t ReadBits(uint32_t n);
  // Takes the block at *source (its uint16 byte count, then its bytes, cut
  // to what remains before sourceEnd) and moves *source past it.
  AudioResult LoadBlock(const uint8_t** source, const uint8_t* sourceEnd);
  AudioResult FreeBlock();
  // sampleCount samples of one channel; sample k goes to destination +
  // k x stride samples. secondDelta 1 decodes the 2.15 variant.
  AudioResult Decompress8(const uint8_t** source, const uint8_t* sourceEnd, int8_t* destination,
                          uint32_t sampleCount, int32_t secondDelta, uint32_t stride);
  AudioResult Decompress16(const uint8_t** source, const uint8_t* sourceEnd, int16_t* destination,
                           uint32_t sampleCount, int32_t secondDelta, uint32_t stride);
};

}  // namespace orrery
