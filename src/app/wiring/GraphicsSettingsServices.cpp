/*
 * Answers the binding layer's graphics calls by forwarding them to the quality levels, the
 * application settings and the cursor manager. The level and settings functions look up their
 * manager at each call; without one, reads give zero, false or an empty list and writes do
 * nothing. Most numeric settings share two read and write pairs, one for integers and one for
 * floats, in which a selector picks the field. Reads take the field from the current level's
 * record, while writes go through the manager's setters.
 */
#include "app/wiring/GraphicsSettingsServices.h"

#include "app/display/CursorManager.h"
#include "app/settings/AppSettingsManager.h"
#include "app/settings/QualityLevelManager.h"
#include "bindings/GraphicsHelpers.h"
#include "bindings/RenderEnvironmentHelpers.h"
#include "shader/assets/QualityPassTest.h"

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
  // The count is tested before the record is read, since an empty list has no current level; the
  // limit is then 0, just as it is without a manager.
  return levels != nullptr && levels->GetLevelCount() > 0 ? levels->GetCurrentLevel().lightCount : 0;
}

void SetLightLimit(int32_t limit) {
  if (QualityLevelManager* levels = GetQualityLevels()) levels->SetLightCount(limit);
}

// An unknown selector gives 0, which a caller cannot tell from a setting whose value is 0.
int32_t ReadQualityInteger(int32_t which) {
  QualityLevelManager* levels = GetQualityLevels();
  if (levels == nullptr) return 0;
  const QualityLevelRecord& level = levels->GetCurrentLevel();
  switch (which) {
    case kQualityShadowProjection: return level.shadowProjection;
    case kQualityShadowCascades: return level.shadowCascades;
    // The flag travels as an integer, so that it can share this function with the true integer
    // settings.
    case kQualityOptionalPasses: return level.renderVariantFlag ? 1 : 0;
    case kQualityVSyncCount: return level.vSyncCount;
    case kQualityAntiAliasing: return level.antiAliasingSamples;
    case kQualityMipLevelSkip: return level.mipLevelSkip;
    case kQualityMaxLodLevel: return level.maxLodLevel;
    case kQualityParticleBudget: return level.particleBudget;
    case kQualitySkinQuality: return level.skinQuality;
    default: return 0;
  }
}

// Takes the same selectors as ReadQualityInteger. A new integer setting needs a case in both
// switches; with only one, it could be read but not written, or the reverse, and nothing would
// report it.
void WriteQualityInteger(int32_t which, int32_t value) {
  QualityLevelManager* levels = GetQualityLevels();
  if (levels == nullptr) return;
  switch (which) {
    case kQualityShadowProjection: levels->SetShadowProjection(value); break;
    case kQualityShadowCascades: levels->SetShadowCascades(value); break;
    // Any value but zero turns the flag on: writing 2 passes true to the setter, and a flag that
    // is on reads back as 1, not 2.
    case kQualityOptionalPasses: levels->SetRenderVariantFlag(value != 0); break;
    case kQualityVSyncCount: levels->SetVSyncCount(value); break;
    case kQualityAntiAliasing: levels->SetAntiAliasing(value); break;
    case kQualityMipLevelSkip: levels->SetMipLevelSkip(value); break;
    case kQualityMaxLodLevel: levels->SetMaxLodLevel(value); break;
    case kQualityParticleBudget: levels->SetParticleBudget(value); break;
    case kQualitySkinQuality: levels->SetSkinQuality(value); break;
    default: break;
  }
}

float ReadQualityNumber(int32_t which) {
  QualityLevelManager* levels = GetQualityLevels();
  if (levels == nullptr) return 0.0f;
  const QualityLevelRecord& level = levels->GetCurrentLevel();
  switch (which) {
    case kQualityShadowDistance: return level.shadowDistance;
    case kQualityLodBias: return level.lodBias;
    default: return 0.0f;
  }
}

// Its cases must match those of ReadQualityNumber; an unknown selector is ignored without a
// report.
void WriteQualityNumber(int32_t which, float value) {
  QualityLevelManager* levels = GetQualityLevels();
  if (levels == nullptr) return;
  switch (which) {
    case kQualityShadowDistance: levels->SetShadowDistance(value); break;
    case kQualityLodBias: levels->SetLodBias(value); break;
    default: break;
  }
}

int32_t ConfiguredColorSpace() {
  AppSettingsManager* settings = GetAppSettings();
  return settings != nullptr ? settings->colorSpace : 0;
}

// Gives the colour space worked out from the settings by GetEffectiveColorSpace, where
// ConfiguredColorSpace gives the stored field as it is. The two can therefore differ, and callers
// must choose the one they mean.
int32_t ActiveColorSpace() {
  AppSettingsManager* settings = GetAppSettings();
  return settings != nullptr ? GetEffectiveColorSpace(*settings) : 0;
}

// The current level's optional-passes flag, for the shader layer's pass test.
bool OptionalPassesFlag() {
  QualityLevelManager* levels = GetQualityLevels();
  // The order of the tests matters: the manager, then the count, then the record. With no manager
  // or no levels the flag counts as off.
  return levels != nullptr && levels->GetLevelCount() > 0 && levels->GetCurrentLevel().renderVariantFlag;
}

void SetCursorImage(ObjectBase* texture, float hotSpotX, float hotSpotY, int32_t mode) {
  GetCursorManager().SetMouseCursor(texture, hotSpotX, hotSpotY, mode);
}

}  // namespace

void InstallGraphicsSettingsServices() {
  // This table is built new and not read back first, so every service the bindings are to have
  // from it must be set here.
  GraphicsSettingsServices services;
  services.getLevel = &CurrentLevel;
  services.getLevelCount = &LevelCount;
  services.getLevelNames = &LevelNames;
  services.setLevel = &SetLevel;
  services.getPerObjectLightLimit = &LightLimit;
  services.setPerObjectLightLimit = &SetLightLimit;
  services.getQualityInteger = &ReadQualityInteger;
  services.setQualityInteger = &WriteQualityInteger;
  services.getQualityNumber = &ReadQualityNumber;
  services.setQualityNumber = &WriteQualityNumber;
  services.configuredColorSpace = &ConfiguredColorSpace;
  services.activeColorSpace = &ActiveColorSpace;
  services.setCursorImage = &SetCursorImage;
  SetGraphicsSettingsServices(services);
  // The shader layer takes its flag through a hook of its own, outside the table of the bindings.
  SetQualityPassFlagSource(&OptionalPassesFlag);
}

}  // namespace orrery
