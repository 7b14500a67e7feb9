// IMA ADPCM blocks as RIFF/WAVE stores them: per channel a 4-byte header
// (first sample, step index, a spare byte), then groups of 4 bytes (8
// samples, low nibble first) per channel in turn.
#pragma once

#include <cstdint>

namespace orrery {

// Samples per channel that a block of blockBytes holds for channels
// channels; 0 when the size is not a valid block size.
uint32_t ImaSamplesPerBlock(uint32_t blockBytes, uint32_t channels);

// Decodes one block (possibly cut short at the end of the data: only whole
// 4-byte groups count) into interleaved 16-bit samples. out holds
// maxSamples samples per channel. Returns the samples per channel written.
uint32_t ImaDecodeBlock(const uint8_t* block, uint32_t blockBytes, uint32_t channels, int16_t* out,
                        uint32_t maxSamples);

}  // namespace orrery
