// One quality level: the rendering choices that the renderer, the devices,
// the display manager and the frame-rate limit read from the level in use.
//
// Stored form (layout version 2): the name (padded to 4), lightCount,
// shadowMode, shadowResolution, shadowProjection, shadowCascades (int32),
// shadowDistance (float32), skinQuality, mipLevelSkip, anisotropyMode,
// antiAliasingSamples (int32), the two flags (1 byte each, padded to 4),
// vSyncCount (int32; stored after the flags), lodBias (float32), maxLodLevel,
// particleBudget (int32), padded to 4. Every field carries the meta flag
// 0x800 in the field layout, renderVariantFlag 0x801.
#pragma once

#include <cstdint>

#include "app/settings/SettingsManagerNames.h"
#include "core/text/LabeledString.h"

namespace orrery {

// Stored constants of the default levels: shadow distances (a to e) and
// level-of-detail biases (f to j); level 3 uses a bias of 1.
inline constexpr float kDefaultShadowDistances[5] = {15.0f, 20.0f, 40.0f, 70.0f, 150.0f};
inline constexpr float kDefaultLodBiases[5] = {0.3f, 0.4f, 0.7f, 1.5f, 2.0f};

struct QualityLevelRecord {
  static constexpr const char* kStoredTypeName = kQualityLevelTypeName;
  static constexpr int32_t kStoredVersion = 2;
  static constexpr uint32_t kFieldMetaFlags = 0x800;
  static constexpr uint32_t kRenderVariantMetaFlags = 0x801;

  LabeledString name{kDefaultQualityLevelNames[0]};
  int32_t lightCount = 0;
  int32_t shadowMode = 0;        // 0 to 2
  int32_t shadowResolution = 0;  // 0 to 3
  int32_t shadowProjection = 1;  // 0 or 1
  int32_t shadowCascades = 1;    // 1, 2 or 4
  float shadowDistance = kDefaultShadowDistances[0];
  int32_t skinQuality = 1;          // bone influences: 1, 2 or 4
  int32_t mipLevelSkip = 1;         // 0 to 10
  int32_t anisotropyMode = 0;       // 0 to 3
  int32_t antiAliasingSamples = 0;  // 0, 2, 4 or 8
  int32_t vSyncCount = 0;           // 0 to 2
  bool cameraKeywordFlag = false;
  bool renderVariantFlag = false;
  float lodBias = kDefaultLodBiases[0];  // above 0, else 0
  int32_t maxLodLevel = 0;               // 0 to 7
  int32_t particleBudget = 4;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.SetVersion(kStoredVersion);
    transfer.Transfer(name, "name", kFieldMetaFlags);
    transfer.Align();
    transfer.Transfer(lightCount, "lightCount", kFieldMetaFlags);
    transfer.Transfer(shadowMode, "shadowMode", kFieldMetaFlags);
    transfer.Transfer(shadowResolution, "shadowResolution", kFieldMetaFlags);
    transfer.Transfer(shadowProjection, "shadowProjection", kFieldMetaFlags);
    transfer.Transfer(shadowCascades, "shadowCascades", kFieldMetaFlags);
    transfer.Transfer(shadowDistance, "shadowDistance", kFieldMetaFlags);
    transfer.Transfer(skinQuality, "skinQuality", kFieldMetaFlags);
    transfer.Transfer(mipLevelSkip, "mipLevelSkip", kFieldMetaFlags);
    transfer.Transfer(anisotropyMode, "anisotropyMode", kFieldMetaFlags);
    transfer.Transfer(antiAliasingSamples, "antiAliasingSamples", kFieldMetaFlags);
    transfer.Transfer(cameraKeywordFlag, "cameraKeywordFlag", kFieldMetaFlags);
    transfer.Transfer(renderVariantFlag, "renderVariantFlag", kRenderVariantMetaFlags);
    transfer.Align();
    transfer.Transfer(vSyncCount, "vSyncCount", kFieldMetaFlags);
    transfer.Transfer(lodBias, "lodBias", kFieldMetaFlags);
    transfer.Transfer(maxLodLevel, "maxLodLevel", kFieldMetaFlags);
    transfer.Transfer(particleBudget, "particleBudget", kFieldMetaFlags);
    transfer.Align();
  }
};

// Default level i (0 to 5; other indices give level 0, the default record).
QualityLevelRecord MakeDefaultQualityLevel(int32_t index);

// The ranges the levels keep (QualityLevelManager::Validate applies them to
// whole records; the setters to the field they change).
int32_t ValidLightCount(int32_t value);
int32_t ValidShadowMode(int32_t value);
int32_t ValidShadowResolution(int32_t value);
int32_t ValidShadowProjection(int32_t value);
// Into 1..4, then 3 gives 2.
int32_t ValidShadowCascades(int32_t value);
float ValidShadowDistance(float value);
// Into 1..4, then 3 gives 2.
int32_t ValidSkinQuality(int32_t value);
int32_t ValidMipLevelSkip(int32_t value);
int32_t ValidAnisotropyMode(int32_t value);
// Below 2 gives 0, 2-3 gives 2, 4-7 gives 4, 8 and above gives 8.
int32_t ValidAntiAliasingSamples(int32_t value);
int32_t ValidVSyncCount(int32_t value);
// Not above 0 (or not a number) gives 0.
float ValidLodBias(float value);
int32_t ValidMaxLodLevel(int32_t value);
// Every ranged field of the record; the name, the flags and the particle
// budget stay.
void ValidateQualityLevelRecord(QualityLevelRecord& record);

}  // namespace orrery
