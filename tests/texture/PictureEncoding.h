// Pictures made in memory through libjpeg and libpng directly (not through
// the player's codecs): the fixtures of the codec tests and the seeds of the
// image fuzz target.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::texture_test {

struct PictureOptions {
  int32_t width = 8;
  int32_t height = 8;
  int32_t components = 3;  // JPEG: 1, 3 or 4 (CMYK)
  bool progressive = false;
  int32_t quality = 95;
};
// Pixel (x, y), the top row first: the generator fills 4 bytes.
using PictureGenerator = void (*)(int32_t x, int32_t y, uint8_t out[4]);
std::vector<uint8_t> MakeJpeg(const PictureOptions& options, PictureGenerator generator);
// colorType and bitDepth as libpng names them; palette pictures use the
// generator's first byte as index into a 4-entry palette (with alpha when
// withTransparency).
std::vector<uint8_t> MakePng(int32_t width, int32_t height, int32_t colorType, int32_t bitDepth, bool interlaced,
                             PictureGenerator generator, bool withTransparency = false, double gamma = 0);

}  // namespace orrery::texture_test
