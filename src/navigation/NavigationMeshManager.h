// The process-wide owner of the current level's crowd. It builds the
// crowd when a level's navigation mesh is attached, sets the avoidance
// presets and the height provider of the crowd's query, advances the crowd
// once per frame (it is the frame tick's frame hook) and then lets every
// agent component follow its crowd agent, and it pushes area cost changes
// to every agent.
//
// Every clear or re-initialisation of the crowd is preceded by detaching
// every agent component and telling every obstacle component, so that no
// component keeps an index into a crowd that no longer holds it; obstacles
// join the next crowd again, and every attach applies the link components'
// stored states after resetting the mesh's links. Main thread only.
#pragma once

#include <vector>

#include "mesh/ServiceSlots.h"
#include "navigation/runtime/CrowdSimulation.h"

namespace orrery {

struct NavHeightSource;
class NavMeshHeightProvider;
class NavObstacleComponent;
class NavLinkComponent;

class NavigationMeshManager final : public FrameUpdateHook {
 public:
  NavigationMeshManager();
  virtual ~NavigationMeshManager();
  NavigationMeshManager(const NavigationMeshManager&) = delete;
  NavigationMeshManager& operator=(const NavigationMeshManager&) = delete;

  void OnFrame() override { Update(); }
  // The frame's delta from the frame time manager; nothing without a crowd,
  // without its query or with a delta that is 0 (or not a usable time).
  virtual void Update();
  // The crowd's update for dt, then every active agent's component in slot
  // order (also what Update runs).
  void Step(float dt);

  nav::CrowdSimulation* GetCrowd() const { return crowd_; }
  nav::NavigationQuery* GetCrowdQuery() const;
  const nav::NavigationMesh* GetCrowdNavMesh() const;
  NavMeshHeightProvider* GetHeightProvider() const { return heightProvider_; }

  void AttachNavMesh(nav::NavigationMesh* mesh, const std::vector<NavHeightSource>* heightSources);
  // When the crowd runs on this mesh: every agent leaves, then the crowd is
  // cleared. Otherwise nothing.
  void DetachNavMesh(const nav::NavigationMesh* mesh);
  void SetAreaCostForAllAgents(int index, float cost);

  // Obstacle components the manager tells when the crowd is cleared (they
  // lose their slots) and lets join again when a mesh is attached.
  void AddObstacleComponent(NavObstacleComponent* obstacle);
  void RemoveObstacleComponent(NavObstacleComponent* obstacle);
  // Link components whose stored state every attach of a mesh applies
  // again after it reset the mesh's links (whatever order the level's
  // objects finished loading in).
  void AddLinkComponent(NavLinkComponent* link);
  void RemoveLinkComponent(NavLinkComponent* link);

 private:
  class TimingProbe final : public nav::CrowdProfiler {
   public:
    void Begin(int) override {}
    void End(int) override {}
  };
  void DetachAllAgents();
  // Every agent leaves, every obstacle forgets its slot, the crowd is
  // emptied.
  void ClearCrowd();
  void ForgetObstacleSlots();

  std::vector<NavObstacleComponent*> obstacles_;
  std::vector<NavLinkComponent*> links_;

  nav::CrowdSimulation* crowd_ = nullptr;
  nav::CrowdDebugInfo* debugInfo_ = nullptr;
  NavMeshHeightProvider* heightProvider_ = nullptr;
  TimingProbe timingProbe_;
};

// The singleton or null.
NavigationMeshManager* GetNavigationMeshManager();
// Made by the level settings class's start-up hook and destroyed by its
// clean-up hook; each also fills or empties the frame-hook slot.
void CreateNavigationMeshManager();
void DestroyNavigationMeshManager();

}  // namespace orrery
