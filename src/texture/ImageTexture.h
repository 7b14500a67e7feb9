// ImageTexture (class 28): a stored two-dimensional picture with optional
// mip maps, kept in system memory in one TextureFormat layout, uploaded to
// the graphics device, and open to script-side pixel access. A picture whose
// sides are not powers of two stays in its own size in memory and reaches
// the device as a resampled power-of-two texture plus a padded copy.
// CubeImageTexture (class 89) keeps six square faces in the same storage.
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive/ArchiveFlags.h"
#include "core/math/Color.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "texture/ImageBuffer.h"
#include "texture/TextureBase.h"
#include "texture/TextureNames.h"

namespace orrery {

// Flags of InitTexture.
inline constexpr int32_t kInitMipMaps = 1;
inline constexpr int32_t kInitKeepDeviceData = 4;
inline constexpr int32_t kInitDeviceHint = 8;
// The caller writes every byte of the first level of the first image before
// anyone reads it (a picture decoder does, or clears it when it fails): only
// the rest of new storage is cleared.
inline constexpr int32_t kInitFirstLevelByCaller = 16;

// Reverses the 16-bit words of formats 2, 7 and 13 and the 32-bit words of
// format 6 (data stored in the other byte order); other formats are left.
void SwapStoredPixelWords(uint8_t* data, size_t bytes, TextureFormat format);

// Sides InitTexture accepts; stored textures may be up to the larger size.
inline constexpr int32_t kMaxTextureSide = 10000;
inline constexpr int32_t kMaxStoredTextureSide = 16384;

class ImageTexture : public TextureBase {
  ORRERY_DECLARE_OBJECT_CLASS(ImageTexture, TextureBase, 28)
  ORRERY_DECLARE_TRANSFER(ImageTexture)
 public:
  ImageTexture(AllocationLabel label, ObjectCreationMode mode);
  ~ImageTexture() override;

  // --- ObjectBase ---
  void AfterLoad(int32_t mode) override;
  void Reset() override;
  size_t GetExtraMemoryBytes() const override { return static_cast<size_t>(GetPixelDataBytes()); }

  // --- TextureBase ---
  int32_t GetDimension() const override { return 2; }
  int64_t GetPixelDataBytes() const override;
  int32_t GetSamplingTextureId() const override { return isSecondUploaded_ ? secondTextureId_ : textureId_; }
  int32_t GetDataWidth() const override { return width_; }
  int32_t GetDataHeight() const override { return height_; }
  int32_t GetDeviceWidth() const override { return deviceWidth_; }
  int32_t GetDeviceHeight() const override { return deviceHeight_; }
  bool HasMipMaps() const override { return hasMipMaps_; }
  int32_t GetDeviceMipCount() const override;
  void ApplySettings() override;
  void Reupload() override;

  // --- The image texture's own operations, in slot order ---
  virtual void UploadToDevice(bool force);
  // False (the texture unchanged) on refusal.
  virtual bool InitTexture(int32_t width, int32_t height, TextureFormat format, int32_t flags, int32_t imageCount);
  virtual void ApplyWithMipRebuild();
  virtual void ApplyWithoutMipRebuild();
  virtual void RebuildMipMaps();

  // Takes ownership of the storage (allocated with AllocatePixelStorage).
  void SetImageData(int32_t width, int32_t height, TextureFormat format, int32_t imageByteSize, uint8_t* pixels,
                    int32_t flags, int32_t imageCount);
  void ReleaseData();
  bool Resize(int32_t width, int32_t height, TextureFormat format, bool mipMaps);
  void Apply(bool updateMipMaps, bool makeUnreadable);
  void Compress(bool highQuality);

  // --- Pixel access (processor-side pixels only) ---
  bool GetImageReference(ImageReference& out, int32_t image, int32_t mipLevel) const;
  bool CheckReadable() const;
  ColorRGBA GetPixel(int32_t image, int32_t x, int32_t y) const;
  ColorRGBA GetPixelBilinear(int32_t image, float u, float v) const;
  void SetPixel(int32_t image, int32_t x, int32_t y, const ColorRGBA& color);
  bool GetPixels(int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight, int32_t mipLevel, ColorRGBA* out,
                 int32_t image) const;
  bool SetPixels(int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight, const ColorRGBA* colors,
                 int64_t colorCount, int32_t mipLevel, int32_t image);
  // The level as RGBA32 (decoding DXT); `out` holds the level's pixels.
  bool GetPixels32(int32_t mipLevel, ColorRGBA32* out) const;
  bool ReadPixelsInto(ImageReference& image) const override;
  bool KeepsProcessorPixels() const override { return pixels_ != nullptr; }
  void SetPixels32(int32_t mipLevel, const ColorRGBA32* pixels, int64_t pixelCount);
  bool EncodeToPNG(std::vector<uint8_t>& out) const;
  void ReadPixels(int32_t image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t destinationX,
                  int32_t destinationY, bool flip, bool recalculateMipMaps);

  int32_t GetMipCount() const;
  TextureFormat GetFormat() const { return format_; }
  int32_t GetImageCount() const { return imageCount_; }
  int32_t GetImageByteSize() const { return imageByteSize_; }
  const uint8_t* GetPixelData() const { return pixels_; }
  uint8_t* GetPixelData() { return pixels_; }
  int32_t GetSecondaryTextureId() const { return secondTextureId_; }
  bool IsReadable() const { return isReadable_; }
  void SetReadable(bool readable) { isReadable_ = readable; }
  bool IsLockedUnreadable() const { return isLockedUnreadable_; }
  void SetLockedUnreadable(bool locked) { isLockedUnreadable_ = locked; }
  bool IsUploaded() const { return isUploaded_; }
  bool IsSecondUploaded() const { return isSecondUploaded_; }
  bool IsPowerOfTwoPicture() const { return isPowerOfTwo_; }
  // The stored flag the player keeps and stores without reading it itself;
  // textures made from others (a terrain's base map) carry it over.
  bool GetAuxiliaryFlag() const { return auxiliaryFlag_; }
  void SetAuxiliaryFlag(bool flag) { auxiliaryFlag_ = flag; }
  int32_t GetCreationFlags() const { return creationFlags_; }

  // Storage for `bytes` of pixel data plus one spare pixel of the format,
  // 32-byte aligned, under the texture's storage label; null (reported)
  // when it cannot be had.
  uint8_t* AllocatePixelStorage(int64_t bytes, TextureFormat format) const;
  AllocationLabel PixelStorageLabel() const;

 protected:
  // The upload for image count 1 (2D) and its padded copy.
  void UploadImages(bool force);
  // Checks that the image index is in range; reports the highest valid one.
  bool CheckImageIndex(int32_t image) const;
  bool CheckMipLevel(int32_t mipLevel) const;
  const uint8_t* LevelData(int32_t image, int32_t mipLevel) const;
  // The stored pixel data: read (checked against the stored sizes before
  // anything is allocated), written, or declared.
  template <class TransferFunction>
  void TransferPixelData(TransferFunction& transfer);
  bool ValidateStoredSizes(int64_t storedBytes);
  void FinishStoredData();

  uint8_t* pixels_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  TextureFormat format_ = kFormatARGB32;
  int32_t imageByteSize_ = 0;
  int32_t secondTextureId_ = 0;
  int32_t imageCount_ = 0;
  int32_t dimension_ = 0;
  int32_t deviceWidth_ = 0;
  int32_t deviceHeight_ = 0;
  int32_t creationFlags_ = 0;
  bool hasMipMaps_ = false;
  bool isPowerOfTwo_ = true;
  bool isUploaded_ = false;
  bool isSecondUploaded_ = false;
  bool isReadable_ = true;
  bool auxiliaryFlag_ = true;
  bool isLockedUnreadable_ = false;
};

template <class TransferFunction>
void ImageTexture::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(width_, kFieldWidth, 16);
  transfer.Transfer(height_, kFieldHeight, 16);
  transfer.Transfer(imageByteSize_, kFieldImageByteSize, 16);
  transfer.Transfer(format_, kFieldFormat, 1);
  transfer.Transfer(hasMipMaps_, kFieldHasMipMaps, 16);
  transfer.Transfer(isReadable_, kFieldIsReadable, 0);
  transfer.Transfer(auxiliaryFlag_, kFieldAuxiliaryFlag, 16);
  transfer.Align();
  transfer.Transfer(imageCount_, kFieldImageCount, 16);
  transfer.Transfer(dimension_, kFieldDimension, 1);
  transfer.Transfer(samplingSettings_, kFieldSampling, 0);
  transfer.Transfer(usageMode_, kFieldUsageMode, 0);
  transfer.Transfer(colorSpace_, kFieldColorSpace, 0);
  TransferPixelData(transfer);
}

template <class TransferFunction>
void ImageTexture::TransferPixelData(TransferFunction& transfer) {
  const uint32_t count = static_cast<uint32_t>(GetPixelDataBytes());
  const bool swapped = TransferFunction::kIsSwapped || (transfer.GetFlags() & kArchiveSwapped) != 0;
  // A byte-swapped file stores the 16- and 32-bit pixel words swapped both
  // ways: the writer turns them for the write and back, so what it writes
  // reads back as it was.
  if constexpr (TransferFunction::kIsWriting) {
    if (swapped) SwapStoredPixelWords(pixels_, count, format_);
  }
  uint8_t* storage = TransferPixelBlock(transfer, pixels_, count, [this](uint32_t stored) -> uint8_t* {
    ReleaseData();
    return ValidateStoredSizes(stored) && stored != 0 ? AllocatePixelStorage(stored, format_) : nullptr;
  });
  if constexpr (TransferFunction::kIsWriting) {
    if (swapped) SwapStoredPixelWords(pixels_, count, format_);
  }
  if constexpr (TransferFunction::kIsReading) {
    pixels_ = storage;
    if (swapped) SwapStoredPixelWords(pixels_, static_cast<size_t>(GetPixelDataBytes()), format_);
    FinishStoredData();
  }
}

class CubeImageTexture : public ImageTexture {
  ORRERY_DECLARE_OBJECT_CLASS(CubeImageTexture, ImageTexture, 89)
  ORRERY_DECLARE_TRANSFER(CubeImageTexture)
 public:
  CubeImageTexture(AllocationLabel label, ObjectCreationMode mode);

  int32_t GetDimension() const override { return 4; }
  void UploadToDevice(bool force) override;
  void RebuildMipMaps() override;
  // Square power-of-two faces only; six images.
  bool InitCubeTexture(int32_t width, int32_t height, TextureFormat format, int32_t flags);
  bool InitTexture(int32_t width, int32_t height, TextureFormat format, int32_t flags, int32_t imageCount) override;

  std::vector<ObjectRef>& SourceTextures() { return sourceTextures_; }

  // Makes the texels on both sides of every cube edge and corner agree, on
  // every mip level of the pixels in memory, blending a band of up to
  // `fixupWidth` texels towards the edges (CubeEdgeFixup.h). Nothing for a
  // texture without pixels or without mip maps; a level whose pixels cannot
  // be reached (block-compressed formats) is reported and ends the work.
  // The device copy is not changed: Apply uploads the result.
  void SmoothEdges(int32_t fixupWidth);

 private:
  std::vector<ObjectRef> sourceTextures_;
};

template <class TransferFunction>
void CubeImageTexture::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(sourceTextures_, kFieldSourceTextures);
  transfer.Align();
}


}  // namespace orrery
