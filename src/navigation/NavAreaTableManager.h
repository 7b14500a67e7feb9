// NavAreaTableManager (class 126, global manager 17): the application's 32
// navigation areas, each with a name and the cost of crossing it. Every
// polygon of a navigation mesh belongs to one area (bit i of an area mask
// stands for area i). Agents copy the costs when they join the crowd, path
// calculations for scripts use them, and a change is pushed to every agent
// at once.
//
// Costs are finite and at least kMinAreaCost: the path search's estimate
// assumes no area is cheaper than 1, and a negative or non-finite cost
// would let the search's parent links form loops. A stored or given cost
// outside that is refused with one report and the old cost kept.
// Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"
#include "navigation/NavigationConstants.h"
#include "navigation/NavigationNames.h"
#include "navigation/runtime/NavTileFormat.h"

namespace orrery {

// Names are kept with this allocation label.
inline constexpr AllocationLabel kLabelNavAreaNames = 43;

struct NavAreaEntry {
  static constexpr const char* kStoredTypeName = kNavAreaTypeName;

  LabeledString name{kLabelNavAreaNames};
  float cost = 1.0f;
  int32_t editFlags = 0;  // bit 0: the name may be edited, bit 1: the cost

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(name, kNavAreaNameField, (editFlags & 1) != 0 ? 0u : 0x10u);
    transfer.Transfer(cost, kNavAreaCostField, (editFlags & 2) != 0 ? 0u : 0x10u);
    transfer.Transfer(editFlags, kNavAreaEditFlagsField, 0x11u);
  }
};

class NavAreaTableManager final : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(NavAreaTableManager, GlobalManagerBase, 126)
  ORRERY_DECLARE_TRANSFER(NavAreaTableManager)
 public:
  static constexpr int32_t kAreaCount = nav::kAreaCount;

  NavAreaTableManager(AllocationLabel label, ObjectCreationMode mode);

  void Reset() override;
  // Repairs the stored costs (see RepairCosts).
  void AfterLoad(int32_t mode) override;

  // Index out of range: an error report and 0.
  float GetAreaCost(int32_t index) const;
  // Index out of range or a cost refused (see above): a report, no change.
  // Otherwise stores it and hands it to every agent of the crowd.
  void SetAreaCost(int32_t index, float cost);
  // The first entry whose name equals the text byte for byte; -1 when none.
  int32_t GetAreaFromName(std::string_view name) const;

  const NavAreaEntry& GetEntry(int32_t index) const { return areas_[index]; }
  NavAreaEntry& MutableEntry(int32_t index) { return areas_[index]; }

  // The stored element name of an entry.
  static const char* ElementName(int32_t index);

 private:
  // Costs that are not finite or below the least cost go back to their
  // defaults, one warning for the table (the table is repaired, not
  // refused).
  void RepairCosts();

  NavAreaEntry areas_[kAreaCount];
};

bool IsUsableAreaCost(float cost);

// The table in global manager slot 17, or null.
NavAreaTableManager* GetNavAreaTable();

template <class TransferFunction>
void NavAreaTableManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  for (int32_t i = 0; i < kAreaCount; ++i) transfer.Transfer(areas_[i], ElementName(i));
}

}  // namespace orrery
