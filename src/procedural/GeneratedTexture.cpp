/*
 * Keeps one device texture id filled as better pictures arrive: a one-texel placeholder
 * (uploadState_ 1), pixels stored with the object (3), then generated images (4). AfterLoad picks
 * one of the first two, and UploadResult later replaces it. kFlagUploaded records that the id
 * holds a device texture, so it is released before a new one is made and on destruction. Uploads
 * of the first two kinds also clear uploaded_, which makes the next generated image create a new
 * texture instead of writing into one of another size. A run-time copy additionally takes over its
 * source's places in the material at its first generated upload.
 */
#include "procedural/GeneratedTexture.h"

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "objectstore/ObjectStoreManager.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/JobManager.h"
#include "procedural/generator/GeneratorEngine.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "texture/GlobalTextureSettings.h"

namespace orrery {

using namespace generated_texture_names;

ORRERY_IMPLEMENT_TRANSFER(GeneratedTexture)

void GeneratedTexture::RegisterClass() { RegisterConcreteClass<GeneratedTexture>(); }

GeneratedTexture::GeneratedTexture(AllocationLabel label, ObjectCreationMode mode) : TextureBase(label, mode) {}

GeneratedTexture::~GeneratedTexture() {
  // Only objects already loaded are looked up here, so destroying a texture never loads its
  // material. The pointer is filled in before the job manager is told to drop the material of this
  // texture.
  if (material_ == nullptr && materialRef_.instanceId != 0) {
    ObjectBase* found = FindLoadedObject(materialRef_.instanceId);
    if (found != nullptr && IsKindOf(found, GeneratedMaterial::kClassId)) material_ = static_cast<GeneratedMaterial*>(found);
  }
  JobManager::RemoveMaterialOfTexture(this);
  if ((textureFlags_ & kFlagUploaded) != 0) {
    if (RenderDevice* device = GetRenderDevice()) device->ReleaseTexture(textureId_);
  }
}

// Turns the stored reference into material_, loading the object if it has no live instance yet. An
// object of another class is reported and then treated as missing. A pointer that is already set
// wins over the reference.
void GeneratedTexture::ResolveMaterial() {
  if (materialRef_.instanceId == 0) return;
  ObjectBase* object = ResolveHandle(materialRef_.instanceId);
  if (object == nullptr) object = LoadObjectByInstanceId(materialRef_.instanceId);
  if (object != nullptr && !IsKindOf(object, GeneratedMaterial::kClassId)) {
    LabeledString file;
    if (ObjectStoreManager* manager = GetObjectStoreManager()) file = manager->DescribeObjectFile(GetInstanceId());
    ReportErrorString(FormatString(procedural_names::kReportWrongClass, file.CStr(), GetName(), kMaterialRefField,
                                   object->GetClassId()),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    object = nullptr;
  }
  if (object == nullptr) return;
  if (material_ == nullptr) material_ = static_cast<GeneratedMaterial*>(object);
}

void GeneratedTexture::AfterLoad(int32_t mode) {
  TextureBase::AfterLoad(mode);
  // Bit 0x2 of the mode skips resolving the material.
  if ((mode & 0x2) == 0) ResolveMaterial();
  RefreshFormat();
  // States 0 and 1 still let stored pixels go up, so they can replace a placeholder; the
  // placeholder itself goes up only from state 0.
  if (storedInfo_[0] != 0 && !storedPixels_.empty() && uploadState_ < 2) {
    UploadStoredPixels();
  } else if (uploadState_ == 0) {
    UploadPlaceholder();
  }
  RefreshFormat();
}

const char* GeneratedTexture::StoredPixelsProblem() const {
  const int32_t w = storedInfo_[0], h = storedInfo_[1], mips = storedInfo_[2];
  const TextureFormat format = storedInfo_[3];
  // These checks come first because the mip and byte computations below need positive sizes and a
  // valid format.
  if (w <= 0 || h <= 0 || !IsValidTextureFormat(format)) return kReasonFormat;
  if (mips < 1 || mips > ComputeMipCount(w, h)) return kReasonMipCount;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // A reported maximum of 0 means no size limit is applied.
  if (caps.maxTextureSize > 0 && (w > caps.maxTextureSize || h > caps.maxTextureSize)) return kReasonSize;
  if (format >= 0 && format < kTextureFormatSlots && !caps.textureFormatSupport[format]) return kReasonFormat;
  // Counted in 64 bits so that large stored sizes cannot wrap and pass as small. For example, 4 x
  // 4 in ARGB32 with 3 mips needs 64 + 16 + 4 = 84 bytes; 83 stored bytes are refused, and surplus
  // bytes are accepted.
  const int64_t needed = ComputeMipOffset64(w, h, format, mips);
  if (needed <= 0 || static_cast<uint64_t>(needed) > storedPixels_.size()) return kReasonTooFewBytes;
  return nullptr;
}

void GeneratedTexture::UploadStoredPixels() {
  if (const char* problem = StoredPixelsProblem()) {
    LabeledString file;
    if (ObjectStoreManager* manager = GetObjectStoreManager()) file = manager->DescribeObjectFile(GetInstanceId());
    ReportErrorString(FormatString(kReportStoredPixels, file.CStr(), GetName(), problem), 0, __FILE__, __LINE__,
                      kReportError, GetInstanceId());
    // Emptying the pixels keeps a later AfterLoad from trying and reporting the same data again.
    storedPixels_.clear();
    UploadPlaceholder();
    return;
  }
  RenderDevice* device = GetRenderDevice();
  // Without a device the pixels are kept, so a later call can still upload them.
  if (device == nullptr) return;
  if ((textureFlags_ & kFlagUploaded) != 0) device->ReleaseTexture(textureId_);
  const int32_t w = storedInfo_[0], h = storedInfo_[1], mips = storedInfo_[2];
  const TextureFormat format = storedInfo_[3];
  const int32_t bytes = ComputeMipOffset(w, h, format, mips);
  device->LoadTexture2DData(textureId_, 2, storedPixels_.data(), bytes, w, h, format, mips, 1, GetGlobalMipLevelSkip(),
                            usageMode_, GetDeviceColorSpace());
  textureFlags_ |= kFlagUploaded;
  uploadState_ = 3;
  ForgetGeneratedSize();
  samplingSettings_.ApplyToDevice(textureId_, 2, mips != 1, GetDeviceColorSpace());
  // storedInfo_ stays filled, which is how Reupload knows there are pixels to read again from the
  // file.
  storedPixels_.clear();  // the capacity stays
}

void GeneratedTexture::UploadPlaceholder() {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  if ((textureFlags_ & kFlagUploaded) != 0) device->ReleaseTexture(textureId_);
  device->LoadTexture2DData(textureId_, 2, kPlaceholder, 4, 1, 1, kFormatARGB32, 1, 1, GetGlobalMipLevelSkip(),
                            usageMode_, GetDeviceColorSpace());
  textureFlags_ |= kFlagUploaded;
  uploadState_ = 1;
  ForgetGeneratedSize();
  samplingSettings_.ApplyToDevice(textureId_, 2, false, GetDeviceColorSpace());
}

void GeneratedTexture::UploadResult(const generator::EngineOutputImage& image) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || image.pixels == nullptr || image.width == 0 || image.height == 0) return;
  const int32_t w = image.width, h = image.height;
  const int32_t chain = ComputeMipCount(w, h);
  // A mip count of 0 stands for the full chain, and a larger count is cut to it. For 512 x 256 the
  // chain is 10 levels: 0 gives 10, 3 gives 3 and 12 gives 10.
  const int32_t mips = image.mipCount == 0 ? chain : std::min<int32_t>(image.mipCount, chain);
  // The format takes part too, so a changed format choice makes a new texture even at the same
  // size. After a placeholder or stored upload uploaded_ holds zeros, so this is true.
  const bool resize = w != uploaded_[0] || h != uploaded_[1] || mips != uploaded_[2] || format_ != uploaded_[3];
  if (resize && (textureFlags_ & kFlagUploaded) != 0) device->ReleaseTexture(textureId_);
  // The bytes of the image's own levels: a queued device copies this many
  // out of the generator's buffer.
  const int32_t bytes = ComputeMipOffset(w, h, format_, mips);
  device->LoadTexture2DData(textureId_, 2, image.pixels, bytes, w, h, format_, mips, resize ? 1 : 0,
                            GetGlobalMipLevelSkip(), usageMode_, GetDeviceColorSpace());
  textureFlags_ |= kFlagUploaded;
  uploaded_[0] = w;
  uploaded_[1] = h;
  uploaded_[2] = mips;
  uploaded_[3] = format_;
  // Pairs with the acquire load in HasGeneratedPicture, which the worker calls; it is set only
  // after the image has been handed to the device.
  hasPicture_.store(true, std::memory_order_release);
  if ((textureFlags_ & kFlagRebind) != 0) RebindToMaterial();
  // The device texture keeps its sampler settings while images of its size
  // go into it: only a new texture takes them.
  if (resize) samplingSettings_.ApplyToDevice(textureId_, 2, mips > 1, GetDeviceColorSpace());
  uploadState_ = 4;
}

void GeneratedTexture::Reupload() {
  if (storedInfo_[0] == 0) return;
  if (storedPixels_.empty()) {
    // The stored pixels were dropped after their first upload: read them
    // again from the file and show what was read.
    ObjectStoreManager* manager = GetObjectStoreManager();
    if (manager == nullptr || !manager->RereadObject(this)) return;
  }
  if (!storedPixels_.empty()) UploadStoredPixels();
}

GeneratedTexture* GeneratedTexture::CreateCopyFor(GeneratedTexture* source, GeneratedMaterial* material) {
  if (source == nullptr) return nullptr;
  GeneratedTexture* copy = ProduceObjectOfClass<GeneratedTexture>();
  if (copy == nullptr) return nullptr;
  copy->Reset();
  // Runs while the reference is still empty, so nothing is looked up; the material is set directly
  // below. Stored pixels are not copied, so the copy starts with the placeholder.
  copy->AfterLoad(4);
  copy->materialRef_.instanceId = material != nullptr ? material->GetInstanceId() : 0;
  copy->material_ = material;
  copy->outputUid_ = source->outputUid_;
  copy->usage_ = source->usage_;
  copy->alphaSourceUsage_ = source->alphaSourceUsage_;
  copy->formatChoice_ = source->formatChoice_;
  copy->RefreshFormat();
  copy->textureFlags_ |= kFlagRebind;
  // Remembered so that RebindToMaterial can find the properties showing the source. They are left
  // alone until the copy has a generated image, so the material does not switch to the
  // placeholder.
  copy->replacedTextureId_ = source->GetTextureId();
  copy->SetUsageMode(source->GetUsageMode());
  return copy;
}

void GeneratedTexture::RebindToMaterial() {
  if (material_ != nullptr) {
    if (material_->GetPropertySheet() == nullptr) material_->BuildPropertySheet();
    if (MaterialPropertySheet* sheet = material_->GetPropertySheet()) {
      // The matching ids are gathered first because SetTexture changes the material's properties,
      // which must not happen while the sheet is being walked. If two properties show the replaced
      // id, both are re-pointed.
      std::vector<int32_t> properties;
      for (const auto& [id, entry] : sheet->Textures()) {
        if (entry.binding != nullptr && entry.binding->textureId == replacedTextureId_) properties.push_back(id);
      }
      for (int32_t id : properties) material_->SetTexture(id, this);
    }
  }
  // Cleared even when there was no material or no match, so the rebind is tried once.
  textureFlags_ &= ~kFlagRebind;
}

}  // namespace orrery
