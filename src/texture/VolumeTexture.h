// VolumeTexture (class 117): a three-dimensional texture of power-of-two
// sides up to 1024 in an uncompressed format, kept in memory for its whole
// life.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/objects/ObjectTransfer.h"
#include "texture/TextureBase.h"
#include "texture/TextureFormat.h"
#include "texture/TextureNames.h"

namespace orrery {

// Limit for each of the three sides, checked both when a volume is created and when one is loaded.
inline constexpr int32_t kMaxVolumeSide = 1024;

class VolumeTexture : public TextureBase {
  ORRERY_DECLARE_OBJECT_CLASS(VolumeTexture, TextureBase, 117)
  ORRERY_DECLARE_TRANSFER(VolumeTexture)
 public:
  VolumeTexture(AllocationLabel label, ObjectCreationMode mode);
  ~VolumeTexture() override;

  void AfterLoad(int32_t mode) override;
  size_t GetExtraMemoryBytes() const override { return static_cast<size_t>(GetPixelDataBytes()); }

  int32_t GetDimension() const override { return 3; }
  // Depends on the pixel block rather than the recorded size, so a volume without pixels reports 0
  // bytes and also stores an empty block.
  int64_t GetPixelDataBytes() const override { return pixels_ != nullptr ? dataByteSize_ : 0; }
  int32_t GetDataWidth() const override { return width_; }
  int32_t GetDataHeight() const override { return height_; }
  bool HasMipMaps() const override { return hasMipMaps_; }
  int32_t GetDeviceMipCount() const override;
  void Reupload() override;

  bool InitTexture(int32_t width, int32_t height, int32_t depth, TextureFormat format, bool mipMaps);
  // Needs a device, 3D texture support and pixels; without one of them it returns and leaves the
  // uploaded flag as it was.
  void UploadToDevice(bool force);
  void Apply(bool updateMipMaps);
  void RebuildMipMaps();
  bool GetPixels(ColorRGBA* out, int32_t mipLevel) const;
  void SetPixels(const ColorRGBA* colors, int64_t count, int32_t mipLevel);

  int32_t GetDepth() const { return depth_; }
  TextureFormat GetFormat() const { return format_; }
  int32_t GetDataByteSize() const { return dataByteSize_; }
  const uint8_t* GetPixelData() const { return pixels_; }
  uint8_t* GetPixelData() { return pixels_; }
  bool IsUploaded() const { return isUploaded_; }

  // Bytes of all levels of a volume.
  static int64_t ComputeDataBytes(int32_t width, int32_t height, int32_t depth, TextureFormat format, bool mipMaps);

 private:
  template <class TransferFunction>
  void TransferPixelData(TransferFunction& transfer);
  // Compares the loaded fields with each other and with the stored byte count. On a mismatch it
  // reports, resets the sizes to zero and returns false.
  bool ValidateStoredSizes(int64_t storedBytes);
  void ReleaseData();
  // The stored size plus one spare pixel, 32-byte aligned; null (reported)
  // when it cannot be had.
  void* AllocateVolumeStorage(int64_t bytes) const;
  bool CheckLevel(int32_t mipLevel) const;
  // Level offset and its slice size.
  int64_t LevelOffset(int32_t mipLevel) const;

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t depth_ = 0;
  TextureFormat format_ = kFormatARGB32;
  uint8_t* pixels_ = nullptr;
  // Bytes of the stored levels, without the spare pixel that the allocation adds.
  int32_t dataByteSize_ = 0;
  bool hasMipMaps_ = false;
  // Set once the pixels were handed to the device; ReleaseData uses it to decide whether there is
  // a device texture to release.
  bool isUploaded_ = false;
};

// The field order is the stored layout. The sizes, format, mip flag and byte count must come
// before the pixels, because the pixel step validates the block against them.
template <class TransferFunction>
void VolumeTexture::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(width_, kFieldWidth, 16);
  transfer.Transfer(height_, kFieldHeight, 16);
  transfer.Transfer(depth_, kFieldDepth, 16);
  transfer.Transfer(format_, kFieldFormat, 16);
  transfer.Transfer(hasMipMaps_, kFieldHasMipMaps, 16);
  transfer.Align();
  transfer.Transfer(dataByteSize_, kFieldDataByteSize, 16);
  transfer.Transfer(samplingSettings_, kFieldSampling, 0);
  TransferPixelData(transfer);
}

template <class TransferFunction>
void VolumeTexture::TransferPixelData(TransferFunction& transfer) {
  const uint32_t count = static_cast<uint32_t>(GetPixelDataBytes());
  // The callback gets the stored byte count. It drops the old pixels first, then allocates only
  // when the loaded sizes match that count and it is not zero; otherwise it returns null.
  uint8_t* storage = TransferPixelBlock(transfer, pixels_, count, [this](uint32_t stored) -> uint8_t* {
    ReleaseData();
    return ValidateStoredSizes(stored) && stored != 0 ? static_cast<uint8_t*>(AllocateVolumeStorage(stored)) : nullptr;
  });
  if constexpr (TransferFunction::kIsReading) {
    pixels_ = storage;
    // Covers a refused block and a failed allocation alike: without pixels the recorded size must
    // not claim data.
    if (pixels_ == nullptr) dataByteSize_ = 0;
    // Zero sizes are possible here after an empty or rejected load, so the division is guarded and
    // the texel size falls back to 1.
    SetTexelSize(width_ > 0 ? 1.0f / static_cast<float>(width_) : 1.0f,
                 height_ > 0 ? 1.0f / static_cast<float>(height_) : 1.0f);
  }
}

}  // namespace orrery
