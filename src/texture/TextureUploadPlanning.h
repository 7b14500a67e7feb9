// Texture upload planning shared by every render device: which formats go
// up compressed, decompressed or converted, how many stored levels are
// dropped to fit the size limit and the memory budget, the block sizes of
// compressed levels, DXT decoding and nearest-sample scaling. Nothing here
// knows a graphics interface; each device keeps its own layout table.
#pragma once

#include <cstdint>

namespace orrery {

struct UploadPath {
  bool isDxt;
  bool decompress;
  int32_t usage;
};
UploadPath SelectTextureUploadPath(int32_t format, int32_t usage, int32_t colorSpace, bool hasDxt,
                                   int32_t textureUnits, bool decodesAlphaScaledColor);

struct UploadMipRange {
  const uint8_t* data;  // first stored level that is uploaded
  int32_t width;        // its stored size
  int32_t height;
  int32_t firstLevel;
  int32_t lastLevel;
  int32_t targetWidth;  // size it is uploaded at
  int32_t targetHeight;
  int64_t byteSize;
  bool downscaled;
};
// Drops stored levels for skipMips, the maximum texture size and the
// memory budget (kilobytes). A compressed texture keeps at least 4 x 4.
UploadMipRange SelectUploadMipRange(int32_t skip, int32_t sourceFormat, int32_t uploadFormat, int32_t mipCount,
                                    bool compressed, const uint8_t* data, int32_t width, int32_t height,
                                    int32_t maxTextureSize, int64_t budgetKilobytes);
// The budget: a share of video memory less what textures already hold.
int64_t TextureBudgetKilobytes(float videoMemoryMB, int64_t textureBytesInUse);

// Moves to the next stored level: data past this one, every size halved
// with a minimum of 1.
void AdvanceUploadMip(int32_t format, const uint8_t*& data, int32_t& width, int32_t& height, int32_t& targetWidth,
                      int32_t& targetHeight);

// Bytes of one compressed level (formats 10, 11, 12, 34, 35, 36): 8 or 16
// per 4 x 4 block, partial blocks counted whole; 0 for other formats.
int64_t ComputeCompressedLevelBytes(int32_t format, int32_t width, int32_t height);

// Decodes one DXT level into 32-bit RGBA of max(4, w) x max(4, h) pixels;
// false for formats other than 10-12. With usage 2 the colour is scaled by
// alpha and alpha made opaque.
bool DecompressForUpload(int32_t width, int32_t height, int32_t format, const uint8_t* data, uint8_t* rgba,
                         int32_t usage);

// Nearest-sample scaling of an uncompressed level into target size.
void ScaleImageNearest(const uint8_t* source, int32_t width, int32_t height, int32_t bytesPerPixel,
                       uint8_t* destination, int32_t targetWidth, int32_t targetHeight);

}  // namespace orrery
