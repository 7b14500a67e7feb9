/*
 * Places a tinted texture on the screen from its entity's transform and draws it through the
 * default screen shader. Setters and loading store state and rebuild a property sheet that holds
 * the texture binding and its scale. Draw compares the cached width, height and mip skip with the
 * live texture, rebuilds the sheet when they differ, then asks GetScreenRect for the rectangle and
 * sends one quad grid through the shader's passes. Colour and borders are read at draw time and do
 * not live in the sheet.
 */
#include "texture/ScreenImageElement.h"

#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/transform/TransformComponent.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/screen/ScreenRectangles.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderObject.h"
#include "texture/ScreenTextureDrawing.h"
#include "texture/GlobalTextureSettings.h"
#include "texture/TextureBase.h"

namespace orrery {

namespace {

uint8_t ChannelByte(float value) {
  const float clamped = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
  return static_cast<uint8_t>(clamped * 255.0f + 0.5f);
}

// A texture without mip maps reports 0, so a change of the global skip does not make its sheet
// stale.
int32_t EffectiveMipSkip(const TextureBase& texture) { return texture.HasMipMaps() ? GetGlobalMipLevelSkip() : 0; }

TransformComponent* TransformOf(const ComponentBase& component) {
  EntityObject* entity = component.GetEntity();
  return entity != nullptr
             ? static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId))
             : nullptr;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(ScreenImageElement)

void ScreenImageElement::RegisterClass() { RegisterConcreteClass<ScreenImageElement>(); }

ScreenImageElement::ScreenImageElement(AllocationLabel label, ObjectCreationMode mode)
    : ScreenElementBase(label, mode), cachedMipSkip_(GetGlobalMipLevelSkip()) {}

ScreenImageElement::~ScreenImageElement() {
  // The element holds one reference to its sheet, given up here or when RefreshPropertySheet
  // replaces it.
  if (propertySheet_ != nullptr) propertySheet_->Release();
}

void ScreenImageElement::Reset() {
  Super::Reset();
  color_ = ColorRGBA{kScreenImageDefaultChannel, kScreenImageDefaultChannel, kScreenImageDefaultChannel,
                     kScreenImageDefaultChannel};
  leftBorder_ = rightBorder_ = topBorder_ = bottomBorder_ = 0;
  insetPixels_ = Rect();
}

void ScreenImageElement::AfterLoad(int32_t mode) {
  // The cached size is not among the transferred fields, so on a newly loaded element it is still
  // 0 and this sheet is provisional. The first Draw sees the size mismatch and builds it again.
  Super::AfterLoad(mode);
  RefreshPropertySheet();
}

void ScreenImageElement::SetTexture(TextureBase* texture) {
  // Id 0 stands for no texture. The size and skip must be cached before the refresh, which
  // computes the texture scale from them.
  textureRef_ = ObjectRef(texture != nullptr ? texture->GetInstanceId() : 0);
  cachedWidth_ = texture != nullptr ? texture->GetDataWidth() : 0;
  cachedHeight_ = texture != nullptr ? texture->GetDataHeight() : 0;
  cachedMipSkip_ = texture != nullptr ? EffectiveMipSkip(*texture) : 0;
  RefreshPropertySheet();
}

TextureBase* ScreenImageElement::GetTexture() { return textureRef_.ResolveAs<TextureBase>(); }

void ScreenImageElement::SetColor(const ColorRGBA& color) {
  color_ = color;
  RefreshPropertySheet();
}

void ScreenImageElement::SetBorders(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  leftBorder_ = left;
  rightBorder_ = right;
  topBorder_ = top;
  bottomBorder_ = bottom;
}

void ScreenImageElement::RefreshPropertySheet() {
  ShaderAsset* shader = GetDefaultScreenShader();
  TextureBase* texture = GetTexture();
  // Returning before the release keeps the old sheet when there is nothing to build a new one
  // from.
  if (shader == nullptr || texture == nullptr) return;
  if (propertySheet_ != nullptr) propertySheet_->Release();
  propertySheet_ = shader->CreatePropertySheet();
  SetScreenTexturePropertyForImage(*propertySheet_, texture, cachedWidth_, cachedHeight_, true);
}

Rect ScreenImageElement::GetScreenRect(const Rect& viewport) {
  TransformComponent* transform = TransformOf(*this);
  const Vector3 position = transform != nullptr ? transform->GetWorldPosition() : Vector3();
  const Vector3 scale = transform != nullptr ? transform->GetApproximateWorldScale() : Vector3(1, 1, 1);
  const float hx = kScreenImageHalf * scale.x;
  const float hy = kScreenImageHalf * scale.y;
  const float x = (position.x - hx) * viewport.width + insetPixels_.x;
  const float right = (position.x + hx) * viewport.width + (insetPixels_.x + insetPixels_.width);
  const float y = (position.y - hy) * viewport.height + insetPixels_.y;
  const float top = (position.y + hy) * viewport.height + (insetPixels_.y + insetPixels_.height);
  return Rect(x, y, right - x, top - y);
}

void ScreenImageElement::Draw(const Rect& viewport) {
  TextureBase* texture = GetTexture();
  RenderDevice* device = GetRenderDevice();
  if (texture == nullptr || device == nullptr) return;
  // A missing sheet also forces the rebuild, which covers an element whose shader could not be
  // found earlier.
  if (texture->GetDataWidth() != cachedWidth_ || texture->GetDataHeight() != cachedHeight_ ||
      EffectiveMipSkip(*texture) != cachedMipSkip_ || propertySheet_ == nullptr) {
    cachedWidth_ = texture->GetDataWidth();
    cachedHeight_ = texture->GetDataHeight();
    cachedMipSkip_ = EffectiveMipSkip(*texture);
    RefreshPropertySheet();
  }
  ShaderAsset* shader = GetDefaultScreenShader();
  DynamicVertexBufferBase* buffer = device->GetDynamicVertexBuffer();
  if (shader == nullptr || propertySheet_ == nullptr || buffer == nullptr || shader->GetCompiled() == nullptr) return;
  // Captured only after the last early return, so each path that changes the projection reaches
  // Restore below.
  DeviceMatrixSnapshot saved;
  saved.Capture(*device);
  // The origin is 0, 0 because GetScreenRect likewise uses only the viewport's width and height.
  SetPixelProjection(Rect(0, 0, viewport.width, viewport.height), *device, true, false);
  const Rect rect = GetScreenRect(viewport);
  const ColorRGBA32 color = ToDeviceVertexColor(
      ColorRGBA32(ChannelByte(color_.r), ChannelByte(color_.g), ChannelByte(color_.b), ChannelByte(color_.a)));
  // When no grid is built the passes are skipped, but the matrices are still restored.
  if (BuildScreenQuadGridUp(Rect(0, 0, 1, 1), cachedWidth_, cachedHeight_, rect, leftBorder_, rightBorder_,
                            topBorder_, bottomBorder_, color)) {
    const SubShader* active = shader->GetCompiled()->GetActiveSubShader();
    const int32_t passes = active != nullptr ? active->GetPassCount() : 0;
    for (int32_t i = 0; i < passes; ++i) {
      // The same vertices are drawn again for each pass; a pass that yields no layout is skipped.
      if (const VertexBatchLayout* layout = shader->ApplyPass(0, i, propertySheet_)) buffer->DrawChunk(*layout);
    }
  }
  saved.Restore(*device);
}

}  // namespace orrery
