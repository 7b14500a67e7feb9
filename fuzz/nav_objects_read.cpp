// Feeds arbitrary bytes to the readers of the six stored navigation
// classes. The first byte picks the archive kind (0 the native binary
// reader, 1 the byte-swapped reader, 2 and 3 the named reader with the
// class's own layout), the second the class: 0 the navigation data asset,
// 1 the level settings, 2 the area table, 3 the agent component, 4 the
// off-mesh link component, 5 the obstacle component. The rest is the
// object's stored bytes.
//
// A standing level runs beside: a small floor's data asset, the area table
// and the level settings in their manager slots, the crowd attached and an
// entity that carries the agent. Each input's object then takes part as
// the loader would let it: an asset runs its after-load steps and has its
// mesh attached, the settings attach what they name, the table's costs are
// pushed to the agents, an agent joins, is sent somewhere and walks a few
// frames, a link component applies itself to the standing link, is switched
// and sees the mesh attached again, and an obstacle joins beside a walking
// agent. The standing level is attached again before each input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "StoredBytesFuzzReading.h"
#include "content/NavigationTileBuilder.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "core/transform/TransformComponent.h"
#include "navigation/LevelNavigationMeshSettings.h"
#include "navigation/NavAreaTableManager.h"
#include "navigation/NavigationMeshDataAsset.h"
#include "navigation/NavigationMeshManager.h"
#include "navigation/components/NavAgentComponent.h"
#include "navigation/components/NavLinkComponent.h"
#include "navigation/components/NavObstacleComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"

using namespace orrery;

namespace {

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;
// The agent is read without its owner link: it stays on the standing entity.
constexpr uint32_t kAgentFlags = kFlags | kArchiveSkipHierarchy;
constexpr size_t kMaxInput = 1u << 20;

struct Standing {
  FieldLayoutNode* layouts[6] = {};
  NavigationMeshDataAsset* asset = nullptr;
  NavAreaTableManager* table = nullptr;
  LevelNavigationMeshSettings* settings = nullptr;
  EntityObject* entity = nullptr;
};

Standing& Level() {
  static Standing level;
  return level;
}

void Start() {
  Standing& level = Level();
  level.layouts[0] = fuzz::StartStoredClassTarget<NavigationMeshDataAsset>(kFlags);
  level.layouts[1] = fuzz::BuildStoredLayout<LevelNavigationMeshSettings>(kFlags);
  level.layouts[2] = fuzz::BuildStoredLayout<NavAreaTableManager>(kFlags);
  level.layouts[3] = fuzz::BuildStoredLayout<NavAgentComponent>(kAgentFlags);
  level.layouts[4] = fuzz::BuildStoredLayout<NavLinkComponent>(kAgentFlags);
  level.layouts[5] = fuzz::BuildStoredLayout<NavObstacleComponent>(kAgentFlags);
  SetRuntimePlaying(true);
  content::NavBuildDescription d;
  d.tileWidth = 8.0f;
  d.tileDepth = 8.0f;
  d.maxTiles = 4;
  d.maxPolys = 256;
  content::NavBuildTile tile;
  tile.buildValue0 = 2.0f;
  tile.buildValue1 = 0.5f;
  tile.tileRef = content::MakeNavigationTileRef(d, 1, 0);
  content::NavBuildCellRect rect;
  rect.columns = 6;
  rect.rows = 6;
  rect.holes = {{2, 2}};
  tile.cellRects.push_back(rect);
  content::NavBuildOffMeshLink link;
  link.start = {0.5f, 0.0f, 0.5f};
  link.end = {4.5f, 0.0f, 4.5f};
  tile.offMeshLinks.push_back(link);
  d.tiles.push_back(tile);
  std::vector<uint8_t> image;
  std::string error;
  content::BuildNavigationSetImage(d, false, image, error);
  level.asset = ProduceObjectOfClass<NavigationMeshDataAsset>();
  level.asset->SetMeshData(image);
  level.asset->RebuildRuntime();
  level.table = ProduceObjectOfClass<NavAreaTableManager>();
  level.table->Reset();
  SetManagerByIndex(kManagerSlotNavAreas, level.table);
  level.settings = ProduceObjectOfClass<LevelNavigationMeshSettings>();
  level.settings->SetNavMeshData(level.asset);
  SetManagerByIndex(kManagerSlotNavMeshSettings, level.settings);
  level.entity = CreateNamedEntity("walker");
  static_cast<TransformComponent*>(level.entity->FindComponentExactClass(kTransformClassId))
      ->SetLocalPosition(Vector3(1.5f, 0.0f, 1.5f));
}

void Walk(int frames) {
  NavigationMeshManager* manager = GetNavigationMeshManager();
  for (int i = 0; i < frames && manager != nullptr; ++i) manager->Step(0.05f);
}

// An agent on the standing entity: joins, is sent across, walks, queries.
void ExerciseAgent(NavAgentComponent& agent) {
  agent.SetDestination(Vector3(4.5f, 0.0f, 4.5f));
  Walk(3);
  NavHit hit;
  agent.SamplePathPosition(0xFFFFFFFFu, 2.0f, hit);
  agent.Raycast(Vector3(0.5f, 0.0f, 4.5f), hit);
  agent.FindClosestEdge(hit);
  NavPath path;
  agent.CalculatePath(Vector3(5.5f, 0.0f, 0.5f), path);
  agent.SetPath(path);
  agent.CopyPathTo(path);
  OffMeshLinkData data;
  agent.GetNextOffMeshLinkData(data);
  agent.GetRemainingDistance();
  agent.Move(Vector3(0.25f, 0.0f, 0.0f));
  Walk(2);
}

NavAgentComponent* StandingAgent() {
  return static_cast<NavAgentComponent*>(
      AddComponentOfClass(*Level().entity, NavAgentComponent::kClassId, nullptr, nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (Start(), true);
  (void)started;
  if (size < 2 || size > kMaxInput) return 0;
  Standing& level = Level();
  NavigationMeshManager* manager = GetNavigationMeshManager();
  if (manager == nullptr) return 0;
  manager->AttachNavMesh(level.asset->GetNavigationMesh(), &level.asset->GetHeightSources());
  const int which = data[1] % 6;
  switch (which) {
    case 0:
      fuzz::ReadExerciseAndWrite<NavigationMeshDataAsset>(
          data, size, kMaxInput, *level.layouts[0], 1, kFlags, [&](NavigationMeshDataAsset& asset) {
            asset.AfterLoad(2);
            std::vector<Vector3> vertices;
            std::vector<int32_t> indices;
            asset.BuildTriangulation(vertices, indices);
            manager->AttachNavMesh(asset.GetNavigationMesh(), &asset.GetHeightSources());
            NavAgentComponent* agent = StandingAgent();
            if (agent != nullptr) {
              ExerciseAgent(*agent);
              DestroyObjectNow(agent);
            }
            NavPath path;
            asset.CalculatePath(Vector3(0.5f, 0.0f, 0.5f), Vector3(4.5f, 0.0f, 4.5f), nav::NavQueryFilter(), path);
            Vector3 corners[8];
            asset.GetPathCorners(path, corners, 8);
          });
      break;
    case 1:
      fuzz::ReadExerciseAndWrite<LevelNavigationMeshSettings>(
          data, size, kMaxInput, *level.layouts[1], 1, kFlags, [&](LevelNavigationMeshSettings& settings) {
            settings.AfterLoad(2);
            settings.SetLinkActivated(1, false);
            NavAgentComponent* agent = StandingAgent();
            if (agent != nullptr) {
              ExerciseAgent(*agent);
              DestroyObjectNow(agent);
            }
          });
      break;
    case 2: {
      NavAgentComponent* agent = StandingAgent();
      fuzz::ReadExerciseAndWrite<NavAreaTableManager>(
          data, size, kMaxInput, *level.layouts[2], 1, kFlags, [&](NavAreaTableManager& table) {
            table.AfterLoad(2);
            SetManagerByIndex(kManagerSlotNavAreas, &table);
            if (agent != nullptr) agent->SetDestination(Vector3(4.5f, 0.0f, 4.5f));
            table.SetAreaCost(0, table.GetAreaCost(0) + 1.0f);
            table.GetAreaFromName("");
            Walk(3);
            SetManagerByIndex(kManagerSlotNavAreas, level.table);
          });
      if (agent != nullptr) DestroyObjectNow(agent);
      break;
    }
    case 4: {
      // A link component of its own (not on the entity): read, applied to
      // the standing link, switched, the mesh attached again.
      fuzz::ReadExerciseAndWrite<NavLinkComponent>(
          data, size, kMaxInput, *level.layouts[4], 1, kAgentFlags, [&](NavLinkComponent& link) {
            link.AfterLoad(2);
            link.SetActivated(!link.GetActivated());
            link.SetCostOverride(link.GetCostOverride() + 1.0f);
            link.IsOccupied();
            NavLinkComponent::FromInstanceId(link.GetInstanceId());
            manager->AttachNavMesh(level.asset->GetNavigationMesh(), &level.asset->GetHeightSources());
            NavAgentComponent* agent = StandingAgent();
            if (agent != nullptr) {
              ExerciseAgent(*agent);
              agent->ActivateCurrentOffMeshLink(false);
              DestroyObjectNow(agent);
            }
          });
      break;
    }
    case 5: {
      auto* obstacle = static_cast<NavObstacleComponent*>(
          AddComponentOfClass(*level.entity, NavObstacleComponent::kClassId, nullptr, nullptr));
      if (obstacle == nullptr) break;
      obstacle->SetEnabled(false);
      fuzz::ReadStoredBytesEveryWay(*obstacle, data, size, kMaxInput, *level.layouts[5], 1, kAgentFlags);
      obstacle->AfterLoad(2);
      obstacle->SetEnabled(true);
      obstacle->SetVelocity(Vector3(0.5f, 0.0f, 0.5f));
      NavAgentComponent* agent = StandingAgent();
      if (agent != nullptr) {
        ExerciseAgent(*agent);
        DestroyObjectNow(agent);
      }
      // The crowd cleared and built again: the obstacle joins again.
      manager->AttachNavMesh(nullptr, nullptr);
      manager->AttachNavMesh(level.asset->GetNavigationMesh(), &level.asset->GetHeightSources());
      ArchiveByteArray written(kLabelTempScratch);
      WriteObjectToMemory(*obstacle, written, kAgentFlags);
      DestroyObjectNow(obstacle);
      break;
    }
    default: {
      NavAgentComponent* agent = StandingAgent();
      if (agent == nullptr) break;
      agent->SetEnabled(false);
      fuzz::ReadStoredBytesEveryWay(*agent, data, size, kMaxInput, *level.layouts[3], 1, kAgentFlags);
      agent->AfterLoad(2);
      ExerciseAgent(*agent);
      ArchiveByteArray written(kLabelTempScratch);
      WriteObjectToMemory(*agent, written, kAgentFlags);
      DestroyObjectNow(agent);
      break;
    }
  }
  return 0;
}
