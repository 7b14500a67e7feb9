// The built-in resources, found by name and class in the file the content
// tool makes at build time.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "SceneTestSupport.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ReportCapture.h"
#include "core/text/PathUtilities.h"
#include "objectstore/ObjectWorldNames.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "objectstore/UnusedObjects.h"
#include "objectstore/content/BuiltinResources.h"

#ifdef ORRERY_BUILTIN_RESOURCES_FILE

namespace orrery::builtin_resources_tests {
namespace {

using testing::ReportCapture;

// Checks the table of built-in resources against the file built for it. The fixture makes sure an
// object store exists, builds the table, and afterwards destroys the objects that look-ups loaded.
// The tests then go through the table's look-up by class and name: its order, its exact matching,
// its reports and the instance ids it hands out. Two tests need no fixture, one for a table that
// was never built and one for the static rows.
constexpr int32_t kMaterialClassId = 21;
constexpr int32_t kTextureBaseClassId = 27;
constexpr int32_t kImageTextureClassId = 28;
constexpr int32_t kMeshClassId = 43;
constexpr int32_t kFontClassId = 128;

class BuiltinResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_test::EnsureSceneTestSetup();
    // The store is shared by the whole process. An existing one is used as it is, and only a store
    // made here is taken down again.
    if (GetObjectStoreManager() == nullptr) {
      // Set before the creation is checked, since a failed ASSERT leaves SetUp at once while
      // TearDown still runs.
      createdStore_ = true;
      ASSERT_NE(CreatePlayerObjectStore(PathGetDirectory(ORRERY_BUILTIN_RESOURCES_FILE)), nullptr);
    }
    table_.Build();
  }
  void TearDown() override {
    // Look-ups load objects on demand, so entries the test never asked for have no object and are
    // skipped. This must come before the table is cleared, as the ids are read from its entries.
    for (const BuiltinResourceEntry& entry : table_.Entries())
      if (ObjectBase* object = FindObjectByIdLocked(entry.instanceId)) DestroyObjectUnlockedSafely(object);
    table_.Clear();
    if (createdStore_) DestroyObjectStore();
  }
  // Holds the id table's lock for the whole destruction and releases it on return.
  static void DestroyObjectUnlockedSafely(ObjectBase* object) {
    InstanceIdTableLock lock;
    DestroyObjectUnlocked(object);
  }

  BuiltinResources table_;
  bool createdStore_ = false;
};

TEST_F(BuiltinResourcesTest, TableHoldsTheEntriesSortedByNameThenClass) {
  const auto& entries = table_.Entries();
  ASSERT_EQ(entries.size(), static_cast<size_t>(kBuiltinResourceEntryCount));
  EXPECT_EQ(table_.GetPath(), kBuiltinResourcesName);
  std::set<InstanceId> ids;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_GE(entries[i].classId, 0) << entries[i].name;
    EXPECT_GT(entries[i].instanceId, 0) << entries[i].name;
    ids.insert(entries[i].instanceId);
    if (i == 0) continue;
    const int byName = std::strcmp(entries[i - 1].name, entries[i].name);
    // The order is strict: two entries with the same name and class would fail here, not just
    // entries out of place. Names compare by byte, so capitals sort before small letters.
    EXPECT_TRUE(byName < 0 || (byName == 0 && entries[i - 1].classId < entries[i].classId)) << entries[i].name;
  }
  // A set drops repeats, so equal sizes mean that no two entries share an instance id.
  EXPECT_EQ(ids.size(), entries.size());
  // The same (path, local id) gives the same id when asked again.
  const BuiltinResourceEntry first = entries[0];
  // The first entry was copied by value above, because adding to the table may move the entries
  // that the reference points into.
  EXPECT_EQ(table_.AddEntry(first.localId, first.name, "ShaderAsset"), first.instanceId);
}

TEST_F(BuiltinResourcesTest, EveryEntryLoadsAnObjectOfItsClassFromTheBuiltFile) {
  ReportCapture reports;
  int32_t found = 0;
  for (const BuiltinResourceEntry& entry : table_.Entries()) {
    ObjectBase* object = table_.Find(entry.classId, entry.name);
    ASSERT_NE(object, nullptr) << entry.name;
    EXPECT_EQ(object->GetClassId(), entry.classId) << entry.name;
    // Only classes derived from the named asset class are held to the entry's name; for the others
    // the class alone is compared.
    if (IsClassDerivedFrom(entry.classId, kNamedAssetClassId)) {
      EXPECT_STREQ(object->GetName(), entry.name);
    }
    ++found;
  }
  EXPECT_EQ(found, kBuiltinResourceEntryCount);
  EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(BuiltinResourcesTest, SharedNameIsToldApartByClass) {
  ReportCapture reports;
  // Three entries share this one name, so a look-up by name alone would be ambiguous; the class is
  // part of the key.
  ObjectBase* material = table_.Find(kMaterialClassId, kBuiltinFontName);
  ObjectBase* font = table_.Find(kFontClassId, kBuiltinFontName);
  ObjectBase* texture = table_.Find(kImageTextureClassId, kBuiltinFontName);
  ASSERT_NE(material, nullptr);
  ASSERT_NE(font, nullptr);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(material->GetClassId(), kMaterialClassId);
  EXPECT_EQ(font->GetClassId(), kFontClassId);
  EXPECT_EQ(texture->GetClassId(), kImageTextureClassId);
  EXPECT_EQ(table_.FindEntry(kMaterialClassId, kBuiltinFontName)->localId, 10100);
  EXPECT_EQ(table_.FindEntry(kFontClassId, kBuiltinFontName)->localId, 10102);
  EXPECT_EQ(table_.FindEntry(kImageTextureClassId, kBuiltinFontName)->localId, 10103);
  // A name that exists under other classes is an ordinary miss: null, and no report.
  EXPECT_EQ(table_.Find(kMeshClassId, kBuiltinFontName), nullptr);
  EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(BuiltinResourcesTest, BaseClassCaseAndUnknownNamesFindNothingSilently) {
  ReportCapture reports;
  // The class must match exactly. "White" is there as an image texture, as the next line shows,
  // yet asking for the base class does not reach it.
  EXPECT_EQ(table_.Find(kTextureBaseClassId, "White"), nullptr);
  EXPECT_NE(table_.Find(kImageTextureClassId, "White"), nullptr);
  // Letter case, a trailing space and a missing last letter each make a different name; nothing is
  // trimmed or completed.
  EXPECT_EQ(table_.Find(kImageTextureClassId, "white"), nullptr);
  EXPECT_EQ(table_.Find(kImageTextureClassId, "White "), nullptr);
  EXPECT_EQ(table_.Find(kImageTextureClassId, "Whit"), nullptr);
  EXPECT_EQ(table_.Find(kMaterialClassId, ""), nullptr);
  EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(BuiltinResourcesTest, DefaultMaterialAndPrimitiveMeshesAreThere) {
  // Names are matched exactly, so the length is pinned: a space slipped into the constant would
  // make it 20.
  EXPECT_EQ(std::strlen(kBuiltinDefaultMaterialName), 19u);
  EXPECT_NE(table_.Find(kMaterialClassId, kBuiltinDefaultMaterialName), nullptr);
  for (const char* mesh : {kBuiltinSphereMeshName, kBuiltinCapsuleMeshName, kBuiltinCylinderMeshName,
                           kBuiltinCubeMeshName, kBuiltinPlaneMeshName})
    EXPECT_NE(table_.Find(kMeshClassId, mesh), nullptr) << mesh;
}

TEST_F(BuiltinResourcesTest, EntryWhoseObjectHasAnotherClassIsReportedOnEveryCall) {
  // Local id 1 of the file is a shader; an entry that calls it a mesh.
  table_.AddEntry(1, "Mislabelled", "MeshAsset");
  // Entries are kept in order of name, then class, so the table is sorted again before the new
  // entry is looked up.
  table_.SortEntries();
  ReportCapture reports;
  EXPECT_EQ(table_.Find(kMeshClassId, "Mislabelled"), nullptr);
  EXPECT_EQ(table_.Find(kMeshClassId, "Mislabelled"), nullptr);
  // Two calls give two reports, so the failed look-up is not remembered and silenced the second
  // time.
  EXPECT_EQ(reports.CountContaining("Mislabelled"), 2u);
}

TEST_F(BuiltinResourcesTest, BuiltinObjectsSurviveUnloadingAndComeBackAfterDeletion) {
  ObjectBase* first = table_.Find(kMeshClassId, kBuiltinCubeMeshName);
  ASSERT_NE(first, nullptr);
  const InstanceId id = first->GetInstanceId();
  // Objects of the built-in file carry every object flag, the kept mark
  // among them.
  UnloadUnusedObjects(false);
  EXPECT_EQ(FindObjectByIdLocked(id), first);
  DestroyObjectLocked(first);
  EXPECT_EQ(FindObjectByIdLocked(id), nullptr);
  ObjectBase* again = table_.Find(kMeshClassId, kBuiltinCubeMeshName);
  ASSERT_NE(again, nullptr);
  // Only the id is compared, not the pointer: the object was loaded anew, while its id comes from
  // the path and local id and so stays the same.
  EXPECT_EQ(again->GetInstanceId(), id);
}

// Uses no fixture, so the look-up must cope with a table that has no entries.
TEST(BuiltinResourcesEmpty, FindsNothingBeforeItIsBuilt) {
  BuiltinResources table;
  EXPECT_EQ(table.Find(kMeshClassId, kBuiltinCubeMeshName), nullptr);
  EXPECT_TRUE(table.Entries().empty());
}

TEST(BuiltinResourcesRows, NameTheSevenClassesInTheirCounts) {
  int32_t counts[5] = {};
  std::set<std::pair<std::string, std::string>> keys;
  const BuiltinResourceRow* rows = GetBuiltinResourceRows();
  for (int32_t i = 0; i < kBuiltinResourceEntryCount; ++i) {
    const std::string className = rows[i].className;
    // Name and class together form the key. Names may repeat, but a repeated pair would leave the
    // set smaller than the number of rows.
    keys.insert({rows[i].name, className});
    if (className == "ShaderAsset") ++counts[0];
    if (className == "ImageTexture") ++counts[1];
    if (className == "MeshAsset") ++counts[2];
    if (className == "MaterialAsset") ++counts[3];
    // The five counted classes make 83 + 44 + 9 + 3 + 4 = 143 rows. Rows of other classes are held
    // only to the unique key.
    if (className == "ScriptAsset") ++counts[4];
  }
  EXPECT_EQ(counts[0], 83);  // with the six-faced and the cube-texture skies, the GUI's three, the terrain's two layer passes, the two tree atlas shaders and the two detail mesh shaders
  EXPECT_EQ(counts[1], 44);
  EXPECT_EQ(counts[2], 9);
  EXPECT_EQ(counts[3], 3);
  EXPECT_EQ(counts[4], 4);
  EXPECT_EQ(keys.size(), static_cast<size_t>(kBuiltinResourceEntryCount));
}

}  // namespace
}  // namespace orrery::builtin_resources_tests

#endif  // ORRERY_BUILTIN_RESOURCES_FILE
