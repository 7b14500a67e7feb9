/*
 * Holds the area table's defaults, lookups and cost checks, and forwards cost changes to the
 * navigation manager. Reset fills in the defaults, and AfterLoad mends unusable costs once the
 * stored values are in. IsUsableAreaCost is the one test behind both ways in: SetAreaCost refuses
 * a bad cost, while RepairCosts replaces it.
 */
#include "navigation/NavAreaTableManager.h"

#include <cmath>
#include <string>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
#include "core/text/FormatString.h"
#include "navigation/NavigationMeshManager.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(NavAreaTableManager)

void NavAreaTableManager::RegisterClass() { RegisterConcreteClass<NavAreaTableManager>(); }

NavAreaTableManager::NavAreaTableManager(AllocationLabel label, ObjectCreationMode mode)
    : GlobalManagerBase(label, mode) {}

void NavAreaTableManager::Reset() {
  Super::Reset();
  areas_[0].name = kNavAreaGroundName;
  areas_[0].cost = 1.0f;
  // With flags 2, bit 0 is clear and bit 1 set, so Transfer passes 0x10 for the name and 0 for the
  // cost.
  areas_[0].editFlags = 2;
  areas_[1].name = kNavAreaBlockedName;
  areas_[1].cost = 1.0f;
  areas_[1].editFlags = 0;
  areas_[2].name = kNavAreaLeapName;
  areas_[2].cost = nav::kAgentDefaultHeight;
  areas_[2].editFlags = 2;
  // Sets cost and flags only; the names of these entries are left as they were.
  for (int32_t i = nav::kBuiltinAreas; i < kAreaCount; ++i) {
    areas_[i].cost = 1.0f;
    areas_[i].editFlags = 3;
  }
}

const char* NavAreaTableManager::ElementName(int32_t index) {
  // Built once, on the first call. The lambda returns a pointer to the first string, so the table
  // has to be static for that pointer and the returned texts to stay valid.
  static const auto names = [] {
    static std::string table[kAreaCount];
    for (int32_t i = 0; i < kAreaCount; ++i) {
      char text[32];
      if (i < nav::kBuiltinAreas) {
        std::snprintf(text, sizeof(text), kNavAreaBuiltinElementFormat, i);
      } else {
        // Numbering restarts here: the entry at kBuiltinAreas gets 0, the next one 1.
        std::snprintf(text, sizeof(text), kNavAreaUserElementFormat, i - nav::kBuiltinAreas);
      }
      table[i] = text;
    }
    return table;
  }();
  return index >= 0 && index < kAreaCount ? names[index].c_str() : "";
}

// The finite test is needed because positive infinity would pass the comparison.
bool IsUsableAreaCost(float cost) { return std::isfinite(cost) && cost >= nav::kMinAreaCost; }

float NavAreaTableManager::GetAreaCost(int32_t index) const {
  if (index < 0 || index >= kAreaCount) {
    ReportError(FormatString(kNavAreaIndexText, "GetAreaCost", index).CStr(), 0, __FILE__, __LINE__, kReportError,
                GetInstanceId());
    return 0.0f;
  }
  return areas_[index].cost;
}

void NavAreaTableManager::SetAreaCost(int32_t index, float cost) {
  if (index < 0 || index >= kAreaCount) {
    ReportError(FormatString(kNavAreaIndexText, "SetAreaCost", index).CStr(), 0, __FILE__, __LINE__, kReportError,
                GetInstanceId());
    return;
  }
  if (!IsUsableAreaCost(cost)) {
    ReportError(FormatString(kNavAreaCostRefusedText, "SetAreaCost", static_cast<double>(cost), index).CStr(), 0,
                __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  // Stored before the manager is looked up, so the table changes even when there is no crowd to
  // tell.
  areas_[index].cost = cost;
  if (NavigationMeshManager* manager = GetNavigationMeshManager(); manager != nullptr)
    manager->SetAreaCostForAllAgents(index, cost);
}

// An empty text is no special case: it finds the lowest entry whose name is empty.
int32_t NavAreaTableManager::GetAreaFromName(std::string_view name) const {
  for (int32_t i = 0; i < kAreaCount; ++i)
    if (areas_[i].name.View() == name) return i;
  return -1;
}

void NavAreaTableManager::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  RepairCosts();
}

// If entries 5 and 9 hold NaN and infinity, both become 1.0 and the single warning names entry 5
// with NaN. Only the table is written; nothing is pushed to agents.
void NavAreaTableManager::RepairCosts() {
  int32_t first = -1;
  float firstCost = 0.0f;
  for (int32_t i = 0; i < kAreaCount; ++i) {
    if (IsUsableAreaCost(areas_[i].cost)) continue;
    if (first < 0) {
      first = i;
      // Saved now because the bad value is overwritten below.
      firstCost = areas_[i].cost;
    }
    // Keep these values in step with the defaults in Reset.
    areas_[i].cost = i == 2 ? nav::kAgentDefaultHeight : 1.0f;
  }
  if (first >= 0)
    ReportError(FormatString(kNavAreaCostRefusedText, "the stored area table", static_cast<double>(firstCost), first)
                    .CStr(),
                0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
}

NavAreaTableManager* GetNavAreaTable() {
  return static_cast<NavAreaTableManager*>(
      GetManagerByIndexOfExactClass(kManagerSlotNavAreas, NavAreaTableManager::kClassId));
}

}  // namespace orrery
