/*
 * Keeps one crowd running on whichever navigation mesh was attached last. AttachNavMesh empties
 * the former crowd, initialises it on the new mesh, settles the height provider and resets the
 * link states; link components and obstacles are applied last because each step builds on the one
 * before. Obstacles and links are held as unowned pointers, while the crowd, debug info and height
 * provider belong to the manager. Each frame Update fetches the time delta and Step moves the
 * crowd first, so that the agent components then read finished positions.
 */
#include "navigation/NavigationMeshManager.h"

#include <cmath>

#include "core/time/FrameTimeManager.h"
#include "navigation/NavMeshHeightProvider.h"
#include "navigation/NavigationConstants.h"
#include "navigation/NavigationMeshDataAsset.h"
#include "navigation/components/NavAgentComponent.h"
#include "navigation/components/NavLinkComponent.h"
#include "navigation/components/NavObstacleComponent.h"

#include <algorithm>

namespace orrery {

using namespace nav;

namespace {

NavigationMeshManager* gManager = nullptr;

// Directions, rings and refinement passes of avoidance presets 1 to 4.
struct PresetShape {
  uint8_t directions;
  uint8_t rings;
  uint8_t passes;
};
// The entry for preset p sits at p - 1, as preset 0 keeps the crowd's own parameters. Preset 3,
// for example, reads kPresets[2]: 7 directions, 2 rings, 3 passes.
constexpr PresetShape kPresets[kAgentAvoidancePresets - 1] = {{5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};

NavAgentComponent* ComponentOf(const CrowdAgent* agent) {
  // The owner field is untyped to the crowd, so whoever adds an agent must store a
  // NavAgentComponent there or null; any other pointer would be misread here.
  return agent != nullptr ? reinterpret_cast<NavAgentComponent*>(agent->params.owner) : nullptr;
}

}  // namespace

NavigationMeshManager* GetNavigationMeshManager() { return gManager; }

void CreateNavigationMeshManager() {
  if (gManager != nullptr) return;
  gManager = new NavigationMeshManager();
  SetFrameUpdateHook(gManager);
}

void DestroyNavigationMeshManager() {
  if (gManager == nullptr) return;
  // The slot is emptied only while it still holds this manager, so a hook installed later by
  // someone else survives.
  if (GetFrameUpdateHook() == gManager) SetFrameUpdateHook(nullptr);
  NavigationMeshManager* manager = gManager;
  // The global is cleared before the delete, so a component that asks for the manager while the
  // destructor detaches it gets null and not a half-destroyed object.
  gManager = nullptr;
  delete manager;
}

NavigationMeshManager::NavigationMeshManager() = default;

NavigationMeshManager::~NavigationMeshManager() {
  DetachAllAgents();
  for (NavObstacleComponent* obstacle : obstacles_) obstacle->ForgetManager();
  for (NavLinkComponent* link : links_) link->ForgetManager();
  delete debugInfo_;
  // The crowd goes before the height provider because the crowd's query may still point at the
  // provider.
  delete crowd_;
  delete heightProvider_;
}

NavigationQuery* NavigationMeshManager::GetCrowdQuery() const {
  return crowd_ != nullptr ? crowd_->GetMutableQuery() : nullptr;
}

const NavigationMesh* NavigationMeshManager::GetCrowdNavMesh() const {
  const NavigationQuery* query = GetCrowdQuery();
  return query != nullptr ? query->GetMesh() : nullptr;
}

void NavigationMeshManager::DetachAllAgents() {
  if (crowd_ == nullptr) return;
  for (int i = 0; i < crowd_->GetMaxAgents(); ++i) {
    const CrowdAgent* agent = crowd_->GetAgent(i);
    if (agent == nullptr || agent->active == 0) continue;
    NavAgentComponent* component = ComponentOf(agent);
    if (component != nullptr) {
      component->DetachFromManager();
    }
    // An agent without its component (or one the component did not take
    // out) leaves here.
    if (crowd_->GetAgent(i) != nullptr && crowd_->GetAgent(i)->active != 0) crowd_->RemoveAgent(i);
  }
}

void NavigationMeshManager::ForgetObstacleSlots() {
  for (NavObstacleComponent* obstacle : obstacles_) obstacle->ForgetCrowdSlot();
}

void NavigationMeshManager::ClearCrowd() {
  if (crowd_ == nullptr) return;
  DetachAllAgents();
  ForgetObstacleSlots();
  crowd_->Clear();
}

void NavigationMeshManager::DetachNavMesh(const NavigationMesh* mesh) {
  // A mesh the crowd does not run on is ignored, so dropping one level's data cannot empty a crowd
  // that already moved to another mesh.
  if (crowd_ == nullptr || mesh == nullptr || GetCrowdNavMesh() != mesh) return;
  ClearCrowd();
}

void NavigationMeshManager::AddObstacleComponent(NavObstacleComponent* obstacle) {
  // A second entry for the same obstacle would make every attach call JoinCrowd on it twice.
  if (obstacle == nullptr || std::find(obstacles_.begin(), obstacles_.end(), obstacle) != obstacles_.end()) return;
  obstacles_.push_back(obstacle);
}

void NavigationMeshManager::RemoveObstacleComponent(NavObstacleComponent* obstacle) {
  obstacles_.erase(std::remove(obstacles_.begin(), obstacles_.end(), obstacle), obstacles_.end());
}

void NavigationMeshManager::AddLinkComponent(NavLinkComponent* link) {
  if (link == nullptr || std::find(links_.begin(), links_.end(), link) != links_.end()) return;
  links_.push_back(link);
}

void NavigationMeshManager::RemoveLinkComponent(NavLinkComponent* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

void NavigationMeshManager::AttachNavMesh(NavigationMesh* mesh, const std::vector<NavHeightSource>* heightSources) {
  // Attaching the mesh already in use counts as a fresh start: its agents leave and the crowd is
  // emptied before the build below.
  DetachNavMesh(mesh);
  if (mesh == nullptr) {
    ClearCrowd();
    return;
  }
  // Tile 0 speaks for the whole mesh: the radius limit, the height offset and the
  // overlapping-detail flag are all read from its header.
  const NavMeshTile* tile0 = mesh->GetTile(0);
  if (mesh->GetLoadedTileCount() <= 0 || tile0 == nullptr || tile0->header == nullptr) return;
  const NavTileHeader& header = *tile0->header;
  if (crowd_ == nullptr) {
    crowd_ = new CrowdSimulation();
  } else {
    // Agents and obstacles of a crowd on another mesh leave before it is
    // built again.
    DetachAllAgents();
    ForgetObstacleSlots();
  }
  if (!crowd_->Init(kManagerInitialAgents, header.buildValue1 * kMaxAgentRadiusFactor, mesh,
                    kManagerIterationsPerUpdate)) {
    // The crowd object stays allocated after a failed Init, merely emptied, so the next attach
    // reuses it.
    crowd_->Clear();
    return;
  }
  NavigationQuery* query = crowd_->GetMutableQuery();
  const bool wantsProvider = (heightSources != nullptr && !heightSources->empty()) ||
                             (header.tileFlags & kTileFlagOverlappingDetail) != 0;
  if (wantsProvider) {
    // The provider is made once and reused; Init points it at the new query and sources on each
    // attach that needs it.
    if (heightProvider_ == nullptr) heightProvider_ = new NavMeshHeightProvider();
    heightProvider_->Init(query, heightSources, header.climbTolerance * kHeightOffsetFactor);
    query->SetHeightProvider(heightProvider_);
  } else {
    // Null is set explicitly so that no provider chosen for an earlier mesh stays on the query.
    query->SetHeightProvider(nullptr);
  }
  // Every link starts activated, free, without user value or cost override.
  for (int32_t t = 0; t < mesh->GetMaxTiles(); ++t) {
    const NavMeshTile* tile = mesh->GetTile(t);
    if (tile == nullptr || tile->header == nullptr) continue;
    const int32_t first = tile->header->firstOffMeshPolygon;
    for (int32_t k = 0; k < tile->header->offMeshLinkCount; ++k) {
      // The sum is widened to 64 bits so that a large stored index cannot overflow. With 40
      // polygons, first 38 and 5 links, indices 38 and 39 are reset and 40 ends the loop for this
      // tile.
      const int64_t index = static_cast<int64_t>(first) + k;
      if (index < 0 || index >= tile->header->polyCount) break;
      NavPolygon& poly = tile->polygons[index];
      // The state is assigned and not or-ed, which is what removes bits left from an earlier
      // attach.
      if (poly.GetType() == kPolyTypeOffMeshLink) poly.LinkState() = kLinkStateActivated;
    }
  }
  // What the level's link components store goes back onto their links:
  // a component that finished loading before this attach applied it to a
  // mesh the reset above has just wiped.
  for (NavLinkComponent* link : links_) link->ApplyToMesh(mesh);
  // Presets 1 and up start as copies of preset 0 and differ from it only in the three values
  // replaced below.
  ObstacleAvoidanceParams params = *crowd_->GetAvoidanceParams(0);
  for (int preset = 1; preset < kAgentAvoidancePresets; ++preset) {
    params.ringDirections = kPresets[preset - 1].directions;
    params.ringCount = kPresets[preset - 1].rings;
    params.refinePasses = kPresets[preset - 1].passes;
    crowd_->SetAvoidanceParams(preset, params);
  }
  // Obstacles that lost their slots with the former crowd join this one.
  for (size_t i = 0; i < obstacles_.size(); ++i) obstacles_[i]->JoinCrowd();
}

void NavigationMeshManager::SetAreaCostForAllAgents(int index, float cost) {
  if (crowd_ == nullptr || index < 0 || index >= kAreaCount) return;
  for (int i = 0; i < crowd_->GetMaxAgents(); ++i) {
    const CrowdAgent* agent = crowd_->GetAgent(i);
    if (agent == nullptr || agent->active == 0) continue;
    // The cast gives write access to the filter the crowd itself holds, so the change takes effect
    // without being handed back.
    NavQueryFilter* filter = const_cast<NavQueryFilter*>(crowd_->GetAgentFilter(agent));
    // Agents already at this cost are skipped, which spares them a needless replan.
    if (filter == nullptr || filter->areaCost[index] == cost) continue;
    filter->areaCost[index] = cost;
    crowd_->RequestReplan(i);
  }
}

void NavigationMeshManager::Update() {
  if (crowd_ == nullptr || crowd_->GetQuery() == nullptr) return;
  const FrameTimeManager* time = GetFrameTimeManager();
  const float dt = time != nullptr ? time->GetActive().delta : 0.0f;
  if (dt == 0.0f) return;
  Step(dt);
}

void NavigationMeshManager::Step(float dt) {
  // Written as a negated comparison so that NaN is refused along with zero and negative times;
  // infinity needs the separate check.
  if (crowd_ == nullptr || crowd_->GetQuery() == nullptr || !(dt > 0.0f) || !std::isfinite(dt)) return;
  crowd_->Update(dt, debugInfo_, &timingProbe_);
  for (int i = 0; i < crowd_->GetMaxAgents(); ++i) {
    const CrowdAgent* agent = crowd_->GetAgent(i);
    if (agent == nullptr || agent->active == 0) continue;
    if (NavAgentComponent* component = ComponentOf(agent); component != nullptr) component->Update(dt);
  }
}

}  // namespace orrery
