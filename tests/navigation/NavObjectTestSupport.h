// What the tests of the navigation objects share: the object model with
// the navigation classes and the message dispatch table, floors made by the
// content tool's builder, data assets over them, and a fake terrain height
// service that answers chosen planes.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "content/ContentToolStartup.h"
#include "content/NavigationTileBuilder.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "mesh/ServiceSlots.h"
#include "navigation/NavigationMeshDataAsset.h"
#include "navigation/NavigationMeshManager.h"
#include "navigation/components/NavAgentComponent.h"
#include "physics/PhysicsClassEntries.h"

namespace orrery::nav_test {

using content::NavBuildCellRect;
using content::NavBuildDescription;
using content::NavBuildOffMeshLink;
using content::NavBuildPolygon;
using content::NavBuildTile;
using content::NavPoint;

inline void EnsureNavObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  // The physics classes' own hooks (the simulation layer among them), as
  // the player installs them, for scenes with rigid bodies.
  InstallPhysicsClassEntries();
  EnsureContentObjectModel();
  if (!GetMessageHandlerTable().ClassHandlesBit(NavAgentComponent::kClassId, kTransformChangedMessage.id))
    BuildMessageDispatchTable();
}

inline std::vector<uint8_t> BuildSetImage(NavBuildDescription description, bool bigEndian = false) {
  for (size_t i = 0; i < description.tiles.size(); ++i)
    if (description.tiles[i].tileRef == 0)
      description.tiles[i].tileRef =
          content::MakeNavigationTileRef(description, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i));
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(content::BuildNavigationSetImage(description, bigEndian, image, error)) << error;
  return image;
}

// One tile of `columns` x `rows` unit cells at height 0 from the origin,
// build radius 0.5 and height 2.
inline NavBuildDescription FloorDescription(int columns = 8, int rows = 8, float tileSize = 16.0f) {
  NavBuildDescription d;
  d.tileWidth = tileSize;
  d.tileDepth = tileSize;
  d.maxTiles = 4;
  d.maxPolys = 1024;
  NavBuildTile tile;
  tile.buildValue0 = 2.0f;
  tile.buildValue1 = 0.5f;
  tile.climbTolerance = 0.4f;
  NavBuildCellRect rect;
  rect.columns = columns;
  rect.rows = rows;
  tile.cellRects.push_back(rect);
  d.tiles.push_back(tile);
  return d;
}

inline NavigationMeshDataAsset* MakeAsset(const NavBuildDescription& description, const char* name = "Floor") {
  auto* asset = ProduceObjectOfClass<NavigationMeshDataAsset>();
  asset->SetName(name);
  asset->SetMeshData(BuildSetImage(description));
  asset->RebuildRuntime();
  return asset;
}

// Answers every terrain with the height of its plane y = a + b x + c z,
// where the terrain's origin gives (a, b, c); a terrain whose origin x is
// NaN answers nothing.
class PlaneTerrainQuery final : public TerrainHeightQuery {
 public:
  bool SampleHeight(ObjectBase*, const TerrainPlacement& placement, const Vector3& point, float& height) override {
    ++calls;
    if (placement.origin.x != placement.origin.x) return false;
    height = placement.origin.x + placement.origin.y * point.x + placement.origin.z * point.z;
    return true;
  }
  int calls = 0;
};

// Installs a fake terrain service while it lives.
class TerrainQueryScope {
 public:
  explicit TerrainQueryScope(TerrainHeightQuery* query) : previous_(GetTerrainHeightQuery()) {
    SetTerrainHeightQuery(query);
  }
  ~TerrainQueryScope() { SetTerrainHeightQuery(previous_); }

 private:
  TerrainHeightQuery* previous_;
};

}  // namespace orrery::nav_test

#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "navigation/LevelNavigationMeshSettings.h"
#include "navigation/NavAreaTableManager.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"

namespace orrery::nav_test {

// A playing level: the data asset over `description`, the area table and
// the level settings in their manager slots, the crowd built, and entities
// with agents made on demand.
class NavLevel : public ::testing::Test {
 protected:
  virtual NavBuildDescription Description() const { return FloorDescription(); }

  void SetUp() override {
    EnsureNavObjectModel();
    SetRuntimePlaying(true);
    manager_ = GetNavigationMeshManager();
    ASSERT_NE(manager_, nullptr);
    asset_ = MakeAsset(Description());
    table_ = ProduceObjectOfClass<NavAreaTableManager>();
    table_->Reset();
    SetManagerByIndex(kManagerSlotNavAreas, table_);
    settings_ = ProduceObjectOfClass<LevelNavigationMeshSettings>();
    settings_->SetNavMeshData(asset_);
    SetManagerByIndex(kManagerSlotNavMeshSettings, settings_);
    settings_->AfterLoad(2);
    ASSERT_NE(manager_->GetCrowd(), nullptr);
  }
  void TearDown() override {
    for (size_t i = entities_.size(); i-- > 0;) DestroyObjectNow(entities_[i]);
    manager_->AttachNavMesh(nullptr, nullptr);
    SetManagerByIndex(kManagerSlotNavMeshSettings, nullptr);
    SetManagerByIndex(kManagerSlotNavAreas, nullptr);
    DestroyObjectAndFree(settings_);
    DestroyObjectAndFree(table_);
    DestroyObjectAndFree(asset_);
    SetRuntimePlaying(false);
  }

  static TransformComponent* TransformOf(ComponentBase* component) {
    return static_cast<TransformComponent*>(component->GetEntity()->FindComponentExactClass(kTransformClassId));
  }
  EntityObject* Entity(const char* name, const Vector3& position) {
    EntityObject* entity = CreateNamedEntity(name);
    entities_.push_back(entity);
    static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))->SetLocalPosition(position);
    return entity;
  }
  NavAgentComponent* Agent(const Vector3& position, EntityObject* entity = nullptr) {
    if (entity == nullptr) entity = Entity("walker", position);
    auto* agent = static_cast<NavAgentComponent*>(
        AddComponentOfClass(*entity, NavAgentComponent::kClassId, nullptr, nullptr));
    EXPECT_NE(agent, nullptr);
    return agent;
  }
  void Run(int frames, float dt = 0.05f) {
    for (int i = 0; i < frames; ++i) manager_->Step(dt);
  }
  const nav::CrowdAgent* CrowdAgentOf(const NavAgentComponent* agent) const {
    return manager_->GetCrowd()->GetAgent(agent->GetCrowdAgentIndex());
  }

  NavigationMeshManager* manager_ = nullptr;
  NavigationMeshDataAsset* asset_ = nullptr;
  NavAreaTableManager* table_ = nullptr;
  LevelNavigationMeshSettings* settings_ = nullptr;
  std::vector<ObjectBase*> entities_;
};

}  // namespace orrery::nav_test
