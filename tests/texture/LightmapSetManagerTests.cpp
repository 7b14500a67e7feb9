// The level's lightmap sets (class 157) as a level file stores them and as
// the render loop and the level loader read them: the stored form in both
// byte orders, the cache of device texture ids (textures loaded on demand),
// references of the wrong class, bad counts and modes, the limit of sets
// when another level's sets are added, and the readers the render loop and
// the light probes use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/ContentBuilder.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ReportCapture.h"
#include "objectstore/ObjectStoreWorldSupport.h"
#include "objectstore/ObjectWorldHooks.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "render/lighting/LevelLightmaps.h"
#include "render/lighting/ProbeSet.h"
#include "texture/LightmapSetManager.h"
#include "TextureTestSupport.h"
#include "../render/StoredRenderLayouts.h"

namespace orrery::texture_test::lightmap_set_manager_tests {
namespace {

using nlohmann::json;
using orrery::testing::ReportCapture;
using store_test::ScratchDataFolder;

// One small picture whose numbers have to agree: 2 x 1 pixels over 8 bytes is 4 bytes a pixel, and
// the pixel data is 16 hex digits for those same 8 bytes. Change them together.
json Picture(int64_t localId, const char* name) {
  return json{{"localId", localId},
              {"class", "ImageTexture"},
              {"fields",
               {{"name", name}, {"width", 2}, {"height", 1}, {"imageByteSize", 8}, {"pixelFormat", 4},
                {"imageCount", 1}, {"dimension", 2}, {"pixelData", "ff0000ff00ff00ff"}}}};
}

// Id 0 becomes a JSON null, the empty reference; any other id names an object of the same
// description by its localId.
json Ref(int64_t localId) { return localId == 0 ? json(nullptr) : json{{"localId", localId}}; }

// A level's sets: three of them (the last without a second texture), the
// level's probes, directional lightmaps and the forward option.
json LevelDescription(json sets, int32_t mode = 2, int64_t probes = 40) {
  // The manager has to stay the first object and keep localId 1: Build patches objects[0], and
  // LoadSets asks for object 1. The material 30 is there for the references of a wrong class.
  json objects = json::array();
  objects.push_back(json{{"localId", 1},
                         {"class", "LightmapSetManager"},
                         {"fields",
                          {{"lightProbes", Ref(probes)},
                           {"lightmaps", sets},
                           {"lightmapsMode", mode},
                           {"storedSetting", 7},
                           {"forwardPathOption", 1}}}});
  objects.push_back(Picture(10, "Far"));
  objects.push_back(Picture(11, "Far near"));
  objects.push_back(Picture(12, "Hall"));
  objects.push_back(json{{"localId", 30}, {"class", "MaterialAsset"}, {"fields", {{"name", "Not a picture"}}}});
  objects.push_back(json{{"localId", 40}, {"class", "ProbeSet"}, {"fields", {{"name", "Hall probes"}}}});
  return json{{"objects", objects}};
}

// The third reference of a set is not written at all, so the tests of stored sets expect 0 in the
// last slot of each record.
json Set(int64_t first, int64_t second) { return json{{"lightmap0", Ref(first)}, {"lightmap1", Ref(second)}}; }

// Pictures 11 and 12 are each named by two sets, so the cache must give the same id wherever a
// texture is shared.
json ThreeSets() { return json::array({Set(10, 11), Set(12, 11), Set(12, 0)}); }

std::vector<uint8_t> Build(json description, bool bigEndian = false) {
  ContentBuildOverrides overrides;
  overrides.bigEndian = bigEndian ? 1 : 0;
  // With the manager's layout declared, bad values are written as given,
  // not read back first.
  description["fieldLayouts"] = json::array({json::parse(render_test::kLightmapSetsLayout)});
  // The type id goes in by position, so this line relies on the manager being the first object of
  // the description.
  description["objects"][0]["typeId"] = 157;
  overrides.verify = false;
  std::vector<uint8_t> bytes;
  LabeledString error;
  // EXPECT, not ASSERT, because a fatal gtest assertion needs a function returning void. After a
  // failed build the bytes are returned as they are and the load that follows fails.
  EXPECT_TRUE(BuildObjectStoreBytes(description, overrides, bytes, error)) << error.CStr();
  return bytes;
}

// Writes a level file into a scratch folder and loads it through an object store of its own. Tests
// that run both byte orders call TearDown and SetUp themselves between passes; the two must
// alternate, since TearDown deletes store_ without clearing the pointer and SetUp replaces it.
class LightmapSets : public TextureFixture {
 protected:
  void SetUp() override {
    TextureFixture::SetUp();
    store_ = new PlayerObjectStoreManager(0, 2);
  }
  void TearDown() override {
    // The slot is emptied first, so that it does not point at a manager whose store is being taken
    // down.
    SetManagerByIndex(kManagerSlotLightmaps, nullptr);
    TextureFixture::TearDown();
    delete store_;
  }
  // Goes from path and local id to an instance id and resolves that, which loads the object if
  // needed, and then hands it to the fixture.
  template <class T>
  T* Load(const char* path, int32_t localId) {
    return Own<T>(ResolveHandle(store_->InstanceIdForFileObject(LabeledString(path), localId)));
  }
  // Only loaded when something resolves it.
  ObjectBase* Loaded(const char* path, int32_t localId) {
    // A plain look-up by id, without resolving. A result other than null therefore proves that
    // something else, such as the building of the cache, loaded the object.
    return FindObjectByIdLocked(store_->InstanceIdForFileObject(LabeledString(path), localId));
  }
  // Each call writes level.assets anew, so a second call in one test needs a fresh store first, or
  // objects of the earlier file could still answer for the same path.
  LightmapSetManager* LoadSets(const json& description, bool bigEndian = false) {
    folder_.Write("level.assets", Build(description, bigEndian));
    return Load<LightmapSetManager>("level.assets", 1);
  }

  ScratchDataFolder folder_;
  PlayerObjectStoreManager* store_ = nullptr;
};

TEST_F(LightmapSets, EveryStoredValueComesBackAndTheCacheHoldsTheTexturesIdsInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "native");
    ReportCapture reports;
    LightmapSetManager* sets = LoadSets(LevelDescription(ThreeSets()), bigEndian);
    ASSERT_NE(sets, nullptr);
    EXPECT_EQ(sets->GetEntryCount(), 3);
    EXPECT_EQ(sets->GetLightmapsMode(), kLightmapsModeDirectional);
    EXPECT_EQ(sets->GetReadOnlySetting(), 7);
    EXPECT_TRUE(sets->GetForwardPathOption());
    // Directional lightmaps: the forward option is not active.
    EXPECT_FALSE(sets->IsForwardPathOptionActive());
    // The cache was built on load: one record per set, in set order, each
    // texture loaded from the file as it was named.
    ASSERT_EQ(sets->GetTextureIdCacheCount(), 3);
    // These are fetched with Loaded, not Load: the pictures must already be there because the
    // manager's load built the cache.
    auto* far = Own<ImageTexture>(Loaded("level.assets", 10));
    auto* farNear = Own<ImageTexture>(Loaded("level.assets", 11));
    auto* hall = Own<ImageTexture>(Loaded("level.assets", 12));
    ASSERT_NE(far, nullptr);
    ASSERT_NE(farNear, nullptr);
    ASSERT_NE(hall, nullptr);
    // The ids have to differ, or a cache with mixed-up sets would still match the table below.
    ASSERT_NE(far->GetTextureId(), hall->GetTextureId());
    // The rows follow ThreeSets: pictures 10 and 11, then 12 and 11, then 12 alone. The last
    // column is 0 because no set names a third texture.
    const uint32_t expected[3][3] = {{static_cast<uint32_t>(far->GetTextureId()),
                                      static_cast<uint32_t>(farNear->GetTextureId()), 0},
                                     {static_cast<uint32_t>(hall->GetTextureId()),
                                      static_cast<uint32_t>(farNear->GetTextureId()), 0},
                                     {static_cast<uint32_t>(hall->GetTextureId()), 0, 0}};
    for (int32_t set = 0; set < 3; ++set)
      for (int32_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(sets->GetTextureIds(set)->ids[slot], expected[set][slot]) << "set " << set << " slot " << slot;
    // With three sets the valid indices are 0 to 2; an index just outside either end gives null
    // and is not clamped to a neighbour.
    EXPECT_EQ(sets->GetTextureIds(3), nullptr);
    EXPECT_EQ(sets->GetTextureIds(-1), nullptr);
    ProbeSet* probes = sets->GetLightProbes();
    ASSERT_NE(probes, nullptr);
    Own<ProbeSet>(probes);
    EXPECT_STREQ(probes->GetName(), "Hall probes");
    // gtest evaluates the streamed text only when the check fails, and then there is at least one
    // report, so reading element 0 is in range.
    EXPECT_EQ(reports.Count(), 0u) << reports.Reports()[0].text;
    // A fresh store for the next byte order, which reuses the same path and ids. The pointers
    // taken above must not be used after this. The SetUp after the last pass is matched by the
    // TearDown that gtest runs itself.
    TearDown();
    SetUp();
  }
}

TEST_F(LightmapSets, ReferencesOfAnotherClassCountAsNoneAndAreReportedOnceWithTheirField) {
  ReportCapture reports;
  // A set naming a material, and probes naming a picture.
  LightmapSetManager* sets = LoadSets(LevelDescription(json::array({Set(30, 11), Set(10, 30)}), 0, 12));
  ASSERT_NE(sets, nullptr);
  // The objects named by the sets are collected here. Picture 12 is named by the probe reference
  // alone, so it is collected further down, after GetLightProbes has followed that reference.
  Own<ObjectBase>(Loaded("level.assets", 30));
  Own<ObjectBase>(Loaded("level.assets", 10));
  Own<ObjectBase>(Loaded("level.assets", 11));
  ASSERT_EQ(sets->GetTextureIdCacheCount(), 2);
  EXPECT_EQ(sets->GetTextureIds(0)->ids[0], 0u);
  EXPECT_NE(sets->GetTextureIds(0)->ids[1], 0u);
  EXPECT_NE(sets->GetTextureIds(1)->ids[0], 0u);
  EXPECT_EQ(sets->GetTextureIds(1)->ids[1], 0u);
  // The same material is named twice, by the first set as lightmap0 and by the second as
  // lightmap1, and gives one report for each field.
  EXPECT_EQ(reports.CountContaining("lightmap0"), 1u);
  EXPECT_EQ(reports.CountContaining("lightmap1"), 1u);
  EXPECT_EQ(sets->GetLightProbes(), nullptr);
  Own<ObjectBase>(Loaded("level.assets", 12));
  EXPECT_EQ(reports.CountContaining("lightProbes"), 1u);
  // Dropped: a second rebuild or look-up reports nothing more.
  sets->RebuildTextureIdCache();
  EXPECT_EQ(sets->GetLightProbes(), nullptr);
  // One report each for lightmap0, lightmap1 and lightProbes. A fourth would mean that a dropped
  // reference was followed again.
  EXPECT_EQ(reports.Count(), 3u);
}

// One stored level with a bad value: how many sets and which mode are written, a text that exactly
// one report must contain, and the count and mode expected once the load has repaired them.
struct BadSetsCase {
  const char* name;
  int32_t setCount;
  int32_t mode;
  const char* reported;
  int32_t expectedCount;
  int32_t expectedMode;
};

class BadStoredSets : public LightmapSets, public ::testing::WithParamInterface<BadSetsCase> {};

TEST_P(BadStoredSets, AreReportedOnceWithTheManagerAndRepaired) {
  const BadSetsCase& c = GetParam();
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "native");
    json list = json::array();
    // Sets alternate between pictures 10 and 12, so 300 sets name each of them 150 times. With a
    // single set only picture 10 is named.
    for (int32_t i = 0; i < c.setCount; ++i) list.push_back(Set(i % 2 == 0 ? 10 : 12, 0));
    ReportCapture reports;
    // The probes id 0 becomes an empty reference, which keeps the probes out of the reports
    // counted below.
    LightmapSetManager* sets = LoadSets(LevelDescription(list, c.mode, 0), bigEndian);
    ASSERT_NE(sets, nullptr);
    Own<ObjectBase>(Loaded("level.assets", 10));
    Own<ObjectBase>(Loaded("level.assets", 12));
    EXPECT_EQ(reports.CountContaining(c.reported), 1u);
    EXPECT_EQ(reports.CountContaining("repaired"), 1u);
    EXPECT_EQ(sets->GetEntryCount(), c.expectedCount);
    // The cache must follow the repaired count, not the stored one: after a cut from 300 sets it
    // has no records for the sets dropped.
    EXPECT_EQ(sets->GetTextureIdCacheCount(), c.expectedCount);
    EXPECT_EQ(sets->GetLightmapsMode(), c.expectedMode);
    // Checking the settings again after the load returns true, so the repair left values that pass
    // the manager's own rules.
    EXPECT_TRUE(sets->ValidateSettings(false));
    TearDown();
    SetUp();
  }
}

// Modes just outside the range on either side fall back to the default and keep their sets. Too
// many sets are cut to the limit while the valid mode 0 stays as stored.
INSTANTIATE_TEST_SUITE_P(
    Table, BadStoredSets,
    ::testing::Values(BadSetsCase{"ModeNine", 2, 9, "lightmaps mode 9", 2, LightmapSetManager::kDefaultLightmapsMode},
                      BadSetsCase{"NegativeMode", 1, -1, "lightmaps mode -1", 1,
                                  LightmapSetManager::kDefaultLightmapsMode},
                      BadSetsCase{"MoreSetsThanAnIndexSelects", 300, 0, "300 lightmap sets", kMaxLightmapSets, 0}),
    [](const ::testing::TestParamInfo<BadSetsCase>& info) { return std::string(info.param.name); });

// --- Changing the sets ---

class ChangedSets : public TextureFixture {
 protected:
  // The manager is made directly in memory, without a level file, and is not put into the manager
  // slot. A test that needs the level readers to see it does that itself.
  void SetUp() override {
    TextureFixture::SetUp();
    manager_ = ProduceObjectOfClass<LightmapSetManager>(0, kLabelLightmapSets, ObjectCreationMode::kDefault);
    manager_->Reset();
    first_ = Make<ImageTexture>("first");
    second_ = Make<ImageTexture>("second");
    firstId_ = static_cast<uint32_t>(first_->GetTextureId());
    secondId_ = static_cast<uint32_t>(second_->GetTextureId());
    // Id 0 stands for no texture in the cache, so a real texture needs another value, and two
    // different ids show when slots are swapped.
    ASSERT_NE(firstId_, 0u);
    ASSERT_NE(firstId_, secondId_);
  }
  void TearDown() override {
    // Emptied before the manager is destroyed, so that no reader can reach a freed manager through
    // the slot.
    SetManagerByIndex(kManagerSlotLightmaps, nullptr);
    DestroyObjectAndFree(manager_);
    TextureFixture::TearDown();
  }
  // A null object becomes instance id 0, the empty reference. The entry holds ids and no pointers,
  // which is why a texture may be destroyed while a set still names it.
  LightmapEntry Entry(ObjectBase* a, ObjectBase* b, ObjectBase* c = nullptr) {
    LightmapEntry entry;
    entry.lightmap0 = ObjectRef(a != nullptr ? a->GetInstanceId() : 0);
    entry.lightmap1 = ObjectRef(b != nullptr ? b->GetInstanceId() : 0);
    entry.lightmap2 = ObjectRef(c != nullptr ? c->GetInstanceId() : 0);
    return entry;
  }

  LightmapSetManager* manager_ = nullptr;
  ImageTexture* first_ = nullptr;
  ImageTexture* second_ = nullptr;
  uint32_t firstId_ = 0;
  uint32_t secondId_ = 0;
};

TEST_F(ChangedSets, SetEntriesReplacesTheSetsWithoutALimitAndRebuildsTheCache) {
  manager_->SetEntries({Entry(first_, second_), Entry(second_, nullptr)});
  ASSERT_EQ(manager_->GetTextureIdCacheCount(), 2);
  EXPECT_EQ(manager_->GetTextureIds(0)->ids[0], firstId_);
  EXPECT_EQ(manager_->GetTextureIds(0)->ids[1], secondId_);
  EXPECT_EQ(manager_->GetTextureIds(1)->ids[0], secondId_);
  EXPECT_EQ(manager_->GetTextureIds(1)->ids[1], 0u);
  // 300 is above the 254 at which AddLightmaps stops, yet SetEntries takes them all and reports
  // nothing.
  std::vector<LightmapEntry> many(300, Entry(first_, nullptr));
  ReportCapture reports;
  manager_->SetEntries(many);
  EXPECT_EQ(manager_->GetEntryCount(), 300);
  EXPECT_EQ(manager_->GetTextureIdCacheCount(), 300);
  EXPECT_EQ(reports.Count(), 0u);
  // A texture destroyed since: its id is 0 after the next rebuild.
  manager_->SetEntries({Entry(first_, second_)});
  DestroyObjectAndFree(second_);
  second_ = nullptr;
  manager_->RebuildTextureIdCache();
  EXPECT_EQ(manager_->GetTextureIds(0)->ids[0], firstId_);
  EXPECT_EQ(manager_->GetTextureIds(0)->ids[1], 0u);
  manager_->SetEntries({});
  EXPECT_EQ(manager_->GetTextureIdCacheCount(), 0);
}

// The sets already in the level, the sets to add, the resulting count and the text of the single
// report.
struct AddCase {
  const char* name;
  int32_t existing;
  int32_t added;
  int32_t expectedCount;
  const char* reported;  // empty: nothing reported
};

class AddedSets : public ChangedSets, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddedSets, StopAtTheLimitWithOneReport) {
  const AddCase& c = GetParam();
  // Existing sets hold only the first texture, while added ones hold second, first, second, so a
  // cache record shows which group it came from.
  manager_->SetEntries(std::vector<LightmapEntry>(static_cast<size_t>(c.existing), Entry(first_, nullptr)));
  std::vector<LightmapEntry> added(static_cast<size_t>(c.added), Entry(second_, first_, second_));
  ReportCapture reports;
  manager_->AddLightmaps(added.data(), c.added);
  EXPECT_EQ(manager_->GetEntryCount(), c.expectedCount);
  EXPECT_EQ(manager_->GetTextureIdCacheCount(), c.expectedCount);
  if (c.reported[0] == '\0') {
    EXPECT_EQ(reports.Count(), 0u);
  } else {
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_NE(reports.Reports()[0].text.find(c.reported), std::string::npos) << reports.Reports()[0].text;
  }
  // The last record belongs to an added set only if the count grew. For UpToTheLimit that is index
  // 253; for a full level or nothing to add, the last set is an old one and is not checked.
  if (c.expectedCount > c.existing) {
    // All three references of an added set are kept.
    const LightmapTextureIds* last = manager_->GetTextureIds(c.expectedCount - 1);
    EXPECT_EQ(last->ids[0], secondId_);
    EXPECT_EQ(last->ids[1], firstId_);
    EXPECT_EQ(last->ids[2], secondId_);
  }
}

// PastTheLimit has room for 254 - 250 = 4 of its 10 sets, so those 4 are added and the rest
// dropped. UpToTheLimit fills the same room exactly and is silent.
INSTANTIATE_TEST_SUITE_P(Table, AddedSets,
                         ::testing::Values(AddCase{"IntoAnEmptyLevel", 0, 3, 3, ""},
                                           AddCase{"UpToTheLimit", 250, 4, 254, ""},
                                           AddCase{"PastTheLimit", 250, 10, 254, "10 lightmap sets were to be added, but a level holds at most 254: 4 were added"},
                                           AddCase{"ToAFullLevel", 254, 1, 254, "1 lightmap sets were to be added, but a level holds at most 254: 0 were added"},
                                           AddCase{"NothingToAdd", 5, 0, 5, ""}),
                         [](const ::testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

TEST_F(ChangedSets, TheForwardOptionIsActiveOnlyWithDualLightmaps) {
  const struct {
    int32_t mode;
    bool option;
    bool active;
  } cases[] = {{0, true, false}, {1, true, true}, {1, false, false}, {2, true, false}};
  for (const auto& c : cases) {
    manager_->SetLightmapsMode(c.mode);
    manager_->SetForwardPathOption(c.option);
    EXPECT_EQ(manager_->IsForwardPathOptionActive(), c.active) << "mode " << c.mode << " option " << c.option;
  }
}

TEST_F(ChangedSets, TheRenderLoopAndTheProbeLightingReadTheLevelsManager) {
  auto* probes = ProduceObjectOfClass<ProbeSet>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  probes->Reset();
  // The second set has only its second texture. It still counts as a set but must be refused as
  // unusable.
  manager_->SetEntries({Entry(first_, second_), Entry(nullptr, second_)});
  manager_->SetLightProbes(probes);
  manager_->SetLightmapsMode(kLightmapsModeDual);
  manager_->SetForwardPathOption(true);
  // Not the level's manager yet: the render loop sees no sets.
  EXPECT_EQ(LevelLightmapSetCount(), 0);
  EXPECT_EQ(LevelLightmapsMode(), kLightmapsModeSingle);
  EXPECT_EQ(GetLevelProbeSet(), nullptr);
  // From here the free functions find the manager through the slot; nothing else about it changes.
  SetManagerByIndex(kManagerSlotLightmaps, manager_);
  ASSERT_EQ(GetLightmapSetManager(), manager_);
  EXPECT_EQ(LevelLightmapSetCount(), 2);
  EXPECT_TRUE(LevelLightmapSetIsUsable(0));
  EXPECT_FALSE(LevelLightmapSetIsUsable(1)) << "a set without its first texture is not usable";
  // Two sets have indices 0 and 1, so 2 and 255 are both past the end and must answer false
  // without reading a record.
  EXPECT_FALSE(LevelLightmapSetIsUsable(2));
  EXPECT_FALSE(LevelLightmapSetIsUsable(255));
  EXPECT_EQ(LevelLightmapsMode(), kLightmapsModeDual);
  EXPECT_TRUE(LevelForwardLightmapOptionActive());
  EXPECT_EQ(GetLevelProbeSet(), probes);
  // Anything but a probe set clears the probes.
  manager_->SetLightProbes(first_);
  EXPECT_EQ(GetLevelProbeSet(), nullptr);
  // Set again first, because the picture above cleared the reference. The null at the end then
  // comes from the destroyed probe set whose id no longer resolves.
  manager_->SetLightProbes(probes);
  DestroyObjectAndFree(probes);
  EXPECT_EQ(GetLevelProbeSet(), nullptr);
}

TEST_F(ChangedSets, AnAdditiveLevelsSetsAreAppendedThroughTheObjectWorldHooks) {
  ObjectWorldHooks hooks;
  FillLightmapObjectWorldHooks(hooks);
  auto* loaded = ProduceObjectOfClass<LightmapSetManager>(0, kLabelLightmapSets, ObjectCreationMode::kDefault);
  loaded->Reset();
  loaded->SetLightmapsMode(kLightmapsModeDirectional);
  manager_->SetEntries({Entry(first_, nullptr)});
  loaded->SetEntries({Entry(second_, first_, second_), Entry(first_, first_)});
  // The hooks take plain objects and check the class themselves: a texture counts as having no
  // sets, and appending from one changes nothing.
  EXPECT_EQ(hooks.getLightmapEntryCount(loaded), 2);
  EXPECT_EQ(hooks.getLightmapMode(loaded), kLightmapsModeDirectional);
  EXPECT_EQ(hooks.getLightmapEntryCount(first_), 0) << "not a lightmap-set manager";
  hooks.appendLightmaps(manager_, loaded);
  ASSERT_EQ(manager_->GetEntryCount(), 3);
  // The old set keeps index 0 and the loaded ones follow in their own order at 1 and 2, with the
  // third reference copied as well.
  EXPECT_EQ(manager_->GetTextureIds(1)->ids[2], secondId_);
  EXPECT_EQ(manager_->GetTextureIds(2)->ids[0], firstId_);
  hooks.appendLightmaps(manager_, first_);
  EXPECT_EQ(manager_->GetEntryCount(), 3);
  // The fixture destroys only manager_, so this second manager has to be destroyed here.
  DestroyObjectAndFree(loaded);
}

}  // namespace
}  // namespace orrery::texture_test::lightmap_set_manager_tests
