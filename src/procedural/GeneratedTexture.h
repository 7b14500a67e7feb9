// GeneratedTexture (class 186): one output of a generated material. Until a
// generated image arrives it shows the pixels stored with it or a one-texel
// placeholder (opaque blue); UploadResult puts each generated image on the
// device on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "texture/TextureBase.h"
#include "texture/TextureFormat.h"

namespace orrery {

namespace generator {
struct EngineOutputImage;
}  // namespace generator

class GeneratedMaterial;

namespace generated_texture_names {
inline constexpr const char* kMaterialRefField = "materialRef";
inline constexpr const char* kOutputUidField = "outputUid";
inline constexpr const char* kUsageField = "usage";
inline constexpr const char* kAlphaSourceUsageField = "alphaSourceUsage";
inline constexpr const char* kFormatChoiceField = "formatChoice";
inline constexpr const char* kSamplingField = "sampling";
inline constexpr const char* kStoredPixelsField = "storedPixels";
inline constexpr const char* kStoredWidthField = "storedWidth";
inline constexpr const char* kStoredHeightField = "storedHeight";
inline constexpr const char* kStoredMipCountField = "storedMipCount";
inline constexpr const char* kStoredFormatField = "storedFormat";
inline constexpr const char* kUsageModeField = "usageMode";
inline constexpr const char* kColorSpaceModeField = "colorSpaceMode";
inline constexpr const char* kReportStoredPixels =
    "%s: generated texture '%s' has stored pixels that cannot be shown (%s); it shows its placeholder";
inline constexpr const char* kReasonTooFewBytes = "fewer bytes than its sizes need";
inline constexpr const char* kReasonFormat = "a format the device does not take";
inline constexpr const char* kReasonMipCount = "a mip count beyond its chain";
inline constexpr const char* kReasonSize = "a size beyond the device's largest";
}  // namespace generated_texture_names

class GeneratedTexture : public TextureBase {
  ORRERY_DECLARE_OBJECT_CLASS(GeneratedTexture, TextureBase, 186)
  ORRERY_DECLARE_TRANSFER(GeneratedTexture)
 public:
  static constexpr uint32_t kFlagUploaded = 0x2;
  static constexpr uint32_t kFlagRebind = 0x4;
  // The placeholder texel in format 5: alpha 255, red 0, green 0, blue 255.
  static constexpr uint8_t kPlaceholder[4] = {0xFF, 0x00, 0x00, 0xFF};

  GeneratedTexture(AllocationLabel label, ObjectCreationMode mode);
  ~GeneratedTexture() override;

  // TextureBase.
  int32_t GetDimension() const override { return 2; }
  int32_t GetDataWidth() const override { return uploaded_[0]; }
  int32_t GetDataHeight() const override { return uploaded_[1]; }
  bool HasMipMaps() const override { return uploaded_[2] != 1; }
  int32_t GetDeviceMipCount() const override { return uploaded_[2]; }
  void Reupload() override;
  void AfterLoad(int32_t mode) override;

  // Puts a generated image on the device (main thread); the caller frees
  // the pixels afterwards.
  void UploadResult(const generator::EngineOutputImage& image);
  void RefreshFormat() { format_ = formatChoice_ == 1 ? kFormatARGB32 : kFormatDXT5; }
  void ForgetUpload() {
    ForgetGeneratedSize();
    hasPicture_.store(false, std::memory_order_release);
  }
  // Whether a generated picture has gone up since the last ForgetUpload:
  // the generation worker asks it, while the main thread uploads.
  bool HasGeneratedPicture() const { return hasPicture_.load(std::memory_order_acquire); }
  // A run-time copy of `source` for `material`, which re-points the
  // material's texture properties to itself at its next upload.
  static GeneratedTexture* CreateCopyFor(GeneratedTexture* source, GeneratedMaterial* material);
  void RebindToMaterial();

  // Members.
  ObjectRef& MaterialRef() { return materialRef_; }
  GeneratedMaterial* Material() const { return material_; }
  void SetMaterial(GeneratedMaterial* material) { material_ = material; }
  uint64_t OutputUid() const { return outputUid_; }
  void SetOutputUid(uint64_t uid) { outputUid_ = uid; }
  uint32_t EngineUid() const { return static_cast<uint32_t>(outputUid_); }
  uint32_t OriginalUid() const { return static_cast<uint32_t>(outputUid_ >> 32); }
  void SetEngineUid(uint32_t uid) { outputUid_ = (outputUid_ & 0xFFFFFFFF00000000ull) | uid; }
  uint32_t SourceUid() const { return sourceUid_; }
  void SetSourceUid(uint32_t uid) { sourceUid_ = uid; }
  int32_t Usage() const { return usage_; }
  void SetUsage(int32_t usage) { usage_ = usage; }
  int32_t AlphaSourceUsage() const { return alphaSourceUsage_; }
  void SetAlphaSourceUsage(int32_t usage) { alphaSourceUsage_ = usage; }
  int32_t FormatChoice() const { return formatChoice_; }
  void SetFormatChoice(int32_t choice) { formatChoice_ = choice; }
  TextureFormat Format() const { return format_; }
  uint32_t TextureFlags() const { return textureFlags_; }
  int32_t UploadState() const { return uploadState_; }
  const int32_t* Uploaded() const { return uploaded_; }
  std::vector<uint8_t>& StoredPixels() { return storedPixels_; }
  int32_t* StoredInfo() { return storedInfo_; }
  int32_t ReplacedTextureId() const { return replacedTextureId_; }

 private:
  void UploadStoredPixels();
  void UploadPlaceholder();
  // No generated image's size is on the device (another upload made the
  // device texture): the next generated image makes a new texture.
  void ForgetGeneratedSize() {
    uploaded_[0] = uploaded_[1] = uploaded_[2] = 0;
    uploaded_[3] = 41;
  }
  // Why stored pixels cannot be shown, or null when they can.
  const char* StoredPixelsProblem() const;
  void ResolveMaterial();

  ObjectRef materialRef_;
  GeneratedMaterial* material_ = nullptr;
  uint64_t outputUid_ = 0;
  uint32_t sourceUid_ = 0;
  int32_t usage_ = 0;
  int32_t alphaSourceUsage_ = 0;
  uint32_t textureFlags_ = 0;
  int32_t uploadState_ = 0;
  int32_t formatChoice_ = 0;
  TextureFormat format_ = kFormatDXT5;
  int32_t uploaded_[4] = {0, 0, 0, 41};
  std::atomic<bool> hasPicture_{false};
  std::vector<uint8_t> storedPixels_;
  int32_t storedInfo_[4] = {0, 0, 0, 41};
  int32_t replacedTextureId_ = 0;
};

template <class TransferFunction>
void GeneratedTexture::Transfer(TransferFunction& transfer) {
  using namespace generated_texture_names;
  Super::Transfer(transfer);
  transfer.Transfer(materialRef_, kMaterialRefField);
  transfer.Transfer(outputUid_, kOutputUidField);
  transfer.Transfer(usage_, kUsageField);
  transfer.Transfer(alphaSourceUsage_, kAlphaSourceUsageField);
  transfer.Transfer(formatChoice_, kFormatChoiceField);
  if (formatChoice_ < 0 || formatChoice_ > 1) formatChoice_ = 0;
  transfer.Transfer(samplingSettings_, kSamplingField);
  transfer.Transfer(storedPixels_, kStoredPixelsField);
  transfer.Align();
  transfer.Transfer(storedInfo_[0], kStoredWidthField);
  transfer.Transfer(storedInfo_[1], kStoredHeightField);
  transfer.Transfer(storedInfo_[2], kStoredMipCountField);
  transfer.Transfer(storedInfo_[3], kStoredFormatField);
  transfer.Transfer(usageMode_, kUsageModeField);
  transfer.Transfer(colorSpace_, kColorSpaceModeField);
}

}  // namespace orrery
