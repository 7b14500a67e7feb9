/*
 * Checks the tag and layer name lists and how NameListManager stores and restores them. The names
 * live in process-wide lists, so the fixture resets these around each test. Tests fill them
 * directly or by letting the manager's Transfer read hand-built bytes, then look names up in both
 * directions. The same byte builder supplies the expected output when the manager writes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/objects/NameListManager.h"
#include "core/objects/NameLists.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/PageProviders.h"
#include "ObjectModelTestEnvironment.h"
#include "TestArchive.h"

namespace name_list_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// Stores a length word, the characters, then zeros up to a multiple of four. "Enemy" takes 4 + 5 =
// 9 bytes and is padded to 12; an empty name is just the zero length word. The padding goes by the
// size of the whole array, so each string must start on a multiple of four.
void AppendString(std::vector<uint8_t>& bytes, const std::string& text) {
  AppendWord(bytes, static_cast<uint32_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
  while (bytes.size() % 4 != 0) bytes.push_back(0);
}

// The stored form of the manager: tag names, then 32 layer names.
std::vector<uint8_t> StoredLists(const std::vector<std::string>& tags, const std::vector<std::string>& layers) {
  std::vector<uint8_t> bytes;
  AppendWord(bytes, static_cast<uint32_t>(tags.size()));
  for (const std::string& tag : tags) AppendString(bytes, tag);
  // Layers have no count word because their number is fixed. A shorter list is filled up with
  // empty names, so passing {} still yields 32 entries.
  for (int layer = 0; layer < kLayerNameCount; ++layer)
    AppendString(bytes, static_cast<size_t>(layer) < layers.size() ? layers[static_cast<size_t>(layer)] : "");
  return bytes;
}

class NameListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureObjectModel();
    ResetNameLists();
    manager_ = ProduceObjectOfClass<NameListManager>();
  }
  void TearDown() override {
    DestroyObjectAndFree(manager_);
    // Keeps names registered here from reaching tests that run later in the same process.
    ResetNameLists();
  }

  void Read(const std::vector<uint8_t>& bytes) {
    TestReader reader(bytes, 0);
    manager_->Transfer(reader);
  }

  NameListManager* manager_ = nullptr;
};

TEST_F(NameListTest, StartsWithTheBuiltInTagsAndLayers) {
  EXPECT_EQ(FindTagByName("Untagged"), 0);
  EXPECT_EQ(FindTagByName("MainCamera"), 5);
  EXPECT_EQ(FindTagByName("Player"), 6);
  EXPECT_EQ(GetTagName(7), "GameController");
  EXPECT_TRUE(GetTagName(4).Empty());
  EXPECT_EQ(FindTagByName("NeverRegistered"), -1);
  EXPECT_EQ(GetLayerName(0), "Default");
  EXPECT_EQ(FindLayerByName("Water"), 4);
  EXPECT_TRUE(GetLayerName(3).Empty());
  EXPECT_EQ(FindLayerByName("Nothing"), -1);
}

TEST_F(NameListTest, ReadTagsTakeValuesFrom20000AndWriteBackUnchanged) {
  std::vector<std::string> layers(kLayerNameCount);
  layers[8] = "Terrain";
  const std::vector<uint8_t> stored = StoredLists({"Enemy", "Pickup", ""}, layers);
  Read(stored);
  // A tag's value is 20000 plus its position in the stored list: Enemy 0, Pickup 1, and the
  // closing empty name 2, which is why looking up "" gives 20002.
  EXPECT_EQ(FindTagByName("Enemy"), 20000);
  EXPECT_EQ(GetTagName(20001), "Pickup");
  EXPECT_TRUE(GetTagName(20002).Empty());
  EXPECT_EQ(FindTagByName(""), 20002);
  EXPECT_EQ(FindLayerByName("Terrain"), 8);

  TestWriter writer;
  manager_->Transfer(writer);
  // The built-in layer names are written as well.
  std::vector<std::string> written = layers;
  written[0] = "Default";
  written[1] = "TransparentEffects";
  written[2] = "IgnoreRaycasts";
  written[4] = "Water";
  EXPECT_EQ(writer.Bytes(), StoredLists({"Enemy", "Pickup", ""}, written));
  EXPECT_EQ(writer.MetaFlags()[0], NameListManager::kTagListMetaFlags);
  EXPECT_EQ(writer.MetaFlags()[1], NameListManager::kBuiltInLayerMetaFlags);
  // Entry 0 is the tag list and layer n follows at n + 1, so index 9 is layer 8, a user layer
  // without meta flags.
  EXPECT_EQ(writer.MetaFlags()[9], 0u);
  EXPECT_EQ(writer.Names()[9], "userLayer8");
}

TEST_F(NameListTest, WritingAlwaysEndsTheTagListWithAnEmptyName) {
  RegisterTag("Solo", 20000);
  TestWriter writer;
  manager_->Transfer(writer);
  const std::vector<uint8_t>& bytes = writer.Bytes();
  uint32_t count;
  std::memcpy(&count, bytes.data(), 4);
  // One registered tag plus the closing empty name.
  EXPECT_EQ(count, 2u);
}

TEST_F(NameListTest, StoredDuplicateOfABuiltInTagIsLoggedAndTheBuiltInStays) {
  ReportCapture capture;
  Read(StoredLists({"Player", "Crate", ""}, {}));
  EXPECT_EQ(FindTagByName("Player"), 6);
  // The rejected duplicate still uses up its position, 20000, so the values of the tags after it
  // do not shift.
  EXPECT_EQ(FindTagByName("Crate"), 20001);
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_EQ(capture.Reports()[0].flags, kReportLog);
}

TEST_F(NameListTest, StoredNamesOfBuiltInLayersAreIgnored) {
  std::vector<std::string> layers(kLayerNameCount);
  // Layer 3 has no name but is still a built-in slot, so a stored name cannot claim it. Layer 31
  // is a user layer and takes its name.
  layers[3] = "Sneaky";
  layers[0] = "Renamed";
  layers[31] = "Last";
  Read(StoredLists({""}, layers));
  EXPECT_TRUE(GetLayerName(3).Empty());
  EXPECT_EQ(GetLayerName(0), "Default");
  EXPECT_EQ(GetLayerName(31), "Last");
  EXPECT_EQ(FindLayerByName("Sneaky"), -1);
}

TEST_F(NameListTest, DuplicateLayerNamesAreLoggedAndTheFirstStays) {
  ReportCapture capture;
  // Two separate cases, one report each. Here the name is already in use by layer 4: slot 9
  // accepts it, but lookup still finds 4. The second call fails because slot 9 is now taken.
  RegisterLayer(9, "Water");
  EXPECT_EQ(FindLayerByName("Water"), 4);
  EXPECT_EQ(GetLayerName(9), "Water");  // the slot was empty
  RegisterLayer(9, "Other");
  EXPECT_EQ(GetLayerName(9), "Water");
  EXPECT_EQ(capture.Count(), 2u);
}

TEST_F(NameListTest, LayerNumbersFrom32AreRefused) {
  ReportCapture capture;
  // Valid numbers are 0 to 31. The call still returns an empty name, but reports an error where
  // duplicates are merely logged.
  EXPECT_TRUE(GetLayerName(32).Empty());
  EXPECT_EQ(capture.Count(), 1u);
  EXPECT_EQ(capture.Reports()[0].flags, kReportError);
}

TEST_F(NameListTest, RoundTripsThroughTheBinaryAndNamedArchiveKinds) {
  RegisterTag("Enemy", 20000);
  RegisterTag("", 20001);
  RegisterLayer(12, "Glass");
  ArchiveByteArray bytes(kLabelTempScratch);
  ByteArrayPageSink sink(bytes);
  BinaryObjectWriter writer;
  ASSERT_TRUE(writer.Open(sink));
  manager_->TransferWrite(writer);
  ASSERT_TRUE(writer.Close());

  // Empties the lists so that the names found afterwards can only have come from the archive
  // bytes. The same is done before the named read.
  ResetNameLists();
  ByteArrayPageSource source(bytes);
  BinaryObjectReader reader;
  reader.Open(source, 0, bytes.Size());
  manager_->TransferRead(reader);
  reader.Close();
  EXPECT_EQ(FindTagByName("Enemy"), 20000);
  EXPECT_EQ(FindLayerByName("Glass"), 12);

  // A named read through the layout that this class builds.
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*manager_, layout, 0);
  ResetNameLists();
  NamedFieldReader named;
  named.Init(&layout, 0, bytes.Size(), 0);
  named.Open(source);
  ReadObjectByName(*manager_, named);
  named.Close();
  EXPECT_EQ(FindTagByName("Enemy"), 20000);
  EXPECT_EQ(GetLayerName(12), "Glass");
}

}  // namespace

}  // namespace name_list_tests
