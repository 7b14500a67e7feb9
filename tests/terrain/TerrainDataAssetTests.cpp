// The terrain data asset as the object model sees it: its class and hooks,
// its users and the change message, destruction, the engine's grid made
// from its heightfield, and the height query object.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ObjectStoreHooks.h"
#include "mesh/ServiceSlots.h"
#include "physics/PhysicsWorld.h"
#include "physics/SurfaceMaterial.h"
#include "physics/sdk/SimEngine.h"
#include "physics/sdk/SimHeightfield.h"
#include "terrain/TerrainHeightQueryService.h"

namespace orrery::terrain_test::terrain_data_asset_tests {
namespace {

class TerrainDataAssetTest : public TerrainTest {};

// --- Class and hooks -----------------------------------------------------------

TEST_F(TerrainDataAssetTest, IsRegisteredUnderNamedAssetsWithAFactory) {
  // FindClassInfo returns null for an unregistered class, so the assertion stops the test before
  // info->factory is read.
  const ClassInfo* info = GetClassRegistry().FindClassInfo(TerrainDataAsset::kClassId);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(GetClassRegistry().GetParentClassId(TerrainDataAsset::kClassId), 130);
  EXPECT_NE(info->factory, nullptr);
  EXPECT_EQ(std::string(GetClassRegistry().GetClassNameById(TerrainDataAsset::kClassId).CStr()), "TerrainDataAsset");
  EXPECT_EQ(std::string(TerrainDataRefTypeName()), "Link(TerrainDataAsset)");
}

TEST_F(TerrainDataAssetTest, TheClassHooksInstallAndRemoveTheHeightQuery) {
  const ClassInitEntry entry = GetClassInitTable().GetEntry(TerrainDataAsset::kClassId);
  ASSERT_NE(entry.initHook, nullptr);
  ASSERT_NE(entry.cleanupHook, nullptr);
  // Start-up ran the hook already.
  EXPECT_NE(dynamic_cast<TerrainHeightQueryService*>(GetTerrainHeightQuery()), nullptr);
  // The hooks act on one global query object: cleanup leaves it null, and running the init hook
  // again puts a TerrainHeightQueryService back, so the global ends as it was found.
  entry.cleanupHook();
  EXPECT_EQ(GetTerrainHeightQuery(), nullptr);
  entry.initHook();
  EXPECT_NE(dynamic_cast<TerrainHeightQueryService*>(GetTerrainHeightQuery()), nullptr);
}

// --- Users ----------------------------------------------------------------------

TEST_F(TerrainDataAssetTest, UsersAreAnOrderedSetOfIds) {
  TerrainDataAsset* terrain = Terrain(33);
  EntityObject* a = Listener();
  EntityObject* b = Listener();
  // The order is b, a, b, so the second b has to be absorbed as a duplicate and the size stays at
  // two.
  terrain->AddUser(b);
  terrain->AddUser(a);
  terrain->AddUser(b);
  EXPECT_EQ(terrain->GetUsers().size(), 2u);
  EXPECT_TRUE(terrain->HasUser(a));
  EntityObject* absent = Listener();
  // Removing an entity that was never added leaves the set as it was.
  terrain->RemoveUser(absent);
  EXPECT_EQ(terrain->GetUsers().size(), 2u);
  // A null user is accepted and stored under id 0, and HasUser and RemoveUser treat null the same
  // way.
  terrain->AddUser(nullptr);
  EXPECT_EQ(terrain->GetUsers().count(0), 1u);
  EXPECT_TRUE(terrain->HasUser(nullptr));
  terrain->RemoveUser(nullptr);
  terrain->RemoveUser(a);
  EXPECT_FALSE(terrain->HasUser(a));
  EXPECT_TRUE(terrain->HasUser(b));
}

TEST_F(TerrainDataAssetTest, NotifyWalksTheUsersInAscendingIdOrderAndKeepsUnresolvedIds) {
  TerrainDataAsset* terrain = Terrain(33);
  EntityObject* first = Listener();
  EntityObject* second = Listener();
  // Creation order is not relied on to give rising ids, so the two are sorted by value here.
  const InstanceId low = std::min(first->GetInstanceId(), second->GetInstanceId());
  const InstanceId high = std::max(first->GetInstanceId(), second->GetInstanceId());
  // An entity destroyed after it became a user: skipped, and kept.
  EntityObject* destroyed = MakeListeningEntity();
  const InstanceId gone = destroyed->GetInstanceId();
  terrain->AddUser(destroyed);
  DestroyEntity(destroyed);
  // The higher id is added first. A walk in insertion order would reach high before low and fail
  // the checks below.
  terrain->AddUser(high == first->GetInstanceId() ? first : second);
  terrain->AddUser(low == first->GetInstanceId() ? first : second);
  terrain->NotifyUsers(kTerrainChangedInstances);
  terrain->NotifyUsers(kTerrainChangedDetail);
  // Two live users times two notifications gives four records. Entries 0 and 1 belong to the first
  // call, 2 and 3 to the second, and the destroyed entity adds none.
  ASSERT_EQ(HeardChanges().size(), 4u);
  EXPECT_EQ(HeardChanges()[0].entity, low);
  EXPECT_EQ(HeardChanges()[1].entity, high);
  EXPECT_EQ(HeardChanges()[0].flags, kTerrainChangedInstances);
  EXPECT_EQ(HeardChanges()[2].entity, low);
  EXPECT_EQ(HeardChanges()[3].flags, kTerrainChangedDetail);
  EXPECT_EQ(terrain->GetUsers().count(gone), 1u);
  EXPECT_EQ(terrain->GetUsers().size(), 3u);
}

// A stored entity the object store "loads" on request: made with its id
// and a listener, as its file would give it.
constexpr InstanceId kStoredUserId = 424242;
// LoadForTest is installed as a plain function address and can carry no state of its own, so the
// request log and the loaded entity live in function statics. They outlast a test and have to be
// reset before use.
std::vector<InstanceId>& LoadRequests() {
  static std::vector<InstanceId> requests;
  return requests;
}
EntityObject*& LoadedUser() {
  static EntityObject* user = nullptr;
  return user;
}
// Logs every id asked for, including those it refuses. It makes the entity only for kStoredUserId
// and only while LoadedUser() is null, so a second request cannot create another object with the
// same id.
ObjectBase* LoadForTest(InstanceId id) {
  LoadRequests().push_back(id);
  if (id != kStoredUserId || LoadedUser() != nullptr) return nullptr;
  auto* entity = ProduceObjectOfClass<EntityObject>(kStoredUserId);
  entity->AddComponentEntry(ProduceObjectOfClass<TerrainChangeListener>());
  LoadedUser() = entity;
  return entity;
}

TEST_F(TerrainDataAssetTest, AUserNotInMemoryIsLoadedFromItsFileFirst) {
  TerrainDataAsset* terrain = Terrain(33);
  // The id of a user entity that was unloaded: the set keeps ids only.
  EntityObject* standIn = MakeListeningEntity();
  terrain->AddUser(standIn);
  const InstanceId standInId = standIn->GetInstanceId();
  DestroyEntity(standIn);
  const ObjectStoreHooks* saved = GetObjectStoreHooks();
  // Starts from a copy of the installed hooks, so only loading is replaced and the other entries
  // keep their behaviour.
  ObjectStoreHooks hooks = saved != nullptr ? *saved : ObjectStoreHooks{};
  hooks.loadObject = &LoadForTest;
  SetObjectStoreHooks(&hooks);
  LoadRequests().clear();
  LoadedUser() = nullptr;
  // The stored user's id goes into the set as its entity's would.
  EntityObject* placeholder = ProduceObjectOfClass<EntityObject>(kStoredUserId);
  terrain->AddUser(placeholder);
  // Destroyed before the notification, so that the id stays in the set but no longer resolves, and
  // the loader can make a new object with that id.
  DestroyObjectAndFree(placeholder);
  terrain->NotifyUsers(kTerrainChangedInstances);
  // Restored ahead of the first ASSERT, which returns from the test on failure and would otherwise
  // leave the hooks pointing at a local variable.
  SetObjectStoreHooks(saved);
  // Asked for both ids it could not find; the stored one came back and
  // heard the change.
  EXPECT_EQ(LoadRequests().size(), standInId > 0 ? 2u : 1u);
  ASSERT_NE(LoadedUser(), nullptr);
  ASSERT_EQ(HeardChanges().size(), 1u);
  EXPECT_EQ(HeardChanges()[0].entity, kStoredUserId);
  EXPECT_EQ(HeardChanges()[0].flags, kTerrainChangedInstances);
  EXPECT_EQ(terrain->GetUsers().size(), 2u);
  // LoadForTest hands the entity to no owner list, so the test destroys it and clears the static
  // pointer that would otherwise dangle.
  DestroyEntity(LoadedUser());
  LoadedUser() = nullptr;
}

TEST_F(TerrainDataAssetTest, NotifyWithNoUsersSendsNothing) {
  TerrainDataAsset* terrain = Terrain(33);
  // This listener exists but is not added to the terrain. Silence shows that the message goes to
  // the set of users and not to every listening entity.
  Listener();
  terrain->NotifyUsers(kTerrainChangedHeights);
  EXPECT_TRUE(HeardChanges().empty());
}

TEST_F(TerrainDataAssetTest, EachChangeIsHeardOncePerSender) {
  TerrainDataAsset* one = Terrain(33);
  TerrainDataAsset* two = Terrain(33);
  EntityObject* user = Listener();
  one->AddUser(user);
  two->AddUser(user);
  const int32_t flags[] = {kTerrainChangedHeights, kTerrainChangedInstances, kTerrainChangedHeightsDelayed,
                           kTerrainChangedPrototypes, kTerrainChangedDetail};
  for (int32_t f : flags) {
    one->NotifyUsers(f);
    two->NotifyUsers(f);
  }
  ASSERT_EQ(HeardChanges().size(), 10u);
  // Both terrains send each flag before the next one starts, so records come in pairs: i = 6 and i
  // = 7 both map to flags[3], kTerrainChangedPrototypes.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(HeardChanges()[i].flags, flags[i / 2]);
}

TEST_F(TerrainDataAssetTest, DestructionTellsTheUsersWhileTheHeightfieldIsStillThere) {
  TerrainDataAsset* terrain = MakeTerrain(65);
  EntityObject* user = Listener();
  terrain->AddUser(user);
  WatchedTerrain() = terrain;
  DestroyObjectAndFree(terrain);
  // The terrain has been freed by now, so the watched pointer is cleared before anything can read
  // through it.
  WatchedTerrain() = nullptr;
  ASSERT_EQ(HeardChanges().size(), 1u);
  EXPECT_EQ(HeardChanges()[0].flags, kTerrainChangedDestroyed);
  // The width matches the 65 given to MakeTerrain, so the heightfield could still be read while
  // the users were being told.
  EXPECT_EQ(HeardChanges()[0].widthSeen, 65);
}

TEST_F(TerrainDataAssetTest, AfterLoadTellsTheUsersThatThePrototypesChanged) {
  TerrainDataAsset* terrain = Terrain(33);
  EntityObject* user = Listener();
  terrain->AddUser(user);
  terrain->AfterLoad(0);
  ASSERT_EQ(HeardChanges().size(), 1u);
  EXPECT_EQ(HeardChanges()[0].flags, kTerrainChangedPrototypes);
}

// --- The engine's grid ------------------------------------------------------------

class RecordingHeightfieldUser : public HeightfieldUser {
 public:
  // Keeps the arguments in call order, so one vector comparison checks both the number of rebuilds
  // and what each was given.
  void RebuildFromHeightfield(int32_t argument) override { rebuilds.push_back(argument); }
  void DropHeightfieldShapes() override { ++drops; }
  std::vector<int32_t> rebuilds;
  int drops = 0;
};

TEST_F(TerrainDataAssetTest, SampleWordsCarryTheHeightAndTheMaterialIndexTwice) {
  ASSERT_NE(GetPhysicsSdk(), nullptr);
  auto* material = ProduceObjectOfClass<SurfaceMaterial>();
  owned_.push_back(material);
  material->sdkMaterialIndex = 200;
  auto* wrongClass = ProduceObjectOfClass<TerrainDataAsset>();
  owned_.push_back(wrongClass);
  Heightfield& field = Terrain(33)->GetHeightfield();
  // Heights are stored in steps of 1/32766, so this value becomes the integer 1000, or 0x3E8, in
  // the low 16 bits of the word.
  const float value = 1000.0f / 32766.0f;
  field.SetHeights(0, 0, 1, 1, &value, false);
  struct Case {
    InstanceId material;
    uint32_t word;
  };
  // Index 200 is 0xC8, and its low seven bits are 0x48. The top byte holds 0x48, and the next one
  // holds 0x48 with its high bit, 0x800000 in the word, set, which gives 0xC8. Id 0, an id that
  // finds no object and an id of another class all fall back to index 0, leaving just that bit and
  // the height.
  const Case cases[] = {{material->GetInstanceId(), 0x48C803E8u},
                        {0, 0x008003E8u},
                        {-777777, 0x008003E8u},
                        {wrongClass->GetInstanceId(), 0x008003E8u}};
  for (const Case& c : cases) {
    field.SetPhysicsMaterial(c.material);
    EXPECT_EQ(field.PhysicsWord(0, field.PhysicsMaterialIndex()), c.word) << c.material;
  }
}

TEST_F(TerrainDataAssetTest, TheEngineGridIsMadeOnceReloadedAndReleasedWithTheTerrain) {
  SimEngine* engine = GetPhysicsSdk();
  ASSERT_NE(engine, nullptr);
  // Counts are compared with this starting value, since the engine may already hold grids from
  // elsewhere.
  const uint32_t before = engine->GetHeightfieldCount();
  auto* material = ProduceObjectOfClass<SurfaceMaterial>();
  owned_.push_back(material);
  material->sdkMaterialIndex = 5;
  TerrainDataAsset* terrain = MakeTerrain(33);
  Heightfield& field = terrain->GetHeightfield();
  field.SetPhysicsMaterial(material->GetInstanceId());
  field.EnsurePhysicsHeightfield();
  SimHeightfield* grid = field.GetPhysicsHeightfield();
  ASSERT_NE(grid, nullptr);
  // A second call has to keep the existing grid: the pointer stays the same and the engine's count
  // rises by one only.
  field.EnsurePhysicsHeightfield();
  EXPECT_EQ(field.GetPhysicsHeightfield(), grid);
  EXPECT_EQ(engine->GetHeightfieldCount(), before + 1);
  const SimHeightfieldDesc& desc = grid->GetDesc();
  EXPECT_EQ(desc.rows, 33u);
  EXPECT_EQ(desc.columns, 33u);
  EXPECT_EQ(desc.sampleFormat, 1u);
  EXPECT_EQ(desc.sampleStride, 4u);
  EXPECT_EQ(desc.verticalExtent, 0.0f);
  EXPECT_EQ(desc.thickness, 0.0f);
  EXPECT_EQ(desc.convexEdgeThreshold, kHeightfieldConvexEdgeThreshold);
  EXPECT_EQ(desc.flags, 0u);

  RecordingHeightfieldUser user;
  field.LinkUser(user);
  // Linking the same user twice counts once; otherwise each later change would be recorded twice.
  field.LinkUser(user);
  EXPECT_EQ(field.GetUserCount(), 1u);

  // A region edit changes exactly its words, x-major.
  std::vector<float> values(3 * 2);
  for (int i = 0; i < 6; ++i) values[i] = static_cast<float>(100 + i) / 32766.0f;
  // A copy, not a reference, because the edit below changes the words inside the same grid.
  const std::vector<uint32_t> old = grid->GetSampleWords();
  field.SetHeights(4, 7, 3, 2, values.data(), false);
  EXPECT_EQ(user.rebuilds, (std::vector<int32_t>{0}));
  for (uint32_t x = 0; x < 33; ++x) {
    for (uint32_t y = 0; y < 33; ++y) {
      const bool inside = x >= 4 && x < 7 && y >= 7 && y < 9;
      // The input runs along x first, three values to a row, while the grid's words are indexed x
      // * 33 + y. For x = 5, y = 8 the height is 100 + 3 + 1 = 104, and with material index 5 the
      // word is 0x05850068.
      const uint32_t expected =
          inside ? (100u + (y - 7) * 3 + (x - 4)) | (5u << 16) | 0x800000u | (5u << 24) : old[x * 33 + y];
      ASSERT_EQ(grid->GetSampleWord(x, y), expected) << x << "," << y;
    }
  }
  // Resolution and size changes reload the same engine grid.
  field.SetResolution(65);
  EXPECT_EQ(field.GetPhysicsHeightfield(), grid);
  EXPECT_EQ(grid->GetRows(), 65u);
  field.SetSize(Vector3(10.0f, 10.0f, 10.0f));
  EXPECT_EQ(field.GetPhysicsHeightfield(), grid);
  // The height edit, the new resolution and the new size each caused exactly one rebuild.
  EXPECT_EQ(user.rebuilds, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(engine->GetHeightfieldCount(), before + 1);

  // Destroying the terrain makes the linked user drop its shapes once, unlinks it and gives the
  // grid back to the engine.
  DestroyObjectAndFree(terrain);
  EXPECT_EQ(user.drops, 1);
  EXPECT_EQ(user.GetLinkedHeightfield(), nullptr);
  EXPECT_EQ(engine->GetHeightfieldCount(), before);
}

// --- Height query --------------------------------------------------------------------

TEST_F(TerrainDataAssetTest, TheHeightQueryAnswersOverTheTerrainAndItsBorder) {
  TerrainHeightQuery* query = GetTerrainHeightQuery();
  ASSERT_NE(query, nullptr);
  TerrainDataAsset* terrain = Terrain(33);
  Heightfield& field = terrain->GetHeightfield();
  field.SetSize(Vector3(64.0f, 20.0f, 32.0f));
  std::vector<float> ramp(33 * 33);
  // The slope along x is three times that along y, so swapped axes would give wrong heights. The
  // highest sample, 300 * 32 + 100 * 32 = 12800, stays well below 32766.
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 33; ++x) ramp[y * 33 + x] = static_cast<float>(300 * x + 100 * y) / 32766.0f;
  field.SetHeights(0, 0, 33, 33, ramp.data(), false);
  TerrainPlacement placement{Vector3(10.0f, 5.0f, -4.0f), terrain->GetInstanceId()};
  struct Point {
    float x, z, u, v;
  };
  // With the origin at (10, -4) and a size of 64 by 32, the terrain covers x from 10 to 74 and z
  // from -4 to 28, both ends included. The point (30.5, 1.25) gives u = 20.5 / 64 and v = 5.25 /
  // 32.
  const Point inside[] = {{10.0f, -4.0f, 0.0f, 0.0f}, {74.0f, 28.0f, 1.0f, 1.0f}, {42.0f, 12.0f, 0.5f, 0.5f},
                          {30.5f, 1.25f, 20.5f / 64.0f, 5.25f / 32.0f}};
  for (const Point& p : inside) {
    float height = -1.0f;
    // The query point's own height of 99 plays no part; the result is the interpolated height plus
    // the placement's y of 5.
    ASSERT_TRUE(query->SampleHeight(terrain, placement, Vector3(p.x, 99.0f, p.z), height)) << p.x << "," << p.z;
    EXPECT_NEAR(height, field.GetInterpolatedHeight(p.u, p.v) + 5.0f, 1e-4f);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each point leaves the terrain on one side only. NaN compares false with everything, so a check
  // that only rejects values below the minimum or above the maximum would let it through.
  const Vector3 outside[] = {Vector3(9.99f, 0.0f, 0.0f), Vector3(74.01f, 0.0f, 0.0f), Vector3(20.0f, 0.0f, -4.01f),
                             Vector3(20.0f, 0.0f, 28.5f), Vector3(nan, 0.0f, 0.0f), Vector3(20.0f, 0.0f, nan)};
  for (const Vector3& p : outside) {
    float height = -1.0f;
    EXPECT_FALSE(query->SampleHeight(terrain, placement, p, height));
    // A refused query leaves the caller's output untouched.
    EXPECT_EQ(height, -1.0f);
  }
  float height = -1.0f;
  // The point lies inside the terrain and the placement still names a valid one, so the refusal
  // comes from the object argument alone, whether null or of another class.
  EXPECT_FALSE(query->SampleHeight(nullptr, placement, Vector3(20.0f, 0.0f, 0.0f), height));
  EntityObject* notTerrain = Listener();
  EXPECT_FALSE(query->SampleHeight(notTerrain, placement, Vector3(20.0f, 0.0f, 0.0f), height));
  EXPECT_EQ(height, -1.0f);
}

}  // namespace
}  // namespace orrery::terrain_test::terrain_data_asset_tests
