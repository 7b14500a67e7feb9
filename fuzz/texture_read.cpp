// Feeds arbitrary bytes to the object-store reader as a file of textures:
// every object of the table is read every way the program reads it (see
// ObjectStoreFuzzReading.h), and each texture that comes out is then used
// as content and scripts use it: uploaded to a device (with the resampled
// and padded copies of pictures whose sides are not powers of two), its
// pixels read singly, by block, bilinearly and as whole levels, written,
// compressed and encoded as PNG. Render textures are made on a device that
// offers render targets up to 256 pixels per side (so hostile sizes, formats
// and sample counts reach the creation's checks and its halving), made
// active and released again; their memory estimate is asked for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ObjectStoreFuzzReading.h"
#include "content/ContentToolStartup.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/VolumeTexture.h"

using namespace orrery;

namespace {

constexpr size_t kMaxObjectsPerInput = 16;
// Whole levels are read back only up to this many pixels.
constexpr int64_t kMaxLevelPixels = 1 << 16;

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  SetRenderDevice(new NullRenderDevice);
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  caps.hasDxt = caps.hasCubeMaps = caps.has3DTextures = 1;
  caps.hasFramebufferObjects = caps.hasCubeRenderTargets = caps.hasMipmappedRenderTextures = 1;
  caps.maxRenderTextureSize = 256;
  caps.maxRenderTargetSamples = 4;
  caps.npotSupport = 2;
  for (int32_t format = 0; format < 3; ++format) caps.renderTextureFormats[format] = 1;
  return true;
}

void UseImageTexture(ImageTexture& texture) {
  texture.UploadToDevice(true);
  const int32_t width = texture.GetDataWidth(), height = texture.GetDataHeight();
  for (int32_t image = 0; image <= texture.GetImageCount(); ++image) {
    texture.GetPixel(image, -1, height);
    texture.GetPixelBilinear(image, 0.3f, -1.7f);
  }
  ColorRGBA block[16];
  texture.GetPixels(width / 2, height / 2, 4, 4, 0, block, 0);
  texture.GetPixels(-1, 0, 2, 2, texture.GetMipCount(), block, 0);
  for (int32_t level = 0; level < texture.GetMipCount(); ++level) {
    const int64_t pixels = static_cast<int64_t>(std::max(width >> level, 1)) * std::max(height >> level, 1);
    if (pixels > kMaxLevelPixels) continue;
    std::vector<ColorRGBA32> out(static_cast<size_t>(pixels));
    texture.GetPixels32(level, out.data());
    texture.SetPixels32(level, out.data(), pixels);
  }
  texture.SetPixel(0, width - 1, 0, ColorRGBA(1, 0, 0, 1));
  texture.SetPixels(0, 0, 2, 2, block, 4, 0, 0);
  if (static_cast<int64_t>(width) * height <= kMaxLevelPixels) {
    std::vector<uint8_t> png;
    texture.EncodeToPNG(png);
    texture.Compress(false);
    texture.ApplyWithoutMipRebuild();
  }
  texture.Reupload();
}

void UseTexture(ObjectBase& object) {
  if (auto* image = dynamic_cast<ImageTexture*>(&object)) {
    UseImageTexture(*image);
  } else if (auto* target = dynamic_cast<RenderTargetTexture*>(&object)) {
    target->Create();
    RenderTargetTexture::SetActive(target, 0, 2, 0);
    RenderTargetTexture::SetActive(nullptr, 0, -1, 0);
    (void)target->GetRuntimeMemorySize();
    target->Release();
  } else if (auto* volume = dynamic_cast<VolumeTexture*>(&object)) {
    volume->Apply(true);
    ColorRGBA voxels[8];
    if (volume->GetDataWidth() * volume->GetDataHeight() * volume->GetDepth() <= 8) volume->GetPixels(voxels, 0);
    volume->SetPixels(voxels, 8, volume->GetDeviceMipCount() - 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  ObjectStoreFile file;
  fuzz::ReadStoredObjects(file, data, size, kMaxObjectsPerInput, &UseTexture);
  return 0;
}
