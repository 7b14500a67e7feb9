/*
 * Ties one stored polygon reference to the mesh link it names. Loading checks the end points,
 * registers the component with the navigation manager once, and writes the stored settings into
 * the level's mesh. Later changes go through the level settings first and into the members second,
 * and ApplyToMesh can replay the members onto a mesh whenever it is called. Occupancy is not
 * stored here; it is read from the crowd's mesh on request.
 */
#include "navigation/components/NavLinkComponent.h"

#include <cmath>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "navigation/LevelNavigationMeshSettings.h"
#include "navigation/NavigationMeshDataAsset.h"
#include "navigation/NavigationMeshManager.h"
#include "navigation/runtime/NavTileFormat.h"
#include "navigation/runtime/NavigationMesh.h"

namespace orrery {

using namespace nav;

ORRERY_IMPLEMENT_TRANSFER(NavLinkComponent)

void NavLinkComponent::RepairStored() {
  if (std::isfinite(costOverride_)) return;
  costOverride_ = kNoCostOverride;
  ReportError(FormatString(kNavLinkCostRepairedText, GetInstanceId()).CStr(), 0, __FILE__, __LINE__, kReportWarning,
              GetInstanceId());
}

void NavLinkComponent::RegisterClass() { RegisterConcreteClass<NavLinkComponent>(); }

NavLinkComponent::NavLinkComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}

NavLinkComponent::~NavLinkComponent() {
  // A manager that has already gone calls for no removal, so null is accepted here.
  if (registered_) {
    if (NavigationMeshManager* manager = GetNavigationMeshManager(); manager != nullptr)
      manager->RemoveLinkComponent(this);
  }
}

void NavLinkComponent::CheckEndPoint(ObjectRef& point, const char* field) {
  // An unset end point is valid and stays silent; only an id that fails to resolve, or resolves to
  // another class, is reported and zeroed.
  if (point.IsNull()) return;
  const ReferenceSite site{this, field, nullptr};
  ObjectBase* object = point.Resolve();
  if (object == nullptr) {
    ReportMissingReference(site, point.instanceId);
    point.instanceId = 0;
  } else if (!IsObjectOfClass(object, kTransformClassId)) {
    ReportWrongClassReference(site, object, kTransformClassId);
    point.instanceId = 0;
  }
}

void NavLinkComponent::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  CheckEndPoint(startPoint_, kNavLinkStartField);
  CheckEndPoint(endPoint_, kNavLinkEndField);
  // AfterLoad can run again on the same object; registered_ keeps the manager from receiving it
  // twice.
  if (NavigationMeshManager* manager = GetNavigationMeshManager(); manager != nullptr && !registered_) {
    manager->AddLinkComponent(this);
    registered_ = true;
  }
  // Registration comes before these exits, so a component without a link or level data is still
  // known to the manager.
  if (linkPolygon_ == 0) return;
  NavigationMeshDataAsset* asset = GetLevelNavMeshData();
  if (asset == nullptr) return;
  ApplyToMesh(asset->GetNavigationMesh());
}

void NavLinkComponent::ApplyToMesh(NavigationMesh* mesh) const {
  if (mesh == nullptr || linkPolygon_ == 0) return;
  mesh->SetOffMeshLinkUserValue(linkPolygon_, static_cast<uint32_t>(GetInstanceId()));
  mesh->SetOffMeshLinkOccupied(linkPolygon_, false);
  mesh->SetOffMeshLinkActivated(linkPolygon_, activated_ != 0);
  mesh->SetOffMeshLinkCostOverride(linkPolygon_, costOverride_);
}

void NavLinkComponent::SetActivated(bool value) {
  const uint8_t byte = value ? 1 : 0;
  if (byte == activated_) return;
  // Without level settings only the member changes, and a later ApplyToMesh carries it to the
  // mesh.
  if (LevelNavigationMeshSettings* settings = GetLevelNavigationSettings(); settings != nullptr)
    settings->SetLinkActivated(linkPolygon_, value);
  activated_ = byte;
}

void NavLinkComponent::SetCostOverride(float value) {
  // NaN compares unequal to everything, so the equality test alone would let it through.
  if (value == costOverride_ || !std::isfinite(value)) return;
  if (LevelNavigationMeshSettings* settings = GetLevelNavigationSettings(); settings != nullptr)
    settings->SetLinkCostOverride(linkPolygon_, value);
  costOverride_ = value;
}

bool NavLinkComponent::IsOccupied() const {
  NavigationMeshManager* manager = GetNavigationMeshManager();
  const NavigationMesh* mesh = manager != nullptr ? manager->GetCrowdNavMesh() : nullptr;
  if (mesh == nullptr) return false;
  uint16_t bits = 0;
  // A reference that names no link makes the lookup fail, which reads as not occupied.
  if (StatusFailed(mesh->GetOffMeshLinkState(linkPolygon_, &bits))) return false;
  return (bits & kLinkStateOccupied) != 0;
}

NavLinkComponent* NavLinkComponent::FromInstanceId(InstanceId id) {
  ObjectBase* object = ResolveHandle(id);
  if (object == nullptr || !IsObjectOfClass(object, kClassId)) return nullptr;
  return static_cast<NavLinkComponent*>(object);
}

}  // namespace orrery
