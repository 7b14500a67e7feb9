// PNG and JPEG: bytes of either decoded from memory into an ImageTexture
// (optionally compressed to DXT), and PNG encoding of an image (textures'
// PNG export and screen captures) with the file writer built on it. Only
// memory is decoded; nothing here reads files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text/LabeledString.h"
#include "texture/ImageBuffer.h"

namespace orrery {

class ImageTexture;

// Compression of LoadImageIntoTexture.
inline constexpr int32_t kLoadUncompressed = 0;
inline constexpr int32_t kLoadDxt = 1;
inline constexpr int32_t kLoadDxtHighQuality = 2;

// A decoded picture holds at most this many pixels (8192 x 8192): the memory
// and work of a decode are bounded by the picture, whatever the size of its
// file. No ratio of pixels to file bytes is asked for: deflate packs a flat
// picture of 1 to 8 bits per pixel far beyond any ratio that would still
// bound the work usefully.
inline constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 26;

// Why a decode refused its bytes, and the first warning of a decoder that
// went on over damaged data (JPEG: a truncated or corrupt stream decodes as
// far as it goes, the rest grey). Empty texts when there was nothing to say.
struct PictureDecodeReport {
  LabeledString problem;
  LabeledString warning;
};

// Decodes JPEG, else PNG bytes into the texture (its size and format follow
// the picture); bytes that are neither become an 8 x 8 placeholder.
// Always true.
bool LoadImageIntoTexture(ImageTexture& texture, const uint8_t* data, size_t size, int32_t compression,
                          bool makeNoLongerReadable);
// The decoding part of LoadImageIntoTexture (DXT compression included, no
// upload): false when the bytes are neither JPEG nor PNG it can load.
// With a report, it says why (the side or pixel limit with the picture's
// size, the decoder's own message, or that the bytes start like neither
// kind) and what the decoder warned about.
bool DecodeImageIntoTexture(ImageTexture& texture, const uint8_t* data, size_t size, int32_t compression,
                            PictureDecodeReport* report = nullptr);
// Each false when the bytes are not a picture it can load; `staging` may
// then hold a buffer the caller frees (FreeImageStaging).
bool ReadJpegIntoTexture(ImageTexture& texture, const uint8_t* data, size_t size, bool compress, uint8_t** staging,
                         PictureDecodeReport* report = nullptr);
bool ReadPngIntoTexture(ImageTexture& texture, const uint8_t* data, size_t size, bool compress, uint8_t** staging,
                        PictureDecodeReport* report = nullptr);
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
// Empty when a picture of that size may be decoded (each side at most the
// texture side limit, at most kMaxDecodedPixels pixels); else why not.
LabeledString CheckDecodedPictureSize(uint32_t width, uint32_t height);

}  // namespace orrery
