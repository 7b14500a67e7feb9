// A level holding a terrain, built by the content tool and read object by
// object as a level load does: the terrain is awakened after the level's
// entities and components, renders its base map, and the height query
// answers for it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "content/ContentBuilder.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/objects/LoadedObjectQueue.h"
#include "mesh/ServiceSlots.h"
#include "objectstore/LoadedObjectAwakening.h"

namespace orrery::terrain_test::terrain_level_tests {
namespace {

// Spreads the file's local ids over even instance ids well above 0: local id 1 becomes 600002 and
// local id 3 becomes 600006.
InstanceId LevelId(int32_t localId) { return 300000 * 2 + localId * 2; }
// Must agree with the ids given to ReadObject, or the references between entity, component and
// terrain would find nothing. File index 0 is the level itself, and any other index gives the null
// id.
InstanceId ResolveLevel(int32_t fileIndex, int32_t localId) { return fileIndex == 0 ? LevelId(localId) : 0; }

// The level is built into bytes, opened from memory and read object by object into a queue. The
// queue is then registered and woken, and only after that is the terrain asked for a height.
TEST(TerrainLevel, LoadsAfterTheEntitiesAndAnswersTheHeightQuery) {
  EnsureTerrainObjectModel();
  // Objects wake group by group in rising order, so group 4 puts terrains after entities and
  // components and before script behaviours, which can then rely on a terrain that is ready.
  EXPECT_EQ(LoadedObjectQueue::GroupOf(TerrainDataAsset::kClassId), 4);
  EXPECT_LT(LoadedObjectQueue::GroupOf(TerrainChangeListener::kClassId), 4);
  EXPECT_LT(LoadedObjectQueue::GroupOf(EntityObject::kClassId), 4);
  EXPECT_GT(LoadedObjectQueue::GroupOf(LoadedObjectQueue::kScriptBehaviourClassId), 4);
  const nlohmann::json level = {
      {"objects",
       {{{"localId", 1}, {"class", "EntityObject"},
         {"fields", {{"name", "Ground"}, {"activeSelf", 1},
                     {"components", {{{"classId", 179}, {"component", {{"localId", 2}}}}}}}}},
        {{"localId", 2}, {"class", "TerrainChangeListener"}, {"fields", {{"owner", {{"localId", 1}}}}}},
        {{"localId", 3}, {"class", "TerrainDataAsset"}, {"fields", {{"name", "Valley"},
                                                                    {"layers", {{"baseMapSize", 32}}}}},
         {"generated", {{"kind", "terrain"}, {"resolution", 33}, {"size", {64, 20, 64}},
                        {"heights", {{"noise", {{"seed", 2}, {"octaves", 2}, {"frequency", 2},
                                                {"amplitude", 0.5}, {"base", 0.5}}}}}}}}}}};
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytes(level, ContentBuildOverrides{}, bytes, error)) << error.CStr();
  ResolveFileReferenceFunction savedResolve;
  GetFileReferenceFunction savedGet;
  GetFileReferenceHooks(savedResolve, savedGet);
  // References are resolved while objects are read, so the hook has to be in place before the
  // first ReadObject.
  SetFileReferenceHooks(&ResolveLevel, nullptr);
  ObjectStoreFile file;
  ASSERT_TRUE(file.OpenFromMemory("level", ObjectStoreMemoryBlocks(bytes), static_cast<uint32_t>(bytes.size()), 0, 0));
  LoadedObjectQueue queue;
  std::vector<ObjectBase*> objects;
  for (int32_t localId = 1; localId <= 3; ++localId) {
    ObjectBase* object = nullptr;
    const FieldLayoutNode* layout = nullptr;
    bool converted = false;
    ASSERT_TRUE(file.ReadObject(localId, LevelId(localId), true, false, layout, converted, object)) << localId;
    objects.push_back(object);
    queue.Add(object);
  }
  auto* terrain = static_cast<TerrainDataAsset*>(objects[2]);
  ASSERT_EQ(terrain->GetClassId(), TerrainDataAsset::kClassId);
  // Registering comes first because it sorts the objects into the groups that waking then walks
  // through. The sizes checked below are those groups.
  RegisterQueuedObjects(queue);
  // The terrain's group comes after the entities' and components'.
  EXPECT_EQ(queue.Group(4).Size(), 1u);
  EXPECT_EQ(queue.Group(3).Size(), 2u);
  AwakeQueuedObjects(queue);
  queue.Release();
  // The hooks are global, so the saved pair goes back before anything else in the process can use
  // them.
  SetFileReferenceHooks(savedResolve, savedGet);
  // Loaded from a file, its base map was rendered while it woke.
  ASSERT_NE(terrain->GetLayerSet().GetBaseMapTexture(), nullptr);
  TerrainHeightQuery* query = GetTerrainHeightQuery();
  ASSERT_NE(query, nullptr);
  float height = 0.0f;
  // The terrain stands at (100, -2, 50) and is 64 units wide and deep. The point (132, 66) is 32
  // and 16 units in, the fractions 0.5 and 0.25, and the placement's -2 is added to the
  // interpolated height.
  const TerrainPlacement placement{Vector3(100.0f, -2.0f, 50.0f), terrain->GetInstanceId()};
  ASSERT_TRUE(query->SampleHeight(terrain, placement, Vector3(132.0f, 0.0f, 66.0f), height));
  EXPECT_FLOAT_EQ(height, terrain->GetHeightfield().GetInterpolatedHeight(0.5f, 0.25f) - 2.0f);
  EXPECT_GT(height, -2.0f);
  // Components are taken off their entity first, because the loop after this one frees each object
  // on its own, the component included.
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
    if (auto* entity = dynamic_cast<EntityObject*>(*it)) {
      while (entity->GetComponentCount() > 0) entity->RemoveComponentAt(0);
    }
  }
  for (ObjectBase* object : objects) DestroyObjectAndFree(object);
}

}  // namespace
}  // namespace orrery::terrain_test::terrain_level_tests
