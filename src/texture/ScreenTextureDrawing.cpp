/*
 * Draws textures into pixel rectangles and keeps the default screen material and shader that such
 * drawing falls back on. The simpler draw calls fill in defaults and end in DrawScreenTextureEx,
 * which builds the quad grid, binds the texture with its scale and runs the material's passes. The
 * defaults are held as instance ids and looked up again on each use, so they can be remade once
 * the objects are gone. The scale computed here is also used by ScreenImageElement for its own
 * sheet.
 */
#include "texture/ScreenTextureDrawing.h"
#include "texture/PlainTexturedShaderText.h"

#include "core/objects/BuiltinObjectFlags.h"
#include "core/log/Log.h"
#include "core/objects/ObjectRef.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/screen/ScreenRectangles.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "texture/GlobalTextureSettings.h"
#include "texture/TextureBase.h"

namespace orrery {

namespace {

// The default screen shader when the built-in resources do not list one:
// texture times vertex colour, blended by alpha, no depth.
constexpr const char* kFallbackScreenShaderText = ORRERY_PLAIN_TEXTURED_SHADER(
    "Engine/Plain Screen Texture", "blend src_alpha one_minus_src_alpha; depth_test always;");

// An id and not a pointer, so a destroyed material resolves to null instead of dangling. 0 means
// none has been made.
InstanceId gDefaultMaterial = 0;

// A power of two shares no bits with the number below it: 64 & 63 is 0, while 100 & 99 is 96. Zero
// and negative sides are refused first.
bool IsPowerOfTwoSide(int32_t side) { return side > 0 && (side & (side - 1)) == 0; }

// The image's share of the device texture along one side at mip skip s.
float ImageShare(int32_t image, int32_t device, int32_t s) {
  // Shifting a 32-bit value by 32 or more is undefined, hence the limit. Both sides are shifted
  // before dividing, so the result follows the rounded-down mip sizes: image 5 in device 8 at skip
  // 1 gives 2 / 4 = 0.5, not 0.625.
  const int32_t scaledDevice = s < 31 ? device >> s : 0;
  // Guards the division; a device side skipped down to nothing counts as fully covered.
  if (scaledDevice < 1) return 1.0f;
  const int32_t scaledImage = s < 31 ? image >> s : 0;
  return static_cast<float>(scaledImage) / static_cast<float>(scaledDevice);
}
// Written together with gDefaultMaterial, so the two ids refer to one material and its shader.
InstanceId gDefaultShader = 0;

// Set for every picture drawn: made again after the property names are
// released.
KeptPropertyId gScreenTextureId(kScreenTextureProperty);

}  // namespace

void EnsureDefaultScreenMaterial() {
  ObjectRef known(gDefaultMaterial);
  // Only the material is tested; while it lives, neither id is touched.
  if (known.ResolveAs<MaterialAsset>() != nullptr) return;
  MaterialAsset* material = nullptr;
  ShaderNameRegistry* registry = GetShaderNameRegistry();
  if (ShaderAsset* shader = registry != nullptr ? registry->FindShader(kDefaultScreenShaderName) : nullptr) {
    material = MaterialAsset::CreateForShader(shader, kHiddenBuiltinFlags);
  } else {
    // Reached both when there is no registry and when the registry does not know the shader's
    // name.
    material = MaterialAsset::CreateFromShaderText(kFallbackScreenShaderText, kHiddenBuiltinFlags);
  }
  // If creation failed the ids become 0, and the next call tries again.
  gDefaultMaterial = material != nullptr ? material->GetInstanceId() : 0;
  ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
  gDefaultShader = shader != nullptr ? shader->GetInstanceId() : 0;
}

MaterialAsset* GetDefaultScreenMaterial() {
  EnsureDefaultScreenMaterial();
  ObjectRef reference(gDefaultMaterial);
  return reference.ResolveAs<MaterialAsset>();
}

ShaderAsset* GetDefaultScreenShader() {
  EnsureDefaultScreenMaterial();
  ObjectRef reference(gDefaultShader);
  return reference.ResolveAs<ShaderAsset>();
}

// Drops the ids without destroying the objects; the next Ensure call makes a new pair.
void ForgetDefaultScreenMaterial() {
  gDefaultMaterial = 0;
  gDefaultShader = 0;
}

void SetScreenTexturePropertyForImage(MaterialPropertySheet& sheet, TextureBase* texture, int32_t imageWidth,
                                      int32_t imageHeight, bool unitScaleOtherwise) {
  const int32_t textureId = gScreenTextureId.Get();
  // The texture is set even when null; the check below then leaves the scale and offset as they
  // were.
  TexturePropertyBinding* binding = sheet.SetTexture(textureId, texture);
  TextureEntry* entry = sheet.GetTextureEntry(textureId);
  if (texture == nullptr || binding == nullptr || entry == nullptr || entry->scaleOffset == nullptr) return;
  float* vector = entry->scaleOffset;
  // The test uses the image size passed in, not the texture's current one, so a caller with a
  // cached size must refresh it first. One odd side is enough: 256 by 100 takes this branch.
  if (texture->GetDimension() == kTextureDimension2D &&
      (!IsPowerOfTwoSide(imageWidth) || !IsPowerOfTwoSide(imageHeight))) {
    const int32_t s = texture->HasMipMaps() ? GetGlobalMipLevelSkip() : 0;
    // The image's part of the storage is the whole scale: a texture whose
    // own UV scale is not 1 (a streaming frame texture, its picture in the
    // corner of its power-of-two storage) reports that same part there, and
    // applying it again would show only a corner of the picture.
    const float u = ImageShare(imageWidth, texture->GetDeviceWidth(), s);
    const float v = ImageShare(imageHeight, texture->GetDeviceHeight(), s);
    // The binding and the sheet's vector get the same scale. For a 100 by 50 image in 128 by 64
    // storage at skip 0, both are 0.78125.
    binding->SetDeviceTexture(texture->GetSamplingTextureId(), u, v);
    vector[0] = u;
    vector[1] = v;
  } else {
    // ScreenImageElement asks for the unit scale, while SetScreenTextureProperty keeps the
    // texture's own UV scale.
    vector[0] = unitScaleOtherwise ? 1.0f : texture->GetUVScaleX();
    vector[1] = unitScaleOtherwise ? 1.0f : texture->GetUVScaleY();
  }
  vector[2] = 0.0f;
  vector[3] = 0.0f;
}

void SetScreenTextureProperty(MaterialPropertySheet& sheet, TextureBase* texture) {
  if (texture == nullptr) return;
  SetScreenTexturePropertyForImage(sheet, texture, texture->GetDataWidth(), texture->GetDataHeight(), false);
}

void DrawScreenTexture(const Rect& screenRect, TextureBase* texture, ColorRGBA32 color, MaterialAsset* material) {
  DrawScreenTextureEx(screenRect, texture, Rect(0, 0, 1, 1), 0, 0, 0, 0, color, material);
}

void DrawScreenTextureBordered(const Rect& screenRect, TextureBase* texture, int32_t left, int32_t right, int32_t top,
                               int32_t bottom, ColorRGBA32 color, MaterialAsset* material) {
  DrawScreenTextureEx(screenRect, texture, Rect(0, 0, 1, 1), left, right, top, bottom, color, material);
}

void DrawScreenTextureEx(const Rect& screenRect, TextureBase* texture, const Rect& sourceUv, int32_t leftBorder,
                         int32_t rightBorder, int32_t topBorder, int32_t bottomBorder, ColorRGBA32 color,
                         MaterialAsset* material) {
  EnsureDefaultScreenMaterial();
  if (texture == nullptr) {
    // A null texture is reported as an error, whereas a missing device, material or buffer ends
    // the draw silently.
    ReportError(kScreenNullTextureText, 0, __FILE__, __LINE__, kReportError);
    return;
  }
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  color = ToDeviceVertexColor(color);
  // Bottom is passed before top, the reverse of the upward grid in ScreenImageElement, because y
  // grows downward here. Keep the two calls different.
  if (!BuildScreenQuadGridDown(sourceUv, screenRect, texture->GetDataWidth(), texture->GetDataHeight(), leftBorder,
                               rightBorder, bottomBorder, topBorder, color)) {
    return;
  }
  MaterialAsset* m = material != nullptr ? material : GetDefaultScreenMaterial();
  DynamicVertexBufferBase* buffer = device->GetDynamicVertexBuffer();
  if (m == nullptr || buffer == nullptr) return;
  // This writes to the material itself, so a caller's own material has its screen texture replaced
  // by the draw. The sheet is updated afterwards to add the matching scale, and both must precede
  // ApplyPass.
  m->SetTexture(gScreenTextureId.Get(), texture);
  if (MaterialPropertySheet* sheet = m->GetPropertySheet()) SetScreenTextureProperty(*sheet, texture);
  const int32_t passes = m->GetPassCount();
  for (int32_t i = 0; i < passes; ++i) {
    if (const VertexBatchLayout* layout = m->ApplyPass(i, 0, false)) buffer->DrawChunk(*layout);
  }
}

}  // namespace orrery
