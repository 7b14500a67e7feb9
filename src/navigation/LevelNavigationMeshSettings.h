// LevelNavigationMeshSettings (class 196, per-level manager 22): names the
// level's navigation data asset. When it is loaded it hands the asset's
// mesh and height sources to the navigation manager (or nothing, which
// clears the crowd). Its class's start-up hook makes the navigation
// manager and its clean-up hook destroys it. Main thread only.
#pragma once

#include <cstdint>

#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "navigation/NavigationNames.h"
#include "navigation/runtime/NavStatus.h"
#include "navigation/runtime/NavNodePool.h"

namespace orrery {

class NavigationMeshDataAsset;

class LevelNavigationMeshSettings final : public LevelManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(LevelNavigationMeshSettings, LevelManagerBase, 196)
  ORRERY_DECLARE_TRANSFER(LevelNavigationMeshSettings)
 public:
  LevelNavigationMeshSettings(AllocationLabel label, ObjectCreationMode mode);

  static void InitClass();
  static void CleanupClass();

  // Mode 0 while playing: nothing. Otherwise attaches the asset's mesh (or
  // nothing when there is no asset).
  void AfterLoad(int32_t mode) override;

  // The asset when the reference names one; another class is reported
  // (with the file, this object and the field) and counts as none.
  NavigationMeshDataAsset* GetNavMeshData();
  void SetNavMeshData(NavigationMeshDataAsset* asset);
  InstanceId GetNavMeshDataId() const { return navMeshData_.instanceId; }

  // The link operations of the level's mesh; nothing without an asset or a
  // mesh (the first gives Failure then).
  nav::NavStatus SetLinkActivated(nav::NavPolyRef ref, bool activated);
  void SetLinkUserValue(nav::NavPolyRef ref, uint32_t value);
  void SetLinkCostOverride(nav::NavPolyRef ref, float cost);
  void SetLinkOccupied(nav::NavPolyRef ref, bool occupied);

 private:
  ObjectRef navMeshData_;
};

template <class TransferFunction>
void LevelNavigationMeshSettings::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(navMeshData_, kNavLevelDataField);
}

// The settings in manager slot 22, or null.
LevelNavigationMeshSettings* GetLevelNavigationSettings();
// Their asset, or null.
NavigationMeshDataAsset* GetLevelNavMeshData();

}  // namespace orrery
