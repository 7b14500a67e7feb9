// Writes the seed corpus of the image_decode fuzz target: small real PNG
// and JPEG files of every kind the loader handles, made with libpng and
// libjpeg directly (the pictures of the texture tests).
//
// Usage: image_decode_seeds <output folder>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PictureEncoding.h"

using namespace orrery::texture_test;

namespace {

// Colour ramps that differ per channel, so swapped channels or axes show up. The casts keep the
// low eight bits: in a 9 by 7 picture x = 8 gives 320, stored as 64, while alpha falls from 255 to
// 95.
void Pattern(int32_t x, int32_t y, uint8_t p[4]) {
  p[0] = static_cast<uint8_t>(x * 40);
  p[1] = static_cast<uint8_t>(y * 40);
  p[2] = static_cast<uint8_t>((x ^ y) * 30);
  p[3] = static_cast<uint8_t>(255 - x * 20);
}

// The file is closed even after a short write, and a failing close counts as failure too, since
// buffered bytes may reach the disk only then.
bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  // The folder must already exist, because fopen creates no directories.
  const std::string folder = std::string(argv[1]) + "/";
  bool ok = true;
  PictureOptions options;
  options.width = 9;
  options.height = 7;
  // The &= does not short-circuit, so a failed file leaves the later ones still attempted.
  ok &= Write(folder + "baseline_rgb.jpg", MakeJpeg(options, &Pattern));
  options.progressive = true;
  ok &= Write(folder + "progressive_rgb.jpg", MakeJpeg(options, &Pattern));
  // The options carry over from picture to picture; without this reset the grey and four-component
  // files would be progressive too.
  options.progressive = false;
  options.components = 1;
  ok &= Write(folder + "grey.jpg", MakeJpeg(options, &Pattern));
  options.components = 4;
  ok &= Write(folder + "cmyk.jpg", MakeJpeg(options, &Pattern));
  ok &= Write(folder + "rgb.png", MakePng(5, 3, PNG_COLOR_TYPE_RGB, 8, false, &Pattern));
  ok &= Write(folder + "rgba_interlaced.png", MakePng(9, 7, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, &Pattern));
  ok &= Write(folder + "rgb16_gamma.png", MakePng(4, 4, PNG_COLOR_TYPE_RGB, 16, false, &Pattern, false, 0.5));
  ok &= Write(folder + "grey_alpha.png", MakePng(4, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, &Pattern));
  // Six 2-bit pixels fill 12 bits, so each row ends in a partly used byte.
  ok &= Write(folder + "grey2.png", MakePng(6, 2, PNG_COLOR_TYPE_GRAY, 2, false, &Pattern));
  ok &= Write(folder + "palette_trns.png",
              MakePng(6, 3, PNG_COLOR_TYPE_PALETTE, 4, false,
                      [](int32_t x, int32_t y, uint8_t p[4]) { p[0] = static_cast<uint8_t>((x + y) % 4); }, true));
  return ok ? 0 : 1;
}
