// The sampler settings every texture carries (filter, anisotropy, mip bias,
// wrap), the process-wide anisotropy limits, and the step that hands a
// texture's settings to the graphics device. They sit with the textures
// because that step calls the device interface, which the core cannot reach.
#pragma once

#include <cstdint>

#include "texture/TextureNames.h"

namespace orrery {

inline constexpr int32_t kFilterPoint = 0;
inline constexpr int32_t kFilterBilinear = 1;
inline constexpr int32_t kFilterTrilinear = 2;
inline constexpr int32_t kWrapRepeat = 0;
inline constexpr int32_t kWrapClamp = 1;

struct TextureSamplingSettings {
  static constexpr const char* kStoredTypeName = kSamplingTypeName;

  int32_t filterMode = kFilterBilinear;
  int32_t anisoLevel = 1;
  float mipMapBias = 0.0f;
  int32_t wrapMode = kWrapRepeat;

  // filterMode into 0..2, wrapMode into 0..1.
  void Clamp();
  // The anisotropy the device receives: 1 for level 0 or point filtering,
  // else the level within the global limits.
  int32_t EffectiveAnisotropy() const;
  // RenderDevice::ApplySamplerSettings for the texture id (nothing without
  // a device). The colour space reaches the device as the byte the last
  // argument points at.
  void ApplyToDevice(int32_t textureId, int32_t dimension, bool hasMipMaps, int32_t colorSpace) const;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(filterMode, kFieldFilterMode);
    transfer.Transfer(anisoLevel, kFieldAnisoLevel);
    transfer.Transfer(mipMapBias, kFieldMipMapBias);
    transfer.Transfer(wrapMode, kFieldWrapMode);
  }

  friend bool operator==(const TextureSamplingSettings&, const TextureSamplingSettings&) = default;
};

// Stores both; a minimum below 1 and a maximum above 16 are reported (the
// values stay stored).
void SetAnisotropyLimits(int32_t minimum, int32_t maximum);
void GetAnisotropyLimits(int32_t* minimum, int32_t* maximum);

}  // namespace orrery
