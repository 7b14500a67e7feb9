// TextureBase (class 27, abstract): the root of every texture object. It
// owns the device texture id, the sampler settings, the UV scale and texel
// size that materials read, and the list of material bindings that use it
// (through BindableTexture). The process-wide texture settings (mip-level
// skip, anisotropy mode) live in GlobalTextureSettings.h.
#pragma once

#include <cstdint>

#include "core/objects/NamedAssetBase.h"
#include "shader/properties/BindableTexture.h"
#include "texture/TextureSamplingSettings.h"

namespace orrery {

struct ImageReference;

class TextureBase : public NamedAssetBase, public BindableTexture {
  ORRERY_DECLARE_OBJECT_CLASS(TextureBase, NamedAssetBase, 27)
 public:
  TextureBase(AllocationLabel label, ObjectCreationMode mode);
  ~TextureBase() override;

  // --- The texture family's operations, in slot order ---
  virtual int32_t GetDimension() const = 0;
  // Bytes of processor-side pixel data the texture holds.
  virtual int64_t GetPixelDataBytes() const { return 0; }
  virtual int32_t GetSamplingTextureId() const { return textureId_; }
  virtual int32_t GetDataWidth() const = 0;
  virtual int32_t GetDataHeight() const = 0;
  virtual int32_t GetDeviceWidth() const { return GetDataWidth(); }
  virtual int32_t GetDeviceHeight() const { return GetDataHeight(); }
  virtual bool HasMipMaps() const = 0;
  virtual int32_t GetDeviceMipCount() const = 0;
  // Sends the sampler settings to the device, then the mip bias to users.
  virtual void ApplySettings();
  // Sends the texture's data to the device again.
  virtual void Reupload() = 0;
  // Copies the texture's processor-side pixels (its first level) into
  // `image`, in the image's size (nearest sample) and format (RGBA32, RGB24
  // or alpha 8). False for textures without readable pixels and for other
  // image formats.
  virtual bool ReadPixelsInto(ImageReference& image) const {
    (void)image;
    return false;
  }
  // Whether the texture keeps processor-side pixels at all.
  virtual bool KeepsProcessorPixels() const { return false; }

  // --- Sampler settings (each re-applies only when the value changed) ---
  void SetFilterMode(int32_t mode);
  void SetWrapMode(int32_t mode);
  void SetAnisoLevel(int32_t level);
  void SetMipMapBias(float bias);
  void SetUsageMode(int32_t mode);
  void SetColorSpace(int32_t colorSpace);
  void SetColorSpaceNoApply(int32_t colorSpace) { colorSpace_ = colorSpace; }
  void ResetUsageAndColorSpace();
  // The consistency check of the object model: clamps filter and wrap.
  bool CheckConsistency() const override;
  void ValidateSettings() { samplingSettings_.Clamp(); }

  const TextureSamplingSettings& GetSamplingSettings() const { return samplingSettings_; }
  int32_t GetTextureId() const { return textureId_; }
  int32_t GetUsageMode() const { return usageMode_; }
  int32_t GetColorSpace() const { return colorSpace_; }
  // The colour space handed to the device: the texture's while rendering is
  // linear, else 0.
  int32_t GetDeviceColorSpace() const;
  float GetTexelSizeX() const { return texelSize_[0]; }
  float GetTexelSizeY() const { return texelSize_[1]; }
  // Positive for true, negative for false, unless the device uses OpenGL
  // texture coordinates; 0 stays 0.
  void SetTexelSizeYFlipped(bool flipped);
  void PushMipBiasToUsers() { NotifyUsersMipBias(samplingSettings_.mipMapBias); }
  void PushUVScaleToUsers() { NotifyUsersUVScale(uvScale_[0], uvScale_[1]); }
  void* GetNativeTexturePtr() const;

  // --- BindableTexture ---
  int32_t GetDeviceTextureId() const override { return textureId_; }
  int32_t GetTextureDimension() const override { return GetDimension(); }
  float GetMipBias() const override { return samplingSettings_.mipMapBias; }
  float GetUVScaleX() const override { return uvScale_[0]; }
  float GetUVScaleY() const override { return uvScale_[1]; }
  void GetTexelSizeVector(float out[4]) const override;

 protected:
  void SetTexelSize(float x, float y) {
    texelSize_[0] = x;
    texelSize_[1] = y;
  }
  void SetUVScale(float x, float y) {
    uvScale_[0] = x;
    uvScale_[1] = y;
  }
  TextureSamplingSettings& MutableSamplingSettings() { return samplingSettings_; }
  // For the stored forms of the subclasses.
  TextureSamplingSettings samplingSettings_;
  int32_t textureId_ = 0;
  int32_t usageMode_ = 0;
  int32_t colorSpace_ = 0;

 private:
  float uvScale_[2] = {1.0f, 1.0f};
  float texelSize_[2] = {1.0f, 1.0f};
};

// The stored pixel block of a texture, in every archive kind: a byte count,
// then the bytes. Reading hands the stored count to `accept`, which checks
// it against the sizes already read and answers storage for it, or null to
// have the bytes skipped; the storage is returned. Writing stores `count`
// bytes of `pixels`; building a layout declares the block.
template <class TransferFunction, class Accept>
uint8_t* TransferPixelBlock(TransferFunction& transfer, uint8_t* pixels, uint32_t count, Accept accept) {
  if constexpr (TransferFunction::kIsReading) {
    uint32_t stored = 0;
    transfer.TransferRawByteCount(stored, kFieldPixelData);
    uint8_t* storage = accept(stored);
    transfer.TransferRawBytes(stored, storage, kFieldPixelData);
    return storage;
  } else if constexpr (TransferFunction::kIsWriting) {
    transfer.TransferRawByteCount(count, kFieldPixelData);
    transfer.TransferRawBytes(count, pixels, kFieldPixelData);
    return pixels;
  } else {
    uint32_t none = 0;
    transfer.TransferRawByteCount(none, kFieldPixelData);
    transfer.TransferRawBytes(0, nullptr, kFieldPixelData);
    return pixels;
  }
}

// Stores the texture under the property in the global property sheet and
// resets the binding's transform; null without the property globals.
class TexturePropertyBinding;
TexturePropertyBinding* SetGlobalShaderTexture(TextureBase* texture, int32_t propertyId);

}  // namespace orrery
