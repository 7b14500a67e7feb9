/*
 * Holds what the texture classes share: a device texture id taken at construction and given back
 * at destruction, and settings whose setters go through ApplySettings when a value changes.
 * ApplySettings sends the sampler state to the device and then the mip bias to the bindings that
 * use the texture. Code that can run without a render device checks for one first.
 */
#include "texture/TextureBase.h"

#include "core/objects/ClassRegistration.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/TexturePropertyBinding.h"

namespace orrery {

void TextureBase::RegisterClass() { RegisterAbstractClass<TextureBase>(&RefuseAbstractInstance); }

// Without a device the id stays 0, which the destructor reads as nothing to free.
TextureBase::TextureBase(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {
  if (RenderDevice* device = GetRenderDevice()) device->CreateTextureId(&textureId_);
}

TextureBase::~TextureBase() {
  if (textureId_ != 0) {
    if (RenderDevice* device = GetRenderDevice()) device->FreeTextureId(textureId_);
  }
  // BindableTexture's destructor unlinks the users; the bindings stay alive.
}

int32_t TextureBase::GetDeviceColorSpace() const { return GetColorSpaceSetting() == 1 ? colorSpace_ : 0; }

// Calls the pure virtual GetDimension and HasMipMaps, so it must not run from this class's
// constructor or destructor.
void TextureBase::ApplySettings() {
  samplingSettings_.ApplyToDevice(textureId_, GetDimension(), HasMipMaps(), GetDeviceColorSpace());
  PushMipBiasToUsers();
}

void TextureBase::SetFilterMode(int32_t mode) {
  if (samplingSettings_.filterMode == mode) return;
  samplingSettings_.filterMode = mode;
  ApplySettings();
}

void TextureBase::SetWrapMode(int32_t mode) {
  if (samplingSettings_.wrapMode == mode) return;
  samplingSettings_.wrapMode = mode;
  ApplySettings();
}

void TextureBase::SetAnisoLevel(int32_t level) {
  if (samplingSettings_.anisoLevel == level) return;
  samplingSettings_.anisoLevel = level;
  ApplySettings();
}

// A NaN bias never equals the stored one, so it is applied again on each call.
void TextureBase::SetMipMapBias(float bias) {
  if (samplingSettings_.mipMapBias == bias) return;
  samplingSettings_.mipMapBias = bias;
  ApplySettings();
}

void TextureBase::SetUsageMode(int32_t mode) {
  if (usageMode_ == mode) return;
  usageMode_ = mode;
  ApplySettings();
}

void TextureBase::SetColorSpace(int32_t colorSpace) {
  if (colorSpace_ == colorSpace) return;
  colorSpace_ = colorSpace;
  ApplySettings();
}

// Changes the fields only; the device keeps the colour space it was last sent until the next
// ApplySettings.
void TextureBase::ResetUsageAndColorSpace() {
  usageMode_ = 0;
  colorSpace_ = 0;
}

// The cast is needed because the check clamps the stored settings in place. It answers true
// whether or not something was clamped, and sends nothing to the device.
bool TextureBase::CheckConsistency() const {
  const_cast<TextureBase*>(this)->ValidateSettings();
  return true;
}

void TextureBase::SetTexelSizeYFlipped(bool flipped) {
  RenderDevice* device = GetRenderDevice();
  if (device != nullptr && device->UsesOpenGLClipSpace()) return;
  // Working from the magnitude makes repeated calls harmless: -0.25 with true becomes 0.25 and
  // stays so on a second call.
  const float magnitude = texelSize_[1] < 0 ? -texelSize_[1] : texelSize_[1];
  texelSize_[1] = flipped ? magnitude : -magnitude;
}

void* TextureBase::GetNativeTexturePtr() const {
  RenderDevice* device = GetRenderDevice();
  return device != nullptr ? device->GetApiTextureHandle(textureId_) : nullptr;
}

// The first two values are stored, with y carrying its flip sign; the last two are asked from the
// virtual size methods at each call.
void TextureBase::GetTexelSizeVector(float out[4]) const {
  out[0] = texelSize_[0];
  out[1] = texelSize_[1];
  out[2] = static_cast<float>(GetDeviceWidth());
  out[3] = static_cast<float>(GetDeviceHeight());
}

TexturePropertyBinding* SetGlobalShaderTexture(TextureBase* texture, int32_t propertyId) {
  MaterialPropertySheet* sheet = GetGlobalPropertySheet();
  if (sheet == nullptr) return nullptr;
  // The sheet may answer no binding, so both the reset and the caller have to allow for null.
  TexturePropertyBinding* binding = sheet->SetTexture(propertyId, texture);
  if (binding != nullptr) binding->ResetTransform();
  return binding;
}

}  // namespace orrery
