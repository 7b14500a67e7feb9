// DXT (S3TC: DXT1, DXT3, DXT5) blocks: the encoder driver that cuts an
// RGBA32 picture into 4 x 4 blocks for the stb block compressor, and the
// software decoders used wherever pixels of block data are needed on the
// processor.
#pragma once

#include <cstdint>

#include "texture/TextureFormat.h"

namespace orrery {

// Quality modes of the encoder.
inline constexpr int32_t kDxtQualityNormal = 0;
inline constexpr int32_t kDxtQualityHigh = 1;

// Writes DXT5 blocks (withAlpha) or DXT1 blocks, block row by block row;
// `destination` holds ceil(width / 4) x ceil(height / 4) blocks. Partial
// edge blocks repeat the pixels present. Nothing for a height or width
// below 1.
void EncodeDXTImage(int32_t width, int32_t height, const uint8_t* rgba32, uint8_t* destination, bool withAlpha,
                    int32_t quality);

// Decodes ceil(width / 4) x ceil(height / 4) blocks of format 10, 11 or 12
// into RGBA32 pixels; `pitchPixels` is the destination row length in pixels
// and the destination covers whole blocks. False (nothing written) for any
// other format. `destinationRows` is not used.
bool DecodeDXTImage(TextureFormat format, int32_t width, int32_t height, const uint8_t* blocks, int32_t pitchPixels,
                    int32_t destinationRows, uint8_t* rgba32);

// Bytes of one block of a DXT format (8 or 16); 0 for other formats.
int32_t DxtBlockBytes(TextureFormat format);

}  // namespace orrery
