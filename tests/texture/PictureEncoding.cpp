/*
 * Turns a function that gives the colour of each pixel into complete JPEG or PNG bytes in memory.
 * Both encoders go through the picture row by row, ask the generator for four bytes a pixel, pack
 * the channels the colour layout needs into a row buffer and pass it to the library. libjpeg
 * writes into a buffer of its own that is copied out and freed, while libpng calls AppendBytes,
 * which grows the result directly.
 */
#include "PictureEncoding.h"

#include <csetjmp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <png.h>

namespace orrery::texture_test {

std::vector<uint8_t> MakeJpeg(const PictureOptions& options, PictureGenerator generator) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(options.width);
  info.image_height = static_cast<JDIMENSION>(options.height);
  info.input_components = options.components;
  // Three components are RGB, and so is any count other than 1 and 4; the generator's bytes go in
  // as they are, in that order.
  info.in_color_space = options.components == 1 ? JCS_GRAYSCALE : (options.components == 4 ? JCS_CMYK : JCS_RGB);
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, options.quality, TRUE);
  if (options.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(options.width) * options.components);
  while (info.next_scanline < info.image_height) {
    for (int32_t x = 0; x < options.width; ++x) {
      uint8_t p[4];
      generator(x, static_cast<int32_t>(info.next_scanline), p);
      for (int32_t c = 0; c < options.components; ++c) row[static_cast<size_t>(x) * options.components + c] = p[c];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  // Buffer and size are final only after jpeg_finish_compress. The bytes are copied before the
  // free below, since jpeg_mem_dest allocates with malloc and leaves the buffer to the caller.
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

namespace {

void AppendBytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// A vector has nothing to flush, but a null here would make libpng use its default, which treats
// the io pointer as a FILE.
void NoFlush(png_structp) {}

}  // namespace

std::vector<uint8_t> MakePng(int32_t width, int32_t height, int32_t colorType, int32_t bitDepth, bool interlaced,
                             PictureGenerator generator, bool withTransparency, double gamma) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, &AppendBytes, &NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    png_set_PLTE(png, info, palette, 4);
    if (withTransparency) {
      png_byte alpha[4] = {255, 128, 0, 255};
      png_set_tRNS(png, info, alpha, 4, nullptr);
    }
  }
  if (gamma > 0) png_set_gAMA(png, info, gamma);
  png_write_info(png, info);
  int channels = 1;
  if (colorType == PNG_COLOR_TYPE_RGB) channels = 3;
  if (colorType == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
  if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
  const int bytesPerSample = bitDepth == 16 ? 2 : 1;
  // libpng returns 7 passes for Adam7 and expects every full row in each pass; it picks the pixels
  // of the pass itself.
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  std::vector<uint8_t> row(static_cast<size_t>(width) * channels * bytesPerSample + 8);
  for (int pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < height; ++y) {
      // Pixels below 8 bits are ORed into the row, so bits of the previous row must be gone.
      std::fill(row.begin(), row.end(), 0);
      for (int32_t x = 0; x < width; ++x) {
        uint8_t p[4];
        generator(x, y, p);
        if (bitDepth < 8) {
          const int perByte = 8 / bitDepth;
          // PNG puts the leftmost pixel in the high bits: at 2 bits, x = 1 gives a shift of 8 - 2
          // * 2 = 4.
          const int shift = 8 - bitDepth * (x % perByte + 1);
          row[static_cast<size_t>(x / perByte)] |= static_cast<uint8_t>((p[0] & ((1 << bitDepth) - 1)) << shift);
          continue;
        }
        for (int c = 0; c < channels; ++c) {
          // Grey with alpha has two channels, but the generator's alpha is its fourth byte.
          const uint8_t value = (colorType == PNG_COLOR_TYPE_GRAY_ALPHA && c == 1) ? p[3] : p[c];
          if (bytesPerSample == 2) {
            // Both bytes get the same value, so 0x80 becomes 0x8080 and the byte order does not
            // matter.
            row[(static_cast<size_t>(x) * channels + c) * 2] = value;
            row[(static_cast<size_t>(x) * channels + c) * 2 + 1] = value;
          } else {
            row[static_cast<size_t>(x) * channels + c] = value;
          }
        }
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace orrery::texture_test
