/*
 * Keeps a texture's pictures in one block of processor memory, image after image and each followed
 * by its optional mip chain, and hands them to the render device. InitTexture sizes and clears a
 * block, SetImageData takes it over with its sizes and flags, and the pixel methods then work on
 * it in place until an upload sends it out. A picture whose sides are not both powers of two goes
 * to the device twice: resampled under the main id and padded under the second id. An unreadable
 * texture loses its block at the end of an upload, so a later reupload has to reread the object
 * from the store. The cube variant stores six square faces in the same block, with its own upload
 * and an edge smoothing pass.
 */
#include "texture/ImageTexture.h"

#include "texture/CubeEdgeFixup.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ClassRegistration.h"
#include "core/text/FormatString.h"
#include "objectstore/ObjectStoreManager.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/DxtCodec.h"
#include "texture/GlobalTextureSettings.h"
#include "texture/ImageFileCodecs.h"
#include "texture/TextureReadback.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(ImageTexture)
ORRERY_IMPLEMENT_TRANSFER(CubeImageTexture)

void ImageTexture::RegisterClass() { RegisterConcreteClass<ImageTexture>(); }
void CubeImageTexture::RegisterClass() { RegisterConcreteClass<CubeImageTexture>(); }

// Reverses the bytes inside each 16-bit pixel or 32-bit float channel, in place, so bytes 0 1 2 3
// of a float become 3 2 1 0. Running it twice restores the data. Formats outside the two branches
// stay as they are, and the loop bounds leave an incomplete trailing word untouched.
void SwapStoredPixelWords(uint8_t* data, size_t bytes, TextureFormat format) {
  if (data == nullptr) return;
  if (format == kFormatARGB4444 || format == kFormatRGB565 || format == kFormatRGBA4444) {
    for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(data[i], data[i + 1]);
  } else if (format == kFormatARGBFloat) {
    for (size_t i = 0; i + 3 < bytes; i += 4) {
      std::swap(data[i], data[i + 3]);
      std::swap(data[i + 1], data[i + 2]);
    }
  }
}

namespace {

// One report naming the texture, with its instance id.
template <class... Args>
void ReportAbout(const ObjectBase& texture, const char* format, Args... args) {
  ReportErrorString(FormatString(format, args...), 0, __FILE__, __LINE__, kReportError, texture.GetInstanceId());
}

// Halves with rounding down and stops at 1, so a side of 5 gives 5, 2, 1, 1. Stored and device
// chains both take their level sides from here.
inline int32_t LevelSide(int32_t side, int32_t level) { return std::max(side >> level, 1); }

int32_t Log2(int32_t powerOfTwo) { return HighestBitIndex(static_cast<uint32_t>(powerOfTwo)); }

}  // namespace

// --- Construction ---

ImageTexture::ImageTexture(AllocationLabel label, ObjectCreationMode mode) : TextureBase(label, mode) {
  // The id is taken up front for every texture when a device exists, although only the
  // non-power-of-two branch of UploadImages loads data into it.
  if (RenderDevice* device = GetRenderDevice()) device->CreateTextureId(&secondTextureId_);
}

// ReleaseData has to come first: it still uses secondTextureId_ to release the uploaded copy, and
// only afterwards may the id itself go back to the device.
ImageTexture::~ImageTexture() {
  ReleaseData();
  if (secondTextureId_ != 0) {
    if (RenderDevice* device = GetRenderDevice()) device->FreeTextureId(secondTextureId_);
  }
}

CubeImageTexture::CubeImageTexture(AllocationLabel label, ObjectCreationMode mode) : ImageTexture(label, mode) {
  sourceTextures_.reserve(6);
}

// Pixel storage must be freed under the label it was allocated with. Both sides ask this method,
// so they agree as long as the object's own label does not change in between.
AllocationLabel ImageTexture::PixelStorageLabel() const {
  return GetLabel() == kLabelTextureAssets ? kLabelTextureAssets : kLabelTexturePixels;
}

// Uncompressed storage gets one spare pixel behind the data: a 2 by 2 picture of 4-byte pixels
// asks for 16 + 4 = 20 bytes. The minimum of 1 keeps the request above zero for an empty
// compressed texture, so callers can read a null result as a failed allocation.
uint8_t* ImageTexture::AllocatePixelStorage(int64_t bytes, TextureFormat format) const {
  const int64_t spare = IsCompressedTextureFormat(format) ? 0 : GetTextureFormatBytesPerPixel(format);
  return static_cast<uint8_t*>(AllocateImageMemory(std::max<int64_t>(bytes + spare, 1), 32, PixelStorageLabel()));
}

// Counts the data of all images without the spare pixel, and drops to 0 once the pixels are gone.
int64_t ImageTexture::GetPixelDataBytes() const {
  return pixels_ != nullptr ? static_cast<int64_t>(imageByteSize_) * imageCount_ : 0;
}

// Counts levels from the rounded-up device sides, while GetMipCount uses the stored sides. A 5 by
// 5 picture stores 5, 2, 1 but its device chain is 8, 4, 2, 1, so this count must not be used to
// index the stored data of a padded picture.
int32_t ImageTexture::GetDeviceMipCount() const { return hasMipMaps_ ? ComputeMipCount(deviceWidth_, deviceHeight_, 1) : 1; }

int32_t ImageTexture::GetMipCount() const { return hasMipMaps_ ? ComputeMipCount(width_, height_, 1) : 1; }

// --- Data ---

bool ImageTexture::InitTexture(int32_t width, int32_t height, TextureFormat format, int32_t flags, int32_t imageCount) {
  // Sides of 0 pass and give an empty texture; negative or oversized ones are reported and
  // refused.
  if (width < 0 || height < 0 || width > kMaxTextureSide || height > kMaxTextureSide) {
    ReportAbout(*this, kMessageTextureSide, GetName(), width, height, kMaxTextureSide);
    return false;
  }
  if (!IsValidTextureFormat(format)) {
    ReportAbout(*this, kMessageTextureFormat, GetName(), format);
    return false;
  }
  if (imageCount < 1 || imageCount > 6) {
    ReportAbout(*this, kMessageImageCount, GetName(), imageCount);
    return false;
  }
  // The sizes are worked out in 64 bits so that the limit check below sees the true values. Total
  // and spare pixel together must fit in 32 bits, because imageByteSize_ and the sizes handed to
  // the device are 32-bit integers.
  const int64_t imageBytes = (flags & kInitMipMaps) != 0 ? ComputeMipChainByteSize64(width, height, format)
                                                         : ComputeImageByteSize64(width, height, format);
  const int64_t total = imageBytes * imageCount;
  const int64_t spare = IsCompressedTextureFormat(format) ? 0 : GetTextureFormatBytesPerPixel(format);
  if (imageBytes > INT32_MAX || total > INT32_MAX || total + spare > INT32_MAX) return false;
  uint8_t* storage = AllocatePixelStorage(total, format);
  if (storage == nullptr) return false;
  // New storage never shows what the memory held before; what the caller
  // writes itself is not cleared first.
  const int64_t callerBytes =
      (flags & kInitFirstLevelByCaller) != 0 ? ComputeImageByteSize64(width, height, format) : 0;
  // For a 4 by 4 texture of 4-byte pixels with mip maps, one image holds 64 + 16 + 4 = 84 bytes
  // and the storage 88. When the caller writes the first level, clearing starts at byte 64 and
  // covers the remaining 24. With several images only the first level of image 0 is left out.
  std::memset(storage + callerBytes, 0, static_cast<size_t>(total + spare - callerBytes));
  // The previous pixels are given up inside this call, so each earlier return leaves the texture
  // as it was. The first-level flag concerns this one initialisation and is removed before the
  // flags are stored in creationFlags_.
  SetImageData(width, height, format, static_cast<int32_t>(imageBytes), storage, flags & ~kInitFirstLevelByCaller,
               imageCount);
  return true;
}

// Takes ownership of the pixels, which are later freed under PixelStorageLabel and so must have
// been allocated with it. Without kInitKeepDeviceData the old block and both device copies are
// released first, so handing back the current block requires that flag. With the flag, the
// uploaded state survives and the next unforced upload counts as an update.
void ImageTexture::SetImageData(int32_t width, int32_t height, TextureFormat format, int32_t imageByteSize,
                                uint8_t* pixels, int32_t flags, int32_t imageCount) {
  if ((flags & kInitKeepDeviceData) == 0) {
    ReleaseData();
  } else if (pixels_ != nullptr && pixels_ != pixels) {
    LabeledFree(pixels_, PixelStorageLabel());
  }
  format_ = format;
  imageByteSize_ = imageByteSize;
  pixels_ = pixels;
  hasMipMaps_ = (flags & kInitMipMaps) != 0;
  imageCount_ = imageCount;
  dimension_ = 2;
  width_ = width;
  height_ = height;
  creationFlags_ = flags;
  FinishStoredData();
}

// Derives the values that depend on width_ and height_, and must run again after they change
// through SetImageData. A 100 by 50 picture gets device sides 128 and 64 and a texel size of 1/128
// by 1/64.
void ImageTexture::FinishStoredData() {
  isPowerOfTwo_ = IsPowerOfTwo(width_) && IsPowerOfTwo(height_);
  deviceWidth_ = NextPowerOfTwo(width_);
  deviceHeight_ = NextPowerOfTwo(height_);
  SetTexelSize(1.0f / static_cast<float>(deviceWidth_), 1.0f / static_cast<float>(deviceHeight_));
}

// Drops the processor copy and both device copies but keeps sizes, format and texture ids, so the
// ids can be loaded again. The uploaded flags are cleared even without a device.
void ImageTexture::ReleaseData() {
  if (pixels_ != nullptr) LabeledFree(pixels_, PixelStorageLabel());
  pixels_ = nullptr;
  RenderDevice* device = GetRenderDevice();
  if (device != nullptr) {
    if (isUploaded_) device->ReleaseTexture(textureId_);
    if (isSecondUploaded_) device->ReleaseTexture(secondTextureId_);
  }
  isUploaded_ = false;
  isSecondUploaded_ = false;
}

// Checks the size fields against the number of bytes that came with them. A 4 by 4 RGBA32 texture
// without mip maps must bring 64 bytes, with mip maps 84, and a cube six times that. On a mismatch
// the fields are turned into an empty texture with a valid format; pixels_ itself is not touched
// here.
bool ImageTexture::ValidateStoredSizes(int64_t storedBytes) {
  const bool cube = GetDimension() == 4;
  bool sound = IsValidTextureFormat(format_) && width_ >= 0 && height_ >= 0 && width_ <= kMaxStoredTextureSide &&
               height_ <= kMaxStoredTextureSide && imageByteSize_ >= 0;
  if (sound) sound = cube ? (imageCount_ == 6 && width_ == height_ && (width_ == 0 || IsPowerOfTwo(width_)))
                          : imageCount_ == 1;
  // The size functions run only after the format and sides have passed, so they are not asked
  // about an invalid format or negative sides.
  if (sound) {
    const int64_t expected = hasMipMaps_ ? ComputeMipChainByteSize64(width_, height_, format_)
                                         : ComputeImageByteSize64(width_, height_, format_);
    sound = expected == imageByteSize_ && expected * imageCount_ == storedBytes;
  }
  if (sound) return true;
  // A texture without any stored data and without sizes is simply empty.
  if (storedBytes == 0 && width_ == 0 && height_ == 0 && imageByteSize_ == 0) {
    // An empty texture may arrive with an image count or format that failed the checks above. Both
    // are brought into range without a report, so code that reads them later sees usable values.
    imageCount_ = std::clamp(imageCount_, 0, 6);
    if (!IsValidTextureFormat(format_)) format_ = kFormatARGB32;
    return true;
  }
  ReportAbout(*this, kMessageStoredSizes, GetName(), static_cast<long long>(storedBytes), width_, height_, format_,
              imageCount_, hasMipMaps_ ? " with mip maps" : "");
  width_ = height_ = 0;
  imageByteSize_ = 0;
  imageCount_ = 0;
  hasMipMaps_ = false;
  if (!IsValidTextureFormat(format_)) format_ = kFormatARGB32;
  return false;
}

// --- Upload ---

const uint8_t* ImageTexture::LevelData(int32_t image, int32_t mipLevel) const {
  // imageByteSize_ spans an image's whole mip chain, which makes it the distance between images.
  // In a 4 by 4 RGBA32 cube with mip maps, level 1 of image 1 starts at 84 + 64 = 148. Nothing is
  // checked here: callers must have verified pixels, image index and level.
  return pixels_ + static_cast<size_t>(image) * static_cast<size_t>(imageByteSize_) +
         static_cast<size_t>(ComputeMipOffset64(width_, height_, format_, mipLevel));
}

namespace {

// A level of stored data as an uncompressed view: DXT levels are decoded
// into `scratch` (RGBA32, sides rounded up to 4).
bool ViewLevel(const uint8_t* data, int32_t width, int32_t height, TextureFormat format, ImageBuffer& scratch,
               ImageReference& view) {
  // The view borrows its pixels either from scratch or from the stored data, so both must outlive
  // it. A 6 by 5 DXT level is decoded to 8 by 8, and the view then shows 6 by 5 pixels of it with
  // rows 32 bytes apart.
  if (IsDxtTextureFormat(format)) {
    const int32_t w4 = (width + 3) & ~3, h4 = (height + 3) & ~3;
    if (!scratch.Allocate(w4, h4, kFormatRGBA32)) return false;
    DecodeDXTImage(format, width, height, data, w4, h4, scratch.pixels);
    view.Init(width, height, w4 * 4, kFormatRGBA32, scratch.pixels);
    return true;
  }
  // No copy is made for other formats. The const_cast only satisfies the view's type, so callers
  // must treat the result as read-only.
  view.Init(width, height, ComputeTextureRowBytes(width, format), format, const_cast<uint8_t*>(data));
  return view.HasPixels();
}

}  // namespace

void ImageTexture::UploadToDevice(bool force) { UploadImages(force); }

// Sends a power-of-two picture straight from storage. Any other picture is first built twice at
// the device sides, as a stretched main image and as a padded copy, each with the full device
// chain. A missing block is reported, while a zero side returns quietly.
void ImageTexture::UploadImages(bool force) {
  if (pixels_ == nullptr) {
    ReportAbout(*this, kMessageNoPixelsToUpload, GetName());
    return;
  }
  if (width_ == 0 || height_ == 0) return;
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  if (dimension_ == 1) dimension_ = 2;
  const int32_t mipCount = GetDeviceMipCount();
  const int32_t hint = (creationFlags_ & kInitDeviceHint) != 0 ? 2 : 0;
  const int32_t colorSpace = GetDeviceColorSpace();
  if (isPowerOfTwo_) {
    SetTexelSize(1.0f / static_cast<float>(width_), 1.0f / static_cast<float>(height_));
    device->LoadTexture2DData(textureId_, GetDimension(), pixels_, imageByteSize_, width_, height_, format_, mipCount,
                              (force || !isUploaded_ ? 1 : 0) | hint, GetGlobalMipLevelSkip(), usageMode_, colorSpace);
    samplingSettings_.ApplyToDevice(textureId_, GetDimension(), hasMipMaps_, colorSpace);
    isUploaded_ = true;
  } else {
    const bool compressed = IsCompressedTextureFormat(format_);
    // Compressed blocks cannot be resampled directly, so the main image of a compressed texture
    // becomes RGBA32. The padded copy keeps the stored format.
    const TextureFormat mainFormat = compressed ? kFormatRGBA32 : format_;
    const int64_t mainBytes = hasMipMaps_ ? ComputeMipChainByteSize64(deviceWidth_, deviceHeight_, mainFormat)
                                          : ComputeImageByteSize64(deviceWidth_, deviceHeight_, mainFormat);
    const int64_t paddedBytes = hasMipMaps_ ? ComputeMipChainByteSize64(deviceWidth_, deviceHeight_, format_)
                                            : ComputeImageByteSize64(deviceWidth_, deviceHeight_, format_);
    if (mainBytes > INT32_MAX || paddedBytes > INT32_MAX) return;
    uint8_t* main = static_cast<uint8_t*>(AllocateImageMemory(mainBytes + 16, 32, kLabelImageMemory));
    uint8_t* padded = static_cast<uint8_t*>(AllocateImageMemory(paddedBytes + 16, 32, kLabelImageMemory));
    if (main == nullptr || padded == nullptr) {
      if (main != nullptr) LabeledFree(main, kLabelImageMemory);
      if (padded != nullptr) LabeledFree(padded, kLabelImageMemory);
      return;
    }
    // Both chains start as zeros, so a level that cannot be viewed or copied below reaches the
    // device as zeros instead of old heap contents.
    std::memset(main, 0, static_cast<size_t>(mainBytes));
    std::memset(padded, 0, static_cast<size_t>(paddedBytes));
    const int32_t lastStored = GetMipCount() - 1;
    for (int32_t level = 0; level < mipCount; ++level) {
      const int32_t dw = LevelSide(deviceWidth_, level), dh = LevelSide(deviceHeight_, level);
      // Picks the stored level that matches this device level. Taking the larger of the two
      // differences matters when one side has already reached 1 and stops shrinking: for 128 by 1
      // at level 3 the width gives 7 - 4 = 3 and the height 0, so level 3 is used. The cap covers
      // the shorter stored chain: a 5 by 5 picture uses stored levels 0, 1, 2, 2 for device levels
      // 0 to 3.
      const int32_t source = std::min(
          std::max(0, std::max(Log2(deviceWidth_) - Log2(NextPowerOfTwo(dw)), Log2(deviceHeight_) - Log2(NextPowerOfTwo(dh)))),
          lastStored);
      const int32_t sw = LevelSide(width_, source), sh = LevelSide(height_, source);
      const uint8_t* sourceData = LevelData(0, source);
      // The resampled main image.
      ImageBuffer scratch;
      ImageReference from, to;
      if (ViewLevel(sourceData, sw, sh, format_, scratch, from)) {
        to.Init(dw, dh, ComputeTextureRowBytes(dw, mainFormat), mainFormat,
                main + ComputeMipOffset64(deviceWidth_, deviceHeight_, mainFormat, level));
        // Source and destination share one format here, since decoded DXT and its main image are
        // both RGBA32. That equality is what the filtered mode needs for bilinear sampling.
        to.BlitFrom(from, kConvertScaleFiltered);
      }
      // The padded copy: the level unscaled in the top-left corner.
      uint8_t* paddedLevel = padded + ComputeMipOffset64(deviceWidth_, deviceHeight_, format_, level);
      if (IsBlockTextureFormat(format_)) {
        CopyCompressedBlocks(format_, sourceData, sw, sh, paddedLevel, dw, dh, true);
      } else if (!compressed) {
        ImageReference corner;
        corner.Init(dw, dh, ComputeTextureRowBytes(dw, format_), format_, paddedLevel);
        ImageReference stored;
        stored.Init(sw, sh, ComputeTextureRowBytes(sw, format_), format_, const_cast<uint8_t*>(sourceData));
        corner.BlitFrom(stored, kConvertCopy);
        // Fills the area outside the picture from its edge, for example columns 5 to 7 when a
        // 5-pixel row sits in an 8-pixel one. Otherwise filtering at the picture's border would
        // blend in the zeros of the cleared buffer.
        corner.PadByEdgeReplication(std::min(sw, dw), std::min(sh, dh));
      }
    }
    device->LoadTexture2DData(textureId_, GetDimension(), main, static_cast<int32_t>(mainBytes), deviceWidth_,
                              deviceHeight_, mainFormat, mipCount, (force || !isUploaded_ ? 1 : 0) | hint,
                              GetGlobalMipLevelSkip(), usageMode_, colorSpace);
    samplingSettings_.ApplyToDevice(textureId_, GetDimension(), hasMipMaps_, colorSpace);
    isUploaded_ = true;
    device->LoadTexture2DData(secondTextureId_, GetDimension(), padded, static_cast<int32_t>(paddedBytes), deviceWidth_,
                              deviceHeight_, format_, mipCount, (force || !isSecondUploaded_ ? 1 : 0) | hint,
                              GetGlobalMipLevelSkip(), usageMode_, colorSpace);
    samplingSettings_.ApplyToDevice(secondTextureId_, GetDimension(), hasMipMaps_, colorSpace);
    isSecondUploaded_ = true;
    // The temporaries go away right after the load calls, which means the device must be finished
    // with the memory when LoadTexture2DData returns.
    LabeledFree(main, kLabelImageMemory);
    LabeledFree(padded, kLabelImageMemory);
  }
  // An unreadable texture gives up its processor copy once the device has it. Sizes, format and
  // mip flag stay, so level counts still work, but the pixel methods fail from here on and
  // Reupload has to take its store path.
  if (!isReadable_) {
    LabeledFree(pixels_, PixelStorageLabel());
    pixels_ = nullptr;
    imageByteSize_ = 0;
  }
}

// The order matters: uploading can free pixels_, after which there would be nothing left to
// rebuild from.
void ImageTexture::ApplyWithMipRebuild() {
  RebuildMipMaps();
  UploadToDevice(false);
}

void ImageTexture::ApplyWithoutMipRebuild() { UploadToDevice(false); }

void ImageTexture::RebuildMipMaps() {
  if (pixels_ == nullptr || !hasMipMaps_) return;
  if (IsCompressedTextureFormat(format_)) {
    ReportAbout(*this, kMessageCompressedMips, GetName());
    return;
  }
  // Each image's chain is rebuilt in place behind its own first level, so the storage must already
  // have room for the mip levels.
  for (int32_t image = 0; image < imageCount_; ++image) {
    BuildMipChain(pixels_ + static_cast<size_t>(image) * imageByteSize_, width_, height_, 1, format_);
  }
}

void ImageTexture::ApplySettings() {
  TextureBase::ApplySettings();
  // The padded copy must sample the same way as the main image, but it exists on the device only
  // after a non-power-of-two upload.
  if (isSecondUploaded_) samplingSettings_.ApplyToDevice(secondTextureId_, GetDimension(), hasMipMaps_, GetDeviceColorSpace());
}

// A texture locked by Apply is left alone. One whose pixels were dropped after an upload is reread
// from the store, and one that still holds pixels is released and uploaded from them.
void ImageTexture::Reupload() {
  if (isLockedUnreadable_) return;
  if (pixels_ == nullptr && !isReadable_) {
    // Rereading the object may overwrite the sampling settings with the stored ones, so the
    // current settings are put back and applied again afterwards.
    const TextureSamplingSettings saved = samplingSettings_;
    if (ObjectStoreManager* store = GetObjectStoreManager()) store->RereadObject(this);
    samplingSettings_ = saved;
    ApplySettings();
    return;
  }
  RenderDevice* device = GetRenderDevice();
  if (device != nullptr) {
    if (isUploaded_) device->ReleaseTexture(textureId_);
    if (isSecondUploaded_) device->ReleaseTexture(secondTextureId_);
  }
  // The uploaded flags are still set although the textures were just released. Forcing makes the
  // upload treat them as new regardless of those flags.
  UploadToDevice(true);
}

void ImageTexture::AfterLoad(int32_t mode) {
  TextureBase::AfterLoad(mode);
  // A texture without sizes (a stored name without a picture) has nothing
  // to upload and nothing to complain about.
  const bool expectsData = width_ > 0 && height_ > 0;
  // Pixels are uploaded in every mode. Without pixels, a texture that has sizes still makes the
  // call in modes other than the two named, because that call reports the missing data.
  if (pixels_ != nullptr || (mode != kAfterLoadDefault && mode != kAfterLoadCreatedAtRuntime && expectsData)) {
    UploadToDevice(false);
  }
}

void ImageTexture::Reset() {
  TextureBase::Reset();
  ResetUsageAndColorSpace();
  samplingSettings_ = TextureSamplingSettings{};
}

// The contents are not carried over: InitTexture supplies cleared storage and the device copies
// are released, so the caller must fill the pixels and call Apply. A failed call keeps the old
// contents.
bool ImageTexture::Resize(int32_t width, int32_t height, TextureFormat format, bool mipMaps) {
  if (!isReadable_) {
    ReportAbout(*this, kMessageNotReadable, GetName());
    return false;
  }
  if (IsCompressedTextureFormat(format)) {
    ReportAbout(*this, kMessageCompressedResize, GetName(), format);
    return false;
  }
  return InitTexture(width, height, format, mipMaps ? kInitMipMaps : 0, GetDimension() == 4 ? 6 : 1);
}

void ImageTexture::Apply(bool updateMipMaps, bool makeUnreadable) {
  if (makeUnreadable) {
    // Both flags must be set before the upload. UploadImages looks at isReadable_ at its end to
    // decide whether to free the pixels, and isLockedUnreadable_ stops Reupload from acting later.
    isReadable_ = false;
    isLockedUnreadable_ = true;
  }
  // Compressed levels cannot be rebuilt here and RebuildMipMaps would report them, so they go out
  // as stored.
  if (IsCompressedTextureFormat(format_) || !updateMipMaps) {
    ApplyWithoutMipRebuild();
  } else {
    ApplyWithMipRebuild();
  }
}

// Converts every stored level to RGBA32 in a staging chain, replaces the storage with a DXT one,
// then encodes level by level. The detour is needed because InitTexture frees the pixels being
// read. A 64 by 64 level of 16384 staging bytes becomes 2048 bytes in DXT1 or 4096 in DXT5.
void ImageTexture::Compress(bool highQuality) {
  if (!isReadable_) {
    ReportAbout(*this, kMessageNotReadable, GetName());
    return;
  }
  if (!DeviceSupportsDxtTextures() || IsCompressedTextureFormat(format_) || pixels_ == nullptr) return;
  if (imageCount_ != 1) {
    ReportAbout(*this, kMessageCompressImages, GetName(), imageCount_);
    return;
  }
  // The converter cannot read a format without a pixel layout: the staging
  // chain would keep whatever the heap held.
  if (!IsCpuAddressableTextureFormat(format_)) {
    ReportAbout(*this, kMessageCompressFormat, GetName(), format_);
    return;
  }
  const int32_t levels = GetMipCount();
  ImageBuffer staging;
  const int64_t stagingBytes = hasMipMaps_ ? ComputeMipChainByteSize64(width_, height_, kFormatRGBA32)
                                           : ComputeImageByteSize64(width_, height_, kFormatRGBA32);
  if (stagingBytes > INT32_MAX) return;
  uint8_t* rgba = static_cast<uint8_t*>(AllocateImageMemory(stagingBytes + 16, 16, kLabelImageMemory));
  if (rgba == nullptr) return;
  for (int32_t level = 0; level < levels; ++level) {
    const int32_t lw = LevelSide(width_, level), lh = LevelSide(height_, level);
    ImageReference from, to;
    from.Init(lw, lh, ComputeTextureRowBytes(lw, format_), format_, const_cast<uint8_t*>(LevelData(0, level)));
    to.Init(lw, lh, lw * 4, kFormatRGBA32, rgba + ComputeMipOffset64(width_, height_, kFormatRGBA32, level));
    to.BlitFrom(from, kConvertCopy);
  }
  // Has to be read before InitTexture, which overwrites format_ with the compressed one. It also
  // selects the encoder's mode, so target format and encoded blocks agree.
  const bool alpha = TextureFormatHasAlpha(format_);
  const TextureFormat compressed = alpha ? kFormatDXT5 : kFormatDXT1;
  if (InitTexture(width_, height_, compressed, hasMipMaps_ ? kInitMipMaps : 0, 1)) {
    for (int32_t level = 0; level < levels; ++level) {
      EncodeDXTImage(LevelSide(width_, level), LevelSide(height_, level),
                     rgba + ComputeMipOffset64(width_, height_, kFormatRGBA32, level),
                     pixels_ + ComputeMipOffset64(width_, height_, compressed, level), alpha,
                     highQuality ? kDxtQualityHigh : kDxtQualityNormal);
    }
    LabeledFree(rgba, kLabelImageMemory);
    // The mip levels were encoded from the stored ones, so any hand-written levels survive and no
    // rebuild is needed.
    ApplyWithoutMipRebuild();
    return;
  }
  LabeledFree(rgba, kLabelImageMemory);
}

// --- Pixel access ---

bool ImageTexture::CheckImageIndex(int32_t image) const {
  if (image >= 0 && image < imageCount_) return true;
  ReportAbout(*this, kMessageImageIndex, image, GetName(), imageCount_ - 1);
  return false;
}

bool ImageTexture::CheckMipLevel(int32_t mipLevel) const {
  // The stored chain bounds the level: the device chain of a padded picture
  // can be one level longer than the data.
  if (mipLevel >= 0 && mipLevel < GetMipCount()) return true;
  ReportAbout(*this, kMessageMipLevel, mipLevel, GetName(), GetMipCount() - 1);
  return false;
}

bool ImageTexture::CheckReadable() const {
  // Tests the pixels rather than the flag, so a texture marked unreadable still passes until its
  // upload drops the block. The flag just selects which message is reported.
  if (pixels_ != nullptr) return true;
  ReportAbout(*this, isReadable_ ? kMessageNoPixels : kMessageNotReadable, GetName());
  return false;
}

// Gives a view straight into the storage, through which SetPixel, SetPixels32 and ReadPixels
// write. It becomes invalid as soon as the storage is replaced or dropped. Failure is silent and
// leaves an empty view; compressed formats are refused because they have no addressable pixels.
bool ImageTexture::GetImageReference(ImageReference& out, int32_t image, int32_t mipLevel) const {
  out = ImageReference{};
  if (pixels_ == nullptr || IsCompressedTextureFormat(format_)) return false;
  if (image < 0 || image >= imageCount_ || mipLevel < 0 || mipLevel >= GetMipCount()) return false;
  const int32_t w = LevelSide(width_, mipLevel), h = LevelSide(height_, mipLevel);
  out.Init(w, h, ComputeTextureRowBytes(w, format_), format_, const_cast<uint8_t*>(LevelData(image, mipLevel)));
  return out.HasPixels();
}

// Reads the first level and returns opaque white when there is nothing to read. Bytes are scaled
// by 1/255, so 51 becomes 0.2 and 255 becomes 1.
ColorRGBA ImageTexture::GetPixel(int32_t image, int32_t x, int32_t y) const {
  if (pixels_ == nullptr || width_ <= 0 || height_ <= 0) return ColorRGBA(1, 1, 1, 1);
  if (!CheckImageIndex(image)) return ColorRGBA(1, 1, 1, 1);
  const ColorRGBA32 c = GetImagePixel32(LevelData(image, 0), width_, height_, format_,
                                        samplingSettings_.wrapMode == kWrapClamp, x, y);
  return ColorRGBA(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

ColorRGBA ImageTexture::GetPixelBilinear(int32_t image, float u, float v) const {
  if (pixels_ == nullptr || width_ <= 0 || height_ <= 0) return ColorRGBA(1, 1, 1, 1);
  if (!CheckImageIndex(image)) return ColorRGBA(1, 1, 1, 1);
  return GetImagePixelBilinear(LevelData(image, 0), width_, height_, format_, samplingSettings_.wrapMode == kWrapClamp,
                               u, v);
}

void ImageTexture::SetPixel(int32_t image, int32_t x, int32_t y, const ColorRGBA& color) {
  if (!CheckReadable() || !CheckImageIndex(image)) return;
  if (IsCompressedTextureFormat(format_)) {
    ReportAbout(*this, kMessageCompressedPixels, GetName(), format_);
    return;
  }
  ImageReference level;
  if (!GetImageReference(level, image, 0)) return;
  // Changes just the first level in processor memory. The other levels and the device copy keep
  // their old contents until Apply runs.
  level.SetPixel(x, y, samplingSettings_.wrapMode == kWrapClamp, color);
}

bool ImageTexture::GetPixels(int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight, int32_t mipLevel,
                             ColorRGBA* out, int32_t image) const {
  // An empty block succeeds before any other check, even on a texture without pixels, and leaves
  // the output untouched.
  if (blockWidth == 0 || blockHeight == 0) return true;
  if (!CheckReadable() || !CheckImageIndex(image) || !CheckMipLevel(mipLevel)) return false;
  return GetImagePixels(LevelData(image, mipLevel), LevelSide(width_, mipLevel), LevelSide(height_, mipLevel), format_,
                        x, y, blockWidth, blockHeight, out);
}

bool ImageTexture::SetPixels(int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight, const ColorRGBA* colors,
                             int64_t colorCount, int32_t mipLevel, int32_t image) {
  if (blockWidth == 0 || blockHeight == 0) return true;
  if (!CheckReadable() || !CheckImageIndex(image) || !CheckMipLevel(mipLevel)) return false;
  return SetImagePixels(const_cast<uint8_t*>(LevelData(image, mipLevel)), LevelSide(width_, mipLevel),
                        LevelSide(height_, mipLevel), format_, x, y, blockWidth, blockHeight, colorCount, colors);
}

// Reads a level of image 0; the output must have room for the level's width times height.
// Compressed formats other than DXT end up at GetImageReference, which refuses them.
bool ImageTexture::GetPixels32(int32_t mipLevel, ColorRGBA32* out) const {
  if (pixels_ == nullptr || out == nullptr || !CheckMipLevel(mipLevel)) return false;
  const int32_t w = LevelSide(width_, mipLevel), h = LevelSide(height_, mipLevel);
  uint8_t* destination = reinterpret_cast<uint8_t*>(out);
  if (IsDxtTextureFormat(format_)) {
    // With both sides multiples of 4 the decoder can write straight into the output. Other sizes
    // are decoded with rounded-up sides and trimmed row by row: for 6 by 5, 24 of each 32-byte row
    // are copied for 5 rows.
    if (w % 4 == 0 && h % 4 == 0) return DecodeDXTImage(format_, w, h, LevelData(0, mipLevel), w, h, destination);
    ImageBuffer scratch;
    ImageReference view;
    if (!ViewLevel(LevelData(0, mipLevel), w, h, format_, scratch, view)) return false;
    for (int32_t row = 0; row < h; ++row)
      std::memcpy(destination + static_cast<size_t>(row) * w * 4, view.pixels + static_cast<size_t>(row) * view.rowBytes,
                  static_cast<size_t>(w) * 4);
    return true;
  }
  ImageReference from, to;
  if (!GetImageReference(from, 0, mipLevel)) return false;
  to.Init(w, h, w * 4, kFormatRGBA32, destination);
  return to.BlitFrom(from, kConvertCopy) != 0;
}

// Scales the first level to the size of the given image by picking the nearest lower source pixel.
// Only three destination formats are written, and Alpha8 receives just the alpha channel.
bool ImageTexture::ReadPixelsInto(ImageReference& image) const {
  if (pixels_ == nullptr || !isReadable_ || image.pixels == nullptr || width_ <= 0 || height_ <= 0) return false;
  uint32_t bytes = 0;
  switch (image.format) {
    case kFormatRGBA32: bytes = 4; break;
    case kFormatRGB24: bytes = 3; break;
    case kFormatAlpha8: bytes = 1; break;
    default: return false;
  }
  std::vector<ColorRGBA32> level(static_cast<size_t>(width_) * static_cast<size_t>(height_));
  if (!GetPixels32(0, level.data())) return false;
  for (int32_t y = 0; y < image.height; ++y) {
    // The product is formed in 64 bits so large sides cannot overflow. With 4 stored rows and 8
    // wanted, rows 0 to 7 read 0, 0, 1, 1, 2, 2, 3, 3; the result stays below height_ because y is
    // below image.height.
    const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * height_ / image.height);
    uint8_t* row = image.pixels + static_cast<size_t>(y) * static_cast<size_t>(image.rowBytes);
    for (int32_t x = 0; x < image.width; ++x) {
      const int32_t sx = static_cast<int32_t>(static_cast<int64_t>(x) * width_ / image.width);
      const ColorRGBA32& c = level[static_cast<size_t>(sy) * static_cast<size_t>(width_) + static_cast<size_t>(sx)];
      uint8_t* out = row + static_cast<size_t>(x) * bytes;
      if (bytes == 1) {
        out[0] = c.a;
      } else {
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        if (bytes == 4) out[3] = c.a;
      }
    }
  }
  return true;
}

void ImageTexture::SetPixels32(int32_t mipLevel, const ColorRGBA32* pixels, int64_t pixelCount) {
  ImageReference level;
  if (pixels == nullptr || !GetImageReference(level, 0, mipLevel)) return;
  // The count must match the level exactly: level 1 of an 8 by 4 texture takes 4 * 2 = 8 pixels.
  // Any other count leaves the level unchanged, without a report.
  if (pixelCount != static_cast<int64_t>(level.width) * level.height) return;
  ImageReference from;
  from.Init(level.width, level.height, level.width * 4, kFormatRGBA32,
            const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(pixels)));
  level.BlitFrom(from, kConvertCopy);
}

bool ImageTexture::EncodeToPNG(std::vector<uint8_t>& out) const {
  if (IsCompressedTextureFormat(format_)) {
    ReportAbout(*this, kMessageCompressedPng, GetName(), format_);
    return false;
  }
  ImageReference level;
  if (!GetImageReference(level, 0, 0)) {
    // Called just for its report on missing pixels. The next line covers the case where pixels
    // exist but gave no view, so one failure produces one message.
    CheckReadable();
    if (pixels_ != nullptr) ReportAbout(*this, kMessagePngFailed, GetName());
    return false;
  }
  if (!EncodeImageToPNG(level, out)) {
    ReportAbout(*this, kMessagePngFailed, GetName());
    return false;
  }
  return true;
}

void ImageTexture::ReadPixels(int32_t image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t destinationX,
                              int32_t destinationY, bool flip, bool recalculateMipMaps) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  if (!device->IsInsideFrame() && device->GetActiveRenderTexture() == nullptr) {
    ReportError(kMessageReadOutsideFrame, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
  }
  if (!CheckImageIndex(image)) return;
  const RendererKind kind = device->GetRendererKind();
  const bool es = kind == kRendererGles2 || kind == kRendererGlesFixed || kind == kRendererGles2Variant;
  const bool accepted = format_ == kFormatARGB32 || format_ == kFormatRGB24 ||
                        (es && (format_ == kFormatRGBA32 || format_ == kFormatRGB565));
  if (!accepted) {
    ReportAbout(*this, kMessageReadPixelsFormat, GetName(), format_);
    return;
  }
  ImageReference level;
  if (!GetImageReference(level, image, 0)) {
    CheckReadable();
    return;
  }
  // Without an active render texture, the position is relative to the readback origin. The offset
  // must be added before the clipping below, which works on final coordinates.
  if (device->GetActiveRenderTexture() == nullptr) {
    int32_t originX = 0, originY = 0;
    GetReadbackOrigin(&originX, &originY);
    x += originX;
    y += originY;
  }
  // A start left of the source is cut off: x = -10 with width 100 becomes x = 0 with width 90. The
  // width may fall to zero or below, which the later check catches.
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  // The rectangle must land inside the level.
  if (destinationX < 0 || destinationY < 0 || destinationX >= width_ || destinationY >= height_) return;
  // At destination column 200 of a 256-pixel level at most 56 columns remain.
  width = std::min(width, width_ - destinationX);
  height = std::min(height, height_ - destinationY);
  if (width <= 0 || height <= 0) return;
  device->CopyPixelsToTextureImage(x, y, width, height, &level, destinationX, destinationY);
  // Flips just the rectangle that was read, so the rest of the level keeps its orientation. The
  // result stays in processor memory until Apply uploads it.
  if (flip) level.GetSubRect(destinationX, destinationY, width, height).FlipVertically();
  if (recalculateMipMaps && hasMipMaps_) RebuildMipMaps();
}

// --- Cube ---

void CubeImageTexture::SmoothEdges(int32_t fixupWidth) {
  // Works through the mip chain one level at a time: all six faces are converted to float RGBA,
  // their shared edges are adjusted together, and the results are written back in the stored
  // format. Compressed faces give no view and end the pass with a report.
  if (pixels_ == nullptr || !hasMipMaps_ || width_ <= 0) return;
  const int64_t floatsPerFace = static_cast<int64_t>(width_) * width_ * 4;
  // The buffers are sized for the first level and reused for the smaller ones. A side of 256 needs
  // 256 * 256 * 4 floats, or 1 MiB per face and 6 MiB in all.
  const size_t faceBytes = static_cast<size_t>(floatsPerFace) * sizeof(float);
  float* buffers[6] = {};
  for (float*& buffer : buffers) {
    buffer = static_cast<float*>(LabeledAllocAligned(faceBytes, 4, kLabelTexturePixels, 0, __FILE__, __LINE__));
  }
  auto freeBuffers = [&buffers] {
    for (float* buffer : buffers) LabeledFree(buffer, kLabelTexturePixels);
  };
  for (float* buffer : buffers) {
    if (buffer == nullptr) {
      freeBuffers();
      return;
    }
  }
  int32_t side = width_;
  const int32_t levels = GetDeviceMipCount();
  for (int32_t level = 0; level < levels; ++level) {
    ImageReference images[6];
    CubeFaceImage faces[6];
    for (int32_t face = 0; face < 6; ++face) {
      if (!GetImageReference(images[face], face, level) || images[face].width != side ||
          images[face].height != side) {
        ReportAbout(*this, kMessageCubeSmoothNoPixels, GetName(), level, format_);
        freeBuffers();
        return;
      }
      ConvertImageToFloatRGBA(buffers[face], images[face]);
      faces[face] = CubeFaceImage{side, side, 4, buffers[face]};
    }
    // Must wait until all six faces are converted, because an edge is shared by two faces and both
    // have to be present.
    FixupCubeEdges(faces, kCubeFixupAverageHermite, fixupWidth);
    for (int32_t face = 0; face < 6; ++face) {
      SetImagePixels(images[face].pixels, side, side, format_, 0, 0, side, side, static_cast<int64_t>(side) * side,
                     reinterpret_cast<const ColorRGBA*>(buffers[face]));
    }
    // Follows the same halving as LevelSide, so it matches the view sizes checked at the start of
    // the next round.
    side = std::max(side / 2, 1);
  }
  freeBuffers();
}

bool CubeImageTexture::InitCubeTexture(int32_t width, int32_t height, TextureFormat format, int32_t flags) {
  if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) {
    ReportAbout(*this, kMessageCubeNotPowerOfTwo, GetName(), width, height);
    return false;
  }
  if (width != height) {
    ReportAbout(*this, kMessageCubeSquare, GetName(), width, height);
    return false;
  }
  // The qualifier is essential: an unqualified InitTexture would find the cube's own version,
  // which calls back here without end. The image count is fixed at 6.
  return ImageTexture::InitTexture(width, width, format, flags, 6);
}

// Ignores the caller's image count, so a cube cannot be set up with anything but six faces.
bool CubeImageTexture::InitTexture(int32_t width, int32_t height, TextureFormat format, int32_t flags, int32_t) {
  return InitCubeTexture(width, height, format, flags);
}

void CubeImageTexture::UploadToDevice(bool force) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || !GetGraphicsCapabilities().hasCubeMaps) return;
  if (pixels_ == nullptr) {
    ReportAbout(*this, kMessageNoPixelsToUpload, GetName());
    return;
  }
  if (imageCount_ != 6 || deviceWidth_ != deviceHeight_) {
    // Six faces of the stored size are what the device reads: anything else
    // would read beyond the storage.
    ReportAbout(*this, kMessageCubeImages, GetName(), imageCount_);
    return;
  }
  // The faces are handed over as one block, with imageByteSize_ as the distance between them.
  // Square power-of-two sides make the device chain as long as the stored one.
  device->LoadCubeTextureData(textureId_, pixels_, imageByteSize_ * 6, imageByteSize_, GetDeviceWidth(), format_,
                              GetDeviceMipCount(), force || !isUploaded_ ? 1 : 0, GetDeviceColorSpace());
  // Clamping is written into the texture's own settings, replacing the earlier wrap mode, and has
  // to precede ApplySettings to reach the device.
  samplingSettings_.wrapMode = kWrapClamp;
  TextureBase::ApplySettings();
  isUploaded_ = true;
  if (!isReadable_) {
    LabeledFree(pixels_, PixelStorageLabel());
    pixels_ = nullptr;
    imageByteSize_ = 0;
  }
}

void CubeImageTexture::RebuildMipMaps() {
  // The base version walks imageCount_ images, so a wrong count is stopped here. Without pixels
  // the call goes on to the base, which returns at once.
  if (imageCount_ != 6 && pixels_ != nullptr) {
    ReportAbout(*this, kMessageCubeImages, GetName(), imageCount_);
    return;
  }
  ImageTexture::RebuildMipMaps();
}

}  // namespace orrery
