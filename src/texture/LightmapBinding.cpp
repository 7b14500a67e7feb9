/*
 * Turns one lightmap set into device state just before a renderer is drawn. The set is looked up
 * first; when there is none, only the keywords change and the call returns false. Otherwise the
 * keywords come first, then the three textures, the scale-offset and, on request, the texture
 * matrix. Keywords are global and outlast a draw, so both outcomes set all four of them rather
 * than rely on what the previous renderer left behind.
 */
#include "texture/LightmapBinding.h"

#include <cmath>
#include <cstring>

#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "shader/runtime/ShaderKeywords.h"
#include "shader/runtime/ShaderRuntimeNames.h"
#include "texture/BuiltinTextures.h"
#include "texture/LightmapSetManager.h"
#include "texture/TextureNames.h"

namespace orrery {

namespace {

void BindSetTexture(BuiltinShaderValues& values, int32_t slot, int32_t textureId) {
  TexturePropertyBinding* binding = values.textures[slot];
  if (binding == nullptr) return;
  // By device id: the set's cache holds ids, and the binding must not join
  // the user list of whatever texture it held before.
  binding->SetDeviceTexture(textureId, 1.0f, 1.0f);
  binding->textureId = textureId;
  binding->dimension = kTextureDimension2D;
}

}  // namespace

const BakedLightKeywords& GetBakedLightKeywords() {
  // The names are looked up on the first call only; later calls share the stored indices.
  static const BakedLightKeywords keywords = [] {
    using shader_names::kBuiltinKeywords;
    BakedLightKeywords k;
    // The index table runs on, directional, off, which is not the field order of the struct, so
    // each field is assigned by name.
    k.on = ShaderKeywordIndex(kBuiltinKeywords[shader_names::kBakedKeywordIndices[0]]);
    k.directional = ShaderKeywordIndex(kBuiltinKeywords[shader_names::kBakedKeywordIndices[1]]);
    k.off = ShaderKeywordIndex(kBuiltinKeywords[shader_names::kBakedKeywordIndices[2]]);
    k.plain = ShaderKeywordIndex(kKeywordBakedMapPlain);
    return k;
  }();
  return keywords;
}

bool BindLightmapForRenderer(const LightmapSetManager* sets, int32_t index, const float scaleOffset[4],
                             bool setTextureMatrix) {
  const BakedLightKeywords& k = GetBakedLightKeywords();
  // The unsigned comparison also rejects negative indices: -1 becomes 4294967295, which is never
  // below the set count.
  const LightmapTextureIds* ids =
      sets != nullptr && static_cast<uint32_t>(index) < static_cast<uint32_t>(sets->GetTextureIdCacheCount())
          ? sets->GetTextureIds(index)
          : nullptr;
  // The main texture decides: a set whose first id is 0 counts as no set, even if its other two
  // ids are filled.
  if (ids == nullptr || ids->ids[0] == 0) {
    EnableGlobalKeyword(k.off);
    EnableGlobalKeyword(k.plain);
    DisableGlobalKeyword(k.on);
    DisableGlobalKeyword(k.directional);
    return false;
  }
  EnableGlobalKeyword(k.on);
  DisableGlobalKeyword(k.off);
  if (sets->GetLightmapsMode() != kLightmapsModeDirectional) {
    EnableGlobalKeyword(k.plain);
    DisableGlobalKeyword(k.directional);
  } else {
    EnableGlobalKeyword(k.directional);
    DisableGlobalKeyword(k.plain);
  }
  RenderDevice* device = GetRenderDevice();
  // Without a device the keywords are already switched and the result is still true, since it
  // reports that a set was found.
  if (device == nullptr) return true;
  int32_t fallback = 0;
  GetBuiltinTransparentTextureId(&fallback);
  BuiltinShaderValues& values = device->GetBuiltinValues();
  BindSetTexture(values, kBuiltinLightmapTexture0, static_cast<int32_t>(ids->ids[0]));
  BindSetTexture(values, kBuiltinLightmapTexture1, ids->ids[1] != 0 ? static_cast<int32_t>(ids->ids[1]) : fallback);
  BindSetTexture(values, kBuiltinLightmapTexture2, ids->ids[2] != 0 ? static_cast<int32_t>(ids->ids[2]) : fallback);
  // Content stores the scale-offset: one that is not a number would make
  // every lightmap coordinate undefined, so such a renderer reads its
  // lightmap unplaced.
  static constexpr float kUnplaced[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  const bool finite = std::isfinite(scaleOffset[0]) && std::isfinite(scaleOffset[1]) &&
                      std::isfinite(scaleOffset[2]) && std::isfinite(scaleOffset[3]);
  // Only the local pointer is redirected, so the vector and the matrix below both use the
  // replacement and the caller's array stays as it was.
  if (!finite) scaleOffset = kUnplaced;
  std::memcpy(values.vectors[kBuiltinLightmapScaleOffset], scaleOffset, 4 * sizeof(float));
  if (setTextureMatrix && values.textures[kBuiltinLightmapTexture0] != nullptr) {
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A scale-offset of (0.5, 0.5, 0.25, 0) takes the coordinate (1, 1) to (0.75, 0.5).
    matrix[0] = scaleOffset[0];
    matrix[5] = scaleOffset[1];
    matrix[12] = scaleOffset[2];
    matrix[13] = scaleOffset[3];
    values.textures[kBuiltinLightmapTexture0]->SetMatrix(matrix);
  }
  return true;
}

}  // namespace orrery
