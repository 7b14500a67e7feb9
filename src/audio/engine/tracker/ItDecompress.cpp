/*
 * Turns packed IT sample blocks into 8- or 16-bit samples. Both public decoders run one template,
 * steered by a small table of widths. For each block, LoadBlock copies the bytes into a pool
 * buffer the decoder owns, ReadBits eats that copy word by word, and the template sums the deltas
 * into the destination. The code width and the sums start afresh with each block, and the caller's
 * source pointer moves on block by block.
 */
#include "audio/engine/tracker/ItDecompress.h"

#include <cstring>
#include <type_traits>

#include "audio/engine/memory/AudioPool.h"

namespace orrery {

namespace {

constexpr uint32_t kItDecoderMemoryType = 0x2;

// What differs between the 8- and 16-bit decoders.
struct ItWidths {
  uint32_t fullWidth;        // 9 or 17: the width a block starts at
  uint32_t sampleBits;       // 8 or 16
  uint32_t smallChangeBits;  // 3 or 4: the bits of a change from widths up to 6
  uint32_t borderSpan;       // 8 or 16: the change codes above the border
  uint32_t blockSamples;
};

constexpr ItWidths kWidths8{9, 8, 3, 8, kItBlockSamples8};
constexpr ItWidths kWidths16{17, 16, 4, 16, kItBlockSamples16};

// The destination needs room for (sampleCount - 1) * stride + 1 samples. A count of 0 succeeds
// without reading; after a failure, the samples already written stay there.
template <typename Sample>
AudioResult Decompress(ItPlayer& decoder, const ItWidths& widths, const uint8_t** source, const uint8_t* sourceEnd,
                       Sample* destination, uint32_t sampleCount, int32_t secondDelta, uint32_t stride) {
  if (source == nullptr || *source == nullptr || destination == nullptr || sourceEnd == nullptr) {
    return kAudioInvalidArgument;
  }
  const uint32_t sampleMask = (1u << widths.sampleBits) - 1u;
  uint32_t remaining = sampleCount;
  Sample* out = destination;
  while (remaining > 0) {
    AudioResult result = decoder.LoadBlock(source, sourceEnd);
    if (result != kAudioOk) return result;
    const uint32_t blockSamples = remaining < widths.blockSamples ? remaining : widths.blockSamples;
    uint32_t width = widths.fullWidth;
    uint32_t acc1 = 0;
    uint32_t acc2 = 0;
    uint32_t produced = 0;
    int32_t changesInARow = 0;
    while (produced < blockSamples) {
      // A full-width code can ask for a width of up to 256, so the limit is checked before
      // ReadBits shifts by it.
      if (width > widths.fullWidth) {
        decoder.FreeBlock();
        return kAudioUnsupported;
      }
      uint32_t value = decoder.ReadBits(width);
      if (decoder.readPastBlock || changesInARow > kItMaxWidthChangesInARow) {
        decoder.FreeBlock();
        return kAudioUnsupported;
      }
      uint32_t newWidth = 0;
      if (width <= 6) {
        // In narrow codes the value with just its top bit set, 32 at width 6, announces a change,
        // and the next few bits hold the new width less one.
        if (value == (1u << (width - 1))) {
          newWidth = decoder.ReadBits(widths.smallChangeBits) + 1;
          if (decoder.readPastBlock) {
            decoder.FreeBlock();
            return kAudioUnsupported;
          }
        }
      } else if (width < widths.fullWidth) {
        // For 8-bit data at width 7 the border is 63 - 4 = 59, so codes 60 to 67 mean new widths 1
        // to 8 and the rest are deltas.
        const uint32_t border = (sampleMask >> (widths.fullWidth - width)) - widths.borderSpan / 2;
        if (value > border && value <= border + widths.borderSpan) newWidth = value - border;
      } else if ((value & (1u << widths.sampleBits)) != 0) {
        width = (value & 0xFFu) + 1;
        ++changesInARow;
        continue;
      }
      if (newWidth != 0) {
        // A change to the current width would be useless, so the numbering skips it: at width 7, 6
        // stays 6 but 7 means 8.
        width = newWidth < width ? newWidth : newWidth + 1;
        ++changesInARow;
        continue;
      }
      if (width < widths.sampleBits) {
        // Sign-extends the delta: at width 6, 0x3F becomes -1. Wider codes need no extension,
        // since the mask below keeps just the sample's bits.
        const uint32_t shift = 32 - width;
        value = static_cast<uint32_t>(static_cast<int32_t>(value << shift) >> shift);
      }
      acc1 = (acc1 + value) & sampleMask;
      acc2 = (acc2 + acc1) & sampleMask;
      const uint32_t written = secondDelta == 1 ? acc2 : acc1;
      *out = static_cast<Sample>(static_cast<std::make_unsigned_t<Sample>>(written));
      out += stride;
      ++produced;
      changesInARow = 0;
    }
    decoder.FreeBlock();
    remaining -= blockSamples;
  }
  return kAudioOk;
}

}  // namespace

uint32_t ItPlayer::ReadBits(uint32_t n) {
  if (bitCursor == nullptr) {
    readPastBlock = true;
    return 0;
  }
  if (bitsLeft >= n) {
    const uint32_t value = *bitCursor & ((1u << n) - 1u);
    *bitCursor >>= n;
    bitsLeft = static_cast<uint8_t>(bitsLeft - n);
    return value;
  }
  uint32_t value = bitsLeft > 0 ? *bitCursor : 0u;
  const uint32_t low = bitsLeft;
  const uint32_t high = n - low;
  // No word is left. With bitsLeft at 0, later reads that want bits fail here too, and the caller
  // discards the partial value.
  if (bitCursor + 1 >= blockEnd) {
    readPastBlock = true;
    bitsLeft = 0;
    return value;
  }
  ++bitCursor;
  // With 5 bits left and 9 wanted, the 5 are the low part, 4 from the next word go in above them,
  // and 28 remain.
  value |= (*bitCursor & ((1u << high) - 1u)) << low;
  *bitCursor >>= high;
  bitsLeft = static_cast<uint8_t>(32 - high);
  return value;
}

AudioResult ItPlayer::LoadBlock(const uint8_t** source, const uint8_t* sourceEnd) {
  FreeBlock();
  readPastBlock = false;
  const uint8_t* at = *source;
  if (sourceEnd - at < 2) return kAudioUnsupported;
  size_t byteCount = static_cast<size_t>(at[0]) | (static_cast<size_t>(at[1]) << 8);
  at += 2;
  const size_t available = static_cast<size_t>(sourceEnd - at);
  if (byteCount > available) byteCount = available;
  // Whole words over the block's bytes; the slack of the last word is
  // cleared, and the reader stops at the last word.
  const size_t wordCount = byteCount / 4 + 1;
  blockBuffer = static_cast<uint8_t*>(
      GetEnginePool().Alloc(wordCount * 4, __FILE__, __LINE__, kItDecoderMemoryType, false));
  // *source has not moved yet, so it still points at this block's byte count.
  if (blockBuffer == nullptr) return kAudioOutOfMemory;
  if (byteCount > 0) std::memcpy(blockBuffer, at, byteCount);
  std::memset(blockBuffer + byteCount, 0, wordCount * 4 - byteCount);
  *source = at + byteCount;
  bitCursor = reinterpret_cast<uint32_t*>(blockBuffer);
  blockEnd = bitCursor + wordCount;
  // Bits of the block: when they end inside the last word the reader may
  // take its cleared slack, which a well-formed stream never uses.
  bitsLeft = 32;
  return kAudioOk;
}

AudioResult ItPlayer::FreeBlock() {
  if (blockBuffer != nullptr) {
    GetEnginePool().Free(blockBuffer, __FILE__, __LINE__);
    blockBuffer = nullptr;
  }
  // With no cursor, ReadBits reports a read past the block instead of touching freed memory; a
  // repeated call does no harm.
  bitCursor = nullptr;
  blockEnd = nullptr;
  bitsLeft = 0;
  return kAudioOk;
}

AudioResult ItPlayer::Decompress8(const uint8_t** source, const uint8_t* sourceEnd, int8_t* destination,
                                  uint32_t sampleCount, int32_t secondDelta, uint32_t stride) {
  return Decompress(*this, kWidths8, source, sourceEnd, destination, sampleCount, secondDelta, stride);
}

AudioResult ItPlayer::Decompress16(const uint8_t** source, const uint8_t* sourceEnd, int16_t* destination,
                                   uint32_t sampleCount, int32_t secondDelta, uint32_t stride) {
  return Decompress(*this, kWidths16, source, sourceEnd, destination, sampleCount, secondDelta, stride);
}

}  // namespace orrery
