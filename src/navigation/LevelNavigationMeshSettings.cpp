/*
 * Links a level's stored asset reference to the navigation manager. The class hooks create and
 * destroy that manager, and AfterLoad resolves the reference and attaches what it finds. The link
 * setters and GetLevelNavMeshData also go through GetNavMeshData, so the reference is resolved on
 * each use and no asset pointer is kept here.
 */
#include "navigation/LevelNavigationMeshSettings.h"

#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "navigation/NavigationMeshDataAsset.h"
#include "navigation/NavigationMeshManager.h"

namespace orrery {

using namespace nav;

ORRERY_IMPLEMENT_TRANSFER(LevelNavigationMeshSettings)

void LevelNavigationMeshSettings::RegisterClass() { RegisterConcreteClass<LevelNavigationMeshSettings>(); }

void LevelNavigationMeshSettings::InitClass() { CreateNavigationMeshManager(); }

void LevelNavigationMeshSettings::CleanupClass() { DestroyNavigationMeshManager(); }

LevelNavigationMeshSettings::LevelNavigationMeshSettings(AllocationLabel label, ObjectCreationMode mode)
    : LevelManagerBase(label, mode) {}

NavigationMeshDataAsset* LevelNavigationMeshSettings::GetNavMeshData() {
  if (navMeshData_.IsNull()) return nullptr;
  return navMeshData_.ResolveAs<NavigationMeshDataAsset>(ReferenceSite{this, kNavLevelDataField, nullptr});
}

// Stores the id only. The manager keeps what it has until AfterLoad next gets as far as attaching.
void LevelNavigationMeshSettings::SetNavMeshData(NavigationMeshDataAsset* asset) {
  navMeshData_.instanceId = GetObjectInstanceId(asset);
}

void LevelNavigationMeshSettings::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  if (mode == 0 && IsRuntimePlaying()) return;
  NavigationMeshManager* manager = GetNavigationMeshManager();
  // Without a manager the load still succeeds: the reference stays stored and nothing is attached.
  if (manager == nullptr) return;
  NavigationMeshDataAsset* asset = GetNavMeshData();
  if (asset != nullptr) {
    // Comes before the mesh and height sources are read from the asset, so that the manager is
    // handed the prepared ones.
    asset->EnsureRuntime();
    manager->AttachNavMesh(asset->GetNavigationMesh(), &asset->GetHeightSources());
  } else {
    // Passing nulls, rather than skipping the call, keeps an earlier mesh from staying attached.
    manager->AttachNavMesh(nullptr, nullptr);
  }
}

NavStatus LevelNavigationMeshSettings::SetLinkActivated(NavPolyRef ref, bool activated) {
  NavigationMeshDataAsset* asset = GetNavMeshData();
  // A missing asset and a missing mesh give the same Failure; otherwise the mesh's own status is
  // returned unchanged. The three setters below return silently in both cases.
  if (asset == nullptr || asset->GetNavigationMesh() == nullptr) return Failure;
  return asset->GetNavigationMesh()->SetOffMeshLinkActivated(ref, activated);
}

void LevelNavigationMeshSettings::SetLinkUserValue(NavPolyRef ref, uint32_t value) {
  NavigationMeshDataAsset* asset = GetNavMeshData();
  if (asset == nullptr || asset->GetNavigationMesh() == nullptr) return;
  asset->GetNavigationMesh()->SetOffMeshLinkUserValue(ref, value);
}

void LevelNavigationMeshSettings::SetLinkCostOverride(NavPolyRef ref, float cost) {
  NavigationMeshDataAsset* asset = GetNavMeshData();
  if (asset == nullptr || asset->GetNavigationMesh() == nullptr) return;
  asset->GetNavigationMesh()->SetOffMeshLinkCostOverride(ref, cost);
}

void LevelNavigationMeshSettings::SetLinkOccupied(NavPolyRef ref, bool occupied) {
  NavigationMeshDataAsset* asset = GetNavMeshData();
  if (asset == nullptr || asset->GetNavigationMesh() == nullptr) return;
  asset->GetNavigationMesh()->SetOffMeshLinkOccupied(ref, occupied);
}

LevelNavigationMeshSettings* GetLevelNavigationSettings() {
  // The cast itself checks nothing; it relies on the lookup matching the exact class id.
  return static_cast<LevelNavigationMeshSettings*>(
      GetManagerByIndexOfExactClass(kManagerSlotNavMeshSettings, LevelNavigationMeshSettings::kClassId));
}

NavigationMeshDataAsset* GetLevelNavMeshData() {
  LevelNavigationMeshSettings* settings = GetLevelNavigationSettings();
  return settings != nullptr ? settings->GetNavMeshData() : nullptr;
}

}  // namespace orrery
