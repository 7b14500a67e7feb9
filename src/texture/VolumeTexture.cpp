/*
 * Keeps the mip chain of an uncompressed 3D image in one memory block and passes it to the render
 * device. InitTexture or loading sets the sizes and allocates the block, pixel writes change
 * memory alone, and UploadToDevice sends the whole chain; Apply can rebuild the smaller levels
 * first. Levels lie one after another from the largest down, so level offsets and the total size
 * come from the same per-level formula. ReleaseData gives up both the memory and the device copy,
 * so code that replaces the pixels goes through it.
 */
#include "texture/VolumeTexture.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/text/FormatString.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageBuffer.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(VolumeTexture)

void VolumeTexture::RegisterClass() { RegisterConcreteClass<VolumeTexture>(); }

namespace {

template <class... Args>
void ReportAbout(const ObjectBase& texture, const char* format, Args... args) {
  ReportErrorString(FormatString(format, args...), 0, __FILE__, __LINE__, kReportError, texture.GetInstanceId());
}

// Relies on the enum order: a valid format numbered below kFormatDXT1 counts as uncompressed and
// so has a fixed byte count per pixel.
bool IsVolumeFormat(TextureFormat format) { return IsValidTextureFormat(format) && format < kFormatDXT1; }

// The cast on the first factor makes the whole product 64-bit. At 4 bytes per pixel a 1024-sided
// cube takes 4,294,967,296 bytes, which would overflow 32 bits.
int64_t VolumeLevelBytes(int32_t width, int32_t height, int32_t depth, TextureFormat format, int32_t level) {
  return static_cast<int64_t>(std::max(width >> level, 1)) * std::max(height >> level, 1) *
         std::max(depth >> level, 1) * GetTextureFormatBytesPerPixel(format);
}

}  // namespace

VolumeTexture::VolumeTexture(AllocationLabel label, ObjectCreationMode mode) : TextureBase(label, mode) {}

VolumeTexture::~VolumeTexture() { ReleaseData(); }

int32_t VolumeTexture::GetDeviceMipCount() const { return hasMipMaps_ ? ComputeMipCount(width_, height_, depth_) : 1; }

int64_t VolumeTexture::ComputeDataBytes(int32_t width, int32_t height, int32_t depth, TextureFormat format,
                                        bool mipMaps) {
  const int32_t levels = mipMaps ? ComputeMipCount(width, height, depth) : 1;
  int64_t total = 0;
  for (int32_t l = 0; l < levels; ++l) total += VolumeLevelBytes(width, height, depth, format, l);
  return total;
}

// Reads format_ for the size of the spare pixel, so the format must be loaded and validated before
// this is called.
void* VolumeTexture::AllocateVolumeStorage(int64_t bytes) const {
  return AllocateImageMemory(bytes + GetTextureFormatBytesPerPixel(format_), 32, kLabelTexturePixels);
}

// Can be called repeatedly: the pointer and the flag are cleared, so a second call does nothing.
// The sizes and the format stay as they were.
void VolumeTexture::ReleaseData() {
  if (pixels_ != nullptr) LabeledFree(pixels_, kLabelTexturePixels);
  pixels_ = nullptr;
  if (isUploaded_) {
    if (RenderDevice* device = GetRenderDevice()) device->ReleaseTexture(textureId_);
  }
  isUploaded_ = false;
}

bool VolumeTexture::InitTexture(int32_t width, int32_t height, int32_t depth, TextureFormat format, bool mipMaps) {
  if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height) || !IsPowerOfTwo(depth) || width > kMaxVolumeSide ||
      height > kMaxVolumeSide || depth > kMaxVolumeSide) {
    ReportAbout(*this, kMessageVolumeSize, GetName(), width, height, depth);
    return false;
  }
  if (!IsVolumeFormat(format)) {
    ReportAbout(*this, kMessageVolumeFormat, GetName(), format);
    return false;
  }
  const int64_t bytes = ComputeDataBytes(width, height, depth, format, mipMaps);
  // dataByteSize_ is 32-bit. The margin of 16 leaves room for the spare pixel on top of the level
  // bytes.
  if (bytes + 16 > INT32_MAX) return false;
  // Allocated before the old block is released, so a failure up to this point leaves the existing
  // volume and its sizes untouched.
  uint8_t* storage = static_cast<uint8_t*>(AllocateImageMemory(bytes + GetTextureFormatBytesPerPixel(format), 32,
                                                               kLabelTexturePixels));
  if (storage == nullptr) return false;
  ReleaseData();
  pixels_ = storage;
  width_ = width;
  height_ = height;
  depth_ = depth;
  format_ = format;
  hasMipMaps_ = mipMaps;
  dataByteSize_ = static_cast<int32_t>(bytes);
  SetTexelSize(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
  return true;
}

bool VolumeTexture::ValidateStoredSizes(int64_t storedBytes) {
  bool sound = IsVolumeFormat(format_) && IsPowerOfTwo(width_) && IsPowerOfTwo(height_) && IsPowerOfTwo(depth_) &&
               width_ <= kMaxVolumeSide && height_ <= kMaxVolumeSide && depth_ <= kMaxVolumeSide;
  if (sound) {
    const int64_t expected = ComputeDataBytes(width_, height_, depth_, format_, hasMipMaps_);
    sound = expected == dataByteSize_ && expected == storedBytes;
  }
  if (sound) return true;
  // An empty volume was stored with no sizes and no bytes; it is accepted without an error, and
  // the caller allocates nothing for it.
  if (storedBytes == 0 && dataByteSize_ == 0 && width_ == 0 && height_ == 0 && depth_ == 0) return true;
  ReportAbout(*this, kMessageStoredSizes, GetName(), static_cast<long long>(storedBytes), width_, height_, format_,
              depth_, " slices");
  // Zeroed sizes keep a rejected volume consistent with having no pixels, and a valid format keeps
  // later per-pixel lookups meaningful.
  width_ = height_ = depth_ = 0;
  dataByteSize_ = 0;
  hasMipMaps_ = false;
  if (!IsVolumeFormat(format_)) format_ = kFormatARGB32;
  return false;
}

void VolumeTexture::UploadToDevice(bool force) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || !GetGraphicsCapabilities().has3DTextures || pixels_ == nullptr) return;
  // The last argument is 1 for a first upload or a forced one, and 0 when the device already holds
  // this texture.
  device->LoadVolumeTextureData(textureId_, pixels_, dataByteSize_, width_, height_, depth_, format_,
                                GetDeviceMipCount(), force || !isUploaded_ ? 1 : 0);
  ApplySettings();
  isUploaded_ = true;
}

void VolumeTexture::Apply(bool updateMipMaps) {
  if (updateMipMaps) RebuildMipMaps();
  UploadToDevice(false);
}

void VolumeTexture::RebuildMipMaps() {
  if (pixels_ == nullptr || !hasMipMaps_) return;
  BuildMipChain(pixels_, width_, height_, depth_, format_);
}

void VolumeTexture::Reupload() {
  if (isUploaded_) {
    if (RenderDevice* device = GetRenderDevice()) device->ReleaseTexture(textureId_);
  }
  UploadToDevice(true);
}

void VolumeTexture::AfterLoad(int32_t mode) {
  TextureBase::AfterLoad(mode);
  if ((mode != kAfterLoadDefault && mode != kAfterLoadCreatedAtRuntime) || pixels_ != nullptr) UploadToDevice(false);
}

// Sums the levels before the requested one. For a 4 x 4 x 4 volume at 4 bytes per pixel, level 2
// starts at 256 + 32 = 288.
int64_t VolumeTexture::LevelOffset(int32_t mipLevel) const {
  int64_t offset = 0;
  for (int32_t l = 0; l < mipLevel; ++l) offset += VolumeLevelBytes(width_, height_, depth_, format_, l);
  return offset;
}

bool VolumeTexture::CheckLevel(int32_t mipLevel) const {
  if (pixels_ == nullptr) {
    ReportAbout(*this, kMessageVolumeNoData, GetName());
    return false;
  }
  if (mipLevel < 0 || mipLevel >= GetDeviceMipCount()) {
    ReportAbout(*this, kMessageMipLevel, mipLevel, GetName(), GetDeviceMipCount() - 1);
    return false;
  }
  return true;
}

bool VolumeTexture::GetPixels(ColorRGBA* out, int32_t mipLevel) const {
  if (!CheckLevel(mipLevel)) return false;
  const int32_t w = std::max(width_ >> mipLevel, 1), h = std::max(height_ >> mipLevel, 1), d = std::max(depth_ >> mipLevel, 1);
  // The slices are contiguous, so the level is read as one flat image of h * d rows. A 4 x 4 x 4
  // level becomes 4 wide and 16 high.
  return GetImagePixels(pixels_ + LevelOffset(mipLevel), w, h * d, format_, 0, 0, w, h * d, out);
}

void VolumeTexture::SetPixels(const ColorRGBA* colors, int64_t count, int32_t mipLevel) {
  if (count == 0 || colors == nullptr) return;
  if (!CheckLevel(mipLevel)) return;
  const int32_t w = std::max(width_ >> mipLevel, 1), h = std::max(height_ >> mipLevel, 1), d = std::max(depth_ >> mipLevel, 1);
  // Uses the same flat layout as GetPixels and changes memory alone; the device sees it after
  // Apply or UploadToDevice.
  SetImagePixels(pixels_ + LevelOffset(mipLevel), w, h * d, format_, 0, 0, w, h * d, count, colors);
}

}  // namespace orrery
