#include "app/wiring/GraphicsSettingsServices.h"

#include "app/settings/QualityLevelManager.h"
#include "script/bindings/GraphicsHelpers.h"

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

}  // namespace

void InstallGraphicsSettingsServices() {
  GraphicsSettingsServices services;
  services.getLevel = &CurrentLevel;
  services.getLevelCount = &LevelCount;
  services.getLevelNames = &LevelNames;
  services.setLevel = &SetLevel;
  services.getPerObjectLightLimit = &LightLimit;
  services.setPerObjectLightLimit = &SetLightLimit;
  SetGraphicsSettingsServices(services);
}

}  // namespace orrery
