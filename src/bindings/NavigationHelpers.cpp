/*
 * Answers script calls about navigation: queries on the level's data, default area costs, agent
 * planning and link records. The level's data and the area table are looked up anew on each call,
 * so nothing here holds on to them. When they are missing, the function gives a fixed answer
 * instead of failing, and the hit queries still fill their hit. A path made by NewNavRoute is
 * filled by one of the planning functions, read back as corners, and handed to DeleteNavRoute at
 * the end.
 */
#include "bindings/NavigationHelpers.h"

#include <cstdarg>
#include <cstring>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "navigation/LevelNavigationMeshSettings.h"
#include "navigation/NavAreaTableManager.h"
#include "navigation/NavigationConstants.h"
#include "navigation/NavigationModule.h"
#include "navigation/NavigationNames.h"
#include "navigation/runtime/NavigationQuery.h"
#include "script/ScriptExceptions.h"

namespace orrery {

namespace {

void RegisterNavigationTables() { RegisterNavigationFeatureBindings(); }

void RaiseArgumentNull(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The arguments travel on as a va_list, which carries no types; the attribute on the declaration
// lets the compiler check each call against its format.
void RaiseArgumentNull(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  RaiseScriptExceptionByName("System", "ArgumentNullException", format, arguments);
  va_end(arguments);
}

// The cast keeps the bits, so a script's mask of -1 becomes 0xFFFFFFFF and includes every area.
nav::NavQueryFilter FilterOfMask(int32_t areaMask) { return nav::NavQueryFilter(static_cast<uint32_t>(areaMask)); }

// What the point queries answer without data.
NavHit NoDataHit() {
  const Vector3 marker(nav::kScriptNoPosition, nav::kScriptNoPosition, nav::kScriptNoPosition);
  return NavHit{marker, Vector3::Zero(), nav::kScriptNoDistance, 0, 0};
}

void ReportAreaIndex(const char* member, int32_t index) {
  ReportError(FormatString(kNavAreaIndexText, member, index).CStr(), 0, __FILE__, __LINE__, kReportError, 0);
}

}  // namespace

void InstallNavigationBindingHook() { SetNavigationBindingRegistrar(&RegisterNavigationTables); }

// Inside the entry's allocation scope a failed allocation throws to the
// entry's barrier, and the script sees the out-of-memory exception rather
// than a path object that holds nothing.
NavPath* NewNavRoute() { return new NavPath(); }

void DeleteNavRoute(NavPath* path) { delete path; }

std::vector<Vector3> NavRouteCorners(const NavPath& path) {
  std::vector<Vector3> corners;
  const NavigationMeshDataAsset* asset = GetLevelNavMeshData();
  if (asset == nullptr || path.count <= 0) return corners;
  // The most corners the path can give: a corridor of 3 polygons needs room for 5.
  const int32_t room = path.count + 2;
  // Short paths are collected on the stack, so the vector is allocated once at its exact size;
  // longer ones are written straight into the vector.
  if (room <= nav::kScriptStackCorners) {
    Vector3 stack[nav::kScriptStackCorners];
    const int32_t found = asset->GetPathCorners(path, stack, room);
    if (found > 0) corners.assign(stack, stack + found);
    return corners;
  }
  corners.resize(static_cast<size_t>(room));
  const int32_t found = asset->GetPathCorners(path, corners.data(), room);
  // Cuts off the slots that were not filled; a zero or negative result leaves no corners at all.
  corners.resize(found > 0 ? static_cast<size_t>(found) : 0);
  return corners;
}

// Callers must stop on false, because they dereference the path right after this check.
bool CheckNavRouteGiven(const NavPath* path, const char* member) {
  if (path != nullptr) return true;
  RaiseArgumentNull(kNavRouteNullText, member, "path");
  return false;
}

bool NavSurfaceRaycast(const Vector3& start, const Vector3& end, NavHit& hit, int32_t areaMask) {
  const NavigationMeshDataAsset* asset = GetLevelNavMeshData();
  if (asset == nullptr || asset->GetNavigationQuery() == nullptr) {
    // Without data the ray counts as unobstructed: from (0,0,0) to (3,0,4) the hit lies at the end
    // with distance 5, and the answer is false.
    hit = NavHit{end, Vector3::Zero(), Magnitude(end - start), 0, 0};
    return false;
  }
  return asset->Raycast(start, end, hit, FilterOfMask(areaMask));
}

bool NavSurfacePlan(const Vector3& start, const Vector3& end, int32_t areaMask, NavPath* path) {
  if (!CheckNavRouteGiven(path, "NavSurface.PlanPath")) return false;
  const NavigationMeshDataAsset* asset = GetLevelNavMeshData();
  if (asset == nullptr || asset->GetNavigationQuery() == nullptr) return false;
  // The planner answers with a number, of which only positive values count as success.
  return asset->CalculatePath(start, end, FilterOfMask(areaMask), *path) > 0;
}

bool NavSurfaceClosestEdge(const Vector3& position, NavHit& hit, int32_t areaMask) {
  const NavigationMeshDataAsset* asset = GetLevelNavMeshData();
  if (asset == nullptr || asset->GetNavigationQuery() == nullptr) {
    // The hit is overwritten even though the query fails, so the script does not read values left
    // from an earlier one.
    hit = NoDataHit();
    return false;
  }
  return asset->FindClosestEdge(position, hit, FilterOfMask(areaMask));
}

bool NavSurfaceSample(const Vector3& position, NavHit& hit, float maxDistance, int32_t areaMask) {
  const NavigationMeshDataAsset* asset = GetLevelNavMeshData();
  if (asset == nullptr || asset->GetNavigationQuery() == nullptr) {
    hit = NoDataHit();
    return false;
  }
  // The data takes the filter before the distance, the reverse of the parameter order here.
  return asset->SamplePosition(position, hit, FilterOfMask(areaMask), maxDistance);
}

// Builds the whole triangulation and keeps the corners; NavSurfaceTriangleIndices builds it again
// for the indices. The two lists fit together only while the level's data stays the same between
// the calls.
std::vector<Vector3> NavSurfaceTriangleCorners() {
  std::vector<Vector3> vertices;
  std::vector<int32_t> indices;
  if (const NavigationMeshDataAsset* asset = GetLevelNavMeshData(); asset != nullptr)
    asset->BuildTriangulation(vertices, indices);
  return vertices;
}

std::vector<int32_t> NavSurfaceTriangleIndices() {
  std::vector<Vector3> vertices;
  std::vector<int32_t> indices;
  if (const NavigationMeshDataAsset* asset = GetLevelNavMeshData(); asset != nullptr)
    asset->BuildTriangulation(vertices, indices);
  return indices;
}

int32_t NavAreaFromName(const LabeledString& name) {
  const NavAreaTableManager* table = GetNavAreaTable();
  // Without a table the answer is -1, which cannot be mistaken for area 0.
  return table != nullptr ? table->GetAreaFromName(name.View()) : -1;
}

float NavDefaultAreaCost(int32_t index) {
  const NavAreaTableManager* table = GetNavAreaTable();
  if (table == nullptr) {
    // The index is checked even without a table: -1 or kAreaCount is reported, while a valid index
    // gives 0 without a report.
    if (index < 0 || index >= nav::kAreaCount) ReportAreaIndex("NavAgent.GetDefaultAreaCost", index);
    return 0.0f;
  }
  return table->GetAreaCost(index);
}

void SetNavDefaultAreaCost(int32_t index, float cost) {
  NavAreaTableManager* table = GetNavAreaTable();
  if (table == nullptr) {
    if (index < 0 || index >= nav::kAreaCount) ReportAreaIndex("NavAgent.SetDefaultAreaCost", index);
    // Without a table there is nowhere to keep the cost, so it is dropped.
    return;
  }
  table->SetAreaCost(index, cost);
}

OffMeshLinkData NavAgentCurrentLink(const NavAgentComponent& agent) {
  OffMeshLinkData data;
  // Both ends are set first, so they hold zeros if the agent does not write them.
  data.start = Vector3::Zero();
  data.end = Vector3::Zero();
  agent.GetCurrentOffMeshLinkData(data);
  return data;
}

OffMeshLinkData NavAgentNextLink(const NavAgentComponent& agent) {
  OffMeshLinkData data;
  data.start = Vector3::Zero();
  data.end = Vector3::Zero();
  agent.GetNextOffMeshLinkData(data);
  return data;
}

bool NavAgentPlan(const NavAgentComponent& agent, const Vector3& target, NavPath* path) {
  if (!CheckNavRouteGiven(path, "NavAgentComponent.PlanPath")) return false;
  return agent.CalculatePath(target, *path) > 0;
}

}  // namespace orrery
