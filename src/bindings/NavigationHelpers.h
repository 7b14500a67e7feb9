// What the navigation tables' rows cannot say: the queries on the level's
// navigation data with their answers when there is none, the path object's
// corners, area-cost and null-path checks, and the hook through which the
// navigation module registers the generated tables.
#pragma once

#include <cstdint>
#include <vector>

#include "bindings/frame/BindingFrame.h"
#include "core/math/FiniteValues.h"
#include "core/math/Vector3.h"
#include "navigation/NavigationMeshDataAsset.h"
#include "navigation/components/NavAgentComponent.h"
#include "navigation/components/NavLinkComponent.h"
#include "navigation/components/NavObstacleComponent.h"

namespace orrery {

// Installs the registrar the navigation module's binding callback calls
// (the generated RegisterNavigationFeatureBindings). Start-up, before the
// script runtime registers its bindings.
void InstallNavigationBindingHook();
bool RegisterNavigationFeatureBindings();
// The generated navigation tables, in registration order.
extern const BindingModule kNavigationFeatureBindingModules[];
extern const size_t kNavigationFeatureBindingModuleCount;

// A new path: revision 0, status invalid, no polygons, zero ends.
NavPath* NewNavRoute();
void DeleteNavRoute(NavPath* path);
// The corners of the path's corridor on the level's data; none without
// data or polygons. At most count + 2.
std::vector<Vector3> NavRouteCorners(const NavPath& path);

// A null path raises the argument-null exception naming the member and
// the parameter; false then.
bool CheckNavRouteGiven(const NavPath* path, const char* member);

// Static queries on the level's navigation data, with the mask as the
// filter's include flags. Without data: see each.
// Hit at the end point, zero normal, the straight distance, no hit.
bool NavSurfaceRaycast(const Vector3& start, const Vector3& end, NavHit& hit, int32_t areaMask);
// False without data; the path is left as it was.
bool NavSurfacePlan(const Vector3& start, const Vector3& end, int32_t areaMask, NavPath* path);
// Without data: the marker position, zero normal, the no-distance value.
bool NavSurfaceClosestEdge(const Vector3& position, NavHit& hit, int32_t areaMask);
bool NavSurfaceSample(const Vector3& position, NavHit& hit, float maxDistance, int32_t areaMask);
// The level data's triangles (corners, then three indices each); empty
// without data.
std::vector<Vector3> NavSurfaceTriangleCorners();
std::vector<int32_t> NavSurfaceTriangleIndices();
int32_t NavAreaFromName(const LabeledString& name);
// The area table's cost (an error report and 0 out of range or without
// the table) and its change (refused costs and indices reported).
float NavDefaultAreaCost(int32_t index);
void SetNavDefaultAreaCost(int32_t index, float cost);

// The agent's link records with bytes 16-39 zeroed first.
OffMeshLinkData NavAgentCurrentLink(const NavAgentComponent& agent);
OffMeshLinkData NavAgentNextLink(const NavAgentComponent& agent);

// The agent's planning into a script path: true when the planner's result
// is positive.
bool NavAgentPlan(const NavAgentComponent& agent, const Vector3& target, NavPath* path);


}  // namespace orrery
