// PNG and JPEG: bytes of either decoded from memory into an ImageTexture
// (optionally compressed to DXT), and PNG encoding of an image (textures'
// PNG export and screen captures) with the file writer built on it. Only
// memory is decoded; nothing here reads files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "texture/ImageBuffer.h"

namespace orrery {

class ImageTexture;

// Compression of LoadImageIntoTexture.
inline constexpr int32_t kLoadUncompressed = 0;
inline constexpr int32_t kLoadDxt = 1;
inline constexpr int32_t kLoadDxtHighQuality = 2;

// A decoded picture may hold at most this many pixels per byte of its file
// (beyond a floor of kFreePixelAllowance), so that a few bytes cannot make
// the player allocate and fill a picture of any size.
inline constexpr int64_t kMaxPixelsPerInputByte = 1024;
inline constexpr int64_t kFreePixelAllowance = 1 << 16;

// Decodes JPEG, else PNG bytes into the texture (its size and format follow
// the picture); bytes that are neither become an 8 x 8 placeholder.
// Always true.
bool LoadImageIntoTexture(ImageTexture& texture, const uint8_t* data, size_t size, int32_t compression,
                          bool makeNoLongerReadable);
// The decoding part of LoadImageIntoTexture (DXT compression included, no
// upload): false when the bytes are neither JPEG nor PNG it can load.
bool DecodeImageIntoTexture(ImageTexture& texture, const uint8_t* data, size_t size, int32_t compression);
// Each false when the bytes are not a picture it can load; `staging` may
// then hold a buffer the caller frees (FreeImageStaging).
bool ReadJpegIntoTexture(ImageTexture& texture, const uint8_t* data, size_t size, bool compress, uint8_t** staging);
bool ReadPngIntoTexture(ImageTexture& texture, const uint8_t* data, size_t size, bool compress, uint8_t** staging);
void FreeImageStaging(uint8_t* staging);

// PNG bytes of the image (RGB for formats 3 and 7, RGBA otherwise); the
// last row is written first, so row 0 is the picture's bottom row.
bool EncodeImageToPNG(const ImageReference& image, std::vector<uint8_t>& out);
// Encodes and writes through the installed file writer (a temporary file
// renamed over the path).
bool WriteImageToPngFile(const ImageReference& image, std::string_view path);

using ImageFileWriter = bool (*)(const void* data, uint32_t size, std::string_view path);
// The application installs the platform's safe file writer.
void SetImageFileWriter(ImageFileWriter writer);

// False when width + 3 or height + 3 overflow 32 bits, when width x height
// overflows, or when it reaches 2^27.
bool CheckImageSizeProduct(uint32_t width, uint32_t height);
// The picture is small enough for the bytes it came from.
bool CheckPixelsForInput(uint32_t width, uint32_t height, size_t inputBytes);

}  // namespace orrery
