// NavLinkComponent (class 191): the scene's owner of one off-mesh link of
// the level's navigation mesh (a jump or a ladder baked into the mesh with
// its polygon reference). When it is loaded it marks the link as its own
// (the link's user value is the component's instance id) and applies its
// settings: free, activated or not, its cost override. Afterwards scripts
// switch the link, change its cost and ask whether an agent crosses it;
// agents on the link reach the component through the user value.
//
// The navigation manager resets every link when it attaches a mesh; it
// knows every link component that was loaded and applies each one's stored
// state again after that reset, so the links carry their components' state
// whichever of the two finished loading first, and after every later attach
// of the same mesh.
//
// A linkPolygon that names no link changes nothing (the mesh's operations
// fail quietly); end points naming objects of another class count as
// missing (reported with the file, the object and the field); a stored cost
// override that is not finite becomes no override with one report. Main
// thread only.
#pragma once

#include <cstdint>

#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "navigation/NavigationNames.h"
#include "navigation/runtime/NavStatus.h"
#include "navigation/runtime/NavNodePool.h"

namespace orrery {

namespace nav {
class NavigationMesh;
}

class NavLinkComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(NavLinkComponent, ComponentBase, 191)
  ORRERY_DECLARE_TRANSFER(NavLinkComponent)
 public:
  static constexpr int32_t kStoredVersion = 2;
  // Meta flag of the stored polygon reference.
  static constexpr uint32_t kLinkPolygonMetaFlags = 0x1u;
  static constexpr float kNoCostOverride = -1.0f;

  NavLinkComponent(AllocationLabel label, ObjectCreationMode mode);
  ~NavLinkComponent() override;

  // Checks the end points, then marks the link in the level's mesh and
  // applies the settings (nothing for linkPolygon 0 or without level data).
  void AfterLoad(int32_t mode) override;
  // The four settings onto a mesh's link: user value, not occupied,
  // activated, cost override. Nothing for linkPolygon 0 or a null mesh.
  void ApplyToMesh(nav::NavigationMesh* mesh) const;
  // The manager is going away.
  void ForgetManager() { registered_ = false; }

  bool GetActivated() const { return activated_ != 0; }
  // Nothing when unchanged; otherwise the level's link is switched, then
  // the stored value follows.
  void SetActivated(bool value);
  float GetCostOverride() const { return costOverride_; }
  // Nothing when unchanged or not finite; otherwise the level's link takes
  // the cost (a negative one removes the override), then the stored value.
  void SetCostOverride(float value);
  // An agent crosses the link (the mesh of the manager's query); false
  // without a mesh.
  bool IsOccupied() const;

  nav::NavPolyRef GetLinkPolygon() const { return linkPolygon_; }
  void SetLinkPolygon(nav::NavPolyRef ref) { linkPolygon_ = ref; }
  uint32_t GetAreaValue() const { return areaValue_; }
  bool GetFlag() const { return flag_ != 0; }
  InstanceId GetStartPointId() const { return startPoint_.instanceId; }
  InstanceId GetEndPointId() const { return endPoint_.instanceId; }
  void SetEndPoints(InstanceId start, InstanceId end) {
    startPoint_.instanceId = start;
    endPoint_.instanceId = end;
  }

  // The object of that id when it is a link component (class 191 or one
  // derived from it), else null.
  static NavLinkComponent* FromInstanceId(InstanceId id);

  // A stored cost override that is not finite becomes none (reported).
  void RepairStored();

 private:
  void CheckEndPoint(ObjectRef& point, const char* field);

  uint32_t areaValue_ = 0;
  ObjectRef startPoint_;
  ObjectRef endPoint_;
  nav::NavPolyRef linkPolygon_ = 0;
  float costOverride_ = kNoCostOverride;
  uint8_t flag_ = 1;
  uint8_t activated_ = 1;
  bool registered_ = false;
};

template <class TransferFunction>
void NavLinkComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(areaValue_, kNavLinkAreaField);
  transfer.Transfer(startPoint_, kNavLinkStartField);
  transfer.Transfer(endPoint_, kNavLinkEndField);
  transfer.Transfer(linkPolygon_, kNavLinkPolygonField, kLinkPolygonMetaFlags);
  transfer.Transfer(costOverride_, kNavLinkCostField);
  transfer.Align();
  transfer.Transfer(flag_, kNavLinkFlagField);
  transfer.Transfer(activated_, kNavLinkActivatedField);
  if constexpr (TransferFunction::kIsReading) RepairStored();
}

}  // namespace orrery
