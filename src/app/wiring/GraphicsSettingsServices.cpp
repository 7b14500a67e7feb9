#include "app/wiring/GraphicsSettingsServices.h"

#include "app/display/CursorManager.h"
#include "app/settings/AppSettingsManager.h"
#include "app/settings/QualityLevelManager.h"
#include "script/bindings/GraphicsHelpers.h"
#include "script/bindings/RenderEnvironmentHelpers.h"

namespace orrery {

namespace {

int32_t CurrentLevel() {
  QualityLevelManager* levels = GetQualityLevels();
  return levels != nullptr ? levels->GetCurrentLevelIndex() : 0;
}

int32_t LevelCount() {
  QualityLevelManager* levels = GetQualityLevels();
  return levels != nullptr ? levels->GetLevelCount() : 0;
}

std::vector<LabeledString> LevelNames() {
  QualityLevelManager* levels = GetQualityLevels();
  return levels != nullptr ? levels->GetQualityLevelNames() : std::vector<LabeledString>();
}

void SetLevel(int32_t index, bool applyExpensiveChanges) {
  if (QualityLevelManager* levels = GetQualityLevels()) levels->SetQualityLevel(index, applyExpensiveChanges);
}

int32_t LightLimit() {
  QualityLevelManager* levels = GetQualityLevels();
  return levels != nullptr && levels->GetLevelCount() > 0 ? levels->GetCurrentLevel().lightCount : 0;
}

void SetLightLimit(int32_t limit) {
  if (QualityLevelManager* levels = GetQualityLevels()) levels->SetLightCount(limit);
}

float ReadQualityValue(int32_t which) {
  QualityLevelManager* levels = GetQualityLevels();
  if (levels == nullptr) return 0.0f;
  const QualityLevelRecord& level = levels->GetCurrentLevel();
  switch (which) {
    case kQualityShadowProjection: return static_cast<float>(level.shadowProjection);
    case kQualityShadowCascades: return static_cast<float>(level.shadowCascades);
    case kQualityShadowDistance: return level.shadowDistance;
    case kQualityOptionalPasses: return level.renderVariantFlag ? 1.0f : 0.0f;
    case kQualityVSyncCount: return static_cast<float>(level.vSyncCount);
    case kQualityAntiAliasing: return static_cast<float>(level.antiAliasingSamples);
    case kQualityMipLevelSkip: return static_cast<float>(level.mipLevelSkip);
    case kQualityLodBias: return level.lodBias;
    case kQualityMaxLodLevel: return static_cast<float>(level.maxLodLevel);
    case kQualityParticleBudget: return static_cast<float>(level.particleBudget);
    case kQualitySkinQuality: return static_cast<float>(level.skinQuality);
    default: return 0.0f;
  }
}

void WriteQualityValue(int32_t which, float value) {
  QualityLevelManager* levels = GetQualityLevels();
  if (levels == nullptr) return;
  const int32_t whole = static_cast<int32_t>(value);
  switch (which) {
    case kQualityShadowProjection: levels->SetShadowProjection(whole); break;
    case kQualityShadowCascades: levels->SetShadowCascades(whole); break;
    case kQualityShadowDistance: levels->SetShadowDistance(value); break;
    case kQualityOptionalPasses: levels->SetRenderVariantFlag(value != 0.0f); break;
    case kQualityVSyncCount: levels->SetVSyncCount(whole); break;
    case kQualityAntiAliasing: levels->SetAntiAliasing(whole); break;
    case kQualityMipLevelSkip: levels->SetMipLevelSkip(whole); break;
    case kQualityLodBias: levels->SetLodBias(value); break;
    case kQualityMaxLodLevel: levels->SetMaxLodLevel(whole); break;
    case kQualityParticleBudget: levels->SetParticleBudget(whole); break;
    case kQualitySkinQuality: levels->SetSkinQuality(whole); break;
    default: break;
  }
}

int32_t ConfiguredColorSpace() {
  AppSettingsManager* settings = GetAppSettings();
  return settings != nullptr ? settings->colorSpace : 0;
}

int32_t ActiveColorSpace() {
  AppSettingsManager* settings = GetAppSettings();
  return settings != nullptr ? GetEffectiveColorSpace(*settings) : 0;
}

void SetCursorImage(ObjectBase* texture, float hotSpotX, float hotSpotY, int32_t mode) {
  GetCursorManager().SetMouseCursor(texture, hotSpotX, hotSpotY, mode);
}

}  // namespace

void InstallGraphicsSettingsServices() {
  GraphicsSettingsServices services;
  services.getLevel = &CurrentLevel;
  services.getLevelCount = &LevelCount;
  services.getLevelNames = &LevelNames;
  services.setLevel = &SetLevel;
  services.getPerObjectLightLimit = &LightLimit;
  services.setPerObjectLightLimit = &SetLightLimit;
  services.getQualityValue = &ReadQualityValue;
  services.setQualityValue = &WriteQualityValue;
  services.configuredColorSpace = &ConfiguredColorSpace;
  services.activeColorSpace = &ActiveColorSpace;
  services.setCursorImage = &SetCursorImage;
  SetGraphicsSettingsServices(services);
}

}  // namespace orrery
