// Texture decoding and conversion against the libraries and a plain copy,
// on one 2048 x 2048 picture:
//   PNG:  our loader (DecodeImageIntoTexture) against libpng's simplified API
//         decoding the same bytes into the same layout (ARGB, 4 bytes);
//   JPEG: our loader against libjpeg-turbo called directly (RGB rows written
//         bottom row first, as the loader stores them);
//   DXT5: our block driver (EncodeDXTImage) against calling the stb
//         compressor over the blocks directly;
//   RGBA32 to BGRA32: the pixel-format converter against memcpy of the
//         same bytes.
// Bytes per second count the decoded picture's 4-byte pixels (3 for JPEG).
// Goals: the codecs within 1.1x of the library, the conversion within 2x of
// the copy.
#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <png.h>
#include <stb_dxt.h>

#include <cstring>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "texture/DxtCodec.h"
#include "texture/ImageFileCodecs.h"
#include "texture/ImageTexture.h"
#include "PictureEncoding.h"

using namespace orrery;

namespace {

constexpr int32_t kSide = 2048;
constexpr int64_t kPixels = int64_t{kSide} * kSide;

// A picture with smooth areas and detail, so that both codecs work as on a
// photograph-like texture.
void Picture(int32_t x, int32_t y, uint8_t p[4]) {
  const uint32_t noise = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
  p[0] = static_cast<uint8_t>((x >> 3) + ((noise >> 27) & 7));
  p[1] = static_cast<uint8_t>((y >> 3) ^ (x >> 5));
  p[2] = static_cast<uint8_t>(((x + y) >> 4) + ((noise >> 13) & 15));
  p[3] = static_cast<uint8_t>(255 - ((x * y) >> 14));
}

struct Inputs {
  std::vector<uint8_t> png;
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> rgba;
  Inputs() {
    EnsureContentObjectModel();
    png = texture_test::MakePng(kSide, kSide, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, &Picture);
    texture_test::PictureOptions options;
    options.width = options.height = kSide;
    options.quality = 90;
    jpeg = texture_test::MakeJpeg(options, &Picture);
    rgba.resize(static_cast<size_t>(kPixels) * 4);
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) Picture(x, y, &rgba[(static_cast<size_t>(y) * kSide + x) * 4]);
  }
};

const Inputs& GetInputs() {
  static const Inputs inputs;
  return inputs;
}

ImageTexture* MakeTexture() {
  ImageTexture* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  texture->Reset();
  return texture;
}

void BM_PngOurLoader(benchmark::State& state) {
  const Inputs& in = GetInputs();
  ImageTexture* texture = MakeTexture();
  for (auto _ : state) {
    const bool decoded = DecodeImageIntoTexture(*texture, in.png.data(), in.png.size(), kLoadUncompressed);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 4);
  DestroyObjectAndFree(texture);
}
BENCHMARK(BM_PngOurLoader)->Unit(benchmark::kMillisecond);

void BM_PngLibpngSimplified(benchmark::State& state) {
  const Inputs& in = GetInputs();
  std::vector<uint8_t> out(static_cast<size_t>(kPixels) * 4);
  for (auto _ : state) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, in.png.data(), in.png.size());
    image.format = PNG_FORMAT_ARGB;
    // Negative stride: the first file row lands last, as the loader stores it.
    png_image_finish_read(&image, nullptr, out.data(), -static_cast<png_int_32>(kSide * 4), nullptr);
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 4);
}
BENCHMARK(BM_PngLibpngSimplified)->Unit(benchmark::kMillisecond);

void BM_JpegOurLoader(benchmark::State& state) {
  const Inputs& in = GetInputs();
  ImageTexture* texture = MakeTexture();
  for (auto _ : state) {
    const bool decoded = DecodeImageIntoTexture(*texture, in.jpeg.data(), in.jpeg.size(), kLoadUncompressed);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 3);
  DestroyObjectAndFree(texture);
}
BENCHMARK(BM_JpegOurLoader)->Unit(benchmark::kMillisecond);

void BM_JpegLibjpegTurbo(benchmark::State& state) {
  const Inputs& in = GetInputs();
  std::vector<uint8_t> out(static_cast<size_t>(kPixels) * 3);
  for (auto _ : state) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, in.jpeg.data(), static_cast<unsigned long>(in.jpeg.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = out.data() + static_cast<size_t>(kSide - 1 - info.output_scanline) * kSide * 3;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 3);
}
BENCHMARK(BM_JpegLibjpegTurbo)->Unit(benchmark::kMillisecond);

void BM_Dxt5OurEncoder(benchmark::State& state) {
  const Inputs& in = GetInputs();
  std::vector<uint8_t> out(static_cast<size_t>(ComputeImageByteSize(kSide, kSide, kFormatDXT5)));
  for (auto _ : state) {
    EncodeDXTImage(kSide, kSide, in.rgba.data(), out.data(), true, kDxtQualityNormal);
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 4);
}
BENCHMARK(BM_Dxt5OurEncoder)->Unit(benchmark::kMillisecond);

void BM_Dxt5StbBlocks(benchmark::State& state) {
  const Inputs& in = GetInputs();
  std::vector<uint8_t> out(static_cast<size_t>(ComputeImageByteSize(kSide, kSide, kFormatDXT5)));
  for (auto _ : state) {
    uint8_t* destination = out.data();
    uint8_t block[64];
    for (int32_t y = 0; y < kSide; y += 4) {
      for (int32_t x = 0; x < kSide; x += 4) {
        for (int row = 0; row < 4; ++row)
          std::memcpy(block + row * 16, in.rgba.data() + (static_cast<size_t>(y + row) * kSide + x) * 4, 16);
        stb_compress_dxt_block(destination, block, 1, STB_DXT_NORMAL);
        destination += 16;
      }
    }
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 4);
}
BENCHMARK(BM_Dxt5StbBlocks)->Unit(benchmark::kMillisecond);

void BM_Rgba32ToBgra32Converter(benchmark::State& state) {
  const Inputs& in = GetInputs();
  std::vector<uint8_t> out(static_cast<size_t>(kPixels) * 4);
  ImageReference source, destination;
  source.Init(kSide, kSide, kSide * 4, kFormatRGBA32, const_cast<uint8_t*>(in.rgba.data()));
  destination.Init(kSide, kSide, kSide * 4, kFormatBGRA32, out.data());
  for (auto _ : state) {
    destination.BlitFrom(source, kConvertCopy);
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 4);
}
BENCHMARK(BM_Rgba32ToBgra32Converter)->Unit(benchmark::kMillisecond);

void BM_Rgba32PlainCopy(benchmark::State& state) {
  const Inputs& in = GetInputs();
  std::vector<uint8_t> out(static_cast<size_t>(kPixels) * 4);
  for (auto _ : state) {
    std::memcpy(out.data(), in.rgba.data(), out.size());
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 4);
}
BENCHMARK(BM_Rgba32PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
