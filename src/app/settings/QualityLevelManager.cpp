/*
 * Keeps the list of quality levels and the index of the current one, and carries the current
 * level's values to the rest of the program through the QualityLevelServices callbacks. Loading
 * validates the levels, takes the user's saved choice from the registry settings and pushes the
 * global values. Later changes come by switching level or by setters that edit the current level
 * in place. Values that a callback takes directly go through PushGlobalValues, while anti-aliasing
 * and vertical sync take effect by requesting the screen mode again in ReapplyScreenMode.
 */
#include "app/settings/QualityLevelManager.h"

#include <algorithm>
#include <cstdio>

#include "app/settings/QualityLevelServices.h"
#include "app/settings/RegistrySettings.h"
#include "core/objects/ClassRegistration.h"
#include "core/log/Log.h"
#include "core/objects/ManagerTable.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(QualityLevelManager)

void QualityLevelManager::RegisterClass() { RegisterConcreteClass<QualityLevelManager>(); }

// The list starts empty; Reset, a load or Validate fills it.
QualityLevelManager::QualityLevelManager(AllocationLabel label, ObjectCreationMode mode)
    : GlobalManagerBase(label, mode), levels(LabeledAllocator<QualityLevelRecord>(kLabelStoredObjects)) {}

// Only the fields are set: nothing is pushed to the services or written to the registry settings
// here.
void QualityLevelManager::Reset() {
  levels.clear();
  for (int32_t i = 0; i < kDefaultQualityLevelCount; ++i) levels.push_back(MakeDefaultQualityLevel(i));
  currentLevel = kResetLevel;
}

void QualityLevelManager::Validate() {
  // With at least one level in the list, the clamp at the end yields an index that names a real
  // level.
  if (levels.empty()) levels.push_back(MakeDefaultQualityLevel(kResetLevel));
  for (QualityLevelRecord& level : levels) {
    // Shadow settings size shadow maps and split the view: content that
    // asks for more than there is is told once per level what was used.
    const int32_t shadow[4] = {level.shadowMode, level.shadowResolution, level.shadowProjection, level.shadowCascades};
    // The shadow values are copied before the repair, since ValidateQualityLevelRecord changes the
    // record in place.
    const float distance = level.shadowDistance;
    ValidateQualityLevelRecord(level);
    // NaN differs from itself, so a plain comparison would report it as changed. A NaN distance
    // that became 0 counts as the same and causes no warning on its own.
    const bool same = shadow[0] == level.shadowMode && shadow[1] == level.shadowResolution &&
                      shadow[2] == level.shadowProjection && shadow[3] == level.shadowCascades &&
                      (distance == level.shadowDistance || (distance != distance && level.shadowDistance == 0.0f));
    if (!same) {
      char message[512];
      std::snprintf(message, sizeof(message),
                    "Quality level '%s': shadow settings out of range were repaired (shadows %d, resolution %d, "
                    "projection %d, cascades %d, distance %g)",
                    level.name.CStr(), level.shadowMode, level.shadowResolution, level.shadowProjection,
                    level.shadowCascades, static_cast<double>(level.shadowDistance));
      // The message is built after the repair, so it shows the values now in use, not the ones the
      // content asked for.
      ReportError(message, 0, __FILE__, __LINE__, kReportWarning);
    }
  }
  currentLevel = ClampLevelIndex(currentLevel);
}

void QualityLevelManager::AfterLoad(int32_t mode) {
  (void)mode;
  // Every loaded or created manager receives AfterLoad before its levels are
  // read, so this is where they are made valid.
  Validate();
  // The saved index may come from a longer list: with three levels, a saved 5 becomes 2. This must
  // follow Validate, which makes sure there is a level to select.
  currentLevel = ClampLevelIndex(RegistryGetInt(kQualityLevelSettingName, currentLevel));
  PushGlobalValues();
}

// Too large an index becomes the last level and a negative one becomes 0. For an empty list last
// is -1, and the result is still 0, an index that names no level; the level getters therefore
// check the range themselves.
int32_t QualityLevelManager::ClampLevelIndex(int32_t index) const {
  const int32_t last = GetLevelCount() - 1;
  if (index > last) index = last;
  return index < 0 ? 0 : index;
}

const QualityLevelRecord& QualityLevelManager::GetCurrentLevel() const {
  // Stands in when the index names no level, so callers can always read a record.
  static const QualityLevelRecord kDefaultRecord;
  if (currentLevel < 0 || currentLevel >= GetLevelCount()) return kDefaultRecord;
  return levels[static_cast<size_t>(currentLevel)];
}

// The pointer leads into the vector and holds only until the list is changed. It is null when the
// index names no level, and the setters then do nothing.
QualityLevelRecord* QualityLevelManager::MutableCurrentLevel() {
  if (currentLevel < 0 || currentLevel >= GetLevelCount()) return nullptr;
  return &levels[static_cast<size_t>(currentLevel)];
}

std::vector<LabeledString> QualityLevelManager::GetQualityLevelNames() const {
  std::vector<LabeledString> names;
  names.reserve(levels.size());
  for (const QualityLevelRecord& level : levels) names.push_back(level.name);
  return names;
}

void QualityLevelManager::SetQualityLevel(int32_t index, bool applyExpensiveChanges) {
  // Taken before the index changes, because ApplyQualityLevel compares the old level with the new
  // one.
  const int32_t previous = currentLevel;
  currentLevel = ClampLevelIndex(index);
  // The clamped index is saved, not the one asked for.
  RegistrySetInt(kQualityLevelSettingName, currentLevel);
  ApplyQualityLevel(previous, applyExpensiveChanges);
}

// Unlike SetQualityLevel, this neither saves the choice nor requests the screen mode again.
void QualityLevelManager::UseLevelForThisRun(int32_t index) {
  currentLevel = ClampLevelIndex(index);
  PushGlobalValues();
}

// Each callback may be unset and is then skipped, so this can run before all the services are
// installed.
void QualityLevelManager::PushGlobalValues() {
  const QualityLevelServices services = GetQualityLevelServices();
  const QualityLevelRecord& level = GetCurrentLevel();
  if (services.setGlobalAnisotropyMode != nullptr) services.setGlobalAnisotropyMode(level.anisotropyMode);
  if (services.setGlobalMipLevelSkip != nullptr) services.setGlobalMipLevelSkip(level.mipLevelSkip, true);
  if (services.setLodBias != nullptr) services.setLodBias(level.lodBias);
  // The floor is applied to a local copy, so the level keeps its own value. While playing, a level
  // of 0 with a floor of 2 sends 2; otherwise it sends 0.
  int32_t maxLodLevel = level.maxLodLevel;
  if (services.isRuntimePlaying != nullptr && services.isRuntimePlaying())
    maxLodLevel = std::max(maxLodLevel, playingLodFloor);
  // The floor comes from content unchecked; the level-of-detail manager only
  // ever receives a level of the levels' own range.
  if (services.setMaxLodLevel != nullptr) services.setMaxLodLevel(ValidMaxLodLevel(maxLodLevel));
}

void QualityLevelManager::ApplyQualityLevel(int32_t previousIndex, bool applyExpensiveChanges) {
  PushGlobalValues();
  // Without expensive changes, a different anti-aliasing or vertical sync setting waits until the
  // screen mode is next requested.
  if (!applyExpensiveChanges) return;
  // A previous index that names no level (the list changed, or the caller
  // had none) cannot be compared: the screen mode is asked for again.
  if (previousIndex < 0 || previousIndex >= GetLevelCount()) {
    ReapplyScreenMode();
    return;
  }
  const QualityLevelRecord& previous = levels[static_cast<size_t>(previousIndex)];
  const QualityLevelRecord& current = GetCurrentLevel();
  // Only these two settings need the screen mode requested again; the global values were already
  // pushed above.
  if (previous.antiAliasingSamples != current.antiAliasingSamples || previous.vSyncCount != current.vSyncCount)
    ReapplyScreenMode();
}

void QualityLevelManager::ReapplyScreenMode() {
  const QualityLevelServices services = GetQualityLevelServices();
  if (services.getScreenMode == nullptr || services.requestResolution == nullptr) return;
  ScreenModeState state;
  if (!services.getScreenMode(state)) return;
  // A size still pending wins over the present one, so this request doesn't undo a resolution
  // change under way. At 1024 x 768 with 1920 x 1080 pending, it asks for 1920 x 1080.
  const int32_t width = state.pendingWidth > 0 ? state.pendingWidth : state.width;
  const int32_t height = state.pendingHeight > 0 ? state.pendingHeight : state.height;
  services.requestResolution(width, height, state.fullScreen, state.refreshRate);
}

// --- Setters on the current level ---

void QualityLevelManager::SetLightCount(int32_t value) {
  // This setter and the next four only write the record: they send no change notice and push
  // nothing, so readers find the new value in the current level.
  if (QualityLevelRecord* level = MutableCurrentLevel()) level->lightCount = ValidLightCount(value);
}

void QualityLevelManager::SetShadowProjection(int32_t value) {
  if (QualityLevelRecord* level = MutableCurrentLevel()) level->shadowProjection = ValidShadowProjection(value);
}

void QualityLevelManager::SetShadowCascades(int32_t value) {
  if (QualityLevelRecord* level = MutableCurrentLevel()) level->shadowCascades = ValidShadowCascades(value);
}

void QualityLevelManager::SetShadowDistance(float value) {
  if (QualityLevelRecord* level = MutableCurrentLevel()) level->shadowDistance = ValidShadowDistance(value);
}

void QualityLevelManager::SetRenderVariantFlag(bool value) {
  if (QualityLevelRecord* level = MutableCurrentLevel()) level->renderVariantFlag = value;
}

namespace {

// Stores the value; true when it changed.
template <class T>
bool StoreChange(T& field, T value) {
  // An unchanged value returns false, which lets the setters below skip the notice and the costly
  // follow-up.
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

void QualityLevelManager::SetVSyncCount(int32_t value) {
  QualityLevelRecord* level = MutableCurrentLevel();
  // The value is made valid before the comparison, so an out-of-range request that is repaired to
  // the present value counts as no change.
  if (level == nullptr || !StoreChange(level->vSyncCount, ValidVSyncCount(value))) return;
  NotifyChanged();
  ReapplyScreenMode();
}

void QualityLevelManager::SetAntiAliasing(int32_t samples) {
  QualityLevelRecord* level = MutableCurrentLevel();
  if (level == nullptr || !StoreChange(level->antiAliasingSamples, ValidAntiAliasingSamples(samples))) return;
  NotifyChanged();
  ReapplyScreenMode();
}

void QualityLevelManager::SetLodBias(float value) {
  QualityLevelRecord* level = MutableCurrentLevel();
  if (level == nullptr || !StoreChange(level->lodBias, ValidLodBias(value))) return;
  NotifyChanged();
  // The new bias reaches its service through the push; no screen mode request is needed.
  PushGlobalValues();
}

void QualityLevelManager::SetMaxLodLevel(int32_t value) {
  QualityLevelRecord* level = MutableCurrentLevel();
  if (level == nullptr || !StoreChange(level->maxLodLevel, ValidMaxLodLevel(value))) return;
  NotifyChanged();
  PushGlobalValues();
}

void QualityLevelManager::SetParticleBudget(int32_t value) {
  QualityLevelRecord* level = MutableCurrentLevel();
  if (level == nullptr || !StoreChange(level->particleBudget, value)) return;
  NotifyChanged();
  PushGlobalValues();
}

void QualityLevelManager::SetSkinQuality(int32_t value) {
  QualityLevelRecord* level = MutableCurrentLevel();
  if (level == nullptr || !StoreChange(level->skinQuality, ValidSkinQuality(value))) return;
  NotifyChanged();
  PushGlobalValues();
}

void QualityLevelManager::SetMipLevelSkip(int32_t value) {
  QualityLevelRecord* level = MutableCurrentLevel();
  if (level == nullptr || !StoreChange(level->mipLevelSkip, ValidMipLevelSkip(value))) return;
  NotifyChanged();
  PushGlobalValues();
}

// --- Older stored layouts (named reading only) ---

void QualityLevelManager::ReadOlderStoredForm(NamedFieldReader& reader) {
  int32_t formerDefaults[4] = {3, 3, 2, 0};
  for (int32_t i = 0; i < 4; ++i) reader.Transfer(formerDefaults[i], kFormerDefaultLevelFieldNames[i]);
  // Of the four former defaults only the first is used. It is not clamped here, since the levels
  // are not read yet; Validate does that after loading.
  currentLevel = formerDefaults[0];
  if (reader.StoredVersionAtMost(3)) {
    const bool projectionUnknown = reader.StoredVersionAtMost(2);
    levels.clear();
    for (int32_t i = 0; i < kDefaultQualityLevelCount; ++i) {
      // Versions up to 3 stored each level under a field name of its own, so the list is rebuilt
      // one by one, each read starting from that level's default record.
      QualityLevelRecord level = MakeDefaultQualityLevel(i);
      reader.Transfer(level, kFormerLevelFieldNames[i]);
      // Up to version 2 the projection is set to 0 whatever the default record held. This must
      // come after the transfer to have the last word.
      if (projectionUnknown) level.shadowProjection = 0;
      levels.push_back(level);
    }
  } else {
    reader.Transfer(levels, "levels", kLevelListMetaFlags);
  }
  // A list of exactly the default length gets the default names, replacing those read; a list of
  // any other length keeps its own.
  if (GetLevelCount() == kDefaultQualityLevelCount) {
    for (int32_t i = 0; i < kDefaultQualityLevelCount; ++i)
      levels[static_cast<size_t>(i)].name = kDefaultQualityLevelNames[i];
  }
  reader.Transfer(playingLodFloor, "playingLodFloor");
}

QualityLevelManager* GetQualityLevels() {
  // Null when the slot is empty or holds an object of another class.
  return dynamic_cast<QualityLevelManager*>(GetManagerByIndex(kManagerSlotQualityLevels));
}

}  // namespace orrery
