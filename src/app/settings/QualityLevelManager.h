// QualityLevelManager (class 47, global manager 13): the content's named
// quality levels and the index of the level in use. Readers take the current
// level's values directly (GetQualityLevels()->GetCurrentLevel()); a level
// change pushes the texture, level-of-detail and screen-mode values through
// the QualityLevelServices. The chosen index persists in the per-user
// settings store under kQualityLevelSettingName. The global-managers file
// stores the manager as local id 14.
//
// Invariant once reset or validated: at least one level, and currentLevel in
// [0, count - 1]. The queries also answer safely before that (a manager
// without levels answers with the default record).
//
// Stored form (layout version 5): currentLevel (int32, meta 0x800), the
// levels (a 32-bit count, then each record, meta 0x800), playingLodFloor
// (int32). Older layouts are read by name only:
// - version 4 and older: four former integers (defaults 3, 3, 2, 0) of which
//   the first becomes currentLevel; a list of exactly six levels then gets
//   the six default names;
// - version 3 and older: the levels were six record fields, each read over
//   a copy of its default level (version 2 and older: shadowProjection 0 in
//   all six);
// - playingLodFloor is read last, as today.
#pragma once

#include <cstdint>
#include <vector>

#include "app/settings/QualityLevelRecord.h"
#include "core/memory/LabeledAllocator.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"

namespace orrery {

class QualityLevelManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(QualityLevelManager, GlobalManagerBase, 47)
  ORRERY_DECLARE_TRANSFER(QualityLevelManager)
 public:
  static constexpr int32_t kStoredVersion = 5;
  static constexpr uint32_t kLevelListMetaFlags = 0x800;
  // The level Reset selects (and whose copy Validate gives an empty list).
  static constexpr int32_t kResetLevel = 3;

  QualityLevelManager(AllocationLabel label, ObjectCreationMode mode);

  // Six default levels, level 3 in use.
  void Reset() override;
  // Validates the levels, takes the level index from the settings store
  // (currentLevel as its default), clamps it and pushes the level's global
  // values (no screen change).
  void AfterLoad(int32_t mode) override;
  // An empty list gets a copy of default level 3; every level is brought
  // into its ranges; currentLevel is clamped to the list.
  void Validate();

  // Selects a level (the index clamped to the list), writes it to the
  // settings store and applies it.
  void SetQualityLevel(int32_t index, bool applyExpensiveChanges);
  // Selects a level for this run only (the index clamped to the list) and
  // pushes its global values; the stored choice is left as it was, so a
  // level asked for once on the command line does not come back on the
  // next plain run.
  void UseLevelForThisRun(int32_t index);
  void IncreaseLevel(bool applyExpensiveChanges) { SetQualityLevel(currentLevel + 1, applyExpensiveChanges); }
  void DecreaseLevel(bool applyExpensiveChanges) { SetQualityLevel(currentLevel - 1, applyExpensiveChanges); }
  // Pushes the current level's global values: anisotropy, mip-level skip
  // (textures re-uploaded), the level-of-detail bias and maximum (raised to
  // playingLodFloor while playing); then, when asked and the previous level
  // differs in anti-aliasing or vertical sync (or is not a level of the
  // list), asks for the screen mode again.
  void ApplyQualityLevel(int32_t previousIndex, bool applyExpensiveChanges);
  // Asks the display manager for the current screen mode again (the pending
  // size when there is one), so that the device is rebuilt with the level's
  // back-buffer settings at the end of the frame. Nothing without a display
  // manager.
  void ReapplyScreenMode();

  int32_t GetLevelCount() const { return static_cast<int32_t>(levels.size()); }
  int32_t GetCurrentLevelIndex() const { return currentLevel; }
  // The level in use (the default record while the list is empty).
  const QualityLevelRecord& GetCurrentLevel() const;
  float GetCurrentShadowDistance() const { return GetCurrentLevel().shadowDistance; }
  std::vector<LabeledString> GetQualityLevelNames() const;

  // Setters on the current level (scripts). Values are kept in the level's
  // ranges. See the source for what follows a change.
  void SetLightCount(int32_t value);
  void SetShadowProjection(int32_t value);
  void SetShadowCascades(int32_t value);
  void SetShadowDistance(float value);
  void SetRenderVariantFlag(bool value);
  void SetVSyncCount(int32_t value);
  void SetAntiAliasing(int32_t samples);
  void SetLodBias(float value);
  void SetMaxLodLevel(int32_t value);
  void SetParticleBudget(int32_t value);
  void SetSkinQuality(int32_t value);
  void SetMipLevelSkip(int32_t value);

  // The change notification: counts the changes made through the setters.
  void NotifyChanged() { ++changeCount_; }
  uint32_t GetChangeCount() const { return changeCount_; }

  LabeledVector<QualityLevelRecord> levels;
  // While playing, the maximum level-of-detail level handed on is at least
  // this.
  int32_t playingLodFloor = 0;
  int32_t currentLevel = 0;

 private:
  int32_t ClampLevelIndex(int32_t index) const;
  QualityLevelRecord* MutableCurrentLevel();
  // Steps 1-4 of ApplyQualityLevel.
  void PushGlobalValues();
  void ReadOlderStoredForm(NamedFieldReader& reader);

  uint32_t changeCount_ = 0;
};

template <class TransferFunction>
void QualityLevelManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  if constexpr (TransferFunction::kIsNamedReading) {
    if (transfer.StoredVersionAtMost(kStoredVersion - 1)) {
      ReadOlderStoredForm(transfer);
      return;
    }
  }
  transfer.Transfer(currentLevel, "currentLevel", kLevelListMetaFlags);
  transfer.Transfer(levels, "levels", kLevelListMetaFlags);
  transfer.Transfer(playingLodFloor, "playingLodFloor", 0);
}

// The manager in slot 13, or null.
QualityLevelManager* GetQualityLevels();

}  // namespace orrery
