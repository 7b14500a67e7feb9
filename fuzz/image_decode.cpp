// Feeds arbitrary bytes to the PNG and JPEG loader the way scripts do
// (LoadImageIntoTexture): uncompressed, and for small pictures also
// compressed to DXT into a texture with mip maps; the result is read back
// and encoded as PNG again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "texture/ImageFileCodecs.h"
#include "texture/ImageTexture.h"

using namespace orrery;

namespace {

// Pictures up to this many pixels are also compressed and encoded again
// (larger ones only decode, to keep each run short).
constexpr int64_t kSmallPicture = 1 << 16;

bool Start() {
  // The decoders' own messages go to the standard streams.
  std::freopen("/dev/null", "w", stdout);
  std::freopen("/dev/null", "w", stderr);
  // No device: uploads (with their resampled copies) are the texture_read
  // target's; here every run goes to the decoders, and compression is
  // allowed as for the content tool.
  EnsureContentObjectModel();
  return true;
}

// The picture's pixel count.
int64_t LoadOnce(const uint8_t* data, size_t size, int32_t compression, bool mipMaps) {
  ImageTexture* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  if (texture == nullptr) return 0;
  texture->Reset();
  if (mipMaps) texture->InitTexture(1, 1, kFormatARGB32, kInitMipMaps, 1);
  LoadImageIntoTexture(*texture, data, size, compression, false);
  texture->GetPixel(0, 3, 5);
  texture->GetPixelBilinear(0, 0.5f, 0.5f);
  const int64_t pixels = static_cast<int64_t>(texture->GetDataWidth()) * texture->GetDataHeight();
  if (pixels <= kSmallPicture) {
    std::vector<uint8_t> png;
    texture->EncodeToPNG(png);
  }
  DestroyObjectAndFree(texture);
  return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (LoadOnce(data, size, kLoadUncompressed, false) <= kSmallPicture) LoadOnce(data, size, kLoadDxt, true);
  return 0;
}
